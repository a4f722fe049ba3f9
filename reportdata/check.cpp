/*
 * Checks the files of a data set folder against each other, without changing them, and returns the
 * problems found as text lines. checkDataSet() runs a Checker, which loads files through
 * readSetFile() and views them as fixed-length records. The order of the steps in run() matters:
 * index() yields the live students that classes() and students() need and sets the count of live
 * remark texts in bemerkLebend_, and the line records collected by students() are what freeChain()
 * compares with the free chain. Findings gather in problems_ in the order of the steps, while a
 * file that cannot be read ends the run with an exception.
 */
#include "reportdata/check.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "platform/fileio/names.h"
#include "reportdata/codecs.h"
#include "reportdata/listcheck.h"
#include "reportdata/records.h"

namespace velun::reportdata {

namespace {

namespace fs = std::filesystem;

// Upper bound of what is read of one file; a set's largest file (Bemerk.DAT with
// 20000 records) is about 13 MB.
constexpr uintmax_t kMaxRead = 64u << 20;

// Remark line references: 2-character record number and a filler, per line.
constexpr size_t kGruppe = 3;
// Room for line references in the three remarks. At 3 characters each, 36 references fill flag
// positions 59 to 166, right up to the second remark's count at 167, and 16 references fill 168 to
// 215.
constexpr int kErsteGruppen = 36;
constexpr int kZweiteGruppen = 16;
constexpr int kDritteGruppen = 4;
// A third-remark count above this marks a record without a third remark.
constexpr int kDritteOhne = 6;
// A directory entry holds its class number in a single byte, so 255 is the largest it can express.
constexpr int kMaxKlassen = 255;

// Flag-field positions (from 1) of the student record's remark references.
constexpr size_t kMarkeErste = 57, kAnzahlErste = 58, kGruppenErste = 59;
constexpr size_t kAnzahlZweite = 167, kGruppenZweite = 168, kMarkeZweite = 219;

// Goes through unsigned char because plain char may be signed: a count byte of 200 would otherwise
// come out as -56.
int code(char c) { return static_cast<unsigned char>(c); }

// Low byte first. The sign matters, since index files mark freed records by negative numbers: the
// bytes FE FF give 0xFFFE, which is -2. Both bytes must exist; the callers make sure of that by
// rounding the entry count down.
int i16(std::string_view b, size_t o) {
  return static_cast<int16_t>(static_cast<uint16_t>(code(b[o]) | (code(b[o + 1]) << 8)));
}

// Builds the value from the highest byte down, so the bytes 2C 01 00 00 give 300 whatever the byte
// order of the machine.
int32_t i32(std::string_view b, size_t o) {
  uint32_t u = 0;
  for (size_t i = 4; i-- > 0;) u = (u << 8) | static_cast<unsigned char>(b[o + i]);
  return static_cast<int32_t>(u);
}

// For messages only. Class names are compared as the raw bytes of the files, not in this trimmed
// UTF-8 form.
std::string text(std::string_view b) { return fileio::cp1252ToUtf8(trim(Bytes(b))); }

// A record file with its whole records.
struct RecordFile {
  // Only the pointer is kept, so the name must outlive the object; run() passes string literals.
  const char* name;
  int length;
  SetFile file;
  int64_t records = 0;  // whole records

  RecordFile(const fs::path& folder, const char* n, int len) : name(n), length(len), file(readSetFile(folder, n)) {
    // The division drops a cut-off tail. A missing or too large file has no bytes here and so
    // counts as having no records.
    records = static_cast<int64_t>(file.bytes.size()) / length;
  }
  // Numbers start at 1 and must have passed has(). The view points into `file`, so it must not be
  // used after this object is gone.
  std::string_view record(int64_t nr) const {
    return std::string_view(file.bytes).substr(static_cast<size_t>(nr - 1) * static_cast<size_t>(length),
                                               static_cast<size_t>(length));
  }
  bool has(int64_t nr) const { return nr >= 1 && nr <= records; }
};

// Holds the findings and the little state the steps share. An object serves for one run, because
// run() moves the findings out at its end.
class Checker {
 public:
  explicit Checker(const fs::path& folder) : folder_(folder) {}

