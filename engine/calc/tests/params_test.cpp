// Parameters of every kind, the precompiled form's ownership, and damaged streams.
#include <cstring>

#include "engine/calc/calcfunctions.h"
#include "engine/calc/tests/calctest.h"
#include "engine/store/datacontext.h"

using namespace calctest;

namespace {

// Evaluates parameters from hand-built token streams, both in the raw form and in the packed form
// made by the precompiler. The evaluate helper of ParamTest runs one parameter in the current
// context, returns its text and leaves the result type in a member for the next check. Packed data
// owns resources of its own, so tests that precompile successfully to pkPacked release them with
// the matching kind and length. Errors surface in two ways: calcEvaluate returns them, while for
// item lists they wait in the data context until taken.
class ParamTest : public ::testing::Test {
protected:
  engine started;
  frefscope scope;

  // The defaults 127 and noSubtype are what most calls here pass; a test that wants the result
  // converted names its own type, as with ftChar.
  std::string evaluate(int kind, const std::string& data, std::int32_t type = 127,
                       std::uint8_t subtype = noSubtype) {
    cachedfval v;
    evaluateParameter(currentContext(), scope, kind, bytesOf(data),
                      static_cast<std::int32_t>(data.size()), type, subtype, v);
    last = v.type();
    return textOf(v);
  }
  // Overwritten by each call of evaluate, so it has to be checked before the next one.
  std::int32_t last = 0;
};

TEST_F(ParamTest, Kinds) {
  const std::string sum = L("1") + O(opAdd) + L("2");
  EXPECT_EQ(evaluate(pkBracketText, "a[" + sum + "]b"), "a3b");
  // A doubled opening bracket stands for one literal bracket and starts no calculation.
  EXPECT_EQ(evaluate(pkBracketText, "a[[b"), "a[b");
  // Here byte 0x1f opens the calculation and opEnd closes it, so ordinary brackets need no
  // doubling.
  EXPECT_EQ(evaluate(pkDelimitedText, "a\x1f" + sum + O(opEnd) + "b"), "a3b");
  EXPECT_EQ(evaluate(pkPlainText, "plain [x]"), "plain [x]");
  // Two leading bytes are skipped in both of these calls. With 1 as the second byte the rest is
  // calculated; with an x there the rest is taken as text.
  EXPECT_EQ(evaluate(pkPrintedText, std::string("x\x01") + sum), "3");
  EXPECT_EQ(evaluate(pkPrintedText, "xxtext"), "text");
  EXPECT_EQ(evaluate(pkCalculation, done(sum)), "3");
  EXPECT_EQ(last, ftInteger);
  // The same sum as before, but the requested ftChar turns the integer 3 into the text 3.
  EXPECT_EQ(evaluate(pkCalculation28, done(sum), ftChar, 0), "3");
  EXPECT_EQ(last, ftChar);
  // An empty calculation is an empty text and not a zero.
  EXPECT_EQ(evaluate(pkCalculation, ""), "");
  EXPECT_EQ(last, ftChar);
}

TEST_F(ParamTest, PackedKind) {
  const std::string stream = done(F(fnCon, {S("a"), L("1.5")}));
  std::vector<std::uint8_t> packed;
  int kind = 0;
  ASSERT_TRUE(calcPrecompile(scope, pkCalculation, bytesOf(stream),
                             static_cast<std::int32_t>(stream.size()), kind, packed, false));
  EXPECT_EQ(kind, pkPacked);
  cachedfval v;
  evaluateParameter(currentContext(), scope, pkPacked, packed.data(),
                    static_cast<std::int32_t>(packed.size()), 127, noSubtype, v);
  EXPECT_EQ(textOf(v), "a1.5");
  // The deep copy owns its own literals: freeing the original leaves it whole.
  memPtr<std::uint8_t> copy =
      valueCopyData(kind, packed.data(), static_cast<std::int32_t>(packed.size()));
  // Freed before the copy is evaluated: a copy that shared the original's literals would now read
  // released memory. The vector's own storage is untouched, so its size can still serve as the
  // length of the copy.
  valueFreeData(packed.data(), kind, static_cast<std::int32_t>(packed.size()));
  cachedfval w;
  std::int32_t end = static_cast<std::int32_t>(packed.size());
  ASSERT_EQ(calcEvaluate(0, scope, copy.get(), 0, end, w, true), 0);
  EXPECT_EQ(textOf(w), "a1.5");
  // The copy's literals need their own release, made while copy still holds the block.
  valueFreeData(copy.get(), kind, static_cast<std::int32_t>(packed.size()));
}

TEST_F(ParamTest, PrecompileChoices) {
  std::vector<std::uint8_t> out;
  int kind = 0;
  const std::string plain = "no calculation";
  // Bracket text without a bracket has nothing to calculate, so it is downgraded to plain text
  // with the same bytes.
  ASSERT_TRUE(calcPrecompile(scope, pkBracketText, bytesOf(plain),
                             static_cast<std::int32_t>(plain.size()), kind, out, false));
  EXPECT_EQ(kind, pkPlainText);
  EXPECT_EQ(std::string(out.begin(), out.end()), plain);
  const std::string bracket = "a[1]";
  // Text that does hold a calculation is refused here, and the caller keeps the raw form.
  EXPECT_FALSE(calcPrecompile(scope, pkBracketText, bytesOf(bracket), 4, kind, out, false));
  const std::string lone = "\x81\x01";
  // Two bytes that form a single short field reference are also left unpacked.
  EXPECT_FALSE(calcPrecompile(scope, pkCalculation, bytesOf(lone), 2, kind, out, false));
  const std::string broken = "'open";
  EXPECT_FALSE(calcPrecompile(scope, pkCalculation, bytesOf(broken), 5, kind, out, false));
  // The first call had filled this vector with the plain text, so the refusals must have cleared
  // it.
  EXPECT_TRUE(out.empty());

  // expandTextParam: precompiled when asked and possible, else the raw bytes.
  const std::string sum = done(L("1") + O(opAdd) + L("2"));
  memPtr<std::uint8_t> block;
  std::int32_t length = 0;
  expandTextParam(false, scope, pkCalculation, bytesOf(sum),
                  static_cast<std::int32_t>(sum.size()), kind, block, length, false);
  EXPECT_EQ(kind, pkCalculation);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.get()),
                        static_cast<std::size_t>(length)),
            sum);
  expandTextParam(true, scope, pkCalculation, bytesOf(sum),
                  static_cast<std::int32_t>(sum.size()), kind, block, length, false);
  EXPECT_EQ(kind, pkPacked);
  // The packed block needs this call with the kind and length just returned. The raw block above
  // was reported as pkCalculation and got no such call.
  valueFreeData(block.get(), kind, length);
}

