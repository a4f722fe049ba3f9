// searchfiles: the files of a search as its callers name them. A caller holds field
// references (fref.h); the search layer (dmcond.h, dmsearch.h) names a file by its
// 1-based place in the search's file list and a field by that place and its column.
// This list holds one reference per file class (scope, group kind and data file) in
// the order of the search and maps references to places and columns, and the places
// to the slots that the files' record buffers in a data context are bound to.
//
// A field reference belongs to a file of the list when its scope owner and group kind
// are the file's (and, when both name one, the same open data file). A reference that
// names no file of the list maps to the empty field: its comparison is false (IS NULL
// true), as the condition layer treats a field it does not know.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/store/dmcond.h"

class dataContext;
class dmslot;
class crb;
struct ftyp;

inline constexpr int searchFilesMax = 255;

class searchfiles {
 public:
  // Adds the file class of a reference (its number is ignored): its place (1-based),
  // the place it already has, or 0 for an empty reference, a group that is no file
  // class (variables, constants, lists) or a full list (255 files).
  int add(const fref& fileRef);
  int count() const noexcept { return static_cast<int>(files_.size()); }
  // Precondition: 1 <= place <= count().
  const fref& file(int place) const noexcept { return files_[static_cast<std::size_t>(place - 1)]; }

  // The place of the reference's file class, 0 when it is not in the list.
  int placeOf(const fref& ref) const;
  // The condition field of a field reference (its place and number); empty when the
  // file is not in the list or the number is 0.
  condfield fieldOf(const fref& ref) const;

  // The record buffer of the file at `place` in the context (loaded when asked);
  // null when the context has no buffer for it.
  crb* buffer(dataContext& ctx, int place, bool load) const;
  // The slots of the files in the context, in list order: 0, or 1232 when a file has
  // no buffer bound to a slot (out is then empty).
  [[nodiscard]] errnum slots(dataContext& ctx, std::vector<dmslot*>& out) const;
  // The storage code of the field's column (0 when the field is not in the list or
  // its buffer cannot be had).
  int storagecode(dataContext& ctx, const fref& ref) const;
  // For a text field, its declared length (0: unbounded or not a text field): what a
  // sort key of the field must hold to compare the whole field.
  int textlength(dataContext& ctx, const fref& ref) const;

 private:
  // The type of the field's column; false when the field is not in the list or its
  // buffer cannot be had.
  bool columntype(dataContext& ctx, const fref& ref, ftyp& out) const;

  std::vector<fref> files_;
};

// The context layer's way of making a search's records current in a data context
// (dmcurrentrows.h); installed by installContextServices.
class dmcurrentrows;
dmcurrentrows& contextCurrentRows() noexcept;

// True for the group kinds of file classes (1..99 and 256 and above).
bool isFileClassGroup(std::int32_t group) noexcept;
