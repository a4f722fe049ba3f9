// String, number and bit-set utilities: see strutil.h.
#include "engine/base/strutil.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/enginetexts.h"

namespace {

// Engine texts read here.
// (texts 712 txtSeparators, 660 txtSeparators2 and 716 txtJstOptions: enginetexts.h)
constexpr int txtModifierFirst = 10501;  // three modifier keywords 10501..10503
constexpr int txtKeyMinus = 10509;       // name of the "-" key
constexpr int txtKeyBlank = 10510;       // name of the blank key
constexpr int txtKeyNameFirst = 10511;   // key names, up to the first empty text
// Agrees with txtKeyNameFirst: the first named key, 17, has text 10494 + 17 = 10511. Change the
// three constants together, since parseKeyToken counts from txtKeyNameFirst and keyTokenToText
// adds to this base.
constexpr int keyNameBase = 10494;       // text of named key k is keyNameBase + k
constexpr int firstNamedKey = 17;

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// 10^k for 0 <= k <= 22 exactly, else through pow.
double powerOfTen(int k) {
  static const double exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (k >= 0 && k <= 22) return exact[k];
  return std::pow(10.0, k);
}

// x * 10^k, dividing by the exact power for negative k so that "12.50" reads as 12.5.
double scaleByPowerOfTen(double x, int k) {
  if (k >= 0) return x * powerOfTen(k);
  return x / powerOfTen(-k);
}

void putText(shortstr& out, const std::string& text) {
  out.assignBuffer(text.data(), static_cast<int>(text.size()), csNeutral);
}

// The first "." becomes the engine's decimal character.
void applyDecimalChar(std::string& text) {
  uint8_t d = separators().decimal;
  if (d == '.') return;
  size_t at = text.find('.');
  if (at != std::string::npos) text[at] = static_cast<char>(d);
}

}  // namespace

// ---------------------------------------------------------------------------------
// separators

engineSeparators& separators() {
  static engineSeparators s;
  return s;
}

// Each separator is replaced only when the text is long enough to hold it, so a short text leaves
// the earlier values in place. The date separators are everything from the fifth character on: a
// text of 7 characters gives 3 of them.
void loadSeparators() {
  engineSeparators& s = separators();
  shortstr text(255);
  loadResString(txtSeparators, text);
  if (text.length() >= 1) s.decimal = text.at(1);
  if (text.length() >= 2) s.thousands = text.at(2);
  if (text.length() >= 3) s.third = text.at(3);
  if (text.length() >= 4) s.fourth = text.at(4);
  if (text.length() >= 5) s.dateSeparators.assignSub(text, 5, text.length() - 4);
  loadResString(txtSeparators2, text);
  if (text.length() >= 1) s.extra1 = text.at(1);
  if (text.length() >= 2) s.extra2 = text.at(2);
}

// ---------------------------------------------------------------------------------
// integers

void integerToText(int32_t value, shortstr& out) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(value));
  out.assignBuffer(buf, n, csNeutral);
}

// Blanks, control characters, "+" and the thousands separator are skipped wherever they stand, and
// one "-" is accepted in any place, so "12-" reads as -12. A text without digits gives 0 and true.
// On failure value stays 0. The range is symmetric: -2147483648 is refused.
bool textToInteger(const shortstr& text, int32_t& value) {
  value = 0;
  if (!charsetIsText(text.charset())) return false;
  const uint8_t thousands = separators().thousands;
  int64_t v = 0;
  int digits = 0;
  bool negative = false;
  for (int i = 1; i <= text.length(); ++i) {
    uint8_t c = text.at(i);
    if (c < '!' || c == '+' || c == thousands) continue;
    if (c == '-') {
      if (negative) return false;
      negative = true;
      continue;
    }
    if (!isDigit(c)) return false;
    int d = c - '0';
    // Leading zeros are not counted, so that they do not use up the limit of ten digits.
    if (v == 0 && d == 0) continue;  // leading zeros
    if (digits == 10) return false;
    // 214748364 is 2147483647 / 10, so a larger nine-digit value has no room for a tenth digit. At
    // exactly 214748364 the check after the multiplication decides: a 7 is accepted, an 8 refused.
    if (digits == 9 && v > 214748364) return false;
    v = v * 10 + d;
    if (v > 2147483647) return false;
    ++digits;
  }
  value = static_cast<int32_t>(negative ? -v : v);
  return true;
}

