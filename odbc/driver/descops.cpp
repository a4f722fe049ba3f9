// The descriptor functions; see descops.h.
#include "odbc/driver/descops.h"

#include <sqlext.h>

#include <cstring>
#include <string>

#include "odbc/driver/clienttext.h"
#include "odbc/driver/copyout.h"
#include "odbc/driver/drivertexts.h"

namespace {

using F = descField;
using W = descWidth;

// The record fields by identifier.
constexpr descFieldEntry fieldTable[] = {
    {SQL_DESC_LABEL, F::columnName, W::text},
    {SQL_DESC_BASE_COLUMN_NAME, F::columnName, W::text},
    {SQL_DESC_NAME, F::name, W::text},
    {SQL_DESC_BASE_TABLE_NAME, F::tableName, W::text},
    {SQL_DESC_CASE_SENSITIVE, F::caseSensitive, W::int32},
    {SQL_DESC_CONCISE_TYPE, F::conciseType, W::int16},
    {SQL_DESC_DATA_PTR, F::dataPtr, W::pointer},
    {SQL_DESC_DATETIME_INTERVAL_CODE, F::code, W::int16},
    {SQL_DESC_DATETIME_INTERVAL_PRECISION, F::intervalPrecision, W::int32},
    {SQL_DESC_DISPLAY_SIZE, F::displaySize, W::len},
    {SQL_DESC_FIXED_PREC_SCALE, F::fixedPrecScale, W::int16},
    {SQL_DESC_INDICATOR_PTR, F::indicatorPtr, W::pointer},
    {SQL_DESC_LENGTH, F::length, W::ulen},
    {SQL_DESC_LITERAL_PREFIX, F::literalPrefix, W::text},
    {SQL_DESC_LITERAL_SUFFIX, F::literalSuffix, W::text},
    {SQL_DESC_LOCAL_TYPE_NAME, F::localTypeName, W::text},
    {SQL_DESC_NULLABLE, F::nullable, W::int16},
    {SQL_DESC_OCTET_LENGTH, F::octetLength, W::len},
    {SQL_DESC_OCTET_LENGTH_PTR, F::octetLengthPtr, W::pointer},
    {SQL_DESC_PARAMETER_TYPE, F::parameterType, W::int16},
    {SQL_DESC_PRECISION, F::precision, W::int16},
    {SQL_DESC_SCALE, F::scale, W::int16},
    {SQL_DESC_SEARCHABLE, F::searchable, W::int16},
    {SQL_DESC_TYPE, F::verboseType, W::int16},
    {SQL_DESC_TYPE_NAME, F::typeName, W::text},
    {SQL_DESC_UNNAMED, F::unnamed, W::int16},
    {SQL_DESC_UNSIGNED, F::isUnsigned, W::int16},
    {SQL_DESC_UPDATABLE, F::updatable, W::int16},
    {SQL_DESC_AUTO_UNIQUE_VALUE, F::autoUniqueValue, W::int32},
};

// A field read: a text (ANSI) or a number.
struct fieldValue {
  // Tells which of the other members holds the answer: text when true, otherwise number, or
  // pointer for the fields whose table width is pointer. The defaults stand for whatever readField
  // does not fill.
  bool isText = false;
  std::string text;
  std::int64_t number = 0;
  void* pointer = nullptr;
};

// Posts the record and returns error in one expression, so that a caller can refuse with a single
// return. It takes the base handle because descriptor calls post on the descriptor, while the
// column functions post on the statement.
odbcResult refuse(odbcHandle& h, const char* state, int textId) {
  h.postDiag(state, textId, nativeException);
  return odbcResult::error;
}

// CASE_SENSITIVE is derived from this test and is not stored in the record, so a further string
// type must be added here to be reported as case-sensitive.
bool isStringType(std::int16_t concise) { return concise == SQL_VARCHAR || concise == SQL_LONGVARCHAR; }
// Drives FIXED_PREC_SCALE in the same derived way: SQL_SMALLINT answers 1, SQL_VARCHAR answers 0.
bool isExactType(std::int16_t concise) {
  return concise == SQL_INTEGER || concise == SQL_SMALLINT || concise == SQL_TINYINT;
}

// Reads a field of record r of desc; false (with "HY000" 31141 posted on errorsOn)
// when the descriptor kind has no such field.
bool readField(const odbcDesc& desc, const descRecord& r, descField field, odbcHandle& errorsOn,
               fieldValue& out) {
  // The descriptor's kind decides which fields exist. Each case below fills out and, where the
  // field is restricted, sets allowed; the verdict comes once, after the switch.
  const bool imp = desc.implementation();
  const bool impNotIpd = imp && !desc.isStatementIpd();
  bool allowed = true;
  // Setting isText here is what sends the callers down the string-copy path, so each text case has
  // to go through this lambda and not assign out.text directly.
  auto text = [&](const std::string& t) {
    out.isText = true;
    out.text = t;
  };
  // Every descField enumerator has a case and there is no default. A new enumerator needs its own
  // case, or it would read as number 0 and be allowed.
  switch (field) {
    case F::columnName: text(r.columnName); break;
    case F::name: text(r.name); break;
    case F::tableName: allowed = imp; text(r.tableName); break;
    case F::literalPrefix: allowed = impNotIpd; text(r.literalPrefix); break;
    case F::literalSuffix: allowed = impNotIpd; text(r.literalSuffix); break;
    case F::localTypeName: allowed = imp; text(r.localTypeName); break;
    case F::typeName: allowed = imp; text(r.typeName); break;
    case F::caseSensitive: allowed = imp; out.number = isStringType(r.conciseType) ? 1 : 0; break;
    case F::conciseType: out.number = r.conciseType; break;
    case F::code: out.number = r.code; break;
    case F::precision: out.number = r.precision; break;
    case F::scale: out.number = r.scale; break;
    case F::verboseType: out.number = r.verboseType; break;
    case F::dataPtr: allowed = !imp; out.pointer = r.dataPtr; break;
    case F::indicatorPtr: allowed = !imp; out.pointer = r.indicatorPtr; break;
    case F::octetLengthPtr: allowed = !imp; out.pointer = r.octetLengthPtr; break;
    case F::intervalPrecision: out.number = r.intervalPrecision; break;
    // The unsigned length travels through the signed number; storeNumber casts it back to SQLULEN
    // for the client.
    case F::length: out.number = static_cast<std::int64_t>(r.length); break;
    case F::octetLength: out.number = r.octetLength; break;
    case F::displaySize: allowed = impNotIpd; out.number = r.displaySize; break;
    case F::fixedPrecScale: allowed = imp; out.number = isExactType(r.conciseType) ? 1 : 0; break;
    case F::nullable: allowed = imp; out.number = r.nullable; break;
    // A constant, not the record's member: setDescField stores no other direction either.
    case F::parameterType: out.number = SQL_PARAM_INPUT; break;
    case F::searchable: allowed = imp; out.number = r.searchable; break;
    case F::isUnsigned: allowed = imp; out.number = r.isUnsigned; break;
    // Computed from the name at each read, so it cannot disagree with SQL_DESC_NAME: an empty name
    // gives SQL_UNNAMED.
    case F::unnamed: out.number = r.name.empty() ? SQL_UNNAMED : SQL_NAMED; break;
    case F::updatable: allowed = impNotIpd; out.number = SQL_ATTR_READONLY; break;
    case F::autoUniqueValue: allowed = imp; out.number = SQL_FALSE; break;
  }
  // On refusal out may already hold the record's value, since the cases assign it regardless.
  // Callers must test the result before they use out.
  if (!allowed) {
    errorsOn.postDiag("HY000", drivertext::incompatibleField, nativeException);
    return false;
  }
  return true;
}

// T fixes how many bytes land in the client's variable, so the casts at the call sites are part of
// the contract: a std::int16_t writes 2 bytes and reports 2 through stringLength. The byte copy
// puts no alignment demand on out, which must not be null.
template <class T>
void put(void* out, T value, std::int32_t* stringLength) {
  std::memcpy(out, &value, sizeof value);
  if (stringLength != nullptr) *stringLength = static_cast<std::int32_t>(sizeof value);
}

// A number or pointer in the client's width.
void storeNumber(void* out, descWidth width, const fieldValue& v, std::int32_t* stringLength) {
  // The width comes from the field's table entry, not from the record member's own type. A wrong
  // width in the table would write too many or too few bytes into the client's variable.
  switch (width) {
    case W::int16: put(out, static_cast<std::int16_t>(v.number), stringLength); break;
    case W::int32: put(out, static_cast<std::int32_t>(v.number), stringLength); break;
    case W::len: put(out, static_cast<SQLLEN>(v.number), stringLength); break;
    case W::ulen: put(out, static_cast<SQLULEN>(v.number), stringLength); break;
    case W::pointer: put(out, v.pointer, stringLength); break;
    // Texts never come this way: getDescField calls this function just when isText is false, and
    // copies strings itself.
    case W::text: break;
  }
}

// Record numbers SQLGetDescField and SQLSetDescField refuse ("07009").
bool badRecordNumber(const odbcDesc& desc, std::int16_t n) {
  // Record 0 is refused for a statement's IPD and for an implicit APD, where numbering starts at
  // 1; for the other descriptors 0 passes. Negative numbers are refused for all kinds.
  return n < 0 || (n == 0 && (desc.isStatementIpd() || desc.isImplicitApd()));
}

// A descriptor that is the current or implicit APD of a statement of its connection.
bool usedAsApd(const odbcDesc& desc) {
  // An implicit APD needs no search. An explicitly allocated descriptor may serve as the APD of
  // some statement, which shows only by comparing its address with each statement's current APD.
  if (desc.isImplicitApd()) return true;
  for (const auto& stmt : desc.connection().statements())
    if (&stmt->currentApd() == &desc) return true;
  return false;
}

}  // namespace

