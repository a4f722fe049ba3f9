// Search plans with calculations: constant calculations folded when compiled,
// parameters (calculated values of earlier files) evaluated once per row of their
// files and used for index ranges, calculated conditions tested at the node where
// their files are current, calculated fields as plan nodes; and the find cursor that
// walks a file by the index of a connected file. Checked against brute-force filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/charset.h"
#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/base/storagecodes.h"
#include "engine/store/dmcond.h"
#include "engine/store/dmfindcursor.h"
#include "engine/store/dmindex.h"
#include "engine/store/dmresult.h"
#include "engine/store/dmsearch.h"
#include "searchfixture.h"
#include "condbrute.h"

namespace {

using condbrute::cmp3;
using condbrute::holds;

using searchtest::SearchFile;

using searchtest::fId;
using searchtest::fMarkId;
using searchtest::fMarkValue;
using searchtest::fName;
using searchtest::fScore;
using searchtest::markGroup;
using searchtest::pupilGroup;
// The marks' connection to their pupils (system value 2).
constexpr int markConnection = 1;

std::int32_t intField(dmrecview* v, int field) {
  if (v == nullptr || !v->hasrecord()) return -1;
  std::uint8_t b[4] = {};
  int length = 0;
  bool present = false;
  v->keyvalue(field, scInteger, b, 4, length, present);
  return present && length == 4 ? static_cast<std::int32_t>(getBE32(b)) : -1;
}

// A calculation standing in for the calculation layer's, which says what it reads.
class groupCalc final : public dmcondcalc {
 public:
  using body = std::function<void(condrecords&, fval&)>;
  // known false: it cannot tell what it reads.
  groupCalc(std::vector<int> groups, bool known, body f)
      : groups_(std::move(groups)), known_(known), f_(std::move(f)) {}
  void evaluate(condrecords& records, fval& out) override {
    ++calls;
    f_(records, out);
  }
  bool reads(std::vector<int>& groups) const override {
    groups = groups_;
    return known_;
  }
  bool operands(std::vector<condfield>& fields) const override {
    fields = operands_;
    return !operands_.empty();
  }
  // Says that the value follows from these fields alone.
  void setoperands(std::vector<condfield> fields) { operands_ = std::move(fields); }
  int calls = 0;

 private:
  std::vector<condfield> operands_;
  std::vector<int> groups_;
  bool known_;
  body f_;
};

std::shared_ptr<groupCalc> calcOf(std::vector<int> groups, bool known, groupCalc::body f) {
  return std::make_shared<groupCalc>(std::move(groups), known, std::move(f));
}

// The integer a calculation gives (-1 for null).
std::int32_t integerOf(const fval& v) {
  if (v.isNull()) return -1;
  bool ok = false;
  return const_cast<fval&>(v).toInteger(ok);
}


const condop compareOps[] = {condop::equal, condop::less, condop::lessEqual,
                             condop::greater, condop::greaterEqual, condop::notEqual};

// One condition: how it is fed to the compiler and what it means for a row.
struct term {
  std::function<errnum(dmcondtree&)> feed;
  std::function<bool(const searchtest::pupil&, const searchtest::mark&)> brute;
  std::string text;
};

struct cexpr {
  enum kind { leaf, both, either, negate } k = leaf;
  term t;
  std::vector<cexpr> kids;
};

errnum feedexpr(dmcondtree& t, const cexpr& e) {
  auto bracketed = [&](const cexpr& x) {
    if (const errnum a = t.convert(conditem::openBracket); a != 0) return a;
    if (const errnum a = feedexpr(t, x); a != 0) return a;
    return t.convert(conditem::closeBracket);
  };
  switch (e.k) {
    case cexpr::both:
    case cexpr::either:
      if (const errnum r = bracketed(e.kids[0]); r != 0) return r;
      if (const errnum r = t.convert(e.k == cexpr::both ? conditem::andJoin : conditem::orJoin); r != 0)
        return r;
      return bracketed(e.kids[1]);
    case cexpr::negate:
      if (const errnum r = t.convert(conditem::openNegated); r != 0) return r;
      if (const errnum r = feedexpr(t, e.kids[0]); r != 0) return r;
      return t.convert(conditem::closeBracket);
    case cexpr::leaf:
      break;
  }
  return e.t.feed(t);
}

bool brute(const cexpr& e, const searchtest::pupil& p, const searchtest::mark& m) {
  switch (e.k) {
    case cexpr::both: return brute(e.kids[0], p, m) && brute(e.kids[1], p, m);
    case cexpr::either: return brute(e.kids[0], p, m) || brute(e.kids[1], p, m);
    case cexpr::negate: return !brute(e.kids[0], p, m);
    case cexpr::leaf: break;
  }
  return e.t.brute(p, m);
}

std::string describe(const cexpr& e) {
  switch (e.k) {
    case cexpr::both: return "(" + describe(e.kids[0]) + " AND " + describe(e.kids[1]) + ")";
    case cexpr::either: return "(" + describe(e.kids[0]) + " OR " + describe(e.kids[1]) + ")";
    case cexpr::negate: return "NOT " + describe(e.kids[0]);
    case cexpr::leaf: break;
  }
  return e.t.text;
}

struct generator {
  std::uint32_t seed;
  std::uint32_t next() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

