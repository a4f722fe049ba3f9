// Attribute dispatch: the attributes every notation item shares (the common run of
// the attribute tables) and the walks over an item's members.
//
// Numbers given to value1: an outer number, an attribute number and a sub-attribute
// number. When the sub-attribute is 0 they are shifted at most twice while it stays 0
// (the sub-attribute takes the attribute, the attribute the outer number, the outer
// number this item's group): then the sub-attribute is the attribute asked, the
// attribute the attribute item it is asked of and the outer number the item's group.
//
// Members: attribute 42 of the owner gives the first member as an item reference,
// attribute 47 asked with the current member as its single parameter the next; the
// walk ends at a null reference, at an orphan, or after maxMembers members (reported
// by the count stopping there).
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "engine/context/curcontext.h"
#include "engine/base/enginetexts.h"
#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/ftyp.h"
#include "engine/base/fval.h"
#include "engine/base/memory.h"
#include "engine/base/shortstr.h"
#include "engine/base/strutil.h"
#include "engine/store/lsttype.h"
#include "engine/calc/attributetables.h"
#include "engine/calc/evalcontext.h"
#include "engine/calc/notationitem.h"

namespace notation {

namespace {

constexpr std::int32_t typeItemRef = 33;
constexpr std::int32_t typeList = 29;
constexpr std::int32_t attrFirstMember = 42;
constexpr std::int32_t attrNextMember = 47;
constexpr std::int32_t maxMembers = 1000000;
constexpr std::int32_t typeItemCode = 35;
constexpr std::int32_t typeCharacter = 21;
constexpr std::int32_t attrListNew = 50;
constexpr std::int32_t attrListAdd = 51;
constexpr std::int32_t attrListInsert = 52;
constexpr std::int32_t attrMemberCount = 53;
constexpr int txtMethodParameters = 25999;
constexpr std::int32_t groupNoMethodParameters = 624;
// A class or code packed into one byte cannot hold 999, so 127 stands for it; methodAttribute
// expands it.
constexpr std::int32_t byteCountsAs999 = 127;

// The list that parameter 1 names: an evaluated list value, or the list held by the
// field a reference parameter names. Null when it is not a list.
lsttype* namedList(evalContext& context) {
  // An evaluated parameter decides alone: if its value is not a list the answer is null, and the
  // reference route below is not tried.
  if (const fval* value = context.evaluatedParameter(1))
    return dynamic_cast<lsttype*>(value->heldList());
  fref ref;
  // The field lookup needs a reference with a group and a current channel, so both are checked
  // before it.
  if (!context.parameterItemRef(1, ref) || ref.rawGroup() == 0 || currentChannel() == nullptr)
    return nullptr;
  fval* field = curFieldValuePointer(ref, true);
  return field == nullptr ? nullptr : dynamic_cast<lsttype*>(field->heldList());
}

void setNullRef(fval& result) { result.setNull(typeItemRef, 0); }

void setText(fval& result, const std::string& text) {
  if (text.empty()) {
    result.setEmptyString();
    return;
  }
  // Cut to 255 bytes, which also shortens long help texts and paths.
  result.setChars(1, text.data(), static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 255)));
}

// The owner (parent) of the nearest item of group g from the start item.
notationItem* ownerOfNearest(evalContext& context, std::int32_t g) {
  // The start item is the one the evaluation began at, before evalAttributeWith climbed. For
  // attribute 13 asked through an item of group 13, the nearest such item is the attribute item
  // itself and its parent is the owner wanted.
  notationItem* start = context.startItem();
  if (start == nullptr) return nullptr;
  notationItem* nearest = start->ancestorInGroups(g, g);
  return nearest == nullptr ? nullptr : nearest->liveParent();
}

