// The SELECT executor: WHERE, ON and HAVING conditions compiled into the search's
// condition tree (comparisons with constants, parameters, columns and expressions;
// BETWEEN, IN, LIKE, IS NULL; outer joins; the classes a condition narrows).
#include "odbc/driver/sqlstatement.h"

#include <cmath>
#include <optional>

#include "engine/base/storagecodes.h"
#include "engine/calc/calcheld.h"
#include "engine/calc/calcsearchfield.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfindcursor.h"
#include "engine/store/dmslot.h"
#include "odbc/driver/storablebound.h"
#include "odbc/driver/sqlstatementparts.h"

using namespace sqlStatementParts;

namespace {

// The structural items of a condition (dmcond.h conditem).
constexpr std::int32_t itemOf(conditem c) noexcept { return static_cast<std::int32_t>(c); }
constexpr std::int32_t itemOf(condop c) noexcept { return static_cast<std::int32_t>(c); }

// The comparison with its sides exchanged (literal on the left, column on the right).
sqlCompareOp mirrored(sqlCompareOp op) noexcept {
  switch (op) {
    case sqlCompareOp::lt: return sqlCompareOp::gt;
    case sqlCompareOp::gt: return sqlCompareOp::lt;
    case sqlCompareOp::ge: return sqlCompareOp::le;
    case sqlCompareOp::le: return sqlCompareOp::ge;
    default: return op;
  }
}

// The condition code of a comparison; false for the outer-join forms.
bool codeOf(sqlCompareOp op, condop& out) noexcept {
  switch (op) {
    case sqlCompareOp::lt: out = condop::less; return true;
    case sqlCompareOp::gt: out = condop::greater; return true;
    case sqlCompareOp::eq: out = condop::equal; return true;
    case sqlCompareOp::ne: out = condop::notEqual; return true;
    case sqlCompareOp::ge: out = condop::greaterEqual; return true;
    case sqlCompareOp::le: out = condop::lessEqual; return true;
    default: return false;
  }
}

// The one primary of an expression that is nothing else (its sign in `sign`); null
// otherwise.
const sqlPrimary* plainPrimary(const sqlExpression* e, sqlSign& sign) noexcept {
  sign = sqlSign::none;
  if (e == nullptr || e->left != nullptr || e->term == nullptr) return nullptr;
  const sqlTerm* t = e->term;
  if (t->left != nullptr || t->factor == nullptr || t->factor->primary == nullptr) return nullptr;
  sign = t->factor->sign;
  return t->factor->primary;
}

// Whether a value is a number (not null).
bool isNumber(const fval* value) {
  return value != nullptr && (value->type() == ftNumber || value->type() == ftInteger) && !value->isNull();
}

// The comparison through values a field of storage code `code` holds that `value`
// needs: a number with more decimal places than the field keeps, or beyond its range
// (storablebound.h); none when the value is compared as it is.
std::optional<storableComparison> numberForm(condop op, int code, fval* value) {
  if (!isNumber(value)) return {};
  const std::optional<int> places = storedDecimals(code);
  if (!places.has_value()) return {};
  double number = 0;
  int decimals = 0;
  bool ok = false;
  value->getNumber(number, decimals, ok);
  if (!ok) return {};
  return storableForm(op, number, *places, storedRange(code));
}

// Whether a column of this storage code, compared with another class's column of the
// same code, may be read from its record as stored instead of evaluated: a number,
// date or other code of fixed width, or a plain or collated text (kept in the engine's
// character set, its value written back in the code is its stored bytes).
bool readsAsStored(int code) noexcept {
  if (code == scText || code == scCollatedText) return true;
  return storageWidth(code) != 0 && !keyCodeIsText(code);
}

}  // namespace

// ---- conditions ----

errnum sqlStatement::item(std::int32_t code) {
  searchfiles none;
  return curConvertSearch(none, *conditions_, code, fref(), nullptr);
}

