// The sorted result (dmresult) on its own: rows of two files made up in memory, their
// order checked against the whole keys sorted stably by dmkey's comparison, the
// records held once per address (or once per run), the memory limit, and DISTINCT's
// one entry per whole value, sorted or in the order added.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/base/storagecodes.h"
#include "engine/store/dmrecview.h"
#include "engine/store/dmresult.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmsearch.h"
#include "searchfixture.h"

using namespace searchtest;

namespace {

// A record of the made-up rows: field 1 text, field 2 integer, field 3 a double,
// zero among them also stored as -0 (the two sort as equal, though their key bytes
// differ); each may be null.
struct madeRecord {
  recptr address;
  std::optional<std::string> text;
  std::optional<std::int32_t> number;
  std::optional<double> real;
  std::vector<std::uint8_t> image() const {
    rowwriter w(1);
    if (text) w.addtext(*text);
    else w.addnull(scText);
    if (number) w.addinteger(4, *number);
    else w.addnull(4);
    if (real) w.adddouble(*real);
    else w.addnull(scDouble);
    return w.finish();
  }
};

// A row: a record of each of two files (none for the second: an outer join's
// missing record).
struct madeRow {
  std::size_t first = 0;
  std::optional<std::size_t> second;
};

// The sort values of the views' current records, by group (1 and 2).
class viewSource final : public dmsortsource {
 public:
  explicit viewSource(std::vector<dmrecview>& views) : views_(views) {}
  void sortvalue(const condfield& field, int code, std::uint8_t* out, int capacity, int& length,
                 bool& present) override {
    length = 0;
    present = false;
    if (field.group < 1 || field.group > static_cast<int>(views_.size())) return;
    views_[static_cast<std::size_t>(field.group - 1)].keyvalue(field.field, code, out, capacity, length, present);
  }

 private:
  std::vector<dmrecview>& views_;
};

std::uint32_t nextRandom(std::uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  return (seed >> 8) & 0x7FFFFF;
}

// Texts that sort in every way the key can: empty, umlauts (cp1252), both cases,
// equal up to the key's capacity (255) and different after it, longer than it.
std::optional<std::string> madeText(std::uint32_t& seed) {
  static const std::vector<std::string> words = {
      "", "a", "A", "ab", "Ab", "\xE4rger", "\xC4rger", "\xF6l", "Zebra", "zebra", "M\xFCller", "Mueller",
      "abcdefghijklmnop", "abcdefghijklmnopq", "abc\x01"};
  const std::uint32_t r = nextRandom(seed) % 20;
  if (r < words.size()) return words[r];
  if (r == 15) return std::nullopt;
  // Longer than the key holds, and differing after its 255th character or not.
  std::string s(255, 'k');
  s += std::string(1 + r % 3, static_cast<char>('a' + r % 2));
  return s;
}

class SortedResult : public SearchFile {
 protected:
  void SetUp() override {
    SearchFile::SetUp();
    build(3, false);
  }

  // n records of a file, each at its own address.
  std::vector<madeRecord> makeRecords(int fileNumber, int n, std::uint32_t& seed) {
    std::vector<madeRecord> out;
    for (int i = 0; i < n; ++i) {
      madeRecord r;
      r.address = recptr{static_cast<std::int16_t>(fileNumber), static_cast<std::int16_t>(i % 7), 100 + i};
      r.text = madeText(seed);
      if (nextRandom(seed) % 9 != 0) r.number = static_cast<std::int32_t>(nextRandom(seed) % 11) - 5;
      if (nextRandom(seed) % 7 != 0) {
        static const double reals[] = {0.0, -0.0, 1.5, -2.25};
        r.real = reals[nextRandom(seed) % 4];
      }
      out.push_back(std::move(r));
    }
    return out;
  }