// The member after `current` (none: the first); null at the end of the walk.
itemOwned nextMember(notationItem& owner, const fval* current) {
  // A context of its own keeps the walk from disturbing the parameters and start item of the
  // caller's context.
  evalContext ctx(&owner);
  fval v;
  if (current == nullptr) {
    owner.evalAttributeWith(attrFirstMember, 0, 0, ctx, v);
  } else {
    ctx.setSingleParameter(*current);
    owner.evalAttributeWith(attrNextMember, 0, 0, ctx, v);
  }
  tqiItem* held = v.heldItem();
  if (held == nullptr) return nullptr;
  // The item is duplicated because v and what it holds end with this function, while the caller
  // keeps the member for the next step.
  auto* item = dynamic_cast<notationItem*>(held->duplicate());
  if (item == nullptr) return nullptr;
  itemOwned member(item);
  if (member->isOrphan()) return nullptr;
  return member;
}

// Walks the members of `owner`, calling visit(member) for each until it answers false.
template <class Visit>
void walkMembers(notationItem& owner, Visit visit) {
  itemOwned member = nextMember(owner, nullptr);
  // The limit also ends a walk whose members link back into a ring.
  for (std::int32_t n = 0; member && n < maxMembers; ++n) {
    // Tested before the next member is fetched, so a visitor that stops the walk costs no further
    // evaluation.
    if (!visit(*member)) break;
    fval current;
    // The reference only borrows the member. The next one is fetched while the current still
    // exists, and the borrowed reference is emptied before the assignment below destroys the item
    // it points to.
    current.setItemRef(member.get(), false);
    itemOwned next = nextMember(owner, &current);
    current.setEmpty();
    member = std::move(next);
  }
}

}  // namespace

void notationItem::value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
                          evalContext& context, fval& result) {
  attributeSwitch(outer, attribute, subattribute, context, result);
}

// Climbs from an attribute item to the item that can answer, turning the groups passed on the way
// into the three numbers. A generic item of group 1 under a generic item of group 7, asked with 0,
// 0, 0, reaches the item above both as value1(7, 1, 0). The climb ends at a non-generic item, at
// group 0, at an item without a parent, once the sub-attribute is filled, or after maxChainDepth
// steps.
void notationItem::evalAttributeWith(std::int32_t outer, std::int32_t attribute,
                                     std::int32_t subattribute, evalContext& context,
                                     fval& result) {
  notationItem* item = this;
  for (int depth = 0; depth < maxChainDepth; ++depth) {
    notationItem* parent = item->liveParent();
    if (item->group() == 0 || item->itemClass() != itemKind::generic || parent == nullptr ||
        subattribute != 0)
      break;
    const std::int16_t left = item->group();
    item = parent;
    // An item of this group is stepped over: the climb goes on to its parent, but its number does
    // not enter the three.
    if (left != groupVariableAttribute) {
      subattribute = attribute;
      attribute = outer;
      outer = left;
    }
    // Tested after the shift, so the stopping group still contributes its own number.
    if (left == groupStopsShift) break;
  }
  notationItem* previous = context.startItem();
  // Set to the item originally asked, not the one climbed to, because ownerOfNearest searches
  // upwards from it. The previous start item is put back so that an evaluation nested in another
  // leaves the outer one's start item intact.
  context.setStartItem(this);
  item->value1(outer, attribute, subattribute, context, result);
  context.setStartItem(previous);
}

