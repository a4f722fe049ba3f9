// The index B-tree under splits, merges and damage, through a slot whose index keys
// are long (6 entries per node) so that small data builds deep trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/store/dmentrygate.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/tests/damagedcopy.h"
#include "keycases.h"
#include "slottest.h"

namespace {

using slottest::SlotTest;
using slottest::update;

std::string hex(const std::vector<std::uint8_t>& b) {
  std::string s;
  char two[4];
  for (std::uint8_t x : b) {
    std::snprintf(two, sizeof two, s.empty() ? "%02X" : " %02X", x);
    s += two;
  }
  return s;
}

dmrecord keyRecord(const std::string& k) {
  rowwriter w(1);
  w.addtext(k);
  dmrecord r;
  r.image = w.finish();
  return r;
}

std::string keyText(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%06d", i);
  return std::string(buf) + std::string(70, '.');
}

std::vector<dmindexdef> longIndex() {
  dmindexdef d;
  d.name = "long";
  d.segments.push_back(dmsegdef{1, 1, 200, 74, 0, false, false});
  return {d};
}

class BTree : public SlotTest {
 protected:
  dmslot* slot(dataContext& ctx) {
    dmslot* s = nullptr;
    return slotsetof(*file_)->findslot(ctx, number_, true, s) == dmlookup::found ? s : nullptr;
  }
  void makeClass() {
    file_ = create();
    ASSERT_NE(file_, nullptr);
    update u(*manager_, file_);
    dmslot* s = nullptr;
    ASSERT_EQ(slotsetof(*file_)->openslot(u.ctx, "T", {}, longIndex(), s), 0);
    number_ = s->number();
    ASSERT_EQ(s->indexes()[1]->keylength(), 79);
    ASSERT_EQ(u.commit(), 0);
  }
  // Inserts one record per key, in order (sequence numbers 1, 2, ...), and commits.
  void insertKeys(std::initializer_list<const char*> keys) {
    update u(*manager_, file_);
    dmslot* s = slot(u.ctx);
    for (const char* k : keys) {
      dmrecord r = keyRecord(k);
      ASSERT_EQ(s->insertrecord(u.ctx, r), 0);
    }
    ASSERT_EQ(u.commit(), 0);
  }
  std::vector<std::string> inOrder(dataContext& ctx, bool backward = false) {
    dmslot* s = slot(ctx);
    dmindex& ix = *s->indexes()[1];
    std::vector<std::string> out;
    dmrecord r;
    for (dmfound st = s->find(ctx, backward ? dmSeek::last : dmSeek::first, ix, r);
         st == dmfound::record; st = s->find(ctx, backward ? dmSeek::previous : dmSeek::next, ix, r)) {
      rowreader rr;
      EXPECT_EQ(rr.parse(r.image.data(), static_cast<std::int32_t>(r.image.size())), 0);
      out.push_back(rr.text(1));
      if (out.size() > 100000) break;
    }
    return out;
  }
  dmfile* file_ = nullptr;
  std::int32_t number_ = 0;
};

TEST_F(BTree, RandomInsertsAndDeletesKeepOrderAndStructure) {
  makeClass();
  std::vector<int> ids(3000);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int>(i);
  std::mt19937 rng(11);
  std::shuffle(ids.begin(), ids.end(), rng);
  recptr rootBefore;
  {
    update u(*manager_, file_);
    dmslot* s = slot(u.ctx);
    for (std::size_t n = 0; n < ids.size(); ++n) {
      dmrecord r = keyRecord(keyText(ids[n]));
      ASSERT_EQ(s->insertrecord(u.ctx, r), 0) << n;
      if (n == 0) rootBefore = s->indexes()[1]->root();
    }
    // Root splits keep the root's block.
    EXPECT_EQ(s->indexes()[1]->root(), rootBefore);
    ASSERT_EQ(u.commit(), 0);
  }
  dataContext ctx(manager_.get());
  std::vector<std::string> want;
  for (int i = 0; i < 3000; ++i) want.push_back(keyText(i));
  EXPECT_EQ(inOrder(ctx), want);
  std::vector<std::string> back = inOrder(ctx, true);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, want);
  std::string problem;
  EXPECT_EQ(slot(ctx)->checkstructure(ctx, problem), 0) << problem;

