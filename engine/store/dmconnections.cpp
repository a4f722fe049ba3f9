// Resolving a slot's connections; see dmconnections.h and dmslot.h.
#include "engine/store/dmconnections.h"

#include "engine/base/errors.h"
#include "engine/base/shortstr.h"
#include "engine/store/dmformat.h"
#include "engine/store/dmslot.h"
#include "engine/store/fmtdef.h"

// An exception, an error of fmtdef and a definition makefromdisk refuses all end in an empty list,
// so a caller cannot tell them from a class without connections.
std::vector<std::string> connectedClassNames(const std::vector<std::uint8_t>& definition) {
  std::vector<std::string> out;
  if (definition.empty()) return out;
  try {
    errnum e = 0;
    fmtdef def(e);
    if (e != 0 || def.makefromdisk(definition.data(), static_cast<std::int64_t>(definition.size())) != 0)
      return out;
    shortstr name(255, csNative);
    // The loop stops at the first k without a name, so out[k - 1] is the k-th connected class and
    // the list position can index connections_.
    for (int k = 1; k <= shConnectionCount && def.namestring(k, name); ++k)
      out.emplace_back(reinterpret_cast<const char*>(name.data()), static_cast<std::size_t>(name.length()));
  } catch (const VLODBCexception&) {
    out.clear();
  }
  return out;
}

// Works in two passes: the first turns positive entries whose slot is neither open nor stored into
// -1, the second resolves the -1 entries by class name, open slots before stored ones. The
// definition is read only when some entry needs a name.
errnum dmslot::resolveconnections(dataContext& ctx) {
  if (issystem()) return 0;
  bool byName = false;
  for (std::int32_t& entry : connections_) {
    if (entry == -1) byName = true;
    if (entry <= 0) continue;
    // A slot that is gone leaves the connection to be found by its class's name.
    dmslot* open = nullptr;
    const dmlookup isOpen = set_->findslot(ctx, entry, false, open);
    if (isOpen == dmlookup::failed) return ctx.error();
    if (isOpen == dmlookup::found) continue;
    std::string name;
    const dmlookup row = set_->slotname(ctx, entry, name);
    if (row == dmlookup::failed) return ctx.error();
    if (row == dmlookup::absent) {
      entry = -1;
      byName = true;
    }
  }
  if (!byName) return 0;
  std::vector<std::uint8_t> definition;
  if (set_->slotdefinition(ctx, number_, definition) == dmlookup::failed) return ctx.error();
  const std::vector<std::string> names = connectedClassNames(definition);
  for (std::size_t k = 0; k < names.size(); ++k) {
    std::int32_t& entry = connections_[k];
    // Entries of 0 and numbers the first pass confirmed are left as they are.
    if (entry != -1) continue;
    dmslot* open = nullptr;
    const dmlookup isOpen = set_->findslotbyname(ctx, names[k], false, open);
    if (isOpen == dmlookup::failed) return ctx.error();
    if (isOpen == dmlookup::found) {
      entry = open->number();
      continue;
    }
    std::int32_t number = 0;
    const dmlookup row = set_->lookupslot(ctx, names[k], number);
    if (row == dmlookup::failed) return ctx.error();
    // A name found nowhere leaves -1, so a later call tries it again.
    if (row == dmlookup::found) entry = number;
  }
  return 0;
}
