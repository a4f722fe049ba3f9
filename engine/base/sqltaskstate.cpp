// The SQL state of one task context; see sqltaskstate.h.
#include "engine/base/sqltaskstate.h"

#include "engine/base/memory.h"

// Keeps three singly linked lists of row blocks, which the destructor frees. listIndex maps the
// types 1, 2 and 4 to the slots 0, 1 and 2 of heads_, and answers -1 for other types, which the
// callers test before they index.
sqlTaskState::sqlTaskState() = default;

sqlTaskState::~sqlTaskState() { clearAll(); }

int sqlTaskState::listIndex(int type) noexcept {
  for (int i = 0; i < 3; ++i)
    if (rowListTypes[i] == type) return i;
  return -1;
}

void sqlTaskState::clearAll() noexcept {
  for (int type : rowListTypes) clearList(type);
}

void sqlTaskState::clearList(int type) noexcept {
  const int i = listIndex(type);
  if (i < 0) return;
  sqlRowBlock* b = heads_[i];
  while (b != nullptr) {
    // The link is read before memFree, because b may not be touched afterwards.
    sqlRowBlock* next = b->next;
    memFree(b);
    b = next;
  }
  heads_[i] = nullptr;
}

sqlRowBlock* sqlTaskState::appendBlock(int type, std::int32_t size) {
  const int i = listIndex(type);
  if (i < 0 || size < 0) return nullptr;
  auto* b = static_cast<sqlRowBlock*>(memAlloc(sizeof(sqlRowBlock) + static_cast<std::size_t>(size)));
  b->next = nullptr;
  b->size = size;
  // Following the address of each link lets an empty list and a tail be handled alike.
  sqlRowBlock** link = &heads_[i];
  while (*link != nullptr) link = &(*link)->next;
  *link = b;
  return b;
}

sqlRowBlock* sqlTaskState::firstBlock(int type) const noexcept {
  const int i = listIndex(type);
  return i < 0 ? nullptr : heads_[i];
}
