// A text-form calculation read for what it names in the files of a search: which of
// the search's groups it reads, and how it splits into terms as a condition. The
// calculated fields of search plans (calcsearchfield.h) and the calculated conditions
// and compared values of condition trees (calccondition.h) share this reading.
//
// What it reads: a field of a searched file reads that file; a field of another file
// class, the # variables 63 and 100, a list column, a notation path and the functions
// FLD, EVAL and EVALF read what cannot be told; constants, event parameters and
// other variables stay fixed while the search runs (an empty list of groups).
//
// Terms as a condition: at its last top-level & or | (the two are applied left to
// right) when each side holds a top-level comparison (a comparison's value is 0 or 1,
// never null, so the join of the sides is exact), or, for a lone comparison of a
// searched file's field with a literal, that comparison. The caller makes the
// calculations of the parts, so each part is of the caller's own kind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/context/searchfiles.h"
#include "engine/base/ftyp.h"
#include "engine/store/dmcond.h"

class calcSearchText {
public:
  calcSearchText(const frefscope& scope, const std::uint8_t* tokens, std::int32_t length,
                 const searchfiles& files);

  // The groups read (sorted, each once), or none when it cannot tell.
  const std::optional<std::vector<int>>& reads() const noexcept { return reads_; }
  // The fields of the searched files it names, each once (empty when it cannot tell
  // what it reads).
  const std::vector<condfield>& fields() const noexcept { return fields_; }

  // Makes the calculation of a part: a text-form stream of the same scope and files;
  // `constant` marks a literal, which reads nothing.
  using partMaker = std::function<std::shared_ptr<dmcondcalc>(const std::vector<std::uint8_t>& text,
                                                              bool constant)>;
  // The terms as a condition (see above); false when it stays whole.
  bool split(dmcondterms& out, const partMaker& make) const;

  const frefscope& scope() const noexcept { return scope_; }
  const searchfiles& files() const noexcept { return files_; }

private:
  frefscope scope_;
  std::vector<std::uint8_t> text_;
  searchfiles files_;
  std::optional<std::vector<int>> reads_;
  std::vector<condfield> fields_;
};
