// The SELECT executor: a SELECT of a parse tree resolved against the connection's
// registered file classes (datafilesource.h) into field references, and its rows.
//
// The executor's members are defined in these files, in the order a statement meets
// them:
//   sqlstatement.cpp    prepare, reopen (another execution), the logon's read
//   sqlnames.cpp        the FROM classes and aliases, column names, the select list
//   sqlexprprint.cpp    SQL expressions printed as calculation text (printExpression)
//   sqlconditions.cpp   WHERE, ON and HAVING compiled into the condition tree
//   sqlordering.cpp     ORDER BY and DISTINCT as the search's sort fields
//   sqlrows.cpp         the rows: read-ahead, find cursor, search plan, row values
//   sqlgroup.cpp        GROUP BY, HAVING with aggregates, the aggregate pass
//   sqlmarkertypes.cpp  the column type a parameter marker is compared with
//   sqlstatementparts.h helpers those files share
//
// Resolution: each FROM table is a file class of the connection's library
// (otherwise 8802 "Unknown server table name in statement."); each select column is a
// field of one of the FROM tables, written as "FIELD" or "CLASS.FIELD" ("*" and
// "CLASS.*" give every field the connection's access mask lets it see, in definition
// order); a column that does not resolve gives 8801 "Unknown select column name.".
// An unqualified name is looked for in the FROM classes only. A FROM class that cannot
// be read (its slot or an index of it damaged) gives the error met reading it, not
// 8802, and the caller is told the class; a class outside the FROM list that cannot be
// read concerns the statement in no way: looking at other classes for the wording of
// an error drops what that look met.
//
// Tables: FROM names one or more file classes, each optionally with an alias (a
// table that has an alias is named by it: "a.FIELD"; its own name as a qualifier is
// refused). Columns of a join are written "CLASS.FIELD" (or "ALIAS.FIELD").
//
// Rows of one class without DISTINCT: the records in sequence-number order, read from
// the data file up to 1,024 rows ahead under one hold of the update semaphore (a row
// read ahead is handed out only while the file is as that hold left it; nothing more
// is collected); with a WHERE condition
// from a find cursor, which picks an index range from the condition, read ahead the
// same way, up to 256 rows a hold. Rows of a join
// (several FROM tables) or of a DISTINCT statement come from a search plan over the
// classes (a nested loop over their indexes), whose rows stream unless an ordering
// is asked for. ORDER BY (at most 9 keys, each a column of a FROM class, the number
// of a select column or an expression, ascending or descending) sorts the rows
// through the search's sorted result (dmresult.h): each row is collected with its
// sort key and a copy of its records, whole, as they were when collected, so the
// rows handed out are those of the collection's one read, not read again.
// DISTINCT rows are collected the same way under one hold, each whole value of the
// select columns once (the first row found), sorted only when ORDER BY asks (by its
// keys, then every select column); when the select columns hold a unique key of
// every class no row can repeat another and none is compared: without ORDER BY such a
// DISTINCT is read as the statement without it, but every row under one hold, kept
// packed (packedrows.h) until it is fetched. A computed column or
// expression that is sorted by or told apart (ORDER BY, or DISTINCT) is a calculated
// field of the search plan.
// Every row handed out keeps its own values, taken when it is fetched: the records a
// fetch makes current are the class's, shared with every statement and connection on
// the data file, so a later fetch elsewhere never changes what value() gives.
//
// Conditions compile into the engine's condition tree: a column compared with a
// number, a quoted text or a parameter marker (BETWEEN, IN, LIKE, IS NULL too) is
// compared in the field's stored form; a column compared with another column or an
// expression is compared with a calculation of the engine's calculation language
// (a "calculated condition"), and a comparison of two expressions is a calculation
// that holds or not. a *= b keeps the rows of a's class that have no match (b's
// class then reads as empty), a =* b the other way round; CHILD OF t and PARENT OF t
// test the connections between t and the other FROM classes (errBadPredicate when
// there are none). Computed
// columns (expressions, scalar functions) are calculations evaluated on each row.
// Values become calculation text only escaped: texts quoted with their apostrophes
// doubled, numbers in the neutral form with a point; parameter values are used as
// typed constants where a field is compared with them.
//
// GROUP BY, HAVING and the aggregate functions: see sqlgroup.h. Such a statement reads
// every row of its search while it is executed and answers from its result lines.
//
// The login table's password column (ODBCUSERS.ODBCPASSWORD) is the driver's own: a
// client statement that names it is refused (errPasswordNotReadable), and "*" leaves
// it out. Only the logon reads it (prepareLoginRead).
//
// Preconditions of every member: the connection's session is current
// (odbcConn::makeCurrent). Not thread-safe: the driver's lock guards it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/store/crb.h"
#include "engine/store/dmcond.h"
#include "engine/store/dmcursor.h"
#include "engine/store/dmresult.h"
#include "engine/store/dmsearch.h"
#include "engine/context/searchfiles.h"
#include "odbc/driver/packedrows.h"
#include "odbc/driver/resultset.h"
#include "odbc/driver/sqlgroup.h"
#include "odbc/driver/sqlparams.h"
#include "odbc/sql/sqlparsetree.h"

class tqappfile;
class dataContext;
class rowreader;
struct rowfield;
class dmfindcursor;
class dmslot;
class crb;
struct crbColumnType;
struct dmrecord;
class calcHeldCalculation;
struct storableBound;
struct storableComparison;

