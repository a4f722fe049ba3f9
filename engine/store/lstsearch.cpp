// Searching, filtering and merging lists, exchanging their contents, copying column
// definitions, appending list values, row references and list cursors. See lsttype.h,
// lstrowref.h and listcursor.h.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/ossvc.h"
#include "engine/base/params.h"
#include "engine/base/shortstr.h"
#include "engine/base/stubs.h"
#include "engine/store/datacontext.h"
#include "engine/store/fmtdef.h"
#include "engine/store/listcondition.h"
#include "engine/store/listcursor.h"
#include "engine/store/lstkeys.h"
#include "engine/store/lstrowref.h"
#include "engine/store/lstservices.h"
#include "engine/store/lsttype.h"

namespace {

// Search polls for a user break at line numbers divisible by this (64, 128 and so on); a line
// skipped for its selection state does not reach the poll.
constexpr std::int32_t searchPollEvery = 64;
constexpr std::int32_t mergePollEvery = 32;
constexpr std::int32_t pollTicks = 20;
// Engine text of the working message while a cursor's order is built.
constexpr int textSorting = 9101;
// Conditions answer 0 for a match and 1 for none; anything else is an error.
constexpr errnum conditionMatch = 0;
constexpr errnum conditionNoMatch = 1;
// Condition errors a cursor passes on are above this.
constexpr errnum cursorErrorFrom = 99;

// Null for a null pointer and for an engine list of another class, so callers test the result
// before using it.
lsttype* listOf(engineList* list) { return dynamic_cast<lsttype*>(list); }

}  // namespace

// ---------------------------------------------------------------------------------
// Row references

lstrowref::lstrowref(lsttype* list, std::int32_t line, std::uint8_t flag) { bind(list, line, flag); }

// An exception leaving a destructor would end the program, so one raised while unbinding is
// swallowed here.
lstrowref::~lstrowref() {
  try {
    release();
  } catch (...) {
  }
}

void lstrowref::bind(lsttype* list, std::int32_t line, std::uint8_t flag) {
  // The flag is not compared: a call that differs only in the flag leaves the existing link as it
  // is.
  if (list == list_ && line == line_ && (list != nullptr || link_ == nullptr)) return;
  if (link_ != nullptr && context_ != nullptr) context_->removeLink(link_);
  link_ = nullptr;
  context_ = nullptr;
  // The list may have gone away while it was bound, so its line is put back only if the pointer
  // still names a valid list.
  if (list_ != nullptr && lsttype::isValid(list_)) list_->setlineno(savedLine_).ignore();
  list_ = list;
  line_ = line;
  flag_ = flag;
  if (list_ == nullptr) return;
  savedLine_ = list_->currentline();
  list_->setlineno(line).ignore();
  dataContext* ctx = listServices().currentContext();
  if (ctx != nullptr) {
    if (ctx->addLink(list_, line, flag_, link_) != 0) raiseOutOfMemory();
    // Set only once the link exists, because the next bind removes a link only when both link_ and
    // context_ are set.
    context_ = ctx;
  }
}

// Changes the key of the existing link instead of making a new one. savedLine_ stays, so unbinding
// still returns to the line the list had before bind.
void lstrowref::setLine(std::int32_t line) {
  if (list_ == nullptr) return;
  line_ = line;
  list_->setlineno(line).ignore();
  if (link_ != nullptr) link_->key = line;
}

// ---------------------------------------------------------------------------------
// Searching

