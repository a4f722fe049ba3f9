// The index B-tree; see dmindex.h.
#include "engine/store/dmindex.h"

#include <algorithm>
#include <cstring>

#include "engine/store/datacontext.h"
#include "engine/store/dmcache.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmheldkeys.h"
#include "engine/store/dmmanager.h"

namespace {

// Keeps one index as a B-tree of fixed-size entries: a key, then a link to a record or to a child
// node, where a child link's key is the highest key below it. search and descend note the way from
// the root in path_, depth_ levels deep; step, current, insertkey and deletekey work from that
// path. Nodes are read through readnode, which checks them, and damage sets flags that makeheader
// writes out. Cursor operations copy the node they end on into run_, so that the next step can
// often skip the tree. Changing methods call changing() before they touch anything.
constexpr int hFirstField = 0, hCreatorFlag = 2, hFlag3 = 3, hIncomplete = 4, hDamaged = 5,
              hZero = 6, hRoot = 8, hNodeCount = 12, hKeyLength = 16, hEntrySize = 17,
              hMaxEntries = 18, hSplitPoint = 20, hLastZero = 22;
// Entries start at idxNodeEntries and lie side by side, so entry i is at idxNodeEntries + i * E().
// With an 8-byte key an entry takes 12 bytes, and entry 3 begins 36 bytes after the first.
constexpr int nodeId = 0, nodeCount = 4;

}  // namespace

// A split point of 0 makes insertkey split in the middle; a positive one keeps splitPoint - 1
// entries in the lower node. With a maximum of 50, append gives 50, so a split leaves 49 below and
// 1 above, which keeps nodes nearly full when keys arrive in rising order; without append it is 25
// and 25.
void indexNodeCapacity(bool append, int entrySize, int& maximum, int& splitPoint) noexcept {
  maximum = entrySize > 0 ? idxNodeSpace / entrySize : 0;
  splitPoint = append ? maximum : 0;
}

namespace {

// The last key stamp given (dmindex::keystamp).
std::uint64_t lastKeyStamp = 0;

}  // namespace

// The counter is shared by every dmindex and rises with each construction, define and load, so no
// two key descriptions carry the same stamp. dmkeyplan::madefrom relies on this to see that an
// index at the same address has since changed its key.
std::uint64_t dmindex::lastkeystamp() noexcept { return lastKeyStamp; }

dmindex::dmindex(dmfile& file, std::int32_t id) noexcept
    : file_(&file), id_(id), key_(file.sortOrder(), dmkey::indexCapacity),
      keyStamp_(++lastKeyStamp) {}

// Sets up an empty index: no node exists until insertkey makes the root. The key's length must lie
// in 4..maxKey, and when it does not, the new key and stamp are already in place though the root
// and flags are not reset.
errnum dmindex::define(const dmkey& key, std::uint8_t creatorFlag) {
  changing();
  key_ = key;
  key_.settable(file_->sortOrder());
  keyStamp_ = ++lastKeyStamp;
  sequenceKey_ = keyissequence(key_);
  K_ = key_.total();
  if (K_ < 4 || K_ > maxKey) return errIndexDamaged;
  creatorFlag_ = creatorFlag;
  firstField_ = key_.segment(1).field;
  indexNodeCapacity(false, E(), maxEntries_, splitPoint_);
  root_ = recptr{};
  flag3_ = incomplete_ = damaged_ = 0;
  pendingNodes_ = 0;
  changed_ = true;
  depth_ = 0;
  return 0;
}

// Takes over a stored header and key description, then checks them against each other before the
// index may be used. Bytes missing from a short header read as zero, which the checks on key
// length and entry count then refuse.
errnum dmindex::load(dataContext& ctx, const std::uint8_t* header, int headerLength,
                   const std::uint8_t* description, int descriptionLength) {
  changing();
  std::uint8_t h[idxHeaderSize] = {};
  if (header != nullptr && headerLength > 0)
    std::memcpy(h, header, static_cast<std::size_t>(std::min(headerLength, idxHeaderSize)));
  key_.clear();
  key_.setcapacity(dmkey::maxIndexKey);
  key_.fromdescription(description, descriptionLength);
  key_.settable(file_->sortOrder());
  keyStamp_ = ++lastKeyStamp;
  sequenceKey_ = keyissequence(key_);
  firstField_ = static_cast<std::int16_t>(getBE16(h + hFirstField));
  creatorFlag_ = h[hCreatorFlag];
  flag3_ = h[hFlag3];
  incomplete_ = h[hIncomplete];
  damaged_ = h[hDamaged];
  root_ = recptrDecode(file_->pointerOrder(), h + hRoot);
  K_ = h[hKeyLength];
  const int e = h[hEntrySize];
  maxEntries_ = getBE16(h + hMaxEntries);
  splitPoint_ = getBE16(h + hSplitPoint);
  pendingNodes_ = 0;
  cleared_ = false;
  depth_ = 0;
  changed_ = false;
  // Later code counts on these limits. maxEntries_ * e within idxNodeSpace keeps entry offsets
  // inside the block, at least 2 entries and a split point no greater than the maximum leave one
  // or more entries in the upper half of a split, and the 4-byte last segment is what seekkey
  // overwrites for lastEqual.
  const bool ok = key_.count() >= 1 && K_ == key_.total() && K_ >= 4 && K_ <= maxKey &&
                  e == K_ + 4 && maxEntries_ >= 2 && maxEntries_ <= idxNodeSpace / e &&
                  splitPoint_ <= maxEntries_ &&
                  key_.segment(key_.count()).length == 4 &&
                  (root_.isNull() || file_->validpointer(root_));
  // A key length of 0 marks the index as unusable: readnode and insertkey then report damage,
  // deletekey answers notFound and clear skips its walk.
  if (!ok) {
    K_ = 0;
    maxEntries_ = 0;
    root_ = recptr{};
    damaged_ = 1;
    return ctx.latch(errIndexDamaged);
  }
  return 0;
}

