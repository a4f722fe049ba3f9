// QUTIL.so: base64 ("UU") and CGI encoding for engine procedures, and WebDevError,
// which names the engine procedure that every external runs on errors.
//
//   n  function     arguments                                result
//   1  UUEncode     source (character or binary),            none; the destination
//                   destination variable (character/binary)  receives the base64 text
//   2  UUDecode     source (character or binary base64),     none; the destination
//                   destination variable (character/binary)  receives the bytes
//   3  WebDevError  name of the error procedure              none
//   4  CGIEncode    text                                     the encoded text
//   5  CGIDecode    text                                     the decoded text
//
// Errors (through the error procedure or a message box): 501 wrong argument type, 502
// argument not described by the host, 503 wrong number of arguments, 1010 no memory,
// 1011 the error procedure could not be stored, 1012 CGIEncode text over 4096
// characters.
//
// Character values are fetched and stored through length-carrying blocks, so a zero
// byte inside a value (decoded base64, "%00") is kept rather than ending the text.
#include <cstdint>
#include <string>
#include <string_view>

#include "externals/common/args.h"
#include "externals/common/entry.h"
#include "externals/common/errortexts.h"
#include "externals/common/hostabi.h"
#include "externals/common/hostcalls.h"
#include "externals/common/weberror.h"
#include "externals/qutil/codec.h"

