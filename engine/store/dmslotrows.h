// Helpers shared by the slot layer's files (dmslot*.cpp): the storage codes of the
// system tables' columns, the encoding of single columns, and the key source over
// given values. Internal to the slot layer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "engine/store/dmkey.h"
#include "engine/store/dmrowimage.h"

namespace dmslotrows {

// Storage codes of the system tables' columns and of the keys built here.
inline constexpr int codeText = 1;
inline constexpr int codeInteger = 4;
inline constexpr int codeSequence = 6;
inline constexpr int codeDateTime = 10;
inline constexpr int codeBinary = 12;
inline constexpr int codeDefinition = 15;

// Adds the current date and time as a date-time column.
void addNow(rowwriter& w);

// The image with column n replaced by `field` (encoded by a rowwriter without prefix).
bool replaceColumns(std::vector<std::uint8_t>& image,
                    const std::vector<std::pair<int, std::vector<std::uint8_t>>>& repl);

// A binary column as a rowwriter encodes it, without prefix and end marker.
std::vector<std::uint8_t> encodedBinary(const std::uint8_t* data, int length);

// The current date and time as one encoded date-time column.
std::vector<std::uint8_t> encodedNow();

// A number as four big-endian bytes.
std::vector<std::uint8_t> be32(std::uint32_t v);

// Key bytes from a list of given values (storage bytes per field).
class valuekeys : public dmkeysource {
 public:
  std::map<int, std::vector<std::uint8_t>> values;
  void keyvalue(int field, int, std::uint8_t* out, int capacity, int& length,
                bool& present) override {
    auto it = values.find(field);
    if (it == values.end()) {
      length = 0;
      present = false;
      return;
    }
    length = std::min(static_cast<int>(it->second.size()), capacity);
    if (length > 0) std::memcpy(out, it->second.data(), static_cast<std::size_t>(length));
    present = true;
  }
};

}  // namespace dmslotrows
