// Keys, record numbers, keyed insertion and lookup through the sorted index files.
//
// A key is built from fields of a record and normalised (`SchluesselNorm`); keys
// compare bytewise. Key texts before normalisation:
//
// | file / index   | key                                                            |
// |----------------|----------------------------------------------------------------|
// | DZSN           | surname (5,30) rtrimmed, " ", first name (89,20) rtrimmed       |
// | Faecher        | code (1,3) as stored, code 2 (4,3) rtrimmed                     |
// | FspSt          | code (1,3) rtrimmed                                             |
// | FTexte         | field (4,3) as stored, field (1,3) rtrimmed                     |
// | SCHL           | group (1,3) as stored, code (4,20) rtrimmed                     |
// | Trenn          | word (1,30) as stored                                           |
// | ZForm          | form name (1,10) as stored                                      |
// | Bemerk.PNT     | key 2 (7,6) as stored, key 1 (1,6) as stored                    |
// | BemerkSl.PNT   | key 1 (1,6) as stored                                           |
//
// Adding a record: the caller fills the file's record buffer, calls `NeuerSatz`
// (which prepares the record number at index position live count + 1, reusing a
// freed number first) and then `FuegeEin` (which writes the record and moves its
// number to its place in key order). A record whose number was prepared but which
// is then not stored gives its number back with `GibSatzNummerZurueck`, so the
// index never holds a stray positive entry after the live ones.
//
// A key equal to keys already present goes after them: equal keys keep the order
// in which they were added, and every live number stands in the index once.
#pragma once

#include <string_view>

#include "reportdata/mvglobal.h"

