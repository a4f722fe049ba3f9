// Typed values: fval, the engine's one value type, and cachedfval, the large variant
// with a text cache and an own date format that variables and work values use.
//
// Every field value read from a record, every variable, every operand and result of
// a calculation, every parameter and every column value handed to an ODBC client
// passes through an fval. A value carries a type code, a subtype and its data in one
// of several storage kinds.
//
// Type codes (32-bit signed; the same codes as field types, ftyp.h):
//   20 empty            no payload
//   21 character        text, never inline; carries a character set (charset.h)
//   22 boolean          inline 16-bit state: 0 unknown, 1 false, 2 true
//   23 date/time        inline 12-byte date record (datetime.h)
//   24 sequence         read as an integer (26) everywhere; never produced
//   25 number           inline 8-byte double; subtype = decimal places (24 floating)
//   26 integer          inline 32-bit signed
//   27 binary
//   28 binary           packed engine data; also accepted wherever a list,
//                       definition, row, item reference or object is read from bytes
//   29 list             30 file-class definition   31 row
//   33 item reference   34 field name (inline: group byte, number byte; or data: byte
//                       2 followed by a field-reference token form, fref.h)
//   35 item code        inline 32-bit code (set as a 16-bit value)
//   37 object
// Code 127 given to setTypeEmpty or setNull is stored as character (21), subtype 0.
//
// Subtype: 255 = none. Number: low 5 bits decimal places, 24 floating. Date: the
// date-format code (default 4). List: 1 single-row mode.
//
// Storage kinds, what each holds and what freeStorage releases when the value owns it:
//   0  no data: a typed empty value
//   1  null
//   2  inline scalar (types 22, 23, 25, 26, 34, 35)
//   3  text of at most 255 bytes in the text cache of a cachedfval
//   4  column n of a record buffer (engineRow), read on demand (never owned)
//   6  a memhandle block (memory.h): its used length and bytes     the block
//   7  a shortstr of capacity 255                                  the string
//   8  an fref                                                     cleared, then freed
//   9  an engine list (engineList)      released, unless a list handle holds it
//   10 a file-class definition (engineDefinition)                  released
//   11 a record buffer (engineRow)                                 released
//   12 a notation item (tqiItem)                                   released
//   13 an object instance (objectinst)                             released
// Kinds 0..5 own nothing. After a release the kind is 0 and owns is 0. The objects of
// kinds 9..13 are engine objects (engineobjects.h): the value holds them through
// their interfaces and releases, copies and writes every one of them the same way
// (engineObject's release, duplicate, diskLength and toDisk).
//
// Ownership: a plain assignment (assign) copies and borrows; move transfers
// ownership; makeOwned turns borrowed storage into owned copies. A value of kind 6..13
// that does not own its object must not outlive it. C++ copying is deleted so that
// every copy says which of the two it is. The objects a value makes (the getters
// below) come from the installed object factory and notation services
// (engineservices.h).
//
// The large flag marks a cachedfval; it belongs to the object and never travels with
// a copy. The text cache of a cachedfval is invalidated by every setter.
//
// Pointers handed out by the data, text and object getters stay valid until the
// value is changed or destroyed.
//
// Decisions beyond the engine's own rules:
// - The destructor releases owned storage whatever the type code.
// - A field-name value (34) keeps group and number inline only for 1..127 / 0..255;
//   other values, negative ones included, are stored as token bytes.
// - Text of a non-character value held in the cache (kind 3) is moved out of the cache
//   before the cache is used to render text, so the data is never overwritten.
// - Item references are ordered by their idents when no other rule decides.
// - Conversions to integer of a number that is not a number (NaN) give 0 and report
//   failure; infinities clamp like any number beyond the integer range.
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/base/datetime.h"
#include "engine/base/engineobjects.h"
#include "engine/base/ftyp.h"
#include "engine/base/shortstr.h"

class fref;
class memhandle;
struct memblock;
class cachedfval;

// Type codes.
enum : std::int32_t {
  ftEmpty = 20, ftChar = 21, ftBoolean = 22, ftDate = 23, ftSequence = 24, ftNumber = 25,
  ftInteger = 26, ftBinary = 27, ftPacked = 28, ftList = 29, ftDefinition = 30, ftRow = 31,
  ftItemRef = 33, ftFieldName = 34, ftItemCode = 35, ftObject = 37,
};

