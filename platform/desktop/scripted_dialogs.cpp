// The scripted answerer for tests.
#include "platform/desktop/scripted_dialogs.h"

#include <gtest/gtest.h>

namespace velun::desktop {

namespace {

// Writes line breaks as visible \r and \n, so that a CR LF and a lone LF can be told apart in a
// failure message and each text stays on one line.
std::string quoted(const QString& s) {
  std::string out = "\"";
  for (QChar c : s) {
    if (c == QLatin1Char('\r')) {
      out += "\\r";
    } else if (c == QLatin1Char('\n')) {
      out += "\\n";
    } else {
      out += QString(c).toStdString();
    }
  }
  return out + "\"";
}

// Message texts are UTF-8.
std::string quoted(const std::string& s) { return quoted(QString::fromStdString(s)); }

// Names the default button as the answer it resolves to, while show() compares the raw
// defaultButton number with the script.
std::string describe(const msgbox::message& box) {
  return "message box " + quoted(box.text) + " title " + quoted(box.title) + " buttons " +
         msgbox::buttonsName(box.buttons) + " icon " + msgbox::iconName(box.icon) + " default " +
         msgbox::answerName(msgbox::defaultAnswer(box));
}

std::string describe(const InputRequest& r) {
  return "input box " + quoted(r.prompt) + " title " + quoted(r.title) + " default " +
         quoted(r.defaultText);
}

// The filter index and the overwrite setting appear neither here nor in the checks of file(); a
// test can read them from the recorded request.
std::string describe(const FileRequest& r, bool save) {
  return std::string(save ? "save" : "open") + " file dialog title " + quoted(r.title) +
         " folder " + quoted(r.folder) + " file " + quoted(r.fileName) + " filter " +
         quoted(r.filter);
}

// An empty expectation passes unchecked. The failure names only the field, since these values are
// not printed, and being non-fatal it lets the remaining fields be checked too.
template <typename T>
void check(const char* field, const std::optional<T>& expected, const T& actual,
           const std::string& box) {
  if (expected && *expected != actual) {
    ADD_FAILURE() << "scripted dialogs: " << field << " differs from the script in " << box;
  }
}

template <typename Text>
void checkText(const char* field, const std::optional<Text>& expected, const Text& actual,
               const std::string& box) {
  if (expected && *expected != actual) {
    ADD_FAILURE() << "scripted dialogs: " << field << " differs from the script\n  expected "
                  << quoted(*expected) << "\n  shown    " << quoted(actual) << "\n  in " << box;
  }
}

}  // namespace

// Becomes current during member initialisation; previous_ is declared last, so the script and the
// records already exist by then.
ScriptedDialogs::ScriptedDialogs() : previous_(setDialogs(this)) {}

// Restores the saved service whatever is current now, so nested answerers must be destroyed in
// reverse order of construction.
ScriptedDialogs::~ScriptedDialogs() {
  setDialogs(previous_);
  if (!script_.empty()) {
    ADD_FAILURE() << "scripted dialogs: " << script_.size()
                  << " expected box(es) were never shown";
  }
}

// Expectations of all three kinds share one queue, so their order across kinds matters too.
// Returning the answerer lets calls be chained.
ScriptedDialogs& ScriptedDialogs::expect(ExpectedMessage expected) {
  script_.emplace_back(std::move(expected));
  return *this;
}

ScriptedDialogs& ScriptedDialogs::expect(ExpectedInput expected) {
  script_.emplace_back(std::move(expected));
  return *this;
}

ScriptedDialogs& ScriptedDialogs::expect(ExpectedFile expected) {
  script_.emplace_back(std::move(expected));
  return *this;
}

std::vector<std::string> ScriptedDialogs::messageTexts() const {
  std::vector<std::string> out;
  for (const RecordedBox& r : records_) {
    if (r.kind == RecordedBox::Kind::message) out.push_back(r.message.text);
  }
  return out;
}

msgbox::answer ScriptedDialogs::show(const msgbox::message& box) {
  RecordedBox record;
  record.kind = RecordedBox::Kind::message;
  record.message = box;
  const std::string what = describe(box);
  // Only the front of the queue is considered, and get_if gives null when it holds another kind.
  // The pointer refers into the queue, so it is valid only until pop_front.
  const ExpectedMessage* e =
      script_.empty() ? nullptr : std::get_if<ExpectedMessage>(&script_.front());
  if (e == nullptr) {
    ADD_FAILURE() << "scripted dialogs: unexpected " << what;
    // The script is left untouched here: if an input box is expected and a message box comes
    // first, the message box gets its default answer and the expectation still waits for the input
    // box.
    record.answer = msgbox::defaultAnswer(box);
    record.expected = false;
    records_.push_back(record);
    return record.answer;
  }
  checkText("text", e->text, box.text, what);
  checkText("title", e->title, box.title, what);
  check("buttons", e->buttons, box.buttons, what);
  check("icon", e->icon, box.icon, what);
  check("default button", e->defaultButton, box.defaultButton, what);
  // Field mismatches above do not change the answer, and the expectation is used up regardless, so
  // the following boxes stay in step with the script.
  record.answer = e->answer;
  // An answer the box does not offer is reported but still returned to the caller.
  if (!msgbox::offers(box.buttons, e->answer)) {
    ADD_FAILURE() << "scripted dialogs: the script answers " << msgbox::answerName(e->answer)
                  << ", which is not a button of " << what;
  }
  script_.pop_front();
  records_.push_back(record);
  return record.answer;
}

std::optional<QString> ScriptedDialogs::input(const InputRequest& request) {
  RecordedBox record;
  record.kind = RecordedBox::Kind::input;
  record.input = request;
  const std::string what = describe(request);
  // Follows the same matching as show(): an empty queue or a front of another kind makes the box
  // unexpected and consumes nothing.
  const ExpectedInput* e = script_.empty() ? nullptr : std::get_if<ExpectedInput>(&script_.front());
  if (e == nullptr) {
    ADD_FAILURE() << "scripted dialogs: unexpected " << what;
    record.expected = false;
    records_.push_back(record);
    return std::nullopt;
  }
  checkText("prompt", e->prompt, request.prompt, what);
  checkText("title", e->title, request.title, what);
  checkText("default text", e->defaultText, request.defaultText, what);
  // An empty optional means cancelled, whereas an empty string counts as text that was entered and
  // accepted.
  record.response = e->answer;
  script_.pop_front();
  records_.push_back(record);
  return record.response;
}

std::optional<QString> ScriptedDialogs::openFile(const FileRequest& request) {
  return file(request, false);
}

std::optional<QString> ScriptedDialogs::saveFile(const FileRequest& request) {
  return file(request, true);
}

std::optional<QString> ScriptedDialogs::file(const FileRequest& request, bool save) {
  RecordedBox record;
  record.kind = save ? RecordedBox::Kind::saveFile : RecordedBox::Kind::openFile;
  record.file = request;
  const std::string what = describe(request, save);
  const ExpectedFile* e = script_.empty() ? nullptr : std::get_if<ExpectedFile>(&script_.front());
  // Open and save dialogs share one expectation type, so the direction must match as well; a save
  // dialog meeting an open expectation is cancelled and leaves it queued.
  if (e == nullptr || e->save != save) {
    ADD_FAILURE() << "scripted dialogs: unexpected " << what;
    record.expected = false;
    records_.push_back(record);
    return std::nullopt;
  }
  checkText("title", e->title, request.title, what);
  checkText("folder", e->folder, request.folder, what);
  checkText("file name", e->fileName, request.fileName, what);
  checkText("filter", e->filter, request.filter, what);
  // Copied before pop_front, which destroys the expectation that e points to.
  record.response = e->answer;
  script_.pop_front();
  records_.push_back(record);
  return record.response;
}

}  // namespace velun::desktop
