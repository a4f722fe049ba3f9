// Short strings: see shortstr.h for the layout and the rules every operation follows.
#include "engine/base/shortstr.h"

#include <cstddef>
#include <cstring>

namespace {

int clampCapacity(int capacity) {
  return capacity >= 1 && capacity <= shortstr::maxCapacity ? capacity : shortstr::maxCapacity;
}

// Length of a C text, counted up to its terminator but at most `limit`.
int boundedLength(const char* text, int limit) {
  if (!text || limit <= 0) return 0;
  const void* nul = std::memchr(text, 0, static_cast<size_t>(limit));
  return nul ? static_cast<int>(static_cast<const char*>(nul) - text) : limit;
}

const uint8_t* bytes(const void* p) { return static_cast<const uint8_t*>(p); }

}  // namespace

// ---------------------------------------------------------------------------------
// construction

void shortstr::init(int capacity) { initCharset(capacity, csNative); }

void shortstr::initCharset(int capacity, uint8_t set) {
  cap_ = static_cast<uint8_t>(clampCapacity(capacity));
  set_ = set;
  len_ = 0;
}

void shortstr::initCopy(int capacity, const shortstr& other) {
  // other may be this string itself: take its fields before they change.
  uint8_t set = other.set_;
  int length = other.len_;
  cap_ = static_cast<uint8_t>(clampCapacity(capacity));
  set_ = set;
  copyIn(other.text_, length);
}

void shortstr::initCString(int capacity, const char* text, uint8_t set) {
  initCharset(capacity, set);
  copyIn(bytes(text), boundedLength(text, cap_));
}

void shortstr::initChar(int capacity, uint8_t c, uint8_t set) {
  initCharset(capacity, set);
  if (c != 0) {
    text_[0] = c;
    len_ = 1;
  }
}

void shortstr::initBuffer(int capacity, const void* data, int length, uint8_t set) {
  initCharset(capacity, set);
  assignBuffer(data, length, set);
}

// ---------------------------------------------------------------------------------
// assignment

void shortstr::assign(const shortstr& other) {
  if (&other == this) return;
  set_ = other.set_;
  copyIn(other.text_, other.len_);
}

void shortstr::assignToAnsi(const shortstr& other) {
  assign(other);
  convertCharset(csAnsi);
}

void shortstr::assignCString(const char* text, uint8_t set) {
  set_ = set;
  copyIn(bytes(text), boundedLength(text, cap_));
}

void shortstr::assignBuffer(const void* data, int length, uint8_t set) {
  set_ = set;
  // A negative length would make us read an unknown amount of the caller's memory:
  // refused, the string becomes empty.
  if (!data || length < 0) length = 0;
  copyIn(bytes(data), length);
}

void shortstr::setChar(uint8_t c, uint8_t set) {
  set_ = set;
  text_[0] = c;
  len_ = 1;
}

void shortstr::assignSub(const shortstr& other, int position, int count) {
  uint8_t set = other.set_;
  int otherLength = other.len_;
  if (position < 1 || position > otherLength || count < 1) {
    set_ = set;
    len_ = 0;
    return;
  }
  int n = count;
  if (n > otherLength - position + 1) n = otherLength - position + 1;
  set_ = set;
  copyIn(other.text_ + position - 1, n);  // memmove inside: other may be this string
}

// Copies `length` bytes (cut to the capacity) as the whole text. text may point into
// this string.
void shortstr::copyIn(const uint8_t* text, int length) {
  if (length > cap_) length = cap_;
  if (length < 0 || !text) length = 0;
  if (length > 0) std::memmove(text_, text, static_cast<size_t>(length));
  len_ = static_cast<uint8_t>(length);
}

void shortstr::setLength(int length) {
  if (length < 0) length = 0;
  if (length > cap_) length = cap_;
  len_ = static_cast<uint8_t>(length);
}

// ---------------------------------------------------------------------------------
// the set rule and merging

