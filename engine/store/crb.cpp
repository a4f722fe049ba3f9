// Record buffer: construction, field directory, image ownership, preparing, flushing
// and copying. The image grammar at work is in crbimage.cpp, the column operations in
// crbops.cpp. See crb.h.
#include "engine/store/crb.h"

#include <cstring>
#include <utility>

#include "engine/base/fref.h"
#include "engine/base/storagecodes.h"
#include "engine/store/fmtdef.h"
#include "engine/store/lsttype.h"
#include "engine/store/recimage.h"
#include "platform/scopeguard/scopeguard.h"

namespace {

// The type column k has in a fixed layout: the definition's, or the directory's for a
// column the definition does not have (or without a definition).
ftyp fixedLayoutType(const fmtdef* definition, const crbentry& entry, int k) {
  ftyp t;
  if (definition != nullptr && k <= definition->fieldcount()) {
    definition->fieldtype(k, t);
  } else {
    t.type = entry.type;
    t.subtype = entry.subtype;
  }
  return t;
}

}  // namespace

std::int32_t directoryType(std::int32_t type, std::uint8_t subtype) {
  if (type >= ftChar) return type;
  // Field types of older definitions hold values of the type their code reads as.
  return valueTypeOfStorage(storageTypeOf(type, subtype));
}

// Upper bound of the bytes a column's value can take in a fixed layout, or -1 when there is none.
// A variable column needs its maximum length plus a length field that grows with it: length 253
// gives 254, 254 gives 257, 65535 gives 65538 and 65536 gives 65541. A negative length counts as
// 0. With charOnly, variable types other than ftChar also give -1.
std::int64_t fixedColumnWidth(const ftyp& type, bool charOnly) {
  int code = storageTypeOf(type.type, type.subtype);
  std::int64_t w = storageWidth(code);
  if (w > 0) return w;
  bool variable = charOnly ? (type.type == ftChar) : type.isVarLength();
  if (!variable) return -1;
  std::int64_t m = type.length < 0 ? 0 : type.length;
  if (m < 254) return m + 1;
  if (m < 65536) return m + 3;
  return m + 5;
}

// ---------------------------------------------------------------------------------
// Construction

void crb::initfields() {
  tag_ = crbTag;
  mode_ = crbModeVariable;
  memMarkLive(this, sizeof(crb));
}

// A constructor that fails leaves nothing behind: no memory, no liveness entry.
void crb::abandon() noexcept {
  freeall();
  tag_ = 0;
  memMarkDead(this);
}

crb::crb(errnum& error) {
  initfields();
  error = 0;
  // No destructor runs for an object whose constructor throws, so this guard has to undo the
  // liveness entry and free the directory and image. It is set before the first call that can
  // fail.
  const auto undo = onException([this] { abandon(); });
  initdirectory();
  prepare(false);
}

crb::crb(fmtdef* definition, bool share, bool copy, errnum& error, const crb* tablesFrom) {
  initfields();
  error = 0;
  const auto undo = onException([this] { abandon(); });
  build(definition, share, copy, error, tablesFrom);
}

// Three ownership cases: share takes over the caller's definition, neither flag borrows it (it
// must outlive the buffer), and copy without share makes a private copy. If that copy fails, the
// error is reported through `error` and the buffer is still completed, with no definition and so
// no columns.
void crb::build(fmtdef* definition, bool share, bool copy, errnum& error, const crb* tablesFrom) {
  if (tablesFrom != nullptr) {
    sortTable_ = tablesFrom->sortTable_;
    upperTable_ = tablesFrom->upperTable_;
  }
  if (definition != nullptr) {
    if (share || !copy) {
      definition_ = definition;
      if (share) ownDefinition_.reset(definition);
    } else {
      errnum e = 0;
      memPtr<fmtdef> own = memMake<fmtdef>(*definition, e);
      if (e != 0) {
        error = e;
      } else {
        definition_ = own.get();
        ownDefinition_ = std::move(own);
      }
    }
  }
  initdirectory();
  prepare(false);
}

crb::crb(crb& source, errnum& error) {
  initfields();
  error = 0;
  const auto undo = onException([this] { abandon(); });
  copyfrom(source, true);
}

crb::~crb() {
  freeall();
  tag_ = 0;
  memMarkDead(this);
}

void crb::release() noexcept { memDelete(this); }

