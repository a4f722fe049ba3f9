// crb: the record buffer. One row (the current record of a file class, a line of an
// engine list, a row value or a scratch row) held as a record image (recimage.h) with
// a field directory and typed column values (fval.h) that are decoded only when asked
// for. Changed columns are written back into the image before the row is stored.
//
// Field directory: entries 0..n (entry 0 unused), one per column:
//   offset      image offset of the column's field header; valid for the columns
//               1..scanned (the image is scanned only as far as a reader needs)
//   type        the column's value type (from the definition; 28 for columns beyond)
//   subtype
//   stale       the value slot must be reset from the image before use
//   colflags    low 4 bits of the field's column-4 flags: 1 a value is required,
//               2 the default is null
//   flags       1 to be written back, 2 changed, 4 partially loaded, 8 no read limit
// Values: slots 0..n; slot k is column k's current value. A slot of storage kind 4
// always refers to this buffer and its own column.
//
// The image: L bytes at `cursor` - in the buffer's own handle (offset 0), or a view of
// bytes owned by someone else (a list's row data). The buffer never writes into a
// view: a column write first takes a private copy of the image.
//
// Trust (see recimage.h): bytes given to the buffer from outside (loadimage,
// adoptimage, appendimage, setimage, swapimage) are validated before they become the
// image; a malformed image, or one holding the live-list pointer form, is refused with
// the damaged-record error (errBadPointer 1010) and the buffer keeps its old image.
// Images the buffer made itself, and the rows of a list that has checked them, are
// trusted (the internal entry points with `trusted`). The scanner still checks every
// field it walks and raises errBadPointer when one does not fit, so no damaged image
// can make it read outside its bytes.
//
// Columns of a record held outside the record (form 5) and the record in its slot
// are reached through the data file's slot (dmslot); a buffer that is not bound to a
// slot reads such columns as typed empty. Record locks, index links and rebinding
// belong to the slot layer and are added there.
//
// Seen from the value layer a buffer is an engineRow (engineobjects.h): a value holds
// it as a row (storage kind 11) or reads one of its columns on demand (kind 4). Its
// stored form is its image, written after the changed columns are put back. release
// destroys a buffer made with memNew (every buffer a value may own is). Reference
// columns (types 32 and 33) and initial values are asked of the calculation layer's
// notation services (engineservices.h); without that layer a reference column reads
// as empty and is not written, and no column has an initial value.
//
// Ownership: the buffer owns its field directory and value slots, and its definition
// when it was given one to own or made its own copy (ownsDefinition); otherwise it
// refers to a definition its caller keeps alive.
//
// Layout decisions:
// - The live-list field (form 7) holds a host pointer (see recimage.h).
// - Writing a field smaller than its place in fixed-space mode zero-fills the rest of
//   the place, so a fixed image never carries stale bytes.
// - The directory keeps value types: a field type of an older definition (codes below
//   20) is entered as the value type its storage code reads as (directoryType), so
//   values set into such a column keep their data. The image never holds the codes
//   32 and above (they do not fit a field header): a value whose type maps to one is
//   written in the code of the type that code reads as.
// - Column numbers are limited to crbMaxColumns; a reader or writer beyond it is
//   ignored (reads give no value).
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>

#include "engine/base/byteorder.h"
#include "engine/base/errors.h"
#include "engine/base/ftyp.h"
#include "engine/base/engineobjects.h"
#include "engine/base/fval.h"
#include "engine/base/memory.h"
#include "engine/base/memowned.h"

class fmtdef;
class lsttype;
class dmslot;
struct dmrecord;
class dataContext;
class taskinst;

inline constexpr std::uint32_t crbTag = 0x51435242;  // 'QCRB'
inline constexpr int crbDirectorySlack = 10;
inline constexpr int crbImageSlack = 100;
inline constexpr int crbMaxColumns = 32000;
inline constexpr std::int32_t crbUnlimitedSize = 0x7FFFFFF0;
// Data lengths from which values go outside the record when that is allowed.
inline constexpr std::int32_t crbOutsideThreshold = 256;
inline constexpr int crbMaxRedirections = 20;
// The prefix area holds at most 63 system values (a length byte of at most 255).
inline constexpr int crbMaxSystemValues = 63;
// The system value that column n < 0 names (-n), or 0 when n lies beyond every
// system value the prefix can hold (such a column reads as empty, takes no value).
constexpr int systemValueNumber(int n) noexcept {
  return n < 0 && n >= -crbMaxSystemValues ? -n : 0;
}

