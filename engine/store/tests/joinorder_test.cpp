// The join order a search plan chooses from its conditions: random joins of two and
// three small classes (equalities and other comparisons of their columns, written
// either way round, constants, comparisons within one record, OR and NOT, an outer
// join's optional class, sort orders, nulls in the joined columns, indexes on either
// side or none) give the same rows with the plan's order as with the files read in
// the order given, and on rows without nulls the rows of a brute-force join; the
// chosen plan reads the narrowed class first and reaches the large one by an index or
// its list; and the order chooser itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/charset.h"
#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "engine/base/storagecodes.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmcond.h"
#include "engine/store/dmindex.h"
#include "engine/store/dmjoinorder.h"
#include "engine/store/dmrecview.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmsearch.h"
#include "slottest.h"

namespace {

// Every class: 1 ID integer (its number in the class, distinct), 2 K integer, 3 T text,
// 4 V integer (never null).
constexpr int fID = 1, fK = 2, fT = 3, fV = 4;
constexpr int classCount = 3;

struct row {
  std::int32_t id = 0;
  std::optional<std::int32_t> k;
  std::optional<std::string> t;
  std::int32_t v = 0;
  std::uint32_t seq = 0;
};

const char* const texts[] = {"a", "b", "B", "ab", "c", "ba"};

struct lcg {
  std::uint32_t seed;
  std::uint32_t next() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }
};

// A column of a file's current record as a calculation (what a column of another
// class compiles to): integers as the search's plain field too.
class columnValue final : public dmcondcalc {
 public:
  columnValue(int group, int field) : group_(group), field_(field) {}
  void evaluate(condrecords& records, fval& out) override {
    dmrecview* v = records.view(group_);
    if (v == nullptr || !v->hasrecord()) {
      out.setNull(ftEmpty, noSubtype);
      return;
    }
    std::uint8_t b[64] = {};
    int length = 0;
    bool present = false;
    v->keyvalue(field_, field_ == fT ? scText : scInteger, b, 64, length, present);
    if (!present) out.setNull(ftEmpty, noSubtype);
    else if (field_ == fT) out.setString(shortstr(255, b, length, csAnsi));
    else out.setInteger(static_cast<std::int32_t>(getBE32(b)));
  }
  bool reads(std::vector<int>& groups) const override {
    groups = {group_};
    return true;
  }
  condfield plainfield() const override {
    return field_ == fT ? condfield{} : condfield{static_cast<std::int16_t>(group_), static_cast<std::int16_t>(field_)};
  }

 private:
  int group_;
  int field_;
};

int codeOf(int field) { return field == fT ? scText : scInteger; }

// A calculated condition of two files' V fields: by default (V of a + V of b) % 3 is
// not 0.
class sumCondition final : public dmcondcalc {
 public:
  using test = std::function<bool(std::int32_t, std::int32_t)>;
  sumCondition(int a, int b, test holds = [](std::int32_t x, std::int32_t y) { return (x + y) % 3 != 0; })
      : a_(a), b_(b), holds_(std::move(holds)) {}
  void evaluate(condrecords& records, fval& out) override {
    std::int32_t v[2] = {};
    for (int k = 0; k < 2; ++k) {
      dmrecview* view = records.view(k == 0 ? a_ : b_);
      std::uint8_t bytes[4] = {};
      int length = 0;
      bool present = false;
      if (view == nullptr || !view->hasrecord()) {
        out.setNull(ftEmpty, noSubtype);
        return;
      }
      view->keyvalue(fV, scInteger, bytes, 4, length, present);
      v[k] = static_cast<std::int32_t>(getBE32(bytes));
    }
    out.setInteger(holds_(v[0], v[1]) ? 1 : 0);
  }
  bool reads(std::vector<int>& groups) const override {
    groups = {a_, b_};
    return true;
  }

 private:
  int a_, b_;
  test holds_;
};

// One row of each group (null: an optional class's empty row).
using joined = std::vector<const row*>;

// A compiled condition and its meaning on rows without nulls.
struct condition {
  std::function<errnum(dmcondtree&)> feed;
  std::function<bool(const joined&)> holds;
  std::string text;
};

bool compareInts(condop op, std::int32_t a, std::int32_t b) {
  switch (op) {
    case condop::equal: return a == b;
    case condop::notEqual: return a != b;
    case condop::less: return a < b;
    case condop::lessEqual: return a <= b;
    case condop::greater: return a > b;
    default: return a >= b;
  }
}

bool compareTexts(condop op, const std::string& a, const std::string& b) {
  return compareInts(op, a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0), 0);
}

std::string opText(condop op) {
  switch (op) {
    case condop::equal: return "=";
    case condop::notEqual: return "<>";
    case condop::less: return "<";
    case condop::lessEqual: return "<=";
    case condop::greater: return ">";
    default: return ">=";
  }
}

const condop ops[] = {condop::equal, condop::notEqual, condop::less, condop::lessEqual, condop::greater,
                      condop::greaterEqual};

std::int32_t intOf(const row& r, int field) {
  switch (field) {
    case fID: return r.id;
    case fK: return r.k.value_or(-1);
    default: return r.v;
  }
}

// The search's rows: one sequence number per group (0 for an empty row).
using rowkey = std::vector<std::uint32_t>;

class JoinOrderTest : public slottest::SlotTest {
 protected:
  void TearDown() override {
    ctx_.reset();
    SlotTest::TearDown();
  }
  dataContext& ctx() {
    if (!ctx_) ctx_ = std::make_unique<dataContext>(manager_.get());
    return *ctx_;
  }

  // A new empty data file in place of the last one.
  dmfile* fresh() {
    ctx_.reset();
    closeAll();
    std::remove(path().c_str());
    return create();
  }

