/*
 * Keeps a sorted array of fixed-size entries in one memory handle: a header with a big-endian
 * count and a tag, then entries of k key bytes and a 4-byte payload. Callers fill the key buffer,
 * and search, insertkey and removekey compare that buffer with the entries. Inserts and removals
 * end in storeCount, which writes the cached count back to the header. Another keyblock attached
 * to the same handle reads the count only while attaching, so it misses later changes. For field
 * names the payload is a field number, and findname confirms a hit against the full name in the
 * fmtdef.
 */
#include "engine/store/keyblock.h"

#include <cstring>

#include "engine/base/byteorder.h"
#include "engine/base/charset.h"
#include "engine/base/errors.h"
#include "engine/base/shortstr.h"
#include "engine/store/fmtdef.h"

namespace {

// The most entries a block of `used` bytes can hold with entries of `entrySize`.
std::int32_t entriesThatFit(std::int32_t used, int entrySize) {
  if (used < keyblockHeaderSize || entrySize <= 0) return 0;
  // The division drops a partial last entry: 25 bytes after the header hold 2 entries of 10 bytes.
  return (used - keyblockHeaderSize) / entrySize;
}

}  // namespace

// The key buffer belongs to the caller and must have room for k + 4 bytes, because the payload is
// written directly behind the key.
keyblock::keyblock(memhandle* handle, int k, std::uint8_t* keyBuffer)
    : handle_(handle), k_(k), entrySize_(k + 4), key_(keyBuffer) {
  attach();
}

// With create set, the block lives in ownHandle_ and is freed by the destructor; a null handle
// would make insertkey and removeat do nothing.
keyblock::keyblock(int k, std::uint8_t* keyBuffer, bool create)
    : k_(k), entrySize_(k + 4), key_(keyBuffer) {
  if (create) {
    handle_ = &ownHandle_;
    owns_ = true;
    newblock(ownHandle_, 0);
    count_ = 0;
  }
}

keyblock::keyblock(memhandle* handle)
    : handle_(handle), k_(nameIndexKeyWidth), entrySize_(nameIndexKeyWidth + 4), key_(ownKey_) {
  attach();
}

keyblock::~keyblock() {
  if (owns_) ownHandle_.free();
}

void keyblock::attach() {
  if (handle_ == nullptr) return;
  if (handle_->empty() || handle_->used() < keyblockHeaderSize) {
    // A missing block, or one too short for its header: the empty block.
    std::int32_t old = handle_->empty() ? 0 : handle_->used();
    if (handle_->capacity() < keyblockHeaderSize &&
        !handle_->resizeZeroed(keyblockHeaderSize)) {
      raiseOutOfMemory();
    }
    // Only the bytes after the old content are zeroed. A count surviving in the old bytes does no
    // harm, since no entry fits behind a bare header and the count is cut to 0 below.
    std::memset(handle_->data() + old, 0, static_cast<std::size_t>(keyblockHeaderSize - old));
    handle_->setUsed(keyblockHeaderSize);
  }
  std::uint32_t stored = getBE32(handle_->data());
  std::int32_t fit = entriesThatFit(handle_->used(), entrySize_);
  // Never trust the stored count beyond what the bytes hold.
  count_ = stored > static_cast<std::uint32_t>(fit) ? fit : static_cast<std::int32_t>(stored);
}

void keyblock::newblock(memhandle& handle, std::uint16_t tag) {
  handle.free();
  if (!handle.resizeZeroed(keyblockHeaderSize)) raiseOutOfMemory();
  std::memset(handle.data(), 0, keyblockHeaderSize);
  putBE16(tag, handle.data() + 4);
  handle.setUsed(keyblockHeaderSize);
}

// Empties the block but keeps its memory, where newblock frees the handle first.
void keyblock::resetblock(std::uint16_t tag) {
  if (handle_ == nullptr) return;
  if (handle_->capacity() < keyblockHeaderSize && !handle_->resizeZeroed(keyblockHeaderSize))
    raiseOutOfMemory();
  std::memset(handle_->data(), 0, keyblockHeaderSize);
  putBE16(tag, handle_->data() + 4);
  handle_->setUsed(keyblockHeaderSize);
  count_ = 0;
}

// Refuses a block whose count exceeds its bytes, while attach merely lowers the count. A tag of 0
// accepts whatever tag is stored.
bool keyblock::validate(const memhandle* handle, int k, std::uint16_t tag) {
  if (handle == nullptr || handle->empty() || handle->data() == nullptr) return false;
  std::int64_t used = handle->used();
  if (used < keyblockHeaderSize || used > handle->capacity()) return false;
  // Held in 64 bits so that a huge stored count cannot overflow the product below. With k = 6, a
  // count of 3 needs 30 bytes after the header; surplus bytes are accepted.
  std::int64_t count = getBE32(handle->data());
  if (keyblockHeaderSize + count * (k + 4) > used) return false;
  if (tag != 0 && getBE16(handle->data() + 4) != tag) return false;
  return true;
}

