// The slot catalogue: the system tables' own column definitions, class definitions
// kept outside their row, and the catalogue's changing and describing members
// (lock-table mode, clearing indexes, the deletion check, slot descriptions, and
// rebuilding indexes with a check of the sequence numbers).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/fmtdef.h"
#include "engine/store/tests/otherencodings.h"
#include "engine/store/tests/slottest.h"

namespace {

using slottest::nameNumberRecord;
using slottest::SlotTest;
using slottest::update;

// The tests exercise the slot catalogue through a store file that the fixture creates, closes and
// opens again, so that a value checked after reopening comes from the stored rows. Changes run
// inside an update and last only once it is committed; plain reads use a dataContext of their own.
// A context latches the first error it meets, so a call refused on purpose is followed by
// takeError, which returns the code and empties the latch for the next step. File, slot set and
// slot pointers are fetched again after a reopen, while slot numbers carry over. The helpers turn
// stored definitions and indexes into plain values that can be compared.
struct column {
  std::string name;
  std::int32_t type;
  int subtype;
  std::int32_t length;
  bool operator==(const column&) const = default;
};

// Found by googletest when a comparison of columns fails, so that the message shows name
// type/subtype/length instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const column& c) {
  return o << c.name << " " << c.type << "/" << c.subtype << "/" << c.length;
}

// Decodes a stored definition into its columns. An empty blob or one that makefromdisk refuses
// gives an empty list, so a bad definition shows up as a mismatch against the expected columns and
// not as a crash.
std::vector<column> columnsOf(const std::vector<std::uint8_t>& blob) {
  std::vector<column> out;
  errnum e = 0;
  fmtdef def(e);
  if (e != 0 || blob.empty() ||
      def.makefromdisk(blob.data(), static_cast<std::int64_t>(blob.size())) != 0)
    return out;
  // Fields are numbered from 1, so the bound is inclusive and column n ends up at out[n - 1].
  for (int n = 1; n <= def.fieldcount(); ++n) {
    shortstr s(255, csNative);
    def.fieldname(n, s);
    ftyp t;
    def.fieldtype(n, t);
    // The length is kept for type 21 alone and is 0 for other types, which is why the expected
    // tables below carry 255 on their type 21 columns and 0 elsewhere.
    out.push_back(column{std::string(reinterpret_cast<const char*>(s.data()),
                                     static_cast<std::size_t>(s.length())),
                         t.type, t.subtype, t.type == 21 ? t.length : 0});
  }
  return out;
}

// One index over field 1, the name that nameNumberRecord stores. A slot opened with it has two
// indexes, because the one on the sequence number comes first; byName is therefore indexes()[1].
std::vector<dmindexdef> byNameIndex() {
  dmindexdef byName;
  byName.name = "byName";
  byName.segments.push_back(dmsegdef{1, 1, 60, 30, 0, false, false});
  return {byName};
}

// Counts by walking the index itself, so the result does not depend on a stored record count. The
// callback returns true to keep the walk going; a walk that fails is reported here and the count
// reached so far is still returned.
std::size_t entries(dataContext& ctx, dmindex& ix) {
  std::size_t n = 0;
  EXPECT_EQ(ix.walk(ctx, [&](const std::uint8_t*, const recptr&) {
    ++n;
    return true;
  }), 0);
  return n;
}

