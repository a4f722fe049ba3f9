// What the items of a parsed path that stand for parts looked up at evaluation answer
// (the name, number, calculated-name and parameter items of notationparser.h): their
// comparisons, their own attributes, and the resolution step that turns each into the
// item it stands for.
#include <cstdint>
#include <string>
#include <utility>

#include "engine/context/curcontext.h"
#include "engine/context/varregistry.h"
#include "engine/base/engineservices.h"
#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "engine/calc/attributetables.h"
#include "engine/calc/calceval.h"
#include "engine/calc/calcmethodtext.h"
#include "engine/calc/calcparamprint.h"
#include "engine/calc/calcprint.h"
#include "engine/calc/evalcontext.h"
#include "engine/calc/notationcompiler.h"
#include "engine/calc/notationparser.h"
#include "engine/calc/notationquote.h"
#include "engine/calc/valueitems.h"

namespace notation {

namespace {

enum : std::int32_t { attrValue = 0, attrName = 1, attrNumber = 25, attrByNumber = 41 };
constexpr std::int32_t errUnrecognizedNumber = 836;
constexpr std::int32_t maxNameLength = 255;
constexpr int kindParameterList = 9;
// In a stored calculated name, this byte opens an embedded calculation; the text around it is
// literal.
constexpr char bracketMark = 1;
// Follows each quote that assembledName puts around the value of a quoted calculation.
constexpr char markAfterQuote = 31;
constexpr char bracketEnd = ']';

void setText(fval& result, const std::string& text) {
  if (text.empty()) {
    result.setEmptyString();
    return;
  }
  result.setChars(csNative, text.data(), static_cast<std::int32_t>(text.size()));
}

// The answers every path item gives alike before it is resolved: an empty value (what
// the item stands for is known only then) and its name, the text `name()` makes. True
// when (a, b, c) asked for one of them.
template <typename Name>
bool answerValueOrName(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
                       fval& result, Name name) {
  // Only requests with both inner attributes 0 are answered here; the rest is left to the caller,
  // which passes it on to notationItem::value1.
  if (attribute != 0 || subattribute != 0) return false;
  if (outer == attrValue) {
    result.setEmptyString();
    return true;
  }
  // name() runs only in this case, so a request for the value doesn't pay for printing
  // calculations.
  if (outer == attrName) {
    setText(result, name());
    return true;
  }
  return false;
}

bool sameText(const std::string& a, const std::string& b) {
  // Goes through fval so that names compare by the engine's text rules instead of byte by byte.
  fval x;
  fval y;
  setText(x, a);
  setText(y, b);
  return x.compare(y) == 0;
}

const std::uint8_t* bytesOf(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Whether the calculation part at `p` (after its byte 1) begins with the quote.
bool holdsQuote(const std::string& text, std::size_t p, const std::string& quote) {
  // compare throws when p is beyond the text. Callers step past a mark found inside it, so p is at
  // most text.size(), which is allowed.
  return !quote.empty() && text.compare(p, quote.size(), quote) == 0;
}

// Past the calculation's end: `end` is where reading stopped; a closing bracket
// belongs to the part.
std::size_t afterCalculation(const std::string& text, std::int32_t end) {
  // A negative end counts as 0, which the callers then see as no progress.
  auto p = static_cast<std::size_t>(end < 0 ? 0 : end);
  if (p < text.size() && text[p] == bracketEnd) ++p;
  return p;
}

// The text of a calculated name with each calculation printed back.
std::string printedName(const std::string& text, const frefscope& scope) {
  // Example: literal "a", byte 1, a calculation, "]" and "b" come out as "a[", the printed
  // calculation and "]b". The closing bracket is written even where the stored text ends without
  // one.
  const std::string quote = notationQuote();
  std::string out;
  std::size_t p = 0;
  while (p < text.size()) {
    if (text[p] != bracketMark) {
      out.push_back(text[p++]);
      continue;
    }
    ++p;
    out.push_back('[');
    if (holdsQuote(text, p, quote)) {
      out += quote;
      p += quote.size();
    }
    methodText printed;
    // Goes in as the limit and comes back as the place where printing stopped.
    std::int32_t end = static_cast<std::int32_t>(text.size());
    textPrinter::printCalc(printed, scope, bytesOf(text), static_cast<std::int32_t>(p), end);
    out += printed.text();
    out.push_back(']');
    const std::size_t next = afterCalculation(text, end);
    if (next <= p) break;  // nothing read: stop rather than loop
    p = next;
  }
  return out;
}

// The name of a calculated name: the calculations evaluated; false when one fails.
bool assembledName(const std::string& text, const frefscope& scope, std::string& out) {
  const std::string quote = notationQuote();
  // On failure out may hold the parts assembled so far, so callers must not use it after false.
  out.clear();
  std::size_t p = 0;
  while (p < text.size()) {
    if (text[p] != bracketMark) {
      out.push_back(text[p++]);
      continue;
    }
    ++p;
    const bool quoted = holdsQuote(text, p, quote);
    if (quoted) p += quote.size();
    std::int32_t end = static_cast<std::int32_t>(text.size());
    cachedfval value;
    if (calcEvaluate(0, scope, bytesOf(text), static_cast<std::int32_t>(p), end, value, false) != 0)
      return false;
    shortstr part(maxNameLength, csNative);
    value.toText(part);
    // The stored form has one quote before the calculation; the assembled name gets a quote and
    // its mark on both sides of the value.
    if (quoted) out += quote + std::string(1, markAfterQuote);
    out += std::string(part.view());
    if (quoted) out += quote + std::string(1, markAfterQuote);
    const std::size_t next = afterCalculation(text, end);
    // A calculation that consumed nothing fails the whole name, whereas printedName keeps the text
    // it has.
    if (next <= p) return false;
    p = next;
  }
  return true;
}

}  // namespace

std::string ownAttributeText(const notationItem& item) {
  auto& self = const_cast<notationItem&>(item);  // value1 of these items reads only
  evalContext context(&self);
  fval answer;
  self.value1(attrName, 0, 0, context, answer);
  shortstr text(maxNameLength, csNative);
  answer.toText(text);
  return std::string(text.view());
}

// ---- name items ----

bool nameItem::sameAs(const tqiItem& other) const {
  // The cast rejects items of another class before their fields are read; the base comparison then
  // covers what the items have in common.
  const auto* item = dynamic_cast<const nameItem*>(&other);
  return item != nullptr && sameText(name_, item->name_) && notationItem::sameAs(other);
}

void nameItem::value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
                      evalContext& context, fval& result) {
  if (answerValueOrName(outer, attribute, subattribute, result, [this] { return name_; })) return;
  notationItem::value1(outer, attribute, subattribute, context, result);
}

itemOwned nameItem::findChild(itemOwned resolved, std::int32_t& error, std::string& name) const {
  error = 0;
  if (!resolved) {
    // With nothing resolved yet, the name is looked up from a new root. A name equal to the root's
    // own yields that root, still visible; for other names the root is hidden and serves as the
    // parent to search.
    resolved = tqiRoot::make();
    const std::string rootName = attributeName(groupRoot);
    // Testing rootName for empty keeps an empty item name from matching a root that has no name.
    if (sameText(name_, rootName) && !rootName.empty()) return resolved;
    resolved->setHidden(true);
  }
  notationItem* parent = resolved.get();
  itemOwned child = childByName(parent, name_, {.deep = true, .nameOnly = true});
  if (!child) {
    error = errUnrecognizedName;
    name = name_;
    return nullptr;
  }
  // The child now answers for its parent, so letting resolved destroy it as well would leave the
  // child with a dead parent. When the child hangs elsewhere, resolved still frees the unused
  // parent on return.
  if (child->liveParent() == parent) (void)resolved.release();  // owned through the child
  return child;
}

// ---- number items ----

bool numberItem::sameAs(const tqiItem& other) const {
  const auto* item = dynamic_cast<const numberItem*>(&other);
  return item != nullptr && item->number_ == number_ && notationItem::sameAs(other);
}

void numberItem::value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
                        evalContext& context, fval& result) {
  if (answerValueOrName(outer, attribute, subattribute, result,
                        [this] { return std::to_string(number_); }))
    return;
  if (attribute == 0 && subattribute == 0 && outer == attrNumber) {
    result.setInteger(number_);
    return;
  }
  notationItem::value1(outer, attribute, subattribute, context, result);
}

