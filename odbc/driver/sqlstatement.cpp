// The SELECT executor; see sqlstatement.h.
#include "odbc/driver/sqlstatement.h"

#include <charconv>
#include <optional>
#include <cmath>

#include "engine/context/curcontext.h"
#include "engine/context/searchfiles.h"
#include "engine/context/varregistry.h"
#include "engine/base/ftyp.h"
#include "platform/scopeguard/scopeguard.h"
#include "engine/base/shortstr.h"
#include "engine/base/enginestart.h"
#include "engine/base/stubs.h"
#include "engine/store/crb.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmfindcursor.h"
#include "engine/store/dmformat.h"
#include "engine/store/dmkey.h"
#include "engine/store/dmslot.h"
#include "engine/store/dmmanager.h"
#include "engine/store/fmtdef.h"
#include "engine/base/storagecodes.h"
#include "engine/base/strutil.h"
#include "engine/calc/calcsearchfield.h"
#include "engine/calc/calcheld.h"
#include "engine/calc/calctokens.h"
#include "engine/store/dmcurrentrows.h"
#include "odbc/driver/fieldtypes.h"
#include "odbc/driver/storablebound.h"

namespace {

// Status of a sequence-number seek that found no further record.
constexpr errnum seekNoRecord = 23;
// "As stored": the field's own type.
constexpr std::int32_t storedType = 127;
constexpr int nameCapacity = 255;
// Rows of one class read under one hold of the update semaphore: the semaphore is
// held for a few dozen record reads at most, and never while the client works.
constexpr std::size_t readAheadRows = 64;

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
    if (!wasActive_ && ctx_.isActive()) ctx_.finish(false, {.keepBusy = ctx_.isBusy()}).ignore();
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

// A number in the calculation language's neutral form (a point as decimal
// character, never the local one); negative numbers bracketed.
// Precondition: v is finite.
std::string numberText(double v) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(v));
  std::string text(buffer, r.ptr);
  return v < 0 ? "(-" + text + ")" : text;
}

// A text as a quoted calculation literal: apostrophes doubled.
std::string quotedText(std::string_view t) {
  std::string out = "'";
  for (const char c : t) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

// The text of a quoted SQL literal without its enclosing apostrophes (the lexer has
// undoubled the inner ones).
std::string_view unquoted(std::string_view t) noexcept {
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') t = t.substr(1, t.size() - 2);
  return t;
}

// Engine functions by the type of their result.
constexpr std::string_view dateFunctions[] = {"dat", "dim"};
constexpr std::string_view numberFunctions[] = {"pos", "len", "dtcy", "dty", "abs", "acos", "asc",
                                                "asin", "atan", "atan2", "cos", "exp", "ln", "log",
                                                "mod", "pwr", "rnd", "sin", "sqr", "tan"};

// Result column types of computed columns.
constexpr std::int32_t textLength = 32000;
// The driver reads type 35 as a short integer.
constexpr std::int32_t shortIntegerType = ftItemCode;
constexpr std::int32_t numberLength = 10;
constexpr std::int32_t dateLength = 20;
constexpr std::uint8_t dateSubtype = 1;
constexpr std::size_t titleMax = 255;
// The length of a count's column.
constexpr std::int32_t countLength = 8;

sqlColumnInfo typeOf(std::int32_t type, std::int32_t length, std::uint8_t subtype) {
  sqlColumnInfo i;
  i.type = type;
  i.length = length;
  i.subtype = subtype;
  return i;
}

varRegistry& channel() {
  varRegistry* c = currentChannel();
  if (c == nullptr) raiseError(engineStartError() != 0 ? engineStartError() : errUnexpected);
  return *c;
}

}  // namespace


sqlStatement::sqlStatement() = default;
sqlStatement::~sqlStatement() = default;

errnum sqlStatement::prepare(const sqlSelectNode& select, tqappfile* library,
                             const sqlParameterSource* params,
                             std::unique_ptr<sqlStatement>& out) {
  out.reset();
  std::unique_ptr<sqlStatement> s(new sqlStatement());
  s->scope_.owner = library;
  s->params_ = params;
  if (const errnum e = s->compileFrom(select.tables); e != 0) return e;
  s->distinct_ = select.quantifier == sqlQuantifier::distinct;
  // Grouping and aggregates: a pass of their own (sqlgroup.cpp).
  bool grouped = select.grouping != nullptr;
  for (const sqlSelectItem* i = select.items; i != nullptr && !grouped; i = i->next) {
    grouped = i->expression != nullptr && sqlHasAggregate(i->expression);
  }
  if (grouped) {
    if (const errnum e = s->prepareGrouped(select); e != 0) return e;
    s->params_ = nullptr;
    out = std::move(s);
    return 0;
  }
  if (const errnum e = s->compileSelectList(select.items); e != 0) return e;
  if (select.ordering != nullptr) {
    if (const errnum e = s->compileOrderBy(select.ordering); e != 0) return e;
  }
  if (const errnum e = s->addDistinctOrder(); e != 0) return e;
  if (select.condition != nullptr) {
    if (const errnum e = s->compileConditions(select.condition); e != 0) return e;
  }
  s->usePlan_ = s->tables_.size() > 1 || s->distinct_ || !s->planFields_.empty();
  s->params_ = nullptr;
  out = std::move(s);
  return 0;
}

