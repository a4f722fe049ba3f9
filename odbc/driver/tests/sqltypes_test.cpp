// The engine <-> SQL and C type maps and the column attributes of each SQL type.
#include <gtest/gtest.h>

#include <string>

#include "odbc/driver/resultset.h"
#include "odbc/driver/sqltypes.h"

namespace {

// The codes are written as plain numbers, not as the driver's constants, so a wrong constant
// cannot agree with itself.
TEST(SqlTypes, EngineToSqlAndC) {
  struct Case {
    std::int32_t type;
    std::uint8_t subtype;
    std::int32_t length;
    bool odbc2;
    std::int16_t sql;
    std::int16_t c;
  };
  // The length matters for texts and binary data: a text of 255 is still type 12 and one of 300 is
  // -1; binary data changes from -3 at 100 to -4 at 256. The ODBC 2 flag changes the date and time
  // codes, such as 91 to 9, and leaves booleans alone. Bit 0x20 marks whole numbers, but decimal
  // places in the low bits of 0x22 turn type 25 back into a floating number, while type 26 stays
  // byte-sized.
  const Case cases[] = {
      {21, 0, 40, false, 12, 1},      // character
      {21, 0, 255, false, 12, 1},
      {21, 0, 300, false, -1, 1},     // long character
      {22, 0, 0, false, -7, -7},      // boolean
      {22, 0, 0, true, -7, -7},
      {23, 0, 0, false, 91, 91},      // date
      {23, 2, 0, false, 91, 91},
      {23, 6, 0, false, 92, 92},      // time
      {23, 3, 0, false, 93, 93},      // date with time
      {23, 7, 0, false, 93, 93},
      {23, 0x0E, 0, false, 92, 92},   // only the low three bits count
      {23, 0, 0, true, 9, 9},
      {23, 6, 0, true, 10, 10},
      {23, 5, 0, true, 11, 11},
      {24, 0, 0, false, 4, -18},      // sequence
      {25, 24, 0, false, 8, 8},       // floating number
      {25, 0x20, 0, false, 4, -16},   // integral number
      {25, 0x22, 0, false, 8, 8},     // integral bit with decimal places
      {25, 2, 0, false, 8, 8},
      {26, 0, 0, false, 4, -16},      // integer
      {26, 0x20, 0, false, -6, -28},  // byte-sized integer
      {26, 0x22, 0, false, -6, -28},
      {26, 2, 0, false, 8, 8},        // integer with decimal places
      {35, 0, 0, false, 5, -15},      // short integer
      {28, 0, 100, false, -3, -2},    // binary
      {28, 0, 256, false, -4, -2},
      {99, 0, 0, false, -3, -2},      // any other type
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.subtype) + "/" +
                 std::to_string(c.length) + (c.odbc2 ? " odbc2" : ""));
    // The fourth argument selects the answer: false for the SQL type, true for the C type.
    EXPECT_EQ(sqlTypeOf(c.type, c.subtype, c.length, false, c.odbc2), c.sql);
    EXPECT_EQ(sqlTypeOf(c.type, c.subtype, c.length, true, c.odbc2), c.c);
  }
}

// A result column: a big integer (a count, a sum of integers) is SQL_BIGINT whatever
// its engine type; any other column has its engine type's SQL and C type.
TEST(SqlTypes, ResultColumns) {
  sqlColumnInfo count;
  count.type = 26;
  // Without this flag the same engine type 26 gives 4 and -16, as the plain column below shows.
  count.bigInteger = true;
  EXPECT_EQ(columnSqlType(count, false, false), -5);
  EXPECT_EQ(columnSqlType(count, true, false), -25);
  // A big integer keeps its code in ODBC 2 mode, unlike dates.
  EXPECT_EQ(columnSqlType(count, false, true), -5);
  sqlColumnInfo plain;
  plain.type = 26;
  EXPECT_EQ(columnSqlType(plain, false, false), 4);
  EXPECT_EQ(columnSqlType(plain, true, false), -16);
  plain.type = 23;
  // The ODBC 2 flag must reach the engine type's map: a date comes out as 9 and not as 91.
  EXPECT_EQ(columnSqlType(plain, false, true), 9);
}

