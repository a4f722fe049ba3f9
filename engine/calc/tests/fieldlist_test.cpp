// Field lists: packed field specifications expanded into references with options.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "engine/base/errors.h"
#include "engine/calc/calcfieldlist.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using entryShape = std::tuple<std::int32_t, std::int32_t, std::int32_t>;  // group, number, option

// Sets the high bit over the group, so group 1 becomes 0x81 and group 100 becomes 0xE4. The group
// has to stay within 0 to 127, because a larger one would collide with the bit. The field number
// follows as a byte of its own in the packed data.
constexpr std::uint8_t shortRef(int group) { return static_cast<std::uint8_t>(0x80 | group); }

// Class 2 is a whole class of four fields whose second field has no name; variable
// 100/7 holds a list of two columns; the name "abc" is variable 100/3.
class fakeEnvironment : public fieldListEnvironment {
public:
  // Counts the calls of assignVariable, so a test can tell how many references the expansion
  // treated as variables.
  int assigned = 0;
  // Matches the exact name only and leaves out untouched on a miss. A literal name that is not
  // found therefore adds no entry, as the "xyz" case expects.
  bool lookUpName(const frefscope& scope, const std::string& name, fref& out) override {
    if (name != "abc") return false;
    out.scope = scope;
    out.setDirect(100, 3);
    return true;
  }
  void resolveItem(fref&) override {}
  // Field number 0 is what marks a reference to the class as a whole. A reference such as 2/1 is
  // refused here and stays a single field.
  bool wholeClass(const fref& ref, std::int32_t& fieldCount) override {
    if (ref.rawGroup() != 2 || ref.rawNumber() != 0) return false;
    fieldCount = 4;
    return true;
  }
  // Answers regardless of skipHidden; the expansion decides what to do with it. Class 2 gives 1,
  // 3, 4 when hidden fields are skipped and 1, 2, 3, 4 when they are not.
  bool fieldNameEmpty(const fref& ref, std::int16_t number) override {
    return ref.rawGroup() == 2 && number == 2;
  }
  // The columns carry group 101 rather than 100, so an expected result shows whether the list
  // variable was replaced by its columns or added itself.
  bool listColumns(const fref& ref, std::vector<fref>& columns) override {
    if (ref.rawGroup() != 100 || ref.rawNumber() != 7) return false;
    for (std::int16_t n = 1; n <= 2; ++n) {
      fref column;
      column.setDirect(101, n);
      columns.push_back(column);
    }
    return true;
  }
  void assignVariable(fref&) override { ++assigned; }
};

// Entries are numbered from 1, hence the loop up to and including size(). The order is kept,
// because several cases depend on which entry comes last.
std::vector<entryShape> shapeOf(const fieldList& list) {
  std::vector<entryShape> out;
  for (std::int32_t n = 1; n <= list.size(); ++n) {
    const fieldListEntry& e = list.at(n);
    out.emplace_back(e.ref.rawGroup(), e.ref.rawNumber(), e.option);
  }
  return out;
}

struct expandCase {
  const char* name;
  bytes packed;
  bool skipHidden;
  bool keepDuplicates;
  std::vector<entryShape> expected;
};

TEST(FieldListTest, ExpandsEverySpecificationForm) {
  // Each packed list starts with its item count, then gives kind, length and body for each item.
  // In {1, 12, 7, '$', 26, 1, 44, 2, 0x81, 5} there is one item of kind 12 with 7 body bytes: the
  // option prefix '$' 26 carries 1 * 256 + 44 = 300, and form 2 then adds field 1/5. The length
  // byte must be adjusted whenever a body changes, except in the cases that are wrong on purpose:
  // "count past the items" announces three items and holds one, and "cut item" announces 9 bytes
  // and holds 2.
  const std::vector<expandCase> cases = {
      {"single field", {1, 12, 3, 2, shortRef(1), 5}, true, false, {{1, 5, 0}}},
      {"length option", {1, 12, 7, '$', 26, 1, 44, 2, shortRef(1), 5}, true, false,
       {{1, 5, 300}}},
      {"N option", {1, 12, 5, '$', 29, 2, shortRef(1), 5}, true, false, {{1, 5, 1}}},
      {"NN option", {1, 12, 5, '$', 30, 2, shortRef(1), 5}, true, false, {{1, 5, 2}}},
      {"Q option", {1, 12, 5, '$', 31, 2, shortRef(1), 5}, true, false, {{1, 5, 3}}},
      {"unknown option", {1, 12, 5, '$', 40, 2, shortRef(1), 5}, true, false, {}},
      {"range", {1, 12, 5, 24, shortRef(1), 2, shortRef(1), 4}, true, false,
       {{1, 2, 0}, {1, 3, 0}, {1, 4, 0}}},
      {"range over two classes", {1, 12, 5, 24, shortRef(1), 2, shortRef(3), 4}, true, false,
       {}},
      {"leave out", {2, 12, 3, 2, shortRef(1), 5, 12, 3, 22, shortRef(1), 5}, true, false, {}},
      {"caret adds nothing", {1, 12, 3, 23, shortRef(1), 5}, true, false, {}},
      {"duplicate moves last",
       {3, 12, 3, 2, shortRef(1), 5, 12, 3, 2, shortRef(1), 6, 12, 3, 2, shortRef(1), 5}, true,
       false, {{1, 6, 0}, {1, 5, 0}}},
      {"duplicates kept", {2, 12, 3, 2, shortRef(1), 5, 12, 3, 2, shortRef(1), 5}, true, true,
       {{1, 5, 0}, {1, 5, 0}}},
      {"whole class skips hidden", {1, 12, 3, 2, shortRef(2), 0}, true, false,
       {{2, 1, 0}, {2, 3, 0}, {2, 4, 0}}},
      {"whole class with hidden", {1, 12, 3, 2, shortRef(2), 0}, false, false,
       {{2, 1, 0}, {2, 2, 0}, {2, 3, 0}, {2, 4, 0}}},
      {"list columns", {1, 12, 3, 2, shortRef(100), 7}, true, false, {{101, 1, 0}, {101, 2, 0}}},
      {"literal name", {1, 12, 5, 25, 3, 'a', 'b', 'c'}, true, false, {{100, 3, 0}}},
      {"unknown literal name", {1, 12, 5, 25, 3, 'x', 'y', 'z'}, true, false, {}},
      {"special name", {1, 12, 5, 27, '\'', '<', '=', '\''}, true, false, {{122, 5, 0}}},
      {"special name cleaned", {1, 12, 7, 27, '\'', 'n', 'o', ' ', 't', '\''}, true, false, {}},
      {"other item kinds", {2, 9, 1, 3, 12, 3, 2, shortRef(1), 5}, true, false, {{1, 5, 0}}},
      {"count past the items", {3, 12, 3, 2, shortRef(1), 5}, true, false, {{1, 5, 0}}},
      {"cut item", {1, 12, 9, 2, shortRef(1)}, true, false, {}},
      {"empty list", {}, true, false, {}},
  };
  for (const expandCase& c : cases) {
    fakeEnvironment environment;
    fieldList list;
    list.add(fref{}, 9, true);  // emptied by the expansion
    // The "empty list" case passes a size of 0, and data() of an empty vector may be null. The
    // entry added above must disappear even then.
    list.expand(frefscope{}, c.packed.data(), static_cast<std::int32_t>(c.packed.size()),
                environment, c.skipHidden, c.keepDuplicates);
    EXPECT_EQ(shapeOf(list), c.expected) << c.name;
  }
}

