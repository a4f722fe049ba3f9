// Taking an HTTP/1.0 request apart (HTTPParse) and reading form fields (the query of
// a GET, the body of a POST). Pure functions over the bytes of the request: the plug-in
// writes what they return into the engine's variables and lists.
//
// The request line is the method ("GET" or "POST", compared exactly), blanks, the URL,
// for a GET optionally "?" and the query, a blank and the version up to the line feed.
// Header lines follow, each ended by CR LF; a line that begins with a blank continues
// the previous header's value. The header lines end at an empty line, or at a line
// that does not end with CR LF. A POST must have the empty line; its form fields are
// what follows it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velun::qhttp {

// Why a request could not be taken apart. What was read before the failure stays in
// the result.
enum class RequestError {
  none,
  notGetOrPost,    // the message begins with neither "GET" nor "POST"
  noRequestLine,   // nothing follows the method
  notValid,        // the URL, the query or the version is not ended as it must be
  zeroInUrl,       // the decoded URL holds a zero byte ("%00")
  badHeaderLine,   // a header line without ":", or a continuation before any header
  noPostFields,    // a POST without the empty line that ends the header lines
};

struct NameValue {
  std::string name;
  std::string value;
  bool operator==(const NameValue&) const = default;
};

struct ParsedRequest {
  bool hasMethod = false;
  std::string method;  // "GET" or "POST"
  bool hasUrl = false;
  std::string url;  // decoded, line ends dropped
  bool hasVersion = false;
  std::string version;  // e.g. "HTTP/1.0"
  std::vector<NameValue> headers;  // decoded; continuations already joined
  std::vector<NameValue> cgi;      // the form fields (parseCgiList)
  RequestError error = RequestError::none;
};

ParsedRequest parseRequest(std::string_view message);

// The form fields of a query or a POST body. An image-map click (digits, ",", digits)
// gives the two pairs ("x", first digits) and ("y", the digits after the comma up to
// the first non-digit). Otherwise the text is split at every "&"; a piece without "="
// is skipped; each other piece gives its decoded name and decoded value (the value may
// be empty).
std::vector<NameValue> parseCgiList(std::string_view text);

}  // namespace velun::qhttp