  std::vector<std::string> run() {
    // Checked first, so that a folder without a data set is named as such at the head of the
    // findings.
    RecordFile aldatz(folder_, "ALDATZ.DAT", len::kALDATZ);
    schoolRecord(aldatz);
    wholeRecords(aldatz);
    RecordFile verz(folder_, "KLAVERN.PNT", len::kKlasseVerz);
    RecordFile listen(folder_, "KLALISTN.PNT", len::kKlassenListe);
    RecordFile dzsn(folder_, "DZSN.DAT", len::kDZSN);
    RecordFile bempers(folder_, "BEMPERS.DAT", len::kBempers);
    RecordFile bemerk(folder_, "Bemerk.DAT", len::kBemerk);
    for (RecordFile* f : {&verz, &listen, &dzsn, &bempers, &bemerk}) wholeRecords(*f);

    const std::set<int> studenten = index(dzsn, "DZSN.PNT");
    // These pairs are checked only for whole records and a consistent index; no later step needs
    // their live numbers, so the result is dropped.
    for (auto [dat, pnt, laenge] : {std::tuple{"Faecher.DAT", "Faecher.PNT", len::kFaecher},
                                    std::tuple{"FspSt.DAT", "FspSt.PNT", len::kFspSt},
                                    std::tuple{"FTexte.DAT", "FTexte.PNT", len::kFTexte},
                                    std::tuple{"ZForm.DAT", "ZForm.PNT", len::kZForm},
                                    std::tuple{"Trenn.DAT", "Trenn.PNT", len::kTrenn}}) {
      RecordFile f(folder_, dat, laenge);
      wholeRecords(f);
      index(f, pnt);
    }
    // Has to run before students(), which compares positions in built remarks with the live count
    // that this call leaves in bemerkLebend_.
    const std::set<int> texte = index(bemerk, "Bemerk.PNT");
    remarkOrder(bemerk, texte);
    // This pair is optional. One of the two files is enough to start the check, so a data file
    // with records but without its index is still reported.
    if (fileio::fileExistsNoCase(folder_ / "SCHL.DAT") || fileio::fileExistsNoCase(folder_ / "SCHL.PNT")) {
      RecordFile schl(folder_, "SCHL.DAT", len::kSchl);
      wholeRecords(schl);
      index(schl, "SCHL.PNT");
    }
    classes(verz, listen, dzsn, studenten);
    const std::set<int> zeilen = students(dzsn, studenten, bempers);
    freeChain(bempers, zeilen);
    // A member is not moved implicitly on return, hence the explicit move.
    return std::move(problems_);
  }

 private:
  void add(std::string p) { problems_.push_back(std::move(p)); }

  // Without the school record there is no data set: the import program refuses it.
  void schoolRecord(const RecordFile& aldatz) {
    if (!aldatz.file.present)
      add("ALDATZ.DAT: missing, so the folder holds no data set");
    else if (aldatz.records < 1 && !aldatz.file.tooLarge)
      add("ALDATZ.DAT: no school record (" + std::to_string(aldatz.file.bytes.size()) + " bytes)");
  }

  void wholeRecords(const RecordFile& f) {
    if (f.file.tooLarge) add(std::string(f.name) + ": too large to check");
    // With 80-byte records, a file of 170 bytes has 2 whole records and 10 bytes left over,
    // reported as record 3 with 10 of 80 bytes. For a file that is too large no bytes were loaded,
    // so only the message above appears.
    const size_t rest = f.file.bytes.size() % static_cast<size_t>(f.length);
    if (rest != 0)
      add(std::string(f.name) + ": record " + std::to_string(f.records + 1) + " is cut off (" +
          std::to_string(rest) + " of " + std::to_string(f.length) + " bytes)");
  }

