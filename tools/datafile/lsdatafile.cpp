// lsdatafile: lists a data file's classes, their indexes and records.
//
//   lsdatafile [--rows N] [--check] [--class NAME] [--description FILE] DATAFILE
//
// --rows N         records listed per class, in sequence-number order (default 10;
//                  0 lists none, -1 all)
// --check          checks every index of every class against its records, each
//                  index's key description against its class, the header's free
//                  count, the user-slot chain and the sort order, and names every
//                  stored date or time that does not exist (30 February, hour 24)
// --class NAME     only this class
// --description F  names the columns from a class description (mkdatafile's input)
//                  of classes whose stored definition is empty; without either,
//                  columns are shown by number
// Every stored value is shown as its value (binary ones in hexadecimal, cut after a
// few bytes; values kept outside the record are read from their chains).
// The file is opened read-only and never changed. Exit status 0 (also for --help), 1
// on a usage error or a --class the file does not hold, 2 when the file cannot be
// opened or read (a class whose stored definition is damaged is named on standard
// error), 3 when --check found damage.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/charset.h"
#include "engine/base/datetime.h"
#include "engine/base/errors.h"
#include "engine/base/shortstr.h"
#include "engine/base/storagecodes.h"
#include "engine/store/codec.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmfilecheck.h"
#include "engine/store/dmkey.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslot.h"
#include "engine/store/dmslotset.h"
#include "tools/datafile/classdef.h"
#include "tools/datafile/classdesc.h"
#include "tools/datafile/commandline.h"
#include "tools/datafile/storesession.h"
#include "tools/datafile/textconv.h"

