// The SELECT executor: the rows. One class in sequence-number order, or with a
// condition or an ordering through the find cursor, read ahead under one hold of the
// update semaphore; joins and DISTINCT through the search plan (streamed rows and
// those of a sorted result read ahead); the values handed out for each row.
#include "odbc/driver/sqlstatement.h"

#include <algorithm>
#include <optional>

#include "engine/base/byteorder.h"
#include "engine/base/storagecodes.h"
#include "engine/calc/calcheld.h"
#include "engine/context/curcontext.h"
#include "engine/context/fieldaccess.h"
#include "engine/context/varregistry.h"
#include "engine/store/crb.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmcurrentrows.h"
#include "engine/store/storedkey.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmslot.h"
#include "engine/store/recimage.h"
#include "platform/scopeguard/scopeguard.h"
#include "odbc/driver/sqlstatementparts.h"

using namespace sqlStatementParts;

namespace {

// Status of a sequence-number seek that found no further record.
constexpr errnum seekNoRecord = 23;

// Rows read under one hold of the update semaphore: the semaphore is held for about a
// thousand record reads at most (a fraction of a millisecond for plain rows), and never
// while the client works. A hold costs two or three fcntl calls and a look at the
// file's header; at 64 rows a hold that was a sixth of a one-column scan. Wide rows
// take fewer rows a hold, so that the values kept ahead stay within readAheadValues.
// A row of a plan or of a find cursor may take many record reads (records that do
// not meet the conditions, a join's other classes); a row of one class in order takes
// one, and its holds read more of them: a hold also runs a few dozen kilobytes of
// code used once a hold, which pushes the scan's own out of the processor's
// instruction cache, and at 256 rows a hold that cost a one-column scan about a
// twentieth of its time.
constexpr std::size_t readAheadRows = 256;
constexpr std::size_t plainReadAheadRows = 1024;
constexpr std::size_t readAheadValues = 4096;
constexpr std::size_t readAheadRowsAtLeast = 16;

std::size_t readAheadRowsFor(std::size_t columns, std::size_t rowsAtMost) {
  return std::clamp(readAheadValues / std::max<std::size_t>(columns, 1), readAheadRowsAtLeast, rowsAtMost);
}

// The record buffer and column of a plain field of a class, with the generation of the
// buffer's file now; the buffer null when the field is not such a column.
void bufferColumn(dataContext& ctx, const fref& field, crb*& buffer, std::int16_t& column,
                  std::uint32_t& generation) {
  if (!::fieldColumn(ctx, field, buffer, column) || buffer->slot() == nullptr) {
    buffer = nullptr;
    return;
  }
  generation = buffer->slot()->file().generation();
}

// Whether a buffer found when its file had `generation` may still be used: no buffer,
// or its file has noticed no other workstation's commit since (whose class
// definition may have been read again).
bool bufferUnchanged(const crb* buffer, std::uint32_t generation) {
  return buffer == nullptr || (buffer->slot() != nullptr && buffer->slot()->file().generation() == generation);
}

// A row is read under the update semaphore of every multi-user data file (a shared
// hold on a read-only file): another workstation's commit is never seen half done,
// and blocks it changed are read afresh (dmfile::beginupdate). The wait for the
// semaphore ends after the settings' lock time-out with 1028. The hold ends with the
// guard; a context that was not active before is finished again (nothing to commit).
// While it lasts only rows are read, so it is a steady stretch for the buffers that
// the rows are made current in (dmcurrentrows.h).
class rowReadHold {
 public:
  explicit rowReadHold(dataContext& ctx) noexcept : ctx_(ctx), wasActive_(ctx.isActive()) {}
  ~rowReadHold() {
    for (dmfile* f : held_) f->endupdate(ctx_, false);
    if (!wasActive_ && ctx_.isActive()) ctx_.finish(false, {.keepBusy = ctx_.isBusy()}).ignore();
  }
  rowReadHold(const rowReadHold&) = delete;
  rowReadHold& operator=(const rowReadHold&) = delete;

  // 0, or the error of the first file that could not be held (the latch cleared).
  [[nodiscard]] errnum take() {
    dmmanager* m = ctx_.manager();
    for (dmfile* f = m != nullptr ? m->files() : nullptr; f != nullptr; f = f->next()) {
      // A file this process updates already holds the semaphore.
      if (!f->multiUser() || f->writer() != nullptr) continue;
      if (const errnum e = f->beginupdate(ctx_, true); e != 0) {
        ctx_.clearError();
        return e;
      }
      held_.push_back(f);
    }
    return 0;
  }

  // The change counters of the files held, in the manager's order: two holds that
  // read the same ones saw one committed state (nobody commits while a hold lasts).
  std::vector<std::uint32_t> changeCounters() const {
    std::vector<std::uint32_t> out;
    for (const dmfile* f : held_) out.push_back(f->changeCounter());
    return out;
  }

 private:
  dataContext& ctx_;
  bool wasActive_;
  std::vector<dmfile*> held_;
  steadyCurrentRows steady_;
};

}  // namespace

// ---- rows ----

