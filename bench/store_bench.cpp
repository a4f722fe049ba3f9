// store_bench: times the data file's write and read paths and runs the same work
// against SQLite in the same run, so that the figures can be compared on one machine.
//
//   store_bench [RECORDS] [LOOKUPS] [FOLDER]
//
// The work, done first on a data file, then on an SQLite database:
// 1. bulk insert of RECORDS records (default 1,000,000) of five fields (number, name,
//    class, date, group) into a class with a unique index on the number and an index
//    on the first 30 characters of the name, committed every 5,000 records;
// 2. a full scan after a reopen, reading every column of every row;
// 3. LOOKUPS (default 100,000) random exact lookups through the unique index, reading
//    every column of the row found;
// 4. on the data file only, the last WARM (10,000) of those lookups again, to show
//    how many blocks a lookup reads once the cache holds what it needs;
// 5. on the data file only, 3 and 4 again with the file opened multi-user (read-only)
//    while nothing changes it, and the cost of the change-counter check that every
//    read of a multi-user file makes first.
// The data file's class is created with its stored definition (field names and types
// and the two indexes), as the engine's own programs store it; the bench reads it back
// after the reopen and stops when it does not name the five fields.
// SQLite runs through its C API with its default settings (journal, synchronous mode,
// page cache), one transaction per 5,000 rows, on a table with a unique index on the
// number and an index on the name; its scan is a plain SELECT in rowid order. Text is
// bound as the same cp1252 bytes the data file stores (SQLite keeps text bytes as
// given). Both scans and both lookup runs sum the values they read into a digest; the
// two digests must agree.
//
// Each phase prints records per second and blocks read per record: the bytes the
// process read from files (rchar of /proc/self/io) divided by 512. The last line is
//   ratio insert A scan B lookup C
// each figure being the data file's throughput divided by SQLite's (above 1: the data
// file is faster).
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/charset.h"
#include "engine/base/config.h"
#include "engine/base/errors.h"
#include "engine/base/ftyp.h"
#include "engine/base/shortstr.h"
#include "engine/base/storagecodes.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmformat.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslot.h"
#include "engine/store/dmslotset.h"
#include "engine/store/fmtdef.h"
#include "engine/store/storeservices.h"
#include "bench/storebenchsetup.h"

namespace {

// ---- the work ----

constexpr long defaultRecords = 1000000;
constexpr long defaultLookups = 100000;
constexpr long warmLookups = 10000;
constexpr long rowsPerTransaction = 5000;
constexpr int nameKeyLength = 30;  // characters of the name in its index
constexpr std::uint32_t lookupSeed = 42;

// Field types of the engine's definitions.
constexpr std::uint8_t typeCharacter = 21;
constexpr std::uint8_t typeDate = 23;
constexpr std::uint8_t typeInteger = 26;
constexpr std::uint8_t dateOnly = 1;  // subtype of a date without time

// The class's fields, in column order; the storage code each is written with (an
// integer may also be stored in one of the shorter integer codes).
struct benchfield {
  const char* name;
  std::uint8_t type;
  std::uint8_t subtype;
  std::int32_t length;  // characters of a character field
  int code;             // storage code of the record image
};
constexpr int numberField = 1;
constexpr int nameField = 2;
constexpr int classField = 3;
constexpr int dateField = 4;
constexpr int groupField = 5;
constexpr benchfield benchFields[] = {
    {"Nummer", typeInteger, 0, 0, scInteger},
    {"Name", typeCharacter, 0, 40, scText},
    {"Klasse", typeCharacter, 0, 20, scText},
    {"Datum", typeDate, dateOnly, 0, scDate},
    {"Gruppe", typeInteger, 0, 0, scInteger},
};
constexpr int fieldCount = static_cast<int>(std::size(benchFields));

// One row of the work, the same for both stores.
struct benchrow {
  std::int32_t number = 0;
  std::string name;
  std::string schoolClass;
  int year = 0, month = 0, day = 0;
  std::int32_t group = 0;
};

benchrow rowOf(std::int32_t id) {
  static const char* const names[] = {"M\xFCller", "Schmidt", "Schneider", "Fischer",
                                      "Weber",     "Meyer",   "Wagner",    "Becker",
                                      "Sch\xE4" "fer", "Koch"};
  benchrow r;
  r.number = id;
  r.name = std::string(names[id % 10]) + " " + std::to_string((id * 7919) % 100003);
  r.schoolClass = "Klasse " + std::to_string(5 + id % 8);
  r.year = 2000 + id % 20;
  r.month = 1 + id % 12;
  r.day = 1 + id % 28;
  r.group = id % 6 + 1;
  return r;
}

// What a reader saw of one row: both stores must arrive at the same sum.
std::uint64_t digestOf(std::int32_t number, std::size_t nameLength, std::size_t classLength,
                       int year, std::int32_t group) {
  return static_cast<std::uint64_t>(number) + nameLength + classLength +
         static_cast<std::uint64_t>(year) + static_cast<std::uint64_t>(group);
}

// ---- measuring ----

// What the process read so far: bytes (rchar) and read system calls (syscr).
struct readcount {
  std::uint64_t bytes = 0;
  std::uint64_t calls = 0;
};
readcount readSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  readcount out;
  while (io >> key >> value) {
    if (key == "rchar:") out.bytes = value;
    if (key == "syscr:") out.calls = value;
  }
  return out;
}

