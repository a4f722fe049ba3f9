// Calculated key segments: a key whose segment is a calculation's value orders by
// that value, in text and packed form, ascending and descending.
#include "engine/base/storagecodes.h"
#include "engine/calc/calckeys.h"
#include "engine/calc/tests/calctest.h"

using namespace calctest;

namespace {

// A record source without fields: calculated segments never ask it.
class noFields : public dmkeysource {
public:
  void keyvalue(int, int, std::uint8_t*, int, int& length, bool& present) override {
    length = 0;
    present = false;
  }
};

constexpr std::int32_t hashVarsGroup = 100;

void setHash1(double x) {
  fref ref;
  ref.setDirect(hashVarsGroup, 1);
  fval v;
  v.setNumber(x, 2);
  curPutFieldValue(ref, v);
}

// #1 * 2 in the text form (#1 is the short reference token 0x80|100, 1).
std::string doubledHash1() {
  return done(std::string("\xE4\x01") + O(opMultiply) + L("2"));
}

std::vector<std::uint8_t> keyOf(const dmkey& key) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(key.total()));
  noFields source;
  key.build(source, out.data());
  return out;
}

TEST(CalculatedKeys, OrderByTheCalculatedValue) {
  engine started;
  frefscope scope;
  const std::string calc = doubledHash1();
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
    dmkey up(nullptr, dmkey::listCapacity);
    dmkey down(nullptr, dmkey::listCapacity);
    ASSERT_EQ(
        addCalculatedSegment(up, scope, tokens.data(), static_cast<std::int32_t>(tokens.size()),
                             packed, scDouble, 0, {}),
        1);
    ASSERT_EQ(
        addCalculatedSegment(down, scope, tokens.data(), static_cast<std::int32_t>(tokens.size()),
                             packed, scDouble, 0, {.descending = true}),
        1);
    // The key keeps its own copy: the caller's stream may go.
    if (packed) valueFreeData(tokens.data(), kind, static_cast<std::int32_t>(tokens.size()));
    EXPECT_EQ(up.total(), 9);  // presence byte and the double
    setHash1(5);
    const auto upFive = keyOf(up), downFive = keyOf(down);
    EXPECT_EQ(upFive[0], 1);
    setHash1(7);
    const auto upSeven = keyOf(up), downSeven = keyOf(down);
    EXPECT_LT(up.compare(upFive.data(), upSeven.data()), 0);
    EXPECT_GT(down.compare(downFive.data(), downSeven.data()), 0);
    setHash1(5);
    EXPECT_EQ(up.compare(upFive.data(), keyOf(up).data()), 0);
    // A copy of the key shares the calculation and builds the same bytes.
    dmkey copy = up;
    EXPECT_EQ(keyOf(copy), upFive);
    up.clear();
    EXPECT_EQ(keyOf(copy), upFive);
  }
}

}  // namespace