TEST_F(SlotTest, SystemTablesStoreTheDefinitionOfTheirColumns) {
  const std::vector<column> slots = {
      {"HS1", 24, 0, 0}, {"HS2", 21, 0, 255}, {"HS3", 21, 0, 255}, {"HS4", 22, 0, 0},
      {"HS5", 28, 0, 0}, {"HS6", 30, 0, 0},   {"HS7", 28, 0, 0},   {"HS8", 23, 4, 0},
      {"HS9", 23, 4, 0}, {"HS10", 23, 4, 0},  {"HS11", 28, 0, 0}};
  const std::vector<column> indexes = {
      {"HI1", 24, 0, 0}, {"HI2", 26, 0, 0}, {"HI3", 21, 0, 255}, {"HI4", 28, 0, 0},
      {"HI5", 28, 0, 0}, {"HI6", 23, 4, 0}, {"HI7", 23, 4, 0},   {"HI8", 23, 4, 0},
      {"HI9", 21, 0, 255}};
  ASSERT_NE(create(), nullptr) << lastOpen_;
  // Reopened read-only, so the definitions are shown to be readable without an update that could
  // fill them in.
  dmfile* f = reopen(true);
  ASSERT_NE(f, nullptr) << lastOpen_;
  dmslotset* s = slotsetof(*f);
  dataContext ctx(manager_.get());
  std::vector<std::uint8_t> blob;
  ASSERT_EQ(s->slotdefinition(ctx, slotNumberSlots, blob), dmlookup::found);
  EXPECT_EQ(columnsOf(blob), slots);
  // The same blob receives the second definition, so this comparison also needs slotdefinition to
  // replace the earlier bytes rather than append to them.
  ASSERT_EQ(s->slotdefinition(ctx, slotNumberIndexes, blob), dmlookup::found);
  EXPECT_EQ(columnsOf(blob), indexes);
  // The name index of #SLOTS is described by the column's name.
  std::string text;
  ASSERT_EQ(s->slottext(ctx, slotNumberSlots, sysIndexSlotsByName, text), dmlookup::found);
  EXPECT_EQ(text, "HS2");
  // The lookups must also leave nothing latched, since a stale code would hide the first real
  // error of a later call.
  EXPECT_EQ(ctx.error(), 0);
}

TEST_F(SlotTest, ADefinitionOutsideTheRowIsRead) {
  otherencodings::layout how;
  how.definition = otherencodings::definitionform::outside;
  ASSERT_EQ(otherencodings::writefile(path(), how), 0);
  dmfile* f = reopen(true);
  ASSERT_NE(f, nullptr) << lastOpen_;
  dmslotset* s = slotsetof(*f);
  dataContext ctx(manager_.get());
  dmslot* pupils = nullptr;
  ASSERT_EQ(s->findslotbyname(ctx, otherencodings::otherClass, true, pupils), dmlookup::found);
  std::vector<std::uint8_t> blob;
  ASSERT_EQ(s->slotdefinition(ctx, pupils->number(), blob), dmlookup::found);
  // Asserted rather than expected, because the next check indexes the third column.
  ASSERT_EQ(columnsOf(blob).size(), 5u);
  EXPECT_EQ(columnsOf(blob)[2], (column{"BORN", 23, 1, 0}));
  std::string text;
  // Index numbers of a class start at firstUserIndex, so this asks for its second index.
  ASSERT_EQ(s->slottext(ctx, pupils->number(), firstUserIndex + 1, text), dmlookup::found);
  EXPECT_EQ(text, "NR");
  dmslotset::slotdescription info;
  ASSERT_EQ(s->slotinfo(ctx, pupils->number(), info), dmlookup::found);
  EXPECT_EQ(info.fields, 5);
  EXPECT_EQ(ctx.error(), 0);
}

// The flags word kept with a definition is taken only for the same definition bytes.
TEST_F(SlotTest, DefinitionFlagsAreKeptForTheSameDefinitionOnly) {
  otherencodings::layout how;
  ASSERT_EQ(otherencodings::writefile(path(), how), 0);
  dmfile* f = reopen(true);
  ASSERT_NE(f, nullptr) << lastOpen_;
  dmslotset* s = slotsetof(*f);
  dataContext ctx(manager_.get());
  dmslot* pupils = nullptr;
  ASSERT_EQ(s->findslotbyname(ctx, otherencodings::otherClass, true, pupils), dmlookup::found);
  std::vector<std::uint8_t> blob;
  ASSERT_EQ(s->slotdefinition(ctx, pupils->number(), blob), dmlookup::found);
  ASSERT_FALSE(blob.empty());
  // The value 7 marks the variable as untouched: a lookup that finds nothing kept must not write
  // to it.
  std::uint32_t flags = 7;
  EXPECT_FALSE(pupils->keptdefinitionflags(blob, flags)) << "nothing kept yet";
  pupils->keepdefinitionflags(blob, 0x00010002u);
  std::vector<std::uint8_t> changedByte = blob;
  // Flipping the lowest bit of the last byte keeps the length equal, so only a comparison that
  // reaches the end of the contents can tell the two apart. The longer copy below covers the
  // opposite case, the same beginning with a different length.
  changedByte.back() ^= 0x01;
  std::vector<std::uint8_t> longer = blob;
  longer.push_back(0);
  const struct {
    const char* what;
    const std::vector<std::uint8_t>* definition;
    bool kept;
  } cases[] = {
      {"the same bytes", &blob, true},
      {"one byte changed", &changedByte, false},
      {"one byte more", &longer, false},
  };
  for (const auto& c : cases) {
    flags = 7;
    EXPECT_EQ(pupils->keptdefinitionflags(*c.definition, flags), c.kept) << c.what;
    // A hit delivers the kept word, and a miss leaves the 7 set just before.
    EXPECT_EQ(flags, c.kept ? 0x00010002u : 7u) << c.what;
  }
  // Keeping another definition's word replaces the first.
  pupils->keepdefinitionflags(changedByte, 5u);
  EXPECT_FALSE(pupils->keptdefinitionflags(blob, flags));
  ASSERT_TRUE(pupils->keptdefinitionflags(changedByte, flags));
  EXPECT_EQ(flags, 5u);
}

