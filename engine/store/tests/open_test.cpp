// Creating data files and opening them single-user, multi-user and read-only.
#include <sys/stat.h>

#include <cstring>

#include "engine/base/diskfile.h"
#include "engine/store/tests/storetest.h"

namespace {

using namespace storetest;

// Checks what creating and opening a data file leaves on disk and in memory. Files are made and
// opened through the fixture's helpers, then raw 512-byte blocks are read back and compared with
// what the dmfile reports. Within one manager a file has a single dmfile, so contention between
// workstations is produced by child processes whose exit code carries the verdict, 0 for success.
// A dmfile is not used after closeAll, so values needed later are copied first.
class CreateOpen : public StoreTest {};

TEST_F(CreateOpen, SizesGiveHeaderAndFileSize) {
  struct row {
    std::int64_t bytes;
    std::int32_t blocks;  // written and recorded as the size of segment 1
  };
  // Sizes round up to whole 512-byte blocks, with at least 10 and at most 20 written. 5120 is
  // exactly 10 blocks, one byte more needs 11, 9000 needs 18, and 1000000 would need 1954 but
  // stops at 20. The last row is the largest size accepted.
  const row rows[] = {{0, 10}, {5120, 10}, {5121, 11}, {9000, 18}, {1000000, 20},
                      {std::int64_t{0x80000} * 512, 20}};
  int n = 0;
  for (const row& r : rows) {
    const std::string name = "S" + std::to_string(n++) + ".DF1";
    ASSERT_EQ(create(r.bytes, name), 0) << r.bytes;
    const std::vector<std::uint8_t> all = readFile(path(name));
    ASSERT_EQ(all.size(), static_cast<std::size_t>(r.blocks) * 512) << r.bytes;
    std::uint8_t expected[512];
    buildNewHeader(expected, r.blocks);
    EXPECT_EQ(std::memcmp(all.data(), expected, 512), 0) << r.bytes;
    EXPECT_EQ(getBE32(all.data() + 80), static_cast<std::uint32_t>(r.blocks));
    // The header occupies block 0, so a fresh file counts one block less than its size as free: 9
    // of 10.
    EXPECT_EQ(getBE32(all.data() + 32), static_cast<std::uint32_t>(r.blocks - 1));
    for (std::size_t i = 512; i < all.size(); ++i) ASSERT_EQ(all[i], 0) << r.bytes;
  }
}

TEST_F(CreateOpen, CreateRefusals) {
  EXPECT_EQ(create(std::int64_t{0x80000} * 512 + 1), errInvalidCreateSize);
  EXPECT_FALSE(diskfile::find(path().c_str()));
  ASSERT_EQ(create(0), 0);
  EXPECT_EQ(create(0), errDatabaseExists);
  // Open in this process: also refused.
  dmfile* f = nullptr;
  ASSERT_EQ(open(f, false), 0);
  EXPECT_EQ(create(0), errDatabaseExists);
  closeAll();
  // With replace the old file goes.
  dataContext ctx(manager_.get());
  ASSERT_EQ(manager_->createdatabase(ctx, path().c_str(), nullptr, 20000, true), 0);
  EXPECT_EQ(readFile(path()).size(), 20u * 512);  // 40 asked, at most 20 written
}

TEST_F(CreateOpen, CreateIntoReadOnlyFileIsWriteError) {
  ASSERT_EQ(create(0), 0);
  diskfile given;
  ASSERT_EQ(given.openSearch(path().c_str(), nullptr, true, false), 0);
  dataContext ctx(manager_.get());
  // The existing file is handed in already open, so replace being false does not end in
  // errDatabaseExists; the call gets as far as writing and fails there.
  EXPECT_EQ(manager_->createdatabase(ctx, path().c_str(), nullptr, 0, false, &given), errDiskWrite);
  given.close();
}

TEST_F(CreateOpen, WithoutSystemTablesTheOpenFails) {
  ASSERT_EQ(create(0), 0);
  errnum made = 0;
  manager_ = std::make_unique<dmmanager>(made, refuseSystemTables());
  ASSERT_EQ(made, 0);
  dmfile* f = nullptr;
  EXPECT_EQ(open(f, false), errBadFormat);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(manager_->files(), nullptr);
  // Nothing of the failed open was written.
  std::uint8_t expected[512];
  buildNewHeader(expected, 10);
  EXPECT_EQ(std::memcmp(readFile(path()).data(), expected, 512), 0);
}

TEST_F(CreateOpen, SingleUserFirstOpenAddsLockTableAndSortOrder) {
  dmfile* f = created(false);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->multiUser());
  // A single-user open takes no workstation position, shown as 0, and creates no user slot chain,
  // yet it still gets a lock table.
  EXPECT_EQ(f->workstation(), 0);
  EXPECT_TRUE(f->userSlotChain().isNull());
  EXPECT_FALSE(f->lockTableBlock().isNull());
  EXPECT_FALSE(f->sortOrderBlock().isNull());
  closeAll();

