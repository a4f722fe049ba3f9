// The message-box vocabulary: the original's numbers, the answers of each button
// set, the default answer by position, the names.
#include "platform/msgbox/msgbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace mb = velun::msgbox;
using A = mb::answer;
using B = mb::buttons;
using I = mb::icon;

// Copies the span into a vector, since std::span has no operator== for EXPECT_EQ to use.
std::vector<A> answers(B b) {
  const auto list = mb::answersOf(b);
  return {list.begin(), list.end()};
}

TEST(MsgBox, ButtonSets) {
  struct row {
    B buttons;
    int number;
    std::vector<A> answers;
    const char* name;
  };
  const row rows[] = {
      {B::ok, 0, {A::ok}, "OK"},
      {B::okCancel, 1, {A::ok, A::cancel}, "OK/Cancel"},
      {B::abortRetryIgnore, 2, {A::abort, A::retry, A::ignore}, "Abort/Retry/Ignore"},
      {B::yesNoCancel, 3, {A::yes, A::no, A::cancel}, "Yes/No/Cancel"},
      {B::yesNo, 4, {A::yes, A::no}, "Yes/No"},
      {B::retryCancel, 5, {A::retry, A::cancel}, "Retry/Cancel"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(static_cast<int>(r.buttons), r.number);
    // Compares order as well as content, because message::defaultButton picks an answer by its
    // position in this list.
    EXPECT_EQ(answers(r.buttons), r.answers);
    EXPECT_STREQ(mb::buttonsName(r.buttons), r.name);
    // Runs through all seven answers, so offers() is checked for refusing the buttons a set lacks
    // as much as for accepting those it has.
    for (A a : {A::ok, A::cancel, A::abort, A::retry, A::ignore, A::yes, A::no}) {
      const bool listed = std::find(r.answers.begin(), r.answers.end(), a) != r.answers.end();
      EXPECT_EQ(mb::offers(r.buttons, a), listed) << mb::answerName(a);
    }
  }
  // A number outside the enumeration is a lone OK, named "?".
  EXPECT_EQ(answers(static_cast<B>(6)), std::vector<A>{A::ok});
  EXPECT_STREQ(mb::buttonsName(static_cast<B>(6)), "?");
}

TEST(MsgBox, AnswersAndIcons) {
  struct answerRow {
    A answer;
    int number;
    const char* name;
  };
  const answerRow answerRows[] = {
      {A::ok, 1, "OK"},       {A::cancel, 2, "Cancel"}, {A::abort, 3, "Abort"}, {A::retry, 4, "Retry"},
      {A::ignore, 5, "Ignore"}, {A::yes, 6, "Yes"},      {A::no, 7, "No"},
  };
  for (const answerRow& r : answerRows) {
    EXPECT_EQ(static_cast<int>(r.answer), r.number) << r.name;
    EXPECT_STREQ(mb::answerName(r.answer), r.name);
  }
  // 0 and 8 are the neighbours of the valid range 1 to 7. The lower one matters most, as the
  // lookup subtracts 1 to get its index.
  EXPECT_STREQ(mb::answerName(static_cast<A>(0)), "?");
  EXPECT_STREQ(mb::answerName(static_cast<A>(8)), "?");

  struct iconRow {
    I icon;
    int number;
    const char* name;
  };
  const iconRow iconRows[] = {
      {I::none, 0, "none"},          {I::critical, 16, "critical"},
      {I::question, 32, "question"}, {I::exclamation, 48, "exclamation"},
      {I::information, 64, "information"},
  };
  for (const iconRow& r : iconRows) {
    EXPECT_EQ(static_cast<int>(r.icon), r.number) << r.name;
    EXPECT_STREQ(mb::iconName(r.icon), r.name);
  }
  // 1 lies in the gap between none (0) and critical (16): being below the largest icon number is
  // not enough to have a name.
  EXPECT_STREQ(mb::iconName(static_cast<I>(1)), "?");
}

TEST(MsgBox, DefaultAnswerByPosition) {
  struct row {
    B buttons;
    int defaultButton;
    A expected;
  };
  // The fallback rows include positions just past the end, such as 2 for the two buttons of yesNo
  // and 3 for the three of yesNoCancel, where a comparison off by one would read a slot beyond the
  // set.
  const row rows[] = {
      {B::ok, 0, A::ok},
      {B::okCancel, 1, A::cancel},
      {B::abortRetryIgnore, 1, A::retry},
      {B::abortRetryIgnore, 2, A::ignore},
      {B::yesNoCancel, 2, A::cancel},
      {B::yesNo, 1, A::no},
      {B::retryCancel, 0, A::retry},
      {B::retryCancel, 1, A::cancel},
      // A position the set does not have means the first button.
      {B::ok, 1, A::ok},
      {B::yesNo, 2, A::yes},
      {B::retryCancel, 5, A::retry},
      {B::yesNoCancel, 3, A::yes},
      {B::okCancel, -1, A::ok},
  };
  for (const row& r : rows) {
    mb::message box;
    box.buttons = r.buttons;
    box.defaultButton = r.defaultButton;
    EXPECT_EQ(mb::defaultAnswer(box), r.expected)
        << mb::buttonsName(r.buttons) << " default " << r.defaultButton;
  }
}

TEST(MsgBox, CaptionsOfTheButtons) {
  // captionOf() hands the captions back with their "&" marks, wherever these stand; removing them
  // is left to captionText().
  const mb::captions c{.ok = "O&K", .yes = "&Ja", .no = "&Nein", .cancel = "Abbrechen"};
  EXPECT_EQ(mb::captionOf(c, A::ok), "O&K");
  EXPECT_EQ(mb::captionOf(c, A::yes), "&Ja");
  EXPECT_EQ(mb::captionOf(c, A::no), "&Nein");
  EXPECT_EQ(mb::captionOf(c, A::cancel), "Abbrechen");
  // abort, retry and ignore have no field in captions, and 99 is no answer at all; the four share
  // the empty result, which tells the caller to keep the button's own caption.
  for (A other : {A::abort, A::retry, A::ignore, static_cast<A>(99)}) {
    EXPECT_EQ(mb::captionOf(c, other), "");
  }
  // A box carries none unless they are set.
  const mb::message box;
  EXPECT_EQ(mb::captionOf(box.captions, A::yes), "");

  struct Case {
    const char* caption;
    const char* text;
  };
  // In "Save && Close" the first "&" is dropped and the second copied as plain text. In "end&"
  // nothing follows the mark, so it simply disappears.
  const Case cases[] = {{"&Ja", "Ja"}, {"Save && Close", "Save & Close"}, {"&&&x", "&x"},
                        {"end&", "end"}, {"", ""}, {"plain", "plain"}};
  for (const Case& k : cases) EXPECT_EQ(mb::captionText(k.caption), k.text) << k.caption;
}

TEST(MsgBox, ButtonsWidenToTheWidestCaption) {
  struct Case {
    int widest;
    int width;
    int result;
  };
  // 65 and 66 sit on either side of the limit, and that single unit moves the result from 75 to
  // 87, because the margin is added again once a caption does not fit. In the last row the room is
  // 0 - 10 = -10, so even a caption of width 0 is too wide: growth is 10 + 10 = 20.
  const Case cases[] = {
      {40, 75, 75},   // fits
      {65, 75, 75},   // exactly fits the width less the margin
      {66, 75, 87},   // one too wide: 1 + 10 = 11, made even: 12
      {80, 75, 101},  // 15 + 10 = 25 -> 26
      {100, 75, 121}, // 35 + 10 = 45 -> 46
      {0, 0, 20},     // no width at all: the margin on both sides
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mb::widenedButtonWidth(c.widest, c.width), c.result) << c.widest << " " << c.width;
  }
}

}  // namespace