  // Three classes of random sizes and indexes; with nulls in K and T unless told not.
  void build(lcg& g, bool nulls) {
    dmfile* f = fresh();
    ASSERT_NE(f, nullptr) << lastOpen_;
    for (int c = 0; c < classCount; ++c) {
      slottest::update u(*manager_, f);
      std::vector<dmindexdef> indexes;
      if (g.chance(60)) indexes.push_back({"byId", idxFlagUnique, {dmsegdef{fID, scInteger, 0, 0, 0, false, false}}});
      if (g.chance(50)) indexes.push_back({"byK", 0, {dmsegdef{fK, scInteger, 0, 0, 0, false, false}}});
      if (g.chance(40)) indexes.push_back({"byT", 0, {dmsegdef{fT, scText, 20, 0, 0, false, false}}});
      if (g.chance(50)) indexes.push_back({"byV", 0, {dmsegdef{fV, scInteger, 0, 0, 0, false, false}}});
      dmslot* s = nullptr;
      const std::string name = "C" + std::to_string(c + 1);
      ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, name, {}, indexes, s), 0) << u.ctx.error();
      const int count = 1 + g.below(c == 2 ? 60 : 25);
      rows_[static_cast<std::size_t>(c)].clear();
      for (int i = 0; i < count; ++i) {
        row r;
        r.id = i;
        if (!nulls || !g.chance(12)) r.k = g.below(7);
        if (!nulls || !g.chance(12)) r.t = texts[g.below(6)];
        r.v = g.below(20);
        rowwriter w(1);
        w.addinteger(scInteger, r.id);
        if (r.k) w.addinteger(scInteger, *r.k);
        else w.addnull(scInteger);
        if (r.t) w.addtext(*r.t);
        else w.addnull(scText);
        w.addinteger(scInteger, r.v);
        dmrecord rec;
        rec.image = w.finish();
        ASSERT_EQ(s->insertrecord(u.ctx, rec), 0) << u.ctx.error();
        r.seq = rec.sequence();
        rows_[static_cast<std::size_t>(c)].push_back(r);
      }
      ASSERT_EQ(u.commit(), 0);
    }
    file_ = reopen();
    ASSERT_NE(file_, nullptr);
    for (int c = 0; c < classCount; ++c) {
      const std::string name = "C" + std::to_string(c + 1);
      ASSERT_EQ(slotsetof(*file_)->findslotbyname(ctx(), name, true, slots_[static_cast<std::size_t>(c)]),
                dmlookup::found);
    }
  }

  // Three classes of a chain: C1 40 records, C2 400 (K: a C1 ID), C3 3,000 (K: a C2
  // ID); a unique index on each ID, and one on K of C2 and C3 when `kIndexes`.
  void buildChain(bool kIndexes) {
    const int counts[classCount] = {40, 400, 3000};
    buildRows(
        counts,
        [&](int c) {
          std::vector<dmindexdef> indexes{{"byId", idxFlagUnique, {dmsegdef{fID, scInteger, 0, 0, 0, false, false}}}};
          if (kIndexes && c > 0) indexes.push_back({"byK", 0, {dmsegdef{fK, scInteger, 0, 0, 0, false, false}}});
          return indexes;
        },
        [&](int c, int i) {
          row r;
          r.id = i;
          r.k = c == 0 ? 0 : (i * 7) % counts[c - 1];
          r.t = texts[i % 6];
          r.v = i % 20;
          return r;
        });
  }

  // How a row of class c is stored: by default its four fields as integers and text.
  using rowstore = std::function<void(int c, const row& r, rowwriter& w)>;
  static void storeFields(int, const row& r, rowwriter& w) {
    w.addinteger(scInteger, r.id);
    w.addinteger(scInteger, *r.k);
    w.addtext(*r.t);
    w.addinteger(scInteger, r.v);
  }

  // Three classes of counts[c] records each, with the indexes indexesOf(c) and the rows
  // rowOf(c, i) (K and T present), stored by `store`.
  void buildRows(const int* counts, const std::function<std::vector<dmindexdef>(int)>& indexesOf,
                 const std::function<row(int, int)>& rowOf, const rowstore& store = storeFields) {
    dmfile* f = fresh();
    ASSERT_NE(f, nullptr) << lastOpen_;
    for (int c = 0; c < classCount; ++c) {
      slottest::update u(*manager_, f);
      dmslot* s = nullptr;
      ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "C" + std::to_string(c + 1), {}, indexesOf(c), s), 0) << u.ctx.error();
      rows_[static_cast<std::size_t>(c)].clear();
      for (int i = 0; i < counts[c]; ++i) {
        row r = rowOf(c, i);
        rowwriter w(1);
        store(c, r, w);
        dmrecord rec;
        rec.image = w.finish();
        ASSERT_EQ(s->insertrecord(u.ctx, rec), 0) << u.ctx.error();
        r.seq = rec.sequence();
        rows_[static_cast<std::size_t>(c)].push_back(r);
      }
      ASSERT_EQ(u.commit(), 0);
    }
    file_ = reopen();
    ASSERT_NE(file_, nullptr);
    for (int c = 0; c < classCount; ++c)
      ASSERT_EQ(slotsetof(*file_)->findslotbyname(ctx(), "C" + std::to_string(c + 1), true,
                                                  slots_[static_cast<std::size_t>(c)]),
                dmlookup::found);
  }

  // A school: C1 subjects (17, V: subjectV(i)), C2 pupils (400, T the town), C3 grades
  // (6,000; K the pupil's ID, V the subject's ID); unique indexes on the IDs, an index
  // on each of C3's joined fields, none on the filtered fields; stored by `store`.
  void buildSchool(const std::function<std::int32_t(int)>& subjectV, const rowstore& store = storeFields) {
    const int counts[classCount] = {17, 400, 6000};
    buildRows(
        counts,
        [](int c) {
          std::vector<dmindexdef> indexes{{"byId", idxFlagUnique, {dmsegdef{fID, scInteger, 0, 0, 0, false, false}}}};
          if (c == 2) {
            indexes.push_back({"byK", 0, {dmsegdef{fK, scInteger, 0, 0, 0, false, false}}});
            indexes.push_back({"byV", 0, {dmsegdef{fV, scInteger, 0, 0, 0, false, false}}});
          }
          return indexes;
        },
        [&subjectV](int c, int i) {
          row r;
          r.id = i;
          r.k = c == 2 ? (i * 7) % 400 : 0;
          r.t = texts[(i * 5) % 6];
          r.v = c == 2 ? (i * 11) % 17 : subjectV(i);
          return r;
        },
        store);
  }

  // The plan of a search over the classes (in group order) with the condition.
  std::unique_ptr<dmsearch> plan(const std::vector<int>& classes, const std::function<errnum(dmcondtree&)>& feed) {
    auto t = std::make_unique<dmcondtree>();
    EXPECT_EQ(t->convert(conditem::begin), 0);
    EXPECT_EQ(feed(*t), 0);
    EXPECT_EQ(t->convert(conditem::end), 0);
    std::vector<dmslot*> files;
    for (int c : classes) files.push_back(slots_[static_cast<std::size_t>(c)]);
    std::unique_ptr<dmsearch> s;
    EXPECT_EQ(dmsearch::make(ctx(), files, std::move(t), nullptr, {}, s), 0) << ctx().error();
    return s;
  }

  // The rows of a search over the classes `classes` (indexes into the fixture's, in
  // group order), in the order fetched.
  std::vector<rowkey> run(const std::vector<int>& classes, const std::function<errnum(dmcondtree&)>& feed,
                          const std::vector<dmsortfield>* sort, bool plan, std::vector<int>* order = nullptr) {
    auto t = std::make_unique<dmcondtree>();
    EXPECT_EQ(t->convert(conditem::begin), 0);
    EXPECT_EQ(feed(*t), 0);
    EXPECT_EQ(t->convert(conditem::end), 0);
    std::vector<dmslot*> files;
    for (int c : classes) files.push_back(slots_[static_cast<std::size_t>(c)]);
    dmsearchoptions options;
    options.planJoins = plan;
    std::unique_ptr<dmsearch> s;
    std::vector<rowkey> out;
    const errnum made = dmsearch::make(ctx(), files, std::move(t), sort, options, s);
    EXPECT_EQ(made, 0) << ctx().error();
    if (made != 0) return out;
    if (order != nullptr) *order = s->planorder();
    errnum st = s->fetch(dmfetch::first, false, false);
    for (; st == 0; st = s->fetch(dmfetch::next, false, false)) {
      rowkey k;
      for (int g = 1; g <= s->files(); ++g) k.push_back(s->current(g).hasrecord() ? s->current(g).sequence() : 0);
      out.push_back(k);
    }
    EXPECT_EQ(st, stNoMore);
    return out;
  }

  const row* rowOf(int cls, std::uint32_t seq) const {
    for (const row& r : rows_[static_cast<std::size_t>(cls)])
      if (r.seq == seq) return &r;
    return nullptr;
  }

  std::vector<row> rows_[classCount];
  dmslot* slots_[classCount] = {};
  dmfile* file_ = nullptr;
  std::unique_ptr<dataContext> ctx_;
};

