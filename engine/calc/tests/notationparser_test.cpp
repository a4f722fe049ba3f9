// The notation parser: names, quoting, blanks, numbers, bracketed calculated names,
// parameters and the errors with their positions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/calc/attributetables.h"
#include "engine/calc/notationparser.h"
#include "engine/calc/notationtokens.h"

namespace {

using namespace notation;

// A stand-in for the calculation compiler: a calculation is its text up to the
// terminator (error 900 at a '!'); a parameter list is split at ',' outside brackets.
class fakeCompiler : public notationCompiler {
public:
  // Reaching the end of the text without the terminator still returns 0 with end at the text's
  // size. The missing bracket is therefore left for the parser to report, as "a[x" expects with
  // 831 at 3.
  std::int32_t compileCalc(std::string_view text, std::int32_t position, char terminator,
                           std::string& tokens, std::int32_t& end) override {
    std::int32_t p = position;
    while (p < static_cast<std::int32_t>(text.size()) && text[static_cast<std::size_t>(p)] != terminator) {
      // At a '!' the end is set to its index, which is the position the error rows expect: 2 for
      // "(1!)" and 3 for "a[x!]".
      if (text[static_cast<std::size_t>(p)] == '!') {
        end = p;
        return 900;
      }
      ++p;
    }
    tokens.assign(text.substr(static_cast<std::size_t>(position), static_cast<std::size_t>(p - position)));
    end = p;
    return 0;
  }
  // The count is the number of commas plus one: "1,2,3" gives 3 and an empty list gives 0. The
  // packed form is simply the source text, so token checks can compare it directly.
  std::int32_t compileParameterList(std::string_view text, std::int32_t position, char terminator,
                                    std::string& packed, std::int32_t& count,
                                    std::int32_t& end) override {
    std::string tokens;
    const std::int32_t err = compileCalc(text, position, terminator, tokens, end);
    // compileCalc has already set end to the failing position, so the error passes through
    // unchanged.
    if (err != 0) return err;
    count = 0;
    if (!tokens.empty()) {
      count = 1;
      for (char c : tokens)
        if (c == ',') ++count;
    }
    packed = tokens;
    return 0;
  }
};

// Holds one parse with its printed path and its tokens read back. After a failed parse the path
// and tokens stay empty.
struct parsed {
  parseResult result;
  std::string path;
  std::vector<decodedToken> tokens;
};

// Parses the text, prints the resulting chain, then writes it as tokens and reads those back, so a
// single call feeds checks on all three forms. If measuring or writing fails, tokens stays empty
// and the size checks of the callers catch it.
parsed run(std::string_view text, notationItem* start = nullptr, std::string_view terminators = {},
           bool attributeOnly = false) {
  fakeCompiler compiler;
  parseRequest request;
  request.text = text;
  request.terminators = terminators;
  request.attributeOnly = attributeOnly;
  // The parse result owns the new chain, and through it the start item if one was given, so the
  // chain lives as long as the returned struct.
  parsed out{parse(start, request, compiler), {}, {}};
  if (out.result.item) {
    out.result.item->evalPath(out.path, false, true);
    std::int32_t length = 0;
    // Measures first with a null buffer, then writes into one of exactly that length.
    if (out.result.item->toTokens(nullptr, tokenMeasureLimit, length)) {
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
      std::int32_t written = 0;
      if (out.result.item->toTokens(bytes.data(), length, written)) {
        std::int32_t position = 0;
        (void)readPath(bytes.data(), position, written, out.tokens);
      }
    }
  }
  return out;
}

std::string dataText(const decodedToken& t) { return std::string(t.data.begin(), t.data.end()); }

TEST(NotationParser, NamesParsePrintAndWrite) {
  struct row {
    std::string text;
    std::string path;           // printed again
    std::vector<std::string> names;  // the name tokens after the root
  };
  // Blanks around a bare name are dropped and blanks inside it kept: "first name .x" gives "first
  // name" and "x". Inside quotes a trailing blank belongs to the name, as in "//a b //.c".
  const std::vector<row> rows = {
      {"pupils.name", "pupils.name", {"pupils", "name"}},
      {"//a.b//", "//a.b//", {"a.b"}},
      {"first name .x", "first name.x", {"first name", "x"}},
      {"  lead.y  ", "lead.y", {"lead", "y"}},
      {"//a b //.c", "//a b //.c", {"a b ", "c"}},
      // Names that unquoted would read as numbers or as no item keep their quotes.
      {"x.//5//", "x.//5//", {"x", "5"}},
      {"a.//12 34//", "a.//12 34//", {"a", "12 34"}},
      {"//007//.b", "//007//.b", {"007", "b"}},
      // Empty items, however written, print as the quotes alone.
      {"a..b", "a.////.b", {"a", "", "b"}},
      {"a. .b", "a.////.b", {"a", "", "b"}},
      {"a.////.b", "a.////.b", {"a", "", "b"}},
      {"a.////", "a.////", {"a", ""}},
      {"////.a", "////.a", {"", "a"}},
      // A name that would close a bare quote early: the strict quote.
      {"x.//\x1f" "a///\x1f", "x.//\x1f" "a///\x1f", {"x", "a/"}},
      {"x.//a/b//", "x.//a/b//", {"x", "a/b"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    const parsed p = run(r.text);
    ASSERT_EQ(p.result.error, 0);
    EXPECT_EQ(p.path, r.path);
    // One token more than there are names, because a notation that begins with a plain name gets a
    // root item of group 60 in front.
    ASSERT_EQ(p.tokens.size(), r.names.size() + 1);
    EXPECT_EQ(p.tokens[0].kind, tokenKind::attribute);  // the root item
    EXPECT_EQ(p.tokens[0].data, std::vector<std::uint8_t>{60});
    for (std::size_t i = 0; i < r.names.size(); ++i) {
      EXPECT_EQ(p.tokens[i + 1].kind, tokenKind::lateName);
      EXPECT_EQ(dataText(p.tokens[i + 1]), r.names[i]);
    }
    // The whole text is consumed, trailing blanks included: "  lead.y  " ends at 10 although its
    // printed path has six characters.
    EXPECT_EQ(p.result.end, static_cast<std::int32_t>(r.text.size()));
    // The printed path reads back as the same names.
    const parsed again = run(p.path);
    ASSERT_EQ(again.result.error, 0);
    ASSERT_EQ(again.tokens.size(), p.tokens.size());
    // Kinds and data are compared, not the end positions: the printed text may be longer than the
    // source, as with "a..b", which prints as "a.////.b".
    for (std::size_t i = 0; i < p.tokens.size(); ++i) {
      EXPECT_EQ(again.tokens[i].kind, p.tokens[i].kind) << i;
      EXPECT_EQ(again.tokens[i].data, p.tokens[i].data) << i;
    }
  }
}

TEST(NotationParser, NumbersAndBracketedNames) {
  // Bare digits after a name become a number token, here the single byte 12. The quoted //5// in
  // the rows above stays a name.
  const parsed n = run("lines.12");
  ASSERT_EQ(n.result.error, 0);
  ASSERT_EQ(n.tokens.size(), 3u);
  EXPECT_EQ(n.tokens[2].kind, tokenKind::number);
  EXPECT_EQ(n.tokens[2].data, std::vector<std::uint8_t>{12});
  EXPECT_EQ(n.path, "lines.12");

  const parsed b = run("col[x+1]b.z");
  ASSERT_EQ(b.result.error, 0);
  // A calculated name makes no root item: it starts the chain itself.
  ASSERT_EQ(b.tokens.size(), 2u);
  EXPECT_EQ(b.tokens[0].kind, tokenKind::calculatedName);
  // The opening bracket is replaced by the byte 1, followed by the compiled calculation, the
  // closing bracket and the rest of the name. The fake compiler returns its text as it is, so
  // "x+1" is readable in the data.
  EXPECT_EQ(dataText(b.tokens[0]), std::string("col\x01x+1]b"));
  // The parse returns the last item, z, so the calculated name is found as its parent.
  EXPECT_EQ(b.result.item->liveParent()->itemClass(), itemKind::calculatedName);
}

TEST(NotationParser, TerminatorsEndTheNotation) {
  const parsed p = run("a.b;c", nullptr, ";");
  ASSERT_EQ(p.result.error, 0);
  // The end is the index of the terminator itself, not the place after it, so the caller can still
  // see which character stopped the parse.
  EXPECT_EQ(p.result.end, 3);
  EXPECT_EQ(p.path, "a.b");
  const parsed q = run("//a;b//;c", nullptr, ";");
  ASSERT_EQ(q.result.error, 0);
  // The ';' at index 3 is inside quotes and doesn't count. The parse goes on to the one after the
  // closing quote, at 7.
  EXPECT_EQ(q.result.end, 7);
  // With quoteExtra among the terminators, two points in a row end the notation at the first of
  // them, index 1. Without it the same text "a..b" reads as a name, an empty name and another
  // name.
  const std::string stops = {';', quoteExtra};
  const parsed d = run("a..b", nullptr, stops);
  ASSERT_EQ(d.result.error, 0);
  EXPECT_EQ(d.result.end, 1);
}

TEST(NotationParser, ParametersCountedByTheItemsAttributes) {
  struct row {
    std::int16_t group;  // of the start item
    std::string text;
    std::int32_t error;
    std::string errorText;
    std::int32_t errorStart, errorEnd;
  };
  // The start item's group decides how many parameters are allowed: none for group 1, one for 15,
  // zero or one for 9. Count errors run from the opening bracket to the index of the closing one,
  // so "(1,2)" gives 0 to 4. For "(1)x" the end lies one past the 'x'.
  const std::vector<row> rows = {
      {1, "()", 0, "", 0, 0},
      {1, "(1)", 101, "This item takes no parameters", 0, 2},
      {15, "(7)", 0, "", 0, 0},
      {15, "(1,2)", 101, "This function has 1 parameter(s)", 0, 4},
      {9, "(1,2)", 101, "This function has between 0 and 1 parameters", 0, 4},
      {15, "(1)x", 830, "", 3, 4},
      {15, "(1) .y", 0, "", 0, 0},
      {15, "(1", 809, "", 2, 2},
      {15, "(1!)", 900, "", 2, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text + " under " + std::to_string(r.group));
    // Held as a raw pointer because ownership depends on the outcome: a successful parse builds
    // its chain on the item and owns it, a failed one leaves it with the caller.
    notationItem* start = notationItem::make(itemKind::generic, nullptr, r.group).release();
    const std::uint32_t startIdent = start->ident();
    parsed p = run(r.text, start);
    EXPECT_EQ(p.result.error, r.error);
    if (r.error != 0) {
      EXPECT_EQ(p.result.errorText, r.errorText);
      EXPECT_EQ(p.result.errorStart, r.errorStart);
      EXPECT_EQ(p.result.errorEnd, r.errorEnd);
      EXPECT_FALSE(p.result.item);
      EXPECT_TRUE(itemIsLive(start, startIdent));  // the caller's item stays
      start->release();
    } else {
      ASSERT_TRUE(p.result.item);
      // Even the empty list "()" has to leave a parameters item in the chain.
      EXPECT_NE(p.result.item->ancestorOfKind(itemKind::parameters), nullptr);
      p.result.item.reset();  // the chain owns the start item
      EXPECT_FALSE(itemIsLive(start, startIdent));
    }
  }
}

TEST(NotationParser, ParametersOfANameAreFree) {
  // The item f is known by name alone, so there is no limit to hold its three parameters against,
  // unlike the start items with a group above.
  const parsed p = run("f(1,2,3).x");
  ASSERT_EQ(p.result.error, 0);
  // The tokens are the root, f, its parameters and x; the list is an item of its own, between the
  // name and what follows.
  ASSERT_EQ(p.tokens.size(), 4u);
  EXPECT_EQ(p.tokens[2].kind, tokenKind::parameters);
  EXPECT_EQ(dataText(p.tokens[2]), "1,2,3");
  // A parameter list prints between brackets right after its name; the test
  // compiler's text is not a packed item list, so nothing is printed inside.
  EXPECT_EQ(p.path, "f().x");
}

TEST(NotationParser, ErrorsWithPositions) {
  struct row {
    std::string text;
    bool attributeOnly;
    std::int32_t error, start, end;
  };
  // A missing closing quote is reported from the opening quote to the end of the text: "a.//b"
  // gives 2 to 5. Errors inside a bracket mark a single point, so start and end are equal. "abc"
  // fails just because the request accepts attributes alone.
  const std::vector<row> rows = {
      {"", false, 835, 0, 0},
      {"a.//b", false, 837, 2, 5},
      {"$nosuch", false, 834, 0, 7},
      {"12", false, 806, 0, 2},
      {"a.1x", false, 806, 2, 4},
      {"a[x", false, 831, 3, 3},
      {"a[x!]", false, 900, 3, 3},
      {"abc", true, 835, 0, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    const parsed p = run(r.text, nullptr, {}, r.attributeOnly);
    EXPECT_EQ(p.result.error, r.error);
    EXPECT_EQ(p.result.errorStart, r.start);
    EXPECT_EQ(p.result.errorEnd, r.end);
    EXPECT_FALSE(p.result.item);
  }
}

TEST(NotationParser, AttributeNamesOnceNoLongerStaticNeedCustomAttributes) {
  // After a name item the chain needs data; an unknown '$' name then makes a custom
  // attribute item.
  const parsed p = run("a.$nosuch");
  ASSERT_EQ(p.result.error, 0);
  ASSERT_TRUE(p.result.item);
  EXPECT_EQ(p.result.item->itemClass(), itemKind::customAttribute);
  EXPECT_EQ(p.tokens.back().kind, tokenKind::customAttribute);
  EXPECT_EQ(p.path, "a.$nosuch");
}

TEST(NotationParser, UnresolvedNamesBelowAPlainItemLeaveTooShortAChain) {
  // One start item serves both parses. The first fails and so leaves it with the caller, which is
  // what allows handing it in again.
  notationItem* start = notationItem::make(itemKind::generic, nullptr, 0).release();
  // The name and the plain item count 2: too short a chain.
  const parsed p = run("a", start);
  EXPECT_EQ(p.result.error, 835);
  EXPECT_EQ(p.result.errorStart, 0);
  EXPECT_EQ(p.result.errorEnd, 1);
  // One more name makes it long enough.
  const parsed q = run("a.b", start);
  EXPECT_EQ(q.result.error, 0);
  EXPECT_EQ(q.path, "a.b");
}

TEST(NotationParser, QuotingHelpers) {
  EXPECT_FALSE(isRootName(""));
  EXPECT_FALSE(isGroup13Name("x"));
  // Zero means not found, and comes back both for a '$' name that the table doesn't know and for a
  // name without the '$'.
  EXPECT_EQ(attributeNumber("$name", generalTable()), 0);
  EXPECT_EQ(attributeNumber("name", generalTable()), 0);
  auto item = notationItem::make(itemKind::generic, nullptr, 0);
  // A null item is the answer for an unknown child, and searching deep doesn't change that.
  EXPECT_FALSE(childByName(item.get(), "$x", {.deep = true}));
  EXPECT_FALSE(childByName(item.get(), "x", {.deep = true}));
}

}  // namespace

namespace {

using namespace notation;

// Returns an empty vector if measuring or writing fails. A real path is never empty, so callers
// can take empty as failure.
std::vector<std::uint8_t> tokensOf(const notationItem& item) {
  std::int32_t length = 0;
  if (!item.toTokens(nullptr, tokenMeasureLimit, length)) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  std::int32_t written = 0;
  if (!item.toTokens(bytes.data(), length, written)) return {};
  return bytes;
}

TEST(NotationDecoder, ParsePrintWriteDecodeRoundTrips) {
  // The numbers cover different widths: 300 needs two bytes and 70000 more than two, since 65535
  // is the largest value that two can hold.
  for (const std::string text : {"pupils.name", "//a.b//.c", "lines.300.x", "f(1,2).g",
                                 "first name.x", "col[x+1]b.z", "a.70000"}) {
    SCOPED_TRACE(text);
    const parsed p = run(text);
    ASSERT_EQ(p.result.error, 0);
    const auto bytes = tokensOf(*p.result.item);
    ASSERT_FALSE(bytes.empty());
    std::vector<std::uint8_t> stored = bytes;
    // The decoder is told the size with this extra byte included, so it has to find the end of the
    // path from the path's own contents.
    stored.push_back(0xAB);  // something after the path
    std::int32_t position = 0;
    itemOwned back = decodeTokens(stored.data(), position, static_cast<std::int32_t>(stored.size()));
    ASSERT_TRUE(back);
    EXPECT_EQ(position, static_cast<std::int32_t>(bytes.size()));
    std::string path;
    back->evalPath(path, false, true);
    EXPECT_EQ(path, p.path);
    // Writing the decoded chain again must give identical bytes, which would catch a loss that
    // doesn't show in the printed path.
    EXPECT_EQ(tokensOf(*back), bytes);
    EXPECT_TRUE(back->sameAs(*p.result.item));
  }
}

TEST(NotationDecoder, FlagsTravelWithTheTokens) {
  parsed p = run("a.b.c");
  ASSERT_EQ(p.result.error, 0);
  // The two flags go on different items, hidden on b and named-by-value on c, so a flag that lands
  // on the wrong token is noticed.
  p.result.item->liveParent()->setHidden(true);
  p.result.item->setNamedByValue(true);
  const auto bytes = tokensOf(*p.result.item);
  std::int32_t position = 0;
  itemOwned back = decodeTokens(bytes.data(), position, static_cast<std::int32_t>(bytes.size()));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->namedByValue());
  EXPECT_TRUE(back->liveParent()->hidden());
  // The first name was left unflagged, so a flag spreading along the chain would show here.
  EXPECT_FALSE(back->liveParent()->liveParent()->hidden());
}

TEST(NotationDecoder, DamagedPathsDecodeToNothing) {
  struct row {
    const char* what;
    std::vector<std::uint8_t> data;
  };
  // After the leading 126 come two bytes of token count. A token's first byte holds the kind in
  // its low three bits and the data length above them: 0x04 | (5 << 3) promises five bytes where
  // two follow. In the fourth row 0x02, 0x6C is 2 * 256 + 108 = 620, which the root item doesn't
  // accept.
  const std::vector<row> rows = {
      {"count 0", {126, 0, 0}},
      {"token past the end", {126, 0, 1, 0x04 | (5 << 3), 9, 'a'}},
      {"unknown kind", {126, 0, 1, 0x02, 40}},
      {"attribute outside the root's table", {126, 0, 2, 0x00 | (1 << 3), 60, 0x00 | (2 << 3), 0x02, 0x6C}},
      {"not a path", {5, 0, 1}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::int32_t position = 0;
    EXPECT_FALSE(decodeTokens(r.data.data(), position, static_cast<std::int32_t>(r.data.size())));
    // A refused path leaves the position where it was, so the caller can try to read the same
    // bytes as something else.
    EXPECT_EQ(position, 0);
  }
}

}  // namespace
