// Sorting the lines of a list: the buffered sort (keys built once into one buffer),
// the direct sort (keys built from the lines at each comparison) and the sort order
// (line numbers in key order, no line moves). All three run the same partitioning and
// insertion steps (runlistsort) with the same comparisons, so they give the same
// order for the same lines; only where the key bytes come from differs. See lsttype.h.
#include <cstring>
#include <vector>

#include "engine/base/ossvc.h"
#include "engine/base/params.h"
#include "engine/base/stubs.h"
#include "engine/store/lstkeys.h"
#include "engine/store/lstsortrun.h"
#include "engine/store/lsttype.h"

namespace {

// Keys built once into one buffer: (count + 2) index words, then the keys from the
// end downwards; index word j gives the offset of the key of the line at position j.
class bufferedAccess {
 public:
  bufferedAccess(lsttype& list, const dmkey& key, std::uint8_t* buffer, std::uint8_t* scratch)
      : list_(list), key_(key), buf_(buffer), scratch_(scratch) {}
  // Index words hold offsets from the buffer's start and are read with memcpy, so the buffer needs
  // no alignment.
  std::uint8_t* keyat(std::int32_t j) const {
    std::int32_t off;
    std::memcpy(&off, buf_ + 4 * static_cast<std::int64_t>(j), 4);
    return buf_ + off;
  }
  void setword(std::int32_t j, std::int32_t off) { std::memcpy(buf_ + 4 * static_cast<std::int64_t>(j), &off, 4); }
  std::int32_t word(std::int32_t j) const {
    std::int32_t off;
    std::memcpy(&off, buf_ + 4 * static_cast<std::int64_t>(j), 4);
    return off;
  }
  int cmp(std::int32_t i, std::int32_t j) const { return key_.compare(keyat(i), keyat(j)); }
  // Points at the key bytes, not at index word i. Exchanges and rotations move only index words,
  // so the pivot's key stays valid when its line moves.
  void setpivot(std::int32_t i) { pivot_ = keyat(i); }
  int cmppivot(std::int32_t i) const { return key_.compare(keyat(i), pivot_); }
  // The row, its index word and the dependents move together; otherwise word i would give the key
  // of a line that is no longer at i.
  void exchange(std::int32_t i, std::int32_t j) {
    list_.rawswap(i, j, scratch_);
    const std::int32_t t = word(i);
    setword(i, word(j));
    setword(j, t);
    list_.dependentsswap(i, j);
  }
  // Line p moves to s and lines s to p-1 move up by one: A B C D at 2 to 5 becomes D A B C for s =
  // 2, p = 5. Needs s <= p.
  void rotate(std::int32_t s, std::int32_t p) {
    list_.rawrotate(s, p, scratch_);
    const std::int32_t t = word(p);
    std::memmove(buf_ + 4 * static_cast<std::int64_t>(s) + 4, buf_ + 4 * static_cast<std::int64_t>(s),
                 static_cast<std::size_t>(p - s) * 4);
    setword(s, t);
    list_.dependentsrotate(s, p);
  }

 private:
  lsttype& list_;
  const dmkey& key_;
  std::uint8_t* buf_;
  std::uint8_t* scratch_;
  const std::uint8_t* pivot_ = nullptr;
};

// Keys built from the lines at each comparison; the pivot's key in its own buffer.
class directAccess {
 public:
  // The work buffer holds three keys side by side; with a total of 20 bytes they start at 0, 20
  // and 40.
  directAccess(lsttype& list, const dmkey& key, std::uint8_t* work, std::uint8_t* scratch)
      : list_(list), key_(key), a_(work), b_(work + key.total()), pivot_(work + 2 * key.total()),
        scratch_(scratch) {}
  int cmp(std::int32_t i, std::int32_t j) {
    buildfromline(key_, list_, i, a_);
    buildfromline(key_, list_, j, b_);
    return key_.compare(a_, b_);
  }
  // Kept apart from a_ and b_, which each comparison overwrites, so it outlasts the moves of its
  // line.
  void setpivot(std::int32_t i) { buildfromline(key_, list_, i, pivot_); }
  int cmppivot(std::int32_t i) {
    buildfromline(key_, list_, i, a_);
    return key_.compare(a_, pivot_);
  }
  void exchange(std::int32_t i, std::int32_t j) {
    list_.rawswap(i, j, scratch_);
    list_.dependentsswap(i, j);
  }
  void rotate(std::int32_t s, std::int32_t p) {
    list_.rawrotate(s, p, scratch_);
    list_.dependentsrotate(s, p);
  }

