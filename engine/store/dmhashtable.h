// dmhashtable: numbers found by a 64-bit key (a hash of bytes the caller keeps, or a
// packed record address), for tables that grow by one entry per collected row.
//
// Open addressing with linear probing over a power of two of places, each holding a
// key and its number; grown to twice its size before it is half full, so that a
// look-up is one or two probes and adding an entry allocates nothing most of the
// time. A key may hold several numbers (add): the caller confirms each candidate
// against what the key stands for. Numbers are never 0 (0 marks an empty place).
//
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class dmhashtable {
 public:
  // The bytes a table holds per entry at most (twice the places it needs).
  static constexpr std::size_t bytesPerEntry = 2 * 2 * sizeof(std::uint64_t);

  // Calls each(number) for the numbers added under key, in no particular order, until
  // one call answers true; whether one did.
  template <class Each>
  bool any(std::uint64_t key, Each&& each) const {
    if (places_.empty()) return false;
    for (std::size_t i = home(key);; i = (i + 1) & mask()) {
      const place& p = places_[i];
      if (p.number == 0) return false;
      if (p.key == key && each(p.number)) return true;
    }
  }
  // The first number found under key; 0 when there is none.
  std::uint32_t find(std::uint64_t key) const {
    std::uint32_t found = 0;
    (void)any(key, [&](std::uint32_t n) {
      found = n;
      return true;
    });
    return found;
  }
  // Adds number (not 0) under key, beside the numbers it already holds. May throw
  // std::bad_alloc, leaving the table as it was.
  void add(std::uint64_t key, std::uint32_t number) {
    if (2 * (entries_ + 1) > places_.size()) grow();
    place& p = emptyplace(key);
    p.key = key;
    p.number = number;
    ++entries_;
  }
  // The number under key (the first found) replaced, or added when there is none. May
  // throw std::bad_alloc, leaving the table as it was.
  void assign(std::uint64_t key, std::uint32_t number) {
    if (!places_.empty())
      for (std::size_t i = home(key); places_[i].number != 0; i = (i + 1) & mask())
        if (places_[i].key == key) {
          places_[i].number = number;
          return;
        }
    add(key, number);
  }
  std::size_t size() const noexcept { return entries_; }
  void clear() noexcept {
    places_.clear();
    places_.shrink_to_fit();
    entries_ = 0;
  }

 private:
  struct place {
    std::uint64_t key = 0;
    std::uint32_t number = 0;  // 0: empty
  };
  static constexpr std::size_t firstPlaces = 64;

  std::size_t mask() const noexcept { return places_.size() - 1; }
  // Where the key's probe starts: its bits mixed (splitmix64's finalizer), since a
  // packed address or a weak hash leaves the low bits alike.
  std::size_t home(std::uint64_t key) const noexcept {
    key ^= key >> 30;
    key *= 0xbf58476d1ce4e5b9ULL;
    key ^= key >> 27;
    key *= 0x94d049bb133111ebULL;
    key ^= key >> 31;
    return static_cast<std::size_t>(key) & mask();
  }
  place& emptyplace(std::uint64_t key) {
    std::size_t i = home(key);
    while (places_[i].number != 0) i = (i + 1) & mask();
    return places_[i];
  }
  void grow() {
    std::vector<place> old(places_.empty() ? firstPlaces : places_.size() * 2);
    old.swap(places_);
    for (const place& p : old)
      if (p.number != 0) emptyplace(p.key) = p;
  }

  std::vector<place> places_;
  std::size_t entries_ = 0;
};
