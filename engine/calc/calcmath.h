// The leaf routines behind some calculation functions and the date code: the current
// date and time, the short-date order, the numeric functions that the evaluator
// dispatches by function code, and the sys(n) system queries. They take plain numbers
// or a value to fill and know nothing of the evaluator's stack.
//
// Linux facts behind the system queries (the driver has no display and no Windows
// kernel to ask):
//   100        a mouse: 0 (a driver has no pointer device)
//   104, 105   screen width and height: the constants 1024 and 768
//   106..109   memory figures from sysinfo(2): free RAM, total RAM, the load as the
//              used share of RAM in percent, free RAM plus free swap; each in bytes,
//              cut to the 32-bit range
//   110        processor class: a Linux machine names no 386/486/586 type, so the
//              query answers false
//   120, 121   dialog base units: the constants 8 and 16
// The short-date order is read from the settings store (section "intl", value
// "sShortDate"), the stand-in of the Windows profile.
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"

class fval;
struct daterec;

// Function codes that evalMathFunction knows.
enum mathCode : int {
  mathPower = 30,
  mathSquareRoot = 31,
  mathCompound = 32,
  mathExp = 58,
  mathLn = 59,
  mathLog10 = 60,
  mathSin = 61,
  mathCos = 62,
  mathTan = 63,
  mathAsin = 64,
  mathAcos = 65,
  mathAtan = 66,
  mathAtan2 = 67,
  mathMod = 68,
  mathFactorial = 74,
};

inline constexpr double calcHugeNumber = 1e100;
inline constexpr double calcPi = 3.141592653589793;
inline constexpr double calcLog10E = 0.4342944819032518;
inline constexpr int factorialLimit = 100;

// Today and now from the local clock: date, time and seconds flags set, hundredths 0
// and its flag clear.
void currentDateTime(daterec& out);

// Whether a short-date text names the month first: upper-cased and scanned from the
// start, an "M" before any "D" gives true, a "D" first false, neither true.
bool shortDateIsMonthFirst(const shortstr& shortDate);
// The same for the short-date setting of the settings store (empty when absent).
bool isMonthBeforeDay();

// The numeric function of `code` (mathCode) on x and y; other codes give x.
double evalMathFunction(int code, double x, double y);
double mathPow(double x, double y);
double mathLog(double x);

// Sets the value for system query n and answers true; false for an unknown n (the
// value is then left as it is). Query 101 raises the stub of the printer routine.
bool evalSysFunction(int n, fval& out);

// The fixed figures of a driver without a display (see the header comment).
inline constexpr std::int32_t sysScreenWidth = 1024;
inline constexpr std::int32_t sysScreenHeight = 768;
inline constexpr std::int32_t sysDialogUnitX = 8;
inline constexpr std::int32_t sysDialogUnitY = 16;
