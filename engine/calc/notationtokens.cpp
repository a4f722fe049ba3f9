/*
 * Converts item paths between decodedToken lists and their stored bytes. readPath checks the path
 * header, then takes tokens one by one through readTokenHeader and checks their kinds and number
 * sizes. writePath runs writeToken over the tokens twice, first without a buffer to learn the
 * length, then into a buffer of exactly that size. The functions share no state: the caller's
 * position carries the progress, and it moves only when a call succeeds.
 */
#include "engine/calc/notationtokens.h"

#include <cstdint>
#include <utility>

namespace notation {

namespace {

constexpr std::uint8_t kindInHeaderMax = 7;

}  // namespace

bool readTokenHeader(const std::uint8_t* bytes, std::int32_t& position, std::int32_t end,
                     tokenHeader& out) {
  // Works on a copy of position, so each false return leaves the caller's value as it was.
  std::int32_t p = position;
  if (bytes == nullptr || p < 0 || p >= end) return false;
  const std::uint8_t header = bytes[p++];
  std::uint8_t kind = static_cast<std::uint8_t>(header & headerKindMask);
  if (kind == static_cast<std::uint8_t>(tokenKind::extended)) {
    if (p >= end) return false;
    kind = bytes[p++];
  }
  // Example: header 0x59 gives kind 1 (0x59 & 7), length code 3 (0x59 >> 3 is 11, and 11 & 7 is
  // 3), flag A set and flag B clear.
  const auto code = static_cast<std::uint8_t>((header >> headerLengthShift) & headerLengthMask);
  std::int32_t length = 0;
  if (code <= lengthInlineMax) {
    length = code;
  } else if (code == lengthOneByte) {
    if (p >= end) return false;
    length = bytes[p++];
  } else if (code == lengthTwoBytes) {
    if (end - p < 2) return false;
    length = (bytes[p] << 8) | bytes[p + 1];
    p += 2;
  } else {
    return false;
  }
  // Compared with the bytes left rather than as p + length > end, so the sum is never formed. Once
  // this passes, the data range lies wholly before end, which readNumberData and readPath rely on.
  if (length > end - p) return false;
  out.kind = kind;
  out.flagA = (header & headerFlagA) != 0;
  out.flagB = (header & headerFlagB) != 0;
  out.dataPosition = p;
  out.dataLength = length;
  position = p + length;
  return true;
}

bool writeToken(std::int32_t capacity, std::uint8_t kind, std::uint8_t* buffer,
                std::int32_t& position, std::int32_t dataLength, const std::uint8_t* data,
                bool flagA, bool flagB) {
  if (dataLength < 0 || dataLength > maxTokenData || position < 0) return false;
  if (dataLength > 0 && data == nullptr) return false;
  // Kind 2 needs the extra byte too, because a 2 in the header's kind bits announces an extended
  // kind.
  const bool extended = kind > kindInHeaderMax || kind == static_cast<std::uint8_t>(tokenKind::extended);
  std::uint8_t code = 0;
  std::int32_t lengthBytes = 0;
  if (dataLength <= lengthInlineMax) {
    code = static_cast<std::uint8_t>(dataLength);
  } else if (dataLength <= 255) {
    code = lengthOneByte;
    lengthBytes = 1;
  } else {
    code = lengthTwoBytes;
    lengthBytes = 2;
  }
  // Example: kind 8 with 300 data bytes takes 1 + 1 + 2 + 300 = 304 bytes and begins 0x32, 8, 1,
  // 44: 0x32 is kind bits 2 plus length code 6 shifted by 3.
  const std::int32_t total = 1 + (extended ? 1 : 0) + lengthBytes + dataLength;
  // Subtracting avoids an overflow of position + total when the capacity is INT32_MAX, as in
  // writePath's counting pass.
  if (total > capacity - position) return false;
  if (buffer != nullptr) {
    std::uint8_t* out = buffer + position;
    std::uint8_t header = static_cast<std::uint8_t>(
        (extended ? static_cast<std::uint8_t>(tokenKind::extended) : kind) |
        (code << headerLengthShift));
    if (flagA) header = static_cast<std::uint8_t>(header | headerFlagA);
    if (flagB) header = static_cast<std::uint8_t>(header | headerFlagB);
    *out++ = header;
    if (extended) *out++ = kind;
    if (lengthBytes == 1) {
      *out++ = static_cast<std::uint8_t>(dataLength);
    } else if (lengthBytes == 2) {
      *out++ = static_cast<std::uint8_t>(dataLength >> 8);
      *out++ = static_cast<std::uint8_t>(dataLength & 0xFF);
    }
    for (std::int32_t i = 0; i < dataLength; ++i) out[i] = data[i];
  }
  // Advances in counting mode as well; this is how writePath adds up the length.
  position += total;
  return true;
}

bool writeNumberToken(std::int32_t capacity, std::uint8_t kind, std::uint8_t* buffer,
                      std::int32_t& position, std::int32_t number, bool flagA, bool flagB) {
  std::uint8_t data[4];
  std::int32_t length = 0;
  const auto u = static_cast<std::uint32_t>(number);
  // Picks the shortest form: 300 becomes 1, 44, while 65536 becomes 0, 1, 0, 0. A negative number
  // fails both range tests and takes four bytes, so -1 is stored as four bytes of 255.
  if (number >= 0 && number < 256) {
    data[0] = static_cast<std::uint8_t>(u);
    length = 1;
  } else if (number >= 0 && number <= 65535) {
    data[0] = static_cast<std::uint8_t>(u >> 8);
    data[1] = static_cast<std::uint8_t>(u & 0xFF);
    length = 2;
  } else {
    data[0] = static_cast<std::uint8_t>(u >> 24);
    data[1] = static_cast<std::uint8_t>((u >> 16) & 0xFF);
    data[2] = static_cast<std::uint8_t>((u >> 8) & 0xFF);
    data[3] = static_cast<std::uint8_t>(u & 0xFF);
    length = 4;
  }
  return writeToken(capacity, kind, buffer, position, length, data, flagA, flagB);
}

bool readNumberData(const std::uint8_t* bytes, const tokenHeader& token, std::int32_t& number) {
  // No bounds are checked here: the token must come from a successful readTokenHeader on the same
  // bytes.
  const std::uint8_t* d = bytes + token.dataPosition;
  switch (token.dataLength) {
    case 1:
      number = d[0];
      return true;
    case 2:
      number = (d[0] << 8) | d[1];
      return true;
    case 4:
      // The shifts are done unsigned because a first byte of 128 or more would not fit a signed
      // 32-bit value once shifted by 24.
      number = static_cast<std::int32_t>((static_cast<std::uint32_t>(d[0]) << 24) |
                                         (static_cast<std::uint32_t>(d[1]) << 16) |
                                         (static_cast<std::uint32_t>(d[2]) << 8) | d[3]);
      return true;
    default:
      return false;
  }
}

decodeOutcome readPath(const std::uint8_t* bytes, std::int32_t& position, std::int32_t end,
                       std::vector<decodedToken>& out) {
  out.clear();
  std::int32_t p = position;
  if (bytes == nullptr || p < 0 || p >= end) return decodeOutcome::truncated;
  if (bytes[p] != pathMark) return decodeOutcome::notAPath;
  if (end - p < pathHeaderLength) return decodeOutcome::truncated;
  const std::int32_t count = bytes[p + 2];
  p += pathHeaderLength;
  if (count == 0) return decodeOutcome::emptyPath;
  // Tokens gather in a local list, so a bad token halfway leaves out empty and position unmoved.
  std::vector<decodedToken> tokens;
  // The count is an upper limit. With a count of 5 and bytes that end exactly after the third
  // token, the result is done with three tokens; an end inside a token is truncated.
  for (std::int32_t i = 0; i < count && p < end; ++i) {
    tokenHeader header;
    std::int32_t q = p;
    if (!readTokenHeader(bytes, q, end, header)) {
      // Tell a bad length code from bytes that simply end.
      const auto code = static_cast<std::uint8_t>((bytes[p] >> headerLengthShift) & headerLengthMask);
      return code == lengthInvalid ? decodeOutcome::badLength : decodeOutcome::truncated;
    }
    if (header.kind > highestTokenKind || header.kind == static_cast<std::uint8_t>(tokenKind::extended))
      return decodeOutcome::unknownKind;
    const auto kind = static_cast<tokenKind>(header.kind);
    if (kind == tokenKind::attribute || kind == tokenKind::number ||
        kind == tokenKind::numberParameter) {
      std::int32_t number = 0;
      if (!readNumberData(bytes, header, number)) return decodeOutcome::badLength;
      // readNumberData accepts four bytes, but an attribute number may have only one or two.
      if (kind == tokenKind::attribute && header.dataLength == 4) return decodeOutcome::badLength;
    }
    decodedToken token;
    token.kind = kind;
    token.flagA = header.flagA;
    token.flagB = header.flagB;
    token.data.assign(bytes + header.dataPosition, bytes + header.dataPosition + header.dataLength);
    tokens.push_back(std::move(token));
    p = q;
  }
  // A count with no token after it names no item.
  if (tokens.empty()) return decodeOutcome::emptyPath;
  out = std::move(tokens);
  position = p;
  return decodeOutcome::done;
}

bool writePath(const std::vector<decodedToken>& tokens, std::vector<std::uint8_t>& out) {
  if (tokens.empty() || tokens.size() > static_cast<std::size_t>(maxTokensInPath)) return false;
  // Starting at the header length makes the first pass end with the size of the whole path. 255
  // tokens of the largest size come to under 17 million bytes, so the sum stays within 32 bits.
  std::int32_t length = pathHeaderLength;
  for (const auto& t : tokens) {
    if (t.data.size() > static_cast<std::size_t>(maxTokenData)) return false;
    if (!writeToken(INT32_MAX, static_cast<std::uint8_t>(t.kind), nullptr, length,
                    static_cast<std::int32_t>(t.data.size()), t.data.data(), t.flagA, t.flagB))
      return false;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  bytes[0] = pathMark;
  bytes[1] = 0;
  bytes[2] = static_cast<std::uint8_t>(tokens.size());
  std::int32_t position = pathHeaderLength;
  for (const auto& t : tokens) {
    // Must be given the same arguments as the counting pass: the buffer has no spare byte, and a
    // longer token would be refused.
    if (!writeToken(length, static_cast<std::uint8_t>(t.kind), bytes.data(), position,
                    static_cast<std::int32_t>(t.data.size()), t.data.data(), t.flagA, t.flagB))
      return false;
  }
  out = std::move(bytes);
  return true;
}

}  // namespace notation