TEST(SqlTypes, SqlToEngine) {
  struct Case {
    std::int16_t sql;
    bool known;
    std::int32_t type;
    std::uint8_t subtype;
  };
  // This is no exact inverse of the map above. Types 1, 12 and -1 all lead to engine type 21, so
  // the length class is lost, and -5 leads to 25 with subtype 32, which maps back to 4. Type -2 is
  // refused as an SQL type here, although the other map gives it as a C type.
  const Case cases[] = {
      {1, true, 21, 255},  {12, true, 21, 255}, {-1, true, 21, 255}, {4, true, 26, 0},
      {5, true, 35, 0},    {8, true, 25, 24},   {9, true, 23, 255},  {11, true, 23, 255},
      {91, true, 23, 255}, {93, true, 23, 255}, {10, true, 23, 6},   {92, true, 23, 6},
      {-7, true, 22, 255}, {-6, true, 26, 32},  {-4, true, 28, 255}, {-3, true, 28, 255},
      {-2, false, 0, 0},   {0, false, 0, 0},    {7, false, 0, 0},    {-11, false, 0, 0},
      // Parameter types of exact and 64-bit numbers.
      {2, true, 25, 24},   {3, true, 25, 24},   {-5, true, 25, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // These start values are no results the table expects, so the checks below can tell whether an
    // unknown type left both outputs untouched.
    std::int32_t type = -1;
    std::uint8_t subtype = 77;
    EXPECT_EQ(engineTypeOf(c.sql, type, subtype), c.known);
    if (c.known) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(subtype, c.subtype);
    } else {
      EXPECT_EQ(type, -1);
      EXPECT_EQ(subtype, 77);
    }
  }
}

TEST(SqlTypes, DateTimeAndIntervalCodes) {
  struct Case {
    std::int16_t concise;
    std::int16_t code;  // 0: not a date-time type
  };
  // The ODBC 2 and ODBC 3 codes of one kind share a code: 9 and 91 give 1, 10 and 92 give 2, 11
  // and 93 give 3. The last two rows are types that have nothing to do with dates.
  const Case cases[] = {{9, 1}, {91, 1}, {10, 2}, {92, 2}, {11, 3}, {93, 3}, {12, 0}, {8, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.concise);
    // For a type that is no date or time, the function returns false and both outputs must keep
    // the -1 set here.
    std::int16_t verbose = -1;
    std::int16_t code = -1;
    EXPECT_EQ(dateTimeCodeOf(c.concise, verbose, code), c.code != 0);
    // The verbose type is 9 for all three kinds; the kind itself is told by the code alone.
    EXPECT_EQ(verbose, c.code != 0 ? 9 : -1);
    EXPECT_EQ(code, c.code != 0 ? c.code : -1);
  }
  // The way back needs the flag to choose between the two sets of codes: kind 2 is 10 with the
  // flag, while kinds 1 and 3 are 91 and 93 without it.
  EXPECT_EQ(conciseDateTimeType(1, false), 91);
  EXPECT_EQ(conciseDateTimeType(3, false), 93);
  EXPECT_EQ(conciseDateTimeType(2, true), 10);
  // 0 and 4 lie just outside the valid kinds 1 to 3 and give no type.
  EXPECT_FALSE(conciseDateTimeType(0, false).has_value());
  EXPECT_FALSE(conciseDateTimeType(4, true).has_value());
  // An interval's C type is 100 plus its code. Codes 1 and 13 are the ends of the valid range, and
  // 0 and 14 the first values beyond them.
  EXPECT_EQ(intervalCType(1), 101);
  EXPECT_EQ(intervalCType(13), 113);
  EXPECT_FALSE(intervalCType(0).has_value());
  EXPECT_FALSE(intervalCType(14).has_value());
}