// A column's type as the record buffer decodes its field: the directory entry's
// value type, subtype and column flags.
struct crbColumnType {
  std::int32_t type = ftPacked;
  std::uint8_t subtype = 0;
  std::uint8_t colflags = 0;
};

// The value of a stored field (its header's code and form; fixed and variable fields
// with their data bytes) in a column of the given type, exactly as a record buffer
// decodes it, when the field needs nothing but those bytes: code 0 and the default,
// empty, null and one forms, and fixed numbers, dates, booleans and item codes. A
// column beyond the image's end marker is given as code 0. False, with out untouched,
// for everything else (values outside the record, lists, texts and binaries, which
// the buffer reads from its image on demand).
bool plainFieldValue(int code, int form, const std::uint8_t* data, std::int64_t length,
                     const crbColumnType& column, fval& out);
// As plainFieldValue, and besides a text or binary held in the record itself (the
// variable form of a code the buffer reads on demand) copied into `out`, the value
// the buffer's column gives once made owned (fval::makeOwned); `out` keeps the
// storage it owns for the bytes when it can. Not for a column whose reads are
// limited (type packed): false, with out untouched, as for lists, definitions, item
// paths, field names, objects and values outside the record.
bool ownedFieldValue(int code, int form, const std::uint8_t* data, std::int64_t length,
                     const crbColumnType& column, fval& out);

// How setcolumn writes a value into a column.
struct columnWrite {
  // An object column takes a value of another type through its object.
  bool convert = true;
  // A reference column (types 32 and 33) takes the value itself instead of writing
  // it where the reference leads.
  bool noFollow = false;
  // A number is stored with all its decimals, not rounded to the column's.
  bool noRounding = false;
};

// Entry flags.
enum : std::uint8_t {
  entToWrite = 1,
  entChanged = 2,
  entPartial = 4,
  entNoReadLimit = 8,
};

// Column flags (column 4 of a field row).
enum : std::uint8_t {
  colRequired = 1,
  colNullDefault = 2,
};

// Buffer modes (set by the variable groups).
enum : std::int32_t {
  crbModeReadWrite = 0,
  crbModeFile = 1,
  crbModeVariable = 2,
  crbModeClosed = 3,
};

// The piecewise operations on a large column (crb::columnpiece); the numbers are the
// engine's own.
enum class crbPiece : int {
  write = 6,  // the handle's bytes at an offset
  read = 9,   // bytes from an offset into the handle
  size = 10,  // the value's total length
};

struct crbentry {
  std::int32_t offset = 0;
  std::int32_t type = ftPacked;
  std::uint8_t subtype = 0;
  std::uint8_t stale = 1;
  std::uint8_t colflags = colRequired;
  std::uint8_t flags = 0;
};

// Where the values stored outside a record live: the slot layer implements this for
// a buffer bound to a data-file slot. Each operation works on the chunk chain whose
// packed pointer is given; errors are engine error numbers.
class crbOutsideStore {
 public:
  virtual ~crbOutsideStore() = default;
  // The pointer byte order of the data file (recptr.h).
  virtual int pointerOrder() const = 0;
  // Reads the chain into `out` (at most `limit` bytes when limit > 0).
  virtual errnum fetch(const recptr& chain, std::int32_t limit, memhandle& out) = 0;
  // The number of bytes the chain holds, without reading them into memory.
  virtual errnum length(const recptr& chain, std::int32_t& out) = 0;
  // Stores the bytes as a new chain.
  virtual errnum storeNew(const std::uint8_t* data, std::int32_t length, recptr& chain) = 0;
  // Rewrites an existing chain with the bytes (the chain may move).
  virtual errnum rewrite(recptr& chain, const std::uint8_t* data, std::int32_t length) = 0;
  // Releases the chain.
  virtual void release(const recptr& chain) = 0;
};

