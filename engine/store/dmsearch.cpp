#include "engine/store/dmsearch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <new>

#include "engine/base/byteorder.h"
#include "engine/base/ossvc.h"
#include "engine/base/storagecodes.h"
#include "engine/store/codec.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmcurrentrows.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmindex.h"
#include "engine/store/dmjoinorder.h"
#include "engine/store/dmkey.h"
#include "engine/store/dmlike.h"
#include "engine/store/dmreach.h"
#include "engine/store/dmslot.h"

namespace {

constexpr std::int32_t pollTicks = 20;
// The user break is polled on the first step of a scan and on every this many after
// it: asking the clock on every record cost a twentieth of a scan.
constexpr std::uint32_t pollEverySteps = 64;
// Files of at most this many records follow the conditions' index choice rather
// than an index that would give the sort order.
constexpr std::uint32_t smallFileRecords = 5000;
// A file reached through an index is listed instead when it has at most
// this many records for each row before it (dmsearch::listcondition): each row's
// seek in the index costs about as much as reading several records.
constexpr double recordsPerRowListed = 16;

bool isconnection(condop c) noexcept {
  return c == condop::connected || c == condop::connectedBack ||
         c == condop::notConnected || c == condop::notConnectedBack;
}

// The field a scan of `group` needs first in its index to serve a connection test
// (0 when the test does not involve the group).
int connectionfield(const condnode& n, int group) {
  const bool forward = n.code == condop::connected;
  const int holder = forward ? n.field.group : n.group2;
  const int other = forward ? n.group2 : n.field.group;
  const int conn = forward ? n.connection : n.connection2;
  if (conn <= 0 || holder == other) return 0;
  if (group == holder) return -(conn + 1);
  if (group == other) return keyFieldSequence;
  return 0;
}

}  // namespace

dmsearch::dmsearch(dataContext& ctx, std::unique_ptr<dmcondtree> tree)
    : dmcursor(ctx), ctx_(ctx), tree_(std::move(tree)) {}

dmsearch::~dmsearch() = default;

errnum dmsearch::make(dataContext& ctx, const std::vector<dmslot*>& files,
                      std::unique_ptr<dmcondtree> conditions,
                      const std::vector<dmsortfield>* sort, const dmsearchoptions& options,
                      std::unique_ptr<dmsearch>& out, bool poll) {
  out.reset();
  if (files.empty()) return ctx.latch(errBadFileNumber);
  const std::size_t fields = options.calculatedFields ? options.fields.size() : 0;
  if (files.size() + fields > static_cast<std::size_t>(searchMaxNodes))
    return ctx.latch(errTooManyPlanNodes);
  for (dmslot* s : files)
    if (s == nullptr) return ctx.latch(errBadFileNumber);
  if (conditions != nullptr && !conditions->empty() && !conditions->complete())
    return ctx.latch(errSearchSyntax);
  std::unique_ptr<dmsearch> s;
  try {
    s.reset(new dmsearch(ctx, std::move(conditions)));
  } catch (const std::bad_alloc&) {
    return ctx.latch(errOutOfMemory);
  }
  s->options_ = options;
  if (!options.calculatedFields) s->options_.fields.clear();
  if (!s->tree_) s->tree_ = std::make_unique<dmcondtree>();
  if (const errnum e = s->buildplan(files); e != 0) return ctx.latch(e);
  if (!options.joinsGiven) {
    s->addjoins();
    if (ctx.error() != 0) return ctx.error();
    // The joins may give better indexes and stages.
    if (const errnum e = s->buildplan(files); e != 0) return ctx.latch(e);
  }
  if ((sort != nullptr && !sort->empty()) || !options.distinctFields.empty() || options.collected) {
    if (const errnum e = s->collectresult(sort, poll); e != 0) return ctx.latch(e);
  }
  for (auto* n : s->order_) n->restart = true;
  out = std::move(s);
  return 0;
}

dmnode* dmsearch::nodeof(int group) const noexcept {
  if (group < 1 || group > static_cast<int>(nodes_.size())) return nullptr;
  return nodes_[static_cast<std::size_t>(group - 1)].get();
}

dmrecview* dmsearch::view(int group) {
  if (group < 1 || group > static_cast<int>(files_.size())) return nullptr;
  return &files_[static_cast<std::size_t>(group - 1)]->view;
}

dmslot* dmsearch::slotof(int group) {
  dmrecview* v = view(group);
  return v != nullptr ? &v->slot() : nullptr;
}

std::vector<int> dmsearch::planorder() const {
  std::vector<int> out;
  for (const auto* n : order_) out.push_back(n->group);
  return out;
}

int dmsearch::stageof(int n) const noexcept {
  if (n < 1 || n > tree_->count()) return 0;
  return tree_->node(n).stage;
}

bool dmsearch::hasjoin(int a, int b) const {
  for (int i = tree_->firstmade(); i != 0; i = tree_->node(i).nextMade) {
    const condnode& n = tree_->node(i);
    if (!isconnection(n.code)) continue;
    if ((n.field.group == a && n.group2 == b) || (n.field.group == b && n.group2 == a))
      return true;
  }
  return false;
}

void dmsearch::addjoins() {
  const int n = files();
  for (int j = 1; j <= n; ++j) {
    for (int k = 1; k <= n; ++k) {
      if (j == k) continue;
      dmslot& sj = files_[static_cast<std::size_t>(j - 1)]->view.slot();
      dmslot& sk = files_[static_cast<std::size_t>(k - 1)]->view.slot();
      for (int c = 1; c <= shConnectionCount; ++c) {
        if (sj.connection(c) != sk.number() || hasjoin(j, k)) continue;
        if (const errnum e = tree_->andconnection(condop::connected, j, c, k, 0); e != 0) {
          ctx_.setError(e);
          return;
        }
      }
    }
  }
}

namespace {

// The groups a calculation reads, when it can tell and each is a group of the plan.
bool readsof(const dmcondcalc* calc, int groups, std::vector<int>& out) {
  out.clear();
  if (calc == nullptr) return true;
  if (!calc->reads(out)) return false;
  for (int g : out)
    if (g < 1 || g > groups) return false;
  return true;
}

}  // namespace

