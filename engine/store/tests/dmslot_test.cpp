// Slots, records and the system tables through a real data file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/store/dmlocsource.h"
#include "engine/store/dmrowimage.h"
#include "slottest.h"

namespace {

using slottest::nameAndNumberIndexes;
using slottest::SlotTest;
using slottest::update;

// A record of the test class: 1 name (text), 2 number (integer), 3 note (text).
dmrecord makeRecord(const std::string& name, std::int32_t number, const std::string& note) {
  rowwriter w(1);
  w.addtext(name);
  w.addinteger(4, number);
  // An empty note is stored as a null field, not as empty text, so the record still has its third
  // field.
  if (note.empty())
    w.addnull(1);
  else
    w.addtext(note);
  dmrecord r;
  // Only the image is filled in. That is enough for insertrecord, but a rewrite also needs the
  // address, keys and sequence of the record it replaces.
  r.image = w.finish();
  return r;
}

// The numbers and index rows are read twice, from the file as created and again after reopening,
// so the second pass shows that they really reached the disk.
TEST_F(SlotTest, NewFileHasSystemTablesThatReopen) {
  dmfile* f = create();
  ASSERT_NE(f, nullptr) << lastOpen_;
  dmslotset* s = slotsetof(*f);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(f->slotsRow().isNull());
  EXPECT_FALSE(f->indexesRow().isNull());
  EXPECT_FALSE(f->index4002Row().isNull());
  dataContext ctx(manager_.get());
  // By name: #INDEXES before #SLOTS.
  std::vector<std::int32_t> numbers;
  EXPECT_EQ(s->slotnumbers(ctx, numbers), 0);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{258, 257}));
  EXPECT_EQ(s->indexesslot()->lastsequence(), 0x4100u);
  // The first class a program creates gets the next number, 513, which StoreFindRewriteRemove
  // relies on.
  EXPECT_EQ(s->slotsslot()->lastsequence(), 512u);

  f = reopen();
  ASSERT_NE(f, nullptr) << lastOpen_;
  // The file and slot set pointers belong to the old opening and must be fetched again. The
  // context is bound to the manager, so it goes on being used.
  s = slotsetof(*f);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->slotnumbers(ctx, numbers), 0);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{258, 257}));
  std::vector<dmslotset::indexrow> rows;
  EXPECT_EQ(s->indexrows(ctx, 258, rows), 0);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(s->indexrows(ctx, 257, rows), 0);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(ctx.error(), 0);
}

