// Copying text to ODBC output buffers.
#include <cstring>

#include "odbc/driver/copyout.h"
#include "odbc/driver/odbcenv.h"
#include "odbc/driver/tests/drivertest.h"

namespace {

// Each case runs through the 32-bit form with an environment to collect diagnostics, then through
// the 16-bit form with none; both must agree on text and truncation flag.
TEST(CopyOut, Table) {
  struct Case {
    std::string text;
    std::int32_t bufferLength;
    std::string copied;  // "#" : buffer untouched
    bool truncated;
  };
  const Case cases[] = {
      {"", 5, "", false},           {"abc", 4, "abc", false}, {"abc", 3, "ab", true},
      {"abc", 1, "", true},         {"abc", 0, "#", false},   {"abc", -4, "#", false},
      {std::string("ab\0cd", 5), 10, "ab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + "/" + std::to_string(c.bufferLength));
    odbcEnv env;
    char buffer[16];
    // The buffer starts as "#" plus a NUL, so an untouched one reads back as "#". Without the NUL
    // at index 1, building a string from it would run past the 16 bytes.
    std::memset(buffer, '#', sizeof buffer);
    buffer[1] = '\0';
    std::int32_t length = -1;
    bool truncated = false;
    copyOutString(c.text, buffer, c.bufferLength, &length, truncated, &env);
    EXPECT_EQ(std::string(buffer), c.copied);
    EXPECT_EQ(truncated, c.truncated);
    // The length is that of the source up to its first NUL, not of the copy: "abc" into 3 bytes
    // copies "ab" and reports 3, while "ab\0cd" reports 2.
    EXPECT_EQ(length, static_cast<std::int32_t>(std::strlen(c.text.c_str())));
    EXPECT_EQ(env.diagnostics().size(), c.truncated ? 1u : 0u);
    if (c.truncated) {
      EXPECT_EQ(env.diagnostics()[0].sqlstate, "01004");
    }

    std::memset(buffer, '#', sizeof buffer);
    buffer[1] = '\0';
    std::int16_t length16 = -1;
    truncated = false;
    copyOutString16(c.text, buffer, static_cast<std::int16_t>(c.bufferLength), &length16, truncated, nullptr);
    EXPECT_EQ(std::string(buffer), c.copied);
    EXPECT_EQ(truncated, c.truncated);
  }
}

TEST(CopyOut, NullBufferReportsTheLengthOnly) {
  std::int32_t length = 0;
  bool truncated = false;
  // Six characters against a length of 3 would count as truncated in a real buffer; a null one
  // leaves the flag false.
  copyOutString("abcdef", nullptr, 3, &length, truncated, nullptr);
  EXPECT_EQ(length, 6);
  EXPECT_FALSE(truncated);
  copyOutString("abcdef", nullptr, 3, nullptr, truncated, nullptr);
}

TEST(CopyOut, DiagnosticForm) {
  char buffer[8];
  std::int16_t length = 0;
  EXPECT_EQ(copyOutText("abcdefghij", buffer, 8, &length), 1);
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(length, 10);
  EXPECT_EQ(copyOutText("abc", buffer, 8, &length), 0);
  EXPECT_STREQ(buffer, "abc");
  std::memset(buffer, '#', sizeof buffer);
  // Here a real buffer of length 0 counts as truncated, unlike in copyOutString; only a null
  // buffer gives 0.
  EXPECT_EQ(copyOutText("abc", buffer, 0, &length), 1);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(copyOutText("abc", nullptr, 0, &length), 0);
  // 40000 exceeds the signed 16-bit maximum of 32767, so the reported length is capped.
  EXPECT_EQ(copyOutText(std::string(40000, 'x'), nullptr, 0, &length), 0);
  EXPECT_EQ(length, maxReportedLength16);
}

}  // namespace
