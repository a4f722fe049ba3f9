// Calculated search conditions: a condition that is a calculation holds when the
// calculation's value is true for the current records, in text and packed form, and
// its negation holds otherwise.
#include "engine/base/storagecodes.h"
#include "engine/calc/calccondition.h"
#include "engine/calc/tests/calctest.h"

using namespace calctest;

namespace {

constexpr std::int32_t hashVarsGroup = 100;

void setHash1(double x) {
  fref ref;
  ref.setDirect(hashVarsGroup, 1);
  fval v;
  v.setNumber(x, 2);
  curPutFieldValue(ref, v);
}

// A search without files: a calculated condition reads only its own references.
class noRecords : public condrecords {
public:
  dmrecview* view(int) override { return nullptr; }
};

// #1 > 2 in the text form (#1 is the short reference token 0x80|100, 1).
std::string hash1AboveTwo() {
  return done(std::string("\xE4\x01") + O(opGreater) + L("2"));
}

TEST(CalculatedConditions, HoldWhenTheCalculationIsTrue) {
  engine started;
  frefscope scope;
  const std::string calc = hash1AboveTwo();
  struct testcase {
    double hash1;
    bool negated;
    bool holds;
  };
  const testcase cases[] = {{3, false, true}, {1, false, false}, {3, true, false},
                            {1, true, true}};
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "text");
    std::vector<std::uint8_t> tokens(calc.begin(), calc.end());
    int kind = pkCalculation;
    if (packed) {
      std::vector<std::uint8_t> p;
      ASSERT_TRUE(calcPrecompile(scope, pkCalculation, tokens.data(),
                                 static_cast<std::int32_t>(tokens.size()), kind, p, false));
      tokens = p;
    }
    for (const testcase& c : cases) {
      dmcondtree t;
      ASSERT_EQ(t.convert(conditem::begin), 0);
      if (c.negated) {
        ASSERT_EQ(t.convert(conditem::openNegated), 0);
      }
      ASSERT_EQ(t.compare(condop::calcTrue, {},
                          calculatedConditionValue(scope, tokens.data(),
                                                   static_cast<std::int32_t>(tokens.size()),
                                                   packed, scInteger)),
                0);
      if (c.negated) {
        ASSERT_EQ(t.convert(conditem::closeBracket), 0);
      }
      ASSERT_EQ(t.convert(conditem::end), 0);
      setHash1(c.hash1);
      noRecords records;
      EXPECT_EQ(t.evaluaterecord(records), c.holds) << c.hash1 << (c.negated ? " negated" : "");
    }
    // Each condition kept its own copy of the calculation.
    if (packed) valueFreeData(tokens.data(), kind, static_cast<std::int32_t>(tokens.size()));
  }
}

}  // namespace