  term leaf() {
    const condop op = compareOps[below(6)];
    const std::string o = std::to_string(static_cast<int>(op));
    switch (below(9)) {
      case 0: {  // a plain comparison on the mark
        const int v = 1 + below(6);
        return {[=](dmcondtree& t) {
                  return t.compare(op, condfield{markGroup, fMarkValue}, condvalue::integer(v));
                },
                [=](const auto&, const auto& m) { return holds(op, cmp3(m.value, v)); },
                "mark.value op" + o + " " + std::to_string(v)};
      }
      case 1: {  // a parameter: the mark's value against a calculation on the pupil
        return {[=](dmcondtree& t) {
                  auto c = calcOf({pupilGroup}, true, [](condrecords& r, fval& v) {
                    const std::int32_t s = intField(r.view(pupilGroup), fScore);
                    if (s < 0) v.setNull(ftInteger, noSubtype);
                    else v.setInteger(s % 6 + 1);
                  });
                  return t.compare(op, condfield{markGroup, fMarkValue}, condvalue::calc(c, scInteger));
                },
                [=](const auto& p, const auto& m) {
                  // A null parameter sorts below every value.
                  return holds(op, p.score ? cmp3(m.value, *p.score % 6 + 1) : 1);
                },
                "mark.value op" + o + " PARAM(score % 6 + 1)"};
      }
      case 2: {  // a calculated condition on the pupil alone
        const int k = below(5);
        return {[=](dmcondtree& t) {
                  auto c = calcOf({pupilGroup}, true, [k](condrecords& r, fval& v) {
                    v.setInteger(intField(r.view(pupilGroup), fId) % 5 == k ? 1 : 0);
                  });
                  return t.compare(condop::calcTrue, {}, condvalue::calc(c, scInteger));
                },
                [=](const auto& p, const auto&) { return p.id % 5 == k; },
                "CALC(id % 5 = " + std::to_string(k) + ")"};
      }
      case 3: {  // a calculated condition on both files
        const int k = below(3);
        return {[=](dmcondtree& t) {
                  auto c = calcOf({pupilGroup, markGroup}, true, [k](condrecords& r, fval& v) {
                    const std::int32_t s =
                        intField(r.view(pupilGroup), fId) + intField(r.view(markGroup), fMarkValue);
                    v.setInteger(s % 3 == k ? 1 : 0);
                  });
                  return t.compare(condop::calcTrue, {}, condvalue::calc(c, scInteger));
                },
                [=](const auto& p, const auto& m) { return (p.id + m.value) % 3 == k; },
                "CALC((id + value) % 3 = " + std::to_string(k) + ")"};
      }
      case 4: {  // one that cannot tell what it reads
        const int k = below(2);
        return {[=](dmcondtree& t) {
                  auto c = calcOf({}, false, [k](condrecords& r, fval& v) {
                    const std::int32_t s =
                        intField(r.view(pupilGroup), fId) + intField(r.view(markGroup), fMarkId);
                    v.setInteger(s % 2 == k ? 1 : 0);
                  });
                  return t.compare(condop::calcFalse, {}, condvalue::calc(c, scInteger));
                },
                [=](const auto& p, const auto& m) { return (p.id + m.id) % 2 != k; },
                "NOTCALC((id + markid) % 2 = " + std::to_string(k) + ")"};
      }
      case 5: {  // a constant condition
        const bool yes = below(4) != 0;
        return {[=](dmcondtree& t) {
                  auto c = calcOf({}, true, [yes](condrecords&, fval& v) { v.setInteger(yes ? 7 : 0); });
                  return t.compare(condop::calcTrue, {}, condvalue::calc(c, scInteger));
                },
                [=](const auto&, const auto&) { return yes; },
                yes ? "CONST(true)" : "CONST(false)"};
      }
      case 6: {  // a constant value
        const int v = below(1000);
        return {[=](dmcondtree& t) {
                  auto c = calcOf({}, true, [v](condrecords&, fval& x) { x.setInteger(v); });
                  return t.compare(op, condfield{pupilGroup, fScore}, condvalue::calc(c, scInteger));
                },
                [=](const auto& p, const auto&) { return holds(op, p.score ? cmp3(*p.score, v) : -1); },
                "score op" + o + " CONST(" + std::to_string(v) + ")"};
      }
      default: {  // a plain comparison on the pupil
        const int v = below(1000);
        return {[=](dmcondtree& t) {
                  return t.compare(op, condfield{pupilGroup, fScore}, condvalue::integer(v));
                },
                [=](const auto& p, const auto&) { return holds(op, p.score ? cmp3(*p.score, v) : -1); },
                "score op" + o + " " + std::to_string(v)};
      }
    }
  }
  cexpr tree(int depth) {
    const int pick = depth <= 0 ? 0 : below(5);
    cexpr e;
    if (pick <= 1) {
      e.t = leaf();
      return e;
    }
    if (pick == 4) {
      e.k = cexpr::negate;
      e.kids.push_back(tree(depth - 1));
      return e;
    }
    e.k = pick == 2 ? cexpr::both : cexpr::either;
    e.kids.push_back(tree(depth - 1));
    e.kids.push_back(tree(depth - 1));
    return e;
  }
};

class SearchPlanTest : public SearchFile {};

// Random conditions with parameters, staged and constant calculations, over pupils
// joined to their marks (by the connection, or only through the conditions), with a
// calculated field in some rounds, give exactly the rows of a brute-force filter.
TEST_F(SearchPlanTest, RandomCalculationsAndJoinsMatchABruteForceFilter) {
  const int n = searchtest::recordCount(1500);
  build(n);
  generator g{4242u};
  for (int round = 0; round < 36; ++round) {
    const bool connected = round % 2 == 0;
    const bool withField = round % 3 == 0;
    const bool sorted = round % 4 < 2;
    const cexpr e = g.tree(3);
    // Pupils of a small id range, so that rounds without the connection stay small.
    const int lo = g.below(n - 40), hi = lo + (connected ? 300 : 25);
    auto t = std::make_unique<dmcondtree>();
    ASSERT_EQ(t->convert(conditem::begin), 0);
    ASSERT_EQ(t->compare(condop::greaterEqual, condfield{pupilGroup, fId}, condvalue::integer(lo)), 0);
    ASSERT_EQ(t->convert(conditem::andJoin), 0);
    ASSERT_EQ(t->compare(condop::lessEqual, condfield{pupilGroup, fId}, condvalue::integer(hi)), 0);
    if (connected) {
      ASSERT_EQ(t->convert(conditem::andJoin), 0);
      ASSERT_EQ(t->connection(condop::connected, markGroup, 1, pupilGroup, 0), 0);
    }
    ASSERT_EQ(t->convert(conditem::andJoin), 0);
    ASSERT_EQ(t->convert(conditem::openBracket), 0);
    ASSERT_EQ(feedexpr(*t, e), 0) << describe(e);
    ASSERT_EQ(t->convert(conditem::closeBracket), 0);
    // The calculated field (group 3): id * 10 + mark value, kept where calculations
    // read it, and a condition on it.
    const int k = g.below(7);
    dmsearchoptions opt;
    if (withField) {
      auto held = std::make_shared<std::int32_t>(0);
      opt.calculatedFields = true;
      opt.fields.push_back(calcOf({pupilGroup, markGroup}, true, [held](condrecords& r, fval& v) {
        *held = intField(r.view(pupilGroup), fId) * 10 + intField(r.view(markGroup), fMarkValue);
        v.setInteger(*held);
      }));
      ASSERT_EQ(t->convert(conditem::andJoin), 0);
      auto onField = calcOf({3}, true, [held, k](condrecords&, fval& v) {
        v.setInteger(*held % 7 == k ? 1 : 0);
      });
      ASSERT_EQ(t->compare(condop::calcFalse, {}, condvalue::calc(onField, scInteger)), 0);
    }
    ASSERT_EQ(t->convert(conditem::end), 0);

    std::vector<dmsortfield> sort;
    const bool descending = g.below(2) == 0;
    if (withField) sort.push_back(dmsortfield{condfield{3, 1}, scInteger, 0, descending, false});
    sort.push_back(dmsortfield{condfield{pupilGroup, fId}, scInteger, 0, descending, false});
    sort.push_back(dmsortfield{condfield{markGroup, fMarkId}, scInteger, 0, descending, false});
    std::unique_ptr<dmsearch> s;
    ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot, markSlot}, std::move(t), sorted ? &sort : nullptr,
                             opt, s),
              0)
        << ctx().error();
    std::vector<std::tuple<int, int, int>> got;
    for (errnum st = s->fetch(dmfetch::first, false, false); st != stNoMore;
         st = s->fetch(dmfetch::next, false, false)) {
      ASSERT_EQ(st, 0) << round;
      got.emplace_back(withField ? integerOf(s->fieldvalue(1)) : 0,
                       intField(&s->current(pupilGroup), fId), intField(&s->current(markGroup), fMarkId));
    }
    std::vector<std::tuple<int, int, int>> want;
    for (int id = lo; id <= hi && id < n; ++id) {
      const auto& p = pupils[static_cast<std::size_t>(id)];
      for (const auto& m : marks) {
        if (connected && m.pupil != id) continue;
        const int field = p.id * 10 + m.value;
        if (withField && field % 7 == k) continue;
        if (brute(e, p, m)) want.emplace_back(withField ? field : 0, p.id, m.id);
      }
    }
    std::sort(want.begin(), want.end());
    if (descending && sorted) std::reverse(want.begin(), want.end());
    if (!sorted) std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), want.size()) << "round " << round << " " << describe(e);
    EXPECT_EQ(got, want) << "round " << round << " " << describe(e);
  }
}

