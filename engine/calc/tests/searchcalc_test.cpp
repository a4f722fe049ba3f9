// Calculated conditions in searches over a data file: the calculation reads fields
// through the data context, so the searches make their current records the context's
// current ones before testing it (a find cursor over one file, a plan over two).
#include <set>
#include <tuple>
#include <utility>

#include "engine/context/curcontext.h"
#include "engine/context/fieldaccess.h"
#include "engine/context/searchfiles.h"
#include "engine/context/tests/contexttest.h"
#include "engine/base/byteorder.h"
#include "engine/base/storagecodes.h"
#include "engine/calc/calccondition.h"
#include "engine/calc/calcsearchfield.h"
#include "engine/calc/tests/calctest.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfindcursor.h"
#include "engine/store/dmsearch.h"

using namespace calctest;

namespace {

// SCHUELER (kind 1): NR is field 1; FACH (kind 2): STUNDEN is field 2.
const std::string pupilNr = "\x81\x01";
const std::string subjectHours = "\x82\x02";

// A calculation, whether it can tell what it reads, and the searched files it reads.
struct readsCase {
  std::string calc;
  bool known;
  std::vector<int> groups;
};

class searchCalc : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(ctxtest::makeSchoolFile(folder_).empty());
    engine_ = std::make_unique<calctest::engine>();
    file_ = ctxtest::openSchoolFile(folder_);
    ASSERT_NE(file_, nullptr);
    ASSERT_EQ(ctxtest::defineClassGroups(nullptr, file_), 3);
  }
  void TearDown() override {
    engine_.reset();
  }
  static fref ref(std::int32_t kind, std::int16_t number) {
    fref r;
    r.setDirect(kind, number);
    return r;
  }
  // begin, the calculated condition, end.
  static std::unique_ptr<dmcondtree> calcTree(const searchfiles& files, const std::string& calc) {
    auto tree = std::make_unique<dmcondtree>();
    frefscope scope;
    condvalue v = calculatedConditionValue(scope, bytesOf(calc),
                                           static_cast<std::int32_t>(calc.size()), false,
                                           scInteger);
    fref none;
    EXPECT_EQ(curConvertSearch(files, *tree, 47, none, nullptr), 0);
    EXPECT_EQ(curConvertSearch(files, *tree, 31, none, nullptr, v.calculation), 0);
    EXPECT_EQ(curConvertSearch(files, *tree, 48, none, nullptr), 0);
    return tree;
  }
  // SCHUELER as the search's file 1, FACH as its file 2.
  static void addPupilsAndSubjects(searchfiles& files) {
    ASSERT_EQ(files.add(ref(1, 0)), 1);
    ASSERT_EQ(files.add(ref(2, 0)), 2);
  }
  // The (NR, STUNDEN) rows a plan over SCHUELER and FACH with the condition tree
  // finds, as the plan holds them (it makes them the context's only where a
  // calculation needs them).
  using rowset = std::set<std::pair<std::int32_t, std::int32_t>>;
  static rowset planRows(const searchfiles& files, std::unique_ptr<dmcondtree> tree) {
    std::vector<dmslot*> slots;
    dataContext& ctx = *currentContext();
    EXPECT_EQ(files.slots(ctx, slots), 0);
    std::unique_ptr<dmsearch> plan;
    EXPECT_EQ(dmsearch::make(ctx, slots, std::move(tree), nullptr, dmsearchoptions{}, plan), 0);
    if (plan == nullptr) return {};
    auto number = [](dmrecview& view, int field) {
      std::uint8_t b[4] = {};
      int length = 0;
      bool present = false;
      view.keyvalue(field, scInteger, b, 4, length, present);
      return present && length == 4 ? static_cast<std::int32_t>(getBE32(b)) : -1;
    };
    rowset rows;
    for (errnum e = plan->fetch(dmfetch::first, false, false); e == 0;
         e = plan->fetch(dmfetch::next, false, false))
      rows.insert({number(plan->current(1), 1), number(plan->current(2), 2)});
    return rows;
  }
  static std::int32_t fieldOf(const fref& r) {
    fval v;
    getFieldValue(*currentContext(), r, 127, noSubtype, v);
    bool ok = false;
    return v.toInteger(ok);
  }

  velun::test::TempDir scratch_{"velun-ctx-"};
  std::string folder_ = scratch_.str();
  std::unique_ptr<calctest::engine> engine_;
  dmfileref* file_ = nullptr;
};