class crb : public engineRow {
 public:
  // A buffer without definition (crb::crb); error is 0.
  explicit crb(errnum& error);
  // A buffer for a definition (crb::crb2). share true or copy false: the buffer
  // refers to the definition (owns it when share is true); otherwise it makes its own
  // copy. Tables come from tablesFrom when given.
  crb(fmtdef* definition, bool share, bool copy, errnum& error,
      const crb* tablesFrom = nullptr);
  // Copy with data (crb::crb4).
  crb(crb& source, errnum& error);
  virtual ~crb();
  crb(const crb&) = delete;
  crb& operator=(const crb&) = delete;

  // True when p points to a live record buffer (liveness registry) with the tag.
  static bool isValid(const void* p);

  // ---- as an engine object ----
  // Destroys the buffer (memDelete: every buffer handed to a value is made by memNew).
  void release() noexcept override;
  // A copy with data (crb::crb4), made by memNew; raises the copy's error.
  crb* duplicate() override;

  // ---- whole buffer ----
  // This buffer becomes a copy of source (with its data when withData).
  void copyfrom(crb& source, bool withData);
  void prepare(bool hasRecord);
  // Writes changed columns back into the image; returns the record's full size (L +
  // the sizes stored outside). strict: a buffer whose image is not its own raises
  // 1268; otherwise such a buffer returns 0.
  std::int32_t recunset(bool allowOutside, bool strict);
  void reload();
  void growdirectory(int k);
  errnum setdefinition(fmtdef* definition, bool owns, bool copy);
  void swap(crb& other);

  fmtdef* definition() const { return definition_; }
  bool ownsDefinition() const { return ownDefinition_ != nullptr; }
  int columncount() const { return count_; }
  std::int32_t mode() const { return mode_; }
  void setmode(std::int32_t m) { mode_ = m; }
  bool hasrecord() const { return hasRecord_ != 0; }
  bool isloaded() const { return loaded_ != 0; }
  bool keepsListsLive() const { return keepListsLive_ != 0; }
  void setkeepListsLive(bool on) { keepListsLive_ = on ? 1 : 0; }
  bool holdsLivePointers() const { return holdsLivePointers_ != 0; }
  void setholdsLivePointers(bool on) { holdsLivePointers_ = on ? 1 : 0; }
  bool isFixedSpace() const { return fixedSpace_ != 0; }
  dmslot* slot() const { return slot_; }
  dataContext* context() const { return context_; }
  void setcontext(dataContext* c) { context_ = c; }
  // The store of outside values; null when the buffer is not bound to a slot.
  crbOutsideStore* outsideStore() const { return outside_; }
  void setoutsideStore(crbOutsideStore* s) { outside_ = s; }
  const std::uint8_t* sortTable() const { return sortTable_; }
  const std::uint8_t* upperTable() const { return upperTable_; }
  std::int32_t sequence() const { return sequence_; }

  // ---- image ----
  std::int32_t imagelength() const { return length_; }
  // The image's first byte (null when there is none).
  std::uint8_t* imagedata() const { return cursor_.address(); }
  void imageposition(memcursor& cursor, std::int32_t& length) const;
  bool ownsimage() const;
  // A new handle of L + 4 bytes holding the image, used length L (a handle has one
  // owner, so the caller always receives a copy; copy is kept for the callers).
  void copyimage(memhandle& out, bool copy = true);
  void reserveimage(std::int32_t size);
  // Untrusted bytes become the image (copied); 0 or errBadPointer.
  errnum loadimage(const std::uint8_t* bytes, std::int32_t length);
  // The bytes at cursor become the image: copied (copy) or viewed in place.
  errnum adoptimage(const memcursor& cursor, std::int32_t length, bool copy);
  // append: the bytes are added at the end; else they replace the image.
  errnum appendimage(const std::uint8_t* bytes, std::int32_t length, bool append);
  // The handle's bytes become the image (owns as given); a null handle gets a new
  // empty image and receives it. copy: the present image becomes an own copy.
  errnum setimage(memhandle* handle, bool owns, bool copy);
  // Checks an image that was built by appending pieces (appendimage with append);
  // 0 or errBadPointer. prepare(true) does the same and raises on failure.
  errnum checkimage();
  // Exchanges the own image with the caller's handle (after a flush).
  errnum swapimage(memhandle& handle);
  void adoptrowimage(crb& source);
  static std::int32_t emptyimagesize(int p) { return p + 2; }
  void setimagelength(int p, const memcursor* cursor);
  void setprefixlength(int p);
  void layoutfixedspace(int p);
  std::int32_t fixedimagesize(int p) const;
  // Trusted entry for layers that hold checked rows (lists): the bytes at cursor are
  // viewed (or copied) without a new check.
  void viewtrusted(const memcursor& cursor, std::int32_t length, bool copy);