errnum sqlStatement::fetchFound(dataContext& ctx, bool intoBuffers) {
  const bool opening = cursor_ == nullptr;
  auto* spare = findcursorof(spareCursor_);
  if (opening && sort_.empty() && spare != nullptr && spare->context() == &ctx && spare->refreshable()) {
    // The cursor of the execution before takes this one's conditions.
    cursor_ = std::move(spareCursor_);
    if (const errnum e = spare->refresh(std::move(conditions_)); e != 0) {
      cursor_.reset();
      return e;
    }
  } else if (opening) {
    spareCursor_.reset();
    fref file;
    file.scope = scope_;
    file.setDirect(tables_.front(), 0);
    curFindArgs args;
    args.conditions = std::move(conditions_);
    if (!sort_.empty()) args.sort = &sort_;
    if (const errnum e = curMakeFindCursor(file, false, std::move(args), cursor_); e != 0) return e;
  }
  auto* find = findcursorof(cursor_);
  if (find == nullptr) return errUnexpected;
  const fref first = firstClassRecord();
  for (;;) {
    const errnum e = cursor_->fetch(opening && lastSequence_ == 0 ? dmfetch::first : dmfetch::next, false, false);
    if (e == stNoMore || e == stNotFound) {
      ended_ = true;
      spareCursor_ = std::move(cursor_);
      return fetchNoMore;
    }
    if (e != 0) return e;
    const std::uint32_t sequence = find->current().sequence();
    std::uint32_t found = 0;
    // The buffer takes the cursor's record as it is: read under this fetch's hold, or,
    // from a sorted result, as the hold of its sort read it (the rows of one state,
    // whatever other workstations committed since).
    errnum s = 0;
    if (!find->current().hasrecord()) s = seekSequence(ctx, first, sequence, true, found);
    else if (intoBuffers) s = takeFound(ctx, first, find->current().record(), found);
    else found = sequence;
    lastSequence_ = sequence;
    // A record removed since the cursor saw it is not returned.
    if (s == seekNoRecord || (s == 0 && found != sequence)) continue;
    foundTheOnlyRow_ = s == 0 && find->atmostone();
    return s;
  }
}

errnum sqlStatement::fetchPlan(dataContext& ctx) {
  const bool opening = plan_ == nullptr;
  if (opening) {
    std::vector<dmslot*> slots;
    if (const errnum e = files_.slots(ctx, slots); e != 0) return e;
    dmsearchoptions options;
    options.distinctFields = distinctFields_;
    // DISTINCT is collected (sorted only where ORDER BY asks, even where an index
    // gives that order) under one hold, so that its rows are those of one committed
    // state, as an aggregate's are (streamed they would be read a hold at a time).
    options.collected = distinct_ && !rowsOfOneHold_;
    options.skipIndexOrder = distinct_;
    options.calculatedFields = !planFields_.empty();
    options.fields = planFields_;
    if (const errnum e = dmsearch::make(ctx, slots, std::move(conditions_), sort_.empty() ? nullptr : &sort_,
                                        options, plan_);
        e != 0) {
      return e;
    }
  }
  const bool fromFirst = opening || readPlanFromFirst_;
  readPlanFromFirst_ = false;
  const errnum e = plan_->fetch(fromFirst ? dmfetch::first : dmfetch::next, false, false);
  if (e == stNoMore || e == stNotFound) {
    ended_ = true;
    // Rows read ahead may be read again through the plan: it goes with the last.
    if (!planReadsAhead()) plan_.reset();
    return fetchNoMore;
  }
  if (e != 0) return e;
  emptyPlaces_.assign(static_cast<std::size_t>(plan_->files()), false);
  for (int g = 1; g <= plan_->files(); ++g) {
    // An outer join's class without a matching record: its columns are null.
    emptyPlaces_[static_cast<std::size_t>(g - 1)] = !plan_->current(g).hasrecord();
  }
  planRowCurrent_ = false;
  groupsCurrent_.assign(static_cast<std::size_t>(plan_->files()), 0);
  if (planRowsOnDemand_) return 0;
  return makePlanRowCurrent(ctx);
}

errnum sqlStatement::makePlanRowCurrent(dataContext& ctx) {
  // The row's records become the context's current ones, where the columns are read.
  dmcurrentrows* rows = currentRows();
  if (rows == nullptr || plan_ == nullptr) return errUnexpected;
  for (int g = 1; g <= plan_->files(); ++g) {
    dmrecview& v = plan_->current(g);
    if (const errnum m = rows->makecurrent(ctx, v.slot(), v.hasrecord() ? &v.record() : nullptr, false); m != 0) {
      return m;
    }
  }
  planRowCurrent_ = true;
  return 0;
}

errnum sqlStatement::makePlanGroupCurrent(dataContext& ctx, int g) {
  dmcurrentrows* rows = currentRows();
  if (rows == nullptr || plan_ == nullptr || g < 1 || g > plan_->files()) return errUnexpected;
  dmrecview& v = plan_->current(g);
  if (const errnum m = rows->makecurrent(ctx, v.slot(), v.hasrecord() ? &v.record() : nullptr, false); m != 0)
    return m;
  groupsCurrent_[static_cast<std::size_t>(g - 1)] = 1;
  return 0;
}

errnum sqlStatement::forEachRow(const std::function<errnum()>& each, const std::function<void()>& restart) {
  dataContext* ctx = currentContext();
  if (ctx == nullptr) return errUnexpected;
  // The plan's records are read where they are; made current only for a column that
  // must be read through the context.
  planRowsOnDemand_ = usePlan_;
  const auto onDemand = atScopeExit([this] { planRowsOnDemand_ = false; });
  // Only the search plan can be read again from its first row (a find cursor took
  // the conditions over for good): any other search is read under one hold.
  const int batchedPasses = usePlan_ ? batchedPassesBeforeWholeHold : 0;
  for (int pass = 0;; ++pass) {
    const bool wholeHold = pass >= batchedPasses;
    if (pass > 0) {
      restart();
      readPlanFromFirst_ = true;
    }
    // Batches of rows, a hold of the update semaphore each, so that another
    // workstation's commit waits for one batch at most; a pass that saw a commit
    // between two of its holds read rows of two states and is read again.
    std::optional<std::vector<std::uint32_t>> passState;
    bool mixed = false;
    while (!mixed) {
      rowReadHold hold(*ctx);
      if (const errnum h = hold.take(); h != 0) return h;
      std::vector<std::uint32_t> state = hold.changeCounters();
      if (!passState.has_value()) {
        passState = std::move(state);
      } else if (state != *passState) {
        mixed = true;
        break;
      }
      rowsHeld_ = true;
      errnum e = 0;
      for (int n = 0; (wholeHold || n < rowsPerHold) && e == 0; ++n) {
        e = fetchRow(rowUse::streamed);
        if (e != 0) break;
        // The record buffers are looked up again under each hold.
        if (n == 0) resolvePlanColumns(*ctx);
        e = each();
      }
      rowsHeld_ = false;
      if (e == fetchNoMore) return 0;
      if (e != 0) return e;
    }
  }
}

