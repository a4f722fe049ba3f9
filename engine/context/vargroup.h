// A variable group: one name scope of the registry (varregistry.h). All variables or
// fields of one scope kind, one owning library and one task instance.
//
// For a file class the group is the class as seen by one task instance: its
// definition (fmtdef), the data file it is bound to, its access mode and its record
// buffers (crb), one per data context, each bound to the class's slot in the data file
// when the mode is read/write. For the other kinds the definition lists the variables
// and a buffer bound to no slot (a variable buffer) holds their values.
//
// Modes: 0 and 1 read/write (the buffer reads and writes the class's slot), 2 variable
// buffer (no data file), 3 and 4 closed (setting them frees the definition and the
// buffers), 15 as the class says (effectiveMode).
//
// Buffers: the group owns them. Each records (beside the buffer's own context and
// mode) the data file it reads and whether it is marked for reloading. A buffer holding
// a record lock lets go of it before it is freed.
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/memory.h"
#include "engine/base/params.h"
#include "engine/base/shortstr.h"
#include "engine/context/contextbuffers.h"
#include "engine/store/datacontext.h"

// Which groups varRegistry::rebindDataFile moves from one data file to another, and
// how it binds them.
struct dataFileRebind {
  // Groups whose binding flag is set move too; otherwise only those without it.
  bool moveFlaggedGroups = false;
  // The binding flag (varGroup::bindingFlag) the moved groups get.
  bool bindingFlag = false;
  // Only the class-header groups (kindClassHeader) move; otherwise groups of every kind.
  bool classHeadersOnly = false;
};

class crb;
class dataContext;
class dmfileref;
class fmtdef;
class taskinst;
class tqappfile;
class varRegistry;

// Group modes.
enum : std::int32_t {
  groupModeReadWrite = 0,
  groupModeFile = 1,
  groupModeVariable = 2,
  groupModeClosed = 3,
  groupModeDelete = 4,
  groupModeFromClass = 15,
};

class varGroup {
 public:
  varGroup(varRegistry& registry, tqappfile* library, std::int32_t kind, taskinst* task,
           std::int32_t mode);
  // Frees the definition, every buffer and the search state. Never throws.
  ~varGroup();
  varGroup(const varGroup&) = delete;
  varGroup& operator=(const varGroup&) = delete;

  // One buffer of the group.
  struct buffer {
    memPtr<crb> row;
    dmfileref* file = nullptr;
    bool reload = false;
  };

  // The definition (following the template chain to its end), loaded on demand;
  // false when the group is not valid or the class has none. Remembers this group as
  // the one last looked up.
  bool getDefinition(fmtdef*& out);
  // The buffer of a data context (Algorithms of the groups): ref null means the
  // group's data file.
  // noCreate: none is made when the context chain holds none.
  bool getInstance(dataContext& ctx, const fref* ref, crb*& out, fieldBufferUse use,
                   bool noCreate);
  // Makes the group's buffer for a context; false with the failure latched (1109 for
  // memory; no slot or no definition: false with nothing latched).
  bool openBuffer(dataContext& ctx, crb*& out, dmfileref* file, std::int32_t mode,
                  crb* parent);
  void linkBuffer(dataContext& ctx, memPtr<crb> row, dmfileref* file);
  // Unlinks and frees the buffer, or hands it over to another context of the same
  // registry that reaches it through this group (never for global groups).
  void unlinkBuffer(dataContext& ctx, crb* row);
  void freeBuffers() noexcept;
  // Frees the buffers that read `file` (all when keepOne is false; else all but one,
  // which is answered).
  crb* freeBuffersOf(dmfileref* file, bool keepOne) noexcept;
  void setDataFile(dmfileref* file, bool flag);
  void effectiveMode(dataContext& ctx, std::int32_t& out, bool noAsk);
  [[nodiscard]] errnum setMode(dataContext& ctx, std::int32_t mode, bool lock);
  // Reloads a buffer (crb::rebind): a new buffer made through openBuffer takes the
  // old one's values column by column; 0 or the context's error.
  [[nodiscard]] errnum rebind(dataContext& ctx, crb* row);
  // The entry of a buffer of this group (null when it is not one).
  buffer* entryOf(const crb* row) noexcept;
  // The buffer of exactly this context for the file (none: null).
  crb* bufferOf(const dataContext* ctx, const dmfileref* file) noexcept;
  // Frees the cached definition; the buffers that refer to it (this group's and those
  // of groups made from it) are freed first.
  void dropDefinition() noexcept;
  // Whether a buffer refers to the definition (this group's or one of a group made
  // from it).
  bool definitionInUse() const noexcept;

  varRegistry& registry() const noexcept { return *registry_; }
  varGroup* next = nullptr;
  varGroup* previous = nullptr;
  taskinst* task = nullptr;
  std::vector<buffer> buffers;
  varGroup* templ = nullptr;
  memPtr<fmtdef> definition;
  bool keepDefinition = false;
  std::int32_t mode;
  tqappfile* library;
  std::int32_t kind;
  bool valid = false;
  bool global = false;
  bool shared = false;
  dmfileref* dataFile = nullptr;
  bool bindingFlag = false;
  shortstr name{255, csNative};
  // Search state.
  fref searchRef;
  std::uint8_t searchFlags[3] = {};
  frefList searchFields;
  void* searchCursor = nullptr;
  std::int32_t searchWord = 0;
  std::int32_t linkedClass = 0;

 private:
  varRegistry* registry_;
};

// The definition of a class for a group without one cached: none for the special
// owners and a null library; 0x3FFFFFFF the class-header definition; for the
// connection library only kinds above 0x40000000 (none in the driver); otherwise the
// library's file class (none in the driver: no library file is attached). The
// caller owns what it gets.
memPtr<fmtdef> classDefinitionFor(tqappfile* library, std::int32_t kind);
// The class's mode for a task instance (see the groups' modes).
std::int32_t classModeFor(taskinst* task, tqappfile* library, std::int32_t kind);