// Starts from the stored header so that bytes not set here keep their values. The call uses up
// pendingNodes_ and cleared_, so its result has to become the stored header: a second call with
// the old one would lose the change in the node count.
void dmindex::makeheader(std::uint8_t* out, const std::uint8_t* stored, int storedLength) {
  std::memset(out, 0, idxHeaderSize);
  if (stored != nullptr && storedLength > 0)
    std::memcpy(out, stored, static_cast<std::size_t>(std::min(storedLength, idxHeaderSize)));
  putBE16(static_cast<std::uint16_t>(firstField_), out + hFirstField);
  out[hCreatorFlag] = creatorFlag_;
  out[hFlag3] = flag3_;
  out[hIncomplete] = incomplete_;
  out[hDamaged] = damaged_;
  out[hZero] = out[hZero + 1] = 0;
  recptrEncode(file_->pointerOrder(), root_, out + hRoot);
  // The node count is kept as a difference since the last header. A stored 12 with 3 nodes added
  // gives 15; a difference below -12 stops at 0. After clear the count starts from 0, and a
  // negative stored count is passed on unchanged.
  std::int32_t count = static_cast<std::int32_t>(getBE32(out + hNodeCount));
  if (cleared_) count = 0;
  if (count >= 0) count = std::max(0, count + pendingNodes_);
  putBE32(static_cast<std::uint32_t>(count), out + hNodeCount);
  pendingNodes_ = 0;
  cleared_ = false;
  out[hKeyLength] = static_cast<std::uint8_t>(K_);
  out[hEntrySize] = static_cast<std::uint8_t>(E());
  putBE16(static_cast<std::uint16_t>(maxEntries_), out + hMaxEntries);
  putBE16(static_cast<std::uint16_t>(splitPoint_), out + hSplitPoint);
  out[hLastZero] = 0;
}

int dmindex::makedescription(std::uint8_t* out) const noexcept {
  key_.todescription(out);
  return key_.descriptionlength();
}

// changed_ is set only when a flag goes from clear to set, so that meeting the same damage again
// does not ask for another header write.
void dmindex::markdamaged(bool isDamaged, bool isIncomplete) noexcept {
  if (isDamaged && !damaged_) {
    damaged_ = 1;
    changed_ = true;
  }
  if (isIncomplete && !incomplete_) {
    incomplete_ = 1;
    changed_ = true;
  }
}

// Besides the flags, drops the path and the run, since neither may be followed in a tree found
// damaged. Callers return its result directly, which ends their operation.
errnum dmindex::damage(dataContext& ctx, bool isIncomplete, errnum error) {
  markdamaged(true, isIncomplete);
  depth_ = 0;
  run_.count = 0;
  return ctx.latch(error);
}

// An insertion that stops halfway may have left an entry out or a separator unadjusted, so the
// index is marked both damaged and incomplete.
errnum dmindex::insertfailed(dataContext& ctx, errnum e) {
  markdamaged(true, true);
  return ctx.latch(e);
}

recptr dmindex::link(const std::uint8_t* entry) const noexcept {
  return recptrDecode(file_->pointerOrder(), entry + K_);
}

void dmindex::putlink(std::uint8_t* entry, const recptr& p) const noexcept {
  recptrEncode(file_->pointerOrder(), p, entry + K_);
}

// Block 0 of segment 1 is refused even where the file accepts the pointer, so neither a child nor
// a record link may lead there.
bool dmindex::insidefile(const recptr& p) const noexcept {
  return file_->validpointer(p) && !(p.segment == 1 && p.block == 0);
}

errnum dmindex::checkchild(dataContext& ctx, const recptr& p) {
  return insidefile(p) ? errnum{0} : damage(ctx, false);
}

errnum dmindex::checkrecord(dataContext& ctx, const recptr& p) {
  return insidefile(p) ? errnum{0} : damage(ctx, false, errBadPointer);
}

// Holds the last node read for the scope of one read-only cursor operation, which
// reads nothing but index nodes and changes none. Scopes do not nest.
class dmindex::readscope {
 public:
  // While the scope lasts, readnode gives the same node again without going to the cache. The
  // destructor drops the image on every way out, so that no pointer into the cache outlives the
  // operation.
  explicit readscope(dmindex& index) noexcept : index_(index) {
    index_.holding_ = true;
    index_.held_ = heldnode{};
  }
  ~readscope() {
    index_.holding_ = false;
    index_.held_ = heldnode{};
  }
  readscope(const readscope&) = delete;
  readscope& operator=(const readscope&) = delete;

 private:
  dmindex& index_;
};

// Gives a node's image and entry count after checking that the block is an index node of this
// index. With an error already latched it reads nothing and returns that error. The image points
// at the cache's block, so callers change it in place and mark it dirty.
errnum dmindex::readnode(dataContext& ctx, const recptr& node, std::uint8_t*& image, int& count,
                         bool mayLookBehind) {
  image = nullptr;
  count = 0;
  if (ctx.error() != 0) return ctx.error();
  if (holding_ && held_.image != nullptr && held_.node == node) {
    image = held_.image;
    count = held_.count;
    return 0;
  }
  // One node is held at a time; it is let go before another is read, so a failed read leaves
  // nothing held.
  held_ = heldnode{};
  // A node outside the file is refused by the cache (1010), which is damage here too.
  if (K_ == 0) return damage(ctx, false);
  std::uint8_t* img = nullptr;
  const errnum got = mayLookBehind
                        ? file_->manager().getnode(ctx, file_, node.segment, node.block, img)
                        : file_->manager().getblock(ctx, file_, node.segment, node.block, img, false);
  if (got != 0) {
    // A node that cannot be read is damage of the index (the latch was clear).
    ctx.clearError();
    return damage(ctx, false);
  }
  // The count is checked against maxEntries_ because callers turn it into offsets and copy
  // lengths; a larger one would lead them past the end of the block.
  const int n = getBE16(img + nodeCount);
  if (img[dmKindOffset] != dmKindIndex ||
      static_cast<std::int32_t>(getBE32(img + nodeId)) != id_ || n > maxEntries_) {
    return damage(ctx, false);
  }
  image = img;
  count = n;
  if (holding_) held_ = heldnode{node, img, n};
  return 0;
}

