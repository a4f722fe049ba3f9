// engineRuntime: the engine with every layer installed and started, as one object.
//
// The driver's load and each tool that runs calculations build one. Its constructor
// takes every layer (the store, the context layer, the calculation layer and the SQL
// engine, or withoutSqlEngine), so that a layer left out is a compile error rather
// than a default's stub error at run time. The layers are installed in the order
// they link:
//   1. the store's object factory (storeLayer);
//   2. the context layer: value environment, the channel's opener, list names
//      (contextLayer);
//   3. the calculation layer: notation and parameter services, the calculation
//      compiler (calcLayer);
//   4. the SQL sessions and the SQL engine (sqlLayer), when there is one.
// start() then clears the SQL sessions, makes the main task instance and runs
// engineStart (tables, localisation, the channel). The destructor stops in the
// reverse order: the sessions released, engineStop, the main task instance removed,
// the calculation and context layers taken out, the SQL engine and sessions
// uninstalled. The store's factory stays (installing it again is harmless).
//
// Tests that fake a service install it for one scope with scopedEngineServices and
// scopedSqlEngineServices instead.
#pragma once

#include <memory>

#include "engine/base/errors.h"
#include "engine/base/sqllayer.h"
#include "engine/calc/calclayer.h"
#include "engine/context/contextlayer.h"
#include "engine/store/storeservices.h"

class taskinst;

class engineRuntime {
 public:
  // Installs the layers (steps 1 to 4).
  engineRuntime(storeLayer store, contextLayer context, calcLayer calc, sqlLayer& sql) noexcept;
  engineRuntime(storeLayer store, contextLayer context, calcLayer calc, withoutSqlEngine) noexcept;
  ~engineRuntime();
  engineRuntime(const engineRuntime&) = delete;
  engineRuntime& operator=(const engineRuntime&) = delete;

  // The sessions cleared, the main task instance, engineStart. A channel that cannot
  // be opened ends the start (startError); an exception leaves the layers installed
  // for the destructor to take out.
  void start();
  // The error of the start (0: it went through, or no start yet).
  errnum startError() const noexcept;

 private:
  void installLayers(storeLayer store) noexcept;

  contextLayer context_;
  calcLayer calc_;
  sqlLayer* sql_ = nullptr;  // null: without the SQL engine
  std::unique_ptr<taskinst> main_;
};
