// Typed values: conversions between every pair of types, rounding and clamping, text
// to integer and number, boolean words, comparison across types and character sets,
// and the text edits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "engine/base/charset.h"
#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/base/memory.h"
#include "valuefakes.h"

using namespace fakes;

namespace {

// The fixed clock and engine items whose code is ten times their number and whose
// value text is ITEM and the number.
struct itemNames : fixedClock {
  // The code and the text of an item differ, so a test can tell which of the two a conversion
  // read: item 5 turns into 50 as an integer but into ITEM5 as characters.
  int32_t itemCode(int n) override { return n * 10; }
  void itemValueText(int n, shortstr& out) override {
    out.assignCString(("ITEM" + std::to_string(n)).c_str(), csAnsi);
  }
};

// Fixture for the conversion tests. It adds to the base fixture an installed set of engine
// services whose value environment is environment_; the other three services stay null, so a test
// that needs one has to install its own.
class ConvTest : public ValueTest {
protected:
  void SetUp() override {
    ValueTest::SetUp();
    // Installed after the base set-up and removed before the base tear-down, so the two nest.
    items_ = std::make_unique<scopedEngineServices>(
        engineServices{&environment_, nullptr, nullptr, nullptr});
  }
  void TearDown() override {
    items_.reset();
    ValueTest::TearDown();
  }

