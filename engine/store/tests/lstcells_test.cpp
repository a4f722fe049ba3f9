// List cells, attributes 401-405 and columns; searching, merging and cursors; the
// checked handle and its neutral answers. Edge cases are tables where several inputs
// share one behaviour.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/errors.h"
#include "engine/base/memory.h"
#include "engine/base/params.h"
#include "engine/store/fmtdef.h"
#include "engine/store/listcondition.h"
#include "engine/store/lineitems.h"
#include "engine/store/listcursor.h"
#include "engine/store/lsthandle.h"
#include "engine/store/lstkeys.h"
#include "engine/store/lsttype.h"
#include "rowfixtures.h"

namespace {

// Owns one list through a raw pointer, for the length of a test. Tests that wrap l.list in an
// lsthandle leave out h.free(), because the destructor here already deletes the list.
struct ownedList {
  lsttype* list;
  // Column 1 is text of length 20 and the later ones are integers, named "Col1", "Col2" and so on;
  // with columns = 0 the list starts without columns. The checks are EXPECT and not ASSERT because
  // a fatal gtest assertion returns from the function, which a constructor cannot do.
  explicit ownedList(std::int32_t kind, int columns = 2) {
    errnum e = 0;
    list = memNew<lsttype>(kind, e);
    for (int c = 1; c <= columns; ++c) {
      int n = 0;
      const std::string name = "Col" + std::to_string(c);
      const shortstr s(255, name.c_str(), csNative);
      EXPECT_EQ(list->addcolumn(n, nullptr, c == 1 ? fieldType(ftChar, 0, 20) : fieldType(ftInteger),
                                nullptr, &s, true),
                0);
    }
  }
  ~ownedList() { memDelete(list); }
  lsttype* operator->() { return list; }
  lsttype& operator*() { return *list; }
};

// Fills columns 1 and 2 of a line through putcell, which adds the line when it lies just past the
// end, so calling this with 1, 2, 3 builds a list from nothing. A failing ASSERT leaves this
// helper but not the calling test.
void putLine(lsttype& l, std::int32_t line, const std::string& text, std::int32_t n) {
  fval t, v;
  t.setChars(csNative, text.data(), static_cast<std::int32_t>(text.size()));
  v.setInteger(n);
  ASSERT_EQ(l.putcell(line, 1, t, nullptr, false), 0);
  ASSERT_EQ(l.putcell(line, 2, v, nullptr, false), 0);
}

// Reads through getattrib, so code may be a column number or one of the listAttr codes, and line
// -1 means the current line. An empty cell comes back as 0, so a test that must tell empty from
// zero has to look at the fval itself.
std::int32_t intCell(lsttype& l, std::int32_t line, int code) {
  fval v;
  l.getattrib(line, code, ftInteger, 0, v);
  return v.getInteger();
}

// Asks for the cell as text whatever the column's type. The string is built from pointer and
// length, so no terminator is needed and an empty cell gives "".
std::string textCell(lsttype& l, std::int32_t line, int column) {
  fval v;
  l.getattrib(line, column, ftChar, 0, v);
  const std::uint8_t* d = nullptr;
  std::int32_t n = 0;
  v.charData(d, n);
  return std::string(reinterpret_cast<const char*>(d), static_cast<std::size_t>(n));
}

// ---------------------------------------------------------------------------------
// Cells and attributes

TEST(ListCells, AttributesAsCells) {
  ownedList l(listVariable);
  for (int i = 1; i <= 4; ++i) putLine(*l, i, "t" + std::to_string(i), i * 10);
  ASSERT_EQ(l->setlineno(3), 0);
  ASSERT_EQ(l->setlinestate(2, true, 0), 0);
  struct row {
    std::int32_t line;
    int code;
    std::int32_t expected;
  };
  const row rows[] = {
      {-1, listAttrCurrentLine, 3}, {1, listAttrLineCount, 4}, {1, listAttrMaxLines, listDefaultMaxLines},
      {2, listAttrSelected, 1},     {1, listAttrSelected, 0},  {-1, listAttrLineNumber, -1},
      {4, listAttrLineNumber, 4},   {-1, 2, 30},               {4, 2, 40},
  };
  for (const row& r : rows) EXPECT_EQ(intCell(*l, r.line, r.code), r.expected) << r.line << "/" << r.code;
  fval v;
  // Writing attributes goes through setcell. Current line and selection take the value; the other
  // two hold against it: a maximum of 2 ends up as 4, because four lines exist, and the line count
  // does not change at all.
  v.setInteger(1);
  l->setcell(1, listAttrCurrentLine, v);
  EXPECT_EQ(l->currentline(), 1);
  l->setcell(4, listAttrSelected, v);
  EXPECT_TRUE(l->getlinestate(4, 0));
  v.setInteger(2);
  l->setcell(1, listAttrMaxLines, v);
  EXPECT_EQ(l->maxlines(), 4);
  l->setcell(1, listAttrLineCount, v);
  EXPECT_EQ(l->linecount(), 4);
  // Number type for the attribute codes, empty beyond the columns.
  ftyp t;
  l->coltype(listAttrLineCount, t);
  EXPECT_EQ(t.type, ftNumber);
  l->coltype(0, t);
  EXPECT_EQ(t.type, ftEmpty);
  // 501 is neither one of the two columns nor an attribute code, so its type is empty, as for
  // column 0.
  l->coltype(401 + 100, t);
  EXPECT_EQ(t.type, ftEmpty);
}

TEST(ListCells, OutOfRangeCellsAreEmptyAndIgnored) {
  ownedList l(listVariable);
  putLine(*l, 1, "a", 1);
  struct row {
    std::int32_t line;
    int column;
  };
  // One line and two columns exist, so these are the positions just outside on either side, plus a
  // negative line. Line -1 is left out on purpose of the table's meaning: it would be the current
  // line, a valid cell.
  for (const row r : {row{0, 1}, row{2, 1}, row{1, 0}, row{1, 3}, row{-5, 1}}) {
    fval v;
    l->getattrib(r.line, r.column, ftInteger, 0, v);
    EXPECT_TRUE(v.isEmpty()) << r.line << "/" << r.column;
    EXPECT_EQ(l->getcell(r.line, r.column, false), nullptr);
    fval w;
    w.setInteger(9);
    l->setcell(r.line, r.column, w);
  }
  EXPECT_EQ(l->linecount(), 1);
  EXPECT_EQ(intCell(*l, 1, 2), 1);
}

TEST(ListCells, PutCellGrowsToTheLineAndRespectsMaxLines) {
  ownedList l(listVariable);
  putLine(*l, 1, "one", 1);
  fval v;
  v.setInteger(77);
  ASSERT_EQ(l->putcell(3, 2, v, nullptr, false), 0);
  EXPECT_EQ(l->linecount(), 3);
  EXPECT_EQ(intCell(*l, 3, 2), 77);
  EXPECT_EQ(intCell(*l, 2, 2), 0);
  // A line within the count takes the value even when another line is loaded.
  l->loadline(3, false);
  v.setInteger(5);
  ASSERT_EQ(l->putcell(1, 2, v, nullptr, false), 0);
  EXPECT_EQ(intCell(*l, 1, 2), 5);
  EXPECT_EQ(intCell(*l, 3, 2), 77);
  ASSERT_EQ(l->setmaxlines(3), 0);
  EXPECT_EQ(l->putcell(4, 2, v, nullptr, false), listBeyondMaxLinesCell);
  EXPECT_EQ(l->putcell(4, 9, v, nullptr, false), 0);  // beyond the columns: ignored
  EXPECT_EQ(l->linecount(), 3);
}

TEST(ListCells, TextListCells) {
  // In a text list, columns 1 and 2 both read the text of the line and column 3 is empty. There is
  // no stored cell to point at, so getcell gives nullptr. The number 42 travels with the line and
  // is read by linetextstr.
  ownedList l(listText, 2);
  std::int32_t line = 0;
  const shortstr hello(255, "hello", csNative);
  ASSERT_EQ(l->insertline(0, &hello, 42, line), 0);
  EXPECT_EQ(textCell(*l, 1, 1), "hello");
  EXPECT_EQ(textCell(*l, 1, 2), "hello");
  fval v;
  l->getattrib(1, 3, listAsStored, noSubtype, v);
  EXPECT_TRUE(v.isEmpty());
  EXPECT_EQ(l->getcell(1, 1, false), nullptr);
  shortstr out(255, csAnsi);
  std::int32_t value = 0;
  l->linetextstr(1, out, value);
  EXPECT_EQ(text(out), "hello");
  EXPECT_EQ(value, 42);
  l->linetextstr(0, out, value);
  EXPECT_EQ(out.length(), 0);
  EXPECT_EQ(value, 0);
  fval w;
  w.setChars(csNative, "bye", 3);
  // Written as column 1 and read back as column 2, which shows that both are the same text.
  l->setcell(1, 1, w);
  EXPECT_EQ(textCell(*l, 1, 2), "bye");
  EXPECT_EQ(l->setlinetextstr(2, &hello, 0), listRefused);
}

TEST(ListCells, SingleRowListReadsItsOneLine) {
  ownedList l(listVariable);
  // Switching an empty list to row mode gives it one line, which is also the current one. From
  // then on the calls that would change the number of lines are refused.
  l->setlistmode(true);
  EXPECT_EQ(l->linecount(), 1);
  EXPECT_EQ(l->currentline(), 1);
  std::int32_t line = 0;
  EXPECT_EQ(l->addline(line), listRefused);
  EXPECT_EQ(l->deleteline(1), listRefused);
  EXPECT_EQ(l->setlinecount(3), listRefused);
  fval v;
  v.setInteger(8);
  ASSERT_EQ(l->putcell(99, 2, v, nullptr, false), 0);
  EXPECT_EQ(intCell(*l, 1, 2), 8);
}

// ---------------------------------------------------------------------------------
// Columns

TEST(ListColumns, AddingFindingAndRefusingColumns) {
  errnum e = 0;
  lsttype l(listVariable, e);
  // n goes in as 0 and comes back as the number of the new column, so the loop also proves that
  // columns are numbered from 1 without gaps.
  for (int c = 1; c <= listMaxColumns; ++c) {
    int n = 0;
    ASSERT_EQ(l.addcolumn(n, nullptr, fieldType(ftInteger), nullptr, nullptr, true), 0);
    ASSERT_EQ(n, c);
  }
  int n = 0;
  EXPECT_EQ(l.addcolumn(n, nullptr, fieldType(ftInteger), nullptr, nullptr, true), listRefused);
  EXPECT_EQ(l.colcount(), listMaxColumns);
  // addtypedcolumn reports the column number as its result, so 0 means that no column was added;
  // addcolumn reports the same condition as listRefused.
  EXPECT_EQ(l.addtypedcolumn(0, fieldType(ftInteger), nullptr), 0);
  EXPECT_TRUE(l.columnnameflag());
}

TEST(ListColumns, ReferencesNamesAndTypes) {
  ownedList l(listVariable);
  fref r;
  r.setDirect(110, 7);
  // Binds column 2 to the reference, so that findcolfref can lead from the reference back to the
  // column number. Asking for column 5, which does not exist, empties the output, although it
  // still held r.
  l->setcolumn(2, r, false);
  EXPECT_EQ(l->findcolfref(r, false), 2);
  fref out;
  l->colfref(2, out);
  EXPECT_TRUE(out.equals(r, false));
  l->colfref(5, out);
  EXPECT_TRUE(out.isEmpty());
  // The system variables stand for the list attributes.
  struct row {
    std::int16_t number;
    int code;
  };
  for (const row s : {row{sysVarCurrentLine, listAttrCurrentLine}, row{sysVarLineCount, listAttrLineCount},
                      row{sysVarMaxLines, listAttrMaxLines}, row{sysVarSelected, listAttrSelected}}) {
    fref sv;
    sv.setDirect(sysVarGroup, s.number);
    EXPECT_EQ(l->findcolfref(sv, false), s.code);
  }
  // Names match without regard to case: "COL2" finds the column called "Col2". An unknown name
  // gives 0, which is no column number.
  EXPECT_EQ(l->findcol(shortstr(255, "COL2", csNative)), 2);
  EXPECT_EQ(l->findcol(shortstr(255, "nothing", csNative)), 0);
  // Renaming unbinds.
  const shortstr renamed(255, "Amount", csNative);
  ASSERT_EQ(l->setcoltype(2, nullptr, &renamed), 0);
  EXPECT_EQ(l->findcolfref(r, false), 0);
  shortstr name(255, csNative);
  l->colname(2, name);
  EXPECT_EQ(text(name), "Amount");
  EXPECT_EQ(l->setcoltype(3, nullptr, &renamed), listRefused);
  // nextcolfref steps through the columns: column starts at 0, moves on with each call, and false
  // ends the loop. Both columns are visited although column 2 has just lost its binding to r.
  int column = 0;
  fref it;
  int seen = 0;
  while (l->nextcolfref(column, it)) ++seen;
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(l->setcolobjclass(1, shortstr(255, "Pupil", csNative)), 0);
  l->colobjclass(1, name);
  EXPECT_EQ(text(name), "Pupil");
  EXPECT_EQ(l->setcolobjclass(9, name), listRefused);
}

TEST(ListColumns, SelectingColumns) {
  // Run for three kinds of list, since rearranging the columns must give the same cells whichever
  // way the lines are stored. With the column added here there are three, and line i holds "r" +
  // i, i and 100 + i.
  for (std::int32_t kind : {listVariable, listFixed, listFixedLayout}) {
    SCOPED_TRACE(kind);
    ownedList l(kind);
    int c = 0;
    ASSERT_EQ(l->addcolumn(c, nullptr, fieldType(ftInteger), nullptr, nullptr, true), 0);
    for (int i = 1; i <= 3; ++i) {
      putLine(*l, i, "r" + std::to_string(i), i);
      fval v;
      v.setInteger(100 + i);
      l->setcell(i, 3, v);
    }
    ASSERT_EQ(l->setlinestate(2, true, 0), 0);
    l->loadline(-1, false);
    const std::int32_t before = l->datalength();
    // Choosing the columns in their present order changes nothing, neither the cells nor the data
    // length.
    const std::int16_t same[] = {1, 2, 3};
    l->selectcolumns(3, same);
    EXPECT_EQ(l->datalength(), before);
    EXPECT_EQ(intCell(*l, 2, 3), 102);
    const std::int16_t chosen[] = {3, 1};
    l->selectcolumns(2, chosen);
    EXPECT_EQ(l->colcount(), 2);
    EXPECT_EQ(l->linecount(), 3);
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(intCell(*l, i, 1), 100 + i);
      EXPECT_EQ(textCell(*l, i, 2), "r" + std::to_string(i));
    }
    EXPECT_TRUE(l->getlinestate(2, 0));
    EXPECT_FALSE(l->getlinestate(1, 0));
    // A column removed deletes the lines.
    EXPECT_EQ(l->removecolumn(1), 0);
    EXPECT_EQ(l->colcount(), 1);
    EXPECT_EQ(l->linecount(), 0);
    EXPECT_EQ(l->removecolumn(5), listRefused);
  }
}