class phase {
 public:
  void start() {
    read0_ = readSoFar();
    began_ = std::chrono::steady_clock::now();
  }
  void stop(long count) {
    seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    const readcount now = readSoFar();
    readBytes_ = now.bytes - read0_.bytes;
    readCalls_ = now.calls - read0_.calls;
    count_ = count;
  }
  double rate() const { return static_cast<double>(count_) / std::max(seconds_, 1e-9); }
  void report(const char* what) const {
    const double per = static_cast<double>(std::max(count_, 1L));
    std::printf("%-42s %9ld records %8.3f s %10.0f records/s %7.3f blocks %6.3f reads/record\n",
                what, count_, seconds_, rate(), static_cast<double>(readBytes_) / 512.0 / per,
                static_cast<double>(readCalls_) / per);
  }

 private:
  std::chrono::steady_clock::time_point began_{};
  readcount read0_;
  double seconds_ = 0;
  std::uint64_t readBytes_ = 0;
  std::uint64_t readCalls_ = 0;
  long count_ = 0;
};

struct outcome {
  phase insert, scan, lookup, warm, sharedLookup, sharedWarm;
  std::uint64_t scanDigest = 0, lookupDigest = 0, warmDigest = 0, sharedDigest = 0,
                sharedWarmDigest = 0;
};

// The numbers looked up, the same for both stores.
std::vector<std::int32_t> lookupNumbers(long records, long lookups) {
  std::mt19937 rng(lookupSeed);
  std::vector<std::int32_t> out;
  out.reserve(static_cast<std::size_t>(lookups));
  for (long i = 0; i < lookups; ++i)
    out.push_back(static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(records)));
  return out;
}

// ---- the data file ----

dmrecord recordOf(const benchrow& row) {
  rowwriter w(1);
  w.addinteger(benchFields[numberField - 1].code, row.number);
  w.addtext(row.name);
  w.addtext(row.schoolClass);
  w.adddatetime(row.year, row.month, row.day, -1, 0, 0);
  w.addinteger(benchFields[groupField - 1].code, row.group);
  dmrecord r;
  r.image = w.finish();
  return r;
}

// The indexes the class is created with.
std::vector<dmindexdef> classIndexes() {
  std::vector<dmindexdef> defs(2);
  defs[0].name = "byId";
  defs[0].flag = idxFlagUnique;
  defs[0].segments.push_back(dmsegdef{numberField, benchFields[numberField - 1].code, 0, 0, 0,
                                      false, false});
  defs[1].name = "byName";
  defs[1].segments.push_back(dmsegdef{nameField, benchFields[nameField - 1].code,
                                      benchFields[nameField - 1].length, nameKeyLength, 0,
                                      false, false});
  return defs;
}

shortstr engineName(const std::string& text) {
  shortstr s(255, csNative);
  s.assignBuffer(text.data(), static_cast<int>(text.size()), csNative);
  return s;
}