// The caller owns the result. On an error the half-made copy is still held by the smart pointer,
// which frees it as the raise unwinds.
crb* crb::duplicate() {
  errnum e = 0;
  memPtr<crb> copy = memMake<crb>(*this, e);
  if (e != 0) raiseError(e);
  return copy.release();
}

// The memory is probed before the tag is read, so a stray pointer gives false. The destructor
// zeroes the tag, which makes a destroyed buffer fail the test as long as its memory is still
// readable.
bool crb::isValid(const void* p) {
  if (!isWritablePointer(p, static_cast<std::uint16_t>(sizeof(crb)))) return false;
  return static_cast<const crb*>(p)->tag_ == crbTag;
}

// ---------------------------------------------------------------------------------
// As the value layer sees a buffer (engineRow)

std::int32_t crb::diskLength() {
  // Pending values are encoded first because that can change the length of the image. An image
  // that is only viewed has nothing to flush and is reported as it is.
  if (ownsimage()) recunset(false, false);
  return imagelength();
}

// Writes length_ bytes without knowing the room at out, so the caller sizes it from diskLength()
// and changes no column in between.
void crb::toDisk(std::uint8_t* out) {
  if (ownsimage()) recunset(false, false);
  if (length_ > 0) std::memcpy(out, imagedata(), static_cast<std::size_t>(length_));
}

void crb::setImage(memblock* block) {
  memhandle taken;
  taken.adoptBlock(block);
  const errnum e = setimage(&taken, true, false);
  if (e != 0) raiseError(e);  // `taken` still holds the block and frees it
}

void crb::appendImage(const std::uint8_t* data, std::int32_t length) {
  const errnum e = appendimage(data, length, true);
  if (e != 0) raiseError(e);
}

// Call this after the last appendImage(): it makes prepare() check the collected bytes as a whole.
// The nesting counter lives for the duration of the call, so rows within rows add up and too deep
// a chain raises instead of exhausting the stack.
void crb::prepareImage() {
  listNesting depth;
  if (!depth.ok()) raiseError(errBadPointer);
  prepare(imagelength() > 0);
}

// ---------------------------------------------------------------------------------
// Directory and values

void crb::initdirectory() {
  // Rebuilds the directory from the definition and drops all values and any fixed layout, so
  // pending values must be flushed before. Columns count from 1; entry 0 exists too, hence n + 1
  // elements for n columns.
  freedirectory();
  int n = definition_ ? definition_->fieldcount() : 0;
  if (n > crbMaxColumns) n = crbMaxColumns;
  dir_.resize(n + 1);
  values_.resize(n + 1);
  count_ = n;
  for (int k = 0; k <= n; ++k) values_[k] = memMake<fval>();
  anyRequired_ = 0;
  for (int k = 1; k <= n; ++k) {
    ftyp t;
    definition_->fieldtype(k, t);
    dir_[k].type = directoryType(t.type, t.subtype);
    dir_[k].subtype = t.subtype;
    dir_[k].colflags = static_cast<std::uint8_t>(definition_->getcol4(k) & 0x0F);
    if (dir_[k].colflags & colRequired) anyRequired_ = 1;
  }
  scanned_ = 0;
  fixedSpace_ = 0;
}

void crb::freedirectory() noexcept {
  values_.freeAll();
  dir_.freeAll();
  count_ = 0;
  scanned_ = 0;
}

// Makes room for column k and some spare ones, so that adding columns one by one does not grow the
// arrays each time. For k = 5 the last entry is 14, and count_ becomes 14, not 5. A k that already
// exists or exceeds crbMaxColumns changes nothing.
void crb::growdirectory(int k) {
  if (k <= count_ || k > crbMaxColumns) return;
  const int n = k + crbDirectorySlack - 1;  // entries 0..k+9
  const int first = dir_.size();          // count_ + 1 (0 before any directory)
  // Everything that can fail comes first, so that a failure leaves the directory as
  // it was.
  memArray<memPtr<fval>> fresh;
  fresh.reserve(n + 1 - first);
  for (int i = first; i <= n; ++i) fresh.push_back(memMake<fval>());
  dir_.reserve(n + 1);
  values_.reserve(n + 1);
  for (int i = first; i <= n; ++i) {
    crbentry e;
    e.type = ftPacked;
    e.subtype = 0;
    e.stale = 1;
    e.colflags = colRequired;
    e.flags = 0;
    // The new columns lie in no fixed place: they read as the end of the image.
    e.offset = fixedSpace_ ? fixedEnd_ - 1 : 0;
    dir_.push_back(e);
  }
  for (memPtr<fval>& v : fresh) values_.push_back(std::move(v));
  count_ = n;
  if (fixedSpace_) scanned_ = count_;
}

