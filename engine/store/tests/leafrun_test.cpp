// Steps through an index take the entries of the node they stand in from a copy of
// it (dmindex's node run) while the node is unchanged: every step must give what a
// step through the tree gives, also where the node changed between two steps (a
// record removed or added, the node split, an update dropped), where two cursors
// take turns on one index, backward, and where a scan ends inside a node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/storagecodes.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmsearch.h"
#include "slottest.h"

namespace {

using slottest::nameNumberRecord;
using slottest::recordNumber;
using slottest::SlotTest;
using slottest::update;

// Enough records for several nodes on every index (the sequence index's nodes hold 63
// entries, the name index's 14).
constexpr std::int32_t records = 600;

std::string nameOf(std::int32_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "Name %05d", static_cast<int>(number));
  return text;
}

// The indexes a case walks: the sequence index, by name, by number.
enum class walked { sequence = 0, name = 1, number = 2 };

struct walkcase {
  walked index;
  bool forward;
  const char* what;
};

constexpr walkcase walkCases[] = {
    {walked::sequence, true, "sequence index, forward"},
    {walked::sequence, false, "sequence index, backward"},
    {walked::name, true, "name index, forward"},
    {walked::name, false, "name index, backward"},
    {walked::number, true, "number index, forward"},
    {walked::number, false, "number index, backward"},
};

class LeafRun : public SlotTest {
 protected:
  // A class of the numbers [0, records) named by nameOf, loaded in ascending order.
  void SetUp() override {
    SlotTest::SetUp();
    dmfile* f = create();
    ASSERT_NE(f, nullptr) << lastOpen_;
    update u(*manager_, f);
    ASSERT_NO_FATAL_FAILURE(slottest::addClass(u, "Klasse", records, nameOf));
    ASSERT_EQ(u.commit(), 0);
    file_ = reopen();
    ASSERT_NE(file_, nullptr);
    slot_ = openSlot();
    ASSERT_NE(slot_, nullptr);
  }

  dmslot* openSlot() {
    dataContext ctx(manager_.get());
    dmslot* s = nullptr;
    if (slotsetof(*file_)->findslotbyname(ctx, "Klasse", true, s) != dmlookup::found) return nullptr;
    return s;
  }

  dmindex& indexOf(walked w) { return *slot_->indexes()[static_cast<std::size_t>(w)]; }

  // Steps once: the number of the record reached, or -1 at the end (a failure is
  // reported and ends the walk too).
  std::int32_t step(dataContext& ctx, walked w, bool forward, dmrecord& rec, bool first) {
    const dmSeek mode = first ? (forward ? dmSeek::first : dmSeek::last)
                              : (forward ? dmSeek::next : dmSeek::previous);
    const dmfound st = slot_->find(ctx, mode, indexOf(w), rec);
    if (st == dmfound::record || st == dmfound::equalKey) return recordNumber(rec);
    EXPECT_EQ(st, dmfound::noMore) << ctx.error();
    return -1;
  }

  // The numbers from the record `rec` stands on (after `count` steps from the start
  // were taken already) to the end.
  std::vector<std::int32_t> rest(dataContext& ctx, walked w, bool forward, dmrecord& rec) {
    std::vector<std::int32_t> out;
    for (std::int32_t n = step(ctx, w, forward, rec, false); n >= 0;
         n = step(ctx, w, forward, rec, false)) {
      out.push_back(n);
      if (out.size() > 10 * records) break;
    }
    return out;
  }

  // The numbers in index order, from the tree's own walk (which takes no run).
  std::vector<std::int32_t> treeOrder(dataContext& ctx, walked w, bool forward) {
    std::vector<std::int32_t> out;
    EXPECT_EQ(indexOf(w).walk(ctx, [&](const std::uint8_t*, const recptr& at) {
      dmrecord r;
      EXPECT_EQ(slot_->fetchrecord(ctx, at, r), 0);
      out.push_back(recordNumber(r));
      return true;
    }),
              0);
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
  }

  // The record of this number, read through the number index.
  dmrecord byNumber(dataContext& ctx, std::int32_t n) {
    return slottest::findByNumber(ctx, *slot_, indexOf(walked::number), n);
  }

  void remove(std::int32_t n) {
    update u(*manager_, file_);
    dmrecord r = byNumber(u.ctx, n);
    ASSERT_EQ(slot_->removerecord(u.ctx, r), 0) << u.ctx.error();
    ASSERT_EQ(u.commit(), 0);
  }

  void insert(const std::string& name, std::int32_t n) {
    update u(*manager_, file_);
    dmrecord r = nameNumberRecord(name, n);
    ASSERT_EQ(slot_->insertrecord(u.ctx, r), 0) << u.ctx.error();
    ASSERT_EQ(u.commit(), 0);
  }

