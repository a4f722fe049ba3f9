// The notation item: one link of an item path. A chain of items, each pointing to its
// parent, runs from a root item down to the item that a calculation or a field
// reference names; the parser builds such chains, the evaluator walks them, and the
// token writer stores them (notationtokens.h).
//
// Fields: kind (the item's class), ident (from the process-wide counter of tqiItem),
// attribute table (attributetables.h), parent and the parent's ident when attached,
// group (for a generic item: the number of the attribute it names), and the hidden
// and named-by-value flags (the token's flags A and B).
//
// Parent liveness: a parent counts only while the liveness registry holds a whole
// item at its address and its current ident equals the ident remembered when it was
// attached. A parent deleted elsewhere (and its memory reused) is thus never touched
// again. Every walk up a chain stops at the first parent that is not live.
//
// Ownership: an item owns its live parent chain; releasing an item releases that
// chain. A parent that is no longer live is forgotten, never freed.
//
// Generic items (kind 0) are built here; the other item classes derive from this one
// and replace the virtual operations they answer differently.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/base/engineobjects.h"

class fval;
class fref;
struct ftyp;

namespace notation {

class evalContext;

// What the caller of an attribute evaluation gives besides the numbers: the field
// reference the item was reached through (not owned; null: none), the wanted type
// (127: as it comes) and length, the flag byte, and the parameters: a packed item list
// of `parameterLength` bytes, or a single value (parameter count -1); both borrowed for
// the call.
struct attributeRequest {
  const fref* reference = nullptr;
  std::int32_t wantedType = 127;
  std::int16_t wantedLength = 255;
  std::uint8_t flags = 1;
  const fval* single = nullptr;
  const std::uint8_t* parameters = nullptr;
  std::int32_t parameterLength = 0;
};

// Item classes by their kind number.
enum class itemKind : std::int32_t {
  generic = 0,
  root = 1,
  name = 4,
  number = 5,
  calculatedName = 6,
  parameters = 7,
  value = 8,
  variable = 26,
  listColumn = 27,
  listCell = 28,
  dataFile = 30,
  customAttribute = 53,
  listLine = 57,
};

// Group numbers with a meaning of their own to the base item.
inline constexpr std::int16_t groupAnchoredAtRoot = 13;
inline constexpr std::int16_t groupVariableAttribute = 26;
inline constexpr std::int16_t groupStopsShift = 27;

// Error numbers of path resolution.
inline constexpr std::int32_t errNotAnAttribute = 834;
// The text of a failed resolution's report: '$' marks for the path, the name and the
// error's text.
inline constexpr int txtPathError = 25207;
// The attributes the value operations ask: the value itself is attribute 0, an
// assignment attribute 9, the type attributes 4, 5 and 6.
inline constexpr std::int32_t attrAssign = 9;
inline constexpr std::int32_t attrType = 4;
inline constexpr std::int32_t attrSubtype = 5;
inline constexpr std::int32_t attrLength = 6;
// Groups that the data-file walks know: 60 (the root's list of items) and 65 (the
// current data file of the current context).
inline constexpr std::int16_t groupRootItems = 60;
inline constexpr std::int16_t groupCurrentDataFile = 65;

class notationItem;
using itemOwned = engineOwned<notationItem>;

class notationItem : public tqiItem {
public:
  // A new generic item; `table` empty takes attributeTable(group) (prepared first).
  // Raises the out-of-memory error when it cannot be made.
  [[nodiscard]] static itemOwned make(itemKind kind, notationItem* parent, std::int16_t group,
                                      std::span<std::int16_t> table = {});
  ~notationItem() override;

  // engineObject
  void release() noexcept override;
  tqiItem* duplicate() override;

  // tqiItem (the value layer's questions)
  int kind() const override { return static_cast<int>(kind_); }
  bool isUnbound() const override;
  bool isOrphan() const override;
  bool sameAs(const tqiItem& other) const override;
  bool toTokens(std::uint8_t* out, std::int32_t capacity, std::int32_t& length) const override;
  bool fieldRef(fref& ref, int checkValid, int checkChain, int excludeSpecial) override;
  dmfile* dataFileOf() const override;
  bool listOf(engineList*& list, std::int32_t& line, std::int32_t& column) override;
  engineList* pathList() const override;
  bool checkUpChain() const override;
  tqiItem* buildPath() const override;

