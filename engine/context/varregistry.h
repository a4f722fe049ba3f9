// The variable registry (varRegistry): the engine's channel to its data.
//
// The driver opens one channel when it is loaded and closes it when it is unloaded
// (curcontext.h). The registry owns three chains: the data files opened through it
// (dmfileref), the data contexts made through it (dataContext), and the variable
// groups (vargroup.h) in 64 buckets keyed by the low six bits of the kind
// (groupBucketOf). It also keeps the channel's
// value-display settings: four date and time formats, significant digits, the
// degrees/radians switch and the solver's starting estimate.
//
// Scope kinds (the group numbers of field references, fref.h):
//   1..99, 256..0x3FFFEFFF   a file class of the library (per task instance)
//   100..117, 124            the # variables: one group of kind 100
//   119                      99 event parameters (shared; made at start)
//   120                      never a group (list buffer)
//   121                      variables of an instance
//   123                      1767 constants (shared; made at start)
//   125, 126                 task and instance variables (their kind is asked of the
//                            task's class, a stub in the driver: they always fail)
//   127                      class variables (kind = the scope's second word)
//   above 0x40000000         class-ident kinds (shared)
//
// Special owner tokens: eight distinct addresses that are never libraries stand for
// scopes without a library (specialOwner). Three of them own kinds 127, 126 and 125.
//
// Name resolution (resolve.cpp) is a set of methods of the registry as well.
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>
#include <list>
#include <span>

#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/ftyp.h"
#include "engine/base/memory.h"
#include "engine/base/shortstr.h"
#include "engine/context/vargroup.h"
#include "engine/store/dmaccess.h"

class dataContext;
class dmmanager;
class dmfileref;
class fmtdef;
class taskinst;
class tqappfile;
class lsttype;
struct ftyp;

inline constexpr int groupBuckets = 64;
// The bucket of a group kind: its low six bits.
inline constexpr int groupBucketOf(std::int32_t kind) noexcept { return kind & (groupBuckets - 1); }
// The type code of a field holding a field reference.
inline constexpr std::int32_t typeFieldReference = 32;
inline constexpr std::int32_t kindHashVars = 100;
inline constexpr std::int32_t kindHashLast = 117;
inline constexpr std::int32_t kindEventParams = 119;
inline constexpr std::int32_t kindListBuffer = 120;
inline constexpr std::int32_t kindInstanceVars = 121;
inline constexpr std::int32_t kindConstants = 123;
inline constexpr std::int32_t kindHashFloat = 124;
inline constexpr std::int32_t kindTaskVars = 125;
inline constexpr std::int32_t kindInstVars = 126;
inline constexpr std::int32_t kindClassVars = 127;
inline constexpr std::int32_t kindClassHeader = 0x3FFFFFFF;
inline constexpr std::int32_t kindIdentBase = 0x40000000;
inline constexpr std::int32_t tempClassFirst = 0x3FFFF000;
inline constexpr std::int32_t tempClassLast = 0x3FFFFFFE;
inline constexpr int hashVarsHighest = 240;
inline constexpr int eventParamCount = 99;

// Kind tests.
inline bool isClassKind(std::int32_t k) {
  return (k >= 1 && k <= 99) || (k >= 256 && k <= 0x3FFFEFFF);
}
inline bool isHashKind(std::int32_t k) {
  return (k >= kindHashVars && k <= kindHashLast) || k == kindHashFloat;
}

// Special owner i (0..7): 0 class variables (127), 1 instance variables (126), 2 task
// variables (125), 3..7 the further scratch owners.
tqappfile* specialOwner(int i) noexcept;
bool isSpecialOwner(const tqappfile* owner) noexcept;

class varRegistry {
 public:
  // Clears links and chains, loads the four formats, digits 12, radians 0, solver
  // 0.05, makes the # variables group for the main task instance, resets the SQL
  // session globals and makes the constants and event-parameter groups.
  explicit varRegistry(dmmanager& manager);
  // clear(), then nothing is left.
  ~varRegistry();
  varRegistry(const varRegistry&) = delete;
  varRegistry& operator=(const varRegistry&) = delete;

  // Releases the SQL sessions, deletes every context, closes every data file and
  // deletes every group.
  void clear() noexcept;

