/*
 * Writes a whole data set as readable text, file by file, and ends with the problems checkDataSet
 * finds. dumpDataSet names the files; dateiAusgeben reads each one and, where there is an index,
 * prints the indexed records in index order before the remaining ones. Each record goes through
 * satzAusgeben, which fills it to full length, and then field by field through feldZeile. That
 * filling must come first, because the field readers take bytes at fixed offsets without checking
 * the length.
 */
#include "reportdata/dump.h"

#include <cstdio>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/fileio/cp1252.h"
#include "platform/fileio/names.h"
#include "reportdata/check.h"
#include "reportdata/codecs.h"
#include "reportdata/records.h"

namespace velun::reportdata {

namespace {

namespace fs = std::filesystem;

// Low byte first; the cast to int16_t restores the sign, so the bytes FF FF give -1. Both bytes at
// o and o + 1 must exist.
int i16(std::string_view b, size_t o) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(b[o]) |
                                                    (static_cast<unsigned char>(b[o + 1]) << 8)));
}

int32_t i32(std::string_view b, size_t o) {
  uint32_t u = 0;
  // Runs from the last byte to the first, so the byte at o ends up as the lowest one whatever the
  // machine's own byte order.
  for (size_t i = 4; i-- > 0;) u = (u << 8) | static_cast<unsigned char>(b[o + i]);
  return static_cast<int32_t>(u);
}

// Line references: `n` groups of 3 characters from the start of `b`.
std::string referenzen(std::string_view b, int n) {
  std::string out;
  // Only the first two characters of each group form the number; the third is skipped. The size
  // test ends the loop before a group whose number would be cut off.
  for (int j = 0; j < n && 3 * j + 2 <= static_cast<int>(b.size()); ++j)
    out += (j ? " " : "") + std::to_string(ZweiZeichenZuZahl(b.substr(3 * static_cast<size_t>(j), 2)));
  return out;
}

void feldZeile(std::ostream& out, const FeldBeschreibung& f, std::string_view satz) {
  // The substring relies on satz having the full record length, since an offset past its end would
  // throw.
  std::string_view b = satz.substr(f.offset, f.width);
  out << "  " << f.offset << '+' << f.width << ' ' << (*f.name ? f.name : "field") << ": ";
  switch (f.art) {
    case Art::Text: out << dumpText(b) << '\n'; break;
    case Art::Int16: out << i16(b, 0) << '\n'; break;
    case Art::Int32: out << i32(b, 0) << '\n'; break;
    case Art::ZweiZeichen: out << ZweiZeichenZuZahl(b) << '\n'; break;
    case Art::Liste: {
      int n = ZweiZeichenZuZahl(b.substr(0, 2));
      out << "count " << n << ", value " << ZweiZeichenZuZahl(b.substr(2, 2));
      // A damaged count can reach 65535. Stopping here keeps the loop below from asking for
      // positions past the end of the field, where substr throws.
      if (n > klasse::kMaxSchueler) {
        out << " (more than " << klasse::kMaxSchueler << ")\n";
        break;
      }
      out << ", records:";
      for (int i = 0; i < n; ++i) out << ' ' << ZweiZeichenZuZahl(b.substr(4 + 2 * static_cast<size_t>(i), 2));
      out << '\n';
      break;
    }
    case Art::Flags: {
      out << dumpText(b) << '\n';
      // Takes positions counted from 1, while substr counts from 0: code(58) is the byte at index
      // 57, directly before the references that start at index 58.
      auto code = [&](size_t pos) { return static_cast<int>(static_cast<unsigned char>(b[pos - 1])); };
      // All 36 reference places are printed whatever the line count says (108 / 3 = 36), so
      // leftovers behind the count can be seen too.
      out << "    first remark: " << dumpText(b.substr(56, 1)) << ", " << code(58)
          << " lines, refs: " << referenzen(b.substr(58, 108), 36) << '\n';
      out << "    second remark: " << dumpText(b.substr(218, 1)) << ", " << code(167)
          << " lines, refs: " << referenzen(b.substr(167, 48), 16) << '\n';
      break;
    }
    case Art::Dritte: {
      int n = static_cast<unsigned char>(b[0]);
      out << n << " lines, refs: " << referenzen(b.substr(1, 12), 4) << '\n';
      break;
    }
  }
}

