// Joins by a list of the inner file's records (a search's own index on a field no
// index serves): the same rows in the same order as the nested loop that scans the
// inner file again for every outer row, with nulls, repeated values, texts that
// differ only in case or trailing blanks, doubles 0 and -0, values of another type
// than the field, conditions on either file, and the inner file changing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/charset.h"
#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "engine/base/storagecodes.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmcond.h"
#include "engine/store/dmkey.h"
#include "engine/store/dmrecview.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmsearch.h"
#include "slottest.h"

namespace {

// Both classes: 1 K integer, 2 T text, 3 D double; no index but the sequence index.
constexpr int fK = 1, fT = 2, fD = 3;
constexpr int innerGroup = 1, outerGroup = 2;

struct row {
  bool kNull = false;
  std::int32_t k = 0;
  bool tNull = false;
  std::string t;
  bool dNull = false;
  double d = 0;
};

const char* const texts[] = {"abc", "ABC", "abc ", "", "Abc", "x1", "12", "1.5"};
const double doubles[] = {0.0, -0.0, 1.5, 2.0, 12.0, -3.25};

row makerow(int i, int salt) {
  row r;
  r.kNull = (i + salt) % 11 == 5;
  r.k = (i * (salt + 3)) % 9;
  r.tNull = (i + salt) % 13 == 7;
  r.t = texts[(i * 5 + salt) % 8];
  r.dNull = (i + salt) % 17 == 2;
  r.d = doubles[(i + salt) % 6];
  return r;
}

// A calculation of the outer file's current record (what a column of the other class
// compiles to).
class outerValue final : public dmcondcalc {
 public:
  explicit outerValue(std::function<void(dmrecview&, fval&)> f) : f_(std::move(f)) {}
  void evaluate(condrecords& records, fval& out) override {
    dmrecview* v = records.view(outerGroup);
    if (v == nullptr || !v->hasrecord()) {
      out.setNull(ftEmpty, noSubtype);
      return;
    }
    f_(*v, out);
  }
  bool reads(std::vector<int>& groups) const override {
    groups = {outerGroup};
    return true;
  }