TEST_F(searchCalc, AFindCursorMakesEachRecordCurrentBeforeTheCalculation) {
  searchfiles files;
  ASSERT_EQ(files.add(ref(1, 0)), 1);
  for (bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "sorted" : "streaming");
    curFindArgs args;
    args.conditions = calcTree(files, done(pupilNr + O(opGreater) + L("1")));
    const std::vector<dmsortfield> byNr = {dmsortfield{condfield{1, 1}, scInteger, 0, true, false}};
    if (sorted) args.sort = &byNr;
    std::unique_ptr<dmcursor> cursor;
    ASSERT_EQ(curMakeFindCursor(ref(1, 0), false, std::move(args), cursor), 0);
    std::vector<std::int32_t> seen;
    for (errnum e = cursor->fetch(dmfetch::first, false, false); e == 0;
         e = cursor->fetch(dmfetch::next, false, false))
      seen.push_back(fieldOf(ref(1, 1)));  // the row is the context's current record
    EXPECT_EQ(seen, sorted ? (std::vector<std::int32_t>{3, 2}) : (std::vector<std::int32_t>{2, 3}));
  }
}

TEST_F(searchCalc, APlanMakesEveryFilesRecordCurrentBeforeTheCalculation) {
  searchfiles files;
  ASSERT_NO_FATAL_FAILURE(addPupilsAndSubjects(files));
  // NR * STUNDEN > 9 over 3 pupils and 2 subjects (5 and 4 hours).
  auto tree = calcTree(files, done(pupilNr + O(opMultiply) + subjectHours + O(opGreater) + L("9")));
  std::vector<dmslot*> slots;
  dataContext& ctx = *currentContext();
  ASSERT_EQ(files.slots(ctx, slots), 0);
  std::unique_ptr<dmsearch> plan;
  ASSERT_EQ(dmsearch::make(ctx, slots, std::move(tree), nullptr, dmsearchoptions{}, plan), 0);
  std::set<std::pair<std::int32_t, std::int32_t>> rows;
  for (errnum e = plan->fetch(dmfetch::first, false, false); e == 0;
       e = plan->fetch(dmfetch::next, false, false))
    rows.insert({fieldOf(ref(1, 1)), fieldOf(ref(2, 2))});
  EXPECT_EQ(rows, (std::set<std::pair<std::int32_t, std::int32_t>>{{2, 5}, {3, 5}, {3, 4}}));
}

