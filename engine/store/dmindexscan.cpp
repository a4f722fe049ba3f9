#include "engine/store/dmindexscan.h"

#include <algorithm>
#include <cstring>

#include "engine/store/datacontext.h"
#include "engine/store/dmindex.h"
#include "engine/store/dmrecview.h"
#include "engine/store/dmslot.h"

namespace {

constexpr int answerRecord = 0;
constexpr int answerNone = 1;
constexpr int answerMissing = 2;
constexpr int answerFailed = 3;

// How often startbybound asks the bound again from the key it gave (each time the
// key moves on in scan order; the nulls skipped, then the conditions' range).
constexpr int boundRefinements = 4;

int classify(dmfound f) noexcept {
  switch (f) {
    case dmfound::record:
    case dmfound::equalKey:
      return answerRecord;
    case dmfound::noMore:
      return answerNone;
    case dmfound::notFound:
      return answerMissing;
    case dmfound::declined:  // answered only through a gate, which gatedfind handles
      return answerNone;
    case dmfound::failed:
      return answerFailed;
  }
  return answerFailed;
}

}  // namespace

errnum dmindexscan::found(int answer) {
  dataContext& ctx = view_->context();
  switch (answer) {
    case answerRecord:
      // The find parsed the record into the view's reader.
      view_->parsedloaded();
      return 0;
    case answerNone:
      view_->clear();
      return stNoMore;
    case answerMissing:
      return stNotFound;
    default:
      view_->clear();
      return ctx.error() != 0 ? ctx.error() : ctx.latch(errUnexpected);
  }
}

errnum dmindexscan::start() {
  haveUnbounded_ = false;
  dataContext& ctx = view_->context();
  return found(classify(view_->slot().find(ctx, backward_ ? dmSeek::last : dmSeek::first,
                                           *index_, view_->record(), view_->parsing())));
}

errnum dmindexscan::step() {
  dataContext& ctx = view_->context();
  if (!view_->hasrecord()) return stNoMore;
  // The view reads the record's fields: a forward step takes the walk's short way
  // where it can (the same answers as a find of the next entry).
  if (!backward_)
    return found(classify(
        view_->slot().stepfields(ctx, *index_, view_->record(), view_->parsing())));
  return found(classify(
      view_->slot().find(ctx, dmSeek::previous, *index_, view_->record(), view_->parsing())));
}

errnum dmindexscan::seek(const std::uint8_t* key) {
  dataContext& ctx = view_->context();
  dmslot& slot = view_->slot();
  const int K = index_->keylength();
  const int a = classify(
      slot.find(ctx, dmSeek::atOrAfter, *index_, view_->record(), view_->parsing(), key, K));
  if (!backward_) return found(a);
  // Backward: the entry before the first one above the key (the key's rest is 0xFF).
  if (a == answerRecord)
    return found(
        classify(slot.find(ctx, dmSeek::previous, *index_, view_->record(), view_->parsing())));
  if (a == answerNone)
    return found(
        classify(slot.find(ctx, dmSeek::last, *index_, view_->record(), view_->parsing())));
  return found(a);
}

bool dmindexscan::unboundedsegment(const std::uint8_t* key) const noexcept {
  // The segment's place was taken from the index when the segment was noted (a new
  // index forgets it).
  return haveUnbounded_ &&
         std::equal(unbounded_.begin(), unbounded_.end(), key + unboundedFrom_);
}

void dmindexscan::noteunbounded(const std::uint8_t* key) {
  if (index_->key().count() < 1) return;
  const dmkeyseg& first = index_->key().segment(1);
  const int length = index_->keylength();
  const auto from = static_cast<std::size_t>(std::clamp<int>(first.offset, 0, length));
  const auto to = static_cast<std::size_t>(std::clamp<int>(first.offset + first.length, 0, length));
  unbounded_.assign(key + from, key + to);
  unboundedFrom_ = from;
  haveUnbounded_ = true;
}

