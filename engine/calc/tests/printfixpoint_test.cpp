// Compile, print, compile: for random calculations, with names that the notation
// reads mixed among numbers, texts, operators and functions, the printed text
// compiles to the same tokens as the original text. The generator is seeded, so every
// run makes the same calculations.
//
// The names are drawn item by item: plain names, names with inner blanks, quoted names
// that read as something else without their quotes (digits, function names, variables,
// blanks at the ends, separators, quotes), empty and blank-only items, item numbers,
// calculated names and parameter lists; a "/" before a path that begins with a quote
// is written with a blank between them, as the compiler needs it.
#include <bitset>
#include <random>
#include <string>
#include <vector>

#include "engine/calc/calccompile.h"
#include "engine/calc/calcprint.h"
#include "engine/calc/tests/calctest.h"

using namespace calctest;

namespace {

// What a calculation's names hold, for the coverage count.
enum class feature : std::size_t {
  quotedDigits,
  quotedFunctionName,
  quotedVariableName,
  blankInName,
  emptyItem,
  slashBeforeQuote,
  count
};
using features = std::bitset<static_cast<std::size_t>(feature::count)>;

class calcWriter {
public:
  explicit calcWriter(std::uint32_t seed) : random_(seed) {}

  // A calculation of at most `depth` levels; `drawn` collects what its names hold.
  std::string calculation(int depth) {
    drawn_.reset();
    return expression(depth);
  }
  const features& drawn() const { return drawn_; }

private:
  void note(feature f) { drawn_.set(static_cast<std::size_t>(f)); }

  std::string expression(int depth) {
    if (depth <= 0) return operand();
    switch (pick(7)) {
      case 0:
        return expression(depth - 1) + "/" + joined("/", quotedPath());
      case 1: {
        const std::string left = expression(depth - 1);
        const std::string op = binaryOperator();
        const std::string right = expression(depth - 1);
        return left + op + joined(op, right);
      }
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

  // `right` after the operator: a "/" and a quote that begins the operand would read
  // as a quote, so a blank keeps them apart.
  std::string joined(const std::string& op, const std::string& right) {
    if (op == "/" && right.rfind("//", 0) == 0) {
      note(feature::slashBeforeQuote);
      return " " + right;
    }
    return right;
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  template <std::size_t N>
  const char* oneOf(const char* const (&table)[N]) {
    return table[pick(static_cast<int>(N))];
  }

  std::string binaryOperator() {
    static const char* const ops[] = {"+", "-", "*", "/", ">", "<", "<>", "=", ">=", "<=", "&", "|"};
    return oneOf(ops);
  }

  // One item of a path. `first`: the path's first item, which a calculation reads
  // only when it is a name (a number or an empty item there would be no path).
  std::string pathItem(bool first) {
    switch (pick(first ? 8 : 11)) {
      case 0: {
        static const char* const plain[] = {"foo", "bar", "Abc_1", "x", "pupils", "n#%?", "a$b",
                                            "\xE9t\xE9"};
        return oneOf(plain);
      }
      case 1: {
        note(feature::blankInName);
        static const char* const blanks[] = {"first name", "a  b", "x y z"};
        return oneOf(blanks);
      }
      case 2: {
        note(feature::quotedDigits);
        static const char* const digits[] = {"//5//", "//0//", "//12 34//", "//99999999999//",
                                             "//007//", "//1abc//"};
        return oneOf(digits);
      }
      case 3: {
        note(feature::quotedFunctionName);
        static const char* const functions[] = {"//con//", "//abs//", "//MID//", "//X12//",
                                                "//pick//", "//selectnames//"};
        return oneOf(functions);
      }
      case 4: {
        static const char* const quoted[] = {"//a.b//", "//x y//", "// lead//", "//trail //",
                                             "//a(b//", "//$name//", "//a/b//", "//a-b//",
                                             "//a,b//", "//'q'//", "//a]b//"};
        const std::string q = oneOf(quoted);
        if (q == "//x y//" || q == "// lead//" || q == "//trail //") note(feature::blankInName);
        return q;
      }
      case 5: {
        // A variable of every scope: unquoted it would be the variable itself.
        note(feature::quotedVariableName);
        static const char* const variables[] = {"//#1//", "//#S1//", "//#L1//"};
        return oneOf(variables);
      }
      case 6:
        note(feature::emptyItem);
        return "////";
      case 7:
        return "item[" + std::to_string(pick(10)) + "+x]";
      case 8:
        note(feature::emptyItem);
        return pick(2) == 0 ? "" : " ";
      case 9:
        return std::to_string(pick(100));
      default:
        return "$count";
    }
  }

  // A path of one to four items, each maybe with a short parameter list; with
  // `quotedFirst` its first item is a quoted name.
  std::string notationPath(bool quotedFirst = false) {
    const int items = 1 + pick(4);
    std::string path;
    for (int i = 0; i < items; ++i) {
      if (i > 0) path += ".";
      path += i == 0 && quotedFirst ? quotedItem() : pathItem(i == 0);
      if (pick(6) == 0) path += "(" + arguments(0, 1 + pick(2)) + ")";
    }
    return path;
  }

  std::string quotedItem() {
    for (;;) {
      std::string item = pathItem(true);
      if (item.rfind("//", 0) == 0) return item;
    }
  }

  std::string quotedPath() { return notationPath(true); }

  // Names nothing defines, so the notation reads them.
  std::string notationName() {
    if (pick(4) == 0) {
      static const char* const names[] = {
          "foo", "foo.bar", "//a.b//", "pupils.//first name//", "a.b.c", "nosuchfn(1)",
          "item[1+2]", "//x y//.z", "Abc_1", "list.$count"};
      return oneOf(names);
    }
    return notationPath();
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
  features drawn_;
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
  constexpr int calculations = 6000;
  calcWriter writer(4301);
  frefscope scope;
  int compiled = 0;
  int withNames = 0;
  std::vector<int> withFeature(static_cast<std::size_t>(feature::count), 0);
  for (int i = 0; i < calculations; ++i) {
    const std::string text = writer.calculation(1 + i % 4);
    std::string tokens;
    compileError error;
    if (compileText(text, tokens, error) != 0) continue;
    ++compiled;
    if (tokens.find(static_cast<char>(tokNotationPath)) != std::string::npos) ++withNames;
    for (std::size_t f = 0; f < withFeature.size(); ++f)
      if (writer.drawn().test(f)) ++withFeature[f];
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
  // The generator writes calculations the compiler takes, most of them with names, and
  // each kind of name in hundreds of them.
  EXPECT_GT(compiled, 5000);
  EXPECT_GT(withNames, compiled / 2);
  for (std::size_t f = 0; f < withFeature.size(); ++f)
    EXPECT_GT(withFeature[f], 500) << "feature " << f;
}

}  // namespace
