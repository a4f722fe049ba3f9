// dmcondtree: a search condition compiled into a binary tree of condition nodes.
//
// The caller feeds the condition as a stream of items (begin, comparisons, AND, OR,
// brackets, end); the compiler builds the tree with AND binding tighter than OR and
// joins of equal strength associating to the left. At the end item negations are
// pushed down to the comparisons (NOT (a > 5 OR b = 2) becomes a <= 5 AND b <> 2).
// The tree is then evaluated on the current records of the searched files, possibly
// in stages (a plan tests each comparison at the first plan node where its file has
// a current record), and read by the key-range analysis (dmranges.h).
//
// Nodes live in one vector and link each other by their number (0 = none), so the
// tree can be copied or moved as a whole. A node's number is also its slot in an
// evaluation's result array.
//
// Fields are named by a condfield: the searched file's group (its 1-based place in
// the search's file list) and the column (1-based; -1 the sequence number, -2..-13
// the connection values, system values 2..13). Values are given in the storage code
// of the compared field (codes of codec.h); the compiler keeps them as key bytes:
// a presence byte (1 a value, 0 null) and the storage bytes. Fields below 0 compare
// without presence byte.
//
// Negation: a comparison under NOT that has an inverse is replaced by its inverse;
// one without an inverse (contains, begins-with, always, never) keeps its negation
// and is evaluated negated. Such a leaf is never used for an index range.
//
// Nulls: a tree follows one of two rules (condnullrule), chosen by its maker.
// - The engine's rule (the default; the engine's own searches for lists and
//   calculations): the ordering comparisons (=, <>, <, <=, >, >=) compare the presence
//   byte, so a null is lower than every value and two nulls are equal (x = null holds
//   for a null x, x < 5 too, x <> 5 too). A textual comparison (LIKE, NOT LIKE,
//   contains, begins-with) of a null field is unknown and does not hold; its negation
//   does not hold either (x NOT LIKE 'a%', NOT (x LIKE 'a%'), x LIKE '%' and
//   NOT (x begins-with '') are all false when x is null).
// - SQL's rule (the SQL engine's statements): three-valued logic. Every comparison with
//   a null operand (a null field, a null value, a null parameter, the empty row of an
//   optional file, a calculated value or condition whose value is null, and a number
//   field or value of storage code 3 that holds a NaN) is unknown;
//   NOT of unknown is unknown; a row is selected only when the whole condition is
//   true. (The SQL layer makes its calculations null when an operand is null, as SQL's
//   operators and functions are: calcsearchfield.h.) As negations are pushed down to
//   the comparisons (NOT (x > 5) becomes x <= 5, De Morgan's laws hold for unknown
//   too), an unknown comparison simply does not hold, negated or not: x <> 5, NOT (x = 5), x < 5, NOT (x >= 5), x NOT BETWEEN 1 AND 5,
//   x NOT IN (1, 2) and NOT (x LIKE 'a%') are all false when x is null, and nulls
//   never meet in a join (x = y is false when both are null).
// Under both rules only isNull and notNull test for null.
//
// Exact values: a calculated value is written in the compared field's storage code,
// which may round it (84.53 into an integer field is 85). The node then also keeps on
// which side of the written value the exact one lies (condnode::rounding), and a
// field equal to the written value compares as the exact value demands (85 = 84.53 is
// false, 85 > 84.53 true). An index range from such a value takes the written value
// as a bound that includes it (> reads >=, < reads <=), so no key is skipped wrongly.
//
// Calculated conditions: a calculation as the compared value (the field is compared
// with the calculation's value for the current records, written in the field's
// storage code), or a condition that is a calculation (calcTrue holds when the
// value's number is not zero, calcFalse when it is zero). The calculation is a
// dmcondcalc that the calculation layer makes (calccondition.h there); the node shares
// it with its copies.
//
// What a calculation reads decides how it is used (dmcondcalc::reads):
// - it reads nothing that changes while the search runs: it is a constant, evaluated
//   once when the comparison is compiled and kept as a plain value (a calculated
//   condition becomes "always", negated when the constant is false);
// - it names the files it reads: a compared value is a parameter, evaluated once per
//   record of the last of those files (evalparams) and then compared like a plain
//   value, so a plan may use it for the compared field's index range when those files
//   come before the field's file; a calculated condition is tested as soon as those
//   files have their records;
// - it cannot tell: evaluated at every test, never used for an index range, and a plan
//   tests it once every file and calculated field is current.
//
// Two files' fields compared (a.x op b.y): the caller may give the comparison's
// mirror form, b.y op' a.x (op' the comparison with its sides exchanged), as the other
// field and a calculation of this field's value (condmirror). It gives it only where
// both forms hold for the same records (both fields of one storage code). A plan may
// then turn the node round (turnround), so that the field compared is that of the file
// it reads later and the value that of the file it read before.
//
// Errors: 1229 "Search too complex" for the 1024th node, 1230 for an item that does
// not fit the tree's state; an item that fails leaves the tree as it was.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/errors.h"