const uint8_t* shortstr::settle(const uint8_t* text, int& length, uint8_t set, shortstr& temp,
                                bool singleChar) {
  // At most two rounds: a neutral string is re-marked once, then the sets agree.
  for (int round = 0; round < 3; ++round) {
    if (len_ == 0) {
      set_ = set;
      return text;
    }
    if (set_ == set) return text;
    if (singleChar && set == csNeutral) return text;
    if (set_ == csNeutral) {
      if (!convertCharset(set)) return nullptr;
      continue;
    }
    temp.initBuffer(maxCapacity, text, length, set);
    if (!temp.convertCharset(set_)) return nullptr;
    length = temp.len_;
    return temp.text_;
  }
  return nullptr;
}

void shortstr::appendRaw(const uint8_t* text, int length) {
  int n = length;
  if (len_ + n > cap_) n = cap_ - len_;
  if (n < 1 || !text) return;
  std::memmove(text_ + len_, text, static_cast<size_t>(n));
  len_ = static_cast<uint8_t>(len_ + n);
}

void shortstr::append(const shortstr& other) {
  // The set rule applies even to an empty other (an empty string takes its set).
  // Appending this string to itself is safe: the sets agree and the source bytes lie
  // before the destination.
  int length = other.len_;
  shortstr temp;
  const uint8_t* text = settle(other.text_, length, other.set_, temp, false);
  if (text) appendRaw(text, length);
}

void shortstr::appendBuffer(const void* data, int length, uint8_t set) {
  if (!data || length <= 0) return;
  if (length > maxCapacity) length = maxCapacity;  // more can never fit
  shortstr temp;
  const uint8_t* text = settle(bytes(data), length, set, temp, false);
  if (text) appendRaw(text, length);
}

void shortstr::appendCString(const char* text, uint8_t set) {
  appendBuffer(text, boundedLength(text, maxCapacity), set);
}

void shortstr::appendChar(uint8_t c, uint8_t set) {
  if (full()) return;
  int length = 1;
  shortstr temp;
  const uint8_t* text = settle(&c, length, set, temp, true);
  if (text) appendRaw(text, length);
}

void shortstr::insertRaw(const uint8_t* text, int length, int position) {
  if (length < 1 || position < 1 || position > len_ + 1) return;
  int n = length;
  if (n > cap_ - len_) n = cap_ - len_;
  if (n < 1) return;
  int tail = len_ - (position - 1);
  // Backward move: source and destination overlap.
  if (tail > 0) std::memmove(text_ + position - 1 + n, text_ + position - 1, static_cast<size_t>(tail));
  std::memmove(text_ + position - 1, text, static_cast<size_t>(n));
  len_ = static_cast<uint8_t>(len_ + n);
}

void shortstr::insert(const shortstr& other, int position) {
  shortstr copy(other);  // other may be this string, which is about to move
  int length = copy.len_;
  shortstr temp;
  const uint8_t* text = settle(copy.text_, length, copy.set_, temp, false);
  if (!text || length < 1) return;
  insertRaw(text, length, position);
}

void shortstr::insertChar(uint8_t c, int position, uint8_t set) {
  if (full()) return;
  int length = 1;
  shortstr temp;
  const uint8_t* text = settle(&c, length, set, temp, true);
  if (text) insertRaw(text, length, position);
}

void shortstr::replaceFirstChar(const shortstr& other, uint8_t c) {
  shortstr copy(other);
  int length = copy.len_;
  shortstr temp;
  const uint8_t* text = settle(copy.text_, length, copy.set_, temp, false);
  if (!text) return;
  const void* hit = len_ > 0 ? std::memchr(text_, c, len_) : nullptr;
  if (!hit) return;
  int at = static_cast<int>(static_cast<const uint8_t*>(hit) - text_);  // 0-based
  if (length < 1) {
    remove(at + 1, 1);
    return;
  }
  if (len_ + length > cap_) return;  // a full string is left alone
  int tail = len_ - at - 1;
  if (tail > 0) std::memmove(text_ + at + length, text_ + at + 1, static_cast<size_t>(tail));
  std::memmove(text_ + at, text, static_cast<size_t>(length));
  len_ = static_cast<uint8_t>(len_ + length - 1);
}

void shortstr::markDollars() {
  for (int i = 0; i < len_; ++i)
    if (text_[i] == '$') text_[i] = 0;
}