errnum lsttype::search(listcondition* condition, listSearch how, listSearchLines& found) {
  const bool selectMatches = how.selectMatches;
  const bool deselectNonMatches = how.deselectNonMatches;
  bool onlySelected = how.onlySelected;
  found = listSearchLines{};
  if (maxLines_ < 0) return listRefused;
  // Selecting without deselecting cannot change a line that is already selected, so such lines are
  // passed over without evaluating the condition. The next line does the same for unselected lines
  // when only deselecting.
  const bool onlyUnselected = selectMatches && !deselectNonMatches;
  if (deselectNonMatches && !selectMatches) onlySelected = true;
  // Read before the row reference below is bound, since binding calls setlineno with 0.
  const std::int32_t start = how.fromStart ? 1 : current_ + 1;
  // Selecting matches among the selected lines only can change nothing; both found lines stay 0.
  if (onlySelected && onlyUnselected) return 0;
  lstrowref row(this, 0, 0);
  for (std::int32_t i = start < 1 ? 1 : start; i <= count_lines_; ++i) {
    const bool selected = getlinestate(i, 0);
    if (onlySelected && !selected) continue;
    if (onlyUnselected && selected) continue;
    if (i % searchPollEvery == 0 && pollUserBreak(false, pollTicks, 0)) return listUserBreak;
    bool match = true;
    if (condition != nullptr) {
      const std::int32_t saved = current_;
      row.setLine(i);
      // Set directly as well, because setLine ignores the result of setlineno and the condition
      // must see line i as the current one.
      current_ = i;
      const errnum r = condition->evaluate(*this, i);
      row.setLine(0);
      current_ = saved;
      if (r != conditionMatch && r != conditionNoMatch) return listServices().pendingError(r);
      match = r == conditionMatch;
    }
    if (match && found.firstMatch == 0) found.firstMatch = i;
    if (!selectMatches && !deselectNonMatches) {
      if (match) {
        // Released before current_ is set: unbinding puts the old current line back, and if the
        // destructor did that on return the found line would be lost.
        row.release();
        current_ = i;
        found.firstChanged = i;
        return 0;
      }
      continue;
    }
    if (match && selectMatches) {
      setlinestate(i, true, 0).ignore();
      if (found.firstChanged == 0) found.firstChanged = i;
    } else if (!match && deselectNonMatches && selected) {
      setlinestate(i, false, 0).ignore();
      if (found.firstChanged == 0) found.firstChanged = i;
    }
  }
  return 0;
}

// Passes on firstChanged, which in a plain search is the line found and otherwise the first line
// whose selection was set. It is stored even when an error is returned.
errnum lsttype::search(listcondition* condition, listSearch how, std::int32_t& first) {
  listSearchLines found;
  const errnum e = search(condition, how, found);
  first = found.firstChanged;
  return e;
}

errnum lsttype::filter(listcondition* condition, bool flag, std::int32_t& count) {
  (void)condition;
  (void)flag;
  count = 0;
  if (kind_ != listSmart) return listRefused;
  raiseStub("smlsttype::sm_filterout");
}

// ---------------------------------------------------------------------------------
// Merging and exchanging

errnum lsttype::merge(bool byName, bool onlySelected, lsttype& source, std::int32_t line) {
  if (maxLines_ < 0) return listRefused;
  const int n = source.colcount();
  // Index is the source column from 1, value the column here, 0 for none. By position, a source of
  // 5 columns and a list of 3 gives 1, 2, 3, 0, 0, so the last two are not copied.
  std::vector<int> map(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 1; i <= n; ++i) {
    int t = i;
    if (byName) {
      fref r;
      source.colfref(i, r);
      // The field reference is tried first; the column name is used only when the reference is
      // empty or not found here.
      t = r.isEmpty() ? 0 : findcolfref(r, false);
      if (t == 0) {
        shortstr name(255, csNative);
        source.colname(i, name);
        t = name.length() > 0 ? findcol(name) : 0;
      }
    }
    map[static_cast<std::size_t>(i)] = (t >= 1 && t <= colcount()) ? t : 0;
  }
  // The end is fixed before lines are added, so a list merged into itself copies only the lines it
  // had at the start.
  std::int32_t from = 1, to = source.linecount();
  // A line from 1 up merges that line alone, and one past the end adds nothing and still answers
  // 0. Zero or less merges the whole source.
  if (line >= 1) {
    if (line > to) return 0;
    from = to = line;
  }
  for (std::int32_t i = from; i <= to; ++i) {
    // A break, like a failed addline below, leaves the lines added so far in the list.
    if (i % mergePollEvery == 0 && pollUserBreak(false, pollTicks, 0)) return listUserBreak;
    if (onlySelected && !source.getlinestate(i, 0)) continue;
    std::int32_t target = 0;
    const errnum e = addline(target);
    if (e != 0) return e;
    for (int c = 1; c <= n; ++c) {
      if (map[static_cast<std::size_t>(c)] == 0) continue;
      fval v;
      source.getattrib(i, c, listAsStored, noSubtype, v);
      setcell(target, map[static_cast<std::size_t>(c)], v);
    }
  }
  return 0;
}

