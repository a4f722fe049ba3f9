// Typed wrappers around the host callback, one per callback code (see hostabi.h for
// the codes and what each passes). Plug-ins never call the variadic callback directly:
// these wrappers pass the right C types for every argument.
//
// Every wrapper takes the callback last. None throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "externals/common/hostabi.h"

namespace velun::ext {

// Size of a length-prefixed text buffer and the most characters it carries.
constexpr std::size_t kPascalBufferSize = 256;
constexpr std::size_t kPascalMaxChars = 254;

// Builds a length-prefixed text: a length byte, the characters, a zero. A text longer
// than 254 characters is cut to its first 254. `dest` has kPascalBufferSize bytes.
void toPascalString(std::string_view source, unsigned char* dest);

// Truncates a double toward zero into a 32-bit integer. Values outside the 32-bit range
// saturate; NaN gives 0 (the engine never hands over NaN, but a plug-in must not read
// undefined behaviour into it).
std::int32_t doubleToInt32(double value);

bool hostStopFlag(VelunHostCallback cb);
void hostUpdateWorkingMessage(std::int16_t count, VelunHostCallback cb);
void hostCloseWorkingMessage(VelunHostCallback cb);
void hostOpenWorkingMessage(std::string_view text, VelunHostCallback cb);
bool hostBreakRequested(VelunHostCallback cb);
void hostYield(VelunHostCallback cb);
void hostMessageBox(std::string_view text, VelunHostCallback cb);

// Field number of a named field, 0 when there is none.
std::int16_t hostFindField(std::string_view name, VelunHostCallback cb);

// The number value of a field, truncated toward zero to 32 bits (0 when the host does
// not answer).
std::int32_t hostGetNumber(int field, VelunHostCallback cb);
// The raw double of a field; false when the host does not answer.
bool hostGetDouble(int field, double* out, VelunHostCallback cb);

// Sets a field from data of a given kind (VELUN_KIND_TEXT: const char*, VELUN_KIND_DATE:
// three int16_t, VELUN_KIND_TIME: two int16_t, VELUN_KIND_TEXT_BLOCK / BINARY_BLOCK:
// address of a block handle).
bool hostSetText(int field, int kind, const void* data, VelunHostCallback cb);
// The 16-bit number path: numeric results lie between -32768 and 32767.
bool hostSetNumber(int field, std::int16_t value, VelunHostCallback cb);
// The full 32-bit path, used for results that are lengths or counts.
bool hostSetNumber32(int field, std::int32_t value, VelunHostCallback cb);

// Code 38: the value of a field as the kind says (hostabi.h). Returns the host's answer
// (1 when it wrote the value).
std::int32_t hostGetValue(int field, int kind, std::int32_t maxLength, void* destination,
                          VelunHostCallback cb);

std::int32_t hostGetListCellValue(int list, int columnField, int kind, void* destination,
                                  std::int32_t line, std::int32_t maxLength,
                                  VelunHostCallback cb);
bool hostGetListNumber(int list, int field, double* out, VelunHostCallback cb);
bool hostSetListCellText(int list, std::int32_t line, int columnField, int kind,
                         const void* data, VelunHostCallback cb);
bool hostSetListCellNumber(int list, std::int32_t line, int columnField, double value,
                           VelunHostCallback cb);
bool hostListOp(int operation, int list, std::int32_t data, VelunHostCallback cb);

// Has the engine run a procedure call text ("name(arguments)"). The text reaches the
// host as a length-prefixed text, so at most 254 characters of it.
bool hostExecute(std::string_view callText, VelunHostCallback cb);

std::int16_t hostGetListInfo(VelunListInfoRecord* record, VelunHostCallback cb);
std::int16_t hostVariable(VelunVariableRecord* record, VelunHostCallback cb);
std::int16_t hostFunctionNumber(VelunHostCallback cb);
VelunRequestRecord* hostRequestRecord(VelunHostCallback cb);
// Comma-separated column names into `buffer` of `size` bytes (at most size-1 characters
// and a zero).
bool hostGetColumnNames(int listOrField, char* buffer, std::size_t size, VelunHostCallback cb);
bool hostCalculate(std::string_view calculation, int field, VelunHostCallback cb);
// Cell "(column,line)" or a list property such as "$linecount".
std::int32_t hostGetListCell(int list, int kind, std::int32_t maxLength, std::string_view cellName,
                             void* destination, VelunHostCallback cb);
bool hostSetListCell(int list, int kind, std::string_view cellName, const void* data,
                     VelunHostCallback cb);
void hostGetArgInfo(VelunArgInfoRecord* record, VelunHostCallback cb);

}  // namespace velun::ext
