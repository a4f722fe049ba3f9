// Error texts and the driver's exception; see errors.h.
#include "engine/base/errors.h"

#include <cstdio>
#include <cstring>
#include <ostream>

#include "engine/base/enginetexts.h"

namespace {

// Numbers that have no text of their own lie outside this range.
constexpr errnum firstTextNumber = 100;
constexpr errnum lastTextNumber = 65535;

// Fills the "$" placeholders of text with the values, in order (see errors.h).
void fillPlaceholders(shortstr& text, std::initializer_list<std::string_view> values,
                      std::uint8_t valueSet) {
  if (values.size() == 0) return;
  shortstr value;
  if (values.size() == 1) {
    const std::string_view v = *values.begin();
    value.initBuffer(shortstr::maxCapacity, v.data(), static_cast<int>(v.size()), valueSet);
    // Only the first "$" is filled; further ones in the text stay visible.
    text.replaceDollar(value);
    return;
  }
  // The marks are zero bytes, so each replaceNul call finds the next open placeholder and the last
  // loop can recognise the unused ones.
  text.markDollars();
  for (const std::string_view v : values) {
    value.initBuffer(shortstr::maxCapacity, v.data(), static_cast<int>(v.size()), valueSet);
    text.replaceNul(value);
  }
  // Marks that no value filled become "$" again.
  for (int i = 0; i < text.length(); ++i)
    if (text.data()[i] == 0) text.data()[i] = '$';
}

}  // namespace

shortstr& currentErrorText() {
  static shortstr text(shortstr::maxCapacity);
  return text;
}

void errorText(errnum n, const shortstr* override, shortstr& out) {
  // 101109 becomes 1109. The comparison is strict, so 100000 itself is not reduced and ends as
  // 1211 through the range check below.
  if (n > errOffset) n = n.code - errOffset.code;
  // Tested before 0 and 101, so a caller's own words get through even when n says success.
  if (override != nullptr && !override->empty()) {
    out.assign(*override);
    return;
  }
  if (n == 0) {
    out.assignBuffer(nullptr, 0, csAnsi);
    return;
  }
  if (n == errCurrentText) {
    out.assign(currentErrorText());
    return;
  }
  // Has to follow the tests for 0 and 101: 0 would fail the range and read as 1211, while 101 lies
  // inside it and would be looked up in the table.
  if (n < firstTextNumber || n > lastTextNumber) n = errUnexpected;
  loadResString(n.code, out);
}

void errorTextWith(errnum n, std::initializer_list<std::string_view> values,
                   std::uint8_t valueSet, shortstr& out) {
  errorText(n, nullptr, out);
  fillPlaceholders(out, values, valueSet);
}

// ---------------------------------------------------------------------------------
// VLODBCexception

VLODBCexception::VLODBCexception(const shortstr& message) noexcept
    : message_(shortstr::maxCapacity, message) {
  shortstr ansi(message_);
  const char* text = ansi.cString(csAnsi);
  // The + 1 copies the closing NUL, for which ansi_ has one byte more than the longest string.
  std::memcpy(ansi_, text, static_cast<std::size_t>(ansi.length()) + 1);
}

namespace {

// The text that is raised for n: errorText, or "Error number n" when that is empty.
void raisedText(errnum n, const shortstr* override, shortstr& out) {
  errorText(n, override, out);
  // 1255 has no text and becomes "Error number 1255"; 101255 gives the same words. For n = 0 the
  // text may stay empty.
  if (out.empty() && n != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", n > errOffset ? n.code - errOffset.code : n.code);
    errorTextWith(errNumbered, {digits}, csNeutral, out);
  }
}

}  // namespace

void raiseError(errnum n, const shortstr* override) {
  shortstr text(shortstr::maxCapacity);
  raisedText(n, override, text);
  throw VLODBCexception(text);
}

void raiseErrorWith(errnum n, std::initializer_list<std::string_view> values,
                    std::uint8_t valueSet) {
  shortstr text(shortstr::maxCapacity);
  errorTextWith(n, values, valueSet, text);
  // The values are dropped here: without a text there is no placeholder to take them, so the
  // message names only the number.
  if (text.empty()) raisedText(n, nullptr, text);
  throw VLODBCexception(text);
}

void raiseOutOfMemory() {
  shortstr text(shortstr::maxCapacity);
  errorText(errOutOfMemory, nullptr, text);
  throw VLODBCexception(text);
}

void raiseMessage(const shortstr& message) { throw VLODBCexception(message); }

// The offset is not taken off: 101109 is written as 101109.
std::ostream& operator<<(std::ostream& out, errnum e) { return out << e.code; }
