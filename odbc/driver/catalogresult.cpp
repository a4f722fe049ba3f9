// Results built in memory; see catalogresult.h.
#include "odbc/driver/catalogresult.h"

#include <algorithm>

#include "engine/base/fval.h"
#include "odbc/driver/sqltypes.h"

namespace {

// -1, 0 or 1; NULL first.
int compareCells(const catalogCell& a, const catalogCell& b) noexcept {
  // Cells of different kinds are ordered by the place of their alternative in the variant, so NULL
  // sorts first only while std::monostate is the first alternative.
  if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
  if (const auto* x = std::get_if<catalogText>(&a)) {
    // Bytes are compared by value, with case significant and the character set ignored: "B" sorts
    // before "a".
    const int c = x->bytes.compare(std::get<catalogText>(b).bytes);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (const auto* x = std::get_if<std::int32_t>(&a)) {
    const std::int32_t y = std::get<std::int32_t>(b);
    return *x < y ? -1 : (*x > y ? 1 : 0);
  }
  // Two NULL cells are equal, which lets sortBy go on to its next column.
  return 0;
}

}  // namespace

void catalogResult::addColumn(std::string_view title, catalogColumnKind kind) {
  sqlColumnInfo info;
  info.title.assign(title);
  switch (kind) {
    case catalogColumnKind::text:
      info.type = engineType::character;
      break;
    case catalogColumnKind::integer:
      info.type = engineType::integer;
      break;
    case catalogColumnKind::shortInteger:
      info.type = engineType::shortInteger;
      break;
  }
  columns_.push_back(std::move(info));
}

std::size_t catalogResult::addRow() {
  // The row gets one cell for each column added so far, so all columns must be added before the
  // first row. The returned index refers to this row only until sortBy moves the rows.
  rows_.emplace_back(columns_.size());
  return rows_.size() - 1;
}

void catalogResult::setText(std::size_t row, int column, std::string_view bytes, std::uint8_t charset) {
  // Columns count from 1 and neither index is checked. The bytes are copied, so the caller's text
  // need not outlive the call.
  rows_[row][static_cast<std::size_t>(column - 1)] = catalogText{std::string(bytes), charset};
}

void catalogResult::setNumber(std::size_t row, int column, std::int32_t value) {
  rows_[row][static_cast<std::size_t>(column - 1)] = value;
}

void catalogResult::setNumber(std::size_t row, int column, std::optional<std::int32_t> value) {
  if (value) {
    setNumber(row, column, *value);
  } else {
    rows_[row][static_cast<std::size_t>(column - 1)] = std::monostate{};
  }
}

void catalogResult::sortBy(const std::vector<int>& columns) {
  // A stable sort keeps rows that are equal in all the given columns in the order they were added.
  std::stable_sort(rows_.begin(), rows_.end(),
                   [&columns](const std::vector<catalogCell>& a, const std::vector<catalogCell>& b) {
                     for (const int c : columns) {
                       const auto i = static_cast<std::size_t>(c - 1);
                       // The first column that differs decides: sorted by {1, 2}, the rows (T1,
                       // 2), (T1, 1), (T0, 5) become (T0, 5), (T1, 1), (T1, 2).
                       if (const int r = compareCells(a[i], b[i]); r != 0) return r < 0;
                     }
                     return false;
                   });
}

errnum catalogResult::fetch() {
  // At the end next_ stays put, so further calls give fetchNoMore again.
  if (next_ >= rows_.size()) return fetchNoMore;
  ++next_;
  return 0;
}

void catalogResult::value(int n, fval& out) const {
  const sqlColumnInfo& info = columns_[static_cast<std::size_t>(n - 1)];
  // next_ already points past the current row, hence the subtraction; a fetch must have succeeded
  // before this is called.
  const catalogCell& c = rows_[next_ - 1][static_cast<std::size_t>(n - 1)];
  if (const auto* text = std::get_if<catalogText>(&c)) {
    out.setChars(text->charset, text->bytes.data(), static_cast<std::int32_t>(text->bytes.size()));
  } else if (const auto* number = std::get_if<std::int32_t>(&c)) {
    out.setInteger(*number);
  } else {
    // A NULL in a short integer column is delivered with the integer type, matching setInteger for
    // its values.
    out.setNull(info.type == engineType::character ? engineType::character : engineType::integer, 0);
  }
}