TEST(ListColumns, ConvertingKindCutsVariableColumns) {
  ownedList l(listVariable, 0);
  // addcolumn writes the number of the new column into c, so c is set back to 0 before the next
  // one is appended.
  int c = 0;
  ASSERT_EQ(l->addcolumn(c, nullptr, fieldType(ftChar, 0, 1000), nullptr, nullptr, true), 0);
  c = 0;
  ASSERT_EQ(l->addcolumn(c, nullptr, fieldType(ftBinary, 0, 50), nullptr, nullptr, true), 0);
  c = 0;
  ASSERT_EQ(l->addcolumn(c, nullptr, fieldType(ftSequence), nullptr, nullptr, true), 0);
  putLine(*l, 1, "x", 1);
  // The conversion changes column types and drops the lines. Text of length 1000 is cut to 255,
  // the binary column becomes text of length 0, and the sequence column becomes an integer.
  l->convertkind(listFixed);
  EXPECT_EQ(l->kind(), listFixed);
  EXPECT_EQ(l->linecount(), 0);
  ftyp t;
  l->coltype(1, t);
  EXPECT_EQ(t.type, ftChar);
  EXPECT_EQ(t.length, 255);
  l->coltype(2, t);
  EXPECT_EQ(t.type, ftChar);
  EXPECT_EQ(t.length, 0);
  l->coltype(3, t);
  EXPECT_EQ(t.type, ftInteger);
  l->convertkind(listFixed);  // nothing when equal
  EXPECT_EQ(l->kind(), listFixed);
}

