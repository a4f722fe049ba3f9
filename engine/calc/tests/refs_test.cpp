// Field references in calculations: # variables read through the data context in the
// text and packed forms, FLD, NAM, EVALF's store-back and reference parameters.
#include "engine/calc/calccompiler.h"
#include "engine/calc/calcfunctions.h"
#include "engine/calc/tests/calctest.h"
#include "engine/store/datacontext.h"

using namespace calctest;

namespace {

constexpr std::int32_t hashVarsGroup = 100;
const std::string hash1 = "\xE4\x01";   // #1, short token
const std::string hash64 = "\xE4\x40";  // #S1 (number 64), a long text variable

class RefTest : public ::testing::Test {
protected:
  void SetUp() override {
    set(1, 2.5);
  }
  void set(std::int16_t n, double x) {
    fref ref;
    ref.setDirect(hashVarsGroup, n);
    fval v;
    v.setNumber(x, 2);
    curPutFieldValue(ref, v);
  }
  void setText(std::int16_t n, const std::string& t) {
    fref ref;
    ref.setDirect(hashVarsGroup, n);
    fval v;
    v.setChars(csNative, t.data(), static_cast<std::int32_t>(t.size()));
    curPutFieldValue(ref, v);
  }
  std::string get(std::int16_t n) {
    fref ref;
    ref.setDirect(hashVarsGroup, n);
    cachedfval v;
    curGetFieldValue(ref, 127, noSubtype, v);
    return textOf(v);
  }
  engine started;
  frefscope scope;
};

TEST_F(RefTest, VariablesInBothForms) {
  const std::string stream = done(hash1 + O(opMultiply) + L("4"));
  cachedfval v;
  ASSERT_EQ(evalText(stream, v), 0);
  EXPECT_EQ(numberOf(v), 10);
  bool precompiled = false;
  cachedfval p;
  ASSERT_EQ(evalPacked(stream, p, precompiled), 0);
  ASSERT_TRUE(precompiled);
  EXPECT_EQ(numberOf(p), 10);
  // The packed form reads the variable when it is evaluated, not when it was made.
  std::vector<std::uint8_t> packed;
  int kind = 0;
  ASSERT_TRUE(calcPrecompile(scope, pkCalculation, bytesOf(stream),
                             static_cast<std::int32_t>(stream.size()), kind, packed, false));
  set(1, 3);
  std::int32_t end = static_cast<std::int32_t>(packed.size());
  cachedfval later;
  ASSERT_EQ(calcEvaluate(0, scope, packed.data(), 0, end, later, true), 0);
  EXPECT_EQ(numberOf(later), 12);
  valueFreeData(packed.data(), kind, static_cast<std::int32_t>(packed.size()));
}

TEST_F(RefTest, ReferenceParameters) {
  cachedfval v;
  evaluateParameter(currentContext(), scope, pkReference, bytesOf(hash1), 2, 127, noSubtype, v);
  EXPECT_EQ(numberOf(v), 2.5);
  // #1 shows no decimals (a number variable of 0 places) when made text.
  cachedfval w;
  evaluateParameter(currentContext(), scope, pkCalculation, bytesOf(hash1), 2, ftChar, 0, w);
  EXPECT_EQ(w.type(), ftChar);
  EXPECT_EQ(textOf(w), "3");
  // A calculation's result stored into a field.
  fref target;
  target.setDirect(hashVarsGroup, 2);
  const std::string sum = done(hash1 + O(opAdd) + L("1"));
  evaluateCalcParam(scope, target, pkCalculation, bytesOf(sum),
                    static_cast<std::int32_t>(sum.size()));
  fref second;
  second.setDirect(hashVarsGroup, 2);
  cachedfval stored;
  curGetFieldValue(second, 127, noSubtype, stored);
  EXPECT_EQ(numberOf(stored), 3.5);
}

TEST_F(RefTest, FldFindsAVariableByName) {
  cachedfval v;
  ASSERT_EQ(evalText(done(F(fnFld, {S("#"), L("1")})), v), 0);
  EXPECT_EQ(numberOf(v), 2.5);
}

TEST_F(RefTest, EvalfStoresTheTokenFormIntoItsVariable) {
  // A compiler standing in for the later layer: "1+2" becomes its tokens.
  class fixedCompiler final : public calcTextCompiler {
  public:
    bool compile(const frefscope&, std::uint8_t, const std::uint8_t* text, std::int32_t length,
                 std::vector<std::uint8_t>& tokens, calcCompileError& error) override {
      if (std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)) !=
          "1+2") {
        error.position = 1;
        error.length = 2;
        error.message.assignCString("no", csAnsi);
        return false;
      }
      const std::string t = L("1") + O(opAdd) + L("2");
      tokens.assign(t.begin(), t.end());
      return true;
    }
  } compiler;
  calcTextCompiler* before = installCalcCompiler(&compiler);
  setText(64, "1+2");
  cachedfval v;
  ASSERT_EQ(evalText(done(F(fnEvalf, {hash64})), v), 0);
  EXPECT_EQ(numberOf(v), 3);
  EXPECT_EQ(get(64), std::string("\x01") + L("1") + O(opAdd) + L("2"));
  // The stored token form evaluates directly the next time.
  cachedfval again;
  ASSERT_EQ(evalText(done(F(fnEvalf, {hash64})), again), 0);
  EXPECT_EQ(numberOf(again), 3);
  // A tokenising error: 1261, the notification in the current error text.
  setText(64, "1+");
  cachedfval bad;
  EXPECT_EQ(evalText(done(F(fnEval, {hash64})), bad), calcErrEval);
  EXPECT_EQ(currentErrorText().str(), "1:2:no");
  installCalcCompiler(before);
}

TEST_F(RefTest, ATokenFormThatEvaluatesItselfEnds) {
  // #S1 holds the token form of EVAL(#S1).
  setText(64, std::string("\x01") + O(fnEval) + hash64 + O(opClose));
  cachedfval v;
  EXPECT_EQ(evalText(done(F(fnEval, {hash64})), v), errCalculationTooComplex);
}

TEST_F(RefTest, ScopeOfTheLastParameterIsKept) {
  frefscope s;
  s.classIdent = 7;
  cachedfval v;
  evaluateParameter(currentContext(), s, pkPlainText, bytesOf(std::string("x")), 1, 127,
                    noSubtype, v);
  EXPECT_EQ(currentTaskContext()->lastScope.classIdent, 7);
}

}  // namespace

namespace {

TEST(NamedVariables, AnUnknownNameEndsTheCalculation) {
  engine started;
  cachedfval v;
  EXPECT_EQ(evalText(done(std::string("|\x06NOSUCH") + O(opAdd) + L("1")), v),
            errUnknownVariable);
  EXPECT_EQ(textOf(v), "");
  // Not precompiled: the packed form has no item for a name it cannot resolve.
  const std::string stream = done(std::string("{\x06NOSUCH"));
  std::vector<std::uint8_t> packed;
  int kind = 0;
  frefscope scope;
  EXPECT_FALSE(calcPrecompile(scope, pkCalculation, bytesOf(stream),
                              static_cast<std::int32_t>(stream.size()), kind, packed, false));
}

}  // namespace