namespace {

using namespace velun::ext;

// The longest text CGIEncode takes.
constexpr std::uint32_t kMaxCgiEncodeLength = 4096;

// Fetches argument `n` as character or binary data. Reports and returns false on
// failure; `binary` tells which kind the argument is.
bool fetchStream(const Call& call, unsigned n, std::string& data, bool* binary) {
  const ArgDescription d = describeArg(argField(n), call.cb);
  if (!d.answered) {
    reportWebErrorf(kErrObtainArg, call.functionName, 0, call.cb, VELUN_TEXT_502, n);
    return false;
  }
  if (d.kind != VELUN_LISTINFO_CHARACTER && d.kind != VELUN_LISTINFO_BINARY) {
    reportWebErrorf(kErrInvalidArgType, call.functionName, 0, call.cb, VELUN_TEXT_501, "Stream", n);
    return false;
  }
  *binary = d.kind == VELUN_LISTINFO_BINARY;
  return fetchArgBlock(call, n, *binary ? VELUN_KIND_BINARY_BLOCK : VELUN_KIND_TEXT_BLOCK, data);
}

// Stores `data` into destination argument 2, as character or binary as the argument is.
void storeDestination(const Call& call, const std::string& data) {
  const ArgDescription d = describeArg(argField(2), call.cb);
  if (!d.answered) {
    reportWebErrorf(kErrObtainArg, call.functionName, 0, call.cb, VELUN_TEXT_502, 2u);
    return;
  }
  if (d.kind == VELUN_LISTINFO_CHARACTER) {
    setBlockValue(argField(2), VELUN_KIND_TEXT_BLOCK, data, call.cb);
  } else if (d.kind == VELUN_LISTINFO_BINARY) {
    setBlockValue(argField(2), VELUN_KIND_BINARY_BLOCK, data, call.cb);
  } else {
    reportWebErrorf(kErrInvalidArgType, call.functionName, 0, call.cb, VELUN_TEXT_501, "UU", 2u);
  }
}

// UUEncode and UUDecode: argument 1 through `convert` into destination argument 2.
void uuConvert(const Call& call, std::string (*convert)(std::string_view)) {
  // The destination is emptied before any check, so it is empty after a failure.
  setTextValue(argField(2), "", call.cb);
  if (!checkArgCount(call.functionName, 2, 2, call.cb)) return;
  std::string data;
  bool binary = false;
  if (!fetchStream(call, 1, data, &binary)) return;
  storeDestination(call, convert(data));
}

void uuEncode(const Call& call) { uuConvert(call, velun::qutil::base64Encode); }

void uuDecode(const Call& call) { uuConvert(call, velun::qutil::base64Decode); }

// Fetches the one character argument of the CGI functions; `maxLength` 0 means no
// limit. Reports and returns false on failure.
bool fetchCgiText(const Call& call, std::uint32_t maxLength, std::string& text) {
  if (!checkArgCount(call.functionName, 1, 1, call.cb)) return false;
  const ArgDescription d = describeArg(argField(1), call.cb);
  if (!d.answered) {
    reportWebErrorf(kErrObtainArg, call.functionName, 0, call.cb, VELUN_TEXT_502, 1u);
    return false;
  }
  if (d.kind != VELUN_LISTINFO_CHARACTER) {
    reportWebErrorf(kErrInvalidArgType, call.functionName, 0, call.cb, VELUN_TEXT_501, "Stream", 1u);
    return false;
  }
  std::uint32_t length = 0;
  if (!valueLength(argField(1), &length, call.cb)) {
    reportWebErrorf(kErrObtainArg, call.functionName, 0, call.cb, VELUN_TEXT_502, 1u);
    return false;
  }
  if (maxLength != 0 && length > maxLength) {
    reportWebErrorf(kErrInvalid, call.functionName, 0, call.cb, VELUN_TEXT_1012, "Stream (too large)", 1u);
    return false;
  }
  return fetchArgBlock(call, 1, VELUN_KIND_TEXT_BLOCK, text);
}

// CGIEncode keeps letters, digits and * - . _ only: a "+" is encoded as well, since every
// decoder (CGIDecode among them) reads a bare "+" back as a blank.
constexpr unsigned kCgiEncodeKeeps = velun::qutil::kCgiClass1;

void cgiEncodeFunction(const Call& call) {
  setTextValue(VELUN_FIELD_RESULT, "", call.cb);
  std::string text;
  if (!fetchCgiText(call, kMaxCgiEncodeLength, text)) return;
  setBlockValue(VELUN_FIELD_RESULT, VELUN_KIND_TEXT_BLOCK,
                velun::qutil::cgiEncode(text, kCgiEncodeKeeps), call.cb);
}

void cgiDecodeFunction(const Call& call) {
  setTextValue(VELUN_FIELD_RESULT, "", call.cb);
  std::string text;
  if (!fetchCgiText(call, 0, text)) return;
  setBlockValue(VELUN_FIELD_RESULT, VELUN_KIND_TEXT_BLOCK, velun::qutil::cgiDecode(text), call.cb);
}

// Writes the error procedure's name into WEBDEVERROR; true when the host took it.
bool storeErrorProcedure(const std::string& name, VelunHostCallback cb) {
  VelunVariableRecord record{};
  const std::size_t n = std::char_traits<char>::length(kErrorProcVariable);
  record.nameLength = static_cast<unsigned char>(n);
  std::char_traits<char>::copy(record.name, kErrorProcVariable, n + 1);
  record.operation = VELUN_VAR_WRITE;
  record.value = name.c_str();
  return hostVariable(&record, cb) == VELUN_ANSWER_OK;
}

void webDevError(const Call& call) {
  if (!checkArgCount(call.functionName, 1, 1, call.cb)) return;
  const ArgDescription d = describeArg(argField(1), call.cb);
  if (!d.answered) {
    reportWebErrorf(kErrObtainArg, call.functionName, 0, call.cb, VELUN_TEXT_502, 1u);
    return;
  }
  if (d.kind != VELUN_LISTINFO_CHARACTER) {
    reportWebErrorf(kErrInvalidArgType, call.functionName, 0, call.cb, VELUN_TEXT_501, "Velun Procedure", 1u);
    return;
  }
  std::string name;
  if (!fetchArgBlock(call, 1, VELUN_KIND_TEXT_BLOCK, name)) return;
  // An empty name clears the error procedure. A refused write is tried once more with
  // the same name.
  if (storeErrorProcedure(name, call.cb) || storeErrorProcedure(name, call.cb)) return;
  reportWebErrorf(kErrSetCallback, call.functionName, 0, call.cb, VELUN_TEXT_1011, name.c_str());
}

const FunctionEntry kFunctions[] = {
    {"UUEncode", uuEncode, 1, "", "([Character | Binary],[UUChars | UUBinary])"},
    {"UUDecode", uuDecode, 1, "", "([UUChars | UUBinary],[Character | Binary])"},
    {"WebDevError", webDevError, 1, "", "(VelunProc)"},
    {"CGIEncode", cgiEncodeFunction, 1, "Character", "(Character)"},
    {"CGIDecode", cgiDecodeFunction, 1, "Character", "(Character)"},
};

const ExternalModule kModule{kFunctions, sizeof kFunctions / sizeof kFunctions[0],
                             /*ignoreCallsUntilLoaded=*/true, nullptr, nullptr};

ModuleState moduleState;

const char* const kDeclarations[] = {
    "UUEncode(stream):1531222431",  "UUDecode(stream):1531222432",  "WebDevError(proc):1531222433",
    "CGIEncode(stream):1531222434", "CGIDecode(stream):1531222435",
};

}  // namespace

VELUN_DEFINE_EXTERNAL_ENTRY(UUEncode, kDeclarations, kModule, moduleState)
