// Records read for update are locked: within one process (1231) and between two
// processes (1028), by the slot's lock bytes and by the file's record-lock table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "engine/store/dmlocktab.h"
#include "engine/store/dmrowimage.h"
#include "slottest.h"
#include "storetest.h"

namespace {

using slottest::SlotTest;
using slottest::update;
using storetest::inChild;

dmrecord makeRecord(std::int32_t number) {
  rowwriter w(1);
  w.addtext("Klasse " + std::to_string(number));
  w.addinteger(4, number);
  dmrecord r;
  r.image = w.finish();
  return r;
}

class RecordLock : public SlotTest {
 protected:
  // A data file with slot "Classes" of 50 records; their addresses in `records_`.
  void makeFile(bool tableMode) {
    closeAll();
    ::unlink(path().c_str());
    dmfile* f = create();
    ASSERT_NE(f, nullptr) << lastOpen_;
    update u(*manager_, f);
    dmslot* c = nullptr;
    ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "Classes", {}, {}, c), 0) << u.ctx.error();
    c->setlocktablemode(tableMode);
    for (int i = 0; i < 50; ++i) {
      dmrecord r = makeRecord(i);
      ASSERT_EQ(c->insertrecord(u.ctx, r), 0) << u.ctx.error();
      records_.push_back(r.address);
    }
    number_ = c->number();
    ASSERT_EQ(u.commit(), 0);
    closeAll();
  }
  dmslot* openShared(dmmanager& m, dataContext& ctx) {
    dmfile* f = nullptr;
    if (m.openfile(ctx, f, path().c_str(), nullptr, {.multiUser = true}) != 0) return nullptr;
    dmslot* s = nullptr;
    if (slotsetof(*f)->findslot(ctx, number_, true, s) != dmlookup::found) return nullptr;
    return s;
  }
  // In a child process with a manager of its own: reads record i (for update, and
  // waiting, as asked) and answers 0 when read, 1 for 1028, 2 for other errors.
  int readElsewhere(int i, bool forUpdate, bool wait = false) {
    const recptr at = records_[static_cast<std::size_t>(i)];
    return inChild([&] {
      errnum e = 0;
      dmmanager m(e);
      dataContext ctx(&m);
      dmslot* c = openShared(m, ctx);
      if (c == nullptr) return 90;
      dmrecord r;
      const errnum st = c->readrecord(ctx, at, r, forUpdate, wait);
      if (st == 0) {
        rowreader rr;
        if (rr.parse(r.image.data(), static_cast<std::int32_t>(r.image.size())) != 0 ||
            rr.integer(2) != i)
          return 3;
        return 0;
      }
      return st == errSemaphoreWait && ctx.error() == errSemaphoreWait ? 1 : 2;
    });
  }
  std::vector<recptr> records_;
  std::int32_t number_ = 0;
};

TEST_F(RecordLock, WithinOneProcess) {
  makeFile(false);
  dmfile* f = reopen();
  ASSERT_NE(f, nullptr) << lastOpen_;
  dataContext ctx(manager_.get());
  dmslot* c = nullptr;
  ASSERT_EQ(slotsetof(*f)->findslot(ctx, number_, true, c), dmlookup::found);
  dmrecord a, b;
  ASSERT_EQ(c->readrecord(ctx, records_[3], a, true), 0) << ctx.error();
  EXPECT_EQ(a.locked, records_[3]);
  // The same record again: it holds the lock already.
  ASSERT_EQ(c->readrecord(ctx, records_[3], a, true), 0);
  // Another record of this process may read it, but not lock it.
  EXPECT_EQ(c->readrecord(ctx, records_[3], b, false), 0);
  EXPECT_EQ(c->readrecord(ctx, records_[3], b, true), errRecordLocked);
  EXPECT_EQ(ctx.takeError(), errRecordLocked);
  EXPECT_TRUE(b.locked.isNull());
  // Reading another record moves a's lock there.
  ASSERT_EQ(c->readrecord(ctx, records_[4], a, true), 0);
  EXPECT_FALSE(c->heldhere(records_[3]));
  ASSERT_EQ(c->readrecord(ctx, records_[3], b, true), 0);
  EXPECT_EQ(c->releaserecord(ctx, a), 0);
  EXPECT_EQ(c->releaserecord(ctx, b), 0);
  EXPECT_FALSE(c->heldhere(records_[3]));
  EXPECT_EQ(ctx.error(), 0);

  // A read-only file takes no locks.
  f = reopen(true);
  ASSERT_NE(f, nullptr) << lastOpen_;
  ASSERT_EQ(slotsetof(*f)->findslot(ctx, number_, true, c), dmlookup::found);
  dmrecord r;
  EXPECT_EQ(c->readrecord(ctx, records_[3], r, true), errReadOnlyFile);
  EXPECT_EQ(ctx.takeError(), errReadOnlyFile);
  EXPECT_EQ(c->readrecord(ctx, records_[3], r, false), 0);
}