errnum sqlStatement::reopen(const sqlSelectNode& select, const sqlParameterSource* params) {
  cursor_.reset();
  plan_.reset();
  conditions_.reset();
  emptyPlaces_.clear();
  lastSequence_ = 0;
  ended_ = false;
  foundTheOnlyRow_ = false;
  // Rows read ahead for the execution before are not this one's.
  aheadRows_ = aheadNext_ = aheadCurrent_ = 0;
  aheadError_ = 0;
  aheadMarks_.clear();
  if (!catalogueUnchanged()) {
    // The FROM classes are looked up again as a new preparation would: a class that
    // another workstation renamed or removed, or whose stored definition no longer
    // admits the connection's access mask, is unknown now.
    checkedGenerations_.clear();
    // Taken first: a change committed while the classes are looked up is looked
    // up again next time.
    std::vector<std::uint32_t> generations = fileGenerations();
    std::size_t place = tables_.size();
    for (const sqlTableRef* t = select.tables; t != nullptr; t = t->next) {  // reversed
      std::int32_t kind = 0;
      if (place == 0 || !curFindGroupIdent(scope_, nameOf(t->name), kind) || kind != tables_[place - 1]) {
        ended_ = true;
        return errUnknownTable;
      }
      --place;
    }
    if (place != 0) {
      ended_ = true;
      return errUnknownTable;
    }
    checkedGenerations_ = std::move(generations);
  }
  if (select.condition == nullptr) return 0;
  params_ = params;
  const errnum e = compileConditions(select.condition);
  params_ = nullptr;
  if (e != 0) {
    conditions_.reset();
    ended_ = true;
  }
  return e;
}

std::vector<std::uint32_t> sqlStatement::fileGenerations() const {
  dataContext* ctx = currentContext();
  std::vector<dmslot*> slots;
  if (ctx == nullptr || files_.slots(*ctx, slots) != 0) return {};
  std::vector<std::uint32_t> out;
  for (dmslot* slot : slots) {
    dmfile& file = slot->file();
    // What another workstation committed since is noticed now (a read of the file's
    // change counter): it moves the generation.
    (void)file.checkchanges();
    out.push_back(file.generation());
  }
  return out;
}

bool sqlStatement::catalogueUnchanged() const {
  if (checkedGenerations_.empty()) return false;
  return fileGenerations() == checkedGenerations_;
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
  fref file;
  file.scope = s->scope_;
  file.setDirect(kind, 0);
  (void)s->files_.add(file);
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
  // The list is reversed: collect it, then walk it in the order written.
  std::vector<const sqlTableRef*> written;
  for (const sqlTableRef* t = tables; t != nullptr; t = t->next) written.insert(written.begin(), t);
  if (written.empty()) return errUnknownTable;
  for (const sqlTableRef* t : written) {
    std::int32_t kind = 0;
    if (scope_.owner == nullptr || !curFindGroupIdent(scope_, nameOf(t->name), kind)) {
      return errUnknownTable;
    }
    // One class twice (a join of a class with itself) cannot be told apart.
    for (const std::int32_t k : tables_) {
      if (k == kind) return errUnknownTable;
    }
    tables_.push_back(kind);
    fref file;
    file.scope = scope_;
    file.setDirect(kind, 0);
    if (files_.add(file) != static_cast<int>(tables_.size())) return errUnknownTable;
    const std::string_view alias = t->alias.view();
    if (!alias.empty() && !sameName(alias, t->name.view())) {
      aliases_.push_back(aliasPair{std::string(t->name.view()), std::string(alias)});
    }
  }
  return 0;
}

bool sqlStatement::substituteAlias(std::string_view name, std::string& out) const {
  out.assign(name);
  if (aliases_.empty() || name.find('.') == std::string_view::npos) return true;
  // The qualifiers: every name before the last point.
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t point = name.find('.'); point != std::string_view::npos; point = name.find('.', start)) {
    parts.emplace_back(name.substr(start, point - start));
    start = point + 1;
  }
  const std::string_view last = name.substr(start);
  for (const aliasPair& pair : aliases_) {
    for (const std::string& q : parts) {
      if (sameName(q, pair.table)) return false;
    }
    bool replaced = false;
    for (std::string& q : parts) {
      if (sameName(q, pair.alias)) {
        q = pair.table;
        replaced = true;
        break;
      }
    }
    if (replaced) break;
  }
  out.clear();
  for (const std::string& q : parts) {
    out += q;
    out += '.';
  }
  out += last;
  return true;
}

bool sqlStatement::findTable(std::string_view name, std::int32_t& kind) const {
  std::string table(name);
  for (const aliasPair& pair : aliases_) {
    if (sameName(name, pair.table)) return false;
    if (sameName(name, pair.alias)) {
      table = pair.table;
      break;
    }
  }
  const shortstr text(nameCapacity, table.data(), static_cast<int>(table.size()), csNative);
  if (!curFindGroupIdent(scope_, text, kind)) return false;
  for (const std::int32_t t : tables_) {
    if (t == kind) return true;
  }
  return false;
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

errnum sqlStatement::resolveName(std::string_view name, errnum unknown, errnum notInTables,
                                 fref& out) const {
  std::string text;
  if (!substituteAlias(name, text)) return unknown;
  if (!resolveColumn(text, out)) {
    const shortstr full(nameCapacity, text.data(), static_cast<int>(text.size()), csNative);
    fref elsewhere;
    return curResolveFieldName(scope_, full, elsewhere) ? notInTables : unknown;
  }
  if (!driverRead_ && isLoginPassword(out)) return errPasswordNotReadable;
  // HAVING on the rows: only GROUP BY columns, so whole groups are kept or dropped.
  if (inHaving_ && groupColumnOf(out) < 0) return errSingleColumn;
  return 0;
}

std::string sqlStatement::calcName(const fref& ref) const {
  shortstr group(nameCapacity);
  curGroupName(scope_, ref.rawGroup(), group);
  shortstr name(nameCapacity);
  curRefNameTextOpt(ref, false, name);
  std::string_view field(reinterpret_cast<const char*>(name.data()), static_cast<std::size_t>(name.length()));
  if (const std::size_t point = field.rfind('.'); point != std::string_view::npos) field.remove_prefix(point + 1);
  std::string out(reinterpret_cast<const char*>(group.data()), static_cast<std::size_t>(group.length()));
  out += static_cast<char>(separators().fourth);
  out += field;
  return out;
}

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
    planFields_.push_back(std::make_shared<calcSearchField>(scope_, c.tokens.data(),
                                                            static_cast<std::int32_t>(c.tokens.size()), files_));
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
  int type = printed.typed ? printed.type.type : ftChar;
  if (printed.arithmetic && (type == ftInteger || type == ftNumber || type == shortIntegerType)) type = ftNumber;
  planFields_.push_back(
      std::make_shared<calcSearchField>(scope_, tokens.data(), static_cast<std::int32_t>(tokens.size()), files_));
  out.field = condfield{static_cast<std::int16_t>(files_.count() + static_cast<int>(planFields_.size())), 1};
  out.code = sortCodeOf(type);
  return 0;
}

