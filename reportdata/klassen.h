// Class directory and class lists.
//
// KLAVERN.PNT, one 10-byte entry per class; entry n belongs to class n:
//
//   | offset | width | content                                                |
//   |--------|-------|--------------------------------------------------------|
//   | 0      | 8     | class name, padded with spaces                         |
//   | 8      | 1     | the character whose code is the class number (1..255) |
//   | 9      | 1     | class attribute character                              |
//
// The number of classes is the file length / 10; a length that is not a multiple
// of 10 is a damaged directory.
//
// KLALISTN.PNT, one 464-byte KlassenListeSatz per class (record n = class n). Its
// student list at offset 116 (348 bytes):
//
//   | chars | content                                                      |
//   |-------|--------------------------------------------------------------|
//   | 1-2   | number of students (2-character integer)                      |
//   | 3-4   | a value carried unchanged (codes 255, 0 for a new class)      |
//   | 5-... | one 2-character record number of DZSN.DAT per student, <= 172 |
//
// In memory the directory is KlasseName / KlasseNr / KlasseKz (1..KlassenAnz) of
// MvGlobal; the class being handled has its list in SchuelerListe (1..count).
#pragma once

#include <string_view>
#include <vector>

#include "reportdata/mvglobal.h"

namespace velun::reportdata {

/// Reads KLAVERN.PNT into the class arrays. Ends the program when the file cannot
/// be opened; DataSetError when it holds more than 255 classes or ends inside a
/// class (a cut class is never read as one padded with NUL bytes).
void LeseKlassenVerz(MvGlobal& g);

/// Writes the classes 1..count as records of the directory open as FnrKlaVerz and
/// cuts the file after them, so that no class of an earlier run stays behind.
void SchreibeKlassenVerz(MvGlobal& g, const std::vector<Bytes>& namen, const std::vector<Bytes>& nummern,
                         const std::vector<Bytes>& kennungen, int anzahl);

/// Adds a class: the next class number, its entry in the class arrays, and the
/// KlassenListeSatz buffer (header fields filled by the caller) with an empty
/// student list written as its record of KLALISTN.PNT. CapacityError beyond 255.
void NeueKlasse(MvGlobal& g, std::string_view name, char kennung);

/// Pads `name` in place to 8 characters (cutting longer ones) and returns the first
/// i in 1..anzahl with namen[i] == name, or 0.
int SucheKlasse(Bytes& name, const std::vector<Bytes>& namen, int anzahl);

/// Reads the class record of `klassenNr` into the KlassenListeSatz buffer; returns
/// the count text (chars 1-2) and the carried value (chars 3-4) and fills
/// list[1..count]. DataSetError for a class number without a whole record (none, or
/// one the end of the file cuts off) or a count above 172 or above the list's room.
void LeseKlassenListe(MvGlobal& g, int klassenNr, Bytes& anzahlText, Bytes& wertText, std::vector<Bytes>& liste);

/// Appends the 2-character integer of `satzNr` as list[count + 1] when the count
/// stays within 172; returns false (list unchanged) when the class is full.
bool ListeAnhaengen(int satzNr, int& anzahl, std::vector<Bytes>& liste);

/// Reads the class record (checked as by LeseKlassenListe), puts the count text, the value text and list[1..n]
/// (n = value of the count text) into its student list and writes it back.
void SchreibeKlassenListe(MvGlobal& g, int klassenNr, std::string_view anzahlText, std::string_view wertText,
                          const std::vector<Bytes>& liste);

/// Stores the student in the DZSNSatz buffer, whose number NeuerSatz(DZSN)
/// prepared: appends him to his class's list and inserts him into DZSN.DAT and its
/// index. A class that is not in the directory gives the message "Falscher
/// Klassenname: ..."; the student is then not stored, his prepared number is given
/// back, and the result is false. A full class gives a message too; the student is
/// still stored in DZSN.DAT.
bool OrdneSchuelerEin(MvGlobal& g);

}  // namespace velun::reportdata