TEST(ListColumns, CopyRowFromAnotherList) {
  for (std::int32_t kind : {listVariable, listFixed, listFixedLayout}) {
    ownedList a(kind), b(kind);
    putLine(*a, 1, "alpha", 11);
    putLine(*a, 2, "beta", 22);
    putLine(*b, 1, "", 0);
    b->copyrowfrom(1, *a, 2);
    EXPECT_EQ(textCell(*b, 1, 1), "beta") << kind;
    EXPECT_EQ(intCell(*b, 1, 2), 22) << kind;
    EXPECT_EQ(textCell(*a, 2, 1), "beta");
  }
}

TEST(ListColumns, SettingADefinitionKeepsTheLinesOnlyWhenAsked) {
  ownedList source(listVariable);
  for (const bool keepLines : {false, true}) {
    SCOPED_TRACE(keepLines);
    ownedList l(listVariable);
    putLine(*l, 1, "alpha", 11);
    putLine(*l, 2, "beta", 22);
    // An owned definition is taken as it is.
    errnum e = 0;
    // The copy belongs to own until release() passes it to the list. The raw pointer is kept for
    // the comparison: the list must hold this very object and not another copy, and from then on
    // it is the list that owns it.
    memPtr<fmtdef> own = memMake<fmtdef>(*source->definition(), e);
    ASSERT_EQ(e, 0);
    fmtdef* given = own.get();
    l->setdefinition(own.release(), {.owns = true, .keepLines = keepLines});
    EXPECT_EQ(l->definition(), given);
    EXPECT_TRUE(l->ownsDefinition());
    ASSERT_EQ(l->storedlinecount(), keepLines ? 2 : 0);
    if (keepLines) {
      EXPECT_EQ(textCell(*l, 2, 1), "beta");
    }
  }
  // A definition the list does not own is copied when asked, else shared.
  ownedList l(listVariable);
  // With copy the list gets its own definition, independent of source. With no options, further
  // down, it merely points at the definition of source, so source has to outlive it; here it does,
  // being declared first and destroyed last.
  l->setdefinition(source->definition(), {.copy = true});
  EXPECT_NE(l->definition(), source->definition());
  EXPECT_TRUE(l->ownsDefinition());
  EXPECT_EQ(l->colcount(), 2);
  l->setdefinition(source->definition(), {});
  EXPECT_EQ(l->definition(), source->definition());
  EXPECT_FALSE(l->ownsDefinition());
}

