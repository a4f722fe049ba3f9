/*
 * Keeps one process-wide pointer to the installed implementation; the guard copies it when it is
 * made, so beginsteady and endsteady reach the same object even if another is installed meanwhile.
 */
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

steadyCurrentRows::steadyCurrentRows() noexcept : rows_(installedRows) {
  if (rows_ != nullptr) rows_->beginsteady();
}

steadyCurrentRows::~steadyCurrentRows() {
  if (rows_ != nullptr) rows_->endsteady();
}