errnum sqlStatement::compare(condop op, const fref& field, fval* value, int parameter) {
  int code = 0;
  if (isNumber(value) || parameter != 0) {
    dataContext* ctx = currentContext();
    if (ctx == nullptr) return errUnexpected;
    code = files_.storagecode(*ctx, field);
  }
  // A number with more decimal places than the field keeps, or beyond its range:
  // compared through the values the field holds, never through the rounded number.
  if (const std::optional<storableComparison> form = numberForm(op, code, value); form.has_value())
    return compareStorable(field, *form);
  const errnum e = curConvertSearch(files_, *conditions_, itemOf(op), field, value);
  // The value made the tree's last node.
  if (e == 0 && parameter != 0)
    conditionInputs_.comparisons.push_back(parameterComparison{parameter, code, op, conditions_->count()});
  return e;
}

errnum sqlStatement::compareBound(const fref& field, const storableBound& bound) {
  fval value;
  constexpr double intLow = -2147483648.0;
  constexpr double intHigh = 2147483647.0;
  if (bound.value >= intLow && bound.value <= intHigh && std::trunc(bound.value) == bound.value) {
    value.setInteger(static_cast<std::int32_t>(bound.value));
  } else {
    value.setNumber(bound.value, floatingDecimals);
  }
  return curConvertSearch(files_, *conditions_, itemOf(bound.op), field, &value);
}

errnum sqlStatement::compareStorable(const fref& field, const storableComparison& form) {
  if (!form.second.has_value()) return compareBound(field, form.first);
  if (const errnum e = item(itemOf(conditem::openBracket)); e != 0) return e;
  if (const errnum e = compareBound(field, form.first); e != 0) return e;
  if (const errnum e = item(itemOf(form.join)); e != 0) return e;
  if (const errnum e = compareBound(field, *form.second); e != 0) return e;
  return item(itemOf(conditem::closeBracket));
}

errnum sqlStatement::compareWith(condop op, const fref& field, const sqlExpression* e) {
  sqlSign sign = sqlSign::none;
  const sqlPrimary* p = plainPrimary(e, sign);
  const bool constant = p != nullptr && p->literal != nullptr &&
                        (p->kind == sqlPrimaryKind::number || (p->kind == sqlPrimaryKind::quoted && sign == sqlSign::none));
  if (constant) {
    sqlLiteral copy = *p->literal;
    if (sign == sqlSign::minus) copy.number = -copy.number;
    fval value;
    if (const errnum x = literalValue(copy, value); x != 0) return x;
    return compare(op, field, &value);
  }
  if (p != nullptr && p->kind == sqlPrimaryKind::parameter && sign == sqlSign::none) {
    fval value;
    if (const errnum x = parameterValue(p->parameterNumber, value); x != 0) return x;
    return compare(op, field, &value, p->parameterNumber);
  }
  printedExpression printed;
  if (const errnum x = printExpression(e, printed); x != 0) return x;
  std::vector<std::uint8_t> tokens;
  if (const errnum x = compileCalc(printed.calc, tokens); x != 0) return x;
  dataContext* ctx = currentContext();
  if (ctx == nullptr) return errUnexpected;
  const int code = files_.storagecode(*ctx, field);
  if (code == 0) return errBadPredicate;
  auto calculation =
      std::make_shared<calcSearchField>(scope_, tokens.data(), static_cast<std::int32_t>(tokens.size()), files_);
  calculation->setnullrule(condnullrule::sql);
  // A calculation that reads no FROM class is a constant: its value is compared as
  // a literal's is (a number with more decimal places than the field keeps too).
  if (std::vector<int> groups; calculation->reads(groups) && groups.empty()) {
    calcHeldCalculation once(scope_, tokens.data(), static_cast<std::int32_t>(tokens.size()), false);
    fval value;
    once.evaluate(value);
    return compare(op, field, &value);
  }
  // Another class's column stored as the compared field is: the search reads its
  // bytes from that class's record.
  condmirror mirror;
  if (const sqlText* column = plainColumn(e); column != nullptr) {
    fref source;
    if (resolveName(column->view(), errComparisonColumn, errComparisonColumn, source) == 0 &&
        files_.storagecode(*ctx, source) == code && columnVisible(source)) {
      if (readsAsStored(code)) calculation->setplainfield(files_.fieldOf(source));
      if (const errnum x = mirrorOf(field, source, code, mirror); x != 0) return x;
    }
  }
  // The calculation knows which FROM classes it reads: the search evaluates it once
  // their records are current and may take the field's index range from it.
  condvalue v = condvalue::calc(std::move(calculation), code);
  if (!mirror.empty()) {
    // Either class may be read first: the search compares the later one's column.
    v.mirror = std::move(mirror);
    return conditions_->compare(static_cast<condop>(itemOf(op)), files_.fieldOf(field), v);
  }
  return curConvertSearch(files_, *conditions_, itemOf(op), field, nullptr, v.calculation);
}

