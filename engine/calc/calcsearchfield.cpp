/*
 * Evaluates one calculation of a search and tells the search what that calculation depends on. One
 * constructor takes the groups read from its caller; the other has calcSearchText parse the text
 * and keeps the result in text_. evaluate serves both, while operands and split answer false
 * without text_. The null rule and the rounding are settled before the value goes to the target,
 * so the target and the caller receive the same value.
 */
#include "engine/calc/calcsearchfield.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "engine/context/curcontext.h"
#include "engine/base/fval.h"
#include "engine/base/strutil.h"
#include "engine/store/dmrecview.h"
#include "engine/store/recimage.h"

namespace {

// Whether one of the fields is null in the searched files' current records, or its
// file has no current record.
bool namesNull(const std::vector<condfield>& fields, condrecords& records) {
  for (const condfield& f : fields) {
    if (f.field <= 0) continue;  // the sequence number and system values are never null
    dmrecview* v = records.view(f.group);
    // A group without a view is passed over; a view without a current record counts as null, and
    // is tested first so that the reader is asked only when there is a record.
    if (v == nullptr) continue;
    if (!v->hasrecord() || v->reader().field(f.field).form == formNull) return true;
  }
  return false;
}

}  // namespace

calcSearchField::calcSearchField(const frefscope& scope, const std::uint8_t* tokens,
                                 std::int32_t length, bool packed,
                                 std::optional<std::vector<int>> reads, const fref& target)
    : calculation_(scope, tokens, length, packed), reads_(std::move(reads)) {
  target_.assign(target);
}

calcSearchField::calcSearchField(const frefscope& scope, const std::uint8_t* tokens,
                                 std::int32_t length, const searchfiles& files)
    : calculation_(scope, tokens, length, false),
      text_(std::make_shared<const calcSearchText>(scope, tokens, length, files)) {
  // Stays without a value when the text cannot tell what it reads; reads() then answers false.
  reads_ = text_->reads();
}

void calcSearchField::evaluate(condrecords& records, fval& out) {
  if (nullRule_ == condnullrule::sql && text_ && namesNull(text_->fields(), records)) {
    out.setNull(ftChar, noSubtype);
  } else {
    calculation_.evaluate(out);
    // With 2 decimals, 1.001 and 1.004 both become 1.00 and so compare as equal.
    if (shownValue_ && out.type() == ftNumber) {
      double x = 0;
      int decimals = 0;
      bool ok = false;
      out.getNumber(x, decimals, ok);
      if (ok) out.setNumber(roundedToPlaces(x, decimals), decimals);
    }
  }
  if (target_.isEmpty()) return;
  // The stored copy is the target's own: the caller keeps `out`.
  cachedfval stored;
  stored.assign(out);
  stored.makeOwned();
  curPutFieldValue(target_, stored);
}

// False means the groups are unknown; true with an empty list means that no group is read.
bool calcSearchField::reads(std::vector<int>& groups) const {
  groups.clear();
  if (!reads_) return false;
  groups = *reads_;
  return true;
}

bool calcSearchField::operands(std::vector<condfield>& fields) const {
  fields.clear();
  // A target rules out shared evaluations, since each evaluation must also store its value there.
  if (!fromOperands_ || !text_ || !text_->reads() || !target_.isEmpty()) return false;
  // Every group it reads is a searched file, and each is read through a named field.
  const int files = text_->files().count();
  for (const int g : *text_->reads())
    if (g < 1 || g > files) return false;
  fields = text_->fields();
  for (const int g : *text_->reads())
    if (std::none_of(fields.begin(), fields.end(), [g](const condfield& f) { return f.group == g; })) {
      fields.clear();
      return false;
    }
  return true;
}

bool calcSearchField::split(dmcondterms& out) const {
  if (!text_) return false;
  const frefscope& scope = text_->scope();
  const searchfiles& files = text_->files();
  return text_->split(out, [&](const std::vector<std::uint8_t>& part, bool constant) {
    const auto length = static_cast<std::int32_t>(part.size());
    // The empty list marks the literal as constant; leaving it out would mean unknown.
    if (constant)
      return std::make_shared<calcSearchField>(scope, part.data(), length, false, std::vector<int>{});
    auto made = std::make_shared<calcSearchField>(scope, part.data(), length, files);
    made->setnullrule(nullRule_);
    return made;
  });
}
