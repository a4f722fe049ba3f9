// The SELECT executor: ORDER BY and DISTINCT as the sort fields of the search, a
// computed column or expression sorted by as a calculated field of the plan.
#include "odbc/driver/sqlstatement.h"

#include <algorithm>
#include <set>
#include <utility>

#include "engine/base/storagecodes.h"
#include "engine/calc/calcsearchfield.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmindex.h"
#include "engine/store/dmslot.h"
#include "odbc/driver/sqlstatementparts.h"

using namespace sqlStatementParts;

namespace {

// How the search sorts a calculated field of a result type.
int sortCodeOf(int type) {
  switch (type) {
    case ftChar: return scText;
    case ftDate: return scDate;
    case ftBoolean: return scBoolean;
    default: return scDouble;
  }
}

}  // namespace

dmsortfield sqlStatement::calcSortField(std::size_t place) {
  selectColumn& c = columns_[place];
  if (c.planField == 0) {
    auto field =
        std::make_shared<calcSearchField>(scope_, c.tokens.data(), static_cast<std::int32_t>(c.tokens.size()), files_);
    // NULL when an operand is, as the column's value is (sorted first); sorted and
    // told apart by the value the column shows.
    field->setnullrule(condnullrule::sql);
    field->setshownvalue(true);
    field->setfromoperands(c.fromOperands);
    planFields_.push_back(std::move(field));
    c.planField = static_cast<int>(planFields_.size());
  }
  dmsortfield s;
  s.field = condfield{static_cast<std::int16_t>(files_.count() + c.planField), 1};
  s.code = sortCodeOf(info_[place].type);
  return s;
}

errnum sqlStatement::expressionSortField(const sqlExpression* e, dmsortfield& out) {
  // Written as a select item is (no parameter markers: the ordering is compiled once
  // for every execution).
  printedExpression printed;
  selectItem_ = true;
  const errnum pe = printExpression(e, printed);
  selectItem_ = false;
  if (pe == errUnknownColumn) return errUnknownOrderColumn;
  if (pe != 0) return pe;
  // The same calculation as a computed select column: sorted by that column.
  for (std::size_t place = 0; place < columns_.size(); ++place) {
    if (columns_[place].calc != nullptr && columns_[place].text == printed.calc) {
      out = calcSortField(place);
      return 0;
    }
  }
  // DISTINCT keeps equal rows together only when every sorted value is a select column.
  if (distinct_) return errUnknownOrderColumn;
  std::vector<std::uint8_t> tokens;
  if (const errnum c = compileCalc(printed.calc, tokens); c != 0) return c;
  const int type = printed.resultType().type;
  auto field = std::make_shared<calcSearchField>(scope_, tokens.data(), static_cast<std::int32_t>(tokens.size()), files_);
  field->setnullrule(condnullrule::sql);
  field->setfromoperands(!printed.readsBeyondOperands && printed.marks.empty());
  planFields_.push_back(std::move(field));
  out.field = condfield{static_cast<std::int16_t>(files_.count() + static_cast<int>(planFields_.size())), 1};
  out.code = sortCodeOf(type);
  return 0;
}

void sqlStatement::addOrderKey(const dmsortfield& s) {
  // A key that repeats an earlier one (ORDER BY 1, 1 or a column and its place) never
  // decides: rows it would order already tie on the earlier key's value. It would only
  // make every entry of the sort longer.
  for (const dmsortfield& before : sort_)
    if (before.field == s.field && before.code == s.code && before.length == s.length &&
        before.casefolded == s.casefolded)
      return;
  sort_.push_back(s);
}

// ---- ordering ----