// Turns the value of column n back into a reference to the column in this buffer. Clearing
// entToWrite drops a pending change, so recunset() will not encode it. The index is not checked
// here.
void crb::resetvalue(int n) {
  crbentry& e = dir_[n];
  e.flags &= static_cast<std::uint8_t>(~(entToWrite | entChanged | entPartial));
  values_[n]->setColumnRef(e.type, e.subtype, this, n);
  e.stale = 0;
}

std::int32_t crb::readlimit(int n) const {
  if (definition_ == nullptr || n < 1) return 0;
  ftyp t;
  definition_->fieldtype(n, t);
  return t.length;
}

// ---------------------------------------------------------------------------------
// Lifetime of the whole buffer

void crb::freeall() noexcept {
  // Drops image, definition and directory, but leaves the mode, tables, address, sequence and
  // record flags as they are; copyfrom() relies on overwriting those itself.
  slot_ = nullptr;
  nextInSlot_ = nullptr;
  outside_ = nullptr;
  image_.free();
  cursor_ = memcursor();
  length_ = 0;
  definition_ = nullptr;
  ownDefinition_.reset();
  freedirectory();
  fixedSpace_ = 0;
  holdsLivePointers_ = 0;
}

// Brings values and image into step. With a record, the image rules: the columns are only marked
// stale and get read later. Without one, the values rule: the record's identity is wiped, the
// image becomes an empty one and each value is cleared to its column type, so nothing is stale.
void crb::prepare(bool hasRecord) {
  hasRecord_ = hasRecord ? 1 : 0;
  loaded_ = 1;
  changed_ = 0;
  if (hasRecord) {
    for (int k = 1; k <= count_; ++k) dir_[k].stale = 1;
    if (!imageChecked_) {
      // Bytes appended piece by piece are checked once they are complete.
      errnum e = validateImage(imagedata(), length_, false);
      if (e != 0) {
        // Empty the buffer before raising, so that a caller who catches the error does not hold an
        // image that failed the check.
        resettoempty();
        raiseError(e);
      }
      imageChecked_ = 1;
    }
    // Byte 0 holds the prefix length p, and at least one byte must follow the prefix at offset p +
    // 1. With p = 4, a length of 5 is replaced by an empty image (4 + 1 >= 5) while 6 is accepted.
    // The minimum length is tested first so that byte 0 is only read when it exists.
    if (length_ < imageMinimalLength ||
        static_cast<std::int32_t>(imagedata()[0]) + 1 >= length_) {
      resettoempty();
    }
    if (slot_ != nullptr) {
      addressSet_ = address_.segment != 0 ? 1 : 0;
      sequence_ = imageSystemValue(imagedata(), length_, 1);
    }
  } else {
    address_ = recptr();
    addressSet_ = 0;
    sequence_ = 0;
    lockOwner_ = nullptr;
    setimagelength(0, nullptr);
    for (int k = 1; k <= count_; ++k) {
      crbentry& e = dir_[k];
      values_[k]->clearToType(e.type, e.subtype, e.colflags);
      e.stale = 0;
      e.flags &= static_cast<std::uint8_t>(~(entToWrite | entChanged | entPartial));
    }
  }
  // Offsets found in the old image no longer hold, so scanning starts over. A fixed layout keeps
  // its offsets, as they do not depend on the contents.
  if (!fixedSpace_) scanned_ = 0;
}

void crb::resettoempty() {
  setimagelength(0, nullptr);
  if (!fixedSpace_) scanned_ = 0;
}

// Lays down an empty image: prefix length, p zero bytes, end marker. For p = 4 that is 6 bytes,
// with 4 in byte 0 and the marker in byte 5. In a fixed layout the length is fixedEnd_ whatever p
// is. With a cursor the image is written into the caller's memory, which must have room for it.
void crb::setimagelength(int p, const memcursor* cursor) {
  std::int32_t L = fixedSpace_ ? fixedEnd_ : p + 2;
  if (L < imageMinimalLength) L = imageMinimalLength;
  if (cursor == nullptr) {
    if (image_.capacity() < L && !image_.resize(L + crbImageSlack)) raiseOutOfMemory();
    image_.setUsed(L);
    cursor_ = memcursor(image_.block(), 0);
  } else {
    cursor_ = *cursor;
  }
  length_ = L;
  imageChecked_ = 1;
  std::uint8_t* b = imagedata();
  if (b == nullptr) return;
  if (L > 2) std::memset(b, 0, static_cast<std::size_t>(L));
  b[0] = static_cast<std::uint8_t>(p);
  b[L - 1] = imageEndMarker;
}

