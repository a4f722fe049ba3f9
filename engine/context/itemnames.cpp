// Engine item names and data-type names; see itemnames.h.
#include "engine/context/itemnames.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/base/charset.h"
#include "engine/base/enginetexts.h"
#include "engine/base/memory.h"

namespace {

std::string itemString(int n) {
  if (n < 1 || n > itemCount) return {};
  const char* t = engineText(itemTextBase + n);
  std::string s = t != nullptr ? t : "";
  const std::size_t tilde = s.find('~');
  if (tilde != std::string::npos) s.erase(0, tilde + 1);
  return s;
}

void put(shortstr& out, const std::string& s) {
  out.assignBuffer(s.data(), static_cast<int>(s.size()), csAnsi);
}

// Field k counted from 0: k separators are skipped, then the text up to the next one, or to the
// end, is taken. For "Name:5:x" and k 2, from moves to 5, then to 7, and the answer is "x". Fewer
// than k separators give an empty string.
std::string field(const std::string& s, int k) {
  std::size_t from = 0;
  for (int i = 0; i < k; ++i) {
    const std::size_t c = s.find(':', from);
    if (c == std::string::npos) return {};
    from = c + 1;
  }
  const std::size_t end = s.find(':', from);
  return s.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

namespace itemNames {

void text(int n, shortstr& out) { put(out, itemString(n)); }

// A text without ":" has no name, although text() still returns it whole.
void name(int n, shortstr& out) {
  const std::string s = itemString(n);
  const std::size_t c = s.find(':');
  put(out, c == std::string::npos ? std::string() : s.substr(0, c));
}

// Digits are read up to the first other character: "Name:-12:x" gives -12 and "Name::x" gives 0.
std::int32_t code(int n) {
  const std::string s = itemString(n);
  if (s.empty()) return -999;
  const std::size_t c = s.find(':');
  if (c == std::string::npos) return 0;
  std::size_t i = c + 1;
  bool negative = false;
  if (i < s.size() && s[i] == '-') {
    negative = true;
    ++i;
  }
  std::int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Stopping at the first value above 0x7FFFFFFF keeps v below 2.2e10, so the 64-bit sum cannot
    // overflow however many digits follow.
    if (v > 0x7FFFFFFF) break;
  }
  return static_cast<std::int32_t>(negative ? -v : v);
}

void valueText(int n, shortstr& out) {
  const std::string s = itemString(n);
  const std::size_t first = s.find(':');
  if (first == std::string::npos || s.find(':', first + 1) == std::string::npos) {
    put(out, {});
    return;
  }
  put(out, field(s, 2));
}

bool findByCode(int low, int high, std::int32_t c, int& n) {
  for (int i = std::max(low, 1); i <= std::min(high, itemCount); ++i) {
    // Empty items are skipped because code() answers -999 for them; a search for -999 would
    // otherwise stop at the first gap in the table.
    if (!itemString(i).empty() && code(i) == c) {
      n = i;
      return true;
    }
  }
  return false;
}

bool findByValueText(int low, int high, const shortstr& wanted, int& n) {
  shortstr t(255, csAnsi);
  t.assign(wanted);
  t.convertCharset(csAnsi);
  for (int i = std::max(low, 1); i <= std::min(high, itemCount); ++i) {
    shortstr v(255, csAnsi);
    valueText(i, v);
    // Items without a value text are passed over, so an empty wanted text matches nothing. n keeps
    // its old value when the search fails.
    if (!v.empty() && v.compareOpt(t, true) == 0) {
      n = i;
      return true;
    }
  }
  return false;
}

bool find(const shortstr& wanted, int& n) {
  int i = 0;
  if (findNext(wanted, i, true)) {
    n = i;
    return true;
  }
  return false;
}

bool findNext(const shortstr& wanted, int& n, bool exact) {
  shortstr t(255, csAnsi);
  t.assign(wanted);
  t.convertCharset(csAnsi);
  if (t.empty()) return false;
  // The search starts after n, so passing the found number back in walks through all matches; 0
  // starts at item 1.
  for (int i = std::max(n + 1, 1); i <= itemCount; ++i) {
    const std::string s = itemString(i);
    const std::size_t c = s.find(':');
    if (c == std::string::npos) continue;
    const auto len = static_cast<std::size_t>(t.length());
    // The exact form needs a name as long as the wanted text, the other form one at least as long.
    // For "Ab", the item "Abc:5" has c 3 and len 2: it is skipped when exact, else its first two
    // characters are compared.
    if (exact ? c != len : c < len) continue;
    shortstr head(255, s.data(), static_cast<int>(len), csAnsi);
    if (head.compareOpt(t, true) == 0) {
      n = i;
      return true;
    }
  }
  return false;
}

bool exists(int n) { return !itemString(n).empty(); }

// A walk starts with next(0) and ends when 0 comes back, which is no valid item number.
int next(int n) {
  for (int i = std::max(n + 1, 1); i <= itemCount; ++i)
    if (exists(i)) return i;
  return 0;
}

// Colons are removed at the end only: " :Name: " becomes ":Name".
void trimmedText(int n, shortstr& out) {
  std::string s = itemString(n);
  for (int pass = 0; pass < 3; ++pass) {
    while (!s.empty() && (s.back() == ' ' || s.back() == ':')) s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  }
  put(out, s);
}

}  // namespace itemNames

void typeName(int type, shortstr& out, bool strip) {
  std::string s;
  if (type >= 0 && type <= typeNameLast) {
    const char* t = engineText(typeNameBase + type);
    if (t != nullptr) s = t;
  }
  // The prefix has to go before the cut at the first "$". "ab$$Name$x$" becomes "Name$x$" and then
  // "Name"; cut first, it would leave just "ab".
  if (strip) {
    const std::size_t dd = s.find("$$");
    if (dd != std::string::npos) s.erase(0, dd + 2);
  }
  const std::size_t d = s.find('$');
  if (d != std::string::npos) s.resize(d);
  out.assignBuffer(s.data(), static_cast<int>(s.size()), csNeutral);
}

namespace {
// The order in which typeIter visits the types. Entries must lie in 0..typeNameLast, because
// subtypeName does not check the range.
constexpr int typeOrder[] = {11, 13, 14, 20, 10, 12, 22, 16, 21, 15, 23, 24,
                             25, 17, 26, 27, 28, 29, 40, 41, 1,  3,  2,  4};
constexpr int typeOrderCount = static_cast<int>(sizeof typeOrder / sizeof typeOrder[0]);

// Subtype k (1-based) of type t's text: the k-th "$"-ended part after the name.
bool subtypeName(int t, int k, std::string& out) {
  const char* text = engineText(typeNameBase + t);
  if (text == nullptr) return false;
  std::string s = text;
  std::size_t from = 0;
  // Part 0 is the name, so subtype k is reached after k "$" signs. In "Name$a$b$" with k 2, from
  // moves to 5, then 7, giving "b". A missing or empty part answers false, which ends the type's
  // subtypes for typeIter.
  for (int i = 0; i <= k; ++i) {
    const std::size_t d = s.find('$', from);
    if (d == std::string::npos) return false;
    if (i == k) {
      out = s.substr(from, d - from);
      return !out.empty();
    }
    from = d + 1;
  }
  return false;
}
}  // namespace

// Each call first tries the next subtype of the current type and moves to another type only when
// there is none. "Name$a$" gives "Name" with subtype() 0, then "a" with subtype() 1. Before the
// first call position_ is -1, so the subtype step is skipped.
bool typeIter::next(shortstr& out, bool listedOnly) {
  if (position_ >= 0 && position_ < typeOrderCount) {
    std::string s;
    if (subtypeName(type_, subtype_ + 1, s)) {
      ++subtype_;
      out.assignBuffer(s.data(), static_cast<int>(s.size()), csNeutral);
      return true;
    }
  }
  while (++position_ < typeOrderCount) {
    type_ = typeOrder[position_];
    subtype_ = 0;
    // isListed() reads type_, which must therefore be set before this test. Of the ordered types
    // it leaves out 40 and 41.
    if (listedOnly && !isListed()) continue;
    typeName(type_, out, false);
    if (!out.empty()) return true;
  }
  return false;
}

bool typedFieldFromBlock(int& index, const std::uint8_t* block, std::int32_t length,
                         std::uint8_t& subtype, memhandle& out) {
  std::int32_t at = 0;
  for (int i = 1; at + 2 <= length; ++i) {
    const std::uint8_t kind = block[at];
    const std::int32_t n = block[at + 1];
    // An entry that claims more bytes than the block has left ends the search before its data is
    // read.
    if (at + 2 + n > length) return false;
    if (i == index) {
      // The data of such an entry starts with the type byte and the subtype byte, so n - 2 bytes
      // are left for the handle: {13, 3, 21, 0, 65} gives subtype 0 and the single byte 65. An
      // entry of another kind also answers true, with subtype and out untouched.
      if (kind == 13 && n >= 2) {
        subtype = block[at + 3];
        out.free();
        if (!out.resize(n - 2)) return false;
        out.setUsed(n - 2);
        if (n > 2) std::memcpy(out.data(), block + at + 4, static_cast<std::size_t>(n - 2));
      }
      return true;
    }
    at += 2 + n;
  }
  return false;
}
