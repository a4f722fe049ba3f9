// The catalog lists; see cataloglists.h.
#include "odbc/driver/cataloglists.h"

#include "engine/context/curcontext.h"
#include "engine/context/varregistry.h"
#include "engine/base/ftyp.h"
#include "engine/base/shortstr.h"
#include "engine/base/connectionstate.h"
#include "engine/base/enginestart.h"
#include "engine/base/stubs.h"
#include "engine/store/datacontext.h"
#include "engine/store/fmtdef.h"
#include "odbc/driver/datafilesource.h"

namespace {

// This is both the capacity of the name buffers here and the longest table name findClass accepts.
constexpr int nameCapacity = 255;
// Column 4 of a field's row: these values let the field be empty.
constexpr std::int32_t col4Optional = 0;
constexpr std::int32_t col4OptionalToo = 2;

std::string bytesOf(const shortstr& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), static_cast<std::size_t>(s.length()));
}

// A text of the engine in its own set.
std::string nativeText(shortstr s) {
  (void)s.convertCharset(csNative);
  // The result of the conversion is ignored, so whatever s holds after the attempt is returned.
  return bytesOf(s);
}

varRegistry& channel() {
  varRegistry* c = currentChannel();
  // A recorded start error is raised in preference to the general errUnexpected. Callers can use
  // the returned reference without a null test, because the raise leaves the function.
  if (c == nullptr) raiseError(engineStartError() != 0 ? engineStartError() : errUnexpected);
  return *c;
}

// Whether the class's slot is a hidden one (HS4).
bool hiddenSlot(const frefscope& scope, std::int32_t kind, const shortstr& name) {
  dmfileref* file = nullptr;
  bool flag = false;
  // A class whose file is not found counts as not hidden here. listTables still leaves it out,
  // because classAdmitted refuses it on the same condition.
  if (!curGroupDataFile(scope, kind, file, flag) || file == nullptr) return false;
  std::int32_t number = 0;
  // The slot is looked up by the name's bytes as the engine gave them, without conversion to
  // csNative.
  if (!curLookupSlot(file, bytesOf(name), number)) return false;
  return curSlotHS4(file, number);
}

// The flag word of the class's stored definition meets the connection's mask. A class
// whose definition cannot be read (its slot cannot be opened) is not admitted, and
// what reading it met goes with it: the classes after it are listed.
bool classAdmitted(const frefscope& scope, std::int32_t kind, const shortstr& name) {
  dmfileref* file = nullptr;
  bool flag = false;
  if (!curGroupDataFile(scope, kind, file, flag) || file == nullptr) return false;
  // The object lives until the return expression has been evaluated, so it covers the reading of
  // the flags below.
  const passOverErrors look(currentContext());
  // One shared bit is enough: flags 6 with mask 2 give 2 and admit the class, flags 4 with mask 2
  // give 0 and do not.
  return (curSlotDefFlags(file, name) & currentConnection().connectionAccessMask()) != 0;
}

}  // namespace

errnum sqlCatalogLists::listTables() {
  // Without an open data file this succeeds and adds nothing, while findClass answers
  // errNoSuchTable in the same state.
  if (source_ == nullptr || source_->library() == nullptr) return 0;
  frefscope scope;
  scope.owner = source_->library();
  const std::int32_t count = source_->classCount();
  // Kinds are numbered from 1, so the last one equals the class count.
  for (std::int32_t kind = 1; kind <= count; ++kind) {
    shortstr name(nameCapacity);
    curGroupName(scope, kind, name);
    if (name.length() == 0) continue;
    // The hidden-slot test comes first, so the stored flags of a hidden class are not read. Both
    // tests take the unconverted name; conversion happens only for the list entry.
    if (hiddenSlot(scope, kind, name) || !classAdmitted(scope, kind, name)) continue;
    tables_.push_back(nativeText(name));
  }
  return 0;
}

errnum sqlCatalogLists::findClass(std::string_view table, std::int32_t& kind) const {
  kind = 0;
  if (source_ == nullptr || source_->library() == nullptr) return errNoSuchTable;
  // The size is checked before it is narrowed to int and used to build the shortstr: 255 bytes
  // pass, 256 are reported as no such table.
  if (table.empty() || table.size() > static_cast<std::size_t>(nameCapacity)) return errNoSuchTable;
  frefscope scope;
  scope.owner = source_->library();
  const shortstr name(nameCapacity, table.data(), static_cast<int>(table.size()), csNative);
  if (!curFindGroupIdent(scope, name, kind)) return errNoSuchTable;
  shortstr groupName(nameCapacity);
  curGroupName(scope, kind, groupName);
  // The slot is looked up under the name the group itself carries, as in listTables, and not under
  // the caller's spelling of it.
  if (hiddenSlot(scope, kind, groupName)) return errHiddenTable;
  return 0;
}

