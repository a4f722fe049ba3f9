// What the list items (listitems.cpp, listmethods.cpp) answer with: an item reference
// they own, or a null one, and a value read as text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/base/ftyp.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "engine/calc/notationitem.h"

namespace notation::listanswer {

// The longest text an answer reads from a value, in bytes.
inline constexpr std::int32_t maxTextLength = 255;

// A null item reference.
inline void setNullRef(fval& result) { result.setNull(ftItemRef, 0); }

// An item reference owning `item`; a null reference for no item.
inline void setOwnedRef(fval& result, itemOwned item) {
  if (!item) {
    setNullRef(result);
    return;
  }
  result.setItemRef(item.release(), true);
}

// The value as text (at most maxTextLength bytes); the value itself is left as it is.
inline std::string textOf(const fval& value) {
  fval copy;
  copy.assign(value);
  shortstr text(maxTextLength, csNative);
  copy.toText(text);
  return std::string(text.view());
}

}  // namespace notation::listanswer
