// The table test of the evaluation loop and the functions: every case is evaluated
// from its text-form stream and from the packed form made by the precompiler.
#include <cmath>
#include <vector>

#include "engine/calc/calcfunctions.h"
#include "engine/calc/calcheld.h"
#include "engine/calc/tests/calctest.h"
#include "engine/store/datacontext.h"

using namespace calctest;

namespace {

// Selects how check() compares a row. Integer and number are kept apart because the type of a
// result is tested too: an integer 5 does not satisfy a row that expects the number 5.
enum class expect { text, number, integer, error };

// The helpers below fill this by position, so the order of the fields matters. Fields a row does
// not use keep their defaults.
struct calcCase {
  const char* name;
  std::string stream;
  expect kind;
  std::string text = {};
  double number = 0;
  errnum error = 0;
};

// The helpers apply done() to the expression themselves, so the rows hold only the bare expression
// and must not finish it a second time.
calcCase T(const char* name, const std::string& e, const std::string& text) {
  return {name, done(e), expect::text, text};
}
calcCase N(const char* name, const std::string& e, double x) {
  return {name, done(e), expect::number, {}, x};
}
// Takes a double like N, because check() reads both kinds through numberOf(); the difference lies
// in the expected type and the exact comparison.
calcCase I(const char* name, const std::string& e, double x) {
  return {name, done(e), expect::integer, {}, x};
}
calcCase E(const char* name, const std::string& e, errnum n) {
  return {name, done(e), expect::error, {}, 0, n};
}

// ANSI text in the engine's own set, as literals and results hold it.
std::string native(const std::string& ansi) {
  // The conversion returns only a pointer and a length. The bytes are copied into the string on
  // return, while the scratch buffer and the input still exist.
  convbuf scratch;
  const std::uint8_t* out = nullptr;
  int length = 0;
  charsetConvert(csAnsi, bytesOf(ansi), static_cast<int>(ansi.size()), csNative, &out, &length,
                 scratch);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
}

// A function code written as one byte, as stored calculations hold codes up to 124.
std::string shortCode(int code, std::initializer_list<std::string> args) {
  // Puts the bare code byte where F() would write its own form of the code, so the same function
  // is reached through both spellings. The code must fit one byte.
  return call(std::string(1, static_cast<char>(code)), args);
}

// These helpers build expression text and evaluate nothing; the conversion happens when the row
// runs. The format decides the unit of later arithmetic: with H:N a step of 1 is a minute, so
// 23:30 + 60 is 1410 + 60 = 1470, less 1440 gives 00:30. With H:N:S it is a second, so 23:59:30 +
// 60 is 86430, less 86400 gives 00:00:30.
std::string date(const char* ymd) { return F(fnDat, {S(ymd), S("y-M-D")}); }
std::string time(const char* hn) { return F(fnTim, {S(hn), S("H:N")}); }
std::string seconds(const char* hns) { return F(fnTim, {S(hns), S("H:N:S")}); }
// Turns a date expression back into fixed text, so that date rows can be compared as strings.
std::string ymd(const std::string& e) { return F(fnJst, {e, S("D:y-M-D")}); }

// Several rows fix where counting starts and what happens at the edges. PICK counts from 0, so 1
// selects "b" from a, b, c, while MID counts from 1 and gives an empty text from position 0. CHR
// drops codes it cannot use: 300, 65 and -1 leave "A". DIM keeps the day within the target month:
// one month after 2024-01-31 is 2024-02-29. DTD is the integer 1 as a value but reads "1st" as
// text.
std::vector<calcCase> cases() {
  const std::string one = L("1"), two = L("2"), three = L("3");
  // Builds a call with 21 arguments, one more than the 20 levels a calculation may use. The
  // separator goes before each argument except the first.
  std::string manyArgs = O(fnMid);
  for (int i = 0; i < 21; ++i) manyArgs += (i ? O(opSeparator) : "") + L("1");
  manyArgs += O(opClose);
  // Fifteen open brackets, one beyond the limit of 14 pending operators. None is closed, yet the
  // row expects the complexity error and not the malformed one, so the limit has to be noticed
  // while the brackets are being read.
  std::string manyBrackets;
  for (int i = 0; i < 15; ++i) manyBrackets += O(opOpen);
  manyBrackets += L("1");
  // The arithmetic rows fix results that plain C arithmetic would not give. Adding and subtracting
  // integers stays integer (10-2-3 is 5), but a product is a number even when whole (1+2*3). A sum
  // that leaves the 32-bit range turns into a number: 2147483647+1 is 2147483648. Division by zero
  // gives 1e100, and larger results are held there, as with 1e99*1e99. FACT(5.5) is 720, which is
  // 6!, CMP(10, 2) is 1.1 squared, or 1.21, and MOD(-7, 3) keeps the sign of its first argument
  // and gives -1.
  return {
      // precedence and left-to-right classes
      N("1+2*3", one + O(opAdd) + two + O(opMultiply) + three, 7),
      N("(1+2)*3", B(one + O(opAdd) + two) + O(opMultiply) + three, 9),
      I("10-2-3", L("10") + O(opSubtract) + two + O(opSubtract) + three, 5),
      N("8/2/2", L("8") + O(opDivide) + two + O(opDivide) + two, 2),
      I("2<3&3<2", two + O(opLess) + three + O(opAnd) + three + O(opLess) + two, 0),
      I("2<3|3<2", two + O(opLess) + three + O(opOr) + three + O(opLess) + two, 1),
      I("1+1=2", one + O(opAdd) + one + O(opEqual) + two, 1),
      I("2*3>5", two + O(opMultiply) + three + O(opGreater) + L("5"), 1),
      I("3>=3", three + O(opNotLess) + three, 1),
      I("3<=2", three + O(opNotGreater) + two, 0),
      I("3<>2", three + O(opNotEqual) + two, 1),
      N("-2*3", O(opNegate) + two + O(opMultiply) + three, -6),
      I("-(2+3)", O(opNegate) + B(two + O(opAdd) + three), -5),
      N("decimal 1.5+1.25", L("1.5") + O(opAdd) + L("1.25"), 2.75),
      // division by zero, overflow
      N("7/0", L("7") + O(opDivide) + L("0"), 1e100),
      N("2147483647+1", L("2147483647") + O(opAdd) + one, 2147483648.0),
      N("-2147483647-2", O(opNegate) + L("2147483647") + O(opSubtract) + two, -2147483649.0),
      N("-(-2147483647-1)",
        O(opNegate) + B(O(opNegate) + L("2147483647") + O(opSubtract) + one), 2147483648.0),
      N("1e99*1e99 clamps", L("1e99") + O(opMultiply) + L("1e99"), 1e100),
      // text to number, strings
      N("'5'+1", S("5") + O(opAdd) + one, 6),
      N("'abc'*2", S("abc") + O(opMultiply) + two, 0),
      T("doubled quote", S("it's"), "it's"),
      I("'b'>'a'", S("b") + O(opGreater) + S("a"), 1),
      // date and time arithmetic
      T("date+1", ymd(date("2024-02-28") + O(opAdd) + two), "2024-03-01"),
      T("date-31", ymd(date("2024-03-01") + O(opSubtract) + L("31")), "2024-01-30"),
      T("time+60 wraps", F(fnJst, {time("23:30") + O(opAdd) + L("60"), S("T:H:N")}), "00:30"),
      T("time-120 wraps", F(fnJst, {time("01:00") + O(opSubtract) + L("120"), S("T:H:N")}),
        "23:00"),
      N("time-time", time("10:00") + O(opSubtract) + time("08:30"), 90),
      // a time counted in seconds wraps at 86400 of them, not at 1440
      T("time in seconds + 0",
        F(fnJst, {seconds("00:24:00") + O(opAdd) + L("0"), S("T:H:N:S")}), "00:24:00"),
      T("time in seconds + 60 wraps",
        F(fnJst, {seconds("23:59:30") + O(opAdd) + L("60"), S("T:H:N:S")}), "00:00:30"),
      T("time in seconds - 60 wraps",
        F(fnJst, {seconds("00:00:30") + O(opSubtract) + L("60"), S("T:H:N:S")}), "23:59:30"),
      T("time of one argument + 3600",
        F(fnJst, {F(fnTim, {S("10:00:00")}) + O(opAdd) + L("3600"), S("T:H:N:S")}), "11:00:00"),
      // the SQL keyword functions
      I("POS", F(fnPos, {S("c"), S("abcd")}), 3),
      I("POS absent", F(fnPos, {S("x"), S("abcd")}), 0),
      T("CHR", F(fnChr, {L("65"), L("66"), L("67")}), "ABC"),
      T("CHR skips", F(fnChr, {L("300"), L("65"), O(opNegate) + one}), "A"),
      T("CHR of several codes from 128", F(fnChr, {L("196"), L("214"), L("220")}),
        native("\xC4\xD6\xDC")),
      T("CHR of a code from 128 and a letter", F(fnChr, {L("228"), L("65")}), native("\xE4" "A")),
      I("CHR of several codes = CON of CHRs",
        F(fnChr, {L("196"), L("214"), L("220")}) + O(opEqual) +
            F(fnCon, {F(fnChr, {L("196")}), F(fnChr, {L("214")}), F(fnChr, {L("220")})}),
        1),
      I("CHR = the literal", F(fnChr, {L("228")}) + O(opEqual) + S(native("\xE4")), 1),
      T("CAP", F(fnCap, {S("hello wORLD o'neil")}), "Hello World O'neil"),
      T("CAP words hold apostrophes and codes from 128",
        F(fnCap, {S(native("o'neil \xDF" "a x_y 2b"))}), native("O'neil \xDF" "a X_y 2b")),
      I("LEN", F(fnLen, {S("abc")}), 3),
      I("LEN of a number", F(fnLen, {L("12.5")}), 4),
      T("LOW", F(fnLow, {S("AbC")}), "abc"),
      T("UPP", F(fnUpp, {S("AbC")}), "ABC"),
      T("MID", F(fnMid, {S("abcdef"), three, two}), "cd"),
      T("MID from 0", F(fnMid, {S("abcdef"), L("0"), two}), ""),
      T("MID past end", F(fnMid, {S("abcdef"), L("5"), L("9")}), "ef"),
      T("CON", F(fnCon, {S("a"), S("b"), L("3")}), "ab3"),
      T("DAT", ymd(date("2024-01-31")), "2024-01-31"),
      I("DTCY", F(fnDtcy, {date("2024-02-01")}), 2024),
      I("DTD", F(fnDtd, {date("2024-02-01")}), 1),
      T("DTD text", F(fnCon, {F(fnDtd, {date("2024-02-01")})}), "1st"),
      T("DTD text 22", F(fnCon, {F(fnDtd, {date("2024-02-22")})}), "22nd"),
      T("DTD text 11", F(fnCon, {F(fnDtd, {date("2024-02-11")})}), "11th"),
      I("DTM", F(fnDtm, {date("2024-02-01")}), 2),
      I("DTW", F(fnDtw, {date("2024-02-01")}), 4),
      I("DTY", F(fnDty, {date("2024-02-01")}), 24),
      I("DTD of a non-date", F(fnDtd, {S("")}), 0),
      T("DIM leap", ymd(F(fnDim, {date("2024-01-31"), one})), "2024-02-29"),
      T("DIM plain", ymd(F(fnDim, {date("2023-01-31"), one})), "2023-02-28"),
      T("DIM back", ymd(F(fnDim, {date("2024-03-31"), O(opNegate) + L("13")})), "2023-02-28"),
      T("DIM huge", ymd(F(fnDim, {date("2024-03-31"), L("200000")})), "9999-12-31"),
      I("ABS integer", F(fnAbs, {O(opNegate) + L("5")}), 5),
      N("ABS number", F(fnAbs, {O(opNegate) + L("5.5")}), 5.5),
      N("ACOS", F(fnAcos, {L("0.5")}), 60),
      I("ASC", F(fnAsc, {S("A")}), 65),
      I("ASC position", F(fnAsc, {S("AB"), two}), 66),
      I("ASC outside", F(fnAsc, {S("A"), L("5")}), -1),
      N("ASIN", F(fnAsin, {one}), 90),
      N("ASIN outside", F(fnAsin, {two}), 0),
      N("ATAN", F(fnAtan, {one}), 45),
      N("ATAN2 on the axis", F(fnAtan2, {one, L("0")}), 90),
      N("ATAN2", F(fnAtan2, {one, one}), 45),
      N("COS", F(fnCos, {L("60")}), 0.5),
      N("EXP", F(fnExp, {one}), std::exp(1.0)),
      N("LN", F(fnLn, {L("1")}), 0),
      N("LN of 0", F(fnLn, {L("0")}), -1e100),
      N("LOG", F(fnLog, {L("1000")}), 3),
      N("MOD", F(fnMod, {L("7"), three}), 1),
      N("MOD negative", F(fnMod, {O(opNegate) + L("7"), three}), -1),
      N("MOD by 0", F(fnMod, {L("7"), L("0")}), 0),
      N("PWR", F(fnPwr, {two, L("10")}), 1024),
      N("PWR negative root", F(fnPwr, {O(opNegate) + L("8"), one + O(opDivide) + three}), 0),
      T("RND", F(fnRnd, {L("2.345"), two}), "2.35"),
      T("RND places cut to 15", F(fnRnd, {L("1.5"), L("20")}), "1.500000000000000"),
      T("RND negative places", F(fnRnd, {L("2.5"), O(opNegate) + one}), "3"),
      N("SIN", F(fnSin, {L("30")}), 0.5),
      N("SQR", F(fnSqr, {O(opNegate) + L("16")}), 4),
      N("TAN", F(fnTan, {L("45")}), 1),
      N("CMP", F(fnCmp, {L("10"), two}), 1.21),
      N("FACT", F(fnFact, {L("5.5")}), 720),
      N("FACT clamps", F(fnFact, {L("170")}), 1e100),
      // further functions
      I("NOT", F(fnNot, {L("0")}), 1),
      N("INT", F(fnInt, {O(opNegate) + L("2.7")}), -2),
      I("CHK inside", F(fnChk, {S("B5"), S("A0"), S("Z9")}), 1),
      I("CHK lower case", F(fnChk, {S("b5"), S("A0"), S("Z9")}), 0),
      T("PICK", F(fnPick, {one, S("a"), S("b"), S("c")}), "b"),
      T("PICK outside", F(fnPick, {L("7"), S("a"), S("b")}), ""),
      // function codes up to 124 written as one byte
      T("PICK as one byte", shortCode(fnPick, {one, S("a"), S("b")}), "b"),
      N("MOD as one byte", shortCode(fnMod, {L("7"), three}), 1),
      T("LOW as one byte", shortCode(fnLow, {S("AbC")}), "abc"),
      T("ASC as one byte (a comma)", F(fnCon, {shortCode(fnAsc, {S("A")})}), "65"),
      N("one-byte code after an operator", one + O(opAdd) + shortCode(fnMod, {L("7"), three}), 2),
      T("one-byte codes nested", shortCode(fnLow, {shortCode(fnPick, {L("0"), S("XY")})}), "xy"),
      N("a literal keeps its letters", L("1e2") + O(opAdd) + one, 101),
      I("MIN", F(fnMin, {three, one, two}), 1),
      I("MAX", F(fnMax, {three, one, L("5"), two}), 5),
      T("TRIM", F(fnTrim, {S("  ab  ")}), "ab"),
      T("TRIM lead only", F(fnTrim, {S("xxabxx"), one, L("0"), S("x")}), "abxx"),
      I("ISNULL", F(fnIsNull, {one}), 0),
      T("unknown code gives its first argument", F(130, {S("first"), two}), "first"),
      T("code 157 gives its first argument", F(157, {S("first"), two}), "first"),
      T("SYS 104", F(fnCon, {F(fnSys, {L("104")})}), "1024"),
      // A stored token form: byte 1 and the tokens (the byte 1 right after the quote
      // is skipped, so the literal carries two).
      I("EVAL of tokens", F(fnEval, {S(std::string("\x01\x01") + "2" + O(opAdd) + "3")}), 5),
      // JST
      T("JST width", F(fnJst, {S("ab"), L("5")}), "ab   "),
      T("JST right", F(fnJst, {S("ab"), O(opNegate) + L("5")}), "   ab"),
      T("JST pairs", F(fnJst, {S("ab"), L("3"), S("cd"), L("3")}), "ab cd "),
      T("JST decimals", F(fnJst, {L("3.14159"), S("N2")}), "3.14"),
      T("JST thousands", F(fnJst, {L("1234567"), S("N0,")}), "1,234,567"),
      T("JST brackets", F(fnJst, {O(opNegate) + L("5"), S("N0(")}), "(5)"),
      T("JST sign right", F(fnJst, {O(opNegate) + L("5"), S("N0)")}), "5-"),
      T("JST plus", F(fnJst, {L("5"), S("N0+")}), "+5"),
      T("JST currency", F(fnJst, {L("5"), S("N2$")}), "$5.00"),
      T("JST empty zero", F(fnJst, {L("0"), S("N2E")}), ""),
      T("JST E alone empties a zero", F(fnJst, {L("0"), S("E")}), ""),
      T("JST E alone empties a zero text", F(fnJst, {S("0.00"), S("E")}), ""),
      T("JST E alone with a width", F(fnJst, {L("0"), S("E3P*")}), "***"),
      T("JST E alone keeps a number", F(fnJst, {L("5"), S("E")}), "5"),
      T("JST E alone keeps a text", F(fnJst, {S("abc"), S("E")}), "abc"),
      T("JST centre", F(fnJst, {S("ab"), S("^6P*")}), "**ab**"),
      T("JST right letter", F(fnJst, {S("ab"), S("-5")}), "   ab"),
      T("JST upper", F(fnJst, {S("ab"), S("U")}), "AB"),
      T("JST cut", F(fnJst, {S("abcdef"), S("3X")}), "abc"),
      T("JST template", F(fnJst, {S("ab"), S(":<X>")}), "<ab>"),
      T("JST floating", F(fnJst, {L("3.14159"), S("F3")}), "3.14"),
      // errors
      E("division operand missing", O(opAdd), calcErrMalformed),
      E("more than 20 levels", manyArgs, errCalculationTooComplex),
      E("more than 14 operators", manyBrackets, errCalculationTooComplex),
      E("FLD of an unknown name", F(fnFld, {S("NOSUCHNAME")}), calcErrFldName),
      E("EVAL of text that is no calculation", F(fnEval, {S("1+*2")}), calcErrEval),
      E("JST odd", F(fnJst, {S("a"), L("3"), S("b")}), errJstOddParameters),
      E("JST too wide", F(fnJst, {S("a"), S("1000001")}), calcErrJstWidth),
  };
}

class EvaluateTest : public ::testing::Test {
protected:
  // A fixture member, so the engine is constructed before each test body and destroyed after it;
  // no test shares engine state through the fixture.
  engine started;
};

// Shared by all the forms of a case, so text, packed and held results are measured against the
// same expectation. The form name goes into the trace, since the case name alone would not tell
// which of them failed.
void check(const calcCase& c, errnum e, cachedfval& v, const char* form) {
  SCOPED_TRACE(std::string(c.name) + " (" + form + ")");
  if (c.kind == expect::error) {
    EXPECT_EQ(e, c.error);
    // An error must also leave a defined value behind: an empty text of type ftChar, not a partial
    // result.
    EXPECT_EQ(v.type(), ftChar);
    EXPECT_EQ(textOf(v), "");
    return;
  }
  // A fatal assertion leaves only this function. The caller carries on with the next form or case,
  // and the value of a failed evaluation is not examined.
  ASSERT_EQ(e, 0);
  switch (c.kind) {
    case expect::text:
      EXPECT_EQ(textOf(v), c.text);
      break;
    case expect::integer:
      EXPECT_EQ(v.type(), ftInteger);
      // Compared exactly, without a tolerance, as whole numbers of this size are held precisely in
      // a double.
      EXPECT_EQ(numberOf(v), c.number);
      break;
    default:
      EXPECT_EQ(v.type(), ftNumber);
      // The tolerance has a relative and an absolute part. For an expected 0, such as LN(1), the
      // relative part vanishes and 1e-9 remains; for 1e100 the relative part allows 1e91, where a
      // fixed 1e-9 would mean bit equality.
      EXPECT_NEAR(numberOf(v), c.number, std::fabs(c.number) * 1e-9 + 1e-9);
      break;
  }
}

}  // namespace

