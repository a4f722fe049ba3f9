// Command parameters compiled from text and printed back, packed item lists
// evaluated, and a calculation over a field of an open data file compiled and
// evaluated through the context layer.
#include "engine/context/fieldaccess.h"
#include "engine/context/tests/contexttest.h"
#include "engine/base/strutil.h"
#include "engine/calc/calceval.h"
#include "engine/calc/calcitemlist.h"
#include "engine/calc/calcparamcompile.h"
#include "engine/calc/calcparamprint.h"
#include "engine/calc/calcprint.h"
#include "engine/calc/calctokens.h"
#include "engine/calc/tests/calctest.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmindex.h"

using namespace calctest;

namespace {

// Compiles parameter and calculation texts to token bytes, prints the bytes back and compares the
// result with the source text or its normalised form. ParamCompileTest calls the compiler and
// printer directly, on texts that need no data file. DataFileCompileTest first builds a data file,
// starts the engine, opens the file and makes one record current, so that a compiled calculation
// can read that record's fields. Its teardown closes the file while the engine still lives.
// Failing texts are checked by error number and in several cases by the offsets reported with it.
class ParamCompileTest : public ::testing::Test {
protected:
  // Declared before the scope, so the engine is up before the scope is constructed and goes down
  // after it.
  engine started;
  frefscope scope;

  // Checks the error number with EXPECT, so a mismatch is reported with the text and the test goes
  // on. The bytes are returned in either case, and callers that expect an error discard them.
  std::vector<std::uint8_t> compile(int kind, const std::string& text, errnum expected = 0) {
    std::vector<std::uint8_t> out;
    compileError error;
    EXPECT_EQ(textCompiler::compileParam(scope, kind, bytesOf(text),
                                         static_cast<std::int32_t>(text.size()), csNative, out,
                                         error),
              expected)
        << text;
    return out;
  }
  std::string print(int kind, const std::vector<std::uint8_t>& data) {
    bool done = false;
    return textPrinter::printByKind(scope, kind, data.data(),
                                    static_cast<std::int32_t>(data.size()), done)
        .text();
  }
};

TEST_F(ParamCompileTest, CalculationListsCompileEvaluateAndPrint) {
  // Kind 9: a list of calculations.
  const std::vector<std::uint8_t> list = compile(9, "1+2,con('a','b'),3");
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0], 3);
  EXPECT_EQ(list[1], pkCalculation);
  EXPECT_EQ(list[2], 3);  // 1 + 2
  EXPECT_EQ(print(9, list), "1+2,con('a','b'),3");
  cachedfval count;
  // The same bytes answer different questions depending on the kind passed: pkItemCount yields the
  // number of items, here 3, without selecting one.
  evaluateParameter(currentContext(), scope, pkItemCount, list.data(),
                    static_cast<std::int32_t>(list.size()), 127, noSubtype, count);
  EXPECT_EQ(numberOf(count), 3);
  cachedfval second;
  // The offset added to pkItemSelect counts from zero, so + 1 picks the second item, con('a','b').
  evaluateParameter(currentContext(), scope, pkItemSelect + 1, list.data(),
                    static_cast<std::int32_t>(list.size()), 127, noSubtype, second);
  EXPECT_EQ(textOf(second), "ab");
  cachedfval first;
  // Evaluating the list under its own kind yields its first item, 1+2.
  evaluateParameter(currentContext(), scope, 9, list.data(),
                    static_cast<std::int32_t>(list.size()), 127, noSubtype, first);
  EXPECT_EQ(numberOf(first), 3);
  cachedfval missing;
  // With three items the valid offsets are 0 to 2. Offset 3 lies past the end and gives an empty
  // text.
  evaluateParameter(currentContext(), scope, pkItemSelect + 3, list.data(),
                    static_cast<std::int32_t>(list.size()), 127, noSubtype, missing);
  EXPECT_EQ(textOf(missing), "");
}

