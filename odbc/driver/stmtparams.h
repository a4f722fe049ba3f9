// A statement's parameters: the values of its markers ("?") for one execution, made
// from the application's bound parameters (the current APD: C type, buffer, length
// and indicator; the IPD: the SQL type that chooses the engine type), and the state of
// data at execution.
//
// At execution (odbcStmt::execute -> bindParameters, stmtparams.cpp) every bound C
// value is converted into an engine value of the IPD type's engine type; the
// executor reads them through sqlParameterSource while it builds its conditions.
// A parameter whose length asks for data at execution waits: the statement answers
// SQL_NEED_DATA, SQLParamData names the next waiting parameter, SQLPutData gives its
// data (text and bytes in any number of pieces), and the last SQLParamData opens the
// cursor.
//
// C types taken, and what a value becomes (the engine value is then converted to the
// IPD type's engine type):
//
//   C type                               code           engine value
//   SQL_C_CHAR                           1              text in the client's set (UTF-8) -> Windows ANSI
//   SQL_C_WCHAR                          -8             UTF-16LE text -> Windows ANSI
//   SQL_C_BINARY                         -2             the bytes
//   SQL_C_LONG, SQL_C_SLONG              4, -16         integer (signed 32 bits)
//   SQL_C_ULONG                          -18            integer (unsigned 32 bits; beyond 2^31-1 a number)
//   SQL_C_SBIGINT, SQL_C_UBIGINT         -25, -27       integer within 32 bits, else a number (beyond
//                                                       2^53 either way "22003": a number holds no more
//                                                       digits exactly)
//   SQL_C_SHORT, SQL_C_SSHORT            5, -15         integer (signed 16 bits)
//   SQL_C_USHORT                         -17            integer (unsigned 16 bits)
//   SQL_C_TINYINT, SQL_C_UTINYINT        -6, -28        integer (unsigned byte)
//   SQL_C_STINYINT                       -26            integer (signed byte)
//   SQL_C_BIT                            -7             integer 1 for a non-zero byte, else 0
//   SQL_C_FLOAT, SQL_C_DOUBLE            7, 8           floating number (finite only)
//   SQL_C_(TYPE_)DATE                    9, 91          date (a valid calendar day)
//   SQL_C_(TYPE_)TIME                    10, 92         time with seconds (a valid time of day)
//   SQL_C_(TYPE_)TIMESTAMP               11, 93         date and time; the fraction is not used
//   SQL_C_DEFAULT                        99             the C type of the IPD type's engine type
//   SQL_C_NUMERIC, intervals, any other: "07006"
//
// SQL types: those of the type map (sqltypes.h), and for exact and 64-bit numbers
// SQL_NUMERIC and SQL_DECIMAL (a floating number) and SQL_BIGINT (an integral
// number).
//
// Outcomes: a value without a form in the engine type (a name as a number, a date
// that is no day) "22018"; a number beyond the engine type's range "22003"; an
// unsupported C type "07006"; a length that is negative and none of SQL_NTS,
// SQL_NULL_DATA or a data-at-execution length "HY090".
//
// Not thread-safe: the driver's lock guards it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/fval.h"
#include "odbc/driver/cconvert.h"
#include "odbc/driver/sqlparams.h"

// SQL_DESC_PARAMETER_TYPE values SQLBindParameter takes; both are input here.
inline constexpr std::int16_t paramTypeInput = 1;        // SQL_PARAM_INPUT
inline constexpr std::int16_t paramTypeInputOutput = 2;  // SQL_PARAM_INPUT_OUTPUT
// What SQLDescribeParam says of a marker's nullability.
inline constexpr std::int16_t paramNullableUnknown = 2;  // SQL_NULLABLE_UNKNOWN

// Length and indicator values of a bound parameter.
inline constexpr std::int64_t paramLengthNts = -3;          // SQL_NTS
inline constexpr std::int64_t paramNullData = -1;           // SQL_NULL_DATA
inline constexpr std::int64_t paramDataAtExec = -2;         // SQL_DATA_AT_EXEC
inline constexpr std::int64_t paramLenDataAtExecMax = -100;  // SQL_LEN_DATA_AT_EXEC(0); below too

// Whether a length or indicator value asks for data at execution.
constexpr bool isDataAtExec(std::int64_t length) noexcept {
  return length == paramDataAtExec || length <= paramLenDataAtExecMax;
}

