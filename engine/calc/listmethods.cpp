/*
 * Carries out the numbered methods of a list held by a variable. listMethod switches on the
 * outermost number: it answers what concerns the whole list itself, sends line methods of a
 * multi-line list to listLineMember and number 624 to columnsGroup, and hands whatever is left to
 * tqiListline::lineMethod. Parameters are read from the evaluation context when a branch needs
 * them, and the answer goes into `result` as an integer or as a reference to a new item below a
 * duplicated chain. Search and sort keep their calculation as bytes with its scope and evaluate it
 * again later, against whichever line is loaded. The list's current line is therefore shared state
 * that these methods move, follow or put back.
 */
#include "engine/calc/listmethods.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/context/curcontext.h"
#include "engine/context/fieldaccess.h"
#include "engine/context/searchfiles.h"
#include "engine/context/varregistry.h"
#include "engine/base/errors.h"
#include "engine/base/ftyp.h"
#include "engine/base/fval.h"
#include "engine/base/memory.h"
#include "engine/base/shortstr.h"
#include "engine/base/storagecodes.h"
#include "engine/base/stubs.h"
#include "engine/calc/calcparam.h"
#include "engine/calc/evalcontext.h"
#include "engine/calc/listanswers.h"
#include "engine/calc/listitems.h"
#include "engine/calc/notationitem.h"
#include "engine/calc/notationref.h"
#include "engine/calc/typeattributes.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmcond.h"
#include "engine/store/fmtdef.h"
#include "engine/store/listcondition.h"
#include "engine/store/lstkeys.h"
#include "engine/store/lstrowref.h"
#include "engine/store/lsttype.h"

