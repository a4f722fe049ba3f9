/*
 * Walks a file through an index and hands out the records that meet a condition tree, or collects
 * and sorts them first. The make functions choose the index, build the scans and, for a sort that
 * no index serves, run the whole walk once into a result. Afterwards fetch takes rows from that
 * result or calls step, which moves the scan and offers records to accept until one holds. With a
 * connection, connectedstep nests two scans: the other file's records outside, the records linked
 * to each inside. View, tree and chosen index are shared state, so conditions and index must be
 * settled before stepping.
 */
#include "engine/store/dmfindcursor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/base/byteorder.h"
#include "engine/base/ossvc.h"
#include "engine/base/storagecodes.h"
#include "engine/store/codec.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmcurrentrows.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmindex.h"
#include "engine/store/dmslot.h"

namespace {
constexpr std::int32_t pollTicks = 20;
// Up to this many records a range the conditions chose is kept and the rows sorted,
// rather than walking the whole file by the index that gives the order.
constexpr std::uint32_t smallFileRecords = 5000;

// The index of `slot` that gives the order of sort field `f`, or null: not for a
// case-folded field, nor for text (a text index may hold only a value's start).
dmindex* sortindex(dmslot& slot, const dmsortfield& f) { return dmresult::indexinorder(slot, f); }
}

// Leaves the index and the scans unset, and the tree may be null; make and makeconnected fill
// these in before the cursor is handed out.
dmfindcursor::dmfindcursor(dataContext& ctx, dmslot& slot, std::unique_ptr<dmcondtree> tree)
    : dmcursor(ctx), ctx_(ctx), view_(ctx, slot), tree_(std::move(tree)) {}

dmfindcursor::~dmfindcursor() = default;

errnum dmfindcursor::make(dataContext& ctx, dmslot* slot, int indexField, bool backward,
                          std::unique_ptr<dmcondtree> conditions,
                          const std::vector<dmsortfield>* sort,
                          const std::vector<std::uint8_t>* findValue,
                          std::unique_ptr<dmfindcursor>& out, bool poll,
                          const dmfindoptions& options) {
  // Cleared first and set again at the very end, so after an error the caller holds no half-built
  // cursor. The conditions are moved in and may be gone by then.
  out.reset();
  if (slot == nullptr) return ctx.latch(errBadFileNumber);
  if (conditions != nullptr && !conditions->empty() && !conditions->complete())
    return ctx.latch(errSearchSyntax);
  if (options.connectedFile != nullptr) {
    // The connected file is group 2: a sort that names it walks that file.
    const bool namesIt = sort != nullptr &&
                         std::any_of(sort->begin(), sort->end(), [](const dmsortfield& f) {
                           return f.field.group == 2;
                         });
    if (namesIt) {
      // A cursor by the connected file's index has no place for an index field or find value of
      // the scanned file, so the combination is refused.
      if (indexField != 0 || findValue != nullptr) return ctx.latch(errSearchSyntax);
      const dmsortfield& f = sort->front();
      // A single sort field with an index on the connected file becomes the walk order, its
      // direction replacing `backward`. Otherwise 0 is passed: the file is walked by sequence
      // number and find sorts the rows.
      const bool byIndex = sort->size() == 1 && f.field.group == 2 &&
                           sortindex(*options.connectedFile, f) != nullptr;
      return makeconnected(ctx, slot, options.connectedFile, byIndex ? f.field.field : 0,
                           byIndex ? f.descending : backward, std::move(conditions), sort, out,
                           poll, options.connection, options.fields);
    }
  }
  std::unique_ptr<dmfindcursor> c;
  try {
    c.reset(new dmfindcursor(ctx, *slot, std::move(conditions)));
  } catch (const std::bad_alloc&) {
    return ctx.latch(errOutOfMemory);
  }
  if (!c->tree_) c->tree_ = std::make_unique<dmcondtree>();
  c->indexFree_ = indexField == 0;
  if (indexField == 0) {
    c->index_ = slot->sequenceindex();
  } else {
    // The first index whose leading segment is the field wins; entries of the list may be null.
    for (auto& ix : slot->indexes()) {
      if (ix && ix->key().count() >= 1 && ix->key().segment(1).field == indexField) {
        c->index_ = ix.get();
        break;
      }
    }
  }
  if (c->index_ == nullptr) return ctx.latch(errNoIndexedField);
  c->backward_ = backward;
  c->fields_ = options.fields;
  if (!c->fields_.empty()) c->values_ = std::make_unique<fval[]>(c->fields_.size());
  for (int i = c->tree_->firstmade(); i != 0; i = c->tree_->node(i).nextMade)
    if (c->tree_->node(i).calc != nullptr) c->hasCalc_ = true;
  // Calculated fields are evaluated before the conditions, which may read them.
  if (!c->fields_.empty()) c->hasCalc_ = true;
  // Must come before the find key and the scan are built, as both are laid out for index_.
  c->chooseindex();
  if (findValue != nullptr) {
    const dmkeyseg& seg = c->index_->key().segment(1);
    // The key starts with the presence byte 1 where the segment has one, then the value, cut to
    // the segment's length. With a length of 4 and a presence byte, a 6-byte value keeps its first
    // 3 bytes. A shorter value is not padded here.
    if (!seg.nopresence) c->findKey_.push_back(1);
    c->findKey_.insert(c->findKey_.end(), findValue->begin(), findValue->end());
    c->findKey_.resize(std::min<std::size_t>(c->findKey_.size(),
                                             static_cast<std::size_t>(seg.length)));
    c->findValue_ = true;
  }
  c->scan_ = std::make_unique<dmindexscan>(c->view_, *c->index_, c->backward_);
  if (sort != nullptr && !sort->empty()) {
    // Unless an index gives the order, this reads all matching records before make returns, which
    // is why make takes `poll`.
    if (const errnum e = c->find(*sort, poll); e != 0) return ctx.latch(e);
  }
  c->atMostOne_ = c->result_ == nullptr && c->fixesuniquekey();
  out = std::move(c);
  return 0;
}

