// Column, line and cell items over a list variable, the cell-name parser, the list
// attributes and methods of the notation, the shared list reference, and the item
// operations that the driver does not carry (the stub error with its name).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/context/curcontext.h"
#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "engine/calc/calcfunctions.h"
#include "engine/calc/calcitemlist.h"
#include "engine/calc/datafileitem.h"
#include "engine/calc/evalcontext.h"
#include "engine/calc/listitems.h"
#include "engine/calc/listmethods.h"
#include "engine/calc/notationparser.h"
#include "engine/calc/notationref.h"
#include "engine/calc/notationtokens.h"
#include "engine/calc/typeattributes.h"
#include "engine/calc/tests/calctest.h"
#include "engine/calc/valueitems.h"
#include "engine/calc/variableitems.h"
#include "engine/store/fmtdef.h"
#include "engine/store/lsthandle.h"
#include "engine/store/lsttype.h"

using namespace notation;
using calctest::done;
using calctest::F;
using calctest::L;
using calctest::O;
using calctest::S;

namespace {

constexpr std::int32_t hashVars = 100;
constexpr std::int16_t listVar = 231;   // #L1
constexpr std::int16_t otherVar = 232;  // #L2
constexpr std::uint8_t kindCalc = 1;
constexpr std::uint8_t kindRef = 2;

fref refOf(std::int16_t number) {
  fref r;
  r.setDirect(hashVars, number);
  return r;
}

using answer = std::unique_ptr<fval>;

std::string text(const fval& v) {
  fval copy;
  copy.assign(v);
  shortstr s(255, csNative);
  copy.toText(s);
  return s.str();
}

std::int32_t integer(const fval& v) {
  fval copy;
  copy.assign(v);
  bool ok = false;
  return copy.toInteger(ok);
}

double number(const fval& v) {
  fval copy;
  copy.assign(v);
  double x = 0;
  int d = 0;
  bool ok = false;
  copy.getNumber(x, d, ok);
  return x;
}

std::string text(const answer& v) { return text(*v); }
std::int32_t integer(const answer& v) { return integer(*v); }
double number(const answer& v) { return number(*v); }

// The stub name in the driver exception that `run` raises ("" when none).
template <class Run>
std::string stubRaised(Run run) {
  try {
    run();
  } catch (const VLODBCexception& e) {
    return e.what();
  }
  return {};
}

// Parameters of a call: evaluated values, or a packed item list.
struct call {
  std::vector<std::shared_ptr<fval>> values;
  std::vector<std::uint8_t> packed;
  bool emptyList = false;

  static call of(std::initializer_list<std::int32_t> numbers) {
    call c;
    for (auto n : numbers) c.next().setInteger(n);
    return c;
  }
  // A new value at the end.
  fval& next() {
    values.push_back(std::make_shared<fval>());
    return *values.back();
  }
  call& add(const std::string& t) {
    next().setChars(csNative, t.data(), static_cast<std::int32_t>(t.size()));
    return *this;
  }
  call& addItem(std::uint8_t kind, const std::string& bytes) {
    EXPECT_EQ(itemList::append(kind, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               static_cast<std::int32_t>(bytes.size()), packed),
              0);
    return *this;
  }
  call& addRef(std::int16_t variable) {
    const fref r = refOf(variable);
    std::int32_t length = 0;
    std::vector<std::uint8_t> out(16);
    EXPECT_TRUE(r.toTokens(16, out.data(), length));
    return addItem(kindRef, std::string(out.begin(), out.begin() + length));
  }
  call& addNumberItem(std::int32_t n) { return addItem(kindCalc, done(L(std::to_string(n)))); }
  void apply(evalContext& ctx) const {
    if (!packed.empty()) {
      ctx.setPackedParameters(packed.data(), static_cast<std::int32_t>(packed.size()));
      return;
    }
    if (values.empty()) {
      if (emptyList) ctx.setEmptyParameterList();
      return;
    }
    std::vector<std::unique_ptr<fval>> owned;
    for (const auto& v : values) {
      owned.push_back(std::make_unique<fval>());
      owned.back()->assign(*v);
      owned.back()->makeOwned();
    }
    ctx.setParameterValues(std::move(owned));
  }
};

// Writes the item's tokens into `bytes` (its size the capacity) and reads the header
// of the first.
void writeFirstToken(const notationItem& item, std::vector<std::uint8_t>& bytes, tokenHeader& header) {
  std::int32_t position = 0;
  ASSERT_TRUE(item.writeTokens(static_cast<std::int32_t>(bytes.size()), bytes.data(), position));
  std::int32_t at = 0;
  ASSERT_TRUE(readTokenHeader(bytes.data(), at, position, header));
}

class ListNotationTest : public ::testing::Test {
protected:
  void SetUp() override {
    list_ = makeList({"a", "b", "c"}, {3, 7, 5});
    put(listVar, list_);
    // root -> variable #L1 -> value of #L1
    itemOwned root = tqiRoot::make();
    variable_ = tqiVar::make(refOf(listVar), hashVars, listVar, root.get(), 0);
    (void)root.release();
    value_ = tqiValue::makeRef(*curFieldValuePointer(ref_, false));
    value_->setParent(variable_.release(), false);
  }
  void TearDown() override {
    value_.reset();
    for (std::int16_t n : {listVar, otherVar}) {
      fval empty;
      empty.setTypeEmpty(ftList, 0);
      curPutFieldValue(refOf(n), empty);
    }
    for (lsttype* l : made_) memDelete(l);
  }