void notationItem::attributeSwitch(std::int32_t outer, std::int32_t attribute,
                                   std::int32_t subattribute, evalContext& context, fval& result) {
  // With group G, the numbers (7, 1, 0) become sub-attribute 1, attribute 7, outer G, which asks
  // for the name of attribute 7. A plain (13, 0, 0) takes both shifts and becomes sub-attribute 13
  // with G as attribute and outer number.
  for (int i = 0; i < 2 && subattribute == 0; ++i) {
    subattribute = attribute;
    attribute = outer;
    outer = group();
  }
  switch (subattribute) {
    case 1:
      setText(result, attribute == 0 ? std::string() : attributeName(attribute));
      return;
    case 2:
      setText(result, attribute == 0 ? std::string() : attributeHelp(attribute));
      return;
    case 3:
      if (notationItem* owner = ownerOfNearest(context, 3)) {
        std::string path;
        owner->evalPath(path, true, false);
        setText(result, path);
      }
      return;
    case 4:
    case 5:
    case 6: {
      const attributeTypeInfo info = attributeTypeOf(attribute);
      // Without a type triple, 4, 5 and 6 all answer the attribute's class instead.
      if (!info.hasTriple) {
        result.setInteger(attributeClass(attribute));
        return;
      }
      result.setInteger(subattribute == 4   ? info.type
                        : subattribute == 5 ? info.subtype
                                            : info.length);
      return;
    }
    case 7:
      result.setInteger(attributeClass(attribute));
      return;
    case 8:
      result.setInteger(attributeCode(attribute));
      return;
    case 9:
    case 10:
    case 16:
    case 25:
    case 31:
    case 49:
      result.setInteger(0);
      return;
    case 11:
      // Attribute 9 answers with the value of attribute 10, asked of this item in a fresh context.
      if (attribute == 9) {
        evalContext ctx(this);
        evalAttributeWith(10, 0, 0, ctx, result);
      } else if (attribute == 16 || attribute == 17 || attribute == 24 || attribute == 25 ||
                 attribute == 31 || (attribute >= 40 && attribute <= 49) || attribute == 830) {
        result.setInteger(0);
      } else if (attribute >= 50 && attribute <= 53) {
        // Both calls end up asking 11 of attribute 42: the first passes (42, 11, 0), which one
        // shift turns into sub-attribute 11 and attribute 42. Since 42 lies in 40 to 49, the
        // answer here is 0.
        if (outer == group()) attributeSwitch(attrFirstMember, 11, 0, context, result);
        else attributeSwitch(outer, attrFirstMember, 11, context, result);
      } else {
        result.setInteger(1);
      }
      return;
    case 12:
      result.setInteger(isContainerAttribute(attribute) ? 1 : 0);
      return;
    case 13:
      if (notationItem* owner = ownerOfNearest(context, 13)) {
        result.setItemRef(owner, false);
        result.makeOwned();
      } else {
        setNullRef(result);
      }
      return;
    case 14:
      // Word 0 of a table is its entry count. Without an owner the result keeps what the caller
      // passed in, unlike 13, which answers a null reference.
      if (notationItem* owner = ownerOfNearest(context, 14)) result.setInteger(owner->table()[0]);
      return;
    case 15: {
      const std::int32_t n = context.parameterInteger(1);
      notationItem* owner = ownerOfNearest(context, 15);
      // Entries count from 1 because word 0 holds the count, so n can index the table directly
      // once it is within 1 to the count.
      if (owner != nullptr && n >= 1 && n <= owner->table()[0]) {
        // The new attribute item hangs under a copy of the owner's chain, so the returned
        // reference owns its whole chain and does not lean on the live items.
        itemOwned copy = owner->duplicateChain();
        itemOwned attributeItem =
            make(itemKind::generic, copy.get(), owner->table()[static_cast<std::size_t>(n)]);
        (void)copy.release();  // owned through the attribute item's parent link
        result.setItemRef(attributeItem.release(), true);
      } else {
        setNullRef(result);
      }
      return;
    }
    case 17: {
      notationItem* owner = ownerOfNearest(context, 17);
      // The owner is answered only for parameter 0; other numbers give a null reference.
      if (owner != nullptr && context.parameterInteger(1) == 0) {
        result.setItemRef(owner, false);
        result.makeOwned();
      } else {
        setNullRef(result);
      }
      return;
    }
    case 18:
    case 19:
    case 20:
    case 21:
    case 23:
    case 28:
      // An item with a group is first asked again through a copy whose group is 0. On that copy
      // the shift of (18, 0, 0) leaves attribute and outer number 0, so the next branch passes the
      // question to the parent. An item without a parent ends it with a null reference.
      if (outer != 0 || attribute != 0) {
        itemOwned copy = duplicateChain();
        copy->setGroup(0);
        evalContext ctx(copy.get());
        copy->evalAttributeWith(subattribute, 0, 0, ctx, result);
      } else if (notationItem* parent = liveParent()) {
        evalContext ctx(parent);
        parent->evalAttributeWith(subattribute, 0, 0, ctx, result);
      } else {
        setNullRef(result);
      }
      return;
    case 24:
    case 40:
    case 41:
    case 42:
    case 43:
    case 44:
    case 45:
    case 46:
    case 47:
    case 48:
    case 830:
      setNullRef(result);
      return;
    case 26:
      result.setInteger(1);
      return;
    case 50:
    case 51:
    case 52:
    case 53:
      // Looks for the item of the very group asked, 50 to 53, whose parent holds the members.
      // Without one, 50 answers an empty list and the others 0.
      if (notationItem* owner = ownerOfNearest(context, subattribute)) {
        owner->listMembers(subattribute, context, result);
      } else if (subattribute == 50) {
        result.setTypeEmpty(typeList, 0);
      } else {
        result.setInteger(0);
      }
      return;
    case 54:
      if (notationItem* owner = ownerOfNearest(context, 54)) owner->sendToMembers(context, result);
      else result.setInteger(0);
      return;
    default:
      result.setEmptyString();
      return;
  }
}

