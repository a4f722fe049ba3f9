// The block cache; see dmcache.h.
#include "engine/store/dmcache.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "engine/base/diskfile.h"
#include "engine/base/memory.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmmanager.h"
#include "platform/scopeguard/scopeguard.h"

namespace {

// A read error as the cache reports it: a closed segment file or a block beyond the
// end of its file means the pointer that led there was bad.
errnum mapReadError(errnum e) {
  if (e == errFileClosed || e == errReadBeyondEnd) return errBadPointer;
  return e;
}

// Forgets which block the slot held and what state it was in; the chain links and
// the owner are the caller's to clear.
void clearContents(dmblock& s) noexcept {
  s.inUse = s.changed = s.partial = false;
  s.file = nullptr;
  s.segment = 0;
  s.openId = 0;
  s.block = 0;
  s.status = 0;
  s.pins = 0;
  s.partStart = s.partLength = 0;
  s.headerOwner = nullptr;
  s.stamp = 0;
}

// Asks for every cache line of a block image at once: the reader's next steps (the
// binary search of an index node, a record's chunk table and data) touch several of
// them, and a cached image that has not been used for a while is rarely in the
// processor's caches. Loaded together they cost one memory latency, not one each.
void prefetchimage(const std::uint8_t* image) noexcept {
  constexpr int lineBytes = 64;
  for (int at = 0; at < dmBlockSize; at += lineBytes) __builtin_prefetch(image + at);
}

// A scan's run reads past at most this many cached blocks in a row (into
// skippedImage, the cached images untouched) rather than stopping at the first: the
// other pass of a scan (the index leaves beside the records) reads blocks among the
// records as it goes, and a run that stopped at each of them left the next window
// behind it to a call of its own. A longer stretch of cached blocks ends the run.
constexpr int scanReadPast = 8;
// Where the bytes of the cached blocks a run reads past go: nobody reads them.
alignas(8) std::uint8_t skippedImage[dmBlockSize];

// The same for an image about to be read into: the read then writes to lines that are
// already on their way.
void prefetchforwrite(std::uint8_t* image) noexcept {
  constexpr int lineBytes = 64;
  for (int at = 0; at < dmBlockSize; at += lineBytes) __builtin_prefetch(image + at, 1);
}

}  // namespace

// ---------------------------------------------------------------------------------
// dmblock

static_assert(offsetof(dmblock, lruNext) + sizeof(dmblock*) <= 64,
              "a look-up touches one cache line of a slot");

// Each helper changes the slot's state and then moves it to the list that state
// belongs on.

void dmblock::pin(std::uint8_t* image) noexcept {
  dmblock* s = fromImage(image);
  ++s->pins;
  s->cache->refile(s);
}

void dmblock::unpin(std::uint8_t* image) noexcept {
  dmblock* s = fromImage(image);
  if (s->pins > 0) --s->pins;
  s->cache->refile(s);
}

void dmblock::setdirty(std::uint8_t* image) noexcept {
  dmblock* s = fromImage(image);
  s->changed = true;
  s->cache->refile(s);
}

void dmblock::cleardirty(std::uint8_t* image) noexcept {
  dmblock* s = fromImage(image);
  s->changed = false;
  s->cache->refile(s);
}

dmblock* dmblock::makewhole(std::uint8_t* image) noexcept {
  dmblock* s = fromImage(image);
  s->headerOwner = nullptr;
  s->partial = false;
  s->cache->refile(s);
  return s;
}

void dmblock::setheaderowner(std::uint8_t* image, dmfile* file) noexcept {
  dmblock* s = fromImage(image);
  s->headerOwner = file;
  s->cache->refile(s);
}

// ---------------------------------------------------------------------------------
// Set-up

dmcache::~dmcache() { freecache(); }

void dmmappedRelease::operator()(void* memory) const noexcept {
  if (memory != nullptr) ::munmap(memory, bytes);
}

