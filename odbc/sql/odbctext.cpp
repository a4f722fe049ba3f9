/*
 * Rewrites ODBC statement text in a single left-to-right pass whose only memory is the quote state
 * and a stack of open braces. At an unquoted brace the main loop asks the escape scanner, which
 * moves the reading position past whatever it consumed. Both paths send plain characters through
 * the same escaping routine, so function names and ordinary text come out alike.
 */
#include "odbc/sql/odbctext.h"

#include <vector>

#include "engine/base/charset.h"

namespace {

bool isBlankOrLineFeed(char c) { return c == ' ' || c == '\n'; }

bool keywordIs(std::string_view keyword, std::string_view lowerWord) {
  if (keyword.size() != lowerWord.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    char c = keyword[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerWord[i]) return false;
  }
  return true;
}

}  // namespace

void odbcTextRewriter::writeChar(unsigned char c, std::string& out) const {
  if (c == '@') {
    out += keepAt_ ? "@" : "@@";
  } else if (c >= 128 && !keepAt_) {
    // Upper case is required: sqlDecodeEscapes subtracts 55 from a letter, so "A" gives 10 while
    // "a" would give 42.
    static constexpr char hex[] = "0123456789ABCDEF";
    unsigned char native = ansiToNativeTable().mapChar(c);
    // High half first: a native value of 0xE4 is written as "@E4".
    out.push_back('@');
    out.push_back(hex[native >> 4]);
    out.push_back(hex[native & 0x0F]);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

odbcRewrite odbcTextRewriter::rewriteOdbcText(std::string_view text) const {
  odbcRewrite result;
  std::string& out = result.text;
  out.reserve(text.size() + text.size() / 4 + 1);
  bool inQuote = false;
  // One entry per "{" outside quoted text that is still open: true when it began an
  // unwrapped escape (its "}" is dropped).
  std::vector<bool> braces;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\'') {
      out.push_back('\'');
      if (!inQuote) {
        inQuote = true;
      } else if (i + 1 < text.size() && text[i + 1] == '\'') {
        // Taking both apostrophes at once keeps inQuote set, so the ? in 'a''?' stays text and is
        // not counted as a marker.
        out.push_back('\'');
        ++i;
      } else {
        inQuote = false;
      }
    } else if (inQuote) {
      writeChar(c, out);
    } else if (c == '?') {
      out += "[][]";
      ++result.markerCount;
    } else if (c == '{') {
      // Works on a copy, so a refused escape leaves i on the brace.
      std::size_t at = i;
      if (scanEscapes_ && tryEscape(text, at, out)) {
        braces.push_back(true);
        i = at;
        // Skips the ++i below, since i already stands on the next character to read.
        continue;
      }
      braces.push_back(false);
      out.push_back('{');
    } else if (c == '}') {
      // With no brace open, a stray "}" is written.
      bool unwrapped = !braces.empty() && braces.back();
      if (!braces.empty()) braces.pop_back();
      if (!unwrapped) out.push_back('}');
    } else {
      writeChar(c, out);
    }
    ++i;
  }
  if (!out.empty() && out.back() != '\'') out.push_back(' ');
  return result;
}

bool odbcTextRewriter::tryEscape(std::string_view text, std::size_t& position,
                                 std::string& out) const {
  std::size_t i = position + 1;
  while (i < text.size() && isBlankOrLineFeed(text[i])) ++i;
  std::size_t start = i;
  while (i < text.size() && !isBlankOrLineFeed(text[i]) && text[i] != '\'') ++i;
  std::string_view keyword = text.substr(start, i - start);
  if (keywordIs(keyword, "d") || keywordIs(keyword, "t") || keywordIs(keyword, "ts")) {
    position = i;  // the character that ended the keyword is written by the main pass
    return true;
  }
  if (keywordIs(keyword, "fn")) {
    // Steps over the one character that ended the keyword: "{fn ucase(NAME)}" becomes "ucase(NAME)
    // ".
    position = i < text.size() ? i + 1 : i;
    emitFunctionName(text, position, out);
    return true;
  }
  return false;
}

void odbcTextRewriter::emitFunctionName(std::string_view text, std::size_t& position,
                                        std::string& out) const {
  std::size_t open = text.find('(', position);
  if (open == std::string_view::npos) open = text.size();
  std::size_t first = position;
  // Only blanks are trimmed; a line feed beside the name is kept.
  std::size_t last = open;
  while (first < last && text[first] == ' ') ++first;
  while (last > first && text[last - 1] == ' ') --last;
  for (std::size_t k = first; k < last; ++k) writeChar(static_cast<unsigned char>(text[k]), out);
  out.push_back('(');
  position = open < text.size() ? open + 1 : open;
}

std::string odbcNativeSql(std::string_view text) {
  return odbcTextRewriter(true, true).rewriteOdbcText(text).text;
}
