#include "engine/store/dmcond.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "engine/base/byteorder.h"
#include "engine/base/fval.h"
#include "engine/base/storagecodes.h"
#include "engine/store/codec.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmkey.h"
#include "engine/store/dmlike.h"
#include "engine/store/dmrecview.h"
#include "engine/store/recimage.h"
#include "engine/store/storedkey.h"

namespace {

constexpr std::uint8_t presentByte = 1;
// Bytes of a field read for LIKE, contains and begins-with (the whole text).
constexpr int wholeTextCapacity = 65536;
// Beyond the value's own length, a field is read this much further: enough to tell
// "longer" from "equal".
constexpr int compareSlack = 8;

// A plain value as a comparison node keeps it (condnode::value): a presence byte
// (unless the field compares without one), then the storage bytes.
void keepvalue(const condvalue& value, bool noPresence, std::vector<std::uint8_t>& out) {
  if (noPresence) {
    out.assign(value.bytes.begin(), value.bytes.end());
    return;
  }
  out.clear();
  out.reserve(value.bytes.size() + 1);
  out.push_back(value.present ? presentByte : 0);
  if (value.present) out.insert(out.end(), value.bytes.begin(), value.bytes.end());
}

// Whether an integer stored in code `stored` reads exactly in code `compared`.
bool integerReadsExactly(int stored, int compared) noexcept {
  const bool integerTarget = compared == scInteger || compared == scSequence;
  return integerTarget && (stored == scInteger || stored == scSequence || stored == scByte ||
                           stored == scShortInteger);
}

// Whether a date stored in code `stored` reads exactly in code `compared`: a date
// field keeps a date-only value in the date code, and the date-time code holds its
// parts unchanged. Only a stored value with a date (month not 0): an empty one is
// evaluated, as the calculation decides what it is.
bool dateReadsExactly(int stored, int compared, const rowfield& field) noexcept {
  constexpr int monthByte = 2;
  return stored == scDate && compared == scDateTime && field.length == storageWidth(scDate) &&
         field.data != nullptr && field.data[monthByte] != 0;
}

// Whether a text of this code is its stored bytes as they are: a field's value read
// and written back in the code gives them unchanged (the record keeps its text in the
// engine's own character set, nothing trimmed or padded).
bool textKeptAsStored(int code) noexcept { return code == scText || code == scCollatedText; }

// A plain field's value straight from its file's current record, when its field is
// of the compared code (fixed width, or a text kept as stored): the bytes evaluating
// it would give.
bool plainFieldValue(const condnode& n, condrecords& records, std::vector<std::uint8_t>& out) {
  const condfield f = n.calc->plainfield();
  const bool text = textKeptAsStored(n.storageCode);
  int width = storageWidth(n.storageCode);
  if (text) width = wholeTextCapacity;
  if (f.empty() || f.field <= 0 || width == 0 || (keyCodeIsText(n.storageCode) && !text)) return false;
  dmrecview* v = records.view(f.group);
  if (v == nullptr) return false;
  out.clear();
  const std::size_t skip = n.noPresence ? 0 : 1;
  if (!v->hasrecord()) {  // an optional file's empty row: null
    if (!n.noPresence) out.push_back(0);
    return true;
  }
  // A stored value, read as the compared field itself is read from its record
  // (dmrecview::keyvalue); a null stays null. Other forms (a default, an empty value,
  // a column the record does not hold) are evaluated, and so is a value stored in
  // another code than the compared one, which writing it in that code might round
  // (a number kept in an integer column): its exact value decides. A compact integer
  // for an integer and a date-only value for a date-time read exactly.
  const rowfield stored = v->reader().field(f.field);
  const int form = stored.form;
  if (form == formNull) {
    if (!n.noPresence) out.push_back(0);
    return true;
  }
  if (form != formFixed && form != formVariable) return false;
  if (stored.code != n.storageCode &&
      (text || !(integerReadsExactly(stored.code, n.storageCode) ||
                 dateReadsExactly(stored.code, n.storageCode, stored))))
    return false;
  if (text) {
    // The text's bytes as the record holds them, as far as a written value reaches.
    const auto length = static_cast<std::size_t>(std::clamp<std::int64_t>(stored.length, 0, width));
    if (!n.noPresence) out.push_back(presentByte);
    if (length > 0) out.insert(out.end(), stored.data, stored.data + length);
    return true;
  }
  out.resize(static_cast<std::size_t>(width) + skip);
  int length = 0;
  bool present = false;
  v->keyvalue(f.field, n.storageCode, out.data() + skip, width, length, present);
  if (!present) {
    out.resize(skip);
    if (!n.noPresence) out[0] = 0;
    return true;
  }
  if (!n.noPresence) out[0] = presentByte;
  out.resize(skip + static_cast<std::size_t>(std::clamp(length, 0, width)));
  return true;
}

// Whether values of the value type are numbers (that a storage code may round).
bool numericType(std::int32_t type) noexcept { return type == ftInteger || type == ftNumber; }

// On which side of the bytes `written` (storage code `code`, without presence byte)
// the exact value lies: 1 above, -1 below, 0 when they hold it. Only numbers written
// into a code that keeps them to fixed decimal places can lie beside their bytes.
std::int8_t roundingOf(fval& exact, int code, const std::uint8_t* written, int length) {
  if (code == scDouble || !numericType(valueTypeOfStorage(code)) || !numericType(exact.type()))
    return 0;
  fval back;
  valueFromStorage(back, code, noSubtype, false, written, length);
  if (!numericType(back.type())) return 0;
  const int c = exact.compare(back);
  return static_cast<std::int8_t>(c > 0 ? 1 : (c < 0 ? -1 : 0));
}

// The calculation's value as key bytes in the node's code, into `out`: a presence
// byte (unless noPresence) then the storage bytes; rounding: where the exact value
// lies beside them (condnode::rounding). The value is written into `scratch` first
// (grown to the code's widest form, a text's 64 KB, and kept by the caller), so that
// a parameter evaluated for every record neither allocates nor clears that much each
// time; `out` keeps its buffer too.
void calculatedValue(const condnode& n, condrecords& records, std::vector<std::uint8_t>& out,
                     std::vector<std::uint8_t>& scratch, std::int8_t& rounding) {
  rounding = 0;
  if (plainFieldValue(n, records, out)) return;
  out.clear();
  const std::size_t skip = n.noPresence ? 0 : 1;
  records.beforecalculation();
  fval v;
  n.calc->evaluate(records, v);
  if (v.isNull()) {
    if (!n.noPresence) out.push_back(0);
    return;
  }
  int width = storageWidth(n.storageCode);
  if (width == 0) width = wholeTextCapacity;
  if (scratch.size() < static_cast<std::size_t>(width) + skip)
    scratch.resize(static_cast<std::size_t>(width) + skip);
  if (!n.noPresence) scratch[0] = presentByte;
  std::int32_t length = 0;
  valueToStorage(v, n.storageCode, false, width, scratch.data() + skip, length, true);
  const auto written = skip + static_cast<std::size_t>(std::clamp(length, 0, width));
  out.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(written));
  rounding = roundingOf(v, n.storageCode, out.data() + skip, static_cast<int>(out.size() - skip));
}