class dmindex;
class fval;
class dmrecview;

// Comparison codes of a condition node (field compared with the value).
enum class condop : std::int32_t {
  always = 0,
  connected = 1,         // file A's record holds B's sequence number (system value n+1)
  connectedBack = 2,     // file B's record holds A's sequence number (system value m+1)
  notConnected = 3,
  notConnectedBack = 4,
  greater = 10,
  greaterEqual = 11,
  less = 12,
  lessEqual = 13,
  notEqual = 14,
  notLike = 15,
  notNull = 16,
  noRecord = 17,         // the field's file has no current record
  hasRecord = 18,
  equal = 20,
  like = 21,
  isNull = 22,
  contains = 23,
  beginsWith = 24,
  alwaysToo = 30,
  calcTrue = 31,         // a calculated condition
  calcFalse = 32,
  andJoin = 40,
  orJoin = 41,
  open = 42,             // a join not yet given its meaning
};

// Structural items of the compiler (comparisons go through compare()).
enum class conditem : std::int32_t {
  andJoin = 40,
  orJoin = 41,
  openBracket = 43,
  openNegated = 44,
  closeBracket = 45,
  wrapAll = 46,
  begin = 47,
  end = 48,
  setFlag = 49,
};

// How the comparisons of a tree treat a null operand (see "Nulls" above).
enum class condnullrule : std::uint8_t {
  engine = 0,  // a null is lower than every value; two nulls are equal
  sql = 1,     // a comparison with a null operand is unknown and does not hold
};

inline constexpr int condMaxNodes = 1023;
// Calculated conditions split into terms this many levels deep at most.
inline constexpr int condMaxSplitDepth = 64;

// The inverse of a comparison code, or false when it has none.
bool condInverse(condop code, condop& inverse) noexcept;
bool condIsJoin(condop code) noexcept;
// Codes that never hold.
bool condNever(condop code) noexcept;

class condrecords;
class dmcondcalc;

struct condfield {
  std::int16_t group = 0;  // 1-based file of the search; 0 = no field
  std::int16_t field = 0;  // column; -1 sequence number, -2.. system values
  bool empty() const noexcept { return group == 0; }
  bool operator==(const condfield&) const = default;
};

// The mirror form of a comparison of two files' fields (see above): the other field,
// and a calculation that is the compared field's value in the other field's storage
// code (the same code: see above).
struct condmirror {
  condfield field;
  std::shared_ptr<dmcondcalc> calc;
  bool empty() const noexcept { return calc == nullptr; }
};

// A value to compare with, in the field's storage code.
struct condvalue {
  int code = 0;
  bool present = true;
  std::vector<std::uint8_t> bytes;
  // A calculated value: compared in `code` (the field's storage code); bytes unused.
  std::shared_ptr<dmcondcalc> calculation;
  // With a calculation that is another file's field: the comparison's mirror form
  // (empty: none).
  condmirror mirror;

  static condvalue integer(std::int32_t v);          // code 4, BE32
  static condvalue text(const std::string& s);       // code 1
  static condvalue null(int code);
  // Precondition: calc is not null (a null calculation is refused by compare()).
  static condvalue calc(std::shared_ptr<dmcondcalc> calc, int code);
};

