// The test-only writer of other legal encodings; see otherencodings.h.
#include "engine/store/tests/otherencodings.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/charset.h"
#include "engine/base/shortstr.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmformat.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslot.h"
#include "engine/store/dmslotset.h"
#include "engine/store/fmtdef.h"

namespace otherencodings {
namespace {

// Field types (ftyp.h).
constexpr std::int32_t ftChar = 21;
constexpr std::int32_t ftDate = 23;
constexpr std::int32_t ftInteger = 26;
// The code values are column types in stored rows and index segments; the ft values above are used
// in the field definition only.
constexpr int codeInteger = 4;
constexpr int codeByte = 7;
constexpr int codeDate = 8;
constexpr int codeDateTime = 10;
constexpr int codeDefinition = 15;
constexpr int codeShort = 17;
constexpr int headerPointerOrder = 1;  // header byte: 0 = little-endian pointers
// Byte offsets in the definition blob of two big-endian 32-bit values that the beyond forms
// overwrite.
constexpr int definitionFieldsEnd = 4;
constexpr int definitionEnd = 12;

shortstr engineName(const char* text) {
  shortstr s(255, csNative);
  s.assignCString(text, csNative);
  return s;
}

// Builds the field definition that describes the rows of pupil, altered only when a beyond form is
// asked for. An empty result means that the definition could not be set up or has no length on
// disk.
std::vector<std::uint8_t> definition(definitionform form) {
  errnum e = 0;
  fmtdef def(e);
  if (e != 0) return {};
  struct column {
    const char* name;
    std::int32_t type;
    std::uint8_t subtype;
    std::int32_t length;
  };
  // Fields are numbered from 1 in this order, and pupil writes its columns in the same order, so
  // the two must change together.
  const column columns[] = {{"NR", ftInteger, 0, 0},
                            {"NAME", ftChar, 0, 40},
                            {"BORN", ftDate, 1, 0},
                            {"SCORE", ftInteger, 0, 0},
                            {"NOTE", ftChar, 0, 255}};
  int n = 0;
  for (const column& c : columns) {
    ++n;
    ftyp t;
    t.type = c.type;
    t.subtype = c.subtype;
    t.length = c.length;
    def.settype(n, t);
    def.setfieldname(n, engineName(c.name));
  }
  def.setcol4(1, 1);  // NR is required
  def.makeindexlist();
  def.setsinglesegment(1, 1, 0, 0, 1, 0, 0);
  def.setindexname(1, engineName("BYNR"));
  def.setsinglesegment(2, 3, 0, 0, 0, 0, 0);
  def.setindexname(2, engineName("BYBORN"));
  const std::int64_t length = def.getdisklen();
  if (length <= 0) return {};
  std::vector<std::uint8_t> blob(static_cast<std::size_t>(length));
  def.todisk(blob.data());
  // Measured from the real length, so the value lies past the end whatever the fields add up to: a
  // 300-byte blob would get 364.
  const auto beyond = static_cast<std::uint32_t>(blob.size() + 64);
  if (form == definitionform::endBeyondBlob) putBE32(beyond, blob.data() + definitionEnd);
  if (form == definitionform::fieldsBeyondBlob)
    putBE32(beyond, blob.data() + definitionFieldsEnd);
  return blob;
}

// An integer as the application writes it: the shortest of its forms.
void addCompactInteger(rowwriter& w, std::int32_t v) {
  if (v == 0) {
    w.addempty(codeByte);
  } else if (v == 1) {
    w.addone(codeByte);
  } else if (v >= 2 && v <= 255) {
    const auto b = static_cast<std::uint8_t>(v);
    w.addfixed(codeByte, &b);
  } else if ((v >= -32767 && v <= -1) || (v >= 256 && v <= 32767)) {
    // -32768 is left to the codeInteger form below. Negative values are stored in two's
    // complement, so -1 becomes FF FF and 300 becomes 01 2C.
    std::uint8_t b[2];
    putBE16(static_cast<std::uint16_t>(v), b);
    w.addfixed(codeShort, b);
  } else {
    w.addinteger(codeInteger, v);
  }
}

dmrecord pupil(int i, const layout& how) {
  const bool compact = how.compactFields;
  rowwriter w(1);
  // The eight base numbers repeat with 100000 added per round, so record 10 gets otherNumbers[2] +
  // 100000. BYNR is unique, so new base numbers must not collide with each other or across rounds.
  const std::int32_t nr = otherNumbers[i % 8] + 100000 * (i / 8);
  // Records 0, 20, 21 and 22 give -20, 0, 1 and 2, which take four different branches of
  // addCompactInteger.
  const std::int32_t score = i - 20;
  // Stays within 1 to 28, so the day is valid in February: record 27 gives 28 and record 28 starts
  // again at 1.
  const int day = i % 28 + 1;
  if (compact)
    addCompactInteger(w, nr);
  else
    w.addinteger(codeInteger, nr);
  w.addtext("Pupil " + std::to_string(i));
  if (compact) {
    // The compact date is a big-endian year, a month and a day, so record 0 gives 07 D1 02 01.
    std::uint8_t d[4];
    putBE16(2001, d);
    d[2] = 2;
    d[3] = static_cast<std::uint8_t>(day);
    w.addfixed(codeDate, d);
  } else {
    w.adddatetime(2001, 2, day, -1, 0, 0);
  }
  if (how.compactScores)
    addCompactInteger(w, score);
  else
    w.addinteger(codeInteger, score);
  w.addnull(1);
  dmrecord r;
  r.image = w.finish();
  return r;
}

// The row with column `column` replaced by what `add` writes.
template <class F>
errnum replaceColumn(dmrecord& row, int column, F&& add) {
  // The old image is parsed here and replaced only after the last field has been copied, so the
  // reader's source stays intact through the loop.
  rowreader r;
  if (const errnum e = r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size()));
      e != 0)
    return e;
  rowwriter w(1);
  // The new writer knows nothing of the old row, so the sequence number has to be carried over by
  // hand.
  w.setsysvalue(1, row.sequence());
  for (int c = 1; c <= r.columns(); ++c) {
    if (c == column)
      add(w, r.field(c));
    else
      w.addfield(r.field(c));
  }
  row.image = w.finish();
  return 0;
}