namespace {

// Zeroed memory from the system, in large pages where it gives them (a request only:
// without them the memory works the same); pages read as zeros until first written.
// From a megabyte on, the size is rounded up to whole large pages (the system places
// such a mapping on a large page's boundary); `bytes` becomes the size mapped.
void* mapzeroed(std::size_t& bytes) {
  constexpr std::size_t largePage = std::size_t{2} << 20;
  if (bytes >= largePage / 2) bytes = (bytes + largePage - 1) / largePage * largePage;
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) raiseOutOfMemory();
  (void)::madvise(memory, bytes, MADV_HUGEPAGE);
  return memory;
}

}  // namespace

errnum dmcache::initcache(std::int32_t slots) {
  freecache();
  const std::int32_t n = slots < minSlots ? minSlots : slots;
  std::int32_t buckets = minBuckets;
  while (buckets < 4 * n) buckets *= 2;
  // A zeroed dmblock is a free slot with default fields (dmblock is an aggregate, so
  // the objects exist in the mapped memory as they are). In large pages: a long scan
  // claims every slot, and a fault per small page cost it a tenth of its time.
  std::size_t bytes = sizeof(dmblock) * static_cast<std::size_t>(n);
  void* memory = mapzeroed(bytes);
  slots_ = std::unique_ptr<dmblock[], dmmappedRelease>(static_cast<dmblock*>(memory),
                                                       dmmappedRelease{bytes});
  bytes = sizeof(dmblock*) * static_cast<std::size_t>(buckets);
  memory = mapzeroed(bytes);
  buckets_ = std::unique_ptr<dmblock*[], dmmappedRelease>(static_cast<dmblock**>(memory),
                                                          dmmappedRelease{bytes});
  count_ = n;
  bucketMask_ = static_cast<std::uint32_t>(buckets - 1);
  resetcache();
  return 0;
}

void dmcache::freecache() noexcept {
  slots_.reset();
  buckets_.reset();
  count_ = 0;
  firstUnclaimed_ = 0;
  bucketMask_ = 0;
  clean_ = held_ = slotlist{};
  forgetstreams(nullptr, 0);
  behind_.file = nullptr;
  for (dmblock*& r : recent_) r = nullptr;
}

void dmcache::resetcache() noexcept {
  if (buckets_) std::fill_n(buckets_.get(), bucketMask_ + 1, nullptr);
  clean_ = held_ = slotlist{};
  forgetstreams(nullptr, 0);
  behind_.file = nullptr;
  for (dmblock*& r : recent_) r = nullptr;
  // Every slot becomes unclaimed again: claimslot clears each as it is taken.
  firstUnclaimed_ = 0;
  ++changesDropped_;
}

void dmcache::claimslot() noexcept {
  dmblock& s = slotAt(firstUnclaimed_++);
  clearContents(s);
  s.ownerNext = s.ownerPrev = s.hashNext = s.hashPrev = nullptr;
  s.owner = nullptr;
  s.lruPrev = s.lruNext = nullptr;
  s.moved = 0;
  s.cache = this;
  s.clean = true;
  lrupushhead(&s);
}

// ---------------------------------------------------------------------------------
// Chains

// The lru links of a slot are on the list its `clean` flag names.

void dmcache::lruunlink(dmblock* s) noexcept {
  slotlist& l = listOf(s);
  if (s->lruPrev != nullptr || l.head == s) --l.size;
  if (s->lruPrev != nullptr) s->lruPrev->lruNext = s->lruNext;
  else if (l.head == s) l.head = s->lruNext;
  if (s->lruNext != nullptr) s->lruNext->lruPrev = s->lruPrev;
  else if (l.tail == s) l.tail = s->lruPrev;
  s->lruPrev = s->lruNext = nullptr;
}

void dmcache::lrupushtail(dmblock* s) noexcept {
  slotlist& l = listOf(s);
  s->lruNext = nullptr;
  s->lruPrev = l.tail;
  if (l.tail != nullptr) l.tail->lruNext = s;
  else l.head = s;
  l.tail = s;
  ++l.size;
  s->moved = ++moves_;
}

