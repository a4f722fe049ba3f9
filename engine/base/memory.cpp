// Memory of the engine; see memory.h for the rules.
#include "engine/base/memory.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "engine/base/errors.h"
#include "engine/base/shortstr.h"

namespace {

// Bytes behind every block's payload (see the layout in memory.h).
constexpr std::int64_t blockSlack = 4;
// A block shrinks only when more than this many bytes would be given back.
constexpr std::int32_t shrinkThreshold = 256;
// availableMemory: what the engine keeps back for itself.
constexpr std::int64_t memoryReserve = 100000;

int failCount = 0;
int passCount = 0;  // requests that still succeed before the failing ones

// True when the next heap request must fail (test support).
bool injectFailure() noexcept {
  if (failCount <= 0) return false;
  if (passCount > 0) {
    --passCount;
    return false;
  }
  --failCount;
  return true;
}

// Zeroed heap bytes, or null; never raises.
void* rawAlloc(std::size_t bytes) noexcept {
  if (injectFailure()) return nullptr;
  return std::calloc(1, bytes);
}

// The header in front of the bytes of one block of global memory.
}  // namespace

struct alignas(std::max_align_t) globalmemRec {
  std::int64_t size;
};

namespace {

std::uint8_t* bytesOf(globalmem m) noexcept { return reinterpret_cast<std::uint8_t*>(m + 1); }

bool sizeFits(std::int64_t bytes) noexcept {
  return bytes >= 0 &&
         static_cast<std::uint64_t>(bytes) <=
             std::numeric_limits<std::size_t>::max() / 2 - sizeof(globalmemRec);
}

// The liveness registry: start address -> length. Never destroyed, so that objects
// with static storage may still leave it while the process ends.
std::map<std::uintptr_t, std::size_t>& liveObjects() {
  static auto* objects = new std::map<std::uintptr_t, std::size_t>();
  return *objects;
}

// The last address isWritablePointer found in the registry and the object it lies in:
// every call of the driver checks its handle, one handle for thousands of calls in a
// row. Any change to the registry forgets it, so an answer from it is the registry's.
struct liveLookupMemo {
  std::uintptr_t address = 0;  // 0: nothing remembered
  std::uintptr_t start = 0;
  std::size_t length = 0;
};

liveLookupMemo& liveMemo() {
  static liveLookupMemo memo;
  return memo;
}

}  // namespace

// ---------------------------------------------------------------------------------
// The allocate/free pair

void* memAlloc(std::size_t n) {
  if (n > std::numeric_limits<std::size_t>::max() - blockSlack) raiseOutOfMemory();
  void* p = rawAlloc(n + blockSlack);
  if (p == nullptr) raiseOutOfMemory();
  return p;
}

void memFree(void* p) noexcept { std::free(p); }

std::int64_t reduceAvailableMemory(std::int64_t freeBytes) {
  if (freeBytes <= 0) return 0;
  if (freeBytes <= memoryReserve) return freeBytes / 2;
  return freeBytes - memoryReserve;
}

std::int64_t availableMemory() {
  std::int64_t freeBytes = std::numeric_limits<std::int64_t>::max();
  struct sysinfo si {};
  if (sysinfo(&si) == 0) {
    const unsigned __int128 total =
        (static_cast<unsigned __int128>(si.freeram) + si.bufferram + si.freeswap) * si.mem_unit;
    if (total < static_cast<unsigned __int128>(freeBytes)) freeBytes = static_cast<std::int64_t>(total);
  }
  // An address-space limit leaves only its headroom above the current size.
  struct rlimit rl {};
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    const std::int64_t used = static_cast<std::int64_t>(pages) * sysconf(_SC_PAGESIZE);
    const std::int64_t limit = rl.rlim_cur > static_cast<rlim_t>(std::numeric_limits<std::int64_t>::max())
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : static_cast<std::int64_t>(rl.rlim_cur);
    freeBytes = std::min(freeBytes, std::max<std::int64_t>(0, limit - used));
  }
  return reduceAvailableMemory(freeBytes);
}

// ---------------------------------------------------------------------------------
// Liveness registry

void memMarkLive(const void* p, std::size_t n) {
  if (p == nullptr) return;
  liveMemo() = liveLookupMemo{};
  try {
    liveObjects()[reinterpret_cast<std::uintptr_t>(p)] = n;
  } catch (const std::bad_alloc&) {
    raiseOutOfMemory();
  }
}

void memMarkDead(const void* p) noexcept {
  if (p == nullptr) return;
  liveMemo() = liveLookupMemo{};
  liveObjects().erase(reinterpret_cast<std::uintptr_t>(p));
}

bool isWritablePointer(const void* p, std::uint16_t n) noexcept {
  if (p == nullptr) return false;
  const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
  liveLookupMemo& memo = liveMemo();
  if (memo.address != a) {
    const auto& objects = liveObjects();
    auto it = objects.upper_bound(a);
    if (it == objects.begin()) return false;
    --it;
    memo = liveLookupMemo{a, it->first, it->second};
  }
  const std::uintptr_t offset = a - memo.start;
  return offset < memo.length && n <= memo.length - offset;
}

