// Reading the arguments of the mail functions, with their checks and reports.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "externals/common/entry.h"

namespace velun::qmail {

// The longest text argument (server, address, subject, name, user name, password).
constexpr std::size_t kMaxTextArg = 255;
// The most lines of a recipient list.
constexpr std::size_t kMaxRecipients = 10000;

// What a text argument may hold.
enum class TextRule {
  any,         // any characters
  singleLine,  // no carriage return, line feed or zero byte (it goes into a command or header)
  procedureName,  // empty, or a plain name as the error procedure's (it is run by name)
};

// Reads text argument `n` of at most `maxLength` characters into `out`. A longer text
// reports 505 "Invalid value for <name>"; so does a text that breaks `rule`; an empty text with `required` reports 504 "Must supply a
// <name>". Returns false after a report.
bool readTextArg(const ext::Call& call, unsigned n, const char* name, std::size_t maxLength, bool required,
                 TextRule rule, std::string& out);

// The 16-bit number of argument `n`.
int readNumberArg(const ext::Call& call, unsigned n);

// A recipient argument: one address as text, or an engine list whose first column holds
// one address per line.
struct Recipients {
  bool isList = false;
  std::string text;                // the text as given
  std::vector<std::string> lines;  // the first column of a list, line by line
  bool present() const { return isList || !text.empty(); }
};

// Reads recipient argument `n`. `typeName` is reported with 501 when the argument is
// neither text nor list; `requiredName`, when not null, with 504 when a text is empty.
// The host must describe the argument (else 502). Every address must be a single line
// of at most kMaxTextArg characters (else 505 with `typeName`). An empty line of a list
// reports 1201.
bool readRecipients(const ext::Call& call, unsigned n, const char* typeName, const char* requiredName,
                    Recipients& out);

}  // namespace velun::qmail
