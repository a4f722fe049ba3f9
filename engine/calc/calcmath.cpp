/*
 * Supplies clock, date-order, numeric and system figures to calculations. The numeric dispatcher
 * replaces many undefined results with fixed values, so a bad argument there need not produce NaN.
 * System queries fill a value and report through their result whether they answered; they read the
 * run's globals, which may be absent, and the kernel's memory counts.
 */
#include "engine/calc/calcmath.h"

#include <sys/sysinfo.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "engine/base/charset.h"
#include "engine/base/config.h"
#include "engine/base/datetime.h"
#include "engine/base/fval.h"
#include "engine/base/stubs.h"

void currentDateTime(daterec& out) {
  out.clear();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // On failure out stays as clear() left it, with none of the fields below filled.
  if (localtime_r(&now, &local) == nullptr) return;
  // The C library counts years from 1900 and months from 0, so 124 and 0 become year 2024, month
  // 1.
  out.year = static_cast<decltype(out.year)>(local.tm_year + 1900);
  out.month = static_cast<decltype(out.month)>(local.tm_mon + 1);
  out.day = static_cast<decltype(out.day)>(local.tm_mday);
  out.hour = static_cast<decltype(out.hour)>(local.tm_hour);
  out.minute = static_cast<decltype(out.minute)>(local.tm_min);
  out.second = static_cast<decltype(out.second)>(local.tm_sec);
  out.hundredths = 0;
  out.hasDate = true;
  out.hasTime = true;
  out.hasSeconds = true;
  out.hasHundredths = false;
}

bool shortDateIsMonthFirst(const shortstr& shortDate) {
  // Positions start at 1. Year letters and separators are passed over, so "yyyy-MM-dd" is month
  // first and "dd.MM.yyyy" is not.
  for (int i = 1; i <= shortDate.length(); ++i) {
    const std::uint8_t c = charToUpper(shortDate.at(i), csAnsi);
    if (c == 'M') return true;
    if (c == 'D') return false;
  }
  return true;
}

namespace {
constexpr int shortDateCapacity = 80;
}  // namespace

bool isMonthBeforeDay() {
  // One byte more than the capacity handed to regRead, and zero-filled, so a full-length setting
  // still ends in a zero.
  char buffer[shortDateCapacity + 1] = {};
  std::uint16_t type = 0;
  const shortstr section(15, "intl", csAnsi);
  const shortstr key(15, "sShortDate", csAnsi);
  const std::int32_t n = configStore::regRead(section, key, type, buffer, shortDateCapacity, false);
  shortstr text(shortDateCapacity, csAnsi);
  // When nothing is read the text stays empty, which counts as month first.
  if (n > 0) text.assignCString(buffer, csAnsi);
  return shortDateIsMonthFirst(text);
}

double mathPow(double x, double y) { return std::pow(x, y); }
double mathLog(double x) { return std::log(x); }

namespace {
// The finite test is needed because floor of infinity equals infinity.
bool isWhole(double y) { return std::isfinite(y) && std::floor(y) == y; }
}  // namespace

double evalMathFunction(int code, double x, double y) {
  switch (code) {
    case mathPower:
      // pow would give NaN here: -8 to the power 0.5 answers 0, while -2 to the power 3 is still
      // -8.
      if (x < 0 && !isWhole(y)) return 0;
      return mathPow(x, y);
    case mathSquareRoot:
      // The sign is dropped, so -9 gives 3.
      return std::sqrt(std::fabs(x));
    case mathCompound:
      // x is a percentage: 5 over 10 periods is 1.05 to the power 10, about 1.63.
      return mathPow(1 + x / 100, y);
    case mathExp:
      return std::exp(x);
    case mathLn:
      // A large negative number stands in for the minus infinity or NaN of the library.
      return x <= 0 ? -calcHugeNumber : mathLog(x);
    case mathLog10:
      return x <= 0 ? -calcHugeNumber : mathLog(x) * calcLog10E;
    case mathSin:
      return std::sin(x);
    case mathCos:
      return std::cos(x);
    case mathTan:
      return std::tan(x);
    case mathAsin:
      return x < -1 || x > 1 ? 0 : std::asin(x);
    case mathAcos:
      return x < -1 || x > 1 ? 0 : std::acos(x);
    case mathAtan:
      return std::atan(x);
    case mathAtan2:
      // The angle of (x, y) with x the sine side, as the library's atan2(x, y): the
      // true angle on the axes as well (y = 0 gives ±90 degrees, not 0).
      return std::atan2(x, y);
    case mathMod:
      // The result takes the sign of x: -7 and 3 give -1. A zero divisor answers 0 where fmod
      // would give NaN.
      return y == 0 ? 0 : std::fmod(x, y);
    case mathFactorial: {
      double r = std::round(x);  // halves away from zero
      // The negated test turns both negative numbers and NaN into 0, whose factorial is 1. The
      // limit below keeps the product within a double; 2.5 rounds to 3 and gives 6.
      if (!(r >= 0)) r = 0;
      if (r > factorialLimit) r = factorialLimit;
      double f = 1;
      for (int i = 2; i <= static_cast<int>(r); ++i) f *= i;
      return f;
    }
    default:
      return x;
  }
}

