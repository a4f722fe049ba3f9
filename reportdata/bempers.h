// The personal remarks file BEMPERS.DAT: free-text remarks about one student,
// stored as lines of at most 74 characters, one line per 80-byte record.
//
// Line record (BempersSatz, 80 bytes):
//
//   | offset | width | content                                                     |
//   |--------|-------|-------------------------------------------------------------|
//   | 0      | 4     | int32 student number (the owner of the line)                |
//   | 4      | 2     | int16 line number: k for line k of a first text, k + 50     |
//   |        |       | for the other texts                                          |
//   | 6      | 74    | line text without leading spaces, padded with spaces; may   |
//   |        |       | end with CR LF where the remark had a line break             |
//
// Record 1 is the header. Its text holds at characters 1-2 the highest record
// number in use and at 3-4 the first record of the chain of free records (both
// 2-character integers; 0 for no free record). A free record's text holds at
// characters 1-2 the next free record (0 at the end of the chain). A new file's
// header is the integers 1 and 0, 70 spaces, and number fields 0.
//
// A student record lists its remark's lines as line references: per line 3
// characters, the record number as a 2-character integer and "0".
#pragma once

#include <string_view>

#include "reportdata/mvglobal.h"

namespace velun::reportdata {

constexpr int kBempersBreite = 74;

/// Takes the first line of at most `breite` characters from `text`: on return
/// `text` is that line padded with spaces to exactly `breite` characters and
/// `rest` the remaining text. A line ends at the first CR LF within the width
/// (keeping it), else at the last space at or before position breite + 1, else a
/// longer word is cut at the width. Precondition: breite >= 1.
void ZeilenUmbruch(Bytes& text, Bytes& rest, int breite);

/// The lines `ZeilenUmbruch` makes of `text`, in order (at least one).
std::vector<Bytes> Zeilen(std::string_view text, int breite);

/// The header of a new BEMPERS.DAT (record 1).
Bytes BempersKopf();

struct BempersErgebnis {
  int zeilen = 0;          ///< lines stored (the line count the student record keeps)
  bool gekuerzt = false;   ///< the text had more lines than `nummernListe` has room for
};

/// Stores `text` as a personal remark of the student in the DZSNSatz buffer: splits
/// it into lines of `breite`, takes a record for each (from the free chain first,
/// else after the highest in use) and fills `nummernListe` with one line reference
/// per line from its start. The list's length / 3 is the most lines stored; lines
/// beyond are not stored and `gekuerzt` says so. `ersterText` numbers the lines
/// from 1, else from 51. A free chain that leaves the file, runs into the header or
/// into itself is dropped (the header then names no free record) and new records
/// are taken instead. DataSetError when the file cannot grow (record 32767) or its
/// header is damaged.
BempersErgebnis SchreibeBempers(MvGlobal& g, std::string_view text, Bytes& nummernListe, bool ersterText,
                                int breite = kBempersBreite);

/// Reads a personal remark of the student in the DZSNSatz buffer: `anzahl` line
/// references at the start of `referenzen` (3 characters apart). Each line that
/// belongs to the student is appended trimmed, followed by one space unless the
/// text then ends with LF. A line of another student, a reference outside the
/// file or to a line record the end of the file cuts off, and a count above the
/// room of `referenzen` each show the message
/// "Datei der Persönlichen Bemerkungen defekt!" and are left out.
Bytes LesePersBemerkung(MvGlobal& g, int anzahl, std::string_view referenzen);

}  // namespace velun::reportdata
