// The context layer's dmcurrentrows: a search's current record becomes the current
// record of every record buffer of the context bound to the record's slot.
#include "engine/context/searchfiles.h"

#include <cstring>

#include "engine/context/contextbuffers.h"
#include "engine/context/fieldaccess.h"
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
      if (!getFieldBuffer(ctx, frefscope{g->library}, g->dataFile, g->kind, b,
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

// Whether the buffer holds the record with this very image (the same record, in the
// same state).
bool holdsImage(const crb& b, const dmrecord& rec) {
  return holds(b, rec.sequence()) && b.address() == rec.address &&
         static_cast<std::size_t>(b.imagelength()) == rec.image.size() &&
         (rec.image.empty() || std::memcmp(b.imagedata(), rec.image.data(), rec.image.size()) == 0);
}

class contextRows final : public dmcurrentrows {
 public:
  errnum makecurrent(dataContext& ctx, dmslot& slot, const dmrecord* record, bool parents) override {
    crb* own = nullptr;
    errnum e = forEachBuffer(ctx, [&](varGroup&, crb& b) -> errnum {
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
    });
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
};

contextRows rows;

}  // namespace

dmcurrentrows& contextCurrentRows() noexcept { return rows; }