// Prints record nr, counted from 1, under a heading that carries zusatz. nr must lie within the
// file's record count, as dateiAusgeben ensures, or substr could start past the end.
void satzAusgeben(std::ostream& out, const std::vector<FeldBeschreibung>& layout, const Bytes& inhalt, int satzLaenge,
                  int64_t nr, const std::string& zusatz) {
  size_t start = static_cast<size_t>(nr - 1) * static_cast<size_t>(satzLaenge);
  Bytes satz = inhalt.substr(start, static_cast<size_t>(satzLaenge));
  std::string teil;
  // A file may end inside its last record: with 250 bytes and records of 100, record 3 has 50
  // bytes. The heading tells the real size, and zero bytes fill the rest so that each field can be
  // read.
  if (satz.size() < static_cast<size_t>(satzLaenge)) {
    teil = " (partial, " + std::to_string(satz.size()) + " bytes)";
    satz.resize(static_cast<size_t>(satzLaenge), '\0');
  }
  out << "record " << nr << zusatz << teil << '\n';
  for (const FeldBeschreibung& f : layout) feldZeile(out, f, satz);
}

struct IndexInfo {
  std::vector<int> eintraege;
  // Number of leading positions up to and including the last live entry, not a count of positive
  // entries.
  int live = 0;
};

IndexInfo indexAusgeben(std::ostream& out, const fs::path& folder, const char* name, bool alleLive) {
  IndexInfo ix;
  SetFile d = readSetFile(folder, name);
  if (!d.present) {
    out << "index " << name << ": missing\n";
    return ix;
  }
  if (d.tooLarge) {
    out << "index " << name << ": too large to dump\n";
    return ix;
  }
  // An odd length is rounded half to even: 5 bytes give 2 slots and drop the last byte, 7 bytes
  // give 4 slots with a zero byte added.
  int64_t slots = roundHalfEvenDiv(static_cast<int64_t>(d.bytes.size()), 2);
  d.bytes.resize(static_cast<size_t>(slots) * 2, '\0');
  for (int64_t k = 0; k < slots; ++k) {
    ix.eintraege.push_back(i16(d.bytes, static_cast<size_t>(2 * k)));
    // The last positive entry sets the limit: 5, -3, 7, -2 gives 3 live positions, with the -3
    // among them.
    if (ix.eintraege.back() > 0) ix.live = static_cast<int>(k + 1);
  }
  if (alleLive) ix.live = static_cast<int>(slots);
  out << "index " << name << ": " << slots << " slots, " << ix.live << " live:";
  for (int e : ix.eintraege) out << ' ' << e;
  out << '\n';
  return ix;
}

// Prints one file in two passes: first the records its index leads to, by position, then those not
// yet shown, in file order. Without an index the second pass prints the whole file. zweiterIndex
// is only listed and does not steer the record order.
void dateiAusgeben(std::ostream& out, const fs::path& folder, const char* name, int satzLaenge,
                   const char* index = nullptr, const char* zweiterIndex = nullptr) {
  SetFile d = readSetFile(folder, name);
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!d.present) {
    out << "== " << name << ": missing ==\n";
    // The index is still listed when its data file is missing, so its entries are not lost from
    // the dump.
    if (index) indexAusgeben(out, folder, index, false);
    return;
  }
  if (d.tooLarge) {
    out << "== " << name << ": too large to dump ==\n";
    return;
  }
  // Rounds up so that an incomplete last record is counted and shown: 250 bytes in records of 100
  // give (250 + 99) / 100 = 3.
  int64_t n = (static_cast<int64_t>(d.bytes.size()) + satzLaenge - 1) / satzLaenge;
  out << "== " << name << ": " << d.bytes.size() << " bytes, " << n << " records of " << satzLaenge << " ==\n";
  const auto& layout = layoutOf(upper);
  std::set<int64_t> gezeigt;
  if (index) {
    IndexInfo ix = indexAusgeben(out, folder, index, false);
    if (zweiterIndex) indexAusgeben(out, folder, zweiterIndex, true);
    for (int p = 1; p <= ix.live; ++p) {
      int nr = ix.eintraege[static_cast<size_t>(p - 1)];
      // Catches freed or zero entries in front of the last live one as well as numbers beyond the
      // file, before they are used to compute an offset.
      if (nr < 1 || nr > n) {
        out << "position " << p << ": record " << nr << " is not in the file\n";
        continue;
      }
      satzAusgeben(out, layout, d.bytes, satzLaenge, nr, " (position " + std::to_string(p) + ")");
      // A record named twice by the index is printed at both positions, but the set keeps it out
      // of the second pass.
      gezeigt.insert(nr);
    }
  }
  for (int64_t nr = 1; nr <= n; ++nr) {
    if (gezeigt.count(nr)) continue;
    // The first record of this file holds management values rather than a remark line, so the
    // normal layout is not applied to it.
    if (upper == "BEMPERS.DAT" && nr == 1) {
      Bytes kopf = d.bytes.substr(0, static_cast<size_t>(satzLaenge));
      // A file shorter than one record is filled with zero bytes, so missing header numbers read
      // as 0.
      kopf.resize(static_cast<size_t>(satzLaenge), '\0');
      std::string_view t = std::string_view(kopf).substr(6, 74);
      out << "record 1 (header)\n  highest " << ZweiZeichenZuZahl(t.substr(0, 2)) << ", free "
          << ZweiZeichenZuZahl(t.substr(2, 2)) << ", rest " << dumpText(t.substr(4)) << '\n';
      continue;
    }
    satzAusgeben(out, layout, d.bytes, satzLaenge, nr, index ? " (not indexed)" : "");
  }
}

}  // namespace

