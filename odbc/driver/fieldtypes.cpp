// Column types; see fieldtypes.h.
#include "odbc/driver/fieldtypes.h"

#include "engine/context/curcontext.h"
#include "engine/context/varregistry.h"
#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/ftyp.h"
#include "engine/base/enginestart.h"
#include "engine/base/stubs.h"

// Sorts column types into binary and plain ones. A code outside the listed ones, even an unknown
// one, counts as binary; fieldIsNotBinary gets a field's code from the current channel and returns
// the opposite answer.
bool isBinaryEngineType(std::int32_t type) noexcept {
  switch (type) {
    case 21:  // character
    case 22:  // boolean
    case 23:  // date and time
    case 24:  // sequence
    case 25:  // number
    case 26:  // integer
    case 35:  // short integer
      return false;
    default:
      return true;
  }
}

bool fieldIsNotBinary(const fref& ref) {
  varRegistry* channel = currentChannel();
  // Without a channel, the error that stopped the engine's start is raised, or errUnexpected when
  // the start recorded none.
  if (channel == nullptr) raiseError(engineStartError() != 0 ? engineStartError() : errUnexpected);
  ftyp type;
  shortstr className;
  channel->fieldType(ref, type, className);
  return !isBinaryEngineType(type.type);
}
