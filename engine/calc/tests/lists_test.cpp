// The list functions LST, TOT and TOTC over a list held by #L1, and the annuity
// functions ANN and ANNA on their examples.
#include <cmath>

#include "engine/calc/calcfunctions.h"
#include "engine/calc/tests/calctest.h"
#include "engine/store/datacontext.h"
#include "engine/store/fmtdef.h"
#include "engine/store/lsttype.h"

using namespace calctest;

namespace {

constexpr std::int32_t hashVarsGroup = 100;
constexpr std::int16_t listVariable1 = 231;

class ListFunctionTest : public ::testing::Test {
protected:
  void SetUp() override {
    errnum e = 0;
    fmtdef* def = memNew<fmtdef>(e);
    ftyp text;
    text.type = ftChar;
    text.length = 20;
    ftyp number;
    number.type = ftNumber;
    number.subtype = 2;
    def->settype(1, text);
    def->setfieldname(1, shortstr(255, "NAME", csNative));
    def->settype(2, number);
    def->setfieldname(2, shortstr(255, "AMOUNT", csNative));
    list_ = memNew<lsttype>(listVariable, def, true, false, e);
    ASSERT_EQ(e, 0);
    const char* names[] = {"a", "b", "c"};
    const double amounts[] = {1.25, 2.5, 10};
    for (int i = 0; i < 3; ++i) {
      std::int32_t line = 0;
      ASSERT_EQ(list_->addline(line), 0);
      list_->loadline(line, true);
      fval t, x;
      t.setChars(csNative, names[i], 1);
      x.setNumber(amounts[i], 2);
      list_->setcolumn(1, t);
      list_->setcolumn(2, x);
    }
    list_->loadline(-1, false);
    ASSERT_EQ(list_->setlineno(2), 0);
    fval v;
    v.setList(list_, false, false);
    fref ref;
    ref.setDirect(hashVarsGroup, listVariable1);
    curPutFieldValue(ref, v);
  }
  void TearDown() override {
    fref ref;
    ref.setDirect(hashVarsGroup, listVariable1);
    fval empty;
    empty.setTypeEmpty(ftList, 0);
    curPutFieldValue(ref, empty);
    memDelete(list_);
  }
  std::string eval(const std::string& e, errnum* error = nullptr) {
    cachedfval v;
    const errnum n = evalText(done(e), v);
    if (error != nullptr) *error = n;
    else EXPECT_EQ(n, 0);
    return textOf(v);
  }
  double number(const std::string& e) {
    cachedfval v;
    EXPECT_EQ(evalText(done(e), v), 0);
    return numberOf(v);
  }

  engine started;
  lsttype* list_ = nullptr;
};

TEST_F(ListFunctionTest, LstAndTot) {
  EXPECT_EQ(eval(F(fnLst, {L("1"), L("3"), L("1")})), "c");
  EXPECT_EQ(eval(F(fnLst, {L("1"), L("1")})), "b");  // the current line
  EXPECT_DOUBLE_EQ(number(F(fnTot, {L("1"), L("2")})), 13.75);
  errnum e = 0;
  eval(F(fnTot, {L("9"), L("2")}), &e);
  EXPECT_EQ(e, errLstTotNeedsVariable);
}

TEST_F(ListFunctionTest, TotcSumsAnExpressionOverEveryLine) {
  // TOTC(#L1, LST(#L1, AMOUNT) * 2): the expression sees each line as current.
  const std::string expression = F(fnLst, {L("1"), L("2")}) + O(opMultiply) + L("2");
  EXPECT_DOUBLE_EQ(number(F(fnTotc, {L("1"), expression})), 27.5);
  // The list's current line and the context's links are as they were.
  EXPECT_EQ(list_->currentline(), 2);
  EXPECT_EQ(currentContext()->newestLink(), nullptr);
  // Inside a larger calculation.
  EXPECT_DOUBLE_EQ(number(L("1") + O(opAdd) + F(fnTotc, {L("1"), F(fnLst, {L("1"), L("2")})})),
                   14.75);
}

TEST_F(ListFunctionTest, TotcLeftByAnErrorRestoresTheLine) {
  // The expression fails on the second line (FLD of an unknown name).
  const std::string expression = F(fnLst, {L("1"), L("2")}) + O(opAdd) + F(fnFld, {S("NOSUCH")});
  errnum e = 0;
  eval(F(fnTotc, {L("1"), expression}), &e);
  EXPECT_EQ(e, calcErrFldName);
  EXPECT_EQ(list_->currentline(), 2);
  EXPECT_EQ(currentContext()->newestLink(), nullptr);
}

double annuity(int code, std::initializer_list<std::string> args) {
  cachedfval v;
  EXPECT_EQ(evalText(done(F(code, args)), v), 0);
  return numberOf(v);
}

TEST(Annuities, SolvesForTheMarkedArgument) {
  engine started;
  // A loan of 1000 at 1% a period over 12 periods.
  const double payment = -88.84878867834167;
  EXPECT_NEAR(annuity(fnAnn, {L("0.01"), L("12"), S("?"), L("1000"), L("0")}), payment, 1e-6);
  EXPECT_NEAR(annuity(fnAnn, {S("?"), L("12"), L("-88.84878867834167"), L("1000"), L("0")}),
              0.01, 1e-6);
  EXPECT_NEAR(annuity(fnAnn, {L("0.01"), S("?"), L("-88.84878867834167"), L("1000"), L("0")}),
              12, 1e-9);
  EXPECT_NEAR(annuity(fnAnn, {L("0.01"), L("12"), L("-88.84878867834167"), S("?"), L("0")}),
              1000, 1e-6);
  EXPECT_NEAR(annuity(fnAnn, {L("0.01"), L("12"), L("-88.84878867834167"), L("1000"), S("?")}),
              0, 1e-6);
  // Payments in advance: one period's interest less.
  EXPECT_NEAR(annuity(fnAnna, {L("0.01"), L("12"), S("?"), L("1000"), L("0")}),
              payment / 1.01, 1e-6);
  // The interest and principal parts of the first payment.
  EXPECT_NEAR(annuity(fnAnn, {L("0.01"), L("12"), S("??"), L("1000"), L("0"), L("1")}), -10,
              1e-9);
  EXPECT_NEAR(annuity(fnAnn, {L("0.01"), L("12"), S("???"), L("1000"), L("0"), L("1")}),
              payment + 10, 1e-6);
  // No interest.
  EXPECT_NEAR(annuity(fnAnn, {L("0"), L("10"), S("?"), L("1000"), L("0")}), -100, 1e-9);
}

TEST(Annuities, SolverDirectly) {
  EXPECT_NEAR(annuitySolve(0, 0, 360, -599.55, 100000, 0, false, 0, 1, 0.05), 0.005, 1e-6);
  // Periods are cut to 1..30000 when given.
  EXPECT_NEAR(annuitySolve(4, 0, 0, -1, 0, 0, false, 0, 1, 0.05), 1, 1e-12);
}

}  // namespace
