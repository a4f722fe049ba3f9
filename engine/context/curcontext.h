// The current-context layer: the channel's lifetime, the current words, the guards
// that switch data contexts for the length of a call, the hand-over of a latched
// error (takePendingError) and the forwarders that reach the current registry and
// data context.
//
// The current words: the channel (the one varRegistry, null while none is open), and,
// kept by taskinst.h, the current task instance, execution block and task context
// (whose current data context is "the current context" here).
//
// While no channel is open the forwarders must not be called; curRemoveGroup checks
// for it and does nothing, every other forwarder raises the driver exception with the
// error of the failed engine start (engineStartError), or 1202 when the engine was
// never started, instead of reaching through a null channel.
//
// installContextServices plugs the layer into the engine: it installs the channel
// opener of engineStart (enginestart.h), the observer of data contexts (datacontext.h)
// and the value environment and name services that the value layer asks
// (engineservices.h). The driver's load calls it (after installStoreServices) before
// engineStart; tests call it themselves. The main task instance must exist before
// the channel opens (the SQL engine's start-up makes it).
//
// Not thread-safe: the driver serialises all calls (driverLock).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/ftyp.h"
#include "engine/base/shortstr.h"
#include "engine/context/searchfiles.h"
#include "engine/context/vargroup.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmaccess.h"
#include "engine/store/dmcond.h"
#include "engine/store/dmcursor.h"
#include "engine/store/dmfindcursor.h"
#include "engine/store/dmresult.h"

class dataContext;
class dmfileref;
class dmfile;
class crb;
class fval;
class varRegistry;
class varGroup;
class lsttype;
class tqappfile;
class memhandle;

// The current channel (null while none is open).
varRegistry* currentChannel() noexcept;
// The current data context (the current task context's; null without one).
dataContext* currentContext() noexcept;

void installContextServices() noexcept;
// The layer's observer of data contexts (installed by installContextServices).
class dataContextObserver;
dataContextObserver& contextLayerObserver() noexcept;
// Puts back what installContextServices replaced.
void uninstallContextServices() noexcept;

// ---- channel lifetime ----
// Asks the manager for a new registry (making the manager on first use); on success
// the current task context makes its contexts. 0 or the error (the word stays null).
[[nodiscard]] errnum openCurrentChannel();
// Closes the registry (and the manager after its last one), clears the word and
// resets every task context. Never throws.
void closeCurrentChannel() noexcept;
// For every task instance: drops the instance context, ends the exclusive regions of
// all data files and ends every data context without commit.
void curEndAllWork() noexcept;

// ---- data files ----
[[nodiscard]] errnum curOpenDataFile(dmfileref*& out, const char* name, const char* path,
                                     dmfileAccess access, shortstr* errorText);
void curCloseDataFile(dmfileref* ref) noexcept;
[[nodiscard]] errnum curCreateDataFile(const char* name, const char* path, std::int64_t bytes,
                                       bool replace);
bool curSetMultiUser(dmfileref* ref, bool mode);
// Walks the channel's chain; a null cursor starts at the head; with markedOnly only
// marked references. False at the end.
bool curNextDataFile(dmfileref*& cursor, bool markedOnly);
bool curDataFileMultiUser(const dmfileref* ref);
bool curDataFileMark(const dmfileref* ref);
void curSetDataFileMark(dmfileref* ref, bool mark);
void curDataFilePath(const dmfileref* ref, shortstr& out);
// Whether the reference's first segment is the file at `path`.
bool curDataFileIs(const dmfileref* ref, const std::string& path);
bool isInChannelChain(const void* pointer) noexcept;

// ---- contexts ----
[[nodiscard]] errnum curEnterInstanceContext();
void curLeaveInstanceContext() noexcept;

// A data context of its own for the guard's life (a child of the default context of
// the current task context, for the main task instance). Raises the driver
// exception when it cannot be made.
class scopedContext {
 public:
  scopedContext();
  ~scopedContext();
  scopedContext(const scopedContext&) = delete;
  scopedContext& operator=(const scopedContext&) = delete;
  dataContext& context() const noexcept { return *ctx_; }