// ---------------------------------------------------------------------------------
// Searching, merging, cursors

// Matches lines whose column 2 is even; an error for the value 13.
class evenCondition : public listcondition {
 public:
  errnum evaluate(lsttype& list, std::int32_t line) override {
    ++calls;
    // The line under test must already be the current line when the condition runs, so that a
    // condition may read the list through its current line.
    EXPECT_EQ(list.currentline(), line);
    const std::int32_t v = intCell(list, line, 2);
    if (v == 13) return 1234;
    return v % 2 == 0 ? 0 : 1;
  }
  // Lets a test see how many lines were examined, and so which ones the search passed over.
  int calls = 0;
};

// Meant for an empty list: value number i goes into column 2 of line i, with "n" and the value as
// text in column 1.
void numbered(lsttype& l, std::initializer_list<std::int32_t> values) {
  std::int32_t i = 0;
  for (std::int32_t v : values) putLine(l, ++i, "n" + std::to_string(v), v);
}

// From line 1, selecting the matches and deselecting the others.
constexpr listSearch selectAndDeselect{
    .fromStart = true, .selectMatches = true, .deselectNonMatches = true};

TEST(ListSearch, FindsTheNextMatchAfterTheCurrentLine) {
  ownedList l(listVariable);
  numbered(*l, {1, 2, 3, 4, 5});
  evenCondition even;
  ASSERT_EQ(l->setlineno(2), 0);
  std::int32_t first = -1;
  ASSERT_EQ(l->search(&even, {}, first), 0);
  EXPECT_EQ(first, 4);
  EXPECT_EQ(l->currentline(), 4);
  ASSERT_EQ(l->search(&even, {}, first), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(l->currentline(), 4);
  ASSERT_EQ(l->search(nullptr, {.fromStart = true}, first), 0);
  EXPECT_EQ(first, 1);
}

TEST(ListSearch, SelectingAndDeselecting) {
  ownedList l(listVariable);
  numbered(*l, {1, 2, 3, 4, 6});
  ASSERT_EQ(l->setlinestate(1, true, 0), 0);
  evenCondition even;
  std::int32_t first = 0;
  // Select matches alone examines only unselected lines.
  ASSERT_EQ(l->search(&even, {.fromStart = true, .selectMatches = true}, first), 0);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(even.calls, 4);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(l->getlinestate(i, 0), i != 3) << i;
  // Deselect non-matches alone examines only selected lines; the line reported is
  // the first line it changed: line 1, which lost its selection.
  even.calls = 0;
  ASSERT_EQ(l->search(&even, {.fromStart = true, .deselectNonMatches = true}, first), 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(even.calls, 4);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(l->getlinestate(i, 0), i == 2 || i == 4 || i == 5) << i;
  EXPECT_EQ(l->linecount(), 5);
}

// Selecting matches and deselecting the rest reports the first line the search
// changed: a match it selected or a selected non-match it deselected.
TEST(ListSearch, SelectAndDeselectReportTheFirstLineChanged) {
  struct scenario {
    const char* name;
    std::initializer_list<std::int32_t> selectedBefore;
    std::int32_t firstChanged;
  };
  for (const scenario& c : {scenario{"none selected", {}, 3}, scenario{"odd lines selected", {1, 3}, 1},
                            scenario{"second line selected", {2}, 2},
                            scenario{"all selected", {1, 2, 3, 4, 5}, 1}}) {
    ownedList l(listVariable);
    numbered(*l, {1, 3, 4, 5, 8});
    for (std::int32_t line : c.selectedBefore) ASSERT_EQ(l->setlinestate(line, true, 0), 0);
    ASSERT_EQ(l->setlineno(5), 0);
    evenCondition even;
    std::int32_t first = -1;
    ASSERT_EQ(l->search(&even, selectAndDeselect, first), 0) << c.name;
    EXPECT_EQ(first, c.firstChanged) << c.name;
    // With both flags set, selected and unselected lines alike have to be examined, so the
    // condition runs five times whatever was selected before.
    EXPECT_EQ(even.calls, 5) << c.name;
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(l->getlinestate(i, 0), i == 3 || i == 5) << c.name << i;
    // The select flags leave the current line alone.
    EXPECT_EQ(l->currentline(), 5) << c.name;
  }
  // No match at all: the deselected line 1 is the line changed; with nothing
  // selected nothing changes and the answer is 0.
  ownedList l(listVariable);
  numbered(*l, {1, 3});
  ASSERT_EQ(l->setlinestate(1, true, 0), 0);
  evenCondition even;
  std::int32_t first = -1;
  ASSERT_EQ(l->search(&even, selectAndDeselect, first), 0);
  EXPECT_EQ(first, 1);
  EXPECT_FALSE(l->getlinestate(1, 0));
  ASSERT_EQ(l->search(&even, selectAndDeselect, first), 0);
  EXPECT_EQ(first, 0);
}

// Beside the first line changed the search reports the first match: the line a caller
// that asks what was found answers, whatever the selection was before.
TEST(ListSearch, ReportsTheFirstMatchApartFromTheFirstLineChanged) {
  struct scenario {
    const char* name;
    std::initializer_list<std::int32_t> values;
    std::initializer_list<std::int32_t> selectedBefore;
    listSearch how;
    std::int32_t firstChanged;
    std::int32_t firstMatch;
  };
  for (const scenario& c : {
           scenario{"a selected odd line before the match", {1, 3, 4}, {1}, selectAndDeselect, 1, 3},
           scenario{"no match, a line deselected", {1, 3}, {1}, selectAndDeselect, 1, 0},
           scenario{"no match, nothing selected", {1, 3}, {}, selectAndDeselect, 0, 0},
           scenario{"deselecting alone", {1, 2, 4}, {1, 2, 3}, {.fromStart = true, .deselectNonMatches = true}, 1, 2},
           scenario{"finding the next", {1, 3, 6, 8}, {}, {.fromStart = true}, 3, 3},
       }) {
    SCOPED_TRACE(c.name);
    ownedList l(listVariable);
    numbered(*l, c.values);
    for (std::int32_t line : c.selectedBefore) ASSERT_EQ(l->setlinestate(line, true, 0), 0);
    evenCondition even;
    // Both start at -1, so an expected 0 proves that the search wrote it.
    listSearchLines found{-1, -1};
    ASSERT_EQ(l->search(&even, c.how, found), 0);
    EXPECT_EQ(found.firstChanged, c.firstChanged);
    EXPECT_EQ(found.firstMatch, c.firstMatch);
    // The line-number form reports the first line changed.
    std::int32_t first = -1;
    for (std::int32_t line = 1; line <= l->linecount(); ++line)
      ASSERT_EQ(l->setlinestate(line, false, 0), 0);
    for (std::int32_t line : c.selectedBefore) ASSERT_EQ(l->setlinestate(line, true, 0), 0);
    ASSERT_EQ(l->setlineno(0), 0);
    ASSERT_EQ(l->search(&even, c.how, first), 0);
    EXPECT_EQ(first, c.firstChanged);
  }
}

// Deselecting non-matches alone: of the selected lines 7, 1, 5, 1 searched for 7, the
// first line it changes is line 2.
TEST(ListSearch, DeselectNonMatchesReportsTheFirstLineItChanged) {
  class equalsSeven : public listcondition {
   public:
    errnum evaluate(lsttype& list, std::int32_t line) override { return intCell(list, line, 2) == 7 ? 0 : 1; }
  } seven;
  ownedList l(listVariable);
  numbered(*l, {7, 1, 5, 1});
  for (std::int32_t line = 1; line <= 4; ++line) ASSERT_EQ(l->setlinestate(line, true, 0), 0);
  std::int32_t first = -1;
  ASSERT_EQ(l->search(&seven, {.fromStart = true, .deselectNonMatches = true}, first), 0);
  EXPECT_EQ(first, 2);
  for (std::int32_t line = 1; line <= 4; ++line) EXPECT_EQ(l->getlinestate(line, 0), line == 1) << line;
}

TEST(ListSearch, ConditionErrorEndsTheSearch) {
  ownedList l(listVariable);
  numbered(*l, {2, 13, 4});
  evenCondition even;
  std::int32_t first = 0;
  EXPECT_EQ(l->search(&even, {.fromStart = true, .selectMatches = true}, first), 1234);
  EXPECT_TRUE(l->getlinestate(1, 0));
  EXPECT_FALSE(l->getlinestate(3, 0));
  l->setlistmode(true);
  EXPECT_EQ(l->search(&even, {.fromStart = true}, first), listRefused);
}

TEST(ListMerge, KeepsLineCounts) {
  ownedList target(listVariable), source(listVariable);
  numbered(*target, {1, 2});
  numbered(*source, {10, 20, 30, 40});
  ASSERT_EQ(source->setlinestate(2, true, 0), 0);
  ASSERT_EQ(source->setlinestate(4, true, 0), 0);
  ASSERT_EQ(target->merge(false, false, *source, 0), 0);
  EXPECT_EQ(target->linecount(), 6);
  EXPECT_EQ(intCell(*target, 6, 2), 40);
  ASSERT_EQ(target->merge(false, true, *source, 0), 0);
  EXPECT_EQ(target->linecount(), 8);
  EXPECT_EQ(intCell(*target, 7, 2), 20);
  ASSERT_EQ(target->merge(false, false, *source, 3), 0);
  EXPECT_EQ(target->linecount(), 9);
  ASSERT_EQ(target->merge(false, false, *source, 9), 0);
  EXPECT_EQ(target->linecount(), 9);
  EXPECT_EQ(source->linecount(), 4);
  // At max lines the merge stops after the lines that fitted.
  ASSERT_EQ(target->setmaxlines(11), 0);
  // Two of the four lines fit between 9 and 11. They stay in the target although the call answers
  // an error.
  EXPECT_EQ(target->merge(false, false, *source, 0), errListBeyondMaxLines);
  EXPECT_EQ(target->linecount(), 11);
}

TEST(ListMerge, ByNameMapsColumns) {
  ownedList target(listVariable);
  errnum e = 0;
  lsttype source(listVariable, e);
  int c = 0;
  const shortstr name(255, "COL2", csNative);
  ASSERT_EQ(source.addcolumn(c, nullptr, fieldType(ftInteger), nullptr, &name, true), 0);
  fval v;
  v.setInteger(5);
  ASSERT_EQ(source.putcell(1, 1, v, nullptr, false), 0);
  // The source's sole column, "COL2", is matched to "Col2", so its column 1 goes to column 2 of
  // the target and column 1 there stays empty. Matched by position, the 5 would have gone to
  // column 1.
  ASSERT_EQ(target->merge(true, false, source, 0), 0);
  EXPECT_EQ(intCell(*target, 1, 2), 5);
  EXPECT_EQ(textCell(*target, 1, 1), "");
}

TEST(ListCursor, OrderConditionAndEnds) {
  ownedList l(listVariable);
  numbered(*l, {5, 2, 8, 1, 4});
  sortspec spec;
  spec.count = 1;
  fref r;
  r.setDirect(110, 2);
  // The sort field names its column by reference, so column 2 must be bound to r before the cursor
  // is opened. The entries of spec.fields in use are counted from 1.
  l->setcolumn(2, r, false);
  spec.fields[1].ref = r;
  lsthandle h(l.list);
  std::unique_ptr<listcursor> cursor;
  ASSERT_EQ(h.opencursor(nullptr, &spec, cursor, false), 0);
  ASSERT_TRUE(cursor->hasorder());
  std::vector<std::int32_t> seen;
  std::int32_t line = 0;
  for (errnum s = h.fetch(cursor.get(), cursorFirst, false, line); s == 0;
       s = h.fetch(cursor.get(), cursorNext, false, line))
    seen.push_back(intCell(*l, line, 2));
  EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2, 4, 5, 8}));
  // After running off the end, the next fetch begins again at the smallest value. Stepping back
  // from there finds nothing, and a direction the cursor does not know is answered the same way.
  EXPECT_EQ(h.fetch(cursor.get(), cursorNext, false, line), 0);  // starts again
  EXPECT_EQ(intCell(*l, line, 2), 1);
  EXPECT_EQ(h.fetch(cursor.get(), cursorPrevious, false, line), cursorNoMore);
  EXPECT_EQ(h.fetch(cursor.get(), 7, false, line), cursorNoMore);
  lsthandle::closecursor(cursor);
  // With a condition and no order: the even values, backwards from the end.
  evenCondition even;
  ASSERT_EQ(h.opencursor(&even, nullptr, cursor, false), 0);
  seen.clear();
  for (errnum s = h.fetch(cursor.get(), cursorLast, false, line); s == 0;
       s = h.fetch(cursor.get(), cursorPrevious, false, line))
    seen.push_back(intCell(*l, line, 2));
  EXPECT_EQ(seen, (std::vector<std::int32_t>{4, 8, 2}));
  lsthandle::closecursor(cursor);
}

