// Engine objects seen from the value layer; see engineobjects.h.
#include "engine/base/engineobjects.h"

#include "engine/base/memory.h"
#include "engine/base/stubs.h"

namespace {

std::uint32_t nextItemIdent = 1;

lsttype* stubNewList() { raiseStub("lsttype::lsttype1"); }
lsttype* stubListFromDisk(const std::uint8_t*, std::int32_t) {
  raiseStub("lsttype::makefromdisk");
}
fmtdef* stubNewDefinition() { raiseStub("fmtdef::fmtdef"); }
fmtdef* stubDefinitionFromDisk(const std::uint8_t*, std::int32_t) {
  raiseStub("fmtdef::makefromdisk");
}
crb* stubNewRow(fmtdef*, std::int32_t, std::int32_t) { raiseStub("crb::crb"); }
tqiItem* stubNewItem() { raiseStub("tqiItem::tqiItem"); }
objectinst* stubObjectFromDisk(const std::uint8_t*, std::int32_t) {
  raiseStub("objectinst::makefromdisk");
}
tqiItem* stubDecodeTokens(const frefscope&, const std::uint8_t*, std::int32_t,
                          std::int32_t&) {
  raiseStub("notation::decodeTokens");
}
errnum stubParseNotation(const frefscope&, std::uint8_t, const std::uint8_t*, std::int32_t,
                         tqiItem*&, std::int32_t&) {
  raiseStub("notation::parse");
}
bool noNames(const frefscope&, std::uint8_t, const std::uint8_t*, std::int32_t, fref&) {
  return false;
}
bool stubRefPathTokens(const frefscope&, std::int32_t, std::int16_t, int, std::uint8_t*,
                       std::int32_t, std::int32_t&) {
  raiseStub("tqiItem::toTokens");
}
tqiItem* stubVarItemForRef(const fref&) { raiseStub("tqiVar::makeForRef"); }
bool stubFieldType(const fref&, std::int32_t&, std::uint8_t&) {
  raiseStub("varRegistry::fieldType");
}

engineObjectHookTable defaults() {
  engineObjectHookTable t;
  t.newList = stubNewList;
  t.listFromDisk = stubListFromDisk;
  t.newDefinition = stubNewDefinition;
  t.definitionFromDisk = stubDefinitionFromDisk;
  t.newRow = stubNewRow;
  t.newItem = stubNewItem;
  t.objectFromDisk = stubObjectFromDisk;
  t.decodeTokens = stubDecodeTokens;
  t.parseNotation = stubParseNotation;
  t.resolveName = noNames;
  t.refPathTokens = stubRefPathTokens;
  t.varItemForRef = stubVarItemForRef;
  t.fieldType = stubFieldType;
  return t;
}

}  // namespace

engineObjectHookTable& engineObjectHooks() {
  static engineObjectHookTable table = defaults();
  return table;
}

void resetEngineObjectHooks() { engineObjectHooks() = defaults(); }

tqiItem::tqiItem() : ident_(nextItemIdent++) {
  if (nextItemIdent == 0) nextItemIdent = 1;  // 0 never names a live item
  memMarkLive(this, sizeof(tqiItem));
}

tqiItem::~tqiItem() { memMarkDead(this); }

bool itemIsLive(const tqiItem* item, std::uint32_t ident) {
  return item != nullptr && isWritablePointer(item, sizeof(tqiItem)) && item->ident() == ident;
}
