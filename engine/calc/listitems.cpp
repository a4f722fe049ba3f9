/*
 * Answers the attributes and methods of list columns, lines and cells, items that hang on a chain
 * of parents leading up to a variable. To reach the actual list, listValue climbs that chain with
 * collectCells, noting the column and line of the cells it passes, and followCells then descends
 * from the variable's list through those cells. Column and line items work on that list in value1
 * and leave what they don't answer to attributeSwitch; a line item tries lineMethod in between.
 * Item references given as results stand on rebuilt or duplicated chains, in which a child takes
 * over its parent.
 */
#include "engine/calc/listitems.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/context/curcontext.h"
#include "engine/context/varregistry.h"
#include "engine/base/errors.h"
#include "engine/base/ftyp.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "engine/base/stubs.h"
#include "engine/calc/attributetables.h"
#include "engine/calc/calcitemlist.h"
#include "engine/calc/enginefieldlist.h"
#include "engine/calc/evalcontext.h"
#include "engine/calc/listanswers.h"
#include "engine/calc/notationtokens.h"
#include "engine/calc/typeattributes.h"
#include "engine/calc/variableitems.h"
#include "engine/store/lineitems.h"
#include "engine/store/lsthandle.h"
#include "engine/store/lstkeys.h"
#include "engine/store/lsttype.h"

