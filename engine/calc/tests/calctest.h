// Shared helpers of the calculation tests: an engine started the way the driver's
// load starts it (with the calculation layer's services), and a small writer of
// text-form token streams.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/context/curcontext.h"
#include "engine/context/taskinst.h"
#include "engine/base/fval.h"
#include "engine/base/enginestart.h"
#include "engine/calc/calceval.h"
#include "engine/calc/calcparam.h"
#include "engine/calc/calctokens.h"
#include "engine/store/storeservices.h"
#include "platform/testsupport/testsupport.h"

namespace calctest {

// A scratch settings folder and a started engine for the object's life.
class engine {
public:
  engine() {
    installStoreServices();
    installContextServices();
    installCalcServices();
    main_ = taskinst::makeMain();
    engineStart();
  }
  ~engine() {
    engineStop();
    main_.reset();
    uninstallContextServices();
    resetEngineServices();
  }
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;
  const std::string& folder() const { return folder_; }

private:
  velun::test::TempDir scratch_{"velun-calc-"};
  std::string folder_ = scratch_.str();
  velun::test::ScopedEnv config_{"VELUN_CONFIG_DIR", folder_};
  std::unique_ptr<taskinst> main_;
};

// ---- writing text-form streams ----
inline std::string O(int code) {
  if (code >= 0 && code <= 0x20) return std::string(1, static_cast<char>(code));
  return std::string{'}', static_cast<char>((code >> 8) & 0xff), static_cast<char>(code & 0xff)};
}
inline std::string L(const std::string& literal) { return literal; }
inline std::string S(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out + "'";
}
// A call whose code is written as `code` (O(code), or a one-byte form).
inline std::string call(const std::string& code, std::initializer_list<std::string> args) {
  std::string out = code;
  bool first = true;
  for (const std::string& a : args) {
    if (!first) out += O(opSeparator);
    out += a;
    first = false;
  }
  return out + O(opClose);
}
inline std::string F(int code, std::initializer_list<std::string> args) {
  return call(O(code), args);
}
inline std::string B(const std::string& inner) { return O(opOpen) + inner + O(opClose); }
inline std::string done(const std::string& expression) { return expression + O(opEnd); }

inline const std::uint8_t* bytesOf(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

inline std::string textOf(fval& v) {
  const std::uint8_t* p = nullptr;
  std::int32_t n = 0;
  v.getChars(csNative, p, n);
  return n > 0 ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
               : std::string();
}

inline double numberOf(fval& v) {
  double x = 0;
  int d = 0;
  bool ok = false;
  v.getNumber(x, d, ok);
  return x;
}

// Evaluates a text-form stream.
inline errnum evalText(const std::string& stream, fval& out) {
  std::int32_t end = static_cast<std::int32_t>(stream.size());
  frefscope scope;
  return calcEvaluate(0, scope, bytesOf(stream), 0, end, out, false);
}

// Precompiles and evaluates the packed form; the packed stream is freed again.
inline errnum evalPacked(const std::string& stream, fval& out, bool& precompiled) {
  std::vector<std::uint8_t> packed;
  int kind = 0;
  frefscope scope;
  precompiled = calcPrecompile(scope, pkCalculation, bytesOf(stream),
                               static_cast<std::int32_t>(stream.size()), kind, packed, false);
  if (!precompiled) return 0;
  std::int32_t end = static_cast<std::int32_t>(packed.size());
  const errnum e = calcEvaluate(0, scope, packed.data(), 0, end, out, true);
  valueFreeData(packed.data(), kind, static_cast<std::int32_t>(packed.size()));
  return e;
}

}  // namespace calctest