// Writes the index id and kind bytes without which readnode would refuse the node. The entry count
// is left to the caller, who must set it along with the entries.
errnum dmindex::newnode(dataContext& ctx, recptr& node, std::uint8_t*& image) {
  const errnum e = file_->allocblock(ctx, node, image);
  if (e != 0) return e;
  putBE32(static_cast<std::uint32_t>(id_), image + nodeId);
  image[dmKindOffset] = dmKindIndex;
  image[dmKindOffset + 1] = dmKindIndex;
  dmblock::setdirty(image);
  ++pendingNodes_;
  changed_ = true;
  return 0;
}

// The node is taken off the count even when the file reports an error, so a caller may ignore the
// result and carry on.
errnum dmindex::freenode(dataContext& ctx, const recptr& node) {
  const errnum e = file_->freeblock(ctx, node.segment, node.block);
  --pendingNodes_;
  changed_ = true;
  return e;
}

// ---------------------------------------------------------------------------------
// Descent

errnum dmindex::search(dataContext& ctx, const std::uint8_t* key) {
  depth_ = 0;
  if (ctx.error() != 0) return ctx.error();
  recptr node = root_;
  if (node.isNull()) return 0;
  const int e = E();
  for (;;) {
    // Bounds the path array, and also ends the descent when damaged links lead round in a circle.
    if (depth_ >= maxDepth) return damage(ctx, false);
    std::uint8_t* img = nullptr;
    int n = 0;
    // leafDepth_ is the depth at which an earlier search ended, 0 while unknown. It only chooses
    // how readnode fetches the block, so a stale value after the tree grew or shrank does not
    // alter the result.
    const bool leafExpected = leafDepth_ == 0 || depth_ + 1 >= leafDepth_;
    const errnum r = readnode(ctx, node, img, n, leafExpected);
    if (r != 0) return r;
    // Finds the lowest entry not less than key. With keys 10, 20, 30, 40, 50 and key 30: mid 2
    // gives hi 2, mid 0 + 2 over 2 is 1 and gives lo 2, so entry 2 is taken; key 35 ends on entry
    // 3.
    int lo = 0, hi = n, offset = -1;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (key_.compare(img + idxNodeEntries + mid * e, key) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo < n) offset = idxNodeEntries + lo * e;
    path_[depth_].node = node;
    path_[depth_].offset = offset;
    ++depth_;
    if (offset < 0) {
      if (n == 0) return 0;
      // Key is above everything in this node. If the last entry leads to a child, the descent goes
      // on there with the path on that entry, so that an insertion at the right end can raise the
      // separators above it.
      const int last = idxNodeEntries + (n - 1) * e;
      const recptr l = link(img + last);
      if (!isnodelink(l)) {
        leafDepth_ = depth_;
        return 0;
      }
      path_[depth_ - 1].offset = last;
      const errnum c = checkchild(ctx, l);
      if (c != 0) return c;
      node = recptr{l.segment, 0, l.block};
      continue;
    }
    const recptr l = link(img + offset);
    if (!isnodelink(l)) {
      leafDepth_ = depth_;
      return 0;
    }
    const errnum c = checkchild(ctx, l);
    if (c != 0) return c;
    node = recptr{l.segment, 0, l.block};
  }
}

// Goes down the left edge of the tree, or the right edge with last, without comparing keys. An
// empty root leaves one level with offset -1; a null root leaves none.
errnum dmindex::descend(dataContext& ctx, bool last) {
  depth_ = 0;
  if (ctx.error() != 0) return ctx.error();
  recptr node = root_;
  if (node.isNull()) return 0;
  for (;;) {
    if (depth_ >= maxDepth) return damage(ctx, false);
    std::uint8_t* img = nullptr;
    int n = 0;
    const errnum r = readnode(ctx, node, img, n);
    if (r != 0) return r;
    const int offset = n == 0 ? -1 : (last ? idxNodeEntries + (n - 1) * E() : idxNodeEntries);
    path_[depth_].node = node;
    path_[depth_].offset = offset;
    ++depth_;
    if (offset < 0) return 0;
    const recptr l = link(img + offset);
    if (!isnodelink(l)) return 0;
    const errnum c = checkchild(ctx, l);
    if (c != 0) return c;
    node = recptr{l.segment, 0, l.block};
  }
}

// Moves the path to the neighbouring record entry. It climbs until a level has a neighbour in the
// wanted direction, then goes down that neighbour's near edge: the first entries going forward,
// the last going backward. When the root has no neighbour either, depth_ becomes 0 and the
// position is lost.
dmIndexResult dmindex::step(dataContext& ctx, bool forward) {
  if (depth_ == 0) return dmIndexResult::noMore;
  const int e = E();
  int d = depth_ - 1;
  for (;;) {
    std::uint8_t* img = nullptr;
    int n = 0;
    if (readnode(ctx, path_[d].node, img, n) != 0) return dmIndexResult::failed;
    const int last = n > 0 ? idxNodeEntries + (n - 1) * e : -1;
    const int off = path_[d].offset;
    // An offset of -1 means after the last entry, so backward takes the last one, while forward
    // has none here and climbs.
    int next;
    if (off < 0)
      next = forward ? -1 : last;
    else
      next = forward ? off + e : off - e;
    if (next >= idxNodeEntries && next <= last) {
      path_[d].offset = next;
      depth_ = d + 1;
      recptr l = link(img + next);
      while (isnodelink(l)) {
        if (checkchild(ctx, l) != 0) return dmIndexResult::failed;
        if (depth_ >= maxDepth) {
          damage(ctx, false).ignore();
          return dmIndexResult::failed;
        }
        const recptr child{l.segment, 0, l.block};
        std::uint8_t* cimg = nullptr;
        int cn = 0;
        if (readnode(ctx, child, cimg, cn) != 0) return dmIndexResult::failed;
        if (cn == 0) {
          // An empty child node (only the root may be empty): nothing below.
          damage(ctx, false).ignore();
          return dmIndexResult::failed;
        }
        const int coff = forward ? idxNodeEntries : idxNodeEntries + (cn - 1) * e;
        path_[depth_].node = child;
        path_[depth_].offset = coff;
        ++depth_;
        l = link(cimg + coff);
      }
      return dmIndexResult::done;
    }
    if (d == 0) {
      depth_ = 0;
      return dmIndexResult::noMore;
    }
    --d;
  }
}