// ---------------------------------------------------------------------------------
// The handle

TEST(ListHandle, EmptyHandleAnswersNeutrally) {
  lsthandle h;
  fval v;
  fref r;
  ftyp t;
  shortstr s(255, csNative);
  // Set to something other than 0, so that the zeros expected later must come from nextcolfref and
  // fetch.
  std::int32_t line = 5;
  int column = 3;
  EXPECT_EQ(h.colcount(), 0);
  EXPECT_EQ(h.addcolumn(0, fieldType(ftInteger), nullptr), 0);
  EXPECT_EQ(h.findcolfref(r), 0);
  EXPECT_FALSE(h.nextcolfref(column, r));
  EXPECT_EQ(column, 0);
  h.coltype(1, t);
  EXPECT_EQ(t.type, ftEmpty);
  EXPECT_EQ(h.linecount(), 0);
  EXPECT_EQ(h.maxlines(), 0);
  EXPECT_EQ(h.lineno(), 0);
  EXPECT_EQ(h.kind(), listVariable);
  EXPECT_FALSE(h.changed());
  EXPECT_FALSE(h.isrowmode());
  EXPECT_EQ(h.setlineno(1), listRefused);
  EXPECT_EQ(h.setlinecount(1), listRefused);
  EXPECT_EQ(h.setmaxlines(1), listRefused);
  // insertline answers the new line's number, so failure has to be negative. On a live list that
  // is full, it is the negated error code.
  EXPECT_EQ(h.insertline(0, nullptr, 0), -1);
  EXPECT_EQ(h.deleteline(1), listRefused);
  EXPECT_EQ(h.clearline(1), listRefused);
  EXPECT_EQ(h.setlinetext(1, nullptr, 0), listRefused);
  h.linetext(1, s);
  EXPECT_EQ(s.length(), 0);
  EXPECT_EQ(h.linevalue(1), 0);
  EXPECT_EQ(h.setlinestate(1, true, 0), listRefused);
  EXPECT_FALSE(h.getlinestate(1, 0));
  EXPECT_EQ(h.selectlines(0, 1, 2), listRefused);
  h.getattrib(1, 1, ftInteger, 0, v);
  // The value is empty but carries the type that was asked for.
  EXPECT_EQ(v.type(), ftInteger);
  EXPECT_TRUE(v.isEmpty());
  EXPECT_EQ(h.getcell(1, 1, false), nullptr);
  h.setcell(1, 1, v);
  EXPECT_EQ(h.linetovars(nullptr, 1), listRefused);
  EXPECT_EQ(h.varstoline(nullptr, 1), listRefused);
  EXPECT_EQ(h.getdisklen(), 0);
  EXPECT_EQ(h.fetch(nullptr, cursorFirst, false, line), cursorNoMore);
  EXPECT_EQ(line, 0);
  h.free();
  EXPECT_EQ(h.word(), nullptr);
}