  // Makes the row's records current in the views (as a search does before add).
  void load(const madeRow& row, const std::vector<madeRecord>& firsts, const std::vector<madeRecord>& seconds) {
    views.clear();
    views.emplace_back(ctx(), *pupilSlot);
    views.emplace_back(ctx(), *markSlot);
    views[0].record().image = firsts[row.first].image();
    views[0].record().address = firsts[row.first].address;
    ASSERT_EQ(views[0].loaded(), 0);
    if (row.second) {
      views[1].record().image = seconds[*row.second].image();
      views[1].record().address = seconds[*row.second].address;
      ASSERT_EQ(views[1].loaded(), 0);
    } else {
      views[1].clear();
    }
  }

  errnum add(dmresult& r) {
    viewSource source(views);
    dmrecview* pointers[2] = {&views[0], &views[1]};
    return r.add(pointers, source);
  }

  const std::uint8_t* table() { return pupilSlot->file().sortOrder(); }

  std::vector<dmrecview> views;
};

dmsortfield sortField(int group, int field, int code, bool descending, bool casefolded = false, int length = 0) {
  dmsortfield f;
  f.field = condfield{static_cast<std::int16_t>(group), static_cast<std::int16_t>(field)};
  f.code = code;
  f.length = length;
  f.descending = descending;
  f.casefolded = casefolded;
  return f;
}

}  // namespace

