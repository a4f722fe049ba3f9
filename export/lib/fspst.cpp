/*
 * Imports the subject lists by handing `importiereIndiziert` the file name, the column count and a
 * function that fills one record from one line. Each `z.text()` takes the next column, so the
 * order of the statements is the column order.
 */
#include "export/lib/fspst.h"

#include "export/lib/exportdatei.h"
#include "export/lib/felder.h"

namespace velun::exportlib {

namespace {

constexpr int kSpalten = 122;
constexpr int kEintraege = 30;
// Entry k starts at 4 + 10k; the last, k = 29, starts at 294 and its second code fills 301 to 303,
// right before the name.
constexpr uint16_t kEintragAbstand = 10;
constexpr uint16_t kErsterCode = 4;
constexpr uint16_t kErsteMarke = 7;
constexpr uint16_t kZweiteMarke = 9;
constexpr uint16_t kZweiterCode = 11;
constexpr uint16_t kCodeBreite = 3;
constexpr reportdata::Feld kSchluessel{1, 3};
constexpr reportdata::Feld kName{304, 50};

}  // namespace

void ImportFspSt(ExportRun& lauf, int16_t& KeineTextDaten) {
  detail::importiereIndiziert(lauf, KeineTextDaten, "FSPST.TXT", "Fächerspiegel", kSpalten,
                              reportdata::Datei::FspSt, [](detail::Zeile& z, reportdata::Satz& s) {
                                for (int k = 0; k < kEintraege; ++k) {
                                  const auto o = static_cast<uint16_t>(kEintragAbstand * k);
                                  s.setText({static_cast<uint16_t>(kErsterCode + o), kCodeBreite}, z.text());
                                  s.setI16(kErsteMarke + o, IstJa(z.text()));
                                  s.setI16(kZweiteMarke + o, IstJa(z.text()));
                                  s.setText({static_cast<uint16_t>(kZweiterCode + o), kCodeBreite}, z.text());
                                }
                                // The key is column 121, after the 30 * 4 entry columns, although
                                // it lies at the front of the record.
                                s.setText(kSchluessel, z.text());
                                s.setText(kName, z.text());
                                s.set(0, ' ');
                              });
}

}  // namespace velun::exportlib
