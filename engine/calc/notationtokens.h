// The notation token form: the stored form of an item path inside tokenised
// calculations and records.
//
// A path (bytes in order):
//   offset 0  1 byte   126 ('~'), the mark of a notation path
//   offset 1  1 byte   0, ignored when read
//   offset 2  1 byte   number of item tokens that follow (1 to 255)
//   offset 3  ...      the item tokens, root first
//
// An item token:
//   header         1 byte     bits 0-2 token kind (2: the kind is in the next byte),
//                             bits 3-5 length code, bit 6 item flag A, bit 7 flag B
//   extended kind  0 or 1     present when bits 0-2 are 2
//   length         0, 1 or 2  length code 0-4: the data length itself; 5: one length
//                             byte; 6: a 16-bit big-endian length; 7: invalid
//   data           length     the token's data
//
// Every read is bounded by the caller's end position: a header, length or data that
// runs past it is an error, never a read beyond the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace notation {

inline constexpr std::uint8_t pathMark = 126;
inline constexpr std::int32_t pathHeaderLength = 3;
inline constexpr std::int32_t maxTokensInPath = 255;
inline constexpr std::int32_t maxTokenData = 65534;

// Header byte fields.
inline constexpr std::uint8_t headerKindMask = 0x07;
inline constexpr int headerLengthShift = 3;
inline constexpr std::uint8_t headerLengthMask = 0x07;
inline constexpr std::uint8_t headerFlagA = 0x40;
inline constexpr std::uint8_t headerFlagB = 0x80;

// Length codes.
inline constexpr std::uint8_t lengthInlineMax = 4;  // 0-4: the length itself
inline constexpr std::uint8_t lengthOneByte = 5;
inline constexpr std::uint8_t lengthTwoBytes = 6;
inline constexpr std::uint8_t lengthInvalid = 7;

// Token kinds.
enum class tokenKind : std::uint8_t {
  attribute = 0,       // attribute number, 1 or 2 bytes
  name = 1,            // a name resolved while decoding
  extended = 2,        // the kind is in the next byte
  number = 3,          // a number, 1, 2 or 4 bytes
  lateName = 4,        // a name resolved at evaluation
  calculatedName = 5,  // a name with embedded calculations
  parameters = 6,      // a packed item list
  numberParameter = 7, // a number (attribute 41 while flag B is clear)
  customAttribute = 8, // a custom attribute name
};
inline constexpr std::uint8_t highestTokenKind = 8;

// One token as read: its kind, flags and where its data lies in the bytes.
struct tokenHeader {
  std::uint8_t kind = 0;
  bool flagA = false;
  bool flagB = false;
  std::int32_t dataPosition = 0;
  std::int32_t dataLength = 0;
};

// Reads the token header at `position` (0 <= position; bytes [0, end) readable).
// On success moves position past the token's data. False when the header or data
// runs past `end` or the length code is 7; position is then unchanged.
[[nodiscard]] bool readTokenHeader(const std::uint8_t* bytes, std::int32_t& position,
                                   std::int32_t end, tokenHeader& out);

// Appends a token at `position`: with `buffer` null only the length is counted.
// False when the data is longer than maxTokenData or the token would not fit in
// `capacity` bytes; nothing is written then. Kinds above 7 are written with kind 2
// and an extended kind byte.
[[nodiscard]] bool writeToken(std::int32_t capacity, std::uint8_t kind, std::uint8_t* buffer,
                              std::int32_t& position, std::int32_t dataLength,
                              const std::uint8_t* data, bool flagA, bool flagB);

// Writes a number as data of 1 byte (below 256), 2 bytes (up to 65535) or 4 bytes,
// big-endian (negative numbers take 4 bytes).
[[nodiscard]] bool writeNumberToken(std::int32_t capacity, std::uint8_t kind,
                                    std::uint8_t* buffer, std::int32_t& position,
                                    std::int32_t number, bool flagA, bool flagB);

// Reads the number of a number or attribute token: 1, 2 or 4 bytes big-endian; false
// for any other length.
[[nodiscard]] bool readNumberData(const std::uint8_t* bytes, const tokenHeader& token,
                                  std::int32_t& number);

// A decoded path: the tokens in order, root first, with copies of their data.
struct decodedToken {
  tokenKind kind = tokenKind::attribute;
  bool flagA = false;
  bool flagB = false;
  std::vector<std::uint8_t> data;
};

enum class decodeOutcome : std::uint8_t {
  done,
  notAPath,       // the first byte is not 126
  truncated,      // the path header or a token runs past the end
  emptyPath,      // the item count is 0, or no token follows the header
  unknownKind,    // a token kind the form does not have
  badLength,      // a length code of 7, or a number of the wrong size
};

// Reads the token form at `position` up to `end` (bytes [0, end) readable). On done
// `position` is past the last token read (at most the count given). Every read is
// checked against `end`.
[[nodiscard]] decodeOutcome readPath(const std::uint8_t* bytes, std::int32_t& position,
                                     std::int32_t end, std::vector<decodedToken>& out);

// Writes a path in the token form; false when a token does not fit or there are
// no tokens or more than 255.
[[nodiscard]] bool writePath(const std::vector<decodedToken>& tokens,
                             std::vector<std::uint8_t>& out);

}  // namespace notation
