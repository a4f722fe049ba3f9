// Character sets, conversion and case tables: see charset.h.
#include "engine/base/charset.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/base/enginetexts.h"
#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/base/memory.h"
#include "engine/base/shortstr.h"

namespace {

// The compiled-in "CHARCONV" resources, by identifier. Layout as in charset.h.
struct charconvResource {
  int id;
  uint8_t bytes[2 + 128];
};

const charconvResource kCharconvResources[] = {
    {1,
     {128, 0,
      // native 128..255 -> ANSI
      0xc4, 0xc5, 0xc7, 0xc9, 0xd1, 0xd6, 0xdc, 0xe1, 0xe0, 0xe2, 0xe4, 0xe3, 0xe5, 0xe7, 0xe9, 0xe8,
      0xea, 0xeb, 0xed, 0xec, 0xee, 0xef, 0xf1, 0xf3, 0xf2, 0xf4, 0xf6, 0xf5, 0xfa, 0xf9, 0xfb, 0xfc,
      0x8a, 0xb0, 0xa2, 0xa3, 0xa7, 0xaf, 0xb6, 0xdf, 0xae, 0xa9, 0x81, 0xb4, 0xa8, 0x82, 0xc6, 0xd8,
      0x83, 0xb1, 0x84, 0x85, 0xa5, 0xb5, 0xf0, 0x86, 0x87, 0x88, 0x89, 0xaa, 0xba, 0x8b, 0xe6, 0xf8,
      0xbf, 0xa1, 0xac, 0x8c, 0x8d, 0x8e, 0x8f, 0xab, 0xbb, 0x90, 0xa0, 0xc0, 0xc3, 0xd5, 0x94, 0x95,
      0xad, 0x96, 0x97, 0x98, 0x91, 0x92, 0xf7, 0xa4, 0xff, 0x93, 0xa6, 0x80, 0xb2, 0xb3, 0xb7, 0xb8,
      0xb9, 0xbc, 0xbd, 0xbe, 0xc1, 0xc2, 0xc8, 0xca, 0xcb, 0xcc, 0xcd, 0xce, 0xcf, 0xd0, 0xd2, 0xd3,
      0xd4, 0xd9, 0xda, 0xdb, 0xdd, 0xde, 0xfd, 0xfe, 0xd7, 0x9b, 0x9c, 0x9d, 0x9e, 0x9f, 0x9a, 0x99}},
};

const charconvResource* findResource(int id) {
  for (const auto& r : kCharconvResources)
    if (r.id == id) return &r;
  return nullptr;
}

// Fills `t` from a map of first code F and 256 - F bytes. The caller has checked the
// sizes.
void fillTable(charConvTable& t, int number, uint8_t first, const uint8_t* mapped) {
  t.reset();
  t.number = static_cast<uint8_t>(number);
  t.first = first;
  for (int c = first; c < 256; ++c) t.map[c] = mapped[c - first];
  t.loaded = 1;
  t.enabled = 1;
}

// All tables of the driver. Built on first use from the compiled-in resource, so that
// code running before the engine start (static objects) and tests see the same tables
// as the running driver; charsetLoadTables() builds them again at engine start.
struct charsetTables {
  charConvTable nativeToAnsi;
  charConvTable ansiToNative;
  uint8_t nativeUpper[256];
  uint8_t nativeLower[256];
  uint8_t ansiUpper[256];
  uint8_t ansiLower[256];
};

void identity(uint8_t table[256]) {
  for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c);
}

// native case[c] = native(ANSI case(ANSI(c))).
void buildNativeCase(const charConvTable& toAnsi, const charConvTable& toNative,
                     const uint8_t ansiCase[256], uint8_t out[256]) {
  identity(out);
  toAnsi.convert(out, 256);
  for (int c = 0; c < 256; ++c) out[c] = ansiCase[out[c]];
  toNative.convert(out, 256);
}

int loadInto(charsetTables& t) {
  charConvTable toAnsi;
  if (!toAnsi.loadResource(0)) return errNoConversionTable.code;
  t.nativeToAnsi.copy(toAnsi);
  t.ansiToNative.copy(toAnsi);
  t.ansiToNative.invert();
  makeCaseTable(true, t.ansiUpper);
  makeCaseTable(false, t.ansiLower);
  buildNativeCase(t.nativeToAnsi, t.ansiToNative, t.ansiUpper, t.nativeUpper);
  buildNativeCase(t.nativeToAnsi, t.ansiToNative, t.ansiLower, t.nativeLower);
  return 0;
}

