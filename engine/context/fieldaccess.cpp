// Field access in the data context: reading and writing the value behind a field
// reference, and the record operations of file classes; see fieldaccess.h.
//
// A reference through a notation item is first made direct (scope, group, number,
// data file); an item that cannot be made direct reads as the empty value of the asked
// type (the notation layer's own evaluation is not part of the driver's engine).
//
// The access mask: a field of a class of the connection library (the library the SQL
// engine makes current) whose access bits share no bit with the connection's mask is
// unreachable here as in name resolution: it reads as the empty value of its type, is
// never written, and gives no value pointer.
#include "engine/context/fieldaccess.h"

#include <cstring>
#include <vector>

#include "engine/base/engineservices.h"
#include "engine/base/stubs.h"
#include "engine/context/contextbuffers.h"
#include "engine/context/curcontext.h"
#include "engine/context/taskinst.h"
#include "engine/context/vargroup.h"
#include "engine/context/varregistry.h"
#include "engine/store/crb.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmindex.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmslot.h"
#include "engine/store/dmslotset.h"
#include "engine/store/fmtdef.h"
#include "engine/store/lsthandle.h"
#include "engine/store/lsttype.h"

namespace {

// The handle of the list a link binds (a handle checks that the list is still live).
lsthandle handleOf(engineList* list) { return lsthandle(dynamic_cast<lsttype*>(list)); }

// The depth of reference-field chains being followed (process-wide, as the engine).
int followDepth = 0;
// A field can hold a reference to another field, which may hold one in turn, so a chain can loop.
// The limit ends it: started at depth 0, a field that refers to itself makes 20 nested calls and
// then keeps the last reference found.
constexpr int followLimit = 20;

struct directRef {
  frefscope scope;
  std::int32_t group = 0;
  std::int16_t number = 0;
  dmfile* file = nullptr;
};

// For a plain reference the parts are copied as they stand and the answer is always true. A
// reference with an item must go through decompose instead, and a false answer means that the
// parts in d must not be used.
bool makeDirect(const fref& ref, directRef& d) {
  if (ref.item() != nullptr) return ref.decompose(d.scope, d.group, d.number, d.file);
  d.scope = ref.scope;
  d.group = ref.rawGroup();
  d.number = ref.rawNumber();
  d.file = ref.dataFile();
  return true;
}

// Looks up the registry's entry for a data file by pointer identity. Null means no registry, no
// file given, or a file that is not listed, and the callers pass that null on to the buffer
// lookup.
dmfileref* refOf(varRegistry* r, dmfile* file) {
  if (r == nullptr || file == nullptr) return nullptr;
  for (dmfileref* x = r->dataFiles(); x != nullptr; x = x->next)
    if (x->file() == file) return x;
  return nullptr;
}

// The kind just above kindHashVars up to kindHashLast and kindHashFloat are display forms;
// kindHashVars itself is not, so a plain # variable keeps the subtype it was written with.
bool displayHash(std::int32_t group, std::int16_t number) {
  return ((group > kindHashVars && group <= kindHashLast) || group == kindHashFloat) &&
         number >= 1 && number <= 60;
}

// The subtype of a display form: #nF floating, #nDd d decimal places.
std::uint8_t displaySubtype(std::int32_t group) {
  // The decimal places are the distance from the first display kind: kindHashVars + 1 gives 0 and
  // kindHashVars + 3 gives 2. Call this only for a group that displayHash accepts, since other
  // groups would give a meaningless subtype.
  return static_cast<std::uint8_t>(group == kindHashFloat ? 24 : group - kindHashVars - 1);
}

}  // namespace

// The kinds are sorted out in a fixed order: event parameters, constants, columns of a linked
// list, instance and task variables, and last the groups that have a buffer. A type of 127 asks
// for no particular type. The function reports no error; whatever cannot be reached comes back as
// an empty or null value in out.
void getFieldValue(dataContext& ctx, const fref& ref, std::int32_t type, std::uint8_t subtype,
                   fval& out) {
  varRegistry* const registry = ctx.registry();
  if (taskctx* tc = currentTaskContext()) tc->active = &ctx;
  directRef d;
  if (!makeDirect(ref, d)) {
    out.setTypeEmpty(type == 127 ? ftEmpty : type, subtype);
    return;
  }
  if (d.group == kindEventParams) raiseStub("tqcEdwc::evparmsGetfval");
  if (d.group == kindConstants) {
    out.setItemCode(d.number);
    return;
  }
  engineList* bound = nullptr;
  std::int32_t key = 0, column = 0;
  // A list bound to the reference takes precedence over the field's own buffer, so this test has
  // to stay ahead of the group lookup. The same order holds in the pointer, write and type
  // functions below.
  if (listForField(ctx, ref, bound, key, column)) {
    handleOf(bound).getattrib(-1, column, type, subtype, out);
    return;
  }
  if (d.group == kindInstVars || d.group == kindTaskVars) {
    // No group exists for them in the driver: a null value (the engine's notification
    // 25216 does nothing here).
    if (d.number >= 1) out.setNull(type == 127 ? ftEmpty : type, subtype);
    return;
  }
  crb* b = nullptr;
  varGroup* g = registry != nullptr && d.group != kindListBuffer
                    ? registry->findGroup(ctx, d.scope, d.group)
                    : nullptr;
  if (g == nullptr || !registry->fieldVisible(*g, d.number) ||
      !getFieldBuffer(ctx, d.scope, refOf(registry, d.file), d.group, b, {.load = true}) ||
      b == nullptr || b->mode() == crbModeClosed) {
    // A field that exists but is masked still answers with its declared type when the caller asked
    // for 127. The number is checked against the definition's field count first, so a number out
    // of range leaves t at its default and ends as ftEmpty.
    if (g != nullptr && !registry->fieldVisible(*g, d.number)) {
      fmtdef* def = nullptr;
      ftyp t;
      if (g->getDefinition(def) && d.number >= 1 && d.number <= def->fieldcount())
        def->fieldtype(d.number, t);
      out.setTypeEmpty(type == 127 ? (t.type != 0 ? t.type : ftEmpty) : type, subtype);
      return;
    }
    out.setTypeEmpty(type == 127 ? ftEmpty : type, subtype);
    return;
  }
  if (isHashKind(d.group) && d.number >= 1 && d.number <= 60) {
    // The display subtype is set on the column before it is read, so that the conversion in
    // getcolumn already works with the form the reference names.
    if (displayHash(d.group, d.number)) b->setcolsubtype(d.group, d.number);
    if (type == 127) type = ftNumber;
  }
  b->getcolumn(d.number, out, type, subtype);
  // The value kept in the column was decoded with the subtype it was written with:
  // read through #nF or #nDd it carries that form's subtype.
  if (displayHash(d.group, d.number) && subtype == noSubtype && out.type() == ftNumber)
    out.setSubtype(displaySubtype(d.group));
}

