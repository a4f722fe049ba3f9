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
  made = true;
  return addGroup(places_, byteKeys_, h, key);
}

std::size_t sqlGroupIndex::findNumber(double number, bool& made) {
  made = false;
  if (numberPlaces_.empty()) numberPlaces_.resize(firstPlaces);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &number, sizeof bits);
  // The place is chosen by the mixed bits; the place keeps the bits themselves, so a
  // match is the same number.
  const std::size_t mask = numberPlaces_.size() - 1;
  for (std::size_t at = mix(bits) & mask;; at = (at + 1) & mask) {
    const place& p = numberPlaces_[at];
    if (p.group == 0) break;
    if (p.hash == bits) return p.group - 1;
  }
  made = true;
  return addGroup(numberPlaces_, numberKeys_, bits, {});
}

std::size_t sqlGroupIndex::addGroup(std::vector<place>& table, std::size_t& count, std::uint64_t hash,
                                    std::string_view key) {
  const bool numbers = &table == &numberPlaces_;
  auto home = [numbers](std::uint64_t h) { return numbers ? mix(h) : h; };
  const std::size_t group = keys_.size();
  keys_.emplace_back(key);
  ++count;
  // Grown to twice its size before it is half full.
  if (2 * count > table.size()) {
    std::vector<place> old(table.size() * 2);
    old.swap(table);
    const std::size_t mask = table.size() - 1;
    for (const place& p : old) {
      if (p.group == 0) continue;
      std::size_t at = home(p.hash) & mask;
      while (table[at].group != 0) at = (at + 1) & mask;
      table[at] = p;
    }
  }
  const std::size_t mask = table.size() - 1;
  std::size_t at = home(hash) & mask;
  while (table[at].group != 0) at = (at + 1) & mask;
  table[at] = place{hash, group + 1};
  return group;
}
