// Reading the shape of an HTTP/1.0 message held in memory: where its header ends, its
// Content-length, its status code and its header values. Used while a request or a
// response is being received, to tell when the whole message is there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velun::qhttp {

// Offset just after the first "\r\n\r\n" (the blank line ending the header lines);
// nullopt while the blank line has not arrived.
std::optional<std::size_t> bodyOffset(std::string_view message);

// The value of the first header line named `name` (compared without regard to case)
// among the header lines before the blank line (all lines when there is none yet),
// without the blanks after the colon and without its line end; nullopt when there is
// no such line. The status or request line is never taken for a header line.
std::optional<std::string_view> headerValue(std::string_view message, std::string_view name);

// The number a Content-length line gives (leading digits of its value; 0 when it has
// none; UINT64_MAX when the digits do not fit); nullopt when there is no such line.
std::optional<std::uint64_t> contentLength(std::string_view message);

// A request (read by a server) is complete once its blank line has arrived and, after
// it, as many bytes as its Content-length gives (none without that line).
bool requestComplete(std::string_view message);

// A response (read by a client) with a Content-length line is complete once its blank
// line and that many bytes after it have arrived. A response without Content-length is
// never complete before the server closes the connection.
bool responseComplete(std::string_view message);

// The status code of a response: the second blank-separated word of its first 254
// bytes read as a number; -1 when there is none.
int statusCode(std::string_view response);

}  // namespace velun::qhttp
