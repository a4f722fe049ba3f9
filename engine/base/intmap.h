// intmap: a small map from positive 32-bit integers to 32-bit integers.
//
// Storage: a chain of nodes; each node holds 256 key slots and 256 value slots.
// A key's home slot is key modulo 256, taken on the key as an unsigned number so that
// every key has a home slot in 0..255. Look-ups and inserts try, in every node in
// chain order, the home slot and the three slots after it (slot 255 is followed by
// slot 0). Key 0 marks a free slot, so key 0 is never stored.
//
// Two header integers travel with the map: the first is read and set by its owner,
// the second is kept for its getter and setter only.
//
// Not thread-safe (see driverlock.h for the driver's lock).
#pragma once

#include <cstdint>

class intmap {
 public:
  // Raises the out-of-memory error when the first node cannot be had.
  intmap(std::int32_t first = 0, std::int32_t second = 0);
  ~intmap();
  intmap(const intmap&) = delete;
  intmap& operator=(const intmap&) = delete;

  // The value of the first slot holding key; 0 when no node has it (or key is 0).
  std::int32_t get(std::int32_t key) const noexcept;
  // Overwrites the key's value when present, else stores the pair in a free probe
  // slot, else in the home slot of a new node appended to the chain. Key 0 is
  // ignored. Raises the out-of-memory error when a node cannot be had.
  void set(std::int32_t key, std::int32_t value);
  // Sets to 0 the value of every slot whose key k has low <= k <= high; keys stay.
  void clearRange(std::int32_t low, std::int32_t high) noexcept;

  std::int32_t first() const noexcept { return first_; }
  void setFirst(std::int32_t v) noexcept { first_ = v; }
  std::int32_t second() const noexcept { return second_; }
  void setSecond(std::int32_t v) noexcept { second_ = v; }

  // Number of nodes in the chain (at least 1).
  int nodeCount() const noexcept;

 private:
  static constexpr int slotsPerNode = 256;
  static constexpr int probeLength = 4;
  struct node {
    node* next;
    std::int32_t keys[slotsPerNode];
    std::int32_t values[slotsPerNode];
  };
  static int homeSlot(std::int32_t key) noexcept {
    return static_cast<int>(static_cast<std::uint32_t>(key) % slotsPerNode);
  }
  static node* newNode();

  std::int32_t first_;
  std::int32_t second_;
  node* head_;
};