// A linear search, so the order of the table does not matter as long as identifiers are unique.
// The parameter is 32 bits wide, so a large identifier from colAttribute simply matches nothing
// and is not cut down to a valid 16-bit one.
const descFieldEntry* findDescField(std::int32_t identifier) noexcept {
  for (const descFieldEntry& e : fieldTable)
    if (e.identifier == identifier) return &e;
  return nullptr;
}

// Works in two stages. Header fields are answered by the switch, whatever recNumber is; the rest
// goes through findDescField for the field and width, readField for the value and the kind check,
// and then storeNumber or the string copy.
odbcResult getDescField(odbcDesc& desc, std::int16_t recNumber, std::int16_t identifier, void* value,
                        std::int32_t bufferLength, std::int32_t* stringLength) {
  const bool imp = desc.implementation();
  switch (identifier) {
    case SQL_DESC_ARRAY_SIZE:
      // Array size, bind offset and bind type belong to application descriptors, so these three
      // cases refuse implementation descriptors; the rows-processed pointer is the reverse.
      if (imp) return refuse(desc, "HY000", drivertext::fieldNotForDescriptor);
      put(value, static_cast<SQLULEN>(desc.arraySize), stringLength);
      return odbcResult::success;
    case SQL_DESC_BIND_OFFSET_PTR:
      if (imp) return refuse(desc, "HY000", drivertext::fieldNotForDescriptor);
      put(value, desc.bindOffsetPtr, stringLength);
      return odbcResult::success;
    case SQL_DESC_BIND_TYPE:
      if (imp) return refuse(desc, "HY000", drivertext::fieldNotForDescriptor);
      // bindType is kept as 64 bits but the client reads an SQLINTEGER; without the cast, put
      // would write 8 bytes into a 4-byte variable.
      put(value, static_cast<SQLINTEGER>(desc.bindType), stringLength);
      return odbcResult::success;
    case SQL_DESC_ROWS_PROCESSED_PTR:
      if (!imp) return refuse(desc, "HY000", drivertext::fieldNotForDescriptor);
      put(value, desc.rowsProcessedPtr, stringLength);
      return odbcResult::success;
    case SQL_DESC_ARRAY_STATUS_PTR:
      put(value, desc.arrayStatusPtr, stringLength);
      return odbcResult::success;
    case SQL_DESC_COUNT:
      put(value, desc.count(), stringLength);
      return odbcResult::success;
    case SQL_DESC_ALLOC_TYPE:
      put(value, desc.allocType(), stringLength);
      return odbcResult::success;
    default:
      break;
  }
  // The record is checked before the identifier, so a call that has both wrong gets "07009" and
  // not "HY091". The test on the number is needed besides the null test, because a record 0 that
  // exists must still be refused for some kinds.
  const descRecord* r = desc.findRecord(recNumber);
  if (r == nullptr || badRecordNumber(desc, recNumber))
    return refuse(desc, "07009", drivertext::invalidDescriptorIndex);
  const descFieldEntry* entry = findDescField(identifier);
  if (entry == nullptr) return refuse(desc, "HY091", drivertext::invalidDescriptorField);
  fieldValue v;
  // readField has already posted the reason on the descriptor; posting again here would give the
  // client two records for one error.
  if (!readField(desc, *r, entry->field, desc, v)) return odbcResult::error;
  if (!v.isText) {
    storeNumber(value, entry->width, v, stringLength);
    return odbcResult::success;
  }
  bool truncated = false;
  // The conversion comes before the copy, so that bufferLength and the reported length both count
  // bytes in the client's set. For example, an 8-byte converted name with bufferLength 5 yields 4
  // bytes and a NUL, reports 8 and answers successWithInfo.
  copyOutString(ansiToClient(v.text), static_cast<char*>(value), bufferLength, stringLength, truncated,
                &desc);
  return truncated ? odbcResult::successWithInfo : odbcResult::success;
}

