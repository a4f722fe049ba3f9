// Text at the ODBC boundary; see clienttext.h.
#include "odbc/driver/clienttext.h"

#include <cstring>

#include <sql.h>

#include "platform/fileio/cp1252.h"

std::string clientToAnsi(std::string_view client) { return velun::fileio::utf8ToCp1252(client); }

std::string ansiToClient(std::string_view ansi) { return velun::fileio::cp1252ToUtf8(ansi); }

bool takeOdbcString(const unsigned char* text, long length, std::string& out) {
  out.clear();
  if (text == nullptr) return true;
  const char* p = reinterpret_cast<const char*>(text);
  if (length == SQL_NTS) {
    out.assign(p);
    return true;
  }
  if (length < 0) return false;
  out.assign(p, static_cast<std::size_t>(length));
  return true;
}
