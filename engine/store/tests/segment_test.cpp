// Segments of a data file: names, creating, growing and deleting them, records that
// live in a second segment, and the block counts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/diskfile.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/fmtdef.h"
#include "slottest.h"

namespace {

using slottest::SlotTest;
using slottest::update;

// True for anything stat can reach, folders included. A failed stat, whatever its reason, counts
// as not existing.
bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Gives -1 when stat fails, so a missing file can't be mistaken for an empty one of 0 bytes.
std::int64_t fileSize(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// Works on one data file at a time. createNamed stores the name that reopenNamed uses again, and
// lastOpen_ keeps the result of the latest open so a test can print it when the pointer comes back
// null.
class SegmentTest : public SlotTest {
 protected:
  // The environment belongs to the whole process: a VELUN left set by one test would change where
  // later tests look for segments. It is cleared here because TearDown also runs after an ASSERT
  // has ended the test body early.
  void TearDown() override {
    ::unsetenv("VELUN");
    SlotTest::TearDown();
  }
  // Creates and opens a data file of the given name in the scratch folder.
  dmfile* createNamed(const std::string& name) {
    // Must be set before reopenNamed runs, which builds its path from it.
    name_ = name;
    dataContext ctx(manager_.get());
    // EXPECT rather than ASSERT, since a gtest ASSERT can't be used in a function that returns a
    // value. After a failed create the open is still tried, and the caller's null check ends the
    // test.
    EXPECT_EQ(manager_->createdatabase(ctx, path(name).c_str(), nullptr, 0, false), 0);
    return reopenNamed();
  }
  dmfile* reopenNamed(bool readOnly = false) {
    // Everything is closed first, so the open has to rebuild its state from the files on disk.
    // Callers must replace the dmfile pointer they held with the one returned.
    closeAll();
    dataContext ctx(manager_.get());
    dmfile* f = nullptr;
    lastOpen_ = manager_->openfile(ctx, f, path(name_).c_str(), nullptr, {.readOnly = readOnly});
    return f;
  }
  std::string name_ = "DATA.DF1";
};

// The last character of segment 1's extension gives way to the segment number, so SALES.DF1 leads
// to SALES.DF4. A name without an extension gets .DF4 added.
TEST_F(SegmentTest, NewSegmentsAreNamedAfterSegmentOne) {
  struct {
    const char* first;
    const char* fourth;
  } const cases[] = {
      {"SALES.DF1", "SALES.DF4"},
      {"SALES", "SALES.DF4"},
      {"sales.df1", "sales.df4"},  // the case of segment 1 is kept
      {"PUPILS.VD1", "PUPILS.VD4"},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // Each case in a folder of its own.
    const std::string sub = "case" + std::to_string(++k);
    ASSERT_EQ(::mkdir(path(sub).c_str(), 0700), 0);
    dmfile* f = createNamed(sub + "/" + c.first);
    ASSERT_NE(f, nullptr) << lastOpen_;
    // createsegment takes no number: it uses the next free one, so three calls make segments 2, 3
    // and 4.
    for (int s = 2; s <= 4; ++s) ASSERT_EQ(f->createsegment(nullptr, "", 2), 0) << s;
    EXPECT_EQ(f->segmentpath(4, false), c.fourth);
    EXPECT_EQ(f->segmentpath(4, true), path(sub) + "/" + c.fourth);
    EXPECT_TRUE(exists(path(sub) + "/" + c.fourth));
    // The open finds them by the same rule.
    f = reopenNamed();
    ASSERT_NE(f, nullptr) << lastOpen_;
    EXPECT_EQ(f->segmentcount(), 4);
    EXPECT_EQ(f->segmentpath(4, false), c.fourth);
    closeAll();
  }
}

TEST_F(SegmentTest, CreateResizeDeleteAndReopen) {
  dmfile* f = createNamed("DATA.DF1");
  ASSERT_NE(f, nullptr) << lastOpen_;
  std::int32_t size = 0;
  bool empty = false;
  // Baseline for the checks below, which compare differences and so don't depend on how many
  // blocks a new file has free.
  const std::uint32_t free0 = f->freeBlocks();

  ASSERT_EQ(f->createsegment(nullptr, "", 10), 0);
  ASSERT_EQ(f->createsegment(nullptr, "", 5), 0);
  EXPECT_EQ(f->segmentcount(), 3);
  EXPECT_EQ(f->freeBlocks(), free0 + 15);
  // The file has its full length on disk as soon as the segment is created, before any block is
  // used.
  EXPECT_EQ(fileSize(path("DATA.DF3")), 5 * dmBlockSize);
  ASSERT_EQ(f->setsegmentsize(nullptr, 3, 12), 0);
  // A smaller size changes nothing.
  ASSERT_EQ(f->setsegmentsize(nullptr, 3, 4), 0);
  f->segmentsize(3, size, empty);
  EXPECT_EQ(size, 12);
  EXPECT_TRUE(empty);
  f->segmentsize(2, size, empty);
  EXPECT_EQ(size, 10);
  EXPECT_FALSE(empty);  // not the last segment
  EXPECT_EQ(fileSize(path("DATA.DF3")), 12 * dmBlockSize);

  f = reopenNamed();
  ASSERT_NE(f, nullptr) << lastOpen_;
  EXPECT_EQ(f->segmentcount(), 3);
  // 10 blocks of segment 2 plus the 12 that segment 3 has after growing from 5.
  EXPECT_EQ(f->freeBlocks(), free0 + 22);
  f->segmentsize(3, size, empty);
  EXPECT_EQ(size, 12);

  // Only the last segment, and only while none of its blocks was handed out.
  EXPECT_EQ(f->deletesegment(nullptr, 2), errSegmentNotEmpty);
  EXPECT_EQ(f->deletesegment(nullptr, 1), errSegmentNotEmpty);
  EXPECT_EQ(f->deletesegment(nullptr, 3), 0);
  EXPECT_FALSE(exists(path("DATA.DF3")));
  EXPECT_EQ(f->segmentcount(), 2);
  // Deleting segment 3 takes its 12 free blocks out of the count: 22 - 12 = 10.
  EXPECT_EQ(f->freeBlocks(), free0 + 10);

  f = reopenNamed();
  ASSERT_NE(f, nullptr) << lastOpen_;
  EXPECT_EQ(f->segmentcount(), 2);
  EXPECT_EQ(f->freeBlocks(), free0 + 10);
  EXPECT_EQ(f->segmentpath(3, true), "");
  diskfile copy;
  // A number without a segment gives an error and leaves the diskfile closed, so the same object
  // can be used for segment 2 next.
  EXPECT_NE(f->segmentfile(3, copy), 0);
  EXPECT_FALSE(copy.isOpen());
  ASSERT_EQ(f->segmentfile(2, copy), 0);
  EXPECT_EQ(copy.size(), 10 * dmBlockSize);
}

TEST_F(SegmentTest, BadNumbersAndLimits) {
  dmfile* f = createNamed("DATA.DF1");
  ASSERT_NE(f, nullptr) << lastOpen_;
  // Only segment 1 exists here, so 2 is the first number not in use. The others lie below the
  // range or above 15, the highest number named further down.
  for (int n : {-1, 0, 2, 16, 0x7FFF}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(f->deletesegment(nullptr, n), errBadSegmentNumber);
    EXPECT_EQ(f->setsegmentsize(nullptr, n, 30), errBadSegmentNumber);
    // Both variables start with the opposite of what is expected, so the checks pass only if
    // segmentsize writes them even for a bad number.
    std::int32_t size = -1;
    bool empty = true;
    f->segmentsize(n, size, empty);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(empty);
    EXPECT_EQ(f->segmentpath(n, true), "");
  }
  // A size below one block still makes a segment of one block.
  ASSERT_EQ(f->createsegment(nullptr, "", -5), 0);
  EXPECT_EQ(fileSize(path("DATA.DF2")), dmBlockSize);
  for (int s = 3; s <= dmMaxSegments; ++s) {
    EXPECT_TRUE(f->cancreatesegment());
    ASSERT_EQ(f->createsegment(nullptr, "", 1), 0) << s;
  }
  EXPECT_FALSE(f->cancreatesegment());
  EXPECT_EQ(f->createsegment(nullptr, "", 1), errNoSegmentNumbers);
  // Numbers above 9 still take one character: 10 becomes 0, and from 11 on letters follow, counted
  // from A for 10. So 11 gives B and 15 gives F, while A is not used.
  EXPECT_EQ(f->segmentpath(10, false), "DATA.DF0");
  EXPECT_EQ(f->segmentpath(11, false), "DATA.DFB");
  EXPECT_EQ(f->segmentpath(15, false), "DATA.DFF");
  f = reopenNamed();
  ASSERT_NE(f, nullptr) << lastOpen_;
  EXPECT_EQ(f->segmentcount(), dmMaxSegments);
}

TEST_F(SegmentTest, ExistingFileIsNeverReplaced) {
  dmfile* f = createNamed("DATA.DF1");
  ASSERT_NE(f, nullptr) << lastOpen_;
  // The temporary stream is destroyed at the end of this statement, so the text is on disk before
  // createsegment meets the file.
  std::ofstream(path("DATA.DF2")) << "someone's file";
  const std::uint32_t free0 = f->freeBlocks();
  EXPECT_EQ(f->createsegment(nullptr, "", 4), errDatabaseExists);
  EXPECT_EQ(f->segmentcount(), 1);
  EXPECT_EQ(f->freeBlocks(), free0);
  // The 14 characters written above: the refused create neither truncated nor deleted the file.
  EXPECT_EQ(fileSize(path("DATA.DF2")), 14);
  f = reopenNamed();
  ASSERT_NE(f, nullptr) << lastOpen_;
  // The foreign DATA.DF2 still lies beside segment 1, yet the open does not take it for a segment.
  EXPECT_EQ(f->segmentcount(), 1);
}

TEST_F(SegmentTest, ReadOnlyAndMissingFolder) {
  dmfile* f = createNamed("DATA.DF1");
  ASSERT_NE(f, nullptr) << lastOpen_;
  // A folder that does not exist: nothing changes.
  EXPECT_EQ(f->createsegment(nullptr, dir_ + "/no/such", 4), errFileNotFound);
  EXPECT_EQ(f->segmentcount(), 1);
  // Segment 2 is last and unused, so a writable file would allow each call below. The errors can
  // then come only from the read-only open.
  ASSERT_EQ(f->createsegment(nullptr, "", 4), 0);
  f = reopenNamed(true);
  ASSERT_NE(f, nullptr) << lastOpen_;
  EXPECT_EQ(f->createsegment(nullptr, "", 4), errReadOnlyFile);
  EXPECT_EQ(f->setsegmentsize(nullptr, 2, 40), errReadOnlyFile);
  EXPECT_EQ(f->deletesegment(nullptr, 2), errReadOnlyFile);
  EXPECT_EQ(f->segmentcount(), 2);
}

TEST_F(SegmentTest, SegmentInAnotherFolderIsFoundThroughTheSearchPath) {
  dmfile* f = createNamed("DATA.DF1");
  ASSERT_NE(f, nullptr) << lastOpen_;
  const std::string other = dir_ + "/other";
  ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
  ASSERT_EQ(f->createsegment(nullptr, other, 3), 0);
  EXPECT_EQ(f->segmentpath(2, true), other + "/DATA.DF2");
  EXPECT_FALSE(exists(path("DATA.DF2")));
  closeAll();
  ::unsetenv("VELUN");
  // With a segment missing the open fails as a whole; it does not hand out a file with segment 1
  // alone.
  EXPECT_EQ(reopenNamed(), nullptr);
  EXPECT_EQ(lastOpen_, errSegmentsMissing);
  ::setenv("VELUN", other.c_str(), 1);
  f = reopenNamed();
  ASSERT_NE(f, nullptr) << lastOpen_;
  EXPECT_EQ(f->segmentcount(), 2);
}

// A record of the test class: 1 name (text), 2 number (integer), 3 note (text).
dmrecord makeRecord(std::int32_t number) {
  rowwriter w(1);
  // Byte 0xFC is a u with umlaut in Latin-1. The escape ends before the l, which is no hex digit.
  w.addtext("Sch\xFCler " + std::to_string(number));
  w.addinteger(4, number);
  // Lengths run from 100 to 399 and repeat every 300 numbers: 299 gives 399, 300 gives 100 again.
  // The read loop computes the same length from the number to check the note.
  w.addtext(std::string(static_cast<std::size_t>(100 + number % 300), 'n'));
  dmrecord r;
  r.image = w.finish();
  return r;
}

TEST_F(SegmentTest, RecordsInASecondSegmentAreReadBackAfterReopen) {
  dmfile* f = createNamed("DATA.DF1");
  ASSERT_NE(f, nullptr) << lastOpen_;
  // Must be large enough for all the records that don't fit in segment 1, or the check that
  // segment 1 kept its size would not hold.
  ASSERT_EQ(f->createsegment(nullptr, "", 2000), 0);
  std::int32_t size1 = 0;
  bool empty = false;
  f->segmentsize(1, size1, empty);
  dmindexdef byNumber;
  byNumber.name = "byNumber";
  byNumber.flag = idxFlagUnique;
  byNumber.segments.push_back(dmsegdef{2, 4, 0, 0, 0, false, false});
  constexpr int count = 600;
  int inSecond = 0;
  {
    update u(*manager_, f);
    dmslot* c = nullptr;
    ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "Pupils", {}, {byNumber}, c), 0) << u.ctx.error();
    for (int i = 0; i < count; ++i) {
      dmrecord r = makeRecord(i);
      ASSERT_EQ(c->insertrecord(u.ctx, r), 0) << i << " " << u.ctx.error();
      // insertrecord fills in the address, which tells the segment the record went to.
      if (r.address.segment == 2) ++inSecond;
    }
    ASSERT_EQ(u.commit(), 0);
  }
  // Segment 1 was used up first, then the never-used blocks of segment 2; segment 1
  // was not extended while segment 2 had room.
  EXPECT_GT(inSecond, count / 2);
  std::int32_t after = 0;
  f->segmentsize(1, after, empty);
  EXPECT_EQ(after, size1);
  // The first never-used block lies just past the end: segment 1 has none left.
  EXPECT_EQ(f->firstUnused(1), size1);
  EXPECT_EQ(f->deletesegment(nullptr, 2), errSegmentNotEmpty);