// ---------------------------------------------------------------------------------
// Global memory

globalmem globalAlloc(std::int64_t bytes) noexcept {
  if (!sizeFits(bytes)) return nullptr;
  auto* m = static_cast<globalmem>(rawAlloc(sizeof(globalmemRec) + static_cast<std::size_t>(bytes)));
  if (m != nullptr) m->size = bytes;
  return m;
}

globalmem globalReAlloc(globalmem m, std::int64_t bytes) noexcept {
  if (m == nullptr) return globalAlloc(bytes);
  if (!sizeFits(bytes) || injectFailure()) return nullptr;
  const std::int64_t old = m->size;
  auto* grown = static_cast<globalmem>(
      std::realloc(m, sizeof(globalmemRec) + static_cast<std::size_t>(bytes)));
  if (grown == nullptr) return nullptr;
  if (bytes > old) std::memset(bytesOf(grown) + old, 0, static_cast<std::size_t>(bytes - old));
  grown->size = bytes;
  return grown;
}

std::int64_t globalSize(globalmem m) noexcept { return m ? m->size : 0; }

std::uint8_t* globalLock(globalmem m) noexcept { return m ? bytesOf(m) : nullptr; }

void globalFree(globalmem m) noexcept { std::free(m); }

globalmem globalHandleOf(void* p) noexcept {
  // The record lies just in front of the bytes that globalLock hands out.
  return p == nullptr ? nullptr : static_cast<globalmem>(p) - 1;
}

std::uint8_t* reallocGlobal(void* p, std::int64_t n) noexcept {
  if (p == nullptr || n < 0) return nullptr;
  return globalLock(globalReAlloc(globalHandleOf(p), n));
}

// ---------------------------------------------------------------------------------
// memblock

void memblock::clear() noexcept {
  capacity = 0;
  used = 0;
  data = nullptr;
  memory = nullptr;
}

bool memblock::attach(globalmem m, std::int32_t length) noexcept {
  if (m == nullptr) return false;
  if (m == memory) return true;  // already ours: freeing it would lose it
  free();
  memory = m;
  const std::int64_t usable = std::max<std::int64_t>(0, globalSize(m) - blockSlack);
  const std::int64_t n = std::clamp<std::int64_t>(length, 0, std::min<std::int64_t>(usable, INT32_MAX));
  capacity = static_cast<std::int32_t>(n);
  used = capacity;
  lock();
  return true;
}

void memblock::free() noexcept {
  unlock();
  globalFree(memory);
  memory = nullptr;
  capacity = 0;
  used = 0;
}

bool memblock::realloc(std::int32_t n, unsigned /*flags: growth always zero-fills*/) noexcept {
  if (n < 0 || n > INT32_MAX - blockSlack) return false;
  unlock();
  if (memory == nullptr) {
    capacity = 0;
    used = 0;
  }
  const std::int64_t bytes = static_cast<std::int64_t>(n) + blockSlack;
  globalmem m = globalReAlloc(memory, bytes);
  if (m == nullptr) m = globalReAlloc(memory, bytes);  // one more attempt
  if (m == nullptr) {
    lock();
    return false;
  }
  memory = m;
  capacity = n;
  lock();
  // The slack behind the payload is always zero, also after a shrink.
  std::memset(data + n, 0, blockSlack);
  return true;
}

void memblock::lock() noexcept { data = globalLock(memory); }

void memblock::unlock() noexcept { data = nullptr; }

globalmem memblock::detach() noexcept {
  unlock();
  globalmem m = memory;
  memory = nullptr;
  capacity = 0;
  used = 0;
  return m;
}

// ---------------------------------------------------------------------------------
// memhandle

namespace {

memblock* newBlockRecord() noexcept {
  void* p = rawAlloc(sizeof(memblock));
  return p ? ::new (p) memblock() : nullptr;
}

void freeBlockRecord(memblock* b) noexcept {
  if (b == nullptr) return;
  b->free();
  b->~memblock();
  std::free(b);
}

}  // namespace

memhandle::~memhandle() { freeBlockRecord(block_); }

