// What the data-file layer gives the layers below it, installed in one call.
//
// installStoreServices installs the store's object factory (engineservices.h) for the
// value layer: new and stored lists (lsttype), definitions (fmtdef) and record
// buffers (crb), made with memNew, and the reader of the localisation data file
// (dmlocsource.h). The data-file objects answer the value layer's questions
// themselves (engineobjects.h); the open of a data file reaches the slot layer
// directly (dmfile.h).
//
// The base cannot call into the store, so engineStart does not install it: the
// driver's load is to call it before engineStart (so that the localisation data is
// read through the store); until the driver exists the tools, the benchmarks, the
// fuzz targets and the store's tests call it themselves. Installing twice is
// harmless. The factory is a process-wide object that lives as long as the process.
#pragma once

// Installs the store's object factory; the other services stay as they are.
void installStoreServices() noexcept;

// The store as one layer of the engine runtime (engine/calc/engineruntime.h).
class storeLayer {
 public:
  void install() noexcept { installStoreServices(); }
};