namespace notation {

namespace {

// Attribute and method numbers answered here.
enum : std::int32_t {
  attrValue = 0,
  attrName = 1,
  attrHelp = 2,
  attrCopyLine = 9,
  attrChain = 24,
  attrNumber = 25,
  attrByName = 40,
  attrByNumber = 41,
  attrCount = 53,
  attrBoundField = 443,
  // Numbers 441 and 630, 600 and 631, and 601 and 632 share one case in tqiListcol::value1. The
  // number itself is passed on to the type helpers, so they still see which one was asked.
  attrColType = 441,
  attrColSubtype = 600,
  attrColLength = 601,
  attrReportPosition = 610,
  attrSum = 615,
  attrAverage = 616,
  attrMinimum = 617,
  attrMaximum = 618,
  attrLineNumber = 622,
  attrClear = 627,
  attrColumnType = 630,
  attrColumnSubtype = 631,
  attrColumnLength = 632,
  attrLineToVariables = 636,
  attrVariablesToLine = 637,
  attrMergeLine = 638,
  attrRemoveDuplicates = 639,
  attrSelected = 507,
};
// Sub-numbers: run, the help text, the type triple, assign, can assign, the allowed
// values, is a method.
enum : std::int32_t {
  subRun = 0,
  subHelp = 2,
  // The name answers of a column test 4 to 6 as a range, so sub-number 5 is covered there although
  // it has no name here.
  subType = 4,
  subLength = 6,
  subAssign = 9,
  subCanAssign = 10,
  subIsMethod = 11,
  subAllowed = 29,
};
constexpr std::int32_t helpNonNullCount = 1986;
constexpr std::int32_t helpSelected = 1937;
constexpr std::int32_t maxNameLength = 255;
// Used for averages, for statistics of columns that are not of number type, and for the 0 answered
// when there is no valid column.
constexpr std::uint8_t floatingDecimals = 24;
constexpr std::uint8_t tokenNumbered = static_cast<std::uint8_t>(tokenKind::number);
constexpr std::uint8_t tokenName = static_cast<std::uint8_t>(tokenKind::name);

using listanswer::setNullRef;
using listanswer::setOwnedRef;
using listanswer::textOf;

void setText(fval& result, const std::string& text) {
  if (text.empty()) {
    result.setEmptyString();
    return;
  }
  // Longer text is cut to 255 bytes: a text of 300 bytes keeps its first 255.
  result.setChars(csNative, text.data(),
                  static_cast<std::int32_t>(std::min<std::size_t>(text.size(), maxNameLength)));
}

std::int32_t integerOf(fval& value) {
  bool ok = false;
  const std::int32_t n = value.toInteger(ok);
  return ok ? n : 0;
}

// The list the field holds, or null.
lsttype* variableList(fref& ref) {
  // A raw group of 0 or a missing current channel gives null before a handle is built. Callers
  // treat null as "no list" and must test for it.
  if (ref.rawGroup() == 0 || currentChannel() == nullptr) return nullptr;
  lsthandle handle(nullptr);
  handle.fromfref(ref);
  return handle.live();
}

// The column's name, or "C" and its number when it has none.
std::string columnText(lsttype& list, std::int32_t column) {
  shortstr name(maxNameLength, csNative);
  // colname is asked only about existing columns. Column 7 of a list with three columns therefore
  // gets the text C7, a form that parseCellName can read back.
  if (column >= 1 && column <= list.colcount()) list.colname(column, name);
  if (!name.view().empty()) return std::string(name.view());
  return "C" + std::to_string(column);
}

// The variable item at the top of the cell path above `item` (itself included).
const tqiVar* variableAbove(const notationItem& item) {
  const notationItem* p = &item;
  // The depth limit ends the climb even if the parent links were to form a loop; the same guard
  // stands in the other climbs below.
  for (int depth = 0; p != nullptr && depth < maxChainDepth; ++depth) {
    if (p->itemClass() == itemKind::variable) return static_cast<const tqiVar*>(p);
    p = p->liveParent();
  }
  return nullptr;
}

// For the answers 0 and 24 of column and line items.
void answerChain(const notationItem& self, std::int32_t a,
                 const std::function<itemOwned(notationItem*)>& make, fval& result) {
  // The rebuilt chain is a copy of the variable with the list cells in between, without the column
  // or line item itself. It is null when no valid variable is reached or the cells nest too
  // deeply.
  itemOwned chain = rebuildCells(self, false, false, nullptr);
  if (a == attrChain) {
    setOwnedRef(result, std::move(chain));
    return;
  }
  // Without a rebuilt chain, answer 0 falls back to a plain duplicate of the item with its
  // parents, whereas answer 24 above gives a null reference.
  if (!chain) {
    setOwnedRef(result, self.duplicateChain());
    return;
  }
  // make gets a bare pointer, and chain is released only after it returns. If make raises an
  // error, chain still owns the items and frees them.
  itemOwned made = make(chain.get());
  (void)chain.release();  // owned through the new item's parent link
  setOwnedRef(result, std::move(made));
}

// The number answer of a column's statistics.
void columnStatistic(lsttype& list, std::int32_t column, std::int32_t a, fval& result) {
  ftyp type;
  list.coltype(column, type);
  // A number column keeps its own decimals, taken from its subtype, for sum, minimum and maximum.
  // An average uses the floating setting whatever the column type.
  const int decimals = type.type == ftNumber ? type.subtype : floatingDecimals;
  double sum = 0;
  double best = 0;
  std::int32_t count = 0;
  for (std::int32_t line = 1; line <= list.linecount(); ++line) {
    fval* cell = list.getcell(line, column, false);
    // Null cells are left out of the count too, so they don't pull the average down. A cell that
    // can't be read as a number does count, with the value 0: cells 4, null, unreadable and 8 give
    // sum 12, count 3 and average 4.
    if (cell == nullptr || cell->isNull()) continue;
    double x = 0;
    int d = 0;
    bool ok = false;
    cell->getNumber(x, d, ok);
    if (!ok) x = 0;
    sum += x;
    // The first counted value seeds best, so the starting 0 can't win over a column whose values
    // are all positive or all negative. For sum and average best is not used.
    if (count == 0 || (a == attrMinimum && x < best) || (a == attrMaximum && x > best)) best = x;
    ++count;
  }
  switch (a) {
    case attrSum: result.setNumber(sum, decimals); break;
    // A column without counted cells gives 0 instead of a division by zero.
    case attrAverage: result.setNumber(count == 0 ? 0 : sum / count, floatingDecimals); break;
    default: result.setNumber(best, decimals); break;
  }
}

// Removes the later line of each run of equal neighbours in `column`; the count.
std::int32_t removeDuplicates(lsttype& list, std::int32_t column, bool sortFirst,
                              bool caseSensitive) {
  // Just neighbouring lines are compared below, so equal values that lie apart are found only
  // after sorting. If the sort fails nothing is removed and the count is 0.
  if (sortFirst) {
    lstkey key(list, static_cast<int>(column), !caseSensitive, false);
    if (list.sort(key, true) != 0) return 0;
  }
  std::int32_t removed = 0;
  std::int32_t kept = list.linecount();
  for (std::int32_t line = list.linecount() - 1; line >= 1; --line) {
    fval* later = list.getcell(kept, column, false);
    fval keptValue;
    if (later != nullptr) {
      keptValue.assign(*later);
      keptValue.makeOwned();
    }
    fval* cell = list.getcell(line, column, false);
    fval mine;
    if (cell != nullptr) {
      mine.assign(*cell);
      mine.makeOwned();
    }
    // The case setting matters only when both values are character values; other pairs, mixed
    // types included, go through the general compare.
    const bool equal = mine.type() == ftChar && keptValue.type() == ftChar
                           ? mine.compareChars(keptValue, !caseSensitive) == 0
                           : mine.compare(keptValue) == 0;
    if (equal) {
      // A refused deletion ends the work, and the count covers the lines removed up to then.
      if (list.deleteline(kept) != 0) break;
      ++removed;
    }
    // The line just compared becomes the later neighbour of the next round. It lies before the
    // deleted line, so its number is still right.
    kept = line;
  }
  return removed;
}

// The allowed subtype constants of a column type, as a list of item codes.
void allowedSubtypes(std::int32_t type, fval& result) {
  if (type == ftObject) {
    result.setObjectInst(nullptr, false);
    return;
  }
  // high below low marks an empty range. A type without a case below keeps it, and the answer is
  // then a list with no column and no lines.
  std::int32_t low = 0;
  std::int32_t high = -1;
  switch (type) {
    case ftChar: low = 50; high = 54; break;
    case ftDate: low = 80; high = 84; break;
    case ftNumber: low = 60; high = 79; break;
    case ftInteger: low = 55; high = 59; break;
    default: break;
  }
  errnum status = 0;
  memPtr<lsttype> list(memNew<lsttype>(listVariable, status));
  if (status != 0 || !list) raiseOutOfMemory();
  ftyp code;
  code.type = ftItemCode;
  int column = 0;
  shortstr name(maxNameLength, csNative);
  // Each code of the range gets a line of its own in column 1: for ftChar the codes 50 to 54 make
  // five lines. If a line can't be added, the list is answered with the lines it has.
  if (high >= low && list->addcolumn(column, nullptr, code, nullptr, &name, false) == 0) {
    for (std::int32_t n = low; n <= high; ++n) {
      std::int32_t line = 0;
      if (list->addline(line) != 0) break;
      fval v;
      v.setItemCode(n);
      list->setcellvalue(line, 1, v);
    }
  }
  result.setList(list.release(), true, false);
}

// A call's parameters as the items a line's cells go to (the fields they name) or
// come from (their values). Field specifications among them name their fields as an
// expanded field list does (a whole class its fields, a range its fields, a list its
// columns), one cell per field; otherwise parameter n is item n.
class callItems final : public lineitems {
 public:
  // Keeps a reference to the context, which must therefore outlive this object. The parameters are
  // scanned once here, and the outcome decides for the object's whole life whether items are
  // counted by field or by parameter.
  explicit callItems(const evalContext& context) : context_(context) {
    std::vector<std::uint8_t> specs;
    for (std::int32_t k = 1; k <= context.parameterCount(); ++k) {
      std::vector<std::uint8_t> bytes;
      int kind = 0;
      if (context.parameterBytes(k, bytes, kind) && kind == fieldSpecItemKind)
        itemList::append(fieldSpecItemKind, bytes.data(), static_cast<std::int32_t>(bytes.size()), specs)
            .ignore();
    }
    // No field specification among the parameters: byFields_ stays false, and the calls below go
    // to the context's parameters directly.
    if (specs.empty()) return;
    frefscope scope;
    context.scope(scope);
    // Once a single specification is present, the items come from the expanded fields alone. If
    // one parameter names a range of three fields, count is 3 and not 1.
    expandFieldList(fields_, scope, specs.data(), static_cast<std::int32_t>(specs.size()), false, true);
    byFields_ = true;
  }
  std::int32_t count() const override { return byFields_ ? fields_.size() : context_.parameterCount(); }
  // Item numbers start at 1. An empty reference counts as no target, also when the number itself
  // is in range.
  bool target(std::int32_t n, fref& out) const override {
    if (byFields_) {
      if (n < 1 || n > fields_.size()) return false;
      out = fields_.at(n).ref;
      return !out.isEmpty();
    }
    return context_.parameterItemRef(n, out) && !out.isEmpty();
  }
  bool value(std::int32_t n, fval& out) const override {
    if (byFields_) {
      if (n < 1 || n > fields_.size()) return false;
      curGetFieldValue(fields_.at(n).ref, 127, noSubtype, out);
      return true;
    }
    return context_.parameterValue(n, out);
  }

