// The file-level checks; see dmfilecheck.h.
#include "engine/store/dmfilecheck.h"

#include <set>

#include "engine/base/byteorder.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmformat.h"
#include "engine/store/dmkey.h"

namespace {

std::string blockName(const recptr& p) {
  return "block " + std::to_string(p.block) + " of segment " + std::to_string(p.segment);
}

// Reads one block of the file straight from disk.
errnum readBlock(dmfile& file, const recptr& p, std::uint8_t* image) {
  // Widening the block number to 64 bits before the multiplication keeps the byte offset of a high
  // block from overflowing 32-bit arithmetic.
  return file.readraw(p.segment, static_cast<std::int64_t>(p.block) * dmBlockSize, image,
                      dmBlockSize);
}

// Walks a free list: the blocks on it, each marked free; a bad link or a cycle is a
// problem (the count so far stands).
errnum countFreeList(dmfile& file, recptr head, const std::string& list, std::int64_t& count,
                     std::vector<std::string>& problems) {
  // The set lives for one list, so a block on two lists is counted twice and shows up through the
  // total in checkFreeCount.
  std::set<std::pair<int, std::int32_t>> seen;
  const std::int64_t bound = file.totalblocks();
  std::uint8_t image[dmBlockSize];
  while (!head.isNull()) {
    // The tests run left to right, so a link enters the set after it has passed validpointer and
    // is not block 0 of segment 1. With links 5, 9, 5 the third insert fails and ends the walk;
    // without that a cycle would run forever.
    if (!file.validpointer(head) || (head.segment == 1 && head.block == 0) ||
        !seen.insert({head.segment, head.block}).second ||
        static_cast<std::int64_t>(seen.size()) > bound) {
      problems.push_back(list + " links " + blockName(head) + ", which cannot be on it");
      return 0;
    }
    if (const errnum e = readBlock(file, head, image); e != 0) return e;
    if (image[dmKindOffset] != dmKindFree) {
      problems.push_back(list + " holds " + blockName(head) + ", which is in use");
      return 0;
    }
    ++count;
    head = recptrDecode(file.pointerOrder(), image + dmNextFreeOffset);
  }
  return 0;
}

// One running total passes through the header's list, then each segment's list and never-used
// tail. A list broken off early still leaves its count in the total, so one bad link can be
// reported twice: by itself and as a wrong count.
errnum checkFreeCount(dmfile& file, std::vector<std::string>& problems) {
  std::int64_t free = 0;
  if (const errnum e = countFreeList(file, file.headerFreeList(), "the header's free list", free,
                                     problems);
      e != 0)
    return e;
  for (int s = 1; s <= file.segmentCount(); ++s) {
    if (const errnum e = countFreeList(file, file.segmentFreeList(s),
                                       "the free list of segment " + std::to_string(s), free,
                                       problems);
        e != 0)
      return e;
    // The never-used tail is counted by subtraction: a segment of 100 blocks whose first unused
    // block is 60 adds 40.
    free += file.segmentSize(s) - file.firstUnused(s);
  }
  if (free != static_cast<std::int64_t>(file.freeBlocks()))
    problems.push_back("the header counts " + std::to_string(file.freeBlocks()) +
                       " free blocks, but the free lists and the never-used blocks hold " +
                       std::to_string(free));
  return 0;
}

errnum checkUserSlots(dmfile& file, std::vector<std::string>& problems) {
  std::set<std::pair<int, std::int32_t>> seen;
  std::uint8_t image[dmBlockSize];
  // No size bound is needed here, since a repeated block fails the insert and ends the walk.
  for (recptr p = file.userSlotChain(); !p.isNull();) {
    if (!file.validpointer(p) || (p.segment == 1 && p.block == 0) ||
        !seen.insert({p.segment, p.block}).second) {
      problems.push_back("the user-slot chain links " + blockName(p) +
                         ", which cannot be on it");
      return 0;
    }
    if (const errnum e = readBlock(file, p, image); e != 0) return e;
    // Two bytes in a row must hold the kind, where a free block is known by one.
    if (image[dmKindOffset] != dmKindUserSlots || image[dmKindOffset + 1] != dmKindUserSlots) {
      problems.push_back("the user-slot chain holds " + blockName(p) +
                         ", which is not a user-slot block");
      return 0;
    }
    p = recptrDecode(file.pointerOrder(), image + usrNext);
  }
  return 0;
}

errnum checkSortOrder(dmfile& file, std::vector<std::string>& problems) {
  const recptr p = file.sortOrderBlock();
  if (p.isNull()) return 0;
  std::uint8_t image[dmBlockSize];
  if (const errnum e = readBlock(file, p, image); e != 0) return e;
  if (image[dmKindOffset] != dmKindSortOrder) {
    problems.push_back("the sort-order block (" + blockName(p) + ") is not one");
    return 0;
  }
  bool seen[256] = {};
  bool sound = image[0] == 0;
  // 255 values that are non-zero and all different can only be 1-255 in some order, so no second
  // pass is needed. The loop stops at the first zero or repeat, for example when 65 and 97 both
  // map to 65.
  for (int c = 1; c <= 255 && sound; ++c) {
    const std::uint8_t v = image[c];
    sound = v != 0 && !seen[v];
    seen[v] = true;
  }
  if (!sound)
    problems.push_back("the sort-order table is not a permutation of the characters 1-255");
  return 0;
}

}  // namespace

// Damage goes into problems and lets the next check run; a failed read ends the whole check with
// its error.
errnum checkfileheader(dmfile& file, std::vector<std::string>& problems) {
  if (const errnum e = checkFreeCount(file, problems); e != 0) return e;
  if (const errnum e = checkUserSlots(file, problems); e != 0) return e;
  return checkSortOrder(file, problems);
}

std::string checkkeydescription(const std::vector<std::uint8_t>& description, int keyLength,
                                int fieldCount) {
  // The fixed part must be there before the format and count bytes are read, and the count is
  // bounded before it enters the size test below. Together these keep the loop inside the vector.
  if (description.size() < static_cast<std::size_t>(kdSegments))
    return "the key description is cut short";
  if (description[kdFormat] != kdFormatCurrent) return "the key description has an unknown form";
  const int count = description[kdCount];
  if (count < 1 || count > dmkey::maxSegments)
    return "the key description claims " + std::to_string(count) + " segments (1 to " +
           std::to_string(dmkey::maxSegments) + " are possible)";
  if (description.size() < static_cast<std::size_t>(kdSegments + kdSegmentSize * count))
    return "the key description is shorter than its " + std::to_string(count) + " segments";
  int total = 0;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* p = description.data() + kdSegments + kdSegmentSize * i;
    // Read as signed 16 bits, so the bytes FF FE give -2. A negative number passes the test below
    // whatever fieldCount is, while 0 fails.
    const auto field = static_cast<std::int16_t>(getBE16(p + kdsField));
    if (p[kdsLength] == 0)
      return "key segment " + std::to_string(i + 1) + " has no length";
    if (field == 0 || (fieldCount >= 0 && field > fieldCount))
      return "key segment " + std::to_string(i + 1) + " names field " + std::to_string(field) +
             ", which the class does not have";
    total += p[kdsLength];
  }
  // Segments of 5 and 4 bytes need a key length of exactly 9.
  if (total != keyLength)
    return "the key segments add up to " + std::to_string(total) + " bytes, the index's keys have " +
           std::to_string(keyLength);
  return {};
}