itemOwned numberItem::findChild(itemOwned resolved, std::int32_t& error,
                                std::string& name) const {
  error = 0;
  // A number has meaning only under a parent; without one it ends in the same error as a number
  // the parent doesn't know.
  if (resolved) {
    fval number;
    number.setInteger(number_);
    evalContext context(resolved.get());
    // The number travels as the single parameter of the parent's attribute 41, so the parent
    // decides what it selects: item 7 asks for attribute 41 with parameter 7.
    context.setSingleParameter(number);
    fval answer;
    resolved->evalAttributeWith(attrByNumber, 0, 0, context, answer);
    if (tqiItem* held = answer.heldItem()) {
      // The held item belongs to answer, which dies at the end of this block, so the caller gets a
      // duplicate.
      itemOwned item(dynamic_cast<notationItem*>(held->duplicate()));
      if (item && !item->isOrphan()) {
        item->setNamedByValue(namedByValue());
        return item;  // the old resolved parent goes with `resolved`
      }
    }
  }
  error = errUnrecognizedNumber;
  name = std::to_string(number_);
  return nullptr;
}

// ---- calculated names ----

bool calcNameItem::sameAs(const tqiItem& other) const {
  const auto* item = dynamic_cast<const calcNameItem*>(&other);
  // Compares the stored text with its calculations unevaluated: two names that would evaluate
  // alike still differ when their calculations are written differently.
  return item != nullptr && sameText(gathered_, item->gathered_) && notationItem::sameAs(other);
}