errnum sqlStatement::mirrorOf(const fref& field, const fref& other, int code, condmirror& out) {
  out = condmirror{};
  const condfield compared = files_.fieldOf(field);
  const condfield mirrored = files_.fieldOf(other);
  // Not within one class, and not in an outer join's ON, whose optional class's
  // column stays the one compared.
  if (optionalGroup_ != 0 || compared.empty() || mirrored.empty() || compared.group == mirrored.group) return 0;
  std::vector<std::uint8_t> tokens;
  if (const errnum x = compileCalc(calcName(field), tokens); x != 0) return x;
  auto calculation =
      std::make_shared<calcSearchField>(scope_, tokens.data(), static_cast<std::int32_t>(tokens.size()), files_);
  if (readsAsStored(code)) calculation->setplainfield(compared);
  out.field = mirrored;
  out.calc = std::move(calculation);
  return 0;
}

errnum sqlStatement::compareCalculated(const std::string& calc) {
  std::vector<std::uint8_t> tokens;
  if (const errnum x = compileCalc(calc, tokens); x != 0) return x;
  auto calculation =
      std::make_shared<calcSearchField>(scope_, tokens.data(), static_cast<std::int32_t>(tokens.size()), files_);
  calculation->setnullrule(condnullrule::sql);
  return curConvertSearch(files_, *conditions_, itemOf(condop::calcTrue), fref(), nullptr, std::move(calculation));
}

namespace {

// Whether an expression is a number, a quoted text or a parameter marker.
bool isConstantOperand(const sqlExpression* e) noexcept {
  sqlSign sign = sqlSign::none;
  const sqlPrimary* p = plainPrimary(e, sign);
  return p != nullptr && (p->kind == sqlPrimaryKind::number || p->kind == sqlPrimaryKind::quoted ||
                          p->kind == sqlPrimaryKind::parameter);
}

}  // namespace

void sqlStatement::noteNarrowedClasses(const sqlOrLevel* level) {
  // Only a condition that every row must meet narrows its class: one reached from the
  // top through AND and brackets alone.
  if (level == nullptr || level->hasLeft) return;
  for (const sqlAndLevel* a = level->right; a != nullptr; a = a->hasLeft ? a->left : nullptr) {
    const sqlNotLevel* n = a->right;
    if (n == nullptr || n->negate || n->primary == nullptr) continue;
    if (!n->primary->isPredicate) {
      noteNarrowedClasses(n->primary->nested);
      continue;
    }
    const sqlPredicate* p = n->primary->predicate;
    if (p == nullptr) continue;
    const sqlText* column = nullptr;
    if (const sqlComparison* c = p->comparison; c != nullptr && c->op != sqlCompareOp::starEq &&
                                                c->op != sqlCompareOp::eqStar) {
      if (isConstantOperand(c->right)) column = plainColumn(c->left);
      else if (isConstantOperand(c->left)) column = plainColumn(c->right);
    } else if (p->between != nullptr && !p->between->negated && isConstantOperand(p->between->low) &&
               isConstantOperand(p->between->high)) {
      column = plainColumn(p->between->tested);
    } else if (p->in != nullptr && !p->in->negated) {
      column = plainColumn(p->in->tested);
    } else if (p->like != nullptr && !p->like->negated) {
      column = &p->like->column;
    }
    fref field;
    if (column == nullptr || resolveName(column->view(), errUnknownColumn, errUnknownColumn, field) != 0) continue;
    const int group = files_.fieldOf(field).group;
    if (group >= 1) narrowedGroups_.insert(group);
  }
}

