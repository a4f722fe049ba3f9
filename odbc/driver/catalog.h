// The catalog functions: SQLTables, SQLColumns, SQLStatistics and SQLSpecialColumns
// answer from the data file's class definitions (the catalog lists,
// cataloglists.h): the classes the user may see are the tables, their fields the
// columns, their indexes the statistics and row identifiers. SQLGetTypeInfo lists the
// SQL types (catalogtypeinfo.h). Each builds its whole result at once (catalogresult.h)
// and opens it as the statement's cursor (odbcStmt::openCatalogResult), replacing
// whatever was prepared; the rows are then fetched like any other; SQLRowCount gives
// their number.
//
// Common rules:
// - an open cursor: "24000" (31144);
// - names arrive in the client's set (SQL_NTS allowed; another negative length, or a
//   name longer than 255 characters in Windows ANSI: "HY090" (31191)) and are
//   compared in Windows ANSI; result texts are class and field names, the qualifier
//   text (31007) as every table's schema, and the driver's own words;
// - the driver has no catalogs: a non-empty catalog name is "HYC00" (31162);
// - with the statement's metadata id off, table and column names are patterns ('%'
//   any run, '_' any one character, '\' takes the next one literally); with it on,
//   names compared without regard to case;
// - the login table ODBCUSERS is never reported and never found;
// - engine errors while reading the lists raise the driver's exception ("HY000").
//
// The result columns (names, order and SQL types) are those of ODBC 3:
//   SQLTables          TABLE_CAT, TABLE_SCHEM, TABLE_NAME, TABLE_TYPE, REMARKS (all
//                      VARCHAR); sorted by TABLE_NAME
//   SQLColumns         TABLE_CAT, TABLE_SCHEM, TABLE_NAME, COLUMN_NAME, DATA_TYPE,
//                      TYPE_NAME, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS,
//                      NUM_PREC_RADIX, NULLABLE, REMARKS, and in ODBC 3 COLUMN_DEF,
//                      SQL_DATA_TYPE, SQL_DATETIME_SUB, CHAR_OCTET_LENGTH,
//                      ORDINAL_POSITION, IS_NULLABLE; binary fields are not reported
//   SQLStatistics      TABLE_CAT, TABLE_SCHEM, TABLE_NAME, NON_UNIQUE, INDEX_QUALIFIER,
//                      INDEX_NAME, TYPE, ORDINAL_POSITION, COLUMN_NAME, ASC_OR_DESC,
//                      CARDINALITY, PAGES, FILTER_CONDITION
//   SQLSpecialColumns  SCOPE, COLUMN_NAME, DATA_TYPE, TYPE_NAME, COLUMN_SIZE,
//                      BUFFER_LENGTH, DECIMAL_DIGITS, PSEUDO_COLUMN
//
// Called by the shims (api_catalog.cpp) inside the call frame.
#pragma once

#include <cstdint>
#include <string_view>

#include "odbc/driver/odbcconn.h"
#include "odbc/driver/odbcstmt.h"

// A name argument as the caller passes it: null for none; length SQL_NTS or bytes.
struct catalogArgument {
  const unsigned char* text = nullptr;
  std::int64_t length = 0;
};

// SQLTables. A null catalog or schema name is "%" (defaulted); a null table name is
// "%" (metadata id on: "HY009", 31163); a null type list is "TABLE". Special requests:
// catalog "%" with empty schema and table (the catalogs: none), schema "%" with empty
// catalog and table (the schemas: none), type list "%" with the three names empty
// (the one table type "TABLE"). Otherwise a catalog or schema name given and not
// empty is "HYC00" (31162).
odbcResult catalogTables(odbcStmt& stmt, catalogArgument catalog, catalogArgument schema,
                         catalogArgument table, catalogArgument tableTypes);

// SQLColumns. The schema is not used; a null table or column name is "%" (metadata id
// on: "HY009"). One matching class: its fields in definition order; several: sorted
// by TABLE_NAME (and in ODBC 3 ORDINAL_POSITION, which counts every listed field,
// binary ones too).
odbcResult catalogColumns(odbcStmt& stmt, catalogArgument catalog, catalogArgument schema,
                          catalogArgument table, catalogArgument column);

// SQLStatistics. A null table name is "HY009"; the schema and Reserved are not used.
// unique: SQL_INDEX_UNIQUE (0) the unique indexes' segments, SQL_INDEX_ALL (1) the
// others too.
odbcResult catalogStatistics(odbcStmt& stmt, catalogArgument catalog, catalogArgument schema,
                             catalogArgument table, std::uint16_t unique);

// SQLSpecialColumns. A null table name is "HY009"; the schema and Scope are not used.
// Rows only for a nullable other than SQL_NO_NULLS (0) and an identifier type other
// than SQL_ROWVER (2): the columns of the class's one-column unique indexes, or when
// it has none, those of its first unique index.
odbcResult catalogSpecialColumns(odbcStmt& stmt, std::uint16_t identifierType, catalogArgument catalog,
                                 catalogArgument schema, catalogArgument table,
                                 std::uint16_t nullable);

// SQLGetTypeInfo (catalogtypeinfo.h).
odbcResult catalogTypeInfo(odbcStmt& stmt, std::int16_t dataType);

// Whether a table-type list of SQLTables admits tables: blanks around it removed, an
// empty list admits all; a list of 1 to 4 characters none; otherwise "TABLE" must be
// its first word (followed by the end or ',') or appear enclosed in apostrophes.
bool tableTypesAdmitTables(std::string_view list) noexcept;