  // Declared before items_, so it is destroyed after it: the installed services hold a plain
  // pointer to this object.
  itemNames environment_;
  std::unique_ptr<scopedEngineServices> items_;
};

// Stores the four bytes of value, in the machine's own byte order, in a memory block and gives
// that block to v under the given type. The tests use it to build sequences.
void setInt32Handle(fval& v, int32_t type, int32_t value) {
  memhandle h;
  h.setSize(4, 0);
  std::memcpy(h.data(), &value, 4);
  // setSize only makes room; the used count is what tells a reader how many bytes are valid.
  h.setUsed(4);
  v.setHandle(type, h, true, 0);
}

// One value of each engine type.
void makeSource(fval& v, int32_t type) {
  // A type without a case here leaves v as it was constructed, so a type added to allTypes needs a
  // case too, or the pair test checks the wrong source.
  switch (type) {
    case ftEmpty: v.setEmpty(); break;
    // The text is a whole number on purpose: expectedType relies on it when it answers ftInteger
    // for characters converted to ftNumber.
    case ftChar: setText(v, "12"); break;
    case ftBoolean: v.setBoolean(boolTrue); break;
    case ftDate: v.setDate(makeDate(2000, 1, 1), 0); break;
    case ftSequence: setInt32Handle(v, ftSequence, 7); break;
    case ftNumber: v.setNumber(2.5, 1); break;
    case ftInteger: v.setInteger(7); break;
    case ftBinary: v.setCharData(ftBinary, "ab", 2, 0); break;
    case ftPacked: v.setCharData(ftPacked, "L\x01", 2, 0); break;
    case ftList: v.setList(new fakeList, true, false); break;
    case ftDefinition: v.setDefinition(new fakeDef, true); break;
    case ftRow: v.setRow(new fakeRow, true); break;
    case ftItemRef: v.setItemRef(new fakeItem(3, 4, true), true); break;
    // The braces give r its own scope; without them the later case labels would jump over its
    // initialisation, which C++ rejects.
    case ftFieldName: {
      fref r;
      r.setDirect(3, 7);
      v.setFieldRef(r);
      break;
    }
    case ftItemCode: v.setItemCode(5); break;
    case ftObject: v.setObjectInst(new fakeObject, true); break;
    default: break;
  }
}

// Serves as the list of sources and of targets, so the 16 entries make 256 pairs.
const int32_t allTypes[] = {ftEmpty,      ftChar, ftBoolean, ftDate,     ftSequence,
                            ftNumber,     ftInteger, ftBinary, ftPacked, ftList,
                            ftDefinition, ftRow,  ftItemRef, ftFieldName, ftItemCode,
                            ftObject};

// The type that the conversion table gives.
int32_t expectedType(int32_t source, int32_t target) {
  // States the resulting type, which is often not the target. Where the answer is source, the
  // value keeps the type it had.
  switch (target) {
    case ftEmpty: return source;
    // A value that is not null cannot be turned into a sequence; asking for one gives an integer,
    // even when the source is a sequence already.
    case ftSequence: return ftInteger;
    case ftNumber:
      // These sources yield whole numbers, so the result is stored as an integer although a number
      // was asked for.
      if (source == ftEmpty || source == ftBoolean || source == ftItemCode) return ftInteger;
      if (source == ftInteger || source == ftNumber) return source;
      if (source == ftChar) return ftInteger;  // the text "12"
      // The remaining sources become real numbers even when their content is whole: a sequence
      // holding 7 gives ftNumber here, but ftInteger when the target is ftInteger.
      return ftNumber;
    case ftBinary:
    case ftObject:
      // Packed data stays packed for these two targets, while an integer, for example, does become
      // ftBinary. The test for equal types changes no answer, since source and target are then the
      // same.
      return source == target || source == ftPacked ? source : target;
    case ftPacked: return source;
    default: return target;
  }
}

TEST_F(ConvTest, EveryPairOfTypes) {
  for (int32_t source : allTypes) {
    for (int32_t target : allTypes) {
      SCOPED_TRACE(std::to_string(source) + " -> " + std::to_string(target));
      fval v;
      makeSource(v, source);
      // The result is not checked, because a failed conversion can still change the type;
      // ConversionResults looks at success and content.
      v.convertTo(target, noSubtype);
      EXPECT_EQ(v.type(), expectedType(source, target));
      // Whatever it became, the value can be read in every way.
      shortstr text(255);
      // The readings from here on have no expected content. They must cope with whatever storage
      // the conversion left behind, and the length must not be negative.
      v.toText(text);
      bool ok;
      v.toInteger(ok);
      double x;
      int decimals;
      v.getNumber(x, decimals, ok);
      v.getBoolean(ok);
      v.isEmpty();
      const uint8_t* p;
      int32_t n;
      v.charData(p, n);
      ASSERT_GE(n, 0);

      // A null value takes the type and stays null.
      fval null;
      // A null value has no content to convert, so it takes exactly the target type, without the
      // exceptions in expectedType: a null integer asked for ftSequence ends as ftSequence, while
      // the integer 7 ends as ftInteger.
      null.setNull(source, 0);
      null.convertTo(target, noSubtype);
      EXPECT_EQ(null.type(), target);
      EXPECT_TRUE(null.isNull());

      // A cachedfval converts the same way.
      cachedfval big;
      makeSource(big, source);
      big.convertTo(target, noSubtype);
      EXPECT_EQ(big.type(), expectedType(source, target));
    }
  }
}

TEST_F(ConvTest, ConversionResults) {
  struct Case {
    std::function<void(fval&)> make;
    int32_t target;
    // 255 asks for no particular subtype. With 2 the text "12" becomes a number shown as 12.00,
    // but the integer 7 stays an integer and is merely shown as 7.00.
    uint8_t subtype;
    // False does not mean that the value was left alone: "abc" asked for a number reports failure
    // and is a number showing 0 afterwards. Empty text counts as success and gives the integer 0.
    bool ok;
    int32_t type;
    std::string text;
  } cases[] = {
      {[](fval& v) { setText(v, "12"); }, ftNumber, 255, true, ftInteger, "12"},
      {[](fval& v) { setText(v, "12.5"); }, ftNumber, 255, true, ftNumber, "12.5"},
      {[](fval& v) { setText(v, "12"); }, ftNumber, 2, true, ftNumber, "12.00"},
      {[](fval& v) { setText(v, "abc"); }, ftNumber, 255, false, ftNumber, "0"},
      {[](fval& v) { setText(v, ""); }, ftNumber, 255, true, ftInteger, "0"},
      {[](fval& v) { v.setEmpty(); }, ftNumber, 255, true, ftInteger, "0"},
      {[](fval& v) { setText(v, "12"); }, ftInteger, 255, true, ftInteger, "12"},
      {[](fval& v) { v.setBoolean(boolTrue); }, ftChar, 255, true, ftChar, "YES"},
      {[](fval& v) { v.setBoolean(boolFalse); }, ftChar, 255, true, ftChar, "NO"},
      {[](fval& v) { v.setBoolean(boolUnknown); }, ftChar, 255, true, ftChar, ""},
      {[](fval& v) { v.setBoolean(boolTrue); }, ftNumber, 255, true, ftInteger, "1"},
      {[](fval& v) { v.setNumber(2.5, 1); }, ftInteger, 255, true, ftInteger, "3"},
      {[](fval& v) { v.setNumber(-2.5, 1); }, ftInteger, 255, true, ftInteger, "-3"},
      {[](fval& v) { v.setNumber(2.5, 1); }, ftChar, 255, true, ftChar, "2.5"},
      {[](fval& v) { v.setNumber(2.5, 1); }, ftBoolean, 255, true, ftBoolean, "YES"},
      {[](fval& v) { v.setNumber(0, 1); }, ftBoolean, 255, true, ftBoolean, "NO"},
      {[](fval& v) { v.setInteger(7); }, ftNumber, 255, true, ftInteger, "7"},
      {[](fval& v) { v.setInteger(7); }, ftNumber, 2, true, ftInteger, "7.00"},
      {[](fval& v) { v.setInteger(0); }, ftBoolean, 255, true, ftBoolean, "NO"},
      {[](fval& v) { v.setDate(makeDate(2000, 1, 1), 0); }, ftChar, 255, true, ftChar, "2000-01-01"},
      {[](fval& v) { v.setDate(makeDate(2000, 1, 1), 0); }, ftInteger, 255, true, ftInteger, "36160"},
      {[](fval& v) { setText(v, "2000-01-01"); }, ftDate, 0, true, ftDate, "2000-01-01"},
      {[](fval& v) { setText(v, "1 2 3 4 5"); }, ftDate, 0, false, ftDate, ""},
      {[](fval& v) { v.setInteger(36160); }, ftDate, 0, true, ftDate, "2000-01-01"},
      {[](fval& v) { setInt32Handle(v, ftSequence, 7); }, ftChar, 255, true, ftChar, ""},
      {[](fval& v) { setInt32Handle(v, ftSequence, 7); }, ftInteger, 255, true, ftInteger, "7"},
      {[](fval& v) { v.setItemCode(5); }, ftChar, 255, true, ftChar, "ITEM5"},
      {[](fval& v) { v.setItemCode(5); }, ftInteger, 255, true, ftInteger, "50"},
      {[](fval& v) { v.setItemRef(new fakeItem(1, 1, true), true); }, ftChar, 255, true, ftChar, "1"},
      {[](fval& v) {
         // An orphan item still converts with success and gives 0.
         auto* i = new fakeItem(1, 1, true);
         i->orphan = true;
         v.setItemRef(i, true);
       },
       ftInteger, 255, true, ftInteger, "0"},
      {[](fval& v) { v.setCharData(ftPacked, "ab", 2, 0); }, ftChar, 255, true, ftChar, "ab"},
      {[](fval& v) { v.setList(new fakeList, true, false); }, ftChar, 255, true, ftChar, ""},
      {[](fval& v) { v.setEmpty(); }, ftChar, 255, true, ftChar, ""},
      {[](fval& v) { v.setEmpty(); }, ftBoolean, 255, true, ftBoolean, ""},
  };
  for (const auto& c : cases) {
    fval v;
    c.make(v);
    // Read before the conversion, which overwrites the value, so that a failure message can show
    // what it started from.
    const std::string from = textOf(v);
    EXPECT_EQ(v.convertTo(c.target, c.subtype), c.ok) << from << " -> " << c.target;
    EXPECT_EQ(v.type(), c.type) << from << " -> " << c.target;
    EXPECT_EQ(textOf(v), c.text) << from << " -> " << c.target;
  }
  // The subtype that a number text reports is kept.
  fval v;
  setText(v, "12.5");
  v.convertTo(ftNumber, 255);
  // "12.5" has one digit after the point, so its subtype is 1.
  EXPECT_EQ(v.subtype(), 1);
  setText(v, "1.5E2");
  v.convertTo(ftNumber, 255);
  // Text with an exponent has no fixed count of decimals and reports 24, the subtype the tests
  // also give to floating numbers.
  EXPECT_EQ(v.subtype(), 24);
  // Converting to the type it has only changes the subtype.
  v.setInteger(4);
  // The stored 4 is untouched; only its display gains three decimals.
  v.convertTo(ftInteger, 3);
  EXPECT_EQ(v.subtype(), 3);
  EXPECT_EQ(textOf(v), "4.000");
  // A value never becomes a sequence.
  v.convertTo(ftSequence, 255);
  EXPECT_EQ(v.type(), ftInteger);
}

TEST_F(ConvTest, ListConversions) {
  fval v;
  v.setCharData(ftPacked, "L\x05", 2, 0);
  EXPECT_TRUE(v.convertTo(ftList, 1));
  EXPECT_EQ(v.type(), ftList);
  // The kind shows that the value now holds a list object and no longer the packed bytes.
  EXPECT_EQ(v.kind(), skList);
  // An item that names a line of a list becomes a copy of that list on that line.
  fakeList source;
  source.lines = 9;
  auto* item = new fakeItem(1, 1, false);
  item->itemKind = 57;
  // The item points at the local list, which therefore has to outlive the conversion below.
  item->list = &source;
  item->line = 4;
  fval line;
  line.setItemRef(item, true);
  EXPECT_TRUE(line.convertTo(ftList, noSubtype));
  // Must stop the test on failure: the cast in the next statement is valid only if the value holds
  // a list.
  ASSERT_EQ(line.kind(), skList);
  auto* copy = static_cast<fakeList*>(line.heldList());
  // A separate object is needed because its current line is set to 4 and it is limited to a single
  // row, neither of which may disturb the list that the item points at.
  EXPECT_NE(copy, &source);
  EXPECT_EQ(copy->current, 4);
  EXPECT_TRUE(copy->singleRow);
  EXPECT_EQ(copy->lines, 9);
}

TEST_F(ConvTest, IntegerRoundingAndClamping) {
  struct Case {
    double x;
    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. A number less than 1e-12
    // short of a half counts as a half; 2.4999 is 0.0001 short and gives 2. Results are held
    // between -2147483647 and 2147483647.
    int32_t expect;
    // Clamping counts as success, even for the infinities; not-a-number is the one case here that
    // fails, and it gives 0.
    bool ok;
  } cases[] = {
      {3e9, 2147483647, true},
      {-3e9, -2147483647, true},
      {2.5, 3, true},
      {-2.5, -3, true},
      {2.4999, 2, true},
      {0.49999999999995, 1, true},  // the 1e-12 margin
      {2147483647.4, 2147483647, true},
      {-2147483647.4, -2147483647, true},
      {-2147483648.0, -2147483647, true},  // never the smallest integer
      {std::numeric_limits<double>::infinity(), 2147483647, true},
      {-std::numeric_limits<double>::infinity(), -2147483647, true},
      {std::nan(""), 0, false},
  };
  for (const auto& c : cases) {
    fval v;
    v.setNumber(c.x, 24);
    bool ok;
    EXPECT_EQ(v.toInteger(ok), c.expect) << c.x;
    EXPECT_EQ(ok, c.ok) << c.x;
    // The same numbers as text.
    if (std::isfinite(c.x) && std::fabs(c.x) < 1e10) {
      fval t;
      char buffer[64];
      // Fourteen significant digits write each finite entry without an exponent: 3e9 becomes
      // 3000000000, and 2147483647.4 keeps its decimal. The infinities and not-a-number are
      // skipped above, as they have no digits to parse.
      std::snprintf(buffer, sizeof buffer, "%.14g", c.x);
      setText(t, buffer);
      EXPECT_EQ(t.toInteger(ok), c.expect) << buffer;
    }
  }
  // The smallest integer itself survives every reading of an integer value.
  fval v;
  // An integer value is handed back as stored, so it is not clamped the way the number
  // -2147483648.0 is in the table above.
  v.setInteger(std::numeric_limits<int32_t>::min());
  bool ok;
  EXPECT_EQ(v.toInteger(ok), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(textOf(v), "-2147483648");
  double x;
  int decimals;
  v.getNumber(x, decimals, ok);
  EXPECT_EQ(x, -2147483648.0);
  fval max;
  max.setInteger(std::numeric_limits<int32_t>::max());
  // The order cannot be found by subtracting: in 32 bits -2147483648 minus 2147483647 wraps round
  // to 1, which would make the smallest integer the larger one.
  EXPECT_EQ(v.compare(max), -1);
  EXPECT_EQ(max.compare(v), 1);
  EXPECT_EQ(v.getBoolean(ok), boolTrue);
}

TEST_F(ConvTest, TextToIntegerAndNumber) {
  struct Case {
    const char* text;
    // Blanks and commas are dropped, so " 1,234 " gives 1234. A minus sign counts even between
    // digits, so "1-2" gives -12. Fractions round, so "12.5" gives 13.
    int32_t integer;
    bool intOk;
    // The number is not clamped: "2147483648" keeps its full value here, while the integer reading
    // stops at 2147483647.
    double number;
    // Counts the digits written after the point, trailing zeros included: "12.5" gives 1 and
    // "12.50" gives 2. An exponent gives 24.
    int decimals;
    bool numberOk;
  } cases[] = {
      {"7", 7, true, 7, 0, true},
      {"", 0, true, 0, 0, true},
      {" 1,234 ", 1234, true, 1234, 0, true},
      {"-45", -45, true, -45, 0, true},
      {"12.5", 13, true, 12.5, 1, true},
      {"12.50", 13, true, 12.5, 2, true},
      {"1.5E2", 150, true, 150, 24, true},
      {"2147483648", 2147483647, true, 2147483648.0, 0, true},
      {"-2147483648", -2147483647, true, -2147483648.0, 0, true},
      {"abc", 0, false, 0, 0, false},
      {"x", 0, false, 0, 0, false},
      {"1-2", -12, true, -12, 0, true},
  };
  for (const auto& c : cases) {
    fval v;
    setText(v, c.text);
    bool ok;
    EXPECT_EQ(v.toInteger(ok), c.integer) << c.text;
    EXPECT_EQ(ok, c.intOk) << c.text;
    double x;
    int decimals;
    v.getNumber(x, decimals, ok);
    EXPECT_DOUBLE_EQ(x, c.number) << c.text;
    EXPECT_EQ(decimals, c.decimals) << c.text;
    EXPECT_EQ(ok, c.numberOk) << c.text;
  }
  // A long text whose blanks leave a short number; a long text that is no number.
  fval v;
  // 802 characters are too many for a short string, so this reads from a handle. The blanks must
  // not count towards any limit on the length of a number.
  setText(v, std::string(400, ' ') + "42" + std::string(400, ' '));
  bool ok;
  EXPECT_EQ(v.toInteger(ok), 42);
  EXPECT_TRUE(ok);
  setText(v, std::string(400, '9'));
  // Too many digits make the text unreadable as a number, so the result is 0 with failure. That
  // differs from "2147483648", which is read, clamped and reported as a success.
  EXPECT_EQ(v.toInteger(ok), 0);
  EXPECT_FALSE(ok);

  // Numeric literals of calculations.
  struct Literal {
    const char* text;
    int32_t type;
    // A literal with a fraction gets the floating subtype 24, unlike convertTo, which keeps the
    // count of decimals and gives "12.5" the subtype 1.
    uint8_t subtype;
    std::string shown;
  } literals[] = {{"12", ftInteger, 0, "12"},
                  {"7", ftInteger, 0, "7"},
                  {"", ftInteger, 0, "0"},
                  {"1.5", ftNumber, 24, "1.5"},
                  {"x", ftNumber, 24, "0"}};
  for (const auto& l : literals) {
    cachedfval c;
    setText(c, l.text);
    // Turns the text into a number in place. Plain digits and empty text give an integer; the rest
    // gives ftNumber, including "x", which becomes 0 and reports no failure here.
    c.numberFromText();
    EXPECT_EQ(c.type(), l.type) << l.text;
    EXPECT_EQ(c.subtype(), l.subtype) << l.text;
    EXPECT_EQ(textOf(c), l.shown) << l.text;
  }
}

TEST_F(ConvTest, NumbersAsText) {
  fval v;
  // The nearest double to 1.005 lies slightly below it, so rounding the bare binary value to two
  // decimals would give 1.00. The expected 1.01 needs a small allowance for that error.
  v.setNumber(1.005, 2);
  EXPECT_EQ(textOf(v), "1.01");
  v.setNumber(12345.678, 24);
  EXPECT_EQ(textOf(v), "12345.678");
  // Limits floating numbers to five significant digits, so 12345.678 is shown as 12346. The stored
  // number does not change, only its text.
  struct fiveDigits : itemNames {
    int significantDigits() override { return 5; }
  } environment;
  // Replaces the fixture's services until the end of the test. Declared after environment, so it
  // goes away before the object it points to.
  scopedEngineServices installed({&environment, nullptr, nullptr, nullptr});
  EXPECT_EQ(textOf(v), "12346");
  v.setNumber(0, 2);
  shortstr out(255);
  // The second argument asks for zero to be shown as empty text. It works for numbers and integers
  // alike; without it the same zero shows its decimals, 0.00.
  v.toText(out, true);
  EXPECT_EQ(out.str(), "");
  v.toText(out, false);
  EXPECT_EQ(out.str(), "0.00");
  v.setInteger(0);
  v.toText(out, true);
  EXPECT_EQ(out.str(), "");
}

TEST_F(ConvTest, BooleanWords) {
  struct Case {
    const char* text;
    uint8_t set;
    // Letters match by their first character in either case, but digits must stand alone: "1" is
    // true while "10" and "00" are not recognised.
    int16_t state;
    // Separates the two ways to get boolUnknown: empty text is a valid unknown, whereas "x" is an
    // error.
    bool ok;
  } cases[] = {
      {"y", csAnsi, boolTrue, true},       {"Y", csAnsi, boolTrue, true},
      {"yes", csAnsi, boolTrue, true},     {"1", csAnsi, boolTrue, true},
      {"Yes", csNative, boolTrue, true},   {"n", csAnsi, boolFalse, true},
      {"NO", csAnsi, boolFalse, true},     {"0", csAnsi, boolFalse, true},
      {"", csAnsi, boolUnknown, true},     {"x", csAnsi, boolUnknown, false},
      {"00", csAnsi, boolUnknown, false},  {"10", csAnsi, boolUnknown, false},
      {"nonsense", csAnsi, boolFalse, true},  // only the first character counts
      {"y", 9, boolUnknown, false},        // not text
  };
  for (const auto& c : cases) {
    // 99 is not one of the expected states, so a call that returned without setting the state
    // would be noticed, in the failing cases too.
    int16_t state = 99;
    EXPECT_EQ(textToBoolean(c.set, reinterpret_cast<const uint8_t*>(c.text),
                            static_cast<int32_t>(std::strlen(c.text)), state),
              c.ok)
        << c.text;
    EXPECT_EQ(state, c.state) << c.text;
    fval v;
    setText(v, c.text, c.set);
    bool ok;
    // Only the state is compared on this route; the success flag is covered by the direct call
    // above.
    EXPECT_EQ(v.getBoolean(ok), c.state) << c.text;
  }
  // Localised words decide.
  struct germanWords : itemNames {
    void localisedItem(int item, shortstr& out, bool strip) override {
      // With strip the word comes without the & marker and in capitals. The test below sees that
      // form when a true value is turned into text.
      if (item == locYes) out.assignCString(strip ? "JA" : "&Ja", csNative);
      else if (item == locNo) out.assignCString(strip ? "NEIN" : "&Nein", csNative);
      else defaultValueEnvironment::localisedItem(item, out, strip);
    }
  } environment;
  scopedEngineServices installed({&environment, nullptr, nullptr, nullptr});
  int16_t state;
  EXPECT_TRUE(textToBoolean(csAnsi, reinterpret_cast<const uint8_t*>("ja"), 2, state));
  EXPECT_EQ(state, boolTrue);
  // The localised words replace the English ones instead of adding to them: "yes" begins with
  // neither J nor N.
  EXPECT_FALSE(textToBoolean(csAnsi, reinterpret_cast<const uint8_t*>("yes"), 3, state));
  fval v;
  v.setBoolean(boolTrue);
  EXPECT_EQ(textOf(v), "JA");
}

TEST_F(ConvTest, ComparisonAcrossTypes) {
  struct Case {
    // Each function fills one side, so a row can pair any two types and keep the order in which
    // they are compared.
    std::function<void(fval&)> a, b;
    // The sign of a against b. Text against an integer compares as numbers, so "10" is above 9
    // although its first character is lower. Text that is no number counts as 0, which puts "abc"
    // below 5.
    int expect;
  } cases[] = {
      {[](fval& v) { setText(v, "abc"); }, [](fval& v) { setText(v, "abd"); }, -1},
      {[](fval& v) { setText(v, "ab"); }, [](fval& v) { setText(v, "abc"); }, -1},
      {[](fval& v) { setText(v, "abc"); }, [](fval& v) { setText(v, "ab"); }, 1},
      {[](fval& v) { setText(v, "abc"); }, [](fval& v) { setText(v, "abc"); }, 0},
      {[](fval& v) { setText(v, ""); }, [](fval& v) { setText(v, ""); }, 0},
      {[](fval& v) { setText(v, "\xC8"); }, [](fval& v) { setText(v, "d"); }, 1},  // unsigned
      {[](fval& v) { setText(v, "10"); }, [](fval& v) { v.setInteger(9); }, 1},
      {[](fval& v) { setText(v, "9"); }, [](fval& v) { v.setInteger(10); }, -1},
      {[](fval& v) { v.setInteger(10); }, [](fval& v) { setText(v, "9"); }, 1},
      {[](fval& v) { setText(v, "abc"); }, [](fval& v) { v.setInteger(5); }, -1},
      {[](fval& v) { v.setInteger(5); }, [](fval& v) { v.setNumber(5.0, 2); }, 0},
      {[](fval& v) { v.setNumber(0.1 + 0.2, 2); }, [](fval& v) { v.setNumber(0.3, 2); }, 0},
      // Floating numbers (more than 9 decimals) compare exactly.
      {[](fval& v) { v.setNumber(0.1 + 0.2, 24); }, [](fval& v) { v.setNumber(0.3, 24); }, 1},
      {[](fval& v) { v.setNumber(1.5, 1); }, [](fval& v) { v.setNumber(1.25, 2); }, 1},
      {[](fval& v) { v.setBoolean(boolTrue); }, [](fval& v) { v.setInteger(2); }, -1},
      {[](fval& v) { setInt32Handle(v, ftSequence, 3); }, [](fval& v) { v.setInteger(4); }, -1},
      {[](fval& v) { setText(v, "2000-01-01"); },
       [](fval& v) { v.setDate(makeDate(2000, 1, 1), 0); }, 0},  // as text
      {[](fval& v) { setText(v, "YES"); }, [](fval& v) { v.setBoolean(boolTrue); }, 0},
      {[](fval& v) { v.setNull(ftChar, 0); }, [](fval& v) { setText(v, ""); }, 0},
      {[](fval& v) { v.setNull(ftInteger, 0); }, [](fval& v) { v.setInteger(0); }, 0},
      {[](fval& v) { v.setNull(ftNumber, 0); }, [](fval& v) { v.setNumber(1, 0); }, -1},
  };
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    // Fresh values for every row, because reading a value for a comparison can change how it is
    // stored.
    fval a, b;
    cases[k].a(a);
    cases[k].b(b);
    // Names the row by its index, since the functions that built the values cannot be printed.
    EXPECT_EQ(a.compare(b), cases[k].expect) << "case " << k;
  }
}

TEST_F(ConvTest, ComparisonAcrossCharacterSets) {
  // Native 0x80 is ANSI 0xC4: the same letter in two sets.
  fval native, ansi, native2;
  native.setChars(csNative, "\x80", 1);
  ansi.setChars(csAnsi, "\xC4", 1);
  native2.setChars(csNative, "\xC4", 1);
  EXPECT_EQ(native.compare(ansi), 0);
  // Tested in both directions, because the conversion is needed whichever side has the other set.
  EXPECT_EQ(ansi.compare(native), 0);
  EXPECT_EQ(native.compare(native2), -1);  // same set: plain bytes
  fval neutral;
  neutral.setChars(csNeutral, "\x80", 1);
  // Neutral text is not converted: its bytes count as being in the other value's set, so 0x80
  // equals 0x80.
  EXPECT_EQ(native.compare(neutral), 0);

  fval lower, upper;
  setText(lower, "abc");
  setText(upper, "ABC");
  EXPECT_EQ(lower.compareChars(upper, true), 0);
  // With case respected the bytes decide: a is 0x61 and A is 0x41, so the lower-case text is the
  // greater.
  EXPECT_EQ(lower.compareChars(upper, false), 1);
  EXPECT_EQ(lower.compareString(shortstr(255, "ABD", csAnsi), true), -1);
  EXPECT_EQ(native.compareString(shortstr(255, "\xC4", csAnsi), false), 0);
}

TEST_F(ConvTest, DatesCompareInTheirJoinedUnits) {
  // A date against a date-time of the same day: the date has no time, so it is earlier.
  daterec morning = makeDate(2000, 1, 1);
  // The hour alone is not enough: the two flags below mark the time and its seconds as present.
  morning.hour = 10;
  morning.hasTime = 1;
  morning.hasSeconds = 1;
  fval date, dateTime;
  date.setDate(makeDate(2000, 1, 1), 0);  // date format y-M-D
  dateTime.setDate(morning, 4);           // date-time format y-M-D H:N:S
  EXPECT_EQ(date.compare(dateTime), -1);
  EXPECT_EQ(dateTime.compare(date), 1);
  fval later;
  later.setDate(makeDate(2000, 1, 2), 0);
  // The day decides before the time does, so a bare 2 January is later than ten o'clock on 1
  // January.
  EXPECT_EQ(later.compare(dateTime), 1);
  // cachedfvals keep the joined format as their own.
  cachedfval a, b;
  a.setDate(makeDate(2000, 1, 1), 0);
  b.setDate(morning, 4);
  // The comparison itself changes the format stored in both values, which is what the next two
  // checks look at.
  EXPECT_EQ(a.compare(b), -1);
  EXPECT_TRUE(a.dateFormatValid());
  EXPECT_EQ(dateFormat::parts(a.ownDateFormat()), dateFormat::parts(b.ownDateFormat()));
}

TEST_F(ConvTest, ItemReferencesCompare) {
  fval none1, none2, one, same, orphan;
  // Has the item reference type but refers to no item.
  none1.setTypeEmpty(ftItemRef, 0);
  none2.setTypeEmpty(ftItemRef, 0);
  one.setItemRef(new fakeItem(1, 2, true), true);
  same.setItemRef(new fakeItem(1, 2, true), true);
  auto* o = new fakeItem(3, 3, true);
  o->orphan = true;
  orphan.setItemRef(o, true);
  EXPECT_EQ(none1.compare(none2), 0);
  // An empty reference against a real item gives 1 in both directions, so this result means
  // different, not greater, and cannot be used for sorting.
  EXPECT_EQ(none1.compare(one), 1);
  EXPECT_EQ(one.compare(none1), 1);
  // Two separate objects built with the same numbers are equal, so it is not the addresses that
  // are compared.
  EXPECT_EQ(one.compare(same), 0);
  // Here the order is a real one: the orphan is lower, and swapping the sides swaps the sign.
  EXPECT_EQ(orphan.compare(one), -1);
  EXPECT_EQ(one.compare(orphan), 1);
}

TEST_F(ConvTest, TextOfNonCharacterValues) {
  // A plain value becomes character when its text is read; a cachedfval keeps its type.
  fval plain;
  plain.setInteger(42);
  const uint8_t* p;
  int32_t n;
  uint8_t set;
  plain.getText(p, n, set);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)), "42");
  EXPECT_EQ(plain.type(), ftChar);
  cachedfval big;
  big.setInteger(42);
  // The text is written into the cache beside the integer. That leaves the type alone, but the
  // cache goes stale once the integer changes.
  big.getText(p, n, set);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)), "42");
  EXPECT_EQ(big.type(), ftInteger);
  EXPECT_TRUE(big.textCacheValid());
  big.setInteger(43);  // every setter invalidates the cache
  EXPECT_FALSE(big.textCacheValid());
  EXPECT_EQ(textOf(big), "43");

  // Token bytes kept in the cache are not overwritten by rendering text.
  cachedfval token;
  fref r;
  r.setDirect(200, 1);
  token.setFieldRef(r);
  EXPECT_EQ(token.kind(), skCache);
  token.getText(p, n, set);
  // A field reference has no text. Its token bytes occupy the cache, so rendering into it would
  // destroy the reference that is copied back below.
  EXPECT_EQ(n, 0);
  fref back;
  token.copyFieldRef(frefscope(), back);
  EXPECT_EQ(back.rawGroup(), 200);

  // Ensures that the value is character data in a short string and returns that string, so the
  // number below loses its numeric type.
  shortstr* s = plain.asShortString();
  EXPECT_EQ(s->str(), "42");
  fval number;
  number.setNumber(1.5, 1);
  EXPECT_EQ(number.asShortString()->str(), "1.5");
  EXPECT_EQ(number.type(), ftChar);
  EXPECT_EQ(number.kind(), skString);
}