  varRegistry* next = nullptr;
  varRegistry* previous = nullptr;
  dmmanager& manager() const noexcept { return *manager_; }
  // The contexts made through the registry, newest first; it owns them.
  const std::list<memPtr<dataContext>>& contexts() const noexcept { return contexts_; }
  dmfileref* dataFiles() const noexcept { return files_; }

  shortstr dateFormat{80, csNative};
  shortstr timeFormat{80, csNative};
  shortstr dateTimeFormat{80, csNative};
  shortstr longDateTimeFormat{80, csAnsi};
  std::int16_t significantDigits = 12;
  std::int16_t radians = 0;
  double solverStart = 0.05;
  std::int32_t lastClass = 0;
  varGroup* bucket(int i) const noexcept { return buckets_[i]; }
  // Counts the changes to the groups and their record buffers: a group made or
  // deleted, a buffer made, freed, handed to another context, or bound to another
  // data file or mode. What remembers a context's buffers (searchrows.cpp) compares it.
  std::uint64_t bufferChanges() const noexcept { return bufferChanges_; }
  void noteBufferChange() noexcept { ++bufferChanges_; }

  // ---- data files ----
  // Opens through the manager (a multi-user open refused with 1276 is retried once
  // single-user); on success a reference is pushed on the chain and given in `out`.
  [[nodiscard]] errnum openDataFile(dataContext& ctx, dmfileref*& out, const char* name,
                                    const char* path, dmfileAccess access, shortstr* errorText);
  void closeDataFile(dmfileref* ref) noexcept;
  void detachDataFile(dmfileref* ref) noexcept;
  bool onChain(const dmfileref* ref) const noexcept;
  // One file or all of the chain (null); for all, the first failure ends the regions
  // begun and is answered (1028 for a refused region).
  [[nodiscard]] errnum beginExclusive(dmfileref* ref);
  void endExclusive(dmfileref* ref, bool all) noexcept;

  // ---- data contexts ----
  [[nodiscard]] errnum newContext(dataContext*& out, taskinst* task, dataContext* parent) noexcept;
  void deleteContext(dataContext* ctx) noexcept;
  void finishAllContexts() noexcept;

  // ---- groups ----
  varGroup* findGroup(dataContext& ctx, const frefscope& scope, std::int32_t kind);
  varGroup* newGroup(tqappfile* library, std::int32_t kind, taskinst* task, std::int32_t mode);
  void deleteGroup(varGroup* group) noexcept;
  varGroup* findGroupByName(dataContext& ctx, const shortstr& name);
  bool nextGroupOfLibrary(const frefscope& scope, varGroup*& cursor) const;
  [[nodiscard]] errnum defineGroup(dataContext& ctx, const frefscope& scope, std::int32_t kind,
                                   const shortstr& name, std::int32_t mode, dmfileref* file,
                                   bool flag);
  void removeGroup(dataContext& ctx, const frefscope& scope, std::int32_t kind);
  bool groupDataFile(dataContext& ctx, const frefscope& scope, std::int32_t kind,
                     dmfileref*& file, bool& flag);
  void setGroupDataFile(dataContext& ctx, const frefscope& scope, std::int32_t kind,
                        dmfileref* file, bool flag);
  // The groups of the library that the context sees (shared, or of its task instance)
  // and that are bound to oldFile are bound to newFile as `how` says; nothing when the
  // two are the same.
  void rebindDataFile(dataContext& ctx, tqappfile* library, dmfileref* oldFile,
                      dmfileref* newFile, dataFileRebind how);
  void dropGroupBuffersOfFile(dataContext& ctx, const frefscope& scope, std::int32_t kind,
                              dmfileref* file);
  void dropSlotBuffers(std::int32_t slotNumber, dmfileref* file);
  void resetGroup(dataContext& ctx, const frefscope& scope, std::int32_t kind);
  void removeLibraryGroups(tqappfile* library) noexcept;
  void removeInstanceGroups(taskinst* task) noexcept;
  varGroup* findClassGroup(dataContext& ctx, const frefscope& scope, std::int32_t kind,
                           fmtdef*& definition);
  bool getDefinitionForRef(const fref& ref, std::int32_t kind, fmtdef*& definition,
                           bool refresh);
  bool purgeDefinitions();
  varGroup* lastLookedUp = nullptr;

  void createHashVars(taskinst* task);
  void createItemGroups();

