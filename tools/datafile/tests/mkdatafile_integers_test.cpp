// mkdatafile's integer cells: every value a 32-bit integer field holds is stored, the
// lowest (-2147483648) and the highest included, and read back as written; a value
// beyond them is refused with the file and line named.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/store/dmrowimage.h"
#include "engine/store/tests/slottest.h"
#include "tools/datafile/tests/runtool.h"

namespace {

// Feeds mkdatafile a class with one indexed integer field and checks which cells it takes. make()
// writes the description and rows and runs the tool; accepted values are checked by lsdatafile and
// then read back through the store, refused ones must be named in the output.
class MkdatafileIntegers : public slottest::SlotTest {
protected:
  int make(const std::string& rows, std::string& out) {
    std::ofstream(dir_ + "/numbers.txt", std::ios::binary)
        << "class NUMBERS\n"
           "  field N integer\n"
           "  index BYN N\n"
           "  rows numbers.tsv\n";
    std::ofstream(dir_ + "/numbers.tsv", std::ios::binary) << rows;
    return datafiletest::runTool(
        std::string(MKDATAFILE) + " --replace '" + path() + "' '" + dir_ + "/numbers.txt'", out);
  }
};

TEST_F(MkdatafileIntegers, TheWholeRangeIsStoredAndReadBack) {
  // The lowest value is written as a subtraction because 2147483648 alone does not fit a 32-bit
  // int. The others sit around zero and byte boundaries; -32768 after 256 breaks the ascending
  // order, so reading back in row order differs from reading by N.
  const std::vector<std::int32_t> values = {-2147483647 - 1, -2147483647, -1, 0, 1, 255, 256,
                                            -32768, 65536, 2147483647};
  std::string rows;
  for (std::int32_t v : values) rows += std::to_string(v) + "\n";
  std::string out;
  ASSERT_EQ(make(rows, out), 0) << out;
  ASSERT_EQ(datafiletest::runTool(std::string(LSDATAFILE) + " --check '" + path() + "'", out), 0)
      << out;
  EXPECT_NE(out.find("every index matches"), std::string::npos) << out;
  dmfile* f = reopen(true);
  ASSERT_NE(f, nullptr);
  dataContext ctx(manager_.get());
  dmslot* numbers = nullptr;
  ASSERT_EQ(slotsetof(*f)->findslotbyname(ctx, "NUMBERS", true, numbers), dmlookup::found);
  std::vector<std::int32_t> got;
  dmrecord rec;
  for (dmfound st = numbers->find(ctx, dmSeek::first, *numbers->sequenceindex(), rec);
       st == dmfound::record || st == dmfound::equalKey;
       st = numbers->find(ctx, dmSeek::next, *numbers->sequenceindex(), rec)) {
    rowreader r;
    ASSERT_EQ(r.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())), 0);
    got.push_back(r.integer(1));
  }
  // Comparing whole vectors also catches a lost, repeated or reordered record.
  EXPECT_EQ(got, values);
}

TEST_F(MkdatafileIntegers, ValuesBeyondTheRangeAreRefused) {
  // The first two lie one beyond each end, and the third exceeds 64 bits too. 12x and 1.5 show
  // that leading digits are not enough.
  for (const char* cell : {"-2147483649", "2147483648", "99999999999999999999", "12x", "1.5"}) {
    SCOPED_TRACE(cell);
    std::string out;
    EXPECT_EQ(make(std::string("7\n") + cell + "\n", out), 1);
    EXPECT_NE(out.find(std::string("numbers.tsv:2: N: not an integer: ") + cell), std::string::npos)
        << out;
  }
}

}  // namespace
