// dmsearch: a search plan over one or more files of a data file (a nested-loop
// join). One index-scan node per file, ordered so that every node follows the nodes
// it depends on (connection tests, optional files last); each comparison is tested at
// the earliest node where its files have a current record (its stage), and each scan
// jumps by the key bounds of the conditions (dmranges.h). With a sort order the whole
// result is collected and sorted first (dmresult.h), unless an index of the first
// node's file gives the order.
//
// Files are the file groups 1..n in the order given; condition fields name them by
// that number (dmcond.h). A condition "file has no current record" (code 17 or 18)
// makes its file optional: a row of the earlier files without a matching record of
// that file is delivered once with the file's view empty (every field null).
//
// Fetch: streaming plans answer first and next (last and previous give 22); sorted
// plans every mode. Distinct: a row is delivered only when the distinct fields'
// values differ from the last delivered row's.
//
// The plan takes the condition tree over. Calculated conditions are tested once every
// searched file has its current record. Calculated fields (calculation nodes) need the
// calculation layer and are refused with its stub error.
//
// Not thread-safe.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/errors.h"
#include "engine/store/dmcond.h"
#include "engine/store/dmcursor.h"
#include "engine/store/dmindexscan.h"
#include "engine/store/dmranges.h"
#include "engine/store/dmrecview.h"
#include "engine/store/dmresult.h"

class dmslot;
class dmindex;

inline constexpr int searchMaxNodes = 255;

struct dmsearchoptions {
  std::vector<dmsortfield> distinctFields;  // empty: every row
  bool joinsGiven = true;                 // false: connection tests are added for
                                          // every connected pair of files
  bool skipIndexOrder = false;            // sort even when an index gives the order
  // A class of calculated fields to evaluate per row (calculation nodes): needs the
  // calculation layer, refused with its stub error ("dmcalcnode::next").
  bool calculatedFields = false;
};

// One node of a plan: one file scanned by one index.
struct dmindexnode {
  dmindexnode(dataContext& ctx, dmslot& slot, int fileGroup) : view(ctx, slot), group(fileGroup) {}
  dmrecview view;
  int group;
  int position = 0;           // place in the plan order (1-based)
  std::bitset<searchMaxNodes + 1> depends;  // groups that must come before
  bool optional = false;
  bool restart = true;
  bool started = false;
  bool yielded = false;     // a row passed this node since its restart
  bool testsHere = false;
  dmindex* index = nullptr;
  bool backward = false;
  bool preset = false;        // the index was fixed by the sort order
  std::unique_ptr<dmindexscan> scan;
  std::vector<condstate> results;
};

class dmsearch final : public dmcursor, private condrecords, private rangefiles,
                       private dmsortsource {
 public:
  // Builds the plan over the files (slots of one data file, groups 1..n), taking the
  // condition tree over (may be null or empty), with an optional sort order; 0 or
  // the error (out stays null): 22066 for more than 255 files, 1232 for a null slot,
  // 8142 for a file without sequence-number index, 1230 for an incomplete tree,
  // 9110 when the sorted result is too large, 3 on a user break.
  [[nodiscard]] static errnum make(dataContext& ctx, const std::vector<dmslot*>& files,
                                   std::unique_ptr<dmcondtree> conditions,
                                   const std::vector<dmsortfield>* sort,
                                   const dmsearchoptions& options,
                                   std::unique_ptr<dmsearch>& out, bool poll = false);
  ~dmsearch() override;

  [[nodiscard]] errnum fetch(dmfetch mode, bool lock, bool poll) override;
  // Does nothing: a plan makes its records current in the data context only where a
  // calculated condition is tested (every file's record then).
  [[nodiscard]] errnum prepare() override { return 0; }

  // The current record of file group g (1..n). Precondition: g is a group of the plan.
  dmrecview& current(int group) noexcept { return nodes_[static_cast<std::size_t>(group - 1)]->view; }
  int files() const noexcept { return static_cast<int>(nodes_.size()); }
  bool sorted() const noexcept { return result_ != nullptr; }
  // Whether a sort order was served by an index without sorting.
  bool indexordered() const noexcept { return indexOrdered_; }
  // The index the plan scans file group g by.
  const dmindex* scanindex(int group) const noexcept {
    return nodes_[static_cast<std::size_t>(group - 1)]->index;
  }
  // The groups in plan order.
  std::vector<int> planorder() const;
  const dmcondtree* conditions() const noexcept { return tree_.get(); }

 private:
  dmsearch(dataContext& ctx, std::unique_ptr<dmcondtree> tree);

  [[nodiscard]] errnum buildplan(const std::vector<dmslot*>& files);
  void addjoins();
  bool hasjoin(int a, int b) const;
  void assignstages();
  [[nodiscard]] errnum sortresult(const std::vector<dmsortfield>& sort, bool poll);
  bool sortbyindex(const std::vector<dmsortfield>& sort);
  [[nodiscard]] errnum nodenext(std::size_t k, bool poll);
  [[nodiscard]] errnum streamfetch(dmfetch mode, bool poll);
  [[nodiscard]] errnum sortedfetch(dmfetch mode, bool lock);
  [[nodiscard]] errnum loadentry(std::int32_t i, bool lock);
  bool distinctchanged();
  // Every file's current record (none for an empty optional file) becomes current in
  // the data context, for the calculations that read fields through it.
  [[nodiscard]] errnum makerowcurrent();
  // Whether the node is the stage where the calculated conditions are tested.
  bool calcstage(const dmindexnode& node) const noexcept;

  // condrecords, rangefiles, dmsortsource
  dmrecview* view(int group) override;
  dmslot* slotof(int group) override;
  dmrecview* viewof(int group) override { return view(group); }
  void sortvalue(const condfield& field, int code, std::uint8_t* out, int capacity,
                 int& length, bool& present) override;

  dataContext& ctx_;
  std::unique_ptr<dmcondtree> tree_;
  std::vector<std::unique_ptr<dmindexnode>> nodes_;  // by group
  std::vector<dmindexnode*> order_;                   // plan order
  std::unique_ptr<dmresult> result_;
  std::int32_t position_ = 0;
  bool indexOrdered_ = false;
  dmsearchoptions options_;
  std::vector<std::vector<std::uint8_t>> lastDistinct_;
  bool haveDistinct_ = false;
  bool collecting_ = false;
  bool hasCalc_ = false;  // the tree holds a calculated node
};
