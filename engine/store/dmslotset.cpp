// The slot set of an open file: its open slots, the system tables, and saving and
// reading again the headers around commits; see dmslotset.h.
#include "engine/store/dmslot.h"

#include <algorithm>

#include "engine/base/charset.h"
#include "engine/base/enginetexts.h"
#include "engine/base/ftyp.h"
#include "engine/base/shortstr.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmcache.h"
#include "engine/store/fmtdef.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslotset.h"

#include "engine/store/dmslotrows.h"

using namespace dmslotrows;

namespace {

// The columns of the system tables (their field definitions, stored in HS6 of their
// own rows).
struct systemcolumn {
  std::int32_t type;
  std::uint8_t subtype;
  std::int32_t length;
};
// Field types (ftyp.h).
constexpr std::int32_t ftChar = 21;
constexpr std::int32_t ftBoolean = 22;
constexpr std::int32_t ftDate = 23;
constexpr std::int32_t ftSequence = 24;
constexpr std::int32_t ftInteger = 26;
constexpr std::int32_t ftPacked = 28;
constexpr std::int32_t ftDefinition = 30;
constexpr std::uint8_t dateTimeSubtype = 4;
constexpr std::int32_t systemTextLength = 255;
constexpr systemcolumn slotsColumns[] = {
    {ftSequence, 0, 0},                      // HS1 slot number
    {ftChar, 0, systemTextLength},           // HS2 name
    {ftChar, 0, systemTextLength},           // HS3
    {ftBoolean, 0, 0},                       // HS4 system slot
    {ftPacked, 0, 0},                        // HS5 slot header
    {ftDefinition, 0, 0},                    // HS6 definition
    {ftPacked, 0, 0},                        // HS7
    {ftDate, dateTimeSubtype, 0},            // HS8 created
    {ftDate, dateTimeSubtype, 0},            // HS9 header written
    {ftDate, dateTimeSubtype, 0},            // HS10
    {ftPacked, 0, 0},                        // HS11
};
constexpr systemcolumn indexesColumns[] = {
    {ftSequence, 0, 0},                      // HI1 index id
    {ftInteger, 0, 0},                       // HI2 slot number
    {ftChar, 0, systemTextLength},           // HI3
    {ftPacked, 0, 0},                        // HI4 index header
    {ftPacked, 0, 0},                        // HI5 key description
    {ftDate, dateTimeSubtype, 0},            // HI6 created
    {ftDate, dateTimeSubtype, 0},            // HI7
    {ftDate, dateTimeSubtype, 0},            // HI8
    {ftChar, 0, systemTextLength},           // HI9 name
};

// The stored definition of #SLOTS (prefix "HS") or #INDEXES ("HI").
template <std::size_t N>
std::vector<std::uint8_t> systemDefinition(const systemcolumn (&columns)[N], const char* prefix) {
  errnum e = 0;
  fmtdef def(e);
  if (e != 0) return {};
  for (std::size_t i = 0; i < N; ++i) {
    const int n = static_cast<int>(i) + 1;
    ftyp t;
    t.type = columns[i].type;
    t.subtype = columns[i].subtype;
    t.length = columns[i].length;
    def.settype(n, t);
    const std::string name = prefix + std::to_string(n);
    shortstr s(255, csNative);
    s.assignBuffer(name.data(), static_cast<int>(name.size()), csNative);
    def.setfieldname(n, s);
  }
  const std::int64_t length = def.getdisklen();
  if (length <= 0) return {};
  std::vector<std::uint8_t> blob(static_cast<std::size_t>(length));
  def.todisk(blob.data());
  return blob;
}

// The slot layer's system tables: a slot set made for the file and owned by it.
class slotSystemTables final : public dmSystemTables {
 public:
  // Without the pointer to the #SLOTS row the tables are made afresh: only right
  // for a file that was never opened.
  bool acceptsHeader(const dmfile& file) override {
    return !file.slotsRow().isNull() || file.neverOpened();
  }
  bool open(dmfile& file, dataContext& ctx, bool /*converted*/) override {
    auto owned = std::make_unique<dmslotset>(file);
    dmslotset* set = owned.get();
    file.setslots(std::move(owned));
    if (set->opensystem(ctx) != 0 || set->flush(ctx) != 0) {
      if (ctx.error() == 0) ctx.setError(errBadFormat);
      file.setslots(nullptr);
      return false;
    }
    return true;
  }
};

constinit slotSystemTables systemTables;

}  // namespace

