// The driver's string table: every text the engine and the driver show, name or parse,
// compiled in as one table of id -> text.
//
// - Ids are 16-bit (1..65535). An engine error number is the id of its message
//   (errors.h); other ranges hold interface words, separators, format texts, names of
//   # variables and the driver's own texts (31000 onward).
// - Texts are Windows ANSI (cp1252) bytes without a terminator of their own inside,
//   so they load into short strings as set 2. Bytes above 127 are written as escapes.
// - "$" marks a placeholder, "//" a line break in messages; both are kept as they are
//   here and handled by the code that shows the text.
// - An id the table lacks loads as the empty text.
//
// Adding texts: put the entry into the table in enginetexts.cpp at its place in id
// order (the build fails when the ids are not strictly ascending), and, when code
// refers to it by name, add a constant below or an error number in errors.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/shortstr.h"

struct engineTextEntry {
  std::uint16_t id;
  const char* text;  // NUL-terminated cp1252
};

// The whole table in ascending id order.
const engineTextEntry* engineTextTable() noexcept;
std::size_t engineTextCount() noexcept;

// The text with the given id, or null when the table has none.
const char* engineText(int id) noexcept;

// Loads text id into out as the system's string loader does: out's capacity is the
// buffer size, so at most capacity - 1 characters arrive; the length becomes the
// number of characters copied (0 when the id does not exist) and the set becomes 2.
// Returns that number.
int loadResString(int id, shortstr& out) noexcept;
// loadResString, then convertCharset to the given set.
int loadResStringCs(int id, shortstr& out, std::uint8_t set) noexcept;
// As loadResString (the configuration store loads its section names with it).
int loadResText(int id, shortstr& out) noexcept;

// Ids of texts that code names. Error messages have their constants in errors.h.
inline constexpr int txtSoftwareKey = 70;         // "Software\VELUN\"
inline constexpr int txtNationalOrdering = 71;    // section of the national order
inline constexpr int txtCharmapsFolder = 335;
inline constexpr int txtLibraryExtension = 455;   // "LBR"
inline constexpr int txtSeparators2 = 660;        // ".,"
inline constexpr int txtYes = 700;                // "&Yes"
inline constexpr int txtNo = 701;                 // "&No"
inline constexpr int txtMonthAbbreviations = 702;
inline constexpr int txtHashLetters = 703;        // "PRDSTFL"
inline constexpr int txtHashNames2 = 704;
inline constexpr int txtDateFormat = 707;
inline constexpr int txtTimeFormat = 708;
inline constexpr int txtOk = 709;
inline constexpr int txtCancel = 710;
inline constexpr int txtSeparators = 712;         // ".,,.//"
inline constexpr int txtJstOptions = 716;
inline constexpr int txtHashNames1 = 717;
inline constexpr int txtAm = 718;
inline constexpr int txtPm = 719;
inline constexpr int txtOrdinalSuffixes = 720;
inline constexpr int txtNationalOrder1 = 760;     // first default national-order entry
inline constexpr int txtWorkingReading = 9100;    // "Reading in records..."
inline constexpr int txtWorkingSorting = 9101;    // "Sorting..."
inline constexpr int txtLongDateTimeFormat = 15102;
inline constexpr int txtSlotsTable = 25011;       // "#SLOTS"
inline constexpr int txtIndexesTable = 25012;     // "#INDEXES"
inline constexpr int txtNullWord = 25015;         // "NULL"
inline constexpr int txtLocalisationFile = 29500; // "Local~VELUNLOC.DF1"
inline constexpr int txtFallbackLanguage = 29501; // "English"
inline constexpr int txtCurrLangSlot = 29503;
inline constexpr int txtLangDataSlot = 29504;
inline constexpr int txtProductName = 31000;      // "VELUN": title of every message box
inline constexpr int txtQualifierName = 31007;    // "VELUN"
inline constexpr int txtDriverVersion = 31016;    // "Version 1.0"
inline constexpr int txtDriverProduct = 31017;    // "VELUN ODBC"
inline constexpr int txtStubCall = 31101;         // "VELUN ODBC Driver - unexpected call to stub "
