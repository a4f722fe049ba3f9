// The calculation layer as a layer of the engine runtime; see calclayer.h.
#include "engine/calc/calclayer.h"

#include "engine/calc/calcparam.h"

void calcLayer::install() noexcept { installCalcServices(); }

void calcLayer::uninstall() noexcept { uninstallCalcServices(); }
