/*
 * Wraps one data file as a link in an item path, holding a borrowed pointer to it. The link gives
 * an empty name and no tokens, and requests for its attributes end in the stub error.
 * isOpenDataFile tells whether such a pointer still matches a file open in the current channel.
 */
#include "engine/calc/datafileitem.h"

#include <new>

#include "engine/context/curcontext.h"
#include "engine/base/errors.h"
#include "engine/base/stubs.h"
#include "engine/calc/attributetables.h"
#include "engine/store/dmmanager.h"

namespace notation {

dataFileItem::dataFileItem(dmfile* file, notationItem* parent)
    : notationItem(itemKind::dataFile, parent, 0, classTable(30)), file_(file) {
  setHidden(true);
}

itemOwned dataFileItem::make(dmfile* file, notationItem* parent) {
  auto* item = new (std::nothrow) dataFileItem(file, parent);
  if (item == nullptr) raiseOutOfMemory();
  return itemOwned(item);
}

// The copy has no parent and shares the file pointer; the group and both flags are set again
// because make is given only the file and the parent.
itemOwned dataFileItem::clone() const {
  itemOwned copy = make(file_, nullptr);
  copy->setGroup(group());
  copy->setHidden(hidden());
  copy->setNamedByValue(namedByValue());
  return copy;
}

bool dataFileItem::sameAs(const tqiItem& other) const {
  const auto* item = dynamic_cast<const dataFileItem*>(&other);
  return item != nullptr && item->file_ == file_;
}

void dataFileItem::value1(std::int32_t, std::int32_t, std::int32_t, evalContext&, fval&) {
  raiseStub("tqiDatafile::value1");
}

itemOwned dataFileItem::makeAttributeItem1(std::int32_t) { raiseStub("tqiDatafile::makeattitem1"); }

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
  // The file is only compared by address, never dereferenced, so a pointer to a file closed
  // meanwhile can be asked about.
  for (int n = 0; n < maxOpenFiles && curNextDataFile(cursor, false); ++n)
    if (cursor != nullptr && cursor->file() == file) return true;
  return false;
}

}  // namespace notation
