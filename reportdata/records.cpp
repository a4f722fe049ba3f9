/*
 * Reads and writes fields inside a record's raw bytes and describes each record type as a list of
 * fields. The Satz methods here go through bytes_.at, so an offset beyond the record throws
 * std::out_of_range instead of touching other memory. The layout functions place their fields back
 * to back, the end of one being the offset of the next. layoutOf builds all the lists on its first
 * call and hands out references to them.
 */
#include "reportdata/records.h"

#include <map>
#include <string>

namespace velun::reportdata {

// In a field of width 3, "AB" is stored as A, B, space and "ABCD" as ABC. Each byte of the field
// is written, so nothing of a longer earlier value stays behind.
void Satz::setText(Feld f, std::string_view value) {
  for (size_t i = 0; i < f.width; ++i) bytes_.at(f.offset + i) = i < value.size() ? value[i] : ' ';
}

// The record keeps its length: bytes that would run past its end throw, after those that still fit
// have been written.
void Satz::setRaw(size_t offset, std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) bytes_.at(offset + i) = raw[i];
}

// Bytes FE FF give 0xFFFE, which is -2. The step through unsigned char is needed because plain
// char may be signed, and a low byte from 0x80 up would then fill the high byte with ones.
int16_t Satz::i16(size_t o) const {
  auto b = [&](size_t i) { return static_cast<uint16_t>(static_cast<unsigned char>(bytes_.at(o + i))); };
  return static_cast<int16_t>(b(0) | (b(1) << 8));
}

void Satz::setI16(size_t o, int16_t v) {
  uint16_t u = static_cast<uint16_t>(v);
  bytes_.at(o) = static_cast<char>(u & 0xFF);
  bytes_.at(o + 1) = static_cast<char>(u >> 8);
}

int32_t Satz::i32(size_t o) const {
  uint32_t u = 0;
  // Runs from byte 3 down to byte 0, so the most significant byte is shifted in first: 01 02 00 00
  // gives 0x0201, which is 513.
  for (size_t i = 4; i-- > 0;) u = (u << 8) | static_cast<unsigned char>(bytes_.at(o + i));
  return static_cast<int32_t>(u);
}

void Satz::setI32(size_t o, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (size_t i = 0; i < 4; ++i) bytes_.at(o + i) = static_cast<char>((u >> (8 * i)) & 0xFF);
}