 private:
  std::function<void(dmrecview&, fval&)> f_;
};

void readInteger(dmrecview& v, fval& out) {
  std::uint8_t b[4] = {};
  int length = 0;
  bool present = false;
  v.keyvalue(fK, scInteger, b, 4, length, present);
  if (!present) out.setNull(ftEmpty, noSubtype);
  else out.setInteger(static_cast<std::int32_t>(getBE32(b)));
}

void readText(dmrecview& v, fval& out) {
  std::uint8_t b[64] = {};
  int length = 0;
  bool present = false;
  v.keyvalue(fT, scText, b, 64, length, present);
  if (!present) out.setNull(ftEmpty, noSubtype);
  else out.setString(shortstr(255, b, length, csAnsi));
}

void readDouble(dmrecview& v, fval& out) {
  std::uint8_t b[8] = {};
  int length = 0;
  bool present = false;
  v.keyvalue(fD, scDouble, b, 8, length, present);
  if (!present || length != 8) {
    out.setNull(ftEmpty, noSubtype);
    return;
  }
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
  double d = 0;
  std::memcpy(&d, &bits, sizeof d);
  out.setNumber(d, 2);
}

// Feeds a condition's items between begin and end.
using feeder = std::function<void(dmcondtree&)>;

class JoinListTest : public slottest::SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    dmfile* f = create();
    ASSERT_NE(f, nullptr) << lastOpen_;
    {
      slottest::update u(*manager_, f);
      dmslot* s = nullptr;
      ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "INNER", {}, {}, s), 0);
      ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "OUTER", {}, {}, s), 0);
      // INNER's rows again, with an index on D.
      dmindexdef byD;
      byD.name = "byD";
      byD.segments.push_back(dmsegdef{fD, scDouble, 0, 0, 0, false, false});
      ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "DATED", {}, {byD}, s), 0);
      ASSERT_EQ(u.commit(), 0);
    }
    insert(f, "INNER", 70, 0);
    insert(f, "OUTER", 45, 4);
    insert(f, "DATED", 70, 0);
    file_ = reopen();
    ASSERT_NE(file_, nullptr);
    findslots();
  }
  void TearDown() override {
    ctx_.reset();
    SlotTest::TearDown();
  }

  void findslots() {
    ASSERT_EQ(slotsetof(*file_)->findslotbyname(ctx(), "INNER", true, inner_), dmlookup::found);
    ASSERT_EQ(slotsetof(*file_)->findslotbyname(ctx(), "OUTER", true, outer_), dmlookup::found);
    ASSERT_EQ(slotsetof(*file_)->findslotbyname(ctx(), "DATED", true, dated_), dmlookup::found);
  }

  void insert(dmfile* f, const char* name, int count, int salt) {
    slottest::update u(*manager_, f);
    dmslot* s = nullptr;
    ASSERT_EQ(slotsetof(*f)->findslotbyname(u.ctx, name, true, s), dmlookup::found);
    for (int i = 0; i < count; ++i) {
      const row r = makerow(i, salt);
      rowwriter w(1);
      if (r.kNull) w.addnull(scInteger);
      else w.addinteger(scInteger, r.k);
      if (r.tNull) w.addnull(scText);
      else w.addtext(r.t);
      if (r.dNull) w.addnull(scDouble);
      else w.adddouble(r.d);
      dmrecord rec;
      rec.image = w.finish();
      ASSERT_EQ(s->insertrecord(u.ctx, rec), 0) << u.ctx.error();
    }
    ASSERT_EQ(u.commit(), 0);
  }

  dataContext& ctx() {
    if (!ctx_) ctx_ = std::make_unique<dataContext>(manager_.get());
    return *ctx_;
  }

  // Every INNER record rewritten in the update with K moved on by one (nulls stay):
  // the class keeps its record count and last sequence number.
  void shiftInnerKeys(dataContext& u) {
    std::vector<recptr> addresses;
    ASSERT_EQ(inner_->eachrecord(u, [&](const recptr& a) {
      addresses.push_back(a);
      return true;
    }), 0);
    ASSERT_FALSE(addresses.empty());
    for (const recptr& a : addresses) {
      dmrecord found;
      ASSERT_EQ(inner_->fetchrecord(u, a, found), 0);
      dmrecview v(u, *inner_);
      v.record() = found;
      ASSERT_EQ(v.loaded(), 0);
      fval k, d;
      readInteger(v, k);
      rowwriter w(1);
      w.setsysvalue(1, found.sequence());
      if (k.isNull()) w.addnull(scInteger);
      else w.addinteger(scInteger, (k.getInteger() + 1) % 9);
      std::uint8_t text[64] = {};
      int length = 0;
      bool present = false;
      v.keyvalue(fT, scText, text, 64, length, present);
      if (!present) w.addnull(scText);
      else w.addtext(std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
      readDouble(v, d);
      double x = 0;
      int places = 0;
      bool ok = false;
      d.getNumber(x, places, ok);
      if (d.isNull()) w.addnull(scDouble);
      else w.adddouble(x);
      dmrecord changed;
      changed.image = w.finish();
      changed.address = found.address;
      changed.keys = found.keys;
      ASSERT_EQ(inner_->rewriterecord(u, changed), 0) << u.error();
    }
  }

  struct answer {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;  // (outer, inner) sequences
    errnum end = 0;
    bool byList = false;
  };

  // The rows of the search over {INNER, OUTER}, in the order fetched. midway: called
  // after that many rows (0: never).
  answer run(const feeder& feed, bool listJoins, std::size_t midwayAfter = 0,
             const std::function<void()>& midway = {}) {
    return runIn(ctx(), feed, listJoins, midwayAfter, midway);
  }
  answer runIn(dataContext& c, const feeder& feed, bool listJoins, std::size_t midwayAfter = 0,
               const std::function<void()>& midway = {}, dmslot* inner = nullptr) {
    auto t = std::make_unique<dmcondtree>();
    EXPECT_EQ(t->convert(conditem::begin), 0);
    feed(*t);
    EXPECT_EQ(t->convert(conditem::end), 0);
    dmsearchoptions options;
    options.listJoins = listJoins;
    std::unique_ptr<dmsearch> s;
    answer a;
    a.end = dmsearch::make(c, {inner != nullptr ? inner : inner_, outer_}, std::move(t), nullptr, options, s);
    if (a.end != 0) return a;
    a.byList = s->joinsbylist(innerGroup);
    errnum st = s->fetch(dmfetch::first, false, false);
    for (; st == 0; st = s->fetch(dmfetch::next, false, false)) {
      a.rows.emplace_back(s->current(outerGroup).sequence(), s->current(innerGroup).sequence());
      if (midway && a.rows.size() == midwayAfter) midway();
    }
    a.end = st;
    return a;
  }

  dmfile* file_ = nullptr;
  dmslot* inner_ = nullptr;
  dmslot* outer_ = nullptr;
  dmslot* dated_ = nullptr;
  std::unique_ptr<dataContext> ctx_;
};

