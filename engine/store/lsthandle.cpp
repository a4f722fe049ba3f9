// The checked list handle; see lsthandle.h.
#include "engine/store/lsthandle.h"

#include <new>

#include "engine/base/charset.h"
#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "engine/store/listcursor.h"
#include "engine/store/lstservices.h"
#include "engine/store/lsttype.h"

namespace {

// Default column lengths for addvarcolumn, used when the caller gives no length, the list is of a
// fixed kind and the reference is one of the variables numbered in the header.
constexpr std::int32_t lengthLong = 80;
constexpr std::int32_t lengthMedium = 40;
constexpr std::int32_t lengthShort = 20;
constexpr std::int32_t lengthShortest = 15;
// Raw group numbers that fromfref compares with a reference's group to decide whether a missing
// list deserves a notification.
constexpr std::int32_t taskVariables = 125;
constexpr std::int32_t instanceVariables = 126;
// Capacity of the shortstr that carries one line's text; fromtext cuts longer texts to it.
constexpr int maxTextLine = 255;

}  // namespace

// Validity is tested without changing list_, so a stale word stays in the handle until make, free,
// forget or fromfref replaces it. Methods that use list_ directly must have checked live() or had
// make succeed first.
lsttype* lsthandle::live() const { return lsttype::isValid(list_) ? list_ : nullptr; }

// ---------------------------------------------------------------------------------
// Making and freeing

errnum lsthandle::make(std::int32_t kind) {
  // A live list is reused at its old address instead of being replaced, so copies of this handle
  // stay valid but now see the emptied list.
  if (lsttype* l = live()) {
    l->clear();
    l->destruct();
    l->resetkind(kind);
    return 0;
  }
  errnum e = 0;
  lsttype* l = nullptr;
  try {
    // Failure can arrive in two ways: bad_alloc when there is no memory, or a code left in e
    // beside an allocated object.
    l = memNew<lsttype>(kind, e);
  } catch (const std::bad_alloc&) {
    list_ = nullptr;
    return errListMemory;
  }
  // The object exists but reported an error, so it is deleted here and the handle is left empty
  // rather than holding a list that did not initialise.
  if (e != 0) {
    memDelete(l);
    list_ = nullptr;
    return e;
  }
  list_ = l;
  return 0;
}

// Differs from make only for a live list, where it clears and changes the kind without the
// destruct step. Without a live list it allocates one through make.
errnum lsthandle::resetkind(std::int32_t kind) {
  if (lsttype* l = live()) {
    l->clear();
    l->resetkind(kind);
    return 0;
  }
  return make(kind);
}

errnum lsthandle::copylist(const lsthandle& other) {
  // Making comes first, so the handle holds an empty list of its own even when the other handle
  // has no live list, which still counts as success.
  const errnum e = make(listVariable);
  if (e != 0) return e;
  lsttype* source = other.live();
  if (source == nullptr || source == list_) return 0;
  return list_->assign(*source);
}

void lsthandle::free() {
  if (lsttype* l = live()) memDelete(l);
  // Cleared even when the list was no longer live, so a second free through this handle does
  // nothing.
  list_ = nullptr;
}

void lsthandle::clear() {
  if (lsttype* l = live()) l->clear();
}

void lsthandle::fromfref(fref& ref) {
  // The old word is dropped, not freed: a handle that owns a list must free it before borrowing
  // another. Clearing first also leaves the handle empty on the paths below that find no list.
  list_ = nullptr;
  ref.refresh();
  fval* v = listServices().fieldPointer(ref);
  if (v != nullptr && v->type() == ftList) {
    list_ = dynamic_cast<lsttype*>(v->getList({.singleRow = v->subtype() == 1}));
    return;
  }
  // A reference through a notation item: the list the item's path reaches.
  if (tqiItem* item = ref.item()) {
    list_ = dynamic_cast<lsttype*>(item->pathList());
    return;
  }
  const std::int32_t group = ref.rawGroup();
  // Notifies only when the variable yields no value at all. For group 125 and number 3 a null
  // value raises it, while a value of another type leaves the handle empty silently.
  if (v == nullptr && (group == taskVariables || group == instanceVariables) && ref.rawNumber() > 0)
    listServices().nonFatal(errNoListInVariable);
}