const fref* sqlStatement::fieldColumn(std::size_t place) const noexcept {
  if (place >= columns_.size() || columns_[place].calc != nullptr) return nullptr;
  return &columns_[place].field;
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
  columns_.push_back(selectColumn{ref, nullptr, calcName(ref), {}, 0});
  info_.push_back(std::move(info));
  return 0;
}

bool sqlStatement::columnVisible(const fref& ref) const {
  fmtdef* definition = nullptr;
  dataContext* ctx = currentContext();
  const condfield field = files_.fieldOf(ref);
  if (ctx == nullptr || field.field <= 0) return false;
  varGroup* group = channel().findClassGroup(*ctx, scope_, ref.rawGroup(), definition);
  return group != nullptr && channel().fieldVisible(*group, field.field);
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

errnum sqlStatement::addCalcColumn(const sqlExpression* e) {
  printedExpression printed;
  selectItem_ = true;
  const errnum pe = printExpression(e, printed);
  selectItem_ = false;
  if (pe != 0) return pe;
  std::vector<std::uint8_t> tokens;
  if (const errnum c = compileCalc(printed.calc, tokens); c != 0) return c;
  sqlColumnInfo info = printed.typed ? printed.type : typeOf(ftChar, textLength, 0);
  // Arithmetic over numbers gives a number, whatever the first operand's type: an
  // integer column divided is not an integer.
  if (printed.arithmetic && (info.type == ftInteger || info.type == ftNumber || info.type == shortIntegerType)) {
    info = typeOf(ftNumber, numberLength, floatingDecimals);
  }
  info.title = printed.title.substr(0, titleMax);
  columns_.push_back(selectColumn{
      fref(), std::make_unique<calcHeldCalculation>(scope_, tokens.data(), static_cast<std::int32_t>(tokens.size()), false),
      printed.calc, tokens, 0});
  info_.push_back(std::move(info));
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
      if (!findTable(item->qualifier.view(), kind)) return errUnknownTable;
      if (const errnum e = addClassColumns(kind); e != 0) return e;
      continue;
    }
    const sqlText* column = plainColumn(item->expression);
    if (column == nullptr) {
      if (const errnum e = addCalcColumn(item->expression); e != 0) return e;
      continue;
    }
    fref ref;
    if (const errnum e = resolveName(column->view(), errUnknownColumn, errUnknownColumn, ref); e != 0) return e;
    if (const errnum e = addColumn(ref); e != 0) return e;
  }
  return 0;
}

// ---- the expression printer ----

errnum sqlStatement::printExpression(const sqlExpression* e, printedExpression& out) {
  if (e == nullptr || e->term == nullptr) return errInvalidScalar;
  if (e->left != nullptr) {
    if (const errnum x = printExpression(e->left, out); x != 0) return x;
    const char* op = e->op == sqlAddOp::minus ? "-" : "+";
    out.calc += op;
    out.title += op;
    out.compound = true;
    out.arithmetic = true;
  }
  return printTerm(e->term, out);
}

errnum sqlStatement::printTerm(const sqlTerm* t, printedExpression& out) {
  if (t == nullptr || t->factor == nullptr) return errInvalidScalar;
  if (t->left != nullptr) {
    if (const errnum x = printTerm(t->left, out); x != 0) return x;
    const char* op = t->op == sqlMulOp::divide ? "/" : "*";
    out.calc += op;
    out.title += op;
    out.compound = true;
    out.arithmetic = true;
  }
  return printFactor(*t->factor, out);
}

errnum sqlStatement::printFactor(const sqlFactor& f, printedExpression& out) {
  if (f.primary == nullptr) return errInvalidScalar;
  if (f.sign == sqlSign::minus) {
    // The negation of a bracket, so that it binds as written.
    out.calc += "-(";
    out.title += "-";
    out.compound = true;
    out.arithmetic = true;
    if (const errnum x = printPrimary(*f.primary, out); x != 0) return x;
    out.calc += ")";
    return 0;
  }
  return printPrimary(*f.primary, out);
}

errnum sqlStatement::printValue(fval& value, printedExpression& out) {
  sqlColumnInfo type;
  if (value.isNull()) {
    out.calc += "''";
    type = typeOf(ftChar, textLength, 0);
  } else if (value.type() == ftInteger || value.type() == ftNumber || value.type() == shortIntegerType) {
    double number = 0;
    int decimals = 0;
    bool ok = false;
    value.getNumber(number, decimals, ok);
    if (!ok || !std::isfinite(number)) return errInvalidScalar;
    out.calc += numberText(number);
    type = typeOf(ftNumber, numberLength, floatingDecimals);
  } else {
    shortstr text(nameCapacity);
    value.toText(text);
    out.calc += quotedText(std::string_view(reinterpret_cast<const char*>(text.data()),
                                            static_cast<std::size_t>(text.length())));
    type = typeOf(ftChar, textLength, 0);
  }
  if (!out.typed) {
    out.type = type;
    out.typed = true;
  }
  return 0;
}