// A calculated condition's truth: true when its value's number is not zero; unknown
// when the value is null.
condstate calculatedTruth(dmcondcalc& calc, condrecords& records) {
  records.beforecalculation();
  fval v;
  calc.evaluate(records, v);
  if (v.isNull()) return condstate::undecided;
  double x = 0;
  int decimals = 0;
  bool ok = false;
  v.getNumber(x, decimals, ok);
  return ok && x != 0 ? condstate::isTrue : condstate::isFalse;
}

// Bytes of storage code 3 (a little-endian double) holding a NaN.
bool isNanDouble(int code, const std::uint8_t* bytes, int length) noexcept {
  constexpr int doubleBytes = 8;
  return code == scDouble && bytes != nullptr && length >= doubleBytes && std::isnan(decodeLittleEndianDouble(bytes));
}

// Whether a comparison code orders or equates its field with the value (=, <>, <,
// <=, >, >=).
bool orderingCode(condop code) noexcept {
  switch (code) {
    case condop::greater:
    case condop::greaterEqual:
    case condop::less:
    case condop::lessEqual:
    case condop::notEqual:
    case condop::equal:
      return true;
    default:
      return false;
  }
}

// The three-way comparison of a present field's bytes (its key bytes without presence
// byte) with a comparison's value, as compareKeyValues compares the field's key bytes
// with it, the exact value of a rounded one deciding a tie.
int comparePresentField(const condnode& n, const std::uint8_t* field, int length,
                        const std::uint8_t* table) noexcept {
  const auto valueLength = static_cast<int>(n.value.size());
  int r = 0;
  if (n.noPresence) {
    r = compareKeyValues(n.storageCode, true, field, length, n.value.data(), valueLength, table);
  } else if (valueLength == 0 || n.value[0] != presentByte) {
    // Against no value or a null one: as the presence bytes compare.
    r = valueLength == 0 || presentByte > n.value[0] ? 1 : -1;
  } else {
    r = compareKeyValues(n.storageCode, true, field, length, n.value.data() + 1, valueLength - 1,
                         table);
  }
  if (r == 0 && n.rounding != 0) r = -n.rounding;
  return r;
}

// Whether an ordering comparison holds for the three-way result r.
bool orderingHolds(condop code, int r) noexcept {
  switch (code) {
    case condop::greater: return r > 0;
    case condop::greaterEqual: return r >= 0;
    case condop::less: return r < 0;
    case condop::lessEqual: return r <= 0;
    case condop::notEqual: return r != 0;
    case condop::equal: return r == 0;
    default: return false;
  }
}

// A comparison of an integer field with a present integer value (the commonest
// condition of a scan), as comparePresentField decides it, where the record holds the
// field in a form of an integer (also a byte, a short or the one-byte 1, whose key
// bytes the general way builds first): r its three-way result. False for every other
// comparison and field: the general way then.
bool integerValue(const condnode& n, const dmrecview& v, int& r) {
  // The value: its presence byte, then the integer big-endian.
  const auto valueBytes = 1 + static_cast<std::size_t>(storageWidth(scInteger));
  if (n.storageCode != scInteger || !orderingCode(n.code) || n.field.field <= 0 || n.noPresence ||
      n.value.size() != valueBytes || n.value[0] != presentByte || !v.hasrecord())
    return false;
  const rowfield f = v.reader().field(n.field.field);
  std::int32_t x = 0;
  if (!storedInteger(storedfield{f.code, f.form, f.data, f.length}, x)) return false;
  const auto y = static_cast<std::int32_t>(getBE32(n.value.data() + 1));
  r = x < y ? -1 : (x > y ? 1 : 0);
  if (r == 0 && n.rounding != 0) r = -n.rounding;
  return true;
}

