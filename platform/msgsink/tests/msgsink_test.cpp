// The message-box sink: default answers, the last box, the log line, the answerer.
#include "platform/msgsink/msgsink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/msgsink/tests/sinktest.h"

namespace {

namespace mb = velun::msgbox;

// The sink's state is one per process, so the counts and the empty last() expected below hold only
// if each test starts from a reset sink with no callbacks left from another.
class MsgSink : public sinktest::SinkTest {};

TEST_F(MsgSink, AnswersTheDefaultButton) {
  struct row {
    mb::buttons buttons;
    int defaultButton;
    mb::answer expected;
  };
  const row rows[] = {
      {mb::buttons::ok, 0, mb::answer::ok},
      {mb::buttons::okCancel, 0, mb::answer::ok},
      {mb::buttons::okCancel, 1, mb::answer::cancel},
      {mb::buttons::yesNo, 0, mb::answer::yes},
      {mb::buttons::yesNo, 1, mb::answer::no},
      {mb::buttons::yesNoCancel, 1, mb::answer::no},
      {mb::buttons::yesNoCancel, 2, mb::answer::cancel},
      // An index beyond the buttons means the first one.
      {mb::buttons::yesNo, 5, mb::answer::yes},
      {mb::buttons::ok, -1, mb::answer::ok},
  };
  for (const row& r : rows) {
    mb::message b;
    b.buttons = r.buttons;
    b.defaultButton = r.defaultButton;
    EXPECT_EQ(msgsink::show(b), r.expected)
        << mb::buttonsName(r.buttons) << " default " << r.defaultButton;
  }
  // Boxes with a position outside their set are counted like the others, once per show().
  EXPECT_EQ(msgsink::count(), std::size(rows));
}

TEST_F(MsgSink, RecordsTheLastBox) {
  mb::message got;
  mb::answer a;
  // On false neither got nor a is written, so a is still uninitialised here and must not be read
  // before a successful last().
  EXPECT_FALSE(msgsink::last(got, a));
  mb::message b;
  b.title = "VELUN";
  b.text = "first";
  msgsink::show(b);
  b.text = "second";
  b.buttons = mb::buttons::yesNo;
  b.defaultButton = 1;
  msgsink::show(b);
  // The sink keeps one box, not a history: the second show() replaced the first while the count
  // went on rising.
  ASSERT_TRUE(msgsink::last(got, a));
  EXPECT_EQ(got.text, "second");
  EXPECT_EQ(got.title, "VELUN");
  EXPECT_EQ(a, mb::answer::no);
  msgsink::reset();
  EXPECT_FALSE(msgsink::last(got, a));
  EXPECT_EQ(msgsink::count(), 0u);
}

TEST_F(MsgSink, RecordsTheCaptionsAndAnswersAsWithout) {
  std::vector<std::string> lines;
  // The writer refers to the local lines, and reset() does not remove callbacks. It has to be
  // replaced before a box is shown after this test ends.
  msgsink::setLogWriter([&](std::string_view line) { lines.emplace_back(line); });
  mb::message b;
  b.title = "VELUN";
  b.text = "Convert?";
  b.buttons = mb::buttons::yesNoCancel;
  b.defaultButton = 1;
  b.captions = {.ok = "OK", .yes = "&Ja", .no = "&Nein", .cancel = "Abbrechen"};
  // The captions change only what a button reads; position 1 of yesNoCancel is still no.
  EXPECT_EQ(msgsink::show(b), mb::answer::no);
  mb::message got;
  mb::answer a;
  ASSERT_TRUE(msgsink::last(got, a));
  EXPECT_EQ(got.captions.yes, "&Ja");
  EXPECT_EQ(got.captions.no, "&Nein");
  EXPECT_EQ(got.captions.cancel, "Abbrechen");
  EXPECT_EQ(got.captions.ok, "OK");
  // The log line names the buttons by their set, as for every box.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "message box \"VELUN\": Convert? [Yes/No/Cancel] -> No");
}

TEST_F(MsgSink, LogsOneLinePerBoxWhenLoggingIsOn) {
  std::vector<std::string> lines;
  mb::message b;
  b.title = "VELUN";
  b.text = "Line one\r\nLine two\rthree\nfour\ttab";
  msgsink::show(b);  // logging off: nothing written
  msgsink::setLogWriter([&](std::string_view line) { lines.emplace_back(line); });
  msgsink::show(b);
  ASSERT_EQ(lines.size(), 1u);
  // CR LF counts as one break, and a lone CR or LF as one each, giving three separators in all.
  // The tab is a control byte but no break, so it becomes a single blank.
  EXPECT_EQ(lines[0],
            "message box \"VELUN\": Line one // Line two // three // four tab [OK] -> OK");
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);
}

TEST_F(MsgSink, AnswererDecidesButOnlyAmongTheOfferedButtons) {
  mb::message b;
  b.buttons = mb::buttons::yesNoCancel;
  msgsink::setAnswerer([](const mb::message&) { return mb::answer::cancel; });
  // The default button is still the first, yes, so getting cancel proves that the answerer
  // decided.
  EXPECT_EQ(msgsink::show(b), mb::answer::cancel);
  b.buttons = mb::buttons::yesNo;  // Cancel is not offered: the default stands
  EXPECT_EQ(msgsink::show(b), mb::answer::yes);
}

TEST_F(MsgSink, IsAnAnswerer) {
  mb::message b;
  b.buttons = mb::buttons::yesNo;
  b.defaultButton = 1;
  mb::answerer& sink = msgsink::asAnswerer();
  EXPECT_EQ(sink.show(b), mb::answer::no);
  // The interface object holds no state of its own; its show() lands in the same sink and is
  // counted there.
  EXPECT_EQ(msgsink::count(), 1u);
}

TEST_F(MsgSink, FailingCallbacksDoNotEscape) {
  // The thrown values are plain ints, which a handler for std::exception would miss. The answerer
  // throws before the box is recorded or logged, so the rest of that work is skipped and show()
  // returns the default it worked out beforehand.
  msgsink::setAnswerer([](const mb::message&) -> mb::answer { throw 1; });
  msgsink::setLogWriter([](std::string_view) { throw 2; });
  mb::message b;
  b.buttons = mb::buttons::yesNo;
  b.defaultButton = 1;
  EXPECT_EQ(msgsink::show(b), mb::answer::no);
}

}  // namespace
