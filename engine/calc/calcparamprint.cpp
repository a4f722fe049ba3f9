/*
 * Turns the tokenised bytes of command parameters back into text, or measures them. Both jobs
 * share one walk over the data: wherever a piece is met, the methodText's isMeasuring decides
 * whether its token bytes are reserved or its text appended, so a change to one branch usually
 * needs its twin. printByKind and measureByKind enter through printWhole, which picks a printer by
 * kind; lists go to printParamList, whose items may lead to printParam and back into lists.
 * Calculations are left to printCalc, which itself calls printParamList for raw operands, so the
 * printers recurse through both files.
 */
#include "engine/calc/calcparamprint.h"

#include <algorithm>

#include "engine/context/curcontext.h"
#include "engine/context/itemnames.h"
#include "engine/base/shortstr.h"
#include "engine/base/sqlscript.h"
#include "engine/base/strutil.h"
#include "engine/calc/calcitemlist.h"
#include "engine/calc/calcparamcompile.h"
#include "engine/calc/calcprint.h"
#include "engine/calc/calctokens.h"

namespace {

constexpr int fieldNameKind = 19;
constexpr int singleQuotedKind = 17;
constexpr int doubleQuotedKind = 18;
constexpr int plainBracketKind = 20;

// Asks separators() on each call, so the text follows the separator in force at that moment.
std::string separatorText() { return std::string(1, static_cast<char>(separators().third)); }

// tokenBytes is the number of data bytes the text stands for, which counts only when measuring; 0
// marks text that is implied by the list or type and has no byte of its own.
void punctuation(methodText& out, const std::string& text, std::int32_t tokenBytes) {
  if (out.isMeasuring()) out.reserve(tokenBytes, pieceKind::punctuation);
  else out.append(text, pieceKind::punctuation);
}

// Kinds whose items are all joined by the separator. In the other kinds the first item stands
// alone and the rest follow it in brackets.
bool separatorKind(int kind) {
  return kind == 3 || kind == 7 || kind == 9 || kind == 10 || kind == 11 || kind == 60 ||
         kind == 61 || kind == 62 || kind == 64;
}

// An option with no word here gives an empty string, so printParamList then prints just the slash.
const char* optionWordOf(std::uint8_t option) {
  switch (option) {
    case '\'': return "quoted";
    case '(': return "open";
    case ')': return "close";
    case '*': return "all";
    default: return "";
  }
}

// The suffix of a field-spec option at data[p]; p advances over it.
std::string optionSuffix(const std::uint8_t* data, std::int32_t& p, std::int32_t end) {
  // Nothing is consumed when the byte is no option, so the caller can read the same byte as the
  // spec's type.
  if (p >= end) return std::string();
  const std::uint8_t o = data[p];
  switch (o) {
    case specN: ++p; return "/N";
    case specNN: ++p; return "/NN";
    case specQ: ++p; return "/Q";
    case specLength:
      // A length option cut short uses up the rest of the data and prints nothing.
      if (p + 3 > end) {
        p = end;
        return std::string();
      }
      p += 3;
      // The high byte comes first: 26 1 44 prints as "/300", since 1 * 256 + 44 is 300.
      return "/" + std::to_string((data[p - 2] << 8) | data[p - 1]);
    default: return std::string();
  }
}

void printReferenceAt(methodText& out, const frefscope& scope, const std::uint8_t* data,
                      std::int32_t& p, std::int32_t end) {
  if (p >= end) return;
  std::int32_t next = p;
  textPrinter::printReference(out, scope, data, p, end, next);
  // Moves on by at least one byte even if the reference consumed none, so the second half of a
  // range never starts on the same byte as the first.
  p = std::max(next, p + 1);
}

// Replaces the first separator at depth 0 outside quotes by " and ".
std::string joinedWithAnd(const std::string& text) {
  // With a comma as separator, "f(a,b),c" becomes "f(a,b) and c": the first comma is at depth 1
  // and is passed over. Later separators stay as they are.
  int depth = 0;
  char quote = 0;
  const char sep = static_cast<char>(separators().third);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      // A doubled quote inside a literal closes it and opens it again at once, so the scan is
      // still inside the literal afterwards.
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    else if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (c == sep && depth == 0) return text.substr(0, i) + " and " + text.substr(i + 1);
  }
  return text;
}

}  // namespace

