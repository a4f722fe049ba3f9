// Fuzz target: a returned report-card data set, loaded and read as the import
// program reads it (class lists, students, personal remarks, remark texts with
// their placeholders), and dumped.
//
// Input: a sequence of files, each
//   | bytes | content                                  |
//   |-------|------------------------------------------|
//   | 1     | file number, modulo the table kFiles      |
//   | 2     | length n, little endian                   |
//   | n     | the file's bytes (cut at the input's end) |
// Files that the input does not name are missing; LadeDaten creates what it opens.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>

#include "reportdata/bempers.h"
#include "reportdata/codecs.h"
#include "reportdata/dialogs.h"
#include "reportdata/dump.h"
#include "reportdata/klassen.h"
#include "reportdata/loadset.h"

namespace fs = std::filesystem;
using namespace velun::reportdata;

namespace {

constexpr const char* kFiles[] = {
    "ALDATZ.DAT", "KLAVERN.PNT", "KLALISTN.PNT", "DZSN.DAT",   "DZSN.PNT",     "BEMPERS.DAT", "Faecher.DAT",
    "Faecher.PNT", "FspSt.DAT",  "FspSt.PNT",    "FTexte.DAT", "FTexte.PNT",   "ZForm.DAT",   "ZForm.PNT",
    "Bemerk.DAT", "Bemerk.PNT",  "BemerkSl.PNT", "Trenn.DAT",  "Trenn.PNT",    "SCHL.DAT",    "SCHL.PNT"};
constexpr size_t kFileCount = sizeof kFiles / sizeof kFiles[0];

const fs::path& root() {
  static const fs::path r = [] {
    std::string t = (fs::temp_directory_path() / "rdfuzzXXXXXX").string();
    fs::path p = ::mkdtemp(t.data());
    return p;
  }();
  return r;
}

struct NullBuf : std::streambuf {
  int overflow(int c) override { return c; }
};

void readStudent(MvGlobal& g, int klasse) {
  const Satz& s = g.DZSNSatz;
  Bytes f = s.text(dzsn::kFlags);
  auto code = [&](int pos) { return static_cast<int>(static_cast<unsigned char>(f[static_cast<size_t>(pos - 1)])); };
  if (f[56] == 'J') {
    LesePersBemerkung(g, code(58), f.substr(58, 108));
  } else {
    for (int j = 1; j <= 36; ++j) {
      int c = ZweiZeichenZuZahl(f.substr(static_cast<size_t>(58 + 3 * (j - 1)), 2));
      if (c == 0) continue;
      try {
        Bytes t = HoleBemerkText(g, c, "", f.substr(static_cast<size_t>(60 + 3 * (j - 1)), 1));
        ErsetzePlatzhalter(g, t);
      } catch (const DataSetError&) {
      }
    }
  }
  if (f[218] == 'J') LesePersBemerkung(g, code(167), f.substr(167, 48));
  Bytes dritte = s.text(dzsn::kDritte);
  int m = static_cast<unsigned char>(dritte[0]);
  if (m <= 6) LesePersBemerkung(g, m, dritte.substr(1));
  Bytes name = g.KlasseName[static_cast<size_t>(klasse)];
  ErsetzeSchraegstrich(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path daten = root() / "daten", prog = root() / "prog";
  std::error_code ec;
  fs::remove_all(daten, ec);
  fs::remove_all(prog, ec);
  fs::create_directories(daten);
  fs::create_directories(prog);
  size_t i = 0;
  while (i + 3 <= size) {
    const char* name = kFiles[data[i] % kFileCount];
    size_t n = static_cast<size_t>(data[i + 1]) | (static_cast<size_t>(data[i + 2]) << 8);
    i += 3;
    if (n > size - i) n = size - i;
    fs::path dir = std::string(name).rfind("SCHL", 0) == 0 ? prog : daten;
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(data + i), static_cast<std::streamsize>(n));
    i += n;
  }

  NullBuf nb;
  std::ostream nul(&nb);
  NonInteractiveDialogs dialogs;
  MvGlobal g(dialogs, daten, prog);
  try {
    int16_t flag = 0;
    try {
      LadeDaten(g, flag);
    } catch (const DataSetError&) {
      // A set refused as damaged (most often: its class lists do not match its
      // students) is read on as far as it was loaded, so that the reads below stay
      // exercised.
    }
    for (int k = 1; k <= g.KlassenAnz; ++k) {
      try {
        Bytes anzahl, wert;
        int nr = static_cast<unsigned char>(g.KlasseNr[static_cast<size_t>(k)].empty() ? 0 : g.KlasseNr[static_cast<size_t>(k)][0]);
        LeseKlassenListe(g, nr, anzahl, wert, g.SchuelerListe);
        int n = ZweiZeichenZuZahl(anzahl);
        std::vector<Bytes> liste = g.SchuelerListe;
        for (int s = 1; s <= n; ++s) {
          try {
            LeseSchueler(g, ZweiZeichenZuZahl(liste[static_cast<size_t>(s)]));
            readStudent(g, k);
          } catch (const DataSetError&) {
          }
        }
      } catch (const DataSetError&) {
      }
    }
  } catch (const DataSetError&) {
  } catch (const EndProgram&) {
  } catch (const velun::fileio::FileError&) {
  }
  g.dateien.closeAll();
  dumpDataSet(daten, nul);
  return 0;
}
