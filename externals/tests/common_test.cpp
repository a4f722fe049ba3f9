// The host-interface layer on its own: length-prefixed texts, numbers, declarations,
// request records, the error-procedure call text, the handle table and the settings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <fstream>
#include <string>

#include "externals/common/declaration.h"
#include "externals/common/handletable.h"
#include "externals/common/hostcalls.h"
#include "externals/common/netsettings.h"
#include "platform/settings/settings.h"
#include "platform/testsupport/testsupport.h"
#include "externals/common/weberror.h"

using namespace velun::ext;

// The first byte holds the length, the text follows, and a zero closes it. With 254 characters the
// zero lands in byte 255, so the result can be read both as a counted and as a C string.
TEST(PascalString, CutsAt254Characters) {
  unsigned char buf[kPascalBufferSize];
  const std::string longText(300, 'x');
  toPascalString(longText, buf);
  EXPECT_EQ(buf[0], 254);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 1), 254), std::string(254, 'x'));
  EXPECT_EQ(buf[255], 0);

  // The buffer still holds the 300-character text's "x" run, so reading "abc" as a C string proves
  // that the closing zero was written again.
  toPascalString("abc", buf);
  EXPECT_EQ(buf[0], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 1)), "abc");

  toPascalString("", buf);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 0);
}

// A cast of a double outside the int range is undefined in C++, so the conversion has to sort out
// large values, infinity and NaN before it casts. NaN has no nearest limit and gives 0.
TEST(Numbers, DoubleToInt32TruncatesAndSaturates) {
  EXPECT_EQ(doubleToInt32(2.9), 2);
  EXPECT_EQ(doubleToInt32(-2.9), -2);
  EXPECT_EQ(doubleToInt32(70000), 70000);
  EXPECT_EQ(doubleToInt32(1e20), 2147483647);
  // The smallest int is written as a subtraction because 2147483648 does not fit an int before the
  // minus sign is applied.
  EXPECT_EQ(doubleToInt32(-1e20), -2147483647 - 1);
  EXPECT_EQ(doubleToInt32(std::nan("")), 0);
  EXPECT_EQ(doubleToInt32(INFINITY), 2147483647);
}

TEST(Declarations, ParseTheForms) {
  struct Case {
    const char* text;
    const char* name;
    const char* parameters;
    const char* result;
    const char* id;
  };
  // The parameter text is kept exactly as written, with its parentheses, nested brackets, quotes
  // and blanks. The result name is what stands between "=" and ":", and is empty when there is no
  // "=".
  const Case cases[] = {
      {"UUEncode(stream):1531222431", "UUEncode", "(stream)", "", "1531222431"},
      {"HTTPOpen(hostname[,port])=Socket:259712615", "HTTPOpen", "(hostname[,port])", "Socket", "259712615"},
      {"HTTPGet(hostname,URI,[,cgilist[,headerlist[,port]]])=Socket:259712605", "HTTPGet",
       "(hostname,URI,[,cgilist[,headerlist[,port]]])", "Socket", "259712605"},
      {"TCPGetMyAddr()=Address:259712730", "TCPGetMyAddr", "()", "Address", "259712730"},
      {"MSMAIL_VALIDATE_USER_NAME(nameFld [,'longnameFld']):9311", "MSMAIL_VALIDATE_USER_NAME",
       "(nameFld [,'longnameFld'])", "", "9311"},
  };
  for (const Case& c : cases) {
    Declaration d;
    ASSERT_TRUE(parseDeclaration(c.text, d)) << c.text;
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.parameters, c.parameters);
    EXPECT_EQ(d.resultName, c.result);
    EXPECT_EQ(d.identifier, c.id);
  }
  Declaration d;
  // Each text breaks one rule: empty, no parentheses, no name, no identifier part, empty
  // identifier, "=" without a result name, text between ")" and ":", and an identifier that is not
  // all digits.
  for (const char* bad : {"", "NoParens:1", "(x):1", "F(x)", "F(x):", "F(x)=:1", "F(x)junk:1", "F(x):12a"}) {
    EXPECT_FALSE(parseDeclaration(bad, d)) << bad;
  }
}