errnum sqlStatement::printPrimary(const sqlPrimary& p, printedExpression& out) {
  auto record = [&out](const sqlColumnInfo& type) {
    if (out.typed) return;
    out.type = type;
    out.typed = true;
  };
  switch (p.kind) {
    case sqlPrimaryKind::number: {
      if (p.literal == nullptr || !std::isfinite(p.literal->number)) return errInvalidScalar;
      const std::string text = numberText(p.literal->number);
      out.calc += text;
      out.title += text;
      record(typeOf(ftNumber, numberLength, floatingDecimals));
      return 0;
    }
    case sqlPrimaryKind::quoted: {
      if (p.literal == nullptr) return errInvalidScalar;
      out.calc += quotedText(unquoted(p.literal->text.view()));
      out.title += p.literal->text.view();
      record(typeOf(ftChar, textLength, 0));
      return 0;
    }
    case sqlPrimaryKind::column: {
      if (p.literal == nullptr) return errInvalidScalar;
      fref ref;
      if (const errnum e = resolveName(p.literal->text.view(), errScalarColumn, errScalarColumnNotInTables, ref);
          e != 0) {
        return e;
      }
      if (printMode_ == printMode::groupItem) {
        // Outside an aggregate's argument: the group's value of a GROUP BY column.
        const int g = groupColumnOf(ref);
        if (g < 0) return errSingleColumn;
        out.marks.push_back(sqlGroupMark{out.calc.size(), sqlMarkKind::group, static_cast<std::size_t>(g)});
      } else {
        out.calc += calcName(ref);
      }
      std::string title;
      (void)substituteAlias(p.literal->text.view(), title);
      out.title += title;
      ftyp type;
      shortstr className(nameCapacity);
      channel().fieldType(ref, type, className);
      record(typeOf(type.type, type.length, type.subtype));
      return 0;
    }
    case sqlPrimaryKind::function: {
      const sqlFunctionCall* call = p.call;
      if (call == nullptr) return errInvalidScalar;
      if (call->kind != sqlCallKind::scalar) {
        // Aggregates: values of the grouping pass, only in select items and HAVING.
        if (printMode_ == printMode::argument) return errNestedAggregate;
        if (printMode_ != printMode::groupItem || group_ == nullptr) return errInvalidScalar;
        std::size_t index = 0;
        if (const errnum e = addAggregateNode(*call, index); e != 0) return e;
        const sqlAggregateNode& node = group_->aggregates[index];
        out.marks.push_back(sqlGroupMark{out.calc.size(), sqlMarkKind::aggregate, index});
        out.compound = true;
        switch (node.code) {
          case sqlAggregate::avg: out.title += "AVG("; break;
          case sqlAggregate::max: out.title += "MAX("; break;
          case sqlAggregate::min: out.title += "MIN("; break;
          case sqlAggregate::sum: out.title += "SUM("; break;
          default: out.title += "COUNT("; break;
        }
        if (node.kind == sqlAggregateKind::countStar) {
          out.title += '*';
        } else {
          printedExpression argument;
          const printMode saved = printMode_;
          printMode_ = printMode::argument;
          const bool selectItem = selectItem_;
          selectItem_ = true;
          const errnum e = printExpression(call->arguments, argument);
          selectItem_ = selectItem;
          printMode_ = saved;
          if (e != 0) return e;
          out.title += argument.title;
        }
        out.title += ')';
        if (node.code == sqlAggregate::count) {
          record(typeOf(ftInteger, countLength, 0));
        } else if (node.code == sqlAggregate::avg) {
          record(typeOf(ftNumber, numberLength, floatingDecimals));
        } else {
          record(node.argument);
        }
        return 0;
      }
      const std::string_view name = call->name.view();
      if (name.empty()) return errInvalidScalar;
      bool isDate = false;
      bool isNumber = false;
      for (const std::string_view f : dateFunctions) isDate = isDate || sameName(f, name);
      for (const std::string_view f : numberFunctions) isNumber = isNumber || sameName(f, name);
      record(isDate ? typeOf(ftDate, dateLength, dateSubtype)
                    : isNumber ? typeOf(ftNumber, numberLength, floatingDecimals) : typeOf(ftChar, textLength, 0));
      out.compound = true;
      out.calc += name;
      out.calc += '(';
      out.title += name;
      out.title += '(';
      // The arguments are reversed: walk them in the order written.
      std::vector<const sqlExpression*> arguments;
      for (const sqlExpression* a = call->arguments; a != nullptr; a = a->next) arguments.insert(arguments.begin(), a);
      bool first = true;
      for (const sqlExpression* a : arguments) {
        if (!first) {
          out.calc += static_cast<char>(separators().third);
          out.title += ',';
        }
        first = false;
        // Arguments do not make the call arithmetic.
        const bool arithmetic = out.arithmetic;
        if (const errnum e = printExpression(a, out); e != 0) return e;
        out.arithmetic = arithmetic;
      }
      out.calc += ')';
      out.title += ')';
      return 0;
    }
    case sqlPrimaryKind::nested: {
      out.calc += '(';
      out.title += '(';
      out.compound = true;
      if (const errnum e = printExpression(p.nested, out); e != 0) return e;
      out.calc += ')';
      out.title += ')';
      return 0;
    }
    case sqlPrimaryKind::parameter: {
      // A select item takes no parameter.
      if (selectItem_) return errUnknownColumn;
      fval v;
      if (const errnum e = parameterValue(p.parameterNumber, v); e != 0) return e;
      out.title += '?';
      return printValue(v, out);
    }
  }
  return errInvalidScalar;
}

errnum sqlStatement::parameterValue(int number, fval& out) const {
  if (params_ == nullptr || number < 1 || number > params_->count()) return errParameterMissing;
  return params_->value(number, out);
}

