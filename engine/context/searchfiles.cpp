/*
 * Keeps an append-only list of distinct file classes and turns field references into 1-based
 * places and columns. One matching test serves both add, which uses it to avoid duplicates, and
 * the lookups. Column queries resolve the reference first, then ask that place's record buffer for
 * the type. Because entries are only appended, a place handed out earlier keeps its meaning.
 */
#include "engine/context/searchfiles.h"

#include "engine/base/ftyp.h"
#include "engine/base/storagecodes.h"
#include "engine/context/contextbuffers.h"
#include "engine/store/crb.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmkey.h"

namespace {

constexpr std::int32_t lastClassKind = 99;
constexpr std::int32_t firstIdentKind = 256;

// The same file class: owner and kind, and the same data file when both name one.
bool sameFile(const fref& a, const fref& b) {
  if (a.scope.owner != b.scope.owner || a.rawGroup() != b.rawGroup()) return false;
  // A null data file matches any other, so a reference without one takes the first entry of its
  // owner and kind: with entries on data files X and Y, it gets place 1.
  return a.dataFile() == nullptr || b.dataFile() == nullptr || a.dataFile() == b.dataFile();
}

}  // namespace

bool isFileClassGroup(std::int32_t group) noexcept {
  return (group >= 1 && group <= lastClassKind) || group >= firstIdentKind;
}

int searchfiles::add(const fref& fileRef) {
  if (fileRef.isEmpty() || fileRef.item() != nullptr || !isFileClassGroup(fileRef.rawGroup()))
    return 0;
  if (const int place = placeOf(fileRef); place != 0) return place;
  // Tested after the duplicate lookup, so a full list still answers for a file it already holds.
  if (count() >= searchFilesMax) return 0;
  fref copy;
  copy.scope = fileRef.scope;
  copy.setDirect(fileRef.rawGroup(), 0);
  copy.setDataFile(fileRef.dataFile());
  files_.push_back(copy);
  return count();
}

int searchfiles::placeOf(const fref& ref) const {
  for (std::size_t i = 0; i < files_.size(); ++i)
    if (sameFile(files_[i], ref)) return static_cast<int>(i) + 1;
  return 0;
}

condfield searchfiles::fieldOf(const fref& ref) const {
  condfield f;
  const int place = placeOf(ref);
  if (place == 0 || ref.rawNumber() == 0) return f;
  f.group = static_cast<std::int16_t>(place);
  f.field = ref.rawNumber();
  return f;
}

crb* searchfiles::buffer(dataContext& ctx, int place, bool load) const {
  if (place < 1 || place > count()) return nullptr;
  const fref& f = file(place);
  crb* b = nullptr;
  if (!getFieldBuffer(ctx, f.scope, nullptr, f.rawGroup(), b, {.load = load})) return nullptr;
  return b;
}

errnum searchfiles::slots(dataContext& ctx, std::vector<dmslot*>& out) const {
  out.clear();
  for (int place = 1; place <= count(); ++place) {
    crb* b = buffer(ctx, place, false);
    // One unbound file voids the whole result: out[i] stands for place i + 1, and a gap would
    // shift the rest.
    if (b == nullptr || b->slot() == nullptr) {
      out.clear();
      return errBadFileNumber;
    }
    out.push_back(b->slot());
  }
  return 0;
}

bool searchfiles::columntype(dataContext& ctx, const fref& ref, ftyp& out) const {
  const condfield f = fieldOf(ref);
  if (f.empty()) return false;
  crb* b = buffer(ctx, f.group, false);
  // fieldOf rejects only number 0, so negative numbers and those past the last column are stopped
  // here.
  if (b == nullptr || f.field < 1 || f.field > b->columncount()) return false;
  b->columntype(f.field, out, true);
  return true;
}

int searchfiles::storagecode(dataContext& ctx, const fref& ref) const {
  ftyp t;
  return columntype(ctx, ref, t) ? storageTypeOf(t.type, t.subtype) : 0;
}

int searchfiles::textlength(dataContext& ctx, const fref& ref) const {
  ftyp t;
  if (!columntype(ctx, ref, t)) return 0;
  // A column whose storage code is not text gives 0 even when its declared length is, say, 8.
  return keyCodeIsText(storageTypeOf(t.type, t.subtype)) && t.length > 0 ? t.length : 0;
}