// A parameter of an earlier file gives the later file's index range: marks are found
// through their value index, once per pupil.
TEST_F(SearchPlanTest, AParameterGivesTheLaterFilesIndexRange) {
  build(600);
  // Marks are group 1 and pupils group 2: the parameter still makes the marks come
  // second.
  std::unique_ptr<dmsearch> s;
  auto param = calcOf({2}, true, [](condrecords& r, fval& v) {
    v.setInteger(intField(r.view(2), fId) % 6 + 1);
  });
  auto t = std::make_unique<dmcondtree>();
  ASSERT_EQ(t->convert(conditem::begin), 0);
  ASSERT_EQ(t->compare(condop::equal, condfield{1, fMarkValue}, condvalue::calc(param, scInteger)), 0);
  ASSERT_EQ(t->convert(conditem::andJoin), 0);
  ASSERT_EQ(t->compare(condop::less, condfield{2, fId}, condvalue::integer(4)), 0);
  ASSERT_EQ(t->convert(conditem::end), 0);
  ASSERT_EQ(dmsearch::make(ctx(), {markSlot, pupilSlot}, std::move(t), nullptr, {}, s), 0);
  EXPECT_EQ(s->planorder(), (std::vector<int>{2, 1}));
  const dmindex* byValue = s->scanindex(1);
  ASSERT_NE(byValue, markSlot->sequenceindex());
  EXPECT_EQ(byValue->key().segment(1).field, fMarkValue);
  // The comparison with the parameter is tested at the mark node, the second.
  const dmcondtree& tree = *s->conditions();
  for (int i = tree.firstmade(); i != 0; i = tree.node(i).nextMade)
    if (tree.node(i).code == condop::equal) {
      EXPECT_EQ(s->stageof(i), 2);
    }

  std::vector<std::pair<int, int>> got;
  for (errnum st = s->fetch(dmfetch::first, false, false); st == 0;
       st = s->fetch(dmfetch::next, false, false))
    got.emplace_back(intField(&s->current(2), fId), intField(&s->current(1), fMarkId));
  std::vector<std::pair<int, int>> want;
  for (int id = 0; id < 4; ++id)
    for (const auto& m : marks)
      if (m.value == id % 6 + 1) want.emplace_back(id, m.id);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  // Evaluated once per pupil that meets its own condition (not for the fifth, which
  // ends the id range), not once per mark.
  EXPECT_EQ(param->calls, 4);
}

TEST_F(SearchPlanTest, ConstantCalculationsAreFoldedWhenCompiled) {
  build(40, false);
  struct caseOf {
    condop code;
    std::int32_t value;
    int rows;
  };
  // score >= 500; a calculated condition that is always true; one always false.
  const caseOf cases[] = {{condop::greaterEqual, 500, -1}, {condop::calcTrue, 3, 40},
                          {condop::calcTrue, 0, 0}, {condop::calcFalse, 0, 40},
                          {condop::calcFalse, 9, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    const std::int32_t value = c.value;
    auto k = calcOf({}, true, [value](condrecords&, fval& v) { v.setInteger(value); });
    auto t = std::make_unique<dmcondtree>();
    ASSERT_EQ(t->convert(conditem::begin), 0);
    const bool field = c.code == condop::greaterEqual;
    ASSERT_EQ(t->compare(c.code, field ? condfield{pupilGroup, fScore} : condfield{},
                         condvalue::calc(k, scInteger)),
              0);
    ASSERT_EQ(t->convert(conditem::end), 0);
    EXPECT_EQ(k->calls, 1);
    const condnode& leaf = t->node(t->node(t->root()).left);
    EXPECT_EQ(leaf.calc, nullptr);
    EXPECT_EQ(leaf.code, field ? condop::greaterEqual : condop::always);
    std::unique_ptr<dmsearch> s;
    ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot}, std::move(t), nullptr, {}, s), 0);
    if (field) {
      EXPECT_NE(s->scanindex(pupilGroup), pupilSlot->sequenceindex());
    }
    int rows = 0;
    for (errnum st = s->fetch(dmfetch::first, false, false); st == 0;
         st = s->fetch(dmfetch::next, false, false))
      ++rows;
    int want = c.rows;
    if (field) {
      want = 0;
      for (const auto& p : pupils) want += p.score && *p.score >= 500 ? 1 : 0;
    }
    EXPECT_EQ(rows, want);
    EXPECT_EQ(k->calls, 1);
  }
}