 private:
  const evalContext& context_;
  fieldList fields_;
  bool byFields_ = false;
};

}  // namespace

// ---- tqiListcol ----

tqiListcol::tqiListcol(std::int16_t column, notationItem* parent, std::int16_t group)
    : notationItem(itemKind::listColumn, parent, group, classTable(27)), column_(column) {}

// Raises the out-of-memory error instead of returning null, so callers use the result without a
// test.
itemOwned tqiListcol::make(std::int16_t column, notationItem* parent, std::int16_t group) {
  auto* item = new (std::nothrow) tqiListcol(column, parent, group);
  if (item == nullptr) raiseOutOfMemory();
  return itemOwned(item);
}

// The copy has no parent; whoever builds a chain from copies has to link it. The hidden and
// named-by-value marks are carried over because make doesn't take them.
itemOwned tqiListcol::clone() const {
  itemOwned copy = make(column_, nullptr, group());
  copy->setHidden(hidden());
  copy->setNamedByValue(namedByValue());
  return copy;
}

// Equal column numbers are not enough, since the items may belong to different lists. The lists
// are compared by address, not by content, and two items that both reach no list compare as equal
// here.
bool tqiListcol::sameAs(const tqiItem& other) const {
  const auto* col = dynamic_cast<const tqiListcol*>(&other);
  if (col == nullptr || col->column_ != column_) return false;
  return listValue(*this, nullptr) == listValue(*col, nullptr);
}

bool tqiListcol::writeTokens(std::int32_t capacity, std::uint8_t* buffer,
                             std::int32_t& position) const {
  // An item with a group is written by the base class. The rest of this method handles group 0.
  if (group() != 0) return notationItem::writeTokens(capacity, buffer, position);
  lsttype* list = listValue(*this, nullptr, {.skipSelf = true});
  // With an owner the column is written as a number token, and otherwise as a name token. Without
  // any list the name is C and the number, for example C4.
  if (list != nullptr && list->owner() != nullptr)
    return writeNumberToken(capacity, tokenNumbered, buffer, position, column_, hidden(),
                            namedByValue());
  const std::string name = list != nullptr ? columnText(*list, column_) : "C" + std::to_string(column_);
  return writeToken(capacity, tokenName, buffer, position, static_cast<std::int32_t>(name.size()),
                    reinterpret_cast<const std::uint8_t*>(name.data()), hidden(), namedByValue());
}

void tqiListcol::value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
                        evalContext& context, fval& result) {
  // Assigning asks for the cells on the way with the update flag set, as the list may be changed;
  // other requests just read.
  lsttype* list = listValue(*this, nullptr, {.forUpdate = attribute == subAssign});
  const std::int32_t column = column_;
  // The list can be missing, and it can have fewer columns than this item's number, so cases that
  // touch the column check valid first.
  const bool valid = list != nullptr && column >= 1 && column <= list->colcount();
  switch (outer) {
    case attrValue:
    case attrChain:
      if (attribute == subIsMethod) {
        result.setInteger(1);
        return;
      }
      if (attribute != subRun) break;
      // The column number is captured by value, and the new item gets group 0 whatever the group
      // of this one.
      answerChain(
          *this, outer,
          [column](notationItem* parent) {
            return make(static_cast<std::int16_t>(column), parent, 0);
          },
          result);
      return;
    case attrName:
    case attrBoundField:
      if (attribute == subRun) {
        if (!valid) {
          result.setEmptyString();
        } else if (outer == attrName) {
          // A column item with a group answers an empty name, even though the column itself may
          // have one.
          if (group() == 0) setText(result, columnText(*list, column));
          else result.setEmptyString();
        } else {
          fref bound;
          list->colfref(column, bound);
          shortstr name(maxNameLength, csNative);
          if (!bound.isEmpty() && currentChannel() != nullptr)
            currentChannel()->refNameText(bound, false, true, name);
          setText(result, std::string(name.view()));
        }
        return;
      }
      if (attribute >= subType && attribute <= subLength) {
        typeAttributeOf(attribute, ftChar, 0, maxNameLength, {}, result);
        return;
      }
      // The name is set from the parameter's text, the bound field from a field reference. The
      // answer is 1 on success and 0 otherwise, also for an invalid column.
      if (attribute == subAssign) {
        bool done = false;
        if (valid && outer == attrName) {
          fval v;
          (void)context.parameterValue(1, v);
          const std::string text = textOf(v);
          shortstr name(maxNameLength, text.data(), static_cast<int>(text.size()), csNative);
          // The type pointer is null and the name is given, so the call passes a new name and no
          // new type; the type assignment further down does the reverse.
          done = list->setcoltype(column, nullptr, &name) == 0;
        } else if (valid) {
          fref ref;
          // First the parameter is tried as an item reference. If that names no field, it is
          // evaluated as a reference in the context's scope, and a failure there clears ref so
          // that nothing is bound.
          if (!context.parameterItemRef(1, ref) || !namesField(ref)) {
            frefscope scope;
            context.scope(scope);
            if (context.parameterReference(1, scope, ref) != 0) ref.clear();
          }
          if (namesField(ref)) {
            list->setcolumn(column, ref, false);
            done = true;
          }
        }
        result.setInteger(done ? 1 : 0);
        return;
      }
      if (attribute == subCanAssign) {
        result.setInteger(1);
        return;
      }
      break;
    case attrNumber:
      if (attribute == subRun) {
        result.setInteger(column);
        return;
      }
      if (attribute == subAssign) {
        const std::int32_t n = context.parameterInteger(1);
        if (!valid || n < 1 || n > list->colcount()) {
          result.setInteger(0);
          return;
        }
        const int count = list->colcount();
        // Moves this column to position n by listing the column numbers in their new order. Moving
        // column 4 of four to position 2 collects 1, 2, 3 and then inserts 4 at index 1, giving 1,
        // 4, 2, 3.
        std::vector<std::int16_t> order;
        for (int k = 1; k <= count; ++k)
          if (k != column) order.push_back(static_cast<std::int16_t>(k));
        order.insert(order.begin() + (n - 1), static_cast<std::int16_t>(column));
        list->selectcolumns(count, order.data());
        // The item follows its column to the new position, except when it is named by value; then
        // it keeps its number.
        if (!namedByValue()) column_ = static_cast<std::int16_t>(n);
        result.setInteger(1);
        return;
      }
      if (attribute == subCanAssign) {
        result.setInteger(1);
        return;
      }
      break;
    case attrColType:
    case attrColumnType:
    case attrColSubtype:
    case attrColumnSubtype:
    case attrColLength:
    case attrColumnLength: {
      if (attribute == subCanAssign) {
        result.setInteger(1);
        return;
      }
      ftyp type;
      shortstr className(maxNameLength, csNative);
      // type and className start from the column's present state. Assigning one part of the type
      // hands both to typeFromAttributeValue as the starting point.
      if (valid) {
        list->coltype(column, type);
        if (type.type == ftObject) list->colobjclass(column, className);
      }
      if (attribute == subRun) {
        if (!valid) {
          result.setEmptyString();
          return;
        }
        typeAttributeValue(outer, type, className.view(), result);
        return;
      }
      if (attribute == subAssign) {
        bool done = false;
        if (valid) {
          fval v;
          (void)context.parameterValue(1, v);
          std::string name(className.view());
          // The column is changed only if the value is accepted. For an object type the class is
          // set in a second step, and done is 1 only if both steps succeed.
          if (typeFromAttributeValue(outer, v, type, name)) {
            done = list->setcoltype(column, &type, nullptr) == 0;
            if (done && type.type == ftObject)
              done = list->setcolobjclass(column, shortstr(maxNameLength, name.c_str(), csNative)) == 0;
          }
        }
        result.setInteger(done ? 1 : 0);
        return;
      }
      if (attribute == subAllowed && (outer == attrColSubtype || outer == attrColumnSubtype)) {
        // Without a valid column the type is passed as 0.
        allowedSubtypes(valid ? type.type : 0, result);
        return;
      }
      break;
    }
    case attrCount:
      if (attribute == subRun) {
        std::int32_t count = 0;
        if (valid)
          for (std::int32_t line = 1; line <= list->linecount(); ++line) {
            // The cell is asked for without the update flag. Missing and null cells are not
            // counted, so the result can be smaller than the number of lines.
            fval* cell = list->getcell(line, column, false);
            if (cell != nullptr && !cell->isNull()) ++count;
          }
        result.setInteger(count);
        return;
      }
      if (attribute == subHelp) {
        setText(result, attributeHelp(helpNonNullCount));
        return;
      }
      break;
    case attrSum:
    case attrAverage:
    case attrMinimum:
    case attrMaximum:
      if (attribute == subRun) {
        if (valid) columnStatistic(*list, column, outer, result);
        else result.setNumber(0, floatingDecimals);
        return;
      }
      break;
    case attrClear:
      if (attribute == subRun) {
        // hasParameters is also true for an empty parameter list (-999), so a call with bare
        // parentheses clears the column. Without a parameter list nothing happens and the answer
        // is 0.
        if (!valid || !context.hasParameters()) {
          result.setInteger(0);
          return;
        }
        ftyp type;
        list->coltype(column, type);
        for (std::int32_t line = 1; line <= list->linecount(); ++line) {
          fval empty;
          // The empty value takes the column's own type and subtype, so clearing leaves cells that
          // fit the column.
          empty.setTypeEmpty(type.type, static_cast<std::uint8_t>(type.subtype));
          list->setcellvalue(line, column, empty);
        }
        list->loadline(-1, false);
        result.setInteger(1);
        return;
      }
      break;
    case attrRemoveDuplicates:
      if (attribute == subRun) {
        if (!valid || !context.hasParameters()) {
          result.setInteger(0);
          return;
        }
        // Missing parameters read as 0: by default the list is not sorted and case is ignored.
        const bool sortFirst = context.parameterInteger(1) != 0;
        const bool caseSensitive = context.parameterInteger(2) != 0;
        result.setInteger(removeDuplicates(*list, column, sortFirst, caseSensitive));
        return;
      }
      break;
    default:
      break;
  }
  // Reached by each case that ended with break, that is, by the sub-numbers this item doesn't
  // answer itself.
  attributeSwitch(outer, attribute, subattribute, context, result);
}

