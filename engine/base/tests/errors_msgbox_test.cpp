// The driver's message box: kinds, default answers, line breaks, the cancel flag.
#include "engine/base/msgbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/msgsink/msgsink.h"
#include "platform/msgsink/tests/sinktest.h"

namespace {

namespace mb = velun::msgbox;

class MessageBoxes : public sinktest::SinkTest {
 protected:
  static mb::message lastBox() {
    mb::message b;
    mb::answer a;
    EXPECT_TRUE(msgsink::last(b, a));
    return b;
  }
};

TEST_F(MessageBoxes, TheSixteenRoutinesShowTheirKindAndAnswerTheDefault) {
  using B = mb::buttons;
  using I = mb::icon;
  struct row {
    const char* name;
    bool (*byNumber)(errnum, bool);
    bool (*byText)(const shortstr&, bool);
    B buttons;
    int defaultButton;
    I icon;
    bool answer;  // the default button's answer: Yes gives true
  };
  const row rows[] = {
      {"Ok", msgOk, msgOkText, B::ok, 0, I::none, false},
      {"YesNo", msgYesNo, msgYesNoText, B::yesNo, 0, I::none, true},
      {"NoYes", msgNoYes, msgNoYesText, B::yesNo, 1, I::none, false},
      {"OkIcon", msgOkIcon, msgOkIconText, B::ok, 0, I::information, false},
      {"YesNoIcon", msgYesNoIcon, msgYesNoIconText, B::yesNo, 0, I::question, true},
      {"NoYesIcon", msgNoYesIcon, msgNoYesIconText, B::yesNo, 1, I::question, false},
      {"YesNoCancelIcon", msgYesNoCancelIcon, msgYesNoCancelIconText, B::yesNoCancel, 0, I::question, true},
      {"NoYesCancelIcon", msgNoYesCancelIcon, msgNoYesCancelIconText, B::yesNoCancel, 1, I::question, false},
  };
  const shortstr own(255, "Own text", csAnsi);
  for (const row& r : rows) {
    EXPECT_EQ(r.byNumber(errTooManyToSort, true), r.answer) << r.name;
    mb::message b = lastBox();
    EXPECT_EQ(b.title, "VELUN") << r.name;
    EXPECT_EQ(b.text, "Too many records for sort") << r.name;
    EXPECT_EQ(b.buttons, r.buttons) << r.name;
    EXPECT_EQ(b.defaultButton, r.defaultButton) << r.name;
    EXPECT_EQ(b.icon, r.icon) << r.name;
    EXPECT_TRUE(b.beep) << r.name;

    EXPECT_EQ(r.byText(own, false), r.answer) << r.name;
    b = lastBox();
    EXPECT_EQ(b.text, "Own text") << r.name;
    EXPECT_FALSE(b.beep) << r.name;
  }
  EXPECT_EQ(msgsink::count(), 16u);
}

TEST_F(MessageBoxes, LineBreaksBecomeCrLf) {
  struct row {
    const char* text;
    const char* shown;
  };
  const row rows[] = {
      {"Line one//Line two", "Line one\r\nLine two"},
      {"a\rb", "a\r\nb"},
      {"a\r\nb", "a\r\nb"},
      {"end\r", "end\r\n"},
      {"a//b//c", "a\r\nb\r\nc"},
  };
  for (const row& r : rows) {
    msgOkText(shortstr(255, r.text, csAnsi));
    EXPECT_EQ(lastBox().text, r.shown) << r.text;
  }
  msgNoYesIcon(errBreakLockQuestion);
  EXPECT_EQ(lastBox().text,
            "Breaking here may leave some records locked\r\nAre you sure you need to break?");
}

TEST_F(MessageBoxes, TextsReachTheSinkInAnsi) {
  const char native[] = {'A', static_cast<char>(0x80), 0};  // native 0x80 is ANSI 0xC4
  msgOkText(shortstr(255, native, csNative));
  const std::string shown = lastBox().text;
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(shown[1]), 0xC4);
}

TEST_F(MessageBoxes, CancelSetsTheFlagUntilTheNextBox) {
  msgsink::setAnswerer([](const mb::message&) { return mb::answer::cancel; });
  EXPECT_FALSE(msgYesNoCancelIcon(errTooManyToSort));
  EXPECT_TRUE(lastBoxCancelled());
  EXPECT_TRUE(lastBoxCancelled());
  msgsink::setAnswerer([](const mb::message&) { return mb::answer::no; });
  EXPECT_FALSE(msgYesNoCancelIcon(errTooManyToSort));
  EXPECT_FALSE(lastBoxCancelled());
  msgsink::setAnswerer([](const mb::message&) { return mb::answer::yes; });
  EXPECT_TRUE(msgNoYes(errTooManyToSort));
}

TEST_F(MessageBoxes, OkWithCancelFlagOffersCancel) {
  const shortstr title(80, "T", csAnsi);
  msgBox(msgKindOk, title, errTooManyToSort, nullptr, false, false, true);
  EXPECT_EQ(lastBox().buttons, mb::buttons::okCancel);
  EXPECT_EQ(lastBox().title, "T");
}

TEST_F(MessageBoxes, OneLogLinePerBoxWhenLoggingIsOn) {
  std::vector<std::string> lines;
  msgsink::setLogWriter([&](std::string_view line) { lines.emplace_back(line); });
  msgNoYesIcon(errBreakLockQuestion);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "message box \"VELUN\": Breaking here may leave some records locked // Are you sure "
            "you need to break? [Yes/No] -> No");
}

}  // namespace
