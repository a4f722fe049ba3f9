// The slot catalogue: looking up, creating, describing, renaming and deleting slots;
// see dmslotset.h.
#include "engine/store/dmslot.h"

#include <algorithm>
#include <cstring>

#include "engine/base/charset.h"
#include "engine/base/enginetexts.h"
#include "engine/base/shortstr.h"
#include "engine/store/datacontext.h"
#include "engine/store/fmtdef.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslotset.h"
#include "engine/store/dmconnections.h"

#include "engine/store/dmslotrows.h"

using namespace dmslotrows;

namespace {

// Display texts of index segments on the sequence number and on a connection.
constexpr errnum textSequenceIndex = 12601;
constexpr errnum textConnectionIndex = 12602;

// The 222-byte slot header of a parsed #SLOTS row (shorter stored values zero-padded).
void storedHeader(const rowreader& row, std::uint8_t (&h)[slotHeaderSize]) {
  std::memset(h, 0, slotHeaderSize);
  // A field that is null or stored outside the row is not copied, so the caller then gets a header
  // of zeros and no error.
  const rowfield f = row.field(HS5);
  if ((f.form == formVariable || f.form == formFixed) && f.data != nullptr)
    std::memcpy(h, f.data, static_cast<std::size_t>(std::min<std::int32_t>(f.length, slotHeaderSize)));
}

// The number of fields of a stored definition; -1 when the bytes are no definition.
int definitionFieldCount(const std::vector<std::uint8_t>& blob) {
  try {
    errnum e = 0;
    // Parsing can fail in two ways, by an error number or by an exception; both end as -1, so a
    // bad definition does not stop the caller.
    fmtdef def(e);
    if (e != 0 || def.makefromdisk(blob.data(), static_cast<std::int64_t>(blob.size())) != 0)
      return -1;
    return def.fieldcount();
  } catch (const VLODBCexception&) {
    return -1;
  }
}

// Folds a name byte by byte for comparisons that ignore case; without a case table the text comes
// back unchanged. Both sides of a comparison must go through it.
std::string upperText(const std::string& s) {
  const std::uint8_t* up = charsetCaseTable(true, true);
  std::string o = s;
  if (up != nullptr)
    for (char& c : o) c = static_cast<char>(up[static_cast<std::uint8_t>(c)]);
  return o;
}

}  // namespace

// ---------------------------------------------------------------------------------
// The catalogue: slots looked up, created, described, renamed and deleted

dmlookup dmslotset::findslot(dataContext& ctx, std::int32_t number, bool open, dmslot*& out) {
  // Looks among the loaded slots first and, if open is set, then in the #SLOTS rows, loading the
  // slot it finds there. A slot's number is the sequence number of its #SLOTS row, which is why
  // the index on the sequence finds it. With open false, a slot that is not loaded counts as
  // absent.
  noticeOtherCommits();
  busyguard busyNow(*this);
  out = nullptr;
  for (const auto& s : slots_) {
    if (s->number() == number && !s->deleted) {
      // The loaded slot has lost its row and is now marked deleted; leaving the loop lets the
      // catalogue search below decide.
      if (!stillCatalogued(ctx, *s)) break;
      if (ctx.error() != 0) return dmlookup::failed;
      out = s.get();
      return dmlookup::found;
    }
  }
  if (!open || slotsSlot_ == nullptr) return dmlookup::absent;
  dmindex* bySeq = slotsSlot_->index(sysIndexSlotsBySequence);
  if (bySeq == nullptr) {
    dmslot::fail(ctx, errSystemIndexDamaged).ignore();
    return dmlookup::failed;
  }
  std::vector<std::uint8_t> k = be32(static_cast<std::uint32_t>(number));
  dmrecord row;
  const dmfound st = slotsSlot_->find(ctx, dmSeek::atOrAfter, *bySeq, row, k.data(), 4);
  if (st == dmfound::failed) return dmlookup::failed;
  if (st != dmfound::equalKey && st != dmfound::record) return dmlookup::absent;
  // The search returns the first row at or after the key, so the number must be compared: asking
  // for 7 when the rows are 5 and 9 yields 9, which means absent.
  if (row.sequence() != static_cast<std::uint32_t>(number)) return dmlookup::absent;
  rowreader r;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) {
    dmslot::fail(ctx, errBadPointer).ignore();
    return dmlookup::failed;
  }
  dmslot* s = nullptr;
  if (newslot(ctx, number, r.text(HS2), row.address, s) != 0) return dmlookup::failed;
  // A slot whose indexes did not open is taken out again, so that later lookups do not meet it
  // half open.
  if (s->openindexes(ctx) != 0) {
    unlinkslot(s);
    return dmlookup::failed;
  }
  out = s;
  return dmlookup::found;
}

