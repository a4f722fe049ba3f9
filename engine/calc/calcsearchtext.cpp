#include "engine/calc/calcsearchtext.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "engine/context/curcontext.h"
#include "engine/base/storagecodes.h"
#include "engine/calc/calctokens.h"

namespace {

// Functions whose value may depend on anything: FLD, EVAL, EVALF.
constexpr int fnFld = 33;
constexpr int fnEval = 82;
constexpr int fnEvalf = 83;
// The # variables that change while a search runs.
constexpr std::int32_t hashGroupFirst = 100;
constexpr std::int32_t hashGroupLast = 117;
constexpr std::int32_t hashGroupOther = 124;
constexpr std::int16_t hashChanging1 = 63;
constexpr std::int16_t hashChanging2 = 100;

bool isFunction(int code) {
  return code >= opFirstFunction && code != opSeparator && code != opNegate;
}
bool isComparison(int code) { return code >= opGreater && code <= opNotGreater; }
bool isLogical(int code) { return code == opAnd || code == opOr; }

// One operand of the calculation with the code after it.
struct piece {
  textOperand operand;
  int depth = 0;              // bracket depth at the code
  std::int32_t start = 0;     // the operand's first byte
  std::int32_t codeStart = 0; // the code's first byte
  std::int32_t next = 0;      // the byte after the code
};

// The calculation's operands; false when it does not read.
bool scan(const frefscope& scope, const std::vector<std::uint8_t>& text, std::vector<piece>& out) {
  out.clear();
  const auto end = static_cast<std::int32_t>(text.size());
  textReader reader(text.data(), 0, end);
  int depth = 0;
  bool raw = false;
  for (;;) {
    piece p;
    p.start = reader.position();
    if (reader.next(scope, p.operand, raw) != 0) return false;
    p.next = reader.position();
    const int code = p.operand.code;
    p.codeStart = p.operand.codeStart;
    p.depth = depth;
    out.push_back(std::move(p));
    if (code == opEnd) return depth == 0;
    if (code == opOpen || isFunction(code)) ++depth;
    if (code == opClose && --depth < 0) return false;
    raw = takesRawOperand(code);
    // A stream need not close with an end code: read at its end, the reader gives one.
    // A piece that reads nothing would never end.
    if (reader.position() <= out.back().start) return false;
  }
}

// The groups the pieces read (false: cannot tell).
bool readsof(const std::vector<piece>& pieces, const searchfiles& files, std::vector<int>& groups) {
  groups.clear();
  for (const piece& p : pieces) {
    const int code = p.operand.code;
    if (code == fnFld || code == fnEval || code == fnEvalf) return false;
    switch (p.operand.kind) {
      case textOperand::form::reference: {
        const fref& r = p.operand.ref;
        if (const int place = files.placeOf(r); place != 0) {
          if (std::find(groups.begin(), groups.end(), place) == groups.end()) groups.push_back(place);
          break;
        }
        const std::int32_t g = r.rawGroup();
        if (isFileClassGroup(g)) return false;
        const bool hash = (g >= hashGroupFirst && g <= hashGroupLast) || g == hashGroupOther;
        if (hash && (r.rawNumber() == hashChanging1 || r.rawNumber() == hashChanging2)) return false;
        if (r.item() != nullptr) return false;
        break;
      }
      case textOperand::form::column:
        return false;
      default:
        break;
    }
  }
  std::sort(groups.begin(), groups.end());
  return true;
}

// The fields of the searched files that the pieces name, each once.
std::vector<condfield> fieldsof(const std::vector<piece>& pieces, const searchfiles& files) {
  std::vector<condfield> out;
  for (const piece& p : pieces) {
    if (p.operand.kind != textOperand::form::reference) continue;
    const condfield f = files.fieldOf(p.operand.ref);
    if (!f.empty() && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  }
  return out;
}

// A comparison operator's node code with the field on the left, or on the right.
condop comparisonCode(int op, bool fieldLeft) {
  switch (op) {
    case opGreater: return fieldLeft ? condop::greater : condop::less;
    case opLess: return fieldLeft ? condop::less : condop::greater;
    case opNotEqual: return condop::notEqual;
    case opEqual: return condop::equal;
    case opNotLess: return fieldLeft ? condop::greaterEqual : condop::lessEqual;
    default: return fieldLeft ? condop::lessEqual : condop::greaterEqual;  // opNotGreater
  }
}

bool isConstant(const textOperand& o) {
  return o.kind == textOperand::form::literal || o.kind == textOperand::form::string;
}

}  // namespace

calcSearchText::calcSearchText(const frefscope& scope, const std::uint8_t* tokens,
                               std::int32_t length, const searchfiles& files)
    : scope_(scope), files_(files) {
  if (tokens != nullptr && length > 0) text_.assign(tokens, tokens + length);
  std::vector<piece> pieces;
  std::vector<int> groups;
  if (scan(scope_, text_, pieces) && readsof(pieces, files_, groups)) {
    reads_ = std::move(groups);
    fields_ = fieldsof(pieces, files_);
  }
}

bool calcSearchText::split(dmcondterms& out, const partMaker& make) const {
  std::vector<piece> pieces;
  if (!scan(scope_, text_, pieces)) return false;
  // The last top-level & or |, with a top-level comparison on either side.
  std::size_t at = pieces.size();
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (pieces[i].depth == 0 && isLogical(pieces[i].operand.code)) at = i;
  if (at < pieces.size()) {
    bool leftCompares = false, rightCompares = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (pieces[i].depth != 0 || !isComparison(pieces[i].operand.code)) continue;
      (i < at ? leftCompares : rightCompares) = true;
    }
    if (!leftCompares || !rightCompares) return false;
    const auto cut = static_cast<std::size_t>(pieces[at].codeStart);
    std::vector<std::uint8_t> left(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(cut));
    left.push_back(opEnd);
    std::vector<std::uint8_t> right(text_.begin() + pieces[at].next, text_.end());
    out.join = pieces[at].operand.code == opAnd ? condop::andJoin : condop::orJoin;
    out.left = make(left, false);
    out.right = make(right, false);
    return out.left != nullptr && out.right != nullptr;
  }
  // field <op> literal, or literal <op> field.
  if (pieces.size() != 2 || pieces[0].depth != 0 || !isComparison(pieces[0].operand.code) ||
      pieces[1].operand.code != opEnd)
    return false;
  const bool fieldLeft = pieces[0].operand.kind == textOperand::form::reference;
  const textOperand& fieldSide = pieces[fieldLeft ? 0 : 1].operand;
  const piece& constant = pieces[fieldLeft ? 1 : 0];
  if (fieldSide.kind != textOperand::form::reference || !isConstant(constant.operand)) return false;
  const condfield field = files_.fieldOf(fieldSide.ref);
  if (field.empty() || field.field <= 0) return false;
  dataContext* ctx = currentContext();
  const int storage = ctx != nullptr ? files_.storagecode(*ctx, fieldSide.ref) : 0;
  if (storage == 0) return false;
  // The literal alone, as a constant calculation: the compiler folds it.
  std::vector<std::uint8_t> literal(text_.begin() + constant.start,
                                    text_.begin() + constant.codeStart);
  literal.push_back(opEnd);
  out.join = condop::open;
  out.code = comparisonCode(pieces[0].operand.code, fieldLeft);
  out.field = field;
  std::shared_ptr<dmcondcalc> value = make(literal, true);
  if (value == nullptr) return false;
  out.value = condvalue::calc(std::move(value), storage);
  return true;
}