// Random conditions over the groups 1..n (classes[g - 1] the class of group g); the
// last group optional when `outer` (its conditions only in the ON part).
struct generator {
  lcg& g;
  int groups;
  bool outer;

  // a.f op b.f2 with its mirror form (unless fixed), both fields of one code.
  condition across(int a, int b, bool equality, bool mirrored) {
    static const int intFields[] = {fID, fK, fV};
    int fa = intFields[g.below(3)], fb = intFields[g.below(3)];
    if (g.chance(25)) fa = fb = fT;
    const condop op = equality ? condop::equal : ops[1 + g.below(5)];
    const int code = codeOf(fa);
    condition c;
    c.text = "g" + std::to_string(a) + ".f" + std::to_string(fa) + " " + opText(op) + " g" + std::to_string(b) +
             ".f" + std::to_string(fb) + (mirrored ? "" : " (fixed)");
    c.feed = [=](dmcondtree& t) {
      condvalue v = condvalue::calc(std::make_shared<columnValue>(b, fb), code);
      if (mirrored) v.mirror = condmirror{condfield{static_cast<std::int16_t>(b), static_cast<std::int16_t>(fb)},
                                          std::make_shared<columnValue>(a, fa)};
      return t.compare(op, condfield{static_cast<std::int16_t>(a), static_cast<std::int16_t>(fa)}, v);
    };
    c.holds = [=](const joined& j) {
      const row& x = *j[static_cast<std::size_t>(a - 1)];
      const row& y = *j[static_cast<std::size_t>(b - 1)];
      if (fa == fT) return compareTexts(op, *x.t, *y.t);
      return compareInts(op, intOf(x, fa), intOf(y, fb));
    };
    return c;
  }

  // A comparison within one record (a field with another field of its own file) or
  // with a constant.
  condition own(int a) {
    const condop op = ops[g.below(6)];
    condition c;
    if (g.chance(40)) {
      static const int intFields[] = {fID, fK, fV};
      const int fa = intFields[g.below(3)];
      const int fb = intFields[(fa + g.below(2)) % 3];  // another field
      c.text = "g" + std::to_string(a) + ".f" + std::to_string(fa) + " " + opText(op) + " g" + std::to_string(a) +
               ".f" + std::to_string(fb);
      c.feed = [=](dmcondtree& t) {
        return t.compare(op, condfield{static_cast<std::int16_t>(a), static_cast<std::int16_t>(fa)},
                         condvalue::calc(std::make_shared<columnValue>(a, fb), scInteger));
      };
      c.holds = [=](const joined& j) {
        const row& x = *j[static_cast<std::size_t>(a - 1)];
        return compareInts(op, intOf(x, fa), intOf(x, fb));
      };
      return c;
    }
    if (g.chance(30)) {
      const std::string text = texts[g.below(6)];
      c.text = "g" + std::to_string(a) + ".T " + opText(op) + " '" + text + "'";
      c.feed = [=](dmcondtree& t) {
        return t.compare(op, condfield{static_cast<std::int16_t>(a), fT}, condvalue::text(text));
      };
      c.holds = [=](const joined& j) { return compareTexts(op, *j[static_cast<std::size_t>(a - 1)]->t, text); };
      return c;
    }
    const int field = g.chance(50) ? fV : fK;
    const std::int32_t value = g.below(field == fV ? 20 : 7);
    c.text = "g" + std::to_string(a) + ".f" + std::to_string(field) + " " + opText(op) + " " + std::to_string(value);
    c.feed = [=](dmcondtree& t) {
      return t.compare(op, condfield{static_cast<std::int16_t>(a), static_cast<std::int16_t>(field)},
                       condvalue::integer(value));
    };
    c.holds = [=](const joined& j) { return compareInts(op, intOf(*j[static_cast<std::size_t>(a - 1)], field), value); };
    return c;
  }

  static condition both(condition x, condition y, bool either) {
    condition c;
    c.text = "(" + x.text + (either ? " OR " : " AND ") + y.text + ")";
    c.feed = [=](dmcondtree& t) {
      if (const errnum e = t.convert(conditem::openBracket); e != 0) return e;
      if (const errnum e = x.feed(t); e != 0) return e;
      if (const errnum e = t.convert(either ? conditem::orJoin : conditem::andJoin); e != 0) return e;
      if (const errnum e = y.feed(t); e != 0) return e;
      return t.convert(conditem::closeBracket);
    };
    c.holds = [=](const joined& j) { return either ? x.holds(j) || y.holds(j) : x.holds(j) && y.holds(j); };
    return c;
  }

  static condition negated(condition x) {
    condition c;
    c.text = "NOT " + x.text;
    c.feed = [=](dmcondtree& t) {
      if (const errnum e = t.convert(conditem::openNegated); e != 0) return e;
      if (const errnum e = x.feed(t); e != 0) return e;
      return t.convert(conditem::closeBracket);
    };
    c.holds = [=](const joined& j) { return !x.holds(j); };
    return c;
  }