// A comparison of an integer field with another field of the searched records that
// both hold present integers: r the three-way result, as their key bytes would give it
// (no rounding, no null). False for anything else, compared through key bytes then.
bool integerFields(const condnode& n, condrecords& records, int& r) {
  if (n.storageCode != scInteger || !orderingCode(n.code) || n.field.field <= 0) return false;
  const condfield other = n.calc->plainfield();
  if (other.field <= 0) return false;
  dmrecview* a = records.view(n.field.group);
  dmrecview* b = records.view(other.group);
  if (a == nullptr || b == nullptr || !a->hasrecord() || !b->hasrecord()) return false;
  const rowfield x = a->reader().field(n.field.field);
  const rowfield y = b->reader().field(other.field);
  std::int32_t left = 0;
  std::int32_t right = 0;
  if (!storedInteger(storedfield{x.code, x.form, x.data, x.length}, left) ||
      !storedInteger(storedfield{y.code, y.form, y.data, y.length}, right))
    return false;
  r = left < right ? -1 : (left > right ? 1 : 0);
  return true;
}

// The records of no file: what a constant calculation is evaluated with.
class norecords final : public condrecords {
 public:
  dmrecview* view(int) override { return nullptr; }
};

// Whether a calculation reads nothing that changes while the search runs.
bool constantcalc(const dmcondcalc& calc) {
  std::vector<int> groups;
  return calc.reads(groups) && groups.empty();
}

// The comparison code with its sides exchanged (a < b is b > a).
condop exchanged(condop code) noexcept {
  switch (code) {
    case condop::less: return condop::greater;
    case condop::lessEqual: return condop::greaterEqual;
    case condop::greater: return condop::less;
    case condop::greaterEqual: return condop::lessEqual;
    default: return code;
  }
}

// Whether a node may keep the mirror form given with its value: an ordering or
// equality comparison of a column with a column of another file.
bool mirrorable(const condnode& n, const condmirror& m) noexcept {
  switch (n.code) {
    case condop::equal:
    case condop::notEqual:
    case condop::less:
    case condop::lessEqual:
    case condop::greater:
    case condop::greaterEqual:
      break;
    default:
      return false;
  }
  return !m.empty() && n.field.field > 0 && m.field.field > 0 && n.field.group > 0 &&
         m.field.group > 0 && m.field.group != n.field.group;
}

}  // namespace

bool condInverse(condop code, condop& inverse) noexcept {
  switch (code) {
    case condop::connected: inverse = condop::notConnected; return true;
    case condop::connectedBack: inverse = condop::notConnectedBack; return true;
    case condop::notConnected: inverse = condop::connected; return true;
    case condop::notConnectedBack: inverse = condop::connectedBack; return true;
    case condop::greater: inverse = condop::lessEqual; return true;
    case condop::greaterEqual: inverse = condop::less; return true;
    case condop::less: inverse = condop::greaterEqual; return true;
    case condop::lessEqual: inverse = condop::greater; return true;
    case condop::notEqual: inverse = condop::equal; return true;
    case condop::notLike: inverse = condop::like; return true;
    case condop::notNull: inverse = condop::isNull; return true;
    case condop::noRecord: inverse = condop::hasRecord; return true;
    case condop::hasRecord: inverse = condop::noRecord; return true;
    case condop::equal: inverse = condop::notEqual; return true;
    case condop::like: inverse = condop::notLike; return true;
    case condop::isNull: inverse = condop::notNull; return true;
    case condop::calcTrue: inverse = condop::calcFalse; return true;
    case condop::calcFalse: inverse = condop::calcTrue; return true;
    default: return false;
  }
}

bool condIsJoin(condop code) noexcept {
  return code == condop::andJoin || code == condop::orJoin || code == condop::open;
}

bool condNever(condop code) noexcept {
  const auto c = static_cast<std::int32_t>(code);
  return (c >= 5 && c <= 9) || c == 19 || (c >= 25 && c <= 29) || (c >= 33 && c <= 39);
}

condvalue condvalue::integer(std::int32_t v) {
  condvalue out;
  out.code = scInteger;
  out.bytes.resize(4);
  putBE32(static_cast<std::uint32_t>(v), out.bytes.data());
  return out;
}

condvalue condvalue::text(const std::string& s) {
  condvalue out;
  out.code = scText;
  out.bytes.assign(s.begin(), s.end());
  return out;
}

condvalue condvalue::null(int code) {
  condvalue out;
  out.code = code;
  out.present = false;
  return out;
}

condvalue condvalue::calc(std::shared_ptr<dmcondcalc> calc, int code) {
  condvalue out;
  out.code = code;
  out.calculation = std::move(calc);
  return out;
}

const std::uint8_t* condnode::bytes() const noexcept {
  const std::size_t skip = noPresence ? 0 : 1;
  return value.size() > skip ? value.data() + skip : nullptr;
}

int condnode::length() const noexcept {
  const std::size_t skip = noPresence ? 0 : 1;
  return value.size() > skip ? static_cast<int>(value.size() - skip) : 0;
}

