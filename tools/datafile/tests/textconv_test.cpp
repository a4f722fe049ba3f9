// The data-file tools' text conversion: a character that cannot be converted becomes
// one "?" and takes only its own bytes with it; the characters after it stay,
// whichever bytes encode them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/base/charset.h"
#include "tools/datafile/textconv.h"

namespace {

TEST(TextConv, OnlyTheCharacterThatCannotBeConvertedIsLost) {
  struct conversion {
    const char* what;
    std::string text;
    const char* codeset;
    std::string engine;  // the engine's text, as UTF-8 again
  };
  for (const conversion& c : {
           // Latin-1 0x80 is a control character cp1252 lacks; 0xA3 and 0xBF are
           // characters of their own.
           conversion{"latin-1", "\x80\xA3\xBF", "ISO-8859-1", "?\xC2\xA3\xC2\xBF"},
           // A UTF-8 character cp1252 lacks (U+4E00), then a pound sign.
           conversion{"utf-8 missing character", "\xE4\xB8\x80\xC2\xA3x", "UTF-8", "?\xC2\xA3x"},
           // A lead byte without its continuation: one "?", the next character stays.
           conversion{"utf-8 cut sequence", "\xC3(\xE2\x82\xAC", "UTF-8", "?(\xE2\x82\xAC"},
           // Stray continuation bytes: one "?" each.
           conversion{"utf-8 stray continuations", "\x80\x80y", "UTF-8", "??y"},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fromEngineText(engineTextFrom(c.text, c.codeset)), c.engine);
  }
}

// The engine's text of Windows ANSI bytes.
std::string engineOfAnsi(const std::string& ansi) {
  convbuf scratch;
  const std::uint8_t* out = nullptr;
  int length = 0;
  charsetConvert(csAnsi, reinterpret_cast<const std::uint8_t*>(ansi.data()), static_cast<int>(ansi.size()),
                 csNative, &out, &length, scratch);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
}

TEST(TextConv, EngineTextThatTheTargetLacksKeepsWhatFollows) {
  // ANSI 0x81 has no character in cp1252; the pound and euro signs after it (0xA3,
  // 0x80) stay.
  const std::string engine = engineOfAnsi("\x81\xA3\x80x");
  EXPECT_EQ(engineTextTo(engine, "UTF-8"), "?\xC2\xA3\xE2\x82\xACx");
  EXPECT_EQ(engineTextTo(engine, "ASCII"), "???x");
}

}  // namespace
