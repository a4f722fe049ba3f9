// The engine's answers to field-list expansion (calcfieldlist.h): names through the
// current channel's variable registry, classes and their fields through the groups of
// the current data context, lists through the values the references name, variables
// assigned through the current data context.
#pragma once

#include "engine/calc/calcfieldlist.h"

class engineFieldListEnvironment final : public fieldListEnvironment {
public:
  bool lookUpName(const frefscope& scope, const std::string& name, fref& out) override;
  void resolveItem(fref& ref) override;
  bool wholeClass(const fref& ref, std::int32_t& fieldCount) override;
  bool fieldNameEmpty(const fref& ref, std::int16_t number) override;
  bool listColumns(const fref& ref, std::vector<fref>& columns) override;
  void assignVariable(fref& ref) override;
};

// Expands the field specifications of a packed item list with the engine's answers.
void expandFieldList(fieldList& out, const frefscope& scope, const std::uint8_t* packed,
                     std::int32_t length, bool skipHidden, bool keepDuplicates);
