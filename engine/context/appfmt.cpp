// File-class access objects; see appfmt.h.
#include "engine/context/appfmt.h"

#include <utility>

#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "engine/base/stubs.h"
#include "engine/context/classcache.h"
#include "engine/context/contextbuffers.h"
#include "engine/context/curcontext.h"
#include "engine/context/taskinst.h"
#include "engine/context/vargroup.h"
#include "engine/store/crb.h"
#include "engine/store/datacontext.h"
#include "engine/store/fmtdef.h"
#include "engine/store/lsttype.h"

namespace {

constexpr std::int32_t identKindBase = 0x40000000;
constexpr std::int32_t firstIdentClass = 256;
constexpr std::int32_t lastIdentClass = 0x3FFFEFFF;
constexpr std::int32_t lastNumberedClass = 99;

// Numbers 100 to 255 lie between the two ranges and are refused. So are kinds above 0x40000000,
// which is why libFileClassDef deals with those before calling this.
bool isClassNumber(std::int32_t n) {
  return (n >= 1 && n <= lastNumberedClass) || (n >= firstIdentClass && n <= lastIdentClass);
}

}  // namespace

// ---------------------------------------------------------------------------------
// appfmt

appfmt::appfmt() = default;

// Records the outcome and reports it one way or the other. With an out-parameter the error is
// stored there, 0 included, and the object still gets built, so the caller must look at it;
// without one, a nonzero error is raised out of the constructor.
void appfmt::fail(errnum e, errnum* error) {
  failed_ = e != 0;
  if (error != nullptr) {
    *error = e;
  } else if (e != 0) {
    raiseError(e);
  }
}

appfmt::appfmt(tqappfile* library, std::int32_t ident, errnum* error)
    : library_(library), ident_(ident), home_(library) {
  scope_.owner = library;
  scope_.classIdent = ident;
  errnum e = 0;
  // Without a library nothing is fetched and no error is set: the handle is built with no row.
  // That is why callers test row() as well as the error.
  if (library != nullptr && (library != nullptr || ident != 0)) e = library->getClass(ident, row_, true);
  // The destructor releases the class when row_ is set, so a failed fetch must leave it null.
  if (e != 0) row_ = nullptr;
  fail(e, error);
}

appfmt::appfmt(memhandle* image, tqappfile* library, std::int32_t kind, errnum* error)
    : library_(library), home_(library) {
  scope_.owner = library;
  if (image != nullptr && image->used() > 0) {
    const errnum e = makecrb(image, ownedRow_);
    row_ = ownedRow_.get();
    fail(e, error);
    return;
  }
  makeEmptyRow(image, kind, error);
}

// Sets home_ but leaves library_ null, so the destructor does not release a class for a row that
// was passed in.
appfmt::appfmt(crb* row, bool owns, tqappfile* library, errnum* error)
    : home_(library), row_(row), ownedRow_(owns ? row : nullptr) {
  scope_.owner = library;
  fail(row == nullptr ? 1 : 0, error);
}

appfmt::appfmt(const appfmt& other, errnum* error)
    : library_(other.library_),
      ident_(other.ident_),
      home_(other.home_),
      owner_(other.owner_),
      position_(other.position_),
      row_(other.row_),
      scope_(other.scope_) {
  words_[0] = other.words_[0];
  words_[1] = other.words_[1];
  fail(row_ == nullptr ? 1 : 0, error);
}

appfmt::~appfmt() {
  // Applies to rows fetched from the library; an owned row is freed below instead. It has to run
  // before freeRow, which clears the pointers tested here.
  if (library_ != nullptr && row_ != nullptr && !ownedRow_) library_->releaseClass(ident_);
  freeRow();
}

void appfmt::freeRow() noexcept {
  if (ownedRow_) {
    try {
      // An exception from prepare is swallowed because this runs in the destructor and is
      // noexcept; the row is freed either way.
      ownedRow_->prepare(false);
    } catch (...) {
    }
    ownedRow_.reset();
  }
  row_ = nullptr;
}

void appfmt::makeEmptyRow(memhandle* image, std::int32_t kind, errnum* error) {
  errnum e = 0;
  memPtr<crb> row = memMake<crb>(e);
  if (e != 0) {
    fail(e, error);
    return;
  }
  // The kind and value are set before the image is swapped out, so that they belong to the row
  // when the caller's handle takes its image.
  row->setcolumninteger(classColKind, kind);
  row->setcolumninteger(classColValue, newClassRowValue);
  if (image != nullptr) {
    row->recunset(false, false);
    e = row->swapimage(*image);
    // The row keeps its own copy, so that it never outlives bytes it only views.
    if (e == 0) e = row->loadimage(image->data(), image->used());
  }
  if (e == 0) row->prepare(true);
  if (e != 0) {
    fail(e, error);
    return;
  }
  // The pointer is read before the move, which leaves `row` empty. On the error paths above, row_
  // stays null and the new row is freed with the local.
  row_ = row.get();
  ownedRow_ = std::move(row);
  fail(0, error);
}

