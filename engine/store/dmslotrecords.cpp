// Records and long values of a slot; see dmslot.h.
#include "engine/store/dmslot.h"

#include <algorithm>
#include <cstring>

#include "engine/base/diskfile.h"
#include "engine/base/ossvc.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslotset.h"
#include "engine/store/storedkey.h"

namespace {

// Key bytes straight from a record image.
class imagekeys : public dmkeysource {
 public:
  imagekeys(dmslot& slot, dataContext& ctx, const dmrecord& rec)
      : slot_(slot), ctx_(ctx), reader_(own_) {
    ok_ = own_.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) == 0;
    seq_ = rec.sequence();
  }
  // From an image the caller has already parsed without error into `parsed` (which
  // must outlive this source).
  imagekeys(dmslot& slot, dataContext& ctx, const dmrecord& rec, const rowreader& parsed)
      : slot_(slot), ctx_(ctx), reader_(parsed), ok_(true), seq_(rec.sequence()) {}
  void keyvalue(int field, int code, std::uint8_t* out, int capacity, int& length,
                bool& present) override {
    length = 0;
    present = false;
    const rowfield f = ok_ && field > 0 ? reader_.field(field) : rowfield{};
    if (f.form == formOutside) {
      const recptr p = recptrDecode(slot_.file().pointerOrder(), f.data);
      std::vector<std::uint8_t> v;
      const errnum before = ctx_.error();
      if (slot_.fetchvalue(ctx_, p, v, capacity) == 0) {
        length = std::min(static_cast<int>(v.size()), capacity);
        if (length > 0) std::memcpy(out, v.data(), static_cast<std::size_t>(length));
        present = true;
      } else {
        ctx_.setError(before, true);
      }
      return;
    }
    // An image that does not parse gives its sequence number, every other value 0 or
    // null.
    // (Two calls rather than one with a conditional operand: that would copy the
    // reader, its field table included, for every key value.)
    if (ok_) {
      storedkeyvalue(reader_, seq_, field, code, out, capacity, length, present);
    } else {
      const rowreader none;
      storedkeyvalue(none, seq_, field, code, out, capacity, length, present);
    }
  }

 private:
  dmslot& slot_;
  dataContext& ctx_;
  rowreader own_;
  const rowreader& reader_;
  bool ok_ = false;
  std::uint32_t seq_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------
// Records

void dmslot::buildkey(const dmindex& index, const dmrecord& rec, std::uint8_t* key,
                      bool allButLast) {
  dataContext* ctx = nullptr;
  // Keys of outside values need a context for their chains; use a scratch one when
  // the caller gave none (reads only).
  dataContext scratch(&file_->manager());
  ctx = &scratch;
  imagekeys src(*this, *ctx, rec);
  index.key().build(src, key, false, allButLast);
}

errnum dmslot::storerecord(dataContext& ctx, dmrecord& rec, std::uint32_t sequence) {
  noterecordchange();
  dmslotset::busyguard busyNow(*set_);
  dmslotset::rowguard rows(*set_, issystem());
  if (ctx.error() != 0) return ctx.error();
  if (const errnum e = readheader(ctx, false); e != 0) return e;
  if (sequence == 0) {
    sequence = ++lastSequence_;
  } else if (sequence > lastSequence_) {
    lastSequence_ = sequence;
  }
  rec.setsequence(sequence);
  recptr out;
  if (const errnum e = writechunks(ctx, rec.image.data(), static_cast<std::int32_t>(rec.image.size()),
                                   true, out, chunkTagRecord, -1, 0);
      e != 0)
    return e;
  ++records_;
  const auto L = static_cast<std::uint32_t>(rec.image.size());
  if (records_ == 1 || L > largest_) largest_ = L;
  headerChanged_ = true;
  rec.address = out;
  return 0;
}

errnum dmslot::checkunique(dataContext& ctx, const dmrecord& rec, bool inserting) {
  dmslotset::busyguard busyNow(*set_);
  if (ctx.error() != 0) return ctx.error();
  std::uint8_t key[dmindex::maxKey];
  for (auto& ip : indexes_) {
    dmindex& ix = *ip;
    if (!ix.unique() || ix.onsequence() || ix.keylength() == 0) continue;
    buildkey(ix, rec, key, true);
    if (!inserting) {
      const std::vector<std::uint8_t>* held = rec.heldkey(ix.id());
      if (held != nullptr && static_cast<int>(held->size()) == ix.keylength() &&
          ix.key().compare(held->data(), key, false, true) == 0)
        continue;
    }
    recptr found;
    const dmIndexResult fr = ix.find(ctx, key, found);
    if (fr == dmIndexResult::failed) return failed(ctx);
    const bool exact = fr == dmIndexResult::equalKey;
    if (exact && !(found == rec.address && !inserting)) return fail(ctx, errNotUnique);
  }
  if (!required.empty()) {
    rowreader r;
    if (r.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) != 0)
      return fail(ctx, errBadPointer);
    for (const std::int32_t f : required) {
      const int form = r.field(f).form;
      if (form == formNull || form == rowFormAbsent) return fail(ctx, errNullNotAllowed);
    }
  }
  return 0;
}