// Calculated conditions are tested at the first node where what they read is current.
TEST_F(SearchPlanTest, CalculatedConditionsAreStagedByWhatTheyRead) {
  build(30);
  auto t = std::make_unique<dmcondtree>();
  auto none = [](condrecords&, fval& v) { v.setInteger(1); };
  ASSERT_EQ(t->convert(conditem::begin), 0);
  ASSERT_EQ(t->compare(condop::calcTrue, {}, condvalue::calc(calcOf({1}, true, none), scInteger)), 0);
  ASSERT_EQ(t->convert(conditem::andJoin), 0);
  ASSERT_EQ(t->compare(condop::calcTrue, {}, condvalue::calc(calcOf({1, 2}, true, none), scInteger)), 0);
  ASSERT_EQ(t->convert(conditem::andJoin), 0);
  ASSERT_EQ(t->compare(condop::calcTrue, {}, condvalue::calc(calcOf({}, false, none), scInteger)), 0);
  ASSERT_EQ(t->convert(conditem::andJoin), 0);
  // A parameter reading the calculated field puts the marks after it.
  ASSERT_EQ(t->compare(condop::greaterEqual, condfield{markGroup, fMarkValue},
                       condvalue::calc(calcOf({3}, true, none), scInteger)),
            0);
  ASSERT_EQ(t->convert(conditem::end), 0);
  dmsearchoptions opt;
  opt.calculatedFields = true;
  opt.fields.push_back(calcOf({1}, true, none));
  std::unique_ptr<dmsearch> s;
  ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot, markSlot}, std::move(t), nullptr, opt, s), 0);
  const dmcondtree& tree = *s->conditions();
  std::vector<int> stages;
  for (int i = tree.firstmade(); i != 0; i = tree.node(i).nextMade)
    if (tree.node(i).code == condop::calcTrue) stages.push_back(s->stageof(i));
  // Plan: pupils, then the field (it reads the pupil only), then the marks.
  EXPECT_EQ(s->planorder(), (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(stages, (std::vector<int>{1, 3, 3}));
  for (int i = tree.firstmade(); i != 0; i = tree.node(i).nextMade) {
    if (tree.node(i).code != condop::greaterEqual) continue;
    EXPECT_TRUE(tree.node(i).param);
    EXPECT_EQ(tree.node(i).valueStage, 2);
    EXPECT_EQ(s->stageof(i), 3);
  }
}

// Calculated fields: nodes after what they read, one row each, their values for the
// row delivered (sorted fetches evaluate them again), usable in sort and distinct.
TEST_F(SearchPlanTest, CalculatedFieldsAreNodesOfThePlan) {
  build(45);
  dmsearchoptions opt;
  opt.calculatedFields = true;
  // 3: id * 10 + mark value; 4: field 3 + 1 (reads field 3); 5: cannot tell.
  auto held = std::make_shared<std::int32_t>(0);
  opt.fields.push_back(calcOf({1, 2}, true, [held](condrecords& r, fval& v) {
    *held = intField(r.view(1), fId) * 10 + intField(r.view(2), fMarkValue);
    v.setInteger(*held);
  }));
  opt.fields.push_back(calcOf({3}, true, [held](condrecords&, fval& v) { v.setInteger(*held + 1); }));
  opt.fields.push_back(calcOf({}, false, [](condrecords&, fval& v) { v.setInteger(7); }));
  opt.fields.push_back(nullptr);
  for (bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "sorted" : "streaming");
    auto t = std::make_unique<dmcondtree>();
    ASSERT_EQ(t->convert(conditem::begin), 0);
    ASSERT_EQ(t->connection(condop::connected, markGroup, 1, pupilGroup, 0), 0);
    ASSERT_EQ(t->convert(conditem::end), 0);
    std::vector<dmsortfield> sort{dmsortfield{condfield{4, 1}, scInteger, 0, true, false},
                                  dmsortfield{condfield{markGroup, fMarkId}, scInteger, 0, true, false}};
    std::unique_ptr<dmsearch> s;
    ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot, markSlot}, std::move(t), sorted ? &sort : nullptr,
                             opt, s),
              0);
    EXPECT_EQ(s->fields(), 4);
    // The marks hold their pupils' numbers: they come first.
    EXPECT_EQ(s->planorder(), (std::vector<int>{2, 1, 3, 4, 5, 6}));
    std::vector<std::tuple<int, int, int>> got;
    for (errnum st = s->fetch(dmfetch::first, false, false); st == 0;
         st = s->fetch(dmfetch::next, false, false)) {
      const int id = intField(&s->current(pupilGroup), fId);
      const int value = intField(&s->current(markGroup), fMarkValue);
      EXPECT_EQ(integerOf(s->fieldvalue(1)), id * 10 + value);
      EXPECT_EQ(integerOf(s->fieldvalue(3)), 7);
      EXPECT_TRUE(s->fieldvalue(4).isNull());
      got.emplace_back(integerOf(s->fieldvalue(2)), intField(&s->current(markGroup), fMarkId), id);
    }
    std::vector<std::tuple<int, int, int>> want;
    for (const auto& m : marks)
      want.emplace_back(m.pupil * 10 + m.value + 1, m.id, m.pupil);
    std::sort(want.rbegin(), want.rend());
    if (!sorted) std::sort(got.rbegin(), got.rend());
    EXPECT_EQ(got, want);
  }
  // Distinct on the field that cannot tell: one row.
  opt.distinctFields = {dmsortfield{condfield{5, 1}, scInteger, 0, false, false}};
  std::unique_ptr<dmsearch> s;
  ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot}, nullptr, nullptr, opt, s), 0);
  EXPECT_EQ(s->fetch(dmfetch::first, false, false), 0);
  EXPECT_EQ(s->fetch(dmfetch::next, false, false), stNoMore);
}