dmcondtree::dmcondtree() { nodes_.resize(1); }

void dmcondtree::clear() noexcept {
  nodes_.resize(1);
  root_ = current_ = 0;
  flag_ = finished_ = false;
  marking_ = hasJoinLeaves_ = false;
}

errnum dmcondtree::makenode(condnode&& n, int& out) {
  if (count() >= condMaxNodes) return errSearchTooComplex;
  n.number = static_cast<std::int16_t>(nodes_.size());
  n.joinLeaf = marking_;
  hasJoinLeaves_ = hasJoinLeaves_ || marking_;
  if (count() > 0) nodes_.back().nextMade = n.number;
  nodes_.push_back(std::move(n));
  out = count();
  return 0;
}

// Whether node b can be attached at the current node (without changing anything).
errnum dmcondtree::attach(int b) {
  condnode& q = node(current_);
  if (q.left == 0) {
    q.left = b;
  } else if (q.code != condop::open && q.right == 0) {
    q.right = b;
  } else {
    return errSearchSyntax;
  }
  node(b).parent = current_;
  return 0;
}

bool dmcondtree::completenode(int q) const noexcept {
  const condnode& n = node(q);
  if (n.left == 0) return false;
  return n.code == condop::open ? n.right == 0 : n.right != 0;
}

errnum dmcondtree::compileterms(condop code, const dmcondterms& terms, int depth) {
  const bool negate = code == condop::calcFalse;
  if (terms.join == condop::andJoin || terms.join == condop::orJoin) {
    if (terms.left == nullptr || terms.right == nullptr) return errSearchSyntax;
    errnum e = convert(negate ? conditem::openNegated : conditem::openBracket);
    if (e == 0) e = compare(condop::calcTrue, {}, condvalue::calc(terms.left, scInteger), depth + 1);
    if (e == 0)
      e = convert(terms.join == condop::andJoin ? conditem::andJoin : conditem::orJoin);
    if (e == 0) e = compare(condop::calcTrue, {}, condvalue::calc(terms.right, scInteger), depth + 1);
    if (e == 0) e = convert(conditem::closeBracket);
    return e;
  }
  condop c = terms.code;
  if (condIsJoin(c) || c == condop::calcTrue || c == condop::calcFalse) return errSearchSyntax;
  if (negate && !condInverse(c, c)) return errSearchSyntax;
  return compare(c, terms.field, terms.value, depth + 1);
}

errnum dmcondtree::compare(condop code, condfield field, const condvalue& value) {
  return compare(code, field, value, 0);
}

errnum dmcondtree::compare(condop code, condfield field, const condvalue& value, int depth) {
  if (current_ == 0 || finished_ || condIsJoin(code)) return errSearchSyntax;
  const auto c = static_cast<std::int32_t>(code);
  if (c >= 1 && c <= 4) return errSearchSyntax;  // connection tests: connection()
  const bool calculated = code == condop::calcTrue || code == condop::calcFalse;
  if (calculated && value.calculation == nullptr) return errSearchSyntax;
  const condnode& q = node(current_);
  if (!(q.left == 0 || (q.code != condop::open && q.right == 0))) return errSearchSyntax;
  if (calculated && depth < condMaxSplitDepth) {
    dmcondterms terms;
    if (value.calculation->split(terms)) {
      // The terms take the condition's place; a failure leaves the tree as it was.
      std::vector<condnode> nodes = nodes_;
      const int root = root_, current = current_;
      const errnum e = compileterms(code, terms, depth);
      if (e != 0) {
        nodes_ = std::move(nodes);
        root_ = root;
        current_ = current;
      }
      return e;
    }
  }
  condnode n;
  n.code = code;
  n.field = field;
  n.storageCode = value.code;
  n.noPresence = field.field < 0;
  n.calc = value.calculation;
  if (calculated) n.field = condfield{};
  if (n.calc != nullptr && constantcalc(*n.calc)) {
    // A constant: evaluated once now and kept as a plain value. A calculated condition
    // whose constant is null stays a calculation under SQL's rule: unknown whether
    // negated or not, which "always" cannot say.
    norecords none;
    if (calculated) {
      const condstate t = calculatedTruth(*n.calc, none);
      if (t != condstate::undecided || nullRule_ == condnullrule::engine) {
        const bool holds = t == condstate::isTrue;
        n.negated = code == condop::calcTrue ? !holds : holds;
        n.code = condop::always;
        n.calc = nullptr;
      }
    } else {
      calculatedValue(n, none, n.value, valueScratch_, n.rounding);
      n.calc = nullptr;
    }
  } else if (n.calc != nullptr) {
    // The value is the calculation's, taken per record (or per parameter stage).
    if (mirrorable(n, value.mirror)) n.mirror = value.mirror;
  } else {
    keepvalue(value, n.noPresence, n.value);
  }
  int b = 0;
  if (const errnum e = makenode(std::move(n), b); e != 0) return e;
  return attach(b);
}

errnum dmcondtree::setvalue(int n, const condvalue& value) {
  if (n < 1 || n > count() || value.calculation != nullptr) return errSearchSyntax;
  condnode& x = node(n);
  if (!x.comparison() || x.calc != nullptr || x.storageCode != value.code ||
      static_cast<std::int32_t>(x.code) <= static_cast<std::int32_t>(condop::notConnectedBack))
    return errSearchSyntax;
  keepvalue(value, x.noPresence, x.value);
  return 0;
}