  // Delete two thirds in random order, checking now and then.
  std::set<int> left(ids.begin(), ids.end());
  {
    update u(*manager_, file_);
    dmslot* s = slot(u.ctx);
    dmindex& ix = *s->indexes()[1];
    for (std::size_t n = 0; n < 2000; ++n) {
      const std::string k = keyText(ids[n]);
      std::uint8_t key[dmindex::maxKey] = {1};
      std::memcpy(key + 1, k.data(), 74);
      dmrecord r;
      ASSERT_EQ(s->find(u.ctx, dmSeek::atOrAfter, ix, r, key, 75), dmfound::equalKey) << n;
      ASSERT_EQ(s->removerecord(u.ctx, r), 0) << n;
      left.erase(ids[n]);
      if (n % 400 == 0) {
        ASSERT_EQ(s->checkstructure(u.ctx, problem), 0) << n << " " << problem;
      }
    }
    ASSERT_EQ(u.commit(), 0);
  }
  want.clear();
  for (int i : left) want.push_back(keyText(i));
  EXPECT_EQ(inOrder(ctx), want);
  EXPECT_EQ(slot(ctx)->checkstructure(ctx, problem), 0) << problem;

  // Everything goes: the index ends empty and takes keys again.
  {
    update u(*manager_, file_);
    dmslot* s = slot(u.ctx);
    dmrecord r;
    while (s->find(u.ctx, dmSeek::first, *s->sequenceindex(), r) == dmfound::record)
      ASSERT_EQ(s->removerecord(u.ctx, r), 0);
    EXPECT_EQ(s->records(), 0u);
    dmrecord again = keyRecord(keyText(5));
    ASSERT_EQ(s->insertrecord(u.ctx, again), 0);
    ASSERT_EQ(u.commit(), 0);
  }
  EXPECT_EQ(inOrder(ctx), std::vector<std::string>{keyText(5)});
  EXPECT_EQ(slot(ctx)->checkstructure(ctx, problem), 0) << problem;
}

TEST_F(BTree, SeekModesOnEqualKeys) {
  makeClass();
  insertKeys({"b", "a", "c", "b", "b", "d"});
  dataContext ctx(manager_.get());
  dmslot* s = slot(ctx);
  dmindex& ix = *s->indexes()[1];
  std::uint8_t key[dmindex::maxKey] = {1, 'b'};
  dmrecord r;
  ASSERT_EQ(s->find(ctx, dmSeek::atOrAfter, ix, r, key, 2), dmfound::equalKey);
  EXPECT_EQ(r.sequence(), 1u);  // the first "b"
  ASSERT_EQ(s->find(ctx, dmSeek::lastEqual, ix, r, key, 2), dmfound::equalKey);
  EXPECT_EQ(r.sequence(), 5u);  // the last "b"
  std::uint8_t between[dmindex::maxKey] = {1, 'b', 'b'};
  ASSERT_EQ(s->find(ctx, dmSeek::atOrAfter, ix, r, between, 3), dmfound::record);  // next greater: "c"
  EXPECT_EQ(r.sequence(), 3u);
  std::uint8_t beyond[dmindex::maxKey] = {1, 'z'};
  EXPECT_EQ(s->find(ctx, dmSeek::atOrAfter, ix, r, beyond, 2), dmfound::noMore);
}

// The last of equal keys; a key that is absent lands on the next greater entry as
// the first-of-equal seek does.
TEST_F(BTree, SeekLastEqualLandsOnTheLastEqualOrTheNextGreater) {
  makeClass();
  insertKeys({"b", "d", "d", "f"});  // sequence numbers 1..4
  dataContext ctx(manager_.get());
  dmslot* s = slot(ctx);
  dmindex& ix = *s->indexes()[1];
  struct seekcase {
    const char* key;
    dmfound result;
    std::uint32_t sequence;  // of the record landed on
  } const cases[] = {
      {"d", dmfound::equalKey, 3},  // the last "d"
      {"b", dmfound::equalKey, 1},
      {"f", dmfound::equalKey, 4},
      {"c", dmfound::record, 2},    // between "b" and "d": the first "d"
      {"e", dmfound::record, 4},    // between "d" and "f"
      {"a", dmfound::record, 1},    // before the first key
      {"g", dmfound::noMore, 0},    // after the last key
  };
  for (const seekcase& c : cases) {
    std::uint8_t key[dmindex::maxKey] = {1};
    key[1] = static_cast<std::uint8_t>(c.key[0]);
    dmrecord r;
    const dmfound st = s->find(ctx, dmSeek::lastEqual, ix, r, key, 2);
    EXPECT_EQ(st, c.result) << c.key;
    if (st != dmfound::noMore) {
      EXPECT_EQ(r.sequence(), c.sequence) << c.key;
    }
  }
}

