// vlcalc: evaluates one calculation text and prints the value and its type, or the
// error's number, text and (for a compile error) position (exit status 1). With
// --file, --class and --record the calculation sees the fields of that record of a
// data file.
//
//   vlcalc [--file F --class C --record N] [--] TEXT
//   vlcalc --help | -h | --version
//
// An argument that begins with "-" and a letter or a second "-" is an option; a text
// that begins so (a negated name) follows "--". A bad command line prints the usage
// and ends with exit status 2.
//
// Text arrives and leaves in the terminal's encoding (the character set of the
// locale's LC_CTYPE; characters it lacks print as "?"); the engine works in its own
// character set. A null value prints as NULL.
#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/context/curcontext.h"
#include "engine/context/fieldaccess.h"
#include "engine/context/vargroup.h"
#include "engine/base/enginetexts.h"
#include "engine/base/fval.h"
#include "engine/base/enginestart.h"
#include "engine/calc/calccompile.h"
#include "engine/calc/calcparam.h"
#include "engine/calc/calcparamcompile.h"
#include "engine/calc/engineruntime.h"
#include "engine/calc/calctokens.h"
#include "engine/store/datacontext.h"
#include "tools/datafile/textconv.h"

namespace {

constexpr int exitOk = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;
constexpr errnum noSuchRecord = 23;  // seekSequence: no record with that number

// What the command line asks for.
enum class request { evaluate, help, version, badUsage };

struct options {
  std::string file;
  std::string className;
  long record = 0;
  bool haveRecord = false;
  std::string text;
  bool haveText = false;
  std::string problem;  // what was wrong with a bad command line (may be empty)
};

constexpr char usageText[] =
    "usage: vlcalc [--file F --class C --record N] [--] TEXT\n"
    "       vlcalc --help | --version\n"
    "Compiles and evaluates the calculation TEXT and prints its value and type.\n"
    "  --file F     a data file whose classes the calculation sees\n"
    "  --class C    the class of the record (with --file and --record)\n"
    "  --record N   the record's sequence number (with --file and --class)\n"
    "  --           ends the options: a TEXT that begins with \"-\" follows it\n"
    "  -h, --help   prints this text\n"
    "  --version    prints the version\n"
    "Exit status: 0 a value, 1 an error of the calculation or the data file, 2 a bad\n"
    "command line.\n";

// An option: "-" followed by a letter or by "-". "-5" or "-(1)" is a text.
bool looksLikeOption(const std::string& a) {
  return a.size() >= 2 && a[0] == '-' &&
         (a[1] == '-' || std::isalpha(static_cast<unsigned char>(a[1])) != 0);
}

request parse(int argc, char** argv, options& o) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        o.problem = a + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    if (!optionsEnded && looksLikeOption(a)) {
      if (a == "--") {
        optionsEnded = true;
      } else if (a == "--help" || a == "-h") {
        return request::help;
      } else if (a == "--version") {
        return request::version;
      } else if (a == "--file") {
        if (!value(o.file)) return request::badUsage;
      } else if (a == "--class") {
        if (!value(o.className)) return request::badUsage;
      } else if (a == "--record") {
        std::string n;
        if (!value(n)) return request::badUsage;
        if (n.empty() || n.size() > 9 ||
            !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          o.problem = "--record needs a record number, not '" + n + "'";
          return request::badUsage;
        }
        o.record = std::stol(n);
        o.haveRecord = true;
      } else {
        o.problem = "unknown option " + a;
        return request::badUsage;
      }
    } else if (!o.haveText) {
      o.text = a;
      o.haveText = true;
    } else {
      o.problem = "one calculation text only";
      return request::badUsage;
    }
  }
  const bool anyFile = !o.file.empty() || !o.className.empty() || o.haveRecord;
  const bool allFile = !o.file.empty() && !o.className.empty() && o.haveRecord;
  if (anyFile && !allFile) {
    o.problem = "--file, --class and --record go together";
    return request::badUsage;
  }
  if (!o.haveText) return request::badUsage;
  return request::evaluate;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const char* typeName(std::int32_t type) {
  switch (type) {
    case ftEmpty: return "empty";
    case ftChar: return "character";
    case ftBoolean: return "boolean";
    case ftDate: return "date";
    case ftSequence: return "sequence";
    case ftNumber: return "number";
    case ftInteger: return "integer";
    case ftBinary: return "binary";
    case ftList: return "list";
    case ftRow: return "row";
    default: return "other";
  }
}

// The terminal's character set, as iconv names it.
const char* terminalCodeset() {
  static const std::string codeset = [] {
    std::setlocale(LC_CTYPE, "");
    const char* name = nl_langinfo(CODESET);
    return std::string(name != nullptr && *name != 0 ? name : "UTF-8");
  }();
  return codeset.c_str();
}

// A text of the engine's set 1 in the terminal's encoding.
std::string shownText(const std::string& engine) { return engineTextTo(engine, terminalCodeset()); }

// A value as people read it: its text in the terminal's encoding, or NULL.
std::string shownValue(fval& value) {
  if (value.isNull()) return "NULL";
  shortstr printed;
  value.toText(printed);
  if (printed.charset() == csAnsi) (void)printed.convertCharset(csNative);
  return shownText(std::string(reinterpret_cast<const char*>(printed.data()),
                               static_cast<std::size_t>(printed.length())));
}

