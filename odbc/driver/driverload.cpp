// Load and unload of the driver library; see driverload.h.
#include "odbc/driver/driverload.h"

#include <cstdlib>
#include <memory>

#include <dlfcn.h>

#include "engine/base/enginetexts.h"
#include "engine/base/msgbox.h"
#include "engine/base/sqllayer.h"
#include "engine/calc/engineruntime.h"
#include "odbc/driver/drivertexts.h"
#include "engine/store/fmtdef.h"
#include "odbc/driver/sqlengineservices.h"
#include "odbc/driver/sqlsession.h"

namespace {

bool attached = false;
errnum startError = 0;
// The driver's SQL engine as a layer of the engine runtime.
class driverSqlLayer final : public sqlLayer {
 public:
  sqlSessionServices& sessions() noexcept override { return sqlSessions::service(); }
  sqlEngineServices& engine() noexcept override { return sqlEngine::service(); }
  void releaseSessions() noexcept override { sqlSessions::releaseAll(); }
};

constinit driverSqlLayer sqlLayerOfDriver;

// The engine runtime between attach and detach. The holder itself is never
// destroyed: at exit the runtime is left to the end of the process (see
// processExiting).
std::unique_ptr<engineRuntime>& driverRuntime() {
  static auto* const holder = new std::unique_ptr<engineRuntime>;
  return *holder;
}

// Set by the exit handlers of the process. At exit the library's static objects are
// destroyed before its unload handler runs, so the unload then leaves the teardown to
// the end of the process; when the library is unloaded while the process goes on, the
// handler runs first and tears the driver down.
bool processExiting = false;
bool exitHandlerRegistered = false;

void markProcessExit() { processExiting = true; }

// Any address inside this library, for dladdr.
void moduleAnchor() {}

}  // namespace

driverTexts& texts() noexcept {
  static driverTexts t;
  return t;
}

void loadDriverTexts() noexcept {
  driverTexts& t = texts();
  loadResString(drivertext::productName, t.driverName);
  loadResString(drivertext::qualifierName, t.globalQualifierName);
  loadResString(drivertext::keyDsn, t.keyDsn);
  loadResString(drivertext::keyDriver, t.keyDriver);
  loadResString(drivertext::keyDescription, t.keyDescription);
  loadResString(drivertext::keyDataFilePath, t.keyDataFilePath);
  loadResString(drivertext::keyUsername, t.keyUsername);
  loadResString(drivertext::keyPassword, t.keyPassword);
  loadResString(drivertext::odbcIniName, t.odbcIniName);
}

const char* driverText(int id) noexcept {
  const char* text = engineText(id);
  return text != nullptr ? text : "";
}

void driverAttach() noexcept {
  if (attached) return;
  attached = true;
  if (!exitHandlerRegistered) exitHandlerRegistered = std::atexit(markProcessExit) == 0;
  startError = 0;
  try {
    if (!driverRuntime())
      driverRuntime() = std::make_unique<engineRuntime>(storeLayer{}, contextLayer{}, calcLayer{},
                                                        sqlLayerOfDriver);
    // Opens the channel; a channel that cannot be opened is shown in the engine's
    // message box and ends the start there.
    driverRuntime()->start();
    startError = driverRuntime()->startError();
  } catch (const VLODBCexception& e) {
    // The load never fails: the driver goes on without what could not start.
    startError = errUnexpected;
    (void)msgBox(msgKindOk, e.message(), 0, &e.message(), {.beep = true});
  } catch (const std::exception&) {
    startError = errUnexpected;
  }
  loadDriverTexts();
}

void driverDetach() noexcept {
  if (!attached) return;
  // The sessions, the engine's stop, the main task, the layers (engineruntime.h).
  driverRuntime().reset();
  // The library may be loaded again in this process: nothing made once per process
  // may stay behind.
  fmtdef::releasepseudodefs();
  attached = false;
}

bool driverAttached() noexcept { return attached; }

errnum driverStartError() noexcept { return startError; }

std::string driverModulePath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&moduleAnchor), &info) == 0 || info.dli_fname == nullptr)
    return {};
  return info.dli_fname;
}

std::string driverModuleFileName() {
  const std::string path = driverModulePath();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void* resourceInstance(bool flag) noexcept {
  if (!flag) return nullptr;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&moduleAnchor), &info) == 0) return nullptr;
  return info.dli_fbase;
}

// The library's load and unload handlers.
__attribute__((constructor)) static void onLibraryLoad() { driverAttach(); }
__attribute__((destructor)) static void onLibraryUnload() {
  if (!processExiting) driverDetach();
}
