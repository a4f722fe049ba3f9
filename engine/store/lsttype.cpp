// Engine lists: construction, line storage of kinds 0 to 3, lines and their loading
// into the record buffer. The stored image is in listimage.cpp. See lsttype.h.
#include "engine/store/lsttype.h"

#include <algorithm>
#include <cstring>

#include "engine/base/byteorder.h"
#include "engine/base/ossvc.h"
#include "engine/base/shortstr.h"
#include "engine/base/stubs.h"
#include "engine/store/fmtdef.h"
#include "engine/store/recimage.h"
#include "platform/scopeguard/scopeguard.h"

namespace {

// Incremented before use in initlist, so the first list gets serial 1 and each later construction
// a higher one. An assignment leaves the target's serial as it was.
std::int32_t serialCounter = 0;
// Number of listNesting objects alive at the moment; the constructor and destructor below are the
// only places that change it.
int nestingDepth = 0;

// Prefix 1, state 0, end marker: the whole of an empty variable row. A prefix of 1 carries no
// length bytes, so the row length of 3 is implied by the prefix.
constexpr std::uint8_t emptyRow[3] = {1, 0, imageEndMarker};
// Counted in rows. A fresh fixed-width list gets room for five rows, one of them row 0, and a
// growing one asks for five rows beyond its need.
constexpr int rowSlack = 5;
constexpr std::int32_t tableSlack = 40;
// Stays below 2^31, so a capacity checked against it can be cast to a 32-bit size without
// overflow.
constexpr std::int64_t largestBlock = 0x7FFFFF00;

// The capacity to ask for when a block must hold `need` bytes: at least half again
// what it holds now, so that adding lines one at a time copies the block only a
// logarithmic number of times; never more than the largest block unless `need` is.
std::int64_t grownCapacity(std::int64_t current, std::int64_t need) {
  // With 1000 bytes held and 1100 needed, the answer is 1500; with 4000 needed it is 4000. Near
  // the limit the half-again step is capped, but a larger need still passes through, so callers
  // must check the result themselves.
  const std::int64_t grown = std::min(current + current / 2, largestBlock);
  return std::max(need, grown);
}

}  // namespace

// The depth is compared before it is raised, so the first listNestingLimit nested objects get ok_
// true and deeper ones false. The count goes up even when ok_ is false, because the destructor
// lowers it unconditionally and the two must balance.
listNesting::listNesting() : ok_(nestingDepth < listNestingLimit) { ++nestingDepth; }
listNesting::~listNesting() { --nestingDepth; }

// ---------------------------------------------------------------------------------
// Construction

void lsttype::initlist(std::int32_t kind) {
  memMarkLive(this, sizeof(lsttype));
  current_ = 0;
  count_lines_ = 0;
  maxLines_ = listDefaultMaxLines;
  // Zero means that no storage has been prepared; extendlines tests this to call preparestorage,
  // and the row accessors test it before they touch the data block.
  rowSize_ = 0;
  dataLength_ = 0;
  loadedLine_ = -1;
  loadedForUpdate_ = 0;
  listChanged_ = 0;
  reordered_ = 0;
  serial_ = ++serialCounter;
  if (kind == listSmart) raiseStub("smlsttype::smlsttype1");
  // A kind outside the range becomes listVariable. resetkind differs here: it leaves the existing
  // kind in place for an unknown number.
  kind_ = (kind >= listFixed && kind <= listFixedLayout) ? kind : listVariable;
}

lsttype::lsttype(std::int32_t kind, errnum& status) : crb(status) { initlist(kind); }

lsttype::lsttype(std::int32_t kind, fmtdef* definition, bool share, bool copy, errnum& status)
    : crb(definition, share, copy, status) {
  initlist(kind);
}

// The list starts as an empty variable list and assign then takes over the other's kind and rows.
// The other list is not const because assign unloads it, which can write its pending line back.
lsttype::lsttype(lsttype& other, errnum& status) : crb(status) {
  initlist(listVariable);
  // The base's destructor runs; the lines (and lists they own) go first.
  const auto undo = onException([this] {
    try {
      clear();
    } catch (...) {
    }
    memMarkDead(this);
  });
  status = assign(other);
}

lsttype::~lsttype() {
  // Leave the base list's chain first, so that the base no longer reaches this object while its
  // contents are being torn down.
  if (baseOf_ != nullptr) baseOf_->removedependent(*this);
  // clear can raise while it writes back a line or destroys owned lists. An exception must not
  // leave a destructor, so the error is kept aside instead.
  try {
    clear();
  } catch (const VLODBCexception& e) {
    keepSwallowedError(e);
  }
  memMarkDead(this);
}

// memPtr owns the copy until release, so raising on a bad status also frees it. The caller owns
// the returned list.
lsttype* lsttype::duplicate() {
  errnum status = 0;
  memPtr<lsttype> copy = memMake<lsttype>(*this, status);
  if (status != 0) raiseError(status);
  return copy.release();
}

// ---------------------------------------------------------------------------------
// As the value layer sees a list (engineList)

std::int32_t lsttype::diskLength() {
  const std::int64_t n = getdisklen(false);
  // The length is computed in 64 bits and cut to the largest 32-bit value, since a plain cast
  // could turn a huge list into a negative length.
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(n);
}

void lsttype::toDisk(std::uint8_t* out) { todisk(out, false); }

bool lsttype::heldByHandle() const { return handleLink_ != nullptr; }

void lsttype::setListMode(bool singleRow) { (void)setlistmode(singleRow); }

