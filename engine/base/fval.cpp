// Typed values: fields, lifecycle, ownership and the non-text payloads. Text,
// conversion and comparison are in valueconv.cpp. See fval.h.
#include "engine/base/fval.h"

#include <cstring>

#include "engine/base/engineservices.h"
#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/memory.h"
#include "engine/base/valueblocks.h"
#include "platform/scopeguard/scopeguard.h"

// ---------------------------------------------------------------------------------
// Growable blocks of kind 6

memblock* newValueBlock(std::int32_t capacity) {
  memhandle h;
  // A capacity of at least 1 means an empty value still gets a real block; its used count is set
  // to 0 below, so it reads as no data.
  if (capacity < 1) capacity = 1;
  if (!h.setSize(capacity, 0)) raiseOutOfMemory();
  h.setUsed(0);
  // takeBlock detaches the block from the handle, whose destructor would otherwise free it on
  // return. The caller now owns it.
  return h.takeBlock();
}

// The local handle adopts the block and frees it in its destructor. Null is accepted, so callers
// need not test an absent block.
void freeValueBlock(memblock* block) noexcept {
  if (block == nullptr) return;
  memhandle h;
  h.adoptBlock(block);
}

void growValueBlock(memblock*& block, std::int32_t capacity) {
  memhandle h;
  h.adoptBlock(block);
  const bool ok = h.setSize(capacity < 1 ? 1 : capacity, 0);
  // The pointer is written back before the error is raised: resizing may have moved the block, and
  // on failure the caller must still own a block it can free.
  block = h.takeBlock();
  if (!ok) raiseOutOfMemory();
}

memblock* copyValueBlock(const memblock* block) {
  if (block == nullptr) return nullptr;
  memhandle source;
  // The handle adopts the caller's block only to serve as a copy source, so the cast does not lead
  // to a write. It must give the block back before leaving, or its destructor would free it.
  source.adoptBlock(const_cast<memblock*>(block));
  memhandle copy;
  const bool ok = copy.assign(source);
  source.takeBlock();  // the source block is not ours
  if (!ok) raiseOutOfMemory();
  return copy.takeBlock();
}

// ---------------------------------------------------------------------------------
// Fields and lifecycle

fval::~fval() { freeStorage(); }

// The mark tells the shared fval code that big() may be used; a plain fval has no caches, and each
// use of big() has to be guarded by it.
cachedfval::cachedfval() { large_ = 1; }

// Only the valid flags drop; the cache buffers keep their bytes. When the kind is skCache the text
// cache is the value itself, so callers also change the kind or refill the cache.
void fval::clearCaches() {
  if (!large_) return;
  big()->textValid_ = 0;
  big()->formatValid_ = 0;
}

// Covers just the kinds released through engineObject. Strings and field references are deleted
// directly, and blocks live in handle_, so these give null here.
engineObject* fval::heldObject() const {
  switch (kind_) {
    case skList: return held_.list;
    case skDefinition: return held_.definition;
    case skRow: return held_.row;
    case skItem: return held_.item;
    case skObject: return held_.instance;
    default: return nullptr;
  }
}

const void* fval::heldAddress() const {
  switch (kind_) {
    case skString: return held_.string;
    case skFref: return held_.ref;
    case skList: return held_.list;
    case skDefinition: return held_.definition;
    case skRow: return held_.row;
    case skItem: return held_.item;
    case skObject: return held_.instance;
    default: return nullptr;
  }
}

// Leaves the pointers, kind and ownership flag as they are. The caller must forget or replace them
// at once, or the same object would be released twice. A column reference is never released, as
// its row belongs to someone else.
void fval::releaseObjectOnly() noexcept {
  if (!owns_) return;
  switch (kind_) {
    case skHandle:
      freeValueBlock(handle_);
      break;
    case skString:
      memDelete(held_.string);
      break;
    case skFref:
      memDelete(held_.ref);  // its destructor clears it first
      break;
    case skList:
      if (held_.list != nullptr && held_.list->heldByHandle()) break;  // the handle keeps it
      [[fallthrough]];
    case skDefinition:
    case skRow:
    case skItem:
    case skObject:
      if (engineObject* object = heldObject()) object->release();
      break;
    default:
      break;
  }
}

// Type, subtype, charset and the cache flags survive. Callers that change what the value means set
// those themselves and call clearCaches, otherwise an old cached text would be taken for the new
// value's.
void fval::freeStorage() noexcept {
  releaseObjectOnly();
  handle_ = nullptr;
  forgetObject();
  column_ = 0;
  kind_ = skNone;
  owns_ = 0;
}