void dmfindcursor::chooseindex() {
  // The cached answer in bounds_ depends on the tree as well as the index. Without this reset, a
  // refresh that ends on the same index would go on using the answer for the old conditions.
  boundsOf_ = nullptr;
  if (tree_->empty()) return;
  // Done even when the index is fixed, because fixesuniquekey reads the indexes attached to the
  // nodes.
  dmranges::assignindexes(*tree_, *this);
  if (!indexFree_) return;
  // When nothing is picked, index_ stays as it was, so callers set the sequence index beforehand.
  if (dmindex* pick = dmranges::chooseindex(*tree_, 1, *this, nullptr); pick != nullptr) {
    index_ = pick;
    rangeChosen_ = true;
  }
}

// Each excluded case carries state that refresh does not rebuild, such as the find key, the sorted
// result or the second file's scan.
bool dmfindcursor::refreshable() const noexcept {
  return indexFree_ && connection_ == 0 && !findValue_ && result_ == nullptr && !indexOrdered_ &&
         fields_.empty();
}

errnum dmfindcursor::refresh(std::unique_ptr<dmcondtree> conditions) {
  // With no current record, next and previous answer stNoMore until a first or last starts the
  // walk again.
  view_.clear();
  if (conditions == nullptr) conditions = std::make_unique<dmcondtree>();
  if (!conditions->empty() && !conditions->complete()) {
    // The former tree stays in place, but refused_ makes fetch answer stNoMore before it is looked
    // at.
    refused_ = true;
    return ctx_.latch(errSearchSyntax);
  }
  refused_ = false;
  tree_ = std::move(conditions);
  // scan_ still points at the former index here; step hands it the new one through setindex.
  index_ = view_.slot().sequenceindex();
  rangeChosen_ = false;
  hasCalc_ = tree_->hascalc();
  chooseindex();
  atMostOne_ = fixesuniquekey();
  return 0;
}

std::unique_ptr<dmcondtree> dmfindcursor::takeconditions() noexcept {
  view_.clear();
  // The move leaves tree_ null, and step and accept use it without a test. This flag is what keeps
  // fetch and recheckrows away from it until refresh supplies a tree.
  refused_ = true;
  return std::move(tree_);
}