void keyblock::setkey(const std::uint8_t* text, int length, std::int32_t payload,
                      std::uint8_t set) {
  if (length < 0) length = 0;
  convbuf scratch;
  const std::uint8_t* native = text;
  int nativeLength = length;
  if (set != csNative && length > 0) {
    charsetConvert(set, text, length, csNative, &native, &nativeLength, scratch);
  }
  // A longer text is cut to k bytes and a shorter one padded with zeros, so different names can
  // share a key: with k = 6, CUSTNAME and CUSTNO1 differ, but CUSTNAME and CUSTNAMX do not.
  int n = nativeLength < k_ ? nativeLength : k_;
  if (n > 0) std::memcpy(key_, native, static_cast<std::size_t>(n));
  std::memset(key_ + n, 0, static_cast<std::size_t>(k_ - n));
  charsetMapBuffer(csNative, key_, n, true);
  putBE32(static_cast<std::uint32_t>(payload), key_ + k_);
}

std::int32_t keyblock::keypayload() const {
  return static_cast<std::int32_t>(getBE32(key_ + k_));
}

void keyblock::setkeypayload(std::int32_t value) {
  putBE32(static_cast<std::uint32_t>(value), key_ + k_);
}

std::int32_t keyblock::entrypayload(const std::uint8_t* entry) const {
  return static_cast<std::int32_t>(getBE32(entry + k_));
}

std::uint8_t* keyblock::entries() const {
  if (handle_ == nullptr || handle_->data() == nullptr) return nullptr;
  return handle_->data() + keyblockHeaderSize;
}