memhandle& memhandle::operator=(memhandle&& other) noexcept {
  if (this != &other) {
    freeBlockRecord(block_);
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

void memhandle::adoptBlock(memblock* b) noexcept {
  if (b == block_) return;
  freeBlockRecord(block_);
  block_ = b;
}

bool memhandle::setSize(std::int32_t n, unsigned flags) {
  if (n < 1) {
    free();
    return true;
  }
  bool fresh = false;
  if (block_ == nullptr) {
    block_ = newBlockRecord();
    if (block_ == nullptr) return false;
    fresh = true;
  }
  bool ok = true;
  if (n > block_->capacity) {
    ok = block_->realloc(n, flags);
  } else if (block_->capacity - n > shrinkThreshold) {
    ok = block_->realloc(n, flags);
  }
  if (!ok && fresh) {
    freeBlockRecord(block_);
    block_ = nullptr;
  }
  // A used length beyond a shrunk capacity would point past the block.
  if (block_ != nullptr && block_->used > block_->capacity) block_->used = block_->capacity;
  return ok;
}

bool memhandle::assign(const memhandle& other) {
  if (&other == this) return true;
  free();
  if (other.block_ == nullptr || other.block_->capacity <= 0) return true;
  if (!setSize(other.block_->capacity, 0)) return false;
  std::memcpy(block_->data, other.block_->data, static_cast<std::size_t>(other.block_->capacity));
  block_->used = other.block_->used;
  return true;
}

void memhandle::makeFixed() noexcept {
  if (block_) block_->lock();
}

void memhandle::makeDiscardable() noexcept {
  // Heap blocks are never discarded; the block stays locked so that the data pointer
  // of every cursor stays valid.
  if (block_) block_->lock();
}

bool memhandle::isPresent() const noexcept { return block_ != nullptr && block_->memory != nullptr; }

bool memhandle::attach(globalmem m, std::int32_t length) {
  if (m == nullptr) return false;
  if (block_ != nullptr && block_->memory == m) return true;  // already ours
  memblock* b = newBlockRecord();
  if (b == nullptr) return false;
  free();
  b->attach(m, length);
  block_ = b;
  return true;
}

globalmem memhandle::detach() noexcept {
  if (block_ == nullptr) return nullptr;
  globalmem m = block_->detach();
  freeBlockRecord(block_);
  block_ = nullptr;
  return m;
}

void memhandle::free() noexcept {
  freeBlockRecord(block_);
  block_ = nullptr;
}

bool memhandle::toShortString(shortstr& out, std::uint8_t set) const {
  if (block_ == nullptr || block_->data == nullptr) {
    out.assignBuffer(nullptr, 0, set);
    return true;
  }
  const std::int32_t used = std::clamp(block_->used, 0, block_->capacity);
  const std::int32_t n = std::min(used, static_cast<std::int32_t>(out.capacity()));
  out.assignBuffer(block_->data, n, set);
  out.markCharset(set);
  return n == used;
}

bool memhandle::trim(bool leading, bool trailing) noexcept {
  if (block_ == nullptr || block_->data == nullptr) return false;
  std::int32_t used = std::clamp(block_->used, 0, block_->capacity);
  const std::int32_t before = used;
  std::uint8_t* d = block_->data;
  if (trailing)
    while (used > 0 && d[used - 1] == ' ') --used;
  if (leading) {
    std::int32_t k = 0;
    while (k < used && d[k] == ' ') ++k;
    if (k > 0) {
      std::memmove(d, d + k, static_cast<std::size_t>(used - k));
      used -= k;
    }
  }
  block_->used = used;
  return used != before;
}

// ---------------------------------------------------------------------------------
// Byte primitives

void memFill(void* addr, std::int32_t count, std::uint8_t b) noexcept {
  if (addr == nullptr || count <= 0) return;
  std::memset(addr, b, static_cast<std::size_t>(count));
}

void memMove(const void* src, void* dst, std::int32_t count) noexcept {
  if (src == nullptr || dst == nullptr || count <= 0 || src == dst) return;
  std::memmove(dst, src, static_cast<std::size_t>(count));
}

void memMoveBack(const void* src, void* dst, std::int32_t count) noexcept {
  memMove(src, dst, count);
}

std::int32_t memScan(std::int16_t mode, std::int32_t count, std::uint8_t b,
                     const void* addr) noexcept {
  if (addr == nullptr || count == 0) return count;
  const auto* p = static_cast<const std::uint8_t*>(addr);
  const bool wantEqual = mode != 0;
  if (count > 0) {
    for (std::int32_t i = 0; i < count; ++i)
      if ((p[i] == b) == wantEqual) return i;
    return count;
  }
  const std::int64_t span = -static_cast<std::int64_t>(count);
  for (std::int64_t i = 0; i < span; ++i)
    if ((*(p - i) == b) == wantEqual) return static_cast<std::int32_t>(-i);
  return count;
}

void memTranslate(const std::uint8_t* table, void* addr, std::int32_t count) noexcept {
  if (table == nullptr || addr == nullptr || count <= 0) return;
  auto* p = static_cast<std::uint8_t*>(addr);
  for (std::int32_t i = 0; i < count; ++i) p[i] = table[p[i]];
}

// ---------------------------------------------------------------------------------
// Scratch records

void* scratchRecord(unsigned i) noexcept {
  // Six bytes each as the engine expects, padded to eight for alignment.
  alignas(8) static unsigned char records[scratchRecordCount][8] = {};
  return i < scratchRecordCount ? records[i] : nullptr;
}

// ---------------------------------------------------------------------------------
// Test support

void memFailNextAllocations(int count) noexcept { memFailAllocationsAfter(0, count); }

void memFailAllocationsAfter(int successes, int count) noexcept {
  passCount = successes > 0 ? successes : 0;
  failCount = count > 0 ? count : 0;
}