// The slot layer builds index keys from stored records as the record buffer does:
// compact codes in the segment's own code, null with presence byte 0.
TEST_F(BTree, KeysOfStoredFieldsInEveryCode) {
  makeClass();
  dataContext ctx(manager_.get());
  dmslot* s = slot(ctx);
  ASSERT_NE(s, nullptr);
  for (const storedKeyCase& c : storedKeyCases()) {
    SCOPED_TRACE(c.what);
    dmkey k;
    ASSERT_EQ(k.addsegment(1, c.code, 40, 0, 0, {}), 1);
    ASSERT_EQ(k.addsegment(-1, 6, 0, 0, 0, {.nopresence = true}), 2);
    k.layoutforindex(false);
    dmindex ix(*file_, 999);
    ASSERT_EQ(ix.define(k, 0), 0);
    dmrecord r;
    r.image = imageOfField(c.field);
    std::vector<std::uint8_t> key(static_cast<std::size_t>(k.total()), 0xAA);
    s->buildkey(ix, r, key.data());
    std::vector<std::uint8_t> want = c.key;
    want.resize(static_cast<std::size_t>(k.segment(1).length), 0);
    want.resize(static_cast<std::size_t>(k.total()), 0);  // sequence number 0
    EXPECT_EQ(hex(key), hex(want));
  }
}

std::vector<dmindexdef> uniqueIntegerIndex() {
  dmindexdef d;
  d.name = "number";
  d.flag = idxFlagUnique;
  d.segments.push_back(dmsegdef{1, 4, 0, 0, 0, false, false});
  return {d};
}

dmrecord fieldRecord(std::vector<std::uint8_t> field) {
  rowwriter w(1);
  std::vector<std::uint8_t> image = w.finish();
  image.pop_back();
  image.insert(image.end(), field.begin(), field.end());
  image.push_back(0xE0);
  dmrecord r;
  r.image = image;
  return r;
}

// A null integer is not the stored 0 of a unique index, and an integer stored in a
// compact code is found by its value.
TEST_F(BTree, UniqueIntegerIndexOverCompactCodesAndNull) {
  file_ = create();
  ASSERT_NE(file_, nullptr);
  {
    update u(*manager_, file_);
    dmslot* s = nullptr;
    ASSERT_EQ(slotsetof(*file_)->openslot(u.ctx, "N", {}, uniqueIntegerIndex(), s), 0);
    number_ = s->number();
    for (const auto& field : {std::vector<std::uint8_t>{0x27},          // 0
                              std::vector<std::uint8_t>{0x44},          // null
                              std::vector<std::uint8_t>{0x71, 0x01, 0x2C},  // 300
                              std::vector<std::uint8_t>{0x67, 0xC8}}) {    // 200
      dmrecord r = fieldRecord(field);
      ASSERT_EQ(s->insertrecord(u.ctx, r), 0) << hex(field);
    }
    dmrecord again = fieldRecord({0x64, 0, 0, 0x01, 0x2C});  // 300 once more
    EXPECT_EQ(s->insertrecord(u.ctx, again), errNotUnique);
    u.ctx.clearError();
    ASSERT_EQ(u.commit(), 0);
  }
  dataContext ctx(manager_.get());
  dmslot* s = slot(ctx);
  ASSERT_NE(s, nullptr);
  dmindex& ix = *s->indexes()[1];
  struct seek {
    std::vector<std::uint8_t> key;
    std::uint32_t sequence;
  } const seeks[] = {
      {{0}, 2},                 // null, first of all
      {{1, 0, 0, 0, 0}, 1},     // 0
      {{1, 0, 0, 0, 0xC8}, 4},  // 200
      {{1, 0, 0, 1, 0x2C}, 3},  // 300
  };
  for (const seek& k : seeks) {
    SCOPED_TRACE(hex(k.key));
    dmrecord r;
    ASSERT_EQ(s->find(ctx, dmSeek::atOrAfter, ix, r, k.key.data(), static_cast<int>(k.key.size())),
              dmfound::equalKey);
    EXPECT_EQ(r.sequence(), k.sequence);
  }
  std::string problem;
  EXPECT_EQ(s->checkstructure(ctx, problem), 0) << problem;
}