// Encodes the changed values into the image and returns its length plus the bytes reported as kept
// outside, capped at the largest 32-bit value. A viewed image is not written to: the call returns
// 0, or raises when strict.
std::int32_t crb::recunset(bool allowOutside, bool strict) {
  if (length_ == 0 || !ownsimage()) {
    if (strict) raiseError(errRecunsetBadPointer);
    return 0;
  }
  std::int64_t outside = 0;
  for (int k = 1; k <= count_; ++k) {
    crbentry& e = dir_[k];
    // A stale value is older than the image, so writing it would overwrite newer bytes.
    if (e.stale || (e.flags & entPartial)) continue;
    fval& v = *values_[k];
    bool write = (e.flags & entToWrite) != 0;
    if (!write) {
      // A list, definition or row can be changed through its own object without this buffer
      // setting entToWrite, so the object is asked directly. The comparison with this keeps a
      // column that refers to its own buffer from being flushed into itself.
      switch (v.kind()) {
        case skList: {
          lsttype* list = static_cast<lsttype*>(v.heldList());
          if (list != nullptr && list != this && lsttype::isValid(list) && list->listchanged())
            write = true;
          break;
        }
        case skDefinition: {
          fmtdef* def = static_cast<fmtdef*>(v.heldDefinition());
          if (def != nullptr && def->changed()) write = true;
          break;
        }
        case skRow: {
          crb* row = static_cast<crb*>(v.heldRow());
          if (row != nullptr && row != this && row->ischanged()) write = true;
          break;
        }
        default:
          break;
      }
    }
    if (!write) continue;
    std::int32_t size = 0;
    encodecolumn(k, v, allowOutside, false, size);
    // Cleared only after encoding, so a column whose encoding raises stays marked for the next
    // flush.
    e.flags &= static_cast<std::uint8_t>(~entToWrite);
    outside += size;
  }
  image_.setUsed(length_);
  std::int64_t total = length_ + outside;
  return total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(total);
}

// Carries the record over to a new column layout. The order matters: pending values are encoded
// while the old directory still exists, since initdirectory() destroys them, and only then are the
// new columns marked for reading from the image. A viewed image is dropped and the buffer ends up
// empty.
void crb::reload() {
  bool hadImage = length_ > 0;
  fixedSpace_ = 0;
  if (ownsimage() && length_ > 0) {
    recunset(true, true);
  } else {
    cursor_ = memcursor();
    length_ = 0;
    hadImage = false;
  }
  initdirectory();
  if (hadImage) {
    prepare(true);
  } else {
    prepare(false);
  }
}

// With owns the buffer takes the definition over; with copy alone it makes its own; with neither
// it borrows, and the caller must keep the definition alive. A failed copy returns before anything
// has changed. Passing the current definition again changes ownership only and does not reload.
errnum crb::setdefinition(fmtdef* definition, bool owns, bool copy) {
  if (definition == definition_) {
    // Only the ownership changes.
    if (owns && ownDefinition_ == nullptr) ownDefinition_.reset(definition);
    if (!owns && ownDefinition_ != nullptr) (void)ownDefinition_.release();
    return 0;
  }
  fmtdef* use = definition;
  memPtr<fmtdef> own(owns ? definition : nullptr);
  if (definition != nullptr && !owns && copy) {
    errnum e = 0;
    own = memMake<fmtdef>(*definition, e);
    if (e != 0) return e;
    use = own.get();
  }
  definition_ = use;
  ownDefinition_ = std::move(own);
  reload();
  return 0;
}

