// Services of the SQL engine as the engine sees them: the lock, start and stop, the
// session globals, the per-task state, and the operations not supplied yet.
#include "engine/base/sqlservices.h"
#include "engine/base/config.h"
#include "engine/base/locdata.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <type_traits>

#include "engine/base/stubs.h"

namespace {

TEST(SqlServices, TheDriverLockIsRecursive) {
  static_assert(std::is_same_v<std::remove_reference_t<decltype(driverLock())>, std::recursive_mutex>);
  driverLockGuard outer;
  ASSERT_TRUE(outer.locked());
  {
    driverLockGuard inner;  // the same thread enters again
    EXPECT_TRUE(inner.locked());
  }
  // Another thread cannot enter while this one holds it.
  bool otherGotIt = true;
  std::thread t([&] {
    otherGotIt = driverLock().try_lock();
    if (otherGotIt) driverLock().unlock();
  });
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
  EXPECT_EQ(connectionLibrary, nullptr);
  EXPECT_EQ(connectionAccessMask, 0u);
  EXPECT_EQ(mainWindow, nullptr);
}

TEST(SqlServices, TaskStateFreesItsRowLists) {
  sqlTaskState s;
  EXPECT_TRUE(s.text1.empty());
  EXPECT_EQ(s.text1.capacity(), 255);
  EXPECT_EQ(s.text2.capacity(), 255);
  for (int type : {1, 2, 4}) EXPECT_EQ(s.firstBlock(type), nullptr);
  sqlRowBlock* a = s.appendBlock(1, 16);
  sqlRowBlock* b = s.appendBlock(1, 0);
  s.appendBlock(4, 100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(s.firstBlock(1), a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(a->size, 16);
  EXPECT_EQ(s.appendBlock(3, 8), nullptr);  // no such list
  s.clearList(4);
  EXPECT_EQ(s.firstBlock(4), nullptr);
  EXPECT_EQ(s.firstBlock(1), a);
  s.clearAll();
  EXPECT_EQ(s.firstBlock(1), nullptr);
  s.appendBlock(2, 8);  // freed by the destructor (the leak check would tell)
}

TEST(SqlServices, OperationsOfTheSqlEngineRaiseUntilItSuppliesThem) {
  const std::string prefix = "VELUN ODBC Driver - unexpected call to stub ";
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
  int end = 0, errStart = 0, errEnd = 0;
  EXPECT_EQ(messageOf([&] { sqlSessionInfo(130, scope, value); }), prefix + "sqlSessionInfo");
  EXPECT_EQ(messageOf([&] { serverFunction(scope, value); }), prefix + "serverFunction");
  EXPECT_EQ(messageOf([&] { sqlScript::compile(scope, shortstr(255), 0, end, nullptr, errStart, errEnd, buffer); }),
            prefix + "sqlScript::compile");
  EXPECT_EQ(messageOf([&] { sqlScript::columnNameList(false, scope, nullptr, 0, end, buffer); }),
            prefix + "sqlScript::columnNameList");
  EXPECT_EQ(messageOf([&] { openSessionClasses(file); }), prefix + "openSessionClasses");
}

}  // namespace
