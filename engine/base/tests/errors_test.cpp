// Error texts: known, unknown and out-of-range numbers, overrides, the current error
// text, and raised errors carrying their complete text.
#include "engine/base/errors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

#include "engine/base/enginetexts.h"

namespace {

// An error number never turns into a plain number by itself, so that a result cannot
// slip past its check: `int r = f();` for an errnum result does not compile, nor
// does handing one to an int parameter or a bool. Testing (`if (e)`), comparing and
// returning a number (`return 0;`) still work; the number itself is `e.code`.
errnum failing() { return errDiskRead; }
static_assert(!std::is_convertible_v<decltype(failing()), int>);
static_assert(!std::is_convertible_v<errnum, std::int32_t>);
static_assert(!std::is_convertible_v<errnum, std::int64_t>);
static_assert(!std::is_convertible_v<errnum, std::int16_t>);
static_assert(!std::is_convertible_v<errnum, bool>);
static_assert(std::is_constructible_v<bool, errnum>);
static_assert(std::is_convertible_v<std::int32_t, errnum>);
static_assert(errnum{1109} == errOutOfMemory && errnum{0} == 0 && errDiskRead != 0);

std::string textOf(errnum n, const shortstr* override = nullptr, int capacity = 255) {
  shortstr out(capacity);
  errorText(n, override, out);
  return out.str();
}

// The message of the exception that f raises; fails the test when it raises none.
template <class F>
std::string raisedMessage(F f) {
  try {
    f();
  } catch (const VLODBCexception& e) {
    EXPECT_STREQ(e.what(), e.message().str().c_str());
    return e.message().str();
  }
  ADD_FAILURE() << "no VLODBCexception";
  return {};
}

class ErrorTexts : public ::testing::Test {
 protected:
  void SetUp() override { currentErrorText().assignBuffer(nullptr, 0, csAnsi); }
  void TearDown() override { currentErrorText().assignBuffer(nullptr, 0, csAnsi); }
};

TEST_F(ErrorTexts, NumbersGiveTheirTexts) {
  currentErrorText().assignCString("Unexpected data manager error 25", csAnsi);
  struct row {
    errnum n;
    const char* expected;
  };
  const row rows[] = {
      {0, ""},
      {1001, "Unable to read disk (bad disk)"},
      {1001 + 100000, "Unable to read disk (bad disk)"},
      {1109, "Insufficient memory available"},
      {1283, "Breaking here may leave some records locked//Are you sure you need to break?"},
      {831, "Missing ] "},  // the trailing blank is part of the text
      {29509, "Internal error: Invalid field number in localisation database"},
      {101, "Unexpected data manager error 25"},
      {100101, "Unexpected data manager error 25"},
      // No text of their own: "Unexpected error"
      {99, "Unexpected error"},
      {-5, "Unexpected error"},
      {70000, "Unexpected error"},
      {100000, "Unexpected error"},
      // In range but not in the table: empty
      {1255, ""},
      {1256, ""},
      {65535, ""},
      {100, ""},
  };
  for (const row& r : rows) EXPECT_EQ(textOf(r.n), r.expected) << r.n;
}

TEST_F(ErrorTexts, TextsAreSetTwoAndCutToCapacityLessOne) {
  shortstr out(5);
  errorText(1201, nullptr, out);  // "File not found"
  EXPECT_EQ(out.str(), "File");
  EXPECT_EQ(out.charset(), csAnsi);
}

TEST_F(ErrorTexts, ANonEmptyOverrideWinsWhateverTheNumber) {
  const shortstr override(80, "Own words", csNative);
  for (errnum n : {0, 101, 1001, 99, 70000}) {
    shortstr out(255);
    errorText(n, &override, out);
    EXPECT_EQ(out.str(), "Own words") << n;
    EXPECT_EQ(out.charset(), csNative) << n;
  }
  const shortstr empty(80);
  EXPECT_EQ(textOf(1001, &empty), "Unable to read disk (bad disk)");
}

TEST_F(ErrorTexts, PlaceholdersFillInOrder) {
  struct row {
    errnum n;
    std::initializer_list<std::string_view> values;
    const char* expected;
  };
  const row rows[] = {
      {errDataManager, {"25"}, "Unexpected data manager error 25"},
      {errParameterRange, {"1", "3"}, "This function has between 1 and 3 parameters"},
      // A "$" inside a value is not taken for the next placeholder.
      {errParameterRange, {"a$b", "c"}, "This function has between a$b and c parameters"},
      // Too few values leave the rest of the placeholders as they are.
      {errParameterRange, {"1", ""}, "This function has between 1 and  parameters"},
      {errDiskRead, {"x"}, "Unable to read disk (bad disk)"},
  };
  for (const row& r : rows) {
    shortstr out(255);
    errorTextWith(r.n, r.values, csNeutral, out);
    EXPECT_EQ(out.str(), r.expected);
  }
  shortstr out(255);
  errorTextWith(errParameterRange, {"7"}, csNeutral, out);
  EXPECT_EQ(out.str(), "This function has between 7 and $ parameters");
}

TEST_F(ErrorTexts, RaisedErrorsCarryTheirText) {
  EXPECT_EQ(raisedMessage([] { raiseError(errFileNotFound); }), "File not found");
  EXPECT_EQ(raisedMessage([] { raiseError(errFileNotFound.code + errOffset.code); }), "File not found");
  EXPECT_EQ(raisedMessage([] { raiseError(-5); }), "Unexpected error");
  EXPECT_EQ(raisedMessage([] { raiseOutOfMemory(); }), "Insufficient memory available");
  EXPECT_EQ(raisedMessage([] { raiseErrorWith(errDataManager, {"25"}); }),
            "Unexpected data manager error 25");
  const shortstr override(255, "Said otherwise", csAnsi);
  EXPECT_EQ(raisedMessage([&] { raiseError(errFileNotFound, &override); }), "Said otherwise");
  currentErrorText().assignCString("current words", csAnsi);
  EXPECT_EQ(raisedMessage([] { raiseError(errCurrentText); }), "current words");
}

TEST_F(ErrorTexts, ARaisedNumberWithoutTextStillSaysWhichNumber) {
  EXPECT_EQ(raisedMessage([] { raiseError(errTooManyOpenFiles); }), "Error number 1255");
  EXPECT_EQ(raisedMessage([] { raiseError(errNoMoreFiles.code + errOffset.code); }), "Error number 1256");
  EXPECT_EQ(raisedMessage([] { raiseErrorWith(40000, {"x"}); }), "Error number 40000");
}

TEST_F(ErrorTexts, ExceptionKeepsAtMost255CharactersAndCopies) {
  shortstr long255(255);
  for (int i = 0; i < 255; ++i) long255.appendChar(static_cast<std::uint8_t>('a' + i % 26), csAnsi);
  const VLODBCexception e(long255);
  const VLODBCexception copy(e);  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.message().length(), 255);
  EXPECT_EQ(std::string(copy.what()).size(), 255u);
  EXPECT_EQ(copy.message().str(), long255.str());
}