namespace {

// Opens a data file and prints its classes one after another: fields, indexes, first records and,
// when asked, the results of checks. main reads the options, starts the store and walks the slot
// numbers. Record bytes pass through a rowreader to fieldValue, which settles the short forms
// itself and hands stored bytes to storedValue; nested rows come back through rowValues. One
// dataContext carries the errors of the store calls, so it is cleared after a reported failure,
// and status keeps the exit code while the listing goes on.
std::string engineError(errnum e) {
  shortstr text(255, csAnsi);
  errorText(e, nullptr, text);
  return std::to_string(e.code) + " " +
         fromEngineText(std::string(reinterpret_cast<const char*>(text.data()),
                                    static_cast<std::size_t>(text.length())));
}

// Names the codes of index key segments for the listing. Several codes share a word, and a code
// without one is shown by its number, so 16 gives "code 16".
std::string codeName(int code) {
  switch (code) {
    case 1: case 2: return "character";
    case 3: return "number";
    case 4: case 7: case 17: return "integer";
    case 5: return "number";
    case 6: return "sequence";
    case 8: return "date";
    case 9: return "time";
    case 10: return "date-time";
    case 11: return "boolean";
    case 12: case 13: return "binary";
    case 15: return "definition";
    default: return "code " + std::to_string(code);
  }
}

constexpr std::size_t shownText = 60;   // characters of a text shown
constexpr std::int32_t shownBytes = 24;  // bytes of a binary value shown

std::string cut(std::string t) {
  // The three dots count towards the limit: a text of 61 becomes its first 57 and the dots, 60
  // together.
  if (t.size() > shownText) t = t.substr(0, shownText - 3) + "...";
  return t;
}

std::string hexBytes(const std::uint8_t* data, std::int32_t length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string t = "0x";
  for (std::int32_t i = 0; i < length && i < shownBytes; ++i) {
    t += digits[data[i] >> 4];
    t += digits[data[i] & 0xF];
  }
  // The full length is told only when bytes were left out; exactly 24 bytes are shown whole,
  // without the note.
  if (length > shownBytes) t += "... (" + std::to_string(length) + " bytes)";
  return t;
}

// Declared ahead because storedValue and rowValues call each other for nested rows.
std::string rowValues(const std::uint8_t* data, std::int32_t length, int depth);

// A value of one storage code from its stored bytes (fixed or variable form).
std::string storedValue(int code, const std::uint8_t* d, std::int32_t n, int depth) {
  char buf[64];
  switch (code) {
    case 1:
    case 2:
      return cut(fromEngineText(std::string(reinterpret_cast<const char*>(d),
                                            static_cast<std::size_t>(n))));
    case 3:
      if (n == 8) {
        std::uint64_t bits = 0;
        // The number is stored with its lowest byte first, so taking byte 7 first puts it on top.
        // Building the bits by shifts makes the result independent of the machine's own byte
        // order, and memcpy turns them into a double without an aliasing cast.
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | d[i];
        double v;
        std::memcpy(&v, &bits, sizeof v);
        std::snprintf(buf, sizeof buf, "%g", v);
        return buf;
      }
      // A length that does not fit the code leaves the switch and is shown as hexadecimal, here
      // and in the cases below, so no case reads bytes that are not there.
      break;
    case 4:
    case 6:
      if (n == 4) return std::to_string(static_cast<std::int32_t>(getBE32(d)));
      break;
    case 5:
      if (n == 4) {
        // The value is a whole number of hundredths: 12345 stored shows as 123.45.
        std::snprintf(buf, sizeof buf, "%.2f", static_cast<std::int32_t>(getBE32(d)) / 100.0);
        return buf;
      }
      break;
    case 7:
      if (n == 1) return std::to_string(d[0]);
      break;
    case 8:
      if (n == 4) {
        // A month of 0 marks an empty date, shown as nothing.
        if (d[2] == 0) return "";
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", getBE16(d), d[2], d[3]);
        return buf;
      }
      break;
    case 9:
      if (n == 2) {
        if (d[0] == 0) return "";
        // The hour is stored one higher, so that 0 can mean no time: 14 and 30 show as 13:30. The
        // minute is stored as it is.
        std::snprintf(buf, sizeof buf, "%02d:%02d", d[0] - 1, d[1]);
        return buf;
      }
      break;
    case 10:
      if (n == 8) {
        // Date and time parts can each be missing. Year, hour and second are stored one higher,
        // month, day and minute as they are: year 2025, month 3, day 9, hour 14, minute 5, second
        // 31 show as 2024-03-09 13:05:30.
        const int y = getBE16(d);
        if (y == 0 && d[4] == 0) return "";
        std::string t;
        if (y != 0) {
          std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y - 1, d[2], d[3]);
          t = buf;
        }
        if (d[4] != 0) {
          // The blank parts the time from a date before it; a time alone starts without one. A
          // stored second of 0 is shown as 0 rather than -1.
          std::snprintf(buf, sizeof buf, "%s%02d:%02d:%02d", t.empty() ? "" : " ", d[4] - 1, d[5],
                        d[6] > 0 ? d[6] - 1 : 0);
          t += buf;
        }
        return t;
      }
      break;
    case 11:
      if (n == 1) return d[0] == 2 ? "true" : (d[0] == 1 ? "false" : "unknown");
      break;
    case 15: {
      std::vector<std::string> names, types;
      if (!definitionFields(std::vector<std::uint8_t>(d, d + n), names, types))
        return "damaged definition " + hexBytes(d, n);
      std::string t = "definition of " + std::to_string(names.size()) + " fields";
      for (std::size_t i = 0; i < names.size(); ++i) t += (i == 0 ? ": " : ", ") + names[i];
      return cut(t);
    }
    case 16:
      // Each nested row raises depth by one. A column of the record starts at 0, so four levels
      // are opened and a row at the fifth is shown as hexadecimal, which bounds the recursion on
      // whatever bytes the file holds.
      return depth < 4 ? rowValues(d, n, depth + 1) : hexBytes(d, n);
    case 17:
    case 20:
      if (n == 2) return std::to_string(static_cast<std::int16_t>(getBE16(d)));
      break;
    case 19:
      if (n == 2) return "field " + std::to_string(d[1]) + " of group " + std::to_string(d[0]);
      return "field reference " + hexBytes(d, n);
    case 14:
    case 21:
      return "list " + hexBytes(d, n);
    case 18:
      return "item reference " + hexBytes(d, n);
    case 22:
      return "object " + hexBytes(d, n);
    default:
      return hexBytes(d, n);
  }
  return hexBytes(d, n);
}