// The rows come out in the order of their whole values (each sort field in turn: a
// text by all its characters, also where the key holds only its start), equal values
// in the order they were added, whatever the sort fields: repeated ones ascending and
// descending, case-folded texts, texts cut at the key's capacity, nulls and an outer
// join's missing record.
TEST_F(SortedResult, RowsComeInTheOrderOfTheirWholeKeys) {
  struct orderCase {
    const char* what;
    std::vector<dmsortfield> fields;
  };
  const std::vector<orderCase> cases = {
      {"a text, again descending, a number descending",
       {sortField(1, 1, scText, false), sortField(1, 1, scText, true), sortField(2, 2, scInteger, true)}},
      {"the second file's text case-folded, numbers, a text",
       {sortField(2, 1, scText, false, true), sortField(1, 2, scInteger, false), sortField(1, 1, scText, false)}},
      {"a text descending, the missing file's text", {sortField(1, 1, scText, true), sortField(2, 1, scText, false)}},
      {"a number alone: many equal keys", {sortField(1, 2, scInteger, false)}},
      {"the second file's text case-folded alone: few keys, some of other bytes equal",
       {sortField(2, 1, scText, false, true)}},
      {"a collated text alone, descending", {sortField(1, 1, scCollatedText, true)}},
      {"a double alone: 0 and -0 sort as equal", {sortField(2, 3, scDouble, false)}},
      {"collated texts, descending then ascending",
       {sortField(2, 1, scCollatedText, true), sortField(1, 1, scCollatedText, false)}},
      {"texts cut at ten characters", {sortField(1, 1, scText, false, false, 10), sortField(2, 1, scText, true, false, 10)}},
      {"a number, then a text the same way twice",
       {sortField(2, 2, scInteger, false), sortField(2, 1, scText, true), sortField(2, 1, scText, true)}},
      {"a number, then a text of 1,000 characters (its segment cut at 512 bytes) padded past its held bytes",
       {sortField(1, 2, scInteger, false), sortField(2, 1, scText, true, false, 1000), sortField(1, 1, scText, false)}},
  };
  std::uint32_t seed = 4711;
  const std::vector<madeRecord> firsts = makeRecords(1, 40, seed);
  const std::vector<madeRecord> seconds = makeRecords(2, 60, seed);
  std::vector<madeRow> rows;
  for (int i = 0; i < 900; ++i) {
    madeRow row;
    // Runs of the same first record, as the outer file of a join gives them.
    row.first = (static_cast<std::size_t>(i / 3) + nextRandom(seed) % 2) % firsts.size();
    if (nextRandom(seed) % 6 != 0) row.second = nextRandom(seed) % seconds.size();
    rows.push_back(row);
  }
  for (const orderCase& c : cases) {
    SCOPED_TRACE(c.what);
    dmresult result(c.fields, 2, table());
    const int length = result.key().total();
    std::vector<std::vector<std::uint8_t>> wholeKeys;
    // Per row, per sort field: a text's whole value mapped as its key bytes are
    // (present or not).
    std::vector<std::vector<std::optional<std::vector<std::uint8_t>>>> wholeTexts;
    std::set<std::pair<int, std::size_t>> held;  // (file, record)
    for (const madeRow& row : rows) {
      load(row, firsts, seconds);
      ASSERT_EQ(add(result), 0);
      std::vector<std::uint8_t> key(static_cast<std::size_t>(length));
      {
        viewSource source(views);
        std::vector<std::optional<std::vector<std::uint8_t>>> texts;
        for (int n = 1; n <= result.key().count(); ++n) {
          const dmkeyseg& s = result.key().segment(n);
          std::vector<std::uint8_t> value;
          bool present = false;
          ASSERT_TRUE(source.wholevalue(c.fields[static_cast<std::size_t>(n - 1)].field, s.code, value, present));
          result.key().mapvalue(s, value.data(), value.size());
          texts.push_back(present ? std::optional(value) : std::nullopt);
        }
        wholeTexts.push_back(std::move(texts));
        // The key as the fields give it, built by a key of the same segments.
        class bySortField final : public dmkeysource {
         public:
          bySortField(const std::vector<dmsortfield>& f, viewSource& s) : fields(f), source(s) {}
          void keyvalue(int field, int code, std::uint8_t* out, int capacity, int& l, bool& present) override {
            source.sortvalue(fields[static_cast<std::size_t>(field - 1)].field, code, out, capacity, l, present);
          }
          const std::vector<dmsortfield>& fields;
          viewSource& source;
        } keySource(c.fields, source);
        result.key().build(keySource, key.data());
      }
      wholeKeys.push_back(std::move(key));
      held.emplace(1, row.first);
      if (row.second) held.emplace(2, *row.second);
    }
    // Each record once, however many rows name it.
    EXPECT_EQ(result.records(), held.size());
    ASSERT_EQ(result.sortentries(false), 0);
    ASSERT_EQ(static_cast<std::size_t>(result.count()), rows.size());
    std::vector<std::size_t> want(rows.size());
    std::iota(want.begin(), want.end(), std::size_t{0});
    // Each segment alone: a text by its whole value, the others by their key bytes.
    std::vector<dmkey> alone;
    for (int n = 1; n <= result.key().count(); ++n) {
      dmkeyseg s = result.key().segment(n);
      s.length = static_cast<std::int16_t>(s.length - (s.nopresence ? 0 : 1));
      alone.emplace_back(table(), dmkey::listCapacity);
      ASSERT_EQ(alone.back().pushsegment(s), 1);
    }
    const auto compareWhole = [&](std::size_t a, std::size_t b) {
      for (int n = 1; n <= result.key().count(); ++n) {
        const dmkeyseg& s = result.key().segment(n);
        int r = 0;
        if (keyCodeIsText(s.code)) {
          const auto& x = wholeTexts[a][static_cast<std::size_t>(n - 1)];
          const auto& y = wholeTexts[b][static_cast<std::size_t>(n - 1)];
          if (x.has_value() != y.has_value()) {
            r = x.has_value() ? 1 : -1;
          } else if (x.has_value()) {
            const std::size_t common = std::min(x->size(), y->size());
            r = common > 0 ? compareTypedValues(s.code, x->data(), y->data(), static_cast<int>(common), table()) : 0;
            if (r == 0 && x->size() != y->size()) r = x->size() < y->size() ? -1 : 1;
          }
          if (s.descending) r = -r;
        } else {
          r = alone[static_cast<std::size_t>(n - 1)].compare(wholeKeys[a].data() + s.offset,
                                                             wholeKeys[b].data() + s.offset);
        }
        if (r != 0) return r;
      }
      return 0;
    };
    std::stable_sort(want.begin(), want.end(), [&](std::size_t a, std::size_t b) { return compareWhole(a, b) < 0; });
    for (std::int32_t i = 1; i <= result.count(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      const madeRow& row = rows[want[static_cast<std::size_t>(i - 1)]];
      const std::uint8_t* key = result.entrykey(i);
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(std::vector<std::uint8_t>(key, key + length), wholeKeys[want[static_cast<std::size_t>(i - 1)]]);
      dmrecord rec;
      ASSERT_TRUE(result.record(i, 0, rec));
      EXPECT_EQ(rec.image, firsts[row.first].image());
      EXPECT_EQ(rec.address, firsts[row.first].address);
      EXPECT_EQ(result.address(i, 0), firsts[row.first].address);
      EXPECT_EQ(result.record(i, 1, rec), row.second.has_value());
      EXPECT_EQ(result.recordnumber(i, 1) != 0, row.second.has_value());
      if (row.second) {
        EXPECT_EQ(rec.image, seconds[*row.second].image());
        EXPECT_EQ(result.address(i, 1), seconds[*row.second].address);
      } else {
        EXPECT_TRUE(result.address(i, 1).isNull());
      }
    }
    result.dropkeys();
    EXPECT_EQ(result.entrykey(1), nullptr);
    dmrecord rec;
    EXPECT_TRUE(result.record(1, 0, rec));
  }
}

// An address held with other bytes than before is held again: each entry hands out
// the record as it was when the entry was added.
TEST_F(SortedResult, AnAddressWithOtherBytesIsHeldAgain) {
  std::uint32_t seed = 99;
  std::vector<madeRecord> firsts = makeRecords(1, 1, seed);
  firsts[0].text = "before";
  madeRecord changed = firsts[0];
  changed.text = "after";
  const std::vector<madeRecord> seconds = makeRecords(2, 2, seed);
  dmresult result({sortField(2, 2, scInteger, false)}, 2, table());
  const std::vector<std::pair<bool, std::size_t>> added = {{false, 0}, {false, 1}, {true, 0}, {false, 1}, {true, 1}};
  for (const auto& [after, second] : added) {
    load(madeRow{0, second}, after ? std::vector<madeRecord>{changed} : firsts, seconds);
    ASSERT_EQ(add(result), 0);
  }
  // The first file's address holds "before", "after", "before", "after" in turn: each
  // change is held anew (four copies), the repeat of the second row is not.
  EXPECT_EQ(result.records(), 2u + 4u);
  ASSERT_EQ(result.sortentries(false), 0);
  ASSERT_EQ(result.count(), 5);
  std::vector<std::string> got;
  for (std::int32_t i = 1; i <= result.count(); ++i) {
    dmrecord rec;
    ASSERT_TRUE(result.record(i, 0, rec));
    got.push_back(rec.image == changed.image() ? "after" : (rec.image == firsts[0].image() ? "before" : "?"));
  }
  // Sorted by the second file's number, equal numbers in the order added.
  std::vector<std::string> want;
  std::vector<std::size_t> byNumber = {0, 1, 2, 3, 4};
  std::stable_sort(byNumber.begin(), byNumber.end(), [&](std::size_t a, std::size_t b) {
    return seconds[added[a].second].number.value_or(-1000) < seconds[added[b].second].number.value_or(-1000);
  });
  for (std::size_t k : byNumber) want.push_back(added[k].first ? "after" : "before");
  EXPECT_EQ(got, want);
}

// The records of a file whose records come in runs (a plan's outermost file) are not
// looked up by address: one that comes back after another is held again, the same
// bytes twice, and every entry still hands out its own records; the other file's
// records are held once per address.
TEST_F(SortedResult, RecordsInRunsAreHeldAgainOnlyAfterAnother) {
  std::uint32_t seed = 17;
  const std::vector<madeRecord> firsts = makeRecords(1, 2, seed);
  const std::vector<madeRecord> seconds = makeRecords(2, 2, seed);
  const std::vector<madeRow> rows = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 0}, {0, std::nullopt}};
  for (const bool inRuns : {false, true}) {
    SCOPED_TRACE(inRuns ? "in runs" : "looked up by address");
    dmresult result({}, 2, table());
    if (inRuns) result.heldinruns(0);
    for (const madeRow& row : rows) {
      load(row, firsts, seconds);
      ASSERT_EQ(add(result), 0);
    }
    // First file: 0, 1, and 0 again in runs; second file: 0 and 1.
    EXPECT_EQ(result.records(), (inRuns ? 3u : 2u) + 2u);
    ASSERT_EQ(result.collectionorder(), 0);
    ASSERT_EQ(result.count(), static_cast<std::int32_t>(rows.size()));
    for (std::int32_t i = 1; i <= result.count(); ++i) {
      const madeRow& row = rows[static_cast<std::size_t>(i - 1)];
      dmrecord rec;
      ASSERT_TRUE(result.record(i, 0, rec));
      EXPECT_EQ(rec.image, firsts[row.first].image());
      EXPECT_EQ(result.record(i, 1, rec), row.second.has_value());
      if (row.second) {
        EXPECT_EQ(rec.image, seconds[*row.second].image());
      }
    }
  }
}

