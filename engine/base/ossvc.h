// Operating-system services of the engine: ticks, waits, the user-break poll and a few
// tests on characters and menu-style texts.
//
// Time is counted in ticks of 1/60 second, taken from the monotonic clock (so it
// never jumps with the wall clock) and held in 32 bits, so it wraps; differences are
// taken unsigned. The lock retries wait in ticks, and the sorts and search loops poll
// for a user break between records; in the driver the break test never reports a
// break (testUserBreak, stubs.h).
//
// The engine's keyboard-state family is not carried: nothing in the driver asks for
// it.
//
// Not thread-safe: the last-poll time and the break-pending flag are process-wide;
// the driver serialises its calls (driverlock.h).
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"

inline constexpr std::uint32_t ticksPerSecond = 60;

// The current tick count.
std::uint32_t tickCount60() noexcept;
// Ticks elapsed since an earlier tick count (unsigned difference, so a wrap between
// the two counts is harmless).
std::uint32_t ticksSince(std::uint32_t earlier) noexcept;
// The double-click time in ticks. There is no pointer to click inside the driver; the
// usual 500 ms gives 30.
std::uint32_t doubleClickTicks() noexcept;
// Sleeps for the given number of ticks (without spinning).
void waitTicks(std::uint32_t ticks) noexcept;

// The user-break poll. With the break-pending flag set and force given, the break test
// runs at once. Otherwise a negative interval gives false; when no more than
// `interval` ticks have passed since the last poll (distance taken in both directions,
// so a wrapped counter also lets the test run) the result is false without a test;
// else the last-poll time becomes now and the break test runs. `arg` is passed by the
// callers for the break test and is not used by it.
bool pollUserBreak(bool force, std::int32_t interval, std::int32_t arg) noexcept;
// The break-pending flag.
void setUserBreakPending(bool pending) noexcept;
bool userBreakPending() noexcept;
// The break test that pollUserBreak runs; null restores testUserBreak (stubs.h).
void setUserBreakTest(bool (*test)()) noexcept;

// The default beep. The driver runs inside other programs without a console of its
// own, so nothing sounds.
void beep() noexcept;

// When s ends in a digit: removes the trailing digits and the blanks before them
// (never the first character) and returns their value (saturating at 2147483647);
// else returns 0 and leaves s unchanged. A string whose set is not text is converted
// to set 2 first.
std::int32_t takeTrailingNumber(shortstr& s) noexcept;

// Whether c is a letter of Windows ANSI (cp1252) for sets 1 to 3; a character of set 1
// is converted to set 2 before the test. False for other sets.
bool isAlphaChar(std::uint8_t c, std::uint8_t set) noexcept;

// Removes the first "&"; when s holds a tab, cuts s before the tab and returns the
// new length; else returns 0.
int stripAccelerator(shortstr& s) noexcept;

// The 1-based position of the first ",", else of the first "/", else 0.
int findListSeparator(const shortstr& s) noexcept;
// True when the character at the 1-based position is "," or "/" (false outside the
// text).
bool isListSeparatorAt(int position, const shortstr& s) noexcept;

// Test support: the millisecond clock behind the ticks; null restores the monotonic
// clock.
void setMillisecondClock(std::uint64_t (*clock)()) noexcept;
