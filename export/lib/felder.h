// Reading the text exports of the student-file application.
//
// A text export is a cp1252 text file of lines ended by CR LF. A line holds fields
// separated by single TAB characters; a field may be wrapped in double quotes, and
// a TAB inside quotes still separates fields. The importers append one TAB to each
// line and take the fields from the left with `NaechstesFeld`.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/fileio/cp1252.h"

namespace velun::exportlib {

using fileio::Bytes;

/// Takes the field that starts at `pos` (1-based) up to the next TAB: one leading
/// and one trailing double quote are removed, and `pos` moves past the TAB. When no
/// TAB follows (or `pos` is below 1, after the end of a line), the field is empty
/// and `pos` becomes 0.
void NaechstesFeld(std::string_view zeile, int& pos, Bytes& feld);

/// Number of TAB characters in the line.
int ZaehleFelder(std::string_view zeile);

/// 1 when the text is exactly "JA", else 0.
int16_t IstJa(std::string_view text);

/// Every "#" replaced by CR LF.
Bytes RauteZuZeilenumbruch(std::string_view text);

}  // namespace velun::exportlib