// A result that needs more memory than its limit is refused (errTooManyToSort) and
// keeps what it held; never cut silently. The same rows under the default limit fit.
TEST_F(SortedResult, AResultOverItsMemoryLimitIsRefused) {
  std::uint32_t seed = 5;
  const std::vector<madeRecord> firsts = makeRecords(1, 300, seed);
  const std::vector<madeRecord> seconds = makeRecords(2, 1, seed);
  const std::vector<dmsortfield> fields = {sortField(1, 1, scText, false), sortField(1, 2, scInteger, true)};
  constexpr std::uint64_t smallLimit = 16 * 1024;
  dmresult small(fields, 2, table(), smallLimit);
  dmresult large(fields, 2, table());
  errnum refused = 0;
  std::int32_t before = 0;
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    load(madeRow{i, 0}, firsts, seconds);
    ASSERT_EQ(add(large), 0);
    if (refused != 0) continue;
    before = small.count();
    refused = add(small);
  }
  EXPECT_EQ(refused, errTooManyToSort);
  EXPECT_EQ(small.count(), before);
  EXPECT_GT(before, 0);
  EXPECT_EQ(static_cast<std::size_t>(large.count()), firsts.size());
}

// DISTINCT: one entry per whole value (an empty text and a null are different
// values), also for texts longer than the key holds, told apart by the rest of their
// bytes; sorted, or left in the order the rows were added.
TEST_F(SortedResult, DistinctKeepsOneEntryPerWholeValue) {
  std::vector<madeRecord> firsts;
  const std::string longText(300, 'x');
  const std::vector<std::optional<std::string>> texts = {
      "a", "a", std::string(), std::nullopt, std::string(), std::nullopt, "b", longText, longText, "a",
      longText.substr(1) + "y", longText.substr(1) + "y"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    madeRecord r;
    r.address = recptr{1, 0, static_cast<std::int32_t>(200 + i)};
    r.text = texts[i];
    r.number = 1;
    firsts.push_back(r);
  }
  std::uint32_t seed = 1;
  const std::vector<madeRecord> seconds = makeRecords(2, 1, seed);
  for (const bool sorted : {true, false}) {
    SCOPED_TRACE(sorted ? "sorted" : "in the order added");
    dmresult result({sortField(1, 1, scText, false)}, 2, table());
    ASSERT_TRUE(result.setunique());
    for (std::size_t i = 0; i < firsts.size(); ++i) {
      load(madeRow{i, 0}, firsts, seconds);
      ASSERT_EQ(add(result), 0);
    }
    // "a", "", null, "b", and the two long texts.
    EXPECT_EQ(result.count(), 6);
    ASSERT_EQ(sorted ? result.sortentries(false) : result.collectionorder(), 0);
    std::vector<recptr> got;
    for (std::int32_t i = 1; i <= result.count(); ++i) got.push_back(result.address(i, 0));
    // Sorted: null first, then the empty text, "a" (the first added), "b", the long
    // texts. Else the first row of each value, as added.
    const std::vector<recptr> want =
        sorted ? std::vector<recptr>{firsts[3].address, firsts[2].address, firsts[0].address,
                                     firsts[6].address, firsts[7].address, firsts[10].address}
               : std::vector<recptr>{firsts[0].address, firsts[2].address, firsts[3].address,
                                     firsts[6].address, firsts[7].address, firsts[10].address};
    EXPECT_EQ(got, want);
  }
}

