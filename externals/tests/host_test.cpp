// The stand-in runtime: loading QUTIL.so with its declarations and flags, the call
// protocol, argument checks and error reporting, and the host services that the
// host-interface layer reaches through the callback.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "externals/common/args.h"
#include "externals/common/hostcalls.h"
#include "externals/common/weberror.h"
#include "externals/host/host.h"

using namespace velun::host;
namespace ext = velun::ext;

namespace {

const char* qutilPath() { return VELUN_QUTIL_PATH; }

// Each test gets a host of its own with the plug-in freshly loaded, so variables, procedures and
// records do not carry over. The host hands out the External as a plain pointer, which the tests
// use but do not delete. A failed load in SetUp keeps the test body from running.
class WithQutil : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    qutil_ = host_.load(qutilPath(), &error);
    ASSERT_NE(qutil_, nullptr) << error;
  }
  Host host_;
  External* qutil_ = nullptr;
};

}  // namespace

TEST_F(WithQutil, DeclarationsFlagsAndDescriptions) {
  EXPECT_EQ(qutil_->entryName(), "UUEncode");
  EXPECT_EQ(qutil_->variant(), VELUN_VARIANT_CURRENT);
  EXPECT_EQ(qutil_->firstStringId(), 1);
  struct Expected {
    const char* declaration;
    const char* name;
    const char* parameters;
    const char* result;
  };
  // The declaration and the description come from two separate tables in the plug-in: "(stream)"
  // stands in the declaration string, while the longer parameter text is the answer to a describe
  // request.
  const Expected expected[] = {
      {"UUEncode(stream):1531222431", "UUEncode", "([Character | Binary],[UUChars | UUBinary])", ""},
      {"UUDecode(stream):1531222432", "UUDecode", "([UUChars | UUBinary],[Character | Binary])", ""},
      {"WebDevError(proc):1531222433", "WebDevError", "(VelunProc)", ""},
      {"CGIEncode(stream):1531222434", "CGIEncode", "(Character)", "Character"},
      {"CGIDecode(stream):1531222435", "CGIDecode", "(Character)", "Character"},
  };
  ASSERT_EQ(qutil_->functions().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const FunctionInfo& f = qutil_->functions()[i];
    SCOPED_TRACE(f.declaration);
    // Function numbers start at 1 and follow the order of the declarations. The plug-in's function
    // table must keep that same order, or a name would reach another function's body.
    EXPECT_EQ(f.number, static_cast<int>(i + 1));
    EXPECT_EQ(f.declaration, expected[i].declaration);
    EXPECT_EQ(f.name, expected[i].name);
    EXPECT_TRUE(f.parametersAnswered);
    EXPECT_EQ(f.describedParameters, expected[i].parameters);
    EXPECT_TRUE(f.resultAnswered);
    EXPECT_EQ(f.describedResult, expected[i].result);
    EXPECT_TRUE(f.flagAnswered);
    EXPECT_EQ(f.flag, 1);
  }
  const std::vector<unsigned char> marker{'7', 'C', 'M', 'D', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(qutil_->marker(), marker);
  // Loading asks nothing of the user.
  EXPECT_TRUE(host_.messageBoxes().empty());
}

TEST(HostLoad, RefusesWhatIsNotAPlugin) {
  Host host;
  std::string error;
  EXPECT_EQ(host.load("/nonexistent/QNONE.so", &error), nullptr);
  // The two messages keep apart a file that could not be loaded and a library that loads but has
  // no declaration table.
  EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
  // A real library without a declaration table.
  EXPECT_EQ(host.load("libm.so.6", &error), nullptr);
  EXPECT_NE(error.find("no declaration table"), std::string::npos) << error;
}

TEST_F(WithQutil, UnknownFunctionNumberDoesNothing) {
  // The plug-in has functions 1 to 5, so 0 and 6 lie just outside on either side.
  for (int number : {0, 6, 99, -1}) {
    const CallResult r = host_.callNumber(*qutil_, number, {Arg::text("x"), Arg::ref("dest")});
    EXPECT_TRUE(r.called);
    EXPECT_FALSE(r.resultSet);
    // UUEncode and UUDecode store an empty text in argument 2 before they check anything. A
    // destination that is still of the empty kind shows that neither body ran.
    EXPECT_EQ(r.args[1].kind, Kind::empty);
  }
  EXPECT_TRUE(host_.messageBoxes().empty());
  EXPECT_TRUE(host_.executions().empty());
}

TEST_F(WithQutil, FunctionNumberThatSixteenBitsCannotCarryIsRefused) {
  // 65540 would reach the plug-in as 4 (CGIEncode), 40000 as -25536.
  for (int number : {65540, 65536, 70000, 40000, 32768, -32769, -65532, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(number);
    const CallResult r = host_.callNumber(*qutil_, number, {Arg::text("a b")});
    EXPECT_FALSE(r.called);
    EXPECT_FALSE(r.resultSet);
    // callDirect puts a body of the test in the plug-in's place, so a number let through by
    // mistake would fail the test here rather than go unnoticed.
    const CallResult direct = host_.callDirect([](VelunHostCallback) { ADD_FAILURE() << "body ran"; }, {}, number);
    EXPECT_FALSE(direct.called);
  }
  EXPECT_TRUE(host_.messageBoxes().empty());
  // The edges of the range are sent.
  EXPECT_EQ(host_.callNumber(*qutil_, 4, {Arg::text("a b")}).result, Value::text("a%20b"));
  // Both numbers fit 16 bits but belong to no function: the call is made, and the plug-in ignores
  // it.
  for (int number : {32767, -32768}) {
    const CallResult r = host_.callNumber(*qutil_, number, {Arg::text("a b")});
    EXPECT_TRUE(r.called);
    EXPECT_FALSE(r.resultSet);
  }
}

// UUEncode is called here without its second argument, yet it empties that destination before
// counting. One message box per call shows that writing to a missing argument adds no error of its
// own.
TEST_F(WithQutil, WrongArgumentCountShowsTheMessageBox) {
  struct Case {
    const char* function;
    std::vector<Arg> args;
  };
  const std::vector<Case> cases = {
      {"UUEncode", {Arg::text("abc")}},
      {"UUDecode", {Arg::text("a"), Arg::ref("d"), Arg::text("extra")}},
      {"WebDevError", {}},
      {"CGIEncode", {}},
      {"CGIDecode", {Arg::text("a"), Arg::text("b")}},
  };
  for (const Case& c : cases) {
    // All cases share one host, so the records are cleared to count only the boxes of the current
    // call.
    host_.clearRecords();
    const CallResult r = host_.call(*qutil_, c.function, c.args);
    ASSERT_TRUE(r.called) << c.function;
    ASSERT_EQ(host_.messageBoxes().size(), 1u) << c.function;
    EXPECT_EQ(host_.messageBoxes()[0], "Incorrect number of arguments");
    EXPECT_TRUE(host_.executions().empty());
  }
}

TEST_F(WithQutil, WrongArgumentCountRunsTheErrorProcedure) {
  std::vector<std::vector<Value>> calls;
  // The lambda keeps a reference to the local list, so every error reported during this test ends
  // up in it.
  host_.defineProcedure("onWebError", [&](Host&, const std::vector<Value>& args) { calls.push_back(args); });
  const CallResult set = host_.call(*qutil_, "WebDevError", {Arg::text("onWebError")});
  ASSERT_TRUE(set.called);
  ASSERT_NE(host_.variable("WEBDEVERROR"), nullptr);
  EXPECT_EQ(host_.variable("WEBDEVERROR")->asText(), "onWebError");

  host_.call(*qutil_, "UUEncode", {Arg::text("abc")});
  EXPECT_TRUE(host_.messageBoxes().empty());
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 4u);
  EXPECT_EQ(calls[0][0], Value::text("Incorrect number of arguments"));
  // The code stands without quotes in the call text, so the host passes it on as a number, while
  // message and function name arrive as texts.
  EXPECT_EQ(calls[0][1], Value::num(503));
  EXPECT_EQ(calls[0][2], Value::text("UUEncode"));
  EXPECT_EQ(calls[0][3], Value::num(0));
  ASSERT_EQ(host_.executions().size(), 1u);
  // This is the text as the host received it; the values above are what parsing it gave. Checking
  // both tells a wrongly built call from a wrongly parsed one.
  EXPECT_EQ(host_.executions()[0].text, "onWebError(\"Incorrect number of arguments\",503,\"UUEncode\",0)");
  EXPECT_TRUE(host_.executions()[0].ran);

  // An empty name clears the procedure: errors show message boxes again.
  host_.call(*qutil_, "WebDevError", {Arg::text("")});
  host_.call(*qutil_, "CGIEncode", {});
  // The count still being 1 shows that the cleared procedure was not run for the CGIEncode error.
  EXPECT_EQ(calls.size(), 1u);
  ASSERT_EQ(host_.messageBoxes().size(), 1u);
  EXPECT_EQ(host_.messageBoxes()[0], "Incorrect number of arguments");
}

TEST_F(WithQutil, ErrorProcedureThatIsNoNameShowsTheMessageBox) {
  int injected = 0;
  host_.defineProcedure("Injected", [&](Host&, const std::vector<Value>&) { ++injected; });
  // This hook takes every call to a procedure that is not defined, so a name that slipped through
  // in some other form would be counted too, and not only a call to Injected.
  host_.unknownProcedure = [&](Host&, const std::string&, const std::vector<Value>&) {
    ++injected;
    return true;
  };
  for (const char* name : {"x\");Injected(\"", "x\",1,\"\",0);Injected(", "Injected()", "a b"}) {
    SCOPED_TRACE(name);
    host_.clearRecords();
    // The variable is set directly, as an engine program could do. The check on the name therefore
    // has to happen when an error is reported; checking it in WebDevError alone would not be
    // enough.
    host_.setVariable("WEBDEVERROR", Value::text(name));
    const CallResult r = host_.call(*qutil_, "CGIDecode", {});
    ASSERT_TRUE(r.called);
    EXPECT_TRUE(host_.executions().empty());
    ASSERT_EQ(host_.messageBoxes().size(), 1u);
    EXPECT_EQ(host_.messageBoxes()[0], "Incorrect number of arguments");
  }
  EXPECT_EQ(injected, 0);

  // A dotted name is a name: the procedure runs.
  std::vector<Value> args;
  host_.clearRecords();
  host_.defineProcedure("lib.onError", [&](Host&, const std::vector<Value>& a) { args = a; });
  host_.setVariable("WEBDEVERROR", Value::text("lib.onError"));
  host_.call(*qutil_, "CGIDecode", {});
  EXPECT_TRUE(host_.messageBoxes().empty());
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[2], Value::text("CGIDecode"));
}