std::int32_t lsttype::lineCount() const { return linecount(); }

std::int32_t lsttype::columnCount() const {
  return definition() != nullptr ? definition()->fieldcount() : 0;
}

void lsttype::setCurrentLine(std::int32_t line) { setlineno(line).ignore(); }

bool lsttype::isValid(const void* p) {
  // The tag is read only after the whole object's range has been found writable, so a wild pointer
  // is turned down before it is dereferenced.
  if (!isWritablePointer(p, static_cast<std::uint16_t>(sizeof(lsttype)))) return false;
  return static_cast<const crb*>(static_cast<const lsttype*>(p))->tag_ == crbTag;
}

// ---------------------------------------------------------------------------------
// Storage

std::int32_t* lsttype::linetable() const {
  // Entry 0 belongs to row 0 and entry i to line i, so a list of n lines needs n + 1 entries.
  // Fixed-width kinds do not use the table.
  return reinterpret_cast<std::int32_t*>(table_.data());
}

std::int64_t lsttype::rowoffset(std::int32_t line) const {
  if (kind_ == listFixed || kind_ == listFixedLayout)
    return static_cast<std::int64_t>(line) * rowSize_;
  std::int32_t off;
  std::memcpy(&off, table_.data() + 4 * static_cast<std::int64_t>(line), 4);
  return off;
}

// The stored length counts the whole row, head included. The first byte tells how it is held: 1
// means 3 bytes with nothing stored, 2 one length byte, 3 two big-endian bytes, else four. A row
// starting 3, state, 1, 44 is 300 bytes long.
std::int32_t lsttype::rowlength(std::int32_t line) const {
  if (kind_ == listFixed || kind_ == listFixedLayout) return rowSize_;
  const std::uint8_t* row = data_.data() + rowoffset(line);
  switch (row[0]) {
    case 1:
      return 3;
    case 2:
      return row[2];
    case 3:
      return getBE16(row + 2);
    default:
      return static_cast<std::int32_t>(getBE32(row + 2));
  }
}

// The prefix must already be one that can hold the length, as the casts would cut off higher bits.
// Writeback therefore settles the prefix before calling this. For prefix 1 nothing is written, the
// length being implied.
void lsttype::writerowhead(std::uint8_t* row, std::int32_t length) {
  switch (row[0]) {
    case 2:
      row[2] = static_cast<std::uint8_t>(length);
      break;
    case 3:
      putBE16(static_cast<std::uint16_t>(length), row + 2);
      break;
    case 5:
    case 9:
      putBE32(static_cast<std::uint32_t>(length), row + 2);
      break;
    default:
      break;
  }
}

std::int32_t lsttype::fixedrowsize() {
  if (kind_ == listFixedLayout) return fixedimagesize(1);
  // Three bytes for prefix, state and end marker, then one byte plus the width for each column:
  // widths 4 and 10 give 3 + 5 + 11 = 19. A column without a fixed width makes the whole row
  // listFixedUnlimited.
  std::int64_t size = 3;
  const int n = definition_ != nullptr ? definition_->fieldcount() : 0;
  for (int k = 1; k <= n; ++k) {
    ftyp t;
    definition_->fieldtype(k, t);
    std::int64_t w = fixedColumnWidth(t, true);
    if (w < 0) return listFixedUnlimited;
    size += 1 + w;
    if (size >= listFixedUnlimited) return listFixedUnlimited;
  }
  return static_cast<std::int32_t>(size);
}

void lsttype::computelayout() {
  if (kind_ == listFixedLayout) layoutfixedspace(1);
}

// The caller must have made room for the row, since nothing is checked here. In a listFixed row
// the end marker follows the state byte directly, so the image reads as 3 bytes and the rest is
// zero padding; in listFixedLayout the marker closes the full width.
void lsttype::writeemptyrow(std::int64_t offset, std::int32_t size) {
  std::uint8_t* row = data_.data() + offset;
  if (kind_ == listFixed || kind_ == listFixedLayout) {
    std::memset(row, 0, static_cast<std::size_t>(size));
    row[0] = 1;
    if (kind_ == listFixed) {
      row[2] = imageEndMarker;
    } else {
      row[size - 1] = imageEndMarker;
    }
    return;
  }
  if (kind_ == listText) {
    std::memset(row, 0, textRowEmptySize);
    row[0] = textRowPrefix;
    // Text rows keep a big-endian length in bytes 2 to 5 and the line value in bytes 6 to 9, which
    // starts as zero. The text itself begins at textRowEmptySize.
    putBE32(textRowEmptySize, row + 2);
    row[10] = imageEndMarker;
    return;
  }
  std::memcpy(row, emptyRow, sizeof(emptyRow));
}

// Drops whatever rows exist and builds storage that holds only row 0, an empty row that is not
// counted as a line. A failure leaves rowSize_ at 0, so the list still counts as unprepared and
// the next extendlines tries again.
errnum lsttype::preparestorage() {
  reload();
  computelayout();
  count_lines_ = 0;
  loadedForUpdate_ = 0;
  loadedLine_ = -1;
  data_.free();
  table_.free();
  switch (kind_) {
    case listFixed:
    case listFixedLayout: {
      rowSize_ = fixedrowsize();
      const std::int64_t want = static_cast<std::int64_t>(rowSize_) * rowSlack;
      if (want > listDataLimit || !data_.resizeZeroed(static_cast<std::int32_t>(want))) {
        rowSize_ = 0;
        return errOutOfMemory;
      }
      writeemptyrow(0, rowSize_);
      dataLength_ = rowSize_;
      break;
    }
    default: {
      // For variable and text lists rowSize_ is the size of an empty row, not of every row.
      // extendlines uses it to work out how many bytes new lines need.
      rowSize_ = kind_ == listText ? textRowEmptySize : 3;
      if (!data_.resizeZeroed(100) || !table_.resizeZeroed(20)) {
        rowSize_ = 0;
        data_.free();
        table_.free();
        return errListMemory;
      }
      const std::int32_t first = listSpareBytes;
      std::memcpy(table_.data(), &first, 4);
      writeemptyrow(listSpareBytes, rowSize_);
      dataLength_ = listSpareBytes + rowSize_;
      break;
    }
  }
  data_.setUsed(dataLength_);
  return 0;
}