errnum lsthandle::makefromdisk(const std::uint8_t* bytes, std::int64_t length, fref* ref,
                               bool refuse) {
  errnum status = 0;
  memPtr<lsttype> made(lsttype::makefromdisk(bytes, length, status, refuse));
  // A malformed image is replaced by an empty list, and listMalformed is still returned at the
  // end. A caller seeing that status therefore holds a list, whereas other errors leave the handle
  // empty.
  if (status == listMalformed) {
    errnum e = 0;
    made = memMake<lsttype>(listVariable, e);
  } else if (status != 0) {
    list_ = nullptr;
    return status;
  }
  // Taken before release, because made gives up the pointer in both branches below while this
  // handle goes on using it.
  list_ = made.get();
  fval* v = ref != nullptr ? listServices().fieldPointer(*ref) : nullptr;
  if (v != nullptr) {
    v->setList(made.release(), true, false);
  } else {
    (void)made.release();  // the handle that made it frees it
  }
  return status;
}

errnum lsthandle::fromtext(std::uint8_t charset, const std::uint8_t* buffer, std::int32_t length,
                           bool plusKept) {
  // A live list is emptied and reused, so lines from before the call are gone. With plusKept
  // false, "red+blue" gives the two lines red and blue; with it true, one line red+blue.
  const errnum e = make(listText);
  if (e != 0) return e;
  lsttype* list = live();
  errnum failed = 0;
  std::int32_t i = 0;
  while (i < length && failed == 0) {
    std::int32_t end = i;
    while (end < length && buffer[end] != 0 && (plusKept || buffer[end] != '+')) ++end;
    // With "a++b" and plusKept false, only a is added: the second plus yields an empty text and b
    // is never reached.
    if (end == i) break;  // an empty text ends the list
    // Only the stored part is cut. A text of 300 bytes keeps its first 255, and scanning resumes
    // after its terminator, not at byte 256.
    const std::int32_t n = end - i > maxTextLine ? maxTextLine : end - i;
    const shortstr text(maxTextLine, buffer + i, n, charset);
    std::int32_t line = 0;
    failed = list->insertline(0, &text, 0, line);
    i = end + 1;
  }
  setlineno(1).ignore();
  return failed;
}

// ---------------------------------------------------------------------------------
// Image

std::int64_t lsthandle::getdisklen() const {
  lsttype* l = live();
  return l != nullptr ? l->getdisklen(false) : 0;
}

// The buffer must hold at least getdisklen() bytes. Both methods pass false for the same argument,
// so keep them in step, or the measured and written images could differ.
void lsthandle::todisk(std::uint8_t* out) const {
  if (lsttype* l = live()) l->todisk(out, false);
}

// ---------------------------------------------------------------------------------
// Columns

int lsthandle::colcount() const {
  lsttype* l = live();
  return l != nullptr ? l->colcount() : 0;
}

int lsthandle::addcolumn(int column, const ftyp& type, const shortstr* objclass) {
  lsttype* l = live();
  return l != nullptr ? l->addtypedcolumn(column, type, objclass) : 0;
}

int lsthandle::addvarcolumn(int column, fref* ref, std::int32_t length) {
  lsttype* l = live();
  if (l == nullptr) return 0;
  ftyp type;
  // Stays the type of an unbound column, one whose reference is null or empty; such a column also
  // gets no class name.
  type.type = ftEmpty;
  shortstr cls(255, csNative);
  const bool bound = ref != nullptr && !ref->isEmpty();
  if (bound) (void)listServices().fieldType(*ref, type, cls);
  // A positive length from the caller wins in any kind of list. Otherwise, in a fixed kind,
  // variable 66 gets 40, while a variable outside 64 to 68 keeps the length that came with its
  // field type.
  if (length > 0) {
    type.length = length;
  } else if (bound && (l->kind() == listFixed || l->kind() == listFixedLayout) && ref->isVariable()) {
    switch (ref->rawNumber()) {
      case varNumberLong1:
      case varNumberLong2: type.length = lengthLong; break;
      case varNumberMedium: type.length = lengthMedium; break;
      case varNumberShort: type.length = lengthShort; break;
      case varNumberShortest: type.length = lengthShortest; break;
      default: break;
    }
  }
  int c = column;
  const errnum e = l->addcolumn(c, bound ? ref : nullptr, type, cls.length() > 0 ? &cls : nullptr,
                                nullptr, false);
  // The error code is not passed on; a caller sees only 0 for a column that was not added.
  return e == 0 ? c : 0;
}

int lsthandle::findcolfref(const fref& ref) const {
  lsttype* l = live();
  return l != nullptr ? l->findcolfref(ref, false) : 0;
}

void lsthandle::colfref(int column, fref& out) const {
  if (lsttype* l = live()) {
    l->colfref(column, out);
  } else {
    out.clear();
  }
}

