// Typed values: ownership of every storage kind (copy, move, make owned, release,
// borrowed objects), the setters and the object getters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/base/memory.h"
#include "valuefakes.h"

using namespace fakes;

namespace {

class FvalTest : public ValueTest {};

// Objects that borrowed values point to; they outlive every value of a test.
struct borrowedObjects {
  fakeList list;
  fakeDef def;
  fakeRow row;
  fakeItem item{3, 4, false};
  fakeObject object;
  memhandle handle;
  shortstr text{255, "borrowed", csAnsi};
  fref ref;
  borrowedObjects() {
    handle.setSize(16, 0);
    std::memcpy(handle.data(), "handle", 6);
    handle.setUsed(6);
    ref.setItem(frefscope(), new fakeItem(5, 6, false), true, false);
  }
};

struct kindCase {
  const char* name;
  int32_t kind;
  int counter;  // the fake's live counter, -1 for kinds without one
  std::function<void(fval&)> owned;
  std::function<void(fval&, borrowedObjects&)> borrowed;
};

int live(int counter) { return counter < 0 ? 0 : liveCount(counter); }

const kindCase kindCases[] = {
    {"handle", skHandle, -1,
     [](fval& v) {
       memhandle h;
       h.setSize(16, 0);
       std::memcpy(h.data(), "owned!", 6);
       h.setUsed(6);
       v.setHandle(ftChar, h, true, 0);
     },
     [](fval& v, borrowedObjects& b) { v.setHandle(ftChar, b.handle, false, 0); }},
    {"string", skString, -1,
     [](fval& v) { v.setString(shortstr(255, "owned", csAnsi), 0); },
     [](fval& v, borrowedObjects& b) { v.borrowString(b.text, 0); }},
    {"fref", skFref, cItem,
     [](fval& v) {
       fref* r = memNew<fref>();
       r->setItem(frefscope(), new fakeItem(1, 2, false), true, false);
       v.setRefObject(r, true);
     },
     [](fval& v, borrowedObjects& b) { v.setRefObject(&b.ref, false); }},
    {"list", skList, cList, [](fval& v) { v.setList(new fakeList, true, false); },
     [](fval& v, borrowedObjects& b) { v.setList(&b.list, false, false); }},
    {"definition", skDefinition, cDef, [](fval& v) { v.setDefinition(new fakeDef, true); },
     [](fval& v, borrowedObjects& b) { v.setDefinition(&b.def, false); }},
    {"row", skRow, cRow, [](fval& v) { v.setRow(new fakeRow, true); },
     [](fval& v, borrowedObjects& b) { v.setRow(&b.row, false); }},
    {"item", skItem, cItem, [](fval& v) { v.setItemRef(new fakeItem(1, 1, false), true); },
     [](fval& v, borrowedObjects& b) { v.setItemRef(&b.item, false); }},
    {"object", skObject, cObject, [](fval& v) { v.setObjectInst(new fakeObject, true); },
     [](fval& v, borrowedObjects& b) { v.setObjectInst(&b.object, false); }},
};

// The identity of what a value holds: the object, or the block of a handle.
const void* heldThing(const fval& v) {
  switch (v.kind()) {
    case skHandle: return v.handle();
    case skString: return v.heldString();
    case skFref: return v.heldRef();
    case skList: return v.heldList();
    case skDefinition: return v.heldDefinition();
    case skRow: return v.heldRow();
    case skItem: return v.heldItem();
    case skObject: return v.heldInstance();
    default: return nullptr;
  }
}

TEST_F(FvalTest, OwnedStorageIsReleased) {
  for (const auto& c : kindCases) {
    SCOPED_TRACE(c.name);
    const int before = live(c.counter);
    {
      fval v;
      c.owned(v);
      EXPECT_EQ(v.kind(), c.kind);
      EXPECT_TRUE(v.owns());
      if (c.counter >= 0) {
        EXPECT_GT(live(c.counter), before);
      }
    }
    EXPECT_EQ(live(c.counter), before);  // the destructor released it
    fval v;
    c.owned(v);
    v.setEmpty();
    EXPECT_EQ(v.kind(), skNone);
    EXPECT_FALSE(v.owns());
    EXPECT_EQ(v.type(), ftEmpty);
    EXPECT_EQ(live(c.counter), before);  // setEmpty released it too
  }
}

TEST_F(FvalTest, BorrowedStorageIsNeverReleased) {
  borrowedObjects b;
  for (const auto& c : kindCases) {
    SCOPED_TRACE(c.name);
    const int before = live(c.counter);
    {
      fval v;
      c.borrowed(v, b);
      EXPECT_EQ(v.kind(), c.kind);
      EXPECT_FALSE(v.owns());
      v.freeStorage();
    }
    {
      fval v;
      c.borrowed(v, b);
    }
    EXPECT_EQ(live(c.counter), before);
  }
  // The borrowed objects are all still usable.
  EXPECT_EQ(b.handle.used(), 6);
  EXPECT_EQ(b.text.str(), "borrowed");
  EXPECT_TRUE(b.ref.itemValid());
}

TEST_F(FvalTest, AssignBorrows) {
  for (const auto& c : kindCases) {
    SCOPED_TRACE(c.name);
    const int before = live(c.counter);
    auto source = std::make_unique<fval>();
    c.owned(*source);
    const int withOne = live(c.counter);
    {
      fval copy;
      copy.assign(*source);
      EXPECT_EQ(copy.kind(), c.kind);
      EXPECT_FALSE(copy.owns());  // the copy borrows
      EXPECT_EQ(heldThing(copy), heldThing(*source));
      EXPECT_EQ(live(c.counter), withOne);
    }
    EXPECT_TRUE(source->owns());  // destroying the copy freed nothing
    EXPECT_EQ(live(c.counter), withOne);
    // Assigning to itself or from a value with the same object changes nothing.
    source->assign(*source);
    EXPECT_TRUE(source->owns());
    fval same;
    same.assign(*source);
    same.assign(*source);
    EXPECT_FALSE(same.owns());
    source->assign(same);  // same object: nothing is freed, ownership stays
    EXPECT_TRUE(source->owns());
    EXPECT_EQ(live(c.counter), withOne);
    same.freeStorage();
    source.reset();
    EXPECT_EQ(live(c.counter), before);
  }
}

TEST_F(FvalTest, MoveTransfersOwnership) {
  for (const auto& c : kindCases) {
    SCOPED_TRACE(c.name);
    const int before = live(c.counter);
    auto source = std::make_unique<fval>();
    c.owned(*source);
    const void* thing = heldThing(*source);
    fval target;
    target.move(*source);
    EXPECT_EQ(target.kind(), c.kind);
    EXPECT_TRUE(target.owns());
    EXPECT_FALSE(source->owns());
    EXPECT_EQ(heldThing(target), thing);  // the same object, not a copy
    source.reset();
    EXPECT_EQ(heldThing(target), thing);
    target.setEmpty();
    EXPECT_EQ(live(c.counter), before);

    // Moving between two values that hold the same object passes ownership.
    fval owner, borrower;
    c.owned(owner);
    borrower.assign(owner);
    borrower.move(owner);
    EXPECT_TRUE(borrower.owns());
    EXPECT_FALSE(owner.owns());
  }
}

TEST_F(FvalTest, MakeOwnedCopiesBorrowedStorage) {
  borrowedObjects b;
  for (const auto& c : kindCases) {
    SCOPED_TRACE(c.name);
    const int before = live(c.counter);
    fval v;
    c.borrowed(v, b);
    const void* thing = heldThing(v);
    v.makeOwned();
    EXPECT_TRUE(v.owns());
    EXPECT_NE(heldThing(v), thing);
    if (c.counter >= 0) {
      EXPECT_GT(live(c.counter), before);
    }
    // Moving a borrowed value makes the target own a copy as well.
    fval source, target;
    c.borrowed(source, b);
    target.move(source);
    EXPECT_TRUE(target.owns());
    EXPECT_NE(heldThing(target), heldThing(source));
  }
  // The copies hold the same data.
  fval h;
  h.setHandle(ftChar, b.handle, false, 0);
  h.makeOwned();
  EXPECT_EQ(dataOf(h), "handle");
  fval s;
  s.borrowString(b.text, 0);
  s.makeOwned();
  EXPECT_EQ(dataOf(s), "borrowed");
  b.text.assignCString("changed", csAnsi);
  EXPECT_EQ(dataOf(s), "borrowed");
}

// assignOwned gives what assign and makeOwned give, for every pair of what the
// value held before and what the source holds; a value owning a string takes a
// string source's text into that same string.
TEST_F(FvalTest, AssignOwnedIsAssignAndMakeOwnedKeepingItsString) {
  borrowedObjects b;
  shortstr umlauts(255, "K\xF6ln \xC4rger", csNative);
  fakeRow row;
  row.columns = {bytes{'r', 'o', 'w'}};
  using make = std::function<void(fval&)>;
  struct Maker {
    const char* name;
    make value;
  };
  const Maker sources[] = {
      {"nothing", [](fval&) {}},
      {"integer", [](fval& v) { v.setInteger(-7); }},
      {"null", [](fval& v) { v.setNull(ftChar, 0); }},
      {"typed empty text", [](fval& v) { v.setTypeEmpty(ftChar, 0); }},
      {"borrowed string", [&](fval& v) { v.borrowString(umlauts, 3); }},
      {"borrowed string of the fixture", [&](fval& v) { v.borrowString(b.text, 0); }},
      {"owned string", [](fval& v) { v.setString(shortstr(255, "owned text", csAnsi), 1); }},
      {"borrowed handle", [&](fval& v) { v.setHandle(ftChar, b.handle, false, 0); }},
      {"long text", [](fval& v) { setText(v, std::string(300, 'x')); }},
      {"column", [&](fval& v) { v.setColumnRef(ftChar, 0, &row, 1); }},
      {"borrowed list", [&](fval& v) { v.setList(&b.list, false, false); }},
  };
  const Maker targets[] = {
      {"fresh", [](fval&) {}},
      {"owning a longer string",
       [](fval& v) { v.setString(shortstr(255, "a much longer text than any source's", csAnsi), 0); }},
      {"owning a string of another type", [](fval& v) { v.setCharData(ftBinary, "bin", 3, 0); }},
      {"borrowing a string", [&](fval& v) { v.borrowString(b.text, 0); }},
      {"inline", [](fval& v) { v.setNumber(1.5, 1); }},
      {"owning a handle", [](fval& v) { setText(v, std::string(400, 'y')); }},
  };
  auto textKind = [](const fval& v) { return v.kind() == skString || v.kind() == skHandle || v.kind() == skInline; };
  for (const Maker& t : targets) {
    for (const Maker& src : sources) {
      SCOPED_TRACE(std::string(t.name) + " <- " + src.name);
      fval source;
      src.value(source);
      const int sourceKind = source.kind();
      const bool sourceOwns = source.owns();
      const void* sourceThing = heldThing(source);
      fval expected;
      t.value(expected);
      expected.assign(source);
      expected.makeOwned();
      fval got;
      t.value(got);
      const bool ownedString = got.kind() == skString && got.owns();
      const void* before = heldThing(got);
      got.assignOwned(source);
      EXPECT_EQ(got.type(), expected.type());
      EXPECT_EQ(got.subtype(), expected.subtype());
      EXPECT_EQ(got.kind(), expected.kind());
      EXPECT_EQ(got.charset(), expected.charset());
      EXPECT_EQ(got.rawCharset(), expected.rawCharset());
      EXPECT_EQ(got.owns(), expected.owns());
      EXPECT_EQ(got.isNull(), expected.isNull());
      EXPECT_EQ(got.isEmpty(), expected.isEmpty());
      if (textKind(expected)) {
        EXPECT_EQ(dataOf(got), dataOf(expected));
      }
      if (got.kind() >= skHandle) {
        EXPECT_TRUE(got.owns());
        EXPECT_NE(heldThing(got), sourceThing);
      }
      if (ownedString && sourceKind == skString) {
        EXPECT_EQ(heldThing(got), before);
      }
      // The source is left as it was.
      EXPECT_EQ(source.kind(), sourceKind);
      EXPECT_EQ(source.owns(), sourceOwns);
      EXPECT_EQ(heldThing(source), sourceThing);
    }
  }
  // The kept string holds the new text only, also after a longer one.
  fval v;
  v.setString(shortstr(255, "a longer text first", csAnsi), 0);
  const void* kept = heldThing(v);
  fval shortText;
  shortText.borrowString(umlauts, 0);
  v.assignOwned(shortText);
  EXPECT_EQ(heldThing(v), kept);
  EXPECT_EQ(dataOf(v), "K\xF6ln \xC4rger");
  EXPECT_EQ(v.charset(), csNative);
  umlauts.assignCString("changed", csNative);
  EXPECT_EQ(dataOf(v), "K\xF6ln \xC4rger");
  // A value given to itself stays as it is.
  v.assignOwned(v);
  EXPECT_EQ(dataOf(v), "K\xF6ln \xC4rger");
  EXPECT_EQ(heldThing(v), kept);
}

TEST_F(FvalTest, ListHeldByAHandleIsNotFreed) {
  auto* list = new fakeList;
  list->held = true;
  {
    fval v;
    v.setList(list, true, false);
  }
  EXPECT_EQ(liveCount(cList), 1);
  delete list;
}

TEST_F(FvalTest, CacheAndColumnKinds) {
  // Kind 3: the text of a cachedfval lives in its cache.
  cachedfval big;
  setText(big, "cached text");
  EXPECT_EQ(big.kind(), skCache);
  EXPECT_TRUE(big.textCacheValid());
  {
    fval plain;
    plain.assign(big);  // a plain value has no cache: it gets its own copy
    EXPECT_EQ(plain.kind(), skString);
    EXPECT_TRUE(plain.owns());
    EXPECT_EQ(dataOf(plain), "cached text");
    EXPECT_EQ(plain.charset(), csAnsi);
  }
  {
    cachedfval other;
    other.assign(big);  // a cachedfval copies the whole cache
    EXPECT_EQ(other.kind(), skCache);
    EXPECT_EQ(dataOf(other), "cached text");
    fval moved;
    moved.move(big);
    EXPECT_EQ(moved.kind(), skString);
    EXPECT_EQ(dataOf(moved), "cached text");
    EXPECT_EQ(dataOf(big), "cached text");  // the source keeps its text
  }
  // A cachedfval assigned from a plain value keeps its large flag and loses its caches.
  big.setDateFormat(shortstr(80, "D.M.y", csAnsi));
  EXPECT_TRUE(big.dateFormatValid());
  fval plainNumber;
  plainNumber.setInteger(5);
  big.assign(plainNumber);
  EXPECT_TRUE(big.isLarge());
  EXPECT_FALSE(big.textCacheValid());
  EXPECT_FALSE(big.dateFormatValid());
  EXPECT_EQ(big.getInteger(), 5);

  // Kind 4: a column of a record buffer, read on demand and never owned.
  fakeRow row;
  row.columns = {bytes{'a', 'b'}, bytes{'c', 'o', 'l'}};
  fval column;
  column.setColumnRef(ftChar, 0, &row, 2);
  EXPECT_EQ(column.kind(), skColumn);
  EXPECT_EQ(dataOf(column), "col");
  EXPECT_FALSE(column.isEmpty());
  fval copy;
  copy.assign(column);
  EXPECT_EQ(copy.kind(), skColumn);
  fval moved;
  moved.move(column);  // a move takes its own copy of the bytes
  EXPECT_EQ(moved.kind(), skString);
  EXPECT_EQ(dataOf(moved), "col");
  column.makeOwned();
  EXPECT_EQ(column.kind(), skString);
  EXPECT_TRUE(column.owns());
  row.columns[1] = bytes{'x'};
  EXPECT_EQ(dataOf(column), "col");
  EXPECT_EQ(dataOf(copy), "x");  // still reading the column
  fval missing;
  missing.setColumnRef(ftChar, 0, &row, 9);
  EXPECT_EQ(dataOf(missing), "");
  EXPECT_TRUE(missing.isEmpty());
}

TEST_F(FvalTest, ScalarSetters) {
  fval v;
  v.setNumber(1.5, 255);
  EXPECT_EQ(v.type(), ftNumber);
  EXPECT_EQ(v.subtype(), 24);
  v.setNumber(1.5, 37);
  EXPECT_EQ(v.subtype(), 5);
  v.setTypeEmpty(127, 9);
  EXPECT_EQ(v.type(), ftChar);
  EXPECT_EQ(v.subtype(), 0);
  EXPECT_EQ(v.kind(), skNone);
  v.setNull(127, 9);
  EXPECT_EQ(v.type(), ftChar);
  EXPECT_EQ(v.kind(), skNull);
  v.clearToType(ftInteger, 0, clearToNull);
  EXPECT_TRUE(v.isNull());
  v.clearToType(ftInteger, 0, 0);
  EXPECT_EQ(v.kind(), skNone);
  v.setBoolean(boolTrue);
  EXPECT_EQ(v.subtype(), 0);
  v.setDate(makeDate(2000, 1, 1));
  EXPECT_EQ(v.subtype(), 4);
  v.setItemCode(0x12345);  // set as a 16-bit value
  int32_t code;
  std::memcpy(&code, v.payload(), 4);
  EXPECT_EQ(code, 0x2345);
  v.setItemCode(0xFFFF);
  std::memcpy(&code, v.payload(), 4);
  EXPECT_EQ(code, -1);
  v.setItemCodeFromText(1, 10, 77);  // no item has that code: an integer
  EXPECT_EQ(v.type(), ftInteger);
  EXPECT_EQ(v.getInteger(), 77);
  // The type word -1 marks a value that setEmpty leaves alone.
  v.setTypeEmpty(-1, 0);
  v.setEmpty();
  EXPECT_EQ(v.type(), -1);
}

TEST_F(FvalTest, Emptiness) {
  fval v;
  EXPECT_TRUE(v.isEmpty());
  v.setInteger(0);
  EXPECT_FALSE(v.isEmpty());
  v.setBoolean(boolUnknown);
  EXPECT_FALSE(v.isEmpty());
  v.setDate(daterec());
  EXPECT_TRUE(v.isEmpty());
  v.setDate(makeDate(2000, 1, 1));
  EXPECT_FALSE(v.isEmpty());
  v.setItemCode(0);
  EXPECT_TRUE(v.isEmpty());
  v.setNull(ftInteger, 0);
  EXPECT_TRUE(v.isEmpty());
  setText(v, "");
  EXPECT_TRUE(v.isEmpty());
  setText(v, "x");
  EXPECT_FALSE(v.isEmpty());
  v.setDefinition(factory_.newDefinition().release(), true);  // no fields
  EXPECT_TRUE(v.isEmpty());
  v.setRow(new fakeRow, true);
  EXPECT_TRUE(v.isEmpty());
  v.setItemRef(notation_.newItem().release(), true);  // unbound
  EXPECT_TRUE(v.isEmpty());
  v.setList(nullptr, true, false);
  EXPECT_EQ(v.type(), ftList);
  EXPECT_EQ(v.kind(), skNone);
}

TEST_F(FvalTest, FieldReferenceValues) {
  struct Case {
    int32_t group;
    int16_t number;
    bool isInline;
  } cases[] = {{3, 7, true},     {127, 255, true}, {200, 1, false},
               {3, 300, false},  {125, 1, false},  {-2, 1, false}};
  for (const auto& c : cases) {
    fref r;
    r.setDirect(c.group, c.number);
    fval v;
    v.setFieldRef(r);
    EXPECT_EQ(v.type(), ftFieldName);
    EXPECT_EQ(v.kind() == skInline, c.isInline) << c.group << "/" << c.number;
    if (c.group == 125) continue;  // written as a notation path
    fref back;
    v.copyFieldRef(frefscope(), back);
    EXPECT_EQ(back.rawGroup(), c.group);
    EXPECT_EQ(back.rawNumber(), c.number);
    uint8_t code;
    const uint8_t* data;
    int32_t length;
    v.refTokens(code, data, length);
    EXPECT_EQ(code, fieldNameTokenCode);
    EXPECT_EQ(v.kind() == skInline, false);  // rewritten as a token value
    EXPECT_EQ(length, c.isInline ? 2 : 7);
  }
  fref empty;
  fval v;
  v.setFieldRef(empty);
  EXPECT_EQ(v.type(), ftFieldName);
  EXPECT_EQ(v.kind(), skNone);
  uint8_t code;
  const uint8_t* data;
  int32_t length;
  v.refTokens(code, data, length);
  EXPECT_EQ(code, noReferenceCode);
  EXPECT_EQ(length, 0);

  // A field name: the group byte and the name.
  v.setFieldName(3, reinterpret_cast<const uint8_t*>("NAME"), 4);
  EXPECT_EQ(dataOf(v), std::string("\x03NAME"));
  v.setFieldName(3, nullptr, 0);
  EXPECT_EQ(v.kind(), skNone);

  // A reference through an item that does not resolve: the item's path.
  fref viaItem;
  viaItem.setItem(frefscope(), new fakeItem(9, 9, false), true, false);
  v.setFieldRef(viaItem);
  EXPECT_EQ(dataOf(v), std::string("\x02\x7e\x09\x09\x00", 5));
  fref back;
  v.copyFieldRef(frefscope(), back);
  EXPECT_NE(back.item(), nullptr);

  // Item reference values give their reference too.
  fval item;
  item.setItemRef(new fakeItem(4, 5, true), true);
  item.copyFieldRef(frefscope(), back);
  EXPECT_NE(back.item(), nullptr);
  EXPECT_EQ(back.group(), 4);

  // Token data that does not consume all bytes is no reference.
  const uint8_t junk[] = {2, 0x83, 7, 9};
  v.setCharData(ftFieldName, junk, 4, 0);
  v.copyFieldRef(frefscope(), back);
  EXPECT_EQ(back.rawGroup(), 0);
  EXPECT_EQ(back.item(), nullptr);
}

TEST_F(FvalTest, ObjectGetters) {
  // getList of a value with no data and only-if-data: null, value unchanged.
  fval v;
  v.setInteger(5);
  EXPECT_EQ(v.getList({.onlyIfData = true}), nullptr);
  EXPECT_EQ(v.type(), ftInteger);
  EXPECT_EQ(v.getInteger(), 5);

  // A list rebuilt from packed bytes, owned by the value.
  const uint8_t image[] = {'L', 1, 2};
  v.setCharData(ftPacked, image, 3, 0);
  engineList* list = v.getList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(v.kind(), skList);
  EXPECT_TRUE(v.owns());
  EXPECT_EQ(static_cast<fakeList*>(list)->image, bytes(image, image + 3));
  // With copy the caller owns a list of its own and the value keeps one.
  engineList* mine = v.getList({.copy = true});
  EXPECT_NE(mine, list);
  mine->release();
  // Back to bytes: the value holds the image in an owned handle.
  EXPECT_EQ(dataOf(v), std::string("L\x01\x02", 3));
  EXPECT_EQ(v.kind(), skHandle);
  EXPECT_EQ(liveCount(cList), 0);

  // A damaged image: null for packed data with only-if-data, an error otherwise.
  const uint8_t damaged[] = {'X', 0};
  v.setCharData(ftPacked, damaged, 2, 0);
  EXPECT_EQ(v.getList({.onlyIfData = true}), nullptr);
  v.setCharData(ftList, damaged, 2, 0);
  EXPECT_THROW(v.getList({.onlyIfData = true}), VLODBCexception);

  // An empty list in single-row mode.
  v.setEmpty();
  list = v.getList({.singleRow = true});
  EXPECT_TRUE(static_cast<fakeList*>(list)->singleRow);
  EXPECT_EQ(v.subtype(), 1);

  // A row from a packed handle takes the whole block over.
  memhandle h;
  h.setSize(8, 0);
  std::memcpy(h.data(), "ROWIMAGE", 8);
  h.setUsed(8);
  v.setHandle(ftRow, h, true, 0);
  engineRow* row = v.getRow(false);
  EXPECT_EQ(static_cast<fakeRow*>(row)->image, bytes({'R', 'O', 'W', 'I', 'M', 'A', 'G', 'E'}));
  EXPECT_TRUE(static_cast<fakeRow*>(row)->prepared);
  EXPECT_TRUE(v.owns());
  EXPECT_EQ(v.getRow(false), row);

  // Definitions, items and objects from bytes.
  const uint8_t def[] = {'D', 7};
  v.setCharData(ftDefinition, def, 2, 0);
  engineDefinition* d = v.getDefinition(false, true);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(static_cast<fakeDef*>(d)->image, bytes(def, def + 2));
  v.setEmpty();
  EXPECT_EQ(v.getDefinition(false, true), nullptr);
  EXPECT_NE(v.getDefinition(false, false), nullptr);

  const uint8_t path[] = {126, 8, 9, 0};
  v.setCharData(ftItemRef, path, 4, 0);
  tqiItem* item = v.getItemRef(false, true);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(static_cast<fakeItem*>(item)->group, 8);
  EXPECT_EQ(dataOf(v), std::string("\x7e\x08\x09\x00", 4));  // the path again
  EXPECT_EQ(v.type(), ftItemRef);

  const uint8_t obj[] = {'O', 'X'};
  v.setCharData(ftObject, obj, 2, 0);
  objectinst* o = v.getObjectInst(false);
  ASSERT_NE(o, nullptr);
  v.setEmpty();
  EXPECT_EQ(v.getObjectInst(false), nullptr);
}

TEST_F(FvalTest, WithoutTheLaterLayersObjectsCannotBeBuilt) {
  withoutLaterLayers();
  fval v;
  EXPECT_THROW(v.getList(), VLODBCexception);
  try {
    v.getDefinition(false, false);
    FAIL();
  } catch (const VLODBCexception& e) {
    EXPECT_NE(std::string(e.what()).find("Unexpected error - no engine layer for fmtdef::fmtdef"),
              std::string::npos);
  }
  EXPECT_EQ(v.getList({.onlyIfData = true}), nullptr);  // nothing asked of the missing layer
}

TEST_F(FvalTest, HandleToInline) {
  memhandle h;
  h.setSize(8, 0);
  const int32_t seven = 7;
  std::memcpy(h.data(), &seven, 4);
  h.setUsed(4);
  fval v;
  v.setHandle(ftInteger, h, true, 0);
  EXPECT_EQ(v.getInteger(), 7);
  EXPECT_EQ(v.kind(), skInline);
  // A short handle never reads beyond its bytes.
  memhandle shortHandle;
  shortHandle.setSize(1, 0);
  shortHandle.data()[0] = 1;
  shortHandle.setUsed(1);
  v.setHandle(ftNumber, shortHandle, false, 0);
  v.handleToInline();
  EXPECT_EQ(v.kind(), skInline);
  EXPECT_EQ(shortHandle.used(), 1);  // borrowed: left alone
}

// The compact form keeps every scalar, null, typed empty and character value whole
// (type, subtype, character set and bytes), one after another in a block; values
// that hold an engine object have none.
TEST_F(FvalTest, CompactFormKeepsTheValueWhole) {
  const std::string longText(700, 'x');
  const std::function<void(fval&)> values[] = {
      [](fval& v) { v.setInteger(-123456); },
      [](fval& v) { v.setNumber(2.25, 2); },
      [](fval& v) { v.setNumber(1e300, 255); },
      [](fval& v) { v.setBoolean(boolFalse); },
      [](fval& v) { v.setDate(makeDate(1999, 12, 31), 7); },
      [](fval& v) { v.setItemCode(42); },
      [](fval& v) { v.setNull(ftInteger, 0); },
      [](fval& v) { v.setNull(ftChar, 3); },
      [](fval& v) { v.setTypeEmpty(ftDate, 4); },
      [](fval& v) { v.setEmptyString(2); },
      [](fval& v) { v.setChars(csAnsi, "Gr\xfc" "ber", 6, 1); },
      [&](fval& v) { v.setChars(csNative, longText.data(), static_cast<std::int32_t>(longText.size())); },
      [](fval& v) {
        memhandle h;
        h.setSize(3, 0);
        std::memcpy(h.data(), "\x00\x01\x02", 3);
        h.setUsed(3);
        v.setHandle(ftBinary, h, true, 0);
      },
  };
  std::vector<std::uint8_t> block;
  std::vector<std::unique_ptr<fval>> originals;
  for (const auto& make : values) {
    auto v = std::make_unique<fval>();
    make(*v);
    const std::size_t n = v->compactSize();
    ASSERT_GT(n, 0U);
    const std::size_t at = block.size();
    block.resize(at + n);
    v->writeCompact(block.data() + at);
    originals.push_back(std::move(v));
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < originals.size(); ++i) {
    SCOPED_TRACE(i);
    fval& original = *originals[i];
    fval back;
    back.setInteger(99);  // what the value held before is gone
    const std::size_t read = back.readCompact(block.data() + at);
    EXPECT_EQ(read, original.compactSize());
    at += read;
    EXPECT_EQ(back.type(), original.type());
    EXPECT_EQ(back.subtype(), original.subtype());
    EXPECT_EQ(back.rawCharset(), original.rawCharset());
    EXPECT_EQ(back.isNull(), original.isNull());
    EXPECT_EQ(back.isEmpty(), original.isEmpty());
    const std::uint8_t* a = nullptr;
    const std::uint8_t* b = nullptr;
    std::int32_t an = 0, bn = 0;
    original.charData(a, an);
    back.charData(b, bn);
    ASSERT_EQ(an, bn);
    if (an > 0) {
      EXPECT_EQ(std::memcmp(a, b, static_cast<std::size_t>(an)), 0);
    }
  }
  EXPECT_EQ(at, block.size());
  fval object;
  object.setList(new fakeList, true, false);
  EXPECT_EQ(object.compactSize(), 0U);
}

}  // namespace