errnum sqlStatement::literalValue(const sqlLiteral& literal, fval& out) const {
  switch (literal.kind) {
    case sqlLiteralKind::quoted: {
      const std::string_view t = unquoted(literal.text.view());
      out.setString(shortstr(nameCapacity, t.data(), static_cast<int>(t.size()), csNative));
      return 0;
    }
    case sqlLiteralKind::number: {
      const double v = literal.number;
      constexpr double intLow = -2147483648.0;
      constexpr double intHigh = 2147483647.0;
      if (v >= intLow && v <= intHigh && static_cast<double>(static_cast<std::int32_t>(v)) == v) {
        out.setInteger(static_cast<std::int32_t>(v));
      } else {
        out.setNumber(v, floatingDecimals);
      }
      return 0;
    }
    case sqlLiteralKind::null:
      out.setNull(storedType, noSubtype);
      return 0;
    case sqlLiteralKind::parameter:
      return parameterValue(literal.parameterNumber, out);
    default:
      return errInvalidScalar;
  }
}

errnum sqlStatement::compileCalc(const std::string& text, std::vector<std::uint8_t>& tokens) const {
  std::int32_t errorStart = -1;
  std::int32_t errorEnd = -1;
  return curCompileParam(scope_, pkCalculation, reinterpret_cast<const std::uint8_t*>(text.data()),
                         static_cast<std::int32_t>(text.size()), csNative, tokens, errorStart, errorEnd);
}

// ---- conditions ----

errnum sqlStatement::item(std::int32_t code) {
  searchfiles none;
  return curConvertSearch(none, *conditions_, code, fref(), nullptr);
}

errnum sqlStatement::compare(condop op, const fref& field, fval* value) {
  // A number with more decimal places than the field keeps: compared through the
  // neighbouring values the field holds, never through the rounded number.
  if (value != nullptr && value->type() == ftNumber && !value->isNull()) {
    dataContext* ctx = currentContext();
    if (ctx == nullptr) return errUnexpected;
    if (const std::optional<int> places = storedDecimals(files_.storagecode(*ctx, field)); places.has_value()) {
      double number = 0;
      int decimals = 0;
      bool ok = false;
      value->getNumber(number, decimals, ok);
      if (ok) {
        if (const std::optional<storableComparison> form = storableForm(op, number, *places); form.has_value()) {
          return compareStorable(field, *form);
        }
      }
    }
  }
  return curConvertSearch(files_, *conditions_, itemOf(op), field, value);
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
    return compare(op, field, &value);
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
  if (const sqlText* column = plainColumn(e); column != nullptr) {
    fref source;
    if (resolveName(column->view(), errComparisonColumn, errComparisonColumn, source) == 0 &&
        files_.storagecode(*ctx, source) == code && keyStorageWidth(code) != 0 && !keyCodeIsText(code) &&
        columnVisible(source)) {
      calculation->setplainfield(files_.fieldOf(source));
    }
  }
  // The calculation knows which FROM classes it reads: the search evaluates it once
  // their records are current and may take the field's index range from it.
  const condvalue v = condvalue::calc(std::move(calculation), code);
  return curConvertSearch(files_, *conditions_, itemOf(op), field, nullptr, v.calculation);
}

errnum sqlStatement::compareCalculated(const std::string& calc) {
  std::vector<std::uint8_t> tokens;
  if (const errnum x = compileCalc(calc, tokens); x != 0) return x;
  const condvalue v = condvalue::calc(
      std::make_shared<calcSearchField>(scope_, tokens.data(), static_cast<std::int32_t>(tokens.size()), files_),
      scInteger);
  return curConvertSearch(files_, *conditions_, itemOf(condop::calcTrue), fref(), nullptr, v.calculation);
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
  conditions_ = std::make_unique<dmcondtree>();
  narrowedGroups_.clear();
  noteNarrowedClasses(condition);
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
    // for each row of the other, whose value is known first. A class that a condition
    // of its own narrows comes first, so that only its rows that meet it are joined.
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
      if (const errnum e = compare(condop::equal, field, &value); e != 0) return e;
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
    return compare(l.negated ? condop::notLike : condop::like, field, &pattern);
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
      sort_.push_back(s);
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
        sort_.push_back(s);
        continue;
      }
      field = *column;
    } else if (const errnum e = resolveName(text, errUnknownOrderColumn, errOrderColumnNotInTables, field); e != 0) {
      return e;
    }
    dmsortfield s;
    s.field = files_.fieldOf(field);
    s.code = files_.storagecode(*ctx, field);
    s.length = files_.textlength(*ctx, field);
    s.descending = o->direction == sqlDirection::desc;
    if (s.field.empty() || s.code == 0) return errUnknownOrderColumn;
    sort_.push_back(s);
  }
  return 0;
}

errnum sqlStatement::addDistinctOrder() {
  if (!distinct_) return 0;
  dataContext* ctx = currentContext();
  if (ctx == nullptr) return errUnexpected;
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
    // Every select column is sorted by, also beyond the nine of an ordering: equal
    // rows must be neighbours for the search to drop the repeated ones.
    bool ordered = false;
    for (const dmsortfield& o : sort_) ordered = ordered || o.field == s.field;
    if (!ordered) sort_.push_back(s);
  }
  return 0;
}

// ---- rows ----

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
    // Unsorted, the cursor has just read the record under this fetch's hold: the
    // buffer takes it as it is. A sorted cursor hands out records it found before.
    const errnum s = sort_.empty() && find->current().hasrecord()
                         ? ctx.takeFound(first, find->current().record(), found)
                         : ctx.seekSequence(first, sequence, true, found);
    lastSequence_ = sequence;
    // A record removed since the cursor saw it is not returned.
    if (s == seekNoRecord || (s == 0 && found != sequence)) continue;
    foundTheOnlyRow_ = s == 0 && find->atmostone();
    return s;
  }
}

