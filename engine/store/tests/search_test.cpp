// Searches: the condition compiler's trees, LIKE, evaluation, key ranges and the
// blocks they read, find cursors, search plans over one and two files (joins,
// optional files, distinct, sorting), all checked against brute-force filters of the
// same rows kept in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/ossvc.h"
#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/base/storagecodes.h"
#include "engine/store/dmcond.h"
#include "engine/store/dmfindcursor.h"
#include "engine/store/dmlike.h"
#include "engine/store/dmranges.h"
#include "engine/store/dmsearch.h"
#include "engine/store/storedkey.h"
#include "searchfixture.h"
#include "condbrute.h"
#include "keycases.h"

namespace {

using condbrute::cmp3;
using condbrute::holds;
using condbrute::likeRef;

using searchtest::SearchFile;

using searchtest::fId;
using searchtest::fMarkId;
using searchtest::fMarkValue;
using searchtest::fName;
using searchtest::fScore;
using searchtest::markGroup;
using searchtest::pupilGroup;

// ---------------------------------------------------------------------------
// The tree's shape as text: AND(x,y), OR(x,y), a leaf as field and code.
std::string shape(const dmcondtree& t, int n) {
  if (n == 0) return "-";
  const condnode& x = t.node(n);
  if (x.comparison()) {
    std::string s = "f" + std::to_string(x.field.field) + ":" +
                    std::to_string(static_cast<int>(x.code));
    return x.negated ? "!" + s : s;
  }
  if (x.code == condop::open) return x.right == 0 ? shape(t, x.left) : "?";
  return std::string(x.code == condop::andJoin ? "AND(" : "OR(") + shape(t, x.left) + "," +
         shape(t, x.right) + ")";
}

condfield pf(int field) { return condfield{pupilGroup, static_cast<std::int16_t>(field)}; }

// A feed: 'a', 'b', 'c' compare fields 1, 2, 3 with = ; '&' AND, '|' OR, '(' ')' and
// '!' (open negated); '>' compares field 1 with > ; '#' begins-with (no inverse).
errnum feed(dmcondtree& t, const std::string& items) {
  errnum e = t.convert(conditem::begin);
  for (char c : items) {
    if (e != 0) return e;
    switch (c) {
      case 'a': e = t.compare(condop::equal, pf(1), condvalue::integer(1)); break;
      case 'b': e = t.compare(condop::equal, pf(2), condvalue::integer(2)); break;
      case 'c': e = t.compare(condop::equal, pf(3), condvalue::integer(3)); break;
      case '>': e = t.compare(condop::greater, pf(1), condvalue::integer(5)); break;
      case '#': e = t.compare(condop::beginsWith, pf(2), condvalue::text("x")); break;
      case '&': e = t.convert(conditem::andJoin); break;
      case '|': e = t.convert(conditem::orJoin); break;
      case '(': e = t.convert(conditem::openBracket); break;
      case '!': e = t.convert(conditem::openNegated); break;
      case ')': e = t.convert(conditem::closeBracket); break;
      default: return -1;
    }
  }
  if (e != 0) return e;
  return t.convert(conditem::end);
}

TEST(ConditionTree, CompilerShapesAndNegation) {
  struct testcase {
    const char* items;
    const char* want;
  } cases[] = {
      {"a&b|c", "OR(AND(f1:20,f2:20),f3:20)"},
      {"a|b&c", "OR(f1:20,AND(f2:20,f3:20))"},
      {"a|b|c", "OR(OR(f1:20,f2:20),f3:20)"},
      {"a&b&c", "AND(AND(f1:20,f2:20),f3:20)"},
      {"(a|b)&c", "AND(OR(f1:20,f2:20),f3:20)"},
      {"a&(b|c)", "AND(f1:20,OR(f2:20,f3:20))"},
      // NOT (a > 5 OR b = 2) becomes a <= 5 AND b <> 2.
      {"!>|b)", "AND(f1:13,f2:14)"},
      {"!a&!b|c))", "OR(f1:14,OR(f2:20,f3:20))"},
      {"((a))", "f1:20"},
      // Begins-with has no inverse: it keeps its negation.
      {"!#)", "!f2:24"},
      {"!!a))", "f1:20"},
  };
  for (const auto& c : cases) {
    dmcondtree t;
    ASSERT_EQ(feed(t, c.items), 0) << c.items;
    EXPECT_EQ(shape(t, t.root()), c.want) << c.items;
  }
}

TEST(ConditionTree, ItemsThatDoNotFitAreRefused) {
  const char* bad[] = {"&a", "a&", "a)", "(a", "a&|b", "ab", "()", "a(b)"};
  for (const char* items : bad) {
    dmcondtree t;
    EXPECT_EQ(feed(t, items), errSearchSyntax) << items;
  }
  dmcondtree t;
  EXPECT_EQ(t.compare(condop::equal, pf(1), condvalue::integer(1)), errSearchSyntax)
      << "a comparison before begin";
  EXPECT_EQ(t.convert(conditem::end), errSearchSyntax);
}

TEST(ConditionTree, NodeLimitLeavesTheTreeUsable) {
  dmcondtree t;
  ASSERT_EQ(t.convert(conditem::begin), 0);
  ASSERT_EQ(t.compare(condop::equal, pf(1), condvalue::integer(0)), 0);
  errnum e = 0;
  int pairs = 0;
  while (e == 0) {
    e = t.convert(conditem::orJoin);
    if (e == 0) e = t.compare(condop::equal, pf(1), condvalue::integer(++pairs));
  }
  EXPECT_EQ(e, errSearchTooComplex);
  EXPECT_EQ(t.count(), condMaxNodes);
  // The failed item changed nothing: the tree still ends and evaluates.
  if (!(t.node(t.root()).right == 0 && t.node(t.root()).code == condop::orJoin)) {
    EXPECT_EQ(t.convert(conditem::end), 0);
  }
}

// A calculation standing in for the calculation layer's: its value is a function of
// the search's current pupil record (null when the search has none yet).
// Given the groups it reads, it says so (dmcondcalc::reads), and a plan evaluates it
// as a parameter.
class fakeCalc final : public dmcondcalc {
 public:
  explicit fakeCalc(std::function<void(condrecords&, fval&)> f,
                    std::optional<std::vector<int>> reads = std::nullopt)
      : f_(std::move(f)), reads_(std::move(reads)) {}
  void evaluate(condrecords& records, fval& out) override { f_(records, out); }
  bool reads(std::vector<int>& groups) const override {
    groups = reads_.value_or(std::vector<int>{});
    return reads_.has_value();
  }