errnum sqlStatement::compileConditions(const sqlOrLevel* condition, const sqlOrLevel* having) {
  conditionInputs_ = conditionInputs{};
  const errnum e = compileConditionTree(condition, having);
  const conditionInputs& in = conditionInputs_;
  conditionInputs_.refillable = e == 0 && in.calculations == 0 &&
                                in.parametersRead == static_cast<int>(in.comparisons.size());
  refillValues_.reset();
  if (conditionInputs_.refillable) refillValues_ = std::make_unique<fval[]>(in.comparisons.size());
  return e;
}

bool sqlStatement::refillConditions(errnum& e) {
  e = 0;
  auto* spare = findcursorof(spareCursor_);
  if (!conditionInputs_.refillable || spare == nullptr || !spare->refreshable()) return false;
  // Every new value must be compared as it is, as the old ones were.
  fval* values = refillValues_.get();
  const std::size_t count = conditionInputs_.comparisons.size();
  for (std::size_t i = 0; i < count; ++i) {
    const parameterComparison& c = conditionInputs_.comparisons[i];
    if (e = parameterValue(c.parameter, values[i]); e != 0) return true;
    if (numberForm(c.op, c.code, &values[i]).has_value()) return false;
  }
  conditions_ = spare->takeconditions();
  if (conditions_ == nullptr) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (e = curSetSearchValue(*conditions_, conditionInputs_.comparisons[i].node, &values[i]); e != 0) return true;
  }
  return true;
}

errnum sqlStatement::compileConditionTree(const sqlOrLevel* condition, const sqlOrLevel* having) {
  conditions_ = std::make_unique<dmcondtree>();
  // SQL's three-valued logic: a comparison with a null is unknown (dmcond.h).
  conditions_->setnullrule(condnullrule::sql);
  narrowedGroups_.clear();
  // Only a join's comparisons of two classes' columns ask which classes are narrowed.
  if (tables_.size() > 1) noteNarrowedClasses(condition);
  if (const errnum e = item(itemOf(conditem::begin)); e != 0) return e;
  if (having == nullptr) {
    if (const errnum e = compileOr(condition); e != 0) return e;
    return item(itemOf(conditem::end));
  }
  // Each bracketed, so that an OR of either binds inside it.
  if (condition != nullptr) {
    if (const errnum e = item(itemOf(conditem::openBracket)); e != 0) return e;
    if (const errnum e = compileOr(condition); e != 0) return e;
    if (const errnum e = item(itemOf(conditem::closeBracket)); e != 0) return e;
    if (const errnum e = item(itemOf(conditem::andJoin)); e != 0) return e;
  }
  if (const errnum e = item(itemOf(conditem::openBracket)); e != 0) return e;
  inHaving_ = true;
  const errnum h = compileOr(having);
  inHaving_ = false;
  if (h != 0) return h;
  if (const errnum e = item(itemOf(conditem::closeBracket)); e != 0) return e;
  return item(itemOf(conditem::end));
}

errnum sqlStatement::compileOr(const sqlOrLevel* level) {
  if (level == nullptr) return errUnexpected;
  if (level->hasLeft) {
    if (const errnum e = compileOr(level->left); e != 0) return e;
    if (const errnum e = item(itemOf(conditem::orJoin)); e != 0) return e;
  }
  return compileAnd(level->right);
}

