/*
 * Finds files whose names are spelt in another case. resolveCase walks a path component by
 * component, listing a folder only where the exact spelling is missing and comparing its entries
 * with sameNameNoCase. The existence test and the deletion both resolve the name first and then
 * act on the result.
 */
#include "platform/fileio/names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace velun::fileio {
namespace {

// Decodes one UTF-8 character at s[i]; on a malformed byte returns that byte.
char32_t nextChar(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == 0xC3 && i + 1 < s.size()) {
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    if ((d & 0xC0) == 0x80) {
      i += 2;
      // The second byte carries the low six bits: C3 84 gives 0xC0 + 0x04 = 0xC4. Characters with
      // another lead byte are returned byte by byte.
      return 0xC0 + (d & 0x3F);
    }
  }
  ++i;
  return c;
}

char32_t fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // 0xD7 is the multiplication sign; adding 32 would equate it with the division sign 0xF7.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}

bool existsNoFollow(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

bool sameNameNoCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (fold(nextChar(a, i)) != fold(nextChar(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

std::filesystem::path resolveCase(const std::filesystem::path& p) {
  if (p.empty() || existsNoFollow(p)) return p;
  std::filesystem::path out;
  bool searching = true;
  for (const auto& part : p) {
    if (!searching || part == "/" || part == "." || part == ".." || part.empty()) {
      out /= part;
      continue;
    }
    std::filesystem::path candidate = out / part;
    if (existsNoFollow(candidate)) {
      out = candidate;
      continue;
    }
    std::error_code ec;
    // A folder that cannot be listed sets ec, which skips the loop and counts as no match.
    std::filesystem::directory_iterator it(out.empty() ? std::filesystem::path(".") : out, ec);
    std::string best;
    const std::string want = part.string();
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (sameNameNoCase(name, want) && (best.empty() || name < best)) best = name;
    }
    if (best.empty()) {
      // Nothing can be found below a missing component, so the remaining parts are only appended.
      searching = false;
      out = candidate;
    } else {
      out /= best;
    }
  }
  return out;
}

bool fileExistsNoCase(const std::filesystem::path& p) {
  struct stat st;
  std::filesystem::path r = resolveCase(p);
  // stat follows links, so a link to a regular file counts as a file here.
  return ::stat(r.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool deleteFileNoCase(const std::filesystem::path& p) {
  std::filesystem::path r = resolveCase(p);
  struct stat st;
  if (::lstat(r.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(r.c_str()) == 0;
}

}  // namespace velun::fileio
