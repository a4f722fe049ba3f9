// dmhashtable: numbers found by their key through growth, keys that hold several
// numbers (each found, in any order), assign replacing a key's number, keys whose
// bits differ only high up, and a key never added.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/store/dmhashtable.h"

namespace {

std::vector<std::uint32_t> numbersOf(const dmhashtable& table, std::uint64_t key) {
  std::vector<std::uint32_t> out;
  (void)table.any(key, [&](std::uint32_t n) {
    out.push_back(n);
    return false;
  });
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HashTable, FindsEveryNumberUnderItsKey) {
  struct keyKind {
    const char* name;
    std::uint64_t (*key)(std::uint32_t i);
  };
  const keyKind kinds[] = {
      {"consecutive", [](std::uint32_t i) { return std::uint64_t{i}; }},
      {"high bits only", [](std::uint32_t i) { return std::uint64_t{i} << 40; }},
      {"packed addresses", [](std::uint32_t i) { return (std::uint64_t{1} << 48) | (std::uint64_t{i % 7} << 32) | (i / 7); }},
  };
  for (const keyKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    dmhashtable table;
    std::map<std::uint64_t, std::vector<std::uint32_t>> want;
    constexpr std::uint32_t count = 5000;
    for (std::uint32_t i = 1; i <= count; ++i) {
      // Every tenth key is added a second time with another number.
      const std::uint64_t key = kind.key(i % 10 == 0 ? i - 5 : i);
      table.add(key, i);
      want[key].push_back(i);
    }
    EXPECT_EQ(table.size(), count);
    for (const auto& [key, numbers] : want) EXPECT_EQ(numbersOf(table, key), numbers) << key;
    EXPECT_EQ(table.find(kind.key(count + 1)), 0u);
    EXPECT_FALSE(table.any(kind.key(count + 1), [](std::uint32_t) { return true; }));
  }
}

TEST(HashTable, AssignReplacesOrAdds) {
  dmhashtable table;
  EXPECT_EQ(table.find(7), 0u);
  table.assign(7, 1);
  table.assign(8, 2);
  table.assign(7, 3);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.find(7), 3u);
  EXPECT_EQ(table.find(8), 2u);
  // A key 0 is a key like any other.
  table.assign(0, 4);
  EXPECT_EQ(table.find(0), 4u);
  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.find(7), 0u);
}

}  // namespace
