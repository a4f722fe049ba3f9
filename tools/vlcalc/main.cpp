// vlcalc: evaluates one calculation text and prints the value and its type, or the
// error's number, text and position (exit status 1). With --file, --class and
// --record the calculation sees the fields of that record of a data file.
//
//   vlcalc [--file F --class C --record N] TEXT
//
// Text arrives and leaves in the terminal's encoding (the character set of the
// locale's LC_CTYPE; characters it lacks print as "?"); the engine works in its own
// character set. A null value prints as NULL.
#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/context/curcontext.h"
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

struct options {
  std::string file;
  std::string className;
  long record = 0;
  bool haveRecord = false;
  std::string text;
  bool haveText = false;
};

void usage() {
  std::fprintf(stderr, "usage: vlcalc [--file F --class C --record N] TEXT\n");
}

bool parse(int argc, char** argv, options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "--file") {
      if (!value(o.file)) return false;
    } else if (a == "--class") {
      if (!value(o.className)) return false;
    } else if (a == "--record") {
      std::string n;
      if (!value(n) || n.empty() || n.size() > 9 ||
          !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
      o.record = std::stol(n);
      o.haveRecord = true;
    } else if (!o.haveText) {
      o.text = a;
      o.haveText = true;
    } else {
      return false;
    }
  }
  const bool anyFile = !o.file.empty() || !o.className.empty() || o.haveRecord;
  const bool allFile = !o.file.empty() && !o.className.empty() && o.haveRecord;
  return o.haveText && (!anyFile || allFile);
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

void printError(errnum n, std::int32_t position) {
  const char* text = engineText(n);
  std::printf("error %d: %s at %d\n", static_cast<int>(n),
              shownText(text != nullptr ? text : "").c_str(), static_cast<int>(position));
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
  return currentContext()->seekSequence(first, static_cast<std::uint32_t>(o.record), false, found);
}

int run(const options& o) {
  startedEngine engine;
  if (const errnum e = engineStartError(); e != 0) {
    printError(e, 0);
    return exitFailed;
  }
  if (!o.file.empty()) {
    if (const errnum e = loadRecord(engine, o); e != 0) {
      if (e == compileErrName)
        std::printf("no class %s in %s\n", o.className.c_str(), o.file.c_str());
      else if (e == noSuchRecord)
        std::printf("no record %ld in class %s\n", o.record, o.className.c_str());
      else
        printError(e, 0);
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
      printError(e, 0);
      return exitFailed;
    }
  }
  std::printf("%s (%s)\n", shownValue(value).c_str(), typeName(value.type()));
  return exitOk;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  if (!parse(argc, argv, o)) {
    usage();
    return exitUsage;
  }
  try {
    return run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vlcalc: %s\n", e.what());
    return exitFailed;
  }
}
