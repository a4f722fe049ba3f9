/*
 * Fixes what rtfToPlainText makes of a rich-text document: text in Windows-1252 bytes with CR LF
 * between paragraphs, together with a status. Sound documents run through one table, which also
 * holds sloppy input that must still give text, such as unclosed groups. The remaining tests cover
 * the two refusals, where the text has to be empty, and a complete document as a word processor
 * writes it.
 */
#include "import/lib/rtf.h"

#include <gtest/gtest.h>

namespace velun::ostrel {
namespace {

TEST(RtfToPlainText, TableOfDocuments) {
  struct Case {
    const char* name;
    // A std::string, since one row is put together at run time from a hundred letters.
    std::string rtf;
    std::string text;
  };
  const Case cases[] = {
      {"two paragraphs", "{\\rtf1\\ansi A\\par B\\par}", "A\r\nB"},
      {"last paragraph without mark", "{\\rtf1 A\\par B}", "A\r\nB"},
      {"only the last mark is dropped", "{\\rtf1 A\\par\\par}", "A\r\n"},
      {"font and colour tables", "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red0\\green0\\blue0;}\\f0 Hallo}",
       "Hallo"},
      {"formatting dropped", "{\\rtf1 {\\b fett} und {\\i kursiv}\\b0 .}", "fett und kursiv."},
      {"delimiter space belongs to the word", "{\\rtf1\\pard\\plain Text}", "Text"},
      {"hex bytes", "{\\rtf1 Gr\\'fc\\'dfe}", "Gr\xFC\xDF" "e"},
      {"unicode with fallback", "{\\rtf1\\uc1 \\u8364?uro \\u-4064?x}", "\x80uro ?x"},
      {"uc0 has no fallback", "{\\rtf1\\uc0 \\u252 x}", "\xFCx"},
      {"uc2 skips a hex byte and a char", "{\\rtf1\\uc2 \\u252\\'fcyz}", "\xFCz"},
      {"escaped characters", "{\\rtf1 a\\\\b\\{c\\}}", "a\\b{c}"},
      {"ignorable destination", "{\\rtf1{\\*\\generator Writer;}{\\*\\unknown x}Text}", "Text"},
      {"tab, line and specials", "{\\rtf1 a\\tab b\\line c\\~d\\-e\\_f}", "a\tb\r\nc\xA0" "de-f"},
      {"quotes and dashes", "{\\rtf1\\ldblquote x\\rdblquote\\emdash}", "\x93x\x94\x97"},
      {"source line breaks are no text", "{\\rtf1 a\r\nb\nc}", "abc"},
      {"backslash newline is a paragraph", "{\\rtf1 a\\\nb}", "a\r\nb"},
      {"field result kept, instruction dropped",
       "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt Link}}}", "Link"},
      {"binary data skipped", "{\\rtf1 a{\\pict\\bin3 }}}b}", "a"},
      {"bin outside a picture", "{\\rtf1 a\\bin2 xyb}", "ab"},
      {"text after the document", "{\\rtf1 a}b", "a"},
      {"unclosed groups end at the end", "{\\rtf1 a{\\b b", "ab"},
      {"huge parameter", "{\\rtf1\\fs99999999999999999999 x}", "x"},
      {"long control word", std::string("{\\rtf1\\") + std::string(100, 'a') + " x}", "x"},
      {"broken hex", "{\\rtf1 a\\'zz b}", "azz b"},
      {"empty document", "{\\rtf1}", ""},
      {"pntext bullets dropped", "{\\rtf1{\\pntext\\'b7\\tab}Punkt}", "Punkt"},
      // A NUL is no text, however the document writes it.
      {"unicode NUL gives nothing", "{\\rtf1\\uc0 a\\u0 b}", "ab"},
      {"unicode NUL still skips its fallback", "{\\rtf1\\uc1 a\\u0?b}", "ab"},
      {"hex NUL gives nothing", "{\\rtf1 a\\'00b}", "ab"},
      {"hex NUL as a fallback character", "{\\rtf1\\uc1 \\u252\\'00b}", "\xFC" "b"},
  };
  for (const Case& c : cases) {
    RtfText r = rtfToPlainText(c.rtf);
    EXPECT_EQ(r.status, RtfStatus::ok) << c.name;
    EXPECT_EQ(r.text, c.text) << c.name;
  }
}

// The signature must stand at the very first byte, so a leading blank is enough for a refusal.
// "{\rt" ends inside the signature and must not be read beyond its end.
TEST(RtfToPlainText, RefusesWhatIsNoRichText) {
  for (const char* s : {"", "Hallo", " {\\rtf1 x}", "{\\rt", "{rtf1 x}"}) {
    RtfText r = rtfToPlainText(s);
    EXPECT_EQ(r.status, RtfStatus::notRtf) << s;
    EXPECT_TRUE(r.text.empty());
  }
}

TEST(RtfToPlainText, DepthIsBoundedAndReported) {
  // The group of the document itself counts as one level. With kMaxRtfDepth - 1 further braces the
  // limit is reached exactly, and kMaxRtfDepth closing braces end them all.
  std::string ok = "{\\rtf1" + std::string(kMaxRtfDepth - 1, '{') + "x" + std::string(kMaxRtfDepth, '}');
  EXPECT_EQ(rtfToPlainText(ok).status, RtfStatus::ok);
  EXPECT_EQ(rtfToPlainText(ok).text, "x");
  // One brace more than above. The groups need no closing, as the refusal comes when the limit is
  // passed.
  std::string deep = "{\\rtf1" + std::string(kMaxRtfDepth, '{') + "x";
  RtfText r = rtfToPlainText(deep);
  EXPECT_EQ(r.status, RtfStatus::tooDeep);
  EXPECT_TRUE(r.text.empty());
  EXPECT_STREQ(rtfStatusText(RtfStatus::tooDeep), "zu tief geschachtelt");
}

// The raw CR LF after each \par are part of the source and add nothing, and the last \par is
// dropped. The blank after the asterisk survives here, because removing it is the task of
// TextEinzeilig.
TEST(RtfToPlainText, AWordProcessorsRemark) {
  // What a word processor writes for a remark of two paragraphs.
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1031{\\fonttbl{\\f0\\fnil\\fcharset0 Times New Roman;}}\r\n"
      "{\\*\\generator Msftedit 5.41.21.2510;}\\viewkind4\\uc1\\pard\\f0\\fs24 J\\'fcrgen arbeitet "
      "flei\\'dfig mit.\\par\r\nEr ist * hilfsbereit.\\par\r\n}\r\n";
  RtfText r = rtfToPlainText(rtf);
  ASSERT_EQ(r.status, RtfStatus::ok);
  EXPECT_EQ(r.text, "J\xFCrgen arbeitet flei\xDFig mit.\r\nEr ist * hilfsbereit.");
}

}  // namespace
}  // namespace velun::ostrel
