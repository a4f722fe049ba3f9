// Argument access of the externals: the argument count, text and number arguments with
// their checks, the kind of an argument and fetching whole values.
//
// During a call argument n (from 1) is field 210 + n and field 210 holds the count.
// Reports go through reportWebError with the name of the function being called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "externals/common/entry.h"
#include "externals/common/hostabi.h"

namespace velun::ext {

constexpr int argField(unsigned n) { return VELUN_FIELD_ARG1 + static_cast<int>(n) - 1; }

// The number of arguments of the current call.
int hostArgCount(VelunHostCallback cb);

// Reads field 210; outside [minimum, maximum] reports 503 "Incorrect number of
// arguments" and returns false.
bool checkArgCount(std::string_view functionName, int minimum, int maximum, VelunHostCallback cb);

// Reads a field as text (kind 2) into `buffer` of maxLength bytes (at most maxLength-1
// characters and a zero). With `required` set an empty text returns false and, with
// `report` set, reports 504 "Must supply a %s (arg %u)".
bool getTextArg(int field, std::string_view functionName, const char* argName, unsigned argNumber,
                std::size_t maxLength, char* buffer, bool required, bool report,
                VelunHostCallback cb);

// Stores the low 16 bits of the field's number, as a signed number, in `destination`
// (70000 reads as 4464). Always true.
bool getNumberArg(int field, std::string_view functionName, const char* argName,
                  unsigned argNumber, std::int16_t* destination, VelunHostCallback cb);

// The kind of a field as the list-information request (code 45) reports it.
struct ArgDescription {
  bool answered = false;  // the host could describe the field
  std::int16_t kind = 0;  // VELUN_LISTINFO_*
};
ArgDescription describeArg(int field, VelunHostCallback cb);

// The data type of a field as the argument-information request (code 63) reports it
// (VELUN_TYPE_*).
std::int16_t argDataType(int field, VelunHostCallback cb);

// Result of fetching a whole value.
enum class Fetch { ok, noValue, noMemory };

// The length of a value (kind 11); false when the host does not answer.
bool valueLength(int field, std::uint32_t* length, VelunHostCallback cb);

// A character value as text: its length (kind 11), then the text (kind 2).
Fetch fetchText(int field, std::string& out, VelunHostCallback cb);

// A value through a block: its length (kind 11, or kind 4 when `lengthKind` says so),
// then the block (kind 8 for character, 10 for binary). The block is allocated zero-
// filled with 80 bytes to spare, as the host protocol asks, and freed here.
Fetch fetchBlock(int field, int blockKind, std::string& out, VelunHostCallback cb,
                 int lengthKind = VELUN_KIND_LENGTH);

// Argument `n` of the call whole through a block of `blockKind` (fetchBlock). Reports
// 1010 (no memory) or 502 (no value) with the function's name and returns false on
// failure.
bool fetchArgBlock(const Call& call, unsigned n, int blockKind, std::string& out);

// A value of any data type whole: a character value through a text block with its
// length of kind 4, any other through a binary block.
Fetch fetchTextOrBinary(int field, std::string& out, VelunHostCallback cb);

// A value block as the host takes it: a 32-bit length, the bytes and a zero, in memory
// from malloc. The host is given the address of the pointer.
struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};
using ValueBlock = std::unique_ptr<void, FreeBlock>;
// Null when the memory cannot be had or `bytes` holds more than a 32-bit length counts
// (callers check their own, smaller bound first).
ValueBlock makeValueBlock(std::string_view bytes);

// Sets a field to a text (kind 2). The host takes the text up to its first zero byte.
bool setTextValue(int field, std::string_view text, VelunHostCallback cb);

// Sets a field through a block (kind 8 character, 10 binary) holding a 32-bit length,
// the bytes and a zero. False when the block cannot be allocated or the host refuses.
bool setBlockValue(int field, int blockKind, std::string_view bytes, VelunHostCallback cb);

}  // namespace velun::ext
