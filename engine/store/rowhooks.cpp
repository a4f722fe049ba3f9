// The row layer's answers to the value layer (engineobjects.h): typed values hold
// record buffers, definitions and lists and reach them through these functions.
#include <cstring>
#include <utility>

#include "engine/base/engineobjects.h"
#include "engine/base/stubs.h"
#include "engine/store/codec.h"
#include "engine/store/crb.h"
#include "engine/store/fmtdef.h"
#include "engine/store/lsttype.h"

namespace {

// Forwards the value layer's calls about rows, definitions and lists to crb, fmtdef and lsttype
// objects, through plain functions whose addresses installRowLayerHooks writes into one shared
// hook table. The table has to be filled before the value layer calls through it. Objects are made
// with memNew and go back through the matching release function, which uses memDelete. Where an
// errnum is checked here, it becomes a raiseError, so the caller gets no status to test.
std::int32_t clamp32(std::int64_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(n); }

// A new T made with memNew from args and an errnum& (the constructor's last
// parameter). An error the constructor reports is raised after the object is freed.
template <class T, class... Args>
T* makeOrRaise(Args&&... args) {
  errnum e = 0;
  T* made = memNew<T>(std::forward<Args>(args)..., e);
  if (e != 0) {
    // Freeing comes first because raiseError has to leave the function: going on to the return
    // would hand out the freed object.
    memDelete(made);
    raiseError(e);
  }
  return made;
}

lsttype* newList() {
  errnum status = 0;
  lsttype* list = memNew<lsttype>(listVariable, status);
  return list;
}

lsttype* listFromDisk(const std::uint8_t* data, std::int32_t length) {
  errnum status = 0;
  lsttype* list = lsttype::makefromdisk(data, length, status, false);
  if (status != 0) {
    memDelete(list);
    // Codes of 100 and above are raised as they are; other nonzero ones become errBadPointer. A
    // status of 7 is thus raised as errBadPointer.
    raiseError(status >= 100 ? status : errBadPointer);
  }
  return list;
}

fmtdef* newDefinition() { return makeOrRaise<fmtdef>(); }

// The two unnamed integers are part of the hook's signature and have no effect on the row made.
crb* newRow(fmtdef* definition, std::int32_t, std::int32_t) {
  crb* row = makeOrRaise<crb>(definition, false, false);
  row->reserveimage(0);  // the caller puts the image in
  return row;
}

void releaseRow(crb* row) { memDelete(row); }

crb* duplicateRow(const crb* row) { return makeOrRaise<crb>(*const_cast<crb*>(row)); }

bool rowColumnBytes(crb* row, int column, const std::uint8_t*& data, std::int32_t& length) {
  return row->columnbytes(column, data, length);
}

const std::uint8_t* rowImageData(const crb* row) {
  crb* r = const_cast<crb*>(row);
  // A row that owns its image goes through recunset before the pointer is read. rowImageLength
  // takes the same step, so that pointer and length describe the same state of the image.
  if (r->ownsimage()) r->recunset(false, false);
  return r->imagedata();
}

std::int32_t rowImageLength(const crb* row) {
  crb* r = const_cast<crb*>(row);
  if (r->ownsimage()) r->recunset(false, false);
  return r->imagelength();
}

void rowSetImage(crb* row, memblock* block) {
  errnum e = row->setimageblock(block);
  if (e != 0) raiseError(e);
}

void rowAppendImage(crb* row, const std::uint8_t* data, std::int32_t length) {
  errnum e = row->appendimage(data, length, true);
  if (e != 0) raiseError(e);
}

void rowPrepare(crb* row) {
  // The guard lives until the function returns and so covers the whole of prepare; when it is not
  // ok, the row is left unprepared.
  listNesting depth;
  if (!depth.ok()) raiseError(errBadPointer);
  row->prepare(row->imagelength() > 0);
}

void releaseDefinition(fmtdef* def) { memDelete(def); }

fmtdef* duplicateDefinition(const fmtdef* def) { return makeOrRaise<fmtdef>(*def); }

int definitionFieldCount(const fmtdef* def) { return def->fieldcount(); }

std::int32_t definitionDiskLength(const fmtdef* def) {
  return clamp32(const_cast<fmtdef*>(def)->getdisklen());
}

// No length is passed, so the caller must provide room for the bytes definitionDiskLength reports.
void definitionToDisk(const fmtdef* def, std::uint8_t* out) { const_cast<fmtdef*>(def)->todisk(out); }

void releaseList(lsttype* list) { memDelete(list); }

lsttype* duplicateList(const lsttype* list) {
  return makeOrRaise<lsttype>(*const_cast<lsttype*>(list));
}

bool listHeldByHandle(const lsttype* list) { return list->heldbyhandle(); }

std::int32_t listDiskLength(const lsttype* list) {
  return clamp32(const_cast<lsttype*>(list)->getdisklen(false));
}

// The flag false matches the one in listDiskLength; a different value here could write another
// number of bytes than the caller made room for.
void listToDisk(const lsttype* list, std::uint8_t* out) {
  const_cast<lsttype*>(list)->todisk(out, false);
}

void setListMode(lsttype* list, bool singleRow) { list->setlistmode(singleRow); }

std::int32_t listLineCount(const lsttype* list) { return list->linecount(); }

std::int32_t listColumnCount(const lsttype* list) {
  // A list without a definition counts as having no columns.
  return list->definition() != nullptr ? list->definition()->fieldcount() : 0;
}

void setListCurrentLine(lsttype* list, std::int32_t line) { list->setlineno(line); }

}  // namespace

void installRowLayerHooks() {
  engineObjectHookTable& t = engineObjectHooks();
  // newList serves as the mark of a finished install, so a repeated call leaves the table alone.
  if (t.newList == newList) return;
  t.newList = newList;
  t.listFromDisk = listFromDisk;
  t.newDefinition = newDefinition;
  t.definitionFromDisk = definitionFromStorage;
  t.newRow = newRow;
  t.releaseRow = releaseRow;
  t.duplicateRow = duplicateRow;
  t.rowColumnBytes = rowColumnBytes;
  t.rowImageData = rowImageData;
  t.rowImageLength = rowImageLength;
  t.rowSetImage = rowSetImage;
  t.rowAppendImage = rowAppendImage;
  t.rowPrepare = rowPrepare;
  t.releaseDefinition = releaseDefinition;
  t.duplicateDefinition = duplicateDefinition;
  t.definitionFieldCount = definitionFieldCount;
  t.definitionDiskLength = definitionDiskLength;
  t.definitionToDisk = definitionToDisk;
  t.releaseList = releaseList;
  t.duplicateList = duplicateList;
  t.listHeldByHandle = listHeldByHandle;
  t.listDiskLength = listDiskLength;
  t.listToDisk = listToDisk;
  t.setListMode = setListMode;
  t.listLineCount = listLineCount;
  t.listColumnCount = listColumnCount;
  t.setListCurrentLine = setListCurrentLine;
}