charsetTables& tables() {
  static charsetTables t = [] {
    charsetTables fresh;
    identity(fresh.nativeUpper);
    identity(fresh.nativeLower);
    identity(fresh.ansiUpper);
    identity(fresh.ansiLower);
    loadInto(fresh);
    return fresh;
  }();
  return t;
}

}  // namespace

// ---------------------------------------------------------------------------------
// charConvTable

void charConvTable::reset() {
  number = 0;
  first = 0;
  identity(map);
  loaded = 0;
  enabled = 0;
}

bool charConvTable::loadResource(int n) {
  if (n == 1) {
    if (!loadResource(0)) return false;
    invert();
    return true;
  }
  reset();
  const charconvResource* r = findResource(n + 1);
  if (!r) return false;
  uint8_t f = r->bytes[0];
  // The resource holds exactly 128 map bytes: a first code below 128 could not be filled.
  if (f < 128) return false;
  fillTable(*this, n + 1, f, r->bytes + 2);
  return true;
}

void charConvTable::invert() {
  if (!enabled) return;
  uint8_t inverse[256];
  identity(inverse);
  int lowest = 256;
  for (int c = first; c < 256; ++c) {
    inverse[map[c]] = static_cast<uint8_t>(c);
    if (map[c] < lowest) lowest = map[c];
  }
  std::memcpy(map, inverse, sizeof map);
  if (lowest < first) first = static_cast<uint8_t>(lowest);
}

void charConvTable::copy(const charConvTable& other) {
  number = other.number;
  first = other.first;
  std::memcpy(map, other.map, sizeof map);
  loaded = other.enabled;
  enabled = other.enabled;
}

void charConvTable::convert(uint8_t* text, int length) const {
  if (!enabled || !text || length <= 0) return;
  for (int i = 0; i < length; ++i) text[i] = map[text[i]];
}

void charConvTable::convertValue(fval& value) const {
  if (!enabled || value.type() != ftChar) return;
  std::int32_t length = 0;
  std::uint8_t* text = value.ownCharData(length);
  convert(text, length);
}

int charConvTable::loadFile(const char* path) {
  reset();
  std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return errFileNotFound.code;
  uint8_t buf[1 + 255 + 1 + 256];
  size_t got = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  if (got < 1) return errNoConversionTable.code;
  size_t skip = buf[0];
  size_t at = 1 + skip;  // position of F
  if (got < at + 1) return errNoConversionTable.code;
  uint8_t firstCode = buf[at];
  if (got < at + 1 + (256u - firstCode)) return errNoConversionTable.code;
  fillTable(*this, 0, firstCode, buf + at + 1);
  return 0;
}

charConvTable& nativeToAnsiTable() { return tables().nativeToAnsi; }
charConvTable& ansiToNativeTable() { return tables().ansiToNative; }

// ---------------------------------------------------------------------------------
// case tables

// cp1252 as Windows' CharUpperBuffA / CharLowerBuffA treat it: ASCII letters, the
// Latin-1 letters 0xC0..0xDE / 0xE0..0xFE (without the signs 0xD7 and 0xF7), and the
// pairs that cp1252 places in 0x80..0x9F: Š/š (0x8A/0x9A), Œ/œ (0x8C/0x9C), Ž/ž
// (0x8E/0x9E), Ÿ/ÿ (0x9F/0xFF). ß, µ, ƒ, ª and º have no partner in cp1252.
void makeCaseTable(bool upper, uint8_t table[256]) {
  identity(table);
  for (int c = 0; c < 256; ++c) {
    int lowerOf = c, upperOf = c;
    if (c >= 'A' && c <= 'Z') lowerOf = c + 32;
    if (c >= 'a' && c <= 'z') upperOf = c - 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) lowerOf = c + 32;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) upperOf = c - 32;
    if (c == 0x8A || c == 0x8C || c == 0x8E) lowerOf = c + 16;
    if (c == 0x9A || c == 0x9C || c == 0x9E) upperOf = c - 16;
    if (c == 0x9F) lowerOf = 0xFF;
    if (c == 0xFF) upperOf = 0x9F;
    table[c] = static_cast<uint8_t>(upper ? upperOf : lowerOf);
  }
}

int charsetLoadTables() { return loadInto(tables()); }

void charsetBuildCaseTable(bool upper, uint8_t table[256]) {
  charsetTables& t = tables();
  buildNativeCase(t.nativeToAnsi, t.ansiToNative, upper ? t.ansiUpper : t.ansiLower, table);
}

