// Typed values: character data in every storage kind, conversion between types,
// text forms, comparison, search and the text edits of the calculation evaluator.
// See fval.h.
#include <cmath>
#include <cstring>

#include "engine/base/charset.h"
#include "engine/base/engineservices.h"
#include "engine/base/enginetexts.h"
#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/base/memory.h"
#include "engine/base/params.h"
#include "engine/base/strutil.h"
#include "engine/base/valueblocks.h"
#include "platform/scopeguard/scopeguard.h"

namespace {

// The 64 bytes held back leave room for the spare bytes added to a length when a block is made (1,
// 4 or 20 below), so length + 20 cannot overflow a 32-bit integer once a length has passed this
// limit.
constexpr std::int32_t maxValueLength = 0x7fffffff - 64;
constexpr int txtEmptyValue = 20027;      // "(empty)"
constexpr int txtEmptyText = 20028;       // "(empty text)"
constexpr int txtNullValue = 20030;       // "(null)"
constexpr int txtListLines = 20047;       // "(list of $ lines)"
constexpr int txtCharacterCount = 20054;  // "($ characters)"
constexpr std::uint8_t styleEscape = 27;
constexpr std::uint8_t styleCode = 7;

// Heap scratch that frees itself.
struct scratchBytes {
  std::uint8_t* p = nullptr;
  // The size is 64-bit so that callers can pass a sum of two lengths without overflow; a sum above
  // the limit raises here, before it is narrowed. A request for 0 bytes still allocates one.
  explicit scratchBytes(std::int64_t n) {
    if (n > maxValueLength) raiseOutOfMemory();
    p = static_cast<std::uint8_t*>(memAlloc(static_cast<std::size_t>(n < 1 ? 1 : n)));
  }
  ~scratchBytes() { memFree(p); }
  // Two copies would free the same memory in their destructors.
  scratchBytes(const scratchBytes&) = delete;
  scratchBytes& operator=(const scratchBytes&) = delete;
};

// The text of a value without changing it: its bytes for character values, the valid
// text cache of a cachedfval, else the rendered text.
struct textView {
  // Borrowed: the pointer leads into the value, its row, its text cache or the view's own temp. It
  // holds only while the view lives and the value is not changed, so code that goes on to edit the
  // value copies the bytes first, as findValue and appendValue do.
  const std::uint8_t* data = nullptr;
  std::int32_t length = 0;
  std::uint8_t charset = csNative;
  shortstr temp{255};

