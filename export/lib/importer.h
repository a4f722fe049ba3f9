// The small importers of the export program: school, classes, subjects, fixed
// texts, report settings, remark texts and hyphenation words. Each reads one text
// export of the student-file application from the export folder into the data set
// of `MvGlobal` (records, index files, class directory), then closes and deletes
// the export.
//
// | importer          | export       | status text       | target                       |
// |-------------------|--------------|-------------------|------------------------------|
// | ImportSchule      | SDZS1.TXT    | "Schule"          | ALDATZ.DAT record 1          |
// | ImportKlassen     | KDZS1.TXT    | "Klassen"         | KLAVERN.PNT, KLALISTN.PNT    |
// | ImportFaecher     | FAECHER.TXT  | "Fächer"          | Faecher.DAT / .PNT           |
// | ImportFTexte      | ZTexte.TXT   | "Feste Texte"     | FTexte.DAT / .PNT            |
// | ImportZgnForm     | ZGNFORM.TXT  | "Einstellungen"   | ZForm.DAT / .PNT             |
// | ImportBemerkungen | ZBEM.TXT     | "Bemerkungsdatei" | Bemerk.DAT, .PNT, BemerkSl.PNT |
// | ImportTrenn       | ZTRENN.TXT   | "Trenndatei"      | Trenn.DAT / .PNT (<= 4000)   |
//
// Each sets the flag (the run's KeineTextDaten) to 0 at its start and to -1 when
// its export cannot be opened; the open has then shown its "Disk Error" box, and
// every open file is closed. ZBEM.TXT is optional: without it nothing happens.
//
// Lines are checked before anything is stored. A line is bad when it is empty, has
// two or more fields fewer than its file's table (one missing field reads as
// empty), is longer than the line limit, or holds a number outside its field's
// range. Bad lines are skipped; at the end of the export one message lists them
// (title: the program's title). A school export without a good first line stores
// nothing, is kept, and sets the flag as a failed open does, so the run stops.
// When a file's index is full, a message says so and the rest of the export is
// not read; ZTRENN.TXT stops after 4000 lines with "Nur 4000 Trennwörter sind
// möglich!".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "reportdata/mvglobal.h"

namespace velun::exportlib {

using reportdata::MvGlobal;

/// What the importers of one run share.
struct ExportRun {
  MvGlobal& g;
  /// Folder of the text exports (the program's command-line argument).
  std::filesystem::path exportPfad;
  /// Shows the status text of the importer (UTF-8); may be empty.
  std::function<void(const std::string&)> anzeige{};
  /// Shows the running count of the student import ("Nr.:  12"); may be empty.
  std::function<void(const std::string&)> zaehler{};
  /// Lets the window process pending events; may be empty. It may throw
  /// EndProgram (the person ended the program), which the importers pass on.
  std::function<void()> ereignisse{};
  /// The day of the run, for the student import's date test; empty: today.
  std::optional<std::chrono::year_month_day> heute{};
};

constexpr int kMaxTrennwoerter = 4000;

void ImportSchule(ExportRun& lauf, int16_t& KeineTextDaten);
void ImportKlassen(ExportRun& lauf, int16_t& KeineTextDaten);
void ImportFaecher(ExportRun& lauf, int16_t& KeineTextDaten);
void ImportFTexte(ExportRun& lauf, int16_t& KeineTextDaten);
void ImportZgnForm(ExportRun& lauf, int16_t& KeineTextDaten);
void ImportBemerkungen(ExportRun& lauf, int16_t& KeineTextDaten);
void ImportTrenn(ExportRun& lauf, int16_t& KeineTextDaten);

}  // namespace velun::exportlib
