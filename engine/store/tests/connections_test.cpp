// Connected slots as the engine makes them: a class whose stored definition names
// connected classes gets connection entries to be resolved by those names and one
// index per connection value; entries stored as -1, or naming a slot that is gone,
// lead to the slot of the named class once the header is read; and a search over
// connected files joins them by the stored connections and walks the connected file
// by its connection index.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "engine/base/storagecodes.h"
#include "engine/store/dmconnections.h"
#include "engine/store/dmfindcursor.h"
#include "engine/store/dmsearch.h"
#include "engine/store/dmslot.h"
#include "engine/store/fmtdef.h"
#include "slottest.h"

using namespace slottest;

namespace {

// A stored definition with one integer field and these connected class names.
std::vector<std::uint8_t> definitionConnectedTo(const std::vector<std::string>& names) {
  errnum e = 0;
  fmtdef def(e);
  EXPECT_EQ(e, 0);
  ftyp t;
  t.type = 26;
  def.settype(1, t);
  def.setfieldname(1, shortstr(255, "ID", csNative));
  for (const std::string& n : names) def.setname(shortstr(255, n.c_str(), csNative), true);
  std::vector<std::uint8_t> blob(static_cast<std::size_t>(def.getdisklen()));
  def.todisk(blob.data());
  return blob;
}

// A compared value of 0 that reads file group `group`.
class zeroReading final : public dmcondcalc {
 public:
  explicit zeroReading(int group) : group_(group) {}
  void evaluate(condrecords&, fval& out) override { out.setInteger(0); }
  bool reads(std::vector<int>& groups) const override {
    groups = {group_};
    return true;
  }

 private:
  int group_;
};

// Connection entries 1 to 12 beginning with these.
std::vector<std::int32_t> entries(std::initializer_list<std::int32_t> first) {
  std::vector<std::int32_t> out(first);
  out.resize(shConnectionCount, 0);
  return out;
}

std::vector<std::int32_t> connectionsOf(const dmslot& s) {
  std::vector<std::int32_t> out;
  for (int i = 1; i <= shConnectionCount; ++i) out.push_back(s.connection(i));
  return out;
}

class ConnectionsTest : public SlotTest {
 protected:
  // The stored connection entries of a slot's row.
  std::vector<std::int32_t> storedEntries(dataContext& ctx, dmslot& s) {
    dmrecord row;
    EXPECT_EQ(slotsetof(s.file())->slotsslot()->fetchrecord(ctx, s.row(), row), 0);
    rowreader r;
    EXPECT_EQ(r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())), 0);
    std::vector<std::int32_t> out;
    for (int i = 0; i < shConnectionCount; ++i)
      out.push_back(static_cast<std::int32_t>(getBE32(r.field(HS5).data + shConnections + 4 * i)));
    return out;
  }
  dmslot* slotNamed(dataContext& ctx, dmfile* f, const char* name) {
    dmslot* s = nullptr;
    EXPECT_EQ(slotsetof(*f)->findslotbyname(ctx, name, true, s), dmlookup::found) << name;
    return s;
  }
};

TEST_F(ConnectionsTest, TheDefinitionsConnectedNamesAreItsNameStrings) {
  EXPECT_EQ(connectedClassNames(definitionConnectedTo({"PUPIL", "TEACHER"})),
            (std::vector<std::string>{"PUPIL", "TEACHER"}));
  EXPECT_EQ(connectedClassNames(definitionConnectedTo({})), std::vector<std::string>{});
  EXPECT_EQ(connectedClassNames({}), std::vector<std::string>{});
  EXPECT_EQ(connectedClassNames({1, 2, 3, 4, 5}), std::vector<std::string>{});
}

TEST_F(ConnectionsTest, ASlotMadeWithConnectedClassesFindsThemByName) {
  dmfile* f = create();
  ASSERT_NE(f, nullptr);
  std::int32_t pupil = 0, mark = 0;
  {
    update u(*manager_, f);
    dmslot* p = nullptr;
    dmslot* m = nullptr;
    ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "PUPIL", definitionConnectedTo({}), {}, p), 0);
    // The second connected class has no slot: its connection stays unresolved.
    ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "MARK", definitionConnectedTo({"PUPIL", "NOSUCH"}), {}, m),
              0);
    pupil = p->number();
    mark = m->number();
    EXPECT_EQ(connectionsOf(*m), entries({pupil, -1}));
    EXPECT_EQ(connectionsOf(*p), entries({}));
    // One index per connection value, after the one on the sequence number.
    std::vector<int> firstFields;
    for (const auto& ix : m->indexes()) firstFields.push_back(ix->key().segment(1).field);
    EXPECT_EQ(firstFields, (std::vector<int>{-1, -2, -3}));
    ASSERT_EQ(u.commit(), 0);
  }
  f = reopen();
  ASSERT_NE(f, nullptr);
  dataContext ctx(manager_.get());
  dmslot* m = slotNamed(ctx, f, "MARK");
  ASSERT_NE(m, nullptr);
  // The resolved connection went into the stored header with the slot's first save.
  EXPECT_EQ(storedEntries(ctx, *m), entries({pupil, -1}));
  EXPECT_EQ(connectionsOf(*m), entries({pupil, -1}));
  EXPECT_EQ(m->number(), mark);
}