namespace velun::reportdata {

/// The cp1252 text upper-cased as the system's upper-casing does it ("ß" stays).
Bytes Gross(std::string_view text);

/// Upper-cases (cp1252 letters; "ß" stays) and then writes Ä, Ö, Ü, ß as AE, OE,
/// UE, SS.
Bytes& SchluesselNorm(Bytes& text);

/// The normalised key of `satz` for the index of `d`.
Bytes Schluessel(Datei d, const Satz& satz);

Bytes SchluesselDZSN(const Satz& s);
Bytes SchluesselFaecher(const Satz& s);
Bytes SchluesselFspSt(const Satz& s);
Bytes SchluesselFTexte(const Satz& s);
Bytes SchluesselSchl(const Satz& s);
Bytes SchluesselTrenn(const Satz& s);
Bytes SchluesselZForm(const Satz& s);
Bytes SchluesselBemerk(const Satz& s);
Bytes SchluesselBemerkSl(const Satz& s);

/// Prepares the number of the next new record of `d` and returns it; it waits at
/// index position live count + 1 (held in `pos`). CapacityError when the index is
/// full. Writes nothing to any file.
int NeuerSatz(MvGlobal& g, Datei d);

/// Gives the number prepared by `NeuerSatz` back as a freed entry (for a record
/// that is then rejected). Does nothing when no number is waiting.
void GibSatzNummerZurueck(MvGlobal& g, Datei d);

/// Writes the record buffer of `d` as the record prepared by `NeuerSatz` and
/// inserts its number into the index in key order. Precondition: `NeuerSatz(g, d)`
/// was called and nothing else touched the index since. On return the live count is
/// one higher and `pos` is the new entry's position. The buffer is unchanged.
void FuegeEin(MvGlobal& g, Datei d);

/// Inserts the record number held in the Bemerk index's `pos` into the BemerkSl
/// index in the order of `SchluesselBemerkSl`, the record being in the BemerkSatz
/// buffer; Bemerk.DAT must be open as `FnrBemerk`.
void FuegeEinBemerkSl(MvGlobal& g);

/// Writes the index array of `d` to its ".PNT" file: the slot count's entries (for
/// BemerkSl the live count's). A count of 0 leaves any existing file as it is.
void SchreibePnt(MvGlobal& g, Datei d);

/// Reads the ".PNT" file of `d` (created empty when missing): slot count = length
/// / 2 rounded half to even; live count = the last position holding a number above
/// 0 (unchanged when there is none); for BemerkSl the live count is the slot count.
/// DataSetError when the file has more entries than the array holds.
void LesePnt(MvGlobal& g, Datei d);

/// The first index position of the code table whose key begins with the normalised
/// `such` (normalised in place), or 0.
int SucheSchl(MvGlobal& g, Bytes& such);

// Names of the individual procedures, for the programs that call them so.
inline int NeuerSatzDZSN(MvGlobal& g) { return NeuerSatz(g, Datei::DZSN); }
inline int NeuerSatzBemerk(MvGlobal& g) { return NeuerSatz(g, Datei::Bemerk); }
inline int NeuerSatzFaecher(MvGlobal& g) { return NeuerSatz(g, Datei::Faecher); }
inline int NeuerSatzFspSt(MvGlobal& g) { return NeuerSatz(g, Datei::FspSt); }
inline int NeuerSatzFTexte(MvGlobal& g) { return NeuerSatz(g, Datei::FTexte); }
inline int NeuerSatzTrenn(MvGlobal& g) { return NeuerSatz(g, Datei::Trenn); }
inline int NeuerSatzZForm(MvGlobal& g) { return NeuerSatz(g, Datei::ZForm); }
inline void FuegeEinBemerk(MvGlobal& g) { FuegeEin(g, Datei::Bemerk); }
inline void FuegeEinFaecher(MvGlobal& g) { FuegeEin(g, Datei::Faecher); }
inline void FuegeEinFspSt(MvGlobal& g) { FuegeEin(g, Datei::FspSt); }
inline void FuegeEinFTexte(MvGlobal& g) { FuegeEin(g, Datei::FTexte); }
inline void FuegeEinTrenn(MvGlobal& g) { FuegeEin(g, Datei::Trenn); }
inline void FuegeEinZForm(MvGlobal& g) { FuegeEin(g, Datei::ZForm); }
inline void SchreibePntDZSN(MvGlobal& g) { SchreibePnt(g, Datei::DZSN); }
inline void SchreibePntBemerk(MvGlobal& g) { SchreibePnt(g, Datei::Bemerk); }
inline void SchreibePntBemerkSl(MvGlobal& g) { SchreibePnt(g, Datei::BemerkSl); }
inline void SchreibePntFaecher(MvGlobal& g) { SchreibePnt(g, Datei::Faecher); }
inline void SchreibePntFspSt(MvGlobal& g) { SchreibePnt(g, Datei::FspSt); }
inline void SchreibePntFTexte(MvGlobal& g) { SchreibePnt(g, Datei::FTexte); }
inline void SchreibePntTrenn(MvGlobal& g) { SchreibePnt(g, Datei::Trenn); }
inline void SchreibePntZForm(MvGlobal& g) { SchreibePnt(g, Datei::ZForm); }
inline void LesePntSchl(MvGlobal& g) { LesePnt(g, Datei::Schl); }
inline void LesePntDZSN(MvGlobal& g) { LesePnt(g, Datei::DZSN); }
inline void LesePntFaecher(MvGlobal& g) { LesePnt(g, Datei::Faecher); }
inline void LesePntTrenn(MvGlobal& g) { LesePnt(g, Datei::Trenn); }
inline void LesePntFspSt(MvGlobal& g) { LesePnt(g, Datei::FspSt); }
inline void LesePntBemerk(MvGlobal& g) { LesePnt(g, Datei::Bemerk); }
inline void LesePntBemerkSl(MvGlobal& g) { LesePnt(g, Datei::BemerkSl); }
inline void LesePntFTexte(MvGlobal& g) { LesePnt(g, Datei::FTexte); }
inline void LesePntZForm(MvGlobal& g) { LesePnt(g, Datei::ZForm); }

}  // namespace velun::reportdata