  explicit textView(fval& v) {
    if (v.type() == ftChar) {
      v.charData(data, length);
      charset = v.charset();
      return;
    }
    // The cast relies on the rule that a large value is a cachedfval. Taking the cached text
    // avoids a second rendering and gives the same text that getText hands out.
    if (v.isLarge() && static_cast<cachedfval&>(v).textCacheValid()) {
      const shortstr& cache = static_cast<cachedfval&>(v).cachedText();
      data = cache.data();
      length = cache.length();
      charset = cache.charset();
      return;
    }
    // With zeroEmpty false a number 0 reads as a digit here rather than as an empty text.
    v.toText(temp, false);
    data = temp.data();
    length = temp.length();
    charset = temp.charset();
  }
};

// A text of up to 255 bytes for the number parsers; longer texts count only when
// their blanks leave at most 255.
bool parserText(const std::uint8_t* p, std::int32_t n, std::uint8_t set, shortstr& out) {
  // Bytes up to and including the space count as blanks, so tabs, line ends and other control
  // bytes are dropped at both ends too. A text of 300 bytes with 60 leading blanks leaves 240 and
  // is accepted; a text of blanks alone gives an empty out and true.
  while (n > 0 && p[0] <= ' ') {
    ++p;
    --n;
  }
  while (n > 0 && p[n - 1] <= ' ') --n;
  if (n > 255) return false;
  out.assignBuffer(p, n, set);
  return true;
}

// Orders by unsigned byte value, then by length, so a text sorts after its own prefix: "ab"
// against "abc" has equal first 2 bytes and gives -1 from the lengths. The result is exactly -1, 0
// or 1, and memcmp is skipped when either side is empty.
int compareBytes(const std::uint8_t* a, std::int32_t la, const std::uint8_t* b,
                 std::int32_t lb) {
  const std::int32_t n = la < lb ? la : lb;
  if (n > 0) {
    const int c = std::memcmp(a, b, static_cast<std::size_t>(n));
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

// 1-based position of needle in hay, 0 when absent or either is empty.
std::int32_t findBytes(const std::uint8_t* hay, std::int32_t lh, const std::uint8_t* needle,
                       std::int32_t ln, bool ignoreCase, std::uint8_t set) {
  // Plain left-to-right scan that returns the first match: "ab" in "cabab" is found at index 1, so
  // the result is 2. When case is ignored, both bytes go through charsetMapChar with the same set,
  // so hay and needle must already share one character set.
  if (lh <= 0 || ln <= 0 || ln > lh) return 0;
  for (std::int32_t i = 0; i + ln <= lh; ++i) {
    std::int32_t k = 0;
    if (ignoreCase) {
      while (k < ln && charsetMapChar(set, hay[i + k], true) == charsetMapChar(set, needle[k], true))
        ++k;
    } else {
      while (k < ln && hay[i + k] == needle[k]) ++k;
    }
    if (k == ln) return i + 1;
  }
  return 0;
}

// x clamped the way a number becomes an integer.
std::int32_t numberToInt32(double x, bool& ok) {
  // NaN is the one input reported as a failure. Values out of range are clamped with ok left as it
  // was: 3e9 gives 2147483647 and -3e9 gives -2147483647. The lowest 32-bit integer, -2147483648,
  // is therefore not a possible result.
  if (std::isnan(x)) {
    ok = false;
    return 0;
  }
  if (x > 2147483647.0) return 2147483647;
  if (x >= -2147483647.0) return roundToInt32(x);
  return -2147483647;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Character data

void fval::objectToBytes() {
  // Kind 12 becomes its token path in charData, not here.
  if (kind_ == skItem) return;
  engineObject* object = heldObject();
  if (object == nullptr) return;
  // The object states its length first and then writes that many bytes into a block made for them.
  // A negative length counts as 0, and the limit is checked before n + 4 is formed.
  std::int32_t n = object->diskLength();
  if (n < 0) n = 0;
  if (n > maxValueLength) raiseOutOfMemory();
  memblock* b = newValueBlock(n + 4);
  {
    // If toDisk raises, the new block is freed and the value still holds its object unchanged,
    // because none of its fields has been touched yet.
    const auto freeBlock = onException([b] { freeValueBlock(b); });
    object->toDisk(b->data);
  }
  b->used = n;
  // The object is let go only after its bytes are in the block. From here on the value is an owner
  // of plain bytes; its type stays, but the live object is gone.
  releaseObjectOnly();
  forgetObject();
  handle_ = b;
  kind_ = skHandle;
  owns_ = 1;
}

// Gives a borrowed view of the bytes, good until the value next changes. This is not a pure read:
// a held list, definition, row, object or item is replaced by its stored bytes on the first call.
// With no bytes to show, data starts out at payload_ and length at 0, so callers need not test for
// a null pointer in those cases.
void fval::charData(const std::uint8_t*& data, std::int32_t& length) {
  data = payload_;
  length = 0;
  switch (kind_) {
    case skInline:
      length = static_cast<std::int32_t>(inlineLength(type_));
      return;
    case skCache:
      if (large_) {
        data = big()->textCache_.data();
        length = big()->textCache_.length();
      }
      return;
    case skColumn: {
      engineRow* row = held_.row;
      const std::uint8_t* p = nullptr;
      std::int32_t n = 0;
      // The bytes stay in the record buffer and are not copied. Code that wants to write to them
      // has to go through ownCharData or makeOwned first.
      if (row != nullptr && row->columnBytes(column_, p, n) && p != nullptr && n > 0) {
        data = p;
        length = n;
      }
      return;
    }
    case skHandle:
      if (handle_ != nullptr && handle_->data != nullptr) {
        data = handle_->data;
        // The used length is forced into 0 to capacity, so a wrong count in the record cannot lead
        // a reader past the end of the block. dataLength applies the same bounds and has to stay
        // in step with this.
        std::int32_t n = handle_->used;
        if (n < 0) n = 0;
        if (n > handle_->capacity) n = handle_->capacity;
        length = n;
      }
      return;
    case skString:
      if (held_.string != nullptr) {
        data = held_.string->data();
        length = held_.string->length();
      }
      return;
    case skList:
    case skDefinition:
    case skRow:
    case skObject:
      if (heldObject() == nullptr) return;
      // After this the kind is skHandle, so the nested charData call takes the block branch and
      // the recursion ends. The null test above is needed for that: objectToBytes leaves the kind
      // alone when no object is held.
      objectToBytes();
      charData(data, length);
      return;
    case skItem: {
      const tqiItem* item = held_.item;
      if (item == nullptr) return;
      std::uint8_t buffer[80];
      std::int32_t n = 0;
      // A short path goes through the stack buffer in one call. A longer one is measured with a
      // null output, then written into scratch of exactly that size; if either step fails the
      // value ends up empty. Each route stores the result with setCharData, which gives up the
      // item itself.
      if (item->toTokens(buffer, sizeof buffer, n)) {
        setCharData(type_, buffer, n, subtype_);
      } else if (item->toTokens(nullptr, tokenMeasureLimit, n) && n > 0 && n <= tokenMeasureLimit) {
        scratchBytes block(n);
        std::int32_t written = 0;
        if (item->toTokens(block.p, n, written))
          setCharData(type_, block.p, written, subtype_);
        else
          setCharData(type_, nullptr, 0, subtype_);
      } else {
        setCharData(type_, nullptr, 0, subtype_);
      }
      charData(data, length);
      return;
    }
    default:
      return;
  }
}

// Gives the length without converting anything: a held object is asked for its stored length and
// stays in place, whereas charData would turn it into bytes.
std::int32_t fval::dataLength() const {
  switch (kind_) {
    case skInline: return static_cast<std::int32_t>(inlineLength(type_));
    case skCache: return large_ ? big()->textCache_.length() : 0;
    case skColumn: {
      engineRow* row = held_.row;
      const std::uint8_t* p;
      std::int32_t n = 0;
      if (row == nullptr || !row->columnBytes(column_, p, n) || n < 0) return 0;
      return n;
    }
    case skHandle: {
      if (handle_ == nullptr) return 0;
      std::int32_t n = handle_->used;
      if (n < 0) n = 0;
      return n > handle_->capacity ? handle_->capacity : n;
    }
    case skString:
      return held_.string ? held_.string->length() : 0;
    case skList:
    case skDefinition:
    case skRow:
    case skItem:
    case skObject: {
      engineObject* object = heldObject();
      return object ? object->diskLength() : 0;
    }
    default: return 0;
  }
}

void fval::setDataLength(std::int32_t n) {
  if (type_ != ftChar) return;
  if (n < 0) n = 0;
  switch (kind_) {
    case skCache:
      if (large_) big()->textCache_.setLength(n);
      break;
    case skHandle:
      if (handle_ != nullptr) handle_->used = n > handle_->capacity ? handle_->capacity : n;
      break;
    case skString:
      if (held_.string != nullptr) held_.string->setLength(n);
      break;
    case skColumn: {
      const std::uint8_t* p;
      std::int32_t length;
      charData(p, length);
      const std::uint8_t set = charset_;
      setCharData(type_, p, n < length ? n : length, subtype_);
      charset_ = set;
      break;
    }
    default:
      break;
  }
  // The bytes have changed, so a cached rendering is out of date. For text kept in the cache
  // itself, the cache is the data and not a rendering of it, so it is marked valid again.
  clearTextCacheValid();
  if (kind_ == skCache && type_ == ftChar && large_) big()->textValid_ = 1;
}

// Stores a copy of the bytes and picks the place by size and by what the value already owns: the
// text cache of a large value for up to textCacheCapacity bytes, else an owned block or string
// that can be reused, else new storage. A null pointer or a negative length stores nothing. The
// character set is reset to csNative, so callers that want to keep one save it and set it again
// afterwards.
void fval::setCharData(std::int32_t type, const void* data, std::int32_t length,
                       std::uint8_t subtype) {
  const std::uint8_t* src = static_cast<const std::uint8_t*>(data);
  if (length < 0 || src == nullptr) length = 0;
  if (length > maxValueLength) raiseOutOfMemory();
  // Bytes that lie in this value's own storage are staged first: the storage may be
  // reused, resized or freed below.
  std::uint8_t small[256];
  std::uint8_t* heap = nullptr;
  if (length > 0) {
    const std::uint8_t* lo = nullptr;
    std::int64_t size = 0;
    if (kind_ == skCache && large_) {
      lo = big()->textCache_.data();
      size = 256;
    } else if (kind_ == skHandle && handle_ != nullptr && handle_->data != nullptr) {
      lo = handle_->data;
      size = static_cast<std::int64_t>(handle_->capacity) + 4;
    } else if (kind_ == skString && held_.string != nullptr) {
      lo = held_.string->data();
      size = 256;
    }
    // Two half-open ranges overlap when each starts before the other ends. With a block at 1000
    // and a size of 44, a source at 1040 of 10 bytes gives 1050 > 1000 and 1040 < 1044, so it is
    // staged. Integers are used because ordering pointers into unrelated objects is unspecified in
    // C++.
    const auto s = reinterpret_cast<std::uintptr_t>(src);
    const auto l = reinterpret_cast<std::uintptr_t>(lo);
    if (lo != nullptr && s + static_cast<std::uintptr_t>(length) > l &&
        s < l + static_cast<std::uintptr_t>(size)) {
      if (length <= 256) {
        std::memcpy(small, src, static_cast<std::size_t>(length));
        src = small;
      } else {
        heap = static_cast<std::uint8_t*>(memAlloc(static_cast<std::size_t>(length)));
        std::memcpy(heap, src, static_cast<std::size_t>(length));
        src = heap;
      }
    }
  }
  // Frees the staged heap copy on each way out, including an out-of-memory error raised while new
  // storage is made.
  struct heapGuard {
    std::uint8_t* p;
    ~heapGuard() { memFree(p); }
  } guard{heap};

  const std::uint8_t sub = subtype == noSubtype ? 0 : subtype;
  auto setFields = [&]() {
    type_ = type;
    subtype_ = sub;
    charset_ = csNative;
  };
  // The cache has two roles. As storage (skCache) it holds the value's data, and it also serves as
  // the rendered text while textValid_ is set. The flag is set here just for ftChar, where data
  // and text are the same bytes; for other types the bytes are not their text form. The cache is
  // part of the value itself, so owns_ is 0.
  if (large_ && length <= textCacheCapacity) {
    if (kind_ != skCache) freeStorage();
    big()->textCache_.assignBuffer(src, length, csNative);
    kind_ = skCache;
    owns_ = 0;
    setFields();
    big()->textValid_ = type == ftChar ? 1 : 0;
    return;
  }
  clearTextCacheValid();
  // An owned block is kept even when the new bytes would fit a string or are none at all, which
  // spares an allocation at the next longer text. The 20 extra bytes let small growth happen in
  // place. A borrowed block is not reused, since writing to it would change its owner's data.
  if (kind_ == skHandle && owns_) {
    if (handle_ == nullptr)
      handle_ = newValueBlock(length + 20);
    else if (handle_->capacity < length)
      growValueBlock(handle_, length + 20);
    if (length > 0) std::memmove(handle_->data, src, static_cast<std::size_t>(length));
    handle_->used = length;
    setFields();
    return;
  }
  if (kind_ == skString && owns_ && held_.string != nullptr && length < textCacheCapacity) {
    held_.string->assignBuffer(src, length, csNative);
    setFields();
    return;
  }
  if (length == 0) {
    freeStorage();
  } else if (length > textCacheCapacity) {
    memblock* b = newValueBlock(length + 20);
    // New storage is filled before the old is freed. The source may still lie in storage the
    // overlap test does not cover, such as the inline payload, and a failed allocation then leaves
    // the old storage in place.
    std::memcpy(b->data, src, static_cast<std::size_t>(length));
    b->used = length;
    freeStorage();
    handle_ = b;
    kind_ = skHandle;
    owns_ = 1;
  } else {
    shortstr* s = memNew<shortstr>(textCacheCapacity, src, length, csNative);
    freeStorage();
    held_.string = s;
    kind_ = skString;
    owns_ = 1;
  }
  setFields();
}

void fval::setChars(std::uint8_t set, const void* data, std::int32_t length,
                    std::uint8_t subtype) {
  // setCharData resets the set to csNative, so the real one goes in afterwards. A text cache or
  // string carries a set of its own, which has to agree with charset_ because readers such as
  // getText take it from there.
  setCharData(ftChar, data, length, subtype);
  charset_ = set;
  if (kind_ == skCache) big()->textCache_.markCharset(set);
  if (kind_ == skString && held_.string) held_.string->markCharset(set);
}

void fval::setString(const shortstr& text, std::uint8_t subtype) {
  setChars(text.charset(), text.data(), text.length(), subtype);
}

void fval::setEmptyString(std::uint8_t subtype) {
  setCharData(ftChar, nullptr, 0, subtype);
  charset_ = 0;
}

void fval::setEmptyChars(std::int32_t type, std::uint8_t subtype) {
  setCharData(type, nullptr, 0, subtype);
}

void fval::setHandle(std::int32_t type, memhandle& h, bool owns, std::uint8_t subtype) {
  memblock* b = h.block();
  // The value already holds this very block, so only the ownership can change. Going on to
  // freeStorage would free an owned block that h still refers to.
  if (kind_ == skHandle && b != nullptr && handle_ == b) {
    if (owns && !owns_) h.takeBlock();
    if (!owns && owns_) {
      // The caller keeps its handle, so the value borrows from now on.
    }
    owns_ = owns ? 1 : 0;
    return;
  }
  freeStorage();
  clearCaches();
  type_ = type;
  subtype_ = subtype == noSubtype ? 0 : subtype;
  charset_ = csNative;
  kind_ = skHandle;
  // When the value is to own the block, h gives it up and will not free it. Otherwise both point
  // to one block, and h has to keep it alive for as long as the value uses it.
  if (owns) {
    handle_ = h.takeBlock();
    owns_ = handle_ ? 1 : 0;
  } else {
    handle_ = b;
    owns_ = 0;
  }
}

void fval::setTextHandle(std::uint8_t set, memhandle& h, bool owns, std::uint8_t subtype) {
  setHandle(ftChar, h, owns, subtype);
  charset_ = set;
}

void fval::borrowString(shortstr& text, std::uint8_t subtype) {
  freeStorage();
  clearCaches();
  type_ = ftChar;
  subtype_ = subtype == noSubtype ? 0 : subtype;
  charset_ = text.charset();
  kind_ = skString;
  // Only the address is kept, so the string must outlive its use here. With owns_ at 0,
  // setCharData makes new storage instead of writing into the caller's string, and appendChars
  // makes its own copy first.
  held_.string = &text;
  owns_ = 0;
}

void fval::setSearchText(const frefscope& scope, int kind, const std::uint8_t* data,
                         std::int32_t length) {
  memhandle printed;
  // The printed text arrives in a local handle whose block then passes to the value, so the text
  // is not copied and the handle has nothing left to free on return.
  services().parameters->printByKind(scope, kind, data, length, printed);
  setTextHandle(csAnsi, printed, true, 0);
}

// ---------------------------------------------------------------------------------
// Text

void fval::getText(const std::uint8_t*& data, std::int32_t& length, std::uint8_t& set,
                   bool zeroEmpty) {
  if (type_ == ftChar) {
    charData(data, length);
    set = charset_;
    return;
  }
  // A large value keeps its type and data and puts the rendering in its cache, so repeated calls
  // cost nothing. A plain value has nowhere to keep a rendering and is converted for good: after
  // this call its type is ftChar. A cache that is already valid is returned as it stands, whatever
  // zeroEmpty says.
  if (large_) {
    cachedfval* c = big();
    if (!c->textValid_) {
      // The cache may be where the data itself lives (skCache). The data has to move elsewhere
      // before the rendering overwrites it.
      moveDataOutOfCache();
      shortstr text(255);
      toText(text, zeroEmpty);
      c->textCache_.assign(text);
      c->textValid_ = 1;
    }
    data = c->textCache_.data();
    length = c->textCache_.length();
    set = c->textCache_.charset();
    return;
  }
  convertTo(ftChar, noSubtype);
  charData(data, length);
  set = charset_;
}

void fval::getChars(std::uint8_t set, const std::uint8_t*& data, std::int32_t& length) {
  setCharset(set);
  charData(data, length);
}

memblock* fval::getCharsHandle(std::uint8_t set, memhandle* take) {
  setCharset(set);
  return toHandleCopy(take);
}

memblock* fval::getTextHandle(memhandle* take, std::uint8_t& set) {
  // Text already in a block is handed out directly. Other values are rendered and copied into a
  // new block with a zero byte after the text; that byte is not counted in used, which is why the
  // block is one larger than the text.
  if (!(type_ == ftChar && kind_ == skHandle && handle_ != nullptr)) {
    const std::uint8_t* p;
    std::int32_t n;
    std::uint8_t textSet;
    getText(p, n, textSet);
    memblock* b = newValueBlock(n + 1);
    if (n > 0) std::memcpy(b->data, p, static_cast<std::size_t>(n));
    b->data[n] = 0;
    b->used = n;
    // Read after getText, which may have turned a plain value into text. A large value that is not
    // text keeps its type until here, and its subtype means nothing for text, so it becomes 0.
    const std::uint8_t sub = type_ == ftChar ? subtype_ : 0;
    freeStorage();
    clearTextCacheValid();
    type_ = ftChar;
    subtype_ = sub;
    charset_ = textSet;
    handle_ = b;
    kind_ = skHandle;
    owns_ = 1;
  }
  set = charset_;
  return takeHandle(take);
}

memblock* fval::toHandleCopy(memhandle* take) {
  if (kind_ != skHandle) {
    const std::uint8_t* p;
    std::int32_t n;
    charData(p, n);
    // Tested again because charData turns a held object into an owned block by itself. Making
    // another block then would only copy the same bytes twice.
    if (kind_ != skHandle) {
      memblock* b = newValueBlock(n + 4);
      if (n > 0) std::memcpy(b->data, p, static_cast<std::size_t>(n));
      b->used = n;
      releaseObjectOnly();
      forgetObject();
      handle_ = b;
      kind_ = skHandle;
      owns_ = 1;
      clearTextCacheValid();
    }
  }
  return takeHandle(take);
}

memblock* fval::takeHandle(memhandle* take) {
  if (kind_ != skHandle) return nullptr;
  // With no receiver the caller just looks at the value's block and must not free it. With one, an
  // owned block passes to the receiver and the value goes on using it as a borrower, so the
  // receiver has to outlive that use. A block the value merely borrows cannot be given away, so
  // the receiver gets a copy.
  if (take == nullptr) return handle_;
  if (owns_) {
    take->adoptBlock(handle_);
    owns_ = 0;
  } else {
    take->adoptBlock(copyValueBlock(handle_));
  }
  return take->block();
}

shortstr* fval::heldShortString() {
  if (kind_ == skCache && type_ == ftChar && large_) return &big()->textCache_;
  if (large_ && big()->textValid_) return &big()->textCache_;
  if (kind_ == skString && type_ == ftChar && held_.string != nullptr) return held_.string;
  return nullptr;
}

shortstr* fval::asShortString(bool zeroEmpty) {
  if (shortstr* s = heldShortString()) return s;
  if (large_) {
    cachedfval* c = big();
    if (type_ == ftChar) {
      const std::uint8_t* p;
      std::int32_t n;
      charData(p, n);
      // A text that fits is moved into the cache and becomes its data there. setCharData resets
      // the character set, so it is saved, put back and also marked on the cache.
      if (n <= textCacheCapacity) {
        const std::uint8_t set = charset_;
        setCharData(ftChar, p, n, subtype_);
        charset_ = set;
        c->textCache_.markCharset(set);
      } else {
        // A long text stays where it is; the cache gets its first 255 bytes.
        c->textCache_.assignBuffer(p, textCacheCapacity, charset_);
      }
      return &c->textCache_;
    }
    const std::uint8_t* p;
    std::int32_t n;
    std::uint8_t set;
    getText(p, n, set, zeroEmpty);
    return &c->textCache_;
  }
  if (type_ != ftChar) convertTo(ftChar, noSubtype);
  if (kind_ == skString && held_.string != nullptr) return held_.string;
  const std::uint8_t* p;
  std::int32_t n;
  charData(p, n);
  // Without a cache the value itself becomes the string. A text of 300 bytes keeps its first 255
  // and loses the rest, unlike a large value, whose long text stays whole. The string is built
  // before freeStorage because p points into the old storage.
  shortstr* s = memNew<shortstr>(textCacheCapacity, p, n > textCacheCapacity ? textCacheCapacity : n,
                                 charset_);
  freeStorage();
  held_.string = s;
  kind_ = skString;
  owns_ = 1;
  return s;
}

std::int32_t fval::copyChars(std::int32_t n, std::uint8_t* destination) {
  const std::uint8_t* p;
  std::int32_t length;
  charData(p, length);
  if (n > length) n = length;
  if (n <= 0 || destination == nullptr) return 0;
  std::memcpy(destination, p, static_cast<std::size_t>(n));
  return n;
}

// Works like copyChars but on the text form, so a plain value that is not text is converted by the
// call. The return value is the number of bytes copied; no terminating zero is added.
std::int32_t fval::copyTextOut(std::int32_t n, std::uint8_t* destination) {
  const std::uint8_t* p;
  std::int32_t length;
  std::uint8_t set;
  getText(p, length, set);
  if (n > length) n = length;
  if (n <= 0 || destination == nullptr) return 0;
  std::memcpy(destination, p, static_cast<std::size_t>(n));
  return n;
}

std::uint8_t* fval::ownCharData(std::int32_t& length) {
  // Row columns and unowned storage belong to someone else, so writing there would change data
  // outside this value. The comparison relies on the order of the storage kinds: those from
  // skHandle upward are the ones for which owns_ matters.
  if (kind_ == skColumn || (kind_ >= skHandle && !owns_)) {
    const std::uint8_t set = charset_;
    makeOwned();
    charset_ = set;
  }
  const std::uint8_t* p;
  charData(p, length);
  // The bytes now belong to this value (its payload, text cache or owned storage).
  return const_cast<std::uint8_t*>(p);
}

bool fval::setCharset(std::uint8_t set, bool) {
  // Packed bytes are not text in one set, so they are just relabelled and not re-encoded. An empty
  // text below is treated the same way, as it has nothing to convert.
  if (type_ == ftPacked) {
    charset_ = set;
    return true;
  }
  if (type_ != ftChar && !convertTo(ftChar, noSubtype)) return false;
  if (charset_ == set) return true;
  const std::uint8_t* p;
  std::int32_t n;
  charData(p, n);
  if (n == 0) {
    charset_ = set;
    return true;
  }
  // Re-encoding works in place, so the bytes must be the value's own.
  std::uint8_t* own = ownCharData(n);
  std::uint8_t* out;
  int outLength;
  // The conversion overwrites the bytes where they lie, and outLength is not used afterwards, so
  // it has to keep the length. If it fails, charset_ keeps its old value.
  if (!charsetConvert(charset_, own, n, set, &out, &outLength, nullptr, true)) return false;
  charset_ = set;
  if (kind_ == skCache) big()->textCache_.markCharset(set);
  if (kind_ == skString && held_.string) held_.string->markCharset(set);
  return true;
}

// ---------------------------------------------------------------------------------
// Conversion

bool fval::convertTo(std::int32_t type, std::uint8_t subtype) {
  const std::uint8_t given = subtype == noSubtype ? 0 : subtype;
  // A null value stays null and just takes on the new type, so nothing is read or rendered.
  if (kind_ == skNull) {
    type_ = type == 127 ? ftChar : type;
    subtype_ = given;
    return true;
  }
  // For types with no conversion of their own: the old data is dropped and the value is left empty
  // with the new type. Asking for the type it already has changes nothing.
  auto generic = [&]() {
    if (type_ != type) {
      freeStorage();
      clearCaches();
      type_ = type;
      subtype_ = given;
      charset_ = csNative;
    }
    return true;
  };
  // An empty value becomes an empty one of type t; a value of type t keeps what it
  // holds and takes the subtype asked for, if any. False: it needs a real conversion.
  auto emptyOrAlready = [&](std::int32_t t) {
    if (type_ == ftEmpty) {
      setTypeEmpty(t, given);
      return true;
    }
    if (type_ == t) {
      if (subtype != noSubtype) subtype_ = subtype;
      return true;
    }
    return false;
  };
  switch (type) {
    // Asking for the empty type is accepted and leaves the value, including its data, as it is.
    case ftEmpty:
      return true;
    case ftChar: {
      if (type_ == ftChar) {
        if (subtype != noSubtype) subtype_ = subtype;
        return true;
      }
      // The cached rendering becomes the data itself. The old storage is freed unless it is the
      // cache, and nothing is rendered again.
      if (large_ && big()->textValid_) {
        if (kind_ != skCache) freeStorage();
        type_ = ftChar;
        subtype_ = given;
        kind_ = skCache;
        charset_ = big()->textCache_.charset();
        return true;
      }
      if (type_ == ftEmpty) {
        setTypeEmpty(ftChar, given);
        return true;
      }
      // Packed bytes are kept exactly and merely declared to be native text. A cached rendering of
      // them no longer counts.
      if (type_ == ftPacked) {
        type_ = ftChar;
        subtype_ = 0;
        charset_ = csNative;
        clearTextCacheValid();
        if (kind_ == skCache && large_) big()->textCache_.markCharset(csNative);
        return true;
      }
      shortstr text(255);
      toText(text, false);
      setString(text, given);
      return true;
    }
    case ftBoolean: {
      if (emptyOrAlready(ftBoolean)) return true;
      bool ok;
      // The result of the conversion is true even when the text is no known word; the value then
      // holds boolUnknown. Callers that need to tell the difference use getBoolean and its ok.
      const std::int16_t state = getBoolean(ok);
      setBoolean(state, 0);
      return true;
    }
    case ftDate: {
      const std::uint8_t dateSubtype = subtype == noSubtype ? defaultDateSubtype : subtype;
      if (type_ == ftEmpty) {
        setTypeEmpty(ftDate, dateSubtype);
        return true;
      }
      if (type_ == ftDate) {
        // With no subtype given, a date goes back to the default one here, whereas the other types
        // keep the subtype they have.
        subtype_ = dateSubtype;
        return true;
      }
      daterec d;
      bool ok;
      getDate(d, dateSubtype, ok);
      // The value becomes a date even when the source could not be read; the return value is what
      // tells the caller.
      setDate(d, dateSubtype);
      return ok;
    }
    // A request for ftSequence also produces an ftInteger. Text that is no number becomes 0, and
    // the return value is still true.
    case ftSequence:
    case ftInteger: {
      if (emptyOrAlready(ftInteger)) return true;
      bool ok;
      const std::int32_t v = toInteger(ok);
      setInteger(v);
      subtype_ = given;
      return true;
    }
    case ftNumber:
      return convertToNumber(subtype);
    case ftBinary:
    case ftObject:
      if (type_ == type || type_ == ftPacked) return true;
      return generic();
    case ftPacked:
      return true;
    case ftList: {
      if (type_ == ftItemRef && kind_ == skItem && held_.item != nullptr &&
          held_.item->kind() == 57) {
        engineList* source = nullptr;
        std::int32_t line = 0, column = 0;
        if (held_.item->listOf(source, line, column) && source != nullptr) {
          // The list belongs to the item's side, so it is duplicated before setList replaces the
          // item in this value. The engineOwned wrapper frees the copy if setting the line or mode
          // raises.
          engineOwned<engineList> copy(source->duplicate());
          copy->setCurrentLine(line);
          copy->setListMode(true);
          setList(copy.release(), true, true);
        }
      }
      if (type_ == ftList || type_ == ftPacked) {
        getList({.singleRow = subtype == 1});
        return true;
      }
      return generic();
    }
    default:
      return generic();
  }
}

bool fval::convertToNumber(std::uint8_t decimals) {
  if (kind_ == skNull) {
    type_ = ftNumber;
    subtype_ = decimals == noSubtype ? 0 : decimals;
    return true;
  }
  if (type_ == ftEmpty) {
    setTypeEmpty(ftInteger, 0);
    return true;
  }
  if (type_ == ftNumber || type_ == ftInteger) {
    // The stored number is not rounded; the subtype merely says how many decimals are wanted.
    // 3.14159 asked for with 2 decimals keeps its full value.
    if (decimals != noSubtype) subtype_ = decimals;
    return true;
  }
  bool ok = true;
  if (type_ == ftBoolean || type_ == ftItemCode) {
    setInteger(toInteger(ok));
    return true;
  }
  // Whole numbers in text become integers when no decimals are asked for: "42" gives the integer
  // 42. The same text asked for with 2 decimals skips this part and becomes an ftNumber with
  // subtype 2.
  if (type_ == ftChar && (decimals == 0 || decimals == noSubtype)) {
    const std::uint8_t* p;
    std::int32_t n;
    charData(p, n);
    if (n == 0) {
      setInteger(0);
      return true;
    }
    if (n == 1 && p[0] >= '0' && p[0] <= '9') {
      setInteger(p[0] - '0');
      return true;
    }
    shortstr text(255);
    std::int32_t v;
    if (parserText(p, n, charset_, text) && textToInteger(text, v)) {
      setInteger(v);
      return true;
    }
  }
  double x;
  int reported;
  getNumber(x, reported, ok);
  setNumber(x, decimals == noSubtype ? reported : decimals);
  return ok;
}

void fval::toText(shortstr& out, bool zeroEmpty) {
  // A valid rendering is reused as it is, so zeroEmpty has no effect in this case. When the cache
  // is also the data, charset_ is the set that counts.
  if (large_ && big()->textValid_) {
    out.assign(big()->textCache_);
    if (kind_ == skCache) out.markCharset(charset_);
    return;
  }
  out.setLength(0);
  out.markCharset(csNative);
  switch (type_) {
    case ftChar: {
      out.markCharset(charset_);
      if (kind_ == skNone || kind_ == skNull) return;
      const std::uint8_t* p;
      std::int32_t n;
      charData(p, n);
      // Text longer than out is cut to its capacity without notice; callers that need the whole
      // text use charData or getText.
      out.assignBuffer(p, n > out.capacity() ? out.capacity() : n, charset_);
      return;
    }
    case ftBoolean: {
      // An unknown state, or a boolean that is not stored inline, leaves out empty; just the two
      // definite states have a word.
      const std::int16_t state = kind_ == skInline ? inlineInt16() : 0;
      if (state == boolTrue || state == boolFalse) {
        shortstr word(255);
        services().values->localisedItem(state == boolTrue ? locYes : locNo, word, true);
        out.assign(word);
      }
      return;
    }
    case ftDate: {
      daterec d;
      if (kind_ == skHandle) handleToInline();
      if (kind_ == skInline) d = inlineDate();
      dateFormat::format(d, getDateFormat(subtype_), out);
      return;
    }
    case ftNumber: {
      double x;
      int decimals;
      bool ok;
      getNumber(x, decimals, ok);
      if (zeroEmpty && x == 0) return;
      numberToText(x, subtype_ & 0x1f, services().values->significantDigits(), out);
      return;
    }
    case ftInteger: {
      const std::int32_t v = getInteger();
      if (zeroEmpty && v == 0) return;
      // The low five bits of the subtype hold the decimals, so 0x22 & 0x1f gives 2. An integer
      // with decimals goes through the number formatter, one without through the plain integer
      // form.
      const int decimals = subtype_ == noSubtype ? 0 : subtype_ & 0x1f;
      if (decimals != 0)
        numberToText(v, decimals, services().values->significantDigits(), out);
      else
        integerToText(v, out);
      return;
    }
    case ftItemRef: {
      const bool bound = kind_ == skItem && held_.item != nullptr && !held_.item->isOrphan();
      out.assignCString(bound ? "1" : "0", csNeutral);
      return;
    }
    case ftItemCode: {
      if (kind_ == skHandle) handleToInline();
      services().values->itemValueText(kind_ == skInline ? inlineInt32() : 0, out);
      return;
    }
    default:
      return;
  }
}

std::int32_t fval::toInteger(bool& ok) {
  ok = true;
  // The value's bytes read as the text of a number.
  auto fromText = [&]() -> std::int32_t {
    const std::uint8_t* p;
    std::int32_t n;
    charData(p, n);
    // Empty text is 0 and counts as a success. A single digit is taken straight from its code, '7'
    // - '0' being 7. Longer text is tried as an integer and then as a number with decimals, which
    // is rounded and clamped; only text that fits neither clears ok.
    if (n == 0) return 0;
    if (n == 1 && p[0] >= '0' && p[0] <= '9') return p[0] - '0';
    shortstr text(255);
    if (parserText(p, n, type_ == ftChar ? charset_ : static_cast<std::uint8_t>(csNative), text)) {
      std::int32_t v;
      if (textToInteger(text, v)) return v;
      double x;
      int decimals;
      if (textToNumber(text, x, decimals)) return numberToInt32(x, ok);
    }
    ok = false;
    return 0;
  };
  switch (type_) {
    case ftChar:
      return fromText();
    case ftBoolean:
      if (kind_ == skHandle) handleToInline();
      return kind_ == skInline && inlineInt16() == boolTrue ? 1 : 0;
    case ftDate: {
      double x;
      int decimals;
      getNumber(x, decimals, ok);
      return numberToInt32(x, ok);
    }
    case ftNumber: {
      if (kind_ == skHandle) handleToInline();
      if (kind_ != skInline) return 0;
      return numberToInt32(inlineDouble(), ok);
    }
    case ftInteger:
    case ftSequence:
      // Inline, empty, null and handle kinds are getInteger's own; any other kind (a
      // record-buffer column read on demand, text held in a cache or string) holds
      // the integer's text. Never hand those back to getInteger, which asks here.
      if (kind_ == skInline || kind_ == skNone || kind_ == skNull || kind_ == skHandle)
        return getInteger();
      return fromText();
    case ftItemRef:
      return kind_ == skItem && held_.item != nullptr && !held_.item->isOrphan() ? 1 : 0;
    case ftItemCode:
      if (kind_ == skHandle) handleToInline();
      return services().values->itemCode(kind_ == skInline ? inlineInt32() : 0);
    default:
      // Types with no number of their own answer whether they hold bytes: 1 for a block that is
      // not empty, otherwise 0.
      return kind_ == skHandle && handle_ != nullptr && handle_->used > 0 ? 1 : 0;
  }
}

void fval::getNumber(double& value, int& decimals, bool& ok) {
  value = 0;
  decimals = 0;
  ok = true;
  switch (type_) {
    case ftChar: {
      const std::uint8_t* p;
      std::int32_t n;
      charData(p, n);
      if (n == 0) return;
      shortstr text(255);
      if (!parserText(p, n, charset_, text) || !textToNumber(text, value, decimals)) {
        // A parser that fails may have written something already, so both results are put back to
        // 0.
        value = 0;
        decimals = 0;
        ok = false;
      }
      return;
    }
    case ftBoolean:
      // Values can arrive as bytes in a block. handleToInline brings them into the payload first,
      // because the inline readers look only there; a value that is still not inline afterwards
      // counts as false.
      if (kind_ == skHandle) handleToInline();
      value = kind_ == skInline && inlineInt16() == boolTrue ? 1.0 : 0.0;
      return;
    case ftDate: {
      if (kind_ == skHandle) handleToInline();
      daterec d;
      if (kind_ == skInline) d = inlineDate();
      value = dateToNumber(d, getDateFormat(subtype_));
      return;
    }
    case ftNumber:
      if (kind_ == skHandle) handleToInline();
      decimals = subtype_ == noSubtype ? 0 : subtype_ & 0x1f;
      if (kind_ == skInline) value = inlineDouble();
      return;
    case ftInteger:
    case ftSequence:
      value = getInteger();
      return;
    case ftItemCode:
      if (kind_ == skHandle) handleToInline();
      value = services().values->itemCode(kind_ == skInline ? inlineInt32() : 0);
      return;
    default:
      // toInteger calls back into getNumber for dates alone, and dates are handled above, so the
      // two methods cannot call each other without end.
      value = toInteger(ok);
      return;
  }
}

std::int16_t fval::getBoolean(bool& ok) {
  ok = true;
  switch (type_) {
    case ftChar: {
      const std::uint8_t* p;
      std::int32_t n;
      charData(p, n);
      std::int16_t state;
      ok = textToBoolean(charset_, p, n, state);
      return state;
    }
    case ftBoolean:
      if (kind_ == skHandle) handleToInline();
      return kind_ == skInline ? inlineInt16() : static_cast<std::int16_t>(boolUnknown);
    case ftNumber: {
      double x;
      int decimals;
      getNumber(x, decimals, ok);
      return numberSign(x, 0) == 0 ? boolFalse : boolTrue;
    }
    default:
      // Other types go by their integer form: zero is false and anything else is true. Text does
      // not come this way, since it is matched against the words for yes and no.
      return toInteger(ok) == 0 ? boolFalse : boolTrue;
  }
}

void fval::getDate(daterec& out, int subtype, bool& ok) {
  out.clear();
  ok = true;
  if (type_ == ftChar) {
    const std::uint8_t* p;
    std::int32_t n;
    charData(p, n);
    ok = dateFormat::parse(p, n, charset_, subtype, getDateFormat(subtype), out);
    return;
  }
  if (type_ == ftDate) {
    if (kind_ == skHandle) handleToInline();
    if (kind_ == skInline) out = inlineDate();
    return;
  }
  // Other types pass through their number, which is read with the format of the requested subtype.
  // A value that is already a date is returned above as it is, without regard to the subtype asked
  // for.
  double x;
  int decimals;
  getNumber(x, decimals, ok);
  numberToDate(x, getDateFormat(subtype), out);
}

void fval::numberFromText() {
  if (type_ != ftChar) return;
  const std::uint8_t* p;
  std::int32_t n;
  charData(p, n);
  shortstr text(255);
  const bool fits = parserText(p, n, charset_, text);
  std::int32_t v = 0;
  if (n == 0 || (n == 1 && p[0] >= '0' && p[0] <= '9') || (fits && textToInteger(text, v))) {
    // When the text is a single digit the condition above stops before textToInteger runs, so v is
    // still 0 and has to be set here.
    if (n == 1 && p[0] >= '0' && p[0] <= '9') v = p[0] - '0';
    setInteger(n == 0 ? 0 : v);
    return;
  }
  double x = 0;
  int decimals = 0;
  // Unreadable text ends as the number 0 with floating decimals. There is no error result, so
  // callers who must know use getNumber.
  if (!fits || !textToNumber(text, x, decimals)) x = 0;
  setNumber(x, floatingDecimals);
}

// ---------------------------------------------------------------------------------
// Comparison and search

int fval::compare(fval& other) {
  const std::int32_t ta = type_ == ftSequence ? ftInteger : type_;
  const std::int32_t tb = other.type_ == ftSequence ? ftInteger : other.type_;
  if (ta == ftInteger && tb == ftInteger) {
    const std::int32_t a = getInteger(), b = other.getInteger();
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  const bool cachedA = ta != ftChar && large_ && big()->textValid_;
  const bool cachedB = tb != ftChar && other.large_ && other.big()->textValid_;
  const std::int32_t ea = cachedA ? ftChar : ta;
  const std::int32_t eb = cachedB ? ftChar : tb;
  if ((ea == ftChar && eb != ftNumber && eb != ftInteger) ||
      (eb == ftChar && ea != ftNumber && ea != ftInteger)) {
    textView a(*this), b(other);
    // Within one set a byte comparison is enough. Differing sets need charsetCompare, as the same
    // letter may have different codes.
    if (a.charset == b.charset) return compareBytes(a.data, a.length, b.data, b.length);
    return charsetCompare(a.charset, a.data, a.length, b.charset, b.data, b.length, false);
  }
  if (ta == ftDate && tb == ftDate) {
    // Both dates are turned into numbers with one format that contains the parts of both, since
    // numbers made with different formats would not be on one scale. Large values also keep this
    // joined format after the comparison.
    shortstr joined(compiledFormatCapacity, getDateFormat(subtype_));
    const std::uint8_t parts =
        dateFormat::parts(joined) | dateFormat::parts(other.getDateFormat(other.subtype_));
    dateFormat::setParts(joined, parts);
    if (large_) big()->setDateFormat(joined);
    if (other.large_) other.big()->setDateFormat(joined);
    daterec da, db;
    if (kind_ == skHandle) handleToInline();
    if (other.kind_ == skHandle) other.handleToInline();
    if (kind_ == skInline) da = inlineDate();
    if (other.kind_ == skInline) db = other.inlineDate();
    return numberSign(dateToNumber(da, joined) - dateToNumber(db, joined), 0);
  }
  if (ta == ftItemRef && tb == ftItemRef) {
    tqiItem* a = getItemRef(false, true);
    tqiItem* b = other.getItemRef(false, true);
    if (a == nullptr && b == nullptr) return 0;
    // When one item is missing the result only says that the two differ; it is 1 whichever side
    // lacks it, so it gives no order.
    if (a == nullptr || b == nullptr) return 1;
    if (a->sameAs(*b)) return 0;
    if (a->isOrphan()) return -1;
    if (b->isOrphan()) return 1;
    return a->ident() < b->ident() ? -1 : (a->ident() > b->ident() ? 1 : 0);
  }
  double a, b;
  int da, db;
  bool ok;
  // Text that is not a number counts as 0 here, because ok is not looked at. The text "10" against
  // an integer 9 with no cached text is compared as 10 - 9, so it sorts above, where a byte
  // comparison would put '1' before '9'. The larger number of decimals is passed on to numberSign.
  getNumber(a, da, ok);
  other.getNumber(b, db, ok);
  return numberSign(a - b, da > db ? da : db);
}

int fval::compareChars(fval& other, bool ignoreCase) {
  textView a(*this), b(other);
  return charsetCompare(a.charset, a.data, a.length, b.charset, b.data, b.length, ignoreCase);
}

int fval::compareString(const shortstr& text, bool ignoreCase) {
  textView a(*this);
  return charsetCompare(a.charset, a.data, a.length, text.charset(), text.data(), text.length(),
                        ignoreCase);
}

int fval::findChars(const std::uint8_t* data, std::int32_t length, std::uint8_t set) {
  if (type_ != ftChar) convertTo(ftChar, noSubtype);
  if (length <= 0 || data == nullptr) return 0;
  convbuf scratch;
  const std::uint8_t* needle = data;
  int needleLength = length;
  // The searched text is converted into the value's set and not the reverse, so the value keeps
  // its own bytes. Text that has no form in that set cannot occur in the value, hence 0. A value
  // of another type has already become text at this point.
  if (set != charset_ &&
      !charsetConvert(set, data, length, charset_, &needle, &needleLength, scratch))
    return 0;
  const std::uint8_t* p;
  std::int32_t n;
  charData(p, n);
  return findBytes(p, n, needle, needleLength, false, charset_);
}

int fval::findValue(fval& other) {
  textView b(other);
  if (b.length == 0) return 0;
  // The other's text may live in a temporary of the view; copy it before this value
  // changes (other may be this value).
  scratchBytes copy(b.length);
  std::memcpy(copy.p, b.data, static_cast<std::size_t>(b.length));
  return findChars(copy.p, b.length, b.charset);
}

int fval::findChar(std::uint8_t c, std::uint8_t set) { return findChars(&c, 1, set); }

int fval::findString(const shortstr& text) {
  return findChars(text.data(), text.length(), text.charset());
}

bool fval::bytesNotBelow(fval& other, bool lowerBound) {
  textView a(*this), b(other);
  convbuf scratch;
  const std::uint8_t* bp = b.data;
  int bl = b.length;
  if (b.charset != a.charset && bl > 0)
    charsetConvert(b.charset, b.data, b.length, a.charset, &bp, &bl, scratch);
  // Compares position by position and not as an ordering. With lowerBound, "b0" against "a5" fails
  // although "b0" sorts later, because '0' is below '5' in the second place. The upper test is the
  // mirror image and also fails when this text is longer than the bound.
  if (lowerBound) {
    if (a.length == 0 && bl != 0) return false;
    const std::int32_t n = a.length < bl ? a.length : bl;
    for (std::int32_t i = 0; i < n; ++i)
      if (a.data[i] < bp[i]) return false;
    return true;
  }
  if (a.length > bl) return false;
  for (std::int32_t i = 0; i < a.length; ++i)
    if (a.data[i] > bp[i]) return false;
  return true;
}

bool fval::isNullWord() {
  static shortstr nullWordText(15);
  static bool loaded = false;
  // The word is loaded on the first call and kept for later ones. A match needs the same length as
  // well as the same letters without regard to case, so a text that merely starts with the word
  // does not count.
  if (!loaded) {
    loadResString(txtNullWord, nullWordText);
    loaded = true;
  }
  if (type_ != ftChar) return false;
  const std::uint8_t* p;
  std::int32_t n;
  charData(p, n);
  if (n != nullWordText.length()) return false;
  return charsetCompare(charset_, p, n, nullWordText.charset(), nullWordText.data(),
                        nullWordText.length(), true) == 0;
}

// ---------------------------------------------------------------------------------
// Text edits

void fval::appendChars(const std::uint8_t* data, std::int32_t length, std::uint8_t set) {
  if (length <= 0 || data == nullptr) return;
  // Nothing is there to extend, so the value simply takes the bytes together with their character
  // set.
  if (kind_ == skNull || isEmpty()) {
    setChars(set, data, length, type_ == ftChar ? subtype_ : 0);
    return;
  }
  // Stage the incoming bytes (they may be this value's own) and bring them into the
  // value's set: a neutral value takes the text's set, a value of set 1 or 2 keeps its
  // set and the text is converted.
  convbuf staged;
  std::uint8_t* in = staged.reserve(length);
  std::memcpy(in, data, static_cast<std::size_t>(length));
  if (type_ != ftChar) convertTo(ftChar, noSubtype);
  // A value that was not empty may still render as an empty text, for example an unknown boolean.
  // It then takes the new bytes and their set as a fresh value would.
  if (dataLength() == 0) {
    setChars(set, in, length, subtype_);
    return;
  }
  if (set != charset_) {
    if (charset_ == csNeutral && charsetIsText(set)) {
      setCharset(set);
    } else if (set != csNeutral) {
      std::uint8_t* out;
      int outLength;
      // Converts the staged copy in place, after which the code goes on using in and length, so
      // the conversion has to keep the length. If it fails, the method returns with nothing
      // appended.
      if (!charsetConvert(set, in, length, charset_, &out, &outLength, nullptr, true)) return;
    }
  }
  if (kind_ == skColumn || (kind_ >= skHandle && !owns_)) {
    const std::uint8_t old = charset_;
    makeOwned();
    charset_ = old;
  }
  const std::int32_t current = dataLength();
  // Added in 64 bits, since two valid 32-bit lengths can overflow together. Once past the check,
  // total fits the casts below.
  const std::int64_t total = static_cast<std::int64_t>(current) + length;
  if (total > maxValueLength) raiseOutOfMemory();
  clearTextCacheValid();
  if (total <= textCacheCapacity && kind_ == skCache && large_) {
    big()->textCache_.markCharset(charset_);
    big()->textCache_.appendBuffer(in, length, charset_);
    big()->textValid_ = 1;
    return;
  }
  if (total <= textCacheCapacity && kind_ == skString && owns_ && held_.string) {
    shortstr* s = held_.string;
    s->markCharset(charset_);
    s->appendBuffer(in, length, charset_);
    return;
  }
  if (kind_ == skHandle && owns_ && handle_ != nullptr) {
    // Growing may move the block, which is harmless to the source: in is a staged copy and does
    // not lie in the block, even when a value is appended to itself.
    if (handle_->capacity < total) growValueBlock(handle_, static_cast<std::int32_t>(total));
    std::memcpy(handle_->data + current, in, static_cast<std::size_t>(length));
    handle_->used = static_cast<std::int32_t>(total);
    return;
  }
  // Reached when the present storage cannot hold the result, as when 200 cached bytes gain 100 and
  // the 300 exceed the cache. The old bytes are copied into the new block before their storage is
  // released, because p points into it.
  const std::uint8_t* p;
  std::int32_t n;
  charData(p, n);
  memblock* b = newValueBlock(static_cast<std::int32_t>(total));
  if (n > 0) std::memcpy(b->data, p, static_cast<std::size_t>(n));
  std::memcpy(b->data + n, in, static_cast<std::size_t>(length));
  b->used = static_cast<std::int32_t>(total);
  releaseObjectOnly();
  forgetObject();
  handle_ = b;
  kind_ = skHandle;
  owns_ = 1;
}

void fval::appendValue(fval& other) {
  textView b(other);
  if (b.length == 0) return;
  // The copy is needed because other may be this value, whose storage changes during the append.
  scratchBytes copy(b.length);
  std::memcpy(copy.p, b.data, static_cast<std::size_t>(b.length));
  appendChars(copy.p, b.length, b.charset);
}

void fval::midChars(std::int32_t start, std::int32_t count) {
  if (type_ != ftChar) convertTo(ftChar, noSubtype);
  const std::uint8_t* p;
  std::int32_t n;
  charData(p, n);
  const std::uint8_t set = charset_;
  const std::uint8_t sub = subtype_;
  // A start outside the text, or a count below 1, gives an empty text and not an error. Type,
  // subtype and character set stay the same in either case.
  if (start < 1 || count < 1 || start > n) {
    setCharData(ftChar, nullptr, 0, sub);
  } else {
    // Limits the count to what is left, so a large count means "to the end". For "hello" with
    // start 4 and count 10, left is 5 - 4 + 1 = 2 and the result is "lo".
    const std::int64_t left = static_cast<std::int64_t>(n) - start + 1;
    const std::int32_t keep = count < left ? count : static_cast<std::int32_t>(left);
    setCharData(ftChar, p + start - 1, keep, sub);
  }
  charset_ = set;
  if (kind_ == skCache) big()->textCache_.markCharset(set);
  if (kind_ == skString && held_.string) held_.string->markCharset(set);
}

namespace {

// Brings text of set `from` into set `to` (a neutral text is taken as it is); false
// when no conversion exists.
bool textInSet(const std::uint8_t* p, int n, std::uint8_t from, std::uint8_t to,
               const std::uint8_t*& out, int& outLength, convbuf& scratch) {
  // Without a conversion out is the caller's own pointer; with one it may lie in scratch. Both p
  // and scratch must therefore live as long as out is used.
  out = p;
  outLength = n;
  if (from == to || from == csNeutral || n == 0) return true;
  return charsetConvert(from, p, n, to, &out, &outLength, scratch);
}

}  // namespace

void fval::insertString(std::int32_t position, const shortstr& text) {
  if (type_ != ftChar) convertTo(ftChar, noSubtype);
  if (text.empty()) return;
  if (dataLength() == 0) {
    setString(text, subtype_);
    return;
  }
  // A neutral value takes the set of the inserted text. This has to come before the text is
  // converted and before charData, as both depend on the value's final set.
  if (charset_ == csNeutral && charsetIsText(text.charset()) && text.charset() != csNeutral)
    setCharset(text.charset());
  convbuf scratch;
  const std::uint8_t* ins;
  int insLength;
  if (!textInSet(text.data(), text.length(), text.charset(), charset_, ins, insLength, scratch))
    return;
  const std::uint8_t* p;
  std::int32_t n;
  charData(p, n);
  // A position outside the text is moved to the nearest end: anything below 1 inserts in front,
  // anything past n + 1 appends.
  if (position < 1) position = 1;
  if (position > n + 1) position = n + 1;
  scratchBytes out(static_cast<std::int64_t>(n) + insLength);
  // The result is put together in separate scratch from three pieces. "XY" inserted at position 3
  // of "abcd" has 2 bytes before it and gives "ab", "XY", "cd".
  const std::int32_t before = position - 1;
  std::memcpy(out.p, p, static_cast<std::size_t>(before));
  std::memcpy(out.p + before, ins, static_cast<std::size_t>(insLength));
  std::memcpy(out.p + before + insLength, p + before, static_cast<std::size_t>(n - before));
  const std::uint8_t set = charset_;
  setChars(set, out.p, n + insLength, subtype_);
}

bool fval::replaceString(const shortstr& search, const shortstr& replacement, bool ignoreCase) {
  if (type_ != ftChar) convertTo(ftChar, noSubtype);
  if (search.empty()) return false;
  convbuf s1, s2;
  const std::uint8_t *sp, *rp;
  int sl, rl;
  if (!textInSet(search.data(), search.length(), search.charset(), charset_, sp, sl, s1) ||
      !textInSet(replacement.data(), replacement.length(), replacement.charset(), charset_, rp,
                 rl, s2))
    return false;
  const std::uint8_t* p;
  std::int32_t n;
  charData(p, n);
  const std::int32_t at = findBytes(p, n, sp, sl, ignoreCase, charset_);
  // Only the first match is replaced. False means that no replacement was made, but a value of
  // another type has by then become text.
  if (at == 0) return false;
  // For "a-b-c" with "-" replaced by "++", the match is at 2 and total is 5 - 1 + 2 = 6: one byte
  // before it, the two new ones, then the remaining three, "b-c". An empty replacement deletes the
  // match.
  const std::int64_t total = static_cast<std::int64_t>(n) - sl + rl;
  scratchBytes out(total);
  std::memcpy(out.p, p, static_cast<std::size_t>(at - 1));
  if (rl > 0) std::memcpy(out.p + at - 1, rp, static_cast<std::size_t>(rl));
  std::memcpy(out.p + at - 1 + rl, p + at - 1 + sl, static_cast<std::size_t>(n - (at - 1) - sl));
  setChars(charset_, out.p, static_cast<std::int32_t>(total), subtype_);
  return true;
}

void fval::replaceValue(fval& search, fval& replacement, bool all) {
  if (type_ != ftChar) convertTo(ftChar, noSubtype);
  // The views are made after convertTo. If search or replacement is this value, views taken
  // earlier would point to storage the conversion has replaced.
  textView sv(search), rv(replacement);
  if (sv.length == 0) return;
  // When all matches are to be replaced, a replacement that contains a zero byte leaves the text
  // as it is.
  if (all && std::memchr(rv.data, 0, static_cast<std::size_t>(rv.length)) != nullptr) return;
  // Copies first: search or replacement may be this value.
  scratchBytes sCopy(sv.length), rCopy(rv.length);
  std::memcpy(sCopy.p, sv.data, static_cast<std::size_t>(sv.length));
  if (rv.length > 0) std::memcpy(rCopy.p, rv.data, static_cast<std::size_t>(rv.length));
  convbuf s1, s2;
  const std::uint8_t *sp, *rp;
  int sl, rl;
  if (!textInSet(sCopy.p, sv.length, sv.charset, charset_, sp, sl, s1) ||
      !textInSet(rCopy.p, rv.length, rv.charset, charset_, rp, rl, s2))
    return;
  const std::uint8_t* p;
  std::int32_t n;
  charData(p, n);
  // Count the matches, left to right; the replacement is never searched again.
  std::int64_t matches = 0;
  for (std::int32_t i = 0; i + sl <= n;) {
    if (std::memcmp(p + i, sp, static_cast<std::size_t>(sl)) == 0) {
      ++matches;
      if (!all) break;
      // Skipping the whole match keeps matches from overlapping: "aa" occurs 2 times in "aaaa",
      // not 3. With "b" as replacement the total is then 4 + 2 * (1 - 2) = 2, for "bb".
      i += sl;
    } else {
      ++i;
    }
  }
  if (matches == 0) return;
  const std::int64_t total = static_cast<std::int64_t>(n) + matches * (rl - sl);
  scratchBytes out(total);
  std::int64_t o = 0;
  std::int64_t done = 0;
  for (std::int32_t i = 0; i < n;) {
    // Repeats the scan of the counting loop, so it meets the same matches and fills out to exactly
    // total bytes. The two loops must advance in the same way. Without all, matches is 1 and the
    // rest of the text is copied unchanged.
    if (done < matches && i + sl <= n && std::memcmp(p + i, sp, static_cast<std::size_t>(sl)) == 0) {
      if (rl > 0) std::memcpy(out.p + o, rp, static_cast<std::size_t>(rl));
      o += rl;
      i += sl;
      ++done;
    } else {
      out.p[o++] = p[i++];
    }
  }
  setChars(charset_, out.p, static_cast<std::int32_t>(total), subtype_);
}

void fval::appendStyleEscape(std::uint16_t style) {
  // A style is four bytes within the text: the two lead bytes, then the style with its low byte
  // first. Style 0x0102 is written as 27, 7, 2, 1. These bytes count in the length and in
  // positions like other characters.
  const std::uint8_t bytes[4] = {styleEscape, styleCode, static_cast<std::uint8_t>(style & 0xff),
                                 static_cast<std::uint8_t>(style >> 8)};
  appendChars(bytes, 4, csAnsi);
}

void fval::appendStyledString(const shortstr& text, std::uint16_t style) {
  appendStyleEscape(style);
  appendChars(text.data(), text.length(), text.charset());
}

void fval::appendStyledValue(fval& value, std::uint16_t style) {
  // The escape is added before value is read, so if value is this same value its appended text
  // already includes the new escape.
  appendStyleEscape(style);
  appendValue(value);
}

void fval::displayText(int maxLength, shortstr& out, bool& truncated) {
  truncated = false;
  out.setLength(0);
  if (maxLength > out.capacity()) maxLength = out.capacity();
  if (maxLength < 0) maxLength = 0;
  if (kind_ == skNull) {
    loadResString(txtNullValue, out);
    return;
  }
  if (type_ == ftList) {
    engineList* list = getList({.onlyIfData = true});
    if (list != nullptr && list->lineCount() > 0) {
      shortstr count(15);
      integerToText(list->lineCount(), count);
      errorTextWith(txtListLines, {count.view()}, csNeutral, out);
    } else {
      loadResString(list != nullptr && list->columnCount() > 0 ? txtEmptyText : txtEmptyValue, out);
    }
    return;
  }
  const std::uint8_t* p;
  std::int32_t n;
  std::uint8_t set;
  // Asked before the view is made, because reading the text may change how the value is stored. It
  // separates a value with nothing in it from one that holds an empty text.
  const bool wasEmpty = isEmpty();
  textView v(*this);
  p = v.data;
  n = v.length;
  set = v.charset;
  if (n == 0) {
    loadResString(wasEmpty ? txtEmptyValue : txtEmptyText, out);
    return;
  }
  const std::int32_t shown = n > maxLength ? maxLength : n;
  out.assignBuffer(p, shown, set);
  std::uint8_t* d = out.data();
  // Only the copy for display is altered; control bytes, including the lead bytes of style
  // escapes, become blanks.
  for (int k = 0; k < out.length(); ++k)
    if (d[k] < 32) d[k] = ' ';
  if (n > maxLength) {
    // The note gives the full length and comes after the cut text, so out can be longer than
    // maxLength. A 300-byte text with a limit of 20 shows 20 bytes, two blanks and the note with
    // 300, as far as out has room.
    truncated = true;
    shortstr length(15);
    integerToText(n, length);
    shortstr note(255);
    errorTextWith(txtCharacterCount, {length.view()}, csNeutral, note);
    out.appendCString("  ", csNeutral);
    out.append(note);
  }
}

void fval::fromPackedHandle(const packedValue& record) {
  const std::uint8_t* p = record.data ? record.data->data : nullptr;
  std::int32_t n = record.data ? record.data->used : 0;
  // The length is limited to what the block can hold, and a record without data counts as empty.
  // The bytes are copied in both branches below, so the record keeps its block.
  if (record.data && n > record.data->capacity) n = record.data->capacity;
  if (n < 0 || p == nullptr) n = 0;
  const auto size = static_cast<std::int32_t>(inlineLength(record.type));
  switch (record.type) {
    case ftBoolean: case ftDate: case ftNumber: case ftInteger: case ftSequence: case ftItemCode: {
      setInline(record.type, record.subtype);
      // At most the inline size of the type is copied, so a record that is too long cannot overrun
      // the payload. payload_ stands in for a null source because memcpy must not be given a null
      // pointer, even for 0 bytes.
      std::memcpy(payload_, p ? p : payload_, static_cast<std::size_t>(n < size ? n : size));
      return;
    }
    default:
      setCharData(record.type, p, n, record.subtype);
      subtype_ = record.subtype;
      return;
  }
}

void fval::toPackedHandle(packedValue& record) {
  if (kind_ == skHandle) handleToInline();
  record.type = type_;
  record.subtype = subtype_;
  const std::uint8_t* p;
  std::int32_t n;
  charData(p, n);
  memhandle h;
  // The record's present block is taken over and resized, not replaced. While h holds it, h would
  // free it on the way out, so it has to be handed back on both paths; the failure path does so
  // before raising.
  h.adoptBlock(record.data);
  if (!h.setSize(n < 1 ? 1 : n, 0)) {
    record.data = h.takeBlock();
    raiseOutOfMemory();
  }
  if (n > 0) std::memcpy(h.data(), p, static_cast<std::size_t>(n));
  h.setUsed(n);
  record.data = h.takeBlock();
}

std::size_t fval::compactSizeOther() const {
  // The type is stored in a single byte, so others are refused. A result of 0 means that the value
  // has no compact form here and must not be passed to writeCompactOther, which treats each
  // remaining kind as a string.
  if (type_ < 0 || type_ > 127) return 0;
  switch (kind_) {
    case skNone:
    case skNull:
      return compactHeader;
    case skHandle:
    case skString:
      return compactHeader + compactLength + static_cast<std::size_t>(dataLength());
    default:
      return 0;
  }
}

void fval::writeCompactOther(std::uint8_t* out) const {
  // The header is four bytes: the tag, type, subtype and character set. A value with data adds its
  // length and then its bytes. compactSizeOther must count exactly what is written here, since out
  // is not checked for room.
  out[1] = static_cast<std::uint8_t>(type_);
  out[2] = subtype_;
  out[3] = charset_;
  switch (kind_) {
    case skNone: out[0] = compactEmpty; return;
    case skNull: out[0] = compactNull; return;
    default: {
      out[0] = compactData;
      const std::int32_t n = dataLength();
      std::memcpy(out + compactHeader, &n, compactLength);
      const std::uint8_t* data = nullptr;
      if (kind_ == skHandle) data = handle_ != nullptr ? handle_->data : nullptr;
      else data = held_.string != nullptr ? held_.string->data() : nullptr;
      if (n > 0 && data != nullptr) std::memcpy(out + compactHeader + compactLength, data, static_cast<std::size_t>(n));
      return;
    }
  }
}

std::size_t fval::readCompactOther(const std::uint8_t* in) {
  // Reads back the layout of writeCompactOther and returns the number of bytes used, so that the
  // caller can step to the next value. No end is passed in, so the buffer has to contain the
  // complete record.
  const std::int32_t type = in[1];
  const std::uint8_t subtype = in[2];
  const std::uint8_t charset = in[3];
  switch (in[0]) {
    case compactEmpty:
    case compactNull:
      if (in[0] == compactNull) setNull(type, subtype);
      else setTypeEmpty(type, subtype);
      charset_ = charset;
      return compactHeader;
    default: {
      std::int32_t n = 0;
      std::memcpy(&n, in + compactHeader, compactLength);
      const std::uint8_t* data = in + compactHeader + compactLength;
      if (type == ftChar) setChars(charset, data, n, subtype);
      else setCharData(type, data, n, subtype);
      subtype_ = subtype;  // as it was (setCharData writes 255 as 0)
      charset_ = charset;
      return compactHeader + compactLength + static_cast<std::size_t>(n);
    }
  }
}

// ---------------------------------------------------------------------------------

bool textToBoolean(std::uint8_t set, const std::uint8_t* text, std::int32_t length,
                   std::int16_t& state) {
  // Empty text is a valid answer, boolUnknown with true. Text that matches neither word also
  // leaves boolUnknown but returns false, which lets the caller tell the two apart.
  state = boolUnknown;
  if (length <= 0 || text == nullptr) return true;
  shortstr yes(15), no(15);
  services().values->localisedItem(locYes, yes, true);
  services().values->localisedItem(locNo, no, true);
  // The words are brought into the set of the text, as the first letters are compared as single
  // bytes.
  if (!yes.convertCharset(set) || !no.convertCharset(set)) return false;
  const std::uint8_t first = charToUpper(text[0], set);
  // Only the first letter decides, so "nothing" counts as false where the word for no begins with
  // N. The digits need a text of length 1: "0" is false, but "01" matches neither digit. Since no
  // is tested first, it wins if both words start with the same letter.
  if ((!no.empty() && first == no.at(1)) || (length == 1 && text[0] == '0')) {
    state = boolFalse;
    return true;
  }
  if ((!yes.empty() && first == yes.at(1)) || (length == 1 && text[0] == '1')) {
    state = boolTrue;
    return true;
  }
  return false;
}