// Finds a slot by name without regard to case. Loaded slots are tried first; after that the name
// index is read from its first row, because the folded name gives no key to seek with. A match is
// passed to findslot by its number, which loads the slot.
dmlookup dmslotset::findslotbyname(dataContext& ctx, const std::string& name, bool open,
                                   dmslot*& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out = nullptr;
  const std::string want = upperText(name);
  for (const auto& s : slots_) {
    // Has to run before the names are compared: it refreshes the name of a slot that may have been
    // renamed elsewhere and marks one whose row is gone.
    if (!s->deleted && !stillCatalogued(ctx, *s)) continue;
    if (ctx.error() != 0) return dmlookup::failed;
    if (!s->deleted && upperText(s->name()) == want) {
      out = s.get();
      return dmlookup::found;
    }
  }
  if (!open || slotsSlot_ == nullptr) return dmlookup::absent;
  dmindex* byName = slotsSlot_->index(sysIndexSlotsByName);
  if (byName == nullptr) {
    dmslot::fail(ctx, errSystemIndexDamaged).ignore();
    return dmlookup::failed;
  }
  dmrecord row;
  dmfound st = slotsSlot_->find(ctx, dmSeek::first, *byName, row);
  std::int64_t guard = 0;
  while ((st == dmfound::record || st == dmfound::equalKey) && ++guard < 1000000) {
    rowreader r;
    if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) {
      dmslot::fail(ctx, errBadPointer).ignore();
      return dmlookup::failed;
    }
    if (upperText(r.text(HS2)) == want)
      return findslot(ctx, static_cast<std::int32_t>(row.sequence()), true, out);
    st = slotsSlot_->find(ctx, dmSeek::next, *byName, row);
  }
  return st == dmfound::failed ? dmlookup::failed : dmlookup::absent;
}

// Opens the slot, or creates it if there is none, as one catalogue change. out is set after
// changecatalogue has returned 0, so a change that fails at its end hands no slot to the caller.
errnum dmslotset::openslot(dataContext& caller, const std::string& name,
                           const std::vector<std::uint8_t>& definition,
                           const std::vector<dmindexdef>& indexes, dmslot*& out,
                           std::int32_t number) {
  out = nullptr;
  if (caller.error() != 0) return caller.error();
  dmslot* made = nullptr;
  const errnum result = changecatalogue(caller, [&](dataContext& ctx) {
    return createslot(ctx, name, definition, indexes, made, number);
  });
  if (result == 0) out = made;
  return result;
}

