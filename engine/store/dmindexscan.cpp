#include "engine/store/dmindexscan.h"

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

int classify(dmfound f) noexcept {
  switch (f) {
    case dmfound::record:
    case dmfound::equalKey:
      return answerRecord;
    case dmfound::noMore:
      return answerNone;
    case dmfound::notFound:
      return answerMissing;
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
      return view_->loaded();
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
  dataContext& ctx = view_->context();
  return found(classify(view_->slot().find(ctx, backward_ ? dmSeek::last : dmSeek::first,
                                           *index_, view_->record())));
}

errnum dmindexscan::step() {
  dataContext& ctx = view_->context();
  if (!view_->hasrecord()) return stNoMore;
  return found(classify(view_->slot().find(ctx, backward_ ? dmSeek::previous : dmSeek::next,
                                           *index_, view_->record())));
}

errnum dmindexscan::seek(const std::uint8_t* key) {
  dataContext& ctx = view_->context();
  dmslot& slot = view_->slot();
  const int K = index_->keylength();
  const int a = classify(slot.find(ctx, dmSeek::atOrAfter, *index_, view_->record(), key, K));
  if (!backward_) return found(a);
  // Backward: the entry before the first one above the key (the key's rest is 0xFF).
  if (a == answerRecord)
    return found(classify(slot.find(ctx, dmSeek::previous, *index_, view_->record())));
  if (a == answerNone)
    return found(classify(slot.find(ctx, dmSeek::last, *index_, view_->record())));
  return found(a);
}

errnum dmindexscan::startbybound(const dmcondtree& tree, int group, rangefiles& files,
                                 const std::vector<condstate>* results) {
  const dmkey& key = index_->key();
  if (index_->keylength() > dmbound::keyCapacity || key.count() < 1 || key.segment(1).descending)
    return start();
  // A key before every key of the index in scan order: its bytes all 0 forward (a
  // null first segment), all 0xFF backward.
  std::uint8_t before[dmbound::keyCapacity];
  std::memset(before, backward_ ? 0xFF : 0x00, sizeof before);
  const dmbound b = dmranges::bound(tree, tree.root(), *index_, group, before, backward_, files, results);
  switch (b.status) {
    case boundstatus::seek:
      return seek(b.key);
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
  std::uint8_t current[dmbound::keyCapacity] = {};
  if (index_->keylength() > dmbound::keyCapacity) return step();
  index_->key().build(*view_, current);
  if (view_->context().error() != 0) return view_->context().error();
  const dmbound b =
      dmranges::bound(tree, tree.root(), *index_, group, current, backward_, files, results);
  switch (b.status) {
    case boundstatus::seek:
      return seek(b.key);
    case boundstatus::end:
      view_->clear();
      return stNoMore;
    case boundstatus::none:
      break;
  }
  return step();
}