TEST_F(ParamCompileTest, FirstItemAndBracketedListPrintWithBrackets) {
  // Kind 5: a first calculation and the list in brackets.
  const std::vector<std::uint8_t> list = compile(5, "1+1 (2,3)");
  // The count covers the item before the bracket as well: 1+1, 2 and 3 are stored as one flat list
  // of three. The brackets come back from the kind when printing.
  EXPECT_EQ(list[0], 3);
  EXPECT_EQ(print(5, list), "1+1 (2,3)");
  // Kind 4: bracketed text first.
  const std::vector<std::uint8_t> text = compile(4, "Total [2*3] (4)");
  // Two items: the text with its embedded calculation, and the 4 from the round brackets.
  EXPECT_EQ(text[0], 2);
  EXPECT_EQ(print(4, text), "Total [2*3] (4)");
  // A kind-11 list prints its first separator as " and ".
  const std::vector<std::uint8_t> two = compile(11, "max(1,2),3");
  // The comma inside max(1,2) belongs to the call and does not split the list, so there are two
  // items here and not three.
  EXPECT_EQ(print(11, two), "max(1,2),3");
  std::int32_t end = static_cast<std::int32_t>(two.size());
  methodText out;
  // Unlike printByKind, which gave a comma for the same bytes, this call appends to a methodText
  // and writes the separator as a word.
  textPrinter::printParam(out, scope, 11, two.data(), 0, end);
  EXPECT_EQ(out.text(), "max(1,2) and 3");
}

TEST_F(ParamCompileTest, OtherKinds) {
  EXPECT_EQ(print(0, compile(0, "a [1+1] b")), "a [1+1] b");
  EXPECT_EQ(print(16, compile(16, "plain [x]")), "plain [x]");
  const std::vector<std::uint8_t> marked = compile(14, "x [2] y");
  // Offsets 0 and 1 hold the x and the blank; the opening bracket at offset 2 has become the
  // delimiter byte 31. Printing turns it back into a bracket.
  EXPECT_EQ(marked[2], 31);
  EXPECT_EQ(print(14, marked), "x [2] y");
  // Kind 2 accepts the text without an error but stores nothing.
  EXPECT_TRUE(compile(2, "anything").empty());
  // Kind 21: a text that is no key token is a calculation.
  const std::vector<std::uint8_t> key = compile(21, "1+2");
  ASSERT_GE(key.size(), 2u);
  EXPECT_EQ(key[0], 21);
  EXPECT_EQ(key[1], 1);
  EXPECT_EQ(print(21, key), "1+2");
  // Kind 43: codes and names.
  const std::vector<std::uint8_t> names = compile(43, "12, abc");
  // The number 12 takes three bytes with its value in the last, while abc is stored as the length
  // 3 and its letters. The comma stays as a byte between them and the blank after it is dropped,
  // which is why the print reads 12,abc.
  EXPECT_EQ(names, (std::vector<std::uint8_t>{0, 0, 12, ',', 3, 'a', 'b', 'c'}));
  EXPECT_EQ(print(43, names), "12,abc");
  // An error empties the result and reports its place.
  std::vector<std::uint8_t> out{1, 2};
  // The result vector starts out filled, so the emptiness check below proves that a failing
  // compile clears it.
  compileError error;
  const std::string bad = "1,2+*3";
  EXPECT_EQ(textCompiler::compileParam(scope, 9, bytesOf(bad), 6, csNative, out, error),
            compileErrOperatorMissing);
  EXPECT_TRUE(out.empty());
  // The place is counted from the start of the whole parameter: the * is at offset 4 of 1,2+*3,
  // though at offset 2 within its own item.
  EXPECT_EQ(error.start, 4);
  // A kind-6 list holds references only.
  (void)compile(6, "1 (2)", compileErrNotAField);
  // Type names have no texts in the driver: every type item is unknown.
  (void)compile(7, "character 'a'", compileErrNoType);
}

