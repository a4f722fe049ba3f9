// The attributes and methods of a list that a notation path ends at: the line count,
// current line and max lines, the columns group with its member methods, making and
// removing lines and columns, defining the columns from fields, clearing, searching,
// sorting and merging. The value item (tqiValue) asks listMethod whenever its value
// is a list; the member methods that walk and change lines are listLineMember's.
//
// Both answer in the conventions of the attribute dispatch: a the attribute or method,
// b the sub-number (0 run, 9 assign, 10 can it be assigned, 11 is it a method, others
// questions about the method), c a third number; the call's parameters come from the
// evaluation context. Errors of the list operations are not reported as errors: the
// methods answer integer 0 (a search its first line 0).
#pragma once

#include <cstdint>

class fref;
class fval;
class lsttype;

namespace notation {

class evalContext;
class notationItem;

// True when the question was handled. `item` is the resolved item the list was
// reached by, `reference` the field reference it was reached through (null: none).
[[nodiscard]] bool listMethod(notationItem& item, const fref* reference, lsttype& list,
                              std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
                              evalContext& context, fval& result);

// The member methods 42 to 49 of the list's lines; always handled.
void listLineMember(notationItem& item, const fref* reference, lsttype& list, std::int32_t a,
                    std::int32_t b, evalContext& context, fval& result);

// The constants of method 49 that delete every selected or every unselected line.
inline constexpr std::int32_t deleteSelectedLines = 1065;
inline constexpr std::int32_t deleteUnselectedLines = 1066;

}  // namespace notation