  dmfile* file_ = nullptr;
  dmslot* slot_ = nullptr;
};

// Every index, both directions: the steps give the tree's order, every record once.
TEST_F(LeafRun, StepsGiveTheTreesOrder) {
  dataContext ctx(manager_.get());
  for (const walkcase& c : walkCases) {
    SCOPED_TRACE(c.what);
    dmrecord rec;
    std::vector<std::int32_t> seen{step(ctx, c.index, c.forward, rec, true)};
    const std::vector<std::int32_t> after = rest(ctx, c.index, c.forward, rec);
    seen.insert(seen.end(), after.begin(), after.end());
    EXPECT_EQ(seen, treeOrder(ctx, c.index, c.forward));
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(records));
    EXPECT_EQ(ctx.error(), 0);
  }
}

// Records removed between two steps, in the node the cursor stands in: the one it
// stands on, the next one and one a few entries on; the steps go on with the records
// that are left, none removed is met.
TEST_F(LeafRun, RecordsRemovedBetweenStepsAreNotMet) {
  for (const walkcase& c : walkCases) {
    SCOPED_TRACE(c.what);
    dataContext ctx(manager_.get());
    const std::vector<std::int32_t> order = treeOrder(ctx, c.index, c.forward);
    // 30 steps in: the cursor stands in the middle of a node.
    dmrecord rec;
    std::int32_t at = step(ctx, c.index, c.forward, rec, true);
    for (int i = 0; i < 30; ++i) at = step(ctx, c.index, c.forward, rec, false);
    const auto where = std::find(order.begin(), order.end(), at);
    ASSERT_NE(where, order.end());
    const std::vector<std::int32_t> gone{at, *(where + 1), *(where + 4)};
    for (const std::int32_t n : gone) remove(n);
    std::vector<std::int32_t> expected;
    for (auto it = where + 1; it != order.end(); ++it)
      if (std::find(gone.begin(), gone.end(), *it) == gone.end()) expected.push_back(*it);
    EXPECT_EQ(rest(ctx, c.index, c.forward, rec), expected);
    EXPECT_EQ(ctx.error(), 0);
    // The next case starts on a full class again.
    for (const std::int32_t n : gone) insert(nameOf(n), n);
  }
}

// Records added between two steps right after the cursor's entry, enough of them to
// split its node: each is met, in order.
TEST_F(LeafRun, RecordsAddedBetweenStepsAreMetAlsoWhenTheNodeSplits) {
  dataContext ctx(manager_.get());
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    dmrecord rec;
    std::int32_t at = step(ctx, walked::name, forward, rec, true);
    for (int i = 0; i < 20; ++i) at = step(ctx, walked::name, forward, rec, false);
    ASSERT_GE(at, 0);
    // Names between the cursor's and the next one's (forward) or the one before.
    const std::int32_t base = forward ? 1000 : 2000;
    std::vector<std::int32_t> added;
    for (int i = 0; i < 40; ++i) {
      const std::string name = nameOf(forward ? at : at - 1) + "-" + std::to_string(10 + i);
      insert(name, base + i);
      added.push_back(base + i);
    }
    if (!forward) std::reverse(added.begin(), added.end());
    const std::vector<std::int32_t> order = treeOrder(ctx, walked::name, forward);
    const auto where = std::find(order.begin(), order.end(), at);
    ASSERT_NE(where, order.end());
    const std::vector<std::int32_t> after = rest(ctx, walked::name, forward, rec);
    EXPECT_EQ(after, std::vector<std::int32_t>(where + 1, order.end()));
    ASSERT_GE(after.size(), added.size());
    EXPECT_EQ(std::vector<std::int32_t>(after.begin(), after.begin() + 40), added);
    EXPECT_EQ(ctx.error(), 0);
  }
}

// Two cursors taking turns on one index each get the whole order: a step from an
// entry that is not the one the run ended on goes through the tree.
TEST_F(LeafRun, TwoCursorsTakingTurnsEachGetTheWholeOrder) {
  dataContext ctx(manager_.get());
  for (const walkcase& c : walkCases) {
    SCOPED_TRACE(c.what);
    dmrecord a, b;
    std::vector<std::int32_t> seenA{step(ctx, c.index, c.forward, a, true)};
    std::vector<std::int32_t> seenB;
    // The second cursor starts 7 entries behind the first and takes two steps for its one.
    for (int i = 0; i < 7; ++i) seenA.push_back(step(ctx, c.index, c.forward, a, false));
    seenB.push_back(step(ctx, c.index, c.forward, b, true));
    for (;;) {
      const std::int32_t na = step(ctx, c.index, c.forward, a, false);
      if (na >= 0) seenA.push_back(na);
      std::int32_t nb = step(ctx, c.index, c.forward, b, false);
      if (nb >= 0) seenB.push_back(nb);
      if (nb >= 0) nb = step(ctx, c.index, c.forward, b, false);
      if (nb >= 0) seenB.push_back(nb);
      if (na < 0 && nb < 0) break;
    }
    const std::vector<std::int32_t> order = treeOrder(ctx, c.index, c.forward);
    EXPECT_EQ(seenA, order);
    EXPECT_EQ(seenB, order);
  }
}

