/*
 * Plays the engine's side of the plug-in interface: it loads shared libraries, sends messages to
 * their entry function and answers the callbacks they make meanwhile. Every entry pushes a Frame
 * and makes this Host the current one of the thread; velunHostCallback finds the Host that way,
 * and answer() passes the code on to a typed function. Those functions work on fields, which are
 * plain numbers: in a call some stand for the result, the argument count and the arguments of the
 * top frame, while numbers from kFirstVariableField up index variables_. An External has to be
 * loaded before it is called, and pointers to it end with unload.
 */
#include "externals/host/host.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "externals/common/declaration.h"

namespace velun::host {

namespace {

// Set only while a plug-in or a callDirect body runs on this thread. A callback made at another
// time, or from a thread the plug-in started itself, finds null here and is answered 0.
thread_local Host* tCurrent = nullptr;

// Most characters of a declaration in a plug-in's table.
constexpr std::size_t kMaxDeclaration = 1024;
// Most functions of one plug-in.
constexpr std::uint32_t kMaxFunctions = 255;
// The flag bytes of a request record hold this until the plug-in answers.
constexpr std::int16_t kFlagUnanswered = static_cast<std::int16_t>(0xA5A5);
// Codes 36 and 37 pass four numbers before the text (how the engine draws the box);
// the host reads none of them.
constexpr int kBoxStyleArguments = 4;

std::string upper(std::string_view s) {
  std::string out(s);
  // toupper is undefined for negative values, so a byte above 127 has to pass through unsigned
  // char first.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because a string_view need not end in a zero; strncasecmp then
  // stays within both texts.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The first byte is the length and the text follows it, so the bytes 3, 'a', 'b', 'c' give "abc".
// The length alone decides: no terminator is needed, and 255 characters is the most such a text
// can hold.
std::string fromPascal(const unsigned char* p) {
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Writes a value out as `kind` says (hostabi.h, code 38). Returns 1 when written.
std::int32_t writeValueOut(const Value& v, int kind, std::int32_t maxLength, void* destination,
                           int listField) {
  if (destination == nullptr) return 0;
  switch (kind) {
    case VELUN_KIND_NUMBER: {
      if (maxLength < static_cast<std::int32_t>(sizeof(double))) return 0;
      const double d = v.asNumber();
      std::memcpy(destination, &d, sizeof d);
      return 1;
    }
    case VELUN_KIND_TEXT: {
      if (maxLength <= 0) return 0;
      const std::string text = v.asText();
      // Here maxLength is the whole buffer including the closing zero: "hello" with a maxLength of
      // 4 is written as "hel" and a zero.
      const std::size_t n = std::min(text.size(), static_cast<std::size_t>(maxLength) - 1);
      std::memcpy(destination, text.data(), n);
      static_cast<char*>(destination)[n] = 0;
      return 1;
    }
    case VELUN_KIND_TEXT16: {
      if (maxLength < 0) return 0;
      const std::string text = v.asText();
      // Unlike the plain text kind, maxLength counts only the text bytes. The two length bytes
      // come on top, so the destination needs maxLength + 2 bytes, and no zero is added. 65535 is
      // the largest length the 16-bit prefix can express.
      const std::size_t n = std::min({text.size(), static_cast<std::size_t>(maxLength), std::size_t{65535}});
      const auto n16 = static_cast<std::uint16_t>(n);
      std::memcpy(destination, &n16, sizeof n16);
      std::memcpy(static_cast<char*>(destination) + 2, text.data(), n);
      return 1;
    }
    case VELUN_KIND_TEXT_LENGTH: {
      if (maxLength < static_cast<std::int32_t>(sizeof(double))) return 0;
      const double d = static_cast<double>(v.asText().size());
      std::memcpy(destination, &d, sizeof d);
      return 1;
    }
    case VELUN_KIND_TEXT_BLOCK:
    case VELUN_KIND_BINARY_BLOCK: {
      // For blocks the destination holds a pointer to the block, not the block itself. The block
      // receives a 4-byte length, the bytes and a zero that the length does not count, so it needs
      // room for maxLength + 5 bytes.
      void* block = *static_cast<void**>(destination);
      if (block == nullptr || maxLength < 0) return 0;
      const std::string bytes = v.asText();
      const std::size_t n = std::min(bytes.size(), static_cast<std::size_t>(maxLength));
      const auto n32 = static_cast<std::uint32_t>(n);
      std::memcpy(block, &n32, sizeof n32);
      std::memcpy(static_cast<char*>(block) + 4, bytes.data(), n);
      static_cast<char*>(block)[4 + n] = 0;
      return 1;
    }
    case VELUN_KIND_LENGTH: {
      if (maxLength < static_cast<std::int32_t>(sizeof(std::uint32_t))) return 0;
      const std::size_t size = v.asText().size();
      // A size beyond 32 bits is reported as the largest value instead of wrapping round to a
      // small one.
      const auto n32 = static_cast<std::uint32_t>(
          std::min<std::size_t>(size, std::numeric_limits<std::uint32_t>::max()));
      std::memcpy(destination, &n32, sizeof n32);
      return 1;
    }
    case VELUN_KIND_LIST_REF: {
      // Only the list's field number is written, as 16 bits, hence the minimum of 2. The plug-in
      // reaches the lines by passing that number back in the list codes.
      if (v.kind != Kind::list || maxLength < 2) return 0;
      const auto f = static_cast<std::int16_t>(listField);
      std::memcpy(destination, &f, sizeof f);
      return 1;
    }
    default:
      return 0;
  }
}

// A value from data of a given kind (code 30 and the list cell setters).
bool valueFromData(int kind, const void* data, Value& out) {
  // On false `out` is left as it was, so callers can convert first and touch their target only
  // afterwards.
  if (data == nullptr) return false;
  switch (kind) {
    case VELUN_KIND_TEXT:
      out = Value::text(static_cast<const char*>(data));
      return true;
    case VELUN_KIND_DATE: {
      std::int16_t ymd[3];
      // Copied rather than read through a typed pointer, since the plug-in's data need not be
      // aligned for 16-bit access.
      std::memcpy(ymd, data, sizeof ymd);
      out = Value::ofDate(Date{ymd[0], ymd[1], ymd[2]});
      return true;
    }
    case VELUN_KIND_TIME: {
      std::int16_t hm[2];
      std::memcpy(hm, data, sizeof hm);
      out = Value::ofTime(Time{hm[0], hm[1]});
      return true;
    }
    case VELUN_KIND_TEXT_BLOCK:
    case VELUN_KIND_BINARY_BLOCK: {
      const void* block = *static_cast<void* const*>(data);
      if (block == nullptr) return false;
      std::uint32_t n = 0;
      std::memcpy(&n, block, sizeof n);
      // The length comes from the 4-byte prefix, so zero bytes inside the data are kept and a
      // closing zero is not needed.
      std::string bytes(static_cast<const char*>(block) + 4, n);
      out = kind == VELUN_KIND_TEXT_BLOCK ? Value::text(std::move(bytes)) : Value::binary(std::move(bytes));
      return true;
    }
    default:
      // Numbers end up here as well: they arrive as a double through the separate number codes,
      // not as data of a kind.
      return false;
  }
}

// Parses a cell name "(column,line)".
bool parseCellName(std::string_view name, long* column, long* line) {
  name = trim(name);
  // Five characters is the shortest possible name, as in "(1,2)".
  if (name.size() < 5 || name.front() != '(' || name.back() != ')') return false;
  // strtol needs a zero-terminated text, which a piece of a string_view is not, so the inside is
  // copied.
  const std::string inner(name.substr(1, name.size() - 2));
  char* end = nullptr;
  const long c = std::strtol(inner.c_str(), &end, 10);
  if (end == inner.c_str() || *end != ',') return false;
  const char* second = end + 1;
  const long l = std::strtol(second, &end, 10);
  if (end == second) return false;
  while (*end == ' ') ++end;
  if (*end != 0) return false;
  *column = c;
  *line = l;
  return true;
}

// Parses the arguments inside the parentheses of a call text.
bool parseCallArguments(Host& host, std::string_view inner, std::vector<Value>& out) {
  // Reads a comma-separated list in which each argument is a quoted text, a number or the name of
  // a variable. On false `out` may already hold the first arguments, so the caller must drop it,
  // as execute does by running nothing.
  std::size_t pos = 0;
  auto skipSpace = [&] {
    while (pos < inner.size() && std::isspace(static_cast<unsigned char>(inner[pos]))) ++pos;
  };
  skipSpace();
  if (pos == inner.size()) return true;  // "name()"
  for (;;) {
    skipSpace();
    // Reached with nothing left only after a comma, so "1," is refused rather than read as one
    // argument.
    if (pos >= inner.size()) return false;
    const char c = inner[pos];
    // Either quote may open a text and only the same one closes it. Within double quotes a single
    // quote, a comma or a parenthesis is therefore plain text.
    if (c == '"' || c == '\'') {
      std::string text;
      ++pos;
      for (;;) {
        if (pos >= inner.size()) return false;  // unclosed
        if (inner[pos] == c) {
          // A doubled quote stands for one quote character: "a""b" in the call gives a"b.
          if (pos + 1 < inner.size() && inner[pos + 1] == c) {
            text.push_back(c);
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        text.push_back(inner[pos++]);
      }
      out.push_back(Value::text(std::move(text)));
    } else {
      // An unquoted argument runs up to the next comma, or to the end when there is none; blanks
      // around it are trimmed off.
      const std::size_t comma = inner.find(',', pos);
      const std::string token(trim(inner.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos)));
      pos = comma == std::string_view::npos ? inner.size() : comma;
      if (token.empty()) return false;
      char* end = nullptr;
      const double d = std::strtod(token.c_str(), &end);
      // The whole token has to be a number, so "12x" is not one. The finite test keeps out words
      // such as "inf" and "nan", which strtod accepts, and overflow such as 1e999; these are then
      // looked up as variable names.
      if (end != token.c_str() && *end == 0 && std::isfinite(d)) {
        out.push_back(Value::num(d));
      } else if (const Value* v = host.variable(token)) {
        // The value is copied, so a procedure that changes its argument does not change the
        // variable.
        out.push_back(*v);
      } else {
        return false;
      }
    }
    skipSpace();
    if (pos == inner.size()) return true;
    if (inner[pos] != ',') return false;
    ++pos;
  }
}

}  // namespace

}  // namespace velun::host

// The callback handed to every plug-in: finds the Host that is calling on this thread.
extern "C" {
static std::int32_t velunHostCallback(std::int32_t code, ...) {
  velun::host::Host* host = velun::host::tCurrent;
  if (host == nullptr) return 0;
  va_list args;
  va_start(args, code);
  std::int32_t result = 0;
  // An exception must not unwind through the plug-in's own C frames, and va_end has to run on
  // either path, so everything is caught here.
  try {
    result = host->answer(code, args);
  } catch (...) {
    result = 0;
  }
  va_end(args);
  return result;
}
}

namespace velun::host {

// ---------------------------------------------------------------------------------
// External

const FunctionInfo* External::find(std::string_view name) const {
  // An exact match anywhere in the table wins over one that differs in case, so two functions
  // named "Get" and "GET" can both be reached. Failing that, the first one in table order that
  // matches without regard to case is taken.
  for (const auto& f : functions_) {
    if (f.name == name) return &f;
  }
  for (const auto& f : functions_) {
    if (equalsNoCase(f.name, name)) return &f;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------
// Host

Host::Host() {
  setVariable("#S1", Value::text(""));
  // The field number is remembered because getListNumber treats a request for this field
  // specially.
  lineNumberField_ = setVariable("#LN", Value::num(0));
}

// Unloads in reverse order of loading. Going through unload gives each plug-in its unload message
// while its code is still mapped.
Host::~Host() {
  while (!externals_.empty()) unload(externals_.back().get());
}

namespace {

// Drops the older half of a record that has grown to twice the kept number; returns how
// many entries went.
template <typename Entry>
std::size_t keepLatest(std::vector<Entry>& records) {
  // Waiting for twice the kept number means that the entries are not shifted at every new record.
  // With N kept, the record grows to 2N, drops N and grows again.
  if (records.size() < 2 * Host::kKeptRecords) return 0;
  const std::size_t dropped = records.size() - Host::kKeptRecords;
  records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(dropped));
  return dropped;
}

}  // namespace

void Host::clearRecords() {
  messageBoxes_.clear();
  // Cleared calls count as dropped, so the running numbers that execute works with still fit when
  // a handler clears the records in the middle of a call.
  executionsDropped_ += executions_.size();
  executions_.clear();
  working_ = WorkingMessage{};
}

// Names are matched without regard to case through the upper-case key, while the spelling of the
// first call is the one kept. An existing variable keeps its field number and gets the new value;
// 0 means that nothing was stored.
int Host::setVariable(std::string_view name, Value value) {
  const std::string key = upper(name);
  const auto it = variableIndex_.find(key);
  if (it != variableIndex_.end()) {
    variables_[static_cast<std::size_t>(it->second - kFirstVariableField)].value = std::move(value);
    return it->second;
  }
  // Field numbers travel through 16-bit record members, so a variable beyond that range could not
  // be addressed by a plug-in.
  if (variables_.size() >= static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max() - kFirstVariableField)) {
    return 0;  // no field number left
  }
  // The number is the position in variables_ plus an offset, which the lookups subtract again.
  // Entries must therefore not be removed or reordered, or the numbers that lists and plug-ins
  // hold would mean other variables.
  const int field = kFirstVariableField + static_cast<int>(variables_.size());
  variables_.push_back(Variable{std::string(name), std::move(value)});
  variableIndex_.emplace(key, field);
  return field;
}

int Host::findField(std::string_view name) const {
  // 0 stands for "no such field" throughout, for the plug-ins as well as for the callers here.
  const auto it = variableIndex_.find(upper(name));
  return it == variableIndex_.end() ? 0 : it->second;
}

Value* Host::variable(std::string_view name) {
  const int field = findField(name);
  return field == 0 ? nullptr : &variables_[static_cast<std::size_t>(field - kFirstVariableField)].value;
}

const Value* Host::variable(std::string_view name) const {
  // The cast is sound because the other overload only looks the variable up and changes nothing.
  return const_cast<Host*>(this)->variable(name);
}

std::string Host::fieldName(int field) const {
  if (field >= kFirstVariableField &&
      static_cast<std::size_t>(field - kFirstVariableField) < variables_.size()) {
    return variables_[static_cast<std::size_t>(field - kFirstVariableField)].name;
  }
  return {};
}

std::vector<std::string> Host::variableNames() const {
  std::vector<std::string> names;
  names.reserve(variables_.size());
  for (const Variable& v : variables_) names.push_back(v.name);
  return names;
}

// Columns are ordinary variables, and a list refers to them by field number. A name that already
// exists is reused with its value, so two lists with a column of the same name share that field.
// The returned pointer and the variable share one List: a change through either shows in both.
std::shared_ptr<List> Host::defineList(std::string_view name, const std::vector<std::string>& columns) {
  auto list = std::make_shared<List>();
  for (const auto& column : columns) {
    int field = findField(column);
    if (field == 0) field = setVariable(column, Value::text(""));
    list->columns.push_back(field);
  }
  setVariable(name, Value::ofList(list));
  return list;
}

void Host::defineProcedure(std::string_view name, Procedure procedure) {
  procedures_[upper(name)] = std::move(procedure);
}

// Runs "name", "name()" or "name(arguments)". The call is recorded even when it cannot be parsed
// or nothing handles it. The answer is true for a defined procedure, otherwise whatever
// unknownProcedure returns, and false when there is no such handler or the text is malformed.
bool Host::execute(std::string_view callText) {
  const std::string_view text = trim(callText);
  std::size_t nameEnd = 0;
  // The name ends at a parenthesis or a blank, so "name (1)" works too. Anything else after the
  // name, as in "name x", fails the parenthesis test below.
  while (nameEnd < text.size() && text[nameEnd] != '(' &&
         !std::isspace(static_cast<unsigned char>(text[nameEnd]))) {
    ++nameEnd;
  }
  const std::string name(text.substr(0, nameEnd));
  std::vector<Value> args;
  bool parsed = !name.empty();
  const std::string_view rest = trim(text.substr(nameEnd));
  if (parsed && !rest.empty()) {
    parsed = rest.size() >= 2 && rest.front() == '(' && rest.back() == ')' &&
             parseCallArguments(*this, rest.substr(1, rest.size() - 2), args);
  }
  const auto it = parsed ? procedures_.find(upper(name)) : procedures_.end();
  const bool known = it != procedures_.end();
  const bool handledElsewhere = parsed && !known && unknownProcedure != nullptr;
  // For a defined procedure `ran` is set before it runs. For one left to unknownProcedure it
  // starts as false and is corrected afterwards.
  executions_.push_back(Execution{std::string(callText), known});
  executionsDropped_ += keepLatest(executions_);
  // Counted from the first call ever recorded: calls made meanwhile may drop older ones.
  const std::size_t number = executionsDropped_ + executions_.size() - 1;
  if (onExecute) onExecute(executions_.back());
  if (known) {
    const Procedure procedure = it->second;  // a copy: the procedure may redefine itself
    procedure(*this, args);
    return true;
  }
  if (handledElsewhere) {
    const bool ran = unknownProcedure(*this, name, args);
    // With 3 calls dropped and 4 kept, the newest has number 3 + 4 - 1 = 6 and sits at index 3. If
    // nested calls drop 2 more meanwhile, the index becomes 6 - 5 = 1; once 7 or more are dropped
    // the entry is gone and there is nothing to update.
    if (number >= executionsDropped_) executions_[number - executionsDropped_].ran = ran;
    return ran;
  }
  return false;
}

// All checks come before the plug-in is entered in externals_, so a refused library leaves the
// Host unchanged and is closed again. On success the plug-in has already handled its load message
// and been asked to describe its functions.
External* Host::load(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why, void* library) -> External* {
    // The reason must be a finished string before the library is closed, since parts of it can
    // come from the library's own memory.
    if (error) *error = why;
    if (library) dlclose(library);
    return nullptr;
  };
  // RTLD_NOW makes a library with unresolved functions fail here rather than in the middle of a
  // call. RTLD_LOCAL keeps the exported names of the plug-ins apart, which matters because each
  // exports its table under the same symbol.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return fail(std::string("cannot load ") + path + ": " + (why ? why : "unknown error"), nullptr);
  }
  const auto* info = static_cast<const VelunExternalInfo*>(dlsym(library, VELUN_EXTERNAL_INFO_SYMBOL));
  if (info == nullptr) return fail(path + ": no declaration table (" VELUN_EXTERNAL_INFO_SYMBOL ")", library);
  // Checked before the other members are read, because the version vouches for the layout of the
  // rest of the table.
  if (info->abiVersion != VELUN_EXTERNAL_ABI_VERSION) {
    return fail(path + ": declaration table of another interface version", library);
  }
  if (info->variant != VELUN_VARIANT_CURRENT && info->variant != VELUN_VARIANT_OLDER) {
    return fail(path + ": unknown layout variant", library);
  }
  if (info->declarationCount == 0 || info->declarationCount > kMaxFunctions || info->declarations == nullptr ||
      info->entryName == nullptr) {
    return fail(path + ": declaration table is not sound", library);
  }
  auto external = std::make_unique<External>();
  external->path_ = path;
  external->variant_ = info->variant;
  external->firstStringId_ = info->firstStringId;
  external->entryName_ = std::string(info->entryName, strnlen(info->entryName, kMaxDeclaration));
  for (std::uint32_t i = 0; i < info->declarationCount; ++i) {
    const char* text = info->declarations[i];
    // The closing zero has to lie within the limit, so a declaration of 1023 characters passes and
    // one of 1024 does not. strnlen also stops the search at the limit when there is no zero at
    // all.
    if (text == nullptr || strnlen(text, kMaxDeclaration) >= kMaxDeclaration) {
      return fail(path + ": declaration " + std::to_string(i + 1) + " is missing or too long", library);
    }
    velun::ext::Declaration d;
    if (!velun::ext::parseDeclaration(text, d)) {
      return fail(path + ": declaration " + std::to_string(i + 1) + " cannot be read: " + text, library);
    }
    FunctionInfo f;
    // Functions are numbered from 1 in table order. This is the number a frame carries and the
    // plug-in asks for to learn which function is meant.
    f.number = static_cast<int>(i + 1);
    f.declaration = text;
    f.name = d.name;
    f.parameters = d.parameters;
    f.resultName = d.resultName;
    f.identifier = d.identifier;
    external->functions_.push_back(std::move(f));
  }
  if (external->functions_.front().name != external->entryName_) {
    return fail(path + ": the entry function is not named after the first function", library);
  }
  // A marker of more than 64 bytes is left out without failing the load.
  if (info->marker != nullptr && info->markerLength <= 64) {
    external->marker_.assign(info->marker, info->marker + info->markerLength);
  }
  external->entry_ = reinterpret_cast<VelunEntryFn>(dlsym(library, external->entryName_.c_str()));
  if (external->entry_ == nullptr) {
    return fail(path + ": entry function " + external->entryName_ + " not exported", library);
  }
  // Up to here a failure closes the library through `fail`; from now on that is the task of
  // unload.
  external->library_ = library;

  // Taken before the move, which leaves `external` empty. The object itself stays where it is when
  // externals_ grows, so the pointer remains good until unload.
  External* ext = external.get();
  externals_.push_back(std::move(external));
  Frame frame;
  frame.external = ext;
  // The load message goes first, so the plug-in can set itself up before the describe messages
  // reach it.
  enter(*ext, frame, VELUN_MSG_LOAD);
  describe(*ext);
  return ext;
}

// Asks for three things per function: the parameter text, the result text and a flag. The
// questions travel in a record that the plug-in fetches through the callback and fills in place,
// so each record is prepared before enter and read right after it.
void Host::describe(External& ext) {
  const int variant = ext.variant_;
  for (auto& f : ext.functions_) {
    Frame frame;
    frame.external = &ext;
    frame.functionNumber = f.number;
    VelunRequestRecord record;
    for (const int item : {int{VELUN_REQ_ITEM_PARAMETERS}, int{VELUN_REQ_ITEM_RESULT}}) {
      // Cleared for every question, so an answer to the one before cannot be taken for an answer
      // to this one.
      std::memset(&record, 0, sizeof record);
      velun::ext::setRequestItem(record, variant, static_cast<std::int16_t>(item));
      // In the current layout the record starts out marked as not available and counts as answered
      // once the plug-in has removed the mark, so an empty answer differs from none. The older
      // layout is judged by its text alone: there, empty means unanswered.
      if (variant == VELUN_VARIANT_CURRENT) velun::ext::setRequestNotAvailable(record, true);
      frame.request = &record;
      enter(ext, frame, VELUN_MSG_DESCRIBE);
      const std::string answer = velun::ext::requestAnswer(record, variant);
      const bool answered = variant == VELUN_VARIANT_CURRENT ? !velun::ext::requestNotAvailable(record)
                                                             : !answer.empty();
      if (item == VELUN_REQ_ITEM_PARAMETERS) {
        f.parametersAnswered = answered;
        f.describedParameters = answered ? answer : std::string();
      } else {
        f.resultAnswered = answered;
        f.describedResult = answered ? answer : std::string();
      }
    }
    std::memset(&record, 0, sizeof record);
    // The flag is preset to a pattern that shows whether the plug-in wrote anything. A plug-in
    // that sets exactly this pattern is taken as not having answered.
    velun::ext::setRequestFlag(record, kFlagUnanswered);
    frame.request = &record;
    enter(ext, frame, VELUN_MSG_FLAG);
    const std::int16_t flag = velun::ext::requestFlag(record);
    f.flagAnswered = flag != kFlagUnanswered;
    f.flag = f.flagAnswered ? flag : 0;
  }
}

void Host::unload(External* external) {
  const auto it = std::find_if(externals_.begin(), externals_.end(),
                               [&](const auto& e) { return e.get() == external; });
  // A pointer that is not in the list is ignored, and it is not dereferenced before this test.
  if (it == externals_.end()) return;
  Frame frame;
  frame.external = external;
  // The order matters: the plug-in has to run its unload code before dlclose takes that code away,
  // and the erase comes last because it ends the object that `external` points to.
  enter(*external, frame, VELUN_MSG_UNLOAD);
  if (external->library_) dlclose(external->library_);
  externals_.erase(it);
}

std::intptr_t Host::enter(External& external, Frame& frame, std::int32_t message) {
  // Entries can nest: a plug-in may execute a procedure that calls another plug-in, possibly
  // through a different Host. The previous Host is therefore put back rather than null.
  Host* saved = tCurrent;
  tCurrent = this;
  frames_.push_back(&frame);
  // The plug-in gets the address of the slot, not its content, so what it stores there is still in
  // place at its next message.
  const std::intptr_t r = external.entry_(message, &external.instanceSlot_, 0, 0, 0, &velunHostCallback);
  frames_.pop_back();
  tCurrent = saved;
  return r;
}

CallResult Host::call(External& external, std::string_view function, const std::vector<Arg>& args) {
  const FunctionInfo* f = external.find(function);
  if (f == nullptr) return {};
  return callNumber(external, f->number, args);
}

// An argument given as a variable is passed by reference: the slot holds only the field number,
// and the plug-in reads and writes the variable itself. A variable that does not exist yet is
// created empty. Other arguments are copied into the slot, in call order.
void Host::pushArgs(Frame& frame, const std::vector<Arg>& args) {
  // This is what makes readField and writeField recognise result and argument fields. Load,
  // describe and unload do not come through here.
  frame.isCall = true;
  for (const Arg& a : args) {
    ArgSlot slot;
    if (!a.variable.empty()) {
      slot.variableField = findField(a.variable);
      if (slot.variableField == 0) slot.variableField = setVariable(a.variable, Value{});
    } else {
      slot.value = a.value;
    }
    frame.args.push_back(std::move(slot));
  }
}

// Must run after the plug-in has returned: by-reference arguments are read from their variables at
// this point and so show what it wrote. Everything is copied, as the frame ends with the call.
CallResult Host::finishCall(Frame& frame) {
  CallResult out;
  out.called = true;
  out.resultSet = frame.resultSet;
  out.result = frame.result;
  for (const ArgSlot& slot : frame.args) {
    if (slot.variableField != 0) {
      out.args.push_back(variables_[static_cast<std::size_t>(slot.variableField - kFirstVariableField)].value);
    } else {
      out.args.push_back(slot.value);
    }
  }
  return out;
}

namespace {

// Whether a call with this function number and these arguments can be made as asked.
bool callable(int number, const std::vector<Arg>& args) {
  // Tested before a frame is built, so a refused call has no side effects; pushArgs would
  // otherwise already have created missing variables.
  return number >= kMinFunctionNumber && number <= kMaxFunctionNumber &&
         args.size() <= static_cast<std::size_t>(kMaxArguments);
}

}  // namespace

CallResult Host::callNumber(External& external, int number, const std::vector<Arg>& args) {
  if (!callable(number, args)) return {};
  Frame frame;
  frame.external = &external;
  frame.functionNumber = number;
  pushArgs(frame, args);
  enter(external, frame, VELUN_MSG_CALL);
  return finishCall(frame);
}

// Runs `body` as if it were a plug-in function, with a frame and the real callback but without a
// library. This way code linked into the program can be exercised through the same answers.
CallResult Host::callDirect(const std::function<void(VelunHostCallback)>& body, const std::vector<Arg>& args,
                            int number) {
  if (!callable(number, args)) return {};
  Frame frame;
  frame.functionNumber = number;
  pushArgs(frame, args);
  // Restores the frames and the current Host even when `body` throws, where the frame on this
  // stack would otherwise stay listed after its end. The frame is pushed before the Scope is made
  // because its destructor pops one.
  struct Scope {
    Host* self;
    Host* saved;
    ~Scope() {
      self->frames_.pop_back();
      tCurrent = saved;
    }
  };
  frames_.push_back(&frame);
  const Scope scope{this, tCurrent};
  tCurrent = this;
  body(&velunHostCallback);
  return finishCall(frame);
}

Host::Frame* Host::top() { return frames_.empty() ? nullptr : frames_.back(); }

// Finds the value behind a field number, or null when there is none. The argument count is not
// stored as a Value, so it is built in `scratch`, which must live as long as the returned pointer
// is used. In a call, the result and argument numbers are tried before the variables.
const Value* Host::readField(int field, Value& scratch) {
  Frame* f = top();
  if (f != nullptr && f->isCall) {
    if (field == VELUN_FIELD_RESULT) return &f->result;
    if (field == VELUN_FIELD_ARGCOUNT) {
      scratch = Value::num(static_cast<double>(f->args.size()));
      return &scratch;
    }
    if (field >= VELUN_FIELD_ARG1 && static_cast<std::size_t>(field - VELUN_FIELD_ARG1) < f->args.size()) {
      ArgSlot& slot = f->args[static_cast<std::size_t>(field - VELUN_FIELD_ARG1)];
      // A by-reference argument leads to the variable itself, so the plug-in sees a change made to
      // it during the call.
      if (slot.variableField != 0) {
        return &variables_[static_cast<std::size_t>(slot.variableField - kFirstVariableField)].value;
      }
      return &slot.value;
    }
  }
  if (field >= kFirstVariableField &&
      static_cast<std::size_t>(field - kFirstVariableField) < variables_.size()) {
    return &variables_[static_cast<std::size_t>(field - kFirstVariableField)].value;
  }
  return nullptr;
}

Value* Host::writeField(int field, bool markResult) {
  Frame* f = top();
  if (f != nullptr && f->isCall) {
    if (field == VELUN_FIELD_RESULT) {
      // Lets the caller of the Host tell a result that was written from one left at its initial
      // value.
      if (markResult) f->resultSet = true;
      return &f->result;
    }
    if (field == VELUN_FIELD_ARGCOUNT) return nullptr;
  }
  if (field == VELUN_FIELD_ARGCOUNT) return nullptr;
  // readField uses the scratch value only for the argument count, which was turned away above. The
  // returned pointer therefore refers to lasting storage and not to this local.
  Value scratch;
  return const_cast<Value*>(readField(field, scratch));
}

// Returns the list behind a field, or null when the field holds something else. In that case
// *listField is not written, so a caller sets its own default first, as getValue does with 0.
List* Host::listOf(int field, int* listField) {
  Value scratch;
  const Value* v = readField(field, scratch);
  if (v == nullptr || v->kind != Kind::list || !v->list) return nullptr;
  if (listField != nullptr) {
    *listField = field;
    Frame* f = top();
    if (f != nullptr && f->isCall && field >= VELUN_FIELD_ARG1 &&
        static_cast<std::size_t>(field - VELUN_FIELD_ARG1) < f->args.size()) {
      const ArgSlot& slot = f->args[static_cast<std::size_t>(field - VELUN_FIELD_ARG1)];
      // An argument number means something only during this call. For a list passed by reference
      // the variable's own number is given instead, so that the reference still names the same
      // list later.
      if (slot.variableField != 0) *listField = slot.variableField;
    }
  }
  return v->list.get();
}

// ---------------------------------------------------------------------------------
// The callback
//
// answer() only picks the function of the code. A function whose code carries
// arguments takes them off the list into locals, one va_arg per statement in the order
// the plug-in passes them (hostabi.h), and hands them to the typed answer below it; no
// other code reads the list. An exception thrown by an answer is turned into the answer
// 0 by the C trampoline.

std::int32_t Host::answer(std::int32_t code, va_list args) {
  switch (code) {
    case VELUN_CB_STOP_FLAG: return cbStopFlag();
    case VELUN_CB_UPDATE_WORKING_MESSAGE: return cbUpdateWorkingMessage(args);
    case VELUN_CB_CLOSE_WORKING_MESSAGE: return cbCloseWorkingMessage();
    case VELUN_CB_BREAK_REQUESTED: return cbBreakRequested();
    case VELUN_CB_YIELD: return cbYield();
    case VELUN_CB_FIND_FIELD: return cbFindField(args);
    case VELUN_CB_GET_NUMBER: return cbGetNumber(args);
    case VELUN_CB_SET_TEXT: return cbSetText(args);
    case VELUN_CB_SET_NUMBER: return cbSetNumber(args);
    case VELUN_CB_MESSAGE_BOX: return cbMessageBox(args);
    case VELUN_CB_OPEN_WORKING_MESSAGE: return cbOpenWorkingMessage(args);
    case VELUN_CB_GET_VALUE: return cbGetValue(args);
    case VELUN_CB_GET_LIST_CELL_VALUE: return cbGetListCellValue(args);
    case VELUN_CB_GET_LIST_NUMBER: return cbGetListNumber(args);
    case VELUN_CB_SET_LIST_CELL_TEXT: return cbSetListCellText(args);
    case VELUN_CB_SET_LIST_CELL_NUMBER: return cbSetListCellNumber(args);
    case VELUN_CB_LIST_OP: return cbListOp(args);
    case VELUN_CB_EXECUTE: return cbExecute(args);
    case VELUN_CB_GET_LIST_INFO: return cbGetListInfo(args);
    case VELUN_CB_VARIABLE: return cbVariable(args);
    case VELUN_CB_FUNCTION_NUMBER: return cbFunctionNumber(args);
    case VELUN_CB_REQUEST_RECORD: return cbRequestRecord(args);
    case VELUN_CB_GET_COLUMN_NAMES: return cbGetColumnNames(args);
    case VELUN_CB_CALCULATE: return cbCalculate(args);
    case VELUN_CB_GET_LIST_CELL: return cbGetListCell(args);
    case VELUN_CB_SET_LIST_CELL: return cbSetListCell(args);
    case VELUN_CB_GET_ARG_INFO: return cbGetArgInfo(args);
    // A code the Host does not know is answered 0, the same as a request that failed.
    default: return 0;
  }
}

// ---- codes without arguments ----

std::int32_t Host::cbStopFlag() { return stopFlag ? 1 : 0; }

std::int32_t Host::cbCloseWorkingMessage() {
  // Text and counter stay readable after closing; only the next opening replaces the text and
  // starts the counter again at 0.
  working_.open = false;
  return 1;
}

std::int32_t Host::cbBreakRequested() {
  // Counted even when a hook decides. Without a hook and with breakAfter_ at 3, the first two
  // polls are answered 0 and the third and later ones 1; a breakAfter_ of 0 means no break.
  ++breakPolls_;
  if (breakHook) return breakHook() ? 1 : 0;
  return breakAfter_ > 0 && breakPolls_ >= breakAfter_ ? 1 : 0;
}

std::int32_t Host::cbYield() {
  ++yields_;
  if (yieldHook) yieldHook();
  return 1;
}

// ---- unpacking the arguments ----

std::int32_t Host::cbUpdateWorkingMessage(va_list args) {
  const int count = va_arg(args, int);
  return updateWorkingMessage(count);
}

std::int32_t Host::cbOpenWorkingMessage(va_list args) {
  // The unused numbers still have to be taken off the list, or the next va_arg would read the
  // first of them as the text pointer.
  for (int i = 0; i < kBoxStyleArguments; ++i) static_cast<void>(va_arg(args, int));
  const auto* text = va_arg(args, const unsigned char*);
  return openWorkingMessage(text);
}

std::int32_t Host::cbFindField(va_list args) {
  const auto* name = va_arg(args, const unsigned char*);
  return findField(fromPascal(name));
}

std::int32_t Host::cbGetNumber(va_list args) {
  // Variable arguments narrower than int are promoted by the caller, so a 16-bit field number also
  // arrives as an int and must be fetched as one.
  const int field = va_arg(args, int);
  auto* out = va_arg(args, double*);
  return getNumber(field, out);
}

std::int32_t Host::cbSetText(va_list args) {
  const int field = va_arg(args, int);
  const int kind = va_arg(args, int);
  const void* data = va_arg(args, const void*);
  return setText(field, kind, data);
}

std::int32_t Host::cbSetNumber(va_list args) {
  const int field = va_arg(args, int);
  const auto* value = va_arg(args, const double*);
  return setNumber(field, value);
}

std::int32_t Host::cbMessageBox(va_list args) {
  for (int i = 0; i < kBoxStyleArguments; ++i) static_cast<void>(va_arg(args, int));
  const auto* text = va_arg(args, const unsigned char*);
  return messageBox(text);
}

std::int32_t Host::cbGetValue(va_list args) {
  const int field = va_arg(args, int);
  const int kind = va_arg(args, int);
  const std::int32_t maxLength = va_arg(args, std::int32_t);
  void* destination = va_arg(args, void*);
  return getValue(field, kind, maxLength, destination);
}

std::int32_t Host::cbGetListCellValue(va_list args) {
  const int listField = va_arg(args, int);
  const int columnField = va_arg(args, int);
  const int kind = va_arg(args, int);
  void* destination = va_arg(args, void*);
  const auto* pair = va_arg(args, const VelunLinePair*);
  return getListCellValue(listField, columnField, kind, destination, pair);
}

std::int32_t Host::cbGetListNumber(va_list args) {
  const int listField = va_arg(args, int);
  // Skipped, but read all the same so that the field behind it is found.
  static_cast<void>(va_arg(args, std::int32_t));  // always 0
  const int field = va_arg(args, int);
  auto* out = va_arg(args, double*);
  return getListNumber(listField, field, out);
}

std::int32_t Host::cbSetListCellText(va_list args) {
  const int listField = va_arg(args, int);
  const std::int32_t line = va_arg(args, std::int32_t);
  const int columnField = va_arg(args, int);
  const int kind = va_arg(args, int);
  const void* data = va_arg(args, const void*);
  return setListCellText(listField, line, columnField, kind, data);
}

std::int32_t Host::cbSetListCellNumber(va_list args) {
  const int listField = va_arg(args, int);
  const std::int32_t line = va_arg(args, std::int32_t);
  const int columnField = va_arg(args, int);
  const auto* value = va_arg(args, const double*);
  return setListCellNumber(listField, line, columnField, value);
}

std::int32_t Host::cbListOp(va_list args) {
  const int operation = va_arg(args, int);
  const int listField = va_arg(args, int);
  const std::int32_t data = va_arg(args, std::int32_t);
  return listOp(operation, listField, data);
}

std::int32_t Host::cbExecute(va_list args) {
  // The 0 that follows the text carries nothing and is not read.
  const auto* callText = va_arg(args, const unsigned char*);
  // The procedure runs inside this callback: it is finished, with any plug-in calls of its own,
  // before the calling plug-in continues.
  return execute(fromPascal(callText)) ? 1 : 0;
}

std::int32_t Host::cbGetListInfo(va_list args) {
  auto* record = va_arg(args, VelunListInfoRecord*);
  return listInfo(record);
}

std::int32_t Host::cbVariable(va_list args) {
  auto* record = va_arg(args, VelunVariableRecord*);
  return variableRequest(record);
}

std::int32_t Host::cbFunctionNumber(va_list args) {
  auto* out = va_arg(args, std::int16_t*);
  return functionNumber(out);
}

std::int32_t Host::cbRequestRecord(va_list args) {
  auto** out = va_arg(args, VelunRequestRecord**);
  return requestRecord(out);
}

std::int32_t Host::cbGetColumnNames(va_list args) {
  const int field = va_arg(args, int);
  const int size = va_arg(args, int);
  char* buffer = va_arg(args, char*);
  return columnNames(field, size, buffer);
}

std::int32_t Host::cbCalculate(va_list args) {
  const auto* calculation = va_arg(args, const unsigned char*);
  const int field = va_arg(args, int);
  return calculate(fromPascal(calculation), field);
}

std::int32_t Host::cbGetListCell(va_list args) {
  const int listField = va_arg(args, int);
  const int kind = va_arg(args, int);
  const std::int32_t maxLength = va_arg(args, std::int32_t);
  auto* pair = va_arg(args, VelunCellPair*);
  return getListCell(listField, kind, maxLength, pair);
}

std::int32_t Host::cbSetListCell(va_list args) {
  const int listField = va_arg(args, int);
  const int kind = va_arg(args, int);
  auto* pair = va_arg(args, VelunCellPair*);
  return setListCell(listField, kind, pair);
}

std::int32_t Host::cbGetArgInfo(va_list args) {
  auto* record = va_arg(args, VelunArgInfoRecord*);
  return argInfo(record);
}

// ---- the typed answers ----

std::int32_t Host::updateWorkingMessage(int count) {
  working_.counter += count;
  return 1;
}

std::int32_t Host::openWorkingMessage(const unsigned char* text) {
  working_.text = fromPascal(text);
  working_.open = true;
  working_.counter = 0;
  ++working_.timesOpened;
  return 1;
}

std::int32_t Host::messageBox(const unsigned char* text) {
  // The hook gets this separate copy, so trimming or clearing the records does not affect the text
  // it is working with.
  std::string box = fromPascal(text);
  messageBoxes_.push_back(box);
  keepLatest(messageBoxes_);
  if (onMessageBox) onMessageBox(box);
  return 1;
}

std::int32_t Host::getNumber(int field, double* out) {
  Value scratch;
  const Value* v = readField(field, scratch);
  // For a field that does not exist, *out is set to 0 as well as the answer, so a plug-in that
  // ignores the answer still reads a defined number.
  if (out == nullptr) return 0;
  *out = v != nullptr ? v->asNumber() : 0;
  return v != nullptr ? 1 : 0;
}

std::int32_t Host::setNumber(int field, const double* value) {
  // The field becomes a number whatever kind it held before; the conversion to the field's own
  // kind is done only in setText.
  Value* target = value != nullptr ? writeField(field) : nullptr;
  if (target == nullptr) return 0;
  *target = Value::num(*value);
  return 1;
}

std::int32_t Host::getListCellValue(int listField, int columnField, int kind, void* destination,
                                    const VelunLinePair* pair) {
  List* list = listOf(listField);
  if (list == nullptr || pair == nullptr) return 0;
  // This property is compared before the column lookup, since it is not the field number of a
  // column. The value is written in the requested kind, with the size limit taken from the pair.
  if (columnField == VELUN_LIST_PROPERTY_LINE_COUNT) {
    return writeValueOut(Value::num(static_cast<double>(list->lineCount())), kind, pair->maxLength,
                         destination, 0);
  }
  // columnIndex counts from 0 and is negative for a field that is not a column, while cell counts
  // columns from 1, hence the + 1.
  const int column = list->columnIndex(columnField);
  const Value* cell = column < 0 ? nullptr : list->cell(column + 1, pair->line);
  if (cell == nullptr) return 0;
  return writeValueOut(*cell, kind, pair->maxLength, destination, 0);
}

std::int32_t Host::getListNumber(int listField, int field, double* out) {
  List* list = listOf(listField);
  if (list == nullptr || out == nullptr) return 0;
  // The line number field gives the line count of this particular list, not the value stored in
  // the variable. For other fields the list only has to exist; their value is read as getNumber
  // would.
  if (field == lineNumberField_) {
    *out = static_cast<double>(list->lineCount());
    return 1;
  }
  Value scratch;
  const Value* v = readField(field, scratch);
  *out = v != nullptr ? v->asNumber() : 0;
  return v != nullptr ? 1 : 0;
}

std::int32_t Host::setListCellText(int listField, std::int32_t line, int columnField, int kind,
                                   const void* data) {
  Value v;
  // Converted before the list is looked at, so unusable data leaves the cell as it was.
  if (!valueFromData(kind, data, v)) return 0;
  return setColumnCell(listField, line, columnField, std::move(v));
}

std::int32_t Host::setListCellNumber(int listField, std::int32_t line, int columnField,
                                     const double* value) {
  if (value == nullptr) return 0;
  return setColumnCell(listField, line, columnField, Value::num(*value));
}

// Common end of both cell setters. The cell takes over the kind of the new value; there is no
// conversion to what it held before.
std::int32_t Host::setColumnCell(int listField, std::int32_t line, int columnField, Value value) {
  List* list = listOf(listField);
  if (list == nullptr) return 0;
  const int column = list->columnIndex(columnField);
  Value* cell = column < 0 ? nullptr : list->cell(column + 1, line);
  if (cell == nullptr) return 0;
  *cell = std::move(value);
  return 1;
}

std::int32_t Host::listOp(int operation, int listField, std::int32_t data) {
  List* list = listOf(listField);
  if (list == nullptr) return 0;
  switch (operation) {
    case VELUN_LISTOP_CLEAR:
      list->lines.clear();
      return 1;
    case VELUN_LISTOP_APPEND:
      list->appendLine();
      return 1;
    case VELUN_LISTOP_SET_LINES:
      // The bounds are tested before the cast, as a negative number would turn into a huge size.
      if (data < 0 || data > kMaxListLines) return 0;
      // New lines get one empty value per column, and shrinking cuts from the end. From 5 lines, a
      // request for 3 drops the last two and a request for 7 adds two empty ones.
      list->lines.resize(static_cast<std::size_t>(data), std::vector<Value>(list->columns.size()));
      return 1;
    default:
      return 0;
  }
}

std::int32_t Host::functionNumber(std::int16_t* out) {
  if (out == nullptr) return 0;
  const Frame* frame = top();
  *out = frame != nullptr ? static_cast<std::int16_t>(frame->functionNumber) : 0;
  return 1;
}

std::int32_t Host::requestRecord(VelunRequestRecord** out) {
  if (out == nullptr) return 0;
  // The plug-in receives the address of the Host's own record and writes its answer straight into
  // it, where describe picks it up. The pointer is good only while that message is being handled.
  const Frame* frame = top();
  *out = frame != nullptr ? frame->request : nullptr;
  return *out != nullptr ? 1 : 0;
}

std::int32_t Host::columnNames(int field, int size, char* buffer) {
  if (buffer == nullptr || size <= 0) return 0;
  std::string names;
  // A list gives its column names joined by commas, such as "Name,City"; another field gives its
  // own name. A number without a variable behind it gives an empty text, which still counts as
  // answered.
  if (List* list = listOf(field)) {
    for (std::size_t i = 0; i < list->columns.size(); ++i) {
      if (i > 0) names += ',';
      names += fieldName(list->columns[i]);
    }
  } else {
    names = fieldName(field);
  }
  // size includes the closing zero: with a size of 4, "Name,City" is cut to "Nam".
  const std::size_t n = std::min(names.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, names.data(), n);
  buffer[n] = 0;
  return 1;
}

std::int32_t Host::calculate(const std::string& calculation, int field) {
  Value out;
  bool ok;
  if (calculator) {
    ok = calculator(calculation, out);
  } else {
    // Without a calculator this is the only calculation that is understood; every other one fails.
    ok = equalsNoCase(trim(calculation), "sys(1)");
    if (ok) out = Value::text(kRuntimeVersion);
  }
  // The target is asked for only after the calculation has worked, so a failed one neither changes
  // the field nor marks the result as set.
  Value* target = ok ? writeField(field) : nullptr;
  if (target == nullptr) return 0;
  *target = std::move(out);
  return 1;
}

std::int32_t Host::getValue(int field, int kind, std::int32_t maxLength, void* destination) {
  Value scratch;
  const Value* v = readField(field, scratch);
  if (v == nullptr) return 0;
  int listField = 0;
  // Needed only for a list reference, where writeValueOut writes a field number instead of a
  // value. For other kinds the number stays 0 and is not used.
  if (kind == VELUN_KIND_LIST_REF) listOf(field, &listField);
  return writeValueOut(*v, kind, maxLength, destination, listField);
}

std::int32_t Host::setText(int field, int kind, const void* data) {
  Value v;
  // Must come before writeField, which marks the result as set: unreadable data would otherwise
  // count as a result.
  if (!valueFromData(kind, data, v)) return 0;
  Value* target = writeField(field);
  if (target == nullptr) return 0;
  // A field keeps its type, as the engine's typed fields do: text written into a binary
  // field is stored as binary and the other way round, text written into a number
  // field is read as a number, and a list field takes no text.
  if ((v.kind == Kind::text && target->kind == Kind::binary) ||
      (v.kind == Kind::binary && target->kind == Kind::text)) {
    v.kind = target->kind;
  } else if (target->kind == Kind::number && (v.kind == Kind::text || v.kind == Kind::binary)) {
    // Passed through a text value first, so that binary bytes are read as a number in the same way
    // as text.
    v = Value::num(Value::text(v.bytes).asNumber());
  } else if (target->kind == Kind::list) {
    return 0;
  }
  *target = std::move(v);
  return 1;
}

std::int32_t Host::getListCell(int listField, int kind, std::int32_t maxLength, VelunCellPair* pair) {
  List* list = listOf(listField);
  if (list == nullptr || pair == nullptr) return 0;
  const std::string name = fromPascal(pair->cellName);
  Value v;
  long column = 0, line = 0;
  if (equalsNoCase(trim(name), "$colcount")) {
    v = Value::num(static_cast<double>(list->columns.size()));
  } else if (equalsNoCase(trim(name), "$linecount")) {
    v = Value::num(static_cast<double>(list->lineCount()));
  } else if (parseCellName(name, &column, &line)) {
    const Value* cell = list->cell(column, line);
    if (cell == nullptr) {
      // Empties a text buffer for a cell that does not exist, so a plug-in that ignores the answer
      // finds an empty text and not what was there before.
      if (kind == VELUN_KIND_TEXT && maxLength > 0 && pair->data) static_cast<char*>(pair->data)[0] = 0;
      return 0;
    }
    v = *cell;
  } else {
    return 0;
  }
  return writeValueOut(v, kind, maxLength, pair->data, 0);
}

std::int32_t Host::setListCell(int listField, int kind, VelunCellPair* pair) {
  List* list = listOf(listField);
  if (list == nullptr || pair == nullptr) return 0;
  long column = 0, line = 0;
  // Only "(column,line)" is accepted here; the count names of getListCell can be read but not
  // written.
  if (!parseCellName(fromPascal(pair->cellName), &column, &line)) return 0;
  Value* cell = list->cell(column, line);
  if (cell == nullptr) return 0;
  Value v;
  if (!valueFromData(kind, pair->data, v)) return 0;
  *cell = std::move(v);
  return 1;
}

std::int32_t Host::variableRequest(VelunVariableRecord* record) {
  if (record == nullptr) return 0;
  // The name ends at the stated length, at the end of the array or at the first zero, whichever
  // comes first, so a wrong length cannot lead outside the record.
  const std::size_t maxName = std::min<std::size_t>(record->nameLength, sizeof record->name - 1);
  const std::string name(record->name, strnlen(record->name, maxName));
  record->answer = 0;
  switch (record->operation) {
    case VELUN_VAR_READ: {
      const Value* v = variable(name);
      if (v == nullptr) {
        record->value = nullptr;
        break;
      }
      // The text is kept in a member because the plug-in gets a bare pointer to it. The next read
      // through this Host overwrites it, so the plug-in has to copy what it wants to keep.
      variableScratch_ = v->asText();
      record->value = variableScratch_.c_str();
      record->answer = VELUN_ANSWER_OK;
      break;
    }
    case VELUN_VAR_WRITE: {
      // A null value is written as an empty text.
      const std::string value = record->value != nullptr ? record->value : "";
      // A refused write leaves the answer at 0 and the variable untouched, so the plug-in can tell
      // it from a successful one.
      if (name.empty() || (variableWriteFilter && !variableWriteFilter(name, value))) break;
      if (setVariable(name, Value::text(value)) != 0) record->answer = VELUN_ANSWER_OK;
      break;
    }
    case VELUN_VAR_CLEAR:
      if (name.empty()) break;
      // Clearing stores an empty text and does not remove the variable, so its field number stays
      // valid. A name not yet known is created by this.
      if (setVariable(name, Value::text("")) != 0) record->answer = VELUN_ANSWER_OK;
      break;
    default:
      break;
  }
  return record->answer;
}

std::int32_t Host::listInfo(VelunListInfoRecord* record) {
  if (record == nullptr) return 0;
  // At 254 the zero written at 1 + length lands at index 255 at most.
  const std::size_t length = std::min<std::size_t>(record->name[0], 254);
  int field = record->field;
  // A name takes precedence over the field number. The number found is written back for the
  // plug-in to use in later requests; for an unknown name it becomes 0 and the request fails.
  if (length > 0) {
    field = findField(std::string(reinterpret_cast<const char*>(record->name + 1), length));
    record->field = static_cast<std::int16_t>(field);
  }
  record->name[1 + length] = 0;
  record->answer = 0;
  Value scratch;
  const Value* v = field != 0 ? readField(field, scratch) : nullptr;
  if (v == nullptr) return 0;
  // An empty value is reported as character, since the record is given no separate kind for it.
  switch (v->kind) {
    case Kind::empty:
    case Kind::text: record->kind = VELUN_LISTINFO_CHARACTER; break;
    case Kind::binary: record->kind = VELUN_LISTINFO_BINARY; break;
    case Kind::number: record->kind = VELUN_LISTINFO_NUMBER; break;
    case Kind::date: record->kind = VELUN_LISTINFO_DATE; break;
    case Kind::time: record->kind = VELUN_LISTINFO_TIME; break;
    case Kind::list: record->kind = VELUN_LISTINFO_LIST; break;
  }
  record->answer = VELUN_ANSWER_OK;
  return record->answer;
}

// Tells the type of an argument or other field by its present content, not by a declaration. On
// failure the record is not changed. Date and time share one type here, whereas listInfo tells
// them apart.
std::int32_t Host::argInfo(VelunArgInfoRecord* record) {
  if (record == nullptr) return 0;
  Value scratch;
  const Value* v = readField(record->field, scratch);
  if (v == nullptr) return 0;
  switch (v->kind) {
    case Kind::empty:
    case Kind::text: record->dataType = VELUN_TYPE_CHARACTER; break;
    case Kind::binary: record->dataType = VELUN_TYPE_BINARY; break;
    case Kind::number: record->dataType = VELUN_TYPE_NUMBER; break;
    case Kind::date:
    case Kind::time: record->dataType = VELUN_TYPE_DATETIME; break;
    case Kind::list: record->dataType = VELUN_TYPE_LIST; break;
  }
  return 1;
}

}  // namespace velun::host
