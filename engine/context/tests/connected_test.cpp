// Connected classes through the data context: a grade (NOTEN) belongs to its pupil
// (SCHUELER), made by mkdatafile's connect. The connected classes of a class
// (nextLinkedFile), the connected records of a record (loadConnected), and the
// connection values a written record takes from the connected classes' current
// records (writeRecords).
#include <gtest/gtest.h>

#include <string>

#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/context/contextbuffers.h"
#include "engine/context/fieldaccess.h"
#include "engine/context/tests/contexttest.h"
#include "engine/store/crb.h"
#include "engine/store/dmslot.h"

namespace {

using ctxtest::text;

constexpr std::int32_t pupils = 1;  // group kinds in slot order
constexpr std::int32_t grades = 2;
constexpr std::int32_t unconnected = 3;

std::string makeConnectedFile(const std::string& folder) {
  ctxtest::writeText(folder + "/school.txt",
                     "class SCHUELER\n"
                     "  field NR integer required\n"
                     "  field NAME character 20\n"
                     "  index BYNR unique NR\n"
                     "  rows schueler.tsv\n"
                     "class NOTEN\n"
                     "  field NR integer\n"
                     "  field SCHUELER integer\n"
                     "  field NOTE integer\n"
                     "  connect SCHUELER SCHUELER=NR\n"
                     "  rows noten.tsv\n"
                     "class FAECHER\n"
                     "  field FACH character 8\n"
                     "  rows faecher.tsv\n");
  // Pupils 10, 20, 30 are records 1, 2, 3; grade 4 belongs to no pupil.
  ctxtest::writeText(folder + "/schueler.tsv", "10\tMeier\n20\tHuber\n30\tWinter\n");
  ctxtest::writeText(folder + "/noten.tsv", "1\t20\t2\n2\t10\t1\n3\t20\t3\n4\t\t5\n");
  ctxtest::writeText(folder + "/faecher.tsv", "MA\n");
  const std::string out = folder + "/school.df1";
  const std::string cmd = std::string(MKDATAFILE) + " " + out + " " + folder + "/school.txt > " +
                          folder + "/mk.log 2>&1";
  return std::system(cmd.c_str()) == 0 ? out : std::string();
}

class connected : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(makeConnectedFile(scratch_.path()).empty());
    engine_ = std::make_unique<ctxtest::startedEngine>();
    file_ = ctxtest::openSchoolFile(scratch_.path());
    ASSERT_NE(file_, nullptr);
    ASSERT_EQ(ctxtest::defineClassGroups(&library_, file_), 3);
  }
  void TearDown() override {
    curCloseDataFile(file_);
    engine_.reset();
  }

  dataContext& ctx() { return *currentContext(); }
  fref field(std::int32_t kind, std::int16_t number) {
    fref r;
    r.scope.owner = &library_;
    r.setDirect(kind, number);
    return r;
  }
  std::int32_t integer(const fref& ref) {
    fval v;
    getFieldValue(ctx(), ref, 127, noSubtype, v);
    bool ok = false;
    return v.toInteger(ok);
  }
  void put(const fref& ref, std::int32_t value) {
    fval v;
    v.setInteger(value);
    putFieldValue(ctx(), ref, v, false);
  }
  // The class's buffer in the current context.
  crb* buffer(std::int32_t kind) {
    crb* b = nullptr;
    frefscope scope;
    scope.owner = &library_;
    if (!getFieldBuffer(ctx(), scope, nullptr, kind, b, {.load = true})) return nullptr;
    return b;
  }
  // The grade with this NR read into the grades' buffer; its pupil's sequence number
  // as the record stores it (0: none).
  std::int32_t storedPupilOf(std::int32_t gradeNr) {
    for (std::uint32_t seq = 1;; ++seq) {
      std::uint32_t found = 0;
      if (seekSequence(ctx(), field(grades, 1), seq, true, found) != 0) return -1;
      if (integer(field(grades, 1)) == gradeNr) return buffer(grades)->sysvalue(-2);
      seq = found;
    }
  }

  ctxtest::scratchFolder scratch_;
  std::unique_ptr<ctxtest::startedEngine> engine_;
  tqappfileStd library_{text("SCHOOL")};
  dmfileref* file_ = nullptr;
  ctxtest::connection connection_{&library_, 0xFFFFFFFFu};
};

TEST_F(connected, NextLinkedFileWalksTheConnectedClasses) {
  struct Case {
    std::int32_t kind;
    std::int32_t after;
    bool more;
    std::int32_t next;
  };
  const Case cases[] = {
      {grades, 0, true, pupils},   // the first connected class
      {grades, pupils, false, 0},  // none after it
      {pupils, 0, false, 0},       // the pupils are connected to nothing
      {unconnected, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.kind << " after " << c.after);
    std::int32_t k = c.after;
    EXPECT_EQ(nextLinkedFile(ctx(), field(c.kind, 1), k), c.more);
    EXPECT_EQ(k, c.next);
  }
  // A variable group has no connections.
  std::int32_t k = 0;
  fref hash;
  hash.setDirect(100, 1);
  EXPECT_FALSE(nextLinkedFile(ctx(), hash, k));
  EXPECT_EQ(k, 0);
}