// Reads the entry the path ends on without moving. An offset past the node's present entries, or a
// link to a child, counts as noMore, since the tree may have changed after the path was made.
dmIndexResult dmindex::current(dataContext& ctx, recptr& record, std::uint8_t* keyOut) {
  if (depth_ == 0) return dmIndexResult::noMore;
  const level& lv = path_[depth_ - 1];
  if (lv.offset < 0) return dmIndexResult::noMore;
  std::uint8_t* img = nullptr;
  int n = 0;
  if (readnode(ctx, lv.node, img, n) != 0) return dmIndexResult::failed;
  if (lv.offset > idxNodeEntries + (n - 1) * E()) return dmIndexResult::noMore;
  record = link(img + lv.offset);
  if (isnodelink(record)) return dmIndexResult::noMore;
  if (checkrecord(ctx, record) != 0) return dmIndexResult::failed;
  if (keyOut != nullptr) std::memcpy(keyOut, img + lv.offset, static_cast<std::size_t>(K_));
  return dmIndexResult::done;
}

// ---------------------------------------------------------------------------------
// Cursor operations

dmIndexResult dmindex::seekend(dataContext& ctx, bool last, recptr& record,
                               std::uint8_t* keyOut) {
  const readscope holdingNodes(*this);
  if (ctx.error() != 0 || descend(ctx, last) != 0) return dmIndexResult::failed;
  const dmIndexResult st = current(ctx, record, keyOut);
  if (st == dmIndexResult::done) keeprun(ctx);
  return st;
}

// Places the cursor at the first entry not below key, or for lastEqual on the last entry that
// equals key apart from the sequence number. equalKey tells that the entry matches in that sense,
// done that it is another entry.
dmIndexResult dmindex::seekkey(dataContext& ctx, dmSeek mode, const std::uint8_t* key,
                               recptr& record, std::uint8_t* keyOut) {
  if (ctx.error() != 0) return dmIndexResult::failed;
  const readscope holdingNodes(*this);
  std::uint8_t k[maxKey];
  std::memcpy(k, key, static_cast<std::size_t>(K_));
  if (mode == dmSeek::lastEqual) {
    // Past every entry equal to key ignoring the sequence number; the entry before
    // that is the last equal one when there is one. Without an equal entry the
    // cursor stays where the search landed: the first entry above the key, or none.
    const dmkeyseg& s = key_.segment(key_.count());
    // With the sequence bytes at their highest, the search lands past the equal entries. Given
    // (A,3), (A,9), (B,1) and key A it lands on (B,1), and one step back finds (A,9).
    std::memset(k + s.offset, 0xFF, static_cast<std::size_t>(s.length));
    if (search(ctx, k) != 0) return dmIndexResult::failed;
    const int landedDepth = depth_;
    level landed[maxDepth];
    std::copy(path_, path_ + depth_, landed);
    const dmIndexResult back = step(ctx, false);
    if (back == dmIndexResult::failed) return back;
    std::uint8_t before[maxKey];
    recptr r;
    const dmIndexResult at = back == dmIndexResult::done ? current(ctx, r, before) : back;
    if (at == dmIndexResult::failed) return at;
    // The entry before is not an equal one, or there is none, so the step back is undone. The
    // saved copy is needed because step overwrites path_ and may have set depth_ to 0.
    if (at != dmIndexResult::done || key_.compare(before, key, false, true) != 0) {
      depth_ = landedDepth;
      std::copy(landed, landed + landedDepth, path_);
    }
  } else if (search(ctx, k) != 0) {
    return dmIndexResult::failed;
  }
  const dmIndexResult st = current(ctx, record, keyOut);
  if (st != dmIndexResult::done) return st;
  // The record is what the caller reads next: its bucket, while the key is checked.
  file_->manager().cache().prefetch(record.segment, record.block, false);
  // keyOut may be null, so the key is fetched again into a local buffer for the comparison; the
  // node is still held, so this costs no read.
  std::uint8_t found[maxKey];
  recptr r;
  if (current(ctx, r, found) == dmIndexResult::failed) return dmIndexResult::failed;
  keeprun(ctx);
  return key_.compare(found, key, false, true) == 0 ? dmIndexResult::equalKey
                                                    : dmIndexResult::done;
}

// Copies the whole node the cursor ended on, with the position in it and the marks that tell
// whether the copy is still current. If the path's last node is not the held one, no run is kept
// and the next step goes through the tree.
void dmindex::keeprun(dataContext& ctx) {
  run_.count = 0;
  if (depth_ == 0 || ctx.error() != 0) return;
  const level& lv = path_[depth_ - 1];
  // The node is the one the operation read last, held by its readscope: no read.
  if (!holding_ || held_.image == nullptr || !(held_.node == lv.node)) return;
  const int e = E();
  const int n = held_.count;
  const int at = (lv.offset - idxNodeEntries) / e;
  if (lv.offset < idxNodeEntries || at >= n) return;
  std::memcpy(run_.entries, held_.image + idxNodeEntries, static_cast<std::size_t>(n * e));
  run_.node = lv.node;
  run_.count = n;
  run_.at = at;
  run_.generation = file_->generation();
  run_.changes = changes_;
  run_.changesDropped = file_->manager().cache().changesDropped();
  // The next entry's record, as stepinrun asks for them.
  if (at + 1 < n) {
    const recptr r = link(run_.entries + (at + 1) * e);
    if (!isnodelink(r)) file_->manager().cache().prefetch(r.segment, r.block, false);
  }
}

