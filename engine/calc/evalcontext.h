// The evaluation context of a notation attribute: the item at which the evaluation
// started, the field reference it was reached through (its scope is the scope of
// parameter evaluation), the wanted type and length of the result, a flag byte, the
// variable flag, the call's parameters, and what the item classes keep with it (a
// related item, a related value and two numbers).
//
// Parameters: a packed item list of `length` bytes (length > 0); a parameter length of
// -n means n values already evaluated (held here, or one borrowed value); -999 means a
// parameter list was given that holds no parameters; 0 means none.
//
// A context built from the caller's words borrows everything. The stored copy
// (copy construction) owns what it holds: a resolved copy of the start item and of the
// related item, the scope, the parameters evaluated into values of its own and a copy
// of the related value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/calc/notationitem.h"

namespace notation {

inline constexpr std::int32_t typeAsItComes = 127;
inline constexpr std::int32_t emptyParameterList = -999;

class evalContext {
public:
  explicit evalContext(notationItem* start) : start_(start) {}
  // With the field reference the item was reached through (not owned; null: none).
  evalContext(notationItem* start, const fref* reference) : start_(start), reference_(reference) {}
  // With a packed item list of parameters (borrowed; `length` bytes, 0: none).
  evalContext(notationItem* start, const fref* reference, const std::uint8_t* parameters,
              std::int32_t length);
  // The stored copy (see above). Raises the out-of-memory error when it cannot be made.
  evalContext(const evalContext& other);
  evalContext& operator=(const evalContext&) = delete;
  ~evalContext();

  notationItem* startItem() const { return start_; }
  void setStartItem(notationItem* item) { start_ = item; }
  // The field reference the item was reached through, or null.
  const fref* reference() const { return reference_; }
  // The scope of parameter evaluation: the reference's, the stored copy's own, or the
  // current scope when there is no reference.
  void scope(frefscope& out) const;
  // The reference's scope and the parameter words.
  void scopeAndParameters(frefscope& scopeOut, const std::uint8_t*& parameters,
                          std::int32_t& length) const;

  std::int32_t wantedType = typeAsItComes;
  std::int16_t wantedLength = 255;
  std::uint8_t flag = 1;

  // The parameters as evaluated values (taken over).
  void setParameterValues(std::vector<std::unique_ptr<fval>> values);
  // A parameter list without parameters.
  void setEmptyParameterList();
  // One value borrowed as the single parameter (parameter count -1).
  void setSingleParameter(const fval& value);
  // A packed item list (borrowed; `length` bytes, 0: none).
  void setPackedParameters(const std::uint8_t* parameters, std::int32_t length);

  // -999 gives 0, -n gives n, a packed list its item count.
  [[nodiscard]] std::int32_t parameterCount() const;
  [[nodiscard]] bool hasParameters() const { return parameterLength_ != 0; }
  // Parameter k (1..count): a packed item is evaluated as a command parameter in the
  // current task's data context (the start item anchoring paths at group 13 for the
  // time of the call); an evaluated one is copied. Otherwise, and for an empty item,
  // a null character value and false.
  bool parameterValue(std::int32_t k, fval& out) const;
  // Parameter k evaluated with `item` as the start item (restored afterwards).
  bool parameterValueFor(notationItem* item, std::int32_t k, fval& out);
  // An evaluated parameter k itself (borrowed), or null for a packed list or out of
  // range.
  [[nodiscard]] const fval* evaluatedParameter(std::int32_t k) const;
  // Parameter k as an integer; 0 when missing or not a number.
  [[nodiscard]] std::int32_t parameterInteger(std::int32_t k) const;
  // The parameter's value as text parsed into a field reference (set 1) in `scope`;
  // an empty text clears the reference and answers 0. Else 0 or the parse's error.
  [[nodiscard]] errnum parameterReference(std::int32_t k, const frefscope& scope,
                                          fref& out) const;
  // Parameter k as a reference through an item: an evaluated item-reference value
  // goes through its item (duplicated), another evaluated type answers true with the
  // reference cleared; a packed item must be exactly one field-reference token (an
  // empty item: true, cleared). Anything else clears the reference and answers false.
  [[nodiscard]] bool parameterItemRef(std::int32_t k, fref& out) const;
  // The raw bytes and kind of item k of a packed list; false without a list or item.
  [[nodiscard]] bool parameterBytes(std::int32_t k, std::vector<std::uint8_t>& out,
                                    int& kind) const;

  // Compiles the text of parameter k as a command parameter of `kind` through the
  // current channel, the start item anchoring paths at group 13: 0 with the tokens, or
  // the compile's error with its place in the text.
  [[nodiscard]] errnum compileParameter(std::int32_t k, int kind, std::vector<std::uint8_t>& out,
                                        std::int32_t& errorStart, std::int32_t& errorEnd) const;

  // The variable flag is set, or the start item lies below a variable item.
  [[nodiscard]] bool isVariableContext() const;
  // Sets the variable flag; returns the previous value.
  bool setVariableFlag(bool value);

  // What the item classes keep with the context (borrowed unless this is a stored
  // copy, which owns its copies).
  struct relatedWords {
    notationItem* item = nullptr;
    fval* value = nullptr;
    std::int16_t first = 0;
    std::int16_t second = 0;
  };
  [[nodiscard]] relatedWords related() const { return related_; }
  void setRelated(const relatedWords& words) { related_ = words; }

private:
  notationItem* start_;
  const fref* reference_ = nullptr;
  std::vector<std::unique_ptr<fval>> values_;
  const fval* single_ = nullptr;
  const std::uint8_t* packed_ = nullptr;
  std::int32_t parameterLength_ = 0;
  bool variableFlag_ = false;
  relatedWords related_;
  // Owned by a stored copy only.
  itemOwned ownStart_;
  itemOwned ownRelatedItem_;
  std::unique_ptr<fval> ownRelatedValue_;
  frefscope ownScope_;
  bool stored_ = false;
};

}  // namespace notation
