/*
 * Rows are packed end to end into a list of byte blocks by append and unpacked in the same order
 * by readnext, which moves a cursor made of a block index, a byte offset and an index into the
 * values kept whole. Both sides rely on the used count of each block: room raises it as bytes are
 * handed out, and readnext takes it as the end of the block's data. Standard-size blocks circulate
 * through one process-wide pool guarded by a mutex. clear resets the fill and the cursor together,
 * so a store can be filled again.
 */
#include "odbc/driver/packedrows.h"

#include <algorithm>
#include <mutex>

namespace {

// The blocks of blockBytes that stores let go, for the next store to take.
class blockPool {
 public:
  // Reserving the full count up front means the push_back in give never reallocates, so it cannot
  // throw out of a noexcept function.
  blockPool() { kept_.reserve(packedRows::pooledBlocks); }

  std::unique_ptr<std::uint8_t[]> take() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (kept_.empty()) return nullptr;
    std::unique_ptr<std::uint8_t[]> bytes = std::move(kept_.back());
    kept_.pop_back();
    return bytes;
  }

  // Keeps the block while there is room (else it is freed).
  void give(std::unique_ptr<std::uint8_t[]> bytes) noexcept {
    const std::lock_guard<std::mutex> hold(lock_);
    if (kept_.size() < packedRows::pooledBlocks) kept_.push_back(std::move(bytes));
  }

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<std::uint8_t[]>> kept_;
};

// Never destroyed: a store may let its blocks go while the process exits.
blockPool& pool() {
  static blockPool* const kept = new blockPool;
  return *kept;
}

}  // namespace

packedRows::~packedRows() {
  for (block& b : blocks_) {
    if (b.size == blockBytes) pool().give(std::move(b.bytes));
  }
}

std::uint8_t* packedRows::room(std::size_t n) {
  // A request never straddles two blocks. With 65530 of 65536 bytes used, a request for 8 opens a
  // new block and the last 6 bytes stay outside used.
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < n) {
    block b;
    b.size = std::max(blockBytes, n);
    if (b.size == blockBytes) b.bytes = pool().take();
    if (b.bytes == nullptr) b.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(b.size);
    blocks_.push_back(std::move(b));
  }
  block& last = blocks_.back();
  std::uint8_t* at = last.bytes.get() + last.used;
  last.used += n;
  return at;
}

void packedRows::append(fval* values, std::size_t columns) {
  // A row whose values all have a compact form (the common one) takes its room at once.
  std::size_t total = 0;
  std::size_t compact = 0;
  for (; compact < columns; ++compact) {
    // A size of 0 means the value has no compact form; the row then goes value by value below and
    // may span blocks.
    const std::size_t n = values[compact].compactSize();
    if (n == 0) break;
    total += n;
  }
  if (compact == columns) {
    std::uint8_t* at = room(total);
    for (std::size_t c = 0; c < columns; ++c) {
      values[c].writeCompact(at);
      at += values[c].compactSize();
    }
    return;
  }
  for (std::size_t c = 0; c < columns; ++c) {
    fval& v = values[c];
    const std::size_t n = v.compactSize();
    if (n > 0) {
      v.writeCompact(room(n));
      continue;
    }
    // Markers and whole_ entries are added in the same order, so a marker needs no index of its
    // own.
    auto kept = std::make_unique<fval>();
    *room(1) = keptWhole;
    kept->move(v);
    whole_.push_back(std::move(kept));
  }
}

void packedRows::readnext(fval* values, std::size_t columns) {
  for (std::size_t c = 0; c < columns; ++c) {
    // A loop, because a block can be empty: after clear, a first value too large for the kept
    // block leaves that block with used at 0.
    while (readAt_ >= blocks_[readBlock_].used) {
      ++readBlock_;
      readAt_ = 0;
    }
    const std::uint8_t* at = blocks_[readBlock_].bytes.get() + readAt_;
    if (*at == keptWhole) {
      values[c].move(*whole_[readWhole_++]);
      readAt_ += 1;
      continue;
    }
    readAt_ += values[c].readCompact(at);
  }
}

void packedRows::clear() noexcept {
  for (std::size_t i = 1; i < blocks_.size(); ++i) {
    if (blocks_[i].size == blockBytes) pool().give(std::move(blocks_[i].bytes));
  }
  if (blocks_.size() > 1) blocks_.resize(1);
  if (!blocks_.empty()) blocks_.front().used = 0;
  whole_.clear();
  readBlock_ = readAt_ = readWhole_ = 0;
}
