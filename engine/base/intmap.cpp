// intmap; see intmap.h.
#include "engine/base/intmap.h"

#include "engine/base/memory.h"

intmap::node* intmap::newNode() {
  // memAlloc zero-fills: next is null and every key slot is free.
  return static_cast<node*>(memAlloc(sizeof(node)));
}

// The first node is made here, so the chain is never empty and set can rely on having a last node
// to link to.
intmap::intmap(std::int32_t first, std::int32_t second)
    : first_(first), second_(second), head_(newNode()) {}

intmap::~intmap() {
  node* n = head_;
  while (n != nullptr) {
    // The link is read before the node is freed, because it lies inside the freed memory.
    node* next = n->next;
    memFree(n);
    n = next;
  }
}

std::int32_t intmap::get(std::int32_t key) const noexcept {
  if (key == 0) return 0;
  const int home = homeSlot(key);
  for (const node* n = head_; n != nullptr; n = n->next)
    for (int i = 0; i < probeLength; ++i) {
      // The modulo wraps the probe: a key with home slot 255 tries slots 255, 0, 1 and 2.
      const int slot = (home + i) % slotsPerNode;
      if (n->keys[slot] == key) return n->values[slot];
    }
  return 0;
}

void intmap::set(std::int32_t key, std::int32_t value) {
  if (key == 0) return;
  const int home = homeSlot(key);
  // The whole chain is searched for the key before a free slot is claimed, so a key never takes
  // two slots.
  for (node* n = head_; n != nullptr; n = n->next)
    for (int i = 0; i < probeLength; ++i) {
      const int slot = (home + i) % slotsPerNode;
      if (n->keys[slot] == key) {
        n->values[slot] = value;
        return;
      }
    }
  node* last = nullptr;
  for (node* n = head_; n != nullptr; n = n->next) {
    for (int i = 0; i < probeLength; ++i) {
      const int slot = (home + i) % slotsPerNode;
      if (n->keys[slot] == 0) {
        n->keys[slot] = key;
        n->values[slot] = value;
        return;
      }
    }
    last = n;
  }
  // Reached when the four probe slots are taken in every node: keys 1, 257, 513 and 769 fill slots
  // 1 to 4, so 1025 opens a second node at slot 1. The node is made before it is linked, so a
  // raised error leaves the chain unchanged.
  node* added = newNode();
  last->next = added;
  added->keys[home] = key;
  added->values[home] = value;
}

void intmap::clearRange(std::int32_t low, std::int32_t high) noexcept {
  for (node* n = head_; n != nullptr; n = n->next)
    for (int slot = 0; slot < slotsPerNode; ++slot) {
      const std::int32_t k = n->keys[slot];
      if (k != 0 && low <= k && k <= high) n->values[slot] = 0;
    }
}

int intmap::nodeCount() const noexcept {
  int count = 0;
  for (const node* n = head_; n != nullptr; n = n->next) ++count;
  return count;
}