namespace textPrinter {

void printFieldSpec(methodText& out, const frefscope& scope, const std::uint8_t* data,
                    std::int32_t start, std::int32_t end) {
  std::int32_t p = start;
  // The option is stored ahead of the type but printed after the field, so its text is held back
  // until the end: '$' 29 2 and a field F print as "F/N". Its bytes are reserved here, in data
  // order.
  std::string dollarSuffix;
  if (p < end && data[p] == specOption) {
    ++p;
    if (out.isMeasuring()) out.reserve(1, pieceKind::punctuation);
    const std::int32_t at = p;
    dollarSuffix = optionSuffix(data, p, end);
    if (out.isMeasuring()) out.reserve(p - at, pieceKind::punctuation);
  }
  if (p >= end) return;
  const std::uint8_t type = data[p++];
  if (out.isMeasuring()) out.reserve(1, pieceKind::punctuation);
  if (type == specLiteralName) {
    // The length byte is cut to the bytes that are left, so a damaged count can't read past the
    // end of the spec.
    const std::int32_t n = p < end ? std::min<std::int32_t>(data[p], end - p - 1) : 0;
    if (out.isMeasuring()) out.reserve(n + 1, pieceKind::literal);
    else out.append(data + p + 1, n, pieceKind::literal);
    return;
  }
  if (type == specLeaveOut) punctuation(out, "-", 0);
  if (type == specCaret) punctuation(out, "^", 0);
  std::string typeSuffix;
  if (type == specLength) {
    // Here the type byte is itself the option code, so step back onto it for optionSuffix, which
    // expects the code and its two length bytes together.
    --p;
    typeSuffix = optionSuffix(data, p, end);
  }
  if (type == specWord) {
    const std::int32_t at = p;
    std::int32_t stop = end;
    printCalc(out, scope, data, p, stop);
    p = std::max(stop, at + 1);
  } else {
    printReferenceAt(out, scope, data, p, end);
    if (type == specRange) {
      // The dots take 0 bytes because the type byte, already reserved, implies them.
      punctuation(out, "..", 0);
      printReferenceAt(out, scope, data, p, end);
    }
  }
  if (!out.isMeasuring()) {
    out.append(typeSuffix, pieceKind::punctuation);
    out.append(dollarSuffix, pieceKind::punctuation);
  }
}

void printParam(methodText& out, const frefscope& scope, int kind, const std::uint8_t* data,
                std::int32_t start, std::int32_t& end) {
  switch (kind) {
    case pkBracketText: printBracketed(out, scope, data, start, end); break;
    case pkCalculation:
    case pkReference:
    case plainBracketKind:
    case pkCalculation28: printCalc(out, scope, data, start, end); break;
    case 4: printParamList(out, scope, 4, data, start, end); break;
    case 11: {
      // Measuring needs only the byte widths, which joining would not change, so the list goes
      // straight into the caller's map.
      if (out.isMeasuring()) {
        printParamList(out, scope, 11, data, start, end);
        break;
      }
      // The list is printed to a buffer of its own first, because the separator to be replaced can
      // be found only in the finished text. The result is added as a single literal piece.
      methodText inner;
      printParamList(inner, scope, 11, data, start, end);
      out.append(joinedWithAnd(inner.text()), pieceKind::literal);
      break;
    }
    case singleQuotedKind:
    case doubleQuotedKind: {
      const char quote = kind == singleQuotedKind ? '\'' : '"';
      if (out.isMeasuring()) {
        out.reserve(end - start, pieceKind::literal);
        break;
      }
      std::string text(1, quote);
      for (std::int32_t p = start; p < end; ++p) {
        text.push_back(static_cast<char>(data[p]));
        // A quote within the text is doubled: it's becomes 'it''s' for the single-quoted kind.
        // Measuring above counts just the stored bytes, not the added quotes.
        if (data[p] == static_cast<std::uint8_t>(quote)) text.push_back(quote);
      }
      text.push_back(quote);
      out.append(text, pieceKind::literal);
      break;
    }
    case fieldNameKind: {
      if (start >= end) break;
      if (out.isMeasuring()) {
        out.reserve(1, pieceKind::reference);
        break;
      }
      shortstr name;
      curGroupName(scope, data[start], name);
      out.append(name.data(), name.length(), pieceKind::reference);
      break;
    }
    default: break;
  }
}

void printParamList(methodText& out, const frefscope& scope, int kind, const std::uint8_t* data,
                    std::int32_t start, std::int32_t& end) {
  const std::int32_t length = end - start;
  const std::uint8_t* list = data + start;
  const int count = itemList::count(list, length);
  if (out.isMeasuring() && length > 0) out.reserve(1, pieceKind::punctuation);
  int printed = 0;
  for (int n = 1; n <= count; ++n) {
    itemFound item;
    if (!itemList::find(n, list, length, item)) break;
    if (out.isMeasuring()) {
      // An item's header is reserved as two bytes in the short form and three in the long one,
      // ahead of the item's own data.
      out.reserve(1, pieceKind::punctuation);
      if (item.longHeader) {
        out.reserve(1, pieceKind::longLength);
        out.reserve(1, pieceKind::punctuation);
      } else {
        out.reserve(1, pieceKind::shortLength);
      }
    }
    // The first item of kind 8 is measured but never printed. It also leaves printed at 0, so the
    // next item starts the text without a separator.
    if (kind == 8 && n == 1) {
      if (out.isMeasuring()) out.reserve(item.length, pieceKind::punctuation);
      continue;
    }
    if (printed > 0) {
      // With items a, b and c and a comma as separator, kind 3 prints "a,b,c" and kind 4 prints "a
      // (b,c)". The blank before the bracket is dropped when nothing has been printed yet.
      if (separatorKind(kind) || printed > 1) punctuation(out, separatorText(), 0);
      else punctuation(out, out.position() > 0 ? " (" : "(", 0);
    }
    std::int32_t itemStart = start + item.offset;
    std::int32_t itemEnd = itemStart + item.length;
    std::uint8_t option = 0;
    if (item.kind == pkQuoteItem && item.length > 0) {
      // A quote item carries its option in its first byte, ahead of the text. The option is
      // printed after the text as a word, so '*' gives "/all"; 0 prints nothing.
      option = data[itemStart++];
      if (out.isMeasuring()) out.reserve(1, pieceKind::punctuation);
    }
    // The printers move the end they are given, so they get a copy. The next item is looked up by
    // number and doesn't depend on where this one stopped.
    std::int32_t stop = itemEnd;
    switch (item.kind) {
      case pkBracketText:
      case pkQuoteItem: printBracketed(out, scope, data, itemStart, stop); break;
      case pkCalculation:
      case pkReference:
      case pkCalculation28: printCalc(out, scope, data, itemStart, stop); break;
      case itemFieldSpec: printFieldSpec(out, scope, data, itemStart, itemEnd); break;
      case itemTypedParam:
        // The second byte holds the parameter's kind and its data starts at the third, so an item
        // of fewer than two bytes prints nothing.
        if (itemEnd - itemStart >= 2)
          printParam(out, scope, data[itemStart + 1], data, itemStart + 2, stop);
        break;
      case itemAttributePair: {
        int a = 0;
        int b = 0;
        std::string text;
        if (itemList::decodeAttributePair(data + itemStart, itemEnd - itemStart, a, b, text)) {
          if (out.isMeasuring()) out.reserve(itemEnd - itemStart, pieceKind::literal);
          else out.append(text, pieceKind::literal);
        }
        break;
      }
      default: break;
    }
    if (option != 0 && !out.isMeasuring()) out.append(std::string("/") + optionWordOf(option), pieceKind::punctuation);
    ++printed;
  }
  // The bracket was opened before the second item, so it is closed only when at least two items
  // were counted.
  if (printed >= 2 && !separatorKind(kind)) punctuation(out, ")", 0);
}

namespace {

void printKeyTokens(methodText& out, const frefscope& scope, const std::uint8_t* data,
                    std::int32_t length) {
  if (length >= 2 && data[1] == keyHeaderCalculation) {
    if (out.isMeasuring()) out.reserve(2, pieceKind::punctuation);
    std::int32_t end = length;
    printCalc(out, scope, data, 2, end);
    return;
  }
  if (out.isMeasuring()) out.reserve(2, pieceKind::punctuation);
  // Tokens are byte pairs after the two header bytes, so 21 0 and four more bytes print as two
  // tokens with a blank between them. An odd last byte is ignored.
  for (std::int32_t p = 2; p + 1 < length; p += 2) {
    if (out.isMeasuring()) {
      out.reserve(2, pieceKind::literal);
      continue;
    }
    if (p > 2) out.append(" ", pieceKind::punctuation);
    shortstr text;
    const std::uint8_t token[2] = {data[p], data[p + 1]};
    keyTokenToText(token, text);
    out.append(text.data(), text.length(), pieceKind::literal);
  }
}

void printItemNames(methodText& out, const std::uint8_t* data, std::int32_t length) {
  std::int32_t p = 0;
  while (p < length) {
    if (data[p] == separators().third) {
      punctuation(out, separatorText(), 1);
      ++p;
      continue;
    }
    if (data[p] == 0) {
      // A code needs its 0 and two more bytes; a shorter rest ends the list.
      if (p + 3 > length) break;
      const std::int32_t code = (data[p + 1] << 8) | data[p + 2];
      p += 3;
      if (out.isMeasuring()) {
        out.reserve(3, pieceKind::literal);
        continue;
      }
      int item = 0;
      shortstr text;
      if (itemNames::findByCode(itemNameFirst, itemNameLast, code, item))
        itemNames::valueText(item, text);
      if (text.length() > 0) out.append(text.data(), text.length(), pieceKind::literal);
      else out.append(std::to_string(code), pieceKind::literal);
      continue;
    }
    const std::int32_t n = std::min<std::int32_t>(data[p], length - p - 1);
    if (out.isMeasuring()) out.reserve(n + 1, pieceKind::literal);
    else out.append(data + p + 1, n, pieceKind::literal);
    // Moves past the length byte as well as the text, so the loop always advances.
    p += n + 1;
  }
}

void printWhole(methodText& out, const frefscope& scope, int kind, const std::uint8_t* data,
                std::int32_t length, bool& done) {
  done = true;
  std::int32_t end = length;
  out.append(nullptr, 0, pieceKind::start);
  if (out.isMeasuring()) out.reserve(0, pieceKind::start);
  if (kind >= pkItemSelect) {
    itemFound item;
    // Kinds from pkItemSelect up choose one item of a packed list: pkItemSelect itself gives item
    // 1, the next kind item 2. If there is no such item nothing is printed, but done stays true.
    if (itemList::find(kind - (pkItemSelect - 1), data, length, item)) {
      std::int32_t stop = item.offset + item.length;
      if (isPackedListKind(item.kind)) printParamList(out, scope, item.kind, data, item.offset, stop);
      else printParam(out, scope, item.kind, data, item.offset, stop);
    }
  } else if (isPackedListKind(kind)) {
    printParamList(out, scope, kind, data, 0, end);
  } else {
    switch (kind) {
      case pkBracketText: printBracketed(out, scope, data, 0, end); break;
      case pkCalculation:
      case pkReference:
      case pkCalculation28: printCalc(out, scope, data, 0, end); break;
      case pkDelimitedText: printMarked(out, scope, data, 0, end); break;
      case pkPlainText:
        if (out.isMeasuring()) out.reserve(length, pieceKind::literal);
        else out.append(data, length, pieceKind::literal);
        break;
      case pkPrintedText: printKeyTokens(out, scope, data, length); break;
      case itemNamesKind: printItemNames(out, data, length); break;
      case sqlScriptKind: sqlScript::columnNameList(out.isMeasuring(), scope, data, 0, end, out); break;
      default: done = false; break;
    }
  }
  // The finish piece is added for unknown kinds too; done alone tells the caller that the kind has
  // no printer.
  out.append(nullptr, 0, pieceKind::finish);
}

}  // namespace

methodText printByKind(const frefscope& scope, int kind, const std::uint8_t* data,
                       std::int32_t length, bool& done) {
  methodText out;
  done = false;
  if (data == nullptr || length <= 0) {
    // Empty data counts as done, and the result has no start or finish piece.
    done = true;
    return out;
  }
  printWhole(out, scope, kind, data, length, done);
  return out;
}

methodText measureByKind(const frefscope& scope, int kind, const std::uint8_t* data,
                         std::int32_t length) {
  // A negative length is raised to 0 so that the map still gets a valid size. Whether the kind was
  // known is not reported here, unlike in printByKind.
  methodText out = methodText::measuring(std::max(length, 0));
  bool done = false;
  if (data != nullptr && length > 0) printWhole(out, scope, kind, data, length, done);
  return out;
}

}  // namespace textPrinter
