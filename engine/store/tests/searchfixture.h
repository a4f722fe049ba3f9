// A data file for the search tests: a class of pupils (1 id, 2 name, 3 score, null
// on every 7th pupil; indexes on id, name and score) and a class of marks connected
// to it (system value 2 holds the pupil's sequence number; 1 mark id, 2 value; an
// index on the connection and one on the value), with the same rows kept in memory
// for brute-force filters.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/store/dmcond.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslot.h"
#include "engine/store/dmslotset.h"
#include "slottest.h"

namespace searchtest {

// The classes' groups in a search over both, and the fields of each.
constexpr int pupilGroup = 1;
constexpr int markGroup = 2;
constexpr int fId = 1, fName = 2, fScore = 3;
constexpr int fMarkId = 1, fMarkValue = 2;

struct pupil {
  std::int32_t id = 0;
  std::string name;
  std::optional<std::int32_t> score;
  // Stored as the number score + 0.5 (code 3) in the integer field (build's halfScores).
  bool half = false;
  std::uint32_t seq = 0;
};

struct mark {
  std::int32_t id = 0;
  std::int32_t value = 0;
  std::int32_t pupil = 0;  // index into pupils
};

inline int recordCount(int fallback) {
  const char* n = std::getenv("VELUN_SEARCH_RECORDS");
  const int v = n != nullptr ? std::atoi(n) : 0;
  return v > 0 ? v : fallback;
}

inline std::string nameOf(int i) {
  static const char* stems[] = {"Abel", "Adler", "Bauer", "Berg", "Brandt", "Busch",
                                "Engel", "Frank", "Graf", "Hahn", "Horn", "Jung"};
  std::string s = stems[(i * 7) % 12];
  s += static_cast<char>('a' + (i * 13) % 26);
  s += std::to_string(i % 97);
  return s;
}

inline std::vector<dmindexdef> pupilIndexes() {
  dmindexdef byId{"byId", idxFlagUnique, {dmsegdef{1, 4, 0, 0, 0, false, false}}};
  dmindexdef byName{"byName", 0, {dmsegdef{2, 1, 40, 0, 0, false, false}}};
  dmindexdef byScore{"byScore", 0, {dmsegdef{3, 4, 0, 0, 0, false, false}}};
  return {byId, byName, byScore};
}

inline std::vector<dmindexdef> markIndexes() {
  dmindexdef byPupil{"byPupil", 0, {dmsegdef{-2, 6, 0, 0, 0, false, false}}};
  dmindexdef byValue{"byValue", 0, {dmsegdef{2, 4, 0, 0, 0, false, false}}};
  return {byPupil, byValue};
}

class SearchFile : public slottest::SlotTest {
 protected:
  // Builds n pupils (a mark or two for two of every three) and reopens the file. With
  // halfScores, every fifth present score is stored as a number half above it.
  void build(int n, bool withMarks = true, bool halfScores = false) {
    dmfile* f = create();
    ASSERT_NE(f, nullptr) << lastOpen_;
    {
      slottest::update u(*manager_, f);
      dmslot* p = nullptr;
      dmslot* m = nullptr;
      ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "PUPIL", {}, pupilIndexes(), p), 0);
      ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "MARK", {}, markIndexes(), m), 0);
      ASSERT_EQ(u.commit(), 0);
    }
    std::uint32_t seed = 12345;
    auto rnd = [&seed]() {
      seed = seed * 1103515245u + 12345u;
      return static_cast<std::int32_t>((seed >> 8) & 0x7FFFFF);
    };
    constexpr int batch = 5000;
    for (int from = 0; from < n; from += batch) {
      slottest::update u(*manager_, f);
      dmslot* p = nullptr;
      dmslot* m = nullptr;
      ASSERT_EQ(slotsetof(*f)->findslotbyname(u.ctx, "PUPIL", true, p), dmlookup::found);
      ASSERT_EQ(slotsetof(*f)->findslotbyname(u.ctx, "MARK", true, m), dmlookup::found);
      for (int i = from; i < std::min(n, from + batch); ++i) {
        pupil x;
        x.id = i;
        x.name = nameOf(i);
        if (i % 7 != 3) x.score = rnd() % 1000;
        rowwriter w(1);
        w.addinteger(4, x.id);
        w.addtext(x.name);
        x.half = halfScores && x.score && i % 5 == 1;
        if (x.half) w.adddouble(*x.score + 0.5);
        else if (x.score) w.addinteger(6, *x.score);
        else w.addnull(4);
        dmrecord r;
        r.image = w.finish();
        ASSERT_EQ(p->insertrecord(u.ctx, r), 0) << u.ctx.error();
        x.seq = r.sequence();
        pupils.push_back(x);
        if (!withMarks || i % 3 == 0) continue;
        for (int k = 0; k < 1 + i % 2; ++k) {
          mark y;
          y.id = static_cast<std::int32_t>(marks.size());
          y.value = rnd() % 6 + 1;
          y.pupil = i;
          rowwriter mw(2);
          mw.setsysvalue(2, x.seq);
          mw.addinteger(4, y.id);
          mw.addinteger(6, y.value);
          dmrecord mr;
          mr.image = mw.finish();
          ASSERT_EQ(m->insertrecord(u.ctx, mr), 0) << u.ctx.error();
          marks.push_back(y);
        }
      }
      ASSERT_EQ(u.commit(), 0);
    }
    file = reopen();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(slotsetof(*file)->findslotbyname(ctx(), "PUPIL", true, pupilSlot), dmlookup::found);
    ASSERT_EQ(slotsetof(*file)->findslotbyname(ctx(), "MARK", true, markSlot), dmlookup::found);
  }

  dataContext& ctx() {
    if (!ctx_) ctx_ = std::make_unique<dataContext>(manager_.get());
    return *ctx_;
  }
  void TearDown() override {
    ctx_.reset();
    SlotTest::TearDown();
  }

  // The conditions that join each mark to its pupil through the stored connection
  // (null, with a test failure, if the tree refuses them).
  static std::unique_ptr<dmcondtree> marksOfTheirPupils() {
    auto t = std::make_unique<dmcondtree>();
    const bool made = t->convert(conditem::begin) == 0 &&
                      t->connection(condop::connected, markGroup, 1, pupilGroup, 0) == 0 &&
                      t->convert(conditem::end) == 0;
    EXPECT_TRUE(made);
    return made ? std::move(t) : nullptr;
  }

  std::vector<pupil> pupils;
  std::vector<mark> marks;
  dmfile* file = nullptr;
  dmslot* pupilSlot = nullptr;
  dmslot* markSlot = nullptr;
  std::unique_ptr<dataContext> ctx_;
};

}  // namespace searchtest
