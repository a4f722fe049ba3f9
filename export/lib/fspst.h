// The subject-list importer of the export program: FSPST.TXT into FspSt.DAT and
// its index FspSt.PNT.
//
// One line per subject list, 122 TAB-separated columns, no header line:
//
//   | column              | FspSt record (354 bytes)       | conversion          |
//   |---------------------|--------------------------------|---------------------|
//   | 4(k-1)+1, k = 1..30 | 4 + 10(k-1), 3 characters      | text, first code    |
//   | 4(k-1)+2            | 7 + 10(k-1), int16             | 1 for "JA", else 0  |
//   | 4(k-1)+3            | 9 + 10(k-1), int16             | 1 for "JA", else 0  |
//   | 4(k-1)+4            | 11 + 10(k-1), 3 characters     | text, second code   |
//   | 121                 | 1, 3 characters                | text, the key       |
//   | 122                 | 304, 50 characters             | text, the name      |
//
// Offset 0 is a blank (record in use). "JA" is compared exactly. Lines are checked
// as by the other importers (importer.h): an empty line or one with fewer than 121
// columns is skipped and listed in one message at the end; a full index stops the
// import with a message. After the last line the export is closed and deleted and
// FspSt.PNT written. The flag is set to 0 at the start and to -1 when FSPST.TXT
// cannot be opened (every file is then closed).
#pragma once

#include <cstdint>

#include "export/lib/importer.h"

namespace velun::exportlib {

void ImportFspSt(ExportRun& lauf, int16_t& KeineTextDaten);

}  // namespace velun::exportlib
