// Text at the ODBC boundary: the client's character set (UTF-8; no connection of this
// driver names another) against the engine's Windows ANSI (cp1252). Conversion
// happens here only. File names stay as the client gives them (names on disk are
// UTF-8).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Client text into Windows ANSI; a character cp1252 lacks becomes '?'.
std::string clientToAnsi(std::string_view client);
// Windows ANSI into client text.
std::string ansiToClient(std::string_view ansi);

// An ODBC string argument (a name, a statement, a connection string): length SQL_NTS
// (-3) means NUL-terminated; a text given with a length ends at its first NUL within
// that length (clients count the closing NUL in); a null text is empty; another
// negative length is refused (false).
bool takeOdbcString(const unsigned char* text, long length, std::string& out);

// UTF-8 into UTF-16LE bytes (SQL_C_WCHAR text, two bytes a unit, surrogate pairs
// beyond the basic plane). A malformed sequence becomes U+FFFD.
std::string utf8ToUtf16le(std::string_view utf8);
// The UTF-16 unit each Windows ANSI byte becomes in the client's wide text: what
// utf8ToUtf16le(ansiToClient(byte)) gives, built from those two at first use. Every
// cp1252 character lies in the basic plane, so each byte is one unit and a text of n
// bytes is n units: the fetch writes a cell's wide text from its bytes straight into
// the client's buffer.
const std::array<std::uint16_t, 256>& ansiWideUnits();
// UTF-16LE bytes (SQL_C_WCHAR text) into UTF-8. An odd last byte and an unpaired
// surrogate become U+FFFD.
std::string utf16leToUtf8(std::string_view utf16le);
