// Sorted key blocks: the stored block, ordering by key and payload, name lookup
// through a definition, and the check of blocks read from outside.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/base/byteorder.h"
#include "engine/store/keyblock.h"
#include "rowfixtures.h"

namespace {

// Only casts the pointer, so callers pass the length separately and the terminating zero is not
// part of the key.
const std::uint8_t* u(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }

TEST(Keyblock, AttachingMakesTheEmptyBlock) {
  memhandle h;
  keyblock kb(&h);
  // A fresh handle gains an 8-byte header on attaching, all zero, so it validates with tag 0 but
  // not with tag 1.
  ASSERT_EQ(h.used(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(h.data()[i], 0);
  EXPECT_EQ(kb.count(), 0);
  EXPECT_TRUE(keyblock::validate(&h, 6, 0));
  EXPECT_FALSE(keyblock::validate(&h, 6, 1));
}

TEST(Keyblock, EntriesOrderedByKeyThenPayload) {
  memhandle h;
  keyblock::newblock(h, nameIndexTag);
  keyblock kb(&h);
  kb.addvalue(u("SAME"), 4, 7, csNative);
  kb.addvalue(u("same"), 4, 7, csNative);  // folded to the same key and payload
  kb.addvalue(u("same"), 4, 3, csNative);
  kb.addvalue(u("ALPHA"), 5, 9, csNative);
  ASSERT_EQ(kb.count(), 3);
  // Four adds leave three entries of 10 bytes each after the header, because the repeated key and
  // payload pair is stored once.
  EXPECT_EQ(h.used(), 8 + 3 * 10);
  EXPECT_EQ(getBE32(h.data()), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kb.entries()), 5), "ALPHA");
  // Payload breaks the tie between equal keys: the order is ALPHA/9, SAME/3, SAME/7, although 7
  // was added first.
  EXPECT_EQ(kb.entrypayload(kb.entries() + 10), 3);
  EXPECT_EQ(kb.entrypayload(kb.entries() + 20), 7);
  std::int32_t pos = -1, payload = 0;
  // Payload 0 sorts before 3 and 7, so the search lands on the first SAME entry, at index 1.
  kb.setkey(u("Same"), 4, 0, csNative);
  ASSERT_TRUE(kb.search(false, pos));
  EXPECT_EQ(pos, 1);
  ASSERT_TRUE(kb.next(pos, payload));
  EXPECT_EQ(payload, 7);
  EXPECT_FALSE(kb.next(pos, payload));
  // With -1, prev starts from the last entry, just as next starts from the first.
  pos = -1;
  ASSERT_TRUE(kb.prev(pos, payload));
  EXPECT_EQ(payload, 7);
  kb.removevalue(u("same"), 4, 3, csNative);
  EXPECT_EQ(kb.count(), 2);
  EXPECT_EQ(h.used(), 8 + 2 * 10);
}

TEST(Keyblock, ShiftPayloadsAfterADeletedField) {
  memhandle h;
  keyblock::newblock(h, nameIndexTag);
  keyblock kb(&h);
  for (int n = 1; n <= 10; ++n) {
    std::string s = "F" + std::to_string(n);
    kb.addvalue(u(s.c_str()), static_cast<int>(s.size()), n, csNative);
  }
  kb.removevalue(u("F4"), 2, 4, csNative);
  // Removing F4 leaves 1 to 3 and 5 to 10; lowering payloads from 5 up by one closes the gap,
  // giving 1 to 9.
  kb.shiftpayloads(5, 32000, -1);
  std::vector<int> payloads;
  std::int32_t pos = -1, payload = 0;
  while (kb.next(pos, payload)) payloads.push_back(payload);
  // The walk follows key order, where F10 comes before F2, so payloads arrive out of numeric
  // order.
  std::sort(payloads.begin(), payloads.end());
  EXPECT_EQ(payloads, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(Keyblock, NameLookupTriesEveryEqualKey) {
  fmtdef* def = makeDefinition({fieldType(ftInteger), fieldType(ftInteger)});
  // These names differ only in case and in the seventh character, so the lookup must compare full
  // names to tell their entries apart.
  def->setfieldname(1, shortstr(255, "Amount1", csNative));
  def->setfieldname(2, shortstr(255, "amount2", csNative));
  def->buildnameindex();
  memhandle h;
  ASSERT_TRUE(h.assign(def->nameindex()));
  keyblock kb(&h);
  std::int16_t n = 0;
  ASSERT_TRUE(kb.findname(u("amount2"), 7, csNative, *def, n, false));
  EXPECT_EQ(n, 2);
  ASSERT_TRUE(kb.findname(u("AMOUNT1"), 7, csNative, *def, n, true));
  EXPECT_EQ(n, 1);
  // The last argument set to true ignores case; with false, AMOUNT1 does not match the stored
  // Amount1.
  EXPECT_FALSE(kb.findname(u("AMOUNT1"), 7, csNative, *def, n, false));
  EXPECT_FALSE(kb.findname(u("Amount3"), 7, csNative, *def, n, true));
  memDelete(def);
}

TEST(Keyblock, OverclaimingCountFailsValidation) {
  memhandle h;
  keyblock::newblock(h, nameIndexTag);
  {
    keyblock kb(&h);
    kb.addvalue(u("ABC"), 3, 1, csNative);
  }
  ASSERT_TRUE(keyblock::validate(&h, 6, nameIndexTag));
  // Two entries would need 28 bytes, but the block holds 18.
  putBE32(2, h.data());
  EXPECT_FALSE(keyblock::validate(&h, 6, nameIndexTag));
  // An accessor never trusts the count beyond the bytes.
  keyblock kb(&h);
  EXPECT_EQ(kb.count(), 1);
}

}  // namespace