TEST_F(ErrorTexts, WhatGivesAnsiBytesOfANativeMessage) {
  // Native 0x80 is ANSI 0xC4 (the driver's conversion table).
  const char native[] = {'x', static_cast<char>(0x80), 0};
  const VLODBCexception e(shortstr(255, native, csNative));
  EXPECT_EQ(static_cast<unsigned char>(e.what()[1]), 0xC4);
  EXPECT_EQ(e.message().charset(), csNative);
}

TEST(ErrorNumbers, TestAndCompareAsTheirNumber) {
  const errnum none = 0;
  const errnum e = failing();
  EXPECT_FALSE(none);
  EXPECT_TRUE(e);
  EXPECT_EQ(e, 1001);
  EXPECT_NE(e, errDiskWrite);
  EXPECT_LT(e, errDiskWrite);
  EXPECT_GT(errFileNotFound.code + errOffset.code, errOffset);
  EXPECT_EQ(e.code, 1001);
  std::ostringstream shown;
  shown << e;
  EXPECT_EQ(shown.str(), "1001");
}

TEST(ErrorNumbers, ConstantsNameTheirTexts) {
  struct row {
    errnum n;
    const char* text;
  };
  const row rows[] = {
      {errOutOfMemory, "Insufficient memory available"},
      {errNoConversionTable, "Unable to load character conversion table"},
      {errUnexpected, "Unexpected error"},
      {errNotSharedVolume, "Unexpected error, file is not on a shared volume so cannot be opened"},
      {errReadOnlyFile, "Operation not available on a file opened in read-only mode"},
      {errTooManyToSort, "Too many records for sort"},
      {errServerBeforeDam, "Cannot execute the server() function before starting DAM."},
  };
  for (const row& r : rows) EXPECT_STREQ(engineText(r.n.code), r.text) << r.n;
}

}  // namespace
