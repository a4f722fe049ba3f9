// The notation's shared reference to a list that a path reached through cells of other
// lists. The list is held by the record buffer of the line above it only while that
// line is loaded, and a list made during evaluation is owned by nobody: the reference
// remembers how the list was reached (the variable and the cell steps) and, when its
// last holder lets go, destroys the list unless the path still leads to it.
//
// A list names the reference attached to it (lsttype::notationlink); later holders of
// the same list share that one. The list's serial number keeps a later list that
// reuses the address from being destroyed.
#pragma once

#include <array>
#include <cstdint>

#include "engine/base/fref.h"
#include "engine/store/lsttype.h"

namespace notation {

class notationItem;
class notationRef;

inline constexpr int maxReferenceLevels = 20;

// What a holder keeps: the list and the shared reference (both null: nothing held).
// Not copyable; release it with notationRef::clear.
struct notationHolder {
  lsttype* list = nullptr;
  notationRef* shared = nullptr;
  notationHolder() = default;
  notationHolder(const notationHolder&) = delete;
  notationHolder& operator=(const notationHolder&) = delete;
};

class notationRef final : public listNotationLink {
public:
  // The list the path from `item` reaches, held by `holder` (which first lets go of
  // what it held); the variable's reference goes to `rootOut` when given. Null when
  // no list is reached. Raises the out-of-memory error when it cannot be made.
  static lsttype* make(notationHolder& holder, const notationItem& item, fref* rootOut,
                       bool forUpdate, bool skipSelf);
  // The same for a list held directly by the field `ref`.
  static lsttype* makeFromRef(notationHolder& holder, const fref& ref);
  // Drops the holder's share (the holder's words stay as they are).
  static void release(notationHolder& holder) noexcept;
  // Drops the holder's share and empties the holder.
  static void clear(notationHolder& holder) noexcept;

  ~notationRef();
  notationRef(const notationRef&) = delete;
  notationRef& operator=(const notationRef&) = delete;

  std::int16_t count() const { return count_; }
  lsttype* list() const { return list_; }
  std::int16_t levels() const { return levels_; }

private:
  notationRef() = default;
  // Follows the path from `item`; attached tells whether the list took this reference.
  lsttype* bindPath(const notationItem& item, fref* rootOut, bool forUpdate, bool skipSelf,
                    bool& attached, notationHolder& holder);
  lsttype* bindRef(const fref& ref, bool& attached, notationHolder& holder);
  // The common part of make and makeFromRef: empties the holder, binds a new reference
  // with `bind` (called as bind(reference, attached)) and has the holder share the
  // list's reference; the new one goes when the list did not take it.
  template <typename Bind>
  static lsttype* makeBound(notationHolder& holder, Bind bind);
  // Attaches this reference to `list` when the list has none; the holder shares the
  // list's reference.
  lsttype* share(lsttype* list, bool& attached, notationHolder& holder);
  // Gives up one share; the last one destroys this reference (see the header).
  void drop() noexcept;

  std::int16_t count_ = 0;
  lsttype* list_ = nullptr;
  fref root_;
  std::int16_t levels_ = 0;
  std::array<std::int16_t, maxReferenceLevels + 1> columns_{};
  std::array<std::int32_t, maxReferenceLevels + 1> lines_{};
};

}  // namespace notation
