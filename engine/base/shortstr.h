// shortstr: the engine's everyday text. A fixed-capacity string of at most 255 one-byte
// characters that records the character set of its bytes (see charset.h).
//
// Layout (a standard-layout object, bytes in this order):
//   offset 0   capacity   1..255, fixed when the string is built
//   offset 1   set        1 native, 2 Windows ANSI, 3 neutral (other codes: not text)
//   offset 2   length     characters in use, 0..capacity
//   offset 3   characters 256 bytes of storage: every string can hold 255 characters
//                         plus the terminator that cString() writes; only the first
//                         `capacity` of them are ever used
// The storage is always 256 bytes, so a string of any capacity is one plain value that
// never allocates; the capacity only limits how much text it keeps.
//
// Rules every operation follows:
// - Positions are 1-based; a position result of 0 means "not found".
// - Nothing fails or allocates: overlong input is cut to the capacity, bad positions or
//   counts make the operation do nothing (or give the empty string for the assigning
//   forms). A negative buffer length is refused the same way (nothing copied).
// - Merging text of set B into a string of set A (append, insert, replace, putAt)
//   first settles the sets: an empty string takes B; equal sets take the text as it
//   is (single characters of set 3 too); a neutral string is re-marked as B; otherwise
//   the incoming text is converted to A in a 255-character temporary. When that
//   conversion fails the operation does nothing.
// - Comparisons are on unsigned bytes and give -1, 0 or 1.
//
// Copying: the copy constructor copies everything, capacity included; assignment
// (operator= and assign) keeps this string's capacity and cuts the text to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/charset.h"

// How putAtColumn places text at a column (see shortstr.cpp).
struct columnPlacement {
  bool rightAlign = false;  // the text ends just before the column
  bool asEscape = false;    // an escape sequence carrying the column, then the text
  bool compact = false;     // that column as "#" and hexadecimal digits
};

class shortstr {
public:
  static constexpr int maxCapacity = 255;

  // Capacity 255, set 1, empty.
  shortstr() { init(maxCapacity); }
  // init: empty in set 1. Capacities outside 1..255 are taken as 255.
  explicit shortstr(int capacity) { init(capacity); }
  // initCharset: empty in the given set.
  shortstr(int capacity, uint8_t set) { initCharset(capacity, set); }
  // initCString: the NUL-terminated text (null = empty), at most capacity characters.
  shortstr(int capacity, const char* text, uint8_t set) { initCString(capacity, text, set); }
  // initBuffer.
  shortstr(int capacity, const void* data, int length, uint8_t set) {
    initBuffer(capacity, data, length, set);
  }
  // initCopy: copy of other cut to capacity, in the other's set.
  shortstr(int capacity, const shortstr& other) { initCopy(capacity, other); }
  shortstr(const shortstr& other) = default;
  shortstr& operator=(const shortstr& other) {
    assign(other);
    return *this;
  }

  // ---- construction (each sets capacity, set and length, then copies) ----
  void init(int capacity);
  void initCharset(int capacity, uint8_t set);
  void initCopy(int capacity, const shortstr& other);
  void initCopy255(const shortstr& other) { initCopy(255, other); }
  void initCopy15(const shortstr& other) { initCopy(15, other); }
  void initCString(int capacity, const char* text, uint8_t set);
  // One character; the empty string when c is 0.
  void initChar(int capacity, uint8_t c, uint8_t set);
  // A length above the capacity is cut to it; a negative length gives the empty
  // string. Precondition: data holds at least min(length, capacity) bytes.
  void initBuffer(int capacity, const void* data, int length, uint8_t set);

  // ---- assignment: the string takes the set of what is assigned ----
  void assign(const shortstr& other);
  // assign, then convertCharset(2).
  void assignToAnsi(const shortstr& other);
  void assignCString(const char* text, uint8_t set);
  void assignBuffer(const void* data, int length, uint8_t set);
  // The single character, also when it is 0.
  void setChar(uint8_t c, uint8_t set);
  // count characters of other from the 1-based position; a position below 1 or beyond
  // the other's length, or a count below 1, gives the empty string (in other's set).
  void assignSub(const shortstr& other, int position, int count);

