// The descriptor handle; see odbcdesc.h.
#include "odbc/driver/odbcdesc.h"

#include <sqlext.h>

#include "odbc/driver/drivertexts.h"
#include "odbc/driver/odbcenv.h"
#include "odbc/driver/odbcstmt.h"
#include "odbc/driver/sqltypes.h"

namespace {

// These are verbose types. The same numbers 9 and 10 are also the ODBC 2 concise types SQL_DATE
// and SQL_TIME, so their meaning depends on which field they arrive in.
constexpr std::int16_t verboseDateTime = SQL_DATETIME;  // 9
constexpr std::int16_t verboseInterval = SQL_INTERVAL;  // 10
constexpr std::int16_t lastDateTimeCode = 3;
constexpr std::int16_t lastIntervalCode = 13;
constexpr std::int16_t firstIntervalCType = 101;
constexpr std::int16_t lastIntervalCType = 113;
constexpr std::int16_t doublePrecision = 53;

// The C types an application record takes as both its concise and verbose type.
bool simpleCType(std::int32_t t) noexcept {
  switch (t) {
    case SQL_C_UTINYINT: case SQL_C_UBIGINT: case SQL_C_STINYINT: case SQL_C_SBIGINT:
    case SQL_C_ULONG: case SQL_C_USHORT: case SQL_C_SLONG: case SQL_C_SSHORT:
    case SQL_C_WCHAR: case SQL_C_BIT: case SQL_C_TINYINT: case SQL_C_BINARY:
    case SQL_C_CHAR: case SQL_C_NUMERIC: case SQL_C_LONG: case SQL_C_SHORT:
    case SQL_C_FLOAT: case SQL_C_DOUBLE: case SQL_C_DEFAULT:
      return true;
    default:
      return false;
  }
}

// The SQL types an implementation record takes as both its concise and verbose type.
bool simpleSqlType(std::int32_t t) noexcept {
  switch (t) {
    case SQL_BIT: case SQL_TINYINT: case SQL_LONGVARBINARY: case SQL_VARBINARY:
    case SQL_LONGVARCHAR: case SQL_CHAR: case SQL_INTEGER: case SQL_SMALLINT:
    case SQL_DOUBLE: case SQL_VARCHAR:
    // Parameter types of exact and 64-bit numbers (sqltypes.h).
    case SQL_NUMERIC: case SQL_DECIMAL: case SQL_BIGINT:
      return true;
    default:
      return false;
  }
}

// The three type fields of a record as a setter computes them.
struct typeTriple {
  std::int16_t verbose = 0;
  std::int16_t concise = 0;
  std::int16_t code = 0;
};

// The code is a position within its family: interval code 4 gives 101 - 1 + 4 = 104. An interval
// code outside 1..13, or a verbose type other than 9 and 10, yields nothing, which the setters
// take as a refusal.
std::optional<std::int16_t> conciseForCode(std::int16_t verbose, std::int16_t code, bool odbc2) {
  if (verbose == verboseDateTime) return conciseDateTimeType(code, odbc2);
  if (verbose == verboseInterval && code >= 1 && code <= lastIntervalCode)
    return static_cast<std::int16_t>(firstIntervalCType - 1 + code);
  return std::nullopt;
}

// The application setter's rule; false for a refused combination.
bool applyAppType(typeTriple& t, descTypeField field, std::int32_t value, bool odbc2) {
  const auto v = static_cast<std::int16_t>(value);
  // Refuse before v is used, since narrowing would disguise a bad value: 65536 would become 0 and
  // pass as an empty code.
  if (value < INT16_MIN || value > INT16_MAX) return false;
  if (field == descTypeField::code) {
    // A new code selects another concise type of the same family: a record at verbose 10, concise
    // 105, code 5 that is given code 7 moves to concise 107.
    if (t.verbose == verboseDateTime || t.verbose == verboseInterval) {
      const auto concise = conciseForCode(t.verbose, v, odbc2);
      if (!concise) return false;
      t.concise = *concise;
      t.code = v;
      return true;
    }
    return v == 0;
  }
  // Tested before looking at the field, so both type fields act alike for simple types. Code 0
  // drops what an earlier date-time or interval type left behind.
  if (simpleCType(value)) {
    t = typeTriple{v, v, 0};
    return true;
  }
  // Both ranges are consecutive, so the code is the distance from the first type plus 1: 92 gives
  // 92 - 91 + 1 = 2, and 113 gives 113 - 101 + 1 = 13.
  if (field == descTypeField::concise) {
    if (value >= SQL_C_TYPE_DATE && value <= SQL_C_TYPE_TIMESTAMP) {
      t = typeTriple{verboseDateTime, v, static_cast<std::int16_t>(v - SQL_C_TYPE_DATE + 1)};
      return true;
    }
    if (value >= firstIntervalCType && value <= lastIntervalCType) {
      t = typeTriple{verboseInterval, v, static_cast<std::int16_t>(v - firstIntervalCType + 1)};
      return true;
    }
    return false;
  }
  // The verbose type alone does not name a concise type, so the code already held decides: verbose
  // 10 with code 3 gives 103, while with code 0 it is refused.
  if (v == verboseDateTime || v == verboseInterval) {
    const auto concise = conciseForCode(v, t.code, odbc2);
    if (!concise) return false;
    t.verbose = v;
    t.concise = *concise;
    return true;
  }
  return false;
}

// The implementation setter's rule; false for a refused combination.
bool applyImpType(typeTriple& t, descTypeField field, std::int32_t value, bool odbc2) {
  const auto v = static_cast<std::int16_t>(value);
  if (value < INT16_MIN || value > INT16_MAX) return false;
  if (field == descTypeField::code) {
    if (t.verbose == verboseDateTime) {
      const auto concise = conciseDateTimeType(v, odbc2);
      if (!concise) return false;
      t.concise = *concise;
      t.code = v;
      return true;
    }
    return v == 0;
  }
  if (simpleSqlType(value)) {
    t = typeTriple{v, v, 0};
    return true;
  }
  std::int16_t verbose = 0;
  std::int16_t code = 0;
  if (field == descTypeField::concise) {
    // The verbose type and code are derived, but the value itself stays the concise type: 91 is
    // held as verbose 9, concise 91, code 1.
    if (!dateTimeCodeOf(v, verbose, code)) return false;
    t = typeTriple{verbose, v, code};
    return true;
  }
  // Intervals have no branch here, so a verbose 10 is refused.
  if (v == verboseDateTime) {
    const auto concise = conciseDateTimeType(t.code, odbc2);
    if (!concise) return false;
    t.verbose = v;
    t.concise = *concise;
    return true;
  }
  return false;
}

}  // namespace

