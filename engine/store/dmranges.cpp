#include "engine/store/dmranges.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "engine/base/byteorder.h"
#include "engine/base/storagecodes.h"
#include "engine/store/dmindex.h"
#include "engine/store/dmlike.h"
#include "engine/store/dmreach.h"
#include "engine/store/dmrecview.h"
#include "engine/store/dmslot.h"

namespace {

constexpr std::uint8_t presentByte = 1;

bool rangeCode(condop c) noexcept {
  switch (c) {
    case condop::greater:
    case condop::greaterEqual:
    case condop::less:
    case condop::lessEqual:
    case condop::equal:
    case condop::like:
    case condop::isNull:
    case condop::beginsWith:
      return true;
    default:
      return false;
  }
}

bool textual(condop c) noexcept { return c == condop::like || c == condop::beginsWith; }

dmbound make(boundstatus s) {
  dmbound b;
  b.status = s;
  return b;
}

// The connection test's target for a scan of `group`: the field the scan's index
// must have first, and the value it must equal (from the other file's record).
bool connectiontarget(const condnode& n, int group, rangefiles& files, int& field,
                      std::uint32_t& value) {
  const int a = n.field.group, b = n.group2;
  if (a == b) return false;
  const bool forward = n.code == condop::connected;
  if (!forward && n.code != condop::connectedBack) return false;
  const int conn = forward ? n.connection : n.connection2;
  if (conn <= 0) return false;
  const int holder = forward ? a : b;  // the file whose record holds the other's number
  const int other = forward ? b : a;
  if (group == holder) {
    dmrecview* v = files.viewof(other);
    if (v == nullptr || !v->hasrecord()) return false;
    field = -(conn + 1);
    value = v->sequence();
    return true;
  }
  if (group == other) {
    dmrecview* v = files.viewof(holder);
    if (v == nullptr || !v->hasrecord()) return false;
    field = keyFieldSequence;
    value = v->sysvalue(conn + 1);
    return true;
  }
  return false;
}

// Whether node i is "file `group` has no current record": it never holds for a record
// of that file being scanned, only for the file's empty row.
bool emptyRowOnly(const dmcondtree& tree, int i, int group) {
  if (i == 0 || group == 0) return false;
  const condnode& y = tree.node(i);
  return y.code == condop::noRecord && !y.negated && y.field.group == group;
}

}  // namespace

bool dmranges::add(const rangecandidate& c) {
  if (static_cast<int>(entries_.size()) >= maxCandidates) return false;
  entries_.push_back(c);
  return true;
}

dmindex* dmranges::indexfor(dmslot& slot, int field, int code, bool likeUse) {
  for (auto& ix : slot.indexes()) {
    if (!ix || ix->damaged() || ix->key().count() < 1) continue;
    const dmkeyseg& s = ix->key().segment(1);
    if (s.field != field || s.casefolded || s.descending || s.start != 0) continue;
    if (likeUse ? s.code != scText : (field >= 0 && s.code != code)) continue;
    return ix.get();
  }
  return nullptr;
}

void dmranges::assignindexes(dmcondtree& tree, rangefiles& files, bool params) {
  for (int i = tree.firstmade(); i != 0; i = tree.node(i).nextMade) {
    condnode& n = tree.node(i);
    n.index = nullptr;
    if (!n.comparison() || n.negated || n.field.empty() || !rangeCode(n.code)) continue;
    if (n.calc != nullptr) {
      // A parameter's pattern is not known before the scan: LIKE takes no index.
      if (!params || !n.param || textual(n.code)) continue;
      dmslot* slot = files.slotof(n.field.group);
      if (slot != nullptr) n.index = indexfor(*slot, n.field.field, n.storageCode, false);
      continue;
    }
    if (textual(n.code)) {
      if (n.storageCode != scText) continue;
      if (n.code == condop::like) {
        const std::string pat(reinterpret_cast<const char*>(n.bytes()),
                              static_cast<std::size_t>(n.length()));
        if (n.bytes() == nullptr || likePrefix(pat).empty()) continue;
      }
    }
    dmslot* slot = files.slotof(n.field.group);
    if (slot == nullptr) continue;
    n.index = indexfor(*slot, n.field.field, n.storageCode, textual(n.code));
  }
}

