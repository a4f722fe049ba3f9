// list_bench: times sorting an engine list of LINES lines (default 1,000,000) by a
// text key (national order) and by an integer key.
//
//   list_bench [LINES]
//
// For each key the same generated lines are sorted twice:
// - buffered: lsttype::sort as the engine runs it, the keys built once into one
//   buffer (within the key-buffer limit, 64 MiB);
// - direct: lsttype::sort with no room for a key buffer, as it runs when the keys do
//   not fit: keys are built from the lines at each comparison.
// The two runs must give the same order (the line ids are compared); each prints its
// time and lines per second. There is no external peer for this one.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/fval.h"
#include "engine/base/locdata.h"
#include "engine/base/shortstr.h"
#include "engine/store/lstkeys.h"
#include "engine/store/lsttype.h"
#include "engine/store/storeservices.h"

namespace {

constexpr int colId = 1, colText = 2, colInt = 3;

lsttype* makeList(std::int32_t lines) {
  errnum e = 0;
  lsttype* list = memNew<lsttype>(listVariable, e);
  ftyp types[3];
  types[0].type = ftInteger;
  types[1].type = ftChar;
  types[1].subtype = 1;  // compared in the national order
  types[1].length = 20;
  types[2].type = ftInteger;
  for (int c = 0; c < 3; ++c) {
    int n = 0;
    if (list->addcolumn(n, nullptr, types[c], nullptr, nullptr, true) != 0) std::abort();
  }
  std::uint64_t seed = 88172645463325252ull;
  auto next = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (std::int32_t i = 1; i <= lines; ++i) {
    std::int32_t line = 0;
    if (list->addline(line) != 0) std::abort();
    fval id, text, number;
    id.setInteger(i);
    char s[12];
    for (int k = 0; k < 11; ++k) s[k] = letters[next() % 52];
    text.setChars(csNative, s, 11);
    number.setInteger(static_cast<std::int32_t>(next() % 2000000000u) - 1000000000);
    list->setcell(line, colId, id);
    list->setcell(line, colText, text);
    list->setcell(line, colInt, number);
  }
  list->loadline(-1, false);
  return list;
}

std::vector<std::int32_t> ids(lsttype& list) {
  std::vector<std::int32_t> out;
  out.reserve(static_cast<std::size_t>(list.linecount()));
  for (std::int32_t i = 1; i <= list.linecount(); ++i) {
    fval v;
    list.getattrib(i, colId, ftInteger, 0, v);
    out.push_back(v.getInteger());
  }
  return out;
}

double run(const char* label, std::int32_t lines, int column, bool buffered, const std::uint8_t* ranks,
           std::vector<std::int32_t>& order) {
  lsttype* list = makeList(lines);
  lstkey key(*list, column, false, false);
  key.settable(ranks);
  const auto start = std::chrono::steady_clock::now();
  const errnum e = list->sort(key, false, buffered ? listSortBufferLimit : 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (e != 0) {
    std::fprintf(stderr, "%s: sort answered %d\n", label, e.code);
    std::exit(1);
  }
  order = ids(*list);
  memDelete(list);
  std::printf("%-28s %9.3f s %12.0f lines/s\n", label, seconds, lines / seconds);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int32_t lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
  if (lines < 1) {
    std::fprintf(stderr, "usage: list_bench [LINES]\n");
    return 2;
  }
  installStoreServices();
  charsetLoadTables();
  std::uint8_t order[256], ranks[256];
  buildNationalOrder(order, nullptr);
  LOCdata::deriveTables(order, ranks);
  std::printf("sorting %d lines\n", lines);
  struct keyRun {
    const char* name;
    int column;
  };
  for (const keyRun k : {keyRun{"text", colText}, keyRun{"integer", colInt}}) {
    std::vector<std::int32_t> a, b;
    const std::string l1 = std::string(k.name) + " key, buffered";
    const std::string l2 = std::string(k.name) + " key, direct";
    run(l1.c_str(), lines, k.column, true, ranks, a);
    run(l2.c_str(), lines, k.column, false, ranks, b);
    if (a != b) {
      std::fprintf(stderr, "%s key: the two sorts gave different orders\n", k.name);
      return 1;
    }
  }
  return 0;
}
