// Grouping and aggregates of the SELECT executor; see sqlgroup.h.
#include "odbc/driver/sqlgroup.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/base/charset.h"
#include "engine/context/curcontext.h"
#include "engine/calc/calcheld.h"
#include "odbc/driver/cconvert.h"
#include "odbc/driver/sqlgroupindex.h"
#include "odbc/driver/sqlstatement.h"

namespace {

// Result column types.
constexpr std::int32_t countLength = 8;
constexpr std::size_t titleMax = 255;
// The driver reads type 35 as a short integer.
constexpr std::int32_t shortIntegerType = ftItemCode;

// The members not set here, the title among them, keep their defaults; groupOperand fills in the
// title later.
sqlColumnInfo typeOf(std::int32_t type, std::int32_t length, std::uint8_t subtype) {
  sqlColumnInfo i;
  i.type = type;
  i.length = length;
  i.subtype = subtype;
  return i;
}

// Booleans are not in this list. They are grouped by their text in sqlGroupKey, although
// addAggregateNode lets SUM and AVG take them as numbers.
bool isNumeric(std::int32_t type) noexcept {
  return type == ftInteger || type == ftNumber || type == ftSequence || type == shortIntegerType;
}

// The column text of an expression that is one plain column reference; null otherwise.
const sqlText* plainColumn(const sqlExpression* e) noexcept {
  // An operand to the left at either level, or a sign, makes it more than a column: "a" passes,
  // while "a+1", "a*2", "-a" and the bracketed "(a)" do not.
  if (e == nullptr || e->left != nullptr || e->term == nullptr) return nullptr;
  const sqlTerm* t = e->term;
  if (t->left != nullptr || t->factor == nullptr || t->factor->sign != sqlSign::none) return nullptr;
  const sqlPrimary* p = t->factor->primary;
  if (p == nullptr || p->kind != sqlPrimaryKind::column || p->literal == nullptr) return nullptr;
  return &p->literal->text;
}

// Whether a condition holds an aggregate call in one of its expressions.
bool conditionHasAggregate(const sqlOrLevel* level);
bool expressionHasAggregate(const sqlExpression* e) noexcept;
// A call that is not scalar settles the question at once. A scalar call is searched through its
// arguments, so ABS(SUM(x)) counts as well.
bool primaryHasAggregate(const sqlPrimary* p) noexcept {
  if (p == nullptr) return false;
  if (p->kind == sqlPrimaryKind::nested) return expressionHasAggregate(p->nested);
  if (p->kind != sqlPrimaryKind::function || p->call == nullptr) return false;
  if (p->call->kind != sqlCallKind::scalar) return true;
  for (const sqlExpression* a = p->call->arguments; a != nullptr; a = a->next) {
    if (expressionHasAggregate(a)) return true;
  }
  return false;
}
bool expressionHasAggregate(const sqlExpression* e) noexcept {
  // Operands are chained through left, the last one at the head. For a+b*c the outer loop meets
  // b*c and then a, the inner one c and then b; recursion is needed only for brackets and call
  // arguments.
  for (; e != nullptr; e = e->left) {
    for (const sqlTerm* t = e->term; t != nullptr; t = t->left) {
      if (t->factor != nullptr && primaryHasAggregate(t->factor->primary)) return true;
    }
  }
  return false;
}
bool predicateHasAggregate(const sqlPredicate* p) {
  if (p == nullptr) return false;
  if (p->comparison != nullptr) {
    return expressionHasAggregate(p->comparison->left) || expressionHasAggregate(p->comparison->right);
  }
  if (p->between != nullptr) {
    return expressionHasAggregate(p->between->tested) || expressionHasAggregate(p->between->low) ||
           expressionHasAggregate(p->between->high);
  }
  // The list of an IN holds literals, so only the tested expression can contain an aggregate. The
  // remaining predicates give false.
  if (p->in != nullptr) return expressionHasAggregate(p->in->tested);
  return false;
}
bool andHasAggregate(const sqlAndLevel* level) {
  // The left pointer is followed only where hasLeft says that it is set. An incomplete level is
  // passed over here; compileGroupAnd is the one to report it.
  for (; level != nullptr; level = level->hasLeft ? level->left : nullptr) {
    const sqlNotLevel* n = level->right;
    if (n == nullptr || n->primary == nullptr) continue;
    if (n->primary->isPredicate ? predicateHasAggregate(n->primary->predicate)
                                : conditionHasAggregate(n->primary->nested)) {
      return true;
    }
  }
  return false;
}
bool conditionHasAggregate(const sqlOrLevel* level) {
  for (; level != nullptr; level = level->hasLeft ? level->left : nullptr) {
    if (andHasAggregate(level->right)) return true;
  }
  return false;
}

// A number in the calculation language's neutral form; negative numbers bracketed.
std::string numberText(double v) {
  char buffer[64];
  // to_chars gives the shortest text that reads back as the same double, whatever the locale. The
  // brackets matter once the text stands behind an operator: "10-" and -2.5 give "10-(-2.5)".
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(v));
  std::string text(buffer, r.ptr);
  return v < 0 ? "(-" + text + ")" : text;
}

void appendBytes(std::string& key, const void* data, std::size_t n) {
  key.append(static_cast<const char*>(data), n);
}

// Three-valued truth of a group test.
constexpr int truthNo = 0;
constexpr int truthYes = 1;
// A group that tests unknown is dropped like one that tests false, but the two differ under NOT:
// the negation of unknown stays unknown, that of false is true.
constexpr int truthUnknown = 2;

// The integer of a value held inline as an integer (the form a record's integer field
// is read in); false for every other value, which takes the general conversion.
bool inlineInteger(const fval& v, std::int32_t& out) noexcept {
  // The kind is tested first because the payload holds the integer itself only for an inline
  // value.
  if (v.kind() != skInline || (v.type() != ftInteger && v.type() != ftSequence)) return false;
  std::memcpy(&out, v.payload(), sizeof out);
  return true;
}

