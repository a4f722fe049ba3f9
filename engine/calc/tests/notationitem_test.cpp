// Notation items: idents, parent liveness, ownership of the parent chain, attribute
// items, path text, tokens and resolution.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "engine/calc/attributetables.h"
#include "engine/calc/notationitem.h"
#include "engine/calc/notationtokens.h"

namespace {

using namespace notation;

// An item with a name of its own, as the name items of the parser have.
class namedItem : public notationItem {
public:
  // Returns a raw pointer, and the constructor is private, so an item can exist on the heap alone.
  // Whoever receives the pointer has to pass the item on as a child's parent or wrap it in an
  // itemOwned, because nothing owns it yet.
  static namedItem* make(std::string name, notationItem* parent) {
    return new namedItem(std::move(name), parent);
  }
  // Asks for both a separator before the name and quoting. That is what lets the path test see
  // "a.b" come out as //a.b// while "hidden one" stays bare.
  std::string itemName(bool& separator, bool& quote) const override {
    separator = true;
    quote = true;
    return name_;
  }

private:
  namedItem(std::string name, notationItem* parent)
      : notationItem(itemKind::name, parent, 0, {}), name_(std::move(name)) {}
  std::string name_;
};

TEST(NotationItem, IdentsAreFreshAndNeverZero) {
  // Starts with two items of the same kind and group, so nothing but the ident can tell them
  // apart. Zero has to stay unused as an ident.
  auto a = notationItem::make(itemKind::generic, nullptr, 0);
  auto b = notationItem::make(itemKind::generic, nullptr, 0);
  EXPECT_NE(a->ident(), 0u);
  EXPECT_NE(b->ident(), 0u);
  EXPECT_NE(a->ident(), b->ident());
}

TEST(NotationItem, DeletedParentWithReusedMemoryCountsAsAbsent) {
  // The parent is released into a raw pointer because the child built next takes over its
  // ownership. Keeping the owner here as well would free the parent twice.
  notationItem* parent = notationItem::make(itemKind::generic, nullptr, 5).release();
  auto child = notationItem::make(itemKind::generic, parent, 7);
  ASSERT_EQ(child->liveParent(), parent);
  // Read while the parent still lives; after its destructor has run, the ident can no longer be
  // asked for.
  const std::uint32_t oldIdent = parent->ident();
  // The parent dies elsewhere; an item of the same class is built in its memory.
  parent->~notationItem();
  // The destructor alone is enough to make the link count as absent. The memory is handed back
  // only after this check, so the answer doesn't depend on the block being reused.
  EXPECT_EQ(child->liveParent(), nullptr);
  ::operator delete(parent);
  // Same kind and same group as the dead parent, so the allocator may well hand out the same
  // block. The checks hold whether it does or not.
  notationItem* reused = notationItem::make(itemKind::generic, nullptr, 5).release();
  EXPECT_NE(reused->ident(), oldIdent);
  EXPECT_EQ(child->liveParent(), nullptr);  // same address or not: the ident differs
  EXPECT_TRUE(child->isUnbound());
  // Group 5 is also the stranger's group, so a walk that followed the stale link into reused
  // memory would find a match here instead of null.
  EXPECT_EQ(child->ancestorInGroups(5, 5), nullptr);
  child.reset();  // must not free the stranger
  // No child ever took this item over, so it has to be given up by hand.
  reused->release();
}

TEST(NotationItem, AnItemOwnsItsLiveParentChain) {
  notationItem* top = notationItem::make(itemKind::generic, nullptr, 60).release();
  notationItem* middle = notationItem::make(itemKind::generic, top, 64).release();
  // Liveness is asked with the pointer and the ident together, so both idents are saved before the
  // leaf takes the chain down with it.
  const std::uint32_t topIdent = top->ident();
  const std::uint32_t middleIdent = middle->ident();
  {
    auto leaf = notationItem::make(itemKind::generic, middle, 1);
    // The walk passes the middle item of group 64 and stops at 60; both bounds of the range belong
    // to it.
    EXPECT_EQ(leaf->ancestorInGroups(60, 60), top);
    // The search by kind begins at the item itself: the leaf is generic, so it is its own answer
    // and no parent is looked at.
    EXPECT_EQ(leaf->ancestorOfKind(itemKind::generic), leaf.get());
  }
  // The leaf's owner ended with the block above. Its parent and the parent's parent went with it,
  // though the leaf pointed at the middle item alone.
  EXPECT_FALSE(itemIsLive(top, topIdent));
  EXPECT_FALSE(itemIsLive(middle, middleIdent));
}

TEST(NotationItem, SetParentReleasesTheOldChain) {
  notationItem* oldTop = notationItem::make(itemKind::generic, nullptr, 60).release();
  notationItem* oldMid = notationItem::make(itemKind::generic, oldTop, 64).release();
  const auto oldTopIdent = oldTop->ident();
  auto leaf = notationItem::make(itemKind::generic, oldMid, 1);
  notationItem* fresh = notationItem::make(itemKind::generic, nullptr, 68).release();
  // Replacing the parent frees the old chain upwards as well: oldTop sits two levels above the
  // leaf and still dies with oldMid.
  leaf->setParent(fresh, true);
  EXPECT_FALSE(itemIsLive(oldTop, oldTopIdent));
  EXPECT_EQ(leaf->liveParent(), fresh);
  EXPECT_EQ(leaf->parentIdent(), fresh->ident());
}

TEST(NotationItem, CloneTakesTheGeneralTableAndTheFlags) {
  auto item = notationItem::make(itemKind::generic, nullptr, 151);
  item->setHidden(true);
  // An item made for group 151 starts with a table whose first entry is 45. The clone below keeps
  // the group but has 43 there, so group and table can't be assumed to match after cloning.
  EXPECT_EQ(item->table()[0], 45);
  auto copy = item->clone();
  EXPECT_EQ(copy->group(), 151);
  EXPECT_EQ(copy->table()[0], 43);
  EXPECT_TRUE(copy->hidden());
  EXPECT_FALSE(copy->namedByValue());
  // Cloning copies the single item and leaves the parent out, unlike duplicateChain, which copies
  // the ancestors too.
  EXPECT_EQ(copy->liveParent(), nullptr);
  EXPECT_NE(copy->ident(), item->ident());
}

TEST(NotationItem, DuplicateCopiesTheChain) {
  notationItem* top = notationItem::make(itemKind::generic, nullptr, 60).release();
  auto leaf = notationItem::make(itemKind::generic, top, 14);
  auto copy = leaf->duplicateChain();
  ASSERT_NE(copy->liveParent(), nullptr);
  // The copied parent must be a separate object: both leaves own their chains, and a shared parent
  // would be freed twice.
  EXPECT_NE(copy->liveParent(), top);
  EXPECT_EQ(copy->liveParent()->group(), 60);
  EXPECT_TRUE(copy->sameAs(*leaf));
  // Same kind and group as the leaf, but without a parent. The comparison has to fail, which shows
  // that sameAs takes the ancestors into account.
  auto other = notationItem::make(itemKind::generic, nullptr, 14);
  EXPECT_FALSE(other->sameAs(*leaf));
}

TEST(NotationItem, AttributeItemsFollowTheTable) {
  // An attribute item owns its parent, so each question gets a parent of its own.
  struct row {
    std::int16_t group;
    std::int32_t attribute;
    bool check;
    bool made;
  };
  // The pairs isolate one condition at a time. Attribute 60 under group 0 is refused with the
  // check and made without it; under group 26 the check passes 60 but refuses 1.
  for (const row r : {row{0, 830, true, true}, row{0, 60, true, false}, row{0, 60, false, true},
                      row{groupAnchoredAtRoot, 999, true, true}, row{350, 620, true, true},
                      row{26, 1, true, false}, row{26, 60, true, true}}) {
    SCOPED_TRACE(r.attribute);
    notationItem* parent = notationItem::make(itemKind::generic, nullptr, r.group).release();
    const std::uint32_t parentIdent = parent->ident();
    itemOwned child = parent->makeAttributeItem(r.attribute, r.check);
    EXPECT_EQ(static_cast<bool>(child), r.made);
    // A refused attribute leaves the parent with the caller, so it is released here. When a child
    // was made, the parent belongs to the child and must not be released again.
    if (!child) {
      parent->release();
      continue;
    }
    EXPECT_EQ(child->group(), r.attribute);
    EXPECT_EQ(child->liveParent(), parent);
    child.reset();
    EXPECT_FALSE(itemIsLive(parent, parentIdent));
  }
}

TEST(NotationItem, ResolvedByGroup) {
  struct row {
    itemKind kind;
    std::int16_t group;
    bool resolved;
  };
  // Group 77 appears twice: a generic item of that group is unresolved and a variable item is
  // resolved, so the kind can outweigh the group.
  for (const row r : {row{itemKind::generic, 13, false}, row{itemKind::generic, 77, false},
                      row{itemKind::variable, 77, true}, row{itemKind::generic, 5, true}}) {
    SCOPED_TRACE(r.group);
    auto item = notationItem::make(r.kind, nullptr, r.group);
    EXPECT_EQ(item->isResolved(), r.resolved);
  }
}

TEST(NotationItem, PathTextLeavesHiddenItemsOutUnlessForced) {
  auto* a = namedItem::make("school", nullptr);
  auto* b = namedItem::make("hidden one", a);
  b->setHidden(true);
  // Only the last item gets an owner; it holds b, which in turn holds a. The path is printed from
  // the top, a first.
  itemOwned c(namedItem::make("a.b", b));
  std::string text;
  c->evalPath(text, false, true);
  // The hidden item takes its separator with it, so a single point stands between the two
  // remaining names. The last name is quoted because it contains a point itself.
  EXPECT_EQ(text, "school.//a.b//");
  // The string still holds the first result here; the exact match below shows that evalPath
  // replaces the text and does not append to it.
  c->evalPath(text, true, true);
  EXPECT_EQ(text, "school.hidden one.//a.b//");
}

TEST(NotationItem, TokensRoundTripThroughTheReader) {
  notationItem* root = notationItem::make(itemKind::generic, nullptr, 60).release();
  auto* name = namedItem::make("pupils", root);
  name->setHidden(true);
  itemOwned attribute(notationItem::make(itemKind::generic, name, 830).release());
  std::int32_t length = 0;
  // A null buffer measures: nothing is written, and length receives the size needed. The second
  // call then gets a buffer of exactly that size and has to report the same number.
  ASSERT_TRUE(attribute->toTokens(nullptr, 1000, length));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  std::int32_t written = 0;
  ASSERT_TRUE(attribute->toTokens(bytes.data(), length, written));
  EXPECT_EQ(written, length);
  EXPECT_EQ(attribute->diskLength(), length);
  std::vector<decodedToken> tokens;
  std::int32_t position = 0;
  ASSERT_EQ(readPath(bytes.data(), position, length, tokens), decodeOutcome::done);
  // Tokens come root first, so the item that toTokens was called on is the last of the three.
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].kind, tokenKind::attribute);
  EXPECT_EQ(tokens[0].data, std::vector<std::uint8_t>{60});
  EXPECT_EQ(tokens[1].kind, tokenKind::name);
  // The hidden mark set on the name item arrives as flagA of its token.
  EXPECT_TRUE(tokens[1].flagA);
  EXPECT_EQ(std::string(tokens[1].data.begin(), tokens[1].data.end()), "pupils");
  // Attribute numbers are stored high byte first in as few bytes as they need: 0x033E is 3 * 256 +
  // 62 = 830, while 60 above fits in one byte.
  EXPECT_EQ(tokens[2].data, (std::vector<std::uint8_t>{0x03, 0x3E}));
  std::int32_t small = 0;
  // The limit counts when measuring too. The six letters of "pupils" and the other tokens can't
  // fit in 8 bytes, so the call fails although no buffer is involved.
  EXPECT_FALSE(attribute->toTokens(nullptr, 8, small));
}