  // ---- column reading ----
  // The value slot of column n decoded lazily; null for n < 1. markChanged sets the
  // buffer's and the column's change marks.
  fval* columnvalue(int n, bool markChanged = false);
  // n < 0: system value -n as an integer; 0: empty. Otherwise the column's value is
  // assigned (borrowed) into out and converted when targetType is not 127.
  void getcolumn(int n, fval& out, std::int32_t targetType = 127,
                 std::uint8_t targetSubtype = noSubtype, bool noFollow = false);
  std::int32_t columninteger(int n);
  void columnfieldref(int n, const frefscope& scope, fref& out);
  bool issequencecolumn(int n) const;
  void columntype(int n, ftyp& out, bool noFollow = false);
  // Whether column n reads as its stored field alone (plainFieldValue with `out`): a
  // column of the definition that is neither a reference nor the sequence number, in a
  // buffer that applies no initial values.
  bool plaincolumn(int n, crbColumnType& out) const;

  bool columnfref(int n, fref& out, bool& isItem);

  // ---- bound to a slot (crbslot.cpp) ----
  //
  // A buffer bound to a slot (dmslot.h) holds the slot's current record: its address,
  // whether it has one and whether the image is loaded, and the record lock it holds
  // (lockedAddress, with the owner that took it). The slot layer reads the record
  // (dmslot::readrecord) and the buffer takes its image. The buffer does not own the
  // slot: the data file keeps it until the file closes, and whoever binds a buffer
  // (the variable groups) drops the buffer or rebinds it first.

  // A buffer for the slot's records, made from the definition (shared, not owned),
  // in the given mode; error as for crb(fmtdef*, ...).
  crb(dmslot& slot, fmtdef* definition, std::int32_t mode, errnum& error);
  // Binds the buffer to a slot (null: to none; the record and its lock are dropped).
  void bindslot(dataContext& ctx, dmslot* slot);
  // Reads the record at `address` into the buffer; with forUpdate its lock is taken
  // first (see dmslot::readrecord: 1231, 1028, 1593). A null address empties the
  // buffer. 0 or the error, latched in ctx.
  [[nodiscard]] errnum readat(dataContext& ctx, const recptr& address, bool forUpdate);
  // The record the buffer's slot has just read (dmslot::find) becomes the buffer's,
  // as readat(rec.address, false) would read it again: 0 or the error, latched in ctx.
  [[nodiscard]] errnum takerecord(dataContext& ctx, const dmrecord& rec);
  // Makes sure the current record is loaded (read again when it was marked not
  // loaded). 0 or the latched error.
  [[nodiscard]] errnum loadrecord(dataContext& ctx);
  // Marks the record for reading again on the next access.
  void markunloaded() { loaded_ = 0; }
  const recptr& address() const { return address_; }
  bool addressset() const { return addressSet_ != 0; }
  // Locks the buffer's record for `owner` (a task instance, only compared). Another
  // buffer of this process holding the record for the same owner gives 1231
  // (latched); in a multi-user file a lock another workstation holds is waited for
  // (when asked, up to the lock time-out) else 1028 is latched. With checkChanges the
  // buffer is marked for reading again when the file changed since it was loaded.
  // True when locked.
  bool lockrecord(dataContext& ctx, const taskinst* owner, bool wait, bool checkChanges);
  // Lets go of the lock the buffer holds (nothing when none). The address and owner
  // of the lock are cleared.
  void unlockrecord(dataContext& ctx);
  bool holdslock() const { return lockedAddress_.segment != 0; }
  const taskinst* lockowner() const { return lockOwner_; }
  // The number (1-based) of the connection of this buffer's slot that leads to the
  // other buffer's slot; 0 when none (or either is not bound).
  int connectionto(const crb& other) const;
  // Column n holds its own copy of the field reference (type 32). False out of range.
  bool bindcolumnfref(int n, const fref& ref);
  // Column n's initial value from its definition (column 8), when it has one; n = 0:
  // every column without a value.
  void applyinitialvalues(int n);
  // Whether some index of the buffer's definition starts with column n.
  bool isindexedcolumn(int n) const;
  // Piecewise access to a large column (character or binary): read takes up to
  // `count` bytes from `offset` (count 0: all that remain) into the handle, write
  // puts the handle's bytes at `offset` (the value grows as needed; keepSize keeps
  // its length when the bytes fit inside), size puts the value's total length in
  // `count`. `error` gets 0, 1234 for a column or mode out of range, 1109 when memory
  // fails.
  void columnpiece(crbPiece mode, int n, std::int32_t offset, std::int32_t& count, bool keepSize,
                   memhandle& handle, errnum& error);

