// Window activation and keystrokes through xdotool.
#include "setup/windowkeys.h"

#include <cstdlib>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace velun::setup {

namespace {

// Key names in braces, compared without regard to case.
struct BraceKey {
  const char* name;
  const char* xdotool;
};
// Names are stored in upper case because the lookup converts the typed name to upper case first.
constexpr BraceKey kBraceKeys[] = {
    {"ENTER", "Return"}, {"ESC", "Escape"}, {"TAB", "Tab"}, {" ", "space"},
    {"F1", "F1"},        {"F2", "F2"},      {"F3", "F3"},   {"F4", "F4"},
    {"F5", "F5"},        {"F6", "F6"},      {"F7", "F7"},   {"F8", "F8"},
    {"F9", "F9"},        {"F10", "F10"},    {"F11", "F11"}, {"F12", "F12"},
};

// Changes ASCII letters only, so the result does not depend on the locale.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

// Collects modifiers until a key arrives, then emits both as one name: "%{ }{Enter}" gives
// "alt+space" and "Return". One unknown part rejects the whole text, so a half-understood sequence
// is never sent.
std::optional<std::vector<std::string>> xdotoolKeys(std::string_view keys) {
  std::vector<std::string> out;
  std::string modifiers;
  std::size_t i = 0;
  while (i < keys.size()) {
    const char c = keys[i];
    if (c == '%' || c == '^' || c == '+') {
      // Modifiers add up until the next key: "^+a" becomes "ctrl+shift+a".
      modifiers += c == '%' ? "alt+" : c == '^' ? "ctrl+" : "shift+";
      ++i;
      continue;
    }
    std::string key;
    if (c == '{') {
      // The search starts two places on, so at least one character stands between the braces; "{}"
      // alone finds no end and is refused.
      const std::size_t close = keys.find('}', i + 2);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string name = upper(keys.substr(i + 1, close - i - 1));
      for (const BraceKey& k : kBraceKeys) {
        if (name == k.name) key = k.xdotool;
      }
      if (key.empty()) return std::nullopt;
      i = close + 1;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      key = std::string(1, c);
      ++i;
    } else if (c == ' ') {
      key = "space";
      ++i;
    } else {
      return std::nullopt;
    }
    out.push_back(modifiers + key);
    modifiers.clear();
  }
  // A modifier at the end has no key to act on, so the text is refused.
  if (!modifiers.empty()) return std::nullopt;
  return out;
}

bool XdotoolKeys::available() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  return !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
}

// Arguments go to the program as a list without a shell, so blanks and special characters in a
// title need no quoting.
bool XdotoolKeys::run(const std::vector<std::string>& arguments) {
  QStringList list;
  for (const std::string& a : arguments) list << QString::fromStdString(a);
  QProcess process;
  process.start(QStringLiteral("xdotool"), list);
  if (!process.waitForStarted(kTimeoutMs)) return false;
  if (!process.waitForFinished(kTimeoutMs)) {
    // After the kill a second wait lets the process end before the QProcess object is destroyed.
    process.kill();
    process.waitForFinished(kTimeoutMs);
    return false;
  }
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool XdotoolKeys::activate(std::string_view title) {
  if (!available()) return false;
  // xdotool matches titles by regular expression: the title is matched whole and
  // literally.
  const QString pattern = QStringLiteral("^") +
                          QRegularExpression::escape(QString::fromUtf8(title.data(),
                                                    static_cast<qsizetype>(title.size()))) +
                          QStringLiteral("$");
  // The window found by the search is the one the chained windowactivate acts on; --sync makes
  // xdotool wait for the activation, and the time-out in run() bounds that wait.
  return run({"search", "--limit", "1", "--name", pattern.toStdString(), "windowactivate",
              "--sync"});
}

bool XdotoolKeys::sendKeys(std::string_view keys, bool wait) {
  const std::optional<std::vector<std::string>> names = xdotoolKeys(keys);
  // An untranslatable text fails before the display or the program is looked for.
  if (!names || !available()) return false;
  std::vector<std::string> arguments{"key", "--clearmodifiers"};
  // Spaces the keystrokes 50 milliseconds apart; run() waits for xdotool to exit in either case.
  if (wait) arguments.insert(arguments.end(), {"--delay", "50"});
  arguments.insert(arguments.end(), names->begin(), names->end());
  return run(arguments);
}

}  // namespace velun::setup
