// Field lists: the field references (each with a 32-bit option) that a packed item
// list of field specs (calcparamcompile.h, item kind 12) stands for.
//
// Entries are numbered from 1 (`at(1)` is the first); there is no entry 0.
//
// Expansion of one field spec:
//   ["$" option]  26 hi lo: the option is that number; 29: 1; 30: 2; 31: 3
//   type 25       a literal name (length byte and text) found in the variable registry
//   type 27       a special name in single quotes, looked up among the '$'-separated
//                 names of engine text 3340: at position k the reference group 122,
//                 number k
//   other types   a field reference token (a range, type 24, has two); an item
//                 reference is resolved first, a list cell stands for its list
//   type 22       removes the equal reference; type 23 adds nothing
//   otherwise     a whole file class adds its fields from the reference's number (or 1)
//                 up to its field count (at most 400), leaving out fields without a
//                 name when asked; a list adds its column references; a range adds the
//                 fields between its two references when both lie in the same scope; a
//                 single reference is added as it is (a variable assigned through the
//                 current data context first)
//
// What the engine around the list knows (names, classes, lists, the data context) is
// asked through fieldListEnvironment; enginefieldlist.h answers it from the registry
// and the data contexts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fref.h"

inline constexpr std::int32_t fieldListClassLimit = 400;  // fields of a class or name
inline constexpr std::int32_t fieldListSpecialGroup = 122;
inline constexpr std::uint8_t fieldSpecLengthOption = 26;
inline constexpr std::uint8_t fieldSpecOptionN = 29;
inline constexpr std::uint8_t fieldSpecOptionNN = 30;
inline constexpr std::uint8_t fieldSpecOptionQ = 31;
// The packed item kind of a field spec.
inline constexpr std::uint8_t fieldSpecItemKind = 12;

struct fieldListEntry {
  fref ref;
  std::int32_t option = 0;
};

// The engine as the expansion needs it. Every member is asked with a reference that
// is not empty.
class fieldListEnvironment {
public:
  virtual ~fieldListEnvironment() = default;
  // The variable registry's reference for `name`; false when there is none.
  virtual bool lookUpName(const frefscope& scope, const std::string& name, fref& out) = 0;
  // Resolves a reference that goes through a notation item; a list cell becomes the
  // list's single line.
  virtual void resolveItem(fref& ref) = 0;
  // True when the reference names a whole file class; `fieldCount` is its number of
  // fields.
  virtual bool wholeClass(const fref& ref, std::int32_t& fieldCount) = 0;
  // True when field `number` of the class of `ref` has an empty name.
  virtual bool fieldNameEmpty(const fref& ref, std::int16_t number) = 0;
  // True when the reference's value is a list, with its column references.
  virtual bool listColumns(const fref& ref, std::vector<fref>& columns) = 0;
  // Assigns a variable reference through the current data context.
  virtual void assignVariable(fref& ref) = 0;
};

class fieldList {
public:
  std::int32_t size() const { return static_cast<std::int32_t>(entries_.size()); }
  bool empty() const { return entries_.empty(); }
  // Entry n, 1 <= n <= size().
  const fieldListEntry& at(std::int32_t n) const {
    return entries_.at(static_cast<std::size_t>(n - 1));
  }
  void clear() { entries_.clear(); }

  // Unless `keepDuplicates`, an entry with an equal reference is removed first; then
  // the reference and option become the last entry.
  void add(const fref& ref, std::int32_t option, bool keepDuplicates);
  // Removes the entries whose reference equals `ref`; true when one was removed.
  bool removeEqual(const fref& ref);

  // Empties the list and fills it from the kind-12 items of a packed item list.
  // Malformed specifications are passed over (the list is read defensively). Running
  // out of memory raises the engine's error 1109 (the list is left empty).
  void expand(const frefscope& scope, const std::uint8_t* packed, std::int32_t length,
              fieldListEnvironment& environment, bool skipHidden, bool keepDuplicates);

private:
  void expandOne(const frefscope& scope, const std::uint8_t* data, std::int32_t length,
                 fieldListEnvironment& environment, bool skipHidden, bool keepDuplicates);

  std::vector<fieldListEntry> entries_;
};

// The position (from 1) of a special name among the names of text 3340, after upper
// case and removing blanks, control characters and quotes; 0 when none.
int fieldListSpecialName(const std::string& name);
