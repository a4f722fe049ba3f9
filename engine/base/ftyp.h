// Field types and scopes: two small descriptors that the whole engine passes around.
//
// ftyp: the type of a field or variable.
//   type      signed 32-bit type code (the value type codes of fval.h: 21 character,
//             22 boolean, 23 date/time, 24 sequence, 25 number, 26 integer, 27/28
//             binary, 29 list, 30 definition, 31 row, 33 item reference, 34 field
//             name, 35 item code, 37 object; the codes 0, 5, 8, 13 and 14..16 of older
//             definitions occur too)
//   subtype   unsigned 8-bit. Number: low 5 bits decimal places, 24 floating.
//             Integer: bit 0x20 marks the short form. Date: the date-format code.
//   length    signed 32-bit maximum character length of a character field
//   width     signed 16-bit display width
//
// frefscope: the scope at the head of every field reference: which application
// library, class, instance and task a reference is resolved in.
//   owner        the application library that owns the class, or null
//   classWord    the class whose class variables (group 127) the scope reaches
//   classIdent   class ident + 0x40000000; 0 = no class
//   instance     the instance record the reference runs in, or null
//   spare        cleared by every initialiser
//   taskVars     set when the scope stands for a task-variable frame (group 125)
//   superclass   set once the scope has been moved to a superclass
//
// Task-variable frames do not exist in the driver: the operations that would need
// one (group 125 scope tests, toTaskVarsScope of a task-variable scope) reach the
// stub of locptype::getinst, which raises the driver exception.
#pragma once

#include <cstdint>

class tqappfile;  // application library (class cache owner)
class superinst;  // instance record

struct ftyp {
  static constexpr std::int32_t maxCharLengthLimit = 10000000;
  static constexpr std::int32_t unlimitedLength = 0x7ffffff0;
  static constexpr int maxColumnWidth = 75;
  static constexpr std::uint8_t shortIntegerBit = 0x20;

  std::int32_t type = 0;
  std::uint8_t subtype = 0;
  std::int32_t length = 0;
  std::int16_t width = 0;

  // Codes 0, 5, 8, 13, 21, 28.
  bool isCharLike() const;
  // isCharLike and not 28.
  bool isCharText() const;
  // 21, 27, 28, 29, 30, 37.
  bool isVarLength() const;
  // False for 14, 15, 16, 27, 28, 29, 30, 37: those may not be indexed.
  bool isKeyable() const;
  bool isKeyableAlias() const { return isKeyable(); }
  bool isSequence() const { return type == 24; }
  // 10000000 for char-like types, else 0.
  std::int32_t maxCharLength() const;
  // The fixed storage width of the type's storage code when positive; else character
  // text: length + 1 below 254, length + 5 from 254; item reference 10; anything else
  // 0x7ffffff0.
  std::int32_t maxDataLength() const;
  // The smaller of `given` and the type's default width.
  int defaultWidth(int given) const;
  // Numbers, integers and sequences answer true (sequences and short integers as not
  // numeric); every other type false with all outs false.
  bool numericInfo(bool& numeric, bool& hasDecimals, bool& floating) const;
  // The width of a column of this type stored under `storageCode`, at most 75.
  int columnDisplayWidth(int storageCode) const;
};

struct frefscope {
  static constexpr std::int32_t identOffset = 0x40000000;

  tqappfile* owner = nullptr;
  std::int32_t classWord = 0;
  std::int32_t classIdent = 0;
  superinst* instance = nullptr;
  std::int32_t spare = 0;
  std::uint8_t taskVars = 0;
  std::uint8_t superclass = 0;

  void copy(const frefscope& other) { *this = other; }
  void assign(const frefscope& other) { *this = other; }
  // owner, classIdent = ident + 0x40000000, every other field 0 (flags included).
  void initFromPair(tqappfile* library, std::int32_t ident);
  void initWithInstance(superinst* inst, tqappfile* library, std::int32_t ident);
  // As above with ident 0 stored as 0; the flags are left as they are.
  void initOwnerIdent(tqappfile* library, std::int32_t ident);
  void initInstanceOwnerIdent(superinst* inst, tqappfile* library, std::int32_t ident);
  // (owner, classIdent - 0x40000000), or (null, 0) when there is no class.
  void ownerIdent(tqappfile*& library, std::int32_t& ident) const;
  bool ownerIsOpenLibrary() const;
  // The task-variable scope of the class, asked of the owner; (null, 0) without owner
  // or class.
  void taskVarsScope(tqappfile*& library, std::int32_t& ident) const;
  // Moves the scope to its class's task-variable scope; false when there is none.
  bool toTaskVarsScope();
  // Moves the scope to the superclass; false when there is none.
  bool toSuperclass();
  // The scope test of field references for `group`.
  bool matches(const frefscope& other, std::int32_t group) const;
  // The group and number of the field reference of the scope's linked record (its
  // instance) and the two 16-bit values stored with it; all 0 when there is no link.
  // Instance records are not part of the driver (their constructor is a stub), so a
  // scope never has one here and the answer is always 0.
  void linkedRefParts(std::int32_t& group, std::int16_t& number, std::int16_t& first,
                      std::int16_t& second) const;
};
