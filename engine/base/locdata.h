// Localisation data: everything the engine says or sorts in a language-dependent way.
//
// The localisation object LOCdata holds the national sort order and its rank table,
// the number separators, the words Yes, No, OK, Cancel, True, False, AM, PM, On and
// Off, and the day and month names. It is built when the driver is loaded (with the
// national order of the configuration, charset.h and config.h) and then tries to read
// the current language's record from the localisation data file, an engine data file
// "Local/VELUNLOC.DF1" below the driver's folder (text 29500 "Local~VELUNLOC.DF1").
// When that fails it goes on with built-in texts of the string table.
//
// The localisation data file
// --------------------------
//   slot CURRLANG   one record; field 1: the current language's name
//   slot LANGDATA   one record per language; field 1: the language's name, fields
//                   2 to 57: its items (character fields, in the data file's set 1)
// Names are compared upper-cased. Field 2 is the national order as 512 hexadecimal
// digits, two per code 0..255. Fields 3, 4, 5, 6, 56 and 57 are one character each;
// field 55 is the date-separator text (at most 15 characters are kept).
//
// Items (field numbers of LANGDATA) and their built-in texts while nothing is loaded:
//   1        the language                        none (error 29509)
//   2        national sort order                 the configured order
//   3, 4, 5  decimal character, thousands and    text 712 ".,,.//", characters 1, 2, 3
//            third separator
//   6        one character (only its length is checked)   none
//   7, 8     "&Yes", "&No"                       texts 700, 701
//   9, 10    "OK", "Cancel"                      texts 709, 710
//   11, 12   "True", "False"                     texts 782, 783
//   13..19   short day names Monday..Sunday      texts 380..386
//   20..26   day names                           texts 733..739
//   27..38   short month names                   three letters each of text 702
//   39..50   month names                         texts 721..732
//   51, 52   "AM", "PM"                          texts 718, 719
//   53, 54   "On", "Off"                         texts 780, 781
//   55       date-separator text                 none
//   56, 57   two further separator characters    none
// getItem(2) gives the 255 bytes 1..255 of the national order in use (the whole
// order does not fit a short string as hexadecimal text; byte 0 is always 0).
//
// The data file is reached through locDataSource, which the data-file layer
// implements and makes through its object factory (objectFactory::newLocSource,
// engineservices.h); while no factory makes one, load falls back at once.
//
// Not thread-safe: one localisation object for the process; the driver serialises
// its calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/shortstr.h"

// What loading the localisation data needs of an engine data file.
class locDataSource {
 public:
  virtual ~locDataSource() = default;
  // Opens the data file read-only; name and folder as diskfile::openSearch takes them
  // (searchPathFolder or null). 0 or an error number.
  virtual errnum open(const char* name, const char* folder) = 0;
  // Whether the file has a slot (file class) of that name (set 2 text). 0 or an error.
  virtual errnum findSlot(const shortstr& name, bool& found) = 0;
  // Starts reading the records of the slot in their order. 0 or an error.
  virtual errnum openSlot(const shortstr& name) = 0;
  // Moves to the next record (the first after openSlot): 0; stNoMore (22) after the
  // last; or an error.
  virtual errnum nextRecord() = 0;
  // The character value of field n (1-based) of the current record, as bytes of the
  // data file's set 1. 0 or an error.
  virtual errnum field(int n, std::string& out) = 0;
  // Ends the reading of the slot's records (nothing when none is going on).
  virtual void closeSlot() noexcept = 0;
  // Closes the file.
  virtual void close() noexcept = 0;
};

// One localisation item: its characters in set 1.
class locItem {
 public:
  // The string converted to set 1 (a copy; the argument is unchanged). 0, or 1109
  // when memory fails.
  errnum set(const shortstr& text) noexcept;
  // Takes bytes that are already in set 1. 0 or 1109.
  errnum setBytes(std::string_view text) noexcept;
  // At most out's capacity characters; out's set becomes 1.
  void get(shortstr& out) const noexcept;
  const std::string& text() const noexcept { return text_; }
  void clear() noexcept { text_.clear(); }

 private:
  std::string text_;
};

class LOCdata {
 public:
  static constexpr int itemCount = 58;  // items 1..57; 0 is not used
  static constexpr int firstField = 2;
  static constexpr int lastField = 57;
  static constexpr int orderHexLength = 512;
  static constexpr int dateSeparatorCapacity = 15;

  // Empty language list and items; the national order built from the configuration
  // store (writing the default entries on first use) and the rank table derived.
  LOCdata();
  ~LOCdata();
  LOCdata(const LOCdata&) = delete;
  LOCdata& operator=(const LOCdata&) = delete;

  // Reads the localisation data file through the installed factory's object, or
  // through `source`. Returns 0 when the current language's record was read (the
  // loaded flag is then set), else the error that made it fall back: the language
  // list then holds only text 29501 "English", current, and the built-in texts serve.
  // Callers of the engine ignore the result.
  errnum load();
  errnum load(std::unique_ptr<locDataSource> source);

  // Item n converted to `set`; when not loaded, its built-in text. Raises 29509
  // "Internal error: Invalid field number in localisation database" for a number
  // outside 1..57 and, while nothing is loaded, for an item without a built-in text.
  // With `strip`, items 7 and 8 lose their first "&" and are upper-cased.
  void getItem(int n, shortstr& out, std::uint8_t set, bool strip) const;

  const std::uint8_t* sortTable() const noexcept { return order_; }
  const std::uint8_t* rankTable() const noexcept { return rank_; }

  // rank[c] = the 0-based position of the first occurrence of c in bytes 0..254 of
  // the order (so code 0 gives 0), 255 when c does not occur there.
  static void deriveTables(const std::uint8_t order[256], std::uint8_t rank[256]) noexcept;

  // Frees the data file object and clears the loaded flag.
  void close() noexcept;

  // The language list (names in set 1).
  errnum addLanguage(const shortstr& name) noexcept;
  void clearLanguages() noexcept;
  // The name at `cursor` (start with 0), advancing the cursor: 0, or 1 when the list
  // is used up (out then empty).
  int nextLanguage(shortstr& out, int& cursor) const noexcept;
  // The current language's name (empty when there is none).
  void currentLanguage(shortstr& out) const noexcept;

  bool loaded() const noexcept { return loaded_; }

 private:
  errnum readFile(locDataSource& source);
  errnum loadLangRecord(locDataSource& source);
  void fallBack() noexcept;

  std::unique_ptr<locDataSource> source_;
  std::vector<std::string> languages_;
  int current_ = -1;
  locItem items_[itemCount];
  std::uint8_t order_[256];
  std::uint8_t rank_[256];
  bool loaded_ = false;
};

// The process's localisation object (null until the engine has made one).
LOCdata* localisation() noexcept;
void setLocalisation(LOCdata* data) noexcept;

// Whether the notation may use the numbered item `code`: true for 60, 64, 68, 69, 71,
// 72, 79, 87, 108, 146, 149, 156, 319 and 491; for 109..112, 115, 116, 118..120, 125,
// 126, 153, 954 and 955 the value of notationExtraCodes(); false for all others.
bool notationCodeAvailable(std::int16_t code) noexcept;
bool& notationExtraCodes() noexcept;
