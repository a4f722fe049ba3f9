// Searches named by field references: the mapping of references to the places of a
// search's file list, conditions fed with references and values, and the cursors the
// context layer makes over the school file.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/base/storagecodes.h"
#include "engine/context/curcontext.h"
#include "engine/context/fieldaccess.h"
#include "engine/context/searchfiles.h"
#include "engine/context/taskinst.h"
#include "engine/context/vargroup.h"
#include "engine/context/tests/contexttest.h"
#include "engine/store/crb.h"
#include "engine/store/dmcurrentrows.h"
#include "engine/store/dmfindcursor.h"
#include "engine/store/dmsearch.h"

namespace {

using ctxtest::text;

// Columns are counted from 1. colName and colHours share the number 2 because they belong to
// different classes: the name to kind 1, the pupils, the hours to kind 2, the subjects.
constexpr std::int16_t colNr = 1;
constexpr std::int16_t colName = 2;
constexpr std::int16_t colHours = 2;

// The tests write their conditions as references and plain values. The helpers turn these into
// search items and read the rows back through record views, so a test compares simple lists of
// integers.
class searchentry : public ctxtest::schoolFileTest {
 protected:
  void SetUp() override {
    // SetUp is left at once when the base set-up failed, so no reference is built on a fixture
    // that did not come up.
    ASSERT_NO_FATAL_FAILURE(schoolFileTest::SetUp());
    pupil_ = ref(1, 0);
    subject_ = ref(2, 0);
  }
  // Number 0 names the class itself, a positive number a column and -1 the sequence number: ref(1,
  // 0) is the pupil class, ref(1, 2) the pupil's name.
  fref ref(std::int32_t kind, std::int16_t number) {
    fref r;
    r.scope.owner = &library_;
    r.setDirect(kind, number);
    return r;
  }
  dataContext& ctx() { return *currentContext(); }

  // Feeds begin, the items, end.
  using item = std::pair<std::int32_t, std::pair<fref, std::shared_ptr<fval>>>;
  // Code 47 begins a condition and 48 ends it, so the items hold just what stands between. The
  // first error is returned at once, which leaves the tree without its end.
  errnum feed(const searchfiles& files, dmcondtree& tree, std::vector<item> items) {
    fref none;
    if (const errnum e = curConvertSearch(files, tree, 47, none, nullptr); e != 0) return e;
    // Operators, brackets and null tests carry no value. Their empty shared_ptr yields a null
    // pointer here, just as for begin and end.
    for (auto& [code, fv] : items)
      if (const errnum e = curConvertSearch(files, tree, code, fv.first, fv.second.get()); e != 0)
        return e;
    return curConvertSearch(files, tree, 48, none, nullptr);
  }
  static std::shared_ptr<fval> integer(std::int32_t v) {
    auto out = std::make_shared<fval>();
    out->setInteger(v);
    return out;
  }
  static std::shared_ptr<fval> textValue(const char* s) {
    auto out = std::make_shared<fval>();
    out->setString(text(s));
    return out;
  }
  // The value is read as four bytes with the most significant first, so 00 00 00 0A gives 10. An
  // absent value or another length gives -1, a number that no expected row contains.
  static std::int32_t intOf(dmrecview& view, int field) {
    std::uint8_t buf[8] = {};
    int length = 0;
    bool present = false;
    view.keyvalue(field, scInteger, buf, sizeof buf, length, present);
    return present && length == 4 ? static_cast<std::int32_t>(getBE32(buf)) : -1;
  }
  // The NR of every row of a find cursor, first to last.
  static std::vector<std::int32_t> numbers(dmcursor& cursor) {
    std::vector<std::int32_t> out;
    // A cursor of another type, such as a plan, gives an empty list, the same answer as a find
    // cursor without rows.
    auto* find = dynamic_cast<dmfindcursor*>(&cursor);
    if (find == nullptr) return out;
    // Any nonzero result of fetch ends the walk, so an error halfway shows as a list that is too
    // short.
    for (errnum e = cursor.fetch(dmfetch::first, false, false); e == 0;
         e = cursor.fetch(dmfetch::next, false, false))
      out.push_back(intOf(find->current(), colNr));
    return out;
  }