// Calculated fields of a plan evaluated through the engine's calculations: NR *
// STUNDEN kept in #1, #1 + 1 reading it, and a condition on #1 tested once the first
// field is current.
TEST_F(searchCalc, CalculatedFieldsOfAPlan) {
  searchfiles files;
  ASSERT_NO_FATAL_FAILURE(addPupilsAndSubjects(files));
  const std::string hash1 = "\xE4\x01";
  fref keep;
  keep.setDirect(100, 1);
  frefscope scope;
  const std::string product = done(pupilNr + O(opMultiply) + subjectHours);
  const std::string next = done(hash1 + O(opAdd) + L("1"));
  const std::string above = done(hash1 + O(opGreater) + L("9"));
  dmsearchoptions opt;
  opt.calculatedFields = true;
  opt.fields.push_back(std::make_shared<calcSearchField>(
      scope, bytesOf(product), static_cast<std::int32_t>(product.size()), false,
      std::vector<int>{1, 2}, keep));
  opt.fields.push_back(std::make_shared<calcSearchField>(
      scope, bytesOf(next), static_cast<std::int32_t>(next.size()), false, std::vector<int>{3}));
  auto tree = std::make_unique<dmcondtree>();
  fref none;
  ASSERT_EQ(curConvertSearch(files, *tree, 47, none, nullptr), 0);
  ASSERT_EQ(curConvertSearch(files, *tree, 31, none, nullptr,
                             std::make_shared<calcSearchField>(
                                 scope, bytesOf(above), static_cast<std::int32_t>(above.size()),
                                 false, std::vector<int>{3})),
            0);
  ASSERT_EQ(curConvertSearch(files, *tree, 48, none, nullptr), 0);
  std::vector<dmslot*> slots;
  dataContext& ctx = *currentContext();
  ASSERT_EQ(files.slots(ctx, slots), 0);
  std::unique_ptr<dmsearch> plan;
  ASSERT_EQ(dmsearch::make(ctx, slots, std::move(tree), nullptr, opt, plan), 0);
  EXPECT_EQ(plan->planorder(), (std::vector<int>{1, 2, 3, 4}));
  std::set<std::tuple<std::int32_t, std::int32_t, std::int32_t>> rows;
  for (errnum e = plan->fetch(dmfetch::first, false, false); e == 0;
       e = plan->fetch(dmfetch::next, false, false)) {
    fval& second = const_cast<fval&>(plan->fieldvalue(2));
    bool ok = false;
    rows.insert({fieldOf(ref(1, 1)), fieldOf(ref(2, 2)), second.toInteger(ok)});
  }
  EXPECT_EQ(rows, (std::set<std::tuple<std::int32_t, std::int32_t, std::int32_t>>{
                      {2, 5, 11}, {3, 5, 16}, {3, 4, 13}}));
}

// Calculated conditions read for what they name split into their terms: comparisons
// of a field with a literal become plain comparisons (with index ranges), the rest
// calculated conditions tested where their files are current.
TEST_F(searchCalc, CalculatedConditionsSplitIntoTheirTerms) {
  searchfiles files;
  ASSERT_NO_FATAL_FAILURE(addPupilsAndSubjects(files));
  frefscope scope;
  struct testcase {
    std::string calc;
    std::int32_t item;   // 31 holds when true, 32 when false
    int comparisons;     // plain comparison nodes made
    int calculated;      // calculated nodes left
    rowset rows;
  };
  const std::string nrAboveOne = pupilNr + O(opGreater) + L("1");
  const std::string hoursBelowFive = subjectHours + O(opLess) + L("5");
  const std::string product = pupilNr + O(opMultiply) + subjectHours + O(opGreater) + L("9");
  const testcase cases[] = {
      {done(nrAboveOne + O(opAnd) + hoursBelowFive), 31, 2, 0, {{2, 4}, {3, 4}}},
      {done(nrAboveOne + O(opAnd) + hoursBelowFive), 32, 2, 0, {{1, 5}, {1, 4}, {2, 5}, {3, 5}}},
      {done(product + O(opOr) + pupilNr + O(opEqual) + L("1")), 31, 1, 1,
       {{1, 5}, {1, 4}, {2, 5}, {3, 5}, {3, 4}}},
      // A literal on the left.
      {done(L("2") + O(opNotGreater) + pupilNr), 31, 1, 0, {{2, 5}, {2, 4}, {3, 5}, {3, 4}}},
      // No comparison on one side: it stays whole.
      {done(pupilNr + O(opAnd) + hoursBelowFive), 31, 0, 1, {{1, 4}, {2, 4}, {3, 4}}},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.rows.size());
    auto tree = std::make_unique<dmcondtree>();
    fref none;
    ASSERT_EQ(curConvertSearch(files, *tree, 47, none, nullptr), 0);
    ASSERT_EQ(curConvertSearch(files, *tree, c.item, none, nullptr,
                               std::make_shared<calcSearchField>(
                                   scope, bytesOf(c.calc), static_cast<std::int32_t>(c.calc.size()),
                                   files)),
              0);
    ASSERT_EQ(curConvertSearch(files, *tree, 48, none, nullptr), 0);
    int comparisons = 0, calculated = 0;
    for (int i = tree->firstmade(); i != 0; i = tree->node(i).nextMade) {
      const condnode& n = tree->node(i);
      if (!n.comparison()) continue;
      if (n.calc != nullptr) ++calculated;
      else if (!n.field.empty()) ++comparisons;
    }
    EXPECT_EQ(comparisons, c.comparisons);
    EXPECT_EQ(calculated, c.calculated);
    EXPECT_EQ(planRows(files, std::move(tree)), c.rows);
  }
}

