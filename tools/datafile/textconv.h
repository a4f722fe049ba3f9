// Text conversion of the data-file tools: the tools read and print UTF-8; data files
// hold text in the engine's character set 1 (cp1252 through the engine's conversion
// table). Characters cp1252 lacks become '?'.
#pragma once

#include <string>

// UTF-8 to the engine's set 1.
std::string toEngineText(const std::string& utf8);
// The engine's set 1 to UTF-8.
std::string fromEngineText(const std::string& engine);
// The same between set 1 and the character set that iconv knows as `codeset` (a
// terminal's, for example).
std::string engineTextFrom(const std::string& text, const char* codeset);
std::string engineTextTo(const std::string& engine, const char* codeset);