  // A list with NAME (character 20), AMOUNT (number, 2 decimals) and an unnamed
  // third column (character 10).
  lsttype* makeList(std::vector<std::string> names, std::vector<double> amounts) {
    errnum e = 0;
    fmtdef* def = memNew<fmtdef>(e);
    ftyp t;
    t.type = ftChar;
    t.length = 20;
    ftyp n;
    n.type = ftNumber;
    n.subtype = 2;
    ftyp u;
    u.type = ftChar;
    u.length = 10;
    def->settype(1, t);
    def->setfieldname(1, shortstr(255, "NAME", csNative));
    def->settype(2, n);
    def->setfieldname(2, shortstr(255, "AMOUNT", csNative));
    def->settype(3, u);
    auto* list = memNew<lsttype>(listVariable, def, true, false, e);
    EXPECT_EQ(e, 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::int32_t line = 0;
      EXPECT_EQ(list->addline(line), 0);
      fval a;
      a.setChars(csNative, names[i].data(), static_cast<std::int32_t>(names[i].size()));
      fval x;
      x.setNumber(amounts[i], 2);
      list->setcellvalue(line, 1, a);
      list->setcellvalue(line, 2, x);
    }
    list->loadline(-1, false);
    made_.push_back(list);
    return list;
  }
  void put(std::int16_t variable, lsttype* list) {
    fval v;
    v.setList(list, false, false);
    curPutFieldValue(refOf(variable), v);
  }
  lsttype& held() {
    fval* v = curFieldValuePointer(ref_, false);
    auto* l = v == nullptr ? nullptr : dynamic_cast<lsttype*>(v->heldList());
    EXPECT_NE(l, nullptr);
    return *l;
  }
  answer ask(notationItem& item, std::int32_t a, std::int32_t b = 0, std::int32_t c = 0,
             const call& parameters = {}) {
    evalContext ctx(&item, &ref_);
    parameters.apply(ctx);
    auto out = std::make_unique<fval>();
    item.value1(a, b, c, ctx, *out);
    out->makeOwned();
    return out;
  }
  // A new item of the answer (owned by the caller), or null.
  itemOwned itemOf(const answer& a) {
    tqiItem* held = a->heldItem();
    if (held == nullptr) return nullptr;
    return itemOwned(dynamic_cast<notationItem*>(held->duplicate()));
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    lsttype& l = held();
    for (std::int32_t line = 1; line <= l.linecount(); ++line) {
      fval* cell = l.getcell(line, 1, false);
      out.push_back(cell == nullptr ? "?" : text(*cell));
    }
    l.loadline(-1, false);
    return out;
  }
  // Line 1, column 3 of #L1 (made a list column, so its lines go first) holds the
  // list NAME p, q with AMOUNT 10, 20.
  void nestAList() {
    lsttype& l = held();
    ftyp listType;
    listType.type = ftList;
    ASSERT_EQ(l.setcoltype(3, &listType, nullptr), 0);
    std::int32_t first = 0;
    ASSERT_EQ(l.addline(first), 0);
    lsttype* inner = makeList({"p", "q"}, {10, 20});
    fval v;
    v.setList(inner, false, false);
    l.setcellvalue(1, 3, v);
    l.loadline(-1, false);
  }
  itemOwned column(std::int16_t n) {
    return tqiListcol::make(n, value_->duplicateChain().release(), 0);
  }
  itemOwned line(std::int32_t n) {
    return tqiListline::make(n, value_->duplicateChain().release(), 0);
  }