  // library_ belongs to the base class, so it is constructed before this member takes its address
  // and destroyed after it.
  ctxtest::connection connection_{&library_, 1};
  fref pupil_;
  fref subject_;
};

// Places count from 1 in the order of adding, and 0 means that the reference got no place. Later
// condition fields and plans use these numbers, so they must stay stable when a class is added
// twice.
TEST_F(searchentry, ReferencesMapToPlacesAndColumns) {
  searchfiles files;
  EXPECT_EQ(files.add(pupil_), 1);
  EXPECT_EQ(files.add(subject_), 2);
  EXPECT_EQ(files.add(ref(1, 3)), 1);  // the same class again: its place
  // Neither a variable (kind 100) nor an empty reference names a file. Both must leave the count
  // at 2.
  fref variable;
  variable.setDirect(100, 1);
  EXPECT_EQ(files.add(variable), 0);
  EXPECT_EQ(files.add(fref{}), 0);
  EXPECT_EQ(files.count(), 2);

  struct row {
    fref field;
    condfield expected;
  };
  // A field maps to its file's place and its column: ref(2, colHours) gives {2, 2} because the
  // subjects were added second. What cannot be mapped gives the default condfield.
  const std::vector<row> rows = {
      {ref(1, colName), condfield{1, colName}},
      {ref(2, colHours), condfield{2, colHours}},
      {ref(1, -1), condfield{1, -1}},     // the sequence number
      {ref(3, 1), condfield{}},           // a class not in the list
      {ref(1, 0), condfield{}},           // the class itself, no field
  };
  for (const row& r : rows) EXPECT_EQ(files.fieldOf(r.field), r.expected);

  // One slot is expected for each place. Two classes must not end up with the same slot, or a plan
  // would read one file twice.
  std::vector<dmslot*> slots;
  ASSERT_EQ(files.slots(ctx(), slots), 0);
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_NE(slots[0], slots[1]);
  // A nonzero storage code marks a field that was found; 0 is the answer for a class outside the
  // list.
  EXPECT_NE(files.storagecode(ctx(), ref(1, colName)), 0);
  EXPECT_EQ(files.storagecode(ctx(), ref(3, 1)), 0);
}

// Each row of the table is a condition of its own over the pupils 1, 2 and 3. The expected lists
// are in the order in which the cursor visits the records.
TEST_F(searchentry, FindCursorsTestConditionsGivenByReference) {
  searchfiles files;
  ASSERT_EQ(files.add(pupil_), 1);
  struct row {
    const char* name;
    std::vector<item> items;
    std::vector<std::int32_t> expected;
  };
  // The codes can be read from the row names: 10 is >, 11 >=, 12 <, 14 <>, 20 =, 21 like, 22 is
  // null, 41 or; 44 opens a negated group and 45 closes it. In the negated row 1 fits "< 2" and 3
  // fits "> 2", so 2 remains. A field of a class not searched counts as null: no pupil passes the
  // equality, all three pass the null test.
  const std::vector<row> rows = {
      {"nr >= 2", {{11, {ref(1, colNr), integer(2)}}}, {2, 3}},
      {"nr <> 2", {{14, {ref(1, colNr), integer(2)}}}, {1, 3}},
      {"name like M%", {{21, {ref(1, colName), textValue("M%")}}}, {1}},
      {"name = Huber or nr = 3",
       {{20, {ref(1, colName), textValue("Huber")}}, {41, {}}, {20, {ref(1, colNr), integer(3)}}},
       {2, 3}},
      {"not (nr < 2 or nr > 2)",
       {{44, {}}, {12, {ref(1, colNr), integer(2)}}, {41, {}}, {10, {ref(1, colNr), integer(2)}},
        {45, {}}},
       {2}},
      {"sequence number = 1", {{20, {ref(1, -1), integer(1)}}}, {1}},
      {"a class not searched", {{20, {ref(2, colNr), integer(10)}}}, {}},
      {"a class not searched is null", {{22, {ref(2, colNr), nullptr}}}, {1, 2, 3}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The tree is moved into the cursor's arguments below, so every row needs a new one.
    auto tree = std::make_unique<dmcondtree>();
    ASSERT_EQ(feed(files, *tree, r.items), 0);
    curFindArgs args;
    args.conditions = std::move(tree);
    std::unique_ptr<dmcursor> cursor;
    // The flag true asks for the group's stored search. None is set in this test, so a plain find
    // cursor comes back, as numbers() needs.
    ASSERT_EQ(curMakeFindCursor(ref(1, 0), true, std::move(args), cursor), 0);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(numbers(*cursor), r.expected);
  }
}

// The number in the reference chooses the index to walk. NR has one, and with backward set the
// pupils come as 3, 2, 1.
TEST_F(searchentry, AFindCursorWalksTheIndexOfTheReferencedField) {
  curFindArgs args;
  args.backward = true;
  std::unique_ptr<dmcursor> cursor;
  ASSERT_EQ(curMakeFindCursor(ref(1, colNr), false, std::move(args), cursor), 0);
  auto* find = dynamic_cast<dmfindcursor*>(cursor.get());
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(numbers(*cursor), (std::vector<std::int32_t>{3, 2, 1}));
  // No index on the name.
  EXPECT_EQ(curMakeFindCursor(ref(1, colName), false, curFindArgs{}, cursor), errNoIndexedField);
  // The refused call also empties the pointer that held the first cursor, so find must not be used
  // from here on.
  EXPECT_EQ(cursor, nullptr);
  // A variable names no file.
  fref variable;
  variable.setDirect(100, 1);
  EXPECT_EQ(curMakeFindCursor(variable, false, curFindArgs{}, cursor), errBadFileNumber);
}

// A calculated field that answers the current pupil's NR times ten.
class tenTimesNr final : public dmcondcalc {
 public:
  // View 1 is the first file of the search. A missing view, an absent value or a length other than
  // four gives an integer null, so that it cannot be taken for the number 0; a pupil with NR 2
  // gives 20.
  void evaluate(condrecords& records, fval& out) override {
    dmrecview* v = records.view(1);
    std::uint8_t b[4] = {};
    int length = 0;
    bool present = false;
    if (v != nullptr) v->keyvalue(colNr, scInteger, b, 4, length, present);
    if (!present || length != 4) {
      out.setNull(ftInteger, 0);
      return;
    }
    out.setInteger(10 * static_cast<std::int32_t>(getBE32(b)));
  }
};

// The reading is done on a copy, so the const value handed out by the cursor is left as it is.
std::int32_t integerOf(const fval& value) {
  fval copy;
  copy.assign(value);
  return copy.getInteger();
}

// The find cursor's options reach it: its calculated fields are evaluated for every
// record, for the plain cursor and for a stored search's plan alike.
TEST_F(searchentry, TheCursorsOptionsAreHandedThrough) {
  {
    curFindArgs args;
    args.options.fields.push_back(std::make_shared<tenTimesNr>());
    std::unique_ptr<dmcursor> cursor;
    // With the flag false the result is a dmfindcursor, which walks NR upwards; the order 10, 20,
    // 30 can therefore be checked too.
    ASSERT_EQ(curMakeFindCursor(ref(1, colNr), false, std::move(args), cursor), 0);
    auto* find = dynamic_cast<dmfindcursor*>(cursor.get());
    ASSERT_NE(find, nullptr);
    ASSERT_EQ(find->fields(), 1);
    std::vector<std::int32_t> values;
    for (errnum e = find->fetch(dmfetch::first, false, false); e == 0; e = find->fetch(dmfetch::next, false, false))
      values.push_back(integerOf(find->fieldvalue(1)));
    EXPECT_EQ(values, (std::vector<std::int32_t>{10, 20, 30}));
  }
  execBlock* block = currentExecBlock();
  ASSERT_NE(block, nullptr);
  block->refs[0] = ref(1, 0);
  varGroup* g = curGroupData(ref(1, 0));
  ASSERT_NE(g, nullptr);
  // The stored search consists of one entry, the pupil class itself. Together with the flag true
  // this makes the same call return a dmsearch.
  g->searchFields.count = 1;
  g->searchFields.refs[0] = ref(1, 0);
  curFindArgs args;
  args.options.fields.push_back(std::make_shared<tenTimesNr>());
  std::unique_ptr<dmcursor> cursor;
  ASSERT_EQ(curMakeFindCursor(ref(1, colNr), true, std::move(args), cursor), 0);
  auto* plan = dynamic_cast<dmsearch*>(cursor.get());
  ASSERT_NE(plan, nullptr);
  ASSERT_EQ(plan->fields(), 1);
  // A set is compared here because the order of a plan's rows is not under test.
  std::set<std::int32_t> values;
  for (errnum e = plan->fetch(dmfetch::first, false, false); e == 0; e = plan->fetch(dmfetch::next, false, false))
    values.insert(integerOf(plan->fieldvalue(1)));
  EXPECT_EQ(values, (std::set<std::int32_t>{10, 20, 30}));
  // The cursor goes before the entries it was made from. The group and the block are not locals of
  // the test, so what was set in them is undone by hand.
  cursor.reset();
  g->searchFields.clear();
  block->refs[0].clear();
}

TEST_F(searchentry, APlanOverTwoFilesSeesBothFilesFields) {
  searchfiles files;
  ASSERT_EQ(files.add(pupil_), 1);
  ASSERT_EQ(files.add(subject_), 2);
  auto tree = std::make_unique<dmcondtree>();
  // The items read "nr <= 2 and hours = 5". Pupils 1 and 2 pass the first part and a subject with
  // 5 hours passes the second, which leaves the pairs (1, 5) and (2, 5).
  ASSERT_EQ(feed(files, *tree,
                 {{13, {ref(1, colNr), integer(2)}},
                  {40, {}},
                  {20, {ref(2, colHours), integer(5)}}}),
            0);
  // The plan numbers its files in the order of this vector, and the conditions use the places of
  // files. Both come from the same list, so current(1) is the pupil and current(2) the subject.
  std::vector<dmslot*> slots;
  ASSERT_EQ(files.slots(ctx(), slots), 0);
  std::unique_ptr<dmsearch> plan;
  ASSERT_EQ(dmsearch::make(ctx(), slots, std::move(tree), nullptr, dmsearchoptions{}, plan), 0);
  std::set<std::pair<std::int32_t, std::int32_t>> rows;
  for (errnum e = plan->fetch(dmfetch::first, false, false); e == 0;
       e = plan->fetch(dmfetch::next, false, false))
    rows.insert({intOf(plan->current(1), colNr), intOf(plan->current(2), colHours)});
  EXPECT_EQ(rows, (std::set<std::pair<std::int32_t, std::int32_t>>{{1, 5}, {2, 5}}));
}

// The stored search is taken from the group of the referenced class, though the reference passed
// to the call names a single field.
TEST_F(searchentry, AStoredSearchMakesAPlanOverItsFiles) {
  execBlock* block = currentExecBlock();
  ASSERT_NE(block, nullptr);
  block->refs[0] = ref(1, 0);
  varGroup* g = curGroupData(ref(1, 0));
  ASSERT_NE(g, nullptr);
  g->searchFields.count = 2;
  g->searchFields.refs[0] = ref(1, 0);
  g->searchFields.refs[1] = ref(2, 0);
  std::unique_ptr<dmcursor> cursor;
  ASSERT_EQ(curMakeFindCursor(ref(1, colNr), true, curFindArgs{}, cursor), 0);
  auto* plan = dynamic_cast<dmsearch*>(cursor.get());
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->files(), 2);
  // No condition joins the two files, so every pairing is a row: three pupils with two subjects
  // each make six.
  int rows = 0;
  for (errnum e = plan->fetch(dmfetch::first, false, false); e == 0;
       e = plan->fetch(dmfetch::next, false, false))
    ++rows;
  EXPECT_EQ(rows, 6);
  // Without the flag the stored search is not used.
  ASSERT_EQ(curMakeFindCursor(ref(1, colNr), false, curFindArgs{}, cursor), 0);
  EXPECT_NE(dynamic_cast<dmfindcursor*>(cursor.get()), nullptr);
  cursor.reset();
  g->searchFields.clear();
  block->refs[0].clear();
}

TEST_F(searchentry, ItemsThatDoNotFitAreRefused) {
  searchfiles files;
  ASSERT_EQ(files.add(pupil_), 1);
  // All steps share this one tree and depend on their order. That it can still be completed at the
  // end shows that the refused items left nothing harmful behind.
  dmcondtree tree;
  fref none;
  // Before begin.
  EXPECT_EQ(curConvertSearch(files, tree, 20, ref(1, colNr), integer(1).get()), errSearchSyntax);
  ASSERT_EQ(curConvertSearch(files, tree, 47, none, nullptr), 0);
  // The codes are tried after begin and with the field and value that the equality below accepts,
  // so the refusal is due to the code.
  const struct {
    std::int32_t code;
  } refused[] = {{42}, {1}, {4}, {-1}, {50}, {31}, {32}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(curConvertSearch(files, tree, r.code, ref(1, colNr), integer(1).get()),
              errSearchSyntax);
  }
  // End with nothing complete.
  EXPECT_EQ(curConvertSearch(files, tree, 40, none, nullptr), errSearchSyntax);
  // The same item was refused before begin. Now it completes the condition, and the end is
  // accepted after it.
  ASSERT_EQ(curConvertSearch(files, tree, 20, ref(1, colNr), integer(1).get()), 0);
  EXPECT_EQ(curConvertSearch(files, tree, 48, none, nullptr), 0);
  EXPECT_TRUE(tree.complete());
}

}  // namespace

