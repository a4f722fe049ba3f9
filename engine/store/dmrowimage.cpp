// Record images for the storage layer's own rows; see dmrowimage.h.
#include "engine/store/dmrowimage.h"

#include <algorithm>
#include <cstring>

#include "engine/base/byteorder.h"
#include "engine/base/storagecodes.h"
#include "engine/store/dmkey.h"

namespace {

// The short integer form holds -32767..32767.
constexpr std::int32_t shortIntegerLimit = 32767;

// Data bytes of a fixed field by storage code (0: no fixed form), so that the walk
// below reads a table instead of calling out for every field.
struct fixedwidths {
  std::uint8_t width[fieldCodeMask + 1] = {};
};
constexpr fixedwidths fixedWidth = [] {
  fixedwidths t;
  for (int code = 0; code <= fieldCodeMask; ++code)
    t.width[code] = static_cast<std::uint8_t>(storageWidth(code));
  return t;
}();

}  // namespace

void rowreader::growcolumns() {
  fields_.resize(std::max<std::size_t>(16, 2 * fields_.size()));
}

errnum rowreader::parse(const std::uint8_t* image, std::int32_t length) {
  image_ = image;
  length_ = length;
  count_ = 0;
  outside_ = false;
  prefixLength_ = 0;
  if (image == nullptr || length < 2) return errBadPointer;
  const int p = image[0];
  if (1 + p >= length) return errBadPointer;
  prefixLength_ = p;
  std::int32_t at = 1 + p;
  // The table as locals while the walk fills it (the column count is stored on every
  // way out), so that a column costs no loads and stores of the members. The table
  // is grown at the top of the loop, before a field is read: no call then lies
  // between reading a field and storing it, and its parts stay in registers.
  rowfield* table = fields_.data();
  std::size_t room = fields_.size();
  std::size_t columns = 0;
  struct keepcount {
    int& count;
    const std::size_t& n;
    ~keepcount() { count = static_cast<int>(n); }
  } keep{count_, columns};
  // Columns are bounded by the image length (every field takes at least one byte,
  // a run at most 255 columns per 2 bytes).
  while (at < length) {
    if (columns == room) {
      growcolumns();
      table = fields_.data();
      room = fields_.size();
    }
    const std::uint8_t h = image[at];
    const int code = fieldCode(h), form = fieldForm(h);
    if (code == 0) {
      // A run of default, empty or null columns, or (forms 3..7) the end marker.
      if (form >= formFixed) return 0;
      if (at + 1 >= length || image[at + 1] == 0) return errBadPointer;
      for (int i = 0; i < image[at + 1]; ++i) {
        if (columns == room) {
          growcolumns();
          table = fields_.data();
          room = fields_.size();
        }
        table[columns++] = rowfield{form, 0, nullptr, 0};
      }
      at += 2;
      continue;
    }
    // The field's data as scalars, stored into the table in place at the end: a
    // rowfield built on the stack and copied in was stored and reloaded in pieces
    // of different widths, which stalled every field of every record read.
    const std::uint8_t* data = nullptr;
    std::int32_t size = 0;
    ++at;
    // Fixed and variable data first, as tests: they are nearly every field, and a
    // jump through the switch's table for each mispredicted far more often.
    if (form == formFixed) {
      const int w = fixedWidth.width[code];
      if (w == 0 || at + w > length) return errBadPointer;
      data = image + at;
      size = w;
      at += w;
    } else if (form == formVariable) {
      if (at >= length) return errBadPointer;
      std::int64_t n = image[at++];
      if (n == lengthMark16) {
        if (at + 2 > length) return errBadPointer;
        n = getBE16(image + at);
        at += 2;
      } else if (n == lengthMark32) {
        if (at + 4 > length) return errBadPointer;
        n = getBE32(image + at);
        at += 4;
      }
      if (n > length - at) return errBadPointer;
      data = image + at;
      size = static_cast<std::int32_t>(n);
      at += static_cast<std::int32_t>(n);
    } else {
      switch (form) {
        case formDefault:
        case formEmpty:
        case formNull:
        case formOne:
          break;
        case formOutside:
          if (at + 4 > length) return errBadPointer;
          data = image + at;
          size = 4;
          at += 4;
          outside_ = true;
          break;
        default:
          return errBadPointer;  // live lists never come from a file
      }
    }
    rowfield& f = table[columns++];
    f.form = form;
    f.code = code;
    f.data = data;
    f.length = size;
  }
  return errBadPointer;  // no end marker
}

std::uint32_t rowreader::sysvalue(int k) const noexcept {
  if (k < 1 || 4 * k > prefixLength_) return 0;
  return getBE32(image_ + 1 + 4 * (k - 1));
}

std::string rowreader::text(int n) const {
  const rowfield f = field(n);
  if ((f.form == formFixed || f.form == formVariable) && f.data != nullptr)
    return std::string(reinterpret_cast<const char*>(f.data), static_cast<std::size_t>(f.length));
  return std::string();
}

std::int32_t rowreader::integer(int n) const noexcept {
  const rowfield f = field(n);
  if (f.form == formOne) return 1;
  if (f.form != formFixed) return 0;
  switch (f.code) {
    case scInteger:
    case scSequence:
      return static_cast<std::int32_t>(getBE32(f.data));
    case scByte:
      return f.data[0];
    case scShortInteger:
      return static_cast<std::int16_t>(getBE16(f.data));
    default:
      return 0;
  }
}

