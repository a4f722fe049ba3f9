// dmcursor: an open search of a data context: the multi-file search plan
// (dmsearch.h) and the single-file find cursor (dmfindcursor.h). Every cursor is in
// its context's chain of open cursors (dataContext::cursors) from construction to
// destruction, newest first; the context's destruction detaches the cursors left,
// which then answer errBadFileNumber (1232) to every fetch.
//
// Ownership: the maker hands a cursor out as std::unique_ptr; release destroys it.
//
// Fetch answers: 0 with the row's records current, stNoMore (22) when there is no
// (further) row, stUserBreak (3) on a user break, or an engine error (latched in the
// context as well).
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/errors.h"

class dataContext;
class dmfindcursor;

// Fetch modes.
enum class dmfetch : std::int32_t {
  first = 0,
  last = 1,
  next = 2,
  previous = 3,
  equalOrNext = 4,  // find cursors: the first record whose key is at or after the key
  lastEqual = 5,    // find cursors: the last record with an equal key
};

class dmcursor {
 public:
  dmcursor(const dmcursor&) = delete;
  dmcursor& operator=(const dmcursor&) = delete;
  virtual ~dmcursor();

  [[nodiscard]] virtual errnum fetch(dmfetch mode, bool lock, bool poll) = 0;
  // Makes the cursor's current row the data context's current records (through the
  // context layer's dmcurrentrows, when installed). 0 or the error.
  [[nodiscard]] virtual errnum prepare() = 0;

  // The cursor as a find cursor (dmfindcursor.h), null for another kind: asked for
  // every row by readers that keep cursors of either kind, where a dynamic_cast through
  // the find cursor's bases costs a few hundred instructions.
  virtual dmfindcursor* asfindcursor() noexcept { return nullptr; }

  // The context (null once detached).
  dataContext* context() const noexcept { return ctx_; }
  dmcursor* nextCursor() const noexcept { return next_; }

  // Calls the cursor's fetch when it belongs to ctx (else 1232).
  [[nodiscard]] static errnum fetchwithcontext(dataContext& ctx, dmcursor& cursor, dmfetch mode,
                                               bool lock, bool poll);
  // Destroys the cursor (nothing for none).
  static void release(std::unique_ptr<dmcursor>& cursor) noexcept { cursor.reset(); }

 protected:
  // Links the cursor at the head of the context's chain.
  explicit dmcursor(dataContext& ctx) noexcept;

 private:
  friend void detachCursors(dataContext& ctx) noexcept;
  void link() noexcept;
  void unlink() noexcept;

  dataContext* ctx_;
  dmcursor* next_ = nullptr;
  dmcursor* previous_ = nullptr;
};

// The cursor held as a find cursor; null for none or another kind.
inline dmfindcursor* findcursorof(const std::unique_ptr<dmcursor>& cursor) noexcept {
  return cursor != nullptr ? cursor->asfindcursor() : nullptr;
}

// Detaches every cursor of the context's chain (the context is going away).
void detachCursors(dataContext& ctx) noexcept;