errnum sqlStatement::fetchPlan(dataContext& ctx) {
  const bool opening = plan_ == nullptr;
  if (opening) {
    std::vector<dmslot*> slots;
    if (const errnum e = files_.slots(ctx, slots); e != 0) return e;
    dmsearchoptions options;
    options.distinctFields = distinctFields_;
    options.calculatedFields = !planFields_.empty();
    options.fields = planFields_;
    if (const errnum e = dmsearch::make(ctx, slots, std::move(conditions_), sort_.empty() ? nullptr : &sort_,
                                        options, plan_);
        e != 0) {
      return e;
    }
  }
  const errnum e = plan_->fetch(opening ? dmfetch::first : dmfetch::next, false, false);
  if (e == stNoMore || e == stNotFound) {
    ended_ = true;
    // Rows read ahead may be read again through the plan: it goes with the last.
    if (!planReadsAhead()) plan_.reset();
    return fetchNoMore;
  }
  if (e != 0) return e;
  emptyPlaces_.assign(static_cast<std::size_t>(plan_->files()), false);
  for (int g = 1; g <= plan_->files(); ++g) {
    // An outer join's class without a matching record: its columns are null.
    emptyPlaces_[static_cast<std::size_t>(g - 1)] = !plan_->current(g).hasrecord();
  }
  planRowCurrent_ = false;
  if (planRowsOnDemand_) return 0;
  return makePlanRowCurrent(ctx);
}

errnum sqlStatement::makePlanRowCurrent(dataContext& ctx) {
  // The row's records become the context's current ones, where the columns are read.
  dmcurrentrows* rows = currentRows();
  if (rows == nullptr || plan_ == nullptr) return errUnexpected;
  for (int g = 1; g <= plan_->files(); ++g) {
    dmrecview& v = plan_->current(g);
    if (const errnum m = rows->makecurrent(ctx, v.slot(), v.record().address, v.sequence(), false); m != 0) {
      return m;
    }
  }
  planRowCurrent_ = true;
  return 0;
}

errnum sqlStatement::forEachRow(const std::function<errnum()>& each) {
  dataContext* ctx = currentContext();
  if (ctx == nullptr) return errUnexpected;
  // The plan's records are read where they are; made current only for a column that
  // must be read through the context.
  planRowsOnDemand_ = usePlan_;
  const auto onDemand = atScopeExit([this] { planRowsOnDemand_ = false; });
  for (;;) {
    // A batch of rows under one hold of the update semaphore: another workstation's
    // commit waits for one batch at most.
    rowReadHold hold(*ctx);
    if (const errnum h = hold.take(); h != 0) return h;
    rowsHeld_ = true;
    errnum e = 0;
    for (int n = 0; n < rowsPerHold && e == 0; ++n) {
      e = fetchRow(rowUse::streamed);
      if (e != 0) break;
      // The record buffers are looked up again under each hold.
      if (n == 0) resolvePlanColumns(*ctx);
      e = each();
    }
    rowsHeld_ = false;
    if (e == fetchNoMore) return 0;
    if (e != 0) return e;
  }
}

void sqlStatement::resolvePlanColumns(dataContext& ctx) {
  planColumns_.assign(columns_.size(), planColumn{});
  if (!planRowsOnDemand_ || plan_ == nullptr) return;
  for (std::size_t place = 0; place < columns_.size(); ++place) {
    const selectColumn& c = columns_[place];
    if (c.calc != nullptr) continue;
    const int group = files_.placeOf(c.field);
    if (group < 1 || group > plan_->files()) continue;
    dmslot* slot = &plan_->current(group).slot();
    crb* buffer = nullptr;
    std::int16_t column = 0;
    planColumn& how = planColumns_[place];
    if (!ctx.fieldColumn(c.field, buffer, column) || buffer->slot() != slot ||
        !buffer->plaincolumn(column, how.type)) {
      continue;
    }
    how.direct = true;
    how.group = group;
    how.column = column;
  }
}

errnum sqlStatement::rowValue(std::size_t place, fval& out) {
  const planColumn& how = planColumns_[place];
  if (how.direct) {
    const dmrecview& v = plan_->current(how.group);
    if (!v.hasrecord()) {
      const sqlColumnInfo& info = info_[place];
      out.setNull(info.type, info.subtype);
      return 0;
    }
    const rowfield f = v.reader().field(how.column);
    if (plainFieldValue(f.code, f.form, f.data, f.length, how.type, out)) return 0;
  }
  if (planRowsOnDemand_ && !planRowCurrent_) {
    dataContext* ctx = currentContext();
    if (ctx == nullptr) return errUnexpected;
    if (const errnum e = makePlanRowCurrent(*ctx); e != 0) return e;
  }
  columnValue(place, out);
  return 0;
}

errnum sqlStatement::fetchRow(rowUse use) {
  if (ended_) return fetchNoMore;
  dataContext* ctx = currentContext();
  if (ctx == nullptr) return errUnexpected;
  if (foundTheOnlyRow_ && othersUnchanged(*ctx)) {
    // A look-up by a unique key gave its row, and the files are as they were then:
    // a hold taken now would find no further row.
    ended_ = true;
    cursor_.reset();
    return fetchNoMore;
  }
  foundTheOnlyRow_ = false;
  std::optional<rowReadHold> hold;
  if (!rowsHeld_) {
    hold.emplace(*ctx);
    if (const errnum h = hold->take(); h != 0) return h;
  }
  if (usePlan_ || conditions_ != nullptr || !sort_.empty() || cursor_ != nullptr) {
    const errnum e = usePlan_ ? fetchPlan(*ctx) : fetchFound(*ctx);
    // A row handed out keeps its own values: the class's current record is shared
    // with every other statement of the data file and moves with their fetches.
    if (e == 0 && use == rowUse::delivered) captureRow();
    return e;
  }
  fref first;
  first.scope = scope_;
  first.setDirect(tables_.front(), 1);
  std::uint32_t found = 0;
  const errnum e = ctx->seekSequence(first, lastSequence_ + 1, true, found);
  if (e == seekNoRecord) {
    ended_ = true;
    return fetchNoMore;
  }
  if (e != 0) return e;
  lastSequence_ = found;
  return 0;
}

