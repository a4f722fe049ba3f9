// dmfindcursor: the single-file find/next cursor: one file walked in the order of an
// index (the index of a given field, or the sequence-number index), testing a
// condition tree (group 1 is the file) on each record and jumping by its key bounds;
// with a find value, only the records whose index key starts with the value; with a
// sort order, a sorted result collected first (dmresult.h), whose rows are handed out
// as they were collected (a fetch with a lock reads each record again).
//
// Without a field given, the conditions choose the index (the one whose comparison
// reaches the fewest records, dmranges.h chooseindex, whatever order they are written
// in); with one, that index is kept. A backward cursor (descending index order) answers first
// with the last record.
//
// By a connected file's index (makeconnected): the scanned file holds, as one of its
// connection values, the sequence numbers of another file's records (a mark names its
// pupil). The cursor walks that other file in the order of the given index and, for
// each of its records, the scanned file's records connected to it (firstconnected,
// nextconnected), found through the scanned file's index on that connection value.
// The conditions name the scanned file as group 1 and the index's file as group 2;
// those on group 2 narrow the walk of its index by their key bounds.
//
// Sorted by an index: a sort of one field that an index gives in order (not
// case-folded, not text, whose index may hold only the start of a value) is served by
// walking that index instead of collecting and sorting: an index of the scanned file
// for a field of group 1 (unless a find value or an index field fixes the index, or
// the conditions chose another index of a file of at most 5000 records), or the index
// of the connected file for a field of group 2. A plain cursor whose sort names a
// field of the connected file (dmfindoptions::connectedFile) becomes a cursor by that
// file's index (makeconnected); without an index on the field it walks that file by
// its sequence numbers and sorts. A walk by a connected file's index delivers only the
// records connected to one of its records.
//
// Calculated fields (dmfindoptions::fields): evaluated for every record taken, when
// it is made current (prepare), before the conditions; a sort order may name field j
// by group files + j (field 1), where files is 1, or 2 with a connected file.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/store/dmcond.h"
#include "engine/store/dmcursor.h"
#include "engine/store/dmindexscan.h"
#include "engine/store/dmranges.h"
#include "engine/store/dmrecview.h"
#include "engine/store/dmresult.h"

class dmslot;

// Further choices of a find cursor.
struct dmfindoptions {
  // The file that group 2 of a sort names: one that a connection of the scanned file
  // names (a plain cursor only).
  dmslot* connectedFile = nullptr;
  // The scanned file's connection to it (0: the first of its connections naming it).
  int connection = 0;
  // The class of calculated fields, one calculation per field (a null one gives the
  // null value), evaluated for every record taken.
  std::vector<std::shared_ptr<dmcondcalc>> fields;
};