  // ---- merging text (set rule first) ----
  void append(const shortstr& other);
  // A length of 0 or below does nothing.
  void appendBuffer(const void* data, int length, uint8_t set);
  void appendCString(const char* text, uint8_t set);
  // Nothing when the string is full.
  void appendChar(uint8_t c, uint8_t set);
  // Inserts before the character at position; length + 1 appends; other positions do
  // nothing. The inserted text is cut, the existing text stays whole.
  void insert(const shortstr& other, int position);
  // Nothing when the string is full.
  void insertChar(uint8_t c, int position, uint8_t set);
  // Replaces the first occurrence of c by other: an empty other deletes c; otherwise
  // the replacement happens only when length + other's length fits the capacity.
  void replaceFirstChar(const shortstr& other, uint8_t c);
  void replaceDollar(const shortstr& other) { replaceFirstChar(other, '$'); }
  void replaceNul(const shortstr& other) { replaceFirstChar(other, 0); }
  // Every "$" becomes a 0 byte, so that "$" inside later filled values is not taken
  // for a placeholder; fill the marks with replaceNul, left to right.
  void markDollars();

  // ---- searching and removing ----
  int find(const shortstr& other) const;
  int findBuffer(const void* data, int length, uint8_t set) const;
  int findCString(const char* text, uint8_t set) const;
  int findChar(uint8_t c, uint8_t set) const;
  // Deletes count characters from position (cut to what is there); a position outside
  // 1..length or a count below 1 changes nothing.
  void remove(int position, int count);

  // ---- comparing: -1 this sorts first, 0 equal, 1 this sorts after ----
  int compare(const shortstr& other) const;
  int compareOpt(const shortstr& other, bool ignoreCase) const;
  // The text's length is counted up to its terminator but at most this capacity.
  int compareCString(const char* text, uint8_t set) const;
  int compareCStringOpt(const char* text, uint8_t set, bool ignoreCase) const;
  // image: a raw short-string image (capacity, set, length, characters). Both lengths
  // are cut to limit. Precondition: image holds at least 3 + min(its length, limit)
  // bytes.
  int compareImage(const uint8_t* image, int limit, bool ignoreCase) const;

  // ---- sets, case and export ----
  // Converts the characters in place; true on success (see charsetConvert). An empty
  // string is only re-marked. On failure bytes and set stay as they were.
  bool convertCharset(uint8_t target);
  // Maps every character through the case table of the string's own set; false (no
  // change) for a set other than 1 to 3.
  bool mapCase(bool upper);
  bool toUpper() { return mapCase(true); }
  // Converts this string to the wanted set (a failed conversion is ignored) and returns
  // the address of its length byte: length and characters read as one image.
  const uint8_t* chars(uint8_t wantedSet);
  // Converts this string to the wanted set as chars() does, writes a 0 after the last
  // character and returns the characters as a C text.
  const char* cString(uint8_t wantedSet);
  // Every "//" becomes CR LF; returns the number of lines (replacements + 1).
  int slashesToNewlines();
  // Removes leading and/or trailing blanks (32).
  void trim(bool leading, bool trailing);
  // Every tab and the character after it become blanks, and a byte 1 directly after
  // those two as well.
  void controlsToBlanks();
  // Writes other at a column (see shortstr.cpp); with asEscape appends a
  // column-position escape sequence and then other instead.
  void putAt(const shortstr& other, int column, bool rightAlign, bool asEscape);
  void putAtColumn(const shortstr& other, int column, columnPlacement placement);

  // ---- plain access ----
  int capacity() const { return cap_; }
  uint8_t charset() const { return set_; }
  int length() const { return len_; }
  bool empty() const { return len_ == 0; }
  bool full() const { return len_ >= cap_; }
  const uint8_t* data() const { return text_; }
  // Writable characters (capacity bytes); call setLength afterwards.
  uint8_t* data() { return text_; }
  // Character at a 1-based position; 0 outside 1..length.
  uint8_t at(int position) const {
    return position >= 1 && position <= len_ ? text_[position - 1] : 0;
  }
  // Sets the length directly (cut to 0..capacity), for code that filled data().
  void setLength(int length);
  // Re-marks the set without converting any byte.
  void markCharset(uint8_t set) { set_ = set; }
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(text_), len_);
  }
  std::string str() const { return std::string(view()); }

private:
  // Settles the sets for merging `length` bytes of set `set` (1.101 set rule).
  // Returns the bytes to merge (text itself or the temporary's), or null when the
  // operation must do nothing. singleChar: a character of set 3 is taken unchanged.
  const uint8_t* settle(const uint8_t* text, int& length, uint8_t set, shortstr& temp,
                        bool singleChar);
  void copyIn(const uint8_t* text, int length);
  void appendRaw(const uint8_t* text, int length);
  void insertRaw(const uint8_t* text, int length, int position);
  int findRaw(const uint8_t* text, int length) const;

  uint8_t cap_;
  uint8_t set_;
  uint8_t len_;
  uint8_t text_[256];
};

static_assert(sizeof(shortstr) == 259, "shortstr must stay a packed run of bytes");