// ---------------------------------------------------------------------------------
// dmslotset

dmslotset::dmslotset(dmfile& file) noexcept : file_(&file) {}

dmslotset::~dmslotset() = default;

dmslot* dmslotset::addslot(std::int32_t number, const std::string& name, const recptr& row) {
  slots_.insert(slots_.begin(), std::make_unique<dmslot>(*file_, *this, number, name, row));
  return slots_.front().get();
}

errnum dmslotset::newslot(dataContext& ctx, std::int32_t number, const std::string& name,
                          const recptr& row, dmslot*& out) {
  out = nullptr;
  dmslot* s = addslot(number, name, row);
  if (const errnum e = s->readheader(ctx, true); e != 0) {
    unlinkslot(s);
    return e;
  }
  out = s;
  return 0;
}

void dmslotset::unlinkslot(dmslot* slot) noexcept {
  const auto it = std::find_if(slots_.begin(), slots_.end(),
                               [slot](const std::unique_ptr<dmslot>& s) { return s.get() == slot; });
  if (it == slots_.end()) return;
  if (slot == slotsSlot_) slotsSlot_ = nullptr;
  if (slot == indexes_) indexes_ = nullptr;
  slots_.erase(it);
}

errnum dmslotset::makesystem(dataContext& ctx) {
  busyguard busyNow(*this);
  if (file_->readOnly()) return dmslot::fail(ctx, errBadFormat);
  slotsSlot_ = addslot(slotNumberSlots,
                       engineText(txtSlotsTable) ? engineText(txtSlotsTable) : "#SLOTS", recptr{});
  slotsSlot_->headerRead_ = true;
  slotsSlot_->stamp_ = file_->generation();
  auto systemRow = [&](std::int32_t seq, const char* name, std::uint32_t last,
                       const std::vector<std::uint8_t>& definition) {
    std::uint8_t h[slotHeaderSize] = {};
    putBE32(last, h + shLastSequence);
    rowwriter w(1);
    w.addinteger(codeSequence, seq);
    w.addtext(name);
    w.addnull(codeText);
    w.addboolean(true);
    w.addvariable(codeBinary, h, slotHeaderSize);
    if (definition.empty())
      w.addnull(codeDefinition);
    else
      w.addvariable(codeDefinition, definition.data(),
                    static_cast<std::int32_t>(definition.size()));
    w.addnull(codeBinary);
    addNow(w);
    addNow(w);
    w.addnull(codeDateTime);
    w.addnull(codeBinary);
    dmrecord r;
    r.image = w.finish();
    return r;
  };
  dmrecord slotsRow = systemRow(slotNumberSlots, "#SLOTS", 512,
                                systemDefinition(slotsColumns, "HS"));
  if (const errnum e = slotsSlot_->storerecord(ctx, slotsRow, slotNumberSlots); e != 0) return e;
  slotsSlot_->row_ = slotsRow.address;
  slotsSlot_->lastSequence_ = 512;
  if (file_->setheaderpointer(ctx, dmHeaderPointer::slotsRow, slotsRow.address) != 0)
    return dmslot::failed(ctx);

  indexes_ = addslot(slotNumberIndexes, "#INDEXES", recptr{});
  indexes_->headerRead_ = true;
  indexes_->stamp_ = file_->generation();
  dmrecord indexesRow = systemRow(slotNumberIndexes, "#INDEXES", slotNumberIndexes,
                                  systemDefinition(indexesColumns, "HI"));
  if (const errnum e = slotsSlot_->storerecord(ctx, indexesRow, slotNumberIndexes); e != 0)
    return e;
  slotsSlot_->lastSequence_ = 512;
  indexes_->row_ = indexesRow.address;
  indexes_->lastSequence_ = slotNumberIndexes;
  if (file_->setheaderpointer(ctx, dmHeaderPointer::indexesRow, indexesRow.address) != 0)
    return dmslot::failed(ctx);

  auto seqKey = [&]() {
    dmkey k(file_->sortOrder());
    k.addsegment(-1, codeSequence, 0, 0, 0, {.nopresence = true});
    k.layoutforindex(false);
    return k;
  };
  dmkey k1 = seqKey();
  dmkey k2(file_->sortOrder());
  k2.addsegment(HI2, codeInteger, 0, 0, 0, {});
  k2.addsegment(-1, codeSequence, 0, 0, 0, {.nopresence = true});
  k2.layoutforindex(false);
  dmkey k3 = seqKey();
  dmkey k4(file_->sortOrder());
  k4.addsegment(HS2, codeText, 255, 32, 0, {});
  k4.addsegment(-1, codeSequence, 0, 0, 0, {.nopresence = true});
  k4.layoutforindex(false);
  if (indexes_->createindex(ctx, k1, idxFlagUnique, "", sysIndexIndexesBySequence) != 0 ||
      indexes_->createindex(ctx, k2, 0, "", sysIndexIndexesBySlot) != 0 ||
      slotsSlot_->createindex(ctx, k3, idxFlagUnique, "", sysIndexSlotsBySequence) != 0 ||
      slotsSlot_->createindex(ctx, k4, 0, "", sysIndexSlotsByName) != 0)
    return dmslot::fail(ctx, errBadFormat);
  indexes_->lastSequence_ = 0x4100;
  indexes_->headerChanged_ = true;
  if (const errnum e = indexes_->rebuildindexes(ctx); e != 0) return e;
  return slotsSlot_->rebuildindexes(ctx);
}

