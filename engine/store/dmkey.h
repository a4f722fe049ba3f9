// dmkey: a multi-segment key. It describes up to 9 segments, builds the key bytes of a
// record (through a dmkeysource) and compares two key byte strings segment by segment
// with a comparison chosen by each segment's storage code.
//
// Key bytes: the segments at their offsets, fixed length (the key's total). A segment
// with a presence byte begins with it (0 null, 1 a value); then the storage bytes of
// the value cut to the segment's length and padded with zero bytes. Index keys end
// with a 4-byte segment holding the record's sequence number (storage code 6,
// big-endian), which makes every key of an index unique.
//
// Stored key description (column HI5 of an index's #INDEXES row), 2 + 8n bytes, at
// most 74:
//   offset   size  content
//   0        1     format, 0 (any other value: the description gives no segments)
//   1        1     segment count n (more than 9 is taken as 9)
//   2 + 8i   2     BE16 field number of segment i (signed: -1 the sequence number)
//   4 + 8i   1     storage code
//   5 + 8i   1     0
//   6 + 8i   1     length in the key (presence byte included)
//   7 + 8i   1     start (leading characters skipped)
//   8 + 8i   1     case-folded (0/1)
//   9 + 8i   1     no-presence (0/1)
//
// Layout for an index (layoutforindex): code 8 (4-byte date) becomes 10 (8-byte date
// and time); every segment but the last gets a presence byte, the last (the sequence
// number) has none; every segment but the last is cut so that the key stays within
// 75 bytes, the last within 79. An index key is therefore at most 79 bytes.
//
// Comparison (compareTypedValues): code 2 compares through the collation table
// (the data file's national sort order for index keys); 3 as little-endian IEEE
// doubles by value (-infinity lowest and +infinity highest of the numbers, every NaN
// below them and equal to another NaN, -0 equal to 0); 4 and 5 as big-endian signed 32-bit;
// 10 as a date-time in which the "part absent" marker 0 and the lowest part 1 count
// equal in the hour, second and hundredths bytes; every other code as unsigned bytes.
// Descending segments negate their result.
//
// Calculated segments (addcalcsegment): a segment whose value is a calculation's
// value for the current record, asked of a dmkeycalc that the calculation layer
// supplies (calckeys.h there); the key shares the calculation with its copies. They
// have no stored description: a key loaded from one has none.
//
// Not thread-safe; pure apart from its own fields.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/storagecodes.h"

// The stored key description, offsets of the table above.
inline constexpr int kdFormat = 0;
inline constexpr int kdCount = 1;
inline constexpr int kdSegments = 2;       // segment i at kdSegments + kdSegmentSize * i
inline constexpr int kdSegmentSize = 8;
inline constexpr int kdsField = 0;         // BE16
inline constexpr int kdsCode = 2;
inline constexpr int kdsZero = 3;
inline constexpr int kdsLength = 4;
inline constexpr int kdsStart = 5;
inline constexpr int kdsCaseFolded = 6;
inline constexpr int kdsNoPresence = 7;
// The only description format that gives segments.
inline constexpr std::uint8_t kdFormatCurrent = 0;

// Field numbers of key segments that are not fields of the record.
inline constexpr int keyFieldSequence = -1;

// Where key bytes come from: a record (image), a list line, or a test's table.
class dmkeysource {
 public:
  virtual ~dmkeysource() = default;
  // Writes the storage bytes of field `field` (1-based; -1 the sequence number,
  // -2.. other system values) in storage code `code` to out, at most `capacity`
  // bytes, and sets `length`. `present` false for a null value (out untouched).
  // Fixed-width codes give their width (an empty value as present zeros); a null
  // value is not present, whatever the code.
  // Precondition: out holds capacity bytes.
  virtual void keyvalue(int field, int code, std::uint8_t* out, int capacity,
                        int& length, bool& present) = 0;
};

// Whether a code holds text (the codes whose keys may be case-folded).
bool keyCodeIsText(int code) noexcept;

// Compares two storage byte strings of one code over `length` bytes: 1, 0 or -1.
// table: the 256-byte collation table for code 2 (must not be null).
int compareTypedValues(int code, const std::uint8_t* a, const std::uint8_t* b, int length,
                       const std::uint8_t* table) noexcept;