errnum dmcondtree::connection(condop code, int groupA, int connA, int groupB, int connB) {
  const auto c = static_cast<std::int32_t>(code);
  if (current_ == 0 || finished_ || c < 1 || c > 4) return errSearchSyntax;
  const condnode& q = node(current_);
  if (!(q.left == 0 || (q.code != condop::open && q.right == 0))) return errSearchSyntax;
  condnode n;
  n.code = code;
  n.field = condfield{static_cast<std::int16_t>(groupA), -1};
  n.connection = static_cast<std::int16_t>(connA);
  n.group2 = static_cast<std::int16_t>(groupB);
  n.connection2 = static_cast<std::int16_t>(connB);
  n.noPresence = true;
  int b = 0;
  if (const errnum e = makenode(std::move(n), b); e != 0) return e;
  return attach(b);
}

errnum dmcondtree::join(condop code) {
  if (current_ == 0) return errSearchSyntax;
  condnode& q = node(current_);
  if (q.left == 0) return errSearchSyntax;
  if (q.code == condop::open && q.right == 0) {
    q.code = code;
    return 0;
  }
  if (q.right == 0) return errSearchSyntax;
  condnode fresh;
  int n = 0;
  if (const errnum e = makenode(std::move(fresh), n); e != 0) return e;
  condnode& qq = node(current_);  // the vector may have moved
  condnode& nn = node(n);
  if (qq.code == condop::orJoin && code == condop::andJoin) {
    nn.code = condop::andJoin;
    nn.left = qq.right;
    node(nn.left).parent = n;
    nn.parent = current_;
    qq.right = n;
    current_ = n;
  } else {
    nn.code = qq.code;
    nn.left = qq.left;
    nn.right = qq.right;
    node(nn.left).parent = n;
    node(nn.right).parent = n;
    nn.parent = current_;
    qq.left = n;
    qq.right = 0;
    qq.code = code;
  }
  return 0;
}

errnum dmcondtree::convert(conditem item) {
  switch (item) {
    case conditem::begin: {
      clear();
      condnode r;
      int n = 0;
      if (const errnum e = makenode(std::move(r), n); e != 0) return e;
      root_ = current_ = n;
      return 0;
    }
    case conditem::end: {
      if (current_ == 0 || finished_ || !completenode(current_)) return errSearchSyntax;
      for (int i = 1; i <= count(); ++i)
        if (node(i).openBracket) return errSearchSyntax;
      pushnegation(root_, false);
      finished_ = true;
      return 0;
    }
    case conditem::setFlag:
      flag_ = true;
      return 0;
    case conditem::andJoin:
    case conditem::orJoin:
      if (finished_) return errSearchSyntax;
      return join(item == conditem::andJoin ? condop::andJoin : condop::orJoin);
    case conditem::openBracket:
    case conditem::openNegated: {
      if (current_ == 0 || finished_) return errSearchSyntax;
      const condnode& q = node(current_);
      if (!(q.left == 0 || (q.code != condop::open && q.right == 0))) return errSearchSyntax;
      condnode fresh;
      fresh.negated = item == conditem::openNegated;
      int n = 0;
      if (const errnum e = makenode(std::move(fresh), n); e != 0) return e;
      if (const errnum e = attach(n); e != 0) return e;
      node(current_).openBracket = true;
      current_ = n;
      return 0;
    }
    case conditem::closeBracket: {
      if (current_ == 0 || finished_ || !completenode(current_)) return errSearchSyntax;
      for (int p = current_, guard = 0; p != 0 && guard <= count(); p = node(p).parent, ++guard) {
        if (node(p).openBracket) {
          node(p).openBracket = false;
          current_ = p;
          return 0;
        }
      }
      return errSearchSyntax;
    }
    case conditem::wrapAll: {
      if (root_ == 0 || finished_) return errSearchSyntax;
      condnode fresh;
      int n = 0;
      if (const errnum e = makenode(std::move(fresh), n); e != 0) return e;
      node(n).left = root_;
      node(n).openBracket = true;
      node(root_).parent = n;
      root_ = n;
      return 0;
    }
  }
  return errSearchSyntax;
}

void dmcondtree::pushnegation(int n, bool negate) {
  // Iterative over an explicit stack: the depth is bounded by the node count anyway.
  std::vector<std::pair<int, bool>> stack{{n, negate}};
  while (!stack.empty()) {
    auto [i, neg] = stack.back();
    stack.pop_back();
    if (i == 0) continue;
    condnode& x = node(i);
    if (x.comparison()) {
      const bool effective = neg != x.negated;
      condop inv{};
      if (effective && condInverse(x.code, inv)) {
        x.code = inv;
        x.negated = false;
      } else {
        x.negated = effective;  // no inverse: the leaf is evaluated negated
      }
      continue;
    }
    const bool effective = neg != x.negated;
    x.negated = false;
    if (effective && x.code == condop::andJoin) {
      x.code = condop::orJoin;
    } else if (effective && x.code == condop::orJoin) {
      x.code = condop::andJoin;
    }
    stack.emplace_back(x.left, effective);
    stack.emplace_back(x.right, effective);
  }
}