errnum appfmt::makecrb(memhandle* image, memPtr<crb>& out) {
  // `out` is emptied first and filled only at the end, so on an error the caller holds no
  // half-loaded row.
  out.reset();
  errnum e = 0;
  memPtr<crb> row = memMake<crb>(e);
  if (e != 0) return e;
  if (image == nullptr || image->used() <= 0) return 1;
  e = row->loadimage(image->data(), image->used());
  if (e != 0) return e;
  row->prepare(true);
  out = std::move(row);
  return 0;
}

errnum appfmt::save(bool flag) {
  if (flag && library_ != nullptr) library_->save();
  return 0;
}

void appfmt::detach() {
  classCache().forgetRef(classRef{library_, ident_, false});
  // Leaves row_ null, so the destructor does not release the class again after the cache has
  // forgotten the reference.
  freeRow();
}

errnum appfmt::applylinktab() { return 0; }
bool appfmt::headattrib() { return false; }
bool appfmt::testattrib() { return false; }
void appfmt::check() {}

fval* appfmt::colvalue(int column, bool markChanged) {
  // Tests home_ and not library_, because a handle built from a given row has only home_.
  if (row_ == nullptr || home_ == nullptr) raiseError(errAppfmtWithoutCrb);
  fval* v = row_->columnvalue(column, markChanged);
  if (v == nullptr) raiseError(errAppfmtWithoutCrb);
  return v;
}

crb* appfmt::innercrb() {
  if (row_ == nullptr) raiseError(errAppfmtWithoutCrb);
  // Column 3 is fetched without marking it changed, so code that writes to the inner row must call
  // markcrb(classColInner) itself, as the setters of filefmt do.
  fval* v = colvalue(classColInner, false);
  return dynamic_cast<crb*>(v->getRow(false));
}

fmtdef* appfmt::columndef(bool copy) {
  fval* v = colvalue(classColIdentDefinition, false);
  return dynamic_cast<fmtdef*>(v->getDefinition(copy, false));
}

void appfmt::markcrb(int column) {
  if (row_ != nullptr) row_->markchanged(column);
}

// ---------------------------------------------------------------------------------
// instfmt

instfmt::instfmt(const classOwnerPair& object, errnum* error) : appfmt(object.library, object.ident, error) {
  // Keeps the address of the caller's pair, not a copy of it.
  owner_ = &object;
}

errnum instfmt::applylinktab() { raiseStub("instfmt::applylinktab"); }
void instfmt::check() { raiseStub("instfmt::check"); }

// ---------------------------------------------------------------------------------
// filefmt

filefmt::filefmt(const classOwnerPair& object, errnum* error)
    : appfmt(object.library, object.ident, error) {
  owner_ = &object;
  if (!failed_) open().ignore();
}

filefmt::filefmt(tqappfile* library, std::int32_t ident, errnum* error)
    : appfmt(library, ident, error) {
  if (!failed_) open().ignore();
}

filefmt::filefmt(memhandle* image, tqappfile* library, errnum* error)
    : appfmt(image, library, fileImageKind, error) {
  if (!failed_) open().ignore();
}

// The base copy does not carry the definition view, so open takes it again from the shared row.
filefmt::filefmt(const filefmt& other, errnum* error) : appfmt(other, error) {
  if (!failed_) open().ignore();
}

errnum filefmt::save(bool) { raiseStub("filefmt::save"); }
errnum filefmt::applylinktab() { raiseStub("filefmt::applylinktab"); }
bool filefmt::headattrib() { raiseStub("filefmt::headattrib"); }
void filefmt::check() { raiseStub("filefmt::check"); }

errnum filefmt::open() {
  // A handle can be without a row and yet not failed; returning here keeps colvalue from raising
  // 1273.
  if (row_ == nullptr) return 0;
  // The view is borrowed from the row and is valid only as long as the row is.
  definition_ = dynamic_cast<fmtdef*>(colvalue(classColDefinition, false)->getDefinition(false, false));
  crb* inner = innercrb();
  // Column 1 of the inner row is 0 for a class never opened. A class already marked keeps its
  // stored count and mode.
  if (inner != nullptr && inner->columninteger(innerColOpened) == 0) {
    inner->setcolumninteger(innerColOpened, 1);
    markcrb(classColInner);
    setInnerCount(openedClassCount);
    setInnerMode(0);
    save(true).ignore();
  }
  return 0;
}

std::int32_t filefmt::getcol2int() {
  crb* inner = innercrb();
  // A class without an inner row answers 0, which is not the same as classValueUnknown (3).
  return inner != nullptr ? inner->columninteger(innerColMode) : 0;
}