  // A random part of the WHERE condition over the groups of `pool`, at most `depth`
  // ANDs, ORs and NOTs deep.
  condition part(const std::vector<int>& pool, int depth = 2) {
    const int a = pool[static_cast<std::size_t>(g.below(static_cast<int>(pool.size())))];
    const int b = pool[static_cast<std::size_t>(g.below(static_cast<int>(pool.size())))];
    switch (g.below(depth > 0 ? 6 : 3)) {
      case 0:
      case 1:
        return own(a);
      case 2:
        return a == b ? own(a) : across(a, b, false, g.chance(80));
      case 3:
        return both(part(pool, depth - 1), part(pool, depth - 1), true);
      case 4:
        return negated(part(pool, depth - 1));
      default:
        return both(part(pool, depth - 1), part(pool, depth - 1), false);
    }
  }
};

struct statement {
  std::function<errnum(dmcondtree&)> feed;
  // The rows of the brute force (on rows without nulls), in group order.
  std::function<bool(const joined&)> where;
  std::function<bool(const joined&)> on;  // the optional group's ON; null: none
  std::string text;
};

// A join over groups 1..groups: each group joined to another by an equality, some
// further conditions; with `outer`, one group (not the first) is an outer join's
// optional group, joined by its ON condition to a group before it in the order given.
// Its fields are read by the WHERE condition too when `whereReadsOptional` (an inner
// join to the optional group, or a filter of the joined rows).
struct statementShape {
  int optional = 0;  // 0: none
  std::vector<int> inner;
};

statement makeStatement(lcg& g, int groups, bool outer, bool whereReadsOptional, statementShape& shape) {
  generator gen{g, groups, outer};
  shape = statementShape{};
  if (outer) shape.optional = 2 + g.below(groups - 1);
  for (int x = 1; x <= groups; ++x)
    if (x != shape.optional) shape.inner.push_back(x);
  std::vector<condition> parts;
  // Each inner group after the first joined by an equality to an earlier one (or to
  // the optional group, an inner join to it), either way round.
  for (std::size_t k = 1; k < shape.inner.size(); ++k) {
    int a = shape.inner[static_cast<std::size_t>(g.below(static_cast<int>(k)))];
    if (whereReadsOptional && g.chance(40)) a = shape.optional;
    const int b = shape.inner[k];
    const bool aFirst = g.chance(50);
    parts.push_back(gen.across(aFirst ? a : b, aFirst ? b : a, true, g.chance(85)));
  }
  std::vector<int> pool = shape.inner;
  if (whereReadsOptional) pool.push_back(shape.optional);
  const int extra = g.below(3);
  for (int i = 0; i < extra; ++i) parts.push_back(gen.part(pool));
  condition where = parts.empty() ? gen.own(shape.inner.front()) : parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) where = generator::both(where, parts[i], false);
  statement s;
  s.text = where.text;
  s.where = where.holds;
  if (!outer) {
    s.feed = where.feed;
    return s;
  }
  // (WHERE) AND ((ON) OR the optional group has no record), the ON part marked.
  const int optional = shape.optional;
  const int joinedTo = 1 + g.below(optional - 1);
  condition on = gen.across(optional, joinedTo, true, false);
  if (g.chance(50)) on = generator::both(on, gen.own(optional), false);
  if (g.chance(50)) {
    // A calculated condition of the optional group and any inner group in the ON
    // (alone, or beside the equality): the optional group's records match only once
    // that group's record is read.
    const int other = shape.inner[static_cast<std::size_t>(g.below(static_cast<int>(shape.inner.size())))];
    condition sum;
    sum.text = "(g" + std::to_string(optional) + ".V + g" + std::to_string(other) + ".V) % 3 <> 0";
    sum.feed = [=](dmcondtree& t) {
      return t.compare(condop::calcTrue, {}, condvalue::calc(std::make_shared<sumCondition>(optional, other), scInteger));
    };
    sum.holds = [=](const joined& j) {
      return (j[static_cast<std::size_t>(optional - 1)]->v + j[static_cast<std::size_t>(other - 1)]->v) % 3 != 0;
    };
    on = g.chance(50) ? sum : generator::both(on, sum, false);
  }
  s.on = on.holds;
  s.text += " OUTER g" + std::to_string(optional) + " ON " + on.text;
  const auto whereFeed = where.feed;
  const auto onFeed = on.feed;
  s.feed = [=](dmcondtree& t) {
    if (const errnum e = t.convert(conditem::openBracket); e != 0) return e;
    if (const errnum e = whereFeed(t); e != 0) return e;
    if (const errnum e = t.convert(conditem::closeBracket); e != 0) return e;
    if (const errnum e = t.convert(conditem::andJoin); e != 0) return e;
    t.markjoin(true);
    errnum e = t.convert(conditem::openBracket);
    if (e == 0) e = onFeed(t);
    if (e == 0) e = t.convert(conditem::orJoin);
    if (e == 0) e = t.compare(condop::noRecord, condfield{static_cast<std::int16_t>(optional), fID}, condvalue::null(scInteger));
    if (e == 0) e = t.convert(conditem::closeBracket);
    t.markjoin(false);
    return e;
  };
  return s;
}

// The classes of a round's groups: two or three distinct classes in a random order.
std::vector<int> pickClasses(lcg& g) {
  std::vector<int> all{0, 1, 2};
  for (int i = 2; i > 0; --i) std::swap(all[static_cast<std::size_t>(i)], all[static_cast<std::size_t>(g.below(i + 1))]);
  all.resize(g.chance(35) ? 2 : 3);
  return all;
}

// A sort order: a field of one group, then every group's sequence number (so that
// the order is total).
std::vector<dmsortfield> pickSort(lcg& g, int groups) {
  std::vector<dmsortfield> sort;
  const int group = 1 + g.below(groups);
  const int field = g.chance(30) ? fT : (g.chance(50) ? fV : fK);
  const bool descending = g.chance(40);
  sort.push_back(dmsortfield{condfield{static_cast<std::int16_t>(group), static_cast<std::int16_t>(field)},
                             codeOf(field), field == fT ? 20 : 0, descending, false});
  for (int x = 1; x <= groups; ++x)
    sort.push_back(dmsortfield{condfield{static_cast<std::int16_t>(x), -1}, scSequence, 0, descending, false});
  return sort;
}