 private:
  lsttype& list_;
  const dmkey& key_;
  std::uint8_t* a_;
  std::uint8_t* b_;
  std::uint8_t* pivot_;
  std::uint8_t* scratch_;
};

// Line numbers in an array; keys built from the lines they name.
class orderAccess {
 public:
  // Positions count from 1 in order, as line numbers do; element 0 is not used.
  orderAccess(lsttype& list, const dmkey& key, std::int32_t* order, std::uint8_t* work)
      : list_(list), key_(key), order_(order), a_(work), b_(work + key.total()),
        pivot_(work + 2 * key.total()) {}
  int cmp(std::int32_t i, std::int32_t j) {
    buildfromline(key_, list_, order_[i], a_);
    buildfromline(key_, list_, order_[j], b_);
    return key_.compare(a_, b_);
  }
  void setpivot(std::int32_t i) { buildfromline(key_, list_, order_[i], pivot_); }
  int cmppivot(std::int32_t i) {
    buildfromline(key_, list_, order_[i], a_);
    return key_.compare(a_, pivot_);
  }
  // Only the numbers trade places; rows and dependents stay where they are.
  void exchange(std::int32_t i, std::int32_t j) { std::swap(order_[i], order_[j]); }
  void rotate(std::int32_t s, std::int32_t p) {
    const std::int32_t t = order_[p];
    std::memmove(&order_[s + 1], &order_[s], static_cast<std::size_t>(p - s) * sizeof(std::int32_t));
    order_[s] = t;
  }

 private:
  lsttype& list_;
  const dmkey& key_;
  std::int32_t* order_;
  std::uint8_t* a_;
  std::uint8_t* b_;
  std::uint8_t* pivot_;
};

}  // namespace

// ---------------------------------------------------------------------------------
// Raw exchanges

void lsttype::rawswap(std::int32_t a, std::int32_t b, std::uint8_t* scratch) {
  // Fixed kinds move the row bytes and need rowSize_ bytes of scratch. Other kinds move only the
  // line table entries and do not touch scratch, which the sorts then leave unallocated.
  if (isfixedkind()) {
    std::uint8_t* pa = data_.data() + rowoffset(a);
    std::uint8_t* pb = data_.data() + rowoffset(b);
    std::memcpy(scratch, pa, static_cast<std::size_t>(rowSize_));
    std::memcpy(pa, pb, static_cast<std::size_t>(rowSize_));
    std::memcpy(pb, scratch, static_cast<std::size_t>(rowSize_));
  } else {
    std::int32_t* table = linetable();
    std::int32_t t;
    std::memcpy(&t, &table[a], 4);
    std::memcpy(&table[a], &table[b], 4);
    std::memcpy(&table[b], &t, 4);
  }
}

void lsttype::rawrotate(std::int32_t s, std::int32_t p, std::uint8_t* scratch) {
  if (isfixedkind()) {
    const std::size_t row = static_cast<std::size_t>(rowSize_);
    std::uint8_t* base = data_.data();
    std::memcpy(scratch, base + rowoffset(p), row);
    // The ranges overlap by all but one row, so this must be memmove, and row p must already be in
    // scratch because the move overwrites it.
    std::memmove(base + rowoffset(s + 1), base + rowoffset(s), row * static_cast<std::size_t>(p - s));
    std::memcpy(base + rowoffset(s), scratch, row);
  } else {
    std::int32_t* table = linetable();
    std::int32_t t;
    std::memcpy(&t, &table[p], 4);
    std::memmove(&table[s + 1], &table[s], static_cast<std::size_t>(p - s) * 4);
    std::memcpy(&table[s], &t, 4);
  }
}