TEST_F(ParamTest, ServicesAnswerParameterRecords) {
  const std::string sum = done(L("4") + O(opMultiply) + L("2"));
  cachedfval v;
  curEvaluateParameter(pkCalculation, bytesOf(sum), static_cast<std::int32_t>(sum.size()), 0, 0,
                       v);
  EXPECT_EQ(textOf(v), "8");
  int kind = pkCalculation;
  std::int32_t length = static_cast<std::int32_t>(sum.size());
  // The kind is passed in as pkCalculation and comes back as pkPacked. Kind and length must then
  // go unchanged to freeData, which needs both to interpret the block.
  memPtr<std::uint8_t> packed = services().parameters->precompile(nullptr, kind, bytesOf(sum),
                                                                  length);
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(kind, pkPacked);
  services().parameters->freeData(packed.get(), kind, length);
}

TEST_F(ParamTest, ItemListKindsReadTheirItems) {
  dataContext* ctx = currentContext();
  // Discards an error left from earlier, so that the checks below see only what this test causes.
  ctx->takeError().ignore();
  // Two items: a calculation and a plain text.
  const std::string list = std::string("\x02\x01\x03") + "1" + O(opAdd) + "2" +
                           std::string("\x10\x02") + "ab";
  // The bytes are the count 2, then kind 1 with length 3 and the sum, then kind 16 with length 2
  // and ab. The literals are joined with + because a hex escape would otherwise take in the digit
  // or letters that follow it.
  EXPECT_EQ(evaluate(pkItemCount, list), "2");
  // Kind 128 selects item 1.
  EXPECT_EQ(evaluate(pkItemSelect, list), "3");
  EXPECT_EQ(evaluate(pkItemSelect + 1, list), "ab");
  EXPECT_EQ(evaluate(9, list), "3");
  // Taken before the bad selection, to show that the valid ones raised nothing.
  EXPECT_EQ(ctx->takeError(), 0);
  // A missing item is refused.
  EXPECT_EQ(evaluate(pkItemSelect + 2, list), "");
  // The value is just an empty text; only the error in the context tells a missing item from an
  // empty one.
  EXPECT_EQ(ctx->takeError(), calcErrMalformed);
}

TEST_F(ParamTest, QuoteWords) {
  cachedfval v;
  v.setChars(csNative, "x", 1);
  EXPECT_TRUE(appendQuoteWord('\'', v));
  EXPECT_FALSE(appendQuoteWord('x', v));
  // The value began as x, so the word for the quote character was appended and starts with a
  // slash.
  EXPECT_EQ(textOf(v).substr(0, 2), "x/");
}

