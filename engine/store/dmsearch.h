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
// that file is delivered once with the file's view empty (every field null). When the
// tree marks join conditions (dmcondtree::markjoin), a record matches by those alone,
// and the other conditions filter the rows delivered, the empty one included.
//
// Joins by a list: a file whose node scans it by its sequence numbers (no index
// serves its conditions) and that must match an earlier file by an equality of one
// of its fields with a value of those files (a parameter, "a.x = b.y") is read once
// into a list by that field's value (dmjoinlist.h), and each row of the earlier files
// walks the records of its value there instead of the whole file. The records and
// their order are those of the scan (the list only skips records that cannot match),
// so the answers are the same; the plan grows with the files' sizes added instead of
// multiplied. The slot keeps the list for the next search while the file does not
// change (dmslot.h keptjoinlist). A file that an index serves is listed too when
// its list is kept (at most 100,000 records) and it has at most 16 records for each
// row of the plan's first file, read whole (no comparison tested there): those rows
// would seek the index as often and read most of the file through it. The rows are
// the same; the records of one row come in the order of their sequence numbers (as
// an index gives the records of one key). A file is listed also when it is small
// (at most 5,000 records) and a unique index on the field alone serves the equality:
// each row then takes its one record from the list instead of seeking it in the
// index and stepping past it. An optional file is listed by an equality that every
// record matching it must meet (its outer join's ON, or a condition every row needs
// when no join conditions are marked). Not with options.listJoins off.
//
// The order of the files: the files that no outer join makes optional are read in
// the order that the conditions and indexes make cheapest (dmjoinorder.h): a file
// narrowed by its own conditions or a unique key early, then the files reached from
// it by an index or a list, the largest file found by an index rather than scanned
// again for every row. Where several comparisons could give a file's index range or
// list, the one whose value reaches the fewest records by the same estimates is
// taken (dmreach.h: an equality on a unique key reaches one; with another file's unique
// key, the file's records divided by that file's; with a constant, a tenth, half on a
// yes/no field), so that neither
// the order nor the index depends on the order the conditions are written in. A comparison of two files' fields that has a mirror form
// (dmcond.h) is turned round so that its field is that of the file read later: its
// value is then known first, may give that file's index range or list, and it is
// tested as soon as both files have their records. Orders that the conditions fix
// stay fixed: a parameter's files first, connection tests; an optional file after
// the files its join conditions read (the outer join's ON, which alone decides which
// of its records match: the other conditions filter the rows, and may be tested at a
// file read after it), after every other file when the tree marks no join
// conditions (then every condition tested at its node decides the match). With
// options.planJoins off the files come in the order given, as those conditions
// allow. The rows of every order are the same; their order is
// that of the plan unless a sort order is asked for.
//
// Collected plans (a sort order that no index gives, distinct fields, or
// options.collected) read every row when they are made, in one pass (under the
// caller's one hold of the files: the rows of one state), into a result (dmresult.h);
// without a sort order its rows keep the order the plan found them in. Distinct: the
// result keeps one row per whole value of the distinct fields (the first found),
// without sorting unless an order is asked for; where its key cannot hold every
// distinct field (more fields than a key has segments), a row is told apart from those
// found before it by its whole values as it is collected. A plan that streams in an
// index's order delivers a row only when the distinct fields' values differ from the
// last delivered row's.
//
// Fetch: streaming plans answer first and next (last and previous give 22); collected
// plans every mode, handing out each row as it was collected (dmresult.h), or, when
// a lock is asked for, as the file holds it now (a row whose record is gone since is
// passed over).
//
// The plan takes the condition tree over. Each comparison is tested at the earliest
// node where everything it reads is current: a calculated condition or value that
// names the files it reads (dmcond.h) as soon as those files have their records, one
// that cannot tell once every node has its row. A compared value that is a parameter
// is evaluated once per record of the last file it reads; when every row must meet
// the comparison (it stands under no OR or NOT but an outer join's), the compared
// field's file comes after the files it reads, whose index range it may then give.
//
// Calculated fields (options.fields, with options.calculatedFields): one calculation
// node per field, groups files() + 1 onwards in the order given. A node comes after
// the nodes of the groups its calculation reads (after every file node when it cannot
// tell) and yields exactly one row per cycle: its field's value for the current
// records (fieldvalue), which conditions and later calculated fields may read. A
// sort order or distinct list may name a calculated field by its group (field 1).
// A sorted fetch evaluates the fields again for the row it delivers. A field whose
// calculation says that its value follows from stored fields alone
// (dmcondcalc::operands) remembers the values it gave by those fields' bytes
// (dmvaluememo.h), and a row with the same bytes takes the value without evaluating.
//
// Not thread-safe.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/store/dmcond.h"
#include "engine/store/dmcursor.h"
#include "engine/store/dmindexscan.h"
#include "engine/store/dmjoinlist.h"
#include "engine/store/dmranges.h"
#include "engine/store/dmrecview.h"
#include "engine/store/dmresult.h"
#include "engine/store/dmvaluememo.h"