  f = reopenNamed();
  ASSERT_NE(f, nullptr) << lastOpen_;
  dataContext ctx(manager_.get());
  dmslot* c = nullptr;
  ASSERT_EQ(slotsetof(*f)->findslotbyname(ctx, "Pupils", true, c), dmlookup::found)
      << ctx.error();
  EXPECT_EQ(c->records(), static_cast<std::uint32_t>(count));
  // Position 0 is the sequence-number index, so byNumber comes at 1.
  dmindex& index = *c->indexes()[1];
  dmrecord r;
  // Both a counter and the expected number: 0 to 599 were inserted, and the index returns them in
  // ascending order.
  int n = 0;
  int seen2 = 0;
  // An error ends this loop just as the end of the index does. The checks of n and ctx.error()
  // below tell the two apart.
  for (dmfound st = c->find(ctx, dmSeek::first, index, r); st == dmfound::record;
       st = c->find(ctx, dmSeek::next, index, r)) {
    rowreader rr;
    ASSERT_EQ(rr.parse(r.image.data(), static_cast<std::int32_t>(r.image.size())), 0);
    EXPECT_EQ(rr.integer(2), n);
    EXPECT_EQ(rr.text(3).size(), static_cast<std::size_t>(100 + n % 300));
    if (r.address.segment == 2) ++seen2;
    ++n;
  }
  EXPECT_EQ(n, count);
  EXPECT_EQ(seen2, inSecond);
  std::string problem;
  EXPECT_EQ(c->checkstructure(ctx, problem), 0) << problem;
  EXPECT_EQ(ctx.error(), 0);
}