void sqlStatement::resolvePlanColumns(dataContext& ctx) {
  planColumns_.assign(columns_.size(), planColumn{});
  // Values kept under another hold are not given again (their class's definition may
  // have changed since).
  if (keptValues_.size() != columns_.size()) {
    keptValues_.clear();
    for (std::size_t place = 0; place < columns_.size(); ++place) keptValues_.push_back(std::make_unique<keptValue>());
  }
  for (const auto& k : keptValues_) k->held = false;
  if (!planRowsOnDemand_ || plan_ == nullptr) return;
  // A class that two groups of the plan read through one slot has one record current
  // at a time, the last group's: every group is then made current for every column,
  // in group order, and no value is kept (it follows from another group's record).
  bool slotShared = false;
  for (int g = 1; g <= plan_->files(); ++g)
    for (int h = g + 1; h <= plan_->files(); ++h)
      slotShared = slotShared || &plan_->current(g).slot() == &plan_->current(h).slot();
  for (std::size_t place = 0; place < columns_.size(); ++place) {
    const selectColumn& c = columns_[place];
    if (!slotShared) resolveColumnReads(c, planColumns_[place]);
    if (c.calc != nullptr) {
      if (c.fromOperands && !slotShared) resolveKeptValue(ctx, c, planColumns_[place]);
      continue;
    }
    const int group = files_.placeOf(c.field);
    if (group < 1 || group > plan_->files()) continue;
    dmslot* slot = &plan_->current(group).slot();
    crb* buffer = nullptr;
    std::int16_t column = 0;
    planColumn& how = planColumns_[place];
    if (!::fieldColumn(ctx, c.field, buffer, column) || buffer->slot() != slot) continue;
    // A field read through the context (not plain, or not in a plain form on a row)
    // keeps its value as a computed column of that one operand does.
    how.keepsValue = !slotShared;
    how.operands = {planOperand{group, column}};
    if (!buffer->plaincolumn(column, how.type)) continue;
    how.direct = true;
    how.group = group;
    how.column = column;
  }
}

void sqlStatement::resolveColumnReads(const selectColumn& c, planColumn& how) const {
  // A column of a class reads its field; a computed column whose value follows from
  // its operands reads theirs; any other computed column may read anything.
  std::vector<fref> fields;
  if (c.calc == nullptr) fields.push_back(c.field);
  else if (c.fromOperands && !c.operands.empty()) fields = c.operands;
  else return;
  std::vector<int> reads;
  for (const fref& f : fields) {
    const int group = files_.placeOf(f);
    if (group < 1 || group > plan_->files()) return;
    if (std::find(reads.begin(), reads.end(), group) == reads.end()) reads.push_back(group);
  }
  how.readsEvery = false;
  how.reads = std::move(reads);
}

void sqlStatement::resolveKeptValue(dataContext& ctx, const selectColumn& c, planColumn& how) {
  std::vector<planOperand> operands;
  for (const fref& operand : c.operands) {
    // Each operand a field of a class of the plan, read by the calculation from the
    // record buffer that the plan's record of that class is made current in.
    const int group = files_.placeOf(operand);
    if (group < 1 || group > plan_->files()) return;
    crb* buffer = nullptr;
    std::int16_t column = 0;
    if (!::fieldColumn(ctx, operand, buffer, column) || buffer->slot() != &plan_->current(group).slot()) return;
    operands.push_back(planOperand{group, column});
  }
  how.keepsValue = true;
  how.operands = std::move(operands);
}

bool sqlStatement::operandFields(const std::vector<planOperand>& operands, std::vector<std::uint8_t>& out) const {
  out.clear();
  for (const planOperand& o : operands) {
    const dmrecview& v = plan_->current(o.group);
    if (!v.hasrecord()) {
      out.push_back(0);
      continue;
    }
    const rowfield f = v.reader().field(o.column);
    if (f.form == formOutside || f.form == formLiveList) return false;
    const auto length = static_cast<std::uint32_t>(f.length);
    out.push_back(static_cast<std::uint8_t>(1 + f.form));
    out.push_back(static_cast<std::uint8_t>(f.code));
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
    if (f.data != nullptr && length > 0) out.insert(out.end(), f.data, f.data + length);
  }
  return true;
}

errnum sqlStatement::rowValue(std::size_t place, fval& out) {
  const planColumn& how = planColumns_[place];
  if (how.direct) {
    const dmrecview& v = plan_->current(how.group);
    if (!v.hasrecord()) {
      const sqlColumnInfo& info = info_[place];
      out.setNull(info.type, info.subtype);
      return 0;
    }
    const rowfield f = v.reader().field(how.column);
    if (plainFieldValue(f.code, f.form, f.data, f.length, how.type, out)) return 0;
  }
  if (how.keepsValue) {
    keptValue& kept = *keptValues_[place];
    const bool keyed = operandFields(how.operands, kept.now);
    if (keyed && kept.held && kept.now == kept.fields) {
      out.assign(kept.value);
      return 0;
    }
    kept.held = false;
    if (const errnum e = computedValue(place, out); e != 0) return e;
    // A value given with an error (latched by the evaluator) is evaluated again.
    const dataContext* ctx = currentContext();
    if (keyed && ctx != nullptr && ctx->error() == 0) {
      kept.value.assign(out);
      kept.value.makeOwned();
      kept.fields.swap(kept.now);
      kept.held = true;
    }
    return 0;
  }
  return computedValue(place, out);
}

errnum sqlStatement::computedValue(std::size_t place, fval& out) {
  if (planRowsOnDemand_ && !planRowCurrent_) {
    dataContext* ctx = currentContext();
    if (ctx == nullptr) return errUnexpected;
    const planColumn& how = planColumns_[place];
    if (how.readsEvery) {
      if (const errnum e = makePlanRowCurrent(*ctx); e != 0) return e;
    } else {
      for (const int g : how.reads) {
        if (groupsCurrent_[static_cast<std::size_t>(g - 1)] != 0) continue;
        if (const errnum e = makePlanGroupCurrent(*ctx, g); e != 0) return e;
      }
    }
  }
  columnValue(place, out);
  return 0;
}