errnum lsttype::swapcontents(lsttype& other) {
  if (&other == this) return 0;
  if ((maxLines_ < 0) != (other.maxLines_ < 0)) return listRefused;
  // A loaded line belongs to its own list's data, so both lists are unloaded before the storage
  // changes hands; afterwards both are marked as having no line loaded.
  unload();
  other.unload();
  crb::swap(other);
  std::swap(current_, other.current_);
  std::swap(count_lines_, other.count_lines_);
  std::swap(maxLines_, other.maxLines_);
  std::swap(kind_, other.kind_);
  std::swap(rowSize_, other.rowSize_);
  std::swap(table_, other.table_);
  std::swap(dataLength_, other.dataLength_);
  std::swap(data_, other.data_);
  std::swap(reordered_, other.reordered_);
  std::swap(columnNameFlag_, other.columnNameFlag_);
  colrefs_.swap(other.colrefs_);
  loadedLine_ = other.loadedLine_ = -1;
  loadedForUpdate_ = other.loadedForUpdate_ = 0;
  listChanged_ = other.listChanged_ = 1;
  dependentscount();
  other.dependentscount();
  return 0;
}

// The direction depends on byPosition. True writes this list's columns over those of other, up to
// the smaller column count; false appends the columns of other to this list, and withNames is then
// not read.
void lsttype::copydefinition(lsttype& other, bool byPosition, bool withNames) {
  if (byPosition) {
    const int n = colcount() < other.colcount() ? colcount() : other.colcount();
    for (int i = 1; i <= n; ++i) {
      fref r;
      colfref(i, r);
      other.setcolumn(i, r, false);
      if (withNames) {
        shortstr name(255, csNative);
        colname(i, name);
        other.definition()->setfieldname(i, name);
      }
    }
    other.listChanged_ = 1;
    return;
  }
  for (int i = 1; i <= other.colcount(); ++i) {
    fref r;
    other.colfref(i, r);
    ftyp t;
    other.coltype(i, t);
    shortstr name(255, csNative), cls(255, csNative);
    other.colname(i, name);
    other.colobjclass(i, cls);
    int c = 0;
    // The result is ignored, so a column that is refused does not stop the ones after it.
    addcolumn(c, &r, t, cls.length() > 0 ? &cls : nullptr, &name, false).ignore();
  }
  listChanged_ = 1;
}

void lsttype::appendvalues(fval& target, fval& source, bool flag) {
  (void)flag;
  lsttype* to = listOf(target.getList());
  if (to == nullptr) return;
  to->setlistmode(false);
  lsttype* from = listOf(source.getList({.onlyIfData = true}));
  // A source that is no list or has no lines still adds one line to the target, without setting
  // any cell.
  if (from == nullptr || from->linecount() == 0) {
    std::int32_t line = 0;
    to->addline(line).ignore();
    return;
  }
  const int n = to->colcount() < from->colcount() ? to->colcount() : from->colcount();
  for (std::int32_t i = 1; i <= from->linecount(); ++i) {
    std::int32_t line = 0;
    if (to->addline(line) != 0) return;
    for (int c = 1; c <= n; ++c) {
      fval v;
      from->getattrib(i, c, listAsStored, noSubtype, v);
      to->setcell(line, c, v);
    }
  }
}

errnum lsttype::addcolumnfor(fval& holder, fval& value, const ftyp& fallback, const fref* ref,
                             bool newList, bool reset) {
  // The new list stays with made until the end, so a failure on the way leaves holder unchanged.
  memPtr<lsttype> made;
  lsttype* list = nullptr;
  if (newList) {
    errnum e = 0;
    made = memMake<lsttype>(listVariable, e);
    if (e != 0) return e;
    list = made.get();
  } else {
    list = listOf(holder.getList());
    if (list == nullptr) return listRefused;
  }
  list->setlistmode(false);
  if (list->colcount() >= listMaxColumns) return listRefused;
  // The fallback type holds unless the reference is given and the services know its field type.
  ftyp t = fallback;
  if (ref != nullptr && !ref->isEmpty()) {
    ftyp found;
    shortstr cls(255, csNative);
    if (listServices().fieldType(*ref, found, cls)) t = found;
  }
  if (!t.isCharText()) t.length = 0;
  int c = 0;
  const errnum e = list->addcolumn(c, ref, t, nullptr, nullptr, true);
  if (e != 0) return e;
  // Named after the number addcolumn gave it: the third column becomes C3.
  const std::string name = "C" + std::to_string(c);
  list->definition()->setfieldname(c, shortstr(255, name.c_str(), csNative));
  if (list->count_lines_ < 1) {
    const errnum g = list->extendlines(1, 0);
    if (g != 0) return g;
  }
  list->loadline(1, true);
  list->crb::setcolumn(c, value);
  if (reset) {
    list->unload();
    list->reload();
  }
  if (newList) holder.setList(made.release(), true, false);
  return 0;
}

