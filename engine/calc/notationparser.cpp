/*
 * Turns the text of an item path into a chain of notation items, and turns stored tokens back into
 * such a chain. The parser gathers one name at a time, makes an item of it below the item made
 * last, and hands a parameter list or a bracketed calculation to the caller's compiler, which
 * reports where it stopped. Each new item takes over the chain above it through its parent link,
 * so a single owned pointer to the last item holds everything built so far. A failed parse gives
 * an error number with a text range and releases the items it made, but not the start item. The
 * small item classes at the end carry what a name, number, calculated name or parameter list needs
 * to print, copy and store itself.
 */
#include "engine/calc/notationparser.h"

#include <climits>
#include <new>
#include <vector>
#include <utility>

#include <algorithm>

#include "engine/base/charset.h"
#include "engine/base/enginetexts.h"
#include "engine/base/fval.h"
#include "engine/base/errors.h"
#include "engine/base/stubs.h"
#include "engine/base/strutil.h"
#include "engine/calc/attributetables.h"
#include "engine/calc/variableitems.h"
#include "engine/calc/notationquote.h"
#include "engine/calc/notationtokens.h"

namespace notation {

namespace {

// Serves both as the group of a root item and as the attribute number whose name isRootName
// compares with.
constexpr std::int16_t groupRootItem = 60;

// Takes the result of a non-throwing new: null becomes the engine's out-of-memory error, so the
// make functions below need no null check in their callers.
template <class T>
itemOwned adopt(T* item) {
  if (item == nullptr) raiseOutOfMemory();
  return itemOwned(item);
}

// Folds only the letters A to Z; all other bytes, accented letters included, must be equal.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Each value replaces the first '$' still left, so "$ to $" with 1 and 3 gives "1 to 3". Values
// without a mark are dropped, and marks without a value stay.
std::string fillPlaceholders(std::string text, std::initializer_list<std::int32_t> values) {
  for (auto v : values) {
    const auto at = text.find('$');
    if (at == std::string::npos) break;
    text.replace(at, 1, std::to_string(v));
  }
  return text;
}

// Releases the chain from `bottom` up to (not including) `keep`.
void releaseDownTo(itemOwned bottom, notationItem* keep) {
  notationItem* p = bottom.release();
  for (int depth = 0; p != nullptr && p != keep && depth < maxChainDepth; ++depth) {
    // The parent is read before the link is cut. The cut must come before release(), because
    // releasing an item releases its live parent chain, which would take `keep` with it.
    notationItem* next = p->liveParent();
    p->setParent(nullptr, false);
    p->release();
    p = next;
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whole numbers of a numeric name: digits and inner blanks only.
bool wholeNumber(const std::string& text, std::int32_t& value) {
  std::int64_t v = 0;
  bool any = false;
  for (char c : text) {
    // Blanks are skipped, so "12 34" gives 1234. A text of blanks alone leaves `any` false and is
    // refused.
    if (c == ' ') continue;
    if (!isDigit(c)) return false;
    v = v * 10 + (c - '0');
    // Tested after each digit, so v is at most INT32_MAX before the next multiplication and the
    // 64-bit sum cannot overflow.
    if (v > INT32_MAX) return false;
    any = true;
  }
  value = static_cast<std::int32_t>(v);
  return any;
}

// The allowed parameter count of an item that takes parameters.
void parameterRange(const notationItem& item, std::int32_t& low, std::int32_t& high) {
  // The widest range stands unless the item is resolved and its parent, if any, is resolved and
  // has a fixed set of attributes; only then do the attribute tables give the limits for the
  // item's group.
  low = 0;
  high = maxParameters;
  const notationItem* parent = item.liveParent();
  const bool parentOk = parent == nullptr || (parent->isResolved() && !parent->hasCustomAttributes());
  if (item.isResolved() && parentOk) {
    low = attributeClass(item.group());
    high = attributeCode(item.group());
  }
}

// The state of one parse. It keeps references to the request and the compiler, so both must
// outlive it, and it is used for a single run(), which moves the result out.
class parser {
public:
  parser(notationItem* start, const parseRequest& request, notationCompiler& compiler)
      : start_(start), text_(request.text), request_(request), compiler_(compiler) {
    // A negative end means the whole text; an end beyond the text is cut to its size.
    end_ = request.end < 0 ? static_cast<std::int32_t>(text_.size())
                           : std::min(request.end, static_cast<std::int32_t>(text_.size()));
    separator_ = static_cast<char>(separators().fourth);
    quote_ = notationQuote();
  }

  parseResult run();

private:
  // Compares within the parsed range, not the whole text: a match that would reach past end_
  // fails, as does a negative position.
  bool at(std::int32_t p, std::string_view s) const {
    return p >= 0 && static_cast<std::size_t>(p) + s.size() <= static_cast<std::size_t>(end_) &&
           text_.substr(static_cast<std::size_t>(p), s.size()) == s;
  }
  bool isTerminator(char c) const { return request_.terminators.find(c) != std::string_view::npos; }
  // Returns false so that a caller can record the error and leave in one statement. It does not
  // touch errorText, which may therefore be set beforehand.
  bool fail(std::int32_t error, std::int32_t from, std::int32_t to) {
    result_.error = error;
    result_.errorStart = from;
    result_.errorEnd = to;
    return false;
  }
  // The item that the next one hangs below: the last one made, else the start item, which may be
  // null.
  notationItem* current() const { return chain_ ? chain_.get() : start_; }
  // The item must have been made with current() as its parent; otherwise nothing would own the
  // chain let go here.
  void push(itemOwned item) {
    (void)chain_.release();  // the new item owns the chain through its parent link
    chain_ = std::move(item);
  }
  bool makeItem(bool lastName);
  bool parameters(std::int32_t& p);
  // nameStart_ is not reset here: run() sets it where the next name begins.
  void resetName() {
    name_.clear();
    quoted_ = numeric_ = bracketed_ = false;
  }

  notationItem* start_;
  std::string_view text_;
  const parseRequest& request_;
  notationCompiler& compiler_;
  std::int32_t end_ = 0;
  char separator_ = '.';
  std::string quote_;
  // Its error number also serves as the failure flag that run() tests after its loop.
  parseResult result_;
  itemOwned chain_;          // the chain built so far (its last item)
  bool madeAny_ = false;
  // True while names can be looked up during parsing. Once checkUpChain fails for a new item it
  // goes false and stays so for the rest of the path.
  bool static_ = true;
  std::string name_;
  // Start of the current name, used for error ranges and as the place to read again from when a
  // '[' turns up inside the name.
  std::int32_t nameStart_ = 0;
  std::int32_t nameEnd_ = 0;
  bool quoted_ = false;
  bool numeric_ = false;
  bool bracketed_ = false;
  // Range of the first name that the lookup did not find, -1 when there is none; run() decides at
  // the end whether that is an error.
  std::int32_t unresolvedAt_ = -1;
  std::int32_t unresolvedEnd_ = -1;
};

bool parser::makeItem(bool lastName) {
  notationItem* cur = current();
  itemOwned made;
  // Tested before numeric_, because both can be set: in "12[x]" the first digit sets numeric_ and
  // the '[' then sets bracketed_, and the whole is a calculated name.
  if (bracketed_) {
    made = calcNameItem::make(name_, cur);
  } else if (numeric_) {
    std::int32_t number = 0;
    // A number needs an item above it, so it cannot begin a path without a start item. A name such
    // as "12a" begins with a digit and fails here too.
    if (!wholeNumber(name_, number) || cur == nullptr)
      return fail(errInvalidNumber, nameStart_, nameEnd_);
    made = numberItem::make(number, cur);
  } else if (static_) {
    const bool dollar = !name_.empty() && name_[0] == '$';
    if (cur == nullptr) {
      if (isGroup13Name(name_)) {
        made = notationItem::make(itemKind::generic, nullptr, groupAnchoredAtRoot);
        push(std::move(made));
        madeAny_ = true;
        return true;
      }
      // With no current item and lastName set, this name is the entire path. Where only attributes
      // are wanted, such a lone name without '$' is refused.
      if (request_.attributeOnly && lastName && !dollar)
        return fail(errUnrecognizedName, nameStart_, nameEnd_);
      // A path without a start item gets a root item above its first name. When the first name is
      // the root's own, that item already stands for it.
      push(notationItem::make(itemKind::root, nullptr, groupRootItem));
      madeAny_ = true;
      if (isRootName(name_)) return true;
      cur = current();
    }
    // A quoted name is looked up as a name only, so quoting is the way to write a name that begins
    // with '$'.
    made = childByName(cur, name_, {.deep = true, .nameOnly = quoted_});
    if (!made) {
      // A name that is not found becomes a name item to be resolved later; an unquoted '$' name
      // has no such way out and is an error.
      if (quoted_ || !dollar) {
        made = nameItem::make(name_, cur);
        if (unresolvedAt_ < 0) {
          unresolvedAt_ = nameStart_;
          unresolvedEnd_ = nameEnd_;
        }
      } else {
        return fail(errNotAnAttribute, nameStart_, nameEnd_);
      }
    }
  } else {
    const bool dollar = !name_.empty() && name_[0] == '$';
    if (quoted_ || !dollar) {
      made = nameItem::make(name_, cur);
    } else {
      // The item above is not known well enough to ask its own table, so the general table is
      // used. An unknown '$' name becomes a custom attribute here instead of an error.
      const std::int32_t number = attributeNumber(name_, generalTable());
      if (number == 0)
        made = tqiCustomatt::make(csNative, reinterpret_cast<const std::uint8_t*>(name_.data()),
                                  static_cast<std::int32_t>(name_.size()), cur, 0);
      else
        made = notationItem::make(itemKind::generic, cur, static_cast<std::int16_t>(number));
    }
  }
  push(std::move(made));
  madeAny_ = true;
  if (!chain_->checkUpChain()) static_ = false;
  return true;
}

// Called with `p` on the '('. On success `p` is moved past the ')' and the blanks after it; on
// failure it stays.
bool parser::parameters(std::int32_t& p) {
  notationItem* cur = current();
  std::int32_t low = 0;
  std::int32_t high = maxParameters;
  if (cur != nullptr) parameterRange(*cur, low, high);
  std::string packed;
  std::int32_t count = 0;
  std::int32_t listEnd = 0;
  // The text is cut at end_ but still begins at 0, so the compiler cannot read beyond the range
  // and its positions are valid in text_ as they are.
  const std::int32_t err = compiler_.compileParameterList(text_.substr(0, static_cast<std::size_t>(end_)),
                                                          p + 1, ')', packed, count, listEnd);
  if (err != 0) return fail(err, listEnd, listEnd);
  if (count < low || count > high) {
    // The message follows the range: 1 to 3 fills two marks, exactly 2 fills one, and 0 to 0 says
    // that no parameters are taken.
    if (low != high)
      result_.errorText = fillPlaceholders(engineText(txtParameterRange) ? engineText(txtParameterRange) : "", {low, high});
    else if (low != 0)
      result_.errorText = fillPlaceholders(engineText(txtParameterCount) ? engineText(txtParameterCount) : "", {low});
    else
      result_.errorText = engineText(txtNoParameters) ? engineText(txtNoParameters) : "";
    return fail(errWrongParameterCount, nameStart_, listEnd);
  }
  if (listEnd >= end_ || text_[static_cast<std::size_t>(listEnd)] != ')')
    return fail(errCloseBracketMissing, listEnd, listEnd);
  std::int32_t q = listEnd + 1;
  while (q < end_ && text_[static_cast<std::size_t>(q)] == ' ') ++q;
  if (q < end_) {
    const char c = text_[static_cast<std::size_t>(q)];
    // "f(1)(2)" and "f(1).x" may go on, but "f(1)x" is an error that marks the x.
    if (!(isTerminator(c) || c == separator_ || c == '('))
      return fail(errMissingDotAfterFunction, q, q + 1);
  }
  push(paramsItem::make(std::move(packed), count, cur));
  madeAny_ = true;
  p = q;
  return true;
}

parseResult parser::run() {
  std::int32_t p = std::max<std::int32_t>(0, request_.start);
  bool afterParams = false;  // the last thing read was a parameter list
  bool stopped = false;
  nameStart_ = p;
  // Blanks wait here until another character shows that they are inside the name: "ab cd " gives
  // "ab cd", the last blank being dropped.
  std::string pendingBlanks;
  // `beforeParams`: the name ends at '('; an empty name there hands the parameters
  // to the current item.
  auto endName = [&](std::int32_t at, bool last, bool beforeParams = false) -> bool {
    nameEnd_ = at;
    pendingBlanks.clear();
    const bool empty = name_.empty() && !quoted_ && !bracketed_;
    bool ok = true;
    // No item is made for an empty name between two parameter lists, as in "f(1)(2)", or before a
    // '(' that belongs to the current item. Any other empty name is passed to makeItem.
    if (!(empty && (afterParams || (beforeParams && current() != nullptr)))) ok = makeItem(last);
    afterParams = false;
    resetName();
    return ok;
  };
  while (p < end_ && !stopped) {
    const char c = text_[static_cast<std::size_t>(p)];
    // Tested before terminators and separators, so that a quoted name may contain them. A quote
    // counts only at the start of a name.
    if (!bracketed_ && name_.empty() && !quoted_ && at(p, quote_)) {
      // A quoted name: to the closing quote.
      const bool strict = at(p + static_cast<std::int32_t>(quote_.size()), std::string_view(&quoteExtra, 1));
      const std::string closing = strict ? quote_ + quoteExtra : quote_;
      nameStart_ = p;
      std::int32_t q = p + static_cast<std::int32_t>(closing.size());
      while (q < end_ && !at(q, closing)) ++q;
      if (q >= end_) {
        (void)fail(errQuoteMissing, nameStart_, end_);
        break;
      }
      // With a closing quote of one character, p at 4 and q at 8, this takes the three characters
      // 5 to 7.
      name_.assign(text_.substr(static_cast<std::size_t>(p) + closing.size(),
                                static_cast<std::size_t>(q - p) - closing.size()));
      // Needed besides name_, since a quoted name may be empty and must still become an item.
      quoted_ = true;
      p = q + static_cast<std::int32_t>(closing.size());
      if (!strict && at(p, std::string_view(&quoteExtra, 1))) ++p;
      continue;
    }
    // Two separators in a row also end the path when quoteExtra is one of the terminators.
    if (isTerminator(c) || (c == separator_ && at(p + 1, std::string_view(&separator_, 1)) &&
                            isTerminator(quoteExtra))) {
      stopped = true;
      break;
    }
    if (c == separator_) {
      if (!endName(p, false)) break;
      nameStart_ = p + 1;
      ++p;
      continue;
    }
    if (c == '(') {
      if (!endName(p, false, true)) break;
      if (!parameters(p)) break;
      afterParams = true;
      // Taking the separator here lets the next name start right behind it, and clearing
      // afterParams makes an empty name before a further separator count as a name.
      if (p < end_ && text_[static_cast<std::size_t>(p)] == separator_) {
        afterParams = false;
        ++p;
      }
      nameStart_ = p;
      continue;
    }
    if (c == '[') {
      if (!bracketed_) {
        // Gather the name again from its first character, brackets compiled.
        bracketed_ = true;
        name_.clear();
        pendingBlanks.clear();
        p = nameStart_;
        continue;
      }
      // The gathered form mixes plain characters and compiled parts: "ab[x]c" becomes "ab",
      // bracketMark, the tokens of x, ']' and "c".
      name_ += pendingBlanks;
      pendingBlanks.clear();
      name_.push_back(bracketMark);
      std::string tokens;
      std::int32_t calcEnd = 0;
      const std::int32_t err = compiler_.compileCalc(text_.substr(0, static_cast<std::size_t>(end_)),
                                                     p + 1, ']', tokens, calcEnd);
      if (err != 0) {
        (void)fail(err, calcEnd, calcEnd);
        break;
      }
      if (calcEnd >= end_ || text_[static_cast<std::size_t>(calcEnd)] != ']') {
        (void)fail(errSquareBracketMissing, calcEnd, calcEnd);
        break;
      }
      name_ += tokens;
      name_.push_back(']');
      p = calcEnd + 1;
      continue;
    }
    if (c == ' ') {
      // Leading blanks are not part of the name, so its start moves past them.
      if (!name_.empty()) pendingBlanks.push_back(c);
      else if (!quoted_) nameStart_ = p + 1;
      ++p;
      continue;
    }
    if (isDigit(c) && name_.empty() && !quoted_ && !bracketed_) numeric_ = true;
    name_ += pendingBlanks;
    pendingBlanks.clear();
    name_.push_back(c);
    ++p;
  }
  if (result_.error == 0) {
    // The last name (when any).
    if (!name_.empty() || quoted_ || bracketed_) (void)endName(p, true);
  }
  if (result_.error == 0 && !madeAny_) (void)fail(errUnrecognizedName, request_.start, end_);
  // Walks up from the last item, through the start item's ancestors too. Names, numbers and
  // parameter lists all have group 0 and are counted. If the chain ends without a visible item of
  // another group and the count is at most 2, the first name not found is reported as
  // unrecognized.
  if (result_.error == 0 && unresolvedAt_ >= 0) {
    int count = 0;
    bool ended = false;
    const notationItem* item = chain_.get();
    for (int depth = 0; item != nullptr && depth < maxChainDepth; ++depth) {
      if (item->group() == 0) ++count;
      else if (!item->hidden()) {
        ended = true;
        break;
      }
      item = item->liveParent();
    }
    if (!ended && count <= 2) (void)fail(errUnrecognizedName, unresolvedAt_, unresolvedEnd_);
  }
  if (result_.error != 0) {
    releaseDownTo(std::move(chain_), start_);
    return std::move(result_);
  }
  // The position of the terminator that stopped the reading, or end_.
  result_.end = p;
  result_.item = std::move(chain_);
  return std::move(result_);
}

}  // namespace

// On success the new chain hangs below `startItem`, so releasing the result releases that item as
// well. On failure the start item stays with the caller.
parseResult parse(notationItem* startItem, const parseRequest& request, notationCompiler& compiler) {
  parser p(startItem, request, compiler);
  return p.run();
}

parseResult parseInCharset(notationItem* startItem, std::uint8_t charset,
                           const parseRequest& request, notationCompiler& compiler) {
  if (charset == csNative) return parse(startItem, request, compiler);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.text.data());
  const auto size = static_cast<int>(request.text.size());
  const std::uint8_t* converted = bytes;
  int convertedLength = size;
  // The converted text may lie in this buffer, so it must live until parse has returned.
  convbuf scratch;
  (void)charsetConvert(charset, bytes, size, csNative, &converted, &convertedLength, scratch);
  parseRequest inNative = request;
  inNative.text = std::string_view(reinterpret_cast<const char*>(converted),
                                   static_cast<std::size_t>(convertedLength));
  parseResult result = parse(startItem, inNative, compiler);
  // The conversion maps byte for byte: a position in the converted text is the same
  // position in the caller's text (kept inside it should the lengths ever differ).
  const auto back = [size](std::int32_t position) {
    // For a text of 10 bytes, 12 becomes 10 and -1 becomes 0.
    return std::clamp<std::int32_t>(position, 0, size);
  };
  result.errorStart = back(result.errorStart);
  result.errorEnd = back(result.errorEnd);
  result.end = back(result.end);
  return result;
}

std::int32_t attributeNumberOf(const fval& value, std::span<const std::int16_t> table) {
  // getChars is asked of a copy, so the caller's value stays as it is.
  fval copy;
  copy.assign(value);
  const std::uint8_t* data = nullptr;
  std::int32_t length = 0;
  copy.getChars(csNative, data, length);
  if (data == nullptr || length <= 0) return 0;
  return attributeNumber(std::string_view(reinterpret_cast<const char*>(data),
                                          static_cast<std::size_t>(length)),
                         table);
}

bool extendReference(tqiItem*&, fref&, std::uint8_t, const std::uint8_t*, std::int32_t, bool) {
  return false;
}

// Returns 0 for not found. The table must be sorted by the byte order of the names, and unlike
// isRootName the comparison respects case.
std::int32_t attributeNumber(std::string_view name, std::span<const std::int16_t> table) {
  if (name.empty() || name[0] != '$') return 0;
  // Binary search over the table sorted by name.
  auto entries = tableEntries(table);
  std::size_t low = 0;
  std::size_t high = entries.size();
  // The range is low up to, not including, high. With 5 entries the first probe is 2; if its name
  // is smaller, low becomes 3 and the next probe is 4.
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    const std::string n = attributeName(entries[mid]);
    if (n.empty()) return 0;  // names unknown: nothing can be found
    const int cmp = std::string_view(n).compare(name);
    if (cmp == 0) return entries[mid];
    if (cmp < 0) low = mid + 1;
    else high = mid;
  }
  return 0;
}

bool isRootName(std::string_view text) {
  const std::string n = attributeName(groupRootItem);
  // An empty text is ruled out first, so that it does not match when the attribute's name is
  // unknown and comes back empty.
  return !text.empty() && equalIgnoringCase(text, n);
}

bool isGroup13Name(std::string_view text) {
  const std::string n = attributeName(groupAnchoredAtRoot);
  return !text.empty() && equalIgnoringCase(text, n);
}

itemOwned childByName(notationItem* item, std::string_view name, childLookup lookup) {
  if (item == nullptr) return nullptr;
  if (!name.empty() && name[0] == '$' && !lookup.nameOnly) {
    // An item that takes any attribute is asked through the general table, and an unknown name
    // becomes a custom attribute, except below a variable, where it counts as not found.
    if (item->hasCustomAttributes()) {
      const std::int32_t number = attributeNumber(name, generalTable());
      if (number != 0) return item->makeAttributeItem(number, false);
      if (item->isBelowVariable()) return nullptr;
      return tqiCustomatt::make(csNative, reinterpret_cast<const std::uint8_t*>(name.data()),
                                static_cast<std::int32_t>(name.size()), item, 0);
    }
    const std::int32_t number = attributeNumber(name, item->table());
    // The number was just found in the item's own table, so makeAttributeItem need not check it
    // again.
    if (number != 0) return item->makeAttributeItem(number, false);
  }
  // The deep search tries the container attributes as intermediate items, and names
  // are asked of attribute 40 with the name as parameter. The generic items of this
  // layer answer attribute 40 with a null reference, so they have no named children;
  // the item classes that keep children answer through their own findChild.
  return nullptr;
}

// --- the items the parser makes ---------------------------------------------------

nameItem::nameItem(std::string name, notationItem* parent)
    : notationItem(itemKind::name, parent, 0, singleAttributeTable()), name_(std::move(name)) {}
itemOwned nameItem::make(std::string name, notationItem* parent) {
  return adopt(new (std::nothrow) nameItem(std::move(name), parent));
}
// The copy has no parent; duplicateChain attaches one. make takes no flags, so both are carried
// over by hand, here and in the other clones.
itemOwned nameItem::clone() const {
  itemOwned copy = make(name_, nullptr);
  copy->setHidden(hidden());
  copy->setNamedByValue(namedByValue());
  return copy;
}
std::string nameItem::itemName(bool& separator, bool& quote) const {
  separator = true;
  quote = true;
  return name_;
}
// Stored as a late name, which decodeTokens turns straight back into a name item without a lookup.
bool nameItem::writeTokens(std::int32_t capacity, std::uint8_t* buffer, std::int32_t& position) const {
  return writeToken(capacity, static_cast<std::uint8_t>(tokenKind::lateName), buffer, position,
                    static_cast<std::int32_t>(name_.size()),
                    reinterpret_cast<const std::uint8_t*>(name_.data()), hidden(), namedByValue());
}

numberItem::numberItem(std::int32_t number, notationItem* parent)
    : notationItem(itemKind::number, parent, 0, singleAttributeTable()), number_(number) {}
itemOwned numberItem::make(std::int32_t number, notationItem* parent) {
  return adopt(new (std::nothrow) numberItem(number, parent));
}
itemOwned numberItem::clone() const {
  itemOwned copy = make(number_, nullptr);
  copy->setHidden(hidden());
  copy->setNamedByValue(namedByValue());
  return copy;
}
std::string numberItem::itemName(bool& separator, bool& quote) const {
  separator = true;
  // A number must print without quotes: the parser reads quoted digits as a name.
  quote = false;
  return std::to_string(number_);
}
bool numberItem::writeTokens(std::int32_t capacity, std::uint8_t* buffer, std::int32_t& position) const {
  return writeNumberToken(capacity, static_cast<std::uint8_t>(tokenKind::number), buffer, position,
                          number_, hidden(), namedByValue());
}

// `gathered` is the mixed form that run() builds, plain characters with compiled calculations
// between the bracket marks.
calcNameItem::calcNameItem(std::string gathered, notationItem* parent)
    : notationItem(itemKind::calculatedName, parent, 0, singleAttributeTable()), gathered_(std::move(gathered)) {}
itemOwned calcNameItem::make(std::string gathered, notationItem* parent) {
  return adopt(new (std::nothrow) calcNameItem(std::move(gathered), parent));
}
itemOwned calcNameItem::clone() const {
  itemOwned copy = make(gathered_, nullptr);
  copy->setHidden(hidden());
  copy->setNamedByValue(namedByValue());
  return copy;
}
std::string calcNameItem::itemName(bool& separator, bool& quote) const {
  separator = true;
  quote = false;
  return ownAttributeText(*this);
}
bool calcNameItem::writeTokens(std::int32_t capacity, std::uint8_t* buffer, std::int32_t& position) const {
  // The compiled bytes are stored with their length, so they may contain zeros.
  return writeToken(capacity, static_cast<std::uint8_t>(tokenKind::calculatedName), buffer, position,
                    static_cast<std::int32_t>(gathered_.size()),
                    reinterpret_cast<const std::uint8_t*>(gathered_.data()), hidden(), namedByValue());
}

paramsItem::paramsItem(std::string packed, std::int32_t count, notationItem* parent)
    : notationItem(itemKind::parameters, parent, 0, singleAttributeTable()), packed_(std::move(packed)), count_(count) {}
itemOwned paramsItem::make(std::string packed, std::int32_t count, notationItem* parent) {
  return adopt(new (std::nothrow) paramsItem(std::move(packed), count, parent));
}
itemOwned paramsItem::clone() const {
  itemOwned copy = make(packed_, count_, nullptr);
  copy->setHidden(hidden());
  copy->setNamedByValue(namedByValue());
  return copy;
}
std::string paramsItem::itemName(bool& separator, bool& quote) const {
  // A parameter list follows its name directly, as in "f(1)", so the path puts no separator before
  // it.
  separator = false;
  quote = false;
  return ownAttributeText(*this);
}
bool paramsItem::writeTokens(std::int32_t capacity, std::uint8_t* buffer, std::int32_t& position) const {
  return writeToken(capacity, static_cast<std::uint8_t>(tokenKind::parameters), buffer, position,
                    static_cast<std::int32_t>(packed_.size()),
                    reinterpret_cast<const std::uint8_t*>(packed_.data()), hidden(), namedByValue());
}

}  // namespace notation

