// dmmanager: the root of the storage engine, one per process. It owns the chain of
// open data files (dmfile.h) and the block cache (dmcache.h), creates new data files
// and opens existing ones, and fills two process-wide tables of the engine (the
// date-code letters and the storage codec's constant).
//
// The engine makes the manager when its first variable registry (the engine's
// channel) is opened and destroys it with the last; the registry layer keeps the
// process-wide pointer (dmRoot) and the chain of registries. One data file object
// serves every registry of the process that opens the same file; a registry reaches
// it through a dmfileref.
//
// Names: a data file is named by a name and a folder (path) argument as diskfile.h
// describes: null or searchPathFolder (look along the search path), else a folder put
// in front of the name. Names are compared without regard to case.
//
// Creating and opening answer 0 or the error; they run on their own (the open in a
// context of its own, dmfile.h) and leave the request's context as it is.
//
// Errors (errors.h, dmformat.h):
//   1226  create size above 0x80000 blocks
//   1227  create over a file that exists (open here, openable, or not accessible)
//   1228  multi-user open of a file this process has open single-user
//   1276  multi-user open of a file on a volume without byte locks
//   file errors of diskfile.h as they are; open errors of dmfile.h
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>

#include "engine/base/datetime.h"
#include "engine/base/errors.h"
#include "engine/base/memory.h"
#include "engine/base/shortstr.h"
#include "engine/store/dmaccess.h"
#include "engine/store/dmcache.h"

class dataContext;
class diskfile;
class dmfile;
class dmSystemTables;
class varRegistry;

// The record and index layer's system tables (dmfile.h).
dmSystemTables& slotLayerSystemTables() noexcept;

class dmmanager {
 public:
  // Fills the date-code letters and the codec constant, makes the cache (of
  // cacheBlocks() slots, config.h) and builds the character-class sets; the first
  // error goes to `error` (0 on success). Files open with the given system tables
  // (dmfile.h), which must outlive the manager.
  explicit dmmanager(errnum& error, dmSystemTables& systemTables = slotLayerSystemTables());
  // Closes every open file (not keeping segment 1) and frees the cache. Never throws.
  ~dmmanager();
  dmmanager(const dmmanager&) = delete;
  dmmanager& operator=(const dmmanager&) = delete;

  // ---- data files ----

  // Creates an empty data file of at least `bytes` bytes (dmformat.h, "New file").
  // path: folder argument as above (searchPathFolder means: no search, the name as
  // given). With `replace` an existing file is deleted first; otherwise an existing
  // file gives 1227. With a given open file it is used (and left open); otherwise the
  // file is created, closed, and deleted again after an error.
  [[nodiscard]] errnum createdatabase(dataContext& ctx, const char* name, const char* path,
                                      std::int64_t bytes, bool replace,
                                      diskfile* given = nullptr);

  // Opens a data file, or answers the one this process has open already. With a
  // given open file that file becomes segment 1 (and stays its owner's after a
  // failure). `out` is the data file on success, null otherwise.
  [[nodiscard]] errnum openfile(dataContext& ctx, dmfile*& out, const char* name, const char* path,
                                dmfileAccess access = {}, diskfile* given = nullptr);

  // Pushes a data file at the head of the open-file chain, which owns it.
  void linkfile(memPtr<dmfile> file) noexcept;
  // Unlinks, closes and frees a data file of the chain. With keepSegment1 the
  // segment-1 file object is taken out first, so that it stays open with its owner.
  void closefile(dmfile* file, bool keepSegment1) noexcept;

  // The open data files (chain through dmfile::next).
  dmfile* files() const noexcept { return files_.get(); }
  // The open data file whose segment 1 has the given name (case-insensitive), or null.
  dmfile* findopenfile(const char* name, const char* path) const;

  // What the open of a data file reaches its system tables through.
  dmSystemTables& systemtables() const noexcept { return *systemTables_; }

  // The registries open over this manager: the context layer keeps the chain
  // (openRegistry and closeRegistry, engine/context/varregistry.h).
  varRegistry* registries = nullptr;  // head of the chain (varRegistry::next)

  // ---- the block cache ----
  dmcache& cache() noexcept { return cache_; }

  // The cache's operations (dmcache.h): 0 or the error, latched in ctx.
  [[nodiscard]] errnum getblock(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                                std::uint8_t*& image, bool force) {
    ++blockRequests_;
    return cache_.getblock(ctx, file, segment, block, image, force);
  }
  [[nodiscard]] errnum getnode(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                               std::uint8_t*& image) {
    ++blockRequests_;
    return cache_.getnode(ctx, file, segment, block, image);
  }
  [[nodiscard]] errnum getblockpart(dataContext& ctx, dmfile* file, int segment,
                                    std::int32_t block, int start, int length,
                                    std::uint8_t*& image, bool force) {
    ++blockRequests_;
    return cache_.getblockpart(ctx, file, segment, block, start, length, image, force);
  }
  // Blocks asked of the cache through getblock and getblockpart since the manager was
  // made (hits and reads alike): what a search costs in blocks, for measuring.
  std::uint64_t blockRequests() const noexcept { return blockRequests_; }
  [[nodiscard]] errnum commit(dataContext& ctx) { return cache_.commit(ctx); }
  void discard(dataContext& ctx) noexcept { cache_.discard(ctx); }

 private:
  memPtr<dmfile> files_;  // each file owns the next one
  dmcache cache_;
  std::uint64_t blockRequests_ = 0;
  dmSystemTables* systemTables_;
};

// The process's manager while a registry is open (null otherwise); set by the
// registry layer.
dmmanager*& dmRoot() noexcept;

// The date-code letters 1..20 (short strings of capacity 15; empty until a manager
// has been made). Precondition: 1 <= i <= 20.
const shortstr& dateCodeLetter(int i) noexcept;
// dateCodeCount (20) is datetime.h's.

// The storage codec's 6-byte constant: 0x09 followed by five 0x99 once a manager has
// been made (zeros before).
const std::uint8_t* storageCodecConstant() noexcept;

// A registry's reference to an open data file.
class dmfileref {
 public:
  // Both names empty.
  dmfileref(varRegistry* registry, dmfile* file, bool multiUser) noexcept;
  ~dmfileref();
  dmfileref(const dmfileref&) = delete;
  dmfileref& operator=(const dmfileref&) = delete;

  // Ends this reference's exclusive region, and closes the data file when no other
  // reference points to it. The registry layer detaches its groups before.
  void close() noexcept;
  // When the mode differs and no other reference shares the file: leaving multi-user
  // mode first needs the exclusive region (refused: no change); then the file is
  // switched. Answers the mode now in force.
  bool setmultiuser(dataContext& ctx, bool mode);

  dmfileref* next = nullptr;
  dmfileref* previous = nullptr;
  varRegistry* registry() const noexcept { return registry_; }
  dmfile* file() const noexcept { return file_; }
  bool multiUser() const noexcept { return multiUser_ != 0; }
  shortstr name{255, csAnsi};
  shortstr path{255, csAnsi};

 private:
  varRegistry* registry_;
  dmfile* file_;
  std::uint8_t multiUser_;
};