// ---------------------------------------------------------------------------------
// Cursors

errnum listcursor::open(lsttype& list, listcondition* condition, const sortspec* order, bool poll) {
  close();
  hasCondition_ = condition != nullptr;
  // The condition is borrowed, not copied: it must live until the cursor is closed or opened
  // again.
  condition_ = condition;
  if (order == nullptr) return 0;
  count_ = list.linecount();
  if (list.kind() == listText) return 0;
  lstkey key(list, *order);
  if (key.count() == 0) return 0;
  // Entries count from 1 and entry 0 is unused, so 10 lines take 11 four-byte numbers, 44 bytes.
  if (!order_.resize(static_cast<std::int32_t>((static_cast<std::int64_t>(count_) + 1) * 4)))
    return errOutOfMemory;
  const bool opened = !workingMessageIsOpen();
  if (opened) workingMessageOpen(textSorting);
  const errnum e = list.sortorder(key, reinterpret_cast<std::int32_t*>(order_.data()), poll);
  if (opened) workingMessageClose();
  // A refused sort is not an error for the cursor; without hasOrder_, fetch goes through the lines
  // in list order.
  if (e == listRefused) {
    order_.free();
    return 0;
  }
  if (e != 0) {
    order_.free();
    return e;
  }
  hasOrder_ = true;
  return 0;
}

errnum listcursor::fetch(lsttype& list, int mode, std::int32_t& line) {
  line = 0;
  // Without an order the count follows the list as it grows or shrinks; with one it stays as it
  // was at open.
  if (!hasOrder_) count_ = list.linecount();
  if (count_ <= 0) return cursorNoMore;
  bool forward = true;
  switch (mode) {
    case cursorFirst: position_ = 1; break;
    case cursorLast: position_ = count_; forward = false; break;
    case cursorNext:
      if (position_ >= count_) {
        // Position 0 is before the first line, so another cursorNext after the end starts again at
        // 1.
        position_ = 0;
        return cursorNoMore;
      }
      ++position_;
      break;
    case cursorPrevious:
      forward = false;
      if (position_ <= 1) {
        position_ = 0;
        return cursorNoMore;
      }
      --position_;
      break;
    default:
      return cursorNoMore;
  }
  // Steps over lines that do not match, in the direction of the mode: cursorLast and
  // cursorPrevious search backwards, the others forwards.
  for (;;) {
    std::int32_t l = position_;
    if (hasOrder_) {
      std::int32_t v;
      std::memcpy(&v, order_.data() + 4 * static_cast<std::int64_t>(position_), 4);
      l = v;
    }
    // The list may have lost lines since the order was built; an entry past its end stops the
    // fetch.
    if (l < 1 || l > list.linecount()) return cursorNoMore;
    if (!hasCondition_) {
      line = l;
      return 0;
    }
    lstrowref row(&list, l, 0);
    const errnum r = condition_->evaluate(list, l);
    row.release();
    // Unlike search, a status from 2 to 99 is taken here as no match and the line is skipped.
    if (r > cursorErrorFrom) return r;
    if (r == conditionMatch) {
      line = l;
      return 0;
    }
    if (forward) {
      if (position_ >= count_) {
        position_ = 0;
        return cursorNoMore;
      }
      ++position_;
    } else {
      if (position_ <= 1) {
        position_ = 0;
        return cursorNoMore;
      }
      --position_;
    }
  }
}

void listcursor::close() {
  order_.free();
  hasOrder_ = false;
  hasCondition_ = false;
  condition_ = nullptr;
  count_ = 0;
  position_ = 0;
}