errnum dmsearch::buildplan(const std::vector<dmslot*>& files) {
  nodes_.clear();
  files_.clear();
  calcs_.clear();
  order_.clear();
  const int n = static_cast<int>(files.size());
  for (int g = 1; g <= n; ++g) {
    dmslot& slot = *files[static_cast<std::size_t>(g - 1)];
    auto node = std::make_unique<dmindexnode>(ctx_, slot, g);
    node->index = slot.sequenceindex();
    if (node->index == nullptr) return errNoIndexedField;
    files_.push_back(node.get());
    nodes_.push_back(std::move(node));
  }
  // Files read through one slot share its record buffers: each makes its record
  // current there in turn, the last one's staying.
  bool slotShared = false;
  for (std::size_t a = 0; a < files.size(); ++a)
    for (std::size_t b = a + 1; b < files.size(); ++b) slotShared = slotShared || files[a] == files[b];
  for (const auto& calc : options_.fields) {
    auto node = std::make_unique<dmcalcnode>(static_cast<int>(nodes_.size()) + 1, calc);
    std::vector<int> reads;
    if (!slotShared && calc != nullptr && readsof(calc.get(), n, reads)) {
      node->everyFile = false;
      node->readsFiles = std::move(reads);
    }
    // Operands among the searched files only (a calculated field's value is no stored
    // field of a record).
    if (!slotShared && calc != nullptr && calc->operands(node->operands))
      node->remembers = std::all_of(node->operands.begin(), node->operands.end(),
                                    [n](const condfield& f) { return f.group >= 1 && f.group <= n; });
    calcs_.push_back(node.get());
    nodes_.push_back(std::move(node));
  }
  adddependencies();
  orderplan(planranks());
  turnlinks();
  const dmcondtree& t = *tree_;
  if (!t.empty()) {
    assignstages();
    dmranges::assignindexes(*tree_, *this, true);
    // A parameter that reads the record of its own field's file (or of a file read
    // after it) is not known when that file's index range is sought: it gives none.
    for (int i = t.firstmade(); i != 0; i = t.node(i).nextMade) {
      condnode& c = tree_->node(i);
      const dmnode* file = c.field.empty() ? nullptr : nodeof(c.field.group);
      if (c.param && file != nullptr && c.valueStage >= file->position) c.index = nullptr;
    }
    if (t.hasjoinleaves()) {
      // An optional file's records are skipped only by its join conditions: a record
      // that matches them but not the other conditions still decides that the file
      // has a match.
      for (int i = t.firstmade(); i != 0; i = t.node(i).nextMade) {
        condnode& c = tree_->node(i);
        const dmnode* file = c.field.empty() ? nullptr : nodeof(c.field.group);
        if (!c.joinLeaf && file != nullptr && file->optional) c.index = nullptr;
      }
    }
    // Each file's index: a connection test with an earlier file first, then the
    // candidates of the conditions (parameters of earlier nodes included).
    for (auto* base : order_) {
      if (base->kind != dmnodekind::indexscan) continue;
      auto* node = static_cast<dmindexnode*>(base);
      dmindex* chosen = nullptr;
      for (int i = t.firstmade(); i != 0 && chosen == nullptr; i = t.node(i).nextMade) {
        const condnode& c = t.node(i);
        if (c.code != condop::connected && c.code != condop::connectedBack) continue;
        if (c.negated || !t.musthold(i)) continue;
        const int other = c.field.group == node->group ? c.group2 : c.field.group;
        dmnode* o = nodeof(other);
        if (o == nullptr || o->position >= node->position) continue;
        const int field = connectionfield(c, node->group);
        if (field == 0) continue;
        dmslot& slot = node->view.slot();
        chosen = field == keyFieldSequence ? slot.sequenceindex()
                                           : dmranges::indexfor(slot, field, scSequence, false);
      }
      if (chosen == nullptr) chosen = dmranges::chooseindex(t, node->group, *this, nullptr, node->position);
      if (chosen != nullptr) node->index = chosen;
    }
    if (options_.listJoins) {
      for (auto* base : order_)
        if (base->kind == dmnodekind::indexscan) {
          auto* node = static_cast<dmindexnode*>(base);
          node->listCondition = listcondition(*node);
          // The list is read by the file's sequence numbers.
          if (node->listCondition != 0) node->index = node->view.slot().sequenceindex();
        }
    }
  }
  testorder();
  for (auto& node : nodes_) {
    node->results.assign(t.resultsize(), condstate::undecided);
    if (node->kind != dmnodekind::indexscan) continue;
    auto& x = static_cast<dmindexnode&>(*node);
    x.scan = std::make_unique<dmindexscan>(x.view, *x.index, x.backward);
  }
  return 0;
}

void dmsearch::testorder() {
  const dmcondtree& t = *tree_;
  for (auto* node : order_) {
    node->tests.clear();
    if (t.empty()) continue;
    const auto* file = node->kind == dmnodekind::indexscan ? static_cast<const dmindexnode*>(node) : nullptr;
    // Whether comparison i only confirms what the node's scan chose its records by.
    const auto chosenBy = [&](int i) {
      if (file == nullptr) return false;
      if (i == file->listCondition) return true;
      const condnode& c = t.node(i);
      return c.field.group == file->group && c.index != nullptr && c.index == file->index && !c.negated;
    };
    // Whether comparison i asks whether the node's own file has a record (an outer
    // join's empty row): false for every record the scan gives, it decides nothing
    // that the comparisons beside it do not (its OR holds only through them).
    const auto ownRecordTest = [&](int i) {
      const condnode& c = t.node(i);
      return file != nullptr && (c.code == condop::noRecord || c.code == condop::hasRecord) &&
             c.field.group == file->group;
    };
    std::vector<int> confirming;
    std::vector<int> ownRecord;
    for (int i = t.firstmade(); i != 0; i = t.node(i).nextMade) {
      const condnode& c = t.node(i);
      if (!c.comparison() || (c.stage != 0 && c.stage != node->position)) continue;
      if (ownRecordTest(i)) ownRecord.push_back(i);
      else (chosenBy(i) ? confirming : node->tests).push_back(i);
    }
    // The comparisons of the file's own fields with plain values that every row must
    // meet: a record that fails one makes the root false at this node, whatever the
    // others say.
    node->prefilter.clear();
    if (file != nullptr && !file->optional) {
      for (const int i : node->tests) {
        const condnode& c = t.node(i);
        if (c.stage == node->position && c.field.group == file->group && dmcondtree::quickcandidate(c) &&
            t.musthold(i))
          node->prefilter.push_back(i);
      }
    }
    node->tests.insert(node->tests.end(), confirming.begin(), confirming.end());
    node->tests.insert(node->tests.end(), ownRecord.begin(), ownRecord.end());
  }
}

bool dmsearch::matchneeds(int n, int group) const {
  if (tree_->hasjoinleaves() && !tree_->node(n).joinLeaf) return false;
  return holdsbesidesnorecord(n, group);
}

double dmsearch::rowsbefore() const {
  if (order_.empty() || order_.front()->kind != dmnodekind::indexscan) return 1;
  const auto& first = static_cast<const dmindexnode&>(*order_.front());
  const dmcondtree& t = *tree_;
  for (int i = t.firstmade(); i != 0; i = t.node(i).nextMade) {
    const condnode& c = t.node(i);
    if (c.comparison() && c.stage == first.position) return 1;
  }
  return std::max<double>(1, first.view.slot().records());
}

bool dmsearch::prefilterholds(const dmindexnode& node) const noexcept {
  for (const int i : node.prefilter)
    if (!tree_->mayhold(tree_->node(i), node.view)) return false;
  return true;
}