class dmcondcalc;

// How a calculated condition splits into terms (dmcondcalc::split): a join (andJoin or
// orJoin) of two calculated conditions, or one comparison of a field with a value.
struct dmcondterms {
  condop join = condop::open;  // andJoin, orJoin; open: a comparison
  std::shared_ptr<dmcondcalc> left, right;
  condop code = condop::always;
  condfield field;
  condvalue value;
};

// A calculation that a search evaluates: a calculated condition or compared value,
// or a calculated field of a plan (dmsearch.h). Implemented by the calculation layer.
class dmcondcalc {
 public:
  virtual ~dmcondcalc() = default;
  // The calculation's value for the searched files' current records (records.view:
  // the current record of each file group; null value when it has none); an error
  // gives an empty value (the error is latched by the evaluator).
  virtual void evaluate(condrecords& records, fval& out) = 0;
  // The groups whose values the calculation reads: the searched files (1..n) and, in a
  // plan, its calculated fields (n + 1 onwards, in the order given). True with the
  // groups (none: a constant of the search: no field of a searched file and nothing
  // else that may change while it runs); false when it cannot tell.
  virtual bool reads(std::vector<int>& groups) const {
    groups.clear();
    return false;
  }
  // The field of a searched file whose value the calculation is, unchanged, when that
  // field is of the compared field's storage code (a plain field reference) and the
  // code is of fixed width and not text, or a plain or collated text (whose value,
  // read and written back in the code, is the stored bytes): the search then reads the
  // value from the record as it reads the compared field, instead of evaluating.
  // Empty: evaluate.
  virtual condfield plainfield() const { return {}; }
  // The fields of searched files whose stored values alone give the calculation's
  // value: it reads nothing else (no day's date, no variable, no other field) and
  // stores nothing, so that rows holding the same bytes in them may share one
  // evaluation. False when that cannot be told.
  virtual bool operands(std::vector<condfield>& fields) const {
    fields.clear();
    return false;
  }
  // As a calculated condition: its terms, when it is a top-level AND or OR of parts
  // that each hold exactly when they are true (so that the join of the parts holds
  // exactly when the whole does), or a comparison of one field of a searched file
  // with a constant; false when it stays whole.
  virtual bool split(dmcondterms& out) const {
    (void)out;
    return false;
  }
};

struct condnode {
  std::int16_t number = 0;
  std::int32_t nextMade = 0;  // creation chain
  std::int32_t left = 0, right = 0, parent = 0;
  condop code = condop::open;
  condfield field;
  // Set by the range analysis: the index for this field (or connection), not owned.
  dmindex* index = nullptr;
  // Connection tests: A's connection number, B's group and B's connection number.
  std::int16_t connection = 0;
  std::int16_t group2 = 0;
  std::int16_t connection2 = 0;
  int storageCode = 0;
  bool noPresence = false;
  bool negated = false;
  bool openBracket = false;
  std::int16_t stage = 0;  // plan stage (0 = any)
  // A parameter (a calculated value whose files are known): evaluated by the plan at
  // its value stage into `value` (ready once it was), then compared as a plain value.
  bool param = false;
  bool paramReady = false;
  std::int16_t valueStage = 0;
  std::vector<std::uint8_t> value;  // key bytes: presence byte (unless noPresence), bytes
  // A calculated value that its storage code rounded: the exact value lies above (1) or
  // below (-1) the written bytes; 0 when they are exact.
  std::int8_t rounding = 0;
  // A calculated value or condition (value then unused); shared with copies.
  std::shared_ptr<dmcondcalc> calc;
  // A comparison of two files' fields: its mirror form (empty: none); see turnround.
  condmirror mirror;
  // Made while the tree marked join conditions (markjoin): a leaf of the condition
  // that says which records of an optional file match (an outer join's ON).
  bool joinLeaf = false;

  bool comparison() const noexcept { return !condIsJoin(code); }
  bool present() const noexcept { return noPresence || (!value.empty() && value[0] != 0); }
  // The value's storage bytes without presence byte.
  const std::uint8_t* bytes() const noexcept;
  int length() const noexcept;
};