// Returns an existing slot as it is, ignoring definition and indexes, and otherwise builds a new
// one. The order matters: the #SLOTS row comes first because the slot object needs its address,
// then the object, then the indexes, which are created through that object. A number other than 0
// selects the slot by number, and name then serves just for a new row.
errnum dmslotset::createslot(dataContext& ctx, const std::string& name,
                             const std::vector<std::uint8_t>& definition,
                             const std::vector<dmindexdef>& indexes, dmslot*& out,
                             std::int32_t number) {
  busyguard busyNow(*this);
  out = nullptr;
  dmslot* found = nullptr;
  const dmlookup l = number != 0 ? findslot(ctx, number, true, found)
                                 : findslotbyname(ctx, name, true, found);
  if (l == dmlookup::failed) return ctx.error();
  if (l == dmlookup::found) {
    out = found;
    return 0;
  }
  const std::uint32_t seq = number != 0 ? static_cast<std::uint32_t>(number)
                                        : slotsSlot_->lastsequence() + 1;
  std::uint8_t h[slotHeaderSize] = {};
  // One connection per connected class of the definition, found by its name.
  const std::vector<std::string> connected = connectedClassNames(definition);
  // All ones is -1, the mark of a connection not yet resolved to a slot. With two connected
  // classes, the four bytes at shConnections and the four after them are set, and the others stay
  // 0, meaning no connection.
  for (std::size_t i = 0; i < connected.size(); ++i)
    putBE32(0xFFFFFFFFu, h + shConnections + 4 * i);
  // Columns are written by position, so their order must match the HS numbers by which the readers
  // fetch them: name, system flag, header and definition among them.
  rowwriter w(1);
  w.addinteger(codeSequence, static_cast<std::int32_t>(seq));
  w.addtext(name);
  w.addnull(codeText);
  w.addboolean(false);
  w.addvariable(codeBinary, h, slotHeaderSize);
  if (definition.empty())
    w.addnull(codeDefinition);
  else
    w.addvariable(codeDefinition, definition.data(), static_cast<std::int32_t>(definition.size()));
  w.addnull(codeBinary);
  addNow(w);
  addNow(w);
  w.addnull(codeDateTime);
  w.addnull(codeBinary);
  dmrecord row;
  row.image = w.finish();
  if (const errnum e = slotsSlot_->insertrecord(ctx, row, seq); e != 0) return e;
  dmslot* s = nullptr;
  if (const errnum e = newslot(ctx, static_cast<std::int32_t>(seq), name, row.address, s); e != 0)
    return e;
  // Recorded before the indexes are made, so the entry is in place if one of them fails. The flag
  // true marks a slot created here; changes to an existing row push false.
  undo_.push_back(catalogueundo{&ctx, s->number(), true});
  dmkey k(file_->sortOrder());
  k.addsegment(-1, codeSequence, 0, 0, 0, {.nopresence = true});
  k.layoutforindex(false);
  if (const errnum e = s->createindex(ctx, k, idxFlagUnique, ""); e != 0) return e;
  // Connection i is indexed as field -2 - i: the first as -2, the second as -3. slottext reverses
  // this to find the connection's place in the header, so the two must agree.
  for (std::size_t i = 0; i < connected.size(); ++i) {
    dmkey byConnection(file_->sortOrder(), 75);
    byConnection.addsegment(-2 - static_cast<int>(i), codeSequence, 0, 0, 0, {});
    byConnection.setcapacity(dmkey::maxIndexKey);
    byConnection.addsegment(-1, codeSequence, 0, 0, 0, {.nopresence = true});
    byConnection.layoutforindex(false);
    if (const errnum e = s->createindex(ctx, byConnection, 0, ""); e != 0) return e;
  }
  for (const dmindexdef& d : indexes) {
    dmkey key(file_->sortOrder(), 75);
    for (const dmsegdef& g : d.segments)
      key.addsegment(g.field, g.code, g.fieldLength, g.length, g.start,
                     {.casefolded = g.casefolded, .descending = g.descending});
    key.setcapacity(dmkey::maxIndexKey);
    // The sequence number closes the key and tells apart records whose indexed fields are equal.
    key.addsegment(-1, codeSequence, 0, 0, 0, {.nopresence = true});
    key.layoutforindex(false);
    if (const errnum e = s->createindex(ctx, key, d.flag, d.name); e != 0) return e;
  }
  out = s;
  return 0;
}

// Lists the slots in the order of the name index, not by number. Without a catalogue or a name
// index the list is empty and the result is 0.
errnum dmslotset::slotnumbers(dataContext& ctx, std::vector<std::int32_t>& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out.clear();
  if (slotsSlot_ == nullptr) return 0;
  dmindex* byName = slotsSlot_->index(sysIndexSlotsByName);
  if (byName == nullptr) return 0;
  dmrecord row;
  dmfound st = slotsSlot_->find(ctx, dmSeek::first, *byName, row);
  while ((st == dmfound::record || st == dmfound::equalKey) && out.size() < 1000000) {
    out.push_back(static_cast<std::int32_t>(row.sequence()));
    st = slotsSlot_->find(ctx, dmSeek::next, *byName, row);
  }
  return st == dmfound::failed ? ctx.error() : errnum{0};
}

dmlookup dmslotset::slotdefinition(dataContext& ctx, std::int32_t number,
                                   std::vector<std::uint8_t>& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out.clear();
  dmslot* s = nullptr;
  if (const dmlookup l = findslot(ctx, number, true, s); l != dmlookup::found) return l;
  dmrecord row;
  rowreader r;
  if (s->fetchheaderrow(ctx, row, r) != 0) return dmlookup::failed;
  if (rowdefinition(ctx, r, out) != 0) return dmlookup::failed;
  return dmlookup::found;
}

