// The keys a read record holds: built from its stored image when first asked for,
// they are the keys it is filed under, whatever the caller did to the image since,
// however it was read, and after its file was closed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/storagecodes.h"
#include "engine/store/dmheldkeys.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/storedkey.h"
#include "keycases.h"
#include "slottest.h"

namespace {

using slottest::SlotTest;
using slottest::update;

// The class: 1 name (text), 2 number (integer), 3 note (text); indexed by sequence,
// by name and (unique) by number.
constexpr int nameField = 1, numberField = 2, noteField = 3;
constexpr int recordCount = 40;
// This record keeps its name outside the record, as a long value.
constexpr int outsideRecord = 7;

dmrecord makeRecord(const std::string& name, std::int32_t number, const std::string& note) {
  rowwriter w(1);
  w.addtext(name);
  w.addinteger(scInteger, number);
  w.addtext(note);
  dmrecord r;
  r.image = w.finish();
  return r;
}

std::vector<dmindexdef> classIndexes() {
  dmindexdef byName;
  byName.name = "byName";
  byName.segments.push_back(dmsegdef{nameField, scText, 60, 30, 0, false, false});
  dmindexdef byNumber;
  byNumber.name = "byNumber";
  byNumber.flag = idxFlagUnique;
  byNumber.segments.push_back(dmsegdef{numberField, scInteger, 0, 0, 0, false, false});
  return {byName, byNumber};
}

std::string nameOf(int i) { return "Name " + std::to_string(100 + i); }

class HeldKeys : public SlotTest {
 protected:
  // A file with the class and its records; the class's number.
  std::int32_t made() {
    dmfile* f = create();
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return 0;
    update u(*manager_, f);
    dmslot* c = nullptr;
    EXPECT_EQ(slotsetof(*f)->openslot(u.ctx, "Keys", {}, classIndexes(), c), 0);
    if (c == nullptr) return 0;
    for (int i = 0; i < recordCount; ++i) {
      dmrecord r = makeRecord(nameOf(i), i, "note");
      if (i == outsideRecord) {
        const std::string longName = nameOf(i) + std::string(2000, 'z');
        recptr value;
        EXPECT_EQ(c->storevalue(u.ctx, reinterpret_cast<const std::uint8_t*>(longName.data()),
                                static_cast<std::int32_t>(longName.size()), value),
                  0);
        std::uint8_t packed[recptrPackedSize];
        recptrEncode(f->pointerOrder(), value, packed);
        rowwriter w(1);
        w.addoutside(scText, packed);
        w.addinteger(scInteger, i);
        w.addtext("note");
        r.image = w.finish();
      }
      EXPECT_EQ(c->insertrecord(u.ctx, r), 0) << i;
    }
    EXPECT_EQ(u.commit(), 0);
    return c->number();
  }

  dmslot* slotOf(dataContext& ctx, std::int32_t number) {
    dmslot* c = nullptr;
    if (manager_->files() == nullptr ||
        slotsetof(*manager_->files())->findslot(ctx, number, true, c) != dmlookup::found)
      return nullptr;
    return c;
  }

  // Every index's key of the record's image, built at once.
  static std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> keysOf(dmslot& c,
                                                                                const dmrecord& r) {
    std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> out;
    for (const auto& ip : c.indexes()) {
      std::uint8_t key[dmindex::maxKey] = {};
      c.buildkey(*ip, r, key);
      out.emplace_back(ip->id(), std::vector<std::uint8_t>(key, key + ip->keylength()));
    }
    return out;
  }

