// mkdatafile: builds a data file from a class description and TAB-separated rows.
//
//   mkdatafile [--replace] [--segment-blocks N] OUTPUT DESCRIPTION
//
// The description format is in tools/README.md. A file that outgrows its first
// segment gets further segments (OUTPUT with the extension's last digit numbering
// them), each of N blocks (default and most: the most a segment holds). Exit status 0 on success, 1 on a
// usage or input error, 2 when the data file refuses an operation (the engine's
// error number and text are printed); --help prints the usage with exit status 0.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/datetime.h"
#include "engine/base/errors.h"
#include "engine/base/shortstr.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmformat.h"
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

std::string engineError(errnum e) {
  shortstr text(255, csAnsi);
  errorText(e, nullptr, text);
  return std::to_string(e.code) + " " +
         fromEngineText(std::string(reinterpret_cast<const char*>(text.data()),
                                    static_cast<std::size_t>(text.length())));
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', from);
    out.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return out;
    from = tab + 1;
  }
}

// A date cell as written: YYYY-MM-DD, optionally followed by " HH:MM" or
// " HH:MM:SS", each part with exactly its digits. Whether the day and the time exist
// is checked apart (isCalendarDate, isClockTime).
//   layout  0123456789012345678
//           YYYY-MM-DD HH:MM:SS
constexpr std::string_view dateLayout = "0000-00-00 00:00:00";
constexpr std::size_t dateOnlyLength = 10, dateMinutesLength = 16;
constexpr int noHour = -1;

struct cellDate {
  int year = 0, month = 0, day = 0;
  int hour = noHour, minute = 0, second = 0;
};

std::optional<cellDate> parseCellDate(std::string_view cell) {
  if (cell.size() != dateOnlyLength && cell.size() != dateMinutesLength &&
      cell.size() != dateLayout.size())
    return std::nullopt;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    const bool digit = cell[i] >= '0' && cell[i] <= '9';
    if (dateLayout[i] == '0' ? !digit : cell[i] != dateLayout[i]) return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t digits) {
    int v = 0;
    for (std::size_t i = at; i < at + digits; ++i) v = v * 10 + (cell[i] - '0');
    return v;
  };
  cellDate d;
  d.year = number(0, 4);
  d.month = number(5, 2);
  d.day = number(8, 2);
  if (cell.size() > dateOnlyLength) {
    d.hour = number(11, 2);
    d.minute = number(14, 2);
  }
  if (cell.size() > dateMinutesLength) d.second = number(17, 2);
  if (d.year < 1) return std::nullopt;
  return d;
}

// Adds one cell; false with a message when it does not fit the field's type.
bool addCell(rowwriter& w, const fielddesc& f, const std::string& cell, std::string& why) {
  if (cell.empty()) {
    w.addnull(f.code());
    return true;
  }
  char* end = nullptr;
  if (f.type == "character") {
    std::string t = toEngineText(cell);
    if (static_cast<int>(t.size()) > f.length) t.resize(static_cast<std::size_t>(f.length));
    w.addvariable(1, t.data(), static_cast<std::int32_t>(t.size()));
  } else if (f.type == "integer") {
    errno = 0;
    const long long v = std::strtoll(cell.c_str(), &end, 10);
    if (*end != 0 || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
      why = "not an integer: " + cell;
      return false;
    }
    w.addinteger(4, static_cast<std::int32_t>(v));
  } else if (f.type == "number") {
    const double v = std::strtod(cell.c_str(), &end);
    if (*end != 0) {
      why = "not a number: " + cell;
      return false;
    }
    // nan, inf and what overflows to inf (1e400) have no place in a number field.
    if (!std::isfinite(v)) {
      why = "not a finite number: " + cell;
      return false;
    }
    w.adddouble(v);
  } else if (f.type == "boolean") {
    if (cell == "true" || cell == "1") {
      w.addboolean(true);
    } else if (cell == "false" || cell == "0") {
      w.addboolean(false);
    } else {
      why = "not a boolean: " + cell;
      return false;
    }
  } else {
    const std::optional<cellDate> d = parseCellDate(cell);
    if (!d) {
      why = "not a date (YYYY-MM-DD[ HH:MM[:SS]]): " + cell;
      return false;
    }
    if (!isCalendarDate(d->year, d->month, d->day)) {
      why = "no such day: " + cell;
      return false;
    }
    if (d->hour != noHour && !isClockTime(d->hour, d->minute, d->second)) {
      why = "no such time of day: " + cell;
      return false;
    }
    w.adddatetime(d->year, d->month, d->day, d->hour, d->minute, d->second);
  }
  return true;
}