// ---- tqiListline ----

tqiListline::tqiListline(std::int32_t line, notationItem* parent, std::int16_t group)
    : notationItem(itemKind::listLine, parent, group, classTable(57)), line_(line) {}

itemOwned tqiListline::make(std::int32_t line, notationItem* parent, std::int16_t group) {
  auto* item = new (std::nothrow) tqiListline(line, parent, group);
  if (item == nullptr) raiseOutOfMemory();
  return itemOwned(item);
}

// The copy keeps the line number as stored. A 0, which stands for the current line, stays 0 and is
// not fixed to today's line.
itemOwned tqiListline::clone() const {
  itemOwned copy = make(line_, nullptr, group());
  copy->setHidden(hidden());
  copy->setNamedByValue(namedByValue());
  return copy;
}

// Compares the stored line numbers, so an item with 0 differs from one that names the current line
// by its number, even in the same list.
bool tqiListline::sameAs(const tqiItem& other) const {
  const auto* line = dynamic_cast<const tqiListline*>(&other);
  if (line == nullptr || line->line_ != line_) return false;
  return listValue(*this, nullptr) == listValue(*line, nullptr);
}

bool tqiListline::writeTokens(std::int32_t capacity, std::uint8_t* buffer,
                              std::int32_t& position) const {
  // Unlike a column, a line without a group is written as a number token in all cases, since it
  // has no name.
  if (group() != 0) return notationItem::writeTokens(capacity, buffer, position);
  return writeNumberToken(capacity, tokenNumbered, buffer, position, line_, hidden(),
                          namedByValue());
}