void fval::setEmpty() {
  // A value of type -1 is left entirely alone, storage included.
  if (type_ == -1) return;
  freeStorage();
  type_ = ftEmpty;
  subtype_ = noSubtype;
  charset_ = csNative;
  clearCaches();
}

void fval::setTypeEmpty(std::int32_t type, std::uint8_t subtype) {
  freeStorage();
  // Type 127 is not stored: it becomes character with subtype 0, whatever subtype was passed.
  if (type == 127) {
    type = ftChar;
    subtype = 0;
  }
  type_ = type;
  subtype_ = subtype;
  charset_ = csNative;
  clearCaches();
}

void fval::setNull(std::int32_t type, std::uint8_t subtype) {
  setTypeEmpty(type, subtype);
  // setTypeEmpty leaves kind skNone, so the null mark has to come after it. isEmpty answers true
  // for both kinds.
  kind_ = skNull;
}

void fval::clearToType(std::int32_t type, std::uint8_t subtype, int flags) {
  if (flags & clearToNull)
    setNull(type, subtype);
  else
    setTypeEmpty(type, subtype);
}

// A plain copy of fields, pointers and ownership flag included. For a moment two values may claim
// one object, so each caller must settle owns_ in one of them, and must have freed its own storage
// or saved its pointer before.
void fval::copyValueFields(const fval& s) {
  type_ = s.type_;
  subtype_ = s.subtype_;
  kind_ = s.kind_;
  charset_ = s.charset_;
  std::memcpy(payload_, s.payload_, sizeof payload_);
  held_ = s.held_;
  column_ = s.column_;
  handle_ = s.handle_;
  owns_ = s.owns_;
}

// True only for one shared block or object, not for equal contents. Null pointers never match, and
// neither do inline, cached or column values.
bool fval::sameObject(const fval& o) const {
  if (kind_ != o.kind_) return false;
  if (kind_ == skHandle) return handle_ != nullptr && handle_ == o.handle_;
  if (kind_ >= skString) return heldAddress() != nullptr && heldAddress() == o.heldAddress();
  return false;
}

void fval::moveDataOutOfCache() {
  if (kind_ != skCache || !large_) return;
  const shortstr& cache = big()->textCache_;
  // The string is made before any field changes, so an exception here leaves the value in its
  // cache. Afterwards the cache is free to be overwritten.
  shortstr* s = memNew<shortstr>(textCacheCapacity, cache.data(), cache.length(), charset_);
  held_.string = s;
  kind_ = skString;
  owns_ = 1;
  big()->textValid_ = 0;
}

// A shallow assignment: blocks, strings and objects are borrowed, so the source must keep them
// alive until makeOwned is called or this value is changed. assignOwned does both steps.
void fval::assign(const fval& source) {
  // Sharing the same object must end here, since freeStorage would release it before the fields
  // were copied.
  if (this == &source || sameObject(source)) return;
  freeStorage();
  // With two large values the cache contents must travel too, because for kind skCache the text
  // exists nowhere else.
  if (large_ && source.large_) {
    copyValueFields(source);
    big()->textValid_ = source.big()->textValid_;
    big()->formatValid_ = source.big()->formatValid_;
    big()->textCache_.assign(source.big()->textCache_);
    big()->dateFormat_.assign(source.big()->dateFormat_);
  } else {
    copyValueFields(source);
    clearCaches();
  }
  // Kinds up to skInline hold nothing to own; for the others the source stays the owner.
  if (source.kind_ > skInline) owns_ = 0;
  if (!large_ && source.kind_ == skCache) {
    const shortstr& cache = source.big()->textCache_;
    const std::uint8_t set = source.charset_;
    // A small target has no cache, so the copied kind skCache is withdrawn first and the text is
    // then stored through setCharData. The charset is put back afterwards.
    kind_ = skNone;
    setCharData(source.type_, cache.data(), cache.length(), source.subtype_);
    charset_ = set;
  }
}