// Gives the caller the buffer and column to read from directly instead of a converted value. Both
// outputs are set only at the very end, so a false answer always leaves a null buffer and column
// 0, and the caller then has to read by getFieldValue.
bool fieldColumn(dataContext& ctx, const fref& ref, crb*& buffer, std::int16_t& column) {
  varRegistry* const registry = ctx.registry();
  buffer = nullptr;
  column = 0;
  if (ref.item() != nullptr || registry == nullptr) return false;
  directRef d;
  if (!makeDirect(ref, d)) return false;
  // Only the columns of file classes; every other kind has its own reading rules.
  if (d.group == kindEventParams || d.group == kindConstants || d.group == kindInstVars ||
      d.group == kindTaskVars || d.group == kindListBuffer || isHashKind(d.group) || d.number < 1) {
    return false;
  }
  engineList* bound = nullptr;
  std::int32_t key = 0, listColumn = 0;
  // A reference bound to a list column must be refused here, as its value lies in the list and not
  // in the buffer column that the same group and number would name.
  if (listForField(ctx, ref, bound, key, listColumn)) return false;
  varGroup* g = registry->findGroup(ctx, d.scope, d.group);
  if (g == nullptr || !registry->fieldVisible(*g, d.number)) return false;
  crb* b = nullptr;
  if (!getFieldBuffer(ctx, d.scope, refOf(registry, d.file), d.group, b, {.load = true}) ||
      b == nullptr || b->mode() == crbModeClosed) {
    return false;
  }
  buffer = b;
  column = d.number;
  return true;
}

// The pointer leads into the list's cell or the buffer's column, not to a copy made here. Pass
// markChanged when the value will be altered through it, because writeRecords picks up other
// buffers only when they report a change. Null means that the field cannot be reached.
fval* fieldValuePointer(dataContext& ctx, const fref& ref, bool markChanged) {
  varRegistry* const registry = ctx.registry();
  directRef d;
  if (!makeDirect(ref, d)) return nullptr;
  if (d.group == kindEventParams) raiseStub("tqcEdwc::evparmsGetfvalp");
  engineList* bound = nullptr;
  std::int32_t key = 0, column = 0;
  if (listForField(ctx, ref, bound, key, column))
    return handleOf(bound).getcell(-1, column, markChanged);
  if (registry == nullptr) return nullptr;
  varGroup* g = registry->findGroup(ctx, d.scope, d.group);
  if (g == nullptr || !registry->fieldVisible(*g, d.number)) return nullptr;
  crb* b = nullptr;
  if (!getFieldBuffer(ctx, d.scope, refOf(registry, d.file), d.group, b, {.load = true}) ||
      b == nullptr || b->mode() == crbModeClosed)
    return nullptr;
  return b->columnvalue(d.number, markChanged);
}

// A write that cannot be carried out is dropped without a report: the function returns nothing,
// and an unreachable field, a constant or an instance or task variable simply stays as it is. Code
// that must know whether the value arrived has to read it back.
void putFieldValue(dataContext& ctx, const fref& ref, fval& value, bool storeMode) {
  varRegistry* const registry = ctx.registry();
  if (taskctx* tc = currentTaskContext()) tc->active = &ctx;
  directRef d;
  if (!makeDirect(ref, d)) return;
  if (d.group == kindEventParams) raiseStub("tqcEdwc::evparmsPutfval");
  engineList* bound = nullptr;
  std::int32_t key = 0, column = 0;
  if (listForField(ctx, ref, bound, key, column)) {
    lsthandle h = handleOf(bound);
    // storeMode picks the plain cell value call for a list, and further down it sets noFollow for
    // a buffer column. Both branches must treat the flag alike, or a field would behave
    // differently once a list is bound to it.
    if (storeMode) {
      h.setcellvalue(-1, column, value);
    } else {
      h.setcell(-1, column, value);
    }
    return;
  }
  if (d.group == kindInstVars || d.group == kindTaskVars || d.group == kindConstants ||
      d.group == kindListBuffer || registry == nullptr)
    return;
  varGroup* g = registry->findGroup(ctx, d.scope, d.group);
  if (g == nullptr || !registry->fieldVisible(*g, d.number)) return;
  crb* b = nullptr;
  if (!getFieldBuffer(ctx, d.scope, refOf(registry, d.file), d.group, b, {.load = true}) ||
      b == nullptr || b->mode() == crbModeClosed)
    return;
  // Values for # variables 1 to 60 go in unrounded. The display subtype is set on the column
  // before the value is stored, and a plain # variable skips that step but still gets noRounding.
  const bool hash = isHashKind(d.group) && d.number >= 1 && d.number <= 60;
  if (displayHash(d.group, d.number)) b->setcolsubtype(d.group, d.number);
  b->setcolumn(d.number, value, {.convert = false, .noFollow = storeMode, .noRounding = hash});
}

