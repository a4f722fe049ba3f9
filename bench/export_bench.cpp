// export_bench: the export run without its window, end to end: the nine importers
// over generated text exports of a full school (2,000 students, the most the
// student index holds, in 72 classes), then the data set packed into a zip archive.
//
//   export_bench [FOLDER]
//
// Works in a mkdtemp folder under /tmp (removed at the end) unless FOLDER is given;
// prints the seconds of the import, of packing, and of the whole run.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "export/lib/fspst.h"
#include "export/lib/importer.h"
#include "export/lib/schueler.h"
#include "platform/zip/zipcontrol.h"
#include "reportdata/dialogs.h"
#include "reportdata/keys.h"

namespace fs = std::filesystem;
using namespace velun;

namespace {

constexpr int kSchueler = 2000;
constexpr int kKlassen = 72;
constexpr int kSpalten = 124;

std::string klasse(int k) { return std::to_string(5 + k / 12) + static_cast<char>('A' + k % 12); }

void schreibe(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", p.c_str());
    std::exit(1);
  }
}

void erzeugeExporte(const fs::path& ordner) {
  std::string s = "RS\t1234\tRealschule am Bach\tBachweg 1\t80331\tMuenchen\tOberbayern\t089\t1.8.2024";
  for (int i = 0; i < 10; ++i) s += "\tLehrkraft " + std::to_string(i);
  s += "\tJ\tN\tJ\tN\tJ\tLeitung\tStellvertretung\tZ\r\n";
  schreibe(ordner / "SDZS1.TXT", s);

  std::string k;
  for (int i = 0; i < kKlassen; ++i)
    k += klasse(i) + "\tLehrer\tR1\ta\t1\tFrau A\tHerr B\tx\ty\t15.9.24\t2\tk\tAB\tCD\tEF\t" + std::to_string(65 + i) +
         "\r\n";
  schreibe(ordner / "KDZS1.TXT", k);

  std::string f;
  for (int i = 0; i < 40; ++i)
    f += "F" + std::to_string(i) + "\t\tFach " + std::to_string(i) + "\tLang\t\t\tK\tJA\t\t1\tJA\t\t2\r\n";
  schreibe(ordner / "FAECHER.TXT", f);

  std::string sp;
  for (int i = 0; i < 20; ++i) {
    for (int e = 1; e <= 30; ++e) sp += "F" + std::to_string(e) + "\tJA\t\tZ" + std::to_string(e) + "\t";
    sp += "S" + std::to_string(i) + "\tFaecherspiegel " + std::to_string(i) + "\r\n";
  }
  schreibe(ordner / "FSPST.TXT", sp);

  std::string t;
  for (int i = 0; i < 100; ++i) t += "Z\t" + std::to_string(100 + i) + "\tFester Text " + std::to_string(i) + "\r\n";
  schreibe(ordner / "ZTexte.TXT", t);

  std::string z;
  for (int i = 0; i < 10; ++i) {
    z += "FORM" + std::to_string(i) + "\tVorlage";
    for (int n = 0; n < 7; ++n) z += "\t" + std::to_string(n);
    z += "\tx";
    for (int n = 0; n < 12; ++n) z += "\t" + std::to_string(n);
    z += "\t1\t2\tBemerkung\t3\r\n";
  }
  schreibe(ordner / "ZGNFORM.TXT", z);

  std::string b;
  for (int i = 0; i < 300; ++i)
    b += "K" + std::to_string(i) + "\t" + std::to_string(i % 7) +
         "\tEr arbeitet fleissig.\tSie arbeitet fleissig.\ter\tsie\r\n";
  schreibe(ordner / "ZBEM.TXT", b);

  std::string w;
  for (int i = 0; i < 4000; ++i) w += "Wort" + std::to_string(i) + "\tWort-" + std::to_string(i) + "\r\n";
  schreibe(ordner / "ZTRENN.TXT", w);

  std::string st;
  for (int i = 0; i < kSchueler; ++i) {
    std::string c[kSpalten + 1];
    c[1] = std::to_string(10000 + i);
    c[2] = "Name" + std::to_string((i * 7919) % kSchueler);
    c[6] = "Vorname" + std::to_string(i);
    c[9] = "3.4.2012";
    c[12] = klasse(i % kKlassen);
    c[13] = "7";
    c[15] = "01.01.2020";
    c[37] = "1";
    c[38] = "Zweiter Text der Bemerkung#mit einer zweiten Zeile.";
    c[33] = "Erste Bemerkung, die nicht gespeichert wird (Realschule).";
    c[112] = "Dritter Text.";
    c[120] = "Notiz";
    for (int n = 1; n <= kSpalten; ++n) {
      if (n > 1) st += '\t';
      st += c[n];
    }
    st += "\r\n";
  }
  schreibe(ordner / "SRDZS1.TXT", st);
}