  const std::vector<std::uint8_t> h = block(path(), 0);
  const recptr lock = recptrDecode(1, h.data() + hdrLockTable);
  const recptr sort = recptrDecode(1, h.data() + hdrSortOrder);
  EXPECT_EQ(lock.segment, 1);
  EXPECT_EQ(sort.segment, 1);
  EXPECT_EQ(block(path(), lock.block)[510], dmKindLock);
  const std::vector<std::uint8_t> s = block(path(), sort.block);
  EXPECT_EQ(s[510], dmKindSortOrder);
  EXPECT_EQ(s[511], dmKindSortOrder);
  EXPECT_EQ(s[0], 0);  // the national order starts with code 0
  // Two blocks handed out of the never-used area.
  EXPECT_EQ(getBE32(h.data() + 84), 3u);
  // A fresh 10-block file has 9 free; the lock table and the sort order take two and leave 7, and
  // block 3 is the next never-used one.
  EXPECT_EQ(getBE32(h.data() + 32), 7u);

  // Reopening reads what is there and adds nothing.
  dmfile* g = nullptr;
  ASSERT_EQ(open(g, false), 0);
  EXPECT_EQ(g->lockTableBlock(), lock);
  EXPECT_EQ(g->sortOrderBlock(), sort);
  EXPECT_EQ(g->firstUnused(1), 3);
  EXPECT_EQ(std::memcmp(g->sortOrder(), s.data(), 256), 0);
}

TEST_F(CreateOpen, SameFileTwiceIsOneObject) {
  dmfile* f = created(true);
  ASSERT_NE(f, nullptr);
  dmfile* g = nullptr;
  ASSERT_EQ(open(g, true), 0);
  EXPECT_EQ(f, g);
  // Named by folder and name, in another case: names compare without regard to it.
  dataContext ctx(manager_.get());
  const std::string folder = dir_ + "/";
  dmfile* h = nullptr;
  ASSERT_EQ(manager_->openfile(ctx, h, "data.df1", folder.c_str(), {.multiUser = true}), 0);
  EXPECT_EQ(h, f);
}

TEST_F(CreateOpen, MultiUserOfSingleUserFileRefused) {
  dmfile* f = created(false);
  ASSERT_NE(f, nullptr);
  dmfile* g = nullptr;
  // The mode of the file already open decides. Within one manager the conflict is
  // errChannelSingleUser, while another process gets errSharingViolation, as
  // ExclusiveOpenKeepsOthersOut shows.
  EXPECT_EQ(open(g, true), errChannelSingleUser);
}

TEST_F(CreateOpen, ReferencesShareTheFile) {
  dmfile* f = created(true);
  ASSERT_NE(f, nullptr);
  // Both references count on the one dmfile, so it has to survive the first close and leave the
  // manager's list at the second.
  auto a = std::make_unique<dmfileref>(nullptr, f, true);
  auto b = std::make_unique<dmfileref>(nullptr, f, true);
  a->close();
  EXPECT_EQ(manager_->files(), f);
  b->close();
  EXPECT_EQ(manager_->files(), nullptr);
}

TEST_F(CreateOpen, MultiUserTakesFirstWorkstation) {
  dmfile* f = created(true);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->workstation(), 1);
  const recptr users = f->userSlotChain();
  ASSERT_FALSE(users.isNull());
  closeAll();
  const std::vector<std::uint8_t> u = block(path(), users.block);
  EXPECT_EQ(u[510], dmKindUserSlots);
  // The name is stored with its length in front: 4 at byte 452, then the four letters from 453.
  EXPECT_EQ(u[452], 4);
  EXPECT_EQ(std::memcmp(u.data() + 453, "ODBC", 4), 0);
  EXPECT_EQ(recptrDecode(1, block(path(), 0).data() + hdrUserSlots), users);
}

TEST_F(CreateOpen, SecondProcessGetsNextWorkstation) {
  dmfile* f = created(true);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->workstation(), 1);
  const std::string p = path();
  // One pipe reports that the child has tried its open; the other keeps the child, and so position
  // 2, in place until the parent has finished with the third workstation.
  signalPipe toParent, toChild;
  const pid_t pid = ::fork();
  if (pid == 0) {
    int rc = 0;
    {
      // The inner block makes w's destructor run before _exit, which runs none itself.
      workstation w(p);
      // The exit code tells failures apart: 10 for a failed open, 20 plus the position for a wrong
      // one, so 23 means position 3.
      rc = w.opened != 0 ? 10 : (w.file->workstation() == 2 ? 0 : 20 + w.file->workstation());
      // Posted on failure too, so the parent's wait gets an answer in either case.
      toParent.post(static_cast<char>('0' + (rc == 0 ? 0 : 1)));
      toChild.wait();
    }
    ::_exit(rc);
  }
  EXPECT_EQ(toParent.wait(), '0');
  // While the other holds position 2, a third workstation gets 3; after it has gone,
  // its position is free again.
  EXPECT_EQ(inChild([&] {
              workstation w(p);
              if (w.opened != 0) return 1;
              return w.file->workstation() == 3 ? 0 : 2;
            }),
            0);
  // Releasing the child and then waiting for its exit makes sure position 2 is given up before the
  // last check asks for it.
  toChild.post();
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(inChild([&] {
              workstation w(p);
              if (w.opened != 0) return 1;
              return w.file->workstation() == 2 ? 0 : 2;
            }),
            0);
}