// Both outputs are reset first, so each early return leaves a default type and an empty class
// name. The type comes from a bound list, then from a buffer that can be found, and otherwise from
// the registry's description of the field.
void getFieldType(dataContext& ctx, const fref& ref, ftyp& out, shortstr& className) {
  varRegistry* const registry = ctx.registry();
  out = ftyp();
  className.assignBuffer(nullptr, 0, csNative);
  directRef d;
  if (!makeDirect(ref, d)) return;
  if (d.group == kindEventParams) raiseStub("tqcEdwc::evparmsGetftyp");
  engineList* bound = nullptr;
  std::int32_t key = 0, column = 0;
  if (listForField(ctx, ref, bound, key, column)) {
    handleOf(bound).coltype(column, out);
    return;
  }
  if (d.group == kindConstants) {
    out.type = ftInteger;
    return;
  }
  if (registry == nullptr) return;
  varGroup* g = d.group == kindInstVars || d.group == kindTaskVars
                    ? nullptr
                    : registry->findGroup(ctx, d.scope, d.group);
  if (g != nullptr && !registry->fieldVisible(*g, d.number)) return;
  crb* b = nullptr;
  // This uses findFieldBuffer where the value functions use getFieldBuffer with load, as a type
  // question needs no record. A buffer that is absent or closed is no error and leads to the
  // registry below.
  if (g != nullptr && findFieldBuffer(ctx, d.scope, refOf(registry, d.file), d.group, b, true) &&
      b != nullptr && b->mode() != crbModeClosed) {
    if (displayHash(d.group, d.number)) b->setcolsubtype(d.group, d.number);
    b->columntype(d.number, out);
    if (out.type == ftObject && b->definition() != nullptr) b->definition()->objclassname(d.number, className);
    return;
  }
  fref direct;
  direct.scope = d.scope;
  direct.setDirect(d.group, d.number);
  registry->fieldType(direct, out, className);
}

// When the index column is the buffer's sequence column and a record is current, the number is
// taken from the buffer and getFieldValue is not called. In every other case, a failed lookup
// included, the ordinary read with type 127 answers.
void keyOrFieldValue(dataContext& ctx, int indexColumn, const fref& ref, fval& out) {
  directRef d;
  crb* b = nullptr;
  if (makeDirect(ref, d) && ctx.registry() != nullptr && d.group != kindEventParams &&
      d.group != kindConstants && d.group != kindInstVars && d.group != kindTaskVars &&
      findFieldBuffer(ctx, d.scope, refOf(ctx.registry(), d.file), d.group, b, true) &&
      b != nullptr && b->mode() != crbModeVariable && b->issequencecolumn(indexColumn) &&
      b->hasrecord()) {
    out.setInteger(b->sequence());
    return;
  }
  getFieldValue(ctx, ref, 127, noSubtype, out);
}

// The result tells whether the field holds a reference, while out is filled in every case: with
// ref itself when it cannot be made direct, with its direct form when it holds nothing, else with
// the reference held. With follow set and A holding B, B holding C and C holding none, out ends as
// C and the result is true.
bool followFieldRef(dataContext& ctx, const fref& ref, fref& out, bool follow) {
  directRef d;
  if (!makeDirect(ref, d)) {
    out = ref;
    return false;
  }
  if (d.group == kindEventParams) raiseStub("tqcEdwc::evparmsGetchain");
  fref direct;
  direct.scope = d.scope;
  direct.setDirect(d.group, d.number);
  direct.setDataFile(d.file);
  fval v;
  getFieldValue(ctx, direct, 127, noSubtype, v);
  fref held;
  v.copyFieldRef(d.scope, held);
  if (held.isEmpty()) {
    out = direct;
    return false;
  }
  out = held;
  if (follow && followDepth < followLimit) {
    ++followDepth;
    // The destructor lowers the depth on every way out of the block, an exception included. The
    // counter is shared by the whole process, so a missed decrement would shorten all later
    // chains.
    struct depthGuard {
      ~depthGuard() { --followDepth; }
    } guard;
    fref further;
    // A false answer from the nested call means that the held field refers to nothing further. Its
    // output is then ignored, and out keeps the reference as it was held.
    if (followFieldRef(ctx, held, further, true)) out = further;
  }
  return true;
}

// Binds the reference to the column itself and does not follow one that the column already holds.
// Unlike putFieldValue it consults no list links, and like it, it gives up silently when the field
// cannot be reached.
void bindFieldRef(dataContext& ctx, const fref& ref, const fref& value) {
  varRegistry* const registry = ctx.registry();
  directRef d;
  if (!makeDirect(ref, d)) return;
  if (d.group == kindEventParams) raiseStub("tqcEdwc::evparmsPutchain");
  if (registry == nullptr) return;
  varGroup* g = registry->findGroup(ctx, d.scope, d.group);
  if (g == nullptr || !registry->fieldVisible(*g, d.number)) return;
  crb* b = nullptr;
  if (getFieldBuffer(ctx, d.scope, refOf(registry, d.file), d.group, b, {.load = true}) &&
      b != nullptr)
    (void)b->bindcolumnfref(d.number, value);
}