// The two pointers may be used only when the result is 0; an early return leaves them as the
// caller set them.
errnum sqlCatalogLists::findDefinition(std::string_view table, varGroup*& group, fmtdef*& definition) {
  std::int32_t kind = 0;
  if (const errnum e = findClass(table, kind); e != 0) return e;
  frefscope scope;
  scope.owner = source_->library();
  dataContext* ctx = currentContext();
  if (ctx == nullptr) return errUnexpected;
  // Cleared first, so that the test below also catches a lookup that leaves the definition unset.
  definition = nullptr;
  group = channel().findClassGroup(*ctx, scope, kind, definition);
  if (group == nullptr || definition == nullptr) return errNoSuchTable;
  return 0;
}

errnum sqlCatalogLists::listColumns(std::string_view table) {
  // Clearing comes before the lookup, so a failed call leaves an empty list and not the columns of
  // the class listed before.
  columns_.clear();
  varGroup* group = nullptr;
  fmtdef* definition = nullptr;
  if (const errnum e = findDefinition(table, group, definition); e != 0) return e;
  const int count = definition->fieldcount();
  const int indexCount = definition->indexcount();
  for (int n = 1; n <= count; ++n) {
    // Skipped fields leave no gap, so a position in the list is not a field number: with field 2
    // of three hidden, the second entry is field 3.
    if (!channel().fieldVisible(*group, static_cast<std::int16_t>(n))) continue;
    shortstr name(nameCapacity);
    definition->fieldname(n, name);
    catalogColumn c;
    c.name = nativeText(name);
    if (c.name.empty() || c.name.find('?') != std::string::npos) continue;
    ftyp type;
    definition->fieldtype(n, type);
    c.type = type.type;
    c.length = type.length;
    c.subtype = type.subtype;
    const std::int32_t col4 = definition->getcol4(n);
    // Values 0 and 2 give true; 1, for example, gives false.
    c.mayBeNull = col4 == col4Optional || col4 == col4OptionalToo;
    // Only segment 1 of each index is asked for, and the loop ends at the first match. With a
    // single index on (A, B), A is marked as indexed and B is not. Since field starts at 0 and n
    // at 1, a segment without a field matches nothing.
    for (int k = 1; k <= indexCount && !c.indexed; ++k) {
      std::int16_t field = 0;
      std::uint8_t length = 0, start = 0, a = 0, b = 0;
      definition->indexsegment(k, 1, field, length, start, a, b);
      c.indexed = field == n;
    }
    shortstr remark(nameCapacity);
    definition->fieldsecondtext(n, remark);
    c.remark = nativeText(remark);
    columns_.push_back(std::move(c));
  }
  return 0;
}

errnum sqlCatalogLists::listIndexes(std::string_view table, indexSelector selector) {
  varGroup* group = nullptr;
  fmtdef* definition = nullptr;
  if (const errnum e = findDefinition(table, group, definition); e != 0) return e;
  const int fieldCount = definition->fieldcount();
  const int indexCount = definition->indexcount();
  for (int k = 1; k <= indexCount; ++k) {
    const bool unique = definition->indexflag(k) != 0;
    // With the selector all, neither half of the test holds and no index is skipped.
    if ((selector == indexSelector::unique && !unique) || (selector == indexSelector::nonUnique && unique)) {
      continue;
    }
    shortstr indexName(nameCapacity);
    definition->indexname(k, indexName);
    const std::string index = nativeText(indexName);
    const int segments = definition->indexsegcount(k);
    for (int j = 1; j <= segments; ++j) {
      std::int16_t field = 0;
      std::uint8_t length = 0, start = 0, a = 0, b = 0;
      definition->indexsegment(k, j, field, length, start, a, b);
      catalogIndexSegment s;
      s.indexName = index;
      s.segment = static_cast<std::int16_t>(j);
      // A field number outside the definition skips only the type and name. The entry is still
      // appended with its defaults, which keeps the segment numbers of the index without gaps.
      if (field >= 1 && field <= fieldCount) {
        ftyp type;
        definition->fieldtype(field, type);
        s.type = type.type;
        s.length = type.length;
        s.subtype = type.subtype;
        // The type is already filled in at this point; only the name depends on visibility. For an
        // index on (A, B) with A hidden, segment 1 has an empty column name and segment 2 has B.
        if (channel().fieldVisible(*group, field)) {
          shortstr name(nameCapacity);
          definition->fieldname(field, name);
          s.columnName = nativeText(name);
        }
      }
      indexes_.push_back(std::move(s));
    }
  }
  return 0;
}

// The other two lists keep their entries, and a value outside the enumeration changes nothing.
void sqlCatalogLists::clearList(catalogList list) noexcept {
  switch (list) {
    case catalogList::tables:
      tables_.clear();
      break;
    case catalogList::columns:
      columns_.clear();
      break;
    case catalogList::indexes:
      indexes_.clear();
      break;
  }
}