TEST_F(EvaluateTest, TextAndPackedForms) {
  for (const calcCase& c : cases()) {
    // Each form gets a fresh value, so that a result left by the previous form cannot pass for the
    // current one.
    cachedfval text;
    check(c, evalText(c.stream, text), text, "text form");
    cachedfval packed;
    bool precompiled = false;
    const errnum e = evalPacked(c.stream, packed, precompiled);
    // Packing is reported apart from the evaluation error, because rows that expect an error must
    // still be packed first. A failure here ends the whole test, not just the row.
    ASSERT_TRUE(precompiled) << c.name;
    check(c, e, packed, "packed form");
    // A calculation held for a condition or a column is made from the text form and
    // packed once: it answers as both (an error gives the empty text).
    calcHeldCalculation held(frefscope{}, bytesOf(c.stream), static_cast<std::int32_t>(c.stream.size()), false);
    cachedfval kept;
    held.evaluate(kept);
    // held.evaluate() is not asked for an error here, so the expected code is passed in to satisfy
    // the comparison in check(). For error rows the real test is therefore the empty ftChar value.
    check(c, c.kind == expect::error ? c.error : errnum{0}, kept, "held");
  }
}

TEST_F(EvaluateTest, NullOperands) {
  cachedfval left;
  cachedfval right;
  left.setInteger(1);
  right.setNull(ftInteger, 0);
  // The result replaces the left operand. One null operand is enough to make the sum null, and the
  // type becomes ftChar although both operands were integers.
  calcApplyOperator(opAdd, left, right);
  EXPECT_TRUE(left.isNull());
  EXPECT_EQ(left.type(), ftChar);
  cachedfval n;
  n.setNull(ftNumber, 2);
  // Works in place as well: negating a null leaves it null and does not turn it into zero.
  calcNegate(n);
  EXPECT_TRUE(n.isNull());
}

