// search_bench: the search layer over a generated data file.
//
//   search_bench [RECORDS] [SORTRECORDS] [FOLDER]
//
// 1. builds a class of RECORDS pupils (default 100,000: 1 id, unique index; 2 name,
//    index; 3 score, index, null on every 7th; 4 grade, no index) and a class of
//    marks connected to it (one or two for two of every three pupils);
// 2. checks 120 random conditions (=, <, <=, >, >=, <>, BETWEEN, LIKE with _ and %,
//    IS NULL, AND, OR, NOT; every third one joining pupils to their marks) sorted by
//    score or name and id, against a brute-force filter of the same rows: the rows
//    and their order must be equal (exit 1 otherwise);
// 3. indexed range: 2,000 ranges of 50 ids through the id index: rows per second and
//    blocks asked of the cache per row;
// 4. full scan: a condition no index serves (name LIKE '%n4%'), records per second;
// 5. sorted scan: a class of SORTRECORDS pupils (default 300,000) ORDER BY the
//    unindexed grade and the id: checks that every row comes, in order; rows per
//    second.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/charset.h"
#include "engine/base/config.h"
#include "engine/base/errors.h"
#include "engine/base/storagecodes.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmcond.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmformat.h"
#include "engine/store/dmlike.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmsearch.h"
#include "engine/store/dmslot.h"
#include "engine/store/dmslotset.h"
#include "engine/store/storeservices.h"
#include "bench/storebenchsetup.h"
#include "engine/store/tests/condbrute.h"