void dmcache::lrupushhead(dmblock* s) noexcept {
  slotlist& l = listOf(s);
  s->lruPrev = nullptr;
  s->lruNext = l.head;
  if (l.head != nullptr) l.head->lruPrev = s;
  else l.tail = s;
  l.head = s;
  ++l.size;
}

void dmcache::refile(dmblock* s) noexcept {
  const bool shouldBeClean = reusable(*s);
  if (s->clean == shouldBeClean) return;
  lruunlink(s);
  s->clean = shouldBeClean;
  lrupushtail(s);
}

dmblock*& dmcache::bucketOf(int segment, std::int32_t block) noexcept {
  return buckets_[static_cast<std::size_t>(bucketKey(segment, block) & bucketMask_)];
}

void dmcache::hashunlink(dmblock* s) noexcept {
  dmblock*& head = bucketOf(s->segment, s->block);
  if (s->hashPrev != nullptr) s->hashPrev->hashNext = s->hashNext;
  else if (head == s) head = s->hashNext;
  if (s->hashNext != nullptr) s->hashNext->hashPrev = s->hashPrev;
  s->hashNext = s->hashPrev = nullptr;
}

void dmcache::ownerunlink(dmblock* s) noexcept {
  dataContext* o = s->owner;
  if (o == nullptr) return;
  if (s->ownerPrev != nullptr) s->ownerPrev->ownerNext = s->ownerNext;
  else if (o->boundBlocks == s) o->boundBlocks = s->ownerNext;
  if (s->ownerNext != nullptr) s->ownerNext->ownerPrev = s->ownerPrev;
  s->ownerNext = s->ownerPrev = nullptr;
  s->owner = nullptr;
}

void dmcache::bindslot(dmblock* slot, dataContext& ctx) noexcept {
  if (slot->owner == &ctx) return;
  ownerunlink(slot);
  slot->owner = &ctx;
  slot->ownerPrev = nullptr;
  slot->ownerNext = ctx.boundBlocks;
  if (ctx.boundBlocks != nullptr) ctx.boundBlocks->ownerPrev = slot;
  ctx.boundBlocks = slot;
}

void dmcache::dropslot(dmblock* slot) noexcept {
  if (!slot->inUse) return;
  if (slot->changed) ++changesDropped_;
  lruunlink(slot);
  hashunlink(slot);
  ownerunlink(slot);
  clearContents(*slot);
  slot->clean = true;
  lrupushhead(slot);
}

void dmcache::dropfileblocks(const dmfile* file, int segment) noexcept {
  forgetstreams(file, segment);
  forgetlookbehind(file);
  for (std::int32_t i = 0; i < firstUnclaimed_; ++i) {
    dmblock& s = slotAt(i);
    if (s.inUse && s.file == file && s.segment == segment) dropslot(&s);
  }
}

void dmcache::dropfileblocks(const dmfile* file) noexcept {
  forgetstreams(file, 0);
  forgetlookbehind(file);
  for (std::int32_t i = 0; i < firstUnclaimed_; ++i) {
    dmblock& s = slotAt(i);
    if (s.inUse && s.file == file) dropslot(&s);
  }
}

// ---------------------------------------------------------------------------------
// Finding and taking slots

dmblock* dmcache::findblock(const dmfile* file, int segment, std::int32_t block) noexcept {
  const std::uint64_t id = file->segmentOpenId(segment);
  auto holds = [&](const dmblock* s) noexcept {
    return s->block == block && s->inUse && s->file == file && s->segment == segment &&
           s->openId == id;
  };
  for (dmblock* s : recent_) {
    if (s != nullptr && holds(s)) {
      touch(s);
      return s;
    }
  }
  for (dmblock* s = bucketOf(segment, block); s != nullptr; s = s->hashNext) {
    if (holds(s)) {
      touch(s);
      recent_[recentNext_] = s;
      recentNext_ = (recentNext_ + 1) % recentSlots;
      return s;
    }
  }
  return nullptr;
}