// The inner file's field compared with the outer record's value by `code`.
feeder comparison(int field, condop code, int storageCode, std::function<void(dmrecview&, fval&)> value) {
  return [=](dmcondtree& t) {
    EXPECT_EQ(t.compare(code, condfield{innerGroup, static_cast<std::int16_t>(field)},
                        condvalue::calc(std::make_shared<outerValue>(value), storageCode)),
              0);
  };
}

feeder equality(int field, int code, std::function<void(dmrecview&, fval&)> value) {
  return comparison(field, condop::equal, code, std::move(value));
}

feeder both(feeder a, feeder b) {
  return [=](dmcondtree& t) {
    a(t);
    EXPECT_EQ(t.convert(conditem::andJoin), 0);
    b(t);
  };
}

feeder constant(int group, int field, condop code, condvalue v) {
  return [=](dmcondtree& t) {
    EXPECT_EQ(t.compare(code, condfield{static_cast<std::int16_t>(group), static_cast<std::int16_t>(field)}, v), 0);
  };
}

TEST_F(JoinListTest, AListGivesTheNestedLoopsRowsInItsOrder) {
  struct caseOf {
    const char* what;
    feeder feed;
    bool byList;
  };
  const caseOf cases[] = {
      {"integers with nulls and repeats", equality(fK, scInteger, readInteger), true},
      {"texts differing in case and blanks", equality(fT, scText, readText), true},
      {"texts compared in the collation", equality(fT, scCollatedText, readText), true},
      {"doubles 0 and -0", equality(fD, scDouble, readDouble), true},
      {"a double field and an integer value", equality(fD, scDouble, readInteger), true},
      {"an integer field and a text value", equality(fK, scInteger, readText), true},
      {"a text field and a number value", equality(fT, scText, readDouble), true},
      {"a condition on the outer file",
       both(equality(fK, scInteger, readInteger), constant(outerGroup, fK, condop::equal, condvalue::integer(3))),
       true},
      {"a condition on the inner file",
       both(constant(innerGroup, fT, condop::equal, condvalue::text("abc")), equality(fK, scInteger, readInteger)),
       true},
      {"two equalities", both(equality(fK, scInteger, readInteger), equality(fT, scText, readText)), true},
      {"under an OR",
       [](dmcondtree& t) {
         equality(fK, scInteger, readInteger)(t);
         EXPECT_EQ(t.convert(conditem::orJoin), 0);
         constant(innerGroup, fD, condop::equal, condvalue::null(scDouble))(t);
       },
       false},
      {"an outer join's ON (the inner file optional)",
       [](dmcondtree& t) {
         t.markjoin(true);
         EXPECT_EQ(t.convert(conditem::openBracket), 0);
         equality(fK, scInteger, readInteger)(t);
         EXPECT_EQ(t.convert(conditem::orJoin), 0);
         constant(innerGroup, fK, condop::noRecord, condvalue::null(scInteger))(t);
         EXPECT_EQ(t.convert(conditem::closeBracket), 0);
         t.markjoin(false);
       },
       true},
      {"an outer join's ON and a filter on the inner file",
       [](dmcondtree& t) {
         t.markjoin(true);
         EXPECT_EQ(t.convert(conditem::openBracket), 0);
         equality(fT, scText, readText)(t);
         EXPECT_EQ(t.convert(conditem::andJoin), 0);
         constant(innerGroup, fD, condop::greater, condvalue::null(scDouble))(t);
         EXPECT_EQ(t.convert(conditem::orJoin), 0);
         constant(innerGroup, fK, condop::noRecord, condvalue::null(scInteger))(t);
         EXPECT_EQ(t.convert(conditem::closeBracket), 0);
         t.markjoin(false);
         EXPECT_EQ(t.convert(conditem::andJoin), 0);
         constant(innerGroup, fK, condop::notEqual, condvalue::integer(4))(t);
       },
       true},
      {"under NOT",
       [](dmcondtree& t) {
         EXPECT_EQ(t.convert(conditem::openNegated), 0);
         equality(fK, scInteger, readInteger)(t);
         EXPECT_EQ(t.convert(conditem::closeBracket), 0);
       },
       false},
  };
  for (const caseOf& c : cases) {
    const answer loop = run(c.feed, false);
    const answer list = run(c.feed, true);
    EXPECT_FALSE(loop.byList) << c.what;
    EXPECT_EQ(list.byList, c.byList) << c.what;
    EXPECT_EQ(list.end, loop.end) << c.what;
    EXPECT_EQ(list.rows, loop.rows) << c.what;
    EXPECT_FALSE(loop.rows.empty()) << c.what;
  }
}

