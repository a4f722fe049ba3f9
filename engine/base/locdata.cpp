/*
 * Reads the current language's texts, separators and sort order from the localisation data file
 * and hands them out by item number, with built-in string-table texts as the substitute. A load
 * first closes the previous source, then finds the current language's name, walks the language
 * records and takes the items from the first record with that name. Success sets loaded_, which
 * getItem consults to choose between file items and built-in texts; failure leaves a list with one
 * fallback language. Loading a record also changes the engine-wide separators. The end of the code
 * keeps the process-wide object pointer and answers which notation codes are available.
 */
#include "engine/base/locdata.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/base/charset.h"
#include "engine/base/config.h"
#include "engine/base/diskfile.h"
#include "engine/base/engineservices.h"
#include "engine/base/enginetexts.h"
#include "engine/base/msgbox.h"
#include "engine/base/strutil.h"

namespace {

// The user-slot number of data files while the localisation data file opens.
constexpr std::int16_t localisationUserSlots = 451;
// More language records than this mean a damaged file.
constexpr int maxLanguageRecords = 65535;

// Sets the data file's user-slot number for the length of a scope.
class userSlotsGuard {
 public:
  // The old number is saved before the body overwrites it, and the destructor puts it back even
  // when opening the file raises an exception.
  explicit userSlotsGuard(std::int16_t slots) : saved_(dataFileUserSlots()) {
    dataFileUserSlots() = slots;
  }
  ~userSlotsGuard() { dataFileUserSlots() = saved_; }
  userSlotsGuard(const userSlotsGuard&) = delete;
  userSlotsGuard& operator=(const userSlotsGuard&) = delete;

