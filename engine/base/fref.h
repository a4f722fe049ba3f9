// Field references: one field of a file class or one variable, named by a scope, a
// group and a number, optionally bound to an open data file, and optionally expressed
// through a notation item when it cannot be written as a plain group and number.
//
// Fields:
//   scope      frefscope (ftyp.h)
//   group      signed 32-bit scope kind: 0 no reference; 1..99 a file class; 100..117
//              and 124 the # variables; 119 event parameters; 120 the list buffer;
//              121 instance variables of a class; 123 constants; 125 task variables;
//              126 instance variables; 127 class variables; 256 and above a file
//              class by class ident
//   number     signed 16-bit field or variable number within the group
//   dataFile   the open data file a file-class reference is bound to, or null
//   item       a notation item, or null; trusted only while it is live and its ident
//              is still the one remembered here (itemValid); a stale item is ignored
//   owns       1 when the reference releases its item
//
// Token form (inside tokenised calculations and stored records):
//   short     2 bytes: 0x80 | group, number
//             used when 0 <= group <= 127 and 0 <= number <= 255
//   long      7 bytes: 127, group (32-bit big-endian), number (16-bit big-endian)
//             used for every other group and number
//   notation  a notation token path whose first byte is 126 ("~"): a reference that
//             goes through an item that does not resolve to a group and number, a
//             group-125 reference, or a scope moved to its superclass
// Negative groups and numbers take the long form, which keeps them exactly (a short
// form would have to cut them).
//
// Copying: a copy of an owning reference owns its own duplicate of the item; a copy
// of a borrowing reference borrows the same item.
#pragma once

#include <cstdint>

#include "engine/base/engineobjects.h"
#include "engine/base/errors.h"
#include "engine/base/ftyp.h"

inline constexpr std::uint8_t frefShortFlag = 0x80;
inline constexpr std::uint8_t frefLongMarker = 127;
inline constexpr std::uint8_t frefNotationMarker = 126;
inline constexpr int frefShortSize = 2;
inline constexpr int frefLongSize = 7;
// Attribute items of the temporary path of group-125 and superclass references.
inline constexpr int frefTaskVarsAttribute = 79;
inline constexpr int frefSuperclassAttribute = 77;

// True for the # variable scopes 100..117 and 124.
inline bool isVariableGroup(std::int32_t group) {
  return (group >= 100 && group <= 117) || group == 124;
}

class fref {
public:
  frefscope scope;

  fref() = default;
  fref(const fref& other);             // copy constructor
  fref& operator=(const fref& other);  // assign
  ~fref();

  // As the copy constructor; with `fresh`, an item whose parent chain is broken is
  // rebuilt from its path (owned); when that fails and `fallBackToEmpty` is set the
  // reference becomes empty. In every other case a valid item is duplicated and owned.
  void initFrom(const fref& other, bool fresh, bool fallBackToEmpty);
  void assign(const fref& other) { *this = other; }

  // group 0, number 0, no item, no data file; the scope is left as it is. The item
  // is forgotten, not released (for references whose memory was never initialised).
  void init();
  // As init, releasing an owned valid item first.
  void clear();
  void release() { clear(); }

  bool itemValid() const { return itemIsLive(item_, itemIdent_); }
  tqiItem* item() const { return itemValid() ? item_ : nullptr; }
  bool ownsItem() const { return owns_ != 0; }
  bool ownerIsOpenLibrary() const { return scope.ownerIsOpenLibrary(); }

  // The stored group and number, without asking an item.
  std::int32_t rawGroup() const { return group_; }
  std::int16_t rawNumber() const { return number_; }
  dmfile* dataFile() const { return dataFile_; }
  void setDataFile(dmfile* file) { dataFile_ = file; }
  // Stores group and number directly (no item involved).
  void setDirect(std::int32_t group, std::int16_t number) {
    group_ = group;
    number_ = number;
  }

  // Group and number; through a valid item the item is asked (modes 0, 0, 0) and its
  // answer written into the reference (failure: 0).
  std::int32_t group();
  std::int16_t number();

  // Without a valid item true; an item that gives its field (asked with the switches of
  // tqiItem::fieldRef) is dropped and the reference is direct; else, with rebuild, a
  // fresh path item is asked again.
  bool resolve(int checkValid, int checkChain, bool rebuild, int excludeSpecial);
  // Rebuilds an item whose chain is broken, then resolves (0, 1, 0).
  void refresh();
  // The direct form into another reference; false when the item does not resolve.
  bool resolveTo(fref& out, int checkValid, int checkChain) const;
  bool decompose(frefscope& outScope, std::int32_t& outGroup, std::int16_t& outNumber,
                 dmfile*& outFile) const;
  // Resolve through the item (modes 1, 0, 0), drop it, then store.
  void setGroup(std::int32_t g);
  void setNumber(std::int16_t n);

  bool isVariable();
  bool isEmpty() const;

  // Copies the scope, releases a different owned item and stores `newItem`; a
  // borrowed item is duplicated (and then owned) when `duplicateIfBorrowed` is set.
  void setItem(const frefscope& scopeSource, tqiItem* newItem, bool owns,
               bool duplicateIfBorrowed);
  // A borrowed valid item becomes an owned duplicate.
  void ownItem();
  // The valid item, else a temporary variable item (owned by the caller).
  tqiItem* itemOrTemporary(bool& temporary) const;
  // The list, line and column behind the item; with retry a rebuilt path is tried.
  bool itemRowRef(engineList*& list, std::int32_t& line, std::int32_t& column, bool retry);

  bool equals(const fref& other, bool strict) const;

  // Writes the token form into `out` (capacity bytes); with out null only the length
  // is reported. False (length 0) when the capacity is too small.
  bool toTokens(std::int32_t capacity, std::uint8_t* out, std::int32_t& length) const;
  // Reads the token form at `position` of `length` bytes; the position advances over
  // what was read. False for a first byte that starts no form (reference unchanged),
  // too few bytes (group 100, number 255) or a notation path that does not decode
  // (empty reference).
  bool fromTokens(const frefscope& scopeSource, const std::uint8_t* bytes, std::int32_t length,
                  std::int32_t& position);
  // A name or notation text; 0 or an error number with its position and length.
  errnum fromText(const frefscope& scopeSource, std::uint8_t charset, const std::uint8_t* text,
                  std::int32_t length, std::int32_t& errorPosition, std::int32_t& errorLength,
                  bool notationOnly);
  // The notation layer of the driver never extends a reference: false.
  bool extendByAttribute();
  // The type of the referenced field or variable (24 reported as 26); false for an
  // empty reference.
  bool fieldTypeCode(std::int32_t& type, std::uint8_t& subtype) const;

private:
  // Releases an owned valid item and forgets the item.
  void dropItem() noexcept;

  std::int32_t group_ = 0;
  std::int16_t number_ = 0;
  dmfile* dataFile_ = nullptr;
  tqiItem* item_ = nullptr;
  std::uint32_t itemIdent_ = 0;
  std::uint8_t owns_ = 0;
};

// Whether two (scope, group) pairs name the same scope.
bool frefSameScope(const frefscope& a, std::int32_t groupA, const frefscope& b,
                   std::int32_t groupB);