// The class's stored definition: its fields and the same indexes as classIndexes().
std::vector<std::uint8_t> classDefinition() {
  errnum e = 0;
  fmtdef def(e);
  if (e != 0) return {};
  for (int n = 1; n <= fieldCount; ++n) {
    const benchfield& f = benchFields[n - 1];
    ftyp t;
    t.type = f.type;
    t.subtype = f.subtype;
    t.length = f.length;
    def.settype(n, t);
    def.setfieldname(n, engineName(f.name));
  }
  const std::vector<dmindexdef> indexes = classIndexes();
  def.makeindexlist();
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    const dmindexdef& ix = indexes[k];
    const int n = static_cast<int>(k) + 1;
    const dmsegdef& seg = ix.segments.front();
    def.setsinglesegment(n, static_cast<std::int16_t>(seg.field),
                         static_cast<std::uint8_t>(seg.length), 0,
                         (ix.flag & idxFlagUnique) != 0 ? 1 : 0, 0, 0);
    def.setindexname(n, engineName(ix.name));
  }
  const std::int64_t length = def.getdisklen();
  if (length <= 0) return {};
  std::vector<std::uint8_t> blob(static_cast<std::size_t>(length));
  def.todisk(blob.data());
  return blob;
}

// The stored definition names the five fields with their types.
bool definitionStored(const std::vector<std::uint8_t>& blob) {
  if (blob.empty()) return false;
  errnum e = 0;
  fmtdef def(e);
  if (e != 0 || def.makefromdisk(blob.data(), static_cast<std::int64_t>(blob.size())) != 0)
    return false;
  if (def.fieldcount() != fieldCount) return false;
  for (int n = 1; n <= fieldCount; ++n) {
    shortstr name(255, csNative);
    def.fieldname(n, name);
    ftyp t;
    def.fieldtype(n, t);
    const std::string text(reinterpret_cast<const char*>(name.data()),
                           static_cast<std::size_t>(name.length()));
    if (text != benchFields[n - 1].name || t.type != benchFields[n - 1].type) return false;
  }
  return true;
}

// The year of a stored date: a date alone keeps the year, a date with time year + 1;
// -1 for anything else.
int storedYear(const rowfield& f) {
  if (f.form != formFixed || f.data == nullptr || f.length < 2) return -1;
  const int stored = getBE16(f.data);
  switch (f.code) {
    case scDate: return stored;
    case scDateTime: return stored - 1;
    default: return -1;
  }
}

// What a reader takes from a stored record: every column. The find that read the
// record hands over the parse its check made (dmslot::find with a reader), as a caller
// reading fields takes it; the image is not parsed a second time.
bool digestRecord(const rowreader& reader, std::uint64_t& digest) {
  const int year = storedYear(reader.field(dateField));
  if (year < 0) return false;
  digest += digestOf(reader.integer(numberField),
                     static_cast<std::size_t>(reader.field(nameField).length),
                     static_cast<std::size_t>(reader.field(classField).length), year,
                     reader.integer(groupField));
  return true;
}