errnum sqlStatement::compileOrderBy(const sqlOrderItem* ordering) {
  // The list is reversed: the head is the item written last.
  std::vector<const sqlOrderItem*> written;
  for (const sqlOrderItem* o = ordering; o != nullptr; o = o->next) {
    if (static_cast<int>(written.size()) == orderColumnsMax) return errTooManyOrderColumns;
    written.insert(written.begin(), o);
  }
  dataContext* ctx = currentContext();
  if (ctx == nullptr) return errUnexpected;
  for (const sqlOrderItem* o : written) {
    if (o->expression != nullptr) {
      dmsortfield s;
      if (const errnum e = expressionSortField(o->expression, s); e != 0) return e;
      s.descending = o->direction == sqlDirection::desc;
      addOrderKey(s);
      continue;
    }
    const std::string_view text = o->column.view();
    fref field;
    const bool number = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    if (number) {
      // The place of a select column (a computed column cannot be sorted by).
      constexpr std::size_t digitsMax = 9;
      if (text.size() > digitsMax) return errUnknownOrderColumn;
      int place = 0;
      for (const char c : text) place = place * 10 + (c - '0');
      if (place < 1 || place > columnCount()) return errUnknownOrderColumn;
      const fref* column = fieldColumn(static_cast<std::size_t>(place - 1));
      if (column == nullptr) {
        // A computed column: sorted by as a calculated field of the search plan.
        dmsortfield s = calcSortField(static_cast<std::size_t>(place - 1));
        s.descending = o->direction == sqlDirection::desc;
        addOrderKey(s);
        continue;
      }
      field = *column;
    } else if (const errnum e = resolveName(text, errUnknownOrderColumn, errOrderColumnNotInTables, field); e != 0) {
      return e;
    }
    dmsortfield s;
    s.field = files_.fieldOf(field);
    // DISTINCT keeps equal rows together only when every sorted value is a select
    // column: a column outside the list is refused, as an expression outside it is.
    if (distinct_ && std::none_of(columns_.begin(), columns_.end(), [&](const selectColumn& c) {
          return c.calc == nullptr && files_.fieldOf(c.field) == s.field;
        })) {
      return errUnknownOrderColumn;
    }
    s.code = files_.storagecode(*ctx, field);
    s.length = files_.textlength(*ctx, field);
    s.descending = o->direction == sqlDirection::desc;
    if (s.field.empty() || s.code == 0) return errUnknownOrderColumn;
    addOrderKey(s);
  }
  return 0;
}

bool sqlStatement::selectsUniqueKeys(dataContext& ctx) const {
  std::vector<dmslot*> slots;
  if (files_.slots(ctx, slots) != 0 || slots.empty()) return false;
  std::set<std::pair<int, int>> selected;  // (class place, field)
  for (const selectColumn& c : columns_) {
    if (c.calc != nullptr) continue;
    const condfield f = files_.fieldOf(c.field);
    if (!f.empty()) selected.emplace(f.group, f.field);
  }
  for (std::size_t place = 1; place <= slots.size(); ++place) {
    const auto keyed = [&](const std::unique_ptr<dmindex>& ix) {
      // Unique over every segment but the last (the record's sequence number).
      if (!ix || ix->damaged() || !ix->unique() || ix->onsequence() || ix->key().count() < 2) return false;
      const dmkey& key = ix->key();
      for (int n = 1; n < key.count(); ++n)
        if (selected.count({static_cast<int>(place), key.segment(n).field}) == 0) return false;
      return true;
    };
    auto& indexes = slots[place - 1]->indexes();
    if (std::none_of(indexes.begin(), indexes.end(), keyed)) return false;
  }
  return true;
}

errnum sqlStatement::addDistinctOrder() {
  if (!distinct_) return 0;
  dataContext* ctx = currentContext();
  if (ctx == nullptr) return errUnexpected;
  // A unique key of every class among the select columns: no row repeats another, and
  // there is nothing to tell apart (the rows are still collected under one hold).
  if (selectsUniqueKeys(*ctx)) return 0;
  for (std::size_t place = 0; place < columns_.size(); ++place) {
    const selectColumn& c = columns_[place];
    dmsortfield s;
    if (c.calc != nullptr) {
      s = calcSortField(place);
    } else {
      s.field = files_.fieldOf(c.field);
      s.code = files_.storagecode(*ctx, c.field);
    }
    if (s.field.empty() || s.code == 0) return errUnknownColumn;
    distinctFields_.push_back(s);
  }
  // With an ordering, every select column is sorted by after its keys, also beyond
  // nine: rows of equal values are one entry of the sorted result, or neighbours.
  // Without one, the rows are told apart as they are collected and keep their order.
  if (sort_.empty()) return 0;
  for (const dmsortfield& s : distinctFields_) {
    bool ordered = false;
    for (const dmsortfield& o : sort_) ordered = ordered || o.field == s.field;
    if (!ordered) sort_.push_back(s);
  }
  return 0;
}