// Engine errors of the executor.
inline constexpr errnum errUnknownTable = 8802;   // "Unknown server table name in statement."
inline constexpr errnum errUnknownColumn = 8801;  // "Unknown select column name."
inline constexpr errnum errTooManyOrderColumns = 8808;  // "Too many fields in order by clause."
inline constexpr errnum errUnknownOrderColumn = 8809;   // "Unknown column in order by clause."
inline constexpr errnum errOrderColumnNotInTables = 8819;  // "Order by Column not in select table(s)."
inline constexpr errnum errInvalidScalar = 8806;      // "Invalid Scalar expression."
inline constexpr errnum errBadPredicate = 8807;       // "Unable to evaluate predicate."
inline constexpr errnum errNullColumn = 8811;         // "Unknown column in 'Null' predicate."
inline constexpr errnum errLikeColumn = 8812;         // "Unknown column in 'Like' predicate."
inline constexpr errnum errInColumn = 8813;           // "Unknown column in 'In' predicate."
inline constexpr errnum errBetweenColumn = 8814;      // "Unknown column in 'Between' predicate."
inline constexpr errnum errComparisonColumn = 8815;   // "Unknown column in 'Comparison predicate."
inline constexpr errnum errScalarColumn = 8816;       // "Unknown column in scalar expression."
inline constexpr errnum errNullColumnNotInTables = 8820;
inline constexpr errnum errLikeColumnNotInTables = 8821;
inline constexpr errnum errScalarColumnNotInTables = 8825;
inline constexpr errnum errOuterJoinColumn = 8848;    // "Bad column reference for outer join."
// A parameter marker without a value ("Incorrect number of parameters"; "07002" at
// the ODBC boundary).
inline constexpr errnum errParameterMissing = 31169;
// ORDER BY takes at most this many columns.
inline constexpr int orderColumnsMax = 9;
// A client statement that names the login table's password column.
inline constexpr errnum errPasswordNotReadable = 31192;  // "Passwords of the login table cannot be read"
class sqlStatement final : public sqlResultSet {
 public:
  // Builds the executor for a SELECT: 0 and out set, or an engine error (out null).
  // library: the connection's class library (null: no data file, 8802 for any table).
  // params: the values of the statement's markers for this execution (null: none
  // bound); read during prepare only. unreadableClass (when given) receives, with the
  // error met reading it, the name of the FROM class that could not be read, as
  // written; it is left alone for every other outcome.
  [[nodiscard]] static errnum prepare(const sqlSelectNode& select, tqappfile* library,
                                      const sqlParameterSource* params,
                                      std::unique_ptr<sqlStatement>& out,
                                      std::string* unreadableClass = nullptr);

  // Makes a prepared executor ready for another execution of the same SELECT with
  // new parameter values: the WHERE condition takes them (compiled again, or the one
  // compiled before given them in place where that is what a compilation would make:
  // refillConditions) and the rows start again from the first, each execution
  // through a search plan of its own or a find cursor (the one of the execution
  // before, given the new conditions, while the file saw no commit) over the file as
  // it is now (what another workstation changed is seen; indexes are picked afresh);
  // the FROM classes are looked up again in the file's catalogue (8802 when one was renamed or removed elsewhere, or its definition no
  // longer admits the connection). What the select list and the ordering resolved
  // against the library is kept: the library's classes and fields stay as registered
  // while the connection lasts. select: the SELECT this executor was
  // prepared from (the parse tree outlives the executor). 0, or an engine error
  // (errParameterMissing for a marker without a value) after which the executor
  // delivers no rows and is prepared anew. unreadableClass: as for prepare.
  // Precondition: reusable().
  [[nodiscard]] errnum reopen(const sqlSelectNode& select, const sqlParameterSource* params,
                              std::string* unreadableClass = nullptr);
  // Whether reopen can serve another execution: not for a grouped statement, whose
  // rows (and HAVING values) were made by its preparation.
  bool reusable() const noexcept { return group_ == nullptr; }

  // The executor of the logon: ODBCUSERNAME, ODBCPASSWORD and ODBCACCESSMASK of every
  // record of the login table, read with the current access mask (the logon sets
  // "everything" first). 0 and out set, or an engine error.
  [[nodiscard]] static errnum prepareLoginRead(tqappfile* library, std::unique_ptr<sqlStatement>& out);

  // The type of the column that parameter marker `number` (1-based) is compared with
  // in the SELECT's conditions (a comparison or BETWEEN whose other side is a plain
  // column of a FROM class, in WHERE, an ON or HAVING): true and out's type, subtype
  // and length set; false when the marker stands elsewhere or the column does not
  // resolve (sqlmarkertypes.cpp).
  [[nodiscard]] static bool markerColumnType(const sqlSelectNode& select, tqappfile* library, int number,
                                             sqlColumnInfo& out);

  int columnCount() const noexcept override {
    return static_cast<int>(group_ != nullptr ? group_->info.size() : columns_.size());
  }
  const sqlColumnInfo& describeColumn(int n) const noexcept override {
    return (group_ != nullptr ? group_->info : info_)[static_cast<std::size_t>(n - 1)];
  }
  [[nodiscard]] errnum fetch() override;
  void value(int n, fval& out) const override;
  // The read-ahead's value of the current row (every row the statement reads ahead is
  // its own copy); null for the other paths.
  fval* heldValue(int n) override;
  ~sqlStatement() override;
  sqlStatement(const sqlStatement&) = delete;
  sqlStatement& operator=(const sqlStatement&) = delete;