// Gets the definition from the row itself when it is stored there, or through the chunk chain
// whose address the field holds. The chain belongs to the #SLOTS slot, so slotsSlot_ fetches it
// for whichever slot the row describes. An empty out with result 0 means that there is no
// definition.
errnum dmslotset::rowdefinition(dataContext& ctx, const rowreader& row,
                                std::vector<std::uint8_t>& out) {
  out.clear();
  const rowfield f = row.field(HS6);
  if (f.code != codeDefinition) return 0;  // null, default or another kind of column
  if (f.form == formVariable && f.data != nullptr) {
    out.assign(f.data, f.data + f.length);
    return 0;
  }
  if (f.form != formOutside) return 0;
  const recptr chain = recptrDecode(file_->pointerOrder(), f.data);
  if (chain.isNull()) return 0;
  return slotsSlot_->fetchvalue(ctx, chain, out);
}

// Seeks to the first #INDEXES row of the slot and reads on while the rows still name it. With rows
// for slots 4, 5, 5 and 7, a call for 5 starts at the first 5 and stops at 7.
errnum dmslotset::indexrows(dataContext& ctx, std::int32_t slot, std::vector<indexrow>& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out.clear();
  if (indexes_ == nullptr) return 0;
  dmindex* bySlot = indexes_->index(sysIndexIndexesBySlot);
  if (bySlot == nullptr) return 0;
  valuekeys src;
  src.values[HI2] = be32(static_cast<std::uint32_t>(slot));
  std::uint8_t key[dmindex::maxKey] = {};
  bySlot->key().build(src, key, false, true);
  dmrecord row;
  dmfound st = indexes_->find(ctx, dmSeek::atOrAfter, *bySlot, row, key, bySlot->keylength());
  while ((st == dmfound::record || st == dmfound::equalKey) && out.size() < 100000) {
    rowreader r;
    if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0)
      return dmslot::fail(ctx, errBadPointer);
    if (r.integer(HI2) != slot) break;
    indexrow ir;
    ir.id = static_cast<std::int32_t>(row.sequence());
    ir.name = r.text(HI9);
    const rowfield h = r.field(HI4), d = r.field(HI5);
    if (h.data != nullptr) ir.header.assign(h.data, h.data + h.length);
    if (d.data != nullptr) ir.description.assign(d.data, d.data + d.length);
    out.push_back(std::move(ir));
    st = indexes_->find(ctx, dmSeek::next, *bySlot, row);
  }
  return st == dmfound::failed ? ctx.error() : errnum{0};
}

// Turns a lookup result into an error number. Absent becomes the error the caller names, while
// failed expects the lookup to have left its own error in ctx, which is passed on.
errnum dmslotset::lookuperror(dataContext& ctx, dmlookup result, errnum absent) noexcept {
  switch (result) {
    case dmlookup::found:
      return 0;
    case dmlookup::absent:
      return dmslot::fail(ctx, absent);
    case dmlookup::failed:
      break;
  }
  return ctx.error();
}

// Refuses a read-only file and the two catalogue slots by number. The system flag, connections and
// use are tested in checkdeleteslots, which is a separate call.
errnum dmslotset::deleteslot(dataContext& caller, std::int32_t number) {
  if (file_->readOnly()) return dmslot::fail(caller, errReadOnlyFile);
  if (number == slotNumberSlots || number == slotNumberIndexes)
    return dmslot::fail(caller, errSystemSlotDelete);
  return changecatalogue(caller, [&](dataContext& ctx) {
    return removeslot(ctx, number);
  });
}