TEST_F(SegmentTest, BlockCounts) {
  dmfile* f = createNamed("DATA.DF1");
  ASSERT_NE(f, nullptr) << lastOpen_;
  ASSERT_EQ(f->createsegment(nullptr, "", 30), 0);
  dataContext ctx(manager_.get());
  std::int64_t total = 0;
  std::uint32_t free = 0;
  std::int32_t system = 0;
  ASSERT_EQ(f->blockcounts(ctx, total, free, system), 0) << ctx.error();
  std::int32_t size1 = 0;
  bool empty = false;
  f->segmentsize(1, size1, empty);
  // The total covers both segments, used and free blocks alike.
  EXPECT_EQ(total, size1 + 30);
  EXPECT_EQ(free, f->freeBlocks());
  // Single-user: no user-slot block; one block of the record-lock table.
  EXPECT_EQ(system, 3);

  // A multi-user open adds the user-slot block.
  closeAll();
  dmfile* g = nullptr;
  ASSERT_EQ(manager_->openfile(ctx, g, path(name_).c_str(), nullptr, {.multiUser = true}), 0);
  ASSERT_EQ(g->blockcounts(ctx, total, free, system), 0) << ctx.error();
  EXPECT_EQ(system, 4);
}

// A stored definition naming three fields.
std::vector<std::uint8_t> threeFields() {
  errnum e = 0;
  fmtdef def(e);
  EXPECT_EQ(e, 0);
  const char* names[] = {"Name", "Nummer", "Bemerkung"};
  for (int n = 1; n <= 3; ++n) {
    ftyp t;
    t.type = n == 2 ? 26 : 21;
    t.length = n == 2 ? 0 : 60;
    def.settype(n, t);
    shortstr s(255, csNative);
    s.assignCString(names[n - 1], csNative);
    def.setfieldname(n, s);
  }
  // Size the buffer only after all fields are set, since todisk is given no length to stop at.
  std::vector<std::uint8_t> blob(static_cast<std::size_t>(def.getdisklen()));
  def.todisk(blob.data());
  return blob;
}

