// Memory of the engine: the one allocate/free pair, growable blocks, cursors into
// them, the byte primitives and the liveness registry behind isWritablePointer.
//
// Every allocation of the engine goes through memAlloc/memFree; lack of memory is
// never handed back as a null pointer but raised as the out-of-memory error
// (errOutOfMemory, 1109, see errors.h).
//
// Growable memory. The engine keeps every variable-length payload (record images,
// long texts, list storage, key blocks) in a memhandle: one pointer to a memblock
// record, which owns a block of "global memory". On Linux global memory is ordinary
// heap memory behind a small handle (globalmem) that knows its own size, so that a
// block can be taken out of one handle (detach) and given to another (attach).
// Blocks never move while the engine looks at them except through realloc, are never
// discarded, and stay "locked" (data pointer valid) for their whole life.
//
// Layout of a block of global memory for a memblock of capacity n:
//
//   bytes 0 .. n-1   the payload (memblock::data points here)
//   bytes n .. n+3   slack, always zero; lets callers that store a terminator or a
//                    32-bit word just behind the payload do so without overrunning
//
// Size rule of memhandle::setSize (the engine relies on it):
//   n < 1            the block and its record are freed, the handle becomes empty
//   n > capacity     the block grows to exactly n
//   n <= capacity    the block shrinks to n only when more than 256 bytes would be
//                    given back (capacity - n > 256); otherwise nothing changes
// Bytes added when a block grows are always zero (the zero-init flag is accepted for
// the callers' sake but growing zero-fills either way, so no stale heap bytes can
// ever reach a file).
//
// Liveness registry. Some engine objects (lists, notation items) are reached through
// pointers that may outlive them; the engine asks isWritablePointer before trusting
// one. Memory is never probed: objects that want to be found register their address
// range (memMarkLive) in their constructor and remove it (memMarkDead) in their
// destructor; isWritablePointer answers from that registry only.
//
// Not thread-safe: the driver serialises all calls under its lock (driverlock.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "platform/scopeguard/scopeguard.h"

class shortstr;

// ---------------------------------------------------------------------------------
// The allocate/free pair

// Returns a block of n + 4 bytes, all zero, aligned for any type. Raises the
// out-of-memory error (VLODBCexception, errors.h) when the heap cannot supply it;
// never returns null.
void* memAlloc(std::size_t n);

// Frees a block from memAlloc; null is ignored.
void memFree(void* p) noexcept;

// Builds a T in memory from memAlloc; raises out-of-memory like memAlloc. A throwing
// constructor frees the memory again before the exception leaves.
template <class T, class... Args>
T* memNew(Args&&... args) {
  void* p = memAlloc(sizeof(T));
  const auto freeMemory = onException([p] { memFree(p); });
  return ::new (p) T(std::forward<Args>(args)...);
}

// Destroys and frees an object made by memNew; null is ignored.
template <class T>
void memDelete(T* p) noexcept {
  if (p == nullptr) return;
  p->~T();
  memFree(p);
}

// Ownership of engine memory in a type: memPtr<T> owns one object made by memNew and
// destroys it with memDelete (memPtr<std::uint8_t> owns a byte block from memAlloc); memMake is memNew answering a memPtr (raising
// out-of-memory like memAlloc). Growable arrays over memAlloc: memowned.h.
struct memDeleter {
  template <class T>
  void operator()(T* p) const noexcept {
    memDelete(p);
  }
};
template <class T>
using memPtr = std::unique_ptr<T, memDeleter>;

template <class T, class... Args>
memPtr<T> memMake(Args&&... args) {
  return memPtr<T>(memNew<T>(std::forward<Args>(args)...));
}

// The free memory the engine may plan with: the memory still available to the
// process (the smaller of what the system reports as available and what an address
// space limit leaves), reduced by reduceAvailableMemory.
std::int64_t availableMemory();

// The reduction rule: at most 100000 bytes free gives half of it; otherwise the free
// amount minus 100000. Negative input gives 0.
std::int64_t reduceAvailableMemory(std::int64_t freeBytes);

// ---------------------------------------------------------------------------------
// Liveness registry

// Registers [p, p + n) as a live, writable object. Registering an address that is
// already registered replaces its length. Raises out-of-memory when the registry
// cannot grow.
void memMarkLive(const void* p, std::size_t n);

// Removes the object registered at exactly p; an unknown address is ignored.
void memMarkDead(const void* p) noexcept;

// True when p is not null and the n bytes at p lie inside one registered object.
// n is a 16-bit count, as the engine passes it.
bool isWritablePointer(const void* p, std::uint16_t n) noexcept;

// ---------------------------------------------------------------------------------
// Global memory: the stand-in for moveable global memory

struct globalmemRec;
using globalmem = globalmemRec*;

