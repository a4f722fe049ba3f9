// The shared state of the report-data programs (the variables of MVGLOBAL), opening
// files by mode, and the index-file convention.
//
// Index files (".PNT"): a sequence of int16 record numbers, 2 bytes each, little
// endian, no header.
//
//   | bytes       | content                                   |
//   |-------------|-------------------------------------------|
//   | 2(i-1)..+1  | entry i: a record number of the .DAT file |
//
// Entries 1 to the live count (`anz`) hold the numbers of the live records in
// ascending key order. Entries after it, up to the slot count (`max`), hold
// record numbers that were freed, stored negated; they are handed out again before
// the data file grows. The slot count of a file is its length / 2, rounded to the
// nearest integer with halves to the even neighbour. "BemerkSl.PNT", the second
// index of the remark texts, has no freed entries: all its entries are live.
//
// In memory each index is an `Index`: the entries at positions 1..capacity, the
// live count, the slot count and the position of the record being added.
//
// Folders: `DatenPfad` holds the data set, `ProgPfad` the program's own files
// (the code table SCHL.DAT / SCHL.PNT). Both are folders; file names are joined to
// them and resolved without regard to case.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fileio/filetable.h"
#include "platform/msgbox/msgbox.h"
#include "reportdata/errors.h"
#include "reportdata/records.h"

namespace velun::reportdata {

namespace fs = std::filesystem;

/// The indexed files of the set (and the code table).
enum class Datei { DZSN, Bemerk, BemerkSl, Faecher, FspSt, FTexte, Trenn, ZForm, Schl };
constexpr int kDateiAnzahl = 9;

/// What the library knows of one indexed file.
struct DateiInfo {
  const char* dat;     ///< data file name as the set spells it
  const char* pnt;     ///< index file name
  int satzLaenge;      ///< record length
  int kapazitaet;      ///< entries the index array holds
  bool imProgPfad;     ///< lives in the program folder (the code table)
};
const DateiInfo& info(Datei d);

/// One index array with its counts. Positions count from 1.
struct Index {
  explicit Index(int capacity) : kapazitaet(capacity), pnt(static_cast<size_t>(capacity) + 1, 0) {}
  int kapazitaet;
  std::vector<int16_t> pnt;  ///< pnt[0] is unused
  int anz = 0;               ///< live count
  int max = 0;               ///< slot count (live and freed)
  int pos = 0;               ///< position of the record being added or handled

  /// Entry at position i; std::out_of_range outside 1..capacity.
  int16_t& operator()(int i) {
    if (i < 1 || i > kapazitaet) throw std::out_of_range("index position out of range");
    return pnt[static_cast<size_t>(i)];
  }
  int16_t operator()(int i) const { return const_cast<Index&>(*this)(i); }
};

class MvGlobal {
 public:
  /// `schuelerListe` is the capacity of `SchuelerListe` (172 students).
  /// `dialoge` asks the person (or answers for them); it must outlive the state.
  MvGlobal(msgbox::answerer& dialoge, fs::path datenPfad, fs::path progPfad);

  msgbox::answerer& dialoge;
  fileio::FileTable dateien;
  fs::path DatenPfad;
  fs::path ProgPfad;
  /// Title of the program, used by some of its messages.
  std::string programmTitel = "Ostrin";

  // One record buffer per record type.
  Satz ALDATZSatz{len::kALDATZ};
  Satz KlassenListeSatz{len::kKlassenListe};
  Satz DZSNSatz{len::kDZSN};
  Satz BemerkSatz{len::kBemerk};
  Satz BempersSatz{len::kBempers};
  Satz SchlSatz{len::kSchl};
  Satz FaecherSatz{len::kFaecher};
  Satz FspStSatz{len::kFspSt};
  Satz FTexteSatz{len::kFTexte};
  Satz TrennSatz{len::kTrenn};
  Satz ZFormSatz{len::kZForm};

  Index& index(Datei d) { return indexe_[static_cast<size_t>(d)]; }
  const Index& index(Datei d) const { return indexe_[static_cast<size_t>(d)]; }
  /// The record buffer of an indexed file (BemerkSl shares the Bemerk buffer).
  Satz& puffer(Datei d);

  // Class directory (positions 1..KlassenAnz; element 0 unused).
  int KlassenAnz = 0;
  std::vector<Bytes> KlasseName{Bytes()};
  std::vector<Bytes> KlasseNr{Bytes()};
  std::vector<Bytes> KlasseKz{Bytes()};
  /// 2-character student record numbers of the class being handled, 1..172.
  std::vector<Bytes> SchuelerListe;

  int FnrALDATZ = 0;
  int FnrBemerk = 0;
  int FnrBempers = 0;
  int FnrKlaListe = 0;
  int FnrKlaVerz = 0;
  int16_t KeineTextDaten = 0;

  fs::path datenDatei(const char* name) const { return DatenPfad / name; }
  fs::path pfadVon(Datei d, bool pnt) const;

