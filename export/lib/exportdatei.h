// Reading one text export line by line, shared by the importers of the export
// program: the open with its failure handling, the split of a line into fields
// with the checks every importer makes, and the message that lists bad lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "export/lib/felder.h"
#include "export/lib/importer.h"
#include "platform/fileio/names.h"
#include "reportdata/codecs.h"
#include "reportdata/errors.h"
#include "reportdata/keys.h"

namespace velun::exportlib::detail {

using namespace reportdata;

// The bad lines of one export, reported together at its end.
class Fehlerliste {
 public:
  void add(int zeile, std::string grund) {
    ++anzahl_;
    if (eintraege_.size() < kGezeigt) eintraege_.push_back("Zeile " + std::to_string(zeile) + ": " + grund);
  }
  void melde(MvGlobal& g, const char* datei) const {
    if (anzahl_ == 0) return;
    std::string text = std::string("Die Datei ") + datei +
                       " enthält fehlerhafte Zeilen, die nicht übernommen wurden:";
    for (const std::string& e : eintraege_) text += "\r\n" + e;
    if (anzahl_ > static_cast<int>(eintraege_.size()))
      text += "\r\n... und " + std::to_string(anzahl_ - static_cast<int>(eintraege_.size())) + " weitere";
    g.dialoge.show({.text = text, .title = g.programmTitel, .icon = msgbox::icon::exclamation});
  }

 private:
  static constexpr size_t kGezeigt = 10;
  int anzahl_ = 0;
  std::vector<std::string> eintraege_;
};

// One line of an export, split field by field.
class Zeile {
 public:
  Zeile(const fileio::Line& l, int nummer, int felder) : nummer_(nummer), text_(l.text + "\t") {
    if (l.tooLong) grund_ = "Zeile zu lang";
    else if (l.text.empty()) grund_ = "leere Zeile";
    else if (ZaehleFelder(l.text) + 1 < felder - 1)
      grund_ = std::to_string(ZaehleFelder(l.text) + 1) + " statt " + std::to_string(felder) + " Felder";
  }
  /// The next field as text.
  Bytes text() {
    Bytes f;
    NaechstesFeld(text_, pos_, f);
    ++feld_;
    return f;
  }
  /// The next field as a 16-bit number; marks the line bad when out of range.
  int16_t zahl() {
    Bytes f = text();
    int64_t v = 0;
    if (!leadingNumber(f, INT16_MIN, INT16_MAX, v) && grund_.empty())
      grund_ = "Zahl außerhalb des Bereichs in Feld " + std::to_string(feld_);
    return static_cast<int16_t>(v);
  }
  /// The next field as a 32-bit number; marks the line bad when out of range.
  int32_t zahl32() {
    Bytes f = text();
    int64_t v = 0;
    if (!leadingNumber(f, INT32_MIN, INT32_MAX, v) && grund_.empty())
      grund_ = "Zahl außerhalb des Bereichs in Feld " + std::to_string(feld_);
    return static_cast<int32_t>(v);
  }
  void schlecht(std::string grund) {
    if (grund_.empty()) grund_ = std::move(grund);
  }
  bool gut() const { return grund_.empty(); }
  const std::string& grund() const { return grund_; }
  int nummer() const { return nummer_; }

 private:
  int nummer_;
  Bytes text_;
  int pos_ = 1;
  int feld_ = 0;
  std::string grund_;
};

// An open text export.
class Export {
 public:
  Export(ExportRun& lauf, const char* name) : lauf_(lauf), name_(name), pfad_(lauf.exportPfad / name) {}

  // Opens the export; on failure sets the flag, closes every file, returns false.
  bool oeffne(int16_t& flag) {
    fnr_ = OeffneDatei(lauf_.g, pfad_, 2);
    if (fnr_ < 1) {
      flag = -1;
      lauf_.g.dateien.closeAll();
      return false;
    }
    return true;
  }
  bool ende() { return lauf_.g.dateien.eof(fnr_); }
  Zeile naechste(int felder) { return Zeile(lauf_.g.dateien.lineInput(fnr_), ++zeilen_, felder); }
  int zeilen() const { return zeilen_; }
  void schliesse() { lauf_.g.dateien.close(fnr_); }
  void loesche() { fileio::deleteFileNoCase(pfad_); }
  const char* name() const { return name_; }

 private:
  ExportRun& lauf_;
  const char* name_;
  std::filesystem::path pfad_;
  int fnr_ = 0;
  int zeilen_ = 0;
};

inline void zeige(ExportRun& lauf, const char* text) {
  if (lauf.anzeige) lauf.anzeige(text);
}

inline void meldeVoll(MvGlobal& g, const CapacityError& e) {
  g.dialoge.show({.text = e.what(), .title = g.programmTitel, .icon = msgbox::icon::exclamation});
}

// The common pattern of the indexed importers: every good line fills the record
// buffer through `fuelle`, then gets a record number and is inserted.
inline void importiereIndiziert(ExportRun& lauf, int16_t& flag, const char* name, const char* status, int felder,
                         Datei datei, const std::function<void(Zeile&, Satz&)>& fuelle) {
  flag = 0;
  zeige(lauf, status);
  Export ex(lauf, name);
  if (!ex.oeffne(flag)) return;
  Fehlerliste fehler;
  MvGlobal& g = lauf.g;
  while (!ex.ende()) {
    Zeile z = ex.naechste(felder);
    if (z.gut()) fuelle(z, g.puffer(datei));
    if (!z.gut()) {
      fehler.add(z.nummer(), z.grund());
      continue;
    }
    try {
      NeuerSatz(g, datei);
    } catch (const CapacityError& e) {
      meldeVoll(g, e);
      break;
    }
    FuegeEin(g, datei);
  }
  ex.schliesse();
  ex.loesche();
  fehler.melde(g, name);
  SchreibePnt(g, datei);
}

}  // namespace velun::exportlib::detail