// ---------------------------------------------------------------------------------
// searching and removing

int shortstr::findRaw(const uint8_t* text, int length) const {
  if (len_ == 0 || length < 1) return 0;
  for (int start = 0; start + length <= len_;) {
    const void* hit = std::memchr(text_ + start, text[0], static_cast<size_t>(len_ - start));
    if (!hit) return 0;
    int at = static_cast<int>(static_cast<const uint8_t*>(hit) - text_);
    if (at + length > len_) return 0;
    if (std::memcmp(text_ + at, text, static_cast<size_t>(length)) == 0) return at + 1;
    start = at + 1;
  }
  return 0;
}

int shortstr::find(const shortstr& other) const {
  return findBuffer(other.text_, other.len_, other.set_);
}

int shortstr::findBuffer(const void* data, int length, uint8_t set) const {
  if (len_ == 0 || !data || length < 1) return 0;
  if (set != set_) {
    shortstr temp(maxCapacity, data, length, set);
    if (!temp.convertCharset(set_)) return 0;
    return findRaw(temp.text_, temp.len_);
  }
  return findRaw(bytes(data), length);
}

int shortstr::findCString(const char* text, uint8_t set) const {
  return findBuffer(text, boundedLength(text, maxCapacity), set);
}

int shortstr::findChar(uint8_t c, uint8_t set) const {
  if (len_ == 0) return 0;
  if (set == set_ || set == csNeutral) {
    const void* hit = std::memchr(text_, c, len_);
    return hit ? static_cast<int>(static_cast<const uint8_t*>(hit) - text_) + 1 : 0;
  }
  shortstr temp;
  temp.initChar(maxCapacity, c, set);
  if (temp.empty()) return 0;
  if (!temp.convertCharset(set_)) return 0;
  return findRaw(temp.text_, temp.len_);
}

void shortstr::remove(int position, int count) {
  if (position < 1 || position > len_ || count < 1) return;
  if (count > len_ - position + 1) count = len_ - position + 1;
  int tail = len_ - (position - 1) - count;
  if (tail > 0)
    std::memmove(text_ + position - 1, text_ + position - 1 + count, static_cast<size_t>(tail));
  len_ = static_cast<uint8_t>(len_ - count);
}

// ---------------------------------------------------------------------------------
// comparing

// Same sets compare bytes; different sets go through charsetCompare, which does the
// same for equal sets, so one call serves both.
int shortstr::compare(const shortstr& other) const {
  return charsetCompare(set_, text_, len_, other.set_, other.text_, other.len_, false);
}

int shortstr::compareOpt(const shortstr& other, bool ignoreCase) const {
  return charsetCompare(set_, text_, len_, other.set_, other.text_, other.len_, ignoreCase);
}

int shortstr::compareCString(const char* text, uint8_t set) const {
  return compareCStringOpt(text, set, false);
}

int shortstr::compareCStringOpt(const char* text, uint8_t set, bool ignoreCase) const {
  return charsetCompare(set_, text_, len_, set, bytes(text), boundedLength(text, cap_),
                        ignoreCase);
}

int shortstr::compareImage(const uint8_t* image, int limit, bool ignoreCase) const {
  if (limit < 0) limit = 0;
  int mine = len_ < limit ? len_ : limit;
  int theirs = 0;
  uint8_t theirSet = 0;
  if (image) {
    theirSet = image[1];
    theirs = image[2] < limit ? image[2] : limit;
  }
  return charsetCompare(set_, text_, mine, theirSet, image ? image + 3 : nullptr, theirs,
                        ignoreCase);
}

// ---------------------------------------------------------------------------------
// sets, case and export

bool shortstr::convertCharset(uint8_t target) {
  if (target == set_) return true;
  if (len_ == 0) {
    set_ = target;
    return true;
  }
  uint8_t* out = nullptr;
  int outLength = 0;
  if (!charsetConvert(set_, text_, len_, target, &out, &outLength, nullptr, true)) return false;
  set_ = target;
  if (outLength > cap_) {
    len_ = cap_;
    return false;
  }
  return true;
}