  /// A file kept open for the run (see openForRun).
  struct HeldFile {
    fs::path requested;  ///< the path as the library names it
    fs::path resolved;   ///< the path it was opened under, found once
    int fnr = 0;
    int recordLength = 0;
    int64_t knownLength = 0;  ///< a length the file had; it only grows while held
  };
  std::vector<HeldFile> held;

 private:
  std::array<Index, kDateiAnzahl> indexe_;
};

/// The files of a data set, in the order a folder copy moves them.
inline constexpr std::array<const char*, 19> kDatensatzDateien = {
    "ALDATZ.DAT", "BEMPERS.DAT", "KLALISTN.PNT", "KLAVERN.PNT", "FSPST.DAT", "FSPST.PNT", "FAECHER.DAT",
    "FAECHER.PNT", "FTEXTE.DAT", "FTEXTE.PNT", "ZFORM.DAT", "ZFORM.PNT", "DZSN.DAT", "DZSN.PNT",
    "TRENN.PNT", "BEMERK.PNT", "BEMERKSL.PNT", "TRENN.DAT", "BEMERK.DAT"};

/// Shows the "Disk Error" box for runtime error `fehler` on `pfad` and returns
/// 0 retry, 1 ignore, 2 cancel, 3 anything else; for an error the table does not
/// list, nothing is shown and the result is 3.
int FehlerText(msgbox::answerer& dialoge, int fehler, const std::string& pfad);

/// Opens `pfad` under the next free file number in `modus` (1..6, see
/// fileio::OpenMode). Returns the number (>= 1); on an error shows `FehlerText`:
/// retry opens again, cancel returns -1, an unlisted error returns 0.
int OeffneDatei(MvGlobal& g, const fs::path& pfad, int modus, int laenge = 0);

/// `OeffneDatei`, and when that fails: closes every file and throws EndProgram.
int OeffneOderEnde(MvGlobal& g, const fs::path& pfad, int modus, int laenge = 0);

/// The number of the file `pfad` kept open for the run, opened in `modus` (4 or 6)
/// with records of `laenge` bytes on the first call and after anything closed it.
/// The file is found by name once, when it is opened; later calls make no system
/// call. Ends the program as OeffneOderEnde does when the file cannot be opened.
/// A held file is deleted or replaced only after closeForRun.
int openForRun(MvGlobal& g, const fs::path& pfad, int modus, int laenge);

/// Writes `satz` as record `nr` of the open random file `fnr` (as FileTable::put)
/// and, for a held file, remembers that the file now reaches that far.
void writeRecord(MvGlobal& g, int fnr, int64_t nr, std::string_view satz);

/// Closes the held file `pfad`, if it is held; nothing else is touched.
void closeForRun(MvGlobal& g, const fs::path& pfad);

/// Deletes every file of the data set from `ordner` (each name in every spelling
/// of its case), so that a run writes each file there from empty. Every open file
/// is closed first.
void LeereDatensatz(MvGlobal& g, const fs::path& ordner);

/// Opens ALDATZ.DAT (into FnrALDATZ) and KLALISTN.PNT (into FnrKlaListe) in the
/// data folder, shared random access, and creates BEMPERS.DAT when missing. Ends
/// the program (EndProgram) when one cannot be opened.
void OeffneDatenDateien(MvGlobal& g);

/// FnrKlaListe, reopened when an earlier failure closed all files.
int KlaListeFnr(MvGlobal& g);
/// FnrALDATZ, likewise.
int ALDATZFnr(MvGlobal& g);

/// Where a record stands in an open random file.
enum class SatzLage {
  Ganz,           ///< every byte of the record is in the file
  Abgeschnitten,  ///< the file ends inside the record: its missing bytes would read as NUL
  Fehlt,          ///< the record lies wholly after the end of the file, or nr < 1
};

/// Where record `nr` of `laenge` bytes stands in the open random file `fnr`.
/// Precondition: laenge >= 1.
[[nodiscard]] SatzLage LageDesSatzes(MvGlobal& g, int fnr, int64_t nr, int laenge);

/// Number of whole records of `laenge` bytes in the open random file `fnr`; a
/// record cut off by the end of the file is not counted. Precondition: laenge >= 1.
[[nodiscard]] int64_t GanzeSaetze(MvGlobal& g, int fnr, int laenge);

/// Reads record `nr` of the open random file `fnr` into `satz` after checking that
/// the whole record lies within the file; DataSetError naming `datei` for a
/// missing record and for one the end of the file cuts off. Precondition: `fnr` is
/// open with records of `satz.size()` bytes.
void LeseSatzGeprueft(MvGlobal& g, int fnr, int64_t nr, Satz& satz, const char* datei);

/// The user-facing form of a path in messages.
std::string anzeigePfad(const fs::path& p);

}  // namespace velun::reportdata
