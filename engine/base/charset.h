// Character sets of engine text, the conversion tables between them, the case tables
// and the national sort order.
//
// Engine text is 8-bit and always tagged with one of these character-set codes:
//   1 (csNative)  the engine's own set; data files store their text in it
//   2 (csAnsi)    Windows ANSI, taken as cp1252; the string table, settings and ODBC
//                 clients deliver text in it
//   3 (csNeutral) text whose bytes mean the same in both sets (digits, signs, texts the
//                 engine builds itself)
// Every other code marks bytes that are not text: converting to or from it fails.
//
// Conversion resource "CHARCONV" (compiled in; identifier 1):
//   byte 0       first mapped code F (codes below F map to themselves)
//   byte 1       not used
//   bytes 2..    256 - F bytes: the converted codes of F..255
// The driver's table has F = 128 and is a permutation of 128..255, so its inverse is
// exact (native 0x80 <-> ANSI 0xC4).
//
// Conversion file (read only by charConvTable::loadFile, which nothing in the driver
// calls):
//   byte 0       L
//   bytes 1..L   skipped
//   byte L+1     first mapped code F
//   then         256 - F map bytes
//
// National order: 256 bytes; byte 0 is 0, bytes 1..255 hold the codes 1..255 in
// collating order (first byte sorts first), in the native set.
//
// The tables are process-wide, reset (identity, disabled) at load, filled once by
// charsetLoadTables() at engine start and only read afterwards. Nothing here locks:
// the driver serialises its calls.
#pragma once

#include <cstddef>
#include <cstdint>

class fval;

// Character-set codes.
enum : uint8_t { csNative = 1, csAnsi = 2, csNeutral = 3 };

// Set predicates. charsetIsNative is true for the two real sets (1 and 2).
inline bool charsetIsNative(int set) { return set == csNative || set == csAnsi; }
inline bool charsetIsText(int set) { return set == csNative || set == csAnsi || set == csNeutral; }
inline bool charsetIsNeutral(int set) { return set == csNeutral; }

// One 8-bit conversion table.
struct charConvTable {
  uint8_t number = 0;     // 0 when reset, else the resource identifier it came from
  uint8_t first = 0;      // first mapped code: codes below it map to themselves
  uint8_t map[256] = {};  // map[c] is the converted code of c
  uint8_t loaded = 0;
  uint8_t enabled = 0;

  charConvTable() { reset(); }

  // Identity map, both flags clear, number and first code 0.
  void reset();
  // n != 1: reset, then load compiled-in resource n + 1 of type "CHARCONV"; false when
  // there is none. n == 1: load table 0 and invert it.
  bool loadResource(int n);
  // Only when enabled: the map becomes its inverse over first..255 and `first` is
  // lowered to the smallest target code.
  void invert();
  // Copies every field; both flags take the source's enabled flag.
  void copy(const charConvTable& other);
  // When enabled and length > 0, every byte of text goes through the map.
  void convert(uint8_t* text, int length) const;
  // When enabled and the value is character data (type 21): the value's text becomes
  // its own (what it borrowed, or the record column it reads, is copied first and
  // left as it was) and every byte goes through the map in place. The value's
  // character-set code is kept: the table does not say which sets it maps between.
  // Values of other types are left alone.
  void convertValue(fval& value) const;
  // One character through the map when enabled, else unchanged.
  uint8_t mapChar(uint8_t c) const { return enabled ? map[c] : c; }
  void enable() { enabled = loaded; }
  void disable() { loaded = enabled; enabled = 0; }
  // Loads a conversion file (layout above). Returns 0, 1201 when the file cannot be
  // opened, 1126 when it is too short or names a first code the map cannot fill. On
  // failure the table is left reset.
  int loadFile(const char* path);
};

// The driver's two tables: native to ANSI (from the resource) and its inverse.
charConvTable& nativeToAnsiTable();
charConvTable& ansiToNativeTable();

// Fills the cp1252 case table: table[c] = the upper (or lower) case of c as Windows'
// CharUpperBuffA / CharLowerBuffA give it for cp1252. Letters without a partner in
// cp1252 (for example 0xDF, 0xB5, 0x83) stay as they are.
void makeCaseTable(bool upper, uint8_t table[256]);

// Engine start: loads table 0 into the native-to-ANSI table (1126 when that fails,
// leaving every table as it was), builds its inverse, the two ANSI case tables and
// the two native case tables. Returns 0 on success.
int charsetLoadTables();
// table = identity converted 1 -> 2, mapped through the ANSI upper (or lower) table,
// converted back 2 -> 1: native upper[c] = native(ANSI upper(ANSI(c))).
void charsetBuildCaseTable(bool upper, uint8_t table[256]);
// One of the four case tables; `native` is true only for set 1 (set 3 uses ANSI).
const uint8_t* charsetCaseTable(bool native, bool upper);

