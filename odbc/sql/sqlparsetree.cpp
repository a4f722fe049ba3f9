/*
 * Keeps the blocks of a parse tree on a singly linked list, newest first, so that they can be
 * freed one at a time or all together. A block's address stays the same when the pool is moved, as
 * only the list head changes owner.
 */
#include "odbc/sql/sqlparsetree.h"

#include <cstring>

#include "engine/base/memory.h"

// One link and its block share one allocation: the link first, the block behind it
// at an alignment that suits any node.
struct sqlParsePool::link {
  link* next;
  void* block;
};

namespace {
// Rounds two pointers up to the strictest alignment: 8-byte pointers and alignment 16 give (16 +
// 15) / 16 * 16 = 16.
constexpr std::size_t blockOffset =
    (sizeof(void*) * 2 + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
    alignof(std::max_align_t);
}  // namespace

sqlParsePool& sqlParsePool::operator=(sqlParsePool&& other) noexcept {
  // Without this test, self-assignment would free the blocks it is about to keep.
  if (this != &other) {
    freeAll();
    head_ = other.head_;
    blocks_ = other.blocks_;
    other.head_ = nullptr;
    other.blocks_ = 0;
  }
  return *this;
}

void* sqlParsePool::allocate(std::size_t n) {
  // memAlloc zero-fills and raises out-of-memory itself.
  auto* raw = static_cast<unsigned char*>(memAlloc(blockOffset + n));
  auto* l = reinterpret_cast<link*>(raw);
  l->block = raw + blockOffset;
  l->next = head_;
  head_ = l;
  ++blocks_;
  return l->block;
}

sqlText sqlParsePool::copyText(std::string_view text) {
  // The extra byte stays zero from the allocation and ends the text.
  auto* chars = static_cast<char*>(allocate(text.size() + 1));
  if (!text.empty()) std::memcpy(chars, text.data(), text.size());
  sqlText out;
  out.chars = chars;
  out.length = static_cast<std::uint32_t>(text.size());
  return out;
}

void sqlParsePool::remove(void* block) noexcept {
  // Points at the link field itself, so unlinking the head needs no special case; an unknown block
  // changes nothing.
  link** at = &head_;
  while (*at != nullptr) {
    if ((*at)->block == block) {
      link* gone = *at;
      *at = gone->next;
      memFree(gone);
      --blocks_;
      return;
    }
    at = &(*at)->next;
  }
}

void sqlParsePool::freeAll() noexcept {
  while (head_ != nullptr) {
    link* gone = head_;
    head_ = gone->next;
    memFree(gone);
  }
  blocks_ = 0;
}