const uint8_t* charsetCaseTable(bool native, bool upper) {
  charsetTables& t = tables();
  if (native) return upper ? t.nativeUpper : t.nativeLower;
  return upper ? t.ansiUpper : t.ansiLower;
}

// ---------------------------------------------------------------------------------
// convbuf

convbuf::~convbuf() { memFree(heap_); }

uint8_t* convbuf::reserve(int n) {
  memFree(heap_);
  heap_ = nullptr;
  size_ = 0;
  if (n < 0) n = 0;
  if (n > inlineSize) heap_ = static_cast<uint8_t*>(memAlloc(static_cast<size_t>(n)));  // raises
  size_ = n;
  return data();
}

// ---------------------------------------------------------------------------------
// conversion

namespace {

// The table that converts from -> to, or null when no byte changes (neutral pairs).
// False when the pair is not a conversion between text sets.
bool conversionTable(int from, int to, const charConvTable** table) {
  *table = nullptr;
  if (!charsetIsText(from) || !charsetIsText(to)) return false;
  if (from == csAnsi && to == csNative) *table = &ansiToNativeTable();
  if (from == csNative && to == csAnsi) *table = &nativeToAnsiTable();
  return true;
}

}  // namespace

bool charsetConvert(int from, uint8_t* text, int length, int to, uint8_t** outText,
                    int* outLength, convbuf* scratch, bool inPlace) {
  *outText = text;
  *outLength = length < 0 ? 0 : length;
  if (length < 0) return false;
  if (length == 0 || from == to) return true;
  const charConvTable* table = nullptr;
  if (!conversionTable(from, to, &table)) return false;
  if (!table || !table->enabled) return true;  // no byte changes
  uint8_t* target = text;
  if (!inPlace) {
    if (!scratch) return false;
    target = scratch->reserve(length);
    std::memcpy(target, text, static_cast<size_t>(length));
    *outText = target;
  }
  table->convert(target, length);
  return true;
}

bool charsetConvert(int from, const uint8_t* text, int length, int to, const uint8_t** outText,
                    int* outLength, convbuf& scratch) {
  uint8_t* out = nullptr;
  // The text is only read: with inPlace false it is copied before anything changes.
  bool ok = charsetConvert(from, const_cast<uint8_t*>(text), length, to, &out, outLength,
                           &scratch, false);
  *outText = out;
  return ok;
}

bool memhandle::convertCharset(int from, int to) {
  if (block_ == nullptr || block_->data == nullptr) return true;
  const int used = std::clamp(block_->used, 0, block_->capacity);
  convbuf scratch;
  uint8_t* out = nullptr;
  int outLength = 0;
  if (!charsetConvert(from, block_->data, used, to, &out, &outLength, &scratch, false)) {
    return false;
  }
  if (out == block_->data) return true;  // nothing had to change
  if (outLength > block_->capacity && !setSize(outLength, memZeroInit)) raiseOutOfMemory();
  std::memcpy(block_->data, out, static_cast<size_t>(outLength));
  block_->used = outLength;
  return true;
}

// ---------------------------------------------------------------------------------
// comparison and case mapping

