// Compile, print, compile: for random calculations, with names that the notation
// reads mixed among numbers, texts, operators and functions, the printed text
// compiles to the same tokens as the original text. The generator is seeded, so every
// run makes the same calculations.
#include <random>
#include <string>
#include <vector>

#include "engine/calc/calccompile.h"
#include "engine/calc/calcprint.h"
#include "engine/calc/tests/calctest.h"

using namespace calctest;

namespace {

class calcWriter {
public:
  explicit calcWriter(std::uint32_t seed) : random_(seed) {}

  std::string expression(int depth) {
    if (depth <= 0) return operand();
    switch (pick(7)) {
      case 0:
      case 1:
        return expression(depth - 1) + binaryOperator() + expression(depth - 1);
      case 2:
        return "(" + expression(depth - 1) + ")";
      case 3:
        return "-" + operand();
      case 4:
        return call(depth - 1);
      default:
        return operand();
    }
  }

private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  template <std::size_t N>
  const char* oneOf(const char* const (&table)[N]) {
    return table[pick(static_cast<int>(N))];
  }

  std::string binaryOperator() {
    static const char* const ops[] = {"+", "-", "*", "/", ">", "<", "<>", "=", ">=", "<=", "&", "|"};
    return oneOf(ops);
  }

  // Names nothing defines, so the notation reads them: plain, paths, quoted,
  // with parameters and with a calculated part.
  std::string notationName() {
    static const char* const names[] = {
        "foo", "foo.bar", "//a.b//", "pupils.//first name//", "a.b.c", "nosuchfn(1)",
        "item[1+2]", "//x y//.z", "Abc_1", "list.$count"};
    return oneOf(names);
  }

  std::string operand() {
    switch (pick(6)) {
      case 0:
        return std::to_string(pick(1000));
      case 1: {
        static const char* const numbers[] = {"1.5", ".25", "1e5", "2E-3", "1e100", "0.001"};
        return oneOf(numbers);
      }
      case 2: {
        static const char* const texts[] = {"'abc'", "'it''s'", "\"say \"\"hi\"\"\"", "''",
                                            "\"it's\"", "'a,b'"};
        return oneOf(texts);
      }
      default:
        return notationName();
    }
  }

  std::string arguments(int depth, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i > 0 ? "," : "") + expression(depth);
    return out;
  }

  std::string call(int depth) {
    switch (pick(9)) {
      case 0: return "abs(" + arguments(depth, 1) + ")";
      case 1: return "mid(" + arguments(depth, 3) + ")";
      case 2: return "con(" + arguments(depth, 1 + pick(4)) + ")";
      case 3: return "max(" + arguments(depth, 1 + pick(3)) + ")";
      case 4: return "pick(" + arguments(depth, 2 + pick(3)) + ")";
      case 5: return "pos(" + arguments(depth, 2) + ")";
      case 6: return "jst(" + arguments(depth, 2) + ")";
      case 7: return "nam(" + notationName() + ")";
      default: return "selectnames(" + notationName() + "," + notationName() + ")";
    }
  }

  std::mt19937 random_;
};

class PrintFixpointTest : public ::testing::Test {
protected:
  engine started;
};

errnum compileText(const std::string& text, std::string& tokens, compileError& error) {
  std::vector<std::uint8_t> out;
  std::int32_t end = static_cast<std::int32_t>(text.size());
  frefscope scope;
  const errnum e = textCompiler::compileCalc(scope, bytesOf(text), 0, end, std::string(), error, out);
  tokens.assign(out.begin(), out.end());
  return e;
}

TEST_F(PrintFixpointTest, PrintedCalculationsCompileToTheSameTokens) {
  constexpr int calculations = 1500;
  calcWriter writer(4301);
  frefscope scope;
  int compiled = 0;
  int withNames = 0;
  for (int i = 0; i < calculations; ++i) {
    const std::string text = writer.expression(1 + i % 4);
    std::string tokens;
    compileError error;
    if (compileText(text, tokens, error) != 0) continue;
    ++compiled;
    if (tokens.find(static_cast<char>(tokNotationPath)) != std::string::npos) ++withNames;
    const std::string printed =
        textPrinter::calcText(scope, bytesOf(tokens), static_cast<std::int32_t>(tokens.size()));
    std::string again;
    ASSERT_EQ(compileText(printed, again, error), 0)
        << text << " printed as " << printed << ": error " << error.number << " at "
        << error.start;
    ASSERT_EQ(again, tokens) << text << " printed as " << printed;
    // The printed text is itself a fixpoint of printing.
    EXPECT_EQ(textPrinter::calcText(scope, bytesOf(again), static_cast<std::int32_t>(again.size())),
              printed);
  }
  // The generator writes calculations the compiler takes, most of them with names.
  EXPECT_GT(compiled, calculations * 9 / 10);
  EXPECT_GT(withNames, compiled / 2);
}

}  // namespace
