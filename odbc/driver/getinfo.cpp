// SQLGetInfo; see getinfo.h.
#include "odbc/driver/getinfo.h"

#include <algorithm>
#include <iterator>

#include "odbc/driver/clienttext.h"
#include "odbc/driver/copyout.h"
#include "odbc/driver/driverload.h"
#include "odbc/driver/drivertexts.h"

namespace {

// Every type the driver answers, in ascending order. Types not here (among them
// SQL_DRIVER_HDBC, _HENV, _HSTMT, _HLIB, _HDESC, SQL_ODBC_VER, SQL_DM_VER,
// SQL_ODBC_SAG_CLI_CONFORMANCE and the SQL_CONVERT_W* types) are refused.
constexpr infoEntry infoTable[] = {
    {0, infoKind::word16, 0, nullptr},
    {1, infoKind::word16, 0, nullptr},
    {2, infoKind::dataSource, 0, nullptr},
    {6, infoKind::driverFile, 0, nullptr},
    {7, infoKind::textId, drivertext::driverVersion, nullptr},
    {8, infoKind::word32, 1, nullptr},
    {9, infoKind::word16, 1, nullptr},
    {11, infoKind::text, 0, "N"},
    {13, infoKind::text, 0, ""},
    {14, infoKind::text, 0, "\\"},
    {15, infoKind::word16, 0, nullptr},
    {16, infoKind::databaseName, 0, nullptr},
    {17, infoKind::textId, drivertext::productName, nullptr},
    {18, infoKind::textId, drivertext::dbmsVersion, nullptr},
    {19, infoKind::text, 0, "Y"},
    {20, infoKind::text, 0, "N"},
    {21, infoKind::text, 0, "N"},
    {22, infoKind::word16, 0, nullptr},
    {23, infoKind::word16, 0, nullptr},
    {24, infoKind::word16, 0, nullptr},
    {25, infoKind::text, 0, "Y"},
    {26, infoKind::word32, 0, nullptr},
    {27, infoKind::text, 0, "Y"},
    {28, infoKind::word16, 3, nullptr},
    {29, infoKind::text, 0, " "},
    {30, infoKind::word16, 255, nullptr},
    {31, infoKind::word16, 0, nullptr},
    {32, infoKind::word16, 255, nullptr},
    {33, infoKind::word16, 0, nullptr},
    {34, infoKind::word16, 255, nullptr},
    {35, infoKind::word16, 255, nullptr},
    {36, infoKind::text, 0, "N"},
    {37, infoKind::text, 0, "N"},
    {38, infoKind::text, 0, "Y"},
    {39, infoKind::text, 0, ""},
    {40, infoKind::text, 0, ""},
    {41, infoKind::text, 0, "."},
    {42, infoKind::text, 0, ""},
    {43, infoKind::word32, 0, nullptr},
    {44, infoKind::word32, 1, nullptr},
    {45, infoKind::textId, drivertext::tableTerm, nullptr},
    {46, infoKind::word16, 0, nullptr},
    {47, infoKind::textId, drivertext::userName, nullptr},
    {48, infoKind::word32, 0, nullptr},
    {49, infoKind::word32, 0x58ed5f, nullptr},
    {50, infoKind::word32, 0x2010, nullptr},
    {51, infoKind::word32, 0, nullptr},
    {52, infoKind::word32, 0, nullptr},
    {53, infoKind::word32, 0, nullptr},
    {54, infoKind::word32, 0, nullptr},
    {55, infoKind::word32, 0, nullptr},
    {56, infoKind::word32, 0, nullptr},
    {57, infoKind::word32, 0, nullptr},
    {58, infoKind::word32, 0, nullptr},
    {59, infoKind::word32, 0, nullptr},
    {60, infoKind::word32, 0, nullptr},
    {61, infoKind::word32, 0, nullptr},
    {62, infoKind::word32, 0, nullptr},
    {63, infoKind::word32, 0, nullptr},
    {64, infoKind::word32, 0, nullptr},
    {65, infoKind::word32, 0, nullptr},
    {66, infoKind::word32, 0, nullptr},
    {67, infoKind::word32, 0, nullptr},
    {68, infoKind::word32, 0, nullptr},
    {69, infoKind::word32, 0, nullptr},
    {70, infoKind::word32, 0, nullptr},
    {71, infoKind::word32, 0, nullptr},
    {72, infoKind::word32, 0, nullptr},
    {73, infoKind::text, 0, "N"},
    {74, infoKind::word16, 2, nullptr},
    {75, infoKind::word16, 0, nullptr},
    {77, infoKind::text, 0, "03.00"},
    {78, infoKind::word32, 0, nullptr},
    {79, infoKind::word32, 0, nullptr},
    {80, infoKind::word32, 0, nullptr},
    {81, infoKind::word32, 11, nullptr},
    {82, infoKind::word32, 0, nullptr},
    {83, infoKind::word32, 0, nullptr},
    {84, infoKind::word16, 2, nullptr},
    {85, infoKind::word16, 1, nullptr},  // SQL_NULL_COLLATION: SQL_NC_LOW, nulls first ascending
    {86, infoKind::word32, 0, nullptr},
    {87, infoKind::text, 0, "N"},
    {88, infoKind::word16, 3, nullptr},
    {89, infoKind::text, 0, ""},
    {90, infoKind::text, 0, "N"},
    {91, infoKind::word32, 0, nullptr},
    {92, infoKind::word32, 0, nullptr},
    {93, infoKind::word16, 3, nullptr},
    {94, infoKind::text, 0, ""},
    {95, infoKind::word32, 0, nullptr},
    {96, infoKind::word32, 0, nullptr},
    {97, infoKind::word16, 0, nullptr},
    {98, infoKind::word16, 0, nullptr},
    {99, infoKind::word16, 9, nullptr},  // SQL_MAX_COLUMNS_IN_ORDER_BY: an ordering takes nine
    {100, infoKind::word16, 0, nullptr},
    {101, infoKind::word16, 0, nullptr},
    {102, infoKind::word32, 0, nullptr},
    {103, infoKind::text, 0, "N"},
    {104, infoKind::word32, 0, nullptr},
    {105, infoKind::word32, 0, nullptr},
    {106, infoKind::word16, 0, nullptr},
    {107, infoKind::word16, 0, nullptr},
    {108, infoKind::word32, 0, nullptr},
    {109, infoKind::word32, 0, nullptr},
    {110, infoKind::word32, 0, nullptr},
    {111, infoKind::text, 0, "N"},
    {112, infoKind::word32, 0, nullptr},
    {113, infoKind::text, 0, "N"},
    {114, infoKind::word16, 0, nullptr},
    {115, infoKind::word32, 3, nullptr},
    {116, infoKind::word16, 0, nullptr},
    {117, infoKind::word32, 0, nullptr},
    {118, infoKind::word32, 0, nullptr},
    {119, infoKind::word32, 0, nullptr},
    {120, infoKind::word32, 0, nullptr},
    {121, infoKind::word32, 0, nullptr},
    {123, infoKind::word32, 0, nullptr},
    {124, infoKind::word32, 0, nullptr},
    {127, infoKind::word32, 0, nullptr},
    {128, infoKind::word32, 0, nullptr},
    {129, infoKind::word32, 0, nullptr},
    {130, infoKind::word32, 0, nullptr},
    {131, infoKind::word32, 0, nullptr},
    {132, infoKind::word32, 0, nullptr},
    {133, infoKind::word32, 0, nullptr},
    {134, infoKind::word32, 0, nullptr},
    {136, infoKind::word32, 0, nullptr},
    {137, infoKind::word32, 0, nullptr},
    {138, infoKind::word32, 0, nullptr},
    {139, infoKind::word32, 0, nullptr},
    {140, infoKind::word32, 0, nullptr},
    {141, infoKind::word32, 0, nullptr},
    {142, infoKind::word32, 0, nullptr},
    {143, infoKind::word32, 0, nullptr},
    {144, infoKind::word32, 0, nullptr},
    {145, infoKind::word32, 0, nullptr},
    {146, infoKind::word32, 1, nullptr},
    {147, infoKind::word32, 0, nullptr},
    {148, infoKind::word32, 0, nullptr},
    {149, infoKind::word32, 0x20040, nullptr},
    {150, infoKind::word32, 0, nullptr},
    {151, infoKind::word32, 0, nullptr},
    {152, infoKind::word32, 1, nullptr},
    {153, infoKind::word32, 0, nullptr},
    {154, infoKind::word32, 3, nullptr},
    {155, infoKind::word32, 0, nullptr},
    {156, infoKind::word32, 0, nullptr},
    {157, infoKind::word32, 0, nullptr},
    {158, infoKind::word32, 0, nullptr},
    {159, infoKind::word32, 0, nullptr},
    {160, infoKind::word32, 0x1e00, nullptr},
    {161, infoKind::word32, 0, nullptr},
    {162, infoKind::word32, 0, nullptr},
    {163, infoKind::word32, 0, nullptr},
    {164, infoKind::word32, 6, nullptr},
    {165, infoKind::word32, 0, nullptr},
    {166, infoKind::word32, 0, nullptr},
    {167, infoKind::word32, 0, nullptr},
    {168, infoKind::word32, 0, nullptr},
    {169, infoKind::word32, 31, nullptr},
    {170, infoKind::word32, 0, nullptr},
    {172, infoKind::word32, 0, nullptr},
    {10000, infoKind::text, 0, ""},
    {10001, infoKind::word32, 0, nullptr},
    {10002, infoKind::text, 0, "N"},
    {10003, infoKind::text, 0, "N"},
    {10004, infoKind::text, 0, ""},
    {10005, infoKind::word16, 128, nullptr},
    {10021, infoKind::word32, 0, nullptr},
    {10022, infoKind::word32, 0, nullptr},
};

// Compile-time check that compares each entry's type with the one before it. The test is strict,
// so a repeated type fails as well as a misplaced one, while gaps are fine: 74, 75, 77 passes, but
// 74, 77, 75 or 75, 77, 77 answers false.
constexpr bool ascending() {
  // Starts at 1 because each step looks back at i - 1; starting at 0 would wrap the unsigned index
  // and read outside the table.
  for (std::size_t i = 1; i < std::size(infoTable); ++i)
    if (infoTable[i - 1].type >= infoTable[i].type) return false;
  return true;
}
// findInfo searches by halves and would miss entries of a table out of order, with no sign at run
// time. A row put in the wrong place therefore stops the build here.
static_assert(ascending(), "the information table must be in ascending order");

}  // namespace