TEST_F(ConvTest, CharacterSets) {
  fval v;
  v.setChars(csNative, "a\x80", 2);
  EXPECT_TRUE(v.setCharset(csAnsi));
  EXPECT_EQ(dataOf(v), "a\xC4");
  EXPECT_EQ(v.charset(), csAnsi);
  EXPECT_FALSE(v.setCharset(9));  // no such set: unchanged
  EXPECT_EQ(dataOf(v), "a\xC4");
  const uint8_t* p;
  int32_t n;
  // Asks for the text in another set than the value's own and gets the original bytes back, so the
  // conversion is reversible for this character.
  v.getChars(csNative, p, n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)), "a\x80");

  // A borrowed string is copied before it is re-encoded.
  shortstr mine(255, "\x80", csNative);
  // The value refers to the caller's string, so re-encoding without a copy would change mine as
  // well.
  v.borrowString(mine, 0);
  v.setCharset(csAnsi);
  EXPECT_EQ(mine.str(), "\x80");
  EXPECT_EQ(dataOf(v), "\xC4");

  // Packed data only takes the set byte.
  v.setCharData(ftPacked, "\x80", 1, 0);
  EXPECT_TRUE(v.setCharset(csAnsi));
  // Contrast with the character value above, where the same call turned 0x80 into 0xC4.
  EXPECT_EQ(dataOf(v), "\x80");
  EXPECT_EQ(v.rawCharset(), csAnsi);
}

