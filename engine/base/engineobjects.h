// The engine objects that a typed value (fval.h) or a field reference (fref.h) can
// hold, seen from the value layer: record buffers, file-class definitions, engine
// lists, notation items and object instances.
//
// Every such object derives from engineObject, which says what a value needs of
// anything it may own:
//   release       destroys the object by its layer's own allocation rule (never
//                 delete it: each layer keeps its own allocator)
//   duplicate     a copy owned by the caller; a copy that cannot be made raises the
//                 failure (VLODBCexception) and never hands back a half-built object
//   diskLength    the length of the object's stored form
//   toDisk        writes the stored form (diskLength() bytes)
// The stored form may first be brought up to date (a record buffer writes its changed
// columns back into its image; a definition forgets its changed mark), so none of
// these is const.
//
// The derived interfaces add the few questions the value layer asks of each kind:
//
//   interface          implemented by               stored form      questions
//   engineRow          record buffers (crb)         the record image column bytes,
//                                                                    set / append image,
//                                                                    prepare the image
//   engineDefinition   definitions (fmtdef)         the definition   field count
//                                                   blob
//   engineList         engine lists (lsttype)       the list image   held by a handle,
//                                                                    list mode, line and
//                                                                    column count,
//                                                                    current line
//   tqiItem            notation items (calculation  the token path   see the class
//                      layer)
//   objectinst         object instances (absent     its own bytes    none
//                      in the driver)
// crb, fmtdef and lsttype are the row layer's classes (engine/store); the notation
// items and object instances belong to later layers. An engine list is also a record
// buffer (its loaded line), so engineRow, engineDefinition and engineList derive
// virtually from engineObject: a list has one release, one duplicate and one stored
// form, whichever interface it is reached through.
//
// Owners that hold an object in a variable or member say so with engineOwned<T>, a
// std::unique_ptr whose deleter calls release.
//
// Notation items register their address in the liveness registry (memory.h) for
// their whole life and carry an ident from a process-wide counter: a pointer to an
// item is trusted only while isWritablePointer answers for it and its ident still
// matches the one remembered with the pointer.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/errors.h"

class fref;
class dmfile;  // an open data file
struct memblock;

// The longest token path of a notation item that the value layer measures or writes.
inline constexpr std::int32_t tokenMeasureLimit = 30000;

// ---------------------------------------------------------------------------------
// What a value may own.
class engineObject {
public:
  // Destroys the object (its layer's allocation rule). Never throws.
  virtual void release() noexcept = 0;
  // A copy owned by the caller; raises when it cannot be made.
  virtual engineObject* duplicate() = 0;
  // The length of the stored form.
  virtual std::int32_t diskLength() = 0;
  // Writes the stored form. Precondition: out holds diskLength() bytes.
  virtual void toDisk(std::uint8_t* out) = 0;

protected:
  engineObject() = default;
  engineObject(const engineObject&) = default;
  engineObject& operator=(const engineObject&) = default;
  // Objects are destroyed through release, never through this base.
  ~engineObject() = default;
};

// The deleter of engineOwned: releases the object.
struct engineRelease {
  void operator()(engineObject* object) const noexcept { object->release(); }
};

// An engine object owned by the holder of the pointer.
template <class T>
using engineOwned = std::unique_ptr<T, engineRelease>;

// ---------------------------------------------------------------------------------
// Record buffer: one row of a file class, a list line or a row value. Its stored form
// is its record image.
class engineRow : public virtual engineObject {
public:
  engineRow* duplicate() override = 0;
  // The stored bytes of column n for a value read on demand (storage kind 4); false
  // and length 0 when the column holds no bytes of its own.
  virtual bool columnBytes(int column, const std::uint8_t*& data, std::int32_t& length) = 0;
  // Takes over a growable block (a memhandle's block record) as the image; on failure
  // the block is freed and the failure raised.
  virtual void setImage(memblock* block) = 0;
  // Adds bytes at the end of the image (an image built from pieces); raises on failure.
  virtual void appendImage(const std::uint8_t* data, std::int32_t length) = 0;
  // Makes the field directory of a new image known (an image built from pieces is
  // checked first); raises when the image is damaged.
  virtual void prepareImage() = 0;

protected:
  ~engineRow() = default;
};

