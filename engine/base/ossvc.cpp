// Operating-system services; see ossvc.h.
#include "engine/base/ossvc.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include <time.h>

#include "engine/base/charset.h"
#include "engine/base/stubs.h"

namespace {

constexpr std::uint32_t doubleClickMilliseconds = 500;

// The coarse monotonic clock (a few milliseconds apart at most, far below a tick): the
// scans that poll for a break read it for every record they test, where the precise
// clock cost a scan a tenth of its time.
std::uint64_t monotonicMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

std::uint64_t (*clockSource)() = monotonicMilliseconds;
bool (*breakTest)() = nullptr;
std::uint32_t lastPoll = 0;
bool breakPending = false;

bool runBreakTest() { return breakTest ? breakTest() : testUserBreak(); }

// Letters of cp1252 above 127: the accented and other Latin letters and the two
// ordinal indicators and the micro sign.
bool isAnsiLetter(std::uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  switch (c) {
    case 0x83: case 0x8A: case 0x8C: case 0x8E: case 0x9A: case 0x9C: case 0x9E: case 0x9F:
    case 0xAA: case 0xB5: case 0xBA:
      return true;
    default:
      break;
  }
  return c >= 0xC0 && c != 0xD7 && c != 0xF7;
}

bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

std::uint32_t tickCount60() noexcept {
  return static_cast<std::uint32_t>(clockSource() * ticksPerSecond / 1000);
}

std::uint32_t ticksSince(std::uint32_t earlier) noexcept { return tickCount60() - earlier; }

std::uint32_t doubleClickTicks() noexcept { return doubleClickMilliseconds * ticksPerSecond / 1000; }

void waitTicks(std::uint32_t ticks) noexcept {
  std::this_thread::sleep_for(std::chrono::milliseconds(std::uint64_t{ticks} * 1000 / ticksPerSecond));
}

bool pollUserBreak(bool force, std::int32_t interval, std::int32_t /*arg*/) noexcept {
  if (breakPending && force) return runBreakTest();
  if (interval < 0) return false;
  const std::uint32_t now = tickCount60();
  const auto distance = static_cast<std::int32_t>(now - lastPoll);
  const std::int64_t absolute = std::llabs(static_cast<std::int64_t>(distance));
  if (absolute <= interval) return false;
  lastPoll = now;
  return runBreakTest();
}

void setUserBreakPending(bool pending) noexcept { breakPending = pending; }

bool userBreakPending() noexcept { return breakPending; }

void setUserBreakTest(bool (*test)()) noexcept { breakTest = test; }

void beep() noexcept {}

std::int32_t takeTrailingNumber(shortstr& s) noexcept {
  if (!charsetIsText(s.charset())) s.convertCharset(csAnsi);
  int end = s.length();
  if (end < 2 || !isDigit(s.at(end))) return 0;
  // The digits run back to the second character at most.
  int start = end;
  while (start > 2 && isDigit(s.at(start - 1))) --start;
  std::int64_t value = 0;
  for (int i = start; i <= end; ++i) {
    value = value * 10 + (s.at(i) - '0');
    if (value > INT32_MAX) value = INT32_MAX;
  }
  int cut = start;  // 1-based position of the first character removed
  while (cut > 2 && s.at(cut - 1) == ' ') --cut;
  s.setLength(cut - 1);
  return static_cast<std::int32_t>(value);
}

bool isAlphaChar(std::uint8_t c, std::uint8_t set) noexcept {
  if (!charsetIsText(set)) return false;
  if (set == csNative) c = nativeToAnsiTable().mapChar(c);
  return isAnsiLetter(c);
}

int stripAccelerator(shortstr& s) noexcept {
  const int amp = s.findChar('&', csNeutral);
  if (amp > 0) s.remove(amp, 1);
  const int tab = s.findChar('\t', csNeutral);
  if (tab == 0) return 0;
  s.setLength(tab - 1);
  return s.length();
}

int findListSeparator(const shortstr& s) noexcept {
  const int comma = s.findChar(',', csNeutral);
  if (comma > 0) return comma;
  return s.findChar('/', csNeutral);
}

bool isListSeparatorAt(int position, const shortstr& s) noexcept {
  const std::uint8_t c = s.at(position);
  return c == ',' || c == '/';
}

void setMillisecondClock(std::uint64_t (*clock)()) noexcept {
  clockSource = clock ? clock : monotonicMilliseconds;
}
