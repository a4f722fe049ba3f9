/*
 * Turns a key text into key presses and drives another program's window by running an external
 * command for each request. Key texts pass through the parser, which yields strokes with canonical
 * key names; these are then translated into the command's own key names and handed over as
 * arguments. Activation and typing share one runner, which spawns the command, polls it until a
 * deadline and maps its end to an outcome. Typing names no window, so the wanted window has to be
 * activated first.
 */
#include "platform/keysend/keysend.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/settings/settings.h"

// Passed to the spawned command, so the child sees the same DISPLAY that was checked before the
// spawn.
extern char** environ;

namespace velun::keysend {

namespace {

// Named keys of the notation and their xdotool names. Names are matched without
// regard to case ("{Enter}", "{esc}"); a key press carries the name as listed here.
struct NamedKey {
  const char* name;
  const char* xdotool;
};
constexpr NamedKey kNamedKeys[] = {
    {"ENTER", "Return"},        {"TAB", "Tab"},       {"ESC", "Escape"},
    {"BACKSPACE", "BackSpace"}, {"DELETE", "Delete"}, {"SPACE", "space"},
    {"F1", "F1"},               {"F2", "F2"},         {"F3", "F3"},
    {"F4", "F4"},               {"F5", "F5"},         {"F6", "F6"},
    {"F7", "F7"},               {"F8", "F8"},         {"F9", "F9"},
    {"F10", "F10"},             {"F11", "F11"},       {"F12", "F12"},
};

// The named key a space in braces stands for: "{ }" is the space bar.
constexpr const char* kSpaceKey = "SPACE";

// Characters that stand for themselves inside braces, with their xdotool names.
struct LiteralKey {
  char c;
  const char* xdotool;
};
constexpr LiteralKey kLiteralKeys[] = {
    {'+', "plus"},      {'^', "asciicircum"}, {'%', "percent"}, {'(', "parenleft"},
    {')', "parenright"}, {'{', "braceleft"},  {'}', "braceright"}, {'~', "asciitilde"},
};

// Plain ASCII ranges keep the answer independent of the locale; a byte of a multi-byte UTF-8
// character is never accepted.
bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  return true;
}

// The key a brace item names ("ENTER", "F4", "+"), or empty when it names none.
std::string braceKey(std::string_view inner) {
  if (inner.size() == 1) {
    if (inner[0] == ' ') return kSpaceKey;
    for (const LiteralKey& l : kLiteralKeys)
      if (inner[0] == l.c) return std::string(1, l.c);
    if (isAlnum(inner[0])) return std::string(inner);
    return {};
  }
  for (const NamedKey& n : kNamedKeys)
    if (equalsNoCase(inner, n.name)) return n.name;
  return {};
}

// How long to sleep between looks at a running command.
constexpr std::chrono::milliseconds kPollStep{10};

}  // namespace

// The switch has no default, so a compiler can warn when a new outcome lacks a text; "?" is
// reached only by a value outside the enumeration.
const char* outcomeText(outcome o) noexcept {
  switch (o) {
    case outcome::done: return "done";
    case outcome::noDisplay: return "no display";
    case outcome::noTool: return "xdotool cannot be started";
    case outcome::windowNotFound: return "window not found";
    case outcome::badKeys: return "not a key sequence";
    case outcome::timedOut: return "timed out";
    case outcome::failed: return "failed";
  }
  return "?";
}

std::optional<std::vector<KeyStroke>> parseKeys(std::string_view keys) {
  std::vector<KeyStroke> out;
  KeyStroke held;        // modifiers waiting for their key or group
  bool pending = false;  // a modifier waits
  bool inGroup = false;
  KeyStroke group;       // modifiers held for the open group
  size_t groupStart = 0;  // key presses before the open group
  size_t i = 0;
  // Adds a key with the group's modifiers and the directly preceding ones combined, then drops
  // only the latter. In "%(+ab)" a gets Alt and Shift, while b gets Alt alone.
  auto emit = [&](std::string key) {
    KeyStroke k = inGroup ? group : KeyStroke{};
    k.shift = k.shift || held.shift;
    k.ctrl = k.ctrl || held.ctrl;
    k.alt = k.alt || held.alt;
    k.key = std::move(key);
    out.push_back(std::move(k));
    held = KeyStroke{};
    pending = false;
  };
  while (i < keys.size()) {
    const char c = keys[i];
    if (c == '+' || c == '^' || c == '%') {
      if (c == '+') held.shift = true;
      if (c == '^') held.ctrl = true;
      if (c == '%') held.alt = true;
      pending = true;
      ++i;
    } else if (c == '(') {
      if (inGroup) return std::nullopt;  // groups do not nest
      // The waiting modifiers move to the group, so they no longer count as pending; a modifier
      // inside the group starts afresh.
      group = held;
      groupStart = out.size();
      held = KeyStroke{};
      pending = false;
      inGroup = true;
      ++i;
    } else if (c == ')') {
      // Refuses a stray ")", a modifier with no key before the ")" as in "(a+)", and an empty
      // group: "%()" adds no stroke, so the size still equals groupStart.
      if (!inGroup || pending || out.size() == groupStart) return std::nullopt;
      inGroup = false;
      group = KeyStroke{};
      ++i;
    } else if (c == '{') {
      // "{}}" names the closing brace: the item ends at the first "}" after one
      // character at least.
      size_t close = keys.find('}', i + 2);
      if (close == std::string_view::npos) return std::nullopt;
      std::string key = braceKey(keys.substr(i + 1, close - i - 1));
      if (key.empty()) return std::nullopt;
      emit(std::move(key));
      i = close + 1;
    } else if (c == '~') {
      emit("ENTER");
      ++i;
    } else if (isAlnum(c)) {
      emit(std::string(1, c));
      ++i;
    } else {
      return std::nullopt;
    }
  }
  // At the end of the text, a waiting modifier ("a+") or an open group ("(a") voids the whole
  // sequence, including strokes already collected.
  if (pending || inGroup) return std::nullopt;
  return out;
}

