// lstrowref: makes one list line the row that field access sees while a condition is
// evaluated on it. Binding sets the list's current line to the line (the line it had
// is put back when the reference is unbound or rebound) and links the list to the
// current data context (dataContext::addLink: key = the line, value = the flag); a
// link whose line is 0 answers no field.
// Without a current data context the reference still moves the current line.
#pragma once

#include <cstdint>

class lsttype;
struct contextLink;
class dataContext;

class lstrowref {
 public:
  lstrowref() = default;
  // Constructs unbound, then binds.
  lstrowref(lsttype* list, std::int32_t line, std::uint8_t flag);
  ~lstrowref();
  lstrowref(const lstrowref&) = delete;
  lstrowref& operator=(const lstrowref&) = delete;

  // Binds to line `line` of `list` (null: to nothing). A failed link raises the
  // out-of-memory error.
  void bind(lsttype* list, std::int32_t line, std::uint8_t flag);
  // Moves to another line of the same list.
  void setLine(std::int32_t line);
  void release() { bind(nullptr, 0, 0); }

  lsttype* list() const { return list_; }
  std::int32_t line() const { return line_; }
  const contextLink* link() const { return link_; }

 private:
  lsttype* list_ = nullptr;
  std::int32_t line_ = 0;
  std::int32_t savedLine_ = 0;
  contextLink* link_ = nullptr;
  dataContext* context_ = nullptr;
  std::uint8_t flag_ = 0;
};
