// The data file's on-disk layout: every byte, offset and byte order of the blocks that
// the storage layer reads and writes, and the pure helpers that interpret them.
//
// Numbers called BE16/BE32 are big-endian unsigned; a "packed pointer" is the 4-byte
// record pointer of byteorder.h in the file's pointer byte order (header byte 1).
// Offsets are decimal byte offsets from the start of a block.
//
// Files, segments, blocks
// -----------------------
// A data file is 1 to 15 segment files. Segment 1 is the file the user names; the
// others have derived names (segmentFileName). Each segment is an array of 512-byte
// blocks, block n at byte n * 512; a segment never holds more than 0x80000 blocks.
// Block 0 of segment 1 is the header.
//
// Block kind (bytes 510 and 511 of every block, both the same value):
//   0xFF header            0xFD user-slot block      0xFC national sort-order block
//   0xFA lock block        0x81 record block         0x82 index node
//   0x00 free block: all zero but the packed next-free pointer at 506-509
// A block is free exactly when byte 510 is 0.
//
// Header (segment 1, block 0)
// ---------------------------
//   0      1   version: 44 current; 40..43 older (convert, or read-only)
//   1      1   pointer byte order: 0 little-endian packed form, else big-endian (new: 1)
//   2-7    6   zero
//   8      4   packed pointer: first user-slot block (segment 0 = none yet)
//   12     4   packed pointer: national sort-order block
//   16     4   packed pointer: the #SLOTS row describing #SLOTS
//   20     4   packed pointer: the #SLOTS row describing #INDEXES
//   24     4   packed pointer: the #INDEXES row of system index 0x4002
//   28     4   packed pointer: first block of the record-lock table
//   32     4   BE32 free blocks (free-listed plus never used)
//   36     4   packed pointer: head of the header free list (drained only)
//   40-43  4   zero
//   44     1   damage mark: 1 once a damaged free list was cut (never cleared)
//   45-79  35  zero
//   80     240 segment entries 1..15, entry s at 80 + 16 * (s - 1):
//                +0  BE32 size in blocks; 0 = no such segment (ends the list)
//                +4  BE32 first never-used block (never-used area: here .. size - 1)
//                +8  packed pointer: head of the segment's free list
//                +12 4 bytes kept as stored; creation writes BE16 512 at 92-93
//   320-501    zero
//   502    4   BE32 change counter (bumped by every multi-user commit)
//   506-509    zero
//   510    2   0xFF 0xFF
//
// New file of N requested blocks (createdatabase): M = min(N, 20) zero blocks and
// byte 0 = 44, byte 1 = 1, BE32 at 32 = M - 1, BE32 at 80 = M, BE32 at 84 = 1,
// BE16 at 92 = 512, bytes 510-511 = 0xFF; everything else is zero.
//
// Free block: byte 510 = 0; packed pointer at 506-509 to the next block of its list
// (segment 0 = end). A freed block is zeroed and pushed on its own segment's list,
// unless it is the last handed-out block (first never-used - 1): then the never-used
// mark moves back instead.
//
// User-slot block (kind 0xFD), a chain from header offset 8
// ---------------------------------------------------------
//   0        1     registry lock byte (first block of the chain; locked, never written)
//   1-451    451   lock bytes of workstation positions 1..451 (locked, never written)
//   452      16    owner-kind name: length byte, then up to 15 characters ("ODBC")
//   470      4     packed pointer: next user-slot block (segment 0 = last)
//   510      2     0xFD 0xFD
// Workstation number = (ordinal of the block in the chain) * 512 + position.
//
// National sort-order block (kind 0xFC): bytes 0-255 the national sort-order table
// the file was built with; the rest zero.
//
// Lock blocks (kind 0xFA)
// -----------------------
// Record-lock table (chain from header offset 28): one string of BE32 words laid over
// the chain, 126 words (504 bytes) per block in bytes 0-503; word 0 is the number of
// ids n, words 1..n the ids in increasing order (recordIdBefore). Bytes 506-509: packed
// pointer to the next block. Byte 0 of the first block is the table's lock byte.
// Slot record-lock block: BE32 slot number at 0, otherwise zero; bytes 0-509 are lock
// bytes of the slot's records (recordLockByte).
//
// Lock bytes (one-byte regions locked in a segment file; never written)
//   update semaphore              segment 1, byte 0
//   user-slot registry            first user-slot block * 512
//   workstation position p        user-slot block b * 512 + p, p = 1..451
//   record-lock table             first table block * 512
//   record R of a lock-byte slot  lock block K * 512 + recordLockByte(R)
//
// Slot header (222 bytes, stored in #SLOTS column HS5), record blocks (kind 0x81) and
// chunks are laid out below with their constants; the record and index layers read
// and write them.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/byteorder.h"
#include "engine/base/errors.h"

