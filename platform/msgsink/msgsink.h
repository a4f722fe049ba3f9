// The message-box sink: what a message box becomes inside the driver and the
// plug-ins, which run inside other programs and have no screen to ask on.
//
// show() never blocks and never throws. For every box it
//   1. records the box and the answer as the last message (last(), count()),
//   2. writes one line to the log when a log writer is set (logging on), and
//   3. answers the box's default button.
// Tests may install an answerer that decides instead of the default button.
//
// A box is the shared description of platform/msgbox/msgbox.h; the driver fills it
// with the sets OK, OK/Cancel, Yes/No and Yes/No/Cancel.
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

#include "platform/msgbox/msgbox.h"

namespace msgsink {

// Shows (records, logs, answers) one box.
velun::msgbox::answer show(const velun::msgbox::message& box) noexcept;

// The last box shown and its answer; false when none was shown since the last reset.
bool last(velun::msgbox::message& out, velun::msgbox::answer& outAnswer);
// Number of boxes shown since the last reset.
std::uint64_t count() noexcept;
// Forgets the last box and the count.
void reset() noexcept;

// Sets the log writer; an empty function turns logging off. The writer receives one
// line without a line end.
void setLogWriter(std::function<void(std::string_view line)> writer);
// Sets an answerer (tests); an empty function restores the default button.
void setAnswerer(std::function<velun::msgbox::answer(const velun::msgbox::message&)> answerer);

// The sink as an answerer, for code that asks through the shared interface.
velun::msgbox::answerer& asAnswerer() noexcept;

// The log line of a box and its answer (see above), with the names of
// velun::msgbox::buttonsName and answerName.
std::string logLine(const velun::msgbox::message& box, velun::msgbox::answer a);

}  // namespace msgsink