 private:
  std::int16_t saved_;
};

// Fields that must hold exactly one byte; loadLangRecord relies on this when it takes the first
// character of items 3, 4, 5, 56 and 57.
bool isSeparatorField(int f) { return f == 3 || f == 4 || f == 5 || f == 6 || f == 56 || f == 57; }

// A character of set 1 in Windows ANSI, where the engine keeps its separators.
std::uint8_t nativeToAnsi(std::uint8_t c) {
  shortstr s(1, &c, 1, csNative);
  s.convertCharset(csAnsi);
  return s.at(1);
}

// The built-in text of an item into out (set 2); false when the item has none.
bool builtinItem(int n, shortstr& out) {
  auto text = [&](int id) {
    loadResString(id, out);
    return true;
  };
  // Items 3, 4 and 5 are characters 1, 2 and 3 of one shared text; when that text is too short,
  // the item comes out empty.
  if (n >= 3 && n <= 5) {
    shortstr seps(255);
    loadResString(txtSeparators, seps);
    out.setChar(seps.at(n - 2), csAnsi);
    if (seps.length() < n - 2) out.assignBuffer("", 0, csAnsi);
    return true;
  }
  if (n == 7) return text(txtYes);
  if (n == 8) return text(txtNo);
  if (n == 9) return text(txtOk);
  if (n == 10) return text(txtCancel);
  if (n == 11) return text(782);
  if (n == 12) return text(783);
  if (n >= 13 && n <= 19) return text(380 + n - 13);
  if (n >= 20 && n <= 26) return text(733 + n - 20);
  if (n >= 27 && n <= 38) {
    shortstr months(255);
    loadResString(txtMonthAbbreviations, months);
    // Each month takes three characters, counted from 1: item 28 starts at (28 - 27) * 3 + 1 = 4.
    out.assignSub(months, (n - 27) * 3 + 1, 3);
    return true;
  }
  if (n >= 39 && n <= 50) return text(721 + n - 39);
  if (n == 51) return text(txtAm);
  if (n == 52) return text(txtPm);
  if (n == 53) return text(780);
  if (n == 54) return text(781);
  // Items 1, 2, 6 and 55 to 57 end here; getItem answers item 2 itself and raises an error for the
  // others.
  return false;
}

// Reads field 1 of the current record, upper-cased, into name (set 1).
errnum readName(locDataSource& source, shortstr& name) {
  std::string value;
  const errnum e = source.field(1, value);
  if (e != 0) return e;
  // Names are cut to 255 bytes, the capacity of the short strings that receive them.
  const int n = static_cast<int>(std::min<std::size_t>(value.size(), 255));
  name.assignBuffer(value.data(), n, csNative);
  name.toUpper();
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------
// locItem

errnum locItem::set(const shortstr& text) noexcept {
  shortstr copy(text);
  copy.convertCharset(csNative);
  return setBytes(copy.view());
}

errnum locItem::setBytes(std::string_view text) noexcept {
  try {
    text_.assign(text);
    return 0;
  } catch (const std::bad_alloc&) {
    // A failed assignment leaves the item empty rather than holding its former text.
    text_.clear();
    return errOutOfMemory;
  }
}

void locItem::get(shortstr& out) const noexcept {
  const int n = static_cast<int>(
      std::min<std::size_t>(text_.size(), static_cast<std::size_t>(out.capacity())));
  out.assignBuffer(text_.data(), n, csNative);
}

// ---------------------------------------------------------------------------------
// LOCdata

LOCdata::LOCdata() {
  // The order and rank tables are filled here, so sorting works before a load and after one that
  // fails to open the file.
  configNationalOrder settings;
  buildNationalOrder(order_, &settings);
  deriveTables(order_, rank_);
}

LOCdata::~LOCdata() { close(); }

void LOCdata::deriveTables(const std::uint8_t order[256], std::uint8_t rank[256]) noexcept {
  // 255 means "not found", which is why the loop leaves out position 255. If code 65 stands at
  // positions 5 and 9, the loop writes 9 and then 5, so rank[65] is 5.
  std::memset(rank, 255, 256);
  // Backwards, so that the first occurrence wins.
  for (int i = 254; i >= 0; --i) rank[order[i]] = static_cast<std::uint8_t>(i);
}

errnum LOCdata::load() {
  std::unique_ptr<locDataSource> source;
  try {
    source = services().objects->newLocSource();
  } catch (const VLODBCexception&) {
    // A factory that raises is treated like one that makes nothing: the other load gets a null
    // source and falls back with errFileNotFound.
    source.reset();
  }
  return load(std::move(source));
}

errnum LOCdata::load(std::unique_ptr<locDataSource> source) {
  close();
  errnum e = errFileNotFound;  // no data-file layer: nothing to read
  if (source) {
    try {
      e = readFile(*source);
    } catch (const VLODBCexception& x) {
      // The exception's message is kept in the current error text, and errCurrentText is returned
      // in its place.
      currentErrorText().assign(x.message());
      e = errCurrentText;
    }
  }
  loaded_ = (e == 0);
  if (loaded_) {
    // Only the slot has been closed by now; the file stays open in source_ until close.
    source_ = std::move(source);
    return 0;
  }
  if (source) {
    // An exception can leave readFile before its own closeSlot, so the slot is ended here too;
    // this does nothing when no reading is going on.
    source->closeSlot();
    source->close();
  }
  fallBack();
  return e;
}

errnum LOCdata::readFile(locDataSource& source) {
  shortstr fileText(255);
  loadResString(txtLocalisationFile, fileText);
  const std::string path = expandDriverPath(fileText.view());

  errnum e;
  {
    // The guard covers both attempts to open and ends with this block, so the later reading runs
    // with the former number. If both attempts fail, the second one's error is reported.
    userSlotsGuard slots(localisationUserSlots);
    e = source.open(path.c_str(), searchPathFolder);
    if (e != 0) e = source.open(path.c_str(), nullptr);
  }
  if (e != 0) return e;

  shortstr currSlot(255), langSlot(255);
  loadResString(txtCurrLangSlot, currSlot);
  loadResString(txtLangDataSlot, langSlot);
  bool found = false;
  if ((e = source.findSlot(currSlot, found)) != 0) return e;
  if (!found) return errNoCurrLangSlot;
  if ((e = source.findSlot(langSlot, found)) != 0) return e;
  if (!found) return errNoLangDataSlot;

  // The current language's name.
  shortstr current(255, csNative);
  if ((e = source.openSlot(currSlot)) != 0) return e;
  e = source.nextRecord();
  if (e == 0) e = readName(source, current);
  // An empty slot is no error yet: current stays empty, no language matches it, and the result is
  // errNoCurrentLanguage.
  if (e == stNoMore) e = 0;
  source.closeSlot();
  if (e != 0) return e;

  // Every language; the current one's items.
  if ((e = source.openSlot(langSlot)) != 0) return e;
  bool matched = false;
  int records = 0;
  while ((e = source.nextRecord()) == 0) {
    // Records without a name count as well, so a file whose records never end still stops, at
    // record 65536.
    if (++records > maxLanguageRecords) {
      e = errBadFormat;
      break;
    }
    shortstr name(255, csNative);
    if ((e = readName(source, name)) != 0) break;
    if (name.empty()) continue;
    if ((e = addLanguage(name)) != 0) break;
    // The first record with the current name wins; later ones are only added to the list. The name
    // was appended just above, so its index is the list size minus 1.
    if (!matched && !current.empty() && name.compare(current) == 0) {
      matched = true;
      current_ = static_cast<int>(languages_.size()) - 1;
      if ((e = loadLangRecord(source)) != 0) break;
    }
  }
  // Running out of records is the normal end of the loop; other errors are kept and take
  // precedence over a missing match.
  if (e == stNoMore) e = 0;
  source.closeSlot();
  if (e == 0 && !matched) e = errNoCurrentLanguage;
  return e;
}

// The order and date separators are gathered in locals, so a bad field returns before order_,
// rank_ or the engine's separators change. Items before the bad field are already overwritten, but
// getItem does not read them while loaded_ is false.
errnum LOCdata::loadLangRecord(locDataSource& source) {
  std::uint8_t order[256];
  shortstr dateSeparators(dateSeparatorCapacity, csNative);
  std::string value;
  for (int f = firstField; f <= lastField; ++f) {
    errnum e = source.field(f, value);
    if (e != 0) return e;
    if (f == 2) {
      if (value.size() != orderHexLength) return errBadNationalOrder;
      for (std::size_t i = 0; i < 256; ++i) {
        const int hi = hexValue(static_cast<std::uint8_t>(value[2 * i]));
        const int lo = hexValue(static_cast<std::uint8_t>(value[2 * i + 1]));
        if (hi < 0 || hi > 15 || lo < 0 || lo > 15) return errBadNationalOrder;
        // Two digits make one byte: "41" gives 4 * 16 + 1 = 65.
        order[i] = static_cast<std::uint8_t>(hi * 16 + lo);
      }
    } else if (isSeparatorField(f)) {
      if (value.size() != 1) return errSeparatorLength;
    } else if (f == 55) {
      // Only the engine's copy is cut to 15 characters; item 55 keeps the whole text.
      const int n = static_cast<int>(
          std::min<std::size_t>(value.size(), static_cast<std::size_t>(dateSeparatorCapacity)));
      dateSeparators.assignBuffer(value.data(), n, csNative);
    }
    if ((e = items_[f].setBytes(value)) != 0) return e;
  }

  // Every field was read: the record takes effect.
  std::memcpy(order_, order, sizeof order_);
  deriveTables(order_, rank_);
  engineSeparators& seps = separators();
  // The items stay in set 1 while the engine's separators are in Windows ANSI, so each character
  // is converted on its own.
  seps.decimal = nativeToAnsi(static_cast<std::uint8_t>(items_[3].text()[0]));
  seps.thousands = nativeToAnsi(static_cast<std::uint8_t>(items_[4].text()[0]));
  seps.third = nativeToAnsi(static_cast<std::uint8_t>(items_[5].text()[0]));
  seps.extra1 = nativeToAnsi(static_cast<std::uint8_t>(items_[56].text()[0]));
  seps.extra2 = nativeToAnsi(static_cast<std::uint8_t>(items_[57].text()[0]));
  // Fixed, whatever item 6 holds.
  seps.fourth = '.';
  dateSeparators.convertCharset(csAnsi);
  seps.dateSeparators.assign(dateSeparators);
  return 0;
}

void LOCdata::fallBack() noexcept {
  // Drops the names a broken-off read has already added.
  clearLanguages();
  shortstr english(255);
  loadResStringCs(txtFallbackLanguage, english, csNative);
  const errnum e = addLanguage(english);
  if (e != 0) {
    // current_ is still -1 here, so currentLanguage then gives an empty name.
    msgOk(e);
    return;
  }
  current_ = 0;
}

void LOCdata::getItem(int n, shortstr& out, std::uint8_t set, bool strip) const {
  if (n < 1 || n > lastField) raiseError(errLocFieldNumber);
  if (n == 2) {
    out.assignBuffer(order_ + 1, 255, csNative);
  } else if (n == 1 && loaded_) {
    currentLanguage(out);
  } else if (loaded_) {
    items_[n].get(out);
  } else if (!builtinItem(n, out)) {
    raiseError(errLocFieldNumber);
  }
  out.convertCharset(set);
  if (strip && (n == 7 || n == 8)) {
    // The search runs after the conversion, on the text in its final set; "&Yes" becomes "YES".
    const int amp = out.findChar('&', csNeutral);
    if (amp > 0) out.remove(amp, 1);
    out.toUpper();
  }
}

void LOCdata::close() noexcept {
  if (source_) {
    source_->closeSlot();
    source_->close();
    source_.reset();
  }
  // From here getItem uses the built-in texts again; the language list and the sort tables stay as
  // they are.
  loaded_ = false;
}

errnum LOCdata::addLanguage(const shortstr& name) noexcept {
  shortstr copy(name);
  copy.convertCharset(csNative);
  try {
    languages_.emplace_back(copy.view());
    return 0;
  } catch (const std::bad_alloc&) {
    return errOutOfMemory;
  }
}

void LOCdata::clearLanguages() noexcept {
  languages_.clear();
  current_ = -1;
}

int LOCdata::nextLanguage(shortstr& out, int& cursor) const noexcept {
  // A negative cursor also counts as used up, and the cursor is left unchanged. With two names it
  // goes 0, 1, 2, and the third call returns 1.
  if (cursor < 0 || static_cast<std::size_t>(cursor) >= languages_.size()) {
    out.assignBuffer("", 0, csNative);
    return 1;
  }
  const std::string& name = languages_[static_cast<std::size_t>(cursor)];
  out.assignBuffer(name.data(), static_cast<int>(std::min<std::size_t>(name.size(), 255)),
                   csNative);
  ++cursor;
  return 0;
}

void LOCdata::currentLanguage(shortstr& out) const noexcept {
  // -1 stands for no current language.
  if (current_ < 0 || static_cast<std::size_t>(current_) >= languages_.size()) {
    out.assignBuffer("", 0, csNative);
    return;
  }
  const std::string& name = languages_[static_cast<std::size_t>(current_)];
  out.assignBuffer(name.data(), static_cast<int>(std::min<std::size_t>(name.size(), 255)),
                   csNative);
}

// ---------------------------------------------------------------------------------
// Globals

namespace {
LOCdata*& localisationSlot() {
  static LOCdata* data = nullptr;
  return data;
}
}  // namespace

LOCdata* localisation() noexcept { return localisationSlot(); }
// Only the pointer is replaced; the object it pointed to before is not deleted here.
void setLocalisation(LOCdata* data) noexcept { localisationSlot() = data; }

// Returns a reference, so the flag is set through the same function; it starts as false.
bool& notationExtraCodes() noexcept {
  static bool flag = false;
  return flag;
}

bool notationCodeAvailable(std::int16_t code) noexcept {
  switch (code) {
    case 60: case 64: case 68: case 69: case 71: case 72: case 79: case 87:
    case 108: case 146: case 149: case 156: case 319: case 491:
      return true;
    case 109: case 110: case 111: case 112: case 115: case 116: case 118: case 119:
    case 120: case 125: case 126: case 153: case 954: case 955:
      // The flag is read at each call, so a change to it takes effect at once for these codes.
      return notationExtraCodes();
    default:
      return false;
  }
}
