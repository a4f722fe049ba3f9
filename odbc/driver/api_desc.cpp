// Exported: SQLGetDescField, SQLSetDescField, SQLGetDescRec, SQLSetDescRec,
// SQLCopyDesc (the work: descops.h).
#include <sqlext.h>

#include "odbc/driver/callframe.h"
#include "odbc/driver/descops.h"
#include "odbc/driver/handleops.h"

VLODBC_EXPORT SQLRETURN SQL_API SQLGetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                                SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                                SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  return odbcEntry<odbcDesc>(DescriptorHandle, [&](odbcDesc& desc) {
    // A null Value is refused before getDescField runs, with the diagnostic left to
    // nullPointerError. StringLength is not tested here and goes on as given.
    if (Value == nullptr) return toSqlReturn(nullPointerError(desc));
    return toSqlReturn(getDescField(desc, RecNumber, FieldIdentifier, Value, BufferLength, StringLength));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                                SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                                SQLINTEGER BufferLength) {
  (void)BufferLength;  // every field that can be set is an integer or a pointer
  return odbcEntry<odbcDesc>(DescriptorHandle, [&](odbcDesc& desc) {
    // Value is handed on as a bare pointer-sized value. Depending on the field it carries the
    // integer itself or an address, so it must not be dereferenced before setDescField has looked
    // at FieldIdentifier.
    return toSqlReturn(setDescField(desc, RecNumber, FieldIdentifier, Value));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLGetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                              SQLCHAR* Name, SQLSMALLINT BufferLength,
                                              SQLSMALLINT* StringLength, SQLSMALLINT* Type,
                                              SQLSMALLINT* SubType, SQLLEN* Length,
                                              SQLSMALLINT* Precision, SQLSMALLINT* Scale,
                                              SQLSMALLINT* Nullable) {
  return odbcEntry<odbcDesc>(DescriptorHandle, [&](odbcDesc& desc) {
    // SQLCHAR is an unsigned char, hence the cast for the name buffer. The output pointers are
    // passed on as the caller gave them, with no test at this level.
    return toSqlReturn(getDescRec(desc, RecNumber, reinterpret_cast<char*>(Name), BufferLength,
                                  StringLength, Type, SubType, Length, Precision, Scale, Nullable));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                              SQLSMALLINT Type, SQLSMALLINT SubType, SQLLEN Length,
                                              SQLSMALLINT Precision, SQLSMALLINT Scale,
                                              SQLPOINTER Data, SQLLEN* StringLength,
                                              SQLLEN* Indicator) {
  return odbcEntry<odbcDesc>(DescriptorHandle, [&](odbcDesc& desc) {
    // Data, StringLength and Indicator are passed as addresses; nothing is read or written through
    // them here.
    return toSqlReturn(setDescRec(desc, RecNumber, Type, SubType, Length, Precision, Scale, Data,
                                  StringLength, Indicator));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
  // Only one handle can go through odbcEntry, and that is the source, so the target has to be
  // resolved separately inside the body.
  return odbcEntry<odbcDesc>(SourceDescHandle, [&](odbcDesc& source) {
    // The outcome of liveHandle is not tested here, so copyDesc is the place that decides about a
    // target that does not resolve.
    return toSqlReturn(copyDesc(source, liveHandle<odbcDesc>(TargetDescHandle)));
  });
}