// A conversion table converts a character value's own bytes in place; what the value
// borrowed stays as it was.
TEST_F(ConvTest, ConversionTableConvertsCharacterValues) {
  charConvTable toAnsi;
  ASSERT_TRUE(toAnsi.loadResource(0));
  // Two bytes outside ASCII and three inside. The table maps 0x80 to 0xC4 and 0xFF to 0x99 and
  // leaves the ASCII ones alone, one byte for one byte, so the length stays the same.
  const std::string native = "a\x80\xFF z";
  const std::string ansi = "a\xC4\x99 z";

  shortstr borrowedText(255, native.c_str(), csNative);
  memhandle borrowedBlock;
  ASSERT_TRUE(borrowedBlock.setSize(static_cast<int32_t>(native.size()), 0));
  std::memcpy(borrowedBlock.data(), native.data(), native.size());
  borrowedBlock.setUsed(static_cast<int32_t>(native.size()));
  fakeRow row;
  // Columns are counted from 1 when a value refers to them, so the column 1 used below is element
  // 0 here.
  row.columns = {bytes(native.begin(), native.end())};

  struct Case {
    const char* what;
    // One builder for each way a character value can hold its bytes. The 300 added characters push
    // the text past 255, which forces it into a handle.
    std::function<void(fval&)> make;
  } cases[] = {
      {"owned string", [&](fval& v) { setText(v, native, csNative); }},
      {"owned handle", [&](fval& v) { setText(v, native + std::string(300, 'x'), csNative); }},
      {"borrowed string", [&](fval& v) { v.borrowString(borrowedText, 0); }},
      {"borrowed handle",
       [&](fval& v) { v.setTextHandle(csNative, borrowedBlock, false, 0); }},
      {"record column", [&](fval& v) { v.setColumnRef(ftChar, 0, &row, 1); }},
  };
  for (const auto& c : cases) {
    fval v;
    c.make(v);
    const std::string before = dataOf(v);
    toAnsi.convertValue(v);
    EXPECT_EQ(v.type(), ftChar) << c.what;
    // Compares just the beginning, because the owned handle case has further characters behind it;
    // the next check covers the length.
    EXPECT_EQ(dataOf(v).substr(0, ansi.size()), ansi) << c.what;
    EXPECT_EQ(dataOf(v).size(), before.size()) << c.what;
  }
  // The values that borrowed these sources were converted and destroyed in the loop, so the three
  // checks show that neither step reached the originals.
  EXPECT_EQ(borrowedText.str(), native);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(borrowedBlock.data()),
                        static_cast<std::size_t>(borrowedBlock.used())),
            native);
  EXPECT_EQ(std::string(row.columns[0].begin(), row.columns[0].end()), native);

  // The text cache of a large value is its own.
  cachedfval big;
  setText(big, native, csNative);
  // Makes sure that the cache is really the storage being tested, and not a handle.
  ASSERT_EQ(big.kind(), skCache);
  toAnsi.convertValue(big);
  EXPECT_EQ(dataOf(big), ansi);

  // A disabled table, and values that are not character data, change nothing.
  fval text;
  setText(text, native, csNative);
  // Switches the table off without unloading it; enable brings it back for the checks that follow.
  toAnsi.disable();
  toAnsi.convertValue(text);
  EXPECT_EQ(dataOf(text), native);
  toAnsi.enable();
  fval packed;
  packed.setCharData(ftPacked, native.data(), static_cast<int32_t>(native.size()), 0);
  toAnsi.convertValue(packed);
  EXPECT_EQ(dataOf(packed), native);
  fval number;
  number.setNumber(128.5, 1);
  toAnsi.convertValue(number);
  EXPECT_EQ(number.type(), ftNumber);
  double x = 0;
  int decimals = 0;
  bool ok = false;
  number.getNumber(x, decimals, ok);
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(x, 128.5);
  fval empty;
  // A character value of length zero: there is no byte to convert, and it must stay empty.
  empty.setEmptyString();
  toAnsi.convertValue(empty);
  EXPECT_EQ(dataOf(empty), "");
}

