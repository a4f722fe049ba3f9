// Row buffers; see rowbuffers.h.
#include "odbc/driver/rowbuffers.h"

#include <cstring>

#include "engine/base/charset.h"
#include "engine/context/varregistry.h"
#include "engine/base/datetime.h"
#include "engine/base/fref.h"
#include "engine/base/ftyp.h"
#include "engine/base/fval.h"
#include "engine/base/stubs.h"
#include "odbc/driver/drivertexts.h"

namespace {

constexpr std::uint8_t anySubtype = 255;
// Storage kinds above this one borrow their storage (fval.h).
constexpr std::int32_t lastOwnedKind = 3;

// Copies the bytes instead of casting the pointer, since element size times row need not give an
// address aligned for T. T must be trivially copyable.
template <class T>
T readAt(const std::uint8_t* p) noexcept {
  T v{};
  std::memcpy(&v, p, sizeof v);
  return v;
}

// With an element size of 20, a length of -1 gives 0 and 30 gives 20; with an element size of 0
// there is no cap and 30 stays 30.
std::int32_t cappedLength(std::int32_t length, std::int32_t elementSize) noexcept {
  if (length < 0) return 0;
  if (elementSize > 0 && length > elementSize) return elementSize;
  return length;
}

}  // namespace

// The tests run from the indicator to the length and only then to the bytes, so a null or
// unchanged row never has its data pointer read. The early returns also skip the conversion to the
// engine's set at the end.
void rowBufferColumn::transferTo(fval& out, const fref* field, varRegistry* registry,
                                 std::int32_t row, sqlSession* session, bool trim) const {
  const auto i = static_cast<std::size_t>(row);
  const std::int16_t indicator = indicators[i];
  if (indicator == indicatorUnchanged) return;

  std::int32_t nullType = engineType;
  std::uint8_t nullSubtype = anySubtype;
  // The field's type serves only null and empty results; how the bytes are read depends on kind
  // alone.
  if (field != nullptr && registry != nullptr) {
    ftyp type;
    shortstr className;
    registry->fieldType(*field, type, className);
    nullType = type.type;
    nullSubtype = type.subtype;
  }
  if (indicator == indicatorNull) {
    out.setNull(nullType, nullSubtype);
    return;
  }

  const std::uint8_t textSet = session != nullptr && session->context != nullptr
                                   ? session->context->charset
                                   : static_cast<std::uint8_t>(csNative);
  if (longDataLengths != nullptr && longDataLengths[i] > 0) {
    // Data delivered in parts goes through the data-access interface, which this
    // driver does not have.
    raiseStub("rowBufferColumn::transferTo long data");
  }
  // The length matters for the fixed-size kinds too: an int32 row with length 0 becomes an empty
  // value, not the number in the buffer. Any positive length will do for them, as they read their
  // own size.
  const std::int32_t length = cappedLength(lengths[i], elementSize);
  if (length == 0) {
    out.setTypeEmpty(nullType, nullSubtype);
    return;
  }

  const auto* p = static_cast<const std::uint8_t*>(data) +
                  static_cast<std::size_t>(elementSize) * i;
  switch (kind) {
    case transferKind::characters: {
      std::int32_t n = length;
      // "ab" followed by two spaces goes from 4 to 2. Text of spaces only reaches setChars with
      // length 0.
      if (trim) {
        while (n > 0 && p[n - 1] == ' ') --n;
      }
      out.setChars(textSet, p, n);
      break;
    }
    case transferKind::int16:
      out.setInteger(readAt<std::int16_t>(p));
      break;
    case transferKind::int32:
      out.setInteger(readAt<std::int32_t>(p));
      break;
    case transferKind::float32:
      out.setNumber(static_cast<double>(readAt<float>(p)), decimals);
      break;
    case transferKind::float64:
    case transferKind::number:
      out.setNumber(readAt<double>(p), decimals);
      break;
    case transferKind::ubyte:
      out.setInteger(readAt<std::uint8_t>(p));
      break;
    case transferKind::sbyte:
      out.setInteger(readAt<std::int8_t>(p));
      break;
    case transferKind::binary:
      out.setCharData(engineType, p, length, anySubtype);
      break;
    case transferKind::dateTime:
      out.setDate(readAt<daterec>(p), dateTimeSubtype);
      break;
    case transferKind::date:
      out.setDate(readAt<daterec>(p), dateSubtype);
      break;
    case transferKind::time:
      out.setDate(readAt<daterec>(p), timeSubtype);
      break;
    case transferKind::value: {
      // The row holds the address of an fval, not the fval itself, so the source must still be
      // alive at this call.
      const auto* source = readAt<const fval*>(p);
      if (source == nullptr) {
        out.setNull(nullType, nullSubtype);
        break;
      }
      out.assign(*source);
      // A borrowed value would go on pointing at storage it does not own, so out takes its own
      // copy and no longer depends on that storage.
      if (out.kind() > lastOwnedKind) out.makeOwned();
      break;
    }
    case transferKind::textId: {
      const std::int32_t id = readAt<std::int32_t>(p);
      const char* text = id == 0 ? "" : driverText(id);
      out.setChars(csAnsi, text, static_cast<std::int32_t>(std::strlen(text)));
      break;
    }
    case transferKind::prefixed: {
      const std::int32_t n = readAt<std::uint16_t>(p);
      constexpr std::int32_t prefix = sizeof(std::uint16_t);
      // The characters behind the prefix, never past the row.
      const std::int32_t room = elementSize > 0 ? elementSize - prefix : n;
      // With an element size of 10 there is room for 8 characters: a prefix of 12 is cut to 8, and
      // a prefix of 5 stays 5.
      out.setChars(textSet, p + prefix, n < room ? n : (room > 0 ? room : 0));
      break;
    }
    case transferKind::none:
    default:
      return;
  }
  // The test is on the resulting type, not on kind, so copied parameter values and driver texts
  // are converted as well as plain characters.
  if (out.type() == ftChar && session != nullptr) session->textToEngine(out);
}