bool sqlStatement::directField(const planColumn& how, rowfield& out) const {
  if (!how.direct) return false;
  const dmrecview& v = plan_->current(how.group);
  if (!v.hasrecord()) return false;
  out = v.reader().field(how.column);
  return true;
}

bool sqlStatement::rowInteger(std::size_t place, std::int32_t& out) {
  rowfield f;
  if (!directField(planColumns_[place], f)) return false;
  // The integer forms the record buffer decodes as integers (plainFieldValue); any
  // other field is read as a value.
  return f.code != 0 && storedInteger(storedfield{f.code, f.form, f.data, static_cast<std::int32_t>(f.length)}, out);
}

bool sqlStatement::rowOwnedValue(std::size_t place, fval& out) {
  const planColumn& how = planColumns_[place];
  rowfield f;
  return directField(how, f) && ownedFieldValue(f.code, f.form, f.data, f.length, how.type, out);
}

errnum sqlStatement::tookSequence(errnum e, std::uint32_t found) {
  if (e == seekNoRecord) {
    ended_ = true;
    return fetchNoMore;
  }
  if (e != 0) return e;
  lastSequence_ = found;
  return 0;
}

errnum sqlStatement::fetchRow(rowUse use) {
  if (ended_) return fetchNoMore;
  dataContext* ctx = currentContext();
  if (ctx == nullptr) return errUnexpected;
  if (foundTheOnlyRow_ && othersUnchanged(*ctx)) {
    // A look-up by a unique key gave its row, and the files are as they were then:
    // a hold taken now would find no further row.
    ended_ = true;
    spareCursor_ = std::move(cursor_);
    return fetchNoMore;
  }
  foundTheOnlyRow_ = false;
  std::optional<rowReadHold> hold;
  if (!rowsHeld_) {
    hold.emplace(*ctx);
    if (const errnum h = hold->take(); h != 0) return h;
  }
  if (usePlan_ || conditions_ != nullptr || !sort_.empty() || cursor_ != nullptr) {
    const errnum e = usePlan_ ? fetchPlan(*ctx) : fetchFound(*ctx);
    // A row handed out keeps its own values: the class's current record is shared
    // with every other statement of the data file and moves with their fetches.
    if (e == 0 && use == rowUse::delivered) captureRow();
    return e;
  }
  const fref first = firstClassRecord();
  std::uint32_t found = 0;
  const errnum e = seekSequence(*ctx, first, lastSequence_ + 1, true, found);
  return tookSequence(e, found);
}

errnum sqlStatement::readRecord(dataContext& ctx) {
  const fref first = firstClassRecord();
  std::uint32_t found = 0;
  if (lastRecord_ == nullptr) lastRecord_ = std::make_unique<dmrecord>();
  const errnum e = seekSequenceAfter(ctx, first, lastSequence_ + 1, *lastRecord_, found);
  return tookSequence(e, found);
}

errnum sqlStatement::readRecordParsed(dataContext& ctx, dmslot& slot) {
  std::uint32_t found = 0;
  const errnum e = readSequenceAfter(ctx, slot, lastSequence_ + 1, *lastRecord_, *aheadReader_, found);
  return tookSequence(e, found);
}

dmslot* sqlStatement::directColumns(dataContext& ctx, const std::vector<crb*>& buffers,
                                    const std::vector<std::int16_t>& numbers,
                                    std::vector<crbColumnType>& types) {
  const std::size_t columns = columns_.size();
  if (columns == 0 || lastRecord_ == nullptr || lastRecord_->address.isNull()) return nullptr;
  const fref first = firstClassRecord();
  dmslot* slot = nullptr;
  if (classSlot(ctx, first, slot) != 0 || slot == nullptr) return nullptr;
  types.assign(columns, crbColumnType{});
  for (std::size_t c = 0; c < columns; ++c) {
    crb* b = buffers[c];
    if (columns_[c].calc != nullptr || b == nullptr || b->slot() != slot || ctx.isBusyFor(*b) ||
        !b->plaincolumn(numbers[c], types[c]))
      return nullptr;
  }
  return slot;
}

void sqlStatement::makeAheadStore() {
  if (ahead_ != nullptr) return;
  aheadCapacity_ = readAheadRowsFor(columns_.size(), plainReadAheadRows);
  ahead_ = std::make_unique<fval[]>(aheadCapacity_ * columns_.size());
  aheadSequences_ = std::make_unique<std::uint32_t[]>(aheadCapacity_);
}

void sqlStatement::startAhead(std::size_t rowsAtMost) {
  makeAheadStore();
  aheadLimit_ = std::min(aheadCapacity_, readAheadRowsFor(columns_.size(), rowsAtMost));
  aheadRows_ = 0;
  aheadNext_ = 0;
  if (rowsOfOneHold_) packed_.clear();
}

bool sqlStatement::roomAhead() const noexcept {
  return rowsOfOneHold_ || aheadRows_ < aheadLimit_;
}

fval* sqlStatement::aheadRow(std::size_t row) const noexcept {
  return &ahead_[(rowsOfOneHold_ ? 0 : row) * columns_.size()];
}

errnum sqlStatement::keepAheadRow(std::uint32_t sequence) {
  if (rowsOfOneHold_) {
    try {
      packed_.append(aheadRow(0), columns_.size());
    } catch (const std::bad_alloc&) {
      return errOutOfMemory;
    }
  } else {
    aheadSequences_[aheadRows_] = sequence;
  }
  ++aheadRows_;
  return 0;
}

void sqlStatement::handOutAhead() {
  aheadCurrent_ = aheadNext_++;
  if (rowsOfOneHold_) packed_.readnext(aheadRow(0), columns_.size());
}