TEST_F(EvaluateTest, EndPositionAndBracketStop) {
  // A calculation inside other bytes ends at "]": the end is left behind it.
  const std::string bytes = "xx" + L("1") + O(opAdd) + L("2") + "]rest";
  // Works in both directions: it goes in as the limit of the readable bytes and comes out as the
  // position where the calculation ended.
  std::int32_t end = static_cast<std::int32_t>(bytes.size());
  cachedfval v;
  frefscope scope;
  // The 2 is the start offset, which steps over "xx". The sum stops at the bracket, so the
  // trailing "rest" is neither evaluated nor reported as an error.
  ASSERT_EQ(calcEvaluate(0, scope, bytesOf(bytes), 2, end, v, false), 0);
  EXPECT_EQ(numberOf(v), 3);
  EXPECT_EQ(end, static_cast<std::int32_t>(bytes.find("rest")));
}

TEST_F(EvaluateTest, LatchesTheFirstError) {
  dataContext* ctx = currentContext();
  ASSERT_NE(ctx, nullptr);
  // Takes out and discards an error that may already be held, so that the check at the end can
  // only find the one raised here.
  ctx->takeError().ignore();
  cachedfval v;
  // The right operand of the addition is missing. The error is returned to the caller and also
  // kept in the data context, and both places must hold the same code.
  EXPECT_EQ(evalText(done(L("7") + O(opAdd)), v), calcErrMalformed);
  EXPECT_EQ(ctx->takeError(), calcErrMalformed);
}

