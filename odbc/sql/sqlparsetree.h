// The parse tree of one SQL statement and the pool that owns it.
//
// Every node and every text of one parse lives in one parse pool: a singly linked
// list of links, each link holding the next link and its block (engine memory from
// memAlloc, zero-filled). Freeing the pool frees every node at once; nodes are plain
// structures without destructors.
//
// Shape of the tree (the SELECT executor reads it):
// - Every list (select list, table list, argument list, order list, ...) is linked
//   through the `next` field of its elements and held in REVERSE order of
//   appearance: the head is the element written last.
// - Expressions are left-leaning chains: a - b + c is the expression record of c
//   (operator plus) whose `left` is the record of b (operator minus) whose `left` is
//   the record of a (operator none, no left). Terms chain the same way for * and /.
// - Search conditions have three levels (OR, AND, NOT) over condition primaries; an
//   OR or AND level with `hasLeft` joins its `left` part (the operands written
//   before) to its own right operand.
// - A column reference is one text, the names joined by points as written.
// - Texts are byte strings in the engine's own character set (the escapes of the
//   rewritten statement text decoded); a text may be null (no text) or empty.
//
// Statement kinds 1 to 11; only SELECT (7) is executed by the driver, the others are
// parsed and then refused by the statement layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <type_traits>

// ---------------------------------------------------------------------------------
// Texts

// A text of the pool: `chars` points at `length` bytes followed by a NUL (the text
// itself may hold NUL bytes: a decoded "@00"). A null `chars` is no text at all.
struct sqlText {
  const char* chars = nullptr;
  std::uint32_t length = 0;

  bool isNull() const noexcept { return chars == nullptr; }
  std::string_view view() const noexcept {
    return chars == nullptr ? std::string_view() : std::string_view(chars, length);
  }
};

// ---------------------------------------------------------------------------------
// The pool

class sqlParsePool {
 public:
  sqlParsePool() = default;
  ~sqlParsePool() { freeAll(); }
  sqlParsePool(const sqlParsePool&) = delete;
  sqlParsePool& operator=(const sqlParsePool&) = delete;
  sqlParsePool(sqlParsePool&& other) noexcept : head_(other.head_), blocks_(other.blocks_) {
    other.head_ = nullptr;
    other.blocks_ = 0;
  }
  sqlParsePool& operator=(sqlParsePool&& other) noexcept;

  // A zero-filled block of n bytes, pushed at the head of the pool. Lack of memory
  // raises the out-of-memory error (VLODBCexception).
  void* allocate(std::size_t n);
  // A node of type T, value-initialised, in a block of the pool.
  template <class T>
  T* make() {
    static_assert(std::is_trivially_destructible_v<T>, "pool nodes have no destructor");
    return ::new (allocate(sizeof(T))) T();
  }
  // A copy of the bytes as a pool text (NUL-terminated).
  sqlText copyText(std::string_view text);

  // Unlinks and frees one block; a block that is not in the pool is left alone.
  void remove(void* block) noexcept;
  // Frees every block and link.
  void freeAll() noexcept;

  std::size_t blockCount() const noexcept { return blocks_; }

 private:
  struct link;
  link* head_ = nullptr;
  std::size_t blocks_ = 0;
};

// ---------------------------------------------------------------------------------
// Expressions

struct sqlExpression;
struct sqlOrLevel;
struct sqlSelectNode;

enum class sqlAddOp : std::uint8_t { none = 0, plus = 1, minus = 2 };
enum class sqlMulOp : std::uint8_t { none = 0, multiply = 1, divide = 2 };
enum class sqlSign : std::uint8_t { none = 0, plus = 1, minus = 2 };

enum class sqlLiteralKind : std::uint16_t {
  number = 1,
  quoted = 2,
  column = 3,
  null = 6,
  parameter = 8,
};

