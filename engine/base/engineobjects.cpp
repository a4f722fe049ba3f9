// Engine objects seen from the value layer; see engineobjects.h.
#include "engine/base/engineobjects.h"

#include "engine/base/memory.h"

namespace {

std::uint32_t nextItemIdent = 1;

}  // namespace

tqiItem::tqiItem() : ident_(nextItemIdent++) {
  // After 4294967295 the counter wraps to 0 and restarts at 1.
  if (nextItemIdent == 0) nextItemIdent = 1;  // 0 never names a live item
  memMarkLive(this, sizeof(tqiItem));
}

tqiItem::~tqiItem() { memMarkDead(this); }

std::int32_t tqiItem::diskLength() {
  std::int32_t length = 0;
  if (!toTokens(nullptr, tokenMeasureLimit, length) || length < 0) return 0;
  return length;
}

void tqiItem::toDisk(std::uint8_t* out) {
  const std::int32_t length = diskLength();
  std::int32_t written = 0;
  // The capacity passed is the measured length, all that out must hold.
  if (length > 0) (void)toTokens(out, length, written);
}

bool itemIsLive(const tqiItem* item, std::uint32_t ident) {
  // The registry is asked first because ident() reads the item's memory; comparing idents then
  // rejects a newer item at a reused address.
  return item != nullptr && isWritablePointer(item, sizeof(tqiItem)) && item->ident() == ident;
}