void dmranges::collect(const dmcondtree& tree, int n, int groupFilter,
                       const std::vector<condstate>* results, int stageLimit) {
  entries_.clear();
  if (n == 0) return;
  const auto decided = [&](int i) {
    return results != nullptr && static_cast<std::size_t>(i) < results->size() &&
           (*results)[static_cast<std::size_t>(i)] != condstate::undecided;
  };
  if (decided(n)) return;
  const condnode& x = tree.node(n);
  if (x.negated) return;
  if (x.comparison()) {
    const bool usable = x.calc == nullptr || (x.param && x.valueStage < stageLimit);
    if (x.index != nullptr && usable && (groupFilter == 0 || x.field.group == groupFilter))
      add(rangecandidate{x.field, x.index, 0, x.code, n});
    return;
  }
  collect(tree, x.left, groupFilter, results, stageLimit);
  if (x.right == 0) return;
  dmranges work;
  work.collect(tree, x.right, groupFilter, results, stageLimit);
  if (x.code == condop::andJoin || decided(x.left) || decided(x.right)) {
    for (const auto& c : work.entries_) add(c);
    return;
  }
  // An OR with "the scanned file has no current record" limits that file's records
  // as its other side does (an outer join's match).
  if (emptyRowOnly(tree, x.left, groupFilter)) {
    entries_ = std::move(work.entries_);
    return;
  }
  if (emptyRowOnly(tree, x.right, groupFilter)) return;
  std::vector<rangecandidate> kept;
  for (const auto& c : entries_) {
    for (const auto& r : work.entries_) {
      if (r.field == c.field) {
        kept.push_back(c);
        break;
      }
    }
  }
  entries_ = std::move(kept);
}

double rangefiles::reached(const condnode& c) {
  dmslot* slot = c.field.empty() ? nullptr : slotof(c.field.group);
  if (slot == nullptr) return dmreach::constantshare(c, false, 1);
  return dmreach::constantreach(*slot, c);
}

dmindex* dmranges::chooseindex(const dmcondtree& tree, int group, rangefiles& files,
                               const std::vector<condstate>* results, int stageLimit) {
  dmranges list;
  list.collect(tree, tree.root(), group, results, stageLimit);
  // One candidate (a look-up's one equality) needs no estimate.
  if (list.entries_.size() == 1) return list.entries_.front().index;
  dmslot* slot = files.slotof(group);
  // The index's place among the file's indexes (0 when the file is not known).
  const auto ordinal = [slot](const dmindex* ix) -> std::ptrdiff_t {
    if (slot == nullptr) return 0;
    const auto& indexes = slot->indexes();
    return std::find_if(indexes.begin(), indexes.end(), [ix](const auto& p) { return p.get() == ix; }) -
           indexes.begin();
  };
  const rangecandidate* best = nullptr;
  double bestReach = 0;
  for (const rangecandidate& c : list.entries_) {
    const double reach = files.reached(tree.node(c.condition));
    const bool better =
        best == nullptr || reach < bestReach ||
        (reach == bestReach &&
         std::make_pair(c.code != condop::equal, ordinal(c.index)) <
             std::make_pair(best->code != condop::equal, ordinal(best->index)));
    if (better) {
      best = &c;
      bestReach = reach;
    }
  }
  return best != nullptr ? best->index : nullptr;
}