// A literal: numbers (integers stored as doubles, negated for a minus sign), quoted
// texts with their apostrophes, column references, NULL and parameter markers.
struct sqlLiteral {
  sqlLiteral* next;
  sqlText text;
  double number;
  sqlLiteralKind kind;
  // Parameter markers only: the marker's number, counted from 1 by the position of
  // the marker in the statement text, left to right.
  std::uint16_t parameterNumber;
};

enum class sqlCallKind : std::uint8_t {
  scalar = 1,
  countStar = 2,
  distinctColumn = 3,  // an aggregate over DISTINCT column
  expression = 4,      // an aggregate over an expression (ALL or no quantifier)
};
enum class sqlAggregate : std::uint8_t { none = 0, avg = 1, max = 2, min = 3, sum = 4, count = 5 };

struct sqlFunctionCall {
  sqlText name;  // the engine function's name (scalar calls); null for aggregates
  sqlCallKind kind;
  sqlAggregate aggregate;
  // Scalar: head of the (reversed) argument list. Aggregate: the argument, null for
  // COUNT(*).
  sqlExpression* arguments;
};

enum class sqlPrimaryKind : std::uint8_t {
  number = 1,
  quoted = 2,
  column = 3,
  function = 4,
  nested = 7,
  parameter = 8,
};

struct sqlPrimary {
  sqlLiteral* literal;  // number, quoted text, column reference
  sqlPrimaryKind kind;
  sqlExpression* nested;  // parenthesised expression
  sqlFunctionCall* call;
  std::uint16_t parameterNumber;  // parameter markers: numbered from 1 by position
};

struct sqlFactor {
  sqlSign sign;
  sqlPrimary* primary;
};

struct sqlTerm {
  sqlFactor* factor;
  sqlMulOp op;  // how this factor joins the term on its left
  sqlTerm* left;
};

struct sqlExpression {
  sqlExpression* next;  // in lists
  sqlTerm* term;
  sqlAddOp op;  // how this term joins the expression on its left
  bool isNull;  // only the NULL of an UPDATE SET item
  sqlExpression* left;
};

// ---------------------------------------------------------------------------------
// Search conditions

enum class sqlCompareOp : std::uint8_t {
  lt = 1,
  gt = 2,
  eq = 3,
  ne = 4,  // <> and !=
  ge = 5,
  le = 6,
  starEq = 7,  // *=
  eqStar = 8,  // =*
};

struct sqlComparison {
  sqlExpression* left;
  sqlCompareOp op;
  sqlExpression* right;
};

struct sqlBetween {
  sqlExpression* tested;
  bool negated;
  sqlExpression* low;
  sqlExpression* high;
};

struct sqlIn {
  sqlExpression* tested;
  bool negated;
  sqlLiteral* literals;  // reversed
};

struct sqlLike {
  sqlText column;
  bool negated;
  sqlLiteral* pattern;
};

struct sqlIsNull {
  sqlText column;
  bool notNull;  // IS NOT NULL
};

struct sqlRelation {
  bool child;  // CHILD OF (and NOT CHILD OF); false for PARENT OF
  bool negated;
  sqlText table;
};

// The ON condition of an outer join of the escape ({oj a LEFT OUTER JOIN b ON c}):
// holds for the rows of the optional class (b) that meet the condition, and for the
// class's empty row when none of its records does.
struct sqlOuterJoin {
  sqlText table;             // the optional class as written in the escape (name or alias)
  std::uint32_t tablePlace;  // its place in the FROM order, 0 for the first class written
  sqlOrLevel* on;
};

// Exactly one pointer is set.
struct sqlPredicate {
  sqlComparison* comparison;
  sqlBetween* between;
  sqlIn* in;
  sqlLike* like;
  sqlIsNull* isNull;
  sqlRelation* relation;
  sqlOuterJoin* outerJoin;  // made by the escape only, never written as a predicate
};

struct sqlConditionPrimary {
  bool isPredicate;  // kind 1 predicate; 0 a parenthesised condition
  sqlPredicate* predicate;
  sqlOrLevel* nested;
};

struct sqlNotLevel {
  sqlConditionPrimary* primary;
  bool negate;
};

