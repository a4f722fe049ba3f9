// Arrays over the engine's allocator (memory.h; single objects: memPtr there):
//   memVector<T>   a growable array whose storage comes from memAlloc, so that lack of
//                  memory raises the engine's out-of-memory error like every other
//                  allocation of the engine
//   memArray<T>    the same, counted and indexed by int as the engine counts (an index
//                  outside 0..size()-1 is the caller's error)
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/memory.h"

// A standard allocator over memAlloc and memFree.
template <class T>
struct memAllocator {
  using value_type = T;

  memAllocator() noexcept = default;
  template <class U>
  memAllocator(const memAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) raiseOutOfMemory();
    return static_cast<T*>(memAlloc(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { memFree(p); }

  template <class U>
  bool operator==(const memAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using memVector = std::vector<T, memAllocator<T>>;

template <class T>
class memArray {
public:
  int size() const noexcept { return static_cast<int>(items_.size()); }
  bool empty() const noexcept { return items_.empty(); }
  T& operator[](int i) noexcept { return items_[static_cast<std::size_t>(i)]; }
  const T& operator[](int i) const noexcept { return items_[static_cast<std::size_t>(i)]; }
  T* begin() noexcept { return items_.data(); }
  T* end() noexcept { return items_.data() + items_.size(); }

  // New elements are value-initialised.
  void resize(int n) { items_.resize(static_cast<std::size_t>(n)); }
  void reserve(int n) { items_.reserve(static_cast<std::size_t>(n)); }
  void push_back(T&& item) { items_.push_back(std::move(item)); }
  void push_back(const T& item) { items_.push_back(item); }
  // Destroys every element and gives the storage back.
  void freeAll() noexcept { memVector<T>().swap(items_); }
  void swap(memArray& other) noexcept { items_.swap(other.items_); }

private:
  memVector<T> items_;
};

template <class T>
void swap(memArray<T>& a, memArray<T>& b) noexcept {
  a.swap(b);
}