bool dmcache::stillcurrent(const dataContext& ctx, const dmfile* file, int segment,
                           std::int32_t block, std::uint8_t* image) const noexcept {
  if (image == nullptr) return false;
  const dmblock* s = dmblock::fromImage(image);
  if (s->cache != this || !s->inUse || s->file != file || s->segment != segment ||
      s->block != block || s->openId != file->segmentOpenId(segment))
    return false;
  if (s->stamp != file->generation() || s->status != 0 || s->partial) return false;
  return !ctx.isActive() || (s->owner == &ctx && !s->changed);
}

errnum dmcache::takeslot(dmblock*& out, dataContext& ctx, dmfile* file, int segment,
                         std::int32_t block, bool claimFirst) {
  out = nullptr;
  if (claimFirst || clean_.head == nullptr) claimbeforereuse();
  dmblock* s = clean_.head;
  if (s == nullptr && !busy_) {
    // Every slot is changed, pinned or a header: write this transaction's blocks and
    // slot headers, then look again. Their errors stay latched.
    {
      busy_ = true;
      const auto notBusy = atScopeExit([this] { busy_ = false; });
      commit(ctx).ignore();
      const errnum kept = ctx.takeError();
      ctx.flushSlots().ignore();
      if (kept != 0) ctx.setError(kept, true);
      commit(ctx).ignore();
    }
    claimbeforereuse();
    s = clean_.head;
  }
  if (s == nullptr) return ctx.latch(errEnvironmentTooComplex);
  if (s->inUse) {
    // As dropslot, but the slot stays where it is on the clean list until it moves
    // to the recent end below.
    hashunlink(s);
    ownerunlink(s);
    clearContents(*s);
  }
  s->inUse = true;
  s->file = file;
  s->segment = static_cast<std::int16_t>(segment);
  s->openId = file->segmentOpenId(segment);
  s->block = block;
  s->status = 0;
  lruunlink(s);
  lrupushtail(s);
  dmblock*& head = bucketOf(segment, block);
  s->hashPrev = nullptr;
  s->hashNext = head;
  if (head != nullptr) head->hashPrev = s;
  head = s;
  recent_[recentNext_] = s;
  recentNext_ = (recentNext_ + 1) % recentSlots;
  prefetchvictims();
  out = s;
  return 0;
}

void dmcache::prefetch(int segment, std::int32_t block, bool near) const noexcept {
  if (!buckets_) return;
  dmblock* const* bucket = &buckets_[static_cast<std::size_t>(bucketKey(segment, block) & bucketMask_)];
  if (!near) {
    __builtin_prefetch(bucket);
    return;
  }
  const dmblock* s = *bucket;
  if (s == nullptr) return;
  __builtin_prefetch(s);
  prefetchimage(s->image);
}

void dmcache::prefetchvictims() const noexcept {
  // The next slot to be taken is the head of the clean list, asked for by the take
  // before this one; what taking it touches (its hash neighbours and bucket) can be
  // asked for now, and the slot after it.
  const dmblock* h = clean_.head;
  if (h == nullptr) return;
  __builtin_prefetch(h->lruNext);
  if (!h->inUse) return;
  __builtin_prefetch(h->hashPrev);
  __builtin_prefetch(h->hashNext);
  __builtin_prefetch(&buckets_[static_cast<std::size_t>(bucketKey(h->segment, h->block) & bucketMask_)]);
}

// ---------------------------------------------------------------------------------
// Reading

errnum dmcache::locate(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                       dmblock*& slot, bool& fresh, bool force) {
  fresh = false;
  slot = nullptr;
  if (!file->validblock(segment, block)) return ctx.latch(errBadPointer);
  slot = findblock(file, segment, block);
  if (slot != nullptr) {
    if (ctx.isActive()) {
      if (slot->owner != nullptr && slot->owner != &ctx) {
        slot = nullptr;
        return ctx.latch(errTwoWriteTransactions);
      }
      if (slot->owner == nullptr) bindslot(slot, ctx);
      else if (slot->changed) slot->stamp = file->generation();
    }
    fresh = !force && slot->stamp == file->generation() && slot->status == 0;
    return 0;
  }
  const errnum e = takeslot(slot, ctx, file, segment, block);
  if (e != 0) return e;
  if (ctx.isActive()) bindslot(slot, ctx);
  return 0;
}