void lsttype::freestorage() noexcept {
  data_.free();
  table_.free();
  rowSize_ = 0;
  dataLength_ = 0;
}

// Changes the byte length of one row to m, closing or opening the gap behind it, then copies in
// the new bytes if given. With m = 0 the row's bytes vanish but its table entry remains;
// deleteline and setlinecount deal with that entry.
void lsttype::resizerow(std::int32_t line, std::int32_t m, const std::uint8_t* bytes) {
  const std::int64_t off = rowoffset(line);
  const std::int32_t old = rowlength(line);
  if (m != old) {
    const std::int64_t delta = static_cast<std::int64_t>(m) - old;
    const std::int64_t newLength = dataLength_ + delta;
    if (newLength > listDataLimit) raiseError(errListMemory);
    if (delta > 0 && newLength > data_.capacity()) {
      // Spare room is a thirty-second of the new length, held between 100 and 65536 bytes: a
      // length of 64000 asks for 2000 more. Repeated small growth of one row then seldom needs
      // another resize.
      std::int64_t slack = newLength / 32;
      if (slack < 100) slack = 100;
      if (slack > 65536) slack = 65536;
      if (!data_.resize(static_cast<std::int32_t>(newLength + slack))) raiseOutOfMemory();
    }
    // Fetched after the resize, which may have moved the block.
    std::uint8_t* d = data_.data();
    // A row at the end of the row data has no row after it: no entry needs moving.
    const bool last = off + old == dataLength_;
    std::memmove(d + off + m, d + off + old, static_cast<std::size_t>(dataLength_ - off - old));
    // Rows need not lie in line order, so every entry including entry 0 is compared by offset, not
    // by line number. If a row at 200 grows from 30 to 50 bytes, an entry of 230 becomes 250 while
    // 100 and 200 stay.
    std::int32_t* table = linetable();
    for (std::int32_t i = 0; !last && i <= count_lines_; ++i) {
      std::int32_t e;
      std::memcpy(&e, &table[i], 4);
      if (e > off) {
        e = static_cast<std::int32_t>(e + delta);
        std::memcpy(&table[i], &e, 4);
      }
    }
    dataLength_ = static_cast<std::int32_t>(newLength);
    data_.setUsed(dataLength_);
  }
  if (bytes != nullptr && m > 0) {
    std::memmove(data_.data() + off, bytes, static_cast<std::size_t>(m));
    if (m >= rowSize_) writerowhead(data_.data() + off, m);
  }
}

// ---------------------------------------------------------------------------------
// Loading lines

void lsttype::writeback() {
  // Carries the record buffer back into the row of the loaded line. Nothing is written when the
  // buffer does not own its image or when neither change flag is set.
  const std::int32_t line = loadedLine_;
  if (!ownsimage()) return;
  recunset(false, false);
  if (!changed_ && !ischanged()) return;
  listChanged_ = 1;
  changed_ = 0;
  switch (kind_) {
    case listFixed:
    case listFixedLayout: {
      // The stored row must start with prefix 1 and fit rowSize_; a longer image raises
      // errRlenTooLong before the row is touched. A shorter one is padded with zeros, so no bytes
      // of the former content remain behind it.
      if (kind_ == listFixed && imagedata()[0] != 1) setprefixlength(1);
      if (length_ > rowSize_) raiseError(errRlenTooLong);
      std::uint8_t* row = data_.data() + rowoffset(line);
      std::memcpy(row, imagedata(), static_cast<std::size_t>(length_));
      if (length_ < rowSize_) std::memset(row + length_, 0, static_cast<std::size_t>(rowSize_ - length_));
      break;
    }
    case listVariable: {
      // The prefix follows the length: P = 1 for 3 bytes, 2 up to 255, 3 below 65536,
      // else 5; the state byte (byte 1) is kept.
      const int oldP = imagedata()[0];
      // Read before the prefix changes, because that rebuilds the head. An image with prefix 0 has
      // no state byte, so the state is then 0.
      const std::uint8_t state = oldP >= 1 ? imagedata()[1] : 0;
      const int choices[4] = {1, 2, 3, 5};
      int newP = 5;
      for (int p : choices) {
        // The length is worked out as it would be with prefix p. An image of 256 bytes with prefix
        // 3 would have 255 with prefix 2, so 2 is chosen; one of 256 bytes with prefix 2 becomes
        // 257 with prefix 3.
        const std::int64_t len = static_cast<std::int64_t>(length_) - oldP + p;
        if ((p == 1 && len == 3) || (p == 2 && len <= 255 && len > 3) ||
            (p == 3 && len < 65536 && len > 255) || (p == 5 && len >= 65536)) {
          newP = p;
          break;
        }
      }
      if (oldP != newP) setprefixlength(newP);
      std::uint8_t* img = imagedata();
      img[1] = state;
      writerowhead(img, length_);
      resizerow(line, length_, img);
      break;
    }
    case listText: {
      std::uint8_t* img = imagedata();
      if (img[0] != textRowPrefix) setprefixlength(textRowPrefix);
      img = imagedata();
      writerowhead(img, length_);
      resizerow(line, length_, img);
      break;
    }
    default:
      break;
  }
}