  // Reads the index `pnt` of `f`: entries 1..live must name records of the file,
  // the freed ones after them records of the file or the one after its last; no
  // number twice, and every record of the file named. Returns the live record numbers and the index
  // entries in position order (in `order_` for the remark texts).
  std::set<int> index(const RecordFile& f, const char* pnt) {
    std::set<int> live;
    SetFile ix = readSetFile(folder_, pnt);
    if (!ix.present) {
      // A missing index is a problem only when there are records it should name. Returning here
      // also avoids a message for each unnamed record.
      if (f.records > 0) add(std::string(pnt) + ": missing, though " + f.name + " has records");
      return live;
    }
    if (ix.bytes.size() % 2 != 0)
      add(std::string(pnt) + ": entry " + std::to_string(ix.bytes.size() / 2 + 1) + " is cut off");
    const int slots = static_cast<int>(ix.bytes.size() / 2);
    // The live part ends at the last positive entry. For 3, 0, 1, -2 that is position 3: the 0 at
    // position 2 is then reported as standing among live entries, while -2 is an ordinary freed
    // record 2.
    int lebende = 0;
    for (int k = 1; k <= slots; ++k)
      if (i16(ix.bytes, 2 * static_cast<size_t>(k - 1)) > 0) lebende = k;
    std::map<int, int> genannt;  // record number -> first position naming it
    std::vector<int> reihe;
    for (int k = 1; k <= slots; ++k) {
      const int e = i16(ix.bytes, 2 * static_cast<size_t>(k - 1));
      const std::string stelle = std::string(pnt) + ": position " + std::to_string(k);
      if (k <= lebende && e <= 0) {
        // The entry is not noted in `genannt`, so a negative number here also leads to the message
        // below that its record is named by no entry, unless another position names it.
        add(stelle + " holds " + std::to_string(e) + " among the live entries");
        continue;
      }
      const int nr = e < 0 ? -e : e;
      if (nr == 0) {
        add(stelle + " holds 0");
        continue;
      }
      // A freed number is taken again by the next new record, which is then written
      // there: it must lie within the file or name the record that extends it.
      if (e > 0 ? !f.has(nr) : nr > f.records + 1) {
        // In a file of 10 records, a live 11 is reported, a freed -11 is accepted as the next
        // record to be appended, and -12 is reported.
        add(stelle + (e > 0 ? " names record " : " frees record ") + std::to_string(nr) + ", " + f.name + " has " +
            std::to_string(f.records) + " records");
        continue;
      }
      // Live and freed entries share the map, so a record that is both in use and freed is found
      // as well as one listed twice.
      if (auto [it, neu] = genannt.emplace(nr, k); !neu) {
        add(stelle + " names record " + std::to_string(nr) + " again (first at position " +
            std::to_string(it->second) + ")");
        continue;
      }
      // Only entries that passed the checks above get here, so a repeated record is counted once.
      if (e > 0) {
        live.insert(nr);
        reihe.push_back(nr);
      }
    }
    // Freed entries count as naming their record too; what remains are records that can be neither
    // reached nor reused through the index.
    for (int64_t nr = 1; nr <= f.records; ++nr)
      if (!genannt.count(static_cast<int>(nr)))
        add(std::string(f.name) + ": record " + std::to_string(nr) + " is named by no entry of " + pnt);
    if (std::string_view(pnt) == "Bemerk.PNT") bemerkLebend_ = static_cast<int>(reihe.size());
    return live;
  }

  // The second remark index holds every live remark text once.
  void remarkOrder(const RecordFile& bemerk, const std::set<int>& texte) {
    SetFile ix = readSetFile(folder_, "BemerkSl.PNT");
    if (!ix.present) {
      if (!texte.empty()) add("BemerkSl.PNT: missing, though Bemerk.PNT has live entries");
      return;
    }
    if (ix.bytes.size() % 2 != 0) add("BemerkSl.PNT: entry " + std::to_string(ix.bytes.size() / 2 + 1) + " is cut off");
    std::set<int> gesehen;
    for (size_t k = 1; k <= ix.bytes.size() / 2; ++k) {
      // A 0 or negative number fails has() below, so freed entries are reported in this index.
      const int nr = i16(ix.bytes, 2 * (k - 1));
      const std::string stelle = "BemerkSl.PNT: position " + std::to_string(k);
      // The tests form one chain, so a position yields at most one finding. The insert must come
      // before the last test, because the loop below relies on `gesehen` holding the numbers found
      // here.
      if (!bemerk.has(nr))
        add(stelle + " names record " + std::to_string(nr) + ", Bemerk.DAT has " + std::to_string(bemerk.records) +
            " records");
      else if (!gesehen.insert(nr).second)
        add(stelle + " names record " + std::to_string(nr) + " again");
      else if (!texte.count(nr))
        add(stelle + " names record " + std::to_string(nr) + ", which Bemerk.PNT does not hold as live");
    }
    // The opposite direction: live texts that the second index leaves out.
    for (int nr : texte)
      if (!gesehen.count(nr)) add("BemerkSl.PNT: record " + std::to_string(nr) + " of Bemerk.PNT is missing");
  }

