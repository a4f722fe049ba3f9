// packedRows: the rows of a result read whole before they are handed out, kept
// packed rather than as fvals.
//
// Each value is kept in fval's compact form (fval.h), one after another in blocks of
// 64 KB (a larger block for a value that needs one); a row of two integers takes 16
// bytes where two fvals take 128. A value without a compact form (an engine object)
// is kept whole beside the blocks, its place in them one marker byte. The rows are
// read back once, in the order they were kept.
//
// A DISTINCT whose columns hold a unique key of every class reads all its rows under
// one hold of the update semaphore (sqlstatement.h, rowsOfOneHold_): a few hundred
// thousand rows stay a few megabytes.
//
// The blocks of 64 KB that a store lets go are kept for the next store in the
// process to take, up to 64 of them (4 MB): the allocator gives freed memory back to
// the system once the top of its heap is free, and a DISTINCT run again then touched
// every page of its blocks afresh, which on a virtual machine cost more than packing
// the rows on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/fval.h"

class packedRows {
 public:
  packedRows() = default;
  packedRows(const packedRows&) = delete;
  packedRows& operator=(const packedRows&) = delete;
  ~packedRows();

  // Appends the row values[0 .. columns); a value without a compact form is moved
  // into the store (the others are left as they are). Throws std::bad_alloc.
  void append(fval* values, std::size_t columns);
  // The next row not yet read, into values[0 .. columns). Precondition: a row was
  // appended and not yet read, of as many columns.
  void readnext(fval* values, std::size_t columns);
  // No rows; the first block is kept for the next execution's.
  void clear() noexcept;

  static constexpr std::size_t blockBytes = 64 * 1024;
  static constexpr std::size_t pooledBlocks = 64;

 private:
  static constexpr std::uint8_t keptWhole = 0xFF;  // a marker: the next value of whole_

  struct block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  // Room for n more bytes at the end of the last block (a new block when it has none).
  std::uint8_t* room(std::size_t n);

  std::vector<block> blocks_;
  std::vector<std::unique_ptr<fval>> whole_;
  std::size_t readBlock_ = 0;  // where readnext reads
  std::size_t readAt_ = 0;
  std::size_t readWhole_ = 0;
};