// Replaces everything in this buffer. An owned definition is duplicated and a borrowed one stays
// borrowed. The data then goes column by column when there is a definition, or as raw image bytes
// when there is none. The source is not const because its pending values may be flushed and its
// columns read on the way.
void crb::copyfrom(crb& source, bool withData) {
  if (&source == this) return;
  freeall();
  context_ = source.context_;
  mode_ = source.mode_;
  sortTable_ = source.sortTable_;
  upperTable_ = source.upperTable_;
  address_ = source.address_;
  sequence_ = source.sequence_;
  changeCounter_ = source.changeCounter_;
  hasRecord_ = source.hasRecord_;
  addressSet_ = source.addressSet_;
  loaded_ = source.loaded_;
  keepListsLive_ = source.keepListsLive_;
  holdsLivePointers_ = 0;
  applyInitial_ = source.applyInitial_;
  if (source.definition_ != nullptr) {
    if (source.ownDefinition_ != nullptr) {
      errnum e = 0;
      memPtr<fmtdef> copy = memMake<fmtdef>(*source.definition_, e);
      if (e == 0) {
        definition_ = copy.get();
        ownDefinition_ = std::move(copy);
      }
    } else {
      definition_ = source.definition_;
    }
  }
  initdirectory();
  if (!withData) {
    // Layout only: this also wipes the address, sequence and record flag copied above.
    prepare(false);
    return;
  }
  if (definition_ != nullptr) {
    // Column by column: each value assigned from the source's and made owned.
    setimagelength(0, nullptr);
    hasRecord_ = 1;
    loaded_ = 1;
    int n = count_ < source.count_ ? count_ : source.count_;
    for (int k = 1; k <= n; ++k) {
      fval* v = source.columnvalue(k);
      if (v == nullptr) continue;
      fval own;
      own.assign(*v);
      own.makeOwned();
      fval& slot = *values_[k];
      slot.move(own);
      dir_[k].stale = 0;
      // Marks the value as pending so that the recunset() below encodes it into the still empty
      // image.
      dir_[k].flags |= entToWrite;
    }
    recunset(false, false);
    changed_ = 0;
  } else {
    if (source.ownsimage()) source.recunset(false, false);
    takebytes(source.imagedata(), source.length_);
    imageChecked_ = source.imageChecked_;
    // Live lists stay with the source; a copy holds them in their stored form.
    if (source.holdsLivePointers_) {
      holdsLivePointers_ = 1;
      walklistrefs(listWalk::duplicate);
    }
    prepare(true);
    changed_ = 0;
  }
  // The slot is set only now because prepare(true) would otherwise reread sequence_ from the
  // image. nextInSlot_ stays null: the copy refers to the slot without being linked into its
  // chain.
  if (source.slot_ != nullptr) {
    slot_ = source.slot_;
    outside_ = source.outside_;
    // A prefix of at least 4 bytes holds the sequence big-endian in bytes 1 to 4, so 258 is stored
    // there as 0, 0, 1, 2. A shorter prefix has no room, and the number goes in as a system value
    // instead.
    if (sequence_ != 0 && length_ >= 5 && imagedata()[0] >= 4) {
      putBE32(static_cast<std::uint32_t>(sequence_), imagedata() + 1);
    } else if (sequence_ != 0) {
      setsysvalue(-1, sequence_);
      changed_ = 0;
    }
  }
}

void crb::swap(crb& other) {
  if (&other == this) return;
  // Exchange everything but the liveness registration (both stay live at their own
  // addresses); the value slots' column references are moved to their new buffer.
  auto exchange = [](auto& a, auto& b) {
    using std::swap;
    swap(a, b);
  };
  exchange(context_, other.context_);
  exchange(owner_, other.owner_);
  exchange(slot_, other.slot_);
  exchange(nextInSlot_, other.nextInSlot_);
  exchange(outside_, other.outside_);
  exchange(mode_, other.mode_);
  exchange(sortTable_, other.sortTable_);
  exchange(upperTable_, other.upperTable_);
  exchange(address_, other.address_);
  exchange(sequence_, other.sequence_);
  exchange(changeCounter_, other.changeCounter_);
  exchange(lockOwner_, other.lockOwner_);
  exchange(hasRecord_, other.hasRecord_);
  exchange(addressSet_, other.addressSet_);
  exchange(loaded_, other.loaded_);
  exchange(changed_, other.changed_);
  exchange(keepListsLive_, other.keepListsLive_);
  exchange(holdsLivePointers_, other.holdsLivePointers_);
  exchange(definition_, other.definition_);
  exchange(ownDefinition_, other.ownDefinition_);
  exchange(lockedAddress_, other.lockedAddress_);
  exchange(count_, other.count_);
  exchange(dir_, other.dir_);
  exchange(values_, other.values_);
  exchange(scanned_, other.scanned_);
  exchange(length_, other.length_);
  exchange(anyRequired_, other.anyRequired_);
  exchange(fixedSpace_, other.fixedSpace_);
  exchange(fixedEnd_, other.fixedEnd_);
  exchange(fixedCount_, other.fixedCount_);
  exchange(applyInitial_, other.applyInitial_);
  exchange(imageChecked_, other.imageChecked_);
  // The image blocks travel with their cursors.
  exchange(cursor_, other.cursor_);
  // Both blocks are taken out before either is adopted, so neither handle frees a block that the
  // other still needs. As each cursor moves with its block, ownsimage() gives the same answer for
  // the exchanged contents.
  memblock* a = image_.takeBlock();
  memblock* b = other.image_.takeBlock();
  image_.adoptBlock(b);
  other.image_.adoptBlock(a);
  // Column references name their buffer, so after the exchange they would still point at the other
  // one. This has to follow the exchange of count_, dir_ and values_.
  for (int k = 1; k <= count_; ++k)
    if (values_[k]->kind() == skColumn) values_[k]->setColumnRef(dir_[k].type, values_[k]->subtype(), this, k);
  for (int k = 1; k <= other.count_; ++k)
    if (other.values_[k]->kind() == skColumn)
      other.values_[k]->setColumnRef(other.dir_[k].type, other.values_[k]->subtype(), &other, k);
}

