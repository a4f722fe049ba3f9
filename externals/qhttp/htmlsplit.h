// Cutting a fetched page into tags and text (HTTPSplitHTML).
//
// The page's header lines end at the first blank line, written with line feeds alone
// ("\n\n") or with CR LF ("\r\n\r\n"), whichever comes first; the HTML starts after
// it. From there each "<" to the next ">" inclusive is a tag: an opening tag, or a
// closing one when its second character is "/". The text between two tags, when not
// empty, is an item of its own. Text after the last tag is not an item.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velun::qhttp {

// Column of the split list an item goes to.
enum class HtmlColumn { openingTag = 1, text = 2, closingTag = 3 };

struct HtmlItem {
  HtmlColumn column;
  std::string text;
  bool operator==(const HtmlItem&) const = default;
};

enum class HtmlSplitError {
  none,
  noHeaderEnd,     // no blank line ends the header lines
  unmatchedBracket // a "<" without a ">" after it
};

struct HtmlSplit {
  std::vector<HtmlItem> items;  // the items before an error stay
  HtmlSplitError error = HtmlSplitError::none;
};

HtmlSplit splitHtml(std::string_view page);

}  // namespace velun::qhttp