// ---------------------------------------------------------------------------------
// rounding and scaling

double roundHalfAway(double x) {
  // Negative values are mirrored, so that halves move away from zero: -2.5 becomes
  // -(floor(3.0...)) = -3.
  if (x < 0) return -roundHalfAway(-x);
  // The small addition lifts products that fall just below a half: 1.005 * 100 is
  // 100.49999999999999 in a double and still rounds to 101. For large x it is smaller than the
  // spacing of doubles and has no effect.
  return std::floor(x + 0.5 + 1e-12);
}

double roundedToPlaces(double x, int decimals) {
  constexpr int floatingPlaces = 24;
  // Places outside 0..23 mean a floating number, which is returned unrounded, as are infinities
  // and NaN.
  if (decimals < 0 || decimals >= floatingPlaces || !std::isfinite(x)) return x;
  const double scale = std::pow(10.0, decimals);
  const double scaled = x * scale;
  // The scaling can overflow although x is finite, as for 1e300 with 23 places; x is then returned
  // as it came.
  if (!std::isfinite(scaled)) return x;
  // std::round adds no tolerance, so 1.005 at two places gives 1 here, while roundHalfAway on the
  // scaled value leads to 1.01.
  return std::round(scaled) / scale;
}

int32_t roundToInt32(double x) {
  if (std::isnan(x)) return 0;
  double r = roundHalfAway(x);
  // The limits are applied before the cast, because converting a double outside the range of
  // int32_t is undefined. They are symmetric: -2147483648 comes back as -2147483647.
  if (r > 2147483647.0) return 2147483647;
  if (r < -2147483647.0) return -2147483647;
  return static_cast<int32_t>(r);
}

double truncateTowardZero(double x) {
  // floor alone would move negative values away from zero: -2.7 goes through floor(2.7) and
  // becomes -2, not -3.
  return x < 0 ? -std::floor(-x) : std::floor(x);
}

// Up to 9 decimals, magnitudes below 1e-12 count as zero, so the residue of 0.1 + 0.2 - 0.3 (about
// 5.6e-17) has sign 0. Above 9 decimals the comparison is exact and the same residue has sign 1.
int numberSign(double x, int decimals) {
  if (decimals > 9) return x > 0 ? 1 : (x < 0 ? -1 : 0);
  if (!(std::fabs(x) >= 1e-12)) return 0;  // also NaN
  return x > 0 ? 1 : -1;
}

// Multiplies x by 10^(p1 - p2): with p1 = 2 and p2 = 5, x is multiplied by 1e-3; with the two
// exchanged, by 1000.
void numScaleDecimals(double& x, int p1, int p2) {
  static const double tenths[] = {1,     1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6, 1e-7,
                                  1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14};
  int down = p2 - p1;
  if (down == 0 || x == 0) return;
  // The table ends at index 14; larger reductions and all enlargements go through pow.
  if (down > 0 && down < 15) {
    x *= tenths[down];
    return;
  }
  x *= std::pow(10.0, p1 - p2);
}

// ---------------------------------------------------------------------------------
// numbers as text

