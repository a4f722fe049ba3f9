/*
 * Keeps the single slot through which calculation text reaches a compiler, with a fallback object
 * that fails each compile and fills in the error. Installing only swaps a pointer, and the
 * returned predecessor lets a caller put it back later.
 */
#include "engine/calc/calccompiler.h"

#include <string>

#include "engine/base/charset.h"

namespace {

class noCompiler final : public calcTextCompiler {
public:
  bool compile(const frefscope&, std::uint8_t, const std::uint8_t*, std::int32_t,
               std::vector<std::uint8_t>& tokens, calcCompileError& error) override {
    tokens.clear();
    error.position = 0;
    error.length = 0;
    error.number = 1261;
    error.message.assignCString("calculation text cannot be compiled by the driver", csAnsi);
    return false;
  }
};

noCompiler defaultCompiler;
calcTextCompiler* installed = nullptr;

}  // namespace

calcTextCompiler& calcCompiler() noexcept {
  return installed != nullptr ? *installed : static_cast<calcTextCompiler&>(defaultCompiler);
}

calcTextCompiler* installCalcCompiler(calcTextCompiler* compiler) noexcept {
  calcTextCompiler* before = installed;
  installed = compiler;
  return before;
}

void calcNotifyCompileError(const calcCompileError& error) {
  const std::string head =
      std::to_string(error.position) + ":" + std::to_string(error.length) + ":";
  // The text is edited in place through the reference: position 4 and length 2 first replace it
  // with "4:2:", then the message follows in its own charset.
  shortstr& text = currentErrorText();
  text.assignBuffer(head.data(), static_cast<int>(head.size()), csAnsi);
  text.appendBuffer(error.message.data(), error.message.length(), error.message.charset());
}
