// The driver's answers to the engine's SQL services; see sqlengineservices.h.
#include "odbc/driver/sqlengineservices.h"

#include "engine/base/connectionstate.h"

#include <algorithm>
#include <vector>

#include "engine/context/classcache.h"
#include "engine/context/curcontext.h"
#include "engine/context/vargroup.h"
#include "engine/context/varregistry.h"
#include "engine/base/shortstr.h"
#include "engine/store/dmformat.h"
#include "engine/store/dmmanager.h"
#include "odbc/driver/sqlscript.h"
#include "odbc/driver/sqlsession.h"

namespace {

// The library of a session's classes is named after its data file, without the
// file's extension.
std::string libraryNameOf(const dmfileref& file) {
  std::string name = file.name.str();
  // The cut is at the last dot, so "orders.old.dat" gives "orders.old". A dot in first place does
  // not count: ".dat" stays whole rather than giving an empty name.
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// Holds no data of its own: each call is passed on to the sessions, the script text or the
// registration below.
class driverSqlEngine final : public sqlEngineServices {
 public:
  std::int16_t sessionInfo(std::int16_t code, const frefscope& scope, fval& out) override {
    return sessionInformation(code, scope, out);
  }

  void server(const frefscope& scope, fval& value) override { sessionServerFunction(scope, value); }

  errnum compileScript(const frefscope& scope, const std::uint8_t* text, std::int32_t start,
                       std::int32_t& end, const char* stops, std::int32_t& errorStart,
                       std::int32_t& errorEnd, std::vector<std::uint8_t>& out) override {
    return sqlScriptText::compile(scope, text, start, end, stops, errorStart, errorEnd, out);
  }

  void printScript(bool measure, const frefscope& scope, const std::uint8_t* data,
                   std::int32_t start, std::int32_t& end, methodText& out) override {
    // The printer takes end and its result then replaces it, so the caller's original value is
    // gone after the call.
    end = sqlScriptText::print(measure ? scriptPrintMode::measure : scriptPrintMode::text, scope,
                               data, start, end, out);
  }

  errnum openSessionClasses(dmfileref& file, sessionClasses& out) override {
    return sqlEngine::registerSessionClasses(file, libraryNameOf(file), out);
  }
};

}  // namespace

namespace sqlEngine {

sqlEngineServices& service() noexcept {
  static driverSqlEngine s;
  return s;
}

errnum registerSessionClasses(dmfileref& file, const std::string& libraryName,
                              sessionClasses& out) {
  // Whatever out held is released before the new library is made. It also leaves out empty for the
  // error returns below.
  removeSessionClasses(out);
  sessionClasses made;
  made.library = std::make_unique<tqappfileStd>(
      shortstr(255, libraryName.data(), static_cast<int>(std::min<std::size_t>(libraryName.size(), 255)),
               csAnsi));
  std::vector<std::int32_t> numbers;
  // A failure here is not returned at once: it keeps the loop from running and ends in the common
  // cleanup below.
  errnum e = curSlotNumbers(&file, numbers);
  // Kinds are given out in the order of this list, so sorting ties them to the slots: user slots
  // s+2, s and s+1 become kinds 3, 1 and 2.
  std::sort(numbers.begin(), numbers.end());
  frefscope scope;
  scope.owner = made.library.get();
  for (std::size_t i = 0; e == 0 && i < numbers.size(); ++i) {
    const std::int32_t number = numbers[i];
    if (number < slotFirstUser) continue;
    std::string name;
    if (!curSlotName(&file, number, name)) {
      e = errUnexpected;
      break;
    }
    const shortstr groupName(255, name.data(), static_cast<int>(std::min<std::size_t>(name.size(), 255)),
                             csNative);
    // The count rises only after a success, so the kinds run from 1 to classCount without gaps,
    // also where system slots were skipped. The removal loop relies on that.
    e = curRenameGroup(scope, made.classCount + 1, groupName, groupModeFromClass, &file, false);
    if (e == 0) ++made.classCount;
  }
  if (e != 0) {
    removeSessionClasses(made);
    return e;
  }
  // Only the owning pointer moves. The library keeps its address, under which the groups were
  // registered and are later removed.
  out = std::move(made);
  return 0;
}

void removeSessionClasses(sessionClasses& classes) noexcept {
  // Without a library there is nothing to undo, so a second call does no harm.
  if (!classes.library) {
    classes.classCount = 0;
    return;
  }
  if (varRegistry* channel = currentChannel(); channel != nullptr) {
    frefscope scope;
    scope.owner = classes.library.get();
    for (std::int32_t kind = classes.classCount; kind >= 1; --kind) {
      // The try stands inside the loop so that one failing group does not keep the others from
      // being removed.
      try {
        curRemoveGroup(scope, kind);
      } catch (...) {
        // A group that cannot be removed goes with the library's groups below.
      }
    }
    channel->removeLibraryGroups(classes.library.get());
  }
  currentConnection().forgetLibrary(classes.library.get());
  // Freed last, because the calls above still name the library by its address.
  classes.library.reset();
  classes.classCount = 0;
}

}  // namespace sqlEngine