errnum sqlStatement::compileAnd(const sqlAndLevel* level) {
  if (level == nullptr || level->right == nullptr || level->right->primary == nullptr) return errUnexpected;
  if (level->hasLeft) {
    if (const errnum e = compileAnd(level->left); e != 0) return e;
    if (const errnum e = item(itemOf(conditem::andJoin)); e != 0) return e;
  }
  const sqlNotLevel& n = *level->right;
  const sqlConditionPrimary& primary = *n.primary;
  const bool bracket = n.negate || !primary.isPredicate;
  if (bracket) {
    if (const errnum e = item(itemOf(n.negate ? conditem::openNegated : conditem::openBracket)); e != 0) {
      return e;
    }
  }
  if (primary.isPredicate) {
    if (primary.predicate == nullptr) return errUnexpected;
    if (const errnum e = compilePredicate(*primary.predicate); e != 0) return e;
  } else if (const errnum e = compileOr(primary.nested); e != 0) {
    return e;
  }
  return bracket ? item(itemOf(conditem::closeBracket)) : errnum{0};
}

errnum sqlStatement::compileComparison(const sqlComparison& c) {
  if (c.op == sqlCompareOp::starEq || c.op == sqlCompareOp::eqStar) {
    // a *= b: every row of a's class, b's class empty where nothing matches.
    const sqlExpression* optional = c.op == sqlCompareOp::starEq ? c.right : c.left;
    const sqlText* name = plainColumn(optional);
    if (name == nullptr) return errOuterJoinColumn;
    fref outer;
    if (const errnum e = resolveName(name->view(), errOuterJoinColumn, errOuterJoinColumn, outer); e != 0) {
      return e;
    }
    const sqlComparison equal{c.left, sqlCompareOp::eq, c.right};
    if (const errnum e = item(itemOf(conditem::openBracket)); e != 0) return e;
    if (const errnum e = compileComparison(equal); e != 0) return e;
    if (const errnum e = item(itemOf(conditem::orJoin)); e != 0) return e;
    if (const errnum e = compare(condop::noRecord, outer, nullptr); e != 0) return e;
    return item(itemOf(conditem::closeBracket));
  }
  condop code = condop::equal;
  if (!codeOf(c.op, code)) return errBadPredicate;
  if (const sqlText* left = plainColumn(c.left); left != nullptr) {
    fref field;
    if (const errnum e = resolveName(left->view(), errComparisonColumn, errComparisonColumn, field); e != 0) return e;
    // In an outer join's ON the optional class's column is the compared field: the
    // other class's value, known first, then gives that class its index range.
    const sqlText* right = optionalGroup_ != 0 ? plainColumn(c.right) : nullptr;
    fref other;
    if (right != nullptr && files_.fieldOf(field).group != optionalGroup_ &&
        resolveName(right->view(), errComparisonColumn, errComparisonColumn, other) == 0 &&
        files_.fieldOf(other).group == optionalGroup_ && codeOf(mirrored(c.op), code)) {
      return compareWith(code, other, c.left);
    }
    // Two classes' columns: the one compared is the later class's, which is then read
    // for each row of the other, whose value is known first. Columns stored alike are
    // given with the mirror form, and the search compares whichever class it reads
    // later; for the others a class that a condition of its own narrows comes first,
    // so that only its rows that meet it are joined.
    if (const sqlText* column = optionalGroup_ == 0 ? plainColumn(c.right) : nullptr; column != nullptr &&
        narrowedGroups_.count(files_.fieldOf(field).group) != 0 &&
        resolveName(column->view(), errComparisonColumn, errComparisonColumn, other) == 0 &&
        narrowedGroups_.count(files_.fieldOf(other).group) == 0 && codeOf(mirrored(c.op), code)) {
      return compareWith(code, other, c.left);
    }
    return compareWith(code, field, c.right);
  }
  if (const sqlText* right = plainColumn(c.right); right != nullptr) {
    fref field;
    if (const errnum e = resolveName(right->view(), errComparisonColumn, errComparisonColumn, field); e != 0) {
      return e;
    }
    if (!codeOf(mirrored(c.op), code)) return errBadPredicate;
    return compareWith(code, field, c.left);
  }
  // Two expressions: a calculation that holds or not.
  printedExpression left;
  printedExpression right;
  if (const errnum e = printExpression(c.left, left); e != 0) return e;
  if (const errnum e = printExpression(c.right, right); e != 0) return e;
  const char* op = "=";
  switch (c.op) {
    case sqlCompareOp::lt: op = "<"; break;
    case sqlCompareOp::gt: op = ">"; break;
    case sqlCompareOp::ne: op = "<>"; break;
    case sqlCompareOp::ge: op = ">="; break;
    case sqlCompareOp::le: op = "<="; break;
    default: break;
  }
  return compareCalculated("(" + left.calc + ")" + op + "(" + right.calc + ")");
}

