// Calculation text compiled to tokens, evaluated and printed back; the compiler's
// errors with their numbers and positions.
#include "engine/base/enginestart.h"
#include "engine/base/stubs.h"
#include "engine/base/strutil.h"
#include "engine/calc/calccompile.h"
#include "engine/calc/calcfunctionnames.h"
#include "engine/calc/calcprint.h"
#include "engine/calc/notationitem.h"
#include "engine/calc/notationparser.h"
#include "engine/calc/tests/calctest.h"

using namespace calctest;

namespace {

// One calculation followed through all its forms: text compiles to tokens, and the tokens give
// both value and printed. The printed form may differ from text, since blanks are dropped and
// function names and exponents come out in lower case.
struct roundTrip {
  const char* name;
  std::string text;
  std::string tokens;
  std::string value;  // the result as text, or as a number when `numeric`
  bool numeric;
  std::string printed;
};

// A short name that keeps the table readable. Codes up to 0x20 become one byte; a larger one such
// as 71 becomes three: a closing brace, the high byte 0 and the low byte 71.
std::string D(int code) { return O(code); }

// A numeric row's value must be something std::stod can read, because the test converts it before
// comparing.
std::vector<roundTrip> roundTrips() {
  // A double-quoted literal is stored in apostrophes with a leading byte 1, which lets the printer
  // bring the double quotes back. In the doubled-quote row the C++ string is split after \x01,
  // because the following "a" would otherwise be read as another hex digit. The eight-bracket row
  // is the deepest nesting allowed; its bytes 5 and 6 are the opening and closing bracket.
  return {
      {"addition", "1+2", "1" + D(opAdd) + "2", "3", true, "1+2"},
      {"blanks are dropped", " 1 + 2 ", "1" + D(opAdd) + "2", "3", true, "1+2"},
      {"brackets", "2*(3-1)", "2" + D(opMultiply) + D(opOpen) + "3" + D(opSubtract) + "1" +
                                  D(opClose), "4", true, "2*(3-1)"},
      {"unary minus", "1+-2", "1" + D(opAdd) + D(opNegate) + "2", "-1", true, "1+-2"},
      {"comparison <>", "3<>4", "3" + D(opNotEqual) + "4", "1", true, "3<>4"},
      {"comparison =", "2=2", "2" + D(opEqual) + "2", "1", true, "2=2"},
      {"comparison >=", "1>=2", "1" + D(opNotLess) + "2", "0", true, "1>=2"},
      {"comparison <=", "1<=2", "1" + D(opNotGreater) + "2", "1", true, "1<=2"},
      {"and and or", "1&0|1", "1" + D(opAnd) + "0" + D(opOr) + "1", "1", true, "1&0|1"},
      {"decimal number", "1.5*2", "1.5" + D(opMultiply) + "2", "3", true, "1.5*2"},
      {"exponent", "1E+2/4", "1e+2" + D(opDivide) + "4", "25", true, "1e+2/4"},
      {"literal", "'abc'", "'abc'", "abc", false, "'abc'"},
      {"doubled apostrophe", "'it''s'", "'it''s'", "it's", false, "'it''s'"},
      {"double-quoted literal", "\"it's\"", "'\x01it''s'", "it's", false, "\"it's\""},
      {"double quote doubled", "\"a\"\"b\"", "'\x01" "a\"b'", "a\"b", false, "\"a\"\"b\""},
      {"function of one", "abs(-3)", D(16) + D(opNegate) + "3" + D(opClose), "3", true,
       "abs(-3)"},
      {"function of three", "MID('abcdef',2,3)",
       D(24) + "'abcdef'" + D(opSeparator) + "2" + D(opSeparator) + "3" + D(opClose), "bcd",
       false, "mid('abcdef',2,3)"},
      {"long code", "max(1,5,3)",
       O(71) + "1" + D(opSeparator) + "5" + D(opSeparator) + "3" + D(opClose), "5", true,
       "max(1,5,3)"},
      {"nested", "con(upp('a'),'b')",
       D(21) + D(26) + "'a'" + D(opClose) + D(opSeparator) + "'b'" + D(opClose), "Ab", false,
       "con(upp('a'),'b')"},
      {"largest exponent", "1e100", "1e100", "1e100", true, "1e100"},
      {"smallest exponent", "2e-100*1", "2e-100" + D(opMultiply) + "1", "2e-100", true,
       "2e-100*1"},
      {"eight brackets", "((((((((1))))))))", std::string(8, '\x05') + "1" + std::string(8, '\x06'),
       "1", true, "((((((((1))))))))"},
  };
}

// The test framework builds a new fixture object for each test, so the engine starts before the
// test body and stops after it. The calls to the compiler, evaluator and printer all run while it
// is up.
class CompileTest : public ::testing::Test {
protected:
  engine started;
};

// Compiles the whole text, with no extra terminators, and returns the tokens as a string for easy
// comparison. The outcome is in e and error, so callers check e before they use the result. The
// end position that the compiler writes back is dropped; tests that need it call compileCalc
// themselves.
std::string compiled(const std::string& text, compileError& error, errnum& e) {
  std::vector<std::uint8_t> out;
  std::int32_t end = static_cast<std::int32_t>(text.size());
  frefscope scope;
  e = textCompiler::compileCalc(scope, bytesOf(text), 0, end, std::string(), error, out);
  return std::string(out.begin(), out.end());
}

TEST_F(CompileTest, TextCompilesEvaluatesAndPrintsBack) {
  for (const roundTrip& c : roundTrips()) {
    SCOPED_TRACE(c.name);
    compileError error;
    errnum e = 0;
    const std::string tokens = compiled(c.text, error, e);
    // Stops the test on an error, since evaluating and printing need a complete stream; the
    // message shows where in the text the error lies.
    ASSERT_EQ(e, 0) << error.start << ".." << error.end;
    EXPECT_EQ(tokens, c.tokens);
    cachedfval v;
    // The compiled stream has no opEnd at its close; evalText passes its length as the end
    // instead.
    ASSERT_EQ(evalText(tokens, v), 0);
    // Numbers are compared exactly, so a new numeric row needs a result that is the same double as
    // the one std::stod reads from its value.
    if (c.numeric) EXPECT_EQ(numberOf(v), std::stod(c.value));
    else EXPECT_EQ(textOf(v), c.value);
    frefscope scope;
    EXPECT_EQ(textPrinter::calcText(scope, bytesOf(tokens), static_cast<std::int32_t>(tokens.size())),
              c.printed);
  }
}

TEST_F(CompileTest, TheLocalisedDecimalCharacterReadsAndPrints) {
  // separators() gives access to shared settings, not a copy, so the old ones are kept here and
  // put back at the end.
  engineSeparators saved = separators();
  separators().decimal = ',';
  separators().third = ';';
  compileError error;
  errnum e = 0;
  // With these settings "1,5" is one number and ";" parts the parameters, so the calculation is
  // max(1.5, 2) * 2. The tokens hold the neutral point and separator, which keeps stored
  // calculations independent of the settings.
  const std::string tokens = compiled("max(1,5;2)*2", error, e);
  ASSERT_EQ(e, 0);
  EXPECT_EQ(tokens, O(71) + "1.5" + O(opSeparator) + "2" + O(opClose) + O(opMultiply) + "2");
  frefscope scope;
  const std::string printed =
      textPrinter::calcText(scope, bytesOf(tokens), static_cast<std::int32_t>(tokens.size()));
  // The parameter separator prints from the operator table.
  EXPECT_EQ(printed, "max(1,5,2)*2");
  // Both decimal characters read as the neutral point.
  const std::string plain = compiled("1.5+1,5", error, e);
  ASSERT_EQ(e, 0);
  EXPECT_EQ(plain, "1.5" + O(opAdd) + "1.5");
  separators() = saved;
}

TEST_F(CompileTest, FunctionCodesWrittenAsOneBytePrint) {
  // PICK (69, "E") and MOD (68, "D") as stored calculations may hold them.
  const std::string tokens = std::string("E1") + O(opSeparator) + "'a'" + O(opSeparator) + "'b'" +
                             O(opClose) + O(opAdd) + "D7" + O(opSeparator) + "3" + O(opClose);
  // The codes are written as plain letters above because O() would turn 68 and 69 into the
  // three-byte form, and the one-byte form would go untested.
  frefscope scope;
  const std::string printed =
      textPrinter::calcText(scope, bytesOf(tokens), static_cast<std::int32_t>(tokens.size()));
  EXPECT_EQ(printed, "pick(1,'a','b')+mod(7,3)");
  // Compiled again they take the two-byte form, which prints the same.
  compileError error;
  errnum e = 0;
  const std::string again = compiled(printed, error, e);
  ASSERT_EQ(e, 0);
  // Only the printed texts are compared: the two streams mean the same but differ in their bytes.
  EXPECT_EQ(textPrinter::calcText(scope, bytesOf(again), static_cast<std::int32_t>(again.size())),
            printed);
  // Measuring marks each code byte as a function.
  methodText map = methodText::measuring(static_cast<std::int32_t>(tokens.size()));
  std::int32_t end = static_cast<std::int32_t>(tokens.size());
  textPrinter::printCalc(map, scope, bytesOf(tokens), 0, end);
  EXPECT_EQ(map.bytes()[0], 4);
  // find() gives the first byte equal to "D", which is the MOD code, as the letters in this
  // stream's literals are small.
  EXPECT_EQ(map.bytes()[tokens.find('D')], 4);
}

// The printed form is normalised, so it may differ from text, but it has to compile to the same
// tokens.
struct printedNames {
  const char* name;
  std::string text;
  std::string printed;
};

TEST_F(CompileTest, NamesThroughTheNotationPrintAndCompileAgain) {
  // Quotes stay where the bare name would be read differently: //5// would become a number,
  // //a.b// two items, and //con//(1) a function call. Without parameters "con" is taken as a
  // name, so there the quotes go. An empty item is printed as quotes around nothing, "////",
  // because the blank in "a. .b" carries no name.
  const std::vector<printedNames> cases = {
      {"a name in an expression", "1+foo*2", "1+foo*2"},
      {"a name alone", "foo", "foo"},
      {"a path", "foo.bar", "foo.bar"},
      {"a quoted name", "//a.b//", "//a.b//"},
      {"a name as an argument", "con(foo,'x')", "con(foo,'x')"},
      {"names of a name-list function", "selectnames(a,b)", "selectnames(a,b)"},
      // "/" and a quote that begins the path would read as a quote.
      {"a slash before a quoted name", "1/ //a.b//", "1/ //a.b//"},
      {"a slash before a quoted blank name", "2/ // b//", "2/ // b//"},
      {"a path divided by a quoted path", "//a//.x/ //b.c//.y", "a.x/ //b.c//.y"},
      // Quoted names that read as something else without their quotes.
      {"a digit name", "//5//", "//5//"},
      {"a function name with parameters", "//con//(1)", "//con//(1)"},
      {"a numbered external function", "//X12//(1)", "//X12//(1)"},
      {"a function name without parameters", "//con//", "con"},
      {"a variable's name", "//#1//", "//#1//"},
      {"a variable's name before an operator", "//#1//*2", "//#1//*2"},
      {"a variable's name with parameters", "//#1//(2)", "#1(2)"},
      {"a variable's name as the start of a path", "//#1//.x", "#1.x"},
      {"digits with a blank", "a.//12 34//", "a.//12 34//"},
      {"too many digits", "x.//99999999999//", "x.//99999999999//"},
      // Empty items stay.
      {"an empty item", "a..b", "a.////.b"},
      {"a blank-only item", "a. .b", "a.////.b"},
      {"a quoted empty item", "a.////.b", "a.////.b"},
      {"an empty item first", "////.b", "////.b"},
  };
  frefscope scope;
  for (const printedNames& c : cases) {
    SCOPED_TRACE(c.name);
    compileError error;
    errnum e = 0;
    const std::string tokens = compiled(c.text, error, e);
    ASSERT_EQ(e, 0) << error.start << ".." << error.end;
    const std::string printed =
        textPrinter::calcText(scope, bytesOf(tokens), static_cast<std::int32_t>(tokens.size()));
    EXPECT_EQ(printed, c.printed);
    // Comparing the tokens of the printed text is the stronger check: a printed name that lost
    // needed quotes could still compile without an error, but to something else.
    const std::string again = compiled(printed, error, e);
    ASSERT_EQ(e, 0) << printed << " " << error.start << ".." << error.end;
    EXPECT_EQ(again, tokens) << printed;
  }
}

TEST_F(CompileTest, NumberedExternalFunction) {
  compileError error;
  errnum e = 0;
  // The function's number travels as the first operand, ahead of the real parameters, so X12(1,2)
  // is stored like a call with the three operands 12, 1 and 2.
  const std::string tokens = compiled("X12(1,2)", error, e);
  ASSERT_EQ(e, 0);
  EXPECT_EQ(tokens, O(calcExternalFunction) + "12" + O(opSeparator) + "1" + O(opSeparator) +
                        "2" + O(opClose));
  frefscope scope;
  EXPECT_EQ(textPrinter::calcText(scope, bytesOf(tokens), static_cast<std::int32_t>(tokens.size())),
            "X12(1,2)");
  // A number the externals list knows prints as its command name.
  ASSERT_NE(externalsList(), nullptr);
  // The name is looked up when printing, so the same tokens now print differently. The second
  // command shows that the lookup goes by number and does not just take some entry of the list.
  externalsList()->addCommand(12, "Sendmail");
  externalsList()->addCommand(13, "Other");
  EXPECT_EQ(textPrinter::calcText(scope, bytesOf(tokens), static_cast<std::int32_t>(tokens.size())),
            "Sendmail(1,2)");
}

TEST_F(CompileTest, NamesThatNeedNotationCompileToTheirTokenPath) {
  compileError error;
  errnum e = 0;
  const std::string tokens = compiled("con('x',pupils.//first name//)", error, e);
  ASSERT_EQ(e, 0) << error.start << ".." << error.end;
  const std::string head = D(21) + "'x'" + D(opSeparator);
  // The next lines index the byte after the head, so the stream has to be longer than it.
  ASSERT_GT(tokens.size(), head.size());
  EXPECT_EQ(tokens.substr(0, head.size()), head);
  EXPECT_EQ(static_cast<std::uint8_t>(tokens[head.size()]), 126);  // the notation path
  EXPECT_EQ(tokens.back(), D(opClose)[0]);
  // The path reads back as the chain it was parsed from.
  std::int32_t position = static_cast<std::int32_t>(head.size());
  // The limit leaves out the last byte, the function's closing bracket. decodeTokens moves
  // position forward, and the check below that it reached the limit proves that the path took up
  // every byte in between.
  notation::itemOwned item = notation::decodeTokens(
      bytesOf(tokens), position, static_cast<std::int32_t>(tokens.size()) - 1);
  ASSERT_TRUE(item);
  EXPECT_EQ(position, static_cast<std::int32_t>(tokens.size()) - 1);
  std::string path;
  item->evalPath(path, false, true);
  EXPECT_EQ(path, "pupils.first name");  // an inner blank needs no quotes
  // It evaluates: an item path that names no field reads as empty.
  cachedfval v;
  ASSERT_EQ(evalText(tokens, v), 0);
  EXPECT_EQ(textOf(v), "x");
  // An unknown function name is an item with parameters.
  const std::string called = compiled("1+nosuchfn(1)", error, e);
  ASSERT_EQ(e, 0) << error.start << ".." << error.end;
  // Byte 0 is the "1" and byte 1 the plus, so the notation path starts at 2.
  EXPECT_EQ(static_cast<std::uint8_t>(called[2]), 126);
  cachedfval n;
  ASSERT_EQ(evalText(called, n), 0);
  // The item that names nothing counts as zero in the addition, so the result is 1 and not an
  // error.
  EXPECT_EQ(numberOf(n), 1);
}

// start and end are offsets into the text from 0, with end just past the last character: in "1+*2"
// the "*" is 2 to 3. Equal offsets mark a place rather than a character, such as 4 to 4 at the end
// of "(1+2".
struct compileFailure {
  const char* name;
  std::string text;
  errnum number;
  std::int32_t start;
  std::int32_t end;
};

TEST_F(CompileTest, ErrorsComeWithNumberAndPosition) {
  // Too few parameters are noticed at the closing bracket, offset 7 in "pos('a')", and too many at
  // the separator before the extra one, offset 13 in the mid row. Functions nest eight deep like
  // brackets: each "abs(" takes 4 characters, so the ninth spans 32 to 36. Errors inside an item
  // path are counted from the start of the whole text, not of the path.
  const std::vector<compileFailure> cases = {
      {"operator in operand position", "1+*2", compileErrOperatorMissing, 2, 3},
      {"operand after operand", "1 2", compileErrOperatorMissing, 2, 3},
      {"separator without operand", "max(,1)", compileErrOperatorMissing, 4, 5},
      {"unknown operator pair", "1><2", compileErrOperator, 1, 3},
      {"nine brackets", "(((((((((1)))))))))", compileErrDepth, 8, 9},
      {"too few parameters", "pos('a')", compileErrTooFew, 7, 8},
      {"too many parameters", "mid('abc',1,2,3)", compileErrSeparator, 13, 14},
      {"separator outside a function", "1,2", compileErrSeparator, 1, 2},
      {"jst of an odd count", "jst('a')", compileErrJstEven, 7, 8},
      {"nam of a literal", "nam(1)", compileErrNamVariable, 5, 6},
      {"lst of a literal", "lst(1)", compileErrListVariable, 5, 6},
      {"unbalanced open", "(1+2", compileErrCloseMissing, 4, 4},
      {"unbalanced close", "1)", compileErrClose, 1, 2},
      {"quote missing", "'abc", compileErrQuote, 0, 4},
      {"bad number", "1.2.3", compileErrNumber, 0, 5},
      {"exponent above 100", "1e101", compileErrNumber, 0, 5},
      {"exponent below -100", "2*1e-101", compileErrNumber, 2, 8},
      {"exponent far out", "1+1E300", compileErrNumber, 2, 7},
      {"item path without its closing quote", "1+//name", notation::errQuoteMissing, 2, 8},
      {"item path with a bracket left open", "1+a[2", notation::errSquareBracketMissing, 5, 5},
      {"function in function too deep", "abs(abs(abs(abs(abs(abs(abs(abs(abs(1)))))))))",
       compileErrDepth, 32, 36},
  };
  for (const compileFailure& c : cases) {
    SCOPED_TRACE(c.name);
    compileError error;
    errnum e = 0;
    (void)compiled(c.text, error, e);
    EXPECT_EQ(e, c.number);
    // The number is delivered twice, as the return value and in the error, and the two have to
    // agree.
    EXPECT_EQ(error.number, c.number);
    EXPECT_EQ(error.start, c.start);
    EXPECT_EQ(error.end, c.end);
  }
}

// An item path's square brackets hold a calculation, compiled within the one that
// holds the path: "1+a[a[...1...]]". Sixteen compiles may run one within another; the
// seventeenth, after the sixteenth "[", is refused where it starts, however deep the
// text goes (each level takes stack of its own).
TEST_F(CompileTest, CalculationsWithinItemPathsNestSixteenDeep) {
  // nested(2) gives "1+a[a[1]]".
  auto nested = [](int brackets) {
    std::string text = "1+";
    for (int i = 0; i < brackets; ++i) text += "a[";
    text += "1";
    text += std::string(static_cast<std::size_t>(brackets), ']');
    return text;
  };
  // The outer calculation counts as a compile too, so one bracket fewer than the limit is the
  // deepest text that passes: fifteen brackets make sixteen compiles.
  for (const int brackets : {1, compileMaxNesting - 1}) {
    SCOPED_TRACE(brackets);
    compileError error;
    errnum e = 0;
    (void)compiled(nested(brackets), error, e);
    EXPECT_EQ(e, 0) << error.start << ".." << error.end;
  }
  // Sixteen brackets need one compile too many. Eighty must fail at the same place, which shows
  // that the compiler stops at the limit instead of going down the whole text first.
  for (const int brackets : {compileMaxNesting, 80}) {
    SCOPED_TRACE(brackets);
    compileError error;
    errnum e = 0;
    (void)compiled(nested(brackets), error, e);
    EXPECT_EQ(e, compileErrDepth);
    EXPECT_EQ(error.number, compileErrDepth);
    // The text starts with the two characters "1+" and each bracket adds the two of "a[", so for
    // sixteen the offset is 2 + 2 * 16 = 34.
    const std::int32_t afterSixteenth = 2 + 2 * compileMaxNesting;
    EXPECT_EQ(error.start, afterSixteenth);
    EXPECT_EQ(error.end, afterSixteenth);
  }
}

TEST_F(CompileTest, ExtraTerminatorsEndTheCalculationAtDepthZero) {
  const std::string text = "con('a]',(1))]rest";
  compileError error;
  std::vector<std::uint8_t> out;
  std::int32_t end = static_cast<std::int32_t>(text.size());
  frefscope scope;
  ASSERT_EQ(textCompiler::compileCalc(scope, bytesOf(text), 0, end, "]", error, out), 0);
  // The "]" at offset 6 is inside a literal and does not count. The one at 13 follows the last
  // closing bracket, so the calculation ends there; end points at the terminator itself, leaving
  // it for the caller to read.
  EXPECT_EQ(end, 13);
}

TEST_F(CompileTest, BracketedTextCompilesAndPrintsBack) {
  const std::string text = "Sum [1+2] and [[literal";
  compileError error;
  std::vector<std::uint8_t> out;
  std::int32_t end = static_cast<std::int32_t>(text.size());
  frefscope scope;
  // Only text between single square brackets is compiled. A doubled "[[" stands for a plain
  // bracket: it stays doubled in the tokens, and what follows is copied as text and needs no
  // closing bracket.
  ASSERT_EQ(textCompiler::compileBracketed(scope, bytesOf(text), 0, end, std::string(), error, out),
            0);
  const std::string tokens(out.begin(), out.end());
  EXPECT_EQ(tokens, "Sum [1" + O(opAdd) + "2] and [[literal");
  // Built without measuring(), a methodText collects the printed text instead of marks.
  methodText printed;
  std::int32_t stop = static_cast<std::int32_t>(tokens.size());
  textPrinter::printBracketed(printed, scope, bytesOf(tokens), 0, stop);
  EXPECT_EQ(printed.text(), text);
  // An unclosed calculation is an error.
  const std::string open = "a [1+2";
  out.clear();
  // end was overwritten by the first compile and has to be set again for the new text.
  end = static_cast<std::int32_t>(open.size());
  EXPECT_NE(textCompiler::compileBracketed(scope, bytesOf(open), 0, end, std::string(), error, out),
            0);
}

TEST_F(CompileTest, MeasuringMarksThePiecesOfTheTokens) {
  // abs(-3)+'x': code byte, unary minus, number, close, plus, literal.
  const std::string tokens = O(16) + O(opNegate) + "3" + O(opClose) + O(opAdd) + "'x'";
  // A measuring map goes through the same printCalc as ordinary printing, but receives a mark for
  // the token bytes instead of text.
  methodText map = methodText::measuring(static_cast<std::int32_t>(tokens.size()));
  std::int32_t end = static_cast<std::int32_t>(tokens.size());
  frefscope scope;
  textPrinter::printCalc(map, scope, bytesOf(tokens), 0, end);
  // A mark stands at the first byte of a piece: 4 for the function, 5 for the unary minus and the
  // close, 1 for the number and the literal. The plus gets 0, as do the later bytes of the
  // literal. The stream has 8 bytes and the map 12 entries, so the last four lie beyond the tokens
  // and stay 0.
  const std::vector<std::uint8_t> expected = {4, 5, 1, 5, 0, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(map.bytes(), expected);
}

TEST_F(CompileTest, FunctionNamesAndCodes) {
  std::string name;
  EXPECT_TRUE(functionNames::functionName(154, name, true));
  EXPECT_EQ(name, "REPLACE");
  EXPECT_TRUE(functionNames::functionName(154, name, false));
  EXPECT_EQ(name, "replace");
  // Code 84 is lower than 154 and still has no name, so the codes have gaps and a caller must
  // check the result, not just the range.
  EXPECT_FALSE(functionNames::functionName(84, name, false));
  EXPECT_FALSE(functionNames::functionName(500, name, false));
  EXPECT_FALSE(functionNames::functionName(-1, name, false));
  int code = 0;
  std::int64_t number = 0;
  EXPECT_TRUE(functionNames::functionCode("pictConvTypes", code, number));
  EXPECT_EQ(code, 167);
  // The external form is an X in either case followed by digits alone, and 0 is a valid number.
  // "X" without digits and "X1A" with a letter after them are refused.
  EXPECT_TRUE(functionNames::functionCode("x0", code, number));
  EXPECT_EQ(code, calcExternalFunction);
  EXPECT_EQ(number, 0);
  EXPECT_FALSE(functionNames::functionCode("X", code, number));
  EXPECT_FALSE(functionNames::functionCode("X1A", code, number));
  EXPECT_FALSE(functionNames::functionCode("nosuch", code, number));
}

TEST_F(CompileTest, EvalCompilesPlainText) {
  cachedfval v;
  // Function 82 receives the calculation as a text literal and compiles it while evaluating: 3+4
  // is 7, times 2 gives 14. S() supplies the apostrophes and done() the closing opEnd.
  ASSERT_EQ(evalText(done(F(82, {S("2*(3+4)")})), v), 0);
  EXPECT_EQ(numberOf(v), 14);
}

}  // namespace