void lsttype::loadline(std::int32_t t, bool forUpdate) {
  // A line already loaded for reading is loaded again when it is now wanted for update; the
  // reverse needs nothing, as an update load also serves reading.
  const bool need = t != loadedLine_ || (forUpdate && !loadedForUpdate_);
  // Only a move to another line writes back. The bounds test covers a loaded number that no longer
  // names a line.
  if (t != loadedLine_ && loadedLine_ >= 1 && loadedLine_ <= count_lines_ && loadedForUpdate_) {
    writeback();
  }
  if (!need) return;
  loadedLine_ = t;
  if (t < 1 || t > count_lines_ || rowSize_ == 0) {
    // A line outside the list, or a list without storage, gives an empty record instead of an
    // error, and loadedLine_ still takes the number asked for.
    prepare(false);
    loadedForUpdate_ = 0;
    return;
  }
  const std::int64_t off = rowoffset(t);
  std::int32_t len = rowlength(t);
  // A fixed-width row holds an image that ends at its end marker.
  if (kind_ == listFixed)
    len = static_cast<std::int32_t>(imageExtent(data_.data() + off, len));
  viewtrusted(memcursor(data_.block(), static_cast<std::int32_t>(off)), len, forUpdate);
  hasRecord_ = 1;
  loaded_ = 1;
  changed_ = 0;
  loadedForUpdate_ = forUpdate ? 1 : 0;
}

// Must run before row data, offsets or line numbers are touched directly: the newest content of a
// line loaded for update is in the record buffer, and a later writeback would land on the wrong
// row or overwrite the change.
void lsttype::unload() {
  if (loadedLine_ >= 1 && loadedLine_ <= count_lines_ && loadedForUpdate_) writeback();
  loadedLine_ = -1;
  loadedForUpdate_ = 0;
  prepare(false);
}

// ---------------------------------------------------------------------------------
// Whole-list operations

errnum lsttype::assign(lsttype& other) {
  if (&other == this) return 0;
  unload();
  // The other list's pending line has to be in its row data before the blocks are copied, or the
  // copy would get the old content.
  other.unload();
  clear();
  copyfrom(other, false);
  kind_ = other.kind_;
  if (!other.data_.empty() && !data_.assign(other.data_)) raiseOutOfMemory();
  if (!other.table_.empty() && !table_.assign(other.table_)) raiseOutOfMemory();
  count_lines_ = other.count_lines_;
  current_ = other.current_;
  maxLines_ = other.maxLines_;
  rowSize_ = other.rowSize_;
  dataLength_ = other.dataLength_;
  reordered_ = other.reordered_;
  columnNameFlag_ = other.columnNameFlag_;
  colrefs_ = other.colrefs_;
  computelayout();
  // The copied rows hold the same list pointers as the source, so each line is loaded for update
  // and its lists are duplicated. changed_ makes the next loadline store the row, and the final
  // unload stores the last one.
  if (other.holdsLivePointers_) {
    holdsLivePointers_ = 1;
    for (std::int32_t i = 1; i <= count_lines_; ++i) {
      loadline(i, true);
      if (!walklistrefs(listWalk::duplicate)) {
        // A list that could not be copied stays null in the copy.
      }
      changed_ = 1;
    }
    unload();
  }
  listChanged_ = 1;
  return 0;
}

void lsttype::setdefinition(fmtdef* definition, listDefinitionChange how) {
  // Without keepLines the rows go while the former definition is still in place. With it they
  // stay, except where a fixed row would now have another width, since offsets are line times
  // rowSize_.
  if (!how.keepLines) clear();
  unload();
  crb::setdefinition(definition, how.owns, how.copy).ignore();
  computelayout();
  if (how.keepLines && (kind_ == listFixed || kind_ == listFixedLayout) && count_lines_ > 0 &&
      fixedrowsize() != rowSize_) {
    // Rows of another width cannot be kept.
    clear();
  }
}

// Owned lists are destroyed while the rows that point to them can still be loaded; only then is
// the storage freed. Kind, definition and line limit survive, and dependents are destroyed.
void lsttype::clear() {
  unload();
  if (holdsLivePointers_) {
    for (std::int32_t i = 1; i <= count_lines_; ++i) {
      loadline(i, true);
      walklistrefs(listWalk::destroy);
      // Keeps the next loadline from writing this row back: its lists are gone and the row is
      // about to be freed.
      loadedForUpdate_ = 0;
    }
    loadedLine_ = -1;
    prepare(false);
    holdsLivePointers_ = 0;
  }
  freestorage();
  current_ = 0;
  count_lines_ = 0;
  reordered_ = 0;
  listChanged_ = 1;
  while (dependents_ != nullptr) destroydependent(dependents_);
}

void lsttype::destruct() {
  clear();
  crb::setdefinition(nullptr, false, false).ignore();
  freecolrefs();
}

void lsttype::resetkind(std::int32_t kind) {
  // The contents are dropped before the kind is examined, so the list is already empty when
  // listSmart raises.
  clear();
  destruct();
  if (kind == listSmart) raiseStub("smlsttype::smlsttype1");
  if (kind >= listFixed && kind <= listFixedLayout) kind_ = kind;
}

