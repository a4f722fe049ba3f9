// Parameter records and sort orders; see params.h.
#include "engine/base/params.h"

#include <cstring>
#include <utility>

#include "engine/base/engineservices.h"
#include "engine/base/fval.h"
#include "engine/base/memory.h"
#include "platform/scopeguard/scopeguard.h"

// ---------------------------------------------------------------------------------
// parmrec

void parmrec::set(const frefscope& scopeSource, std::int16_t kindValue,
                  const std::uint8_t* bytes, std::int32_t byteLength, std::int32_t wordValue,
                  std::int16_t value16, std::int32_t word2Value) {
  // Nothing in the record changes until the copy exists, so an allocation that raises leaves the
  // old data and fields as they were.
  memPtr<std::uint8_t> copy;
  if (byteLength > 0 && bytes != nullptr) {
    copy.reset(static_cast<std::uint8_t*>(memAlloc(static_cast<std::size_t>(byteLength))));
    std::memcpy(copy.get(), bytes, static_cast<std::size_t>(byteLength));
  } else {
    // Null bytes with a positive length also end here, so a record without data has length 0.
    byteLength = 0;
  }
  freeData();  // after copying: the bytes may be our own
  scope = scopeSource;
  kind = kindValue;
  data = std::move(copy);
  length = byteLength;
  word = wordValue;
  value = value16;
  word2 = word2Value;
}

void parmrec::setFromCursor(const frefscope& scopeSource, std::int16_t kindValue,
                            const memcursor& cursor, std::int32_t byteLength,
                            std::int32_t wordValue, std::int16_t value16,
                            std::int32_t word2Value) {
  const std::uint8_t* bytes = cursor.address();
  // The cursor's block bounds what can be read.
  if (bytes != nullptr && cursor.block != nullptr) {
    // The request is cut to what remains in the block: with capacity 100 and offset 90, a
    // byteLength of 20 becomes 10. An offset before the block or past its end gives a record
    // without data, and so does one exactly at the end, through length 0.
    const std::int32_t available = cursor.block->capacity - cursor.offset;
    if (cursor.offset < 0 || available < 0) bytes = nullptr;
    else if (byteLength > available) byteLength = available;
  }
  set(scopeSource, kindValue, bytes, byteLength, wordValue, value16, word2Value);
}

void parmrec::assign(const parmrec& other) {
  if (this == &other) return;
  set(other.scope, other.kind, other.data.get(), other.length, other.word, other.value,
      other.word2);
}

void parmrec::evaluate(void* context, fval& out) const {
  // The evaluator works in the caller's context; the stored scope is not passed here, only to the
  // printer in textValue.
  if (data == nullptr) {
    out.setEmpty();
    return;
  }
  services().parameters->evaluate(context, kind, data.get(), length, word, value, out);
}

void parmrec::freeData() noexcept {
  if (data == nullptr) return;
  // The service sees the block with the kind and length that describe it, so it must run before
  // the reset, and callers must not overwrite kind or length before calling freeData.
  services().parameters->freeData(data.get(), kind, length);
  data.reset();
  length = 0;
}

void parmrec::precompileData(void* listCells) {
  if (data == nullptr) return;
  // The service may change these copies. The members keep describing the old block until freeData
  // has passed them on.
  int newKind = kind;
  std::int32_t newLength = length;
  memPtr<std::uint8_t> compiled =
      services().parameters->precompile(listCells, newKind, data.get(), newLength);
  if (compiled == nullptr) return;  // unchanged
  freeData();
  data = std::move(compiled);
  kind = static_cast<std::int16_t>(newKind);
  length = newLength;
}

void parmrec::textValue(fval& out) const {
  out.setEmptyString(0);
  // A record whose kind precompileData has changed from 1 gives the empty text too.
  if (kind != 1 || data == nullptr) return;
  memhandle printed;
  services().parameters->printByKind(scope, kind, data.get(), length, printed);
  out.setTextHandle(csAnsi, printed, true, 0);
}

void parmrec::clearWords() {
  // With word2 back at 0, setThirdWordIfFirst accepts a value again.
  word = 0;
  value = 0;
  word2 = 0;
}

// ---------------------------------------------------------------------------------
// sortfld, sortspec, frefList

sortfld::~sortfld() {
  if (calc != nullptr && ownsCalc) memDelete(calc);
}

void sortfld::clear() {
  ref.clear();
  std::memset(flags, 0, sizeof flags);
  if (calc != nullptr && ownsCalc) memDelete(calc);
  calc = nullptr;
  ownsCalc = 0;
}

void sortfld::assign(const sortfld& other) {
  if (this == &other) return;
  parmrec* newCalc = other.calc;
  if (other.calc != nullptr && other.ownsCalc) {
    newCalc = memNew<parmrec>();
    // Until calc takes the copy over, this guard is its only owner: it deletes the new record if
    // copying the parameter raises, and this field stays unchanged.
    const auto deleteCopy = onException([newCalc] { memDelete(newCalc); });
    newCalc->assign(*other.calc);
  }
  if (calc != nullptr && ownsCalc && calc != newCalc) memDelete(calc);
  calc = newCalc;
  ownsCalc = other.calc != nullptr && other.ownsCalc ? 1 : 0;
  ref = other.ref;
  std::memcpy(flags, other.flags, sizeof flags);
  std::memcpy(words, other.words, sizeof words);
}

void sortfld::setCalc(parmrec* calculation, bool owns) {
  // Passing the record already held changes only the ownership flag; without the pointer test it
  // would be deleted and then stored again.
  if (calc != nullptr && ownsCalc && calc != calculation) memDelete(calc);
  calc = calculation;
  ownsCalc = calculation != nullptr && owns ? 1 : 0;
}

void sortspec::clear() {
  // The loop ignores count, so an owned calculation in an entry beyond it is freed as well.
  for (int k = 1; k <= maxFields; ++k) fields[k].clear();
  count = 0;
}

void sortspec::assign(const sortspec& other) {
  if (this == &other) return;
  count = other.count;
  for (int k = 1; k <= maxFields; ++k) fields[k].assign(other.fields[k]);
}

void frefList::init() { clear(); }

void frefList::clear() {
  head.clear();
  for (fref& r : refs) r.clear();
  flag = 0;
  count = 0;
}

void frefList::assign(const frefList& other) {
  if (this == &other) return;
  head = other.head;
  // Unlike the entries of sortspec, these count from 0, and all are copied whatever count says.
  for (int k = 0; k < maxRefs; ++k) refs[k] = other.refs[k];
  flag = other.flag;
  count = other.count;
}
