// SQL command scripts; see sqlscript.h.
#include "odbc/driver/sqlscript.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/base/charset.h"
#include "engine/context/curcontext.h"
#include "engine/base/enginetexts.h"
#include "engine/base/strutil.h"
#include "engine/calc/bracketscan.h"
#include "engine/calc/calccompile.h"
#include "engine/calc/calcprint.h"

namespace {

// Bytes that end a run of plain SQL in compile. Closing characters such as "]", ")" and ">" are
// absent, so a stray one is copied as literal text.
constexpr std::string_view specialChars = "@[<('\"";

// Changes only a to z and keeps one byte per byte. compileMacro needs that: it uses the length of
// an upper-cased name as an offset into the original text.
char upperAscii(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upperAscii(c);
  return out;
}

// The view shares the caller's buffer and must not outlive it. `to` must not be below `from`,
// since a negative difference would turn into a huge size.
std::string_view textAt(const std::uint8_t* text, std::int32_t from, std::int32_t to) {
  return std::string_view(reinterpret_cast<const char*>(text) + from, static_cast<std::size_t>(to - from));
}

// The "$"-separated entries of an engine text, upper-cased.
std::vector<std::string> textList(int id) {
  std::vector<std::string> out;
  const char* t = engineText(id);
  std::string_view all = t != nullptr ? t : "";
  while (!all.empty()) {
    const std::size_t cut = all.find('$');
    const std::string_view entry = all.substr(0, cut);
    // Empty entries are dropped, so "A$$B" gives A and B. An empty name would otherwise be found
    // in every word and match every macro.
    if (!entry.empty()) out.push_back(upper(entry));
    // The last entry has no "$" after it. Without this break, cut + 1 would wrap to 0, nothing
    // would be removed and the loop would not end.
    if (cut == std::string_view::npos) break;
    all.remove_prefix(cut + 1);
  }
  return out;
}

// The names function the word contains (upper-cased), or empty.
std::string namesFunctionIn(std::string_view upperWord) {
  // Tests for containment, not equality, so the blanks compileNamesCall leaves at the end of the
  // word do no harm. The first match in list order wins.
  for (const std::string& name : textList(namesFunctionsText))
    if (upperWord.find(name) != std::string_view::npos) return name;
  return {};
}

// Writes the tag, the high length byte, the low length byte, then the data; a length of 300 is
// stored as 1, 44. The length must fit in 16 bits, as higher bits are dropped here without an
// error.
void appendChunk(std::vector<std::uint8_t>& out, scriptTag tag, const std::uint8_t* data, std::size_t length) {
  out.push_back(static_cast<std::uint8_t>(tag));
  out.push_back(static_cast<std::uint8_t>((length >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(length & 0xFF));
  out.insert(out.end(), data, data + length);
}

// A literal chunk of text[from, to); 8730 when it is too long.
errnum appendLiteral(std::vector<std::uint8_t>& out, const std::uint8_t* text, std::int32_t from,
                     std::int32_t to, std::int32_t& errorStart, std::int32_t& errorEnd) {
  // An empty range succeeds without writing, so callers can flush the text before an item without
  // first checking that there is any.
  if (to <= from) return 0;
  if (to - from > scriptChunkLimit) {
    errorStart = from;
    errorEnd = to;
    return scriptErrTooLong;
  }
  appendChunk(out, scriptTag::literal, text + from, static_cast<std::size_t>(to - from));
  return 0;
}

errnum fail(errnum e, std::int32_t from, std::int32_t to, std::int32_t& errorStart, std::int32_t& errorEnd) {
  errorStart = from;
  errorEnd = to;
  return e;
}

// A calculation of `source` as one chunk of `tag`; a compile error is reported at
// `errorBase` plus its place in the source (cut to [errorBase, errorLimit]).
errnum appendCalculation(const frefscope& context, scriptTag tag, const std::string& source,
                         std::int32_t errorBase, std::int32_t errorLimit, std::int32_t& errorStart,
                         std::int32_t& errorEnd, std::vector<std::uint8_t>& out) {
  // Tokens go to a local buffer first, so a compile error or an oversized result leaves `out` as
  // it was.
  std::vector<std::uint8_t> tokens;
  compileError error;
  std::int32_t stop = static_cast<std::int32_t>(source.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(source.data());
  if (const errnum e = textCompiler::compileCalc(context, bytes, 0, stop, std::string(), error, tokens); e != 0) {
    // The compiler counts from the start of `source`, so with errorBase 5 an error at 2 is
    // reported at 7. The inner max keeps the end from falling before the start when the compiler
    // gives no usable end.
    errorStart = std::min(errorBase + error.start, errorLimit);
    errorEnd = std::min(errorBase + std::max(error.end, error.start), errorLimit);
    return e;
  }
  // The limit applies to the compiled tokens, not to the length of the source text.
  if (tokens.size() > static_cast<std::size_t>(scriptChunkLimit))
    return fail(scriptErrTooLong, errorBase, errorLimit, errorStart, errorEnd);
  appendChunk(out, tag, tokens.data(), tokens.size());
  return 0;
}

std::int32_t findByte(const std::uint8_t* text, std::int32_t from, std::int32_t end, std::uint8_t c) {
  for (std::int32_t i = from; i < end; ++i)
    if (text[i] == c) return i;
  return -1;
}

bool endsWord(std::uint8_t c) {
  return c == ' ' || wordSeparators().test(c) || specialChars.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

errnum sqlScriptText::compile(const frefscope& context, const std::uint8_t* text, std::int32_t start,
                              std::int32_t& end, const char* stops, std::int32_t& errorStart,
                              std::int32_t& errorEnd, std::vector<std::uint8_t>& out) {
  errorStart = errorEnd = 0;
  // Empty or null input succeeds at once; `end` is then left alone even if stop characters were
  // given.
  if (text == nullptr || start >= end) return 0;
  if (stops != nullptr) {
    for (std::int32_t i = start; i < end; ++i) {
      // strchr also finds the terminator of `stops`, so a zero byte in the text has to be excluded
      // or it would count as a stop. Quotes and brackets are not considered: a stop character
      // inside them ends the range too.
      if (text[i] != 0 && std::strchr(stops, text[i]) != nullptr) {
        end = i;
        break;
      }
    }
  }
  // `b` is the start of the text not yet written, and `s` the next special byte. Each round writes
  // the literal before the item, compiles the item and moves `b` past it, so chunks follow the
  // order of the text.
  std::int32_t b = start;
  while (b < end) {
    std::int32_t s = b;
    while (s < end && specialChars.find(static_cast<char>(text[s])) == std::string_view::npos) ++s;
    if (s == end) return appendLiteral(out, text, b, end, errorStart, errorEnd);
    const std::uint8_t c = text[s];
    // In "x = selectnames (1)" the parenthesis is at 16; `w` steps back over the blank to 15, then
    // over the word to 4, and "x = " becomes the literal. Stopping at `b` keeps the search out of
    // text that is already written.
    if (c == '(') {
      // The word before the parenthesis (with the blanks between) leaves the literal.
      std::int32_t w = s;
      while (w > b && text[w - 1] == ' ') --w;
      while (w > b && !endsWord(text[w - 1])) --w;
      if (const errnum e = appendLiteral(out, text, b, w, errorStart, errorEnd); e != 0) return e;
      std::int32_t p = w;
      if (const errnum e = compileNamesCall(context, text, p, s, end, errorStart, errorEnd, out); e != 0)
        return e;
      b = p;
      continue;
    }
    if (const errnum e = appendLiteral(out, text, b, s, errorStart, errorEnd); e != 0) return e;
    std::int32_t p = s;
    switch (c) {
      case '\'':
      case '"': {
        // `from` marks the unwritten part of the quoted text, starting with the quote itself.
        // 'a[b]c' gives the literal 'a, the calculation b and the literal c'. The other kind of
        // quote is ordinary text here, and a doubled quote simply closes one piece and opens the
        // next.
        std::int32_t from = s;
        std::int32_t i = s + 1;
        for (;;) {
          while (i < end && text[i] != c && text[i] != '[') ++i;
          // The error range runs from the opening quote, not from where the search last resumed
          // after a bracket.
          if (i == end) return fail(scriptErrQuote, s, end, errorStart, errorEnd);
          if (text[i] == c) break;
          if (const errnum e = appendLiteral(out, text, from, i, errorStart, errorEnd); e != 0) return e;
          std::int32_t q = i;
          if (const errnum e = compileBracket(context, text, q, end, errorStart, errorEnd, out); e != 0) return e;
          from = i = q;
        }
        if (const errnum e = appendLiteral(out, text, from, i + 1, errorStart, errorEnd); e != 0) return e;
        p = i + 1;
        break;
      }
      case '<': {
        // A "<" that makes no macro is not an error for the script, so its range goes into
        // throwaway variables and the caller's stays untouched.
        std::int32_t ignoredStart = 0, ignoredEnd = 0;
        const std::size_t before = out.size();
        // Any failure, even a compile error in the arguments of a known name, cuts `out` back and
        // leaves one literal "<". Scanning resumes right after it, so items further on, such as a
        // [calculation], are still compiled.
        if (compileMacro(context, text, p, end, ignoredStart, ignoredEnd, out) != 0 || p == s) {
          out.resize(before);
          appendChunk(out, scriptTag::literal, text + s, 1);
          p = s + 1;
        }
        break;
      }
      case '@':
        // An "@" without "[" straight after it, as in @name, is plain SQL.
        if (s + 1 < end && text[s + 1] == '[') {
          if (const errnum e = compileBind(context, text, p, end, errorStart, errorEnd, out); e != 0) return e;
        } else {
          appendChunk(out, scriptTag::literal, text + s, 1);
          p = s + 1;
        }
        break;
      default:  // '['
        if (const errnum e = compileBracket(context, text, p, end, errorStart, errorEnd, out); e != 0) return e;
        break;
    }
    b = p;
  }
  return 0;
}

errnum sqlScriptText::compileBracket(const frefscope& context, const std::uint8_t* text,
                                     std::int32_t& position, std::int32_t end, std::int32_t& errorStart,
                                     std::int32_t& errorEnd, std::vector<std::uint8_t>& out) {
  const std::int32_t open = position;
  // Both brackets are kept, so the printed text compiles to the same literal again. Only these two
  // bytes are consumed; what follows is scanned as usual.
  if (open + 1 < end && text[open + 1] == '[') {
    appendChunk(out, scriptTag::literal, text + open, 2);
    position = open + 2;
    return 0;
  }
  // The first "]" ends the calculation, even one inside quotes, so the source cannot contain that
  // character.
  const std::int32_t close = findByte(text, open + 1, end, ']');
  if (close < 0) return fail(scriptErrBracket, open, end, errorStart, errorEnd);
  const std::string source(textAt(text, open + 1, close));
  if (const errnum e = appendCalculation(context, scriptTag::calculation, source, open + 1, close, errorStart,
                                         errorEnd, out);
      e != 0)
    return e;
  position = close + 1;
  return 0;
}

errnum sqlScriptText::compileBind(const frefscope& context, const std::uint8_t* text, std::int32_t& position,
                                  std::int32_t end, std::int32_t& errorStart, std::int32_t& errorEnd,
                                  std::vector<std::uint8_t>& out) {
  // Skips the two bytes "@[".
  const std::int32_t nameStart = position + 2;
  const std::int32_t close = findByte(text, nameStart, end, ']');
  if (close < 0) return fail(scriptErrBracket, position, end, errorStart, errorEnd);
  // A name as the calculation compiler resolves it, else an item path.
  fref reference;
  std::int32_t errorPosition = 0, errorLength = 0;
  const std::string_view name = textAt(text, nameStart, close);
  // The length is tested first, so a name longer than compileMaxWord is not put into the short
  // string but goes straight to the item path below. A name that resolves to an empty reference
  // goes there too.
  const bool named = name.size() <= static_cast<std::size_t>(compileMaxWord) &&
                     curResolveName(context,
                                    shortstr(compileMaxWord, name.data(), static_cast<int>(name.size()), csNative),
                                    reference) &&
                     !reference.isEmpty();
  if (!named) {
    if (const errnum e = reference.fromText(context, csNative, text + nameStart, close - nameStart, errorPosition,
                                            errorLength, false);
        e != 0) {
      // The reported place is relative to the name and is held within it. With nameStart 10, close
      // 18, position 3 and length 2 the range is [13, 15).
      const std::int32_t from = std::clamp(nameStart + errorPosition, nameStart, close);
      return fail(e, from, std::clamp(from + std::max(errorLength, 0), from, close), errorStart, errorEnd);
    }
  }
  std::uint8_t tokens[scriptBindTokenLimit] = {};
  std::int32_t length = 0;
  // A reference that does not fit the token buffer, or that yields no tokens, is refused with the
  // whole name as its range.
  if (!reference.toTokens(scriptBindTokenLimit, tokens, length) || length <= 0)
    return fail(scriptErrBindName, nameStart, close, errorStart, errorEnd);
  appendChunk(out, scriptTag::bind, tokens, static_cast<std::size_t>(length));
  position = close + 1;
  return 0;
}

errnum sqlScriptText::compileNamesCall(const frefscope& context, const std::uint8_t* text,
                                       std::int32_t& position, std::int32_t paren, std::int32_t end,
                                       std::int32_t& errorStart, std::int32_t& errorEnd,
                                       std::vector<std::uint8_t>& out) {
  const std::int32_t wordStart = position;
  const std::string word = upper(textAt(text, wordStart, paren));
  // An ordinary parenthesis is written as literal up to and including "(", and compile carries on
  // inside it. So count([x]) becomes the literal "count(", a calculation and the literal ")".
  if (namesFunctionIn(word).empty()) {
    appendChunk(out, scriptTag::literal, text + wordStart, static_cast<std::size_t>(paren + 1 - wordStart));
    position = paren + 1;
    return 0;
  }
  const calcscan::closeFound found = calcscan::matchingClose(text, paren, end);
  const std::int32_t close = found.close;
  // With no matching parenthesis, the error depends on whether the search ended inside a quote.
  if (close < 0) return fail(found.inQuote ? scriptErrQuote : scriptErrCloseMissing, wordStart, end, errorStart, errorEnd);
  // The source is an exact copy from the word to its ")", so compile errors map straight back onto
  // the text from wordStart.
  const std::string source(textAt(text, wordStart, close + 1));
  if (const errnum e = appendCalculation(context, scriptTag::namesCall, source, wordStart, close + 1, errorStart,
                                         errorEnd, out);
      e != 0)
    return e;
  position = close + 1;
  return 0;
}

errnum sqlScriptText::compileMacro(const frefscope& context, const std::uint8_t* text, std::int32_t& position,
                                   std::int32_t end, std::int32_t& errorStart, std::int32_t& errorEnd,
                                   std::vector<std::uint8_t>& out) {
  const std::int32_t open = position;
  std::int32_t nameStart = open + 1;
  while (nameStart < end && text[nameStart] == ' ') ++nameStart;
  // The lookahead counts from the "<", so blanks before the name use it up. If they pass it,
  // `ahead` is empty and no name matches.
  const std::int32_t lookEnd = std::min(end, open + 1 + scriptMacroLookahead);
  const std::string ahead = upper(textAt(text, nameStart, std::max(nameStart, lookEnd)));
  const std::int32_t close = findByte(text, open + 1, end, '>');
  std::string name;
  // The name has to stand at the very start of `ahead`; the first entry that fits wins, and what
  // follows it is taken as arguments.
  for (const std::string& candidate : textList(namesFunctionsText))
    if (ahead.compare(0, candidate.size(), candidate) == 0) {
      name = candidate;
      break;
    }
  if (name.empty() || close < 0) {
    if (close >= 0) return fail(scriptErrMacro, open, close + 1, errorStart, errorEnd);
    appendChunk(out, scriptTag::literal, text + open, 1);
    position = open + 1;
    return 0;
  }
  const std::int32_t argsStart = nameStart + static_cast<std::int32_t>(name.size());
  if (argsStart > close) return fail(scriptErrMacro, open, close + 1, errorStart, errorEnd);
  std::string arguments;
  // The call keeps the name as spelled in the text; the upper-cased form serves for comparison
  // only.
  std::string call = std::string(textAt(text, nameStart, argsStart)) + "(";
  if (name == "WHERENAMES") {
    const engineSeparators& sep = separators();
    const std::vector<std::string> words = textList(comparisonWordsText);
    std::int32_t i = argsStart;
    for (;;) {
      while (i < close && text[i] == ' ') ++i;
      std::int32_t j = i;
      while (j < close && text[j] != ' ' && text[j] != sep.fourth) ++j;
      const std::string word = upper(textAt(text, i, j));
      // `i` still points at the start of the word that ended the loop, so the copy below picks it
      // up unchanged. The word is empty at the ">" or at a fourth separator.
      if (word.empty() || std::find(words.begin(), words.end(), word) == words.end()) break;
      // Each leading comparison word is quoted in its original spelling and gets its own
      // separator, including the last one.
      arguments += "'" + std::string(textAt(text, i, j)) + "'" + static_cast<char>(sep.third);
      i = j;
    }
    arguments += std::string(textAt(text, i, close));
  } else {
    arguments = std::string(textAt(text, argsStart, close));
  }
  call += arguments + ")";
  // The compiled call is rebuilt text with added quotes and separators, so offsets in it do not
  // match the script. The range set by appendCalculation is therefore replaced by the whole
  // argument part.
  if (const errnum e = appendCalculation(context, scriptTag::macro, call, open, close + 1, errorStart, errorEnd, out);
      e != 0) {
    // The place inside the macro: the failing text is among the arguments.
    errorStart = std::clamp(argsStart, open, close + 1);
    errorEnd = close + 1;
    return e;
  }
  position = close + 1;
  return 0;
}

namespace {

void printCalculation(methodText& out, const frefscope& context, const std::uint8_t* data, std::int32_t from,
                      std::int32_t to) {
  std::int32_t stop = to;
  textPrinter::printCalc(out, context, data, from, stop);
}

// Prints into a buffer of its own, so that the macro case can rewrite the text before any of it
// reaches the output.
std::string printedCalculation(const frefscope& context, const std::uint8_t* data, std::int32_t from,
                               std::int32_t to) {
  methodText text;
  printCalculation(text, context, data, from, to);
  return text.text();
}

void appendText(methodText& out, const std::string& text, pieceKind kind) { out.append(text, kind); }

}  // namespace

std::int32_t sqlScriptText::print(scriptPrintMode mode, const frefscope& context, const std::uint8_t* script,
                                  std::int32_t start, std::int32_t end, methodText& out) {
  std::int32_t p = start;
  if (script == nullptr) return p;
  // A rest shorter than a chunk header ends the loop, and the answer is then below `end`.
  while (p + scriptChunkHeader <= end) {
    const auto tag = static_cast<scriptTag>(script[p]);
    const std::int32_t length = (static_cast<std::int32_t>(script[p + 1]) << 8) | script[p + 2];
    const std::int32_t from = p + scriptChunkHeader;
    const std::int32_t to = from + length;
    if (to > end) return p;
    // Measuring reserves the header, then lets the printer go through the tokens of calculations,
    // calls and macros. Bound fields and unknown tags are reserved by length as one block,
    // although text mode prints a bound field's name.
    if (mode == scriptPrintMode::measure) {
      out.reserve(scriptChunkHeader, pieceKind::scriptChunk);
      switch (tag) {
        case scriptTag::calculation:
        case scriptTag::namesCall:
        case scriptTag::macro: printCalculation(out, context, script, from, to); break;
        default: out.reserve(length, pieceKind::literal); break;
      }
      p = to;
      continue;
    }
    switch (tag) {
      case scriptTag::literal: out.append(script + from, length, pieceKind::literal); break;
      case scriptTag::calculation:
        appendText(out, "[", pieceKind::punctuation);
        printCalculation(out, context, script, from, to);
        appendText(out, "]", pieceKind::punctuation);
        break;
      case scriptTag::namesCall: printCalculation(out, context, script, from, to); break;
      case scriptTag::bind: {
        appendText(out, "@[", pieceKind::punctuation);
        printCalculation(out, context, script, from, to);
        appendText(out, "]", pieceKind::punctuation);
        break;
      }
      case scriptTag::macro: {
        // Undoes what compileMacro built: the call is printed, then split at the first "(" and the
        // last ")", so parentheses within the arguments survive.
        const std::string call = printedCalculation(context, script, from, to);
        const std::size_t paren = call.find('(');
        const std::size_t last = call.rfind(')');
        std::string name = call.substr(0, paren);
        std::string arguments;
        if (paren != std::string::npos && last != std::string::npos && last > paren)
          arguments = call.substr(paren + 1, last - paren - 1);
        std::string shown;
        const char separator = static_cast<char>(separators().third);
        for (const char c : arguments) {
          // Both kinds of quote are dropped and each parameter separator becomes a blank. With a
          // comma as separator, f('a',b) is shown as <f a b>.
          if (c == '\'' || c == '"') continue;
          shown.push_back(c == separator ? ' ' : c);
        }
        appendText(out, "<" + name + " " + shown + ">", pieceKind::literal);
        break;
      }
      default: break;
    }
    p = to;
  }
  return p;
}