// The value a cell matches a connection by: integers by their number, anything else
// as written.
std::string matchKey(const fielddesc& f, const std::string& cell) {
  if (f.type != "integer") return cell;
  char* end = nullptr;
  const long v = std::strtol(cell.c_str(), &end, 10);
  return end != nullptr && *end == 0 ? std::to_string(v) : cell;
}

// Per class, per field that a connection matches by: the sequence number of the
// record holding each value (0 when several do).
using matchIndex = std::map<int, std::map<std::string, std::uint32_t>>;

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// With --replace the old file's further segments go too: a new file must not find
// them in its way when it adds its own.
void removeoldsegments(const std::string& output) {
  const std::size_t slash = output.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
  const std::string name = output.substr(folder.size());
  int forms[3];
  if (segmentNameForms(name, forms) == 0) return;
  for (int s = 2; s <= dmMaxSegments; ++s) std::remove((folder + segmentFileName(name, forms[0], s)).c_str());
}

constexpr char usageText[] =
    "usage: mkdatafile [--replace] [--segment-blocks N] OUTPUT DESCRIPTION\n"
    "Builds the data file OUTPUT from a class description and its rows files.\n"
    "  --replace            replaces an existing OUTPUT (and its further segments)\n"
    "  --segment-blocks N   blocks of each further segment (1 to 524288)\n"
    "  -h, --help           prints this text\n"
    "Exit status: 0 done, 1 a bad command line or input (the file and line named),\n"
    "2 the data file refused an operation.\n";

int usage(const std::string& problem = {}) { return badCommandLine("mkdatafile", usageText, problem); }

// Adds segments so that a batch of rows finds room. Segment 1 grows by itself up to
// the most a segment holds; the writer never extends the other segments, so the
// file is full once segment 1 is at its limit and the free blocks are used up. A
// new segment is added while the room left is less than twice the most blocks a
// batch has taken so far. The room counts segment 1's growth only up to
// `segmentBlocks`, so that a small setting makes further segments early (their
// blocks are handed out before segment 1 is extended again).
class segmentgrower {
 public:
  explicit segmentgrower(std::int32_t segmentBlocks) : segmentBlocks_(segmentBlocks) {}

  // Before a batch: 0, or the error of adding a segment (1235 when the file has all
  // its segments and still too little room).
  errnum makeroom(dmfile& file) {
    std::int64_t left = room(file);
    if (haveBefore_ && before_ - left > mostPerBatch_) mostPerBatch_ = before_ - left;
    const std::int64_t wanted = std::max<std::int64_t>(2 * mostPerBatch_, minimumRoom);
    while (left < wanted) {
      if (!file.cancreatesegment()) return errNoSegmentNumbers;
      if (const errnum e = file.createsegment(nullptr, "", segmentBlocks_); e != 0) return e;
      left = room(file);
    }
    before_ = left;
    haveBefore_ = true;
    return 0;
  }

 private:
  static constexpr std::int64_t minimumRoom = 64;

  std::int64_t room(const dmfile& file) const {
    const std::int64_t growth = std::max<std::int64_t>(0, segmentBlocks_ - file.segmentSize(1));
    return static_cast<std::int64_t>(file.freeBlocks()) + growth;
  }

