// The driver's message box: kinds, default answers, line breaks, the cancel flag.
#include "engine/base/msgbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/locdata.h"
#include "engine/base/strutil.h"
#include "platform/testsupport/testsupport.h"

#include "platform/msgsink/msgsink.h"
#include "platform/msgsink/tests/sinktest.h"

namespace {

namespace mb = velun::msgbox;

// Adds a reader for the last recorded box, so that the tests check what reached the sink and not
// just the returned answer.
class MessageBoxes : public sinktest::SinkTest {
 protected:
  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  // With no box recorded the test fails but goes on with b as constructed. The recorded answer is
  // dropped.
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
    // Counted from 0 in button order: with yesNo, 1 is No, so the NoYes rows answer false.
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
    // The number form is called with true and the text form below with false, so a beep value left
    // over from the first call would show up in the second.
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
  // Eight rows with two calls apiece make 16, provided the count starts at zero and no routine
  // shows a second box.
  EXPECT_EQ(msgsink::count(), 16u);
}

TEST_F(MessageBoxes, LineBreaksBecomeCrLf) {
  struct row {
    const char* text;
    const char* shown;
  };
  // Both "//" and a lone CR become CR LF, while a CR that already has its LF must not gain
  // another. A break at the very end is kept.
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
  // The cast is needed because 0x80 does not fit a signed char, and narrowing inside braces does
  // not compile.
  const char native[] = {'A', static_cast<char>(0x80), 0};  // native 0x80 is ANSI 0xC4
  msgOkText(shortstr(255, native, csNative));
  const std::string shown = lastBox().text;
  // ASSERT stops the test here, so that shown[1] is not read from a text that is too short.
  ASSERT_EQ(shown.size(), 2u);
  // Where char is signed, the byte 0xC4 would compare as -60 and not as 196, hence the cast.
  EXPECT_EQ(static_cast<unsigned char>(shown[1]), 0xC4);
}

TEST_F(MessageBoxes, CancelSetsTheFlagUntilTheNextBox) {
  msgsink::setAnswerer([](const mb::message&) { return mb::answer::cancel; });
  // Cancel returns false just as No does, so a caller can tell the two apart only by
  // lastBoxCancelled().
  EXPECT_FALSE(msgYesNoCancelIcon(errTooManyToSort));
  EXPECT_TRUE(lastBoxCancelled());
  // Asked a second time on purpose: reading the flag must not clear it.
  EXPECT_TRUE(lastBoxCancelled());
  msgsink::setAnswerer([](const mb::message&) { return mb::answer::no; });
  EXPECT_FALSE(msgYesNoCancelIcon(errTooManyToSort));
  // The No given to the newer box has cleared the flag, although the returned value was false both
  // times.
  EXPECT_FALSE(lastBoxCancelled());
  msgsink::setAnswerer([](const mb::message&) { return mb::answer::yes; });
  // The default button here is No, so true proves that the answerer's Yes was used and not the
  // default.
  EXPECT_TRUE(msgNoYes(errTooManyToSort));
}

TEST_F(MessageBoxes, OkWithCancelFlagOffersCancel) {
  const shortstr title(80, "T", csAnsi);
  msgBox(msgKindOk, title, errTooManyToSort, nullptr, {.cancel = true});
  // The cancel option turns the plain ok kind into okCancel, and the caller's title takes the
  // place of "VELUN".
  EXPECT_EQ(lastBox().buttons, mb::buttons::okCancel);
  EXPECT_EQ(lastBox().title, "T");
}

TEST_F(MessageBoxes, OneLogLinePerBoxWhenLoggingIsOn) {
  std::vector<std::string> lines;
  // The writer holds lines by reference, so lines must outlive any box shown while it is
  // installed. The view is copied into a string because it need not stay valid after the call.
  msgsink::setLogWriter([&](std::string_view line) { lines.emplace_back(line); });
  msgNoYesIcon(errBreakLockQuestion);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "message box \"VELUN\": Breaking here may leave some records locked // Are you sure "
            "you need to break? [Yes/No] -> No");
}

