// velunhost: loads an external (plug-in) into the stand-in runtime, lists its functions
// or calls one of them with arguments from the command line (or from files, for values
// larger than a command line takes), and prints the result, the arguments the call
// changed, and every message box and procedure call the plug-in asked for. See
// externals/README.md.
//
// Exit status: 0 when the call was made (whatever the plug-in reported), 1 when the
// plug-in cannot be loaded or has no such function, 2 for a usage error.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "externals/host/host.h"

using velun::host::Arg;
using velun::host::Host;
using velun::host::Kind;
using velun::host::Value;

namespace {

// Printed to stdout for --help and to stderr after a usage error. The prefixes listed here are
// matched one by one in parseArg and the options in the first loop of main, so a change to either
// has to be made in this text as well.
const char* const kUsage =
    "usage: velunhost [options] PLUGIN                 list the plug-in's functions\n"
    "       velunhost [options] PLUGIN FUNCTION [ARG...]  call a function\n"
    "\n"
    "options (before PLUGIN):\n"
    "  -s, --set NAME=VALUE    set the engine variable NAME to the text VALUE first\n"
    "                          (for example WEBDEVERROR=onError)\n"
    "  -b, --break-after N     answer the N-th break poll and every later one with 'break'\n"
    "  -h, --help              show this text\n"
    "\n"
    "arguments:\n"
    "  TEXT                    a character value\n"
    "  t:TEXT                  a character value (for a text that begins like a prefix)\n"
    "  n:NUMBER                a number\n"
    "  b:HEX                   a binary value given as hexadecimal digits\n"
    "  @t:FILE                 a character value: every byte of FILE\n"
    "  @b:FILE                 a binary value: every byte of FILE\n"
    "  l:COL,COL[|V,V...]      a list with the named columns and lines of cells\n"
    "  v:NAME                  the engine variable NAME, passed by reference\n";

// The most bytes an argument file (@t:, @b:) may hold; a larger file is refused, never
// cut.
constexpr std::size_t kMaxArgumentFileBytes = std::size_t{256} << 20;

// Lets FilePtr close the file on each way out of readArgumentFile. unique_ptr does not run its
// deleter on a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Shared by the size check made before reading and the one made while reading, so both give the
// same message. The limit is printed in bytes, 268435456 for 256 << 20.
std::string tooLargeError(const std::string& path) {
  return path + " holds more than " + std::to_string(kMaxArgumentFileBytes) + " bytes";
}

// Reads every byte of the file at `path`; false with `error` set when it cannot be read
// or is larger than kMaxArgumentFileBytes.
bool readArgumentFile(const std::string& path, std::string& out, std::string& error) {
  // Refused here because "@t:" with nothing after it is a slip on the command line, and the
  // message can say so more clearly than a failed fopen would.
  if (path.empty()) {
    error = "missing file name after @t: or @b:";
    return false;
  }
  const FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  // For a plain file the size is known up front, so an oversized one is refused before a byte is
  // read. Other kinds of file report no useful size and are left to the check in the loop. A file
  // of exactly the limit passes both checks.
  if (fstat(fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) > kMaxArgumentFileBytes) {
    error = tooLargeError(path);
    return false;
  }
  out.clear();
  std::vector<char> buffer(std::size_t{1} << 16);
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    // Tested before the append, so `out` never grows past the limit.
    if (out.size() + n > kMaxArgumentFileBytes) {
      // A file that grows, or one that is not a plain file (a device, a pipe).
      error = tooLargeError(path);
      return false;
    }
    out.append(buffer.data(), n);
    // fread gives fewer bytes than asked only at the end of the file or on an error; ferror below
    // tells the two apart. A file of exactly 65536 bytes takes a second read, which returns 0 and
    // ends the loop.
    if (n < buffer.size()) break;
  }
  if (std::ferror(file.get())) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Gives the text in double quotes as plain ASCII, so that control characters and cp1252 bytes from
// a plug-in show up as visible escapes. For example the bytes 41 0A E9 come out as "A\n\xE9".
std::string escapeText(const std::string& bytes) {
  std::string out = "\"";
  char buf[8];
  for (const char ch : bytes) {
    // char may be signed; without the cast the byte E9 would be negative, count as less than 32
    // and print as a sign-extended number of eight digits.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 32 || c >= 127) {
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Two upper-case digits per byte, high half first: the byte 4F gives '4' from c >> 4 and 'F' from
// c & 15. The result can be passed back in as a b: argument.
std::string toHex(const std::string& bytes) {
  static const char* const digits = "0123456789ABCDEF";
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Calls itself for the cells of a list, so each cell is shown in the form it would have alone.
// Text is quoted and binary marked with "bin:", which keeps the text "3" and the number 3 apart in
// the output.
std::string formatValue(const Host& host, const Value& v) {
  switch (v.kind) {
    case Kind::empty: return "(empty)";
    case Kind::text: return escapeText(v.bytes);
    case Kind::binary: return "bin:" + toHex(v.bytes);
    case Kind::number:
    case Kind::date:
    case Kind::time: return v.asText();
    case Kind::list: {
      std::string out = "list (";
      for (std::size_t i = 0; i < v.list->columns.size(); ++i) {
        if (i > 0) out += ",";
        out += host.fieldName(v.list->columns[i]);
      }
      out += ") " + std::to_string(v.list->lineCount()) + " lines";
      for (std::size_t line = 0; line < v.list->lines.size(); ++line) {
        out += "\n    " + std::to_string(line + 1) + ":";
        for (const Value& cell : v.list->lines[line]) out += " " + formatValue(host, cell);
      }
      return out;
    }
  }
  // Reached only with a kind outside the enumeration, since each named kind returns above.
  return {};
}

// Digits must come in pairs, so an odd count is refused at once. An empty string is well formed
// and gives empty bytes. After a false return `out` may hold the pairs read so far and must not be
// used.
bool parseHex(const std::string& hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    char pair[3] = {hex[i], hex[i + 1], 0};
    char* end = nullptr;
    const long v = std::strtol(pair, &end, 16);
    // strtol alone would accept a sign or a leading space, as in "+5" or " 5", so both characters
    // must also be hexadecimal digits.
    if (*end != 0 || !std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
      return false;
    }
    out += static_cast<char>(v);
  }
  return true;
}

// Keeps empty parts: "a,,b" gives three parts, and an empty string gives one empty part. There is
// therefore always a first part, which parseArg relies on when it takes parts[0].
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Turns one command-line argument into a call argument; false with `error` set when it
// is not well formed.
bool parseArg(Host& host, const std::string& text, Arg& out, std::string& error) {
  // rfind with position 0 tests only the start of the text. A text that begins like a prefix needs
  // t: in front: "t:n:5" passes the characters "n:5".
  if (text.rfind("t:", 0) == 0) {
    out = Arg::text(text.substr(2));
  } else if (text.rfind("n:", 0) == 0) {
    const std::string digits = text.substr(2);
    char* end = nullptr;
    const double d = std::strtod(digits.c_str(), &end);
    // *end must be the closing zero, so "12x" is refused rather than read as 12. The isfinite test
    // turns away "inf", "nan" and numbers too large for a double.
    if (digits.empty() || *end != 0 || !std::isfinite(d)) {
      error = "not a number: " + text;
      return false;
    }
    out = Arg::num(d);
  } else if (text.rfind("b:", 0) == 0) {
    std::string bytes;
    if (!parseHex(text.substr(2), bytes)) {
      error = "not hexadecimal digits in pairs: " + text;
      return false;
    }
    out = Arg::binary(bytes);
  } else if (text.rfind("@t:", 0) == 0 || text.rfind("@b:", 0) == 0) {
    std::string bytes;
    if (!readArgumentFile(text.substr(3), bytes, error)) return false;
    out = text[1] == 't' ? Arg::text(std::move(bytes)) : Arg::binary(std::move(bytes));
  } else if (text.rfind("l:", 0) == 0) {
    // The first part names the columns and each later part is one line. "l:Name,Age|Bob,42|Eve"
    // makes two columns and two lines; the second line fills only Name, and its Age cell stays
    // empty as appendLine made it. A closing bar counts as one more line.
    const std::vector<std::string> parts = split(text.substr(2), '|');
    const std::vector<std::string> columns = split(parts[0], ',');
    for (const auto& c : columns) {
      if (c.empty()) {
        error = "empty column name in " + text;
        return false;
      }
    }
    // The list lives in a variable of its own so that the plug-in can address it.
    static int lists = 0;
    const std::string name = "$arglist" + std::to_string(++lists);
    auto list = host.defineList(name, columns);
    // Starts at 1 because part 0 holds the columns. That also makes i the line number, counted
    // from 1, which cell() expects for the line just appended.
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const std::vector<std::string> cells = split(parts[i], ',');
      if (cells.size() > columns.size()) {
        error = "line " + std::to_string(i) + " has more cells than columns: " + text;
        return false;
      }
      list->appendLine();
      for (std::size_t c = 0; c < cells.size(); ++c) {
        *list->cell(static_cast<long>(c + 1), static_cast<long>(i)) = Value::text(cells[c]);
      }
    }
    out = Arg::ref(name);
  } else if (text.rfind("v:", 0) == 0) {
    if (text.size() == 2) {
      error = "missing variable name: " + text;
      return false;
    }
    out = Arg::ref(text.substr(2));
  } else {
    out = Arg::text(text);
  }
  return true;
}

// A copy of a value that a later change of a shared list does not reach.
Value snapshot(const Value* v) {
  // A null pointer, as for a variable the host does not have, becomes an empty value, so the later
  // comparison needs no special case.
  Value copy = v != nullptr ? *v : Value{};
  // Copying a Value copies only the shared pointer to its list. Without a List of its own the
  // snapshot would follow the changes made by the call, and no difference would be found.
  if (copy.kind == Kind::list && copy.list) copy.list = std::make_shared<velun::host::List>(*copy.list);
  return copy;
}

// A snapshot has its own List object, so two lists are compared by their cells and not by the
// objects that hold them. Only lines count here; a change to the columns alone is not reported.
bool changed(const Value& before, const Value& after) {
  if (before.kind == Kind::list && after.kind == Kind::list && before.list && after.list) {
    return before.list->lines != after.list->lines;
  }
  return !(before == after);
}

// The indented lines appear only where the plug-in answered that question, so an empty answer
// still shows a line and a missing answer shows none.
void listFunctions(const velun::host::External& ext) {
  std::printf("%s: entry %s, %zu functions\n", ext.path().c_str(), ext.entryName().c_str(),
              ext.functions().size());
  for (const auto& f : ext.functions()) {
    std::printf("%3d %s\n", f.number, f.declaration.c_str());
    if (f.parametersAnswered) std::printf("      parameters: %s\n", f.describedParameters.c_str());
    if (f.resultAnswered) std::printf("      result: %s\n", f.describedResult.c_str());
    if (f.flagAnswered) std::printf("      flag: %d\n", f.flag);
  }
}

}  // namespace

// Works in a fixed order: options, plug-in, function, arguments, snapshots, call, then the
// differences. The index i moves through argv across all these steps and always stands on the next
// word to be used.
int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> settings;
  long breakAfter = 0;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Ends the options, so that a plug-in whose name begins with '-' can be given after it.
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "-s" || a == "--set") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "velunhost: %s needs NAME=VALUE\n%s", a.c_str(), kUsage);
        return 2;
      }
      const std::string setting = argv[++i];
      // Cut at the first '=', so the value may contain more of them: "A=b=c" sets A to "b=c". An
      // empty value is accepted, an empty name is not.
      const std::size_t eq = setting.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "velunhost: %s needs NAME=VALUE, got '%s'\n", a.c_str(), setting.c_str());
        return 2;
      }
      settings.emplace_back(setting.substr(0, eq), setting.substr(eq + 1));
      continue;
    }
    if (a == "-b" || a == "--break-after") {
      char* end = nullptr;
      // strtol sets errno on overflow but does not clear it, so an old ERANGE would otherwise
      // spoil a good number. When the count is missing, `end` stays null; the test below checks
      // for that case first and so does not read through it.
      errno = 0;
      breakAfter = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
      if (i + 1 >= argc || *end != 0 || errno == ERANGE || breakAfter < 1) {
        std::fprintf(stderr, "velunhost: %s needs a count from 1 to %ld\n", a.c_str(), LONG_MAX);
        return 2;
      }
      ++i;
      continue;
    }
    // A lone "-" is not taken as an option but as the plug-in name.
    if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "velunhost: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
    break;
  }
  if (i >= argc) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string path = argv[i++];
  if (path.empty()) {
    // The system's loader would take an empty name for the running program itself.
    std::fprintf(stderr, "velunhost: empty plug-in name\n%s", kUsage);
    return 2;
  }
  // A plain file name means the file in the current folder, as for any command; the
  // system's library search would look elsewhere.
  if (path.find('/') == std::string::npos && access(path.c_str(), F_OK) == 0) path = "./" + path;

  Host host;
  // Done before the plug-in is loaded and before the arguments are read, so the variables already
  // exist for both, including those named by v: arguments.
  for (const auto& [name, value] : settings) host.setVariable(name, Value::text(value));
  host.setBreakAfter(breakAfter);
  host.onMessageBox = [](const std::string& text) {
    std::printf("message box: %s\n", escapeText(text).c_str());
  };
  host.onExecute = [](const velun::host::Execution& e) {
    std::printf("execute: %s\n", escapeText(e.text).c_str());
  };

  std::string error;
  velun::host::External* ext = host.load(path, &error);
  if (ext == nullptr) {
    std::fprintf(stderr, "velunhost: %s\n", error.c_str());
    return 1;
  }
  if (i >= argc) {
    listFunctions(*ext);
    return 0;
  }
  const std::string function = argv[i++];
  // Looked up before the arguments are parsed, so an unknown function ends with status 1 even when
  // an argument is malformed too.
  if (ext->find(function) == nullptr) {
    std::fprintf(stderr, "velunhost: %s has no function %s\n", path.c_str(), function.c_str());
    return 1;
  }
  std::vector<Arg> args;
  for (; i < argc; ++i) {
    Arg a;
    if (!parseArg(host, argv[i], a, error)) {
      std::fprintf(stderr, "velunhost: %s\n", error.c_str());
      return 2;
    }
    args.push_back(std::move(a));
  }
  if (args.size() > static_cast<std::size_t>(velun::host::kMaxArguments)) {
    std::fprintf(stderr, "velunhost: at most %d arguments\n", velun::host::kMaxArguments);
    return 2;
  }
  // Arguments and variables as they were, to show which ones the call changed.
  std::vector<Value> before;
  // Has to run after parseArg, which creates the variables for l: lists, and before the call. An
  // argument passed by reference has its value in the host under its variable name; the others
  // carry it themselves.
  for (const Arg& a : args) {
    const Value* v = a.variable.empty() ? &a.value : host.variable(a.variable);
    before.push_back(snapshot(v));
  }
  std::vector<std::pair<std::string, Value>> variablesBefore;
  for (const std::string& name : host.variableNames()) {
    variablesBefore.emplace_back(name, snapshot(host.variable(name)));
  }

  const velun::host::CallResult r = host.call(*ext, function, args);
  const auto& working = host.workingMessage();
  if (working.timesOpened > 0) {
    std::printf("working message: %s (counter %ld%s)\n", escapeText(working.text).c_str(), working.counter,
                working.open ? ", still open" : "");
  }
  std::printf("result: %s\n", r.resultSet ? formatValue(host, r.result).c_str() : "(not set)");
  for (std::size_t n = 0; n < r.args.size(); ++n) {
    if (changed(before[n], r.args[n])) std::printf("arg %zu: %s\n", n + 1, formatValue(host, r.args[n]).c_str());
  }
  // Engine variables the call set (other than those passed as arguments, shown above).
  for (const std::string& name : host.variableNames()) {
    bool isArgument = false;
    // Compares the fields the host finds for the two names, not the spelling of the names.
    for (const Arg& a : args) isArgument = isArgument || (!a.variable.empty() && host.findField(a.variable) == host.findField(name));
    if (isArgument) continue;
    const Value* now = host.variable(name);
    const auto old = std::find_if(variablesBefore.begin(), variablesBefore.end(),
                                  [&](const auto& entry) { return entry.first == name; });
    // A variable that was not there before the call is shown whatever it holds; one that was there
    // is shown only if its value differs.
    if (now != nullptr && (old == variablesBefore.end() || changed(old->second, *now))) {
      std::printf("variable %s: %s\n", name.c_str(), formatValue(host, *now).c_str());
    }
  }
  return 0;
}