 private:
  std::function<void(condrecords&, fval&)> f_;
  std::optional<std::vector<int>> reads_;
};

TEST(ConditionTree, CalculatedTermsNeedTheirCalculation) {
  dmcondtree t;
  ASSERT_EQ(t.convert(conditem::begin), 0);
  EXPECT_EQ(t.compare(condop::calcTrue, {}, condvalue::null(scInteger)), errSearchSyntax);
  auto c = std::make_shared<fakeCalc>([](condrecords&, fval& v) { v.setInteger(1); });
  ASSERT_EQ(t.compare(condop::calcTrue, pf(1), condvalue::calc(c, scInteger)), 0);
  ASSERT_EQ(t.convert(conditem::end), 0);
  // The calculated condition keeps no field: it is the calculation's own.
  const condnode& leaf = t.node(t.node(t.root()).left);
  EXPECT_TRUE(leaf.field.empty());
  EXPECT_EQ(leaf.calc.get(), c.get());
}

// A records source whose views are counted, for the short-circuit test.
class countingRecords : public condrecords {
 public:
  dmrecview* view(int group) override {
    ++asked[group];
    return nullptr;
  }
  std::map<int, int> asked;
};

TEST(ConditionTree, OrWithATrueLeftLeafSkipsTheRight) {
  dmcondtree t;
  ASSERT_EQ(t.convert(conditem::begin), 0);
  // A comparison without a file: IS NULL holds.
  ASSERT_EQ(t.compare(condop::isNull, condfield{1, 1}, condvalue::null(4)), 0);
  ASSERT_EQ(t.convert(conditem::orJoin), 0);
  ASSERT_EQ(t.compare(condop::equal, condfield{2, 1}, condvalue::integer(1)), 0);
  ASSERT_EQ(t.convert(conditem::end), 0);
  countingRecords r;
  EXPECT_TRUE(t.evaluaterecord(r));
  EXPECT_EQ(r.asked[1], 1);
  EXPECT_EQ(r.asked[2], 0);
}

// ---------------------------------------------------------------------------

TEST(Like, Cases) {
  struct testcase {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"a%", "abc", true},   {"a%", "a", true},      {"a%", "ba", false},
      {"a_c", "abc", true},  {"a_c", "abbc", false}, {"%_b", "ab", true},
      {"%_b", "b", false},   {"ab_", "abc", true},   {"ab_", "abcd", false},
      {"__", "ab", true},    {"__", "abc", false},   {"%", "", true},
      {"%", "x", true},      {"", "", false},        {"", "a", false},
      {"%%", "", false},     {"_", "", false},       {"%b%d", "abcd", true},
      {"%b%d", "abdc", false}, {"a%b%c", "aXbYbZc", true}, {"a%%c", "ac", true},
      {"%ab", "aab", true},  {"a%a", "a", false},    {"A%", "abc", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(likeMatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  EXPECT_TRUE(likeMatch("10!%", "10%", '!'));
  EXPECT_FALSE(likeMatch("10!%", "100", '!'));
  EXPECT_TRUE(likeMatch("a!_b", "a_b", '!'));
  EXPECT_EQ(likePrefix("ab%c"), "ab");
  EXPECT_EQ(likePrefix("ab_c%"), "ab");
  EXPECT_EQ(likePrefix("%ab"), "");
  EXPECT_EQ(likeCompilePattern("a%_", 0), std::string("a\x01\x02"));
  // A long pattern is taken whole.
  EXPECT_EQ(likeCompilePattern(std::string(300, 'x'), 0).size(), 300u);
  EXPECT_TRUE(likeMatch(std::string(300, 'x') + "%", std::string(300, 'x') + "y"));
  EXPECT_FALSE(likeMatch(std::string(299, 'x') + "z%", std::string(300, 'x')));
}

// ---------------------------------------------------------------------------
// Random conditions against a brute-force filter.

bool likeBrute(const std::string& p, const std::string& t) {
  if (p.empty()) return false;
  if (p == "%") return true;
  if (t.empty()) return false;
  return likeRef(p, 0, t, 0);
}

struct cexpr {
  enum kind { leaf, both, either, negate } k = leaf;
  // A calculated leaf: score compared with (id % calcModulus) given by a calculation,
  // or (calcTrueLeaf) the calculated condition id % 7 == value.
  bool calculated = false;
  bool calcTrueLeaf = false;
  int group = pupilGroup;
  int field = fId;
  condop op = condop::equal;
  std::int32_t value = 0, high = 0;
  bool between = false;
  std::string text;
  std::vector<cexpr> kids;
};

struct row {
  const searchtest::pupil* p = nullptr;
  const searchtest::mark* m = nullptr;
};

constexpr int calcModulus = 1000;

// The current pupil's id, as a calculation reads it; -1 without a current pupil.
std::int32_t intField(dmrecview& v, int field);
std::int32_t calcPupilId(condrecords& records) {
  dmrecview* v = records.view(pupilGroup);
  if (v == nullptr || !v->hasrecord()) return -1;
  return intField(*v, fId);
}



bool brute(const cexpr& e, const row& r) {
  switch (e.k) {
    case cexpr::both: return brute(e.kids[0], r) && brute(e.kids[1], r);
    case cexpr::either: return brute(e.kids[0], r) || brute(e.kids[1], r);
    case cexpr::negate: return !brute(e.kids[0], r);
    case cexpr::leaf: break;
  }
  if (e.calculated) {
    const auto& p = *r.p;
    if (e.calcTrueLeaf) return p.id % 7 == e.value;
    if (!p.score) return holds(e.op, -1);
    return holds(e.op, cmp3(*p.score, p.id % calcModulus));
  }
  if (e.group == markGroup) {
    const int v = e.field == fMarkValue ? r.m->value : r.m->id;
    if (e.between) return v >= e.value && v <= e.high;
    return holds(e.op, cmp3(v, e.value));
  }
  const auto& p = *r.p;
  if (e.field == fName) {
    if (e.op == condop::like) return likeBrute(e.text, p.name);
    const int c = p.name.compare(e.text);
    return holds(e.op, c < 0 ? -1 : (c > 0 ? 1 : 0));
  }
  if (e.field == fScore) {
    // Null sorts below every value, as the engine compares stored bytes.
    if (e.between) return p.score && *p.score >= e.value && *p.score <= e.high;
    if (e.op == condop::isNull) return !p.score.has_value();
    if (!p.score) return holds(e.op, -1);
    return holds(e.op, cmp3(*p.score, e.value));
  }
  if (e.between) return p.id >= e.value && p.id <= e.high;
  return holds(e.op, cmp3(p.id, e.value));
}

// The same condition under SQL's rule (dmcond.h): a comparison of a null score is
// unknown (nullopt), AND and OR are those of three-valued logic, NOT of unknown is
// unknown.
std::optional<bool> brute3(const cexpr& e, const row& r) {
  switch (e.k) {
    case cexpr::both:
    case cexpr::either: {
      const std::optional<bool> a = brute3(e.kids[0], r);
      const std::optional<bool> b = brute3(e.kids[1], r);
      const bool decisive = e.k == cexpr::either;
      if (a == decisive || b == decisive) return decisive;
      if (!a || !b) return std::nullopt;
      return !decisive;
    }
    case cexpr::negate: {
      const std::optional<bool> a = brute3(e.kids[0], r);
      if (!a) return std::nullopt;
      return !*a;
    }
    case cexpr::leaf:
      break;
  }
  const bool readsScore = e.group == pupilGroup && e.field == fScore && !e.calcTrueLeaf;
  if (readsScore && e.op != condop::isNull && !r.p->score) return std::nullopt;
  return brute(e, r);
}

errnum feedexpr(dmcondtree& t, const cexpr& e) {
  errnum r = 0;
  auto bracketed = [&](const cexpr& x) {
    if (const errnum a = t.convert(conditem::openBracket); a != 0) return a;
    if (const errnum a = feedexpr(t, x); a != 0) return a;
    return t.convert(conditem::closeBracket);
  };
  switch (e.k) {
    case cexpr::both:
    case cexpr::either:
      if ((r = bracketed(e.kids[0])) != 0) return r;
      if ((r = t.convert(e.k == cexpr::both ? conditem::andJoin : conditem::orJoin)) != 0) return r;
      return bracketed(e.kids[1]);
    case cexpr::negate:
      if ((r = t.convert(conditem::openNegated)) != 0) return r;
      if ((r = feedexpr(t, e.kids[0])) != 0) return r;
      return t.convert(conditem::closeBracket);
    case cexpr::leaf:
      break;
  }
  const condfield f{static_cast<std::int16_t>(e.group), static_cast<std::int16_t>(e.field)};
  if (e.calculated) {
    if (e.calcTrueLeaf) {
      const int want = e.value;
      auto c = std::make_shared<fakeCalc>([want](condrecords& records, fval& v) {
        const std::int32_t id = calcPupilId(records);
        v.setInteger(id % 7 == want ? 1 : 0);
      });
      return t.compare(condop::calcTrue, {}, condvalue::calc(c, scInteger));
    }
    auto c = std::make_shared<fakeCalc>([](condrecords& records, fval& v) {
      const std::int32_t id = calcPupilId(records);
      v.setInteger(id < 0 ? -1 : id % calcModulus);
    });
    return t.compare(e.op, f, condvalue::calc(c, scInteger));
  }
  if (e.between) {
    if ((r = t.convert(conditem::openBracket)) != 0) return r;
    if ((r = t.compare(condop::greaterEqual, f, condvalue::integer(e.value))) != 0) return r;
    if ((r = t.convert(conditem::andJoin)) != 0) return r;
    if ((r = t.compare(condop::lessEqual, f, condvalue::integer(e.high))) != 0) return r;
    return t.convert(conditem::closeBracket);
  }
  if (e.op == condop::isNull) return t.compare(e.op, f, condvalue::null(scInteger));
  if (e.field == fName && e.group == pupilGroup) return t.compare(e.op, f, condvalue::text(e.text));
  return t.compare(e.op, f, condvalue::integer(e.value));
}

std::string describe(const cexpr& e) {
  switch (e.k) {
    case cexpr::both: return "(" + describe(e.kids[0]) + " AND " + describe(e.kids[1]) + ")";
    case cexpr::either: return "(" + describe(e.kids[0]) + " OR " + describe(e.kids[1]) + ")";
    case cexpr::negate: return "NOT " + describe(e.kids[0]);
    case cexpr::leaf: break;
  }
  if (e.calcTrueLeaf) return "CALC(id % 7 = " + std::to_string(e.value) + ")";
  std::string s = "g" + std::to_string(e.group) + ".f" + std::to_string(e.field);
  if (e.calculated) return s + " op" + std::to_string(static_cast<int>(e.op)) + " CALC(id % 1000)";
  if (e.between) return s + " BETWEEN " + std::to_string(e.value) + " AND " + std::to_string(e.high);
  s += " op" + std::to_string(static_cast<int>(e.op)) + " ";
  return s + (e.text.empty() ? std::to_string(e.value) : "'" + e.text + "'");
}

struct generator {
  std::uint32_t seed;
  int pupils;
  bool calculated = false;  // calculated leaves too
  std::uint32_t next() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

  cexpr leafPupil() {
    static const condop ops[] = {condop::equal, condop::less, condop::lessEqual,
                                 condop::greater, condop::greaterEqual, condop::notEqual};
    cexpr e;
    e.field = 1 + below(3);
    e.op = ops[below(6)];
    if (e.field == fName) {
      const int pick = below(4);
      e.text = searchtest::nameOf(below(pupils));
      if (pick == 0) {
        e.op = condop::like;
        e.text = e.text.substr(0, 1 + static_cast<std::size_t>(below(3))) + "%";
      } else if (pick == 1) {
        e.op = condop::like;
        e.text = "%" + e.text.substr(e.text.size() - 1);
        if (below(2) == 0) e.text = "_" + e.text.substr(1) + "_";
      } else if (pick == 2) {
        e.op = condop::like;
        e.text = e.text.substr(0, 2) + "_" + e.text.substr(3, 1) + "%";
      }
    } else if (e.field == fScore) {
      e.value = below(1000);
      if (below(6) == 0) e.op = condop::isNull;
      if (below(4) == 0) {
        e.between = true;
        e.high = e.value + below(40);
      }
    } else {
      e.value = below(pupils);
      if (below(3) == 0) {
        e.between = true;
        e.high = e.value + below(200);
      }
    }
    return e;
  }
  cexpr leafMark() {
    cexpr e;
    e.group = markGroup;
    e.field = fMarkValue;
    static const condop ops[] = {condop::equal, condop::less, condop::greater,
                                 condop::notEqual};
    e.op = ops[below(4)];
    e.value = 1 + below(6);
    return e;
  }
  cexpr leafCalculated() {
    static const condop ops[] = {condop::equal, condop::less, condop::lessEqual,
                                 condop::greater, condop::greaterEqual, condop::notEqual};
    cexpr e;
    e.calculated = true;
    e.field = fScore;
    e.op = ops[below(6)];
    if (below(3) == 0) {
      e.calcTrueLeaf = true;
      e.value = below(7);
    }
    return e;
  }
  cexpr tree(int depth, bool join) {
    const int pick = depth <= 0 ? 0 : below(5);
    if (pick <= 1) {
      if (calculated && below(3) == 0) return leafCalculated();
      return join && below(3) == 0 ? leafMark() : leafPupil();
    }
    cexpr e;
    if (pick == 4) {
      e.k = cexpr::negate;
      e.kids.push_back(tree(depth - 1, join));
      return e;
    }
    e.k = pick == 2 ? cexpr::both : cexpr::either;
    e.kids.push_back(tree(depth - 1, join));
    e.kids.push_back(tree(depth - 1, join));
    return e;
  }
};

std::int32_t intField(dmrecview& v, int field) {
  std::uint8_t b[4] = {};
  int length = 0;
  bool present = false;
  v.keyvalue(field, scInteger, b, 4, length, present);
  return present && length == 4 ? static_cast<std::int32_t>(getBE32(b)) : -1;
}

class SearchTest : public SearchFile {
 protected:
  void randomRounds(bool calculated, condnullrule rule = condnullrule::engine);
};

// Random conditions over pupils, and over pupils joined to their marks, give exactly
// the rows of a brute-force filter, in the order asked (sorted by score or name, then
// id and mark id; ascending or descending), under the engine's null rule or SQL's.
void SearchTest::randomRounds(bool calculated, condnullrule rule) {
  const int n = searchtest::recordCount(6000);
  build(n);
  const bool sql = rule == condnullrule::sql;
  generator g{(calculated ? 20261215u : 20261214u) + (sql ? 100u : 0u), n, calculated};
  const auto selected = [&](const cexpr& e, const row& r) { return sql ? brute3(e, r) == true : brute(e, r); };
  const int rounds = 40;
  for (int round = 0; round < rounds; ++round) {
    const bool join = round % 3 == 2;
    const cexpr e = g.tree(3, join);
    auto t = std::make_unique<dmcondtree>();
    t->setnullrule(rule);
    ASSERT_EQ(t->convert(conditem::begin), 0);
    if (join) {
      ASSERT_EQ(t->connection(condop::connected, markGroup, 1, pupilGroup, 0), 0);
      ASSERT_EQ(t->convert(conditem::andJoin), 0);
      ASSERT_EQ(t->convert(conditem::openBracket), 0);
    }
    ASSERT_EQ(feedexpr(*t, e), 0) << round;
    if (join) {
      ASSERT_EQ(t->convert(conditem::closeBracket), 0);
    }
    ASSERT_EQ(t->convert(conditem::end), 0);

    const bool byName = g.below(2) == 0;
    const bool descending = g.below(2) == 0;
    std::vector<dmsortfield> sort;
    if (byName) sort.push_back(dmsortfield{pf(fName), scText, 40, descending, false});
    else sort.push_back(dmsortfield{pf(fScore), scInteger, 0, descending, false});
    sort.push_back(dmsortfield{pf(fId), scInteger, 0, descending, false});
    if (join) sort.push_back(dmsortfield{condfield{markGroup, fMarkId}, scInteger, 0, descending, false});

    std::vector<dmslot*> files{pupilSlot};
    if (join) files.push_back(markSlot);
    std::unique_ptr<dmsearch> s;
    ASSERT_EQ(dmsearch::make(ctx(), files, std::move(t), &sort, {}, s), 0) << ctx().error();
    std::vector<std::pair<int, int>> got;
    for (errnum st = s->fetch(dmfetch::first, false, false); st != stNoMore;
         st = s->fetch(dmfetch::next, false, false)) {
      ASSERT_EQ(st, 0) << round;
      got.emplace_back(intField(s->current(pupilGroup), fId),
                       join ? intField(s->current(markGroup), fMarkId) : -1);
    }

    std::vector<row> rows;
    if (join) {
      for (const auto& m : marks) {
        row r{&pupils[static_cast<std::size_t>(m.pupil)], &m};
        if (selected(e, r)) rows.push_back(r);
      }
    } else {
      for (const auto& p : pupils) {
        if (selected(e, row{&p, nullptr})) rows.push_back(row{&p, nullptr});
      }
    }
    auto key = [&](const row& r) {
      // Null scores sort first (presence byte 0).
      const std::int64_t score = r.p->score ? *r.p->score : -1;
      return std::make_tuple(byName ? r.p->name : std::string(), byName ? 0 : score, r.p->id,
                             r.m != nullptr ? r.m->id : -1);
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const row& a, const row& b) {
      return descending ? key(b) < key(a) : key(a) < key(b);
    });
    std::vector<std::pair<int, int>> want;
    for (const auto& r : rows) want.emplace_back(r.p->id, r.m != nullptr ? r.m->id : -1);
    ASSERT_EQ(got.size(), want.size()) << "round " << round << (join ? " (join) " : " ") << describe(e);
    EXPECT_EQ(got, want) << "round " << round;
  }
}

TEST_F(SearchTest, RandomConditionsMatchABruteForceFilter) { randomRounds(false); }

// Calculated values and calculated conditions mixed into the random trees.
TEST_F(SearchTest, RandomCalculatedConditionsMatchABruteForceFilter) { randomRounds(true); }

// Under SQL's null rule a null score meets no comparison, negated or not, also where
// the score's index gives the range.
TEST_F(SearchTest, RandomConditionsUnderSqlsNullRuleMatchThreeValuedLogic) {
  randomRounds(false, condnullrule::sql);
}
TEST_F(SearchTest, RandomCalculatedConditionsUnderSqlsNullRuleMatchThreeValuedLogic) {
  randomRounds(true, condnullrule::sql);
}

// Unsorted, the same conditions give the same set of rows (streaming fetch).
TEST_F(SearchTest, StreamingRowsMatchTheFilterAsASet) {
  const int n = searchtest::recordCount(4000);
  build(n, false);
  generator g{77u, n};
  for (int round = 0; round < 25; ++round) {
    const cexpr e = g.tree(3, false);
    auto t = std::make_unique<dmcondtree>();
    ASSERT_EQ(t->convert(conditem::begin), 0);
    ASSERT_EQ(feedexpr(*t, e), 0);
    ASSERT_EQ(t->convert(conditem::end), 0);
    std::unique_ptr<dmsearch> s;
    ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot}, std::move(t), nullptr, {}, s), 0);
    std::multiset<int> got, want;
    for (errnum st = s->fetch(dmfetch::first, false, false); st != stNoMore;
         st = s->fetch(dmfetch::next, false, false)) {
      ASSERT_EQ(st, 0);
      got.insert(intField(s->current(pupilGroup), fId));
    }
    for (const auto& p : pupils) {
      if (brute(e, row{&p, nullptr})) want.insert(p.id);
    }
    EXPECT_EQ(got, want) << "round " << round << ": " << describe(e);
    EXPECT_EQ(s->fetch(dmfetch::last, false, false), stNoMore);
  }
}