errnum patchHeaderByte(const std::string& path, int offset, std::uint8_t value) {
  // Opening for both reading and writing neither creates nor truncates the file, so a missing one
  // fails here and the other bytes stay.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) return errFileNotFound;
  f.seekp(offset);
  f.put(static_cast<char>(value));
  return f ? errnum{0} : errFileNotFound;
}

errnum build(dmmanager& manager, dmfile& file, const layout& how) {
  dmslotset* set = slotsetof(file);
  if (set == nullptr) return errBadFormat;
  dataContext ctx(&manager);
  if (const errnum e = ctx.activate(); e != 0) return e;
  if (const errnum e = file.beginupdate(ctx, true); e != 0) return e;
  std::vector<dmindexdef> indexes(2);
  indexes[0].name = "BYNR";
  indexes[0].flag = idxFlagUnique;
  indexes[0].segments.push_back(dmsegdef{1, codeInteger, 0, 0, 0, false, false});
  indexes[1].name = "BYBORN";
  indexes[1].segments.push_back(dmsegdef{3, codeDateTime, 0, 0, 0, false, false});
  const std::vector<std::uint8_t> def = definition(how.definition);
  const bool outside = how.definition == definitionform::outside;
  dmslot* slot = nullptr;
  // For the outside form the slot is opened with an empty definition; the real one is stored and
  // linked to the slot's row after the records are in.
  if (const errnum e = set->openslot(ctx, otherClass, outside ? std::vector<std::uint8_t>{} : def,
                                     indexes, slot);
      e != 0)
    return e;
  for (int i = 0; i < otherRecords; ++i) {
    dmrecord r = pupil(i, how);
    if (const errnum e = slot->insertrecord(ctx, r); e != 0) return e;
  }
  dmslot* slots = set->slotsslot();
  if (outside) {
    recptr chain;
    if (const errnum e = slots->storevalue(ctx, def.data(), static_cast<std::int32_t>(def.size()),
                                           chain);
        e != 0)
      return e;
    dmrecord row;
    if (const errnum e = slots->fetchrecord(ctx, slot->row(), row); e != 0) return e;
    std::uint8_t packed[4];
    // Packed in the file's own pointer order, so the link is also right in a file with
    // little-endian pointers.
    recptrEncode(file.pointerOrder(), chain, packed);
    if (const errnum e = replaceColumn(row, HS6, [&](rowwriter& w, const rowfield&) {
          w.addoutside(codeDefinition, packed);
        });
        e != 0)
      return e;
    if (const errnum e = slots->rewriterecord(ctx, row, true); e != 0) return e;
  }
  if (how.compactIndexRows) {
    dmslot* rows = set->indexesslot();
    // The addresses are collected first so that no row is rewritten while eachrecord is still
    // walking over them.
    std::vector<recptr> all;
    if (const errnum e = rows->eachrecord(ctx, [&](const recptr& a) {
          all.push_back(a);
          return true;
        });
        e != 0)
      return e;
    for (const recptr& a : all) {
      dmrecord row;
      if (const errnum e = rows->fetchrecord(ctx, a, row); e != 0) return e;
      rowreader r;
      if (const errnum e = r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size()));
          e != 0)
        return e;
      const std::int32_t owner = r.integer(HI2);
      if (const errnum e = replaceColumn(row, HI2, [&](rowwriter& w, const rowfield&) {
            addCompactInteger(w, owner);
          });
          e != 0)
        return e;
      if (const errnum e = rows->rewriterecord(ctx, row, true); e != 0) return e;
    }
  }
  // Reached only when every step has succeeded; an error return above leaves without finish(true).
  return ctx.finish(true);
}

}  // namespace

errnum writefile(const std::string& path, const layout& how) {
  // createdatabase is called without replace and would refuse an existing file. The result is
  // ignored because there may be nothing to remove.
  std::remove(path.c_str());
  errnum e = 0;
  dmmanager manager(e);
  if (e != 0) return e;
  {
    dataContext ctx(&manager);
    if (const errnum c = manager.createdatabase(ctx, path.c_str(), nullptr, 0, false); c != 0)
      return c;
  }
  // A new file holds no pointer yet: its first open writes every one in this form.
  if (how.littleEndianPointers) {
    if (const errnum p = patchHeaderByte(path, headerPointerOrder, 0); p != 0) return p;
  }
  dmfile* file = nullptr;
  {
    dataContext ctx(&manager);
    if (const errnum o = manager.openfile(ctx, file, path.c_str(), nullptr); o != 0) return o;
  }
  // The result is kept instead of returned at once, so the file is closed after a failed build as
  // well.
  const errnum built = build(manager, *file, how);
  manager.closefile(file, false);
  return built;
}

}  // namespace otherencodings