  calctest::engine started;
  fref ref_ = refOf(listVar);
  lsttype* list_ = nullptr;
  std::vector<lsttype*> made_;
  itemOwned variable_;
  itemOwned value_;
};

// ---- parseCellName ----

struct cellNameCase {
  const char* text;
  bool accepted;
  std::int32_t column;
  std::int32_t line;
};

TEST(ParseCellName, AcceptsAndRefusesTheForms) {
  const cellNameCase cases[] = {
      {"c3", true, 3, 0},      {"R2C3", true, 3, 2},   {"C3r2", true, 3, 2},
      {"C12", true, 12, 0},    {"C400", true, 400, 0}, {"C401", false, 0, 0},
      {"C3C4", false, 0, 0},   {"X3", false, 0, 0},    {"R2", false, 0, 0},
      {"C", false, 0, 0},      {"", false, 0, 0},      {"C0", false, 0, 0},
      {"C3 ", false, 0, 0},    {"R2R3C1", false, 0, 0}, {"C1R99999999999", false, 0, 0},
  };
  for (const auto& c : cases) {
    std::int32_t column = -1;
    std::int32_t line = -1;
    EXPECT_EQ(parseCellName(c.text, column, line), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(column, c.column) << c.text;
      EXPECT_EQ(line, c.line) << c.text;
    }
  }
}

// ---- column items ----

TEST_F(ListNotationTest, ColumnItemsAnswerNameNumberTypeAndStatistics) {
  itemOwned amount = column(2);
  EXPECT_EQ(text(ask(*amount, 1)), "AMOUNT");
  EXPECT_EQ(integer(ask(*amount, 25)), 2);
  EXPECT_EQ(integer(ask(*amount, 53)), 3);
  EXPECT_DOUBLE_EQ(number(ask(*amount, 615)), 15);
  EXPECT_DOUBLE_EQ(number(ask(*amount, 616)), 5);
  EXPECT_DOUBLE_EQ(number(ask(*amount, 617)), 3);
  EXPECT_DOUBLE_EQ(number(ask(*amount, 618)), 7);
  // The unnamed third column is named by its number; all its cells are empty text,
  // which count as 0.
  itemOwned third = column(3);
  EXPECT_EQ(text(ask(*third, 1)), "C3");
  // A column beyond the list's gives the empty answers.
  itemOwned beyond = column(9);
  EXPECT_EQ(integer(ask(*beyond, 53)), 0);
  EXPECT_DOUBLE_EQ(number(ask(*beyond, 616)), 0);
  // The subtypes a character column allows: the five character constants.
  itemOwned name = column(1);
  answer allowed = ask(*name, 600, 29);
  auto* subtypes = dynamic_cast<lsttype*>(allowed->heldList());
  ASSERT_NE(subtypes, nullptr);
  EXPECT_EQ(subtypes->linecount(), 5);
  // Renaming through attribute 1.
  EXPECT_EQ(integer(ask(*third, 1, 9, 0, call{}.add("NOTE"))), 1);
  EXPECT_EQ(text(ask(*third, 1)), "NOTE");
}

TEST_F(ListNotationTest, AverageOfAColumnWithoutValuesIsZero) {
  lsttype& l = held();
  for (std::int32_t n = 1; n <= 3; ++n) {
    fval null;
    null.setNull(ftNumber, 2);
    l.setcellvalue(n, 2, null);
  }
  l.loadline(-1, false);
  itemOwned amount = column(2);
  EXPECT_EQ(integer(ask(*amount, 53)), 0);
  EXPECT_DOUBLE_EQ(number(ask(*amount, 616)), 0);
}

TEST_F(ListNotationTest, AnUnnamedColumnWritesItsNumberedName) {
  itemOwned twelve = tqiListcol::make(12, nullptr, 0);
  std::vector<std::uint8_t> bytes(64);
  tokenHeader header;
  ASSERT_NO_FATAL_FAILURE(writeFirstToken(*twelve, bytes, header));
  EXPECT_EQ(header.kind, static_cast<std::uint8_t>(tokenKind::name));
  EXPECT_EQ(std::string(bytes.begin() + header.dataPosition,
                        bytes.begin() + header.dataPosition + header.dataLength),
            "C12");
}

TEST_F(ListNotationTest, ColumnMovesToAnotherPosition) {
  itemOwned amount = column(2);
  EXPECT_EQ(integer(ask(*amount, 25, 9, 0, call::of({1}))), 1);
  EXPECT_EQ(integer(ask(*amount, 25)), 1);
  EXPECT_EQ(text(ask(*amount, 1)), "AMOUNT");
  EXPECT_EQ(integer(ask(*amount, 25, 9, 0, call::of({4}))), 0);  // out of range
}

TEST_F(ListNotationTest, RemovingDuplicatesKeepsTheFirstOfEachRun) {
  lsttype& l = held();
  for (const char* name : {"b", "b"}) {
    std::int32_t n = 0;
    ASSERT_EQ(l.addline(n), 0);
    fval v;
    v.setChars(csNative, name, 1);
    l.setcellvalue(n, 1, v);
  }
  fval a;
  a.setChars(csNative, "a", 1);
  l.setcellvalue(2, 1, a);  // a, a, c, b, b
  fval b;
  b.setChars(csNative, "b", 1);
  l.setcellvalue(3, 1, b);  // a, a, b, b, b
  l.loadline(-1, false);
  ASSERT_EQ(names(), (std::vector<std::string>{"a", "a", "b", "b", "b"}));
  itemOwned first = column(1);
  EXPECT_EQ(integer(ask(*first, 639, 0, 0, call::of({0, 0}))), 3);
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
  // Without a parameter list nothing happens.
  EXPECT_EQ(integer(ask(*first, 639)), 0);
}

TEST_F(ListNotationTest, ClearingAColumnEmptiesEveryCell) {
  itemOwned amount = column(2);
  call emptyList;
  emptyList.emptyList = true;
  EXPECT_EQ(integer(ask(*amount, 627, 0, 0, emptyList)), 1);
  EXPECT_DOUBLE_EQ(number(ask(*amount, 615)), 0);
  EXPECT_EQ(integer(ask(*amount, 627)), 0);
}

// ---- line items ----

TEST_F(ListNotationTest, LineItemTakesTheCurrentLineForItsSelection) {
  ASSERT_EQ(held().setlineno(2), 0);
  ASSERT_EQ(held().setlinestate(2, true, 0), 0);
  itemOwned current = line(0);
  EXPECT_EQ(integer(ask(*current, 507)), 1);
  EXPECT_EQ(static_cast<tqiListline*>(current.get())->line(), 2);
  ASSERT_EQ(held().setlineno(1), 0);
  EXPECT_EQ(integer(ask(*current, 622)), 2);  // it kept line 2
  EXPECT_EQ(integer(ask(*current, 507, 9, 0, call::of({0}))), 1);
  EXPECT_FALSE(held().getlinestate(2, 0));
  EXPECT_EQ(text(ask(*current, 1)), "2");
}

TEST_F(ListNotationTest, LineItemReachesItsCells) {
  itemOwned second = line(2);
  for (const char* name : {"AMOUNT", "C2"}) {
    answer cellAnswer = ask(*second, 40, 0, 0, call{}.add(name));
    itemOwned cell = itemOf(cellAnswer);
    ASSERT_TRUE(cell) << name;
    ASSERT_EQ(cell->itemClass(), itemKind::listCell);
    engineList* reached = nullptr;
    std::int32_t ln = 0;
    std::int32_t col = 0;
    ASSERT_TRUE(cell->listOf(reached, ln, col));
    EXPECT_EQ(reached, &held());
    EXPECT_EQ(ln, 2);
    EXPECT_EQ(col, 2);
  }
  answer none = ask(*second, 40, 0, 0, call{}.add("C2R1"));  // a line is not allowed here
  EXPECT_EQ(none->heldItem(), nullptr);
  answer byNumber = ask(*second, 41, 0, 0, call::of({1}));
  EXPECT_NE(byNumber->heldItem(), nullptr);
}

TEST_F(ListNotationTest, LineMethodsClearAndCopyLines) {
  itemOwned first = line(1);
  call emptyList;
  emptyList.emptyList = true;
  EXPECT_EQ(integer(ask(*first, 627, 0, 0, emptyList)), 1);
  EXPECT_EQ(names().front(), "");
  EXPECT_EQ(integer(ask(*first, 627, 11)), 1);
  // Copy line 2 of #L2 (the source's current line) into line 1.
  lsttype* other = makeList({"x", "y"}, {1, 2});
  ASSERT_EQ(other->setlineno(2), 0);
  put(otherVar, other);
  EXPECT_EQ(integer(ask(*first, 638, 0, 0, call{}.addRef(otherVar))), 1);
  EXPECT_EQ(names().front(), "y");
  EXPECT_EQ(stubRaised([&] { (void)ask(*first, 610); }).find("dmrReportpos") != std::string::npos,
            true);
}

// 636 copies a line's cells into the variables of the call's name list (cell c into
// the c-th name), 637 fills them from the names' values; with an empty parameter
// list the columns' bound fields are used (none here: nothing changes).
TEST_F(ListNotationTest, LineToVariablesAndBackThroughTheCallsNames) {
  constexpr std::int16_t nameVar = 64, amountVar = 1;  // #S1 and #1
  fval empty;
  empty.setTypeEmpty(ftChar, 0);
  curPutFieldValue(refOf(nameVar), empty);
  itemOwned second = line(2);
  call nameList;
  nameList.addRef(nameVar).addRef(amountVar);
  EXPECT_EQ(integer(ask(*second, 636, 0, 0, nameList)), 1);
  fval v;
  curGetFieldValue(refOf(nameVar), 127, noSubtype, v);
  EXPECT_EQ(text(v), "b");
  curGetFieldValue(refOf(amountVar), 127, noSubtype, v);
  EXPECT_DOUBLE_EQ(number(v), 7);
  // Back into line 3 from the same variables.
  itemOwned third = line(3);
  EXPECT_EQ(integer(ask(*third, 637, 0, 0, nameList)), 1);
  EXPECT_EQ(names().at(2), "b");
  fval amount;
  held().getattrib(3, 2, ftNumber, 2, amount);
  EXPECT_DOUBLE_EQ(number(amount), 7);
  // A name list shorter than the columns leaves the other cells alone.
  call onlyName;
  onlyName.addRef(nameVar);
  fval z;
  z.setChars(csNative, "z", 1);
  curPutFieldValue(refOf(nameVar), z);
  EXPECT_EQ(integer(ask(*line(1), 637, 0, 0, onlyName)), 1);
  EXPECT_EQ(names().front(), "z");
  held().getattrib(1, 2, ftNumber, 2, amount);
  EXPECT_DOUBLE_EQ(number(amount), 3);
  // Without a parameter list nothing is copied and the answer is 0.
  EXPECT_EQ(integer(ask(*second, 636)), 0);
}

// ---- cell paths ----

TEST_F(ListNotationTest, CellItemsGoThroughANestedList) {
  // Line 1, column 3 of #L1 holds a list of its own.
  ASSERT_NO_FATAL_FAILURE(nestAList());
  lsttype& l = held();
  // #L1 -> line 1 -> cell C3 -> line 2 -> column AMOUNT
  itemOwned outerCell = tqiListelem::make(&l, 3, 1, value_->duplicateChain().release(), 0);
  itemOwned amount = tqiListcol::make(2, tqiListline::make(2, outerCell.release(), 0).release(), 0);
  EXPECT_DOUBLE_EQ(number(ask(*amount, 615)), 30);
  // The cell item keeps the list it reaches through a shared reference.
  flushLists(*amount);
  auto* heldCell = dynamic_cast<tqiListelem*>(amount->liveParent()->liveParent());
  ASSERT_NE(heldCell, nullptr);
  ASSERT_NE(heldCell->holder().list, nullptr);
  EXPECT_EQ(heldCell->holder().list->linecount(), 2);
  EXPECT_EQ(heldCell->holder().shared->count(), 1);
  fref root;
  cellSteps steps;
  ASSERT_TRUE(collectCells(*amount, false, false, root, steps));
  EXPECT_EQ(steps.count, 1);
  EXPECT_EQ(root.rawNumber(), listVar);
  EXPECT_EQ(lineNumberOf(*amount), 2);
  // The rebuilt chain ends at a new cell item for the same cell.
  itemOwned rebuilt = rebuildCells(*amount, false, false, nullptr);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->itemClass(), itemKind::listCell);
  // A path of 21 cells is refused.
  itemOwned deep = value_->duplicateChain();
  for (int i = 0; i < maxCellLevels + 1; ++i)
    deep = tqiListelem::make(nullptr, 1, 1, deep.release(), 0);
  EXPECT_FALSE(collectCells(*deep, false, false, root, steps));
  EXPECT_EQ(listValue(*deep, nullptr), nullptr);
}