  // Fields.
  itemKind itemClass() const { return kind_; }
  std::int16_t group() const { return group_; }
  void setGroup(std::int16_t group) { group_ = group; }
  bool hidden() const { return hidden_; }
  void setHidden(bool on) { hidden_ = on; }
  bool namedByValue() const { return namedByValue_; }
  void setNamedByValue(bool on) { namedByValue_ = on; }
  std::span<const std::int16_t> table() const { return table_; }

  // The parent while it is live, else null.
  [[nodiscard]] notationItem* liveParent() const;
  // The ident remembered with the parent (0 without one).
  std::uint32_t parentIdent() const { return parentIdent_; }

  // Sets the parent (none: null). No change when it is the same; with `releaseOld`
  // and a live old parent, the old chain from the old parent up to (not including)
  // the new parent is released first.
  void setParent(notationItem* parent, bool releaseOld);
  // From `start` upwards until this item or the chain's end: each item is cut from
  // its parent and released; the walk goes on only through live parents.
  void releaseChain(notationItem* start);

  // A new generic item of the same kind and group with the general table, no
  // parent, a fresh ident and both flags.
  [[nodiscard]] virtual itemOwned clone() const;
  // A deep copy: clone, with a duplicate of the live parent as its parent.
  [[nodiscard]] itemOwned duplicateChain() const;

  // Slot 4: true means any attribute number is accepted.
  [[nodiscard]] virtual bool hasCustomAttributes() const { return false; }
  // Slot 6: a generic item naming `attribute` with this item as parent. As every
  // item, the new one owns its live parent chain: releasing it releases this item.
  [[nodiscard]] virtual itemOwned makeAttributeItem1(std::int32_t attribute);
  // The attribute item, or null when the number is not in this item's table
  // (unless `check` is off, the group is 13 or the item takes any number).
  [[nodiscard]] itemOwned makeAttributeItem(std::int32_t attribute, bool check);

  // Slot 7: the item's text in a path. `separator`: a path puts the notation
  // separator before it; `quote`: the text is to be quoted as a notation name.
  virtual std::string itemName(bool& separator, bool& quote) const;
  // Slot 8: whether the item can be evaluated without data.
  [[nodiscard]] virtual bool isResolved() const;
  // Slot 10: appends this item's notation token at `position`.
  [[nodiscard]] virtual bool writeTokens(std::int32_t capacity, std::uint8_t* buffer,
                                         std::int32_t& position) const;
  // Slot 9: one step of path resolution (see resolveChain). Null with `error` and
  // `name` set when the step fails.
  [[nodiscard]] virtual itemOwned findChild(itemOwned resolved, std::int32_t& error,
                                            std::string& name) const;

  // This item or the nearest live ancestor whose group lies in low..high.
  [[nodiscard]] notationItem* ancestorInGroups(std::int32_t low, std::int32_t high);
  [[nodiscard]] notationItem* ancestorOfKind(itemKind kind);
  // Whether a variable item (group 26) is met walking up through live parents.
  [[nodiscard]] bool isBelowVariable() const;

  // Resolves the chain down to this item. True with the resolved item; false with a
  // blank item in its place and the error number and name of the failing step.
  [[nodiscard]] bool resolveChain(itemOwned& out, std::int32_t& error, std::string& name) const;
  // resolveChain; a failure with an error number of 100 or more is, with `report`,
  // passed to the engine's non-fatal error notification with the text of
  // pathErrorText. Whether the resolution succeeded.
  [[nodiscard]] bool buildPath(itemOwned& out, bool report) const;
  // Text 25207 with its '$' marks filled in order with the path text of this chain,
  // the failing name and the text of the error number.
  [[nodiscard]] std::string pathErrorText(const std::string& name, std::int32_t error) const;

