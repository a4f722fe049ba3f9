// Grouping and aggregates of the SELECT executor (sqlstatement.h).
//
// A SELECT with GROUP BY, or with an aggregate call (COUNT(*), COUNT, COUNT(DISTINCT),
// SUM, AVG, MIN, MAX) in its select list, is not answered row by row: the executor
// reads every row of its search once while the statement is executed, keeps one set
// of accumulators per group and writes one result line per group; fetching reads those
// lines.
//
// - The rows come from the search plan over the FROM classes (in any order; no sort),
//   read in batches of rows under one hold of the data file's update semaphore. They
//   carry the executor's internal select columns: every GROUP BY column and every
//   aggregate's argument. Groups are found by their values (their key bytes, or
//   the number of one numeric GROUP BY column, sqlgroupindex.h), so only the groups' totals are held, never the rows. A group is one combination of values of
//   ALL the GROUP BY columns, whether the select list shows them or not; NULL is a
//   value of its own.
// - Without GROUP BY the whole result is one group, also over no rows: one line, COUNT
//   0 and every other aggregate NULL. With GROUP BY no rows give no lines.
// - Aggregates skip NULL values; SUM, AVG, MIN and MAX over no values are NULL. AVG is
//   a floating number; SUM keeps its argument's type (an integer sum beyond 32 bits is
//   a number); MIN and MAX keep their argument's value. SUM and AVG over text or dates
//   cannot be computed: NULL.
// - A select item is a calculation template: its calculation text with marks where an
//   aggregate's value or a group column's value goes. For each group the values are
//   put in as calculation text (texts quoted, apostrophes doubled; numbers in the
//   neutral form) and the text is evaluated; an item that is one aggregate or one group
//   column takes the value itself, typed. A value that is NULL makes the item NULL.
// - A column outside an aggregate's argument must be a GROUP BY column (else 8846
//   "Single column in statement without GROUP BY", also without GROUP BY).
// - HAVING without aggregates is a condition on the rows (joined to WHERE by AND): its
//   columns must be GROUP BY columns, so it keeps or drops whole groups. HAVING with
//   aggregates is tested on each group's values (comparisons, BETWEEN, IN, IS NULL,
//   AND, OR, NOT, as SQL's three-valued logic: an unknown test drops the group); LIKE
//   and CHILD/PARENT are not carried there (8807 "Unable to evaluate predicate.").
// - Lines come in ascending order of the GROUP BY columns; ORDER BY (GROUP BY columns
//   by name, or any result column by number) sorts them first. DISTINCT drops repeated
//   lines.
// - COUNT(DISTINCT c) (and the other aggregates over DISTINCT): one per statement
//   (8847), never with GROUP BY (8849).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "odbc/driver/resultset.h"
#include "odbc/sql/sqlparsetree.h"

// Engine errors of grouping.
inline constexpr errnum errNestedAggregate = 8845;     // "Nested group function without GROUP BY"
inline constexpr errnum errSingleColumn = 8846;        // "Single column in statement without GROUP BY"
inline constexpr errnum errOneDistinctAggregate = 8847;  // "Only one DISTINCT aggregate function per statement allowed."
inline constexpr errnum errGroupAndDistinctAggregate = 8849;  // "Bad statement combination. GROUP BY and DISTINCT aggregate."
// GROUP BY takes at most this many columns.
inline constexpr int groupColumnsMax = 9;

// Where a group's value goes in a calculation text.
enum class sqlMarkKind : std::uint8_t { aggregate = 1, group = 2 };
struct sqlGroupMark {
  std::size_t offset = 0;  // in the text
  sqlMarkKind kind = sqlMarkKind::aggregate;
  std::size_t index = 0;   // the aggregate node, or the GROUP BY column (0-based)
};

// A calculation text with marks (a select item, a HAVING operand).
struct sqlGroupTemplate {
  std::string text;
  std::vector<sqlGroupMark> marks;
  sqlColumnInfo type;
  std::unique_ptr<fval> constant;  // no marks: the value, once evaluated

