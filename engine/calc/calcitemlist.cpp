/*
 * Reads and edits packed item lists held as plain bytes. There is no index, so an item's position
 * is known only by walking the headers before it; find does that walk, and replace and remove use
 * the offsets it returns to cut out the whole stretch from header to data end. The count in byte 0
 * is changed together with the items, since find trusts it as the upper bound. Raw-text parameters
 * and attribute pairs have layouts of their own and are decoded without find.
 */
#include "engine/calc/calcitemlist.h"

#include <algorithm>

namespace {

inline constexpr std::uint8_t specLiteralName = 25;
inline constexpr errnum noSuchItem = 822;

// Does no range check itself: append and replace refuse lengths outside 0 to 65535 before calling.
// In the long form a length of 300 is written as the bytes 1 and 44.
void writeHeader(std::uint8_t kind, std::int32_t length, bool longForm,
                 std::vector<std::uint8_t>& out) {
  if (longForm) {
    out.push_back(static_cast<std::uint8_t>((kind & itemKindMask) | itemLongLength));
    out.push_back(static_cast<std::uint8_t>((length >> 8) & 0xff));
    out.push_back(static_cast<std::uint8_t>(length & 0xff));
  } else {
    out.push_back(static_cast<std::uint8_t>(kind & itemKindMask));
    out.push_back(static_cast<std::uint8_t>(length));
  }
}

}  // namespace

namespace itemList {

int count(const std::uint8_t* data, std::int32_t length) {
  return data == nullptr || length <= 0 ? 0 : data[0];
}

bool find(int n, const std::uint8_t* data, std::int32_t length, itemFound& out, bool prefix) {
  out = itemFound{};
  const int total = count(data, length);
  if (n < 1 || n > total) return false;
  std::int32_t p = 1;
  for (int i = 1; i <= n; ++i) {
    if (p >= length) return false;
    itemFound item;
    item.headerOffset = p;
    const std::uint8_t head = data[p++];
    item.kind = static_cast<std::uint8_t>(head & itemKindMask);
    item.longHeader = (head & itemLongLength) != 0;
    std::int32_t size = 0;
    if (item.longHeader) {
      if (p + 2 > length) return false;
      size = (data[p] << 8) | data[p + 1];
      p += 2;
    } else {
      if (p + 1 > length) return false;
      size = data[p++];
    }
    // The prefix byte is not part of the stored length, so it has to be stepped over here or every
    // later offset would be one too low.
    if (prefix && i == 1) ++p;
    if (p > length) return false;
    item.offset = p;
    // A stored size of 10 with 6 bytes left gives length 6; the walk then stands at the end, so a
    // request for a later item fails.
    item.length = std::min(size, length - p);
    if (i == n) {
      out = item;
      return true;
    }
    p += item.length;
  }
  return false;
}

errnum append(std::uint8_t kind, const std::uint8_t* data, std::int32_t length,
              std::vector<std::uint8_t>& list) {
  if (length < 0 || length > itemLongLimit) return itemTooLong;
  if (list.empty()) {
    // The 4 spare bytes hold the count byte and the longest header, 3 bytes.
    list.reserve(static_cast<std::size_t>(length) + 4);
    list.push_back(0);
  }
  if (list[0] >= itemCountLimit) return itemListFull;
  writeHeader(kind, length, length > itemShortLimit, list);
  if (length > 0) list.insert(list.end(), data, data + length);
  ++list[0];
  return 0;
}

errnum replace(int n, std::uint8_t kind, const std::uint8_t* data, std::int32_t length,
               std::vector<std::uint8_t>& list, bool prefix) {
  if (length < 0 || length > itemLongLimit) return itemTooLong;
  itemFound old;
  const std::int32_t size = static_cast<std::int32_t>(list.size());
  if (!find(n, list.data(), size, old, prefix)) return noSuchItem;
  // The new item is built completely before the list is touched, so the old prefix byte can still
  // be read from it.
  std::vector<std::uint8_t> fresh;
  writeHeader(kind, length, length > itemShortLimit || old.longHeader, fresh);
  if (prefix && n == 1) fresh.push_back(list[static_cast<std::size_t>(old.offset - 1)]);
  const std::size_t dataStart = fresh.size();
  if (length > 0) fresh.insert(fresh.end(), data, data + length);
  // dataStart is needed because the header takes 2 or 3 bytes and a prefix may follow. With 10
  // data bytes the name length becomes 8.
  if (kind == itemFieldSpec && length > 1 && fresh[dataStart] == specLiteralName)
    fresh[dataStart + 1] = static_cast<std::uint8_t>(std::min(length - 2, itemShortLimit));
  const auto first = list.begin() + old.headerOffset;
  const auto last = list.begin() + old.offset + old.length;
  list.erase(first, last);
  list.insert(list.begin() + old.headerOffset, fresh.begin(), fresh.end());
  return 0;
}

bool remove(int n, std::vector<std::uint8_t>& list, bool prefix) {
  itemFound old;
  if (!find(n, list.data(), static_cast<std::int32_t>(list.size()), old, prefix)) return false;
  list.erase(list.begin() + old.headerOffset, list.begin() + old.offset + old.length);
  // Cannot wrap below 0, because find succeeds only when the count is at least 1.
  --list[0];
  return true;
}

std::int32_t rawLength(const std::uint8_t* data, std::int32_t position, std::int32_t end) {
  if (data == nullptr || position >= end) return 0;
  const int parts = data[position];
  std::int32_t total = 1;
  std::int32_t p = position + 1;
  for (int i = 0; i < parts; ++i) {
    if (p + 1 >= end) break;
    // Parts with text lengths 3 and 4 add 5 and 6, giving 12 with the count byte.
    const std::int32_t size = data[p + 1] + 2;
    if (p + size > end) break;
    total += size;
    p += size;
  }
  return total;
}

bool decodeAttributePair(const std::uint8_t* data, std::int32_t length, int& first, int& second,
                         std::string& text) {
  first = second = 0;
  text.clear();
  if (data == nullptr || length < 4) return false;
  first = (data[0] << 8) | data[1];
  second = (data[2] << 8) | data[3];
  text.assign(reinterpret_cast<const char*>(data) + 4, static_cast<std::size_t>(length - 4));
  if (!text.empty()) second = 0;
  return true;
}

errnum makeSingle(std::uint8_t a, std::uint8_t b, const std::uint8_t* text, std::int32_t length,
                  std::vector<std::uint8_t>& list) {
  // Checked before the clear, so a refusal leaves the list as it was.
  if (length < 0 || length > itemSingleTextLimit) return itemTooLong;
  list.clear();
  std::vector<std::uint8_t> data{a, b};
  if (length > 0) data.insert(data.end(), text, text + length);
  return append(itemTypedParam, data.data(), static_cast<std::int32_t>(data.size()), list);
}

}  // namespace itemList
