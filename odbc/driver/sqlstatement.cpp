// The SELECT executor: preparing a statement, executing it again with new parameter
// values, and the logon's read of the login table. The map of the executor's files
// is in sqlstatement.h.
#include "odbc/driver/sqlstatement.h"

#include "engine/base/shortstr.h"
#include "engine/calc/calcheld.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmslot.h"
#include "odbc/driver/sqlstatementparts.h"

using namespace sqlStatementParts;

namespace {

// The login table and its columns.
constexpr std::string_view loginTable = "ODBCUSERS";
constexpr std::string_view loginUserField = "ODBCUSERNAME";
constexpr std::string_view loginPasswordField = "ODBCPASSWORD";
constexpr std::string_view loginMaskField = "ODBCACCESSMASK";

}  // namespace

sqlStatement::sqlStatement() = default;
sqlStatement::~sqlStatement() = default;

errnum sqlStatement::prepare(const sqlSelectNode& select, tqappfile* library,
                             const sqlParameterSource* params,
                             std::unique_ptr<sqlStatement>& out, std::string* unreadableClass) {
  out.reset();
  std::unique_ptr<sqlStatement> s(new sqlStatement());
  s->scope_.owner = library;
  s->params_ = params;
  if (const errnum e = s->compileFrom(select.tables, unreadableClass); e != 0) return e;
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
  // A DISTINCT with nothing to remove and no ordering is read as its rows without
  // DISTINCT are, all of them under one hold.
  s->rowsOfOneHold_ = s->distinct_ && s->distinctFields_.empty() && s->sort_.empty();
  s->usePlan_ = s->tables_.size() > 1 || (s->distinct_ && !s->rowsOfOneHold_) || !s->planFields_.empty();
  s->params_ = nullptr;
  out = std::move(s);
  return 0;
}

errnum sqlStatement::reopen(const sqlSelectNode& select, const sqlParameterSource* params,
                            std::string* unreadableClass) {
  if (cursor_ != nullptr) spareCursor_ = std::move(cursor_);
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
  sortedAhead_ = false;
  orderedAhead_ = false;
  if (!catalogueUnchanged()) {
    // The FROM classes are looked up again as a new preparation would: a class that
    // another workstation renamed or removed, or whose stored definition no longer
    // admits the connection's access mask, is unknown now.
    checkedGenerations_.clear();
    resolved_.clear();
    spareCursor_.reset();
    // Taken first: a change committed while the classes are looked up is looked
    // up again next time.
    std::vector<std::uint32_t> generations;
    (void)fileGenerations(generations);
    std::size_t place = tables_.size();
    for (const sqlTableRef* t = select.tables; t != nullptr; t = t->next) {  // reversed
      std::int32_t kind = 0;
      const errnum found = place == 0 ? errUnknownTable : findFromClass(t->name, kind, unreadableClass);
      if (found != 0 || kind != tables_[place - 1]) {
        ended_ = true;
        return found != 0 ? found : errUnknownTable;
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
  errnum e = 0;
  if (!refillConditions(e)) e = compileConditions(select.condition);
  params_ = nullptr;
  if (e != 0) {
    conditions_.reset();
    ended_ = true;
  }
  return e;
}

bool sqlStatement::fileGenerations(std::vector<std::uint32_t>& out) {
  out.clear();
  dataContext* ctx = currentContext();
  if (ctx == nullptr || files_.slots(*ctx, generationSlots_) != 0) return false;
  for (dmslot* slot : generationSlots_) {
    dmfile& file = slot->file();
    // What another workstation committed since is noticed now (a read of the file's
    // change counter): it moves the generation.
    (void)file.checkchanges();
    out.push_back(file.generation());
  }
  return true;
}

bool sqlStatement::catalogueUnchanged() {
  if (checkedGenerations_.empty()) return false;
  return fileGenerations(generationsNow_) && generationsNow_ == checkedGenerations_;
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