// The plug-in is entered a second time while its first call is still reporting an error. UUDecode
// fails on its argument count, the host runs onWebError, and that calls CGIEncode with the
// function name it was given. The host must keep arguments and result separately for each call for
// this to work.
TEST_F(WithQutil, ErrorProcedureMayCallPluginFunctionsAgain) {
  std::string encodedInside;
  host_.defineProcedure("onWebError", [&](Host& host, const std::vector<Value>& args) {
    const CallResult r = host.call(*qutil_, "CGIEncode", {Arg::of(args.at(2))});
    encodedInside = r.result.asText();
  });
  host_.setVariable("WEBDEVERROR", Value::text("onWebError"));
  const CallResult outer = host_.call(*qutil_, "UUDecode", {Arg::text("x")});
  EXPECT_TRUE(outer.called);
  EXPECT_EQ(encodedInside, "UUDecode");
}

TEST_F(WithQutil, WebDevErrorRetriesARefusedWriteWithTheName) {
  std::vector<std::string> attempts;
  int refusals = 1;
  host_.variableWriteFilter = [&](std::string_view name, std::string_view value) {
    EXPECT_EQ(name, "WEBDEVERROR");
    attempts.emplace_back(value);
    // The old value is compared and then lowered: with 1 the first write is refused (1 <= 0 is
    // false) and the second is taken (0 <= 0 is true).
    return refusals-- <= 0;
  };
  host_.call(*qutil_, "WebDevError", {Arg::text("handler")});
  EXPECT_EQ(attempts, (std::vector<std::string>{"handler", "handler"}));
  EXPECT_EQ(host_.variable("WEBDEVERROR")->asText(), "handler");
  EXPECT_TRUE(host_.messageBoxes().empty());

  attempts.clear();
  // Enough refusals for every write in the rest of the test, including the two tries with "third"
  // further down.
  refusals = 100;
  host_.call(*qutil_, "WebDevError", {Arg::text("other")});
  EXPECT_EQ(attempts, (std::vector<std::string>{"other", "other"}));
  // The old procedure stays and hears about the failure.
  std::vector<Value> reported;
  // "handler" is still in WEBDEVERROR because neither "other" nor "third" was stored. It becomes a
  // procedure only here, in time for the third failure.
  host_.defineProcedure("handler", [&](Host&, const std::vector<Value>& args) { reported = args; });
  host_.call(*qutil_, "WebDevError", {Arg::text("third")});
  ASSERT_EQ(reported.size(), 4u);
  EXPECT_EQ(reported[0], Value::text("Error setting callback procedure: third"));
  EXPECT_EQ(reported[1], Value::num(1011));
  EXPECT_EQ(reported[2], Value::text("WebDevError"));
}