// Where an evaluation finds the current record of each searched file.
class condrecords {
 public:
  // The view of a file group, or null when the search has no such file.
  virtual dmrecview* view(int group) = 0;
  // Called before a calculation is evaluated on the current records (a calculated
  // condition or value): a search that makes its records current for calculations
  // only when one is evaluated does it here (an error is latched in its context).
  virtual void beforecalculation() {}

 protected:
  ~condrecords() = default;
};

// One entry of an evaluation's result array.
enum class condstate : std::uint8_t { undecided = 0, isFalse = 1, isTrue = 2, skipped = 3 };

class dmcondtree {
 public:
  dmcondtree();

  // ---- compiling ----
  [[nodiscard]] errnum convert(conditem item);
  // A comparison node (codes other than joins and connection tests). A field of code
  // not found gives a node without field (false; IS NULL true). calcTrue and calcFalse
  // take a calculated value and no field; a calculated value without its calculation
  // is refused (errSearchSyntax). A calculated condition that splits (dmcondcalc::
  // split) is compiled as its terms: a bracket (negated for calcFalse) holding the
  // join of its parts, each compiled again, or the comparison (inverted for
  // calcFalse).
  [[nodiscard]] errnum compare(condop code, condfield field, const condvalue& value);
  // A connection test (codes 1 to 4) between file groupA (connection connA) and
  // groupB (connection connB).
  [[nodiscard]] errnum connection(condop code, int groupA, int connA, int groupB, int connB);
  // Gives comparison node n, made by compare with a plain value (no calculation), the
  // plain value `value` of the same storage code in place of its own, as compare would
  // have kept it: a tree compiled once takes the values of another execution without
  // being compiled again (its code, negation and place stay). The tree may be complete.
  // 0, or 1230 (nothing changed) for a node that is no such comparison or a value of
  // another code or with a calculation.
  [[nodiscard]] errnum setvalue(int n, const condvalue& value);

  // On a complete tree (or an empty one): the condition becomes (condition) AND the
  // connection test. 0 or the compiler's error.
  [[nodiscard]] errnum andconnection(condop code, int groupA, int connA, int groupB, int connB);

  // Outer joins whose other conditions filter the joined rows: the nodes made while
  // marking is on are the join conditions (condnode::joinLeaf). A plan then decides
  // whether an optional file has a matching record by the join conditions alone, and
  // the other conditions only filter the rows (its empty row included).
  void markjoin(bool on) noexcept { marking_ = on; }
  bool hasjoinleaves() const noexcept { return hasJoinLeaves_; }

  // The null rule of the comparisons (kept by clear(); copies of the tree keep it).
  void setnullrule(condnullrule rule) noexcept { nullRule_ = rule; }
  condnullrule nullrule() const noexcept { return nullRule_; }

  bool complete() const noexcept { return finished_; }
  bool empty() const noexcept { return root_ == 0; }
  bool flag() const noexcept { return flag_; }
  int root() const noexcept { return root_; }
  int count() const noexcept { return static_cast<int>(nodes_.size()) - 1; }
  // The root of the condition proper (an open node with only a left child passes
  // through to it).
  condnode& node(int n) noexcept { return nodes_[static_cast<std::size_t>(n)]; }
  const condnode& node(int n) const noexcept { return nodes_[static_cast<std::size_t>(n)]; }
  // First node of the creation chain.
  int firstmade() const noexcept { return count() > 0 ? 1 : 0; }
  // Entries of a result array.
  std::size_t resultsize() const noexcept { return nodes_.size(); }
  // Drops every node.
  void clear() noexcept;