namespace {

// Floating form with at most min(significant, 15) significant digits.
std::string floatingText(double x, int significant) {
  int d = significant < 15 ? significant : 15;
  if (d < 1) d = 1;
  char buf[64];
  // The "+" flag makes a sign appear for positive values too, and "#" keeps the point even with a
  // single digit, so the parsing below can rely on one fixed layout.
  std::snprintf(buf, sizeof buf, "%+#.*e", d - 1, x);
  // buf: sign, digit, ".", d - 1 digits, "e", exponent
  bool negative = buf[0] == '-';
  std::string digits;
  const char* p = buf + 1;
  for (; *p && *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
  // The printed form has one digit before the point, hence the + 1: 1234.5 is printed with
  // exponent 3 and has e = 4, while 0.5 has exponent -1 and e = 0.
  int e = exponent + 1;  // digits before the point
  if (x == 0) e = 1;
  std::string result;
  // Chooses between plain and exponent notation. With e from 0 to significant the number is
  // written plainly; larger values take an exponent, and smaller ones do unless their leading
  // zeros and digits fit.
  if (e < 0 || e > significant) {
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int nd = static_cast<int>(digits.size());
    // With significant 15, 0.00123 has e = -2 and three digits; 2 + 3 is below 15, so it prints as
    // ".00123". 1.23e-14 has e = -13; 13 + 3 is not below 15, so it keeps its exponent.
    if (e < 0 && -e + nd < significant) {
      result = "." + std::string(static_cast<size_t>(-e), '0') + digits;
    } else {
      result = digits.substr(0, 1);
      if (nd > 1) result += "." + digits.substr(1);
      result += "e" + std::to_string(e - 1);
    }
  } else {
    int nd = static_cast<int>(digits.size());
    if (e < nd) {
      // Trailing zeros are stripped only as far as the point, which protects the zeros of the
      // integer part: 100 passes through "100.000000000000" and "100." to "100". With e = 0
      // nothing stands before the point, so 0.5 prints as ".5".
      result = digits.substr(0, static_cast<size_t>(e)) + "." + digits.substr(static_cast<size_t>(e));
      while (!result.empty() && result.back() == '0') result.pop_back();
      if (!result.empty() && result.back() == '.') result.pop_back();
      if (result.empty()) result = "0";
    } else {
      // More digits before the point than were printed (significant above 15): the
      // magnitude is kept with zeros.
      result = digits + std::string(static_cast<size_t>(e - nd), '0');
    }
  }
  if (negative && result != "0") result = "-" + result;
  return result;
}

}  // namespace

// Picks one of three forms. Decimals below 24 give a fixed number of places (negative counts as
// 0). From 24 on, a negative significant gives exponent notation, and otherwise floatingText
// chooses the shape. Infinities, NaN and fixed values from 1e100 on print as "?".
void numberToText(double x, int decimals, int significant, shortstr& out) {
  std::string text;
  if (!std::isfinite(x)) {
    text = "?";
  } else if (decimals < 24) {
    if (std::fabs(x) >= 1e100) {
      text = "?";
    } else {
      int d = decimals < 0 ? 0 : decimals;
      // Rounds before printing, because snprintf would round the binary value: 1.005 with two
      // decimals becomes 101 / 100 and prints as "1.01", where "%.2f" alone would give "1.00".
      double r = roundHalfAway(scaleByPowerOfTen(x, d)) / powerOfTen(d);
      if (r == 0) r = 0;  // no "-0.00"
      char buf[160];  // below 1e100: at most 100 digits, sign, point, 23 decimals
      std::snprintf(buf, sizeof buf, "%-.*f", d, r);
      text = buf;
    }
  } else if (significant < 0) {
    // -1 stands for no decimals and each step down adds one: significant -3 gives two, so 1234.5
    // prints as "1.23e+03".
    int d = -significant - 1;
    if (d > 250) d = 250;  // the result is cut to 255 characters anyway
    char buf[300];
    std::snprintf(buf, sizeof buf, "%-.*e", d, x);
    text = buf;
    size_t e = text.find('e');
    if (e != std::string::npos && e > 0 && text[e - 1] == '.') text.insert(e, "0");
  } else {
    text = floatingText(x, significant);
  }
  applyDecimalChar(text);
  putText(out, text);
}

// Reads the digits as one whole number, counts those after the decimal mark and scales once at the
// end. decimals receives that count, or 24 (floating) when the text has an exponent. An empty text
// gives 0 and true; on failure x and decimals stay 0.
bool textToNumber(const shortstr& text, double& x, int& decimals) {
  x = 0;
  decimals = 0;
  if (!charsetIsText(text.charset())) return false;
  const int n = text.length();
  // A text of one character must be a digit, so a sign or a decimal mark alone is refused.
  if (n == 1) {
    if (!isDigit(text.at(1))) return false;
    x = text.at(1) - '0';
    return true;
  }
  // A "." is taken as the decimal mark beside the configured one, unless it is the thousands
  // separator; "1.234" then reads as 1234.
  const engineSeparators& sep = separators();
  double v = 0;
  int places = 0;
  bool point = false, negative = false;
  bool inExponent = false, exponentNegative = false;
  int exponent = 0;
  for (int i = 1; i <= n; ++i) {
    uint8_t c = text.at(i);
    if (inExponent) {
      if (isDigit(c)) {
        exponent = exponent * 10 + (c - '0');
        // Checked after each digit, so a long run of exponent digits cannot overflow the int.
        if (exponent > 100) return false;
      } else if (c == '-') {
        exponentNegative = true;
      } else if (!(c < '!' || c == '+')) {
        return false;
      }
      continue;
    }
    if (isDigit(c)) {
      // "12.50" collects 1250 with places = 2, which the scaling at the end turns into 12.5.
      v = v * 10 + (c - '0');
      if (point) ++places;
    } else if (c == sep.decimal || (c == '.' && sep.thousands != '.')) {
      if (point) return false;
      point = true;
    } else if (c < '!' || c == '+' || c == sep.thousands) {
      continue;
    } else if (c == '-') {
      negative = true;
    } else if (c == 'E' || c == 'e') {
      inExponent = true;
    } else {
      return false;
    }
  }
  if (inExponent) {
    int e = exponentNegative ? -exponent : exponent;
    // The exponent and the counted places are combined, so that the value is scaled once: "1.5e3"
    // has v = 15 and one place, which gives 15 * 10^2 = 1500.
    v = scaleByPowerOfTen(v, e - places);
    places = 24;
  } else {
    v = scaleByPowerOfTen(v, -places);
  }
  // Hundreds of digits with a large exponent overflow: not a number the engine can
  // hold.
  if (!std::isfinite(v)) return false;
  x = negative ? -v : v;
  decimals = places;
  return true;
}

// ---------------------------------------------------------------------------------
// hexadecimal

uint8_t hexDigit(int value) {
  static const char digits[] = "0123456789ABCDEF";
  // The mask keeps the low four bits, so callers may pass a shifted value without cutting it
  // first.
  return static_cast<uint8_t>(digits[value & 0xF]);
}

// Expects a hexadecimal digit and does not check it. "A" is 65, so "A" to "F" answer 10 to 15.
int hexValue(uint8_t c) {
  if (isDigit(c)) return c - '0';
  return charToUpper(c, csNeutral) - 55;
}

// Writes "#" and eight digits, highest first, without a terminating zero: 255 becomes "#000000FF".
// The caller must use the returned length of 9.
int hex8(uint32_t value, char out[9]) {
  out[0] = '#';
  for (int i = 0; i < 8; ++i) out[1 + i] = static_cast<char>(hexDigit(static_cast<int>(value >> (28 - 4 * i))));
  return 9;
}

// Appends to the string already in text, so the buffer must be initialised, if only to an empty
// string. It adds the n lowest digits, highest of them first: 0x1A2B with n = 3 adds "A2B". When
// the buffer fills up, the lowest digits are left out. The result is the length of the whole
// string.
int toHexDigits(char* text, size_t size, uint32_t value, int n) {
  if (!text || size == 0) return 0;
  size_t length = strnlen(text, size);
  if (length == size) {  // no terminator inside the buffer: make one
    text[size - 1] = 0;
    length = size - 1;
  }
  // A 32-bit value has eight hexadecimal digits, and shifting it by 32 bits or more would be
  // undefined.
  if (n > 8) n = 8;
  for (int i = n - 1; i >= 0 && length + 1 < size; --i)
    text[length++] = static_cast<char>(hexDigit(static_cast<int>(value >> (4 * i))));
  text[length] = 0;
  return static_cast<int>(length);
}

int hexToBytes(uint8_t* out, int outSize, const char* text) {
  if (!out || !text) return 0;
  int written = 0;
  // p[0] is tested before p[1], so nothing behind the terminator is read. An unpaired last digit
  // is ignored: "1AF" gives the single byte 1A.
  for (const char* p = text; p[0] && p[1] && written < outSize; p += 2) {
    int hi = hexValue(static_cast<uint8_t>(p[0]));
    int lo = hexValue(static_cast<uint8_t>(p[1]));
    out[written++] = static_cast<uint8_t>(((hi & 0xF) << 4) | (lo & 0xF));
  }
  return written;
}

// ---------------------------------------------------------------------------------
// key tokens

namespace {

// True when part equals the (non-empty) engine text id, without regard to case.
bool equalsText(const shortstr& part, int id) {
  shortstr name(80);
  if (loadResString(id, name) <= 0) return false;
  return part.compareOpt(name, true) == 0;
}

}  // namespace

// Takes modifier keywords off the front, then tries the rest as a single character, the blank and
// minus names, F1 to F16 and the named keys, in that order. token[0] receives the key and token[1]
// the modifier bits, with keyModFunction added for function and named keys. Both bytes are 0 when
// the result is false.
bool parseKeyToken(const shortstr& text, uint8_t token[2]) {
  token[0] = token[1] = 0;
  shortstr rest(text);
  uint8_t modifiers = 0;
  // Modifier keywords, each followed by "-". A "-" in the first place belongs to the
  // key ("-" alone, or "Ctrl--").
  for (int guard = 0; guard < 256; ++guard) {
    int dash = 0;
    for (int i = 2; i <= rest.length(); ++i) {
      if (rest.at(i) == '-') {
        dash = i;
        break;
      }
    }
    if (dash == 0) break;
    shortstr part(255);
    part.assignSub(rest, 1, dash - 1);
    int found = -1;
    for (int k = 0; k < 3 && found < 0; ++k)
      if (equalsText(part, txtModifierFirst + k)) found = k;
    if (found < 0) return false;
    // The keyword's place gives its bit: the first sets 1, the second 2, the third 4. Naming one
    // twice changes nothing.
    modifiers = static_cast<uint8_t>(modifiers | (1 << found));
    shortstr tail(255);
    tail.assignSub(rest, dash + 1, rest.length() - dash);
    rest = tail;
  }
  if (rest.length() == 1) {
    token[0] = rest.at(1);
    token[1] = modifiers;
    return true;
  }
  if (rest.empty()) return false;
  if (equalsText(rest, txtKeyBlank)) {
    token[0] = ' ';
    token[1] = modifiers;
    return true;
  }
  if (equalsText(rest, txtKeyMinus)) {
    token[0] = '-';
    token[1] = modifiers;
    return true;
  }
  uint8_t f = rest.at(1);
  // A lone "F" does not get here, since texts of one character have already been answered as plain
  // keys.
  if ((f == 'F' || f == 'f') && rest.length() <= 3) {
    int number = 0;
    bool digits = true;
    for (int i = 2; i <= rest.length(); ++i) {
      if (!isDigit(rest.at(i))) digits = false;
      else number = number * 10 + (rest.at(i) - '0');
    }
    // Numbers outside 1..16 are not refused at once: "F17" goes on to the search among the key
    // names.
    if (digits && number >= 1 && number <= 16) {
      token[0] = static_cast<uint8_t>(number);
      token[1] = static_cast<uint8_t>(modifiers | keyModFunction);
      return true;
    }
  }
  shortstr name(80);
  // The first empty text ends the list, so the key names must be numbered without gaps. The limit
  // of 255 keeps the key within its one byte.
  for (int k = 0; firstNamedKey + k <= 255; ++k) {
    if (loadResString(txtKeyNameFirst + k, name) <= 0) break;
    if (rest.compareOpt(name, true) == 0) {
      token[0] = static_cast<uint8_t>(firstNamedKey + k);
      token[1] = static_cast<uint8_t>(modifiers | keyModFunction);
      return true;
    }
  }
  return false;
}

// The reverse of parseKeyToken: modifier keywords in bit order, each followed by "-", then the
// key. A modifier whose text is empty is left out together with its dash.
void keyTokenToText(const uint8_t token[2], shortstr& out) {
  out.initCharset(out.capacity(), csAnsi);
  shortstr word(80);
  for (int k = 0; k < 3; ++k) {
    if (!(token[1] & (1 << k))) continue;
    if (loadResString(txtModifierFirst + k, word) <= 0) continue;
    out.append(word);
    out.appendChar('-', csNeutral);
  }
  const uint8_t key = token[0];
  if (token[1] & keyModFunction) {
    // In function tokens 1..16 are the F keys, so key 5 gives "F5"; the other numbers are looked
    // up as named keys.
    if (key >= 1 && key <= 16) {
      out.appendChar('F', csNeutral);
      shortstr number(15);
      integerToText(key, number);
      out.append(number);
      return;
    }
    if (loadResString(keyNameBase + key, word) > 0) out.append(word);
    return;
  }
  // When the name of the blank or minus key has no text, the condition fails and the character
  // itself is written in the last branch.
  if (key == ' ' && loadResString(txtKeyBlank, word) > 0) {
    out.append(word);
  } else if (key == '-' && loadResString(txtKeyMinus, word) > 0) {
    out.append(word);
  } else {
    out.appendChar(key, csAnsi);
  }
}

// ---------------------------------------------------------------------------------
// bit sets

void bitset::clear(int words) {
  if (words < 0) words = 0;
  // The limit keeps count_ within the fixed array, on which the range checks of test, set and
  // reset depend.
  if (words > maxWords) words = maxWords;
  count_ = static_cast<int16_t>(words);
  std::memset(words_, 0, sizeof words_);
}

void bitset::initCString(int words, const char* text) {
  clear(words);
  if (!text) return;
  // set ignores values outside the set, so with one word only the bytes 1 to 31 can have an
  // effect.
  for (const char* p = text; *p; ++p) set(static_cast<uint8_t>(*p));
}

void bitset::initShortStr(int words, const shortstr& text) {
  clear(words);
  for (int i = 1; i <= text.length(); ++i) set(text.at(i));
}

bitset bitset::bitset256CString(const char* text) {
  bitset b;
  // Eight words of 32 bits give one bit for each possible byte value.
  b.initCString(8, text);
  return b;
}

bitset bitset::bitset256ShortStr(const shortstr& text) {
  bitset b;
  b.initShortStr(8, text);
  return b;
}

bool bitset::test(int k) const {
  if (k < 0 || k >= count_ * 32) return false;
  // Bit 65, for example, is bit 1 of word 2.
  return (words_[k / 32] >> (k % 32)) & 1u;
}

void bitset::set(int k) {
  if (k < 0 || k >= count_ * 32) return;
  words_[k / 32] |= 1u << (k % 32);
}

void bitset::reset(int k) {
  if (k < 0 || k >= count_ * 32) return;
  words_[k / 32] &= ~(1u << (k % 32));
}

void bitset::clearAll() { std::memset(words_, 0, sizeof words_); }

bool bitset::isEmpty() const {
  for (int i = 0; i < count_; ++i)
    if (words_[i]) return false;
  return true;
}

void bitset::unite(const bitset& other) {
  // Only the words that both sets have are combined; bits of a longer other set are dropped, and
  // this set keeps its size.
  int n = count_ < other.count_ ? count_ : other.count_;
  for (int i = 0; i < n; ++i) words_[i] |= other.words_[i];
}

void bitset::subtract(const bitset& other) {
  int n = count_ < other.count_ ? count_ : other.count_;
  for (int i = 0; i < n; ++i) words_[i] &= ~other.words_[i];
}

void bitset::intersect(const bitset& other) {
  int n = count_ < other.count_ ? count_ : other.count_;
  for (int i = 0; i < n; ++i) words_[i] &= other.words_[i];
}

bool bitset::equals(const bitset& other) const {
  // Sets of different sizes are compared over their common words only.
  int n = count_ < other.count_ ? count_ : other.count_;
  for (int i = 0; i < n; ++i)
    if (words_[i] != other.words_[i]) return false;
  return true;
}

namespace {

constexpr int listEnd = -999;

// A negative value closes a range that begins just after the previous value: {1, -4, 7} sets 1, 2,
// 3, 4 and 7. For a set of 32 bits the values are taken modulo 32.
void fillBits(bitset& set, std::initializer_list<int> values, int bits) {
  int previous = -1;
  for (int v : values) {
    // Tested before the sign, because the end mark is negative too and would otherwise be read as
    // a range up to 255.
    if (v == listEnd) break;
    if (v >= 0) {
      set.set(bits == 32 ? v % 32 : v);
      previous = v;
      continue;
    }
    int to = -v;
    if (to > 255) to = 255;  // every range stays inside one 256-bit set
    for (int k = previous + 1; k <= to; ++k) set.set(bits == 32 ? k % 32 : k);
    previous = to;
  }
}

}  // namespace

void makeBitset256(bitset& set, std::initializer_list<int> values) {
  set.clear(8);
  fillBits(set, values, 256);
}

void makeBitset32(bitset& set, std::initializer_list<int> values) {
  set.clear(1);
  fillBits(set, values, 32);
}

// ---------------------------------------------------------------------------------
// static sets

namespace {

struct charClasses {
  bitset identifier{8};
  bitset reduce[5] = {bitset(1), bitset(1), bitset(1), bitset(1), bitset(1)};  // A..E
  shortstr jstLetters{255};
  bool built = false;
};

// Built at first use through builtClasses, or ahead of that by initCharClasses.
charClasses& classes() {
  static charClasses c;
  return c;
}

void buildClasses(charClasses& c) {
  // The last pair, 128 and -255, admits every byte from 128 up.
  makeBitset256(c.identifier, {'0', -'9', 'A', -'Z', 'a', -'z', '_', 39, 128, -255, listEnd});
  makeBitset32(c.reduce[0], {listEnd});
  makeBitset32(c.reduce[1], {3, 4, 25, listEnd});
  makeBitset32(c.reduce[2], {1, -4, 25, listEnd});
  makeBitset32(c.reduce[3], {1, -4, 7, -12, 25, listEnd});
  makeBitset32(c.reduce[4], {1, -4, 7, -14, 25, listEnd});
  loadResString(txtJstOptions, c.jstLetters);
  c.jstLetters.convertCharset(csNative);
  c.built = true;
}

charClasses& builtClasses() {
  charClasses& c = classes();
  if (!c.built) buildClasses(c);
  return c;
}

bitset& wordSeparatorSet() {
  static bitset s{8};
  return s;
}

}  // namespace

// Builds without looking at the built flag, so a later call reads the option letters again.
void initCharClasses() { buildClasses(classes()); }

const bitset& identifierChars() { return builtClasses().identifier; }

const bitset* operatorReduceSet(int code) {
  // Index into A..E (0..4) per incoming operator code 0..25; -1: reduces nothing.
  static const signed char kReduce[26] = {
      -1, 2, 2, 1, 1, 0, -1, 3, 3, 3, 3, 3, 3,  // 0..12
      4,  4, -1, -1, -1, -1, 4, -1, -1, -1, -1, -1, 0};  // 13..25
  // The range is checked before the table is indexed. Code 3 gives set B (3, 4 and 25) and code 0
  // gives null. Codes 5 and 25 give set A, which is empty but not null, so callers must tell the
  // two answers apart.
  if (code < 0 || code > 25 || kReduce[code] < 0) return nullptr;
  return &builtClasses().reduce[kReduce[code]];
}

const shortstr& jstOptionLetters() { return builtClasses().jstLetters; }

void initWordSeparators() {
  bitset& s = wordSeparatorSet();
  s.initCString(8, " .,;:!?)]}([{+-*/|&><=");
  // initCString clears the set first, so these additions have to follow it.
  s.set(171);
  s.set(187);
  s.set(132);
  s.set(133);
}

const bitset& wordSeparators() {
  bitset& s = wordSeparatorSet();
  // An empty set means that it was not built yet; after initWordSeparators it has members.
  if (s.isEmpty()) initWordSeparators();
  return s;
}

// ---------------------------------------------------------------------------------
// number texts and column layouts

namespace {

// The most significant digits a floating number prints with.
constexpr int maxFloatingDigits = 15;

// Puts the bytes into out (set 2); false when they were cut to its capacity.
bool putColumns(shortstr& out, const std::string& text) {
  const int cap = out.capacity();
  const int n = text.size() > static_cast<size_t>(cap) ? cap : static_cast<int>(text.size());
  out.assignBuffer(text.data(), n, csAnsi);
  return static_cast<size_t>(n) == text.size();
}

// Appends the control sequence for one column stop. The compact form takes 11 bytes: two escape
// bytes and the nine characters of hex8. The other form takes two, the tab byte and the position,
// of which only the low eight bits are kept.
void addColumnSequence(std::string& text, int16_t position, bool compact) {
  if (compact) {
    char digits[9];
    const auto units = static_cast<uint32_t>(static_cast<int32_t>(position) * columnUnitsPerPosition);
    text += static_cast<char>(columnEscape);
    text += static_cast<char>(columnEscapeCode);
    // hex8 writes no terminator, so the length must be passed along.
    text.append(digits, static_cast<size_t>(hex8(units, digits)));
  } else {
    text += static_cast<char>(columnTab);
    text += static_cast<char>(static_cast<uint8_t>(position & 0xFF));
  }
}

// The "$"-separated parts of a text (one part for a text without "$").
std::vector<std::string_view> dollarParts(std::string_view text) {
  // The parts are views into the caller's text, which must outlive them. Neighbouring marks give
  // empty parts: "a$$b" yields "a", "" and "b".
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('$', start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A copy of a text in set 2 (the sets of the string table and of column layouts).
std::string ansiText(const shortstr& text) {
  shortstr copy(text);
  copy.convertCharset(csAnsi);
  return copy.str();
}

}  // namespace

bool appendColumnSequence(shortstr& out, int16_t position, bool compact) {
  std::string text;
  addColumnSequence(text, position, compact);
  const int before = out.length();
  out.appendBuffer(text.data(), static_cast<int>(text.size()), csNeutral);
  // False when out grew by fewer bytes than the sequence has, which means that it did not fit.
  return out.length() - before == static_cast<int>(text.size());
}

// Normalises a number text by reading and printing it: "1234.50" keeps its two decimals, while
// "1e3" is read as floating and comes out as "1000". A text that is not a number empties out.
bool numberFormatRoundTrip(const shortstr& format, shortstr& out) {
  double x = 0;
  int decimals = 0;
  if (!textToNumber(format, x, decimals)) {
    out.assignBuffer("", 0, csNeutral);
    return false;
  }
  numberToText(x, decimals, maxFloatingDigits, out);
  return true;
}

// Each "$" in text marks a column stop and becomes a blank. "Name$Size" sets positions[0] to 5,
// counted from 1, and gives "Name Size". With a second text, out receives that text instead, its
// parts placed at the stops found in the first: "Ann$12" becomes "Ann", the sequence for 5, and
// "12".
bool splitColumns(int n, uint8_t* positions, const shortstr& text, const shortstr* second,
                  shortstr& out, bool compact) {
  std::string first = ansiText(text);
  int found = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i] != '$') continue;
    // Marks beyond the n-th still become blanks, but their positions are not recorded.
    if (found < n) {
      const size_t position = i + 1;
      // A position must fit in one byte and differ from noColumnStop, so one at or beyond that
      // value is stored as no stop.
      positions[found] = position < noColumnStop ? static_cast<uint8_t>(position) : noColumnStop;
      ++found;
    }
    first[i] = ' ';
  }
  for (int k = found; k < n; ++k) positions[k] = noColumnStop;
  if (second == nullptr) return putColumns(out, first);

