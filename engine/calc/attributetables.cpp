/*
 * Keeps the sorted tables of attribute numbers and answers fixed questions about a single number:
 * its name, help, class, code and type. Each table is static storage whose count word starts at 0;
 * the functions that hand one out pass it through prepared(), which counts and sorts it in place
 * on first use. Sorting reads names from the engine texts, so the order reflects the texts
 * available at that first request. Reading entries relies on the count word, so a table must have
 * been prepared first. The class, code, type and container questions use number lists only and
 * need no prepared table.
 */
#include "engine/calc/attributetables.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <vector>

#include "engine/base/enginetexts.h"
#include "engine/base/strutil.h"

namespace notation {

namespace {

// The run every table starts with (43 numbers).
constexpr std::array<std::int16_t, 43> commonRun = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 13, 14, 15, 12, 31, 16, 17, 18, 19, 28, 20,
    21, 22, 23, 24, 25, 26, 27, 42, 47, 40, 41, 44, 45, 46, 49, 50, 51, 53, 52, 830, 54};

// A table in its stored shape: count word, the numbers, the 0 word.
template <std::size_t N>
struct table {
  // Two words more than N, for the count in front and the 0 at the end.
  std::array<std::int16_t, N + 2> words{};
  // N must cover the numbers given: table<45> holds the 43 common ones plus 55 and 56. A larger N
  // only leaves zeros at the end, but a smaller one would write past the array, so change N
  // together with the list.
  explicit table(std::initializer_list<std::int16_t> extra, bool withCommon) {
    std::size_t i = 1;
    if (withCommon)
      for (auto n : commonRun) words[i++] = n;
    for (auto n : extra) words[i++] = n;
    words[i] = 0;
  }
  std::span<std::int16_t> span() { return {words.data(), words.size()}; }
};

table<1>& singleTable() {
  // Built on the first call and not const, because preparing sorts the words in place.
  static table<1> t({groupRoot}, false);
  return t;
}
table<43>& commonTable() {
  static table<43> t({}, true);
  return t;
}
table<45>& table151() {
  static table<45> t({55, 56}, true);
  return t;
}
table<44>& table350() {
  static table<44> t({620}, true);
  return t;
}
table<55>& table784() {
  static table<55> t({611, 612, 613, 614, 197, 198, 199, 200, 401, 402, 403, 404}, true);
  return t;
}
table<48>& table788() {
  static table<48> t({615, 616, 617, 618, 53}, true);
  return t;
}

table<53>& dataFileTable() {
  static table<53> t({64, 68, 114, 102, 180, 181, 182, 183, 184, 185}, true);
  return t;
}
table<60>& listColumnTable() {
  static table<60> t({443, 630, 631, 632, 441, 600, 601, 639, 627, 615, 616, 617, 618, 53, 911,
                      912, 949},
                     true);
  return t;
}
table<66>& listLineTable() {
  static table<66> t({622, 627, 507, 636, 637, 638, 610, 356, 357, 358, 359, 360, 361, 362, 363,
                      341, 342, 343, 344, 345, 346, 347, 348},
                     true);
  return t;
}
table<88>& rootTable() {
  static table<88> t({72,  73,  491, 146, 156, 106, 158, 71,  87,  68,  69,  70,  81,  82, 78,
                      85,  950, 951, 74,  75,  61,  77,  89,  88,  62,  84,  86,  63,  64, 65,
                      66,  76,  79,  80,  83,  67,  327, 850, 863, 155, 127, 319, 245, 953, 958},
                     true);
  return t;
}
table<43>& customAttributeRun() {
  // The same numbers as commonTable, but in storage of its own, so a change to one table leaves
  // the other alone.
  static table<43> t({}, true);
  return t;
}

std::span<std::int16_t> prepared(std::span<std::int16_t> t) {
  // A count of 0 marks a table not yet prepared, so the sorting runs once and later requests
  // return the stored order.
  if (t[0] == 0) prepareTable(t);
  return t;
}

bool inList(std::int32_t n, std::initializer_list<std::int32_t> list) {
  return std::find(list.begin(), list.end(), n) != list.end();
}

struct range {
  std::int32_t low;
  std::int32_t high;
};
bool inRanges(std::int32_t n, std::initializer_list<range> list) {
  for (const auto& r : list)
    if (n >= r.low && n <= r.high) return true;
  return false;
}

std::string attributeText(std::int32_t attribute) {
  const char* text = engineText(attributeTextBase + attribute);
  // An attribute without a text yields an empty string, and so an empty name and help.
  return text == nullptr ? std::string() : std::string(text);
}

// Position of the ':' that ends the name (searched from the third character).
std::size_t nameEnd(const std::string& text) {
  if (text.size() < 3) return std::string::npos;
  // A colon among the first two characters belongs to the name and does not end it.
  return text.find(':', 2);
}

}  // namespace