// A list handle bound to a reference through a notation item takes the list the
// item's path reaches: here a line of the list held in a cell of #L1.
TEST_F(ListNotationTest, AListHandleReachesTheListOfANotationPath) {
  ASSERT_NO_FATAL_FAILURE(nestAList());
  lsttype& l = held();
  itemOwned outerCell = tqiListelem::make(&l, 3, 1, value_->duplicateChain().release(), 0);
  itemOwned innerLine = tqiListline::make(2, outerCell.release(), 0);
  fref ref;
  ref.setItem(frefscope(), innerLine.get(), false, false);
  lsthandle handle;
  handle.fromfref(ref);
  ASSERT_NE(handle.live(), nullptr);
  EXPECT_EQ(handle.linecount(), 2);
  fval amount;
  handle.getattrib(2, 2, ftNumber, 2, amount);
  double x = 0;
  int decimals = 0;
  bool ok = false;
  amount.getNumber(x, decimals, ok);
  EXPECT_DOUBLE_EQ(x, 20);
  // A path that reaches no list leaves the handle empty.
  itemOwned nowhere = tqiListline::make(1, tqiListelem::make(nullptr, 9, 9, value_->duplicateChain().release(), 0).release(), 0);
  fref none;
  none.setItem(frefscope(), nowhere.get(), false, false);
  handle.fromfref(none);
  EXPECT_EQ(handle.live(), nullptr);
}

// ---- the shared reference ----

TEST_F(ListNotationTest, AListStillHeldByItsVariableOutlivesItsHolders) {
  notationHolder first;
  notationHolder second;
  EXPECT_EQ(notationRef::make(first, *value_, nullptr, false, false), &held());
  EXPECT_EQ(notationRef::make(second, *value_, nullptr, false, false), &held());
  ASSERT_NE(first.shared, nullptr);
  EXPECT_EQ(first.shared, second.shared);
  EXPECT_EQ(first.shared->count(), 2);
  notationRef::clear(first);
  EXPECT_EQ(second.shared->count(), 1);
  notationRef::clear(second);
  EXPECT_TRUE(lsttype::isValid(&held()));
  EXPECT_EQ(held().notationlink(), nullptr);
  EXPECT_EQ(held().linecount(), 3);
}

TEST_F(ListNotationTest, AListThatNothingElseHoldsGoesWithTheLastHolder) {
  notationHolder holder;
  {
    // A list made during evaluation: the variable is changed to another list after
    // the path reached it, so only the holder knows it.
    errnum e = 0;
    auto* temporary = memNew<lsttype>(held(), e);  // a copy nobody owns
    ASSERT_EQ(e, 0);
    fval v;
    v.setList(temporary, false, false);
    curPutFieldValue(ref_, v);
    fval* now = curFieldValuePointer(ref_, false);
    auto* reached = dynamic_cast<lsttype*>(now->heldList());
    ASSERT_NE(reached, nullptr);
    EXPECT_EQ(notationRef::make(holder, *value_, nullptr, false, false), reached);
    // The variable lets go of the list without destroying it.
    now->setList(reached, false, false);
    fval other;
    other.setList(made_.front(), false, false);
    curPutFieldValue(ref_, other);
    ASSERT_TRUE(lsttype::isValid(reached));
    notationRef::clear(holder);
    // Destroyed with the last share (the leak checker would report it otherwise).
    EXPECT_FALSE(lsttype::isValid(reached));
    if (reached != temporary && lsttype::isValid(temporary)) memDelete(temporary);
  }
}

// ---- list attributes and methods ----

TEST_F(ListNotationTest, CountsLinesAndColumns) {
  EXPECT_EQ(integer(ask(*value_, 620)), 3);
  EXPECT_EQ(integer(ask(*value_, 623)), 3);
  EXPECT_EQ(integer(ask(*value_, 625)), 0);
  ASSERT_EQ(held().setlineno(1), 0);
  EXPECT_EQ(integer(ask(*value_, 622)), 1);
  EXPECT_EQ(integer(ask(*value_, 622, 9, 0, call::of({4}))), 1);  // count + 1
  EXPECT_EQ(integer(ask(*value_, 622, 9, 0, call::of({5}))), 0);  // count + 2
  EXPECT_EQ(integer(ask(*value_, 621, 9, 0, call::of({10}))), 1);
  EXPECT_EQ(integer(ask(*value_, 621)), 10);
  EXPECT_EQ(integer(ask(*value_, 340)), 0);
}

