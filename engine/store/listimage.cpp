// The stored image of an engine list: its size, writing it, and building a list from
// it. The byte layout is in lsttype.h.
#include <cstring>

#include "engine/base/byteorder.h"
#include "engine/base/stubs.h"
#include "engine/store/fmtdef.h"
#include "engine/store/lsttype.h"
#include "engine/store/lstservices.h"
#include "engine/store/recimage.h"
#include "platform/scopeguard/scopeguard.h"

namespace {

struct imageSizes {
  std::int64_t definition = 0;
  std::int64_t lines = 0;
};

}  // namespace

// The rows, the line table and the used length are set aside before a row is touched, so
// restorelivelists can bring back what was there. A failure while a row is converted restores
// first and is then raised as out of memory, whatever was thrown.
bool lsttype::convertlivelists(memhandle& savedData, memhandle& savedTable,
                               std::int32_t& savedLength) {
  // The lists held as live pointers are written in their stored form into a copy of
  // the rows; the caller puts the rows back afterwards, so writing leaves the list as
  // it was.
  if (!savedData.assign(data_) || !savedTable.assign(table_)) {
    savedData.free();
    savedTable.free();
    raiseOutOfMemory();
  }
  savedLength = dataLength_;
  try {
    // changed_ is set by hand because the references were rewritten inside the loaded row. Loading
    // line -1 then lets go of that row. Row 0 takes no part.
    for (std::int32_t i = 1; i <= count_lines_; ++i) {
      loadline(i, true);
      walklistrefs(listWalk::store);
      changed_ = 1;
      loadline(-1, false);
    }
  } catch (...) {
    restorelivelists(savedData, savedTable, savedLength);
    raiseOutOfMemory();
  }
  return true;
}

// The loaded-line marks are dropped first, so that a row left from the conversion no longer counts
// as loaded over the restored data. The saved handles are moved from, so a snapshot serves for one
// call.
void lsttype::restorelivelists(memhandle& savedData, memhandle& savedTable,
                               std::int32_t savedLength) {
  loadedLine_ = -1;
  loadedForUpdate_ = 0;
  data_ = std::move(savedData);
  table_ = std::move(savedTable);
  dataLength_ = savedLength;
  holdsLivePointers_ = 1;
  prepare(false);
}

// The rows are measured after conversion, since a list in stored form need not take the room of
// its pointer. With a definition of 60 bytes and 40 bytes of rows the result is listImageHeader +
// 100.
std::int64_t lsttype::getdisklen(bool leaveOutDefinition) {
  const int columns = definition_ != nullptr ? definition_->fieldcount() : 0;
  if (count_lines_ == 0 && columns == 0) return 0;
  unload();
  if (kind_ == listSmart) raiseStub("smlsttype::sm_todiskcrb");
  memhandle savedData, savedTable;
  std::int32_t savedLength = 0;
  const bool live = holdsLivePointers_ != 0;
  if (live) convertlivelists(savedData, savedTable, savedLength);
  std::int64_t lines = dataLength_;
  if (live) restorelivelists(savedData, savedTable, savedLength);
  std::int64_t def = 0;
  if (!leaveOutDefinition && definition_ != nullptr) def = definition_->getdisklen();
  return listImageHeader + def + lines;
}