void tqiListline::value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
                         evalContext& context, fval& result) {
  lsttype* list = listValue(*this, nullptr);
  switch (outer) {
    case attrValue:
    case attrChain:
      if (attribute == subIsMethod) {
        result.setInteger(1);
        return;
      }
      if (attribute != subRun || subattribute != 0) break;
      {
        // Captured by value, so a stored 0 goes into the new item and still means the current line
        // there.
        const std::int32_t line = line_;
        answerChain(
            *this, outer, [line](notationItem* parent) { return make(line, parent, 0); }, result);
      }
      return;
    case attrName:
      if (attribute == subRun && group() == 0) {
        setText(result, std::to_string(line_));
        return;
      }
      break;
    case attrNumber:
    case attrLineNumber:
      if (attribute == subRun) {
        result.setInteger(line_);
        return;
      }
      if (attribute == subIsMethod && subattribute == 0) {
        result.setInteger(1);
        return;
      }
      break;
    case attrByName:
    case attrByNumber:
      if (attribute == subIsMethod) {
        result.setInteger(1);
        return;
      }
      if (attribute == subRun) {
        std::int32_t column = 0;
        if (list != nullptr) {
          if (outer == attrByName) {
            fval v;
            (void)context.parameterValue(1, v);
            const std::string text = textOf(v);
            // The text is first looked up as a column name, so a column that is really called C3
            // wins over the cell form C3.
            column = list->findcol(shortstr(maxNameLength, text.data(), static_cast<int>(text.size()), csNative));
            std::int32_t line = 0;
            // The cell form may stand in for the name if it gives no line: C3 is taken as column
            // 3, while C3R2 is refused. The reset to 0 is needed because parseCellName can leave a
            // column behind when it fails, as it does for C3X.
            if (column < 1 && !(parseCellName(text, column, line) && line == 0)) column = 0;
          } else {
            column = context.parameterInteger(1);
            // Larger numbers are turned into "no column" before the cast to 16 bits below.
            if (column > maxCellColumn) column = 0;
          }
        }
        if (column >= 1) {
          itemOwned parent = duplicateChain();
          // The duplicated line is the parent, so make finds a line item in place and adds no
          // second one. The parent is released only after the cell has been made.
          itemOwned cell = tqiListelem::make(list, static_cast<std::int16_t>(column), line_, parent.get(), 0);
          (void)parent.release();
          setOwnedRef(result, std::move(cell));
        } else {
          setNullRef(result);
        }
        return;
      }
      break;
    case attrSelected:
      if (attribute == subHelp) {
        setText(result, attributeHelp(helpSelected));
        return;
      }
      if (attribute == subCanAssign) {
        result.setInteger(1);
        return;
      }
      if (list == nullptr) break;
      // A 0 is replaced in the item itself, not just for this request. From here on the item stays
      // on that line even if the list's current line changes.
      if (line_ == 0) line_ = list->currentline();
      if (attribute == subRun) {
        result.setInteger(list->getlinestate(line_, 0) ? 1 : 0);
        return;
      }
      if (attribute == subAssign) {
        result.setInteger(list->setlinestate(line_, context.parameterInteger(1) != 0, 0) == 0 ? 1 : 0);
        return;
      }
      break;
    default:
      break;
  }
  // The list methods come after the cases above and before the general attributes. A false answer
  // means that lineMethod did not set a result.
  if (list != nullptr && lineMethod(outer, attribute, subattribute, *list, line_, context, result))
    return;
  attributeSwitch(outer, attribute, subattribute, context, result);
}