  // ---- evaluating ----
  // Evaluates the undecided comparisons of one stage (all for 0) into results (sized
  // resultsize()), propagating decisions upward; stops once the root is decided.
  // The root's state. Errors of field access are latched in the views' context.
  condstate evaluate(condrecords& records, std::vector<condstate>& results, int stage);
  // As evaluate, testing the comparisons of that stage in the order given (`order`
  // holds them all: the comparison nodes whose stage is `stage` or 0). The root's
  // state is the same in any order; an order that tests first what most often fails
  // decides it sooner.
  condstate evaluate(condrecords& records, std::vector<condstate>& results, int stage,
                     const std::vector<int>* order);
  // With a fresh result array: true when the whole tree holds (an empty tree holds).
  bool evaluaterecord(condrecords& records);
  // Whether the join leaves of stages 1 to `stage` leave the tree anything but false,
  // every other leaf taken as undecided.
  bool joinholds(condrecords& records, int stage);
  // One comparison on the current records.
  bool test(const condnode& n, condrecords& records) const;
  // A comparison that mayhold can tell about: an ordering comparison (=, <>, <, <=,
  // >, >=) of a field of a record with a plain value (no calculation, no
  // parameter), not negated.
  static bool quickcandidate(const condnode& n) noexcept;
  // Whether comparison n may hold on `v`, the current record of its file, told from
  // the field where the record holds it: false only when the record holds the field
  // in the compared code (or an integer in a form of an integer, compared with an
  // integer) and test would answer false; true when test would answer
  // true or it cannot be told so (another stored form, no record, not a
  // quickcandidate). A plan rejects a record by it before the tree is evaluated.
  bool mayhold(const condnode& n, const dmrecview& v) const noexcept;
  // Evaluates the parameters whose value stage is `stage` (every parameter for 0) into
  // their nodes' values.
  void evalparams(condrecords& records, int stage);
  // Forgets every parameter's value (they are evaluated at every test again).
  void clearparams() noexcept;
  // Whether the tree holds a calculated node.
  bool hascalc() const noexcept;
  // Whether node n must hold for the whole tree to hold (reached through ANDs only).
  bool musthold(int n) const noexcept;
  // Node n, a comparison with a mirror form, becomes that form: its field the other
  // field, its calculation the mirror's and its code the one with the sides exchanged
  // (its old field and calculation the new mirror). False (nothing changed) for a node
  // without one. Forgets the node's parameter value and index.
  bool turnround(int n) noexcept;

 private:
  [[nodiscard]] errnum makenode(condnode&& n, int& out);
  [[nodiscard]] errnum compileterms(condop code, const dmcondterms& terms, int depth);
  [[nodiscard]] errnum compare(condop code, condfield field, const condvalue& value, int depth);
  [[nodiscard]] errnum attach(int b);
  [[nodiscard]] errnum join(condop code);
  bool completenode(int q) const noexcept;
  void pushnegation(int n, bool negate);
  void propagate(int n, condstate value, std::vector<condstate>& results) const;
  // propagate's walk up without marking: decides node n and the ancestors it decides;
  // the last node decided.
  int decideupward(int n, condstate value, std::vector<condstate>& results) const;
  void markbelow(int n, std::vector<condstate>& results) const;
  bool truth(const condnode& n, condrecords& records) const;

  std::vector<condnode> nodes_;  // [0] unused
  int root_ = 0;
  int current_ = 0;
  bool flag_ = false;
  bool finished_ = false;
  bool marking_ = false;
  bool hasJoinLeaves_ = false;
  condnullrule nullRule_ = condnullrule::engine;
  // Set by truth() when a comparison is unknown (see "Nulls" above).
  mutable bool unknown_ = false;
  // truth()'s field buffer, kept between calls.
  mutable std::vector<std::uint8_t> scratch_;
  // The buffer a calculated value is written into before it becomes a node's value
  // (calculatedValue in dmcond.cpp), kept between calls.
  mutable std::vector<std::uint8_t> valueScratch_;
  // truth()'s comparison with a calculated value, kept between calls (never given a
  // calculation).
  mutable condnode calculated_;
  // joinholds()'s result array, kept between calls (an outer join asks it for every
  // record that fails its conditions).
  std::vector<condstate> joinResults_;
  // evaluaterecord()'s result array, kept between calls (a find cursor asks it for
  // every record it tests).
  std::vector<condstate> recordResults_;
  // markbelow()'s stack, kept between calls.
  mutable std::vector<int> markStack_;
};