// A calculated field whose value follows from stored fields alone is evaluated once
// for each set of their bytes, in collecting a sorted result and in handing its rows
// out; each row still gets its own value. A null field, a missing outer record and a
// number stored in another code are other bytes. Without operands it is evaluated on
// every row, twice when sorted.
TEST_F(SearchPlanTest, ACalculationOfStoredFieldsIsEvaluatedOncePerOperandBytes) {
  build(120, true, true);
  // 3: the mark's value * 10; 4: the pupil's score + 1 (null: null; a half score
  // stays a number); 5: as 4, with no operands said.
  auto scoreOf = [](condrecords& r, fval& v) {
    dmrecview* p = r.view(pupilGroup);
    std::uint8_t b[8] = {};
    int length = 0;
    bool present = false;
    if (p != nullptr && p->hasrecord()) p->keyvalue(fScore, scDouble, b, 8, length, present);
    if (!present) {
      v.setNull(ftNumber, noSubtype);
      return;
    }
    double x = 0;
    std::memcpy(&x, b, sizeof x);
    v.setNumber(x + 1, 1);
  };
  auto byMark = calcOf({markGroup}, true, [](condrecords& r, fval& v) {
    v.setInteger(intField(r.view(markGroup), fMarkValue) * 10);
  });
  byMark->setoperands({condfield{markGroup, fMarkValue}});
  auto byScore = calcOf({pupilGroup}, true, scoreOf);
  byScore->setoperands({condfield{pupilGroup, fScore}});
  auto unsaid = calcOf({pupilGroup}, true, scoreOf);
  std::set<int> markValues;
  for (const auto& m : marks) markValues.insert(m.value);
  std::set<std::pair<bool, double>> scores;  // (present, value) of every pupil
  for (const auto& p : pupils) scores.emplace(p.score.has_value(), p.score ? *p.score + (p.half ? 0.5 : 0) : 0);
  for (const bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "sorted" : "streaming");
    byMark->calls = byScore->calls = unsaid->calls = 0;
    dmsearchoptions opt;
    opt.calculatedFields = true;
    opt.fields = {byMark, byScore, unsaid};
    // Every pupil, with each of its marks or one empty row (the marks are optional).
    auto t = std::make_unique<dmcondtree>();
    ASSERT_EQ(t->convert(conditem::begin), 0);
    t->markjoin(true);
    ASSERT_EQ(t->convert(conditem::openBracket), 0);
    ASSERT_EQ(t->connection(condop::connected, markGroup, markConnection, pupilGroup, 0), 0);
    ASSERT_EQ(t->convert(conditem::orJoin), 0);
    ASSERT_EQ(t->compare(condop::noRecord, condfield{markGroup, fMarkId}, condvalue::null(scInteger)), 0);
    ASSERT_EQ(t->convert(conditem::closeBracket), 0);
    t->markjoin(false);
    ASSERT_EQ(t->convert(conditem::end), 0);
    const std::vector<dmsortfield> sort{dmsortfield{condfield{3, 1}, scInteger, 0, false, false},
                                        dmsortfield{condfield{pupilGroup, fId}, scInteger, 0, false, false}};
    std::unique_ptr<dmsearch> s;
    ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot, markSlot}, std::move(t), sorted ? &sort : nullptr, opt, s), 0);
    std::size_t rows = 0;
    std::pair<int, int> before{INT32_MIN, INT32_MIN};  // the sort key of the row before
    for (errnum st = s->fetch(dmfetch::first, false, false); st == 0; st = s->fetch(dmfetch::next, false, false)) {
      ++rows;
      const std::pair<int, int> key{integerOf(s->fieldvalue(1)), intField(&s->current(pupilGroup), fId)};
      if (sorted) {
        EXPECT_LE(before, key);
      }
      before = key;
      // (-1 for the empty row's missing mark)
      EXPECT_EQ(integerOf(s->fieldvalue(1)), intField(&s->current(markGroup), fMarkValue) * 10);
      const auto& p = pupils.at(static_cast<std::size_t>(intField(&s->current(pupilGroup), fId)));
      for (const int j : {2, 3}) {
        ASSERT_EQ(s->fieldvalue(j).isNull(), !p.score.has_value());
        if (!p.score) continue;
        bool ok = false;
        double got = 0;
        int decimals = 0;
        const_cast<fval&>(s->fieldvalue(j)).getNumber(got, decimals, ok);
        EXPECT_EQ(got, *p.score + (p.half ? 0.5 : 0) + 1);
      }
    }
    std::size_t markless = 0;
    for (const auto& p : pupils)
      markless += std::none_of(marks.begin(), marks.end(), [&](const auto& m) { return m.pupil == p.id; });
    ASSERT_EQ(rows, marks.size() + markless);
    // The marks' values and the empty row's missing record.
    EXPECT_EQ(static_cast<std::size_t>(byMark->calls), markValues.size() + (markless > 0 ? 1 : 0));
    EXPECT_EQ(static_cast<std::size_t>(byScore->calls), scores.size());
    EXPECT_EQ(static_cast<std::size_t>(unsaid->calls), sorted ? 2 * rows : rows);
  }
}

// DISTINCT keeps one entry per whole value, also where the key cuts a text off (the
// rest of the text tells the values apart), and hands out each value once: sorted
// when an order is asked for, else in the order the plan finds the values first,
// without sorting.
TEST_F(SearchPlanTest, DistinctKeepsOneEntryPerWholeValue) {
  build(45);
  std::set<int> values;
  for (const auto& m : marks) values.insert(m.value);
  ASSERT_GT(marks.size(), 2 * values.size());
  for (const std::size_t prefix : {std::size_t{2}, std::size_t{300}}) {
    for (const bool ordered : {true, false}) {
      SCOPED_TRACE(prefix > static_cast<std::size_t>(dmresult::defaultTextLength) ? "texts longer than the key holds"
                                                                                    : "short texts");
      SCOPED_TRACE(ordered ? "ordered" : "unordered");
      // Field 3: the mark's value as a text after `prefix` blanks.
      dmsearchoptions opt;
      opt.calculatedFields = true;
      opt.fields.push_back(calcOf({markGroup}, true, [prefix](condrecords& r, fval& v) {
        const std::string text = std::string(prefix, 'x') + std::to_string(intField(r.view(markGroup), fMarkValue));
        v.setChars(csNative, text.data(), static_cast<std::int32_t>(text.size()));
      }));
      const std::vector<dmsortfield> sort{dmsortfield{condfield{3, 1}, scText, 0, false, false}};
      // The values in the order the plan finds them, first appearances only.
      std::vector<int> found;
      {
        std::unique_ptr<dmsearch> plain;
        ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot, markSlot}, marksOfTheirPupils(), nullptr, opt, plain), 0);
        for (errnum st = plain->fetch(dmfetch::first, false, false); st == 0;
             st = plain->fetch(dmfetch::next, false, false)) {
          const int v = intField(&plain->current(markGroup), fMarkValue);
          if (std::find(found.begin(), found.end(), v) == found.end()) found.push_back(v);
        }
      }
      opt.distinctFields = sort;
      std::unique_ptr<dmsearch> s;
      ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot, markSlot}, marksOfTheirPupils(), ordered ? &sort : nullptr, opt, s),
                0);
      ASSERT_TRUE(s->sorted());
      EXPECT_EQ(static_cast<std::size_t>(s->sortedrows()), values.size());
      std::vector<int> got;
      for (errnum st = s->fetch(dmfetch::first, false, false); st == 0; st = s->fetch(dmfetch::next, false, false))
        got.push_back(intField(&s->current(markGroup), fMarkValue));
      std::vector<int> want = found;
      if (ordered) {  // in text order, as the sort gives them
        std::vector<std::string> texts;
        for (int v : values) texts.push_back(std::to_string(v));
        std::sort(texts.begin(), texts.end());
        want.clear();
        for (const auto& text : texts) want.push_back(std::stoi(text));
      }
      EXPECT_EQ(got, want);
    }
  }
}

