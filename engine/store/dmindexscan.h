// dmindexscan: one file read in the order of one of its indexes, forward or
// backward, into a record view (dmrecview.h), jumping by the key bounds of a
// condition tree (dmranges.h) when asked. Shared by the plan nodes of dmsearch and
// by dmfindcursor.
//
// Answers: 0 on a record (read into the view), stNoMore (22) at the end, stNotFound
// (23) for an index entry that links no record (the caller steps on), or the error
// latched in the view's context.
//
// A move by the tree's bound (startbybound, bystep) asks the bound about the next
// entry's key before its record is read (dmentrygate.h): an entry past the end of
// the range ends the scan, and one before a later range seeks it, without reading
// the entry's record, which could not meet the conditions. The records read are
// those the conditions may take, and the answers are the same.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/errors.h"
#include "engine/store/dmcond.h"
#include "engine/store/dmentrygate.h"
#include "engine/store/dmranges.h"

class dmindex;
class dmrecview;

class dmindexscan {
 public:
  // The view and index must outlive the scan.
  dmindexscan(dmrecview& view, dmindex& index, bool backward) noexcept
      : view_(&view), index_(&index), backward_(backward) {}

  dmindex& index() const noexcept { return *index_; }
  bool backward() const noexcept { return backward_; }
  void setindex(dmindex& index, bool backward) noexcept {
    index_ = &index;
    backward_ = backward;
    haveUnbounded_ = false;
  }

  // The first record in scan order (the last of the index when backward).
  [[nodiscard]] errnum start();
  // The next record in scan order.
  [[nodiscard]] errnum step();
  // The first record at or after the key in scan order: forward the first whose key
  // is >= key, backward the last whose key is <= key on the first segment (the rest
  // of the key given as 0xFF).
  [[nodiscard]] errnum seek(const std::uint8_t* key);
  // The first record in scan order that the tree's bound for this file group lets
  // through: where a start followed by bystep would stand, without reading the
  // records before the bound (end (22) when the bound admits none).
  [[nodiscard]] errnum startbybound(const dmcondtree& tree, int group, rangefiles& files,
                                    const std::vector<condstate>* results);
  // Moves by the tree's bound for this file group from the current record: seek,
  // step (no bound) or end (22). Between two starts the bound depends only on the
  // current key's first segment (the conditions' values and the results of the
  // files before are those of the start): a key whose first segment is the one of
  // the last key without a bound steps on without asking the tree again.
  [[nodiscard]] errnum bystep(const dmcondtree& tree, int group, rangefiles& files,
                              const std::vector<condstate>* results);

 private:
  // The gate of the moves by a bound: it admits an entry whose key's first segment is
  // that of the last key without a bound, or whose key the tree's bound lets through
  // (noting that key as one without a bound), and keeps the bound of an entry it
  // declines.
  class rangegate final : public dmentrygate {
   public:
    rangegate(dmindexscan& scan, const dmcondtree& tree, int group, rangefiles& files,
              const std::vector<condstate>* results) noexcept
        : scan_(scan), tree_(tree), group_(group), files_(files), results_(results) {}
    bool admit(const std::uint8_t* key) override;
    const dmbound& declined() const noexcept { return bound_; }

   private:
    dmindexscan& scan_;
    const dmcondtree& tree_;
    int group_;
    rangefiles& files_;
    const std::vector<condstate>* results_;
    dmbound bound_;
  };
  // A find from the current record (next or previous) or a forward seek to `key`,
  // through the gate: a declined entry ends the scan or seeks by its bound.
  [[nodiscard]] errnum gatedfind(bool seeking, const std::uint8_t* key, rangegate& gate);
  // Whether the first segment of `key` is that of the last key without a bound.
  bool unboundedsegment(const std::uint8_t* key) const noexcept;
  void noteunbounded(const std::uint8_t* key);
  [[nodiscard]] errnum found(int answer);
  dmrecview* view_;
  dmindex* index_;
  bool backward_;
  // The first segment of the last key that had no bound since the last start.
  std::vector<std::uint8_t> unbounded_;
  std::size_t unboundedFrom_ = 0;  // its offset in the key
  bool haveUnbounded_ = false;
};