// ---------------------------------------------------------------------------

std::unique_ptr<dmcondtree> between(int field, std::int32_t lo, std::int32_t hi) {
  auto t = std::make_unique<dmcondtree>();
  EXPECT_EQ(t->convert(conditem::begin), 0);
  EXPECT_EQ(t->compare(condop::greaterEqual, pf(field), condvalue::integer(lo)), 0);
  EXPECT_EQ(t->convert(conditem::andJoin), 0);
  EXPECT_EQ(t->compare(condop::lessEqual, pf(field), condvalue::integer(hi)), 0);
  EXPECT_EQ(t->convert(conditem::end), 0);
  return t;
}

// A range on an index reads about (matches + tree depth) blocks: each matching
// record's block and the index path, not the file.
TEST_F(SearchTest, IndexedRangeReadsFewBlocks) {
  const int n = searchtest::recordCount(6000);
  build(n, false);
  const int lo = n / 2, hi = n / 2 + 49;
  std::unique_ptr<dmsearch> s;
  ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot}, between(fId, lo, hi), nullptr, {}, s), 0);
  ASSERT_NE(s->scanindex(pupilGroup), pupilSlot->sequenceindex());
  const std::uint64_t before = manager_->blockRequests();
  int count = 0;
  for (errnum st = s->fetch(dmfetch::first, false, false); st == 0;
       st = s->fetch(dmfetch::next, false, false))
    ++count;
  const std::uint64_t reads = manager_->blockRequests() - before;
  EXPECT_EQ(count, hi - lo + 1);
  // The first record and its index path are read before the jump.
  constexpr int depth = 6;
  EXPECT_LE(reads, static_cast<std::uint64_t>(2 * (count + depth + 2))) << reads;

  // The same condition on an unindexed field reads the whole file.
  auto t = std::make_unique<dmcondtree>();
  ASSERT_EQ(t->convert(conditem::begin), 0);
  ASSERT_EQ(t->compare(condop::equal, condfield{pupilGroup, 4}, condvalue::integer(1)), 0);
  ASSERT_EQ(t->convert(conditem::end), 0);
  ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot}, std::move(t), nullptr, {}, s), 0);
  const std::uint64_t before2 = manager_->blockRequests();
  EXPECT_EQ(s->fetch(dmfetch::first, false, false), stNoMore);
  EXPECT_GT(manager_->blockRequests() - before2, static_cast<std::uint64_t>(n / 10));
}

TEST_F(SearchTest, OrOfTwoRangesOnOneIndexJumpsBetweenThem) {
  build(3000, false);
  auto t = std::make_unique<dmcondtree>();
  ASSERT_EQ(t->convert(conditem::begin), 0);
  ASSERT_EQ(t->compare(condop::less, pf(fId), condvalue::integer(10)), 0);
  ASSERT_EQ(t->convert(conditem::orJoin), 0);
  ASSERT_EQ(t->compare(condop::greater, pf(fId), condvalue::integer(2989)), 0);
  ASSERT_EQ(t->convert(conditem::end), 0);
  std::unique_ptr<dmsearch> s;
  ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot}, std::move(t), nullptr, {}, s), 0);
  const std::uint64_t before = manager_->blockRequests();
  std::vector<int> ids;
  for (errnum st = s->fetch(dmfetch::first, false, false); st == 0;
       st = s->fetch(dmfetch::next, false, false))
    ids.push_back(intField(s->current(pupilGroup), fId));
  ASSERT_EQ(ids.size(), 20u);
  EXPECT_EQ(ids.front(), 0);
  EXPECT_EQ(ids.back(), 2999);
  EXPECT_LT(manager_->blockRequests() - before, 120u);
}

// Files that are not known: the choice of an index goes by the comparisons alone.
class unknownFiles final : public rangefiles {
 public:
  dmslot* slotof(int) override { return nullptr; }
  dmrecview* viewof(int) override { return nullptr; }
};

TEST(KeyRanges, CandidatesOfAndAndOr) {
  // Indexes are stand-ins: only their identity matters to collect.
  dmcondtree t;
  ASSERT_EQ(t.convert(conditem::begin), 0);
  ASSERT_EQ(t.compare(condop::greater, pf(1), condvalue::integer(5)), 0);
  ASSERT_EQ(t.convert(conditem::andJoin), 0);
  ASSERT_EQ(t.compare(condop::equal, pf(2), condvalue::integer(2)), 0);
  ASSERT_EQ(t.convert(conditem::end), 0);
  auto* fakeA = reinterpret_cast<dmindex*>(alignof(dmindex) * 1);
  auto* fakeB = reinterpret_cast<dmindex*>(alignof(dmindex) * 2);
  for (int i = t.firstmade(); i != 0; i = t.node(i).nextMade)
    if (t.node(i).comparison()) t.node(i).index = t.node(i).field.field == 1 ? fakeA : fakeB;
  dmranges r;
  r.collect(t, t.root(), 0, nullptr);
  ASSERT_EQ(r.entries().size(), 2u);
  unknownFiles files;
  EXPECT_EQ(dmranges::chooseindex(t, pupilGroup, files, nullptr), fakeB) << "equality first";
  // A > 5 OR B = 2: nothing; A > 5 OR A < 2: A.
  t.node(t.root()).code = condop::orJoin;
  r.collect(t, t.root(), 0, nullptr);
  EXPECT_TRUE(r.entries().empty());
  for (int i = t.firstmade(); i != 0; i = t.node(i).nextMade)
    if (t.node(i).comparison()) t.node(i).field.field = 1;
  r.collect(t, t.root(), 0, nullptr);
  EXPECT_EQ(r.entries().size(), 1u);
  // A ninth candidate is dropped without error.
  dmranges many;
  for (int i = 0; i < 9; ++i) many.add(rangecandidate{pf(1), fakeA, 0, condop::equal});
  EXPECT_EQ(many.entries().size(), 8u);
}