TEST_F(ParamTest, EvaluateCalcIntoTheSpareValue) {
  const std::string sum = done(L("6") + O(opDivide) + L("4"));
  fval* v = evaluateCalcInto(scope, pkCalculation, bytesOf(sum),
                             static_cast<std::int32_t>(sum.size()));
  ASSERT_NE(v, nullptr);
  // Dividing the integers 6 and 4 gives 1.5; the fraction is not cut off.
  EXPECT_EQ(numberOf(*v), 1.5);
  const std::string bad = done(O(opAdd));
  v = evaluateCalcInto(scope, pkCalculation, bytesOf(bad), static_cast<std::int32_t>(bad.size()));
  // A failing calculation still hands back a value, an empty text, and not a null pointer.
  EXPECT_EQ(v->type(), ftChar);
  EXPECT_EQ(textOf(*v), "");
}

// Damaged streams, as a data file may hand them over: each ends the calculation with
// its error and an empty text, and never reads past the end.
TEST_F(ParamTest, DamagedStreams) {
  // The bytes are a std::string because some streams contain zeros; those literals state their
  // length, or they would end at the zero. A typical case is a name that claims 9 characters while
  // only AB follows.
  struct damage {
    const char* name;
    std::string bytes;
    errnum error;
    bool structural = false;  // reads, but is no calculation
  } cases[] = {
      {"unterminated string", "'abc", calcErrMalformed},
      {"code cut after the marker", "1}", calcErrMalformed},
      {"code cut after one byte", std::string("1}\x00", 3), calcErrMalformed},
      {"name length beyond the end", "{\x09" "AB", calcErrMalformed},
      {"name length byte missing", "|", calcErrMalformed},
      {"column byte missing", "\x80", calcErrMalformed},
      {"long reference cut", "\x7f\x00\x00", calcErrMalformed},
      {"short reference cut", "\x85", calcErrMalformed},
      {"operator without operands", std::string("\x03\x00", 2), calcErrMalformed, true},
      {"string followed by a reference byte", "'a'\x90\x01", calcErrMalformed},
      {"close without open", done(L("1") + O(opClose) + O(opClose) + O(opAdd)), calcErrMalformed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes live in a buffer of exactly their size, so that a read past the end
    // is caught by the sanitizer.
    std::vector<std::uint8_t> exact(c.bytes.begin(), c.bytes.end());
    std::int32_t end = static_cast<std::int32_t>(exact.size());
    cachedfval v;
    EXPECT_EQ(calcEvaluate(0, scope, exact.data(), 0, end, v, false), c.error);
    EXPECT_EQ(v.type(), ftChar);
    // The call takes end as a variable it may move, so this checks that it was not pushed beyond
    // the buffer.
    EXPECT_LE(end, static_cast<std::int32_t>(exact.size()));
    // The precompiler refuses what does not read; what reads but is not a
    // calculation fails the same way in the packed form.
    std::vector<std::uint8_t> out;
    int kind = 0;
    if (calcPrecompile(scope, pkCalculation, exact.data(),
                       static_cast<std::int32_t>(exact.size()), kind, out, false)) {
      // Only streams whose tokens can each be read get this far, such as an operator without
      // operands. Their fault lies in the order of the tokens, which shows up on evaluation.
      EXPECT_TRUE(c.structural);
      std::int32_t packedEnd = static_cast<std::int32_t>(out.size());
      cachedfval w;
      EXPECT_EQ(calcEvaluate(0, scope, out.data(), 0, packedEnd, w, true), c.error);
      // Released although the evaluation failed, because an error does not free the packed data.
      valueFreeData(out.data(), kind, static_cast<std::int32_t>(out.size()));
    } else {
      EXPECT_FALSE(c.structural);
      EXPECT_TRUE(out.empty());
    }
  }
}

// Written by hand, since the precompiler would not produce such bytes. Each stream breaks off
// inside a token; the long code, for example, has one byte after its marker, while the code itself
// would be in the second.
TEST_F(ParamTest, DamagedPackedStreams) {
  const std::uint8_t cutField[] = {packField, 1, 0};
  const std::uint8_t cutPath[] = {packPath, 0xff, 0xff, 0, 0};
  const std::uint8_t cutCode[] = {tokLongCode, 0};
  // Vectors let arrays of different lengths share one loop, and each holds exactly the bytes of
  // its stream.
  for (const auto& bytes : {std::vector<std::uint8_t>(cutField, cutField + 3),
                            std::vector<std::uint8_t>(cutPath, cutPath + 5),
                            std::vector<std::uint8_t>(cutCode, cutCode + 2)}) {
    std::int32_t end = static_cast<std::int32_t>(bytes.size());
    cachedfval v;
    EXPECT_EQ(calcEvaluate(0, scope, bytes.data(), 0, end, v, true), calcErrMalformed);
  }
}

}  // namespace