// Deletes in the order blocks, index rows, own row, because the slot object is needed to reach the
// first two. unlinkslot runs after an error too, so s must not be used past it; the result is the
// error latched in ctx.
errnum dmslotset::removeslot(dataContext& ctx, std::int32_t number) {
  dmslot* s = nullptr;
  const dmlookup found = findslot(ctx, number, true, s);
  if (const errnum e = lookuperror(ctx, found, errLocateSlotHeader); e != 0) return e;
  // Set first, so that lookups made from here on skip the slot while it is being taken apart.
  s->deleted = true;
  // Each step stops at the first error (the later ones would meet it latched).
  errnum e = s->freeallblocks(ctx);
  for (std::size_t i = 0; i < s->indexes_.size() && e == 0; ++i) {
    dmrecord row;
    // indexRows_ runs parallel to indexes_: the same position gives the address of that index's
    // row in #INDEXES.
    e = indexes_->fetchrecord(ctx, s->indexRows_[i], row);
    if (e == 0) e = indexes_->removerecord(ctx, row);
  }
  dmrecord row;
  if (e == 0) e = slotsSlot_->fetchrecord(ctx, s->row(), row);
  if (e == 0) e = slotsSlot_->removerecord(ctx, row);
  unlinkslot(s);
  return ctx.error();
}

namespace {
// The #SLOTS row of a slot, through index 0x4003.
dmlookup slotrow(dmslot* slots, dataContext& ctx, std::int32_t number, dmrecord& row) {
  // Reads the row without loading the slot. A missing catalogue or index counts as absent here,
  // whereas findslot reports the missing index as damage. As there, the row found may belong to a
  // higher number and is compared.
  if (slots == nullptr) return dmlookup::absent;
  dmindex* bySeq = slots->index(sysIndexSlotsBySequence);
  if (bySeq == nullptr) return dmlookup::absent;
  std::vector<std::uint8_t> k = be32(static_cast<std::uint32_t>(number));
  const dmfound st = slots->find(ctx, dmSeek::atOrAfter, *bySeq, row, k.data(), 4);
  if (st == dmfound::failed) return dmlookup::failed;
  if ((st == dmfound::equalKey || st == dmfound::record) &&
      row.sequence() == static_cast<std::uint32_t>(number))
    return dmlookup::found;
  return dmlookup::absent;
}
}  // namespace

// Takes the name from the stored row, so the slot need not be loaded and its indexes are not
// opened.
dmlookup dmslotset::slotname(dataContext& ctx, std::int32_t number, std::string& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out.clear();
  dmrecord row;
  if (const dmlookup l = slotrow(slotsSlot_, ctx, number, row); l != dmlookup::found) return l;
  rowreader r;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) {
    dmslot::fail(ctx, errBadPointer).ignore();
    return dmlookup::failed;
  }
  out = r.text(HS2);
  return dmlookup::found;
}

dmlookup dmslotset::systemslot(dataContext& ctx, std::int32_t number, bool& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out = false;
  dmrecord row;
  if (const dmlookup l = slotrow(slotsSlot_, ctx, number, row); l != dmlookup::found) return l;
  rowreader r;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) {
    dmslot::fail(ctx, errBadPointer).ignore();
    return dmlookup::failed;
  }
  out = r.boolean(HS4);
  return dmlookup::found;
}

