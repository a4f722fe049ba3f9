// listcursor: walks the lines of a list in line order or in a sorted order (built
// once, lines not moved), optionally filtered by a search condition.
#pragma once

#include <cstdint>

#include "engine/base/errors.h"
#include "engine/base/memory.h"

class lsttype;
class listcondition;
struct sortspec;

// Fetch modes.
enum : int { cursorFirst = 0, cursorLast = 1, cursorNext = 2, cursorPrevious = 3 };
// Status at either end.
inline constexpr errnum cursorNoMore = 22;

class listcursor {
 public:
  listcursor() = default;
  listcursor(const listcursor&) = delete;
  listcursor& operator=(const listcursor&) = delete;

  // condition (not owned, must outlive the cursor) and order may be null. With an
  // order that the list cannot give (status 1) the cursor visits in line order.
  // 0 or the ordering's status (1109 when the order array cannot be had).
  errnum open(lsttype& list, listcondition* condition, const sortspec* order, bool poll);
  // 0 with the line, 22 at either end (or for another mode), or the condition's
  // error (a status above 99).
  errnum fetch(lsttype& list, int mode, std::int32_t& line);
  void close();

  bool hasorder() const { return hasOrder_; }

 private:
  bool hasCondition_ = false;
  bool hasOrder_ = false;
  listcondition* condition_ = nullptr;
  memhandle order_;
  std::int32_t count_ = 0;
  std::int32_t position_ = 0;
};
