// QHTTP's message handling without a host or a socket: URL encoding, taking requests
// apart, form fields, splitting pages, the shape of messages being received and the
// response header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "externals/qhttp/htmlsplit.h"
#include "externals/qhttp/httpmessage.h"
#include "externals/qhttp/requestparse.h"
#include "externals/qhttp/responseheader.h"
#include "externals/qhttp/urlcodec.h"

using namespace velun::qhttp;

namespace {

// `keep` names the class of characters that pass unchanged; a byte outside it must come out as a
// percent sign and two upper-case hex digits.
struct EncodeCase {
  std::string text;
  UrlClass keep;
  std::string expected;
};

// A blank becomes %20 rather than a plus under `letters`. The plus survives with `withPlus` but
// the slash does not, so a path needs `withSlash`. The control-byte case passes its length of 5
// because the text holds a zero, and its last byte must give %FF even where char is signed.
TEST(UrlCodec, EncodesByClass) {
  const std::vector<EncodeCase> cases = {
      {"a b", UrlClass::letters, "a%20b"},
      {"1+1", UrlClass::letters, "1%2B1"},
      {"1+1", UrlClass::withPlus, "1+1"},
      {"/x/y", UrlClass::withPlus, "%2Fx%2Fy"},
      {"/x/y", UrlClass::withSlash, "/x/y"},
      {"*-.@_azAZ09", UrlClass::letters, "*-.@_azAZ09"},
      {std::string("\r\n\0\x7f\xff", 5), UrlClass::withSlash, "%0D%0A%00%7F%FF"},
      {"", UrlClass::letters, ""},
  };
  for (const EncodeCase& c : cases) EXPECT_EQ(urlEncode(c.text, c.keep), c.expected) << c.text;
}

// Decoding never fails: an escape that is cut short or has a non-hex digit stays as it stands, so
// "%4" and "%zz%4g" come back unchanged. `LineEnds::drop` removes carriage returns and line feeds
// whether they arrive raw or escaped, while a decoded zero byte stays in the result.
TEST(UrlCodec, Decodes) {
  struct Case {
    std::string text;
    LineEnds lineEnds;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a+b%20c", LineEnds::keep, "a b c"},
      {"%41%6a", LineEnds::keep, "Aj"},
      {"100%", LineEnds::keep, "100%"},
      {"%4", LineEnds::keep, "%4"},
      {"%zz%4g", LineEnds::keep, "%zz%4g"},
      {"a%0D%0Ab\r\n", LineEnds::keep, "a\r\nb\r\n"},
      {"a%0D%0Ab\r\n", LineEnds::drop, "ab"},
      {"%00", LineEnds::drop, std::string("\0", 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(urlDecode(c.text, c.lineEnds), c.expected) << c.text;
}

// Unlike `urlEncode`, this takes a target that may already be escaped. A percent sign followed by
// two hex digits is left alone, and one without them becomes %25: in "/100%/%4/%zz%" none of the
// four starts a valid escape, so all four are replaced. The number sign is escaped too, which
// keeps a fragment as part of the path.
TEST(UrlCodec, RequestTargetsKeepOnlyWhatMayStandInARequestLine) {
  const struct {
    std::string target;
    std::string encoded;
  } cases[] = {
      {"/echo x", "/echo%20x"},
      {"/a/b.c?x=1&y=2;z=(3)*4,+5:6@7!$'~_-", "/a/b.c?x=1&y=2;z=(3)*4,+5:6@7!$'~_-"},
      {"/already%20done%2f", "/already%20done%2f"},
      {"/100%/%4/%zz%", "/100%25/%254/%25zz%25"},
      {"/q?a=\"<b>\"&c={d}|e^f`g", "/q?a=%22%3Cb%3E%22&c=%7Bd%7D%7Ce%5Ef%60g"},
      {"/x#fragment", "/x%23fragment"},
      {"/[v6]\\back", "/%5Bv6%5D%5Cback"},
      {std::string("/\t\x7f\xe4\x01", 5), "/%09%7F%E4%01"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeRequestTarget(c.target), c.encoded) << c.target;
}

// Blanks here are space, tab and line feed; a carriage return at the end is kept. The zero-byte
// case gives its length, since a plain literal would end at the zero and hold just "a".
TEST(UrlCodec, TrimsBlanksAndFindsLineBreaks) {
  EXPECT_EQ(trimBlanks(" \t\nh/x\n "), "h/x");
  EXPECT_EQ(trimBlanks(" \t "), "");
  EXPECT_EQ(trimBlanks("h\r"), "h\r");
  EXPECT_TRUE(hasLineBreakOrZero("a\rb"));
  EXPECT_TRUE(hasLineBreakOrZero("a\nb"));
  EXPECT_TRUE(hasLineBreakOrZero(std::string("a\0b", 3)));
  EXPECT_FALSE(hasLineBreakOrZero("a b\t"));
}

// The query is cut off at the question mark and goes to `cgi`; the path before it is decoded, so
// `url` holds a real blank.
TEST(RequestParse, GetWithQueryAndHeader) {
  const ParsedRequest r = parseRequest("GET /a%20b?x=1&y=2 HTTP/1.0\r\nHost: h\r\n\r\n");
  EXPECT_EQ(r.error, RequestError::none);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, "/a b");
  EXPECT_EQ(r.version, "HTTP/1.0");
  EXPECT_EQ(r.headers, (std::vector<NameValue>{{"Host", "h"}}));
  EXPECT_EQ(r.cgi, (std::vector<NameValue>{{"x", "1"}, {"y", "2"}}));
}

// For a POST the query stays part of `url` and the fields come from the body. The body has 11
// characters against a stated length of 9, and v needs all of "%26", so the header does not limit
// what is parsed. Fields are split before they are decoded, or the escaped ampersand would act as
// a separator.
TEST(RequestParse, PostFieldsFollowTheBlankLine) {
  const ParsedRequest r =
      parseRequest("POST /form?not=query HTTP/1.0\r\nContent-length: 9\r\n\r\nn=a+b&v=%26");
  EXPECT_EQ(r.error, RequestError::none);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "/form?not=query");
  EXPECT_EQ(r.cgi, (std::vector<NameValue>{{"n", "a b"}, {"v", "&"}}));
}

// The blanks that start a continuation line are dropped and nothing replaces them, so "one" and "
// two" join as "onetwo".
TEST(RequestParse, ContinuationLinesJoinThePreviousValue) {
  const ParsedRequest r = parseRequest("GET / HTTP/1.0\r\nX-Long: one\r\n two\r\nB:c\r\n\r\n");
  EXPECT_EQ(r.error, RequestError::none);
  EXPECT_EQ(r.headers, (std::vector<NameValue>{{"X-Long", "onetwo"}, {"B", "c"}}));
}

// A line feed without a carriage return ends the reading of headers without an error: even "A: 1"
// before it is not kept, while the query fields still arrive.
TEST(RequestParse, HeaderLinesEndWithoutCarriageReturn) {
  const ParsedRequest r = parseRequest("GET /?a=1 HTTP/1.0\r\nA: 1\nB: 2\r\n\r\n");
  EXPECT_EQ(r.error, RequestError::none);
  EXPECT_TRUE(r.headers.empty());
  EXPECT_EQ(r.cgi, (std::vector<NameValue>{{"a", "1"}}));
}

// Each damaged request gives its error, and what was read before it stays.
TEST(RequestParse, DamagedRequests) {
  // The last three members record how far parsing got before the error.
  struct Case {
    const char* name;
    std::string message;
    RequestError error;
    bool hasUrl;
    bool hasVersion;
    std::size_t headers;
  };
  // The URL counts as read once something ends it. In "GET /a?b=1" the question mark does, so
  // `hasUrl` is true although the query never ends; "GET /only-a-path" has neither blank nor
  // question mark, so it is false. The zero is found after decoding, as %00 shows. With "Broken",
  // the good line before it still counts as one header.
  const std::vector<Case> cases = {
      {"put", "PUT / HTTP/1.0\r\n\r\n", RequestError::notGetOrPost, false, false, 0},
      {"head", "HEAD / HTTP/1.0\r\n\r\n", RequestError::notGetOrPost, false, false, 0},
      {"lower case", "get / HTTP/1.0\r\n\r\n", RequestError::notGetOrPost, false, false, 0},
      {"method only", "GET     ", RequestError::noRequestLine, false, false, 0},
      {"no blank after url", "GET /only-a-path", RequestError::notValid, false, false, 0},
      {"query without end", "GET /a?b=1", RequestError::notValid, true, false, 0},
      {"no line feed", "GET /a HTTP/1.0", RequestError::notValid, true, false, 0},
      {"zero in url", "GET /a%00b HTTP/1.0\r\n\r\n", RequestError::zeroInUrl, false, false, 0},
      {"no colon", "GET / HTTP/1.0\r\nA: 1\r\nBroken\r\n\r\n", RequestError::badHeaderLine, true, true, 1},
      {"continuation first", "GET / HTTP/1.0\r\n more\r\n\r\n", RequestError::badHeaderLine, true, true, 0},
      {"post without blank line", "POST /f HTTP/1.0\r\nA: 1\r\n", RequestError::noPostFields, true, true, 1},
  };
  for (const Case& c : cases) {
    const ParsedRequest r = parseRequest(c.message);
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(r.hasUrl, c.hasUrl) << c.name;
    EXPECT_EQ(r.hasVersion, c.hasVersion) << c.name;
    EXPECT_EQ(r.headers.size(), c.headers) << c.name;
  }
}

// Even escaped line ends vanish from the path, as with `LineEnds::drop`.
TEST(RequestParse, UrlLineEndsAreDropped) {
  const ParsedRequest r = parseRequest("GET /a%0D%0Ab HTTP/1.0\r\n\r\n");
  EXPECT_EQ(r.error, RequestError::none);
  EXPECT_EQ(r.url, "/ab");
}

// Two numbers with a comma between them become x and y, and text after the second number is
// ignored. Otherwise fields split at ampersands and then at the first equals sign, so "k=v=w"
// gives k the value "v=w". A piece without an equals sign is skipped, but one with an empty value
// is kept.
TEST(CgiList, FormsOfFields) {
  struct Case {
    std::string text;
    std::vector<NameValue> expected;
  };
  const std::vector<Case> cases = {
      {"12,34", {{"x", "12"}, {"y", "34"}}},
      {"12,34abc", {{"x", "12"}, {"y", "34"}}},
      {"a=1&b&c=3", {{"a", "1"}, {"c", "3"}}},
      {"a=&b=2", {{"a", ""}, {"b", "2"}}},
      {"a%20b=1%2B1", {{"a b", "1+1"}}},
      {"k=v=w", {{"k", "v=w"}}},
      {"&&", {}},
      {"12", {}},
      {",5", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseCgiList(c.text), c.expected) << c.text;
}

// Everything up to the first blank line is header and yields no items. Text after the last tag,
// here "y", is left out without an error.
TEST(HtmlSplit, TagsAndText) {
  const HtmlSplit s = splitHtml("H\n\n<b>x</b>y");
  EXPECT_EQ(s.error, HtmlSplitError::none);
  EXPECT_EQ(s.items, (std::vector<HtmlItem>{{HtmlColumn::openingTag, "<b>"},
                                            {HtmlColumn::text, "x"},
                                            {HtmlColumn::closingTag, "</b>"}}));
}

// A tag counts as closing by its slash, so "<br>" is listed as an opening tag with no partner
// required.
TEST(HtmlSplit, HeaderEndsWithCrLfToo) {
  const HtmlSplit s = splitHtml("HTTP/1.0 200 OK\r\nA: b\r\n\r\n<p>t<br></p>\n");
  EXPECT_EQ(s.error, HtmlSplitError::none);
  EXPECT_EQ(s.items, (std::vector<HtmlItem>{{HtmlColumn::openingTag, "<p>"},
                                            {HtmlColumn::text, "t"},
                                            {HtmlColumn::openingTag, "<br>"},
                                            {HtmlColumn::closingTag, "</p>"}}));
}

// Items found before an unclosed bracket are kept, including the text "u" right in front of it. A
// page with an empty body gives no items.
TEST(HtmlSplit, Errors) {
  EXPECT_EQ(splitHtml("HTTP/1.0 200 OK\r\n<b>").error, HtmlSplitError::noHeaderEnd);
  const HtmlSplit s = splitHtml("H\n\nt<i>u<b");
  EXPECT_EQ(s.error, HtmlSplitError::unmatchedBracket);
  EXPECT_EQ(s.items, (std::vector<HtmlItem>{{HtmlColumn::text, "t"},
                                            {HtmlColumn::openingTag, "<i>"},
                                            {HtmlColumn::text, "u"}}));
  EXPECT_TRUE(splitHtml("H\n\n").items.empty());
}

// Without a length, a request is complete at the blank line but a response is not, since its body
// may run until the connection closes. With a length both wait for that many body bytes, and extra
// bytes do no harm. The 23-digit length exceeds 64 bits and must not wrap round to a small number
// that one byte would satisfy.
TEST(HttpMessage, Completeness) {
  struct Case {
    std::string message;
    bool request;
    bool response;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.0\r\n", false, false},
      {"GET / HTTP/1.0\r\n\r\n", true, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nab", false, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", true, true},
      {"HTTP/1.0 200 OK\r\ncontent-length:3\r\n\r\nabcd", true, true},
      {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", true, true},
      {"HTTP/1.0 200 OK\r\n\r\nbody", true, false},
      {"POST / HTTP/1.0\r\nContent-length: 99999999999999999999999\r\n\r\nx", false, false},
      // A Content-length in the body is not a header line.
      {"GET / HTTP/1.0\r\n\r\n\r\nContent-length: 5\r\n", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(requestComplete(c.message), c.request) << c.message;
    EXPECT_EQ(responseComplete(c.message), c.response) << c.message;
  }
}

// The code must stand on the first line: several blanks before it are fine, a line break is not.
// Header names match in either case and blanks before the value are dropped. The start line is
// never taken for a header, even when it contains a colon.
TEST(HttpMessage, StatusCodeAndHeaderValue) {
  EXPECT_EQ(statusCode("HTTP/1.0 302 Found\r\n"), 302);
  EXPECT_EQ(statusCode("HTTP/1.0  200\r\n"), 200);
  EXPECT_EQ(statusCode("HTTP/1.0\r\n 200"), -1);
  EXPECT_EQ(statusCode("garbage"), -1);
  EXPECT_EQ(statusCode(""), -1);
  const std::string r = "HTTP/1.0 302 Found\r\nlocation:   http://h/x\r\nB: 1\r\n\r\nLocation: body";
  EXPECT_EQ(headerValue(r, "Location").value_or("-"), "http://h/x");
  EXPECT_FALSE(headerValue(r, "Missing").has_value());
  EXPECT_FALSE(headerValue("HTTP/1.0 302 Location: x\r\n\r\n", "HTTP/1.0 302 Location").has_value());
}

// Codes from 200 to 600 without a word of their own give "UNKNOWN", as 299 and 600 do; outside
// that range there is no value at all, which callers must handle.
TEST(ResponseHeader, StatusWords) {
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "OK"},          {204, "OK"},          {201, "POST OK"},      {202, "ACCEPTED"},
      {203, "PARTIAL"},     {300, "MULTIPLE"},    {301, "LOCATION"},     {302, "LOCATION"},
      {303, "NOT MODIFIED"}, {400, "SYNTAX ERROR"}, {401, "UNAUTHORIZED"}, {403, "NOT FOUND"},
      {404, "NOT FOUND"},   {405, "NOT ALLOWED"}, {406, "INCOMPATIBLE"}, {410, "NOT AVAILABLE"},
      {500, "INTERNAL ERROR"}, {501, "UNSUPPORTED"}, {502, "GATEWAY ERROR"}, {503, "TOO BUSY"},
      {504, "TIMED OUT"},   {299, "UNKNOWN"},     {600, "UNKNOWN"},
  };
  for (const auto& [code, word] : cases) EXPECT_EQ(statusWord(code).value_or("-"), word) << code;
  EXPECT_FALSE(statusWord(199).has_value());
  EXPECT_FALSE(statusWord(601).has_value());
  EXPECT_FALSE(statusWord(700).has_value());
}

// 784111777 is 9075 full days plus 31777 seconds, and 31777 seconds is 08:49:37. Day and hour are
// padded to two digits.
TEST(ResponseHeader, DateLine) {
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

// The given lines follow the fixed ones in order. A 200 answer without a type gets text/html as
// its last line; the 404 with no extra lines gets none.
TEST(ResponseHeader, Lines) {
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  EXPECT_EQ(buildResponseHeader(404, date, "7.0", {}),
            "HTTP/1.0 404 NOT FOUND\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\nServer: VELUN7/7.0\r\n"
            "MIME-version: 1.0\r\n\r\n");
  EXPECT_EQ(buildResponseHeader(200, date, "7.0", {{"Content-length", "5"}}),
            "HTTP/1.0 200 OK\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\nServer: VELUN7/7.0\r\n"
            "MIME-version: 1.0\r\nContent-length: 5\r\nContent-type: text/html\r\n\r\n");
  // The caller's "Content-Type" differs in case from the default's "Content-type" and must still
  // suppress it.
  const std::string withType = buildResponseHeader(200, date, "7.0", {{"Content-Type", "text/plain"}});
  EXPECT_EQ(withType.find("text/html"), std::string::npos);
  // No fixed buffer: many long lines all go out.
  std::vector<NameValue> many(200, NameValue{"X-Long", std::string(255, 'v')});
  // The values alone take 200 * 255 = 51000 characters; checking the ending shows that the default
  // type and the closing blank line are not cut off.
  const std::string big = buildResponseHeader(200, date, "7.0", many);
  EXPECT_GT(big.size(), 200u * 255u);
  EXPECT_TRUE(big.ends_with("Content-type: text/html\r\n\r\n"));
}

}  // namespace