// Allocates `bytes` bytes (zero-filled); null when the heap refuses or bytes < 0.
globalmem globalAlloc(std::int64_t bytes) noexcept;
// Re-sizes to `bytes` bytes; new bytes are zero. Null when it fails, and then the old
// memory is unchanged and still owned by the caller.
globalmem globalReAlloc(globalmem m, std::int64_t bytes) noexcept;
// The size of the memory in bytes; 0 for null.
std::int64_t globalSize(globalmem m) noexcept;
// The address of the memory's bytes; null for null.
std::uint8_t* globalLock(globalmem m) noexcept;
// Frees the memory; null is ignored.
void globalFree(globalmem m) noexcept;

// The memory whose bytes begin at p (the inverse of globalLock); null for null.
// Precondition: as for reallocGlobal below.
globalmem globalHandleOf(void* p) noexcept;

// Re-sizes the global memory whose bytes begin at p to n bytes and answers the new
// address of its bytes: the memory is found from its address, re-sized (it may move,
// and the old address is then no longer valid; bytes added are zero) and locked
// again. Null when p is null, n < 0 or the re-size fails; the memory at p is then
// unchanged and still valid.
// Precondition: p is null or exactly an address that globalLock gave for memory that
// is still allocated (memory is never probed, so any other address cannot be told
// apart). A memblock holding that memory must not be used afterwards.
std::uint8_t* reallocGlobal(void* p, std::int64_t n) noexcept;

// Allocation flags of memblock::realloc and memhandle::setSize.
inline constexpr unsigned memZeroInit = 0x40;

// ---------------------------------------------------------------------------------
// memblock: one growable block

struct memblock {
  std::int32_t capacity = 0;    // bytes usable at data
  std::int32_t used = 0;        // bytes in use; kept by the owner
  std::uint8_t* data = nullptr; // locked address of the memory, null while unlocked
  globalmem memory = nullptr;   // capacity + 4 bytes; null when none

  // All fields zero (does not free anything).
  void clear() noexcept;
  // Takes over existing memory: capacity and used become `length`, cut to the part of
  // the memory that a capacity can use (its size - 4). The memory is locked. Any
  // memory held before is freed first; the memory this block already holds is kept
  // as it is (true, nothing changes). False when m is null.
  bool attach(globalmem m, std::int32_t length) noexcept;
  // Unlocks and frees the memory, if any; capacity and used become 0.
  void free() noexcept;
  // Re-sizes the memory to n + 4 bytes (allocates when there is none). A failed
  // attempt is repeated once. True on success, with capacity n; on failure the old
  // memory, capacity and used stay as they were. n must be at least 0.
  bool realloc(std::int32_t n, unsigned flags) noexcept;
  void lock() noexcept;
  void unlock() noexcept;  // clears data
  // Unlocks and gives up the memory without freeing it; capacity and used become 0.
  globalmem detach() noexcept;
};

// ---------------------------------------------------------------------------------
// memhandle: a growable buffer owning one memblock (or nothing)

class memhandle {
 public:
  memhandle() noexcept = default;
  ~memhandle();
  memhandle(const memhandle&) = delete;
  memhandle& operator=(const memhandle&) = delete;
  memhandle(memhandle&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  memhandle& operator=(memhandle&& other) noexcept;

  // The size rule described at the top of this file. False when the memory (or the
  // block record) cannot be had; the previous contents stay valid then.
  bool setSize(std::int32_t n, unsigned flags);
  bool resize(std::int32_t n) { return setSize(n, 0); }
  bool resizeZeroed(std::int32_t n) { return setSize(n, memZeroInit); }

  // Frees this handle's block, then, when the other has a block of capacity above 0,
  // sizes this one to that capacity, copies the whole capacity and takes the other's
  // used length. False only when the allocation fails (this handle is then empty).
  bool assign(const memhandle& other);

  // Blocks live in the heap and are never discarded: both only (re)lock the block.
  void makeFixed() noexcept;
  void makeDiscardable() noexcept;
  // False when there is no block or no memory; true otherwise.
  bool isPresent() const noexcept;

  // Frees the current block and wraps the given memory in a new record
  // (memblock::attach). False when m is null or the record cannot be had; the memory
  // is then not taken (the caller still owns it). The memory this handle already
  // holds is kept as it is (true, nothing changes).
  bool attach(globalmem m, std::int32_t length);
  // Takes the memory out, frees the record and leaves the handle empty. Null when
  // the handle is empty. The caller owns the memory.
  globalmem detach() noexcept;

  // Copies min(out's capacity, used) bytes into out and gives it the set. An empty
  // handle gives the empty string and true; otherwise true when everything fitted.
  bool toShortString(shortstr& out, std::uint8_t set) const;

  // Frees everything (as setSize(0)).
  void free() noexcept;

  // Converts the used bytes from character set `from` to `to` (charset.h
  // charsetConvert) through a scratch buffer and copies the result back, growing the
  // block when the result is longer (raising the out-of-memory error when it cannot).
  // True when the text is now in set `to`: also for an empty handle, no used bytes or
  // equal sets; false, with the bytes unchanged, when no conversion exists between
  // the two sets. (Defined in charset.cpp.)
  bool convertCharset(int from, int to);

  // Removes leading and/or trailing blanks (32) of the text held in the block's used
  // bytes: trailing ones by shortening the used length, leading ones by moving the
  // rest to the front. True when anything was removed.
  bool trim(bool leading, bool trailing) noexcept;

  memblock* block() const noexcept { return block_; }
  bool empty() const noexcept { return block_ == nullptr; }
  std::int32_t capacity() const noexcept { return block_ ? block_->capacity : 0; }
  std::int32_t used() const noexcept { return block_ ? block_->used : 0; }
  // Sets the used length; ignored when the handle is empty. The caller keeps it within
  // 0..capacity.
  void setUsed(std::int32_t n) noexcept {
    if (block_) block_->used = n;
  }
  std::uint8_t* data() const noexcept { return block_ ? block_->data : nullptr; }

  // Ownership transfer for owners that keep the record themselves: takeBlock leaves
  // the handle empty and hands over the record; adoptBlock frees what the handle
  // held and takes ownership of a record made by another memhandle.
  memblock* takeBlock() noexcept { return std::exchange(block_, nullptr); }
  void adoptBlock(memblock* b) noexcept;

 private:
  memblock* block_ = nullptr;
};

// ---------------------------------------------------------------------------------
// memcursor: a block and a byte offset into its data. Owns nothing; copied freely.

struct memcursor {
  memblock* block = nullptr;
  std::int32_t offset = 0;