namespace {

// In a steady stretch (dmcurrentrows.h) the record buffers that follow a slot are
// found by one walk of the registry and kept for the rows after it. A change that the
// registry counts makes the next row walk again: here the class's buffers are freed
// (the kept buffer is gone; using it would be a use after free) and the walk makes a
// new one, which takes the rows from then on.
TEST_F(searchentry, ASteadyStretchKeepsItsBuffersUntilTheRegistryCountsAChange) {
  // The records are copied while the cursor stands on them. The cursor is gone before the rows are
  // made current, so what follows works with the copies and the slot alone.
  std::vector<dmrecord> records;
  std::vector<std::int32_t> numbers;
  dmslot* slot = nullptr;
  {
    std::unique_ptr<dmcursor> cursor;
    ASSERT_EQ(curMakeFindCursor(ref(1, colNr), false, curFindArgs{}, cursor), 0);
    auto* find = dynamic_cast<dmfindcursor*>(cursor.get());
    ASSERT_NE(find, nullptr);
    for (errnum e = cursor->fetch(dmfetch::first, false, false); e == 0; e = cursor->fetch(dmfetch::next, false, false)) {
      records.push_back(find->current().record());
      numbers.push_back(intOf(find->current(), colNr));
      slot = &find->current().slot();
    }
  }
  ASSERT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 3}));
  ASSERT_NE(slot, nullptr);
  // The pupil's number as the context's buffer holds it.
  const auto currentNumber = [&]() -> std::int32_t {
    crb* buffer = nullptr;
    std::int16_t column = 0;
    // The buffer is looked up at each call and not kept by the test, because freeBuffers destroys
    // it between the rounds.
    if (!fieldColumn(ctx(), ref(1, colNr), buffer, column)) return -1;
    fval v;
    buffer->getcolumn(column, v);
    return v.getInteger();
  };
  varGroup* pupils = curGroupData(ref(1, 0));
  ASSERT_NE(pupils, nullptr);
  dmcurrentrows& rows = contextCurrentRows();
  // Declared outside the loop, so one steady stretch spans all three rounds and the buffers are
  // freed in the middle of it.
  steadyCurrentRows steady;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The first row walks (and may make the buffer), the second keeps its walk, the
    // third uses it.
    for (std::size_t i = 0; i < records.size(); ++i) {
      ASSERT_EQ(rows.makecurrent(ctx(), *slot, &records[i], false), 0);
      EXPECT_EQ(currentNumber(), numbers[i]);
    }
    // Rounds 1 and 2 thus begin without a buffer of the class, and their first row has to bring
    // one back.
    pupils->freeBuffers();
  }
}

}  // namespace