// Returns true when result holds the answer and false when the caller has to go on looking. The
// line is passed in, so no line item is needed.
bool tqiListline::lineMethod(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
                             lsttype& list, std::int32_t line, evalContext& context, fval& result) {
  if (line == 0) line = list.currentline();
  const bool inside = list.issinglerow() ? line == 1 : line >= 1 && line <= list.linecount();
  if (!inside || subattribute != 0) return false;
  const bool known = outer == attrCopyLine || outer == attrMergeLine || outer == attrClear ||
                     outer == attrLineToVariables || outer == attrVariablesToLine ||
                     outer == attrReportPosition;
  if (!known) {
    // A smart list raises the stub error for numbers not known here, so for a valid line the
    // general attributes are not tried.
    if (list.kind() == listSmart) raiseStub("smlsttype::rowattrib");
    return false;
  }
  if (attribute == subIsMethod) {
    result.setInteger(1);
    return true;
  }
  if (attribute != subRun) return false;
  switch (outer) {
    case attrCopyLine:
    case attrMergeLine: {
      // Passed to notationRef::make below, which gives the source list. It is cleared after the
      // merge, so the list is not used once the holder has let go.
      notationHolder holder;
      lsttype* source = nullptr;
      std::int32_t sourceLine = 0;
      fref ref;
      // The source can be given in three ways, tried in this order: a field that holds a list, a
      // list value, or a reference to an item in a list.
      if (context.parameterItemRef(1, ref) && namesField(ref)) {
        source = variableList(ref);
      } else {
        fval v;
        (void)context.parameterValue(1, v);
        if (v.type() == ftList && v.heldList() != nullptr) {
          // The value is the parameter's own copy: take it over for the call.
          source = dynamic_cast<lsttype*>(v.heldList());
          if (source != nullptr) {
            const bool byName = context.parameterInteger(2) != 0;
            // A list given by value has no line item to name a line, so its current line is the
            // source.
            const std::int32_t from = source->currentline();
            list.mergelines(byName, line, *source, from);
            result.setInteger(1);
            return true;
          }
        } else if (auto* item = dynamic_cast<notationItem*>(v.heldItem())) {
          source = notationRef::make(holder, *item, nullptr, false, false);
          // A reference to a line gives that line's number. A reference without a line item gives
          // 0, which is replaced by the source's current line before the merge.
          sourceLine = lineNumberOf(*item);
        }
      }
      if (source == nullptr) {
        notationRef::clear(holder);
        result.setInteger(0);
        return true;
      }
      if (sourceLine == 0) sourceLine = source->currentline();
      // Parameter 2 chooses merging by column name. Copy and merge run through this same call.
      list.mergelines(context.parameterInteger(2) != 0, line, *source, sourceLine);
      notationRef::clear(holder);
      result.setInteger(1);
      return true;
    }
    case attrClear:
      if (context.hasParameters()) {
        list.clearline(line);
        result.setInteger(1);
      } else {
        result.setInteger(0);
      }
      return true;
    case attrLineToVariables:
    case attrVariablesToLine: {
      if (!context.hasParameters()) {
        result.setInteger(0);
        return true;
      }
      // With a list of names the cells go to (or come from) the items it names, in
      // column order; without one, the fields the columns are bound to.
      const callItems names(context);
      // An empty parameter list passes the test above but has the count 0, so items is null and
      // the bound fields are used. names must live until the transfer below is done, as items
      // points to it.
      const lineitems* items = context.parameterCount() > 0 ? &names : nullptr;
      const errnum e = outer == attrLineToVariables
                           ? list.linetovars(currentContext(), line, items, 1)
                           : list.varstoline(currentContext(), line, items, 1);
      result.setInteger(e == 0 ? 1 : 0);
      return true;
    }
    default:
      // The report position is the one known number left at this point, and it raises the stub
      // error.
      raiseStub("dmrReportpos");
  }
}

// ---- tqiListelem ----

tqiListelem::tqiListelem(std::int16_t column, std::int32_t line, notationItem* parent,
                         std::int16_t group)
    : notationItem(itemKind::listCell, parent, group, singleAttributeTable()),
      column_(column),
      line_(line) {}

tqiListelem::~tqiListelem() { notationRef::clear(holder_); }

// The new cell takes over parent through its parent link, so the caller has to release its own
// hold after a successful call and not before. If an error is raised, the caller still owns
// parent.
itemOwned tqiListelem::make(lsttype* list, std::int16_t column, std::int32_t line,
                            notationItem* parent, std::int16_t group) {
  itemOwned lineItem;
  // A cell hangs on a line item unless its list has a single row. Without a list the row count is
  // unknown, so a line item is added then too; a parent that already is a line is used as it is.
  if ((list == nullptr || !list->issinglerow()) &&
      (parent == nullptr || parent->itemClass() != itemKind::listLine)) {
    lineItem = tqiListline::make(line, parent, 0);
    if (line == 0) lineItem->setHidden(true);
    parent = lineItem.get();
  }
  auto* item = new (std::nothrow) tqiListelem(column, line, parent, group);
  if (item == nullptr) {
    // The caller keeps its parent: the line item lets go of it before it goes.
    if (lineItem) lineItem->setParent(nullptr, false);
    raiseOutOfMemory();
  }
  (void)lineItem.release();  // owned through the cell's parent link
  return itemOwned(item);
}