// Codes whose empty value shows as 0.
bool numericCode(int code) {
  return code == 3 || code == 4 || code == 5 || code == 6 || code == 7 || code == 17 ||
         code == 20;
}

// A column's value; `outside` reads a value kept outside the record (false when its
// chain cannot be read).
template <class F>
std::string fieldValue(const rowfield& f, F&& outside, int depth = 0) {
  // The short forms carry their value in the form itself, so they are answered here without
  // looking at f.data.
  switch (f.form) {
    case rowFormAbsent:
    case formNull: return "NULL";
    case formDefault:
    case formEmpty: return numericCode(f.code) ? "0" : "";
    case formOne: return "1";
    case formOutside: {
      std::vector<std::uint8_t> bytes;
      // For this form f.data holds the packed pointer to the value and not the value, so the bytes
      // must be fetched before they can be decoded.
      if (!outside(f.data, bytes)) return "(damaged long value)";
      return storedValue(f.code, bytes.data(), static_cast<std::int32_t>(bytes.size()), depth);
    }
    default: break;
  }
  return storedValue(f.code, f.data, f.length, depth);
}

// A nested row's values in brackets (values kept outside are not followed).
std::string rowValues(const std::uint8_t* data, std::int32_t length, int depth) {
  rowreader r;
  // Nested bytes that do not parse are shown as damaged, and the columns around them are still
  // listed.
  if (r.parse(data, length) != 0) return "damaged row " + hexBytes(data, length);
  std::string t = "(";
  for (int c = 1; c <= r.columns(); ++c) {
    if (c > 1) t += ", ";
    t += fieldValue(r.field(c), [](const std::uint8_t*, std::vector<std::uint8_t>&) { return false; },
                    depth);
  }
  return t + ")";
}

constexpr char usageText[] =
    "usage: lsdatafile [--rows N] [--check] [--class NAME] [--description FILE] DATAFILE\n"
    "Lists a data file's classes, their fields, indexes and first records.\n"
    "  --rows N          records listed per class (default 10, 0 none, -1 all)\n"
    "  --check           checks the indexes against the records and every stored date\n"
    "  --class NAME      only this class\n"
    "  --description F   names the fields of classes without a stored definition\n"
    "  -h, --help        prints this text\n"
    "Exit status: 0 done, 1 a bad command line or an unknown class, 2 the file cannot\n"
    "be read, 3 --check found damage.\n";

int usage(const std::string& problem = {}) { return badCommandLine("lsdatafile", usageText, problem); }

// The --rows value: a whole number, -1 for all.
std::optional<long> rowCount(const std::string& text) {
  long n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character that does not fit, so the end test refuses "10x". A
  // value beyond long is refused through ec, and -2 by the lower bound.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < -1) return std::nullopt;
  return n;
}

// The storage codes that hold a date or a time in their fixed form.
bool dateCode(int code) { return code == scDate || code == scTime || code == scDateTime; }