// Describes an index as a list of its key segments, joined by commas: field names, or engine texts
// for the sequence number and for connections. Absent stands for an unknown slot as well as for an
// unknown index of a known slot.
dmlookup dmslotset::slottext(dataContext& ctx, std::int32_t slot, std::int32_t index,
                             std::string& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out.clear();
  dmslot* s = nullptr;
  if (const dmlookup l = findslot(ctx, slot, true, s); l != dmlookup::found) return l;
  dmindex* ix = s->index(index);
  if (ix == nullptr) return dmlookup::absent;
  // The slot's row: its header (connections) and its definition (field names).
  dmrecord row;
  rowreader r;
  if (s->fetchheaderrow(ctx, row, r) != 0) return dmlookup::failed;
  std::uint8_t header[slotHeaderSize] = {};
  const rowfield h = r.field(HS5);
  if (h.form == formVariable && h.data != nullptr)
    std::memcpy(header, h.data, static_cast<std::size_t>(std::min<std::int32_t>(h.length, slotHeaderSize)));
  std::unique_ptr<fmtdef> def;
  std::vector<std::uint8_t> blob;
  if (rowdefinition(ctx, r, blob) != 0) return dmlookup::failed;
  if (!blob.empty()) {
    try {
      errnum e = 0;
      auto parsed = std::make_unique<fmtdef>(e);
      if (e == 0 && parsed->makefromdisk(blob.data(), static_cast<std::int64_t>(blob.size())) == 0)
        def = std::move(parsed);
    } catch (const VLODBCexception&) {
      // A definition that cannot be read names no fields.
    }
  }
  // The engine texts are put together in csAnsi while names are held in csNative, so the value is
  // converted on the way in and the result on the way out. Values are cut at 255 bytes, the
  // capacity of the short string.
  auto engineTextOf = [](errnum n, const std::string* value) {
    shortstr t(255, csAnsi);
    if (value == nullptr) {
      errorText(n, nullptr, t);
    } else {
      shortstr v(255, csNative);
      v.assignBuffer(value->data(), static_cast<int>(std::min<std::size_t>(value->size(), 255)),
                     csNative);
      v.convertCharset(csAnsi);
      errorTextWith(n, {std::string_view(reinterpret_cast<const char*>(v.data()),
                                         static_cast<std::size_t>(v.length()))},
                    csAnsi, t);
    }
    t.convertCharset(csNative);
    return std::string(reinterpret_cast<const char*>(t.data()), static_cast<std::size_t>(t.length()));
  };
  const dmkey& key = ix->key();
  for (int i = 1; i <= key.count(); ++i) {
    const int field = key.segment(i).field;
    std::string part;
    if (field == -1) {
      part = engineTextOf(textSequenceIndex, nullptr);
    } else if (field <= -2 && field >= -13) {
      // Reverses the numbering of createslot: field -3 gives 1 and so reads the second connection,
      // 4 bytes into the list. The range -2 to -13 covers 12 connections.
      const std::int32_t other =
          static_cast<std::int32_t>(getBE32(header + shConnections + 4 * (-field - 2)));
      // A connected slot without a row shows no name.
      std::string name;
      if (other > 0 && slotname(ctx, other, name) == dmlookup::failed) return dmlookup::failed;
      part = engineTextOf(textConnectionIndex, &name);
    } else if (field >= 1) {
      if (def != nullptr && field <= def->fieldcount()) {
        shortstr n(255, csNative);
        def->fieldname(field, n);
        part.assign(reinterpret_cast<const char*>(n.data()), static_cast<std::size_t>(n.length()));
      }
      // Without a readable definition, or with a field beyond its end, the field number stands in
      // for the name.
      if (part.empty()) part = std::to_string(field);
    }
    if (part.empty()) continue;
    if (!out.empty()) out += ',';
    out += part;
  }
  return dmlookup::found;
}

// Finds a slot's number by its exact name, without loading the slot. It seeks with a key built
// from the name, where findslotbyname reads through the rows and ignores case.
dmlookup dmslotset::lookupslot(dataContext& ctx, const std::string& name, std::int32_t& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out = 0;
  if (slotsSlot_ == nullptr) return dmlookup::absent;
  dmindex* byName = slotsSlot_->index(sysIndexSlotsByName);
  if (byName == nullptr) return dmlookup::absent;
  valuekeys src;
  src.values[HS2] = std::vector<std::uint8_t>(name.begin(), name.end());
  std::uint8_t key[dmindex::maxKey] = {};
  byName->key().build(src, key, false, true);
  dmrecord row;
  dmfound st = slotsSlot_->find(ctx, dmSeek::atOrAfter, *byName, row, key, byName->keylength());
  for (int guard = 0; (st == dmfound::equalKey || st == dmfound::record) && guard < 100000;
       ++guard) {
    rowreader r;
    if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) {
      dmslot::fail(ctx, errBadPointer).ignore();
      return dmlookup::failed;
    }
    // The whole stored name is compared, because an equal key does not prove an equal name: the
    // key holds no more than the index's key length.
    if (r.text(HS2) == name) {
      out = static_cast<std::int32_t>(row.sequence());
      return dmlookup::found;
    }
    if (st != dmfound::equalKey) return dmlookup::absent;
    st = slotsSlot_->find(ctx, dmSeek::next, *byName, row);
    if (st == dmfound::record) {
      // Still within the name index's key length?
      std::uint8_t k2[dmindex::maxKey] = {};
      slotsSlot_->buildkey(*byName, row, k2, true);
      if (byName->key().compare(k2, key, false, true) != 0) return dmlookup::absent;
    }
  }
  return st == dmfound::failed ? dmlookup::failed : dmlookup::absent;
}

