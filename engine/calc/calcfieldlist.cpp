/*
 * Turns a packed list of field specs into an ordered vector of references, each with its option.
 * expand walks the packed items and gives the field specs to expandOne, which reads the option
 * prefix and the type byte and then adds or removes entries in entries_. Item order matters: a
 * leave-out item removes what earlier items added, and a later item can add the same field again.
 * Questions about names, classes, lists and variables go to the fieldListEnvironment passed in.
 */
#include "engine/calc/calcfieldlist.h"

#include <algorithm>
#include <new>

#include "engine/base/enginetexts.h"
#include "engine/base/errors.h"
#include "engine/calc/calcitemlist.h"

namespace {

constexpr int specialNamesText = 3340;
constexpr std::uint8_t optionMarker = '$';
constexpr std::uint8_t typeLeaveOut = 22;
constexpr std::uint8_t typeCaret = 23;
constexpr std::uint8_t typeRange = 24;
constexpr std::uint8_t typeLiteralName = 25;
constexpr std::uint8_t typeSpecialName = 27;

// A copy of `base` naming field `number` of the same group directly.
fref fieldOf(const fref& base, std::int32_t number) {
  // Copying base first carries over its scope; setDirect then replaces the group and number. The
  // loops that call this stop at fieldListClassLimit, so the narrowing to 16 bits loses nothing.
  fref out = base;
  out.setDirect(base.rawGroup(), static_cast<std::int16_t>(number));
  return out;
}

}  // namespace

// Compares the cleaned name with whole '$'-separated entries, so a mere prefix does not match.
// With names "A$B$C", the input 'b' in quotes is cleaned to B and gives 2. An empty entry still
// counts as a position.
int fieldListSpecialName(const std::string& name) {
  std::string clean;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7f || c == '\'' || c == '"') continue;
    clean.push_back(u >= 'a' && u <= 'z' ? static_cast<char>(u - 'a' + 'A') : c);
  }
  const char* names = engineText(specialNamesText);
  if (names == nullptr || clean.empty()) return 0;
  const std::string all = names;
  int k = 1;
  std::size_t p = 0;
  for (;;) {
    const std::size_t dollar = all.find('$', p);
    if (all.compare(p, dollar == std::string::npos ? std::string::npos : dollar - p, clean) == 0)
      return k;
    if (dollar == std::string::npos) return 0;
    p = dollar + 1;
    ++k;
  }
}

void fieldList::add(const fref& ref, std::int32_t option, bool keepDuplicates) {
  if (!keepDuplicates) removeEqual(ref);
  entries_.push_back(fieldListEntry{ref, option});
}

bool fieldList::removeEqual(const fref& ref) {
  const auto before = entries_.size();
  std::erase_if(entries_, [&](const fieldListEntry& e) { return e.ref.equals(ref, false); });
  return entries_.size() != before;
}

void fieldList::expand(const frefscope& scope, const std::uint8_t* packed, std::int32_t length,
                       fieldListEnvironment& environment, bool skipHidden,
                       bool keepDuplicates) {
  entries_.clear();
  const int total = itemList::count(packed, length);
  try {
    for (int n = 1; n <= total; ++n) {
      itemFound item;
      // The walk ends at the first item that cannot be found; entries added so far stay.
      if (!itemList::find(n, packed, length, item)) break;
      // Skipping empty items is a precondition of expandOne, which reads its first byte before any
      // length check.
      if (item.kind != fieldSpecItemKind || item.length <= 0) continue;
      expandOne(scope, packed + item.offset, item.length, environment, skipHidden, keepDuplicates);
    }
  } catch (const std::bad_alloc&) {
    // The engine's out-of-memory error, as every growing handle reports it.
    entries_.clear();
    raiseOutOfMemory();
  }
}

