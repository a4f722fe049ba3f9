// Fuzz target: opening a data file and working on its blocks.
//
// Input: byte 0 holds flags (bit 0 multi-user, bit 1 read-only, bit 2 drop the
// update instead of committing it), the rest is the data file's segment 1. The target
// opens it with the block layer (the system tables taken as opened), allocates and
// frees a few blocks, uses the record-lock table and reads every block through the
// cache. Whatever the bytes, the answers must be engine errors, never a crash.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/base/config.h"
#include "engine/base/errors.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmlocktab.h"
#include "engine/store/dmmanager.h"
#include "platform/testsupport/testsupport.h"

namespace {

std::string gPath;

// The block layer is fuzzed without the record layer: the system tables are taken as
// opened.
struct acceptingSystemTables final : dmSystemTables {
  bool acceptsHeader(const dmfile&) override { return true; }
  bool open(dmfile&, dataContext&, bool) override { return true; }
};
acceptingSystemTables acceptSystemTables;

constexpr std::size_t maxBlocks = 64;

void exercise(dmmanager& m, dmfile* f, bool commit) {
  {
    dataContext u(&m);
    if (u.activate() == 0 && f->beginupdate(u, false) == 0) {
      recptr got[6];
      for (int i = 0; i < 6; ++i) {
        std::uint8_t* image = nullptr;
        if (f->allocblock(u, got[i], image) != 0) break;
        image[510] = image[511] = 0x81;
        if (i % 2 == 1) f->freeblock(u, got[i - 1].segment, got[i - 1].block).ignore();
      }
    }
    u.finish(commit).ignore();
  }
  dataContext ctx(&m);
  if (f->locktab() != nullptr) {
    recptr r;
    r.segment = 1;
    r.block = 3;
    r.position = 5;
    (void)f->locktab()->add(ctx, r, false);
    ctx.clearError();
    f->locktab()->remove(ctx, r, false).ignore();
    ctx.clearError();
  }
  for (std::int32_t b = 0; b < f->segmentSize(1) && b < static_cast<std::int32_t>(maxBlocks); ++b) {
    std::uint8_t* image = nullptr;
    m.getblock(ctx, f, 1, b, image, false).ignore();
    ctx.clearError();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Under $TMPDIR, removed when the run ends (a static's destructor).
  static const velun::test::TempDir folder("velun-store-fuzz-");
  const std::string dir = folder.str();
  const std::string config = dir + "/config";
  ::mkdir(config.c_str(), 0700);
  ::setenv("VELUN_CONFIG_DIR", config.c_str(), 1);
  // Nothing may wait: a lock this process cannot have is refused at once.
  std::ofstream(config + "/settings.ini")
      << "[Software\\VELUN\\VELUN ODBC V1\\Locks]\nTimeoutSeconds=0\n"
      // A small cache, so that every input also drives the reuse of cache slots.
      << "[Software\\VELUN\\VELUN ODBC V1\\Cache]\nBlocks=75\n";
  gPath = dir + "/FUZZ.DF1";
  dataFileUserSlots() = 451;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 + maxBlocks * 512) return 0;
  const std::uint8_t flags = data[0];
  {
    std::ofstream out(gPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  try {
    errnum e = 0;
    dmmanager m(e, acceptSystemTables);
    if (e != 0) return 0;
    dataContext ctx(&m);
    dmfile* f = nullptr;
    if (m.openfile(ctx, f, gPath.c_str(), nullptr,
                   {.multiUser = (flags & 1) != 0, .readOnly = (flags & 2) != 0}) == 0) {
      exercise(m, f, (flags & 4) == 0);
    }
  } catch (const VLODBCexception&) {
    // Lack of memory is raised; anything else escaping is a fault.
  }
  return 0;
}
