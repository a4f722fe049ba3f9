/*
 * Estimates how many records a comparison reaches. The one-value path multiplies the file's record
 * count by a share chosen from the comparison code; the equality path works from the counts of
 * both files. Both consult uniquefield and take an empty file as holding one record, which keeps
 * the divisors at 1 or more.
 */
#include "engine/store/dmreach.h"

#include <algorithm>

#include "engine/base/storagecodes.h"
#include "engine/store/dmindex.h"
#include "engine/store/dmslot.h"

namespace dmreach {

namespace {

constexpr double equalityShare = 0.1;
constexpr double yesNoShare = 0.5;
constexpr double patternShare = 0.1;
constexpr double orderingShare = 1.0 / 3;
constexpr double otherShare = 0.9;

}  // namespace

bool uniquefield(dmslot& slot, int field) {
  // A damaged index is passed over, so a field keyed only by one counts as not unique.
  for (auto& ix : slot.indexes()) {
    // The key of an index on one field is the field and the sequence number.
    if (!ix || ix->damaged() || !ix->unique() || ix->key().count() != 2) continue;
    if (ix->key().segment(1).field == field) return true;
  }
  return false;
}

double constantshare(const condnode& c, bool unique, double records) {
  switch (c.code) {
    case condop::equal:
      // For 1000 records the share is 0.001, which constantreach multiplies back to one record.
      if (unique) return 1 / std::max(1.0, records);
      return c.storageCode == scBoolean ? yesNoShare : equalityShare;
    case condop::isNull:
    case condop::like:
    case condop::beginsWith:
      return patternShare;
    case condop::less:
    case condop::lessEqual:
    case condop::greater:
    case condop::greaterEqual:
    case condop::contains:
      return orderingShare;
    default:
      return otherShare;
  }
}

double constantreach(dmslot& slot, const condnode& c) {
  const double records = std::max<double>(1, slot.records());
  return records * constantshare(c, uniquefield(slot, c.field.field), records);
}

double equalityreach(dmslot& a, int fieldA, dmslot& b, int fieldB) {
  const double na = std::max<double>(1, a.records());
  const double nb = std::max<double>(1, b.records());
  if (uniquefield(a, fieldA)) return 1.0;
  // With 1000 records in a and 50 in b this gives 20; an a smaller than b gives 1.
  if (uniquefield(b, fieldB)) return std::max(1.0, na / nb);
  return std::max(1.0, na / std::min(na, nb));
}

}  // namespace dmreach
