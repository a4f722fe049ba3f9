// Exported: SQLBindParameter, SQLDescribeParam, SQLParamData, SQLPutData.
#include <sqlext.h>

#include "odbc/driver/callframe.h"
#include "odbc/driver/drivertexts.h"
#include "odbc/driver/stmtparams.h"

VLODBC_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber,
                                                 SQLSMALLINT InputOutputType, SQLSMALLINT ValueType,
                                                 SQLSMALLINT ParameterType, SQLULEN ColumnSize,
                                                 SQLSMALLINT DecimalDigits, SQLPOINTER ParameterValuePtr,
                                                 SQLLEN BufferLength, SQLLEN* StrLen_or_IndPtr) {
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) -> SQLRETURN {
    // Pure output parameters are refused with HY105. Input/output ones are accepted along with
    // input ones.
    if (InputOutputType != paramTypeInput && InputOutputType != paramTypeInputOutput) {
      stmt.postDiag("HY105", drivertext::inputParametersOnly, nativeException);
      return SQL_ERROR;
    }
    // The range is tested while the number is still unsigned. Narrowed first, 40000 would become
    // -25536 and slip past an upper bound test. Zero is refused too, as parameters are numbered
    // from 1.
    if (ParameterNumber == 0 || ParameterNumber > static_cast<SQLUSMALLINT>(descRecordLimit)) {
      stmt.postDiag("07009", drivertext::invalidDescriptorIndex, nativeException);
      return SQL_ERROR;
    }
    // The cast to 16 bits comes after the range test and relies on it. Buffer and indicator are
    // passed as pointers, and the values behind them are not read here.
    return toSqlReturn(stmt.bindParameter(static_cast<std::int16_t>(ParameterNumber), ValueType, ParameterType,
                                          ColumnSize, DecimalDigits, ParameterValuePtr, BufferLength,
                                          StrLen_or_IndPtr));
  });
}

// Works in turn with SQLPutData on the same statement: this call names the parameter that wants
// data, and SQLPutData then supplies it. The progress is kept in the statement between the calls.
VLODBC_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER* ValuePtrPtr) {
  return odbcEntry<odbcStmt>(StatementHandle,
                             [&](odbcStmt& stmt) { return toSqlReturn(stmt.paramData(ValuePtrPtr)); });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER DataPtr, SQLLEN StrLen_or_Ind) {
  return odbcEntry<odbcStmt>(StatementHandle,
                             [&](odbcStmt& stmt) { return toSqlReturn(stmt.putData(DataPtr, StrLen_or_Ind)); });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber,
                                                 SQLSMALLINT* DataTypePtr, SQLULEN* ParameterSizePtr,
                                                 SQLSMALLINT* DecimalDigitsPtr, SQLSMALLINT* NullablePtr) {
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) -> SQLRETURN {
    // The description is collected in a local first, so a failing describeParam leaves all four
    // outputs of the caller unchanged.
    odbcStmt::paramDescription d;
    const SQLRETURN r = toSqlReturn(stmt.describeParam(ParameterNumber, d));
    // SQL_SUCCEEDED also accepts SQL_SUCCESS_WITH_INFO, which is why r is returned at the end and
    // not a fixed SQL_SUCCESS.
    if (!SQL_SUCCEEDED(r)) return r;
    // Each output is optional: a null pointer means the caller does not want that value, and the
    // others are still filled.
    if (DataTypePtr != nullptr) *DataTypePtr = d.sqlType;
    if (ParameterSizePtr != nullptr) *ParameterSizePtr = d.columnSize;
    if (DecimalDigitsPtr != nullptr) *DecimalDigitsPtr = d.decimalDigits;
    if (NullablePtr != nullptr) *NullablePtr = d.nullable;
    return r;
  });
}