TEST_F(SlotTest, StoreFindRewriteRemove) {
  dmfile* f = create();
  ASSERT_NE(f, nullptr);
  dmslotset* s = slotsetof(*f);
  {
    // The update lives in its own block and is committed there, so it is gone before the file is
    // closed and reopened.
    update u(*manager_, f);
    dmslot* c = nullptr;
    // The bytes 1, 2, 3 are the class definition, which is read back unchanged after the reopen.
    // The escape \xFC ends before the l because l is not a hex digit.
    ASSERT_EQ(s->openslot(u.ctx, "Sch\xFCler", {1, 2, 3}, nameAndNumberIndexes(), c), 0) << u.ctx.error();
    EXPECT_EQ(c->number(), 513);
    for (int i = 0; i < 500; ++i) {
      // Names count down from 1000 to 501 while numbers count up from 0 to 499, so name order
      // differs from the order of insertion. Every seventh record, 72 in all, carries a 1500-byte
      // note, which mixes long and short records.
      dmrecord r = makeRecord("Name " + std::to_string(1000 - i), i, i % 7 == 0 ? std::string(1500, 'x') : "");
      ASSERT_EQ(c->insertrecord(u.ctx, r), 0) << i << " " << u.ctx.error();
    }
    // Number 42 was already stored by the loop and the number index is unique, so the insert must
    // be refused although the name is new.
    dmrecord dup = makeRecord("dup", 42, "");
    EXPECT_EQ(c->insertrecord(u.ctx, dup), errNotUnique);
    EXPECT_EQ(u.ctx.error(), errNotUnique);
    // The refusal stays in the context as well as in the return value, so it is cleared before the
    // commit.
    u.ctx.clearError();
    ASSERT_EQ(u.commit(), 0);
  }
  f = reopen();
  ASSERT_NE(f, nullptr) << lastOpen_;
  s = slotsetof(*f);
  dataContext ctx(manager_.get());
  dmslot* c0 = nullptr;
  ASSERT_EQ(s->findslot(ctx, 513, true, c0), dmlookup::found) << ctx.error();
  dmslot* c = nullptr;
  // The name is found with its letters in the other case. The byte 0xFC is the same in both
  // spellings, so only the plain letters are folded here.
  ASSERT_EQ(s->findslotbyname(ctx, "sch\xFCLER", true, c), dmlookup::found) << ctx.error();
  // Still 500: the refused duplicate was not counted.
  EXPECT_EQ(c->records(), 500u);
  std::vector<std::uint8_t> def;
  ASSERT_EQ(s->slotdefinition(ctx, c->number(), def), dmlookup::found);
  EXPECT_EQ(def, (std::vector<std::uint8_t>{1, 2, 3}));
  // The two declared indexes follow one that the slot has on its own, so they stand at positions 1
  // and 2.
  ASSERT_EQ(c->indexes().size(), 3u);
  dmindex& byName = *c->indexes()[1];
  dmindex& byNumber = *c->indexes()[2];
  EXPECT_TRUE(byNumber.unique());
  EXPECT_FALSE(byName.unique());

  // In name order.
  dmrecord r;
  dmfound st = c->find(ctx, dmSeek::first, byName, r);
  std::string prev;
  int n = 0;
  while (st == dmfound::record) {
    rowreader rr;
    ASSERT_EQ(rr.parse(r.image.data(), static_cast<std::int32_t>(r.image.size())), 0);
    const std::string name = rr.text(1);
    EXPECT_LE(prev, name);
    prev = name;
    ++n;
    st = c->find(ctx, dmSeek::next, byName, r);
  }
  // The loop stops on anything but a record, so this tells the real end of the index from an error
  // on the way.
  EXPECT_EQ(st, dmfound::noMore);
  EXPECT_EQ(n, 500);
  // Exact seek on the unique index, then backward.
  std::uint8_t key[dmindex::maxKey] = {1, 0, 0, 1, 0x2C};  // 300
  // The key is a leading 1 and then the number in four bytes, high byte first: 0x012C is 300. Only
  // these 5 bytes of the buffer count. An exact hit answers equalKey, while landing on a later key
  // answers record.
  ASSERT_EQ(c->find(ctx, dmSeek::atOrAfter, byNumber, r, key, 5), dmfound::equalKey);
  rowreader rr;
  ASSERT_EQ(rr.parse(r.image.data(), static_cast<std::int32_t>(r.image.size())), 0);
  EXPECT_EQ(rr.integer(2), 300);
  ASSERT_EQ(c->find(ctx, dmSeek::previous, byNumber, r), dmfound::record);
  ASSERT_EQ(rr.parse(r.image.data(), static_cast<std::int32_t>(r.image.size())), 0);
  EXPECT_EQ(rr.integer(2), 299);
  EXPECT_EQ(ctx.error(), 0);

  {
    update u(*manager_, f);
    // Rewrite with a new key and a longer value; then remove another.
    ASSERT_EQ(c->find(u.ctx, dmSeek::atOrAfter, byNumber, r, key, 5), dmfound::equalKey);
    dmrecord changed = makeRecord("Zzz", 9999, std::string(3000, 'y'));
    // The new image alone does not say which stored record it replaces, so address, keys and
    // sequence are taken from the record just found.
    changed.address = r.address;
    changed.keys = r.keys;
    changed.setsequence(r.sequence());
    ASSERT_EQ(c->rewriterecord(u.ctx, changed), 0) << u.ctx.error();
    // Number 7 is one of the records with a 1500-byte note, so the removal covers a long record
    // too.
    std::uint8_t k7[dmindex::maxKey] = {1, 0, 0, 0, 7};
    ASSERT_EQ(c->find(u.ctx, dmSeek::atOrAfter, byNumber, r, k7, 5), dmfound::equalKey);
    ASSERT_EQ(c->removerecord(u.ctx, r), 0);
    ASSERT_EQ(u.commit(), 0);
  }
  f = reopen();
  s = slotsetof(*f);
  ASSERT_EQ(s->findslotbyname(ctx, "Sch\xFCler", true, c), dmlookup::found);
  // One record was removed from 500, and the rewrite leaves the count alone.
  EXPECT_EQ(c->records(), 499u);
  // 0x270F is 9999, the number given by the rewrite.
  std::uint8_t k9999[dmindex::maxKey] = {1, 0, 0, 0x27, 0x0F};
  ASSERT_EQ(c->find(ctx, dmSeek::atOrAfter, *c->indexes()[2], r, k9999, 5), dmfound::equalKey);
  ASSERT_EQ(rr.parse(r.image.data(), static_cast<std::int32_t>(r.image.size())), 0);
  EXPECT_EQ(rr.text(3), std::string(3000, 'y'));
  EXPECT_EQ(c->find(ctx, dmSeek::atOrAfter, *c->indexes()[2], r, key, 5), dmfound::record);  // 300 is gone: next is 301
  std::size_t entries = 0;
  // The callback returns true to keep the walk going. With 499 entries in the name index, the
  // rewrite replaced its old entry instead of adding one, and the removal took its entry along.
  EXPECT_EQ(c->indexes()[1]->walk(ctx, [&](const std::uint8_t*, const recptr&) {
    ++entries;
    return true;
  }), 0);
  EXPECT_EQ(entries, 499u);
}

}  // namespace

