// Rich text to plain text: what the import program needs of a rich-text box, for
// the per-student remark files that the report-card program writes.
//
// The converter keeps the text of the document body and drops all formatting:
//
//   | input                                   | plain text                          |
//   |-----------------------------------------|-------------------------------------|
//   | characters of the body                  | themselves (CR and LF in the source |
//   |                                         | are not text and are dropped)       |
//   | \par \line \row \sect \page, "\" + CR/LF | a line break, CR LF                 |
//   | \tab \cell                              | TAB                                 |
//   | \'hh                                    | the byte hh; nothing for \'00        |
//   | \uN (with \ucN fallback characters)     | the character N in cp1252, or "?";  |
//   |                                         | nothing for \u0 (a NUL is no text)  |
//   | \\ \{ \}                                | the character itself                |
//   | \~  \_  \-                              | no-break space (A0), "-", nothing   |
//   | \lquote \rquote \ldblquote \rdblquote   | cp1252 quotes 91, 92, 93, 94        |
//   | \bullet \endash \emdash                 | cp1252 95, 96, 97                   |
//   | \emspace \enspace \qmspace              | a space                             |
//   | {\* ...} and the destinations of        | nothing (font, colour and style     |
//   | kSkippedDestinations (rtf.cpp)          | tables, pictures, objects, headers, |
//   |                                         | footers, field instructions, ...)   |
//   | \binN                                   | the N bytes that follow are dropped |
//   | any other control word or symbol        | nothing                             |
//
// The text is cp1252, the character set of the data set: \'hh bytes are taken as
// they are whatever code page the document declares. The line break that ends the
// document's last paragraph is not part of the text, as a rich-text box shows it
// (so "A\par B\par" gives A CR LF B).
//
// A document must begin with "{\rtf". Groups nest at most kMaxRtfDepth deep; a
// deeper document is refused, never cut silently. Text after the group that closes
// the document is ignored; a document whose groups are never closed ends at the end
// of the input.
#pragma once

#include <string>
#include <string_view>

#include "platform/fileio/cp1252.h"

namespace velun::ostrel {

using fileio::Bytes;

inline constexpr int kMaxRtfDepth = 512;

enum class RtfStatus {
  ok,
  notRtf,    // the input does not begin with "{\rtf"
  tooDeep,   // groups nest deeper than kMaxRtfDepth
};

struct RtfText {
  RtfStatus status = RtfStatus::ok;
  Bytes text;  // the plain text; empty unless status is ok
};

/// Plain text of a rich-text document (rules in the header). Never throws for any
/// input (only std::bad_alloc).
[[nodiscard]] RtfText rtfToPlainText(std::string_view rtf);

/// German description of a status for messages.
const char* rtfStatusText(RtfStatus s) noexcept;

}  // namespace velun::ostrel