errnum dmslot::insertrecord(dataContext& ctx, dmrecord& rec, std::uint32_t sequence) {
  if (const errnum e = insertone(ctx, rec, sequence); e != 0) return e;
  return set_->settle(ctx);
}

errnum dmslot::insertone(dataContext& ctx, dmrecord& rec, std::uint32_t sequence) {
  noterecordchange();
  dmslotset::busyguard busyNow(*set_);
  dmslotset::rowguard rows(*set_, issystem());
  if (ctx.activate() != 0) return ctx.error();
  if (file_->readheader(ctx, false, true) != 0) return failed(ctx);
  if (const errnum e = readheader(ctx, false); e != 0) return e;
  rowreader check;
  if (check.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) != 0)
    return fail(ctx, errBadPointer);
  rec.address = recptr{};
  if (const errnum e = checkunique(ctx, rec, true); e != 0) return e;
  if (const errnum e = storerecord(ctx, rec, sequence); e != 0) return e;
  rec.keys.clear();
  std::uint8_t key[dmindex::maxKey];
  imagekeys src(*this, ctx, rec);
  for (auto& ip : indexes_) {
    if (ip->keylength() == 0) continue;
    ip->key().build(src, key);
    const errnum r = ip->insertkey(ctx, key, rec.address);
    if (r != stDone) return fail(ctx, r);
    rec.setheldkey(ip->id(), key, ip->keylength());
  }
  headerChanged_ = true;
  return 0;
}

inline const std::shared_ptr<const dmkeyplan>& dmslot::keyplan() {
  const keyplanmatch now{indexes_.data(), indexes_.size(), dmindex::lastkeystamp(),
                         file_->sortOrderStamp()};
  if (keyPlan_ != nullptr && now.indexes == keyPlanMatch_.indexes &&
      now.count == keyPlanMatch_.count && now.lastKeyStamp == keyPlanMatch_.lastKeyStamp &&
      now.order == keyPlanMatch_.order && now.order == keyPlanOrder_)
    return keyPlan_;
  return remakekeyplan(now);
}

const std::shared_ptr<const dmkeyplan>& dmslot::remakekeyplan(const keyplanmatch& now) {
  // The indexes sort by the file's order: while its stamp stays, the plan's copy of
  // it need not be compared again.
  const std::uint8_t* sameOrder =
      keyPlanOrder_ == file_->sortOrderStamp() ? file_->sortOrder() : nullptr;
  if (keyPlan_ == nullptr || !keyPlan_->madefrom(indexes_, sameOrder)) {
    keyPlan_ = std::make_shared<const dmkeyplan>(indexes_);
    keyPlanOrder_ = file_->sortOrderStamp();
  }
  keyPlanMatch_ = now;
  return keyPlan_;
}

