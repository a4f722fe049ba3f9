// String, number and bit-set utilities shared by the value, calculation and SQL layers:
// integers and numbers to and from text, the engine's rounding rules, scaling by
// powers of ten, hexadecimal conversions, key tokens, the engine's separators and the
// static character and operator sets of the calculation layer.
//
// Numbers are printed in the C locale (never the process locale) and then take the
// engine's decimal character; parsers read the engine's decimal character and
// thousands separator.
//
// Not thread-safe: the separators and static sets are process-wide; the driver
// serialises all calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "engine/base/shortstr.h"

// ---------------------------------------------------------------------------------
// Separators

// The engine's separator characters. Start values are those of text 712 ".,,.//" and
// text 660 ".,"; loadSeparators() reads the texts at engine start and the localisation
// data replaces them when it loads.
struct engineSeparators {
  uint8_t decimal = '.';      // decimal character (text 712, 1st)
  uint8_t thousands = ',';    // thousands separator (2nd)
  uint8_t third = ',';        // the calculation's parameter separator (3rd)
  uint8_t fourth = '.';       // notation and library-class separator (4th)
  shortstr dateSeparators{15, "//", csNeutral};  // the rest of text 712
  uint8_t extra1 = '.';       // text 660, 1st
  uint8_t extra2 = ',';       // text 660, 2nd
};
engineSeparators& separators();
// Reads texts 712 and 660 into separators(); characters a text lacks keep their value.
void loadSeparators();

// ---------------------------------------------------------------------------------
// Integers and numbers as text

// Decimal text in set 3: "0" for zero, "-" before negative values, no separators.
void integerToText(int32_t value, shortstr& out);

// Reads a whole number. Blanks and control characters (below "!"), "+" and the
// thousands separator are skipped; one "-" anywhere negates (a second fails); leading
// zeros do not count; at most 10 significant digits, within -2147483647..2147483647.
// Any other character fails. An empty or blank text gives true and 0. A string whose
// set is not text fails. On failure value is 0.
bool textToInteger(const shortstr& text, int32_t& value);

// out (set 3) gets x as text:
// - decimals 0..23 (fixed point): rounded half away from zero to `decimals` places;
//   values of 1e100 or more in magnitude, infinities and NaN give "?". Negative
//   decimals are taken as 0.
// - decimals 24 or more (floating): with significant < 0, exponent form with
//   -significant - 1 decimals; otherwise at most min(significant, 15) significant
//   digits (at least 1), trailing zeros dropped, exponent form ("1.23e6", "1e-5") when
//   the number would need more than `significant` digits before the point or leading
//   zeros behind it; no zero before the point (".5"). Non-finite values give "?".
// Finally the first "." becomes the engine's decimal character.
void numberToText(double x, int decimals, int significant, shortstr& out);

// Reads a number. The decimal point is the engine's decimal character, or also "."
// when the thousands separator is not "."; each digit after it counts one decimal; a
// second point fails. Blanks and control characters, "+" and the thousands separator
// are skipped; "-" makes the number negative; "E" or "e" starts an exponent (digits
// and an optional "-", at most 100 in magnitude), and then decimals becomes 24
// (floating). A one-character text must be a digit. Any other character, or a value
// too large for a double, fails: x = 0, decimals = 0, false. Empty text gives true, 0
// and 0 decimals.
bool textToNumber(const shortstr& text, double& x, int& decimals);

// -1, 0 or 1: with more than 9 decimals the exact sign; otherwise values within 1e-12
// of zero give 0. NaN gives 0.
int numberSign(double x, int decimals);
// x >= 0: floor(x + 0.5 + 1e-12); x < 0: -roundHalfAway(-x).
double roundHalfAway(double x);
// A number of `decimals` fixed places (below 24) as a client is handed it: the scaled
// value rounded half away from zero (std::round, no tolerance) and scaled back.
// Floating numbers (24 or more), infinities and NaN stay as they are. Two numbers
// that show alike are equal after it, which sorting and DISTINCT by a shown value
// rely on.
double roundedToPlaces(double x, int decimals);
// roundHalfAway, clamped to -2147483647..2147483647; NaN gives 0 (never reaches the
// integer conversion).
int32_t roundToInt32(double x);
// floor of the magnitude with the sign kept.
double truncateTowardZero(double x);
// x *= 10^(p1 - p2); tenths to 1e-14 from a table when 0 < p2 - p1 < 15 and x != 0.
void numScaleDecimals(double& x, int p1, int p2);