// out must have room for what getdisklen gives for the same leaveOutDefinition; where that is 0,
// nothing is written here.
void lsttype::todisk(std::uint8_t* out, bool leaveOutDefinition) {
  const int columns = definition_ != nullptr ? definition_->fieldcount() : 0;
  if (count_lines_ == 0 && columns == 0) return;
  unload();
  if (kind_ == listSmart) raiseStub("smlsttype::sm_todiskcrb");
  memhandle savedData, savedTable;
  std::int32_t savedLength = 0;
  const bool live = holdsLivePointers_ != 0;
  if (live) convertlivelists(savedData, savedTable, savedLength);
  {
    // An exception inside the block restores through this guard and the normal path restores after
    // the block, so the snapshot is used once either way.
    const auto restoreOnThrow = onException([&] {
      if (live) restorelivelists(savedData, savedTable, savedLength);
    });
    const std::int64_t def =
        (!leaveOutDefinition && definition_ != nullptr) ? definition_->getdisklen() : 0;
    const std::int64_t lines = dataLength_;
    const std::int64_t defEnd = listImageHeader + def;
    const std::int64_t total = defEnd + lines;
    std::memset(out, 0, listImageHeader);
    out[0] = listImageTag;
    out[1] = static_cast<std::uint8_t>(kind_);
    putBE16(listImageHeader, out + 2);
    putBE32(static_cast<std::uint32_t>(defEnd), out + 4);
    putBE32(static_cast<std::uint32_t>(total), out + 8);
    putBE32(static_cast<std::uint32_t>(rowSize_), out + 12);
    putBE32(static_cast<std::uint32_t>(count_lines_), out + 16);
    putBE32(static_cast<std::uint32_t>(maxLines_), out + 20);
    putBE32(static_cast<std::uint32_t>(current_), out + 24);
    // The line end equals the total because nothing follows the rows.
    putBE32(static_cast<std::uint32_t>(defEnd + lines), out + 28);
    if (def > 0) definition_->todisk(out + listImageHeader);
    std::uint8_t* q = out + defEnd;
    // The image holds no line table, so rows that were reordered must go out in line order for
    // checkrows to number them by walking from one to the next. Row 0 goes along, which makes
    // count_lines_ + 1 rows.
    if ((kind_ == listVariable || kind_ == listText) && count_lines_ >= 1 && reordered_) {
      std::memset(q, 0, listSpareBytes);
      q += listSpareBytes;
      for (std::int32_t i = 0; i <= count_lines_; ++i) {
        const std::int32_t len = rowlength(i);
        std::memcpy(q, data_.data() + rowoffset(i), static_cast<std::size_t>(len));
        q += len;
      }
    } else if (lines > 0) {
      std::memcpy(q, data_.data(), static_cast<std::size_t>(lines));
    }
  }
  if (live) restorelivelists(savedData, savedTable, savedLength);
}

// The caller owns the returned list, which comes back on a bad image too, so status has to be
// looked at before the list is used. The kind given here is replaced by the stored one.
lsttype* lsttype::makefromdisk(const std::uint8_t* bytes, std::int64_t length, errnum& status,
                               bool refuse, fmtdef* bindTo) {
  errnum made = 0;
  memPtr<lsttype> list = memMake<lsttype>(listVariable, made);
  status = list->readimage(bytes, length, refuse, bindTo);
  return list.release();
}

// The kind, the count, the row size and the column layout must be set before the call. For
// variable and text rows table_ must already hold count_lines_ + 1 entries, because the row
// offsets are written there during the walk.
errnum lsttype::checkrows(const std::uint8_t* lines, std::int64_t length, std::int64_t* end) {
  // Every row must be a well-formed image inside the line section.
  if (kind_ == listFixed || kind_ == listFixedLayout) {
    for (std::int32_t i = 0; i <= count_lines_; ++i) {
      const std::uint8_t* row = lines + static_cast<std::int64_t>(i) * rowSize_;
      if (row[0] != 1) return listMalformed;
      if (kind_ == listFixed) {
        if (validateImage(row, rowSize_, false) != 0) return listMalformed;
        continue;
      }
      // A cell reaches up to the next column's offset, the last one up to fixedEnd_ - 1. With
      // offsets 2 and 10 and fixedEnd_ 21, the cells may take 8 and 10 bytes. Offsets below 2
      // would run into the row's two leading bytes.
      for (int k = 1; k <= fixedCount_; ++k) {
        const std::int64_t off = dir_[k].offset;
        const std::int64_t next = k < fixedCount_ ? dir_[k + 1].offset : fixedEnd_ - 1;
        if (off < 2 || next > rowSize_ || next <= off) return listMalformed;
        // A live list is a pointer in memory, so that form in stored bytes would be used as an
        // address.
        const std::uint8_t h = row[off];
        if (fieldCode(h) != 0 && fieldForm(h) == formLiveList) return listMalformed;
        std::int64_t size = 0;
        if (!fieldExtent(row + off, next - off, size)) return listMalformed;
      }
    }
    return 0;
  }
  if (count_lines_ < 1) return 0;
  const std::int32_t minimum = kind_ == listText ? textRowEmptySize : 3;
  std::int64_t off = listSpareBytes;
  std::int32_t* table = linetable();
  for (std::int32_t i = 0; i <= count_lines_; ++i) {
    if (off + 3 > length) return listMalformed;
    const std::uint8_t* row = lines + off;
    const int p = row[0];
    std::int64_t len;
    // The first byte tells where the row length stands. A row beginning 3, 0, 1, 44 has its length
    // in two bytes and is 1 * 256 + 44 = 300 bytes long.
    switch (p) {
      case 1:
        len = 3;
        break;
      case 2:
        len = row[2];
        break;
      case 3:
        if (off + 4 > length) return listMalformed;
        len = getBE16(row + 2);
        break;
      case 5:
      case 9:
        if (off + 6 > length) return listMalformed;
        len = getBE32(row + 2);
        break;
      default:
        return listMalformed;
    }
    if ((kind_ == listText) != (p == textRowPrefix)) return listMalformed;
    // The minimum also keeps the walk moving: a stored length of 0 would leave off where it is.
    if (len < minimum || len < rowSize_ || off + len > length) return listMalformed;
    if (validateImage(row, len, false) != 0) return listMalformed;
    // Offsets count from the start of the line section, so they hold unchanged once the section is
    // copied into data_.
    const std::int32_t o = static_cast<std::int32_t>(off);
    std::memcpy(&table[i], &o, 4);
    off += len;
  }
  if (end != nullptr) *end = off;
  return 0;
}