// ---------------------------------------------------------------------------------
// Image handling

void crb::imageposition(memcursor& cursor, std::int32_t& length) const {
  cursor = cursor_;
  length = length_;
}

bool crb::ownsimage() const {
  // True only when the cursor stands at the start of the buffer's own block. A cursor into other
  // memory, or further into the own block, is a view, which must go through ensureownimage()
  // before it is written.
  return cursor_.block != nullptr && cursor_.block == image_.block() && cursor_.offset == 0;
}

// Copies the image as it stands: unlike toDisk(), values still marked entToWrite are not encoded
// first.
void crb::copyimage(memhandle& out, bool copy) {
  if (ownsimage()) image_.setUsed(length_);
  (void)copy;
  out.free();
  if (!out.resize(length_ + 4)) raiseOutOfMemory();
  if (length_ > 0) std::memcpy(out.data(), imagedata(), static_cast<std::size_t>(length_));
  out.setUsed(length_);
}

// Sets the length without filling the bytes; the caller writes them. A size of 0 gives an own
// block with length_ 0, from which appendimage() starts at offset 0.
void crb::reserveimage(std::int32_t size) {
  if (size < 0) size = 0;
  if (image_.empty() || image_.capacity() < size || size == 0) {
    if (!image_.resize(size + crbImageSlack)) raiseOutOfMemory();
  }
  length_ = size;
  cursor_ = memcursor(image_.block(), 0);
  image_.setUsed(size);
}

void crb::takebytes(const std::uint8_t* bytes, std::int32_t length) {
  if (length < 0) length = 0;
  // The bytes may lie in the own handle: stage them when the handle must grow.
  if (image_.capacity() < length) {
    memhandle fresh;
    if (!fresh.resize(length + crbImageSlack)) raiseOutOfMemory();
    if (length > 0) std::memcpy(fresh.data(), bytes, static_cast<std::size_t>(length));
    image_ = std::move(fresh);
  } else if (length > 0 && bytes != image_.data()) {
    // A view into the middle of the own block makes source and target overlap, which memmove
    // allows.
    std::memmove(image_.data(), bytes, static_cast<std::size_t>(length));
  }
  image_.setUsed(length);
  cursor_ = memcursor(image_.block(), 0);
  length_ = length;
}

void crb::afternewimage() {
  for (int k = 1; k <= count_; ++k) dir_[k].stale = 1;
  loaded_ = 1;
  hasRecord_ = 1;
  if (!fixedSpace_) scanned_ = 0;
  changed_ = 0;
}

errnum crb::loadimage(const std::uint8_t* bytes, std::int32_t length) {
  errnum e = validateImage(bytes, length, false);
  if (e != 0) return e;
  takebytes(bytes, length);
  imageChecked_ = 1;
  holdsLivePointers_ = 0;
  afternewimage();
  return 0;
}