// ---------------------------------------------------------------------------------
// Hexadecimal

// "0".."9", "A".."F" for 0..15 (only the low four bits count).
uint8_t hexDigit(int value);
// "0".."9" give 0..9; any other character is upper-cased (set 3) and 55 subtracted, so
// "A".."F" and "a".."f" give 10..15. Other characters give values outside 0..15.
int hexValue(uint8_t c);
// Writes "#" and eight upper-case digits, most significant first, into out[0..8] (no
// terminator); returns 9.
int hex8(uint32_t value, char out[9]);
// Appends the low 4n bits of value as n upper-case digits (n in 1..8) to the
// NUL-terminated text in a buffer of `size` bytes; digits that would not fit with the
// terminator are left out. Returns the new length of the text.
int toHexDigits(char* text, size_t size, uint32_t value, int n);
// Converts pairs of hexadecimal digits of the NUL-terminated text to bytes, at most
// outSize; a trailing odd digit is ignored. Returns the number of bytes written.
int hexToBytes(uint8_t* out, int outSize, const char* text);

// ---------------------------------------------------------------------------------
// Number texts and column layouts
//
// The engine lays out text in columns with column sequences that its text printer
// reads:
//   compact form   ESC (27), "3", then "#" and eight upper-case hexadecimal digits of
//                  the column's position times 8 (hex8)
//   short form     TAB (9), then the position's low byte
// Texts with column stops mark each stop with "$".
inline constexpr uint8_t columnEscape = 27;
inline constexpr uint8_t columnEscapeCode = '3';
inline constexpr uint8_t columnTab = 9;
inline constexpr int columnUnitsPerPosition = 8;
// A stop that the text does not have.
inline constexpr uint8_t noColumnStop = 255;

// Appends the column sequence of `position` to out (compact or short form, above).
// False when it was cut to out's capacity.
bool appendColumnSequence(shortstr& out, int16_t position, bool compact);

// Reads a number text (textToNumber) and prints it back (numberToText, with its own
// decimals, and with 15 significant digits when the text had an exponent), so that
// out holds the number in the engine's own form: " +1,234.50 " gives "1234.50",
// "1.5E2" gives "150". False, with out empty, when the text is not a number.
bool numberFormatRoundTrip(const shortstr& format, shortstr& out);

// Column stops of a text. Loads text `textId` (set 2) and records in positions[0..n)
// the positions (from 1) of its first n "$" signs, noColumnStop for stops it lacks;
// every "$" of the text becomes a blank. Without a second text (secondTextId 0) out
// is that text. With one, out is the second text aligned to the stops: its
// "$"-separated parts in order, part k + 1 behind the column sequence of stop k
// (compact or short form); stops the first text lacks and parts beyond the stops
// join with a blank. False when out was cut to its capacity.
// Precondition: positions holds n bytes; n >= 0. (A "$" at position 255 reads as
// noColumnStop: short strings end there.)
bool splitResourceColumns(int n, uint8_t* positions, int textId, int secondTextId,
                          shortstr& out, bool compact);
// The same with the texts given (second may be null).
bool splitColumns(int n, uint8_t* positions, const shortstr& text, const shortstr* second,
                  shortstr& out, bool compact);