// What a calculation read for its names reads: the searched files it names; nothing
// for a constant; it cannot tell for FLD or a changing # variable.
TEST_F(searchCalc, CalculationsSayWhatTheyRead) {
  searchfiles files;
  ASSERT_NO_FATAL_FAILURE(addPupilsAndSubjects(files));
  frefscope scope;
  const readsCase cases[] = {
      {done(subjectHours + O(opAdd) + pupilNr), true, {1, 2}},
      {done(L("3") + O(opMultiply) + S("x")), true, {}},
      {done(std::string("\xE4\x01") + O(opAdd) + L("1")), true, {}},  // #1
      {done(std::string("\xE4\x64") + O(opAdd) + L("1")), false, {}},  // #100
      {done(F(33, {S("NR")})), false, {}},                             // FLD
  };
  for (const readsCase& c : cases) {
    calcSearchField calc(scope, bytesOf(c.calc), static_cast<std::int32_t>(c.calc.size()), files);
    std::vector<int> groups;
    EXPECT_EQ(calc.reads(groups), c.known) << c.calc;
    EXPECT_EQ(groups, c.groups) << c.calc;
  }
}

// A calculation as the SQL layer compiles it need not close with an end code, also
// after a closing bracket: it still says what it reads, and which fields it names.
TEST_F(searchCalc, CalculationsWithoutEndCodeSayWhatTheyReadAndName) {
  searchfiles files;
  ASSERT_NO_FATAL_FAILURE(addPupilsAndSubjects(files));
  frefscope scope;
  struct namesCase {
    std::string calc;
    std::vector<int> groups;
    std::vector<condfield> fields;
  };
  const condfield nr{1, 1};
  const condfield hours{2, 2};
  const namesCase cases[] = {
      {O(opOpen) + pupilNr + O(opAdd) + L("0") + O(opClose) + O(opGreater) + O(opOpen) + L("1") + O(opClose),
       {1},
       {nr}},
      {O(opOpen) + subjectHours + O(opClose) + O(opLess) + O(opOpen) + pupilNr + O(opMultiply) + pupilNr +
           O(opClose),
       {1, 2},
       {hours, nr}},
      {pupilNr, {1}, {nr}},
      {done(subjectHours + O(opAdd) + pupilNr), {1, 2}, {hours, nr}},
      {done(L("3") + O(opMultiply) + S("x")), {}, {}},
  };
  for (const namesCase& c : cases) {
    calcSearchField calc(scope, bytesOf(c.calc), static_cast<std::int32_t>(c.calc.size()), files);
    std::vector<int> groups;
    EXPECT_TRUE(calc.reads(groups)) << c.calc;
    EXPECT_EQ(groups, c.groups) << c.calc;
    const calcSearchText text(scope, bytesOf(c.calc), static_cast<std::int32_t>(c.calc.size()), files);
    EXPECT_EQ(text.fields(), c.fields) << c.calc;
  }
  // FLD: it cannot tell, and names no field.
  const std::string fld = done(F(33, {S("NR")}));
  const calcSearchText unknown(scope, bytesOf(fld), static_cast<std::int32_t>(fld.size()), files);
  EXPECT_FALSE(unknown.reads().has_value());
  EXPECT_TRUE(unknown.fields().empty());
}

}  // namespace

