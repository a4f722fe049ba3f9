// The engine runtime: every layer named at construction, installed in order, started,
// and taken out again in the reverse order.
#include "engine/calc/engineruntime.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "engine/base/engineservices.h"
#include "engine/base/enginestart.h"
#include "engine/base/sqlengineservices.h"
#include "engine/base/sqlsessions.h"
#include "engine/context/curcontext.h"
#include "platform/testsupport/testsupport.h"

namespace {

// A layer left out is a compile error, not a stub error at run time.
static_assert(std::is_constructible_v<engineRuntime, storeLayer, contextLayer, calcLayer,
                                      withoutSqlEngine>);
static_assert(std::is_constructible_v<engineRuntime, storeLayer, contextLayer, calcLayer,
                                      sqlLayer&>);
// Each of the four negated asserts leaves out one argument, here the SQL one. A caller without SQL
// therefore has to say so with withoutSqlEngine; there is no default to fall back on.
static_assert(!std::is_constructible_v<engineRuntime, storeLayer, contextLayer, calcLayer>);
static_assert(!std::is_constructible_v<engineRuntime, contextLayer, calcLayer, withoutSqlEngine>);
static_assert(!std::is_constructible_v<engineRuntime, storeLayer, calcLayer, withoutSqlEngine>);
static_assert(!std::is_constructible_v<engineRuntime, storeLayer, contextLayer, withoutSqlEngine>);

// An SQL layer that records what the runtime asks of it, and whether the channel was
// still open when the sessions were released.
class recordingSqlLayer final : public sqlLayer,
                                public sqlSessionServices,
                                public sqlEngineServices {
 public:
  // Kept in call order, so a test can compare the whole sequence at once and notice a missing,
  // extra or misplaced call.
  std::vector<std::string> calls;

  // The recorder hands itself out for both roles, so calls made through either interface end up in
  // this object.
  sqlSessionServices& sessions() noexcept override { return *this; }
  sqlEngineServices& engine() noexcept override { return *this; }
  // The channel is looked up at the moment of the call. The recorded text therefore shows whether
  // the teardown had already closed it.
  void releaseSessions() noexcept override {
    calls.push_back(currentChannel() != nullptr ? "release (channel open)" : "release");
  }

  void init() noexcept override { calls.push_back("init"); }
  // Not recorded, so the expected sequences say nothing about it; the "release" entries come from
  // releaseSessions().
  void release() noexcept override {}
  int sessionCount() noexcept override { return 0; }
  sqlSession* current() noexcept override { return nullptr; }
  sqlDamContext* currentDam() noexcept override { return nullptr; }

  std::int16_t sessionInfo(std::int16_t, const frefscope&, fval&) override { return 1; }
  void server(const frefscope&, fval&) override {}
  errnum compileScript(const frefscope&, const std::uint8_t*, std::int32_t, std::int32_t&,
                       const char*, std::int32_t&, std::int32_t&,
                       std::vector<std::uint8_t>&) override {
    return 0;
  }
  void printScript(bool, const frefscope&, const std::uint8_t*, std::int32_t, std::int32_t&,
                   methodText&) override {}
  errnum openSessionClasses(dmfileref&, sessionClasses&) override { return 0; }
};

class EngineRuntime : public ::testing::Test {
 protected:
  // Has to stay declared before config_, whose initializer reads this folder's path. Destruction
  // runs the other way round, so config_ goes while the folder object still exists.
  velun::test::TempDir scratch_{"velun-runtime-"};
  velun::test::ScopedEnv config_{"VELUN_CONFIG_DIR", scratch_.str()};
};

TEST_F(EngineRuntime, InstallsStartsAndTakesOutEveryLayer) {
  // Starts from reset services, so that the baseline copied next does not hold what an earlier
  // test installed.
  resetEngineServices();
  // A copy, not a reference: the installs below change services(), and the comparisons need the
  // old pointers.
  const engineServices before = services();
  // Declared outside the block because it is compared after the runtime is gone. Only the pointer
  // value is used then; it is not dereferenced.
  parameterServices* calcParameters = nullptr;
  {
    engineRuntime runtime(storeLayer{}, contextLayer{}, calcLayer{}, withoutSqlEngine{});
    EXPECT_NE(services().objects, before.objects);
    EXPECT_NE(services().values, before.values);
    EXPECT_NE(services().notation, before.notation);
    EXPECT_NE(services().parameters, before.parameters);
    calcParameters = services().parameters;
    EXPECT_EQ(installedSqlEngine(), nullptr);
    EXPECT_EQ(currentChannel(), nullptr) << "nothing starts before start()";
    runtime.start();
    EXPECT_EQ(runtime.startError(), 0);
    EXPECT_NE(currentChannel(), nullptr);
    EXPECT_NE(externalsList(), nullptr);
  }
  // The block has ended and the runtime's destructor has run, so these checks see what teardown
  // left behind.
  EXPECT_EQ(currentChannel(), nullptr);
  EXPECT_EQ(externalsList(), nullptr);
  EXPECT_EQ(services().values, before.values);
  EXPECT_EQ(services().notation, before.notation);
  EXPECT_NE(services().parameters, calcParameters) << "the calculation layer's are taken out";
  resetEngineServices();
}

TEST_F(EngineRuntime, TheSqlLayerIsInstalledAndReleasedBeforeTheEngineStops) {
  // Must outlive the runtime, which takes it by reference and still calls it while being
  // destroyed; its record is read after that.
  recordingSqlLayer sql;
  {
    engineRuntime runtime(storeLayer{}, contextLayer{}, calcLayer{}, sql);
    EXPECT_EQ(installedSqlEngine(), static_cast<sqlEngineServices*>(&sql));
    EXPECT_TRUE(sql.calls.empty());
    runtime.start();
    // Cleared by the start, and again by the channel it opens.
    EXPECT_EQ(sql.calls, (std::vector<std::string>{"init", "init"}));
  }
  // Teardown adds exactly one entry, and its text proves that currentChannel() was still non-null
  // when the sessions were released.
  EXPECT_EQ(sql.calls, (std::vector<std::string>{"init", "init", "release (channel open)"}));
  EXPECT_EQ(installedSqlEngine(), nullptr);
  EXPECT_EQ(sqlSessions::current(), nullptr);
  resetEngineServices();
}

}  // namespace
