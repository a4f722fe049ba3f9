// Row buffers: how values cross between the ODBC layer and the SQL executor.
//
// A row buffer set holds, for n columns and r rows, the caller's data buffers with
// their lengths and indicators, described by one column descriptor per column. A
// column descriptor makes an engine value (fval) from one of its rows
// (transferTo). The statement keeps one set for its parameter markers (one row, one
// column per marker); its result-row binding is a lighter use of the same
// descriptors.
//
// Ownership: the set owns its descriptors, its length, indicator and long-data
// arrays and its two chains of work blocks; the data buffers a descriptor points at
// are the caller's, and must hold element size x rows bytes while the descriptor is
// used.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "odbc/driver/sqlsession.h"

class fval;
class fref;
class varRegistry;

// How a descriptor reads the bytes at data + element size x row.
enum class transferKind : std::int16_t {
  none = 0,          // nothing is transferred (the value stays as it is)
  characters = 1,    // characters, length from the lengths run
  int16 = 2,         // 16-bit integer
  int32 = 3,         // 32-bit integer
  float32 = 4,       // 4-byte float: a number with the descriptor's decimals
  float64 = 5,       // 8-byte double: a number with the descriptor's decimals
  ubyte = 6,         // unsigned byte
  sbyte = 7,         // signed byte
  binary = 8,        // binary bytes of the column's engine type, length from the run
  dateTime = 9,      // a date-time record (daterec): subtype 4
  number = 10,       // 8-byte double: a number with the descriptor's decimals
  value = 11,        // a pointer to an fval: a copy of it (the driver's parameters)
  textId = 12,       // a 32-bit driver text id: that text (empty for 0)
  date = 13,         // a date-time record: subtype 1
  time = 14,         // a date-time record: subtype 6
  prefixed = 15,     // a 16-bit length, then that many characters
};

// Indicator values of a row.
inline constexpr std::int16_t indicatorUnchanged = -2;  // leave the value as it is
inline constexpr std::int16_t indicatorNull = -1;       // the value becomes null

// Date-time subtypes the record kinds give.
inline constexpr std::uint8_t dateTimeSubtype = 4;
inline constexpr std::uint8_t dateSubtype = 1;
inline constexpr std::uint8_t timeSubtype = 6;

// One column of a row buffer set. Pointers are into the set's arrays (lengths,
// indicators, long-data lengths) and into the caller's data buffer; every field is
// set by its user.
struct rowBufferColumn {
  std::int16_t engineType = 0;  // fval type code, used for null and empty values
  transferKind kind = transferKind::none;
  std::int16_t decimals = 0;    // for the numbers of kinds 4, 5 and 10
  std::int32_t elementSize = 0;  // bytes per row in the data buffer
  std::int32_t* lengths = nullptr;
  const void* data = nullptr;
  std::int16_t* indicators = nullptr;
  std::int32_t* longDataLengths = nullptr;  // 0: the value lies whole in the data buffer
  std::int16_t itemNumber = 0;              // left 0 by the driver
  std::int16_t longDataType = 0;

  // Makes `out` from row `row` of this column. The field reference (may be null)
  // gives the type of null and empty values through the registry; without it they
  // take the descriptor's engine type and subtype 255. Character values end in the
  // engine's own set through the session (may be null: the text is taken as the
  // engine's own). Trailing spaces of kind-1 text are removed when trim is set.
  //
  // Preconditions: row is below the set's row count; the lengths, indicators and
  // long-data pointers are set; for the fixed-size kinds the data buffer holds the
  // kind's bytes at the row. A negative length is taken as 0 (an empty value);
  // character and binary lengths are capped at the element size when it is set, so
  // that nothing is read past a row. Data delivered in parts (a long-data length
  // above 0) is not supported by the driver: it raises the driver's stub error.
  void transferTo(fval& out, const fref* field, varRegistry* registry, std::int32_t row,
                  sqlSession* session, bool trim) const;
};

class rowBufferSet {
 public:
  // n columns of r rows each: every length, indicator and long-data length 0, and
  // descriptor i's runs pointing at element r x i of each array. Preconditions:
  // columns >= 0, rows >= 0.
  rowBufferSet(std::int16_t columns, std::int32_t rows);
  ~rowBufferSet() { clear(); }
  rowBufferSet(const rowBufferSet&) = delete;
  rowBufferSet& operator=(const rowBufferSet&) = delete;

  std::int16_t columns() const noexcept { return columns_; }
  std::int32_t rows() const noexcept { return rows_; }
  // Descriptor i (from 0). Precondition: i < columns().
  rowBufferColumn& column(std::int16_t i) noexcept {
    return descriptors_[static_cast<std::size_t>(i)];
  }
  const rowBufferColumn& column(std::int16_t i) const noexcept {
    return descriptors_[static_cast<std::size_t>(i)];
  }

  // The work-block chains (blocks for values that outlive one transfer).
  workBlock& addFirstChainBlock();
  workBlock& addSecondChainBlock();

  // Frees both chains, the descriptors and the three arrays: the set then has no
  // columns. A second call does nothing.
  void clear() noexcept;

 private:
  std::int16_t columns_;
  std::int32_t rows_;
  std::int32_t spare_ = 0;
  std::vector<rowBufferColumn> descriptors_;
  std::vector<std::unique_ptr<workBlock>> firstChain_;
  std::vector<std::int32_t> lengths_;
  std::vector<std::int16_t> indicators_;
  std::vector<std::unique_ptr<workBlock>> secondChain_;
  std::vector<std::int32_t> longDataLengths_;
};