  static std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> held(const dmrecord& r) {
    return {r.keys.begin(), r.keys.end()};
  }
};

// However a record is read, it holds every index's key of its image, the one of the
// index it was found through and the others alike.
TEST_F(HeldKeys, EveryWayOfReadingHoldsEveryKey) {
  const std::int32_t number = made();
  ASSERT_NE(number, 0);
  dataContext ctx(manager_.get());
  dmslot* c = slotOf(ctx, number);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->indexes().size(), 3u);
  for (std::size_t through = 0; through < c->indexes().size(); ++through) {
    dmindex& index = *c->indexes()[through];
    int seen = 0;
    dmrecord r;
    for (dmfound st = c->find(ctx, dmSeek::first, index, r); st == dmfound::record;
         st = c->find(ctx, dmSeek::next, index, r)) {
      ++seen;
      ASSERT_EQ(r.keys.size(), c->indexes().size());
      // First one key alone (of another index than the one stepped through), then all.
      const dmindex& other = *c->indexes()[(through + 1) % c->indexes().size()];
      std::uint8_t key[dmindex::maxKey] = {};
      c->buildkey(other, r, key);
      const std::vector<std::uint8_t>* k = r.heldkey(other.id());
      ASSERT_NE(k, nullptr);
      EXPECT_EQ(*k, std::vector<std::uint8_t>(key, key + other.keylength()))
          << "index " << other.id() << " through " << through;
      EXPECT_EQ(held(r), keysOf(*c, r)) << "through " << through;
      // The same record fetched by its address holds the same keys.
      dmrecord fetched;
      ASSERT_EQ(c->fetchrecord(ctx, r.address, fetched), 0);
      EXPECT_EQ(fetched.keys, r.keys);
    }
    EXPECT_EQ(seen, recordCount) << "through " << through;
  }
  EXPECT_EQ(ctx.error(), 0);
}

// A gate that admits the entries of the number index below a limit, and notes the
// keys it was shown.
class belowNumber final : public dmentrygate {
 public:
  belowNumber(std::int32_t limit, int keyLength) : limit_(limit), keyLength_(keyLength) {}
  bool admit(const std::uint8_t* key) override {
    shown.emplace_back(key, key + keyLength_);
    // The number's key: a presence byte, then the number (none is negative here).
    return static_cast<std::int32_t>(getBE32(key + 1)) < limit_;
  }
  std::vector<std::vector<std::uint8_t>> shown;

 private:
  std::int32_t limit_;
  int keyLength_;
};