errnum sqlStatement::compileBetween(const sqlBetween& b) {
  if (const errnum e = item(itemOf(b.negated ? conditem::openNegated : conditem::openBracket)); e != 0) return e;
  if (const sqlText* name = plainColumn(b.tested); name != nullptr) {
    fref field;
    if (const errnum e = resolveName(name->view(), errBetweenColumn, errBetweenColumn, field); e != 0) return e;
    if (const errnum e = compareWith(condop::greaterEqual, field, b.low); e != 0) return e;
    if (const errnum e = item(itemOf(conditem::andJoin)); e != 0) return e;
    if (const errnum e = compareWith(condop::lessEqual, field, b.high); e != 0) return e;
  } else {
    printedExpression tested;
    printedExpression low;
    printedExpression high;
    if (const errnum e = printExpression(b.tested, tested); e != 0) return e;
    if (const errnum e = printExpression(b.low, low); e != 0) return e;
    if (const errnum e = printExpression(b.high, high); e != 0) return e;
    const std::string t = "(" + tested.calc + ")";
    if (const errnum e = compareCalculated(t + ">=(" + low.calc + ")&" + t + "<=(" + high.calc + ")"); e != 0) {
      return e;
    }
  }
  return item(itemOf(conditem::closeBracket));
}

errnum sqlStatement::compileIn(const sqlIn& in) {
  // The list is reversed: walk it in the order written.
  std::vector<const sqlLiteral*> values;
  for (const sqlLiteral* l = in.literals; l != nullptr; l = l->next) values.insert(values.begin(), l);
  if (values.empty()) return errBadPredicate;
  fref field;
  const sqlText* name = plainColumn(in.tested);
  printedExpression tested;
  if (name != nullptr) {
    if (const errnum e = resolveName(name->view(), errInColumn, errInColumn, field); e != 0) return e;
  } else if (const errnum e = printExpression(in.tested, tested); e != 0) {
    return e;
  }
  if (const errnum e = item(itemOf(in.negated ? conditem::openNegated : conditem::openBracket)); e != 0) return e;
  bool first = true;
  for (const sqlLiteral* l : values) {
    if (!first) {
      if (const errnum e = item(itemOf(conditem::orJoin)); e != 0) return e;
    }
    first = false;
    fval value;
    if (const errnum e = literalValue(*l, value); e != 0) return e;
    if (name != nullptr) {
      const int parameter = l->kind == sqlLiteralKind::parameter ? l->parameterNumber : 0;
      if (const errnum e = compare(condop::equal, field, &value, parameter); e != 0) return e;
      continue;
    }
    printedExpression v;
    if (const errnum e = printValue(value, v); e != 0) return e;
    if (const errnum e = compareCalculated("(" + tested.calc + ")=" + v.calc); e != 0) return e;
  }
  return item(itemOf(conditem::closeBracket));
}