TEST_F(ConvTest, StoragePlacement) {
  fval plain;
  setText(plain, "short");
  EXPECT_EQ(plain.kind(), skString);
  setText(plain, std::string(300, 'x'));
  EXPECT_EQ(plain.kind(), skHandle);
  EXPECT_TRUE(plain.isLongText());
  setText(plain, "again short");  // an owned handle is reused
  // Once a plain value has a handle it keeps it, even for empty text, so code must not infer the
  // length from the kind.
  EXPECT_EQ(plain.kind(), skHandle);
  EXPECT_EQ(dataOf(plain), "again short");
  setText(plain, "");
  EXPECT_EQ(plain.kind(), skHandle);
  EXPECT_EQ(dataOf(plain), "");

  cachedfval big;
  // 255 characters are the most that fit the cache; one more needs a handle. Unlike a plain value,
  // a cachedfval returns to its cache when the text is short again.
  setText(big, std::string(255, 'y'));
  EXPECT_EQ(big.kind(), skCache);
  setText(big, std::string(256, 'y'));
  EXPECT_EQ(big.kind(), skHandle);
  setText(big, "back");
  EXPECT_EQ(big.kind(), skCache);

  // Data taken from the value's own storage.
  fval self;
  setText(self, std::string(1000, 'a') + "tail");
  const uint8_t* p;
  int32_t n;
  self.charData(p, n);
  // The source pointer lies inside the storage being replaced, so the bytes must be moved before
  // that storage is shrunk or released.
  self.setCharData(ftChar, p + 1000, 4, 0);
  EXPECT_EQ(dataOf(self), "tail");

  self.setDataLength(2);
  EXPECT_EQ(dataOf(self), "ta");
}

