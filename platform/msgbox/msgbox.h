// A message box as every part of the system describes it: the driver and the
// plug-ins (through the sink, platform/msgsink), the window programs (through the
// dialog service, platform/desktop) and the report-data library (reportdata/).
//
// The vocabulary is the original's: a button set, an icon, the default button by
// position, and an answer naming the button pressed. The numbers of the enumerations
// are those of the original message-box constants, so code ported from the original
// can be checked against them:
//
//   | buttons              | answers, in button order | name               |
//   |----------------------|--------------------------|--------------------|
//   | 0 ok                 | ok                       | OK                 |
//   | 1 okCancel           | ok, cancel               | OK/Cancel          |
//   | 2 abortRetryIgnore   | abort, retry, ignore     | Abort/Retry/Ignore |
//   | 3 yesNoCancel        | yes, no, cancel          | Yes/No/Cancel      |
//   | 4 yesNo              | yes, no                  | Yes/No             |
//   | 5 retryCancel        | retry, cancel            | Retry/Cancel       |
//
//   icons:   0 none, 16 critical, 32 question, 48 exclamation, 64 information
//   answers: 1 ok, 2 cancel, 3 abort, 4 retry, 5 ignore, 6 yes, 7 no
//
// Texts are byte strings, passed exactly as the caller builds them (line breaks
// CR LF, as the original did). Their encoding is the caller's:
//   - the driver and the plug-ins pass Windows ANSI (cp1252), the engine's own text;
//   - the window programs and the report-data library pass UTF-8, which the Qt
//     dialog service turns into Qt strings when it shows the box.
// Nothing here converts or inspects the texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velun::msgbox {

enum class buttons : std::uint8_t {
  ok = 0,
  okCancel = 1,
  abortRetryIgnore = 2,
  yesNoCancel = 3,
  yesNo = 4,
  retryCancel = 5,
};

enum class icon : std::uint8_t {
  none = 0,
  critical = 16,
  question = 32,
  exclamation = 48,
  information = 64,
};

// The button pressed.
enum class answer : std::uint8_t {
  ok = 1,
  cancel = 2,
  abort = 3,
  retry = 4,
  ignore = 5,
  yes = 6,
  no = 7,
};

// Captions that replace the buttons' own ones when the box is set up (the original
// put them in place in the box's initialisation). An empty caption leaves the
// button's own. "&" marks the letter after it as the button's access key ("&&" is
// an "&"). Texts in the box's encoding.
struct captions {
  std::string ok{};
  std::string yes{};
  std::string no{};
  std::string cancel{};
};

// Buttons are widened to fit their captions: when the widest caption (measured
// without its "&" marks, in the buttons' font) does not fit the first button's
// width less captionMargin, every button grows by the difference plus
// captionMargin, rounded up to an even number, so that all keep one width.
inline constexpr int captionMargin = 10;

// One box. (Every field has an initialiser, so that designated initialisers may
// name only the fields a caller sets.)
struct message {
  std::string text{};
  std::string title{};
  msgbox::buttons buttons = msgbox::buttons::ok;
  msgbox::icon icon = msgbox::icon::none;
  // Position of the default button in the set: 0 first, 1 second, 2 third. A
  // position the set does not have (negative or beyond) means the first button, as
  // on the original.
  int defaultButton = 0;
  // Sound the bell when the box is shown.
  bool beep = false;
  // Captions for the OK, Yes, No and Cancel buttons; all empty: the own ones.
  msgbox::captions captions{};
};

// The caption for the button giving `a`: ok, yes, no or cancel of the set; empty
// for the other buttons (they keep their own).
const std::string& captionOf(const captions& c, answer a) noexcept;
// The caption as it reads on the button: "&" marks removed ("&&" gives "&").
std::string captionText(std::string_view caption);
// The width every button gets (captionMargin above): buttonWidth when the widest
// caption fits, else buttonWidth + (widest - (buttonWidth - captionMargin)) +
// captionMargin, rounded up to an even number.
int widenedButtonWidth(int widestCaption, int buttonWidth) noexcept;

// The answers of a button set, in button order (1 to 3 of them). A value outside
// the enumeration counts as `ok`.
std::span<const answer> answersOf(buttons b) noexcept;
// Whether the set has a button that gives `a`.
bool offers(buttons b, answer a) noexcept;
// The answer of the box's default button.
answer defaultAnswer(const message& box) noexcept;

// English names for log lines and test messages: "OK", "Cancel", "Retry", ...;
// "OK/Cancel", "Yes/No/Cancel", ...; "none", "critical", "question", ... . A value
// outside its enumeration is "?".
const char* answerName(answer a) noexcept;
const char* buttonsName(buttons b) noexcept;
const char* iconName(icon i) noexcept;

// Whoever shows a box and gives back the button pressed: the Qt dialog service of
// the window programs, the driver's sink, or a test's scripted answerer.
class answerer {
 public:
  virtual ~answerer() = default;
  // Shows the box and returns the button chosen, one of answersOf(box.buttons).
  // (A test's scripted answerer gives what its script says.)
  virtual answer show(const message& box) = 0;

 protected:
  answerer() = default;
  answerer(const answerer&) = default;
  answerer& operator=(const answerer&) = default;
};

}  // namespace velun::msgbox
