#include "engine/store/dmcurrentrows.h"

namespace {
dmcurrentrows* installedRows = nullptr;
}

dmcurrentrows* setCurrentRows(dmcurrentrows* rows) noexcept {
  dmcurrentrows* old = installedRows;
  installedRows = rows;
  return old;
}

dmcurrentrows* currentRows() noexcept { return installedRows; }