void notationItem::listMembers(std::int32_t attribute, evalContext& context, fval& result) {
  // Nothing stores the count, so the whole member chain is walked each time, up to maxMembers.
  if (attribute == attrMemberCount) {
    std::int32_t count = 0;
    walkMembers(*this, [&count](notationItem&) {
      ++count;
      return true;
    });
    result.setInteger(count);
    return;
  }
  memPtr<lsttype> made;
  lsttype* list = nullptr;
  // Number of the first parameter that gives a column. A new list starts at 1; adding starts at 2,
  // after the list; inserting starts at 3, after the list and the line number.
  std::int32_t firstColumn = 1;
  std::int32_t line = 0;  // 52: the line to insert at
  if (attribute == attrListNew) {
    errnum status = 0;
    made = memPtr<lsttype>(memNew<lsttype>(listVariable, status));
    // A list whose construction reported an error is dropped at once, and the caller gets an empty
    // list value.
    if (status != 0) made.reset();
    if (!made) {
      result.setTypeEmpty(typeList, 0);
      return;
    }
    list = made.get();
  } else {
    list = namedList(context);
    if (list == nullptr) {
      result.setInteger(0);
      return;
    }
    firstColumn = attribute == attrListAdd ? 2 : 3;
    if (attribute == attrListInsert) line = std::max(context.parameterInteger(2), 1);
  }
  // Inserting with 5 parameters gives 5 - 3 + 1 = 3 columns; too few parameters give 0, not a
  // negative count.
  std::int32_t columns = std::max(context.parameterCount() - firstColumn + 1, 0);
  // An existing list keeps its columns, so parameters beyond them are ignored.
  if (attribute != attrListNew) columns = std::min(columns, list->colcount());
  bool first = true;
  walkMembers(*this, [&](notationItem& member) {
    // Column types are known only once the parameters have been evaluated for a member, so the
    // first member defines them. An owner without members therefore yields a list without columns.
    // The first member's parameters are evaluated twice, here for the type and below for the
    // value, so an expression with side effects runs twice for it.
    if (first && attribute == attrListNew) {
      for (std::int32_t k = 0; k < columns; ++k) {
        fval v;
        (void)context.parameterValueFor(&member, firstColumn + k, v);
        ftyp type;
        // Item codes become character columns of subtype 0.
        type.type = v.type() == typeItemCode ? typeCharacter : v.type();
        type.subtype = v.type() == typeItemCode ? 0 : v.subtype();
        if (type.type == typeCharacter) {
          const std::uint8_t* data = nullptr;
          std::int32_t length = 0;
          std::uint8_t charset = 0;
          v.getText(data, length, charset);
          // A character column takes its length from the first member's text.
          type.length = length;
        }
        shortstr name(255, csNative);
        int column = 0;
        list->addcolumn(column, nullptr, type, nullptr, &name, false).ignore();
      }
    }
    first = false;
    std::int32_t added = 0;
    const errnum e = attribute == attrListInsert ? list->insertline(line, nullptr, 0, added)
                                                 : list->addline(added);
    // A line that cannot be added ends the walk. Lines added before it stay, and adding or
    // inserting still answers 1.
    if (e != 0 || added < 1) return false;
    // Moves on by one so that members keep their order: inserting at 3 puts them at 3, 4, 5 and so
    // on.
    if (attribute == attrListInsert) ++line;
    list->setlineno(added).ignore();
    for (std::int32_t k = 0; k < columns; ++k) {
      fval v;
      (void)context.parameterValueFor(&member, firstColumn + k, v);
      list->setcellvalue(added, static_cast<int>(k + 1), v);
    }
    return true;
  });
  // Ownership of the new list passes to the result, which is why made gives it up here.
  if (attribute == attrListNew) result.setList(made.release(), true, false);
  else result.setInteger(1);
}