TEST_F(ConvTest, Append) {
  fval v;
  v.setNull(ftChar, 0);
  v.appendChars(reinterpret_cast<const uint8_t*>("abc"), 3, csAnsi);
  EXPECT_EQ(dataOf(v), "abc");
  // Appending makes a null value an ordinary one, starting from empty text.
  EXPECT_FALSE(v.isNull());
  v.setInteger(5);
  // The integer first becomes its text "5", and the new character goes behind it.
  v.appendChars(reinterpret_cast<const uint8_t*>("x"), 1, csAnsi);
  EXPECT_EQ(v.type(), ftChar);
  EXPECT_EQ(dataOf(v), "5x");
  // Set 2 text into a set 1 value is converted; a neutral value takes the text's set.
  v.setChars(csNative, "a", 1);
  v.appendChars(reinterpret_cast<const uint8_t*>("\xC4"), 1, csAnsi);
  // The value keeps its own set, so the appended 0xC4 is stored as its native counterpart 0x80.
  EXPECT_EQ(dataOf(v), "a\x80");
  EXPECT_EQ(v.charset(), csNative);
  v.setChars(csNeutral, "1", 1);
  v.appendChars(reinterpret_cast<const uint8_t*>("\xC4"), 1, csAnsi);
  EXPECT_EQ(v.charset(), csAnsi);
  EXPECT_EQ(dataOf(v), "1\xC4");
  // Growing past 255 moves the text into a handle, in a plain value and in a cached one.
  for (fval* target : {static_cast<fval*>(new fval), static_cast<fval*>(new cachedfval)}) {
    // 250 characters still fit in short storage; the ten appended next bring the total to 260,
    // past the limit of 255.
    setText(*target, std::string(250, 'a'));
    target->appendChars(reinterpret_cast<const uint8_t*>("0123456789"), 10, csAnsi);
    EXPECT_EQ(target->kind(), skHandle);
    EXPECT_EQ(dataOf(*target), std::string(250, 'a') + "0123456789");
    target->appendChars(reinterpret_cast<const uint8_t*>("!"), 1, csAnsi);
    EXPECT_EQ(target->dataLength(), 261);
    // Appending a value to itself.
    target->appendValue(*target);
    // 261 doubled. Growing may move the block, so the source must not be read through an address
    // taken before the growth.
    EXPECT_EQ(target->dataLength(), 522);
    // The pointer is typed as the base, so isLarge decides which type the object is deleted as.
    if (target->isLarge())
      delete static_cast<cachedfval*>(target);
    else
      delete target;
  }
  v.appendStyleEscape(0x0102);
  // Four bytes are added, and the argument 0x0102 is stored low byte first, as 02 01. The explicit
  // length keeps the comparison independent of a terminating zero.
  EXPECT_EQ(dataOf(v).substr(dataOf(v).size() - 4), std::string("\x1b\x07\x02\x01", 4));
}