void lsthandle::colname(int column, shortstr& out) const {
  if (lsttype* l = live()) {
    l->colname(column, out);
  } else {
    // Empties the text but keeps the character set the caller chose for it.
    out.assignBuffer(nullptr, 0, out.charset());
  }
}

void lsthandle::setcolumn(int column, const fref& ref) {
  if (lsttype* l = live()) l->setcolumn(column, ref, false);
}

bool lsthandle::nextcolfref(int& column, fref& out) const {
  if (lsttype* l = live()) return l->nextcolfref(column, out);
  // Resets the caller's position as well as answering false.
  column = 0;
  return false;
}

void lsthandle::coltype(int code, ftyp& out) const {
  if (lsttype* l = live()) {
    l->coltype(code, out);
    return;
  }
  out = ftyp{};
  out.type = ftEmpty;
}

void lsthandle::copydefinition(lsthandle& other, bool byPosition, bool withNames) {
  // Either handle may be given a new list here, including the source, so its maker must free that
  // one too. A failed make ends the copy without any report, as the method returns nothing.
  if (live() == nullptr && make(listVariable) != 0) return;
  if (other.live() == nullptr && other.make(listVariable) != 0) return;
  list_->copydefinition(*other.list_, byPosition, withNames);
}

// ---------------------------------------------------------------------------------
// Lines, cells, attributes

std::int32_t lsthandle::linecount() const {
  lsttype* l = live();
  return l != nullptr ? l->linecount() : 0;
}

std::int32_t lsthandle::maxlines() const {
  lsttype* l = live();
  if (l == nullptr) return 0;
  // A single-row list answers 1 whatever maximum it stores.
  return l->issinglerow() ? 1 : l->maxlines();
}

std::int32_t lsthandle::lineno() const {
  lsttype* l = live();
  return l != nullptr ? l->currentline() : 0;
}

std::int32_t lsthandle::kind() const {
  lsttype* l = live();
  return l != nullptr ? l->kind() : listVariable;
}

bool lsthandle::changed() const {
  lsttype* l = live();
  return l != nullptr && l->listchanged();
}

void lsthandle::clearchanged() {
  if (lsttype* l = live()) l->setlistchanged(false);
}

bool lsthandle::isrowmode() const {
  lsttype* l = live();
  return l != nullptr && l->issinglerow();
}

errnum lsthandle::setlineno(std::int32_t line) {
  lsttype* l = live();
  return l != nullptr ? l->setlineno(line) : listRefused;
}

errnum lsthandle::setlinecount(std::int32_t count) {
  lsttype* l = live();
  return l != nullptr ? l->setlinecount(count) : listRefused;
}

errnum lsthandle::setmaxlines(std::int32_t count) {
  lsttype* l = live();
  return l != nullptr ? l->setmaxlines(count) : listRefused;
}

std::int32_t lsthandle::insertline(std::int32_t position, const shortstr* text, std::int32_t value) {
  lsttype* l = live();
  if (l == nullptr) return -1;
  std::int32_t line = 0;
  const errnum e = l->insertline(position, text, value, line);
  // Positive results are line numbers and negative ones are errors, so one return value carries
  // both.
  return e != 0 ? -e.code : line;
}

errnum lsthandle::deleteline(std::int32_t line) {
  lsttype* l = live();
  if (l == nullptr || line <= 0 || line > l->linecount()) return listRefused;
  // The list's own status is dropped: once the line is within 1 to linecount, the answer is 0.
  l->deleteline(line).ignore();
  return 0;
}

errnum lsthandle::clearline(std::int32_t line) {
  lsttype* l = live();
  if (l == nullptr || line <= 0 || line > l->linecount()) return listRefused;
  l->ensuresingleline();
  l->clearline(line);
  return 0;
}

errnum lsthandle::setlinetext(std::int32_t line, const shortstr* text, std::int32_t value) {
  lsttype* l = live();
  return l != nullptr ? l->setlinetextstr(line, text, value) : listRefused;
}

void lsthandle::linetext(std::int32_t line, shortstr& out) const {
  lsttype* l = live();
  if (l == nullptr) {
    out.assignBuffer(nullptr, 0, out.charset());
    return;
  }
  std::int32_t value = 0;
  l->linetextstr(line, out, value);
}

std::int32_t lsthandle::linevalue(std::int32_t line) const {
  lsttype* l = live();
  if (l == nullptr) return 0;
  // Scratch text, needed because linetextstr delivers the text and the value together; only the
  // value is returned.
  shortstr text(maxTextLine, csAnsi);
  std::int32_t value = 0;
  l->linetextstr(line, text, value);
  return value;
}