// Compares two storage byte strings of possibly different lengths (the condition
// evaluator's form): presence bytes first unless noPresence; codes 1 and 2 break a
// tie by length. table as above.
int compareKeyValues(int code, bool noPresence, const std::uint8_t* a, int lengthA,
                     const std::uint8_t* b, int lengthB, const std::uint8_t* table) noexcept;
// The equality form of a key value as compareKeyValues takes it (presence byte first):
// two values whose forms are equal compare equal there, and two whose forms differ
// do not. False when the value has no such form and must be compared one by one:
// a value of a length its code does not have (a fixed-width code compares only the
// shorter value's bytes), a code that compares text without the length tie-break,
// a presence byte with bytes after it. Nulls have the form {0}.
bool keyEqualityForm(int code, const std::uint8_t* value, int length, const std::uint8_t* table,
                     std::string& out);

class fval;

// The calculation of a calculated key segment (implemented by the calculation layer).
class dmkeycalc {
 public:
  virtual ~dmkeycalc() = default;
  // The calculation's value for the current record and task context; an error gives
  // an empty value (the error is latched by the evaluator).
  virtual void evaluate(fval& out) = 0;
};

struct dmkeyseg {
  std::int16_t field = 0;      // field number; -1 sequence number, -2.. system values
  std::int32_t code = 0;       // storage code
  std::int16_t length = 0;     // length in the key, presence byte included
  std::int16_t start = 0;      // leading characters skipped (text fields)
  bool casefolded = false;     // kept only for text codes
  bool descending = false;
  bool nopresence = false;     // true: no presence byte
  bool asbytes = true;         // false for codes 2..5
  std::int16_t offset = 0;     // in the key
  dmkeycalc* calc = nullptr;   // a calculated segment (owned by the key)

  // Strict equality of the descriptors.
  bool operator==(const dmkeyseg&) const = default;
};

// How a new segment's bytes are made (dmkey::addsegment, addcalcsegment).
struct dmsegmentform {
  bool casefolded = false;  // text compared without case (text codes only)
  bool descending = false;
  bool nopresence = false;  // no presence byte
};

class dmkey {
 public:
  static constexpr int maxSegments = 9;
  static constexpr int indexCapacity = 512;
  static constexpr int listCapacity = 5120;
  static constexpr int maxIndexKey = 79;      // whole index key
  static constexpr int maxIndexFront = 75;    // all but the last segment
  static constexpr int maxDescription = kdSegments + kdSegmentSize * maxSegments;

  // table: the collation table (not owned, must outlive the key); null = identity.
  explicit dmkey(const std::uint8_t* table = nullptr, int capacity = indexCapacity) noexcept;

  void settable(const std::uint8_t* table) noexcept;
  const std::uint8_t* table() const noexcept { return table_; }
  void setcapacity(int capacity) noexcept { capacity_ = static_cast<std::int16_t>(capacity); }

  // Adds a segment for a field whose value has storage code `code`. fieldLength is
  // the field's length for variable codes (ignored for fixed ones); length 0 = the
  // whole width. For codes that are not text, start and length are ignored. Answers
  // the new segment count, 0 when refused (count full, or nothing left of it).
  int addsegment(int field, int code, int fieldLength, int length, int start,
                 dmsegmentform form);
  // Appends a descriptor as given (length without presence byte). 0 when refused.
  int pushsegment(const dmkeyseg& seg);
  // Adds a calculated segment whose value is stored in `code` (length 0: the code's
  // width, or 255 bytes for variable codes). The key keeps the calculation. The new
  // count, 0 when refused.
  int addcalcsegment(std::shared_ptr<dmkeycalc> calc, int code, int length,
                     dmsegmentform form);

  int count() const noexcept { return count_; }
  int total() const noexcept { return total_; }
  // Segment n (1-based). Precondition: 1 <= n <= count().
  const dmkeyseg& segment(int n) const noexcept { return segs_[n - 1]; }
  int segmentlength(int n) const noexcept {
    return (n >= 1 && n <= count_) ? segs_[n - 1].length : 0;
  }
  bool firstcasefolded() const noexcept { return count_ > 0 && segs_[0].casefolded; }
  bool firstnopresence() const noexcept { return count_ == 0 || segs_[0].nopresence; }

  void clear() noexcept;
  // Re-lays the segments out for an index (header comment).
  void layoutforindex(bool noPresenceAtAll);

