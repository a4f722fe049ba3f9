/*
 * Keeps the open cursors of a context in a doubly linked chain, so that one can leave from the
 * middle without a search. Unlinking also clears ctx_, which marks the cursor as detached and
 * makes the destructor's later unlink do nothing.
 */
#include "engine/store/dmcursor.h"

#include "engine/store/datacontext.h"

dmcursor::dmcursor(dataContext& ctx) noexcept : ctx_(&ctx) { link(); }

dmcursor::~dmcursor() { unlink(); }

void dmcursor::link() noexcept {
  next_ = ctx_->cursors;
  previous_ = nullptr;
  if (next_ != nullptr) next_->previous_ = this;
  ctx_->cursors = this;
}

void dmcursor::unlink() noexcept {
  if (ctx_ == nullptr) return;
  if (previous_ != nullptr) previous_->next_ = next_;
  else ctx_->cursors = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
  next_ = previous_ = nullptr;
  ctx_ = nullptr;
}

errnum dmcursor::fetchwithcontext(dataContext& ctx, dmcursor& cursor, dmfetch mode, bool lock,
                                  bool poll) {
  if (cursor.ctx_ != &ctx) return errBadFileNumber;
  return cursor.fetch(mode, lock, poll);
}

void detachCursors(dataContext& ctx) noexcept {
  while (ctx.cursors != nullptr) ctx.cursors->unlink();
}