errnum sqlStatement::readAhead(dataContext& ctx) {
  const std::size_t columns = columns_.size();
  startAhead(plainReadAheadRows);
  if (aheadReader_ == nullptr) aheadReader_ = std::make_unique<rowreader>();
  std::vector<crb*> buffers;
  std::vector<std::int16_t> numbers;
  std::vector<std::vector<operandColumn>> operands;
  // When every column is a plain column of the class read (no calculation, nothing
  // the buffer adds to the stored value), the rows after the first take their values
  // straight from the record found, parsed once by the find: no buffer copies it in
  // and parses it again. A value that needs the buffer (one kept outside the record,
  // a list) has the record taken into the buffer for that row, as before.
  std::vector<crbColumnType> types;
  dmslot* direct = nullptr;
  {
    rowReadHold hold(ctx);
    if (const errnum h = hold.take(); h != 0) return h;
    // Another workstation may have committed since the last hold: the first record
    // is searched for by its number, the others step on through the index.
    if (lastRecord_ != nullptr) *lastRecord_ = dmrecord{};
    while (!ended_ && roomAhead()) {
      const errnum e = direct != nullptr ? readRecordParsed(ctx, *direct) : readRecord(ctx);
      if (e == fetchNoMore) break;
      if (e != 0) {
        aheadError_ = e;
        break;
      }
      // The plain columns' record buffers, and those of the computed columns'
      // operands, are found once a read-ahead (the hold keeps them): each later row
      // reads its columns straight from them.
      if (aheadRows_ == 0) {
        buffers.assign(columns, nullptr);
        numbers.assign(columns, 0);
        for (std::size_t c = 0; c < columns; ++c) {
          if (columns_[c].calc == nullptr)
            (void)::fieldColumn(ctx, columns_[c].field, buffers[c], numbers[c]);
        }
        findOperandColumns(ctx, operands);
      }
      fval* row = aheadRow(aheadRows_);
      if (direct != nullptr) {
        const rowreader& r = *aheadReader_;
        crb* taken = nullptr;  // the buffer the record was taken into for this row
        errnum bad = 0;
        for (std::size_t c = 0; c < columns && bad == 0; ++c) {
          const rowfield f = r.field(numbers[c]);
          if (ownedFieldValue(f.code, f.form, f.data, f.length, types[c], row[c])) continue;
          crb* b = buffers[c];
          if (taken != b) {
            bad = b->takerecord(ctx, *lastRecord_);
            taken = b;
          }
          if (bad != 0) break;
          row[c].freeStorage();
          b->getcolumn(numbers[c], row[c], storedType, noSubtype);
          row[c].makeOwned();
        }
        if (bad != 0) {
          *lastRecord_ = dmrecord{};
          aheadError_ = bad;
          break;
        }
      } else {
        for (std::size_t c = 0; c < columns; ++c) {
          row[c].freeStorage();
          crb* b = buffers[c];
          if (b != nullptr && b->loadrecord(ctx) == 0) {
            b->getcolumn(numbers[c], row[c], storedType, noSubtype);
          } else if (!computedFromBuffers(ctx, c, operands[c], row[c])) {
            columnValue(c, row[c]);
          }
          row[c].makeOwned();
        }
      }
      if (const errnum k = keepAheadRow(lastSequence_); k != 0) {
        aheadError_ = k;
        break;
      }
      if (aheadRows_ == 1) direct = directColumns(ctx, buffers, numbers, types);
    }
  }
  return aheadOutcome();
}

errnum sqlStatement::aheadOutcome() {
  if (aheadRows_ > 0) return 0;
  if (aheadError_ != 0) {
    const errnum e = aheadError_;
    aheadError_ = 0;
    return e;
  }
  return fetchNoMore;
}

bool sqlStatement::othersUnchanged(dataContext& ctx) {
  dmmanager* m = ctx.manager();
  for (dmfile* f = m != nullptr ? m->files() : nullptr; f != nullptr; f = f->next()) {
    if (!f->multiUser() || f->writer() != nullptr) continue;  // as rowReadHold
    if (!f->readAheadStillCurrent()) return false;
  }
  return true;
}

errnum sqlStatement::fetchInOrder(dataContext& ctx) {
  if (aheadNext_ < aheadRows_) {
    // A row read ahead is handed out only while no other workstation holds the
    // semaphore (as far as the last test, at most a clock tick ago, saw:
    // dmfile::readAheadStillCurrent) or has committed since: it is then the row a
    // hold taken now would read. Otherwise the rows after the last one handed out are
    // read again.
    if (rowsOfOneHold_ || othersUnchanged(ctx)) {
      handOutAhead();
      return 0;
    }
    lastSequence_ = aheadSequences_[aheadNext_ - 1];
    aheadRows_ = aheadNext_ = 0;
    aheadError_ = 0;
    ended_ = false;
  }
  // The rows read before an error are handed out first; then the error.
  if (aheadError_ != 0) {
    const errnum e = aheadError_;
    aheadError_ = 0;
    return e;
  }
  if (ended_) return fetchNoMore;
  if (const errnum e = readAhead(ctx); e != 0) return e;
  handOutAhead();
  return 0;
}

bool sqlStatement::planReadsAhead() const noexcept {
  return path_ == rowPath::plan &&
         ((sort_.empty() && (!distinct_ || rowsOfOneHold_)) || sortedAhead_ || orderedAhead_);
}

errnum sqlStatement::readPlanAhead(dataContext& ctx) {
  startAhead(readAheadRows);
  aheadMarks_.clear();
  rowReadHold hold(ctx);
  if (const errnum h = hold.take(); h != 0) return h;
  // The columns are read from the plan's records where they are (rowValue).
  planRowsOnDemand_ = true;
  const auto onDemand = atScopeExit([this] { planRowsOnDemand_ = false; });
  while (!ended_ && roomAhead()) {
    errnum e = fetchPlan(ctx);
    if (e == fetchNoMore) break;
    // The record buffers are looked up again under each hold.
    if (e == 0 && aheadRows_ == 0) resolvePlanColumns(ctx);
    if (e == 0) e = capturePlanRow(aheadRow(aheadRows_));
    if (e != 0) {
      aheadError_ = e;
      break;
    }
    // Rows read under one hold are never read again: their records need no marks.
    for (int g = 1; g <= plan_->files() && !rowsOfOneHold_; ++g) {
      const dmrecview& v = plan_->current(g);
      aheadMarks_.push_back(v.hasrecord() ? v.sequence() : 0);
    }
    if (const errnum k = keepAheadRow(0); k != 0) {
      aheadError_ = k;
      break;
    }
  }
  return aheadOutcome();
}