TEST_F(JoinOrderTest, ThePlansOrderGivesTheRowsOfTheOrderGiven) {
  // Rounds whose plan reads an inner class after the outer join's optional one.
  int innerAfterOptional = 0;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    lcg g{seed * 7919u};
    build(g, true);
    if (HasFatalFailure()) return;
    for (int round = 0; round < 25; ++round) {
      const std::vector<int> classes = pickClasses(g);
      const int groups = static_cast<int>(classes.size());
      const bool outer = g.chance(30);
      statementShape shape;
      const statement st = makeStatement(g, groups, outer, outer && g.chance(60), shape);
      const bool sorted = g.chance(30);
      const std::vector<dmsortfield> sort = pickSort(g, groups);
      SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + st.text);
      std::vector<int> order;
      std::vector<rowkey> planned = run(classes, st.feed, sorted ? &sort : nullptr, true, &order);
      if (outer && order.back() != shape.optional) ++innerAfterOptional;
      std::vector<rowkey> given = run(classes, st.feed, sorted ? &sort : nullptr, false);
      if (!sorted) {
        std::sort(planned.begin(), planned.end());
        std::sort(given.begin(), given.end());
      }
      ASSERT_EQ(planned, given);
    }
  }
  EXPECT_GT(innerAfterOptional, 0);
}

// g(a).fa = g(b).fb with its mirror form.
errnum joinOf(dmcondtree& t, int a, int fa, int b, int fb) {
  condvalue v = condvalue::calc(std::make_shared<columnValue>(b, fb), scInteger);
  v.mirror = condmirror{condfield{static_cast<std::int16_t>(b), static_cast<std::int16_t>(fb)},
                        std::make_shared<columnValue>(a, fa)};
  return t.compare(condop::equal, condfield{static_cast<std::int16_t>(a), static_cast<std::int16_t>(fa)}, v);
}

// The chain joined in every written order (the classes in any order, each equality
// either way round): the large class is never read first, and it is reached by its
// index (or its list when it has none), as is the middle one.
TEST_F(JoinOrderTest, TheLargeClassIsReachedByAnIndexOrAListInEveryWrittenOrder) {
  for (bool kIndexes : {true, false}) {
    buildChain(kIndexes);
    if (HasFatalFailure()) return;
    std::vector<int> classes{0, 1, 2};
    do {
      for (int sides = 0; sides < 4; ++sides) {
        // groupOf[c]: the group of class c in this written order.
        int groupOf[classCount] = {};
        for (int g = 0; g < classCount; ++g) groupOf[classes[static_cast<std::size_t>(g)]] = g + 1;
        const auto feed = [&](dmcondtree& t) {
          // C2.K = C1.ID and C3.K = C2.ID, each written either way.
          errnum e = (sides & 1) != 0 ? joinOf(t, groupOf[1], fK, groupOf[0], fID)
                                      : joinOf(t, groupOf[0], fID, groupOf[1], fK);
          if (e == 0) e = t.convert(conditem::andJoin);
          if (e == 0)
            e = (sides & 2) != 0 ? joinOf(t, groupOf[2], fK, groupOf[1], fID) : joinOf(t, groupOf[1], fID, groupOf[2], fK);
          return e;
        };
        SCOPED_TRACE(::testing::PrintToString(classes) + " sides " + std::to_string(sides) +
                     (kIndexes ? " with K indexes" : " without"));
        std::unique_ptr<dmsearch> s = plan(classes, feed);
        ASSERT_NE(s, nullptr);
        const std::vector<int> order = s->planorder();
        ASSERT_EQ(order.size(), 3u);
        EXPECT_NE(order.front(), groupOf[2]);
        for (int c : {1, 2}) {
          const int g = groupOf[c];
          if (order.front() == g) continue;
          const bool indexed = s->scanindex(g) != slots_[static_cast<std::size_t>(c)]->sequenceindex();
          EXPECT_TRUE(indexed || s->joinsbylist(g)) << "class " << c + 1;
        }
        // And the rows are the chain's: one per C3 record.
        int rows = 0;
        for (errnum st = s->fetch(dmfetch::first, false, false); st == 0; st = s->fetch(dmfetch::next, false, false))
          ++rows;
        EXPECT_EQ(rows, 3000);
      }
    } while (std::next_permutation(classes.begin(), classes.end()));
  }
}

// The plan of one written order, by class rather than by group: the order the
// classes are read in, the index each is scanned by and whether it is read from its
// list.
// One condition of a join, by class: fed for the groups of a written order
// (groupOf[c]: the group of class c).
using classterm = std::function<errnum(dmcondtree&, const int* groupOf)>;

// The terms in the written order, joined by AND.
errnum feedwritten(dmcondtree& t, const std::vector<classterm>& terms, const std::vector<std::size_t>& written,
                   const int* groupOf) {
  errnum e = 0;
  for (std::size_t i = 0; i < written.size() && e == 0; ++i) {
    if (i > 0) e = t.convert(conditem::andJoin);
    if (e == 0) e = terms[written[i]](t, groupOf);
  }
  return e;
}

struct classplan {
  std::vector<int> order;
  std::vector<const dmindex*> index;
  std::vector<bool> listed;
  bool operator==(const classplan&) const = default;
};

