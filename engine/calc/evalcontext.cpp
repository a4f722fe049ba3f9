/*
 * Supplies an evaluation with its start item, scope and parameters. The parameters are either a
 * packed list, evaluated each time one is asked for, or values evaluated beforehand, and
 * parameterLength_ tells which: above 0 it is the byte length of the packed list, below 0 the
 * negated number of values, and emptyParameterList marks a list given without entries. Setting one
 * form drops the other. The integer, reference and compile readers all go through parameterValue.
 * A context built from pointers borrows them, while a copied context evaluates the parameters at
 * once and owns what it refers to.
 */
#include "engine/calc/evalcontext.h"

#include <new>
#include <utility>

#include "engine/context/curcontext.h"
#include "engine/base/engineservices.h"
#include "engine/base/shortstr.h"
#include "engine/calc/calcitemlist.h"
#include "engine/calc/calcparam.h"

namespace notation {

namespace {

constexpr std::int32_t typeCharacter = 21;
constexpr std::int32_t typeItemRef = 33;

// Makes `item` the anchor of paths that begin at group 13 while it lives.
class anchorGuard {
public:
  // The previous anchor is kept and put back, so guards can nest when evaluating a parameter leads
  // to another evaluation.
  explicit anchorGuard(notationItem* item) : previous_(notationItem::setCurrentRoot(item)) {}
  ~anchorGuard() { notationItem::setCurrentRoot(previous_); }
  anchorGuard(const anchorGuard&) = delete;
  anchorGuard& operator=(const anchorGuard&) = delete;

private:
  notationItem* previous_;
};

// Prefers the path the item builds for itself and falls back to duplicating its chain when none
// can be built; a null item gives a null copy.
itemOwned resolvedCopy(const notationItem* item) {
  if (item == nullptr) return nullptr;
  itemOwned copy;
  if (item->buildPath(copy, false)) return copy;
  return item->duplicateChain();
}

}  // namespace

evalContext::evalContext(notationItem* start, const fref* reference,
                         const std::uint8_t* parameters, std::int32_t length)
    : start_(start), reference_(reference) {
  setPackedParameters(parameters, length);
}

evalContext::evalContext(const evalContext& other)
    : wantedType(other.wantedType),
      wantedLength(other.wantedLength),
      flag(other.flag),
      start_(nullptr),
      variableFlag_(other.variableFlag_),
      stored_(true) {
  // The scope is taken over as a value, since the copy keeps no reference_ and, with stored_ set,
  // answers scope() from ownScope_.
  other.scope(ownScope_);
  ownStart_ = resolvedCopy(other.start_);
  start_ = ownStart_.get();
  // The parameters are evaluated now, with the other context's start item.
  if (other.parameterLength_ == emptyParameterList) {
    parameterLength_ = emptyParameterList;
  } else {
    // Without a start item the parameters are not evaluated and the copy ends with length 0, that
    // is, with no list.
    const std::int32_t n = other.start_ != nullptr ? other.parameterCount() : 0;
    std::vector<std::unique_ptr<fval>> values;
    values.reserve(static_cast<std::size_t>(n));
    for (std::int32_t k = 1; k <= n; ++k) {
      // A parameter that cannot be read still takes its slot as a null character value, so later
      // ones keep their numbers: with the second of three missing, the third stays at index 2.
      auto value = std::unique_ptr<fval>(new (std::nothrow) fval);
      if (!value) raiseOutOfMemory();
      (void)other.parameterValue(k, *value);
      // Needed here because parameterValue makes only the values evaluated beforehand owned, not
      // those it evaluates from the packed list.
      value->makeOwned();
      values.push_back(std::move(value));
    }
    values_ = std::move(values);
    parameterLength_ = -n;
  }
  ownRelatedItem_ = resolvedCopy(other.related_.item);
  related_.item = ownRelatedItem_.get();
  if (other.related_.value != nullptr) {
    ownRelatedValue_ = std::unique_ptr<fval>(new (std::nothrow) fval);
    if (!ownRelatedValue_) raiseOutOfMemory();
    ownRelatedValue_->assign(*other.related_.value);
    ownRelatedValue_->makeOwned();
  }
  related_.value = ownRelatedValue_.get();
  related_.first = other.related_.first;
  related_.second = other.related_.second;
}

evalContext::~evalContext() {
  for (auto& value : values_)
    if (value) value->setEmpty();
  if (ownRelatedValue_) ownRelatedValue_->setEmpty();
}

void evalContext::scope(frefscope& out) const {
  // A copied context uses its frozen scope, otherwise the reference's scope applies, and only
  // without a reference is the current scope asked for.
  if (stored_) out = ownScope_;
  else if (reference_ != nullptr) out = reference_->scope;
  else services().values->currentScope(out);
}

void evalContext::scopeAndParameters(frefscope& scopeOut, const std::uint8_t*& parameters,
                                     std::int32_t& length) const {
  scope(scopeOut);
  parameters = packed_;
  length = parameterLength_;
}

void evalContext::setParameterValues(std::vector<std::unique_ptr<fval>> values) {
  values_ = std::move(values);
  single_ = nullptr;
  packed_ = nullptr;
  // Three values give -3. No values would give 0, which means no list, so the marker replaces it.
  parameterLength_ = -static_cast<std::int32_t>(values_.size());
  if (parameterLength_ == 0) parameterLength_ = emptyParameterList;
}

void evalContext::setEmptyParameterList() {
  values_.clear();
  single_ = nullptr;
  packed_ = nullptr;
  parameterLength_ = emptyParameterList;
}

void evalContext::setSingleParameter(const fval& value) {
  values_.clear();
  // Only the address is kept, so the value must outlive its use by this context.
  single_ = &value;
  packed_ = nullptr;
  parameterLength_ = -1;
}

void evalContext::setPackedParameters(const std::uint8_t* parameters, std::int32_t length) {
  values_.clear();
  single_ = nullptr;
  // The bytes are borrowed, not copied. A null pointer or a length of 0 or less leaves no list, so
  // packed_ is non-null whenever the length is positive.
  packed_ = length > 0 ? parameters : nullptr;
  parameterLength_ = packed_ != nullptr ? length : 0;
}

std::int32_t evalContext::parameterCount() const {
  // The marker is tested before the sign so that it is never taken for a negated count.
  if (parameterLength_ == emptyParameterList) return 0;
  if (parameterLength_ < 0) return -parameterLength_;
  return itemList::count(packed_, parameterLength_);
}

bool evalContext::parameterValue(std::int32_t k, fval& out) const {
  if (parameterLength_ < 0 && k >= 1 && k <= parameterCount()) {
    const fval* v = single_ != nullptr ? single_ : values_[static_cast<std::size_t>(k - 1)].get();
    if (v != nullptr) {
      out.assign(*v);
      out.makeOwned();
      return true;
    }
  }
  itemFound item;
  // An item that is present but empty is treated like a missing one: the result is a null
  // character value and false.
  if (parameterLength_ > 0 && itemList::find(static_cast<int>(k), packed_, parameterLength_, item) &&
      item.length > 0) {
    frefscope s;
    scope(s);
    // Paths in the parameter that begin at group 13 must start from this context's item; the guard
    // restores the former anchor on return.
    anchorGuard anchor(start_);
    evaluateParameter(currentContext(), s, item.kind, packed_ + item.offset, item.length,
                      typeAsItComes, 0, out);
    return true;
  }
  out.setNull(typeCharacter, 0);
  return false;
}

bool evalContext::parameterValueFor(notationItem* item, std::int32_t k, fval& out) {
  // Matters for packed parameters only, which are evaluated with start_ as the anchor; values
  // evaluated beforehand come out the same for any item.
  notationItem* previous = std::exchange(start_, item);
  const bool found = parameterValue(k, out);
  start_ = previous;
  return found;
}

const fval* evalContext::evaluatedParameter(std::int32_t k) const {
  // Packed parameters give null because nothing is evaluated here; a pointer returned belongs to
  // the context or to the caller of setSingleParameter.
  if (parameterLength_ >= 0 || k < 1 || k > parameterCount()) return nullptr;
  return single_ != nullptr ? single_ : values_[static_cast<std::size_t>(k - 1)].get();
}

std::int32_t evalContext::parameterInteger(std::int32_t k) const {
  fval v;
  // A missing parameter and one that does not convert both give 0, which callers cannot tell from
  // a real 0.
  if (!parameterValue(k, v)) return 0;
  bool ok = false;
  const std::int32_t n = v.toInteger(ok);
  return ok ? n : 0;
}

errnum evalContext::parameterReference(std::int32_t k, const frefscope& scopeIn,
                                       fref& out) const {
  fval v;
  (void)parameterValue(k, v);
  shortstr text(255, csNative);
  v.toText(text);
  // Empty text is no error: it gives a cleared reference and 0. Other text is read in the caller's
  // scope, not in this context's.
  if (text.view().empty()) {
    out.clear();
    return 0;
  }
  anchorGuard anchor(start_);
  std::int32_t errorPosition = 0;
  std::int32_t errorLength = 0;
  const std::string bytes = text.str();
  return out.fromText(scopeIn, csNative, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                      static_cast<std::int32_t>(bytes.size()), errorPosition, errorLength, false);
}

bool evalContext::parameterItemRef(std::int32_t k, fref& out) const {
  frefscope s;
  scope(s);
  if (parameterLength_ < 0) {
    fval v;
    if (parameterValue(k, v)) {
      out.clear();
      // True means that the parameter exists; a value that holds no item still returns true, with
      // the reference cleared.
      if (v.type() == typeItemRef && v.heldItem() != nullptr)
        out.setItem(s, v.heldItem(), false, true);
      return true;
    }
    out.clear();
    return false;
  }
  itemFound item;
  if (parameterLength_ > 0 && itemList::find(static_cast<int>(k), packed_, parameterLength_, item)) {
    out.clear();
    if (item.length == 0) return true;
    std::int32_t position = 0;
    // The reference must fill the whole item: if it ends after 3 of 5 bytes, more follows it, and
    // the result is cleared and false.
    if (out.fromTokens(s, packed_ + item.offset, item.length, position) &&
        position == item.length)
      return true;
  }
  out.clear();
  return false;
}

bool evalContext::parameterBytes(std::int32_t k, std::vector<std::uint8_t>& out,
                                 int& kind) const {
  itemFound item;
  // Only a packed list has bytes to give; otherwise out and kind stay untouched.
  if (parameterLength_ <= 0 ||
      !itemList::find(static_cast<int>(k), packed_, parameterLength_, item))
    return false;
  out.assign(packed_ + item.offset, packed_ + item.offset + item.length);
  kind = item.kind;
  return true;
}

errnum evalContext::compileParameter(std::int32_t k, int kind, std::vector<std::uint8_t>& out,
                                     std::int32_t& errorStart, std::int32_t& errorEnd) const {
  out.clear();
  errorStart = 0;
  errorEnd = 0;
  fval v;
  (void)parameterValue(k, v);
  shortstr text(255, csNative);
  v.toText(text);
  const std::string bytes = text.str();
  frefscope s;
  scope(s);
  anchorGuard anchor(start_);
  // What gets compiled is the text of the parameter's value, not its stored bytes, and it is
  // compiled in this context's own scope.
  return curCompileParam(s, kind, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         static_cast<std::int32_t>(bytes.size()), csNative, out, errorStart,
                         errorEnd);
}

bool evalContext::isVariableContext() const {
  return variableFlag_ || (start_ != nullptr && start_->isBelowVariable());
}

// Returns the former flag so that a caller can put it back afterwards.
bool evalContext::setVariableFlag(bool value) { return std::exchange(variableFlag_, value); }

}  // namespace notation
