/*
 * Lets several holders share one notationRef per list, hung on the list through its notation link.
 * make and makeFromRef build a candidate that attaches itself when the list has no link yet and is
 * deleted otherwise; the holder is then counted on whichever object the list links to. When the
 * last holder lets go, drop takes the link off, follows the stored path again and frees the list
 * if the path no longer leads to it.
 */
#include "engine/calc/notationref.h"

#include <new>

#include "engine/base/errors.h"
#include "engine/base/memory.h"
#include "engine/calc/listitems.h"
#include "engine/calc/notationitem.h"
#include "engine/store/lsthandle.h"
#include "platform/scopeguard/scopeguard.h"

namespace notation {

namespace {

lsttype* fieldList(fref& ref) {
  lsthandle handle(nullptr);
  handle.fromfref(ref);
  return handle.live();
}


}  // namespace

notationRef::~notationRef() { root_.clear(); }

lsttype* notationRef::share(lsttype* list, bool& attached, notationHolder& holder) {
  attached = false;
  if (list != nullptr && list->notationlink() == nullptr) {
    list->setnotationlink(this);
    // Starts at 0 because makeBound does the counting, for a new object and an existing one alike.
    count_ = 0;
    attached = true;
  }
  holder.list = list;
  return list;
}

lsttype* notationRef::bindPath(const notationItem& item, fref* rootOut, bool forUpdate,
                               bool skipSelf, bool& attached, notationHolder& holder) {
  cellSteps steps;
  lsttype* list = nullptr;
  if (collectCells(item, skipSelf, false, root_, steps)) {
    list = followCells(root_, steps, forUpdate, true);
    levels_ = static_cast<std::int16_t>(steps.count);
    // Steps are numbered from 1. They are copied because drop has to follow the same path after
    // the local steps are gone.
    for (int i = 1; i <= steps.count; ++i) {
      columns_[static_cast<std::size_t>(i)] = steps.columns[static_cast<std::size_t>(i)];
      lines_[static_cast<std::size_t>(i)] = steps.lines[static_cast<std::size_t>(i)];
    }
  }
  list_ = list;
  if (rootOut != nullptr) *rootOut = root_;
  return share(list, attached, holder);
}

lsttype* notationRef::bindRef(const fref& ref, bool& attached, notationHolder& holder) {
  root_ = ref;
  levels_ = 0;
  list_ = fieldList(root_);
  return share(list_, attached, holder);
}

template <typename Bind>
lsttype* notationRef::makeBound(notationHolder& holder, Bind bind) {
  // The previous share is given back first; overwriting holder.shared would leave a count that
  // nothing drops.
  clear(holder);
  auto* made = new (std::nothrow) notationRef();
  if (made == nullptr) raiseOutOfMemory();
  bool attached = false;
  lsttype* list = nullptr;
  {
    const auto undo = onException([&] {
      delete made;
      holder.list = nullptr;
    });
    list = bind(*made, attached);
  }
  if (!attached) delete made;
  if (holder.list != nullptr) {
    // Taken from the list, since made may be deleted by now. With two holders on one list, the
    // first brings the count from 0 to 1 and the second, its own candidate discarded, to 2.
    holder.shared = static_cast<notationRef*>(holder.list->notationlink());
    ++holder.shared->count_;
  }
  return list;
}

lsttype* notationRef::make(notationHolder& holder, const notationItem& item, fref* rootOut,
                           bool forUpdate, bool skipSelf) {
  return makeBound(holder, [&](notationRef& made, bool& attached) {
    return made.bindPath(item, rootOut, forUpdate, skipSelf, attached, holder);
  });
}

lsttype* notationRef::makeFromRef(notationHolder& holder, const fref& ref) {
  return makeBound(holder, [&](notationRef& made, bool& attached) { return made.bindRef(ref, attached, holder); });
}

void notationRef::release(notationHolder& holder) noexcept {
  // The holder keeps its pointers here; one that stays in use goes through clear, so that the same
  // share is not dropped twice.
  if (holder.shared != nullptr) holder.shared->drop();
}

void notationRef::clear(notationHolder& holder) noexcept {
  release(holder);
  holder.shared = nullptr;
  holder.list = nullptr;
}

void notationRef::drop() noexcept {
  if (count_ >= 2) {
    --count_;
    return;
  }
  if (list_ != nullptr && lsttype::isValid(list_)) {
    // Following the path may free this list and another may take its address, so the serial is
    // kept to tell them apart before memDelete.
    const std::int32_t serial = list_->serial();
    list_->setnotationlink(nullptr);
    lsttype* found = nullptr;
    // drop is noexcept: an exception leaving it would end the program.
    try {
      cellSteps steps;
      steps.count = levels_;
      for (int i = 1; i <= levels_; ++i) {
        steps.columns[static_cast<std::size_t>(i)] = columns_[static_cast<std::size_t>(i)];
        steps.lines[static_cast<std::size_t>(i)] = lines_[static_cast<std::size_t>(i)];
      }
      found = followCells(root_, steps, false, false);
    } catch (...) {
      // A path that cannot be followed any more does not lead to the list.
      found = nullptr;
    }
    // The path no longer leads here: a list made during evaluation that nothing owns.
    if (found != list_ && lsttype::isValid(list_) && list_->serial() == serial)
      memDelete(list_);
  }
  delete this;
}

}  // namespace notation