TEST_F(ListNotationTest, ASingleRowListCountsOneLine) {
  ASSERT_TRUE(held().setlistmode(true));
  EXPECT_EQ(integer(ask(*value_, 620)), 1);
  EXPECT_EQ(integer(ask(*value_, 621)), 1);
  EXPECT_EQ(integer(ask(*value_, 622)), 1);
  // Attribute 41 of a single-row list names a cell of its one line.
  answer cellAnswer = ask(*value_, 41, 0, 0, call::of({2}));
  itemOwned cell = itemOf(cellAnswer);
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->itemClass(), itemKind::listCell);
}

TEST_F(ListNotationTest, NamesCellsAndLinesOfTheList) {
  answer byName = ask(*value_, 40, 0, 0, call{}.add("C2R3"));
  itemOwned cell = itemOf(byName);
  ASSERT_TRUE(cell);
  EXPECT_EQ(static_cast<tqiListelem*>(cell.get())->line(), 3);
  EXPECT_EQ(static_cast<tqiListelem*>(cell.get())->column(), 2);
  answer line = ask(*value_, 41, 0, 0, call::of({2}));
  itemOwned lineItem = itemOf(line);
  ASSERT_TRUE(lineItem);
  EXPECT_EQ(lineItem->itemClass(), itemKind::listLine);
  answer nameCell = ask(*lineItem, 40, 0, 0, call{}.add("NAME"));
  EXPECT_NE(nameCell->heldItem(), nullptr);
  call twoParameters;
  twoParameters.add("AMOUNT");
    twoParameters.next().setInteger(1);
  answer cellRef = ask(*value_, 0, 0, 0, twoParameters);
  itemOwned amount = itemOf(cellRef);
  ASSERT_TRUE(amount);
  EXPECT_EQ(static_cast<tqiListelem*>(amount.get())->column(), 2);
  EXPECT_EQ(integer(ask(*value_, 40, 11)), 1);
}

TEST_F(ListNotationTest, WalksLinesForwardsAndBackwards) {
  answer first = ask(*value_, 42);
  itemOwned one = itemOf(first);
  ASSERT_TRUE(one);
  EXPECT_EQ(static_cast<tqiListline*>(one.get())->line(), 1);
  EXPECT_EQ(held().currentline(), 1);
  answer back = ask(*value_, 47, 0, 0, call::of({1, 0, 1}));
  EXPECT_EQ(back->heldItem(), nullptr);
  EXPECT_EQ(held().currentline(), 0);
  answer last = ask(*value_, 42, 0, 0, call::of({0, 1}));
  itemOwned three = itemOf(last);
  ASSERT_TRUE(three);
  EXPECT_EQ(static_cast<tqiListline*>(three.get())->line(), 3);
  answer beyond = ask(*value_, 47, 0, 0, call::of({3}));
  EXPECT_EQ(beyond->heldItem(), nullptr);
  EXPECT_EQ(held().currentline(), 0);
  // From no current line, backwards wraps to the last line.
  answer wrapped = ask(*value_, 47, 0, 0, call::of({0, 0, 1}));
  itemOwned wrap = itemOf(wrapped);
  ASSERT_TRUE(wrap);
  EXPECT_EQ(static_cast<tqiListline*>(wrap.get())->line(), 3);
  // Selected only.
  ASSERT_EQ(held().setlinestate(2, true, 0), 0);
  answer selected = ask(*value_, 42, 0, 0, call::of({1}));
  itemOwned two = itemOf(selected);
  ASSERT_TRUE(two);
  EXPECT_EQ(static_cast<tqiListline*>(two.get())->line(), 2);
}