// Storage kinds.
enum : std::int32_t {
  skNone = 0, skNull = 1, skInline = 2, skCache = 3, skColumn = 4, skHandle = 6,
  skString = 7, skFref = 8, skList = 9, skDefinition = 10, skRow = 11, skItem = 12,
  skObject = 13,
};

// Boolean states.
enum : std::int16_t { boolUnknown = 0, boolFalse = 1, boolTrue = 2 };

// How getList hands out the value's list.
struct listRequest {
  // The caller gets a new list it owns; the value keeps its own.
  bool copy = false;
  // Null when the value holds no list data (no bytes, or for packed data, bytes
  // that are no list), instead of a new empty list.
  bool onlyIfData = false;
  // A new empty list starts in single-row mode, and the value holds its list so.
  bool singleRow = false;
};

inline constexpr std::uint8_t noSubtype = 255;
inline constexpr std::uint8_t floatingDecimals = 24;
inline constexpr std::uint8_t defaultDateSubtype = 4;
inline constexpr int textCacheCapacity = 255;
// First byte of a field-name value's data: a token form follows.
inline constexpr std::uint8_t fieldNameTokenCode = 2;
// refTokens answers this code when the value holds no reference.
inline constexpr std::uint8_t noReferenceCode = 16;
// clearToType flag: make the value null rather than typed empty.
inline constexpr int clearToNull = 2;

// A (type, subtype, handle) record holding a value's packed bytes: boolean 2, date
// 12, number 8, integer and item code 4; other types their data.
struct packedValue {
  std::int32_t type = ftEmpty;
  std::uint8_t subtype = noSubtype;
  memblock* data = nullptr;  // owned by the record's holder
};

class fval {
public:
  fval() = default;
  fval(const fval&) = delete;
  fval& operator=(const fval&) = delete;
  ~fval();

  // ---- the fields ----
  std::int32_t type() const { return type_; }
  std::uint8_t subtype() const { return subtype_; }
  std::int32_t kind() const { return kind_; }
  bool owns() const { return owns_ != 0; }
  bool isLarge() const { return large_ != 0; }
  bool isNull() const { return kind_ == skNull; }
  // The character set of character values (21); 1 for every other type.
  std::uint8_t charset() const {
    return type_ == ftChar ? charset_ : static_cast<std::uint8_t>(csNative);
  }
  // The stored character-set byte, whatever the type.
  std::uint8_t rawCharset() const { return charset_; }
  void setSubtype(std::uint8_t subtype) { subtype_ = subtype; }
  // What the value holds, each for its own kind (null for every other kind):
  // the record buffer a kind-4 value reads its column from,
  engineRow* columnRow() const { return kind_ == skColumn ? held_.row : nullptr; }
  memblock* handle() const { return kind_ == skHandle ? handle_ : nullptr; }
  shortstr* heldString() const { return kind_ == skString ? held_.string : nullptr; }
  fref* heldRef() const { return kind_ == skFref ? held_.ref : nullptr; }
  engineList* heldList() const { return kind_ == skList ? held_.list : nullptr; }
  engineDefinition* heldDefinition() const {
    return kind_ == skDefinition ? held_.definition : nullptr;
  }
  engineRow* heldRow() const { return kind_ == skRow ? held_.row : nullptr; }
  tqiItem* heldItem() const { return kind_ == skItem ? held_.item : nullptr; }
  objectinst* heldInstance() const { return kind_ == skObject ? held_.instance : nullptr; }
  // The engine object of kinds 9..13, whichever it is.
  engineObject* heldObject() const;
  // The column of a kind-4 value (0 otherwise).
  int column() const { return kind_ == skColumn ? column_ : 0; }
  // The inline code of an item-code value (type 35, kind 2); 0 otherwise.
  std::int32_t itemCode() const { return kind_ == skInline && type_ == ftItemCode ? inlineInt32() : 0; }
  // The raw inline payload (12 bytes).
  const std::uint8_t* payload() const { return payload_; }