namespace {

enum sysQuery : int {
  sysMouse = 100,
  sysPrinter = 101,
  sysEngineFlag = 102,
  sysScreenX = 104,
  sysScreenY = 105,
  sysAvailMemory = 106,
  sysTotalMemory = 107,
  sysMemoryLoad = 108,
  sysAvailVirtual = 109,
  sysProcessor = 110,
  sysDialogX = 120,
  sysDialogY = 121,
  sysSecondFlag = 200,
  sysParentText = 201,
  sysGlobalPath = 202,
  sysThirdFlag = 203,
};

// Larger figures stop at 2147483647 instead of wrapping to a negative number.
std::int32_t clamp32(unsigned long long v) {
  const auto limit = static_cast<unsigned long long>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(v > limit ? limit : v);
}

bool memoryFigure(int n, std::int32_t& out) {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return false;
  // sysinfo reports memory in blocks of mem_unit bytes; a unit of 0 is taken as 1. The products
  // are formed in 64 bits before clamping.
  const unsigned long long unit = info.mem_unit == 0 ? 1 : info.mem_unit;
  const unsigned long long total = info.totalram * unit;
  const unsigned long long avail = info.freeram * unit;
  switch (n) {
    case sysAvailMemory:
      out = clamp32(avail);
      return true;
    case sysTotalMemory:
      out = clamp32(total);
      return true;
    case sysMemoryLoad:
      // With 8 GB in total and 2 GB free this is 75. A total of zero is caught before the
      // division.
      out = total == 0 ? 0 : static_cast<std::int32_t>((total - avail) * 100 / total);
      return true;
    case sysAvailVirtual:
      out = clamp32(avail + info.freeswap * unit);
      return true;
    default:
      return false;
  }
}

}  // namespace

bool evalSysFunction(int n, fval& out) {
  runGlobals* globals = runGlobals::current();
  switch (n) {
    case sysMouse:
      out.setInteger(0);
      return true;
    case sysPrinter:
      // Nothing stops the case after this call, so it relies on raiseStub not returning; control
      // would otherwise run into the next query.
      raiseStub("ixPRIgetPrinterName");
    case sysEngineFlag:
      out.setInteger(globals != nullptr ? globals->openModeFlag1 : 0);
      return true;
    case sysScreenX:
      out.setInteger(sysScreenWidth);
      return true;
    case sysScreenY:
      out.setInteger(sysScreenHeight);
      return true;
    case sysAvailMemory:
    case sysTotalMemory:
    case sysMemoryLoad:
    case sysAvailVirtual: {
      std::int32_t v = 0;
      // A failed reading is still an answered query, with the value 0.
      if (!memoryFigure(n, v)) v = 0;
      out.setInteger(v);
      return true;
    }
    case sysProcessor:
      return false;
    case sysDialogX:
      out.setInteger(sysDialogUnitX);
      return true;
    case sysDialogY:
      out.setInteger(sysDialogUnitY);
      return true;
    case sysSecondFlag:
      out.setInteger(globals != nullptr ? globals->openModeFlag2 : 0);
      return true;
    case sysParentText:
      // The engine's window has no parent in the driver: the flag is never set.
      out.setEmptyString();
      return true;
    case sysGlobalPath: {
      shortstr path(255, csNeutral);
      if (globals != nullptr) path.assignCString(globals->profileFile.c_str(), csNeutral);
      out.setString(path);
      return true;
    }
    case sysThirdFlag:
      // Answers the flag and leaves the value as it is.
      return globals != nullptr && globals->modeBytes[0] != 0;
    default:
      return false;
  }
}