// Every order of the conditions beside every order of the classes: the same plan and
// the same rows. The grades are reached by the equality whose value finds the fewest
// of them (the pupil's, not the subject's, nor a constant's), however the equalities
// are written.
TEST_F(JoinOrderTest, ThePlanDoesNotDependOnTheOrderOfTheConditions) {
  // A school whose subjects' V is a kind of subject.
  buildSchool([](int i) { return i % 5; });
  if (HasFatalFailure()) return;

  const classterm mainSubject = [](dmcondtree& t, const int* g) {
    return t.compare(condop::equal, condfield{static_cast<std::int16_t>(g[0]), fV}, condvalue::integer(1));
  };
  const classterm town = [](dmcondtree& t, const int* g) {
    return t.compare(condop::equal, condfield{static_cast<std::int16_t>(g[1]), fT}, condvalue::text("c"));
  };
  const classterm ofSubject = [](dmcondtree& t, const int* g) { return joinOf(t, g[0], fID, g[2], fV); };
  const classterm ofPupil = [](dmcondtree& t, const int* g) { return joinOf(t, g[2], fK, g[1], fID); };
  const classterm oneSubject = [](dmcondtree& t, const int* g) {
    return t.compare(condop::equal, condfield{static_cast<std::int16_t>(g[2]), fV}, condvalue::integer(3));
  };
  struct join {
    std::string text;
    std::vector<int> classes;
    std::vector<classterm> terms;
    std::size_t rows;
  };
  std::size_t threeClasses = 0, twoClasses = 0;
  for (const row& n : rows_[2]) {
    const row& p = rows_[1][static_cast<std::size_t>(*n.k)];
    const bool inTown = *p.t == "c";
    if (inTown && rows_[0][static_cast<std::size_t>(n.v)].v == 1) ++threeClasses;
    if (inTown && n.v == 3) ++twoClasses;
  }
  ASSERT_GT(threeClasses, 0u);
  ASSERT_GT(twoClasses, 0u);
  const join joins[] = {
      {"C1.V = 1 AND C2.T = 'c' AND C1.ID = C3.V AND C3.K = C2.ID", {0, 1, 2},
       {mainSubject, town, ofSubject, ofPupil}, threeClasses},
      {"C3.V = 3 AND C3.K = C2.ID AND C2.T = 'c'", {1, 2}, {oneSubject, ofPupil, town}, twoClasses},
  };
  for (const join& j : joins) {
    SCOPED_TRACE(j.text);
    std::optional<classplan> first;
    std::vector<int> classes = j.classes;
    std::sort(classes.begin(), classes.end());
    do {
      std::vector<std::size_t> written(j.terms.size());
      for (std::size_t i = 0; i < written.size(); ++i) written[i] = i;
      do {
        int groupOf[classCount] = {};
        for (std::size_t g = 0; g < classes.size(); ++g) groupOf[classes[g]] = static_cast<int>(g) + 1;
        const auto feed = [&](dmcondtree& t) { return feedwritten(t, j.terms, written, groupOf); };
        SCOPED_TRACE("classes " + ::testing::PrintToString(classes) + " conditions " +
                     ::testing::PrintToString(written));
        std::unique_ptr<dmsearch> s = plan(classes, feed);
        ASSERT_NE(s, nullptr);
        classplan p;
        for (int g : s->planorder()) p.order.push_back(classes[static_cast<std::size_t>(g - 1)]);
        for (int c : j.classes) {
          p.index.push_back(s->scanindex(groupOf[c]));
          p.listed.push_back(s->joinsbylist(groupOf[c]));
        }
        if (!first) {
          first = p;
          // The grades are not read first: they are found by the pupil's index.
          EXPECT_NE(p.order.front(), 2);
          const dmindex* byPupil = p.index.back();
          ASSERT_NE(byPupil, nullptr);
          EXPECT_EQ(byPupil->key().segment(1).field, fK);
        }
        EXPECT_TRUE(p == *first);
        std::size_t rows = 0;
        for (errnum st = s->fetch(dmfetch::first, false, false); st == 0; st = s->fetch(dmfetch::next, false, false))
          ++rows;
        EXPECT_EQ(rows, j.rows);
      } while (std::next_permutation(written.begin(), written.end()));
    } while (std::next_permutation(classes.begin(), classes.end()));
  }
}

// A filter on a yes/no field keeps about half of its class's records, not the tenth
// an equality keeps elsewhere: a school whose subjects are filtered on such a field
// and whose pupils on their town reads the pupils first and reaches the grades by
// their pupil's index, in every order of the classes and of the conditions (read
// from the subjects, a fourth of the grades would be read through the subject's
// index); the subjects, last, are taken from their list.
TEST_F(JoinOrderTest, AYesNoFilterDoesNotPutItsClassFirst) {
  // A school whose subjects' V says whether the subject is a main one (yes for four),
  // stored as a yes/no field.
  constexpr int mainSubjects = 4;
  buildSchool(
      [](int i) { return i < mainSubjects ? 1 : 0; },
      [](int c, const row& r, rowwriter& w) {
        if (c != 0) return storeFields(c, r, w);
        w.addinteger(scInteger, r.id);
        w.addinteger(scInteger, *r.k);
        w.addtext(*r.t);
        w.addboolean(r.v != 0);
      });
  if (HasFatalFailure()) return;
  std::size_t want = 0;
  for (const row& n : rows_[2])
    if (*rows_[1][static_cast<std::size_t>(*n.k)].t == "c" && n.v < mainSubjects) ++want;
  ASSERT_GT(want, 0u);
  condvalue yes;
  yes.code = scBoolean;
  yes.bytes = {2};  // true
  const std::vector<classterm> terms{
      [&yes](dmcondtree& t, const int* g) {
        return t.compare(condop::equal, condfield{static_cast<std::int16_t>(g[0]), fV}, yes);
      },
      [](dmcondtree& t, const int* g) {
        return t.compare(condop::equal, condfield{static_cast<std::int16_t>(g[1]), fT}, condvalue::text("c"));
      },
      [](dmcondtree& t, const int* g) { return joinOf(t, g[0], fID, g[2], fV); },
      [](dmcondtree& t, const int* g) { return joinOf(t, g[2], fK, g[1], fID); },
  };
  std::vector<int> classes{0, 1, 2};
  do {
    std::vector<std::size_t> written{0, 1, 2, 3};
    do {
      int groupOf[classCount] = {};
      for (std::size_t g = 0; g < classes.size(); ++g) groupOf[classes[g]] = static_cast<int>(g) + 1;
      const auto feed = [&](dmcondtree& t) { return feedwritten(t, terms, written, groupOf); };
      SCOPED_TRACE("classes " + ::testing::PrintToString(classes) + " conditions " + ::testing::PrintToString(written));
      std::unique_ptr<dmsearch> s = plan(classes, feed);
      ASSERT_NE(s, nullptr);
      const std::vector<int> order = s->planorder();
      ASSERT_EQ(order.size(), 3u);
      EXPECT_EQ(order[0], groupOf[1]) << "the pupils first";
      EXPECT_EQ(order[1], groupOf[2]) << "then their grades";
      const dmindex* byPupil = s->scanindex(groupOf[2]);
      ASSERT_NE(byPupil, nullptr);
      EXPECT_EQ(byPupil->key().segment(1).field, fK);
      // The subjects, small and found by their unique key, from their list.
      EXPECT_TRUE(s->joinsbylist(groupOf[0]));
      std::size_t rows = 0;
      for (errnum st = s->fetch(dmfetch::first, false, false); st == 0; st = s->fetch(dmfetch::next, false, false))
        ++rows;
      EXPECT_EQ(rows, want);
    } while (std::next_permutation(written.begin(), written.end()));
  } while (std::next_permutation(classes.begin(), classes.end()));
}

