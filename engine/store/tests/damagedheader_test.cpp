// A header that lost the pointers to its system tables must never be taken for the
// header of a new file: a writable open would make the catalogue afresh, and every
// class of the file with it would be gone. Such a file is refused (503) by every kind
// of open and left exactly as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "slottest.h"

namespace {

using slottest::nameAndNumberIndexes;
using slottest::SlotTest;
using slottest::fileBytes;
using slottest::writeFileBytes;

// One damage of the header (block 0), made on the file's bytes.
struct headerDamage {
  const char* what;
  void (*apply)(std::vector<std::uint8_t>& bytes);
};

const headerDamage damages[] = {
    {"the #SLOTS row pointer zeroed",
     [](std::vector<std::uint8_t>& b) { std::fill(b.begin() + 16, b.begin() + 20, 0); }},
    {"every system-table pointer zeroed",
     [](std::vector<std::uint8_t>& b) { std::fill(b.begin() + 16, b.begin() + 28, 0); }},
    {"the pointer byte order flipped", [](std::vector<std::uint8_t>& b) { b[1] ^= 1; }},
};

class DamagedHeader : public SlotTest {
 protected:
  // A file with two classes, one holding records, closed again.
  void makeFile() {
    dmfile* f = create();
    ASSERT_NE(f, nullptr) << lastOpen_;
    slottest::update u(*manager_, f);
    for (const char* name : {"SCHUELER", "NOTEN"}) slottest::addClass(u, name, 120);
    ASSERT_EQ(u.commit(), 0);
    closeAll();
  }

  errnum openAs(bool multiUser, bool readOnly) {
    closeAll();
    dataContext ctx(manager_.get());
    dmfile* f = nullptr;
    const errnum e = manager_->openfile(ctx, f, path().c_str(), nullptr,
                                        {.multiUser = multiUser, .readOnly = readOnly});
    closeAll();
    return e;
  }
};

TEST_F(DamagedHeader, EveryOpenRefusesItAndTheFileStaysAsItWas) {
  makeFile();
  const std::vector<std::uint8_t> sound = fileBytes(path());
  ASSERT_GT(sound.size(), 4u * dmBlockSize);
  struct openKind {
    const char* what;
    bool multiUser;
    bool readOnly;
  };
  const openKind kinds[] = {
      {"single-user, writable", false, false},
      {"multi-user, writable", true, false},
      {"read-only", false, true},
  };
  for (const headerDamage& d : damages) {
    for (const openKind& k : kinds) {
      SCOPED_TRACE(std::string(d.what) + ", " + k.what);
      std::vector<std::uint8_t> damaged = sound;
      d.apply(damaged);
      writeFileBytes(path(), damaged);
      EXPECT_EQ(openAs(k.multiUser, k.readOnly), errBadFormat);
      EXPECT_TRUE(fileBytes(path()) == damaged) << "the open changed the file";
    }
  }
  // The sound file still opens every way.
  writeFileBytes(path(), sound);
  for (const openKind& k : kinds) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(openAs(k.multiUser, k.readOnly), 0);
  }
}

// A new file is still made ready by its first open, single- or multi-user.
TEST_F(DamagedHeader, ANewFileStillGetsItsCatalogue) {
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
    closeAll();
    std::remove(path().c_str());
    dataContext ctx(manager_.get());
    ASSERT_EQ(manager_->createdatabase(ctx, path().c_str(), nullptr, 0, false), 0);
    ASSERT_EQ(openAs(multiUser, false), 0);
    // The catalogue is there: a class can be made and found after a reopen.
    dmfile* f = reopen();
    ASSERT_NE(f, nullptr) << lastOpen_;
    {
      slottest::update u(*manager_, f);
      dmslot* s = nullptr;
      ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "KLASSEN", {}, nameAndNumberIndexes(), s), 0);
      ASSERT_EQ(u.commit(), 0);
    }
    f = reopen();
    ASSERT_NE(f, nullptr) << lastOpen_;
    dataContext look(manager_.get());
    dmslot* s = nullptr;
    EXPECT_EQ(slotsetof(*f)->findslotbyname(look, "KLASSEN", true, s), dmlookup::found);
  }
}

}  // namespace