// The held keys' buffers are kept from the record's previous contents and refilled,
// so that a walk reading record after record into one dmrecord does not allocate per
// record; the image is parsed once, for its check and for its keys.
dmslot::chainresult dmslot::loadrecord(dataContext& ctx, const recptr& address, dmrecord& rec,
                                       const dmindex* wanted, rowreader& parsed,
                                       const std::uint8_t* wantedKey) {
  rec.image.clear();
  rec.address = recptr{};
  const chainresult walked =
      ctx.error() == 0 && heldrecordchunk(ctx, address, rec.image)
          ? chainresult::done
          : walkchain(ctx, chunkWalk::fetch, address, chunkTagRecord, &rec.image, 0x7FFFFFFF);
  if (walked != chainresult::done) {
    rec.image.clear();
    rec.keys.clear();
    return walked;
  }
  rowreader& r = parsed;
  if (r.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) != 0) {
    rec.image.clear();
    rec.keys.clear();
    return chainresult::broken;
  }
  rec.address = address;
  const std::shared_ptr<const dmkeyplan>& plan = keyplan();
  rec.keys.defer(plan, rec.image.data(), rec.image.size());
  // A key of a long value kept outside the record needs reads of the file: with one
  // among the indexed fields, every key is built now.
  bool outside = false;
  if (r.hasoutside()) {
    for (const int f : plan->fields()) {
      if (r.field(f).form == formOutside) {
        outside = true;
        break;
      }
    }
  }
  const std::vector<dmkeyplan::entry>& entries = plan->entries();
  if (outside || wanted != nullptr) {
    std::uint8_t key[dmindex::maxKey];
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!outside && entries[i].index != wanted) continue;
      if (entries[i].sequenceOnly) {
        putBE32(rec.sequence(), key);  // what the key's machinery would make of it
      } else if (!outside && wantedKey != nullptr &&
                 entries[i].check.matches(r, rec.sequence(), wantedKey, entries[i].length)) {
        rec.keys.setdeferred(i, wantedKey, entries[i].length);
        continue;
      } else {
        // The source is made only for a key that is built (not for the walked index's
        // key, which is usually the sequence number or the entry's).
        imagekeys src(*this, ctx, rec, r);
        entries[i].key.build(src, key);
      }
      rec.keys.setdeferred(i, key, entries[i].length);
    }
  }
  return chainresult::done;
}

errnum dmslot::fetchrecord(dataContext& ctx, const recptr& address, dmrecord& rec,
                           const dmindex* wanted) {
  if (file_->multiUser() && set_->busy == 0 && noticeOtherCommits(ctx) != 0) {
    rec.image.clear();
    rec.keys.clear();
    rec.address = recptr{};
    return ctx.error();
  }
  return fetchparsed(ctx, address, rec, wanted, loadReader_);
}

errnum dmslot::readparsed(dataContext& ctx, const recptr& address, dmrecord& rec, rowreader& parsed) {
  if (ctx.error() != 0) return ctx.error();
  if (address.isNull()) {
    rec.image.clear();
    rec.keys.clear();
    rec.address = recptr{};
    return 0;
  }
  if (file_->multiUser() && set_->busy == 0 && noticeOtherCommits(ctx) != 0) {
    rec.image.clear();
    rec.keys.clear();
    rec.address = recptr{};
    return ctx.error();
  }
  return fetchparsed(ctx, address, rec, nullptr, parsed);
}

errnum dmslot::fetchparsed(dataContext& ctx, const recptr& address, dmrecord& rec,
                           const dmindex* wanted, rowreader& parsed,
                           const std::uint8_t* wantedKey) {
  dmslotset::busyguard busyNow(*set_);
  rec.image.clear();
  rec.address = recptr{};
  if (ctx.error() != 0 || address.isNull()) {
    rec.keys.clear();
    if (ctx.error() != 0) return ctx.error();
    return fail(ctx, errLocateRecord);
  }
  return chainerror(ctx, loadrecord(ctx, address, rec, wanted, parsed, wantedKey), errBadPointer);
}

errnum dmslot::rewriterecord(dataContext& ctx, dmrecord& rec, bool moveKeys) {
  if (const errnum e = rewriteone(ctx, rec, moveKeys); e != 0) return e;
  return set_->settle(ctx);
}