// LIKE 'Ad%' on the name index seeks to the first name beginning with "Ad" and stops
// after the last; LIKE '%a' scans.
TEST_F(SearchTest, LikePrefixUsesTheIndexAndALeadingWildcardScans) {
  build(3000, false);
  auto likeTree = [](const std::string& p) {
    auto t = std::make_unique<dmcondtree>();
    EXPECT_EQ(t->convert(conditem::begin), 0);
    EXPECT_EQ(t->compare(condop::like, pf(fName), condvalue::text(p)), 0);
    EXPECT_EQ(t->convert(conditem::end), 0);
    return t;
  };
  std::unique_ptr<dmsearch> s;
  ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot}, likeTree("Adlerb%"), nullptr, {}, s), 0);
  const std::uint64_t before = manager_->blockRequests();
  int count = 0;
  for (errnum st = s->fetch(dmfetch::first, false, false); st == 0;
       st = s->fetch(dmfetch::next, false, false)) {
    ++count;
    EXPECT_EQ(s->current(pupilGroup).reader().text(fName).substr(0, 6), "Adlerb");
  }
  int want = 0;
  for (const auto& p : pupils) want += p.name.rfind("Adlerb", 0) == 0 ? 1 : 0;
  EXPECT_EQ(count, want);
  EXPECT_LT(manager_->blockRequests() - before, static_cast<std::uint64_t>(2 * (want + 10)));
  ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot}, likeTree("%a"), nullptr, {}, s), 0);
  EXPECT_EQ(s->scanindex(pupilGroup), pupilSlot->sequenceindex());
}

// One null rule for every text operator and its negation: a null field meets no text
// comparison, negated or not, so NOT (field op value) and the negated operator agree.
// The score is null for every seventh pupil and reads as text "123" otherwise.
TEST_F(SearchTest, ATextComparisonOfANullFieldHoldsNeitherWayRound) {
  build(40, false);
  auto ids = [&](condop code, const std::string& value, bool negated) {
    auto t = std::make_unique<dmcondtree>();
    EXPECT_EQ(t->convert(conditem::begin), 0);
    if (negated) {
      EXPECT_EQ(t->convert(conditem::openNegated), 0);
    }
    EXPECT_EQ(t->compare(code, pf(fScore), condvalue::text(value)), 0);
    if (negated) {
      EXPECT_EQ(t->convert(conditem::closeBracket), 0);
    }
    EXPECT_EQ(t->convert(conditem::end), 0);
    std::set<int> out;
    std::unique_ptr<dmsearch> s;
    EXPECT_EQ(dmsearch::make(ctx(), {pupilSlot}, std::move(t), nullptr, {}, s), 0);
    if (!s) return out;
    for (errnum st = s->fetch(dmfetch::first, false, false); st == 0;
         st = s->fetch(dmfetch::next, false, false))
      out.insert(intField(s->current(pupilGroup), fId));
    return out;
  };
  std::set<int> nulls, all;
  for (const auto& p : pupils) {
    all.insert(p.id);
    if (!p.score) nulls.insert(p.id);
  }
  ASSERT_FALSE(nulls.empty());
  struct testcase {
    const char* name;
    condop code;
    const char* value;
  };
  for (const testcase& c : {testcase{"LIKE '%'", condop::like, "%"},
                            testcase{"LIKE '1%'", condop::like, "1%"},
                            testcase{"NOT LIKE 'x_'", condop::notLike, "x_"},
                            testcase{"contains ''", condop::contains, ""},
                            testcase{"contains '1'", condop::contains, "1"},
                            testcase{"begins with ''", condop::beginsWith, ""},
                            testcase{"begins with '1'", condop::beginsWith, "1"}}) {
    const std::set<int> plain = ids(c.code, c.value, false);
    const std::set<int> negated = ids(c.code, c.value, true);
    for (int id : nulls) {
      EXPECT_EQ(plain.count(id), 0u) << c.name << " " << id;
      EXPECT_EQ(negated.count(id), 0u) << "NOT (" << c.name << ") " << id;
    }
    // Every other row meets exactly one of the two.
    for (int id : all) {
      if (nulls.count(id) != 0) continue;
      EXPECT_EQ(plain.count(id) + negated.count(id), 1u) << c.name << " " << id;
    }
  }
  // NOT (x LIKE p) and x NOT LIKE p give the same rows.
  EXPECT_EQ(ids(condop::like, "1%", true), ids(condop::notLike, "1%", false));
  EXPECT_EQ(ids(condop::notLike, "1%", true), ids(condop::like, "1%", false));
}

// A calculated value with more decimals than the compared field's code keeps (a
// number against an integer field: 84.5 is written as 85) compares as the exact value,
// negated too: the score as a calculation evaluated at every test, and a mark's value
// compared with a parameter of the pupil's row that gives the value index's range.
TEST_F(SearchTest, ACalculatedValueComparesAsTheExactValueItsFieldsCodeRounds) {
  build(400);
  const condop ops[] = {condop::equal, condop::notEqual, condop::less, condop::lessEqual, condop::greater,
                        condop::greaterEqual};
  const auto fetchAll = [&](std::unique_ptr<dmcondtree> t, std::vector<dmslot*> files) {
    std::set<std::pair<int, int>> out;
    std::unique_ptr<dmsearch> s;
    EXPECT_EQ(dmsearch::make(ctx(), files, std::move(t), nullptr, {}, s), 0);
    if (!s) return out;
    for (errnum st = s->fetch(dmfetch::first, false, false); st == 0; st = s->fetch(dmfetch::next, false, false))
      out.emplace(intField(s->current(pupilGroup), fId),
                  files.size() > 1 ? intField(s->current(markGroup), fMarkId) : -1);
    return out;
  };
  for (const condnullrule rule : {condnullrule::engine, condnullrule::sql}) {
    for (const condop op : ops) {
      for (const bool negated : {false, true}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(op)) + (negated ? " negated" : "") +
                     (rule == condnullrule::sql ? " sql" : " engine"));
        // Score op (id % 1000) / 2: half of the values lie between two integers.
        auto half = std::make_shared<fakeCalc>([](condrecords& records, fval& v) {
          const std::int32_t id = calcPupilId(records);
          v.setNumber((id < 0 ? 0 : id % 1000) / 2.0, floatingDecimals);
        });
        auto t = std::make_unique<dmcondtree>();
        t->setnullrule(rule);
        ASSERT_EQ(t->convert(conditem::begin), 0);
        if (negated) {
          ASSERT_EQ(t->convert(conditem::openNegated), 0);
        }
        ASSERT_EQ(t->compare(op, pf(fScore), condvalue::calc(half, scInteger)), 0);
        if (negated) {
          ASSERT_EQ(t->convert(conditem::closeBracket), 0);
        }
        ASSERT_EQ(t->convert(conditem::end), 0);
        std::set<std::pair<int, int>> want;
        for (const auto& p : pupils) {
          bool in = false;
          if (!p.score) in = rule == condnullrule::engine && holds(op, -1) != negated;
          else in = holds(op, cmp3(2 * std::int64_t{*p.score}, p.id % 1000)) != negated;
          if (in) want.emplace(p.id, -1);
        }
        EXPECT_EQ(fetchAll(std::move(t), {pupilSlot}), want);

        // Pupils below 40 and every mark whose value op (pupil id % 13) / 2, the value
        // a parameter of the pupil's row: marks are read by their value index.
        auto perPupil = std::make_shared<fakeCalc>(
            [](condrecords& records, fval& v) {
              const std::int32_t id = calcPupilId(records);
              v.setNumber((id < 0 ? 0 : id % 13) / 2.0, floatingDecimals);
            },
            std::vector<int>{pupilGroup});
        auto j = std::make_unique<dmcondtree>();
        j->setnullrule(rule);
        ASSERT_EQ(j->convert(conditem::begin), 0);
        ASSERT_EQ(j->compare(condop::less, pf(fId), condvalue::integer(40)), 0);
        ASSERT_EQ(j->convert(conditem::andJoin), 0);
        if (negated) {
          ASSERT_EQ(j->convert(conditem::openNegated), 0);
        }
        ASSERT_EQ(j->compare(op, condfield{markGroup, fMarkValue}, condvalue::calc(perPupil, scInteger)), 0);
        if (negated) {
          ASSERT_EQ(j->convert(conditem::closeBracket), 0);
        }
        ASSERT_EQ(j->convert(conditem::end), 0);
        want.clear();
        for (const auto& p : pupils) {
          if (p.id >= 40) continue;
          for (const auto& m : marks)
            if (holds(op, cmp3(2 * std::int64_t{m.value}, p.id % 13)) != negated) want.emplace(p.id, m.id);
        }
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(fetchAll(std::move(j), {pupilSlot, markSlot}), want);
      }
    }
  }
}

// Another file's field of the compared field's declared code is read from its record
// as stored (dmcondcalc::plainfield), unless the record keeps it in another code that
// writing it in the compared one would round: a score stored as the number 3.5 in the
// integer field is compared as 3.5, as evaluating the calculation gives it.
TEST_F(SearchTest, APlainFieldStoredInAnotherCodeComparesAsItsExactValue) {
  build(200, true, true);
  ASSERT_TRUE(std::any_of(pupils.begin(), pupils.end(), [](const searchtest::pupil& p) { return p.half; }));
  class scoreOfPupil final : public dmcondcalc {
   public:
    explicit scoreOfPupil(const std::vector<searchtest::pupil>& pupils) : pupils_(pupils) {}
    void evaluate(condrecords& records, fval& out) override {
      const std::int32_t id = calcPupilId(records);
      if (id < 0 || !pupils_[static_cast<std::size_t>(id)].score) {
        out.setNull(ftInteger, noSubtype);
        return;
      }
      const auto& p = pupils_[static_cast<std::size_t>(id)];
      if (p.half) out.setNumber(*p.score + 0.5, floatingDecimals);
      else out.setInteger(*p.score);
    }
    bool reads(std::vector<int>& groups) const override {
      groups = {pupilGroup};
      return true;
    }
    condfield plainfield() const override { return pf(fScore); }

   private:
    const std::vector<searchtest::pupil>& pupils_;
  };
  for (const condop op : {condop::equal, condop::notEqual, condop::less, condop::greaterEqual}) {
    // Pupils below 60, each with every mark whose id op the pupil's score.
    auto t = std::make_unique<dmcondtree>();
    t->setnullrule(condnullrule::sql);
    ASSERT_EQ(t->convert(conditem::begin), 0);
    ASSERT_EQ(t->compare(condop::less, pf(fId), condvalue::integer(60)), 0);
    ASSERT_EQ(t->convert(conditem::andJoin), 0);
    ASSERT_EQ(t->compare(op, condfield{markGroup, fMarkId}, condvalue::calc(std::make_shared<scoreOfPupil>(pupils),
                                                                         scInteger)),
              0);
    ASSERT_EQ(t->convert(conditem::end), 0);
    std::unique_ptr<dmsearch> s;
    ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot, markSlot}, std::move(t), nullptr, {}, s), 0);
    std::set<std::pair<int, int>> got;
    for (errnum st = s->fetch(dmfetch::first, false, false); st == 0; st = s->fetch(dmfetch::next, false, false))
      got.emplace(intField(s->current(pupilGroup), fId), intField(s->current(markGroup), fMarkId));
    std::set<std::pair<int, int>> want;
    for (const auto& p : pupils) {
      if (p.id >= 60 || !p.score) continue;
      for (const auto& m : marks) {
        // Twice the values: the score may be half-way.
        const std::int64_t score2 = 2 * std::int64_t{*p.score} + (p.half ? 1 : 0);
        if (holds(op, cmp3(2 * std::int64_t{m.id}, score2))) want.emplace(p.id, m.id);
      }
    }
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got, want) << static_cast<int>(op);
  }
}