class dmslot;
class dmindex;

inline constexpr int searchMaxNodes = 255;

struct dmsearchoptions {
  std::vector<dmsortfield> distinctFields;  // empty: every row
  bool joinsGiven = true;                 // false: connection tests are added for
                                          // every connected pair of files
  bool skipIndexOrder = false;            // sort even when an index gives the order
  bool collected = false;                 // collect the rows when the plan is made,
                                          // also without a sort order or distinct fields
  bool listJoins = true;                  // false: every join scans its file again for
                                          // each row of the files before it
  bool planJoins = true;                  // false: the files in the order given, as the
                                          // conditions allow
  // With calculatedFields: the class of calculated fields, one calculation per field
  // (a null one gives the null value), evaluated per row by calculation nodes.
  bool calculatedFields = false;
  std::vector<std::shared_ptr<dmcondcalc>> fields;
};

enum class dmnodekind : std::uint8_t { calculation = 0, indexscan = 1 };

// One node of a plan.
struct dmnode {
  dmnode(dmnodekind k, int g) noexcept : kind(k), group(g) {}
  virtual ~dmnode() = default;
  dmnode(const dmnode&) = delete;
  dmnode& operator=(const dmnode&) = delete;

  dmnodekind kind;
  int group;                  // files 1..n, calculated fields n + 1 onwards
  int position = 0;           // place in the plan order (1-based)
  std::bitset<searchMaxNodes + 1> depends;  // groups that must come before
  bool optional = false;
  bool restart = true;
  bool started = false;
  bool yielded = false;       // a row passed this node since its restart
  bool testsHere = false;     // conditions are tested at this node
  bool paramsHere = false;    // parameters are evaluated at this node
  bool calcHere = false;      // a calculation runs at this node
  // A parameter evaluated at this node is compared here too (else the parameters
  // wait until the node's record meets its conditions).
  bool paramsFirst = false;
  std::vector<condstate> results;
  // The comparisons tested at this node, in the order they are tested (testorder).
  std::vector<int> tests;
  // Of them, those every record of the node's file must meet, read straight from the
  // record (dmcondtree::mayhold): a record that fails one is passed over before the
  // tree is evaluated on it. Empty for an optional file (a record failing its
  // conditions may still decide that the file has a match) and a calculation node.
  std::vector<int> prefilter;
};

// A file scanned by one of its indexes.
struct dmindexnode final : dmnode {
  dmindexnode(dataContext& ctx, dmslot& slot, int fileGroup)
      : dmnode(dmnodekind::indexscan, fileGroup), view(ctx, slot) {}
  dmrecview view;
  dmindex* index = nullptr;
  bool backward = false;
  bool preset = false;        // the index was fixed by the sort order
  std::unique_ptr<dmindexscan> scan;
  // Whether the conditions can bound a scan of the index (dmranges::canbound), asked
  // once for the index the node walks (boundsOf; null: not yet): where they cannot,
  // the scan steps without asking them.
  const dmindex* boundsOf = nullptr;
  bool bounds = false;
  // A join by a list: the equality it serves (a condition node; 0: none), the list
  // (read on first use), the current row's candidates and the next one to take.
  int listCondition = 0;
  std::shared_ptr<const dmjoinlist> list;
  std::vector<std::uint32_t> candidates;
  std::size_t nextCandidate = 0;
};

// A calculated field.
struct dmcalcnode final : dmnode {
  dmcalcnode(int fieldGroup, std::shared_ptr<dmcondcalc> calculation)
      : dmnode(dmnodekind::calculation, fieldGroup), calc(std::move(calculation)) {}
  std::shared_ptr<dmcondcalc> calc;
  fval value;                 // the value for the current row
  // The file groups whose records the calculation reads, made current for it; with
  // everyFile, every file placed before it (it cannot tell, or two files share a slot).
  bool everyFile = true;
  std::vector<int> readsFiles;
  // When the calculation's value follows from stored fields alone (operands), the
  // values it gave, by those fields' bytes: a row with the same bytes borrows one.
  bool remembers = false;
  std::vector<condfield> operands;
  dmvaluememo memo;
  // The memo's entry that value is (null: evaluated and not remembered).
  dmvaluememo::remembered* from = nullptr;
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