TEST_F(WithQutil, WrongArgumentTypes) {
  struct Case {
    const char* function;
    std::vector<Arg> args;
    const char* message;
  };
  auto list = host_.defineList("aList", {"c1"});
  // The word in the message tells which argument was wrong: "Stream" for the source and "UU" for
  // the destination. With a number as destination, the source has already been fetched and
  // converted, and only storing the result fails. The CGI functions refuse binary data, which the
  // UU functions accept.
  const std::vector<Case> cases = {
      {"UUEncode", {Arg::num(5), Arg::ref("d1")}, "Invalid argument type for: Stream (arg 1)"},
      {"UUEncode", {Arg::text("abc"), Arg::num(0)}, "Invalid argument type for: UU (arg 2)"},
      {"UUDecode", {Arg::ref("aList"), Arg::ref("d2")}, "Invalid argument type for: Stream (arg 1)"},
      {"CGIEncode", {Arg::binary("ab")}, "Invalid argument type for: Stream (arg 1)"},
      {"CGIDecode", {Arg::num(1)}, "Invalid argument type for: Stream (arg 1)"},
      {"WebDevError", {Arg::num(1)}, "Invalid argument type for: Velun Procedure (arg 1)"},
  };
  for (const Case& c : cases) {
    host_.clearRecords();
    host_.call(*qutil_, c.function, c.args);
    ASSERT_EQ(host_.messageBoxes().size(), 1u) << c.function;
    EXPECT_EQ(host_.messageBoxes()[0], c.message);
  }
}

namespace {

// A callback of our own for talking to the plug-in without the host: records the codes
// and answers the function number.
std::vector<int> codes;
// Must be 16 bits wide, the size the plug-in's pointer has for this request.
std::int16_t number = 0;

// For other codes the extra arguments are left alone, nothing is written and the answer is 0, so
// the plug-in sees a host that offers nothing but a function number.
extern "C" std::int32_t recordingCallback(std::int32_t code, ...) {
  codes.push_back(code);
  if (code == VELUN_CB_FUNCTION_NUMBER) {
    va_list args;
    va_start(args, code);
    *va_arg(args, std::int16_t*) = number;
    va_end(args);
  }
  return 0;
}

}  // namespace