int dmsearch::listcondition(const dmindexnode& node) {
  dmslot& slot = node.view.slot();
  if (node.position <= 1 || node.backward || slot.records() > dmjoinlist::maxRecords) return 0;
  const bool bySequence = node.index == slot.sequenceindex();
  // A file that an index serves is listed when it is small and the index is unique
  // on the equality's field alone: each row then takes its one record from the list
  // (read once, kept while the file does not change) instead of seeking it in the
  // index and stepping past it (the subject of each of a school's grades: a third
  // of the join's time went to those seeks). Any file whose list is kept and whose
  // records are few for the rows before it is listed: those rows would seek the
  // index that many times and read most of its records through it.
  const bool smallUnique = slot.records() <= smallFileRecords && node.index != nullptr &&
                           node.index->unique() && node.index->key().count() == 2 &&
                           node.index->key().segment(2).field == keyFieldSequence;
  const bool fewForTheRows = node.index != nullptr && slot.records() <= dmjoinlist::maxKeptRecords &&
                             static_cast<double>(slot.records()) <= recordsPerRowListed * rowsbefore();
  const dmcondtree& t = *tree_;
  // An index chosen only for comparisons with the earlier files' values that are not
  // equalities (a grade's date after the pupil's birthday) bounds a range anew for
  // every row, most of the file by the estimate: a list by an equality without an
  // index reads the file once and gives each row only the records of its value.
  bool byRangesOnly = node.index != nullptr && !bySequence;
  for (int i = t.firstmade(); i != 0 && byRangesOnly; i = t.node(i).nextMade) {
    const condnode& c = t.node(i);
    if (!c.comparison() || c.negated || c.field.group != node.group || c.index != node.index) continue;
    if (c.code == condop::equal || !c.param || c.valueStage < 1) byRangesOnly = false;
  }
  if (!bySequence && !smallUnique && !fewForTheRows && !byRangesOnly) return 0;
  const bool anyField = bySequence || byRangesOnly;  // the equality need not be the index's
  // Of the equalities that qualify, the one whose value reaches the fewest records
  // (the lower field on a tie), whatever order they are written in.
  int best = 0;
  double bestReach = 0;
  for (int i = t.firstmade(); i != 0; i = t.node(i).nextMade) {
    const condnode& c = t.node(i);
    if (c.code != condop::equal || c.negated || c.noPresence || c.calc == nullptr || !c.param) continue;
    if (c.field.group != node.group || c.field.field <= 0) continue;
    // The value is known before the node starts, and the equality is tested there.
    if (c.valueStage < 1 || c.valueStage >= node.position || c.stage != node.position) continue;
    if (!anyField && (c.index != node.index || node.index->key().segment(1).field != c.field.field)) continue;
    const int code = c.storageCode;
    const bool hasForms = code == scText || code == scCollatedText ||
                          (storageWidth(code) != 0 && !keyCodeIsText(code));
    if (!hasForms) continue;
    // Every row must meet it; for an optional file, every record that matches (the
    // others are not the file's match, so the list may skip them).
    if (!(node.optional ? matchneeds(i, node.group) : t.musthold(i))) continue;
    const double reach = reached(c);
    if (best == 0 || reach < bestReach || (reach == bestReach && c.field.field < t.node(best).field.field)) {
      best = i;
      bestReach = reach;
    }
  }
  // In place of a range, only an equality that reaches fewer records than a range is
  // taken to (a third of the file, as the join order counts a comparison).
  if (byRangesOnly && !smallUnique && !fewForTheRows &&
      bestReach >= std::max<double>(1, slot.records()) / 3)
    return 0;
  return best;
}

errnum dmsearch::listnext(dmindexnode& node, bool poll) {
  const bool fresh = node.restart;
  if (fresh) {
    node.restart = false;
    node.started = true;
    node.yielded = false;
  } else if (!node.started || !node.view.hasrecord()) {
    return stNoMore;
  }
  dmslot& slot = node.view.slot();
  const condnode& c = tree_->node(node.listCondition);
  const std::uint8_t* value = c.paramReady ? c.value.data() : nullptr;
  const int length = c.paramReady ? static_cast<int>(c.value.size()) : 0;
  if (node.list == nullptr || !(node.list->readIn == slot.joinliststate())) {
    // Read (again, when the file changed) unless the slot kept one read in the state
    // the file is in: a walk under way goes on after the record it took last, as a
    // scan would step on from it.
    const std::uint32_t after = fresh ? 0 : node.view.sequence();
    node.list = slot.keptjoinlist(c.field.field, c.storageCode);
    if (node.list == nullptr) {
      auto list = std::make_shared<dmjoinlist>();
      list->readIn = slot.joinliststate();
      if (const errnum e = list->build(*node.scan, node.view, c.field.field, c.storageCode,
                                       slot.file().sortOrder(), poll);
          e != 0)
        return e == stNotFound ? ctx_.latch(errIndexDamaged) : e;
      node.list = list;
      slot.keepjoinlist(std::move(list));
    }
    node.list->candidates(value, length, node.candidates);
    node.nextCandidate = 0;
    while (!fresh && node.nextCandidate < node.candidates.size() &&
           node.list->at(node.candidates[node.nextCandidate]).sequence <= after)
      ++node.nextCandidate;
  } else if (fresh) {
    node.list->candidates(value, length, node.candidates);
    node.nextCandidate = 0;
  }
  if (node.nextCandidate >= node.candidates.size()) {
    node.view.clear();
    return stNoMore;
  }
  const dmjoinlist::entry& entry = node.list->at(node.candidates[node.nextCandidate++]);
  // Parsed once, into the view's reader.
  if (const errnum e = slot.readparsed(ctx_, entry.address, node.view.record(), node.view.parsing()); e != 0) {
    node.view.clear();
    return e;
  }
  node.view.parsedloaded();
  return 0;
}

void dmsearch::adddependencies() {
  const int n = files();
  const int total = static_cast<int>(nodes_.size());
  const dmcondtree& t = *tree_;
  auto depend = [&](dmnode* later, dmnode* first) {
    // A node that already depends on the other one is not made its dependency.
    if (later == nullptr || first == nullptr || later == first) return;
    if (first->depends.test(static_cast<std::size_t>(later->group))) return;
    later->depends.set(static_cast<std::size_t>(first->group));
  };
  // Optional files; their dependencies on every other file.
  for (int i = t.firstmade(); i != 0; i = t.node(i).nextMade) {
    const condnode& c = t.node(i);
    if ((c.code == condop::noRecord || c.code == condop::hasRecord) && c.field.group >= 1 &&
        c.field.group <= n)
      files_[static_cast<std::size_t>(c.field.group - 1)]->optional = true;
  }
  // An optional file comes after the files its join conditions read (an outer join's
  // ON decides which of its records match, so those files' records must be current);
  // without marked join conditions, or when they cannot tell what they read, after
  // every file that is not optional.
  std::vector<int> reads;
  for (auto* a : files_) {
    if (!a->optional) continue;
    if (joinreads(a->group, reads)) {
      for (int g : reads) a->depends.set(static_cast<std::size_t>(g));
      continue;
    }
    for (auto* b : files_)
      if (!b->optional) a->depends.set(static_cast<std::size_t>(b->group));
  }
  // Calculated fields come after what they read (after every file when they cannot
  // tell, or when they read themselves).
  std::vector<int> groups;
  for (auto* c : calcs_) {
    const bool known = readsof(c->calc.get(), total, groups);
    if (!known || std::find(groups.begin(), groups.end(), c->group) != groups.end()) {
      for (auto* f : files_) depend(c, f);
      continue;
    }
    for (int g : groups) depend(c, nodeof(g));
  }
  // Connection tests order the two files: the holder of the connection value first
  // for code 1 (the other file is then found by its sequence number), the other way
  // round for code 2. A parameter's files come before the compared field's file when
  // every row must meet the comparison and the value can narrow that file's scan (an
  // index range, or the list of an equality). Any other comparison with a parameter
  // (under an OR or a NOT, or one nothing could serve) is tested wherever its files
  // are current, in whatever order the plan puts them.
  for (int i = t.firstmade(); i != 0; i = t.node(i).nextMade) {
    const condnode& c = t.node(i);
    if (c.code == condop::connected || c.code == condop::connectedBack) {
      dmnode* a = nodeof(c.field.group);
      dmnode* b = nodeof(c.group2);
      if (a == nullptr || b == nullptr || a == b) continue;
      dmnode* first = c.code == condop::connected ? a : b;
      dmnode* later = c.code == condop::connected ? b : a;
      if (!later->optional && !first->optional) depend(later, first);
      continue;
    }
    if (c.calc == nullptr || c.field.empty() || !c.comparison() ||
        c.code == condop::calcTrue || c.code == condop::calcFalse || turnable(c))
      continue;
    dmnode* field = nodeof(c.field.group);
    if (field == nullptr || !holdsforrecords(i) || !paramnarrows(c) || !readsof(c.calc.get(), total, groups))
      continue;
    for (int g : groups) {
      dmnode* source = nodeof(g);
      if (source != nullptr && !source->optional) depend(field, source);
    }
  }
  // Transitive closure.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto& a : nodes_) {
      const auto before = a->depends;
      for (int g = 1; g <= total; ++g)
        if (a->depends.test(static_cast<std::size_t>(g))) a->depends |= nodeof(g)->depends;
      a->depends.reset(static_cast<std::size_t>(a->group));
      if (a->depends != before) changed = true;
    }
  }
}