namespace {

TEST_F(SlotTest, CatalogueNamesRenameAndDelete) {
  dmfile* f = create();
  ASSERT_NE(f, nullptr);
  dmslotset* s = slotsetof(*f);
  std::int32_t a = 0, b = 0;
  {
    update u(*manager_, f);
    dmslot* alpha = nullptr;
    dmslot* beta = nullptr;
    ASSERT_EQ(s->openslot(u.ctx, "Alpha", {}, {}, alpha), 0);
    ASSERT_EQ(s->openslot(u.ctx, "Beta", {}, nameAndNumberIndexes(), beta), 0);
    a = alpha->number();
    b = beta->number();
    ASSERT_EQ(s->findslot(u.ctx, b, true, beta), dmlookup::found);
    for (int i = 0; i < 50; ++i) {
      dmrecord r = makeRecord("n" + std::to_string(i), i, "");
      ASSERT_EQ(beta->insertrecord(u.ctx, r), 0);
    }
    // Opening an existing class by name answers it and creates nothing.
    dmslot* again = nullptr;
    ASSERT_EQ(s->openslot(u.ctx, "ALPHA", {}, {}, again), 0);
    // The same number comes back for ALPHA as for Alpha, so the match ignores case here too.
    EXPECT_EQ(again->number(), a);
    ASSERT_EQ(u.commit(), 0);
  }
  dataContext ctx(manager_.get());
  std::int32_t found = 0;
  EXPECT_EQ(s->lookupslot(ctx, "Beta", found), dmlookup::found);
  EXPECT_EQ(found, b);
  EXPECT_EQ(s->lookupslot(ctx, "Gamma", found), dmlookup::absent);
  // The variable held Beta's number before, so a failed lookup sets it to 0 and leaves no stale
  // number behind.
  EXPECT_EQ(found, 0);
  bool system = false;
  EXPECT_EQ(s->systemslot(ctx, 257, system), dmlookup::found);
  EXPECT_TRUE(system);
  EXPECT_EQ(s->systemslot(ctx, a, system), dmlookup::found);
  // The flag was true from the call before, so false here was really written. The return value
  // only says whether the slot exists.
  EXPECT_FALSE(system);
  {
    update u(*manager_, f);
    EXPECT_EQ(s->setslotname(u.ctx, 258, "X"), errSystemSlotRename);
    // The error is taken after each refusal so that the next one can be told apart from it.
    EXPECT_EQ(u.ctx.takeError(), errSystemSlotRename);
    EXPECT_EQ(s->setslotname(u.ctx, b, "Gamma"), 0);
    EXPECT_EQ(s->deleteslot(u.ctx, 257), errSystemSlotDelete);
    EXPECT_EQ(u.ctx.takeError(), errSystemSlotDelete);
    EXPECT_EQ(s->deleteslot(u.ctx, a), 0);
    ASSERT_EQ(u.commit(), 0);
  }
  f = reopen();
  ASSERT_NE(f, nullptr);
  s = slotsetof(*f);
  std::string name;
  ASSERT_EQ(s->slotname(ctx, b, name), dmlookup::found);
  EXPECT_EQ(name, "Gamma");
  EXPECT_EQ(s->lookupslot(ctx, "Gamma", found), dmlookup::found);
  EXPECT_EQ(found, b);
  EXPECT_EQ(s->lookupslot(ctx, "Beta", found), dmlookup::absent);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(s->slotname(ctx, a, name), dmlookup::absent);
  std::vector<std::int32_t> numbers;
  EXPECT_EQ(s->slotnumbers(ctx, numbers), 0);
  // Name order again: Gamma sorts after the two system tables, and the deleted class is gone.
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{258, 257, b}));
  // The deleted class's index rows went with it.
  std::vector<dmslotset::indexrow> rows;
  EXPECT_EQ(s->indexrows(ctx, a, rows), 0);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(s->indexrows(ctx, b, rows), 0);
  EXPECT_EQ(rows.size(), 3u);
  std::string problem;
  // The rename and the deletion changed rows in both system tables, so the structure of both is
  // checked.
  EXPECT_EQ(s->slotsslot()->checkstructure(ctx, problem), 0) << problem;
  EXPECT_EQ(s->indexesslot()->checkstructure(ctx, problem), 0) << problem;
}

}  // namespace