// Header fields are again handled first and without regard to recNumber. Record fields then go by
// their descField, so identifiers that share a field also share its rule; whatever has no case of
// its own is read-only.
odbcResult setDescField(odbcDesc& desc, std::int16_t recNumber, std::int16_t identifier, void* value) {
  const bool imp = desc.implementation();
  // For integer fields the pointer's bits are the value, not an address to read: a client passing
  // 5 cast to a pointer gives number 5. Cases for pointer fields use value itself.
  const auto number = reinterpret_cast<std::intptr_t>(value);
  switch (identifier) {
    case SQL_DESC_ARRAY_SIZE:
      if (imp) return refuse(desc, "HY000", drivertext::fieldNotForDescriptor);
      // Sizes 0 and 1 pass, while 2 or more is refused if the descriptor is serving as an APD,
      // since the driver takes one parameter set per execution. The same size on a row descriptor
      // is accepted.
      if (number > 1 && usedAsApd(desc)) return refuse(desc, "HY000", drivertext::noParameterArrays);
      desc.arraySize = static_cast<std::uint64_t>(number);
      return odbcResult::success;
    case SQL_DESC_ARRAY_STATUS_PTR:
      desc.arrayStatusPtr = value;
      return odbcResult::success;
    case SQL_DESC_BIND_OFFSET_PTR:
      if (imp) return refuse(desc, "HY000", drivertext::fieldNotForDescriptor);
      desc.bindOffsetPtr = value;
      return odbcResult::success;
    case SQL_DESC_BIND_TYPE:
      if (imp) return refuse(desc, "HY000", drivertext::fieldNotForDescriptor);
      // Keeps the low 32 bits and fills the upper half with zeros, so stray upper bits of the
      // 64-bit argument are dropped: 0x100000010 is stored as 16.
      desc.bindType = static_cast<std::uint64_t>(static_cast<std::uint32_t>(number));
      return odbcResult::success;
    case SQL_DESC_ROWS_PROCESSED_PTR:
      if (!imp) return refuse(desc, "HY000", drivertext::fieldNotForDescriptor);
      desc.rowsProcessedPtr = value;
      return odbcResult::success;
    case SQL_DESC_COUNT:
      if (desc.isStatementIrd()) return refuse(desc, "HY016", drivertext::cannotSetIrdCount);
      // The range is tested on the full-width number, before the cast. Cast first, 65537 would
      // become 1 and pass as a valid count.
      if (number < 0 || number > descRecordLimit)
        return refuse(desc, "07009", drivertext::invalidDescriptorIndex);
      desc.setCount(static_cast<std::int16_t>(number));
      return odbcResult::success;
    case SQL_DESC_ALLOC_TYPE:
      return refuse(desc, "HY000", drivertext::cannotSetAllocType);
    default:
      break;
  }
  // Unlike the read, this does not ask findRecord whether the record exists: a number beyond the
  // present records is not refused here, and the cases below go through desc.record or the
  // descriptor's own setters.
  if (badRecordNumber(desc, recNumber)) return refuse(desc, "07009", drivertext::invalidDescriptorIndex);
  const descFieldEntry* entry = findDescField(identifier);
  if (entry == nullptr) return refuse(desc, "HY091", drivertext::invalidDescriptorField);
  // Shared by precision and scale through a pointer to member. The low 16 bits of number are kept,
  // with no range check.
  auto store16 = [&](std::int16_t descRecord::*member) {
    desc.record(recNumber).*member = static_cast<std::int16_t>(number);
    return odbcResult::success;
  };
  switch (entry->field) {
    case F::conciseType:
    case F::verboseType:
    case F::code: {
      // The IRD describes the result's columns, so its types cannot be set from outside.
      if (desc.isStatementIrd()) return refuse(desc, "HY000", drivertext::incompatibleField);
      // The three type fields depend on one another, so none is written directly: setType is told
      // which one the client set, and its result is the answer.
      const descTypeField which = entry->field == F::conciseType   ? descTypeField::concise
                                  : entry->field == F::verboseType ? descTypeField::verbose
                                                                   : descTypeField::code;
      // number is pointer-sized; testing before the cast stops a 64-bit value from wrapping into a
      // valid type code.
      if (number < INT32_MIN || number > INT32_MAX) return refuse(desc, "HY000", drivertext::badRecordType);
      return desc.setType(recNumber, which, static_cast<std::int32_t>(number));
    }
    case F::dataPtr:
      // The IPD is let through here, although readField refuses to read DATA_PTR from any
      // implementation descriptor. The pointer is handed to setDataPtr, whose answer may be an
      // error.
      if (imp && !desc.isStatementIpd()) return refuse(desc, "HY000", drivertext::incompatibleField);
      return desc.setDataPtr(recNumber, value);
    case F::intervalPrecision:
      desc.record(recNumber).intervalPrecision = static_cast<std::int32_t>(number);
      return odbcResult::success;
    case F::length:
      desc.record(recNumber).length = static_cast<std::uint64_t>(number);
      return odbcResult::success;
    case F::octetLength:
      desc.record(recNumber).octetLength = number;
      return odbcResult::success;
    case F::indicatorPtr:
      if (imp) return refuse(desc, "HY000", drivertext::incompatibleField);
      desc.record(recNumber).indicatorPtr = static_cast<std::int64_t*>(value);
      return odbcResult::success;
    case F::octetLengthPtr:
      if (imp) return refuse(desc, "HY000", drivertext::incompatibleField);
      desc.record(recNumber).octetLengthPtr = static_cast<std::int64_t*>(value);
      return odbcResult::success;
    case F::parameterType:
      if (!imp || desc.isStatementIrd()) return refuse(desc, "HY000", drivertext::incompatibleField);
      // Only input parameters are supported, so another direction is replaced, not refused: a
      // client asking for SQL_PARAM_OUTPUT gets SQL_PARAM_INPUT stored, "01S02" posted and
      // successWithInfo.
      desc.record(recNumber).parameterType = SQL_PARAM_INPUT;
      if (number != SQL_PARAM_INPUT) {
        desc.postDiag("01S02", drivertext::optionValueChanged, nativeException);
        return odbcResult::successWithInfo;
      }
      return odbcResult::success;
    case F::precision:
      return store16(&descRecord::precision);
    case F::scale:
      return store16(&descRecord::scale);
    default:
      // Reached by known fields without a case above, such as the names, NULLABLE and
      // DISPLAY_SIZE. Unknown identifiers were refused earlier with "HY091".
      return refuse(desc, "HY000", drivertext::readOnlyField);
  }
}