void dmsearch::orderplan(const std::vector<int>& rank) {
  // Repeatedly the node of lowest rank whose dependencies are placed (on a cycle, the
  // node of lowest rank left).
  const int total = static_cast<int>(nodes_.size());
  std::bitset<searchMaxNodes + 1> placed;
  const auto rankof = [&](const dmnode& a) { return rank[static_cast<std::size_t>(a.group - 1)]; };
  while (static_cast<int>(order_.size()) < total) {
    dmnode* pick = nullptr;
    for (auto& a : nodes_) {
      if (placed.test(static_cast<std::size_t>(a->group))) continue;
      if ((a->depends & ~placed).none() && (pick == nullptr || rankof(*a) < rankof(*pick))) pick = a.get();
    }
    if (pick == nullptr) {
      for (auto& a : nodes_)
        if (!placed.test(static_cast<std::size_t>(a->group)) && (pick == nullptr || rankof(*a) < rankof(*pick)))
          pick = a.get();
    }
    placed.set(static_cast<std::size_t>(pick->group));
    order_.push_back(pick);
    pick->position = static_cast<int>(order_.size());
  }
}

bool dmsearch::joinreads(int group, std::vector<int>& out) const {
  out.clear();
  const dmcondtree& t = *tree_;
  if (!t.hasjoinleaves()) return false;
  bool found = false;
  std::vector<int> stack;
  std::vector<int> groups;
  for (int i = t.firstmade(); i != 0; i = t.node(i).nextMade) {
    const condnode& c = t.node(i);
    if (c.code != condop::noRecord || c.negated || c.field.group != group) continue;
    // (ON) OR "the file has no record", both marked as the join's.
    if (!c.joinLeaf || c.parent == 0) return false;
    const condnode& either = t.node(c.parent);
    if (either.code != condop::orJoin || either.negated) return false;
    const int on = either.left == i ? either.right : either.left;
    if (on == 0) return false;
    stack.assign(1, on);
    while (!stack.empty()) {
      const condnode& x = t.node(stack.back());
      stack.pop_back();
      if (!x.comparison()) {
        if (x.left != 0) stack.push_back(x.left);
        if (x.right != 0) stack.push_back(x.right);
        continue;
      }
      if (!x.joinLeaf) return false;
      if (!x.field.empty()) out.push_back(x.field.group);
      if (isconnection(x.code)) out.push_back(x.group2);
      if (x.calc != nullptr) {
        if (!readsof(x.calc.get(), files(), groups)) return false;
        out.insert(out.end(), groups.begin(), groups.end());
      }
    }
    found = true;
  }
  std::erase_if(out, [&](int g) { return g == group || g < 1 || g > files(); });
  return found;
}

bool dmsearch::holdsforrecords(int n) const { return holdsbesidesnorecord(n, 0); }

bool dmsearch::holdsbesidesnorecord(int n, int group) const {
  const dmcondtree& t = *tree_;
  for (int guard = 0; n != 0 && guard <= t.count(); ++guard) {
    const int p = t.node(n).parent;
    if (p == 0) return true;
    const condnode& pn = t.node(p);
    if (pn.negated) return false;
    if (pn.code == condop::orJoin) {
      const int other = pn.left == n ? pn.right : pn.left;
      if (other == 0) return false;
      const condnode& o = t.node(other);
      if (o.code != condop::noRecord || o.negated || (group != 0 && o.field.group != group)) return false;
    }
    n = p;
  }
  return false;
}

bool dmsearch::turnable(const condnode& c) const {
  if (c.mirror.empty() || c.calc == nullptr || c.joinLeaf || !c.comparison()) return false;
  const int n = files();
  const int a = c.field.group, b = c.mirror.field.group;
  if (a < 1 || a > n || b < 1 || b > n || a == b) return false;
  // Each form's value reads the other form's file alone.
  std::vector<int> groups;
  if (!c.calc->reads(groups) || groups != std::vector<int>{b}) return false;
  return c.mirror.calc->reads(groups) && groups == std::vector<int>{a};
}

void dmsearch::turnlinks() {
  for (int i = tree_->firstmade(); i != 0; i = tree_->node(i).nextMade) {
    const condnode& c = tree_->node(i);
    if (!turnable(c)) continue;
    if (nodeof(c.field.group)->position < nodeof(c.mirror.field.group)->position) {
      const bool turned = tree_->turnround(i);
      (void)turned;  // turnable nodes have a mirror form
    }
  }
}

namespace {

// Whether values of the storage code have an equality form (a list can serve them).
bool listablecode(int code) noexcept {
  return code == scText || code == scCollatedText || (storageWidth(code) != 0 && !keyCodeIsText(code));
}

// Whether an index of the file can give a range for a comparison with a constant
// (as dmranges::assignindexes decides).
bool constantindexed(dmslot& slot, const condnode& c) {
  switch (c.code) {
    case condop::equal:
    case condop::less:
    case condop::lessEqual:
    case condop::greater:
    case condop::greaterEqual:
    case condop::isNull:
      return dmranges::indexfor(slot, c.field.field, c.storageCode, false) != nullptr;
    case condop::beginsWith:
    case condop::like: {
      if (c.storageCode != scText || c.bytes() == nullptr) return false;
      const std::string pattern(reinterpret_cast<const char*>(c.bytes()), static_cast<std::size_t>(c.length()));
      if (c.code == condop::like && likePrefix(pattern).empty()) return false;
      return dmranges::indexfor(slot, c.field.field, c.storageCode, true) != nullptr;
    }
    default:
      return false;
  }
}

bool orderingcode(condop c) noexcept {
  return c == condop::equal || c == condop::less || c == condop::lessEqual || c == condop::greater ||
         c == condop::greaterEqual;
}

}  // namespace

bool dmsearch::paramnarrows(const condnode& c) const {
  const dmindexnode* file =
      c.field.group < 1 || c.field.group > files() ? nullptr : files_[static_cast<std::size_t>(c.field.group - 1)];
  // An optional file is narrowed by its join conditions alone.
  if (file == nullptr || (file->optional && !c.joinLeaf)) return false;
  dmslot& slot = file->view.slot();
  switch (c.code) {
    case condop::equal:
      if (!file->optional && listablecode(c.storageCode) && slot.records() <= dmjoinlist::maxRecords) return true;
      [[fallthrough]];
    case condop::less:
    case condop::lessEqual:
    case condop::greater:
    case condop::greaterEqual:
      return dmranges::indexfor(slot, c.field.field, c.storageCode, false) != nullptr;
    default:
      return false;
  }
}

