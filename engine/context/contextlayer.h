// The context layer as one layer of the engine runtime (engine/calc/engineruntime.h):
// its value environment, the channel's opener, the list name services, the data-context
// observer and the current rows (installContextServices, curcontext.h).
#pragma once

class contextLayer {
 public:
  void install() noexcept;
  // Puts back what install replaced.
  void uninstall() noexcept;
};
