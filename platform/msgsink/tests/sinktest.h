// Shared fixture of the tests that show message boxes: every test starts with a clean
// sink and leaves no answerer or log writer behind for the next one.
#pragma once

#include <gtest/gtest.h>

#include "platform/msgsink/msgsink.h"

namespace sinktest {

class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override { msgsink::reset(); }
  void TearDown() override {
    msgsink::setAnswerer({});
    msgsink::setLogWriter({});
    msgsink::reset();
  }
};

}  // namespace sinktest