namespace {

TEST_F(SlotTest, LongValuesOutsideTheRecord) {
  dmfile* f = create();
  ASSERT_NE(f, nullptr);
  dmslotset* s = slotsetof(*f);
  std::vector<std::uint8_t> big(3000);
  // The running alphabet makes bytes that come back out of order visible, which a constant fill
  // would hide.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>('a' + i % 26);
  recptr value;
  std::int32_t number = 0;
  std::uint32_t blocksBefore = 0;
  {
    update u(*manager_, f);
    dmindexdef byText;
    byText.name = "byText";
    byText.segments.push_back(dmsegdef{1, 1, 4000, 20, 0, false, false});
    dmslot* c = nullptr;
    ASSERT_EQ(s->openslot(u.ctx, "Long", {}, {byText}, c), 0);
    number = c->number();
    ASSERT_EQ(c->storevalue(u.ctx, big.data(), static_cast<std::int32_t>(big.size()), value), 0);
    // A record whose text is kept outside: its key takes the value's first bytes.
    rowwriter w(1);
    std::uint8_t packed[4];
    // The pointer is packed in the byte order of this file, since the record keeps only these 4
    // bytes in place of the text.
    recptrEncode(f->pointerOrder(), value, packed);
    w.addoutside(1, packed);
    dmrecord r;
    r.image = w.finish();
    ASSERT_EQ(c->insertrecord(u.ctx, r), 0);
    ASSERT_EQ(u.commit(), 0);
    // Taken after the commit, with the value stored, as the baseline for the blocks freed by the
    // removal.
    blocksBefore = f->freeBlocks();
  }
  dataContext ctx(manager_.get());
  dmslot* c = nullptr;
  ASSERT_EQ(s->findslot(ctx, number, true, c), dmlookup::found);
  std::vector<std::uint8_t> back;
  ASSERT_EQ(c->fetchvalue(ctx, value, back), 0);
  EXPECT_EQ(back, big);
  // The last argument limits how much is fetched: 10 of the 3000 bytes.
  ASSERT_EQ(c->fetchvalue(ctx, value, back, 10), 0);
  EXPECT_EQ(back.size(), 10u);
  std::uint8_t key[dmindex::maxKey] = {1};
  // The key is the leading 1 and the first 20 letters, a to t, so 21 bytes. A match shows that the
  // index read the text through the pointer.
  std::memcpy(key + 1, big.data(), 20);
  dmrecord r;
  ASSERT_EQ(c->find(ctx, dmSeek::atOrAfter, *c->indexes()[1], r, key, 21), dmfound::equalKey);
  // A record chain is not a value chain and the other way round.
  EXPECT_NE(c->fetchvalue(ctx, r.address, back), 0);
  EXPECT_EQ(ctx.takeError(), errBadPointer);
  {
    update u(*manager_, f);
    ASSERT_EQ(s->findslot(u.ctx, number, true, c), dmlookup::found);
    ASSERT_EQ(c->removerecord(u.ctx, r), 0);
    ASSERT_EQ(u.commit(), 0);
  }
  // The value's chunks went with the record.
  EXPECT_GT(f->freeBlocks(), blocksBefore);
  // The old pointer must now fail instead of giving back bytes of the removed value.
  EXPECT_NE(c->fetchvalue(ctx, value, back), 0);
}

}  // namespace


