// A calculated field with an index on it: the field takes its calculation's value when
// a record is inserted or rewritten, the index follows on insert, rewrite and remove,
// and a search through the index finds the record. Calculations over the open file's
// fields by name.
#include "engine/context/contextbuffers.h"
#include "engine/context/fieldaccess.h"
#include "engine/context/tests/contexttest.h"
#include "engine/calc/calccompile.h"
#include "engine/calc/calcparam.h"
#include "engine/calc/tests/calctest.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmindex.h"

namespace {

// SCHUELER with DOPPELT = NR * 2 (NR is field 1 of class kind 1: token 0x81 0x01) and
// an index on DOPPELT.
const char* description() {
  return "class SCHUELER\n"
         "  field NR integer required\n"
         "  field NAME character 20\n"
         "  field DOPPELT number calc 8101033200\n"
         "  index BYNR unique NR\n"
         "  index BYDOPPELT DOPPELT\n"
         "  rows schueler.tsv\n";
}

class CalculatedFieldTest : public ::testing::Test {
protected:
  void SetUp() override {
    ctxtest::writeText(folder_ + "/school.txt", description());
    ctxtest::writeText(folder_ + "/schueler.tsv", "1\tMeier\t\n");
    const std::string cmd = std::string(MKDATAFILE) + " " + folder_ + "/school.df1 " + folder_ +
                            "/school.txt > " + folder_ + "/mk.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    engine_ = std::make_unique<calctest::engine>();
    file_ = ctxtest::openSchoolFile(folder_);
    ASSERT_NE(file_, nullptr);
    ASSERT_EQ(ctxtest::defineClassGroups(nullptr, file_), 1);
    nr_.setDirect(1, 1);
    doppelt_.setDirect(1, 3);
  }
  void TearDown() override {
    engine_.reset();
  }

  errnum insert(std::int32_t nr) {
    dataContext& c = *currentContext();
    if (const errnum e = clearCurrent(c, nr_); e != 0) return e;
    if (const errnum e = c.activate(); e != 0) return e;
    fval v;
    v.setInteger(nr);
    putFieldValue(c, nr_, v, false);
    if (const errnum e = writeRecords(c, true, nr_, 0); e != 0) {
      c.finish(false).ignore();
      return e;
    }
    return c.finish(true);
  }
  // The NR of the record the index on DOPPELT finds for x; -1 when none.
  std::int32_t findByDoppelt(double x) {
    dataContext& c = *currentContext();
    fval key;
    key.setNumber(x, 0);
    if (findByIndex(c, doppelt_, &key, dmSeek::first) != 0) return -1;
    fval found;
    getFieldValue(c, doppelt_, 127, noSubtype, found);
    bool ok = false;
    double d = 0;
    int decimals = 0;
    found.getNumber(d, decimals, ok);
    if (d != x) return -1;
    fval nr;
    getFieldValue(c, nr_, 127, noSubtype, nr);
    return nr.toInteger(ok);
  }

  velun::test::TempDir scratch_{"velun-ctx-"};
  std::string folder_ = scratch_.str();
  std::unique_ptr<calctest::engine> engine_;
  dmfileref* file_ = nullptr;
  fref nr_;
  fref doppelt_;
};

TEST_F(CalculatedFieldTest, IndexFollowsInsertRewriteAndRemove) {
  ASSERT_EQ(insert(4), 0);
  ASSERT_EQ(insert(7), 0);
  EXPECT_EQ(findByDoppelt(8), 4);
  EXPECT_EQ(findByDoppelt(14), 7);

  // Rewrite: NR 4 becomes 5; the index moves from 8 to 10.
  dataContext& c = *currentContext();
  fval four;
  four.setInteger(4);
  ASSERT_EQ(findByIndex(c, nr_, &four, dmSeek::first), 0);
  ASSERT_EQ(beginUpdate(c, false), 0);
  ASSERT_EQ(c.activate(), 0);
  fval five;
  five.setInteger(5);
  putFieldValue(c, nr_, five, false);
  ASSERT_EQ(writeRecords(c, false, nr_, 0), 0);
  ASSERT_EQ(c.finish(true), 0);
  EXPECT_EQ(findByDoppelt(10), 5);
  EXPECT_EQ(findByDoppelt(8), -1);

  // Remove: the record leaves the index.
  ASSERT_EQ(findByIndex(c, nr_, &five, dmSeek::first), 0);
  ASSERT_EQ(beginUpdate(c, false), 0);
  ASSERT_EQ(deleteRecord(c, nr_, 0), 0);
  ASSERT_EQ(c.finish(true), 0);
  EXPECT_EQ(findByDoppelt(10), -1);
  EXPECT_EQ(findByDoppelt(14), 7);
}

TEST_F(CalculatedFieldTest, NamOfAFieldGivesItsName) {
  struct namCase {
    const char* text;
    const char* name;
  };
  const namCase cases[] = {
      {"nam(NAME)", "NAME"},
      {"nam(DOPPELT)", "DOPPELT"},
      {"con(nam(NR),'=',NR)", "NR=1"},
  };
  // Pupil 1 of the file's rows becomes the current record.
  fval one;
  one.setInteger(1);
  ASSERT_EQ(findByIndex(*currentContext(), nr_, &one, dmSeek::first), 0);
  frefscope scope;
  for (const namCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    std::vector<std::uint8_t> tokens;
    compileError error;
    std::int32_t end = static_cast<std::int32_t>(text.size());
    ASSERT_EQ(textCompiler::compileCalc(scope, calctest::bytesOf(text), 0, end, std::string(),
                                        error, tokens),
              0);
    tokens.push_back(opEnd);
    cachedfval v;
    end = static_cast<std::int32_t>(tokens.size());
    ASSERT_EQ(calcEvaluate(0, scope, tokens.data(), 0, end, v, false), 0);
    EXPECT_EQ(calctest::textOf(v), c.name);
  }
}

}  // namespace
