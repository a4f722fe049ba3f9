// Damage done on purpose to a sound data file, as a broken program or disk could leave
// it, for the tests of what readers make of it. Each function opens the file with the
// given manager (single-user), finds its target through the store and changes only the
// bytes named; the file is closed again. The store keeps one manager per process: a
// process that already runs the engine (a driver test) damages its copies in a child
// process with a manager of its own.
//
// The damages:
//   indexKeyLength   byte 16 (K) of the index header in the index's #INDEXES row (HI4):
//                    the index, and so its class, can no longer be opened
//   rootEntryLink    the link of the first entry of the index's root node: a record
//                    link (position 0) at the given block of segment 1, which may lie
//                    beyond the end of the file
//
// Answers 0, or the store's error (errLocateRecord when the class or index is not
// there).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/errors.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmformat.h"
#include "engine/store/dmindex.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslot.h"
#include "engine/store/dmslotset.h"

namespace damagedcopy {

// Offset of the key length K in the index header (dmindex.h).
inline constexpr int headerKeyLength = 16;

// The index of a class as the catalogue describes it.
struct indexplace {
  std::int32_t slot = 0;
  dmslotset::indexrow row;
};

namespace detail {

// The file opened single-user, closed when this ends.
class openedfile {
 public:
  openedfile(dmmanager& m, const std::string& path) : manager_(m) {
    dataContext ctx(&m);
    opened_ = m.openfile(ctx, file_, path.c_str(), nullptr, {});
  }
  ~openedfile() {
    if (file_ != nullptr) manager_.closefile(file_, false);
  }
  openedfile(const openedfile&) = delete;
  openedfile& operator=(const openedfile&) = delete;
  errnum opened() const noexcept { return opened_; }
  dmfile& file() const noexcept { return *file_; }

 private:
  dmmanager& manager_;
  dmfile* file_ = nullptr;
  errnum opened_ = 0;
};

inline errnum findindex(dataContext& ctx, dmfile& f, const std::string& className,
                        const std::string& indexName, indexplace& out) {
  dmslotset* set = slotsetof(f);
  dmslot* s = nullptr;
  if (set->findslotbyname(ctx, className, true, s) != dmlookup::found || s == nullptr)
    return ctx.error() != 0 ? ctx.error() : errLocateRecord;
  out.slot = s->number();
  std::vector<dmslotset::indexrow> rows;
  if (const errnum e = set->indexrows(ctx, out.slot, rows); e != 0) return e;
  for (dmslotset::indexrow& r : rows) {
    if (r.name != indexName) continue;
    out.row = std::move(r);
    return out.row.header.size() >= idxHeaderSize ? errnum{0} : errBadFormat;
  }
  return errLocateRecord;
}

}  // namespace detail

// Sets the key length K stored in the header of index `indexName` of `className`.
inline errnum indexKeyLength(dmmanager& m, const std::string& path, const std::string& className,
                             const std::string& indexName, std::uint8_t keyLength) {
  detail::openedfile opened(m, path);
  if (opened.opened() != 0) return opened.opened();
  dataContext ctx(&m);
  if (const errnum e = ctx.activate(); e != 0) return e;
  if (const errnum e = opened.file().beginupdate(ctx, true); e != 0) return e;
  indexplace place;
  if (const errnum e = detail::findindex(ctx, opened.file(), className, indexName, place); e != 0)
    return e;
  dmslot* indexes = slotsetof(opened.file())->indexesslot();
  dmindex* bySequence = indexes->sequenceindex();
  if (bySequence == nullptr) return errLocateRecord;
  dmrecord row;
  for (dmfound st = indexes->find(ctx, dmSeek::first, *bySequence, row);
       st == dmfound::record || st == dmfound::equalKey;
       st = indexes->find(ctx, dmSeek::next, *bySequence, row)) {
    if (static_cast<std::int32_t>(row.sequence()) != place.row.id) continue;
    rowreader r;
    if (const errnum e = r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())); e != 0)
      return e;
    const rowfield header = r.field(HI4);
    if (header.data == nullptr || header.length <= headerKeyLength) return errBadFormat;
    row.image[static_cast<std::size_t>(header.data - row.image.data()) + headerKeyLength] = keyLength;
    if (const errnum e = indexes->rewriterecord(ctx, row, false); e != 0) return e;
    return ctx.finish(true);
  }
  return ctx.error() != 0 ? ctx.error() : errLocateRecord;
}

// Makes the first entry of the root node of index `indexName` of `className` a record
// link to `block` of segment 1.
inline errnum rootEntryLink(dmmanager& m, const std::string& path, const std::string& className,
                            const std::string& indexName, std::int32_t block) {
  indexplace place;
  int order = 0;
  {
    detail::openedfile opened(m, path);
    if (opened.opened() != 0) return opened.opened();
    dataContext ctx(&m);
    if (const errnum e = detail::findindex(ctx, opened.file(), className, indexName, place); e != 0)
      return e;
    order = opened.file().pointerOrder();
  }
  const recptr root = recptrDecode(order, place.row.header.data() + 8);
  const int K = place.row.header[headerKeyLength];
  if (root.isNull() || root.segment != 1) return errBadFormat;
  std::uint8_t link[4];
  recptrEncode(order, 1, 0, block, link);
  const std::int64_t at = std::int64_t{root.block} * dmBlockSize + idxNodeEntries + K;
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(at);
  f.write(reinterpret_cast<const char*>(link), sizeof link);
  return f.good() ? errnum{0} : errBadFormat;
}

}  // namespace damagedcopy