  memcursor() noexcept = default;
  memcursor(memblock* b, std::int32_t off) noexcept : block(b), offset(off) {}
  explicit memcursor(const memhandle& h, std::int32_t off = 0) noexcept
      : block(h.block()), offset(off) {}

  // The address data + offset; null when there is no block or no data.
  std::uint8_t* address() const noexcept {
    return (block && block->data) ? block->data + offset : nullptr;
  }
  memcursor copy() const noexcept { return *this; }
  memcursor advance(std::int32_t n) const noexcept { return {block, offset + n}; }
  memcursor back(std::int32_t n) const noexcept { return {block, offset - n}; }
};

// memlock: a guard over a cursor or handle. Blocks stay locked for their whole life,
// so the guard has no effect; it exists so that code written against the engine's
// lock discipline reads the same.
class memlock {
 public:
  memlock() noexcept = default;
  explicit memlock(const memcursor&) noexcept {}
  explicit memlock(const memhandle&) noexcept {}
  void relock(const memcursor&) noexcept {}
  void relock(const memhandle&) noexcept {}
  void unlock() noexcept {}
};

// ---------------------------------------------------------------------------------
// Byte primitives. Each does nothing and returns at once for a null address or a
// count of 0 or less.

// Sets count bytes at addr to b.
void memFill(void* addr, std::int32_t count, std::uint8_t b) noexcept;
// Copies count bytes from src to dst (source first). Overlapping areas are copied
// correctly in either direction.
void memMove(const void* src, void* dst, std::int32_t count) noexcept;
// The same, named for callers that shift text to higher addresses inside one buffer.
void memMoveBack(const void* src, void* dst, std::int32_t count) noexcept;
// mode != 0: finds the first byte equal to b; mode 0: the first byte that differs.
// count > 0 scans forwards from addr and gives the 0-based index; count < 0 scans
// backwards from addr over -count bytes and gives the offset as 0, -1, -2, ...
// When no byte qualifies (and for count 0 or a null address) the result is count.
std::int32_t memScan(std::int16_t mode, std::int32_t count, std::uint8_t b,
                     const void* addr) noexcept;
inline std::int32_t memScanChars(std::int16_t mode, std::int32_t count, std::uint8_t b,
                                 const void* addr) noexcept {
  return memScan(mode, count, b, addr);
}
// Replaces each of the count bytes c at addr by table[c] (table has 256 entries).
void memTranslate(const std::uint8_t* table, void* addr, std::int32_t count) noexcept;

// ---------------------------------------------------------------------------------
// Scratch records: eight distinct, zero-filled six-byte records that live as long as
// the process. Other layers use their addresses as identities (owner tokens, anchors).
inline constexpr unsigned scratchRecordCount = 8;
// Precondition: i < scratchRecordCount.
void* scratchRecord(unsigned i) noexcept;

// ---------------------------------------------------------------------------------
// Test support: makes the next `count` heap requests of memAlloc and the global
// memory functions fail, so that the out-of-memory paths can be tested. 0 ends it.
void memFailNextAllocations(int count) noexcept;
// As memFailNextAllocations, once the next `successes` heap requests have succeeded.
void memFailAllocationsAfter(int successes, int count) noexcept;
