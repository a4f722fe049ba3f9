/*
 * Carries argument values and results between the host and C++ strings. Whole values are fetched
 * in two steps: the host is asked for the length, a buffer is sized from it, and a second request
 * fills that buffer. The fetch functions report nothing themselves but return a Fetch value that
 * tells a missing value from a lack of memory; fetchArgBlock turns that into an error report. In
 * the other direction a text or a length-prefixed block is built and handed to the host for the
 * duration of one call.
 */
#include "externals/common/args.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "externals/common/errortexts.h"
#include "externals/common/hostcalls.h"
#include "externals/common/weberror.h"

namespace velun::ext {

// Spare bytes of a value block: the 4-byte length, the zero after the characters, and
// room the host protocol has always asked for.
constexpr std::size_t kBlockSpare = 80;
// The characters start after the 32-bit length.
constexpr std::size_t kBlockHeader = 4;

int hostArgCount(VelunHostCallback cb) { return hostGetNumber(VELUN_FIELD_ARGCOUNT, cb); }

bool checkArgCount(std::string_view functionName, int minimum, int maximum, VelunHostCallback cb) {
  const int count = hostArgCount(cb);
  if (count < minimum || count > maximum) {
    reportWebError(VELUN_TEXT_503, kErrArgCount, functionName, 0, cb);
    return false;
  }
  return true;
}

bool getTextArg(int field, std::string_view functionName, const char* argName, unsigned argNumber,
                std::size_t maxLength, char* buffer, bool required, bool report,
                VelunHostCallback cb) {
  // With no room at all, even the zero below would be written outside the buffer, and maxLength -
  // 1 would wrap around.
  if (maxLength == 0) return false;
  // The result of hostGetValue is not looked at; if the host writes nothing, this zero makes the
  // argument read as empty.
  buffer[0] = 0;
  const std::int32_t max =
      maxLength > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
          ? std::numeric_limits<std::int32_t>::max()
          : static_cast<std::int32_t>(maxLength);
  hostGetValue(field, VELUN_KIND_TEXT, max, buffer, cb);
  // Ends the text whatever the host wrote, at the cost of the last character if the buffer was
  // filled completely.
  buffer[maxLength - 1] = 0;
  if (required && buffer[0] == 0) {
    if (report) reportWebErrorf(kErrMustSupply, functionName, 0, cb, VELUN_TEXT_504, argName, argNumber);
    return false;
  }
  return true;
}

// Masking in unsigned arithmetic keeps the bit pattern: -1 stays -1, and 40000 becomes -25536.
bool getNumberArg(int field, std::string_view, const char*, unsigned, std::int16_t* destination,
                  VelunHostCallback cb) {
  *destination = static_cast<std::int16_t>(static_cast<std::uint16_t>(
      static_cast<std::uint32_t>(hostGetNumber(field, cb)) & 0xFFFFu));
  return true;
}

// The kind is copied even when the host did not answer, so callers look at `answered` first.
ArgDescription describeArg(int field, VelunHostCallback cb) {
  VelunListInfoRecord record{};
  record.name[0] = 0;  // by field number
  record.field = static_cast<std::int16_t>(field);
  hostGetListInfo(&record, cb);
  ArgDescription d;
  d.answered = record.answer == VELUN_ANSWER_OK;
  d.kind = record.kind;
  return d;
}

std::int16_t argDataType(int field, VelunHostCallback cb) {
  VelunArgInfoRecord record{};
  record.state = 1;
  record.field = static_cast<std::int16_t>(field);
  record.zero = 0;
  hostGetArgInfo(&record, cb);
  return record.dataType;
}

// The length is set to 0 first, so it is defined even when the result is false.
bool valueLength(int field, std::uint32_t* length, VelunHostCallback cb) {
  *length = 0;
  return hostGetValue(field, VELUN_KIND_LENGTH, 4, length, cb) != 0;
}

Fetch fetchText(int field, std::string& out, VelunHostCallback cb) {
  out.clear();
  std::uint32_t length = 0;
  if (!valueLength(field, &length, cb)) return Fetch::noValue;
  // One more byte is needed for the zero, and length + 1 must still fit the signed 32-bit size the
  // host takes.
  if (length >= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return Fetch::noMemory;
  }
  try {
    out.assign(static_cast<std::size_t>(length) + 1, '\0');
  } catch (const std::bad_alloc&) {
    return Fetch::noMemory;
  }
  if (hostGetValue(field, VELUN_KIND_TEXT, static_cast<std::int32_t>(length) + 1, out.data(), cb) == 0) {
    // The string holds only filler zeros at this point, which must not pass for a value.
    out.clear();
    return Fetch::noValue;
  }
  // The host wrote at most `length` characters and a zero; a text holds no zero byte.
  out.resize(strnlen(out.data(), length));
  return Fetch::ok;
}

Fetch fetchBlock(int field, int blockKind, std::string& out, VelunHostCallback cb, int lengthKind) {
  out.clear();
  std::uint64_t length = 0;
  if (lengthKind == VELUN_KIND_TEXT_LENGTH) {
    double d = 0;
    if (hostGetValue(field, VELUN_KIND_TEXT_LENGTH, 8, &d, cb) == 0) return Fetch::noValue;
    // This length arrives as a double. Negative values and NaN give 0, and large ones are capped
    // before the cast, because converting an out-of-range double is undefined.
    length = d > 0 ? static_cast<std::uint64_t>(d < 4294967295.0 ? d : 4294967295.0) : 0;
  } else {
    std::uint32_t n = 0;
    if (!valueLength(field, &n, cb)) return Fetch::noValue;
    length = n;
  }
  // Added in 64 bits, so a length near the 32-bit limit cannot wrap to a small block size.
  if (length + kBlockSpare >= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return Fetch::noMemory;
  }
  // A length of 10 gives a block of 90 bytes, of which 85 are offered to the host for characters.
  const std::size_t blockSize = static_cast<std::size_t>(length) + kBlockSpare;
  void* block = std::calloc(blockSize, 1);
  if (block == nullptr) return Fetch::noMemory;
  // Room for the length, the characters and a zero: the host writes no more.
  const auto maxChars = static_cast<std::int32_t>(blockSize - kBlockHeader - 1);
  if (hostGetValue(field, blockKind, maxChars, &block, cb) == 0) {
    std::free(block);
    return Fetch::noValue;
  }
  std::uint32_t stored = 0;
  std::memcpy(&stored, block, sizeof stored);
  // The length in the block comes from the host; capping it keeps the copy below inside the
  // allocation.
  if (stored > static_cast<std::uint32_t>(maxChars)) stored = static_cast<std::uint32_t>(maxChars);
  Fetch result = Fetch::ok;
  // Caught here rather than passed on, so that the block is freed on this path too.
  try {
    out.assign(static_cast<const char*>(block) + kBlockHeader, stored);
  } catch (const std::bad_alloc&) {
    result = Fetch::noMemory;
  }
  std::free(block);
  return result;
}

bool setTextValue(int field, std::string_view text, VelunHostCallback cb) {
  try {
    // A string_view need not end in a zero, but the host call takes a C string.
    const std::string copy(text);
    return hostSetText(field, VELUN_KIND_TEXT, copy.c_str(), cb);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool fetchArgBlock(const Call& call, unsigned n, int blockKind, std::string& out) {
  const Fetch f = fetchBlock(argField(n), blockKind, out, call.cb);
  if (f == Fetch::noMemory) {
    reportWebError(VELUN_TEXT_1010, kErrNoMemory, call.functionName, 0, call.cb);
    return false;
  }
  if (f == Fetch::noValue) {
    reportWebErrorf(kErrObtainArg, call.functionName, 0, call.cb, VELUN_TEXT_502, n);
    return false;
  }
  return true;
}

Fetch fetchTextOrBinary(int field, std::string& out, VelunHostCallback cb) {
  const bool character = argDataType(field, cb) == VELUN_TYPE_CHARACTER;
  return character ? fetchBlock(field, VELUN_KIND_TEXT_BLOCK, out, cb, VELUN_KIND_TEXT_LENGTH)
                   : fetchBlock(field, VELUN_KIND_BINARY_BLOCK, out, cb);
}

// The bytes "abc" take 8 bytes: the length 3 in four bytes, the three characters and the closing
// zero.
ValueBlock makeValueBlock(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  ValueBlock block(std::malloc(kBlockHeader + bytes.size() + 1));
  if (block == nullptr) return nullptr;
  const auto n = static_cast<std::uint32_t>(bytes.size());
  char* const bytesAt = static_cast<char*>(block.get());
  std::memcpy(bytesAt, &n, sizeof n);
  // An empty view may have a null data pointer, which memcpy must not be given.
  if (n > 0) std::memcpy(bytesAt + kBlockHeader, bytes.data(), n);
  bytesAt[kBlockHeader + n] = 0;
  return block;
}

bool setBlockValue(int field, int blockKind, std::string_view bytes, VelunHostCallback cb) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max() - kBlockSpare) return false;
  const ValueBlock block = makeValueBlock(bytes);
  if (block == nullptr) return false;
  // The host takes the address of the pointer, so the pointer needs a variable of its own. The
  // block stays owned here and is freed on return.
  void* address = block.get();
  return hostSetText(field, blockKind, &address, cb);
}

}  // namespace velun::ext