TEST_F(ConnectionsTest, StoredEntriesAreResolvedByTheConnectedClassesNames) {
  dmfile* f = create();
  ASSERT_NE(f, nullptr);
  std::int32_t pupil = 0, teacher = 0;
  {
    update u(*manager_, f);
    dmslot* p = nullptr;
    dmslot* t = nullptr;
    dmslot* m = nullptr;
    ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "PUPIL", {}, {}, p), 0);
    ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "TEACHER", {}, {}, t), 0);
    ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "MARK", definitionConnectedTo({"PUPIL", "TEACHER", "ROOM"}),
                                      {}, m),
              0);
    pupil = p->number();
    teacher = t->number();
    ASSERT_EQ(u.commit(), 0);
  }
  const struct {
    const char* what;
    std::int32_t first, second, third;  // stored entries
  } cases[] = {
      {"to be resolved", -1, -1, -1},
      {"slots that are gone", 9999, 7777, -1},
      {"already resolved", 0, 0, 0},  // filled in below with the right numbers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool resolved = c.first == 0;
    {
      update u(*manager_, f);
      dmslot* m = slotNamed(u.ctx, f, "MARK");
      ASSERT_NE(m, nullptr);
      ASSERT_NO_FATAL_FAILURE(storeConnectionEntry(u.ctx, *m, 1, resolved ? pupil : c.first));
      ASSERT_NO_FATAL_FAILURE(storeConnectionEntry(u.ctx, *m, 2, resolved ? teacher : c.second));
      ASSERT_NO_FATAL_FAILURE(storeConnectionEntry(u.ctx, *m, 3, resolved ? -1 : c.third));
      ASSERT_EQ(u.commit(), 0);
    }
    for (const bool readOnly : {false, true}) {
      f = reopen(readOnly);
      ASSERT_NE(f, nullptr);
      dataContext ctx(manager_.get());
      dmslot* m = slotNamed(ctx, f, "MARK");
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(connectionsOf(*m), entries({pupil, teacher, -1}));  // no class ROOM
      EXPECT_EQ(ctx.error(), 0);
    }
    f = reopen();
    ASSERT_NE(f, nullptr);
  }
}