double dmsearch::reached(const condnode& c) {
  dmslot& slot = files_[static_cast<std::size_t>(c.field.group - 1)]->view.slot();
  // Another file's field (the comparison of two files' fields): what one of its
  // values reaches.
  std::vector<int> groups;
  const int other = c.mirror.field.group;
  if (c.calc != nullptr && c.code == condop::equal && !c.mirror.empty() && other >= 1 && other <= files() &&
      other != c.field.group && readsof(c.calc.get(), files(), groups) && groups == std::vector<int>{other})
    return dmreach::equalityreach(slot, c.field.field, files_[static_cast<std::size_t>(other - 1)]->view.slot(),
                                  c.mirror.field.field);
  // A constant, or any other value known before the scan: as a constant.
  return dmreach::constantreach(slot, c);
}

std::vector<int> dmsearch::planranks() const {
  const int total = static_cast<int>(nodes_.size());
  std::vector<int> rank(static_cast<std::size_t>(total));
  for (int g = 1; g <= total; ++g) rank[static_cast<std::size_t>(g - 1)] = g;
  // The files to order: every file (an optional one after the files its dependencies
  // name).
  std::vector<int> planned;             // groups
  std::vector<int> place(static_cast<std::size_t>(files()) + 1, -1);  // group -> index in planned
  for (auto* f : files_) {
    place[static_cast<std::size_t>(f->group)] = static_cast<int>(planned.size());
    planned.push_back(f->group);
  }
  const dmcondtree& t = *tree_;
  if (!options_.planJoins || planned.size() < 2 || t.empty()) return rank;

  std::vector<dmjoinorder::file> described(planned.size());
  for (std::size_t k = 0; k < planned.size(); ++k) {
    const dmindexnode& node = *files_[static_cast<std::size_t>(planned[k] - 1)];
    dmjoinorder::file& f = described[k];
    f.records = std::max<double>(1, node.view.slot().records());
    f.kept = f.reads = f.records;
    f.optional = node.optional;
    for (std::size_t j = 0; j < planned.size(); ++j)
      if (j != k && node.depends.test(static_cast<std::size_t>(planned[j]))) f.after.push_back(j);
  }
  const auto slotat = [&](int group) -> dmslot& { return files_[static_cast<std::size_t>(group - 1)]->view.slot(); };
  // How file a is reached by a comparison of its field with a value of another file.
  const auto sideof = [&](const condnode& c, int a, int fieldA, int b, int fieldB) {
    dmjoinorder::side s;
    dmslot& slot = slotat(a);
    const double na = described[static_cast<std::size_t>(place[static_cast<std::size_t>(a)])].records;
    // An optional file's scan is narrowed by its join conditions alone (buildplan).
    const bool narrows = !files_[static_cast<std::size_t>(a - 1)]->optional || c.joinLeaf;
    s.indexed = narrows && dmranges::indexfor(slot, fieldA, c.storageCode, false) != nullptr;
    s.listed = !files_[static_cast<std::size_t>(a - 1)]->optional && c.code == condop::equal && options_.listJoins &&
               slot.records() <= dmjoinlist::maxRecords && listablecode(c.storageCode);
    s.reaches = c.code == condop::equal ? dmreach::equalityreach(slot, fieldA, slotat(b), fieldB) : na / 3;
    return s;
  };

  std::vector<dmjoinorder::link> links;
  std::vector<int> groups;
  for (int i = t.firstmade(); i != 0; i = t.node(i).nextMade) {
    const condnode& c = t.node(i);
    if (!c.comparison() || c.negated || !holdsforrecords(i)) continue;
    const int g = c.field.empty() || c.field.group > files() ? -1 : place[static_cast<std::size_t>(c.field.group)];
    if (c.code == condop::connected || c.code == condop::connectedBack) {
      // The holder of the connection value first: the other file is found by it.
      const bool forward = c.code == condop::connected;
      const int holder = forward ? c.field.group : c.group2;
      const int other = forward ? c.group2 : c.field.group;
      if (holder < 1 || other < 1 || holder > files() || other > files() || holder == other) continue;
      const int a = place[static_cast<std::size_t>(holder)], b = place[static_cast<std::size_t>(other)];
      if (a < 0 || b < 0) continue;
      dmjoinorder::link l;
      l.a = static_cast<std::size_t>(a);
      l.b = static_cast<std::size_t>(b);
      l.equality = l.onlyAFirst = true;
      l.reachB.indexed = true;
      links.push_back(l);
      continue;
    }
    if (c.code == condop::calcTrue || c.code == condop::calcFalse) {
      // A calculated condition of two files: tested once both are read.
      if (c.calc == nullptr || !readsof(c.calc.get(), files(), groups) || groups.size() != 2) continue;
      const int a = place[static_cast<std::size_t>(groups[0])], b = place[static_cast<std::size_t>(groups[1])];
      if (a < 0 || b < 0 || a == b) continue;
      dmjoinorder::link l;
      l.a = static_cast<std::size_t>(a);
      l.b = static_cast<std::size_t>(b);
      links.push_back(l);
      continue;
    }
    if (g < 0 || c.field.field <= 0) continue;
    dmjoinorder::file& f = described[static_cast<std::size_t>(g)];
    dmslot& slot = slotat(c.field.group);
    if (c.calc == nullptr) {
      // A constant: the file's own condition.
      const double share = dmreach::constantshare(c, dmreach::uniquefield(slot, c.field.field), f.records);
      f.kept = std::max(1.0, f.kept * share);
      if ((!f.optional || c.joinLeaf) && constantindexed(slot, c)) f.reads = std::min(f.reads, std::max(1.0, f.records * share));
      continue;
    }
    if (!orderingcode(c.code) || !readsof(c.calc.get(), files(), groups) || groups.empty()) continue;
    if (groups.size() == 1 && groups[0] == c.field.group) {
      f.kept = std::max(1.0, f.kept / 3);  // a comparison within the record
      continue;
    }
    if (groups.size() != 1) continue;
    const int other = groups[0];
    const int o = place[static_cast<std::size_t>(other)];
    if (o < 0) continue;
    dmjoinorder::link l;
    l.a = static_cast<std::size_t>(o);
    l.b = static_cast<std::size_t>(g);
    l.equality = c.code == condop::equal;
    l.reachB = sideof(c, c.field.group, c.field.field, other, c.mirror.field.field);
    if (turnable(c)) {
      l.reachA = sideof(c, other, c.mirror.field.field, c.field.group, c.field.field);
    } else {
      // Read the other way round, the comparison is only tested: the field's file
      // first is ruled out only where the value orders the files (adddependencies).
      l.onlyAFirst = paramnarrows(c);
    }
    links.push_back(l);
  }

  // The order given: each time the first file whose dependencies are placed.
  std::vector<std::size_t> written;
  std::vector<bool> placed(planned.size(), false);
  while (written.size() < planned.size()) {
    std::size_t pick = planned.size();
    for (std::size_t k = 0; k < planned.size() && pick == planned.size(); ++k) {
      if (placed[k]) continue;
      bool ready = true;
      for (std::size_t a : described[k].after) ready = ready && placed[a];
      if (ready) pick = k;
    }
    if (pick == planned.size())
      for (std::size_t k = 0; k < planned.size() && pick == planned.size(); ++k)
        if (!placed[k]) pick = k;
    placed[pick] = true;
    written.push_back(pick);
  }
  const std::vector<std::size_t> chosen = dmjoinorder::choose(described, links, written);
  const int shift = static_cast<int>(planned.size());
  for (auto* c : calcs_) rank[static_cast<std::size_t>(c->group - 1)] = shift + c->group;
  for (std::size_t k = 0; k < chosen.size(); ++k)
    rank[static_cast<std::size_t>(planned[chosen[k]] - 1)] = static_cast<int>(k) + 1;
  return rank;
}