// Each array is laid out column by column. With 3 columns of 4 rows it has 12 entries; column 2
// starts at entry 8 and its row 1 is entry 9. The arrays get their final size before any pointer
// into them is taken, since a later resize could move them and leave the descriptors dangling.
rowBufferSet::rowBufferSet(std::int16_t columns, std::int32_t rows)
    : columns_(columns), rows_(rows) {
  const auto n = static_cast<std::size_t>(columns);
  const auto r = static_cast<std::size_t>(rows);
  descriptors_.resize(n);
  lengths_.assign(n * r, 0);
  indicators_.assign(n * r, 0);
  longDataLengths_.assign(n * r, 0);
  for (std::size_t i = 0; i < n; ++i) {
    descriptors_[i].lengths = lengths_.data() + r * i;
    descriptors_[i].indicators = indicators_.data() + r * i;
    descriptors_[i].longDataLengths = longDataLengths_.data() + r * i;
  }
}

workBlock& rowBufferSet::addFirstChainBlock() {
  // The chain holds pointers, so its growth does not move the blocks: a reference returned here
  // stays valid until clear.
  firstChain_.push_back(std::make_unique<workBlock>());
  return *firstChain_.back();
}

workBlock& rowBufferSet::addSecondChainBlock() {
  secondChain_.push_back(std::make_unique<workBlock>());
  return *secondChain_.back();
}

// References obtained from column or from the chain functions are invalid afterwards. The callers'
// data buffers are not touched.
void rowBufferSet::clear() noexcept {
  firstChain_.clear();
  secondChain_.clear();
  descriptors_.clear();
  lengths_.clear();
  indicators_.clear();
  longDataLengths_.clear();
  columns_ = 0;
  rows_ = 0;
  spare_ = 0;
}