// A sorted search hands out each row's records, also where a view keeps the record of
// the row before (a pupil of several marks, sorted by the pupil): forward, backward,
// and with a row read again for update between.
class SortedSearch : public SearchFile {};

TEST_F(SortedSearch, RowsKeepTheRecordOfTheRowBeforeOnlyWhenItIsTheirs) {
  build(90);
  const auto number = [](dmrecview& v, int field) -> std::int32_t {
    if (!v.hasrecord()) return -1;
    std::uint8_t b[4] = {};
    int length = 0;
    bool present = false;
    v.keyvalue(field, scInteger, b, 4, length, present);
    return present && length == 4 ? static_cast<std::int32_t>(getBE32(b)) : -1;
  };
  // By the pupil's name, then the mark's id descending.
  const std::vector<dmsortfield> sort = {sortField(pupilGroup, fName, scText, false),
                                         sortField(markGroup, fMarkId, scInteger, true)};
  std::unique_ptr<dmsearch> s;
  ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot, markSlot}, marksOfTheirPupils(), &sort, {}, s), 0);
  std::vector<std::pair<int, int>> want;  // (pupil id, mark id)
  for (const mark& m : marks) want.emplace_back(m.pupil, m.id);
  std::stable_sort(want.begin(), want.end(), [&](const auto& a, const auto& b) {
    const std::string& x = pupils[static_cast<std::size_t>(a.first)].name;
    const std::string& y = pupils[static_cast<std::size_t>(b.first)].name;
    if (x != y) return x < y;
    return a.second > b.second;
  });
  // Two marks for every other pupil of two in three: rows of the same pupil in a row.
  ASSERT_GT(want.size(), 80u);
  const auto row = [&]() {
    return std::make_pair(number(s->current(pupilGroup), fId), number(s->current(markGroup), fMarkId));
  };
  std::vector<std::pair<int, int>> got;
  for (errnum st = s->fetch(dmfetch::first, false, false); st == 0; st = s->fetch(dmfetch::next, false, false))
    got.push_back(row());
  ASSERT_TRUE(s->sorted());
  EXPECT_EQ(got, want);
  std::vector<std::pair<int, int>> backward;
  for (errnum st = s->fetch(dmfetch::last, false, false); st == 0; st = s->fetch(dmfetch::previous, false, false))
    backward.push_back(row());
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, want);
  // Every third row read again for update (the record as the file holds it), the
  // rows between as sorted.
  got.clear();
  int k = 0;
  for (errnum st = s->fetch(dmfetch::first, false, false); st == 0; st = s->fetch(dmfetch::next, ++k % 3 == 0, false))
    got.push_back(row());
  EXPECT_EQ(got, want);
}