errnum lsthandle::setlinestate(std::int32_t line, bool on, int bit) {
  lsttype* l = live();
  return l != nullptr ? l->setlinestate(line, on, bit) : listRefused;
}

bool lsthandle::getlinestate(std::int32_t line, int bit) const {
  lsttype* l = live();
  return l != nullptr && l->getlinestate(line, bit);
}

errnum lsthandle::selectlines(int operation, std::int32_t first, std::int32_t last,
                              std::int32_t pollTicks, bool poll) {
  lsttype* l = live();
  return l != nullptr ? l->selectlines(operation, first, last, pollTicks, poll) : listRefused;
}

void lsthandle::getattrib(std::int32_t line, int code, std::int32_t wantedType, std::uint8_t subtype,
                          fval& out) const {
  if (lsttype* l = live()) {
    l->getattrib(line, code, wantedType, subtype, out);
  } else if (wantedType == listAsStored) {
    out.setEmpty();
  } else {
    out.setTypeEmpty(wantedType, subtype);
  }
}

fval* lsthandle::getcell(std::int32_t line, int column, bool forUpdate) const {
  lsttype* l = live();
  return l != nullptr ? l->getcell(line, column, forUpdate) : nullptr;
}

void lsthandle::setcell(std::int32_t line, int code, fval& value) {
  if (lsttype* l = live()) l->setcell(line, code, value);
}

void lsthandle::setcellvalue(std::int32_t line, int column, fval& value) {
  if (lsttype* l = live()) l->setcellvalue(line, column, value);
}

errnum lsthandle::linetovars(dataContext* context, std::int32_t line, const lineitems* items) {
  lsttype* l = live();
  return l != nullptr ? l->linetovars(context, line, items, 2) : listRefused;
}

errnum lsthandle::varstoline(dataContext* context, std::int32_t line, const lineitems* items) {
  lsttype* l = live();
  return l != nullptr ? l->varstoline(context, line, items, 2) : listRefused;
}

// ---------------------------------------------------------------------------------
// Ordering and searching

errnum lsthandle::sort(dmkey& key, bool poll) {
  lsttype* l = live();
  return l != nullptr ? l->sort(key, poll) : listRefused;
}

errnum lsthandle::sortby(const sortspec& spec, bool poll) {
  lsttype* l = live();
  return l != nullptr ? l->sortby(spec, poll) : listRefused;
}

errnum lsthandle::swapcontents(lsthandle& other) {
  if (live() == nullptr) {
    const errnum e = make(listVariable);
    if (e != 0) return e;
  }
  if (other.live() == nullptr) {
    const errnum e = other.make(listVariable);
    if (e != 0) return e;
  }
  // Contents move, not the words: each handle keeps its list's address, so borrowed copies see the
  // exchanged contents.
  return list_->swapcontents(*other.list_);
}

errnum lsthandle::opencursor(listcondition* condition, const sortspec* order,
                             std::unique_ptr<listcursor>& out, bool poll) {
  // Cleared first, so on every error return the caller holds no cursor.
  out.reset();
  // Opening on an empty handle is not refused: it makes an empty list, which this handle must
  // later free.
  if (live() == nullptr) {
    const errnum e = make(listVariable);
    if (e != 0) return e;
  }
  // The nothrow form turns lack of memory into a status instead of an exception. Until open
  // succeeds the cursor belongs to this local pointer, which destroys it on failure.
  std::unique_ptr<listcursor> cursor(new (std::nothrow) listcursor);
  if (!cursor) return errOutOfMemory;
  const errnum e = cursor->open(*list_, condition, order, poll);
  if (e != 0) return e;
  out = std::move(cursor);
  return 0;
}

errnum lsthandle::fetch(listcursor* cursor, int mode, bool flag, std::int32_t& line) {
  (void)flag;
  line = 0;
  lsttype* l = live();
  // A missing list or cursor looks like the end of the lines, so a fetch loop that stops on
  // cursorNoMore ends normally, with line at 0.
  if (l == nullptr || cursor == nullptr) return cursorNoMore;
  return cursor->fetch(*l, mode, line);
}

void lsthandle::closecursor(std::unique_ptr<listcursor>& cursor) {
  // Closes before destroying, and accepts a null cursor. The pointer is null afterwards, so
  // closing twice is harmless.
  if (cursor) cursor->close();
  cursor.reset();
}
