// Every store test runs with the store's services installed, as the engine's start
// installs them: values that make lists, definitions and rows make the store's.
#include <gtest/gtest.h>

#include "engine/base/engineservices.h"
#include "engine/store/storeservices.h"

namespace {

class storeServicesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { installStoreServices(); }
  void TearDown() override { resetEngineServices(); }
};

// GoogleTest owns the environment.
[[maybe_unused]] const ::testing::Environment* const storeServices =
    ::testing::AddGlobalTestEnvironment(new storeServicesEnvironment);

}  // namespace