// A field compared with another field of its own record, beside a join that reaches
// the record by an index on that field: the comparison's value is the record's own,
// never the one of the record read before (it gives the index no range), however the
// comparison and the join are written.
TEST_F(JoinOrderTest, AComparisonWithinOneRecordBesideAJoinByItsFieldsIndex) {
  buildChain(true);
  if (HasFatalFailure()) return;
  const auto& middle = rows_[1];
  const auto& large = rows_[2];
  for (const condop op : ops) {
    std::size_t want = 0;
    for (const row& m : middle)
      for (const row& l : large)
        if (*l.k == m.id && compareInts(op, *l.k, l.v)) ++want;
    ASSERT_GT(want, 0u);
    for (bool ownSideFirst : {true, false})
      for (bool joinSideFirst : {true, false}) {
        // Groups: 1 the middle class, 2 the large one. C3.K op C3.V (or C3.V op' C3.K)
        // and C3.K = C2.ID (either way round).
        const auto feed = [&](dmcondtree& t) {
          errnum e = joinSideFirst ? joinOf(t, 2, fK, 1, fID) : joinOf(t, 1, fID, 2, fK);
          if (e == 0) e = t.convert(conditem::andJoin);
          condop mirrored = op;
          if (op == condop::less) mirrored = condop::greater;
          else if (op == condop::greater) mirrored = condop::less;
          else if (op == condop::lessEqual) mirrored = condop::greaterEqual;
          else if (op == condop::greaterEqual) mirrored = condop::lessEqual;
          if (e == 0)
            e = ownSideFirst ? t.compare(op, condfield{2, fK}, condvalue::calc(std::make_shared<columnValue>(2, fV), scInteger))
                             : t.compare(mirrored, condfield{2, fV},
                                         condvalue::calc(std::make_shared<columnValue>(2, fK), scInteger));
          return e;
        };
        SCOPED_TRACE(opText(op) + (ownSideFirst ? " K op V" : " V op' K") + (joinSideFirst ? ", C3.K = C2.ID" : ", C2.ID = C3.K"));
        for (bool plan : {true, false}) EXPECT_EQ(run({1, 2}, feed, nullptr, plan).size(), want);
      }
  }
}

// An outer join whose ON is a calculated condition of both classes: the optional
// class, small, is still read after the large one that its ON reads, so that its
// records match by the ON (a row of the large class without a match gets the empty
// row once).
TEST_F(JoinOrderTest, AnOptionalClassComesAfterTheClassesItsJoinConditionReads) {
  buildChain(true);
  if (HasFatalFailure()) return;
  const auto matches = [](std::int32_t large, std::int32_t small) { return large == small + 10; };
  std::size_t want = 0;
  for (const row& l : rows_[2]) {
    std::size_t n = 0;
    for (const row& m : rows_[0]) n += matches(l.v, m.v) ? 1u : 0u;
    want += std::max<std::size_t>(n, 1);
  }
  // Group 1 the small class, optional, written first; group 2 the large one.
  const auto feed = [&](dmcondtree& t) {
    t.markjoin(true);
    errnum e = t.convert(conditem::openBracket);
    if (e == 0)
      e = t.compare(condop::calcTrue, {}, condvalue::calc(std::make_shared<sumCondition>(2, 1, matches), scInteger));
    if (e == 0) e = t.convert(conditem::orJoin);
    if (e == 0) e = t.compare(condop::noRecord, condfield{1, fID}, condvalue::null(scInteger));
    if (e == 0) e = t.convert(conditem::closeBracket);
    t.markjoin(false);
    return e;
  };
  for (bool plan : {true, false}) {
    std::vector<int> order;
    EXPECT_EQ(run({0, 2}, feed, nullptr, plan, &order).size(), want);
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
  }
}

// An outer join's class compared in the WHERE with a value of a class joined after it
// (C1 LEFT JOIN C2 ON C2.K = C1.ID, then C3 with C3.K = C2.ID AND C2.V >= C3.V): the
// comparison cannot narrow the optional class (only its ON can), so it does not put
// C2 after C3; C2 is read right after C1 by its ON's equality (its index, or the list
// of its records by that field when it has few records for C1's rows) and C3 by the
// equality's index.
// Put after C3, C2 would be read by C1's value alone for every C3 record.
TEST_F(JoinOrderTest, AComparisonThatNarrowsNothingDoesNotOrderAnOptionalClass) {
  buildChain(true);
  if (HasFatalFailure()) return;
  const auto feed = [&](dmcondtree& t) {
    t.markjoin(true);
    errnum e = t.convert(conditem::openBracket);
    if (e == 0) e = joinOf(t, 2, fK, 1, fID);
    if (e == 0) e = t.convert(conditem::orJoin);
    if (e == 0) e = t.compare(condop::noRecord, condfield{2, fID}, condvalue::null(scInteger));
    if (e == 0) e = t.convert(conditem::closeBracket);
    t.markjoin(false);
    if (e == 0) e = t.convert(conditem::andJoin);
    if (e == 0) e = joinOf(t, 3, fK, 2, fID);
    if (e == 0) e = t.convert(conditem::andJoin);
    if (e == 0)
      e = t.compare(condop::greaterEqual, condfield{2, fV},
                    condvalue::calc(std::make_shared<columnValue>(3, fV), scInteger));
    return e;
  };
  std::vector<rowkey> want;
  for (const row& a : rows_[0])
    for (const row& b : rows_[1]) {
      if (*b.k != a.id) continue;
      for (const row& c : rows_[2])
        if (*c.k == b.id && b.v >= c.v) want.push_back({a.seq, b.seq, c.seq});
    }
  ASSERT_FALSE(want.empty());
  std::sort(want.begin(), want.end());
  for (bool planned : {true, false}) {
    SCOPED_TRACE(planned ? "planned" : "as written");
    std::vector<int> order;
    std::vector<rowkey> got = run({0, 1, 2}, feed, nullptr, planned, &order);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
  std::unique_ptr<dmsearch> s = plan({0, 1, 2}, feed);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->scanindex(2) != slots_[1]->sequenceindex() || s->joinsbylist(2));
  EXPECT_NE(s->scanindex(3), slots_[2]->sequenceindex());
}

// On rows without nulls the rows are those of a brute-force join, whatever the order.
TEST_F(JoinOrderTest, RowsWithoutNullsAreThoseOfABruteForceJoin) {
  for (std::uint32_t seed = 21; seed <= 28; ++seed) {
    lcg g{seed * 104729u};
    build(g, false);
    if (HasFatalFailure()) return;
    for (int round = 0; round < 25; ++round) {
      const std::vector<int> classes = pickClasses(g);
      const int groups = static_cast<int>(classes.size());
      const bool outer = g.chance(30);
      statementShape shape;
      const statement st = makeStatement(g, groups, outer, false, shape);
      SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + st.text);
      std::vector<rowkey> want;
      const int innerGroups = static_cast<int>(shape.inner.size());
      joined j(static_cast<std::size_t>(groups), nullptr);
      const auto rowsOf = [&](int group) -> const std::vector<row>& {
        return rows_[static_cast<std::size_t>(classes[static_cast<std::size_t>(group - 1)])];
      };
      const auto emit = [&] {
        rowkey k;
        for (const row* r : j) k.push_back(r != nullptr ? r->seq : 0);
        want.push_back(k);
      };
      std::function<void(int)> walk = [&](int k) {
        if (k == innerGroups) {
          if (!st.where(j)) return;
          if (!outer) {
            emit();
            return;
          }
          // The WHERE part reads only the inner groups; the ON part decides the match.
          const std::size_t o = static_cast<std::size_t>(shape.optional - 1);
          bool matched = false;
          for (const row& c : rowsOf(shape.optional)) {
            j[o] = &c;
            if (st.on(j)) {
              matched = true;
              emit();
            }
          }
          j[o] = nullptr;
          if (!matched) emit();
          return;
        }
        const int group = shape.inner[static_cast<std::size_t>(k)];
        for (const row& r : rowsOf(group)) {
          j[static_cast<std::size_t>(group - 1)] = &r;
          walk(k + 1);
        }
        j[static_cast<std::size_t>(group - 1)] = nullptr;
      };
      walk(0);
      std::sort(want.begin(), want.end());
      for (bool plan : {true, false}) {
        std::vector<rowkey> got = run(classes, st.feed, nullptr, plan);
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, want) << (plan ? "planned" : "as given");
      }
    }
  }
}

}  // namespace

