// The message-box vocabulary; see msgbox.h.
#include "platform/msgbox/msgbox.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace velun::msgbox {

namespace {

constexpr std::size_t kMaxButtons = 3;

// Slots of answers past count are zero, which is no answer's number, so readers must stop at
// count.
struct buttonSet {
  buttons id;
  const char* name;
  std::size_t count;
  std::array<answer, kMaxButtons> answers;
};

// Indexed by the set's number.
constexpr buttonSet kButtonSets[] = {
    {buttons::ok, "OK", 1, {answer::ok}},
    {buttons::okCancel, "OK/Cancel", 2, {answer::ok, answer::cancel}},
    {buttons::abortRetryIgnore, "Abort/Retry/Ignore", 3, {answer::abort, answer::retry, answer::ignore}},
    {buttons::yesNoCancel, "Yes/No/Cancel", 3, {answer::yes, answer::no, answer::cancel}},
    {buttons::yesNo, "Yes/No", 2, {answer::yes, answer::no}},
    {buttons::retryCancel, "Retry/Cancel", 2, {answer::retry, answer::cancel}},
};

struct answerEntry {
  answer id;
  const char* name;
};

// Indexed by the answer's number - 1.
constexpr answerEntry kAnswers[] = {
    {answer::ok, "OK"},         {answer::cancel, "Cancel"}, {answer::abort, "Abort"},
    {answer::retry, "Retry"},   {answer::ignore, "Ignore"}, {answer::yes, "Yes"},
    {answer::no, "No"},
};

struct iconEntry {
  icon id;
  const char* name;
};

constexpr iconEntry kIcons[] = {
    {icon::none, "none"},
    {icon::critical, "critical"},
    {icon::question, "question"},
    {icon::exclamation, "exclamation"},
    {icon::information, "information"},
};

// Proves at compile time what the lookups take for granted when they index by number without
// comparing ids. Swapping the yesNo and retryCancel rows, for instance, would put id 5 at position
// 4 and stop the build. Answers start at 1, hence the shift: retry is 4 and sits at index 3.
constexpr bool tablesInOrder() {
  for (std::size_t i = 0; i < std::size(kButtonSets); ++i) {
    const buttonSet& s = kButtonSets[i];
    if (static_cast<std::size_t>(s.id) != i || s.count < 1 || s.count > kMaxButtons) return false;
  }
  for (std::size_t i = 0; i < std::size(kAnswers); ++i) {
    if (static_cast<std::size_t>(kAnswers[i].id) != i + 1) return false;
  }
  return true;
}
static_assert(tablesInOrder(), "the tables are indexed by the original's numbers");

// The set of `b`; a value outside the enumeration counts as OK.
const buttonSet& setOf(buttons b) noexcept {
  const auto i = static_cast<std::size_t>(b);
  return i < std::size(kButtonSets) ? kButtonSets[i] : kButtonSets[0];
}

}  // namespace

// The span points into the constant table, so it stays valid for the whole run, and it has at
// least one element because tablesInOrder() rejects a count of 0.
std::span<const answer> answersOf(buttons b) noexcept {
  const buttonSet& s = setOf(b);
  return {s.answers.data(), s.count};
}

bool offers(buttons b, answer a) noexcept {
  for (answer offered : answersOf(b)) {
    if (offered == a) return true;
  }
  return false;
}

// answers[0] always exists, as no set is empty. For yesNo, position 1 gives no, while position 2
// equals the size and falls back to yes.
answer defaultAnswer(const message& box) noexcept {
  const std::span<const answer> answers = answersOf(box.buttons);
  if (box.defaultButton < 0) return answers[0];
  const auto position = static_cast<std::size_t>(box.defaultButton);
  return position < answers.size() ? answers[position] : answers[0];
}

const char* answerName(answer a) noexcept {
  const auto n = static_cast<std::size_t>(a);
  return n >= 1 && n <= std::size(kAnswers) ? kAnswers[n - 1].name : "?";
}

// Unlike setOf(), an unknown number is not turned into OK here, so a log line still shows that the
// set was odd.
const char* buttonsName(buttons b) noexcept {
  const auto i = static_cast<std::size_t>(b);
  return i < std::size(kButtonSets) ? kButtonSets[i].name : "?";
}

// Icon numbers have gaps (0, 16, 32, 48, 64), so the table is searched instead of indexed.
const char* iconName(icon i) noexcept {
  for (const iconEntry& entry : kIcons) {
    if (entry.id == i) return entry.name;
  }
  return "?";
}

// The result refers into c, or to a static empty string, so c must outlive its use; a temporary
// captions object would leave it dangling.
const std::string& captionOf(const captions& c, answer a) noexcept {
  static const std::string none;
  switch (a) {
    case answer::ok: return c.ok;
    case answer::yes: return c.yes;
    case answer::no: return c.no;
    case answer::cancel: return c.cancel;
    default: return none;
  }
}

// The character after a mark is copied without being looked at, which is how "&&&x" becomes "&x":
// the first "&" goes, the second stays, the third goes, x stays. A mark at the very end stops the
// loop before it reads past the text.
std::string captionText(std::string_view caption) {
  std::string out;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    // A mark is dropped; of "&&" the second "&" stays.
    if (caption[i] == '&' && ++i == caption.size()) break;
    out += caption[i];
  }
  return out;
}

// With a button width of 75 the room is 65. A caption of 70 is 5 too wide, so growth is 5 + 10 =
// 15, made even to 16, and the result is 91.
int widenedButtonWidth(int widestCaption, int buttonWidth) noexcept {
  const int room = buttonWidth - captionMargin;
  if (widestCaption <= room) return buttonWidth;
  int growth = widestCaption - room + captionMargin;
  if (growth % 2 != 0) ++growth;
  return buttonWidth + growth;
}

}  // namespace velun::msgbox
