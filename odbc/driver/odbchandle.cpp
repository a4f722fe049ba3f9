// The handle base; see odbchandle.h.
#include "odbc/driver/odbchandle.h"

#include <cstring>

#include "engine/base/memory.h"
#include "odbc/driver/drivertexts.h"

// Marks each handle live for as long as it exists and keeps its diagnostic records. live() relies
// on that mark: it turns an address from outside back into a handle only after the lookup accepts
// it and the kind matches. postError and postDiag replace the list, while appendDiag adds behind
// it.
odbcHandle::odbcHandle(handleKind kind) : kind_(kind) {
  memMarkLive(this, sizeof(odbcHandle));
}

odbcHandle::~odbcHandle() { memMarkDead(this); }

odbcHandle* odbcHandle::live(const void* address, handleKind kind) noexcept {
  if (!isWritablePointer(address, static_cast<std::uint16_t>(sizeof(odbcHandle)))) return nullptr;
  auto* h = static_cast<odbcHandle*>(const_cast<void*>(address));
  return h->kind_ == kind ? h : nullptr;
}

void odbcHandle::postError(const shortstr& text, std::int32_t native) {
  diagnostics_.clear();
  diagRecord r;
  r.sqlstate = "HY000";
  shortstr ansi(text);
  ansi.convertCharset(csAnsi);
  // Cut after the conversion, so the limit of 255 counts ANSI bytes; substr takes a shorter
  // message whole.
  r.message.assign(ansi.view().substr(0, diagMessageLimit));
  r.native = native;
  diagnostics_.push_back(std::move(r));
}

int odbcHandle::postDiag(const char* state, int textId, std::int32_t native) {
  diagnostics_.clear();
  return appendDiag(state, textId, 0, 0, native);
}

int odbcHandle::appendDiag(const char* state, int textId, std::int32_t row,
                           std::int32_t column, std::int32_t native) {
  diagnostics_.emplace_back();
  // Records are numbered from 1, so the size after the append is the new record's number: 1 when
  // postDiag has just cleared the list.
  const int line = static_cast<int>(diagnostics_.size());
  fillDiag(line, state, textId, row, column, native);
  return line;
}

void odbcHandle::fillDiag(int line, const char* state, int textId, std::int32_t row,
                          std::int32_t column, std::int32_t native) {
  if (line < 1 || static_cast<std::size_t>(line) > diagnostics_.size()) return;
  diagRecord& r = diagnostics_[static_cast<std::size_t>(line - 1)];
  r.sqlstate.assign(state, ::strnlen(state, 5));
  r.message = textId == 0 ? std::string() : std::string(driverText(textId));
  if (r.message.size() > diagMessageLimit) r.message.resize(diagMessageLimit);
  r.row = row;
  r.column = column;
  r.native = native;
}