 private:
  dataContext* ctx_ = nullptr;
};

// Makes a context current and active for its life. At the end a latched error of the
// current context is taken (takePendingError(27)) and one of 100 or more shown with
// msgOk; then the saved words come back.
class contextSwitch {
 public:
  explicit contextSwitch(dataContext& ctx) noexcept;
  explicit contextSwitch(scopedContext& scoped) noexcept : contextSwitch(scoped.context()) {}
  ~contextSwitch();
  contextSwitch(const contextSwitch&) = delete;
  contextSwitch& operator=(const contextSwitch&) = delete;

 private:
  dataContext* savedCurrent_;
  dataContext* savedActive_;
};

// Holds a data file in its exclusive region or a library in its one-user state.
class exclusiveGuard {
 public:
  exclusiveGuard() noexcept = default;
  ~exclusiveGuard() { release(); }
  exclusiveGuard(const exclusiveGuard&) = delete;
  exclusiveGuard& operator=(const exclusiveGuard&) = delete;
  [[nodiscard]] errnum hold(dmfileref* file);
  void holdLibrary(tqappfile* library);
  void release() noexcept;

 private:
  dmfileref* file_ = nullptr;
  tqappfile* library_ = nullptr;
  bool held_ = false;
};

// ---- errors ----
// Turns an engine error into the code a command reports and clears the default
// context's latch:
//   0                         0 (nothing cleared)
//   27                        the error latched in the default context, then as below
//   1, 21..23                 0
//   1028, 1231, 1279, 1280    the code itself (the non-fatal notification does
//                             nothing; a swallowed failure would read as success)
//   1593, 3, >= 100           the code
//   other codes below 100     101 (the error whose text is the current error text),
//                             the current error text being text 1214 ("Unexpected
//                             data manager error $") with the code in place of "$"
[[nodiscard]] errnum takePendingError(errnum code);

// ---- forwarders (current context or channel) ----
[[nodiscard]] errnum curContextFinish(bool commit, bool keepBusy);
[[nodiscard]] errnum curContextFinishWith(bool commit, finishOptions options);
[[nodiscard]] errnum curRenameGroup(const frefscope& scope, std::int32_t kind, const shortstr& name,
                                    std::int32_t mode, dmfileref* file, bool flag);
void curGetFieldValue(const fref& ref, std::int32_t type, std::uint8_t subtype, fval& out);
fval* curFieldValuePointer(const fref& ref, bool markChanged);
void curKeyOrFieldValue(int indexColumn, const fref& ref, fval& out);
void curPutFieldValue(const fref& ref, fval& value);
void curStoreFieldValue(const fref& ref, fval& value);
void curRefNameText(const fref& ref, shortstr& out);
void curRefNameTextOpt(const fref& ref, bool withClass, shortstr& out);
bool curResolve(const frefscope& scope, const shortstr& name, fref& out);
// A variable or (qualified) field name only, never notation.
bool curResolveName(const frefscope& scope, const shortstr& name, fref& out);
bool curResolveFieldName(const frefscope& scope, const shortstr& name, fref& out);
// An unqualified name only among the classes of `kinds` (varRegistry::resolveFieldNameAmong).
bool curResolveFieldNameAmong(const frefscope& scope, const shortstr& name,
                              std::span<const std::int32_t> kinds, fref& out);
bool curResolveInContext(const frefscope& scope, const shortstr& name, fref& out, bool flag);
bool curResolveNextConnection(const frefscope& scope, const shortstr& name, fref& ref,
                              bool abbreviation);
void curCompleteName(lsttype& list, const frefscope& scope, const shortstr& partial);
void curEvaluateParameter(int kind, const std::uint8_t* data, std::int32_t length,
                          std::int32_t word, std::int16_t value, fval& out);
void curGroupNameOfRef(const fref& ref, shortstr& out);
void curGroupName(const frefscope& scope, std::int32_t kind, shortstr& out);
bool curFindGroupIdent(const frefscope& scope, const shortstr& name, std::int32_t& kind);
bool curFindClassKind(const frefscope& scope, const shortstr& name, std::int32_t& kind);
bool curResolveClassName(const frefscope& scope, const shortstr& name, frefscope& outScope,
                         std::int32_t& kind);