// The bytes are checked before any member changes, so on an error the old record stays. Without
// copy the memory is only viewed and must outlive its use here; recunset() writes nothing to it
// until ensureownimage() has made a copy.
errnum crb::adoptimage(const memcursor& cursor, std::int32_t length, bool copy) {
  const std::uint8_t* bytes = cursor.address();
  errnum e = validateImage(bytes, length, false);
  if (e != 0) return e;
  if (copy) {
    takebytes(bytes, length);
  } else {
    cursor_ = cursor;
    length_ = length;
  }
  imageChecked_ = 1;
  holdsLivePointers_ = 0;
  afternewimage();
  return 0;
}

// Skips validateImage() yet marks the image as checked, so no later step will test it and the
// caller must pass only well-formed bytes. Unlike adoptimage(), it leaves hasRecord_, loaded_ and
// changed_ alone.
void crb::viewtrusted(const memcursor& cursor, std::int32_t length, bool copy) {
  if (copy) {
    takebytes(cursor.address(), length);
  } else {
    cursor_ = cursor;
    length_ = length;
  }
  imageChecked_ = 1;
  for (int k = 1; k <= count_; ++k) dir_[k].stale = 1;
  if (!fixedSpace_) scanned_ = 0;
}

errnum crb::appendimage(const std::uint8_t* bytes, std::int32_t length, bool append) {
  if (length < 0) return errBadPointer;
  if (!append) return loadimage(bytes, length);
  ensureownimage();
  std::int64_t total = static_cast<std::int64_t>(length_) + length;
  // The sum is formed in 64 bits, and this limit keeps it within the 32-bit length_.
  if (total > 0x7FFFFF00) raiseOutOfMemory();
  if (image_.capacity() < total) {
    // Stage bytes that lie in the own handle before it moves.
    memhandle fresh;
    if (!fresh.resize(static_cast<std::int32_t>(total) + crbImageSlack)) raiseOutOfMemory();
    if (length_ > 0) std::memcpy(fresh.data(), imagedata(), static_cast<std::size_t>(length_));
    if (length > 0) std::memcpy(fresh.data() + length_, bytes, static_cast<std::size_t>(length));
    image_ = std::move(fresh);
  } else if (length > 0) {
    std::memmove(image_.data() + length_, bytes, static_cast<std::size_t>(length));
  }
  length_ = static_cast<std::int32_t>(total);
  image_.setUsed(length_);
  cursor_ = memcursor(image_.block(), 0);
  // Unchecked until prepare(true) or checkimage() sees the whole image.
  imageChecked_ = 0;
  holdsLivePointers_ = 0;
  return 0;
}

// Returns the error and leaves the image in place, where prepare(true) would empty the buffer and
// raise.
errnum crb::checkimage() {
  if (imageChecked_) return 0;
  errnum e = validateImage(imagedata(), length_, false);
  if (e != 0) return e;
  imageChecked_ = 1;
  return 0;
}

// With copy the handle is ignored, and the image currently viewed becomes the buffer's own.
// Otherwise an empty handle gives an empty image, owns moves the block out of the handle, and
// without owns the handle's block is only viewed and must stay alive. A failed check leaves buffer
// and handle untouched.
errnum crb::setimage(memhandle* handle, bool owns, bool copy) {
  if (copy) {
    ensureownimage();
    return 0;
  }
  if (handle == nullptr || handle->empty()) {
    image_.free();
    setimagelength(0, nullptr);
    afternewimage();
    return 0;
  }
  errnum e = validateImage(handle->data(), handle->used(), false);
  if (e != 0) return e;
  if (owns) {
    image_.adoptBlock(handle->takeBlock());
    cursor_ = memcursor(image_.block(), 0);
    length_ = image_.used();
  } else {
    cursor_ = memcursor(handle->block(), 0);
    length_ = handle->used();
  }
  imageChecked_ = 1;
  holdsLivePointers_ = 0;
  afternewimage();
  return 0;
}



// Flushes first so that the caller receives the old record with its pending changes. The incoming
// image is checked before the blocks change places, so on an error each side keeps its own. An
// empty handle leaves this buffer with a new empty image.
errnum crb::swapimage(memhandle& handle) {
  if (ownsimage()) recunset(true, false);
  if (!handle.empty()) {
    errnum e = validateImage(handle.data(), handle.used(), false);
    if (e != 0) return e;
  }
  image_.setUsed(length_);
  memblock* mine = image_.takeBlock();
  image_.adoptBlock(handle.takeBlock());
  handle.adoptBlock(mine);
  if (image_.empty()) {
    setimagelength(0, nullptr);
  } else {
    cursor_ = memcursor(image_.block(), 0);
    length_ = image_.used();
    imageChecked_ = 1;
  }
  holdsLivePointers_ = 0;
  prepare(true);
  return 0;
}

