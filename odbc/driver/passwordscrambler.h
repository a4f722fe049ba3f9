// The stored form of passwords: data-source entries keep "~" followed by it, and the
// login table's ODBCPASSWORD column keeps it without the "~".
//
// Scrambling adds the key's bytes, cycling, to the password's bytes (modulo 256) and
// writes each sum as two lower-case hexadecimal digits, high digit first. Both work
// on the engine's own character set (bytes as they are); an empty key gives an empty
// result.
//
// The key every caller in the driver uses is a setting, read at each call:
//
//   [Software\VELUN\VELUN ODBC V1\Passwords]
//   ScrambleKey=KTBM       1 to 15 characters (Windows ANSI); absent, empty or longer
//                          values give the default "KTBM". Not written by the driver.
//
// Every site that keeps a stored password (data sources, the login table) must use the
// same key, so a changed key makes the passwords stored before it unreadable.
//
// The stored form is not encryption: it keeps a password from being read at a glance,
// nothing more. Neither form of a password is ever logged or shown.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view defaultScrambleKey = "KTBM";
inline constexpr std::size_t scrambleKeyLimit = 15;
inline constexpr char scrambleKeySection[] = "Passwords";
inline constexpr char scrambleKeyName[] = "ScrambleKey";

// The key of the settings (see above).
std::string scrambleKey();

// 2n lower-case hexadecimal digits for an n-byte password, with the given key or the
// key of the settings.
std::string scramblePassword(std::string_view password, std::string_view key);
std::string scramblePassword(std::string_view password);
// The inverse. A stored text of odd length, or one holding anything but hexadecimal
// digits, gives an empty password (such a text was never written by scramblePassword;
// reading it as digits anyway would make up a password).
std::string unscramblePassword(std::string_view stored, std::string_view key);
std::string unscramblePassword(std::string_view stored);

// The stored form of a data source's password value: "~" and the scrambled text ("~"
// alone for an empty password).
inline constexpr char storedPasswordMark = '~';
std::string storedPasswordForm(std::string_view password);
// A password value as read from a data source or given by a caller: "~" and the
// scrambled text is unscrambled, anything else is taken as plain text.
std::string plainPassword(std::string_view value);
