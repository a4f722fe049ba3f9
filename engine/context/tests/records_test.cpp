// Record operations of the data context on a file-class buffer: positioning by index
// and address, scanning, large-column pieces and the errors of a wrong buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/base/memory.h"
#include "engine/context/contextbuffers.h"
#include "engine/context/fieldaccess.h"
#include "engine/context/tests/contexttest.h"
#include "engine/store/crb.h"
#include "engine/store/dmindex.h"
#include "engine/store/dmslot.h"

namespace {

using ctxtest::text;

// Runs record operations against the school file through the current data context. The fixture
// adds a connection and two references, to fields 1 and 2 of class 1, and the tests position the
// class's buffer by index, address or sequence number and then read a field to see which record is
// loaded. Position is state held in the context's buffer, so the order of calls within a test
// matters. Deletions go through a fixed sequence: begin an update, activate the context, delete,
// finish.
class records : public ctxtest::schoolFileTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp only returns from that function; the wrapper ends this
    // one too, before it builds on a half-made fixture.
    ASSERT_NO_FATAL_FAILURE(schoolFileTest::SetUp());
    nr_.scope.owner = &library_;
    nr_.setDirect(1, 1);
    // Copying nr_ carries the library scope along, so only the field number has to change.
    name_ = nr_;
    name_.setDirect(1, 2);
  }
  dataContext& ctx() { return *currentContext(); }
  // Reads field 1 from the buffer as it stands, so the result tells which record the last
  // positioning call loaded.
  std::int32_t nr() {
    fval v;
    getFieldValue(ctx(), nr_, 127, noSubtype, v);
    bool ok = false;
    return v.toInteger(ok);
  }

  // Members of the base are built first and destroyed last, so library_ outlives the connection
  // that points to it.
  ctxtest::connection connection_{&library_, 1};
  fref nr_;
  fref name_;
};

TEST_F(records, PositionsByIndexAndByAddress) {
  ASSERT_EQ(findByIndex(ctx(), nr_, nullptr, dmSeek::last), 0);
  EXPECT_EQ(nr(), 3);
  std::int64_t address = 0;
  ASSERT_EQ(recordPosition(ctx(), nr_, address), 0);
  EXPECT_NE(address, 0);
  EXPECT_EQ(currentRecordAddress(ctx(), nr_, true), address);
  ASSERT_EQ(findByIndex(ctx(), nr_, nullptr, dmSeek::first), 0);
  EXPECT_EQ(nr(), 1);
  // The address was taken on record 3 and the buffer has since moved to record 1, so reading 3
  // again shows that the address alone repositions it.
  ASSERT_EQ(readAt(ctx(), nr_, address), 0);
  EXPECT_EQ(nr(), 3);
  fval two;
  two.setInteger(2);
  ASSERT_EQ(findByIndex(ctx(), nr_, &two, dmSeek::first), 0);
  EXPECT_EQ(nr(), 2);
  bool exact = false;
  ASSERT_EQ(exactMatch(ctx(), nr_, exact), 0);
  EXPECT_TRUE(exact);
  fval nine;
  nine.setInteger(9);
  // The file holds numbers 1 to 3. A missing key comes back as the status stNotFound, so callers
  // must tell it apart from 0.
  EXPECT_EQ(findByIndex(ctx(), nr_, &nine, dmSeek::first), stNotFound);
  // No index starts with NACHNAME; a variable group is no file class.
  EXPECT_EQ(findByIndex(ctx(), name_, nullptr, dmSeek::first), errNoIndexedField);
  fref hash;
  hash.setDirect(100, 1);
  EXPECT_EQ(findByIndex(ctx(), hash, nullptr, dmSeek::first), errBadFileNumber);
  // An address outside the file is refused.
  EXPECT_NE(readAt(ctx(), nr_, (std::int64_t{9} << 40) | (std::int64_t{0x7FFFF} << 16)), 0);
  // Removes any error the refused calls left on the context before the fixture is taken down.
  ctx().clearError();
}