// Outer blanks and quotes are ignored, and so is the tab inside "<\t>", which is found as "<>".
// Zero means that the text is no special name, so valid numbers start at 1.
TEST(FieldListTest, SpecialNamesFollowText3340) {
  EXPECT_EQ(fieldListSpecialName("and"), 1);
  EXPECT_EQ(fieldListSpecialName(" 'NOT LIKE' "), 11);
  EXPECT_EQ(fieldListSpecialName("<\t>"), 8);
  EXPECT_EQ(fieldListSpecialName("nothing"), 0);
  EXPECT_EQ(fieldListSpecialName(""), 0);
}

// Both references end up in the list, but only 100/4 is handed to assignVariable; 1/4 is a plain
// field. The fake has columns for 100/7 alone, so 100/4 stays one entry.
TEST(FieldListTest, VariablesAreAssignedThroughTheContext) {
  fakeEnvironment environment;
  fieldList list;
  const bytes packed{2, 12, 3, 2, shortRef(100), 4, 12, 3, 2, shortRef(1), 4};
  list.expand(frefscope{}, packed.data(), static_cast<std::int32_t>(packed.size()), environment,
              true, false);
  EXPECT_EQ(environment.assigned, 1);
  EXPECT_EQ(list.size(), 2);
}

// Running out of memory while a field list is expanded is the engine's error 1109, and
// the list is left empty.
TEST(FieldListTest, OutOfMemoryIsTheEnginesError) {
  // Every other lookup declines, so the expansion goes on until it asks for list columns, and the
  // failure comes from there without memory really running out.
  class exhausted final : public fieldListEnvironment {
   public:
    bool lookUpName(const frefscope&, const std::string&, fref&) override { return false; }
    void resolveItem(fref&) override {}
    bool wholeClass(const fref&, std::int32_t&) override { return false; }
    bool fieldNameEmpty(const fref&, std::int16_t) override { return false; }
    bool listColumns(const fref&, std::vector<fref>&) override { throw std::bad_alloc(); }
    void assignVariable(fref&) override {}
  } environment;
  fieldList list;
  const bytes packed{2, 12, 3, 2, shortRef(1), 4, 12, 3, 2, shortRef(100), 7};
  // Only the engine's exception is caught. A bad_alloc that got through unconverted would leave
  // the test body and fail it.
  try {
    list.expand(frefscope{}, packed.data(), static_cast<std::int32_t>(packed.size()), environment,
                true, false);
    ADD_FAILURE() << "nothing raised";
  } catch (const VLODBCexception& e) {
    EXPECT_EQ(e.message().str(), "Insufficient memory available");
  }
  // Checked after the try block, so entries gathered before the failure would be noticed as well.
  EXPECT_TRUE(list.empty());
}

TEST(FieldListTest, AddRemovesAnEqualEntryUnlessKept) {
  fieldList list;
  fref a;
  a.setDirect(1, 1);
  fref b;
  b.setDirect(1, 2);
  list.add(a, 1, false);
  list.add(b, 2, false);
  // Equality looks at the reference and not at the option: a with option 3 replaces a with option
  // 1 and goes to the end, behind b.
  list.add(a, 3, false);
  EXPECT_EQ(shapeOf(list), (std::vector<entryShape>{{1, 2, 2}, {1, 1, 3}}));
  list.add(a, 4, true);
  EXPECT_EQ(list.size(), 3);
  // One call removes both entries for a, the one with option 3 and the one with option 4, and
  // leaves only b.
  EXPECT_TRUE(list.removeEqual(a));
  EXPECT_EQ(shapeOf(list), (std::vector<entryShape>{{1, 2, 2}}));
  EXPECT_FALSE(list.removeEqual(a));
}

}  // namespace