// The state of one marker's value.
enum class paramState : std::int8_t {
  present = 0,          // the value is there
  null = -1,            // SQL NULL
  waitingForData = -20  // data at execution, not yet asked for
};

// How a C type's data is read into an engine value.
enum class paramCKind : std::uint8_t {
  text,          // client-set text
  wideText,      // UTF-16LE text
  binary,        // bytes
  signedInt,     // two's complement integer of `bytes`
  unsignedInt,   // unsigned integer of `bytes`
  bit,           // a byte: non-zero is 1
  floating,      // IEEE float of `bytes`
  date,          // SQL_DATE_STRUCT
  time,          // SQL_TIME_STRUCT
  timestamp,     // SQL_TIMESTAMP_STRUCT
  unsupported,   // known to ODBC, never converted here: "07006"
};

struct paramCTypeEntry {
  std::int16_t code;
  std::string_view name;
  paramCKind kind;
  std::int32_t bytes;  // integers and floating types; 0 otherwise
};

// Every C type of the table above.
std::span<const paramCTypeEntry> paramCTypeTable() noexcept;
// The entry of a C type; null for a code the driver does not know ("07006").
const paramCTypeEntry* findParamCType(std::int16_t code) noexcept;

// Whether the C type's data may come in several pieces (text and bytes).
bool paramTakesPieces(std::int16_t cType) noexcept;

// The length of a text or binary parameter's data from its length value: SQL_NTS
// counts to the terminator (a NUL byte, for wide text a NUL unit), looking at most
// `limit` bytes when limit > 0. Other kinds: 0. False for a negative length that is
// not SQL_NTS (text) or any negative length (binary).
// Precondition: data is not null when length is SQL_NTS.
[[nodiscard]] bool paramDataLength(paramCKind kind, const void* data, std::int64_t length,
                                   std::int64_t limit, std::int64_t& out) noexcept;

// Reads C data of the given type into out (not yet in the engine type).
// Precondition: data is not null; `length` is the data's length in bytes for the text
// and binary kinds (from paramDataLength), ignored for the others.
// Outcomes: success, unsupportedType, notConvertible (a non-finite number, an
// impossible date or time).
[[nodiscard]] convertStatus readCValue(const paramCTypeEntry& type, const void* data,
                                       std::int64_t length, fval& out);

// Converts value in place to the engine type and subtype: success, notConvertible
// (no form in the type) or outOfRange (a number beyond an integer type's range).
// A null value becomes a null of the type. A short integer (35) becomes an integer
// value (26) within the short range.
[[nodiscard]] convertStatus toEngineType(fval& value, std::int32_t type, std::uint8_t subtype);

// The values of a statement's markers for one execution.
class stmtParameterSet final : public sqlParameterSource {
 public:
  struct marker {
    std::int32_t type = ftEmpty;
    std::uint8_t subtype = noSubtype;
    paramState state = paramState::present;
    std::unique_ptr<fval> value = std::make_unique<fval>();
    // Text or bytes put in pieces, in the C type's form; converted once the parameter
    // is complete (a piece may end inside a character).
    std::string pieces;
  };

  // Precondition: markers >= 0.
  explicit stmtParameterSet(int markers);
  // Every marker as a new set has it (no value given), the room of its value kept.
  void reset();

  int count() const noexcept override { return static_cast<int>(markers_.size()); }
  // A waiting parameter (never given data) reads as an empty value of its type.
  [[nodiscard]] errnum value(int n, fval& out) const override;

  // Marker k, 0-based. Precondition: 0 <= k < count().
  marker& at(int k) { return markers_[static_cast<std::size_t>(k)]; }
  const marker& at(int k) const { return markers_[static_cast<std::size_t>(k)]; }

 private:
  std::vector<marker> markers_;
};

// No conversion pending for data put at execution.
inline constexpr std::int32_t noPendingType = 126;

// Where data at execution stands.
struct dataAtExecState {
  int asked = 0;         // parameters asked for by SQLParamData
  int current = 0;       // the parameter being given data (1-based); 0 none
  int pieces = 0;        // SQLPutData calls for it
  std::int32_t pendingType = noPendingType;  // its conversion, once all pieces are in
  std::uint8_t pendingSubtype = noSubtype;
  std::int16_t pendingCType = 0;  // the C type its pieces are in
};