TEST(QutilRaw, IgnoresCallsBeforeLoadAndAnswersNothingForUnknownNumbers) {
  void* lib = dlopen(VELUN_QUTIL_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto entry = reinterpret_cast<VelunEntryFn>(dlsym(lib, "UUEncode"));
  ASSERT_NE(entry, nullptr);

  codes.clear();
  VelunHostCallback cb = &recordingCallback;
  // The place the plug-in may use for a pointer of its own between messages; the last check wants
  // it to be null again after unloading.
  void* slot = nullptr;
  number = 1;
  entry(VELUN_MSG_CALL, &slot, 0, 0, 0, cb);
  EXPECT_TRUE(codes.empty());  // not loaded yet: the call is ignored
  entry(VELUN_MSG_LOAD, &slot, 0, 0, 0, cb);
  // No function has this number. The recorded codes must show the number being asked for and
  // nothing else: no argument fetched, no message box.
  number = 77;
  codes.clear();
  entry(VELUN_MSG_CALL, &slot, 0, 0, 0, cb);
  EXPECT_EQ(codes, std::vector<int>{VELUN_CB_FUNCTION_NUMBER});
  // Only the low 16 bits of the message count: 0x10001 is a call.
  codes.clear();
  entry(0x10001, &slot, 0, 0, 0, cb);
  EXPECT_EQ(codes, std::vector<int>{VELUN_CB_FUNCTION_NUMBER});
  // A describe request without a record is answered with nothing.
  number = 1;
  codes.clear();
  entry(VELUN_MSG_DESCRIBE, &slot, 0, 0, 0, cb);
  // The order matters: the number says which function is meant, and only then is the record
  // requested. After the null answer no further code follows.
  EXPECT_EQ(codes, (std::vector<int>{VELUN_CB_FUNCTION_NUMBER, VELUN_CB_REQUEST_RECORD}));
  entry(VELUN_MSG_UNLOAD, &slot, 0, 0, 0, cb);
  EXPECT_EQ(slot, nullptr);
  // The library is closed only after the unload message, since its code must still be mapped to
  // handle that message.
  dlclose(lib);
}

// ---- host services through the host-interface layer ----

TEST(HostServices, NumbersTravelTheSixteenAndThirtyTwoBitPaths) {
  // Numbers outside the 16-bit range lose their upper bits on the short path: 70000 - 65536 = 4464
  // when read, and 40000 - 65536 = -25536 when set. The 32-bit call carries 40000 unchanged.
  Host host;
  std::int16_t read = 0;
  CallResult r = host.callDirect(
      [&](VelunHostCallback cb) {
        ext::getNumberArg(ext::argField(1), "F", "n", 1, &read, cb);
        ext::hostSetNumber(VELUN_FIELD_RESULT, static_cast<std::int16_t>(40000), cb);
      },
      {Arg::num(70000)});
  EXPECT_EQ(read, 4464);
  EXPECT_EQ(r.result, Value::num(-25536));

  r = host.callDirect([&](VelunHostCallback cb) { ext::hostSetNumber32(VELUN_FIELD_RESULT, 40000, cb); }, {});
  EXPECT_EQ(r.result, Value::num(40000));

  r = host.callDirect(
      [&](VelunHostCallback cb) {
        EXPECT_EQ(ext::hostArgCount(cb), 3);
        EXPECT_EQ(ext::hostGetNumber(ext::argField(2), cb), -7);  // truncated toward zero
        EXPECT_EQ(ext::hostGetNumber(ext::argField(3), cb), 12);  // a text holding a number
        EXPECT_EQ(ext::hostGetNumber(ext::argField(9), cb), 0);   // no such argument
      },
      {Arg::num(1), Arg::num(-7.9), Arg::text("12")});
  EXPECT_TRUE(r.called);
}

TEST(HostServices, TextsReachTheHostAsAtMost254Characters) {
  Host host;
  std::vector<std::string> calls;
  // The cut text has no parentheses, so the host takes all 254 characters as the name of a
  // procedure called without arguments and hands them to this hook.
  host.unknownProcedure = [&](Host&, const std::string& name, const std::vector<Value>&) {
    calls.push_back(name);
    return true;
  };
  const std::string longText(300, 'q');
  host.callDirect(
      [&](VelunHostCallback cb) {
        ext::hostMessageBox(longText, cb);
        ext::hostExecute(longText, cb);
        // No field has such a name; 0 is the answer for a name that is not found.
        EXPECT_EQ(ext::hostFindField(std::string(300, 'f'), cb), 0);
      },
      {});
  ASSERT_EQ(host.messageBoxes().size(), 1u);
  EXPECT_EQ(host.messageBoxes()[0], std::string(254, 'q'));
  ASSERT_EQ(host.executions().size(), 1u);
  EXPECT_EQ(host.executions()[0].text, std::string(254, 'q'));
  EXPECT_EQ(calls, std::vector<std::string>{std::string(254, 'q')});
}

TEST(HostServices, TextArgumentsWithTheirChecks) {
  Host host;
  host.callDirect(
      [&](VelunHostCallback cb) {
        // Room for seven characters and the closing zero, which is why eleven characters come back
        // as "abcdefg".
        char buf[8];
        EXPECT_TRUE(ext::getTextArg(ext::argField(1), "F", "hostname", 1, sizeof buf, buf, true, true, cb));
        EXPECT_STREQ(buf, "abcdefg");  // cut to the buffer
        // The last two flags say whether a value is required and whether its absence is reported.
        // The empty argument 2 fails with a message here, fails silently in the next call, and
        // passes once it is not required.
        EXPECT_FALSE(ext::getTextArg(ext::argField(2), "F", "hostname", 2, sizeof buf, buf, true, true, cb));
        EXPECT_FALSE(ext::getTextArg(ext::argField(2), "F", "hostname", 2, sizeof buf, buf, true, false, cb));
        EXPECT_TRUE(ext::getTextArg(ext::argField(2), "F", "hostname", 2, sizeof buf, buf, false, true, cb));
        EXPECT_FALSE(ext::checkArgCount("F", 3, 5, cb));
        EXPECT_TRUE(ext::checkArgCount("F", 1, 2, cb));
      },
      {Arg::text("abcdefghijk"), Arg::text("")});
  // Two messages from six calls: the first empty argument, and the count check for 3 to 5
  // arguments when 2 were passed.
  EXPECT_EQ(host.messageBoxes(),
            (std::vector<std::string>{"Must supply a hostname (arg 2)", "Incorrect number of arguments"}));
}

TEST(HostServices, ValuesThroughBlocksKeepEveryByte) {
  Host host;
  // The length is given because the literal contains a zero byte, at which the text would
  // otherwise end after "a".
  const std::string bytes("a\0b\xff", 4);
  const CallResult r = host.callDirect(
      [&](VelunHostCallback cb) {
        std::string got;
        EXPECT_EQ(ext::fetchBlock(ext::argField(1), VELUN_KIND_BINARY_BLOCK, got, cb), ext::Fetch::ok);
        EXPECT_EQ(got, bytes);
        EXPECT_EQ(ext::argDataType(ext::argField(1), cb), VELUN_TYPE_BINARY);
        EXPECT_EQ(ext::argDataType(ext::argField(2), cb), VELUN_TYPE_CHARACTER);
        EXPECT_EQ(ext::argDataType(ext::argField(3), cb), VELUN_TYPE_NUMBER);
        EXPECT_EQ(ext::fetchBlock(ext::argField(2), VELUN_KIND_TEXT_BLOCK, got, cb, VELUN_KIND_TEXT_LENGTH),
                  ext::Fetch::ok);
        EXPECT_EQ(got, "text");
        // A missing argument is told apart from an empty value: it answers noValue instead of ok
        // with no data.
        EXPECT_EQ(ext::fetchBlock(ext::argField(7), VELUN_KIND_TEXT_BLOCK, got, cb), ext::Fetch::noValue);
        EXPECT_EQ(ext::fetchText(ext::argField(2), got, cb), ext::Fetch::ok);
        EXPECT_EQ(got, "text");
        EXPECT_EQ(ext::fetchText(ext::argField(7), got, cb), ext::Fetch::noValue);
        EXPECT_TRUE(ext::setBlockValue(ext::argField(2), VELUN_KIND_BINARY_BLOCK, bytes, cb));
        EXPECT_TRUE(ext::setBlockValue(VELUN_FIELD_RESULT, VELUN_KIND_TEXT_BLOCK, bytes, cb));
        // The argument count is a field that can be read but not set.
        EXPECT_FALSE(ext::setTextValue(VELUN_FIELD_ARGCOUNT, "x", cb));
      },
      {Arg::binary(bytes), Arg::text("text"), Arg::num(3)});
  // Argument 2 was a character value and stays one.
  EXPECT_EQ(r.args[1], Value::text(bytes));
  EXPECT_EQ(r.result, Value::text(bytes));
}

// The length passed is the room for the answer, and what counts against it depends on the kind, as
// the three forms below show. A caller that passes the wrong size gets a shortened text, not an
// error.
TEST(HostServices, GetValueNeverWritesPastTheGivenLength) {
  Host host;
  host.callDirect(
      [&](VelunHostCallback cb) {
        char small[4] = {'x', 'x', 'x', 'x'};
        // Three bytes hold "ab" and the closing zero; the fourth byte, outside the given length,
        // must keep its "x".
        EXPECT_EQ(ext::hostGetValue(ext::argField(1), VELUN_KIND_TEXT, 3, small, cb), 1);
        EXPECT_STREQ(small, "ab");
        EXPECT_EQ(small[3], 'x');
        // With no room even for the closing zero the call answers 0 instead of giving an empty
        // text.
        EXPECT_EQ(ext::hostGetValue(ext::argField(1), VELUN_KIND_TEXT, 0, small, cb), 0);
        // This kind writes a 16-bit count, low byte first, and then the text without a closing
        // zero. The length 2 covers the text alone, so the buffer needs two bytes more.
        unsigned char counted[2 + 2];
        EXPECT_EQ(ext::hostGetValue(ext::argField(1), VELUN_KIND_TEXT16, 2, counted, cb), 1);
        EXPECT_EQ(counted[0], 2);
        EXPECT_EQ(counted[1], 0);
        EXPECT_EQ(std::memcmp(counted + 2, "ab", 2), 0);
        double length = 0;
        // The length arrives as a double, hence the 8. It is that of the whole value, so a caller
        // can size its buffer before fetching the text.
        EXPECT_EQ(ext::hostGetValue(ext::argField(1), VELUN_KIND_TEXT_LENGTH, 8, &length, cb), 1);
        EXPECT_EQ(length, 6);
      },
      {Arg::text("abcdef")});
}

TEST(HostServices, ListsCellsAndProperties) {
  Host host;
  auto list = host.defineList("myList", {"name", "value"});
  const CallResult r = host.callDirect(
      [&](VelunHostCallback cb) {
        const int arg = ext::argField(1);
        const ext::ArgDescription d = ext::describeArg(arg, cb);
        EXPECT_TRUE(d.answered);
        EXPECT_EQ(d.kind, VELUN_LISTINFO_LIST);
        std::int16_t listField = 0;
        // Gives the number of the list's own field as a 16-bit value. Argument field and list
        // field then reach the same list, so the two appends that follow add two lines to it.
        EXPECT_EQ(ext::hostGetValue(arg, VELUN_KIND_LIST_REF, 2, &listField, cb), 1);
        EXPECT_EQ(listField, host.findField("myList"));

        EXPECT_TRUE(ext::hostListOp(VELUN_LISTOP_APPEND, arg, 0, cb));
        EXPECT_TRUE(ext::hostListOp(VELUN_LISTOP_APPEND, listField, 0, cb));
        // A cell address is "(column,line)", both counted from 1: "(2,1)" is the value column of
        // the first line.
        EXPECT_TRUE(ext::hostSetListCell(arg, VELUN_KIND_TEXT, "(1,1)", "alpha", cb));
        EXPECT_TRUE(ext::hostSetListCell(arg, VELUN_KIND_TEXT, "(2,1)", "1", cb));
        EXPECT_TRUE(ext::hostSetListCell(arg, VELUN_KIND_TEXT, "(1,2)", "beta", cb));
        // The list has two columns and two lines. A third column, a third line and a text that is
        // no address are all refused, and writing to a cell does not add lines.
        EXPECT_FALSE(ext::hostSetListCell(arg, VELUN_KIND_TEXT, "(3,1)", "x", cb));
        EXPECT_FALSE(ext::hostSetListCell(arg, VELUN_KIND_TEXT, "(1,3)", "x", cb));
        EXPECT_FALSE(ext::hostSetListCell(arg, VELUN_KIND_TEXT, "bad", "x", cb));

        double d2 = 0;
        // Names starting with "$" take the place of a cell address and ask for a property of the
        // list.
        EXPECT_EQ(ext::hostGetListCell(arg, VELUN_KIND_NUMBER, 8, "$linecount", &d2, cb), 1);
        EXPECT_EQ(d2, 2);
        EXPECT_EQ(ext::hostGetListCell(arg, VELUN_KIND_NUMBER, 8, "$colcount", &d2, cb), 1);
        EXPECT_EQ(d2, 2);
        // Just enough for "alpha" and its closing zero.
        char text[6];
        EXPECT_EQ(ext::hostGetListCell(arg, VELUN_KIND_TEXT, sizeof text, "(1,2)", text, cb), 1);
        EXPECT_STREQ(text, "beta");
        EXPECT_EQ(ext::hostGetListCell(arg, VELUN_KIND_TEXT, sizeof text, "(1,1)", text, cb), 1);
        EXPECT_STREQ(text, "alpha");
        EXPECT_EQ(ext::hostGetListCell(arg, VELUN_KIND_TEXT, sizeof text, "(2,9)", text, cb), 0);
        // A failed read empties the buffer, so "alpha" from the read before cannot be mistaken for
        // the answer.
        EXPECT_STREQ(text, "");

        char names[97];
        EXPECT_TRUE(ext::hostGetColumnNames(arg, names, sizeof names, cb));
        EXPECT_STREQ(names, "name,value");

        const int valueColumn = ext::hostFindField("value", cb);
        ASSERT_NE(valueColumn, 0);
        // The line comes after the buffer here and the size last, while the column is given by its
        // field number.
        EXPECT_EQ(ext::hostGetListCellValue(arg, valueColumn, VELUN_KIND_TEXT, text, 1, sizeof text, cb), 1);
        EXPECT_STREQ(text, "1");
        // This call takes the line before the column, the reverse of the text address: it fills
        // cell "(2,2)".
        EXPECT_TRUE(ext::hostSetListCellNumber(arg, 2, valueColumn, 2.5, cb));
        // A date is passed as three 16-bit numbers in the order year, month, day. It replaces
        // "alpha" in the first line.
        const std::int16_t ymd[3] = {2024, 2, 29};
        EXPECT_TRUE(ext::hostSetListCellText(arg, 1, ext::hostFindField("name", cb), VELUN_KIND_DATE, ymd, cb));

        double lines = 0;
        EXPECT_TRUE(ext::hostGetListNumber(arg, ext::hostFindField("#LN", cb), &lines, cb));
        EXPECT_EQ(lines, 2);
        // Grows the list from two lines to five; the added ones stay empty, as the check of cell
        // (1, 5) after the call shows.
        EXPECT_TRUE(ext::hostListOp(VELUN_LISTOP_SET_LINES, arg, 5, cb));
        // The line count can also be read with a property number in place of a column; the line is
        // then given as 0.
        EXPECT_EQ(ext::hostGetListCellValue(arg, VELUN_LIST_PROPERTY_LINE_COUNT, VELUN_KIND_NUMBER, &lines, 0, 8, cb), 1);
        EXPECT_EQ(lines, 5);
        EXPECT_FALSE(ext::hostListOp(VELUN_LISTOP_SET_LINES, arg, -1, cb));
        EXPECT_FALSE(ext::hostListOp(99, arg, 0, cb));
        // A field that holds no list is not one.
        EXPECT_FALSE(ext::hostListOp(VELUN_LISTOP_APPEND, ext::argField(2), 0, cb));
      },
      {Arg::ref("myList"), Arg::text("plain")});
  EXPECT_TRUE(r.called);
  ASSERT_EQ(list->lineCount(), 5u);
  EXPECT_EQ(*list->cell(1, 1), Value::ofDate(Date{2024, 2, 29}));
  EXPECT_EQ(*list->cell(2, 1), Value::text("1"));
  EXPECT_EQ(*list->cell(1, 2), Value::text("beta"));
  EXPECT_EQ(*list->cell(2, 2), Value::num(2.5));
  EXPECT_EQ(*list->cell(1, 5), Value{});
}

TEST(HostServices, VariablesCalculationsFlagsAndWorkingMessage) {
  Host host;
  // The third poll is the first to answer true, and later polls keep doing so. The four polls
  // below are all counted.
  host.setBreakAfter(3);
  int yieldsSeen = 0;
  host.yieldHook = [&] { ++yieldsSeen; };
  host.callDirect(
      [&](VelunHostCallback cb) {
        EXPECT_EQ(ext::errorProcedureName(cb), "");
        VelunVariableRecord w{};
        // The name is stored with its length and also closed by a zero, so both have to fit the
        // name. The read below uses "ABC" and finds the same variable, since case does not count.
        w.nameLength = 3;
        std::strcpy(w.name, "abc");
        w.operation = VELUN_VAR_WRITE;
        w.value = "written";
        EXPECT_EQ(ext::hostVariable(&w, cb), VELUN_ANSWER_OK);
        VelunVariableRecord r{};
        r.nameLength = 3;
        std::strcpy(r.name, "ABC");
        r.operation = VELUN_VAR_READ;
        EXPECT_EQ(ext::hostVariable(&r, cb), VELUN_ANSWER_OK);
        // ASSERT leaves only the lambda, not the whole test. It is used where the next step cannot
        // go on, here because comparing a null text would crash.
        ASSERT_NE(r.value, nullptr);
        EXPECT_STREQ(r.value, "written");
        r.operation = VELUN_VAR_CLEAR;
        EXPECT_EQ(ext::hostVariable(&r, cb), VELUN_ANSWER_OK);
        // An operation the host does not know is answered with 0 and not with the OK answer.
        r.operation = 2;
        EXPECT_EQ(ext::hostVariable(&r, cb), 0);

        const int s1 = ext::hostFindField("#S1", cb);
        ASSERT_NE(s1, 0);
        EXPECT_TRUE(ext::hostCalculate("sys(1)", s1, cb));
        // An unfinished expression fails and leaves the target alone: after the call #S1 still
        // holds the result of sys(1).
        EXPECT_FALSE(ext::hostCalculate("1+", s1, cb));

        EXPECT_FALSE(ext::hostBreakRequested(cb));
        EXPECT_FALSE(ext::hostBreakRequested(cb));
        EXPECT_TRUE(ext::hostBreakRequested(cb));
        EXPECT_TRUE(ext::hostBreakRequested(cb));
        EXPECT_FALSE(ext::hostStopFlag(cb));
        host.stopFlag = true;
        EXPECT_TRUE(ext::hostStopFlag(cb));
        ext::hostYield(cb);
        ext::hostYield(cb);

        ext::hostOpenWorkingMessage("Serving", cb);
        // Each update adds its number to the counter, which gives 1 + 1 = 2. Text and counter can
        // still be read after the message is closed.
        ext::hostUpdateWorkingMessage(1, cb);
        ext::hostUpdateWorkingMessage(1, cb);
        EXPECT_TRUE(host.workingMessage().open);
        ext::hostCloseWorkingMessage(cb);

        const std::int16_t hm[2] = {13, 45};
        EXPECT_TRUE(ext::hostSetText(VELUN_FIELD_RESULT, VELUN_KIND_TIME, hm, cb));
        EXPECT_EQ(ext::hostFunctionNumber(cb), 4);
        // An ordinary call has no request record, unlike a describe or flag message, so the answer
        // is null.
        EXPECT_EQ(ext::hostRequestRecord(cb), nullptr);
      },
      {}, 4);
  EXPECT_EQ(host.variable("abc")->asText(), "");
  EXPECT_EQ(host.variable("#S1")->asText(), kRuntimeVersion);
  EXPECT_EQ(host.breakPolls(), 4);
  EXPECT_EQ(host.yields(), 2);
  EXPECT_EQ(yieldsSeen, 2);
  EXPECT_FALSE(host.workingMessage().open);
  EXPECT_EQ(host.workingMessage().text, "Serving");
  EXPECT_EQ(host.workingMessage().counter, 2);
}

TEST(HostExecute, ParsesCallTexts) {
  Host host;
  std::vector<Value> got;
  int runs = 0;
  host.defineProcedure("proc", [&](Host&, const std::vector<Value>& args) {
    got = args;
    ++runs;
  });
  host.setVariable("#S1", Value::text("from a variable"));

  // Inside quotes of either kind a doubled quote stands for one. A word without quotes is looked
  // up as a variable, and blanks around an argument are dropped.
  EXPECT_TRUE(host.execute("proc(\"a\"\"b\",12,'it''s',-3.5, #S1 )"));
  EXPECT_EQ(got, (std::vector<Value>{Value::text("a\"b"), Value::num(12), Value::text("it's"), Value::num(-3.5),
                                     Value::text("from a variable")}));
  // A bare name in any case is a call without arguments, and the procedure then gets an empty list
  // instead of the values from before.
  EXPECT_TRUE(host.execute("PROC"));
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(host.execute("  proc (3,1,2)  "));
  EXPECT_EQ(got, (std::vector<Value>{Value::num(3), Value::num(1), Value::num(2)}));
  EXPECT_TRUE(host.execute("proc()"));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(runs, 4);

  // "other(1)" is well formed but names no procedure; the rest fail to parse. "proc(1) trailing"
  // shows that the whole text is read before anything runs, because the run count stays at 4.
  for (const char* bad : {"", "proc(\"open", "proc(1,)", "proc(,1)", "proc(1", "proc(noSuchVar)",
                          "proc(1) trailing", "other(1)", "proc(\"a\" \"b\")"}) {
    EXPECT_FALSE(host.execute(bad)) << bad;
  }
  EXPECT_EQ(runs, 4);
  // A text that failed is recorded as well, marked as not run.
  EXPECT_FALSE(host.executions().back().ran);
}

TEST(HostRecords, KeepTheLatestSoThatALongRunDoesNotGrow) {
  Host host;
  host.defineProcedure("proc", [](Host&, const std::vector<Value>&) {});
  // Well past the limit and not a multiple of it, so old records must be dropped several times and
  // the last stretch ends in between.
  const std::size_t calls = 5 * Host::kKeptRecords + 7;
  for (std::size_t i = 1; i <= calls; ++i) host.execute("proc(" + std::to_string(i) + ")");
  const std::vector<Execution>& kept = host.executions();
  EXPECT_GE(kept.size(), Host::kKeptRecords);
  // The list may grow to just under twice the limit, which leaves room to drop old records in
  // blocks instead of one for each new call. A reader can count on the latest kKeptRecords only.
  EXPECT_LT(kept.size(), 2 * Host::kKeptRecords);
  // The latest ones, in order and without a gap.
  const std::size_t first = calls - kept.size() + 1;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    ASSERT_EQ(kept[i].text, "proc(" + std::to_string(first + i) + ")") << i;
  }

  // A call handled elsewhere gets its answer recorded, also when the calls it makes
  // meanwhile drop older records; when its own record has gone, nothing is written.
  host.unknownProcedure = [](Host& h, const std::string&, const std::vector<Value>& args) {
    const double more = args.empty() ? 0 : args[0].asNumber();
    // These nested calls are recorded while the outer one is still running, so the outer record
    // can move or vanish before its answer is known. The host cannot rely on an old position or
    // reference to it.
    for (double i = 0; i < more; ++i) h.execute("proc(0)");
    return true;
  };
  // Half the limit of nested calls leaves the outer record among the latest ones, though perhaps
  // at another place, so it is searched for by its text.
  EXPECT_TRUE(host.execute("elsewhere(" + std::to_string(Host::kKeptRecords / 2) + ")"));
  const auto own = std::find_if(host.executions().begin(), host.executions().end(),
                                [](const Execution& e) { return e.text.starts_with("elsewhere("); });
  ASSERT_NE(own, host.executions().end());
  EXPECT_TRUE(own->ran);
  // Three times the limit pushes the outer record out. The call still answers true, and the last
  // record must remain the nested "proc(0)", not marked or replaced by the outer call.
  EXPECT_TRUE(host.execute("elsewhere(" + std::to_string(3 * Host::kKeptRecords) + ")"));
  EXPECT_LT(host.executions().size(), 2 * Host::kKeptRecords);
  EXPECT_EQ(host.executions().back().text, "proc(0)");

  host.callDirect(
      [&](VelunHostCallback cb) {
        for (std::size_t i = 1; i <= calls; ++i) ext::hostMessageBox("box " + std::to_string(i), cb);
      },
      {});
  // Message boxes are kept under the same two bounds as the executed texts.
  EXPECT_GE(host.messageBoxes().size(), Host::kKeptRecords);
  EXPECT_LT(host.messageBoxes().size(), 2 * Host::kKeptRecords);
  EXPECT_EQ(host.messageBoxes().back(), "box " + std::to_string(calls));
}
