// Stubs and replacement bodies of engine functions the driver does not carry.
//
// The driver carries the engine's storage, value and calculation core but not its
// user interface, external components, smart lists, object instances, library editing
// or transaction logs. Every operation of those absent parts that the kept code can
// still reach fails loudly: it raises the driver's exception with text 31101
// "VELUN ODBC Driver - unexpected call to stub " followed by its own name
// ("class::method" or a plain function name), so that the failure reaches the ODBC
// caller as a diagnostic. Code that reaches such an operation calls raiseStub with the
// operation's name as listed in stubNames().
//
// A stub reached from a destructor must not throw out of it: destructors call
// stubInDestructor instead, which records the same message as the current error text
// (error 101, errors.h) and returns.
//
// A second group of absent operations has replacement bodies that let the kept code
// run on: no user break, no progress messages, every question answered No, no
// library-defined date formats, a fixed version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "engine/base/errors.h"
#include "engine/base/shortstr.h"

// Text 31101 followed by the name (set 3), in a string of capacity 255 (out keeps its
// own capacity; 255 is what the message needs).
void buildStubMessage(std::string_view name, shortstr& out);

// Raises the stub message of the named operation. Never returns.
[[noreturn]] void raiseStub(std::string_view name);

// For an operation whose implementing layer is not installed (engineservices.h,
// sqlengineservices.h): no stub, since the driver carries the operation once the layer is
// installed. Raises text 1211 "Unexpected error" followed by " - no engine layer for "
// and the operation's name. Never returns.
[[noreturn]] void raiseLayerMissing(std::string_view operation);

// For destructors: puts the stub message of the named operation into the current
// error text instead of raising it. Never throws.
void stubInDestructor(std::string_view name) noexcept;

// For destructors that call operations which may raise: keeps the exception's message
// as the current error text. Never throws.
void keepSwallowedError(const VLODBCexception& e) noexcept;

// The names of every stub of the driver, each once (two of them fill two slots of
// their class, so the engine counts 171 stubs in 169 names).
const char* const* stubNames() noexcept;
std::size_t stubNameCount() noexcept;
bool isStubName(std::string_view name) noexcept;

// ---------------------------------------------------------------------------------
// Replacement bodies

// No user break in the driver: file transfers, record loops and sorts never stop.
bool testUserBreak() noexcept;

// Progress messages: never open, and the calls change nothing (the sorts and searches
// call them with texts 9100 "Reading in records..." and 9101 "Sorting...").
bool workingMessageIsOpen() noexcept;
void workingMessageOpen(int textId) noexcept;
void workingMessageProgress(std::int32_t done, std::int32_t total) noexcept;
void workingMessageClose() noexcept;
void workingMessageSetText(int textId) noexcept;

// Questions of the engine (the conversion questions 505 and 508) are answered No.
bool yesNoQuery(errnum n, const shortstr* override = nullptr) noexcept;

// No library-defined date formats: false, out unchanged.
bool libraryDateFormat(int librarySubtype, shortstr& out) noexcept;

// No cursor shapes: 0, nothing changes.
int setCursorShape(int shape) noexcept;

// The engine's error notification does nothing in the driver (errors reach the caller
// through the data context and the ODBC diagnostics).
void notifyError(errnum n) noexcept;

// The driver's version: text 31016 "Version 1.0" from its first digit on, trailing
// blanks removed ("1.0"); empty when it has no digit.
void driverVersionText(shortstr& out) noexcept;
// The first character of driverVersionText as a number when it is a digit, else 0.
int driverMajorVersion() noexcept;
// Text 31017 "VELUN ODBC".
void driverProductText(shortstr& out) noexcept;

// Default callbacks: false, the object itself, nothing.
bool alwaysFalse() noexcept;
void* returnSelf(void* self) noexcept;
void doNothing() noexcept;

// The externals list made at load: it stays empty in the driver. Each entry names an
// external command by its number.
class ExtList {
 public:
  ExtList() noexcept = default;
  ~ExtList() = default;
  std::size_t count() const noexcept { return names_.size(); }
  // Enters (or renames) command `id`.
  void addCommand(std::int64_t id, const std::string& name) { names_[id] = name; }
  // The name of command `id`; false (out empty) when the list does not know it.
  bool commandName(std::int64_t id, std::string& out) const {
    const auto found = names_.find(id);
    if (found == names_.end()) {
      out.clear();
      return false;
    }
    out = found->second;
    return true;
  }

 private:
  std::map<std::int64_t, std::string> names_;
};