// A line filled from the items of a call: through the handle cell c takes the value
// of item c + 1 (the first item is the call's own); cells beyond the items stay.
TEST(ListHandle, ALineIsFilledFromTheCallsItems) {
  // Three items worth 100, 200 and 300, none of them naming a target. Item 1 is skipped, so column
  // 1 takes 200 and column 2 takes 300.
  class numbers final : public lineitems {
   public:
    std::int32_t count() const override { return 3; }
    bool target(std::int32_t, fref&) const override { return false; }
    bool value(std::int32_t n, fval& out) const override {
      out.setInteger(100 * n);
      return true;
    }
  } items;
  ownedList l(listVariable);
  numbered(*l, {1, 2});
  lsthandle h(l.list);
  ASSERT_EQ(h.varstoline(nullptr, 2, &items), 0);
  EXPECT_EQ(intCell(*l, 2, 2), 300);
  EXPECT_EQ(intCell(*l, 1, 2), 1);
  EXPECT_EQ(h.varstoline(nullptr, 3, &items), listRefused);
}

TEST(ListHandle, FreedListIsNoLongerLive) {
  lsthandle h;
  ASSERT_EQ(h.make(listVariable), 0);
  // Copying a handle copies the reference and not the list. Once h frees it, live() on the copy
  // answers nullptr and the copy behaves like an empty handle instead of reaching into freed
  // memory.
  lsthandle copy = h;
  EXPECT_NE(copy.live(), nullptr);
  h.free();
  EXPECT_EQ(copy.live(), nullptr);
  EXPECT_EQ(copy.linecount(), 0);
  EXPECT_FALSE(lsttype::isValid(nullptr));
  int notAList = 0;
  EXPECT_FALSE(lsttype::isValid(&notAList));
}

