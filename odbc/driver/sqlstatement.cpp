// The SELECT executor; see sqlstatement.h.
#include "odbc/driver/sqlstatement.h"

#include "engine/base/context/curcontext.h"
#include "engine/base/context/searchfiles.h"
#include "engine/base/context/varregistry.h"
#include "engine/base/ftyp.h"
#include "engine/base/shortstr.h"
#include "engine/base/sqlservices.h"
#include "engine/base/stubs.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmfindcursor.h"
#include "engine/store/dmmanager.h"
#include "engine/store/fmtdef.h"
#include "odbc/driver/fieldtypes.h"

namespace {

// Status of a sequence-number seek that found no further record.
constexpr errnum seekNoRecord = 23;
// "As stored": the field's own type.
constexpr std::int32_t storedType = 127;
constexpr int nameCapacity = 255;

shortstr nameOf(const sqlText& text) {
  return shortstr(nameCapacity, text.chars, static_cast<int>(text.length), csNative);
}

// The column text of an expression that is one plain column reference; null otherwise.
const sqlText* plainColumn(const sqlExpression* e) noexcept {
  if (e == nullptr || e->left != nullptr || e->term == nullptr) return nullptr;
  const sqlTerm* t = e->term;
  if (t->left != nullptr || t->factor == nullptr || t->factor->sign != sqlSign::none) return nullptr;
  const sqlPrimary* p = t->factor->primary;
  if (p == nullptr || p->kind != sqlPrimaryKind::column || p->literal == nullptr) return nullptr;
  return &p->literal->text;
}

// A row is read under the update semaphore of every multi-user data file (a shared
// hold on a read-only file): another workstation's commit is never seen half done,
// and blocks it changed are read afresh (dmfile::beginupdate). The wait for the
// semaphore ends after the settings' lock time-out with 1028. The hold ends with the
// guard; a context that was not active before is finished again (nothing to commit).
class rowReadHold {
 public:
  explicit rowReadHold(dataContext& ctx) noexcept : ctx_(ctx), wasActive_(ctx.isActive()) {}
  ~rowReadHold() {
    for (dmfile* f : held_) f->endupdate(ctx_, false);
    if (!wasActive_ && ctx_.isActive()) (void)ctx_.finish(false, ctx_.isBusy());
  }
  rowReadHold(const rowReadHold&) = delete;
  rowReadHold& operator=(const rowReadHold&) = delete;

  // 0, or the error of the first file that could not be held (the latch cleared).
  [[nodiscard]] errnum take() {
    dmmanager* m = ctx_.manager();
    for (dmfile* f = m != nullptr ? m->files() : nullptr; f != nullptr; f = f->next()) {
      // A file this process updates already holds the semaphore.
      if (!f->multiUser() || f->writer() != nullptr) continue;
      if (const errnum e = f->beginupdate(ctx_, true); e != 0) {
        ctx_.clearError();
        return e;
      }
      held_.push_back(f);
    }
    return 0;
  }