errnum sqlStatement::rereadPlanAhead(dataContext& ctx) {
  if (plan_ == nullptr) return errUnexpected;
  const auto files = static_cast<std::size_t>(plan_->files());
  rowReadHold hold(ctx);
  if (const errnum h = hold.take(); h != 0) return h;
  // The rows not yet handed out, kept in place from the first of them on.
  const std::vector<std::uint32_t> pending(aheadMarks_.begin() + static_cast<std::ptrdiff_t>(aheadNext_ * files),
                                           aheadMarks_.begin() + static_cast<std::ptrdiff_t>(aheadRows_ * files));
  std::size_t kept = aheadNext_;
  planRowsOnDemand_ = true;
  const auto onDemand = atScopeExit([this] { planRowsOnDemand_ = false; });
  bool resolved = false;
  const errnum e = plan_->rereadrows(pending, [&](std::size_t i) -> errnum {
    for (std::size_t g = 1; g <= files; ++g)
      emptyPlaces_[g - 1] = !plan_->current(static_cast<int>(g)).hasrecord();
    planRowCurrent_ = false;
    groupsCurrent_.assign(files, 0);
    if (!resolved) resolvePlanColumns(ctx);
    resolved = true;
    if (const errnum c = capturePlanRow(aheadRow(kept)); c != 0) return c;
    std::copy_n(pending.begin() + static_cast<std::ptrdiff_t>(i * files), files,
                aheadMarks_.begin() + static_cast<std::ptrdiff_t>(kept * files));
    ++kept;
    return 0;
  });
  aheadRows_ = kept;
  aheadMarks_.resize(kept * files);
  return e;
}

bool sqlStatement::nextAhead(errnum& out) {
  if (aheadNext_ < aheadRows_) {
    handOutAhead();
    out = 0;
    return true;
  }
  // The rows read before an error are handed out first; then the error.
  if (aheadError_ != 0) {
    out = aheadError_;
    aheadError_ = 0;
    return true;
  }
  return false;
}

errnum sqlStatement::fetchPlanAhead(dataContext& ctx) {
  // A row read ahead is handed out while it is what a hold taken now would read (as
  // in fetchInOrder); otherwise the rows not yet handed out are read again first.
  if (aheadNext_ < aheadRows_ && !sortedAhead_ && !rowsOfOneHold_ && !othersUnchanged(ctx)) {
    if (const errnum e = rereadPlanAhead(ctx); e != 0) return e;
  }
  if (errnum e = 0; nextAhead(e)) return e;
  if (ended_) {
    plan_.reset();
    return fetchNoMore;
  }
  if (const errnum e = readPlanAhead(ctx); e != 0) return e;
  handOutAhead();
  return 0;
}

errnum sqlStatement::readFoundAhead(dataContext& ctx) {
  startAhead(readAheadRows);
  rowReadHold hold(ctx);
  if (const errnum h = hold.take(); h != 0) return h;
  // When every column is a plain column of the class, the rows take their values from
  // the cursor's record itself, parsed once by the cursor, and are not made the
  // context's current record either. Which buffers the columns read is found by the
  // first row taken into the record buffers: of the first execution, or of the first
  // hold of one whose statement was executed before and its buffers changed since.
  std::vector<crbColumnType>& types = foundTypes_;
  bool direct = false;
  if (dmfindcursor* known = liveFindCursor(); known != nullptr) {
    findCaptureColumns(ctx);
    direct = foundDirectColumns(ctx, *known, types);
    known->setmakescurrent(!direct);
  }
  // The next hold's rows are made current again until it knows better (the fetch may
  // have dropped the cursor the columns were checked against and made another).
  const auto makesCurrentAgain = atScopeExit([this] {
    if (dmfindcursor* c = liveFindCursor(); c != nullptr) c->setmakescurrent(true);
  });
  dmfindcursor* find = nullptr;
  const fref first = firstClassRecord();
  while (!ended_ && roomAhead()) {
    const bool intoBuffers = !direct;
    const errnum e = fetchFound(ctx, intoBuffers);
    if (e == fetchNoMore) break;
    if (e != 0) {
      aheadError_ = e;
      break;
    }
    if (find == nullptr) {
      find = findcursorof(cursor_);
      if (find == nullptr) {
        aheadError_ = errUnexpected;
        break;
      }
      // A cursor made anew in place of the one the columns were checked against (it
      // made its first record current, as a new cursor does).
      if (direct && find->makescurrent()) {
        direct = foundDirectColumns(ctx, *find, types);
        find->setmakescurrent(!direct);
      }
    }
    // A row handed out keeps its own values: the class's current record is shared
    // with every other statement of the data file and moves with their fetches.
    fval* row = aheadRow(aheadRows_);
    const bool inView = !intoBuffers && find->current().hasrecord();
    if (!(direct && inView && foundRowDirect(*find, types, row))) {
      if (inView) {
        // Not taken into the record buffers by the fetch: as it would have.
        std::uint32_t found = 0;
        if (const errnum t = takeFound(ctx, first, find->current().record(), found); t != 0) {
          aheadError_ = t;
          break;
        }
      }
      captureRowInto(row);
    }
    if (const errnum k = keepAheadRow(lastSequence_); k != 0) {
      aheadError_ = k;
      break;
    }
    foundSorted_ = find->sorted();
    if (foundTheOnlyRow_) {
      // A look-up by a unique key gave its row: under this hold no other can come.
      foundTheOnlyRow_ = false;
      ended_ = true;
      spareCursor_ = std::move(cursor_);
    } else if (aheadRows_ == 1 && !direct) {
      direct = foundDirectColumns(ctx, *find, types);
      find->setmakescurrent(!direct);
    }
  }
  return aheadOutcome();
}