TEST_F(ParamCompileTest, MeasuringMarksItemHeaders) {
  // One count byte, two headers of two bytes, one byte for the 1 and three for 'a' make 9. The
  // text literal keeps its quotes in the tokens.
  const std::vector<std::uint8_t> list = compile(9, "1,'a'");
  // count, header (kind, length), "1", header, "'a'".
  ASSERT_EQ(list.size(), 9u);
  const methodText map = textPrinter::measureByKind(scope, 9, list.data(), 9);
  const std::vector<std::uint8_t> expected = {5, 0, 10, 1, 5, 10, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(map.bytes(), expected);
}

TEST(OperatorWordTest, TheWordsOfText3340) {
  EXPECT_EQ(textCompiler::operatorWordNumber("AND"), 1);
  EXPECT_EQ(textCompiler::operatorWordNumber("<>"), 8);
  EXPECT_EQ(textCompiler::operatorWordNumber("NOTLIKE"), 11);
  // Zero stands for a word that is no operator, and the empty word gets the same answer.
  EXPECT_EQ(textCompiler::operatorWordNumber("XOR"), 0);
  EXPECT_EQ(textCompiler::operatorWordNumber(""), 0);
}

// SCHUELER with NR and NAME.
class DataFileCompileTest : public ::testing::Test {
protected:
  // The steps depend on each other: the description and the rows must be on disk before the tool
  // runs, and the engine must exist before the file is opened. ASSERT stops at the first failure,
  // since later steps would only fail on its consequences.
  void SetUp() override {
    ctxtest::writeText(folder_ + "/school.txt",
                       "class SCHUELER\n"
                       "  field NR integer required\n"
                       "  field NAME character 20\n"
                       "  index BYNR unique NR\n"
                       "  rows schueler.tsv\n");
    ctxtest::writeText(folder_ + "/schueler.tsv", "21\tMeier\n");
    const std::string cmd = std::string(MKDATAFILE) + " " + folder_ + "/school.df1 " + folder_ +
                            "/school.txt > " + folder_ + "/mk.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    engine_ = std::make_unique<calctest::engine>();
    file_ = ctxtest::openSchoolFile(folder_);
    ASSERT_NE(file_, nullptr);
    ASSERT_EQ(ctxtest::defineClassGroups(nullptr, file_), 1);
    nr_.setDirect(1, 1);
    fval key;
    key.setInteger(21);
    // The seek makes the row with NR 21 current. Without it the compiled calculation would have no
    // record to read its fields from.
    ASSERT_EQ(findByIndex(*currentContext(), nr_, &key, dmSeek::first), 0);
  }
  // GoogleTest runs this even when SetUp stopped halfway, so file_ may still be null. The file is
  // closed before the engine that opened it is destroyed.
  void TearDown() override {
    if (file_ != nullptr) curCloseDataFile(file_);
    engine_.reset();
  }

  velun::test::TempDir scratch_{"velun-ctx-"};
  // Initialised from scratch_, which therefore has to be declared first.
  std::string folder_ = scratch_.str();
  // Held by pointer so that SetUp can start the engine after the data file is built and TearDown
  // can end it at a chosen moment.
  std::unique_ptr<calctest::engine> engine_;
  dmfileref* file_ = nullptr;
  fref nr_;
};

TEST_F(DataFileCompileTest, CompiledCalculationReadsTheFieldOfTheRecord) {
  frefscope scope;
  const std::string text = "NR*2+len(NAME)";
  std::vector<std::uint8_t> tokens;
  std::int32_t errorStart = -1;
  std::int32_t errorEnd = -1;
  ASSERT_EQ(curCompileParam(scope, pkCalculation, bytesOf(text),
                            static_cast<std::int32_t>(text.size()), csNative, tokens, errorStart,
                            errorEnd),
            0);
  ASSERT_FALSE(tokens.empty());
  EXPECT_GE(tokens[0], 0x80);  // a field-reference token
  cachedfval v;
  curEvaluateParameter(pkCalculation, tokens.data(), static_cast<std::int32_t>(tokens.size()), 0,
                       0, v);
  // For the current record this is 21*2 + len("Meier") = 42 + 5 = 47.
  EXPECT_EQ(numberOf(v), 47);
  // Printing names the fields again.
  memhandle printed;
  curPrintByKind(scope, pkCalculation, tokens.data(), static_cast<std::int32_t>(tokens.size()),
                 printed);
  shortstr back;
  ASSERT_TRUE(printed.toShortString(back, csAnsi));
  EXPECT_EQ(back.str(), "NR*2+len(NAME)");
  // An item path left open is an error with its place.
  const std::string bad = "NR+//NOSUCH";
  EXPECT_EQ(curCompileParam(scope, pkCalculation, bytesOf(bad),
                            static_cast<std::int32_t>(bad.size()), csNative, tokens, errorStart,
                            errorEnd),
            837);
  // The range starts at the opening // at offset 3 and ends at 11, one past the last character,
  // because the unclosed name runs to the end of the text.
  EXPECT_EQ(errorStart, 3);
  EXPECT_EQ(errorEnd, 11);
  // A field list of the file's fields.
  const std::string fields = "-NR,NAME/20";
  ASSERT_EQ(curCompileParam(scope, 3, bytesOf(fields), static_cast<std::int32_t>(fields.size()),
                            csNative, tokens, errorStart, errorEnd),
            0);
  // Two items; the leading minus and the /20 are options of their fields and do not count
  // separately.
  EXPECT_EQ(tokens[0], 2);
  curPrintByKind(scope, 3, tokens.data(), static_cast<std::int32_t>(tokens.size()), printed);
  ASSERT_TRUE(printed.toShortString(back, csAnsi));
  EXPECT_EQ(back.str(), "-NR,NAME/20");
  // A length after the slash is accepted, as in NAME/20, but zero is refused with its own error,
  // distinct from the one for an unknown option letter.
  const std::string badLength = "NAME/0";
  EXPECT_EQ(curCompileParam(scope, 3, bytesOf(badLength), 6, csNative, tokens, errorStart,
                            errorEnd),
            compileErrLength);
  const std::string badOption = "NAME/Q";
  EXPECT_EQ(curCompileParam(scope, 3, bytesOf(badOption), 6, csNative, tokens, errorStart,
                            errorEnd),
            compileErrOption);
  const std::string range = "NR..NAME";
  ASSERT_EQ(curCompileParam(scope, 3, bytesOf(range), 8, csNative, tokens, errorStart, errorEnd),
            0);
  curPrintByKind(scope, 3, tokens.data(), static_cast<std::int32_t>(tokens.size()), printed);
  ASSERT_TRUE(printed.toShortString(back, csAnsi));
  // The range is kept as a range and is not expanded into the fields between its ends.
  EXPECT_EQ(back.str(), "NR..NAME");
}

}  // namespace

