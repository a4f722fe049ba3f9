// List sorting: the buffered sort, the direct sort and the sort order give the same
// order for the same lines on every kind of sort key (national-order text, integers,
// numbers, dates, descending, several segments), and the refusals of the sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/datetime.h"
#include "engine/base/locdata.h"
#include "engine/base/params.h"
#include "engine/base/engineservices.h"
#include "engine/store/listcursor.h"
#include "engine/store/lstkeys.h"
#include "engine/store/lsttype.h"
#include "rowfixtures.h"

namespace {

// These numbers double as positions: column c takes types[c - 1] in sortedList and field c of
// columnRef, so a new column must be added in all three places.
constexpr int colId = 1, colText = 2, colInt = 3, colNumber = 4, colDate = 5;
constexpr std::int32_t bigLines = 20000;
// Large enough that the key buffer does not limit the tests' lists: 20,000 lines with a 4-byte key
// need 160,016 bytes.
constexpr std::int64_t unlimited = 0x7F000000;

// The columns are bound to # variables 110/1..5, so sort specifications name them.
fref columnRef(int column) {
  fref r;
  r.setDirect(110, static_cast<std::int16_t>(column));
  return r;
}

// Owns a list filled from a fixed seed, so two instances of the same kind and line count hold the
// same cells. The tests rely on this: they sort one copy in one way, another copy in another way,
// and compare the ids.
struct sortedList {
  lsttype* list = nullptr;
  sortedList(std::int32_t kind, std::int32_t lines) {
    errnum e = 0;
    list = memNew<lsttype>(kind, e);
    const ftyp types[] = {fieldType(ftInteger), fieldType(ftChar, 1, 12), fieldType(ftInteger),
                          fieldType(ftNumber, 2), fieldType(ftDate)};
    for (int c = 1; c <= 5; ++c) {
      int column = 0;
      const fref r = columnRef(c);
      const std::string name = "C" + std::to_string(c);
      const shortstr n(255, name.c_str(), csNative);
      // Expectations with EXPECT are used here because the ASSERT macros return from the function,
      // which a constructor does not allow.
      EXPECT_EQ(list->addcolumn(column, &r, types[c - 1], nullptr, &n, true), 0);
    }
    // The order of the draws is part of the test data: a line takes three for the text, one for
    // the integer, one for the number and three for the date. An added or moved draw changes the
    // values that follow it.
    std::uint32_t seed = 12345;
    auto next = [&seed]() {
      seed = seed * 1103515245u + 12345u;
      // Bits 8 to 23 are used because the lowest bits of such a generator repeat after a few
      // steps. The first draw from seed 12345 is 56342, and 56342 % 6 = 2 makes the first text
      // start with 'c'.
      return (seed >> 8) & 0xFFFF;
    };
    for (std::int32_t i = 1; i <= lines; ++i) {
      std::int32_t line = 0;
      EXPECT_EQ(list->addline(line), 0);
      fval id, t, n, x, d;
      // The id is the line's number before any sort, so reading the ids afterwards shows where
      // each line went.
      id.setInteger(i);
      // Few distinct texts and numbers, so that equal keys are common.
      std::string s;
      // Three letters out of six give at most 216 texts, so 20,000 lines must contain many equal
      // text keys.
      for (int k = 0; k < 3; ++k) s += static_cast<char>("abcABC"[next() % 6]);
      t.setChars(csNative, s.data(), static_cast<std::int32_t>(s.size()));
      n.setInteger(static_cast<std::int32_t>(next() % 500) - 250);
      // The values run from -250.00 to 249.75 in steps of 0.25, which are exact both in binary and
      // with two decimals, so rounding cannot disturb the order.
      x.setNumber((static_cast<double>(next() % 2000) - 1000) / 4, 2);
      daterec dr;
      dr.year = static_cast<std::int16_t>(1990 + next() % 30);
      dr.month = static_cast<std::int8_t>(1 + next() % 12);
      // Stopping at day 28 keeps the date valid in all months, February included.
      dr.day = static_cast<std::int8_t>(1 + next() % 28);
      dr.hasDate = 1;
      d.setDate(dr);
      list->setcell(line, colId, id);
      list->setcell(line, colText, t);
      list->setcell(line, colInt, n);
      list->setcell(line, colNumber, x);
      list->setcell(line, colDate, d);
    }
    list->loadline(-1, false);
  }
  ~sortedList() { memDelete(list); }
  std::vector<std::int32_t> ids() const {
    std::vector<std::int32_t> out;
    for (std::int32_t i = 1; i <= list->linecount(); ++i) {
      fval v;
      list->getattrib(i, colId, ftInteger, 0, v);
      out.push_back(v.getInteger());
    }
    return out;
  }
};

// A national order in which lower-case letters sort before upper-case ones and 'b'
// before 'a': text keys then order differently from their bytes.
struct nationalRanks {
  std::uint8_t rank[256];
  nationalRanks() {
    // Lists the byte values in their sort order, from which deriveTables fills rank. Zero comes
    // first, the six letters take places 1 to 6, and the other 249 values follow ascending from
    // place 7, so the 256 places are filled exactly once.
    std::uint8_t order[256];
    int k = 0;
    order[k++] = 0;
    const char* first = "bacBAC";
    for (const char* p = first; *p != 0; ++p) order[k++] = static_cast<std::uint8_t>(*p);
    for (int c = 1; c < 256; ++c)
      if (std::string(first).find(static_cast<char>(c)) == std::string::npos)
        order[k++] = static_cast<std::uint8_t>(c);
    LOCdata::deriveTables(order, rank);
  }
};

// The name becomes part of the test's name in the parameterised suite, so it must be unique and
// consist of letters, digits or underscores.
struct keyCase {
  const char* name;
  std::vector<std::pair<int, bool>> segments;  // column, descending
  bool national;
};

class ListSortModes : public ::testing::TestWithParam<keyCase> {};

// Segments are added in order of significance, the first deciding before the second. A failed
// ASSERT leaves only this helper; the caller carries on with an incomplete key.
void addSegments(lsttype& list, lstkey& key, const keyCase& c, const nationalRanks& ranks) {
  for (const auto& [column, descending] : c.segments)
    ASSERT_GT(key.addlistcolumn(list, column, false, descending), 0);
  if (c.national) key.settable(ranks.rank);
}

// Every pair of neighbours is in key order.
void expectOrdered(lsttype& list, const dmkey& key) {
  std::vector<std::uint8_t> a(static_cast<std::size_t>(key.total())), b(a.size());
  // Checking neighbours is enough, since the order is transitive. Equal keys pass, and a list of
  // one line has no pair to check.
  for (std::int32_t i = 1; i < list.linecount(); ++i) {
    buildfromline(key, list, i, a.data());
    buildfromline(key, list, i + 1, b.data());
    ASSERT_LE(key.compare(a.data(), b.data()), 0) << "lines " << i << " and " << i + 1;
  }
}

// Runs the three sorts on separate but identical lists, because the first two move lines and would
// hand the next one input that is already sorted.
void expectModesAgree(const keyCase& c, std::int32_t kind) {
  const nationalRanks ranks;
  {
    SCOPED_TRACE(kind);
    sortedList buffered(kind, bigLines), direct(kind, bigLines), ordered(kind, bigLines);
    lstkey kb(*buffered.list), kd(*direct.list), ko(*ordered.list);
    addSegments(*buffered.list, kb, c, ranks);
    addSegments(*direct.list, kd, c, ranks);
    addSegments(*ordered.list, ko, c, ranks);

    // Calls quicksort itself rather than sort, which would turn to the direct sort when the buffer
    // is too small and so hide that the buffered way had failed.
    ASSERT_EQ(buffered.list->quicksort(kb, false, unlimited), 0);
    ASSERT_EQ(direct.list->sortdirect(kd, false), 0);
    // Line numbers start at 1, so element 0 is spare and is skipped when the order is copied
    // below.
    std::vector<std::int32_t> order(static_cast<std::size_t>(bigLines) + 1);
    ASSERT_EQ(ordered.list->sortorder(ko, order.data(), false), 0);

    const std::vector<std::int32_t> ids = buffered.ids();
    EXPECT_EQ(ids, direct.ids());
    std::vector<std::int32_t> fromOrder(order.begin() + 1, order.end());
    EXPECT_EQ(ids, fromOrder);  // line i of the unsorted list has id i
    EXPECT_EQ(ordered.ids()[0], 1);  // sortorder moves no line
    // Agreement alone would also hold if all three were wrong in the same way, so the result is
    // checked against the key as well.
    expectOrdered(*buffered.list, kb);
  }
}

TEST_P(ListSortModes, BufferedDirectAndOrderAgree) { expectModesAgree(GetParam(), listVariable); }

TEST(ListSort, FixedKindsSortAlike) {
  const keyCase c{"TextThenDescendingDate", {{colText, false}, {colDate, true}}, true};
  expectModesAgree(c, listFixed);
  expectModesAgree(c, listFixedLayout);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ListSortModes,
    ::testing::Values(keyCase{"NationalText", {{colText, false}}, true},
                      keyCase{"Integer", {{colInt, false}}, false},
                      keyCase{"Number", {{colNumber, false}}, false},
                      keyCase{"Date", {{colDate, false}}, false},
                      keyCase{"DescendingNumber", {{colNumber, true}}, false},
                      keyCase{"TextThenDescendingDate", {{colText, false}, {colDate, true}}, true}),
    [](const ::testing::TestParamInfo<keyCase>& p) { return std::string(p.param.name); });

TEST(ListSort, NationalOrderDiffersFromByteOrder) {
  const nationalRanks ranks;
  sortedList l(listVariable, 200);
  // In byte order the first text would begin with 'A' and the last with 'c'; the rank table makes
  // them 'b' and 'C'. The 200 fixed lines must contain texts beginning with both letters.
  lstkey key(*l.list, colText, false, false);
  key.settable(ranks.rank);
  ASSERT_EQ(l.list->sort(key, false), 0);
  // columnText is given no line number, so the wanted line is loaded first.
  l.list->loadline(1, false);
  const std::string first = columnText(*l.list, colText);
  l.list->loadline(l.list->linecount(), false);
  const std::string last = columnText(*l.list, colText);
  EXPECT_EQ(first.substr(0, 1), "b");
  EXPECT_EQ(last.substr(0, 1), "C");
}

TEST(ListSort, LargeKeyBufferFallsBackToTheDirectSortWithTheSameOrder) {
  // 20,000 lines and a 4-byte key need (20,000 + 2) x 8 = 160,016 bytes of keys,
  // more than a key buffer of the engine's old 65,520 bytes.
  constexpr std::int64_t smallBuffer = 65520;
  sortedList a(listVariable, bigLines), b(listVariable, bigLines);
  lstkey ka(*a.list, colInt, false, false), kb(*b.list, colInt, false, false);
  // Pins the key length on which the buffer calculation above rests.
  ASSERT_EQ(ka.total(), 4);
  EXPECT_EQ(a.list->quicksort(ka, false, smallBuffer), errOutOfMemory);
  // The sort must keep the current line's number, 7, whichever line has moved there.
  a.list->setlineno(7).ignore();
  ASSERT_EQ(a.list->sort(ka, false, smallBuffer), 0);
  EXPECT_EQ(a.list->currentline(), 7);
  ASSERT_EQ(b.list->quicksort(kb, false, unlimited), 0);
  // List a went through the refused quicksort before it was sorted, so this also shows that the
  // refusal did not disturb the result.
  EXPECT_EQ(a.ids(), b.ids());
  EXPECT_TRUE(a.list->listchanged());
}

TEST(ListSort, SortBySpecification) {
  sortedList a(listVariable, 500), b(listVariable, 500);
  // The fields count from 1. The id as second field makes the whole key unique, so exactly one
  // order is right.
  sortspec spec;
  spec.count = 2;
  spec.fields[1].ref = columnRef(colInt);
  spec.fields[1].flags[sortFlagDescending] = 1;
  spec.fields[2].ref = columnRef(colId);
  ASSERT_EQ(a.list->sortby(spec, false), 0);
  lstkey key(*b.list, colInt, false, true);
  ASSERT_GT(key.addlistcolumn(*b.list, colId, false, false), 0);
  ASSERT_EQ(b.list->sort(key, false), 0);
  EXPECT_EQ(a.ids(), b.ids());
  expectOrdered(*a.list, key);
}

// A calculation as a sort field: the parameter services evaluate it with the line the
// key is built for made the list's current line. This one answers the negated integer
// column of that line, so sorting by it orders the integers from the highest down.
class negatedColumn final : public defaultParameterServices {
 public:
  // Answers for the current line of `list`, which the test must point at the list in use before it
  // opens the cursor or sorts.
  void evaluate(void*, int, const std::uint8_t*, std::int32_t, std::int32_t word, std::int16_t,
                fval& out) override {
    ++calls;
    fval v;
    list->getattrib(-1, colInt, ftInteger, 0, v);
    if (word == ftChar) {
      char text4[16];
      // Integers from -250 to 249 become 1250 down to 0751. The four padded digits make text order
      // equal numeric order: 249 gives "0751" and sorts first, -250 gives "1250" and sorts last.
      std::snprintf(text4, sizeof text4, "%04d", static_cast<int>(1000 - v.getInteger()));
      const std::string text = text4;
      out.setChars(csNative, text.data(), static_cast<std::int32_t>(text.size()));
    } else {
      out.setNumber(-static_cast<double>(v.getInteger()), 0);
    }
  }
  lsttype* list = nullptr;
  int calls = 0;
};

std::vector<std::int32_t> integersInOrder(lsttype& list, const std::vector<std::int32_t>& lines) {
  std::vector<std::int32_t> out;
  for (std::int32_t line : lines) {
    fval v;
    list.getattrib(line, colInt, ftInteger, 0, v);
    out.push_back(v.getInteger());
  }
  return out;
}

TEST(ListSort, ACalculatedSortFieldSortsByTheCalculationOfEachLine) {
  for (bool asText : {false, true}) {
    SCOPED_TRACE(asText ? "asking for text" : "its own number");
    sortedList a(listVariable, 300), b(listVariable, 300);
    negatedColumn services;
    engineServices parts;
    parts.parameters = &services;
    // Declared after `services` and `parts`, so it is destroyed before them and they outlive the
    // installation.
    scopedEngineServices installed(parts);
    sortspec spec;
    spec.count = 2;
    auto calc = memNew<parmrec>();
    const std::uint8_t data[] = {'x'};
    calc->set(frefscope(), 1, data, 1, asText ? ftChar : 0, 0, 0);
    spec.fields[1].setCalc(calc, true);
    spec.fields[2].ref = columnRef(colId);
    // The list cursor walks the lines in the calculation's order without moving them.
    services.list = b.list;
    listcursor cursor;
    ASSERT_EQ(cursor.open(*b.list, nullptr, &spec, false), 0);
    EXPECT_TRUE(cursor.hasorder());
    std::vector<std::int32_t> walked;
    std::int32_t line = 0;
    // Any status other than 0 ends the loop, an error included; the check for 300 lines below
    // catches a walk that stopped early.
    for (errnum st = cursor.fetch(*b.list, cursorFirst, line); st == 0; st = cursor.fetch(*b.list, cursorNext, line))
      walked.push_back(line);
    cursor.close();
    ASSERT_EQ(walked.size(), 300u);
    // Sorting moves the lines into the same order.
    services.list = a.list;
    services.calls = 0;
    ASSERT_EQ(a.list->sortby(spec, false), 0);
    // A lower bound, because the sort may evaluate a line more than once. The counter was reset
    // above, so the cursor's calls are not included.
    EXPECT_GE(services.calls, 300);
    std::vector<std::int32_t> lines;
    for (std::int32_t i = 1; i <= 300; ++i) lines.push_back(i);
    const std::vector<std::int32_t> sorted = integersInOrder(*a.list, lines);
    // Ascending when read backwards means that the integers never rise from line to line, with
    // equal neighbours allowed.
    EXPECT_TRUE(std::is_sorted(sorted.rbegin(), sorted.rend()));
    EXPECT_EQ(integersInOrder(*b.list, walked), sorted);
    // Equal integers keep their ids in ascending order (the second sort field).
    const std::vector<std::int32_t> ids = a.ids();
    for (std::size_t i = 1; i < ids.size(); ++i)
      if (sorted[i] == sorted[i - 1]) {
        EXPECT_LT(ids[i - 1], ids[i]) << i;
      }
  }
}

TEST(ListSort, Refusals) {
  sortedList l(listVariable, 12);
  // A key without segments gives nothing to sort by, and the sort refuses it.
  lstkey none(*l.list);
  EXPECT_EQ(l.list->sort(none, false), listRefused);
  lstkey key(*l.list, colInt, false, false);
  // Column numbers outside the list give no segment.
  lstkey outside(*l.list, 99, false, false);
  EXPECT_EQ(outside.count(), 0);

  errnum e = 0;
  lsttype empty(listVariable, e);
  int c = 0;
  ASSERT_EQ(empty.addcolumn(c, nullptr, fieldType(ftInteger), nullptr, nullptr, false), 0);
  lstkey ek(empty, 1, false, false);
  // An empty list is no reason for a refusal: the sort succeeds with nothing to do. The refusals
  // below therefore come from the list's kind or mode, even where the list has no line.
  EXPECT_EQ(empty.sort(ek, false), 0);

  lsttype text(listText, e);
  ASSERT_EQ(text.addcolumn(c, nullptr, fieldType(ftInteger), nullptr, nullptr, false), 0);
  std::int32_t line = 0;
  ASSERT_EQ(text.addline(line), 0);
  lstkey tk(text, 1, false, false);
  EXPECT_EQ(text.sort(tk, false), listRefused);

  lsttype row(listVariable, e);
  ASSERT_EQ(row.addcolumn(c, nullptr, fieldType(ftInteger), nullptr, nullptr, false), 0);
  row.setlistmode(true);
  lstkey rk(row, 1, false, false);
  EXPECT_EQ(row.sort(rk, false), listRefused);
  EXPECT_EQ(row.sortdirect(rk, false), listRefused);
}

TEST(ListSort, TenLinesAndElevenLines) {
  // Covers a single line, which has no pair to exchange, and the lengths on both sides of ten.
  // Both sorts must also place lines with equal numbers alike.
  for (std::int32_t n : {1, 2, 10, 11, 12, 50}) {
    sortedList a(listVariable, n), b(listVariable, n);
    lstkey ka(*a.list, colNumber, false, false), kb(*b.list, colNumber, false, false);
    ASSERT_EQ(a.list->quicksort(ka, false, unlimited), 0);
    ASSERT_EQ(b.list->sortdirect(kb, false), 0);
    EXPECT_EQ(a.ids(), b.ids()) << n;
    expectOrdered(*a.list, ka);
  }
}

TEST(ListSort, DependentsFollowTheExchanges) {
  sortedList base(listVariable, 300);
  errnum e = 0;
  lsttype* dep = memNew<lsttype>(listVariable, e);
  int c = 0;
  ASSERT_EQ(dep->addcolumn(c, nullptr, fieldType(ftInteger), nullptr, nullptr, false), 0);
  base.list->adddependent(*dep);
  ASSERT_EQ(dep->linecount(), 300);
  // The dependent's cell starts equal to the id of the base line beside it, so after the sort any
  // line that did not move along shows as a mismatch.
  for (std::int32_t i = 1; i <= 300; ++i) {
    fval v;
    v.setInteger(i);
    dep->setcell(i, 1, v);
  }
  lstkey key(*base.list, colText, false, false);
  ASSERT_EQ(base.list->quicksort(key, false, unlimited), 0);
  const std::vector<std::int32_t> ids = base.ids();
  for (std::int32_t i = 1; i <= 300; ++i) {
    fval v;
    dep->getattrib(i, 1, ftInteger, 0, v);
    ASSERT_EQ(v.getInteger(), ids[static_cast<std::size_t>(i - 1)]) << i;
  }
  // Deleting a line of the base deletes it in the dependent; clearing destroys it.
  ASSERT_EQ(base.list->deleteline(1), 0);
  EXPECT_EQ(dep->linecount(), 299);
  // From here on `dep` must not be used, so the check asks the base list for its first dependent
  // instead.
  base.list->clear();
  EXPECT_EQ(base.list->firstdependent(), nullptr);
}

}  // namespace