bool lsttype::setlistmode(bool singleRow) {
  // A negative maxLines_ is the mark of single-row mode, and the line-changing methods refuse on
  // it.
  const bool current = maxLines_ < 0;
  if (singleRow == current) {
    ensuresingleline();
    return true;
  }
  if (!singleRow) {
    current_ = 1;
    maxLines_ = listDefaultMaxLines;
    return true;
  }
  maxLines_ = listDefaultMaxLines;
  if (current_ > 1 && current_ <= count_lines_) swaplines(current_, 1);
  errnum e = 0;
  if (count_lines_ < 1) {
    e = extendlines(1, 0);
  } else if (count_lines_ > 1) {
    e = setlinecount(1);
  }
  if (e != 0) raiseOutOfMemory();
  unload();
  // Clears both selection bits of the remaining row in place; the unload before it makes sure no
  // buffered state byte overwrites them later.
  data_.data()[rowoffset(1) + 1] &= static_cast<std::uint8_t>(~3);
  current_ = 1;
  // Set last, because setlinecount refuses once the limit is negative.
  maxLines_ = listSingleRow;
  return true;
}

void lsttype::ensuresingleline() {
  if (maxLines_ >= 0 || count_lines_ >= 1) return;
  maxLines_ = listDefaultMaxLines;
  errnum e = extendlines(1, 0);
  current_ = 1;
  // The mode is restored before the error is raised, so a failed allocation does not leave the
  // list in multi-line mode.
  maxLines_ = listSingleRow;
  if (e != 0) raiseOutOfMemory();
}

// ---------------------------------------------------------------------------------
// Lines

errnum lsttype::extendlines(std::int32_t n, std::int32_t p) {
  // n is the new total, not the number to add, and a total not above the present one succeeds
  // without change. New lines go in front of line p; a p outside 1 to count_lines_ appends them.
  if (n <= count_lines_) return 0;
  unload();
  listChanged_ = 1;
  if (rowSize_ == 0) {
    errnum e = preparestorage();
    if (e != 0) return e == errOutOfMemory ? errOutOfMemory : errListMemory;
  }
  const std::int64_t d = static_cast<std::int64_t>(n) - count_lines_;
  // Used length after growth. For variable kinds it works because each new row starts out empty,
  // exactly rowSize_ bytes long.
  const std::int64_t L = dataLength_ + d * rowSize_;
  if (kind_ == listFixed || kind_ == listFixedLayout) {
    if (listDataLimit / rowSize_ < n) return errListMemory;
    if (data_.capacity() < L) {
      const std::int64_t want =
          grownCapacity(data_.capacity(), L + static_cast<std::int64_t>(rowSlack) * rowSize_);
      if (want > largestBlock || !data_.resize(static_cast<std::int32_t>(want))) return errListMemory;
    }
    std::uint8_t* base = data_.data();
    std::int64_t start = dataLength_;
    // Fixed rows must stay in line order, so those from p on move up. With 20-byte rows, 5 lines
    // and 2 new ones at 3, the bytes from 60 on move to 100.
    if (p >= 1 && p <= count_lines_) {
      start = static_cast<std::int64_t>(p) * rowSize_;
      std::memmove(base + start + d * rowSize_, base + start,
                   static_cast<std::size_t>(dataLength_ - start));
    }
    writeemptyrow(start, rowSize_);
    for (std::int64_t i = 1; i < d; ++i)
      std::memcpy(base + start + i * rowSize_, base + start, static_cast<std::size_t>(rowSize_));
  } else {
    if (L > listDataLimit) return errListMemory;
    // One entry more than lines, for row 0.
    const std::int64_t tableNeed = 4 * static_cast<std::int64_t>(n) + 4;
    if (table_.capacity() < tableNeed) {
      const std::int64_t want = grownCapacity(table_.capacity(), tableNeed + tableSlack - 4);
      if (want > largestBlock || !table_.resize(static_cast<std::int32_t>(want))) return errListMemory;
    }
    if (data_.capacity() < L) {
      if (!data_.resize(static_cast<std::int32_t>(grownCapacity(data_.capacity(), L + 100))))
        return errListMemory;
    }
    std::int32_t* table = linetable();
    if (p >= 1 && p <= count_lines_) {
      // Only table entries move; the new rows are placed at the end of the row data. Inserting one
      // line at 2 of 3 moves entries 2 and 3 to 3 and 4. Data order now differs from line order,
      // which reordered_ records.
      std::memmove(&table[p + d], &table[p], static_cast<std::size_t>(count_lines_ - p + 1) * 4);
      reordered_ = 1;
    } else {
      p = count_lines_ + 1;
    }
    std::int64_t at = dataLength_;
    writeemptyrow(at, rowSize_);
    for (std::int64_t i = 0; i < d; ++i) {
      const std::int32_t off = static_cast<std::int32_t>(at + i * rowSize_);
      std::memcpy(&table[p + i], &off, 4);
      if (i > 0) std::memcpy(data_.data() + off, data_.data() + at, static_cast<std::size_t>(rowSize_));
    }
  }
  count_lines_ = n;
  dataLength_ = static_cast<std::int32_t>(L);
  data_.setUsed(dataLength_);
  // Keeps the limit from falling below the line count; the negative mark of single-row mode is
  // left alone.
  if (maxLines_ >= 0 && maxLines_ < n) maxLines_ = n;
  for (lsttype* dep = dependents_; dep != nullptr; dep = dep->nextDependent_)
    dep->extendlines(n, p).ignore();
  return 0;
}

