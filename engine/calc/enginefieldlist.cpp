// Field-list expansion over the registry and the data contexts; see enginefieldlist.h.
#include "engine/calc/enginefieldlist.h"

#include "engine/base/charset.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "engine/context/curcontext.h"
#include "engine/context/fieldaccess.h"
#include "engine/context/vargroup.h"
#include "engine/context/varregistry.h"
#include "engine/store/datacontext.h"
#include "engine/store/fmtdef.h"
#include "engine/store/lsttype.h"

namespace {

// The definition of the reference's class in the current data context; null when
// the reference names no group with a definition.
fmtdef* classDefinition(const fref& ref) {
  varRegistry* registry = currentChannel();
  dataContext* context = currentContext();
  // Both lookups below need a channel and a data context, and a group that is not of a class kind
  // is turned away before the registry is searched.
  if (registry == nullptr || context == nullptr || !isClassKind(ref.rawGroup())) return nullptr;
  varGroup* group = registry->findGroup(*context, ref.scope, ref.rawGroup());
  fmtdef* definition = nullptr;
  if (group == nullptr || !group->getDefinition(definition)) return nullptr;
  return definition;
}

}  // namespace

bool engineFieldListEnvironment::lookUpName(const frefscope& scope, const std::string& name,
                                            fref& out) {
  varRegistry* registry = currentChannel();
  // An empty name, or one longer than a shortstr can hold, counts as not found, so a name is never
  // looked up in a shortened form.
  if (registry == nullptr || name.empty() || name.size() > static_cast<std::size_t>(shortstr::maxCapacity))
    return false;
  const shortstr text(shortstr::maxCapacity, name.data(), static_cast<int>(name.size()), csNative);
  return registry->resolveName(scope, text, out, false);
}

void engineFieldListEnvironment::resolveItem(fref& ref) {
  // A reference without an item is left as it is; one whose item does not resolve is cleared, so
  // the caller sees an empty reference instead of the unresolved item.
  if (ref.item() == nullptr) return;
  // A reference through a notation item becomes the field the item stands for.
  if (!ref.resolve(1, 0, false, 0)) ref.clear();
}

bool engineFieldListEnvironment::wholeClass(const fref& ref, std::int32_t& fieldCount) {
  fieldCount = 0;
  // Field number 0 stands for the whole class; with any other number the reference names a single
  // field, and the answer is false with a count of 0.
  if (ref.rawNumber() != 0) return false;
  fmtdef* definition = classDefinition(ref);
  if (definition == nullptr) return false;
  fieldCount = definition->fieldcount();
  return true;
}

bool engineFieldListEnvironment::fieldNameEmpty(const fref& ref, std::int16_t number) {
  fmtdef* definition = classDefinition(ref);
  // A class without a definition counts as having no name for the field, so true covers both
  // cases.
  return definition == nullptr || definition->isunnamed(number);
}

bool engineFieldListEnvironment::listColumns(const fref& ref, std::vector<fref>& columns) {
  columns.clear();
  dataContext* context = currentContext();
  if (context == nullptr) return false;
  fval* value = fieldValuePointer(*context, ref, false);
  if (value == nullptr || value->type() != ftList) return false;
  // The cast gives null when the value yields no list or one of another type, and both end as "not
  // a list".
  auto* list = dynamic_cast<lsttype*>(value->getList({.singleRow = value->subtype() == 1}));
  if (list == nullptr) return false;
  // Columns count from 1, and a column without a reference is skipped: a list of 4 columns with
  // one empty reference yields 3 entries. A list without columns still returns true.
  for (int c = 1; c <= list->colcount(); ++c) {
    fref column;
    list->colfref(c, column);
    if (!column.isEmpty()) columns.push_back(column);
  }
  return true;
}

void engineFieldListEnvironment::assignVariable(fref& ref) {
  // A variable is named through the current data context's scope of it.
  fref direct;
  // Resolving into a separate reference keeps the caller's one unchanged when it fails.
  if (ref.resolveTo(direct, 0, 0)) ref = direct;
}

void expandFieldList(fieldList& out, const frefscope& scope, const std::uint8_t* packed,
                     std::int32_t length, bool skipHidden, bool keepDuplicates) {
  engineFieldListEnvironment environment;
  out.expand(scope, packed, length, environment, skipHidden, keepDuplicates);
}
