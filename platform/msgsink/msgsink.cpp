// The message-box sink; see msgsink.h.
#include "platform/msgsink/msgsink.h"

#include <mutex>

namespace msgsink {
namespace {

struct sinkState {
  std::mutex lock;
  bool hasLast = false;
  box lastBox;
  answer lastAnswer = answer::ok;
  std::uint64_t shown = 0;
  std::function<void(std::string_view)> logWriter;
  std::function<answer(const box&)> answerer;
};

// Never destroyed, so that boxes shown while the process ends still find the sink.
sinkState& state() {
  static auto* s = new sinkState();
  return *s;
}

// The buttons of a box in the order defaultButton counts them.
int buttonList(buttons b, answer (&out)[3]) {
  switch (b) {
    case buttons::ok: out[0] = answer::ok; return 1;
    case buttons::okCancel: out[0] = answer::ok; out[1] = answer::cancel; return 2;
    case buttons::yesNo: out[0] = answer::yes; out[1] = answer::no; return 2;
    case buttons::yesNoCancel:
      out[0] = answer::yes; out[1] = answer::no; out[2] = answer::cancel; return 3;
  }
  out[0] = answer::ok;
  return 1;
}

bool offers(buttons b, answer a) {
  answer list[3];
  const int n = buttonList(b, list);
  for (int i = 0; i < n; ++i)
    if (list[i] == a) return true;
  return false;
}

void appendOneLine(std::string& line, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      line += " // ";
    } else if (c < 32 || c == 127) {
      line += ' ';
    } else {
      line += static_cast<char>(c);
    }
  }
}

}  // namespace

const char* buttonsName(buttons b) noexcept {
  switch (b) {
    case buttons::ok: return "OK";
    case buttons::okCancel: return "OK/Cancel";
    case buttons::yesNo: return "Yes/No";
    case buttons::yesNoCancel: return "Yes/No/Cancel";
  }
  return "?";
}

const char* answerName(answer a) noexcept {
  switch (a) {
    case answer::ok: return "OK";
    case answer::cancel: return "Cancel";
    case answer::yes: return "Yes";
    case answer::no: return "No";
  }
  return "?";
}

answer defaultAnswer(const box& b) noexcept {
  answer list[3];
  const int n = buttonList(b.buttons, list);
  const int i = (b.defaultButton >= 0 && b.defaultButton < n) ? b.defaultButton : 0;
  return list[i];
}

std::string logLine(const box& b, answer a) {
  std::string line = "message box \"";
  appendOneLine(line, b.title);
  line += "\": ";
  appendOneLine(line, b.text);
  line += " [";
  line += buttonsName(b.buttons);
  line += "] -> ";
  line += answerName(a);
  return line;
}

answer show(const box& b) noexcept {
  answer a = defaultAnswer(b);
  sinkState& s = state();
  std::function<answer(const box&)> answerer;
  std::function<void(std::string_view)> writer;
  try {
    {
      std::lock_guard<std::mutex> guard(s.lock);
      answerer = s.answerer;
      writer = s.logWriter;
    }
    // Callbacks run outside the lock so that they may use the sink themselves.
    if (answerer) {
      const answer chosen = answerer(b);
      // An answer the box does not offer is not an answer: keep the default.
      if (offers(b.buttons, chosen)) a = chosen;
    }
    {
      std::lock_guard<std::mutex> guard(s.lock);
      s.lastBox = b;
      s.lastAnswer = a;
      s.hasLast = true;
      ++s.shown;
    }
    if (writer) writer(logLine(b, a));
  } catch (...) {
    // A failing answerer, log writer or copy must not turn a notice into a crash.
  }
  return a;
}

bool last(box& out, answer& outAnswer) {
  sinkState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.hasLast) return false;
  out = s.lastBox;
  outAnswer = s.lastAnswer;
  return true;
}

std::uint64_t count() noexcept {
  sinkState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.shown;
}

void reset() noexcept {
  sinkState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.hasLast = false;
  s.lastBox = box{};
  s.lastAnswer = answer::ok;
  s.shown = 0;
}

void setLogWriter(std::function<void(std::string_view line)> writer) {
  sinkState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.logWriter = std::move(writer);
}

void setAnswerer(std::function<answer(const box&)> answerer) {
  sinkState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.answerer = std::move(answerer);
}

}  // namespace msgsink
