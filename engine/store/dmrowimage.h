// A small reader and writer of record images for the storage layer's own rows (the
// system tables #SLOTS and #INDEXES), for keys built straight from stored records,
// and for tools and tests that make records without a record buffer.
//
// Record image of length L:
//   offset  size  content
//   0       1     P: length of the prefix area (0..255)
//   1       P     prefix: BE32 system values; value k at 1 + 4 (k - 1); value 1 is the
//                 record's sequence number
//   P + 1   ...   fields of columns 1, 2, 3, ... each beginning with a header h
//   ...     1     end marker 0xE0; columns from here on have no field
// Field header h: storage code t = h & 0x1F, form f = h >> 5:
//   t = 0, f = 0..2  run: next byte c (1..255) counts columns of form f (2 bytes)
//   t = 0, f >= 3    end marker (0xE0)
//   f = 0 default, 1 empty, 2 null (1 byte)
//   f = 3 fixed: storageWidth(t) data bytes follow
//   f = 4 length-prefixed: byte b; b <= 253 n = b; 254 BE16 n; 255 BE32 n; n bytes
//   f = 5 outside: a 4-byte packed pointer to the value's chunk chain (tag 1)
//   f = 6 the integer 1 (no data)
//   f = 7 live list: only in memory; refused here
//
// Trust: an image read from a file is walked once (parse) and refused with
// errBadPointer ("Data damaged (bad pointer)", the engine's damaged-record error)
// when a field runs past the image, a run has no count or count 0, the end marker is
// missing, or a live list appears.
//
// Not thread-safe; no state beyond the objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/store/recimage.h"

// The grammar's names (header bits, forms, length bytes, end marker) are the record
// image's own (recimage.h); this reader adds one form for a column that has no field.
inline constexpr int rowFormAbsent = 8;  // column beyond the end marker

// One column as found in an image.
struct rowfield {
  int form = rowFormAbsent;
  int code = 0;
  const std::uint8_t* data = nullptr;  // fixed, variable, outside: the data bytes
  std::int32_t length = 0;
};

class rowreader {
 public:
  // Walks the image; 0 or errBadPointer. The image must outlive the reader.
  [[nodiscard]] errnum parse(const std::uint8_t* image, std::int32_t length);
  int prefixCount() const noexcept { return prefixLength_ / 4; }
  // System value k (1-based); 0 when absent.
  std::uint32_t sysvalue(int k) const noexcept;
  int columns() const noexcept { return count_; }
  // Column n (1-based); absent beyond the last. (Inline: readers of a walk ask for
  // every column of every record.)
  rowfield field(int n) const noexcept {
    if (n < 1 || n > count_) return rowfield{};
    return fields_[static_cast<std::size_t>(n - 1)];
  }
  // Whether some column holds a long value kept outside the image (form 5).
  bool hasoutside() const noexcept { return outside_; }
  // Convenience: text (form 3/4 bytes as a string, others empty), integers.
  std::string text(int n) const;
  // Codes 4 and 6 (BE32), 7 (a byte), 17 (BE16 signed) and the integer 1 without
  // data; 0 for anything else.
  std::int32_t integer(int n) const noexcept;
  bool boolean(int n) const noexcept;          // code 11: state 2 = true

 private:
  const std::uint8_t* image_ = nullptr;
  std::int32_t length_ = 0;
  int prefixLength_ = 0;
  // The columns found: the first count_ entries of fields_, whose size only grows, so
  // that a reader parsing record after record does not allocate nor construct entries.
  std::vector<rowfield> fields_;
  int count_ = 0;
  bool outside_ = false;
  // Doubles the table (parse, when it is full).
  [[gnu::noinline]] void growcolumns();
};

class rowwriter {
 public:
  // Prefix with `count` system values (all 0).
  explicit rowwriter(int sysvalues = 1);
  void setsysvalue(int k, std::uint32_t v);
  void addnull(int code);
  void addempty(int code);
  void addfixed(int code, const void* data);  // storageWidth(code) bytes
  void addone(int code);                      // form 6: the integer 1, no data
  void addvariable(int code, const void* data, std::int32_t length);
  void addtext(const std::string& s) { addvariable(1, s.data(), static_cast<std::int32_t>(s.size())); }
  // Code 4: the shortest form, as the record buffer writes an integer (0 as an empty
  // code 7, 1 without data, 2..255 code 7, up to 32767 either side code 17, else
  // code 4); code 6: four bytes.
  void addinteger(int code, std::int32_t v);
  void addboolean(bool v);                    // code 11
  // Code 10: BE16 year + 1, month, day, hour + 1, minute, second + 1, hundredths + 1;
  // a date without time (hour < 0) is stored as code 8: BE16 year, month, day.
  void adddatetime(int year, int month, int day, int hour, int minute, int second);
  void adddouble(double v);  // code 3, little-endian IEEE
  void addoutside(int code, const std::uint8_t packed[4]);
  // A column as another image holds it (a column of a run or beyond the end marker
  // becomes a run of one column of that form; an absent one a run of one default).
  void addfield(const rowfield& f);
  // The finished image (end marker appended once).
  const std::vector<std::uint8_t>& finish();

 private:
  std::vector<std::uint8_t> bytes_;
  bool finished_ = false;
};
