// The printer of notation token paths inside method lines: a path's tokens go into the
// method text as raw pieces, except that a calculated name is split at its embedded
// calculations, which are printed as calculation text.
#pragma once

#include <cstdint>

#include "engine/base/fref.h"
#include "engine/calc/calcmethodtext.h"

namespace notation {

// Prints the token path at `position` (bytes [0, end) readable) into `out`; true with
// `position` past the path. False (position at the token that could not be read) when
// the bytes are not a whole notation path.
bool printTokens(methodText& out, const frefscope& scope, const std::uint8_t* bytes,
                 std::int32_t& position, std::int32_t end);

}  // namespace notation