odbcDesc::odbcDesc(odbcConn& connection, odbcStmt* owner, descRole role)
    : odbcHandle(handleKind::descriptor), connection_(&connection), owner_(owner), role_(role) {
  if (role == descRole::application) arraySize = 1;
  // The bookmark record must exist from the start, because count() is the list's size less 1. The
  // role is already set at this point, and newRecord needs it to choose the defaults.
  records_.push_back(newRecord());
}

bool odbcDesc::isStatementIrd() const noexcept { return owner_ != nullptr && &owner_->ird() == this; }
bool odbcDesc::isStatementIpd() const noexcept { return owner_ != nullptr && &owner_->ipd() == this; }
// A descriptor the application allocated has no owner, so the answer is false for it even while a
// statement uses it.
bool odbcDesc::isImplicitApd() const noexcept {
  return owner_ != nullptr && &owner_->descriptor(odbcStmt::implicitDesc::appParam) == this;
}

bool odbcDesc::odbc2() const noexcept {
  return connection().environment().odbcVersion == odbcVersion2;
}

// typeSet stays false, so setDataPtr refuses a new record until a type setter has accepted it,
// even though an application record already shows SQL_C_DEFAULT.
descRecord odbcDesc::newRecord() const {
  descRecord r;
  if (implementation()) {
    r.parameterType = SQL_PARAM_INPUT;
    r.nullable = SQL_NULLABLE_UNKNOWN;
  } else {
    r.conciseType = SQL_C_DEFAULT;
    r.verboseType = SQL_C_DEFAULT;
  }
  return r;
}

void odbcDesc::setCount(std::int16_t n) {
  // One line more than n, for the bookmark record: n = 2 needs 3. Growth goes through newRecord
  // because resize would add records without the role's defaults. It can also move the records, so
  // references taken earlier must be fetched again.
  const auto lines = static_cast<std::size_t>(std::max<std::int16_t>(n, 0)) + 1;
  if (records_.size() > lines) {
    records_.resize(lines);
    return;
  }
  while (records_.size() < lines) records_.push_back(newRecord());
}

descRecord& odbcDesc::record(std::int16_t n) {
  if (n > count()) setCount(n);
  return records_[static_cast<std::size_t>(std::max<std::int16_t>(n, 0))];
}

