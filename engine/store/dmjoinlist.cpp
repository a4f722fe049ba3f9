/*
 * Makes one pass over a scan, numbering the records and filing each position under its value's
 * equality form or among the formless. A lookup derives the form of the value sought by the same
 * code and table, then joins the two groups. Lookups need a build that returned 0, since an early
 * return leaves a partial list.
 */
#include "engine/store/dmjoinlist.h"

#include <algorithm>
#include <iterator>

#include "engine/base/ossvc.h"
#include "engine/store/dmindexscan.h"
#include "engine/store/dmkey.h"
#include "engine/store/dmrecview.h"

namespace {

constexpr std::int32_t pollTicks = 20;
// The longest value read from a text field: as much as the condition evaluator reads
// for a textual comparison.
constexpr int valueCapacity = 65536;

}  // namespace

errnum dmjoinlist::build(dmindexscan& scan, dmrecview& view, int field, int code,
                         const std::uint8_t* table, bool poll) {
  field_ = field;
  code_ = code;
  // Only the pointer is kept, so the table must outlive the lookups.
  table_ = table;
  entries_.clear();
  byForm_.clear();
  withoutForm_.clear();
  std::vector<std::uint8_t> value(static_cast<std::size_t>(valueCapacity) + 1);
  std::string form;
  for (errnum st = scan.start(); st != stNoMore; st = scan.step()) {
    // stNotFound (an index entry without its record) too: the caller answers it as
    // it answers its scan's.
    if (st != 0) return st;
    if (pollUserBreak(poll, pollTicks, 0)) return stUserBreak;
    int length = 0;
    bool present = false;
    view.keyvalue(field, code, value.data() + 1, valueCapacity, length, present);
    value[0] = present ? 1 : 0;
    const auto position = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(entry{view.record().address, view.sequence()});
    // The length counts the presence byte: 3 value bytes pass as 4, an absent value as 1.
    if (keyEqualityForm(code, value.data(), present ? length + 1 : 1, table, form))
      byForm_[form].push_back(position);
    else
      withoutForm_.push_back(position);
  }
  return 0;
}

void dmjoinlist::candidates(const std::uint8_t* value, int length,
                            std::vector<std::uint32_t>& out) const {
  out.clear();
  if (!keyEqualityForm(code_, value, length, table_, form_)) {
    out.resize(entries_.size());
    for (std::uint32_t i = 0; i < out.size(); ++i) out[i] = i;
    return;
  }
  const auto found = byForm_.find(form_);
  if (found == byForm_.end()) {
    out = withoutForm_;
    return;
  }
  // Both lists ascend because positions were appended in scan order, so merging {1, 4} with {2}
  // gives {1, 2, 4}.
  std::merge(found->second.begin(), found->second.end(), withoutForm_.begin(), withoutForm_.end(),
             std::back_inserter(out));
}