// Answers several fields of one record in a single call. It reads the record's members directly,
// without readField, so the checks on descriptor kind do not apply; each numeric output may be
// null and is then skipped.
odbcResult getDescRec(odbcDesc& desc, std::int16_t recNumber, char* name, std::int16_t bufferLength,
                      std::int16_t* stringLength, std::int16_t* type, std::int16_t* subType,
                      std::int64_t* length, std::int16_t* precision, std::int16_t* scale,
                      std::int16_t* nullable) {
  const descRecord* r = desc.findRecord(recNumber);
  if (r == nullptr) return refuse(desc, "07009", drivertext::invalidDescriptorIndex);
  bool truncated = false;
  // A truncated name does not end the call: the remaining outputs are still filled and only the
  // final result changes.
  copyOutString16(ansiToClient(r->name), name, bufferLength, stringLength, truncated, &desc);
  // type is the verbose type and subType the code that refines it; the concise type is not
  // returned by this function. The length below is the octet length, not the character length.
  if (type != nullptr) *type = r->verboseType;
  if (subType != nullptr) *subType = r->code;
  if (length != nullptr) *length = r->octetLength;
  if (precision != nullptr) *precision = r->precision;
  if (scale != nullptr) *scale = r->scale;
  if (nullable != nullptr) *nullable = r->nullable;
  return truncated ? odbcResult::successWithInfo : odbcResult::success;
}