errnum dmslot::rewriteone(dataContext& ctx, dmrecord& rec, bool moveKeys) {
  noterecordchange();
  dmslotset::busyguard busyNow(*set_);
  dmslotset::rowguard rows(*set_, issystem());
  if (ctx.error() != 0) return ctx.error();
  if (const errnum e = readheader(ctx, false); e != 0) return e;
  if (rec.address.isNull()) return fail(ctx, errLocateRecord);
  rowreader check;
  if (check.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) != 0)
    return fail(ctx, errBadPointer);
  if (moveKeys) {
    if (rec.keys.empty() || !rec.keys.whole()) {
      dmrecord old;
      const chainresult loaded = loadrecord(ctx, rec.address, old, nullptr, loadReader_);
      if (const errnum e = chainerror(ctx, loaded, errLocateRecord); e != 0) return e;
      rec.keys = old.keys;
      if (rec.sequence() == 0) rec.setsequence(old.sequence());
    }
    if (const errnum e = checkunique(ctx, rec, false); e != 0) return e;
  }
  std::vector<dmindex*> reinsert;
  std::uint8_t key[dmindex::maxKey];
  if (moveKeys) {
    for (auto& ip : indexes_) {
      if (ip->keylength() == 0) continue;
      buildkey(*ip, rec, key);
      const std::vector<std::uint8_t>* held = rec.heldkey(ip->id());
      if (held != nullptr && static_cast<int>(held->size()) == ip->keylength() &&
          std::memcmp(held->data(), key, held->size()) == 0)
        continue;
      if (held != nullptr && static_cast<int>(held->size()) == ip->keylength()) {
        if (ip->deletekey(ctx, held->data(), rec.address) == dmIndexResult::failed)
          return failed(ctx);
      }
      reinsert.push_back(ip.get());
    }
  }
  const chainresult rewritten = rewritechain(ctx, rec.address, rec.image.data(),
                                             static_cast<std::int32_t>(rec.image.size()));
  if (const errnum e = chainerror(ctx, rewritten, errLocateRecord); e != 0) return e;
  const auto L = static_cast<std::uint32_t>(rec.image.size());
  if (L > largest_) {
    largest_ = L;
    headerChanged_ = true;
  }
  for (dmindex* ix : reinsert) {
    buildkey(*ix, rec, key);
    const errnum r = ix->insertkey(ctx, key, rec.address);
    if (r != stDone) return fail(ctx, r);
    rec.setheldkey(ix->id(), key, ix->keylength());
  }
  return 0;
}

errnum dmslot::removerecord(dataContext& ctx, dmrecord& rec) {
  if (const errnum e = removeone(ctx, rec); e != 0) return e;
  return set_->settle(ctx);
}

errnum dmslot::removeone(dataContext& ctx, dmrecord& rec) {
  noterecordchange();
  dmslotset::busyguard busyNow(*set_);
  dmslotset::rowguard rows(*set_, issystem());
  if (ctx.activate() != 0) return ctx.error();
  if (file_->readheader(ctx, false, true) != 0) return failed(ctx);
  if (const errnum e = readheader(ctx, false); e != 0) return e;
  if (rec.address.isNull()) return fail(ctx, errLocateRecord);
  dmrecord old;
  if (const errnum e = fetchrecord(ctx, rec.address, old); e != 0) return e;
  for (auto& ip : indexes_) {
    const std::vector<std::uint8_t>* held = old.heldkey(ip->id());
    if (held == nullptr) continue;
    if (ip->deletekey(ctx, held->data(), rec.address) == dmIndexResult::failed)
      return failed(ctx);
  }
  // Long values kept outside the record go with it; a damaged value chain does not
  // keep the record.
  rowreader r;
  if (r.parse(old.image.data(), static_cast<std::int32_t>(old.image.size())) == 0) {
    for (int c = 1; c <= r.columns(); ++c) {
      const rowfield f = r.field(c);
      if (f.form != formOutside) continue;
      const recptr value = recptrDecode(file_->pointerOrder(), f.data);
      if (walkchain(ctx, chunkWalk::remove, value, chunkTagValue, nullptr, 0) ==
          chainresult::failed)
        break;
    }
  }
  const chainresult removed =
      walkchain(ctx, chunkWalk::remove, rec.address, chunkTagRecord, nullptr, 0);
  if (removed == chainresult::done && records_ > 0) --records_;
  errnum e = chainerror(ctx, removed, errBadPointer);
  headerChanged_ = true;
  // The address may serve a new record later: a lock on it goes with the record.
  if (e == 0 && rec.locked == rec.address) e = releaserecord(ctx, rec);
  rec.address = recptr{};
  rec.keys.clear();
  return e;
}

