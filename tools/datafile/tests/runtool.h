// Runs one of the data-file tools for a test: its standard output and error together
// in `out`, its exit status as the answer (-1 when it did not exit).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace datafiletest {

inline int runTool(const std::string& command, std::string& out) {
  out.clear();
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace datafiletest