bool dmcondtree::truth(const condnode& n, condrecords& records) const {
  const auto c = static_cast<std::int32_t>(n.code);
  const bool sql = nullRule_ == condnullrule::sql;
  if (n.code == condop::calcTrue || n.code == condop::calcFalse) {
    const condstate t = calculatedTruth(*n.calc, records);
    if (t == condstate::undecided) {
      // Null: false under the engine's rule (and so its negation true); unknown under
      // SQL's.
      if (sql) unknown_ = true;
      return n.code == condop::calcFalse && !sql;
    }
    return (t == condstate::isTrue) == (n.code == condop::calcTrue);
  }
  if (n.calc != nullptr && !n.paramReady) {
    if (int r = 0; integerFields(n, records, r)) return orderingHolds(n.code, r);
    // The comparison with this record's value of the calculation, in a node kept
    // between records (what the comparison reads of it, no calculation).
    condnode& fixed = calculated_;
    fixed.code = n.code;
    fixed.field = n.field;
    fixed.storageCode = n.storageCode;
    fixed.noPresence = n.noPresence;
    fixed.negated = n.negated;
    calculatedValue(n, records, fixed.value, valueScratch_, fixed.rounding);
    return truth(fixed, records);
  }
  if (n.code == condop::always || n.code == condop::alwaysToo) return true;
  if (condNever(n.code)) return false;
  if (c >= 1 && c <= 4) {
    dmrecview* a = records.view(n.field.group);
    dmrecview* b = records.view(n.group2);
    if (a == nullptr || b == nullptr) return false;
    bool linked = false;
    if (n.code == condop::connected || n.code == condop::notConnected) {
      if (n.connection == 0) return false;
      linked = a->hasrecord() && b->hasrecord() &&
               a->sysvalue(n.connection + 1) == b->sequence();
    } else {
      if (n.connection2 == 0) return false;
      linked = a->hasrecord() && b->hasrecord() &&
               b->sysvalue(n.connection2 + 1) == a->sequence();
    }
    return c <= 2 ? linked : !linked;
  }
  if (n.field.empty()) return n.code == condop::isNull;
  dmrecview* v = records.view(n.field.group);
  if (v == nullptr) return n.code == condop::isNull;
  if (n.code == condop::noRecord) return !v->hasrecord();
  if (n.code == condop::hasRecord) return v->hasrecord();
  if (int r = 0; integerValue(n, *v, r)) return orderingHolds(n.code, r);

  const bool textual = n.code == condop::like || n.code == condop::notLike ||
                       n.code == condop::contains || n.code == condop::beginsWith;
  const int capacity = textual ? wholeTextCapacity : n.length() + compareSlack;
  // The field's key bytes go after a presence byte; the buffer is kept between
  // records (a scan tests every record).
  std::vector<std::uint8_t>& buf = scratch_;
  if (buf.size() < static_cast<std::size_t>(capacity) + 1)
    buf.resize(static_cast<std::size_t>(capacity) + 1);
  int length = 0;
  bool present = false;
  // A field the record holds in the compared code is compared where it lies.
  const std::uint8_t* field = nullptr;
  if (!textual && v->storedbytes(n.field.field, n.storageCode, capacity, field, length)) {
    present = true;
  } else {
    v->keyvalue(n.field.field, textual ? scText : n.storageCode, buf.data() + 1, capacity, length,
                present);
    field = buf.data() + 1;
  }
  if (n.code == condop::isNull) return !present;
  if (n.code == condop::notNull) return present;
  // SQL's rule: a comparison with a null field or a null value is unknown; so is one
  // with a number that is not a number (NaN).
  const bool valueNull = !n.noPresence && (n.value.empty() || n.value[0] == 0);
  const bool notANumber = !textual && present && (isNanDouble(n.storageCode, field, length) ||
                                                  (!valueNull && isNanDouble(n.storageCode, n.bytes(), n.length())));
  if (sql && (!present || valueNull || notANumber) && (textual || orderingCode(n.code))) {
    unknown_ = true;
    return false;
  }
  if (textual) {
    if (!present) {
      unknown_ = true;
      return false;
    }
    std::string_view text(reinterpret_cast<const char*>(buf.data() + 1),
                          static_cast<std::size_t>(length));
    std::string_view val(reinterpret_cast<const char*>(n.bytes()),
                         static_cast<std::size_t>(n.length()));
    if (n.bytes() == nullptr) val = {};
    switch (n.code) {
      case condop::like: return likeMatch(val, text);
      case condop::notLike: return !likeMatch(val, text);
      case condop::contains: return text.find(val) != std::string_view::npos;
      default: return text.substr(0, val.size()) == val;
    }
  }
  const std::uint8_t* table = v->slot().file().sortOrder();
  if (n.noPresence && !present) return false;
  if (present) return orderingHolds(n.code, comparePresentField(n, field, length, table));
  // A null field against the value, presence bytes first; equal to the written value
  // of a rounded one, the exact value decides.
  buf[0] = 0;
  int r = compareKeyValues(n.storageCode, false, buf.data(), 1, n.value.data(),
                           static_cast<int>(n.value.size()), table);
  if (r == 0 && n.rounding != 0) r = -n.rounding;
  return orderingHolds(n.code, r);
}

bool dmcondtree::quickcandidate(const condnode& n) noexcept {
  return n.comparison() && orderingCode(n.code) && !n.negated && n.calc == nullptr && !n.param &&
         n.field.group > 0 && n.field.field > 0;
}

