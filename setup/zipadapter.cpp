// The zip control behind the installer's archive members.
#include "setup/zipadapter.h"

namespace velun::setup {

// Registers this object as listener, so progress inside the control reaches onProgress.
ZipArchivsteuerung::ZipArchivsteuerung() { control_.setProgressListener(this); }

// The control is a member and is destroyed only after this body has run; detaching first keeps it
// from calling a listener that is already being torn down.
ZipArchivsteuerung::~ZipArchivsteuerung() { control_.setProgressListener(nullptr); }

// The run does not examine opening or setting a selection: a failure is kept by the
// control and reported by close().
void ZipArchivsteuerung::oeffneZumLesen(const std::filesystem::path& archiv) {
  (void)control_.openForReading(archiv);
}
void ZipArchivsteuerung::setzeArbeitsordner(const std::filesystem::path& ordner) {
  control_.setWorkingFolder(ordner);
}
void ZipArchivsteuerung::setzeUeberschreiben(bool an) { control_.setOverwriteExisting(an); }
void ZipArchivsteuerung::setzeOrdnernamen(bool an) { control_.setUseFolderNames(an); }
void ZipArchivsteuerung::waehleAus(std::string_view musterliste) {
  (void)control_.selectByPatterns(musterliste);
}
// Plain forwarding: the control holds the state, and the adapter keeps no copy that could fall out
// of step.
std::int32_t ZipArchivsteuerung::anzahl() { return control_.entryCount(); }
std::uint64_t ZipArchivsteuerung::gesamtgroesse() { return control_.totalSize(); }
std::uint64_t ZipArchivsteuerung::auswahlgroesse() { return control_.selectedSize(); }
bool ZipArchivsteuerung::ausgewaehlt(std::int32_t index) { return control_.isSelected(index); }
std::string ZipArchivsteuerung::eintragsname(std::int32_t index) { return control_.entryName(index); }
void ZipArchivsteuerung::setzeAuswahl(std::int32_t index, bool an) {
  (void)control_.setSelected(index, an);
}
// The control's typed outcome is turned into the plain number that the interface returns, as in
// entpackeAuswahl and schliesse.
std::int32_t ZipArchivsteuerung::entpackeAlle() { return zip::code(control_.extractAll()); }
std::int32_t ZipArchivsteuerung::entpackeAuswahl() {
  return zip::code(control_.extractSelected());
}
std::int32_t ZipArchivsteuerung::schliesse() { return zip::code(control_.close()); }
std::string ZipArchivsteuerung::aktuelleDatei() { return control_.currentFile(); }
std::int32_t ZipArchivsteuerung::fortschritt() { return control_.progress(); }
void ZipArchivsteuerung::abbrechen() { control_.abort(); }

// The callback is optional and calling an empty std::function would throw, hence the test. It gets
// no arguments; a receiver asks aktuelleDatei and fortschritt for details.
void ZipArchivsteuerung::onProgress(zip::ZipControl& /*control*/) {
  if (onFortschritt) onFortschritt();
}

}  // namespace velun::setup
