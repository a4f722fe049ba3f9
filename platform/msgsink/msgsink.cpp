// The message-box sink; see msgsink.h.
#include "platform/msgsink/msgsink.h"

#include <mutex>

namespace msgsink {

using velun::msgbox::answer;
using velun::msgbox::message;

namespace {

struct sinkState {
  std::mutex lock;
  bool hasLast = false;
  message lastBox;
  answer lastAnswer = answer::ok;
  std::uint64_t shown = 0;
  std::function<void(std::string_view)> logWriter;
  std::function<answer(const message&)> answerer;
};

// Never destroyed, so that boxes shown while the process ends still find the sink.
sinkState& state() {
  static auto* s = new sinkState();
  return *s;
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

std::string logLine(const message& b, answer a) {
  std::string line = "message box \"";
  appendOneLine(line, b.title);
  line += "\": ";
  appendOneLine(line, b.text);
  line += " [";
  line += velun::msgbox::buttonsName(b.buttons);
  line += "] -> ";
  line += velun::msgbox::answerName(a);
  return line;
}

answer show(const message& b) noexcept {
  answer a = velun::msgbox::defaultAnswer(b);
  sinkState& s = state();
  std::function<answer(const message&)> answerer;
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
      if (velun::msgbox::offers(b.buttons, chosen)) a = chosen;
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

bool last(message& out, answer& outAnswer) {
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
  s.lastBox = message{};
  s.lastAnswer = answer::ok;
  s.shown = 0;
}

void setLogWriter(std::function<void(std::string_view line)> writer) {
  sinkState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.logWriter = std::move(writer);
}

void setAnswerer(std::function<answer(const message&)> answerer) {
  sinkState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.answerer = std::move(answerer);
}

velun::msgbox::answerer& asAnswerer() noexcept {
  class sinkAnswerer final : public velun::msgbox::answerer {
   public:
    answer show(const message& box) override { return msgsink::show(box); }
  };
  // Never destroyed, like the sink's state.
  static auto* instance = new sinkAnswerer();
  return *instance;
}

}  // namespace msgsink
