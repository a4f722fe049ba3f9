// export_bench: the export run without its window, end to end: the nine importers
// over generated text exports of a full school (2,000 students, the most the
// student index holds, in 72 classes), then the data set packed into a zip archive.
//
//   export_bench [FOLDER]
//
// Works in a mkdtemp folder under /tmp (removed at the end) unless FOLDER is given;
// prints the seconds of the import, of packing, and of the whole run. The run is
// then made once more in a child process that is traced, and the bench prints its
// file-system calls: files opened, folders listed, stat calls, and the opens of
// each file of the data set.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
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

struct Zeiten {
  double import = 0, packen = 0;
  int gespeichert = 0;
  size_t meldungen = 0;
  std::uintmax_t archiv = 0;
};

// One export run in `basis`: the exports written, the nine importers into a new
// set, the set packed. False when an export could not be read or packing failed.
bool exportLauf(const fs::path& basis, Zeiten& z) {
  const fs::path exporte = basis / "exporte", daten = basis / "daten", prog = basis / "prog";
  for (const fs::path& p : {exporte, daten, prog}) fs::create_directories(p);
  erzeugeExporte(exporte);

  reportdata::NonInteractiveDialogs dialoge;
  reportdata::MvGlobal g(dialoge, daten, prog);
  exportlib::ExportRun lauf{g, exporte};

  const auto start = std::chrono::steady_clock::now();
  reportdata::LeereDatensatz(g, daten);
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
      return false;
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
    return false;
  }
  std::error_code ec;
  z.import = sekunden(start, importiert);
  z.packen = sekunden(importiert, ende);
  z.gespeichert = g.index(reportdata::Datei::DZSN).anz;
  z.meldungen = dialoge.shown().size();
  z.archiv = fs::file_size(archiv, ec);
  return z.gespeichert == kSchueler;
}

// The file-system calls of one run, counted by tracing a child process that makes
// the run; every call counts, also those the C library makes for the program.
struct Zaehlung {
  long dateiOeffnungen = 0;  // openat/open of anything but a folder
  long ordnerLesen = 0;      // openat/open of a folder (a listing follows)
  long statAufrufe = 0;      // stat, lstat, fstat, newfstatat, statx
  std::map<std::string, long> jeDatei;  // opens per file name of the data set
};

std::string pfadIm(pid_t kind, unsigned long adresse) {
  char puffer[4096];
  iovec lokal{puffer, sizeof puffer}, fern{reinterpret_cast<void*>(adresse), sizeof puffer};
  const ssize_t n = ::process_vm_readv(kind, &lokal, 1, &fern, 1, 0);
  if (n <= 0) return {};
  return std::string(puffer, ::strnlen(puffer, static_cast<size_t>(n)));
}

void zaehle(pid_t kind, const __ptrace_syscall_info& info, Zaehlung& z) {
  const auto nr = static_cast<long>(info.entry.nr);
  unsigned long pfad = 0, flags = 0;
  if (nr == SYS_openat) {
    pfad = info.entry.args[1];
    flags = info.entry.args[2];
  } else if (nr == SYS_open) {
    pfad = info.entry.args[0];
    flags = info.entry.args[1];
  } else {
    if (nr == SYS_stat || nr == SYS_lstat || nr == SYS_fstat || nr == SYS_newfstatat || nr == SYS_statx)
      ++z.statAufrufe;
    return;
  }
  if (flags & O_DIRECTORY) {
    ++z.ordnerLesen;
    return;
  }
  ++z.dateiOeffnungen;
  const std::string p = pfadIm(kind, pfad);
  if (p.find("/daten/") != std::string::npos) ++z.jeDatei[fs::path(p).filename().string()];
}

// Runs `arbeit` in a traced child and counts its calls; nothing when the system
// does not allow tracing.
std::optional<Zaehlung> zaehleAufrufe(const std::function<bool()>& arbeit) {
  const pid_t kind = ::fork();
  if (kind < 0) return std::nullopt;
  if (kind == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
    ::raise(SIGSTOP);
    ::_exit(arbeit() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(kind, &status, 0) != kind || !WIFSTOPPED(status)) return std::nullopt;
  ::ptrace(PTRACE_SETOPTIONS, kind, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  Zaehlung z;
  int signal = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, kind, nullptr, signal) != 0) return std::nullopt;
    if (::waitpid(kind, &status, 0) != kind) return std::nullopt;
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? std::optional<Zaehlung>(z) : std::nullopt;
    if (WIFSIGNALED(status)) return std::nullopt;
    signal = 0;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, kind, sizeof info, &info) > 0 && info.op == PTRACE_SYSCALL_INFO_ENTRY)
      zaehle(kind, info, z);
  }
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
  Zeiten z;
  const bool gut = exportLauf(basis / "gemessen", z);
  std::printf("students stored: %d of %d in %d classes; boxes shown: %zu\n", z.gespeichert, kSchueler, kKlassen,
              z.meldungen);
  std::printf("import:  %.3f s\n", z.import);
  std::printf("packing: %.3f s (archive %ju bytes)\n", z.packen, z.archiv);
  std::printf("total:   %.3f s\n", z.import + z.packen);

  // The same run again, traced, for its file-system calls.
  Zeiten unbenutzt;
  const std::optional<Zaehlung> c = zaehleAufrufe([&] { return exportLauf(basis / "gezaehlt", unbenutzt); });
  if (c) {
    std::printf("calls per run: %ld file opens, %ld folder listings, %ld stat calls\n", c->dateiOeffnungen,
                c->ordnerLesen, c->statAufrufe);
    std::printf("opens per file of the set:");
    for (const auto& [name, n] : c->jeDatei) std::printf(" %s %ld;", name.c_str(), n);
    std::printf("\n");
  } else {
    std::printf("calls per run: not counted (the run could not be traced)\n");
  }
  std::error_code ec;
  if (aufraeumen) fs::remove_all(basis, ec);
  return gut ? 0 : 1;
}