// The header and section bounds are checked first, then the definition is bound, then the rows are
// checked where they lie in bytes. They are copied into data_ once the checks have passed.
errnum lsttype::readimage(const std::uint8_t* bytes, std::int64_t length, bool refuse,
                          fmtdef* bindTo) {
  columnNameFlag_ = 1;
  listNesting depth;
  if (refuse) {
    notifyError(errDataFileVersion);
    return errDataFileVersion;
  }
  if (!depth.ok() || bytes == nullptr || length < 4) return listMalformed;
  if (bytes[0] != listImageTag && bytes[0] != listImageOlderTag) return listMalformed;
  const std::int32_t kind = bytes[1];
  if (kind < listFixed || kind > listSmart) return listMalformed;

  errnum status = listMalformed;
  // From here on, any failure leaves the list empty.
  const std::int64_t headerLength = getBE16(bytes + 2);
  // Fields that a shorter header does not have read as 0. A header of 28 bytes, for example, has
  // no line end, which then falls back to the total.
  std::uint8_t head[listImageHeader] = {};
  std::int64_t take = headerLength < listImageHeader ? headerLength : listImageHeader;
  if (take > length) take = length;
  std::memcpy(head, bytes, static_cast<std::size_t>(take));
  const std::int64_t defEnd = getBE32(head + 4);
  const std::int64_t total = getBE32(head + 8);
  const std::int32_t rowSize = static_cast<std::int32_t>(getBE32(head + 12));
  const std::int32_t count = static_cast<std::int32_t>(getBE32(head + 16));
  const std::int32_t maxLines = static_cast<std::int32_t>(getBE32(head + 20));
  const std::int32_t current = static_cast<std::int32_t>(getBE32(head + 24));
  std::int64_t lineEnd = getBE32(head + 28);
  if (lineEnd == 0) lineEnd = total;
  const std::int64_t defLength = defEnd - headerLength;
  const std::int64_t lineLength = lineEnd - defEnd;

  // The definition is not touched here, so one that was already bound stays with the list.
  auto fail = [&](errnum e) {
    rowSize_ = 0;
    count_lines_ = 0;
    current_ = 0;
    dataLength_ = 0;
    maxLines_ = listDefaultMaxLines;
    data_.free();
    table_.free();
    return e;
  };

  const bool fixedRows = kind == listFixed || kind == listFixedLayout;
  // Together these tests order the sections: header, definition end, line end, total, length. A
  // current line of 1 without any line is accepted for a single-row list.
  if (headerLength < 4 || count < 0 || rowSize < 0 || defLength < 0 || lineLength < 0 ||
      total < lineEnd || total > length || lineLength > listDataLimit ||
      maxLines < listSingleRow || current < 0 ||
      (current > count && !(maxLines == listSingleRow && current == 1))) {
    return fail(status);
  }
  if (fixedRows && count >= 1) {
    if (rowSize < 3 || (static_cast<std::int64_t>(count) + 1) * rowSize > lineLength)
      return fail(status);
  }
  // A row takes at least 3 bytes, so the count is bounded before the table is allocated: 300 bytes
  // of rows allow a count of 99, as row 0 is the hundredth row.
  if (!fixedRows && kind != listSmart && count >= 1 &&
      static_cast<std::int64_t>(count) + 1 > lineLength / 3) {
    return fail(status);
  }

  if (defLength > 0 && bindTo == nullptr) {
    errnum e = 0;
    memPtr<fmtdef> def = memMake<fmtdef>(e);
    if (e == 0) e = def->makefromdisk(bytes + headerLength, defLength);
    if (e != 0) return fail(e);
    // The list owns the definition from here on, whatever setdefinition meets.
    crb::setdefinition(def.release(), true, false).ignore();
  } else if (bindTo != nullptr) {
    // A definition handed in wins over the one in the image, whose bytes are then skipped, and the
    // list does not own it.
    crb::setdefinition(bindTo, false, false).ignore();
  }
  if (lineEnd < total) raiseStub("objectinst::makefromdisk");
  if (kind == listSmart) raiseStub("smlsttype::sm_makefromdisk");
  // Columns bind again to the fields they stood for, in the current task's library:
  // by the references the definition keeps, or by name for an older image.
  frefscope scope;
  if (definition_ != nullptr && listServices().lastLibraryScope(scope)) {
    const bool byName = bytes[0] == listImageOlderTag;
    for (int c = 1; c <= definition_->fieldcount(); ++c) {
      fref ref;
      bool found = false;
      if (byName) {
        shortstr name(255, csNative);
        definition_->fieldname(c, name);
        found = name.length() > 0 && listServices().resolveName(scope, name, ref);
      } else {
        found = definition_->getfieldref(c, scope, ref);
      }
      // The names stay as the definition gave them, hence no withNames.
      if (found && !ref.isEmpty()) setcolumn(c, ref, false);
    }
  }

  // checkrows goes by the kind and the column layout, so both must be in place before it is
  // called.
  kind_ = kind;
  computelayout();
  count_lines_ = count;
  rowSize_ = rowSize;
  std::int64_t used = lineLength;
  if (fixedRows) {
    // Rows lie at row-size steps: the row size must hold an image (and, for kind 3,
    // be exactly the fixed layout), and every row up to the count must be there.
    if (rowSize_ != 0 && lineLength < rowSize_) {
      if (count >= 1) return fail(status);
      rowSize_ = 0;
    }
    if (rowSize_ != 0) {
      if (rowSize_ < 3 || (kind_ == listFixedLayout && fixedEnd_ != rowSize_)) return fail(status);
      // Bytes behind the last row are dropped: a count of 4 with rows of 10 bytes uses 50, even if
      // the section has 54.
      used = (static_cast<std::int64_t>(count) + 1) * rowSize_;
      errnum e = checkrows(bytes + defEnd, used);
      if (e != 0) return fail(e);
    } else {
      used = 0;
    }
  } else if (count >= 1) {
    if (rowSize_ != 0 && rowSize_ != (kind == listText ? textRowEmptySize : 3)) return fail(status);
    rowSize_ = kind == listText ? textRowEmptySize : 3;
    const std::int64_t entries = 4 * (static_cast<std::int64_t>(count) + 1);
    if (entries > 0x7FFFFF00 || !table_.resizeZeroed(static_cast<std::int32_t>(entries)))
      raiseOutOfMemory();
    // used becomes the end of the last row, so trailing bytes are not copied.
    errnum e = checkrows(bytes + defEnd, lineLength, &used);
    if (e != 0) return fail(e);
  } else {
    // Without lines the storage is prepared again on the first growth.
    rowSize_ = 0;
    used = 0;
  }
  if (used > 0) {
    if (!data_.resize(static_cast<std::int32_t>(used))) raiseOutOfMemory();
    std::memcpy(data_.data(), bytes + defEnd, static_cast<std::size_t>(used));
    data_.setUsed(static_cast<std::int32_t>(used));
  }
  dataLength_ = static_cast<std::int32_t>(used);
  maxLines_ = maxLines;
  current_ = current;
  // The rows now lie in line order, which lets todisk copy them as one block.
  reordered_ = 0;
  listChanged_ = 0;
  loadedLine_ = -1;
  loadedForUpdate_ = 0;
  return 0;
}