TEST_F(ListNotationTest, AddsInsertsAndRemovesLines) {
  call values;
  values.add("d");
  values.next().setNumber(9, 2);
  answer added = ask(*value_, 44, 0, 0, values);
  itemOwned four = itemOf(added);
  ASSERT_TRUE(four);
  EXPECT_EQ(static_cast<tqiListline*>(four.get())->line(), 4);
  call before;
    before.next().setInteger(1);
  before.add("z");
  answer inserted = ask(*value_, 45, 0, 0, before);
  ASSERT_NE(inserted->heldItem(), nullptr);
  EXPECT_EQ(names(), (std::vector<std::string>{"z", "a", "b", "c", "d"}));
  EXPECT_EQ(integer(ask(*value_, 44, 11)), 1);
  // 49: a line by number, then every selected line.
  EXPECT_EQ(integer(ask(*value_, 49, 0, 0, call::of({1}))), 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c", "d"}));
  for (std::int32_t n = 1; n <= 4; ++n) ASSERT_EQ(held().setlinestate(n, true, 0), 0);
  EXPECT_EQ(integer(ask(*value_, 49, 0, 0, call::of({deleteUnselectedLines}))), 1);
  EXPECT_EQ(held().linecount(), 4);
  ASSERT_EQ(held().setlinestate(2, false, 0), 0);
  EXPECT_EQ(integer(ask(*value_, 49, 0, 0, call::of({deleteSelectedLines}))), 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(integer(ask(*value_, 49, 0, 0, call::of({7}))), 0);
}

TEST_F(ListNotationTest, ClearsTheList) {
  EXPECT_EQ(integer(ask(*value_, 627)), 0);
  call emptyList;
  emptyList.emptyList = true;
  EXPECT_EQ(integer(ask(*value_, 627, 0, 0, emptyList)), 1);
  EXPECT_EQ(held().linecount(), 0);
}

TEST_F(ListNotationTest, ColumnsGroupAddsWalksAndRemovesColumns) {
  call newColumn;
  newColumn.add("NOTE");
    typeAttributeOf(441, ftChar, 0, 0, {}, newColumn.next());  // the constant of character
  answer added = ask(*value_, 624, 44, 0, newColumn);
  itemOwned note = itemOf(added);
  ASSERT_TRUE(note);
  EXPECT_EQ(static_cast<tqiListcol*>(note.get())->column(), 4);
  EXPECT_EQ(held().colcount(), 4);
  EXPECT_EQ(held().linecount(), 3);
  // Five or more parameters add nothing.
  call tooMany;
  for (const char* t : {"X", "1", "2", "3", "4"}) tooMany.add(t);
  (void)ask(*value_, 624, 44, 0, tooMany);
  EXPECT_EQ(held().colcount(), 4);
  // Before column 1.
  call before;
    before.next().setInteger(1);
  before.add("FIRST");
    typeAttributeOf(441, ftChar, 0, 0, {}, before.next());
  answer inserted = ask(*value_, 624, 45, 0, before);
  ASSERT_NE(inserted->heldItem(), nullptr);
  EXPECT_EQ(held().colcount(), 5);
  itemOwned firstColumn = column(1);
  EXPECT_EQ(text(ask(*firstColumn, 1)), "FIRST");
  EXPECT_EQ(names(), (std::vector<std::string>{"", "", ""}));
  // Walking.
  answer second = ask(*value_, 624, 47, 0, call::of({1}));
  itemOwned two = itemOf(second);
  ASSERT_TRUE(two);
  EXPECT_EQ(static_cast<tqiListcol*>(two.get())->column(), 2);
  EXPECT_EQ(ask(*value_, 624, 47, 0, call::of({5}))->heldItem(), nullptr);
  answer byName = ask(*value_, 624, 40, 0, call{}.add("AMOUNT"));
  itemOwned amount = itemOf(byName);
  ASSERT_TRUE(amount);
  EXPECT_EQ(static_cast<tqiListcol*>(amount.get())->column(), 3);
  // Removing column 1.
  EXPECT_EQ(integer(ask(*value_, 624, 49, 0, call::of({1}))), 1);
  EXPECT_EQ(held().colcount(), 4);
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(integer(ask(*value_, 624, 44, 11)), 1);
  EXPECT_EQ(integer(ask(*value_, 624, 45, 11)), 0);
}

TEST_F(ListNotationTest, DefinesColumnsFromTexts) {
  EXPECT_EQ(integer(ask(*value_, 626, 0, 0, call{}.add("ONE").add("TWO"))), 1);
  lsttype& l = held();
  EXPECT_EQ(l.colcount(), 2);
  EXPECT_EQ(l.linecount(), 0);
  ftyp t;
  l.coltype(1, t);
  EXPECT_EQ(t.type, ftChar);
  EXPECT_EQ(t.length, 8);
  EXPECT_EQ(integer(ask(*value_, 626)), 0);
}

TEST_F(ListNotationTest, SearchSelectsMatchesAndFindsTheNext) {
  // LST(#L1, AMOUNT) > 4: lines 2 and 3.
  const std::string condition = done(F(fnLst, {L("1"), L("2")}) + O(opGreater) + L("4"));
  call onlyCalculation;
  onlyCalculation.addItem(kindCalc, condition);
  EXPECT_EQ(integer(ask(*value_, 633, 0, 0, onlyCalculation)), 2);
  EXPECT_FALSE(held().getlinestate(1, 0));
  EXPECT_TRUE(held().getlinestate(2, 0));
  EXPECT_TRUE(held().getlinestate(3, 0));
  // (calculation, 0, 0, 0, 0): the first match after the current line becomes current.
  ASSERT_EQ(held().setlineno(2), 0);
  call next;
  next.addItem(kindCalc, condition);
  for (int k = 0; k < 4; ++k) next.addNumberItem(0);
  EXPECT_EQ(integer(ask(*value_, 633, 0, 0, next)), 3);
  EXPECT_EQ(held().currentline(), 3);
  // Without parameters, or with a parameter that is not a calculation.
  EXPECT_EQ(integer(ask(*value_, 633)), 0);
  EXPECT_EQ(integer(ask(*value_, 633, 0, 0, call::of({1}))), 0);
}

// Only a calculation: every matching line selected, every other one deselected, and
// the answer is the first line found, whatever the lines' selection was before.
TEST_F(ListNotationTest, SearchAnswersTheFirstMatch) {
  // LST(#L1, AMOUNT) > 4: lines 2 and 3 (amounts 3, 7, 5).
  const std::string condition = done(F(fnLst, {L("1"), L("2")}) + O(opGreater) + L("4"));
  for (const std::vector<std::int32_t>& before : std::vector<std::vector<std::int32_t>>{
           {}, {1}, {1, 3}, {2, 3}, {1, 2, 3}}) {
    for (std::int32_t line = 1; line <= 3; ++line)
      ASSERT_EQ(held().setlinestate(line, false, 0), 0);
    for (std::int32_t line : before) ASSERT_EQ(held().setlinestate(line, true, 0), 0);
    ASSERT_EQ(held().setlineno(1), 0);
    call onlyCalculation;
    onlyCalculation.addItem(kindCalc, condition);
    EXPECT_EQ(integer(ask(*value_, 633, 0, 0, onlyCalculation)), 2) << before.size();
    EXPECT_FALSE(held().getlinestate(1, 0)) << before.size();
    EXPECT_TRUE(held().getlinestate(2, 0)) << before.size();
    EXPECT_TRUE(held().getlinestate(3, 0)) << before.size();
    // Selecting leaves the current line where it was.
    EXPECT_EQ(held().currentline(), 1) << before.size();
  }
  // Nothing matches: every line loses its selection and nothing is found, searched
  // once or again.
  const std::string never = done(F(fnLst, {L("1"), L("2")}) + O(opGreater) + L("100"));
  call none;
  none.addItem(kindCalc, never);
  EXPECT_EQ(integer(ask(*value_, 633, 0, 0, none)), 0);
  for (std::int32_t line = 1; line <= 3; ++line) EXPECT_FALSE(held().getlinestate(line, 0));
  EXPECT_EQ(integer(ask(*value_, 633, 0, 0, none)), 0);
}

// A search after a search answers as it does on a fresh list: one that matches line 1,
// then one that matches nothing answers 0 (not line 1, which it deselected).
TEST_F(ListNotationTest, ASearchAfterASearchAnswersAsOnAFreshList) {
  // LST(#L1, NAME) = "a": line 1; LST(#L1, NAME) = "z": no line.
  call first;
  first.addItem(kindCalc, done(F(fnLst, {L("1"), L("1")}) + O(opEqual) + S("a")));
  call nothing;
  nothing.addItem(kindCalc, done(F(fnLst, {L("1"), L("1")}) + O(opEqual) + S("z")));
  EXPECT_EQ(integer(ask(*value_, 633, 0, 0, nothing)), 0);  // fresh
  EXPECT_EQ(integer(ask(*value_, 633, 0, 0, first)), 1);
  EXPECT_TRUE(held().getlinestate(1, 0));
  EXPECT_EQ(integer(ask(*value_, 633, 0, 0, nothing)), 0);
  for (std::int32_t line = 1; line <= 3; ++line) EXPECT_FALSE(held().getlinestate(line, 0)) << line;
}

// The search evaluates the calculation for every line: a calculation that reads
// no file is still no constant of a list search.
TEST_F(ListNotationTest, SearchEvaluatesTheCalculationPerLine) {
  // LST(#L1, NAME) = "c": line 3 only; searched from the start with (calc, 1, 0, 0, 0).
  const std::string condition = done(F(fnLst, {L("1"), L("1")}) + O(opEqual) + S("c"));
  call find;
  find.addItem(kindCalc, condition);
  find.addNumberItem(1);
  for (int k = 0; k < 3; ++k) find.addNumberItem(0);
  ASSERT_EQ(held().setlineno(1), 0);
  EXPECT_EQ(integer(ask(*value_, 633, 0, 0, find)), 3);
  EXPECT_EQ(held().currentline(), 3);
  EXPECT_FALSE(held().getlinestate(3, 0));
}

// A field reference as the condition: its value decides for every line alike. The
// answer is the first match: line 1 while the value holds, none when it does not.
TEST_F(ListNotationTest, SearchByAFieldReference) {
  for (const std::int32_t flag : {1, 0}) {
    fval v;
    v.setInteger(flag);
    curPutFieldValue(refOf(5), v);
    call byReference;
    byReference.addRef(5);
    EXPECT_EQ(integer(ask(*value_, 633, 0, 0, byReference)), flag != 0 ? 1 : 0) << flag;
    for (std::int32_t line = 1; line <= 3; ++line)
      EXPECT_EQ(held().getlinestate(line, 0), flag != 0) << flag << " line " << line;
  }
}

TEST_F(ListNotationTest, SortsByABoundColumn) {
  held().setcolumn(2, refOf(5), false);
  call descending;
  descending.addRef(5);
  descending.addNumberItem(1);
  EXPECT_EQ(integer(ask(*value_, 634, 0, 0, descending)), 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "c", "a"}));
  // Ten pairs: the first nine are taken, the tenth is not looked at.
  call tenPairs;
  for (int k = 0; k < 9; ++k) tenPairs.addRef(5).addNumberItem(0);
  tenPairs.addItem(kindCalc, done(L("1"))).addNumberItem(0);
  EXPECT_EQ(integer(ask(*value_, 634, 0, 0, tenPairs)), 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "c", "b"}));
  // A calculation as sort field is a calculated key segment (SortsByACalculation).
  EXPECT_EQ(integer(ask(*value_, 634)), 0);
}

