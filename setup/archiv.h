// The archive control as the installation run calls it, and the check that keeps
// every extracted entry inside its destination folder.
//
// Archivsteuerung names the members of the zip control that the run relies on (the
// control's member numbers in brackets); ZipArchivsteuerung (zipadapter.h) is the
// program's one, over the zip control of platform/zip. Paths are local paths.
//
// Extraction safety: before the run lets the control extract an archive it checks
// every entry of the archive (pruefeArchiv). An archive with an entry whose name is
// empty, absolute ("/x", "\x", "C:x"), holds a ".." component or a NUL character,
// or that is a symbolic link, or with an entry whose folders already exist in the
// destination as a symbolic link (the entry would be written wherever the link
// points), is refused whole: nothing of it is extracted and the extraction reports
// kUnsicheresArchiv, which the run treats like any other failure of the control.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velun::setup {

// The result of an extraction refused by pruefeArchiv.
inline constexpr std::int32_t kUnsicheresArchiv = 90;
// The control's results that the run tells apart.
inline constexpr std::int32_t kZipOk = 0;
inline constexpr std::int32_t kZipAbgebrochen = 8;

class Archivsteuerung {
 public:
  virtual ~Archivsteuerung() = default;
  virtual void oeffneZumLesen(const std::filesystem::path& archiv) = 0;      // [19]
  virtual void setzeArbeitsordner(const std::filesystem::path& ordner) = 0;  // [57]
  virtual void setzeUeberschreiben(bool an) = 0;                             // [53]
  virtual void setzeOrdnernamen(bool an) = 0;                                // [55]
  virtual void waehleAus(std::string_view musterliste) = 0;                  // [28]
  virtual std::int32_t anzahl() = 0;                                         // [3]
  // Sizes are 64-bit: the run adds them up as a floating-point number.
  virtual std::uint64_t gesamtgroesse() = 0;                                 // [4]
  virtual std::uint64_t auswahlgroesse() = 0;                                // [6]
  virtual bool ausgewaehlt(std::int32_t index) = 0;                          // [49]
  virtual std::string eintragsname(std::int32_t index) = 0;                  // [36]
  virtual void setzeAuswahl(std::int32_t index, bool an) = 0;                // [26]
  virtual std::int32_t entpackeAlle() = 0;                                   // [25]
  virtual std::int32_t entpackeAuswahl() = 0;                                // [24]
  virtual std::int32_t schliesse() = 0;                                      // [20]
  virtual std::string aktuelleDatei() = 0;                                   // [12]
  virtual std::int32_t fortschritt() = 0;                                    // [2]
  virtual void abbrechen() = 0;                                              // [21]
  // The progress event (the control's tenth), raised during extraction.
  std::function<void()> onFortschritt;
};

struct Pruefergebnis {
  bool sicher = false;
  // The first refused entry's name; empty when the archive could not be read.
  std::string eintrag;
};

// Checks every entry of the archive at `archiv` for extraction into `ziel` (rules
// above). An archive that cannot be read is not safe.
Pruefergebnis pruefeArchiv(const std::filesystem::path& archiv, const std::filesystem::path& ziel);

// Whether an entry name stays inside the destination (rules above, without the
// link test).
bool sichererName(std::string_view name);

}  // namespace velun::setup
