// The rows of a result kept packed: read back as they were kept, across blocks, with
// a value too large for a block of its own and one without a compact form among them,
// again after the store is cleared, and in blocks another store let go.
#include <gtest/gtest.h>

#include <string>

#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/base/memory.h"
#include "odbc/driver/packedrows.h"

namespace {

constexpr std::size_t columns = 3;

// Row r: its number, a text (70,000 characters for every thousandth row, else a few)
// and a null or a number.
void makeRow(int r, fval* row) {
  row[0].setInteger(r);
  const std::string text = r % 1000 == 7 ? std::string(70000, static_cast<char>('a' + r % 26)) : "row " + std::to_string(r);
  row[1].setChars(csNative, text.data(), static_cast<std::int32_t>(text.size()));
  if (r % 3 == 0) row[2].setNull(ftNumber, 2);
  else row[2].setNumber(r / 4.0, 2);
}

void expectRow(int r, fval* got) {
  fval want[columns];
  makeRow(r, want);
  for (std::size_t c = 0; c < columns; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(got[c].type(), want[c].type());
    EXPECT_EQ(got[c].isNull(), want[c].isNull());
    if (!want[c].isNull()) {
      EXPECT_EQ(got[c].compare(want[c]), 0);
    }
  }
}

TEST(PackedRows, RowsComeBackAsTheyWereKept) {
  packedRows store;
  constexpr int rows = 20000;  // a few megabytes: many blocks
  for (int pass = 0; pass < 2; ++pass) {
    store.clear();
    fval row[columns];
    for (int r = 0; r < rows; ++r) {
      makeRow(r, row);
      store.append(row, columns);
    }
    fval got[columns];
    for (int r = 0; r < rows; ++r) {
      SCOPED_TRACE(r);
      store.readnext(got, columns);
      expectRow(r, got);
      if (HasFailure()) return;
    }
  }
}

// The blocks a store lets go are taken by the next stores, with the old rows still in
// them: two stores filled in turn from them keep their own rows.
TEST(PackedRows, StoresTakeTheBlocksAnotherLetGo) {
  constexpr int rows = 20000;
  fval row[columns];
  {
    packedRows gone;
    for (int r = 0; r < rows; ++r) {
      makeRow(r, row);
      gone.append(row, columns);
    }
  }
  packedRows a, b;
  for (int r = 0; r < rows; ++r) {
    makeRow(rows + r, row);
    a.append(row, columns);
    makeRow(2 * rows + r, row);
    b.append(row, columns);
  }
  fval got[columns];
  for (int r = 0; r < rows; ++r) {
    SCOPED_TRACE(r);
    b.readnext(got, columns);
    expectRow(2 * rows + r, got);
    a.readnext(got, columns);
    expectRow(rows + r, got);
    if (HasFailure()) return;
  }
}

// A field reference held as an object has no compact form: it is moved into the
// store and handed back whole, in its place among the others.
TEST(PackedRows, AValueWithoutACompactFormIsKeptWhole) {
  packedRows store;
  for (int r = 0; r < 3; ++r) {
    fval row[2];
    row[0].setInteger(r);
    if (r == 1) row[1].setRefObject(memNew<fref>(), true);
    else row[1].setNull(ftInteger, 0);
    store.append(row, 2);
  }
  fval got[2];
  for (int r = 0; r < 3; ++r) {
    store.readnext(got, 2);
    EXPECT_EQ(got[0].getInteger(), r);
    EXPECT_EQ(got[1].kind(), r == 1 ? skFref : skNull);
  }
}

}  // namespace