TEST_F(RecordLock, BetweenTwoProcesses) {
  for (const bool tableMode : {false, true}) {
    SCOPED_TRACE(tableMode ? "lock table" : "lock bytes");
    records_.clear();
    makeFile(tableMode);
    dataContext ctx(manager_.get());
    dmslot* c = openShared(*manager_, ctx);
    ASSERT_NE(c, nullptr) << ctx.error();
    EXPECT_EQ(c->locktablemode(), tableMode);
    dmrecord held;
    ASSERT_EQ(c->readrecord(ctx, records_[7], held, true), 0) << ctx.error();
    if (tableMode) {
      // The lock is the record's id in the file's table.
      dmlocktab* t = c->file().locktab();
      ASSERT_EQ(t->load(ctx), 0);
      ASSERT_EQ(t->count(), 1u);
      EXPECT_EQ(t->idAt(1), recordId(records_[7]));
      ASSERT_EQ(t->save(ctx), 0);
    }

    EXPECT_EQ(readElsewhere(7, true), 1);        // refused at once
    EXPECT_EQ(readElsewhere(7, true, true), 1);  // refused after the bounded wait
    EXPECT_EQ(readElsewhere(7, false), 0);       // reading without a lock is free
    EXPECT_EQ(readElsewhere(8, true), 0);        // another record can be locked
    EXPECT_EQ(c->releaserecord(ctx, held), 0);
    EXPECT_EQ(ctx.error(), 0);
    EXPECT_EQ(readElsewhere(7, true), 0);
    closeAll();
  }
}

TEST_F(RecordLock, SharedLockByteIsKeptUntilTheLastHolder) {
  // Records whose lock bytes coincide share one byte: letting go of one keeps the
  // other locked for other workstations.
  makeFile(false);
  dataContext ctx(manager_.get());
  dmslot* c = openShared(*manager_, ctx);
  ASSERT_NE(c, nullptr) << ctx.error();
  int i = -1, j = -1;
  for (std::size_t x = 0; x < records_.size() && j < 0; ++x)
    for (std::size_t y = x + 1; y < records_.size() && j < 0; ++y)
      if (recordLockByte(records_[x].block, records_[x].position) ==
          recordLockByte(records_[y].block, records_[y].position)) {
        i = static_cast<int>(x);
        j = static_cast<int>(y);
      }
  if (j < 0) GTEST_SKIP() << "no two records share a lock byte in this layout";
  dmrecord a, b;
  ASSERT_EQ(c->readrecord(ctx, records_[static_cast<std::size_t>(i)], a, true), 0);
  ASSERT_EQ(c->readrecord(ctx, records_[static_cast<std::size_t>(j)], b, true), 0);
  EXPECT_EQ(c->releaserecord(ctx, a), 0);
  EXPECT_EQ(readElsewhere(j, true), 1);
  EXPECT_EQ(readElsewhere(i, true), 1);  // the shared byte
  EXPECT_EQ(c->releaserecord(ctx, b), 0);
  EXPECT_EQ(readElsewhere(i, true), 0);
}

TEST_F(RecordLock, ReadParsedGivesWhatReadRecordGivesParsedIntoTheCallersReader) {
  makeFile(false);
  dmfile* f = reopen();
  ASSERT_NE(f, nullptr) << lastOpen_;
  dataContext ctx(manager_.get());
  dmslot* c = nullptr;
  ASSERT_EQ(slotsetof(*f)->findslot(ctx, number_, true, c), dmlookup::found);
  dmrecord parsedRecord;
  rowreader parsed;
  for (const int i : {0, 3, 17, 49}) {
    SCOPED_TRACE(i);
    dmrecord read;
    ASSERT_EQ(c->readrecord(ctx, records_[static_cast<std::size_t>(i)], read, false), 0) << ctx.error();
    ASSERT_EQ(c->readparsed(ctx, records_[static_cast<std::size_t>(i)], parsedRecord, parsed), 0) << ctx.error();
    EXPECT_EQ(parsedRecord.image, read.image);
    EXPECT_EQ(parsedRecord.address, read.address);
    EXPECT_EQ(parsedRecord.sequence(), read.sequence());
    EXPECT_EQ(parsed.integer(2), i);
    EXPECT_EQ(parsed.text(1), "Klasse " + std::to_string(i));
    // Not read for update: no lock.
    EXPECT_FALSE(c->heldhere(records_[static_cast<std::size_t>(i)]));
  }
  // A null address empties the record.
  EXPECT_EQ(c->readparsed(ctx, recptr{}, parsedRecord, parsed), 0);
  EXPECT_TRUE(parsedRecord.image.empty());
  EXPECT_TRUE(parsedRecord.address.isNull());
  EXPECT_EQ(ctx.error(), 0);
}

}  // namespace