// A comparison with another file's calculated value orders the two files only when
// every row must meet it (it may then give the compared field's file an index range);
// under an OR it is tested once both are read, in whatever order they come, and the
// rows are the same.
TEST_F(SearchPlanTest, AParameterUnderAnOrDoesNotOrderTheFiles) {
  build(30);
  auto markValue = [](condrecords& r, fval& v) { v.setInteger(intField(r.view(markGroup), fMarkValue)); };
  for (const bool underOr : {false, true}) {
    SCOPED_TRACE(underOr ? "under an OR" : "in the AND");
    auto t = std::make_unique<dmcondtree>();
    ASSERT_EQ(t->convert(conditem::begin), 0);
    // The pupil's id against the mark's value (a value of the marks' file).
    ASSERT_EQ(t->compare(condop::lessEqual, condfield{pupilGroup, fId},
                         condvalue::calc(calcOf({markGroup}, true, markValue), scInteger)),
              0);
    if (underOr) {
      ASSERT_EQ(t->convert(conditem::orJoin), 0);
      ASSERT_EQ(t->compare(condop::less, condfield{pupilGroup, fId}, condvalue::integer(0)), 0);
    }
    ASSERT_EQ(t->convert(conditem::end), 0);
    std::unique_ptr<dmsearch> s;
    ASSERT_EQ(dmsearch::make(ctx(), {pupilSlot, markSlot}, std::move(t), nullptr, {}, s), 0);
    EXPECT_EQ(s->planorder(), underOr ? (std::vector<int>{pupilGroup, markGroup})
                                      : (std::vector<int>{markGroup, pupilGroup}));
    std::multiset<std::pair<int, int>> got, want;
    for (errnum st = s->fetch(dmfetch::first, false, false); st == 0; st = s->fetch(dmfetch::next, false, false))
      got.emplace(intField(&s->current(pupilGroup), fId), intField(&s->current(markGroup), fMarkId));
    for (const auto& p : pupils)
      for (const auto& m : marks)
        if (p.id <= m.value) want.emplace(p.id, m.id);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(got, want);
  }
}

// A calculation that splits as it is told.
class splittingCalc final : public dmcondcalc {
 public:
  explicit splittingCalc(dmcondterms terms) : terms_(std::move(terms)) {}
  void evaluate(condrecords&, fval& out) override { out.setInteger(1); }
  bool reads(std::vector<int>& groups) const override {
    groups = {pupilGroup};
    return true;
  }
  bool split(dmcondterms& out) const override {
    out = terms_;
    return true;
  }

 private:
  dmcondterms terms_;
};

TEST(ConditionSplit, TermsTakeTheConditionsPlaceOrLeaveTheTreeAsItWas) {
  auto whole = calcOf({pupilGroup}, true, [](condrecords&, fval& v) { v.setInteger(1); });
  dmcondterms comparison;
  comparison.code = condop::greater;
  comparison.field = condfield{pupilGroup, fScore};
  comparison.value = condvalue::integer(5);
  dmcondterms join;
  join.join = condop::orJoin;
  join.left = std::make_shared<splittingCalc>(comparison);
  join.right = whole;
  // NOT (score > 5 OR calc) becomes score <= 5 AND NOT calc.
  dmcondtree t;
  ASSERT_EQ(t.convert(conditem::begin), 0);
  ASSERT_EQ(t.compare(condop::calcFalse, {}, condvalue::calc(std::make_shared<splittingCalc>(join), scInteger)), 0);
  ASSERT_EQ(t.convert(conditem::end), 0);
  std::vector<std::pair<condop, bool>> leaves;
  for (int i = t.firstmade(); i != 0; i = t.node(i).nextMade)
    if (t.node(i).comparison()) leaves.emplace_back(t.node(i).code, t.node(i).calc != nullptr);
  EXPECT_EQ(leaves, (std::vector<std::pair<condop, bool>>{{condop::lessEqual, false},
                                                          {condop::calcFalse, true}}));
  // A term that cannot be compiled: the item fails and the tree is as it was.
  dmcondterms bad;
  bad.join = condop::andJoin;
  bad.left = std::make_shared<splittingCalc>(comparison);
  dmcondterms worse;
  worse.code = condop::andJoin;
  bad.right = std::make_shared<splittingCalc>(worse);
  dmcondtree u;
  ASSERT_EQ(u.convert(conditem::begin), 0);
  ASSERT_EQ(u.compare(condop::equal, condfield{pupilGroup, fId}, condvalue::integer(1)), 0);
  ASSERT_EQ(u.convert(conditem::andJoin), 0);
  const int before = u.count();
  EXPECT_EQ(u.compare(condop::calcTrue, {}, condvalue::calc(std::make_shared<splittingCalc>(bad), scInteger)),
            errSearchSyntax);
  EXPECT_EQ(u.count(), before);
  ASSERT_EQ(u.compare(condop::equal, condfield{pupilGroup, fId}, condvalue::integer(2)), 0);
  EXPECT_EQ(u.convert(conditem::end), 0);
}

// ---------------------------------------------------------------------------

class ConnectedCursorTest : public SearchFile {
 protected:
  // Marks in the order of their pupils' names (ties by the pupil's record), then in
  // the order they were added.
  std::vector<int> byPupilName() const {
    std::vector<const searchtest::mark*> order;
    for (const auto& m : marks) order.push_back(&m);
    std::stable_sort(order.begin(), order.end(), [&](const auto* a, const auto* b) {
      const auto& pa = pupils[static_cast<std::size_t>(a->pupil)];
      const auto& pb = pupils[static_cast<std::size_t>(b->pupil)];
      return std::make_tuple(pa.name, pa.seq) < std::make_tuple(pb.name, pb.seq);
    });
    std::vector<int> ids;
    for (const auto* m : order) ids.push_back(m->id);
    return ids;
  }
  std::vector<int> fetchall(dmfindcursor& c) {
    std::vector<int> ids;
    for (errnum st = c.fetch(dmfetch::first, false, false); st == 0;
         st = c.fetch(dmfetch::next, false, false)) {
      ids.push_back(intField(&c.current(), fMarkId));
      // The connected record is the mark's pupil.
      EXPECT_EQ(c.connectedrecord().sequence(), c.current().sysvalue(2));
    }
    return ids;
  }
};

TEST_F(ConnectedCursorTest, MarksInTheOrderOfTheirPupilsNames) {
  build(400);
  for (bool backward : {false, true}) {
    SCOPED_TRACE(backward ? "backward" : "forward");
    std::unique_ptr<dmfindcursor> c;
    ASSERT_EQ(dmfindcursor::makeconnected(ctx(), markSlot, pupilSlot, fName, backward, nullptr,
                                          nullptr, c, false, markConnection),
              0);
    EXPECT_EQ(c->connection(), 1);
    std::vector<int> want = byPupilName();
    if (backward) std::reverse(want.begin(), want.end());
    EXPECT_EQ(fetchall(*c), want);
    // Last and previous walk the other way.
    std::vector<int> back;
    for (errnum st = c->fetch(dmfetch::last, false, false); st == 0;
         st = c->fetch(dmfetch::previous, false, false))
      back.push_back(intField(&c->current(), fMarkId));
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, want);
  }
}