TEST_F(SlotTest, LockTableModeIsSetInTheRow) {
  dmfile* f = create();
  ASSERT_NE(f, nullptr);
  dmslotset* s = slotsetof(*f);
  // Kept outside the block because the number stays valid across the reopen, while the slot
  // pointer does not.
  std::int32_t a = 0;
  {
    update u(*manager_, f);
    dmslot* alpha = nullptr;
    ASSERT_EQ(s->openslot(u.ctx, "Alpha", {}, {}, alpha), 0);
    a = alpha->number();
    const struct {
      std::int32_t number;
      errnum expected;
    } refused[] = {{slotNumberSlots, errSystemSlotRename},
                   {slotNumberIndexes, errSystemSlotRename},
                   {9999, errLocateSlotHeader}};
    for (const auto& r : refused) {
      EXPECT_EQ(s->setuniquelock(u.ctx, r.number, true), r.expected) << r.number;
      // Taking the code clears the latch; otherwise the first refusal would still be there when
      // the third case expects a different code.
      EXPECT_EQ(u.ctx.takeError(), r.expected);
    }
    EXPECT_FALSE(alpha->locktablemode());
    ASSERT_EQ(s->setuniquelock(u.ctx, a, true), 0);
    EXPECT_TRUE(alpha->locktablemode());
    ASSERT_EQ(u.commit(), 0);
  }
  f = reopen();
  ASSERT_NE(f, nullptr);
  s = slotsetof(*f);
  dataContext ctx(manager_.get());
  dmslot* alpha = nullptr;
  ASSERT_EQ(s->findslot(ctx, a, true, alpha), dmlookup::found);
  // The mode was set through another slot object before the reopen, so finding it here shows that
  // it was stored in the row.
  EXPECT_TRUE(alpha->locktablemode());
  {
    update u(*manager_, f);
    ASSERT_EQ(s->setuniquelock(u.ctx, a, false), 0);
    ASSERT_EQ(u.commit(), 0);
  }
  f = reopen(true);
  ASSERT_NE(f, nullptr);
  s = slotsetof(*f);
  dmslotset::slotdescription info;
  ASSERT_EQ(s->slotinfo(ctx, a, info), dmlookup::found);
  EXPECT_FALSE(info.lockTable);
  // Opened read-only, the file refuses the change even though the slot exists and the number is
  // valid.
  EXPECT_EQ(s->setuniquelock(ctx, a, true), errReadOnlyFile);
}

