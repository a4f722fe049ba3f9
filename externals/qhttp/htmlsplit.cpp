/*
 * Turns a page into a flat list of items in page order: it finds where the header lines end, then
 * scans forward once, moving from each "<" to the next ">".
 */
#include "externals/qhttp/htmlsplit.h"

#include <algorithm>

namespace velun::qhttp {

namespace {

// Offset after the blank line ending the header lines; npos when there is none.
std::size_t htmlStart(std::string_view page) {
  constexpr std::string_view kLf = "\n\n";
  constexpr std::string_view kCrLf = "\r\n\r\n";
  const std::size_t lf = page.find(kLf);
  const std::size_t crlf = page.find(kCrLf);
  const std::size_t afterLf = lf == std::string_view::npos ? std::string_view::npos : lf + kLf.size();
  const std::size_t afterCrLf = crlf == std::string_view::npos ? std::string_view::npos : crlf + kCrLf.size();
  // npos is the largest size_t, so min picks the ending that exists, and gives npos only when both
  // are missing. "A\r\n\r\nB\n\n" gives 8 and 5, so 5 wins.
  return std::min(afterLf, afterCrLf);
}

}  // namespace

HtmlSplit splitHtml(std::string_view page) {
  HtmlSplit out;
  std::size_t at = htmlStart(page);
  if (at == std::string_view::npos) {
    out.error = HtmlSplitError::noHeaderEnd;
    return out;
  }
  for (;;) {
    const std::size_t open = page.find('<', at);
    if (open == std::string_view::npos) break;
    // Stored before the search for ">", so this text stays in the result even when its "<" turns
    // out to be unmatched.
    if (open > at) out.items.push_back({HtmlColumn::text, std::string(page.substr(at, open - at))});
    const std::size_t close = page.find('>', open);
    if (close == std::string_view::npos) {
      out.error = HtmlSplitError::unmatchedBracket;
      break;
    }
    const std::string_view tag = page.substr(open, close - open + 1);
    const bool closing = tag.size() > 1 && tag[1] == '/';
    out.items.push_back({closing ? HtmlColumn::closingTag : HtmlColumn::openingTag, std::string(tag)});
    at = close + 1;
  }
  return out;
}

}  // namespace velun::qhttp
