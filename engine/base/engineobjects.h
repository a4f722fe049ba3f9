// The engine objects that a typed value or a field reference can hold or point to,
// seen from the value layer: engine lists, file-class definitions, record buffers,
// notation items and object instances.
//
// Record buffers (crb), definitions (fmtdef) and lists (lsttype) are the row layer's
// own classes (engine/store), which the value layer only names: it holds pointers to
// them and reaches them through the function pointers of engineObjectHooks(), which
// the row layer fills (installRowLayerHooks, engine/store/crb.h). Notation items and
// object instances are abstract bases here with exactly the operations the value
// layer calls; their layers derive from them.
//
// Ownership: every object is made by its layer's factory and destroyed through its
// layer's release (a hook, or the item's own release()), never by delete, so that each layer keeps its own allocation rule.
// An object whose copy or rebuild fails raises the failure (VLODBCexception); it never
// hands back a half-built object.
//
// Factories whose layer is not present answer with the driver's stub exception
// naming the missing operation (stubs.h), except resolveName, which answers "not
// found" (no channel, no names).
//
// Notation items register their address in the liveness registry (memory.h) for
// their whole life and carry an ident from a process-wide counter: a pointer to an
// item is trusted only while isWritablePointer answers for it and its ident still
// matches the one remembered with the pointer.
#pragma once

#include <cstdint>

#include "engine/base/errors.h"

struct frefscope;
struct memblock;
class fref;
class dmfile;      // an open data file
class fmtdef;
class crb;
class lsttype;
class tqiItem;
class objectinst;

// Record buffers (crb), file-class definitions (fmtdef) and engine lists (lsttype) are
// the row layer's classes (engine/store); the value layer reaches them only through
// the hooks below.

// ---------------------------------------------------------------------------------
// Notation item: one link of an item path.
class tqiItem {
public:
  tqiItem();
  tqiItem(const tqiItem&) = delete;
  tqiItem& operator=(const tqiItem&) = delete;
  virtual ~tqiItem();

  // The item's deleting destructor (release with flag 1).
  virtual void release() noexcept = 0;
  // A duplicate of the item and its path, owned by the caller.
  virtual tqiItem* duplicate() const = 0;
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
  // into `ref`. The three numbers are the modes of the question.
  virtual bool fieldRef(fref& ref, int a, int b, int d) = 0;
  // The data file the item reads; null when none.
  virtual dmfile* dataFileOf() const = 0;
  // The list, line and column behind the item; false when there is none.
  virtual bool listOf(lsttype*& list, std::int32_t& line, std::int32_t& column) = 0;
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
// Object instance (their operations are stubs in the driver).
class objectinst {
public:
  virtual ~objectinst() = default;
  // The release operation with flag 1.
  virtual void release() noexcept = 0;
  virtual objectinst* duplicate() const = 0;
  virtual std::int32_t diskLength() const = 0;
  virtual void toDisk(std::uint8_t* out) const = 0;
};

// ---------------------------------------------------------------------------------
// Factories and notation services of the later layers.
struct engineObjectHookTable {
  // Record buffers.
  void (*releaseRow)(crb* row);
  crb* (*duplicateRow)(const crb* row);
  // The stored bytes of column n of the image (a value read on demand); false and
  // length 0 when the column holds no bytes of its own.
  bool (*rowColumnBytes)(crb* row, int column, const std::uint8_t*& data, std::int32_t& length);
  // The image (flushed first): its bytes and length.
  const std::uint8_t* (*rowImageData)(const crb* row);
  std::int32_t (*rowImageLength)(const crb* row);
  // Takes over a growable block (a memhandle's block record) as the image.
  void (*rowSetImage)(crb* row, memblock* block);
  void (*rowAppendImage)(crb* row, const std::uint8_t* data, std::int32_t length);
  // Makes the field directory of a new image known.
  void (*rowPrepare)(crb* row);
  // Definitions.
  void (*releaseDefinition)(fmtdef* definition);
  fmtdef* (*duplicateDefinition)(const fmtdef* definition);
  int (*definitionFieldCount)(const fmtdef* definition);
  std::int32_t (*definitionDiskLength)(const fmtdef* definition);
  void (*definitionToDisk)(const fmtdef* definition, std::uint8_t* out);
  // Lists.
  void (*releaseList)(lsttype* list);
  lsttype* (*duplicateList)(const lsttype* list);
  bool (*listHeldByHandle)(const lsttype* list);
  std::int32_t (*listDiskLength)(const lsttype* list);
  void (*listToDisk)(const lsttype* list, std::uint8_t* out);
  void (*setListMode)(lsttype* list, bool singleRow);
  std::int32_t (*listLineCount)(const lsttype* list);
  std::int32_t (*listColumnCount)(const lsttype* list);
  void (*setListCurrentLine)(lsttype* list, std::int32_t line);
  // A new empty list.
  lsttype* (*newList)();
  // A list rebuilt from its stored image; raises when the image is damaged.
  lsttype* (*listFromDisk)(const std::uint8_t* data, std::int32_t length);
  fmtdef* (*newDefinition)();
  fmtdef* (*definitionFromDisk)(const std::uint8_t* data, std::int32_t length);
  // A new record buffer with an empty image, for a definition (null: none).
  crb* (*newRow)(fmtdef* definition, std::int32_t word1, std::int32_t word2);
  // A new empty notation item.
  tqiItem* (*newItem)();
  objectinst* (*objectFromDisk)(const std::uint8_t* data, std::int32_t length);

  // Reads a notation token path (first byte 126) in a scope; null when it does not
  // decode. `used` gets the number of bytes read.
  tqiItem* (*decodeTokens)(const frefscope& scope, const std::uint8_t* data,
                           std::int32_t length, std::int32_t& used);
  // Parses notation text into an item; 0 and the item, or an error number. `stop` is
  // where parsing stopped.
  errnum (*parseNotation)(const frefscope& scope, std::uint8_t charset,
                          const std::uint8_t* text, std::int32_t length, tqiItem*& item,
                          std::int32_t& stop);
  // Resolves a name (a variable or a qualified field) in a scope; false when unknown.
  bool (*resolveName)(const frefscope& scope, std::uint8_t charset, const std::uint8_t* text,
                      std::int32_t length, fref& out);
  // Writes the token path of a temporary item chain: a root item, an attribute item
  // (79 task variables, 77 superclass) and a variable item for (group, number).
  bool (*refPathTokens)(const frefscope& scope, std::int32_t group, std::int16_t number,
                        int attribute, std::uint8_t* out, std::int32_t capacity,
                        std::int32_t& length);
  // A temporary variable item for a group and number (owned by the caller).
  tqiItem* (*varItemForRef)(const fref& ref);
  // The type of the referenced field or variable; false when unknown.
  bool (*fieldType)(const fref& ref, std::int32_t& type, std::uint8_t& subtype);
};

engineObjectHookTable& engineObjectHooks();
void resetEngineObjectHooks();