  // ---- lifecycle ----
  // Releases owned storage by kind; kind := 0, owns := 0.
  void freeStorage() noexcept;
  // Type 20, subtype 255, kind 0, caches cleared. A value of type -1 is left alone.
  void setEmpty();
  void setTypeEmpty(std::int32_t type, std::uint8_t subtype);
  void setNull(std::int32_t type, std::uint8_t subtype);
  // setNull when flags has clearToNull, else setTypeEmpty.
  void clearToType(std::int32_t type, std::uint8_t subtype, int flags);
  // Shallow copy that borrows.
  void assign(const fval& source);
  // Copy that takes over the source's ownership.
  void move(fval& source);
  // Borrowed storage becomes owned copies.
  void makeOwned();
  // assign followed by makeOwned: the same value, owning its storage. A value that
  // owns a string (kind 7) takes a string source's text into that string instead of
  // a new one, so a store of values taken row after row keeps its storage.
  void assignOwned(const fval& source);
  bool isEmpty() const;

  // ---- scalar setters (release first, clear both caches, kind 2) ----
  void setInteger(std::int32_t value) {
    setInline(ftInteger, 0);
    std::memcpy(payload_, &value, sizeof value);
  }
  // decimals 255 stores subtype 24 (floating), else decimals & 0x1f.
  void setNumber(double value, int decimals);
  void setBoolean(std::int16_t state, std::uint8_t subtype = noSubtype);
  void setDate(const daterec& date, std::uint8_t subtype = noSubtype);
  void setItemCode(std::int32_t code);
  void setItemCodeFromText(int low, int high, std::int32_t code);
  void setFieldRef(const fref& ref);
  // Type 34 inline (kind 2) with the two stored bytes, group and number, taken as
  // they are whatever they name (a stored field name is resolved only when used).
  void setFieldNameBytes(std::uint8_t group, std::uint8_t number);
  // Type 34 with data: the group byte followed by the name; length 0 gives the typed
  // empty field name.
  void setFieldName(std::uint8_t group, const std::uint8_t* name, std::int32_t length);
  // Kind 4: column `column` of `row`, read on demand.
  void setColumnRef(std::int32_t type, std::uint8_t subtype, engineRow* row, int column);

  // ---- object setters ----
  // The same object in the same kind only updates owns; a null object gives the
  // typed empty value.
  void setList(engineList* list, bool owns, bool singleRow);
  void setDefinition(engineDefinition* definition, bool owns);
  void setRow(engineRow* row, bool owns);
  void setItemRef(tqiItem* item, bool owns);
  void setObjectInst(objectinst* object, bool owns);
  // Kind 8: a field-name value (34) held as an fref object (owned or borrowed).
  void setRefObject(fref* ref, bool owns);

  // ---- object getters: copy true hands the caller a new object it owns (release
  // it, or hold it in an engineOwned) ----
  engineList* getList(listRequest request = {});
  engineDefinition* getDefinition(bool copy, bool onlyIfData);
  engineRow* getRow(bool copy);
  engineRow* getRowWithDefinition(bool copy, engineDefinition* definition, std::int32_t word1,
                                  std::int32_t word2);
  tqiItem* getItemRef(bool copy, bool onlyIfData);
  objectinst* getObjectInst(bool copy);
  // The item number that the value names among items low..high; ok false when none.
  std::int16_t getItemCode(int low, int high, bool& ok);
  // The code of that item.
  std::int16_t getItemCodeChecked(int low, int high, bool& ok);

  // ---- field references ----
  // The reference a value holds: type 34 inline (group and number in the given scope),
  // as an fref object (kind 8, with its own scope) or as token data (byte 2 and a token
  // form that must use every byte), or type 33 (an owned copy of its item). Anything
  // else clears `out`.
  void copyFieldRef(const frefscope& scope, fref& out);
  // The token form of a reference value: the first data byte as the code and the
  // remaining bytes; code 16 and no bytes when the value holds no reference.
  void refTokens(std::uint8_t& code, const std::uint8_t*& data, std::int32_t& length);

  // ---- integers ----
  // An integer or sequence number held inline is read here; any other value through
  // its conversion (getIntegerOther).
  std::int32_t getInteger() {
    if (kind_ != skInline || (type_ != ftInteger && type_ != ftSequence)) return getIntegerOther();
    std::int32_t v;
    std::memcpy(&v, payload_, sizeof v);
    return v;
  }
  // Moves a scalar held in a handle back inline (kind 2).
  void handleToInline();
  bool isLongText();

