// The SELECT executor: a SELECT of a parse tree resolved against the connection's
// registered file classes (datafilesource.h) into field references, and its rows.
//
// Resolution: each FROM table is a file class of the connection's library
// (otherwise 8802 "Unknown server table name in statement."); each select column is a
// field of one of the FROM tables, written as "FIELD" or "CLASS.FIELD" ("*" and
// "CLASS.*" give every field the connection's access mask lets it see, in definition
// order); a column that does not resolve gives 8801 "Unknown select column name.".
//
// Rows: the records of the one FROM class, in sequence-number order, read one at a
// time from the data file (nothing is collected first). A WHERE condition is compiled
// into the engine's condition tree over the class (comparisons of a column with a
// number or quoted text, AND, OR, NOT, BETWEEN, IN, LIKE, IS NULL; the values are
// converted to the field's storage form, never written into calculation text) and the
// rows come from a find cursor, which picks an index range from the condition. ORDER
// BY (at most 9 columns, each a column of the class or the number of a select
// column, ascending or descending) sorts the rows through the search's sorted result
// (its addresses and keys are collected first; the records are read one at a time).
// DISTINCT, grouping, joins, computed columns and conditions that need a calculation
// (a column compared with a column or an expression, parameters) go through the
// engine's calculations; until the executor carries them they raise the driver's stub
// error naming the missing step ("HY000" at the ODBC boundary), never a made-up result.
//
// The login table's password column (ODBCUSERS.ODBCPASSWORD) is the driver's own: a
// client statement that names it is refused (errPasswordNotReadable), and "*" leaves
// it out. Only the logon reads it (prepareLoginRead).
//
// Preconditions of every member: the connection's session is current
// (odbcConn::makeCurrent). Not thread-safe: the driver's lock guards it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/store/dmcond.h"
#include "engine/store/dmcursor.h"
#include "engine/store/dmresult.h"
#include "odbc/driver/resultset.h"
#include "odbc/driver/sqlparams.h"
#include "odbc/sql/sqlparsetree.h"

class tqappfile;
class dataContext;

// Engine errors of the executor.
inline constexpr errnum errUnknownTable = 8802;   // "Unknown server table name in statement."
inline constexpr errnum errUnknownColumn = 8801;  // "Unknown select column name."
inline constexpr errnum errTooManyOrderColumns = 8808;  // "Too many fields in order by clause."
inline constexpr errnum errUnknownOrderColumn = 8809;   // "Unknown column in order by clause."
inline constexpr errnum errOrderColumnNotInTables = 8819;  // "Order by Column not in select table(s)."
// ORDER BY takes at most this many columns.
inline constexpr int orderColumnsMax = 9;
// A client statement that names the login table's password column.
inline constexpr errnum errPasswordNotReadable = 31192;  // "Passwords of the login table cannot be read"
class sqlStatement final : public sqlResultSet {
 public:
  // Builds the executor for a SELECT: 0 and out set, or an engine error (out null).
  // library: the connection's class library (null: no data file, 8802 for any table).
  // params: the values of the statement's markers for this execution (null: none
  // bound); read during prepare only.
  [[nodiscard]] static errnum prepare(const sqlSelectNode& select, tqappfile* library,
                                      const sqlParameterSource* params,
                                      std::unique_ptr<sqlStatement>& out);

  // The executor of the logon: ODBCUSERNAME, ODBCPASSWORD and ODBCACCESSMASK of every
  // record of the login table, read with the current access mask (the logon sets
  // "everything" first). 0 and out set, or an engine error.
  [[nodiscard]] static errnum prepareLoginRead(tqappfile* library, std::unique_ptr<sqlStatement>& out);

  int columnCount() const noexcept override { return static_cast<int>(columns_.size()); }
  const sqlColumnInfo& describeColumn(int n) const noexcept override {
    return info_[static_cast<std::size_t>(n - 1)];
  }
  [[nodiscard]] errnum fetch() override;
  void value(int n, fval& out) const override;

 private:
  sqlStatement() = default;
  [[nodiscard]] errnum compileFrom(const sqlTableRef* tables);
  [[nodiscard]] errnum compileSelectList(const sqlSelectItem* items);
  // WHERE: the condition tree over the one FROM class (values in the fields' storage
  // form, never written into calculation text).
  [[nodiscard]] errnum compileConditions(const sqlOrLevel* condition);
  [[nodiscard]] errnum compileOr(const sqlOrLevel* level);
  [[nodiscard]] errnum compileAnd(const sqlAndLevel* level);
  [[nodiscard]] errnum compilePredicate(const sqlPredicate& p);
  // ORDER BY: columns named or numbered (1-based place in the select list), each
  // ascending or descending; the rows come from the search's sorted result.
  [[nodiscard]] errnum compileOrderBy(const sqlOrderItem* ordering);
  [[nodiscard]] errnum item(std::int32_t code);
  [[nodiscard]] errnum compare(condop op, const fref& field, fval* value);
  // The next record of the condition's find cursor, loaded: 0, fetchNoMore or an error.
  [[nodiscard]] errnum fetchFound(dataContext& ctx);
  [[nodiscard]] errnum addColumn(const fref& ref);
  [[nodiscard]] errnum addClassColumns(std::int32_t kind);
  bool inTables(const fref& ref) const noexcept;
  // Whether the field is the login table's password column.
  bool isLoginPassword(const fref& ref) const;
  // A column name ("FIELD" or "CLASS.FIELD") as a field of a FROM table.
  bool resolveColumn(std::string_view name, fref& out) const;

  frefscope scope_;
  std::vector<std::int32_t> tables_;  // group kinds, in FROM order
  std::vector<fref> columns_;
  std::vector<sqlColumnInfo> info_;
  std::unique_ptr<dmcondtree> conditions_;  // null: every record
  std::vector<dmsortfield> sort_;          // empty: no ordering
  std::unique_ptr<dmcursor> cursor_;        // the condition's find cursor, once opened
  std::uint32_t lastSequence_ = 0;
  bool ended_ = false;
  bool driverRead_ = false;  // the logon's own read: the password column is readable
};