int runDataFile(const std::string& path, long records, const std::vector<std::int32_t>& numbers,
                outcome& out) {
  errnum e = 0;
  auto manager = std::make_unique<dmmanager>(e);
  if (e != 0) return 1;
  {
    dataContext ctx(manager.get());
    if ((e = manager->createdatabase(ctx, path.c_str(), nullptr, 0, true)) != 0) {
      std::fprintf(stderr, "create: %d\n", e.code);
      return 1;
    }
  }
  dmfile* file = nullptr;
  {
    dataContext ctx(manager.get());
    if ((e = manager->openfile(ctx, file, path.c_str(), nullptr)) != 0) {
      std::fprintf(stderr, "open: %d\n", e.code);
      return 1;
    }
  }
  std::int32_t number = 0;
  {
    dataContext ctx(manager.get());
    ctx.activate().ignore();
    file->beginupdate(ctx, true).ignore();
    dmslot* s = nullptr;
    if (slotsetof(*file)->openslot(ctx, "BENCH", classDefinition(), classIndexes(), s) != 0)
      return 1;
    number = s->number();
    if (ctx.finish(true) != 0) return 1;
  }

  std::printf("data file %s\n", path.c_str());
  out.insert.start();
  for (long from = 0; from < records; from += rowsPerTransaction) {
    dataContext ctx(manager.get());
    ctx.activate().ignore();
    file->beginupdate(ctx, true).ignore();
    dmslot* s = nullptr;
    if (slotsetof(*file)->findslot(ctx, number, true, s) != dmlookup::found) return 1;
    for (long id = from; id < std::min(records, from + rowsPerTransaction); ++id) {
      dmrecord r = recordOf(rowOf(static_cast<std::int32_t>(id)));
      if (s->insertrecord(ctx, r) != 0) {
        std::fprintf(stderr, "insert %ld: %d\n", id, ctx.error().code);
        return 1;
      }
    }
    if (ctx.finish(true) != 0) return 1;
  }
  out.insert.stop(records);
  out.insert.report("data file: bulk insert, 2 indexes + seq.");

  // Reopen so that the reads start from the disk.
  manager->closefile(file, false);
  {
    dataContext ctx(manager.get());
    if (manager->openfile(ctx, file, path.c_str(), nullptr, {.readOnly = true}) != 0) return 1;
  }
  dataContext ctx(manager.get());
  std::vector<std::uint8_t> stored;
  if (slotsetof(*file)->slotdefinition(ctx, number, stored) != dmlookup::found ||
      !definitionStored(stored)) {
    std::fprintf(stderr, "the class's stored definition does not name its %d fields\n",
                 fieldCount);
    return 1;
  }
  dmslot* s = nullptr;
  if (slotsetof(*file)->findslot(ctx, number, true, s) != dmlookup::found) return 1;

  rowreader reader;
  dmrecord rec;
  long scanned = 0;
  out.scan.start();
  for (dmfound st = s->find(ctx, dmSeek::first, *s->sequenceindex(), rec, reader);
       st == dmfound::record; st = s->find(ctx, dmSeek::next, *s->sequenceindex(), rec, reader)) {
    if (!digestRecord(reader, out.scanDigest)) return 1;
    ++scanned;
  }
  out.scan.stop(scanned);
  out.scan.report("data file: full scan, every column");
  if (scanned != records) {
    std::fprintf(stderr, "data file scan saw %ld records\n", scanned);
    return 1;
  }

  // Looks up numbers[from, from + count) through the unique index, reading every
  // column of the rows found; the number found, or -1 when a row cannot be read.
  auto lookupPass = [&](dmslot& slot, phase& timing, std::size_t from, long count,
                        std::uint64_t& digest) -> long {
    dmindex& byId = *slot.indexes()[1];
    long hits = 0;
    timing.start();
    for (long i = 0; i < count; ++i) {
      std::uint8_t key[dmindex::maxKey] = {1};  // presence byte, then the number
      putBE32(static_cast<std::uint32_t>(numbers[from + static_cast<std::size_t>(i)]), key + 1);
      if (slot.find(ctx, dmSeek::atOrAfter, byId, rec, reader, key, 5) != dmfound::equalKey)
        continue;
      if (!digestRecord(reader, digest)) return -1;
      ++hits;
    }
    timing.stop(count);
    return hits;
  };
  const long lookupCount = static_cast<long>(numbers.size());
  long found = lookupPass(*s, out.lookup, 0, lookupCount, out.lookupDigest);
  out.lookup.report("data file: random lookups, unique index");
  if (found != lookupCount) {
    std::fprintf(stderr, "data file found %ld of %ld\n", found, lookupCount);
    return 1;
  }

  // The last keys of the pass again: what they read is still in the cache (the first
  // keys' blocks were pushed out by the many read after them).
  const long warmCount = std::min(warmLookups, lookupCount);
  const std::size_t warmFrom = numbers.size() - static_cast<std::size_t>(warmCount);
  long warmFound = lookupPass(*s, out.warm, warmFrom, warmCount, out.warmDigest);
  out.warm.report("data file: the last lookups again (warm)");
  if (warmFound != warmCount) {
    std::fprintf(stderr, "data file found %ld of %ld again\n", warmFound, warmCount);
    return 1;
  }

  // The same lookups on the file opened multi-user (read-only, as the driver opens
  // it) while nothing changes it: every read first compares the file's change counter.
  manager->closefile(file, false);
  {
    dataContext openCtx(manager.get());
    if (manager->openfile(openCtx, file, path.c_str(), nullptr,
                          {.multiUser = true, .readOnly = true}) != 0)
      return 1;
  }
  if (slotsetof(*file)->findslot(ctx, number, true, s) != dmlookup::found) return 1;
  found = lookupPass(*s, out.sharedLookup, 0, lookupCount, out.sharedDigest);
  out.sharedLookup.report("data file multi-user: random lookups");
  warmFound = lookupPass(*s, out.sharedWarm, warmFrom, warmCount, out.sharedWarmDigest);
  out.sharedWarm.report("data file multi-user: the last again (warm)");
  if (found != lookupCount || warmFound != warmCount || out.sharedDigest != out.lookupDigest ||
      out.sharedWarmDigest != out.warmDigest) {
    std::fprintf(stderr, "data file multi-user lookups read other rows\n");
    return 1;
  }
  // The change check alone: one read of the counter's four bytes.
  constexpr int checks = 100000;
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < checks; ++i) (void)file->checkchanges();
  const double checkNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - began).count() /
      checks;
  auto perLookupNs = [](const phase& p) { return 1e9 / std::max(p.rate(), 1e-9); };
  std::printf("change check per read %.0f ns; warm lookup %.0f ns single-user, %.0f ns multi-user\n",
              checkNs, perLookupNs(out.warm), perLookupNs(out.sharedWarm));

  manager->closefile(file, false);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0)
    std::printf("data file size %.1f MB\n", static_cast<double>(st.st_size) / 1048576.0);
  return 0;
}