// The payload is stored big-endian, so one memcmp over the whole entry orders by key first and
// then by payload as an unsigned number.
int keyblock::comparekey(const std::uint8_t* entry, bool withPayload) const {
  int r = std::memcmp(key_, entry, static_cast<std::size_t>(withPayload ? entrySize_ : k_));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// A negative position asks for a binary search from scratch; position 0 or above continues with a
// linear scan behind that entry. A failed scan leaves position unchanged, while a failed binary
// search sets it to the place where the key belongs.
bool keyblock::search(bool withPayload, std::int32_t& position, std::uint8_t** entry) {
  std::uint8_t* base = entries();
  if (entry) *entry = nullptr;
  if (base == nullptr) {
    if (position < 0) position = 0;
    return false;
  }
  if (position >= 0) {
    for (std::int32_t i = position + 1; i < count_; ++i) {
      std::uint8_t* e = base + static_cast<std::int64_t>(i) * entrySize_;
      if (comparekey(e, withPayload) == 0) {
        position = i;
        if (entry) *entry = e;
        return true;
      }
    }
    return false;
  }
  std::int32_t lo = 0, hi = count_;
  while (lo < hi) {
    std::int32_t mid = lo + (hi - lo) / 2;
    // Ordering is by the whole entry; a key-only search still finds the first entry
    // whose key is not below the key buffer.
    int c = comparekey(base + static_cast<std::int64_t>(mid) * entrySize_, withPayload);
    if (c > 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // Set even on a miss, because insertkey uses it as the insertion point; it equals count_ when
  // every entry is lower.
  position = lo;
  if (lo >= count_) return false;
  std::uint8_t* e = base + static_cast<std::int64_t>(lo) * entrySize_;
  if (comparekey(e, withPayload) != 0) return false;
  if (entry) *entry = e;
  return true;
}

// Here position carries a payload, not an entry index. Passing back the last result steps through
// the entries of one key, and the payload part of the key buffer is overwritten on the way.
bool keyblock::searchnext(bool restart, std::int32_t& position) {
  std::int32_t pos = -1;
  if (!restart && position >= 0) {
    // Continue after the entry whose payload is position: find it with the payload,
    // then look for the next equal key.
    setkeypayload(position);
    // A miss leaves the insertion point in pos, which must not be taken for a found entry.
    if (!search(true, pos)) pos = -1;
    if (pos >= 0 && search(false, pos)) {
      position = entrypayload(entries() + static_cast<std::int64_t>(pos) * entrySize_);
      return true;
    }
    position = -1;
    return false;
  }
  if (search(false, pos)) {
    position = entrypayload(entries() + static_cast<std::int64_t>(pos) * entrySize_);
    return true;
  }
  position = -1;
  return false;
}

bool keyblock::next(std::int32_t& position, std::int32_t& payload) const {
  std::int32_t p = position < 0 ? 0 : position + 1;
  if (p >= count_ || entries() == nullptr) return false;
  position = p;
  payload = entrypayload(entries() + static_cast<std::int64_t>(p) * entrySize_);
  return true;
}

bool keyblock::prev(std::int32_t& position, std::int32_t& payload) const {
  // A position out of range starts at the last entry, and so does count_ itself. At position 0 the
  // walk ends and position keeps its value.
  std::int32_t p = position < 0 || position > count_ ? count_ - 1 : position - 1;
  if (p < 0 || entries() == nullptr) return false;
  position = p;
  payload = entrypayload(entries() + static_cast<std::int64_t>(p) * entrySize_);
  return true;
}

void keyblock::storeCount() {
  putBE32(static_cast<std::uint32_t>(count_), handle_->data());
  handle_->setUsed(keyblockHeaderSize + count_ * entrySize_);
}

void keyblock::insertkey() {
  if (handle_ == nullptr) return;
  std::int32_t pos = -1;
  // An entry equal in key and payload is not added twice. Otherwise pos is now the slot that keeps
  // the block sorted.
  if (search(true, pos)) return;
  std::int64_t need = keyblockHeaderSize + static_cast<std::int64_t>(count_ + 1) * entrySize_;
  if (need > 0x7FFFFF00) raiseOutOfMemory();
  if (handle_->capacity() < need) {
    if (!handle_->resize(static_cast<std::int32_t>(need - keyblockHeaderSize) +
                         keyblockHeaderSize + keyblockGrowthSlack))
      raiseOutOfMemory();
  }
  // Fetched after the resize, which may have moved the block; pos is an index and stays valid.
  std::uint8_t* base = entries();
  std::uint8_t* at = base + static_cast<std::int64_t>(pos) * entrySize_;
  std::memmove(at + entrySize_, at,
               static_cast<std::size_t>(count_ - pos) * static_cast<std::size_t>(entrySize_));
  std::memcpy(at, key_, static_cast<std::size_t>(entrySize_));
  ++count_;
  storeCount();
}

void keyblock::removeat(std::int32_t n) {
  if (handle_ == nullptr || n < 0 || n >= count_) return;
  std::uint8_t* base = entries();
  std::uint8_t* at = base + static_cast<std::int64_t>(n) * entrySize_;
  // Closes the gap: removing entry 1 of 5 moves the 3 entries behind it down by one, and the
  // vacated last slot is then zeroed.
  std::memmove(at, at + entrySize_,
               static_cast<std::size_t>(count_ - n - 1) * static_cast<std::size_t>(entrySize_));
  std::memset(base + static_cast<std::int64_t>(count_ - 1) * entrySize_, 0,
              static_cast<std::size_t>(entrySize_));
  --count_;
  storeCount();
}

void keyblock::removekey() {
  std::int32_t pos = -1;
  // Entries are unique in key and payload, but a block read from a file need not be.
  while (search(true, pos)) {
    removeat(pos);
    // Restarts the search from the beginning. Continuing from pos would skip the entry that has
    // just moved into the gap.
    pos = -1;
  }
}

void keyblock::addvalue(const std::uint8_t* text, int length, std::int32_t payload,
                        std::uint8_t set) {
  setkey(text, length, payload, set);
  insertkey();
}

void keyblock::removevalue(const std::uint8_t* text, int length, std::int32_t payload,
                           std::uint8_t set) {
  setkey(text, length, payload, set);
  removekey();
}

void keyblock::shiftpayloads(std::int32_t low, std::int32_t high, std::int32_t delta) {
  std::uint8_t* base = entries();
  if (base == nullptr) return;
  for (std::int32_t i = 0; i < count_; ++i) {
    std::uint8_t* e = base + static_cast<std::int64_t>(i) * entrySize_;
    std::int32_t p = entrypayload(e);
    if (p >= low && p <= high) putBE32(static_cast<std::uint32_t>(p + delta), e + k_);
  }
}

bool keyblock::findname(const std::uint8_t* name, int length, std::uint8_t set,
                        const fmtdef& def, std::int16_t& field, bool ignoreCase) {
  field = 0;
  // The payload 0 is only a filler, as the searches below compare the key alone.
  setkey(name, length, 0, set);
  std::int32_t pos = -1;
  bool found = search(false, pos);
  while (found) {
    std::int32_t n = entrypayload(entries() + static_cast<std::int64_t>(pos) * entrySize_);
    shortstr full;
    def.fieldname(n, full);
    if (charsetCompare(full.charset(), full.data(), full.length(), set, name, length,
                       ignoreCase) == 0) {
      field = static_cast<std::int16_t>(n);
      return true;
    }
    // pos is now 0 or above, so this looks for the next entry with the same shortened key. When
    // none is left, field stays 0.
    found = search(false, pos);
  }
  return false;
}

// An empty text gives an all-zero key through the padding in setkey; withPayload also requires the
// payload to be 0.
bool keyblock::iskeyempty(bool withPayload) const {
  int n = withPayload ? entrySize_ : k_;
  for (int i = 0; i < n; ++i)
    if (key_[i] != 0) return false;
  return true;
}