// ---------------------------------------------------------------------------------
// File-class definition. Its stored form is the definition blob.
class engineDefinition : public virtual engineObject {
public:
  engineDefinition* duplicate() override = 0;
  // The number of fields.
  virtual int fieldCount() const = 0;

protected:
  ~engineDefinition() = default;
};

// ---------------------------------------------------------------------------------
// Engine list. Its stored form is the list image (with its definition).
class engineList : public virtual engineObject {
public:
  engineList* duplicate() override = 0;
  // True while a list handle holds the list: a value that owns it then leaves it to
  // the handle instead of releasing it.
  virtual bool heldByHandle() const = 0;
  // Single-row mode on or off (how a row value is held).
  virtual void setListMode(bool singleRow) = 0;
  virtual std::int32_t lineCount() const = 0;
  // The number of columns of the list's definition (0 without one).
  virtual std::int32_t columnCount() const = 0;
  virtual void setCurrentLine(std::int32_t line) = 0;

protected:
  ~engineList() = default;
};

// ---------------------------------------------------------------------------------
// Notation item: one link of an item path. Its stored form is its token path.
class tqiItem : public engineObject {
public:
  tqiItem();
  tqiItem(const tqiItem&) = delete;
  tqiItem& operator=(const tqiItem&) = delete;
  virtual ~tqiItem();

  // release: the item's deleting destructor (release with flag 1).
  // duplicate: the item and its path.
  tqiItem* duplicate() override = 0;
  // The length of the token path (measured up to tokenMeasureLimit); 0 when it cannot
  // be written.
  std::int32_t diskLength() final;
  // Writes the token path (diskLength() bytes; nothing when that is 0).
  void toDisk(std::uint8_t* out) final;

  // The item kind (57: a line of a list).
  virtual int kind() const = 0;
  // True when the item names nothing.
  virtual bool isUnbound() const = 0;
  // True when the item is not bound in the current task's context.
  virtual bool isOrphan() const = 0;
  // True when both items name the same thing.
  virtual bool sameAs(const tqiItem& other) const = 0;
  // Writes the item's notation token path (first byte 126): with out null only the
  // length is measured (up to `capacity`). False when it does not fit.
  virtual bool toTokens(std::uint8_t* out, std::int32_t capacity, std::int32_t& length) const = 0;
  // Asks the item for the field it stands for; true writes scope, group and number
  // into `ref`. Each of the three switches, when non-zero, narrows the question:
  // checkValid asks that the variable still exist, checkChain that every item above
  // is hidden, excludeSpecial that the item is not a notation-only variable.
  virtual bool fieldRef(fref& ref, int checkValid, int checkChain, int excludeSpecial) = 0;
  // The data file the item reads; null when none.
  virtual dmfile* dataFileOf() const = 0;
  // The list, line and column behind the item; false when there is none.
  virtual bool listOf(engineList*& list, std::int32_t& line, std::int32_t& column) = 0;
  // The list the item's path reaches: the list variable's list, followed through the
  // cells of the path whose values are lists; null when the path reaches none.
  virtual engineList* pathList() const = 0;
  // True while the item's parent chain is intact.
  virtual bool checkUpChain() const = 0;
  // A new item built again from the item's path (owned by the caller), or null.
  virtual tqiItem* buildPath() const = 0;

  std::uint32_t ident() const { return ident_; }

private:
  std::uint32_t ident_;
};

// True when `item` points to a live notation item whose ident is `ident`.
bool itemIsLive(const tqiItem* item, std::uint32_t ident);

// ---------------------------------------------------------------------------------
// Object instance (their operations are stubs in the driver). Its stored form is its
// own bytes.
class objectinst : public engineObject {
public:
  virtual ~objectinst() = default;
  // release: the release operation with flag 1.
  objectinst* duplicate() override = 0;
};
