// The context layer's dmcurrentrows: a search's current record becomes the current
// record of every record buffer of the context bound to the record's slot.
#include "engine/context/searchfiles.h"

#include "engine/context/vargroup.h"
#include "engine/context/varregistry.h"
#include "engine/store/crb.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmcurrentrows.h"
#include "engine/store/dmslot.h"

namespace {

// Access modes whose buffers follow a search's connected records (read/write, read).
constexpr std::int32_t lastFollowingMode = 1;

template <typename Visit>
errnum forEachBuffer(dataContext& ctx, Visit visit) {
  varRegistry* reg = ctx.registry();
  if (reg == nullptr) return 0;
  for (int bk = 0; bk < groupBuckets; ++bk)
    for (varGroup* g = reg->bucket(bk); g != nullptr; g = g->next) {
      if (!(g->shared || g->task == ctx.task()) || !isClassKind(g->kind)) continue;
      crb* b = nullptr;
      if (!ctx.getFieldBuffer(frefscope{g->library}, g->dataFile, g->kind, b,
                              {.copy = true, .noReload = true}) ||
          b == nullptr || b->slot() == nullptr)
        continue;
      if (const errnum e = visit(*g, *b); e != 0) return e;
    }
  return 0;
}

bool holds(const crb& b, std::uint32_t sequence) {
  return b.isloaded() && b.hasrecord() && static_cast<std::uint32_t>(b.sequence()) == sequence;
}

class contextRows final : public dmcurrentrows {
 public:
  errnum makecurrent(dataContext& ctx, dmslot& slot, const recptr& address,
                     std::uint32_t sequence, bool parents) override {
    crb* own = nullptr;
    errnum e = forEachBuffer(ctx, [&](varGroup&, crb& b) -> errnum {
      if (b.slot() != &slot) return 0;
      if (own == nullptr) own = &b;
      if (sequence == 0) {
        b.prepare(false);
        return 0;
      }
      if (holds(b, sequence)) return 0;
      return b.readat(ctx, address, ctx.isBusyFor(b));
    });
    if (e != 0 || !parents || sequence == 0 || own == nullptr) return e;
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
        const errnum s = ctx.seekSequence(target, static_cast<std::uint32_t>(parent), false, found);
        return s == stNotFound ? errnum{0} : s;
      });
      if (e != 0) return e;
    }
    return 0;
  }
};

contextRows rows;

}  // namespace

dmcurrentrows& contextCurrentRows() noexcept { return rows; }
