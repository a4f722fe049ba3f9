// Index keys and typed comparison; see dmkey.h.
#include "engine/store/dmkey.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/base/byteorder.h"
#include "engine/base/charset.h"
#include "engine/base/fval.h"
#include "engine/base/storagecodes.h"
#include "engine/store/codec.h"

namespace {

// Builds, stores and compares the byte strings that order records. Segments are added to a dmkey
// first, each placed at the running total of those before it; build then fills them from a
// dmkeysource or from their calculations, and the range helpers edit the built bytes at the same
// offsets. The segments must therefore be settled before keys are built, since bytes built under
// one layout cannot be read under another. compareTypedValues holds the order by value, shared by
// a key's typed segments and by compareKeyValues, which works on loose values without a dmkey.
constexpr int workMax = 512;  // longest value a segment is built from

// Date-time key bytes (code 10): BE16 year, month, day, hour + 1, minute,
// second + 1, hundredths + 1.
constexpr int dtYear = 0, dtMonth = 2, dtDay = 3, dtHour = 4, dtMinute = 5, dtSecond = 6,
              dtHundredths = 7;

// Codes compared by value rather than by bytes: collated text, doubles, integers.
constexpr bool isTypedKeyCode(int code) noexcept {
  // Relies on codes 2 to 5 being consecutive; a segment's asbytes flag is the negation of this
  // test.
  return code >= scCollatedText && code <= scHundredths;
}

// memcmp promises only the sign of its result, so it is brought to 1, 0 or -1 here.
int sign(int v) noexcept { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// The top bit of the first byte is the sign: FF FF FF FE gives -2. As plain bytes, negative
// numbers would sort above positive ones.
std::int32_t getS32(const std::uint8_t* p) noexcept {
  return static_cast<std::int32_t>((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                                   (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]));
}

// An infinity or NaN: all exponent bits (in the top 16 bits of the little-endian
// double) set.
constexpr unsigned doubleExponentBits = 0x7FF0u;

// The mask drops the sign and the top mantissa bits. Infinity ends in the bytes F0 7F, giving
// 7FF0, a match; 1.0 ends in F0 3F, giving 3FF0, no match.
bool isSpecialDouble(const std::uint8_t* p) noexcept {
  const unsigned word = unsigned(p[6]) | (unsigned(p[7]) << 8);
  return (word & doubleExponentBits) == doubleExponentBits;
}

// Assembled from the highest byte down, so the result does not depend on the machine's byte order;
// memcpy avoids reading through a misaligned double pointer.
double getLEDouble(const std::uint8_t* p) noexcept {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace

bool keyCodeIsText(int code) noexcept {
  return code == scText || code == scCollatedText || isOlderTextCode(code);
}

// A fixed-width code with fewer bytes than its width leaves the switch and is compared as bytes,
// so a cut segment still has a definite order.
int compareTypedValues(int code, const std::uint8_t* a, const std::uint8_t* b, int length,
                       const std::uint8_t* table) noexcept {
  if (length <= 0) return 0;
  switch (code) {
    case scCollatedText:
      for (int i = 0; i < length; ++i) {
        // Two different bytes may share a table value, so a result of 0 does not mean that the
        // strings are identical.
        const int ta = table[a[i]], tb = table[b[i]];
        if (ta != tb) return ta > tb ? 1 : -1;
      }
      return 0;
    case scDouble:
      if (length >= 8) {
        // By value, infinities below and above every finite number; a NaN (any one)
        // below them all, equal to another NaN: one order for indexes, sorts and
        // conditions alike.
        const double x = getLEDouble(a), y = getLEDouble(b);
        // Tested first because every ordered comparison with a NaN is false: the line after would
        // call a NaN equal to all numbers.
        const bool nanX = std::isnan(x), nanY = std::isnan(y);
        if (nanX || nanY) return nanX == nanY ? 0 : (nanX ? -1 : 1);
        return x > y ? 1 : (x < y ? -1 : 0);
      }
      break;
    case scInteger:
    case scHundredths:
      if (length >= 4) {
        const std::int32_t x = getS32(a), y = getS32(b);
        // Compared, not subtracted: the difference of two 32-bit numbers can overflow.
        return x > y ? 1 : (x < y ? -1 : 0);
      }
      break;
    case scDateTime:
      if (length >= 8) {
        // Year, month and day are stored highest byte first, so four bytes compare in date order.
        const int head = std::memcmp(a, b, 4);
        if (head != 0) return sign(head);
        // Hour, second and hundredths: the absent marker 0 equals the lowest part 1.
        const int order[4] = {dtHour, dtMinute, dtSecond, dtHundredths};
        for (int i : order) {
          int x = a[i], y = b[i];
          // The minute is stored without an offset: 0 and 1 are two different minutes and must not
          // be merged.
          if (i != dtMinute) {
            x = std::max(x, 1);
            y = std::max(y, 1);
          }
          if (x != y) return x > y ? 1 : -1;
        }
        return 0;
      }
      break;
    default:
      break;
  }
  return sign(std::memcmp(a, b, static_cast<std::size_t>(length)));
}

int compareKeyValues(int code, bool noPresence, const std::uint8_t* a, int lengthA,
                     const std::uint8_t* b, int lengthB, const std::uint8_t* table) noexcept {
  int n = std::min(lengthA, lengthB);
  if (!noPresence) {
    // Without a first byte on one side, the empty value sorts below the other; two empty values
    // are equal.
    if (n <= 0) return sign(lengthA - lengthB);
    if (a[0] != b[0]) return a[0] > b[0] ? 1 : -1;
    ++a;
    ++b;
    // The lengths drop with the presence byte, so that the tie-break below counts value bytes
    // only. Two nulls of length 1 reach n = 0 and compare equal.
    --n;
    --lengthA;
    --lengthB;
  }
  int r;
  if (isTypedKeyCode(code))
    r = compareTypedValues(code, a, b, n, table);
  else
    r = n > 0 ? sign(std::memcmp(a, b, static_cast<std::size_t>(n))) : 0;
  // "AB" against "ABC" agrees over 2 bytes, then 2 - 3 puts the shorter first. Other codes stay
  // equal when the shorter value's bytes match.
  if (r == 0 && (code == scText || code == scCollatedText)) r = sign(lengthA - lengthB);
  return r;
}

// out may already hold bytes when the answer is false, so it may be used only after true.
bool keyEqualityForm(int code, const std::uint8_t* value, int length, const std::uint8_t* table,
                     std::string& out) {
  out.clear();
  if (value == nullptr || length < 1) return false;
  if (value[0] == 0) {
    // Null: equal to a null alone (a present value differs in its first byte).
    if (length != 1) return false;
    out.push_back('\0');
    return true;
  }
  const std::uint8_t* bytes = value + 1;
  const int n = length - 1;
  out.push_back(static_cast<char>(value[0]));
  if (code == scText) {
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    return true;
  }
  // Stores the table values that compareTypedValues would look up, so strings differing only in
  // bytes of equal rank share a form; the form keeps the length, which the tie-break needs.
  if (code == scCollatedText) {
    if (table == nullptr) return false;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(table[bytes[i]]));
    return true;
  }
  const int width = storageWidth(code);
  if (width == 0 || n != width || keyCodeIsText(code)) return false;
  // -0 is stored as seven zero bytes and 80; eight zero bytes are what +0 has.
  if (code == scDouble && !isSpecialDouble(bytes) && getLEDouble(bytes) == 0.0) {
    // -0 equals 0.
    out.append(static_cast<std::size_t>(width), '\0');
    return true;
  }
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
  return true;
}

// ---------------------------------------------------------------------------------

dmkey::dmkey(const std::uint8_t* table, int capacity) noexcept
    : table_(table), capacity_(static_cast<std::int16_t>(capacity)) {}

// Segments of code 2 consult the table at each comparison, but mapvalue writes table values into
// the key for the older codes, so keys built under another table no longer match.
void dmkey::settable(const std::uint8_t* table) noexcept { table_ = table; }

// The table and the capacity are kept. The segments drop their calculation pointers before calcs_
// releases the calculations.
void dmkey::clear() noexcept {
  count_ = 0;
  total_ = 0;
  for (auto& s : segs_) s = dmkeyseg{};
  calcs_.clear();
}

// The length passed on excludes the presence byte; pushsegment adds it.
int dmkey::addsegment(int field, int code, int fieldLength, int length, int start,
                      dmsegmentform form) {
  int w = storageWidth(code);
  // Part of a number or date has no useful order, so fixed-width values go in whole.
  if (!keyCodeIsText(code) && w != 0) {
    start = 0;
    length = 0;
  }
  if (w == 0) w = std::min(workMax, std::max(0, fieldLength));
  if (w == 0) return 0;
  if (length <= 0 || w < length) length = w;
  if (start > 0) {
    // Keeps at least one character. With width 10, start 7 and length 5 leave length 3; start 12
    // becomes 9 with length 1.
    start = std::min(start, w - 1);
    length = std::min(length, w - start);
  } else {
    start = 0;
  }
  dmkeyseg s;
  s.field = static_cast<std::int16_t>(field);
  s.code = code;
  s.length = static_cast<std::int16_t>(length);
  s.start = static_cast<std::int16_t>(start);
  s.casefolded = form.casefolded;
  s.descending = form.descending;
  s.nopresence = form.nopresence;
  return pushsegment(s);
}

// The descriptor's offset and asbytes are set here whatever the caller passed. The answer is also
// the new segment's 1-based number.
int dmkey::pushsegment(const dmkeyseg& in) {
  if (count_ >= maxSegments) return 0;
  dmkeyseg s = in;
  int length = s.length + (s.nopresence ? 0 : 1);
  // The last segment that fits is cut, not refused: with capacity 512 and 500 bytes used, a
  // 20-byte value with its presence byte gets 12 bytes, 11 of them value.
  if (total_ + length > capacity_) length = capacity_ - total_;
  length = std::min(length, 512);
  if (length <= 0) return 0;
  s.length = static_cast<std::int16_t>(length);
  // mapvalue goes by this flag without looking at the code, so leaving it set would alter the
  // bytes of numbers.
  if (!keyCodeIsText(s.code)) s.casefolded = false;
  s.asbytes = !isTypedKeyCode(s.code);
  s.offset = total_;
  segs_[count_++] = s;
  total_ = static_cast<std::int16_t>(total_ + length);
  return count_;
}

// The sequence number's segment must already be last, as the last one gets the larger limit and no
// presence byte. A 100-byte text before it is cut to 75 bytes, and the 4-byte number ends the key
// at 79.
void dmkey::layoutforindex(bool noPresenceAtAll) {
  total_ = 0;
  for (int i = 0; i < count_; ++i) {
    dmkeyseg& s = segs_[i];
    const bool last = i == count_ - 1;
    // Must come before the width is read, since the new code is 8 bytes wide, not 4.
    if (s.code == scDate) s.code = scDateTime;
    const int w = storageWidth(s.code);
    // Value bytes without the presence byte; this reads the old nopresence, which is overwritten
    // just below.
    int base = w != 0 ? w : (s.nopresence ? s.length : s.length - 1);
    const bool presence = !noPresenceAtAll && !last;
    s.nopresence = !presence;
    int length = base + (presence ? 1 : 0);
    const int cap = last ? maxIndexKey : maxIndexFront;
    if (total_ + length > cap) length = cap - total_;
    // Once the front is full, further front segments get length 0 but stay in the count, so
    // segment numbers hold.
    length = std::clamp(length, 0, 512);
    s.length = static_cast<std::int16_t>(length);
    s.asbytes = !isTypedKeyCode(s.code);
    s.offset = total_;
    total_ = static_cast<std::int16_t>(total_ + length);
  }
  // A segment pushed later can use only what is left of the 79 bytes.
  capacity_ = maxIndexKey;
}

// out must hold descriptionlength() bytes. Lengths take one byte each, which layoutforindex
// ensures they fit. The direction is not stored, so a reloaded key is ascending.
void dmkey::todescription(std::uint8_t* out) const noexcept {
  out[kdFormat] = kdFormatCurrent;
  out[kdCount] = static_cast<std::uint8_t>(count_);
  for (int i = 0; i < count_; ++i) {
    const dmkeyseg& s = segs_[i];
    std::uint8_t* p = out + kdSegments + kdSegmentSize * i;
    putBE16(static_cast<std::uint16_t>(s.field), p + kdsField);
    p[kdsCode] = static_cast<std::uint8_t>(s.code);
    p[kdsZero] = 0;
    p[kdsLength] = static_cast<std::uint8_t>(s.length);
    p[kdsStart] = static_cast<std::uint8_t>(s.start);
    p[kdsCaseFolded] = s.casefolded ? 1 : 0;
    p[kdsNoPresence] = s.nopresence ? 1 : 0;
  }
}

void dmkey::fromdescription(const std::uint8_t* data, int length) {
  clear();
  // Zero padding makes missing input a description with no segments, and a truncated one ends at
  // the first segment whose length reads 0.
  std::uint8_t d[maxDescription] = {};
  if (data != nullptr && length > 0)
    std::memcpy(d, data, static_cast<std::size_t>(std::min(length, maxDescription)));
  if (d[kdFormat] != kdFormatCurrent) return;
  const int n = std::min<int>(d[kdCount], maxSegments);
  for (int i = 0; i < n; ++i) {
    const std::uint8_t* p = d + kdSegments + kdSegmentSize * i;
    dmkeyseg s;
    s.field = static_cast<std::int16_t>(getBE16(p + kdsField));
    s.code = p[kdsCode];
    s.length = p[kdsLength];
    s.start = p[kdsStart];
    s.casefolded = p[kdsCaseFolded] != 0 && keyCodeIsText(s.code);
    s.nopresence = p[kdsNoPresence] != 0;
    s.asbytes = !isTypedKeyCode(s.code);
    // Offsets are not stored but summed again, which is why the loop stops at a bad segment
    // instead of skipping it.
    s.offset = total_;
    if (s.length == 0 || total_ + s.length > capacity_) break;
    segs_[count_++] = s;
    total_ = static_cast<std::int16_t>(total_ + s.length);
  }
}

namespace {

// The storage bytes of a calculated segment's value (no presence byte).
void calcsegmentvalue(dmkeycalc& calc, int code, std::uint8_t* out, int capacity, int& length,
                      bool& present) {
  fval v;
  calc.evaluate(v);
  length = 0;
  present = !v.isNull();
  // Same contract as dmkeysource::keyvalue for a null, so buildsegment can treat both origins
  // alike.
  if (!present) return;
  std::int32_t n = 0;
  valueToStorage(v, code, false, capacity, out, n, false);
  length = n;
}

}  // namespace

int dmkey::addcalcsegment(std::shared_ptr<dmkeycalc> calc, int code, int length,
                          dmsegmentform form) {
  if (calc == nullptr) return 0;
  int width = storageWidth(code);
  if (width == 0) width = 255;
  dmkeyseg s;
  // Fields count from 1 and system values are negative, so 0 keeps segmentvalue from taking this
  // segment for a field's.
  s.field = 0;
  s.code = code;
  s.length = static_cast<std::int16_t>(length > 0 && length < width ? length : width);
  s.casefolded = form.casefolded && keyCodeIsText(code);
  s.descending = form.descending;
  s.nopresence = form.nopresence;
  s.calc = calc.get();
  const int n = pushsegment(s);
  // Kept only when the segment was accepted. The segment holds a raw pointer; calcs_ keeps its
  // target alive, also in copies of the key, which share it.
  if (n != 0) calcs_.push_back(std::move(calc));
  return n;
}

void dmkey::buildsegment(const dmkeyseg& s, dmkeysource& source, std::uint8_t* out) const {
  const int presence = s.nopresence ? 0 : 1;
  const int room = s.length - presence;
  // Gives the zero padding, and makes all nulls of a segment the same bytes.
  std::memset(out, 0, static_cast<std::size_t>(s.length));
  if (room < 0) return;
  std::uint8_t work[workMax];
  // The skipped leading characters must be fetched too: start 3 with room 10 asks for 13 bytes.
  const int want = std::min(workMax, s.start + room);
  int length = 0;
  bool present = false;
  if (s.calc != nullptr) {
    calcsegmentvalue(*s.calc, s.code, work, want, length, present);
  } else {
    source.keyvalue(s.field, s.code, work, want, length, present);
  }
  length = std::clamp(length, 0, want);
  if (presence) out[0] = present ? 1 : 0;
  if (!present) return;
  // A value shorter than the start yields no bytes: "abc" with start 5 gives from 3 and n 0, a
  // present value of zeros, distinct from null.
  const int from = std::min<int>(s.start, length);
  const int n = std::min(room, length - from);
  if (n > 0) std::memcpy(out + presence, work + from, static_cast<std::size_t>(n));
  // Only the copied bytes are mapped; the padding must stay zero.
  mapvalue(s, out + presence, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Case is folded while building, not while comparing, so a search value put into a key by other
// means must pass through here to match.
void dmkey::mapvalue(const dmkeyseg& s, std::uint8_t* bytes, std::size_t n) const noexcept {
  if (n == 0) return;
  if (s.casefolded) {
    const std::uint8_t* upper = charsetCaseTable(true, true);
    if (upper != nullptr)
      for (std::size_t i = 0; i < n; ++i) bytes[i] = upper[bytes[i]];
  }
  if ((s.code == scOlderType5Text || s.code == scOlderType13Text) && table_ != nullptr)
    for (std::size_t i = 0; i < n; ++i) bytes[i] = table_[bytes[i]];
}

void dmkey::build(dmkeysource& source, std::uint8_t* out, bool firstOnly,
                  bool allButLast) const {
  if (total_ > 0) std::memset(out, 0, static_cast<std::size_t>(total_));
  int last = count_;
  if (firstOnly) last = std::min(1, last);
  // For a key without segments this gives -1, and the loop does not run.
  if (allButLast) last = std::min(last, count_ - 1);
  for (int i = 0; i < last; ++i) buildsegment(segs_[i], source, out + segs_[i].offset);
}

int dmkey::comparetyped(const dmkeyseg& s, const std::uint8_t* a, const std::uint8_t* b,
                        int length) const noexcept {
  // compareTypedValues reads its table unchecked, so a key without one passes a table that maps
  // each byte to itself.
  static constexpr std::array<std::uint8_t, 256> identity = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return t;
  }();
  const std::uint8_t* t = table_ != nullptr ? table_ : identity.data();
  if (s.nopresence) return compareTypedValues(s.code, a, b, length, t);
  // Null sorts below present. The length test keeps a zero-length segment from reading a byte that
  // belongs to its neighbour.
  if (length > 0 && a[0] != b[0]) return a[0] > b[0] ? 1 : -1;
  return compareTypedValues(s.code, a + 1, b + 1, length - 1, t);
}

// length counts from the segment's start, presence byte included, so a short length compares a
// prefix only.
int dmkey::comparefirst(const std::uint8_t* a, const std::uint8_t* b, int length) const noexcept {
  if (count_ == 0) return 0;
  const dmkeyseg& s = segs_[0];
  return comparesegment(s, a + s.offset, b + s.offset, std::min<int>(length, s.length));
}

// Offsets and calculation pointers count too: keys with separate calculation objects differ even
// if these compute the same. Table and capacity are not compared.
bool dmkey::equals(const dmkey& other) const noexcept {
  if (count_ != other.count_) return false;
  for (int i = 0; i < count_; ++i)
    if (!(segs_[i] == other.segs_[i])) return false;
  return true;
}

void dmkey::setlow(int n, std::uint8_t* key) const noexcept {
  if (n < 1 || n > count_) return;
  const dmkeyseg& s = segs_[n - 1];
  std::memset(key + s.offset, 0, static_cast<std::size_t>(s.length));
  // Without a presence byte the result is the same as setnull's.
  if (!s.nopresence) key[s.offset] = 1;
}

void dmkey::setnull(int n, std::uint8_t* key) const noexcept {
  if (n < 1 || n > count_) return;
  const dmkeyseg& s = segs_[n - 1];
  std::memset(key + s.offset, 0, static_cast<std::size_t>(s.length));
}

// source must begin with the presence byte if the segment has one, as it is copied to the
// segment's first byte. For a 5-byte segment and 2 source bytes, high fills the last 3 with FF, an
// upper end for that prefix in byte order.
void dmkey::putbytes(int n, std::uint8_t* key, const std::uint8_t* source, int length,
                     bool high) const noexcept {
  if (n < 1 || n > count_) return;
  const dmkeyseg& s = segs_[n - 1];
  const int k = std::clamp(length, 0, static_cast<int>(s.length));
  if (k > 0) std::memcpy(key + s.offset, source, static_cast<std::size_t>(k));
  if (k < s.length)
    std::memset(key + s.offset + k, high ? 0xFF : 0x00, static_cast<std::size_t>(s.length - k));
}

// Steps in ascending value order whatever the segment's direction, and leaves the other segments
// alone. Null counts as the value below the lowest present one.
bool dmkey::increment(int n, std::uint8_t* key) const noexcept {
  if (n < 1 || n > count_) return false;
  const dmkeyseg& s = segs_[n - 1];
  std::uint8_t* p = key + s.offset;
  const int pres = s.nopresence ? 0 : 1;
  const bool isNull = pres == 1 && p[0] == 0;
  std::uint8_t* v = p + pres;
  const int len = s.length - pres;
  if (len <= 0) return false;
  switch (s.code) {
    // Doubles are not stepped, so false here does not mean that the highest value was reached.
    case scDouble:
      return false;
    case scInteger:
    case scHundredths: {
      if (len < 4) return false;
      if (isNull) {
        p[0] = 1;
        // setlow would not do here: four zero bytes are the number 0, while 80 00 00 00 is the
        // lowest, -2147483648.
        v[0] = 0x80; v[1] = 0; v[2] = 0; v[3] = 0;
        return true;
      }
      const std::int32_t x = getS32(v);
      // Checked before adding, because signed overflow is undefined.
      if (x == 0x7FFFFFFF) return false;
      const auto y = static_cast<std::uint32_t>(x + 1);
      v[0] = std::uint8_t(y >> 24); v[1] = std::uint8_t(y >> 16);
      v[2] = std::uint8_t(y >> 8); v[3] = std::uint8_t(y);
      return true;
    }
    case scDateTime:
      if (isNull) {
        setlow(n, key);
        return true;
      }
      if (len < 8) return false;
      // 0 and 1 count as the same hundredth, so both step to 2, the first value that differs.
      v[dtHundredths] = static_cast<std::uint8_t>(v[dtHundredths] <= 1 ? 2 : v[dtHundredths] + 1);
      return true;
    default:
      if (isNull) {
        setlow(n, key);
        return true;
      }
      // Adds one with carry: 41 FF becomes 42 00. A segment of all FF has no successor and stays
      // unchanged.
      for (int i = len - 1; i >= 0; --i) {
        if (v[i] != 0xFF) {
          ++v[i];
          for (int j = i + 1; j < len; ++j) v[j] = 0;
          return true;
        }
      }
      return false;
  }
}

bool dmkey::decrement(int n, std::uint8_t* key) const noexcept {
  if (n < 1 || n > count_) return false;
  const dmkeyseg& s = segs_[n - 1];
  std::uint8_t* p = key + s.offset;
  const int pres = s.nopresence ? 0 : 1;
  const bool isNull = pres == 1 && p[0] == 0;
  std::uint8_t* v = p + pres;
  const int len = s.length - pres;
  if (len <= 0) return false;
  switch (s.code) {
    case scDouble:
      return false;
    case scInteger:
    case scHundredths: {
      // Nothing sorts below null.
      if (isNull || len < 4) return false;
      const std::int32_t x = getS32(v);
      if (x == static_cast<std::int32_t>(0x80000000u)) return false;
      const auto y = static_cast<std::uint32_t>(x) - 1u;
      v[0] = std::uint8_t(y >> 24); v[1] = std::uint8_t(y >> 16);
      v[2] = std::uint8_t(y >> 8); v[3] = std::uint8_t(y);
      return true;
    }
    case scDateTime: {
      if (isNull) {
        setlow(n, key);
        return true;
      }
      if (len < 8) return false;
      // Lowered from the last part with borrow. A borrowed second becomes second 59
      // (byte 60), so that a backward range end does not skip records at second 59.
      if (v[dtHundredths] > 1) { --v[dtHundredths]; return true; }
      // Hundredths are stored plus one, so 100 is the last. From minute 30 with second and
      // hundredths bytes 1, the borrow gives minute 29, second byte 60, hundredths byte 100.
      v[dtHundredths] = 100;
      if (v[dtSecond] > 1) { --v[dtSecond]; return true; }
      v[dtSecond] = 60;
      if (v[dtMinute] != 0) { --v[dtMinute]; return true; }
      v[dtMinute] = 59;
      if (v[dtHour] > 1) { --v[dtHour]; return true; }
      v[dtHour] = 59;
      if (v[dtDay] > 1) { --v[dtDay]; return true; }
      // Used for every month: stepping back from 1 March gives a day 31 of February, which still
      // sorts after all real days of February and before 1 March.
      v[dtDay] = 31;
      if (v[dtMonth] > 1) { --v[dtMonth]; return true; }
      v[dtMonth] = 12;
      const unsigned year = (unsigned(v[dtYear]) << 8) | v[dtYear + 1];
      if (year > 1) {
        v[dtYear] = std::uint8_t((year - 1) >> 8);
        v[dtYear + 1] = std::uint8_t(year - 1);
        return true;
      }
      return false;
    }
    default:
      if (isNull) return false;
      // Subtracts one with borrow: 42 00 becomes 41 FF. All zero bytes have no predecessor.
      for (int i = len - 1; i >= 0; --i) {
        if (v[i] != 0) {
          --v[i];
          for (int j = i + 1; j < len; ++j) v[j] = 0xFF;
          return true;
        }
      }
      return false;
  }
}

// The first segment of the field decides; a later one for the same field is not tried. For a null
// of fixed width, out receives zeros and length the width, so present must be tested.
bool dmkey::segmentvalue(const std::uint8_t* key, int field, std::uint8_t* out, int& length,
                         bool& present) const noexcept {
  for (int i = 0; i < count_; ++i) {
    const dmkeyseg& s = segs_[i];
    if (s.field != field) continue;
    // Folding and skipped characters cannot be undone from the key.
    if (s.casefolded || s.start != 0) return false;
    const int pres = s.nopresence ? 0 : 1;
    const std::uint8_t* p = key + s.offset;
    present = pres == 0 || p[0] != 0;
    const int room = s.length - pres;
    const int w = storageWidth(s.code);
    if (w != 0 && room < w) return false;  // partial
    if (keyCodeIsText(s.code)) {
      // The zero proves that the text ended inside the segment; text that fills it might have been
      // cut, so it is refused.
      const void* z = std::memchr(p + pres, 0, static_cast<std::size_t>(room));
      if (z == nullptr) return false;
      length = static_cast<int>(static_cast<const std::uint8_t*>(z) - (p + pres));
    } else {
      length = room;
    }
    if (length > 0) std::memcpy(out, p + pres, static_cast<std::size_t>(length));
    return true;
  }
  return false;
}
