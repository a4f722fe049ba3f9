// The data file's layout helpers; see dmformat.h.
#include "engine/store/dmformat.h"

#include <algorithm>
#include <cctype>
#include <cstring>

// The order of the tests decides overlapping cases: version 44 or 50 with a wrong byte 510 gives
// wrongVersion, while 50 with the header kind falls through to the final badFormat.
dmVersionClass classifyVersion(std::uint8_t version, std::uint8_t byte510) noexcept {
  const int masked = version & 0xBF;
  // The mask drops bit 6, so 67..69 count as 3..5. This must precede the range test, which would
  // report 3..5 as wrongVersion.
  if (masked >= 3 && masked <= 5) return dmVersionClass::badFormat;
  if (version == dmVersionCurrent && byte510 == dmKindHeader) return dmVersionClass::current;
  if (version < dmVersionOldest || byte510 != dmKindHeader) return dmVersionClass::wrongVersion;
  if (version < dmVersionCurrent) return dmVersionClass::older;
  return dmVersionClass::badFormat;
}

std::int64_t createBlockCount(std::int64_t bytes) noexcept {
  const std::int64_t b = std::max<std::int64_t>(bytes, createMinimumBytes);
  // Guard the addition against the largest requests; they exceed the limit anyway.
  if (b > (INT64_MAX - (dmBlockSize - 1))) return INT64_MAX / dmBlockSize;
  // Rounds up to whole blocks: 5120 bytes give 10, 5121 give 11.
  return (b + dmBlockSize - 1) / dmBlockSize;
}

// Needs written >= 1, since block 0 is the header itself and is not counted as free; 20 blocks
// leave 19. The pointers left zero mean "none yet".
void buildNewHeader(std::uint8_t* block, std::int32_t written) noexcept {
  std::memset(block, 0, dmBlockSize);
  block[hdrVersion] = dmVersionCurrent;
  block[hdrPointerOrder] = dmPointerOrderNew;
  putBE32(static_cast<std::uint32_t>(written - 1), block + hdrFreeBlocks);
  putBE32(static_cast<std::uint32_t>(written), block + hdrSegmentEntry(1) + segEntrySize);
  putBE32(1, block + hdrSegmentEntry(1) + segEntryFirstUnused);
  putBE16(hdrCreateMarkValue, block + hdrCreateMark);
  block[dmKindOffset] = dmKindHeader;
  block[dmKindOffset + 1] = dmKindHeader;
}

namespace {

// The order matters twice: it sets which extension wins, and stem i serves appended form i + 1.
const char* const extensionStems[3] = {".DF", ".VD", ".DD"};

// Position of ".XX1" (stem i) in the file-name part of the upper-cased name (folders
// are not searched: a folder called "X.DF1" says nothing about the file), or npos.
std::size_t findExtension(const std::string& upper, int stem) {
  std::string ext = extensionStems[stem];
  ext += '1';
  const std::size_t slash = upper.find_last_of('/');
  return upper.find(ext, slash == std::string::npos ? 0 : slash + 1);
}

std::string upperCased(const std::string& s) {
  std::string u = s;
  // Without the unsigned cast, a negative char would be undefined behaviour in toupper.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

}  // namespace

char segmentChar(int segment) noexcept {
  if (segment >= 2 && segment <= 9) return static_cast<char>('0' + segment);
  if (segment == 10) return '0';
  if (segment >= 11 && segment <= dmMaxSegments) return static_cast<char>('B' + (segment - 11));
  return '?';
}

int segmentNameForms(const std::string& segment1, int (&forms)[3]) {
  const std::string upper = upperCased(segment1);
  for (int i = 0; i < 3; ++i) {
    if (findExtension(upper, i) != std::string::npos) {
      // Only forms[0] is set here; the caller must not read past the returned count.
      forms[0] = 0;
      return 1;
    }
  }
  forms[0] = 1;
  forms[1] = 2;
  forms[2] = 3;
  return 3;
}

std::string segmentFileName(const std::string& segment1, int form, int segment) {
  std::string name = segment1;
  if (form == 0) {
    const std::string upper = upperCased(segment1);
    for (int i = 0; i < 3; ++i) {
      const std::size_t at = findExtension(upper, i);
      if (at != std::string::npos) {
        // Upper-casing keeps the length, so the position also fits the original name, whose letter
        // case survives: "base.df1" becomes "base.dfB" for segment 11.
        name[at + 3] = segmentChar(segment);
        return name;
      }
    }
    return name;  // not reached for a form segmentNameForms gave
  }
  // Form 2, segment 3 turns "base" into "base.VD3".
  name += extensionStems[(form - 1) % 3];
  name += segmentChar(segment);
  return name;
}
