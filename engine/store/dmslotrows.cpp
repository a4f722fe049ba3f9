// Helpers of the slot layer's own rows; see dmslotrows.h.
#include "engine/store/dmslotrows.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "engine/base/byteorder.h"

namespace dmslotrows {

namespace {

// Local time, not UTC. tm counts years from 1900 and months from 0, so both are shifted to
// calendar numbers.
void nowParts(int (&p)[6]) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  p[0] = tm.tm_year + 1900;
  p[1] = tm.tm_mon + 1;
  p[2] = tm.tm_mday;
  p[3] = tm.tm_hour;
  p[4] = tm.tm_min;
  p[5] = tm.tm_sec;
}

}  // namespace

void addNow(rowwriter& w) {
  int p[6];
  nowParts(p);
  w.adddatetime(p[0], p[1], p[2], p[3], p[4], p[5]);
}

namespace {

// Re-encodes one column of a parsed image.
void encodeField(std::vector<std::uint8_t>& out, const rowfield& f) {
  // Columns are found by position, so an absent one must still take a place: it is written as an
  // explicit null.
  if (f.form == rowFormAbsent) {
    out.push_back(fieldHeader(codeBinary, formNull));
    return;
  }
  // A run of five default columns comes out as five runs of one, which lets a replacement fall in
  // the middle of a former run.
  if (f.code == 0) {
    // A column of a default run: one run of one column.
    out.push_back(fieldHeader(0, f.form));
    out.push_back(1);
    return;
  }
  out.push_back(fieldHeader(f.code, f.form));
  if (f.form == formVariable) {
    // The length goes high byte first in the shortest form that holds it: 300 becomes
    // lengthMark16, 1, 44.
    const std::int32_t n = f.length;
    if (n <= lengthByteShort) {
      out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0xFFFF) {
      out.push_back(lengthMark16);
      out.push_back(static_cast<std::uint8_t>(n >> 8));
      out.push_back(static_cast<std::uint8_t>(n));
    } else {
      out.push_back(lengthMark32);
      std::uint8_t b[4];
      putBE32(static_cast<std::uint32_t>(n), b);
      out.insert(out.end(), b, b + 4);
    }
  }
  if (f.data != nullptr && f.length > 0) out.insert(out.end(), f.data, f.data + f.length);
}

}  // namespace

// The image with column n replaced by `field` (encoded by a rowwriter without prefix).
bool replaceColumns(std::vector<std::uint8_t>& image,
                    const std::vector<std::pair<int, std::vector<std::uint8_t>>>& repl) {
  rowreader r;
  if (r.parse(image.data(), static_cast<std::int32_t>(image.size())) != 0) return false;
  // The length byte and the prefix it counts are carried over unchanged; with image[0] == 4 that
  // is five bytes.
  std::vector<std::uint8_t> out(image.begin(), image.begin() + 1 + image[0]);
  // A replacement may lie past the last column: with 3 columns and a replacement for 6, columns 4
  // and 5 are filled as nulls.
  int last = r.columns();
  for (const auto& p : repl) last = std::max(last, p.first);
  for (int c = 1; c <= last; ++c) {
    const std::vector<std::uint8_t>* with = nullptr;
    // With the same column listed twice, the later entry wins.
    for (const auto& p : repl)
      if (p.first == c) with = &p.second;
    if (with != nullptr)
      out.insert(out.end(), with->begin(), with->end());
    else
      encodeField(out, r.field(c));
  }
  out.push_back(imageEndMarker);
  // The image changes only here, so a failed parse leaves it as it was.
  image.swap(out);
  return true;
}

// Gives the bare column encoding that replaceColumns splices in, without the framing finish() puts
// around it.
std::vector<std::uint8_t> encodedBinary(const std::uint8_t* data, int length) {
  rowwriter w(0);
  w.addvariable(codeBinary, data, length);
  std::vector<std::uint8_t> v = w.finish();
  v.erase(v.begin());  // the prefix-length byte
  v.pop_back();        // the end marker
  return v;
}

std::vector<std::uint8_t> encodedNow() {
  rowwriter w(0);
  addNow(w);
  std::vector<std::uint8_t> v = w.finish();
  v.erase(v.begin());
  v.pop_back();
  return v;
}

// High byte first: 0x01020304 gives 1, 2, 3, 4.
std::vector<std::uint8_t> be32(std::uint32_t v) {
  std::vector<std::uint8_t> b(4);
  putBE32(v, b.data());
  return b;
}

}  // namespace dmslotrows
