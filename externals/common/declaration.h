// Function declarations of the externals and the answers to the host's describe
// (message 3) and flag (message 4) requests.
//
// A declaration is the function's name, its parameter list in parentheses, for a
// function with a result an equals sign and the result's name, then a colon and a
// numeric identifier:
//     "HTTPOpen(hostname[,port])=Socket:259712615"
//     "UUEncode(stream):1531222431"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "externals/common/hostabi.h"

namespace velun::ext {

struct Declaration {
  std::string name;        // text before the first "("
  std::string parameters;  // from the first "(" to the last ")" before the ":", inclusive
  std::string resultName;  // between "=" and ":", empty when the function has no result
  std::string identifier;  // the digits after the last ":"
};

// Parses a declaration; false when it lacks a name, the parentheses or the identifier.
bool parseDeclaration(std::string_view text, Declaration& out);

// The answers an external gives from its own declaration string: the characters from
// the first "(" to the last ")" inclusive, and those between the first "=" and the
// following ":". Empty when they are not found.
std::string declarationParameterText(std::string_view declaration);
std::string declarationResultName(std::string_view declaration);

// Accessors of the request record (layouts in hostabi.h). `variant` is
// VELUN_VARIANT_CURRENT or VELUN_VARIANT_OLDER.
std::int16_t requestItem(const VelunRequestRecord& record, int variant);
void setRequestItem(VelunRequestRecord& record, int variant, std::int16_t item);
// Writes the answer text (at most 255 characters); the current layout also clears or
// sets the not-available byte.
void setRequestAnswer(VelunRequestRecord& record, int variant, std::string_view text,
                      bool notAvailable = false);
std::string requestAnswer(const VelunRequestRecord& record, int variant);
bool requestNotAvailable(const VelunRequestRecord& record);
void setRequestNotAvailable(VelunRequestRecord& record, bool value);
std::int16_t requestFlag(const VelunRequestRecord& record);
void setRequestFlag(VelunRequestRecord& record, std::int16_t flag);

// Messages 3 and 4 of the current layout: for message 3 the record's item 5 receives
// `parameterText`, item 6 `resultName`; for message 4 the flag is written. Does nothing
// when the host has no request record.
void answerDeclaration(int message, std::int16_t flag, const char* resultName,
                       const char* parameterText, VelunHostCallback cb);

// Messages 3 and 4 of the older layout, answered from the declaration string: item 5
// gets "Parms: " and the text from the first "(" of the declaration cut at its first
// ":", item 6 always "Return Code :"; the flag is always 1.
void answerDeclarationOlder(int message, std::string_view declaration, VelunHostCallback cb);

}  // namespace velun::ext