// Common gate for renameslot and setlockmode: it refuses a read-only file, a missing row and
// system slots, and leaves the row and its parsed form for the change that follows. Nothing is
// written here.
errnum dmslotset::userslotrow(dataContext& ctx, std::int32_t number, dmrecord& row,
                              rowreader& r) {
  if (file_->readOnly()) return dmslot::fail(ctx, errReadOnlyFile);
  const dmlookup found = slotrow(slotsSlot_, ctx, number, row);
  if (const errnum e = lookuperror(ctx, found, errLocateSlotHeader); e != 0) return e;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0)
    return dmslot::fail(ctx, errBadPointer);
  if (r.boolean(HS4) || number == slotNumberSlots || number == slotNumberIndexes)
    return dmslot::fail(ctx, errSystemSlotRename);
  return 0;
}

errnum dmslotset::setslotname(dataContext& caller, std::int32_t number, const std::string& name) {
  return changecatalogue(caller, [&](dataContext& ctx) {
    return renameslot(ctx, number, name);
  });
}

// Changes the name in the #SLOTS row and then in the loaded slot, in that order, so a failed write
// leaves the name in memory alone. An unchanged name costs neither a write nor an undo entry.
errnum dmslotset::renameslot(dataContext& ctx, std::int32_t number, const std::string& name) {
  dmrecord row;
  rowreader r;
  if (const errnum e = userslotrow(ctx, number, row, r); e != 0) return e;
  if (r.text(HS2) == name) return 0;
  rowwriter w(0);
  w.addtext(name);
  std::vector<std::uint8_t> enc = w.finish();
  // The name is encoded as a row of one column; dropping the first and the last byte leaves the
  // bare column that replaceColumns puts into the existing row.
  enc.erase(enc.begin());
  enc.pop_back();
  if (!replaceColumns(row.image, {{HS2, enc}})) return dmslot::fail(ctx, errBadPointer);
  if (const errnum e = slotsSlot_->rewriterecord(ctx, row, true); e != 0) return e;
  undo_.push_back(catalogueundo{&ctx, number, false});
  for (const auto& s : slots_)
    if (s->number() == number) s->name_ = name;
  return 0;
}

errnum dmslotset::setuniquelock(dataContext& caller, std::int32_t number, bool lockTable) {
  return changecatalogue(caller, [&](dataContext& ctx) {
    return setlockmode(ctx, number, lockTable);
  });
}

errnum dmslotset::setlockmode(dataContext& ctx, std::int32_t number, bool lockTable) {
  dmrecord row;
  rowreader r;
  if (const errnum e = userslotrow(ctx, number, row, r); e != 0) return e;
  std::uint8_t h[slotHeaderSize];
  storedHeader(r, h);
  const std::uint8_t mode = lockTable ? 1 : 0;
  // Compared as on or off, so any stored value other than 0 counts as on and is not rewritten.
  if ((h[shLockTableMode] != 0) != lockTable) {
    h[shLockTableMode] = mode;
    if (!replaceColumns(row.image, {{HS5, encodedBinary(h, slotHeaderSize)}}))
      return dmslot::fail(ctx, errBadPointer);
    if (const errnum e = slotsSlot_->rewriterecord(ctx, row, true); e != 0) return e;
    undo_.push_back(catalogueundo{&ctx, number, false});
  }
  // Done even when the row needed no change, so that a loaded slot agrees with the stored mode
  // afterwards.
  for (const auto& s : slots_)
    if (s->number() == number && !s->deleted) s->lockMode_ = mode;
  return 0;
}

errnum dmslotset::clearindexes(dataContext& caller, std::int32_t number) {
  return changecatalogue(caller, [&](dataContext& ctx) {
    return emptyindexes(ctx, number);
  });
}

// Empties the slot's indexes except the one on the sequence number, through which the records can
// still be found. The records themselves are not touched, and the first index that fails ends the
// loop.
errnum dmslotset::emptyindexes(dataContext& ctx, std::int32_t number) {
  dmslot* s = nullptr;
  const dmlookup found = findslot(ctx, number, true, s);
  if (const errnum e = lookuperror(ctx, found, errBadSlotNumber); e != 0) return e;
  const dmindex* bySequence = s->sequenceindex();
  for (auto& ip : s->indexes_) {
    if (ip.get() == bySequence) continue;
    if (const errnum e = ip->clear(ctx); e != 0) return e;
  }
  return ctx.error();
}