// Column layout of two texts: text b's "$"-separated parts are the stops (an empty
// text has none); for stop k, out gets the column sequence of positions[k] followed by
// the k-th "$"-separated part of text a with its leading and trailing blanks removed
// (empty when text a has fewer parts). out is set 2. False when positions has fewer
// entries than text b has stops (out then empty) or out was cut to its capacity.
bool numberFormatColumns(int textA, int textB, std::initializer_list<int16_t> positions,
                         shortstr& out, bool compact);
bool numberFormatColumns(const shortstr& a, const shortstr& b, const int16_t* positions,
                         int count, shortstr& out, bool compact);

// ---------------------------------------------------------------------------------
// Key tokens
//
// A key token is two bytes: the key (a character, a function-key number 1..16, or a
// named-key number 17 and above) and the modifiers (1, 2, 4: the modifier keywords of
// texts 10501..10503; 8: the key byte is a function-key or named-key number).
inline constexpr uint8_t keyModFunction = 8;

// Parses a key token text: "-"-separated modifier keywords, then the key: one
// character; text 10510 (a blank) or 10509 ("-"); "F" or "f" with 1..16; or a key name
// of texts 10511 onward. False when the text names no key.
bool parseKeyToken(const shortstr& text, uint8_t token[2]);
// The text of a key token (modifier keywords joined by "-", then the key).
void keyTokenToText(const uint8_t token[2], shortstr& out);

// ---------------------------------------------------------------------------------
// Bit sets

// A count of 32-bit words (0..16) and the words; bit k lives in word k / 32 at bit
// k % 32. Bits beyond the count read as clear and cannot be set.
class bitset {
public:
  static constexpr int maxWords = 16;

  explicit bitset(int words = 8) { clear(words); }
  // Count = words (cut to 0..16), all bits clear.
  void clear(int words);
  // The set of the text's character codes.
  void initCString(int words, const char* text);
  void initShortStr(int words, const shortstr& text);
  static bitset bitset256() { return bitset(8); }
  static bitset bitset512() { return bitset(16); }
  static bitset bitset256CString(const char* text);
  static bitset bitset256ShortStr(const shortstr& text);

  bool test(int k) const;
  void set(int k);
  void reset(int k);
  void clearAll();
  bool isEmpty() const;
  // Each works over the smaller of the two counts.
  void unite(const bitset& other);
  void subtract(const bitset& other);
  void intersect(const bitset& other);
  bool equals(const bitset& other) const;

  int count() const { return count_; }
  uint32_t word(int i) const { return i >= 0 && i < count_ ? words_[i] : 0; }

private:
  int16_t count_ = 0;
  uint32_t words_[maxWords] = {};
};

// Clears 8 words, then for each value until -999 (or the end of the list): v >= 0
// sets bit v; a negative -v sets every bit from the previous value + 1 to v (so 48,
// -57 gives "0".."9").
void makeBitset256(bitset& set, std::initializer_list<int> values);
// The same for one word; bit numbers are taken modulo 32.
void makeBitset32(bitset& set, std::initializer_list<int> values);

// ---------------------------------------------------------------------------------
// Static sets of the engine

// Built by initCharClasses() (once, when the data-file manager is made; safe to call
// again):
// - identifier characters: "0".."9", "A".."Z", "a".."z", "_", "'" and 128..255
// - the reduction sets of the calculation's operator codes 0..25:
//     A = {}, B = {3, 4, 25}, C = {1..4, 25}, D = {1..4, 7..12, 25}, E = {1..4, 7..14, 25}
//   codes 1, 2 reduce C; 3, 4 B; 5, 25 A; 7..12 D; 13, 14, 19 E; all others nothing
// - the option letters of the JST function: text 716 in set 1
void initCharClasses();
const bitset& identifierChars();
// The set of stacked operator codes that an incoming code reduces; null for none (and
// for codes outside 0..25).
const bitset* operatorReduceSet(int code);
const shortstr& jstOptionLetters();

// The word separators: " .,;:!?)]}([{+-*/|&><=" and the codes 171, 187, 132, 133.
// Built by initWordSeparators() at engine start.
void initWordSeparators();
const bitset& wordSeparators();