TEST_F(SlotTest, ClearedIndexesAreEmptyUntilRebuilt) {
  dmfile* f = create();
  ASSERT_NE(f, nullptr);
  dmslotset* s = slotsetof(*f);
  update u(*manager_, f);
  dmslot* c = nullptr;
  ASSERT_EQ(s->openslot(u.ctx, "Gamma", {}, byNameIndex(), c), 0);
  for (int i = 0; i < 30; ++i) {
    dmrecord r = nameNumberRecord("n" + std::to_string(i), i);
    ASSERT_EQ(c->insertrecord(u.ctx, r), 0);
  }
  EXPECT_EQ(s->clearindexes(u.ctx, 9999), errBadSlotNumber);
  EXPECT_EQ(u.ctx.takeError(), errBadSlotNumber);
  ASSERT_EQ(s->clearindexes(u.ctx, c->number()), 0);
  ASSERT_EQ(c->indexes().size(), 2u);
  // Clearing spares the sequence index: its 30 entries still lead to the records, while byName is
  // left with none.
  EXPECT_EQ(entries(u.ctx, *c->sequenceindex()), 30u);
  EXPECT_EQ(entries(u.ctx, *c->indexes()[1]), 0u);
  std::string problem;
  EXPECT_EQ(c->checkstructure(u.ctx, problem), errIndexDamaged);
  // The damage was provoked on purpose, so its code is dropped before the rebuild and the commit
  // use the same context.
  u.ctx.clearError();
  ASSERT_EQ(c->rebuildindexes(u.ctx), 0);
  EXPECT_EQ(c->checkstructure(u.ctx, problem), 0) << problem;
  ASSERT_EQ(u.commit(), 0);
}

TEST_F(SlotTest, DeletionIsCheckedForSystemConnectedAndBusySlots) {
  dmfile* f = create();
  ASSERT_NE(f, nullptr);
  dmslotset* s = slotsetof(*f);
  update u(*manager_, f);
  dmslot* a = nullptr;
  dmslot* b = nullptr;
  dmslot* c = nullptr;
  ASSERT_EQ(s->openslot(u.ctx, "A", {}, {}, a), 0);
  ASSERT_EQ(s->openslot(u.ctx, "B", {}, {}, b), 0);
  ASSERT_EQ(s->openslot(u.ctx, "C", {}, {}, c), 0);
  // B is connected to A (its first connection entry), and to one still unresolved.
  ASSERT_NO_FATAL_FAILURE(slottest::storeConnectionEntry(u.ctx, *b, 1, a->number()));
  ASSERT_NO_FATAL_FAILURE(slottest::storeConnectionEntry(u.ctx, *b, 2, -1));
  dmrecord held = nameNumberRecord("held", 1);
  ASSERT_EQ(c->insertrecord(u.ctx, held), 0);
  dmrecord reading;
  // The last argument reads the record for update, which keeps slot C busy until releaserecord is
  // called.
  ASSERT_EQ(c->readrecord(u.ctx, held.address, reading, true), 0);
  const std::int32_t na = a->number(), nb = b->number(), nc = c->number();
  const struct {
    const char* what;
    std::vector<std::int32_t> numbers;
    // The verdict is for the list as a whole. A may be deleted, yet one system slot beside it
    // refuses the list; B alone is refused because A would stay, but A and B together pass, and
    // B's second entry of -1 does not stand in the way.
    errnum expected;
  } cases[] = {
      {"a system slot", {na, slotNumberSlots}, errSystemSlotDelete},
      {"connected to a slot that stays", {nb}, errSlotConnected},
      {"connected slots together", {na, nb}, 0},
      {"a slot with a record read for update", {nc}, errSlotInUse},
      {"a slot that does not exist", {9999}, errLocateSlotHeader},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(s->checkdeleteslots(u.ctx, k.numbers), k.expected) << k.what;
    EXPECT_EQ(u.ctx.takeError(), k.expected) << k.what;
  }
  ASSERT_EQ(c->releaserecord(u.ctx, reading), 0);
  // The same list that was refused as in use passes once the record is released, so the held
  // record was the only obstacle.
  EXPECT_EQ(s->checkdeleteslots(u.ctx, {nc}), 0);
  ASSERT_EQ(u.commit(), 0);
}