// Under SQL's rule a scan of an index skips the null keys for an ordering comparison
// (score <= 5 reads no null) and reads nothing for a null value; IS NULL still finds
// the nulls. The engine's rule keeps the nulls below every value.
// A comparison reads a field the record holds in the compared code where it lies, and
// every other form through its key bytes: either way a field compares as its key
// bytes do (compareKeyValues, presence byte first), under both null rules. Every
// stored form of the shared table against its own key, values just above and below
// it, a shorter and a longer one and null.
TEST_F(SearchTest, AFieldComparesAsItsKeyBytesWhereverItIsRead) {
  build(10, false);
  struct oneview final : condrecords {
    dmrecview* v = nullptr;
    dmrecview* view(int group) override { return group == pupilGroup ? v : nullptr; }
  };
  dmrecview view(ctx(), *pupilSlot);
  oneview records;
  records.v = &view;
  const std::uint8_t* table = pupilSlot->file().sortOrder();
  const condop ops[] = {condop::equal, condop::notEqual, condop::less,
                        condop::lessEqual, condop::greater, condop::greaterEqual};
  for (const storedKeyCase& c : storedKeyCases()) {
    view.record().image = imageOfField(c.field);
    ASSERT_EQ(view.loaded(), 0) << c.what;
    const bool fieldPresent = c.key[0] != 0;
    const std::vector<std::uint8_t> field = fieldPresent ? c.key : std::vector<std::uint8_t>{0};
    std::vector<std::vector<std::uint8_t>> values{c.key, {0}};
    if (c.key.size() > 1) {
      std::vector<std::uint8_t> above = c.key, below = c.key, shorter = c.key, longer = c.key;
      above[0] = below[0] = 1;
      if (above.back() < 0xFF) ++above.back();
      if (below.back() > 0) --below.back();
      shorter.pop_back();
      longer.push_back('a');
      values.insert(values.end(), {above, below, shorter, longer});
    }
    for (const std::vector<std::uint8_t>& value : values) {
      if (value.empty() || (value[0] == 0 && value.size() > 1)) continue;
      for (const condnullrule rule : {condnullrule::engine, condnullrule::sql}) {
        for (const condop op : ops) {
          dmcondtree t;
          t.setnullrule(rule);
          condvalue v;
          v.code = c.code;
          v.present = value[0] != 0;
          v.bytes.assign(value.begin() + 1, value.end());
          ASSERT_EQ(t.convert(conditem::begin), 0);
          ASSERT_EQ(t.compare(op, pf(fId), v), 0);
          ASSERT_EQ(t.convert(conditem::end), 0);
          int leaf = t.firstmade();
          while (leaf != 0 && !t.node(leaf).comparison()) leaf = t.node(leaf).nextMade;
          ASSERT_NE(leaf, 0);
          const std::vector<std::uint8_t>& compiled = t.node(leaf).value;
          ASSERT_FALSE(compiled.empty());
          const int r = compareKeyValues(c.code, false, field.data(), static_cast<int>(field.size()),
                                         compiled.data(), static_cast<int>(compiled.size()), table);
          const bool unknown = rule == condnullrule::sql && (!fieldPresent || compiled[0] == 0);
          const bool want = !unknown && holds(op, r);
          const std::string trace = std::string(c.what) + ", value " + ::testing::PrintToString(value) +
                                    ", op " + std::to_string(static_cast<int>(op)) + ", rule " +
                                    std::to_string(static_cast<int>(rule));
          EXPECT_EQ(t.evaluaterecord(records), want) << trace;
          // A tree of one comparison is tested at once; the same comparison twice,
          // joined by AND, is decided by the walk over the tree, and negated it holds
          // where the comparison is false and not unknown.
          dmcondtree twice;
          twice.setnullrule(rule);
          ASSERT_EQ(twice.convert(conditem::begin), 0);
          ASSERT_EQ(twice.compare(op, pf(fId), v), 0);
          ASSERT_EQ(twice.convert(conditem::andJoin), 0);
          ASSERT_EQ(twice.compare(op, pf(fId), v), 0);
          ASSERT_EQ(twice.convert(conditem::end), 0);
          EXPECT_EQ(twice.evaluaterecord(records), want) << trace << ", twice";
          dmcondtree negated;
          negated.setnullrule(rule);
          ASSERT_EQ(negated.convert(conditem::begin), 0);
          ASSERT_EQ(negated.convert(conditem::openNegated), 0);
          ASSERT_EQ(negated.compare(op, pf(fId), v), 0);
          ASSERT_EQ(negated.convert(conditem::closeBracket), 0);
          ASSERT_EQ(negated.convert(conditem::end), 0);
          EXPECT_EQ(negated.evaluaterecord(records), !unknown && !holds(op, r)) << trace << ", negated";
          // The plan's prefilter read of the field: the same answer where the record
          // holds the field in the compared code, or an integer in another form of an
          // integer against a present integer value; "may hold" elsewhere.
          const std::uint8_t* where = nullptr;
          int length = 0;
          const bool inCode = view.storedbytes(fId, c.code, 1024, where, length);
          const rowfield stored = view.reader().field(fId);
          std::int32_t number = 0;
          const bool integerForm =
              c.code == scInteger && compiled.size() == 1 + static_cast<std::size_t>(storageWidth(scInteger)) &&
              compiled[0] != 0 && view.hasrecord() &&
              storedInteger(storedfield{stored.code, stored.form, stored.data, stored.length}, number);
          ASSERT_TRUE(dmcondtree::quickcandidate(t.node(leaf))) << trace;
          EXPECT_EQ(t.mayhold(t.node(leaf), view), inCode || integerForm ? want : true) << trace;
        }
      }
    }
  }
  EXPECT_EQ(ctx().error(), 0);
}

TEST_F(SearchTest, SqlsNullRuleKeepsNullKeysOutOfTheRanges) {
  build(300, false);
  dmindex* byScore = dmranges::indexfor(*pupilSlot, fScore, scInteger, false);
  ASSERT_NE(byScore, nullptr);
  const dmkey& key = byScore->key();
  std::uint8_t nullKey[dmbound::keyCapacity] = {};
  key.setnull(1, nullKey);
  std::uint8_t five[5] = {1, 0, 0, 0, 5};
  // At a null key, forward: the scan goes on at the lowest value; backward: it ends.
  const dmbound forward = dmranges::keyfromcondition(condop::lessEqual, *byScore, five, 5, nullKey, false,
                                                     condnullrule::sql);
  ASSERT_EQ(forward.status, boundstatus::seek);
  EXPECT_EQ(forward.key[0], 1);
  EXPECT_EQ(getBE32(forward.key + 1), 0x80000000u);
  EXPECT_EQ(dmranges::keyfromcondition(condop::lessEqual, *byScore, five, 5, nullKey, true, condnullrule::sql)
                .status,
            boundstatus::end);
  EXPECT_EQ(dmranges::keyfromcondition(condop::lessEqual, *byScore, five, 5, nullKey, false).status,
            boundstatus::none);
  // A null value: nothing.
  const std::uint8_t null[1] = {0};
  EXPECT_EQ(dmranges::keyfromcondition(condop::equal, *byScore, null, 1, nullKey, false, condnullrule::sql).status,
            boundstatus::end);
  EXPECT_EQ(dmranges::keyfromcondition(condop::isNull, *byScore, null, 1, nullKey, false, condnullrule::sql).status,
            boundstatus::none);

  // The rows: score <= 5, score = 0 and IS NULL, through the index, under both rules.
  for (const condnullrule rule : {condnullrule::engine, condnullrule::sql}) {
    for (const condop op : {condop::lessEqual, condop::equal, condop::isNull, condop::less}) {
      auto t = std::make_unique<dmcondtree>();
      t->setnullrule(rule);
      ASSERT_EQ(t->convert(conditem::begin), 0);
      const std::int32_t v = op == condop::equal ? 0 : 5;
      ASSERT_EQ(t->compare(op, pf(fScore), op == condop::isNull ? condvalue::null(scInteger) : condvalue::integer(v)),
                0);
      ASSERT_EQ(t->convert(conditem::end), 0);
      std::unique_ptr<dmsearch> s;
      ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot}, std::move(t), nullptr, {}, s), 0);
      EXPECT_EQ(s->scanindex(pupilGroup), byScore);
      std::set<int> got;
      for (errnum st = s->fetch(dmfetch::first, false, false); st == 0; st = s->fetch(dmfetch::next, false, false))
        got.insert(intField(s->current(pupilGroup), fId));
      std::set<int> want;
      for (const auto& p : pupils) {
        const bool in = op == condop::isNull ? !p.score
                        : !p.score          ? rule == condnullrule::engine && op != condop::equal
                                            : holds(op, cmp3(*p.score, v));
        if (in) want.insert(p.id);
      }
      EXPECT_EQ(got, want) << static_cast<int>(op) << (rule == condnullrule::sql ? " sql" : " engine");
    }
  }
}

// ORDER BY an unindexed field: every row, in order (and an indexed one without
// conditions comes in index order without a sort).
TEST_F(SearchTest, SortedByAnUnindexedFieldIsCompleteAndSorted) {
  const int n = searchtest::recordCount(6000);
  build(n, false);
  // Field 2 is indexed by name; sort by the last character of nothing: use the
  // sequence-less unindexed sort of score descending then id, through skipIndexOrder.
  std::vector<dmsortfield> sort{dmsortfield{pf(fScore), scInteger, 0, false, false}};
  dmsearchoptions opt;
  opt.skipIndexOrder = true;
  std::unique_ptr<dmsearch> s;
  ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot}, nullptr, &sort, opt, s), 0);
  EXPECT_TRUE(s->sorted());
  int count = 0;
  std::int64_t last = -2;
  for (errnum st = s->fetch(dmfetch::first, false, false); st == 0;
       st = s->fetch(dmfetch::next, false, false)) {
    const auto& p = pupils[static_cast<std::size_t>(intField(s->current(pupilGroup), fId))];
    const std::int64_t v = p.score ? *p.score : -1;
    EXPECT_LE(last, v);
    last = v;
    ++count;
  }
  EXPECT_EQ(count, n);
  // Backward through the sorted result.
  ASSERT_EQ(s->fetch(dmfetch::last, false, false), 0);
  int back = 1;
  while (s->fetch(dmfetch::previous, false, false) == 0) ++back;
  EXPECT_EQ(back, n);

  ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot}, nullptr, &sort, {}, s), 0);
  EXPECT_TRUE(s->indexordered());
  EXPECT_FALSE(s->sorted());
  count = 0;
  last = -2;
  for (errnum st = s->fetch(dmfetch::first, false, false); st == 0;
       st = s->fetch(dmfetch::next, false, false)) {
    const auto& p = pupils[static_cast<std::size_t>(intField(s->current(pupilGroup), fId))];
    const std::int64_t v = p.score ? *p.score : -1;
    EXPECT_LE(last, v);
    last = v;
    ++count;
  }
  EXPECT_EQ(count, n);
}