  // ---- name resolution (resolve.cpp) ----
  bool resolveName(const frefscope& scope, const shortstr& name, fref& out, bool notation);
  bool resolve(const frefscope& scope, const shortstr& name, fref& out);
  bool resolveNext(const frefscope& scope, const shortstr& name, fref& ref, bool abbreviation);
  bool resolveInContext(const frefscope& scope, const shortstr& name, fref& out, bool flag);
  // The connection resolver (curResolveFieldName).
  bool resolveFieldName(const frefscope& scope, const shortstr& name, fref& out);
  // As resolveFieldName, but an unqualified name is looked for only in the classes of
  // `kinds` (a statement's FROM classes), in the registry's order: no other class is
  // read, so one that cannot be opened does not stand in the way.
  bool resolveFieldNameAmong(const frefscope& scope, const shortstr& name,
                             std::span<const std::int32_t> kinds, fref& out);
  bool resolveNextConnection(const frefscope& scope, const shortstr& name, fref& ref,
                             bool abbreviation);
  bool findClassKind(const frefscope& scope, const shortstr& name, std::int32_t& kind);
  bool findConnectionClass(const frefscope& scope, const shortstr& name, std::int32_t& kind);
  bool resolveClassName(const frefscope& scope, const shortstr& name, frefscope& outScope,
                        std::int32_t& kind);
  bool lookupInScope(const frefscope& scope, std::int32_t kind, fmtdef*& definition,
                     bool& temporary, bool& caseSensitive);
  void refNameText(const fref& ref, bool withClass, bool notation, shortstr& out);
  void groupName(const frefscope& scope, std::int32_t kind, shortstr& out);
  void fieldType(const fref& ref, ftyp& out, shortstr& className);
  bool fieldColumn8(const fref& ref, fval& out);
  bool refExists(const fref& ref);
  // Appends every matching name (one per line, column 1) to the list.
  void completeName(lsttype& list, const frefscope& scope, const shortstr& partial);
  // Whether field n of the connection-library group may be seen under the
  // connection's access mask (always true for other libraries).
  bool fieldVisible(const varGroup& group, std::int16_t n);

 private:
  // The steps of resolveName (resolve.cpp).
  bool resolveNameIn(dataContext& ctx, const frefscope& scope, const shortstr& name, fref& out,
                     bool notation);
  bool resolveQualifiedName(dataContext& ctx, const frefscope& scope, const shortstr& name,
                            int separator, fref& out);
  bool resolveHashName(dataContext& ctx, const frefscope& scope, const shortstr& name,
                       fref& out);
  bool resolveVariableName(dataContext& ctx, const frefscope& scope, const shortstr& name,
                           fref& out);
  bool resolveUpSuperclasses(dataContext& ctx, const frefscope& scope, std::int32_t kind,
                             const shortstr& name, fref& out);
  bool resolveFileClassField(dataContext& ctx, const frefscope& scope, const shortstr& name,
                             fref& out);
  bool resolveConstantName(dataContext& ctx, const frefscope& scope, const shortstr& name,
                           fref& out);
  // among: the classes an unqualified name is looked for in (empty: every class of the
  // connection).
  bool resolveConnection(const frefscope& scope, const shortstr& name, fref& out,
                         std::span<const std::int32_t> among = {});
  bool lookupIn(varGroup* group, const shortstr& name, std::int16_t& n);
  varGroup* findDirect(std::int32_t kind, const tqappfile* owner, taskinst* task, bool anyTask);

  dmmanager* manager_;
  std::list<memPtr<dataContext>> contexts_;  // newest first
  dmfileref* files_ = nullptr;
  varGroup* buckets_[groupBuckets] = {};
  std::uint64_t bufferChanges_ = 0;
};

// ---- the engine's channels ----
// Opens a registry: makes the process's manager (dmRoot) when there is none (its
// constructor's error is answered) and links a new registry at the head of the
// manager's chain. 0 with `out` set, or the error (`out` null).
[[nodiscard]] errnum openRegistry(varRegistry*& out);
// Closes a registry (cleared, unlinked, freed) and destroys the manager with its last
// one. Null, or no manager, does nothing. 0.
[[nodiscard]] errnum closeRegistry(varRegistry* registry);

// Removes a leading "VELUN." (text 31007 and the separator) when a separator remains.
void stripQualifierPrefix(shortstr& name);
