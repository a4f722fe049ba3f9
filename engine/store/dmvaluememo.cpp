/*
 * Builds one key string from the stored bytes of a calculation's operand fields and uses it to
 * find or keep the calculated value. The header's makekey empties the key and calls keyof for the
 * operands in turn, which appends through addfield. find and add then both work on that key, so
 * they belong after a makekey that returned true. The counters that find keeps decide whether
 * asking goes on.
 */
#include "engine/store/dmvaluememo.h"

#include <cstring>

#include "engine/store/dmrecview.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/recimage.h"

void dmvaluememo::addfield(std::uint8_t form, std::uint8_t code, const std::uint8_t* data, std::int32_t length) {
  char head[2 + sizeof length];
  head[0] = static_cast<char>(form);
  head[1] = static_cast<char>(code);
  std::memcpy(head + 2, &length, sizeof length);
  key_.append(head, sizeof head);
  // The length stands before the data, so neighbouring fields cannot run together: "ab" with "c"
  // gives another key than "a" with "bc".
  if (length > 0) key_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

bool dmvaluememo::keyof(const dmrecview* view, const condfield& field) {
  if (view == nullptr || !view->hasrecord()) {
    addfield(noRecordForm, 0, nullptr, 0);
    return true;
  }
  const rowreader& r = view->reader();
  if (field.field <= 0) {
    // The sequence number (-1) and the other system values (-2 ..).
    const std::uint32_t v = r.sysvalue(-field.field);
    std::uint8_t bytes[sizeof v];
    std::memcpy(bytes, &v, sizeof v);
    addfield(0, 0, bytes, sizeof v);
    return true;
  }
  const rowfield f = r.field(field.field);
  if (f.form == formOutside) return false;
  addfield(static_cast<std::uint8_t>(f.form), static_cast<std::uint8_t>(f.code), f.data, f.data != nullptr ? f.length : 0);
  return true;
}

dmvaluememo::remembered* dmvaluememo::find() {
  ++lookups_;
  const auto it = values_.find(std::string_view(key_));
  if (it != values_.end()) {
    ++hits_;
    return &it->second;
  }
  // Judged on a miss: at 4096 look-ups, 1023 hits give 4092 and end the asking, while 1024 hits
  // let it go on.
  if (lookups_ >= askedBeforeJudging && hits_ * hitShareMin < lookups_) asking_ = false;
  return nullptr;
}

dmvaluememo::remembered* dmvaluememo::add(const fval& value) {
  if (values_.size() >= entriesMax || keyBytes_ + key_.size() > keyBytesMax) return nullptr;
  switch (value.kind()) {
    case skNone: case skNull: case skInline: case skString: break;
    default: return nullptr;  // a text in a handle, or an object: evaluated each time
  }
  auto [it, added] = values_.try_emplace(key_);
  if (!added) return nullptr;
  it->second.value.assignOwned(value);
  keyBytes_ += key_.size();
  return &it->second;
}
