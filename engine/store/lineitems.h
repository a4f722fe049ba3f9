// lineitems: the items of a call that the cells of one list line are copied to or
// filled from (lsttype::linetovars, lsttype::varstoline): item n names a field or
// variable that a cell is copied into, or is a calculation whose value fills a cell.
// The caller that holds the call's items (the notation's line methods, the list
// handle's callers) implements it; cell c goes with item firstIndex + c - 1.
#pragma once

#include <cstdint>

class fref;
class fval;

class lineitems {
 public:
  // The number of items.
  virtual std::int32_t count() const = 0;
  // The field or variable item n (1-based) names; false when it names none.
  virtual bool target(std::int32_t n, fref& out) const = 0;
  // The value of item n evaluated now; false when there is no such item.
  virtual bool value(std::int32_t n, fval& out) const = 0;

 protected:
  ~lineitems() = default;
};