TEST_F(ConnectedCursorTest, ConditionsOnBothFilesAndASort) {
  build(500);
  auto conditions = [] {
    auto t = std::make_unique<dmcondtree>();
    EXPECT_EQ(t->convert(conditem::begin), 0);
    EXPECT_EQ(t->compare(condop::like, condfield{2, fName}, condvalue::text("B%")), 0);
    EXPECT_EQ(t->convert(conditem::andJoin), 0);
    EXPECT_EQ(t->compare(condop::greater, condfield{1, fMarkValue}, condvalue::integer(3)), 0);
    EXPECT_EQ(t->convert(conditem::end), 0);
    return t;
  };
  auto wanted = [&](const searchtest::mark& m) {
    return pupils[static_cast<std::size_t>(m.pupil)].name[0] == 'B' && m.value > 3;
  };
  std::unique_ptr<dmfindcursor> c;
  ASSERT_EQ(dmfindcursor::makeconnected(ctx(), markSlot, pupilSlot, fName, false, conditions(),
                                        nullptr, c, false, markConnection),
            0);
  std::vector<int> want;
  for (int id : byPupilName())
    if (wanted(marks[static_cast<std::size_t>(id)])) want.push_back(id);
  ASSERT_FALSE(want.empty());
  // The name range narrows the pupils read.
  const std::uint64_t before = manager_->blockRequests();
  EXPECT_EQ(fetchall(*c), want);
  const std::uint64_t narrowed = manager_->blockRequests() - before;
  std::unique_ptr<dmfindcursor> all;
  ASSERT_EQ(dmfindcursor::makeconnected(ctx(), markSlot, pupilSlot, fName, false, nullptr, nullptr,
                                        all, false, markConnection), 0);
  const std::uint64_t before2 = manager_->blockRequests();
  (void)fetchall(*all);
  EXPECT_LT(narrowed, manager_->blockRequests() - before2);

  // Sorted by the mark's value, then by the pupil's id (group 2).
  std::vector<dmsortfield> sort{dmsortfield{condfield{1, fMarkValue}, scInteger, 0, false, false},
                                dmsortfield{condfield{2, fId}, scInteger, 0, false, false},
                                dmsortfield{condfield{1, fMarkId}, scInteger, 0, false, false}};
  ASSERT_EQ(dmfindcursor::makeconnected(ctx(), markSlot, pupilSlot, fName, false, conditions(),
                                        &sort, c, false, markConnection),
            0);
  ASSERT_TRUE(c->sorted());
  std::vector<std::tuple<int, int, int>> sortedWant;
  for (const auto& m : marks)
    if (wanted(m)) sortedWant.emplace_back(m.value, m.pupil, m.id);
  std::sort(sortedWant.begin(), sortedWant.end());
  std::vector<int> ids;
  for (const auto& w : sortedWant) ids.push_back(std::get<2>(w));
  EXPECT_EQ(fetchall(*c), ids);
}

TEST_F(ConnectedCursorTest, Errors) {
  build(20);
  std::unique_ptr<dmfindcursor> c;
  // Pupils hold no connection to marks.
  EXPECT_EQ(dmfindcursor::makeconnected(ctx(), pupilSlot, markSlot, fMarkValue, false, nullptr,
                                        nullptr, c),
            errNoIndexedField);
  ctx().clearError();
  // No index on the field; no index on the connection value; no such connection.
  EXPECT_EQ(dmfindcursor::makeconnected(ctx(), markSlot, pupilSlot, 4, false, nullptr, nullptr, c,
                                        false, markConnection),
            errNoIndexedField);
  ctx().clearError();
  EXPECT_EQ(dmfindcursor::makeconnected(ctx(), markSlot, pupilSlot, fName, false, nullptr, nullptr,
                                        c, false, 2),
            errNoIndexedField);
  ctx().clearError();
  EXPECT_EQ(dmfindcursor::makeconnected(ctx(), markSlot, pupilSlot, fName, false, nullptr, nullptr,
                                        c, false, shConnectionCount + 1),
            errNoIndexedField);
  ctx().clearError();
  EXPECT_EQ(dmfindcursor::makeconnected(ctx(), markSlot, nullptr, fName, false, nullptr, nullptr, c),
            errBadFileNumber);
  ctx().clearError();
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(ctx().cursors, nullptr);
}


// ---------------------------------------------------------------------------
// Find cursors whose sort order an index gives, and calculated fields of a find
// cursor.