  // The template is one mark and nothing else.
  bool single() const noexcept { return marks.size() == 1 && text.empty(); }
};

// How an aggregate takes its values.
enum class sqlAggregateKind : std::uint8_t { all = 1, distinct = 2, countStar = 3 };
// What an aggregate's argument holds.
enum class sqlValueClass : std::uint8_t { character = 1, date = 2, numeric = 3, notAggregable = 4 };

// One aggregate call of the statement.
struct sqlAggregateNode {
  std::size_t column = 0;  // the internal select column of its argument (not COUNT(*))
  sqlAggregateKind kind = sqlAggregateKind::all;
  sqlAggregate code = sqlAggregate::count;
  sqlColumnInfo argument;  // the argument's type (its first primary)
  sqlValueClass valueClass = sqlValueClass::numeric;
};

// One aggregate's accumulators within one group.
struct sqlAggregateState {
  double sum = 0;
  std::int64_t count = 0;           // values taken (COUNT(*): rows)
  int decimals = 0;                 // SUM: the most decimals of a value taken
  std::unique_ptr<fval> kept;       // MIN, MAX: the value kept (owned)
  bool notAggregable = false;
  std::unordered_set<std::string> seen;  // DISTINCT: the values taken
};

// One group: the values of its GROUP BY columns (owned) and its accumulators.
struct sqlGroup {
  std::vector<std::unique_ptr<fval>> values;
  std::vector<sqlAggregateState> states;
};

// A HAVING condition tested on a group.
enum class sqlGroupTest : std::uint8_t { orJoin, andJoin, negate, compare, between, in, isNull };
struct sqlGroupCondition {
  sqlGroupTest test = sqlGroupTest::compare;
  std::unique_ptr<sqlGroupCondition> left;   // joins
  std::unique_ptr<sqlGroupCondition> right;  // joins; negate
  sqlCompareOp op = sqlCompareOp::eq;
  bool negated = false;  // BETWEEN, IN; IS NOT NULL
  // compare: left, right; between: tested, low, high; in: tested, then the values;
  // isNull: the column.
  std::vector<sqlGroupTemplate> operands;
};

// An ORDER BY key of the lines: a GROUP BY column or a result column.
struct sqlLineOrder {
  bool byGroup = true;
  std::size_t index = 0;
  bool descending = false;
};

// One result line.
struct sqlGroupLine {
  std::vector<std::unique_ptr<fval>> cells;
  std::size_t group = 0;
};

// The grouping state of one executor.
struct sqlGroupPlan {
  bool grouping = false;  // GROUP BY written
  std::vector<std::size_t> groupColumns;  // internal select columns, in the order written
  std::vector<fref> groupRefs;
  std::vector<sqlAggregateNode> aggregates;
  bool distinctAggregate = false;
  std::vector<sqlGroupTemplate> items;  // the result columns
  std::vector<sqlColumnInfo> info;
  std::unique_ptr<sqlGroupCondition> having;  // null: every group
  std::vector<sqlLineOrder> order;
  std::vector<sqlGroupLine> lines;
  std::size_t next = 0;  // the next line fetched
};

// Whether the expression holds an aggregate call (also inside a scalar call's
// arguments or brackets).
bool sqlHasAggregate(const sqlExpression* e) noexcept;
// The number a numeric value groups by (-0 made 0); false for NULL, a value that is
// not numeric or gives no number, and NaN, which group by their key bytes.
bool sqlGroupNumber(fval& value, double& number);
// A value as key bytes: equal keys for values that compare equal within one column.
void sqlGroupKey(fval& value, std::string& key);
// A value as calculation text: texts and dates quoted with apostrophes doubled,
// numbers in the neutral form. Precondition: not NULL.
std::string sqlGroupValueText(fval& value);
// Values compared for ordering: NULL first, else fval's comparison.
int sqlGroupCompare(fval& a, fval& b);
