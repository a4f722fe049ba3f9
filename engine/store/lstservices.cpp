// The list layer's services and their store default; see lstservices.h.
#include "engine/store/lstservices.h"

#include "engine/base/charset.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"

namespace {

// Holds one error only; each new one replaces the last.
errnum lastNonFatal = 0;

// Used while no other services are installed. Only refName and getField clear their output; the
// calls that answer false leave theirs untouched.
class defaultListServices final : public listNameServices {
 public:
  bool knowsGroup(const fref&) override { return false; }
  void refName(const fref&, shortstr& out) override { out.assignBuffer(nullptr, 0, csNative); }
  int libraryCaseByte(const fref&) override { return 0; }
  bool resolveRef(const fref&, fref&) override { return false; }
  dataContext* currentContext() override { return nullptr; }
  void getField(dataContext&, const fref&, fval& out) override { out.setEmpty(); }
  void putField(dataContext&, const fref&, fval&) override {}
  fval* fieldPointer(const fref&) override { return nullptr; }
  bool fieldType(const fref&, ftyp&, shortstr&) override { return false; }
  void setFieldFromRef(fmtdef&, int, const fref&) override {}
  errnum pendingError(errnum status) override { return status; }
  bool lastLibraryScope(frefscope&) override { return false; }
  bool resolveName(const frefscope&, const shortstr&, fref&) override { return false; }
  void nonFatal(errnum error) override { lastNonFatal = error; }
};

defaultListServices defaults;
// Starts at the default and is never set to null, so listServices needs no test.
listNameServices* installed = &defaults;

}  // namespace

listNameServices& listServices() noexcept { return *installed; }

// Nothing is deleted or copied: the caller keeps the object alive while it is installed, and can
// put the former services back by passing the returned pointer.
listNameServices* installListNameServices(listNameServices* services) noexcept {
  listNameServices* old = installed;
  installed = services != nullptr ? services : &defaults;
  return old;
}

errnum lastListNonFatal() noexcept { return lastNonFatal; }