// A calculation as sort field is evaluated for each line; its value for line 1 gives
// the key's type (character and date keep theirs, the rest sorts as a number).
TEST_F(ListNotationTest, SortsByACalculation) {
  // Amounts 3, 7, 5 on lines a, b, c.
  const std::string amount = F(fnLst, {L("1"), L("2")});
  const std::string name = F(fnLst, {L("1"), L("1")});
  struct testcase {
    const char* title;
    std::string calculation;
    std::int32_t flags;
    std::vector<std::string> order;
  };
  const testcase cases[] = {
      {"amount", done(amount), 0, {"a", "c", "b"}},
      {"amount descending", done(amount), 1, {"b", "c", "a"}},
      {"amount negated", done(L("0") + O(opSubtract) + amount), 0, {"b", "c", "a"}},
      // As a number 10 sorts after 9; as text "10" would come first.
      {"amount times 3 minus 11", done(amount + O(opMultiply) + L("3") + O(opSubtract) + L("11")),
       0, {"a", "c", "b"}},
      {"name descending", done(name), 1, {"c", "b", "a"}},
      {"a constant keeps some order", done(L("1")), 0, {}},
  };
  for (const testcase& c : cases) {
    call byCalculation;
    byCalculation.addItem(kindCalc, c.calculation).addNumberItem(c.flags);
    ASSERT_EQ(held().setlineno(2), 0);
    EXPECT_EQ(integer(ask(*value_, 634, 0, 0, byCalculation)), 1) << c.title;
    if (!c.order.empty()) {
      EXPECT_EQ(names(), c.order) << c.title;
    }
    EXPECT_EQ(held().linecount(), 3) << c.title;
  }
  // The calculation first, then a bound column: the second pair breaks ties.
  held().setcolumn(2, refOf(5), false);
  call twoPairs;
  twoPairs.addItem(kindCalc, done(L("1"))).addNumberItem(0).addRef(5).addNumberItem(1);
  EXPECT_EQ(integer(ask(*value_, 634, 0, 0, twoPairs)), 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "c", "a"}));
}