bool dmindexscan::rangegate::admit(const std::uint8_t* key) {
  if (scan_.unboundedsegment(key)) return true;
  bound_ = dmranges::bound(tree_, tree_.root(), *scan_.index_, group_, key, scan_.backward_, files_,
                           results_);
  if (bound_.status != boundstatus::none) return false;
  scan_.noteunbounded(key);
  return true;
}

errnum dmindexscan::gatedfind(bool seeking, const std::uint8_t* key, rangegate& gate) {
  dataContext& ctx = view_->context();
  const dmSeek mode = seeking ? dmSeek::atOrAfter : (backward_ ? dmSeek::previous : dmSeek::next);
  const dmfound f = view_->slot().find(ctx, mode, *index_, view_->record(), view_->parsing(), gate, key,
                                       seeking ? index_->keylength() : 0);
  if (f != dmfound::declined) return found(classify(f));
  if (gate.declined().status == boundstatus::seek) return seek(gate.declined().key);
  view_->clear();
  return stNoMore;
}

errnum dmindexscan::startbybound(const dmcondtree& tree, int group, rangefiles& files,
                                 const std::vector<condstate>* results) {
  haveUnbounded_ = false;
  const dmkey& key = index_->key();
  if (index_->keylength() > dmbound::keyCapacity || key.count() < 1 || key.segment(1).descending)
    return start();
  // A key before every key of the index in scan order: its bytes all 0 forward (a
  // null first segment), all 0xFF backward.
  std::uint8_t before[dmbound::keyCapacity];
  std::memset(before, backward_ ? 0xFF : 0x00, sizeof before);
  dmbound b = dmranges::bound(tree, tree.root(), *index_, group, before, backward_, files, results);
  // A bound is where the first key that may meet the conditions can lie, seen from
  // one key: from the key before all it may only skip the nulls. Asked again from
  // the key it gives, it goes on to the conditions' own range (no key in between can
  // meet them either), so the index is sought once, where the range begins.
  for (int again = 0; again < boundRefinements && b.status == boundstatus::seek; ++again) {
    const dmbound further = dmranges::bound(tree, tree.root(), *index_, group, b.key, backward_, files, results);
    if (further.status == boundstatus::none) {
      // The first segment sought has no bound of its own: the gate admits the entries
      // that begin with it without asking the tree again.
      noteunbounded(b.key);
      break;
    }
    b = further;
  }
  switch (b.status) {
    case boundstatus::seek: {
      if (backward_) return seek(b.key);
      rangegate gate(*this, tree, group, files, results);
      return gatedfind(true, b.key, gate);
    }
    case boundstatus::end:
      view_->clear();
      return stNoMore;
    case boundstatus::none:
      break;
  }
  return start();
}

errnum dmindexscan::bystep(const dmcondtree& tree, int group, rangefiles& files,
                           const std::vector<condstate>* results) {
  if (!view_->hasrecord()) return stNoMore;
  const int length = index_->keylength();
  if (length > dmbound::keyCapacity) return step();
  // The record holds the key its index entry has (the store checked them equal when
  // it read the record through the index); built from the record otherwise. Only read
  // before the find below reads the next record into the view.
  const std::uint8_t* current = nullptr;
  std::uint8_t built[dmbound::keyCapacity];
  const std::vector<std::uint8_t>* held = view_->record().heldkey(index_->id());
  if (held != nullptr && static_cast<int>(held->size()) == length) {
    current = held->data();
  } else {
    std::memset(built, 0, sizeof built);
    index_->key().build(*view_, built);
    if (view_->context().error() != 0) return view_->context().error();
    current = built;
  }
  if (index_->key().count() < 1) return step();
  rangegate gate(*this, tree, group, files, results);
  if (unboundedsegment(current)) return gatedfind(false, nullptr, gate);
  const dmbound b =
      dmranges::bound(tree, tree.root(), *index_, group, current, backward_, files, results);
  switch (b.status) {
    case boundstatus::seek:
      if (backward_) return seek(b.key);
      return gatedfind(true, b.key, gate);
    case boundstatus::end:
      view_->clear();
      return stNoMore;
    case boundstatus::none:
      break;
  }
  noteunbounded(current);
  return gatedfind(false, nullptr, gate);
}