  // The classes as the directory gives them: entry i leads to the class record
  // its number names, and the list of that record is class i's list. Records of
  // KLALISTN.PNT that no entry leads to are named and take part as lists that
  // could not be read, so that their students are not named one by one.
  void classes(const RecordFile& verz, const RecordFile& listen, const RecordFile& dzsn,
               const std::set<int>& studenten) {
    if (verz.records > kMaxKlassen)
      add("KLAVERN.PNT: " + std::to_string(verz.records) + " classes, at most " + std::to_string(kMaxKlassen));
    std::vector<DirectoryEntry> entries;
    // Stops at the limit even if the file is longer; the excess has been reported above and is not
    // examined further.
    for (int64_t i = 1; i <= verz.records && i <= kMaxKlassen; ++i) {
      std::string_view e = verz.record(i);
      // The name stays in raw bytes with its padding, and the ninth byte is the class number, 0 to
      // 255.
      entries.push_back({.name = Bytes(e.substr(0, 8)), .number = code(e[8])});
    }
    // Collected here and handed to the cross check as classKnown = false, so that it can tell
    // doubtful classes from certain ones.
    std::set<int> zweifelhaft;  // entries whose class is in doubt
    auto eintrag = [&](int i) {
      return "KLAVERN.PNT: class " + std::to_string(i) + " (" + text(verz.record(i).substr(0, 8)) + ")";
    };
    std::vector<int> ohneEintrag;
    for (const DirectoryFinding& f : checkClassDirectory(entries, listen.records)) {
      switch (f.fault) {
        case DirectoryFault::wrongNumber:
          add(eintrag(f.entry) + " carries the class number " +
              std::to_string(entries[static_cast<size_t>(f.entry - 1)].number));
          zweifelhaft.insert(f.entry);
          break;
        case DirectoryFault::nameTaken:
          add(eintrag(f.entry) + " bears the name of class " + std::to_string(f.firstEntry));
          zweifelhaft.insert(f.entry);
          break;
        case DirectoryFault::noListRecord: add(eintrag(f.entry) + " has no record in KLALISTN.PNT"); break;
        // In this case `entry` is a record number of KLALISTN.PNT, not a position in the
        // directory, which is why the label is built from the list file.
        case DirectoryFault::listWithoutEntry:
          add(classLabel(listen, f.entry) + " has no entry in KLAVERN.PNT");
          ohneEintrag.push_back(f.entry);
          break;
      }
    }

    std::vector<ClassList> lists;
    std::vector<int64_t> satzDerListe;  // lists[l] is record satzDerListe[l] of KLALISTN.PNT
    // Two directory entries can carry the same class number. The list is then read for both, but
    // its bad entries are reported only the first time.
    std::set<int64_t> gelesen;          // records whose entries were checked
    for (size_t i = 0; i < entries.size(); ++i) {
      const int64_t c = entries[i].number;
      // The reference holds only until the next insertion into `lists`, so it is used within this
      // pass alone.
      ClassList& list = lists.emplace_back(ClassList{.name = entries[i].name,
                                                     .students = {},
                                                     .whole = listen.has(c),
                                                     .classKnown = !zweifelhaft.count(static_cast<int>(i) + 1)});
      satzDerListe.push_back(c);
      // readList() fetches the record without a range check, so it may run only when listen.has(c)
      // was true. An excessive student count then turns `whole` to false.
      if (list.whole) list.whole = readList(listen, dzsn, studenten, c, gelesen.insert(c).second, list.students);
    }
    // Appended behind the directory's classes, so the first lists keep the positions of their
    // directory entries. `satzDerListe` must grow in step with `lists`, since findings are
    // labelled through the same position.
    for (int c : ohneEintrag) {
      lists.push_back(ClassList{.name = Bytes(listen.record(c).substr(klasse::kName.offset, klasse::kName.width)),
                                .students = {},
                                .whole = false,
                                .classKnown = false});
      satzDerListe.push_back(c);
    }
    crossCheck(listen, dzsn, studenten, lists, satzDerListe);
  }

