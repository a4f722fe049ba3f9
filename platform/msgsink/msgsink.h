// The message-box sink: what a message box becomes inside the driver and the
// plug-ins, which run inside other programs and have no screen to ask on.
//
// show() never blocks and never throws. For every box it
//   1. records the box and the answer as the last message (last(), count()),
//   2. writes one line to the log when a log writer is set (logging on), and
//   3. answers the box's default button.
// Tests may install an answerer that decides instead of the default button.
//
// Texts are bytes as the caller gives them (the driver gives Windows ANSI, cp1252);
// the sink does not convert them. In the log line, line breaks (CR LF, CR or LF)
// become " // " and other control bytes a blank, so that one box is one line:
//   message box "<title>": <text> [<buttons>] -> <answer>
//
// Safe to call from several threads: the sink's state has its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace msgsink {

enum class buttons : std::uint8_t { ok, okCancel, yesNo, yesNoCancel };
enum class icon : std::uint8_t { none, information, question };
enum class answer : std::uint8_t { ok, cancel, yes, no };

struct box {
  std::string title;
  std::string text;
  msgsink::buttons buttons = msgsink::buttons::ok;
  // 0-based index of the default button in the order the buttons are named
  // (ok, cancel / yes, no, cancel); an index beyond them means the first.
  int defaultButton = 0;
  msgsink::icon icon = msgsink::icon::none;
  bool beep = false;
};

// Shows (records, logs, answers) one box.
answer show(const box& b) noexcept;

// The answer that the default button of a box gives.
answer defaultAnswer(const box& b) noexcept;

// The last box shown and its answer; false when none was shown since the last reset.
bool last(box& out, answer& outAnswer);
// Number of boxes shown since the last reset.
std::uint64_t count() noexcept;
// Forgets the last box and the count.
void reset() noexcept;

// Sets the log writer; an empty function turns logging off. The writer receives one
// line without a line end.
void setLogWriter(std::function<void(std::string_view line)> writer);
// Sets an answerer (tests); an empty function restores the default button.
void setAnswerer(std::function<answer(const box&)> answerer);

// The log line of a box and its answer (see above).
std::string logLine(const box& b, answer a);

// Names used in log lines: "OK", "OK/Cancel", ... and "OK", "Cancel", "Yes", "No".
const char* buttonsName(buttons b) noexcept;
const char* answerName(answer a) noexcept;

}  // namespace msgsink