bool shortstr::mapCase(bool upper) {
  return charsetMapBuffer(set_, text_, len_, upper);
}

const uint8_t* shortstr::chars(uint8_t wantedSet) {
  convertCharset(wantedSet);
  return reinterpret_cast<const uint8_t*>(this) + offsetof(shortstr, len_);
}

const char* shortstr::cString(uint8_t wantedSet) {
  convertCharset(wantedSet);
  text_[len_] = 0;  // the storage always has room for the terminator
  return reinterpret_cast<const char*>(text_);
}

int shortstr::slashesToNewlines() {
  int lines = 1;
  for (int i = 0; i + 1 < len_; ++i) {
    if (text_[i] == '/' && text_[i + 1] == '/') {
      text_[i] = 13;
      text_[i + 1] = 10;
      ++lines;
      ++i;
    }
  }
  return lines;
}

void shortstr::trim(bool leading, bool trailing) {
  if (leading) {
    int n = 0;
    while (n < len_ && text_[n] == ' ') ++n;
    if (n > 0) remove(1, n);
  }
  if (trailing) {
    while (len_ > 0 && text_[len_ - 1] == ' ') --len_;
  }
}

void shortstr::controlsToBlanks() {
  for (int i = 0; i < len_;) {
    if (text_[i] != 9) {
      ++i;
      continue;
    }
    text_[i] = ' ';
    if (i + 1 < len_) text_[i + 1] = ' ';
    if (i + 2 < len_ && text_[i + 2] == 1) text_[i + 2] = ' ';
    i += 2;
  }
}

// Column writing. Without asEscape, other's characters are written over this string
// from the 1-based column on (right-aligned: ending just before the column), the
// string being extended with blanks when it is shorter; text that would pass the
// capacity is cut. With asEscape an escape sequence carrying the column is appended
// instead, followed by other:
//   putAt:       ESC, 7, column as 16-bit little endian               (set 1)
//   putAtColumn: ESC, 5 (right-aligned) or 3, column * 8 either as "#" and eight
//                upper-case hexadecimal digits (compact) or as 32-bit little endian
//                                                                      (set 3)
void shortstr::putAt(const shortstr& other, int column, bool rightAlign, bool asEscape) {
  if (asEscape) {
    uint8_t seq[4] = {27, 7, static_cast<uint8_t>(column & 0xFF),
                      static_cast<uint8_t>((column >> 8) & 0xFF)};
    shortstr copy(other);
    appendBuffer(seq, 4, csNative);
    append(copy);
    return;
  }
  putAtColumn(other, column, {.rightAlign = rightAlign});
}

void shortstr::putAtColumn(const shortstr& other, int column, columnPlacement placement) {
  shortstr copy(other);
  if (placement.asEscape) {
    uint8_t seq[11];
    int n = 0;
    seq[n++] = 27;
    seq[n++] = placement.rightAlign ? 5 : 3;
    uint32_t value = static_cast<uint32_t>(column) * 8u;
    if (placement.compact) {
      static const char digits[] = "0123456789ABCDEF";
      seq[n++] = '#';
      for (int shift = 28; shift >= 0; shift -= 4)
        seq[n++] = static_cast<std::uint8_t>(digits[(value >> shift) & 0xF]);
    } else {
      for (int b = 0; b < 4; ++b) seq[n++] = static_cast<uint8_t>((value >> (8 * b)) & 0xFF);
    }
    appendBuffer(seq, n, csNeutral);
    append(copy);
    return;
  }
  int length = copy.len_;
  shortstr temp;
  const uint8_t* text = settle(copy.text_, length, copy.set_, temp, false);
  if (!text || length < 1) return;
  if (placement.rightAlign) column -= length;
  if (column < 1) column = 1;
  if (column > cap_) return;
  int n = length;
  if (column + n - 1 > cap_) n = cap_ - column + 1;
  int end = column + n - 1;  // last position written
  if (len_ < end) {
    std::memset(text_ + len_, ' ', static_cast<size_t>(end - len_));
    len_ = static_cast<uint8_t>(end);
  }
  std::memmove(text_ + column - 1, text, static_cast<size_t>(n));
}
