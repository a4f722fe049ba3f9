// The localisation data's reader over a data file: LOCdata (engine/base/locdata.h)
// reads its CURRLANG and LANGDATA classes through this implementation of
// locDataSource. The store's object factory makes it (installStoreServices,
// storeservices.h).
//
// The source keeps a data-file manager of its own, so the file stays open as long as
// the localisation object holds the source, whatever the engine's channel does.
// The file is opened read-only; records are read in sequence-number order.
//
// Not thread-safe.
#pragma once

#include <memory>

#include "engine/base/locdata.h"

// A new source (never null).
std::unique_ptr<locDataSource> makeDataFileLocSource();