TEST_F(CreateOpen, AllPositionsTakenGivesTooManyWorkstations) {
  // Set before the open, this leaves a single position, which this process takes, so the child
  // finds none.
  dataFileUserSlots() = 1;
  dmfile* f = created(true);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->workstation(), 1);
  const std::string p = path();
  EXPECT_EQ(inChild([&] {
              return workstation(p).opened == errTooManyWorkstations ? 0 : 1;
            }),
            0);
}

TEST_F(CreateOpen, ExclusiveOpenKeepsOthersOut) {
  dmfile* f = created(false);
  ASSERT_NE(f, nullptr);
  const std::string p = path();
  EXPECT_EQ(inChild([&] {
              return workstation(p).opened == errSharingViolation ? 0 : 1;
            }),
            0);
}

TEST_F(CreateOpen, LockTableIsEmptiedOnlyWhenAlone) {
  dmfile* f = created(true);
  ASSERT_NE(f, nullptr);
  dataContext ctx(manager_.get());
  ASSERT_EQ(f->locktab()->add(ctx, recptr{1, 5, 7}, false), dmLockAdd::added);
  const std::string p = path();
  // A second workstation keeps the entry.
  EXPECT_EQ(inChild([&] {
              workstation w(p);
              if (w.opened != 0) return 1;
              if (w.file->locktab()->load(w.ctx) != 0) return 2;
              return w.file->locktab()->count() == 1 ? 0 : 3;
            }),
            0);
  closeAll();
  // The first workstation that finds nobody else empties it.
  dmfile* g = nullptr;
  ASSERT_EQ(open(g, true), 0);
  ASSERT_EQ(g->locktab()->load(ctx), 0);
  EXPECT_EQ(g->locktab()->count(), 0u);
  EXPECT_EQ(g->locktab()->save(ctx), 0);
}

TEST_F(CreateOpen, ReadOnlyOpenWritesNothing) {
  ASSERT_EQ(create(0), 0);
  const std::vector<std::uint8_t> before = readFile(path());
  dmfile* f = nullptr;
  // Asked for as multi-user, but a read-only open takes no position and has no lock table, since
  // both live in blocks that would have to be written.
  ASSERT_EQ(open(f, true, true), 0);
  EXPECT_EQ(f->workstation(), 0);
  EXPECT_TRUE(f->sortOrderBlock().isNull());
  EXPECT_EQ(f->locktab(), nullptr);
  // The sort order in force is the current one.
  EXPECT_EQ(f->sortOrder()[0], 0);
  // A change cannot reach the disk: the commit reports the write error, and the
  // header in memory is the one on disk again.
  const std::int32_t firstUnused = f->firstUnused(1);
  update u(*manager_, f);
  // The block is taken in memory only, so the update itself succeeds and the read-only state does
  // not show before commit.
  EXPECT_FALSE(u.take().isNull());
  EXPECT_EQ(u.commit(), errDiskWrite);
  EXPECT_EQ(f->firstUnused(1), firstUnused);
  closeAll();
  EXPECT_EQ(readFile(path()), before);
}

TEST_F(CreateOpen, OlderVersionReadOnlyOnly) {
  ASSERT_EQ(create(0), 0);
  {
    dmfile* f = nullptr;
    ASSERT_EQ(open(f, false), 0);  // a full file of the current layout
    closeAll();
  }
  const std::uint8_t v43 = 43;
  // Byte 0 of the header is the version; overwriting it ages a file whose other contents still
  // follow the current layout.
  writeBytes(path(), 0, &v43, 1);
  dmfile* f = nullptr;
  EXPECT_EQ(open(f, false), errNeedsConversion);
  ASSERT_EQ(open(f, false, true), 0);
  closeAll();
  // An older header that does not pass the current layout's checks is refused.
  std::uint8_t big[4];
  // 0x90000 blocks exceeds the 0x80000 that creation accepts, and offset 80 holds the size of
  // segment 1. The version byte is still 43, so the changed error comes from the size alone.
  putBE32(0x90000, big);
  writeBytes(path(), 80, big, 4);
  EXPECT_EQ(open(f, false, true), errDataFileVersion);
}

TEST_F(CreateOpen, MultiUserModeSwitch) {
  dmfile* f = created(true);
  ASSERT_NE(f, nullptr);
  dmfileref ref(nullptr, f, true);
  dataContext ctx(manager_.get());
  // The result matches the mode in force after the call, so false here is the expected switch and
  // not a failure.
  EXPECT_FALSE(ref.setmultiuser(ctx, false));
  EXPECT_FALSE(f->multiUser());
  const std::string p = path();
  EXPECT_EQ(inChild([&] {
              return workstation(p).opened == errSharingViolation ? 0 : 1;
            }),
            0);
  EXPECT_TRUE(ref.setmultiuser(ctx, true));
  EXPECT_TRUE(f->multiUser());
  ref.close();
}

}  // namespace