// ---------------------------------------------------------------------------------
// Blocks and segments
inline constexpr int dmBlockSize = 512;
inline constexpr int dmMaxSegments = 15;
inline constexpr std::int32_t dmMaxSegmentBlocks = 0x80000;

// Block kinds (bytes 510 and 511)
inline constexpr int dmKindOffset = 510;
inline constexpr std::uint8_t dmKindFree = 0x00;
inline constexpr std::uint8_t dmKindHeader = 0xFF;
inline constexpr std::uint8_t dmKindUserSlots = 0xFD;
inline constexpr std::uint8_t dmKindSortOrder = 0xFC;
inline constexpr std::uint8_t dmKindLock = 0xFA;
inline constexpr std::uint8_t dmKindRecord = 0x81;
inline constexpr std::uint8_t dmKindIndex = 0x82;

// Free blocks: the packed next-free pointer.
inline constexpr int dmNextFreeOffset = 506;

// ---------------------------------------------------------------------------------
// Header
inline constexpr int hdrVersion = 0;
inline constexpr int hdrPointerOrder = 1;
inline constexpr int hdrUserSlots = 8;
inline constexpr int hdrSortOrder = 12;
inline constexpr int hdrSlotsRow = 16;
inline constexpr int hdrIndexesRow = 20;
inline constexpr int hdrIndex4002Row = 24;
inline constexpr int hdrLockTable = 28;
inline constexpr int hdrFreeBlocks = 32;
inline constexpr int hdrFreeList = 36;
inline constexpr int hdrDamage = 44;
inline constexpr int hdrSegments = 80;
inline constexpr int hdrSegmentEntrySize = 16;
inline constexpr int segEntrySize = 0;        // BE32 size in blocks
inline constexpr int segEntryFirstUnused = 4; // BE32 first never-used block
inline constexpr int segEntryFreeList = 8;    // packed pointer
inline constexpr int hdrCreateMark = 92;      // BE16 512, written at creation only
inline constexpr std::uint16_t hdrCreateMarkValue = 512;
// The pointer byte order a new file gets (big-endian packed pointers).
inline constexpr std::uint8_t dmPointerOrderNew = 1;
inline constexpr int hdrChangeCounter = 502;
// Lock bytes of the header block (locks only: these bytes of the file are never
// written for them). The update semaphore: held by the workstation that updates the
// file (shared among readers of a read-only open). The wait marks: held while a
// workstation waits for the semaphore, one for those that hold it alone (writable
// opens) and one for those that share it (read-only opens); see dmfile.h.
inline constexpr int hdrSemaphoreByte = 0;
inline constexpr int hdrExclusiveWaitByte = 1;
inline constexpr int hdrSharedWaitByte = 2;

// Offset of segment entry s (1..15).
constexpr int hdrSegmentEntry(int s) { return hdrSegments + hdrSegmentEntrySize * (s - 1); }

// Versions
inline constexpr std::uint8_t dmVersionCurrent = 44;
inline constexpr std::uint8_t dmVersionOldest = 40;

// ---------------------------------------------------------------------------------
// User-slot blocks
inline constexpr int usrRegistryByte = 0;
inline constexpr int usrFirstPosition = 1;
inline constexpr int usrPositions = 451;
inline constexpr int usrName = 452;
inline constexpr int usrNameMax = 15;
inline constexpr int usrNext = 470;
// Bytes read (or tested for other workstations' locks) by the registry checks: the
// lock bytes, the name and the link.
inline constexpr int usrCheckedLength = 474;
// The region locked to learn that no workstation uses a block: bytes 1..511.
inline constexpr int usrBlockRegionStart = 1;
inline constexpr int usrBlockRegionLength = 511;
// The owner-kind name of this driver's blocks.
inline constexpr const char* usrDriverName = "ODBC";

// ---------------------------------------------------------------------------------
// National sort-order block
inline constexpr int sortTableLength = 256;

// ---------------------------------------------------------------------------------
// Lock blocks
inline constexpr int lockTableBytesPerBlock = 504;
inline constexpr int lockTableWordsPerBlock = 126;
inline constexpr int lockTableNext = 506;
inline constexpr int lockBlockSlotNumber = 0;   // slot record-lock block: BE32 slot number
inline constexpr int lockBlockRecordBytes = 510; // record lock bytes 0..509

// The lock byte (offset in the slot's record-lock block) of the record at block b,
// position p: (b + 32 p) mod 510. Two records with the same byte share one lock.
constexpr int recordLockByte(std::int32_t block, std::int32_t position) {
  const std::int64_t v = static_cast<std::int64_t>(block) + 32 * static_cast<std::int64_t>(position);
  return static_cast<int>(((v % lockBlockRecordBytes) + lockBlockRecordBytes) % lockBlockRecordBytes);
}