bool sqlStatement::foundDirectColumns(dataContext& ctx, const dmfindcursor& find,
                                      std::vector<crbColumnType>& types) const {
  const std::size_t columns = columns_.size();
  if (columns == 0 || capture_.buffers.size() != columns || find.files() != 1) return false;
  types.assign(columns, crbColumnType{});
  for (std::size_t c = 0; c < columns; ++c) {
    crb* b = capture_.buffers[c];
    if (columns_[c].calc != nullptr || b == nullptr || b->slot() != &find.current().slot() || ctx.isBusyFor(*b) ||
        !b->plaincolumn(capture_.numbers[c], types[c]))
      return false;
  }
  return true;
}

bool sqlStatement::foundRowDirect(const dmfindcursor& find, const std::vector<crbColumnType>& types,
                                  fval* out) const {
  const rowreader& r = find.current().reader();
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const rowfield f = r.field(capture_.numbers[c]);
    if (!ownedFieldValue(f.code, f.form, f.data, f.length, types[c], out[c])) return false;
  }
  return true;
}

errnum sqlStatement::rereadFoundAhead(dataContext& ctx) {
  if (foundSorted_) return 0;
  dmfindcursor* find = liveFindCursor();
  if (find == nullptr) return errUnexpected;
  rowReadHold hold(ctx);
  if (const errnum h = hold.take(); h != 0) return h;
  const std::vector<std::uint32_t> pending(aheadSequences_.get() + aheadNext_, aheadSequences_.get() + aheadRows_);
  // The rows that still meet the conditions are kept in place from the first pending
  // one on (never ahead of the row being read again).
  std::size_t kept = aheadNext_;
  const fref first = firstClassRecord();
  const errnum e = find->recheckrows(pending, [&](std::size_t i) -> errnum {
    std::uint32_t found = 0;
    if (const errnum s = takeFound(ctx, first, find->current().record(), found); s != 0) return s;
    captureRowInto(aheadRow(kept));
    aheadSequences_[kept] = pending[i];
    ++kept;
    return 0;
  });
  aheadRows_ = kept;
  return e;
}

errnum sqlStatement::fetchFoundAhead(dataContext& ctx) {
  // As fetchPlanAhead: a row read ahead is handed out while it is what a hold taken
  // now would read; otherwise the rows not yet handed out are read again first.
  if (aheadNext_ < aheadRows_ && !rowsOfOneHold_ && !othersUnchanged(ctx)) {
    if (const errnum e = rereadFoundAhead(ctx); e != 0) return e;
  }
  if (errnum e = 0; nextAhead(e)) return e;
  if (ended_) return fetchNoMore;
  if (const errnum e = readFoundAhead(ctx); e != 0) return e;
  handOutAhead();
  return 0;
}

errnum sqlStatement::fetch() {
  if (group_ != nullptr) {
    if (group_->next >= group_->lines.size()) return fetchNoMore;
    ++group_->next;
    return 0;
  }
  if (path_ == rowPath::unknown) {
    if (usePlan_) {
      path_ = rowPath::plan;
    } else if (conditions_ != nullptr || !sort_.empty() || cursor_ != nullptr) {
      path_ = rowPath::found;
    } else {
      path_ = rowPath::inOrder;
    }
  }
  dataContext* ctx = currentContext();
  if (ctx == nullptr) return errUnexpected;
  if (path_ == rowPath::inOrder) return fetchInOrder(*ctx);
  if (path_ == rowPath::plan && !sortedAhead_ && !orderedAhead_ && plan_ != nullptr &&
      (plan_->sorted() || !sort_.empty())) {
    // The first fetch made the plan. One that collected its rows: the rest are the
    // result's copies of the records as the collection read them, whatever other
    // workstations commit since, so they are read ahead as streamed rows are, and
    // never read again. One that streams in the order of an index: the rest are read
    // ahead as a join's unsorted rows are, and read again after another workstation's
    // commit.
    if (plan_->sorted()) {
      sortedAhead_ = true;
    } else {
      orderedAhead_ = true;
    }
    aheadRows_ = aheadNext_ = aheadCurrent_ = 0;
    aheadError_ = 0;
    aheadMarks_.clear();
  }
  if (path_ == rowPath::found) return fetchFoundAhead(*ctx);
  if (planReadsAhead()) return fetchPlanAhead(*ctx);
  return fetchRow(rowUse::delivered);
}

fref sqlStatement::firstClassRecord() const {
  fref first;
  first.scope = scope_;
  first.setDirect(tables_.front(), 1);
  return first;
}

dmfindcursor* sqlStatement::liveFindCursor() const noexcept {
  return cursor_ != nullptr ? findcursorof(cursor_) : findcursorof(spareCursor_);
}

bool sqlStatement::rowsReadAhead() const noexcept {
  return path_ == rowPath::inOrder || path_ == rowPath::found || planReadsAhead();
}

void sqlStatement::captureRow() {
  if (row_ == nullptr) row_ = std::make_unique<fval[]>(columns_.size());
  captureRowInto(row_.get());
}

void sqlStatement::captureRowInto(fval* out) {
  const std::size_t columns = columns_.size();
  dataContext* ctx = usePlan_ ? nullptr : currentContext();
  if (ctx != nullptr) findCaptureColumns(*ctx);
  for (std::size_t c = 0; c < columns; ++c) {
    out[c].freeStorage();
    crb* b = ctx != nullptr ? capture_.buffers[c] : nullptr;
    if (b != nullptr && b->loadrecord(*ctx) == 0) {
      b->getcolumn(capture_.numbers[c], out[c], storedType, noSubtype);
    } else if (ctx == nullptr || !computedFromBuffers(*ctx, c, capture_.operands[c], out[c])) {
      columnValue(c, out[c]);
    }
    out[c].makeOwned();
  }
}