namespace {

// The name-list functions keep their field lists in the raw form.
TEST_F(DataFileCompileTest, NameListFunctionsCompilePrintAndReachTheirStub) {
  frefscope scope;
  // Holds the source text, the function code and item count expected in the tokens, and the
  // normalised print: function name in lower case, no blanks after commas.
  struct nameListCase {
    const char* text;
    int code;
    int items;
    const char* printed;
  };
  const std::vector<nameListCase> cases = {
      {"selectnames(NR, NAME)", 87, 2, "selectnames(NR,NAME)"},
      {"INSERTNAMES(NAME)", 88, 1, "insertnames(NAME)"},
      {"updatenames(NR,NAME)", 89, 2, "updatenames(NR,NAME)"},
      {"createnames(NAME/20)", 90, 1, "createnames(NAME/20)"},
      {"wherenames(NR,'<=',NAME)", 100, 3, "wherenames(NR,'<=',NAME)"},
  };
  for (const nameListCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The leading 1+ takes the first two token bytes, so the function's marker is at index 2, its
    // code at 4 and its item count at 5. The size check guards these reads.
    const std::string text = std::string("1+") + c.text;
    std::vector<std::uint8_t> tokens;
    compileError error;
    std::int32_t end = static_cast<std::int32_t>(text.size());
    ASSERT_EQ(textCompiler::compileCalc(scope, bytesOf(text), 0, end, std::string(), error,
                                        tokens),
              0)
        << error.start << ".." << error.end;
    ASSERT_GE(tokens.size(), 6u);
    EXPECT_EQ(tokens[2], tokLongCode);
    EXPECT_EQ(tokens[4], c.code);
    EXPECT_EQ(tokens[5], c.items);  // the count byte of the raw list
    EXPECT_EQ(textPrinter::calcText(scope, tokens.data(), static_cast<std::int32_t>(tokens.size())),
              std::string("1+") + c.printed);
    fval v;
    std::int32_t stop = static_cast<std::int32_t>(tokens.size());
    // Evaluation ends in an exception and not in an error number, so the stream was read as far as
    // the function itself.
    EXPECT_THROW(calcEvaluate(0, scope, tokens.data(), 0, stop, v, false).ignore(),
                 VLODBCexception);
  }
  // Errors inside the list keep their places; an unclosed list misses its bracket. (A
  // name the list does not know is an item path, so only a broken path fails.)
  const std::vector<std::pair<std::string, errnum>> failures = {
      {"selectnames(NR,//NOSUCH)", compileErrName},
      {"selectnames(NR,NAME", compileErrCloseMissing},
      {"selectnames('NR)", compileErrQuote},
  };
  for (const auto& [text, number] : failures) {
    SCOPED_TRACE(text);
    std::vector<std::uint8_t> tokens;
    compileError error;
    std::int32_t end = static_cast<std::int32_t>(text.size());
    EXPECT_EQ(textCompiler::compileCalc(scope, bytesOf(text), 0, end, std::string(), error,
                                        tokens),
              number);
  }
}

}  // namespace
