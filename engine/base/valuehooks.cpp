// Default answers of the value layer's hooks; see valuehooks.h.
#include "engine/base/valuehooks.h"

#include <ctime>

#include "engine/base/datetime.h"
#include "engine/base/enginetexts.h"
#include "engine/base/errors.h"
#include "engine/base/fref.h"

namespace {

// Built-in texts of the localisation items while no localisation data is loaded.
int builtinTextOf(int item) {
  // Tested in order, item by item and range by range. Offsets select within a run of texts: item
  // 15 is the third day abbreviation and gives 380 + (15 - 13) = 382.
  if (item == locYes) return txtYes;
  if (item == locNo) return txtNo;
  if (item == 9) return txtOk;
  if (item == 10) return txtCancel;
  if (item == 11) return 782;  // "True"
  if (item == 12) return 783;  // "False"
  if (item >= locDayAbbrev1 && item <= 19) return 380 + (item - locDayAbbrev1);
  if (item >= locDayName1 && item <= 26) return 733 + (item - locDayName1);
  if (item >= locMonthName1 && item <= 50) return 721 + (item - locMonthName1);
  if (item == locAm) return txtAm;
  if (item == locPm) return txtPm;
  if (item == 53) return 780;  // "On"
  if (item == 54) return 781;  // "Off"
  // 0 doubles as "no text"; builtinLocalisedItem turns it into error errLocFieldNumber. Items 3 to
  // 5 and 27 to 38 also end here, because that function cuts them out of packed texts before
  // asking.
  return 0;
}

int defaultSignificantDigits() { return 12; }
int defaultCenturyBase() { return 0; }
bool defaultMonthBeforeDay() { return false; }
std::int32_t defaultItemCode(int) { return -999; }
void defaultItemValueText(int, shortstr& out) { out.setLength(0); }
bool defaultFindItemByCode(int, int, std::int32_t, int& n) {
  n = 0;
  return false;
}
bool defaultFindItemByValueText(int, int, const shortstr&, int& n) {
  n = 0;
  return false;
}
bool defaultIsOpenLibrary(const tqappfile*) { return false; }
// Serves both classTaskVarsScope and classSuperclass. The outputs are cleared even though the
// answer is false, so a caller never reads stale values.
bool defaultClassScope(tqappfile*, std::int32_t, tqappfile*& library, std::int32_t& ident) {
  library = nullptr;
  ident = 0;
  return false;
}
bool defaultInstanceSuper(superinst*, superinst*& next, tqappfile*& owner,
                          std::int32_t& ident) {
  next = nullptr;
  owner = nullptr;
  ident = 0;
  return false;
}
void defaultCurrentScope(frefscope& out) { out = frefscope(); }

valueHookTable defaults() {
  valueHookTable t;
  t.localisedItem = builtinLocalisedItem;
  t.displayFormat = builtinDisplayFormat;
  t.significantDigits = defaultSignificantDigits;
  t.libraryCenturyBase = defaultCenturyBase;
  t.currentDateTime = systemDateTime;
  t.isMonthBeforeDay = defaultMonthBeforeDay;
  t.itemCode = defaultItemCode;
  t.itemValueText = defaultItemValueText;
  t.findItemByCode = defaultFindItemByCode;
  t.findItemByValueText = defaultFindItemByValueText;
  t.isOpenLibrary = defaultIsOpenLibrary;
  t.classTaskVarsScope = defaultClassScope;
  t.classSuperclass = defaultClassScope;
  t.instanceSuper = defaultInstanceSuper;
  t.currentScope = defaultCurrentScope;
  return t;
}

}  // namespace

valueHookTable& valueHooks() {
  // Built on the first call, so the hooks are ready whenever they are first asked for. The
  // reference lets layers assign members in place.
  static valueHookTable table = defaults();
  return table;
}

// Overwrites the one shared table, so references obtained earlier stay valid, but the functions
// installed by every layer are dropped, not just the caller's.
void resetValueHooks() { valueHooks() = defaults(); }

void builtinLocalisedItem(int item, shortstr& out, bool strip) {
  shortstr text(255);
  if (item >= locMonthAbbrev1 && item <= 38) {
    shortstr months(255);
    loadResString(txtMonthAbbreviations, months);
    // The twelve abbreviations are packed three characters each into one text, and positions count
    // from 1: item 29 starts at (29 - 27) * 3 + 1 = 7 and takes characters 7 to 9.
    text.assignSub(months, (item - locMonthAbbrev1) * 3 + 1, 3);
  } else if (item >= 3 && item <= 5) {
    shortstr separators(255);
    loadResString(txtSeparators, separators);
    // Items 3, 4 and 5 are the first, second and third character of the separator text.
    text.assignSub(separators, item - 2, 1);
  } else {
    const int id = builtinTextOf(item);
    if (id == 0) raiseError(errLocFieldNumber);
    loadResString(id, text);
  }
  if (strip && (item == locYes || item == locNo)) {
    // Only the first "&" goes; upper-casing happens whether or not one was found.
    const int amp = text.findChar('&', csAnsi);
    if (amp > 0) text.remove(amp, 1);
    text.toUpper();
  }
  // Converted last, so the cutting and the "&" search above work on the text as loaded.
  text.convertCharset(csNative);
  out.assign(text);
}

void builtinDisplayFormat(int which, shortstr& out) {
  shortstr text(255);
  switch (which) {
    case fmtDate:
      loadResStringCs(txtDateFormat, text, csNative);
      // Only the date format has a fallback for an empty text. It asks the installed hook, not the
      // default, so a layer's month order is respected.
      if (text.empty())
        text.assignCString(valueHooks().isMonthBeforeDay() ? "m D Y" : "D m Y", csNeutral);
      break;
    case fmtTime:
      loadResStringCs(txtTimeFormat, text, csNative);
      break;
    case fmtDateTime:
      loadResStringCs(valueHooks().isMonthBeforeDay() ? 681 : 680, text, csNative);
      break;
    // Takes fmtLongDateTime and also any number outside the enum.
    default:
      loadResString(txtLongDateTimeFormat, text);
      break;
  }
  out.assign(text);
}

void systemDateTime(daterec& out) {
  out.clear();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &tm);
  out.year = static_cast<std::int16_t>(tm.tm_year + 1900);
  out.month = static_cast<std::int8_t>(tm.tm_mon + 1);
  out.day = static_cast<std::int8_t>(tm.tm_mday);
  out.hour = static_cast<std::int8_t>(tm.tm_hour);
  out.minute = static_cast<std::int8_t>(tm.tm_min);
  // The C library may report second 60 for a leap second; it is held at 59.
  out.second = static_cast<std::int8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  // Nanoseconds to hundredths, cut and not rounded: 987654321 gives 98, so the value stays within
  // 0 to 99.
  out.hundredths = static_cast<std::int8_t>(ts.tv_nsec / 10000000);
  out.hasDate = out.hasTime = out.hasSeconds = out.hasHundredths = 1;
}
