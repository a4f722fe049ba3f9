/*
 * Builds the echo request a ping sends and decides whether a received datagram is the reply to it.
 * buildEchoRequest lays out header and data, then has icmpChecksum sum the whole packet.
 * isEchoReply strips an IPv4 header if the framing has one and compares identifier and sequence,
 * so both calls need the same pair. No state is kept between calls.
 */
#include "externals/qtcp/icmp.h"

#include <arpa/inet.h>

#include <cstring>

namespace velun::qtcp {

namespace {

constexpr std::size_t kChecksumOffset = 2;
constexpr std::size_t kIdentifierOffset = 4;
constexpr std::size_t kSequenceOffset = 6;
constexpr std::size_t kSourceOffset = 12;  // of the IPv4 header

// The word comes back in network order, and the caller must have checked the size.
std::uint16_t readWord(std::string_view bytes, std::size_t offset) {
  std::uint16_t w = 0;
  std::memcpy(&w, bytes.data() + offset, sizeof w);
  return w;
}

}  // namespace

std::uint16_t icmpChecksum(const void* data, std::size_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < length; i += 2) {
    std::uint16_t w = 0;
    std::memcpy(&w, p + i, sizeof w);
    sum += w;
  }
  if (i < length) sum += p[i];
  // Two folds are needed because the first can carry again: 0x2FFFF gives 0x10001, then 0x10002,
  // whose low half 0x0002 inverts to 0xFFFD.
  sum = (sum >> 16) + (sum & 0xFFFFu);
  sum += sum >> 16;
  return static_cast<std::uint16_t>(~sum & 0xFFFFu);
}

std::string buildEchoRequest(std::uint16_t identifier, std::uint16_t sequence, int size, std::uint32_t tickMs) {
  const std::size_t dataSize = size < kMinPingSize ? kMinPingSize : static_cast<std::size_t>(size);
  std::string request(kIcmpHeaderSize + dataSize, '\0');
  request[0] = static_cast<char>(kIcmpEchoRequest);
  const std::uint16_t id = htons(identifier);
  const std::uint16_t seq = htons(sequence);
  std::memcpy(request.data() + kIdentifierOffset, &id, sizeof id);
  std::memcpy(request.data() + kSequenceOffset, &seq, sizeof seq);
  for (std::size_t i = 0; i < 4; ++i) {
    request[kIcmpHeaderSize + i] = static_cast<char>((tickMs >> (8 * i)) & 0xFFu);
  }
  // Summed while the checksum field is still zero; the result is stored in memory order, just as
  // the words were read.
  const std::uint16_t sum = icmpChecksum(request.data(), request.size());
  std::memcpy(request.data() + kChecksumOffset, &sum, sizeof sum);
  return request;
}

bool isEchoReply(std::string_view datagram, ReplyFraming framing, std::uint16_t identifier,
                 std::uint16_t sequence, std::uint32_t source) {
  if (framing == ReplyFraming::withIpHeader) {
    if (datagram.size() < kMinIpHeaderSize) return false;
    const auto first = static_cast<std::uint8_t>(datagram[0]);
    if ((first >> 4) != kIpVersion4) return false;
    // The length counts 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes.
    const std::size_t headerSize = static_cast<std::size_t>(first & kIpHeaderLengthMask) * 4;
    if (headerSize < kMinIpHeaderSize || datagram.size() < headerSize) return false;
    std::uint32_t from = 0;
    std::memcpy(&from, datagram.data() + kSourceOffset, sizeof from);
    // Both sides are in network order, so nothing is converted.
    if (from != source) return false;
    datagram.remove_prefix(headerSize);
  }
  if (datagram.size() < kIcmpHeaderSize) return false;
  return static_cast<std::uint8_t>(datagram[0]) == kIcmpEchoReply && datagram[1] == 0 &&
         ntohs(readWord(datagram, kIdentifierOffset)) == identifier &&
         ntohs(readWord(datagram, kSequenceOffset)) == sequence;
}

}  // namespace velun::qtcp
