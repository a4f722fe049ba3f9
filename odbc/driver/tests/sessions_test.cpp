// SQL sessions, their globals, return codes and the two calculation functions.
#include "engine/base/sqlscript.h"
#include "engine/base/sqlsessions.h"
#include "odbc/driver/sqlsession.h"
#include "odbc/driver/tests/drivertest.h"

namespace {

// Checks the process-wide SQL session state through logOn and the static getters, and then the
// work blocks, the return code mapping and the two calculation functions. Sessions outlive a
// single call, so the fixture releases them before and after each of its tests; without that,
// counts and current-session checks would depend on test order. A successful logOn makes its
// session both current and active, and several tests then clear the active state to see what
// remains. The work block and return code tests need no session and use no fixture.
class Sessions : public ::testing::Test {
 protected:
  void SetUp() override { sqlSessions::releaseAll(); }
  void TearDown() override { sqlSessions::releaseAll(); }
  static int logOn(const char* name) { return sqlSession::logOn(shortstr(255, name, csAnsi)); }
  static int count() { return sqlSessions::service().sessionCount(); }
};

// Three of the eight names are accepted, hence the count of 3. The order of the cases matters: the
// 15-character name comes last, so it is the one that must be current after the loop.
TEST_F(Sessions, Names) {
  struct Case {
    const char* name;
    int result;
  };
  const Case cases[] = {
      {"ABCDEFGHIJKLMNOP", sessionNameInvalid},  // 16 characters
      {"", sessionNameInvalid},
      {"1ABC", sessionNameBadChar},
      {"AB C", sessionNameBadChar},
      {"A-B", sessionNameBadChar},
      {"_FIRST", 0},
      {"chan_1", 0},
      {"ABCDEFGHIJKLMNO", 0},  // 15 characters
  };
  for (const Case& c : cases) EXPECT_EQ(logOn(c.name), c.result) << c.name;
  EXPECT_EQ(count(), 3);
  ASSERT_NE(sqlSessions::currentSession(), nullptr);
  EXPECT_EQ(sqlSessions::currentSession()->name.str(), "ABCDEFGHIJKLMNO");
  // A failure leaves the session that was current.
  EXPECT_EQ(logOn("9"), sessionNameBadChar);
  EXPECT_EQ(sqlSessions::currentSession()->name.str(), "ABCDEFGHIJKLMNO");
}

TEST_F(Sessions, AKnownNameMakesThatSessionCurrentAndCreatesNothing) {
  ASSERT_EQ(logOn("chan_1"), 0);
  sqlSession* first = sqlSessions::currentSession();
  ASSERT_EQ(logOn("other"), 0);
  // The spelling differs from the first logOn only in case. Names are kept in upper case, so this
  // finds CHAN_1 again and the count stays at 2.
  ASSERT_EQ(logOn("Chan_1"), 0);
  EXPECT_EQ(sqlSessions::currentSession(), first);
  EXPECT_EQ(first->name.str(), "CHAN_1");
  EXPECT_EQ(count(), 2);
  // Logging on again does not move a session in the list: CHAN_1 is current here, yet OTHER,
  // created later, is still at the head.
  EXPECT_EQ(sqlSessions::sessionList()->name.str(), "OTHER") << "newest first";
  // After logOn the session is current and active, its context the current one.
  EXPECT_EQ(sqlSessions::activeSession(), first);
  EXPECT_EQ(sqlSessions::currentDamContext(), first->context);
  // Deactivating clears the active session and the current context together; code that needs the
  // context must run while a session is active.
  first->setActive(false);
  EXPECT_EQ(sqlSessions::activeSession(), nullptr);
  EXPECT_EQ(sqlSessions::currentDamContext(), nullptr);
}

TEST_F(Sessions, TeardownClearsEveryGlobal) {
  ASSERT_EQ(logOn("A1"), 0);
  ASSERT_EQ(logOn("A2"), 0);
  // The pointers are checked one by one because each is a separate global that would dangle if it
  // kept a released session. The logOn of A3 then shows that the service can be used again after
  // release.
  sqlSessions::service().release();
  EXPECT_EQ(sqlSessions::sessionList(), nullptr);
  EXPECT_EQ(sqlSessions::currentSession(), nullptr);
  EXPECT_EQ(sqlSessions::activeSession(), nullptr);
  EXPECT_EQ(sqlSessions::currentDamContext(), nullptr);
  // The engine's view answers through the installed service.
  EXPECT_EQ(sqlSessions::sessionCount(), 0);
  ASSERT_EQ(logOn("A3"), 0);
  EXPECT_EQ(sqlSessions::sessionCount(), 1);
  EXPECT_EQ(sqlSessions::current(), sqlSessions::currentSession());
}

TEST_F(Sessions, NewSessionState) {
  ASSERT_EQ(logOn("S"), 0);
  sqlSession& s = *sqlSessions::currentSession();
  EXPECT_EQ(s.newFlag, 0);
  ASSERT_NE(s.context, nullptr);
  EXPECT_EQ(s.context->stateBytes[1], 1);
  EXPECT_EQ(s.context->charset, csNative);
  EXPECT_EQ(s.decimalChar, '.');
  EXPECT_EQ(s.thousandsChar, ',');
  EXPECT_EQ(s.valueTable->count, 0);
  fref ref;
  // Bind entries are numbered from 1. With an empty list entry 1 is refused; after one push entry
  // 1 is found and entry 2, just past the end, is refused.
  EXPECT_FALSE(s.getBindEntry(1, ref));
  s.bindList.push_back(sessionBindEntry{});
  s.bindList.back().value = 7;
  EXPECT_TRUE(s.getBindEntry(1, ref));
  EXPECT_FALSE(s.getBindEntry(2, ref));
  s.clearBindList();
  EXPECT_FALSE(s.getBindEntry(1, ref));
}

TEST(WorkBlocks, SmallAndLarge) {
  workBlock b;
  EXPECT_EQ(b.pointer(), nullptr);
  // The size is passed in and out: 100 comes back unchanged, while a large request may come back
  // bigger than 5000. The second allocate reuses the block without a release in between. Writing
  // the last requested byte, index 99 or 4999, touches the end of the memory.
  std::int32_t size = 100;
  b.allocate(size);
  EXPECT_EQ(size, 100);
  EXPECT_FALSE(b.large());
  ASSERT_NE(b.pointer(), nullptr);
  b.pointer()[99] = 1;
  size = 5000;
  b.allocate(size);
  EXPECT_TRUE(b.large());
  EXPECT_GE(size, 5000);
  ASSERT_NE(b.pointer(), nullptr);
  b.pointer()[4999] = 1;
  b.release();
  EXPECT_EQ(b.pointer(), nullptr);
}

TEST(ReturnCodes, Mapping) {
  struct Case {
    std::int32_t code;
    errnum engine;
  };
  // Codes from -9000 to -1000 change sign, so -5000 becomes 5000. Their neighbours -999 and -9001
  // pass unchanged and pin both ends of the range. Small negative codes such as -3 and -7 have
  // engine codes of their own, and -1 and -2 share 1.
  const Case cases[] = {{0, 0},        {22, 22},     {-3, 1109},   {-1, 1},       {-5000, 5000},
                        {-1000, 1000}, {-9000, 9000}, {-999, -999}, {-9001, -9001}, {-7, 8742},
                        {-2, 1}};
  sqlDamContext ctx;
  for (const Case& c : cases) {
    EXPECT_EQ(mapDamReturnCode(&ctx, c.code), c.engine) << c.code;
    EXPECT_EQ(ctx.lastReturnCode, static_cast<std::int16_t>(c.engine.code));
  }
  // Without a context there is nowhere to record the last code, and -5 comes back as it is.
  EXPECT_EQ(mapDamReturnCode(nullptr, -5), -5);
}

TEST_F(Sessions, InformationFunction) {
  ASSERT_EQ(logOn("INFO"), 0);
  sqlSession& s = *sqlSessions::currentSession();
  // Values that differ from the zero expected elsewhere, so that codes 135 and 133 prove they read
  // these entries.
  s.counters[1] = 42;
  s.busyFlags[1] = 1;
  const frefscope scope;
  fval v;
  struct Case {
    std::int16_t code;
    // "#" marks a numeric answer. An empty text cannot serve as the mark because it is the
    // expected answer for codes 130 and 132.
    std::string text;  // for character answers
    double number;     // otherwise
  };
  const Case cases[] = {{130, "", 0}, {132, "", 0},    {136, "INFO", 0}, {137, "INFO", 0},
                        {131, "#", 0}, {133, "#", 1},  {134, "#", 0},    {135, "#", 42}, {138, "#", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(sqlSessionInfo(c.code, scope, v), 0);
    if (c.text != "#") {
      EXPECT_EQ(v.type(), ftChar);
      shortstr t;
      v.toText(t);
      EXPECT_EQ(t.str(), c.text);
    } else {
      EXPECT_EQ(v.type(), ftNumber);
      // Starts at -1, which no case expects, so a getNumber that leaves it untouched cannot pass
      // for an answer of 0.
      double d = -1;
      int decimals = 0;
      bool ok = false;
      v.getNumber(d, decimals, ok);
      EXPECT_TRUE(ok);
      EXPECT_EQ(d, c.number);
    }
  }
  EXPECT_EQ(sqlSessionInfo(139, scope, v), 0);
  EXPECT_EQ(v.type(), ftInteger);
  EXPECT_EQ(sqlSessionInfo(140, scope, v), 1);
  EXPECT_EQ(v.type(), ftChar);
  // logOn had left INFO active, so the calls themselves must have ended that state.
  EXPECT_EQ(sqlSessions::activeSession(), nullptr) << "no session stays active";
}

TEST_F(Sessions, ServerFunction) {
  const frefscope scope;
  fval v;
  v.setString(shortstr(255, "xpathy", csAnsi));
  serverFunction(scope, v);  // no context yet
  EXPECT_EQ(v.type(), ftChar);
  ASSERT_EQ(logOn("SRV"), 0);
  // The session stays current but is no longer active, so the function has to cope without an
  // active session.
  sqlSessions::currentSession()->setActive(false);
  v.setString(shortstr(255, "mypathname", csAnsi));
  serverFunction(scope, v);
  shortstr t;
  v.toText(t);
  EXPECT_EQ(v.type(), ftChar);
  EXPECT_EQ(t.str(), "");
  v.setString(shortstr(255, "something", csAnsi));
  try {
    serverFunction(scope, v);
    // Reached only when the call returns normally. The exception's text is compared as well, so
    // that a different failure does not count as the expected one.
    ADD_FAILURE() << "an unknown keyword reaches the absent data-access module";
  } catch (const VLODBCexception& e) {
    EXPECT_EQ(std::string(e.what()), "VELUN ODBC Driver - unexpected call to stub damModule::server");
  }
  // Also holds after the exception: a session activated during the call must not stay active when
  // the call is left by a throw.
  EXPECT_EQ(sqlSessions::activeSession(), nullptr);
}

}  // namespace
