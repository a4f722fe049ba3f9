// Items of a path that reach into an engine list held by a variable: a column
// (tqiListcol, kind 27), a line (tqiListline, kind 57) and one cell (tqiListelem, kind
// 28). Through a cell whose value is itself a list a path goes on into that list.
//
// A cell path runs from a variable item (tqiVar) down through at most
// maxCellLevels cell items, each naming a cell (column, line) of the list reached so
// far; other items may stand between them and are passed over. A line of 0 means the
// list's current line (line 1 of a single-row list).
//
// The list a cell reaches is held by the record buffer of the list above it while that
// line is loaded; a cell item keeps what it reached through a notation holder
// (notationref.h), which destroys a list made during evaluation once nothing can reach
// it any more.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/fref.h"
#include "engine/calc/notationitem.h"
#include "engine/calc/notationref.h"

class lsttype;

namespace notation {

inline constexpr int maxCellLevels = 20;
inline constexpr int maxCellColumn = 400;

// The cells of a path, index 1 the nearest to the item; index 0 is not used.
struct cellSteps {
  int count = 0;
  std::array<std::int16_t, maxCellLevels + 1> columns{};
  std::array<std::int32_t, maxCellLevels + 1> lines{};
};

class tqiListcol : public notationItem {
public:
  [[nodiscard]] static itemOwned make(std::int16_t column, notationItem* parent,
                                      std::int16_t group);
  std::int16_t column() const { return column_; }
  void setColumn(std::int16_t column) { column_ = column; }

  itemOwned clone() const override;
  bool sameAs(const tqiItem& other) const override;
  bool writeTokens(std::int32_t capacity, std::uint8_t* buffer,
                   std::int32_t& position) const override;
  void value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
              evalContext& context, fval& result) override;

 private:
  tqiListcol(std::int16_t column, notationItem* parent, std::int16_t group);
  std::int16_t column_;
};

class tqiListline : public notationItem {
public:
  [[nodiscard]] static itemOwned make(std::int32_t line, notationItem* parent,
                                      std::int16_t group);
  std::int32_t line() const { return line_; }
  void setLine(std::int32_t line) { line_ = line; }

  itemOwned clone() const override;
  bool sameAs(const tqiItem& other) const override;
  bool writeTokens(std::int32_t capacity, std::uint8_t* buffer,
                   std::int32_t& position) const override;
  void value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
              evalContext& context, fval& result) override;

  // The methods of one line of `list` (line 0: the current line). True when the
  // method was handled (see the .cpp for the numbers).
  [[nodiscard]] static bool lineMethod(std::int32_t outer, std::int32_t attribute,
                                       std::int32_t subattribute, lsttype& list, std::int32_t line,
                                       evalContext& context, fval& result);

 private:
  tqiListline(std::int32_t line, notationItem* parent, std::int16_t group);
  std::int32_t line_;
};

class tqiListelem : public notationItem {
public:
  // A cell item for (column, line) of `list`: unless the list is single-row or the
  // parent is a line item, a line item for the line is made first below the parent
  // (hidden when the line is 0) and becomes the parent.
  [[nodiscard]] static itemOwned make(lsttype* list, std::int16_t column, std::int32_t line,
                                      notationItem* parent, std::int16_t group);
  ~tqiListelem() override;

  std::int16_t column() const { return column_; }
  std::int32_t line() const { return line_; }
  notationHolder& holder() { return holder_; }

  itemOwned clone() const override;
  bool sameAs(const tqiItem& other) const override;
  bool hasCustomAttributes() const override;
  bool writeTokens(std::int32_t capacity, std::uint8_t* buffer,
                   std::int32_t& position) const override;
  void value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
              evalContext& context, fval& result) override;
  bool listOf(engineList*& list, std::int32_t& line, std::int32_t& column) override;

private:
  tqiListelem(std::int16_t column, std::int32_t line, notationItem* parent, std::int16_t group);
  std::int16_t column_;
  std::int32_t line_;
  notationHolder holder_;
};

// ---- path operations ----

// Walks up from `item` collecting the cells (the item itself left out with
// `skipSelf`) until the variable item; its reference goes to `ref`. False for more
// than maxCellLevels cells, a chain without its variable, a parent that is not live,
// or (with `needVariable`) an item that is neither a cell nor a variable; else whether
// the reference names a field.
[[nodiscard]] bool collectCells(const notationItem& item, bool skipSelf, bool needVariable,
                                fref& ref, cellSteps& steps);
// How listValue walks a path (collectCells tells what skipSelf and needVariable do).
struct listPathWalk {
  bool forUpdate = false;  // the list is taken to be changed
  bool skipSelf = false;
  bool needVariable = false;
};
// The list the path reaches: the variable's list, then for the collected cells from
// the outermost inwards the cell's value taken as a list. Null when any step fails.
// The variable's reference goes to `refOut` when given.
[[nodiscard]] lsttype* listValue(const notationItem& item, fref* refOut, listPathWalk walk = {});
// The variable's list followed through `steps` (outermost first). A line of 0 takes
// the current line of its list and, with `storeLines`, is written back into `steps`.
[[nodiscard]] lsttype* followCells(fref& root, cellSteps& steps, bool forUpdate,
                                   bool storeLines);
// A fresh chain for the same cells: a duplicate of the variable's chain with a new
// cell item for each collected cell below it; the innermost new item, or null.
[[nodiscard]] itemOwned rebuildCells(const notationItem& item, bool skipSelf, bool needVariable,
                                     fref* refOut);
// Attaches a notation reference to every cell item from `item` upwards.
void flushLists(notationItem& item);
// The line of the nearest line item above (and including) `item`; 0 at a variable,
// a cell item or the chain's end.
[[nodiscard]] std::int32_t lineNumberOf(const notationItem& item);
// Reads "C<digits>" and/or "R<digits>" (either case, each at most once, the column at
// most maxCellColumn). True when the column is 1 or more; the line defaults to 0.
[[nodiscard]] bool parseCellName(std::string_view text, std::int32_t& column,
                                 std::int32_t& line);
// Whether the reference names a field or variable (asking its item when it has one);
// one that does not is cleared.
[[nodiscard]] bool namesField(fref& ref);
// Parameter 1 a column (a name, a field bound to a column, or a number 1..400),
// parameter 2 a line: an owned item reference to a new cell item below a duplicate of
// `item`, or a null reference.
void makeCellRef(notationItem& item, lsttype& list, evalContext& context, fval& result);

}  // namespace notation