errnum dmfindcursor::makeforfiles(dataContext& ctx, const std::vector<dmslot*>& files,
                                  std::unique_ptr<dmcondtree> conditions,
                                  const std::vector<dmsortfield>* sort,
                                  std::unique_ptr<dmfindcursor>& out, bool poll) {
  out.reset();
  if (files.empty()) return ctx.latch(errBadFileNumber);
  for (dmslot* s : files)
    if (s == nullptr) return ctx.latch(errBadFileNumber);
  // Links from a slot to itself, and slots of another data file, do not count; connection numbers
  // mean something only within one file.
  auto linkedto = [&](const dmslot& target) {
    for (const dmslot* other : files) {
      if (other == &target || &other->file() != &target.file()) continue;
      for (int c = 1; c <= shConnectionCount; ++c)
        if (other->connection(c) == target.number()) return true;
    }
    return false;
  };
  // If A has a connection naming B, B is linked to and A is chosen, whatever their order in the
  // list. When all are linked to, as in a ring, the first stays chosen.
  dmslot* chosen = files.front();
  for (dmslot* s : files)
    if (!linkedto(*s)) {
      chosen = s;
      break;
    }
  return make(ctx, chosen, 0, false, std::move(conditions), sort, nullptr, out, poll);
}

errnum dmfindcursor::makeconnected(dataContext& ctx, dmslot* slot, dmslot* indexSlot,
                                   int indexField, bool backward,
                                   std::unique_ptr<dmcondtree> conditions,
                                   const std::vector<dmsortfield>* sort,
                                   std::unique_ptr<dmfindcursor>& out, bool poll,
                                   int connection,
                                   std::vector<std::shared_ptr<dmcondcalc>> fields) {
  out.reset();
  if (slot == nullptr || indexSlot == nullptr) return ctx.latch(errBadFileNumber);
  if (conditions != nullptr && !conditions->empty() && !conditions->complete())
    return ctx.latch(errSearchSyntax);
  // Connections are slot numbers, so both slots must belong to the same data file and differ.
  if (&slot->file() != &indexSlot->file() || slot == indexSlot || connection < 0 ||
      connection > shConnectionCount)
    return ctx.latch(errNoIndexedField);
  // A given connection is refused when its table entry names another slot, but an entry of 0 is
  // let through. Without one, the first entry naming indexSlot is taken.
  if (connection == 0) {
    for (int c = 1; c <= shConnectionCount && connection == 0; ++c)
      if (slot->connection(c) == indexSlot->number()) connection = c;
  } else if (slot->connection(connection) != 0 &&
             slot->connection(connection) != indexSlot->number()) {
    return ctx.latch(errNoIndexedField);
  }
  if (connection == 0) return ctx.latch(errNoIndexedField);
  // indexfor is asked first; the loop below then settles for any index that merely starts with the
  // field.
  dmindex* index = indexField == 0 ? indexSlot->sequenceindex()
                                   : dmranges::indexfor(*indexSlot, indexField, 0, false);
  if (index == nullptr && indexField != 0)
    for (auto& ix : indexSlot->indexes())
      if (ix && ix->key().count() >= 1 && ix->key().segment(1).field == indexField) {
        index = ix.get();
        break;
      }
  // Connection values are stored as system fields numbered from -2 down: connection 1 is field -2,
  // connection 3 is field -4. firstconnected and nextconnected read the same value through
  // sysvalue(connection_ + 1).
  dmindex* childIndex = dmranges::indexfor(*slot, -(connection + 1), scSequence, false);
  if (index == nullptr || childIndex == nullptr) return ctx.latch(errNoIndexedField);
  std::unique_ptr<dmfindcursor> c;
  try {
    c.reset(new dmfindcursor(ctx, *slot, std::move(conditions)));
  } catch (const std::bad_alloc&) {
    return ctx.latch(errOutOfMemory);
  }
  if (!c->tree_) c->tree_ = std::make_unique<dmcondtree>();
  c->connection_ = connection;
  c->index_ = index;
  c->childIndex_ = childIndex;
  c->backward_ = backward;
  c->parent_ = std::make_unique<dmrecview>(ctx, *indexSlot);
  c->parentScan_ = std::make_unique<dmindexscan>(*c->parent_, *index, backward);
  c->scan_ = std::make_unique<dmindexscan>(c->view_, *childIndex, backward);
  c->fields_ = std::move(fields);
  if (!c->fields_.empty()) c->values_ = std::make_unique<fval[]>(c->fields_.size());
  c->hasCalc_ = c->tree_->hascalc() || !c->fields_.empty();
  if (!c->tree_->empty()) dmranges::assignindexes(*c->tree_, *c);
  if (sort != nullptr && !sort->empty()) {
    if (const errnum e = c->find(*sort, poll); e != 0) return ctx.latch(e);
  }
  out = std::move(c);
  return 0;
}

