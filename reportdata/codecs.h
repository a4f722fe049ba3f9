// Small codecs shared by both report-data programs: 2-character integers, the two
// date forms, upper-casing, the text helpers the record code needs, and creating a
// folder that may already exist.
//
// 2-character integer: a value v of 0..32767 stored inside a text field as two
// bytes, first v mod 256, then v div 256.
//
//   | byte | content      |
//   |------|--------------|
//   | 0    | v & 0xFF     |
//   | 1    | v >> 8       |
//
// Dates: without points "DDMMYYYY", with points "DD.MM.YYYY".
//
// All texts are cp1252 byte strings (velun::fileio::Bytes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fileio/cp1252.h"

namespace velun::reportdata {

using fileio::Bytes;

/// Value of a 2-character integer: code(char 2) * 256 + code(char 1). Characters
/// missing from a shorter text count as 0. A second character of 128 or more gives
/// a value above 32767, which callers treat as out of range.
int ZweiZeichenZuZahl(std::string_view text);

/// The 2-character integer of `value`. Precondition: 0 <= value <= 32767
/// (std::out_of_range otherwise).
Bytes ZahlZuZweiZeichen(int value);

/// "1.2.23" or "01.02.2023" -> "01022023"; empty when there is no point or only
/// one. A 2-digit year takes the century of `currentYear`.
Bytes DatumOhnePunkte(std::string_view text, int currentYear);
/// As above with the current year of the local clock.
Bytes DatumOhnePunkte(std::string_view text);

/// "01022023" -> "01.02.2023"; empty for an empty or all-space text.
Bytes DatumMitPunkten(std::string_view text);

/// Looks `code` up among the lower-case codes 132, 148, 129 of the DOS table; when
/// found, `code` becomes the upper-case code (142, 153, 154) and the result is the
/// place 1..3, else 0 and `code` stays.
int GrossSonderzeichen(int& code);

/// Upper-cases in place: the DOS table above, then codes 97..125 minus 32 (so
/// a..z become A..Z and { | } become [ \ ]); returns the text.
Bytes& GrossSchrift(Bytes& text);

/// Creates the folder; any error (an existing folder, no rights) is ignored.
void LegeVerzeichnisAn(const std::filesystem::path& pfad) noexcept;

// --- text helpers (spaces only, as the runtime's trimming) ---
Bytes rtrim(std::string_view s);
Bytes ltrim(std::string_view s);
Bytes trim(std::string_view s);
/// `s` padded with spaces or cut to exactly `width` bytes.
Bytes padCut(std::string_view s, size_t width);
/// True when `s` holds nothing but spaces (also when empty).
bool isBlank(std::string_view s);

/// num / den rounded to the nearest integer, halves to the even neighbour
/// (den > 0, num >= 0).
int64_t roundHalfEvenDiv(int64_t num, int64_t den);

/// The field's leading decimal number: leading spaces skipped, an optional sign,
/// digits with an optional "." and fraction; no number gives 0. Rounded to the
/// nearest integer, halves to the even neighbour. Returns false when the value is
/// outside [lo, hi] (the result is then unchanged).
bool leadingNumber(std::string_view text, int64_t lo, int64_t hi, int64_t& result);

}  // namespace velun::reportdata