// A localisation data file in memory holding one language, whose button words are
// given (fields 7 to 10 in the native set).
class captionSource : public locDataSource {
 public:
  // Needs four words in the order yes, no, ok, cancel, because field() indexes them as n - 7
  // without a range check.
  explicit captionSource(std::vector<std::string> words) : words_(std::move(words)) {}
  errnum open(const char*, const char*) override { return 0; }
  errnum findSlot(const shortstr&, bool& found) override {
    found = true;
    return 0;
  }
  // Reopening starts again at the first record, and the name decides whether field() gives the
  // language data or just field 1.
  errnum openSlot(const shortstr& name) override {
    langData_ = name.str() == "LANGDATA";
    next_ = 0;
    return 0;
  }
  // The first call after openSlot() gives 0 and later ones stNoMore, so a slot holds exactly one
  // record.
  errnum nextRecord() override { return next_++ == 0 ? errnum{0} : stNoMore; }
  errnum field(int n, std::string& out) override {
    out.clear();
    if (n == 1) out = "German";
    if (!langData_) return 0;
    if (n == 2) {  // the natural order as hexadecimal digits
      // Two digits and the terminating zero.
      char hex[3];
      // 256 codes at two digits make 512 characters, "000102" up to "FF", which places each
      // character at its own code.
      for (int c = 0; c < 256; ++c) {
        std::snprintf(hex, sizeof hex, "%02X", c);
        out += hex;
      }
    }
    if (n >= 3 && n <= 6) out = n == 3 ? "," : n == 4 ? "." : n == 5 ? ";" : "x";
    if (n >= 7 && n <= 10) out = words_[static_cast<std::size_t>(n - 7)];
    // Filler for the remaining fields, such as "w12" for 12. It must come before the next two
    // lines, which overwrite it for 55 to 57.
    if (n > 10) out = "w" + std::to_string(n);
    if (n == 55) out = ".";
    if (n == 56 || n == 57) out = "'";
    return 0;
  }
  void closeSlot() noexcept override {}
  void close() noexcept override {}

 private:
  std::vector<std::string> words_;
  bool langData_ = false;
  int next_ = 0;
};

class ButtonCaptions : public MessageBoxes {
 protected:
  // The conversion tables are loaded first because the captions are expected in ANSI while the
  // source gives native bytes.
  void SetUp() override {
    MessageBoxes::SetUp();
    ASSERT_EQ(charsetLoadTables(), 0);
    saved_ = localisation();
  }
  // The old localisation goes back before the separators are reloaded, and the base class is torn
  // down last.
  void TearDown() override {
    setMsgBoxCaptionHook(false);
    setLocalisation(saved_);
    loadSeparators();
    MessageBoxes::TearDown();
  }
  LOCdata* saved_ = nullptr;
  // Must stay declared before config_, whose initialiser uses scratch_.str(). Members are
  // destroyed in reverse order, so config_ also goes first.
  velun::test::TempDir scratch_{"velun-captions-"};
  velun::test::ScopedEnv config_{"VELUN_CONFIG_DIR", scratch_.str()};
};

TEST_F(ButtonCaptions, BoxesKeepTheButtonsOwnCaptionsWithoutTheHook) {
  EXPECT_FALSE(msgBoxCaptionHook());
  msgYesNoCancelIcon(errTooManyToSort);
  const mb::captions c = lastBox().captions;
  // The joined string is empty only if all four captions are.
  EXPECT_EQ(c.ok + c.yes + c.no + c.cancel, "");
}

TEST_F(ButtonCaptions, TheHookPutsTheLocalisationsWordsOnTheButtons) {
  setLocalisation(nullptr);
  setMsgBoxCaptionHook(true);
  EXPECT_TRUE(msgBoxCaptionHook());
  // No localisation object: the string table's words.
  msgYesNo(errTooManyToSort);
  mb::captions c = lastBox().captions;
  EXPECT_EQ(c.ok, "OK");
  EXPECT_EQ(c.yes, "&Yes");
  EXPECT_EQ(c.no, "&No");
  EXPECT_EQ(c.cancel, "Cancel");

  // A loaded language: its words, turned from the native set into Windows ANSI
  // (native 0x80 is the ANSI 0xC4).
  LOCdata loc;
  ASSERT_EQ(loc.load(std::make_unique<captionSource>(
                std::vector<std::string>{"&Ja", "&Nein", "In Ordnung", "Abbruch\x80"})),
            0);
  setLocalisation(&loc);
  // This box has just an OK button, yet all four captions are expected to be filled.
  msgOkText(shortstr(255, "Fertig", csAnsi));
  c = lastBox().captions;
  EXPECT_EQ(c.yes, "&Ja");
  EXPECT_EQ(c.no, "&Nein");
  EXPECT_EQ(c.ok, "In Ordnung");
  EXPECT_EQ(c.cancel, "Abbruch\xC4");
  // The box itself is as without captions: same buttons, same default answer.
  EXPECT_EQ(lastBox().buttons, mb::buttons::ok);
  EXPECT_EQ(lastBox().text, "Fertig");

  // The routine alone fills a box.
  mb::message box;
  msgBoxInitDialog(box);
  EXPECT_EQ(box.captions.no, "&Nein");
  // loc is destroyed when this body ends, before TearDown() runs, so the global pointer must be
  // moved off it here.
  setLocalisation(saved_);
}

}  // namespace