// The record-lock table's id of a record: (p << 23) | (b << 4) | (s & 0xF).
constexpr std::uint32_t recordId(const recptr& r) {
  return (static_cast<std::uint32_t>(r.position) << 23) |
         ((static_cast<std::uint32_t>(r.block) << 4) & 0x7FFFF0u) |
         (static_cast<std::uint32_t>(r.segment) & 0xFu);
}

// The order of ids in the record-lock table: x comes before y when x - y, taken with
// wrap-around and read as a signed 32-bit number, is negative.
constexpr bool recordIdBefore(std::uint32_t x, std::uint32_t y) {
  return static_cast<std::int32_t>(x - y) < 0;
}

// ---------------------------------------------------------------------------------
// Slot header (222 bytes; shorter stored values read as zero-padded). Bytes not named
// here are kept as stored.
//   0   BE32 records          4   BE32 last sequence number   8  BE32 record blocks
//   12  BE32 data bytes       20  BE32 largest record         26 second damage mark
//   27  record damage mark    32  lock-table mode (0 = lock bytes)
//   34  packed pointer: the slot's record-lock block
//   38  BE32 index-definition stamp
//   42  32 packed pointers: heads of the record-block chains by free-space class
//   174 12 BE32 connection entries (0 none, -1 by class name, else a slot number)
inline constexpr int slotHeaderSize = 222;
inline constexpr int shRecords = 0;
inline constexpr int shLastSequence = 4;
inline constexpr int shRecordBlocks = 8;
inline constexpr int shDataBytes = 12;
inline constexpr int shLargestRecord = 20;
inline constexpr int shSecondDamage = 26;
inline constexpr int shRecordDamage = 27;
inline constexpr int shLockTableMode = 32;
inline constexpr int shLockBlock = 34;
inline constexpr int shIndexStamp = 38;
inline constexpr int shChains = 42;
inline constexpr int shChainCount = 32;
inline constexpr int shConnections = 174;
inline constexpr int shConnectionCount = 12;

// Slot numbers of the system tables and the first user slot.
inline constexpr std::int32_t slotNumberSlots = 257;
inline constexpr std::int32_t slotNumberIndexes = 258;
inline constexpr std::int32_t slotFirstUser = 513;

// ---------------------------------------------------------------------------------
// Record blocks (kind 0x81)
//   0   BE32 owning slot number
//   4   packed pointer: next block of the same free-space chain
//   8   packed pointer: previous block of the chain (0 for the head)
//   12  BE16: bits 0-10 entry count n, bits 11-15 the chain (class)
//   14  BE16 start offset of entry i at 12 + 2 i, i = 1..n
//   ... entry data packed downward from 510
// Valid only when, with L the lowest start (start(n), 510 when n = 0),
// 2 n + 14 <= L <= 510 and n < 511.
// Free space: L - (2 n + 14), the bytes between the entry table and the data. A
// block's chain is its free space >> 5 (0..15), plus 16 for a block started for
// tag-1 chunks (the mark stays with the block).
inline constexpr int rbSlotNumber = 0;
inline constexpr int rbNext = 4;
inline constexpr int rbPrevious = 8;
inline constexpr int rbCountAndClass = 12;
inline constexpr int rbEntryTable = 14;
inline constexpr int rbDataEnd = 510;
inline constexpr int rbEntryWord = 2;       // bytes of one entry's start offset
inline constexpr int rbMaxEntries = 510;    // n < 511
// The count-and-class word at 12.
inline constexpr int rbCountMask = 0x7FF;   // bits 0-10
inline constexpr int rbClassShift = 11;     // bits 11-15
inline constexpr int rbClassMask = 0x1F;
// Chains by free space.
inline constexpr int rbFreeClassShift = 5;  // chain = free space >> 5
inline constexpr int rbFreeClasses = 16;    // chains 0..15
inline constexpr int rbValueClass = 16;     // added for blocks started for tag-1 chunks

// The offset of entry i's start word (i = 1..n).
constexpr int recordBlockEntry(int i) { return rbCountAndClass + rbEntryWord * i; }
// The end of the entry table of a block of n entries (2 n + 14).
constexpr int recordBlockTableEnd(int count) { return recordBlockEntry(count + 1); }
// The free space of a block whose lowest entry start is `lowest`.
constexpr int recordBlockFree(int lowest, int count) {
  return lowest - recordBlockTableEnd(count);
}
// The chain of a block by its free space (without the tag-1 mark).
constexpr int recordBlockFreeClass(int freeBytes) { return freeBytes >> rbFreeClassShift; }
// The first chain whose blocks surely have `needed` bytes free.
constexpr int recordBlockClassHolding(int needed) {
  return (needed + (1 << rbFreeClassShift) - 1) >> rbFreeClassShift;
}

