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

void stubReleaseRow(crb*) { stubInDestructor("crb::~crb"); }
crb* stubDuplicateRow(const crb*) { raiseStub("crb::crb4"); }
bool stubRowColumnBytes(crb*, int, const std::uint8_t*&, std::int32_t& length) {
  length = 0;
  raiseStub("crb::columnbytes");
}
const std::uint8_t* stubRowImageData(const crb*) { raiseStub("crb::imageposition"); }
std::int32_t stubRowImageLength(const crb*) { raiseStub("crb::imagelength"); }
void stubRowSetImage(crb*, memblock*) { raiseStub("crb::setimage"); }
void stubRowAppendImage(crb*, const std::uint8_t*, std::int32_t) { raiseStub("crb::appendimage"); }
void stubRowPrepare(crb*) { raiseStub("crb::prepare"); }
void stubReleaseDefinition(fmtdef*) { stubInDestructor("fmtdef::~fmtdef"); }
fmtdef* stubDuplicateDefinition(const fmtdef*) { raiseStub("fmtdef::fmtdef2"); }
int stubDefinitionFieldCount(const fmtdef*) { raiseStub("fmtdef::fieldcount"); }
std::int32_t stubDefinitionDiskLength(const fmtdef*) { raiseStub("fmtdef::getdisklen"); }
void stubDefinitionToDisk(const fmtdef*, std::uint8_t*) { raiseStub("fmtdef::todisk"); }
void stubReleaseList(lsttype*) { stubInDestructor("lsttype::~lsttype"); }
lsttype* stubDuplicateList(const lsttype*) { raiseStub("lsttype::lsttype3"); }
bool stubListHeldByHandle(const lsttype*) { return false; }
std::int32_t stubListDiskLength(const lsttype*) { raiseStub("lsttype::getdisklen"); }
void stubListToDisk(const lsttype*, std::uint8_t*) { raiseStub("lsttype::todisk"); }
void stubSetListMode(lsttype*, bool) { raiseStub("lsttype::setlistmode"); }
std::int32_t stubListLineCount(const lsttype*) { raiseStub("lsttype::linecount"); }
std::int32_t stubListColumnCount(const lsttype*) { raiseStub("lsttype::columncount"); }
void stubSetListCurrentLine(lsttype*, std::int32_t) { raiseStub("lsttype::setlineno"); }

engineObjectHookTable defaults() {
  engineObjectHookTable t;
  t.releaseRow = stubReleaseRow;
  t.duplicateRow = stubDuplicateRow;
  t.rowColumnBytes = stubRowColumnBytes;
  t.rowImageData = stubRowImageData;
  t.rowImageLength = stubRowImageLength;
  t.rowSetImage = stubRowSetImage;
  t.rowAppendImage = stubRowAppendImage;
  t.rowPrepare = stubRowPrepare;
  t.releaseDefinition = stubReleaseDefinition;
  t.duplicateDefinition = stubDuplicateDefinition;
  t.definitionFieldCount = stubDefinitionFieldCount;
  t.definitionDiskLength = stubDefinitionDiskLength;
  t.definitionToDisk = stubDefinitionToDisk;
  t.releaseList = stubReleaseList;
  t.duplicateList = stubDuplicateList;
  t.listHeldByHandle = stubListHeldByHandle;
  t.listDiskLength = stubListDiskLength;
  t.listToDisk = stubListToDisk;
  t.setListMode = stubSetListMode;
  t.listLineCount = stubListLineCount;
  t.listColumnCount = stubListColumnCount;
  t.setListCurrentLine = stubSetListCurrentLine;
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
