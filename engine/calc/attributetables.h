// Attribute tables of notation items and the facts about attribute numbers that every
// item shares: names and help texts, the class and code of an attribute (attributes 7
// and 8) and its type triple (attributes 4, 5 and 6).
//
// A table is a run of 16-bit numbers: word 0 is the count (0 until the table is
// prepared), then the attribute numbers, then a 0 word. prepareTable counts the
// numbers and sorts them by attribute name; equal names keep their order, so with the
// driver's empty names the order is the table's own.
//
// Attribute names are engine texts 26000 + n ("name:help"); the driver's string
// table has none of them, so every name and help text is empty here and attributes
// are known by number.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace notation {

inline constexpr int attributeTextBase = 26000;

// The numbers of the attributes the tables and the dispatch name.
inline constexpr std::int16_t groupRoot = 60;  // the root; the single attribute of some groups

// The table an item of this group gets (see the .cpp for the choice). The table is
// process-wide; it is prepared on first use.
[[nodiscard]] std::span<std::int16_t> attributeTable(std::int32_t group);
// The general table (the common run alone).
[[nodiscard]] std::span<std::int16_t> generalTable();

// The single-attribute table (attribute 60 alone).
[[nodiscard]] std::span<std::int16_t> singleAttributeTable();
// The own table of an item class by its kind: the root (1), list columns (27), data
// files (30), custom attributes (53, the common run alone) and list lines (57); any
// other kind gets the single-attribute table.
[[nodiscard]] std::span<std::int16_t> classTable(std::int32_t kind);

// Counts and sorts a table; `table` holds word 0, the numbers and the final 0 word.
void prepareTable(std::span<std::int16_t> table);
// Prepares the general and the single-attribute table (engine start).
void prepareTables();

// The numbers of a prepared table (entries 1..count).
[[nodiscard]] std::span<const std::int16_t> tableEntries(std::span<const std::int16_t> table);
// True when the number stands in the table's entries.
[[nodiscard]] bool tableHolds(std::span<const std::int16_t> table, std::int32_t attribute);

// Engine text 26000 + n up to its first ':' (searched from the third character).
[[nodiscard]] std::string attributeName(std::int32_t attribute);
// The text after that ':' with each '~' replaced by the calculation's parameter
// separator (unless the separator is '~').
[[nodiscard]] std::string attributeHelp(std::int32_t attribute);

// Attribute 7: the class of the attribute (0 to 3).
[[nodiscard]] std::int32_t attributeClass(std::int32_t attribute);
// Attribute 8: the code of the attribute (0 to 5, 9 or 999).
[[nodiscard]] std::int32_t attributeCode(std::int32_t attribute);

// Type triple of the attribute as attributes 4, 5 and 6 answer it. `hasTriple` false
// means the answer is the integer of attribute 7 (any other attribute).
struct attributeTypeInfo {
  bool hasTriple = false;
  std::int32_t type = 0;
  std::int32_t subtype = 0;
  std::int32_t length = 0;
};
[[nodiscard]] attributeTypeInfo attributeTypeOf(std::int32_t attribute);

// Attribute 12: whether the attribute is one of the container groups.
[[nodiscard]] bool isContainerAttribute(std::int32_t attribute);

}  // namespace notation