  // The attribute walk of evalAttributeWith for a caller without a context: a context
  // is built for the item reached from the request.
  void evalAttribute(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
                     const attributeRequest& request, fval& result);
  // The value of the item: attribute 0 of this item when its chain can be evaluated
  // without data, else of its resolved copy (a failed resolution gives an empty
  // character value); converted to the wanted type and length unless that is 127.
  void evalRef(const attributeRequest& request, fval& result);
  // Assigns `value` through attribute 9 (the value as its single parameter).
  void assign(const fref* reference, const fval& value, std::uint8_t flags);
  // The type of the item's value: attributes 4, 5 and 6 folded into `out`, which
  // starts as character. `className` receives an object's class name.
  void typeOf(const fref* reference, ftyp& out, std::string& className, std::uint8_t flags);

  // The data file that this item's chain names: a data-file item whose file is still
  // open on the current channel; null at the chain's end (or when the file is closed).
  [[nodiscard]] dmfile* chainDataFile() const;
  // Makes sure the chain above this item names `file`: walks up from the parent over
  // items of groups other than 60 and 65; unless a data-file item for the file is met,
  // a new one is inserted above the last item walked.
  void attachDataFile(dmfile* file);

  // The path text: parents first, joined by the notation separator; hidden items are
  // left out unless `force`. `clear` starts from an empty text. Names that are not
  // plain are quoted (an empty name prints as the quotes alone).
  void evalPath(std::string& result, bool force, bool clear) const;
  // evalPath from an empty text, with the first name printed quoted even when it is
  // plain: the form a calculation needs when that name alone would read as a function
  // or a variable.
  [[nodiscard]] std::string pathWithFirstNameQuoted() const;
  // The item's own name, quoted as a notation name when asked and slot 7 says so.
  std::string evalText(bool quote) const;

  // Slot 5: the attribute evaluator; the base forwards to attributeSwitch.
  virtual void value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
                      evalContext& context, fval& result);
  // The attributes every item shares (attributedispatch.cpp).
  void attributeSwitch(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
                       evalContext& context, fval& result);
  // The walk that lets subattribute of attribute of outer of an item be answered by
  // the item: up through generic items while subattribute is 0, then slot 5 of the
  // item reached with `context` (its start item set to this item).
  void evalAttributeWith(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
                         evalContext& context, fval& result);
  // The members of this item as a list: 50 a new list with one column per parameter,
  // 51 lines added to the list that parameter 1 names, 52 lines inserted into it from
  // the line parameter 2 gives; each line holds the column parameters evaluated for
  // one member. 53 the number of members.
  void listMembers(std::int32_t attribute, evalContext& context, fval& result);
  // Attribute 54: counts the members; with two or more parameters, parameter 2 as an
  // integer skips a member when it is 0.
  void sendToMembers(evalContext& context, fval& result);

  // The answers about a method of the list and variable method executor: its help
  // text (c 2), its type as an item reference of `subtype` (c 4 to 6), class and code
  // from `classWord` (c 7, 8), whether it can be called (c 11); else attributeSwitch.
  void methodAttribute(std::int32_t subtype, std::int32_t classWord, std::int32_t callable,
                       std::int32_t helpAttribute, std::int32_t outer, std::int32_t attribute,
                       std::int32_t subattribute, evalContext& context, fval& result);

  // The current root item with which a path beginning at group 13 is anchored;
  // returns the previous one. Not owned.
  static notationItem* setCurrentRoot(notationItem* root);
  static notationItem* currentRoot();

protected:
  notationItem(itemKind kind, notationItem* parent, std::int16_t group,
               std::span<std::int16_t> table);

private:
  // Writes the parent chain's tokens, then this item's; counts in buffer[2].
  bool appendTokens(std::int32_t capacity, std::uint8_t* buffer, std::int32_t& position,
                    std::int32_t& count) const;

  itemKind kind_;
  std::span<std::int16_t> table_;
  notationItem* parent_ = nullptr;  // trusted only through liveParent()
  std::uint32_t parentIdent_ = 0;
  std::int16_t group_;
  bool hidden_ = false;
  bool namedByValue_ = false;
};

// The longest chain any walk follows: a longer chain is cut there.
inline constexpr int maxChainDepth = 10000;

}  // namespace notation
