// The descriptor handle: a header and one record per column or parameter.
//
// Every statement owns four implicit descriptors (application and implementation,
// for rows and for parameters); an application may allocate more application
// descriptors on a connection and make them a statement's current ARD or APD.
//
// Header fields (SQL_DESC_*), with the descriptors that have them:
//
//   field                 kinds                   width the client reads
//   COUNT                 all                     SQLSMALLINT
//   ALLOC_TYPE            all (read only)         SQLSMALLINT: 1 implicit, 2 the application's
//   ARRAY_SIZE            application             SQLULEN; 1 for a new one
//   ARRAY_STATUS_PTR      all                     pointer
//   BIND_OFFSET_PTR       application             pointer to an SQLLEN
//   BIND_TYPE             application             SQLINTEGER; 0 = column-wise
//   ROWS_PROCESSED_PTR    implementation          pointer to an SQLULEN
//
// Records: record 0 is the bookmark record (always there, never used for data),
// records 1..count follow. The fields a record has, the identifiers that reach them
// and the width of each are in descFieldTable (odbcdesc.cpp); lengths, indicators and
// pointers are pointer-sized, as a 64-bit client reads them. A new record has the
// concise and verbose type SQL_C_DEFAULT in an application descriptor and the
// parameter type SQL_PARAM_INPUT and nullable SQL_NULLABLE_UNKNOWN in an
// implementation one; everything else starts 0 or empty. Texts are kept in Windows ANSI and given to clients in their set.
//
// The type setters keep SQL_DESC_TYPE, SQL_DESC_CONCISE_TYPE and
// SQL_DESC_DATETIME_INTERVAL_CODE consistent:
//   application descriptors: the simple C types (SQL_C_CHAR, SQL_C_WCHAR, SQL_C_NUMERIC,
//     the integers, SQL_C_FLOAT, SQL_C_DOUBLE, SQL_C_BIT, SQL_C_BINARY, SQL_C_DEFAULT)
//     set both types and code 0; the concise date-time types 91..93 give verbose 9 and
//     codes 1..3, the intervals 101..113 verbose 10 and codes 1..13; verbose 9 or 10
//     makes the concise type from the record's code; a code with verbose 9 or 10
//     makes the concise type (91..93, or 9..11 under ODBC 2; 100 + code).
//   implementation descriptors: the SQL types -7, -6, -4, -3, -1, 1, 4, 5, 8, 12 set
//     both; concise 9/91, 10/92, 11/93 give verbose 9 with codes 1..3 (the concise
//     value kept as given); no interval types.
//   A refused combination is "HY000" "Error setting descriptor record type field" and
//   leaves the record as it was. A new verbose type SQL_C_CHAR (application) or
//   SQL_VARCHAR, SQL_LONGVARCHAR (implementation) sets the length to 1, SQL_C_FLOAT
//   or SQL_DOUBLE the precision to 53, SQL_DATETIME the precision to 0.
//
// The ODBC functions over descriptors (SQLGetDescField, SQLSetDescField,
// SQLGetDescRec, SQLSetDescRec, SQLCopyDesc, SQLColAttribute, SQLDescribeCol) work
// through descops.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "odbc/driver/odbcconn.h"
#include "odbc/driver/odbchandle.h"

class odbcStmt;

// What a descriptor describes for its statement.
enum class descRole : std::uint8_t { application, implementation };

// Values of SQL_DESC_ALLOC_TYPE.
inline constexpr std::int16_t descAllocAuto = 1;  // SQL_DESC_ALLOC_AUTO
inline constexpr std::int16_t descAllocUser = 2;  // SQL_DESC_ALLOC_USER

// One record of a descriptor.
struct descRecord {
  bool typeSet = false;            // a type setter has run on the record
  std::string columnName;          // SQL_DESC_LABEL, SQL_DESC_BASE_COLUMN_NAME (ANSI)
  std::string name;                // SQL_DESC_NAME (ANSI)
  std::string tableName;           // SQL_DESC_BASE_TABLE_NAME: the column's class (ANSI)
  std::int32_t caseSensitive = 0;  // SQL_DESC_CASE_SENSITIVE
  std::int16_t conciseType = 0;    // SQL_DESC_CONCISE_TYPE
  void* dataPtr = nullptr;         // SQL_DESC_DATA_PTR
  std::int16_t code = 0;           // SQL_DESC_DATETIME_INTERVAL_CODE
  std::int32_t intervalPrecision = 0;  // SQL_DESC_DATETIME_INTERVAL_PRECISION
  std::int64_t displaySize = 0;    // SQL_DESC_DISPLAY_SIZE
  std::int16_t fixedPrecScale = 0;  // SQL_DESC_FIXED_PREC_SCALE
  std::int64_t* indicatorPtr = nullptr;  // SQL_DESC_INDICATOR_PTR
  std::uint64_t length = 0;        // SQL_DESC_LENGTH
  std::string literalPrefix;       // SQL_DESC_LITERAL_PREFIX (ANSI)
  std::string literalSuffix;       // SQL_DESC_LITERAL_SUFFIX (ANSI)
  std::string localTypeName;       // SQL_DESC_LOCAL_TYPE_NAME (ANSI)
  std::int16_t nullable = 0;       // SQL_DESC_NULLABLE
  std::int64_t octetLength = 0;    // SQL_DESC_OCTET_LENGTH
  std::int64_t* octetLengthPtr = nullptr;  // SQL_DESC_OCTET_LENGTH_PTR
  std::int16_t parameterType = 0;  // SQL_DESC_PARAMETER_TYPE
  std::int16_t precision = 0;      // SQL_DESC_PRECISION
  std::int16_t scale = 0;          // SQL_DESC_SCALE
  std::int16_t searchable = 0;     // SQL_DESC_SEARCHABLE
  std::int16_t verboseType = 0;    // SQL_DESC_TYPE
  std::string typeName;            // SQL_DESC_TYPE_NAME (ANSI)
  std::int16_t isUnsigned = 0;     // SQL_DESC_UNSIGNED
  // Not a field: the column size SQLDescribeCol answers (the type map's).
  std::uint64_t columnSize = 0;
};