// Takes over only the bytes of the source and reads them with this buffer's own definition and
// directory, unlike copyfrom(). An image not yet checked in the source is checked by
// prepare(true).
void crb::adoptrowimage(crb& source) {
  if (source.ownsimage()) source.recunset(true, false);
  takebytes(source.imagedata(), source.length_);
  imageChecked_ = source.imageChecked_;
  prepare(true);
  changed_ = 0;
}

// Copy on write: turns a view into an own image before the bytes are changed. Callers must fetch
// imagedata() again afterwards, since the address may differ.
void crb::ensureownimage() {
  if (ownsimage()) return;
  if (length_ <= 0 || imagedata() == nullptr) {
    setimagelength(0, nullptr);
    return;
  }
  takebytes(imagedata(), length_);
}

// Resizes the prefix in place and keeps the columns' bytes. Going from 0 to 4 in a 10-byte image
// moves the 9 bytes behind byte 0 from offset 1 to 5, zeroes bytes 1 to 4 and gives length 14. A p
// outside 0..imageMaxPrefix is ignored.
void crb::setprefixlength(int p) {
  if (p < 0 || p > imageMaxPrefix) return;
  ensureownimage();
  std::uint8_t* b = imagedata();
  int old = b[0];
  int delta = p - old;
  if (delta == 0) return;
  std::int64_t newLength = static_cast<std::int64_t>(length_) + delta;
  if (delta > 0 && image_.capacity() < newLength) {
    if (!image_.resize(static_cast<std::int32_t>(newLength) + crbImageSlack)) raiseOutOfMemory();
    cursor_ = memcursor(image_.block(), 0);
    b = imagedata();
  }
  std::size_t tail = static_cast<std::size_t>(length_ - (old + 1));
  // The tail must move before the gap is zeroed, because the gap covers its old first bytes.
  std::memmove(b + p + 1, b + old + 1, tail);
  if (delta > 0) std::memset(b + old + 1, 0, static_cast<std::size_t>(delta));
  b[0] = static_cast<std::uint8_t>(p);
  length_ = static_cast<std::int32_t>(newLength);
  image_.setUsed(length_);
  // Only scanned entries hold an offset into this image; the others get theirs when they are
  // scanned.
  for (int k = 1; k <= scanned_ && k <= count_; ++k) dir_[k].offset += delta;
  if (fixedSpace_) fixedEnd_ += delta;
}

// Gives each column a place of one byte plus its largest width. With p = 0 and widths 4 and 8 the
// offsets are 1 and 6, the end marker falls at 15 and fixedEnd_ is 16, the same as
// fixedimagesize(0). Only the directory is set here; the bytes are laid down by setimagelength().
// All columns count as scanned, since their offsets are known.
void crb::layoutfixedspace(int p) {
  std::int64_t off = p + 1;
  for (int k = 1; k <= count_; ++k) {
    dir_[k].offset = static_cast<std::int32_t>(off);
    std::int64_t w = fixedColumnWidth(fixedLayoutType(definition_, dir_[k], k), false);
    if (w < 0) w = 0;  // such a layout is refused by fixedimagesize
    off += 1 + w;
    if (off > crbUnlimitedSize) off = crbUnlimitedSize;
  }
  fixedSpace_ = 1;
  fixedCount_ = count_;
  fixedEnd_ = static_cast<std::int32_t>(off + 1 > crbUnlimitedSize ? crbUnlimitedSize : off + 1);
  scanned_ = count_;
}

// Serves as the test before layoutfixedspace(): crbUnlimitedSize means that a column has no upper
// bound or that the sum reaches the limit. The base of p + 2 covers the length byte, the prefix
// and the end marker.
std::int32_t crb::fixedimagesize(int p) const {
  std::int64_t size = p + 2;
  for (int k = 1; k <= count_; ++k) {
    const std::int64_t w = fixedColumnWidth(fixedLayoutType(definition_, dir_[k], k), false);
    if (w < 0) return crbUnlimitedSize;
    size += 1 + w;
    if (size >= crbUnlimitedSize) return crbUnlimitedSize;
  }
  return static_cast<std::int32_t>(size);
}
