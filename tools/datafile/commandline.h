// The command lines of the data-file tools: how a bad one is answered.
#pragma once

#include <cstdio>
#include <string>

// The exit status of a bad command line.
inline constexpr int exitBadCommandLine = 1;

// Names what is wrong ("<program>: <problem>", when there is something to name), then
// prints the usage, both on standard error; the exit status to end with.
inline int badCommandLine(const char* program, const char* usage, const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
  std::fputs(usage, stderr);
  return exitBadCommandLine;
}