namespace {

TEST_F(SlotTest, LocalisationSourceReadsAClassInOrder) {
  dmfile* f = create();
  ASSERT_NE(f, nullptr);
  {
    update u(*manager_, f);
    dmslot* c = nullptr;
    ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "LANGDATA", {}, {}, c), 0);
    for (const char* lang : {"Deutsch", "English"}) {
      rowwriter w(1);
      w.addtext(lang);
      w.addtext(std::string(lang) + "-2");
      dmrecord r;
      r.image = w.finish();
      ASSERT_EQ(c->insertrecord(u.ctx, r), 0);
    }
    ASSERT_EQ(u.commit(), 0);
  }
  // The source opens the data file by itself from its path, so the fixture lets go of it first.
  closeAll();
  std::unique_ptr<locDataSource> src = makeDataFileLocSource();
  EXPECT_NE(src->open((dir_ + "/NONE.DF1").c_str(), nullptr), 0);
  // The same source object is used again, so a failed open must leave it able to open another
  // file.
  ASSERT_EQ(src->open(path().c_str(), nullptr), 0);
  bool found = false;
  shortstr missing(255, csAnsi), lang(255, csAnsi);
  missing.assignCString("CURRLANG", csAnsi);
  lang.assignCString("langdata", csAnsi);
  // A missing slot is not an error: the call returns 0 and the answer is in the flag.
  ASSERT_EQ(src->findSlot(missing, found), 0);
  EXPECT_FALSE(found);
  ASSERT_EQ(src->findSlot(lang, found), 0);
  EXPECT_TRUE(found);
  ASSERT_EQ(src->openSlot(lang), 0);
  std::vector<std::string> seen;
  while (src->nextRecord() == 0) {
    std::string v;
    ASSERT_EQ(src->field(2, v), 0);
    seen.push_back(v);
    // Two records are expected, so this only ends the loop if the source never reports the end.
    if (seen.size() > 5) break;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Deutsch-2", "English-2"}));
  // Asking again past the end gives the same answer, and shows that the loop ended there and not
  // on an error.
  EXPECT_EQ(src->nextRecord(), stNoMore);
  src->closeSlot();
  src->close();
}

}  // namespace

namespace {

// A record read into a dmrecord that held another slot's record has exactly the keys a
// fresh dmrecord gets; a failed read leaves none.
TEST_F(SlotTest, ReusedRecordHoldsOnlyTheKeysOfTheLastRead) {
  dmfile* f = create();
  ASSERT_NE(f, nullptr);
  dmslotset* s = slotsetof(*f);
  std::int32_t indexed = 0, plain = 0;
  {
    update u(*manager_, f);
    dmslot* a = nullptr;
    dmslot* b = nullptr;
    ASSERT_EQ(s->openslot(u.ctx, "Indexed", {1}, nameAndNumberIndexes(), a), 0) << u.ctx.error();
    ASSERT_EQ(s->openslot(u.ctx, "Plain", {2}, {}, b), 0) << u.ctx.error();
    indexed = a->number();
    plain = b->number();
    for (int i = 0; i < 3; ++i) {
      dmrecord r = makeRecord("Name " + std::to_string(i), i, "");
      ASSERT_EQ(a->insertrecord(u.ctx, r), 0) << u.ctx.error();
      dmrecord q = makeRecord("Other " + std::to_string(i), 10 + i, "");
      ASSERT_EQ(b->insertrecord(u.ctx, q), 0) << u.ctx.error();
    }
    ASSERT_EQ(u.commit(), 0);
  }
  dataContext ctx(manager_.get());
  dmslot* a = nullptr;
  dmslot* b = nullptr;
  ASSERT_EQ(s->findslot(ctx, indexed, true, a), dmlookup::found);
  ASSERT_EQ(s->findslot(ctx, plain, true, b), dmlookup::found);
  // The test depends on this: only a slot with fewer indexes can show keys left over from the one
  // read before.
  ASSERT_GT(a->indexes().size(), b->indexes().size());

  dmrecord reused;
  ASSERT_EQ(a->find(ctx, dmSeek::first, *a->sequenceindex(), reused), dmfound::record);
  EXPECT_EQ(reused.keys.size(), a->indexes().size());
  ASSERT_EQ(b->find(ctx, dmSeek::first, *b->sequenceindex(), reused), dmfound::record);
  dmrecord fresh;
  // The same record is fetched by address into an empty dmrecord, which gives the keys to compare
  // with.
  ASSERT_EQ(b->fetchrecord(ctx, reused.address, fresh), 0);
  EXPECT_EQ(reused.image, fresh.image);
  EXPECT_EQ(reused.keys, fresh.keys);
  EXPECT_EQ(reused.keys.size(), b->indexes().size());

  // Back to the indexed slot, stepping: every key is the record's own again.
  ASSERT_EQ(a->find(ctx, dmSeek::first, *a->sequenceindex(), reused), dmfound::record);
  ASSERT_EQ(a->find(ctx, dmSeek::next, *a->sequenceindex(), reused), dmfound::record);
  ASSERT_EQ(a->fetchrecord(ctx, reused.address, fresh), 0);
  EXPECT_EQ(reused.keys, fresh.keys);
  // Checked before the next call, which fails on purpose.
  EXPECT_EQ(ctx.error(), 0);

  // A null address cannot be located. The record still holds the data of the last good read, so
  // the checks below show that the failure empties it.
  EXPECT_EQ(a->fetchrecord(ctx, recptr{}, reused), errLocateRecord);
  EXPECT_TRUE(reused.image.empty());
  EXPECT_TRUE(reused.keys.empty());
  EXPECT_TRUE(reused.address.isNull());
}

}  // namespace
