// Exported: SQLTables, SQLColumns, SQLStatistics, SQLSpecialColumns, SQLGetTypeInfo.
// Shims into the catalog functions (catalog.h).
#include <sqlext.h>

#include "odbc/driver/callframe.h"
#include "odbc/driver/catalog.h"

namespace {

// Pairs a text pointer with its length exactly as the application passed them. Nothing is read
// through the pointer and no length is interpreted here, so a null pointer or a special length
// such as SQL_NTS reaches the catalog functions as it came.
catalogArgument argument(const SQLCHAR* text, SQLSMALLINT length) noexcept {
  return catalogArgument{text, length};
}

}  // namespace

// The handle is untyped, so odbcEntry turns it into an odbcStmt before the body runs, and
// toSqlReturn maps the driver's own result to the ODBC code. The other functions here take the
// same route.
VLODBC_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                          SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                          SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                          SQLSMALLINT NameLength3, SQLCHAR* TableType,
                                          SQLSMALLINT NameLength4) {
  // The lambda captures the parameters by reference, so it must run before this function returns
  // and must not be kept for later.
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) {
    return toSqlReturn(catalogTables(stmt, argument(CatalogName, NameLength1), argument(SchemaName, NameLength2),
                                     argument(TableName, NameLength3), argument(TableType, NameLength4)));
  });
}

// Differs from SQLTables in the fourth pair, which names a column and not a table type. Both pairs
// have the same C types, so the compiler would not notice if they were mixed up.
VLODBC_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                           SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                           SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                           SQLSMALLINT NameLength3, SQLCHAR* ColumnName,
                                           SQLSMALLINT NameLength4) {
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) {
    return toSqlReturn(catalogColumns(stmt, argument(CatalogName, NameLength1), argument(SchemaName, NameLength2),
                                      argument(TableName, NameLength3), argument(ColumnName, NameLength4)));
  });
}

// Unique goes on as the raw ODBC number, with no check or translation here, while Reserved stops
// at this level and cannot influence the result.
VLODBC_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                              SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                              SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                              SQLSMALLINT NameLength3, SQLUSMALLINT Unique,
                                              SQLUSMALLINT Reserved) {
  (void)Reserved;  // the driver has no statistics to be exact or quick about
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) {
    return toSqlReturn(catalogStatistics(stmt, argument(CatalogName, NameLength1),
                                         argument(SchemaName, NameLength2), argument(TableName, NameLength3),
                                         Unique));
  });
}

// Scope is not passed on, so asking for SQL_SCOPE_CURROW or SQL_SCOPE_SESSION leads to the same
// call.
VLODBC_EXPORT SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType,
                                                  SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                                  SQLCHAR* SchemaName, SQLSMALLINT NameLength2,
                                                  SQLCHAR* TableName, SQLSMALLINT NameLength3,
                                                  SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
  (void)Scope;  // every row identifier holds for the session
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) {
    // IdentifierType goes before the names and Nullable after them. Both are SQLUSMALLINT, so
    // swapping them would still compile.
    return toSqlReturn(catalogSpecialColumns(stmt, IdentifierType, argument(CatalogName, NameLength1),
                                             argument(SchemaName, NameLength2),
                                             argument(TableName, NameLength3), Nullable));
  });
}

// DataType is handed on unchanged. SQL_ALL_TYPES gets no branch of its own here, so telling one
// type from all of them is left to catalogTypeInfo.
VLODBC_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  return odbcEntry<odbcStmt>(StatementHandle,
                             [&](odbcStmt& stmt) { return toSqlReturn(catalogTypeInfo(stmt, DataType)); });
}