errnum sqlStatement::readRecord(dataContext& ctx) {
  fref first;
  first.scope = scope_;
  first.setDirect(tables_.front(), 1);
  std::uint32_t found = 0;
  if (lastRecord_ == nullptr) lastRecord_ = std::make_unique<dmrecord>();
  const errnum e = ctx.seekSequenceAfter(first, lastSequence_ + 1, *lastRecord_, found);
  if (e == seekNoRecord) {
    ended_ = true;
    return fetchNoMore;
  }
  if (e != 0) return e;
  lastSequence_ = found;
  return 0;
}

errnum sqlStatement::readAhead(dataContext& ctx) {
  const std::size_t columns = columns_.size();
  if (ahead_ == nullptr) {
    ahead_ = std::make_unique<fval[]>(readAheadRows * columns);
    aheadSequences_ = std::make_unique<std::uint32_t[]>(readAheadRows);
  }
  aheadRows_ = 0;
  aheadNext_ = 0;
  std::vector<crb*> buffers;
  std::vector<std::int16_t> numbers;
  {
    rowReadHold hold(ctx);
    if (const errnum h = hold.take(); h != 0) return h;
    // Another workstation may have committed since the last hold: the first record
    // is searched for by its number, the others step on through the index.
    if (lastRecord_ != nullptr) *lastRecord_ = dmrecord{};
    while (aheadRows_ < readAheadRows && !ended_) {
      const errnum e = readRecord(ctx);
      if (e == fetchNoMore) break;
      if (e != 0) {
        aheadError_ = e;
        break;
      }
      // The plain columns' record buffers are found once a read-ahead (the hold keeps
      // them): each later row reads its columns straight from them.
      if (aheadRows_ == 0) {
        buffers.assign(columns, nullptr);
        numbers.assign(columns, 0);
        for (std::size_t c = 0; c < columns; ++c) {
          if (columns_[c].calc == nullptr) (void)ctx.fieldColumn(columns_[c].field, buffers[c], numbers[c]);
        }
      }
      fval* row = &ahead_[aheadRows_ * columns];
      for (std::size_t c = 0; c < columns; ++c) {
        row[c].freeStorage();
        crb* b = buffers[c];
        if (b != nullptr && b->loadrecord(ctx) == 0) {
          b->getcolumn(numbers[c], row[c], storedType, noSubtype);
        } else {
          columnValue(c, row[c]);
        }
        row[c].makeOwned();
      }
      aheadSequences_[aheadRows_] = lastSequence_;
      ++aheadRows_;
    }
  }
  return aheadOutcome();
}

errnum sqlStatement::aheadOutcome() {
  if (aheadRows_ > 0) return 0;
  if (aheadError_ != 0) {
    const errnum e = aheadError_;
    aheadError_ = 0;
    return e;
  }
  return fetchNoMore;
}

bool sqlStatement::othersUnchanged(dataContext& ctx) {
  dmmanager* m = ctx.manager();
  for (dmfile* f = m != nullptr ? m->files() : nullptr; f != nullptr; f = f->next()) {
    if (!f->multiUser() || f->writer() != nullptr) continue;  // as rowReadHold
    if (!f->readAheadStillCurrent()) return false;
  }
  return true;
}

errnum sqlStatement::fetchInOrder(dataContext& ctx) {
  if (aheadNext_ < aheadRows_) {
    // A row read ahead is handed out only while no other workstation holds the
    // semaphore (as far as the last test, at most a clock tick ago, saw:
    // dmfile::readAheadStillCurrent) or has committed since: it is then the row a
    // hold taken now would read. Otherwise the rows after the last one handed out are
    // read again.
    if (othersUnchanged(ctx)) {
      aheadCurrent_ = aheadNext_++;
      return 0;
    }
    lastSequence_ = aheadSequences_[aheadNext_ - 1];
    aheadRows_ = aheadNext_ = 0;
    aheadError_ = 0;
    ended_ = false;
  }
  // The rows read before an error are handed out first; then the error.
  if (aheadError_ != 0) {
    const errnum e = aheadError_;
    aheadError_ = 0;
    return e;
  }
  if (ended_) return fetchNoMore;
  if (const errnum e = readAhead(ctx); e != 0) return e;
  aheadCurrent_ = aheadNext_++;
  return 0;
}

bool sqlStatement::planReadsAhead() const noexcept {
  return path_ == rowPath::plan && sort_.empty() && distinctFields_.empty();
}

errnum sqlStatement::readPlanAhead(dataContext& ctx) {
  const std::size_t columns = columns_.size();
  if (ahead_ == nullptr) ahead_ = std::make_unique<fval[]>(readAheadRows * columns);
  aheadRows_ = 0;
  aheadNext_ = 0;
  aheadMarks_.clear();
  rowReadHold hold(ctx);
  if (const errnum h = hold.take(); h != 0) return h;
  // The columns are read from the plan's records where they are (rowValue).
  planRowsOnDemand_ = true;
  const auto onDemand = atScopeExit([this] { planRowsOnDemand_ = false; });
  while (aheadRows_ < readAheadRows && !ended_) {
    errnum e = fetchPlan(ctx);
    if (e == fetchNoMore) break;
    // The record buffers are looked up again under each hold.
    if (e == 0 && aheadRows_ == 0) resolvePlanColumns(ctx);
    if (e == 0) e = capturePlanRow(&ahead_[aheadRows_ * columns]);
    if (e != 0) {
      aheadError_ = e;
      break;
    }
    for (int g = 1; g <= plan_->files(); ++g) {
      const dmrecview& v = plan_->current(g);
      aheadMarks_.push_back(v.hasrecord() ? v.sequence() : 0);
    }
    ++aheadRows_;
  }
  return aheadOutcome();
}

