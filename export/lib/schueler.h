// The student importer of the export program: SRDZS1.TXT into the student file
// DZSN.DAT with its index DZSN.PNT, the student lists of the classes
// (KLALISTN.PNT) and the personal remarks file BEMPERS.DAT.
//
// One line per student, 124 TAB-separated columns, no header line. The columns go
// into the 653-byte student record field by field (the table is in schueler.cpp,
// next to the code that writes it); up to three remark texts are wrapped into
// lines of 74 characters, each line a record of BEMPERS.DAT, and the student
// record keeps each text's line count and line references. BEMPERS.DAT is created
// anew at the start of every import.
//
// Checks, beyond what the record layout asks for:
//   - a line that is empty, has fewer than 123 columns, is too long, or holds a
//     number outside its field's range is skipped; one message at the end lists
//     the skipped lines (title: the program's title);
//   - the student index is checked for room before any remark line of a student is
//     written: a full index gives its message and the rest of the export is not
//     read, so a refused student leaves no remark lines behind;
//   - a remark text with more lines than its references hold (36 for the first
//     text, 16 for a first text of an "RS" or "BS" school, 14 for the second text,
//     4 for the third) keeps its first lines; one message at the end names the
//     students whose texts were cut. The second text has room for 14 lines, not
//     16: the last two of its 16 reference groups share their bytes with columns
//     121 to 124, which are written after it, and a reference cut in half would
//     name a wrong line.
//   - a student whose class is not in the class directory gets the message
//     "Falscher Klassenname: ..." and is not stored (his remark lines written
//     before stay in BEMPERS.DAT, unreferenced); the import goes on;
//   - a class whose list is full gives its message; the student is still stored.
//
// The flag (the run's KeineTextDaten) is set to 0 once BEMPERS.DAT has been
// created and to -1 when SRDZS1.TXT cannot be opened (every file is then closed,
// and neither students nor DZSN.PNT are written). BEMPERS.DAT that cannot be
// created ends the program (EndProgram). After the last line the export is closed
// and deleted, BEMPERS.DAT closed and DZSN.PNT written.
//
// Progress: the status text "Schüler", and after every line the count ("Nr.:  1");
// the window processes pending events after each line whose count is not a
// multiple of 50 (lauf.ereignisse, which may end the program).
#pragma once

#include <cstdint>

#include "export/lib/importer.h"

namespace velun::exportlib {

void ImportSchueler(ExportRun& lauf, int16_t& KeineTextDaten);

}  // namespace velun::exportlib
