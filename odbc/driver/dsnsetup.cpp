// Data-source setup; see dsnsetup.h.
#include "odbc/driver/dsnsetup.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <odbcinst.h>

#include "odbc/driver/clienttext.h"
#include "odbc/driver/drivertexts.h"
#include "odbc/driver/odbcconn.h"
#include "odbc/driver/passwordscrambler.h"

namespace {

// Adds, changes and removes data sources in the ODBC configuration. configureDataSource checks the
// request, parses the attribute list into a dsnSetup and hands that to the window; when no dialog
// can be shown, it runs fromAttributes and then apply with a headlessAsker, whose recorded text
// becomes the installer error. apply finishes its checks before it removes or writes an entry. The
// keywords and the configuration's file name come from texts(), so loadDriverTexts must have run
// first.
std::string textOf(const shortstr& s) { return std::string(s.view()); }

std::string iniName() { return textOf(texts().odbcIniName); }

bool exists(const std::string& dsn) {
  return !dsn.empty() && !dataSourceEntry(dsn, textOf(texts().keyDriver).c_str()).empty();
}

bool writeValue(const std::string& dsn, const shortstr& valueName, const std::string& value) {
  return SQLWritePrivateProfileString(dsn.c_str(), textOf(valueName).c_str(), value.c_str(),
                                      iniName().c_str()) != 0;
}

setupOutcome refuse(dsnSetupAsker& asker, int textId, setupControl focus) {
  asker.tell(textId);
  return setupOutcome{false, textId, focus};
}

// Removes a data source that is being replaced; false (with the message) on failure.
bool removeReplaced(const std::string& dsn, dsnSetupAsker& asker) {
  if (SQLRemoveDSNFromIni(dsn.c_str()) != 0) return true;
  asker.tell(drivertext::removeOldDsnFailed);
  return false;
}

// The installer error of a refused form without a window.
std::uint32_t errorCodeOf(int textId) {
  switch (textId) {
    case drivertext::enterDsnName:
    case drivertext::invalidDsn: return ODBC_ERROR_INVALID_DSN;
    case drivertext::badUserNameChars:
    case drivertext::fieldTooLong: return ODBC_ERROR_INVALID_KEYWORD_VALUE;
    default: return ODBC_ERROR_REQUEST_FAILED;
  }
}

// Without a window nobody can be asked: replacing is refused (the answer the
// question's default button gives) and the message becomes the error.
class headlessAsker final : public dsnSetupAsker {
 public:
  void tell(int textId) override {
    // Keeps the first text told, since that one names the cause; 0 stands for nothing told yet.
    if (textId_ == 0) textId_ = textId;
  }
  bool askReplace() override {
    tell(drivertext::replaceDsnQuestion);
    return false;
  }
  int textId() const noexcept { return textId_; }

 private:
  int textId_ = 0;
};

// The attribute list's length up to and including its closing empty string, at most
// keyValueLimit strings and the one after them.
std::string_view attributeText(const char* attributes) {
  const char* p = attributes;
  // Each step skips one string with its NUL: for "Dsn=A", NUL, NUL the view is 6 bytes long. The
  // bound lets one string more than keyValueLimit through, so the parser can still see that a list
  // is too long.
  for (std::size_t i = 0; i <= keyValueLimit && *p != '\0'; ++i) p += std::strlen(p) + 1;
  return std::string_view(attributes, static_cast<std::size_t>(p - attributes));
}

}  // namespace

std::string buildFileFilter() {
  std::string filter = driverText(drivertext::dataFileFilter);
  // The NULs lie inside the string, so a caller must go by its size; c_str() read as a C string
  // ends at the first one.
  std::replace(filter.begin(), filter.end(), '|', '\0');
  return filter;
}