void dmcache::holdwhole(dmblock* slot, dmfile* file) noexcept {
  slot->file = file;
  slot->stamp = file->generation();
  slot->partial = false;
  slot->partStart = 0;
  slot->partLength = dmBlockSize;
  slot->changed = false;
  slot->status = 0;
  refile(slot);
}

errnum dmcache::readwhole(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                          dmblock* slot, readstream* stream) {
  holdwhole(slot, file);
  ++diskReads_;
  prefetchforwrite(slot->image);
  const errnum e = file->readraw(segment, static_cast<std::int64_t>(block) * dmBlockSize,
                                 slot->image, dmBlockSize);
  if (e != 0) {
    slot->status = mapReadError(e);
    std::memset(slot->image, 0, dmBlockSize);
    return ctx.latch(slot->status);
  }
  ++blocksRead_;
  noteread(stream, file, segment, block);
  return 0;
}

dmcache::readstream* dmcache::streamof(const dmfile* file, int segment,
                                       std::int32_t block) noexcept {
  // Of the passes the block continues: the last one read from when the block lies
  // right after its last block, else the one that stepped most (the latest of those),
  // a scan's pass rather than one a look-up began near it.
  const std::uint64_t id = file->segmentOpenId(segment);
  const int scanReach = scanwindow() / 2;
  readstream* best = nullptr;
  for (readstream& s : streams_) {
    const int gap = s.steps >= scanSteps ? scanReach : scanGap;
    if (s.file != file || s.segment != segment || s.openId != id || s.block < 0 ||
        block <= s.block || block - s.block > gap)
      continue;
    if (s.used == streamUses_ && block - s.block <= sequentialDistance) return &s;
    if (best == nullptr || s.steps > best->steps ||
        (s.steps == best->steps && s.used > best->used))
      best = &s;
  }
  return best;
}

bool dmcache::sequential(const readstream* s, std::int32_t block) const noexcept {
  if (s == nullptr) return false;
  const bool last = s->used == streamUses_;
  return (last && block - s->block <= sequentialDistance) ||
         s->steps >= scanStepsBeforeReadAhead;
}

void dmcache::forgetstreams(const dmfile* file, int segment) noexcept {
  for (readstream& s : streams_) {
    if (file == nullptr || (s.file == file && (segment == 0 || s.segment == segment)))
      s = readstream{};
  }
}

bool dmcache::cached(const dmfile* file, int segment, std::int32_t block) const noexcept {
  const std::uint64_t id = file->segmentOpenId(segment);
  for (const dmblock* s = buckets_[static_cast<std::size_t>(bucketKey(segment, block) & bucketMask_)];
       s != nullptr; s = s->hashNext) {
    if (s->block == block && s->inUse && s->file == file && s->segment == segment &&
        s->openId == id)
      return true;
  }
  return false;
}

void dmcache::noteread(readstream* s, const dmfile* file, int segment, std::int32_t last) noexcept {
  if (s != nullptr) {
    ++s->steps;
  } else {
    s = &streams_[0];
    for (readstream& t : streams_) {
      if (t.used < s->used) s = &t;
    }
    *s = readstream{};
    s->file = file;
    s->segment = segment;
    s->openId = file->segmentOpenId(segment);
  }
  s->block = last;
  s->used = ++streamUses_;
}

