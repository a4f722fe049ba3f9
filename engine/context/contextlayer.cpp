// The context layer as a layer of the engine runtime; see contextlayer.h.
#include "engine/context/contextlayer.h"

#include "engine/context/curcontext.h"

void contextLayer::install() noexcept { installContextServices(); }

void contextLayer::uninstall() noexcept { uninstallContextServices(); }