// Highest record number a descriptor holds (SQL_DESC_COUNT is an SQLSMALLINT).
inline constexpr std::int16_t descRecordLimit = 32767;

// Which of the three type fields a type setter is given.
enum class descTypeField : std::uint8_t { concise, verbose, code };

class odbcDesc final : public odbcHandle {
 public:
  // Precondition: owner, when given, is the statement this descriptor is implicit to.
  odbcDesc(odbcConn& connection, odbcStmt* owner, descRole role);
  ~odbcDesc() override = default;

  odbcConn& connection() const noexcept { return *connection_; }
  // The statement an implicit descriptor belongs to; null for an application's one.
  odbcStmt* owner() const noexcept { return owner_; }
  descRole role() const noexcept { return role_; }
  bool implementation() const noexcept { return role_ == descRole::implementation; }
  std::int16_t allocType() const noexcept { return owner_ != nullptr ? descAllocAuto : descAllocUser; }
  // This descriptor is its statement's implementation row descriptor, implementation
  // parameter descriptor, or implicit application parameter descriptor.
  bool isStatementIrd() const noexcept;
  bool isStatementIpd() const noexcept;
  bool isImplicitApd() const noexcept;

  // ---- header fields (SQL_DESC_*) ----
  std::uint64_t arraySize = 0;         // SQL_DESC_ARRAY_SIZE; 1 for application ones
  void* arrayStatusPtr = nullptr;      // SQL_DESC_ARRAY_STATUS_PTR
  void* bindOffsetPtr = nullptr;       // SQL_DESC_BIND_OFFSET_PTR (an SQLLEN)
  std::uint64_t bindType = 0;          // SQL_DESC_BIND_TYPE; 0 = column-wise
  void* rowsProcessedPtr = nullptr;    // SQL_DESC_ROWS_PROCESSED_PTR (an SQLULEN)

  // ---- records ----
  // SQL_DESC_COUNT.
  std::int16_t count() const noexcept { return static_cast<std::int16_t>(records_.size() - 1); }
  // Records 1..n stay or are added with their defaults; those above n go.
  // Precondition: n >= 0.
  void setCount(std::int16_t n);
  // Record n (0 = bookmark), made with the records below it when beyond the count.
  // Precondition: 0 <= n <= 32767.
  descRecord& record(std::int16_t n);
  // Record n when it exists (0 <= n <= count), else null.
  const descRecord* findRecord(std::int32_t n) const noexcept {
    return n < 0 || n > count() ? nullptr : &records_[static_cast<std::size_t>(n)];
  }
  descRecord* findRecord(std::int32_t n) noexcept {
    return n < 0 || n > count() ? nullptr : &records_[static_cast<std::size_t>(n)];
  }

  // The type setters of the header comment: application or implementation by the
  // descriptor's role. Creates record n when needed; a refusal posts "HY000" (31140)
  // and answers error.
  [[nodiscard]] odbcResult setType(std::int16_t n, descTypeField field, std::int32_t value);
  // The same without posting: false for a refusal. Precondition: 0 <= n <= 32767.
  [[nodiscard]] bool applyType(std::int16_t n, descTypeField field, std::int32_t value);
  // SQL_DESC_DATA_PTR: only once the record's type was set ("HY000" 31129); an
  // implementation descriptor stores nothing.
  [[nodiscard]] odbcResult setDataPtr(std::int16_t n, void* value);

  // Appends a record to an implementation row descriptor for a result column: its
  // name (ANSI), class (ANSI, may be empty), SQL type and engine length. Fields from
  // the type map (sqltypes.h, the decimal digits as the scale); nullable is
  // SQL_NULLABLE, as every field can be empty. Precondition: the
  // count is below 32767.
  void describeColumn(std::string_view name, std::string_view table, std::int16_t sqlTypeCode,
                      std::int32_t length);

  // SQLCopyDesc: the five header fields other than the count and every record of
  // source, and its diagnostics, over this descriptor's.
  void copyFrom(const odbcDesc& source);

 private:
  bool odbc2() const noexcept;
  descRecord newRecord() const;

  odbcConn* connection_;
  odbcStmt* owner_;
  descRole role_;
  std::vector<descRecord> records_;  // [0] the bookmark record; never empty
};