bool dmcache::readahead(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                        dmblock* slot, readstream* stream) {
  static_assert(readAheadWindow <= scanWindow && scanWindow <= diskfile::maxScatter);
  const bool scan = stream != nullptr && stream->steps >= scanSteps;
  const int window = scan ? scanwindow() : readAheadWindow;
  const std::int32_t size = file->segmentSize(segment);
  // A scan's miss a few blocks past the end of its pass reads from there: the blocks
  // in between are the ones it reads next (the records an index leaf after them
  // leads to), unless one of them is cached already.
  std::int32_t first = block;
  if (scan && stream->block >= 0 && block - stream->block > 1 && block - stream->block < window) {
    first = stream->block + 1;
    for (std::int32_t b = first; b < block; ++b) {
      if (cached(file, segment, b)) {
        first = block;
        break;
      }
    }
  }
  dmblock** const all = runSlots_;
  int n = 0;
  // The missed block's slot is pinned: a stale one found in the cache may be anywhere
  // on the clean list. A slot taken goes to the recent end of the list and reuse takes
  // the other end: with twice a run's slots on the list, none of the slots taken for
  // the run can be taken again for its later blocks; with fewer, pins keep them too.
  dmblock::pin(slot->image);
  const bool claimFirst = !scan || firstUnclaimed_ < std::max(count_ / scanSlotShare, 4 * window);
  const bool pinRun = (claimFirst ? reusableCount() : clean_.size) < 2 * window;
  // A slot for block b of the run; false when none can be had (reading ahead is only
  // an optimisation: its failure is nobody's error).
  auto take = [&](std::int32_t b) {
    // No slot to spare without writing a transaction's blocks: not for reading ahead.
    if (reusableCount() == 0) return false;
    dmblock* t = nullptr;
    const errnum before = ctx.error();
    if (takeslot(t, ctx, file, segment, b, claimFirst) != 0) {
      ctx.setError(before, true);
      return false;
    }
    if (pinRun) dmblock::pin(t->image);
    all[n++] = t;
    return true;
  };
  for (std::int32_t b = first; b < block; ++b) {
    if (take(b)) continue;
    // Without the blocks before it the run starts at the missed block.
    for (int i = 0; i < n; ++i) {
      if (pinRun) dmblock::unpin(all[i]->image);
      dropslot(all[i]);
    }
    n = 0;
    first = block;
    break;
  }
  const int missed = n;
  all[n++] = slot;
  // The blocks after the missed one up to the first cached one; a scan's run reads
  // past a few cached ones (null in the run: their bytes go to skippedImage) when an
  // uncached block follows them inside the window.
  for (std::int32_t b = block + 1; n < window && b < size; ++b) {
    if (cached(file, segment, b)) {
      if (!scan) break;
      int past = 1;
      while (past <= scanReadPast && b + past < size && cached(file, segment, b + past)) ++past;
      if (past > scanReadPast || b + past >= size || n + past >= window) break;
      for (int i = 0; i < past; ++i) all[n++] = nullptr;
      b += past - 1;
      continue;
    }
    if (take(b)) continue;
    // The run ends with a block read into a slot.
    while (all[n - 1] == nullptr) --n;
    break;
  }
  if (pinRun) {
    for (int i = 0; i < n; ++i)
      if (i != missed && all[i] != nullptr) dmblock::unpin(all[i]->image);
  }
  dmblock::unpin(slot->image);
  if (n == 1) return false;

  std::uint8_t** const images = runImages_;
  for (int i = 0; i < n; ++i) {
    images[i] = all[i] != nullptr ? all[i]->image : skippedImage;
    if (all[i] != nullptr) prefetchforwrite(images[i]);
  }
  ++diskReads_;
  if (file->readblocks(segment, first, images, n) != 0) {
    for (int i = 0; i < n; ++i)
      if (i != missed && all[i] != nullptr) dropslot(all[i]);
    return false;
  }
  blocksRead_ += static_cast<std::uint64_t>(n);
  for (int i = 0; i < n; ++i) {
    dmblock* t = all[i];
    if (t != nullptr) holdwhole(t, file);
  }
  noteread(stream, file, segment, first + n - 1);
  return true;
}

errnum dmcache::getblock(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                         std::uint8_t*& image, bool force) {
  return getimage(ctx, file, segment, block, image, force, false);
}

errnum dmcache::getnode(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                        std::uint8_t*& image) {
  return getimage(ctx, file, segment, block, image, false, true);
}