namespace {

// The order chooser on the shape of a school: pupils (2,000), classes (40, a unique
// key), grades (30,000), pupils joined to their class and to their grades, each
// equality served by an index on either side.
struct schoolShape {
  std::vector<dmjoinorder::file> files;
  std::vector<dmjoinorder::link> links;
  static constexpr std::size_t pupils = 0, classes = 1, grades = 2;
  schoolShape() {
    files.resize(3);
    files[pupils].records = files[pupils].kept = files[pupils].reads = 2000;
    files[classes].records = files[classes].kept = files[classes].reads = 40;
    files[grades].records = files[grades].kept = files[grades].reads = 30000;
    dmjoinorder::link byClass;
    byClass.a = pupils;
    byClass.b = classes;
    byClass.equality = true;
    byClass.reachA = {true, true, 50};  // a class's pupils
    byClass.reachB = {true, true, 1};   // a pupil's class
    dmjoinorder::link byPupil;
    byPupil.a = pupils;
    byPupil.b = grades;
    byPupil.equality = true;
    byPupil.reachA = {true, true, 1};
    byPupil.reachB = {true, true, 15};
    links = {byClass, byPupil};
  }
};

std::vector<std::vector<std::size_t>> permutations(std::size_t n) {
  std::vector<std::size_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = i;
  std::vector<std::vector<std::size_t>> out;
  do out.push_back(p);
  while (std::next_permutation(p.begin(), p.end()));
  return out;
}

TEST(JoinOrderChooser, TheSchoolJoinIsNeverACrossProductInAnyWrittenOrder) {
  const schoolShape s;
  double best = std::numeric_limits<double>::infinity();
  for (const auto& p : permutations(3)) best = std::min(best, dmjoinorder::cost(s.files, s.links, p));
  for (const auto& written : permutations(3)) {
    const std::vector<std::size_t> chosen = dmjoinorder::choose(s.files, s.links, written);
    SCOPED_TRACE(::testing::PrintToString(written));
    ASSERT_EQ(chosen.size(), 3u);
    // The grades are reached from their pupils, never read whole first or beside the
    // classes alone.
    EXPECT_NE(chosen[0], schoolShape::grades);
    EXPECT_FALSE(chosen[0] == schoolShape::classes && chosen[1] == schoolShape::grades);
    EXPECT_LE(dmjoinorder::cost(s.files, s.links, chosen), best * dmjoinorder::keptWithin);
  }
}

TEST(JoinOrderChooser, ANarrowedClassComesFirstAndFixedOrdersHold) {
  schoolShape s;
  // One grade by its unique number: the grades first, then the pupil, then the class.
  s.files[schoolShape::grades].kept = s.files[schoolShape::grades].reads = 1;
  EXPECT_EQ(dmjoinorder::choose(s.files, s.links, {0, 1, 2}), (std::vector<std::size_t>{2, 0, 1}));
  // The classes' value is the pupils' (a calculation that cannot be turned round):
  // the pupils first whatever it costs.
  s.links[0].onlyAFirst = true;
  s.files[schoolShape::classes].kept = s.files[schoolShape::classes].reads = 1;
  const std::vector<std::size_t> chosen = dmjoinorder::choose(s.files, s.links, {0, 1, 2});
  ASSERT_EQ(chosen.size(), 3u);
  EXPECT_LT(std::find(chosen.begin(), chosen.end(), 0u), std::find(chosen.begin(), chosen.end(), 1u));
  // A file that must come after another does.
  s.files[0].after = {2};
  const std::vector<std::size_t> after = dmjoinorder::choose(s.files, s.links, {2, 0, 1});
  EXPECT_EQ(after.front(), 2u);
  EXPECT_EQ(dmjoinorder::cost(s.files, s.links, {0, 1, 2}), std::numeric_limits<double>::infinity());
}

TEST(JoinOrderChooser, TheWrittenOrderStaysWhenNothingIsBetter) {
  // Two files of one size joined both ways alike: either order costs the same.
  std::vector<dmjoinorder::file> files(2);
  files[0].records = files[0].kept = files[0].reads = 100;
  files[1] = files[0];
  dmjoinorder::link l;
  l.a = 0;
  l.b = 1;
  l.equality = true;
  l.reachA = l.reachB = {true, false, 1};
  EXPECT_EQ(dmjoinorder::choose(files, {l}, {1, 0}), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(dmjoinorder::choose(files, {l}, {0, 1}), (std::vector<std::size_t>{0, 1}));
}

TEST(JoinOrderChooser, ManyFilesAreOrderedOneAtATime) {
  // A chain of twelve files, each joined to the next by an index on the later one, the
  // last one narrowed: the chain is read from its narrow end.
  const std::size_t n = 12;
  std::vector<dmjoinorder::file> files(n);
  std::vector<dmjoinorder::link> links;
  for (std::size_t i = 0; i < n; ++i) files[i].records = files[i].kept = files[i].reads = 1000;
  files[n - 1].kept = files[n - 1].reads = 1;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    dmjoinorder::link l;
    l.a = i;
    l.b = i + 1;
    l.equality = true;
    l.reachA = l.reachB = {true, false, 1};
    links.push_back(l);
  }
  std::vector<std::size_t> written(n);
  for (std::size_t i = 0; i < n; ++i) written[i] = i;
  const std::vector<std::size_t> chosen = dmjoinorder::choose(files, links, written);
  ASSERT_EQ(chosen.size(), n);
  EXPECT_EQ(chosen.front(), n - 1);
  std::vector<std::size_t> sorted = chosen;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, written);
}

}  // namespace