// These lookups have no failure answer of their own: a declaration without a result and a text
// that cannot be parsed both give an empty string.
TEST(Declarations, AnswersFromTheDeclarationString) {
  EXPECT_EQ(declarationParameterText("FTPList(Socket,List[,Pathname[,Mode]])=Status:337591013"),
            "(Socket,List[,Pathname[,Mode]])");
  EXPECT_EQ(declarationResultName("FTPList(Socket,List[,Pathname[,Mode]])=Status:337591013"), "Status");
  EXPECT_EQ(declarationResultName("FTPSetProgressProc(Proc):1"), "");
  EXPECT_EQ(declarationParameterText("nothing here"), "");
}

// The variants put the same items at different bytes: the item number at 6 or 8, the answer's
// length at 10 or 12. A record must therefore be read with the variant it was written with.
TEST(RequestRecord, BothLayouts) {
  VelunRequestRecord r{};
  setRequestItem(r, VELUN_VARIANT_CURRENT, 5);
  EXPECT_EQ(r.bytes[6], 5);
  EXPECT_EQ(requestItem(r, VELUN_VARIANT_CURRENT), 5);
  // The byte is set first so that the check below shows setRequestAnswer clearing it.
  setRequestNotAvailable(r, true);
  setRequestAnswer(r, VELUN_VARIANT_CURRENT, "(x)");
  EXPECT_FALSE(requestNotAvailable(r));
  EXPECT_EQ(r.bytes[10], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.bytes + 11), 3), "(x)");
  EXPECT_EQ(requestAnswer(r, VELUN_VARIANT_CURRENT), "(x)");

  VelunRequestRecord o{};
  setRequestItem(o, VELUN_VARIANT_OLDER, 6);
  EXPECT_EQ(o.bytes[8], 6);
  setRequestAnswer(o, VELUN_VARIANT_OLDER, "Return Code :");
  EXPECT_EQ(o.bytes[12], 13);
  EXPECT_EQ(requestAnswer(o, VELUN_VARIANT_OLDER), "Return Code :");

  // The flag is a signed 16-bit number stored low byte first: -2 is 0xFFFE, so 0xFE comes before
  // 0xFF.
  setRequestFlag(o, -2);
  EXPECT_EQ(o.bytes[14], 0xFE);
  EXPECT_EQ(o.bytes[15], 0xFF);
  EXPECT_EQ(requestFlag(o), -2);

  // An answer is cut at 255 characters and never runs past the record.
  setRequestAnswer(o, VELUN_VARIANT_OLDER, std::string(400, 'a'));
  EXPECT_EQ(o.bytes[12], 255);
}

TEST(ErrorCall, HasFourArgumentsAndStaysWhole) {
  std::string call;
  ASSERT_TRUE(buildErrorCall("onErr", "Incorrect number of arguments", 503, "UUEncode", 0, call));
  EXPECT_EQ(call, "onErr(\"Incorrect number of arguments\",503,\"UUEncode\",0)");

  // Quotes and control characters of a server's text cannot end the literal early.
  ASSERT_TRUE(buildErrorCall("p", "550 \"x\"),evil(\"\r\n\x01", 1104, "FTPGet", -10054, call));
  EXPECT_EQ(call, "p(\"550 'x'),evil('   \",1104,\"FTPGet\",-10054)");

  // A long message is shortened so that the call keeps its end within 254 characters.
  ASSERT_TRUE(buildErrorCall("handler", std::string(600, 'm'), 1054, "TCPPing", -10060, call));
  EXPECT_EQ(call.size(), kPascalMaxChars);
  EXPECT_EQ(call.substr(call.size() - 24), "\",1054,\"TCPPing\",-10060)");
  EXPECT_EQ(call.substr(0, 9), "handler(\"");

  // A procedure name too long for any call text is refused.
  EXPECT_FALSE(buildErrorCall(std::string(250, 'p'), "x", 1, "F", 0, call));
}

TEST(ErrorCall, NeutraliseKeepsOtherBytes) {
  // The tab and 0x7F become blanks while 0xE4 stays, so bytes of 128 and above must not be taken
  // for control characters, as a signed comparison with the blank would do.
  EXPECT_EQ(neutraliseForCall("a\"b\tc\x7f\xe4'"), "a'b c \xe4'");
}