// Answers the neighbour of (key, from) from the copied node, or null when the tree must be asked.
// The caller's entry has to be the one the run stands on, byte for byte and with the same link, so
// a caller who moved elsewhere is not given a wrong neighbour.
const std::uint8_t* dmindex::stepinrun(bool forward, const std::uint8_t* key, const recptr& from,
                                       recptr& record) noexcept {
  // A difference in any of these marks since keeprun took them means the copy may no longer match
  // the tree, so it is passed over.
  if (run_.count == 0 || run_.changes != changes_ || run_.generation != file_->generation() ||
      run_.changesDropped != file_->manager().cache().changesDropped())
    return nullptr;
  const int e = E();
  const std::uint8_t* at = run_.entries + run_.at * e;
  if (!samekeybytes(at, key, K_) || !(link(at) == from)) return nullptr;
  const int next = forward ? run_.at + 1 : run_.at - 1;
  // The neighbour lies in another node: with 40 entries, going forward from entry 39 or backward
  // from entry 0.
  if (next < 0 || next >= run_.count) return nullptr;
  const std::uint8_t* entry = run_.entries + next * e;
  const recptr l = link(entry);
  // A child link, or a record link that current() is to refuse: the tree's step.
  if (isnodelink(l) || !insidefile(l)) return nullptr;
  run_.at = next;
  record = l;
  // The records of the next two entries: the next one's slot, the one after's bucket.
  const int step = forward ? 1 : -1;
  const dmcache& cache = file_->manager().cache();
  for (int ahead = 1; ahead <= 2; ++ahead) {
    const int i = next + ahead * step;
    if (i < 0 || i >= run_.count) break;
    const recptr r = link(run_.entries + i * e);
    if (!isnodelink(r)) cache.prefetch(r.segment, r.block, ahead == 1);
  }
  // The path follows, so that the step that leaves the run finds it on the entry (the
  // tree is unchanged: a path that ends in the node is the one path to it).
  if (depth_ > 0 && path_[depth_ - 1].node == run_.node)
    path_[depth_ - 1].offset = idxNodeEntries + next * e;
  return entry;
}

bool dmindex::stepinrun(bool forward, const std::uint8_t* key, const recptr& from,
                        recptr& record, std::uint8_t* keyOut) {
  const std::uint8_t* entry = stepinrun(forward, key, from, record);
  if (entry == nullptr) return false;
  if (keyOut != nullptr) std::memcpy(keyOut, entry, static_cast<std::size_t>(K_));
  return true;
}

// entryKey points into the run's copy, so it holds good only until the run is replaced.
bool dmindex::nextinrun(const std::uint8_t* key, const recptr& from, recptr& record,
                        const std::uint8_t*& entryKey) noexcept {
  entryKey = stepinrun(true, key, from, record);
  return entryKey != nullptr;
}

// Moves from an entry the caller names rather than from wherever the cursor stands, so a walk can
// go on after insertions or deletions in between. It tries the run first, then the path, and
// searches for key afresh when the path no longer stands on that entry.
dmIndexResult dmindex::stepfrom(dataContext& ctx, bool forward, const std::uint8_t* key,
                                const recptr& from, recptr& record, std::uint8_t* keyOut) {
  if (ctx.error() != 0) return dmIndexResult::failed;
  if (stepinrun(forward, key, from, record, keyOut)) return dmIndexResult::done;
  const readscope holdingNodes(*this);
  // The entry the cursor ends on, its node kept as the run.
  auto landed = [&]() {
    const dmIndexResult st = current(ctx, record, keyOut);
    if (st == dmIndexResult::done) keeprun(ctx);
    return st;
  };
  // Is the path still at (key, from)?
  recptr at;
  std::uint8_t atKey[maxKey];
  const bool good = current(ctx, at, atKey) == dmIndexResult::done && at == from &&
                    key_.compare(atKey, key) == 0;
  if (ctx.error() != 0) return dmIndexResult::failed;
  if (!good) {
    if (search(ctx, key) != 0) return dmIndexResult::failed;
    const dmIndexResult st = current(ctx, at, atKey);
    if (st == dmIndexResult::failed) return st;
    if (st == dmIndexResult::noMore) {
      // Beyond every entry: backward goes to the last one.
      if (forward) return dmIndexResult::noMore;
      if (descend(ctx, true) != 0) return dmIndexResult::failed;
      return landed();
    }
    // With 10, 20, 30 and the caller on a deleted 20, the search lands on 30. Forward, that is
    // already the answer, and a further step would skip it; backward, the step below goes on to
    // 10.
    if (key_.compare(atKey, key) != 0) {
      // The entry itself went: the search landed on the next greater entry.
      if (forward) return landed();
    }
  }
  const dmIndexResult st = step(ctx, forward);
  if (st != dmIndexResult::done) return st;
  return landed();
}

// Looks for key apart from its sequence number. With notFound, found may hold the record of the
// next greater entry, so it has a meaning only with equalKey.
dmIndexResult dmindex::find(dataContext& ctx, const std::uint8_t* key, recptr& found) {
  found = recptr{};
  std::uint8_t k[maxKey];
  std::memcpy(k, key, static_cast<std::size_t>(K_));
  const dmIndexResult st = seekkey(ctx, dmSeek::atOrAfter, k, found, nullptr);
  if (st == dmIndexResult::failed || st == dmIndexResult::equalKey) return st;
  return dmIndexResult::notFound;
}

