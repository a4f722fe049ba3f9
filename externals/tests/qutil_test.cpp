// QUTIL's encoders and decoders: a table of cases computed by Python's base64 and
// urllib.parse (codec_cases.py, run with Debian's /usr/bin/python3 at test time), run
// both against the codec and through the plug-in in the host; and the edge cases of
// the functions themselves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "externals/host/host.h"
#include "externals/qutil/codec.h"

using namespace velun::host;
using velun::qutil::base64Decode;
using velun::qutil::base64Encode;
using velun::qutil::cgiDecode;
using velun::qutil::cgiEncode;

namespace {

// Compares QUTIL's encoding and decoding with Python's. pythonCases() runs the script through a
// pipe and turns each row of kind, input and expected output from hex into a Case. The table test
// then checks every row twice, by calling the codec directly and by calling the plug-in through
// the host. The other fixture tests cover argument handling, size limits and odd input through the
// uu() and cgi() helpers, and the last test gives the decoders input without a terminator.
struct Case {
  std::string kind;
  std::string input;
  std::string expected;
};

std::string fromHex(const std::string& hex) {
  // The rows are read word by word, where an empty field would vanish, so "-" stands for empty
  // data.
  if (hex == "-") return {};
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Runs codec_cases.py and reads its table.
std::vector<Case> pythonCases() {
  const char* dir = std::getenv("VELUN_TEST_SOURCE_DIR");
  // ASSERT_NE works only in functions that return void, so the check is followed by a return by
  // hand.
  EXPECT_NE(dir, nullptr) << "VELUN_TEST_SOURCE_DIR is not set";
  if (dir == nullptr) return {};
  // env -i clears the environment, so variables of the caller, such as Python's own, cannot change
  // the results.
  const std::string command =
      std::string("/usr/bin/env -i PATH=/usr/bin:/bin /usr/bin/python3 '") + dir + "/codec_cases.py'";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return {};
  std::string output;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  // A status of 0 means that the script ran to a normal end. After a failure the rows received so
  // far are still returned.
  EXPECT_EQ(pclose(pipe), 0) << "codec_cases.py failed";
  std::vector<Case> cases;
  std::istringstream lines(output);
  std::string kind, input, expected;
  while (lines >> kind >> input >> expected) cases.push_back({kind, fromHex(input), fromHex(expected)});
  return cases;
}

class Qutil : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    qutil_ = host_.load(VELUN_QUTIL_PATH, &error);
    ASSERT_NE(qutil_, nullptr) << error;
  }
  // Calls a two-argument UU function with a destination variable of the given kind;
  // returns the destination afterwards.
  Value uu(const char* function, Value source, Value destination) {
    // Each call starts with a fresh destination, whose kind decides whether the plug-in stores
    // text or binary.
    host_.setVariable("dest", std::move(destination));
    host_.call(*qutil_, function, {Arg::of(std::move(source)), Arg::ref("dest")});
    return *host_.variable("dest");
  }
  Value cgi(const char* function, const std::string& text) {
    const CallResult r = host_.call(*qutil_, function, {Arg::text(text)});
    EXPECT_TRUE(r.resultSet);
    return r.result;
  }
  Host host_;
  External* qutil_ = nullptr;
};

}  // namespace

TEST_F(Qutil, AgreesWithPythonsBase64AndUrllib) {
  const std::vector<Case> cases = pythonCases();
  // Without a minimum, an empty or cut table would pass with nothing compared. The counts after
  // the loop guard each kind in the same way.
  ASSERT_GT(cases.size(), 500u);
  int b64 = 0, d64 = 0, cgie = 0, cgid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " of " + c.input);
    if (c.kind == "B64") {
      ++b64;
      // A B64 row is used in both directions, while the D64 rows are only decoded.
      EXPECT_EQ(base64Encode(c.input), c.expected);
      EXPECT_EQ(base64Decode(c.expected), c.input);
      EXPECT_EQ(uu("UUEncode", Value::binary(c.input), Value::text("")), Value::text(c.expected));
      EXPECT_EQ(uu("UUEncode", Value::binary(c.input), Value::binary("")), Value::binary(c.expected));
      EXPECT_EQ(uu("UUDecode", Value::text(c.expected), Value::binary("")), Value::binary(c.input));
    } else if (c.kind == "D64") {
      ++d64;
      EXPECT_EQ(base64Decode(c.input), c.expected);
      EXPECT_EQ(uu("UUDecode", Value::text(c.input), Value::binary("")), Value::binary(c.expected));
    } else if (c.kind == "CGIE") {
      ++cgie;
      EXPECT_EQ(cgiEncode(c.input, velun::qutil::kCgiClass1), c.expected);
      EXPECT_EQ(cgi("CGIEncode", c.input), Value::text(c.expected));
    } else if (c.kind == "CGID") {
      ++cgid;
      EXPECT_EQ(cgiDecode(c.input), c.expected);
      EXPECT_EQ(cgi("CGIDecode", c.input), Value::text(c.expected));
    } else {
      // A kind that this test does not know fails, so a new sort of row cannot go by unchecked.
      ADD_FAILURE() << "unknown case kind " << c.kind;
    }
  }
  EXPECT_GT(b64, 50);
  EXPECT_GT(d64, 200);
  EXPECT_GT(cgie, 50);
  EXPECT_GT(cgid, 100);
  EXPECT_TRUE(host_.messageBoxes().empty());
}