 private:
  // A select column: a field of a FROM class, or a computed column (its calculation,
  // evaluated on each row, and the calculation text it was compiled from).
  struct selectColumn {
    fref field;
    std::unique_ptr<calcHeldCalculation> calc;
    std::string text;
    std::vector<std::uint8_t> tokens;  // the compiled calculation
    int planField = 0;  // sorted by: its calculated field of the search plan (1..)
    // The columns the calculation reads on each row: when one is NULL, so is the
    // value (SQL's operators and functions give NULL for a NULL operand).
    std::vector<fref> operands;
    // The value follows from the values of `operands` alone: literals, columns and
    // operators, no function called (a function may read more, such as the clock).
    bool fromOperands = false;
  };
  // What an expression printed as calculation text records (the type of its first
  // primary; whether it is more than one primary).
  struct printedExpression {
    std::string calc;   // calculation text
    std::string title;  // the column title
    sqlColumnInfo type;
    bool typed = false;
    bool compound = false;
    bool arithmetic = false;  // joins primaries with + - * /
    bool readsBeyondOperands = false;  // calls a function that may read more than its arguments
    std::vector<sqlGroupMark> marks;  // grouped statements: where group values go
    std::vector<fref> columns;        // the columns read on each row (not group values)
    // The type of the expression's value: the first primary's, a number for
    // arithmetic over numbers, text when nothing recorded one.
    sqlColumnInfo resultType() const;
  };
  // What a column or an aggregate call in an expression stands for.
  enum class printMode : std::uint8_t {
    plain,      // the field's value on each row (WHERE, computed columns)
    groupItem,  // a grouped select item or HAVING test: group values (sqlgroup.h)
    argument,   // inside an aggregate's argument: the field's value on each row
  };
  // A (table, alias) pair of the FROM clause.
  struct aliasPair {
    std::string table;
    std::string alias;
  };

