// Records of the report-card data set.
//
// Every data file holds fixed-length records of one type, packed field after
// field without padding: text fields are cp1252, left-aligned, padded with spaces
// and cut at their width; int16 and int32 are two's complement, least significant
// byte first. Record numbers count from 1. A record is held in memory as its exact
// file bytes (`Satz`); fields are read and written through offsets.
//
// The byte layouts are listed field by field in records.cpp (`layoutOf`), which the
// dump program prints and a test checks to cover each record exactly. The offsets
// the code uses by name are below.
//
// | file          | folder  | record | type               |
// |---------------|---------|--------|--------------------|
// | ALDATZ.DAT    | data    | 622    | school, record 1   |
// | KLAVERN.PNT   | data    | 10     | class directory    |
// | KLALISTN.PNT  | data    | 464    | class lists        |
// | DZSN.DAT      | data    | 653    | students           |
// | Bemerk.DAT    | data    | 653    | remark texts       |
// | BEMPERS.DAT   | data    | 80     | personal remarks   |
// | Faecher.DAT   | data    | 205    | subjects           |
// | FspSt.DAT     | data    | 354    | subject lists      |
// | FTexte.DAT    | data    | 407    | fixed texts        |
// | Trenn.DAT     | data    | 66     | hyphenation words  |
// | ZForm.DAT     | data    | 114    | report forms       |
// | SCHL.DAT      | program | 54     | code table         |
// The ".PNT" index files beside the ".DAT" files are arrays of int16 record
// numbers (2 bytes each, no header); see mvglobal.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/fileio/cp1252.h"

namespace velun::reportdata {

using fileio::Bytes;

/// A text field: offset and width within its record.
struct Feld {
  uint16_t offset;
  uint16_t width;
};

/// One record as its file bytes. A new record is all spaces.
class Satz {
 public:
  explicit Satz(size_t length) : bytes_(length, ' ') {}

  size_t size() const { return bytes_.size(); }
  Bytes& bytes() { return bytes_; }
  const Bytes& bytes() const { return bytes_; }

  Bytes text(Feld f) const { return bytes_.substr(f.offset, f.width); }
  /// Stores `value` left-aligned, padded with spaces and cut at the width.
  void setText(Feld f, std::string_view value);
  /// Replaces bytes from `offset` with `raw` as they are (no padding).
  void setRaw(size_t offset, std::string_view raw);
  char at(size_t offset) const { return bytes_.at(offset); }
  void set(size_t offset, char c) { bytes_.at(offset) = c; }

  int16_t i16(size_t offset) const;
  void setI16(size_t offset, int16_t v);
  int32_t i32(size_t offset) const;
  void setI32(size_t offset, int32_t v);

 private:
  Bytes bytes_;
};

namespace len {
constexpr int kALDATZ = 622;
constexpr int kKlasseVerz = 10;
constexpr int kKlassenListe = 464;
constexpr int kDZSN = 653;
constexpr int kBemerk = 653;
constexpr int kBempers = 80;
constexpr int kFaecher = 205;
constexpr int kFspSt = 354;
constexpr int kFTexte = 407;
constexpr int kTrenn = 66;
constexpr int kZForm = 114;
constexpr int kSchl = 54;
}  // namespace len

// Offsets the library uses by name.
namespace aldatz {
constexpr Feld kSchulart{0, 4};
}
namespace klasse {  // KlassenListeSatz
constexpr Feld kName{0, 8};
constexpr Feld kKennung{8, 1};
/// Student list: count (2-char int), carried value (2 chars), then one 2-char
/// record number of DZSN.DAT per student, room for 172.
constexpr Feld kListe{116, 348};
constexpr int kMaxSchueler = 172;
}  // namespace klasse
namespace dzsn {
constexpr Feld kStatus{0, 1};
constexpr size_t kNummer = 1;  // int32
constexpr Feld kName{5, 30};
constexpr Feld kTitelVor{65, 12};
constexpr Feld kTitelNach{77, 12};
constexpr Feld kVorname{89, 20};
constexpr Feld kGeschlecht{109, 1};
constexpr Feld kAnrede{110, 1};
constexpr Feld kKlasse{161, 8};
constexpr size_t kStufe = 169;  // int16
/// Flag field; position p (from 1) is byte kFlags.offset + p - 1.
constexpr Feld kFlags{220, 219};
/// Third remark: line count character, then 4 line references.
constexpr Feld kDritte{505, 13};
}  // namespace dzsn
namespace bemerk {
constexpr Feld kStatus{0, 1};
constexpr Feld kSchluessel1{1, 6};
constexpr Feld kSchluessel2{7, 6};
/// Variant i (1..4) at 13 + 160 * (i - 1).
constexpr Feld variante(int i) { return Feld{static_cast<uint16_t>(13 + 160 * (i - 1)), 160}; }
}  // namespace bemerk
namespace bempers {
constexpr size_t kNummer = 0;  // int32, the student number
constexpr size_t kZeile = 4;   // int16, the line number
constexpr Feld kText{6, 74};
}  // namespace bempers
namespace schl {
constexpr Feld kGruppe{1, 3};
constexpr Feld kCode{4, 20};
constexpr Feld kText{24, 30};
}  // namespace schl

/// How the dump shows a field.
enum class Art {
  Text,
  Int16,
  Int32,
  ZweiZeichen,  ///< a 2-character integer inside a text field
  Liste,        ///< a class's student list (KlassenListeSatz)
  Flags,        ///< the student flag field
  Dritte,       ///< the third remark of a student
};

struct FeldBeschreibung {
  const char* name;  ///< short name; empty for a field the format names only by place
  uint16_t offset;
  uint16_t width;
  Art art;
};

/// Field list of a record type, by record length and file name (the two record
/// types of 653 bytes are told apart by name). Empty when unknown.
const std::vector<FeldBeschreibung>& layoutOf(std::string_view upperFileName);

}  // namespace velun::reportdata
