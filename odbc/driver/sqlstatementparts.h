// Helpers the files of the SELECT executor share (sqlstatement*.cpp, sqlnames.cpp,
// sqlexprprint.cpp, sqlconditions.cpp, sqlordering.cpp, sqlrows.cpp): name texts,
// the column types of computed columns, the current channel. Internal to the driver.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/base/errors.h"
#include "engine/base/ftyp.h"
#include "engine/base/shortstr.h"
#include "engine/base/enginestart.h"
#include "engine/context/curcontext.h"
#include "engine/context/varregistry.h"
#include "odbc/driver/resultset.h"
#include "odbc/sql/sqlparsetree.h"

namespace sqlStatementParts {

// "As stored": the field's own type.
inline constexpr std::int32_t storedType = 127;
inline constexpr int nameCapacity = 255;

inline shortstr nameOf(const sqlText& text) {
  return shortstr(nameCapacity, text.chars, static_cast<int>(text.length), csNative);
}

// The column text of an expression that is one plain column reference; null otherwise.
inline const sqlText* plainColumn(const sqlExpression* e) noexcept {
  if (e == nullptr || e->left != nullptr || e->term == nullptr) return nullptr;
  const sqlTerm* t = e->term;
  if (t->left != nullptr || t->factor == nullptr || t->factor->sign != sqlSign::none) return nullptr;
  const sqlPrimary* p = t->factor->primary;
  if (p == nullptr || p->kind != sqlPrimaryKind::column || p->literal == nullptr) return nullptr;
  return &p->literal->text;
}

// Names compared without regard to the case of ASCII letters.
inline bool sameName(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// Result column types of computed columns.
inline constexpr std::int32_t textLength = 32000;
// The driver reads type 35 as a short integer.
inline constexpr std::int32_t shortIntegerType = ftItemCode;
inline constexpr std::int32_t numberLength = 10;
inline constexpr std::int32_t integerLength = 10;

// Types whose values arithmetic takes as numbers (a boolean as 0 or 1).
inline bool isNumericType(std::int32_t type) noexcept {
  return type == ftInteger || type == ftNumber || type == ftSequence || type == shortIntegerType ||
         type == ftBoolean;
}

inline sqlColumnInfo typeOf(std::int32_t type, std::int32_t length, std::uint8_t subtype) {
  sqlColumnInfo i;
  i.type = type;
  i.length = length;
  i.subtype = subtype;
  return i;
}

inline varRegistry& channel() {
  varRegistry* c = currentChannel();
  if (c == nullptr) raiseError(engineStartError() != 0 ? engineStartError() : errUnexpected);
  return *c;
}

}  // namespace sqlStatementParts
