// The column a parameter marker is compared with, for describing the marker.
#include <string_view>

#include "engine/base/ftyp.h"
#include "engine/base/shortstr.h"
#include "engine/context/curcontext.h"
#include "engine/context/varregistry.h"
#include "odbc/driver/sqlstatement.h"

namespace {

constexpr int classNameCapacity = 255;

// The marker number of an expression that is a lone marker, else 0.
int loneMarker(const sqlExpression* e) {
  // A left operand at either level means an operator is applied, so ? + 1 and ? * 2 give 0, as -?
  // does through the sign test below.
  if (e == nullptr || e->left != nullptr || e->term == nullptr || e->term->left != nullptr) return 0;
  const sqlFactor* f = e->term->factor;
  if (f == nullptr || f->sign != sqlSign::none || f->primary == nullptr) return 0;
  // Markers are numbered from 1, so 0 cannot be taken for a marker being searched for.
  return f->primary->kind == sqlPrimaryKind::parameter ? f->primary->parameterNumber : 0;
}

// The column text of an expression that is a plain column reference, else null.
const sqlText* loneColumn(const sqlExpression* e) {
  if (e == nullptr || e->left != nullptr || e->term == nullptr || e->term->left != nullptr) return nullptr;
  const sqlFactor* f = e->term->factor;
  if (f == nullptr || f->sign != sqlSign::none || f->primary == nullptr) return nullptr;
  const sqlPrimary* p = f->primary;
  return p->kind == sqlPrimaryKind::column && p->literal != nullptr ? &p->literal->text : nullptr;
}

// Finds the column compared with marker `number` in a condition. The tree's depth is
// bounded by the parser's nesting limit.
class markerSearch {
 public:
  explicit markerSearch(int number) : number_(number) {}

  const sqlText* column() const { return found_; }

  void condition(const sqlOrLevel* level) {
    // The loops follow the left links and only a nested condition recurses, so a long chain of
    // ANDs or ORs adds no call depth. A match ends both loops.
    for (; level != nullptr && found_ == nullptr; level = level->hasLeft ? level->left : nullptr) {
      for (const sqlAndLevel* a = level->right; a != nullptr && found_ == nullptr;
           a = a->hasLeft ? a->left : nullptr) {
        const sqlNotLevel* n = a->right;
        if (n == nullptr || n->primary == nullptr) continue;
        if (n->primary->isPredicate) {
          predicate(n->primary->predicate);
        } else {
          condition(n->primary->nested);
        }
      }
    }
  }

 private:
  void compared(const sqlExpression* column, const sqlExpression* other) {
    // When the other side of the marker is no plain column, as in ? = 5, found_ stays null and the
    // search goes on.
    if (found_ == nullptr && loneMarker(other) == number_) found_ = loneColumn(column);
  }
  void predicate(const sqlPredicate* p) {
    if (p == nullptr) return;
    if (const sqlComparison* c = p->comparison) {
      compared(c->left, c->right);
      // A marker written first, as in ? = City, is matched only by this second call.
      compared(c->right, c->left);
    } else if (const sqlBetween* b = p->between) {
      // Only the tested side can supply the column, so a marker standing there, as in ? BETWEEN
      // Low AND High, finds none.
      compared(b->tested, b->low);
      compared(b->tested, b->high);
    } else if (const sqlOuterJoin* j = p->outerJoin) {
      condition(j->on);
    }
  }

  int number_;
  const sqlText* found_ = nullptr;
};

}  // namespace

bool sqlStatement::markerColumnType(const sqlSelectNode& select, tqappfile* library, int number,
                                    sqlColumnInfo& out) {
  markerSearch search(number);
  search.condition(select.condition);
  if (search.column() == nullptr && select.grouping != nullptr) search.condition(select.grouping->having);
  if (search.column() == nullptr) return false;
  // A scratch statement compiles the FROM classes, because resolveName needs their aliases and
  // class list. The owner is set first: findFromClass answers errUnknownTable without one.
  sqlStatement s;
  s.scope_.owner = library;
  if (s.compileFrom(select.tables, nullptr) != 0) return false;
  fref ref;
  if (s.resolveName(search.column()->view(), errComparisonColumn, errComparisonColumn, ref) != 0) return false;
  varRegistry* channel = currentChannel();
  if (channel == nullptr) return false;
  ftyp type;
  shortstr className(classNameCapacity);
  channel->fieldType(ref, type, className);
  // Reached only when every look-up succeeded, so out is untouched whenever false is returned. Its
  // title and table are not set here.
  out.type = type.type;
  out.subtype = type.subtype;
  out.length = type.length;
  return true;
}
