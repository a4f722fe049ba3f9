// The stored form of passwords: data-source entries keep "~" followed by it, and the
// login table's ODBCPASSWORD column keeps it without the "~".
//
// Scrambling adds the key's bytes, cycling, to the password's bytes (modulo 256) and
// writes each sum as two lower-case hexadecimal digits, high digit first. Both work
// on the engine's own character set (bytes as they are); the key defaults to
// defaultScrambleKey, and an empty key gives an empty result.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view defaultScrambleKey = "KTBM";

// 2n lower-case hexadecimal digits for an n-byte password.
std::string scramblePassword(std::string_view password, std::string_view key = defaultScrambleKey);
// The inverse. A stored text of odd length, or one holding anything but hexadecimal
// digits, gives an empty password (such a text was never written by scramblePassword;
// reading it as digits anyway would make up a password).
std::string unscramblePassword(std::string_view stored, std::string_view key = defaultScrambleKey);