// Damage on disk gives the engine's errors, never a crash.
TEST_F(BTree, DamagedNodeAndRecordBlockAreReported) {
  makeClass();
  recptr root, record;
  {
    update u(*manager_, file_);
    dmslot* s = slot(u.ctx);
    for (int i = 0; i < 200; ++i) {
      dmrecord r = keyRecord(keyText(i));
      ASSERT_EQ(s->insertrecord(u.ctx, r), 0);
      if (i == 100) record = r.address;
    }
    root = s->indexes()[1]->root();
    ASSERT_EQ(u.commit(), 0);
  }
  closeAll();
  auto patch = [&](std::int32_t block, int offset, std::uint8_t value) {
    std::fstream f(path(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(block) * 512 + offset);
    f.put(static_cast<char>(value));
  };
  // The root node claims more entries than a node holds.
  patch(root.block, 4, 0x7F);
  file_ = reopen();
  ASSERT_NE(file_, nullptr) << lastOpen_;
  {
    dataContext ctx(manager_.get());
    dmslot* s = slot(ctx);
    ASSERT_NE(s, nullptr);
    dmrecord r;
    EXPECT_EQ(s->find(ctx, dmSeek::first, *s->indexes()[1], r), dmfound::failed);
    EXPECT_EQ(ctx.error(), errIndexDamaged);
    ctx.clearError();
    std::string problem;
    EXPECT_EQ(s->checkstructure(ctx, problem), errIndexDamaged);
    // Through the sequence-number index the records still read.
    ctx.clearError();
    EXPECT_EQ(s->find(ctx, dmSeek::first, *s->sequenceindex(), r), dmfound::record);
  }
  closeAll();
  // A record block whose entry offsets run backwards.
  patch(record.block, 12 + 2 * record.position, 0x01);
  patch(record.block, 12 + 2 * record.position + 1, 0xFF);
  file_ = reopen();
  ASSERT_NE(file_, nullptr) << lastOpen_;
  {
    dataContext ctx(manager_.get());
    dmslot* s = slot(ctx);
    dmrecord r;
    EXPECT_EQ(s->fetchrecord(ctx, record, r), errBadPointer);
  }
}

// A gate that admits the first `admitted` entries it is asked about and declines the
// rest (a range that ends there).
class admitFirst final : public dmentrygate {
 public:
  explicit admitFirst(int admitted) : left_(admitted) {}
  bool admit(const std::uint8_t*) override { return left_-- > 0; }

 private:
  int left_;
};

// A record link outside the file is damage wherever a cursor lands on it, whether or
// not the record is then read: errBadPointer, never "no record". The leaf entry of
// record 100 is made to link block 0x7FFFF.
TEST_F(BTree, ARecordLinkOutsideTheFileIsDamageWhereverACursorLandsOnIt) {
  makeClass();
  recptr target;
  std::int32_t id = 0;
  {
    update u(*manager_, file_);
    dmslot* s = slot(u.ctx);
    for (int i = 0; i < 200; ++i) {
      dmrecord r = keyRecord(keyText(i));
      ASSERT_EQ(s->insertrecord(u.ctx, r), 0);
      if (i == 100) target = r.address;
    }
    id = s->indexes()[1]->id();
    ASSERT_EQ(u.commit(), 0);
  }
  closeAll();
  std::vector<std::uint8_t> bytes = slottest::fileBytes(path());
  const int order = bytes[1] != 0 ? 1 : 0;
  std::uint8_t wanted[4];
  recptrEncode(order, target, wanted);
  constexpr int K = 79;
  int patched = 0;
  for (std::size_t at = dmBlockSize; at + dmBlockSize <= bytes.size(); at += dmBlockSize) {
    std::uint8_t* node = &bytes[at];
    if (node[dmKindOffset] != dmKindIndex || static_cast<std::int32_t>(getBE32(node)) != id) continue;
    for (int i = 0; i < getBE16(node + 4); ++i) {
      std::uint8_t* link = node + idxNodeEntries + i * (K + 4) + K;
      if (std::memcmp(link, wanted, sizeof wanted) != 0) continue;
      recptrEncode(order, 1, target.position, 0x7FFFF, link);
      ++patched;
    }
  }
  ASSERT_EQ(patched, 1);
  slottest::writeFileBytes(path(), bytes);

  struct way {
    const char* what;
    std::function<dmfound(dataContext&, dmslot&, dmindex&)> land;
  };
  const std::string key = keyText(100);
  const std::vector<way> ways = {
      {"a look-up that reads the record",
       [&](dataContext& ctx, dmslot& s, dmindex& ix) {
         dmrecord r;
         const dmrecord keyed = keyRecord(key);
         std::uint8_t k[dmindex::maxKey] = {};
         s.buildkey(ix, keyed, k);
         return s.find(ctx, dmSeek::atOrAfter, ix, r, k, ix.keylength() - 4);
       }},
      {"a look-up whose range declines the entry by its key",
       [&](dataContext& ctx, dmslot& s, dmindex& ix) {
         dmrecord r;
         rowreader parsed;
         admitFirst none(0);
         const dmrecord keyed = keyRecord(key);
         std::uint8_t k[dmindex::maxKey] = {};
         s.buildkey(ix, keyed, k);
         return s.find(ctx, dmSeek::atOrAfter, ix, r, parsed, none, k, ix.keylength() - 4);
       }},
      {"a walk that steps onto the entry, its range ending there",
       [&](dataContext& ctx, dmslot& s, dmindex& ix) {
         dmrecord r;
         rowreader parsed;
         admitFirst hundred(100);
         dmfound f = s.find(ctx, dmSeek::first, ix, r, parsed, hundred, nullptr, 0);
         for (int n = 1; f == dmfound::record; ++n) {
           if (n > 200) return dmfound::record;
           f = s.find(ctx, dmSeek::next, ix, r, parsed, hundred, nullptr, 0);
         }
         return f;
       }},
  };
  for (const way& w : ways) {
    SCOPED_TRACE(w.what);
    file_ = reopen();
    ASSERT_NE(file_, nullptr) << lastOpen_;
    dataContext ctx(manager_.get());
    dmslot* s = slot(ctx);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(w.land(ctx, *s, *s->indexes()[1]), dmfound::failed);
    EXPECT_EQ(ctx.error(), errBadPointer);
    EXPECT_TRUE(s->indexes()[1]->damaged());
    closeAll();
  }
}

// An index header whose key length is not its key's keeps its class shut, every time
// it is asked for and without a half-opened class left behind; the file's other
// classes open.
TEST_F(BTree, AnIndexOfAnotherKeyLengthKeepsItsClassShutEachTime) {
  makeClass();
  {
    update u(*manager_, file_);
    dmslot* other = nullptr;
    ASSERT_EQ(slotsetof(*file_)->openslot(u.ctx, "OTHER", {}, longIndex(), other), 0);
    ASSERT_EQ(u.commit(), 0);
  }
  closeAll();
  ASSERT_EQ(damagedcopy::indexKeyLength(*manager_, path(), "T", "long", 200), 0);
  file_ = reopen();
  ASSERT_NE(file_, nullptr) << lastOpen_;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    dataContext ctx(manager_.get());
    dmslot* s = nullptr;
    EXPECT_EQ(slotsetof(*file_)->findslotbyname(ctx, "T", true, s), dmlookup::failed);
    EXPECT_EQ(ctx.error(), errIndexDamaged);
    dataContext fresh(manager_.get());
    EXPECT_EQ(slotsetof(*file_)->findslotbyname(fresh, "T", false, s), dmlookup::absent);
    EXPECT_EQ(slotsetof(*file_)->findslotbyname(fresh, "OTHER", true, s), dmlookup::found);
    EXPECT_EQ(fresh.error(), 0);
  }
}

}  // namespace
