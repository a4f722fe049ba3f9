// The constant operations of the application-instance and table-instance classes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/base/errors.h"
#include "engine/calc/instanceslots.h"

using namespace notation;

namespace {

// Returns the exception's text, or an empty string when columnRow returns normally. Exceptions of
// other types pass through and fail the calling test.
std::string stubRaisedBy(const instanceItemSlots& slots, std::int32_t column) {
  try {
    (void)slots.columnRow(column);
  } catch (const VLODBCexception& e) {
    return e.what();
  }
  return {};
}

}  // namespace

TEST(InstanceSlots, AnswerTheirConstantsWhateverTheyAreGiven) {
  const appinstSlots application;
  const tableinstSlots table;
  // The casts give both elements the one type that a braced list in a range-for needs, and the
  // calls then go through the shared base class.
  for (const instanceItemSlots* slots : {static_cast<const instanceItemSlots*>(&application),
                                         static_cast<const instanceItemSlots*>(&table)}) {
    for (const std::int32_t argument : {-1, 0, 1, 60, 32767}) {
      EXPECT_FALSE(slots->itemSlot9(argument)) << argument;
      EXPECT_FALSE(slots->itemSlot13(argument)) << argument;
      EXPECT_EQ(slots->itemSlot14(argument), 0) << argument;
    }
  }
  EXPECT_EQ(application.kind(), instanceClass::application);
  EXPECT_EQ(table.kind(), instanceClass::table);
}

TEST(InstanceSlots, OnlyTheTableInstanceHasAColumnBufferOperation) {
  const appinstSlots application;
  EXPECT_EQ(application.columnRow(1), nullptr);
  EXPECT_EQ(application.columnRow(0), nullptr);
  const tableinstSlots table;
  const std::string raised = stubRaisedBy(table, 1);
  // The message carries the name tableinst::getcolumncrb, not that of columnRow. If nothing was
  // raised the text is empty, so the search fails and the test with it.
  EXPECT_NE(raised.find("unexpected call to stub tableinst::getcolumncrb"), std::string::npos)
      << raised;
}