errnum dmcache::getimage(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                         std::uint8_t*& image, bool force, bool lookBehind) {
  image = nullptr;
  dmblock* slot = nullptr;
  bool fresh = false;
  const errnum e = locate(ctx, file, segment, block, slot, fresh, force);
  if (e != 0) return e;
  image = slot->image;
  if (fresh) {
    if (!slot->partial) {
      prefetchimage(slot->image);
      return 0;
    }
    if (slot->changed) return getblockpart(ctx, file, segment, block, 0, dmBlockSize, image, false);
  }
  // A forced read trusts nothing read before it, the blocks looked behind at neither.
  if (force) forgetlookbehind(file);
  return readmissed(ctx, file, segment, block, slot, lookBehind);
}

errnum dmcache::readmissed(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                           dmblock* slot, bool lookBehind) {
  readstream* stream = streamof(file, segment, block);
  if (sequential(stream, block) && readahead(ctx, file, segment, block, slot, stream)) return 0;
  if (frombehind(file, segment, block, slot)) {
    behind_.served = true;
    return 0;
  }
  if (lookBehind && stream == nullptr && readbehind(file, segment, block, slot)) return 0;
  return readwhole(ctx, file, segment, block, slot, stream);
}

bool dmcache::frombehind(dmfile* file, int segment, std::int32_t block, dmblock* slot) {
  const lookbehind& b = behind_;
  if (b.file != file || b.segment != segment || b.openId != file->segmentOpenId(segment) ||
      b.stamp != file->generation())
    return false;
  // Where the misses after a look-behind lie decides how far the next ones read: a
  // miss in the far reach beyond the near one (served, or missed by a near read) sets
  // the far count, one served within the near reach lowers it.
  const bool far = block >= b.node - (lookBehindBlocks - 1) && block < nearreach(b.node);
  if (far) {
    behindFar_ = lookBehindFar;
  } else if (block >= b.first && block < b.node && behindFar_ > 0) {
    --behindFar_;
  }
  if (block < b.first || block >= b.first + b.count) return false;
  holdwhole(slot, file);
  std::memcpy(slot->image, b.images + static_cast<std::size_t>(block - b.first) * dmBlockSize,
              dmBlockSize);
  return true;
}

bool dmcache::readbehind(dmfile* file, int segment, std::int32_t block, dmblock* slot) {
  if (behind_.read) {
    behindTrust_ = behind_.served ? std::min(behindTrust_ + 1, lookBehindTrust)
                                  : std::max(behindTrust_ - 1, 0);
  }
  behind_.read = false;
  behind_.served = false;
  if (behindTrust_ == 0 && ++behindSkipped_ % lookBehindProbe != 0) return false;
  // Block 0 of segment 1 is the header, which is read and written apart.
  const std::int32_t lowest = segment == 1 ? 1 : 0;
  const std::int32_t reach = behindFar_ > 0 ? block - (lookBehindBlocks - 1) : nearreach(block);
  const std::int32_t first = std::max(lowest, reach);
  const int n = block - first + 1;
  if (n < 2) return false;
  behind_.file = nullptr;
  ++diskReads_;
  if (file->readraw(segment, static_cast<std::int64_t>(first) * dmBlockSize, behind_.images,
                    n * dmBlockSize) != 0)
    return false;
  blocksRead_ += static_cast<std::uint64_t>(n);
  behind_.file = file;
  behind_.segment = segment;
  behind_.openId = file->segmentOpenId(segment);
  behind_.stamp = file->generation();
  behind_.node = block;
  behind_.first = first;
  behind_.count = n;
  behind_.read = true;
  frombehind(file, segment, block, slot);
  noteread(nullptr, file, segment, block);
  return true;
}

errnum dmcache::readpart(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                         dmblock* slot, int start, int length) {
  if (length <= 0) return 0;
  ++diskReads_;
  const errnum e =
      file->readraw(segment, static_cast<std::int64_t>(block) * dmBlockSize + start,
                    slot->image + start, length);
  if (e != 0) {
    slot->status = mapReadError(e);
    return ctx.latch(slot->status);
  }
  return 0;
}