struct sqlAndLevel {
  sqlNotLevel* right;
  bool hasLeft;
  sqlAndLevel* left;
};

struct sqlOrLevel {
  sqlAndLevel* right;
  bool hasLeft;
  sqlOrLevel* left;
};

// ---------------------------------------------------------------------------------
// SELECT

enum class sqlQuantifier : std::uint8_t { none = 0, all = 1, distinct = 2 };
enum class sqlDirection : std::uint8_t { none = 0, asc = 1, desc = 2 };

struct sqlTableRef {
  sqlTableRef* next;
  sqlText name;   // the identifier, or owner, a point and the identifier
  sqlText alias;  // the empty text when no alias was written
};

struct sqlSelectItem {
  sqlSelectItem* next;
  sqlExpression* expression;  // null for the star forms
  bool star;
  sqlText qualifier;  // null for *, the identifier for t.*, "a.b" for a.b.*
};

// A cell of a list of names (GROUP BY columns, UNIQUE columns, CONNECTIONS tables,
// INSERT columns).
struct sqlNameCell {
  sqlNameCell* next;
  sqlText name;
};

struct sqlGroupNode {
  sqlNameCell* columns;
  sqlOrLevel* having;
};

struct sqlOrderItem {
  sqlOrderItem* next;
  sqlText column;  // a column reference, or the decimal text of a column number
  sqlDirection direction;
  sqlExpression* expression;  // any other expression (column then null)
};

struct sqlSelectNode {
  sqlQuantifier quantifier;
  sqlSelectItem* items;
  sqlTableRef* tables;
  sqlOrLevel* condition;  // WHERE and, in the outer-join form, the ON conditions
  sqlGroupNode* grouping;
  sqlOrderItem* ordering;
  bool forUpdate;
};

// The join escape: kept in the pool, not reachable from the SELECT record.
struct sqlJoin;
enum class sqlJoinOperandKind : std::uint16_t { nestedJoin = 0, table = 1 };
enum class sqlJoinKind : std::uint8_t { inner = 0, leftOuter = 1, rightOuter = 2 };
struct sqlJoinOperand {
  sqlJoinOperandKind kind;
  sqlTableRef* table;
  sqlJoin* nested;
};
struct sqlJoin {
  sqlJoinOperand* left;
  sqlJoinOperand* right;
  sqlOrLevel* on;
  sqlJoinKind kind;
};

// ---------------------------------------------------------------------------------
// Statements that are parsed but not executed

struct sqlDataType {
  std::uint8_t code;    // see sqlTypeCode
  std::int32_t length;  // character types
  std::int32_t scale;
};

// Data type codes.
namespace sqlTypeCode {
inline constexpr std::uint8_t integer = 1;
inline constexpr std::uint8_t bit = 2;
inline constexpr std::uint8_t date1900 = 3;
inline constexpr std::uint8_t character = 5;
inline constexpr std::uint8_t time = 6;
inline constexpr std::uint8_t date = 7;  // also DATE(1980..2079)
inline constexpr std::uint8_t real = 9;  // DECIMAL, FLOAT, REAL
inline constexpr std::uint8_t smallint = 10;
inline constexpr std::uint8_t date2000 = 11;
inline constexpr std::uint8_t tinyint = 12;
inline constexpr std::uint8_t picture = 14;
inline constexpr std::uint8_t binary = 15;
inline constexpr std::uint8_t list = 16;
inline constexpr std::uint8_t timestamp = 17;
inline constexpr std::uint8_t sequence = 24;
inline constexpr std::uint8_t object = 37;
inline constexpr std::int32_t floatScale = 24;
}  // namespace sqlTypeCode

// Column constraint codes.
namespace sqlConstraint {
inline constexpr std::uint8_t null = 1;
inline constexpr std::uint8_t notNull = 2;
inline constexpr std::uint8_t none = 3;  // also NULL WITH DEFAULT
inline constexpr std::uint8_t notNullWithDefault = 4;
}  // namespace sqlConstraint