XdotoolWindowKeys::XdotoolWindowKeys(std::chrono::milliseconds timeout, std::string program)
    : timeout_(timeout), program_(std::move(program)) {}

std::vector<std::string> XdotoolWindowKeys::xdotoolKeys(const std::vector<KeyStroke>& strokes) {
  std::vector<std::string> out;
  for (const KeyStroke& k : strokes) {
    // Letters and digits match neither table and pass through unchanged, keeping their case.
    std::string name = k.key;
    for (const NamedKey& n : kNamedKeys)
      if (k.key == n.name) name = n.xdotool;
    if (k.key.size() == 1)
      for (const LiteralKey& l : kLiteralKeys)
        if (k.key[0] == l.c) name = l.xdotool;
    // "+" joins the parts of a chord, so a literal plus must go by its name: Ctrl with "+" becomes
    // "ctrl+plus".
    std::string chord;
    if (k.ctrl) chord += "ctrl+";
    if (k.alt) chord += "alt+";
    if (k.shift) chord += "shift+";
    out.push_back(chord + name);
  }
  return out;
}

// Escapes the regular expression's special characters and anchors both ends, so "C++" becomes
// "^C\+\+$" and does not match a longer title containing it.
std::string XdotoolWindowKeys::titlePattern(std::string_view title) {
  std::string p = "^";
  for (char c : title) {
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) p += '\\';
    p += c;
  }
  p += '$';
  return p;
}

outcome XdotoolWindowKeys::run(const std::vector<std::string>& args, outcome onExitFailure) const {
  // Looked up on every run, so a display that appears or goes away later is noticed; an empty
  // value counts as unset.
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return outcome::noDisplay;

  std::vector<std::string> argv{program_};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers refer into the strings of argv, which must not change or go away before the
  // spawn. The null pointer ends the list, as exec requires.
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return outcome::noTool;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program_.c_str(), &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return outcome::noTool;

  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  int status = 0;
  for (;;) {
    // Looking before checking the deadline means a command that has already ended is judged by its
    // status, even when the time is up.
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return outcome::failed;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // Collects the killed child so that it does not remain as a zombie; SIGKILL cannot be
      // caught, so this wait is expected to be short.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return outcome::timedOut;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  // Ended by a signal, so there is no exit code to interpret.
  if (!WIFEXITED(status)) return outcome::failed;
  // A shell-style "command not found" from an exec that failed after the spawn.
  if (WEXITSTATUS(status) == 127) return outcome::noTool;
  return WEXITSTATUS(status) == 0 ? outcome::done : onExitFailure;
}

outcome XdotoolWindowKeys::activate(std::string_view title) {
  // "search" exits with 1 when no window matches.
  return run({"search", "--limit", "1", "--name", titlePattern(title), "windowactivate", "--sync"},
             outcome::windowNotFound);
}

outcome XdotoolWindowKeys::sendKeys(std::string_view keys) {
  // The whole text is parsed before anything runs, so an error near its end stops the earlier keys
  // too. An empty text succeeds without needing a display.
  std::optional<std::vector<KeyStroke>> strokes = parseKeys(keys);
  if (!strokes) return outcome::badKeys;
  if (strokes->empty()) return outcome::done;
  // All strokes go into one command, so the time-out covers the sequence as a whole, not each key.
  std::vector<std::string> args{"key", "--clearmodifiers"};
  for (std::string& k : xdotoolKeys(*strokes)) args.push_back(std::move(k));
  return run(args, outcome::failed);
}

std::unique_ptr<WindowKeys> systemWindowKeys() {
  std::int64_t ms = settings::store().getInt(kSettingsSection, kTimeoutEntry, kDefaultTimeoutMs);
  // An out-of-range setting falls back to the default instead of being clamped: 0 and 600001 both
  // give 10000 ms, while 600000 is kept.
  if (ms < 1 || ms > 600000) ms = kDefaultTimeoutMs;
  return std::make_unique<XdotoolWindowKeys>(std::chrono::milliseconds(ms));
}

}  // namespace velun::keysend
