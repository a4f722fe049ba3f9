// dmranges: key-range analysis of a condition tree (dmcond.h).
//
// Before a scan, every comparison that an index can serve is given that index
// (assignindexes); the tree is then walked for the candidates that every solution
// must satisfy (collect), and one index is chosen to scan a file by (chooseindex):
// the one whose comparison reaches the fewest records (dmreach.h).
// While the scan runs, the conditions on that index are turned into a key bound
// relative to the scan's current key (bound): seek to a key (the first that can
// satisfy them), stay (step on as usual) or end the scan. Conditions are still tested
// on every record read; a bound only skips keys that cannot satisfy them, so a bound
// never changes a result, only the blocks read.
//
// Which comparisons may use an index:
// - codes >, >=, <, <=, =, IS NULL on a field whose index has the field as its first
//   segment, in the same storage code, ascending, not case-folded, from its first
//   character;
// - LIKE and begins-with only on a text index (storage code 1) of that kind, whose
//   first segment compares bytes exactly as LIKE does; a LIKE pattern that starts
//   with a wildcard gets no index;
// - connection tests (codes 1 and 2) by the connected file's connection-value index or
//   sequence-number index, as the plan scans them (dmsearch.h);
// - never a negated comparison (one without inverse kept under NOT).
// Under an OR, a candidate counts when both sides give it; an OR with "the file has no
// current record" (code 17, an outer join's empty row) on the file being scanned gives
// the other side's candidates, as that side alone can hold for a record of the file.
// Under SQL's null rule (dmcond.h) a comparison with a null value gives no key, and a
// scan skips the null keys of the field that a comparison (other than IS NULL) bounds.
// A text segment may hold only the start of its field: a current key equal to the
// bound on such a segment gives no bound, and a bound above a text value is the value
// itself rather than its successor, so no key of the field is ever skipped wrongly.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/errors.h"
#include "engine/store/dmcond.h"

class dmindex;
class dmslot;

// What a bound says.
enum class boundstatus { seek, none, end };

struct dmbound {
  static constexpr int keyCapacity = 82;
  boundstatus status = boundstatus::none;
  std::uint8_t key[keyCapacity] = {};
};

struct rangecandidate {
  condfield field;
  dmindex* index = nullptr;
  int connection = 0;
  condop code = condop::always;
  int condition = 0;  // the comparison node that gives it
};

// Where the analysis finds a file group's slot and current record.
class rangefiles {
 public:
  virtual dmslot* slotof(int group) = 0;
  virtual dmrecview* viewof(int group) = 0;
  // A rough count of the records of its field's file that comparison c reaches for
  // one value (dmreach.h); by default as for a value known before the scan (a
  // constant), on the file slotof gives (one record when there is none).
  virtual double reached(const condnode& c);

 protected:
  ~rangefiles() = default;
};

class dmranges {
 public:
  static constexpr int maxCandidates = 8;

  // Appends a candidate; a ninth is dropped (false), without error.
  bool add(const rangecandidate& c);
  const std::vector<rangecandidate>& entries() const noexcept { return entries_; }
  void clear() noexcept { entries_.clear(); }

  // Gives every comparison node of the tree its index (or none). With params, a
  // parameter (condnode::param, set by a plan) may have one too; other calculated
  // values never do.
  static void assignindexes(dmcondtree& tree, rangefiles& files, bool params = false);
  // The index of a file fit for a comparison on `field` with storage code `code`
  // (text-only when `likeUse`), or null.
  static dmindex* indexfor(dmslot& slot, int field, int code, bool likeUse);

  // The candidates below node n (groupFilter 0 = any). results: decided nodes give
  // nothing (may be null). A parameter is a candidate only when its value stage lies
  // before stageLimit (0: never).
  void collect(const dmcondtree& tree, int n, int groupFilter,
               const std::vector<condstate>* results, int stageLimit = 0);

  // The index to scan a file group by: of the candidates, the one whose comparison
  // reaches the fewest records (files.reached), on a tie an equality before another
  // comparison, then the index that comes first in the file; null when there is none.
  // So the choice does not depend on the order the conditions are written in.
  // stageLimit as for collect.
  static dmindex* chooseindex(const dmcondtree& tree, int group, rangefiles& files,
                              const std::vector<condstate>* results, int stageLimit = 0);

  // Whether any node of the tree can bound a scan of `group` by `index` (a
  // comparison of its first field that the index was assigned to, or a connection
  // test): where none can, bound() gives none for every key, and the scan steps
  // without asking it.
  static bool canbound(const dmcondtree& tree, const dmindex& index, int group);

  // The bound the subtree at n gives for a scan of `group` by `index` whose current
  // key is `current` (the index's key of the current record).
  static dmbound bound(const dmcondtree& tree, int n, const dmindex& index, int group,
                       const std::uint8_t* current, bool backward, rangefiles& files,
                       const std::vector<condstate>* results);
  // The bound of one comparison with value bytes `v` (presence byte included when
  // the index's first segment has one). Under SQL's null rule (dmcond.h) a null value
  // ends the scan, and so does a null current key in a backward scan; a forward scan
  // standing on a null key seeks the lowest value (unless the comparison is IS NULL).
  static dmbound keyfromcondition(condop code, const dmindex& index, const std::uint8_t* v,
                                  int length, const std::uint8_t* current, bool backward,
                                  condnullrule rule = condnullrule::engine);

 private:
  std::vector<rangecandidate> entries_;
};
