// A calculation of a search that says what it reads: a calculated field of a search
// plan (dmsearch.h, dmsearchoptions::fields) or a calculated condition or compared
// value (dmcond.h), evaluated through the engine's calculations.
//
// The caller, which resolved the calculation's names, gives the groups of the search
// that the calculation reads: the places of the searched files (searchfiles.h) and,
// in a plan, its calculated fields after them. Without them the search takes the
// calculation as reading anything (it is then evaluated once every file and field is
// current, and never folded); with an empty list it is a constant of the search.
//
// Given the search's files instead, the calculation (text form) is read for what it
// names and, as a condition, splits into its terms (calcsearchtext.h).
//
// A calculated field may name where its value is kept (the class's field), so that
// later calculations of the same row read it by that name: every evaluation stores
// the value there as well.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/base/fref.h"
#include "engine/base/ftyp.h"
#include "engine/context/searchfiles.h"
#include "engine/calc/calcheld.h"
#include "engine/calc/calcsearchtext.h"
#include "engine/store/dmcond.h"

class calcSearchField final : public dmcondcalc {
public:
  // Keeps its own copy of the calculation (a packed stream is deep-copied).
  calcSearchField(const frefscope& scope, const std::uint8_t* tokens, std::int32_t length,
                  bool packed, std::optional<std::vector<int>> reads = std::nullopt,
                  const fref& target = fref{});
  // A text-form calculation read for what it names in the files of a search.
  calcSearchField(const frefscope& scope, const std::uint8_t* tokens, std::int32_t length,
                  const searchfiles& files);
  calcSearchField(const calcSearchField&) = delete;
  calcSearchField& operator=(const calcSearchField&) = delete;

  // The calculation's value (an error gives the empty value, latched by the
  // evaluator), also stored at the target when there is one.
  void evaluate(condrecords& records, fval& out) override;
  bool reads(std::vector<int>& groups) const override;
  bool split(dmcondterms& out) const override;
  condfield plainfield() const override { return plain_; }
  // Marks the calculation as exactly that field's value (see dmcondcalc::plainfield);
  // the caller knows it is a plain field reference of the same fixed-width code.
  void setplainfield(condfield field) noexcept { plain_ = field; }
  // SQL's rule for operands (dmcond.h condnullrule), for a text-form calculation read
  // with the search's files: its value is null when a field of a searched file it
  // names is null, or that file has no current record (an outer join's empty row), as
  // SQL's operators and functions give null for a null operand; the calculation's own
  // rule takes a null text as empty and a missing record's fields as 0. The parts it
  // splits into keep the rule.
  void setnullrule(condnullrule rule) noexcept { nullRule_ = rule; }
  // The value as a client is handed it: a number of fixed places rounded to them
  // (roundedToPlaces), so that values shown alike sort and compare as equal. For a
  // sort or DISTINCT field of SQL's select list, whose rows are told apart by what
  // they show.
  void setshownvalue(bool shown) noexcept { shownValue_ = shown; }
  // Says that the calculation's value follows from the fields of the searched files
  // it names alone (its caller made it of fields, literals, operators and functions
  // of their arguments only): rows with the same stored values may share one
  // evaluation. Only a text-form calculation read with the search's files, without a
  // target, knows those fields (operands).
  void setfromoperands(bool fromOperands) noexcept { fromOperands_ = fromOperands; }
  bool operands(std::vector<condfield>& fields) const override;

private:
  calcHeldCalculation calculation_;
  std::optional<std::vector<int>> reads_;
  fref target_;
  // With the search's files: the calculation read for its names, for the terms.
  std::shared_ptr<const calcSearchText> text_;
  condfield plain_;
  condnullrule nullRule_ = condnullrule::engine;
  bool shownValue_ = false;
  bool fromOperands_ = false;
};
