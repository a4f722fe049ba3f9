// The notation parser: notation text (names separated by the notation separator,
// quoted names, bracketed calculations inside names, parameter lists) into a chain of
// notation items, with the first error and its position.
//
// Characters: the separator is the fourth character of text 712 ('.'), the quote the
// text from its fifth character ("//"), the parameter separator its third (',').
// A name opened with quote + byte 31 closes only at quote + byte 31; one opened with a
// bare quote closes at either.
//
// Bracketed calculations and parameter lists are compiled through the calculation
// compiler, reached through notationCompiler so that the parser stays free of it.
//
// Item classes the parser makes: generic attribute items, the root item, name items
// (kind 4), number items (5), calculated names (6) and parameter items (7); these carry
// what the parser and the token writer need of them. Custom attribute items belong to
// a later layer and raise the stub error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/calc/notationitem.h"

class fval;
class fref;

namespace notation {

// Error numbers of the parser.
inline constexpr std::int32_t errWrongParameterCount = 101;
inline constexpr std::int32_t errInvalidNumber = 806;
inline constexpr std::int32_t errCloseBracketMissing = 809;   // ") missing"
inline constexpr std::int32_t errMissingDotAfterFunction = 830;
inline constexpr std::int32_t errSquareBracketMissing = 831;  // "Missing ] "
inline constexpr std::int32_t errUnrecognizedName = 835;
inline constexpr std::int32_t errQuoteMissing = 837;
// Texts of error 101.
inline constexpr int txtNoParameters = 827;
inline constexpr int txtParameterCount = 828;
inline constexpr int txtParameterRange = 829;

inline constexpr std::int32_t maxParameters = 999;
inline constexpr char bracketMark = 1;    // before a bracketed calculation in a name
inline constexpr char quoteExtra = 31;    // quote + 31: a quote that closes only so

// The calculation compiler as the parser needs it.
class notationCompiler {
public:
  // Compiles the calculation that starts at `position` up to `terminator` (outside
  // quotes). 0 with the tokens and `end` at the terminator; else the error number
  // with `end` at the error's position (the end of the text when the terminator is
  // missing).
  [[nodiscard]] virtual std::int32_t compileCalc(std::string_view text, std::int32_t position,
                                                 char terminator, std::string& tokens,
                                                 std::int32_t& end) = 0;
  // Compiles a parameter list (a packed item list) up to `terminator`; as above, with
  // the number of parameters.
  [[nodiscard]] virtual std::int32_t compileParameterList(std::string_view text,
                                                          std::int32_t position, char terminator,
                                                          std::string& packed,
                                                          std::int32_t& count,
                                                          std::int32_t& end) = 0;

protected:
  ~notationCompiler() = default;
};

struct parseRequest {
  std::string_view text;          // in character set 1
  std::int32_t start = 0;         // first position to parse
  std::int32_t end = -1;          // end position (-1: the text's end)
  std::string_view terminators;   // characters that end the notation outside quotes
  bool attributeOnly = false;     // the last name must be an attribute name ('$')
};

struct parseResult {
  std::int32_t error = 0;         // 0 on success
  std::int32_t errorStart = 0;
  std::int32_t errorEnd = 0;
  std::string errorText;          // for error 101: the filled text 827, 828 or 829
  std::int32_t end = 0;           // where parsing stopped (on success)
  itemOwned item;                 // the chain's last item (it owns the chain, and the
                                  // start item when one was given)
};

// Parses notation text below `startItem` (none: null). On error the chain built by
// this call is released (the start item stays with the caller) and no item is given.
[[nodiscard]] parseResult parse(notationItem* startItem, const parseRequest& request,
                                notationCompiler& compiler);

// parse for text in character set `charset`: text not in set 1 is converted to set 1
// first (a set that cannot be converted is parsed as it is), and the error and end
// positions are given in the caller's text.
[[nodiscard]] parseResult parseInCharset(notationItem* startItem, std::uint8_t charset,
                                         const parseRequest& request,
                                         notationCompiler& compiler);

// How childByName looks a name up.
struct childLookup {
  bool deep = false;           // also through the container attributes
  bool nameOnly = false;       // a '$' name is a name, not an attribute number
  bool attributeOnly = false;  // attributes only
};

// The named child of `item` (see the .cpp: attribute names, containers, attribute 40).
// Null when there is none. `name` is in set 1.
[[nodiscard]] itemOwned childByName(notationItem* item, std::string_view name,
                                    childLookup lookup);

// The attribute number of a '$' name over a sorted table; 0 when unknown (always in
// the driver, which has no attribute names).
[[nodiscard]] std::int32_t attributeNumber(std::string_view name,
                                           std::span<const std::int16_t> table);

// attributeNumber for the text of a character value (read in set 1).
[[nodiscard]] std::int32_t attributeNumberOf(const fval& value,
                                             std::span<const std::int16_t> table);

// The notation's extension of a field reference by an attribute text: this system
// extends no reference so (false, nothing changed).
[[nodiscard]] bool extendReference(tqiItem*& slot, fref& reference, std::uint8_t charset,
                                   const std::uint8_t* text, std::int32_t length, bool flag);

// Whether the text equals, ignoring case, the name of attribute 60 or 13. An empty
// text never does.
[[nodiscard]] bool isRootName(std::string_view text);
[[nodiscard]] bool isGroup13Name(std::string_view text);

// Attribute 1 of the item as text (what a calculated name or a parameter list
// prints as in a path).
[[nodiscard]] std::string ownAttributeText(const notationItem& item);

// The items the parser makes.
class nameItem : public notationItem {
public:
  [[nodiscard]] static itemOwned make(std::string name, notationItem* parent);
  const std::string& name() const { return name_; }
  bool sameAs(const tqiItem& other) const override;
  void value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
              evalContext& context, fval& result) override;
  [[nodiscard]] itemOwned findChild(itemOwned resolved, std::int32_t& error,
                                    std::string& name) const override;
  itemOwned clone() const override;
  std::string itemName(bool& separator, bool& quote) const override;
  bool isResolved() const override { return false; }
  bool writeTokens(std::int32_t capacity, std::uint8_t* buffer,
                   std::int32_t& position) const override;

private:
  nameItem(std::string name, notationItem* parent);
  std::string name_;
};