itemOwned tqiListelem::clone() const {
  // Built directly rather than through make, which would put a line item above the copy. The copy
  // has no parent, and the holder is not carried over.
  auto* item = new (std::nothrow) tqiListelem(column_, line_, nullptr, group());
  if (item == nullptr) raiseOutOfMemory();
  item->setHidden(hidden());
  item->setNamedByValue(namedByValue());
  return itemOwned(item);
}

bool tqiListelem::sameAs(const tqiItem& other) const {
  const auto* cell = dynamic_cast<const tqiListelem*>(&other);
  if (cell == nullptr || cell->column_ != column_ || cell->line_ != line_) return false;
  // skipSelf gives the list that contains the cell. Without it the walk would go on into a list
  // held by the cell itself.
  return listValue(*this, nullptr, {.skipSelf = true}) ==
         listValue(*cell, nullptr, {.skipSelf = true});
}

bool tqiListelem::hasCustomAttributes() const { raiseStub("tqiListelem::hascustomatt"); }

void tqiListelem::value1(std::int32_t, std::int32_t, std::int32_t, evalContext&, fval&) {
  raiseStub("tqiListelem::value1");
}

bool tqiListelem::writeTokens(std::int32_t capacity, std::uint8_t* buffer,
                              std::int32_t& position) const {
  if (group() != 0) return notationItem::writeTokens(capacity, buffer, position);
  // As in sameAs, the containing list is wanted here, because the column's name and number belong
  // to that list.
  lsttype* list = listValue(*this, nullptr, {.skipSelf = true});
  if (list != nullptr && list->owner() != nullptr)
    return writeNumberToken(capacity, tokenNumbered, buffer, position, column_, hidden(),
                            namedByValue());
  const std::string name = list != nullptr ? columnText(*list, column_) : "C" + std::to_string(column_);
  return writeToken(capacity, tokenName, buffer, position, static_cast<std::int32_t>(name.size()),
                    reinterpret_cast<const std::uint8_t*>(name.data()), hidden(), namedByValue());
}

bool tqiListelem::listOf(engineList*& list, std::int32_t& line, std::int32_t& column) {
  // A valid list in the holder is preferred and saves the walk along the path. The three outputs
  // are set even when the answer is false, and list is then null.
  lsttype* held = lsttype::isValid(holder_.list) ? holder_.list : nullptr;
  if (held == nullptr) held = listValue(*this, nullptr, {.skipSelf = true});
  list = held;
  line = line_;
  column = column_;
  return held != nullptr;
}

// ---- path operations ----

bool collectCells(const notationItem& item, bool skipSelf, bool needVariable, fref& ref,
                  cellSteps& steps) {
  // Both outputs are reset first, so an early false leaves no reference from an earlier call.
  ref.clear();
  steps.count = 0;
  const itemKind own = item.itemClass();
  if (needVariable && own != itemKind::listCell && own != itemKind::variable) return false;
  const notationItem* p = &item;
  for (int depth = 0; p != nullptr && depth < maxChainDepth; ++depth) {
    if (p->itemClass() == itemKind::listCell && !(p == &item && skipSelf)) {
      if (steps.count >= maxCellLevels) return false;
      ++steps.count;
      const auto* cell = static_cast<const tqiListelem*>(p);
      steps.columns[static_cast<std::size_t>(steps.count)] = cell->column();
      steps.lines[static_cast<std::size_t>(steps.count)] = cell->line();
    } else if (p->itemClass() == itemKind::variable) {
      static_cast<const tqiVar*>(p)->storeRef(ref, true);
      // The climb ends at the first variable, and its reference decides the outcome. A chain that
      // runs out without a variable gives false, even if cells were collected.
      return variableRefValid(ref.rawGroup(), ref.rawNumber());
    }
    p = p->liveParent();
  }
  return false;
}

lsttype* followCells(fref& root, cellSteps& steps, bool forUpdate, bool storeLines) {
  lsttype* list = variableList(root);
  // Counts down because the entries were collected from the inside out, while the lists have to be
  // opened from the variable inwards. Without entries the variable's own list is the answer.
  for (int i = steps.count; i >= 1 && list != nullptr; --i) {
    const auto at = static_cast<std::size_t>(i);
    std::int32_t line = steps.lines[at];
    if (line == 0) {
      line = list->currentline();
      // Writes the line found back into steps, so the caller can go on with fixed numbers instead
      // of the 0 that follows the current line.
      if (storeLines) steps.lines[at] = line;
    }
    fval* cell = list->getcell(line, steps.columns[at], forUpdate);
    // Each cell on the way must hold a list; any other content means that the path leads nowhere.
    if (cell == nullptr || cell->type() != ftList) return nullptr;
    list = dynamic_cast<lsttype*>(
        cell->getList({.onlyIfData = true, .singleRow = cell->subtype() == 1}));
  }
  return list;
}

lsttype* listValue(const notationItem& item, fref* refOut, listPathWalk walk) {
  fref ref;
  cellSteps steps;
  if (!collectCells(item, walk.skipSelf, walk.needVariable, ref, steps)) return nullptr;
  lsttype* list = followCells(ref, steps, walk.forUpdate, false);
  // refOut is written even if no list was found, but stays untouched when collectCells fails, so a
  // caller can't rely on it after a null answer.
  if (refOut != nullptr) *refOut = ref;
  return list;
}