  // The stored description.
  int descriptionlength() const noexcept { return kdSegments + kdSegmentSize * count_; }
  void todescription(std::uint8_t* out) const noexcept;
  // Loads a description of `length` bytes (at most 74 read; shorter zero-padded).
  // Segments whose length or offset would leave the key's bounds end the list.
  void fromdescription(const std::uint8_t* data, int length);

  // Builds the key of a record into out (total() bytes). With firstOnly only segment
  // 1 is built, with allButLast the last segment stays zero; the rest is zeroed.
  void build(dmkeysource& source, std::uint8_t* out, bool firstOnly = false,
             bool allButLast = false) const;

  // Maps n value bytes of segment s (without its presence byte) as building the
  // segment does: case-folded text to upper case, the national text codes through
  // the collation table.
  void mapvalue(const dmkeyseg& s, std::uint8_t* bytes, std::size_t n) const noexcept;

  // Compares two keys: 1, 0, -1. firstOnly: segment 1 only; allButLast: the last
  // segment (an index key's sequence number) is not compared.
  int compare(const std::uint8_t* a, const std::uint8_t* b, bool firstOnly = false,
              bool allButLast = false) const noexcept {
    int last = count_;
    if (firstOnly) last = std::min(1, last);
    if (allButLast) last = std::min(last, count_ - 1);
    for (int i = 0; i < last; ++i) {
      const dmkeyseg& s = segs_[i];
      const int r = comparesegment(s, a + s.offset, b + s.offset, s.length);
      if (r != 0) return r;
    }
    return 0;
  }
  // Segment 1 over at most `length` bytes.
  int comparefirst(const std::uint8_t* a, const std::uint8_t* b, int length) const noexcept;
  bool equals(const dmkey& other) const noexcept;

  // Range-end helpers on segment n of key bytes (nothing for n outside 1..count).
  void setlow(int n, std::uint8_t* key) const noexcept;
  void setnull(int n, std::uint8_t* key) const noexcept;
  void putbytes(int n, std::uint8_t* key, const std::uint8_t* source, int length,
                bool high) const noexcept;
  // The next higher / lower value of segment n in place; false when there is none.
  bool increment(int n, std::uint8_t* key) const noexcept;
  bool decrement(int n, std::uint8_t* key) const noexcept;

  // The storage bytes of `field` from its segment in key: false when the field has
  // no segment, the segment is case-folded or partial, or a text segment has no
  // terminating zero. out receives at most 512 bytes; present tells null.
  bool segmentvalue(const std::uint8_t* key, int field, std::uint8_t* out, int& length,
                    bool& present) const noexcept;

 private:
  void buildsegment(const dmkeyseg& s, dmkeysource& source, std::uint8_t* out) const;
  // One segment over `length` bytes. Byte segments and numbers with their presence
  // byte, the segments of most index keys, are compared here: an index descent
  // compares a few keys at every level, and the call and the table look-up of the
  // typed comparison cost more than the comparison.
  int comparesegment(const dmkeyseg& s, const std::uint8_t* a, const std::uint8_t* b,
                     int length) const noexcept {
    int r = 0;
    if (s.asbytes) {
      for (int i = 0; i < length; ++i) {
        if (a[i] != b[i]) {
          r = a[i] > b[i] ? 1 : -1;
          break;
        }
      }
    } else if (s.code == scInteger && !s.nopresence && length >= 5) {
      if (a[0] != b[0]) {
        r = a[0] > b[0] ? 1 : -1;
      } else {
        const auto x = static_cast<std::int32_t>(getBE32(a + 1));
        const auto y = static_cast<std::int32_t>(getBE32(b + 1));
        r = x > y ? 1 : (x < y ? -1 : 0);
      }
    } else {
      r = comparetyped(s, a, b, length);
    }
    return s.descending ? -r : r;
  }
  // The other segments' comparison, before the segment's direction.
  int comparetyped(const dmkeyseg& s, const std::uint8_t* a, const std::uint8_t* b,
                   int length) const noexcept;

  const std::uint8_t* table_;
  std::int16_t capacity_;
  std::int16_t count_ = 0;
  std::int16_t total_ = 0;
  dmkeyseg segs_[maxSegments];
  std::vector<std::shared_ptr<dmkeycalc>> calcs_;  // what the calculated segments use
};