TEST_F(ConvTest, MidInsertReplace) {
  struct Mid {
    const char* text;
    // Positions count from 1, and a start of 0, below 0 or past the end gives empty text. A count
    // that runs over is cut at the end; with start 6 and count 2147483647 the sum of the two would
    // not fit in 32 bits.
    int32_t start, count;
    const char* expect;
  } mids[] = {{"abcdef", 3, 100, "cdef"}, {"abcdef", 0, 5, ""}, {"abcdef", 7, 1, ""},
              {"abcdef", 2, 2, "bc"},     {"abcdef", 1, 0, ""}, {"abcdef", -5, 3, ""},
              {"abcdef", 6, 2147483647, "f"}};
  for (const auto& m : mids) {
    fval v;
    setText(v, m.text);
    v.midChars(m.start, m.count);
    EXPECT_EQ(dataOf(v), m.expect) << m.start << "," << m.count;
    EXPECT_EQ(v.charset(), csAnsi);
  }
  fval longText;
  setText(longText, std::string(300, 'a') + "XYZ");
  // Position 301 is the X, the first character behind the 300 filling ones.
  longText.midChars(301, 3);
  EXPECT_EQ(dataOf(longText), "XYZ");

  fval v;
  setText(v, "abcd");
  // The new text goes in front of the character at the position. Position 0 means the very
  // beginning, and one past the end appends, as the two calls below show.
  v.insertString(2, shortstr(255, "XY", csAnsi));
  EXPECT_EQ(dataOf(v), "aXYbcd");
  v.insertString(0, shortstr(255, "<", csAnsi));
  v.insertString(100, shortstr(255, ">", csAnsi));
  EXPECT_EQ(dataOf(v), "<aXYbcd>");

  setText(v, "hello world");
  // The last argument ignores case, so "O" finds the o of hello. Just the first match is replaced:
  // the o of world remains.
  EXPECT_TRUE(v.replaceString(shortstr(255, "O", csAnsi), shortstr(255, "0", csAnsi), true));
  EXPECT_EQ(dataOf(v), "hell0 world");
  // With case respected there is no capital O, so the call reports that nothing was replaced.
  EXPECT_FALSE(v.replaceString(shortstr(255, "O", csAnsi), shortstr(255, "0", csAnsi), false));
  EXPECT_TRUE(v.replaceString(shortstr(255, "world", csAnsi), shortstr(255, "", csAnsi), false));
  EXPECT_EQ(dataOf(v), "hell0 ");

  fval search, replacement;
  setText(v, "aXaXa");
  setText(search, "a");
  setText(replacement, "ab");
  // The last argument means every occurrence here, unlike in replaceString, where it means
  // ignoring case.
  v.replaceValue(search, replacement, true);
  EXPECT_EQ(dataOf(v), "abXabXab");  // the replacement is never searched again
  setText(v, "aXaXa");
  v.replaceValue(search, replacement, false);
  EXPECT_EQ(dataOf(v), "abXaXa");
  replacement.setChars(csAnsi, "z\0", 2);
  setText(v, "aXa");
  v.replaceValue(search, replacement, true);  // a zero byte in the replacement: nothing
  EXPECT_EQ(dataOf(v), "aXa");
}

TEST_F(ConvTest, Search) {
  fval v, other;
  setText(v, "hello");
  setText(other, "ll");
  // Positions count from 1 and 0 means not found, which is also the answer for an empty search
  // text.
  EXPECT_EQ(v.findValue(other), 3);
  setText(other, "");
  EXPECT_EQ(v.findValue(other), 0);
  EXPECT_EQ(v.findChar('o', csAnsi), 5);
  EXPECT_EQ(v.findString(shortstr(255, "xyz", csAnsi)), 0);
  v.setChars(csNative, "ab\x80", 3);
  EXPECT_EQ(v.findChar(0xC4, csAnsi), 3);  // taken in the value's set
  v.setInteger(1234);
  // A number is searched through its digits, so 3 is the third character of 1234.
  EXPECT_EQ(v.findChar('3', csNeutral), 3);
  EXPECT_EQ(v.findValue(v), 1);

  struct Range {
    const char* value;
    const char* bound;
    // True treats the bound as a lower limit, false as an upper one.
    bool lower;
    bool expect;
  } ranges[] = {{"bcd", "abc", true, true},  {"abc", "abd", true, false},
                {"", "a", true, false},      {"abc", "", true, true},
                {"abc", "abd", false, true}, {"abe", "abd", false, false},
                {"abcd", "abd", false, false}, {"ab", "abd", false, true}};
  for (const auto& r : ranges) {
    fval a, b;
    setText(a, r.value);
    setText(b, r.bound);
    // Not a plain dictionary comparison: "abcd" fails against the upper bound "abd" although its
    // third byte is smaller, while the shorter "ab" passes.
    EXPECT_EQ(a.bytesNotBelow(b, r.lower), r.expect) << r.value << " " << r.bound;
  }

  setText(v, "null");
  EXPECT_TRUE(v.isNullWord());
  setText(v, "NULL");
  EXPECT_TRUE(v.isNullWord());
  setText(v, "nul");
  EXPECT_FALSE(v.isNullWord());
  // The check is for the word itself, in either case; a zero does not count.
  v.setInteger(0);
  EXPECT_FALSE(v.isNullWord());
}