TEST_F(records, ScansTheIndexWhileTheTestAgrees) {
  struct seen {
    std::vector<std::int32_t> numbers;
    fref ref;
  } state;
  state.ref = nr_;
  // The scan loads a record before each call, so the callback reads the field from the context it
  // is handed. Returning true lets the scan go on.
  auto collect = [&state](dataContext& c) {
    fval v;
    getFieldValue(c, state.ref, 127, noSubtype, v);
    bool ok = false;
    state.numbers.push_back(v.toInteger(ok));
    return true;
  };
  // The forward scan starts with no current record. The backward scan follows without another
  // clear and still has to deliver all three records.
  ASSERT_EQ(clearCurrent(ctx(), nr_), 0);
  ASSERT_EQ(scanByIndex(ctx(), nr_, true, collect), 0);
  EXPECT_EQ(state.numbers, (std::vector<std::int32_t>{1, 2, 3}));
  state.numbers.clear();
  ASSERT_EQ(scanByIndex(ctx(), nr_, false, collect), 0);
  EXPECT_EQ(state.numbers, (std::vector<std::int32_t>{3, 2, 1}));
}

TEST_F(records, ColumnPiecesReadAndWriteParts) {
  std::uint32_t found = 0;
  ASSERT_EQ(seekSequence(ctx(), nr_, 1, false, found), 0);
  memhandle h;
  std::int32_t count = 0;
  errnum e = 0;
  convertFieldColumn(ctx(), crbPiece::size, name_, 0, count, false, h, e);
  ASSERT_EQ(e, 0);
  EXPECT_EQ(count, 5);  // "Meier"
  count = 3;
  // Offsets count from 0: three bytes from offset 1 of "Meier" are "eie".
  convertFieldColumn(ctx(), crbPiece::read, name_, 1, count, false, h, e);
  ASSERT_EQ(e, 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data()), 3), "eie");
  ASSERT_TRUE(h.resize(2));
  h.setUsed(2);
  h.data()[0] = 'A';
  h.data()[1] = 'Y';
  // Here count is still 3 from the read, but the handle holds 2 bytes, and those 2 replace "ei":
  // "M" + "AY" + "er". The value keeps its length of 5.
  convertFieldColumn(ctx(), crbPiece::write, name_, 1, count, true, h, e);
  ASSERT_EQ(e, 0);
  fval v;
  getFieldValue(ctx(), name_, 127, noSubtype, v);
  shortstr s(255, csAnsi);
  v.toText(s);
  EXPECT_EQ(s.compareCString("MAYer", csAnsi), 0);
  count = 0;
  // The cast makes a piece kind outside the expected ones; it is reported through e, as the
  // function returns no status here.
  convertFieldColumn(ctx(), static_cast<crbPiece>(7), name_, 0, count, false, h, e);
  EXPECT_EQ(e, errBadSegmentNumber);
}

TEST_F(records, RecordStateAndDelete) {
  std::uint32_t found = 0;
  ASSERT_EQ(seekSequence(ctx(), nr_, 2, false, found), 0);
  // Both flags start as the opposite of what is expected, so the checks fail if the call leaves
  // them unwritten.
  bool changed = true;
  bool has = false;
  std::uint32_t count = 0;
  recordState(ctx(), nr_, changed, has, count);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(has);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(beginUpdate(ctx(), false), 0);
  ASSERT_EQ(ctx().activate(), 0);
  // The delete acts on the record the buffer stands on, number 2 from the seek above; the count is
  // checked only after finish(true).
  ASSERT_EQ(deleteRecord(ctx(), nr_, 0), 0);
  ASSERT_EQ(ctx().finish(true), 0);
  recordState(ctx(), nr_, changed, has, count);
  EXPECT_FALSE(has);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(seekSequence(ctx(), nr_, 2, false, found), stNotFound);
  // With the fourth argument true, the seek moves on to the next existing number, so a request for
  // 2 finds 3. With false, the same request just above was a miss.
  ASSERT_EQ(seekSequence(ctx(), nr_, 2, true, found), 0);
  EXPECT_EQ(found, 3u);
  // The variable group is always changed and never a record.
  fref hash;
  hash.setDirect(100, 1);
  fval one;
  one.setInteger(1);
  putFieldValue(ctx(), hash, one, false);
  recordState(ctx(), hash, changed, has, count);
  EXPECT_TRUE(changed);
  EXPECT_FALSE(has);
}

