#include "engine/store/dmjoinorder.h"

#include <algorithm>
#include <limits>

namespace {

// An index descent, counted in records read.
constexpr double descentReads = 4;
// The share of rows a comparison other than an equality keeps.
constexpr double otherComparisonKeeps = 1.0 / 3;
// Rows are never estimated below this (a file after a very narrow one is still read).
constexpr double fewestRows = 1e-3;
constexpr double infinite = std::numeric_limits<double>::infinity();

struct placement {
  double cost = 0;  // records read placing the file
  double rows = 0;  // rows after it
};

// File k read after the files marked in `placed`, which give `rows` rows.
placement place(const std::vector<dmjoinorder::file>& files, const std::vector<dmjoinorder::link>& links,
                const std::vector<bool>& placed, double rows, std::size_t k) {
  const dmjoinorder::file& f = files[k];
  double kept = f.kept;
  double cost = rows * (f.reads < f.records ? descentReads + f.reads : f.records);
  for (const dmjoinorder::link& l : links) {
    const dmjoinorder::side* s = nullptr;
    if (l.a == k && placed[l.b] && !l.onlyAFirst) s = &l.reachA;
    else if (l.b == k && placed[l.a]) s = &l.reachB;
    if (s == nullptr) continue;
    kept *= l.equality ? std::min(1.0, s->reaches / f.records) : otherComparisonKeeps;
    if (s->indexed) cost = std::min(cost, rows * (descentReads + s->reaches));
    else if (s->listed && l.equality) cost = std::min(cost, rows * (1 + s->reaches) + f.records);
  }
  if (f.optional) kept = std::max(kept, 1.0);
  return {cost, std::max(rows * kept, fewestRows)};
}

// Whether file k may come next after the files marked in `placed`.
bool ready(const std::vector<dmjoinorder::file>& files, const std::vector<dmjoinorder::link>& links,
           const std::vector<bool>& placed, std::size_t k) {
  if (placed[k]) return false;
  for (std::size_t a : files[k].after)
    if (a < placed.size() && !placed[a]) return false;
  for (const dmjoinorder::link& l : links)
    if (l.onlyAFirst && l.b == k && !placed[l.a]) return false;
  return true;
}

class search {
 public:
  search(const std::vector<dmjoinorder::file>& files, const std::vector<dmjoinorder::link>& links)
      : files_(files), links_(links), placed_(files.size(), false) {}

  // Every order, pruned by the best cost found so far.
  void all(double cost, double rows) {
    if (cost >= bestCost_) return;
    if (order_.size() == files_.size()) {
      bestCost_ = cost;
      best_ = order_;
      return;
    }
    for (std::size_t k = 0; k < files_.size(); ++k) {
      if (!ready(files_, links_, placed_, k)) continue;
      const placement p = place(files_, links_, placed_, rows, k);
      placed_[k] = true;
      order_.push_back(k);
      all(cost + p.cost, p.rows);
      order_.pop_back();
      placed_[k] = false;
    }
  }

  // One file at a time, the one that adds least (fewest rows on a tie).
  void greedy() {
    double rows = 1;
    double cost = 0;
    while (order_.size() < files_.size()) {
      std::size_t pick = files_.size();
      placement best{infinite, infinite};
      for (std::size_t k = 0; k < files_.size(); ++k) {
        if (!ready(files_, links_, placed_, k)) continue;
        const placement p = place(files_, links_, placed_, rows, k);
        if (p.cost < best.cost || (p.cost == best.cost && p.rows < best.rows)) {
          best = p;
          pick = k;
        }
      }
      if (pick == files_.size()) return;  // a cycle: no order
      placed_[pick] = true;
      order_.push_back(pick);
      cost += best.cost;
      rows = best.rows;
    }
    bestCost_ = cost;
    best_ = order_;
  }

  double bestCost() const noexcept { return bestCost_; }
  const std::vector<std::size_t>& best() const noexcept { return best_; }

 private:
  const std::vector<dmjoinorder::file>& files_;
  const std::vector<dmjoinorder::link>& links_;
  std::vector<bool> placed_;
  std::vector<std::size_t> order_;
  std::vector<std::size_t> best_;
  double bestCost_ = infinite;
};

}  // namespace

double dmjoinorder::cost(const std::vector<file>& files, const std::vector<link>& links,
                         const std::vector<std::size_t>& order) {
  if (order.size() != files.size()) return infinite;
  std::vector<bool> placed(files.size(), false);
  double rows = 1;
  double total = 0;
  for (std::size_t k : order) {
    if (k >= files.size() || !ready(files, links, placed, k)) return infinite;
    const placement p = place(files, links, placed, rows, k);
    placed[k] = true;
    total += p.cost;
    rows = p.rows;
  }
  return total;
}

std::vector<std::size_t> dmjoinorder::choose(const std::vector<file>& files, const std::vector<link>& links,
                                             const std::vector<std::size_t>& written) {
  search s(files, links);
  if (files.size() <= exhaustiveFiles) s.all(0, 1);
  else s.greedy();
  const double writtenCost = cost(files, links, written);
  if (s.best().size() != files.size() || writtenCost <= s.bestCost() * keptWithin) return written;
  return s.best();
}