// Binary search over the table. The result points into the constant table itself, so it stays
// valid for the life of the module and the caller must not free it.
const infoEntry* findInfo(std::uint16_t type) noexcept {
  const auto* end = std::end(infoTable);
  // lower_bound gives the first entry whose type is not less than the one asked for, which need
  // not be the type itself. For 49 it is the entry of 49; for 76, which has no row, it is the
  // entry of 77; for anything above 10022 it is the end.
  const auto* it = std::lower_bound(std::begin(infoTable), end, type,
                                    [](const infoEntry& e, std::uint16_t t) { return e.type < t; });
  // The end is tested first because it must not be dereferenced. The comparison then turns a near
  // miss into null: asked for 76, the search stands on 77, and 77 != 76 refuses the type.
  return it != end && it->type == type ? it : nullptr;
}

// Looks the type up and answers by the entry's kind. The two integer kinds write through the value
// pointer and return at once; the other kinds only choose a text, which the single copy at the end
// hands out, so length and truncation are handled in one place for all of them.
odbcResult getInfo(odbcConn& conn, std::uint16_t type, void* value, std::int16_t bufferLength,
                   std::int16_t* lengthPtr) {
  const infoEntry* e = findInfo(type);
  // A refused type returns before anything is written, so the caller's value and length keep what
  // they held.
  if (e == nullptr) {
    conn.postDiag("HYC00", drivertext::invalidInfoType);
    return odbcResult::error;
  }
  std::string text;
  switch (e->kind) {
    // Exactly two bytes are written, whatever bufferLength says. The narrowing loses nothing as
    // long as a word16 row stays below 65536; the largest in the table is 255.
    case infoKind::word16:
      *static_cast<std::uint16_t*>(value) = static_cast<std::uint16_t>(e->number);
      // The length pointer is optional for integer answers, so it is tested before each write.
      if (lengthPtr != nullptr) *lengthPtr = 2;
      return odbcResult::success;
    // Four bytes are written here, so the kind of a row decides how much of the caller's memory is
    // touched. Type 49 needs this kind: its 0x58ed5f would lose its upper part in 16 bits.
    // Changing a row's kind changes what the client must provide.
    case infoKind::word32:
      *static_cast<std::uint32_t*>(value) = e->number;
      if (lengthPtr != nullptr) *lengthPtr = 4;
      return odbcResult::success;
    case infoKind::text:
      // The row must hold a text that is not null, since a std::string cannot be assigned from a
      // null pointer. A row with nothing to say uses "" and yields an answer of length 0.
      text = e->text;
      break;
    // For this kind the number is not an answer but the id of a text in the string table. The text
    // is converted to the client's character set before it goes out.
    case infoKind::textId:
      text = ansiToClient(driverText(static_cast<int>(e->number)));
      break;
    case infoKind::dataSource:
      // No conversion here or for the path: connect keeps both as the client or the ODBC
      // configuration gave them, unlike the user name and password, which it stores in the
      // engine's set.
      text = conn.dsn;
      break;
    case infoKind::databaseName:
      // The path stays in the connection after a disconnect, so this still answers the last file
      // used. It is replaced by the next connect or by the values entered in the logon dialog.
      text = conn.path;
      break;
    case infoKind::driverFile:
      text = driverModuleFileName();
      break;
  }
  bool truncated = false;
  // The connection is passed along so that the copy can post its truncation warning on it;
  // truncated then only selects the return code.
  copyOutString16(text, static_cast<char*>(value), bufferLength, lengthPtr, truncated, &conn);
  return truncated ? odbcResult::successWithInfo : odbcResult::success;
}
