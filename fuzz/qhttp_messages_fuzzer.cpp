// Fuzz target over QHTTP's message handling: taking a request apart (HTTPParse), the
// form fields, splitting a page into tags and text (HTTPSplitHTML), and reading the
// shape of a message being received. Every result must come from inside the input:
// the items of a split page are pieces of it in order, and URL decoding never grows
// a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "externals/qhttp/htmlsplit.h"
#include "externals/qhttp/httpmessage.h"
#include "externals/qhttp/requestparse.h"
#include "externals/qhttp/urlcodec.h"

using namespace velun::qhttp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const ParsedRequest request = parseRequest(input);
  if (request.url.size() > size || request.version.size() > size) std::abort();
  if (request.url.find('\0') != std::string::npos) std::abort();
  for (const NameValue& h : request.headers) {
    if (h.name.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  if (request.error == RequestError::notGetOrPost && (request.hasMethod || !request.headers.empty())) std::abort();
  for (const NameValue& f : parseCgiList(input)) {
    if (f.name.size() + f.value.size() > size) std::abort();
  }

  const HtmlSplit split = splitHtml(input);
  std::size_t at = 0;
  for (const HtmlItem& item : split.items) {
    const std::size_t found = input.find(item.text, at);
    if (item.text.empty() || found == std::string_view::npos) std::abort();
    if (item.column != HtmlColumn::text && (item.text.front() != '<' || item.text.back() != '>')) std::abort();
    at = found + item.text.size();
  }

  if (urlDecode(input, LineEnds::keep).size() > size) std::abort();
  if (urlDecode(urlEncode(input, UrlClass::letters), LineEnds::keep) != input) std::abort();
  (void)requestComplete(input);
  (void)responseComplete(input);
  (void)statusCode(input);
  (void)headerValue(input, "Location");
  return 0;
}
