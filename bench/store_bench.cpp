// store_bench: times the data file's write and read paths.
//
//   store_bench [RECORDS] [LOOKUPS] [FOLDER]
//
// 1. bulk insert of RECORDS records (default 1,000,000) into a class with two
//    indexes besides the sequence number (a unique integer and a 30-character name),
//    committed every 5,000 records;
// 2. a full scan through the sequence-number index;
// 3. LOOKUPS (default 10,000) random exact lookups through the unique index.
// Each phase prints records per second and blocks read per record; blocks read are
// the bytes the process read from files (/proc/self/io) divided by 512, so they count
// what the block cache had to fetch from the disk (or the system's page cache).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "engine/base/byteorder.h"
#include "engine/base/charset.h"
#include "engine/base/config.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmformat.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslot.h"
#include "engine/store/storeservices.h"

namespace {

std::uint64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string name(int id) {
  static const char* names[] = {"M\xFCller", "Schmidt", "Schneider", "Fischer", "Weber",
                                "Meyer", "Wagner", "Becker", "Sch\xE4" "fer", "Koch"};
  return std::string(names[id % 10]) + " " + std::to_string((id * 7919) % 100003);
}

dmrecord makeRecord(int id) {
  rowwriter w(1);
  w.addinteger(4, id);
  w.addtext(name(id));
  w.addtext("Klasse " + std::to_string(5 + id % 8));
  w.adddatetime(2000 + id % 20, 1 + id % 12, 1 + id % 28, -1, 0, 0);
  w.addinteger(4, id % 6 + 1);
  dmrecord r;
  r.image = w.finish();
  return r;
}

void report(const char* what, long count, double secs, std::uint64_t readBytes) {
  std::printf("%-34s %9ld records %8.2f s %10.0f records/s %7.3f blocks read/record\n", what,
              count, secs, count / (secs > 0 ? secs : 1e-9),
              static_cast<double>(readBytes) / 512.0 / (count > 0 ? count : 1));
}

}  // namespace

int main(int argc, char** argv) {
  const long records = argc > 1 ? std::atol(argv[1]) : 1000000;
  const long lookups = argc > 2 ? std::atol(argv[2]) : 10000;
  std::string folder = argc > 3 ? argv[3] : "";
  if (folder.empty()) {
    char tmpl[] = "/tmp/velun-bench-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    if (d == nullptr) return 1;
    folder = d;
  }
  ::setenv("VELUN_CONFIG_DIR", (folder + "/config").c_str(), 1);
  ::mkdir((folder + "/config").c_str(), 0700);
  dataFileUserSlots() = usrPositions;
  charsetLoadTables();
  installStoreServices();
  const std::string path = folder + "/BENCH.DF1";

  errnum e = 0;
  auto manager = std::make_unique<dmmanager>(e);
  if (e != 0) return 1;
  {
    dataContext ctx(manager.get());
    if ((e = manager->createdatabase(ctx, path.c_str(), nullptr, 0, true)) != 0) {
      std::fprintf(stderr, "create: %d\n", e);
      return 1;
    }
  }
  dmfile* file = nullptr;
  {
    dataContext ctx(manager.get());
    if ((e = manager->openfile(ctx, file, path.c_str(), nullptr, false, false, false)) != 0) {
      std::fprintf(stderr, "open: %d\n", e);
      return 1;
    }
  }
  std::vector<dmindexdef> defs(2);
  defs[0].name = "byId";
  defs[0].flag = idxFlagUnique;
  defs[0].segments.push_back(dmsegdef{1, 4, 0, 0, 0, false, false});
  defs[1].name = "byName";
  defs[1].segments.push_back(dmsegdef{2, 1, 40, 30, 0, false, false});
  std::int32_t number = 0;
  {
    dataContext ctx(manager.get());
    (void)ctx.activate();
    (void)file->beginupdate(ctx, true);
    dmslot* s = nullptr;
    if (slotsetof(*file)->openslot(ctx, "BENCH", {}, defs, s) != 0) return 1;
    number = s->number();
    if (ctx.finish(true) != 0) return 1;
  }

  std::printf("data file %s\n", path.c_str());
  auto t0 = std::chrono::steady_clock::now();
  std::uint64_t r0 = bytesRead();
  for (long from = 0; from < records; from += 5000) {
    dataContext ctx(manager.get());
    (void)ctx.activate();
    (void)file->beginupdate(ctx, true);
    dmslot* s = nullptr;
    if (slotsetof(*file)->findslot(ctx, number, true, s) != dmlookup::found) return 1;
    for (long id = from; id < std::min(records, from + 5000); ++id) {
      dmrecord r = makeRecord(static_cast<int>(id));
      if (s->insertrecord(ctx, r) != 0) {
        std::fprintf(stderr, "insert %ld: %d\n", id, ctx.error());
        return 1;
      }
    }
    if (ctx.finish(true) != 0) return 1;
  }
  report("bulk insert, 2 indexes + sequence", records, seconds(t0), bytesRead() - r0);

  // Reopen so that the reads start from the disk.
  manager->closefile(file, false);
  {
    dataContext ctx(manager.get());
    if (manager->openfile(ctx, file, path.c_str(), nullptr, false, true, false) != 0) return 1;
  }
  dataContext ctx(manager.get());
  dmslot* s = nullptr;
  if (slotsetof(*file)->findslot(ctx, number, true, s) != dmlookup::found) return 1;
  t0 = std::chrono::steady_clock::now();
  r0 = bytesRead();
  long scanned = 0;
  dmrecord rec;
  // The sequence-number index from its first entry on (0), then each next (2).
  for (dmfound st = s->find(ctx, dmSeek::first, *s->sequenceindex(), rec); st == dmfound::record;
       st = s->find(ctx, dmSeek::next, *s->sequenceindex(), rec))
    ++scanned;
  report("full scan, sequence-number index", scanned, seconds(t0), bytesRead() - r0);
  if (scanned != records) std::fprintf(stderr, "scan saw %ld records\n", scanned);

  std::mt19937 rng(42);
  dmindex& byId = *s->indexes()[1];
  t0 = std::chrono::steady_clock::now();
  r0 = bytesRead();
  long found = 0;
  for (long i = 0; i < lookups; ++i) {
    const std::uint32_t id = static_cast<std::uint32_t>(rng() % static_cast<std::uint32_t>(records));
    std::uint8_t key[dmindex::maxKey] = {1};
    putBE32(id, key + 1);
    // An equal or the next key (4).
    if (s->find(ctx, dmSeek::atOrAfter, byId, rec, key, 5) == dmfound::equalKey) ++found;
  }
  report("random lookups, unique index", lookups, seconds(t0), bytesRead() - r0);
  if (found != lookups) std::fprintf(stderr, "found %ld of %ld\n", found, lookups);
  struct stat st {};
  ::stat(path.c_str(), &st);
  std::printf("data file size %.1f MB\n", static_cast<double>(st.st_size) / 1048576.0);
  manager->closefile(file, false);
  if (argc <= 3) std::system(("rm -rf '" + folder + "'").c_str());
  return 0;
}