// Inside the double-quoted literal a parenthesis is an ordinary character: only a
// quote (or a backslash before one) could end the literal, and neither is left.
TEST(ErrorCall, ParenthesisStaysAndBackslashCannotEndTheLiteral) {
  struct Case {
    const char* text;
    const char* neutral;
  };
  const Case cases[] = {
      {"x\\\"),Injected(\"", "x/'),Injected('"},
      {"C:\\temp\\", "C:/temp/"},
      {"f(a) = b", "f(a) = b"},
      {"\\\\)", "//)"},
      {"Invalid value for URL (arg 1)", "Invalid value for URL (arg 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(neutraliseForCall(c.text), c.neutral);
    std::string call;
    // The text is passed as message and as function name, because both end up inside quotes and
    // both need the same treatment.
    ASSERT_TRUE(buildErrorCall("onErr", c.text, 1, c.text, -1, call));
    EXPECT_EQ(call, std::string("onErr(\"") + c.neutral + "\",1,\"" + c.neutral + "\",-1)");
  }
}

TEST(ErrorCall, ProcedureMustBeAPlainName) {
  // The procedure name stands outside the quotes, where replacing characters would call a
  // different procedure. It is therefore accepted or refused as a whole: letters, digits, "_" and
  // "." pass, while a byte such as 0xE4, which a message may keep, does not.
  const char* accepted[] = {"onErr", "lib.onError_2", "_", "X9", "a.b.c"};
  const char* refused[] = {"", "x\");Injected(\"", "on Error", "a;b", "a(b", "a)", "p\\q",
                           "x'", "a,b", "a\tb", "\xe4rger", "a-b", "a+b"};
  std::string call;
  for (const char* name : accepted) {
    EXPECT_TRUE(isErrorProcedureName(name)) << name;
    EXPECT_TRUE(buildErrorCall(name, "m", 1, "F", 0, call)) << name;
    EXPECT_EQ(call, std::string(name) + "(\"m\",1,\"F\",0)");
  }
  for (const char* name : refused) {
    EXPECT_FALSE(isErrorProcedureName(name)) << name;
    call = "unchanged";
    EXPECT_FALSE(buildErrorCall(name, "m", 1, "F", 0, call)) << name;
  }
}

// The table holds bare pointers to locals of this test, so it must not free what is still in it
// when it is destroyed.
TEST(HandleTable, GivesSmallNumbersAndRefusesStaleOnes) {
  HandleTable<int> table;
  int a = 1, b = 2;
  const std::int32_t ha = table.add(&a);
  const std::int32_t hb = table.add(&b);
  EXPECT_GT(ha, 0);
  EXPECT_LE(hb, HandleTable<int>::kMaxHandle);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(table.find(ha), &a);
  EXPECT_EQ(table.find(hb), &b);
  // Zero is what add answers for a null pointer, so it must not find anything either.
  EXPECT_EQ(table.find(0), nullptr);
  EXPECT_EQ(table.find(-1), nullptr);
  EXPECT_EQ(table.find(12345), nullptr);
  EXPECT_EQ(table.remove(ha), &a);
  EXPECT_EQ(table.find(ha), nullptr);
  // A second removal finds nothing, so a caller that frees what remove returns cannot free it
  // twice.
  EXPECT_EQ(table.remove(ha), nullptr);
  // A released number is not handed out again at once.
  EXPECT_NE(table.add(&a), ha);
  EXPECT_EQ(table.add(nullptr), 0);
}

// Members are built in the order they are declared: dir_ needs scratch_, and config_ needs dir_.
// TearDown runs while all three still exist, so the reload there reads the emptied folder and not
// the user's own settings.
class SettingsFolder : public ::testing::Test {
 protected:
  // Later tests find the defaults again: reloaded from an emptied store.
  void TearDown() override {
    std::remove((dir_ + "/settings.ini").c_str());
    reloadNetSettings();
  }
  void write(const std::string& text) {
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before the reload reads it.
    std::ofstream(dir_ + "/settings.ini") << text;
    reloadNetSettings();
  }
  velun::test::TempDir scratch_{"velun-extsettings-"};
  std::string dir_ = scratch_.str();
  velun::test::ScopedEnv config_{"VELUN_CONFIG_DIR", dir_};
};

TEST_F(SettingsFolder, NetworkTimeoutFromTheSettingsStore) {
  EXPECT_EQ(velun::settings::configDir(), dir_);
  reloadNetSettings();
  EXPECT_EQ(networkTimeoutMs(), kDefaultNetworkTimeoutSeconds * 1000);
  // Only the [Externals] section counts. The key matches in either case, blanks and the carriage
  // return around the value are dropped, and 7 seconds become 7000 ms.
  write("[Other]\nNetworkTimeout=5\n[Externals]\n  networktimeout = 7 \r\n");
  EXPECT_EQ(networkTimeoutMs(), 7000);
  // Zero does not switch the time-out off but gives the default, as does a value with anything
  // after its digits, such as "12abc" below.
  write("[Externals]\nNetworkTimeout=0\n");
  EXPECT_EQ(networkTimeoutMs(), kDefaultNetworkTimeoutSeconds * 1000);
  write("[Externals]\nNetworkTimeout=12abc\n");
  EXPECT_EQ(networkTimeoutMs(), kDefaultNetworkTimeoutSeconds * 1000);
  write("[Other]\nNetworkTimeout=5\n");
  EXPECT_EQ(networkTimeoutMs(), kDefaultNetworkTimeoutSeconds * 1000);
}

namespace {

// A callback of our own that hands out one request record and a function number.
VelunRequestRecord* offeredRecord = nullptr;

// The type read from the argument list must match the pointer the caller passed for that code, so
// nothing is read for other codes.
extern "C" std::int32_t recordCallback(std::int32_t code, ...) {
  va_list args;
  va_start(args, code);
  if (code == VELUN_CB_REQUEST_RECORD) *va_arg(args, VelunRequestRecord**) = offeredRecord;
  if (code == VELUN_CB_FUNCTION_NUMBER) *va_arg(args, std::int16_t*) = 3;
  va_end(args);
  return 0;
}

}  // namespace

TEST(OlderVariant, AnswersFromTheDeclaration) {
  const char* declaration = "MSMAIL_CREATE_MESSAGE(mhFld,typeFld,subjectFld,bodyFld,retReceipt?):9310";
  VelunRequestRecord record{};
  offeredRecord = &record;
  setRequestItem(record, VELUN_VARIANT_OLDER, VELUN_REQ_ITEM_PARAMETERS);
  answerDeclarationOlder(VELUN_MSG_DESCRIBE, declaration, &recordCallback);
  EXPECT_EQ(requestAnswer(record, VELUN_VARIANT_OLDER), "Parms: (mhFld,typeFld,subjectFld,bodyFld,retReceipt?)");
  setRequestItem(record, VELUN_VARIANT_OLDER, VELUN_REQ_ITEM_RESULT);
  answerDeclarationOlder(VELUN_MSG_DESCRIBE, declaration, &recordCallback);
  EXPECT_EQ(requestAnswer(record, VELUN_VARIANT_OLDER), "Return Code :");
  setRequestFlag(record, 0);
  // The flag was set to 0 just before, so the 1 can only come from this call.
  answerDeclarationOlder(VELUN_MSG_FLAG, declaration, &recordCallback);
  EXPECT_EQ(requestFlag(record), 1);

  // The current layout answers from its table and leaves the not-available byte clear.
  VelunRequestRecord current{};
  offeredRecord = &current;
  setRequestItem(current, VELUN_VARIANT_CURRENT, VELUN_REQ_ITEM_RESULT);
  setRequestNotAvailable(current, true);
  answerDeclaration(VELUN_MSG_DESCRIBE, 0, "Socket", "(hostname[,port])", &recordCallback);
  EXPECT_FALSE(requestNotAvailable(current));
  EXPECT_EQ(requestAnswer(current, VELUN_VARIANT_CURRENT), "Socket");
  // The flag lies in bytes 14 and 15, which the answer "Socket", starting at byte 11, has just
  // filled with "k" and "e". Reading 0 therefore proves a write, and the text has to be checked
  // before the flag request overwrites it.
  answerDeclaration(VELUN_MSG_FLAG, 0, "Socket", "(hostname[,port])", &recordCallback);
  EXPECT_EQ(requestFlag(current), 0);

  // Without a record nothing is written anywhere.
  offeredRecord = nullptr;
  answerDeclaration(VELUN_MSG_DESCRIBE, 1, "x", "y", &recordCallback);
  answerDeclarationOlder(VELUN_MSG_DESCRIBE, declaration, &recordCallback);
}