class SortedFindTest : public ConnectedCursorTest {
 protected:
  // The mark ids and the sort values the cursor delivers, first to last.
  template <class Value>
  std::vector<std::pair<int, int>> walk(dmfindcursor& c, Value value) {
    std::vector<std::pair<int, int>> rows;
    for (errnum st = c.fetch(dmfetch::first, false, false); st == 0;
         st = c.fetch(dmfetch::next, false, false))
      rows.emplace_back(intField(&c.current(), fMarkId), value(c));
    return rows;
  }
  std::vector<int> allMarkIds() const {
    std::vector<int> ids;
    for (const auto& m : marks) ids.push_back(m.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // The rows' values are in order and the rows are every mark once.
  void expectOrdered(const std::vector<std::pair<int, int>>& rows, bool descending) {
    std::vector<int> values, ids;
    for (const auto& [id, v] : rows) {
      ids.push_back(id);
      values.push_back(v);
    }
    if (descending) std::reverse(values.begin(), values.end());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, allMarkIds());
  }
  int pupilIdOf(int markId) const {
    return pupils[static_cast<std::size_t>(marks[static_cast<std::size_t>(markId)].pupil)].id;
  }
};

TEST_F(SortedFindTest, AnIndexOfTheScannedFileGivesTheOrder) {
  build(300);
  auto markValue = [](dmfindcursor& c) { return intField(&c.current(), fMarkValue); };
  struct testcase {
    const char* name;
    dmsortfield field;
    bool byIndex;
  };
  const testcase cases[] = {
      {"value ascending", dmsortfield{condfield{1, fMarkValue}, scInteger, 0, false, false}, true},
      {"value descending", dmsortfield{condfield{1, fMarkValue}, scInteger, 0, true, false}, true},
      {"case-folded: sorted", dmsortfield{condfield{1, fMarkValue}, scInteger, 0, false, true}, false},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<dmsortfield> sort{c.field};
    std::unique_ptr<dmfindcursor> cursor;
    ASSERT_EQ(dmfindcursor::make(ctx(), markSlot, 0, false, nullptr, &sort, nullptr, cursor), 0);
    EXPECT_EQ(cursor->indexordered(), c.byIndex);
    EXPECT_EQ(cursor->sorted(), !c.byIndex);
    expectOrdered(walk(*cursor, markValue), c.field.descending);
  }
  // A field without an index is sorted.
  const std::vector<dmsortfield> byId{dmsortfield{condfield{1, fMarkId}, scInteger, 0, false, false}};
  std::unique_ptr<dmfindcursor> cursor;
  ASSERT_EQ(dmfindcursor::make(ctx(), markSlot, 0, false, nullptr, &byId, nullptr, cursor), 0);
  EXPECT_FALSE(cursor->indexordered());
  EXPECT_TRUE(cursor->sorted());
  auto markId = [](dmfindcursor& c) { return intField(&c.current(), fMarkId); };
  expectOrdered(walk(*cursor, markId), false);
}

TEST_F(SortedFindTest, AConnectedFilesIndexGivesTheOrder) {
  build(300);
  dmfindoptions options;
  options.connectedFile = pupilSlot;
  options.connection = markConnection;
  auto pupilId = [](dmfindcursor& c) { return intField(&c.connectedrecord(), fId); };
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    const std::vector<dmsortfield> sort{
        dmsortfield{condfield{2, fId}, scInteger, 0, descending, false}};
    std::unique_ptr<dmfindcursor> cursor;
    ASSERT_EQ(dmfindcursor::make(ctx(), markSlot, 0, false, nullptr, &sort, nullptr, cursor, false,
                                 options),
              0);
    EXPECT_EQ(cursor->connection(), markConnection);
    EXPECT_TRUE(cursor->indexordered());
    EXPECT_FALSE(cursor->sorted());
    const auto rows = walk(*cursor, pupilId);
    expectOrdered(rows, descending);
    for (const auto& [id, pupil] : rows) EXPECT_EQ(pupil, pupilIdOf(id));
  }
  // Two fields: the connected file is walked by its sequence numbers and the rows sorted.
  const std::vector<dmsortfield> two{dmsortfield{condfield{2, fId}, scInteger, 0, true, false},
                                     dmsortfield{condfield{1, fMarkId}, scInteger, 0, false, false}};
  std::unique_ptr<dmfindcursor> cursor;
  ASSERT_EQ(dmfindcursor::make(ctx(), markSlot, 0, false, nullptr, &two, nullptr, cursor, false,
                               options),
            0);
  EXPECT_TRUE(cursor->sorted());
  std::vector<std::pair<int, int>> want;
  for (const auto& m : marks) want.emplace_back(-pupilIdOf(m.id), m.id);
  std::sort(want.begin(), want.end());
  std::vector<int> wantIds, gotIds;
  for (const auto& w : want) wantIds.push_back(w.second);
  for (const auto& r : walk(*cursor, pupilId)) gotIds.push_back(r.first);
  EXPECT_EQ(gotIds, wantIds);
}

TEST_F(SortedFindTest, ASortNamingNoFileOfTheCursorIsRefused) {
  build(20);
  const std::vector<dmsortfield> sort{dmsortfield{condfield{2, fId}, scInteger, 0, false, false}};
  std::unique_ptr<dmfindcursor> cursor;
  EXPECT_EQ(dmfindcursor::make(ctx(), markSlot, 0, false, nullptr, &sort, nullptr, cursor),
            errSearchSyntax);
  ctx().clearError();
  // With the connected file but a fixed index: refused too.
  dmfindoptions options;
  options.connectedFile = pupilSlot;
  EXPECT_EQ(dmfindcursor::make(ctx(), markSlot, fMarkValue, false, nullptr, &sort, nullptr, cursor,
                               false, options),
            errSearchSyntax);
  ctx().clearError();
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(ctx().cursors, nullptr);
}

TEST_F(SortedFindTest, CalculatedFieldsAreEvaluatedForEveryRecord) {
  build(200);
  // Field 1: the mark's value times 10 plus its id's last digit.
  auto field = calcOf({1}, true, [](condrecords& r, fval& out) {
    out.setInteger(intField(r.view(1), fMarkValue) * 10 + intField(r.view(1), fMarkId) % 10);
  });
  // A condition on the value keeps marks above 2.
  auto conditions = [] {
    auto t = std::make_unique<dmcondtree>();
    EXPECT_EQ(t->convert(conditem::begin), 0);
    EXPECT_EQ(t->compare(condop::greater, condfield{1, fMarkValue}, condvalue::integer(2)), 0);
    EXPECT_EQ(t->convert(conditem::end), 0);
    return t;
  };
  dmfindoptions options;
  options.fields.push_back(field);
  std::vector<std::pair<int, int>> want;
  for (const auto& m : marks)
    if (m.value > 2) want.emplace_back(m.value * 10 + m.id % 10, m.id);
  ASSERT_FALSE(want.empty());
  // Streaming: the field's value follows each record.
  std::unique_ptr<dmfindcursor> cursor;
  ASSERT_EQ(dmfindcursor::make(ctx(), markSlot, 0, false, conditions(), nullptr, nullptr, cursor,
                               false, options),
            0);
  EXPECT_EQ(cursor->fields(), 1);
  std::size_t seen = 0;
  for (errnum st = cursor->fetch(dmfetch::first, false, false); st == 0;
       st = cursor->fetch(dmfetch::next, false, false), ++seen) {
    const int id = intField(&cursor->current(), fMarkId);
    const int value = intField(&cursor->current(), fMarkValue);
    EXPECT_EQ(integerOf(cursor->fieldvalue(1)), value * 10 + id % 10) << id;
  }
  EXPECT_EQ(seen, want.size());
  // Sorted by the calculated field (group 2), descending: the field is the key.
  const std::vector<dmsortfield> sort{dmsortfield{condfield{2, 1}, scInteger, 0, true, false},
                                      dmsortfield{condfield{1, fMarkId}, scInteger, 0, false, false}};
  ASSERT_EQ(dmfindcursor::make(ctx(), markSlot, 0, false, conditions(), &sort, nullptr, cursor,
                               false, options),
            0);
  EXPECT_TRUE(cursor->sorted());
  std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<int> wantIds, gotIds;
  for (const auto& w : want) wantIds.push_back(w.second);
  for (errnum st = cursor->fetch(dmfetch::first, false, false); st == 0;
       st = cursor->fetch(dmfetch::next, false, false)) {
    gotIds.push_back(intField(&cursor->current(), fMarkId));
    // The delivered row's field is evaluated again for it.
    EXPECT_EQ(integerOf(cursor->fieldvalue(1)),
              intField(&cursor->current(), fMarkValue) * 10 + gotIds.back() % 10);
  }
  EXPECT_EQ(gotIds, wantIds);
}

}  // namespace