errnum sqlStatement::compileRelation(const sqlRelation& r) {
  std::int32_t kind = 0;
  if (!findTable(r.table.view(), kind)) return errUnknownTable;
  dataContext* ctx = currentContext();
  if (ctx == nullptr) return errUnexpected;
  std::vector<dmslot*> slots;
  if (const errnum e = files_.slots(*ctx, slots); e != 0) return e;
  fref named;
  named.scope = scope_;
  named.setDirect(kind, 0);
  const int place = files_.placeOf(named);
  if (place < 1 || place > static_cast<int>(slots.size())) return errUnknownTable;
  // Every connection between the named class and another FROM class in the asked
  // direction: the child's record holds its parent's sequence number. CHILD OF t:
  // the other class is the child; PARENT OF t: t is.
  struct link {
    int child;
    int connection;
    int parent;
  };
  std::vector<link> links;
  for (int other = 1; other <= static_cast<int>(slots.size()); ++other) {
    if (other == place) continue;
    const int child = r.child ? other : place;
    const int parent = r.child ? place : other;
    const dmslot& c = *slots[static_cast<std::size_t>(child - 1)];
    const dmslot& p = *slots[static_cast<std::size_t>(parent - 1)];
    for (int n = 1; n <= shConnectionCount; ++n) {
      if (c.connection(n) == p.number()) links.push_back(link{child, n, parent});
    }
  }
  // Classes without a connection between them.
  if (links.empty()) return errBadPredicate;
  if (const errnum e = item(itemOf(r.negated ? conditem::openNegated : conditem::openBracket)); e != 0) return e;
  bool first = true;
  for (const link& l : links) {
    if (!first) {
      if (const errnum e = item(itemOf(conditem::orJoin)); e != 0) return e;
    }
    first = false;
    if (const errnum e = conditions_->connection(condop::connected, l.child, l.connection, l.parent, 0); e != 0) {
      return e;
    }
  }
  return item(itemOf(conditem::closeBracket));
}

errnum sqlStatement::compilePredicate(const sqlPredicate& p) {
  if (p.comparison != nullptr) return compileComparison(*p.comparison);
  if (p.between != nullptr) return compileBetween(*p.between);
  if (p.in != nullptr) return compileIn(*p.in);
  if (p.like != nullptr) {
    const sqlLike& l = *p.like;
    fref field;
    if (const errnum e = resolveName(l.column.view(), errLikeColumn, errLikeColumnNotInTables, field); e != 0) {
      return e;
    }
    if (l.pattern == nullptr) return errBadPredicate;
    fval pattern;
    if (const errnum e = literalValue(*l.pattern, pattern); e != 0) return e;
    const int parameter = l.pattern->kind == sqlLiteralKind::parameter ? l.pattern->parameterNumber : 0;
    return compare(l.negated ? condop::notLike : condop::like, field, &pattern, parameter);
  }
  if (p.isNull != nullptr) {
    fref field;
    if (const errnum e = resolveName(p.isNull->column.view(), errNullColumn, errNullColumnNotInTables, field);
        e != 0) {
      return e;
    }
    return compare(p.isNull->notNull ? condop::notNull : condop::isNull, field, nullptr);
  }
  if (p.relation != nullptr) return compileRelation(*p.relation);
  if (p.outerJoin != nullptr) return compileOuterJoin(*p.outerJoin);
  return errBadPredicate;
}

errnum sqlStatement::compileOuterJoin(const sqlOuterJoin& j) {
  // (ON condition) OR (the optional class has no record), its items marked as the
  // join's: the search decides by them alone whether a record of the class matches,
  // and delivers the class's empty row when none does.
  if (j.on == nullptr || j.tablePlace >= tables_.size()) return errUnexpected;
  fref optional;
  optional.scope = scope_;
  optional.setDirect(tables_[j.tablePlace], 1);
  conditions_->markjoin(true);
  optionalGroup_ = static_cast<int>(j.tablePlace) + 1;
  errnum e = item(itemOf(conditem::openBracket));
  if (e == 0) e = compileOr(j.on);
  optionalGroup_ = 0;
  if (e == 0) e = item(itemOf(conditem::orJoin));
  if (e == 0) e = compare(condop::noRecord, optional, nullptr);
  if (e == 0) e = item(itemOf(conditem::closeBracket));
  conditions_->markjoin(false);
  return e;
}