// Trailing spaces are cut because fields are padded with them; leading and inner ones stay. Quotes
// and backslashes are escaped, so field content cannot be mistaken for the closing quote or for an
// escape.
std::string dumpText(std::string_view bytes) {
  std::string_view b = bytes.substr(0, bytes.find_last_not_of(' ') + 1);
  if (bytes.find_last_not_of(' ') == std::string_view::npos) b = {};
  std::string out = "\"";
  for (char ch : b) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // Control bytes and codes without a cp1252 character appear as hex, for example 0x01 as
        // \x01, which keeps the output on one line and valid UTF-8.
        if (c < 0x20 || c == 0x7F || fileio::cp1252Undefined(c)) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += fileio::cp1252ToUtf8(std::string_view(&ch, 1));
        }
    }
  }
  return out + "\"";
}

// Returns the number of problems, 0 when there are none. An UnreadableSetFile passes through to
// the caller, and what was written to out by then stays there.
std::size_t dumpDataSet(const fs::path& folder, std::ostream& out) {
  dateiAusgeben(out, folder, "ALDATZ.DAT", len::kALDATZ);
  dateiAusgeben(out, folder, "KLAVERN.PNT", len::kKlasseVerz);
  dateiAusgeben(out, folder, "KLALISTN.PNT", len::kKlassenListe);
  dateiAusgeben(out, folder, "DZSN.DAT", len::kDZSN, "DZSN.PNT");
  dateiAusgeben(out, folder, "BEMPERS.DAT", len::kBempers);
  dateiAusgeben(out, folder, "Faecher.DAT", len::kFaecher, "Faecher.PNT");
  dateiAusgeben(out, folder, "FspSt.DAT", len::kFspSt, "FspSt.PNT");
  dateiAusgeben(out, folder, "FTexte.DAT", len::kFTexte, "FTexte.PNT");
  dateiAusgeben(out, folder, "ZForm.DAT", len::kZForm, "ZForm.PNT");
  dateiAusgeben(out, folder, "Bemerk.DAT", len::kBemerk, "Bemerk.PNT", "BemerkSl.PNT");
  dateiAusgeben(out, folder, "Trenn.DAT", len::kTrenn, "Trenn.PNT");
  // This pair is dumped when at least one of its two files exists; a set with neither gets no
  // "missing" line for it.
  if (fileio::fileExistsNoCase(folder / "SCHL.DAT") || fileio::fileExistsNoCase(folder / "SCHL.PNT"))
    dateiAusgeben(out, folder, "SCHL.DAT", len::kSchl, "SCHL.PNT");
  // The check works from the folder, not from the contents dumped above, so its findings do not
  // depend on what the dump could show.
  const std::vector<std::string> probleme = checkDataSet(folder);
  if (probleme.empty()) {
    out << "== problems: none ==\n";
    return 0;
  }
  out << "== problems: " << probleme.size() << " ==\n";
  for (const std::string& p : probleme) out << p << '\n';
  return probleme.size();
}

}  // namespace velun::reportdata
