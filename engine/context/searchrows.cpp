// The context layer's dmcurrentrows: a search's current record becomes the current
// record of every record buffer of the context bound to the record's slot.
//
// The buffers are found by walking the registry's class groups and asking each for
// the context's buffer (getFieldBuffer, which makes it when the group has none). In a
// steady stretch (dmcurrentrows::beginsteady) the walk's answer is kept per context
// and used again, while the registry counts no change to its groups and buffers
// (varRegistry::bufferChanges) and the context's task is the same: a join of millions
// of rows no longer asks every group of the registry for its buffer per row and file.
// The walk's other effects on the task context (the active context, the last scope
// looked up, which dates read by the library's century) are made as the walk made
// them. A walk that made or freed anything is not kept: the next one is.
#include "engine/context/searchfiles.h"

#include <cstring>
#include <vector>

#include "engine/context/contextbuffers.h"
#include "engine/context/fieldaccess.h"
#include "engine/context/taskinst.h"
#include "engine/context/vargroup.h"
#include "engine/context/varregistry.h"
#include "engine/store/crb.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmcurrentrows.h"
#include "engine/store/dmslot.h"

namespace {

// Access modes whose buffers follow a search's connected records (read/write, read).
constexpr std::int32_t lastFollowingMode = 1;

// Whether the slot's records name records of other classes (a connection).
bool hasConnections(const dmslot& slot) {
  for (int i = 1; i <= shConnectionCount; ++i)
    if (slot.connection(i) > 0) return true;
  return false;
}

// What one walk of the registry found for a context: each group it asked, in order,
// as the scope it asked by (which the look-up leaves in the task context) and the
// buffer it answered (null: none; a buffer reached through two groups comes twice).
struct walkedBuffers {
  struct asked {
    frefscope scope;
    crb* buffer = nullptr;
  };
  const dataContext* ctx = nullptr;
  const varRegistry* registry = nullptr;
  const taskinst* task = nullptr;
  std::uint64_t changes = 0;  // the registry's count of changes the walk saw
  std::vector<asked> groups;
};

// Walks the class groups of the context's registry, visiting every buffer bound to a
// slot (a class whose buffer cannot be made is passed over, its error not kept); with
// `walked`, also notes what the walk found.
template <typename Visit>
errnum forEachBuffer(dataContext& ctx, Visit visit, walkedBuffers* walked = nullptr) {
  varRegistry* reg = ctx.registry();
  if (reg == nullptr) return 0;
  for (int bk = 0; bk < groupBuckets; ++bk)
    for (varGroup* g = reg->bucket(bk); g != nullptr; g = g->next) {
      if (!(g->shared || g->task == ctx.task()) || !isClassKind(g->kind)) continue;
      crb* b = nullptr;
      const frefscope scope{g->library};
      bool got = false;
      {
        // A class whose buffer cannot be made (its slot cannot be opened: damage) has
        // no buffer to visit; what the attempt latched is not the walk's.
        const passOverErrors look(&ctx);
        got = getFieldBuffer(ctx, scope, g->dataFile, g->kind, b, {.copy = true, .noReload = true});
      }
      if (walked != nullptr) walked->groups.push_back({scope, got ? b : nullptr});
      if (!got || b == nullptr || b->slot() == nullptr) continue;
      if (const errnum e = visit(*g, *b); e != 0) return e;
    }
  return 0;
}

bool holds(const crb& b, std::uint32_t sequence) {
  return b.isloaded() && b.hasrecord() && static_cast<std::uint32_t>(b.sequence()) == sequence;
}

// Whether the buffer holds the record with this very image (the same record, in the
// same state).
bool holdsImage(const crb& b, const dmrecord& rec) {
  return holds(b, rec.sequence()) && b.address() == rec.address &&
         static_cast<std::size_t>(b.imagelength()) == rec.image.size() &&
         (rec.image.empty() || std::memcmp(b.imagedata(), rec.image.data(), rec.image.size()) == 0);
}

class contextRows final : public dmcurrentrows {
 public:
  void beginsteady() noexcept override { ++steady_; }
  void endsteady() noexcept override {
    if (steady_ > 0 && --steady_ == 0) walks_.clear();
  }