errnum dmslotset::opensystem(dataContext& ctx) {
  busyguard busyNow(*this);
  if (file_->slotsRow().isNull()) return makesystem(ctx);
  // Whatever stops the open, the file's format is damaged.
  auto badformat = [&](errnum replaces) {
    ctx.setError(replaces, true);
    return replaces;
  };
  slotsSlot_ = addslot(slotNumberSlots, "#SLOTS", file_->slotsRow());
  if (slotsSlot_->readheader(ctx, true) != 0) return badformat(errBadFormat);
  if (newslot(ctx, slotNumberIndexes, "#INDEXES", file_->indexesRow(), indexes_) != 0)
    return badformat(errBadFormat);
  const recptr r4002 = file_->index4002Row();
  if (r4002.isNull()) return badformat(errBadFormat);
  dmrecord row;
  if (indexes_->fetchrecord(ctx, r4002, row) != 0) return badformat(errBadFormat);
  rowreader r;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0)
    return badformat(errBadFormat);
  auto ix = std::make_unique<dmindex>(*file_, sysIndexIndexesBySlot);
  const rowfield h = r.field(HI4);
  const rowfield d = r.field(HI5);
  if (ix->load(ctx, h.data, h.data != nullptr ? h.length : 0, d.data,
               d.data != nullptr ? d.length : 0) != 0)
    return badformat(errSystemIndexDamaged);
  indexes_->indexes_.push_back(std::move(ix));
  indexes_->indexRows_.push_back(r4002);
  if (indexes_->openindexes(ctx) != 0 || slotsSlot_->openindexes(ctx) != 0) {
    if (ctx.error() == 0 || ctx.error() == errIndexDamaged)
      return badformat(errSystemIndexDamaged);
    return ctx.error();
  }
  if (slotsSlot_->index(sysIndexSlotsBySequence) == nullptr ||
      slotsSlot_->index(sysIndexSlotsByName) == nullptr ||
      indexes_->index(sysIndexIndexesBySequence) == nullptr)
    return badformat(errSystemIndexDamaged);
  return 0;
}