void dmsearch::assignstages() {
  const int total = static_cast<int>(nodes_.size());
  const int last = static_cast<int>(order_.size());
  auto pos = [&](int g) {
    const dmnode* node = nodeof(g);
    return node != nullptr ? node->position : 1;
  };
  for (auto* node : order_)
    node->testsHere = node->paramsHere = node->calcHere = node->paramsFirst = false;
  for (auto* c : calcs_) c->calcHere = true;
  tree_->clearparams();
  std::vector<int> groups;
  for (int i = tree_->firstmade(); i != 0; i = tree_->node(i).nextMade) {
    condnode& c = tree_->node(i);
    if (!c.comparison()) continue;
    int stage = c.field.empty() ? 1 : pos(c.field.group);
    if (isconnection(c.code)) stage = std::max(stage, pos(c.group2));
    if (c.calc != nullptr) {
      if (!readsof(c.calc.get(), total, groups)) {
        // It may read anything: tested once every node has its row.
        stage = last;
      } else {
        int valueStage = 1;
        for (int g : groups) valueStage = std::max(valueStage, pos(g));
        stage = std::max(stage, valueStage);
        const bool condition = c.code == condop::calcTrue || c.code == condop::calcFalse;
        if (!condition && !c.field.empty()) {
          c.param = true;
          c.valueStage = static_cast<std::int16_t>(valueStage);
          order_[static_cast<std::size_t>(valueStage - 1)]->paramsHere = true;
          order_[static_cast<std::size_t>(valueStage - 1)]->calcHere = true;
        }
      }
      order_[static_cast<std::size_t>(stage - 1)]->calcHere = true;
      if (c.param && c.valueStage == stage) order_[static_cast<std::size_t>(stage - 1)]->paramsFirst = true;
    }
    c.stage = static_cast<std::int16_t>(stage);
    order_[static_cast<std::size_t>(stage - 1)]->testsHere = true;
  }
}

errnum dmsearch::atstage(dmnode& node, const std::vector<condstate>* previous, bool& holds) {
  holds = true;
  if (previous != nullptr) node.results = *previous;
  else std::fill(node.results.begin(), node.results.end(), condstate::undecided);
  // The records become current in the data context when a calculation is evaluated
  // on them (beforecalculation). The parameters for later nodes are evaluated only
  // for a record that meets this node's conditions, unless those compare them.
  if (node.calcHere && node.kind == dmnodekind::indexscan) rowsPending_ = node.position;
  if (node.paramsHere && node.paramsFirst) {
    tree_->evalparams(*this, node.position);
    if (ctx_.error() != 0) return ctx_.error();
  }
  if (node.testsHere && !tree_->empty()) {
    const condstate s = tree_->evaluate(*this, node.results, node.position, &node.tests);
    if (ctx_.error() != 0) return ctx_.error();
    holds = s != condstate::isFalse;
  }
  if (!holds || !node.paramsHere || node.paramsFirst) return 0;
  tree_->evalparams(*this, node.position);
  return ctx_.error();
}

void dmsearch::beforecalculation() {
  if (rowsPending_ == 0) return;
  const int position = rowsPending_;
  rowsPending_ = 0;
  if (const errnum e = makerowcurrent(position); e != 0) ctx_.setError(e);
}

errnum dmsearch::evalfield(dmcalcnode& node) {
  const bool remembering =
      node.remembers && node.memo.asking() &&
      node.memo.makekey(node.operands, [this](int g) { return &files_[static_cast<std::size_t>(g - 1)]->view; });
  node.from = nullptr;
  if (remembering) {
    if (dmvaluememo::remembered* known = node.memo.find(); known != nullptr) {
      node.value.assign(known->value);
      node.from = known;
      return ctx_.error();
    }
  }
  if (node.everyFile) {
    if (const errnum e = makerowcurrent(node.position); e != 0) return e;
  } else if (dmcurrentrows* rows = currentRows(); rows != nullptr) {
    // Only the files it reads (placed before it: it depends on them).
    for (const int g : node.readsFiles) {
      dmrecview& v = files_[static_cast<std::size_t>(g - 1)]->view;
      if (const errnum e = rows->makecurrent(ctx_, v.slot(), v.hasrecord() ? &v.record() : nullptr, false); e != 0)
        return e;
    }
  }
  fval v;
  if (node.calc != nullptr) node.calc->evaluate(*this, v);
  else v.setNull(ftEmpty, noSubtype);
  node.value.move(v);
  const errnum e = ctx_.error();
  if (remembering && e == 0) node.from = node.memo.add(node.value);
  return e;
}

errnum dmsearch::calcnext(dmcalcnode& node, const std::vector<condstate>* previous) {
  if (!node.restart) return stNoMore;
  node.restart = false;
  if (const errnum e = evalfield(node); e != 0) return e;
  bool holds = true;
  if (const errnum e = atstage(node, previous, holds); e != 0) return e;
  return holds ? errnum{0} : stNoMore;
}

bool dmsearch::boundsnode(dmindexnode& node) {
  if (node.boundsOf != node.index) {
    node.boundsOf = node.index;
    node.bounds = node.index != nullptr && dmranges::canbound(*tree_, *node.index, node.group);
  }
  return node.bounds;
}

errnum dmsearch::nodenext(std::size_t k, bool poll) {
  const std::vector<condstate>* previous = k > 0 ? &order_[k - 1]->results : nullptr;
  if (order_[k]->kind == dmnodekind::calculation)
    return calcnext(static_cast<dmcalcnode&>(*order_[k]), previous);
  dmindexnode& node = static_cast<dmindexnode&>(*order_[k]);
  for (;;) {
    if (steps_++ % pollEverySteps == 0 && pollUserBreak(poll, pollTicks, 0)) return stUserBreak;
    errnum st = 0;
    if (node.listCondition != 0) {
      st = listnext(node, poll);
    } else if (node.restart) {
      node.restart = false;
      node.started = true;
      node.yielded = false;
      st = tree_->empty() ? node.scan->start() : node.scan->startbybound(*tree_, node.group, *this, previous);
    } else if (!node.started || !node.view.hasrecord()) {
      st = stNoMore;
    } else if (!tree_->empty() && boundsnode(node)) {
      st = node.scan->bystep(*tree_, node.group, *this, previous);
    } else {
      st = node.scan->step();
    }
    if (st == stNotFound) return ctx_.latch(errIndexDamaged);
    bool holds = true;
    if (st == stNoMore) {
      node.started = false;
      if (!node.optional || node.yielded) return stNoMore;
      // An optional file without a matching record: one empty row.
      node.yielded = true;
      node.view.clear();
      if (const errnum e = atstage(node, previous, holds); e != 0) return e;
      return holds ? errnum{0} : stNoMore;
    }
    if (st != 0) return st;
    if (!node.prefilter.empty() && !prefilterholds(node)) continue;
    if (const errnum e = atstage(node, previous, holds); e != 0) return e;
    if (node.optional && tree_->hasjoinleaves()) {
      // The join conditions say whether the record matches; the others only filter.
      // A record that meets every condition so far meets the join conditions (they
      // are among them): only one that fails is asked about them alone.
      if (holds || tree_->joinholds(*this, node.position)) node.yielded = true;
      if (!holds) continue;
      return 0;
    }
    if (!holds) continue;
    node.yielded = true;
    return 0;
  }
}