  // The current record of file group g (1..n). Precondition: g is a file of the plan.
  dmrecview& current(int group) noexcept { return files_[static_cast<std::size_t>(group - 1)]->view; }
  int files() const noexcept { return static_cast<int>(files_.size()); }
  // The number of calculated fields (groups files() + 1 ..).
  int fields() const noexcept { return static_cast<int>(calcs_.size()); }
  // The value of calculated field j (1..fields()) for the current row.
  const fval& fieldvalue(int j) const noexcept { return calcs_[static_cast<std::size_t>(j - 1)]->value; }
  // Whether the rows were collected (sorted or not) when the plan was made.
  bool sorted() const noexcept { return result_ != nullptr; }
  // The entries the collected result holds (0 when the rows stream): for DISTINCT
  // rows one per distinct value (dmresult::setunique).
  std::int32_t sortedrows() const noexcept;
  // Whether a sort order was served by an index without sorting.
  bool indexordered() const noexcept { return indexOrdered_; }
  // The index the plan scans file group g by.
  const dmindex* scanindex(int group) const noexcept {
    return files_[static_cast<std::size_t>(group - 1)]->index;
  }
  // Whether the plan joins file group g by a list of its records.
  bool joinsbylist(int group) const noexcept {
    return files_[static_cast<std::size_t>(group - 1)]->listCondition != 0;
  }
  // Rows a streaming plan fetched before, read again as the files hold them now: row
  // i is the sequence numbers sequences[i * files() .. i * files() + files() - 1],
  // one a file in group order, 0 for an optional file's empty row. For each row
  // whose records are all still there and that still meets the conditions, the row
  // is made current and each(i) called. The plan then stands where it stood before,
  // and the next fetch goes on from there. 0, the first error of each, or the
  // store's error; errBadFileNumber for a sorted plan.
  [[nodiscard]] errnum rereadrows(const std::vector<std::uint32_t>& sequences,
                                  const std::function<errnum(std::size_t)>& each);
  // The groups in plan order (calculated fields included).
  std::vector<int> planorder() const;
  // The plan position at which comparison node n of the conditions is tested.
  int stageof(int n) const noexcept;
  const dmcondtree* conditions() const noexcept { return tree_.get(); }

 private:
  dmsearch(dataContext& ctx, std::unique_ptr<dmcondtree> tree);