namespace {

// The errors a read meets when the structure it walks is not what it expects.
bool isStructureError(errnum e) noexcept {
  return e == errBadPointer || e == errIndexDamaged || e == errSystemIndexDamaged ||
         e == errLocateRecord || e == errLocateSlotHeader || e == errBadFormat;
}

}  // namespace

dmfound dmslot::find(dataContext& ctx, dmSeek mode, dmindex& index, dmrecord& rec,
                     const std::uint8_t* key, int keyLength) {
  return find(ctx, mode, index, rec, loadReader_, key, keyLength);
}

dmfound dmslot::find(dataContext& ctx, dmSeek mode, dmindex& index, dmrecord& rec,
                     rowreader& parsed, const std::uint8_t* key, int keyLength) {
  return findGated(ctx, mode, index, rec, parsed, key, keyLength, nullptr);
}

dmfound dmslot::find(dataContext& ctx, dmSeek mode, dmindex& index, dmrecord& rec,
                     rowreader& parsed, dmentrygate& gate, const std::uint8_t* key,
                     int keyLength) {
  return findGated(ctx, mode, index, rec, parsed, key, keyLength, &gate);
}

dmfound dmslot::findGated(dataContext& ctx, dmSeek mode, dmindex& index, dmrecord& rec,
                          rowreader& parsed, const std::uint8_t* key, int keyLength,
                          dmentrygate* gate) {
  // A find under an update of this process, inside another operation of this layer,
  // or in a file nobody else changes reads a consistent file.
  if (!file_->multiUser() || file_->writer() != nullptr || set_->busy != 0 ||
      ctx.error() != 0)
    return findOnce(ctx, mode, index, rec, parsed, key, keyLength, gate);
  return findRetrying(ctx, mode, index, rec, parsed, key, keyLength, gate);
}

dmfound dmslot::findRetrying(dataContext& ctx, dmSeek mode, dmindex& index, dmrecord& rec,
                             rowreader& parsed, const std::uint8_t* key, int keyLength,
                             dmentrygate* gate) {
  // The record to step from, kept for a second attempt.
  const dmrecord from = rec;
  const bool indexDamaged = index.damaged();
  const bool indexIncomplete = index.incomplete();
  const std::uint8_t recordDamage = recordDamage_;
  const bool headerChanged = headerChanged_;
  lockWait wait;
  for (;;) {
    const dmfound found = findOnce(ctx, mode, index, rec, parsed, key, keyLength, gate);
    if (found == dmfound::failed && !isStructureError(ctx.error())) return found;
    // The same file as when the attempt began (findOnce noted its change counter):
    // the answer, or the damage, is real. A commit that crossed the attempt's reads
    // can also give an answer that looks whole (a record stepped over or met twice),
    // so a found record is read again too.
    if (file_->unchangedelsewhere() || wait.elapsed() >= wait.limitTicks()) return found;
    index.restoreMarks(indexDamaged, indexIncomplete);
    recordDamage_ = recordDamage;
    headerChanged_ = headerChanged;
    ctx.takeError().ignore();
    rec = from;
    waitTicks(1);
    file_->forgetReads();
  }
}

