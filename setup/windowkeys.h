// Activating a window by its title and sending it keystrokes.
//
// The installer closes Program Manager's group window at its end by keystrokes. On
// Linux the XdotoolKeys implementation does it with the `xdotool` program when a
// display is present (DISPLAY set) and xdotool is found on PATH; otherwise each call
// reports that it could not. Every xdotool run ends within a time-out.
//
// Keystrokes are written as the original wrote them: "%" Alt, "^" Ctrl, "+" Shift
// for the next key; "{Enter}", "{F4}", "{Esc}", "{Tab}", "{ }" (space) and single
// characters. A text with anything else is not sent (the call reports failure).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velun::setup {

class WindowKeys {
 public:
  virtual ~WindowKeys() = default;
  // Activates the window whose title is exactly `title`; false when there is none.
  [[nodiscard]] virtual bool activate(std::string_view title) = 0;
  // Sends the keystrokes to the active window; `wait`: until they are processed.
  [[nodiscard]] virtual bool sendKeys(std::string_view keys, bool wait) = 0;
};

// The keystrokes as xdotool key names ("%{F4}" gives {"alt+F4"}); nothing when the
// text holds something not listed above.
std::optional<std::vector<std::string>> xdotoolKeys(std::string_view keys);

class XdotoolKeys final : public WindowKeys {
 public:
  static constexpr int kTimeoutMs = 5000;
  bool activate(std::string_view title) override;
  bool sendKeys(std::string_view keys, bool wait) override;

 private:
  static bool available();
  static bool run(const std::vector<std::string>& arguments);
};

}  // namespace velun::setup
