// The groups of a grouping pass found by their key bytes (sqlgroup.h, sqlGroupKey).
//
// Every row of a grouped SELECT looks its group up once, so the look-up is one probe
// of a flat table in most cases: open addressing with linear probing over a power of
// two of places, each holding a key's 64-bit hash and its group's number, grown to
// twice its size before it is half full. The keys themselves are kept once, in the
// order their groups were made; a place whose hash matches is confirmed by comparing
// the key bytes, so two keys never share a group whatever their hashes.
//
// A grouping by one numeric column looks its groups up by the number itself (its
// 64 bits) in a second table of the same kind, without making key bytes: a number key
// is a kind of key of its own, never the group of any key bytes. Both kinds number
// their groups in one sequence.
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
  // The same for a number key: equal bits, one group (so -0 and 0, or two NaNs of
  // other bits, are two keys unless the caller makes them one).
  std::size_t findNumber(double number, bool& made);
  std::size_t groups() const noexcept { return keys_.size(); }

  // The hash the table places a key by (exposed for the tests).
  static std::uint64_t hash(std::string_view key) noexcept;

 private:
  struct place {
    std::uint64_t hash = 0;  // key bytes: their hash; a number key: its bits
    std::size_t group = 0;   // the group's number + 1; 0: an empty place
  };
  // A new group's number, its place made in `table` (grown first when it would be
  // half full) under `hash`; `count` is the table's entries before.
  std::size_t addGroup(std::vector<place>& table, std::size_t& count, std::uint64_t hash, std::string_view key);

  std::vector<place> places_;        // key bytes, by their hash
  std::vector<place> numberPlaces_;  // number keys, by their bits
  std::size_t byteKeys_ = 0;         // entries of places_
  std::size_t numberKeys_ = 0;       // entries of numberPlaces_
  std::vector<std::string> keys_;    // by group number (empty for a number key's group)
};