// A search over pupils and their marks whose join the plan adds from the stored
// connections: the marks are walked by their connection index, and the rows are the
// marks of each pupil of the range.
TEST_F(ConnectionsTest, ASearchJoinsByTheStoredConnectionAndItsIndex) {
  dmfile* f = create();
  ASSERT_NE(f, nullptr);
  std::map<std::int32_t, std::uint32_t> pupilSequence;  // id -> sequence number
  std::vector<std::pair<std::int32_t, std::int32_t>> marks;  // mark id, pupil id
  {
    update u(*manager_, f);
    dmslot* p = nullptr;
    dmslot* m = nullptr;
    const std::vector<dmindexdef> byId{{"byId", idxFlagUnique, {dmsegdef{1, 4, 0, 0, 0, false, false}}}};
    ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "PUPIL", definitionConnectedTo({}), byId, p), 0);
    // The marks' own ids are indexed too, so that a comparison of a mark's id with a
    // value of its pupil can narrow the marks' scan.
    ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "MARK", definitionConnectedTo({"PUPIL"}), byId, m), 0);
    for (std::int32_t id = 1; id <= 300; ++id) {
      rowwriter w(1);
      w.addinteger(4, id);
      dmrecord r;
      r.image = w.finish();
      ASSERT_EQ(p->insertrecord(u.ctx, r), 0);
      pupilSequence[id] = r.sequence();
    }
    for (std::int32_t mid = 1; mid <= 900; ++mid) {
      const std::int32_t of = (mid * 37) % 300 + 1;
      rowwriter w(2);
      w.setsysvalue(2, pupilSequence[of]);
      w.addinteger(4, mid);
      dmrecord r;
      r.image = w.finish();
      ASSERT_EQ(m->insertrecord(u.ctx, r), 0);
      marks.emplace_back(mid, of);
    }
    ASSERT_EQ(u.commit(), 0);
  }
  f = reopen(true);
  ASSERT_NE(f, nullptr);
  dataContext ctx(manager_.get());
  dmslot* p = slotNamed(ctx, f, "PUPIL");
  dmslot* m = slotNamed(ctx, f, "MARK");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(m, nullptr);
  std::vector<std::pair<std::int32_t, std::int32_t>> want;
  for (const auto& [mid, of] : marks)
    if (of >= 40 && of <= 49) want.emplace_back(mid, of);
  auto idOf = [](dmrecview& v) {
    std::uint8_t b[4] = {};
    int length = 0;
    bool present = false;
    v.keyvalue(1, scInteger, b, 4, length, present);
    return static_cast<std::int32_t>(getBE32(b));
  };
  // Marks (group 1) of the pupils (group 2) with ids 40 to 49; with `pupilsFirst` a
  // condition on the marks reads the pupils, so that the pupils come first.
  auto plan = [&](bool pupilsFirst, std::unique_ptr<dmsearch>& s) {
    auto t = std::make_unique<dmcondtree>();
    ASSERT_EQ(t->convert(conditem::begin), 0);
    ASSERT_EQ(t->compare(condop::greaterEqual, condfield{2, 1}, condvalue::integer(40)), 0);
    ASSERT_EQ(t->convert(conditem::andJoin), 0);
    ASSERT_EQ(t->compare(condop::lessEqual, condfield{2, 1}, condvalue::integer(49)), 0);
    if (pupilsFirst) {
      ASSERT_EQ(t->convert(conditem::andJoin), 0);
      ASSERT_EQ(t->compare(condop::greater, condfield{1, 1}, condvalue::calc(std::make_shared<zeroReading>(2), scInteger)),
                0);
    }
    ASSERT_EQ(t->convert(conditem::end), 0);
    dmsearchoptions options;
    options.joinsGiven = false;  // the join comes from the stored connection
    ASSERT_EQ(dmsearch::make(ctx, {m, p}, std::move(t), nullptr, options, s), 0) << ctx.error();
    std::vector<std::pair<std::int32_t, std::int32_t>> got;
    for (errnum st = s->fetch(dmfetch::first, false, false); st != stNoMore;
         st = s->fetch(dmfetch::next, false, false)) {
      ASSERT_EQ(st, 0);
      got.emplace_back(idOf(s->current(1)), idOf(s->current(2)));
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  };
  {
    SCOPED_TRACE("marks first");
    std::unique_ptr<dmsearch> s;
    ASSERT_NO_FATAL_FAILURE(plan(false, s));
    // Each mark's pupil is found by the sequence number the mark holds.
    EXPECT_EQ(s->planorder(), (std::vector<int>{1, 2}));
    EXPECT_EQ(s->scanindex(2), p->sequenceindex());
  }
  {
    SCOPED_TRACE("pupils first");
    std::unique_ptr<dmsearch> s;
    ASSERT_NO_FATAL_FAILURE(plan(true, s));
    // The pupils by their id range, each pupil's marks by the connection index.
    EXPECT_EQ(s->planorder(), (std::vector<int>{2, 1}));
    ASSERT_NE(s->scanindex(1), nullptr);
    EXPECT_EQ(s->scanindex(1)->key().segment(1).field, -2);
    ASSERT_NE(s->scanindex(2), nullptr);
    EXPECT_EQ(s->scanindex(2)->key().segment(1).field, 1);
  }
  EXPECT_EQ(want.size(), 30u);

  // A find over the marks sorted by their pupils' ids walks the pupils' id index and
  // each pupil's marks by the connection index; the connection is the stored one.
  const dmindex* indexOnId = nullptr;
  for (const auto& ix : p->indexes())
    if (ix->key().segment(1).field == 1) indexOnId = ix.get();
  ASSERT_NE(indexOnId, nullptr);
  dmfindoptions options;
  options.connectedFile = p;
  const std::vector<dmsortfield> byPupilId{dmsortfield{condfield{2, 1}, scInteger, 0, false, false}};
  std::unique_ptr<dmfindcursor> cursor;
  ASSERT_EQ(dmfindcursor::make(ctx, m, 0, false, nullptr, &byPupilId, nullptr, cursor, false, options), 0);
  EXPECT_EQ(cursor->connection(), 1);
  EXPECT_TRUE(cursor->indexordered());
  EXPECT_EQ(&cursor->scanindex(), indexOnId);
  std::vector<std::pair<std::int32_t, std::int32_t>> walked;  // pupil id, mark id
  for (errnum st = cursor->fetch(dmfetch::first, false, false); st != stNoMore;
       st = cursor->fetch(dmfetch::next, false, false)) {
    ASSERT_EQ(st, 0);
    walked.emplace_back(idOf(cursor->connectedrecord()), idOf(cursor->current()));
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> all;
  for (const auto& [mid, of] : marks) all.emplace_back(of, mid);
  std::sort(all.begin(), all.end());
  // In the order of the pupils' ids.
  EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, all);
}

}  // namespace