// Names, on standard output, every date or time of the class's records that does
// not exist; the number of them.
long checkDates(dataContext& ctx, dmslot& slot, const std::function<std::string(int)>& columnName) {
  // The caller must have made sure that the class has a sequence index, which is dereferenced
  // below. The loop ends in the same way after the last record and on a failed read, so the caller
  // must look at ctx's error to tell them apart.
  long impossible = 0;
  dmrecord rec;
  for (dmfound st = slot.find(ctx, dmSeek::first, *slot.sequenceindex(), rec); st == dmfound::record;
       st = slot.find(ctx, dmSeek::next, *slot.sequenceindex(), rec)) {
    rowreader r;
    if (r.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) != 0) continue;
    for (int c = 1; c <= r.columns(); ++c) {
      const rowfield f = r.field(c);
      // Only the fixed form holds the full bytes that decodeDateCode takes. The width test keeps a
      // value cut short from being read past its end; null and empty values have nothing to check.
      if (f.form != formFixed || !dateCode(f.code) || f.length < storageWidth(f.code)) continue;
      daterec d;
      decodeDateCode(f.code, f.data, d);
      if (isRealDateTime(d)) continue;
      std::printf("  check: record #%u: %s holds %s, which does not exist\n", rec.sequence(),
                  columnName(c).c_str(), storedValue(f.code, f.data, f.length, 0).c_str());
      ++impossible;
    }
  }
  return impossible;
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 10;
  bool check = false;
  std::string only, descPath, path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool takesValue = a == "--rows" || a == "--class" || a == "--description";
    // Tested before the branches below, which take the next argument with ++i and rely on its
    // being there.
    if (takesValue && i + 1 >= argc) return usage(a + " needs a value");
    // Help ends the program at once, so arguments after it are not looked at, and no data file is
    // needed.
    if (a == "-h" || a == "--help") {
      std::fputs(usageText, stdout);
      return 0;
    } else if (a == "--rows") {
      const std::optional<long> n = rowCount(argv[++i]);
      if (!n) return usage(std::string("--rows takes a whole number (-1 for all), not '") + argv[i] + "'");
      rows = *n;
    } else if (a == "--check") {
      check = true;
    } else if (a == "--class") {
      only = argv[++i];
    } else if (a == "--description") {
      descPath = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return usage("unknown option " + a);
    } else if (path.empty()) {
      path = a;
    } else {
      return usage("one data file only");
    }
  }
  if (path.empty()) return usage("no data file named");
  std::vector<classdesc> classes;
  if (!descPath.empty()) {
    std::string error;
    // The description is read before the data file is opened, so a bad one ends the run with
    // status 1 and nothing listed.
    if (!readDescription(descPath, classes, error)) {
      std::fprintf(stderr, "lsdatafile: %s\n", error.c_str());
      return 1;
    }
  }

  try {
    errnum e = 0;
    auto manager = startStore(e);
    dmfile* file = nullptr;
    if (e == 0) e = openDataFile(*manager, path, true, file);
    if (e != 0) {
      std::fprintf(stderr, "lsdatafile: %s: %s\n", path.c_str(), engineError(e).c_str());
      return 2;
    }
    dmslotset* set = slotsetof(*file);
    // Kept and returned at the end, so that one damaged class or failed check does not stop the
    // listing of the others.
    int status = 0;
    dataContext ctx(manager.get());
    std::printf("Data file %s: %d segment(s), %d blocks, %u free\n", path.c_str(),
                file->segmentCount(), file->segmentSize(1), file->freeBlocks());
    if (check) {
      // The header, free space and the structures of the first open.
      std::vector<std::string> problems;
      if (const errnum ce = checkfileheader(*file, problems); ce != 0)
        problems.push_back("a block cannot be read: " + engineError(ce));
      for (const std::string& p : problems) std::printf("check: %s\n", p.c_str());
      if (problems.empty())
        std::printf("check: the header, free space, user slots and sort order are sound\n");
      else
        status = 3;
    }
    bool foundOnly = false;
    std::vector<std::int32_t> numbers;
    // A failure here does not end the run: the classes whose numbers were gathered so far are
    // still listed.
    if (set->slotnumbers(ctx, numbers) != 0) {
      std::printf("the list of classes stops early: %s\n", engineError(ctx.error()).c_str());
      ctx.clearError();
      status = 2;
    }
    for (const std::int32_t number : numbers) {
      dmslot* slot = nullptr;
      if (set->findslot(ctx, number, true, slot) != dmlookup::found) {
        std::printf("class %d: cannot be opened: %s\n", number, engineError(ctx.error()).c_str());
        ctx.clearError();
        status = 2;
        continue;
      }
      const std::string name = fromEngineText(slot->name());
      // The name comes from the opened slot, so the filter can only be applied after findslot.
      if (!only.empty() && name != only) continue;
      foundOnly = true;
      const classdesc* desc = nullptr;
      for (const classdesc& c : classes)
        if (c.name == name) desc = &c;
      // Names from the stored definition, else from a given description.
      std::vector<std::string> stored, storedTypes;
      std::vector<std::uint8_t> blob;
      const dmlookup defined = set->slotdefinition(ctx, number, blob);
      // Two cases count as damage: the definition cannot be fetched, or its bytes do not decode.
      // An empty blob is neither; the names then come from the description or are plain numbers.
      if (defined == dmlookup::failed ||
          (!blob.empty() && !definitionFields(blob, stored, storedTypes))) {
        std::fprintf(stderr, "lsdatafile: class %s: the stored class definition is damaged%s\n",
                     name.c_str(),
                     defined == dmlookup::failed ? (": " + engineError(ctx.error())).c_str() : "");
        status = 2;
      }
      // Cleared only now, because the message above still reads the error. Left standing, it would
      // be taken for a failed read of the records further down.
      ctx.clearError();
      auto columnName = [&](int field) -> std::string {
        if (field == -1) return "sequence number";
        if (field <= -2 && field >= -1 - shConnectionCount) {
          // A connection value: the connected class's record.
          const int k = -1 - field;
          std::string other;
          if (slot->connection(k) > 0 && set->slotname(ctx, slot->connection(k), other) != dmlookup::found)
            ctx.clearError();
          return "connection " + std::to_string(k) + (other.empty() ? "" : " (" + fromEngineText(other) + ")");
        }
        if (field < 0) return "system value " + std::to_string(-field);
        // A stored name wins over the description's. An empty stored name, or a field beyond the
        // stored ones, falls through to the description and then to the bare number.
        if (field >= 1 && field <= static_cast<int>(stored.size()) &&
            !stored[static_cast<std::size_t>(field - 1)].empty())
          return stored[static_cast<std::size_t>(field - 1)];
        if (desc != nullptr && field >= 1 && field <= static_cast<int>(desc->fields.size()))
          return desc->fields[static_cast<std::size_t>(field - 1)].name;
        return "column " + std::to_string(field);
      };
      std::printf("\nclass %s (slot %d%s): %u records\n", name.c_str(), number,
                  number < slotFirstUser ? ", system" : "", slot->records());
      if (!stored.empty()) {
        for (std::size_t i = 0; i < stored.size(); ++i)
          std::printf("  field %zu %s %s\n", i + 1, stored[i].c_str(), storedTypes[i].c_str());
      } else if (desc != nullptr) {
        for (std::size_t i = 0; i < desc->fields.size(); ++i) {
          const fielddesc& f = desc->fields[i];
          std::printf("  field %zu %s %s", i + 1, f.name.c_str(), f.type.c_str());
          if (f.type == "character") std::printf(" %d", f.length);
          std::printf("%s\n", f.required ? " required" : "");
        }
      }
      std::vector<dmslotset::indexrow> indexRows;
      if (set->indexrows(ctx, number, indexRows) != 0) {
        std::printf("  index names cannot be read: %s\n", engineError(ctx.error()).c_str());
        ctx.clearError();
        status = 2;
      }
      for (const auto& ix : slot->indexes()) {
        std::printf("  index %d", ix->id());
        // Names are matched by index id, not by place; an index without a row or with an empty
        // name is listed by its number only.
        for (const auto& row : indexRows)
          if (row.id == ix->id() && !row.name.empty())
            std::printf(" %s", fromEngineText(row.name).c_str());
        std::printf("%s%s:", ix->unique() ? " unique" : "", ix->damaged() ? " DAMAGED" : "");
        const dmkey& k = ix->key();
        // The last segment of a key with several is not listed: of 3 segments 2 are shown, while a
        // single one is kept.
        const int segments = k.count() > 1 ? k.count() - 1 : k.count();
        for (int s = 1; s <= segments; ++s) {
          const dmkeyseg& g = k.segment(s);
          std::printf("%s %s (%s, %d key bytes)", s > 1 ? "," : "", columnName(g.field).c_str(),
                      codeName(g.code).c_str(), g.length);
        }
        std::printf("\n");
      }
      if (rows != 0 && slot->sequenceindex() != nullptr) {
        dmrecord rec;
        long listed = 0;
        // The sequence-number index from its first entry on (0), then each next (2).
        for (dmfound st = slot->find(ctx, dmSeek::first, *slot->sequenceindex(), rec);
             st == dmfound::record && (rows < 0 || listed < rows);
             st = slot->find(ctx, dmSeek::next, *slot->sequenceindex(), rec)) {
          rowreader r;
          if (r.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) != 0) break;
          std::printf("  #%u", rec.sequence());
          // Fetches a value kept outside the record, following the pointer order of this file. A
          // failure is noted in status and cleared, so that only this value shows as damaged and
          // the record loop goes on.
          auto outside = [&](const std::uint8_t* packed, std::vector<std::uint8_t>& out) {
            const recptr chain = recptrDecode(file->pointerOrder(), packed);
            if (slot->fetchvalue(ctx, chain, out) == 0) return true;
            status = 2;
            ctx.clearError();
            return false;
          };
          // A sequence field reads the record's sequence number, whatever the row
          // stores in its place (often nothing).
          const int shown = std::max(r.columns(), static_cast<int>(storedTypes.size()));
          for (int c = 1; c <= shown; ++c) {
            const bool sequence = c <= static_cast<int>(storedTypes.size()) &&
                                  storedTypes[static_cast<std::size_t>(c - 1)] == "sequence";
            if (sequence)
              std::printf("  %s=%u", columnName(c).c_str(), rec.sequence());
            else if (c <= r.columns())
              std::printf("  %s=%s", columnName(c).c_str(), fieldValue(r.field(c), outside).c_str());
          }
          std::printf("\n");
          ++listed;
        }
        // The end of the index and a failed read both end the loop; only the error left in ctx
        // tells them apart.
        if (ctx.error() != 0) {
          std::printf("  reading stopped: %s\n", engineError(ctx.error()).c_str());
          ctx.clearError();
          status = 2;
        }
      }
      if (check) {
        // Each index's key description against the class.
        for (const auto& row : indexRows) {
          const dmindex* ix = slot->index(row.id);
          if (ix == nullptr) continue;
          // Without a stored definition the number of fields is unknown, and -1 is passed in place
          // of a count.
          const std::string bad = checkkeydescription(
              row.description, ix->keylength(),
              stored.empty() ? -1 : static_cast<int>(stored.size()));
          if (bad.empty()) continue;
          std::printf("  check: index %d: %s\n", row.id, bad.c_str());
          status = 3;
        }
        std::string problem;
        const errnum ce = slot->checkstructure(ctx, problem);
        // The result is already held in ce; clearing ctx here keeps it from being reported again
        // as a stopped reading below.
        ctx.clearError();
        if (ce == 0) {
          std::printf("  check: every index matches the records\n");
        } else {
          std::printf("  check: %s (%s)\n", problem.c_str(), engineError(ce).c_str());
          status = 3;
        }
        // Dates are checked over all the class's records, whatever --rows limited the listing to.
        // The index is tested first because checkDates dereferences it.
        if (slot->sequenceindex() != nullptr && checkDates(ctx, *slot, columnName) > 0) status = 3;
        if (ctx.error() != 0) {
          std::printf("  check: reading stopped: %s\n", engineError(ctx.error()).c_str());
          ctx.clearError();
          status = 2;
        }
      }
    }
    manager->closefile(file, false);
    // Known only after all the classes were walked. Status 1 then takes the place of whatever
    // status was gathered on the way.
    if (!only.empty() && !foundOnly) {
      std::fprintf(stderr, "lsdatafile: %s: no class %s\n", path.c_str(), only.c_str());
      return 1;
    }
    return status;
  } catch (const VLODBCexception& ex) {
    // Errors thrown by the engine instead of returned as a code end the run here, with the status
    // of a file that cannot be read.
    std::fprintf(stderr, "lsdatafile: %s\n", ex.what());
    return 2;
  }
}