  // ---- column writing ----
  void setcolumn(int n, fval& value, columnWrite how = {});
  void setcolumninteger(int n, std::int32_t v);
  void setcolumnnumber(int n, double v);
  void setcolumndate(int n, const daterec& d);
  void setcolsubtype(int code, int n);

  // ---- system values (the prefix area) ----
  // negk: the column number -k of system value k; any other reads as 0 and is not
  // written (systemValueNumber).
  std::int32_t sysvalue(int negk);
  void setsysvalue(int negk, std::int32_t value);

  // ---- change marks ----
  bool colchanged(int n) const;
  void markchanged(int n);
  void unmarkchanged(int n);
  void clearchanges();
  bool ischanged();
  bool ispartial(int n) const;
  bool checkrequired();

  // ---- raw readers (no decoding) ----
  // form 3: the fixed bytes; form 4: the data; form 6: code 7 and one byte 1; others
  // length 0.
  void rawcolumn(int n, int& code, const std::uint8_t*& data, std::int32_t& length);
  std::int32_t imageinteger(int n);
  void imagetext(int n, const std::uint8_t*& data, std::int32_t& length, std::uint8_t& charset);
  void imagereftokens(int n, std::uint8_t& code, const std::uint8_t*& data, std::int32_t& length);
  double imagenumber(int n);
  std::int32_t columnstoredlength(int n);
  std::int32_t columndatalength(int n);

  // ---- index-key bytes from the image ----
  // Writes column n (n < 0: system value -n) in the form of `code` into out (capacity
  // bytes, presence byte first when asked); out null: only the length.
  void columnkey(int n, int code, bool presence, std::int32_t capacity, std::uint8_t* out,
                 std::int32_t& length);

  // ---- copying and maintenance ----
  // Target column i := this buffer's column numbers[i] (raw field bytes).
  void copycolumns(int count, const std::int16_t* numbers, crb& target, bool alreadyFlushed);
  // Walks the image's live-list fields: destroy, duplicate, or store them.
  enum class listWalk { destroy, duplicate, store };
  bool walklistrefs(listWalk mode);
  // Every column held outside the record is read whole into its value slot and
  // marked to be written; with freeChains its chain is released and the pointer
  // zeroed (used before a record is written anew).
  void loadoutsidevalues(bool freeChains);
  void truncatetocount();
  void scanall();
  void reconciletypes(const fmtdef& other);

  // ---- the image grammar at work (recimage.h) ----
  void scanimage(int n);
  void decodecolumn(int n);
  bool encodecolumn(int n, fval& value, bool allowOutside, bool alreadyFlushed,
                    std::int32_t& outsideSize);
  // Offset of column n's new field (header + size data bytes); -1 when there is no
  // room (fixed-space mode).
  std::int32_t makeroom(int n, std::int64_t size);
  // Writes a form-4 field of code with the bytes; false when not written.
  bool writeVariable(int n, int code, const std::uint8_t* data, std::int64_t length);
  bool storeOutside(int n, int code, const std::uint8_t* data, std::int32_t length);
  std::int32_t readlimit(int n) const;
  // The field header of column n (scanning as needed) and its offset.
  std::uint8_t fieldheader(int n, std::int32_t& offset);