dmfound dmslot::stepfields(dataContext& ctx, dmindex& index, dmrecord& rec, rowreader& parsed) {
  // Where find would try again after another workstation's commit, or with an error
  // latched, it answers.
  if ((file_->multiUser() && file_->writer() == nullptr && set_->busy == 0) || ctx.error() != 0 ||
      !index.sequencekey())
    return find(ctx, dmSeek::next, index, rec, parsed, nullptr, 0);
  // findOnce's way to the step in the leaf's copy.
  if (file_->multiUser() && noticeOtherCommits(ctx) != 0) return dmfound::failed;
  dmslotset::busyguard busyNow(*set_);
  if (ctx.error() != 0) return dmfound::failed;
  const std::vector<std::uint8_t>* held = rec.heldkey(index.id());
  const std::uint8_t* entry = nullptr;
  recptr at;
  if (held == nullptr || held->size() != sizeof(std::uint32_t) ||
      !index.nextinrun(held->data(), rec.address, at, entry))
    return findOnce(ctx, dmSeek::next, index, rec, parsed, nullptr, 0, nullptr);
  // The index has stepped: what follows is the entry's to take. The record whole in
  // the block checked last, or in the sound record block of this slot the entry leads
  // to (read and checked now, as the walk would), sound, and of the entry's sequence
  // number (the index's key) is taken as it is; anything else as takeentry takes it,
  // which reads the record again and answers for it.
  if (!heldorblockchunk(ctx, at, rec.image) ||
      parsed.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) != 0 ||
      rec.sequence() != getBE32(entry))
    return takeentry(ctx, index, rec, parsed, at, entry, dmIndexResult::done, nullptr);
  rec.address = at;
  rec.keys.holdwalked(index.id(), entry, sizeof(std::uint32_t));
  return dmfound::record;
}

dmfound dmslot::findOnce(dataContext& ctx, dmSeek mode, dmindex& index, dmrecord& rec,
                         rowreader& parsed, const std::uint8_t* key, int keyLength,
                         dmentrygate* gate) {
  // Another workstation's commit: header and index roots first (single-user files
  // skip this).
  if (file_->multiUser() && noticeOtherCommits(ctx) != 0) return dmfound::failed;
  dmslotset::busyguard busyNow(*set_);
  if (ctx.error() != 0) return dmfound::failed;
  const int K = index.keylength();
  if (K == 0) {
    fail(ctx, errIndexDamaged).ignore();
    return dmfound::failed;
  }
  // The step to the next entry of the index leaf the index holds: the entry comes
  // from the leaf's copy, the record (usually) from the record block the slot
  // checked last (readblock), without the rest of the way below.
  if (mode == dmSeek::next) {
    const std::vector<std::uint8_t>* held = rec.heldkey(index.id());
    const std::uint8_t* runKey = nullptr;
    recptr at;
    if (held != nullptr && static_cast<int>(held->size()) == K &&
        index.nextinrun(held->data(), rec.address, at, runKey))
      return takeentry(ctx, index, rec, parsed, at, runKey, dmIndexResult::done, gate);
  }
  std::uint8_t k[dmindex::maxKey] = {};
  std::uint8_t entry[dmindex::maxKey] = {};
  recptr at;
  dmIndexResult st;
  switch (mode) {
    case dmSeek::first:
    case dmSeek::last:
      st = index.seekend(ctx, mode == dmSeek::last, at, entry);
      break;
    case dmSeek::next:
    case dmSeek::previous: {
      const std::vector<std::uint8_t>* held = rec.heldkey(index.id());
      if (held != nullptr && static_cast<int>(held->size()) == K)
        std::memcpy(k, held->data(), static_cast<std::size_t>(K));
      else
        buildkey(index, rec, k);
      st = index.stepfrom(ctx, mode == dmSeek::next, k, rec.address, at, entry);
      break;
    }
    case dmSeek::atOrAfter:
    case dmSeek::lastEqual:
      if (key != nullptr)  // a shorter key stands for its first bytes, the rest zero
        std::memcpy(k, key, static_cast<std::size_t>(std::clamp(keyLength, 0, K)));
      else
        buildkey(index, rec, k, true);
      st = index.seekkey(ctx, mode, k, at, entry);
      break;
    default:  // not a mode: nothing to position on
      return dmfound::noMore;
  }
  if (st == dmIndexResult::failed || ctx.error() != 0) return dmfound::failed;
  if (st == dmIndexResult::noMore) return dmfound::noMore;
  if (st == dmIndexResult::notFound) return dmfound::notFound;
  return takeentry(ctx, index, rec, parsed, at, entry, st, gate);
}

