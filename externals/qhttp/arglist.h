// An engine list passed to a QHTTP function as an argument: its checks, its cells
// named "(column,line)" and appending lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "externals/common/hostabi.h"

namespace velun::qhttp {

// The most characters QHTTP reads from one list cell.
constexpr std::size_t kMaxCellChars = 255;

enum class ListCheck { ok, notAList, wrongColumns };

class ArgList {
 public:
  // The list of argument field `field` of the current call.
  ArgList(int field, VelunHostCallback cb) : field_(field), cb_(cb) {}

  // False when the host describes the argument as something other than a list (an
  // argument the host cannot describe passes).
  [[nodiscard]] bool isList() const;

  // notAList as isList says; wrongColumns when the list has not `columns` columns.
  [[nodiscard]] ListCheck check(unsigned columns) const;

  std::int32_t columnCount() const;
  std::int32_t lineCount() const;

  // The cell of a column and a line (both from 1) as text into `out`, zero bytes
  // included (empty when there is no such cell). False when the cell holds more than
  // kMaxCellChars characters: `out` then holds only the first of them.
  [[nodiscard]] bool cell(int column, std::int32_t line, std::string& out) const;

  // Appends an empty line; its number (from 1), or 0 when the host refused.
  [[nodiscard]] std::int32_t appendLine() const;

  // The cell of a column and a line takes the bytes (kept whole, zero bytes too).
  bool setCell(int column, std::int32_t line, std::string_view bytes) const;

 private:
  std::int32_t property(const char* name) const;

  int field_;
  VelunHostCallback cb_;
};

}  // namespace velun::qhttp
