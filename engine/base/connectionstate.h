// The connection that the SQL engine has made current, as the engine reads it: the
// library its names resolve in and the field access bits its user may see; and the
// container of a session's classes that the SQL engine makes after opening a data file.
//
// The state is set by the SQL engine when a connection becomes current (and while it
// defines the file classes of the connection's data file); name resolution, the group
// definitions and the class modes of the context layer read it.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/errors.h"

class tqappfile;
class tqappfileStd;
class dmfileref;

class connectionState {
 public:
  // The library of the connection that the SQL engine has made current; null while
  // none is.
  tqappfile* connectionLibrary() const noexcept { return library_; }
  // Field access bits the current connection's user may see; 0 while none is current.
  std::uint32_t connectionAccessMask() const noexcept { return accessMask_; }

  // A connection becomes current (null and 0: none is).
  void makeCurrent(tqappfile* library, std::uint32_t accessMask) noexcept {
    library_ = library;
    accessMask_ = accessMask;
  }
  // A library that goes (its session's classes removed) stops being the connection's.
  void forgetLibrary(const tqappfile* library) noexcept {
    if (library_ == library) library_ = nullptr;
  }

 private:
  tqappfile* library_ = nullptr;
  std::uint32_t accessMask_ = 0;
};

// The process's one current connection (the driver's lock guards it).
connectionState& currentConnection() noexcept;

// The container of a session's classes: a library with no library file of its own,
// and the number of the data file's classes registered as its groups (kinds 1 to
// classCount, in slot order). The library is the holder's; its groups must be removed
// (by the SQL engine that registered them) before it goes.
struct sessionClasses {
  std::unique_ptr<tqappfileStd> library;
  std::int32_t classCount = 0;
};

// After opening a data file for a session: creates the container library of the
// session's classes and registers the data file's file classes with the variable
// registry (through the SQL engine's object, sqlengineservices.h). 0 or the error
// (nothing then stays registered and out is empty).
[[nodiscard]] errnum openSessionClasses(dmfileref& file, sessionClasses& out);
