// The message-box sink: default answers, the last box, the log line, the answerer.
#include "platform/msgsink/msgsink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/msgsink/tests/sinktest.h"

namespace {

class MsgSink : public sinktest::SinkTest {};

TEST_F(MsgSink, AnswersTheDefaultButton) {
  struct row {
    msgsink::buttons buttons;
    int defaultButton;
    msgsink::answer expected;
  };
  const row rows[] = {
      {msgsink::buttons::ok, 0, msgsink::answer::ok},
      {msgsink::buttons::okCancel, 0, msgsink::answer::ok},
      {msgsink::buttons::okCancel, 1, msgsink::answer::cancel},
      {msgsink::buttons::yesNo, 0, msgsink::answer::yes},
      {msgsink::buttons::yesNo, 1, msgsink::answer::no},
      {msgsink::buttons::yesNoCancel, 1, msgsink::answer::no},
      {msgsink::buttons::yesNoCancel, 2, msgsink::answer::cancel},
      // An index beyond the buttons means the first one.
      {msgsink::buttons::yesNo, 5, msgsink::answer::yes},
      {msgsink::buttons::ok, -1, msgsink::answer::ok},
  };
  for (const row& r : rows) {
    msgsink::box b;
    b.buttons = r.buttons;
    b.defaultButton = r.defaultButton;
    EXPECT_EQ(msgsink::show(b), r.expected)
        << msgsink::buttonsName(r.buttons) << " default " << r.defaultButton;
  }
  EXPECT_EQ(msgsink::count(), std::size(rows));
}

TEST_F(MsgSink, RecordsTheLastBox) {
  msgsink::box got;
  msgsink::answer a;
  EXPECT_FALSE(msgsink::last(got, a));
  msgsink::box b;
  b.title = "VELUN";
  b.text = "first";
  msgsink::show(b);
  b.text = "second";
  b.buttons = msgsink::buttons::yesNo;
  b.defaultButton = 1;
  msgsink::show(b);
  ASSERT_TRUE(msgsink::last(got, a));
  EXPECT_EQ(got.text, "second");
  EXPECT_EQ(got.title, "VELUN");
  EXPECT_EQ(a, msgsink::answer::no);
  msgsink::reset();
  EXPECT_FALSE(msgsink::last(got, a));
  EXPECT_EQ(msgsink::count(), 0u);
}

TEST_F(MsgSink, LogsOneLinePerBoxWhenLoggingIsOn) {
  std::vector<std::string> lines;
  msgsink::box b;
  b.title = "VELUN";
  b.text = "Line one\r\nLine two\rthree\nfour\ttab";
  msgsink::show(b);  // logging off: nothing written
  msgsink::setLogWriter([&](std::string_view line) { lines.emplace_back(line); });
  msgsink::show(b);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "message box \"VELUN\": Line one // Line two // three // four tab [OK] -> OK");
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);
}

TEST_F(MsgSink, AnswererDecidesButOnlyAmongTheOfferedButtons) {
  msgsink::box b;
  b.buttons = msgsink::buttons::yesNoCancel;
  msgsink::setAnswerer([](const msgsink::box&) { return msgsink::answer::cancel; });
  EXPECT_EQ(msgsink::show(b), msgsink::answer::cancel);
  b.buttons = msgsink::buttons::yesNo;  // Cancel is not offered: the default stands
  EXPECT_EQ(msgsink::show(b), msgsink::answer::yes);
}

TEST_F(MsgSink, FailingCallbacksDoNotEscape) {
  msgsink::setAnswerer([](const msgsink::box&) -> msgsink::answer { throw 1; });
  msgsink::setLogWriter([](std::string_view) { throw 2; });
  msgsink::box b;
  b.buttons = msgsink::buttons::yesNo;
  b.defaultButton = 1;
  EXPECT_EQ(msgsink::show(b), msgsink::answer::no);
}

}  // namespace