namespace {

// The memo of a calculated field's values (dmvaluememo.h): its keys tell apart every
// way two rows' operands can differ, a value kept outside its record gives no key,
// and it stays within its bounds.
class ValueMemo : public SortedResult {
 protected:
  // Views of made records (field 1 text, 2 integer, 3 double), one per record.
  void show(const std::vector<madeRecord>& records) {
    views.clear();
    for (const madeRecord& r : records) {
      views.emplace_back(ctx(), *pupilSlot);
      views.back().record().image = r.image();
      views.back().record().address = r.address;
      ASSERT_EQ(views.back().loaded(), 0);
    }
  }
  bool keyOf(dmvaluememo& memo, std::size_t record, const std::vector<condfield>& fields) {
    return memo.makekey(fields, [&](int) -> const dmrecview* { return record < views.size() ? &views[record] : nullptr; });
  }
};

TEST_F(ValueMemo, KeysTellOperandsApartAndStayWithinTheirBounds) {
  madeRecord text;
  text.text = "7";
  madeRecord number;
  number.number = 7;  // stored as a one-byte integer
  madeRecord wide;
  wide.number = 70000;
  madeRecord nothing;  // every field null
  madeRecord empty;
  empty.text = "";
  madeRecord zero, negativeZero;
  zero.real = 0.0;
  negativeZero.real = -0.0;
  show({text, number, wide, nothing, empty, zero, negativeZero});
  // Each record's fields 1-3, then no record at all: every key different.
  const std::vector<condfield> fields{{1, 1}, {1, 2}, {1, 3}};
  dmvaluememo memo;
  for (std::size_t r = 0; r <= views.size(); ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    ASSERT_TRUE(keyOf(memo, r, fields));
    EXPECT_EQ(memo.find(), nullptr);
    fval v;
    v.setInteger(static_cast<std::int32_t>(r));
    ASSERT_NE(memo.add(v), nullptr);
  }
  for (std::size_t r = 0; r <= views.size(); ++r) {
    ASSERT_TRUE(keyOf(memo, r, fields));
    const dmvaluememo::remembered* found = memo.find();
    ASSERT_NE(found, nullptr);
    bool ok = false;
    EXPECT_EQ(const_cast<fval&>(found->value).toInteger(ok), static_cast<std::int32_t>(r));
  }
  // The sequence number is a key too.
  ASSERT_TRUE(keyOf(memo, 0, {{1, -1}}));
  EXPECT_EQ(memo.find(), nullptr);

  // A long value kept outside the record: no key.
  rowwriter w(1);
  const std::uint8_t packed[4] = {0, 0, 1, 1};
  w.addoutside(scText, packed);
  views.clear();
  views.emplace_back(ctx(), *pupilSlot);
  views.back().record().image = w.finish();
  ASSERT_EQ(views.back().loaded(), 0);
  EXPECT_FALSE(keyOf(memo, 0, {{1, 1}}));

  // At most entriesMax values, however often they are found.
  std::vector<madeRecord> many(1);
  const auto keyOfNumber = [&](dmvaluememo& m, std::size_t i) {
    many[0].number = static_cast<std::int32_t>(i) + 1000;
    show(many);
    return keyOf(m, 0, {{1, 2}});
  };
  dmvaluememo bounded;
  for (std::size_t i = 0; i < dmvaluememo::entriesMax + 10; ++i) {
    ASSERT_TRUE(keyOfNumber(bounded, i));
    ASSERT_EQ(bounded.find(), nullptr);
    fval v;
    v.setInteger(static_cast<std::int32_t>(i));
    EXPECT_EQ(bounded.add(v) != nullptr, i < dmvaluememo::entriesMax);
    EXPECT_EQ(bounded.find() != nullptr, i < dmvaluememo::entriesMax);
  }
  EXPECT_EQ(bounded.size(), dmvaluememo::entriesMax);
  EXPECT_TRUE(bounded.asking());
  // Once after askedBeforeJudging look-ups fewer than one in hitShareMin found a
  // value, it is not asked any more.
  dmvaluememo seldom;
  for (std::size_t i = 0; seldom.asking(); ++i) {
    ASSERT_TRUE(keyOfNumber(seldom, i));
    EXPECT_EQ(seldom.find(), nullptr);
    fval v;
    v.setInteger(static_cast<std::int32_t>(i));
    seldom.add(v);
  }
  EXPECT_EQ(seldom.lookups(), dmvaluememo::askedBeforeJudging);
}

}  // namespace