 private:
  dataContext& ctx_;
  bool wasActive_;
  std::vector<dmfile*> held_;
};

// The login table and its columns.
constexpr std::string_view loginTable = "ODBCUSERS";
constexpr std::string_view loginUserField = "ODBCUSERNAME";
constexpr std::string_view loginPasswordField = "ODBCPASSWORD";
constexpr std::string_view loginMaskField = "ODBCACCESSMASK";

// Names compared without regard to the case of ASCII letters.
bool sameName(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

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

// A literal as a typed value: 0, or stub for what needs the calculations (parameters).
// Quoted texts lose their enclosing apostrophes (the lexer has undoubled the inner ones).
void literalValue(const sqlLiteral& literal, fval& out) {
  switch (literal.kind) {
    case sqlLiteralKind::quoted: {
      std::string_view t = literal.text.view();
      if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') t = t.substr(1, t.size() - 2);
      out.setString(shortstr(nameCapacity, t.data(), static_cast<int>(t.size()), csNative));
      return;
    }
    case sqlLiteralKind::number: {
      const double v = literal.number;
      constexpr double intLow = -2147483648.0;
      constexpr double intHigh = 2147483647.0;
      if (v >= intLow && v <= intHigh && static_cast<double>(static_cast<std::int32_t>(v)) == v) {
        out.setInteger(static_cast<std::int32_t>(v));
      } else {
        constexpr int floating = 255;
        out.setNumber(v, floating);
      }
      return;
    }
    case sqlLiteralKind::null:
      out.setNull(storedType, noSubtype);
      return;
    default:
      raiseStub("sqlStatement::bindParameterValue");
  }
}

// The literal of an expression that is one number or quoted text (a leading minus
// sign negates a number); null otherwise.
const sqlLiteral* plainLiteral(const sqlExpression* e, bool& negate) noexcept {
  negate = false;
  if (e == nullptr || e->left != nullptr || e->term == nullptr) return nullptr;
  const sqlTerm* t = e->term;
  if (t->left != nullptr || t->factor == nullptr) return nullptr;
  const sqlPrimary* p = t->factor->primary;
  if (p == nullptr || p->literal == nullptr) return nullptr;
  if (p->kind != sqlPrimaryKind::number && p->kind != sqlPrimaryKind::quoted) return nullptr;
  if (t->factor->sign == sqlSign::minus) {
    if (p->kind != sqlPrimaryKind::number) return nullptr;
    negate = true;
  }
  return p->literal;
}

varRegistry& channel() {
  varRegistry* c = currentChannel();
  if (c == nullptr) raiseError(engineStartError() != 0 ? engineStartError() : errUnexpected);
  return *c;
}

}  // namespace

errnum sqlStatement::prepare(const sqlSelectNode& select, tqappfile* library,
                             const sqlParameterSource* /*params*/,
                             std::unique_ptr<sqlStatement>& out) {
  out.reset();
  std::unique_ptr<sqlStatement> s(new sqlStatement());
  s->scope_.owner = library;
  if (const errnum e = s->compileFrom(select.tables); e != 0) return e;
  // The steps that need the engine's search and calculations.
  if (select.grouping != nullptr) raiseStub("sqlStatement::compileGroupBy");
  if (select.quantifier == sqlQuantifier::distinct) raiseStub("sqlStatement::addDistinctOrder");
  if (const errnum e = s->compileSelectList(select.items); e != 0) return e;
  if (select.ordering != nullptr) {
    if (const errnum e = s->compileOrderBy(select.ordering); e != 0) return e;
  }
  if (s->tables_.size() > 1) raiseStub("sqlStatement::openSearch");
  if (select.condition != nullptr) {
    if (const errnum e = s->compileConditions(select.condition); e != 0) return e;
  }
  out = std::move(s);
  return 0;
}

errnum sqlStatement::prepareLoginRead(tqappfile* library, std::unique_ptr<sqlStatement>& out) {
  out.reset();
  std::unique_ptr<sqlStatement> s(new sqlStatement());
  s->scope_.owner = library;
  s->driverRead_ = true;
  std::int32_t kind = 0;
  if (library == nullptr || !curFindGroupIdent(s->scope_, shortstr(nameCapacity, loginTable.data(),
                                                                   static_cast<int>(loginTable.size()),
                                                                   csNative),
                                               kind)) {
    return errUnknownTable;
  }
  s->tables_.push_back(kind);
  for (const std::string_view field : {loginUserField, loginPasswordField, loginMaskField}) {
    fref ref;
    if (!s->resolveColumn(field, ref)) return errUnknownColumn;
    if (const errnum e = s->addColumn(ref); e != 0) return e;
  }
  out = std::move(s);
  return 0;
}

bool sqlStatement::isLoginPassword(const fref& ref) const {
  shortstr name(nameCapacity);
  curRefNameTextOpt(ref, false, name);
  std::string_view field(reinterpret_cast<const char*>(name.data()), static_cast<std::size_t>(name.length()));
  if (const std::size_t point = field.rfind('.'); point != std::string_view::npos) field.remove_prefix(point + 1);
  if (!sameName(field, loginPasswordField)) return false;
  for (const std::int32_t kind : tables_) {
    if (!frefSameScope(ref.scope, ref.rawGroup(), scope_, kind)) continue;
    shortstr group(nameCapacity);
    curGroupName(scope_, kind, group);
    return sameName(std::string_view(reinterpret_cast<const char*>(group.data()),
                                     static_cast<std::size_t>(group.length())),
                    loginTable);
  }
  return false;
}

errnum sqlStatement::compileFrom(const sqlTableRef* tables) {
  // The list is reversed: the head is the table written last.
  std::vector<std::int32_t> kinds;
  for (const sqlTableRef* t = tables; t != nullptr; t = t->next) {
    if (!t->alias.isNull() && t->alias.length != 0) raiseStub("sqlStatement::substituteAlias");
    std::int32_t kind = 0;
    if (scope_.owner == nullptr || !curFindGroupIdent(scope_, nameOf(t->name), kind)) {
      return errUnknownTable;
    }
    kinds.insert(kinds.begin(), kind);
  }
  if (kinds.empty()) return errUnknownTable;
  tables_ = std::move(kinds);
  return 0;
}

bool sqlStatement::inTables(const fref& ref) const noexcept {
  for (const std::int32_t kind : tables_) {
    if (frefSameScope(ref.scope, ref.rawGroup(), scope_, kind)) return true;
  }
  return false;
}

bool sqlStatement::resolveColumn(std::string_view name, fref& out) const {
  const shortstr text(nameCapacity, name.data(), static_cast<int>(name.size()), csNative);
  if (curResolveFieldName(scope_, text, out) && inTables(out)) return true;
  // A field name that another class has too: as a field of each FROM table in turn.
  if (name.find('.') != std::string_view::npos) return false;
  for (const std::int32_t kind : tables_) {
    shortstr qualified(nameCapacity);
    curGroupName(scope_, kind, qualified);
    std::string full(reinterpret_cast<const char*>(qualified.data()),
                     static_cast<std::size_t>(qualified.length()));
    full += '.';
    full += name;
    const shortstr fullText(nameCapacity, full.data(), static_cast<int>(full.size()), csNative);
    if (curResolveFieldName(scope_, fullText, out) && inTables(out)) return true;
  }
  return false;
}

errnum sqlStatement::addColumn(const fref& ref) {
  sqlColumnInfo info;
  shortstr name(nameCapacity);
  curRefNameTextOpt(ref, false, name);
  std::string_view title(reinterpret_cast<const char*>(name.data()), static_cast<std::size_t>(name.length()));
  // The field's own name, without its class.
  if (const std::size_t point = title.rfind('.'); point != std::string_view::npos) {
    info.table.assign(title.substr(0, point));
    title.remove_prefix(point + 1);
  }
  info.title.assign(title);
  ftyp type;
  shortstr className(nameCapacity);
  channel().fieldType(ref, type, className);
  info.type = type.type;
  info.subtype = type.subtype;
  info.length = type.length;
  columns_.push_back(ref);
  info_.push_back(std::move(info));
  return 0;
}

errnum sqlStatement::addClassColumns(std::int32_t kind) {
  fmtdef* definition = nullptr;
  varGroup* group = channel().findClassGroup(*currentContext(), scope_, kind, definition);
  if (group == nullptr || definition == nullptr) return errUnknownTable;
  const int count = definition->fieldcount();
  for (int n = 1; n <= count; ++n) {
    shortstr name(nameCapacity);
    definition->fieldname(n, name);
    const std::string_view text(reinterpret_cast<const char*>(name.data()),
                                static_cast<std::size_t>(name.length()));
    if (text.empty() || text.find('?') != std::string_view::npos) continue;
    if (!channel().fieldVisible(*group, static_cast<std::int16_t>(n))) continue;
    fref ref;
    ref.scope = scope_;
    ref.setDirect(kind, static_cast<std::int16_t>(n));
    if (!fieldIsNotBinary(ref)) continue;
    if (!driverRead_ && isLoginPassword(ref)) continue;
    if (const errnum e = addColumn(ref); e != 0) return e;
  }
  return 0;
}

errnum sqlStatement::compileSelectList(const sqlSelectItem* items) {
  // The list is reversed: collect it, then walk it in the order written.
  std::vector<const sqlSelectItem*> written;
  for (const sqlSelectItem* i = items; i != nullptr; i = i->next) written.insert(written.begin(), i);
  for (const sqlSelectItem* item : written) {
    if (item->star) {
      if (item->qualifier.isNull()) {
        for (const std::int32_t kind : tables_) {
          if (const errnum e = addClassColumns(kind); e != 0) return e;
        }
        continue;
      }
      std::int32_t kind = 0;
      if (!curFindGroupIdent(scope_, nameOf(item->qualifier), kind)) return errUnknownTable;
      bool found = false;
      for (const std::int32_t t : tables_) found = found || t == kind;
      if (!found) return errUnknownTable;
      if (const errnum e = addClassColumns(kind); e != 0) return e;
      continue;
    }
    const sqlText* column = plainColumn(item->expression);
    if (column == nullptr) raiseStub("sqlStatement::makeCalcColumn");
    fref ref;
    if (!resolveColumn(column->view(), ref)) return errUnknownColumn;
    if (!driverRead_ && isLoginPassword(ref)) return errPasswordNotReadable;
    if (const errnum e = addColumn(ref); e != 0) return e;
  }
  return 0;
}

errnum sqlStatement::item(std::int32_t code) {
  searchfiles none;
  return curConvertSearch(none, *conditions_, code, fref(), nullptr);
}

errnum sqlStatement::compare(condop op, const fref& field, fval* value) {
  searchfiles files;
  fref file;
  file.scope = scope_;
  file.setDirect(tables_.front(), 0);
  (void)files.add(file);
  return curConvertSearch(files, *conditions_, itemOf(op), field, value);
}

errnum sqlStatement::compileConditions(const sqlOrLevel* condition) {
  conditions_ = std::make_unique<dmcondtree>();
  if (const errnum e = item(itemOf(conditem::begin)); e != 0) return e;
  if (const errnum e = compileOr(condition); e != 0) return e;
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
  return bracket ? item(itemOf(conditem::closeBracket)) : 0;
}

errnum sqlStatement::compilePredicate(const sqlPredicate& p) {
  // A column of the FROM class named by a column reference or its text.
  auto column = [this](std::string_view name, fref& out) -> errnum {
    if (!resolveColumn(name, out)) return errUnknownColumn;
    if (!driverRead_ && isLoginPassword(out)) return errPasswordNotReadable;
    return 0;
  };
  auto literal = [](const sqlExpression* e, fval& out) {
    bool negate = false;
    const sqlLiteral* l = plainLiteral(e, negate);
    if (l == nullptr) raiseStub("sqlStatement::makeCalcCondition");
    sqlLiteral copy = *l;
    if (negate) copy.number = -copy.number;
    literalValue(copy, out);
  };
  if (p.comparison != nullptr) {
    const sqlComparison& c = *p.comparison;
    sqlCompareOp op = c.op;
    const sqlText* name = plainColumn(c.left);
    const sqlExpression* other = c.right;
    if (name == nullptr) {
      name = plainColumn(c.right);
      other = c.left;
      op = mirrored(op);
    }
    condop code = condop::equal;
    if (name == nullptr || plainColumn(other) != nullptr) raiseStub("sqlStatement::makeCalcCondition");
    if (!codeOf(op, code)) raiseStub("sqlStatement::openSearch");
    fref field;
    if (const errnum e = column(name->view(), field); e != 0) return e;
    fval value;
    literal(other, value);
    return compare(code, field, &value);
  }
  if (p.between != nullptr) {
    const sqlBetween& b = *p.between;
    const sqlText* name = plainColumn(b.tested);
    if (name == nullptr) raiseStub("sqlStatement::makeCalcCondition");
    fref field;
    if (const errnum e = column(name->view(), field); e != 0) return e;
    fval low;
    fval high;
    literal(b.low, low);
    literal(b.high, high);
    if (const errnum e = item(itemOf(b.negated ? conditem::openNegated : conditem::openBracket)); e != 0) return e;
    if (const errnum e = compare(condop::greaterEqual, field, &low); e != 0) return e;
    if (const errnum e = item(itemOf(conditem::andJoin)); e != 0) return e;
    if (const errnum e = compare(condop::lessEqual, field, &high); e != 0) return e;
    return item(itemOf(conditem::closeBracket));
  }
  if (p.in != nullptr) {
    const sqlIn& in = *p.in;
    const sqlText* name = plainColumn(in.tested);
    if (name == nullptr) raiseStub("sqlStatement::makeCalcCondition");
    fref field;
    if (const errnum e = column(name->view(), field); e != 0) return e;
    // The list is reversed: walk it in the order written.
    std::vector<const sqlLiteral*> values;
    for (const sqlLiteral* l = in.literals; l != nullptr; l = l->next) values.insert(values.begin(), l);
    if (values.empty()) return errUnexpected;
    if (const errnum e = item(itemOf(in.negated ? conditem::openNegated : conditem::openBracket)); e != 0) return e;
    bool first = true;
    for (const sqlLiteral* l : values) {
      if (!first) {
        if (const errnum e = item(itemOf(conditem::orJoin)); e != 0) return e;
      }
      first = false;
      fval value;
      literalValue(*l, value);
      if (const errnum e = compare(condop::equal, field, &value); e != 0) return e;
    }
    return item(itemOf(conditem::closeBracket));
  }
  if (p.like != nullptr) {
    const sqlLike& l = *p.like;
    fref field;
    if (const errnum e = column(l.column.view(), field); e != 0) return e;
    if (l.pattern == nullptr || l.pattern->kind != sqlLiteralKind::quoted) raiseStub("sqlStatement::bindParameterValue");
    fval pattern;
    literalValue(*l.pattern, pattern);
    return compare(l.negated ? condop::notLike : condop::like, field, &pattern);
  }
  if (p.isNull != nullptr) {
    fref field;
    if (const errnum e = column(p.isNull->column.view(), field); e != 0) return e;
    return compare(p.isNull->notNull ? condop::notNull : condop::isNull, field, nullptr);
  }
  raiseStub("sqlStatement::compileRelation");
}

errnum sqlStatement::compileOrderBy(const sqlOrderItem* ordering) {
  // The list is reversed: the head is the item written last.
  std::vector<const sqlOrderItem*> written;
  for (const sqlOrderItem* o = ordering; o != nullptr; o = o->next) {
    if (static_cast<int>(written.size()) == orderColumnsMax) return errTooManyOrderColumns;
    written.insert(written.begin(), o);
  }
  dataContext* ctx = currentContext();
  if (ctx == nullptr) return errUnexpected;
  searchfiles files;
  fref file;
  file.scope = scope_;
  file.setDirect(tables_.front(), 0);
  (void)files.add(file);
  for (const sqlOrderItem* o : written) {
    const std::string_view text = o->column.view();
    fref field;
    const bool number = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    if (number) {
      // The place of a select column.
      constexpr std::size_t digitsMax = 9;
      if (text.size() > digitsMax) return errUnknownOrderColumn;
      int place = 0;
      for (const char c : text) place = place * 10 + (c - '0');
      if (place < 1 || place > columnCount()) return errUnknownOrderColumn;
      field = columns_[static_cast<std::size_t>(place - 1)];
    } else if (!resolveColumn(text, field)) {
      const shortstr name(nameCapacity, text.data(), static_cast<int>(text.size()), csNative);
      fref elsewhere;
      return curResolveFieldName(scope_, name, elsewhere) ? errOrderColumnNotInTables : errUnknownOrderColumn;
    }
    if (!driverRead_ && isLoginPassword(field)) return errPasswordNotReadable;
    dmsortfield s;
    s.field = files.fieldOf(field);
    s.code = files.storagecode(*ctx, field);
    s.descending = o->direction == sqlDirection::desc;
    if (s.field.empty() || s.code == 0) return errUnknownOrderColumn;
    sort_.push_back(s);
  }
  return 0;
}

errnum sqlStatement::fetchFound(dataContext& ctx) {
  const bool opening = cursor_ == nullptr;
  if (opening) {
    fref file;
    file.scope = scope_;
    file.setDirect(tables_.front(), 0);
    curFindArgs args;
    args.conditions = std::move(conditions_);
    if (!sort_.empty()) args.sort = &sort_;
    if (const errnum e = curMakeFindCursor(file, false, std::move(args), cursor_); e != 0) return e;
  }
  auto* find = dynamic_cast<dmfindcursor*>(cursor_.get());
  if (find == nullptr) return errUnexpected;
  fref first;
  first.scope = scope_;
  first.setDirect(tables_.front(), 1);
  for (;;) {
    const errnum e = cursor_->fetch(opening && lastSequence_ == 0 ? dmfetch::first : dmfetch::next, false, false);
    if (e == stNoMore || e == stNotFound) {
      ended_ = true;
      cursor_.reset();
      return fetchNoMore;
    }
    if (e != 0) return e;
    const std::uint32_t sequence = find->current().sequence();
    std::uint32_t found = 0;
    const errnum s = ctx.seekSequence(first, sequence, true, found);
    lastSequence_ = sequence;
    // A record removed since the cursor saw it is not returned.
    if (s == seekNoRecord || (s == 0 && found != sequence)) continue;
    return s;
  }
}

errnum sqlStatement::fetch() {
  if (ended_) return fetchNoMore;
  if (conditions_ != nullptr || !sort_.empty() || cursor_ != nullptr) {
    dataContext* c = currentContext();
    if (c == nullptr) return errUnexpected;
    rowReadHold hold(*c);
    if (const errnum h = hold.take(); h != 0) return h;
    return fetchFound(*c);
  }
  fref first;
  first.scope = scope_;
  first.setDirect(tables_.front(), 1);
  std::uint32_t found = 0;
  dataContext* ctx = currentContext();
  if (ctx == nullptr) return errUnexpected;
  rowReadHold hold(*ctx);
  if (const errnum h = hold.take(); h != 0) return h;
  const errnum e = ctx->seekSequence(first, lastSequence_ + 1, true, found);
  if (e == seekNoRecord) {
    ended_ = true;
    return fetchNoMore;
  }
  if (e != 0) return e;
  lastSequence_ = found;
  return 0;
}

void sqlStatement::value(int n, fval& out) const {
  curGetFieldValue(columns_[static_cast<std::size_t>(n - 1)], storedType, noSubtype, out);
}