TEST(ListHandle, MakeKeepsTheListObject) {
  lsthandle h;
  ASSERT_EQ(h.make(listVariable), 0);
  lsttype* before = h.word();
  ASSERT_EQ(h.addcolumn(0, fieldType(ftInteger), nullptr), 1);
  ASSERT_GT(h.insertline(0, nullptr, 0), 0);
  // The same object is emptied and given the new kind, so pointers to it held elsewhere stay
  // usable. Columns and lines are gone afterwards.
  ASSERT_EQ(h.make(listFixed), 0);
  EXPECT_EQ(h.word(), before);
  EXPECT_EQ(h.kind(), listFixed);
  EXPECT_EQ(h.colcount(), 0);
  EXPECT_EQ(h.linecount(), 0);
  h.free();
}

TEST(ListHandle, LinesThroughTheHandle) {
  lsthandle h;
  ASSERT_EQ(h.make(listVariable), 0);
  ASSERT_EQ(h.addcolumn(0, fieldType(ftChar, 0, 10), nullptr), 1);
  const shortstr a(255, "a", csNative);
  EXPECT_EQ(h.insertline(0, &a, 0), 1);
  EXPECT_EQ(h.insertline(0, &a, 0), 2);
  ASSERT_EQ(h.setmaxlines(2), 0);
  EXPECT_EQ(h.insertline(0, &a, 0), -errListBeyondMaxLines.code);
  // With two lines these are the numbers just outside on either side, and -1, which these calls do
  // not take as the current line.
  for (std::int32_t bad : {0, 3, -1}) {
    EXPECT_EQ(h.deleteline(bad), listRefused) << bad;
    EXPECT_EQ(h.clearline(bad), listRefused) << bad;
  }
  EXPECT_EQ(h.linecount(), 2);
  EXPECT_EQ(h.deleteline(2), 0);
  EXPECT_EQ(h.linecount(), 1);
  shortstr out(255, csNative);
  h.linetext(1, out);
  EXPECT_EQ(text(out), "a");
  lsthandle copy;
  // Makes a second list with its own lines, which is why both handles are freed below. Row mode is
  // switched on in h alone.
  ASSERT_EQ(copy.copylist(h), 0);
  EXPECT_NE(copy.word(), h.word());
  EXPECT_EQ(copy.linecount(), 1);
  h.live()->setlistmode(true);
  EXPECT_EQ(h.linecount(), 1);
  EXPECT_EQ(h.maxlines(), 1);
  EXPECT_EQ(h.lineno(), 1);
  EXPECT_TRUE(h.isrowmode());
  copy.free();
  h.free();
}

TEST(ListHandle, TextListFromABuffer) {
  // Without the last flag '+' ends a line and the first zero byte ends the text, so 'x' is not
  // read, and the closing '+' adds no empty line.
  const std::uint8_t buffer[] = {'a', '+', 'b', '+', 'c', '+', 0, 'x', 0};
  lsthandle h;
  ASSERT_EQ(h.fromtext(csAnsi, buffer, sizeof(buffer), false), 0);
  EXPECT_EQ(h.kind(), listText);
  EXPECT_EQ(h.linecount(), 3);
  EXPECT_EQ(h.lineno(), 1);
  shortstr out(255, csAnsi);
  h.linetext(3, out);
  EXPECT_EQ(text(out), "c");
  h.free();
  // With the flag set, a zero byte ends each line, '+' is ordinary text and a second zero in a row
  // ends the list: "a+b" and "c".
  const std::uint8_t kept[] = {'a', '+', 'b', 0, 'c', 0, 0};
  ASSERT_EQ(h.fromtext(csAnsi, kept, sizeof(kept), true), 0);
  EXPECT_EQ(h.linecount(), 2);
  h.linetext(1, out);
  EXPECT_EQ(text(out), "a+b");
  h.free();
}

// A text list that runs out of memory part-way answers the error; it never passes a
// shorter list off as the whole text. (The first line's directory comes from the
// small-block allocator, which raises instead; a raise reaches the caller too.)
TEST(ListHandle, TextListAnswersTheLineItCannotStore) {
  constexpr std::int32_t lines = 300;
  std::vector<std::uint8_t> buffer;
  for (std::int32_t i = 0; i < lines; ++i) buffer.insert(buffer.end(), {'l', 'i', 'n', 'e', '+'});
  buffer.push_back(0);
  const auto length = static_cast<std::int32_t>(buffer.size());
  int answered = 0;
  // Moves the point of failure along by one allocation per round, so that memory runs out at
  // different stages of storing the lines.
  for (int passing = 0; passing < 40; ++passing) {
    lsthandle h;
    ASSERT_EQ(h.make(listText), 0);  // fromtext empties and reuses it
    memFailAllocationsAfter(passing, 1000);
    errnum e = 0;
    bool raised = false;
    try {
      e = h.fromtext(csAnsi, buffer.data(), length, false);
    } catch (const VLODBCexception&) {
      raised = true;
    }
    // Failure is switched off before the checks and h.free() run. A round may then end in a raise,
    // in success with all 300 lines, or in an error with fewer.
    memFailNextAllocations(0);
    if (raised) {
      EXPECT_LT(h.linecount(), lines) << passing;
    } else if (e == 0) {
      EXPECT_EQ(h.linecount(), lines) << passing;
    } else {
      ++answered;
      EXPECT_TRUE(e == errListMemory || e == errOutOfMemory) << e << " at " << passing;
      EXPECT_LT(h.linecount(), lines) << passing;
    }
    h.free();
  }
  // Without this the test would also pass if no round had returned an error.
  EXPECT_GT(answered, 0);  // the memory did run out while the lines were stored
}