TEST(SqlTypes, Attributes) {
  struct Case {
    std::int16_t sql;
    std::int32_t length;
    bool odbc2;
    const char* name;  // null: none
    std::int32_t display, len, octet;
    std::int32_t transfer;  // -99: none
    std::int32_t columnSize;  // -99: none
    std::int16_t digits;  // -99: none
    std::int16_t searchable, isUnsigned;
    bool quoted;
    std::int16_t radix;  // -99: none
    std::int16_t fixed, caseSensitive;
  };
  // Stands for an attribute that has no value. It must differ from every real value in the table;
  // 0 and -4 would not do, since both occur as results.
  constexpr std::int32_t n = -99;
  // A length of 0 means that none is known, and the type's default applies: VARCHAR then has
  // 10000000 with a transfer length of 0, while a length of 40 gives 40 throughout. Types without
  // a name share one fallback row. The radix 10 of dates and times belongs to the codes 9, 10 and
  // 11 in ODBC 2 mode; 9 without the flag and 91 with it have none.
  const Case cases[] = {
      {-7, 0, false, "BIT", 1, 0, 0, 1, 1, n, 3, 1, false, n, 0, 0},
      {-6, 0, false, "TINYINT", 4, 0, 0, 1, 3, 0, 3, 1, false, 10, 1, 0},
      {-4, 0, false, "LONGVARBINARY", 2147483632, 2147483632, 2147483632, 0, -4, n, 0, 1, false,
       n, 0, 0},
      {-3, 0, false, "VARBINARY", 2147483632, 2147483632, 2147483632, 0, -4, n, 0, 1, false, n,
       0, 0},
      {-3, 100, false, "VARBINARY", 100, 100, 100, 100, 100, n, 0, 1, false, n, 0, 0},
      {-2, 0, false, nullptr, 1, 0, 0, n, n, n, 0, 1, false, n, 0, 0},
      {-1, 0, false, "LONGVARCHAR", 10000000, 10000000, 10000000, 0, 10000000, n, 3, 1, true, n,
       0, 1},
      {-1, 300, false, "LONGVARCHAR", 300, 300, 300, 300, 300, n, 3, 1, true, n, 0, 1},
      {1, 0, false, nullptr, 1, 0, 0, n, n, n, 0, 1, false, n, 0, 0},
      {4, 0, false, "INTEGER", 11, 0, 0, 4, 10, 0, 3, 0, false, 10, 1, 0},
      {5, 0, false, "SMALLINT", 6, 0, 0, 2, 5, 0, 3, 0, false, 10, 1, 0},
      {-5, 0, false, "BIGINT", 20, 0, 0, 8, 19, 0, 3, 0, false, 10, 1, 0},
      {8, 0, false, "REAL", 22, 0, 0, 8, 15, n, 3, 0, false, 2, 0, 0},
      {91, 0, false, "DATE", 10, 10, 0, 6, 10, n, 3, 1, true, n, 0, 0},
      {9, 0, true, "DATE", 10, 10, 0, 6, 10, n, 3, 1, true, 10, 0, 0},
      {9, 0, false, "DATE", 10, 10, 0, 6, 10, n, 3, 1, true, n, 0, 0},
      {91, 0, true, "DATE", 10, 10, 0, 6, 10, n, 3, 1, true, n, 0, 0},
      {92, 0, false, "TIME", 8, 8, 0, 6, 8, 0, 3, 1, true, n, 0, 0},
      {10, 0, true, "TIME", 8, 8, 0, 6, 8, 0, 3, 1, true, 10, 0, 0},
      {93, 0, false, "TIMESTAMP", 19, 19, 0, 16, 19, 0, 3, 1, true, n, 0, 0},
      {11, 0, true, "TIMESTAMP", 19, 19, 0, 16, 19, 0, 3, 1, true, 10, 0, 0},
      {12, 0, false, "VARCHAR", 10000000, 10000000, 10000000, 0, 10000000, n, 3, 1, true, n, 0,
       1},
      {12, 40, false, "VARCHAR", 40, 40, 40, 40, 40, n, 3, 1, true, n, 0, 1},
      {3, 0, false, nullptr, 1, 0, 0, n, n, n, 0, 1, false, n, 0, 0},  // not named: as CHAR
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sql) + "/" + std::to_string(c.length) +
                 (c.odbc2 ? " odbc2" : ""));
    const sqlTypeAttributes a = sqlTypeAttributesOf(c.sql, c.length, c.odbc2);
    EXPECT_EQ(a.typeName.has_value(), c.name != nullptr);
    // The check before this one does not stop the test, so a missing name must be ruled out again
    // before it is dereferenced.
    if (c.name != nullptr && a.typeName) {
      EXPECT_EQ(*a.typeName, c.name);
    }
    EXPECT_EQ(a.displaySize, c.display);
    EXPECT_EQ(a.length, c.len);
    EXPECT_EQ(a.octetLength, c.octet);
    // Optional attributes are compared through the marker, so a value that should be absent, or
    // one that is missing, both show up as a mismatch with -99.
    EXPECT_EQ(a.transferOctetLength.value_or(n), c.transfer);
    EXPECT_EQ(a.columnSize.value_or(n), c.columnSize);
    EXPECT_EQ(a.decimalDigits.value_or(static_cast<std::int16_t>(n)), c.digits);
    EXPECT_EQ(a.searchable, c.searchable);
    EXPECT_EQ(a.isUnsigned, c.isUnsigned);
    EXPECT_EQ(a.literalPrefix.has_value(), c.quoted);
    // Whether a prefix exists was compared above; its content is read only if there is one, and it
    // is the single quote for texts, dates and times alike.
    if (a.literalPrefix) {
      EXPECT_EQ(*a.literalPrefix, "'");
    }
    EXPECT_EQ(a.radix.value_or(static_cast<std::int16_t>(n)), c.radix);
    EXPECT_EQ(a.fixedPrecisionScale, c.fixed);
    EXPECT_EQ(a.caseSensitive, c.caseSensitive);
  }
}

// A described column: the engine type's SQL type, then its attributes by length.
TEST(SqlTypes, DescribedCharacterColumns) {
  // A length of 300 is beyond the limit for short texts, so the first step picks the long type.
  // The same length must be given again in the second step, or the attributes would show the
  // default 10000000.
  const std::int16_t longType = sqlTypeOf(21, 0, 300, false, false);
  EXPECT_EQ(longType, sqlType::longVarChar);
  EXPECT_EQ(sqlTypeAttributesOf(longType, 300, false).length, 300);
  // A length of 40 stays with the short type, and the attributes again carry the column's own
  // length.
  const std::int16_t shortType = sqlTypeOf(21, 0, 40, false, false);
  EXPECT_EQ(shortType, sqlType::varchar);
  EXPECT_EQ(sqlTypeAttributesOf(shortType, 40, false).length, 40);
}

}  // namespace
