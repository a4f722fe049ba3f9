// The SQL state of one task context: its lists of result-row blocks.
#pragma once

#include <cstdint>

// One block of result rows; `size` payload bytes follow the header.
struct sqlRowBlock {
  sqlRowBlock* next;
  std::int32_t size;
};

// The SQL state of one task context, owned by it (allocated with memNew).
class sqlTaskState {
 public:
  // Result-row lists, by type.
  static constexpr int rowListTypes[] = {1, 2, 4};

  sqlTaskState();
  ~sqlTaskState();
  sqlTaskState(const sqlTaskState&) = delete;
  sqlTaskState& operator=(const sqlTaskState&) = delete;

  // Frees the three lists of result-row blocks (types 1, 2 and 4, in that order).
  void clearAll() noexcept;
  // Frees one list; an unknown type does nothing.
  void clearList(int type) noexcept;
  // Appends a zeroed block of `size` payload bytes to the list of the type and returns
  // it; raises the out-of-memory error when it cannot be had. Precondition: the type
  // is one of rowListTypes and size >= 0.
  sqlRowBlock* appendBlock(int type, std::int32_t size);
  // The first block of a list; null when it is empty or the type unknown.
  sqlRowBlock* firstBlock(int type) const noexcept;

 private:
  static int listIndex(int type) noexcept;
  sqlRowBlock* heads_[3] = {nullptr, nullptr, nullptr};
};