// Seeks the first entry of childIndex_ whose connection value is the parent's sequence number. The
// rest of the key is filled with 00, or FF when scanning backward, so the seek lands at the near
// end of that group.
errnum dmfindcursor::firstconnected() {
  const int K = childIndex_->keylength();
  if (K > dmbound::keyCapacity) return ctx_.latch(errIndexDamaged);
  const dmkey& key = childIndex_->key();
  const bool back = scan_->backward();
  std::uint8_t bound[dmbound::keyCapacity];
  std::memset(bound, back ? 0xFF : 0x00, sizeof bound);
  // Presence byte, then the number with its high byte first: sequence 258 gives 1, 0, 0, 1, 2. A
  // segment without presence takes the last four bytes alone.
  std::uint8_t value[5] = {1, 0, 0, 0, 0};
  const int pres = key.segment(1).nopresence ? 0 : 1;
  putBE32(parent_->sequence(), value + 1);
  key.putbytes(1, bound, value + 1 - pres, 4 + pres, back);
  const errnum st = scan_->seek(bound);
  if (st != 0) return st;
  // The seek may land on a record of another parent when this one has none. The view is then
  // cleared, so a later nextconnected answers stNoMore too.
  if (view_.sysvalue(connection_ + 1) == parent_->sequence()) return 0;
  view_.clear();
  return stNoMore;
}

errnum dmfindcursor::nextconnected() {
  if (!view_.hasrecord()) return stNoMore;
  const errnum st = scan_->step();
  if (st != 0) return st;
  if (view_.sysvalue(connection_ + 1) == parent_->sequence()) return 0;
  view_.clear();
  return stNoMore;
}

errnum dmfindcursor::connectedstep(dmfetch mode, bool poll) {
  const bool reverse = mode == dmfetch::last || mode == dmfetch::previous ||
                       mode == dmfetch::lastEqual;
  // Two reversals cancel: previous on a backward cursor scans forward. Both scans get the same
  // direction, so previous retraces the order of next across parents and within one.
  const bool back = backward_ != reverse;
  parentScan_->setindex(*index_, back);
  scan_->setindex(*childIndex_, back);
  const bool fresh = mode == dmfetch::first || mode == dmfetch::last ||
                     mode == dmfetch::equalOrNext || mode == dmfetch::lastEqual;
  errnum st = 0;
  bool parentMoved = fresh;
  if (fresh) {
    st = parentScan_->start();
  } else {
    if (!parent_->hasrecord()) return stNoMore;
    st = nextconnected();
  }
  for (;;) {
    // At this point st is the parent scan's status, not the inner one's. Only when it is 0 is the
    // first connected record looked up, and the inner status replaces it.
    if (parentMoved) {
      parentMoved = false;
      if (st == stNotFound) return ctx_.latch(errIndexDamaged);
      if (st != 0) {
        view_.clear();
        return st;
      }
      st = firstconnected();
    }
    if (st == stNotFound) return ctx_.latch(errIndexDamaged);
    if (st == 0) {
      if (accept()) {
        if (ctx_.error() != 0) return ctx_.error();
        // accept may already have made the record current and computed its fields; prepare is then
        // not run twice.
        return madeCurrent_ ? errnum{0} : prepare();
      }
      if (ctx_.error() != 0) return ctx_.error();
      if (pollUserBreak(poll, pollTicks, 0)) return stUserBreak;
      st = nextconnected();
      continue;
    }
    if (st != stNoMore) return st;
    // No further record connected to this one: the index file's next record.
    if (pollUserBreak(poll, pollTicks, 0)) return stUserBreak;
    // Conditions on group 2 can skip parents by their key bounds. Group 1 conditions are left to
    // accept.
    st = tree_->empty() ? parentScan_->step() : parentScan_->bystep(*tree_, 2, *this, nullptr);
    parentMoved = true;
  }
}

void dmfindcursor::sortvalue(const condfield& field, int code, std::uint8_t* out, int capacity,
                             int& length, bool& present) {
  length = 0;
  present = false;
  // Groups above the files are calculated fields: with 2 files and 3 fields, groups 3 to 5 read
  // values_[0] to values_[2]. A null value leaves `present` false and the length 0.
  if (field.group > files() && field.group <= files() + fields()) {
    // A calculated field's value, written in the sort field's storage code.
    fval& v = values_[static_cast<std::size_t>(field.group - files() - 1)];
    if (v.isNull() || capacity <= 0) return;
    std::int32_t n = 0;
    valueToStorage(v, code, false, capacity, out, n, true);
    length = std::clamp(static_cast<int>(n), 0, capacity);
    present = true;
    return;
  }
  if (dmrecview* v = view(field.group); v != nullptr)
    v->keyvalue(field.field, code, out, capacity, length, present);
}