// ORDER BY a text field: the whole-field name index gives the order when the sort
// compares no more characters than it holds, ascending and descending, without a
// sort stage; a sort that compares more characters or folds case sorts, in the same
// order of names.
TEST_F(SearchTest, ATextSortUsesAWholeFieldIndexInTheSortsOrder) {
  build(500, false);
  struct testcase {
    const char* name;
    int characters;
    bool descending;
    bool casefolded;
    bool byIndex;
  };
  for (const testcase& c : {testcase{"the field's 40 characters", 40, false, false, true},
                            testcase{"descending", 40, true, false, true},
                            testcase{"fewer characters", 12, false, false, true},
                            testcase{"up to 255 characters", 0, false, false, false},
                            testcase{"case folded", 40, false, true, false}}) {
    std::vector<dmsortfield> sort{dmsortfield{pf(fName), scText, c.characters, c.descending, c.casefolded}};
    for (bool finder : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (finder ? " (find cursor)" : " (search)"));
      std::vector<std::string> names;
      if (finder) {
        std::unique_ptr<dmfindcursor> f;
        ASSERT_EQ(dmfindcursor::make(ctx(), pupilSlot, 0, false, nullptr, &sort, nullptr, f, false, {}), 0);
        EXPECT_EQ(f->indexordered(), c.byIndex);
        for (errnum st = f->fetch(dmfetch::first, false, false); st == 0;
             st = f->fetch(dmfetch::next, false, false))
          names.push_back(f->current().reader().text(fName));
      } else {
        std::unique_ptr<dmsearch> s;
        ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot}, nullptr, &sort, {}, s), 0);
        EXPECT_EQ(s->indexordered(), c.byIndex);
        EXPECT_EQ(s->sorted(), !c.byIndex);
        for (errnum st = s->fetch(dmfetch::first, false, false); st == 0;
             st = s->fetch(dmfetch::next, false, false))
          names.push_back(s->current(pupilGroup).reader().text(fName));
      }
      ASSERT_EQ(names.size(), pupils.size());
      if (c.descending) {
        EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend()));
      } else if (!c.casefolded) {
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
      }
    }
  }
}

// A pupil without marks is delivered once with the mark file empty when the mark
// file is optional (condition: no mark record, or the mark is connected).
TEST_F(SearchTest, OptionalFileGivesOneEmptyRow) {
  build(30);
  auto t = std::make_unique<dmcondtree>();
  ASSERT_EQ(t->convert(conditem::begin), 0);
  ASSERT_EQ(t->compare(condop::noRecord, condfield{markGroup, fMarkId}, condvalue::null(4)), 0);
  ASSERT_EQ(t->convert(conditem::orJoin), 0);
  ASSERT_EQ(t->connection(condop::connected, markGroup, 1, pupilGroup, 0), 0);
  ASSERT_EQ(t->convert(conditem::end), 0);
  std::unique_ptr<dmsearch> s;
  ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot, markSlot}, std::move(t), nullptr, {}, s), 0);
  EXPECT_EQ(s->planorder(), (std::vector<int>{pupilGroup, markGroup}));
  std::map<int, int> perPupil;
  int empty = 0;
  for (errnum st = s->fetch(dmfetch::first, false, false); st == 0;
       st = s->fetch(dmfetch::next, false, false)) {
    const int id = intField(s->current(pupilGroup), fId);
    ++perPupil[id];
    if (!s->current(markGroup).hasrecord()) ++empty;
  }
  EXPECT_EQ(static_cast<int>(perPupil.size()), 30);
  EXPECT_EQ(empty, 10);  // every third pupil has no mark
  for (const auto& [id, rows] : perPupil) EXPECT_EQ(rows, id % 3 == 0 ? 1 : 1 + id % 2) << id;
}

TEST_F(SearchTest, DistinctDeliversARowOnlyWhenTheValueChanges) {
  build(60);
  std::vector<dmsortfield> sort{dmsortfield{condfield{markGroup, fMarkValue}, scInteger, 0, false, false}};
  dmsearchoptions opt;
  opt.distinctFields = sort;
  std::unique_ptr<dmsearch> s;
  ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot, markSlot}, marksOfTheirPupils(), &sort, opt, s), 0);
  std::vector<int> values;
  for (errnum st = s->fetch(dmfetch::first, false, false); st == 0;
       st = s->fetch(dmfetch::next, false, false))
    values.push_back(intField(s->current(markGroup), fMarkValue));
  std::set<int> want;
  for (const auto& m : marks) want.insert(m.value);
  EXPECT_EQ(values, std::vector<int>(want.begin(), want.end()));
}

TEST_F(SearchTest, PlanErrors) {
  build(10, false);
  std::unique_ptr<dmsearch> s;
  EXPECT_EQ(dmsearch::make(ctx(), {pupilSlot, nullptr}, nullptr, nullptr, {}, s), errBadFileNumber);
  EXPECT_EQ(s, nullptr);
  ctx().clearError();
  std::vector<dmslot*> many(256, pupilSlot);
  EXPECT_EQ(dmsearch::make(ctx(), many, nullptr, nullptr, {}, s), errTooManyPlanNodes);
  ctx().clearError();
  auto open = std::make_unique<dmcondtree>();
  ASSERT_EQ(open->convert(conditem::begin), 0);
  EXPECT_EQ(dmsearch::make(ctx(), {pupilSlot}, std::move(open), nullptr, {}, s), errSearchSyntax);
  ctx().clearError();
  // Files and calculated fields share the node limit.
  dmsearchoptions calc;
  calc.calculatedFields = true;
  calc.fields.resize(255);
  EXPECT_EQ(dmsearch::make(ctx(), {pupilSlot}, nullptr, nullptr, calc, s), errTooManyPlanNodes);
  EXPECT_EQ(ctx().cursors, nullptr);
}

// ---------------------------------------------------------------------------

TEST_F(SearchTest, FindCursorByValueAndDirection) {
  build(40, false);
  // Three pupils share a score: find by that value gives the three, then 22.
  std::map<int, int> scores;
  for (const auto& p : pupils)
    if (p.score) ++scores[*p.score];
  int shared = -1, many = 0;
  for (const auto& [v, c] : scores)
    if (c > many) {
      many = c;
      shared = v;
    }
  std::vector<std::uint8_t> value(4);
  putBE32(static_cast<std::uint32_t>(shared), value.data());
  std::unique_ptr<dmfindcursor> c;
  ASSERT_EQ(dmfindcursor::make(ctx(), pupilSlot, fScore, false, nullptr, nullptr, &value, c), 0);
  int found = 0;
  for (errnum st = c->fetch(dmfetch::equalOrNext, false, false); st == 0;
       st = c->fetch(dmfetch::next, false, false)) {
    ++found;
    EXPECT_EQ(intField(c->current(), fScore), shared);
  }
  EXPECT_EQ(found, many);

  // A backward cursor answers first with the last record.
  ASSERT_EQ(dmfindcursor::make(ctx(), pupilSlot, fId, true, nullptr, nullptr, nullptr, c), 0);
  ASSERT_EQ(c->fetch(dmfetch::first, false, false), 0);
  EXPECT_EQ(intField(c->current(), fId), 39);
  ASSERT_EQ(c->fetch(dmfetch::next, false, false), 0);
  EXPECT_EQ(intField(c->current(), fId), 38);

  // No index on the field: 8142.
  EXPECT_EQ(dmfindcursor::make(ctx(), pupilSlot, 7, false, nullptr, nullptr, nullptr, c),
            errNoIndexedField);
  ctx().clearError();

  // Conditions choose the index when no field is given; sorted finds.
  std::vector<dmsortfield> sort{dmsortfield{pf(fName), scText, 40, true, false}};
  ASSERT_EQ(dmfindcursor::make(ctx(), pupilSlot, 0, false, between(fId, 5, 14), &sort, nullptr, c), 0);
  EXPECT_TRUE(c->rangechosen());
  EXPECT_TRUE(c->sorted());
  std::vector<std::string> names;
  for (errnum st = c->fetch(dmfetch::first, false, false); st == 0;
       st = c->fetch(dmfetch::next, false, false))
    names.push_back(c->current().reader().text(fName));
  ASSERT_EQ(names.size(), 10u);
  EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend()));
}

// A cursor knows it can give at most one record only when an equality that must hold
// fixes the whole key of a unique index (byId: field 1), whichever index it walks.
// Whatever it says, it gives the records the conditions select.
TEST_F(SearchTest, FindCursorAtMostOneOnlyWhenAnEqualityFixesAUniqueKey) {
  build(40, false);
  struct testcase {
    const char* items;
    bool atMostOne;
    int records;  // pupils matching
  } cases[] = {
      {"a", true, 1},          {"a&c", true, 0},     {"c&a", true, 0},   {"(a|c)&a", true, 1},
      {"!!a))", true, 1},      {"a|c", false, 1},    {"a|>", false, 35}, {">", false, 34},
      {"c", false, 0},         {"!a)", false, 39},   {"!a|c)", false, 39},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.items);
    auto t = std::make_unique<dmcondtree>();
    ASSERT_EQ(feed(*t, k.items), 0);
    std::unique_ptr<dmfindcursor> c;
    ASSERT_EQ(dmfindcursor::make(ctx(), pupilSlot, 0, false, std::move(t), nullptr, nullptr, c), 0);
    EXPECT_EQ(c->atmostone(), k.atMostOne);
    int found = 0;
    for (errnum st = c->fetch(dmfetch::first, false, false); st == 0;
         st = c->fetch(dmfetch::next, false, false))
      ++found;
    EXPECT_EQ(found, k.records);
  }
}