void sqlStatement::findCaptureColumns(dataContext& ctx) {
  const std::size_t columns = columns_.size();
  const varRegistry* channel = ctx.registry();
  const std::uint64_t changes = channel != nullptr ? channel->bufferChanges() : 0;
  bool kept = capture_.buffers.size() == columns && capture_.context == &ctx && capture_.channel == channel &&
              capture_.changes == changes;
  // A buffer's file that noticed another workstation's commit may have read the
  // class's definition again: whether the field is shown is asked again.
  for (std::size_t c = 0; kept && c < columns; ++c) {
    kept = bufferUnchanged(capture_.buffers[c], capture_.generations[c]);
    for (const operandColumn& o : capture_.operands[c]) kept = kept && bufferUnchanged(o.buffer, o.generation);
  }
  if (kept) return;
  capture_.context = &ctx;
  capture_.channel = channel;
  capture_.changes = changes;
  capture_.buffers.assign(columns, nullptr);
  capture_.numbers.assign(columns, 0);
  capture_.generations.assign(columns, 0);
  for (std::size_t c = 0; c < columns; ++c) {
    if (columns_[c].calc == nullptr)
      bufferColumn(ctx, columns_[c].field, capture_.buffers[c], capture_.numbers[c], capture_.generations[c]);
  }
  findOperandColumns(ctx, capture_.operands);
  // Found under the registry's count as it is after the look-up (finding a buffer may
  // make it).
  capture_.changes = channel != nullptr ? channel->bufferChanges() : 0;
}

errnum sqlStatement::capturePlanRow(fval* out) {
  // A plain column of a plan's record goes straight into the store's value, a text
  // too (ownedFieldValue: the value the record buffer's column gives once made
  // owned, as a plain class read takes its rows ahead), into the storage the value
  // kept from the row before. Any other value is taken as the row gives it (often
  // borrowed from a record or a kept value), then copied into the store's value,
  // which keeps its own text storage from row to row.
  fval taken;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (rowOwnedValue(c, out[c])) continue;
    taken.freeStorage();
    if (const errnum e = rowValue(c, taken); e != 0) return e;
    out[c].assignOwned(taken);
  }
  return 0;
}

void sqlStatement::value(int n, fval& out) const {
  if (group_ != nullptr) {
    // The line of the last fetch.
    const sqlGroupLine& line = group_->lines[group_->next - 1];
    out.assign(*line.cells[static_cast<std::size_t>(n - 1)]);
    return;
  }
  if (rowsReadAhead()) {
    if (aheadCurrent_ >= aheadRows_) {
      out.setEmpty();
      return;
    }
    out.assign(aheadRow(aheadCurrent_)[n - 1]);
    return;
  }
  if (row_ == nullptr) {
    out.setEmpty();
    return;
  }
  out.assign(row_[static_cast<std::size_t>(n - 1)]);
}

fval* sqlStatement::heldValue(int n) {
  if (group_ != nullptr || !rowsReadAhead()) return nullptr;
  if (aheadCurrent_ >= aheadRows_) return nullptr;
  return &aheadRow(aheadCurrent_)[n - 1];
}

bool sqlStatement::anyOperandNull(const selectColumn& c) const {
  for (const fref& operand : c.operands) {
    const int file = files_.placeOf(operand);
    // A class an outer join left without a record: every column is NULL.
    if (usePlan_ && file >= 1 && static_cast<std::size_t>(file) <= emptyPlaces_.size() &&
        emptyPlaces_[static_cast<std::size_t>(file - 1)]) {
      return true;
    }
    fval v;
    curGetFieldValue(operand, storedType, noSubtype, v);
    if (v.isNull()) return true;
  }
  return false;
}

void sqlStatement::findOperandColumns(dataContext& ctx, std::vector<std::vector<operandColumn>>& out) const {
  out.assign(columns_.size(), {});
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const selectColumn& column = columns_[c];
    if (column.calc == nullptr) continue;
    for (const fref& operand : column.operands) {
      operandColumn where;
      bufferColumn(ctx, operand, where.buffer, where.column, where.generation);
      out[c].push_back(where);
    }
  }
}

bool sqlStatement::computedFromBuffers(dataContext& ctx, std::size_t place,
                                       const std::vector<operandColumn>& operands, fval& out) const {
  const selectColumn& c = columns_[place];
  if (c.calc == nullptr || usePlan_ || operands.size() != c.operands.size()) return false;
  // The test anyOperandNull makes, on the values the buffers hold: a column that is
  // not plain (a reference followed to another value) or a buffer without a record is
  // left to it.
  bool anyNull = false;
  for (const operandColumn& o : operands) {
    crbColumnType type;
    if (o.buffer == nullptr || o.buffer->loadrecord(ctx) != 0 || !o.buffer->plaincolumn(o.column, type)) return false;
    const fval* v = o.buffer->columnvalue(o.column);
    if (v == nullptr) return false;
    anyNull = anyNull || v->isNull();
  }
  if (anyNull) {
    const sqlColumnInfo& info = info_[place];
    out.setNull(info.type, info.subtype);
    return true;
  }
  c.calc->evaluate(out);
  return true;
}

void sqlStatement::columnValue(std::size_t place, fval& out) const {
  const selectColumn& c = columns_[place];
  if (c.calc != nullptr) {
    if (anyOperandNull(c)) {
      const sqlColumnInfo& info = info_[place];
      out.setNull(info.type, info.subtype);
      return;
    }
    c.calc->evaluate(out);
    return;
  }
  if (usePlan_) {
    const int file = files_.placeOf(c.field);
    if (file >= 1 && static_cast<std::size_t>(file) <= emptyPlaces_.size() &&
        emptyPlaces_[static_cast<std::size_t>(file - 1)]) {
      const sqlColumnInfo& info = info_[place];
      out.setNull(info.type, info.subtype);
      return;
    }
  }
  curGetFieldValue(c.field, storedType, noSubtype, out);
}