class dmfindcursor final : public dmcursor, private condrecords, private rangefiles,
                           private dmsortsource {
 public:
  // indexField: the field whose index to walk (0: the sequence-number index, or the
  // conditions' choice). findValue: the storage bytes of the first segment's value
  // (without presence byte), or null. 0 or the error: 1232 without slot, 8142 when
  // there is no such index, 1230 for an incomplete tree or a sort field of no file or
  // calculated field of the cursor, 9110 / 3 from the sort.
  [[nodiscard]] static errnum make(dataContext& ctx, dmslot* slot, int indexField,
                                   bool backward, std::unique_ptr<dmcondtree> conditions,
                                   const std::vector<dmsortfield>* sort,
                                   const std::vector<std::uint8_t>* findValue,
                                   std::unique_ptr<dmfindcursor>& out, bool poll = false,
                                   const dmfindoptions& options = {});
  // A find cursor on the first listed file that no other listed file links to (none
  // of whose connections names its slot; the first file when every one is linked
  // to), walked by the sequence-number index or the conditions' choice; the
  // conditions name that file as group 1. 1232 for an empty list or a null slot, and
  // make's errors.
  [[nodiscard]] static errnum makeforfiles(dataContext& ctx, const std::vector<dmslot*>& files,
                                           std::unique_ptr<dmcondtree> conditions,
                                           const std::vector<dmsortfield>* sort,
                                           std::unique_ptr<dmfindcursor>& out, bool poll = false);
  // A find cursor over `slot` in the order of the index of `indexField` (0: the
  // sequence-number index) of the file `indexSlot` that slot's connection `connection`
  // names (0: the first connection of slot's table that names it; a connection given
  // must not name another file there). See above. 0 or the error: 1232 for a null
  // slot, 8142 when indexSlot has no index on the field, there is no such connection
  // or slot has no index on its value; 1230 for an incomplete tree, 9110 / 3 from the
  // sort.
  [[nodiscard]] static errnum makeconnected(dataContext& ctx, dmslot* slot, dmslot* indexSlot,
                                            int indexField, bool backward,
                                            std::unique_ptr<dmcondtree> conditions,
                                            const std::vector<dmsortfield>* sort,
                                            std::unique_ptr<dmfindcursor>& out, bool poll = false,
                                            int connection = 0,
                                            std::vector<std::shared_ptr<dmcondcalc>> fields = {});
  ~dmfindcursor() override;

  // Whether refresh can take new conditions: a cursor on one file whose index the
  // conditions chose (made without an index field, find value, sort or calculated
  // fields).
  bool refreshable() const noexcept;
  // Takes new conditions in place of the cursor's, as make would with them: the index
  // is chosen again and the cursor stands before its first record (fetch first).
  // Keeps what make allocated (the record view and the index scan). 0, or 1230 for an
  // incomplete tree (the cursor then gives no record until the next refresh).
  // Precondition: refreshable().
  [[nodiscard]] errnum refresh(std::unique_ptr<dmcondtree> conditions);
  // Gives up the cursor's conditions to a caller that changes their values in place
  // and gives them back by refresh: until then the cursor gives no record.
  std::unique_ptr<dmcondtree> takeconditions() noexcept;

  // Modes first, last, next, previous; equalOrNext and lastEqual go to the first or
  // last record with the find value (the first or last record without one).
  [[nodiscard]] errnum fetch(dmfetch mode, bool lock, bool poll) override;
  // The records of `sequences` read again as the file holds them now, for a reader
  // that took them ahead under an earlier hold: `each(i)` is called, with the record
  // of sequences[i] the cursor's current one, for each that is still there and still
  // meets the conditions and the find value; the others are passed over. Afterwards
  // the cursor stands where it stood and steps on from there. 0, the first error of
  // `each`, or the store's error. Precondition: not sorted(), connection() == 0.
  [[nodiscard]] errnum recheckrows(const std::vector<std::uint32_t>& sequences,
                                   const std::function<errnum(std::size_t)>& each);
  // The current record becomes the data context's current record of the file, and
  // the records its connection values name those of the connected files (where the
  // context has buffers for them). Done for every record taken: before the
  // conditions are tested when there are calculated fields, and before a calculated
  // condition is evaluated through the context. 0 or the error.
  [[nodiscard]] errnum prepare() override;
  dmfindcursor* asfindcursor() noexcept override { return this; }

  // Whether a record taken becomes the data context's current record (prepare), as it
  // does unless a caller that reads the record from current() itself turns it off.
  // A cursor with calculated fields, one whose calculated condition is evaluated
  // through the context, one by a connected file's index and a sorted one make it
  // current all the same.
  void setmakescurrent(bool makes) noexcept { makesCurrent_ = makes; }
  bool makescurrent() const noexcept { return makesCurrent_; }

  dmrecview& current() noexcept { return view_; }
  const dmrecview& current() const noexcept { return view_; }
  // The connection (1..) from the scanned file to the index's file; 0 when the index is
  // the scanned file's own.
  int connection() const noexcept { return connection_; }
  // The current record of the index's file (a cursor by a connected file's index).
  // Precondition: connection() != 0.
  dmrecview& connectedrecord() noexcept { return *parent_; }
  const dmindex& scanindex() const noexcept { return *index_; }
  bool rangechosen() const noexcept { return rangeChosen_; }
  bool sorted() const noexcept { return result_ != nullptr; }
  // True when an index gives the sort order asked for (no result was collected).
  bool indexordered() const noexcept { return indexOrdered_; }
  // True when the cursor can give at most one record: the conditions hold only where
  // a field equals a value (an equality reached through ANDs alone) and a unique
  // index's key is that field. After that record, next answers stNoMore unless the
  // file changed.
  bool atmostone() const noexcept { return atMostOne_; }
  // The files of the cursor: 1, or 2 by a connected file's index.
  int files() const noexcept { return connection_ != 0 ? 2 : 1; }
  // The number of calculated fields, and the value of field j (1..fields()) for the
  // current record.
  int fields() const noexcept { return static_cast<int>(fields_.size()); }
  const fval& fieldvalue(int j) const noexcept { return values_[static_cast<std::size_t>(j - 1)]; }

 private:
  dmfindcursor(dataContext& ctx, dmslot& slot, std::unique_ptr<dmcondtree> tree);
  [[nodiscard]] errnum step(dmfetch mode, bool poll);
  [[nodiscard]] errnum find(const std::vector<dmsortfield>& sort, bool poll);
  // Whether an index gives the order of `sort`; when it does, the cursor walks it.
  bool sortbyindex(const std::vector<dmsortfield>& sort);
  // Whether every field of `sort` names a file or calculated field of the cursor.
  bool sortfits(const std::vector<dmsortfield>& sort) const;
  // The index the conditions choose (the sequence-number index when none fits),
  // their indexes assigned; rangeChosen_ set when they chose one.
  void chooseindex();
  // Whether the conditions fix the whole key of a unique index (atmostone).
  bool fixesuniquekey() const;
  // Evaluates the calculated fields for the current record. 0 or the latched error.
  [[nodiscard]] errnum calcfields();
  bool stillequal();
  bool accept();
  // The scan's next entry: by the conditions' bounds where they can bound the index
  // it walks (dmranges::canbound, asked once an index), else plainly. 0 or the status.
  [[nodiscard]] errnum stepscan();
  // prepare() without the calculated fields.
  [[nodiscard]] errnum makerecordcurrent();
  // The walk by a connected file's index.
  [[nodiscard]] errnum connectedstep(dmfetch mode, bool poll);
  // The first record of the scanned file connected to the index file's current record
  // (in scan direction): 0, stNoMore when there is none, or the error.
  [[nodiscard]] errnum firstconnected();
  // The next one connected to the same record.
  [[nodiscard]] errnum nextconnected();

  dmrecview* view(int group) override {
    if (group == 1) return &view_;
    return group == 2 && parent_ != nullptr ? parent_.get() : nullptr;
  }
  dmslot* slotof(int group) override {
    dmrecview* v = view(group);
    return v != nullptr ? &v->slot() : nullptr;
  }
  dmrecview* viewof(int group) override { return view(group); }
  void beforecalculation() override;
  void sortvalue(const condfield& field, int code, std::uint8_t* out, int capacity,
                 int& length, bool& present) override;

  dataContext& ctx_;
  dmrecview view_;
  std::unique_ptr<dmcondtree> tree_;
  dmindex* index_ = nullptr;
  bool backward_ = false;
  bool rangeChosen_ = false;
  bool indexFree_ = false;  // made without an index field: the conditions choose it
  bool refused_ = false;    // no conditions to give records by: an incomplete tree
                            // refused by refresh, or taken (takeconditions)
  bool hasCalc_ = false;  // the tree holds a calculated node
  // The record being tested becomes current when a calculation asks for it
  // (beforecalculation); madeCurrent_: it is current, by that or by the fields.
  bool currentPending_ = false;
  bool madeCurrent_ = false;
  bool makesCurrent_ = true;  // setmakescurrent
  std::unique_ptr<dmindexscan> scan_;
  const dmindex* boundsOf_ = nullptr;  // the index bounds_ was asked for (null: none yet)
  bool bounds_ = false;                // the conditions can bound a scan of it
  std::vector<std::uint8_t> findKey_;  // the first segment's bytes (presence included)
  bool findValue_ = false;
  std::unique_ptr<dmresult> result_;
  std::int32_t position_ = 0;
  // By a connected file's index: the connection, the index file's record and scan,
  // and the scanned file's index on the connection value (walked by scan_).
  int connection_ = 0;
  std::unique_ptr<dmrecview> parent_;
  std::unique_ptr<dmindexscan> parentScan_;
  dmindex* childIndex_ = nullptr;
  bool indexOrdered_ = false;
  bool atMostOne_ = false;
  // The calculated fields and their values for the current record.
  std::vector<std::shared_ptr<dmcondcalc>> fields_;
  std::unique_ptr<fval[]> values_;
};