errnum lsttype::setlinecount(std::int32_t n) {
  if (maxLines_ < 0) return listRefused;
  if (n < 0) n = 0;
  if (n > count_lines_) return extendlines(n, 0);
  if (n == count_lines_) return 0;
  unload();
  if (holdsLivePointers_) {
    // The lists owned by the lines to be cut are destroyed first, while those rows still exist.
    for (std::int32_t i = count_lines_; i > n; --i) {
      loadline(i, true);
      walklistrefs(listWalk::destroy);
      loadedForUpdate_ = 0;
    }
    loadedLine_ = -1;
    prepare(false);
  }
  if (kind_ == listFixed || kind_ == listFixedLayout) {
    // Row 0 stays, hence n + 1 rows: two lines of 20 bytes use 60.
    dataLength_ = static_cast<std::int32_t>((static_cast<std::int64_t>(n) + 1) * rowSize_);
  } else {
    for (std::int32_t i = count_lines_; i > n; --i) {
      resizerow(i, 0, nullptr);
      // Lowered at each turn so that resizerow for the next line no longer adjusts the entry of a
      // row already removed.
      count_lines_ = i - 1;
    }
    table_.resize(4 * n + 160);
  }
  data_.resize(dataLength_ + 100);
  data_.setUsed(dataLength_);
  count_lines_ = n;
  if (current_ > n) current_ = n;
  listChanged_ = 1;
  dependentscount();
  return 0;
}

errnum lsttype::addline(std::int32_t& line) {
  line = 0;
  if (maxLines_ < 0) return listRefused;
  // Widened to 64 bits so that adding one cannot overflow at the largest count.
  if (static_cast<std::int64_t>(count_lines_) + 1 > maxLines_) return errListBeyondMaxLines;
  errnum e = extendlines(count_lines_ + 1, 0);
  if (e != 0) return e;
  line = count_lines_;
  return 0;
}

errnum lsttype::insertline(std::int32_t position, const shortstr* text, std::int32_t value,
                           std::int32_t& line) {
  line = 0;
  if (maxLines_ < 0) return listRefused;
  if (static_cast<std::int64_t>(count_lines_) + 1 > maxLines_) return errListBeyondMaxLines;
  // Zero, negative or too large a position means behind the last line. The corrected position is
  // also what the caller gets back in line.
  if (position <= 0 || position > count_lines_) position = count_lines_ + 1;
  errnum e = extendlines(count_lines_ + 1, position);
  if (e != 0) return e;
  line = position;
  setlinetextstr(line, text, value).ignore();
  return 0;
}

errnum lsttype::deleteline(std::int32_t line) {
  if (maxLines_ < 0 || line < 1 || line > count_lines_) return listRefused;
  unload();
  if (holdsLivePointers_) {
    loadline(line, true);
    walklistrefs(listWalk::destroy);
    loadedForUpdate_ = 0;
    loadedLine_ = -1;
    prepare(false);
  }
  if (kind_ == listFixed || kind_ == listFixedLayout) {
    const std::int64_t at = static_cast<std::int64_t>(line) * rowSize_;
    std::memmove(data_.data() + at, data_.data() + at + rowSize_,
                 static_cast<std::size_t>(dataLength_ - at - rowSize_));
    dataLength_ -= rowSize_;
  } else {
    // First the row's bytes go, then its table entry. The order matters, as resizerow finds the
    // row through that entry.
    resizerow(line, 0, nullptr);
    std::int32_t* table = linetable();
    std::memmove(&table[line], &table[line + 1], static_cast<std::size_t>(count_lines_ - line) * 4);
  }
  data_.setUsed(dataLength_);
  --count_lines_;
  if (current_ > count_lines_) current_ = count_lines_;
  listChanged_ = 1;
  for (lsttype* dep = dependents_; dep != nullptr; dep = dep->nextDependent_)
    dep->deleteline(line).ignore();
  return 0;
}

void lsttype::swaplines(std::int32_t a, std::int32_t b) {
  if (a < 1 || b < 1 || a > count_lines_ || b > count_lines_ || a == b) return;
  // The buffer is tied to a line number, and after the swap that number names other content.
  unload();
  if (kind_ == listFixed || kind_ == listFixedLayout) {
    memhandle tmp;
    if (!tmp.resize(rowSize_)) raiseOutOfMemory();
    std::uint8_t* pa = data_.data() + rowoffset(a);
    std::uint8_t* pb = data_.data() + rowoffset(b);
    std::memcpy(tmp.data(), pa, static_cast<std::size_t>(rowSize_));
    std::memcpy(pa, pb, static_cast<std::size_t>(rowSize_));
    std::memcpy(pb, tmp.data(), static_cast<std::size_t>(rowSize_));
  } else {
    // Only the two offsets change places; the rows stay where they are, so the cost does not
    // depend on their length.
    std::int32_t* table = linetable();
    std::int32_t t;
    std::memcpy(&t, &table[a], 4);
    std::memcpy(&table[a], &table[b], 4);
    std::memcpy(&table[b], &t, 4);
    reordered_ = 1;
  }
  listChanged_ = 1;
  dependentsswap(a, b);
}