class numberItem : public notationItem {
public:
  bool isResolved() const override { return false; }
  [[nodiscard]] static itemOwned make(std::int32_t number, notationItem* parent);
  std::int32_t number() const { return number_; }
  bool sameAs(const tqiItem& other) const override;
  void value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
              evalContext& context, fval& result) override;
  [[nodiscard]] itemOwned findChild(itemOwned resolved, std::int32_t& error,
                                    std::string& name) const override;
  itemOwned clone() const override;
  std::string itemName(bool& separator, bool& quote) const override;
  bool writeTokens(std::int32_t capacity, std::uint8_t* buffer,
                   std::int32_t& position) const override;

private:
  numberItem(std::int32_t number, notationItem* parent);
  std::int32_t number_;
};

// A name with embedded calculations: byte 1, the calculation's tokens, ']'.
class calcNameItem : public notationItem {
public:
  [[nodiscard]] static itemOwned make(std::string gathered, notationItem* parent);
  const std::string& gathered() const { return gathered_; }
  bool sameAs(const tqiItem& other) const override;
  void value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
              evalContext& context, fval& result) override;
  [[nodiscard]] itemOwned findChild(itemOwned resolved, std::int32_t& error,
                                    std::string& name) const override;
  itemOwned clone() const override;
  std::string itemName(bool& separator, bool& quote) const override;
  bool isResolved() const override { return false; }
  bool writeTokens(std::int32_t capacity, std::uint8_t* buffer,
                   std::int32_t& position) const override;

private:
  calcNameItem(std::string gathered, notationItem* parent);
  std::string gathered_;
};

// The parameters of the item above it, as a packed item list.
class paramsItem : public notationItem {
public:
  bool isResolved() const override { return false; }
  [[nodiscard]] static itemOwned make(std::string packed, std::int32_t count,
                                      notationItem* parent);
  const std::string& packed() const { return packed_; }
  std::int32_t count() const { return count_; }
  bool sameAs(const tqiItem& other) const override;
  void value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
              evalContext& context, fval& result) override;
  [[nodiscard]] itemOwned findChild(itemOwned resolved, std::int32_t& error,
                                    std::string& name) const override;
  itemOwned clone() const override;
  std::string itemName(bool& separator, bool& quote) const override;
  bool writeTokens(std::int32_t capacity, std::uint8_t* buffer,
                   std::int32_t& position) const override;

private:
  paramsItem(std::string packed, std::int32_t count, notationItem* parent);
  std::string packed_;
  std::int32_t count_;
};

}  // namespace notation

namespace notation {

// Reads a notation token path (first byte 126) at `position`, bytes [0, end)
// readable, into a chain of items below a new root; the chain's last item, or null
// when the bytes do not decode (a count of 0, a header or data past the end, an
// unknown kind, an item that cannot be made). On success `position` is past the
// tokens read.
[[nodiscard]] itemOwned decodeTokens(const std::uint8_t* bytes, std::int32_t& position,
                                     std::int32_t end);

}  // namespace notation