void notationItem::methodAttribute(std::int32_t subtype, std::int32_t classWord,
                                   std::int32_t callable, std::int32_t helpAttribute,
                                   std::int32_t outer, std::int32_t attribute,
                                   std::int32_t subattribute, evalContext& context, fval& result) {
  // Shifted here as well, since the tests below need the final numbers. Once the sub-attribute is
  // filled, the same loop in attributeSwitch does nothing.
  for (int i = 0; i < 2 && subattribute == 0; ++i) {
    subattribute = attribute;
    attribute = outer;
    outer = group();
  }
  const bool isMethod = attribute >= 40 && attribute <= 49;
  const bool classified =
      attribute == 44 || attribute == 45 || attribute == 46 || attribute == 55 || attribute == 56;
  if (subattribute == 2 && isMethod && helpAttribute != 0) {
    std::string help = attributeHelp(helpAttribute);
    // Methods 45 and 46 take extra leading parameters, whose shared text is put right after the
    // opening bracket; outer group 624 is left out of this.
    if ((attribute == 45 || attribute == 46) && outer != groupNoMethodParameters) {
      const std::size_t open = help.find('(');
      const std::size_t close = help.find(')', open == std::string::npos ? 0 : open);
      if (open != std::string::npos && close != std::string::npos) {
        std::string insert = engineText(txtMethodParameters);
        // The separator is needed only if parameters follow: "(a)" becomes "(" + text + separator
        // + "a)", while "()" becomes "(" + text + ")".
        if (close > open + 1) insert.push_back(static_cast<char>(separators().third));
        help.insert(open + 1, insert);
      }
    }
    setText(result, help);
    return;
  }
  // The range ends at 48, so 49 is answered by attributeSwitch although it counts as a method
  // above.
  if ((subattribute == 4 || subattribute == 5 || subattribute == 6) &&
      (attribute == 0 || (attribute >= 40 && attribute <= 48))) {
    result.setInteger(subattribute == 4   ? typeItemRef
                      : subattribute == 5 ? (attribute == 0 ? 0 : subtype)
                                          : 0);
    return;
  }
  if ((subattribute == 7 || subattribute == 8) && classified) {
    std::int32_t word = classWord;
    // Above 255 the word packs two bytes, class low and code high: 513 is 2 * 256 + 1, so 7 gives
    // 1 and 8 gives 2. A word up to 255 serves as both.
    if (word > 255) word = subattribute == 7 ? (word & 0xff) : ((word >> 8) & 0xff);
    if (word == byteCountsAs999) word = 999;
    // Added after the 127 test, so a stored 126 answers 127 here and is not taken for 999.
    if (attribute == 45 || attribute == 46) ++word;
    result.setInteger(word);
    return;
  }
  if (subattribute == 11 && (isMethod || attribute == 55 || attribute == 56)) {
    // Only the low byte answers the question; higher bits of the word are masked off.
    result.setInteger(callable & 0xff);
    return;
  }
  attributeSwitch(outer, attribute, subattribute, context, result);
}

void notationItem::sendToMembers(evalContext& context, fval& result) {
  std::int32_t count = 0;
  // Without parameters there is nothing to send, so no member is visited and the count is 0.
  if (context.parameterCount() >= 1) {
    walkMembers(*this, [&](notationItem& member) {
      if (context.parameterCount() >= 2) {
        fval keep;
        (void)context.parameterValueFor(&member, 2, keep);
        bool ok = false;
        // A zero condition skips this member without counting it; answering true keeps the walk
        // going.
        if (keep.toInteger(ok) == 0) return true;
      }
      fval discarded;
      (void)context.parameterValueFor(&member, 1, discarded);
      // Counts the members the message was evaluated for, whatever that evaluation returned.
      ++count;
      return true;
    });
  }
  result.setInteger(count);
}

}  // namespace notation