// ---------------------------------------------------------------------------------
// Sorting

errnum lsttype::sort(dmkey& key, bool poll, std::int64_t bufferLimit) {
  if (key.count() == 0 || maxLines_ < 0 || kind_ == listText) return listRefused;
  if (count_lines_ == 0) return 0;
  unload();
  listChanged_ = 1;
  // Building keys loads lines; the current line is the caller's and stays.
  const std::int32_t current = current_;
  errnum e = quicksort(key, poll, bufferLimit);
  // The out-of-memory returns in quicksort itself come before any line is moved, so the direct
  // sort starts from the same lines. It needs room for three keys instead of one per line.
  if (e == errOutOfMemory) e = sortdirect(key, poll);
  current_ = current;
  return e;
}

errnum lsttype::sortby(const sortspec& spec, bool poll) {
  // A spec that yields no segments is refused by sort.
  lstkey key(*this, spec);
  return sort(key, poll);
}

errnum lsttype::quicksort(dmkey& key, bool poll, std::int64_t bufferLimit) {
  if (count_lines_ == 0 || rowSize_ == 0) return 0;
  if (key.count() == 0) return listRefused;
  unload();
  memhandle scratch;
  if (isfixedkind() && !scratch.resize(rowSize_)) return errOutOfMemory;
  const std::int64_t k = key.total();
  const std::int64_t size = (static_cast<std::int64_t>(count_lines_) + 2) * (k + 4);
  memhandle buffer;
  // Computed in 64 bits and checked against both limits before it is narrowed for resize.
  if (size > bufferLimit || size > listDataLimit || !buffer.resize(static_cast<std::int32_t>(size)))
    return errOutOfMemory;
  std::uint8_t* buf = buffer.data();
  for (std::int32_t j = 1; j <= count_lines_; ++j) {
    const std::int64_t off = size - static_cast<std::int64_t>(j) * k;
    const std::int32_t off32 = static_cast<std::int32_t>(off);
    std::memcpy(buf + 4 * static_cast<std::int64_t>(j), &off32, 4);
    buildfromline(key, *this, j, buf + off);
  }
  // Building the keys leaves a line loaded, and it must not stay loaded while rows change places.
  unload();
  // From here on the line table no longer lists the lines in the order they had.
  if (!isfixedkind()) reordered_ = 1;
  bufferedAccess access(*this, key, buf, scratch.data());
  return runlistsort(access, count_lines_, poll);
}

errnum lsttype::sortdirect(dmkey& key, bool poll) {
  if (maxLines_ < 0) return listRefused;
  if (count_lines_ == 0 || rowSize_ == 0) return 0;
  if (key.count() == 0) return listRefused;
  unload();
  memhandle scratch;
  if (isfixedkind() && !scratch.resize(rowSize_)) return errOutOfMemory;
  memhandle work;
  if (!work.resize(3 * key.total())) return errOutOfMemory;
  if (!isfixedkind()) reordered_ = 1;
  directAccess access(*this, key, work.data(), scratch.data());
  const errnum e = runlistsort(access, count_lines_, poll);
  unload();
  return e;
}

// The caller provides count_lines_ + 1 elements. They are filled with 1, 2, 3 and so on first, so
// a key without segments gives list order and no error.
errnum lsttype::sortorder(dmkey& key, std::int32_t* order, bool poll) {
  if (maxLines_ < 0) return listRefused;
  for (std::int32_t i = 1; i <= count_lines_; ++i) order[i] = i;
  if (count_lines_ == 0 || key.count() == 0) return 0;
  unload();
  memhandle work;
  if (!work.resize(3 * key.total())) return errOutOfMemory;
  orderAccess access(*this, key, order, work.data());
  const errnum e = runlistsort(access, count_lines_, poll);
  // The comparisons load lines, so none is left loaded for the caller.
  unload();
  return e;
}