odbcResult odbcDesc::setType(std::int16_t n, descTypeField field, std::int32_t value) {
  // Checked here because record() maps a negative number to 0, and the type would land in the
  // bookmark record.
  if (n < 0) {
    postDiag("07009", drivertext::invalidDescriptorIndex, nativeException);
    return odbcResult::error;
  }
  if (!applyType(n, field, value)) {
    postDiag("HY000", drivertext::badRecordType, nativeException);
    return odbcResult::error;
  }
  return odbcResult::success;
}

bool odbcDesc::applyType(std::int16_t n, descTypeField field, std::int32_t value) {
  descRecord& r = record(n);
  typeTriple t;
  if (r.typeSet) t = typeTriple{r.verboseType, r.conciseType, r.code};
  // The code is kept even before a type was set, so that a record can be given its
  // code and then its verbose type (SQLSetDescRec).
  t.code = r.code;
  // An untyped record counts as 0 here, so its first real type is a change and receives the
  // defaults below.
  const std::int16_t before = t.verbose;
  const bool ok = implementation() ? applyImpType(t, field, value, odbc2())
                                   : applyAppType(t, field, value, odbc2());
  // The rules worked on a copy, so leaving before the write-back keeps the three type fields
  // consistent.
  if (!ok) return false;
  r.verboseType = t.verbose;
  r.conciseType = t.concise;
  r.code = t.code;
  r.typeSet = true;
  // Defaults are applied only when the verbose type changes. Setting SQL_C_CHAR again keeps a
  // length the client has set since, and going from concise 91 to 93 keeps the precision, as both
  // are verbose 9.
  if (field != descTypeField::code && t.verbose != before) {
    if (implementation()) {
      if (t.verbose == SQL_VARCHAR || t.verbose == SQL_LONGVARCHAR) r.length = 1;
      if (t.verbose == SQL_DOUBLE) r.precision = doublePrecision;
    } else {
      if (t.verbose == SQL_C_CHAR) r.length = 1;
      if (t.verbose == SQL_C_FLOAT) r.precision = doublePrecision;
    }
    if (t.verbose == verboseDateTime) r.precision = 0;
  }
  return true;
}

odbcResult odbcDesc::setDataPtr(std::int16_t n, void* value) {
  descRecord* r = findRecord(n);
  if (r == nullptr || !r->typeSet) {
    postDiag("HY000", drivertext::cannotSetAttribute, nativeException);
    return odbcResult::error;
  }
  if (!implementation()) r->dataPtr = value;
  return odbcResult::success;
}

void odbcDesc::describeColumn(std::string_view name, std::string_view table, std::int16_t sqlTypeCode,
                              std::int32_t length) {
  const auto n = static_cast<std::int16_t>(count() + 1);
  // This adds the record, so the lookup inside applyType finds it present and r stays valid across
  // that call.
  descRecord& r = record(n);
  // A type the setter refuses (none the type map gives) leaves the record untyped.
  (void)applyType(n, descTypeField::concise, sqlTypeCode);
  // Must follow applyType, which sets the length of a character type to 1; the type map's length
  // then replaces it. The precision is not written below, so SQL_DOUBLE keeps its 53.
  const sqlTypeAttributes a = sqlTypeAttributesOf(sqlTypeCode, length, odbc2());
  r.columnName.assign(name);
  r.name.assign(name);
  r.tableName.assign(table);
  r.displaySize = a.displaySize;
  r.length = static_cast<std::uint64_t>(a.length);
  r.octetLength = a.octetLength;
  r.literalPrefix.assign(a.literalPrefix.value_or(""));
  r.literalSuffix.assign(a.literalPrefix.value_or(""));
  r.searchable = a.searchable;
  r.typeName.assign(a.typeName.value_or(""));
  r.isUnsigned = a.isUnsigned;
  r.nullable = SQL_NULLABLE;  // an empty field reads as NULL
  r.scale = a.decimalDigits.value_or(0);
  r.columnSize = static_cast<std::uint64_t>(a.columnSize.value_or(a.length));
}

void odbcDesc::copyFrom(const odbcDesc& source) {
  if (&source == this) return;
  arraySize = source.arraySize;
  arrayStatusPtr = source.arrayStatusPtr;
  bindOffsetPtr = source.bindOffsetPtr;
  bindType = source.bindType;
  rowsProcessedPtr = source.rowsProcessedPtr;
  replaceDiagnostics(source.diagnostics());
  // Copies the bookmark record and the client's pointers too, so both descriptors then refer to
  // the same buffers. Role, owner and connection remain this descriptor's own.
  records_ = source.records_;
}
