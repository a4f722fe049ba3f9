// Field types, scopes and the storage-code tables.
#include <gtest/gtest.h>

#include "engine/base/errors.h"
#include "engine/base/ftyp.h"
#include "engine/base/storagecodes.h"
#include "engine/base/engineservices.h"

namespace {

// Sets only these four fields, so everything else in ftyp keeps its own default. The zero defaults
// let a case name just what it depends on: type(26, 0x20) has length 0 and width 0.
ftyp type(int32_t t, uint8_t sub = 0, int32_t length = 0, int16_t width = 0) {
  ftyp f;
  f.type = t;
  f.subtype = sub;
  f.length = length;
  f.width = width;
  return f;
}

TEST(FtypTest, Predicates) {
  struct Case {
    int32_t t;
    bool charLike, charText, varLength, keyable;
  } cases[] = {
      {0, true, true, false, true},    {5, true, true, false, true},
      {8, true, true, false, true},    {13, true, true, false, true},
      {21, true, true, true, true},    {28, true, false, true, false},
      {27, false, false, true, false}, {29, false, false, true, false},
      {30, false, false, true, false}, {37, false, false, true, false},
      {14, false, false, false, false}, {15, false, false, false, false},
      {16, false, false, false, false}, {22, false, false, false, true},
      {23, false, false, false, true},  {25, false, false, false, true},
      {26, false, false, false, true},  {33, false, false, false, true},
  };
  // Type 28 is the row that separates the predicates: char-like and variable in length, yet
  // neither char text nor keyable. The type number is streamed into each check because all rows
  // share the same lines, and a failure could not otherwise be placed.
  for (const auto& c : cases) {
    const ftyp f = type(c.t);
    EXPECT_EQ(f.isCharLike(), c.charLike) << c.t;
    EXPECT_EQ(f.isCharText(), c.charText) << c.t;
    EXPECT_EQ(f.isVarLength(), c.varLength) << c.t;
    EXPECT_EQ(f.isKeyable(), c.keyable) << c.t;
    EXPECT_EQ(f.isKeyableAlias(), c.keyable) << c.t;
    EXPECT_EQ(f.maxCharLength(), c.charLike ? 10000000 : 0) << c.t;
  }
  EXPECT_TRUE(type(24).isSequence());
  EXPECT_FALSE(type(26).isSequence());
}

TEST(FtypTest, Widths) {
  // For type 21 the result is the smaller of length and argument, but at least 1: length 20 with 5
  // gives 5, length 0 gives 1, length 3 with 50 gives 3.
  EXPECT_EQ(type(21, 0, 20).defaultWidth(5), 5);
  EXPECT_EQ(type(21, 0, 0).defaultWidth(5), 1);
  EXPECT_EQ(type(21, 0, 3).defaultWidth(50), 3);
  // Here the subtype decides and the argument of 100 plays no part: subtype 6 gives 6, subtype 4
  // gives 11.
  EXPECT_EQ(type(23, 6).defaultWidth(100), 6);
  EXPECT_EQ(type(23, 4).defaultWidth(100), 11);
  EXPECT_EQ(type(26, 0).defaultWidth(100), 11);
  EXPECT_EQ(type(26, 0x20).defaultWidth(100), 3);
  EXPECT_EQ(type(22).defaultWidth(100), 3);
  EXPECT_EQ(type(33).defaultWidth(100), 30);
  EXPECT_EQ(type(31).defaultWidth(100), 11);

  // The column width never exceeds 75.
  EXPECT_EQ(type(21, 0, 200).columnDisplayWidth(1), 75);
  // A non-zero width is a further limit beside the length, and the smaller wins: 200 and 20 give
  // 20, 10 and 20 give 10. A width of 0, as in the case above, sets no limit.
  EXPECT_EQ(type(21, 0, 200, 20).columnDisplayWidth(1), 20);
  EXPECT_EQ(type(21, 0, 10, 20).columnDisplayWidth(1), 10);
  // A negative length is clamped to 0, so callers get no negative column width.
  EXPECT_EQ(type(21, 0, -5).columnDisplayWidth(1), 0);
  // For type 25 the argument is a storage code that selects the width; code 39 gives 10, the same
  // as storageWidth(39).
  EXPECT_EQ(type(25).columnDisplayWidth(3), 8);
  EXPECT_EQ(type(25).columnDisplayWidth(39), 10);
  for (int code = 0; code < 100; ++code)
    EXPECT_LE(type(21, 0, 100000, 32767).columnDisplayWidth(code), 75);
}

TEST(FtypTest, MaxDataLength) {
  EXPECT_EQ(type(25).maxDataLength(), 8);   // code 3
  EXPECT_EQ(type(26).maxDataLength(), 4);   // code 4
  EXPECT_EQ(type(26, 0x20).maxDataLength(), 1);
  EXPECT_EQ(type(23).maxDataLength(), 8);
  EXPECT_EQ(type(22).maxDataLength(), 1);
  // Short lengths cost one extra byte, up to 253 + 1 = 254. From 254 on the extra is five bytes,
  // so 254 gives 259.
  EXPECT_EQ(type(21, 0, 10).maxDataLength(), 11);
  EXPECT_EQ(type(21, 0, 253).maxDataLength(), 254);
  EXPECT_EQ(type(21, 0, 254).maxDataLength(), 259);
  // Adding five to this length would overflow a 32-bit integer, so the result stops at 0x7ffffff0,
  // the same ceiling type 29 reports.
  EXPECT_EQ(type(21, 0, 0x7fffffff).maxDataLength(), 0x7ffffff0);
  EXPECT_EQ(type(33).maxDataLength(), 10);
  EXPECT_EQ(type(29).maxDataLength(), 0x7ffffff0);
}

TEST(FtypTest, NumericInfo) {
  struct Case {
    int32_t t;
    uint8_t sub;
    bool result, numeric, decimals, floating;
  } cases[] = {
      {25, 2, true, true, true, false},  {25, 24, true, true, true, true},
      {25, 0, true, true, false, false}, {26, 0, true, true, false, false},
      {26, 0x20, true, false, false, false}, {24, 0, true, false, false, false},
      {21, 0, false, false, false, false},   {23, 4, false, false, false, false},
  };
  for (const auto& c : cases) {
    // The flags start as true so that a false can only come from the call. The rows for types 21
    // and 23 thereby check that all three are written even when the call returns false.
    bool numeric = true, decimals = true, floating = true;
    // The return value is separate from the numeric flag: type 24, and type 26 with subtype 0x20,
    // return true while numeric is false.
    EXPECT_EQ(type(c.t, c.sub).numericInfo(numeric, decimals, floating), c.result) << c.t;
    EXPECT_EQ(numeric, c.numeric) << c.t;
    EXPECT_EQ(decimals, c.decimals) << c.t;
    EXPECT_EQ(floating, c.floating) << c.t;
  }
}

TEST(FtypTest, StorageCodes) {
  struct Case {
    int32_t t;
    uint8_t sub;
    int code;
  } cases[] = {{21, 0, 1},  {21, 1, 2},  {25, 0, 3},    {25, 0x22, 5}, {25, 0x23, 4},
               {26, 0, 4},  {26, 0x20, 7}, {24, 0, 6},  {23, 4, 10},   {22, 0, 11},
               {29, 1, 21}, {29, 0, 14}, {34, 0, 19},   {1, 5, 45},    {10, 3, 63},
               {99, 0, 12}};
  // One type can map to several codes through its subtype: type 25 gives 3 for subtype 0, 5 for
  // 0x22 and 4 for 0x23.
  for (const auto& c : cases) EXPECT_EQ(storageTypeOf(c.t, c.sub), c.code) << c.t;
  EXPECT_EQ(storageWidth(39), 10);
  EXPECT_EQ(storageWidth(45), 6);
  EXPECT_EQ(storageWidth(61), 4);
  // Code 1 belongs to type 21, whose length varies, so it has no fixed width. Code 200 gives 0 as
  // well.
  EXPECT_EQ(storageWidth(1), 0);
  EXPECT_EQ(storageWidth(200), 0);
  EXPECT_EQ(valueTypeOfStorage(19), 34);
  // The way back is not a strict inverse: code 60 leads to type 26, though type 26 with subtype 0
  // is stored as code 4.
  EXPECT_EQ(valueTypeOfStorage(60), 26);
  EXPECT_EQ(valueTypeOfStorage(61), 25);
  EXPECT_EQ(valueTypeOfStorage(25), 28);
}

// These addresses point at no object. They are distinct, non-null values for comparing only, and
// must never be dereferenced.
tqappfile* library(int n) { return reinterpret_cast<tqappfile*>(static_cast<uintptr_t>(0x1000 * n)); }
superinst* instance(int n) { return reinterpret_cast<superinst*>(static_cast<uintptr_t>(0x2000 * n)); }

class ScopeTest : public ::testing::Test {};

// Libraries whose classes answer a superclass, a superclass instance and a
// task-variable scope once the test turns each answer on; the defaults before.
struct classScopes : defaultValueEnvironment {
  bool superclasses = false;
  bool superInstances = false;
  bool taskVariables = false;
  bool classSuperclass(tqappfile* owner, int32_t ident, tqappfile*& lib, int32_t& super) override {
    if (!superclasses) return defaultValueEnvironment::classSuperclass(owner, ident, lib, super);
    lib = library(9);
    // Deriving the answer from the input shows that the scope passed its plain number: class 4
    // must come back as 5.
    super = ident + 1;
    return true;
  }
  bool instanceSuper(superinst* inst, superinst*& next, tqappfile*& owner,
                     int32_t& ident) override {
    if (!superInstances) return defaultValueEnvironment::instanceSuper(inst, next, owner, ident);
    next = instance(8);
    owner = library(8);
    ident = 3;
    return true;
  }
  bool classTaskVarsScope(tqappfile* owner, int32_t ident, tqappfile*& lib,
                          int32_t& scopeIdent) override {
    if (!taskVariables)
      return defaultValueEnvironment::classTaskVarsScope(owner, ident, lib, scopeIdent);
    lib = library(4);
    scopeIdent = 44;
    return true;
  }
};

TEST_F(ScopeTest, Initialisers) {
  frefscope s;
  // Non-zero values first, so the zeros checked below prove that initFromPair resets both fields.
  s.taskVars = 1;
  s.spare = 9;
  s.initFromPair(library(1), 0);
  // Class numbers are stored with 0x40000000 added, which keeps class 0 distinct from a scope
  // without a class. ownerIdent takes the offset off again.
  EXPECT_EQ(s.classIdent, 0x40000000);
  EXPECT_EQ(s.taskVars, 0);
  EXPECT_EQ(s.spare, 0);
  tqappfile* owner;
  int32_t ident;
  s.ownerIdent(owner, ident);
  EXPECT_EQ(owner, library(1));
  EXPECT_EQ(ident, 0);

  s.initWithInstance(instance(1), library(2), 7);
  EXPECT_EQ(s.instance, instance(1));
  EXPECT_EQ(s.classIdent, 0x40000007);

  s.taskVars = 1;
  s.initOwnerIdent(library(3), 0);
  EXPECT_EQ(s.classIdent, 0);  // no offset for 0
  EXPECT_EQ(s.taskVars, 1);    // flags left alone
  s.ownerIdent(owner, ident);
  // A classIdent of 0 means no class, so ownerIdent reports no owner either, although library(3)
  // was passed in.
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(ident, 0);
  s.initInstanceOwnerIdent(instance(2), library(3), 5);
  EXPECT_EQ(s.classIdent, 0x40000005);
  EXPECT_EQ(s.instance, instance(2));
}

TEST_F(ScopeTest, Matches) {
  frefscope a, b;
  a.initFromPair(library(1), 1);
  b.initFromPair(library(2), 1);
  // The second argument selects how strict the comparison is. These three codes accept different
  // owners, while code 3 needs the same one.
  EXPECT_TRUE(a.matches(b, 112));
  EXPECT_TRUE(a.matches(b, 119));
  EXPECT_TRUE(a.matches(b, 124));
  EXPECT_FALSE(a.matches(b, 3));
  b.owner = library(1);
  EXPECT_TRUE(a.matches(b, 3));
  b.instance = instance(1);
  // Only the instance differs now: codes 120 and 126 take it into account, 121 ignores it but
  // still compares classIdent.
  EXPECT_FALSE(a.matches(b, 120));
  EXPECT_FALSE(a.matches(b, 126));
  EXPECT_TRUE(a.matches(b, 121));
  b.classIdent = 99;
  EXPECT_FALSE(a.matches(b, 121));
  b.classWord = 5;
  EXPECT_FALSE(a.matches(b, 127));
  // Task-variable frames do not exist in the driver.
  EXPECT_THROW(a.matches(b, 125), VLODBCexception);
}

TEST_F(ScopeTest, SuperclassAndTaskVariables) {
  classScopes scopes;
  // Must be declared after scopes: locals are destroyed in reverse order, so the installed
  // services never outlive the object they point to.
  scopedEngineServices installed({&scopes, nullptr, nullptr, nullptr});
  frefscope s;
  EXPECT_FALSE(s.toSuperclass());  // no owner, no class
  // The superclass field is 1 even though the call found nothing.
  EXPECT_EQ(s.superclass, 1);
  s.initFromPair(library(1), 4);
  EXPECT_FALSE(s.toSuperclass());  // the default answers no superclass
  scopes.superclasses = true;
  EXPECT_TRUE(s.toSuperclass());
  EXPECT_EQ(s.owner, library(9));
  EXPECT_EQ(s.classIdent, 0x40000005);

  scopes.superInstances = true;
  s.instance = instance(1);
  // With an instance set, instanceSuper supplies the answer instead of classSuperclass: the result
  // is class 3, not 5 + 1 = 6.
  EXPECT_TRUE(s.toSuperclass());
  EXPECT_EQ(s.instance, instance(8));
  EXPECT_EQ(s.classIdent, 0x40000003);

  EXPECT_FALSE(s.toTaskVarsScope());
  scopes.taskVariables = true;
  EXPECT_TRUE(s.toTaskVarsScope());
  EXPECT_EQ(s.owner, library(4));
  EXPECT_EQ(s.classIdent, 0x40000000 + 44);
  // The task-variable scope belongs to a class, so the instance left from the step before has to
  // be cleared.
  EXPECT_EQ(s.instance, nullptr);
  s.taskVars = 1;
  // A scope already marked as task variables throws here instead of returning false.
  EXPECT_THROW(s.toTaskVarsScope(), VLODBCexception);
  EXPECT_FALSE(s.ownerIsOpenLibrary());
}

}  // namespace

TEST(frefscopeLinks, AScopeWithoutALinkedRecordGivesZeros) {
  frefscope s;
  s.classIdent = frefscope::identOffset + 4;
  // Seeded with 7 so that the zeros must have been written by the call; without a linked record
  // the outputs are cleared, not left alone.
  std::int32_t group = 7;
  std::int16_t number = 7, first = 7, second = 7;
  s.linkedRefParts(group, number, first, second);
  EXPECT_EQ(group, 0);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
}