// An engine error: its number and text, and for an error in the calculation text its
// position there (1-based).
void printError(errnum n, std::optional<std::int32_t> position = std::nullopt) {
  const char* text = engineText(n.code);
  const std::string shown = shownText(text != nullptr ? text : "");
  if (position) std::printf("error %d: %s at %d\n", n.code, shown.c_str(), *position);
  else std::printf("error %d: %s\n", n.code, shown.c_str());
}

// The started engine, as the driver's load starts it, for the object's life.
class startedEngine {
public:
  startedEngine() : runtime_(storeLayer{}, contextLayer{}, calcLayer{}, withoutSqlEngine{}) {
    runtime_.start();
  }
  ~startedEngine() {
    if (file_ != nullptr) curCloseDataFile(file_);
  }
  startedEngine(const startedEngine&) = delete;
  startedEngine& operator=(const startedEngine&) = delete;
  dmfileref*& file() { return file_; }

private:
  engineRuntime runtime_;
  dmfileref* file_ = nullptr;
};

// Opens the data file, defines its classes as groups 1, 2, ... (in slot order) and
// reads record N of the class. 0 or an engine error; 822 for an unknown class.
errnum loadRecord(startedEngine& engine, const options& o) {
  const std::filesystem::path path(o.file);
  std::string folder = path.parent_path().string();
  folder = (folder.empty() ? std::string(".") : folder) + "/";
  const std::string name = path.filename().string();
  if (const errnum e =
          curOpenDataFile(engine.file(), name.c_str(), folder.c_str(), {.readOnly = true}, nullptr);
      e != 0)
    return e;
  std::vector<std::int32_t> slots;
  if (const errnum e = curSlotNumbers(engine.file(), slots); e != 0) return e;
  std::sort(slots.begin(), slots.end());
  std::int32_t kind = 0;
  std::int32_t wanted = 0;
  for (std::int32_t s : slots) {
    if (curSlotHS4(engine.file(), s)) continue;
    std::string slotName;
    if (!curSlotName(engine.file(), s, slotName)) continue;
    shortstr n(shortstr::maxCapacity, slotName.data(),
               std::min(static_cast<int>(slotName.size()), shortstr::maxCapacity), csNative);
    frefscope scope;
    if (const errnum e = curRenameGroup(scope, ++kind, n, groupModeFromClass, engine.file(), false);
        e != 0)
      return e;
    if (upper(shownText(slotName)) == upper(o.className)) wanted = kind;
  }
  if (wanted == 0) return compileErrName;
  fref first;
  first.setDirect(wanted, 1);
  std::uint32_t found = 0;
  return seekSequence(*currentContext(), first, static_cast<std::uint32_t>(o.record), false, found);
}

int run(const options& o) {
  startedEngine engine;
  if (const errnum e = engineStartError(); e != 0) {
    printError(e);
    return exitFailed;
  }
  if (!o.file.empty()) {
    if (const errnum e = loadRecord(engine, o); e != 0) {
      if (e == compileErrName)
        std::printf("no class %s in %s\n", o.className.c_str(), o.file.c_str());
      else if (e == noSuchRecord)
        std::printf("no record %ld in class %s\n", o.record, o.className.c_str());
      else
        printError(e);
      return exitFailed;
    }
  }
  const std::string text = engineTextFrom(o.text, terminalCodeset());
  frefscope scope;
  std::vector<std::uint8_t> tokens;
  compileError error;
  if (const errnum e = textCompiler::compileParam(
          scope, pkCalculation, reinterpret_cast<const std::uint8_t*>(text.data()),
          static_cast<std::int32_t>(text.size()), csNative, tokens, error);
      e != 0) {
    printError(e, error.start + 1);
    return exitFailed;
  }
  dataContext* ctx = currentContext();
  cachedfval value;
  evaluateParameter(ctx, scope, pkCalculation, tokens.data(),
                    static_cast<std::int32_t>(tokens.size()), 127, noSubtype, value);
  if (ctx != nullptr) {
    if (const errnum e = ctx->takeError(); e != 0) {
      printError(e);
      return exitFailed;
    }
  }
  std::printf("%s (%s)\n", shownValue(value).c_str(), typeName(value.type()));
  return exitOk;
}

}  // namespace

// The exit status once standard output is flushed: a failed write (a full disk, a
// closed pipe) is an error, named on standard error.
int flushed(int status) {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
  std::fprintf(stderr, "vlcalc: cannot write the answer: %s\n", std::strerror(errno));
  return exitFailed;
}

int main(int argc, char** argv) {
  options o;
  switch (parse(argc, argv, o)) {
    case request::help:
      std::fputs(usageText, stdout);
      return flushed(exitOk);
    case request::version:
      std::printf("vlcalc %s\n", VLCALC_VERSION);
      return flushed(exitOk);
    case request::badUsage:
      if (!o.problem.empty()) std::fprintf(stderr, "vlcalc: %s\n", o.problem.c_str());
      std::fputs(usageText, stderr);
      return exitUsage;
    case request::evaluate:
      break;
  }
  try {
    return flushed(run(o));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vlcalc: %s\n", e.what());
    return exitFailed;
  }
}
