// The SELECT executor: the FROM classes with their aliases, column names resolved to
// fields, and the select list (plain and computed columns).
#include "odbc/driver/sqlstatement.h"

#include "engine/base/shortstr.h"
#include "engine/base/strutil.h"
#include "engine/calc/calcheld.h"
#include "engine/store/datacontext.h"
#include "engine/store/fmtdef.h"
#include "engine/context/curcontext.h"
#include "engine/context/varregistry.h"
#include "odbc/driver/fieldtypes.h"
#include "odbc/driver/sqlstatementparts.h"

using namespace sqlStatementParts;

namespace {

constexpr std::size_t titleMax = 255;

}  // namespace

errnum sqlStatement::findFromClass(const sqlText& name, std::int32_t& kind,
                                   std::string* unreadableClass) const {
  kind = 0;
  if (scope_.owner == nullptr) return errUnknownTable;
  if (curFindGroupIdent(scope_, nameOf(name), kind)) return 0;
  // The look-up reads the class's row and definition: what it met is this class's.
  dataContext* ctx = currentContext();
  // With no error latched the name is simply unknown. A latched error means the class could not be
  // read, and that error is returned instead, with the class's name for the caller's message.
  if (ctx == nullptr || ctx->error() == 0) return errUnknownTable;
  if (unreadableClass != nullptr) unreadableClass->assign(name.view());
  return ctx->takeError();
}

errnum sqlStatement::compileFrom(const sqlTableRef* tables, std::string* unreadableClass) {
  // The list is reversed: collect it, then walk it in the order written.
  std::vector<const sqlTableRef*> written;
  for (const sqlTableRef* t = tables; t != nullptr; t = t->next) written.insert(written.begin(), t);
  if (written.empty()) return errUnknownTable;
  for (const sqlTableRef* t : written) {
    std::int32_t kind = 0;
    if (const errnum e = findFromClass(t->name, kind, unreadableClass); e != 0) return e;
    // One class twice (a join of a class with itself) cannot be told apart.
    for (const std::int32_t k : tables_) {
      if (k == kind) return errUnknownTable;
    }
    // Pushed before files_.add, whose result must be this class's place counted from 1: the first
    // class has to get 1, the second 2. This keeps tables_ and files_ in step.
    tables_.push_back(kind);
    fref file;
    file.scope = scope_;
    file.setDirect(kind, 0);
    if (files_.add(file) != static_cast<int>(tables_.size())) return errUnknownTable;
    const std::string_view alias = t->alias.view();
    // An alias that equals the class's own name is not recorded. Otherwise substituteAlias and
    // findTable would refuse the name, since they reject the class name of every recorded pair.
    if (!alias.empty() && !sameName(alias, t->name.view())) {
      aliases_.push_back(aliasPair{std::string(t->name.view()), std::string(alias)});
    }
  }
  return 0;
}

// Puts the class name in place of an alias among the qualifiers. False means the name uses a class
// name that its alias has replaced in this statement; out then holds the name as given.
bool sqlStatement::substituteAlias(std::string_view name, std::string& out) const {
  out.assign(name);
  if (aliases_.empty() || name.find('.') == std::string_view::npos) return true;
  // The qualifiers: every name before the last point.
  std::vector<std::string> parts;
  std::size_t start = 0;
  // For "E.Address.City" this collects "E" and "Address" and leaves start behind the last point,
  // so last is "City". The last name is never compared with an alias, because it is the field.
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
    // One replacement ends the search, so a name just put in is not taken for a later pair's
    // alias. With FROM Buyer Seller, Seller Buyer, "Seller.Name" becomes "Buyer.Name" here, and
    // the second pair would turn it back.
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

// Finds the class meant by the qualifier of a select item such as E.*. As in substituteAlias, a
// class that has an alias is known by the alias only.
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
  // The look-up may find a class that the statement does not select from, so the class must also
  // be among the FROM classes.
  for (const std::int32_t t : tables_) {
    if (t == kind) return true;
  }
  return false;
}

bool sqlStatement::inTables(const fref& ref) const noexcept {
  for (const std::int32_t kind : tables_) {
    // The scope is compared along with the group number, so an equal number in another scope is no
    // match.
    if (frefSameScope(ref.scope, ref.rawGroup(), scope_, kind)) return true;
  }
  return false;
}

// Drops the password mark, so a login password field resolves here like any other. The refusal is
// made in resolveName.
bool sqlStatement::resolveColumn(std::string_view name, fref& out) const {
  bool password = false;
  return findColumn(name, out, password);
}

bool sqlStatement::findColumn(std::string_view name, fref& out, bool& password) const {
  const varRegistry* channel = currentChannel();
  const std::uint64_t changes = channel != nullptr ? channel->bufferChanges() : 0;
  // Kept names hold only for the registry they were resolved under and for its count of buffer
  // changes. When either differs, all of them are dropped.
  if (channel != resolvedChannel_ || changes != resolvedChanges_) {
    resolved_.clear();
    resolvedChannel_ = channel;
    resolvedChanges_ = changes;
  }
  for (const resolvedColumn& r : resolved_) {
    // Compared byte for byte, so another spelling of the same column is looked up and kept as an
    // entry of its own. Names that were not found are not kept.
    if (r.name == name) {
      out = r.field;
      password = r.password;
      return true;
    }
  }
  if (!lookUpColumn(name, out)) return false;
  password = isLoginPassword(out);
  // Only a plain field (no notation item) is kept: it is its group and number.
  if (channel != nullptr && out.item() == nullptr && !out.ownsItem())
    resolved_.push_back(resolvedColumn{std::string(name), out, password});
  return true;
}

