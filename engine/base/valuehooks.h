// What the value layer (typed values, dates, field references) asks of the layers
// built on top of it: localisation texts, the channel's display settings, the clock,
// engine item names, libraries and class scopes, and the current data context.
//
// Those layers are built later than the values and each of them answers a different
// question, so every question is one replaceable function pointer in valueHooks().
// A layer installs its own function when it starts and may put the default back with
// resetValueHooks(). Each default answers the way the driver does while that layer is
// absent:
//
//   localisedItem        the built-in texts of the localisation object (string table
//                        texts 700, 701, 709, 710, 782, 783, 380-386, 733-739, 702,
//                        721-732, 718, 719, 780, 781, 712) converted to set 1; an item
//                        without a built-in text raises error 29509
//   displayFormat        the four formats the channel loads at construction (texts
//                        707, 708, 681/680 and 15102)
//   significantDigits    12
//   libraryCenturyBase   0: no application library, so no century base of its own
//   currentDateTime      the local time of the system clock
//   isMonthBeforeDay     false: the day comes first (the settings store of this
//                        system has no short-date setting)
//   item names           no item texts: code -999, empty value text, nothing found
//   libraries            no open libraries, no class answers a task-variable scope or
//                        a superclass, no instance has a superclass instance
//   currentScope         the empty scope (no current data context)
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"

struct daterec;
struct frefscope;
class tqappfile;
class superinst;

// Localisation item numbers the value layer reads (the numbering of the
// localisation object).
inline constexpr int locYes = 7;
inline constexpr int locNo = 8;
inline constexpr int locDayAbbrev1 = 13;    // 13..19: Mon..Sun
inline constexpr int locDayName1 = 20;      // 20..26: Monday..Sunday
inline constexpr int locMonthAbbrev1 = 27;  // 27..38: JAN..DEC
inline constexpr int locMonthName1 = 39;    // 39..50: January..December
inline constexpr int locAm = 51;
inline constexpr int locPm = 52;

// Which of the channel's four display formats.
enum displayFormatKind : int {
  fmtDate = 0,          // date subtypes 0..2
  fmtTime = 1,          // subtype 6
  fmtDateTime = 2,      // subtypes 3..5
  fmtLongDateTime = 3,  // subtype 7
};

struct valueHookTable {
  // Item n as text in set 1, cut to out's capacity. With strip, items 7 and 8 lose
  // their first "&" and are upper-cased. An item number without a text raises.
  void (*localisedItem)(int item, shortstr& out, bool strip);
  // The uncompiled text of one of the four display formats.
  void (*displayFormat)(int which, shortstr& out);
  // Significant digits of floating numbers turned into text.
  int (*significantDigits)();
  // The current application library's century-start year; 0 or below: none.
  int (*libraryCenturyBase)();
  // Today and now, all four part flags set.
  void (*currentDateTime)(daterec& out);
  // Whether the system's short-date order names the month before the day.
  bool (*isMonthBeforeDay)();

  // Engine item names (item n is an item of the engine's item table).
  std::int32_t (*itemCode)(int n);
  void (*itemValueText)(int n, shortstr& out);
  bool (*findItemByCode)(int low, int high, std::int32_t code, int& n);
  bool (*findItemByValueText)(int low, int high, const shortstr& text, int& n);

  // Libraries and class scopes.
  bool (*isOpenLibrary)(const tqappfile* owner);
  // The task-variable scope of class `ident` of library `owner`; false for none.
  bool (*classTaskVarsScope)(tqappfile* owner, std::int32_t ident, tqappfile*& library,
                             std::int32_t& scopeIdent);
  // The superclass of class `ident` of library `owner`; false for none.
  bool (*classSuperclass)(tqappfile* owner, std::int32_t ident, tqappfile*& library,
                          std::int32_t& superIdent);
  // The superclass instance of an instance record, with its owner and class ident;
  // false when there is none.
  bool (*instanceSuper)(superinst* instance, superinst*& next, tqappfile*& owner,
                        std::int32_t& ident);

  // The scope of the current task's data context.
  void (*currentScope)(frefscope& out);
};

// The installed hooks. Layers assign their members; never null.
valueHookTable& valueHooks();
// Every hook back to its default.
void resetValueHooks();

// The defaults, for layers that want to fall back to them.
void builtinLocalisedItem(int item, shortstr& out, bool strip);
void builtinDisplayFormat(int which, shortstr& out);
void systemDateTime(daterec& out);