errnum dmsearch::makerowcurrent(int position) {
  dmcurrentrows* rows = currentRows();
  if (rows == nullptr) return 0;
  for (auto* node : files_) {
    if (node->position > position) continue;
    dmrecview& v = node->view;
    if (const errnum e = rows->makecurrent(ctx_, v.slot(), v.hasrecord() ? &v.record() : nullptr, false);
        e != 0)
      return e;
  }
  return 0;
}

void dmsearch::positivezero(int code, std::uint8_t* bytes, int length) noexcept {
  // Doubles sort by value, so -0 and 0 (0 times a negative number, or stored so) fall
  // together; DISTINCT compares the bytes, and must see one value there too.
  constexpr int doubleBytes = 8;
  constexpr std::uint8_t signBit = 0x80;  // in the last byte of the little-endian double
  if (code == scDouble && length == doubleBytes && bytes[doubleBytes - 1] == signBit &&
      std::all_of(bytes, bytes + doubleBytes - 1, [](std::uint8_t b) { return b == 0; })) {
    bytes[doubleBytes - 1] = 0;
  }
}

void dmsearch::distinctrow(std::string& out) {
  // Each distinct field's presence, the length of its whole value (a text however
  // long) and its bytes.
  out.clear();
  for (const auto& f : options_.distinctFields) {
    bool present = false;
    (void)wholevalue(f.field, f.code, distinctValue_, present);
    const std::uint64_t length = distinctValue_.size();
    out.push_back(present ? '\1' : '\0');
    out.append(reinterpret_cast<const char*>(&length), sizeof length);
    out.append(distinctValue_.begin(), distinctValue_.end());
  }
}

bool dmsearch::distinctchanged() {
  distinctrow(distinctRow_);
  if (haveDistinct_ && distinctRow_ == lastDistinct_) return false;
  lastDistinct_.swap(distinctRow_);
  haveDistinct_ = true;
  return true;
}

errnum dmsearch::streamfetch(dmfetch mode, bool poll) {
  if (order_.empty()) return stNoMore;
  std::size_t k = 0;
  if (mode == dmfetch::first) {
    haveDistinct_ = false;
    order_[0]->restart = true;
  } else if (mode == dmfetch::next) {
    k = order_[0]->restart ? 0 : order_.size() - 1;
  } else {
    return stNoMore;
  }
  for (;;) {
    const errnum st = nodenext(k, poll);
    if (st == stNoMore) {
      if (k == 0) {
        order_[0]->restart = false;
        return stNoMore;
      }
      --k;
      continue;
    }
    if (st != 0) return st;
    if (k + 1 < order_.size()) {
      ++k;
      order_[k]->restart = true;
      continue;
    }
    if (!collecting_ && !options_.distinctFields.empty() && !distinctchanged()) continue;
    return 0;
  }
}

bool dmsearch::sortbyindex(const std::vector<dmsortfield>& sort) {
  if (sort.size() != 1 || order_.empty()) return false;
  const dmsortfield& f = sort.front();
  // The first file scanned: calculation nodes before it yield one row each and keep
  // its order.
  dmindexnode* firstFile = nullptr;
  for (auto* node : order_)
    if (node->kind == dmnodekind::indexscan) {
      firstFile = static_cast<dmindexnode*>(node);
      break;
    }
  if (firstFile == nullptr) return false;
  dmindexnode& first = *firstFile;
  if (f.field.group != first.group) return false;
  dmslot& slot = first.view.slot();
  dmindex* ix = dmresult::indexinorder(slot, f);
  if (ix == nullptr) return false;
  const bool conditionsChose = first.index != nullptr && first.index != slot.sequenceindex();
  if (conditionsChose && first.index != ix && slot.records() <= smallFileRecords) return false;
  first.index = ix;
  first.backward = f.descending;
  first.preset = true;
  first.scan->setindex(*ix, f.descending);
  return true;
}

errnum dmsearch::collectresult(const std::vector<dmsortfield>* sort, bool poll) {
  const bool ordered = sort != nullptr && !sort->empty();
  if (ordered && !options_.skipIndexOrder && sortbyindex(*sort)) {
    indexOrdered_ = true;
    return 0;
  }
  const std::vector<dmsortfield>& distinct = options_.distinctFields;
  // The key of the entries: the sort order, else the distinct fields the rows are
  // told apart by.
  const std::vector<dmsortfield>& keyFields = ordered ? *sort : distinct;
  const std::uint8_t* table = files_.front()->view.slot().file().sortOrder();
  auto result = std::make_unique<dmresult>(keyFields, files(), table);
  // When every distinct field is in the key, the result keeps one entry per value.
  const bool distinctInKey =
      !distinct.empty() && std::all_of(distinct.begin(), distinct.end(), [&](const dmsortfield& d) {
        return std::any_of(keyFields.begin(), keyFields.end(),
                           [&](const dmsortfield& f) { return f.field == d.field && f.code == d.code; });
      });
  const bool unique = distinctInKey && result->setunique();
  // Where the key cannot hold every distinct value whole (more fields than a key has
  // segments), rows are told apart here by their whole values before they are added:
  // sorted by a key of only their first fields, repeats would not all be neighbours.
  const bool tellApart = !distinct.empty() && !unique;
  std::unordered_set<std::string> seen;
  // The first file of the plan is scanned once: each of its records in one run of rows.
  for (auto* node : order_)
    if (node->kind == dmnodekind::indexscan) {
      result->heldinruns(node->group - 1);
      break;
    }
  std::vector<dmrecview*> views;
  for (auto* node : files_) views.push_back(&node->view);
  collecting_ = true;
  errnum st = streamfetch(dmfetch::first, poll);
  while (st == 0) {
    if (tellApart) {
      try {
        distinctrow(distinctRow_);
        if (!seen.insert(distinctRow_).second) {
          st = streamfetch(dmfetch::next, poll);
          continue;
        }
      } catch (const std::bad_alloc&) {
        collecting_ = false;
        return ctx_.latch(errOutOfMemory);
      }
    }
    if (const errnum e = result->add(views.data(), *this); e != 0) {
      collecting_ = false;
      return e;
    }
    st = streamfetch(dmfetch::next, poll);
  }
  collecting_ = false;
  if (st != stNoMore) return st;
  if (const errnum e = ordered ? result->sortentries(poll) : result->collectionorder(); e != 0) return e;
  result->dropkeys();
  result_ = std::move(result);
  loadedRecords_.clear();
  position_ = 0;
  return 0;
}

