// Opens a mutated small data file read-only and reads every class through every index
// (and checks each index against the records), as a client listing the file would,
// and through the sequence-number index as the driver reads a whole class.
// Every outcome but a crash, a hang or a sanitizer report is fine: damaged files must
// end in the engine's errors.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/base/charset.h"
#include "engine/base/config.h"
#include "engine/base/errors.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmformat.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslot.h"
#include "engine/store/dmslotset.h"
#include "engine/store/storeservices.h"
#include "platform/testsupport/testsupport.h"

namespace {

std::string gFolder;

void readAll(dmmanager& manager, dmfile& file) {
  dmslotset* set = slotsetof(file);
  if (set == nullptr) return;
  dataContext ctx(&manager);
  // Whatever damage stops a read, the next one starts clean.
  std::vector<std::int32_t> numbers;
  if (set->slotnumbers(ctx, numbers) != 0) ctx.clearError();
  for (std::size_t n = 0; n < numbers.size() && n < 64; ++n) {
    dmslot* slot = nullptr;
    const dmlookup opened = set->findslot(ctx, numbers[n], true, slot);
    ctx.clearError();
    if (opened != dmlookup::found) continue;
    std::vector<dmslotset::indexrow> rows;
    if (set->indexrows(ctx, numbers[n], rows) != 0) ctx.clearError();
    for (auto& ix : slot->indexes()) {
      for (const bool forward : {true, false}) {
        dmrecord rec;
        int steps = 0;
        // From the first entry on with each next, or from the last back with previous.
        const dmSeek start = forward ? dmSeek::first : dmSeek::last;
        const dmSeek step = forward ? dmSeek::next : dmSeek::previous;
        for (dmfound st = slot->find(ctx, start, *ix, rec);
             st == dmfound::record && steps < 5000; st = slot->find(ctx, step, *ix, rec))
          ++steps;
        ctx.clearError();
      }
    }
    // Forward through the sequence-number index as a reader of the records' fields
    // steps (the driver's read of a whole class).
    if (dmindex* bySequence = slot->sequenceindex()) {
      dmrecord rec;
      rowreader fields;
      int steps = 0;
      for (dmfound st = slot->find(ctx, dmSeek::first, *bySequence, rec, fields);
           st == dmfound::record && steps < 5000; st = slot->stepfields(ctx, *bySequence, rec, fields))
        ++steps;
      ctx.clearError();
    }
    std::string problem;
    if (slot->checkstructure(ctx, problem) != 0) ctx.clearError();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Under $TMPDIR, removed when the run ends (a static's destructor).
  static const velun::test::TempDir folder("velun-fuzz-datafile-");
  gFolder = folder.str();
  const std::string config = gFolder + "/config";
  ::mkdir(config.c_str(), 0700);
  ::setenv("VELUN_CONFIG_DIR", config.c_str(), 1);
  FILE* s = std::fopen((config + "/settings.ini").c_str(), "w");
  if (s != nullptr) {
    std::fputs("[Software\\VELUN\\VELUN ODBC V1\\Locks]\nTimeoutSeconds=1\n", s);
    // A small cache, so that every input also drives the reuse of cache slots.
    std::fputs("[Software\\VELUN\\VELUN ODBC V1\\Cache]\nBlocks=75\n", s);
    std::fclose(s);
  }
  dataFileUserSlots() = usrPositions;
  charsetLoadTables();
  installStoreServices();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string path = gFolder + "/FUZZ.DF1";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    errnum e = 0;
    dmmanager manager(e);
    if (e != 0) return 0;
    dmfile* file = nullptr;
    {
      dataContext ctx(&manager);
      e = manager.openfile(ctx, file, path.c_str(), nullptr, {.readOnly = true});
    }
    if (e == 0 && file != nullptr) {
      readAll(manager, *file);
      manager.closefile(file, false);
    }
  } catch (const VLODBCexception&) {
    // The engine's own errors (out of memory and the like) are acceptable outcomes.
  }
  return 0;
}