std::span<std::int16_t> generalTable() { return prepared(commonTable().span()); }

std::span<std::int16_t> attributeTable(std::int32_t group) {
  if (inList(group, {26, 62, 77, 84, 86, 88, 89, 150, 572})) return prepared(singleTable().span());
  if (group == 151) return prepared(table151().span());
  if (group == 350) return prepared(table350().span());
  if (group >= 784 && group <= 786) return prepared(table784().span());
  if (group == 788) return prepared(table788().span());
  // Groups without a table of their own share the common run.
  return generalTable();
}

std::span<std::int16_t> singleAttributeTable() { return prepared(singleTable().span()); }

std::span<std::int16_t> classTable(std::int32_t kind) {
  switch (kind) {
    case 1: return prepared(rootTable().span());
    case 27: return prepared(listColumnTable().span());
    case 30: return prepared(dataFileTable().span());
    case 53: return prepared(customAttributeRun().span());
    case 57: return prepared(listLineTable().span());
    // Unlisted kinds get the one-entry table, whereas attributeTable falls back to the common run.
    default: return singleAttributeTable();
  }
}

void prepareTable(std::span<std::int16_t> t) {
  if (t.empty()) return;
  // Counting stops at the first 0 or at the end of the span, so 0 can never be an entry.
  std::size_t count = 0;
  while (1 + count < t.size() && t[1 + count] != 0) ++count;
  t[0] = static_cast<std::int16_t>(count);
  // Sort by name; a name that compares equal goes after the lines so far, so equal
  // names (all of them in the driver) keep table order.
  std::vector<std::pair<std::string, std::int16_t>> lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int16_t n = t[1 + i];
    std::string name = attributeName(n);
    // Inserting each name at its place keeps the lines sorted throughout. Names compare byte by
    // byte, so capitals come before small letters. A number listed twice, such as 53 in table788,
    // stays in twice.
    auto at = std::upper_bound(lines.begin(), lines.end(), name,
                               [](const std::string& v, const auto& line) { return v < line.first; });
    lines.insert(at, {std::move(name), n});
  }
  // Only the numbers are written back; the names served the sorting and are dropped.
  for (std::size_t i = 0; i < count; ++i) t[1 + i] = lines[i].second;
}

// Prepares just the two shared tables ahead of time; the others are sorted when first asked for.
void prepareTables() {
  (void)generalTable();
  (void)prepared(singleTable().span());
}

std::span<const std::int16_t> tableEntries(std::span<const std::int16_t> t) {
  if (t.empty() || t[0] <= 0) return {};
  // The count word is capped by the real size, so a wrong count cannot reach beyond the span. A
  // count of 0 or less has already given an empty result.
  const auto count = std::min(static_cast<std::size_t>(t[0]), t.size() - 1);
  return t.subspan(1, count);
}

bool tableHolds(std::span<const std::int16_t> t, std::int32_t attribute) {
  for (auto n : tableEntries(t))
    if (n == attribute) return true;
  return false;
}

std::string attributeName(std::int32_t attribute) {
  std::string text = attributeText(attribute);
  const auto colon = nameEnd(text);
  // "$name:Returns the name" gives "$name"; a text without a colon is all name and has no help.
  return colon == std::string::npos ? text : text.substr(0, colon);
}

std::string attributeHelp(std::int32_t attribute) {
  std::string text = attributeText(attribute);
  const auto colon = nameEnd(text);
  std::string help = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  const auto separator = static_cast<char>(separators().third);
  // "~" marks the places of the parameter separator, filled with the current one so that help
  // matches what methodAttribute inserts. Nothing needs replacing if the separator is "~" itself.
  if (separator != '~') std::replace(help.begin(), help.end(), '~', separator);
  return help;
}