void dmsearch::sortvalue(const condfield& field, int code, std::uint8_t* out, int capacity,
                         int& length, bool& present) {
  length = 0;
  present = false;
  if (field.group > files() && field.group <= static_cast<int>(nodes_.size())) {
    // A calculated field's value, written in the sort field's storage code (as it was
    // for the row before of the same remembered value).
    dmcalcnode& node = *calcs_[static_cast<std::size_t>(field.group - files() - 1)];
    fval& v = node.value;
    if (v.isNull() || capacity <= 0) return;
    dmvaluememo::remembered* known = node.from;
    if (known != nullptr && known->code == code && known->capacity == capacity) {
      length = static_cast<int>(known->stored.size());
      if (length > 0) std::memcpy(out, known->stored.data(), known->stored.size());
      present = true;
      return;
    }
    std::int32_t n = 0;
    valueToStorage(v, code, false, capacity, out, n, true);
    length = std::clamp(static_cast<int>(n), 0, capacity);
    present = true;
    positivezero(code, out, length);
    if (known != nullptr) {
      try {
        known->stored.assign(out, out + length);
        known->code = code;
        known->capacity = capacity;
      } catch (const std::bad_alloc&) {
        known->code = 0;  // converted again next time
      }
    }
    return;
  }
  dmrecview* v = view(field.group);
  if (v != nullptr) v->keyvalue(field.field, code, out, capacity, length, present);
  if (present) positivezero(code, out, length);
}

errnum dmsearch::loadentry(std::int32_t i, bool lock, bool& there) {
  there = true;
  if (loadedRecords_.size() != files_.size()) loadedRecords_.assign(files_.size(), 0);
  for (std::size_t g = 0; g < files_.size(); ++g) {
    dmrecview& v = files_[g]->view;
    // A view that holds the very copy the entry names (the row before's record, as
    // the pupil of many marks sorted by name) keeps it, parsed.
    const std::uint32_t n = lock ? 0 : result_->recordnumber(i, static_cast<int>(g));
    if (n != 0 && loadedRecords_[g] == n && v.hasrecord() && result_->holds(n, v.record())) continue;
    loadedRecords_[g] = 0;
    if (!result_->record(i, static_cast<int>(g), v.record())) {
      v.clear();
      continue;
    }
    // The row as it was sorted; to update it, the record as the file holds it now.
    if (lock) {
      if (const errnum e = dmresult::reread(ctx_, v.slot(), v.record(), there); e != 0) return e;
      if (!there) {
        v.clear();
        return 0;
      }
    }
    if (const errnum e = v.loaded(); e != 0) return e;
    loadedRecords_[g] = n;
  }
  // The calculated fields again, in plan order (each may read the one before).
  for (auto* node : order_)
    if (node->kind == dmnodekind::calculation)
      if (const errnum e = evalfield(static_cast<dmcalcnode&>(*node)); e != 0) return e;
  return 0;
}

std::int32_t dmsearch::sortedrows() const noexcept { return result_ != nullptr ? result_->count() : 0; }

errnum dmsearch::sortedfetch(dmfetch mode, bool lock) {
  const std::int32_t count = result_->count();
  if (count == 0) return stNoMore;
  bool forward = true;
  switch (mode) {
    case dmfetch::first: position_ = 1; break;
    case dmfetch::last: position_ = count; forward = false; break;
    case dmfetch::next: position_ = position_ + 1; break;
    case dmfetch::previous: position_ = position_ - 1; forward = false; break;
    default: return stNoMore;
  }
  for (;;) {
    if (position_ < 1 || position_ > count) {
      position_ = 0;
      return stNoMore;
    }
    bool there = true;
    if (const errnum e = loadentry(position_, lock, there); e != 0) return e;
    if (there) return 0;
    position_ += forward ? 1 : -1;
  }
}

errnum dmsearch::rowagain(const std::uint32_t* sequences, bool& holds) {
  holds = false;
  for (std::size_t g = 0; g < files_.size(); ++g) {
    dmrecview& v = files_[g]->view;
    const std::uint32_t sequence = sequences[g];
    if (sequence == 0) {
      v.clear();
      continue;
    }
    dmslot& slot = v.slot();
    dmindex* index = slot.sequenceindex();
    if (index == nullptr) return ctx_.latch(errNoIndexedField);
    std::uint8_t key[4];
    putBE32(sequence, key);
    const dmfound f = slot.find(ctx_, dmSeek::atOrAfter, *index, v.record(), key, 4);
    if (f == dmfound::failed) return ctx_.error();
    if (f != dmfound::equalKey || v.record().sequence() != sequence) {
      v.clear();  // removed since
      return 0;
    }
    if (const errnum e = v.loaded(); e != 0) return e;
  }
  for (std::size_t k = 0; k < order_.size(); ++k) {
    dmnode& node = *order_[k];
    if (node.kind == dmnodekind::calculation)
      if (const errnum e = evalfield(static_cast<dmcalcnode&>(node)); e != 0) return e;
    bool here = true;
    if (const errnum e = atstage(node, k > 0 ? &order_[k - 1]->results : nullptr, here); e != 0) return e;
    if (!here) return 0;
  }
  holds = true;
  return 0;
}

errnum dmsearch::rereadrows(const std::vector<std::uint32_t>& sequences,
                            const std::function<errnum(std::size_t)>& each) {
  if (result_ != nullptr) return errBadFileNumber;
  // Where the plan stands: each file's record (its scan steps on from it), each node's
  // results, the parameters and the calculated fields' values.
  std::vector<dmrecord> records(files_.size());
  std::vector<bool> had(files_.size());
  for (std::size_t g = 0; g < files_.size(); ++g) {
    had[g] = files_[g]->view.hasrecord();
    if (had[g]) records[g] = files_[g]->view.record();
  }
  std::vector<std::vector<condstate>> results;
  for (const auto& node : nodes_) results.push_back(node->results);
  struct param {
    int node;
    std::vector<std::uint8_t> value;
    bool ready;
  };
  std::vector<param> params;
  for (int i = tree_->firstmade(); i != 0; i = tree_->node(i).nextMade) {
    const condnode& c = tree_->node(i);
    if (c.param) params.push_back(param{i, c.value, c.paramReady});
  }
  std::vector<fval> values(calcs_.size());
  for (std::size_t j = 0; j < calcs_.size(); ++j) {
    values[j].assign(calcs_[j]->value);
    values[j].makeOwned();
  }

  errnum st = 0;
  const std::size_t width = files_.size();
  for (std::size_t i = 0; width > 0 && (i + 1) * width <= sequences.size() && st == 0; ++i) {
    bool holds = false;
    st = rowagain(&sequences[i * width], holds);
    if (st == 0 && holds) st = each(i);
  }

  for (std::size_t g = 0; g < files_.size(); ++g) {
    dmrecview& v = files_[g]->view;
    if (!had[g]) {
      v.clear();
      continue;
    }
    v.record() = std::move(records[g]);
    if (const errnum e = v.loaded(); e != 0 && st == 0) st = e;
  }
  for (std::size_t n = 0; n < nodes_.size(); ++n) nodes_[n]->results = std::move(results[n]);
  for (auto& p : params) {
    condnode& c = tree_->node(p.node);
    c.value = std::move(p.value);
    c.paramReady = p.ready;
  }
  for (std::size_t j = 0; j < calcs_.size(); ++j) calcs_[j]->value.move(values[j]);
  return st;
}

errnum dmsearch::fetch(dmfetch mode, bool lock, bool poll) {
  if (context() == nullptr) return errBadFileNumber;
  if (result_ != nullptr) return sortedfetch(mode, lock);
  return streamfetch(mode, poll);
}