// ---------------------------------------------------------------------------------
// Insertion

errnum dmindex::fixhighest(dataContext& ctx, int d, bool onlyWhileLast) {
  const int e = E();
  for (; d >= 1; --d) {
    std::uint8_t* img = nullptr;
    int n = 0;
    errnum r = readnode(ctx, path_[d].node, img, n);
    if (r != 0) return r;
    if (n == 0) return 0;
    std::uint8_t high[maxKey];
    std::memcpy(high, img + idxNodeEntries + (n - 1) * e, static_cast<std::size_t>(K_));
    std::uint8_t* pimg = nullptr;
    int pn = 0;
    r = readnode(ctx, path_[d - 1].node, pimg, pn);
    if (r != 0) return r;
    const int poff = path_[d - 1].offset;
    if (poff < idxNodeEntries || poff > idxNodeEntries + (pn - 1) * e) return 0;
    if (key_.compare(pimg + poff, high) == 0) return 0;
    if (!onlyWhileLast && key_.compare(pimg + poff, high) > 0) return 0;
    std::memcpy(pimg + poff, high, static_cast<std::size_t>(K_));
    dmblock::setdirty(pimg);
    if (onlyWhileLast && poff != idxNodeEntries + (pn - 1) * e) return 0;
  }
  return 0;
}

// Puts the entry into the node where the search ended, splitting full nodes upward. In the loop,
// entry and c are what goes in at level d: first the record's entry, then after a split the link
// to the new lower node. It does not look for an entry with the same key.
errnum dmindex::insertkey(dataContext& ctx, const std::uint8_t* key, const recptr& record) {
  if (ctx.error() != 0) return ctx.error();
  changing();
  if (K_ == 0) return damage(ctx, true);
  const int e = E();
  if (root_.isNull()) {
    recptr node;
    std::uint8_t* img = nullptr;
    const errnum made = newnode(ctx, node, img);
    if (made != 0) {
      markdamaged(false, true);
      return made;
    }
    std::memcpy(img + idxNodeEntries, key, static_cast<std::size_t>(K_));
    putlink(img + idxNodeEntries, record);
    putBE16(1, img + nodeCount);
    dmblock::setdirty(img);
    root_ = node;
    changed_ = true;
    depth_ = 0;
    return 0;
  }
  // The root exists here, so a depth of 0 without a latched error still means the search gave no
  // place to insert.
  if (search(ctx, key) != 0 || depth_ == 0) {
    if (ctx.error() == 0) damage(ctx, true).ignore();
    return insertfailed(ctx, errIndexDamaged);
  }
  // The entry to insert at level d, offset c.
  std::uint8_t entry[maxKey + 4];
  std::memcpy(entry, key, static_cast<std::size_t>(K_));
  putlink(entry, record);
  int d = depth_ - 1;
  int c;
  {
    std::uint8_t* img = nullptr;
    int n = 0;
    if (readnode(ctx, path_[d].node, img, n) != 0) return insertfailed(ctx, errIndexDamaged);
    c = path_[d].offset >= 0 ? path_[d].offset : idxNodeEntries + n * e;
  }
  for (;;) {
    std::uint8_t* img = nullptr;
    int n = 0;
    if (readnode(ctx, path_[d].node, img, n) != 0) return insertfailed(ctx, errIndexDamaged);
    c = std::clamp(c, idxNodeEntries, idxNodeEntries + n * e);
    if (n < maxEntries_) {
      const int end = idxNodeEntries + n * e;
      std::memmove(img + c + e, img + c, static_cast<std::size_t>(end - c));
      std::memcpy(img + c, entry, static_cast<std::size_t>(e));
      putBE16(static_cast<std::uint16_t>(n + 1), img + nodeCount);
      dmblock::setdirty(img);
      // Only a new last entry can exceed the separator above, so other insertions leave the
      // parents untouched.
      const bool wasLast = c == end;
      if (wasLast && fixhighest(ctx, d, false) != 0) return insertfailed(ctx, errIndexDamaged);
      return 0;
    }
    // Full: the lower part moves to a new node.
    dmpinguard keepOld(img);
    recptr lower;
    std::uint8_t* limg = nullptr;
    const errnum madeLower = newnode(ctx, lower, limg);
    if (madeLower != 0) {
      markdamaged(false, true);
      return madeLower;
    }
    dmpinguard keepLower(limg);
    // The old node keeps the upper part and its address, so the parent's link to it stays right
    // and the parent merely gains an entry in front of it.
    const int m = splitPoint_ >= 1 ? splitPoint_ - 1 : (maxEntries_ + 1) / 2;
    std::memcpy(limg + idxNodeEntries, img + idxNodeEntries, static_cast<std::size_t>(m * e));
    const int rest = maxEntries_ - m;
    std::memmove(img + idxNodeEntries, img + idxNodeEntries + m * e,
                 static_cast<std::size_t>(rest * e));
    std::memset(img + idxNodeEntries + rest * e, 0,
                static_cast<std::size_t>(m * e));
    int lowerCount = m, upperCount = rest;
    bool intoLower;
    // With 50 entries and m 25, a new entry at position 25 is appended to the lower node, giving
    // 26 and 25; one at position 26 goes to position 1 of the upper, giving 25 and 26.
    if (idxNodeEntries + m * e < c) {
      const int at = c - m * e;
      const int end = idxNodeEntries + upperCount * e;
      std::memmove(img + at + e, img + at, static_cast<std::size_t>(end - at));
      std::memcpy(img + at, entry, static_cast<std::size_t>(e));
      ++upperCount;
      intoLower = false;
    } else {
      const int end = idxNodeEntries + lowerCount * e;
      std::memmove(limg + c + e, limg + c, static_cast<std::size_t>(end - c));
      std::memcpy(limg + c, entry, static_cast<std::size_t>(e));
      ++lowerCount;
      intoLower = true;
    }
    (void)intoLower;
    putBE16(static_cast<std::uint16_t>(upperCount), img + nodeCount);
    putBE16(static_cast<std::uint16_t>(lowerCount), limg + nodeCount);
    dmblock::setdirty(img);
    dmblock::setdirty(limg);
    // The lower node's entry upward: its highest key and a node link.
    std::uint8_t lowerEntry[maxKey + 4];
    std::memcpy(lowerEntry, limg + idxNodeEntries + (lowerCount - 1) * e,
                static_cast<std::size_t>(K_));
    putlink(lowerEntry, recptr{lower.segment, idxNodeLinkPosition, lower.block});
    std::uint8_t upperHigh[maxKey];
    // Taken after the new entry is in place, since that entry may now be the highest of the upper
    // node.
    std::memcpy(upperHigh, img + idxNodeEntries + (upperCount - 1) * e,
                static_cast<std::size_t>(K_));

    if (d == 0) {
      // Root split: the root keeps its address; its entries move to a new node.
      recptr upper;
      std::uint8_t* uimg = nullptr;
      const errnum madeUpper = newnode(ctx, upper, uimg);
      if (madeUpper != 0) return insertfailed(ctx, madeUpper);
      std::memcpy(uimg + idxNodeEntries, img + idxNodeEntries, idxNodeSpace);
      putBE16(static_cast<std::uint16_t>(upperCount), uimg + nodeCount);
      dmblock::setdirty(uimg);
      std::memset(img + idxNodeEntries, 0, idxNodeSpace);
      std::memcpy(img + idxNodeEntries, lowerEntry, static_cast<std::size_t>(e));
      std::memcpy(img + idxNodeEntries + e, upperHigh, static_cast<std::size_t>(K_));
      putlink(img + idxNodeEntries + e, recptr{upper.segment, idxNodeLinkPosition, upper.block});
      putBE16(2, img + nodeCount);
      dmblock::setdirty(img);
      depth_ = 0;
      return 0;
    }
    // The parent's entry for the old node takes its highest key; the lower node's
    // entry goes in before it.
    --d;
    std::uint8_t* pimg = nullptr;
    int pn = 0;
    if (readnode(ctx, path_[d].node, pimg, pn) != 0 || pn == 0) {
      return insertfailed(ctx, errIndexDamaged);
    }
    int poff = path_[d].offset >= 0 ? path_[d].offset : idxNodeEntries + (pn - 1) * e;
    if (poff > idxNodeEntries + (pn - 1) * e) return damage(ctx, true);
    std::memcpy(pimg + poff, upperHigh, static_cast<std::size_t>(K_));
    dmblock::setdirty(pimg);
    std::memcpy(entry, lowerEntry, static_cast<std::size_t>(e));
    // The next round puts the lower node's entry where the old node's stood, moving that one
    // right, so the two stay in key order. The parent may be full in its turn and split the same
    // way.
    c = poff;
    // The separator of the old node may have risen (an append at the right end).
    if (fixhighest(ctx, d, false) != 0) return insertfailed(ctx, errIndexDamaged);
  }
}