bool curGroupDataFile(const frefscope& scope, std::int32_t kind, dmfileref*& file, bool& flag);
void curSetGroupDataFile(const frefscope& scope, std::int32_t kind, dmfileref* file, bool flag);
void curRebindDataFile(tqappfile* library, dmfileref* oldFile, dmfileref* newFile,
                       dataFileRebind how);
std::int32_t curSlotNumberOf(const frefscope& scope, std::int32_t kind, dmfileref* file);
void curDetachDataFile(dmfileref* ref) noexcept;
void curDropGroupBuffersOfFile(const frefscope& scope, std::int32_t kind, dmfileref* file);
void curDropSlotBuffers(std::int32_t slotNumber, dmfileref* file);
varGroup* curGroupData(const fref& ref);
void curRemoveGroup(const frefscope& scope, std::int32_t kind);
void curResetGroup(const frefscope& scope, std::int32_t kind);
crb* curFieldBuffer(const fref& ref);
bool curFieldReadOnly(const fref& ref);
bool dataFileReadOnly(const dmfileref* ref);
// The slot operations of the data file behind a reference, in the current context.
[[nodiscard]] errnum curOpenSlot(dmfileref* ref, const std::string& name, std::int32_t& number);
[[nodiscard]] errnum curSlotNumbers(dmfileref* ref, std::vector<std::int32_t>& out);
bool curNextSlot(dmfileref* ref, std::int32_t& number);
bool curSlotHS4(dmfileref* ref, std::int32_t number);
[[nodiscard]] errnum curSetUniqueLock(dmfileref* ref, std::int32_t number, bool lockTable);
bool curLookupSlot(dmfileref* ref, const std::string& name, std::int32_t& number);
bool curSlotDefinition(dmfileref* ref, std::int32_t number, std::vector<std::uint8_t>& out);
// The flag word of the slot's stored definition; 0 when it cannot be had.
std::uint32_t curSlotDefFlags(dmfileref* ref, const shortstr& className);
bool curSlotText(dmfileref* ref, std::int32_t slot, std::int32_t index, std::string& out);
bool curSlotName(dmfileref* ref, std::int32_t number, std::string& out);
[[nodiscard]] errnum curSetSlotName(dmfileref* ref, std::int32_t number, const std::string& name);
[[nodiscard]] errnum curDeleteSlots(dmfileref* ref, const std::vector<std::int32_t>& numbers);
int curSegmentCount(dmfileref* ref);
[[nodiscard]] errnum curBlockCounts(dmfileref* ref, std::int64_t& total, std::uint32_t& free,
                                    std::int32_t& system);
std::string curSegmentPath(dmfileref* ref, int n, bool full);
void curSegmentSize(dmfileref* ref, int n, std::int32_t& size, bool& empty);
bool curCanCreateSegment(dmfileref* ref);
[[nodiscard]] errnum curSetSegmentSize(dmfileref* ref, int n, std::int32_t size);
[[nodiscard]] errnum curCreateSegment(dmfileref* ref, const std::string& folder, std::int32_t size);
[[nodiscard]] errnum curDeleteSegment(dmfileref* ref, int n);

// The name and record count of slot `number`: 0, or the error.
[[nodiscard]] errnum curSlotInfo(dmfileref* ref, std::int32_t number, std::string& name,
                                 std::uint32_t& records);
// The parameter data printed as text into a handle (the calculation layer's printer).
void curPrintByKind(const frefscope& scope, int kind, const std::uint8_t* data,
                    std::int32_t length, memhandle& out);
// The parameter text compiled into its tokenised form (the calculation layer's
// compiler): 0, or an error number with the start and end of the text in error.
[[nodiscard]] errnum curCompileParam(const frefscope& scope, int kind, const std::uint8_t* text,
                                     std::int32_t length, std::uint8_t charset,
                                     std::vector<std::uint8_t>& out, std::int32_t& errorStart,
                                     std::int32_t& errorEnd);
