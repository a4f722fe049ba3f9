// A build without windows has no setup dialog: ConfigDSN always takes the form from
// the attribute list.
#include "odbc/driver/dsnsetup.h"

namespace {

class noSetupWindow final : public dsnSetupWindow {
 public:
  bool run(const dsnSetup&) override { return false; }
};

}  // namespace

dsnSetupWindow& setupDialogWindow() noexcept {
  static noSetupWindow window;
  return window;
}