// ---- SQLite ----

struct closeDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct finalizeStatement {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using sqlitedb = std::unique_ptr<sqlite3, closeDatabase>;
using sqlitestmt = std::unique_ptr<sqlite3_stmt, finalizeStatement>;

bool failed(sqlite3* db, int rc, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return false;
  std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db));
  return true;
}

sqlitedb openDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr);
  sqlitedb owned(db);
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: open %s: %s\n", path.c_str(),
                 db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    return nullptr;
  }
  return owned;
}

sqlitestmt prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (failed(db, sqlite3_prepare_v2(db, sql, -1, &s, nullptr), sql)) return nullptr;
  return sqlitestmt(s);
}

bool execute(sqlite3* db, const char* sql) {
  return !failed(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), sql);
}

std::string dateText(const benchrow& r) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", r.year, r.month, r.day);
  return text;
}

constexpr const char* selectColumns = "SELECT nummer, name, klasse, datum, gruppe FROM bench";

// What a reader takes from a result row: every column.
void digestRow(sqlite3_stmt* s, std::uint64_t& digest) {
  const std::int32_t number = sqlite3_column_int(s, 0);
  (void)sqlite3_column_text(s, 1);
  const int nameLength = sqlite3_column_bytes(s, 1);
  (void)sqlite3_column_text(s, 2);
  const int classLength = sqlite3_column_bytes(s, 2);
  const unsigned char* date = sqlite3_column_text(s, 3);
  int year = 0;
  for (int i = 0; i < 4 && date != nullptr && date[i] >= '0' && date[i] <= '9'; ++i)
    year = year * 10 + (date[i] - '0');
  digest += digestOf(number, static_cast<std::size_t>(nameLength),
                     static_cast<std::size_t>(classLength), year, sqlite3_column_int(s, 4));
}

