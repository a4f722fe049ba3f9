/*
 * Serves the fields of a file's current record as key bytes. loaded parses the image already read
 * into the record buffer and sets has_; while has_ is false, sysvalue gives 0 and keyvalue gives
 * null. keyvalue tries its sources in turn: system value, chain outside the record, bytes usable
 * as stored, and last a conversion through work_.
 */
#include "engine/store/dmrecview.h"

#include <algorithm>
#include <cstring>

#include "engine/base/byteorder.h"
#include "engine/store/datacontext.h"
#include "engine/store/storedkey.h"

errnum dmrecview::loaded() {
  // Reset before the parse, so an empty image or a failed parse leaves no record instead of the
  // previous one.
  has_ = false;
  if (rec_.image.empty()) return 0;
  const errnum e = reader_.parse(rec_.image.data(), static_cast<std::int32_t>(rec_.image.size()));
  if (e != 0) return ctx_->latch(e);
  has_ = true;
  return 0;
}

void dmrecview::clear() noexcept {
  has_ = false;
  rec_.image.clear();
  rec_.address = recptr{};
}

std::uint32_t dmrecview::sysvalue(int k) const noexcept {
  if (!has_) return 0;
  return k == 1 ? rec_.sequence() : reader_.sysvalue(k);
}

void dmrecview::keyvalue(int field, int code, std::uint8_t* out, int capacity, int& length,
                         bool& present) {
  length = 0;
  present = false;
  if (!has_ || capacity <= 0) return;
  if (field < 0) {
    std::uint8_t b[4];
    putBE32(sysvalue(-field), b);
    // A capacity below 4 keeps the high-order bytes, since the value is big-endian.
    length = std::min(4, capacity);
    std::memcpy(out, b, static_cast<std::size_t>(length));
    present = true;
    return;
  }
  const rowfield f = reader_.field(field);
  if (f.form == formOutside) {
    const recptr p = recptrDecode(slot_->file().pointerOrder(), f.data);
    std::vector<std::uint8_t> v;
    if (slot_->fetchvalue(*ctx_, p, v, capacity) != 0) return;
    length = std::min(static_cast<int>(v.size()), capacity);
    if (length > 0) std::memcpy(out, v.data(), static_cast<std::size_t>(length));
    present = true;
    return;
  }
  // A value stored in the asked code, or a compact integer asked as an integer: what
  // the conversion below gives it, without the copies.
  if (storedKeyBytes(storedfield{f.code, f.form, f.data, f.length}, code, capacity, out, length)) {
    present = true;
    return;
  }
  constexpr int presenceByte = 1;
  const auto need = static_cast<std::size_t>(capacity) + presenceByte;
  if (work_.size() < need) work_.resize(need);
  std::int32_t n = 0;
  if (!storedFieldToStorage(storedfield{f.code, f.form, f.data, f.length}, false, code, true,
                            capacity + presenceByte, work_.data(), n) ||
      n < presenceByte || work_[0] == 0)
    return;
  present = true;
  // n counts the presence byte too: n = 5 gives 4 value bytes, copied from the second byte of
  // work_ on.
  length = std::clamp(static_cast<int>(n) - presenceByte, 0, capacity);
  if (length > 0) std::memcpy(out, work_.data() + presenceByte, static_cast<std::size_t>(length));
}