  sqlStatement();
  // ---- grouping (sqlgroup.cpp) ----
  // The preparation of a statement with GROUP BY or aggregate calls, after FROM.
  [[nodiscard]] errnum prepareGrouped(const sqlSelectNode& select);
  // GROUP BY: the columns (at most nine), each an internal select column.
  [[nodiscard]] errnum compileGroupBy(const sqlNameCell* columns);
  // The select items as templates (sqlgroup.h).
  [[nodiscard]] errnum compileGroupItems(const sqlSelectItem* items);
  // An aggregate call met by the expression printer: its node (index out), its
  // argument an internal select column.
  [[nodiscard]] errnum addAggregateNode(const sqlFunctionCall& call, std::size_t& index);
  // ORDER BY of a grouped statement: GROUP BY columns by name, result columns by number.
  [[nodiscard]] errnum compileGroupOrder(const sqlOrderItem* ordering);
  // HAVING with aggregates: the test of each group.
  [[nodiscard]] errnum compileGroupCondition(const sqlOrLevel* level, std::unique_ptr<sqlGroupCondition>& out);
  [[nodiscard]] errnum compileGroupAnd(const sqlAndLevel* level, std::unique_ptr<sqlGroupCondition>& out);
  [[nodiscard]] errnum compileGroupPredicate(const sqlPredicate& p, std::unique_ptr<sqlGroupCondition>& out);
  [[nodiscard]] errnum groupOperand(const sqlExpression* e, sqlGroupTemplate& out);
  // Reads every row of the search into groups and writes the result lines.
  [[nodiscard]] errnum aggregatePass();
  // The aggregate takes the row's value of its argument (unused by COUNT(*)).
  void accumulate(const sqlAggregateNode& node, sqlAggregateState& state, fval& value);
  void aggregateValue(const sqlAggregateNode& node, const sqlAggregateState& state, fval& out) const;
  [[nodiscard]] errnum templateValue(sqlGroupTemplate& t, sqlGroup& g, fval& out);
  [[nodiscard]] errnum groupTest(sqlGroupCondition& c, sqlGroup& g, int& truth);
  // The GROUP BY column (0-based) that is the field; -1 when none.
  int groupColumnOf(const fref& ref) const;
  // Who reads a row: the grouping pass, at once through columnValue (streamed), or
  // the client, later through value (delivered: the row's values are captured).
  enum class rowUse : std::uint8_t { streamed, delivered };
  // The row source: the next row of the search, and column place's value on it.
  [[nodiscard]] errnum fetchRow(rowUse use);
  // Keeps the current row's values of every select column in row_.
  void captureRow();
  // The current row's values of every select column, owned, into out[0 .. columns).
  void captureRowInto(fval* out);
  // The record buffers captureRow reads the plain columns from (capture_), found
  // again when the channel's groups or buffers changed or a buffer's file noticed
  // another workstation's commit since.
  void findCaptureColumns(dataContext& ctx);
  // The plan's current row's values of every select column, owned, into
  // out[0 .. columns), read through rowValue (planRowsOnDemand_ set, the columns
  // resolved under the current hold).
  [[nodiscard]] errnum capturePlanRow(fval* out);
  // Every row of the search, `each` called on each (its values readable through
  // rowValue), all of one committed state: 0 after the last row, or the first error
  // (also one `each` answers). The rows are read in batches, one hold of the update
  // semaphore each; when another workstation committed between two holds, `restart`
  // drops what `each` collected and the search is read again from its first row, at
  // most batchedPassesBeforeWholeHold times in all, and then under one hold for the
  // whole read (as a sorted result is made).
  [[nodiscard]] errnum forEachRow(const std::function<errnum()>& each, const std::function<void()>& restart);
  void columnValue(std::size_t place, fval& out) const;
  // Whether a column that the computed column reads is NULL on the current row.
  bool anyOperandNull(const selectColumn& c) const;
  // Where a computed column reads one of its operands: the record buffer and its
  // column (no buffer: not a plain column of a class's buffer).
  struct operandColumn {
    crb* buffer = nullptr;
    std::int16_t column = 0;
    std::uint32_t generation = 0;  // of the buffer's file when found
  };
  // The operands of every computed column, found through the context's record buffers
  // (none for the other columns).
  void findOperandColumns(dataContext& ctx, std::vector<std::vector<operandColumn>>& out) const;
  // Computed column place's value on the buffers' current records, as columnValue
  // gives it (NULL when an operand is, else the calculation's value), its operands'
  // NULL test read in the buffers that `operands` names rather than looked up again.
  // False, out untouched, for a column that is not computed, or when an operand is
  // not a plain column of a buffer that holds a record: columnValue reads those.
  bool computedFromBuffers(dataContext& ctx, std::size_t place, const std::vector<operandColumn>& operands,
                           fval& out) const;
  // How forEachRow's rows are read: a plain field of a class straight from the search
  // plan's record (its class's group in the plan, its column in the record, its type),
  // every other column through the data context's current records.
  // A computed column whose value follows from its operands alone (fromOperands), each
  // a plain field of a class of the plan, keeps the value it gave last with the
  // stored fields it was computed from, and gives it again while the row's fields are
  // the same bytes (in a join the inner class's records change from row to row, the
  // outer ones' seldom); so does a field of a class read through the context (its
  // one operand its own field). The operands' stored form is that of the record buffer's
  // class definition under the current hold: what was kept is dropped when the
  // columns are resolved again for a new hold.
  struct planOperand {
    int group = 0;
    int column = 0;
  };
  struct planColumn {
    bool direct = false;
    int group = 0;
    int column = 0;
    crbColumnType type;
    bool keepsValue = false;               // a computed column whose value is kept
    std::vector<planOperand> operands;     // keepsValue: where its operands are read
    // Read through the context: the plan's groups whose records it reads there (made
    // current for it), or every group.
    bool readsEvery = true;
    std::vector<int> reads;
  };
  struct keptValue {
    bool held = false;
    std::vector<std::uint8_t> fields;  // the operands' stored fields it was computed from
    std::vector<std::uint8_t> now;     // the current row's, compared with them
    fval value;                        // owns its storage
  };
  // Appends to `out` what the current row holds in the operands' fields: for each, a
  // byte for "no record" or the field's form, code, length and bytes. False when a
  // field is kept outside its record (only its address is at hand).
  bool operandFields(const std::vector<planOperand>& operands, std::vector<std::uint8_t>& out) const;
  // The way each select column is read, once the first row is current (the record
  // buffers are found under the hold).
  void resolvePlanColumns(dataContext& ctx);
  // Column place's value on forEachRow's current row: straight from the plan's record
  // when the field's stored form is plain (as the record buffer decodes it), else
  // through columnValue once the row's records are made the context's current ones.
  // 0 or the error of making them current.
  [[nodiscard]] errnum rowValue(std::size_t place, fval& out);
  // Column place's value through columnValue, the row's records made the context's
  // current ones first.
  [[nodiscard]] errnum computedValue(std::size_t place, fval& out);
  // Resolves a computed column's operands for keeping its value (planColumn), when
  // every one is a field of a class of the plan.
  void resolveKeptValue(dataContext& ctx, const selectColumn& c, planColumn& how);
  // The integer rowValue would give as an integer held inline, read straight from the
  // record's field bytes without making the value: true for a column read straight
  // from its record whose field holds a plain integer; false for every other field
  // (NULL, empty or default included), which rowValue reads.
  bool rowInteger(std::size_t place, std::int32_t& out);
  // The field of a column read straight from its record, on the plan's current
  // record: false for any other column, or when the column's class has no record.
  bool directField(const planColumn& how, rowfield& out) const;
  // The value rowValue would give, made owned, read straight from the record's field
  // bytes into out's own storage (kept from the row before): true for a column read
  // straight from its record whose field holds a plain value or a text held in the
  // record; false for every other (no record, a value kept outside the record, a
  // list), which rowValue reads.
  bool rowOwnedValue(std::size_t place, fval& out);
  // The search plan's current records become the data context's current ones.
  [[nodiscard]] errnum makePlanRowCurrent(dataContext& ctx);
  // The search plan's current record of group g (1..files) becomes the data context's
  // current one.
  [[nodiscard]] errnum makePlanGroupCurrent(dataContext& ctx, int g);
  // The groups column place reads through the data context (planColumn::reads).
  void resolveColumnReads(const selectColumn& c, planColumn& how) const;
  [[nodiscard]] errnum compileFrom(const sqlTableRef* tables, std::string* unreadableClass);
  // A FROM table's class by name: 0 and its group kind; errUnknownTable when the
  // connection has no such class or its access mask hides it; the error met reading
  // the class (taken from the data context, the name given to unreadableClass) when
  // it cannot be read.
  [[nodiscard]] errnum findFromClass(const sqlText& name, std::int32_t& kind,
                                     std::string* unreadableClass) const;
  // Whether a column name is a field of some class of the connection, in the FROM
  // list or not (for the wording of an error). What reading the classes outside the
  // FROM list latches is dropped: the statement does not read them.
  bool fieldOfAnyClass(const shortstr& name) const;
  [[nodiscard]] errnum compileSelectList(const sqlSelectItem* items);
  // WHERE: the condition tree over the FROM classes.
  // WHERE and a HAVING without aggregates (its columns GROUP BY columns), each
  // bracketed and joined by AND.
  [[nodiscard]] errnum compileConditions(const sqlOrLevel* condition, const sqlOrLevel* having = nullptr);
  // compileConditions' tree, its inputs noted in conditionInputs_.
  [[nodiscard]] errnum compileConditionTree(const sqlOrLevel* condition, const sqlOrLevel* having);
  // Notes in narrowedGroups_ the FROM classes whose rows a condition of their own
  // narrows for every row (a column compared with a constant or parameter, reached
  // through AND alone).
  void noteNarrowedClasses(const sqlOrLevel* level);
  [[nodiscard]] errnum compileOr(const sqlOrLevel* level);
  [[nodiscard]] errnum compileAnd(const sqlAndLevel* level);
  [[nodiscard]] errnum compilePredicate(const sqlPredicate& p);
  [[nodiscard]] errnum compileComparison(const sqlComparison& c);
  [[nodiscard]] errnum compileBetween(const sqlBetween& b);
  [[nodiscard]] errnum compileIn(const sqlIn& in);
  [[nodiscard]] errnum compileRelation(const sqlRelation& r);
  [[nodiscard]] errnum compileOuterJoin(const sqlOuterJoin& j);
  // ORDER BY: columns named or numbered (1-based place in the select list), each
  // ascending or descending; the rows come from the search's sorted result.
  [[nodiscard]] errnum compileOrderBy(const sqlOrderItem* ordering);
  // Appends an ordering key unless an earlier key sorts by the same value.
  void addOrderKey(const dmsortfield& s);
  // DISTINCT: the select columns become the fields the rows are told apart by, and
  // with an ordering those not yet ordered by are appended to it (ascending; all of
  // them, also beyond nine); none when they hold a unique key of every class.
  [[nodiscard]] errnum addDistinctOrder();
  // Whether the select list holds, as plain columns, every field of a unique index
  // of each FROM class: its rows are then distinct without a DISTINCT.
  bool selectsUniqueKeys(dataContext& ctx) const;
  [[nodiscard]] errnum item(std::int32_t code);
  // The field compared with a value (null: none); a number with more decimal places
  // than the field keeps is compared through values the field holds (storablebound.h).
  // parameter: the marker (1..) whose value it is, 0 for none.
  [[nodiscard]] errnum compare(condop op, const fref& field, fval* value, int parameter = 0);
  // The conditions of the execution before, taken back from its find cursor, given
  // this execution's parameter values in place, where compiling them again would make
  // the same tree but for those values: every parameter's value is compared as it is
  // with a field (compare), nothing was calculated (a calculation may read what
  // changes between executions: the date, variables), and the new values are compared
  // as they are too. False when they must be compiled again; true when they took the
  // values or `e` (a parameter's error) says why not.
  [[nodiscard]] bool refillConditions(errnum& e);
  [[nodiscard]] errnum compareStorable(const fref& field, const storableComparison& form);
  [[nodiscard]] errnum compareBound(const fref& field, const storableBound& bound);
  // The field compared with the expression: a typed constant for a literal or a
  // parameter, else a calculation.
  [[nodiscard]] errnum compareWith(condop op, const fref& field, const sqlExpression* e);
  // The mirror form of `field` compared with the column `other` of another class,
  // both stored in `code` (dmcond.h condmirror): the other column and a calculation of
  // field's value; empty where the search must keep the form written (one class, an
  // outer join's ON). 0 or the calculation compiler's error.
  [[nodiscard]] errnum mirrorOf(const fref& field, const fref& other, int code, condmirror& out);
  // A calculation that is the condition (holds when not zero).
  [[nodiscard]] errnum compareCalculated(const std::string& calc);
  // The expression as calculation text (and title and type); columns, functions,
  // literals and parameter values. 0 or an error.
  [[nodiscard]] errnum printExpression(const sqlExpression* e, printedExpression& out);
  [[nodiscard]] errnum printTerm(const sqlTerm* t, printedExpression& out);
  [[nodiscard]] errnum printFactor(const sqlFactor& f, printedExpression& out);
  [[nodiscard]] errnum printPrimary(const sqlPrimary& p, printedExpression& out);
  // A value (a parameter's, an IN list's) as calculation text: a text quoted with
  // its apostrophes doubled, a number in the neutral form, null as the empty text.
  [[nodiscard]] errnum printValue(fval& value, printedExpression& out);
  // The value of a literal or parameter: 0, or errParameterMissing.
  [[nodiscard]] errnum literalValue(const sqlLiteral& literal, fval& out) const;
  [[nodiscard]] errnum parameterValue(int number, fval& out) const;
  // The compiled calculation of the text: 0 or the calculation compiler's error.
  [[nodiscard]] errnum compileCalc(const std::string& text, std::vector<std::uint8_t>& tokens) const;
  // Per FROM table into `out` (its room kept), the generation of its data file
  // (dmfile::generation), after the file's change counter was compared; false, and
  // out empty, when a table's file is not at hand.
  bool fileGenerations(std::vector<std::uint32_t>& out);
  // Whether no data file of the FROM tables changed since their classes were last
  // looked up (reopen): nobody committed anything, so the catalogue is as it was.
  bool catalogueUnchanged();
  // The find cursor's next row. With intoBuffers false, a record the cursor holds is
  // left in its view (current()) for the caller to read, not taken into the record
  // buffers.
  [[nodiscard]] errnum fetchFound(dataContext& ctx, bool intoBuffers = true);
  [[nodiscard]] errnum fetchPlan(dataContext& ctx);
  // The next record of one class in sequence-number order: 0, fetchNoMore, or the
  // error. Precondition: the update semaphore is held.
  [[nodiscard]] errnum readRecord(dataContext& ctx);
  // The outcome of a search for the next record by sequence number that gave `e` and
  // found `found`: the end of the rows (fetchNoMore, ended_ set), the error, or 0 with
  // lastSequence_ moved on.
  [[nodiscard]] errnum tookSequence(errnum e, std::uint32_t found);
  // readRecord for a read-ahead that takes every column from the record itself: the
  // record found is parsed into aheadReader_ and no record buffer takes it.
  [[nodiscard]] errnum readRecordParsed(dataContext& ctx, dmslot& slot);
  // The slot of the class read when every select column is a plain column of it
  // (`buffers` and `numbers` as the read-ahead found them), each column's type put
  // into `types`; else null.
  dmslot* directColumns(dataContext& ctx, const std::vector<crb*>& buffers,
                        const std::vector<std::int16_t>& numbers, std::vector<crbColumnType>& types);
  // The read-ahead store made, for readAheadRowsFor(columns) rows of one class in
  // order, unless it is.
  void makeAheadStore();
  // The start of a read-ahead of at most rowsAtMost rows (fewer for wide rows,
  // readAheadRowsFor): the store made, and empty.
  void startAhead(std::size_t rowsAtMost);
  // Whether the read-ahead store has room for another row: always for a statement
  // whose rows are all read under one hold (rowsOfOneHold_), whose rows are packed.
  bool roomAhead() const noexcept;
  // Row `row` of the read-ahead store (its first value); for rowsOfOneHold_ the one
  // row that a row is read into before it is packed, and unpacked into when it is
  // handed out.
  fval* aheadRow(std::size_t row) const noexcept;
  // The row read into aheadRow(aheadRows_) kept, with its record's sequence number
  // (packed for rowsOfOneHold_). 0 or 1109 when memory ran out.
  [[nodiscard]] errnum keepAheadRow(std::uint32_t sequence);
  // The next row read ahead made the current one.
  void handOutAhead();
  // Reads up to readAheadRowsFor(columns) rows of one class under one hold of the update
  // semaphore (every row for rowsOfOneHold_), each row's values owned by the
  // read-ahead store: 0 when at least one row came, else fetchNoMore or the error.
  [[nodiscard]] errnum readAhead(dataContext& ctx);
  // The next row of one class without a condition or an ordering, from the rows read
  // ahead while they are still what the data file holds.
  [[nodiscard]] errnum fetchInOrder(dataContext& ctx);
  // After a read-ahead: 0 when it read rows, else the error it met (taken) or
  // fetchNoMore.
  [[nodiscard]] errnum aheadOutcome();
  // Whether the rows come from a search plan that streams them (a join without an
  // ordering, and without DISTINCT unless it has nothing to remove) or from its sorted
  // result after the first row: they are read ahead as those of one class are.
  bool planReadsAhead() const noexcept;
  // Reads up to readAheadRowsFor(columns) rows of the plan under one hold of the update
  // semaphore, each row's values and the sequence numbers of its records kept: 0
  // when at least one row came, else fetchNoMore or the error.
  [[nodiscard]] errnum readPlanAhead(dataContext& ctx);
  // The rows read ahead and not yet handed out, read again under a new hold after
  // another workstation's change: those whose records are gone or that no longer
  // meet the conditions are dropped, the others take their values anew.
  [[nodiscard]] errnum rereadPlanAhead(dataContext& ctx);
  // The next row read ahead made current (out 0), or the error met after the rows
  // read before it (taken into out): true when either was there to hand out.
  bool nextAhead(errnum& out);
  // The next row of a plan that reads ahead.
  [[nodiscard]] errnum fetchPlanAhead(dataContext& ctx);
  // Reads up to readAheadRowsFor(columns) rows of the find cursor under one hold of
  // the update semaphore, each row's values and its record's sequence number kept: 0
  // when at least one row came, else fetchNoMore or the error.
  [[nodiscard]] errnum readFoundAhead(dataContext& ctx);
  // The find cursor's rows read ahead and not yet handed out, read again under a new
  // hold after another workstation's change: those whose records are gone or that no
  // longer meet the conditions are dropped, the others take their values anew. Rows
  // of a sorted result are kept as its collection read them.
  [[nodiscard]] errnum rereadFoundAhead(dataContext& ctx);
  // The next row of the find cursor, from the rows read ahead while they are still
  // what the data file holds.
  [[nodiscard]] errnum fetchFoundAhead(dataContext& ctx);
  // Whether every select column is a plain column of the class that the find cursor
  // reads, found through capture_ (each column's type put into `types`): its rows
  // then take their values from the cursor's record itself.
  bool foundDirectColumns(dataContext& ctx, const dmfindcursor& find, std::vector<crbColumnType>& types) const;
  // The values of the find cursor's current record into out[0 .. columns) straight
  // from the record, for columns found by foundDirectColumns: false when a value
  // needs the record buffer (one kept outside the record), out then partly written.
  bool foundRowDirect(const dmfindcursor& find, const std::vector<crbColumnType>& types, fval* out) const;
  // The first FROM class's record as the context's field access names it.
  fref firstClassRecord() const;
  // The find cursor of this execution, or the spare one of the execution before
  // (null when neither is a find cursor).
  dmfindcursor* liveFindCursor() const noexcept;
  // Whether the current row's values are those of the read-ahead store (ahead_).
  bool rowsReadAhead() const noexcept;
  // Whether no other workstation holds the update semaphore of a data file of the
  // context or has committed since this process last held it.
  static bool othersUnchanged(dataContext& ctx);
  [[nodiscard]] errnum addColumn(const fref& ref);
  [[nodiscard]] errnum addCalcColumn(const sqlExpression* e);
  [[nodiscard]] errnum addClassColumns(std::int32_t kind);
  bool inTables(const fref& ref) const noexcept;
  // Whether the connection's access mask shows the field.
  bool columnVisible(const fref& ref) const;
  // Whether the field is the login table's password column.
  bool isLoginPassword(const fref& ref) const;
  // A column name ("FIELD", "CLASS.FIELD" or "ALIAS.FIELD") as a field of a FROM
  // table: 0, `unknown` when it does not resolve or names a table by its name when it
  // has an alias, `notInTables` when it resolves outside the FROM tables.
  [[nodiscard]] errnum resolveName(std::string_view name, errnum unknown, errnum notInTables,
                                   fref& out) const;
  bool resolveColumn(std::string_view name, fref& out) const;
  // resolveColumn, also telling whether the field is the login table's password
  // column; the names found are kept (resolved_).
  bool findColumn(std::string_view name, fref& out, bool& password) const;
  // resolveColumn's look-up in the registry, without the names kept.
  bool lookUpColumn(std::string_view name, fref& out) const;
  // The alias written as a qualifier replaced by its table's name: false when a
  // table that has an alias is named by its name.
  bool substituteAlias(std::string_view name, std::string& out) const;
  // A FROM table (name or alias) as its group kind.
  bool findTable(std::string_view name, std::int32_t& kind) const;
  // The field's name as calculation text ("CLASS.FIELD").
  std::string calcName(const fref& ref) const;
  // The plain (field) column at a place; null for a computed one.
  const fref* fieldColumn(std::size_t place) const noexcept;
  // The sort field of the computed column at a place: its value as a calculated
  // field of the search plan, made on first use.
  dmsortfield calcSortField(std::size_t place);
  // An ORDER BY expression: sorted by as a calculated field of the search plan.
  [[nodiscard]] errnum expressionSortField(const sqlExpression* e, dmsortfield& out);

