// Record buffer: the image grammar at work - scanning for field offsets, decoding one
// column into a value, encoding one value into the image, making room. See
// recimage.h for the grammar and crb.h for the buffer.
#include <cstring>

#include "engine/base/byteorder.h"
#include "engine/base/charset.h"
#include "engine/base/engineobjects.h"
#include "engine/base/engineservices.h"
#include "engine/base/fref.h"
#include "engine/base/storagecodes.h"
#include "engine/base/strutil.h"
#include "engine/base/stubs.h"
#include "engine/store/codec.h"
#include "engine/store/crb.h"
#include "engine/store/fmtdef.h"
#include "engine/store/lsttype.h"
#include "engine/store/recimage.h"

namespace {

// Raised wherever an image field does not fit. It does not return, so code after a call can rely
// on the check having passed.
[[noreturn]] void damaged() { raiseError(errBadPointer); }

// The data of the form-3 or form-4 field at p (already known to fit the image).
void fieldData(const std::uint8_t* p, std::int64_t avail, const std::uint8_t*& data,
               std::int64_t& length) {
  // Forms other than fixed and variable leave a null pointer and length 0, and so does a length
  // that cannot be read. Callers therefore test the pointer before using the bytes.
  data = nullptr;
  length = 0;
  int form = fieldForm(p[0]);
  if (form == formFixed) {
    data = p + 1;
    // A fixed field stores no length: its code alone gives the width.
    length = storageWidth(fieldCode(p[0]));
  } else if (form == formVariable) {
    int hs = 0;
    if (!readFieldLength(p, avail, hs, length)) {
      length = 0;
      return;
    }
    data = p + hs;
  }
}

// The subtype of the lazy value a column of this type gives for a field of storage
// code `code`: the column's own where the value's type is the column's (a sequence
// number counting as an integer) or the field holds raw bytes, none otherwise.
std::uint8_t lazySubtype(int code, std::int32_t columnType, std::uint8_t columnSubtype) {
  // Sequence numbers and integers are treated as one type on both sides, so a sequence column
  // holding an integer field keeps its subtype.
  const std::int32_t vt = valueTypeOfStorage(code);
  const std::int32_t a = vt == ftSequence ? ftInteger : vt;
  const std::int32_t b = columnType == ftSequence ? ftInteger : columnType;
  return (a == b || code == scRawBytes) ? columnSubtype : noSubtype;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Scanning

void crb::scanimage(int n) {
  // Extends the known field offsets up to column n, picking up at the last scanned column instead
  // of at the start of the image. In fixed-space mode the offsets are not found by scanning, so
  // there is nothing to do.
  if (fixedSpace_) return;
  if (n > count_) n = count_;
  if (n <= scanned_) return;
  if (length_ < imageMinimalLength || imagedata() == nullptr) resettoempty();
  const std::uint8_t* p = imagedata();
  const std::int64_t L = length_;
  int col;
  std::int64_t off;
  if (scanned_ == 0) {
    // The first byte is the length of the prefix area, so column 1 starts right behind that area:
    // with p[0] = 8 it starts at offset 9.
    off = static_cast<std::int64_t>(p[0]) + 1;
    if (off >= L) damaged();
    col = 1;
  } else {
    // The directory stores where a field starts, not where it ends, so the header of the last
    // scanned column is read again to find the next field.
    const int s = scanned_;
    const std::int64_t o = dir_[s].offset;
    const std::uint8_t h = p[o];
    // Columns past the end marker have no field of their own and share the marker's offset. That
    // finishes the directory whatever n was asked for.
    if (isEndHeader(h)) {
      for (int k = s + 1; k <= count_; ++k) dir_[k].offset = static_cast<std::int32_t>(o);
      scanned_ = count_;
      return;
    }
    if (isRunHeader(h)) {
      // Step back to the run's first column: the run covers it and c - 1 more.
      int first = s;
      while (first > 1 && dir_[first - 1].offset == o) --first;
      // A run can be entered in the middle, when a smaller directory ended inside it. With a run
      // of 4 starting at column 3 and scanned_ at 4, first is 3 and last is 6, so columns 5 and 6
      // get the run's offset and scanning goes on with column 7.
      const int last = first + p[o + 1] - 1;
      for (int k = s + 1; k <= last && k <= count_; ++k) dir_[k].offset = static_cast<std::int32_t>(o);
      // The run may reach past the directory, so scanned_ stops at count_. As n was cut to count_
      // above, this ends the scan.
      if (last >= count_) {
        scanned_ = count_;
        if (scanned_ >= n) return;
      }
      scanned_ = last < count_ ? last : count_;
      if (scanned_ >= n) return;
      col = last + 1;
      // A run takes two bytes, its header and its count.
      off = o + 2;
    } else {
      std::int64_t size = 0;
      if (!fieldExtent(p + o, L - o, size)) damaged();
      col = s + 1;
      off = o + size;
    }
  }
  while (col <= n) {
    if (off >= L) damaged();
    const std::uint8_t h = p[off];
    if (isEndHeader(h)) {
      for (int k = col; k <= count_; ++k) dir_[k].offset = static_cast<std::int32_t>(off);
      scanned_ = count_;
      return;
    }
    std::int64_t size = 0;
    // A field must leave room for at least the end marker behind it.
    if (!fieldExtent(p + off, L - off, size) || off + size >= L) damaged();
    if (isRunHeader(h)) {
      const int c = p[off + 1];
      // A run of no columns would move the offset on without moving the column, so it is refused
      // as damaged.
      if (c == 0) damaged();
      for (int k = col; k < col + c && k <= count_; ++k)
        dir_[k].offset = static_cast<std::int32_t>(off);
      // A run can carry col well past n, and even past count_. The loop then ends, and scanned_ is
      // capped below.
      col += c;
    } else {
      dir_[col].offset = static_cast<std::int32_t>(off);
      ++col;
    }
    off += size;
  }
  scanned_ = col - 1 < count_ ? col - 1 : count_;
}

// Needed before work that uses the offset of every column, as offsets beyond scanned_ are not
// valid.
void crb::scanall() { scanimage(count_); }

// Gives the header byte that governs column n. For a column without a field of its own this is the
// header of the run covering it or the end marker, so callers must test for code 0 first. n must
// lie in 1..count_, since the directory is indexed with it unchecked.
std::uint8_t crb::fieldheader(int n, std::int32_t& offset) {
  // Columns without a place in a fixed image read as lying behind the end marker, which is the
  // last byte before fixedEnd_.
  if (fixedSpace_ && n > fixedCount_) {
    offset = fixedEnd_ - 1;
    return imageEndMarker;
  }
  scanimage(n);
  offset = dir_[n].offset;
  return imagedata()[offset];
}

// The pointer handed out lies in the image itself, so it holds only until the image is next
// changed or moved.
bool crb::columnBytes(int n, const std::uint8_t*& data, std::int32_t& length) {
  data = nullptr;
  length = 0;
  if (n < 1 || n > count_) return false;
  std::int32_t off = 0;
  std::uint8_t h = fieldheader(n, off);
  if (fieldCode(h) == 0 || fieldForm(h) != formVariable) return false;
  const std::uint8_t* d = nullptr;
  std::int64_t len = 0;
  fieldData(imagedata() + off, length_ - off, d, len);
  // The end of the data, header bytes included, must lie within the image before the pointer is
  // handed out.
  if (d == nullptr || off + (d - (imagedata() + off)) + len > length_) return false;
  data = d;
  length = static_cast<std::int32_t>(len);
  return true;
}

// ---------------------------------------------------------------------------------
// Decoding one column

bool plainFieldValue(int code, int form, const std::uint8_t* data, std::int64_t length,
                     const crbColumnType& column, fval& out) {
  // Code 0 covers columns inside a run and behind the end marker. The form still counts there: a
  // run of form empty or null gives each of its columns that value, and what is left takes the
  // default chosen by the column flags.
  if (code == 0 || form == formDefault || form == formEmpty || form == formNull) {
    if (form == formEmpty) {
      out.setTypeEmpty(column.type, column.subtype);
    } else if (form == formNull) {
      out.setNull(column.type, column.subtype);
    } else {
      out.clearToType(column.type, column.subtype, column.colflags);
    }
    return true;
  }
  // The value 1 has a form of its own and no data bytes. encodeinline writes it this way.
  if (form == formOne) {
    out.setInteger(1);
    return true;
  }
  // Live lists and values outside the record need the buffer itself, so decodecolumn handles them
  // after this returns false.
  if (form != formFixed && form != formVariable) return false;
  const int width = storageWidth(code);
  // A variable field may carry a fixed-width code with too few bytes, such as three for a
  // four-byte integer. It reads as typed empty, which keeps the decoders below from reading past
  // the data.
  if (width > 0 && length < width) {
    out.setTypeEmpty(valueTypeOfStorage(code), 0);
    return true;
  }
  switch (code) {
    case scDouble:
      out.setNumber(decodeLittleEndianDouble(data), column.subtype);
      return true;
    case scInteger:
    case scSequence:
      out.setInteger(static_cast<std::int32_t>(getBE32(data)));
      out.setSubtype(column.subtype);
      return true;
    case scHundredths:
      // The stored integer counts hundredths: 12345 reads as 123.45 with two decimals.
      out.setNumber(static_cast<std::int32_t>(getBE32(data)) / 100.0, 2);
      return true;
    case scByte:
      out.setInteger(data[0]);
      return true;
    case scDate:
    case scTime:
    case scDateTime: {
      daterec r;
      decodeDateCode(code, data, r);
      out.setDate(r, column.type == ftDate ? column.subtype : noSubtype);
      return true;
    }
    case scBoolean:
      out.setBoolean(data[0], noSubtype);
      return true;
    case scShortInteger:
      // The cast through 16 bits restores the sign: the bytes FF FE read as -2, not 65534.
      out.setInteger(static_cast<std::int16_t>(getBE16(data)));
      out.setSubtype(column.subtype);
      return true;
    case scItemCode:
      out.setItemCode(static_cast<std::int16_t>(getBE16(data)));
      return true;
    default:
      return false;
  }
}

// Tries the plain forms first, then copies text or binary data. The subtype comes from
// lazySubtype, as in decodecolumn, so the copied value and the lazy one agree.
bool ownedFieldValue(int code, int form, const std::uint8_t* data, std::int64_t length,
                     const crbColumnType& column, fval& out) {
  if (plainFieldValue(code, form, data, length, column, out)) return true;
  if (form != formVariable || column.type == ftPacked || data == nullptr) return false;
  // These codes need an object built from their bytes or a decoding of their own, so a plain byte
  // copy would not give the column's value.
  switch (code) {
    case scList:
    case scDefinition:
    case scSingleRowList:
    case scItemPath:
    case scFieldName:
    case scObject:
      return false;
    default:
      break;
  }
  out.setCharData(valueTypeOfStorage(code), data, static_cast<std::int32_t>(length),
                  lazySubtype(code, column.type, column.subtype));
  return true;
}

// Fills the value slot of column n from its field. Plain values are settled first by
// plainFieldValue; what remains is a live list, a value outside the record, an object rebuilt from
// its bytes, or a text or binary that is only referred to. n must lie in 1..count_.
void crb::decodecolumn(int n) {
  crbentry& e = dir_[n];
  fval& v = *values_[n];
  std::int32_t off = 0;
  const std::uint8_t h = fieldheader(n, off);
  const int t = fieldCode(h);
  const int f = fieldForm(h);
  const std::uint8_t* field = imagedata() + off;
  const std::int64_t avail = length_ - off;
  const std::uint8_t* d = nullptr;
  std::int64_t len = 0;
  if (t != 0 && (f == formFixed || f == formVariable)) fieldData(field, avail, d, len);
  if (plainFieldValue(t, f, d, len, crbColumnType{e.type, e.subtype, e.colflags}, v)) return;

  switch (f) {
    case formLiveList: {
      // The field holds a host pointer, so it is followed only in an image that was checked or
      // built here; bytes from elsewhere could name any address.
      if (!imageChecked_) damaged();
      // The slot borrows the list, which belongs to the image field. destroylivelistat clears such
      // slots before the list goes.
      v.setList(livePointerAtField(field), false, t == 21);
      return;
    }
    case formOutside: {
      if (outside_ == nullptr) {
        v.setTypeEmpty(valueTypeOfStorage(t), 0);
        return;
      }
      recptr chain = recptrDecode(outside_->pointerOrder(), field + 1);
      // A zero pointer means that no chain was stored, so there is nothing to fetch.
      if (chain.block == 0 && chain.segment == 0) {
        v.setTypeEmpty(valueTypeOfStorage(t), 0);
        return;
      }
      memhandle bytes;
      if (!bytes.resize(300)) raiseOutOfMemory();
      bytes.setUsed(0);
      std::int32_t limit = 0;
      // Only packed columns have a read limit, and the column's entNoReadLimit flag lifts it. A
      // limit of 0 fetches the whole chain.
      if (e.type == ftPacked && !(e.flags & entNoReadLimit)) limit = readlimit(n);
      errnum err = outside_->fetch(chain, limit, bytes);
      if (err == errOutOfMemory) raiseOutOfMemory();
      if (err != 0) {
        v.setTypeEmpty(valueTypeOfStorage(t), 0);
        return;
      }
      // The mark is set whenever a limit applied, even if the chain was shorter. encodecolumn
      // relies on it so as not to replace a long outside value with its first part.
      if (limit > 0) e.flags |= entPartial;
      const std::int32_t vt = valueTypeOfStorage(t);
      if (vt == ftList || vt == ftDefinition) {
        // The list or definition is built aside and moved into the slot once it is complete.
        fval staged;
        valueFromStorage(staged, t, e.subtype, false, bytes.data(), bytes.used());
        v.move(staged);
      } else {
        v.setHandle(vt, bytes, true, e.type == vt ? e.subtype : 0);
      }
      break;
    }
    case formFixed:
    case formVariable: {
      switch (t) {
        case scList:
        case scDefinition:
        case scSingleRowList: {
          // A list without stored bytes has nothing to rebuild. Subtype 1 marks the single-row
          // kind, code 21.
          if (len == 0) {
            v.setTypeEmpty(valueTypeOfStorage(t), t == 21 ? 1 : 0);
            return;
          }
          fval staged;
          valueFromStorage(staged, t, e.subtype, false, d, static_cast<std::int32_t>(len));
          v.move(staged);
          break;
        }
        case scItemPath: {
          fval staged;
          valueFromStorage(staged, t, e.subtype, false, d, static_cast<std::int32_t>(len));
          v.move(staged);
          return;
        }
        case scFieldName:
          // The fixed form holds the two payload bytes directly; the variable form is read from
          // the image when needed.
          if (f == formFixed) {
            v.setFieldNameBytes(d[0], d[1]);
            return;
          }
          v.setColumnRef(ftFieldName, 0, this, n);
          return;
        case scObject:
          raiseStub("objectinst::makefromdisk");
        default: {
          // Lazy: the value reads its bytes from the image on demand.
          const std::int32_t vt = valueTypeOfStorage(t);
          const std::uint8_t sub = lazySubtype(t, e.type, e.subtype);
          v.setColumnRef(vt, sub, this, n);
          if (e.type == ftPacked && !(e.flags & entNoReadLimit) && f == formVariable) {
            std::int32_t limit = readlimit(n);
            // Here, unlike for outside values, the length is known, so the column counts as
            // partial only when it is cut. With a limit of 500, a field of 800 bytes gives its
            // first 500 and the mark; one of 500 stays a lazy reference.
            if (limit > 0 && len > limit) {
              v.setCharData(vt, d, limit, sub);
              e.flags |= entPartial;
            }
          }
          return;
        }
      }
      break;
    }
    default:
      return;
  }
  // A list just rebuilt is turned into a live field when the buffer keeps lists live.
  if (v.kind() == skList && keepListsLive_ && ownsimage()) {
    std::int32_t size = 0;
    encodecolumn(n, v, false, true, size);
  }
}

// ---------------------------------------------------------------------------------
// Making room

void crb::shiftoffsets(int after, std::int32_t from, std::int32_t delta) {
  // Corrects the known offsets after a field changed size. If a field at 10 grows from 5 to 9
  // bytes, the next column moves from 15 to 19. Offsets beyond scanned_ are left alone, since a
  // later scan sets them anew.
  for (int k = after + 1; k <= scanned_ && k <= count_; ++k)
    if (dir_[k].offset >= from) dir_[k].offset += delta;
}

// Releases the list that a live field owns. The field still holds the pointer afterwards, so the
// caller must overwrite it at once.
void crb::destroylivelistat(std::int32_t offset) {
  lsttype* list = livePointerAtField(imagedata() + offset);
  // Forget every value slot that still borrows the list before it goes.
  for (int k = 1; k <= count_; ++k) {
    fval& v = *values_[k];
    if (list != nullptr && v.heldList() == list) {
      // The slot keeps its type but lets go of the list, and the stale mark makes the next read
      // start from the image again.
      v.setTypeEmpty(v.type(), v.subtype());
      dir_[k].stale = 1;
    }
  }
  // The field may name a list that is already gone; there is then nothing to release.
  if (list != nullptr) list->release();
}

// Replaces whatever column n has in the image by 1 + size zero bytes and returns their offset.
// What the old field owned, a live list or an outside chain, is released on the way. The caller
// must write the header straight away, and must fetch image pointers again because the block may
// have moved.
std::int32_t crb::makeroom(int n, std::int64_t size) {
  if (n < 1 || n > crbMaxColumns) return -1;
  growdirectory(n);
  ensureownimage();
  if (fixedSpace_) {
    if (n > fixedCount_) return -1;
    std::int64_t start = dir_[n].offset;
    // A place reaches up to the next column's offset, or up to the end marker for the last column.
    // With offsets 10 and 15 it has 5 bytes, a header and at most 4 data bytes.
    std::int64_t end = n < fixedCount_ ? dir_[n + 1].offset : fixedEnd_ - 1;
    if (end - start < 1 + size || end > length_) return -1;
    std::uint8_t h = imagedata()[start];
    if (fieldCode(h) != 0 && fieldForm(h) == formLiveList && holdsLivePointers_)
      destroylivelistat(static_cast<std::int32_t>(start));
    if (fieldCode(h) != 0 && fieldForm(h) == formOutside && outside_ != nullptr) {
      recptr chain = recptrDecode(outside_->pointerOrder(), imagedata() + start + 1);
      if (chain.segment != 0) outside_->release(chain);
    }
    std::memset(imagedata() + start, 0, static_cast<std::size_t>(end - start));
    return static_cast<std::int32_t>(start);
  }
  std::int32_t off = 0;
  const std::uint8_t h = fieldheader(n, off);
  std::int64_t oldSize = 0;     // bytes to replace at off
  std::int64_t insertAt = off;  // where the new field goes
  std::int64_t extra = 0;       // run headers inserted with the field
  std::uint8_t runAfter[2] = {0, 0};
  bool structural = false;
  int firstOfRun = n;
  std::uint8_t* p = imagedata();

  if (fieldCode(h) != 0) {
    const int f = fieldForm(h);
    if (f == formOutside && outside_ != nullptr) {
      recptr chain = recptrDecode(outside_->pointerOrder(), p + off + 1);
      if (chain.segment != 0) outside_->release(chain);
      // The pointer is zeroed as soon as its chain is released, so that a failure further on, such
      // as running out of memory, does not leave the image naming a freed chain.
      std::memset(p + off + 1, 0, outsidePointerSize);
    }
    if (f == formLiveList && holdsLivePointers_ && imageChecked_) {
      destroylivelistat(off);
      p = imagedata();
    }
    if (!fieldExtent(p + off, length_ - off, oldSize)) damaged();
  } else if (isRunHeader(h)) {
    // Writing into a run splits it, since its columns share one header. Take a run of 5 covering
    // columns 3..7 and n = 5: the old header is cut to 2 columns (3 and 4), the new field follows
    // it, and a second run of 2 covers 6 and 7.
    structural = true;
    firstOfRun = n;
    while (firstOfRun > 1 && dir_[firstOfRun - 1].offset == off) --firstOfRun;
    const int m = firstOfRun;
    const int e = m + p[off + 1] - 1;
    const int form = fieldForm(h);
    if (n > m) {
      p[off + 1] = static_cast<std::uint8_t>(n - m);
      insertAt = off + 2;
      oldSize = 0;
      if (n < e) {
        // The second part keeps the run's form, so that the columns behind n still read as empty,
        // null or default as before.
        runAfter[0] = fieldHeader(0, form);
        runAfter[1] = static_cast<std::uint8_t>(e - n);
        extra = 2;
      }
    } else if (n < e) {
      // n = m: the field goes before the run, which now covers n+1..e.
      p[off + 1] = static_cast<std::uint8_t>(e - n);
      insertAt = off;
      oldSize = 0;
    } else {
      oldSize = 2;  // a run of the one column n is replaced
    }
  } else {
    // The end marker, shared by columns m..: runs of form 0 fill m..n-1.
    structural = true;
    firstOfRun = n;
    while (firstOfRun > 1 && dir_[firstOfRun - 1].offset == off) --firstOfRun;
    const int gap = n - firstOfRun;
    // Two bytes for each run needed, rounded up. If the marker stands for columns 4 onwards and n
    // is 7, the gap is 3 and one run of two bytes fills it; with no gap the field goes directly
    // before the marker.
    extra = 2 * ((gap + imageRunMaxCount - 1) / imageRunMaxCount);
    insertAt = off;
    oldSize = 0;
  }

  // The new field's header, its data and the added runs. Replacing a 5-byte field by one with 8
  // data bytes gives added = 9 and delta = 4.
  const std::int64_t added = 1 + size + extra;
  const std::int64_t delta = added - oldSize;
  const std::int64_t newLength = length_ + delta;
  // The bound leaves room for the slack added below: 0x7FFFFF00 + 100 still fits a 32-bit length.
  if (newLength > 0x7FFFFF00) raiseOutOfMemory();
  // Growing may move the block, so the cursor is rebuilt and p is fetched again below. The slack
  // lets small later inserts do without another resize.
  if (delta > 0 && image_.capacity() < newLength) {
    if (!image_.resize(static_cast<std::int32_t>(newLength) + crbImageSlack)) raiseOutOfMemory();
    cursor_ = memcursor(image_.block(), 0);
  }
  p = imagedata();
  const std::int64_t tailFrom = insertAt + oldSize;
  // The ranges overlap, hence memmove. The count uses the old length, so this must come before
  // length_ changes. The end marker moves along with the tail.
  std::memmove(p + insertAt + added, p + tailFrom, static_cast<std::size_t>(length_ - tailFrom));
  length_ = static_cast<std::int32_t>(newLength);
  image_.setUsed(length_);

  std::int64_t fieldAt = insertAt;
  // h is the header read before the move, and it tells the two uses of the extra bytes apart:
  // filling runs before the field, or the rest of a split run after it.
  if (extra > 0 && !isRunHeader(h)) {
    // Runs before the field (end-marker case).
    int gap = n - firstOfRun;
    std::int64_t q = insertAt;
    while (gap > 0) {
      int c = gap > imageRunMaxCount ? imageRunMaxCount : gap;
      p[q] = fieldHeader(0, formDefault);
      p[q + 1] = static_cast<std::uint8_t>(c);
      q += 2;
      gap -= c;
    }
    fieldAt = q;
  } else if (extra > 0) {
    // The rest of a split run after the field.
    p[insertAt + 1 + size] = runAfter[0];
    p[insertAt + 1 + size + 1] = runAfter[1];
  }
  std::memset(p + fieldAt, 0, static_cast<std::size_t>(1 + size));

  // Splitting or adding runs changes which columns share an offset, so shifting would not be
  // enough. Columns before the run keep their offsets.
  if (structural) {
    // Offsets from the run's first column on are found again by the next scan.
    scanned_ = firstOfRun - 1;
  } else {
    shiftoffsets(n, static_cast<std::int32_t>(off + 1), static_cast<std::int32_t>(delta));
  }
  return static_cast<std::int32_t>(fieldAt);
}

// Writes a field with a one-byte header; length counts the data alone. With null data the bytes
// stay zero as makeroom left them. The data must not lie in this image, because makeroom moves it
// before the copy.
bool crb::writefield(int n, std::uint8_t header, const std::uint8_t* data, std::int64_t length) {
  std::int32_t at = makeroom(n, length);
  if (at < 0) return false;
  std::uint8_t* p = imagedata();
  p[at] = header;
  // The copy uses the image address fetched after makeroom, as the block may have moved.
  if (length > 0 && data != nullptr) std::memcpy(p + at + 1, data, static_cast<std::size_t>(length));
  return true;
}

bool crb::writeVariable(int n, int code, const std::uint8_t* data, std::int64_t length) {
  if (length < 0) length = 0;
  const int hs = variableHeaderSize(length);
  // The data may lie in this very image: stage it before the image moves.
  memhandle staged;
  const std::uint8_t* img = imagedata();
  if (length > 0 && img != nullptr && data >= img && data < img + length_) {
    if (!staged.resize(static_cast<std::int32_t>(length))) raiseOutOfMemory();
    std::memcpy(staged.data(), data, static_cast<std::size_t>(length));
    data = staged.data();
  }
  // makeroom adds one header byte itself, so only the other header bytes are asked for. With a
  // header of 2 bytes, 10 data bytes ask for 11 and take 12 in the image.
  std::int32_t at = makeroom(n, hs - 1 + length);
  if (at < 0) return false;
  std::uint8_t* p = imagedata();
  writeVariableHeader(code, length, p + at);
  if (length > 0) std::memcpy(p + at + hs, data, static_cast<std::size_t>(length));
  return true;
}

// Puts the bytes into a chain outside the record and leaves a pointer field behind. False means
// that this did not happen, and callers then store the value in the record instead.
bool crb::storeOutside(int n, int code, const std::uint8_t* data, std::int32_t length) {
  if (outside_ == nullptr) return false;
  growdirectory(n);
  ensureownimage();
  std::int32_t off = 0;
  std::uint8_t h = fieldheader(n, off);
  recptr chain;
  errnum e;
  if (fieldCode(h) != 0 && fieldForm(h) == formOutside) {
    chain = recptrDecode(outside_->pointerOrder(), imagedata() + off + 1);
    // An existing chain is reused. Rewriting may move it, so the pointer is encoded again, and so
    // is the header, as the code can differ from the old one.
    e = chain.segment == 0 ? outside_->storeNew(data, length, chain)
                           : outside_->rewrite(chain, data, length);
    if (e != 0) return false;
    imagedata()[off] = fieldHeader(code, formOutside);
    recptrEncode(outside_->pointerOrder(), chain, imagedata() + off + 1);
    return true;
  }
  // The chain is stored before room is made, so a failed store leaves the old field as it was.
  e = outside_->storeNew(data, length, chain);
  if (e != 0) return false;
  std::int32_t at = makeroom(n, outsidePointerSize);
  if (at < 0) {
    // Without a field pointing to it the new chain could not be reached again, so it is given
    // back.
    outside_->release(chain);
    return false;
  }
  imagedata()[at] = fieldHeader(code, formOutside);
  recptrEncode(outside_->pointerOrder(), chain, imagedata() + at + 1);
  return true;
}

// ---------------------------------------------------------------------------------
// Encoding one value

bool crb::encodeinline(int n, int code, fval& value) {
  // Encodes a value held inline as a field of fixed width, narrowing integers and dates to a
  // smaller code where nothing is lost. The buffer starts as zeros, so a code without a case below
  // writes zero bytes.
  std::uint8_t buf[16] = {};
  // Integers take the smallest form that holds them: 0 and 1 need no data, 200 is one byte under
  // code 7, 300 is the two bytes 01 2C under code 17, and 70000 takes four bytes under code 4.
  if (code == 4 && (value.type() == ftInteger || value.type() == ftSequence)) {
    const std::int32_t iv = value.getInteger();
    if (iv == 0) return writefield(n, fieldHeader(7, formEmpty), nullptr, 0);
    if (iv == 1) return writefield(n, fieldHeader(7, formOne), nullptr, 0);
    if (iv >= 2 && iv <= 255) {
      buf[0] = static_cast<std::uint8_t>(iv);
      return writefield(n, fieldHeader(7, formFixed), buf, 1);
    }
    // Negative numbers start at two bytes, as the one-byte code has no sign: -5 is stored as FF
    // FB. -32768 lies outside this range and takes four bytes.
    if ((iv >= -32767 && iv <= -1) || (iv >= 256 && iv <= 32767)) {
      putBE16(static_cast<std::uint16_t>(iv), buf);
      return writefield(n, fieldHeader(17, formFixed), buf, 2);
    }
    putBE32(static_cast<std::uint32_t>(iv), buf);
    return writefield(n, fieldHeader(4, formFixed), buf, 4);
  }
  if (code == scDateTime && value.type() == ftDate) {
    daterec d;
    bool ok = false;
    value.getDate(d, noSubtype, ok);
    // A value with a date but no time, or the reverse, fits the shorter code. Seconds or
    // hundredths would be lost there, so they keep the full code.
    if (!d.hasSeconds && !d.hasHundredths) {
      if (d.hasDate && !d.hasTime) code = scDate;
      else if (d.hasTime && !d.hasDate) code = scTime;
    }
  }
  // Taken after the date code was narrowed, so that width and code agree.
  const int width = storageWidth(code);
  switch (code) {
    case scDouble: {
      double x = 0;
      int dec = 0;
      bool ok = false;
      value.getNumber(x, dec, ok);
      encodeLittleEndianDouble(x, buf);
      break;
    }
    case scInteger:
    case scSequence:
      putBE32(static_cast<std::uint32_t>(value.getInteger()), buf);
      break;
    case scHundredths: {
      double x = 0;
      int dec = 0;
      bool ok = false;
      value.getNumber(x, dec, ok);
      // Rounded to whole hundredths, the reverse of plainFieldValue: 12.34 is stored as 1234.
      putBE32(static_cast<std::uint32_t>(roundToInt32(x * 100.0)), buf);
      break;
    }
    case scByte: {
      std::int32_t iv = value.getInteger();
      // Values outside one byte are clamped and not wrapped: -3 becomes 0 and 300 becomes 255.
      buf[0] = static_cast<std::uint8_t>(iv < 0 ? 0 : (iv > 255 ? 255 : iv));
      break;
    }
    case scDate:
    case scTime:
    case scDateTime: {
      daterec d;
      bool ok = false;
      value.getDate(d, noSubtype, ok);
      encodeDateCode(code, d, buf);
      break;
    }
    case scBoolean: {
      bool ok = false;
      buf[0] = static_cast<std::uint8_t>(value.getBoolean(ok));
      break;
    }
    case scShortInteger:
      // Clamped to 16 bits, so a number that is too large does not change its sign.
      putBE16(static_cast<std::uint16_t>(clampTo16(value.getInteger())), buf);
      break;
    case scItemCode:
      putBE16(static_cast<std::uint16_t>(clampTo16(value.itemCode())), buf);
      break;
    case scFieldName:
      buf[0] = value.payload()[0];
      buf[1] = value.payload()[1];
      break;
    default:
      break;  // zero bytes of its width
  }
  return writefield(n, fieldHeader(code, formFixed), buf, width);
}

// Turns an object into its stored bytes in a handle of its own, then puts them outside the record
// or into a variable field. outsideSize is set only when they went outside. The object's change
// mark is cleared as soon as its bytes are taken.
bool crb::encodeobjectbytes(int n, int code, fval& value, bool allowOutside,
                            std::int32_t& outsideSize, bool alreadyFlushed) {
  memhandle bytes;
  std::int64_t s = 0;
  switch (value.kind()) {
    case skList: {
      lsttype* list = static_cast<lsttype*>(value.heldList());
      s = list->getdisklen(false);
      if (s > 0x7FFFFF00) raiseOutOfMemory();
      if (s > 0) {
        if (!bytes.resize(static_cast<std::int32_t>(s))) raiseOutOfMemory();
        list->todisk(bytes.data(), false);
      }
      list->setlistchanged(false);
      break;
    }
    case skDefinition: {
      fmtdef* def = static_cast<fmtdef*>(value.heldDefinition());
      s = def->getdisklen();
      if (s > 0x7FFFFF00) raiseOutOfMemory();
      // At least one byte is allocated, so that todisk gets a real buffer even for an empty
      // result.
      if (!bytes.resize(static_cast<std::int32_t>(s > 0 ? s : 1))) raiseOutOfMemory();
      def->todisk(bytes.data());
      def->setchanged(false);
      break;
    }
    case skRow: {
      crb* row = static_cast<crb*>(value.heldRow());
      // A row's changed columns are in its image only after a flush. Rows that view someone else's
      // bytes are not flushed, nor is this buffer itself.
      if (!alreadyFlushed && row != this && row->ownsimage()) row->recunset(false, false);
      s = row->imagelength();
      if (s > 0) {
        if (!bytes.resize(static_cast<std::int32_t>(s))) raiseOutOfMemory();
        // The copy is taken before makeroom runs, so it stays valid even when the row is this
        // buffer and its image moves.
        std::memcpy(bytes.data(), row->imagedata(), static_cast<std::size_t>(s));
      }
      row->clearchanges();
      break;
    }
    case skItem: {
      tqiItem* item = value.heldItem();
      std::int32_t len = 0;
      // The first call, without a buffer, measures the token length; the second writes the tokens.
      // If either fails, the field gets length 0.
      if (!item->toTokens(nullptr, codecItemPathLimit, len)) len = 0;
      if (len > 0) {
        if (!bytes.resize(len)) raiseOutOfMemory();
        if (!item->toTokens(bytes.data(), len, len)) len = 0;
      }
      s = len;
      break;
    }
    default:
      raiseStub("objectinst::todisk");
  }
  const std::int32_t len = static_cast<std::int32_t>(s);
  // 256 bytes go outside and 255 stay in the record. If the outside store fails, the bytes are
  // written into the record after all.
  if (allowOutside && outside_ != nullptr && len >= crbOutsideThreshold) {
    if (storeOutside(n, code, bytes.data(), len)) {
      outsideSize = len;
      return true;
    }
  }
  return writeVariable(n, code, bytes.data(), len);
}

// Chooses the storage code from the value's type, then writes the field in the way its storage
// kind needs. False means that no field was written, for instance when a fixed place is too small.
// The value may be changed: text is converted to the native character set, and a list kept live
// becomes borrowed.
bool crb::encodecolumn(int n, fval& value, bool allowOutside, bool alreadyFlushed,
                       std::int32_t& outsideSize) {
  outsideSize = 0;
  if (n < 1 || n > crbMaxColumns) return false;
  growdirectory(n);
  crbentry& e = dir_[n];
  int code;
  if (value.type() == ftInteger) {
    // Code 4 is a starting point that encodeinline narrows by size; a short integer column gets
    // the one-byte code 7, with its clamping.
    code = (e.type == ftInteger && (e.subtype & ftyp::shortIntegerBit)) ? 7 : 4;
  } else {
    code = storageTypeOf(value.type(), value.type() == e.type ? e.subtype : 0);
  }
  if (code > 31) code = storageTypeOf(valueTypeOfStorage(code), 0);
  if (value.type() == ftChar && value.charset() != csNative && value.kind() != skNone &&
      value.kind() != skNull) {
    value.setCharset(csNative);
  }
  switch (value.kind()) {
    // A value without content and a field reference are both written as the empty form, without
    // data.
    case skNone:
    case skFref:
      return writefield(n, fieldHeader(code, formEmpty), nullptr, 0);
    case skNull:
      return writefield(n, fieldHeader(code, formNull), nullptr, 0);
    case skInline:
      return encodeinline(n, code, value);
    case skCache:
    // Strings of these two kinds stay in the record whatever their length; the outside store is
    // tried for handles and column references.
    case skString: {
      const std::uint8_t* d = nullptr;
      std::int32_t len = 0;
      value.charData(d, len);
      return writeVariable(n, code, d, len);
    }
    case skColumn:
      // A reference to this very column writes nothing; to another column of this
      // buffer, a copy of that column's data (writeVariable stages it).
      if (value.columnRow() == this && value.column() == n) return true;
      [[fallthrough]];
    case skHandle: {
      const std::uint8_t* d = nullptr;
      std::int32_t len = 0;
      value.charData(d, len);
      if (allowOutside && outside_ != nullptr && len >= crbOutsideThreshold) {
        // The slot holds only the first part of the value. Storing it would cut off the rest, so
        // the existing field stays.
        if (e.flags & entPartial) return true;
        if (storeOutside(n, code, d, len)) {
          outsideSize = len;
          return true;
        }
      }
      return writeVariable(n, code, d, len);
    }
    case skList: {
      lsttype* list = static_cast<lsttype*>(value.heldList());
      const int listCode = (list != nullptr && list->issinglerow()) ? 21 : 14;
      if (list == nullptr) return writeVariable(n, listCode, nullptr, 0);
      std::int64_t s = list->getdisklen(false);
      // A missing list and one without stored bytes both become a field of length 0, which
      // decodecolumn reads back as typed empty.
      if (s == 0) return writeVariable(n, listCode, nullptr, 0);
      if (allowOutside && outside_ != nullptr && s >= crbOutsideThreshold) {
        std::int32_t size = 0;
        // A size of 0 means that the list did not go outside, and the cases below then decide how
        // it is kept.
        if (encodeobjectbytes(n, listCode, value, true, size, alreadyFlushed) && size > 0) {
          outsideSize = size;
          return true;
        }
      }
      if (keepListsLive_) {
        std::int32_t off = 0;
        std::uint8_t h = fieldheader(n, off);
        if (fieldCode(h) != 0 && fieldForm(h) == formLiveList && imageChecked_) {
          lsttype* old = livePointerAtField(imagedata() + off);
          // The field already owns this very list. Writing it again would make makeroom destroy
          // it, so the value is just turned into a borrower.
          if (old == list) {
            value.setList(list, false, listCode == 21);
            return true;
          }
        }
        std::uint8_t buf[liveListDataSize] = {};
        void* ptr = list;
        // The host pointer starts at the second data byte; the first stays 0.
        std::memcpy(buf + 1, &ptr, sizeof(ptr));
        // Ownership passes to the image before the room is made, so that the old
        // field's list (a different one) is the only one destroyed.
        if (!writefield(n, fieldHeader(listCode, formLiveList), buf, liveListDataSize)) return false;
        holdsLivePointers_ = 1;
        // The image owns the list from here on, so the value gives up its ownership; otherwise the
        // list would be released twice.
        value.setList(list, false, listCode == 21);
        return true;
      }
      return encodeobjectbytes(n, listCode, value, false, outsideSize, alreadyFlushed);
    }
    case skDefinition:
      return encodeobjectbytes(n, 15, value, allowOutside, outsideSize, alreadyFlushed);
    case skRow:
      return encodeobjectbytes(n, 16, value, allowOutside, outsideSize, alreadyFlushed);
    case skItem:
      return encodeobjectbytes(n, 18, value, allowOutside, outsideSize, alreadyFlushed);
    default:
      raiseStub("objectinst::todisk");
  }
}
