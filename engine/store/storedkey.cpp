// Key bytes of a stored field; see storedkey.h.
#include "engine/store/storedkey.h"

#include <algorithm>
#include <cstring>

#include "engine/base/byteorder.h"
#include "engine/base/fval.h"
#include "engine/base/storagecodes.h"
#include "engine/store/codec.h"
#include "engine/store/recimage.h"

namespace {

// The presence byte (1 when present) and the code's width of zero bytes, within the
// capacity.
void writeWithoutValue(bool present, int code, bool presence, std::int32_t capacity,
                       std::uint8_t* out, std::int32_t& length) {
  const int pre = presence && capacity > 0 ? 1 : 0;
  const std::int32_t room = capacity - pre > 0 ? capacity - pre : 0;
  const std::int32_t take = std::min<std::int32_t>(storageWidth(code), room);
  length = pre + take;
  if (out == nullptr) return;
  if (pre) out[0] = present ? 1 : 0;
  storageZeroFill(code, take, out + pre);
}

// The presence byte 1 and the bytes, cut to the capacity.
void writeStoredBytes(const std::uint8_t* data, std::int64_t count, bool presence,
                      std::int32_t capacity, std::uint8_t* out, std::int32_t& length) {
  const int pre = presence && capacity > 0 ? 1 : 0;
  const std::int32_t room = capacity - pre > 0 ? capacity - pre : 0;
  const auto take = static_cast<std::int32_t>(std::min<std::int64_t>(count, room));
  length = pre + take;
  if (out == nullptr) return;
  if (pre) out[0] = 1;
  if (take > 0) std::memcpy(out + pre, data, static_cast<std::size_t>(take));
}

}  // namespace

bool storedInteger(const storedfield& field, std::int32_t& value) {
  if (field.form == formOne) {
    value = 1;
    return true;
  }
  if (field.form != formFixed || field.length != storageWidth(field.code)) return false;
  switch (field.code) {
    case scInteger:
    case scSequence:
      value = static_cast<std::int32_t>(getBE32(field.data));
      return true;
    case scByte:
      value = field.data[0];
      return true;
    case scShortInteger:
      value = static_cast<std::int16_t>(getBE16(field.data));
      return true;
    default:
      return false;
  }
}

bool storedKeyBytes(const storedfield& field, int code, int capacity, std::uint8_t* out, int& length) {
  if (field.code == 0) return false;
  const int room = std::max(capacity, 0);
  if (field.code == code && (field.form == formFixed || field.form == formVariable)) {
    length = static_cast<int>(std::clamp<std::int64_t>(field.length, 0, room));
    if (length > 0) std::memcpy(out, field.data, static_cast<std::size_t>(length));
    return true;
  }
  std::int32_t integer = 0;
  if ((code == scInteger || code == scSequence) && storedInteger(field, integer)) {
    std::uint8_t be[4];
    putBE32(static_cast<std::uint32_t>(integer), be);
    length = std::min(4, room);
    if (length > 0) std::memcpy(out, be, static_cast<std::size_t>(length));
    return true;
  }
  // A date or time of its own code for a date-time segment (a date field keeps a
  // date-only value in code 8): the parts as the codec decodes and writes them, which
  // is what the conversion through a value does (the value holds the parts as they
  // are).
  if (code == scDateTime && field.form == formFixed && (field.code == scDate || field.code == scTime) &&
      field.length == storageWidth(field.code)) {
    daterec parts;
    decodeDateCode(field.code, field.data, parts);
    std::uint8_t form[8];
    encodeDateCode(scDateTime, parts, form);
    length = std::min(static_cast<int>(sizeof form), room);
    if (length > 0) std::memcpy(out, form, static_cast<std::size_t>(length));
    return true;
  }
  return false;
}

bool storedFieldToStorage(const storedfield& field, bool nullDefault, int code, bool presence,
                          std::int32_t capacity, std::uint8_t* out, std::int32_t& length) {
  length = 0;
  if (field.code == 0) {
    // A run of default, empty or null columns, or no field at all (end marker).
    const bool isNull =
        field.form == formNull || (field.form != formEmpty && nullDefault);
    writeWithoutValue(!isNull, code, presence, capacity, out, length);
    return true;
  }
  switch (field.form) {
    case formDefault:
      writeWithoutValue(!nullDefault, code, presence, capacity, out, length);
      return true;
    case formEmpty:
      writeWithoutValue(true, code, presence, capacity, out, length);
      return true;
    case formNull:
      writeWithoutValue(false, code, presence, capacity, out, length);
      return true;
    case formFixed:
    case formVariable:
      // The same code, or one variable form for another (text, binary): the bytes.
      if (field.code == code ||
          (field.form == formVariable && storageWidth(code) == 0 && storageWidth(field.code) == 0)) {
        writeStoredBytes(field.data, field.length, presence, capacity, out, length);
        return true;
      }
      break;
    case formOne:
      break;
    default:
      return false;  // outside the record, live lists: the caller reads the value
  }
  std::int32_t integer = 0;
  if ((code == scInteger || code == scSequence) && storedInteger(field, integer)) {
    std::uint8_t be[4];
    putBE32(static_cast<std::uint32_t>(integer), be);
    writeStoredBytes(be, 4, presence, capacity, out, length);
    return true;
  }
  fval value;
  if (field.form == formOne)
    value.setInteger(1);
  else
    valueFromStorage(value, field.code, noSubtype, false, field.data, field.length);
  valueToStorage(value, code, presence, capacity, out, length, false);
  return true;
}
