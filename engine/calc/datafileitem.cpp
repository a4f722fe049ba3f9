#include "engine/calc/datafileitem.h"

#include <new>

#include "engine/base/context/curcontext.h"
#include "engine/base/errors.h"
#include "engine/store/dmmanager.h"

namespace notation {

dataFileItem::dataFileItem(dmfile* file, notationItem* parent)
    : notationItem(itemKind::dataFile, parent, 0, {}), file_(file) {
  setHidden(true);
}

itemOwned dataFileItem::make(dmfile* file, notationItem* parent) {
  auto* item = new (std::nothrow) dataFileItem(file, parent);
  if (item == nullptr) raiseOutOfMemory();
  return itemOwned(item);
}

itemOwned dataFileItem::clone() const { return make(file_, nullptr); }

std::string dataFileItem::itemName(bool& separator, bool& quote) const {
  separator = false;
  quote = false;
  return {};
}

bool dataFileItem::writeTokens(std::int32_t, std::uint8_t*, std::int32_t&) const { return true; }

bool isOpenDataFile(const dmfile* file) {
  if (file == nullptr || currentChannel() == nullptr) return false;
  dmfileref* cursor = nullptr;
  // The channel's chain is finite; the bound only guards against a damaged one.
  constexpr int maxOpenFiles = 1 << 16;
  for (int n = 0; n < maxOpenFiles && curNextDataFile(cursor, false); ++n)
    if (cursor != nullptr && cursor->file() == file) return true;
  return false;
}

}  // namespace notation