  const std::string secondText = ansiText(*second);
  const std::vector<std::string_view> parts = dollarParts(secondText);
  std::string aligned(parts.front());
  for (size_t k = 1; k < parts.size(); ++k) {
    // The first part stands before any stop, so part k belongs to stop k - 1. Where that stop is
    // missing, a blank separates the parts.
    const size_t stop = k - 1;
    if (stop < static_cast<size_t>(n) && positions[stop] != noColumnStop) {
      addColumnSequence(aligned, positions[stop], compact);
    } else {
      aligned += ' ';
    }
    aligned.append(parts[k]);
  }
  return putColumns(out, aligned);
}

bool splitResourceColumns(int n, uint8_t* positions, int textId, int secondTextId,
                          shortstr& out, bool compact) {
  shortstr text(shortstr::maxCapacity);
  loadResString(textId, text);
  if (secondTextId == 0) return splitColumns(n, positions, text, nullptr, out, compact);
  shortstr second(shortstr::maxCapacity);
  loadResString(secondTextId, second);
  return splitColumns(n, positions, text, &second, out, compact);
}

// The second text sets the number of columns and the first supplies their contents. With a = "Qty
// $ Price", b = "x$y" and the positions 10 and 20, the line is the stop 10, "Qty", the stop 20 and
// "Price".
bool numberFormatColumns(const shortstr& a, const shortstr& b, const int16_t* positions,
                         int count, shortstr& out, bool compact) {
  const std::string textA = ansiText(a);
  const std::string textB = ansiText(b);
  // dollarParts answers one part even for an empty text, so the empty case needs its own 0.
  const size_t stops = textB.empty() ? 0 : dollarParts(textB).size();
  // Guarantees that positions[k] exists for each column in the loop below; a negative count is
  // treated as 0.
  if (stops > static_cast<size_t>(count < 0 ? 0 : count)) {
    out.assignBuffer("", 0, csAnsi);
    return false;
  }
  const std::vector<std::string_view> parts = dollarParts(textA);
  std::string line;
  for (size_t k = 0; k < stops; ++k) {
    // Unlike in splitColumns, the first column gets a stop too. Columns without a part in the
    // first text consist of the stop alone, and surplus parts are dropped.
    addColumnSequence(line, positions[k], compact);
    if (k < parts.size()) line.append(trimBlanks(parts[k]));
  }
  return putColumns(out, line);
}

bool numberFormatColumns(int textA, int textB, std::initializer_list<int16_t> positions,
                         shortstr& out, bool compact) {
  shortstr a(shortstr::maxCapacity);
  shortstr b(shortstr::maxCapacity);
  loadResString(textA, a);
  loadResString(textB, b);
  return numberFormatColumns(a, b, positions.begin(), static_cast<int>(positions.size()), out,
                             compact);
}