// The fields of the count-and-class word and the entry table.
inline int recordBlockCount(const std::uint8_t* image) noexcept {
  return getBE16(image + rbCountAndClass) & rbCountMask;
}
inline int recordBlockClass(const std::uint8_t* image) noexcept {
  return (getBE16(image + rbCountAndClass) >> rbClassShift) & rbClassMask;
}
inline void setRecordBlockCountAndClass(std::uint8_t* image, int count, int cls) noexcept {
  putBE16(static_cast<std::uint16_t>(((cls & rbClassMask) << rbClassShift) |
                                     (count & rbCountMask)),
          image + rbCountAndClass);
}
inline int recordBlockEntryStart(const std::uint8_t* image, int i) noexcept {
  return getBE16(image + recordBlockEntry(i));
}
inline void setRecordBlockEntryStart(std::uint8_t* image, int i, int start) noexcept {
  putBE16(static_cast<std::uint16_t>(start), image + recordBlockEntry(i));
}

// Chunks of a record: chunk byte (bit 7 last, bit 6 first, bits 0-5 tag), then, when
// not the last, the packed pointer to the next chunk; then the data. A non-last chunk
// holds 487 data bytes; the last at least 4, and at most 493 (a last chunk of 494
// bytes fills a block alone).
inline constexpr int chunkFullData = 487;
inline constexpr int chunkMinData = 4;
inline constexpr int chunkLastMaxData = 493;
inline constexpr std::uint8_t chunkLast = 0x80;
inline constexpr std::uint8_t chunkFirst = 0x40;
inline constexpr std::uint8_t chunkTagMask = 0x3F;
inline constexpr int chunkTagRecord = 0;    // a record's image
inline constexpr int chunkTagValue = 1;     // a long value kept outside its record
inline constexpr int chunkNextPointer = 1;  // offset of the next pointer in a chunk
inline constexpr int chunkHeadLast = 1;     // bytes before the data: the chunk byte
inline constexpr int chunkHeadLinked = 1 + recptrPackedSize;  // and the next pointer

// The tag of a chunk byte.
constexpr int chunkTag(std::uint8_t chunkByte) { return chunkByte & chunkTagMask; }
// The chunk byte of a chunk with this tag.
constexpr std::uint8_t chunkByte(int tag, bool first, bool last) {
  return static_cast<std::uint8_t>((tag & chunkTagMask) | (first ? chunkFirst : 0) |
                                   (last ? chunkLast : 0));
}

// How a chain of chunks is walked: its data appended to a buffer, or its chunks
// deleted.
enum class chunkWalk { fetch, remove };

// ---------------------------------------------------------------------------------
// Pure helpers

// How a header's version byte v and its byte 510 are to be taken.
enum class dmVersionClass {
  current,      // v == 44 and byte 510 == 0xFF
  older,        // 40..43 with byte 510 == 0xFF: convert, or read-only use
  badFormat,    // (v & 0xBF) in 3..5, or above 44: 503
  wrongVersion  // below 40, or byte 510 != 0xFF: 25228
};
dmVersionClass classifyVersion(std::uint8_t version, std::uint8_t byte510) noexcept;

// The number of blocks a create request of `bytes` bytes asks for:
// (max(bytes, 5120) + 511) / 512. Negative sizes count as 0.
std::int64_t createBlockCount(std::int64_t bytes) noexcept;
// The number of zero blocks a new file gets: min(N, 20).
inline constexpr std::int64_t createMaxWrittenBlocks = 20;
// The smallest create request, in bytes.
inline constexpr std::int64_t createMinimumBytes = 5120;

// Fills a 512-byte block with the header of a new file of `written` blocks.
void buildNewHeader(std::uint8_t* block, std::int32_t written) noexcept;

// Segment file names. Forms: 0 when segment 1's name ends in one of the extensions
// ".DF1", ".VD1", ".DD1" (compared without regard to case; the first of the three
// that the name contains wins), the digit being replaced; otherwise forms 1, 2, 3
// append ".DF", ".VD", ".DD" and the segment's character to the name.
// The segment's character: '2'..'9' for 2..9, '0' for 10, 'B'..'F' for 11..15.
char segmentChar(int segment) noexcept;
// The forms to try for segment 1's name: {0} when it carries one of the extensions,
// else {1, 2, 3}. Returns the count (1 or 3) and fills forms.
int segmentNameForms(const std::string& segment1, int (&forms)[3]);
// The name of segment s (2..15) in the given form. Precondition: form is one that
// segmentNameForms gave for this name.
std::string segmentFileName(const std::string& segment1, int form, int segment);