TEST_F(Qutil, UUEncodePadding) {
  EXPECT_EQ(uu("UUEncode", Value::text("abc"), Value::text("")), Value::text("YWJj"));
  EXPECT_EQ(uu("UUEncode", Value::text("ab"), Value::text("")), Value::text("YWI="));
  EXPECT_EQ(uu("UUEncode", Value::text("a"), Value::text("")), Value::text("YQ=="));
  const Value hundred = uu("UUEncode", Value::binary(std::string(100, '\x7f')), Value::text(""));
  // 100 bytes make 34 groups of three, the last one padded, and 34 * 4 = 136. The result stays on
  // one line whatever its length.
  EXPECT_EQ(hundred.bytes.size(), 136u);
  EXPECT_EQ(hundred.bytes.find_first_of("\r\n"), std::string::npos);
}

TEST_F(Qutil, UUDecodeSkipsBlanksAndStopsAtTheLineEnd) {
  // The leading blanks are passed over, and ZZZZ is not decoded because it stands after the line
  // end.
  EXPECT_EQ(uu("UUDecode", Value::text("  YWJj\r\nZZZZ"), Value::text("")), Value::text("abc"));
  // Zero bytes in the decoded text are kept.
  EXPECT_EQ(uu("UUDecode", Value::text("AGEA"), Value::text("")), Value::text(std::string("\0a\0", 3)));
  EXPECT_EQ(uu("UUDecode", Value::binary("YWI="), Value::binary("")), Value::binary("ab"));
}

TEST_F(Qutil, UUDestinationIsEmptiedBeforeAnyCheck) {
  // A number is no valid source, yet "old" is gone afterwards. Callers cannot count on the
  // destination surviving a refused call, though it keeps its kind.
  EXPECT_EQ(uu("UUEncode", Value::num(12), Value::text("old")), Value::text(""));
  EXPECT_EQ(host_.messageBoxes().back(), "Invalid argument type for: Stream (arg 1)");
  EXPECT_EQ(uu("UUDecode", Value::num(12), Value::binary("old")), Value::binary(""));
}

TEST_F(Qutil, CgiClasses) {
  // Letters and * - . _ pass unchanged, while the space becomes %20 and not "+". Hex digits are
  // written in upper case.
  EXPECT_EQ(cgi("CGIEncode", "a+b c@d/e*f-g.h_i~"), Value::text("a%2Bb%20c%40d%2Fe*f-g.h_i%7E"));
  EXPECT_EQ(cgi("CGIEncode", "\xe4\x01\x7f"), Value::text("%E4%01%7F"));
  // Decoding takes hex digits in either case and turns "+" into a space. Sequences that are not
  // complete escapes, here %zz and the cut %4, are copied as they stand.
  EXPECT_EQ(cgi("CGIDecode", "a+b%41%4a%zz%4"), Value::text("a bAJ%zz%4"));
  EXPECT_EQ(cgi("CGIDecode", "%"), Value::text("%"));
  EXPECT_TRUE(host_.messageBoxes().empty());
}

TEST_F(Qutil, CgiEncodedTextDecodesToWhatItWas) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  // Since the decoder reads "+" as a space, the encoder must write a real plus as %2B. It must
  // also escape the percent sign, or the text "%2B+" would come back as "++".
  const Case cases[] = {
      {"1+1 = 2", "1%2B1%20%3D%202"},
      {"+", "%2B"},
      {"C++ & a+b", "C%2B%2B%20%26%20a%2Bb"},
      {"%2B+", "%252B%2B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cgi("CGIEncode", c.text), Value::text(c.encoded));
    EXPECT_EQ(cgi("CGIDecode", c.encoded), Value::text(c.text));
  }
  EXPECT_TRUE(host_.messageBoxes().empty());
}

TEST_F(Qutil, CgiEncodeRefusesTextsOver4096Characters) {
  // 4096 is the last length accepted. One more character gives an empty result and a message box,
  // not a shortened text.
  EXPECT_EQ(cgi("CGIEncode", std::string(4096, 'a')), Value::text(std::string(4096, 'a')));
  EXPECT_TRUE(host_.messageBoxes().empty());
  EXPECT_EQ(cgi("CGIEncode", std::string(4097, 'a')), Value::text(""));
  ASSERT_EQ(host_.messageBoxes().size(), 1u);
  EXPECT_EQ(host_.messageBoxes()[0], "Invalid Stream (too large) (arg 1)");
  // Decoding has no limit.
  EXPECT_EQ(cgi("CGIDecode", std::string(10000, '+')), Value::text(std::string(10000, ' ')));
}

TEST(Codec, DecodersNeverReadPastTheirInput) {
  // Inputs in heap blocks of exactly their size, with no terminator after them: the
  // address sanitizer catches any read beyond.
  const char* texts[] = {"QUJD", "QUI", "QQ", "Q", "  ", "%", "%4", "%41", "+"};
  for (const char* t : texts) {
    const std::size_t n = std::char_traits<char>::length(t);
    // Exactly n bytes and no terminator, so even reading one byte too far leaves the block.
    std::unique_ptr<char[]> exact(new char[n]);
    std::char_traits<char>::copy(exact.get(), t, n);
    base64Decode(std::string_view(exact.get(), n));
    cgiDecode(std::string_view(exact.get(), n));
  }
  // Only "QUJ" is in view: its 18 bits give "A" and "B", and the 2 left over are dropped. Reading
  // on to the "D" would yield "ABC".
  EXPECT_EQ(base64Decode(std::string_view("QUJD", 3)), "AB");
  // The view ends after "%4", so it stays as it is. Seeing the "1" behind it would give "A".
  EXPECT_EQ(cgiDecode(std::string_view("%41", 2)), "%4");
}