// The frame's levels are made on first use: a slot made later leaves the slots made
// before where they are, and every slot made is dropped once, the last made first.
namespace {
struct countedSlot {
  // Must point to a vector before a slot is destroyed, because the destructor writes through it
  // without a test for null.
  static inline std::vector<int>* dropped = nullptr;
  static inline int made = 0;
  int id;
  // Takes the counter's value before it is raised, so ids start at 0 and follow the order of
  // construction; made then equals the number of slots constructed.
  countedSlot() : id(made++) {}
  ~countedSlot() { dropped->push_back(id); }
};
}  // namespace

TEST(CalcSlots, MadeOnFirstUseInPlaceAndDroppedOnceInReverse) {
  std::vector<int> dropped;
  // The statics outlive a single run of the test, so both are set again before the first slot is
  // made.
  countedSlot::dropped = &dropped;
  countedSlot::made = 0;
  {
    calcSlots<countedSlot, 20> slots;
    countedSlot& first = slots[0];
    EXPECT_EQ(countedSlot::made, 1);
    // Skipping ahead fills the gap: with slot 0 present, asking for slot 4 makes four more, which
    // brings the count to five out of a possible 20.
    countedSlot& fifth = slots[4];  // makes 1..4 on the way
    EXPECT_EQ(countedSlot::made, 5);
    // The address taken before the other slots were made must still be valid. Code that holds a
    // reference to a lower level depends on slots not moving.
    EXPECT_EQ(&first, &slots[0]);
    EXPECT_EQ(first.id, 0);
    EXPECT_EQ(fifth.id, 4);
    EXPECT_EQ(slots[2].id, 2);
    EXPECT_EQ(countedSlot::made, 5);  // asking again makes nothing
  }
  // Five entries for five slots: the 15 that were not asked for leave no trace, and none is
  // destroyed twice. The order mirrors construction, so a later slot goes before those made ahead
  // of it.
  EXPECT_EQ(dropped, (std::vector<int>{4, 3, 2, 1, 0}));
  // Emptied so that the next check sees only what the untouched container does: with no slot made,
  // its destruction must drop nothing.
  dropped.clear();
  { calcSlots<countedSlot, 20> unused; }
  EXPECT_TRUE(dropped.empty());
  // The vector is local to this test, so the static pointer is cleared before it would be left
  // dangling.
  countedSlot::dropped = nullptr;
}