namespace {

int compareSameSet(int set, const uint8_t* a, int la, const uint8_t* b, int lb, bool ignoreCase) {
  int n = la < lb ? la : lb;
  if (ignoreCase && charsetIsText(set)) {
    const uint8_t* up = charsetCaseTable(set == csNative, true);
    for (int i = 0; i < n; ++i) {
      if (up[a[i]] != up[b[i]]) return up[a[i]] < up[b[i]] ? -1 : 1;
    }
  } else if (n > 0) {
    int r = std::memcmp(a, b, static_cast<size_t>(n));
    if (r != 0) return r < 0 ? -1 : 1;
  }
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

}  // namespace

int charsetCompare(int set1, const uint8_t* text1, int length1, int set2, const uint8_t* text2,
                   int length2, bool ignoreCase) {
  if (length1 < 0 || !text1) length1 = 0;
  if (length2 < 0 || !text2) length2 = 0;
  if (length1 == 0 || length2 == 0) {
    if (length1 == length2) return 0;
    return length1 == 0 ? -1 : 1;
  }
  if (set1 == set2) return compareSameSet(set1, text1, length1, text2, length2, ignoreCase);
  convbuf scratch;
  const uint8_t* converted = nullptr;
  int convertedLength = 0;
  if (set2 == csNeutral) {
    charsetConvert(set2, text2, length2, set1, &converted, &convertedLength, scratch);
    return compareSameSet(set1, text1, length1, converted, convertedLength, ignoreCase);
  }
  charsetConvert(set1, text1, length1, set2, &converted, &convertedLength, scratch);
  return compareSameSet(set2, converted, convertedLength, text2, length2, ignoreCase);
}

uint8_t charsetMapChar(int set, uint8_t c, bool upper) {
  if (!charsetIsText(set)) return c;
  return charsetCaseTable(set == csNative, upper)[c];
}

bool charsetMapBuffer(int set, uint8_t* text, int length, bool upper) {
  if (!charsetIsText(set)) return false;
  if (!text || length <= 0) return true;
  const uint8_t* table = charsetCaseTable(set == csNative, upper);
  for (int i = 0; i < length; ++i) text[i] = table[text[i]];
  return true;
}

bool charsetMapBufferTo(int set, uint8_t* text, int length, uint8_t** outText, int* outLength,
                        convbuf* scratch, bool inPlace, bool upper) {
  *outText = text;
  *outLength = length < 0 ? 0 : length;
  if (!charsetIsText(set) || length < 0) return false;
  if (length == 0) return true;
  uint8_t* target = text;
  if (!inPlace) {
    if (!scratch) return false;
    target = scratch->reserve(length);
    std::memcpy(target, text, static_cast<size_t>(length));
    *outText = target;
  }
  return charsetMapBuffer(set, target, length, upper);
}

int compareIgnoreCase(const uint8_t* text1, const uint8_t* text2, int length, int set) {
  return charsetCompare(set, text1, length, set, text2, length, true);
}

// ---------------------------------------------------------------------------------
// national order

namespace {

constexpr int maxNationalEntries = 255;     // more could not name new characters
constexpr int firstEntrySize = 255;         // the presence test reads up to 254 bytes
constexpr int entrySize = 80;               // entries are read up to 79 bytes

// "NATORD" and any int with its sign fit.
constexpr std::size_t entryKeySize = 24;

void entryKey(int i, char (&key)[entryKeySize]) { std::snprintf(key, entryKeySize, "NATORD%d", i); }

// Moves the characters of one entry together, in the entry's order, to the place
// where the first of them stood. A character that occurs twice in an entry is
// placed once, so the sequence never loses a code.
void applyEntry(shortstr& sequence, const shortstr& entry) {
  shortstr group(255, csAnsi);
  int insertAt = 0;
  for (int i = 1; i <= entry.length(); ++i) {
    uint8_t c = entry.at(i);
    int position = sequence.findChar(c, csAnsi);
    if (position == 0) continue;
    sequence.remove(position, 1);
    if (insertAt == 0)
      insertAt = position;
    else if (position < insertAt)
      --insertAt;  // the first character's place moved one to the left
    group.appendChar(c, csAnsi);
  }
  if (insertAt > 0) sequence.insert(group, insertAt);
}

}  // namespace

void buildNationalOrder(uint8_t out[256], nationalOrderSettings* settings) {
  shortstr sequence(255, csAnsi);
  for (int c = 1; c <= 255; ++c) sequence.data()[c - 1] = static_cast<uint8_t>(c);
  sequence.setLength(255);

  char buf[firstEntrySize + 1];
  char key[entryKeySize];
  bool fromSettings = false;
  if (settings) {
    entryKey(1, key);
    buf[0] = 0;
    int got = settings->read(key, buf, firstEntrySize);
    if (got > 0 && buf[0] != 0) {
      fromSettings = true;
    } else {
      // Nothing stored yet: write the default entries for the user to adjust.
      shortstr text(255);
      for (int i = 1; i <= maxNationalEntries; ++i) {
        if (loadResString(txtNationalOrder1 + i - 1, text) <= 0) break;
        entryKey(i, key);
        settings->write(key, text.cString(csAnsi));
      }
    }
  }

  for (int i = 1; i <= maxNationalEntries; ++i) {
    shortstr entry(entrySize, csAnsi);
    if (fromSettings) {
      entryKey(i, key);
      buf[0] = 0;
      int got = settings->read(key, buf, entrySize);
      if (got > 0) entry.assignBuffer(buf, static_cast<int>(strnlen(buf, entrySize - 1)), csAnsi);
    } else {
      loadResString(txtNationalOrder1 + i - 1, entry);
      entry.convertCharset(csAnsi);
    }
    if (entry.empty()) break;
    applyEntry(sequence, entry);
  }

  sequence.convertCharset(csNative);
  out[0] = 0;
  std::memcpy(out + 1, sequence.data(), 255);
}