  errnum makecurrent(dataContext& ctx, dmslot& slot, const dmrecord* record, bool parents) override {
    // Without a connection there are no parents to follow, and the buffers of the walk
    // kept for a steady stretch serve.
    if (parents && !hasConnections(slot)) parents = false;
    crb* own = nullptr;
    const auto visit = [&](crb& b) -> errnum {
      if (b.slot() != &slot) return 0;
      if (own == nullptr) own = &b;
      if (record == nullptr) {
        b.prepare(false);
        return 0;
      }
      // A buffer the context updates keeps its record (and its changes) while it is
      // the same one, else reads it with its lock.
      if (ctx.isBusyFor(b)) return holds(b, record->sequence()) ? errnum{0} : b.readat(ctx, record->address, true);
      if (holdsImage(b, *record)) return 0;
      return b.takerecord(ctx, *record);
    };
    errnum e = 0;
    if (const walkedBuffers* kept = parents ? nullptr : keptwalk(ctx); kept != nullptr) {
      // As the walk: each group's look-up makes the context active and leaves its scope.
      taskctx* tc = currentTaskContext();
      for (const walkedBuffers::asked& a : kept->groups) {
        if (tc != nullptr) {
          tc->active = &ctx;
          tc->lastScope = a.scope;
        }
        if (a.buffer == nullptr || a.buffer->slot() == nullptr) continue;
        if (e = visit(*a.buffer); e != 0) break;
      }
    } else if (steady_ > 0 && !parents && ctx.registry() != nullptr) {
      walkedBuffers walked;
      walked.ctx = &ctx;
      walked.registry = ctx.registry();
      walked.task = ctx.task();
      walked.changes = ctx.registry()->bufferChanges();
      e = forEachBuffer(ctx, [&](varGroup&, crb& b) { return visit(b); }, &walked);
      // Kept when the walk went through and neither it nor the visits changed a group
      // or buffer (a buffer made by the walk is met by the next one).
      if (e == 0 && ctx.registry() == walked.registry && ctx.registry()->bufferChanges() == walked.changes)
        keepwalk(std::move(walked));
    } else {
      e = forEachBuffer(ctx, [&](varGroup&, crb& b) { return visit(b); });
    }
    if (e != 0 || !parents || record == nullptr || own == nullptr) return e;
    for (int i = 1; i <= shConnectionCount; ++i) {
      const std::int32_t connected = slot.connection(i);
      if (connected <= 0) continue;
      const std::int32_t parent = own->sysvalue(-(i + 1));
      e = forEachBuffer(ctx, [&](varGroup& g, crb& b) -> errnum {
        if (&b.slot()->file() != &slot.file() || b.slot()->number() != connected ||
            b.mode() < 0 || b.mode() > lastFollowingMode)
          return 0;
        if (parent <= 0) {
          b.prepare(false);
          return 0;
        }
        if (holds(b, static_cast<std::uint32_t>(parent))) return 0;
        fref target;
        target.scope.owner = g.library;
        target.setDirect(g.kind, 1);
        std::uint32_t found = 0;
        const errnum s =
            seekSequence(ctx, target, static_cast<std::uint32_t>(parent), false, found);
        return s == stNotFound ? errnum{0} : s;
      });
      if (e != 0) return e;
    }
    return 0;
  }

 private:
  // The walk kept for the context, when it still holds.
  const walkedBuffers* keptwalk(const dataContext& ctx) const noexcept {
    if (steady_ == 0) return nullptr;
    for (const walkedBuffers& w : walks_) {
      if (w.ctx != &ctx) continue;
      const bool holdsNow = w.registry == ctx.registry() && w.registry != nullptr &&
                            w.task == ctx.task() && w.changes == w.registry->bufferChanges();
      return holdsNow ? &w : nullptr;
    }
    return nullptr;
  }
  void keepwalk(walkedBuffers&& walked) {
    std::erase_if(walks_, [&](const walkedBuffers& w) { return w.ctx == walked.ctx; });
    walks_.push_back(std::move(walked));
  }

  int steady_ = 0;  // open steady stretches
  std::vector<walkedBuffers> walks_;
};

contextRows rows;

}  // namespace

dmcurrentrows& contextCurrentRows() noexcept { return rows; }