void filefmt::setInnerCount(std::int32_t count) {
  if (crb* inner = innercrb()) {
    inner->setcolumninteger(innerColCount, count);
    markcrb(classColInner);
  }
}

void filefmt::setInnerMode(std::int32_t mode) {
  if (crb* inner = innercrb()) {
    inner->setcolumninteger(innerColMode, mode);
    markcrb(classColInner);
  }
}

std::uint32_t filefmt::definitionWord() const {
  return definition_ != nullptr ? definition_->valueword() : 0;
}

void filefmt::setDefinitionWord(std::uint32_t value) {
  if (definition_ == nullptr) return;
  definition_->setvalueword(value);
  // The word is written through a pointer into the row, so both the definition and column 7 are
  // marked as changed.
  definition_->setchanged(true);
  markcrb(classColDefinition);
}

fmtdef* filefmt::definition(bool copy) {
  if (definition_ == nullptr) return nullptr;
  // The name is rebuilt on the row's own definition, even when a copy is asked for; the copy is
  // made afterwards and so carries the new names.
  definition_->setname(shortstr(255, csNative), false);
  crb* inner = innercrb();
  fval* connections = inner != nullptr ? inner->columnvalue(classColConnections) : nullptr;
  lsttype* list = connections != nullptr
                      ? dynamic_cast<lsttype*>(connections->getList({.onlyIfData = true}))
                      : nullptr;
  if (list != nullptr) {
    for (std::int32_t i = 1; i <= list->linecount(); ++i) {
      fval cell;
      list->getattrib(i, 1, listAsStored, noSubtype, cell);
      fref ref;
      cell.copyFieldRef(scope_, ref);
      // Connections whose group is not a class number, such as 125, add no name.
      if (!isClassNumber(ref.rawGroup())) continue;
      shortstr name(255, csNative);
      libHomeClassName(home_, ref.rawGroup(), name);
      definition_->setname(name, true);
    }
  }
  // Without `copy` the caller gets the row's own definition and must not free it.
  if (!copy) return definition_;
  errnum e = 0;
  memPtr<fmtdef> dup = memMake<fmtdef>(*definition_, e);
  if (e != 0) raiseOutOfMemory();
  return dup.release();
}

// ---------------------------------------------------------------------------------
// Library-relative class access

bool libFileClassDef(tqappfile* library, std::int32_t number, fmtdef*& out) {
  out = nullptr;
  errnum e = 0;
  // For example, 0x40000005 reads column 15 of class 5.
  if (number > identKindBase) {
    instfmt handle(library, number - identKindBase, &e);
    if (e != 0 || handle.row() == nullptr) return false;
    // A copy is needed because the handle, and its hold on the row, ends with this block.
    out = handle.columndef(true);
    return out != nullptr;
  }
  if (!isClassNumber(number)) return false;
  libClassPair home;
  // The class may have its home in another library under another number, so the handle is made
  // from the pair found here.
  libClassHome(library, number, home);
  filefmt handle(home.library, home.number, &e);
  if (e != 0 || handle.row() == nullptr) return false;
  out = handle.definition(true);
  return out != nullptr;
}

std::int32_t libFileClassValue(tqappfile* library, taskinst* task, std::int32_t number) {
  if (!isClassNumber(number)) return classValueUnknown;
  // The guard is set up before the current context and channel are read and lasts until the
  // function returns.
  taskguard guard(task);
  dataContext* ctx = currentContext();
  if (currentChannel() == nullptr || ctx == nullptr) return classValueUnknown;
  fref ref;
  ref.scope.owner = library;
  ref.setDirect(number, 0);
  if (curGroupData(ref) == nullptr) return classValueUnknown;
  std::int32_t mode = 0;
  locateField(*ctx, ref, number, mode, true);
  // Any mode other than 15 is the answer itself: a mode of 4 returns 4 without a class handle
  // being made. Only 15 goes on to read the mode in the class's inner row.
  if (mode != classModeAsk) return mode;
  libClassPair home;
  libClassHome(library, number, home);
  if (home.library == nullptr) return classValueUnknown;
  errnum e = 0;
  filefmt handle(home.library, home.number, &e);
  if (e != 0 || handle.row() == nullptr) return classValueUnknown;
  return handle.getcol2int();
}

errnum libAddTempClass(tqappfile* library, memhandle* image, std::int32_t word1, std::int32_t word2,
                       std::int32_t& ident) {
  // Set first, so that the early returns below leave the ident at 0.
  ident = 0;
  if (library == nullptr) return 1;
  memPtr<crb> row;
  const errnum e = appfmt::makecrb(image, row);
  if (e != 0) return e;
  // The two words travel as the idents of class references that name no library.
  const classRef first{nullptr, word1, false};
  const classRef second{nullptr, word2, false};
  // The cache takes the row; a refused one goes with the call.
  return library->addTempClass(std::move(row), ident, first, second);
}