// Scratch buffer for conversions that cannot run in place: 128 bytes inline, a heap
// block for larger requests. Not copyable.
class convbuf {
public:
  static constexpr int inlineSize = 128;
  convbuf() = default;
  explicit convbuf(int n) { reserve(n); }  // convbufSized
  ~convbuf();
  convbuf(const convbuf&) = delete;
  convbuf& operator=(const convbuf&) = delete;

  // Frees any earlier heap block; n up to 128 gives the inline bytes, more a heap block
  // of n bytes (the out-of-memory error is raised when it cannot be had). The contents
  // are not kept. A negative n is taken as 0.
  uint8_t* reserve(int n);
  uint8_t* data() { return heap_ ? heap_ : inline_; }
  int size() const { return size_; }

private:
  uint8_t inline_[inlineSize] = {};
  uint8_t* heap_ = nullptr;
  int size_ = 0;
};

// Converts text of `length` bytes from set `from` to set `to`. True when the text
// (*outText, *outLength) is now in set `to`. A length of 0 or equal sets: the text
// is returned unchanged (true). 2 -> 1 and 1 -> 2 go through the conversion tables
// (bytes unchanged and still true while no table is enabled); 3 <-> 1 or 2 change no
// byte. Any other pair: the unconverted text is returned and the result is false.
// With inPlace the bytes at `text` are converted (text must be writable); otherwise
// they are first copied into `scratch`, which must then be given. A negative length
// is refused (false, nothing returned but the input pointer and 0).
bool charsetConvert(int from, uint8_t* text, int length, int to, uint8_t** outText,
                    int* outLength, convbuf* scratch, bool inPlace);
// Copying form for read-only text: the result lies in `scratch` (or is `text` itself
// when nothing had to change).
bool charsetConvert(int from, const uint8_t* text, int length, int to,
                    const uint8_t** outText, int* outLength, convbuf& scratch);

// Compares two texts, each in its own set: -1, 0 or 1 (unsigned bytes; the shorter
// text sorts first when one is a prefix of the other). With ignoreCase the bytes go
// through the upper-case table of the set. Texts of different sets are compared in
// one set: text 2 is converted to set1 when set2 is neutral, else text 1 to set2. A
// pair that cannot be converted compares byte by byte as it is. Negative lengths
// count as 0.
int charsetCompare(int set1, const uint8_t* text1, int length1, int set2,
                   const uint8_t* text2, int length2, bool ignoreCase);

// Case mapping through the set's table (sets 1 to 3); other sets are left unchanged.
uint8_t charsetMapChar(int set, uint8_t c, bool upper);
// In place; false (and no change) for a set other than 1 to 3.
bool charsetMapBuffer(int set, uint8_t* text, int length, bool upper);
// Into `scratch` (or in place with inPlace); false for a set other than 1 to 3, the
// text then returned unchanged.
bool charsetMapBufferTo(int set, uint8_t* text, int length, uint8_t** outText, int* outLength,
                        convbuf* scratch, bool inPlace, bool upper);
inline uint8_t charToUpper(uint8_t c, int set) { return charsetMapChar(set, c, true); }
inline uint8_t charToLower(uint8_t c, int set) { return charsetMapChar(set, c, false); }
inline bool bufferToUpper(uint8_t* text, int length, int set) {
  return charsetMapBuffer(set, text, length, true);
}
// charsetCompare of two texts of one set and equal length, folding case.
int compareIgnoreCase(const uint8_t* text1, const uint8_t* text2, int length, int set);

// Where the national-order entries come from: the configuration store implements this.
// Keys are "NATORD1", "NATORD2", ...; values are cp1252 (set 2) texts.
class nationalOrderSettings {
public:
  virtual ~nationalOrderSettings() = default;
  // Reads an entry into out (at most outSize - 1 bytes, NUL-terminated); returns the
  // number of bytes delivered, 0 when the entry is absent.
  virtual int read(const char* key, char* out, int outSize) = 0;
  virtual void write(const char* key, const char* value) = 0;
};

// Builds the 256-byte national order from the settings (null: no entries, nothing
// written), falling back to texts 760, 761, ... of the string table.
void buildNationalOrder(uint8_t out[256], nationalOrderSettings* settings = nullptr);