// Calculated conditions and compared values made with the search's files say what they
// read, as calculated fields do; made without them they cannot tell.
TEST_F(searchCalc, ConditionTermsSayWhatTheyRead) {
  searchfiles files;
  ASSERT_NO_FATAL_FAILURE(addPupilsAndSubjects(files));
  frefscope scope;
  const readsCase cases[] = {
      {done(subjectHours + O(opAdd) + pupilNr), true, {1, 2}},
      {done(pupilNr + O(opGreater) + L("1")), true, {1}},
      {done(L("3") + O(opMultiply) + S("x")), true, {}},
      {done(std::string("\xE4\x64") + O(opAdd) + L("1")), false, {}},  // #100
      {done(F(33, {S("NR")})), false, {}},                             // FLD
  };
  for (const readsCase& c : cases) {
    const auto length = static_cast<std::int32_t>(c.calc.size());
    calcConditionTerm withFiles(scope, bytesOf(c.calc), length, files);
    std::vector<int> groups{99};
    EXPECT_EQ(withFiles.reads(groups), c.known) << c.calc;
    EXPECT_EQ(groups, c.groups) << c.calc;
    calcConditionTerm without(scope, bytesOf(c.calc), length, false);
    EXPECT_FALSE(without.reads(groups)) << c.calc;
    dmcondterms terms;
    EXPECT_FALSE(without.split(terms)) << c.calc;
  }
}

// A calculated condition made with the search's files is compiled as its terms and
// tested where its files are current; one that reads nothing is folded into a
// constant; the same calculation made without the files stays one calculated node.
TEST_F(searchCalc, ConditionTermsSplitStageAndFold) {
  searchfiles files;
  ASSERT_NO_FATAL_FAILURE(addPupilsAndSubjects(files));
  frefscope scope;
  const std::string nrAboveOne = pupilNr + O(opGreater) + L("1");
  const std::string hoursBelowFive = subjectHours + O(opLess) + L("5");
  const std::string product = pupilNr + O(opMultiply) + subjectHours + O(opGreater) + L("9");
  const rowset every = {{1, 5}, {1, 4}, {2, 5}, {2, 4}, {3, 5}, {3, 4}};
  struct testcase {
    const char* name;
    std::string calc;
    bool withFiles;
    int comparisons;  // plain comparison nodes
    int calculated;   // calculated nodes
    int always;       // folded nodes
    rowset rows;
  };
  const testcase cases[] = {
      {"two comparisons", done(nrAboveOne + O(opAnd) + hoursBelowFive), true, 2, 0, 0,
       {{2, 4}, {3, 4}}},
      {"the same whole", done(nrAboveOne + O(opAnd) + hoursBelowFive), false, 0, 1, 0,
       {{2, 4}, {3, 4}}},
      {"a product or a comparison", done(product + O(opOr) + pupilNr + O(opEqual) + L("1")), true,
       1, 1, 0, {{1, 5}, {1, 4}, {2, 5}, {3, 5}, {3, 4}}},
      {"a constant", done(L("3") + O(opGreater) + L("2")), true, 0, 0, 1, every},
      {"a false constant", done(L("1") + O(opGreater) + L("2")), true, 0, 0, 1, {}},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto length = static_cast<std::int32_t>(c.calc.size());
    const condvalue v = c.withFiles
                            ? calculatedConditionValue(scope, bytesOf(c.calc), length, files, scInteger)
                            : calculatedConditionValue(scope, bytesOf(c.calc), length, false, scInteger);
    auto tree = std::make_unique<dmcondtree>();
    fref none;
    ASSERT_EQ(curConvertSearch(files, *tree, 47, none, nullptr), 0);
    ASSERT_EQ(curConvertSearch(files, *tree, 31, none, nullptr, v.calculation), 0);
    ASSERT_EQ(curConvertSearch(files, *tree, 48, none, nullptr), 0);
    int comparisons = 0, calculated = 0, always = 0;
    for (int i = tree->firstmade(); i != 0; i = tree->node(i).nextMade) {
      const condnode& n = tree->node(i);
      if (!n.comparison()) continue;
      if (n.calc != nullptr) ++calculated;
      else if (n.code == condop::always) ++always;
      else if (!n.field.empty()) ++comparisons;
    }
    EXPECT_EQ(comparisons, c.comparisons);
    EXPECT_EQ(calculated, c.calculated);
    EXPECT_EQ(always, c.always);
    EXPECT_EQ(planRows(files, std::move(tree)), c.rows);
  }
}