dmbound dmranges::keyfromcondition(condop code, const dmindex& index, const std::uint8_t* v,
                                   int length, const std::uint8_t* current, bool backward,
                                   condnullrule rule) {
  const dmkey& key = index.key();
  if (key.count() < 1 || index.keylength() > dmbound::keyCapacity) return make(boundstatus::none);
  const dmkeyseg& seg = key.segment(1);
  dmbound b;
  std::memset(b.key, backward ? 0xFF : 0x00, static_cast<std::size_t>(index.keylength()));
  if (rule == condnullrule::sql && !seg.nopresence && code != condop::isNull) {
    // SQL's rule: no key meets a comparison with a null value, and no null key meets
    // any comparison. Nulls come first in the index: a forward scan standing on one
    // goes on at the lowest value, a backward one has only nulls left.
    if (length < 1 || v[0] == 0) return make(boundstatus::end);
    if (current[seg.offset] == 0) {
      if (backward) return make(boundstatus::end);
      // Where the comparison itself seeks from here lies past every null: there at
      // once, rather than first to the lowest value.
      const dmbound own = keyfromcondition(code, index, v, length, current, false, condnullrule::engine);
      if (own.status == boundstatus::seek) return own;
      key.setnull(1, b.key);
      if (!key.increment(1, b.key)) return make(boundstatus::none);
      b.status = boundstatus::seek;
      return b;
    }
  }
  int cmplen = seg.length;
  const bool text = keyCodeIsText(seg.code);
  if (textual(code)) {
    const int pres = seg.nopresence ? 0 : 1;
    if (length <= pres) return make(boundstatus::none);
    key.putbytes(1, b.key, v, length, backward);
    cmplen = std::min<int>(length, seg.length);
  } else if (code == condop::isNull) {
    key.setnull(1, b.key);
  } else {
    key.putbytes(1, b.key, v, length, false);
  }
  const int r = key.comparefirst(current, b.key, cmplen);
  // A text segment may hold only the start of its field: equal on it proves nothing.
  if (r == 0 && text) return make(boundstatus::none);
  const auto seekTo = [&]() {
    b.status = boundstatus::seek;
    return b;
  };
  const auto successor = [&](bool noneWhenMissing) {
    if (!text && key.increment(1, b.key)) return seekTo();
    if (noneWhenMissing) return make(boundstatus::none);
    return seekTo();
  };
  const auto predecessor = [&](bool noneWhenMissing) {
    if (!text && key.decrement(1, b.key)) return seekTo();
    if (noneWhenMissing) return make(boundstatus::none);
    return seekTo();
  };
  switch (code) {
    case condop::greater:
      if (r < 0) return backward ? make(boundstatus::end) : successor(false);
      if (r == 0) return backward ? make(boundstatus::end) : successor(true);
      return make(boundstatus::none);
    case condop::greaterEqual:
      if (r < 0) return backward ? make(boundstatus::end) : seekTo();
      return make(boundstatus::none);
    case condop::less:
      if (r < 0) return make(boundstatus::none);
      if (r == 0) return backward ? predecessor(true) : make(boundstatus::end);
      return backward ? predecessor(false) : make(boundstatus::end);
    case condop::lessEqual:
      if (r <= 0) return make(boundstatus::none);
      return backward ? seekTo() : make(boundstatus::end);
    case condop::equal:
    case condop::like:
    case condop::isNull:
    case condop::beginsWith:
      if (r < 0) return backward ? make(boundstatus::end) : seekTo();
      if (r == 0) return make(boundstatus::none);
      return backward ? seekTo() : make(boundstatus::end);
    default:
      return make(boundstatus::none);
  }
}

bool dmranges::canbound(const dmcondtree& tree, const dmindex& index, int group) {
  for (int i = tree.firstmade(); i != 0; i = tree.node(i).nextMade) {
    const condnode& x = tree.node(i);
    if (!x.comparison()) continue;
    // As bound() reads its leaves.
    if (x.code == condop::connected || x.code == condop::connectedBack) return true;
    if (x.field.group == group && x.index == &index) return true;
  }
  return false;
}