// One cursor refreshed with each tree in turn gives what a cursor made for that tree
// gives: its records, its choice of index, whether it can give at most one record;
// also when refreshed in the middle of a walk, and after a refused tree.
TEST_F(SearchTest, ARefreshedFindCursorAnswersAsOneMadeForItsConditions) {
  build(40, false);
  struct facts {
    std::vector<int> ids;
    bool rangeChosen = false;
    bool atMostOne = false;
    bool operator==(const facts&) const = default;
  };
  const auto walk = [&](dmfindcursor& c) {
    facts f{{}, c.rangechosen(), c.atmostone()};
    for (errnum st = c.fetch(dmfetch::first, false, false); st == 0; st = c.fetch(dmfetch::next, false, false))
      f.ids.push_back(intField(c.current(), fId));
    return f;
  };
  const auto tree = [](const char* items) {
    auto t = std::make_unique<dmcondtree>();
    EXPECT_EQ(feed(*t, items), 0) << items;
    return t;
  };
  // Equalities on the unique key, ranges, OR, negation and no usable index.
  const char* const sequence[] = {"a", ">", "a", "c", "a|>", "!a)", "a&c", "#", "a", "(a|c)&a", ">"};
  std::unique_ptr<dmfindcursor> reused;
  ASSERT_EQ(dmfindcursor::make(ctx(), pupilSlot, 0, false, tree(">"), nullptr, nullptr, reused), 0);
  ASSERT_TRUE(reused->refreshable());
  // Stopped after its first record: the refresh starts the next walk afresh.
  ASSERT_EQ(reused->fetch(dmfetch::first, false, false), 0);
  for (const char* items : sequence) {
    SCOPED_TRACE(items);
    std::unique_ptr<dmfindcursor> made;
    ASSERT_EQ(dmfindcursor::make(ctx(), pupilSlot, 0, false, tree(items), nullptr, nullptr, made), 0);
    ASSERT_EQ(reused->refresh(tree(items)), 0);
    const facts want = walk(*made);
    EXPECT_EQ(walk(*reused), want);
    // Refreshed again in the middle of a walk (after at most two records).
    if (reused->fetch(dmfetch::first, false, false) == 0) (void)reused->fetch(dmfetch::next, false, false);
    ASSERT_EQ(reused->refresh(tree(items)), 0);
    EXPECT_EQ(walk(*reused), want);
  }
  // No conditions: every record in sequence-number order.
  ASSERT_EQ(reused->refresh(nullptr), 0);
  EXPECT_EQ(walk(*reused).ids.size(), 40u);

  // An incomplete tree is refused and the cursor gives nothing until the next refresh.
  auto open = std::make_unique<dmcondtree>();
  ASSERT_EQ(open->convert(conditem::begin), 0);
  ASSERT_EQ(open->compare(condop::equal, pf(fId), condvalue::integer(3)), 0);
  ASSERT_EQ(open->convert(conditem::andJoin), 0);
  EXPECT_EQ(reused->refresh(std::move(open)), errSearchSyntax);
  ctx().clearError();
  EXPECT_EQ(reused->fetch(dmfetch::first, false, false), stNoMore);
  ASSERT_EQ(reused->refresh(tree("a")), 0);
  EXPECT_EQ(walk(*reused).ids, std::vector<int>{1});

  // Cursors whose index, order or values were fixed when they were made are not
  // refreshed.
  std::vector<dmsortfield> sort{dmsortfield{pf(fName), scText, 40, true, false}};
  std::vector<std::uint8_t> value(4);
  putBE32(5, value.data());
  std::unique_ptr<dmfindcursor> fixed;
  ASSERT_EQ(dmfindcursor::make(ctx(), pupilSlot, fId, false, nullptr, nullptr, nullptr, fixed), 0);
  EXPECT_FALSE(fixed->refreshable());
  ASSERT_EQ(dmfindcursor::make(ctx(), pupilSlot, 0, false, between(fId, 5, 14), &sort, nullptr, fixed), 0);
  EXPECT_FALSE(fixed->refreshable());
  ASSERT_EQ(dmfindcursor::make(ctx(), pupilSlot, fScore, false, nullptr, nullptr, &value, fixed), 0);
  EXPECT_FALSE(fixed->refreshable());
}

// Without an index field the cursor walks the index whose comparison reaches the
// fewest records (a unique key's equality, an equality before a range, on a tie the
// index that comes first in the file), in whichever order the conditions are
// written: the same index, the same records and the same blocks asked for.
TEST_F(SearchTest, FindCursorChoosesItsIndexWhateverOrderTheConditionsComeIn) {
  build(2000, false);
  const searchtest::pupil& known = pupils[18];
  ASSERT_TRUE(known.score.has_value());
  const std::int32_t score = *known.score;
  using term = std::function<errnum(dmcondtree&)>;
  struct part {
    term feed;
    std::function<bool(const searchtest::pupil&)> holds;
  };
  const part scoreIs{[score](dmcondtree& t) { return t.compare(condop::equal, pf(fScore), condvalue::integer(score)); },
                     [score](const searchtest::pupil& p) { return p.score == score; }};
  const part idIs{[](dmcondtree& t) { return t.compare(condop::equal, pf(fId), condvalue::integer(18)); },
                  [](const searchtest::pupil& p) { return p.id == 18; }};
  const part nameIs{[&known](dmcondtree& t) { return t.compare(condop::equal, pf(fName), condvalue::text(known.name)); },
                    [&known](const searchtest::pupil& p) { return p.name == known.name; }};
  const part scoreFrom{[](dmcondtree& t) { return t.compare(condop::greaterEqual, pf(fScore), condvalue::integer(500)); },
                       [](const searchtest::pupil& p) { return p.score && *p.score >= 500; }};
  const part nameStarts{[](dmcondtree& t) { return t.compare(condop::beginsWith, pf(fName), condvalue::text("Ab")); },
                        [](const searchtest::pupil& p) { return p.name.rfind("Ab", 0) == 0; }};
  const part idAbove{[](dmcondtree& t) { return t.compare(condop::greater, pf(fId), condvalue::integer(5)); },
                     [](const searchtest::pupil& p) { return p.id > 5; }};
  struct testcase {
    const char* text;
    std::vector<part> parts;
    int field;  // the first field of the index walked
  } cases[] = {
      {"score = s AND id = 18", {scoreIs, idIs}, fId},
      {"score = s AND name = n", {scoreIs, nameIs}, fName},
      {"score >= 500 AND name begins with Ab", {scoreFrom, nameStarts}, fName},
      {"score = s AND id > 5", {scoreIs, idAbove}, fScore},
      {"id > 5 AND score >= 500 AND name = n", {idAbove, scoreFrom, nameIs}, fName},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    std::size_t want = 0;
    for (const searchtest::pupil& p : pupils)
      if (std::all_of(k.parts.begin(), k.parts.end(), [&p](const part& x) { return x.holds(p); })) ++want;
    std::vector<std::size_t> written(k.parts.size());
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = i;
    std::optional<std::uint64_t> firstReads;
    do {
      SCOPED_TRACE(::testing::PrintToString(written));
      auto t = std::make_unique<dmcondtree>();
      ASSERT_EQ(t->convert(conditem::begin), 0);
      for (std::size_t i = 0; i < written.size(); ++i) {
        if (i > 0) {
          ASSERT_EQ(t->convert(conditem::andJoin), 0);
        }
        ASSERT_EQ(k.parts[written[i]].feed(*t), 0);
      }
      ASSERT_EQ(t->convert(conditem::end), 0);
      std::unique_ptr<dmfindcursor> c;
      ASSERT_EQ(dmfindcursor::make(ctx(), pupilSlot, 0, false, std::move(t), nullptr, nullptr, c), 0);
      EXPECT_EQ(c->scanindex().key().segment(1).field, k.field);
      // The blocks of the second walk: the first one's depend on what the file's
      // slot read last.
      std::uint64_t reads = 0;
      for (int walk = 0; walk < 2; ++walk) {
        const std::uint64_t before = manager_->blockRequests();
        std::size_t found = 0;
        for (errnum st = c->fetch(dmfetch::first, false, false); st == 0; st = c->fetch(dmfetch::next, false, false))
          ++found;
        reads = manager_->blockRequests() - before;
        EXPECT_EQ(found, want);
      }
      if (!firstReads) firstReads = reads;
      EXPECT_EQ(reads, *firstReads);
    } while (std::next_permutation(written.begin(), written.end()));
  }
}

TEST_F(SearchTest, FindCursorForFilesTakesTheFirstFileNoOtherLinksTo) {
  build(20, false);
  std::unique_ptr<dmfindcursor> c;
  // Neither file's connections name the other: the first listed file.
  ASSERT_EQ(dmfindcursor::makeforfiles(ctx(), {pupilSlot, markSlot}, between(fId, 3, 5), nullptr, c), 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(&c->current().slot(), pupilSlot);
  std::vector<int> ids;
  for (errnum st = c->fetch(dmfetch::first, false, false); st == 0;
       st = c->fetch(dmfetch::next, false, false))
    ids.push_back(intField(c->current(), fId));
  EXPECT_EQ(ids, (std::vector<int>{3, 4, 5}));
  const struct {
    const char* name;
    std::vector<dmslot*> files;
  } refused[] = {{"no file", {}}, {"a null slot", {pupilSlot, nullptr}}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(dmfindcursor::makeforfiles(ctx(), r.files, nullptr, nullptr, c), errBadFileNumber);
    EXPECT_EQ(c, nullptr);
    ctx().clearError();
  }
}

TEST_F(SearchTest, CursorsAreChainedInTheirContext) {
  build(5, false);
  auto ctx2 = std::make_unique<dataContext>(manager_.get());
  std::unique_ptr<dmsearch> a, b;
  ASSERT_EQ(dmsearch::make(*ctx2, {pupilSlot}, nullptr, nullptr, {}, a), 0);
  ASSERT_EQ(dmsearch::make(*ctx2, {pupilSlot}, nullptr, nullptr, {}, b), 0);
  EXPECT_EQ(ctx2->cursors, b.get());
  EXPECT_EQ(b->nextCursor(), a.get());
  EXPECT_EQ(dmcursor::fetchwithcontext(ctx(), *a, dmfetch::first, false, false), errBadFileNumber);
  EXPECT_EQ(dmcursor::fetchwithcontext(*ctx2, *a, dmfetch::first, false, false), 0);
  b.reset();
  EXPECT_EQ(ctx2->cursors, a.get());
  ctx2.reset();  // detaches a
  EXPECT_EQ(a->context(), nullptr);
  EXPECT_EQ(a->fetch(dmfetch::first, false, false), errBadFileNumber);
}

}  // namespace