void calcNameItem::value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
                          evalContext& context, fval& result) {
  const auto printed = [this, &context] {
    frefscope scope;
    context.scope(scope);
    return printedName(gathered_, scope);
  };
  if (answerValueOrName(outer, attribute, subattribute, result, printed)) return;
  notationItem::value1(outer, attribute, subattribute, context, result);
}

itemOwned calcNameItem::findChild(itemOwned resolved, std::int32_t& error,
                                  std::string& name) const {
  error = 0;
  frefscope scope;
  // No evalContext is passed in here, so the scope comes from the value services, unlike in
  // value1.
  services().values->currentScope(scope);
  std::string assembled;
  // A failed calculation returns null with error still 0, so a null item must be tested apart from
  // the error.
  if (!assembledName(gathered_, scope, assembled)) return nullptr;
  // Without a parent, the assembled text is first tried as a variable name. A text over 255
  // characters, a missing channel or an unresolved name goes on to the parser below.
  if (!resolved && assembled.size() <= static_cast<std::size_t>(maxNameLength)) {
    if (varRegistry* channel = currentChannel()) {
      fref ref;
      if (channel->resolveName(scope, shortstr(maxNameLength, assembled.c_str(), csNative), ref,
                               true)) {
        bool temporary = false;
        if (tqiItem* item = ref.itemOrTemporary(temporary)) {
          auto* found = dynamic_cast<notationItem*>(item);
          // A temporary is already ours and is returned directly; otherwise the item has another
          // owner, and its chain is duplicated.
          if (found != nullptr) return temporary ? itemOwned(found) : found->duplicateChain();
          if (temporary) item->release();
        }
      }
    }
  }
  calcNotationCompiler compiler(scope);
  parseRequest request;
  request.text = assembled;
  notationItem* start = resolved.get();
  parseResult parsed = parse(start, request, compiler);
  if (parsed.error != 0 || !parsed.item) {
    error = parsed.error;
    // Reports the text from the error onwards, at most 255 characters: "abcdef" with errorStart 4
    // gives "ef". A negative start counts as 0, and one at or past the end gives an empty name.
    const auto from = static_cast<std::size_t>(parsed.errorStart < 0 ? 0 : parsed.errorStart);
    name = from < assembled.size() ? assembled.substr(from, maxNameLength) : std::string();
    return nullptr;
  }
  (void)resolved.release();  // the parsed chain owns the start item
  // The parsed chain may itself contain names or numbers still to be looked up, so it is resolved
  // in turn unless that is already done.
  if (parsed.item->isResolved()) return std::move(parsed.item);
  itemOwned out;
  std::string failed;
  if (!parsed.item->resolveChain(out, error, failed)) {
    name = failed;
    return nullptr;
  }
  return out;
}

// ---- parameter items ----

bool paramsItem::sameAs(const tqiItem& other) const {
  const auto* item = dynamic_cast<const paramsItem*>(&other);
  return item != nullptr && sameText(packed_, item->packed_) && notationItem::sameAs(other);
}

void paramsItem::value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
                        evalContext& context, fval& result) {
  const auto printed = [this, &context] {
    frefscope scope;
    context.scope(scope);
    methodText text;
    // With no packed bytes, printing is skipped and the name is "()".
    std::int32_t end = static_cast<std::int32_t>(packed_.size());
    if (!packed_.empty())
      textPrinter::printParamList(text, scope, kindParameterList, bytesOf(packed_), 0, end);
    return "(" + text.text() + ")";
  };
  if (answerValueOrName(outer, attribute, subattribute, result, printed)) return;
  notationItem::value1(outer, attribute, subattribute, context, result);
}

itemOwned paramsItem::findChild(itemOwned resolved, std::int32_t& error,
                                std::string& name) const {
  error = 0;
  name.clear();
  // Parameters apply to a resolved parent. Without one the result is null, with error 0 and an
  // empty name.
  if (!resolved) return nullptr;
  attributeRequest request;
  request.wantedType = typeAsItComes;
  request.parameters = bytesOf(packed_);
  request.parameterLength = packed_.empty() ? emptyParameterList : static_cast<std::int32_t>(packed_.size());
  fval answer;
  // An empty list goes through an evalContext that states it explicitly; request is used only when
  // there are packed bytes.
  if (packed_.empty()) {
    evalContext context(resolved.get());
    context.setEmptyParameterList();
    resolved->evalAttributeWith(attrValue, 0, 0, context, answer);
  } else {
    resolved->evalRef(request, answer);
  }
  if (answer.type() == ftItemRef) {
    tqiItem* held = answer.heldItem();
    // A reference that holds no item still yields a generic item, so the caller can tell it from
    // the null returned when there is no parent.
    if (held == nullptr) return notationItem::make(itemKind::generic, nullptr, 0);
    itemOwned item(dynamic_cast<notationItem*>(held->duplicate()));
    if (item) return item;
    return notationItem::make(itemKind::generic, nullptr, 0);
  }
  // An answer that is no item reference becomes a value item, so the path can go on from plain
  // values too.
  return tqiValue::make(answer);
}

}  // namespace notation
