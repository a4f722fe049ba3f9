// Index keys of a record buffer; see dmcrbkeys.h.
#include "engine/store/dmcrbkeys.h"

#include <algorithm>
#include <cstring>

#include "engine/store/crb.h"

void crbkeysource::keyvalue(int field, int code, std::uint8_t* out, int capacity, int& length,
                            bool& present) {
  // The buffer writes the presence byte first; it is taken apart here. At most a
  // key's capacity is taken.
  constexpr int presenceByte = 1;
  std::uint8_t work[dmkey::indexCapacity + presenceByte];
  const int room = std::clamp(capacity, 0, dmkey::indexCapacity);
  std::int32_t n = 0;
  buffer_.columnkey(field, code, true, room + presenceByte, work, n);
  if (n <= 0) {
    length = 0;
    present = false;
    return;
  }
  present = work[0] != 0;
  length = std::clamp(static_cast<int>(n) - presenceByte, 0, room);
  if (present && length > 0)
    std::memcpy(out, work + presenceByte, static_cast<std::size_t>(length));
  if (!present) length = 0;
}