  // The students of class record `c` into `students`; false when its count is out
  // of range. With `melden`, each entry that names no live student is named.
  bool readList(const RecordFile& listen, const RecordFile& dzsn, const std::set<int>& studenten, int64_t c,
                bool melden, std::vector<int>& students) {
    std::string_view liste = listen.record(c).substr(klasse::kListe.offset, klasse::kListe.width);
    const int n = ZweiZeichenZuZahl(liste.substr(0, 2));
    // Tested before the loop, because a larger count would make it read past the end of the list
    // field.
    if (n > klasse::kMaxSchueler) {
      if (melden)
        add(classLabel(listen, c) + " lists " + std::to_string(n) + " students, at most " +
            std::to_string(klasse::kMaxSchueler));
      return false;
    }
    for (int k = 1; k <= n; ++k) {
      // The numbers start at byte 4 of the field, 2 bytes each: student 3 is at 4 + 2 * 2 = 8.
      const int nr = ZweiZeichenZuZahl(liste.substr(4 + 2 * static_cast<size_t>(k - 1), 2));
      // Numbers that name no live student stay in as well, so a place in `students` still matches
      // the place in the class record.
      students.push_back(nr);
      if (!melden) continue;
      const std::string stelle = classLabel(listen, c) + ", student " + std::to_string(k) + ": record " + std::to_string(nr);
      if (!dzsn.has(nr))
        add(stelle + " is not in DZSN.DAT (" + std::to_string(dzsn.records) + " records)");
      else if (!studenten.count(nr))
        add(stelle + " of DZSN.DAT is no live student of DZSN.PNT");
    }
    return true;
  }

  // The record must exist, since its name is read without a check.
  static std::string classLabel(const RecordFile& listen, int64_t c) {
    return "KLALISTN.PNT: class " + std::to_string(c) + " (" + text(listen.record(c).substr(0, 8)) + ")";
  }

  static std::string studentLabel(const RecordFile& dzsn, int nr) {
    std::string_view s = dzsn.record(nr);
    return "record " + std::to_string(nr) + " (" + text(s.substr(dzsn::kName.offset, dzsn::kName.width)) + " " +
           text(s.substr(dzsn::kVorname.offset, dzsn::kVorname.width)) + ")";
  }

  // Every live student in exactly one class list, once, the list of his class
  // (listcheck.h). `lists[l]` is record satzDerListe[l] of KLALISTN.PNT.
  void crossCheck(const RecordFile& listen, const RecordFile& dzsn, const std::set<int>& studenten,
                  const std::vector<ClassList>& lists, const std::vector<int64_t>& satzDerListe) {
    // Findings name a list by its place in `lists`; this turns the place into the label of the
    // class record behind it.
    auto liste = [&](int l) { return classLabel(listen, satzDerListe[static_cast<size_t>(l)]); };
    std::vector<LiveStudent> live;
    for (int nr : studenten)
      live.push_back({nr, Bytes(dzsn.record(nr).substr(dzsn::kKlasse.offset, dzsn::kKlasse.width))});
    for (const ListFinding& f : crossCheckClassLists(lists, live)) {
      const std::string wer = studentLabel(dzsn, f.record);
      switch (f.fault) {
        case ListFault::twiceInClass:
          add(liste(f.list) + ", student " + std::to_string(f.position) + ": " + wer +
              " is listed again (first as student " + std::to_string(f.firstPosition) + ")");
          break;
        case ListFault::inTwoClasses:
          add(liste(f.list) + ", student " + std::to_string(f.position) + ": " + wer + " is listed in class " +
              std::to_string(satzDerListe[static_cast<size_t>(f.firstList)]) + " (" +
              text(lists[static_cast<size_t>(f.firstList)].name) + ") too, as student " +
              std::to_string(f.firstPosition));
          break;
        case ListFault::otherClass:
          add(liste(f.list) + ", student " + std::to_string(f.position) + ": " + wer + " belongs to class " +
              text(dzsn.record(f.record).substr(dzsn::kKlasse.offset, dzsn::kKlasse.width)));
          break;
        // A negative `list` says that the student's class is unknown to the directory; otherwise a
        // full class is given as the reason before the plain class name.
        case ListFault::inNoClass: {
          const std::string klasse = text(dzsn.record(f.record).substr(dzsn::kKlasse.offset, dzsn::kKlasse.width));
          std::string warum;
          if (f.list < 0)
            warum = "its class " + klasse + " is not in the class directory";
          else if (f.classFull)
            warum = "its class " + klasse + " is full with " + std::to_string(klasse::kMaxSchueler) + " students";
          else
            warum = "its class is " + klasse;
          add("DZSN.DAT: " + wer + " is a live student in no class list (" + warum + ")");
          break;
        }
      }
    }
  }