// An update that removes a record, or renames it away from the cursor's node (a
// rewrite of the same length, which leaves the class's header as it was), and then
// steps (the node copied as the update left it), and is dropped: the record is back
// in its place, and the cursor meets it.
TEST_F(LeafRun, AStepAfterADroppedUpdateMeetsWhatTheUpdateHadTakenAway) {
  for (const bool rename : {false, true}) {
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(std::string(rename ? "renamed" : "removed") + (forward ? ", forward" : ", backward"));
      dataContext ctx(manager_.get());
      const std::vector<std::int32_t> order = treeOrder(ctx, walked::name, forward);
      dmrecord rec;
      std::int32_t at = step(ctx, walked::name, forward, rec, true);
      for (int i = 0; i < 5; ++i) at = step(ctx, walked::name, forward, rec, false);
      const auto where = std::find(order.begin(), order.end(), at);
      ASSERT_NE(where, order.end());
      const std::int32_t away = *(where + 3);
      {
        update u(*manager_, file_);
        dmrecord gone = byNumber(u.ctx, away);
        if (rename) {
          std::string name = nameOf(away);
          name[1] = forward ? 'z' : 'A';  // past the last name (forward), before the first
          gone.image = nameNumberRecord(name, away).image;
          ASSERT_EQ(slot_->rewriterecord(u.ctx, gone), 0) << u.ctx.error();
        } else {
          ASSERT_EQ(slot_->removerecord(u.ctx, gone), 0) << u.ctx.error();
        }
        // A step inside the update copies the node without the record.
        dmrecord inside = rec;
        ASSERT_EQ(slot_->find(u.ctx, forward ? dmSeek::next : dmSeek::previous, indexOf(walked::name), inside),
                  dmfound::record);
        EXPECT_EQ(recordNumber(inside), *(where + 1));
        rec = inside;
        u.ctx.finish(false).ignore();
      }
      EXPECT_EQ(rest(ctx, walked::name, forward, rec), std::vector<std::int32_t>(where + 2, order.end()));
      EXPECT_EQ(ctx.error(), 0);
    }
  }
}

// A search whose index range ends inside a node ends there, on each side, forward and
// by a descending order.
TEST_F(LeafRun, ARangeEndingInsideANodeEndsThere) {
  struct rangecase {
    std::int32_t low, high;
    bool descending;
  };
  const rangecase cases[] = {{5, 40, false}, {5, 40, true}, {130, 131, false}, {0, 599, true}, {598, 700, false}};
  for (const rangecase& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high) + (c.descending ? " descending" : ""));
    dataContext ctx(manager_.get());
    auto tree = std::make_unique<dmcondtree>();
    ASSERT_EQ(tree->convert(conditem::begin), 0);
    ASSERT_EQ(tree->compare(condop::greaterEqual, condfield{1, 2}, condvalue::integer(c.low)), 0);
    ASSERT_EQ(tree->convert(conditem::andJoin), 0);
    ASSERT_EQ(tree->compare(condop::lessEqual, condfield{1, 2}, condvalue::integer(c.high)), 0);
    ASSERT_EQ(tree->convert(conditem::end), 0);
    std::vector<dmsortfield> sort{dmsortfield{condfield{1, 2}, scInteger, 0, c.descending, false}};
    std::unique_ptr<dmsearch> plan;
    ASSERT_EQ(dmsearch::make(ctx, {slot_}, std::move(tree), &sort, dmsearchoptions{}, plan), 0) << ctx.error();
    EXPECT_TRUE(plan->indexordered());
    std::vector<std::int32_t> seen;
    for (errnum e = plan->fetch(dmfetch::first, false, false); e == 0; e = plan->fetch(dmfetch::next, false, false))
      seen.push_back(recordNumber(plan->current(1).record()));
    std::vector<std::int32_t> expected;
    for (std::int32_t n = c.low; n <= std::min(c.high, records - 1); ++n) expected.push_back(n);
    if (c.descending) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(ctx.error(), 0);
  }
}

}  // namespace