// Whether an aggregate can take its argument as a plain integer (accumulateInteger)
// rather than as a value: COUNT, SUM and AVG over all values.
bool takesInteger(const sqlAggregateNode& node) noexcept {
  // MIN and MAX have to keep the value itself, and DISTINCT needs its key, so neither can do with
  // the bare integer.
  return node.kind == sqlAggregateKind::all &&
         (node.code == sqlAggregate::count || node.code == sqlAggregate::sum || node.code == sqlAggregate::avg);
}

// What accumulate does with an integer held inline, for an aggregate that takesInteger.
void accumulateInteger(const sqlAggregateNode& node, sqlAggregateState& state, std::int32_t value) noexcept {
  // Has to leave the state just as accumulate would, since rows of one column may take either way.
  // The count rises even when the argument cannot be summed, and the decimals seen so far stay as
  // they are.
  if (node.code == sqlAggregate::sum || node.code == sqlAggregate::avg) {
    if (node.valueClass != sqlValueClass::numeric) {
      state.notAggregable = true;
    } else {
      // The sum is a double, so it can pass the 32-bit range: 2147483647 and 1 give 2147483648.
      state.sum += value;  // no decimals
    }
  }
  ++state.count;
}

// An owned copy of a value.
std::unique_ptr<fval> ownedCopy(fval& v) {
  // Groups keep such copies for the whole pass, while aggregatePass uses the same cells again for
  // each row.
  auto out = std::make_unique<fval>();
  out->assign(v);
  out->makeOwned();
  return out;
}

}  // namespace

bool sqlHasAggregate(const sqlExpression* e) noexcept { return expressionHasAggregate(e); }

// Gives the one number by which equal values are grouped, whatever their numeric type: integer 5
// and number 5.0 both give 5. False for nulls, NaN and types that are not numeric; those are
// grouped by sqlGroupKey's bytes.
bool sqlGroupNumber(fval& value, double& number) {
  if (std::int32_t i = 0; inlineInteger(value, i)) {
    number = i;  // never -0
    return true;
  }
  if (value.isNull() || !isNumeric(value.type())) return false;
  int decimals = 0;
  bool ok = false;
  value.getNumber(number, decimals, ok);
  if (!ok || std::isnan(number)) return false;
  // -0 equals 0 but differs from it in its bytes, and the keys are compared by bytes. The
  // assignment looks idle, yet it replaces -0 by 0.
  if (number == 0) number = 0;  // one key for -0 and 0
  return true;
}

// Appends to the key, so that several columns can share one; the caller clears it. The first byte
// tells null, number and text apart, and each part has a fixed size or carries its length. So
// ("ab","c") and ("a","bc") give different keys although their texts join to the same letters.
void sqlGroupKey(fval& value, std::string& key) {
  if (value.isNull()) {
    key += '\0';
    return;
  }
  if (double d = 0; sqlGroupNumber(value, d)) {
    key += '\1';
    appendBytes(key, &d, sizeof d);
    return;
  }
  const std::uint8_t* data = nullptr;
  std::int32_t length = 0;
  std::uint8_t charset = 0;
  // The text is asked of a copy, so that the caller's value is not the one converted.
  fval copy;
  copy.assign(value);
  copy.getText(data, length, charset);
  // A negative length, or a length without data, counts as an empty text. This must come before
  // the length goes into the key.
  if (length < 0 || (length > 0 && data == nullptr)) length = 0;
  key += '\2';
  const std::int32_t type = value.type();
  // With the type and the character set in the key, values of different types stay apart even if
  // their texts are alike.
  appendBytes(key, &type, sizeof type);
  key += static_cast<char>(charset);
  appendBytes(key, &length, sizeof length);
  if (length > 0) appendBytes(key, data, static_cast<std::size_t>(length));
}

