// The SELECT executor; see sqlstatement.h.
#include "odbc/driver/sqlstatement.h"

#include "engine/base/context/curcontext.h"
#include "engine/base/context/varregistry.h"
#include "engine/base/ftyp.h"
#include "engine/base/shortstr.h"
#include "engine/base/sqlservices.h"
#include "engine/base/stubs.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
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

varRegistry& channel() {
  varRegistry* c = currentChannel();
  if (c == nullptr) raiseError(engineStartError() != 0 ? engineStartError() : errUnexpected);
  return *c;
}

}  // namespace

errnum sqlStatement::prepare(const sqlSelectNode& select, tqappfile* library,
                             std::unique_ptr<sqlStatement>& out) {
  out.reset();
  std::unique_ptr<sqlStatement> s(new sqlStatement());
  s->scope_.owner = library;
  if (const errnum e = s->compileFrom(select.tables); e != 0) return e;
  // The steps that need the engine's search and calculations.
  if (select.grouping != nullptr) raiseStub("sqlStatement::compileGroupBy");
  if (select.quantifier == sqlQuantifier::distinct) raiseStub("sqlStatement::addDistinctOrder");
  if (const errnum e = s->compileSelectList(select.items); e != 0) return e;
  if (select.ordering != nullptr) raiseStub("sqlStatement::compileOrderBy");
  if (select.condition != nullptr) raiseStub("sqlStatement::compileConditions");
  if (s->tables_.size() > 1) raiseStub("sqlStatement::openSearch");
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

errnum sqlStatement::fetch() {
  if (ended_) return fetchNoMore;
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