void fval::move(fval& source) {
  if (this == &source) return;
  // Cached text lives inside the source and column bytes inside a row, so neither can be handed
  // over by pointer. The bytes are copied and the source keeps its value.
  if (source.kind_ == skCache || source.kind_ == skColumn) {
    const std::uint8_t* data;
    std::int32_t length;
    source.charData(data, length);
    setCharData(source.type_, data, length, source.subtype_);
    charset_ = source.charset_;
    return;
  }
  if (sameObject(source)) {
    // Both values already point at one object, so only ownership is settled: it passes from the
    // source, or, when neither owns the object, this value makes its own duplicate.
    if (!owns_ && source.owns_) {
      source.owns_ = 0;
      owns_ = 1;
    } else if (!owns_ && !source.owns_) {
      makeOwned();
    }
    return;
  }
  freeStorage();
  if (source.kind_ >= skHandle) {
    copyValueFields(source);
    if (large_ && source.large_) {
      big()->textValid_ = source.big()->textValid_;
      big()->formatValid_ = source.big()->formatValid_;
      big()->textCache_.assign(source.big()->textCache_);
      big()->dateFormat_.assign(source.big()->dateFormat_);
    } else {
      clearCaches();
    }
    // An owning source gives up ownership but keeps its pointer, and from then on it borrows from
    // this value. If the source was itself borrowing, a duplicate is made, so the target ends up
    // owning either way.
    if (owns_)
      source.owns_ = 0;
    else
      makeOwned();
    return;
  }
  // Kinds 0..2: the value fields; a large target takes the source's caches.
  copyValueFields(source);
  clearCaches();
  if (large_ && source.large_) {
    if (source.big()->textValid_) {
      big()->textCache_.assign(source.big()->textCache_);
      big()->textValid_ = 1;
    }
    if (source.big()->formatValid_) {
      big()->dateFormat_.assign(source.big()->dateFormat_);
      big()->formatValid_ = 1;
    }
  }
}

// Replaces whatever is borrowed by a private copy. Calling it again costs nothing, since an owning
// value returns early, as do the kinds below skHandle other than skColumn.
void fval::makeOwned() {
  if (kind_ == skColumn) {
    const std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    engineRow* row = held_.row;
    // A missing row or column reads as length 0, so the value becomes empty but keeps its type.
    // The fields are saved before the row pointer is forgotten.
    if (row == nullptr || !row->columnBytes(column_, data, length)) length = 0;
    const std::int32_t type = type_;
    const std::uint8_t subtype = subtype_;
    kind_ = skNone;  // kind 4 holds nothing to release
    forgetObject();
    setCharData(type, data, length, subtype);
    charset_ = csNative;
    return;
  }
  if (kind_ < skHandle || owns_) return;
  switch (kind_) {
    case skHandle:
      // A null block has nothing to copy, but the value is still marked as owning; freeValueBlock
      // accepts the null later.
      if (handle_ == nullptr) break;
      handle_ = copyValueBlock(handle_);
      break;
    case skString:
      held_.string = memNew<shortstr>(textCacheCapacity, *held_.string);
      break;
    case skFref: {
      // memPtr holds the new reference while its contents are assigned, so it is freed if the
      // copying throws.
      memPtr<fref> copy = memMake<fref>();
      *copy = *held_.ref;
      held_.ref = copy.release();
      break;
    }
    case skList:
      held_.list = held_.list->duplicate();
      break;
    case skDefinition:
      held_.definition = held_.definition->duplicate();
      break;
    case skRow:
      held_.row = held_.row->duplicate();
      break;
    case skItem:
      held_.item = held_.item->duplicate();
      break;
    case skObject:
      held_.instance = held_.instance->duplicate();
      break;
    default:
      break;
  }
  owns_ = 1;
}

void fval::assignOwned(const fval& source) {
  // The shortcut applies only between two small values whose strings differ; sharing one string
  // must take the general path, and large values have caches to copy.
  if (this != &source && !sameObject(source) && !large_ && !source.large_ && owns_ && kind_ == skString &&
      held_.string != nullptr && source.kind_ == skString && source.held_.string != nullptr) {
    // What assign and makeOwned give (the fields copied, the text in a string of
    // capacity 255 the value owns), with this value's string reused.
    shortstr* own = held_.string;
    // The text is copied before copyValueFields, which overwrites held_ with the source's pointer.
    // The own pointer is then restored from the local, otherwise it would be lost and the source's
    // string would have two owners.
    own->initCopy(textCacheCapacity, *source.held_.string);
    copyValueFields(source);
    held_.string = own;
    owns_ = 1;
    return;
  }
  assign(source);
  makeOwned();
}

