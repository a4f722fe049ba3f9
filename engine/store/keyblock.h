// keyblock: a sorted array of fixed-width byte keys, each with a 32-bit payload, kept
// in one memhandle in a form that is stored as it is (a definition's name index lives
// inside the stored definition, see fmtdef.h).
//
// Stored block (all integers big-endian); the handle's used length is exactly
// 8 + count * (k + 4):
//
//   offset  size              field
//   0       4                 count of entries (unsigned)
//   4       2                 tag word (the name index of a definition uses 1)
//   6       2                 zero
//   8       count * (k + 4)   entries, each: key (k bytes), payload (BE32)
//
// The key width k is not stored: the user of a block knows it. Entries are kept in
// ascending order of their whole k + 4 bytes compared as unsigned bytes, so equal
// keys are ordered by payload. An empty block is the 8-byte header with count 0.
//
// A block read from a file is untrusted: validate() checks its count against its
// length before anyone looks at entries, and the accessor never trusts the stored
// count beyond what the handle's used length can hold.
//
// Growth adds 100 spare bytes so that a run of inserts does not reallocate each time;
// allocation failure raises the out-of-memory error (errors.h).
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>

#include "engine/base/memory.h"

class fmtdef;

inline constexpr int keyblockHeaderSize = 8;
inline constexpr int keyblockGrowthSlack = 100;
inline constexpr std::uint16_t nameIndexTag = 1;
inline constexpr int nameIndexKeyWidth = 6;

class keyblock {
 public:
  // Attaches to the block in *handle (the caller keeps owning the handle). A missing
  // block is created, and a block smaller than 8 bytes is enlarged, to the 8-byte
  // empty block. keyBuffer must hold k + 4 bytes. Preconditions: handle not null,
  // 1 <= k <= 255.
  keyblock(memhandle* handle, int k, std::uint8_t* keyBuffer);
  // With create a new empty block is made and owned by the accessor; else the
  // accessor has no block until newblock() is given one of its own.
  keyblock(int k, std::uint8_t* keyBuffer, bool create);
  // Attach with k = 6 and the accessor's own key buffer.
  explicit keyblock(memhandle* handle);
  ~keyblock();
  keyblock(const keyblock&) = delete;
  keyblock& operator=(const keyblock&) = delete;

  // Releases the handle's block and makes a new 8-byte one (zero, tag word := tag).
  static void newblock(memhandle& handle, std::uint16_t tag);
  // The same on the accessor's own handle, without releasing first.
  void resetblock(std::uint16_t tag);
  // False without a handle or block, when the used length is below 8 or below
  // 8 + count * (k + 4), or when tag is not 0 and the stored tag word differs.
  static bool validate(const memhandle* handle, int k, std::uint16_t tag);

  // Builds the key buffer from a text: converted to set 1 when it is in another set,
  // its first k bytes taken (zero-padded), mapped through set 1's upper-case table,
  // then the payload stored big-endian behind the key.
  void setkey(const std::uint8_t* text, int length, std::int32_t payload, std::uint8_t set);
  std::int32_t keypayload() const;
  void setkeypayload(std::int32_t value);
  std::int32_t entrypayload(const std::uint8_t* entry) const;
  // Address of the first entry (block data + 8); null without a block.
  std::uint8_t* entries() const;
  // Key buffer against an entry over k bytes (or k + 4 with payload): -1, 0, 1.
  int comparekey(const std::uint8_t* entry, bool withPayload) const;

  // position < 0: binary search for the key buffer; true with the first equal entry,
  // false with position = the insertion point. position >= 0: the next equal entry
  // after position (linear), false at the end. entry may be null.
  bool search(bool withPayload, std::int32_t& position, std::uint8_t** entry = nullptr);
  // Next entry with the key alone (see keyblock.cpp); position becomes its payload.
  bool searchnext(bool restart, std::int32_t& position);
  // Step to the following / preceding entry; prev from a negative position starts
  // after the last entry.
  bool next(std::int32_t& position, std::int32_t& payload) const;
  bool prev(std::int32_t& position, std::int32_t& payload) const;

  // Inserts the key buffer (key and payload) unless an equal entry exists.
  void insertkey();
  // Deletes every entry equal to the key buffer (key and payload).
  void removekey();
  // Deletes entry n (0-based); nothing when out of range.
  void removeat(std::int32_t n);
  void addvalue(const std::uint8_t* text, int length, std::int32_t payload, std::uint8_t set);
  void removevalue(const std::uint8_t* text, int length, std::int32_t payload,
                   std::uint8_t set);
  // Adds delta to every payload in low..high.
  void shiftpayloads(std::int32_t low, std::int32_t high, std::int32_t delta);
  // The name lookup of a definition: every entry with the name's 6-byte key is tried
  // in order and the field's full name compared (ignoreCase as given).
  bool findname(const std::uint8_t* name, int length, std::uint8_t set, const fmtdef& def,
                std::int16_t& field, bool ignoreCase);
  bool iskeyempty(bool withPayload) const;

  std::int32_t count() const { return count_; }
  int keywidth() const { return k_; }
  std::uint8_t* keybuffer() const { return key_; }
  memhandle* handle() const { return handle_; }

 private:
  void attach();
  void storeCount();

  memhandle* handle_ = nullptr;
  memhandle ownHandle_;
  bool owns_ = false;
  std::int32_t count_ = 0;
  int k_ = 0;
  int entrySize_ = 0;
  std::uint8_t* key_ = nullptr;
  std::uint8_t ownKey_[nameIndexKeyWidth + 4] = {};
};