double sekunden(std::chrono::steady_clock::time_point von, std::chrono::steady_clock::time_point bis) {
  return std::chrono::duration<double>(bis - von).count();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path basis;
  bool aufraeumen = false;
  if (argc > 1) {
    basis = argv[1];
    fs::create_directories(basis);
  } else {
    std::string muster = (fs::temp_directory_path() / "export_bench-XXXXXX").string();
    if (::mkdtemp(muster.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    basis = muster;
    aufraeumen = true;
  }
  const fs::path exporte = basis / "exporte", daten = basis / "daten", prog = basis / "prog";
  for (const fs::path& p : {exporte, daten, prog}) fs::create_directories(p);
  erzeugeExporte(exporte);

  reportdata::NonInteractiveDialogs dialoge;
  reportdata::MvGlobal g(dialoge, daten, prog);
  exportlib::ExportLauf lauf{g, exporte};

  const auto start = std::chrono::steady_clock::now();
  reportdata::OeffneDatenDateien(g);
  int16_t flag = 0;
  for (auto* importer : {exportlib::ImportSchule, exportlib::ImportKlassen, exportlib::ImportFaecher,
                         exportlib::ImportFspSt, exportlib::ImportFTexte, exportlib::ImportZgnForm,
                         exportlib::ImportBemerkungen, exportlib::ImportTrenn, exportlib::ImportSchueler}) {
    const auto t0 = std::chrono::steady_clock::now();
    importer(lauf, flag);
    if (std::getenv("EXPORT_BENCH_STEPS"))
      std::printf("  step: %.3f s\n", sekunden(t0, std::chrono::steady_clock::now()));
    if (flag != 0) {
      std::fprintf(stderr, "an export could not be read\n");
      return 1;
    }
  }
  g.dateien.closeAll();
  const auto importiert = std::chrono::steady_clock::now();

  zip::ZipControl zip;
  const fs::path archiv = basis / "set.zip";
  static_cast<void>(zip.openForWriting(archiv));
  static_cast<void>(zip.setOption(0));
  zip.setWorkingFolder(daten);
  for (const auto& e : fs::directory_iterator(daten)) static_cast<void>(zip.addFile(e.path()));
  static_cast<void>(zip.writeArchive());
  const zip::zipStatus s = zip.close();
  const auto ende = std::chrono::steady_clock::now();
  if (s != zip::zipStatus::ok) {
    std::fprintf(stderr, "packing failed: %s\n", zip::describe(s));
    return 1;
  }
  const int gespeichert = g.index(reportdata::Datei::DZSN).anz;
  std::error_code ec;
  std::printf("students stored: %d of %d in %d classes; boxes shown: %zu\n", gespeichert, kSchueler, kKlassen,
              dialoge.shown().size());
  std::printf("import:  %.3f s\n", sekunden(start, importiert));
  std::printf("packing: %.3f s (archive %ju bytes)\n", sekunden(importiert, ende),
              static_cast<std::uintmax_t>(fs::file_size(archiv, ec)));
  std::printf("total:   %.3f s\n", sekunden(start, ende));
  if (aufraeumen) fs::remove_all(basis, ec);
  return gespeichert == kSchueler ? 0 : 1;
}