bool fval::isEmpty() const {
  switch (kind_) {
    case skInline:
      switch (type_) {
        case ftDate: {
          const daterec d = inlineDate();
          return !d.hasDate && !d.hasTime && !d.hasSeconds && !d.hasHundredths;
        }
        // An inline number, integer, sequence or boolean is a value even when it is 0 or false; a
        // field name of group 0 and number 0, or item code 0, counts as empty.
        case ftBoolean: case ftNumber: case ftInteger: case ftSequence:
          return false;
        case ftFieldName:
          return payload_[0] == 0 && payload_[1] == 0;
        case ftItemCode:
          return inlineInt32() == 0;
        default:
          return true;
      }
    case skCache:
      return !large_ || big()->textCache_.empty();
    case skColumn: {
      const std::uint8_t* data;
      std::int32_t length = 0;
      engineRow* row = held_.row;
      if (row == nullptr || !row->columnBytes(column_, data, length)) return true;
      return length == 0;
    }
    case skHandle:
      // Only the used count matters: a block from newValueBlock has a capacity of at least 1 and
      // is still empty.
      return handle_ == nullptr || handle_->used == 0;
    case skString:
      return held_.string == nullptr || held_.string->empty();
    case skFref:
      return held_.ref == nullptr || held_.ref->isEmpty();
    case skList:
      return held_.list == nullptr;
    case skDefinition:
      return held_.definition == nullptr || held_.definition->fieldCount() == 0;
    case skRow:
      return held_.row == nullptr || held_.row->diskLength() == 0;
    case skItem:
      return held_.item == nullptr || held_.item->isUnbound();
    case skObject:
      return held_.instance == nullptr;
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------------
// Inline payload

std::int16_t fval::inlineInt16() const {
  std::int16_t v;
  std::memcpy(&v, payload_, sizeof v);
  return v;
}

std::int32_t fval::inlineInt32() const {
  std::int32_t v;
  std::memcpy(&v, payload_, sizeof v);
  return v;
}

double fval::inlineDouble() const {
  double v;
  std::memcpy(&v, payload_, sizeof v);
  return v;
}

daterec fval::inlineDate() const {
  daterec d;
  std::memcpy(&d, payload_, sizeof d);
  return d;
}

void fval::storeInt32(std::int32_t v) { std::memcpy(payload_, &v, sizeof v); }

void fval::setNumber(double value, int decimals) {
  // Decimals are masked to the low five bits, so 2 stays 2 and 34 also gives 2. The "no subtype"
  // value must be tested before masking, as it selects floating.
  setInline(ftNumber, decimals == noSubtype ? floatingDecimals
                                            : static_cast<std::uint8_t>(decimals & 0x1f));
  std::memcpy(payload_, &value, sizeof value);
}

void fval::setBoolean(std::int16_t state, std::uint8_t subtype) {
  setInline(ftBoolean, subtype == noSubtype ? 0 : subtype);
  std::memcpy(payload_, &state, sizeof state);
}

void fval::setDate(const daterec& date, std::uint8_t subtype) {
  setInline(ftDate, subtype == noSubtype ? defaultDateSubtype : subtype);
  std::memcpy(payload_, &date, sizeof date);
}

void fval::setItemCode(std::int32_t code) {
  setInline(ftItemCode, 0);
  // The code is cut to 16 bits and sign-extended, matching the 16-bit result of getItemCode: 40000
  // is stored as -25536.
  storeInt32(static_cast<std::int16_t>(code));
}

// Takes a numeric code, not text. A code that the lookup between `low` and `high` does not find is
// kept as a plain integer, so the number is not lost.
void fval::setItemCodeFromText(int low, int high, std::int32_t code) {
  int n = 0;
  if (services().values->findItemByCode(low, high, code, n))
    setItemCode(n);
  else
    setInteger(code);
}

void fval::setFieldRef(const fref& ref) {
  // Works on a copy, because resolve may drop the item and rewrite group and number, and because
  // `ref` may be the very reference this value is about to release.
  fref r(ref);
  bool direct = true;
  if (r.itemValid()) direct = r.resolve(0, 1, false, 0);
  if (direct) {
    const std::int32_t g = r.rawGroup();
    const std::int16_t n = r.rawNumber();
    // Two payload bytes can hold just this range, and cannot tell a group-125 or superclass
    // reference from an ordinary one. Group 3, number 12 is stored inline as 3, 12; group 300 goes
    // on to the token form.
    if (g >= 0 && g <= 127 && n >= 0 && n <= 255 && g != 125 && !r.scope.superclass) {
      if (g == 0) {
        setTypeEmpty(ftFieldName, 0);
        return;
      }
      setInline(ftFieldName, 0);
      payload_[0] = static_cast<std::uint8_t>(g);
      payload_[1] = static_cast<std::uint8_t>(n);
      return;
    }
  }
  std::uint8_t buffer[256];
  buffer[0] = fieldNameTokenCode;
  std::int32_t length = 0;
  // The first byte is taken by the token code, which leaves 255 of the 256. Group 300 needs the
  // 7-byte long form, so 8 bytes are stored.
  if (r.toTokens(255, buffer + 1, length)) {
    setCharData(ftFieldName, buffer, length + 1, 0);
    return;
  }
  // The stack buffer was too small, so this call with a null output only measures. A path beyond
  // tokenMeasureLimit leaves a typed empty value.
  if (!r.toTokens(tokenMeasureLimit, nullptr, length) || length < 1 ||
      length > tokenMeasureLimit) {
    setTypeEmpty(ftFieldName, 0);
    return;
  }
  std::uint8_t* block = static_cast<std::uint8_t*>(memAlloc(static_cast<std::size_t>(length) + 1));
  std::int32_t written = 0;
  block[0] = fieldNameTokenCode;
  const auto freeBlock = atScopeExit([block] { memFree(block); });
  const bool ok = r.toTokens(length, block + 1, written);
  if (ok)
    setCharData(ftFieldName, block, written + 1, 0);
  else
    setTypeEmpty(ftFieldName, 0);
}

// Stores the bytes as given. Unlike setFieldRef, group 0 is not turned into a typed empty value,
// though isEmpty still reports 0, 0 as empty.
void fval::setFieldNameBytes(std::uint8_t group, std::uint8_t number) {
  setInline(ftFieldName, 0);
  payload_[0] = group;
  payload_[1] = number;
}

void fval::setFieldName(std::uint8_t group, const std::uint8_t* name, std::int32_t length) {
  if (length <= 0 || name == nullptr) {
    setTypeEmpty(ftFieldName, 0);
    return;
  }
  std::uint8_t* block = static_cast<std::uint8_t*>(memAlloc(static_cast<std::size_t>(length) + 1));
  block[0] = group;
  const auto freeBlock = atScopeExit([block] { memFree(block); });
  // The name is copied into the block before the value changes, so `name` may point into this
  // value's own bytes. The group byte comes first, and refTokens later returns it as the code.
  std::memcpy(block + 1, name, static_cast<std::size_t>(length));
  setCharData(ftFieldName, block, length + 1, 0);
}

// Nothing is copied: the bytes are fetched from the row at each use. The row must stay alive until
// makeOwned has copied them or the value is changed.
void fval::setColumnRef(std::int32_t type, std::uint8_t subtype, engineRow* row, int column) {
  freeStorage();
  clearCaches();
  type_ = type;
  subtype_ = subtype;
  charset_ = csNative;
  kind_ = skColumn;
  held_.row = row;
  column_ = column;
}

// ---------------------------------------------------------------------------------
// Objects

bool fval::keepsSameObject(std::int32_t kind, const void* object, bool owns) {
  // Storing the object already held must change ownership alone; going on to clearForObject would
  // release the object about to be stored. Null never matches, so setting null does clear the
  // value.
  if (object == nullptr || kind_ != kind || heldAddress() != object) return false;
  owns_ = owns ? 1 : 0;
  return true;
}

void fval::clearForObject(std::int32_t type, std::uint8_t subtype) {
  freeStorage();
  clearCaches();
  type_ = type;
  subtype_ = subtype;
  charset_ = csNative;
}

void fval::holdObject(std::int32_t kind, bool owns) {
  kind_ = kind;
  owns_ = owns ? 1 : 0;
}

// `member` must be the pointer that belongs to `kind`, as heldAddress and releaseObjectOnly later
// pick the pointer by kind alone. The kind is set last, so a null object leaves a typed empty
// value that owns nothing.
template <class T>
void fval::setHeld(std::int32_t kind, std::int32_t type, std::uint8_t subtype, T* object,
                   T* heldPointer::*member, bool owns) {
  if (keepsSameObject(kind, object, owns)) return;
  clearForObject(type, subtype);
  if (object == nullptr) return;  // typed empty
  held_.*member = object;
  holdObject(kind, owns);
}

void fval::setList(engineList* list, bool owns, bool singleRow) {
  setHeld(skList, ftList, static_cast<std::uint8_t>(singleRow ? 1 : 0), list, &heldPointer::list,
          owns);
}

void fval::setDefinition(engineDefinition* definition, bool owns) {
  setHeld(skDefinition, ftDefinition, 0, definition, &heldPointer::definition, owns);
}

void fval::setRow(engineRow* row, bool owns) {
  setHeld(skRow, ftRow, 0, row, &heldPointer::row, owns);
}

void fval::setItemRef(tqiItem* item, bool owns) {
  setHeld(skItem, ftItemRef, 0, item, &heldPointer::item, owns);
}

void fval::setObjectInst(objectinst* object, bool owns) {
  setHeld(skObject, ftObject, 0, object, &heldPointer::instance, owns);
}

void fval::setRefObject(fref* ref, bool owns) {
  setHeld(skFref, ftFieldName, 0, ref, &heldPointer::ref, owns);
}

// These are the kinds whose raw bytes charData can supply; the object getters decode only from
// them.
bool fval::hasBytes() const {
  switch (kind_) {
    case skCache: case skColumn: case skHandle: case skString:
      return true;
    default:
      return false;
  }
}

engineList* fval::getList(listRequest request) {
  // Without `copy` the caller gets the value's own list and must not release it; with `copy` the
  // list returned belongs to the caller.
  if (kind_ == skList && held_.list != nullptr)
    return request.copy ? held_.list->duplicate() : held_.list;
  engineOwned<engineList> list;
  bool startsEmpty = false;
  if ((type_ == ftPacked || type_ == ftList) && hasBytes()) {
    const std::uint8_t* data;
    std::int32_t length;
    charData(data, length);
    if (length == 0) {
      if (request.onlyIfData) return nullptr;
      startsEmpty = true;
    } else {
      try {
        list = services().objects->listFromDisk(data, length);
      } catch (const VLODBCexception&) {
        // Packed data need not be a list, so a caller asking only for existing data gets null. In
        // all other cases the decoding error is passed on.
        if (type_ == ftPacked && request.onlyIfData) return nullptr;
        throw;
      }
    }
  } else {
    if (request.onlyIfData) return nullptr;
    startsEmpty = true;
  }
  if (list == nullptr) list = services().objects->newList();
  // Single-row mode is set only on a list created empty; a list decoded from bytes keeps the mode
  // it came with.
  if (request.singleRow && startsEmpty) list->setListMode(true);
  engineList* made = list.get();
  // Without `copy` the value takes the new list over. With `copy` it only borrows it, and
  // makeOwned then gives the value a duplicate while the caller owns `made`. Decoding is finished
  // by now, so the old bytes may be released. The other getters end the same way.
  setList(list.release(), !request.copy, request.singleRow);
  makeOwned();
  return made;
}

engineDefinition* fval::getDefinition(bool copy, bool onlyIfData) {
  if (kind_ == skDefinition && held_.definition != nullptr)
    return copy ? held_.definition->duplicate() : held_.definition;
  engineOwned<engineDefinition> def;
  if ((type_ == ftPacked || type_ == ftDefinition) && hasBytes()) {
    const std::uint8_t* data;
    std::int32_t length;
    charData(data, length);
    // Zero bytes count as no data: the caller gets null with onlyIfData, otherwise a new
    // definition.
    if (length > 0) def = services().objects->definitionFromDisk(data, length);
  }
  if (def == nullptr) {
    if (onlyIfData) return nullptr;
    def = services().objects->newDefinition();
  }
  engineDefinition* made = def.get();
  setDefinition(def.release(), !copy);
  makeOwned();
  return made;
}

engineRow* fval::getRowWithDefinition(bool copy, engineDefinition* definition,
                                      std::int32_t word1, std::int32_t word2) {
  // A row already held is returned as it is; `definition`, `word1` and `word2` serve only when a
  // new row is made.
  if (kind_ == skRow && held_.row != nullptr) return copy ? held_.row->duplicate() : held_.row;
  engineOwned<engineRow> row = services().objects->newRow(definition, word1, word2);
  if (type_ == ftPacked || type_ == ftRow) {
    // An owned block moves into the row without copying its bytes. Borrowed blocks, strings and
    // cached text are copied by appendImage instead, because the row may not take what the value
    // does not own.
    if (kind_ == skHandle && owns_ && handle_ != nullptr) {
      memblock* image = handle_;
      handle_ = nullptr;  // the buffer takes the block over, whatever happens next
      owns_ = 0;
      row->setImage(image);
    } else if (hasBytes()) {
      const std::uint8_t* data;
      std::int32_t length;
      charData(data, length);
      if (length > 0) row->appendImage(data, length);
    }
  }
  row->prepareImage();
  engineRow* made = row.get();
  setRow(row.release(), !copy);
  makeOwned();
  return made;
}

engineRow* fval::getRow(bool copy) { return getRowWithDefinition(copy, nullptr, 0, 0); }

tqiItem* fval::getItemRef(bool copy, bool onlyIfData) {
  if (kind_ == skItem && held_.item != nullptr) return copy ? held_.item->duplicate() : held_.item;
  engineOwned<tqiItem> item;
  if ((type_ == ftPacked || type_ == ftItemRef) && hasBytes()) {
    const std::uint8_t* data;
    std::int32_t length;
    charData(data, length);
    if (length > 0) {
      frefscope scope;
      // Stored item tokens carry no scope of their own here, so they are decoded in the current
      // one. A null result is treated as no data.
      services().values->currentScope(scope);
      std::int32_t used = 0;
      item = services().notation->decodeTokens(scope, data, length, used);
    }
  }
  if (item == nullptr) {
    if (onlyIfData) return nullptr;
    item = services().notation->newItem();
  }
  tqiItem* made = item.get();
  setItemRef(item.release(), !copy);
  makeOwned();
  return made;
}

objectinst* fval::getObjectInst(bool copy) {
  if (kind_ == skObject && held_.instance != nullptr)
    return copy ? held_.instance->duplicate() : held_.instance;
  // Unlike the other getters this one never creates an empty object: a value of another type,
  // without bytes or with length 0 gives null.
  if (!((type_ == ftPacked || type_ == ftObject) && hasBytes())) return nullptr;
  const std::uint8_t* data;
  std::int32_t length;
  charData(data, length);
  if (length == 0) return nullptr;
  engineOwned<objectinst> object = services().notation->objectFromDisk(data, length);
  if (object == nullptr) return nullptr;
  objectinst* made = object.get();
  setObjectInst(object.release(), !copy);
  makeOwned();
  return made;
}

// Character values are looked up by text, item codes are only checked against the range, and other
// types are converted to an integer and looked up. Code 0 can be a valid answer, so callers must
// test `ok` rather than the result.
std::int16_t fval::getItemCode(int low, int high, bool& ok) {
  ok = false;
  int n = 0;
  if (type_ == ftChar) {
    shortstr text(255);
    toText(text, false);
    if (services().values->findItemByValueText(low, high, text, n)) {
      ok = true;
      return static_cast<std::int16_t>(n);
    }
    return 0;
  }
  if (type_ == ftItemCode) {
    const std::int32_t code = kind_ == skInline ? inlineInt32() : 0;
    // A `high` of 0 switches the range check off: code 7 fails for 2..5 but passes for 0..0.
    if (high == 0 || (low <= code && code <= high)) {
      ok = true;
      return static_cast<std::int16_t>(code);
    }
    return 0;
  }
  bool intOk;
  const std::int32_t v = toInteger(intOk);
  if (services().values->findItemByCode(low, high, v, n)) {
    ok = true;
    return static_cast<std::int16_t>(n);
  }
  return 0;
}

std::int16_t fval::getItemCodeChecked(int low, int high, bool& ok) {
  const std::int16_t n = getItemCode(low, high, ok);
  return ok ? static_cast<std::int16_t>(services().values->itemCode(n)) : 0;
}

// ---------------------------------------------------------------------------------
// Field references

void fval::copyFieldRef(const frefscope& scope, fref& out) {
  if (type_ == ftFieldName && kind_ == skInline) {
    // clear leaves the scope as it is, so the scope is assigned separately. The two payload bytes
    // hold no scope, which is why the caller supplies it.
    out.clear();
    out.scope = scope;
    out.setDirect(payload_[0], payload_[1]);
    return;
  }
  if (type_ == ftFieldName && kind_ == skFref && held_.ref != nullptr) {
    // A held reference brings its own scope, and the one passed in is not used. The test avoids
    // assigning the reference to itself.
    if (&out != held_.ref) out = *held_.ref;
    return;
  }
  if (type_ == ftFieldName && hasBytes()) {
    const std::uint8_t* data;
    std::int32_t length;
    charData(data, length);
    if (length >= 1 && data[0] == fieldNameTokenCode) {
      std::int32_t position = 1;
      // The tokens must end exactly at the end of the data; leftover bytes fall through to the
      // clear below and give an empty reference.
      if (out.fromTokens(scope, data, length, position) && position == length) return;
    }
  } else if (type_ == ftItemRef) {
    // This may turn stored item bytes into a held item, so the value can change kind. The
    // reference gets its own duplicate and stays usable after this value is released.
    tqiItem* item = getItemRef(false, true);
    if (item != nullptr) {
      tqiItem* copy = item->duplicate();
      out.clear();
      out.setItem(scope, copy, true, false);
      out.setDataFile(item->dataFileOf());
      return;
    }
  }
  out.clear();
}

// Converts the value in place to token bytes, then returns them without a copy, so they must be
// used before the value changes. Inline group 3, number 12 becomes the token code, 0x83, 12, and
// returns length 2. An empty reference is not converted and gives noReferenceCode.
void fval::refTokens(std::uint8_t& code, const std::uint8_t*& data, std::int32_t& length) {
  if ((type_ == ftFieldName && (kind_ == skInline || kind_ == skFref)) || type_ == ftItemRef) {
    frefscope scope;
    services().values->currentScope(scope);
    fref r;
    copyFieldRef(scope, r);
    if (!r.isEmpty()) {
      std::uint8_t buffer[256];
      buffer[0] = fieldNameTokenCode;
      std::int32_t n = 0;
      if (r.toTokens(255, buffer + 1, n)) {
        setCharData(ftFieldName, buffer, n + 1, 0);
      } else if (r.toTokens(tokenMeasureLimit, nullptr, n) && n > 0 && n <= tokenMeasureLimit) {
        std::uint8_t* block = static_cast<std::uint8_t*>(memAlloc(static_cast<std::size_t>(n) + 1));
        const auto freeBlock = atScopeExit([block] { memFree(block); });
        block[0] = fieldNameTokenCode;
        std::int32_t written = 0;
        const bool ok = r.toTokens(n, block + 1, written);
        if (ok) setCharData(ftFieldName, block, written + 1, 0);
      }
    }
  }
  if (type_ == ftFieldName && hasBytes()) {
    const std::uint8_t* bytes;
    std::int32_t n;
    charData(bytes, n);
    if (n >= 1) {
      code = bytes[0];
      data = bytes + 1;
      length = n - 1;
      return;
    }
  }
  code = noReferenceCode;
  data = nullptr;
  length = 0;
}

// ---------------------------------------------------------------------------------
// Integers and handles

void fval::handleToInline() {
  std::int32_t size;
  switch (type_) {
    case ftBoolean: size = 2; break;
    case ftDate: size = 12; break;
    case ftNumber: size = 8; break;
    case ftInteger: case ftSequence: case ftItemCode: size = 4; break;
    default: return;
  }
  // A block shorter than the type is padded with zeros. The bytes are taken out before the release
  // below, which may free the block.
  std::uint8_t bytes[12] = {};
  if (kind_ == skHandle && handle_ != nullptr && handle_->data != nullptr) {
    std::int32_t n = handle_->used < size ? handle_->used : size;
    if (n > handle_->capacity) n = handle_->capacity;
    if (n > 0) std::memcpy(bytes, handle_->data, static_cast<std::size_t>(n));
  }
  releaseObjectOnly();
  handle_ = nullptr;
  forgetObject();
  owns_ = 0;
  std::memcpy(payload_, bytes, sizeof payload_);
  kind_ = skInline;
}

std::int32_t fval::getIntegerOther() {
  if (type_ == ftInteger || type_ == ftSequence) {
    if (kind_ == skInline) return inlineInt32();
    if (kind_ == skNone || kind_ == skNull) return 0;
    if (kind_ == skHandle) {
      // The value stays inline afterwards, so later reads take the short path above.
      handleToInline();
      return inlineInt32();
    }
  }
  bool ok;
  return toInteger(ok);
}

// Counts bytes of data for character values only: text above this limit does not fit the text
// cache.
bool fval::isLongText() { return type_ == ftChar && dataLength() > textCacheCapacity; }

// ---------------------------------------------------------------------------------
// Caches

void fval::clearTextCache() { clearCaches(); }

void fval::clearTextCacheValid() {
  if (large_) big()->textValid_ = 0;
}

void fval::clearDateFormatCache() {
  if (large_) big()->formatValid_ = 0;
}

void fval::setCachedString(const shortstr& text) {
  if (!large_) return;
  cachedfval* c = big();
  // For a character value the cache becomes the value, so the old storage is freed first and
  // `text` must not be a string this value owns. For other types the cache is only a rendering
  // beside the value, and data still living in it is moved out before being overwritten.
  if (type_ == ftChar) {
    if (kind_ != skCache) freeStorage();
    kind_ = skCache;
    charset_ = text.charset();
  } else {
    moveDataOutOfCache();
  }
  c->textCache_.assign(text);
  c->textValid_ = 1;
}

const shortstr& fval::getDateFormat(int subtype) const {
  // A format set on the value itself wins over the subtype asked for; only without one does the
  // subtype pick a registry format.
  if (large_ && big()->formatValid_) return big()->dateFormat_;
  return registryDateFormat(subtype == noSubtype ? subtype_ : subtype);
}

void cachedfval::setDateFormat(const shortstr& format) {
  // An empty format withdraws the value's own one, and getDateFormat goes back to the registry.
  if (format.empty()) {
    formatValid_ = 0;
    return;
  }
  dateFormat_.initCopy(compiledFormatCapacity, format);
  // Compiled in place on the copy, leaving the caller's text untouched; the flag follows, so
  // readers get the compiled form.
  dateFormat::compile(dateFormat_, false);
  formatValid_ = 1;
}