  std::int32_t segmentBlocks_;
  std::int64_t mostPerBatch_ = 0;
  std::int64_t before_ = 0;
  bool haveBefore_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  bool replace = false;
  std::int32_t segmentBlocks = dmMaxSegmentBlocks;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(usageText, stdout);
      return 0;
    } else if (std::strcmp(argv[i], "--replace") == 0) {
      replace = true;
    } else if (std::strcmp(argv[i], "--segment-blocks") == 0) {
      if (i + 1 >= argc) return usage("--segment-blocks needs a value");
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (*end != 0 || end == argv[i] || n < 1 || n > dmMaxSegmentBlocks) {
        std::fprintf(stderr, "mkdatafile: --segment-blocks takes 1 to %d\n", dmMaxSegmentBlocks);
        return 1;
      }
      segmentBlocks = static_cast<std::int32_t>(n);
    } else if (argv[i][0] == '-') {
      return usage(std::string("unknown option ") + argv[i]);
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.size() != 2) return usage("an OUTPUT and a DESCRIPTION are needed");
  const std::string output = args[0], descPath = args[1];

  std::vector<classdesc> classes;
  std::string error;
  if (!readDescription(descPath, classes, error)) {
    std::fprintf(stderr, "mkdatafile: %s\n", error.c_str());
    return 1;
  }

  try {
    errnum e = 0;
    auto manager = startStore(e);
    if (e != 0) {
      std::fprintf(stderr, "mkdatafile: %s\n", engineError(e).c_str());
      return 2;
    }
    if (replace) removeoldsegments(output);
    {
      dataContext ctx(manager.get());
      e = manager->createdatabase(ctx, output.c_str(), nullptr, 0, replace);
    }
    dmfile* file = nullptr;
    if (e == 0) e = openDataFile(*manager, output, false, file);
    if (e != 0) {
      std::fprintf(stderr, "mkdatafile: %s: %s\n", output.c_str(), engineError(e).c_str());
      return 2;
    }
    int status = 0;
    segmentgrower grower(segmentBlocks);
    std::vector<matchIndex> matches(classes.size());
    for (const classdesc& c : classes)
      for (const connectdesc& cd : c.connections)
        matches[static_cast<std::size_t>(cd.targetClass)][cd.targetField];
    for (std::size_t classIndex = 0; classIndex < classes.size(); ++classIndex) {
      const classdesc& c = classes[classIndex];
      std::vector<dmindexdef> defs;
      for (const indexdesc& ix : c.indexes) {
        dmindexdef d;
        d.name = toEngineText(ix.name);
        d.flag = ix.unique ? idxFlagUnique : 0;
        for (const auto& seg : ix.segments) {
          const fielddesc& f = c.fields[static_cast<std::size_t>(seg.first - 1)];
          d.segments.push_back(dmsegdef{seg.first, f.code(), f.length, seg.second, 0, false, false});
        }
        defs.push_back(d);
      }
      std::int32_t slotNumber = 0;
      {
        dataContext ctx(manager.get());
        ctx.activate().ignore();
        file->beginupdate(ctx, true).ignore();
        dmslot* slot = nullptr;
        if (slotsetof(*file)->openslot(ctx, toEngineText(c.name), definitionBlob(c), defs, slot) == 0)
          slotNumber = slot->number();
        e = ctx.finish(true);
      }
      if (e != 0 || slotNumber == 0) {
        std::fprintf(stderr, "mkdatafile: class %s: %s\n", c.name.c_str(), engineError(e).c_str());
        status = 2;
        break;
      }
      long stored = 0;
      for (const std::string& rows : c.rows) {
        const std::string rowsPath = rows[0] == '/' ? rows : folderOf(descPath) + "/" + rows;
        std::ifstream in(rowsPath);
        if (!in) {
          std::fprintf(stderr, "mkdatafile: %s: cannot be read\n", rowsPath.c_str());
          status = 1;
          break;
        }
        std::string line;
        long lineNumber = 0;
        std::unique_ptr<dataContext> ctx;
        int inBatch = 0;
        auto commit = [&]() -> errnum {
          if (ctx == nullptr) return 0;
          const errnum r = ctx->finish(true);
          ctx.reset();
          inBatch = 0;
          return r;
        };
        while (status == 0 && std::getline(in, line)) {
          ++lineNumber;
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (line.empty() || line[0] == '#') continue;
          const std::vector<std::string> cells = splitTabs(line);
          if (cells.size() > c.fields.size()) {
            std::fprintf(stderr, "mkdatafile: %s:%ld: %zu cells for %zu fields\n",
                         rowsPath.c_str(), lineNumber, cells.size(), c.fields.size());
            status = 1;
            break;
          }
          rowwriter w(1 + static_cast<int>(c.connections.size()));
          std::string why;
          auto cellOf = [&](int field) {
            const auto i = static_cast<std::size_t>(field - 1);
            return i < cells.size() ? cells[i] : std::string();
          };
          for (std::size_t i = 0; i < c.fields.size() && status == 0; ++i) {
            if (!addCell(w, c.fields[i], cellOf(static_cast<int>(i) + 1), why)) {
              std::fprintf(stderr, "mkdatafile: %s:%ld: %s: %s\n", rowsPath.c_str(), lineNumber,
                           c.fields[i].name.c_str(), why.c_str());
              status = 1;
            }
          }
          // Connection k: the connected record's sequence number as system value k + 1.
          for (std::size_t k = 0; k < c.connections.size() && status == 0; ++k) {
            const connectdesc& cd = c.connections[k];
            const std::string cell = cellOf(cd.field);
            if (cell.empty()) continue;
            const classdesc& target = classes[static_cast<std::size_t>(cd.targetClass)];
            const fielddesc& tf = target.fields[static_cast<std::size_t>(cd.targetField - 1)];
            const auto& values = matches[static_cast<std::size_t>(cd.targetClass)][cd.targetField];
            const auto found = values.find(matchKey(tf, cell));
            if (found == values.end() || found->second == 0) {
              std::fprintf(stderr, "mkdatafile: %s:%ld: %s: %s %s record with %s = %s\n",
                           rowsPath.c_str(), lineNumber,
                           c.fields[static_cast<std::size_t>(cd.field - 1)].name.c_str(),
                           found == values.end() ? "no" : "more than one", target.name.c_str(),
                           tf.name.c_str(), cell.c_str());
              status = 1;
              break;
            }
            w.setsysvalue(static_cast<int>(k) + 2, found->second);
          }
          if (status != 0) break;
          if (ctx == nullptr) {
            if ((e = grower.makeroom(*file)) != 0) {
              status = 2;
              break;
            }
            ctx = std::make_unique<dataContext>(manager.get());
            ctx->activate().ignore();
            file->beginupdate(*ctx, true).ignore();
          }
          dmslot* slot = nullptr;
          if (slotsetof(*file)->findslot(*ctx, slotNumber, true, slot) != dmlookup::found) {
            e = ctx->error();
            status = 2;
            break;
          }
          slot->required.clear();
          for (std::size_t i = 0; i < c.fields.size(); ++i)
            if (c.fields[i].required) slot->required.push_back(static_cast<std::int32_t>(i + 1));
          dmrecord rec;
          rec.image = w.finish();
          if (slot->insertrecord(*ctx, rec) != 0) {
            e = ctx->error();
            std::fprintf(stderr, "mkdatafile: %s:%ld: %s\n", rowsPath.c_str(), lineNumber,
                         engineError(e).c_str());
            ctx->finish(false).ignore();
            ctx.reset();
            status = 2;
            break;
          }
          for (auto& [field, values] : matches[classIndex]) {
            const std::string cell = cellOf(field);
            if (cell.empty()) continue;
            const auto [at, added] =
                values.emplace(matchKey(c.fields[static_cast<std::size_t>(field - 1)], cell), rec.sequence());
            if (!added) at->second = 0;
          }
          ++stored;
          if (++inBatch == 2000 && (e = commit()) != 0) status = 2;
        }
        if (ctx != nullptr) {
          if (status == 0) {
            if ((e = commit()) != 0) status = 2;
          } else {
            ctx->finish(false).ignore();
            ctx.reset();
          }
        }
        if (status == 2 && e != 0) std::fprintf(stderr, "mkdatafile: %s\n", engineError(e).c_str());
        if (status != 0) break;
      }
      if (status != 0) break;
      std::printf("%s: %ld records\n", c.name.c_str(), stored);
    }
    manager->closefile(file, false);
    return status;
  } catch (const VLODBCexception& ex) {
    std::fprintf(stderr, "mkdatafile: %s\n", ex.what());
    return 2;
  }
}