bool dmcondtree::mayhold(const condnode& n, const dmrecview& v) const noexcept {
  if (!quickcandidate(n)) return true;
  if (int r = 0; integerValue(n, v, r)) return orderingHolds(n.code, r);
  const std::uint8_t* field = nullptr;
  int length = 0;
  if (!v.storedbytes(n.field.field, n.storageCode, n.length() + compareSlack, field, length))
    return true;
  // SQL's rule: against a null value the comparison is unknown, and does not hold.
  const bool valueNull = !n.noPresence && (n.value.empty() || n.value[0] == 0);
  if (nullRule_ == condnullrule::sql && valueNull) return false;
  if (n.storageCode == scText && !valueNull && !n.noPresence && n.rounding == 0 &&
      (n.code == condop::equal || n.code == condop::notEqual)) {
    // Plain text is equal exactly when its bytes and their count are (compareKeyValues
    // compares the bytes, then the lengths).
    const auto valueLength = static_cast<int>(n.value.size()) - 1;
    bool equal = length == valueLength;
    for (int i = 0; equal && i < length; ++i) equal = field[i] == n.value[static_cast<std::size_t>(i) + 1];
    return equal == (n.code == condop::equal);
  }
  return orderingHolds(n.code, comparePresentField(n, field, length, v.slot().file().sortOrder()));
}

bool dmcondtree::test(const condnode& n, condrecords& records) const {
  unknown_ = false;
  const bool t = truth(n, records);
  // A textual comparison of a null field is unknown: it does not hold, negated or not.
  if (unknown_) return false;
  return n.negated ? !t : t;
}

// A decided node's whole subtree is decided (every decision marks below it), so the
// walk stops at decided nodes: deciding the nodes on the way up from a leaf then
// walks each undecided subtree once, not the whole tree at every level.
void dmcondtree::markbelow(int n, std::vector<condstate>& results) const {
  const auto undecided = [&](int i) {
    return i != 0 && results[static_cast<std::size_t>(i)] == condstate::undecided;
  };
  const condnode& top = node(n);
  const bool left = undecided(top.left), right = undecided(top.right);
  if (!left && !right) return;  // a leaf, or decided below
  // Comparisons below (an outer join's "no record" beside its ON): marked at once.
  if ((!left || node(top.left).comparison()) && (!right || node(top.right).comparison())) {
    if (left) results[static_cast<std::size_t>(top.left)] = condstate::skipped;
    if (right) results[static_cast<std::size_t>(top.right)] = condstate::skipped;
    return;
  }
  std::vector<int>& stack = markStack_;
  stack.clear();
  stack.push_back(top.left);
  stack.push_back(top.right);
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    if (!undecided(i)) continue;
    results[static_cast<std::size_t>(i)] = condstate::skipped;
    stack.push_back(node(i).left);
    stack.push_back(node(i).right);
  }
}

// The decisions go up first and the subtrees below them are marked afterwards, and
// only when the root stays undecided: once the root is decided nothing reads the
// nodes below it (evaluate stops, a bound and the range analysis stop at the root),
// so a record that fails a condition of its stage costs the walk up alone.
void dmcondtree::propagate(int n, condstate value, std::vector<condstate>& results) const {
  const int leaf = n;
  const int top = decideupward(n, value, results);
  if (top == 0 || results[static_cast<std::size_t>(root_)] != condstate::undecided) return;
  // Each node decided on the way up, bottom to top, marks what is undecided below it,
  // as if it had marked at once.
  for (int i = leaf, guard = 0; i != 0 && guard <= count(); i = node(i).parent, ++guard) {
    markbelow(i, results);
    if (i == top) return;
  }
}

int dmcondtree::decideupward(int n, condstate value, std::vector<condstate>& results) const {
  for (int guard = 0; n != 0 && guard <= count(); ++guard) {
    results[static_cast<std::size_t>(n)] = value;
    const int p = node(n).parent;
    if (p == 0) return n;
    if (results[static_cast<std::size_t>(p)] != condstate::undecided) return n;
    const condnode& pn = node(p);
    condstate up = condstate::undecided;
    if (pn.code == condop::open) {
      up = value;
    } else {
      const int other = pn.left == n ? pn.right : pn.left;
      const condstate o = other == 0 ? value : results[static_cast<std::size_t>(other)];
      if (pn.code == condop::andJoin) {
        if (value == condstate::isFalse) up = condstate::isFalse;
        else if (o == condstate::isTrue) up = condstate::isTrue;
        else if (o == condstate::isFalse) up = condstate::isFalse;
      } else {
        if (value == condstate::isTrue) up = condstate::isTrue;
        else if (o == condstate::isFalse) up = condstate::isFalse;
        else if (o == condstate::isTrue) up = condstate::isTrue;
      }
    }
    if (up == condstate::undecided) return n;
    if (pn.negated) up = up == condstate::isTrue ? condstate::isFalse : condstate::isTrue;
    value = up;
    n = p;
  }
  return n;
}