namespace notation {

namespace {

std::string dataString(const decodedToken& t) { return std::string(t.data.begin(), t.data.end()); }

std::int32_t dataNumber(const decodedToken& t) {
  std::int32_t n = 0;
  // The first byte is the highest: bytes 1 and 44 give 1 * 256 + 44 = 300. The shift is done
  // unsigned to avoid signed overflow; no bytes give 0.
  for (auto b : t.data) n = static_cast<std::int32_t>((static_cast<std::uint32_t>(n) << 8) | b);
  return n;
}

}  // namespace

// Returns null when the tokens cannot be read, name an attribute that is refused or hold no path.
// `position` moves only on success, so the caller can still tell where the path began.
itemOwned decodeTokens(const std::uint8_t* bytes, std::int32_t& position, std::int32_t end) {
  std::vector<decodedToken> tokens;
  std::int32_t p = position;
  if (readPath(bytes, p, end, tokens) != decodeOutcome::done) return nullptr;
  itemOwned chain;
  auto push = [&chain](itemOwned item) {
    (void)chain.release();  // the new item owns the chain through its parent link
    chain = std::move(item);
  };
  for (const auto& t : tokens) {
    notationItem* cur = chain.get();
    itemOwned made;
    switch (t.kind) {
      case tokenKind::attribute: {
        const std::int32_t number = dataNumber(t);
        if (cur == nullptr) {
          if (number == groupAnchoredAtRoot) {
            made = notationItem::make(itemKind::generic, nullptr, groupAnchoredAtRoot);
            // Leaves the switch, not the loop, so this item still gets its flags and is pushed
            // below.
            break;
          }
          push(notationItem::make(itemKind::root, nullptr, groupRoot));
          if (number == groupRoot) continue;
          cur = chain.get();
        }
        // Group numbers have 16 bits. Unlike in childByName the check is on, since a stored number
        // was not looked up in this item's table; a refusal gives up the whole path and releases
        // what was built.
        if (number > INT16_MAX || (made = cur->makeAttributeItem(number, true)) == nullptr) {
          chain.reset();
          return nullptr;
        }
        break;
      }
      case tokenKind::name:
      case tokenKind::lateName: {
        if (cur == nullptr) {
          push(notationItem::make(itemKind::root, nullptr, groupRoot));
          if (isRootName(dataString(t))) continue;
          cur = chain.get();
        }
        // A name token is looked up first and falls back to a name item; a late name skips the
        // lookup.
        if (t.kind == tokenKind::name) made = childByName(cur, dataString(t), {.nameOnly = true});
        if (!made) made = nameItem::make(dataString(t), cur);
        break;
      }
      case tokenKind::number:
      case tokenKind::numberParameter:
        if (cur == nullptr) {
          push(notationItem::make(itemKind::root, nullptr, groupRoot));
          cur = chain.get();
        }
        made = numberItem::make(dataNumber(t), cur);
        break;
      case tokenKind::calculatedName:
        // As in the parser, a calculated name that comes first gets no root item above it.
        made = calcNameItem::make(dataString(t), cur);
        break;
      case tokenKind::parameters: {
        // The count of a packed list is the list layer's; a list of bytes has items.
        made = paramsItem::make(dataString(t), t.data.empty() ? 0 : 1, cur);
        break;
      }
      case tokenKind::customAttribute:
        made = tqiCustomatt::make(csNative, t.data.data(), static_cast<std::int32_t>(t.data.size()),
                                  cur, 0);
        break;
      // No item is made for this kind, so the whole path is refused.
      case tokenKind::extended:
        chain.reset();
        return nullptr;
    }
    // The flags are set before push moves the item away, after which `made` is empty.
    made->setHidden(t.flagA);
    made->setNamedByValue(t.flagB);
    push(std::move(made));
  }
  if (!chain) return nullptr;
  position = p;
  return chain;
}

}  // namespace notation
