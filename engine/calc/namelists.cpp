/*
 * Fills lists of names and numbers and hands them to the caller's value, which owns them after
 * setList; until then a memPtr holds the list, so an error raised while filling does not strand
 * it.
 */
#include "engine/calc/namelists.h"

#include "engine/base/engineservices.h"
#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/base/memory.h"
#include "engine/base/shortstr.h"
#include "engine/base/stubs.h"
#include "engine/store/lsttype.h"

namespace notation {

namespace {

memPtr<lsttype> newTextList() {
  errnum status = 0;
  memPtr<lsttype> list(memNew<lsttype>(listText, status));
  if (status != 0) raiseError(status);
  return list;
}

}  // namespace

void itemNamesList(std::int32_t first, std::int32_t last, fval& out) {
  memPtr<lsttype> list = newTextList();
  valueEnvironment& env = *services().values;
  for (std::int32_t n = first; n <= last && n >= first; ++n) {
    shortstr name(255, csNative);
    env.itemValueText(static_cast<int>(n), name);
    // Unnamed items are skipped, so line and item numbers drift apart: if 5 and 7 have names and 6
    // has none, two lines carry 5 and 7.
    if (name.view().empty()) continue;
    std::int32_t line = 0;
    const errnum e = list->insertline(0, &name, n, line);
    if (e != 0) raiseError(e);
  }
  out.setList(list.release(), true, false);
}

void libraryNamesList(const tqappfile* library, std::int32_t kind, fval& out) {
  (void)kind;
  memPtr<lsttype> list = newTextList();
  if (library != nullptr && services().values->isOpenLibrary(library))
    raiseStub("tqappfileStd::next");
  out.setList(list.release(), true, false);
}

}  // namespace notation