 protected:
  // Every constructor starts here.
  void initfields();
  // Frees the image, the definition (when owned) and the directory; the buffer is
  // then bound to nothing.
  void freeall() noexcept;
  void build(fmtdef* definition, bool share, bool copy, errnum& error, const crb* tablesFrom);
  void abandon() noexcept;
  void initdirectory();
  void freedirectory() noexcept;
  void resetvalue(int n);
  void ensureownimage();
  void resettoempty();
  // Replaces the image by the validated bytes (copy) or a trusted view.
  void takebytes(const std::uint8_t* bytes, std::int32_t length);
  void afternewimage();
  bool writefield(int n, std::uint8_t header, const std::uint8_t* data, std::int64_t length);
  bool encodeinline(int n, int code, fval& value);
  bool encodeobjectbytes(int n, int code, fval& value, bool allowOutside,
                         std::int32_t& outsideSize, bool alreadyFlushed);
  void destroylivelistat(std::int32_t offset);
  void shiftoffsets(int after, std::int32_t from, std::int32_t delta);
  // The live list named by the form-7 field at `field`, or null when it is gone.
  static lsttype* livePointerAtField(const std::uint8_t* field);
  void readColumnValue(int n, fval& out);

  std::uint32_t tag_ = 0;
  dataContext* context_ = nullptr;
  void* owner_ = nullptr;
  dmslot* slot_ = nullptr;
  crb* nextInSlot_ = nullptr;
  crbOutsideStore* outside_ = nullptr;
  std::int32_t mode_ = crbModeVariable;
  const std::uint8_t* sortTable_ = nullptr;
  const std::uint8_t* upperTable_ = nullptr;
  recptr address_{};
  std::int32_t sequence_ = 0;
  std::uint32_t changeCounter_ = 0;
  const taskinst* lockOwner_ = nullptr;
  std::uint8_t hasRecord_ = 0;
  std::uint8_t addressSet_ = 0;
  std::uint8_t loaded_ = 0;
  std::uint8_t changed_ = 0;
  std::uint8_t reopened_ = 0;
  std::uint8_t keepListsLive_ = 0;
  std::uint8_t holdsLivePointers_ = 0;
  // The definition in use: ownDefinition_'s, or one the caller keeps (null: none).
  fmtdef* definition_ = nullptr;
  memPtr<fmtdef> ownDefinition_;
  recptr lockedAddress_{};
  // Entries and value slots 0..count_ (both empty when count_ is 0 and no directory
  // was made).
  int count_ = 0;
  memArray<crbentry> dir_;
  memArray<memPtr<fval>> values_;
  int scanned_ = 0;
  memhandle image_;
  std::int32_t length_ = 0;
  memcursor cursor_;
  std::uint8_t ownsImage_ = 0;
  std::uint8_t anyRequired_ = 0;
  std::uint8_t fixedSpace_ = 0;
  std::int32_t fixedEnd_ = 0;
  std::uint8_t applyInitial_ = 0;
  // The image was checked or built here (see Trust above).
  std::uint8_t imageChecked_ = 1;
  // Columns that have a place in fixed-space mode.
  int fixedCount_ = 0;

  friend class lsttype;

 private:
  // ---- what the value layer asks (engineRow, engineobjects.h) ----
  // The image after a flush (recunset) of an own image: its length, its bytes.
  std::int32_t diskLength() override;
  void toDisk(std::uint8_t* out) override;
  // The form-4 data of column n for a value read on demand (kind 4); false and
  // length 0 when the column has no form-4 field.
  bool columnBytes(int n, const std::uint8_t*& data, std::int32_t& length) override;
  // setimage with the block as the owned image; raises the error (the block is then
  // freed).
  void setImage(memblock* block) override;
  // appendimage with append; raises the error.
  void appendImage(const std::uint8_t* data, std::int32_t length) override;
  // prepare(true) when there is an image, else prepare(false), within the nesting
  // bound of rebuilding (lsttype.h); raises the damaged-record error beyond it.
  void prepareImage() override;
};

// The value type a column of field type (type, subtype) holds.
std::int32_t directoryType(std::int32_t type, std::uint8_t subtype);

// The width a column takes in a fixed-space image (header excluded), or -1 when the
// column has neither a fixed width nor a variable type. charOnly: only character
// columns count as variable (the fixed rows of kind-0 lists).
std::int64_t fixedColumnWidth(const ftyp& type, bool charOnly);