TEST_F(SlotTest, SlotInfoDescribesARow) {
  dmfile* f = create();
  ASSERT_NE(f, nullptr);
  dmslotset* s = slotsetof(*f);
  std::int32_t plain = 0, odd = 0;
  {
    update u(*manager_, f);
    dmslot* c = nullptr;
    ASSERT_EQ(s->openslot(u.ctx, "Plain", {}, byNameIndex(), c), 0);
    plain = c->number();
    for (int i = 0; i < 12; ++i) {
      dmrecord r = nameNumberRecord("n" + std::to_string(i), i);
      ASSERT_EQ(c->insertrecord(u.ctx, r), 0);
    }
    // The variable c now points to the new slot, which is why the number of "Plain" was saved
    // before.
    ASSERT_EQ(s->openslot(u.ctx, "Odd", {1, 2, 3}, {}, c), 0);  // bytes that are no definition
    odd = c->number();
    ASSERT_EQ(u.commit(), 0);
  }
  dataContext ctx(manager_.get());
  dmslotset::slotdescription info;
  ASSERT_EQ(s->slotinfo(ctx, plain, info), dmlookup::found);
  EXPECT_EQ(info.name, "Plain");
  EXPECT_FALSE(info.system);
  EXPECT_EQ(info.records, 12u);
  // Twelve inserts into a new slot end at sequence number 12, so numbering starts at 1.
  EXPECT_EQ(info.lastSequence, 12u);
  EXPECT_GE(info.blocks, 1);
  EXPECT_GT(info.dataBytes, 0u);
  EXPECT_GT(info.largest, 0u);
  // No definition at all counts as 0 fields, whereas bytes that cannot be decoded give -1 for
  // "Odd" below.
  EXPECT_EQ(info.fields, 0);
  ASSERT_EQ(info.indexes.size(), 2u);
  EXPECT_EQ(info.indexes[1].name, "byName");
  ASSERT_EQ(s->slotinfo(ctx, odd, info), dmlookup::found);
  EXPECT_EQ(info.fields, -1);
  ASSERT_EQ(s->slotinfo(ctx, slotNumberIndexes, info), dmlookup::found);
  EXPECT_TRUE(info.system);
  EXPECT_EQ(info.fields, 9);
  // "Plain" brings two indexes, sequence and byName, and "Odd" only its sequence index, so the
  // last row number is 0x4100 + 3 = 0x4103.
  EXPECT_EQ(info.lastSequence, 0x4100u + 3);  // the two classes' three indexes
  // An unknown number is an ordinary answer here and latches no error, unlike in setuniquelock and
  // checkdeleteslots.
  EXPECT_EQ(s->slotinfo(ctx, 9999, info), dmlookup::absent);
  EXPECT_EQ(ctx.error(), 0);
}

TEST_F(SlotTest, RebuildingWithTheSequenceCheckRenumbersTakenNumbers) {
  dmfile* f = create();
  ASSERT_NE(f, nullptr);
  dmslotset* s = slotsetof(*f);
  update u(*manager_, f);
  dmslot* c = nullptr;
  ASSERT_EQ(s->openslot(u.ctx, "Delta", {}, byNameIndex(), c), 0);
  // Stored without their index entries: three records share number 7.
  for (int i = 0; i < 5; ++i) {
    dmrecord r = nameNumberRecord("n" + std::to_string(i), i);
    // Records 0 to 2 are forced onto number 7; for records 3 and 4 the 0 leaves the choice of
    // number to the slot.
    ASSERT_EQ(c->storerecord(u.ctx, r, i < 3 ? 7u : 0u), 0);
  }
  // Read before the rebuild, which raises it when it hands out new numbers.
  const std::uint32_t last = c->lastsequence();
  ASSERT_EQ(c->rebuildindexes(u.ctx, true), 0);
  // One of the three records keeps 7 and the other two get fresh numbers past the last one, hence
  // an increase of exactly 2.
  EXPECT_EQ(c->lastsequence(), last + 2);
  std::string problem;
  EXPECT_EQ(c->checkstructure(u.ctx, problem), 0) << problem;
  std::set<std::uint32_t> seen;
  dmrecord r;
  // Each step continues from the record left in r. The loop ends on any status other than a
  // record, so an early failure shows as fewer than five numbers.
  for (dmfound st = c->find(u.ctx, dmSeek::first, *c->sequenceindex(), r); st == dmfound::record;
       st = c->find(u.ctx, dmSeek::next, *c->sequenceindex(), r))
    seen.insert(r.sequence());
  // The set drops duplicates, so a size of 5 proves both that the five records are reachable
  // through the rebuilt index and that their numbers differ.
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.count(7), 1u);
  ASSERT_EQ(u.commit(), 0);
}

}  // namespace