bool sqlStatement::lookUpColumn(std::string_view name, fref& out) const {
  const shortstr text(nameCapacity, name.data(), static_cast<int>(name.size()), csNative);
  // An unqualified name: a field of the FROM classes, no other class read.
  if (name.find('.') == std::string_view::npos)
    return curResolveFieldNameAmong(scope_, text, tables_, out) && inTables(out);
  // A qualified name is looked up beyond the FROM classes, so inTables is what keeps a field of
  // another class out.
  return curResolveFieldName(scope_, text, out) && inTables(out);
}

// Serves only to choose between the two error codes of resolveName; the field found is thrown
// away.
bool sqlStatement::fieldOfAnyClass(const shortstr& name) const {
  const passOverErrors look(currentContext());
  fref elsewhere;
  return curResolveFieldName(scope_, name, elsewhere);
}

// Resolves a column name as written in the statement, with the caller choosing the codes for an
// unknown name and for a field outside the FROM classes. The password and HAVING tests come after
// the look-up, so out may be filled although an error is returned.
errnum sqlStatement::resolveName(std::string_view name, errnum unknown, errnum notInTables,
                                 fref& out) const {
  std::string text;
  if (!substituteAlias(name, text)) return unknown;
  bool password = false;
  if (!findColumn(text, out, password)) {
    const shortstr full(nameCapacity, text.data(), static_cast<int>(text.size()), csNative);
    return fieldOfAnyClass(full) ? notInTables : unknown;
  }
  if (!driverRead_ && password) return errPasswordNotReadable;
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
  // Cut at the last point, so that only the field's own name follows the group name and the
  // separator, whatever qualifiers the reference text carries.
  if (const std::size_t point = field.rfind('.'); point != std::string_view::npos) field.remove_prefix(point + 1);
  std::string out(reinterpret_cast<const char*>(group.data()), static_cast<std::size_t>(group.length()));
  out += static_cast<char>(separators().fourth);
  out += field;
  return out;
}

// The place counts from 0, while ORDER BY numbers count from 1, so compileOrderBy passes its
// number less one. Null means a computed column or a place out of range. The pointer leads into
// columns_ and does not outlast the adding of another column.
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
    // "Customer.City" gives the table "Customer" and the title "City"; without a point the table
    // stays empty.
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
  // The null calculation marks a plain column, whose value is read through its field. columns_ and
  // info_ grow together, because one place number indexes both.
  columns_.push_back(selectColumn{ref, nullptr, calcName(ref), {}, 0, {}, false});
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

// Adds the columns that * stands for in one class, in the order of the field numbers, which count
// from 1.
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
    // The star leaves a login password out silently, whereas resolveName answers the same column
    // written by name with errPasswordNotReadable.
    if (!driverRead_ && isLoginPassword(ref)) continue;
    if (const errnum e = addColumn(ref); e != 0) return e;
  }
  return 0;
}

errnum sqlStatement::addCalcColumn(const sqlExpression* e) {
  printedExpression printed;
  selectItem_ = true;
  const errnum pe = printExpression(e, printed);
  // Reset before the result is tested, so that a failed expression does not leave the mark set for
  // the next one printed.
  selectItem_ = false;
  if (pe != 0) return pe;
  std::vector<std::uint8_t> tokens;
  if (const errnum c = compileCalc(printed.calc, tokens); c != 0) return c;
  sqlColumnInfo info = printed.resultType();
  info.title = printed.title.substr(0, titleMax);
  // Group values (marks) are no columns of the row.
  const bool fromOperands = !printed.readsBeyondOperands && printed.marks.empty();
  // The tokens stay with the column because calcSortField builds a search field from them, and the
  // text because an ORDER BY expression is matched against it. The 0 says that no such search
  // field has been made yet. The moved columns become the operands, of which one NULL makes the
  // value NULL.
  columns_.push_back(selectColumn{
      fref(), std::make_unique<calcHeldCalculation>(scope_, tokens.data(), static_cast<std::int32_t>(tokens.size()), false),
      printed.calc, tokens, 0, std::move(printed.columns), fromOperands});
  info_.push_back(std::move(info));
  return 0;
}

// The FROM classes must be compiled first, since stars and names are resolved against them. An
// expanded star takes one place for each column, which ORDER BY numbers then count: after a star
// that gives three columns, the next item is number 4.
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
    // Both codes are the same, so a field of a class outside FROM is reported as an unknown column
    // too.
    if (const errnum e = resolveName(column->view(), errUnknownColumn, errUnknownColumn, ref); e != 0) return e;
    if (const errnum e = addColumn(ref); e != 0) return e;
  }
  return 0;
}
