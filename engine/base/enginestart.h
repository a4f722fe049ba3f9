// Start and stop of the engine: what the driver calls once when it is loaded and once
// when it is unloaded, and the seam through which the start opens the channel of the
// layer above (engineChannel). Each layer's own steps are listed in the order they run.
#pragma once

#include "engine/base/errors.h"

class ExtList;

// Called once when the driver is loaded, before any connection. Steps, in order:
//   the conversion and case tables (charsetLoadTables; its result is not looked at),
//   the word-separator and identifier sets, the separators of texts 712 and 660, the
//   empty externals list.
// After the tables it makes the localisation object, puts the settings store in
// registry mode, sets the data file's user-slot number to 451 and reads the
// localisation data (falling back to the built-in texts). Later layers add the
// channel before the localisation data and the notation tables after it.
// engineStart installs no services of its own: the later layers' services
// (engineservices.h) are installed before it, so that the localisation data is read
// through the installed object factory (the store's: installStoreServices).
//
// The channel (the variable registry, engine/context) is opened after the user
// slot number and before the localisation data, through the engineChannel that the
// context layer installs (installContextServices); without one there is no channel.
// A channel that cannot be opened is shown with msgOk and ends the start; the error is
// recorded (engineStartError) so that every later entry point can answer with it.
void engineStart();
// Called once when the driver is unloaded: undoes engineStart (localisation data
// closed, channel closed, externals list freed).
void engineStop() noexcept;
// The error of the last engineStart (0: it succeeded, or no start yet).
errnum engineStartError() noexcept;

// How the start reaches the channel of the layer above.
class engineChannel {
 public:
  // Opens the channel: 0 or the error.
  virtual errnum openChannel() = 0;
  // Closes it (nothing when none is open). Never throws.
  virtual void closeChannel() noexcept = 0;

 protected:
  ~engineChannel() = default;
};
// Installs the channel's opener (null: none); answers the one installed before.
engineChannel* installEngineChannel(engineChannel* channel) noexcept;
// The externals list made by engineStart; null outside start..stop.
ExtList* externalsList() noexcept;
