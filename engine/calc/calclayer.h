// The calculation layer as one layer of the engine runtime (engineruntime.h): its
// notation and parameter services and the calculation compiler (installCalcServices,
// calcparam.h).
#pragma once

class calcLayer {
 public:
  void install() noexcept;
  // Puts the base's defaults back.
  void uninstall() noexcept;
};