  // ---- caches (no effect on a plain fval) ----
  void clearTextCache();
  void clearTextCacheValid();
  void clearDateFormatCache();
  void setCachedString(const shortstr& text);
  // The own format of a cachedfval when set, else the registry's format of `subtype`
  // (255: the value's own subtype). Always compiled.
  const shortstr& getDateFormat(int subtype = noSubtype) const;

  // ---- character data (valueconv.cpp) ----
  // The value's bytes. Kinds 9, 10, 11 and 13 are first written out into an owned
  // handle that becomes the value's storage; kind 12 becomes its token path.
  void charData(const std::uint8_t*& data, std::int32_t& length);
  std::int32_t dataLength() const;
  // The value's bytes made its own, for changing them in place: a record column or
  // borrowed storage is copied first (the character set is kept). Valid until the
  // value is changed or destroyed.
  std::uint8_t* ownCharData(std::int32_t& length);
  void setDataLength(std::int32_t n);
  // The primitive under every character setter: type, subtype (255 → 0) and set 1.
  void setCharData(std::int32_t type, const void* data, std::int32_t length,
                   std::uint8_t subtype);
  void setChars(std::uint8_t charset, const void* data, std::int32_t length,
                std::uint8_t subtype = 0);
  void setString(const shortstr& text, std::uint8_t subtype = 0);
  void setEmptyString(std::uint8_t subtype = 0);
  void setEmptyChars(std::int32_t type, std::uint8_t subtype);
  // Kind 6 over the handle's block: owned (the handle gives its block up) or borrowed.
  void setTextHandle(std::uint8_t charset, memhandle& handle, bool owns, std::uint8_t subtype);
  void setHandle(std::int32_t type, memhandle& handle, bool owns, std::uint8_t subtype);
  // Kind 7 borrowing `text`.
  void borrowString(shortstr& text, std::uint8_t subtype);
  // The printed text of a search (its conditions) as a kind-6 character value.
  void setSearchText(const frefscope& scope, int kind, const std::uint8_t* data,
                     std::int32_t length);

  // ---- text ----
  // Character values: their bytes. Other values: a cachedfval renders its text into
  // the cache and keeps its type; a plain fval is converted to character.
  void getText(const std::uint8_t*& data, std::int32_t& length, std::uint8_t& charset,
               bool zeroEmpty = false);
  void getChars(std::uint8_t charset, const std::uint8_t*& data, std::int32_t& length);
  // The text in a kind-6 handle; with `take` non-null the caller receives it.
  memblock* getCharsHandle(std::uint8_t charset, memhandle* take);
  memblock* getTextHandle(memhandle* take, std::uint8_t& charset);
  memblock* toHandleCopy(memhandle* take);
  memblock* takeHandle(memhandle* take);
  shortstr* asShortString(bool zeroEmpty = false);
  shortstr* heldShortString();
  // Copy at most n bytes of the data / the text; returns the number copied.
  std::int32_t copyChars(std::int32_t n, std::uint8_t* destination);
  std::int32_t copyTextOut(std::int32_t n, std::uint8_t* destination);
  // Makes the value character and re-encodes it into `charset`; false when that is
  // not possible (the text is then unchanged).
  bool setCharset(std::uint8_t charset, bool zeroEmpty = false);

  // ---- conversion ----
  bool convertTo(std::int32_t type, std::uint8_t subtype);
  bool convertToNumber(std::uint8_t decimals);
  void toText(shortstr& out, bool zeroEmpty = false);
  std::int32_t toInteger(bool& ok);
  void getNumber(double& value, int& decimals, bool& ok);
  std::int16_t getBoolean(bool& ok);
  void getDate(daterec& out, int subtype, bool& ok);
  // A numeric literal's text becomes an integer or a floating number.
  void numberFromText();

  // ---- comparison and search ----
  int compare(fval& other);
  int compareChars(fval& other, bool ignoreCase);
  int compareString(const shortstr& text, bool ignoreCase);
  int findValue(fval& other);
  int findChars(const std::uint8_t* data, std::int32_t length, std::uint8_t charset);
  int findChar(std::uint8_t c, std::uint8_t charset);
  int findString(const shortstr& text);
  bool bytesNotBelow(fval& other, bool lowerBound);
  bool isNullWord();

