// The groups of a grouping pass by their key bytes; see sqlgroupindex.h.
#include "odbc/driver/sqlgroupindex.h"

#include <cstring>

namespace {

// The table's first size (places); always a power of two.
constexpr std::size_t firstPlaces = 64;

// Mixes a word into the hash so that every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t h) noexcept {
  h ^= h >> 31;
  h *= 0x7FB5D329728EA185ull;
  h ^= h >> 27;
  h *= 0x81DADEF4BC2DD44Dull;
  h ^= h >> 33;
  return h;
}

}  // namespace

std::uint64_t sqlGroupIndex::hash(std::string_view key) noexcept {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
  const char* p = key.data();
  std::size_t left = key.size();
  while (left >= sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    h = mix(h ^ word);
    p += sizeof word;
    left -= sizeof word;
  }
  if (left > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, left);
    h = mix(h ^ word ^ (std::uint64_t{left} << 56));
  }
  return h;
}

std::size_t sqlGroupIndex::find(std::string_view key, bool& made) {
  made = false;
  if (places_.empty()) places_.resize(firstPlaces);
  const std::uint64_t h = hash(key);
  const std::size_t mask = places_.size() - 1;
  for (std::size_t at = h & mask;; at = (at + 1) & mask) {
    const place& p = places_[at];
    if (p.group == 0) break;
    if (p.hash == h && keys_[p.group - 1] == key) return p.group - 1;
  }
  // A new group: placed after the table has grown if it would be half full.
  const std::size_t group = keys_.size();
  keys_.emplace_back(key);
  if (2 * keys_.size() > places_.size()) grow();
  const std::size_t m = places_.size() - 1;
  std::size_t at = h & m;
  while (places_[at].group != 0) at = (at + 1) & m;
  places_[at] = place{h, group + 1};
  made = true;
  return group;
}

void sqlGroupIndex::grow() {
  std::vector<place> old(places_.size() * 2);
  old.swap(places_);
  const std::size_t mask = places_.size() - 1;
  for (const place& p : old) {
    if (p.group == 0) continue;
    std::size_t at = p.hash & mask;
    while (places_[at].group != 0) at = (at + 1) & mask;
    places_[at] = p;
  }
}