// Turns a value into a piece of calculation text for templateValue: -3 becomes (-3) and O'Brien
// becomes 'O''Brien'. A number that is not finite has no numeral and goes the way of the texts.
// Nulls are dealt with by the caller before.
std::string sqlGroupValueText(fval& value) {
  if (isNumeric(value.type())) {
    double d = 0;
    int decimals = 0;
    bool ok = false;
    value.getNumber(d, decimals, ok);
    if (ok && std::isfinite(d)) return numberText(d);
  }
  fval copy;
  copy.assign(value);
  const std::uint8_t* data = nullptr;
  std::int32_t length = 0;
  // In the native character set, because compileCalc hands the finished text to the compiler as
  // such.
  copy.getChars(csNative, data, length);
  std::string out = "'";
  for (std::int32_t i = 0; i < length && data != nullptr; ++i) {
    const char c = static_cast<char>(data[i]);
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

int sqlGroupCompare(fval& a, fval& b) {
  // For sorting, two nulls are equal and a null is below any value: first in ascending order, last
  // in descending order. The tests of HAVING treat nulls as unknown and look for them before they
  // compare.
  if (a.isNull() || b.isNull()) return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
  return a.compare(b);
}

// ---- preparation ----

errnum sqlStatement::prepareGrouped(const sqlSelectNode& select) {
  // The steps build on each other. Items look up the GROUP BY columns, ORDER BY places are checked
  // against the number of items, and HAVING may still add aggregates. The pass comes last, as it
  // sizes its states by the finished list.
  group_ = std::make_unique<sqlGroupPlan>();
  const sqlOrLevel* having = nullptr;
  if (select.grouping != nullptr) {
    if (const errnum e = compileGroupBy(select.grouping->columns); e != 0) return e;
    having = select.grouping->having;
  }
  if (const errnum e = compileGroupItems(select.items); e != 0) return e;
  if (select.ordering != nullptr) {
    if (const errnum e = compileGroupOrder(select.ordering); e != 0) return e;
  }
  // HAVING without aggregates tests GROUP BY columns: a condition on the rows. With
  // aggregates it is tested on each group.
  const sqlOrLevel* rowHaving = nullptr;
  if (having != nullptr && conditionHasAggregate(having)) {
    if (const errnum e = compileGroupCondition(having, group_->having); e != 0) return e;
  } else {
    // Such a condition goes to compileConditions together with WHERE, so it drops rows before they
    // are grouped instead of whole groups afterwards.
    rowHaving = having;
  }
  if (select.condition != nullptr || rowHaving != nullptr) {
    if (const errnum e = compileConditions(select.condition, rowHaving); e != 0) return e;
  }
  // The rows in any order, from the search plan: groups are collected by their values.
  usePlan_ = true;
  return aggregatePass();
}

// The result is a place in groupRefs, and equally in groupColumns and in the values of a group,
// which are filled in the same order. -1 stands both for a column outside GROUP BY and for a
// statement without grouping.
int sqlStatement::groupColumnOf(const fref& ref) const {
  if (group_ == nullptr) return -1;
  for (std::size_t g = 0; g < group_->groupRefs.size(); ++g) {
    if (group_->groupRefs[g].equals(ref, false)) return static_cast<int>(g);
  }
  return -1;
}

errnum sqlStatement::compileGroupBy(const sqlNameCell* columns) {
  // Set before any item is compiled: addAggregateNode reads it to refuse a DISTINCT aggregate, and
  // aggregatePass to decide whether no rows still give one group.
  group_->grouping = true;
  // The list is reversed: the head is the column written last.
  std::vector<const sqlNameCell*> written;
  for (const sqlNameCell* c = columns; c != nullptr; c = c->next) {
    // Tested before the insertion, so exactly groupColumnsMax columns are accepted and the next
    // one is an error.
    if (static_cast<int>(written.size()) == groupColumnsMax) return errTooManyOrderColumns;
    written.insert(written.begin(), c);
  }
  for (const sqlNameCell* c : written) {
    fref ref;
    if (const errnum e = resolveName(c->name.view(), errUnknownOrderColumn, errOrderColumnNotInTables, ref); e != 0) {
      return e;
    }
    if (const errnum e = addColumn(ref); e != 0) return e;
    // The two lists grow together; place g in one belongs to place g in the other.
    group_->groupColumns.push_back(columns_.size() - 1);
    group_->groupRefs.push_back(ref);
  }
  return 0;
}

// Makes one template and one column description per result column, in the order written. The items
// come in reversed, like the other lists of the statement.
errnum sqlStatement::compileGroupItems(const sqlSelectItem* items) {
  std::vector<const sqlSelectItem*> written;
  for (const sqlSelectItem* i = items; i != nullptr; i = i->next) written.insert(written.begin(), i);
  for (const sqlSelectItem* item : written) {
    if (item->star) {
      // Every field shown must be a GROUP BY column: the group's value.
      const std::size_t before = columns_.size();
      // The star is expanded by adding the tables' columns to the row's columns for a moment. With
      // 3 columns before and 4 added, places 3 to 6 are turned into templates and then taken out
      // again.
      if (item->qualifier.isNull()) {
        for (const std::int32_t kind : tables_) {
          if (const errnum e = addClassColumns(kind); e != 0) return e;
        }
      } else {
        std::int32_t kind = 0;
        if (!findTable(item->qualifier.view(), kind)) return errUnknownTable;
        if (const errnum e = addClassColumns(kind); e != 0) return e;
      }
      for (std::size_t place = before; place < columns_.size(); ++place) {
        const int g = groupColumnOf(columns_[place].field);
        if (g < 0) return errSingleColumn;
        sqlGroupTemplate t;
        // One mark and no text around it: templateValue can hand over the group's value as it is.
        t.marks.push_back(sqlGroupMark{0, sqlMarkKind::group, static_cast<std::size_t>(g)});
        t.type = info_[place];
        group_->info.push_back(t.type);
        group_->items.push_back(std::move(t));
      }
      // Only the columns from before on go, so the places already noted for GROUP BY columns and
      // earlier aggregates stay valid.
      columns_.erase(columns_.begin() + static_cast<std::ptrdiff_t>(before), columns_.end());
      info_.erase(info_.begin() + static_cast<std::ptrdiff_t>(before), info_.end());
      continue;
    }
    sqlGroupTemplate t;
    // While this is set, the printer refuses parameters. It is reset before the error is looked
    // at, so that a failed item does not leave it on for HAVING, where parameters are allowed.
    selectItem_ = true;
    const errnum e = groupOperand(item->expression, t);
    selectItem_ = false;
    if (e != 0) return e;
    group_->info.push_back(t.type);
    group_->items.push_back(std::move(t));
  }
  return 0;
}

// In this mode the printer leaves a gap, noted as a mark, wherever a group's value or an aggregate
// belongs. "1+SUM(a)" gives the text "1+" and a mark at offset 2; templateValue fills the gap for
// each group.
errnum sqlStatement::groupOperand(const sqlExpression* e, sqlGroupTemplate& out) {
  printedExpression printed;
  const printMode saved = printMode_;
  printMode_ = printMode::groupItem;
  const errnum pe = printExpression(e, printed);
  printMode_ = saved;
  if (pe != 0) return pe;
  sqlColumnInfo info = printed.resultType();
  // Only the title is cut; the calculation text keeps its full length.
  info.title = printed.title.substr(0, titleMax);
  out.text = std::move(printed.calc);
  out.marks = std::move(printed.marks);
  out.type = std::move(info);
  return 0;
}

// Called by the printer for each aggregate it meets. Every call adds a node, so SUM(a) in an item
// and again in HAVING is collected twice, under two indexes.
errnum sqlStatement::addAggregateNode(const sqlFunctionCall& call, std::size_t& index) {
  sqlAggregateNode node;
  node.code = call.aggregate;
  switch (call.kind) {
    case sqlCallKind::countStar: node.kind = sqlAggregateKind::countStar; break;
    case sqlCallKind::distinctColumn: node.kind = sqlAggregateKind::distinct; break;
    default: node.kind = sqlAggregateKind::all; break;
  }
  // A DISTINCT aggregate is accepted once per statement, over a plain column and without GROUP BY.
  // The order of the checks decides which error is reported when several apply.
  if (node.kind == sqlAggregateKind::distinct) {
    if (group_->distinctAggregate) return errOneDistinctAggregate;
    const sqlText* column = plainColumn(call.arguments);
    if (column == nullptr) return errUnknownOrderColumn;
    fref ref;
    if (const errnum e = resolveName(column->view(), errUnknownOrderColumn, errOrderColumnNotInTables, ref); e != 0) {
      return e;
    }
    if (group_->grouping) return errGroupAndDistinctAggregate;
    group_->distinctAggregate = true;
  }
  if (node.kind == sqlAggregateKind::countStar) {
    // COUNT(*) reads no column, so node.column is not set here. Code that uses node.column has to
    // leave this kind out first, as aggregatePass does.
    node.argument = typeOf(ftInteger, countLength, 0);
  } else {
    if (call.arguments == nullptr) return errInvalidScalar;
    // The argument: an internal select column read on each row.
    const printMode saved = printMode_;
    const bool selectItem = selectItem_;
    // In this mode the printer writes the row's columns by name and refuses an aggregate inside
    // the argument. Both settings are put back before the error is returned.
    printMode_ = printMode::argument;
    errnum e = 0;
    if (const sqlText* column = plainColumn(call.arguments); column != nullptr) {
      fref ref;
      e = resolveName(column->view(), errScalarColumn, errScalarColumnNotInTables, ref);
      if (e == 0) e = addColumn(ref);
    } else {
      e = addCalcColumn(call.arguments);
    }
    printMode_ = saved;
    selectItem_ = selectItem;
    if (e != 0) return e;
    // The column just added is the last one. Its place is noted now, as later items add more
    // behind it.
    node.column = columns_.size() - 1;
    node.argument = info_.back();
  }
  // The class decides what the aggregate may do. Texts and dates can be compared for MIN and MAX
  // but not summed; other types can only be counted. A function that does not fit gives NULL in
  // the result, not an error here.
  switch (node.argument.type) {
    case ftChar: node.valueClass = sqlValueClass::character; break;
    case ftDate: node.valueClass = sqlValueClass::date; break;
    case ftBoolean: case ftSequence: case ftNumber: case ftInteger: case shortIntegerType:
      node.valueClass = sqlValueClass::numeric;
      break;
    default: node.valueClass = sqlValueClass::notAggregable; break;
  }
  index = group_->aggregates.size();
  group_->aggregates.push_back(std::move(node));
  return 0;
}

errnum sqlStatement::compileGroupOrder(const sqlOrderItem* ordering) {
  std::vector<const sqlOrderItem*> written;
  for (const sqlOrderItem* o = ordering; o != nullptr; o = o->next) {
    if (static_cast<int>(written.size()) == orderColumnsMax) return errTooManyOrderColumns;
    written.insert(written.begin(), o);
  }
  for (const sqlOrderItem* o : written) {
    // A grouped result is ordered by its GROUP BY columns and result columns only.
    if (o->expression != nullptr) return errUnknownOrderColumn;
    const std::string_view text = o->column.view();
    sqlLineOrder key;
    key.descending = o->direction == sqlDirection::desc;
    // A name made of digits alone is taken as the place of a result column.
    const bool number = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    if (number) {
      // The place of a result column.
      constexpr std::size_t digitsMax = 9;
      // Nine digits reach 999999999 at most, so the place cannot overflow while it is built up.
      if (text.size() > digitsMax) return errUnknownOrderColumn;
      std::size_t place = 0;
      for (const char c : text) place = place * 10 + static_cast<std::size_t>(c - '0');
      // Places count from 1: ORDER BY 2 sorts by the cell with index 1, and 0 is refused like a
      // place behind the last item.
      if (place < 1 || place > group_->items.size()) return errUnknownOrderColumn;
      key.byGroup = false;
      key.index = place - 1;
    } else {
      fref ref;
      if (const errnum e = resolveName(text, errUnknownOrderColumn, errOrderColumnNotInTables, ref); e != 0) {
        return e;
      }
      const int g = groupColumnOf(ref);
      // The column need not be among the items, as the sort reads it from the group; it must be in
      // GROUP BY to have one value per group.
      if (g < 0) return errSingleColumn;
      key.index = static_cast<std::size_t>(g);
    }
    group_->order.push_back(key);
  }
  return 0;
}

// Builds a tree for groupTest. The level holds the operand written last on the right and the rest
// on the left: a OR b OR c becomes (a OR b) OR c. A level with a single operand adds no node of
// its own.
errnum sqlStatement::compileGroupCondition(const sqlOrLevel* level, std::unique_ptr<sqlGroupCondition>& out) {
  if (level == nullptr) return errUnexpected;
  std::unique_ptr<sqlGroupCondition> right;
  if (const errnum e = compileGroupAnd(level->right, right); e != 0) return e;
  if (!level->hasLeft) {
    out = std::move(right);
    return 0;
  }
  auto join = std::make_unique<sqlGroupCondition>();
  join->test = sqlGroupTest::orJoin;
  if (const errnum e = compileGroupCondition(level->left, join->left); e != 0) return e;
  join->right = std::move(right);
  out = std::move(join);
  return 0;
}

errnum sqlStatement::compileGroupAnd(const sqlAndLevel* level, std::unique_ptr<sqlGroupCondition>& out) {
  if (level == nullptr || level->right == nullptr || level->right->primary == nullptr) return errUnexpected;
  const sqlNotLevel& n = *level->right;
  std::unique_ptr<sqlGroupCondition> right;
  if (n.primary->isPredicate) {
    if (n.primary->predicate == nullptr) return errUnexpected;
    if (const errnum e = compileGroupPredicate(*n.primary->predicate, right); e != 0) return e;
  } else if (const errnum e = compileGroupCondition(n.primary->nested, right); e != 0) {
    return e;
  }
  // The negation is wrapped around the operand before the AND is built, so NOT a AND b negates a
  // only. Such a node has just a right side.
  if (n.negate) {
    auto negation = std::make_unique<sqlGroupCondition>();
    negation->test = sqlGroupTest::negate;
    negation->right = std::move(right);
    right = std::move(negation);
  }
  if (!level->hasLeft) {
    out = std::move(right);
    return 0;
  }
  auto join = std::make_unique<sqlGroupCondition>();
  join->test = sqlGroupTest::andJoin;
  if (const errnum e = compileGroupAnd(level->left, join->left); e != 0) return e;
  join->right = std::move(right);
  out = std::move(join);
  return 0;
}

errnum sqlStatement::compileGroupPredicate(const sqlPredicate& p, std::unique_ptr<sqlGroupCondition>& out) {
  auto c = std::make_unique<sqlGroupCondition>();
  auto operand = [this, &c](const sqlExpression* e) -> errnum {
    // The operands are evaluated by position later: the tested value first, then the other side of
    // a comparison, the two bounds, or the list.
    c->operands.emplace_back();
    return groupOperand(e, c->operands.back());
  };
  if (p.comparison != nullptr) {
    // The two starred operators are refused here, so groupTest needs no case for them.
    if (p.comparison->op == sqlCompareOp::starEq || p.comparison->op == sqlCompareOp::eqStar) return errBadPredicate;
    c->test = sqlGroupTest::compare;
    c->op = p.comparison->op;
    if (const errnum e = operand(p.comparison->left); e != 0) return e;
    if (const errnum e = operand(p.comparison->right); e != 0) return e;
  } else if (p.between != nullptr) {
    c->test = sqlGroupTest::between;
    c->negated = p.between->negated;
    if (const errnum e = operand(p.between->tested); e != 0) return e;
    if (const errnum e = operand(p.between->low); e != 0) return e;
    if (const errnum e = operand(p.between->high); e != 0) return e;
  } else if (p.in != nullptr) {
    c->test = sqlGroupTest::in;
    c->negated = p.in->negated;
    if (const errnum e = operand(p.in->tested); e != 0) return e;
    std::vector<const sqlLiteral*> values;
    for (const sqlLiteral* l = p.in->literals; l != nullptr; l = l->next) values.insert(values.begin(), l);
    for (const sqlLiteral* l : values) {
      fval value;
      if (const errnum e = literalValue(*l, value); e != 0) return e;
      printedExpression printed;
      // A value of the list becomes calculation text like the other operands, so both sides are
      // compared as results of a calculation. templateValue computes it once and keeps it.
      if (const errnum e = printValue(value, printed); e != 0) return e;
      sqlGroupTemplate t;
      t.text = std::move(printed.calc);
      t.type = printed.type;
      // A null is printed as an empty text. The constant set here takes precedence over that text,
      // so the value stays a null.
      if (value.isNull()) {
        // NULL in the list: never equal.
        t.constant = std::make_unique<fval>();
        t.constant->setNull(ftChar, 0);
      }
      c->operands.push_back(std::move(t));
    }
  } else if (p.isNull != nullptr) {
    c->test = sqlGroupTest::isNull;
    c->negated = p.isNull->notNull;
    fref ref;
    if (const errnum e = resolveName(p.isNull->column.view(), errNullColumn, errNullColumnNotInTables, ref); e != 0) {
      return e;
    }
    // Only a GROUP BY column can be tested: its value is the same throughout the group.
    const int g = groupColumnOf(ref);
    if (g < 0) return errSingleColumn;
    sqlGroupTemplate t;
    t.marks.push_back(sqlGroupMark{0, sqlMarkKind::group, static_cast<std::size_t>(g)});
    c->operands.push_back(std::move(t));
  } else {
    // LIKE and CHILD/PARENT are not tested on groups.
    return errBadPredicate;
  }
  out = std::move(c);
  return 0;
}

// ---- the pass ----

void sqlStatement::accumulate(const sqlAggregateNode& node, sqlAggregateState& state, fval& v) {
  // Must come before the null test: COUNT(*) counts rows, whatever they hold.
  if (node.kind == sqlAggregateKind::countStar) {
    ++state.count;
    return;
  }
  // A NaN is unknown, as a null is.
  if (v.isNull() || isNotANumber(v)) return;
  if (node.kind == sqlAggregateKind::distinct) {
    std::string key;
    sqlGroupKey(v, key);
    // A value seen before ends here, ahead of the count and of the function itself. For 3, 3 and 5
    // a distinct count gives 2 and a distinct sum 8.
    if (!state.seen.insert(std::move(key)).second) return;
  }
  switch (node.code) {
    case sqlAggregate::avg:
    case sqlAggregate::sum: {
      if (node.valueClass != sqlValueClass::numeric) {
        // Once set, the flag stays for the group and aggregateValue answers NULL. The value is
        // still counted below.
        state.notAggregable = true;
        break;
      }
      if (std::int32_t i = 0; inlineInteger(v, i)) {
        state.sum += i;  // no decimals
        break;
      }
      double d = 0;
      int decimals = 0;
      bool ok = false;
      v.getNumber(d, decimals, ok);
      if (ok) {
        state.sum += d;
        // The sum shows as many decimals as its most exact value: 1.5 and 2.25 give 3.75 with two.
        state.decimals = std::max(state.decimals, decimals);
      } else {
        state.notAggregable = true;
      }
      break;
    }
    case sqlAggregate::max:
    case sqlAggregate::min: {
      if (node.valueClass == sqlValueClass::notAggregable) {
        state.notAggregable = true;
        break;
      }
      // The first value is kept without a comparison. Later ones replace it only when strictly
      // larger or smaller, so among equal values the earliest stays.
      if (state.kept == nullptr) {
        state.kept = ownedCopy(v);
        break;
      }
      const int c = state.kept->compare(v);
      if ((node.code == sqlAggregate::max && c < 0) || (node.code == sqlAggregate::min && c > 0)) {
        state.kept = ownedCopy(v);
      }
      break;
    }
    // COUNT has nothing to collect beyond the count itself.
    default: break;
  }
  // Counts the values that took part. It is the divisor of AVG and tells aggregateValue whether
  // there was any value.
  ++state.count;
}

void sqlStatement::aggregateValue(const sqlAggregateNode& node, const sqlAggregateState& state, fval& out) const {
  constexpr double intLow = std::numeric_limits<std::int32_t>::min();
  constexpr double intHigh = std::numeric_limits<std::int32_t>::max();
  // Answered before the test for an empty group, because a count over no values is 0 and not NULL.
  if (node.code == sqlAggregate::count) {
    if (state.count <= static_cast<std::int64_t>(intHigh)) {
      out.setInteger(static_cast<std::int32_t>(state.count));
    } else {
      out.setNumber(static_cast<double>(state.count), 0);
    }
    return;
  }
  // No values, or values the function cannot take: NULL in the argument's type.
  if (state.count == 0 || state.notAggregable) {
    out.setNull(node.argument.type, node.argument.subtype);
    return;
  }
  switch (node.code) {
    case sqlAggregate::max:
    case sqlAggregate::min:
      if (state.kept != nullptr) {
        out.assign(*state.kept);
      } else {
        out.setNull(node.argument.type, node.argument.subtype);
      }
      return;
    case sqlAggregate::avg:
      // Divided as floating numbers, so integers give fractions too: a sum of 10 over 4 values is
      // 2.5.
      out.setNumber(state.sum / static_cast<double>(state.count), floatingDecimals);
      return;
    default: break;
  }
  // SUM: the argument's type.
  const double sum = state.sum;
  // A whole sum within 32 bits goes out as an integer unless the argument is a number column. The
  // range is tested before the cast, which would otherwise be undefined: 2147483648 goes out as a
  // number.
  if (node.argument.type != ftNumber && sum >= intLow && sum <= intHigh && std::trunc(sum) == sum) {
    out.setInteger(static_cast<std::int32_t>(sum));
  } else {
    out.setNumber(sum, state.decimals);
  }
}

errnum sqlStatement::templateValue(sqlGroupTemplate& t, sqlGroup& g, fval& out) {
  auto markValue = [this, &g](const sqlGroupMark& m, fval& v) {
    if (m.kind == sqlMarkKind::group) {
      v.assign(*g.values[m.index]);
    } else {
      aggregateValue(group_->aggregates[m.index], g.states[m.index], v);
    }
  };
  // A lone mark is answered with the value itself, without the way through text, so it keeps its
  // own type and digits.
  if (t.single()) {
    markValue(t.marks.front(), out);
    return 0;
  }
  std::string text;
  if (t.marks.empty()) {
    // A template without marks does not depend on the group, so the value of its first evaluation
    // serves the others.
    if (t.constant != nullptr) {
      out.assign(*t.constant);
      return 0;
    }
    text = t.text;
  } else {
    // The values put in as calculation text; a NULL makes the whole item NULL.
    std::size_t at = 0;
    // The offsets count in the template's text, not in the one being built, and rise because the
    // printer only appends. With "*2", a mark at 0 and a sum of -3, the text becomes "(-3)*2" and
    // the result -6.
    for (const sqlGroupMark& m : t.marks) {
      text.append(t.text, at, m.offset - at);
      at = m.offset;
      fval v;
      markValue(m, v);
      // Tested before the value becomes text, since a null would be written as a text and
      // calculated with.
      if (v.isNull()) {
        out.setNull(t.type.type, t.type.subtype);
        return 0;
      }
      text += sqlGroupValueText(v);
    }
    text.append(t.text, at, std::string::npos);
  }
  std::vector<std::uint8_t> tokens;
  if (const errnum e = compileCalc(text, tokens); e != 0) return e;
  calcHeldCalculation calc(scope_, tokens.data(), static_cast<std::int32_t>(tokens.size()), false);
  calc.evaluate(out);
  // The calculation and its tokens end with this call, so the result must not depend on their
  // storage.
  out.makeOwned();
  if (t.marks.empty()) t.constant = ownedCopy(out);
  return 0;
}

// Gives the three-valued truth of one node for one group. The result is the return code; truth has
// a meaning only when that is 0.
errnum sqlStatement::groupTest(sqlGroupCondition& c, sqlGroup& g, int& truth) {
  switch (c.test) {
    case sqlGroupTest::orJoin:
    case sqlGroupTest::andJoin: {
      int l = truthNo;
      int r = truthNo;
      // Both sides are evaluated even if the first one decides, so an error on either side is
      // reported.
      if (const errnum e = groupTest(*c.left, g, l); e != 0) return e;
      if (const errnum e = groupTest(*c.right, g, r); e != 0) return e;
      // One decisive side outweighs an unknown one: yes OR unknown is yes, and no AND unknown is
      // no. Only without a decisive side does unknown win.
      const int decisive = c.test == sqlGroupTest::orJoin ? truthYes : truthNo;
      if (l == decisive || r == decisive) {
        truth = decisive;
      } else if (l == truthUnknown || r == truthUnknown) {
        truth = truthUnknown;
      } else {
        truth = c.test == sqlGroupTest::orJoin ? truthNo : truthYes;
      }
      return 0;
    }
    case sqlGroupTest::negate: {
      int r = truthNo;
      if (const errnum e = groupTest(*c.right, g, r); e != 0) return e;
      truth = r == truthUnknown ? truthUnknown : (r == truthYes ? truthNo : truthYes);
      return 0;
    }
    default: break;
  }
  std::vector<std::unique_ptr<fval>> values;
  for (sqlGroupTemplate& t : c.operands) {
    values.push_back(std::make_unique<fval>());
    if (const errnum e = templateValue(t, g, *values.back()); e != 0) return e;
  }
  if (values.empty()) return errUnexpected;
  fval& first = *values.front();
  if (c.test == sqlGroupTest::isNull) {
    // Asked before the general null test below, which would turn IS NULL into unknown just where
    // it holds.
    truth = first.isNull() != c.negated ? truthYes : truthNo;
    return 0;
  }
  // A null on the tested side leaves comparison, BETWEEN and IN unknown, negated or not.
  if (first.isNull()) {
    truth = truthUnknown;
    return 0;
  }
  bool holds = false;
  if (c.test == sqlGroupTest::compare) {
    if (values.size() != 2) return errUnexpected;
    if (values[1]->isNull()) {
      truth = truthUnknown;
      return 0;
    }
    const int r = first.compare(*values[1]);
    switch (c.op) {
      case sqlCompareOp::lt: holds = r < 0; break;
      case sqlCompareOp::gt: holds = r > 0; break;
      case sqlCompareOp::ne: holds = r != 0; break;
      case sqlCompareOp::ge: holds = r >= 0; break;
      case sqlCompareOp::le: holds = r <= 0; break;
      // Equality; the starred operators were refused in compileGroupPredicate.
      default: holds = r == 0; break;
    }
    truth = holds ? truthYes : truthNo;
    return 0;
  }
  if (c.test == sqlGroupTest::between) {
    if (values.size() != 3) return errUnexpected;
    // x >= low AND x <= high: a null bound leaves its half unknown, and the other half
    // may still decide (5 BETWEEN NULL AND 3 is false).
    const auto half = [&](fval& bound, bool low) {
      if (bound.isNull()) return truthUnknown;
      const int r = first.compare(bound);
      return (low ? r >= 0 : r <= 0) ? truthYes : truthNo;
    };
    const int low = half(*values[1], true);
    const int high = half(*values[2], false);
    // One failed half decides whatever the other is. 5 NOT BETWEEN NULL AND 3 is therefore true: 5
    // is above 3, and the negation turns the false into true.
    if (low == truthNo || high == truthNo) {
      truth = c.negated ? truthYes : truthNo;
    } else if (low == truthUnknown || high == truthUnknown) {
      truth = truthUnknown;
    } else {
      truth = c.negated ? truthNo : truthYes;
    }
    return 0;
  }
  // IN: unknown when no value is equal and one of them is NULL.
  bool unknown = false;
  // Starts at 1, as the value at 0 is the tested one. A null does not end the search, because an
  // equal value behind it still decides.
  for (std::size_t i = 1; i < values.size() && !holds; ++i) {
    if (values[i]->isNull()) {
      unknown = true;
      continue;
    }
    holds = first.compare(*values[i]) == 0;
  }
  // Comes before the negation: 2 NOT IN (1, NULL) is unknown, so the group is dropped, while 1 NOT
  // IN (1, NULL) is false.
  if (!holds && unknown) {
    truth = truthUnknown;
    return 0;
  }
  truth = holds != c.negated ? truthYes : truthNo;
  return 0;
}

// Reads the rows once into groups, turns each group that passes HAVING into a line, and sorts the
// lines. Only the lines outlive the call; the groups and their index are local.
errnum sqlStatement::aggregatePass() {
  sqlGroupPlan& plan = *group_;
  const std::size_t keys = plan.groupColumns.size();
  const std::size_t aggregates = plan.aggregates.size();
  std::vector<sqlGroup> groups;
  sqlGroupIndex index;
  auto newGroup = [&groups, aggregates]() -> sqlGroup& {
    // Growing the list may move the groups, so the returned reference holds only until the next
    // group is made.
    groups.emplace_back();
    groups.back().states.resize(aggregates);
    return groups.back();
  };
  // Without GROUP BY the whole result is one group, also over no rows.
  auto startGroups = [&]() {
    // The groups and the index are emptied together, because the index gives places in the list.
    // The function also goes to forEachRow, which can use it to bring the pass back to its
    // beginning.
    groups.clear();
    index = sqlGroupIndex{};
    if (!plan.grouping) newGroup();
  };
  startGroups();
  // The row's values of the columns the pass reads (each read once a row).
  std::vector<std::size_t> read;
  for (const std::size_t c : plan.groupColumns) read.push_back(c);
  for (const sqlAggregateNode& node : plan.aggregates) {
    if (node.kind != sqlAggregateKind::countStar) read.push_back(node.column);
  }
  std::sort(read.begin(), read.end());
  // Sorted first, as unique drops only neighbours; a column is then read once a row however often
  // it is used.
  read.erase(std::unique(read.begin(), read.end()), read.end());
  const std::size_t width = std::max<std::size_t>(columns_.size(), 1);  // COUNT(*) alone reads none
  std::vector<fval> cells(width);
  // The columns whose every use can take a plain integer (the one GROUP BY column, by
  // its number; COUNT, SUM and AVG) are read as one where their field holds one,
  // without making a value: `integers` holds it and `isInteger` tells the row's cells
  // that hold one instead of their value.
  // Why: in a grouping of a million rows by an integer column, making a value of each
  // cell, its key bytes and their hash cost more than the row's find (about 860
  // instructions a row against 1,580); reading the field's 32 bits and finding the
  // group by the number cut it to about 330. Any other field (NULL, empty, decimals,
  // text) and a new group's value still go through the value, so the answers are
  // those of the general way.
  std::vector<std::uint8_t> integerRead(width, 0);
  for (const std::size_t c : read) integerRead[c] = 1;
  // Several GROUP BY columns are joined into one key of bytes, and sqlGroupKey makes that from
  // values.
  if (keys > 1) {
    for (const std::size_t c : plan.groupColumns) integerRead[c] = 0;
  }
  for (const sqlAggregateNode& node : plan.aggregates) {
    // One use that needs the value is enough to have the column read as a value.
    if (node.kind != sqlAggregateKind::countStar && !takesInteger(node)) integerRead[node.column] = 0;
  }
  struct readColumn {
    std::size_t column = 0;
    bool asInteger = false;
  };
  std::vector<readColumn> reads;
  for (const std::size_t c : read) reads.push_back(readColumn{c, integerRead[c] != 0});
  std::vector<std::int32_t> integers(width, 0);
  std::vector<std::uint8_t> isInteger(width, 0);
  std::string key;
  const errnum pass = forEachRow([&]() -> errnum {
    for (const readColumn& r : reads) {
      const std::size_t c = r.column;
      if (r.asInteger && rowInteger(c, integers[c])) {
        isInteger[c] = 1;
        continue;
      }
      // The flags live on from row to row. Without this, a null behind a row holding 7 would be
      // counted as 7 again.
      isInteger[c] = 0;
      // A plain field, a text too, is read into the cell's own storage; any other
      // value through the context, into a cell that holds nothing of the row before.
      if (rowOwnedValue(c, cells[c])) continue;
      cells[c].freeStorage();
      if (const errnum e = rowValue(c, cells[c]); e != 0) return e;
    }
    // Without GROUP BY this stays at the one group made by startGroups.
    std::size_t at = 0;
    if (plan.grouping) {
      bool made = false;
      // One numeric column: its groups by the number, without key bytes.
      const std::size_t first = plan.groupColumns[0];
      double number = 0;
      // Integers and other numbers are both looked up by number, so 5 and 5.0 meet in one group. A
      // null or a text in the single column takes the way over the key.
      if (keys == 1 && isInteger[first] != 0) {
        at = index.findNumber(integers[first], made);
      } else if (keys == 1 && sqlGroupNumber(cells[first], number)) {
        at = index.findNumber(number, made);
      } else {
        key.clear();
        for (std::size_t k = 0; k < keys; ++k) sqlGroupKey(cells[plan.groupColumns[k]], key);
        at = index.find(key, made);
      }
      // The index has just given out the next place, and the group must be added at once so that
      // places and list stay in step.
      if (made) {
        // A new group keeps its values: a column read as an integer is read as its
        // value now.
        sqlGroup& g = newGroup();
        for (std::size_t k = 0; k < keys; ++k) {
          const std::size_t c = plan.groupColumns[k];
          if (isInteger[c] != 0) {
            cells[c].freeStorage();
            if (const errnum e = rowValue(c, cells[c]); e != 0) return e;
            // The cell now holds the value, so the aggregates of this row read it from there.
            isInteger[c] = 0;
          }
          g.values.push_back(ownedCopy(cells[c]));
        }
      }
    }
    // Taken only now, since a new group may have moved the others.
    sqlGroup& g = groups[at];
    for (std::size_t a = 0; a < aggregates; ++a) {
      const sqlAggregateNode& node = plan.aggregates[a];
      if (node.kind == sqlAggregateKind::countStar) {
        ++g.states[a].count;
      } else if (isInteger[node.column] != 0) {
        accumulateInteger(node, g.states[a], integers[node.column]);
      } else {
        accumulate(node, g.states[a], cells[node.column]);
      }
    }
    return 0;
  }, startGroups);
  if (pass != 0) return pass;
  // The rows have been read to the end and the result no longer needs them, so the cursor and the
  // search plan are given up here.
  cursor_.reset();
  plan_.reset();
  // One line per group that passes HAVING.
  for (std::size_t n = 0; n < groups.size(); ++n) {
    sqlGroup& g = groups[n];
    if (plan.having != nullptr) {
      int truth = truthNo;
      if (const errnum e = groupTest(*plan.having, g, truth); e != 0) return e;
      // Unknown is not enough: a group is shown only when its condition is true.
      if (truth != truthYes) continue;
    }
    sqlGroupLine line;
    line.group = n;
    for (sqlGroupTemplate& t : plan.items) {
      line.cells.push_back(std::make_unique<fval>());
      if (const errnum e = templateValue(t, g, *line.cells.back()); e != 0) return e;
      // The cells go out with the lines, after the groups they were taken from are gone.
      line.cells.back()->makeOwned();
    }
    plan.lines.push_back(std::move(line));
  }
  // In the order asked for, then by the GROUP BY columns.
  std::vector<sqlLineOrder> order = plan.order;
  // The GROUP BY columns not yet named are added as last keys, ascending. With GROUP BY city, year
  // and ORDER BY year the lines are sorted by year and then city, so the order does not depend on
  // how the rows came in.
  for (std::size_t k = 0; k < keys; ++k) {
    bool listed = false;
    for (const sqlLineOrder& o : plan.order) listed = listed || (o.byGroup && o.index == k);
    if (!listed) order.push_back(sqlLineOrder{true, k, false});
  }
  if (!order.empty()) {
    std::stable_sort(plan.lines.begin(), plan.lines.end(),
                     [&order, &groups](const sqlGroupLine& a, const sqlGroupLine& b) {
                       for (const sqlLineOrder& o : order) {
                         // A key is read from the group or from the line's own cells, so a GROUP
                         // BY column can sort the result without being shown.
                         fval& x = o.byGroup ? *groups[a.group].values[o.index] : *a.cells[o.index];
                         fval& y = o.byGroup ? *groups[b.group].values[o.index] : *b.cells[o.index];
                         const int c = sqlGroupCompare(x, y);
                         // Equal keys pass on to the next one. The descending case turns the test
                         // round but stays strict, as the sort requires.
                         if (c != 0) return o.descending ? c > 0 : c < 0;
                       }
                       return false;
                     });
  }
  // DISTINCT: each line once.
  if (distinct_) {
    std::unordered_set<std::string> seen;
    std::vector<sqlGroupLine> kept;
    for (sqlGroupLine& line : plan.lines) {
      std::string lineKey;
      // The keys of the cells are joined into one for the line. Nulls have a key too, so two lines
      // that differ in nothing count as the same.
      for (const auto& cell : line.cells) sqlGroupKey(*cell, lineKey);
      // Runs after the sort and keeps the first of equal lines, so the order survives. Groups with
      // the counts 2, 2 and 3 show two lines if the count is the only item.
      if (seen.insert(std::move(lineKey)).second) kept.push_back(std::move(line));
    }
    plan.lines = std::move(kept);
  }
  plan.next = 0;
  return 0;
}