errnum dmfindcursor::calcfields() {
  for (std::size_t j = 0; j < fields_.size(); ++j) {
    fval v;
    if (fields_[j] != nullptr) fields_[j]->evaluate(*this, v);
    else v.setNull(ftEmpty, noSubtype);
    values_[j].move(v);
    // Stops at the first error, so the values after it may still belong to an earlier record.
    if (ctx_.error() != 0) return ctx_.error();
  }
  return 0;
}

// Rebuilds the index key from the record in view_ and compares its first segment with the find
// key. A key too long for the buffers counts as not equal.
bool dmfindcursor::stillequal() {
  if (!findValue_) return true;
  const dmkey& key = index_->key();
  std::uint8_t current[dmbound::keyCapacity] = {};
  std::uint8_t wanted[dmbound::keyCapacity] = {};
  if (index_->keylength() > dmbound::keyCapacity) return false;
  key.build(view_, current);
  key.putbytes(1, wanted, findKey_.data(), static_cast<int>(findKey_.size()), false);
  return key.comparefirst(current, wanted, key.segment(1).length) == 0;
}

errnum dmfindcursor::makerecordcurrent() {
  dmcurrentrows* rows = currentRows();
  if (rows == nullptr) return 0;
  return rows->makecurrent(ctx_, view_.slot(), view_.hasrecord() ? &view_.record() : nullptr, true);
}

errnum dmfindcursor::prepare() {
  if (const errnum e = makerecordcurrent(); e != 0) return e;
  return fields_.empty() ? errnum{0} : calcfields();
}

// False means either that the record fails the conditions or that an error occurred; step and
// connectedstep look at ctx_.error() to tell them apart before moving on.
bool dmfindcursor::accept() {
  // A calculation reads the record through the data context; calculated fields are
  // evaluated before the conditions that may read them. A calculated condition makes
  // the record current only when it is evaluated (beforecalculation): one that
  // compares two of the record's fields reads them from the record itself.
  madeCurrent_ = false;
  if (!fields_.empty()) {
    if (prepare() != 0) return false;
    madeCurrent_ = true;
  }
  if (tree_->empty()) return true;
  currentPending_ = hasCalc_ && !madeCurrent_;
  const bool holds = tree_->evaluaterecord(*this);
  currentPending_ = false;
  return holds;
}

void dmfindcursor::beforecalculation() {
  if (!currentPending_) return;
  // Cleared before the work, so a record with several calculated conditions is made current once.
  // The method returns nothing, so an error is left in the context.
  currentPending_ = false;
  madeCurrent_ = true;
  if (const errnum e = makerecordcurrent(); e != 0) ctx_.setError(e);
}

errnum dmfindcursor::recheckrows(const std::vector<std::uint32_t>& sequences,
                                 const std::function<errnum(std::size_t)>& each) {
  if (result_ != nullptr || connection_ != 0) return errBadFileNumber;
  dmslot& slot = view_.slot();
  dmindex* sequenceIndex = slot.sequenceindex();
  if (sequenceIndex == nullptr) return ctx_.latch(errNoIndexedField);
  // The index scan keeps its own place; the record view is put back after.
  const bool had = view_.hasrecord();
  dmrecord kept;
  if (had) kept = view_.record();
  errnum st = 0;
  for (std::size_t i = 0; i < sequences.size() && st == 0; ++i) {
    std::uint8_t key[4];
    putBE32(sequences[i], key);
    // The search takes the next record when the wanted one is gone: asking for 7 may land on 8.
    // The equal-key and sequence tests below pass over that case.
    const dmfound f = slot.find(ctx_, dmSeek::atOrAfter, *sequenceIndex, view_.record(), key, 4);
    if (f == dmfound::failed) {
      st = ctx_.error();
      break;
    }
    if (f != dmfound::equalKey || view_.record().sequence() != sequences[i]) continue;  // removed since
    st = view_.loaded();
    // refused_ is tested first because the tree may have been taken. An error from `each` ends the
    // loop through st.
    if (st == 0 && !refused_ && stillequal() && accept()) st = each(i);
  }
  if (!had) {
    view_.clear();
    return st;
  }
  view_.record() = std::move(kept);
  // The view is restored after an error as well, and the first error is the one returned.
  if (const errnum e = view_.loaded(); e != 0 && st == 0) st = e;
  return st;
}