// The order of a and b does not matter, only upward gives the direction. Moving 5 to 2 swaps 5
// with 4, 4 with 3 and 3 with 2, and each step also reaches the dependents.
void lsttype::moveline(std::int32_t a, std::int32_t b, bool upward) {
  if (maxLines_ < 0) return;
  std::int32_t lo = a < b ? a : b;
  std::int32_t hi = a < b ? b : a;
  if (lo < 1 || hi > count_lines_ || lo == hi) return;
  // upward: the line at lo goes to hi, the lines between move up by one; else the
  // line at hi goes to lo.
  if (upward) {
    for (std::int32_t i = lo; i < hi; ++i) swaplines(i, i + 1);
  } else {
    for (std::int32_t i = hi; i > lo; --i) swaplines(i, i - 1);
  }
}

errnum lsttype::setlineno(std::int32_t n) {
  // Zero and count_lines_ + 1 are accepted as positions before the first and behind the last line.
  // No line is loaded here.
  if (maxLines_ < 0 || n < 0 || n > count_lines_ + 1) return listRefused;
  current_ = n;
  return 0;
}

errnum lsttype::setmaxlines(std::int32_t n) {
  if (maxLines_ < 0) return listRefused;
  // A limit below the present count becomes that count: asking for 4 with 10 lines gives 10. A
  // negative number ends up the same way, so this cannot switch on single-row mode.
  if (n < count_lines_) {
    maxLines_ = count_lines_;
  } else if (n > listDefaultMaxLines) {
    maxLines_ = listDefaultMaxLines;
  } else {
    maxLines_ = n;
  }
  for (lsttype* dep = dependents_; dep != nullptr; dep = dep->nextDependent_)
    dep->maxLines_ = maxLines_;
  return 0;
}

void lsttype::clearline(std::int32_t line) {
  if (line < 0 || line > count_lines_ || rowSize_ == 0) return;
  unload();
  if (holdsLivePointers_ && line >= 1) {
    loadline(line, true);
    walklistrefs(listWalk::destroy);
    loadedForUpdate_ = 0;
    loadedLine_ = -1;
    prepare(false);
  }
  switch (kind_) {
    case listFixed:
    case listFixedLayout:
      writeemptyrow(rowoffset(line), rowSize_);
      break;
    case listVariable:
      resizerow(line, 3, emptyRow);
      break;
    case listText: {
      std::uint8_t head[textRowEmptySize];
      // The head keeps the state byte and the line value, so only the text is cleared; resizerow
      // writes the shorter length into it. A variable row, by contrast, is replaced by emptyRow
      // and loses its state too.
      std::memcpy(head, data_.data() + rowoffset(line), textRowEmptySize);
      resizerow(line, textRowEmptySize, head);
      break;
    }
    default:
      break;
  }
  listChanged_ = 1;
}

errnum lsttype::storebuffer(std::int32_t line, crb& other) {
  if (line < 0 || line > count_lines_ || kind_ == listText || rowSize_ == 0) return listRefused;
  if (&other == this) return 0;
  if (kind_ == listFixedLayout) {
    // Another buffer's image has its own layout: the columns are copied one by one.
    loadline(line, true);
    // Only columns that both buffers have are copied; further columns of the line keep their
    // values.
    const int n = other.columncount() < columncount() ? other.columncount() : columncount();
    for (int k = 1; k <= n; ++k) {
      fval v;
      other.getcolumn(k, v, 127, noSubtype, true);
      // The value must stand on its own before setcolumn stores it, not lean on the other buffer.
      v.makeOwned();
      setcolumn(k, v, {.noFollow = true, .noRounding = true});
    }
    changed_ = 1;
    return 0;
  }
  if (other.ownsimage()) other.recunset(false, false);
  loadline(line, true);
  // The state byte belongs to the line, not to the record stored in it, so it is saved across
  // takebytes and put back below.
  const std::uint8_t state = imagedata() != nullptr && imagedata()[0] >= 1 ? imagedata()[1] : 0;
  takebytes(other.imagedata(), other.imagelength());
  // The column directory still describes the former image; marking its entries stale and resetting
  // scanned_ makes the columns be located anew.
  for (int k = 1; k <= count_; ++k) {
    dir_[k].stale = 1;
    dir_[k].flags = 0;
  }
  scanned_ = 0;
  if (imagedata()[0] < 1) setprefixlength(1);
  imagedata()[1] = state;
  if (other.holdsLivePointers()) {
    // The list keeps its own copies of the other buffer's live lists.
    holdsLivePointers_ = 1;
    if (!walklistrefs(listWalk::duplicate)) raiseOutOfMemory();
  }
  // The row itself is not written yet. That happens in writeback, at the next unload or load of
  // another line.
  changed_ = 1;
  return 0;
}

errnum lsttype::setlinestate(std::int32_t line, bool on, int bit) {
  if (maxLines_ < 0 || line < 1 || line > count_lines_ || bit < 0 || bit > 1) return listRefused;
  unload();
  std::uint8_t& b = data_.data()[rowoffset(line) + 1];
  if (on) {
    b |= static_cast<std::uint8_t>(1 << bit);
  } else {
    b &= static_cast<std::uint8_t>(~(1 << bit));
  }
  listChanged_ = 1;
  return 0;
}

bool lsttype::getlinestate(std::int32_t line, int bit) {
  // In single-row mode the one row counts as marked, whatever its state byte holds.
  if (maxLines_ < 0) return true;
  if (line < 1 || line > count_lines_ || bit < 0 || bit > 1) return false;
  return (linestatebyte(line) >> bit) & 1;
}