struct sqlColumnSpec {
  sqlColumnSpec* next;
  sqlText name;
  sqlDataType* type;
};

struct sqlColumnDefinition {
  sqlColumnDefinition* next;
  sqlColumnSpec* spec;
  std::uint8_t constraint;
};

struct sqlTableElement {
  sqlTableElement* next;
  sqlColumnDefinition* column;  // null for a UNIQUE constraint
  sqlNameCell* unique;          // head of the UNIQUE column names
};

struct sqlAlterTableNode {
  sqlText table;
  bool single;  // one column; false for a parenthesised list
  sqlColumnSpec* columns;
};

struct sqlIndexColumn {
  sqlIndexColumn* next;
  sqlText name;
  bool ascending;  // ASC was written
};

struct sqlCreateIndexNode {
  bool caseSensitive;
  bool unique;
  sqlText index;
  sqlText table;
  sqlIndexColumn* columns;
};

struct sqlCreateTableNode {
  sqlText name;
  sqlTableElement* elements;
  sqlNameCell* connections;
};

struct sqlDeleteNode {
  sqlText table;
  sqlOrLevel* condition;
};

struct sqlInsertNode {
  sqlText table;
  sqlNameCell* columns;
  sqlLiteral* values;
  bool fromSelect;  // form byte: 0 VALUES, 1 SELECT
  sqlSelectNode* select;
};

struct sqlSetItem {
  sqlSetItem* next;
  sqlText column;
  sqlExpression* value;  // isNull set for NULL
};

struct sqlUpdateNode {
  sqlText table;
  sqlSetItem* items;
  sqlOrLevel* condition;  // searched form
  sqlText cursor;         // positioned form
};

struct sqlProcedureCallNode {
  sqlText name;  // library/number or library.member
  sqlExpression* arguments;
  sqlText returnColumn;  // WITH RETURN VALUE column, or null
};

// ---------------------------------------------------------------------------------
// The statement

enum class sqlStatementKind : std::uint8_t {
  createTable = 1,
  createIndex = 2,
  deleteRows = 3,
  dropIndex = 4,
  dropTable = 5,
  insert = 6,
  select = 7,
  updateSearched = 8,
  alterTable = 9,
  procedureCall = 10,
  updatePositioned = 11,
};

// Only the field that belongs to the kind is set.
struct sqlStatementNode {
  sqlStatementKind kind;
  sqlAlterTableNode* alterTable;
  sqlCreateIndexNode* createIndex;
  sqlCreateTableNode* createTable;
  sqlDeleteNode* deleteRows;
  sqlText dropIndex;
  sqlText dropTable;
  sqlInsertNode* insert;
  sqlSelectNode* select;
  sqlUpdateNode* updateSearched;
  sqlUpdateNode* updatePositioned;
  sqlProcedureCallNode* procedureCall;
};

// A parsed statement: the root and the pool that holds it. Move-only; destroying it
// (or reset) frees the pool. Empty (root null) after a failed parse.
class sqlParseTree {
 public:
  sqlParseTree() = default;
  sqlParseTree(sqlStatementNode* root, sqlParsePool&& pool) noexcept
      : pool_(std::move(pool)), root_(root) {}
  sqlParseTree(sqlParseTree&& other) noexcept
      : pool_(std::move(other.pool_)), root_(other.root_) {
    other.root_ = nullptr;
  }
  sqlParseTree& operator=(sqlParseTree&& other) noexcept {
    pool_ = std::move(other.pool_);
    root_ = other.root_;
    other.root_ = nullptr;
    return *this;
  }

  bool empty() const noexcept { return root_ == nullptr; }
  const sqlStatementNode* root() const noexcept { return root_; }
  sqlStatementNode* root() noexcept { return root_; }
  // Frees the tree's pool.
  void reset() noexcept {
    root_ = nullptr;
    pool_.freeAll();
  }

 private:
  sqlParsePool pool_;
  sqlStatementNode* root_ = nullptr;
};