  // ---- text edits ----
  void appendChars(const std::uint8_t* data, std::int32_t length, std::uint8_t charset);
  void appendValue(fval& other);
  void midChars(std::int32_t start, std::int32_t count);
  void insertString(std::int32_t position, const shortstr& text);
  bool replaceString(const shortstr& search, const shortstr& replacement, bool ignoreCase);
  void replaceValue(fval& search, fval& replacement, bool all);
  void appendStyleEscape(std::uint16_t style);
  void appendStyledString(const shortstr& text, std::uint16_t style);
  void appendStyledValue(fval& value, std::uint16_t style);
  void displayText(int maxLength, shortstr& out, bool& truncated);
  void fromPackedHandle(const packedValue& record);
  void toPackedHandle(packedValue& record);

  // ---- compact form: one value among many kept in a block of bytes ----
  //   offset  size  what
  //   0       1     form: 0 typed empty, 1 null, 2 inline scalar, 3 character data
  //   1       1     type (20..127)
  //   2       1     subtype
  //   3       1     character set
  //   4       n     inline: the scalar's bytes (inlineLength of the type: boolean 2,
  //                 date 12, number 8, integer, sequence and item code 4)
  //   4       4+n   character data: its length n (native order), then its bytes
  // Values of other kinds (an engine object, a field reference, a record column) have
  // none. compactSize: the bytes of the value's compact form, 0 when it has none;
  // writeCompact writes them (precondition: compactSize() > 0); readCompact makes the
  // value the one written at `in` and answers the bytes it read.
  // A scalar (kind 2), the commonest value of a packed row, takes the inline steps;
  // the other kinds the out-of-line ones.
  std::size_t compactSize() const {
    if (kind_ != skInline || type_ < 0 || type_ > 127) return compactSizeOther();
    const std::size_t n = inlineLength(type_);
    return n > 0 ? compactHeader + n : 0;
  }
  void writeCompact(std::uint8_t* out) const {
    if (kind_ != skInline) {
      writeCompactOther(out);
      return;
    }
    out[0] = compactInline;
    out[1] = static_cast<std::uint8_t>(type_);
    out[2] = subtype_;
    out[3] = charset_;
    copyInline(out + compactHeader, payload_, inlineLength(type_));
  }
  std::size_t readCompact(const std::uint8_t* in) {
    if (in[0] != compactInline) return readCompactOther(in);
    setInline(in[1], in[2]);
    charset_ = in[3];
    const std::size_t n = inlineLength(in[1]);
    copyInline(payload_, in + compactHeader, n);
    return compactHeader + n;
  }
  // The bytes a scalar of the type keeps inline (kind 2): boolean 2, date 12, number
  // 8, integer, sequence and item code 4, field name 2; 0 for a type kept otherwise.
  static constexpr std::size_t inlineLength(std::int32_t type) {
    return type >= 0 && type < inlineTypes ? inlineLengths[static_cast<std::size_t>(type)] : 0;
  }

protected:
  friend class cachedfval;

  // The compact form's first byte, and the sizes of its header and of a length.
  enum compactForm : std::uint8_t { compactEmpty = 0, compactNull = 1, compactInline = 2, compactData = 3 };
  static constexpr std::size_t compactHeader = 4;
  static constexpr std::size_t compactLength = 4;
  // getInteger of a value that is not an integer held inline.
  std::int32_t getIntegerOther();
  // The compact steps of the values that are not kept inline.
  std::size_t compactSizeOther() const;
  void writeCompactOther(std::uint8_t* out) const;
  std::size_t readCompactOther(const std::uint8_t* in);
  // inlineLength's answers, by type.
  static constexpr std::int32_t inlineTypes = 128;
  static constexpr std::array<std::uint8_t, inlineTypes> inlineLengths = [] {
    std::array<std::uint8_t, inlineTypes> lengths{};
    lengths[ftBoolean] = 2;
    lengths[ftDate] = 12;
    lengths[ftNumber] = 8;
    lengths[ftInteger] = lengths[ftSequence] = lengths[ftItemCode] = 4;
    lengths[ftFieldName] = 2;
    return lengths;
  }();
  // Copies a scalar's n inline bytes; the four of an integer as one word.
  static void copyInline(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    if (n == 4) std::memcpy(to, from, 4);
    else std::memcpy(to, from, n);
  }