int runSqlite(const std::string& path, long records, const std::vector<std::int32_t>& numbers,
              outcome& out) {
  ::unlink(path.c_str());
  {
    sqlitedb db = openDatabase(path);
    if (!db) return 1;
    if (!execute(db.get(),
                 "CREATE TABLE bench (nummer INTEGER NOT NULL, name TEXT, klasse TEXT, "
                 "datum TEXT, gruppe INTEGER);"
                 "CREATE UNIQUE INDEX bench_by_id ON bench (nummer);"
                 "CREATE INDEX bench_by_name ON bench (name);"))
      return 1;
    sqlitestmt insert = prepare(
        db.get(), "INSERT INTO bench (nummer, name, klasse, datum, gruppe) VALUES (?, ?, ?, ?, ?)");
    if (!insert) return 1;

    std::printf("sqlite %s (SQLite %s)\n", path.c_str(), sqlite3_libversion());
    out.insert.start();
    for (long from = 0; from < records; from += rowsPerTransaction) {
      if (!execute(db.get(), "BEGIN")) return 1;
      for (long id = from; id < std::min(records, from + rowsPerTransaction); ++id) {
        const benchrow r = rowOf(static_cast<std::int32_t>(id));
        const std::string date = dateText(r);
        sqlite3_stmt* s = insert.get();
        sqlite3_bind_int(s, 1, r.number);
        sqlite3_bind_text(s, 2, r.name.data(), static_cast<int>(r.name.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 3, r.schoolClass.data(), static_cast<int>(r.schoolClass.size()),
                          SQLITE_STATIC);
        sqlite3_bind_text(s, 4, date.data(), static_cast<int>(date.size()), SQLITE_STATIC);
        sqlite3_bind_int(s, 5, r.group);
        if (failed(db.get(), sqlite3_step(s), "insert")) return 1;
        sqlite3_reset(s);
      }
      if (!execute(db.get(), "COMMIT")) return 1;
    }
    out.insert.stop(records);
    out.insert.report("sqlite: bulk insert, 2 indexes + rowid");
  }

  // Reopen so that the reads start from the disk.
  sqlitedb db = openDatabase(path);
  if (!db) return 1;
  sqlitestmt scan = prepare(db.get(), selectColumns);
  if (!scan) return 1;
  long scanned = 0;
  out.scan.start();
  int rc = 0;
  while ((rc = sqlite3_step(scan.get())) == SQLITE_ROW) {
    digestRow(scan.get(), out.scanDigest);
    ++scanned;
  }
  out.scan.stop(scanned);
  if (failed(db.get(), rc, "scan")) return 1;
  out.scan.report("sqlite: full scan, every column");
  if (scanned != records) {
    std::fprintf(stderr, "sqlite scan saw %ld records\n", scanned);
    return 1;
  }

  const std::string byNumber = std::string(selectColumns) + " WHERE nummer = ?";
  sqlitestmt lookup = prepare(db.get(), byNumber.c_str());
  if (!lookup) return 1;
  long found = 0;
  out.lookup.start();
  for (const std::int32_t id : numbers) {
    sqlite3_stmt* s = lookup.get();
    sqlite3_bind_int(s, 1, id);
    if ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      digestRow(s, out.lookupDigest);
      ++found;
    } else if (failed(db.get(), rc, "lookup")) {
      return 1;
    }
    sqlite3_reset(s);
  }
  out.lookup.stop(static_cast<long>(numbers.size()));
  out.lookup.report("sqlite: random lookups, unique index");
  if (found != static_cast<long>(numbers.size())) {
    std::fprintf(stderr, "sqlite found %ld of %zu\n", found, numbers.size());
    return 1;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0)
    std::printf("sqlite file size %.1f MB\n", static_cast<double>(st.st_size) / 1048576.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const long records = argc > 1 ? std::atol(argv[1]) : defaultRecords;
  const long lookups = argc > 2 ? std::atol(argv[2]) : defaultLookups;
  if (records < 1 || records > INT32_MAX || lookups < 0) {
    std::fprintf(stderr, "usage: store_bench [RECORDS] [LOOKUPS] [FOLDER]\n");
    return 2;
  }
  const bool keep = argc > 3;
  const std::optional<std::string> workFolder = storeBenchSetUp(keep ? argv[3] : "", "/tmp/velun-bench-XXXXXX");
  if (!workFolder) return 1;
  const std::string& folder = *workFolder;

  const std::vector<std::int32_t> numbers = lookupNumbers(records, lookups);
  outcome ours, theirs;
  int status = 0;
  try {
    status = runDataFile(folder + "/BENCH.DF1", records, numbers, ours);
  } catch (const VLODBCexception&) {
    std::fprintf(stderr, "data file: engine error\n");
    status = 1;
  }
  if (status == 0) status = runSqlite(folder + "/bench.sqlite", records, numbers, theirs);
  if (status == 0 &&
      (ours.scanDigest != theirs.scanDigest || ours.lookupDigest != theirs.lookupDigest)) {
    std::fprintf(stderr, "the two stores read different values\n");
    status = 1;
  }
  if (!keep) std::system(("rm -rf '" + folder + "'").c_str());
  if (status != 0) return status;
  std::printf("ratio insert %.2f scan %.2f lookup %.2f\n",
              ours.insert.rate() / theirs.insert.rate(), ours.scan.rate() / theirs.scan.rate(),
              ours.lookup.rate() / theirs.lookup.rate());
  return 0;
}
