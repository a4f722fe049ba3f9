// The engine with every layer installed and started; see engineruntime.h.
#include "engine/calc/engineruntime.h"

#include "engine/base/enginestart.h"
#include "engine/base/sqlengineservices.h"
#include "engine/base/sqlsessions.h"
#include "engine/context/taskinst.h"

engineRuntime::engineRuntime(storeLayer store, contextLayer context, calcLayer calc,
                             sqlLayer& sql) noexcept
    : context_(context), calc_(calc), sql_(&sql) {
  installLayers(store);
}

engineRuntime::engineRuntime(storeLayer store, contextLayer context, calcLayer calc,
                             withoutSqlEngine) noexcept
    : context_(context), calc_(calc) {
  installLayers(store);
}

// Runs from the constructor bodies, after context_, calc_ and sql_ are set, because it reads all
// three; the store layer is needed only here and is not kept.
void engineRuntime::installLayers(storeLayer store) noexcept {
  store.install();
  context_.install();
  calc_.install();
  if (sql_ != nullptr) {
    (void)installSqlSessionServices(&sql_->sessions());
    (void)installSqlEngineServices(&sql_->engine());
  }
}

void engineRuntime::start() {
  if (sql_ != nullptr) sql_->sessions().init();
  // A repeated start keeps the main task instance it already has.
  if (!main_) main_ = taskinst::makeMain();
  engineStart();
}

errnum engineRuntime::startError() const noexcept { return engineStartError(); }

engineRuntime::~engineRuntime() {
  if (sql_ != nullptr) sql_->releaseSessions();
  engineStop();
  // Reset by hand because members are destroyed only after this body has run, when the context and
  // calculation layers would already be uninstalled.
  main_.reset();
  calc_.uninstall();
  context_.uninstall();
  if (sql_ != nullptr) {
    (void)installSqlEngineServices(nullptr);
    (void)installSqlSessionServices(nullptr);
  }
}