TEST_F(ListNotationTest, MergesAnotherList) {
  lsttype* other = makeList({"x", "y"}, {1, 2});
  put(otherVar, other);
  call source;
  source.addRef(otherVar);
  source.addNumberItem(1);
  EXPECT_EQ(integer(ask(*value_, 635, 0, 0, source)), 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c", "x", "y"}));
  EXPECT_EQ(integer(ask(*value_, 635)), 0);
  // A list value.
  fval copy;
  copy.setList(made_.back(), false, false);
  call byValue;
  byValue.next().assign(copy);
  EXPECT_EQ(integer(ask(*value_, 635, 0, 0, byValue)), 1);
  EXPECT_EQ(held().linecount(), 7);
}

// ---- value items ----

TEST_F(ListNotationTest, ValueItemFollowsAnOutsideValueUntilItTakesACopy) {
  fval outside;
  outside.setInteger(5);
  itemOwned item = tqiValue::makeRef(outside);
  auto* value = static_cast<tqiValue*>(item.get());
  EXPECT_EQ(integer(ask(*item, 0)), 5);
  outside.setInteger(6);
  EXPECT_EQ(integer(ask(*item, 0)), 6);
  value->takeCopy();
  outside.setInteger(7);
  EXPECT_EQ(integer(ask(*item, 0)), 6);
  EXPECT_EQ(integer(ask(*item, 9, 0, 0, call::of({8}))), 1);
  EXPECT_EQ(integer(ask(*item, 0)), 8);
  itemOwned same = tqiValue::make(value->value());
  EXPECT_TRUE(item->sameAs(*same));
}

// ---- variable, custom attribute and data-file items ----

TEST_F(ListNotationTest, VariableItemsGiveTheirFieldOnlyWhenTheyNameOne) {
  itemOwned root = tqiRoot::make();
  itemOwned none = tqiVar::make(refOf(0), hashVars, 0, root.release(), 0);
  fref out;
  EXPECT_FALSE(none->fieldRef(out, 1, 0, 0));
  EXPECT_FALSE(none->fieldRef(out, 0, 0, 0));
  itemOwned root2 = tqiRoot::make();
  itemOwned var = tqiVar::make(refOf(listVar), hashVars, listVar, root2.release(), 0);
  ASSERT_TRUE(var->fieldRef(out, 1, 0, 1));
  EXPECT_EQ(out.rawGroup(), hashVars);
  EXPECT_EQ(out.rawNumber(), listVar);
  itemOwned copy = var->duplicateChain();
  EXPECT_TRUE(var->sameAs(*copy));
  // Below a data-file item there is no plain field.
  itemOwned file = dataFileItem::make(nullptr, nullptr);
  itemOwned below = tqiVar::make(refOf(listVar), hashVars, listVar, file.release(), 0);
  EXPECT_FALSE(below->fieldRef(out, 0, 0, 0));
  // Group 125 references are excluded when asked.
  itemOwned root3 = tqiRoot::make();
  itemOwned task = tqiVar::make(refOf(1), groupNotationOnly, 1, root3.release(), 0);
  EXPECT_FALSE(task->fieldRef(out, 0, 0, 1));
  EXPECT_TRUE(task->fieldRef(out, 0, 0, 0));
}

TEST_F(ListNotationTest, CustomAttributeClonesOwnTheirName) {
  std::string name = "colour";
  itemOwned item = tqiCustomatt::make(csNative, reinterpret_cast<const std::uint8_t*>(name.data()),
                                      static_cast<std::int32_t>(name.size()), nullptr, 0);
  itemOwned copy = item->clone();
  name.assign("xxxxxx");
  item.reset();
  auto* custom = static_cast<tqiCustomatt*>(copy.get());
  EXPECT_EQ(custom->name(), "colour");
  bool separator = false;
  bool quote = true;
  EXPECT_EQ(custom->itemName(separator, quote), "colour");
  EXPECT_TRUE(separator);
  EXPECT_FALSE(quote);
  std::vector<std::uint8_t> bytes(32);
  tokenHeader header;
  ASSERT_NO_FATAL_FAILURE(writeFirstToken(*custom, bytes, header));
  EXPECT_EQ(header.kind, static_cast<std::uint8_t>(tokenKind::customAttribute));
  itemOwned other = tqiCustomatt::make(csNative, reinterpret_cast<const std::uint8_t*>("colour"), 6,
                                       nullptr, 0);
  EXPECT_TRUE(copy->sameAs(*other));
}

// ---- the operations the driver does not carry ----

TEST_F(ListNotationTest, EachRemainingStubRaisesItsName) {
  itemOwned root = tqiRoot::make();
  itemOwned var = tqiVar::make(refOf(listVar), hashVars, listVar, root.release(), 0);
  itemOwned custom = tqiCustomatt::make(csNative, reinterpret_cast<const std::uint8_t*>("x"), 1,
                                        nullptr, 0);
  itemOwned file = dataFileItem::make(nullptr, nullptr);
  itemOwned top = tqiRoot::make();
  itemOwned cell = tqiListelem::make(&held(), 1, 1, value_->duplicateChain().release(), 0);
  struct stubCase {
    const char* name;
    std::function<void()> run;
  };
  const stubCase cases[] = {
      {"tqiVar::value1", [&] { (void)ask(*var, 1); }},
      {"tqiVar::hascustomatt", [&] { (void)var->hasCustomAttributes(); }},
      {"tqiVar::makegroup", [&] { (void)tqiVar::make(refOf(1), hashVars, 1, nullptr, 0); }},
      {"tqiCustomatt::value1", [&] { (void)ask(*custom, 1); }},
      {"tqiDatafile::value1", [&] { (void)ask(*file, 1); }},
      {"tqiDatafile::makeattitem1", [&] { (void)file->makeAttributeItem(1, false); }},
      {"tqiRoot::value1", [&] { (void)ask(*top, 1); }},
      {"tqiRoot::makeattitem1", [&] { (void)top->makeAttributeItem(72, true); }},
      {"tqiListelem::value1", [&] { (void)ask(*cell, 0); }},
      {"tqiListelem::hascustomatt", [&] { (void)cell->hasCustomAttributes(); }},
  };
  for (const auto& c : cases)
    EXPECT_NE(stubRaised(c.run).find(c.name), std::string::npos) << c.name;
}

}  // namespace

// ---- items looked up at evaluation ----

namespace {

TEST_F(ListNotationTest, NumberItemIsAnsweredByItsParentsAttribute41) {
  itemOwned zero = numberItem::make(0, nullptr);
  EXPECT_EQ(text(ask(*zero, 1)), "0");
  EXPECT_EQ(integer(ask(*zero, 25)), 0);
  std::int32_t error = -1;
  std::string name;
  itemOwned found = zero->findChild(value_->duplicateChain(), error, name);
  ASSERT_TRUE(found);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(found->itemClass(), itemKind::listLine);
  EXPECT_EQ(static_cast<tqiListline*>(found.get())->line(), 0);
  // Without a parent, or a parent that knows no such number.
  EXPECT_FALSE(zero->findChild(nullptr, error, name));
  EXPECT_EQ(error, 836);
  EXPECT_EQ(name, "0");
}

TEST_F(ListNotationTest, AnEmptyParameterListCallsItsParentWithoutParameters) {
  // $clear() below the list: attribute 627 asked with a parameter list that holds
  // no parameters.
  itemOwned clearItem = notationItem::make(itemKind::generic, value_->duplicateChain().release(), 627);
  itemOwned call = paramsItem::make({}, 0, nullptr);
  std::int32_t error = -1;
  std::string name;
  itemOwned result = call->findChild(std::move(clearItem), error, name);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->itemClass(), itemKind::value);
  EXPECT_EQ(integer(static_cast<tqiValue*>(result.get())->value()), 1);
  EXPECT_EQ(held().linecount(), 0);
  EXPECT_EQ(text(ask(*call, 1)), "()");
}

TEST_F(ListNotationTest, CalculatedNameWithoutCalculationsIsItsPlainText) {
  itemOwned plain = calcNameItem::make("abc", nullptr);
  EXPECT_EQ(text(ask(*plain, 1)), "abc");
  bool separator = false;
  bool quote = true;
  EXPECT_EQ(plain->itemName(separator, quote), "abc");
  std::int32_t error = 0;
  std::string name;
  EXPECT_FALSE(plain->findChild(nullptr, error, name));
  EXPECT_EQ(error, 835);
  // A name item that nothing knows.
  itemOwned unknown = nameItem::make("nosuch", nullptr);
  EXPECT_FALSE(unknown->findChild(nullptr, error, name));
  EXPECT_EQ(error, 835);
  EXPECT_EQ(name, "nosuch");
  EXPECT_EQ(text(ask(*unknown, 1)), "nosuch");
}

TEST_F(ListNotationTest, UnknownCustomAttributeIsReportedWithoutAnError) {
  itemOwned root = tqiRoot::make();
  itemOwned custom = tqiCustomatt::make(csNative, reinterpret_cast<const std::uint8_t*>("colour"), 6,
                                        root.release(), 0);
  auto* item = static_cast<tqiCustomatt*>(custom.get());
  evalContext context(item);
  // The report's frame text is not in the driver's string table: the report is a
  // notification, never the driver exception.
  EXPECT_NO_THROW(item->reportUnknown(0, 1, context));
}

}  // namespace
