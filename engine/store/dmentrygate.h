// dmentrygate: what a find through an index (dmslot::find) asks between finding an
// index entry and reading the record it links: whether that record is wanted at all.
// A scan that knows from the entry's key alone that no record there can meet its
// conditions (dmindexscan.h: the key lies outside the conditions' key range) declines
// it, and the find answers dmfound::declined without reading the record: the record
// past the end of a range, which every range scan met once, is not read.
//
// Only the key decides; the gate sees no record.
//
// Not thread-safe.
#pragma once

#include <cstdint>

class dmentrygate {
 public:
  // Whether the record of the index entry whose key is `key` (the index's key length
  // in bytes) is to be read.
  virtual bool admit(const std::uint8_t* key) = 0;

 protected:
  ~dmentrygate() = default;
};
