// File-class access objects: short-lived handles on one class row of a library (the
// row the class cache hands out, or one built from a stored row image). appfmt works on
// any class row; instfmt is the handle for class instances; filefmt the handle for file
// classes, which also opens the class and holds its definition view.
//
// They live with the libraries and the class cache (this layer), which they call; the
// store below cannot.
//
// Columns of a class row: 1 the class kind; 2 a value (6 for a new row); 3 the inner
// row; 5 the list of connections (column 1 of a line: a field reference to the
// connected class); 7 the definition of a file class; 15 the definition of a
// class-ident kind. Columns of the inner row: 1 opened (0 never), 2 the class's mode
// value, 3 a count (1000 when opened).
//
// Construction errors go to the error out-parameter when one is given, else they
// raise the driver exception. Row access without a row raises 1273. The library
// editor's operations (save, link tables, head attributes, checks) are absent in the
// driver: they raise the stub error naming them.
#pragma once

#include <cstdint>

#include "engine/base/errors.h"
#include "engine/base/ftyp.h"
#include "engine/base/memory.h"

class tqappfile;
class crb;
class fmtdef;
class fval;
class memhandle;
class taskinst;
class shortstr;

// Class-row columns and inner-row columns.
enum : int {
  classColKind = 1,
  classColValue = 2,
  classColInner = 3,
  classColConnections = 5,
  classColDefinition = 7,
  classColIdentDefinition = 15,
};
enum : int { innerColOpened = 1, innerColMode = 2, innerColCount = 3 };
inline constexpr std::int32_t newClassRowValue = 6;
inline constexpr std::int32_t openedClassCount = 1000;
// Kinds of the stored-image constructors.
inline constexpr std::int32_t instImageKind = 7;
inline constexpr std::int32_t fileImageKind = 1;
// A group mode that asks the class for its value.
inline constexpr std::int32_t classModeAsk = 15;
// What libFileClassValue answers when it cannot tell.
inline constexpr std::int32_t classValueUnknown = 3;

// An object that names a class by (library, class ident).
struct classOwnerPair {
  tqappfile* library = nullptr;
  std::int32_t ident = 0;
};

class appfmt {
 public:
  appfmt();
  appfmt(tqappfile* library, std::int32_t ident, errnum* error);
  // From a stored row image (the handle owns the row it builds). A null or empty image
  // gives a new row of the kind, whose image the caller's handle then holds.
  appfmt(memhandle* image, tqappfile* library, std::int32_t kind, errnum* error);
  // From a row (owned when owns), with its home library; error 1 without a row.
  appfmt(crb* row, bool owns, tqappfile* library, errnum* error);
  // A copy: never owns the row; error 1 when the source has no row.
  appfmt(const appfmt& other, errnum* error);
  appfmt(const appfmt&) = delete;
  appfmt& operator=(const appfmt&) = delete;
  virtual ~appfmt();

  [[nodiscard]] virtual errnum save(bool flag);
  virtual void detach();
  [[nodiscard]] virtual errnum applylinktab();
  virtual bool headattrib();
  virtual bool testattrib();
  virtual void check();

  // Column n of the row (raises 1273 without a row, home library or value).
  fval* colvalue(int column, bool markChanged);
  crb* innercrb();
  // The definition in column 15 (a copy the caller owns with copy, else the row's).
  fmtdef* columndef(bool copy);
  void markcrb(int column);
  // A new row holding a copy of the image: 0, 1 without an image, 1010 for a
  // malformed one, 1109, or the buffer's construction error.
  static errnum makecrb(memhandle* image, memPtr<crb>& out);

  tqappfile* library() const { return library_; }
  std::int32_t ident() const { return ident_; }
  tqappfile* homeLibrary() const { return home_; }
  crb* row() const { return row_; }
  bool ownsRow() const { return ownedRow_ != nullptr; }
  std::int16_t position() const { return position_; }

 protected:
  void fail(errnum e, errnum* error);
  void makeEmptyRow(memhandle* image, std::int32_t kind, errnum* error);
  void freeRow() noexcept;

  tqappfile* library_ = nullptr;
  std::int32_t ident_ = 0;
  tqappfile* home_ = nullptr;
  const void* owner_ = nullptr;
  std::int16_t words_[2] = {};
  std::int16_t position_ = -1;
  crb* row_ = nullptr;       // the row (owned or the class cache's)
  memPtr<crb> ownedRow_;     // the row when the handle owns it
  frefscope scope_;
  bool failed_ = false;
};

class instfmt : public appfmt {
 public:
  instfmt() = default;
  instfmt(tqappfile* library, std::int32_t ident, errnum* error) : appfmt(library, ident, error) {}
  instfmt(const classOwnerPair& object, errnum* error);
  instfmt(memhandle* image, tqappfile* library, errnum* error, std::int32_t kind = instImageKind)
      : appfmt(image, library, kind, error) {}
  instfmt(const appfmt& other, errnum* error) : appfmt(other, error) {}
  [[nodiscard]] errnum applylinktab() override;
  void check() override;
};

class filefmt : public appfmt {
 public:
  filefmt(const classOwnerPair& object, errnum* error);
  filefmt(tqappfile* library, std::int32_t ident, errnum* error);
  filefmt(memhandle* image, tqappfile* library, errnum* error);
  filefmt(const filefmt& other, errnum* error);

  [[nodiscard]] errnum save(bool flag) override;
  [[nodiscard]] errnum applylinktab() override;
  bool headattrib() override;
  void check() override;

  // Takes the definition view from column 7; a class never opened is marked opened
  // (inner columns 1, 3 and 2) and saved. 0.
  errnum open();
  std::int32_t getcol2int();
  void setInnerCount(std::int32_t count);
  void setInnerMode(std::int32_t mode);
  std::uint32_t definitionWord() const;
  void setDefinitionWord(std::uint32_t value);
  // The definition with its connection names refreshed; with copy a new copy the
  // caller owns.
  fmtdef* definition(bool copy);

 private:
  std::int16_t word_ = 0;
  fmtdef* definition_ = nullptr;
};

// The definition of a class of a library: class-ident kinds above 0x40000000 read
// column 15 of the instance class (kind - 0x40000000); class numbers 1-99 and
// 256-0x3FFFEFFF the file class of the class's home. False otherwise or when the
// handle cannot be made. The caller owns what it gets.
bool libFileClassDef(tqappfile* library, std::int32_t number, fmtdef*& out);
// The value of a file class for a task instance (see appfmt.cpp); 3 when unknown.
std::int32_t libFileClassValue(tqappfile* library, taskinst* task, std::int32_t number);
// Hands a row built from an image to the library as a temporary class; 0 and its
// ident, or the error.
errnum libAddTempClass(tqappfile* library, memhandle* image, std::int32_t word1,
                       std::int32_t word2, std::int32_t& ident);