TEST(ListHandle, ImageRoundTripAndSwap) {
  lsthandle a, b;
  ASSERT_EQ(a.make(listVariable), 0);
  ASSERT_EQ(a.addcolumn(0, fieldType(ftInteger), nullptr), 1);
  for (int i = 0; i < 3; ++i) ASSERT_GT(a.insertline(0, nullptr, 0), 0);
  std::vector<std::uint8_t> image(static_cast<std::size_t>(a.getdisklen()));
  a.todisk(image.data());
  ASSERT_EQ(b.makefromdisk(image.data(), static_cast<std::int64_t>(image.size()), nullptr, false), 0);
  EXPECT_EQ(b.linecount(), 3);
  const std::uint8_t junk[] = {0x55, 1, 2, 3, 4};
  lsthandle c;
  // Bytes that are no list image give an error, yet the handle ends up with an empty live list, so
  // it too has to be freed.
  EXPECT_EQ(c.makefromdisk(junk, sizeof(junk), nullptr, false), listMalformed);
  EXPECT_EQ(c.linecount(), 0);
  EXPECT_NE(c.live(), nullptr);
  ASSERT_EQ(b.setlinecount(5), 0);
  // The contents change places while each handle stays as it is: a now shows the five lines of b,
  // and b the three of a.
  ASSERT_EQ(a.swapcontents(b), 0);
  EXPECT_EQ(a.linecount(), 5);
  EXPECT_EQ(b.linecount(), 3);
  a.free();
  b.free();
  c.free();
}

}  // namespace

namespace {

TEST(ListValues, AppendingValuesAndAddingAColumnForAValue) {
  fval target, source;
  {
    errnum e = 0;
    lsttype* t = memNew<lsttype>(listVariable, e);
    int c = 0;
    ASSERT_EQ(t->addcolumn(c, nullptr, fieldType(ftInteger), nullptr, nullptr, true), 0);
    // A target in row mode has one line to begin with; appending must first turn it into an
    // ordinary list.
    t->setlistmode(true);
    target.setList(t, true, true);
    lsttype* s = memNew<lsttype>(listVariable, e);
    for (int k = 0; k < 2; ++k) {
      c = 0;
      ASSERT_EQ(s->addcolumn(c, nullptr, fieldType(ftInteger), nullptr, nullptr, true), 0);
    }
    for (std::int32_t i = 1; i <= 3; ++i) {
      fval v;
      v.setInteger(i * 7);
      ASSERT_EQ(s->putcell(i, 1, v, nullptr, false), 0);
    }
    source.setList(s, true, false);
  }
  lsttype::appendvalues(target, source, false);
  auto* t = dynamic_cast<lsttype*>(target.getList());
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->issinglerow());
  EXPECT_EQ(t->linecount(), 4);  // the row's one line and the three appended
  EXPECT_EQ(intCell(*t, 4, 1), 21);
  fval none;
  lsttype::appendvalues(target, none, false);  // an empty source adds one empty line
  EXPECT_EQ(t->linecount(), 5);

  fval holder, value;
  value.setInteger(99);
  ASSERT_EQ(lsttype::addcolumnfor(holder, value, fieldType(ftInteger), nullptr, true, false), 0);
  auto* made = dynamic_cast<lsttype*>(holder.getList());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->colcount(), 1);
  shortstr name(255, csNative);
  made->colname(1, name);
  EXPECT_EQ(text(name), "C1");
  EXPECT_EQ(intCell(*made, 1, 1), 99);
  value.setInteger(5);
  ASSERT_EQ(lsttype::addcolumnfor(holder, value, fieldType(ftInteger), nullptr, false, true), 0);
  made->colname(2, name);
  EXPECT_EQ(text(name), "C2");
  EXPECT_EQ(intCell(*made, 1, 2), 5);
  EXPECT_EQ(intCell(*made, 1, 1), 99);
}

TEST(ListValues, SelectionOverARangeKeepsTheLineCount) {
  errnum e = 0;
  lsttype l(listVariable, e);
  int c = 0;
  ASSERT_EQ(l.addcolumn(c, nullptr, fieldType(ftInteger), nullptr, nullptr, true), 0);
  ASSERT_EQ(l.setlinecount(600), 0);
  // The range is cut to the lines that exist: -5 to 300 selects 1 to 300, and 0 to 1000 below
  // covers 600 lines without adding more.
  ASSERT_EQ(l.selectlines(selSet, -5, 300, 20, true), 0);
  ASSERT_EQ(l.selectlines(selSave, 0, 1000, 20, true), 0);
  ASSERT_EQ(l.selectlines(selInvert, 200, 400, 20, true), 0);
  EXPECT_EQ(l.linecount(), 600);
  EXPECT_TRUE(l.getlinestate(199, 0));
  EXPECT_FALSE(l.getlinestate(200, 0));
  EXPECT_TRUE(l.getlinestate(350, 0));
  EXPECT_TRUE(l.getlinestate(300, 1));
  EXPECT_FALSE(l.getlinestate(301, 1));
  std::int32_t selected = 0;
  for (std::int32_t i = 1; i <= 600; ++i) selected += l.getlinestate(i, 0) ? 1 : 0;
  // Inverting 200 to 400 clears 200 to 300 and selects 301 to 400, which leaves 1 to 199 and those
  // hundred.
  EXPECT_EQ(selected, 199 + 100);
}

}  // namespace