namespace {

// An index whose segment holds only the first 5 characters of the name: a scan by it
// never ends or jumps on equality of the prefix, so every comparison gives the rows
// of a plain filter.
TEST_F(SearchTest, PartialTextIndexNeverCutsARange) {
  dmfile* f = create();
  ASSERT_NE(f, nullptr);
  const std::vector<std::string> names{"Abcde", "Abcdefgh1", "Abcdefgh2", "Abcdefgh3",
                                       "Abcdf", "Abcdd", "Abcdefgh22", "Zz", "Abc"};
  {
    slottest::update u(*manager_, f);
    dmslot* c = nullptr;
    dmindexdef shortName{"byShort", 0, {dmsegdef{1, 1, 40, 5, 0, false, false}}};
    ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "SHORT", {}, {shortName}, c), 0);
    for (const auto& n : names) {
      rowwriter w(1);
      w.addtext(n);
      dmrecord r;
      r.image = w.finish();
      ASSERT_EQ(c->insertrecord(u.ctx, r), 0);
    }
    ASSERT_EQ(u.commit(), 0);
  }
  f = reopen();
  dmslot* c = nullptr;
  ASSERT_EQ(slotsetof(*f)->findslotbyname(ctx(), "SHORT", true, c), dmlookup::found);
  const condop ops[] = {condop::equal, condop::greater, condop::greaterEqual, condop::less,
                        condop::lessEqual, condop::beginsWith, condop::like};
  const std::vector<std::string> values{"Abcdefgh2", "Abcdefgh1", "Abcde", "Abcdefgh22",
                                        "Abcdefgh%", "Abcd_"};
  for (condop op : ops) {
    for (const auto& v : values) {
      for (bool backward : {false, true}) {
        auto t = std::make_unique<dmcondtree>();
        ASSERT_EQ(t->convert(conditem::begin), 0);
        ASSERT_EQ(t->compare(op, condfield{1, 1}, condvalue::text(v)), 0);
        ASSERT_EQ(t->convert(conditem::end), 0);
        std::unique_ptr<dmfindcursor> cur;
        ASSERT_EQ(dmfindcursor::make(ctx(), c, 1, backward, std::move(t), nullptr, nullptr, cur), 0);
        std::multiset<std::string> got, want;
        for (errnum st = cur->fetch(dmfetch::first, false, false); st == 0;
             st = cur->fetch(dmfetch::next, false, false))
          got.insert(cur->current().reader().text(1));
        for (const auto& n : names) {
          const int r = n.compare(v);
          bool ok = false;
          switch (op) {
            case condop::equal: ok = r == 0; break;
            case condop::greater: ok = r > 0; break;
            case condop::greaterEqual: ok = r >= 0; break;
            case condop::less: ok = r < 0; break;
            case condop::lessEqual: ok = r <= 0; break;
            case condop::beginsWith: ok = n.rfind(v, 0) == 0; break;
            default: ok = likeMatch(v, n); break;
          }
          if (ok) want.insert(n);
        }
        EXPECT_EQ(got, want) << static_cast<int>(op) << " " << v << (backward ? " backward" : "");
      }
    }
  }
}

}  // namespace

namespace {

// A user break during a fetch or while a sorted result is collected gives 3.
TEST_F(SearchTest, UserBreakEndsFetchAndSort) {
  build(50, false);
  setUserBreakTest([] { return true; });
  setUserBreakPending(true);
  std::unique_ptr<dmsearch> s;
  ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot}, nullptr, nullptr, {}, s), 0);
  EXPECT_EQ(s->fetch(dmfetch::first, false, true), stUserBreak);
  // Case folded, so that the name index (which keeps case) cannot give the order and
  // the result is really collected and sorted.
  std::vector<dmsortfield> sort{dmsortfield{pf(fName), scText, 40, false, true}};
  EXPECT_EQ(dmsearch::make(ctx(), {pupilSlot}, nullptr, &sort, {}, s, true), stUserBreak);
  EXPECT_EQ(s, nullptr);
  ctx().clearError();
  setUserBreakPending(false);
  setUserBreakTest(nullptr);
}

// The comparison nodes of a tree, in the order they were made.
std::vector<int> comparisonNodes(const dmcondtree& t) {
  std::vector<int> out;
  for (int i = t.firstmade(); i != 0; i = t.node(i).nextMade)
    if (t.node(i).comparison()) out.push_back(i);
  return out;
}

// id >= low AND id <= high (SQL's null rule), or NOT (id = low) AND id <= high.
std::unique_ptr<dmcondtree> idRange(const condvalue& low, const condvalue& high, bool negated = false) {
  auto t = std::make_unique<dmcondtree>();
  t->setnullrule(condnullrule::sql);
  EXPECT_EQ(t->convert(conditem::begin), 0);
  if (negated) {
    EXPECT_EQ(t->convert(conditem::openNegated), 0);
  }
  EXPECT_EQ(t->compare(negated ? condop::equal : condop::greaterEqual, pf(fId), low), 0);
  if (negated) {
    EXPECT_EQ(t->convert(conditem::closeBracket), 0);
  }
  EXPECT_EQ(t->convert(conditem::andJoin), 0);
  EXPECT_EQ(t->compare(condop::lessEqual, pf(fId), high), 0);
  EXPECT_EQ(t->convert(conditem::end), 0);
  return t;
}

// A compiled tree given other values in place holds what a tree compiled with those
// values holds, node for node; a node that takes no plain value of its code is refused
// and left as it was.
TEST(ConditionTree, ValuesGivenInPlaceAreKeptAsCompiledOnes) {
  const condvalue values[] = {condvalue::integer(7), condvalue::integer(-3), condvalue::null(scInteger),
                              condvalue::integer(0)};
  for (const bool negated : {false, true}) {
    auto reused = idRange(values[0], values[0], negated);
    for (const condvalue& low : values) {
      for (const condvalue& high : values) {
        const auto fresh = idRange(low, high, negated);
        const std::vector<int> nodes = comparisonNodes(*reused);
        ASSERT_EQ(nodes, comparisonNodes(*fresh));
        ASSERT_EQ(reused->setvalue(nodes[0], low), 0);
        ASSERT_EQ(reused->setvalue(nodes[1], high), 0);
        for (const int n : nodes) {
          EXPECT_EQ(reused->node(n).value, fresh->node(n).value) << n;
          EXPECT_EQ(reused->node(n).code, fresh->node(n).code) << n;
        }
      }
    }
  }
  // A field without presence byte (the sequence number) takes the bytes alone.
  dmcondtree sequence;
  ASSERT_EQ(sequence.convert(conditem::begin), 0);
  ASSERT_EQ(sequence.compare(condop::equal, condfield{pupilGroup, -1}, condvalue::integer(4)), 0);
  ASSERT_EQ(sequence.convert(conditem::end), 0);
  ASSERT_EQ(sequence.setvalue(2, condvalue::integer(9)), 0);
  EXPECT_EQ(sequence.node(2).value, condvalue::integer(9).bytes);

  // Refused: no such node, a join, a connection test, a node compared with a
  // calculation, a calculated value, another storage code.
  const auto score = std::make_shared<fakeCalc>([](condrecords&, fval& v) { v.setInteger(3); },
                                                std::vector<int>{pupilGroup});
  dmcondtree t;
  ASSERT_EQ(t.convert(conditem::begin), 0);
  ASSERT_EQ(t.connection(condop::connected, markGroup, 1, pupilGroup, 0), 0);
  ASSERT_EQ(t.convert(conditem::andJoin), 0);
  ASSERT_EQ(t.compare(condop::equal, pf(fScore), condvalue::calc(score, scInteger)), 0);
  ASSERT_EQ(t.convert(conditem::andJoin), 0);
  ASSERT_EQ(t.compare(condop::equal, pf(fId), condvalue::integer(5)), 0);
  ASSERT_EQ(t.convert(conditem::end), 0);
  const std::vector<int> nodes = comparisonNodes(t);
  ASSERT_EQ(nodes.size(), 3u);
  const std::vector<std::uint8_t> kept = t.node(nodes[2]).value;
  EXPECT_EQ(t.setvalue(0, condvalue::integer(1)), errSearchSyntax);
  EXPECT_EQ(t.setvalue(t.count() + 1, condvalue::integer(1)), errSearchSyntax);
  EXPECT_EQ(t.setvalue(t.root(), condvalue::integer(1)), errSearchSyntax);
  EXPECT_EQ(t.setvalue(nodes[0], condvalue::integer(1)), errSearchSyntax);
  EXPECT_EQ(t.setvalue(nodes[1], condvalue::integer(1)), errSearchSyntax);
  EXPECT_EQ(t.node(nodes[1]).calc, score);
  EXPECT_EQ(t.setvalue(nodes[2], condvalue::text("5")), errSearchSyntax);
  EXPECT_EQ(t.setvalue(nodes[2], condvalue::calc(score, scInteger)), errSearchSyntax);
  EXPECT_EQ(t.node(nodes[2]).value, kept);
}

// A cursor's conditions taken, given new values in place and given back answer as a
// cursor made for a tree compiled with those values: its records, its choice of index
// and whether it can give at most one record. While taken, the cursor gives nothing.
TEST_F(SearchTest, AFindCursorsConditionsTakenAndGivenNewValuesAnswerAsNewOnes) {
  build(40, false);
  const auto walk = [&](dmfindcursor& c) {
    std::vector<int> ids;
    for (errnum st = c.fetch(dmfetch::first, false, false); st == 0; st = c.fetch(dmfetch::next, false, false))
      ids.push_back(intField(c.current(), fId));
    return std::make_tuple(ids, c.rangechosen(), c.atmostone());
  };
  struct range {
    condvalue low, high;
  };
  const range ranges[] = {
      {condvalue::integer(5), condvalue::integer(9)},   {condvalue::integer(12), condvalue::integer(12)},
      {condvalue::integer(9), condvalue::integer(5)},   {condvalue::null(scInteger), condvalue::integer(9)},
      {condvalue::integer(-4), condvalue::integer(2)},  {condvalue::integer(38), condvalue::integer(100)},
      {condvalue::integer(7), condvalue::null(scInteger)}, {condvalue::integer(1), condvalue::integer(40)},
  };
  for (const bool negated : {false, true}) {
    SCOPED_TRACE(negated ? "NOT (id = low) AND id <= high" : "id BETWEEN low AND high");
    std::unique_ptr<dmfindcursor> reused;
    ASSERT_EQ(dmfindcursor::make(ctx(), pupilSlot, 0, false, idRange(ranges[0].low, ranges[0].high, negated),
                                 nullptr, nullptr, reused),
              0);
    ASSERT_EQ(reused->fetch(dmfetch::first, false, false), 0);
    for (std::size_t i = 0; i < std::size(ranges); ++i) {
      SCOPED_TRACE(i);
      std::unique_ptr<dmcondtree> taken = reused->takeconditions();
      ASSERT_NE(taken, nullptr);
      EXPECT_EQ(reused->fetch(dmfetch::first, false, false), stNoMore);
      const std::vector<int> nodes = comparisonNodes(*taken);
      ASSERT_EQ(nodes.size(), 2u);
      ASSERT_EQ(taken->setvalue(nodes[0], ranges[i].low), 0);
      ASSERT_EQ(taken->setvalue(nodes[1], ranges[i].high), 0);
      ASSERT_EQ(reused->refresh(std::move(taken)), 0);
      std::unique_ptr<dmfindcursor> made;
      ASSERT_EQ(dmfindcursor::make(ctx(), pupilSlot, 0, false, idRange(ranges[i].low, ranges[i].high, negated),
                                   nullptr, nullptr, made),
                0);
      EXPECT_EQ(walk(*reused), walk(*made));
    }
  }
}

}  // namespace