  // Follows the remark references of every live student; returns the BEMPERS.DAT
  // records that hold lines.
  std::set<int> students(const RecordFile& dzsn, const std::set<int>& studenten, const RecordFile& bempers) {
    std::set<int> zeilen;
    for (int nr : studenten) {
      std::string_view s = dzsn.record(nr);
      std::string_view f = s.substr(dzsn::kFlags.offset, dzsn::kFlags.width);
      // The student number kept in the record, not the record number `nr`. Remark lines name their
      // owner by this number.
      const int32_t nummer = i32(s, dzsn::kNummer);
      const std::string wer = "DZSN.DAT: record " + std::to_string(nr) + " (" + text(s.substr(5, 30)) + " " +
                              text(s.substr(89, 20)) + ")";
      // Checks `anzahl` line references in `refs`. An excessive count is reported and then cut to
      // the room, so the loop stays within the field: a first remark claiming 40 lines gives one
      // message, and 36 references are still followed.
      auto zeilenPruefen = [&](const char* welche, int anzahl, int gruppen, std::string_view refs) {
        if (anzahl > gruppen) {
          add(wer + ", " + welche + ": " + std::to_string(anzahl) + " lines, room for " + std::to_string(gruppen));
          anzahl = gruppen;
        }
        for (int j = 1; j <= anzahl; ++j) {
          const int r = ZweiZeichenZuZahl(refs.substr(kGruppe * static_cast<size_t>(j - 1), 2));
          const std::string stelle = wer + ", " + welche + ", line " + std::to_string(j) + ": BEMPERS.DAT record " +
                                     std::to_string(r);
          // Record 1 is the header, so 2 is the lowest number a line can have. LesePersBemerkung()
          // rejects the same numbers.
          if (r < 2 || !bempers.has(r)) {
            add(stelle + " is not a line record (the file has " + std::to_string(bempers.records) + " records)");
            continue;
          }
          if (i32(bempers.record(r), bempers::kNummer) != nummer)
            add(stelle + " belongs to student number " + std::to_string(i32(bempers.record(r), bempers::kNummer)) +
                ", not " + std::to_string(nummer));
          // Also noted when the owner is wrong, so freeChain() still sees that some student refers
          // to the record.
          zeilen.insert(r);
        }
      };
      // Translates the positions counted from 1 in the constants above into string offsets.
      auto pos = [&](size_t p) { return f[p - 1]; };
      if (pos(kMarkeErste) == 'J') {
        zeilenPruefen("first remark", code(pos(kAnzahlErste)), kErsteGruppen, f.substr(kGruppenErste - 1));
      } else {
        // Without the 'J' mark the same 36 groups hold positions in Bemerk.PNT instead of line
        // records. A 0 is an unused group; a position above the live count leads to no text.
        for (int j = 1; j <= kErsteGruppen; ++j) {
          const int p = ZweiZeichenZuZahl(f.substr(kGruppenErste - 1 + kGruppe * static_cast<size_t>(j - 1), 2));
          if (p != 0 && p > bemerkLebend_)
            add(wer + ", built remark, entry " + std::to_string(j) + ": position " + std::to_string(p) +
                " of Bemerk.PNT, which has " + std::to_string(bemerkLebend_) + " live entries");
        }
      }
      if (pos(kMarkeZweite) == 'J')
        zeilenPruefen("second remark", code(pos(kAnzahlZweite)), kZweiteGruppen, f.substr(kGruppenZweite - 1));
      std::string_view dritte = s.substr(dzsn::kDritte.offset, dzsn::kDritte.width);
      // The third remark has no mark, only its count byte. Up to 4 lines fit, 5 and 6 are reported
      // as too many, and larger values mean there is no remark: a field filled with spaces starts
      // with 32 and is skipped.
      if (code(dritte[0]) <= kDritteOhne)
        zeilenPruefen("third remark", code(dritte[0]), kDritteGruppen, dritte.substr(1));
    }
    return zeilen;
  }