bool rowreader::boolean(int n) const noexcept {
  const rowfield f = field(n);
  return f.form == formFixed && f.length == 1 && f.data[0] == 2;
}

// ---------------------------------------------------------------------------------

rowwriter::rowwriter(int sysvalues) {
  if (sysvalues < 0) sysvalues = 0;
  if (sysvalues > 63) sysvalues = 63;
  bytes_.assign(static_cast<std::size_t>(1 + 4 * sysvalues), 0);
  bytes_[0] = static_cast<std::uint8_t>(4 * sysvalues);
}

void rowwriter::setsysvalue(int k, std::uint32_t v) {
  if (k < 1 || 4 * k > bytes_[0]) return;
  putBE32(v, bytes_.data() + 1 + 4 * (k - 1));
}

void rowwriter::addnull(int code) {
  bytes_.push_back(fieldHeader(code, formNull));
}

void rowwriter::addempty(int code) {
  bytes_.push_back(fieldHeader(code, formEmpty));
}

void rowwriter::addfixed(int code, const void* data) {
  const int w = storageWidth(code);
  bytes_.push_back(fieldHeader(code, formFixed));
  const auto* p = static_cast<const std::uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + w);
}

void rowwriter::addone(int code) {
  bytes_.push_back(fieldHeader(code, formOne));
}

void rowwriter::addvariable(int code, const void* data, std::int32_t length) {
  bytes_.push_back(fieldHeader(code, formVariable));
  if (length < 0) length = 0;
  if (length <= lengthByteShort) {
    bytes_.push_back(static_cast<std::uint8_t>(length));
  } else if (length <= 0xFFFF) {
    bytes_.push_back(lengthMark16);
    bytes_.push_back(static_cast<std::uint8_t>(length >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(length));
  } else {
    bytes_.push_back(lengthMark32);
    std::uint8_t b[4];
    putBE32(static_cast<std::uint32_t>(length), b);
    bytes_.insert(bytes_.end(), b, b + 4);
  }
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (length > 0) bytes_.insert(bytes_.end(), p, p + length);
}

void rowwriter::addinteger(int code, std::int32_t v) {
  std::uint8_t b[4];
  if (code == scInteger) {
    // The shortest form, as the record buffer writes an integer.
    if (v == 0) {
      addempty(scByte);
      return;
    }
    if (v == 1) {
      bytes_.push_back(fieldHeader(scByte, formOne));
      return;
    }
    if (v >= 2 && v <= 255) {
      b[0] = static_cast<std::uint8_t>(v);
      addfixed(scByte, b);
      return;
    }
    if ((v >= -shortIntegerLimit && v <= -1) || (v >= 256 && v <= shortIntegerLimit)) {
      putBE16(static_cast<std::uint16_t>(v), b);
      addfixed(scShortInteger, b);
      return;
    }
  }
  putBE32(static_cast<std::uint32_t>(v), b);
  addfixed(code, b);
}

void rowwriter::addboolean(bool v) {
  const std::uint8_t b = v ? 2 : 1;
  addfixed(11, &b);
}

void rowwriter::adddatetime(int year, int month, int day, int hour, int minute, int second) {
  std::uint8_t b[8] = {};
  if (hour < 0) {
    // A date without a time is stored as a date: BE16 year, month, day.
    putBE16(static_cast<std::uint16_t>(year), b);
    b[2] = static_cast<std::uint8_t>(month);
    b[3] = static_cast<std::uint8_t>(day);
    addfixed(scDate, b);
    return;
  }
  putBE16(static_cast<std::uint16_t>(year + 1), b);
  b[2] = static_cast<std::uint8_t>(month);
  b[3] = static_cast<std::uint8_t>(day);
  if (hour >= 0) {
    b[4] = static_cast<std::uint8_t>(hour + 1);
    b[5] = static_cast<std::uint8_t>(minute);
    b[6] = static_cast<std::uint8_t>(second + 1);
    b[7] = 1;
  }
  addfixed(10, b);
}

void rowwriter::adddouble(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  addfixed(3, b);
}

void rowwriter::addoutside(int code, const std::uint8_t packed[4]) {
  bytes_.push_back(fieldHeader(code, formOutside));
  bytes_.insert(bytes_.end(), packed, packed + 4);
}

void rowwriter::addfield(const rowfield& f) {
  if (f.code == 0 || f.form == rowFormAbsent) {
    bytes_.push_back(fieldHeader(0, f.form == rowFormAbsent ? formDefault : f.form));
    bytes_.push_back(1);
    return;
  }
  switch (f.form) {
    case formFixed:
      bytes_.push_back(fieldHeader(f.code, formFixed));
      bytes_.insert(bytes_.end(), f.data, f.data + f.length);
      return;
    case formVariable:
      addvariable(f.code, f.data, f.length);
      return;
    case formOutside:
      addoutside(f.code, f.data);
      return;
    default:
      bytes_.push_back(fieldHeader(f.code, f.form));
      return;
  }
}

const std::vector<std::uint8_t>& rowwriter::finish() {
  if (!finished_) {
    bytes_.push_back(imageEndMarker);
    finished_ = true;
  }
  return bytes_;
}