// ---------------------------------------------------------------------------------
// Deletion

dmIndexResult dmindex::deletekey(dataContext& ctx, const std::uint8_t* key,
                                 const recptr& record) {
  if (ctx.error() != 0) return dmIndexResult::failed;
  if (K_ == 0) return dmIndexResult::notFound;
  changing();
  const int e = E();
  if (search(ctx, key) != 0) return dmIndexResult::failed;
  if (depth_ == 0 || path_[depth_ - 1].offset < 0) return dmIndexResult::notFound;
  {
    std::uint8_t* img = nullptr;
    int n = 0;
    if (readnode(ctx, path_[depth_ - 1].node, img, n) != 0) return dmIndexResult::failed;
    const int off = path_[depth_ - 1].offset;
    if (off > idxNodeEntries + (n - 1) * e) return dmIndexResult::notFound;
    if (key_.compare(img + off, key) != 0) return dmIndexResult::notFound;
    const recptr l = link(img + off);
    // A record pointer with segment 0 is compared by segment alone; otherwise block and position
    // must agree too.
    if (l.segment != record.segment ||
        (record.segment != 0 && (l.block != record.block || l.position != record.position)))
      return dmIndexResult::notFound;
  }
  // A node freed on the way that could not be given back leaves its error latched;
  // the deletion itself goes on.
  auto finished = [&ctx]() {
    return ctx.error() != 0 ? dmIndexResult::failed : dmIndexResult::done;
  };
  int d = depth_ - 1;
  for (;;) {
    std::uint8_t* img = nullptr;
    int n = 0;
    // The level below may already have been changed and its node freed, so a failure here marks
    // the index as damaged.
    if (readnode(ctx, path_[d].node, img, n) != 0) {
      markdamaged(true, false);
      return dmIndexResult::failed;
    }
    const int off = path_[d].offset;
    const int lastOff = idxNodeEntries + (n - 1) * e;
    if (off < idxNodeEntries || off > lastOff) {
      damage(ctx, false).ignore();
      return dmIndexResult::failed;
    }
    const bool wasLast = off == lastOff;
    std::memmove(img + off, img + off + e, static_cast<std::size_t>(lastOff - off));
    std::memset(img + lastOff, 0, static_cast<std::size_t>(e));
    --n;
    putBE16(static_cast<std::uint16_t>(n), img + nodeCount);
    dmblock::setdirty(img);
    if (d == 0) {
      depth_ = 0;
      return finished();
    }
    // The parent's offset still points at the link to the freed node, so the next round removes
    // that entry in the same way, as far up as the root if need be.
    if (n == 0) {
      freenode(ctx, path_[d].node).ignore();
      --d;
      continue;
    }
    if (n == 1) {
      // A node with one entry folds into its parent.
      std::uint8_t only[maxKey + 4];
      // The remaining entry replaces the parent's link to this node, whether it leads to a record
      // or a child. With 10 and 20 below separator 20, deleting 20 turns the parent's entry into
      // 10 with its record. Record links can therefore stand at different depths, and the descents
      // test each link instead of counting levels.
      std::memcpy(only, img + idxNodeEntries, static_cast<std::size_t>(e));
      std::uint8_t* pimg = nullptr;
      int pn = 0;
      const recptr folded = path_[d].node;
      if (readnode(ctx, path_[d - 1].node, pimg, pn) != 0) {
        markdamaged(true, false);
        return dmIndexResult::failed;
      }
      const int poff = path_[d - 1].offset;
      if (poff < idxNodeEntries || poff > idxNodeEntries + (pn - 1) * e) {
        damage(ctx, false).ignore();
        return dmIndexResult::failed;
      }
      std::memcpy(pimg + poff, only, static_cast<std::size_t>(e));
      dmblock::setdirty(pimg);
      freenode(ctx, folded).ignore();
      --d;
      // The entry folded in may have a lower key than the separator it replaced; that matters
      // further up only when it is the parent's last.
      if (poff == idxNodeEntries + (pn - 1) * e && fixhighest(ctx, d, true) != 0) {
        return dmIndexResult::failed;
      }
      depth_ = 0;
      return finished();
    }
    if (wasLast && fixhighest(ctx, d, true) != 0) return dmIndexResult::failed;
    depth_ = 0;
    return finished();
  }
}