errnum dmfindcursor::step(dmfetch mode, bool poll) {
  if (connection_ != 0) return connectedstep(mode, poll);
  const bool reverse = mode == dmfetch::last || mode == dmfetch::previous ||
                       mode == dmfetch::lastEqual;
  // The scan runs in the cursor's direction; a reversed mode scans the other way.
  scan_->setindex(*index_, backward_ != reverse);
  errnum st = 0;
  const bool fresh = mode == dmfetch::first || mode == dmfetch::last ||
                     mode == dmfetch::equalOrNext || mode == dmfetch::lastEqual;
  if (fresh) {
    if (findValue_ && (mode == dmfetch::equalOrNext || mode == dmfetch::lastEqual)) {
      std::uint8_t key[dmbound::keyCapacity];
      if (index_->keylength() > dmbound::keyCapacity) return ctx_.latch(errIndexDamaged);
      const bool back = backward_ != reverse;
      // The filler puts the seek before all keys that start with the value, or after them when
      // scanning backward.
      std::memset(key, back ? 0xFF : 0x00, sizeof key);
      index_->key().putbytes(1, key, findKey_.data(), static_cast<int>(findKey_.size()), back);
      st = scan_->seek(key);
    } else if (!tree_->empty()) {
      // Straight to the first key the conditions may take (a lookup by a whole key
      // reads its one record, not the index's first one too).
      st = scan_->startbybound(*tree_, 1, *this, nullptr);
    } else {
      st = scan_->start();
    }
  } else if (!view_.hasrecord()) {
    return stNoMore;
  } else {
    st = stepscan();
  }
  for (;;) {
    if (st == stNotFound) return ctx_.latch(errIndexDamaged);
    if (st != 0) return st;
    // Keys with the same first segment lie together in the index, so the first record that differs
    // ends the walk.
    if (findValue_ && !stillequal()) {
      view_.clear();
      return stNoMore;
    }
    if (accept()) {
      if (ctx_.error() != 0) return ctx_.error();
      // With makesCurrent_ off the record stays in view_ alone. Calculated fields are not lost by
      // this, as accept has then already run prepare and set madeCurrent_.
      if (madeCurrent_ || !makesCurrent_) return 0;
      return prepare();
    }
    if (ctx_.error() != 0) return ctx_.error();
    if (pollUserBreak(poll, pollTicks, 0)) return stUserBreak;
    st = stepscan();
  }
}

errnum dmfindcursor::stepscan() {
  if (tree_->empty()) return scan_->step();
  // Asked again only when index_ has changed, since sortbyindex can replace it after construction.
  if (boundsOf_ != index_) {
    boundsOf_ = index_;
    bounds_ = dmranges::canbound(*tree_, *index_, 1);
  }
  return bounds_ ? scan_->bystep(*tree_, 1, *this, nullptr) : scan_->step();
}

// Looks for one equality that pins a unique index's whole field. Any doubt skips the node, as a
// wrong true would make a reader stop too early.
bool dmfindcursor::fixesuniquekey() const {
  if (connection_ != 0) return false;
  const dmcondtree& t = *tree_;
  for (int i = t.firstmade(); i != 0; i = t.node(i).nextMade) {
    const condnode& c = t.node(i);
    if (c.code != condop::equal || c.negated || c.index == nullptr || !c.index->unique() ||
        c.calc != nullptr || c.param || c.field.group != 1 || !c.present())
      continue;
    // An index key is its fields' segments and the sequence number; the field's
    // segment must hold the whole value: not a text (which it may hold only the start
    // of), nor a calculation.
    const dmkey& key = c.index->key();
    if (key.count() != 2 || key.segment(2).field != keyFieldSequence) continue;
    const dmkeyseg& seg = key.segment(1);
    const int width = storageWidth(seg.code);
    // Widths must match exactly: a 4-byte value needs a segment of 5 bytes with a presence byte,
    // or 4 without.
    if (seg.field != c.field.field || seg.calc != nullptr || seg.code != c.storageCode || width == 0 ||
        keyCodeIsText(seg.code) || seg.length != width + (seg.nopresence ? 0 : 1) || c.length() != width)
      continue;
    // An equality under an OR does not limit the result: in "a = 1 or b = 2" other records can
    // still match.
    if (t.musthold(i)) return true;
  }
  return false;
}

