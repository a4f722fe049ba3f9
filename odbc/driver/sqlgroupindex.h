// The groups of a grouping pass found by their key bytes (sqlgroup.h, sqlGroupKey).
//
// Every row of a grouped SELECT looks its group up once, so the look-up is one probe
// of a flat table in most cases: open addressing with linear probing over a power of
// two of places, each holding a key's 64-bit hash and its group's number, grown to
// twice its size before it is half full. The keys themselves are kept once, in the
// order their groups were made; a place whose hash matches is confirmed by comparing
// the key bytes, so two keys never share a group whatever their hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class sqlGroupIndex {
 public:
  // The group of the key, or a new one numbered groups() (the count before the call)
  // when no group has that key; `made` tells which.
  std::size_t find(std::string_view key, bool& made);
  std::size_t groups() const noexcept { return keys_.size(); }

  // The hash the table places a key by (exposed for the tests).
  static std::uint64_t hash(std::string_view key) noexcept;

 private:
  struct place {
    std::uint64_t hash = 0;
    std::size_t group = 0;  // the group's number + 1; 0: an empty place
  };
  void grow();

  std::vector<place> places_;
  std::vector<std::string> keys_;  // by group number
};