TEST(NotationItem, ResolutionAnchorsAtTheCurrentRoot) {
  auto root = notationItem::make(itemKind::root, nullptr, 60);
  // The current root is shared state outside this test, so the former one is kept and put back at
  // the end, before the local root is destroyed.
  notationItem* previous = notationItem::setCurrentRoot(root.get());
  notationItem* anchor = notationItem::make(itemKind::generic, nullptr, groupAnchoredAtRoot).release();
  auto leaf = notationItem::make(itemKind::generic, anchor, 14);
  itemOwned resolved;
  // Starts at -1 so that the 0 expected below proves the call wrote the error.
  std::int32_t error = -1;
  std::string name;
  ASSERT_TRUE(leaf->resolveChain(resolved, error, name));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(resolved->group(), 14);
  ASSERT_NE(resolved->liveParent(), nullptr);
  EXPECT_EQ(resolved->liveParent()->itemClass(), itemKind::root);
  // The resolved chain owns its ancestors, so it needs a root of its own; the local owner still
  // holds the original.
  EXPECT_NE(resolved->liveParent(), root.get());  // a copy of the root
  notationItem::setCurrentRoot(previous);
}

TEST(NotationItem, AnAttributeOutsideTheTableFailsWith834) {
  notationItem* top = notationItem::make(itemKind::generic, nullptr, 0).release();
  auto leaf = notationItem::make(itemKind::generic, top, 620);  // 620 only under group 350
  itemOwned resolved;
  // Error and name start with values other than the expected ones, so both checks show that the
  // failing call really sets them.
  std::int32_t error = 0;
  std::string name = "x";
  EXPECT_FALSE(leaf->resolveChain(resolved, error, name));
  EXPECT_EQ(error, errNotAnAttribute);
  EXPECT_EQ(name, "");  // the driver has no attribute names
  ASSERT_TRUE(resolved);
  // A failed resolution still hands back the part it reached, here the group 0 item above the
  // refused attribute. buildPath on the same leaf gives null instead.
  EXPECT_EQ(resolved->group(), 0);
  EXPECT_EQ(leaf->buildPath(), nullptr);
}

}  // namespace