// ---------------------------------------------------------------------------------
// Clearing

errnum dmindex::clear(dataContext& ctx) {
  if (ctx.error() != 0) return ctx.error();
  changing();
  // Depth-first with an explicit stack, bounded by maxDepth and the file's size.
  struct frame {
    recptr node;
    int next;
  };
  frame stack[maxDepth];
  int top = 0;
  std::int64_t budget = file_->totalblocks() + 1;
  if (!root_.isNull() && K_ != 0) {
    stack[top++] = frame{root_, 0};
    while (top > 0) {
      if (--budget < 0) break;
      frame& f = stack[top - 1];
      std::uint8_t* img = nullptr;
      int n = 0;
      if (readnode(ctx, f.node, img, n) != 0) {
        // An unreadable node is left where it is; the rest is freed.
        ctx.clearError();
        --top;
        continue;
      }
      bool pushed = false;
      while (f.next < n) {
        const recptr l = link(img + idxNodeEntries + f.next * E());
        ++f.next;
        if (isnodelink(l) && file_->validpointer(l) && top < maxDepth) {
          stack[top++] = frame{recptr{l.segment, 0, l.block}, 0};
          pushed = true;
          break;
        }
      }
      if (pushed) continue;
      // A node that cannot be given back leaves its error latched; the walk goes on.
      freenode(ctx, f.node).ignore();
      --top;
    }
  }
  // The header state is reset even if some blocks could not be freed. cleared_ makes makeheader
  // count from 0, so the differences gathered by freenode are dropped with pendingNodes_.
  root_ = recptr{};
  indexNodeCapacity(false, E(), maxEntries_, splitPoint_);
  flag3_ = incomplete_ = damaged_ = 0;
  cleared_ = true;
  pendingNodes_ = 0;
  changed_ = true;
  depth_ = 0;
  return ctx.error();
}

// ---------------------------------------------------------------------------------
// Structure walk

errnum dmindex::walknode(dataContext& ctx, const recptr& node, int depth,
                         std::uint8_t* highest, bool& haveHighest, std::uint8_t* previous,
                         bool& havePrevious, void* visitor,
                         bool (*call)(void*, const std::uint8_t*, const recptr&),
                         bool& stopped) {
  if (depth >= maxDepth) return damage(ctx, false);
  // The count runs on through the recursion, so it must start from 0 for a walk. More nodes than
  // the file has blocks means that links meet again somewhere.
  if (++walkedNodes_ > file_->totalblocks()) return damage(ctx, false);
  std::uint8_t* img = nullptr;
  int n = 0;
  const errnum r = readnode(ctx, node, img, n);
  if (r != 0) return r;
  if (n == 0 && depth > 0) return damage(ctx, false);
  // Copy the entries: the walk below reads other nodes through the cache.
  std::uint8_t entries[idxNodeSpace];
  std::memcpy(entries, img + idxNodeEntries, idxNodeSpace);
  const int e = E();
  for (int i = 0; i < n; ++i) {
    const std::uint8_t* ent = entries + i * e;
    const recptr l = link(ent);
    if (isnodelink(l)) {
      const errnum c = checkchild(ctx, l);
      if (c != 0) return c;
      std::uint8_t childHigh[maxKey];
      bool childHave = false;
      const errnum w = walknode(ctx, recptr{l.segment, 0, l.block}, depth + 1, childHigh,
                                childHave, previous, havePrevious, visitor, call, stopped);
      // A walk stopped by the visitor returns before the child's highest key is filled in, so this
      // test must come before the comparison with the separator.
      if (w != 0 || stopped) return w;
      if (!childHave || key_.compare(childHigh, ent) != 0) return damage(ctx, false);
    } else {
      if (havePrevious && key_.compare(previous, ent) >= 0) return damage(ctx, false);
      std::memcpy(previous, ent, static_cast<std::size_t>(K_));
      havePrevious = true;
      // The visitor gets a pointer into this call's local copy, which lasts no longer than the
      // walk of this node; answering false ends the whole walk without an error.
      if (!call(visitor, ent, l)) {
        stopped = true;
        return 0;
      }
    }
    if (i > 0 && key_.compare(entries + (i - 1) * e, ent) >= 0) return damage(ctx, false);
  }
  // An empty root reports no highest key.
  if (n > 0) {
    std::memcpy(highest, entries + (n - 1) * e, static_cast<std::size_t>(K_));
    haveHighest = true;
  }
  return 0;
}