namespace {

using V = std::vector<FeldBeschreibung>;

// Appends `n` fields of one kind and width from `offset` on, each named by place.
void repeat(V& v, uint16_t offset, int n, uint16_t width, Art art) {
  // The block ends at offset + n * width, where the caller's next field must start: 10 fields of
  // 30 bytes from 248 end at 548.
  for (int i = 0; i < n; ++i) v.push_back({"", static_cast<uint16_t>(offset + i * width), width, art});
}

V layout_aldatz() {
  V v{{"school_type", 0, 4, Art::Text}, {"school_number", 4, 4, Art::Text}, {"", 8, 80, Art::Text},
      {"", 88, 80, Art::Text},           {"", 168, 5, Art::Text},            {"", 173, 30, Art::Text},
      {"", 203, 30, Art::Text},          {"", 233, 7, Art::Text},            {"date", 240, 8, Art::Text}};
  repeat(v, 248, 10, 30, Art::Text);
  repeat(v, 548, 5, 1, Art::Text);
  v.insert(v.end(), {{"", 553, 30, Art::Text}, {"", 583, 30, Art::Text}, {"", 613, 1, Art::Text},
                     {"", 614, 1, Art::Text}, {"", 615, 5, Art::Text}, {"", 620, 2, Art::Int16}});
  return v;
}

V layout_klaverz() {
  return {{"name", 0, 8, Art::Text}, {"number", 8, 1, Art::ZweiZeichen}, {"attribute", 9, 1, Art::Text}};
}

// The student list needs 2 bytes for the count, 2 for the carried value and 2 for each of 172
// students, 348 in all, and ends the record at 116 + 348 = 464.
V layout_klaliste() {
  return {{"name", 0, 8, Art::Text},   {"attribute", 8, 1, Art::Text}, {"", 9, 8, Art::Text},
          {"", 17, 5, Art::Text},      {"", 22, 1, Art::Text},         {"", 23, 2, Art::Int16},
          {"", 25, 30, Art::Text},     {"", 55, 30, Art::Text},        {"", 85, 1, Art::Text},
          {"", 86, 1, Art::Text},      {"date", 87, 8, Art::Text},     {"", 95, 2, Art::Int16},
          {"", 97, 1, Art::Text},      {"", 98, 6, Art::Text},         {"", 104, 6, Art::Text},
          {"", 110, 6, Art::Text},     {"students", 116, 348, Art::Liste}};
}

// The repeated blocks have to meet the fields around them: 14 of 3 bytes from 174 end at 216,
// where the Int32 begins. The last field ends at 651 + 2 = 653, equal to len::kDZSN.
V layout_dzsn() {
  V v{{"status", 0, 1, Art::Text},       {"number", 1, 4, Art::Int32},       {"surname", 5, 30, Art::Text},
      {"", 35, 30, Art::Text},           {"title_before", 65, 12, Art::Text}, {"title_after", 77, 12, Art::Text},
      {"first_name", 89, 20, Art::Text}, {"sex", 109, 1, Art::Text},          {"code", 110, 1, Art::Text},
      {"date", 111, 8, Art::Text},       {"", 119, 40, Art::Text},            {"", 159, 2, Art::Text},
      {"class", 161, 8, Art::Text},      {"grade", 169, 2, Art::Int16},       {"", 171, 1, Art::Text},
      {"", 172, 2, Art::Int16}};
  repeat(v, 174, 14, 3, Art::Text);
  v.insert(v.end(), {{"", 216, 4, Art::Int32}, {"flags", 220, 219, Art::Flags}, {"", 439, 1, Art::Text},
                     {"", 440, 2, Art::Int16}, {"", 442, 2, Art::Int16}});
  repeat(v, 444, 4, 3, Art::Text);
  repeat(v, 456, 4, 1, Art::Text);
  repeat(v, 460, 4, 2, Art::Int16);
  v.insert(v.end(), {{"", 468, 2, Art::Text}, {"", 470, 1, Art::Text}, {"", 471, 1, Art::Text}});
  repeat(v, 472, 3, 4, Art::Text);
  v.insert(v.end(), {{"date", 484, 8, Art::Text}, {"", 492, 4, Art::Text}, {"date", 496, 8, Art::Text},
                     {"", 504, 1, Art::Text}, {"third_remark", 505, 13, Art::Dritte}});
  repeat(v, 518, 7, 1, Art::Text);
  v.insert(v.end(), {{"", 525, 106, Art::Text}, {"", 631, 4, Art::Text}, {"", 635, 4, Art::Text},
                     {"", 639, 6, Art::Text}, {"", 645, 6, Art::Text}, {"", 651, 2, Art::Int16}});
  return v;
}

// The variants start at 13, 173, 333 and 493, the offsets bemerk::variante gives for 1 to 4; the
// two must change together.
V layout_bemerk() {
  return {{"status", 0, 1, Art::Text},       {"key1", 1, 6, Art::Text},         {"key2", 7, 6, Art::Text},
          {"variant1", 13, 160, Art::Text},  {"variant2", 173, 160, Art::Text}, {"variant3", 333, 160, Art::Text},
          {"variant4", 493, 160, Art::Text}};
}

V layout_bempers() { return {{"student", 0, 4, Art::Int32}, {"line", 4, 2, Art::Int16}, {"text", 6, 74, Art::Text}}; }

V layout_faecher() {
  return {{"status", 0, 1, Art::Text}, {"code", 1, 3, Art::Text},  {"code2", 4, 3, Art::Text},
          {"", 7, 40, Art::Text},      {"", 47, 40, Art::Text},    {"", 87, 40, Art::Text},
          {"", 127, 40, Art::Text},    {"", 167, 28, Art::Text},   {"", 195, 2, Art::Int16},
          {"", 197, 2, Art::Int16},    {"", 199, 1, Art::Text},    {"", 200, 2, Art::Int16},
          {"", 202, 2, Art::Int16},    {"", 204, 1, Art::Text}};
}

V layout_fspst() {
  V v{{"status", 0, 1, Art::Text}, {"key", 1, 3, Art::Text}};
  // Each pass adds a group of 3 + 2 + 2 + 3 = 10 bytes; the last, k = 29, starts at 294 and ends
  // at 304, where name begins.
  for (int k = 0; k < 30; ++k) {
    uint16_t o = static_cast<uint16_t>(4 + 10 * k);
    v.insert(v.end(), {{"", o, 3, Art::Text},
                       {"", static_cast<uint16_t>(o + 3), 2, Art::Int16},
                       {"", static_cast<uint16_t>(o + 5), 2, Art::Int16},
                       {"", static_cast<uint16_t>(o + 7), 3, Art::Text}});
  }
  v.push_back({"name", 304, 50, Art::Text});
  return v;
}

V layout_ftexte() {
  return {{"status", 0, 1, Art::Text}, {"", 1, 3, Art::Text}, {"", 4, 3, Art::Text}, {"text", 7, 400, Art::Text}};
}

V layout_trenn() { return {{"status", 0, 1, Art::Text}, {"word", 1, 30, Art::Text}, {"hyphenated", 31, 35, Art::Text}}; }

V layout_zform() {
  V v{{"status", 0, 1, Art::Text}, {"name", 1, 10, Art::Text}, {"", 11, 10, Art::Text}};
  repeat(v, 21, 7, 2, Art::Int16);
  v.push_back({"", 35, 1, Art::Text});
  repeat(v, 36, 12, 2, Art::Int16);
  v.insert(v.end(), {{"", 60, 1, Art::Text}, {"", 61, 1, Art::Text}, {"", 62, 50, Art::Text}, {"", 112, 2, Art::Int16}});
  return v;
}

V layout_schl() {
  return {{"status", 0, 1, Art::Text}, {"group", 1, 3, Art::Text}, {"code", 4, 20, Art::Text}, {"text", 24, 30, Art::Text}};
}

}  // namespace

// The name must match a key exactly, in upper case: BEMERK.DAT is found, while Bemerk.DAT, as
// kInfo spells it, yields the empty list. The map and kEmpty are static, so the returned reference
// stays valid after the call.
const std::vector<FeldBeschreibung>& layoutOf(std::string_view name) {
  static const std::map<std::string, V, std::less<>> kLayouts = {
      {"ALDATZ.DAT", layout_aldatz()},   {"KLAVERN.PNT", layout_klaverz()}, {"KLALISTN.PNT", layout_klaliste()},
      {"DZSN.DAT", layout_dzsn()},       {"BEMERK.DAT", layout_bemerk()},   {"BEMPERS.DAT", layout_bempers()},
      {"FAECHER.DAT", layout_faecher()}, {"FSPST.DAT", layout_fspst()},     {"FTEXTE.DAT", layout_ftexte()},
      {"TRENN.DAT", layout_trenn()},     {"ZFORM.DAT", layout_zform()},     {"SCHL.DAT", layout_schl()}};
  static const V kEmpty;
  auto it = kLayouts.find(name);
  return it == kLayouts.end() ? kEmpty : it->second;
}

}  // namespace velun::reportdata
