// What a statement reads its rows from: the executor of a SELECT (sqlstatement.h) or
// a result the driver makes itself (the catalog functions, the type information).
// The statement layer (odbcStmt) knows results only through this interface.
//
// Preconditions of every member: the connection's session is current
// (odbcConn::makeCurrent). Not thread-safe: the driver's lock guards it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/errors.h"
#include "engine/base/fval.h"

// Status of a fetch past the last row.
inline constexpr errnum fetchNoMore = 22;

// A result column as the statement layer describes it.
struct sqlColumnInfo {
  std::string title;     // the column's name (engine set)
  std::string table;     // the class it belongs to (engine set); empty when none
  std::int32_t type = 0;  // engine type
  std::int32_t length = 0;
  std::uint8_t subtype = 0;
  // A count, or a sum of whole numbers: described as SQL_BIGINT whatever the type of
  // its value, which may leave 32 bits.
  bool bigInteger = false;
};

class sqlResultSet {
 public:
  virtual ~sqlResultSet() = default;

  virtual int columnCount() const noexcept = 0;
  // Column n (1-based). Precondition: 1 <= n <= columnCount().
  virtual const sqlColumnInfo& describeColumn(int n) const noexcept = 0;
  // The next row: 0 (its values readable through value), fetchNoMore after the last
  // row (and on every later call), or the engine's error.
  [[nodiscard]] virtual errnum fetch() = 0;
  // Column n (1-based) of the current row. Precondition: the last fetch answered 0
  // and 1 <= n <= columnCount().
  virtual void value(int n, fval& out) const = 0;
  // Column n of the current row where the result holds it as a value of its own, to
  // be read there instead of copied out; null when it holds none (value() then makes
  // it). A read may change how the value is held (its text re-encoded into another
  // set, a scalar moved inline), never what it is. Preconditions as value's.
  virtual fval* heldValue(int n) {
    (void)n;
    return nullptr;
  }
};