  frefscope scope_;
  const sqlParameterSource* params_ = nullptr;  // during prepare only
  std::vector<std::int32_t> tables_;  // group kinds, in FROM order
  std::vector<aliasPair> aliases_;
  searchfiles files_;                 // the FROM tables as the search's files
  std::vector<selectColumn> columns_;
  std::vector<sqlColumnInfo> info_;
  bool distinct_ = false;
  // A DISTINCT whose columns hold a unique key of every class, without ORDER BY: its
  // rows are those of the statement without DISTINCT, every one read ahead under one
  // hold of the update semaphore (the rows of one committed state, so that none can
  // repeat another as a writer's changes between two holds could make it) and handed
  // out as read.
  bool rowsOfOneHold_ = false;
  std::unique_ptr<dmcondtree> conditions_;  // null: every record
  // A comparison of the conditions with a parameter's value as it is: its marker, the
  // field's storage code, the comparison and its node of the tree.
  struct parameterComparison {
    int parameter = 0;
    int code = 0;
    condop op = condop::equal;
    int node = 0;
  };
  // What compiling the conditions took besides the statement's text, noted for
  // refillConditions. Counted by the const readers of parameters and calculations.
  struct conditionInputs {
    std::vector<parameterComparison> comparisons;
    int parametersRead = 0;  // every parameter value read, wherever it went
    int calculations = 0;    // calculations compiled
    bool refillable = false; // the last compilation may take new values in place
  };
  mutable conditionInputs conditionInputs_;
  // refillConditions' parameter values, one per comparison, kept between calls.
  std::unique_ptr<fval[]> refillValues_;
  std::vector<dmsortfield> sort_;          // empty: no ordering
  std::vector<dmsortfield> distinctFields_;
  std::vector<std::shared_ptr<dmcondcalc>> planFields_;  // computed columns sorted by
  std::unique_ptr<dmcursor> cursor_;        // the condition's find cursor, once opened
  // The find cursor of an execution that ended, kept to take the conditions of the
  // next execution in place (dmfindcursor::refresh) while the FROM class's file saw
  // no commit; dropped when it did.
  std::unique_ptr<dmcursor> spareCursor_;
  std::unique_ptr<dmsearch> plan_;          // joins and DISTINCT: the search plan
  bool usePlan_ = false;
  std::vector<bool> emptyPlaces_;  // by place: the current row has no record there
  // forEachRow: the plan's rows are made current in the data context only when a
  // column read needs it (planRowCurrent_: this row's are).
  bool planRowsOnDemand_ = false;
  bool planRowCurrent_ = false;
  std::vector<std::uint8_t> groupsCurrent_;  // by group - 1: this row's record is current
  std::vector<planColumn> planColumns_;  // by select column; empty: not yet resolved
  std::vector<std::unique_ptr<keptValue>> keptValues_;  // by select column (keepsValue columns)
  bool selectItem_ = false;  // printing a select item (no parameter markers there)
  std::uint32_t lastSequence_ = 0;
  bool ended_ = false;
  // The find cursor gave the one record it can give (dmfindcursor::atmostone): the
  // next fetch ends without a hold while no other workstation changed the files.
  bool foundTheOnlyRow_ = false;
  // How the rows come: decided at the first fetch.
  enum class rowPath : std::uint8_t {
    unknown,
    plan,     // joins and DISTINCT: the search plan, read ahead (but DISTINCT)
    found,    // a condition or an ordering: the find cursor, read ahead
    inOrder,  // every record of one class in sequence-number order, read ahead
  };
  rowPath path_ = rowPath::unknown;
  // Rows read ahead (row-major, columnCount() values a row): those of one class in
  // order, of the find cursor or of the plan; the hold of the update semaphore is
  // taken once for them rather than once a row. Every row is
  // read whole under the hold, as before; the store's values own their storage. The
  // rows of rowsOfOneHold_ are kept in packed_ instead.
  std::unique_ptr<fval[]> ahead_;
  std::size_t aheadCapacity_ = 0;  // rows ahead_ has room for
  std::size_t aheadLimit_ = 0;     // rows the current read-ahead reads at most
  packedRows packed_;
  // The values of the row last handed out by a search plan that does not read ahead
  // (columnCount() values), taken when it was fetched.
  std::unique_ptr<fval[]> row_;
  std::unique_ptr<std::uint32_t[]> aheadSequences_;  // each row's sequence number
  // Plan rows read ahead: the sequence number of each row's record of each FROM class
  // (0: none), row-major (dmsearch::rereadrows).
  std::vector<std::uint32_t> aheadMarks_;
  // The plan's rows after the first are those of its sorted result, read ahead.
  bool sortedAhead_ = false;
  // The plan's rows after the first stream in the order of an index (an ORDER BY
  // that an index gives) and are read ahead as a join's unsorted rows are.
  bool orderedAhead_ = false;
  // The find cursor's rows come from its sorted result: copies of one state, never
  // read again.
  bool foundSorted_ = false;
  // Each column's type as foundDirectColumns found it, its room kept between holds.
  std::vector<crbColumnType> foundTypes_;
  std::size_t aheadRows_ = 0;    // rows in the store
  std::size_t aheadNext_ = 0;    // the next row fetch hands out
  std::size_t aheadCurrent_ = 0; // the current row
  errnum aheadError_ = 0;        // answered after the rows read before it
  // The record of the last row read in sequence-number order under the current hold
  // (empty at the start of each read-ahead: the next read searches by number).
  std::unique_ptr<dmrecord> lastRecord_;
  // lastRecord_ parsed, when the read-ahead reads the columns from the record itself.
  std::unique_ptr<rowreader> aheadReader_;
  bool driverRead_ = false;  // the logon's own read: the password column is readable
  // reopen: the generations of the FROM tables' files when their classes were last
  // looked up (fileGenerations); empty: not looked up since the preparation.
  std::vector<std::uint32_t> checkedGenerations_;
  // catalogueUnchanged's generations and fileGenerations' slots, their room kept
  // between executions.
  std::vector<std::uint32_t> generationsNow_;
  std::vector<dmslot*> generationSlots_;
  // Column names as resolveColumn found them, so that executing again does not ask the
  // registry for the same names: kept while the channel (resolvedChannel_) counts no
  // change to its groups and buffers (varRegistry::bufferChanges) and, through reopen,
  // while the FROM classes' files saw no commit (cleared when they are looked up again).
  struct resolvedColumn {
    std::string name;
    fref field;
    bool password = false;  // isLoginPassword
  };
  // The plain columns' record buffers of the rows captureRow takes (null: read
  // through the context), kept across rows and executions while the context, the
  // channel's count of changes to its groups and buffers and each buffer's file
  // generation stay as they were when they were found.
  struct captureColumns {
    const dataContext* context = nullptr;
    const void* channel = nullptr;
    std::uint64_t changes = 0;
    std::vector<crb*> buffers;
    std::vector<std::int16_t> numbers;
    std::vector<std::uint32_t> generations;
    std::vector<std::vector<operandColumn>> operands;  // of the computed columns
  };
  captureColumns capture_;
  mutable std::vector<resolvedColumn> resolved_;
  mutable const void* resolvedChannel_ = nullptr;
  mutable std::uint64_t resolvedChanges_ = 0;
  std::unique_ptr<sqlGroupPlan> group_;  // grouped statements only
  printMode printMode_ = printMode::plain;
  bool inHaving_ = false;  // compiling a HAVING condition on the rows
  int optionalGroup_ = 0;  // compiling an outer join's ON: the optional class's group (1..)
  std::set<int> narrowedGroups_;  // compiling conditions: see noteNarrowedClasses
  bool rowsHeld_ = false;  // forEachRow holds the update semaphore for a batch
  // Rows read under one hold of the update semaphore by forEachRow.
  static constexpr int rowsPerHold = 4096;
  // forEachRow's passes in batches before one under a single hold: a commit now and
  // then costs one pass more; a writer that commits all the time waits for one whole
  // read, never for the reader to give up.
  static constexpr int batchedPassesBeforeWholeHold = 2;
  // forEachRow's next fetch of the plan starts again from its first row.
  bool readPlanFromFirst_ = false;
};
