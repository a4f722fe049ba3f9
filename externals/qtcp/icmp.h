// ICMP echo messages of the ping: the request as it is sent and the test of a reply.
//
// An echo request (RFC 792), `size` + 8 bytes:
//
//   bytes  field        value
//   0      type         8 (echo request)
//   1      code         0
//   2-3    checksum     Internet checksum over the whole request, computed with 0 here
//   4-5    identifier   chosen by the sender (network order)
//   6-7    sequence     chosen by the sender (network order)
//   8-11   data         the sender's tick count in milliseconds, little-endian
//   12...  data         zero bytes up to `size` data bytes
//
// An echo reply carries type 0 and echoes identifier, sequence and data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velun::qtcp {

constexpr std::uint8_t kIcmpEchoReply = 0;
constexpr std::uint8_t kIcmpEchoRequest = 8;
constexpr std::size_t kIcmpHeaderSize = 8;
// The data sizes a ping takes: room for the tick count, and a request that fits an IPv4
// datagram.
constexpr int kMinPingSize = 4;
constexpr int kMaxPingSize = 65500;
// The smallest IPv4 header and the low four bits of its first byte (the header length
// in 32-bit words).
constexpr std::size_t kMinIpHeaderSize = 20;
constexpr std::uint8_t kIpHeaderLengthMask = 0x0F;
constexpr std::uint8_t kIpVersion4 = 4;

// The Internet checksum (RFC 1071): the data summed as 16-bit words in memory order (a
// last odd byte as a word of its own), the carries folded twice, the ones' complement
// of the low 16 bits. Stored back in memory order it makes the data sum to all ones.
std::uint16_t icmpChecksum(const void* data, std::size_t length);

// The echo request for `size` data bytes (kMinPingSize to kMaxPingSize).
std::string buildEchoRequest(std::uint16_t identifier, std::uint16_t sequence, int size, std::uint32_t tickMs);

// Where a received datagram starts.
enum class ReplyFraming {
  icmpOnly,      // the ICMP message itself (ICMP datagram sockets)
  withIpHeader,  // an IPv4 header first (raw sockets)
};

// Whether `datagram` is the echo reply to our request: well-formed, type 0 code 0,
// our identifier and sequence, and (with an IP header) sent by `source` (network order).
// Nothing outside the datagram is read.
bool isEchoReply(std::string_view datagram, ReplyFraming framing, std::uint16_t identifier,
                 std::uint16_t sequence, std::uint32_t source);

}  // namespace velun::qtcp
