// lsdatafile run over data files of the store's test-only writer: the fields of the
// system tables by name, every stored code shown as its value, and a damaged class
// definition named with a non-zero exit status.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/store/dmrowimage.h"

#include "engine/store/tests/otherencodings.h"
#include "engine/store/tests/slottest.h"

namespace {

using otherencodings::definitionform;
using otherencodings::layout;

class Lsdatafile : public slottest::SlotTest {
 protected:
  // Runs lsdatafile with the arguments; its standard output and error in `out`, the
  // exit status as the answer.
  int run(const std::string& args, std::string& out) {
    out.clear();
    const std::string command = std::string(LSDATAFILE) + " " + args + " '" + path() + "' 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(Lsdatafile, SystemTablesShowTheirFieldsByName) {
  ASSERT_NE(create(), nullptr);
  closeAll();
  std::string out;
  ASSERT_EQ(run("--class '#SLOTS'", out), 0) << out;
  for (const char* line : {"field 1 HS1 sequence", "field 2 HS2 character 255",
                           "field 4 HS4 boolean", "field 5 HS5 binary", "field 6 HS6 definition",
                           "field 8 HS8 datetime", "field 11 HS11 binary"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // The rows' columns by name, each with its value.
  EXPECT_NE(out.find("HS2=#INDEXES"), std::string::npos) << out;
  EXPECT_NE(out.find("HS6=definition of 9 fields: HI1, HI2"), std::string::npos) << out;
  EXPECT_NE(out.find("HS5=0x00000004000041"), std::string::npos) << out;  // 4 records
  EXPECT_EQ(out.find("=("), std::string::npos) << out;
  ASSERT_EQ(run("--class '#INDEXES'", out), 0) << out;
  EXPECT_NE(out.find("field 2 HI2 integer"), std::string::npos) << out;
  EXPECT_NE(out.find("HI2=258"), std::string::npos) << out;
}

class StoredCodes : public Lsdatafile {
 protected:
  void shows(const char* what, const layout& how) {
    SCOPED_TRACE(what);
    ASSERT_EQ(otherencodings::writefile(path(), how), 0);
    std::string out;
    ASSERT_EQ(run("--rows -1 --class PUPILS", out), 0) << out;
    for (const char* text :
         {"field 1 NR integer required", "field 3 BORN date", "#1  NR=0  NAME=Pupil 0",
          "#2  NR=1  NAME=Pupil 1  BORN=2001-02-02  SCORE=-19  NOTE=NULL", "NR=200 ", "NR=300 ",
          "NR=-5 ", "NR=70000 ", "NR=255 ", "NR=32767 ", "SCORE=0 ", "SCORE=1 ", "SCORE=19"})
      EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  }
};

TEST_F(StoredCodes, EveryStoredCodeShowsItsValue) {
  shows("as the engine writes", {});
  shows("compact scores, definition outside, little-endian pointers",
        {.littleEndianPointers = true,
         .definition = definitionform::outside,
         .compactScores = true});
}

// Indexed fields stored in compact codes are filed and shown by value.
TEST_F(StoredCodes, CompactIndexedFieldsShowTheirValues) {
  shows("every compact code", {.littleEndianPointers = true,
                               .compactIndexRows = true,
                               .compactFields = true,
                               .definition = definitionform::outside,
                               .compactScores = true});
}

TEST_F(Lsdatafile, ADamagedDefinitionNamesItsClass) {
  for (const definitionform form :
       {definitionform::endBeyondBlob, definitionform::fieldsBeyondBlob}) {
    layout how;
    how.definition = form;
    ASSERT_EQ(otherencodings::writefile(path(), how), 0);
    std::string out;
    EXPECT_EQ(run("", out), 2) << out;
    EXPECT_NE(out.find("class PUPILS: the stored class definition is damaged"), std::string::npos)
        << out;
  }
}

// A sequence field shows the record's sequence number, which the row itself need not
// store: the rows of #SLOTS hold nothing in HS1.
TEST_F(Lsdatafile, ASequenceFieldShowsTheRecordsSequenceNumber) {
  ASSERT_NE(create(), nullptr);
  closeAll();
  std::string out;
  ASSERT_EQ(run("--class '#SLOTS'", out), 0) << out;
  EXPECT_NE(out.find("#257  HS1=257  HS2=#SLOTS"), std::string::npos) << out;
  EXPECT_NE(out.find("#258  HS1=258  HS2=#INDEXES"), std::string::npos) << out;
}

// --check over files with damage outside the records and indexes of their classes:
// each is found, named, and the exit status says so.
class CheckedDamage : public Lsdatafile {
 protected:
  // A class with records and indexes; the file was opened multi-user once, so it has
  // a user-slot chain.
  void makeFile() {
    dmfile* f = create();
    ASSERT_NE(f, nullptr) << lastOpen_;
    {
      slottest::update u(*manager_, f);
      slottest::addClass(u, "SCHUELER", 200);
      ASSERT_EQ(u.commit(), 0);
    }
    closeAll();
    dataContext ctx(manager_.get());
    ASSERT_EQ(manager_->openfile(ctx, f, path().c_str(), nullptr, {.multiUser = true}), 0);
    closeAll();
  }

  std::vector<std::uint8_t> bytes() { return slottest::fileBytes(path()); }
  void write(const std::vector<std::uint8_t>& b) { slottest::writeFileBytes(path(), b); }

  // Sets the segment count byte of the key description of the class's first index
  // (not the sequence-number one) to 255, through the store.
  void claimSegments(std::uint8_t count) {
    dmfile* f = reopen();
    ASSERT_NE(f, nullptr) << lastOpen_;
    slottest::update u(*manager_, f);
    dmslot* indexes = slotsetof(*f)->indexesslot();
    dmindex* bySequence = indexes->sequenceindex();
    ASSERT_NE(bySequence, nullptr);
    dmrecord row;
    bool done = false;
    for (dmfound st = indexes->find(u.ctx, dmSeek::first, *bySequence, row);
         st == dmfound::record && !done; st = indexes->find(u.ctx, dmSeek::next, *bySequence, row)) {
      rowreader r;
      ASSERT_EQ(r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())), 0);
      if (r.integer(2) < slotFirstUser || row.sequence() != 0x4102) continue;
      const rowfield d = r.field(5);
      ASSERT_GT(d.length, 2);
      const auto at = static_cast<std::size_t>(d.data + 1 - row.image.data());
      row.image[at] = count;
      ASSERT_EQ(indexes->rewriterecord(u.ctx, row, false), 0) << u.ctx.error();
      done = true;
    }
    ASSERT_TRUE(done);
    ASSERT_EQ(u.commit(), 0);
    closeAll();
  }
};

TEST_F(CheckedDamage, EachDamageIsNamed) {
  makeFile();
  std::string out;
  ASSERT_EQ(run("--check --rows 0", out), 0) << out;
  EXPECT_NE(out.find("check: the header, free space, user slots and sort order are sound"),
            std::string::npos)
      << out;
  const std::vector<std::uint8_t> sound = bytes();
  const int order = sound[1] != 0 ? 1 : 0;

  struct damage {
    const char* what;
    const char* named;
    std::function<void(std::vector<std::uint8_t>&)> apply;
  };
  const damage damages[] = {
      {"free count one off", "the header counts",
       [](std::vector<std::uint8_t>& b) { putBE32(getBE32(&b[32]) + 1, &b[32]); }},
      {"user-slot chain on a record block", "which is not a user-slot block",
       [&](std::vector<std::uint8_t>& b) {
         for (std::size_t k = 1; k * dmBlockSize < b.size(); ++k) {
           if (b[k * dmBlockSize + dmKindOffset] != dmKindRecord) continue;
           recptrEncode(order, 1, 0, static_cast<std::int32_t>(k), &b[hdrUserSlots]);
           return;
         }
         ADD_FAILURE() << "no record block";
       }},
      {"sort block not a permutation", "not a permutation",
       [&](std::vector<std::uint8_t>& b) {
         const recptr sort = recptrDecode(order, &b[hdrSortOrder]);
         const std::size_t at = static_cast<std::size_t>(sort.block) * dmBlockSize;
         b[at + 'b'] = b[at + 'a'];
       }},
  };
  for (const damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<std::uint8_t> damaged = sound;
    d.apply(damaged);
    write(damaged);
    EXPECT_EQ(run("--check --rows 0", out), 3) << out;
    EXPECT_NE(out.find(d.named), std::string::npos) << out;
  }

  SCOPED_TRACE("key description with 255 segments");
  write(sound);
  claimSegments(255);
  EXPECT_EQ(run("--check --rows 0", out), 3) << out;
  EXPECT_NE(out.find("the key description claims 255 segments"), std::string::npos) << out;
}

// A file written by other means may hold a date or time that does not exist: --check
// names each by record and column and ends with exit status 3; the days that exist
// (29 February of a leap year among them) pass.
TEST_F(Lsdatafile, CheckNamesEveryDateThatDoesNotExist) {
  dmfile* f = create();
  ASSERT_NE(f, nullptr) << lastOpen_;
  {
    slottest::update u(*manager_, f);
    dmslot* s = nullptr;
    ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "DATES", {}, {}, s), 0) << u.ctx.error();
    struct stored {
      int year, month, day, hour, minute;
    };
    for (const stored& d : {stored{2024, 2, 29, -1, 0}, stored{2026, 2, 30, -1, 0},
                            stored{2026, 4, 31, 8, 15}, stored{2026, 3, 1, 24, 0},
                            stored{2026, 3, 1, 23, 59}}) {
      rowwriter w(1);
      w.adddatetime(d.year, d.month, d.day, d.hour, d.minute, 0);
      dmrecord rec;
      rec.image = w.finish();
      ASSERT_EQ(s->insertrecord(u.ctx, rec), 0) << u.ctx.error();
    }
    ASSERT_EQ(u.commit(), 0);
  }
  closeAll();
  std::string out;
  EXPECT_EQ(run("--check --rows 0", out), 3) << out;
  for (const char* named : {"check: record #2: column 1 holds 2026-02-30, which does not exist",
                            "check: record #3: column 1 holds 2026-04-31 08:15:00, which does not exist",
                            "check: record #4: column 1 holds 2026-03-01 24:00:00, which does not exist"})
    EXPECT_NE(out.find(named), std::string::npos) << named << "\n" << out;
  EXPECT_EQ(out.find("record #1:"), std::string::npos) << out;
  EXPECT_EQ(out.find("record #5:"), std::string::npos) << out;
  // The listing alone shows them as stored and is no error.
  EXPECT_EQ(run("--rows -1", out), 0) << out;
  EXPECT_NE(out.find("#2  column 1=2026-02-30"), std::string::npos) << out;
}

}  // namespace