namespace {

using condbrute::cmp3;
using condbrute::holds;
using condbrute::likeRef;

// Field numbers are the 1-based positions in which build adds the values to a row, so reordering
// the add calls there means changing these too. The random conditions never pick fGrade, because
// leaf draws only fields 1 to 3.
constexpr int fId = 1, fName = 2, fScore = 3, fGrade = 4;
constexpr int fMarkId = 1, fMarkValue = 2;
// Records inserted per dataContext: with 100,000 records build goes through 20 contexts, each
// finished before the next one opens.
constexpr int batch = 5000;

// The in-memory twin of a stored pupil. id equals its index in store::p, an empty score stands for
// the stored null, and seq is the sequence number the record has after its insert.
struct pupil {
  std::int32_t id;
  std::string name;
  std::optional<std::int32_t> score;
  std::int32_t grade;
  std::uint32_t seq;
};
// pupil holds the id of the owning pupil, which doubles as an index into store::p. The stored
// record carries that pupil's sequence number instead.
struct mark {
  std::int32_t id, value, pupil;
};

using clk = std::chrono::steady_clock;
double since(clk::time_point t) {
  return std::chrono::duration<double>(clk::now() - t).count();
}

// Same number, same name: 10 gives stem 10 "Horn", letter 'a' (130 % 26 = 0) and "10", so
// "Horna10". Names repeat after 15,132 numbers, which is why a sort by name also needs the id. The
// shortest is 6 characters long, and leaf relies on that when it cuts patterns out of a name.
std::string nameOf(int i) {
  static const char* stems[] = {"Abel", "Adler", "Bauer", "Berg", "Brandt", "Busch",
                                "Engel", "Frank", "Graf", "Hahn", "Horn", "Jung"};
  std::string s = stems[(i * 7) % 12];
  s += static_cast<char>('a' + (i * 13) % 26);
  s += std::to_string(i % 97);
  return s;
}

// What build leaves behind: the open file and, in p and m, the same rows as plain vectors for the
// brute-force check. The raw pointers are filled by build and not freed here.
struct store {
  std::unique_ptr<dmmanager> manager;
  dmfile* file = nullptr;
  dmslot* pupils = nullptr;
  dmslot* marks = nullptr;
  std::vector<pupil> p;
  std::vector<mark> m;
};

// One generator state serves both the data and the conditions, so a run repeats exactly for the
// same arguments, and an added or removed draw shifts all that follow.
std::uint32_t seedState = 4711;
// Drops the low 8 bits, which have short cycles in a generator of this kind, and keeps 23 bits.
// The result is 0 to 8,388,607, never negative, so callers can apply % directly.
std::int32_t rnd() {
  seedState = seedState * 1103515245u + 12345u;
  return static_cast<std::int32_t>((seedState >> 8) & 0x7FFFFF);
}

int build(store& s, const std::string& path, int n, bool withMarks) {
  errnum e = 0;
  s.manager = std::make_unique<dmmanager>(e);
  if (e != 0) return 1;
  {
    dataContext ctx(s.manager.get());
    if (s.manager->createdatabase(ctx, path.c_str(), nullptr, 0, true) != 0) return 1;
  }
  {
    dataContext ctx(s.manager.get());
    if (s.manager->openfile(ctx, s.file, path.c_str(), nullptr) != 0) return 1;
  }
  {
    dataContext ctx(s.manager.get());
    ctx.activate().ignore();
    s.file->beginupdate(ctx, true).ignore();
    std::vector<dmindexdef> pi{
        {"byId", idxFlagUnique, {dmsegdef{fId, 4, 0, 0, 0, false, false}}},
        {"byName", 0, {dmsegdef{fName, 1, 40, 0, 0, false, false}}},
        {"byScore", 0, {dmsegdef{fScore, 4, 0, 0, 0, false, false}}}};
    std::vector<dmindexdef> mi{{"byPupil", 0, {dmsegdef{-2, 6, 0, 0, 0, false, false}}}};
    if (slotsetof(*s.file)->openslot(ctx, "PUPIL", {}, pi, s.pupils) != 0) return 1;
    if (slotsetof(*s.file)->openslot(ctx, "MARK", {}, mi, s.marks) != 0) return 1;
    if (ctx.finish(true) != 0) return 1;
  }
  for (int from = 0; from < n; from += batch) {
    dataContext ctx(s.manager.get());
    ctx.activate().ignore();
    s.file->beginupdate(ctx, true).ignore();
    for (int i = from; i < std::min(n, from + batch); ++i) {
      // Grades run from 0 to 4999, so with 300,000 pupils about 60 share each one and the sorted
      // scan needs the id to settle the order.
      pupil x{i, nameOf(i), std::nullopt, rnd() % 5000, 0};
      // Pupils 3, 10, 17 and so on keep a null score and also skip this draw.
      if (i % 7 != 3) x.score = rnd() % 1000;
      // Values are added in field order. A missing score is written as an explicit null, which
      // holds place 3 so that the grade stays field 4.
      rowwriter w(1);
      w.addinteger(4, x.id);
      w.addtext(x.name);
      if (x.score) w.addinteger(4, *x.score);
      else w.addnull(4);
      w.addinteger(4, x.grade);
      dmrecord r;
      r.image = w.finish();
      if (s.pupils->insertrecord(ctx, r) != 0) return 1;
      // The sequence number is read after insertrecord and before the marks are written, since
      // they link to their pupil through it.
      x.seq = r.sequence();
      s.p.push_back(x);
      // Pupil 1 gets two marks, pupil 2 one, pupil 3 none.
      if (!withMarks || i % 3 == 0) continue;
      for (int k = 0; k < 1 + i % 2; ++k) {
        // The running size of s.m gives mark ids without gaps across batches; the push_back below
        // must follow each insert to keep them unique. Values lie between 1 and 6.
        mark y{static_cast<std::int32_t>(s.m.size()), rnd() % 6 + 1, i};
        rowwriter mw(2);
        mw.setsysvalue(2, x.seq);
        mw.addinteger(4, y.id);
        mw.addinteger(4, y.value);
        dmrecord mr;
        mr.image = mw.finish();
        if (s.marks->insertrecord(ctx, mr) != 0) return 1;
        s.m.push_back(y);
      }
    }
    if (ctx.finish(true) != 0) return 1;
  }
  return 0;
}

// Reads the field as a 4-byte big-endian key. A null or a value of another length gives -1, which
// cannot be mistaken for an id or grade, as those start at 0.
std::int32_t intField(dmrecview& v, int field) {
  std::uint8_t b[4] = {};
  int length = 0;
  bool present = false;
  v.keyvalue(field, scInteger, b, 4, length, present);
  return present && length == 4 ? static_cast<std::int32_t>(getBE32(b)) : -1;
}

// ---- random conditions and their brute-force filter ----

struct cexpr {
  // both and either use kids[0] and kids[1], negate uses kids[0] only, and a leaf uses the other
  // members instead of kids.
  enum kind { leaf, both, either, negate } k = leaf;
  // 1 means the pupil and 2 the mark, matching the order of the slots verify hands to the search.
  int group = 1, field = fId;
  condop op = condop::equal;
  // high is read only when between is set; the range includes both ends.
  std::int32_t value = 0, high = 0;
  bool between = false;
  std::string text;
  std::vector<cexpr> kids;
};



// Decides by plain recursion whether a row meets the condition. m may be null only if no leaf has
// group 2; verify keeps to this, as leaf produces such leaves only for joins.
bool brute(const cexpr& e, const pupil& p, const mark* m) {
  switch (e.k) {
    case cexpr::both: return brute(e.kids[0], p, m) && brute(e.kids[1], p, m);
    case cexpr::either: return brute(e.kids[0], p, m) || brute(e.kids[1], p, m);
    case cexpr::negate: return !brute(e.kids[0], p, m);
    case cexpr::leaf: break;
  }
  if (e.group == 2) return holds(e.op, cmp3(m->value, e.value));
  if (e.field == fName) {
    // An empty pattern or an empty name matches nothing.
    if (e.op == condop::like) return !e.text.empty() && !p.name.empty() && likeRef(e.text, 0, p.name, 0);
    const int c = p.name.compare(e.text);
    // compare promises only a sign, so its result is reduced to -1, 0 or 1 before holds sees it.
    return holds(e.op, c < 0 ? -1 : (c > 0 ? 1 : 0));
  }
  if (e.field == fScore) {
    // A null score is in no range. That agrees with feed, which sends the range as >= and <=: a
    // null counts as lower and fails the first.
    if (e.between) return p.score && *p.score >= e.value && *p.score <= e.high;
    if (e.op == condop::isNull) return !p.score;
    // A null counts as lower than the compared value, so it meets score < 500 and score <> 500 but
    // not score = 500 or score > 500.
    return holds(e.op, p.score ? cmp3(*p.score, e.value) : -1);
  }
  if (e.between) return p.id >= e.value && p.id <= e.high;
  return holds(e.op, cmp3(p.id, e.value));
}

// Writes the expression into the engine's tree as a bracketed infix sequence and stops at the
// first error. Each operand of AND and OR gets its own brackets, so the nesting does not depend on
// precedence: either(a, both(b, c)) becomes (a) OR ((b) AND (c)).
errnum feed(dmcondtree& t, const cexpr& e) {
  errnum r = 0;
  auto bracketed = [&](const cexpr& x) -> errnum {
    if (const errnum a = t.convert(conditem::openBracket)) return a;
    if (const errnum a = feed(t, x)) return a;
    return t.convert(conditem::closeBracket);
  };
  switch (e.k) {
    case cexpr::both:
    case cexpr::either:
      if ((r = bracketed(e.kids[0])) != 0) return r;
      if ((r = t.convert(e.k == cexpr::both ? conditem::andJoin : conditem::orJoin)) != 0) return r;
      return bracketed(e.kids[1]);
    case cexpr::negate:
      // openNegated opens the bracket and negates it in one item, so an ordinary closeBracket ends
      // it.
      if ((r = t.convert(conditem::openNegated)) != 0) return r;
      if ((r = feed(t, e.kids[0])) != 0) return r;
      return t.convert(conditem::closeBracket);
    case cexpr::leaf: break;
  }
  const condfield f{static_cast<std::int16_t>(e.group), static_cast<std::int16_t>(e.field)};
  // A range goes in as two comparisons in a bracket of their own: 250 to 260 becomes (score >= 250
  // AND score <= 260).
  if (e.between) {
    if ((r = t.convert(conditem::openBracket)) != 0) return r;
    if ((r = t.compare(condop::greaterEqual, f, condvalue::integer(e.value))) != 0) return r;
    if ((r = t.convert(conditem::andJoin)) != 0) return r;
    if ((r = t.compare(condop::lessEqual, f, condvalue::integer(e.high))) != 0) return r;
    return t.convert(conditem::closeBracket);
  }
  // The integer type fits because leaf asks for null only on the score.
  if (e.op == condop::isNull) return t.compare(e.op, f, condvalue::null(scInteger));
  if (e.group == 1 && e.field == fName) return t.compare(e.op, f, condvalue::text(e.text));
  return t.compare(e.op, f, condvalue::integer(e.value));
}

// Gives 0 to n - 1; n must be above zero, as it is the divisor.
int below(int n) { return rnd() % n; }

// Draws one comparison. In a join one leaf in three tests the mark's value; the others test id,
// name or score, with operands taken from the ranges the data uses so that conditions tend to hit
// rows.
cexpr leaf(int n, bool join) {
  static const condop ops[] = {condop::equal, condop::less, condop::lessEqual,
                               condop::greater, condop::greaterEqual, condop::notEqual};
  cexpr e;
  if (join && below(3) == 0) {
    e.group = 2;
    e.field = fMarkValue;
    e.op = ops[below(6)];
    e.value = 1 + below(6);
    return e;
  }
  e.field = 1 + below(3);
  e.op = ops[below(6)];
  if (e.field == fName) {
    e.text = nameOf(below(n));
    const int pick = below(4);
    // From "Horna10" the three picks can make "Hor%", "%10" and "Ho_na%". The fourth pick keeps
    // the full name with the comparison already drawn.
    if (pick == 0) { e.op = condop::like; e.text = e.text.substr(0, 1 + static_cast<std::size_t>(below(4))) + "%"; }
    if (pick == 1) { e.op = condop::like; e.text = "%" + e.text.substr(e.text.size() - 2); }
    if (pick == 2) { e.op = condop::like; e.text = e.text.substr(0, 2) + "_" + e.text.substr(3, 2) + "%"; }
  } else if (e.field == fScore) {
    e.value = below(1000);
    // The null test comes first and replaces the comparison; a range is drawn only when it was not
    // chosen. high may pass 999, which merely leaves the range open at the top.
    if (below(6) == 0) e.op = condop::isNull;
    else if (below(4) == 0) { e.between = true; e.high = e.value + below(30); }
  } else {
    e.value = below(n);
    if (below(3) == 0) { e.between = true; e.high = e.value + below(500); }
  }
  return e;
}

// Two picks in five give a leaf, the others AND, OR or NOT with one level less. At depth 0 only
// leaves are made, so the depth of 3 used by verify allows at most 8 of them.
cexpr tree(int n, int depth, bool join) {
  const int pick = depth <= 0 ? 0 : below(5);
  if (pick <= 1) return leaf(n, join);
  cexpr e;
  if (pick == 4) {
    e.k = cexpr::negate;
    e.kids.push_back(tree(n, depth - 1, join));
    return e;
  }
  e.k = pick == 2 ? cexpr::both : cexpr::either;
  // Two separate statements fix the order of the draws, and with it the condition a seed leads to.
  e.kids.push_back(tree(n, depth - 1, join));
  e.kids.push_back(tree(n, depth - 1, join));
  return e;
}

// Each round runs one random condition through the engine and through brute, then compares the id
// pairs position by position. The first difference or engine error ends it with 1.
int verify(store& s, dataContext& ctx, int rounds) {
  const int n = static_cast<int>(s.p.size());
  long rows = 0;
  const auto t0 = clk::now();
  for (int round = 0; round < rounds; ++round) {
    const bool join = round % 3 == 2;
    const cexpr e = tree(n, 3, join);
    auto t = std::make_unique<dmcondtree>();
    if (t->convert(conditem::begin) != 0) return 1;
    // The connection is joined by AND to a bracket around the whole condition. Without the
    // bracket, an OR at the top could admit pairs of a pupil and a mark that do not belong
    // together.
    if (join && (t->connection(condop::connected, 2, 1, 1, 0) != 0 ||
                 t->convert(conditem::andJoin) != 0 || t->convert(conditem::openBracket) != 0))
      return 1;
    if (feed(*t, e) != 0) return 1;
    if (join && t->convert(conditem::closeBracket) != 0) return 1;
    if (t->convert(conditem::end) != 0) return 1;
    const bool byName = below(2) == 0, desc = below(2) == 0;
    std::vector<dmsortfield> sort;
    const condfield pf{1, static_cast<std::int16_t>(byName ? fName : fScore)};
    // Names and scores repeat, and a pupil can have two marks, so the ids are added until no two
    // rows tie; only then is there a single right order to compare with. All keys share one
    // direction because the reference reverses its whole key at once.
    sort.push_back(dmsortfield{pf, byName ? scText : scInteger, byName ? 40 : 0, desc, false});
    sort.push_back(dmsortfield{condfield{1, fId}, scInteger, 0, desc, false});
    if (join) sort.push_back(dmsortfield{condfield{2, fMarkId}, scInteger, 0, desc, false});
    std::vector<dmslot*> files{s.pupils};
    if (join) files.push_back(s.marks);
    std::unique_ptr<dmsearch> q;
    if (const errnum er = dmsearch::make(ctx, files, std::move(t), &sort, {}, q); er != 0) {
      std::fprintf(stderr, "search %d: error %d\n", round, er.code);
      return 1;
    }
    std::vector<std::pair<int, int>> got, want;
    // The first fetch positions the search and next moves on until the status is not 0. Only
    // stNoMore counts as a normal end. Without a join the mark's id is -1 on both sides of the
    // comparison.
    errnum st = q->fetch(dmfetch::first, false, false);
    for (; st == 0; st = q->fetch(dmfetch::next, false, false))
      got.emplace_back(intField(q->current(1), fId), join ? intField(q->current(2), fMarkId) : -1);
    if (st != stNoMore) return 1;
    // Pointers into s.p and s.m stay valid because the vectors no longer change after build. A
    // join walks the marks, so pupils without marks yield no row.
    std::vector<std::pair<const pupil*, const mark*>> match;
    if (join) {
      for (const auto& m : s.m)
        if (brute(e, s.p[static_cast<std::size_t>(m.pupil)], &m))
          match.emplace_back(&s.p[static_cast<std::size_t>(m.pupil)], &m);
    } else {
      for (const auto& p : s.p)
        if (brute(e, p, nullptr)) match.emplace_back(&p, nullptr);
    }
    // The sort field not in use is set to a constant and so has no effect. A null score becomes
    // -1, below the real scores of 0 to 999.
    auto key = [&](const std::pair<const pupil*, const mark*>& r) {
      return std::make_tuple(byName ? r.first->name : std::string(),
                             byName ? 0 : (r.first->score ? *r.first->score : -1), r.first->id,
                             r.second != nullptr ? r.second->id : -1);
    };
    // Swapping the arguments reverses the order exactly, since no two keys are equal.
    std::sort(match.begin(), match.end(), [&](const auto& a, const auto& b) {
      return desc ? key(b) < key(a) : key(a) < key(b);
    });
    for (const auto& r : match) want.emplace_back(r.first->id, r.second ? r.second->id : -1);
    if (got != want) {
      std::fprintf(stderr, "condition %d%s: %zu rows, brute force %zu\n", round,
                   join ? " (join)" : "", got.size(), want.size());
      return 1;
    }
    rows += static_cast<long>(got.size());
  }
  std::printf("verify: %d random conditions (%d joins) over %d records: %ld rows, all equal "
              "to the brute-force filter and in order (%.1f s)\n",
              rounds, rounds / 3, n, rows, since(t0));
  return 0;
}

// Both ends are included, so lo = 100 and hi = 149 select 50 ids.
std::unique_ptr<dmcondtree> range(int lo, int hi) {
  auto t = std::make_unique<dmcondtree>();
  t->convert(conditem::begin).ignore();
  t->compare(condop::greaterEqual, condfield{1, fId}, condvalue::integer(lo)).ignore();
  t->convert(conditem::andJoin).ignore();
  t->compare(condop::lessEqual, condfield{1, fId}, condvalue::integer(hi)).ignore();
  t->convert(conditem::end).ignore();
  return t;
}

// Returns 0 only if all checks pass. Each store is declared before its context and searches, so
// these are destroyed first, while the manager still exists.
int runMain(const std::string& folder, int records, int sortRecords) {
  store s;
  auto t0 = clk::now();
  if (build(s, folder + "/SEARCH.DF1", records, true) != 0) {
    std::fprintf(stderr, "building the file failed\n");
    return 1;
  }
  std::printf("built %d pupils and %zu marks in %.1f s\n", records, s.m.size(), since(t0));
  dataContext ctx(s.manager.get());
  if (verify(s, ctx, 120) != 0) return 1;

  // Indexed range.
  constexpr int ranges = 2000, width = 50;
  long rows = 0;
  // Taken here so that the blocks asked for by build and verify stay out of the figure per row.
  const std::uint64_t b0 = s.manager->blockRequests();
  t0 = clk::now();
  for (int i = 0; i < ranges; ++i) {
    // With more than 50 records lo is at most records - 51, so the range ends within the ids and
    // yields 50 rows. For smaller files max keeps the divisor at 1 and lo at 0.
    const int lo = below(std::max(1, records - width));
    std::unique_ptr<dmsearch> q;
    if (dmsearch::make(ctx, {s.pupils}, range(lo, lo + width - 1), nullptr, {}, q) != 0) return 1;
    for (errnum st = q->fetch(dmfetch::first, false, false); st == 0;
         st = q->fetch(dmfetch::next, false, false))
      ++rows;
  }
  double secs = since(t0);
  std::printf("indexed range: %d ranges of %d ids, %ld rows, %.0f rows/s, %.2f blocks/row\n",
              ranges, width, rows, static_cast<double>(rows) / secs,
              static_cast<double>(s.manager->blockRequests() - b0) / static_cast<double>(rows));

  // Full scan: no index serves the condition.
  {
    auto t = std::make_unique<dmcondtree>();
    t->convert(conditem::begin).ignore();
    t->compare(condop::like, condfield{1, fName}, condvalue::text("%n4%")).ignore();
    t->convert(conditem::end).ignore();
    std::unique_ptr<dmsearch> q;
    if (dmsearch::make(ctx, {s.pupils}, std::move(t), nullptr, {}, q) != 0) return 1;
    // The clock starts after the search is made, so only fetching is timed here, whereas the
    // indexed ranges above include make. The rate is based on records examined, not hits.
    t0 = clk::now();
    long hits = 0;
    for (errnum st = q->fetch(dmfetch::first, false, false); st == 0;
         st = q->fetch(dmfetch::next, false, false))
      ++hits;
    secs = since(t0);
    std::printf("full scan: %d records, %ld hits, %.0f records/s\n", records, hits,
                static_cast<double>(records) / secs);
  }

  // Sorted scan over a larger class.
  store big;
  // A fresh seed makes the second class independent of how many numbers the steps before have
  // drawn.
  seedState = 99;
  t0 = clk::now();
  if (build(big, folder + "/SORT.DF1", sortRecords, false) != 0) return 1;
  std::printf("built %d pupils in %.1f s\n", sortRecords, since(t0));
  dataContext bctx(big.manager.get());
  std::vector<dmsortfield> sort{dmsortfield{condfield{1, fGrade}, scInteger, 0, false, false},
                                dmsortfield{condfield{1, fId}, scInteger, 0, false, false}};
  std::unique_ptr<dmsearch> q;
  t0 = clk::now();
  // No condition tree is passed, so all records qualify. The clock is already running, so work
  // done while the search is made counts towards the rate.
  if (const errnum er = dmsearch::make(bctx, {big.pupils}, nullptr, &sort, {}, q); er != 0) {
    std::fprintf(stderr, "sorted search: error %d\n", er.code);
    return 1;
  }
  long count = 0;
  std::pair<int, int> last{-1, -1};
  bool ordered = true;
  // Marks which ids came. The count alone would miss a row delivered twice in place of another;
  // together with this it proves that each came exactly once.
  std::vector<bool> seen(static_cast<std::size_t>(sortRecords), false);
  for (errnum st = q->fetch(dmfetch::first, false, false); st == 0;
       st = q->fetch(dmfetch::next, false, false)) {
    const int id = intField(q->current(1), fId);
    const std::pair<int, int> k{intField(q->current(1), fGrade), id};
    // Pairs compare by grade, then id. The start value of -1, -1 lies below any real row, so the
    // first one passes.
    if (k < last) ordered = false;
    last = k;
    if (id >= 0 && id < sortRecords) seen[static_cast<std::size_t>(id)] = true;
    ++count;
  }
  secs = since(t0);
  const bool complete = count == sortRecords && std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
  std::printf("sorted scan: ORDER BY an unindexed field over %d records: %ld rows, %s, %s, "
              "%.0f rows/s\n",
              sortRecords, count, complete ? "complete" : "INCOMPLETE",
              ordered ? "sorted" : "NOT SORTED", static_cast<double>(count) / secs);
  return complete && ordered ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi turns text that is not a number into 0, which the minimum of 10 below then rejects with
  // the usage line and exit code 2.
  const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int sortRecords = argc > 2 ? std::atoi(argv[2]) : 300000;
  if (records < 10 || sortRecords < 10) {
    std::fprintf(stderr, "usage: search_bench [RECORDS] [SORTRECORDS] [FOLDER]\n");
    return 2;
  }
  // A folder named by the caller is kept with its files, while the temporary one is removed at the
  // end.
  const bool keep = argc > 3;
  const std::optional<std::string> workFolder = storeBenchSetUp(keep ? argv[3] : "", "/tmp/velun-search-XXXXXX");
  if (!workFolder) return 1;
  const std::string& folder = *workFolder;
  // Stays 1 if the engine throws, so an exception also ends in a failing exit code.
  int status = 1;
  try {
    status = runMain(folder, records, sortRecords);
  } catch (const VLODBCexception&) {
    std::fprintf(stderr, "engine error\n");
  }
  // Runs after runMain has returned or thrown, when both stores are already destroyed, and also
  // after a failed run.
  if (!keep) std::system(("rm -rf '" + folder + "'").c_str());
  return status;
}
