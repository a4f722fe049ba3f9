// Helpers of the record, index and slot tests: a scratch folder with its own
// settings, a manager, and a data file opened with the slot layer (the manager's
// system tables unless it is made with others).
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/config.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmformat.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslot.h"
#include "engine/store/dmslotset.h"
#include "platform/testsupport/testsupport.h"

namespace slottest {

// A record of the tests' class: 1 the name, 2 the number.
inline dmrecord nameNumberRecord(const std::string& name, std::int32_t number) {
  rowwriter w(1);
  w.addtext(name);
  w.addinteger(4, number);
  dmrecord r;
  r.image = w.finish();
  return r;
}

// The number of such a record; -1 when its image does not parse.
inline std::int32_t recordNumber(const dmrecord& r) {
  rowreader reader;
  if (reader.parse(r.image.data(), static_cast<std::int32_t>(r.image.size())) != 0) return -1;
  return reader.integer(2);
}

// The record of number n, found through `byNumber`, the class's unique number index
// (its key: a presence byte, then the number big-endian).
inline dmrecord findByNumber(dataContext& ctx, dmslot& slot, dmindex& byNumber, std::int32_t n) {
  std::uint8_t key[dmindex::maxKey] = {1};
  putBE32(static_cast<std::uint32_t>(n), key + 1);
  dmrecord r;
  EXPECT_EQ(slot.find(ctx, dmSeek::atOrAfter, byNumber, r, key, 5), dmfound::equalKey) << n;
  return r;
}

// The indexes of the tests' class of 1 name (text) and 2 number (integer): "byName" on
// the first 30 characters of the name and, unique, "byNumber" on the number.
inline std::vector<dmindexdef> nameAndNumberIndexes() {
  dmindexdef byName;
  byName.name = "byName";
  byName.segments.push_back(dmsegdef{1, 1, 60, 30, 0, false, false});
  dmindexdef byNumber;
  byNumber.name = "byNumber";
  byNumber.flag = idxFlagUnique;
  byNumber.segments.push_back(dmsegdef{2, 4, 0, 0, 0, false, false});
  return {byName, byNumber};
}

class SlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((dir_ + "/config").c_str(), 0700);
    std::ofstream(dir_ + "/config/settings.ini")
        << "[Software\\VELUN\\VELUN ODBC V1\\Locks]\nTimeoutSeconds=1\n";
    dataFileUserSlots() = usrPositions;
    errnum e = 0;
    manager_ = std::make_unique<dmmanager>(e);
    ASSERT_EQ(e, 0);
  }
  void TearDown() override {
    closeAll();
    manager_.reset();
  }

  std::string path(const std::string& name = "DATA.DF1") const { return dir_ + "/" + name; }

  dmfile* create() {
    dataContext ctx(manager_.get());
    EXPECT_EQ(manager_->createdatabase(ctx, path().c_str(), nullptr, 0, false), 0);
    return reopen();
  }
  dmfile* reopen(bool readOnly = false) {
    closeAll();
    dataContext ctx(manager_.get());
    dmfile* f = nullptr;
    lastOpen_ = manager_->openfile(ctx, f, path().c_str(), nullptr, {.readOnly = readOnly});
    return f;
  }
  void closeAll() {
    while (manager_ && manager_->files() != nullptr) {
      manager_->closefile(manager_->files(), false);
    }
  }

  velun::test::TempDir scratch_{"velun-slot-"};
  std::string dir_ = scratch_.str();
  velun::test::ScopedEnv config_{"VELUN_CONFIG_DIR", dir_ + "/config"};
  std::unique_ptr<dmmanager> manager_;
  errnum lastOpen_ = 0;
};

// A write transaction on one file; committing saves the slot layer's headers first
// (the data context asks the file's slot layer).
struct update {
  dataContext ctx;
  dmfile* file;
  update(dmmanager& m, dmfile* f) : ctx(&m), file(f) {
    EXPECT_EQ(ctx.activate(), 0);
    EXPECT_EQ(f->beginupdate(ctx, true), 0);
  }
  errnum commit() {
    return ctx.finish(true);
  }
};

// Writes connection entry i (1-based) of a slot's stored header (HS5 of its #SLOTS
// row) straight into the row, as another program could have left it.
inline void storeConnectionEntry(dataContext& ctx, dmslot& s, int i, std::int32_t entry) {
  dmslot* slots = slotsetof(s.file())->slotsslot();
  dmrecord row;
  ASSERT_EQ(slots->fetchrecord(ctx, s.row(), row), 0);
  rowreader r;
  ASSERT_EQ(r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())), 0);
  std::vector<std::uint8_t> header(r.field(HS5).data, r.field(HS5).data + slotHeaderSize);
  putBE32(static_cast<std::uint32_t>(entry), header.data() + shConnections + 4 * (i - 1));
  rowwriter w(1);
  w.setsysvalue(1, row.sequence());
  for (int col = 1; col <= r.columns(); ++col) {
    if (col == HS5)
      w.addvariable(12, header.data(), slotHeaderSize);
    else
      w.addfield(r.field(col));
  }
  row.image = w.finish();
  ASSERT_EQ(slots->rewriterecord(ctx, row, true), 0);
}

// A class of the tests' two fields and indexes (nameAndNumberIndexes) made in the
// update, holding the numbers [0, records), inserted in ascending order and named
// "Name N" or by `nameOf`; `added` sees each record as inserted (address and image).
inline void addClass(update& u, const std::string& name, std::int32_t records,
                     const std::function<std::string(std::int32_t)>& nameOf = {},
                     const std::function<void(const dmrecord&)>& added = {}) {
  dmslot* s = nullptr;
  ASSERT_EQ(slotsetof(*u.file)->openslot(u.ctx, name, {}, nameAndNumberIndexes(), s), 0)
      << u.ctx.error();
  for (std::int32_t n = 0; n < records; ++n) {
    dmrecord r = nameNumberRecord(nameOf ? nameOf(n) : "Name " + std::to_string(n), n);
    ASSERT_EQ(s->insertrecord(u.ctx, r), 0) << u.ctx.error();
    if (added) added(r);
  }
}

// The bytes of a file, and a file written anew with given bytes.
inline std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}
inline void writeFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace slottest
