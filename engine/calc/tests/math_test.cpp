// The leaf routines: the mathematical codes, the system queries, the clock and the
// short-date order.
#include <cmath>

#include "engine/base/datetime.h"
#include "engine/calc/calcmath.h"
#include "engine/calc/tests/calctest.h"

namespace {

// Arguments outside a function's domain get a fixed answer instead of NaN: a fractional power of
// -8 gives 0, the logarithm of 0 or -1 gives -1e100, the arcsine of 2 gives 0 and 7 mod 0 gives 0.
// The root of -9 is 3, so the sign is dropped. Compound takes x as a percentage: 10 over 2 periods
// is 1.1 * 1.1 = 1.21. The factorial of 5.5 is 6! = 720, and 170 gives 100!, the value of
// tgamma(101).
TEST(MathFunctions, Codes) {
  const double inf = std::numeric_limits<double>::infinity();
  struct mathCase {
    int code;
    double x, y, expect;
  } cases[] = {
      {mathPower, -8, 1.0 / 3, 0},
      {mathPower, -8, 2, 64},
      {mathPower, 2, 0.5, std::sqrt(2.0)},
      {mathSquareRoot, -9, 0, 3},
      {mathCompound, 10, 2, 1.21},
      {mathExp, 0, 0, 1},
      {mathLn, 0, 0, -1e100},
      {mathLn, -1, 0, -1e100},
      {mathLn, std::exp(2.0), 0, 2},
      {mathLog10, 0, 0, -1e100},
      {mathLog10, 1000, 0, 3},
      {mathSin, calcPi / 2, 0, 1},
      {mathCos, 0, 0, 1},
      {mathTan, calcPi / 4, 0, 1},
      {mathAsin, 2, 0, 0},
      {mathAsin, 1, 0, calcPi / 2},
      {mathAcos, -2, 0, 0},
      {mathAcos, -1, 0, calcPi},
      {mathAtan, 1, 0, calcPi / 4},
      {mathAtan2, 1, 0, calcPi / 2},   // the true angle on the axis
      {mathAtan2, -1, 0, -calcPi / 2},
      {mathAtan2, 0, -1, calcPi},
      {mathAtan2, 1, 1, calcPi / 4},
      {mathMod, 7, 3, 1},
      {mathMod, -7, 3, -1},
      {mathMod, 7, 0, 0},
      {mathFactorial, 5.5, 0, 720},
      {mathFactorial, -3, 0, 1},
      {mathFactorial, 0, 0, 1},
      {mathFactorial, 1, 0, 1},
      {mathFactorial, 170, 0, std::tgamma(101.0)},
      {99, 42, 7, 42},  // other codes give x
  };
  for (const auto& c : cases) {
    const double r = evalMathFunction(c.code, c.x, c.y);
    // The tolerance is relative plus a fixed 1e-12. The relative part lets results as large as
    // 100! differ in their last digits; the fixed part leaves some room in rows that expect 0.
    EXPECT_NEAR(r, c.expect, std::fabs(c.expect) * 1e-12 + 1e-12) << c.code << " " << c.x;
  }
  EXPECT_EQ(evalMathFunction(mathPower, -8, inf), 0);
  EXPECT_EQ(mathPow(2, 3), 8);
  EXPECT_EQ(mathLog(1), 0);
}

// The answer depends on whether the day or the month letter comes first, with M in upper or lower
// case. A leading year has no effect, and an empty pattern counts as month first.
TEST(MathFunctions, ShortDateOrder) {
  EXPECT_FALSE(shortDateIsMonthFirst(shortstr(80, "dd.MM.yyyy", csAnsi)));
  EXPECT_TRUE(shortDateIsMonthFirst(shortstr(80, "M/d/yy", csAnsi)));
  EXPECT_TRUE(shortDateIsMonthFirst(shortstr(80, "", csAnsi)));
  EXPECT_TRUE(shortDateIsMonthFirst(shortstr(80, "yyyy-mm-dd", csAnsi)));
  EXPECT_FALSE(shortDateIsMonthFirst(shortstr(80, "yyyy-dd-mm", csAnsi)));
}

TEST(MathFunctions, ShortDateFromSettings) {
  calctest::engine started;
  EXPECT_TRUE(isMonthBeforeDay());  // no setting: the month comes first
}

TEST(MathFunctions, CurrentDateTime) {
  daterec d;
  currentDateTime(d);
  EXPECT_TRUE(d.hasDate);
  EXPECT_TRUE(d.hasTime);
  EXPECT_TRUE(d.hasSeconds);
  EXPECT_FALSE(d.hasHundredths);
  EXPECT_EQ(d.hundredths, 0);
  // This holds only where the machine's clock is set to 2024 or later.
  EXPECT_GE(d.year, 2024);
  EXPECT_GE(d.month, 1);
  EXPECT_LE(d.month, 12);
}

TEST(MathFunctions, SystemQueries) {
  calctest::engine started;
  // One value serves all the queries, so ASSERT_TRUE has to end the test when a query fails;
  // otherwise the answer of an earlier query could be compared.
  cachedfval v;
  ASSERT_TRUE(evalSysFunction(104, v));
  EXPECT_EQ(v.getInteger(), sysScreenWidth);
  ASSERT_TRUE(evalSysFunction(105, v));
  EXPECT_EQ(v.getInteger(), sysScreenHeight);
  ASSERT_TRUE(evalSysFunction(100, v));
  EXPECT_EQ(v.getInteger(), 0);
  ASSERT_TRUE(evalSysFunction(107, v));
  const std::int32_t total = v.getInteger();
  EXPECT_GT(total, 0);
  ASSERT_TRUE(evalSysFunction(106, v));
  EXPECT_GE(v.getInteger(), 0);
  EXPECT_LE(v.getInteger(), total);
  ASSERT_TRUE(evalSysFunction(108, v));
  EXPECT_GE(v.getInteger(), 0);
  EXPECT_LE(v.getInteger(), 100);
  ASSERT_TRUE(evalSysFunction(120, v));
  EXPECT_EQ(v.getInteger(), sysDialogUnitX);
  EXPECT_FALSE(evalSysFunction(110, v));  // no 386/486/586 processor type
  EXPECT_FALSE(evalSysFunction(999, v));
  EXPECT_THROW((void)evalSysFunction(101, v), VLODBCexception);  // the printer routine
}

}  // namespace
