// A build without windows has no setup or logon dialog: ConfigDSN always takes the
// form from the attribute list, and connections never prompt.
#include "odbc/driver/dsnsetup.h"
#include "odbc/driver/logondialog.h"

namespace {

class noSetupWindow final : public dsnSetupWindow {
 public:
  bool run(const dsnSetup&) override { return false; }
};

class noLogonWindow final : public logonWindow {
 public:
  logonEnd run(void*, const logonForm&, logonAttempt&) override { return logonEnd{}; }
};

}  // namespace

dsnSetupWindow& setupDialogWindow() noexcept {
  static noSetupWindow window;
  return window;
}

logonWindow& logonDialogWindow() noexcept {
  static noLogonWindow window;
  return window;
}