itemOwned rebuildCells(const notationItem& item, bool skipSelf, bool needVariable,
                       fref* refOut) {
  fref ref;
  cellSteps steps;
  if (!collectCells(item, skipSelf, needVariable, ref, steps)) return nullptr;
  const tqiVar* variable = variableAbove(item);
  if (variable == nullptr) return nullptr;
  // The new chain starts with a copy of the variable and its parents and grows inwards one cell at
  // a time; top owns what has been built so far, and an error on the way frees it.
  itemOwned top = variable->duplicateChain();
  lsttype* list = variableList(ref);
  for (int i = steps.count; i >= 1; --i) {
    const auto at = static_cast<std::size_t>(i);
    // The stored line goes into the new cell unchanged, so a 0 still means the current line. The
    // replacement below serves only to find the next list.
    itemOwned cell = tqiListelem::make(list, steps.columns[at], steps.lines[at], top.get(), 0);
    (void)top.release();  // owned through the cell's parent link
    top = std::move(cell);
    if (list != nullptr) {
      std::int32_t line = steps.lines[at];
      if (line == 0) line = list->currentline();
      fval* value = list->getcell(line, steps.columns[at], false);
      // If the path can't be followed further, list becomes null and the remaining cells are still
      // built from their numbers. make then adds a line item to each of them, as it can't ask
      // about a single row.
      list = value != nullptr && value->type() == ftList
                 ? dynamic_cast<lsttype*>(
                       value->getList({.onlyIfData = true, .singleRow = value->subtype() == 1}))
                 : nullptr;
    }
  }
  if (refOut != nullptr) *refOut = ref;
  return top;
}

void flushLists(notationItem& item) {
  notationItem* p = &item;
  for (int depth = 0; p != nullptr && depth < maxChainDepth; ++depth) {
    if (p->itemClass() == itemKind::listCell) {
      // Goes from the item outwards and passes each cell's own holder, the one listOf looks at
      // before it walks the path. The returned list is not needed here.
      auto* cell = static_cast<tqiListelem*>(p);
      (void)notationRef::make(cell->holder(), *cell, nullptr, false, false);
    }
    p = p->liveParent();
  }
}

std::int32_t lineNumberOf(const notationItem& item) {
  const notationItem* p = &item;
  for (int depth = 0; p != nullptr && depth < maxChainDepth; ++depth) {
    switch (p->itemClass()) {
      case itemKind::listLine: return static_cast<const tqiListline*>(p)->line();
      // A cell or variable met before a line item ends the search, because a line further up
      // belongs to an outer list. The 0 tells the caller to use the current line.
      case itemKind::variable:
      case itemKind::listCell: return 0;
      default: break;
    }
    p = p->liveParent();
  }
  return 0;
}

bool parseCellName(std::string_view text, std::int32_t& column, std::int32_t& line) {
  column = 0;
  line = 0;
  bool seenColumn = false;
  bool seenLine = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char letter = text[i++];
    const bool isColumn = letter == 'C' || letter == 'c';
    const bool isLine = letter == 'R' || letter == 'r';
    if (!isColumn && !isLine) return false;
    // Each part may appear once, so C1C2 is refused.
    if ((isColumn && seenColumn) || (isLine && seenLine)) return false;
    std::int64_t n = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      n = n * 10 + (text[i] - '0');
      // Checked after each digit, so n stays far inside 64 bits however many digits follow.
      if (n > (isColumn ? maxCellColumn : INT32_MAX)) return false;
    }
    if (digits == 0) return false;
    if (isColumn) {
      seenColumn = true;
      column = static_cast<std::int32_t>(n);
    } else {
      seenLine = true;
      line = static_cast<std::int32_t>(n);
    }
  }
  if (column <= 0) {
    column = 0;
    line = 0;
    return false;
  }
  return true;
}

// Also changes its argument: a reference that names no field is cleared, so callers can go on to
// test or refill it.
bool namesField(fref& ref) {
  if (!ref.isEmpty() && ref.group() != 0) return true;
  ref.clear();
  return false;
}

void makeCellRef(notationItem& item, lsttype& list, evalContext& context, fval& result) {
  fval first;
  (void)context.parameterValue(1, first);
  std::int32_t column = 0;
  // Parameter 1 is a column name if it is a character value, and otherwise a column number. A name
  // that isn't found is tried once more as a field, looking for the column bound to it.
  if (first.type() == ftChar) {
    const std::string text = textOf(first);
    column = list.findcol(shortstr(maxNameLength, text.data(), static_cast<int>(text.size()), csNative));
    if (column < 1) {
      fref ref;
      frefscope scope;
      context.scope(scope);
      if (context.parameterReference(1, scope, ref) == 0 && namesField(ref))
        column = list.findcolfref(ref, true);
    }
  } else {
    column = integerOf(first);
    if (column > maxCellColumn) column = 0;
  }
  // A missing or negative line becomes 0 and leads to a null reference. The current line is not
  // filled in here, so the caller must name a line.
  const std::int32_t line = std::max(context.parameterInteger(2), 0);
  if (column < 1 || line < 1) {
    setNullRef(result);
    return;
  }
  // The cell stands on a duplicate of the item's chain, so the result doesn't depend on how long
  // the item itself lives.
  itemOwned parent = item.duplicateChain();
  itemOwned cell = tqiListelem::make(&list, static_cast<std::int16_t>(column), line, parent.get(), 0);
  (void)parent.release();  // owned through the cell's parent link
  setOwnedRef(result, std::move(cell));
}

}  // namespace notation
