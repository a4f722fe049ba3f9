// Growable blocks as the typed values keep them (storage kind 6): a memblock record
// owned directly by the value instead of through a memhandle object. Internal to the
// value layer (fval.cpp, valueconv.cpp).
#pragma once

#include <cstdint>

struct memblock;

// A new block of at least `capacity` bytes (1 when less), used length 0. Raises the
// out-of-memory error when it cannot be had.
memblock* newValueBlock(std::int32_t capacity);
// Frees a block and its record; null is ignored.
void freeValueBlock(memblock* block) noexcept;
// Grows (or, by the memhandle size rule, keeps) a block to `capacity` bytes; raises
// the out-of-memory error when it cannot grow (the block is then unchanged).
void growValueBlock(memblock*& block, std::int32_t capacity);
// A copy of a block (capacity, used length and bytes); null for null.
memblock* copyValueBlock(const memblock* block);