// Checks a whole list of slots before a deletion and changes nothing. The list matters for
// connections: with slot 20 connected to 21, a list of 20 alone fails with errSlotConnected, while
// for 20 and 21 together that connection is no obstacle.
errnum dmslotset::checkdeleteslots(dataContext& ctx, const std::vector<std::int32_t>& numbers) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  auto listed = [&](std::int32_t n) {
    return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
  };
  for (const std::int32_t number : numbers) {
    if (number == slotNumberSlots || number == slotNumberIndexes)
      return dmslot::fail(ctx, errSystemSlotDelete);
    dmrecord row;
    const dmlookup found = slotrow(slotsSlot_, ctx, number, row);
    if (const errnum e = lookuperror(ctx, found, errLocateSlotHeader); e != 0) return e;
    rowreader r;
    if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0)
      return dmslot::fail(ctx, errBadPointer);
    if (r.boolean(HS4)) return dmslot::fail(ctx, errSystemSlotDelete);
    std::uint8_t h[slotHeaderSize];
    storedHeader(r, h);
    for (int i = 0; i < shConnectionCount; ++i) {
      const auto other = static_cast<std::int32_t>(getBE32(h + shConnections + 4 * i));
      // 0: no connection; -1: one still to be resolved by name, to no slot yet.
      if (other == 0 || other == -1 || other == number) continue;
      if (!listed(other)) return dmslot::fail(ctx, errSlotConnected);
    }
    // Use is known for loaded slots alone; a slot not loaded in this set has no object to ask and
    // passes.
    for (const auto& s : slots_)
      if (s->number() == number && !s->deleted && s->inuse())
        return dmslot::fail(ctx, errSlotInUse);
  }
  return 0;
}

// Describes a slot from its stored row without loading it. Record and byte counts are therefore
// those of the header last written to the row, not ones a loaded slot has changed since.
dmlookup dmslotset::slotinfo(dataContext& ctx, std::int32_t number, slotdescription& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out = slotdescription{};
  dmrecord row;
  if (const dmlookup l = slotrow(slotsSlot_, ctx, number, row); l != dmlookup::found) return l;
  rowreader r;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) {
    dmslot::fail(ctx, errBadPointer).ignore();
    return dmlookup::failed;
  }
  out.name = r.text(HS2);
  out.system = r.boolean(HS4);
  std::uint8_t h[slotHeaderSize];
  storedHeader(r, h);
  out.records = getBE32(h + shRecords);
  out.lastSequence = getBE32(h + shLastSequence);
  out.blocks = static_cast<std::int32_t>(getBE32(h + shRecordBlocks));
  out.dataBytes = getBE32(h + shDataBytes);
  out.largest = getBE32(h + shLargestRecord);
  out.lockTable = h[shLockTableMode] != 0;
  std::vector<std::uint8_t> blob;
  if (rowdefinition(ctx, r, blob) != 0) return dmlookup::failed;
  // 0 stands for a slot without a definition, -1 for a definition that cannot be read.
  out.fields = blob.empty() ? 0 : definitionFieldCount(blob);
  if (indexrows(ctx, number, out.indexes) != 0) return dmlookup::failed;
  return dmlookup::found;
}

// Tells whether a loaded slot still has its #SLOTS row, since in a multi-user file another process
// may have deleted or renamed it. False comes back just for a row that is gone. Errors give true,
// so callers must test ctx.error() before they use the slot.
bool dmslotset::stillCatalogued(dataContext& ctx, dmslot& s) {
  if (!file_->multiUser() || s.issystem() || ctx.error() != 0) return true;
  // A header read in the file's current generation is taken as proof enough, which saves the row
  // lookup on repeated calls.
  if (s.headerRead_ && s.stamp_ == file_->generation()) return true;
  if (s.headerChanged_) return true;  // changed here: this process writes
  dmrecord row;
  const dmlookup l = slotrow(slotsSlot_, ctx, s.number(), row);
  if (l == dmlookup::failed) return true;
  if (l == dmlookup::absent) {
    // The object stays in slots_ and is merely marked, so searches pass over it.
    s.deleted = true;
    return false;
  }
  rowreader r;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) {
    dmslot::fail(ctx, errBadPointer).ignore();
    return true;
  }
  // Takes over a name changed by another process, so that findslotbyname compares the current one.
  s.name_ = r.text(HS2);
  return true;
}
