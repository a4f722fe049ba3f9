// A result the driver builds whole in memory: the rows of a catalog function or of
// the type information, read by the statement like any other result (resultset.h).
//
// Columns are of three kinds, described to the statement layer by engine type:
//
//   kind           engine type            SQL type   value of a cell
//   text           21, length 0           VARCHAR    text in the cell's set (csNative
//                                                    for the engine's names, csAnsi
//                                                    for the driver's own texts)
//   integer        26                     INTEGER    32-bit integer
//   shortInteger   35 (short integer)     SMALLINT   integer in -32768..32767
//
// (Length 0 describes a character column as SQL_VARCHAR of the engine's maximum
// length, sqltypes.h.) Every cell may be NULL; a new row is all NULL.
//
// The rows are built first, sorted (stable, NULL before any value; texts by their
// bytes, numbers by value), and then fetched in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "odbc/driver/resultset.h"

enum class catalogColumnKind : std::uint8_t { text, integer, shortInteger };

// A text cell: its bytes and their character set.
struct catalogText {
  std::string bytes;
  std::uint8_t charset = 0;
};

// One cell: NULL (monostate), a text or a number.
using catalogCell = std::variant<std::monostate, catalogText, std::int32_t>;

class catalogResult final : public sqlResultSet {
 public:
  // Adds a column; before the first row only. Title in Windows ANSI.
  void addColumn(std::string_view title, catalogColumnKind kind);
  // Appends a row of NULLs and returns its number (0-based).
  std::size_t addRow();
  // Precondition for the setters: row < rowCount(), 1 <= column <= columnCount(), and
  // the column is of the value's kind (text or a number).
  void setText(std::size_t row, int column, std::string_view bytes, std::uint8_t charset);
  void setNumber(std::size_t row, int column, std::int32_t value);
  // A number, or NULL when there is none.
  void setNumber(std::size_t row, int column, std::optional<std::int32_t> value);

  // Sorts the rows by the columns (1-based), the first the most significant; rows
  // that agree keep their order.
  void sortBy(const std::vector<int>& columns);

  std::size_t rowCount() const noexcept { return rows_.size(); }
  const catalogCell& cell(std::size_t row, int column) const noexcept {
    return rows_[row][static_cast<std::size_t>(column - 1)];
  }

  // ---- sqlResultSet ----
  int columnCount() const noexcept override { return static_cast<int>(columns_.size()); }
  const sqlColumnInfo& describeColumn(int n) const noexcept override {
    return columns_[static_cast<std::size_t>(n - 1)];
  }
  [[nodiscard]] errnum fetch() override;
  void value(int n, fval& out) const override;

 private:
  std::vector<sqlColumnInfo> columns_;
  std::vector<std::vector<catalogCell>> rows_;
  std::size_t next_ = 0;  // rows fetched so far
};
