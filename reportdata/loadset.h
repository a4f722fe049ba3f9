// Loading a returned data set for the import program, and the remark-text helpers
// only the import program uses.
//
// A returned data set comes from outside and is not trusted: every count, class
// number, record number and position read from it is checked before use, and a
// value out of its bounds gives a DataSetError with a German message.
//
// Remark texts (BemerkSatz) have four variants of 160 characters: 1 and 2 the
// male and female form, 3 and 4 the male and female form after a punctuation mark
// or when the marker ">" asks for them. Placeholders in them: "*****" the
// student's first name, "+++++" the student's name with form of address and
// titles. The forms of address are group "012" of the code table SCHL.DAT; the
// text "keine" means none.
#pragma once

#include <string_view>

#include "reportdata/mvglobal.h"

namespace velun::reportdata {

/// Opens the always-open files of the set in the data folder, reads the school
/// record, the class directory and the index files (SCHL.PNT from the program
/// folder) into `g`, checks the directory against the class lists
/// (PruefeKlassenVerz), cross-checks the class lists (PruefeKlassenListen) and
/// sets `flag` to 0. DataSetError for a set that breaks its format; EndProgram when a
/// file cannot be opened and the box is cancelled.
void LadeDaten(MvGlobal& g, int16_t& flag);

/// The class directory against the class lists (listcheck.h): DataSetError naming
/// every entry that carries another class number than its own or the name of an
/// earlier entry, and every class record that no entry leads to (a directory
/// shorter than the lists), so that such a set is refused when it is read: its
/// classes would hand over the students of another class under their name. An
/// entry whose class record is missing or cut off is left to the read that needs
/// it. Precondition: the class directory is read.
void PruefeKlassenVerz(MvGlobal& g);

/// The class lists of the directory's classes against the live students of
/// DZSN.PNT (listcheck.h): DataSetError naming every student that a list names
/// twice, that two classes list, that the list of another class than his own
/// names, or that no list names, so that such a set is
/// refused when it is read and none of it is handed over. A student left out of a
/// full class (172 students) is no damage: the export program stored him without
/// a place in the list and said so. A class record or student record that the file
/// cuts off or lacks is left to the read that needs it. Precondition: the class
/// directory and DZSN.PNT are read.
void PruefeKlassenListen(MvGlobal& g);

/// The remark text whose record number stands at `position` of the Bemerk index,
/// in the variant for the student in the DZSNSatz buffer (rules in loadset.cpp),
/// trimmed. `vorher` is the last character of the preceding remark text,
/// `markierung` the entry's marker ("<", ">" or another character).
Bytes HoleBemerkText(MvGlobal& g, int position, std::string_view vorher, std::string_view markierung);

/// Replaces the first placeholder of `text` for the student in the DZSNSatz
/// buffer ("+++++" wins over "*****"); a genitive "s" after a name ending in s, x
/// or z becomes an apostrophe.
void ErsetzePlatzhalter(MvGlobal& g, Bytes& text);

/// Replaces the first "/" of `text` by "-" (in place) and returns the result.
Bytes ErsetzeSchraegstrich(Bytes& text);

/// Reads student record `nr` of DZSN.DAT into the DZSNSatz buffer after checking
/// that the record exists.
void LeseSchueler(MvGlobal& g, int nr);

}  // namespace velun::reportdata