condstate dmcondtree::evaluate(condrecords& records, std::vector<condstate>& results, int stage,
                               const std::vector<int>* order) {
  if (order == nullptr || stage == 0) return evaluate(records, results, stage);
  if (root_ == 0) return condstate::isTrue;
  results.resize(resultsize(), condstate::undecided);
  const auto rootState = [&] { return results[static_cast<std::size_t>(root_)]; };
  for (const int i : *order) {
    if (rootState() != condstate::undecided) break;
    if (i < 1 || i > count()) continue;
    const condnode& n = node(i);
    if (!n.comparison()) continue;
    if (results[static_cast<std::size_t>(i)] != condstate::undecided) continue;
    if (n.stage != 0 && n.stage != stage) continue;
    propagate(i, test(n, records) ? condstate::isTrue : condstate::isFalse, results);
  }
  return rootState();
}

condstate dmcondtree::evaluate(condrecords& records, std::vector<condstate>& results, int stage) {
  if (root_ == 0) return condstate::isTrue;
  results.resize(resultsize(), condstate::undecided);
  const auto rootState = [&] { return results[static_cast<std::size_t>(root_)]; };
  for (int i = firstmade(); i != 0 && rootState() == condstate::undecided; i = node(i).nextMade) {
    const condnode& n = node(i);
    if (!n.comparison()) continue;
    if (results[static_cast<std::size_t>(i)] != condstate::undecided) continue;
    if (stage != 0 && n.stage != 0 && n.stage != stage) continue;
    propagate(i, test(n, records) ? condstate::isTrue : condstate::isFalse, results);
  }
  return rootState();
}

bool dmcondtree::joinholds(condrecords& records, int stage) {
  if (root_ == 0) return true;
  std::vector<condstate>& results = joinResults_;
  results.assign(resultsize(), condstate::undecided);
  const auto rootState = [&] { return results[static_cast<std::size_t>(root_)]; };
  for (int i = firstmade(); i != 0 && rootState() == condstate::undecided; i = node(i).nextMade) {
    const condnode& n = node(i);
    if (!n.comparison() || !n.joinLeaf || n.stage > stage) continue;
    if (results[static_cast<std::size_t>(i)] != condstate::undecided) continue;
    propagate(i, test(n, records) ? condstate::isTrue : condstate::isFalse, results);
  }
  return rootState() != condstate::isFalse;
}

bool dmcondtree::evaluaterecord(condrecords& records) {
  // A tree of one comparison (under brackets that negate nothing) holds when the
  // comparison does: tested at once, without the result array a walk would fill.
  if (root_ != 0) {
    int n = root_;
    for (int guard = 0; guard <= count(); ++guard) {
      const condnode& x = node(n);
      if (x.comparison()) return test(x, records);
      if (x.code != condop::open || x.negated || x.right != 0 || x.left == 0) break;
      n = x.left;
    }
  }
  recordResults_.assign(resultsize(), condstate::undecided);
  return evaluate(records, recordResults_, 0) == condstate::isTrue;
}

errnum dmcondtree::andconnection(condop code, int groupA, int connA, int groupB, int connB) {
  if (root_ == 0) {
    if (const errnum e = convert(conditem::begin); e != 0) return e;
    if (const errnum e = connection(code, groupA, connA, groupB, connB); e != 0) {
      clear();
      return e;
    }
    return convert(conditem::end);
  }
  if (!finished_) return errSearchSyntax;
  if (count() + 2 > condMaxNodes) return errSearchTooComplex;
  // A new AND root over the old root; the test becomes its right child.
  condnode j;
  j.code = condop::andJoin;
  int jn = 0;
  if (const errnum e = makenode(std::move(j), jn); e != 0) return e;
  node(jn).left = root_;
  node(root_).parent = jn;
  root_ = jn;
  current_ = jn;
  finished_ = false;
  const errnum e = connection(code, groupA, connA, groupB, connB);
  finished_ = true;
  current_ = root_;
  return e;
}

void dmcondtree::evalparams(condrecords& records, int stage) {
  for (int i = firstmade(); i != 0; i = node(i).nextMade) {
    condnode& n = node(i);
    if (!n.param || n.calc == nullptr || (stage != 0 && n.valueStage != stage)) continue;
    calculatedValue(n, records, n.value, valueScratch_, n.rounding);
    n.paramReady = true;
  }
}

void dmcondtree::clearparams() noexcept {
  for (int i = firstmade(); i != 0; i = node(i).nextMade) {
    node(i).param = false;
    node(i).paramReady = false;
    node(i).valueStage = 0;
  }
}

bool dmcondtree::musthold(int n) const noexcept {
  for (int guard = 0; n != 0 && guard <= count(); ++guard) {
    const int p = node(n).parent;
    if (p == 0) return true;
    const condnode& pn = node(p);
    if (pn.code == condop::orJoin || pn.negated) return false;
    n = p;
  }
  return false;
}

bool dmcondtree::turnround(int n) noexcept {
  if (n < 1 || n > count()) return false;
  condnode& x = node(n);
  if (x.mirror.empty() || x.calc == nullptr) return false;
  const condfield field = x.field;
  x.field = x.mirror.field;
  x.mirror.field = field;
  std::swap(x.calc, x.mirror.calc);
  x.code = exchanged(x.code);
  x.param = x.paramReady = false;
  x.valueStage = 0;
  x.value.clear();
  x.index = nullptr;
  return true;
}

bool dmcondtree::hascalc() const noexcept {
  for (int i = firstmade(); i != 0; i = node(i).nextMade)
    if (node(i).calc != nullptr) return true;
  return false;
}