// Frees the cached definitions of the channel's groups (see varRegistry).
bool curPurgeDefinitions();

// ---- searches named by field references (searchfiles.h) ----
// Feeds one item of a search condition in the current context. The structural items
// (40 AND, 41 OR, 43 to 46 brackets, 47 begin, 48 end, 49 the flag) go to the tree as
// they are; any other code is a comparison of the referenced field (mapped through
// `files`; a field of no listed file gives the node without field) with the value:
// for LIKE, NOT LIKE, contains and begins-with (15, 21, 23, 24) the value as text,
// otherwise the value written in the field's storage code; a null or absent value
// compares as null. With a calculation the value is the calculation's (calculated
// conditions 31 and 32 take no field). The connection tests (1 to 4) name two files
// and go through dmcondtree::connection with the places of searchfiles::placeOf;
// here they are refused. 0 or the error: 1230 for an item that does not fit, 1229
// for too many nodes.
[[nodiscard]] errnum curConvertSearch(const searchfiles& files, dmcondtree& tree,
                                      std::int32_t item, const fref& field, fval* value,
                                      std::shared_ptr<dmcondcalc> calculation = {});
// Gives comparison node n of `tree`, made by curConvertSearch with a value (not a
// calculation), the value `value` written as curConvertSearch writes one, in the node's
// storage code; the tree, compiled once, then searches for it. 0, or 1230 for a node
// that is no such comparison (dmcondtree::setvalue).
[[nodiscard]] errnum curSetSearchValue(dmcondtree& tree, int node, fval* value);

// The further arguments of a find cursor (dmfindcursor::make).
struct curFindArgs {
  bool backward = false;
  std::unique_ptr<dmcondtree> conditions;  // group 1 is the reference's file
  const std::vector<dmsortfield>* sort = nullptr;
  const std::vector<std::uint8_t>* findValue = nullptr;
  bool poll = false;
  // The find cursor's options: a connected file that a sort names, and the class of
  // calculated fields. A stored search takes the calculated fields too.
  dmfindoptions options;
};

// A cursor over the reference's file class in the current context. With useStored
// and a non-empty reference, when the group of the current execution block's first
// field reference holds a stored search (its search fields, count at least 1), a
// search plan over those file classes, bound to the reference's data file, with the
// given conditions, sort and calculated fields (with the stored search's flag set,
// connection tests are added for its connected files); otherwise a find cursor walking the index of the
// reference's field (number 0: the sequence-number index or the conditions' choice).
// 0 or the error (out stays null): 1232 when a file has no buffer bound to a slot,
// and the makers' errors.
[[nodiscard]] errnum curMakeFindCursor(const fref& ref, bool useStored, curFindArgs args,
                                       std::unique_ptr<dmcursor>& out);

// ---- further functions of the layer ----
bool libFieldNamesIgnoreCase(const tqappfile* owner);
bool libNamesIgnoreCase(const tqappfile* owner);
bool libOptionFlagClear(const tqappfile* owner);
void getCurrentFieldRef(fref& out);
dmfileref* curDefaultDataFile();
// Empty for an empty reference, else the text the owner library gives for it (the
// library editor's name slot: the stub error in the driver).
void frefNameText(const fref& ref, shortstr& out);
// Whether the last message box was answered with Cancel.
bool msgBoxCancelled() noexcept;

// ---- library-relative classes ----
// A library and a class number in it.
struct libClassPair {
  tqappfile* library = nullptr;
  std::int32_t number = 0;
};
// Where a class of a library lives: (linked library, linked number) when the library
// links to another library, its option flag is clear and the class's group in the
// current context records a linked class number; otherwise (library, number). Nothing
// in the driver links libraries or sets a linked class number.
void libClassHome(tqappfile* library, std::int32_t number, libClassPair& out);
// The class name of a class through its library's name slot (the library editor's:
// the stub error in the driver); empty for a null library. The second variant first
// finds the class's home (libClassHome).
void libClassName(tqappfile* library, std::int32_t number, shortstr& out);
void libHomeClassName(tqappfile* library, std::int32_t number, shortstr& out);