TEST_F(SegmentTest, IndexTextsNameTheKeyFields) {
  dmfile* f = createNamed("DATA.DF1");
  ASSERT_NE(f, nullptr) << lastOpen_;
  dmindexdef two;
  two.name = "two";
  // Field 3 comes before field 2, so the index text must follow key order, "Bemerkung,Nummer", and
  // not field order.
  two.segments.push_back(dmsegdef{3, 1, 60, 20, 0, false, false});
  two.segments.push_back(dmsegdef{2, 4, 0, 0, 0, false, false});
  dmindexdef beyond;  // a column the definition does not name
  beyond.name = "beyond";
  // The definition names fields 1 to 3 only, so the text falls back to the field number, "7".
  beyond.segments.push_back(dmsegdef{7, 4, 0, 0, 0, false, false});
  dmslotset* set = slotsetof(*f);
  // Kept outside the block because the lookups run after the update has been committed and closed.
  std::int32_t number = 0;
  {
    update u(*manager_, f);
    dmslot* c = nullptr;
    ASSERT_EQ(set->openslot(u.ctx, "Pupils", threeFields(), {two, beyond}, c), 0)
        << u.ctx.error();
    number = c->number();
    ASSERT_EQ(u.commit(), 0);
  }
  dataContext ctx(manager_.get());
  std::string text;
  EXPECT_EQ(set->slottext(ctx, number, firstUserIndex + 1, text), dmlookup::found);
  EXPECT_EQ(text, "Bemerkung,Nummer");
  EXPECT_EQ(set->slottext(ctx, number, firstUserIndex + 2, text), dmlookup::found);
  EXPECT_EQ(text, "7");
  // The sequence-number index: its text is not in the string table.
  EXPECT_EQ(set->slottext(ctx, number, firstUserIndex, text), dmlookup::found);
  EXPECT_EQ(text, "");
  // An unknown index or slot number is reported as absent, unlike the index above, which is found
  // but has an empty text.
  EXPECT_EQ(set->slottext(ctx, number, 0x7FFF0000, text), dmlookup::absent);
  EXPECT_EQ(set->slottext(ctx, 99999, firstUserIndex, text), dmlookup::absent);
  EXPECT_EQ(text, "");
}

}  // namespace