odbcResult setDescRec(odbcDesc& desc, std::int16_t recNumber, std::int16_t type, std::int16_t subType,
                      std::int64_t length, std::int16_t precision, std::int16_t scale, void* data,
                      std::int64_t* stringLength, std::int64_t* indicator) {
  // Tested before anything is written, so a refused call leaves the descriptor as it was.
  if (desc.isStatementIrd() || recNumber < 0 || (recNumber == 0 && desc.isImplicitApd()))
    return refuse(desc, "07009", drivertext::invalidDescriptorIndex);
  // Stored ahead of setType, so that setType finds the new code in the record and not the one left
  // from an earlier type.
  desc.record(recNumber).code = subType;
  // A refused type returns here, before the lengths, precision, scale and pointers are touched.
  // setType has its own result to report, so nothing is posted at this point.
  if (const odbcResult r = desc.setType(recNumber, descTypeField::verbose, type); r != odbcResult::success)
    return r;
  // Taken after setType, so no reference into the descriptor is held across that call. The
  // explicit precision and scale that follow overwrite whatever the type change put there.
  descRecord& r = desc.record(recNumber);
  r.octetLength = length;
  r.precision = precision;
  r.scale = scale;
  // For an implementation descriptor the data argument is ignored without an error, whereas
  // setDescField refuses a data pointer for those other than the IPD.
  if (!desc.implementation()) r.dataPtr = data;
  r.octetLengthPtr = stringLength;
  r.indicatorPtr = indicator;
  return odbcResult::success;
}