std::uint8_t lsttype::linestatebyte(std::int32_t line) {
  if (line < 1 || line > count_lines_ || rowSize_ == 0) return 0;
  // For a line loaded for update the buffer's state byte counts, since writeback will store that
  // one. Reading it here avoids an unload.
  if (loadedLine_ == line && loadedForUpdate_ && imagedata() != nullptr && imagedata()[0] >= 1)
    return imagedata()[1];
  return data_.data()[rowoffset(line) + 1];
}

errnum lsttype::setlinestatebyte(std::int32_t line, std::uint8_t b) {
  if (line < 1 || line > count_lines_ || rowSize_ == 0) return listRefused;
  unload();
  data_.data()[rowoffset(line) + 1] = b;
  listChanged_ = 1;
  return 0;
}

errnum lsttype::selectlines(int operation, std::int32_t first, std::int32_t last,
                            std::int32_t pollTicks, bool poll) {
  if (maxLines_ < 0) return listRefused;
  listChanged_ = 1;
  unload();
  const std::int32_t from = first < 1 ? 1 : first;
  const std::int32_t to = last > count_lines_ ? count_lines_ : last;
  constexpr std::int32_t pollLineMask = 0xFF;
  for (std::int32_t i = from; i <= to; ++i) {
    if (poll && (i & pollLineMask) == 0 && pollUserBreak(false, pollTicks, 0)) return listUserBreak;
    std::uint8_t& b = data_.data()[rowoffset(i) + 1];
    // Bit 0 is the selection the operations work on, bit 1 a second set. Operation 3 copies the
    // first into the second, 4 copies back, 5 exchanges them, and 6 to 8 combine them into the
    // first by and, or, exclusive or.
    const int s = b & 1;
    const int v = (b >> 1) & 1;
    int ns = s, nv = v;
    switch (operation) {
      case 0: ns = 1; break;
      case 1: ns = 0; break;
      case 2: ns = !s; break;
      case 3: nv = s; break;
      case 4: ns = v; break;
      case 5: ns = v; nv = s; break;
      case 6: ns = s & v; break;
      case 7: ns = s | v; break;
      case 8: ns = s ^ v; break;
      default: break;
    }
    // The upper six bits are kept. With operation 5, a byte of 0x85 has s = 1 and v = 0 and
    // becomes 0x86.
    b = static_cast<std::uint8_t>((b & ~3) | ns | (nv << 1));
  }
  return 0;
}

bool lsttype::isemptyline(std::int32_t line) {
  if (line < 1 || line > count_lines_ || rowSize_ == 0) return true;
  // Fixed rows within the list do not count as empty, even when they hold no values, so nextline
  // does not skip them.
  if (kind_ == listFixed || kind_ == listFixedLayout) return false;
  unload();
  return rowlength(line) == 3 && data_.data()[rowoffset(line)] == 1;
}

bool lsttype::nextline(std::int32_t& line, bool skipEmpty, bool forUpdate) {
  std::int32_t n = line < 0 ? 1 : line + 1;
  if (skipEmpty)
    while (n <= count_lines_ && isemptyline(n)) ++n;
  if (n > count_lines_) {
    line = 0;
    return false;
  }
  line = n;
  loadline(n, forUpdate);
  return true;
}

// ---------------------------------------------------------------------------------
// Text lines (kind 2)

void lsttype::linetext(std::int32_t line, const std::uint8_t*& data, std::int32_t& length) {
  data = nullptr;
  length = 0;
  if (kind_ != listText || line < 0 || line > count_lines_ || rowSize_ == 0) return;
  unload();
  const std::int32_t len = rowlength(line);
  if (len <= textRowEmptySize) return;
  // Points into the list's own row data, so it holds only until the rows are changed or moved. A
  // line without text gives null and length 0.
  data = data_.data() + rowoffset(line) + textRowEmptySize;
  length = len - textRowEmptySize;
}

void lsttype::setlinetext(std::int32_t line, const std::uint8_t* text, std::int32_t length) {
  if (kind_ != listText || line < 0 || line > count_lines_ || rowSize_ == 0) return;
  if (length < 0) length = 0;
  unload();
  memhandle row;
  if (!row.resize(textRowEmptySize + length)) raiseOutOfMemory();
  std::uint8_t* const bytes = row.data();
  // The old head supplies prefix, state and line value. The row is put together in a separate
  // block, so head and text are read before resizerow shifts any row data.
  std::memcpy(bytes, data_.data() + rowoffset(line), textRowEmptySize);
  if (length > 0) std::memcpy(bytes + textRowEmptySize, text, static_cast<std::size_t>(length));
  putBE32(static_cast<std::uint32_t>(textRowEmptySize + length), bytes + 2);
  resizerow(line, textRowEmptySize + length, bytes);
  listChanged_ = 1;
}

std::int32_t lsttype::linevalue(std::int32_t line) {
  if (kind_ != listText || line < 0 || line > count_lines_ || rowSize_ == 0) return 0;
  unload();
  // The value is little-endian, unlike the big-endian length in front of it: 258 is stored as 2,
  // 1, 0, 0.
  const std::uint8_t* p = data_.data() + rowoffset(line) + 6;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) |
                                   (static_cast<std::uint32_t>(p[3]) << 24));
}

void lsttype::setlinevalue(std::int32_t line, std::int32_t value) {
  if (kind_ != listText || line < 0 || line > count_lines_ || rowSize_ == 0) return;
  unload();
  // The value has a fixed place in the head, so it is overwritten there and the row length stays
  // the same.
  std::uint8_t* p = data_.data() + rowoffset(line) + 6;
  const std::uint32_t v = static_cast<std::uint32_t>(value);
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
  listChanged_ = 1;
}
