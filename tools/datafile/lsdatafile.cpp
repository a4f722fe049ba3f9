// lsdatafile: lists a data file's classes, their indexes and records.
//
//   lsdatafile [--rows N] [--check] [--class NAME] [--description FILE] DATAFILE
//
// --rows N         records listed per class, in sequence-number order (default 10;
//                  0 lists none, -1 all)
// --check          checks every index of every class against its records
// --class NAME     only this class
// --description F  names the columns from a class description (mkdatafile's input)
//                  of classes whose stored definition is empty; without either,
//                  columns are shown by number
// The file is opened read-only and never changed. Exit status 0, 1 on a usage error,
// 2 when the file cannot be opened or read, 3 when --check found damage.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/charset.h"
#include "engine/base/errors.h"
#include "engine/base/shortstr.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmkey.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslot.h"
#include "tools/datafile/classdef.h"
#include "tools/datafile/classdesc.h"
#include "tools/datafile/storesession.h"
#include "tools/datafile/textconv.h"

namespace {

std::string engineError(errnum e) {
  shortstr text(255, csAnsi);
  errorText(e, nullptr, text);
  return std::to_string(e) + " " +
         fromEngineText(std::string(reinterpret_cast<const char*>(text.data()),
                                    static_cast<std::size_t>(text.length())));
}

std::string codeName(int code) {
  switch (code) {
    case 1: case 2: return "character";
    case 3: return "number";
    case 4: return "integer";
    case 6: return "sequence";
    case 10: return "date-time";
    case 11: return "boolean";
    case 12: case 13: return "binary";
    case 15: return "definition";
    default: return "code " + std::to_string(code);
  }
}

std::string fieldValue(const rowfield& f) {
  switch (f.form) {
    case rowFormAbsent:
    case formNull: return "NULL";
    case formDefault:
    case formEmpty: return "";
    case formOne: return "1";
    case formOutside: return "(long value)";
    default: break;
  }
  char buf[64];
  switch (f.code) {
    case 1:
    case 2: {
      std::string t = fromEngineText(std::string(reinterpret_cast<const char*>(f.data),
                                                 static_cast<std::size_t>(f.length)));
      if (t.size() > 60) t = t.substr(0, 57) + "...";
      return t;
    }
    case 4:
    case 6:
      if (f.length == 4) return std::to_string(static_cast<std::int32_t>(getBE32(f.data)));
      break;
    case 3:
      if (f.length == 8) {
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | f.data[i];
        double d;
        std::memcpy(&d, &bits, sizeof d);
        std::snprintf(buf, sizeof buf, "%g", d);
        return buf;
      }
      break;
    case 10:
      if (f.length == 8) {
        const int y = getBE16(f.data);
        if (y == 0) return "";
        if (f.data[4] == 0) {
          std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y - 1, f.data[2], f.data[3]);
        } else {
          std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y - 1, f.data[2],
                        f.data[3], f.data[4] - 1, f.data[5], f.data[6] > 0 ? f.data[6] - 1 : 0);
        }
        return buf;
      }
      break;
    case 11:
      if (f.length == 1) return f.data[0] == 2 ? "true" : (f.data[0] == 1 ? "false" : "unknown");
      break;
    default:
      break;
  }
  std::string bytes = std::to_string(f.length);
  bytes.insert(bytes.begin(), '(');
  bytes += " bytes)";
  return bytes;
}

int usage() {
  std::fprintf(stderr,
               "usage: lsdatafile [--rows N] [--check] [--class NAME] [--description FILE] "
               "DATAFILE\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 10;
  bool check = false;
  std::string only, descPath, path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) {
      rows = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--check") {
      check = true;
    } else if (a == "--class" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--description" && i + 1 < argc) {
      descPath = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else if (path.empty()) {
      path = a;
    } else {
      return usage();
    }
  }
  if (path.empty()) return usage();
  std::vector<classdesc> classes;
  if (!descPath.empty()) {
    std::string error;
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
    int status = 0;
    dataContext ctx(manager.get());
    std::printf("Data file %s: %d segment(s), %d blocks, %u free\n", path.c_str(),
                file->segmentCount(), file->segmentSize(1), file->freeBlocks());
    std::vector<std::int32_t> numbers;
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
      if (!only.empty() && name != only) continue;
      const classdesc* desc = nullptr;
      for (const classdesc& c : classes)
        if (c.name == name) desc = &c;
      // Names from the stored definition, else from a given description.
      std::vector<std::string> stored, storedTypes;
      std::vector<std::uint8_t> blob;
      if (set->slotdefinition(ctx, number, blob) == dmlookup::found)
        definitionFields(blob, stored, storedTypes);
      ctx.clearError();
      auto columnName = [&](int field) -> std::string {
        if (field == -1) return "sequence number";
        if (field < 0) return "system value " + std::to_string(-field);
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
        for (const auto& row : indexRows)
          if (row.id == ix->id() && !row.name.empty())
            std::printf(" %s", fromEngineText(row.name).c_str());
        std::printf("%s%s:", ix->unique() ? " unique" : "", ix->damaged() ? " DAMAGED" : "");
        const dmkey& k = ix->key();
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
          for (int c = 1; c <= r.columns(); ++c) {
            const rowfield f = r.field(c);
            if (f.form == formVariable && (f.code == 12 || f.code == 13 || f.code == 15)) {
              std::printf("  %s=(%d bytes)", columnName(c).c_str(), f.length);
              continue;
            }
            std::printf("  %s=%s", columnName(c).c_str(), fieldValue(f).c_str());
          }
          std::printf("\n");
          ++listed;
        }
        if (ctx.error() != 0) {
          std::printf("  reading stopped: %s\n", engineError(ctx.error()).c_str());
          ctx.clearError();
          status = 2;
        }
      }
      if (check) {
        std::string problem;
        const errnum ce = slot->checkstructure(ctx, problem);
        ctx.clearError();
        if (ce == 0) {
          std::printf("  check: every index matches the records\n");
        } else {
          std::printf("  check: %s (%s)\n", problem.c_str(), engineError(ce).c_str());
          status = 3;
        }
      }
    }
    manager->closefile(file, false);
    return status;
  } catch (const VLODBCexception& ex) {
    std::fprintf(stderr, "lsdatafile: %s\n", ex.what());
    return 2;
  }
}