// With 2 files and 1 calculated field, groups 1 to 3 are accepted.
bool dmfindcursor::sortfits(const std::vector<dmsortfield>& sort) const {
  for (const dmsortfield& f : sort)
    if (f.field.group < 1 || f.field.group > files() + fields()) return false;
  return true;
}

bool dmfindcursor::sortbyindex(const std::vector<dmsortfield>& sort) {
  if (sort.size() != 1) return false;
  const dmsortfield& f = sort.front();
  if (connection_ != 0) {
    // By a connected file's index: the walk is in that index's order.
    if (f.field.group != 2 || sortindex(parent_->slot(), f) != index_) return false;
    backward_ = f.descending;
    return true;
  }
  if (f.field.group != 1) return false;
  dmslot& slot = view_.slot();
  dmindex* ix = sortindex(slot, f);
  if (ix == nullptr) return false;
  // A find value walks its own index.
  if (findValue_ && ix != index_) return false;
  // With 4000 records the conditions' narrower index is kept and the rows are sorted; with 6000
  // the sort's index is walked instead.
  if (rangeChosen_ && ix != index_ && slot.records() <= smallFileRecords) return false;
  index_ = ix;
  // The sort's direction replaces the one the cursor was made with.
  backward_ = f.descending;
  return true;
}

errnum dmfindcursor::find(const std::vector<dmsortfield>& sort, bool poll) {
  if (!sortfits(sort)) return errSearchSyntax;
  if (sortbyindex(sort)) {
    indexOrdered_ = true;
    return 0;
  }
  // An entry holds the record and, by a connected index, the connected record too.
  auto result = std::make_unique<dmresult>(sort, files(), view_.slot().file().sortOrder());
  dmrecview* const views[2] = {&view_, parent_.get()};
  // Uses step rather than fetch, as result_ is still null while the rows are collected. sortvalue
  // supplies the keys to add.
  errnum st = step(findValue_ ? dmfetch::equalOrNext : dmfetch::first, poll);
  while (st == 0) {
    if (const errnum e = result->add(views, *this); e != 0) return e;
    st = step(dmfetch::next, poll);
  }
  // Only running out of records is a normal end; a user break or an error drops the rows collected
  // so far.
  if (st != stNoMore) return st;
  if (const errnum e = result->sortentries(poll); e != 0) return e;
  // Keys are needed for sorting alone; the stored records remain for fetch.
  result->dropkeys();
  result_ = std::move(result);
  position_ = 0;
  return 0;
}

errnum dmfindcursor::fetch(dmfetch mode, bool lock, bool poll) {
  if (context() == nullptr) return errBadFileNumber;
  if (refused_) return stNoMore;
  if (result_ == nullptr) return step(mode, poll);
  const std::int32_t count = result_->count();
  bool forward = true;
  switch (mode) {
    case dmfetch::first:
    case dmfetch::equalOrNext: position_ = 1; break;
    case dmfetch::last:
    case dmfetch::lastEqual: position_ = count; forward = false; break;
    case dmfetch::next: ++position_; break;
    case dmfetch::previous: --position_; forward = false; break;
  }
  for (;; position_ += forward ? 1 : -1) {
    // Covers an empty result too: first sets 1 and last sets 0, both outside the range when count
    // is 0. Position 0 stands for no row.
    if (position_ < 1 || position_ > count) {
      position_ = 0;
      view_.clear();
      return stNoMore;
    }
    // The record as it was sorted; to update it, as the file holds it now (one gone
    // since is passed over).
    if (!result_->record(position_, 0, view_.record())) return stNotFound;
    if (lock) {
      bool there = false;
      if (const errnum e = dmresult::reread(ctx_, view_.slot(), view_.record(), there); e != 0) return e;
      // Moves on in the direction of the mode, so a vanished last row leads to the one before it.
      if (!there) continue;
    }
    if (const errnum e = view_.loaded(); e != 0) return e;
    if (connection_ != 0) {
      if (!result_->record(position_, 1, parent_->record())) return stNotFound;
      if (const errnum e = parent_->loaded(); e != 0) return e;
    }
    // Calculated fields were last computed while collecting, so they are evaluated again for this
    // row, whatever makesCurrent_ says.
    return prepare();
  }
}