bool dmslotset::rereadheaders(dataContext& done, bool committed) {
  // The catalogue changes of the update: kept with it, or undone in memory.
  std::vector<catalogueundo> mine;
  for (auto it = undo_.begin(); it != undo_.end();) {
    if (it->ctx == &done) {
      mine.push_back(*it);
      it = undo_.erase(it);
    } else {
      ++it;
    }
  }
  // Records changed in a dropped update are as they were before it: a change too.
  for (const auto& s : slots_) {
    if (!s->changedInUpdate_) continue;
    if (!committed) ++s->recordChanges_;
    s->changedInUpdate_ = false;
  }
  if (committed) return false;
  bool any = false;
  std::vector<std::int32_t> readAgain;
  for (auto it = mine.rbegin(); it != mine.rend(); ++it) {
    for (const auto& s : slots_) {
      if (s->number() != it->number || s->deleted) continue;
      any = true;
      if (it->created) {
        unlinkslot(s.get());  // the slot exists no more
      } else {
        s->headerChanged_ = false;
        s->indexSetChanged_ = false;
        readAgain.push_back(it->number);
      }
      break;
    }
  }
  // The update's own context may hold its error; the reads run in a fresh one, whose
  // errors are dropped: what cannot be read stays as it is.
  dataContext ctx(&file_->manager());
  for (const auto& s : slots_) {
    if (s->deleted) continue;
    for (std::size_t i = 0; i < s->indexes_.size(); ++i) {
      dmindex& ix = *s->indexes_[i];
      if (!ix.changed() || indexes_ == nullptr) continue;
      any = true;
      dmrecord row;
      if (indexes_->fetchrecord(ctx, s->indexRows_[i], row) != 0) {
        ctx.clearError();
        ix.clearchanged();
        continue;
      }
      rowreader r;
      if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) == 0) {
        const rowfield h = r.field(HI4), d = r.field(HI5);
        ix.load(ctx, h.data, h.data != nullptr ? h.length : 0, d.data,
                d.data != nullptr ? d.length : 0)
            .ignore();
      }
      ctx.clearError();
    }
    const bool renamed =
        std::find(readAgain.begin(), readAgain.end(), s->number()) != readAgain.end();
    if (s->headerChanged_ || renamed) {
      any = true;
      s->headerChanged_ = false;
      s->indexSetChanged_ = false;
      // The row gives the name and flags the slot had before the update too.
      if (s->readheader(ctx, true) != 0) ctx.clearError();
    }
  }
  return any;
}

void dmslotset::noticeOtherCommits() {
  if (busy == 0 && file_->multiUser()) (void)file_->checkchanges();
}

std::int32_t dmslotset::settleReserve(std::int32_t cacheSlots) noexcept {
  return std::max<std::int32_t>(16, cacheSlots / 8);
}

errnum dmslotset::settle(dataContext& ctx) {
  if (busy > 0 || !ctx.isActive() || ctx.error() != 0) return ctx.error();
  const dmcache& cache = file_->manager().cache();
  if (cache.reusableCount() >= settleReserve(cache.slotCount())) return 0;
  return ctx.flush(false);
}

errnum dmslotset::changecatalogue(dataContext& caller,
                                  const std::function<errnum(dataContext&)>& change) {
  if (file_->readOnly()) return dmslot::fail(caller, errReadOnlyFile);
  dmopcontext op;
  if (const errnum e = file_->opcontext(&caller, op); e != 0) return caller.latch(e);
  errnum e = 0;
  {
    busyguard busyNow(*this);
    e = file_->readheader(*op, false, true);
    if (e == 0 && slotsSlot_ != nullptr) e = slotsSlot_->readheader(*op, false);
    if (e == 0 && indexes_ != nullptr) e = indexes_->readheader(*op, false);
    if (e == 0) e = change(*op);
  }
  const errnum result = file_->endopcontext(op, e);
  return result == 0 ? errnum{0} : caller.latch(result);
}

errnum dmslotset::flush(dataContext& ctx) {
  // A cache commit while a row of the system tables is half rewritten: the headers
  // wait for the next commit (they are rows of those tables).
  if (busy > 0 && rowsBusy > 0) return 0;
  busyguard busyNow(*this);
  // Saving one header may change another (the system tables hold the headers as
  // rows), so repeat until nothing is left, a few rounds at most.
  for (int round = 0; round < 6; ++round) {
    bool any = false;
    for (const auto& s : slots_) {
      if (s->deleted) continue;
      for (auto& ix : s->indexes_) any = any || ix->changed();
      if (const errnum e = s->saveindexes(ctx); e != 0) return e;
    }
    for (const auto& s : slots_) {
      if (s->deleted || !s->headerChanged_) continue;
      any = true;
      if (const errnum e = s->saveheader(ctx); e != 0) return e;
    }
    if (!any) return ctx.error();
  }
  return ctx.error();
}

dmSystemTables& slotLayerSystemTables() noexcept { return systemTables; }

dmslotset* slotsetof(dmfile& file) noexcept { return dynamic_cast<dmslotset*>(file.slots()); }