  [[nodiscard]] errnum buildplan(const std::vector<dmslot*>& files);
  void adddependencies();
  // The rank of each group for orderplan (index group - 1): the chosen order of the
  // files, then the optional files and the calculated fields in the order given.
  std::vector<int> planranks() const;
  // Repeatedly the node of lowest rank whose dependencies are placed.
  void orderplan(const std::vector<int>& rank);
  // Whether condition node c may be turned round (its mirror form taken) to suit the
  // plan's order: a comparison of two files that is not an outer join's join
  // condition.
  bool turnable(const condnode& c) const;
  // The files that the join conditions of optional file `group` read (its outer
  // join's ON, the other side of its "has no record"): false when they cannot be told
  // (no conditions marked as the join's, or a calculation that cannot tell).
  bool joinreads(int group, std::vector<int>& out) const;
  // Whether comparison c, its value a parameter, can narrow the scan of its field's
  // file once the parameter's files are read: an index whose key starts with the
  // field, or (an equality) the list of the file's records by the field's value.
  bool paramnarrows(const condnode& c) const;
  // Whether condition node n must hold for a record of the file it compares to be
  // taken: reached from the root through ANDs, and through ORs with "the file has no
  // record" (an outer join's ON).
  bool holdsforrecords(int n) const;
  // The walk of both: n reached from the root through ANDs, and through ORs whose
  // other side is "file `group` has no record" (any file for group 0).
  bool holdsbesidesnorecord(int n, int group) const;
  // The turnable comparisons with the field of the file read later.
  void turnlinks();
  void addjoins();
  bool hasjoin(int a, int b) const;
  void assignstages();
  // Each node's comparisons in the order it tests them: those that only confirm what
  // the node's scan already chose its records by (a comparison giving the scanned
  // index's range, the equality a list serves) after the others, so that a record
  // failing another comparison is not tested against them first; last whether the
  // node's own file has a record (an outer join's "no record", false for every record
  // read, usually left undecided once its OR's other side holds). The order decides
  // how soon the root is known, not what it is. And each node's prefilter.
  void testorder();
  // Whether the current record of an index node meets its prefilter (or may: see
  // dmcondtree::mayhold).
  bool prefilterholds(const dmindexnode& node) const noexcept;
  // The equality a list can serve for a node (0: none).
  int listcondition(const dmindexnode& node);
  // A rough count of the rows the plan's later nodes start from: the first file's
  // records when no comparison is tested at its node (every record is a row), else 1.
  double rowsbefore() const;
  // Whether condition node n must hold for a record of optional file `group` to be
  // its match: a join condition when the tree marks them, reached from the root
  // through ANDs and through ORs with "`group` has no record" only.
  bool matchneeds(int n, int group) const;
  // The next record of a node joined by its list: 0, stNoMore, or the error.
  [[nodiscard]] errnum listnext(dmindexnode& node, bool poll);
  // Collects the rows into result_ (sorted by `sort` unless it is null or empty), or
  // sets the first file's scan to an index that gives the order.
  [[nodiscard]] errnum collectresult(const std::vector<dmsortfield>* sort, bool poll);
  bool sortbyindex(const std::vector<dmsortfield>& sort);
  [[nodiscard]] errnum nodenext(std::size_t k, bool poll);
  // Whether the conditions can bound the scan of the node (dmindexnode::bounds).
  bool boundsnode(dmindexnode& node);
  [[nodiscard]] errnum calcnext(dmcalcnode& node, const std::vector<condstate>* previous);
  // Parameters and conditions of a node's stage on its new row; false when the
  // conditions fail.
  [[nodiscard]] errnum atstage(dmnode& node, const std::vector<condstate>* previous, bool& holds);
  [[nodiscard]] errnum evalfield(dmcalcnode& node);
  [[nodiscard]] errnum streamfetch(dmfetch mode, bool poll);
  // One row of rereadrows: its records read again and every node's conditions
  // tested; holds false when a record is gone or a condition fails.
  [[nodiscard]] errnum rowagain(const std::uint32_t* sequences, bool& holds);
  [[nodiscard]] errnum sortedfetch(dmfetch mode, bool lock);
  // Entry i of the sorted result becomes the current row; with lock its records are
  // read again for update (there: false when one of them is gone since).
  [[nodiscard]] errnum loadentry(std::int32_t i, bool lock, bool& there);
  // The current row's distinct values, whole, as one string (equal strings: equal rows).
  void distinctrow(std::string& out);
  // Whether the distinct fields' whole values differ from the last delivered row's.
  bool distinctchanged();
  // A double's -0 written as 0 (length bytes of storage code `code`).
  static void positivezero(int code, std::uint8_t* bytes, int length) noexcept;
  // The records of the files placed up to `position` become current in the data
  // context, for the calculations that read fields through it.
  [[nodiscard]] errnum makerowcurrent(int position);
  dmnode* nodeof(int group) const noexcept;

  // condrecords, rangefiles, dmsortsource
  dmrecview* view(int group) override;
  void beforecalculation() override;
  dmslot* slotof(int group) override;
  dmrecview* viewof(int group) override { return view(group); }
  // Also for one value of another file's field (an equality of two files' fields).
  double reached(const condnode& c) override;
  void sortvalue(const condfield& field, int code, std::uint8_t* out, int capacity,
                 int& length, bool& present) override;

  dataContext& ctx_;
  std::unique_ptr<dmcondtree> tree_;
  std::vector<std::unique_ptr<dmnode>> nodes_;  // by group
  std::vector<dmindexnode*> files_;             // by group
  std::vector<dmcalcnode*> calcs_;              // by group - files()
  std::vector<dmnode*> order_;                  // plan order
  std::unique_ptr<dmresult> result_;
  // Per file: the sorted result's record the view holds as loadentry left it (0: none
  // known).
  std::vector<std::uint32_t> loadedRecords_;
  std::int32_t position_ = 0;
  bool indexOrdered_ = false;
  dmsearchoptions options_;
  std::string lastDistinct_;  // the row distinctchanged saw last
  std::string distinctRow_;   // distinctrow's buffer
  bool haveDistinct_ = false;
  std::vector<std::uint8_t> distinctValue_;  // distinctrow's buffer
  bool collecting_ = false;
  std::uint32_t steps_ = 0;  // scan steps so far (wraps), for polling the user break
  // The plan position whose records a calculation evaluated now must first make
  // current (0: none waiting; see atstage).
  int rowsPending_ = 0;
};