TEST_F(connected, LoadConnectedReadsEachGradesPupil) {
  const fref gradeNr = field(grades, 1), gradePupil = field(grades, 2), pupilNr = field(pupils, 1);
  for (std::uint32_t seq = 1; seq <= 4; ++seq) {
    SCOPED_TRACE(testing::Message() << "grade record " << seq);
    std::uint32_t found = 0;
    ASSERT_EQ(seekSequence(ctx(), gradeNr, seq, false, found), 0);
    ASSERT_EQ(loadConnected(ctx(), gradeNr), 0);
    crb* p = buffer(pupils);
    ASSERT_NE(p, nullptr);
    if (seq == 4) {
      // No pupil: the pupils' buffer holds no record.
      EXPECT_FALSE(p->hasrecord());
      continue;
    }
    ASSERT_TRUE(p->hasrecord());
    EXPECT_EQ(integer(pupilNr), integer(gradePupil));
  }
  // Pupil 10 (record 1) goes: its grade 2 (record 2) then belongs to no record, and
  // the pupil read for grade 1 before does not stay in the pupils' buffer.
  std::uint32_t found = 0;
  ASSERT_EQ(seekSequence(ctx(), pupilNr, 1, false, found), 0);
  ASSERT_EQ(beginUpdate(ctx(), false), 0);
  ASSERT_EQ(ctx().activate(), 0);
  ASSERT_EQ(deleteRecord(ctx(), pupilNr, 0), 0);
  ASSERT_EQ(ctx().finish(true), 0);
  ASSERT_EQ(seekSequence(ctx(), gradeNr, 1, false, found), 0);
  ASSERT_EQ(loadConnected(ctx(), gradeNr), 0);
  ASSERT_EQ(integer(pupilNr), 20);
  ASSERT_EQ(seekSequence(ctx(), gradeNr, 2, false, found), 0);
  ASSERT_EQ(loadConnected(ctx(), gradeNr), 0);
  EXPECT_FALSE(buffer(pupils)->hasrecord());
}

TEST_F(connected, WriteRecordsTakesThePupilsCurrentRecord) {
  const fref pupilNr = field(pupils, 1), gradeNr = field(grades, 1), gradePupil = field(grades, 2);
  std::uint32_t found = 0;
  // A new grade for pupil 30 (record 3).
  ASSERT_EQ(seekSequence(ctx(), pupilNr, 3, false, found), 0);
  ASSERT_EQ(clearCurrent(ctx(), gradeNr), 0);
  ASSERT_EQ(beginUpdate(ctx(), false), 0);
  ASSERT_EQ(ctx().activate(), 0);
  put(gradeNr, 5);
  put(gradePupil, 30);
  ASSERT_EQ(writeRecords(ctx(), true, gradeNr, 0), 0);
  ASSERT_EQ(ctx().finish(true), 0);
  EXPECT_EQ(storedPupilOf(5), 3);

  // Grade 1 (pupil 20, record 2) moves to pupil 10 (record 1) when written back with
  // the pupils' buffer on that record.
  ASSERT_EQ(storedPupilOf(1), 2);
  ASSERT_EQ(seekSequence(ctx(), pupilNr, 1, false, found), 0);
  ASSERT_EQ(seekSequence(ctx(), gradeNr, 1, false, found), 0);
  ASSERT_EQ(beginUpdate(ctx(), false), 0);
  ASSERT_EQ(ctx().activate(), 0);
  put(gradePupil, 10);
  ASSERT_EQ(writeRecords(ctx(), false, gradeNr, 0), 0);
  ASSERT_EQ(ctx().finish(true), 0);
  EXPECT_EQ(storedPupilOf(1), 1);
  ASSERT_EQ(seekSequence(ctx(), gradeNr, 1, false, found), 0);
  ASSERT_EQ(loadConnected(ctx(), gradeNr), 0);
  EXPECT_EQ(integer(pupilNr), 10);

  // With no current pupil a new grade belongs to none, whatever the grades' buffer
  // held before.
  ASSERT_EQ(clearCurrent(ctx(), pupilNr), 0);
  ASSERT_EQ(seekSequence(ctx(), gradeNr, 2, false, found), 0);
  ASSERT_EQ(buffer(grades)->sysvalue(-2), 1);
  ASSERT_EQ(beginUpdate(ctx(), false), 0);
  ASSERT_EQ(ctx().activate(), 0);
  put(gradeNr, 6);
  ASSERT_EQ(writeRecords(ctx(), true, gradeNr, 0), 0);
  ASSERT_EQ(ctx().finish(true), 0);
  EXPECT_EQ(storedPupilOf(6), 0);
}

}  // namespace