void fieldList::expandOne(const frefscope& scope, const std::uint8_t* data, std::int32_t length,
                          fieldListEnvironment& environment, bool skipHidden,
                          bool keepDuplicates) {
  std::int32_t p = 0;
  std::int32_t option = 0;
  if (data[p] == optionMarker) {
    if (++p >= length) return;
    switch (data[p]) {
      case fieldSpecLengthOption:
        // Both option bytes must lie inside the item. They are read high byte first: 1 and 2 give
        // 1 * 256 + 2 = 258.
        if (p + 2 >= length) return;
        option = (data[p + 1] << 8) | data[p + 2];
        p += 3;
        break;
      case fieldSpecOptionN: option = 1; ++p; break;
      case fieldSpecOptionNN: option = 2; ++p; break;
      case fieldSpecOptionQ: option = 3; ++p; break;
      default: return;
    }
  }
  if (p >= length) return;
  const std::uint8_t type = data[p++];

  if (type == typeLiteralName) {
    if (p >= length) return;
    // The stored length is cut to the bytes that remain, so a damaged length byte cannot make the
    // name run past the item.
    const std::int32_t nameLength = std::min<std::int32_t>(data[p], length - p - 1);
    const std::string name(reinterpret_cast<const char*>(data + p + 1),
                           static_cast<std::size_t>(nameLength));
    fref found;
    if (!environment.lookUpName(scope, name, found) || found.isEmpty()) return;
    std::int32_t count = 0;
    if (environment.wholeClass(found, count)) {
      count = std::min(count, fieldListClassLimit);
      for (std::int32_t k = std::max<std::int32_t>(found.rawNumber(), 1); k <= count; ++k)
        add(fieldOf(found, k), option, keepDuplicates);
    } else {
      add(found, option, keepDuplicates);
    }
    return;
  }
  if (type == typeSpecialName) {
    // Unlike a literal name, a special name has no length byte: it takes the rest of the item.
    const std::string name(reinterpret_cast<const char*>(data + p),
                           static_cast<std::size_t>(length - p));
    const int k = fieldListSpecialName(name);
    if (k == 0) return;
    fref special;
    special.scope = scope;
    special.setDirect(fieldListSpecialGroup, static_cast<std::int16_t>(k));
    add(special, option, keepDuplicates);
    return;
  }

  if (type == fieldSpecLengthOption) p += 2;  // a length ahead of the token
  fref first;
  // The length skip above may have moved p past the end, so p is tested before the token is read.
  // It then serves as the read position for a range's second reference.
  if (p >= length || !first.fromTokens(scope, data, length, p) || first.isEmpty()) return;
  environment.resolveItem(first);
  // Resolving can leave the reference empty, so it is tested again before use.
  if (first.isEmpty()) return;

  if (type == typeLeaveOut) {
    removeEqual(first);
    return;
  }
  if (type == typeCaret) return;

  if (type == typeRange) {
    fref second;
    // A range whose second reference is missing or empty is not dropped: control falls through and
    // the first reference is treated like a single one.
    if (p < length && second.fromTokens(scope, data, length, p) && !second.isEmpty()) {
      environment.resolveItem(second);
      if (!frefSameScope(first.scope, first.rawGroup(), second.scope, second.rawGroup()))
        return;
      const std::int32_t last = std::min<std::int32_t>(second.rawNumber(), fieldListClassLimit);
      // Both ends are included: 3 to 6 adds fields 3, 4, 5 and 6. A range that runs backwards,
      // such as 6 to 3, adds nothing.
      for (std::int32_t k = first.rawNumber(); k <= last; ++k)
        add(fieldOf(first, k), option, keepDuplicates);
      return;
    }
  }

  std::int32_t count = 0;
  if (environment.wholeClass(first, count)) {
    count = std::min(count, fieldListClassLimit);
    for (std::int32_t k = std::max<std::int32_t>(first.rawNumber(), 1); k <= count; ++k) {
      if (skipHidden && environment.fieldNameEmpty(first, static_cast<std::int16_t>(k))) continue;
      add(fieldOf(first, k), option, keepDuplicates);
    }
    return;
  }
  std::vector<fref> columns;
  if (environment.listColumns(first, columns)) {
    for (const fref& column : columns) add(column, option, keepDuplicates);
    return;
  }
  // The variable is assigned before add copies the reference, so the entry holds whatever
  // assignVariable made of it.
  if (isVariableGroup(first.rawGroup())) environment.assignVariable(first);
  add(first, option, keepDuplicates);
}
