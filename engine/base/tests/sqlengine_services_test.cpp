// Services of the SQL engine as the engine sees them: the lock, start and stop, the
// session globals, the per-task state, and the operations not supplied yet.
#include "engine/base/connectionstate.h"
#include "engine/base/driverlock.h"
#include "engine/base/enginestart.h"
#include "engine/base/msgbox.h"
#include "engine/base/sqlscript.h"
#include "engine/base/sqlsessions.h"
#include "engine/base/sqltaskstate.h"
#include "engine/base/sqlengineservices.h"
#include "engine/base/config.h"
#include "engine/base/locdata.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/calc/calcmethodtext.h"

#include "engine/base/stubs.h"

namespace {

TEST(SqlServices, TheDriverLockIsRecursive) {
  // Checked at compile time, because with a plain mutex the second guard below would be undefined
  // behaviour instead of a failed test.
  static_assert(std::is_same_v<std::remove_reference_t<decltype(driverLock())>, std::recursive_mutex>);
  driverLockGuard outer;
  ASSERT_TRUE(outer.locked());
  {
    driverLockGuard inner;  // the same thread enters again
    EXPECT_TRUE(inner.locked());
  }
  // Another thread cannot enter while this one holds it.
  bool otherGotIt = true;
  // The attempt needs a thread of its own, since try_lock on the owning thread would succeed on a
  // recursive mutex.
  std::thread t([&] {
    otherGotIt = driverLock().try_lock();
    // Only the thread that got the lock may release it, so this happens here and not after the
    // join.
    if (otherGotIt) driverLock().unlock();
  });
  // The join makes it valid to read otherGotIt, which both threads use without a lock.
  t.join();
  EXPECT_FALSE(otherGotIt);
}

TEST(SqlServices, StartAndStopManageTheEngineObjects) {
  engineStart();
  ASSERT_NE(externalsList(), nullptr);
  EXPECT_EQ(externalsList()->count(), 0u);
  // Without a localisation data file the built-in texts serve.
  ASSERT_NE(localisation(), nullptr);
  EXPECT_FALSE(localisation()->loaded());
  EXPECT_TRUE(configRegistryMode());
  EXPECT_EQ(dataFileUserSlots(), 451);
  engineStop();
  // The accessors return null after the stop, so callers must not keep using pointers fetched
  // while the engine was running.
  EXPECT_EQ(externalsList(), nullptr);
  EXPECT_EQ(localisation(), nullptr);
  engineStop();  // twice is harmless
}

TEST(SqlServices, SessionGlobalsStartEmpty) {
  sqlSessions::init();
  EXPECT_EQ(sqlSessions::mode(), 2);
  EXPECT_EQ(sqlSessions::sessionCount(), 0);
  EXPECT_EQ(sqlSessions::current(), nullptr);
  EXPECT_EQ(sqlSessions::currentDam(), nullptr);
  sqlSessions::release();
  EXPECT_EQ(sqlSessions::sessionCount(), 0);
  EXPECT_EQ(currentConnection().connectionLibrary(), nullptr);
  EXPECT_EQ(currentConnection().connectionAccessMask(), 0u);
  EXPECT_EQ(mainWindow(), nullptr);
}

TEST(SqlServices, TheCurrentConnectionForgetsOnlyItsOwnLibrary) {
  connectionState state;
  // The two pointers serve only as distinct addresses. No library object stands behind them, so
  // connectionState may store and compare them but must not follow them.
  auto* library = reinterpret_cast<tqappfile*>(&state);
  auto* other = reinterpret_cast<tqappfile*>(&library);
  state.makeCurrent(library, 5);
  EXPECT_EQ(state.connectionLibrary(), library);
  EXPECT_EQ(state.connectionAccessMask(), 5u);
  state.forgetLibrary(other);  // another session's classes go
  EXPECT_EQ(state.connectionLibrary(), library);
  // Forgetting clears the pointer only when it is the current one, and it leaves the access mask
  // alone; the mask goes back to 0 only through makeCurrent below.
  state.forgetLibrary(library);
  EXPECT_EQ(state.connectionLibrary(), nullptr);
  EXPECT_EQ(state.connectionAccessMask(), 5u) << "the user's access bits stay";
  state.makeCurrent(nullptr, 0);
  EXPECT_EQ(state.connectionAccessMask(), 0u);
}

TEST(SqlServices, TaskStateFreesItsRowLists) {
  sqlTaskState s;
  // Only the three row-list types hold lists.
  EXPECT_EQ(s.firstBlock(0), nullptr);
  EXPECT_EQ(s.firstBlock(3), nullptr);
  EXPECT_EQ(s.firstBlock(8), nullptr);
  for (int type : {1, 2, 4}) EXPECT_EQ(s.firstBlock(type), nullptr);
  sqlRowBlock* a = s.appendBlock(1, 16);
  // A block of size 0 is a real block too and is linked behind the first, so the list keeps the
  // order of the calls.
  sqlRowBlock* b = s.appendBlock(1, 0);
  s.appendBlock(4, 100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(s.firstBlock(1), a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(a->size, 16);
  EXPECT_EQ(s.appendBlock(3, 8), nullptr);  // no such list
  // Each type has its own list: emptying 4 must leave the blocks of type 1 in place.
  s.clearList(4);
  EXPECT_EQ(s.firstBlock(4), nullptr);
  EXPECT_EQ(s.firstBlock(1), a);
  // From here on a and b point to freed blocks and must not be used.
  s.clearAll();
  EXPECT_EQ(s.firstBlock(1), nullptr);
  s.appendBlock(2, 8);  // freed by the destructor (the leak check would tell)
}

TEST(SqlServices, OperationsOfTheSqlEngineRaiseWhileNoneIsInstalled) {
  // This must hold before anything else runs: an installed engine would be handed the dummy
  // references below and would use them as real objects.
  ASSERT_EQ(installedSqlEngine(), nullptr);
  const std::string prefix = "Unexpected error - no engine layer for ";
  // Returns the message of the exception, or a fixed text when nothing was raised, so a missing
  // exception shows up as an ordinary mismatch. Exceptions of other types are not caught and fail
  // the test.
  auto messageOf = [](auto f) -> std::string {
    try {
      f();
    } catch (const VLODBCexception& e) {
      return e.message().str();
    }
    return "(nothing raised)";
  };
  // The objects are never touched: each operation raises before using them.
  alignas(16) static unsigned char dummy[64];
  auto& scope = *reinterpret_cast<const frefscope*>(dummy);
  auto& value = *reinterpret_cast<fval*>(dummy);
  auto& buffer = *reinterpret_cast<methodText*>(dummy);
  auto& file = *reinterpret_cast<dmfileref*>(dummy);
  std::int32_t end = 0, errStart = 0, errEnd = 0;
  std::vector<std::uint8_t> script;
  auto& classes = *reinterpret_cast<sessionClasses*>(dummy);
  EXPECT_EQ(messageOf([&] { sqlSessionInfo(130, scope, value); }), prefix + "sqlSessionInfo");
  EXPECT_EQ(messageOf([&] { serverFunction(scope, value); }), prefix + "serverFunction");
  EXPECT_EQ(messageOf([&] {
              sqlScript::compile(scope, dummy, 0, end, nullptr, errStart, errEnd, script).ignore();
            }),
            prefix + "sqlScript::compile");
  EXPECT_EQ(messageOf([&] { sqlScript::columnNameList(false, scope, nullptr, 0, end, buffer); }),
            prefix + "sqlScript::columnNameList");
  EXPECT_EQ(messageOf([&] { openSessionClasses(file, classes).ignore(); }),
            prefix + "openSessionClasses");
  // The failed compile must not have added anything to the output.
  EXPECT_TRUE(script.empty());
}

// Records what reaches it and answers fixed values.
class recordingSqlEngine final : public sqlEngineServices {
 public:
  // The fixed 7 lets the caller's test see that the result is passed back, while the code lands in
  // the log.
  std::int16_t sessionInfo(std::int16_t code, const frefscope&, fval&) override {
    calls += "info" + std::to_string(code) + ";";
    return 7;
  }
  void server(const frefscope&, fval&) override { calls += "server;"; }
  errnum compileScript(const frefscope&, const std::uint8_t* text, std::int32_t start, std::int32_t& end,
                       const char* stops, std::int32_t& errorStart, std::int32_t& errorEnd,
                       std::vector<std::uint8_t>& out) override {
    // Logs exactly the characters from start to end, so a wrong offset or a wrongly passed end
    // shows up in the text.
    calls += "compile " + std::string(reinterpret_cast<const char*>(text) + start,
                                      static_cast<std::size_t>(end - start)) +
             (stops != nullptr ? std::string(" stops ") + stops : std::string()) + ";";
    out.push_back(35);
    // The end is both input and output: it was read for the log above and is only now replaced.
    // The three positions get different values so that swapped references would be noticed.
    end = 1;
    errorStart = 2;
    errorEnd = 3;
    return 810;
  }
  void printScript(bool measure, const frefscope&, const std::uint8_t*, std::int32_t start, std::int32_t& end,
                   methodText&) override {
    calls += std::string(measure ? "measure " : "print ") + std::to_string(start) + ";";
    // Makes the end depend on the start, so a caller can tell that its own variable was written.
    end = start + 1;
  }
  errnum openSessionClasses(dmfileref&, sessionClasses&) override { return 1; }
  // Each call adds an entry closed by ";", which lets one comparison check the order, the
  // arguments and the number of calls.
  std::string calls;
};

TEST(SqlServices, OperationsOfTheSqlEngineAnswerThroughTheInstalledObject) {
  // Lives outside the inner block, so the engine outlasts the guard that installs it and its log
  // can be read afterwards.
  recordingSqlEngine engine;
  {
    scopedSqlEngineServices installed(&engine);
    EXPECT_EQ(installedSqlEngine(), &engine);
    const frefscope scope;
    fval value;
    methodText out;
    EXPECT_EQ(sqlSessionInfo(131, scope, value), 7);
    serverFunction(scope, value);
    const std::string text = "xselect 1";
    std::int32_t end = static_cast<std::int32_t>(text.size());
    std::int32_t errorStart = 0, errorEnd = 0;
    std::vector<std::uint8_t> script;
    // Starting at 1 leaves out the "x", so the log must read "select 1". The end goes in as 9 and
    // comes back as 1.
    EXPECT_EQ(sqlScript::compile(scope, reinterpret_cast<const std::uint8_t*>(text.data()), 1, end, ";", errorStart,
                                 errorEnd, script),
              810);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(errorStart, 2);
    EXPECT_EQ(errorEnd, 3);
    EXPECT_EQ(script, std::vector<std::uint8_t>{35});
    // Starts at 9 so that the expected 1, which is start 0 plus 1, can only come from the engine.
    std::int32_t printEnd = 9;
    sqlScript::columnNameList(false, scope, script.data(), 0, printEnd, out);
    EXPECT_EQ(printEnd, 1);
    sqlScript::columnNameList(true, scope, script.data(), 2, printEnd, out);
    // (openSessionClasses through the driver's object: the driver's tests.)
    EXPECT_EQ(engine.calls, "info131;server;compile select 1 stops ;;print 0;measure 2;");
  }
  EXPECT_EQ(installedSqlEngine(), nullptr) << "the guard puts back what was there";
}

}  // namespace