std::int32_t attributeClass(std::int32_t attribute) {
  // The lists are tried in order and the first hit decides; a number in none of them has class 0.
  // Both ends of a range count, so 45 and 52 are class 1.
  if (inList(attribute, {15, 40, 41, 54, 131, 132, 162, 163, 168, 175, 176, 187, 189, 317, 318, 349,
                 351, 376, 392, 399, 598, 610, 638, 761, 769, 772, 773, 776, 777, 830, 909, 936,
                 937, 939, 959, 960, 964, 965}) ||
      inRanges(attribute, {{45, 52}, {633, 635}, {824, 827}}))
    return 1;
  if (inList(attribute, {55, 56, 177, 186, 188, 398, 599, 614, 731, 732, 884, 910})) return 2;
  if (inList(attribute, {245, 386, 828, 829}) || inRanges(attribute, {{171, 174}})) return 3;
  return 0;
}

std::int32_t attributeCode(std::int32_t attribute) {
  // Independent of the class: attribute 638 has class 1 but code 2, and 45 has class 1 but code
  // 999. The order of the tests decides should a number ever stand in two lists.
  if (inList(attribute, {9, 10, 15, 17, 40, 41, 48, 49, 162, 163, 175, 176, 187, 189, 279, 309, 317,
                 318, 322, 349, 351, 352, 377, 390, 392, 399, 512, 598, 761, 769, 776, 830,
                 909, 916, 939, 958, 959}) ||
      inRanges(attribute, {{379, 381}, {772, 774}, {777, 778}}))
    return 1;
  if (inList(attribute, {42,  77,  84,  186, 188, 265, 327, 374, 376, 389, 391, 398, 599,
                         614, 638, 639, 731, 732, 789, 824, 825, 936, 937, 960, 964, 965}) ||
      inRanges(attribute, {{54, 56}}))
    return 2;
  if (inList(attribute, {32, 47, 131, 171, 173, 386, 635}) || inRanges(attribute, {{826, 829}}))
    return 3;
  if (inList(attribute, {168, 172, 174})) return 4;
  if (inList(attribute, {245, 633})) return 5;
  if (attribute == 610) return 9;
  if (inList(attribute, {132, 177, 247, 300, 302, 373, 609, 626, 628, 629, 634, 636, 637, 820, 884,
                 910, 913, 920, 922}) ||
      inRanges(attribute, {{44, 46}, {50, 52}}))
    return 999;
  return 0;
}

attributeTypeInfo attributeTypeOf(std::int32_t attribute) {
  constexpr std::int32_t typeItemRef = 33;
  constexpr std::int32_t typeCharacter = 21;
  constexpr std::int32_t typeList = 29;
  constexpr std::int32_t typeAsItIs = 126;
  constexpr std::int32_t longText = 10000000;
  auto triple = [](std::int32_t t, std::int32_t s, std::int32_t l) {
    return attributeTypeInfo{true, t, s, l};
  };
  // Must come before the lists: 0 means no particular attribute and has a triple of its own.
  if (attribute == 0) return triple(typeAsItIs, 0, 0);
  if (attribute == 1) return triple(typeCharacter, 0, 255);
  if (attribute == 2 || attribute == 3) return triple(typeCharacter, 0, longText);
  // Item references without a set subtype. The switch below covers those that name one, so a
  // number added here must not rely on its case there.
  if (inList(attribute, {13, 15, 17, 19, 24, 27, 824, 825}) || inRanges(attribute, {{40, 48}}))
    return triple(typeItemRef, 0, 0);
  switch (attribute) {
    case 18: return triple(typeItemRef, 19, 0);
    case 20: return triple(typeItemRef, 11, 0);
    case 21: return triple(typeItemRef, 9, 0);
    case 22: return triple(typeItemRef, 30, 0);
    case 23: return triple(typeItemRef, 24, 0);
    case 28: return triple(typeItemRef, 52, 0);
    case 50: return triple(typeList, 0, 0);
    // No triple for the rest, which makes attributeSwitch answer 4, 5 and 6 with the class.
    default: return {};
  }
}

bool isContainerAttribute(std::int32_t attribute) {
  return inList(attribute, {60, 64, 68, 69, 71, 72, 79, 87, 108, 146, 149, 156, 319, 491});
}

}  // namespace notation