errnum sqlStatement::rereadPlanAhead(dataContext& ctx) {
  const std::size_t columns = columns_.size();
  if (plan_ == nullptr) return errUnexpected;
  const auto files = static_cast<std::size_t>(plan_->files());
  rowReadHold hold(ctx);
  if (const errnum h = hold.take(); h != 0) return h;
  // The rows not yet handed out, kept in place from the first of them on.
  const std::vector<std::uint32_t> pending(aheadMarks_.begin() + static_cast<std::ptrdiff_t>(aheadNext_ * files),
                                           aheadMarks_.begin() + static_cast<std::ptrdiff_t>(aheadRows_ * files));
  std::size_t kept = aheadNext_;
  planRowsOnDemand_ = true;
  const auto onDemand = atScopeExit([this] { planRowsOnDemand_ = false; });
  bool resolved = false;
  const errnum e = plan_->rereadrows(pending, [&](std::size_t i) -> errnum {
    for (std::size_t g = 1; g <= files; ++g)
      emptyPlaces_[g - 1] = !plan_->current(static_cast<int>(g)).hasrecord();
    planRowCurrent_ = false;
    if (!resolved) resolvePlanColumns(ctx);
    resolved = true;
    if (const errnum c = capturePlanRow(&ahead_[kept * columns]); c != 0) return c;
    std::copy_n(pending.begin() + static_cast<std::ptrdiff_t>(i * files), files,
                aheadMarks_.begin() + static_cast<std::ptrdiff_t>(kept * files));
    ++kept;
    return 0;
  });
  aheadRows_ = kept;
  aheadMarks_.resize(kept * files);
  return e;
}

errnum sqlStatement::fetchPlanAhead(dataContext& ctx) {
  // A row read ahead is handed out while it is what a hold taken now would read (as
  // in fetchInOrder); otherwise the rows not yet handed out are read again first.
  if (aheadNext_ < aheadRows_ && !othersUnchanged(ctx)) {
    if (const errnum e = rereadPlanAhead(ctx); e != 0) return e;
  }
  if (aheadNext_ < aheadRows_) {
    aheadCurrent_ = aheadNext_++;
    return 0;
  }
  // The rows read before an error are handed out first; then the error.
  if (aheadError_ != 0) {
    const errnum e = aheadError_;
    aheadError_ = 0;
    return e;
  }
  if (ended_) {
    plan_.reset();
    return fetchNoMore;
  }
  if (const errnum e = readPlanAhead(ctx); e != 0) return e;
  aheadCurrent_ = aheadNext_++;
  return 0;
}

errnum sqlStatement::fetch() {
  if (group_ != nullptr) {
    if (group_->next >= group_->lines.size()) return fetchNoMore;
    ++group_->next;
    return 0;
  }
  if (path_ == rowPath::unknown) {
    if (usePlan_) {
      path_ = rowPath::plan;
    } else if (conditions_ != nullptr || !sort_.empty() || cursor_ != nullptr) {
      path_ = rowPath::found;
    } else {
      path_ = rowPath::inOrder;
    }
  }
  dataContext* ctx = currentContext();
  if (ctx == nullptr) return errUnexpected;
  if (path_ == rowPath::inOrder) return fetchInOrder(*ctx);
  if (planReadsAhead()) return fetchPlanAhead(*ctx);
  return fetchRow(rowUse::delivered);
}

void sqlStatement::captureRow() {
  const std::size_t columns = columns_.size();
  if (row_ == nullptr) row_ = std::make_unique<fval[]>(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    row_[c].freeStorage();
    columnValue(c, row_[c]);
    row_[c].makeOwned();
  }
}

errnum sqlStatement::capturePlanRow(fval* out) {
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    out[c].freeStorage();
    if (const errnum e = rowValue(c, out[c]); e != 0) return e;
    out[c].makeOwned();
  }
  return 0;
}

void sqlStatement::value(int n, fval& out) const {
  if (group_ != nullptr) {
    // The line of the last fetch.
    const sqlGroupLine& line = group_->lines[group_->next - 1];
    out.assign(*line.cells[static_cast<std::size_t>(n - 1)]);
    return;
  }
  if (path_ == rowPath::inOrder || planReadsAhead()) {
    if (ahead_ == nullptr || aheadCurrent_ >= aheadRows_) {
      out.setEmpty();
      return;
    }
    out.assign(ahead_[aheadCurrent_ * columns_.size() + static_cast<std::size_t>(n - 1)]);
    return;
  }
  if (row_ == nullptr) {
    out.setEmpty();
    return;
  }
  out.assign(row_[static_cast<std::size_t>(n - 1)]);
}

void sqlStatement::columnValue(std::size_t place, fval& out) const {
  const selectColumn& c = columns_[place];
  if (c.calc != nullptr) {
    c.calc->evaluate(out);
    return;
  }
  if (usePlan_) {
    const int file = files_.placeOf(c.field);
    if (file >= 1 && static_cast<std::size_t>(file) <= emptyPlaces_.size() &&
        emptyPlaces_[static_cast<std::size_t>(file - 1)]) {
      const sqlColumnInfo& info = info_[place];
      out.setNull(info.type, info.subtype);
      return;
    }
  }
  curGetFieldValue(c.field, storedType, noSubtype, out);
}