// All refusals go to the source, because target may be null and then has no place for a record.
odbcResult copyDesc(odbcDesc& source, odbcDesc* target) {
  if (target == nullptr) return refuse(source, "HY000", drivertext::invalidHandle);
  if (target->isStatementIrd()) return refuse(source, "HY016", drivertext::copyToIrd);
  // An IRD has columns to copy only once its statement is prepared or has a cursor open. The kind
  // test must stay first: owner() is consulted just for a statement's IRD.
  if (source.isStatementIrd() && !source.owner()->cursorOpen() && !source.owner()->prepared())
    return refuse(source, "HY007", drivertext::copyFromUnpreparedIrd);
  target->copyFrom(source);
  return odbcResult::success;
}

odbcResult colAttribute(odbcStmt& stmt, std::int32_t column, std::int32_t identifier, void* text,
                        std::int16_t bufferLength, std::int16_t* stringLength, std::int64_t* numeric) {
  const odbcDesc& ird = stmt.ird();
  // Answered before the column is looked up, so the count can be asked with any column number,
  // even when the result has no columns.
  if (identifier == SQL_DESC_COUNT) {
    if (numeric != nullptr) *numeric = ird.count();
    return odbcResult::success;
  }
  // Columns count from 1. Number 0 is refused here without asking the IRD, even if it holds a
  // record 0.
  const descRecord* r = column >= 1 ? ird.findRecord(column) : nullptr;
  if (r == nullptr) return refuse(stmt, "07009", drivertext::invalidDescriptorIndex);
  // The ODBC 2 name of the column's length.
  if (identifier == SQL_COLUMN_LENGTH) identifier = SQL_DESC_LENGTH;
  const descFieldEntry* entry = findDescField(identifier);
  // Pointers, the datetime code, the interval precision and the parameter type are known to the
  // table but are not column attributes, so they get the same "HY091" as an unknown identifier.
  // The null test must come first.
  if (entry == nullptr || entry->width == W::pointer || entry->field == F::code ||
      entry->field == F::intervalPrecision || entry->field == F::parameterType)
    return refuse(stmt, "HY091", drivertext::invalidDescriptorField);
  fieldValue v;
  // The field is read from the IRD but errors go to the statement, the handle the client called
  // with and will ask for diagnostics.
  if (!readField(ird, *r, entry->field, stmt, v)) return odbcResult::error;
  if (!v.isText) {
    // The table's width is not applied here: every numeric attribute is stored as a full 64-bit
    // value, unlike in getDescField.
    if (numeric != nullptr) *numeric = v.number;
    return odbcResult::success;
  }
  bool truncated = false;
  copyOutString16(ansiToClient(v.text), static_cast<char*>(text), bufferLength, stringLength, truncated,
                  &stmt);
  return truncated ? odbcResult::successWithInfo : odbcResult::success;
}

// A fixed selection from the column's record: the concise type serves as data type and the scale
// as decimal digits. Unlike getDescRec, it reports columnName, not name. Null outputs are skipped,
// and a cut name still lets the other values through.
odbcResult describeCol(odbcStmt& stmt, std::int32_t column, char* name, std::int16_t bufferLength,
                       std::int16_t* nameLength, std::int16_t* dataType, std::uint64_t* columnSize,
                       std::int16_t* decimalDigits, std::int16_t* nullable) {
  const descRecord* r = column >= 1 ? stmt.ird().findRecord(column) : nullptr;
  if (r == nullptr) return refuse(stmt, "07009", drivertext::invalidDescriptorIndex);
  bool truncated = false;
  copyOutString16(ansiToClient(r->columnName), name, bufferLength, nameLength, truncated, &stmt);
  if (dataType != nullptr) *dataType = r->conciseType;
  if (columnSize != nullptr) *columnSize = r->columnSize;
  if (decimalDigits != nullptr) *decimalDigits = r->scale;
  if (nullable != nullptr) *nullable = r->nullable;
  return truncated ? odbcResult::successWithInfo : odbcResult::success;
}