  // The cachedfval this value is; only when large_ is set.
  cachedfval* big();
  const cachedfval* big() const;
  void clearCaches();
  // Releases what the value holds, clears its caches and makes it kind 2 of the type,
  // payload zeroed. A value that owns nothing and keeps no caches (field after field
  // of a walk) has nothing to release: it needs only the stores, inline.
  void setInline(std::int32_t type, std::uint8_t subtype) {
    if (owns_ != 0 || large_ != 0) {
      freeStorage();
      clearCaches();
    }
    held_ = heldPointer{};
    handle_ = nullptr;
    column_ = 0;
    type_ = type;
    subtype_ = subtype;
    charset_ = csNative;
    kind_ = skInline;
    std::memset(payload_, 0, sizeof payload_);
  }
  void copyValueFields(const fval& source);
  bool sameObject(const fval& other) const;
  // The address of what kinds 7..13 hold (null for other kinds), for identity only.
  const void* heldAddress() const;
  // The object setters' steps: the same object in the same kind only updates owns
  // (true); otherwise clearForObject releases what the value holds and makes it the
  // typed empty value, and the setter stores its object with holdObject.
  bool keepsSameObject(std::int32_t kind, const void* object, bool owns);
  void clearForObject(std::int32_t type, std::uint8_t subtype);
  void holdObject(std::int32_t kind, bool owns);
  // The whole object setter: the three steps above for one member of held_.
  union heldPointer;
  template <class T>
  void setHeld(std::int32_t kind, std::int32_t type, std::uint8_t subtype, T* object,
               T* heldPointer::*member, bool owns);
  void releaseObjectOnly() noexcept;
  // Forgets the object pointer (after its release or hand-over).
  void forgetObject() noexcept { held_ = heldPointer{}; }
  // Moves non-character data out of the text cache into an owned string.
  void moveDataOutOfCache();
  // Serialises an object (kinds 9..13) into the value's own bytes.
  void objectToBytes();
  bool hasBytes() const;
  std::int16_t inlineInt16() const;
  std::int32_t inlineInt32() const;
  double inlineDouble() const;
  daterec inlineDate() const;
  void storeInt32(std::int32_t v);

  std::int32_t type_ = ftEmpty;
  std::uint8_t subtype_ = noSubtype;
  std::int32_t kind_ = skNone;
  std::uint8_t charset_ = csNative;
  std::uint8_t large_ = 0;
  alignas(8) std::uint8_t payload_[12] = {};
  // What kinds 4 and 7..13 hold; kind_ says which member is in use.
  union heldPointer {
    engineRow* row;                // 4 (the buffer the column is read from) and 11
    shortstr* string;              // 7
    fref* ref;                     // 8
    engineList* list;              // 9
    engineDefinition* definition;  // 10
    tqiItem* item;                 // 12
    objectinst* instance;          // 13
  };
  heldPointer held_{};
  std::int32_t column_ = 0; // kind 4
  memblock* handle_ = nullptr;
  std::uint8_t owns_ = 0;
};

class cachedfval : public fval {
public:
  cachedfval();
  ~cachedfval() = default;

  // An empty text clears the own format; otherwise it is copied (capacity 80) and
  // compiled.
  void setDateFormat(const shortstr& format);

  bool textCacheValid() const { return textValid_ != 0; }
  bool dateFormatValid() const { return formatValid_ != 0; }
  const shortstr& cachedText() const { return textCache_; }
  const shortstr& ownDateFormat() const { return dateFormat_; }

private:
  friend class fval;
  std::uint8_t textValid_ = 0;
  std::uint8_t formatValid_ = 0;
  shortstr textCache_{textCacheCapacity};
  shortstr dateFormat_{compiledFormatCapacity};
};

inline cachedfval* fval::big() { return static_cast<cachedfval*>(this); }
inline const cachedfval* fval::big() const { return static_cast<const cachedfval*>(this); }

// The localised yes and no words decide: empty text → 0 (true); first character
// upper-cased equal to the no word's first character, or the single "0" → 1; the yes
// word's, or the single "1" → 2; anything else 0 (false).
bool textToBoolean(std::uint8_t charset, const std::uint8_t* text, std::int32_t length,
                   std::int16_t& state);