  // The header's highest record and the chain of free records.
  void freeChain(const RecordFile& bempers, const std::set<int>& zeilen) {
    // Without a whole header record there is no chain to follow; references into such a file have
    // already been reported by students().
    if (!bempers.has(1)) return;
    std::string_view kopf = bempers.record(1).substr(bempers::kText.offset);
    const int hoechste = ZweiZeichenZuZahl(kopf.substr(0, 2));
    const int kopfFrei = ZweiZeichenZuZahl(kopf.substr(2, 2));
    if (hoechste < 1 || hoechste > bempers.records)
      add("BEMPERS.DAT: the header's highest record " + std::to_string(hoechste) + " is not in the file (" +
          std::to_string(bempers.records) + " records)");
    std::set<int> besucht;
    int vorher = 0;
    // Follows the links from the header until a 0. The step to the next record is at the end of
    // the body, and `besucht` makes sure that a circular chain ends the loop.
    for (int r = kopfFrei; r != 0;) {
      const std::string von = vorher == 0 ? "the header" : "record " + std::to_string(vorher);
      // The bounds are those SchreibeBempers() applies before it takes a free record: not the
      // header, inside the file and not above the highest record.
      if (r < 2 || !bempers.has(r) || r > hoechste) {
        add("BEMPERS.DAT: the free chain leads from " + von + " to record " + std::to_string(r) +
            ", which is not a record in use by the file (highest " + std::to_string(hoechste) + ")");
        return;
      }
      if (!besucht.insert(r).second) {
        add("BEMPERS.DAT: the free chain loops: " + von + " leads back to record " + std::to_string(r));
        return;
      }
      // Such a line would be lost with the next remark stored, because SchreibeBempers() takes
      // records from the chain without looking at their owner.
      if (zeilen.count(r)) add("BEMPERS.DAT: record " + std::to_string(r) + " is free and a student's line");
      vorher = r;
      // In a free record the first 2 characters of the text are the number of the next free one.
      r = ZweiZeichenZuZahl(bempers.record(r).substr(bempers::kText.offset, 2));
    }
  }

  fs::path folder_;
  std::vector<std::string> problems_;
  // Number of accepted live entries of Bemerk.PNT; set by index() and read by students().
  int bemerkLebend_ = 0;
};

}  // namespace

// Loads one file whole and keeps three outcomes apart: a missing file returns with `present`
// false, an oversized one with `tooLarge` set and no bytes, and one that cannot be read throws
// UnreadableSetFile. Callers can thus treat absence as a finding of its own.
SetFile readSetFile(const fs::path& folder, const char* name) {
  SetFile d;
  const fs::path p = fileio::resolveCase(folder / name);
  std::error_code ec;
  const fs::file_status status = fs::status(p, ec);
  // Tested before `ec`, which may be set for a missing file too; the other order would turn an
  // absent file into an exception.
  if (status.type() == fs::file_type::not_found) return d;
  auto unreadable = [&](const std::string& why) {
    return UnreadableSetFile(std::string(name) + " cannot be read: " + why);
  };
  if (ec) throw unreadable(ec.message());
  // Decided before the file is opened, because opening a FIFO for reading would wait until some
  // program writes to it. status() follows symbolic links, so a link to a regular file is
  // accepted.
  switch (status.type()) {
    case fs::file_type::regular: break;
    case fs::file_type::directory: throw unreadable("it is a folder");
    case fs::file_type::fifo: throw unreadable("it is a FIFO");
    default: throw unreadable("it is not a regular file");
  }
  d.present = true;
  const uintmax_t size = fs::file_size(p, ec);
  // An unknown size is treated like an excessive one, so nothing is loaded without a known bound.
  if (ec || size > kMaxRead) {
    d.tooLarge = true;
    return d;
  }
  std::ifstream in(p, std::ios::binary);
  if (!in) throw unreadable(std::strerror(errno));
  d.bytes.assign(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw unreadable(std::strerror(errno));
  return d;
}

// An empty result means that none of the checks found a problem. UnreadableSetFile passes through
// to the caller, and the findings gathered up to then are lost.
std::vector<std::string> checkDataSet(const fs::path& folder) { return Checker(folder).run(); }

}  // namespace velun::reportdata