TEST_F(records, SeekSequenceAfterStepsOnInOrder) {
  dmrecord last;
  std::uint32_t found = 0;
  std::vector<std::int32_t> numbers;
  // Each round asks for the number after the one just found. The end of the records, stNotFound,
  // is the normal way out; another error fails the assertion.
  for (std::uint32_t next = 1;; next = found + 1) {
    const errnum e = seekSequenceAfter(ctx(), nr_, next, last, found);
    if (e == stNotFound) break;
    ASSERT_EQ(e, 0);
    EXPECT_EQ(last.sequence(), found);
    numbers.push_back(nr());
  }
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 3}));
  // After the end `last` is empty: the next call searches by number.
  EXPECT_TRUE(last.address.isNull());
  ASSERT_EQ(seekSequenceAfter(ctx(), nr_, 2, last, found), 0);
  EXPECT_EQ(found, 2u);
  EXPECT_EQ(nr(), 2);
}

TEST_F(records, SeekSequenceAfterPassesARemovedRecord) {
  dmrecord last;
  std::uint32_t found = 0;
  ASSERT_EQ(seekSequenceAfter(ctx(), nr_, 1, last, found), 0);
  ASSERT_EQ(found, 1u);
  // The record after it goes while the reader stands on the first.
  std::uint32_t removed = 0;
  // This moves the buffer to record 2 so that it can be deleted, while last goes on describing
  // record 1.
  ASSERT_EQ(seekSequence(ctx(), nr_, 2, false, removed), 0);
  ASSERT_EQ(beginUpdate(ctx(), false), 0);
  ASSERT_EQ(ctx().activate(), 0);
  ASSERT_EQ(deleteRecord(ctx(), nr_, 0), 0);
  ASSERT_EQ(ctx().finish(true), 0);
  // The record following last is now 3, though 2 was asked for; the call must accept the gap and
  // return the next existing number.
  ASSERT_EQ(seekSequenceAfter(ctx(), nr_, 2, last, found), 0);
  EXPECT_EQ(found, 3u);
  EXPECT_EQ(nr(), 3);
  EXPECT_EQ(seekSequenceAfter(ctx(), nr_, 4, last, found), stNotFound);
}

TEST_F(records, AReadOnlyFileRefusesWrites) {
  curCloseDataFile(file_);
  dmfileref* ro = nullptr;
  const std::string folder = scratch_.path() + "/";
  ASSERT_EQ(curOpenDataFile(ro, "school.df1", folder.c_str(), {.readOnly = true}, nullptr), 0);
  // The old reference was closed above, so the fixture has to hold the new one from here on.
  file_ = ro;
  frefscope scope;
  scope.owner = &library_;
  // Closing a data file unbinds its groups, so class 1 must be bound to the read-only reference
  // before the seek can find records.
  curSetGroupDataFile(scope, 1, ro, false);
  std::uint32_t found = 0;
  ASSERT_EQ(seekSequence(ctx(), nr_, 1, false, found), 0);
  ASSERT_EQ(ctx().activate(), 0);
  EXPECT_EQ(deleteRecord(ctx(), nr_, 0), errReadOnlyFile);
  EXPECT_EQ(writeRecords(ctx(), false, nr_, 0), errReadOnlyFile);
  // Ends the activation without keeping changes; the status is dropped on purpose, as the refusals
  // above are what counts.
  ctx().finish(false).ignore();
  EXPECT_TRUE(curFieldReadOnly(nr_));
}

}  // namespace