dmbound dmranges::bound(const dmcondtree& tree, int n, const dmindex& index, int group,
                        const std::uint8_t* current, bool backward, rangefiles& files,
                        const std::vector<condstate>* results) {
  if (n == 0) return make(boundstatus::none);
  if (results != nullptr && static_cast<std::size_t>(n) < results->size()) {
    const condstate s = (*results)[static_cast<std::size_t>(n)];
    if (s == condstate::isFalse) return make(boundstatus::end);
    if (s != condstate::undecided) return make(boundstatus::none);
  }
  const condnode& x = tree.node(n);
  if (x.negated) return make(boundstatus::none);
  if (x.comparison()) {
    const bool connection = x.code == condop::connected || x.code == condop::connectedBack;
    // Most comparisons of a join's tree are of other files or other fields: they are
    // passed before anything is built.
    if (!connection && (x.field.group != group || x.index != &index)) return make(boundstatus::none);
    std::uint8_t v[dmbound::keyCapacity + 1] = {};
    const dmkeyseg& seg = index.key().segment(1);
    const int pres = seg.nopresence ? 0 : 1;
    if (connection) {
      int field = 0;
      std::uint32_t value = 0;
      if (!connectiontarget(x, group, files, field, value) || seg.field != field)
        return make(boundstatus::none);
      if (pres == 1) v[0] = presentByte;
      putBE32(value, v + pres);
      return keyfromcondition(condop::equal, index, v, pres + 4, current, backward);
    }
    // A parameter not yet evaluated gives no bound.
    if (x.calc != nullptr && !x.paramReady) return make(boundstatus::none);
    int length = 0;
    if (pres == 1) v[length++] = x.noPresence ? presentByte : (x.present() ? presentByte : 0);
    std::string_view bytes;
    if (x.bytes() != nullptr)
      bytes = std::string_view(reinterpret_cast<const char*>(x.bytes()), static_cast<std::size_t>(std::max(x.length(), 0)));
    std::string prefix;
    if (x.code == condop::like) {
      prefix = likePrefix(bytes);
      bytes = prefix;
    }
    const int room = dmbound::keyCapacity - length;
    const int take = std::min(room, static_cast<int>(bytes.size()));
    if (take > 0) std::memcpy(v + length, bytes.data(), static_cast<std::size_t>(take));
    length += take;
    // A value its code rounded lies beside its bytes: a strict comparison may hold for
    // the bytes themselves (x > 2.5 for x = 3 written as 3), so the bound includes them.
    condop code = x.code;
    if (x.rounding != 0 && code == condop::greater) code = condop::greaterEqual;
    if (x.rounding != 0 && code == condop::less) code = condop::lessEqual;
    return keyfromcondition(code, index, v, length, current, backward, tree.nullrule());
  }
  if (x.right == 0) return bound(tree, x.left, index, group, current, backward, files, results);
  // An OR with "the scanned file has no current record": the other side alone can
  // hold for a record of the file (collect).
  if (x.code == condop::orJoin && emptyRowOnly(tree, x.left, group))
    return bound(tree, x.right, index, group, current, backward, files, results);
  if (x.code == condop::orJoin && emptyRowOnly(tree, x.right, group))
    return bound(tree, x.left, index, group, current, backward, files, results);
  const dmbound L = bound(tree, x.left, index, group, current, backward, files, results);
  const int seglen = index.key().segment(1).length;
  if (x.code == condop::andJoin) {
    if (L.status == boundstatus::end) return L;
    const dmbound R = bound(tree, x.right, index, group, current, backward, files, results);
    if (R.status == boundstatus::end || L.status == boundstatus::none) return R;
    if (R.status == boundstatus::none) return L;
    const int c = index.key().comparefirst(L.key, R.key, seglen);
    return (backward ? c < 0 : c > 0) ? L : R;
  }
  if (L.status == boundstatus::none) return L;
  const dmbound R = bound(tree, x.right, index, group, current, backward, files, results);
  if (R.status == boundstatus::none || L.status == boundstatus::end) return R;
  if (R.status == boundstatus::end) return L;
  const int c = index.key().comparefirst(L.key, R.key, seglen);
  return (backward ? c > 0 : c < 0) ? L : R;
}