errnum dmcache::getblockpart(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                             int start, int length, std::uint8_t*& image, bool force) {
  image = nullptr;
  if (start < 0 || length < 1 || start + length > dmBlockSize) return ctx.latch(errBadPointer);
  dmblock* slot = nullptr;
  bool fresh = false;
  const errnum located = locate(ctx, file, segment, block, slot, fresh, force);
  if (located != 0) return located;
  image = slot->image;
  if (fresh) {
    if (!slot->partial) return 0;
    const int ps = slot->partStart;
    const int pe = ps + slot->partLength;
    const int e = start;
    const int f = start + length;
    if (ps <= f && e <= pe) {
      // Overlapping or touching: read what is missing at either end; the cached bytes
      // (which may be changed) stay as they are.
      errnum r = 0;
      if (e < ps) r = readpart(ctx, file, segment, block, slot, e, ps - e);
      if (r == 0 && f > pe) r = readpart(ctx, file, segment, block, slot, pe, f - pe);
      if (r != 0) return r;
      const int ns = e < ps ? e : ps;
      const int ne = f > pe ? f : pe;
      slot->partStart = static_cast<std::int16_t>(ns);
      slot->partLength = static_cast<std::int16_t>(ne - ns);
      if (ns == 0 && ne == dmBlockSize) slot->partial = false;
      return 0;
    }
    // A separate range: write the cached range first when it was changed.
    if (slot->changed) {
      const errnum w = writeblock(slot);
      if (w != 0) return ctx.latch(w);
    }
  }
  slot->file = file;
  slot->stamp = file->generation();
  slot->changed = false;
  refile(slot);
  slot->partial = (start > 0 || length < dmBlockSize);
  slot->partStart = static_cast<std::int16_t>(start);
  slot->partLength = static_cast<std::int16_t>(length);
  slot->status = 0;
  std::memset(slot->image, 0, dmBlockSize);
  const errnum r = readpart(ctx, file, segment, block, slot, start, length);
  if (r != 0) std::memset(slot->image, 0, dmBlockSize);
  return r;
}

// ---------------------------------------------------------------------------------
// Writing

errnum dmcache::writeblock(dmblock* slot) {
  if (!slot->changed) return 0;
  dataContext* owner = slot->owner;
  if (slot->status != 0) {
    if (owner != nullptr) owner->setError(slot->status);
    return slot->status;
  }
  dmfile* file = slot->file;
  if (slot->headerOwner != nullptr) slot->headerOwner->writeheader(slot->image);
  const std::int64_t base = static_cast<std::int64_t>(slot->block) * dmBlockSize;
  errnum e;
  if (slot->partial) {
    e = file->writeraw(slot->segment, base + slot->partStart, slot->image + slot->partStart,
                       slot->partLength);
  } else {
    e = file->writeraw(slot->segment, base, slot->image, dmBlockSize);
  }
  if (e != 0) {
    slot->status = e;
    if (owner != nullptr) owner->setError(e);
    return e;
  }
  slot->changed = false;
  slot->cache->refile(slot);
  file->written = true;
  return 0;
}

errnum dmcache::commit(dataContext& ctx) {
  bool ok = true;
  for (dmblock* s = ctx.boundBlocks; s != nullptr; s = s->ownerNext) {
    if (s->changed && writeblock(s) != 0) {
      ok = false;
      if (s->owner != &ctx) ctx.setError(s->status);
    }
  }
  dmmanager* m = ctx.manager();
  for (dmfile* f = m->files(); f != nullptr; f = f->next()) {
    if (!f->written) continue;
    if (f->multiUser()) {
      const errnum e = f->bumpchanges();
      if (e != 0) {
        ctx.setError(e);
        ok = false;
      }
    }
    f->written = false;
  }
  return ok ? errnum{0} : ctx.latch(errDiskWrite);
}

void dmcache::discard(dataContext& ctx) noexcept {
  dmblock* s = ctx.boundBlocks;
  while (s != nullptr) {
    dmblock* next = s->ownerNext;
    if (s->changed || s->status != 0) {
      dropslot(s);
    } else {
      s->owner = nullptr;
      s->headerOwner = nullptr;
      s->ownerNext = s->ownerPrev = nullptr;
      refile(s);
    }
    s = next;
  }
  ctx.boundBlocks = nullptr;
}