TEST_F(JoinListTest, AnIndexServingOnlyARangeByTheOuterValueGivesWayToAList) {
  // DATED's index on D serves "D greater than the outer D", a range bounded anew for
  // every outer record; K equals the outer K, which no index serves. The list by K
  // reads the file once; the rows are the nested loop's (in the list's order, the
  // file's, where the loop reads through the index: compared as sets).
  const auto sorted = [](std::vector<std::pair<std::uint32_t, std::uint32_t>> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  const feeder rangeAndEquality =
      both(comparison(fD, condop::greater, scDouble, readDouble), equality(fK, scInteger, readInteger));
  const answer loop = runIn(ctx(), rangeAndEquality, false, 0, {}, dated_);
  const answer list = runIn(ctx(), rangeAndEquality, true, 0, {}, dated_);
  EXPECT_FALSE(loop.byList);
  EXPECT_TRUE(list.byList);
  EXPECT_EQ(list.end, loop.end);
  EXPECT_EQ(sorted(list.rows), sorted(loop.rows));
  EXPECT_FALSE(loop.rows.empty());
  // With no equality to list by, the index stays.
  EXPECT_FALSE(runIn(ctx(), comparison(fD, condop::greater, scDouble, readDouble), true, 0, {}, dated_).byList);
}

TEST_F(JoinListTest, TheInnerFileChangingIsSeen) {
  const feeder feed = equality(fK, scInteger, readInteger);
  const answer before = run(feed, true);
  ASSERT_EQ(before.end, stNoMore);
  ASSERT_TRUE(before.byList);
  // Between two searches: more inner records.
  insert(file_, "INNER", 30, 2);
  findslots();
  const answer afterInsert = run(feed, true);
  EXPECT_EQ(afterInsert.rows, run(feed, false).rows);
  EXPECT_GT(afterInsert.rows.size(), before.rows.size());
  // During a search: the list is read again after records were added, and the walk of
  // the current outer row goes on after the inner record it took last, as the nested
  // loop does. Both runs start from the same copy of the file.
  ctx_.reset();
  closeAll();
  std::filesystem::copy_file(path(), path("SAVED.DF1"));
  auto addMidway = [&] { insert(file_, "INNER", 10, 5); };
  file_ = reopen();
  findslots();
  const answer loop = run(feed, false, 7, addMidway);
  ctx_.reset();
  closeAll();
  std::filesystem::copy_file(path("SAVED.DF1"), path(), std::filesystem::copy_options::overwrite_existing);
  file_ = reopen();
  findslots();
  const answer list = run(feed, true, 7, addMidway);
  ASSERT_EQ(list.end, stNoMore);
  EXPECT_TRUE(list.byList);
  EXPECT_EQ(list.rows, loop.rows);
  EXPECT_GT(list.rows.size(), afterInsert.rows.size());
}

// The class keeps a search's list for the next search: a rewrite of the joined field
// (record count and last sequence number unchanged), and an update that rewrote it and
// was dropped after a search read the list, are seen by the next search.
TEST_F(JoinListTest, AListKeptForTheNextSearchFollowsRewritesAndDroppedUpdates) {
  const feeder feed = equality(fK, scInteger, readInteger);
  const answer first = run(feed, true);
  ASSERT_EQ(first.end, stNoMore);
  ASSERT_TRUE(first.byList);
  EXPECT_EQ(run(feed, true).rows, first.rows);  // taken again as it was

  {
    slottest::update u(*manager_, file_);
    shiftInnerKeys(u.ctx);
    ASSERT_EQ(u.commit(), 0);
  }
  const answer rewritten = run(feed, true);
  EXPECT_EQ(rewritten.rows, run(feed, false).rows);
  EXPECT_NE(rewritten.rows, first.rows);

  {
    slottest::update u(*manager_, file_);
    shiftInnerKeys(u.ctx);
    const answer inside = runIn(u.ctx, feed, true);
    EXPECT_EQ(inside.rows, runIn(u.ctx, feed, false).rows);
    EXPECT_NE(inside.rows, rewritten.rows);
    EXPECT_EQ(u.ctx.finish(false), 0);  // dropped
  }
  const answer dropped = run(feed, true);
  EXPECT_EQ(dropped.rows, run(feed, false).rows);
  EXPECT_EQ(dropped.rows, rewritten.rows);
}

TEST(KeyEqualityForm, EqualFormsExactlyWhenTheValuesCompareEqual) {
  // Every pair of a set of values of each code: equal forms exactly when the
  // condition evaluator's comparison finds them equal.
  std::uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
  auto be32 = [](std::int32_t v) {
    std::vector<std::uint8_t> b{1, 0, 0, 0, 0};
    putBE32(static_cast<std::uint32_t>(v), b.data() + 1);
    return b;
  };
  auto le64 = [](double d) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof d);
    std::vector<std::uint8_t> b{1};
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    return b;
  };
  auto text = [](const std::string& s) {
    std::vector<std::uint8_t> b{1};
    b.insert(b.end(), s.begin(), s.end());
    return b;
  };
  const std::vector<std::uint8_t> null{0};
  struct codeCase {
    int code;
    std::vector<std::vector<std::uint8_t>> values;
  };
  const codeCase cases[] = {
      {scInteger, {null, be32(0), be32(-1), be32(7), be32(7), {1, 0, 7}, {0, 1}}},
      {scHundredths, {null, be32(150), be32(-150), be32(150)}},
      {scDouble, {null, le64(0.0), le64(-0.0), le64(1.5), le64(1.5), le64(-2.0),
                  le64(std::numeric_limits<double>::infinity()), le64(std::numeric_limits<double>::quiet_NaN()),
                  {1, 0, 0}}},
      {scText, {null, text(""), text("abc"), text("ABC"), text("abc "), text("abc"), {1}}},
      {scCollatedText, {null, text(""), text("abc"), text("ABC"), text("abd"), text("ab"), text("aBc ")}},
      {scDateTime, {null, {1, 7, 234, 3, 15, 0, 0, 0, 0}, {1, 7, 234, 3, 15, 1, 0, 1, 1}, {1, 7, 234, 3, 15, 0, 0, 0, 0}}},
  };
  for (const codeCase& c : cases) {
    for (const auto& a : c.values) {
      for (const auto& b : c.values) {
        std::string fa, fb;
        const bool ha = keyEqualityForm(c.code, a.data(), static_cast<int>(a.size()), table, fa);
        const bool hb = keyEqualityForm(c.code, b.data(), static_cast<int>(b.size()), table, fb);
        if (!ha || !hb) continue;  // compared one by one: nothing to promise
        const bool equal = compareKeyValues(c.code, false, a.data(), static_cast<int>(a.size()), b.data(),
                                            static_cast<int>(b.size()), table) == 0;
        EXPECT_EQ(fa == fb, equal) << "code " << c.code << " sizes " << a.size() << " " << b.size();
      }
    }
  }
  // Values without a form: a fixed-width code's short value, a null with bytes.
  std::string form;
  const std::vector<std::uint8_t> shortInteger{1, 0, 7};
  EXPECT_FALSE(keyEqualityForm(scInteger, shortInteger.data(), 3, table, form));
  const std::vector<std::uint8_t> nullWithBytes{0, 1};
  EXPECT_FALSE(keyEqualityForm(scText, nullWithBytes.data(), 2, table, form));
}

}  // namespace