namespace notation {

namespace {

// The same numbers serve at two levels. As the outermost number 44 to 49 act on lines; below 624
// they come second and act on columns, so 44 alone adds a line while 624 followed by 44 adds a
// column.
enum : std::int32_t {
  attrValue = 0,
  attrOwnerFirst = 20,
  attrOwnerSecond = 28,
  attrByName = 40,
  attrByNumber = 41,
  attrFirst = 42,
  attrAdd = 44,
  attrInsertBefore = 45,
  attrInsertAfter = 46,
  attrNext = 47,
  attrRemove = 49,
  attrSmart = 340,
  attrBindColumns = 609,
  attrLineCount = 620,
  attrMaxLines = 621,
  attrCurrentLine = 622,
  attrColumnCount = 623,
  attrColumns = 624,
  attrFixedKind = 625,
  attrDefineColumns = 626,
  attrClear = 627,
  attrSearch = 633,
  attrSort = 634,
  attrMerge = 635,
  attrColType = 441,
  attrColSubtype = 600,
  attrColLength = 601,
};
// Says what is wanted of a method: run or read it, assign to it with the new value in parameter 1,
// or ask what it allows. For methods of the list itself this is the second number, for the columns
// group the third.
enum : std::int32_t { subRun = 0, subAssign = 9, subCanAssign = 10, subIsMethod = 11 };

constexpr std::int32_t lineClassWord = 0x7F00;
constexpr std::int32_t columnClassWord = 1281;
constexpr std::int32_t helpNewLine = 1948;
constexpr std::int32_t helpRemoveLine = 1994;
constexpr std::int32_t helpAddColumn = 1925;
constexpr std::int32_t helpInsertColumn = 1993;
constexpr std::int32_t helpRemoveColumn = 1991;
constexpr std::int32_t callable = 1;
// Parameters come as (field, flags) pairs, so those from the 19th on are ignored.
constexpr std::int32_t maxSortPairs = 9;
// Stops the step to the next column before 1 is added, so that a huge number given as a parameter
// cannot overflow.
constexpr std::int32_t lastColumnNumber = 32767;
constexpr std::int32_t newColumnLength = 8;
constexpr std::int32_t maxNameLength = 255;
constexpr std::int32_t fileClassLimit = 99;
constexpr int kindCalculation = 1;
// The answers of a list condition (listcondition.h).
constexpr errnum conditionMatch = 0;
constexpr errnum conditionNoMatch = 1;
constexpr int kindReference = 2;

using listanswer::setNullRef;
using listanswer::setOwnedRef;
using listanswer::textOf;

std::string parameterText(evalContext& context, std::int32_t k) {
  fval v;
  (void)context.parameterValue(k, v);
  return textOf(v);
}

// The length is cut to 255 while it is still a size_t, before the cast to int; a text of 300 bytes
// is looked up and stored by its first 255.
shortstr nameOf(const std::string& text) {
  return shortstr(maxNameLength, text.data(),
                  static_cast<int>(std::min<std::size_t>(text.size(), maxNameLength)), csNative);
}

// Parameter k as a field reference: through an item or token, else (with `byName`)
// its text parsed. An unresolvable one counts as empty.
bool parameterField(evalContext& context, std::int32_t k, fref& ref, bool byName) {
  if (context.parameterItemRef(k, ref) && namesField(ref)) return true;
  // Drops whatever the first attempt left in `ref`, so that a caller that does not want the text
  // parsed gets an empty reference along with false.
  ref.clear();
  if (!byName) return false;
  frefscope scope;
  context.scope(scope);
  if (context.parameterReference(k, scope, ref) != 0) ref.clear();
  return namesField(ref);
}

// A line or column given by parameter k: an item of `kind` reaching this very list
// gives its number; anything else is taken as a number.
std::int32_t numberParameter(evalContext& context, std::int32_t k, lsttype& list, itemKind kind) {
  fval v;
  (void)context.parameterValue(k, v);
  if (auto* item = dynamic_cast<notationItem*>(v.heldItem())) {
    // Identity of the list is compared by pointer: an item reaching another list with the same
    // columns does not count. The item class is tested first because the casts below are static.
    if (item->itemClass() == kind && listValue(*item, nullptr) == &list) {
      return kind == itemKind::listLine ? static_cast<tqiListline*>(item)->line()
                                        : static_cast<tqiListcol*>(item)->column();
    }
    // An item of another kind or of another list gives 0 and is not converted to a number. Callers
    // read 0 as no position given, and for lines mostly as the current line.
    return 0;
  }
  // A value that cannot be converted also ends as 0, so callers cannot tell it from a given 0.
  bool ok = false;
  const std::int32_t n = v.toInteger(ok);
  return ok ? n : 0;
}

// A command parameter of kind 1 (a calculation) or 2 (a field reference) kept with
// its scope, evaluated later in the current data context.
class storedParameter {
public:
  // Takes the bytes over, because they are evaluated repeatedly after the parameter was read, once
  // for each line tried or key built.
  storedParameter(const frefscope& scope, int kind, std::vector<std::uint8_t> bytes)
      : scope_(scope), kind_(kind), bytes_(std::move(bytes)) {}
  // Uses the data context that is current at the time of the call, not the one in force when the
  // parameter was stored; only the scope is fixed beforehand.
  void evaluate(fval& out) {
    evaluateParameter(currentContext(), scope_, kind_, bytes_.data(),
                      static_cast<std::int32_t>(bytes_.size()), typeAsItComes, 0, out);
  }

private:
  frefscope scope_;
  int kind_;
  std::vector<std::uint8_t> bytes_;
};

// The calculation of a list search as a calculated condition, evaluated for the line
// that the search has made current. A list's lines are no files of the search, so the
// condition says nothing of what it reads: it is never folded into a constant and
// stays whole, evaluated for every line.
class listSearchTerm final : public dmcondcalc {
public:
  listSearchTerm(const frefscope& scope, int kind, std::vector<std::uint8_t> bytes)
      : parameter_(scope, kind, std::move(bytes)) {}
  void evaluate(condrecords& /*records*/, fval& out) override { parameter_.evaluate(out); }

private:
  storedParameter parameter_;
};

// A sort field of a list sort that is a calculation or a field reference, evaluated
// for the line whose key is built.
class listSortSegment final : public dmkeycalc {
public:
  listSortSegment(const frefscope& scope, int kind, std::vector<std::uint8_t> bytes)
      : parameter_(scope, kind, std::move(bytes)) {}
  void evaluate(fval& out) override { parameter_.evaluate(out); }

private:
  storedParameter parameter_;
};

// A search has no records of files when it runs over a list's lines.
class noRecords final : public condrecords {
public:
  dmrecview* view(int /*group*/) override { return nullptr; }
};

// A converted search condition, evaluated on the list's current line in the current
// data context: 0 when it holds, 1 when not, 27 when its evaluation latched an error.
class treeListCondition final : public listcondition {
public:
  // Holds the tree by reference, so the tree must outlive the condition; searchList declares the
  // tree first for that reason.
  explicit treeListCondition(dmcondtree& tree) : tree_(tree) {}
  // List and line are not looked at: the calculation reads the list's fields through the data
  // context, which relies on the search having made the line current before this call.
  errnum evaluate(lsttype& /*list*/, std::int32_t /*line*/) override {
    dataContext* ctx = currentContext();
    const errnum before = ctx != nullptr ? ctx->error() : errnum{0};
    noRecords none;
    const bool holds = tree_.evaluaterecord(none);
    // Only an error that appeared during this evaluation is reported. If the context already
    // carried one, the tree's yes or no is still the answer, so an old error does not end the
    // search at its first line.
    if (ctx != nullptr && before == 0 && ctx->error() != 0) return stContextError;
    return holds ? conditionMatch : conditionNoMatch;
  }

private:
  dmcondtree& tree_;
};

// Turns the calculation into a search condition as every search is fed: begin, the
// flag, the calculated condition, end. 0 or the first step's error.
errnum convertListSearch(const frefscope& scope, int kind, std::vector<std::uint8_t> bytes,
                         dmcondtree& tree) {
  // The steps must run in this order, and the first one that fails ends the conversion with its
  // error, leaving the tree incomplete; the caller then must not search with it.
  const searchfiles files;  // a list search reads no files
  const fref none;
  for (const conditem step : {conditem::begin, conditem::setFlag})
    if (const errnum e = curConvertSearch(files, tree, static_cast<std::int32_t>(step), none,
                                          nullptr);
        e != 0)
      return e;
  // The reference carries just the scope and names no field; what is tested is the term passed as
  // the last argument.
  fref field;
  field.scope = scope;
  if (const errnum e = curConvertSearch(
          files, tree, static_cast<std::int32_t>(condop::calcTrue), field, nullptr,
          std::make_shared<listSearchTerm>(scope, kind, std::move(bytes)));
      e != 0)
    return e;
  return curConvertSearch(files, tree, static_cast<std::int32_t>(conditem::end), none, nullptr);
}

// Makes `item` the current root item for the guard's life.
class rootGuard {
public:
  // Remembers the root it replaces, so guards may be nested and restore in reverse order. Copying
  // is ruled out because a second copy would restore the old root once more, possibly after a
  // newer guard had set its own.
  explicit rootGuard(notationItem& item) : previous_(notationItem::setCurrentRoot(&item)) {}
  ~rootGuard() { (void)notationItem::setCurrentRoot(previous_); }
  rootGuard(const rootGuard&) = delete;
  rootGuard& operator=(const rootGuard&) = delete;

private:
  notationItem* previous_;
};

// ---- search, sort, merge ----

std::int32_t searchList(notationItem& item, lsttype& list, evalContext& context) {
  // Answers the number of the first matching line, or 0 when there is no match, no parameter, an
  // unusable parameter 1 or an error.
  const std::int32_t count = context.parameterCount();
  if (count == 0) return 0;
  // Parameters 2 to 5 are the search's flags; a missing one takes its default.
  const auto flag = [&](std::int32_t k, bool absent) {
    // With the parameters (calculation, 0, 1) the search does not begin at the start and looks at
    // selected lines only, while the two absent flags leave selecting matches and deselecting the
    // others switched on.
    return k <= count ? context.parameterInteger(k) != 0 : absent;
  };
  const listSearch how{.fromStart = flag(2, true),
                       .onlySelected = flag(3, false),
                       .selectMatches = flag(4, true),
                       .deselectNonMatches = flag(5, true)};
  std::vector<std::uint8_t> bytes;
  int kind = 0;
  if (!context.parameterBytes(1, bytes, kind) || (kind != kindCalculation && kind != kindReference))
    return 0;
  frefscope scope;
  context.scope(scope);
  // The answer is the first line found: the first match, whatever the selection of
  // the lines was before.
  listSearchLines found;
  errnum e = 0;
  {
    // The inner block ends the root's replacement and destroys the tree before the current line is
    // touched below. The condition, declared after the tree it refers to, goes first.
    rootGuard root(item);
    dmcondtree tree;
    e = convertListSearch(scope, kind, std::move(bytes), tree);
    if (e == 0) {
      treeListCondition condition(tree);
      e = list.search(&condition, how, found);
    }
  }
  const std::int32_t first = e == 0 ? found.firstMatch : 0;
  if (!how.selectMatches && !how.deselectNonMatches) list.setlineno(first).ignore();
  return first;
}

std::int32_t sortList(notationItem& item, lsttype& list, evalContext& context) {
  const std::int32_t count = context.parameterCount();
  if (count == 0) return 0;
  // Lives until the function returns, because the calculations are evaluated both here for their
  // type and inside list.sort for the keys.
  rootGuard root(item);
  lstkey key(list);
  // Rounds up, so a last field without flags still counts: 3 parameters give (3 + 1) / 2 = 2
  // pairs, the second taking its flags from parameter 4, which was not given.
  const std::int32_t pairs = std::min((count + 1) / 2, maxSortPairs);
  for (std::int32_t k = 1; k <= pairs; ++k) {
    fref ref;
    int column = 0;
    // A field bound to a column of this list sorts by the column directly. Anything else,
    // including a field that is no column, is kept as a calculation further down.
    if (context.parameterItemRef(2 * k - 1, ref) && namesField(ref))
      column = list.findcolfref(ref, true);
    // Bit 1 means descending and bit 2 folds case, so 3 asks for both.
    const std::int32_t flags = context.parameterInteger(2 * k);
    if (column >= 1 && column <= listMaxColumns) {
      (void)key.addlistcolumn(list, column, (flags & 2) != 0, (flags & 1) != 0);
      continue;
    }
    std::vector<std::uint8_t> bytes;
    int kind = 0;
    // Leaves before list.sort is reached, so one unusable sort field means that the lines keep
    // their order even if earlier pairs were good.
    if (!context.parameterBytes(2 * k - 1, bytes, kind) ||
        (kind != kindCalculation && kind != kindReference))
      return 0;
    frefscope scope;
    context.scope(scope);
    auto segment = std::make_shared<listSortSegment>(scope, kind, std::move(bytes));
    // The calculation's value for line 1 gives the segment's type: character and date
    // keep theirs, anything else sorts as a floating number.
    std::int32_t type = ftNumber;
    std::uint8_t subtype = floatingDecimals;
    {
      const std::int32_t saved = list.currentline();
      list.setlineno(1).ignore();
      lstrowref row(&list, 1, 0);
      fval first;
      segment->evaluate(first);
      row.release();
      list.setlineno(saved).ignore();
      if (first.type() == ftChar || first.type() == ftDate) {
        type = first.type();
        // A date keeps its subtype as well, a character value gets 0. The type is taken from this
        // one sample and holds for the whole segment, whatever later lines produce.
        subtype = first.type() == ftDate ? first.subtype() : std::uint8_t{0};
      }
    }
    (void)key.addcalcsegment(
        std::move(segment), storageTypeOf(type, subtype), 0,
        {.casefolded = (flags & 2) != 0, .descending = (flags & 1) != 0, .nopresence = true});
  }
  // Turns the error code round: 0 from the sort becomes the answer 1, anything else 0.
  return list.sort(key, true) == 0 ? 1 : 0;
}

std::int32_t mergeList(lsttype& list, evalContext& context) {
  if (context.parameterCount() == 0) return 0;
  // Keeps hold of the source list when it is reached through a reference or an item; it has to
  // stay filled until the merge is over and is cleared only then.
  notationHolder holder;
  lsttype* source = nullptr;
  std::int32_t line = 0;
  fref ref;
  // Declared outside the branches so that a list held by this value is still there when merge
  // runs.
  fval value;
  if (context.parameterItemRef(1, ref) && namesField(ref)) {
    source = notationRef::makeFromRef(holder, ref);
  } else {
    (void)context.parameterValue(1, value);
    // The source may come as a list value or as an item leading to one. For an item the nearest
    // line item above it also picks the line passed to merge; in the other cases 0 is passed.
    if (value.type() == ftList) {
      source = dynamic_cast<lsttype*>(value.heldList());
    } else if (auto* item = dynamic_cast<notationItem*>(value.heldItem())) {
      source = notationRef::make(holder, *item, nullptr, false, false);
      line = lineNumberOf(*item);
    }
  }
  std::int32_t answer = 0;
  if (source != nullptr)
    answer = list.merge(context.parameterInteger(2) != 0, context.parameterInteger(3) != 0,
                        *source, line) == 0
                 ? 1
                 : 0;
  // Runs also when no source was found, so that there is a single way out; `source` must not be
  // used after it.
  notationRef::clear(holder);
  return answer;
}

// ---- defining the columns ----

void addFieldColumn(lsttype& list, const fref& ref) {
  // Without a channel the type and names stay as constructed and the column is still added. An
  // empty class name is passed as null, not as an empty text.
  ftyp type;
  shortstr className(maxNameLength, csNative);
  shortstr name(maxNameLength, csNative);
  if (varRegistry* channel = currentChannel()) {
    channel->fieldType(ref, type, className);
    channel->refNameText(ref, false, true, name);
  }
  int column = 0;
  list.addcolumn(column, &ref, type, className.view().empty() ? nullptr : &className, &name, true)
      .ignore();
}

// Adds one column for each field when the text names a class of kind 1 to 99 whose definition can
// be had. Otherwise the text itself becomes the name of a single character column of length 8, so
// an unknown name "Total" gives a column Total.
void addClassColumns(lsttype& list, evalContext& context, const std::string& text) {
  varRegistry* channel = currentChannel();
  frefscope scope;
  context.scope(scope);
  std::int32_t kind = 0;
  const shortstr name = nameOf(text);
  if (channel != nullptr && channel->findClassKind(scope, name, kind) && kind >= 1 &&
      kind <= fileClassLimit) {
    fref classRef;
    classRef.scope = scope;
    // Field number 0 stands for the class as a whole here; its fields are numbered from 1 in the
    // loop below.
    classRef.setDirect(kind, 0);
    fmtdef* definition = nullptr;
    if (channel->getDefinitionForRef(classRef, kind, definition, false) && definition != nullptr) {
      for (int n = 1; n <= definition->fieldcount(); ++n) {
        fref field;
        field.scope = scope;
        field.setDirect(kind, static_cast<std::int16_t>(n));
        ftyp type;
        definition->fieldtype(n, type);
        shortstr className(maxNameLength, csNative);
        definition->objclassname(n, className);
        shortstr fieldName(maxNameLength, csNative);
        channel->refNameText(field, false, true, fieldName);
        int column = 0;
        list.addcolumn(column, &field, type, className.view().empty() ? nullptr : &className,
                       &fieldName, true)
            .ignore();
      }
      // Leaves even when the definition has no fields: a known class does not fall through to the
      // single character column.
      return;
    }
  }
  ftyp type;
  type.type = ftChar;
  type.length = newColumnLength;
  int column = 0;
  list.addcolumn(column, nullptr, type, nullptr, &name, true).ignore();
}

std::int32_t defineColumns(lsttype& list, evalContext& context) {
  const std::int32_t count = context.parameterCount();
  if (count == 0) {
    // Two cases have a count of 0: without a parameter list nothing happens and the answer is 0,
    // while an empty parameter list resets the list and answers 1.
    if (!context.hasParameters()) return 0;
    list.resetkind(listVariable);
    return 1;
  }
  // The reset comes before the parameters are read, so a parameter that itself refers to this list
  // is evaluated against the list already reset.
  list.resetkind(listVariable);
  for (std::int32_t k = 1; k <= count; ++k) {
    fref ref;
    // A parameter that resolves to a field gives one column; only otherwise is its text tried as a
    // class name.
    if (parameterField(context, k, ref, true)) addFieldColumn(list, ref);
    else addClassColumns(list, context, parameterText(context, k));
  }
  return 1;
}

// ---- the columns group ----

// The item new column items are made below: the nearest item of group 624 above the
// context's item, else `self`.
itemOwned columnParent(notationItem& self, evalContext& context) {
  notationItem* start = context.startItem();
  notationItem* group = start != nullptr ? start->ancestorInGroups(attrColumns, attrColumns) : nullptr;
  // The chain is duplicated because the new item takes its parent over; the context's own items
  // stay where they are.
  return (group != nullptr ? group : &self)->duplicateChain();
}

void answerColumn(notationItem& self, evalContext& context, std::int32_t column, bool byValue,
                  fval& result) {
  itemOwned parent = columnParent(self, context);
  itemOwned made = tqiListcol::make(static_cast<std::int16_t>(column), parent.get(), 0);
  (void)parent.release();  // owned through the column item's parent link
  made->setNamedByValue(byValue);
  setOwnedRef(result, std::move(made));
}

// Adds a column from the parameters from `first` on; the new column's number at its
// place, or 0 when nothing was added.
std::int32_t addColumn(lsttype& list, evalContext& context, std::int32_t first,
                       std::int32_t position) {
  // Counts the parameters that describe the column. One is a field to bind; two to four are name,
  // type, subtype and length. With `first` 2 and 4 parameters n is 3: the name from parameter 2,
  // type and subtype from 3 and 4. Other counts add nothing.
  const std::int32_t n = context.parameterCount() - first + 1;
  ftyp type;
  type.type = ftChar;
  type.length = newColumnLength;
  std::string className;
  fref ref;
  shortstr name(maxNameLength, csNative);
  if (n == 1) {
    // A single parameter must resolve to a field, since type, class and name are all taken from
    // it.
    if (!parameterField(context, first, ref, true)) return 0;
    shortstr objclass(maxNameLength, csNative);
    if (dataContext* data = currentContext()) getFieldType(*data, ref, type, objclass);
    else return 0;
    className = std::string(objclass.view());
    if (varRegistry* channel = currentChannel()) channel->refNameText(ref, false, true, name);
  } else if (n >= 2 && n <= 4) {
    name = nameOf(parameterText(context, first));
    const std::int32_t attributes[] = {attrColType, attrColSubtype, attrColLength};
    // Parameter first + k belongs to attributes[k - 1]. A value that does not fit its attribute
    // gives up before the list has been changed.
    for (std::int32_t k = 1; k < n; ++k) {
      fval v;
      (void)context.parameterValue(first + k, v);
      if (!typeFromAttributeValue(attributes[k - 1], v, type, className)) return 0;
    }
  } else {
    return 0;
  }
  const int before = list.colcount();
  int column = 0;
  const shortstr objclass(maxNameLength, className.c_str(), csNative);
  // The column count must also have grown by one, as the reordering below treats the last column
  // as the new one.
  if (list.addcolumn(column, ref.isEmpty() ? nullptr : &ref, type,
                     className.empty() ? nullptr : &objclass, &name, true) != 0 ||
      list.colcount() != before + 1)
    return 0;
  const int count = list.colcount();
  // A position outside the list means the end; callers use 0 for that.
  if (position < 1 || position > count) position = count;
  if (position != count || list.issinglerow() || list.linecount() > 0) {
    std::vector<std::int16_t> order;
    for (int k = 1; k < count; ++k) order.push_back(static_cast<std::int16_t>(k));
    // The order names old column numbers by new place. Putting a fourth column at position 2
    // starts from 1, 2, 3 and gives 1, 4, 2, 3.
    order.insert(order.begin() + (position - 1), static_cast<std::int16_t>(count));
    list.selectcolumns(count, order.data());
  } else {
    list.clear();
  }
  return position;
}

void columnsGroup(notationItem& self, lsttype& list, std::int32_t b, std::int32_t c,
                  evalContext& context, fval& result) {
  // Most methods only work out a column number; a number of 1 or more is turned into a column item
  // after the switch. Whatever leaves 0, a failed add included, ends in methodAttribute.
  const int count = list.colcount();
  std::int32_t column = 0;
  bool byValue = false;
  if (c == 0) {
    switch (b) {
      case attrValue: {
        notationItem* start = context.startItem();
        notationItem* group = start != nullptr ? start->ancestorInGroups(attrColumns, attrColumns) : nullptr;
        if (group != nullptr) {
          result.setItemRef(group, false);
          result.makeOwned();
        } else {
          setNullRef(result);
        }
        return;
      }
      case attrByName: {
        fref ref;
        // A field bound to a column wins over a column of that name. The text is not parsed as a
        // reference here, it is only compared with the column names.
        if (parameterField(context, 1, ref, false)) column = list.findcolfref(ref, false);
        if (column < 1) column = list.findcol(nameOf(parameterText(context, 1)));
        break;
      }
      case attrByNumber:
        column = context.parameterInteger(1);
        // Marks the new item as chosen by number. A number above the count becomes 0 here, one
        // below 1 is caught by the test after the switch.
        byValue = true;
        if (column > count) column = 0;
        break;
      case attrFirst:
        column = count > 0 ? 1 : 0;
        break;
      case attrAdd:
      case attrInsertBefore:
      case attrInsertAfter: {
        std::int32_t position = 0;
        if (b != attrAdd) {
          position = numberParameter(context, 1, list, itemKind::listColumn);
          // Counted before the new column exists: with 3 columns, inserting after 3 gives position
          // 4, which is the new count and so the end. An unusable position also becomes 0, the
          // end, and does not stop the insertion.
          if (position < 1 || position > count) position = 0;
          else if (b == attrInsertAfter) ++position;
        }
        // For the two inserts parameter 1 was the position, so the description of the column
        // starts at parameter 2.
        column = addColumn(list, context, b == attrAdd ? 1 : 2, position);
        break;
      }
      case attrNext: {
        const std::int32_t given = numberParameter(context, 1, list, itemKind::listColumn);
        // A given 0 leads to column 1, so a walk can be started without a column; after the last
        // column the answer is 0.
        column = given >= lastColumnNumber || given + 1 > count ? 0 : given + 1;
        break;
      }
      case attrRemove: {
        const std::int32_t given = numberParameter(context, 1, list, itemKind::listColumn);
        if (given >= 1 && given <= count) {
          // Removal selects the columns that stay: taking 2 out of 4 passes 1, 3, 4 with a count
          // of 3.
          std::vector<std::int16_t> order;
          for (int k = 1; k <= count; ++k)
            if (k != given) order.push_back(static_cast<std::int16_t>(k));
          list.selectcolumns(count - 1, order.data());
          result.setInteger(1);
          return;
        }
        break;
      }
      default:
        break;
    }
    if (column >= 1 && b != attrRemove) {
      answerColumn(self, context, column, byValue, result);
      return;
    }
  } else if (c == subIsMethod && b == attrAdd) {
    result.setInteger(1);
    return;
  } else if (c == subIsMethod && (b == attrInsertBefore || b == attrInsertAfter)) {
    result.setInteger(0);
    return;
  }
  const bool adds = b == attrAdd || b == attrInsertBefore || b == attrInsertAfter;
  const std::int32_t help = b == attrAdd ? helpAddColumn
                            : (b == attrInsertBefore || b == attrInsertAfter) ? helpInsertColumn
                            : b == attrRemove ? helpRemoveColumn
                                              : 0;
  self.methodAttribute(static_cast<std::int32_t>(itemKind::listColumn), adds ? columnClassWord : 0,
                       callable, help, attrColumns, b, c, context, result);
}

}  // namespace

// ---- the line members ----

void listLineMember(notationItem& item, const fref*, lsttype& list, std::int32_t a,
                    std::int32_t b, evalContext& context, fval& result) {
  // Taken before anything is inserted or deleted, so it is the old line count throughout. The
  // methods work out a line number in `produced`, which becomes a line item below a copy of
  // `item`; those that produce none fall through to methodAttribute, unless they answered already.
  const std::int32_t lines = list.linecount();
  std::int32_t produced = 0;
  bool walks = false;  // 42 and 47: the current line follows the answer
  if (b == subRun) {
    switch (a) {
      case attrFirst:
        if (lines > 0) {
          walks = true;
          const bool selectedOnly = context.parameterInteger(1) != 0;
          const bool backwards = context.parameterInteger(2) != 0;
          std::int32_t line = backwards ? lines : 1;
          // Steps over unselected lines until one is selected or the range is left. With 5 lines,
          // of which 2 and 4 are selected, going backwards starts at 5 and stops at 4; with none
          // selected it runs out to 0 and produces no line.
          while (selectedOnly && line >= 1 && line <= lines && !list.getlinestate(line, 0))
            line += backwards ? -1 : 1;
          produced = line >= 1 && line <= lines ? line : 0;
        }
        break;
      case attrAdd:
      case attrInsertBefore:
      case attrInsertAfter: {
        std::int32_t position = 0;
        if (a != attrAdd) {
          position = numberParameter(context, 1, list, itemKind::listLine);
          if (a == attrInsertAfter && position != 0) ++position;
        }
        std::int32_t line = 0;
        if (list.insertline(position, nullptr, 0, line) != 0 || line < 1) break;
        // Where the cell values start: for an insert, parameter 1 was the position, so parameter 2
        // fills column 1 and parameter 3 column 2.
        const std::int32_t first = a == attrAdd ? 1 : 2;
        const std::int32_t count = context.parameterCount();
        if (count >= first) {
          for (std::int32_t k = first; k <= count; ++k) {
            fval v;
            // A parameter that yields no value leaves its cell as insertline made it, and later
            // values keep their columns.
            if (context.parameterValue(k, v))
              list.setcellvalue(line, static_cast<int>(k - first + 1), v);
          }
        } else {
          // Without values the new line is filled from the variables of the current data context.
          list.varstoline(currentContext(), line, nullptr, 1).ignore();
        }
        list.loadline(-1, false);
        // Comes after the cells are filled, so a smart list finishes its insertion with the line's
        // final values.
        if (list.kind() == listSmart) list.inslinedone(line);
        produced = line;
        break;
      }
      case attrNext:
        if (lines > 0) {
          walks = true;
          std::int32_t given = numberParameter(context, 1, list, itemKind::listLine);
          // No usable line means going on from the current line; if that is 0 too, the walk starts
          // at the first line, or at the last when going backwards.
          if (given == 0) given = list.issinglerow() ? 1 : list.currentline();
          const bool selectedOnly = context.parameterInteger(2) != 0;
          const bool backwards = context.parameterInteger(3) != 0;
          std::int32_t line = 0;
          if (given == 0) line = backwards ? lines : 1;
          else if (given >= 1 && given <= lines) line = backwards ? given - 1 : given + 1;
          while (selectedOnly && line >= 1 && line <= lines && !list.getlinestate(line, 0))
            line += backwards ? -1 : 1;
          produced = line >= 1 && line <= lines ? line : 0;
        }
        break;
      case attrRemove: {
        const std::int32_t count = context.parameterCount();
        fval first;
        (void)context.parameterValue(1, first);
        bool ok = false;
        // Only a plain value can be one of the two delete constants; an item is left to
        // numberParameter, so that a line item is not mistaken for one.
        const std::int32_t constant = first.heldItem() == nullptr ? first.toInteger(ok) : 0;
        if (count >= 1 && ok &&
            (constant == deleteSelectedLines || constant == deleteUnselectedLines)) {
          const bool selected = constant == deleteSelectedLines;
          for (std::int32_t line = lines; line >= 1; --line) {
            if (list.getlinestate(line, 0) != selected) continue;
            if (list.deleteline(line) != 0) {
              // The first failure ends the loop; lines deleted before it stay deleted.
              result.setInteger(0);
              return;
            }
          }
          result.setInteger(1);
          return;
        }
        std::int32_t line = numberParameter(context, 1, list, itemKind::listLine);
        if (line == 0) line = list.currentline();
        // The range test also catches a current line of 0, so removing from an empty list answers
        // 0.
        result.setInteger(line >= 1 && line <= lines && list.deleteline(line) == 0 ? 1 : 0);
        return;
      }
      default:
        break;
    }
    if (walks) {
      // Past the end the current line becomes 0 and the answer is a null reference, which is how a
      // loop over the lines recognises its end. An empty list does not get here, because `walks`
      // is set only when there are lines.
      list.setlineno(produced).ignore();
      if (produced < 1) {
        setNullRef(result);
        return;
      }
    }
    if (produced >= 1) {
      itemOwned parent = item.duplicateChain();
      itemOwned line = tqiListline::make(produced, parent.get(), 0);
      (void)parent.release();  // owned through the line item's parent link
      setOwnedRef(result, std::move(line));
      return;
    }
  } else if (b == subIsMethod && (a == attrAdd || a == attrInsertBefore || a == attrInsertAfter)) {
    result.setInteger(1);
    return;
  }
  const bool adds = a == attrAdd || a == attrInsertBefore || a == attrInsertAfter;
  item.methodAttribute(static_cast<std::int32_t>(itemKind::listLine), adds ? lineClassWord : 0,
                       callable, adds ? helpNewLine : a == attrRemove ? helpRemoveLine : 0, a, b, 0,
                       context, result);
}

bool listMethod(notationItem& item, const fref* reference, lsttype& list, std::int32_t outer,
                std::int32_t attribute, std::int32_t subattribute, evalContext& context,
                fval& result) {
  // Returns true when the method was answered. Leaving the switch by `break` means "not a method
  // of the list as a whole" and passes the numbers on to the line methods at the end; a single-row
  // list takes that way for the methods that need several lines.
  const bool single = list.issinglerow();
  switch (outer) {
    case attrValue:
      if (attribute == subRun && !single && context.parameterCount() == 2) {
        makeCellRef(item, list, context, result);
        return true;
      }
      break;
    case attrOwnerFirst:
    case attrOwnerSecond:
      break;
    case attrByName:
    case attrByNumber:
      if (subattribute != 0) break;
      if (attribute == subIsMethod) {
        result.setInteger(1);
        return true;
      }
      if (attribute != subRun) break;
      if (outer == attrByName) {
        const std::string text = parameterText(context, 1);
        std::int32_t column = list.findcol(nameOf(text));
        std::int32_t line = 0;
        // parseCellName may have written to `column` before it failed, hence the reset to 0.
        if (column < 1 && !parseCellName(text, column, line)) column = 0;
        if (column >= 1) {
          itemOwned parent = item.duplicateChain();
          itemOwned cell = tqiListelem::make(&list, static_cast<std::int16_t>(column), line,
                                             parent.get(), 0);
          (void)parent.release();
          setOwnedRef(result, std::move(cell));
          return true;
        }
      } else {
        // The number means a column in a single-row list and a line in others, where 0 is allowed
        // and stands for the current line.
        const std::int32_t n = context.parameterInteger(1);
        itemOwned made;
        if (single && n > 0) {
          itemOwned parent = item.duplicateChain();
          // Capped at 401 before the narrowing cast: 65537 would otherwise wrap to column 1,
          // whereas 401 stays outside the permitted columns.
          made = tqiListelem::make(&list, static_cast<std::int16_t>(std::min(n, maxCellColumn + 1)),
                                   0, parent.get(), 0);
          (void)parent.release();
        } else if (!single && n >= 0) {
          itemOwned parent = item.duplicateChain();
          made = tqiListline::make(n, parent.get(), 0);
          (void)parent.release();
        }
        if (made) {
          setOwnedRef(result, std::move(made));
          return true;
        }
      }
      break;
    case attrFirst:
    case 43:
    case attrAdd:
    case attrInsertBefore:
    case attrInsertAfter:
    case attrNext:
    case 48:
    case attrRemove:
      if (!single) {
        listLineMember(item, reference, list, outer, attribute, context, result);
        return true;
      }
      break;
    case attrSmart:
      if (subattribute != 0) break;
      if (attribute == subRun) result.setInteger(list.kind() == listSmart ? 1 : 0);
      else if (attribute == subAssign)
        result.setInteger(list.setsmart(context.parameterInteger(1) != 0) ? 1 : 0);
      else if (attribute == subCanAssign) result.setInteger(1);
      else break;
      return true;
    case attrBindColumns:
      if (subattribute != 0) break;
      if (attribute == subIsMethod) {
        result.setInteger(1);
        return true;
      }
      if (attribute != subRun) break;
      {
        const std::int32_t count = context.parameterCount();
        // Surplus parameters are ignored. One that names no field leaves `ref` empty, and the
        // column is then set with that empty reference, so the positions of the others do not
        // shift.
        for (std::int32_t k = 1; k <= count && k <= list.colcount(); ++k) {
          fref ref;
          (void)parameterField(context, k, ref, true);
          list.setcolumn(static_cast<int>(k), ref, true);
        }
        result.setInteger(count > 0 ? 1 : 0);
      }
      return true;
    case attrLineCount:
      if (attribute != subRun) break;
      result.setInteger(list.linecount());
      return true;
    case attrMaxLines:
    case attrCurrentLine:
      if (subattribute != 0) break;
      if (attribute == subRun) {
        // A single-row list reads as 1 for both without being asked; assignments are still passed
        // to the list, and its error code becomes 1 for success and 0 for failure.
        result.setInteger(single                  ? 1
                          : outer == attrMaxLines ? list.maxlines()
                                                  : list.currentline());
      } else if (attribute == subAssign) {
        const std::int32_t n = context.parameterInteger(1);
        const errnum e = outer == attrMaxLines ? list.setmaxlines(n) : list.setlineno(n);
        result.setInteger(e == 0 ? 1 : 0);
      } else if (attribute == subCanAssign) {
        result.setInteger(1);
      } else {
        break;
      }
      return true;
    case attrColumnCount:
      if (attribute != subRun) break;
      result.setInteger(list.colcount());
      return true;
    case attrColumns:
      // The numbers move up by one level: `attribute` is the method within the group and
      // `subattribute` what is wanted of it.
      columnsGroup(item, list, attribute, subattribute, context, result);
      return true;
    case attrFixedKind:
      if (subattribute != 0) break;
      if (attribute == subRun) {
        // Reads 1 for any kind other than listVariable, while assigning a non-zero value converts
        // to listFixedLayout in particular.
        result.setInteger(list.kind() != listVariable ? 1 : 0);
      } else if (attribute == subAssign) {
        list.convertkind(context.parameterInteger(1) != 0 ? listFixedLayout : listVariable);
        result.setInteger(1);
      } else if (attribute == subCanAssign) {
        result.setInteger(1);
      } else {
        break;
      }
      return true;
    case attrDefineColumns:
      if (subattribute != 0) break;
      if (attribute == subRun) result.setInteger(defineColumns(list, context));
      else if (attribute == subIsMethod) result.setInteger(1);
      else break;
      return true;
    case attrClear:
      if (attribute != subRun) break;
      if (single)
        return tqiListline::lineMethod(outer, attribute, subattribute, list, 1, context, result);
      // Merely naming the method, without a parameter list, answers 0 and keeps the lines.
      if (context.hasParameters()) {
        list.clear();
        result.setInteger(1);
      } else {
        result.setInteger(0);
      }
      return true;
    case attrSearch:
      if (attribute != subRun || single) break;
      result.setInteger(searchList(item, list, context));
      return true;
    case attrSort:
      if (attribute != subRun || single) break;
      result.setInteger(sortList(item, list, context));
      return true;
    case attrMerge:
      if (attribute != subRun || single) break;
      result.setInteger(mergeList(list, context));
      return true;
    default:
      break;
  }
  if (list.kind() == listSmart) raiseStub("smlsttype::listattrib");
  return tqiListline::lineMethod(outer, attribute, subattribute, list, single ? 1 : 0, context,
                                 result);
}

}  // namespace notation
