// Printing notation token paths inside method lines: raw pieces, with the calculations
// inside calculated names printed as text.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/calc/calccompile.h"
#include "engine/calc/calcmethodtext.h"
#include "engine/calc/notationprint.h"
#include "engine/calc/tests/calctest.h"

using namespace calctest;

namespace {

// Keeps an engine alive around each test body: gtest builds a new fixture object for every test
// and destroys it afterwards.
class NotationPrintTest : public ::testing::Test {
protected:
  engine started;
};

// Compiles the whole text as a calculation and returns its tokens. A failed EXPECT doesn't stop
// the caller, which is why the first test also checks that the result isn't empty before it reads
// the first byte.
std::vector<std::uint8_t> compiledPath(const std::string& text) {
  std::vector<std::uint8_t> out;
  compileError error;
  std::int32_t end = static_cast<std::int32_t>(text.size());
  frefscope scope;
  EXPECT_EQ(textCompiler::compileCalc(scope, bytesOf(text), 0, end, std::string(), error, out), 0);
  return out;
}

TEST_F(NotationPrintTest, CalculatedNamesPrintTheirCalculations) {
  const std::vector<std::uint8_t> path = compiledPath("col[2+3]b.z");
  ASSERT_FALSE(path.empty());
  // A compiled notation begins with the byte 126, and printTokens expects the position to stand on
  // it.
  ASSERT_EQ(path[0], 126);
  frefscope scope;
  methodText printed;
  std::int32_t position = 0;
  ASSERT_TRUE(notation::printTokens(printed, scope, path.data(), position,
                                    static_cast<std::int32_t>(path.size())));
  EXPECT_EQ(position, static_cast<std::int32_t>(path.size()));
  const std::string text = printed.text();
  // The literal is split after \x01 because a hex escape takes in as many hex digits as follow;
  // written in one piece, the '2' would become part of the escape.
  EXPECT_NE(text.find(std::string("col\x01") + "2+3]b"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 1), "z");

  // Measuring covers exactly the path's bytes.
  methodText map = methodText::measuring(static_cast<std::int32_t>(path.size()));
  // The first print moved the position to the end of the path, so it has to go back before the
  // same bytes are measured.
  position = 0;
  ASSERT_TRUE(notation::printTokens(map, scope, path.data(), position,
                                    static_cast<std::int32_t>(path.size())));
  EXPECT_EQ(map.position(), static_cast<std::int32_t>(path.size()));
}

TEST_F(NotationPrintTest, DamagedPathsAreRefused) {
  const std::vector<std::uint8_t> path = compiledPath("pupils.name");
  frefscope scope;
  methodText out;
  std::int32_t position = 0;
  // Cut inside the last token.
  EXPECT_FALSE(notation::printTokens(out, scope, path.data(), position,
                                     static_cast<std::int32_t>(path.size()) - 1));
  // The first byte isn't 126, so this must be refused at once, with the position untouched.
  const std::uint8_t notAPath[] = {1, 2, 3};
  position = 0;
  EXPECT_FALSE(notation::printTokens(out, scope, notAPath, position, 3));
  EXPECT_EQ(position, 0);
}

}  // namespace

#include "engine/calc/evalcontext.h"

namespace {

// Runs the real calculation compiler on a parameter held as text: "1+2" compiles to tokens that
// evaluate to 3.
TEST_F(NotationPrintTest, ParametersCompileAsCommandParameters) {
  auto item = notation::notationItem::make(notation::itemKind::generic, nullptr, 0);
  notation::evalContext ctx(item.get());
  fval text;
  text.setChars(csNative, "1+2", 3);
  ctx.setSingleParameter(text);
  std::vector<std::uint8_t> tokens;
  std::int32_t errorStart = -1;
  std::int32_t errorEnd = -1;
  // Parameters are numbered from 1, so this asks for the single parameter set above.
  ASSERT_EQ(ctx.compileParameter(1, pkCalculation, tokens, errorStart, errorEnd), 0);
  cachedfval v;
  ASSERT_EQ(evalText(std::string(tokens.begin(), tokens.end()), v), 0);
  EXPECT_EQ(numberOf(v), 3);
  fval bad;
  bad.setChars(csNative, "1+//x", 5);
  ctx.setSingleParameter(bad);
  EXPECT_EQ(ctx.compileParameter(1, pkCalculation, tokens, errorStart, errorEnd), 837);
  // The position counts from the start of the parameter's text: in "1+//x" the unclosed quote
  // opens at index 2.
  EXPECT_EQ(errorStart, 2);
}

}  // namespace
