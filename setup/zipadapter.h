// The installer's archive control: the zip control of platform/zip behind the
// members the installation run calls (archiv.h).
#pragma once

#include "platform/zip/zipcontrol.h"
#include "setup/archiv.h"

namespace velun::setup {

// The listener base is private: callers see only the archive interface, while the class itself can
// still pass `this` to the control as its listener.
class ZipArchivsteuerung final : public Archivsteuerung, private zip::ZipProgress {
 public:
  ZipArchivsteuerung();
  ~ZipArchivsteuerung() override;

  // Returns nothing, so a caller learns of a failed opening from the number that schliesse
  // returns.
  void oeffneZumLesen(const std::filesystem::path& archiv) override;
  void setzeArbeitsordner(const std::filesystem::path& ordner) override;
  void setzeUeberschreiben(bool an) override;
  void setzeOrdnernamen(bool an) override;
  void waehleAus(std::string_view musterliste) override;
  std::int32_t anzahl() override;
  std::uint64_t gesamtgroesse() override;
  std::uint64_t auswahlgroesse() override;
  bool ausgewaehlt(std::int32_t index) override;
  std::string eintragsname(std::int32_t index) override;
  void setzeAuswahl(std::int32_t index, bool an) override;
  std::int32_t entpackeAlle() override;
  std::int32_t entpackeAuswahl() override;
  std::int32_t schliesse() override;
  std::string aktuelleDatei() override;
  std::int32_t fortschritt() override;
  void abbrechen() override;

 private:
  void onProgress(zip::ZipControl& control) override;
  // Declared as a value, so it lives exactly as long as the adapter, whose address it is given in
  // the constructor.
  zip::ZipControl control_;
};

}  // namespace velun::setup