dmfound dmslot::takeentry(dataContext& ctx, dmindex& index, dmrecord& rec, rowreader& parsed,
                          const recptr& at, const std::uint8_t* entry, dmIndexResult st,
                          dmentrygate* gate) {
  if (at.isNull()) {
    rec.image.clear();
    rec.keys.clear();
    rec.address = recptr{};
    return dmfound::notFound;
  }
  if (gate != nullptr && !gate->admit(entry)) return dmfound::declined;
  // The entry's key outlives the load: it may lie in the index's copy of its leaf,
  // which the load leaves alone, but is checked from a copy of its own all the same.
  const int K = index.keylength();
  std::uint8_t key[dmindex::maxKey];
  std::memcpy(key, entry, static_cast<std::size_t>(K));
  if (fetchparsed(ctx, at, rec, &index, parsed, key) != 0) return dmfound::failed;
  const std::vector<std::uint8_t>* held = rec.heldkey(index.id());
  if (held == nullptr || !samekeybytes(held->data(), key, K)) {
    index.markdamaged(true, false);
    fail(ctx, errIndexDamaged).ignore();
    return dmfound::failed;
  }
  return st == dmIndexResult::equalKey ? dmfound::equalKey : dmfound::record;
}

// ---------------------------------------------------------------------------------
// Long values

errnum dmslot::storevalue(dataContext& ctx, const std::uint8_t* data, std::int32_t length,
                          recptr& out) {
  noterecordchange();
  dmslotset::busyguard busyNow(*set_);
  return writechunks(ctx, data, length, true, out, chunkTagValue, -1, 0);
}

errnum dmslot::fetchvalue(dataContext& ctx, const recptr& address, std::vector<std::uint8_t>& out,
                          std::int32_t limit) {
  dmslotset::busyguard busyNow(*set_);
  out.clear();
  const chainresult walked =
      walkchain(ctx, chunkWalk::fetch, address, chunkTagValue, &out, limit);
  return chainerror(ctx, walked, errBadPointer);
}

errnum dmslot::deletevalue(dataContext& ctx, const recptr& address) {
  noterecordchange();
  dmslotset::busyguard busyNow(*set_);
  const chainresult walked =
      walkchain(ctx, chunkWalk::remove, address, chunkTagValue, nullptr, 0);
  return chainerror(ctx, walked, errBadPointer);
}

dmjoinlist::filestate dmslot::joinliststate() const noexcept {
  return dmjoinlist::filestate{file_->generation(), records_, lastSequence_, recordChanges_,
                               file_->sortOrderStamp()};
}

std::shared_ptr<const dmjoinlist> dmslot::keptjoinlist(int field, int code) const {
  const dmjoinlist::filestate now = joinliststate();
  for (const auto& list : joinLists_)
    if (list->field() == field && list->code() == code && list->readIn == now) return list;
  return nullptr;
}

void dmslot::keepjoinlist(std::shared_ptr<const dmjoinlist> list) {
  // A few lists a slot: the one of the same field and code goes, and so do lists
  // read in another state, which no search takes again.
  constexpr std::size_t keptMax = 4;
  if (list == nullptr || records_ > dmjoinlist::maxKeptRecords) return;
  const dmjoinlist::filestate now = joinliststate();
  std::erase_if(joinLists_, [&](const std::shared_ptr<const dmjoinlist>& kept) {
    return !(kept->readIn == now) || (kept->field() == list->field() && kept->code() == list->code());
  });
  if (joinLists_.size() >= keptMax) joinLists_.erase(joinLists_.begin());
  joinLists_.push_back(std::move(list));
}

bool dmslot::keptdefinitionflags(const std::vector<std::uint8_t>& definition,
                                 std::uint32_t& flags) const {
  if (!definitionFlagsKept_ || definition != flagsDefinition_) return false;
  flags = definitionFlags_;
  return true;
}

void dmslot::keepdefinitionflags(const std::vector<std::uint8_t>& definition, std::uint32_t flags) {
  flagsDefinition_ = definition;
  definitionFlags_ = flags;
  definitionFlagsKept_ = true;
}