std::string trimmedSetupText(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  // Text of blanks alone, or none, gives an empty string; without this return, substr would be
  // called with npos and throw. Blanks inside the text stay: " my dsn " becomes "my dsn".
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string dataSourceEntry(const std::string& dsn, const char* valueName) {
  char buffer[setupProfileBytes] = {};
  (void)SQLGetPrivateProfileString(dsn.c_str(), valueName, "", buffer, setupProfileBytes,
                                   iniName().c_str());
  // The last byte is kept for the terminator, so a value reads back with at most 255 bytes.
  buffer[setupProfileBytes - 1] = '\0';
  return std::string(buffer);
}

dsnSetup::dsnSetup(std::vector<keyValue> attributes) : attributes_(std::move(attributes)) {
  setupDsn_ = lookupKeyValue(attributes_, texts().keyDsn.view()).value_or(std::string());
}

dsnSetupValues dsnSetup::initial() const {
  dsnSetupValues v;
  v.name = setupDsn_;
  if (setupDsn_.empty()) return v;
  const driverTexts& t = texts();
  v.description = dataSourceEntry(setupDsn_, textOf(t.keyDescription).c_str());
  v.path = dataSourceEntry(setupDsn_, textOf(t.keyDataFilePath).c_str());
  v.user = dataSourceEntry(setupDsn_, textOf(t.keyUsername).c_str());
  // The unscrambling works on ANSI text, while the entry and the form hold client text, hence a
  // conversion on either side of it.
  v.password = ansiToClient(plainPassword(
      clientToAnsi(dataSourceEntry(setupDsn_, textOf(t.keyPassword).c_str()))));
  return v;
}

dsnSetupValues dsnSetup::fromAttributes() const {
  // Starting from the stored values lets a list that gives only some keywords leave the others as
  // they are.
  dsnSetupValues v = initial();
  const driverTexts& t = texts();
  if (auto d = lookupKeyValue(attributes_, t.keyDescription.view())) v.description = *d;
  if (auto p = lookupKeyValue(attributes_, t.keyDataFilePath.view())) v.path = *p;
  if (auto u = lookupKeyValue(attributes_, t.keyUsername.view())) v.user = *u;
  if (auto w = lookupKeyValue(attributes_, t.keyPassword.view()))
    v.password = ansiToClient(plainPassword(clientToAnsi(*w)));
  return v;
}

setupOutcome dsnSetup::apply(const dsnSetupValues& entered, dsnSetupAsker& asker) const {
  const std::string name = trimmedSetupText(entered.name);
  const std::string description = trimmedSetupText(entered.description);
  // The path is taken exactly as entered; the other four values lose their outer blanks.
  const std::string path = entered.path;
  const std::string user = trimmedSetupText(entered.user);
  const std::string password = trimmedSetupText(entered.password);
  const std::string ansiUser = clientToAnsi(user);
  const std::string ansiPassword = clientToAnsi(password);

  if (name.empty()) return refuse(asker, drivertext::enterDsnName, setupControl::name);
  if (SQLValidDSN(name.c_str()) == 0) return refuse(asker, drivertext::invalidDsn, setupControl::name);
  if (!isValidUserName(ansiUser)) return refuse(asker, drivertext::badUserNameChars, setupControl::user);
  // The limit counts ANSI bytes, not client bytes: 32 letters "ü" pass although they take 64 bytes
  // in UTF-8, and a 33rd is refused.
  if (ansiUser.size() > setupFieldLimit) return refuse(asker, drivertext::fieldTooLong, setupControl::user);
  if (ansiPassword.size() > setupFieldLimit)
    return refuse(asker, drivertext::fieldTooLong, setupControl::password);

  const bool editing = !setupDsn_.empty();
  bool writeDriver = true;
  // When editing, the data source the setup was opened for decides; when adding, the entered name
  // does.
  if (exists(editing ? setupDsn_ : name)) {
    if (!editing) {
      if (!asker.askReplace()) return setupOutcome{false, drivertext::replaceDsnQuestion, setupControl::name};
      if (!removeReplaced(name, asker))
        return setupOutcome{false, drivertext::removeOldDsnFailed, setupControl::name};
    } else if (setupDsn_ == name) {
      // Same name: the values are overwritten in place without a question, and the Driver entry
      // stays as it is.
      writeDriver = false;
    } else {
      // A rename, say from "A" to "B". If "B" exists, the question comes before any removal, so a
      // No leaves both data sources untouched.
      if (exists(name)) {
        if (!asker.askReplace()) return setupOutcome{false, drivertext::replaceDsnQuestion, setupControl::name};
        if (!removeReplaced(name, asker))
          return setupOutcome{false, drivertext::removeOldDsnFailed, setupControl::name};
      }
      // The old section goes too, otherwise the rename would leave a second data source under the
      // old name.
      if (!removeReplaced(setupDsn_, asker))
        return setupOutcome{false, drivertext::removeOldDsnFailed, setupControl::name};
    }
  }
  const driverTexts& t = texts();
  // Creates the section with its Driver entry, which exists() looks for later.
  if (writeDriver && SQLWriteDSNToIni(name.c_str(), textOf(t.driverName).c_str()) == 0)
    return refuse(asker, drivertext::addDsnFailed, setupControl::name);
  // The chain stops at the first value that cannot be written. The password is scrambled from its
  // ANSI form, the counterpart of the reading in initial().
  const bool written = writeValue(name, t.keyDescription, description) &&
                       writeValue(name, t.keyDataFilePath, path) &&
                       writeValue(name, t.keyUsername, user) &&
                       writeValue(name, t.keyPassword, storedPasswordForm(ansiPassword));
  if (!written) return refuse(asker, drivertext::addDsnFailed, setupControl::name);
  return setupOutcome{true, 0, setupControl::none};
}

setupError configureDataSource(bool withWindow, std::uint16_t request, const char* driver,
                               const char* attributes, dsnSetupWindow& window) {
  const auto error = [](std::uint32_t code, int textId) {
    return setupError{code, driverText(textId)};
  };
  if (driver == nullptr) return error(ODBC_ERROR_INVALID_NAME, drivertext::configDsnError);
  if (attributes == nullptr) return error(ODBC_ERROR_INVALID_KEYWORD_VALUE, drivertext::configDsnError);
  dsnSetup setup(parseKeyValueList(attributeText(attributes), false));
  const auto kind = static_cast<setupRequest>(request);
  // Only an add may come without a name. This runs before the request is sorted out, so an unknown
  // request without a valid "Dsn" reports the invalid name, not the request type.
  if (kind != setupRequest::add) {
    const std::string& dsn = setup.setupDsn();
    if (dsn.empty() || SQLValidDSN(dsn.c_str()) == 0)
      return error(ODBC_ERROR_INVALID_DSN, drivertext::configDsnError);
  }
  switch (kind) {
    case setupRequest::add:
    case setupRequest::configure: {
      // True means the dialog was shown and closed, so no error is reported whatever was done in
      // it; false falls through to the attribute list.
      if (withWindow && window.run(setup)) return {};
      headlessAsker asker;
      const setupOutcome outcome = setup.apply(setup.fromAttributes(), asker);
      if (outcome.done) return {};
      // The text told to the asker wins; the outcome's own text serves when nothing was told.
      const int textId = asker.textId() != 0 ? asker.textId() : outcome.textId;
      return error(errorCodeOf(textId), textId);
    }
    case setupRequest::remove: {
      if (SQLRemoveDSNFromIni(setup.setupDsn().c_str()) != 0) return {};
      DWORD code = ODBC_ERROR_REQUEST_FAILED;
      char message[SQL_MAX_MESSAGE_LENGTH] = {};
      WORD length = 0;
      const RETCODE rc = SQLInstallerError(1, &code, message, sizeof message, &length);
      // Without a readable installer error the code falls back to the general failure. The fetched
      // message is not passed on; the caller gets the driver's own text.
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) code = ODBC_ERROR_REQUEST_FAILED;
      return error(static_cast<std::uint32_t>(code), drivertext::configDsnError);
    }
  }
  // Reached by request numbers other than 1 to 3.
  return error(ODBC_ERROR_INVALID_REQUEST_TYPE, drivertext::configDsnError);
}
