// Start and stop of the engine; see enginestart.h.
#include "engine/base/enginestart.h"

#include "engine/base/charset.h"
#include "engine/base/config.h"
#include "engine/base/locdata.h"
#include "engine/base/memory.h"
#include "engine/base/msgbox.h"
#include "engine/base/strutil.h"
#include "engine/base/stubs.h"

namespace {
ExtList* externals = nullptr;
}  // namespace

namespace {
engineChannel* channelOpener = nullptr;
errnum startError = 0;
}  // namespace

engineChannel* installEngineChannel(engineChannel* channel) noexcept {
  engineChannel* before = channelOpener;
  channelOpener = channel;
  return before;
}

errnum engineStartError() noexcept { return startError; }

void engineStart() {
  startError = 0;
  charsetLoadTables();
  initWordSeparators();
  initCharClasses();
  loadSeparators();
  if (localisation() == nullptr) setLocalisation(memNew<LOCdata>());
  configRegistryMode() = true;
  dataFileUserSlots() = 451;
  if (externals == nullptr) externals = memNew<ExtList>();
  if (channelOpener != nullptr) {
    if (const errnum e = channelOpener->openChannel(); e != 0) {
      startError = e;
      (void)msgOk(e);
      return;
    }
  }
  // The engine goes on with the built-in texts when the localisation data cannot be
  // read, so the result is not a reason to stop.
  localisation()->load().ignore();
}

void engineStop() noexcept {
  if (LOCdata* loc = localisation()) {
    loc->close();
    setLocalisation(nullptr);
    memDelete(loc);
  }
  if (channelOpener != nullptr) channelOpener->closeChannel();
  memDelete(externals);
  externals = nullptr;
}

ExtList* externalsList() noexcept { return externals; }