TEST_F(ConvTest, Handles) {
  fval v;
  setText(v, "text");
  uint8_t set;
  memhandle taken;
  // Moves the text into a block that the caller's handle now owns and also returns that block; the
  // value goes on reading from it.
  memblock* b = v.getTextHandle(&taken, set);
  EXPECT_EQ(b, taken.block());
  EXPECT_EQ(taken.used(), 4);
  EXPECT_EQ(taken.data()[4], 0);  // a terminating zero, not counted
  EXPECT_FALSE(v.owns());         // handed over: the value borrows
  EXPECT_EQ(dataOf(v), "text");
  // Emptying the value must not free the block, since it belongs to taken by now.
  v.setEmpty();
  EXPECT_EQ(taken.used(), 4);

  // A borrowed handle is duplicated for the caller.
  fval borrowing;
  borrowing.setTextHandle(csAnsi, taken, false, 0);
  memhandle copy;
  borrowing.takeHandle(&copy);
  EXPECT_NE(copy.block(), taken.block());
  EXPECT_EQ(copy.used(), 4);

  fval number;
  number.setInteger(9);
  // The value itself moves into a handle too, yet it can still be read as the integer 9.
  EXPECT_NE(number.toHandleCopy(nullptr), nullptr);
  EXPECT_EQ(number.kind(), skHandle);
  EXPECT_EQ(number.getInteger(), 9);

  uint8_t out[8] = {};
  setText(v, "abcdef");
  EXPECT_EQ(v.copyChars(3, out), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "abc");
  // The limit is a maximum: a request for 100 copies the six characters present, which is what
  // keeps the call within the eight bytes of out.
  EXPECT_EQ(v.copyChars(100, out), 6);
  number.setInteger(77);
  EXPECT_EQ(number.copyTextOut(8, out), 2);
}

TEST_F(ConvTest, PackedHandles) {
  struct Case {
    std::function<void(fval&)> make;
  } cases[] = {
      {[](fval& v) { v.setInteger(-5); }},
      {[](fval& v) { v.setNumber(2.25, 2); }},
      {[](fval& v) { v.setBoolean(boolTrue); }},
      {[](fval& v) { v.setDate(makeDate(1999, 12, 31), 0); }},
      {[](fval& v) { v.setItemCode(12); }},
      {[](fval& v) { setText(v, "packed text"); }},
  };
  for (const auto& c : cases) {
    fval v, back;
    c.make(v);
    packedValue record;
    // The record's block belongs to whoever asked for it. Reading it back does not take it over,
    // which is why the loop hands it to owner at the end.
    v.toPackedHandle(record);
    back.fromPackedHandle(record);
    EXPECT_EQ(back.type(), v.type());
    EXPECT_EQ(back.subtype(), v.subtype());
    EXPECT_EQ(textOf(back), textOf(v));
    memhandle owner;
    owner.adoptBlock(record.data);  // frees the packed bytes
  }
  // A record shorter than its type's payload is read only as far as it goes.
  memhandle h;
  // One byte is less than a number needs, so a reader that trusted the type would run past the end
  // of the block. Only the resulting type is checked, not the value.
  h.setSize(1, 0);
  h.data()[0] = 3;
  h.setUsed(1);
  packedValue record;
  record.type = ftNumber;
  record.subtype = 0;
  // The record merely points at the block; h keeps it and must outlive the reading.
  record.data = h.block();
  fval v;
  v.fromPackedHandle(record);
  EXPECT_EQ(v.type(), ftNumber);
}

TEST_F(ConvTest, DisplayText) {
  struct Case {
    std::function<void(fval&)> make;
    // Limits the value's own characters, not the whole output: ten characters with a limit of 4
    // show the first four and then a note of the full length.
    int maxLength;
    std::string expect;
    bool truncated;
  } cases[] = {
      {[](fval& v) { v.setNull(ftChar, 0); }, 50, "(null)", false},
      {[](fval& v) { v.setEmpty(); }, 50, "(empty)", false},
      {[](fval& v) { v.setBoolean(boolUnknown); }, 50, "(empty text)", false},
      {[](fval& v) { setText(v, "a\tb\nc"); }, 50, "a b c", false},
      {[](fval& v) { setText(v, "abcdefghij"); }, 4, "abcd  (10 characters)", true},
      {[](fval& v) { v.setInteger(12); }, 50, "12", false},
      {[](fval& v) {
         // Three lines make the list describe itself by its line count.
         auto* l = new fakeList;
         l->lines = 3;
         v.setList(l, true, false);
       },
       50, "(list of 3 lines)", false},
      {[](fval& v) {
         // Columns without lines count as a list with empty text, whereas the untouched list in
         // the last case is reported as empty.
         auto* l = new fakeList;
         l->columns = 2;
         v.setList(l, true, false);
       },
       50, "(empty text)", false},
      {[](fval& v) { v.setList(new fakeList, true, false); }, 50, "(empty)", false},
  };
  for (const auto& c : cases) {
    fval v;
    c.make(v);
    shortstr out(255);
    // Left unset on purpose of the check: displayText has to write it in every case, also when
    // nothing is cut.
    bool truncated;
    v.displayText(c.maxLength, out, truncated);
    EXPECT_EQ(out.str(), c.expect);
    EXPECT_EQ(truncated, c.truncated) << c.expect;
  }
}

}  // namespace

namespace fakes {

// An integer held as text (a record-buffer column read on demand) reads its digits;
// reading it never goes round between getInteger and toInteger.
TEST_F(ValueTest, IntegerHeldAsColumnTextReadsItsDigits) {
  fakeRow row;
  row.columns = {bytes{'1', '2', '3'}, bytes{'x'}};
  fval v;
  // The value is typed as an integer but refers to the characters of the first column, so its
  // digits have to be parsed when it is read.
  v.setColumnRef(ftInteger, 0, &row, 1);
  EXPECT_EQ(v.getInteger(), 123);
  bool ok = false;
  EXPECT_EQ(v.toInteger(ok), 123);
  EXPECT_TRUE(ok);
  v.setColumnRef(ftSequence, 0, &row, 2);
  // The second column holds x, which is no number, so the sequence reads as 0 and reports failure.
  EXPECT_EQ(v.toInteger(ok), 0);
  EXPECT_FALSE(ok);
}

}  // namespace fakes