bool listForField(dataContext& ctx, const fref& ref, engineList*& list, std::int32_t& key,
                  std::int32_t& column) {
  // Each link that is not shadowed and has a key is asked for the column bound to the
  // reference, newest first; the first one found answers. Column 401 (the current
  // line) of a link with a value stands for the line number (405).
  list = nullptr;
  // The outputs are cleared before the search, so a false answer leaves a null list with key and
  // column 0.
  key = 0;
  column = 0;
  for (auto l = ctx.links().rbegin(); l != ctx.links().rend(); ++l) {
    if (l->shadowed || l->key == 0) continue;
    int c = handleOf(l->list).findcolfref(ref);
    if (c <= 0) continue;
    if (c == listAttrCurrentLine && l->value != 0) c = listAttrLineNumber;
    list = l->list;
    key = l->key;
    column = c;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------
// Records

namespace {

// The class buffer behind a reference with load and copy: 0, or 1232 / 8150 / 1593.
errnum classBuffer(dataContext& ctx, const fref& ref, crb*& b, bool write) {
  b = nullptr;
  directRef d;
  // Only file classes pass, so the record operations that come through here never act on
  // variables. A null data file entry is passed on as it is.
  if (!makeDirect(ref, d) || !isClassKind(d.group)) return errBadFileNumber;
  varRegistry* r = ctx.registry();
  if (!getFieldBuffer(ctx, d.scope, refOf(r, d.file), d.group, b, {.load = true, .copy = true}) ||
      b == nullptr)
    return ctx.error() != 0 ? ctx.error() : errBadFileNumber;
  // Writing needs a buffer in read-write mode, while reading also accepts file mode. The slot is
  // tested before its file is asked for the read-only state, and a caller that gets 0 can rely on
  // b and its slot being set.
  if (b->mode() != crbModeReadWrite && (write || b->mode() != crbModeFile)) return errNotReadWrite;
  if (b->slot() == nullptr) return errBadFileNumber;
  if (write && b->slot()->file().readOnly()) return errReadOnlyFile;
  return 0;
}

// The group that serves the context for the slot's connection to slot `connected`:
// the group whose buffer of this context is on that slot, else a class group of the
// context's task (or a global one) on the same data file that bears the connected
// slot's name; null when there is none.
varGroup* connectedGroup(dataContext& ctx, const varRegistry& registry, const dmslot& slot,
                         std::int32_t connected) {
  for (int bk = 0; bk < groupBuckets; ++bk)
    for (varGroup* g = registry.bucket(bk); g != nullptr; g = g->next) {
      // A slot number counts only within its own data file, so the number and the file must both
      // agree. A buffer of this context on that slot is preferred to a match by name.
      const crb* other = g->bufferOf(&ctx, g->dataFile);
      if (other != nullptr && other->slot() != nullptr && other->slot()->number() == connected &&
          &other->slot()->file() == &slot.file())
        return g;
    }
  dmslotset* set = slotsetof(slot.file());
  std::string name;
  if (set == nullptr || set->slotname(ctx, connected, name) != dmlookup::found) return nullptr;
  for (int bk = 0; bk < groupBuckets; ++bk)
    for (varGroup* g = registry.bucket(bk); g != nullptr; g = g->next) {
      // The match by name is kept to file classes that are shared or belong to this task and lie
      // on the slot's own file. A class of the same name in another library file or another task
      // must not be taken for the connected one.
      if (!isClassKind(g->kind) || !(g->shared || g->task == ctx.task()) || g->dataFile == nullptr ||
          g->dataFile->file() != &slot.file())
        continue;
      if (g->name.compareCStringOpt(name.c_str(), csNative, true) == 0) return g;
    }
  return nullptr;
}

// Calls visit(connection, group) for each connection of the slot (1 up) that has a
// group serving the context, until visit answers true; whether one did.
template <class visitor>
bool visitConnectedGroups(dataContext& ctx, const varRegistry& registry, const dmslot& slot,
                          visitor&& visit) {
  for (int i = 1; i <= shConnectionCount; ++i) {
    const std::int32_t connected = slot.connection(i);
    // A value of zero or below means that this position has no connection. The numbering is not
    // closed up: visit receives the original position i, from which the callers work out the
    // system column.
    if (connected <= 0) continue;
    varGroup* g = connectedGroup(ctx, registry, slot, connected);
    if (g != nullptr && visit(i, *g)) return true;
  }
  return false;
}

// The slot and buffer layers answer stContextError when the real code lies in the context. It is
// exchanged for that code here, so that callers receive a usable error number.
errnum contextError(dataContext& ctx, errnum e) {
  return e == stContextError ? ctx.error() : e;
}

}  // namespace

namespace {

// Calculated fields (a calculation in column 7 of their field row) take their
// calculation's value before the record is written, so that the record and the
// indexes on those fields hold the value (insert, rewrite and remove stay in step).
void computeCalculatedFields(dataContext& ctx, crb& b) {
  fmtdef* def = b.definition();
  if (def == nullptr) return;
  constexpr int textCalculation = 1, calculation28 = 28, packedCalculation = 37;
  for (int n = 1; n <= def->fieldcount(); ++n) {
    std::uint8_t code = 0;
    const std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    def->getcol7tokens(n, code, data, length);
    if (length <= 0 || data == nullptr) continue;
    // The two special codes are passed on as the kind of calculation, and every other code is
    // evaluated as a text calculation. The field's declared type and subtype go along, so that the
    // result suits the column.
    const int kind = code == calculation28 || code == packedCalculation ? code : textCalculation;
    ftyp t;
    def->fieldtype(n, t);
    fval v;
    services().parameters->evaluate(&ctx, kind, data, length, t.type, t.subtype, v);
    // Each result is stored before the next field is evaluated, in rising field order. The values
    // go into the buffer, so this must run before its image is copied for writing.
    b.setcolumn(n, v);
  }
}

}  // namespace

// Collects the buffers to write, tests the listed ones for read-only files and then writes them in
// order, the referenced one first. Group 0 without an item names no class, and then only the
// changed buffers of the context are written. The first error ends the work, and buffers before it
// have already gone to their slots.
errnum writeRecords(dataContext& ctx, bool insert, const fref& ref, std::int32_t) {
  varRegistry* const registry = ctx.registry();
  if (taskctx* tc = currentTaskContext()) tc->active = &ctx;
  std::vector<crb*> list;
  crb* first = nullptr;
  if (ref.rawGroup() != 0 || ref.item() != nullptr) {
    if (const errnum e = classBuffer(ctx, ref, first, true); e != 0) return e;
    if (first->loadrecord(ctx) != 0) return ctx.error();
    // On a rewrite, a referenced class without a current record is left out and no error is given.
    // The other changed buffers are still written.
    if (insert || first->hasrecord()) {
      // The record belongs to the connected classes' current records: to none where
      // such a class has no current record.
      visitConnectedGroups(ctx, *registry, *first->slot(), [&](int i, varGroup& g) {
        crb* other = nullptr;
        // The connection at position i is kept in system column -(i + 1): the first in -2, the
        // second in -3. loadConnected reads the same columns, so the two must stay in step.
        // Answering false makes the walk go through all connections.
        if (getFieldBuffer(ctx, frefscope{g.library}, g.dataFile, g.kind, other, {.load = true}) &&
            other != nullptr)
          first->setsysvalue(-(i + 1), other->hasrecord() ? other->sequence() : 0);
        return false;
      });
      list.push_back(first);
    }
  }
  bool overflow = false;
  for (int bk = 0; bk < groupBuckets && registry != nullptr; ++bk) {
    for (varGroup* g = registry->bucket(bk); g != nullptr; g = g->next) {
      if (!(g->shared || g->task == ctx.task())) continue;
      for (varGroup::buffer& x : g->buffers) {
        crb* b = x.row.get();
        // The referenced buffer is passed over because it is already listed when it should be. Of
        // the others, only loaded read-write buffers of this context with a record and a change
        // are taken, so browsing a class writes nothing.
        if (b == first || b->context() != &ctx || b->slot() == nullptr ||
            b->mode() != crbModeReadWrite || !b->hasrecord() || !b->isloaded() || !b->ischanged())
          continue;
        // The list holds at most 60 buffers, the referenced one included. With 65 to write, the
        // first 60 are listed and the other 5 are left to the second walk over the groups.
        if (list.size() >= 60) {
          overflow = true;
          continue;
        }
        list.push_back(b);
      }
    }
  }
  for (crb* b : list) {
    // The buffer to insert has already passed the read-only test in classBuffer. Testing the
    // listed buffers ahead of the first write lets a read-only file among them refuse the request
    // before anything is stored.
    if (b == first && insert) continue;
    if (b->slot()->file().readOnly()) return errReadOnlyFile;
  }
  // Each buffer's record goes to its slot: the first one inserted (when asked), every
  // other one written back in place. The slot layer tests the unique keys.
  auto writeBack = [&](crb* b, bool asNew) -> errnum {
    computeCalculatedFields(ctx, *b);
    // The column values must be flushed into the image before it is copied, and the calculated
    // fields must be set before that. In another order the record would be stored without the
    // latest values.
    b->recunset(true, false);
    dmrecord rec;
    rec.image.assign(b->imagedata(), b->imagedata() + b->imagelength());
    if (asNew) {
      const errnum e = b->slot()->insertrecord(ctx, rec);
      if (e != 0) return contextError(ctx, e);
      // A record inserted for editing (the context's lock phase) is held locked.
      return contextError(ctx, b->readat(ctx, rec.address, ctx.isBusyFor(*b)));
    }
    // The stored record is fetched first so that rec describes what is on file. The fetch replaces
    // the image, which is why the buffer's image is assigned once more before the rewrite.
    const errnum fe = b->slot()->fetchrecord(ctx, b->address(), rec);
    if (fe != 0) return contextError(ctx, fe);
    rec.image.assign(b->imagedata(), b->imagedata() + b->imagelength());
    const errnum e = b->slot()->rewriterecord(ctx, rec, true);
    if (e != 0) return contextError(ctx, e);
    // The change mark is dropped only after a successful rewrite. A buffer that failed still
    // counts as changed, and the overflow walk does not pick up one that has been written.
    b->clearchanges();
    return 0;
  };
  for (crb* b : list)
    if (const errnum e = writeBack(b, insert && b == first); e != 0) return e;
  // The buffers beyond the first 60 are found by walking the groups again and are written at once,
  // without a list. Those already written no longer report a change and are passed over.
  if (overflow) {
    for (int bk = 0; bk < groupBuckets; ++bk)
      for (varGroup* g = registry->bucket(bk); g != nullptr; g = g->next) {
        if (!(g->shared || g->task == ctx.task())) continue;
        for (varGroup::buffer& x : g->buffers) {
          crb* b = x.row.get();
          if (b->context() != &ctx || b->slot() == nullptr || b->mode() != crbModeReadWrite ||
              !b->hasrecord() || !b->ischanged())
            continue;
          if (const errnum e = writeBack(b, false); e != 0) return e;
        }
      }
  }
  return 0;
}

// Having no current record counts as success. The record is fetched from the slot again, so the
// stored state is what gets removed and unsaved changes in the buffer play no part. After that the
// buffer holds no record.
errnum deleteRecord(dataContext& ctx, const fref& ref, std::int32_t) {
  crb* b = nullptr;
  if (const errnum e = classBuffer(ctx, ref, b, true); e != 0) return e;
  if (!b->hasrecord()) return 0;
  dmrecord rec;
  if (const errnum e = b->slot()->fetchrecord(ctx, b->address(), rec); e != 0)
    return contextError(ctx, e);
  if (const errnum e = b->slot()->removerecord(ctx, rec); e != 0) return contextError(ctx, e);
  b->unlockrecord(ctx);
  b->prepare(false);
  return 0;
}

// Only looks for an existing buffer and loads nothing. 0 stands for no current record, and also
// for variables, closed buffers and, with requireLoaded, a record whose data has not been loaded.
std::int64_t currentRecordAddress(dataContext& ctx, const fref& ref, bool requireLoaded) {
  directRef d;
  crb* b = nullptr;
  if (!makeDirect(ref, d) || ctx.registry() == nullptr ||
      !findFieldBuffer(ctx, d.scope, refOf(ctx.registry(), d.file), d.group, b, true) ||
      b == nullptr)
    return 0;
  if (!b->hasrecord() || (requireLoaded && !b->isloaded()) || b->mode() == crbModeVariable ||
      b->mode() == crbModeClosed)
    return 0;
  const recptr& a = b->address();
  // The segment starts at bit 40, the block at bit 16 and the position fills the low 16 bits.
  // Segment 1, block 2, position 3 give 1099511758851. The position is cast to unsigned so that a
  // negative one does not spread its sign over the upper fields.
  return (static_cast<std::int64_t>(a.segment) << 40) | (static_cast<std::int64_t>(a.block) << 16) |
         static_cast<std::uint16_t>(a.position);
}

// No buffer means nothing to refresh and gives 0. A buffer without a slot is only reset, while one
// with a slot is read again at its own address without asking for a lock.
errnum reloadCurrent(dataContext& ctx, const fref& ref) {
  directRef d;
  crb* b = nullptr;
  if (!makeDirect(ref, d) || ctx.registry() == nullptr ||
      !findFieldBuffer(ctx, d.scope, refOf(ctx.registry(), d.file), d.group, b, true) ||
      b == nullptr)
    return 0;
  if (b->slot() == nullptr) {
    b->prepare(false);
    return 0;
  }
  return b->readat(ctx, b->address(), false);
}

errnum seekSequence(dataContext& ctx, const fref& ref, std::uint32_t sequence, bool orNext,
                    std::uint32_t& found) {
  found = 0;
  crb* b = nullptr;
  if (const errnum e = classBuffer(ctx, ref, b, false); e != 0) return e;
  dmslot* slot = b->slot();
  dmindex* index = slot->sequenceindex();
  if (index == nullptr) return errNoIndexedField;
  // The sequence index's key is the 4-byte big-endian sequence number.
  std::uint8_t key[4] = {static_cast<std::uint8_t>(sequence >> 24),
                         static_cast<std::uint8_t>(sequence >> 16),
                         static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence)};
  dmrecord rec;
  const dmfound f = slot->find(ctx, dmSeek::atOrAfter, *index, rec, key, 4);
  if (f == dmfound::failed) return ctx.error();
  if (f != dmfound::record && f != dmfound::equalKey) return stNotFound;
  // The search may land on a later record. With sequences 5 and 8 on file, asking for 6 gives 8
  // when orNext is set, and otherwise stNotFound with the buffer's record left as it was.
  if (rec.sequence() != sequence && !orNext) return stNotFound;
  // The record find has read becomes the buffer's; one to update is read again with
  // its lock.
  const bool forUpdate = ctx.isBusyFor(*b);
  if (const errnum e = forUpdate ? b->readat(ctx, rec.address, true) : b->takerecord(ctx, rec);
      e != 0) {
    return e;
  }
  found = rec.sequence();
  return 0;
}

// Makes a record that the caller has already found the buffer's current one, without another
// search. When the context updates this class, the record is read again by its address to get the
// lock, and rec itself is not altered.
errnum takeFound(dataContext& ctx, const fref& ref, const dmrecord& rec, std::uint32_t& found) {
  found = 0;
  crb* b = nullptr;
  if (const errnum e = classBuffer(ctx, ref, b, false); e != 0) return e;
  const bool forUpdate = ctx.isBusyFor(*b);
  if (const errnum e = forUpdate ? b->readat(ctx, rec.address, true) : b->takerecord(ctx, rec);
      e != 0) {
    return e;
  }
  found = rec.sequence();
  return 0;
}

namespace {

// The record of `sequence` or the next one after it into `last`, stepping on from
// `last` when it is the record of sequence - 1 (see seekSequenceAfter); parsed into
// `parsed` when given. 0, stNotFound or the error; `last` is emptied when nothing was
// found.
errnum findSequenceAfter(dataContext& ctx, dmslot& slot, std::uint32_t sequence, dmrecord& last,
                         rowreader* parsed) {
  dmindex* index = slot.sequenceindex();
  if (index == nullptr) return errNoIndexedField;
  // Stepping needs a record just before the wanted number and a key held for this index. After 7,
  // a request for 8 steps on, while a request for 9 searches by key. The test for sequence > 0
  // keeps 0 - 1 from wrapping round to the highest number.
  const bool stepping = !last.address.isNull() && sequence > 0 && last.sequence() == sequence - 1 &&
                        last.heldkey(index->id()) != nullptr;
  dmfound f = dmfound::notFound;
  if (stepping) {
    f = parsed != nullptr ? slot.stepfields(ctx, *index, last, *parsed)
                          : slot.find(ctx, dmSeek::next, *index, last, nullptr, 0);
  } else {
    const std::uint8_t key[4] = {static_cast<std::uint8_t>(sequence >> 24),
                                 static_cast<std::uint8_t>(sequence >> 16),
                                 static_cast<std::uint8_t>(sequence >> 8),
                                 static_cast<std::uint8_t>(sequence)};
    f = parsed != nullptr ? slot.find(ctx, dmSeek::atOrAfter, *index, last, *parsed, key, 4)
                          : slot.find(ctx, dmSeek::atOrAfter, *index, last, key, 4);
  }
  if (f == dmfound::failed) {
    // An emptied record cannot be mistaken for a place to step on from, so the next call searches
    // by key again.
    last = dmrecord{};
    return ctx.error();
  }
  if (f != dmfound::record && f != dmfound::equalKey) {
    last = dmrecord{};
    return stNotFound;
  }
  return 0;
}

}  // namespace

// A result of 0 does not promise a slot: when the context updates the class, slot stays null
// without an error. The caller must test both, and then take the way through the buffer, as
// seekSequenceAfter does.
errnum classSlot(dataContext& ctx, const fref& ref, dmslot*& slot) {
  slot = nullptr;
  crb* b = nullptr;
  if (const errnum e = classBuffer(ctx, ref, b, false); e != 0) return e;
  // A class the context updates reads its records into the buffer with their locks.
  if (!ctx.isBusyFor(*b)) slot = b->slot();
  return 0;
}

// Reads into last and parsed only and leaves the class's buffer alone. Keep last between calls, as
// it lets the next one step on. found may be higher than the number asked for.
errnum readSequenceAfter(dataContext& ctx, dmslot& slot, std::uint32_t sequence, dmrecord& last,
                         rowreader& parsed, std::uint32_t& found) {
  found = 0;
  if (const errnum e = findSequenceAfter(ctx, slot, sequence, last, &parsed); e != 0) return e;
  found = last.sequence();
  return 0;
}

errnum seekSequenceAfter(dataContext& ctx, const fref& ref, std::uint32_t sequence, dmrecord& last,
                         std::uint32_t& found) {
  found = 0;
  crb* b = nullptr;
  if (const errnum e = classBuffer(ctx, ref, b, false); e != 0) return e;
  if (const errnum e = findSequenceAfter(ctx, *b->slot(), sequence, last, nullptr); e != 0) return e;
  const bool forUpdate = ctx.isBusyFor(*b);
  if (const errnum e = forUpdate ? b->readat(ctx, last.address, true) : b->takerecord(ctx, last);
      e != 0) {
    // If the buffer could not take the record, last is emptied too, so that the caller does not go
    // on from a record that never became current.
    last = dmrecord{};
    return e;
  }
  found = last.sequence();
  return 0;
}

// ---------------------------------------------------------------------------------
// Column pieces, connections and the unreferenced record operations

void convertFieldColumn(dataContext& ctx, crbPiece mode, const fref& ref, std::int32_t offset,
                        std::int32_t& count, bool keepSize, memhandle& handle, errnum& error) {
  varRegistry* const registry = ctx.registry();
  error = 0;
  directRef d;
  crb* b = nullptr;
  if (!makeDirect(ref, d) || registry == nullptr) {
    error = errBadFileNumber;
    return;
  }
  varGroup* g = registry->findGroup(ctx, d.scope, d.group);
  // A field hidden by the access mask gives the same error as a class that does not exist, so the
  // caller cannot tell the two apart. List links are not consulted here.
  if (g == nullptr || !registry->fieldVisible(*g, d.number) ||
      !getFieldBuffer(ctx, d.scope, refOf(registry, d.file), d.group, b, {.load = true}) ||
      b == nullptr) {
    error = errBadFileNumber;
    return;
  }
  b->columnpiece(mode, d.number, offset, count, keepSize, handle, error);
}

bool nextLinkedFile(dataContext& ctx, const fref& ref, std::int32_t& kind) {
  crb* b = nullptr;
  // kind carries the position between calls: 0 asks for the first connected class, and the kind
  // last returned asks for the one after it. With connected kinds 12 and 15, the calls give 12,
  // then 15, then false with kind set back to 0.
  const std::int32_t after = kind;
  kind = 0;
  if (classBuffer(ctx, ref, b, false) != 0) return false;
  bool passed = after == 0;
  return visitConnectedGroups(ctx, *ctx.registry(), *b->slot(), [&](int, varGroup& g) {
    if (passed) {
      kind = g.kind;
      return true;
    }
    if (g.kind == after) passed = true;
    return false;
  });
}

namespace {

// This layout must remain the same as in currentRecordAddress and be undone exactly by
// unpackAddress, since addresses are handed out as one number and come back that way.
std::int64_t packAddress(const recptr& a) {
  return (static_cast<std::int64_t>(a.segment) << 40) | (static_cast<std::int64_t>(a.block) << 16) |
         static_cast<std::uint16_t>(a.position);
}

recptr unpackAddress(std::int64_t v) {
  recptr a;
  a.segment = static_cast<std::int16_t>((v >> 40) & 0xFFFF);
  // The block takes the 24 bits between position and segment. From 1099511758851 this recovers
  // segment 1, block 2 and position 3.
  a.block = static_cast<std::int32_t>((v >> 16) & 0xFFFFFF);
  a.position = static_cast<std::int16_t>(v & 0xFFFF);
  return a;
}

// The slot's index whose first segment is the field's column.
dmindex* indexOnColumn(dmslot& slot, int column) {
  // Only the first segment counts, so an index that has the column further back does not qualify.
  // Where several begin with the column, the first in the slot's order is used.
  for (auto& ix : slot.indexes())
    if (ix->firstfield() == column) return ix.get();
  return nullptr;
}

// The file-class buffer of the reference and its slot's index on the referenced column;
// errNoIndexedField where the column has none.
errnum indexedBuffer(dataContext& ctx, const fref& ref, crb*& b, dmindex*& index) {
  if (const errnum e = classBuffer(ctx, ref, b, false); e != 0) return e;
  index = indexOnColumn(*b->slot(), ref.rawNumber());
  return index == nullptr ? errNoIndexedField : errnum{0};
}

// The key under the index of the buffer's own image, flushed first.
std::vector<std::uint8_t> imageKey(crb& b, dmslot& slot, const dmindex& index) {
  // Without the flush, a value just set by setcolumn would be missing from the image and the key
  // would be built from the older contents.
  b.recunset(true, false);
  dmrecord probe;
  probe.image.assign(b.imagedata(), b.imagedata() + b.imagelength());
  std::vector<std::uint8_t> key(static_cast<std::size_t>(index.keylength()));
  slot.buildkey(index, probe, key.data(), true);
  return key;
}

}  // namespace

errnum recordPosition(dataContext& ctx, const fref& ref, std::int64_t& address) {
  address = 0;
  crb* b = nullptr;
  if (const errnum e = classBuffer(ctx, ref, b, false); e != 0) return e;
  // A buffer without an address is no error: the result is 0 and the address stays 0.
  if (b->addressset()) address = packAddress(b->address());
  return 0;
}

errnum readAt(dataContext& ctx, const fref& ref, std::int64_t address) {
  crb* b = nullptr;
  if (const errnum e = classBuffer(ctx, ref, b, false); e != 0) return e;
  const recptr a = unpackAddress(address);
  // Only an address that is not null is tested against the file; a null one goes straight to the
  // buffer's read. A pointer outside the file is recorded in the context as errLocateRecord before
  // any read is tried.
  if (!a.isNull() && !b->slot()->file().validpointer(a)) return ctx.latch(errLocateRecord);
  return contextError(ctx, b->readat(ctx, a, ctx.isBusyFor(*b)));
}

errnum findByIndex(dataContext& ctx, const fref& ref, fval* value, dmSeek end) {
  crb* b = nullptr;
  dmindex* index = nullptr;
  if (const errnum e = indexedBuffer(ctx, ref, b, index); e != 0) return e;
  dmslot* slot = b->slot();
  dmrecord rec;
  dmfound f;
  if (value != nullptr) {
    // The value goes into the buffer's column and the key is built from the whole image, so
    // further segments of the index take whatever the buffer holds in their columns. The search
    // accepts the next higher key as well, and equality is not tested here.
    b->setcolumn(ref.rawNumber(), *value);
    const std::vector<std::uint8_t> key = imageKey(*b, *slot, *index);
    f = slot->find(ctx, dmSeek::atOrAfter, *index, rec, key.data(), index->keylength());
  } else {
    f = slot->find(ctx, end == dmSeek::last ? dmSeek::last : dmSeek::first, *index, rec);
  }
  if (f == dmfound::failed) return ctx.error();
  if (f != dmfound::record && f != dmfound::equalKey) {
    // When nothing is found the buffer is cleared, and with it the search value just set.
    b->prepare(false);
    return stNotFound;
  }
  return contextError(ctx, b->readat(ctx, rec.address, ctx.isBusyFor(*b)));
}

errnum exactMatch(dataContext& ctx, const fref& ref, bool& matches) {
  matches = false;
  crb* b = nullptr;
  dmindex* index = nullptr;
  if (const errnum e = indexedBuffer(ctx, ref, b, index); e != 0) return e;
  dmslot* slot = b->slot();
  const std::vector<std::uint8_t> key = imageKey(*b, *slot, *index);
  dmrecord rec;
  const dmfound f = slot->find(ctx, dmSeek::atOrAfter, *index, rec, key.data(), index->keylength());
  if (f == dmfound::failed) return ctx.error();
  if (f == dmfound::record || f == dmfound::equalKey) {
    std::vector<std::uint8_t> other(key.size());
    slot->buildkey(*index, rec, other.data(), true);
    // The last four bytes of the key are left out of the comparison: of a 12-byte key, the first 8
    // must agree. The buffer keeps its record, since the record found is used only to build the
    // second key.
    const std::size_t front = key.size() >= 4 ? key.size() - 4 : key.size();
    matches = std::memcmp(key.data(), other.data(), front) == 0;
  }
  return 0;
}

errnum insertOrDelete(dataContext& ctx, const fref& ref, bool insert, std::uint32_t nextSequence) {
  crb* b = nullptr;
  if (const errnum e = classBuffer(ctx, ref, b, true); e != 0) return e;
  // The slot is given the last number used, so to have 100 come next it is set to 99. A
  // nextSequence of 0 leaves the slot's counter alone. With insert false, the call below writes
  // changed records back in place.
  if (insert && nextSequence != 0) b->slot()->setlastsequence(nextSequence - 1);
  return writeRecords(ctx, insert, ref, 0);
}

void recordState(dataContext& ctx, const fref& ref, bool& changed, bool& hasRecord,
                 std::uint32_t& records) {
  changed = false;
  hasRecord = false;
  records = 0;
  directRef d;
  crb* b = nullptr;
  if (!makeDirect(ref, d) || ctx.registry() == nullptr ||
      !findFieldBuffer(ctx, d.scope, refOf(ctx.registry(), d.file), d.group, b, true) ||
      b == nullptr)
    return;
  if (b->mode() == crbModeClosed) return;
  // Variables have no record to compare with, so they always count as changed, with no current
  // record and a record count of 0.
  if (b->mode() == crbModeVariable) {
    changed = true;
    return;
  }
  hasRecord = b->hasrecord();
  changed = b->ischanged();
  if (b->slot() != nullptr) records = b->slot()->records();
}

errnum clearCurrent(dataContext& ctx, const fref& ref) {
  crb* b = nullptr;
  if (const errnum e = classBuffer(ctx, ref, b, false); e != 0) return e;
  // The load comes first, and if it fails the function ends with the context's error before the
  // lock is given up or the buffer cleared.
  if (b->loadrecord(ctx) != 0) return ctx.error();
  b->unlockrecord(ctx);
  b->prepare(false);
  return 0;
}

errnum scanByIndex(dataContext& ctx, const fref& ref, bool forward,
                   const std::function<bool(dataContext& ctx)>& test) {
  crb* b = nullptr;
  dmindex* index = nullptr;
  if (const errnum e = indexedBuffer(ctx, ref, b, index); e != 0) return e;
  dmslot* slot = b->slot();
  dmrecord rec;
  dmfound f;
  // With a current record the scan begins at its neighbour, so repeated calls move on from the
  // last hit. The record is fetched first because the step starts from rec. Without one, the scan
  // begins at the end that suits the direction.
  if (b->hasrecord()) {
    if (const errnum e = slot->fetchrecord(ctx, b->address(), rec); e != 0)
      return contextError(ctx, e);
    f = slot->find(ctx, forward ? dmSeek::next : dmSeek::previous, *index, rec);
  } else {
    f = slot->find(ctx, forward ? dmSeek::first : dmSeek::last, *index, rec);
  }
  // Bounded by the slot's records: every step reads a further index entry.
  for (std::uint32_t steps = 0; steps <= slot->records(); ++steps) {
    if (f == dmfound::failed) return ctx.error();
    if (f != dmfound::record && f != dmfound::equalKey) {
      b->prepare(false);
      return 0;
    }
    if (const errnum e = b->readat(ctx, rec.address, ctx.isBusyFor(*b)); e != 0)
      return contextError(ctx, e);
    // The record is already current in the buffer when test runs, so the test can read its fields.
    // True means go on; false, or no test at all, stops on this record. Both a hit and the end of
    // the index return 0, but at the end the buffer holds no record.
    if (!test || !test(ctx)) return 0;
    f = slot->find(ctx, forward ? dmSeek::next : dmSeek::previous, *index, rec);
  }
  return ctx.latch(errIndexDamaged);
}

// Brings the connected classes to the records that the current record names in its system columns.
// Without a current record they are left as they are.
errnum loadConnected(dataContext& ctx, const fref& ref) {
  crb* b = nullptr;
  if (const errnum e = classBuffer(ctx, ref, b, false); e != 0) return e;
  if (!b->hasrecord()) return 0;
  errnum error = 0;
  visitConnectedGroups(ctx, *ctx.registry(), *b->slot(), [&](int i, varGroup& g) {
    const std::int32_t sequence = b->sysvalue(-(i + 1));
    fref target;
    target.scope.owner = g.library;
    // Field number 1 serves only to complete the reference, as the search looks at its scope and
    // group alone.
    target.setDirect(g.kind, 1);
    std::uint32_t found = 0;
    const errnum e =
        sequence > 0 ? seekSequence(ctx, target, static_cast<std::uint32_t>(sequence), false, found)
                     : stNotFound;
    // Answering true here ends the walk at the first real error. Classes visited before it keep
    // the records they were given.
    if (e != 0 && e != stNotFound) {
      error = e;
      return true;
    }
    // No connected record (or one that is gone): the class holds none.
    crb* other = nullptr;
    if (e == stNotFound &&
        getFieldBuffer(ctx, frefscope{g.library}, g.dataFile, g.kind, other, {.load = true}) &&
        other != nullptr) {
      other->unlockrecord(ctx);
      other->prepare(false);
    }
    return false;
  });
  return error;
}