// A find with an entry gate shows the gate each entry's key before it reads the
// record: an admitted entry's record is read as without a gate (its key is the one
// shown), a declined one is not read, and the record and reader stay as they were.
TEST_F(HeldKeys, AGateSeesTheEntryBeforeItsRecordIsRead) {
  const std::int32_t number = made();
  ASSERT_NE(number, 0);
  dataContext ctx(manager_.get());
  dmslot* c = slotOf(ctx, number);
  ASSERT_NE(c, nullptr);
  dmindex& byNumber = *c->indexes()[2];
  constexpr std::int32_t limit = 10;
  struct row {
    const char* name;
    dmSeek mode;
    std::int32_t from;  // the number sought (atOrAfter) or stepped from
    dmfound answer;
    std::int32_t number;  // the record's number after the find
  };
  const row rows[] = {
      {"a step inside the range", dmSeek::next, 3, dmfound::record, 4},
      {"a step to the entry past it", dmSeek::next, limit - 1, dmfound::declined, limit - 1},
      {"a seek inside it", dmSeek::atOrAfter, 5, dmfound::equalKey, 5},
      {"a seek past it", dmSeek::atOrAfter, limit + 3, dmfound::declined, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dmrecord rec;
    // The number's bytes; a seek takes them alone (the rest of the index's key as
    // zeros).
    std::uint8_t key[5] = {1};
    putBE32(static_cast<std::uint32_t>(r.from), key + 1);
    if (r.mode == dmSeek::next) {
      ASSERT_EQ(c->find(ctx, dmSeek::atOrAfter, byNumber, rec, key, 5), dmfound::equalKey);
    }
    const dmrecord before = rec;
    rowreader reader;
    belowNumber gate(limit, byNumber.keylength());
    const dmfound answer = r.mode == dmSeek::next ? c->find(ctx, r.mode, byNumber, rec, reader, gate)
                                                  : c->find(ctx, r.mode, byNumber, rec, reader, gate, key, 5);
    EXPECT_EQ(answer, r.answer);
    ASSERT_EQ(gate.shown.size(), 1u);
    if (answer == dmfound::declined) {
      EXPECT_EQ(rec.image, before.image);
      EXPECT_EQ(rec.address, before.address);
      continue;
    }
    const std::vector<std::uint8_t>* k = rec.heldkey(byNumber.id());
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(*k, gate.shown.front());
    // The reader holds the record as it was parsed.
    EXPECT_EQ(reader.columns(), 3);
    std::uint8_t mine[dmindex::maxKey] = {};
    c->buildkey(byNumber, rec, mine);
    EXPECT_EQ(std::vector<std::uint8_t>(mine, mine + byNumber.keylength()), gate.shown.front());
    EXPECT_EQ(static_cast<std::int32_t>(getBE32(mine + 1)), r.number);
  }
  EXPECT_EQ(ctx.error(), 0);
}

// The keys are those of the stored image: a caller that changes the image and
// rewrites the record moves its index entries from the old keys to the new ones.
TEST_F(HeldKeys, ChangingTheImageKeepsTheStoredKeys) {
  const std::int32_t number = made();
  ASSERT_NE(number, 0);
  update u(*manager_, manager_->files());
  dmslot* c = slotOf(u.ctx, number);
  ASSERT_NE(c, nullptr);
  dmindex& byName = *c->indexes()[1];
  dmindex& byNumber = *c->indexes()[2];
  for (const int id : {3, outsideRecord}) {
    std::uint8_t key[dmindex::maxKey] = {1};
    putBE32(static_cast<std::uint32_t>(id), key + 1);
    dmrecord r;
    ASSERT_EQ(c->find(u.ctx, dmSeek::atOrAfter, byNumber, r, key, 5), dmfound::equalKey) << id;
    const auto before = keysOf(*c, r);
    dmrecord changed = makeRecord("Moved " + std::to_string(id), 1000 + id, "other");
    changed.setsequence(r.sequence());
    r.image = changed.image;
    EXPECT_EQ(held(r), before) << id;
    ASSERT_EQ(c->rewriterecord(u.ctx, r), 0) << id << " " << u.ctx.error();
    EXPECT_EQ(held(r), keysOf(*c, r)) << id;
    // Found under the new number and name only (the old number finds the next one).
    EXPECT_EQ(c->find(u.ctx, dmSeek::atOrAfter, byNumber, r, key, 5), dmfound::record) << id;
    putBE32(static_cast<std::uint32_t>(1000 + id), key + 1);
    EXPECT_EQ(c->find(u.ctx, dmSeek::atOrAfter, byNumber, r, key, 5), dmfound::equalKey) << id;
    const std::string moved = "Moved " + std::to_string(id);
    std::uint8_t nameKey[dmindex::maxKey] = {1};
    std::memcpy(nameKey + 1, moved.data(), moved.size());
    EXPECT_EQ(c->find(u.ctx, dmSeek::atOrAfter, byName, r, nameKey,
                      1 + static_cast<int>(moved.size())),
              dmfound::equalKey)
        << id;
  }
  std::size_t entries = 0;
  for (const auto& ip : c->indexes()) {
    EXPECT_EQ(ip->walk(u.ctx, [&](const std::uint8_t*, const recptr&) {
      ++entries;
      return true;
    }), 0);
  }
  EXPECT_EQ(entries, 3u * recordCount);
  ASSERT_EQ(u.commit(), 0);
}

// A record read before its file was closed still gives its keys.
TEST_F(HeldKeys, KeysOutliveTheFile) {
  const std::int32_t number = made();
  ASSERT_NE(number, 0);
  std::vector<dmrecord> kept;
  std::vector<std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>>> want;
  {
    dataContext ctx(manager_.get());
    dmslot* c = slotOf(ctx, number);
    ASSERT_NE(c, nullptr);
    dmrecord r;
    for (dmfound st = c->find(ctx, dmSeek::first, *c->sequenceindex(), r); st == dmfound::record;
         st = c->find(ctx, dmSeek::next, *c->sequenceindex(), r)) {
      kept.push_back(r);
      want.push_back(keysOf(*c, r));
    }
  }
  ASSERT_EQ(kept.size(), static_cast<std::size_t>(recordCount));
  closeAll();
  manager_.reset();
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(held(kept[i]), want[i]) << i;
}

// An index made after a read is in the keys of the next read.
TEST_F(HeldKeys, ANewIndexJoinsTheKeys) {
  const std::int32_t number = made();
  ASSERT_NE(number, 0);
  update u(*manager_, manager_->files());
  dmslot* c = slotOf(u.ctx, number);
  ASSERT_NE(c, nullptr);
  dmrecord r;
  ASSERT_EQ(c->find(u.ctx, dmSeek::first, *c->sequenceindex(), r), dmfound::record);
  EXPECT_EQ(r.keys.size(), 3u);
  dmkey byNote(manager_->files()->sortOrder(), 75);
  byNote.addsegment(noteField, scText, 60, 10, 0, {});
  byNote.setcapacity(dmkey::maxIndexKey);
  byNote.addsegment(-1, scSequence, 0, 0, 0, {.nopresence = true});
  byNote.layoutforindex(false);
  ASSERT_EQ(c->createindex(u.ctx, byNote, 0, "byNote"), 0) << u.ctx.error();
  ASSERT_EQ(c->indexes().size(), 4u);
  const recptr at = r.address;
  ASSERT_EQ(c->fetchrecord(u.ctx, at, r), 0);
  EXPECT_EQ(r.keys.size(), 4u);
  EXPECT_EQ(held(r), keysOf(*c, r));
  u.ctx.clearError();
  EXPECT_EQ(u.ctx.finish(false), 0);
}

// A key plan stays valid while the class's indexes and the file's sort order stay:
// the caller that knows the order unchanged spares the byte comparison, and a file
// opened again has a new order stamp (its order was read again).
TEST_F(HeldKeys, APlanKnowsItsIndexesAndTheFilesOrder) {
  const std::int32_t number = made();
  ASSERT_NE(number, 0);
  dmfile* f = manager_->files();
  dataContext ctx(manager_.get());
  dmslot* c = slotOf(ctx, number);
  ASSERT_NE(c, nullptr);
  const dmkeyplan plan(c->indexes());
  EXPECT_EQ(plan.entries().size(), 3u);
  // Only the sequence-number index's key is the sequence number alone, built
  // without the key's machinery (what it would build is checked above).
  for (const dmkeyplan::entry& e : plan.entries())
    EXPECT_EQ(e.sequenceOnly, e.index == c->sequenceindex()) << e.id;
  EXPECT_TRUE(plan.madefrom(c->indexes()));
  EXPECT_TRUE(plan.madefrom(c->indexes(), f->sortOrder()));
  std::vector<std::unique_ptr<dmindex>> fewer;
  fewer.push_back(std::make_unique<dmindex>(*f, c->indexes()[0]->id()));
  EXPECT_FALSE(plan.madefrom(fewer, f->sortOrder()));

  const std::uint64_t stamp = f->sortOrderStamp();
  EXPECT_NE(stamp, 0u);
  f = reopen();
  ASSERT_NE(f, nullptr);
  EXPECT_NE(f->sortOrderStamp(), stamp);
  // Records read through the file opened again hold the keys of their images.
  c = slotOf(ctx, number);
  ASSERT_NE(c, nullptr);
  dmrecord r;
  int n = 0;
  for (dmfound st = c->find(ctx, dmSeek::first, *c->indexes()[1], r); st == dmfound::record;
       st = c->find(ctx, dmSeek::next, *c->indexes()[1], r)) {
    EXPECT_EQ(held(r), keysOf(*c, r));
    ++n;
  }
  EXPECT_EQ(n, recordCount);
}

// Key bytes of a parsed image through storedkeyvalue, as the slot layer builds keys.
class parsedSource final : public dmkeysource {
 public:
  parsedSource(const rowreader& parsed, std::uint32_t sequence) : parsed_(parsed), sequence_(sequence) {}
  void keyvalue(int field, int code, std::uint8_t* out, int capacity, int& length, bool& present) override {
    storedkeyvalue(parsed_, sequence_, field, code, out, capacity, length, present);
  }

 private:
  const rowreader& parsed_;
  std::uint32_t sequence_;
};

// The check of a record against the index entry that led to it compares the stored
// fields with the entry's key without building the record's key: it tells a key equal
// only when the build gives those very bytes, and it tells every key that differs in
// any byte from the build unequal. A field the segment takes unchanged (its own code, a
// compact integer for an integer segment) is told equal; every other form (null,
// default, another code, a case-folded or shortened text, leading characters skipped)
// is left to the build. Each field of the shared table, in segments of several forms,
// before the sequence number.
TEST(HeldKeysCheck, StoredFieldsAgainstAnEntryKeyAnswerAsTheBuiltKey) {
  constexpr std::uint32_t sequence = 0x01020304;
  struct shape {
    const char* name;
    int length;  // in the key, without presence byte (0: the field's whole width)
    int start;
    dmsegmentform form;
  };
  const shape shapes[] = {
      {"whole", 0, 0, {}},
      {"descending", 0, 0, {.descending = true}},
      {"first two bytes", 2, 0, {}},
      {"case-folded", 0, 0, {.casefolded = true}},
      {"one character skipped", 0, 1, {}},
  };
  for (const storedKeyCase& c : storedKeyCases()) {
    const std::vector<std::uint8_t> image = imageOfField(c.field);
    rowreader reader;
    ASSERT_EQ(reader.parse(image.data(), static_cast<std::int32_t>(image.size())), 0) << c.what;
    const rowfield f = reader.field(1);
    std::uint8_t probe[dmkey::indexCapacity];
    int probeLength = 0;
    const bool quickForm =
        storedKeyBytes(storedfield{f.code, f.form, f.data, f.length}, c.code, sizeof probe, probe, probeLength);
    for (const shape& sh : shapes) {
      SCOPED_TRACE(std::string(c.what) + ", " + sh.name);
      dmkey key;
      if (key.addsegment(1, c.code, 40, sh.length, sh.start, sh.form) == 0) continue;
      ASSERT_EQ(key.addsegment(keyFieldSequence, scSequence, 0, 0, 0, {}), 2);
      key.layoutforindex(false);
      parsedSource source(reader, sequence);
      std::vector<std::uint8_t> built(static_cast<std::size_t>(key.total()));
      key.build(source, built.data());
      const dmkeyseg& seg = key.segment(1);
      // Case folding and skipped characters are kept for text codes only.
      const bool plain = quickForm && !seg.casefolded && seg.start == 0;
      EXPECT_EQ(storedkeyis(key, reader, sequence, built.data(), key.total()), plain);
      // Any byte changed, or another record's number: never equal.
      for (std::size_t i = 0; i < built.size(); ++i) {
        std::vector<std::uint8_t> other = built;
        other[i] ^= 0x01;
        EXPECT_FALSE(storedkeyis(key, reader, sequence, other.data(), key.total())) << "byte " << i;
      }
      EXPECT_FALSE(storedkeyis(key, reader, sequence + 1, built.data(), key.total()));
      EXPECT_FALSE(storedkeyis(key, reader, sequence, built.data(), key.total() - 1));
    }
  }
}

}  // namespace
