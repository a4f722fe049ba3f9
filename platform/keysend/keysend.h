// Activating another program's window by its title and sending it keystrokes.
//
// The window programs hand over to other programs the way the original did: they
// bring a window to the front by its title and type a key sequence into it (the
// import program hands its remarks to the student-file application; the installer
// closes the group window it opened). Here that is one interface, `WindowKeys`,
// with two implementations:
//   - `XdotoolWindowKeys` (systemWindowKeys()): on a display (DISPLAY set) it runs
//     the `xdotool` command; without a display, or without the command, it reports
//     that it could not, and nothing is sent;
//   - `RecordingWindowKeys` (recording.h): for tests, records every call and answers
//     as configured.
//
// Key sequences are written in the original's notation:
//
//   | text       | meaning                                                  |
//   |------------|----------------------------------------------------------|
//   | a, Z, 7    | that character's key (letters and digits only)          |
//   | +  ^  %    | Shift, Ctrl, Alt held for the next key or group         |
//   | ( ... )    | a group: the modifiers before it are held for every key  |
//   | {ENTER}    | a named key: ENTER, TAB, ESC, BACKSPACE, DELETE, SPACE,  |
//   |            | F1 to F12; the name in any case ("{Enter}", "{esc}")     |
//   | { }        | the space bar (as {SPACE})                               |
//   | {+} {^} {%} {(} {)} {{} {}} {~} | that character literally          |
//   | {a}        | a letter or digit in braces: that character's key        |
//   | ~          | ENTER                                                    |
//
// "%(Zr)" is Alt held down while Z and r are pressed; "%{F4}" is Alt+F4; "%{ }{Enter}"
// is Alt+Space, then Enter. Anything else (an unknown name such as "{Dc}", an
// unclosed group or brace, a modifier with nothing after it, any other character
// outside braces, a bare space included) is not a key sequence: `parseKeys` gives
// nothing and `sendKeys` reports `badKeys` without sending a key.
//
// `sendKeys` always waits: it returns only when the keys have been typed, so each
// batch reaches the target window before the caller goes on.
//
// Nothing waits without a bound: every run of the command ends after the time-out
// (settings store, section "Desktop", entry "KeySendTimeoutMs", default 10000 ms);
// a command still running then is killed and the call reports `timedOut`.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velun::keysend {

enum class outcome {
  done,            // the window was activated / the keys were sent and processed
  noDisplay,       // no display to work on (DISPLAY not set)
  noTool,          // the xdotool command could not be started
  windowNotFound,  // no window has that title
  badKeys,         // the key text is not a key sequence (see the header)
  timedOut,        // the command did not finish within the time-out
  failed,          // the command ran and reported a failure
};

// English text of an outcome, for logs and test messages.
const char* outcomeText(outcome o) noexcept;

// One key press with the modifiers held for it.
struct KeyStroke {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  // A letter or digit ("Z", "r", "7"), a named key as listed in the header, in
  // upper case ("ENTER", "SPACE", "F4", ...) or a literal character ("+", "(", ...).
  std::string key;
  bool operator==(const KeyStroke&) const = default;
};

// The key presses of a key text (notation in the header); nothing when the text is
// not a key sequence. An empty text gives no key presses.
std::optional<std::vector<KeyStroke>> parseKeys(std::string_view keys);

class WindowKeys {
 public:
  virtual ~WindowKeys() = default;
  // Brings the window whose title is exactly `title` to the front and gives it the
  // keyboard.
  [[nodiscard]] virtual outcome activate(std::string_view title) = 0;
  // Types `keys` (notation in the header) into the active window and returns when
  // they have been processed.
  [[nodiscard]] virtual outcome sendKeys(std::string_view keys) = 0;

 protected:
  WindowKeys() = default;
  WindowKeys(const WindowKeys&) = default;
  WindowKeys& operator=(const WindowKeys&) = default;
};

inline constexpr const char* kSettingsSection = "Desktop";
inline constexpr const char* kTimeoutEntry = "KeySendTimeoutMs";
inline constexpr int kDefaultTimeoutMs = 10000;

// The implementation that runs `xdotool` (found on PATH, or at `program` when that
// is an absolute path). It works only when DISPLAY is set when a call is made.
class XdotoolWindowKeys final : public WindowKeys {
 public:
  explicit XdotoolWindowKeys(std::chrono::milliseconds timeout, std::string program = "xdotool");
  [[nodiscard]] outcome activate(std::string_view title) override;
  [[nodiscard]] outcome sendKeys(std::string_view keys) override;

  // The xdotool key names of a sequence ("alt+Z", "Return"); exposed for tests.
  static std::vector<std::string> xdotoolKeys(const std::vector<KeyStroke>& strokes);
  // The anchored, escaped regular expression that matches exactly `title`.
  static std::string titlePattern(std::string_view title);

 private:
  outcome run(const std::vector<std::string>& args, outcome onExitFailure) const;

  std::chrono::milliseconds timeout_;
  std::string program_;
};

// XdotoolWindowKeys with the time-out from the settings store.
std::unique_ptr<WindowKeys> systemWindowKeys();

}  // namespace velun::keysend
