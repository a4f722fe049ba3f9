#include "externals/qhttp/arglist.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "externals/common/args.h"
#include "externals/common/hostcalls.h"
#include "externals/qhttp/decimal.h"

namespace velun::qhttp {

namespace {

using namespace velun::ext;

std::string cellName(int column, std::int32_t line) {
  std::string name = "(";
  name.append(decimal(column)).append(",").append(decimal(line)).append(")");
  return name;
}

// The size of a double, the only width in which the host answers a list property.
constexpr std::int32_t kNumberSize = static_cast<std::int32_t>(sizeof(double));
// A text block holds a 32-bit length, the characters and a zero.
constexpr std::size_t kBlockHeader = 4;

}  // namespace

bool ArgList::isList() const {
  const ArgDescription d = describeArg(field_, cb_);
  return !d.answered || d.kind == VELUN_LISTINFO_LIST;
}

ListCheck ArgList::check(unsigned columns) const {
  if (!isList()) return ListCheck::notAList;
  if (columnCount() != static_cast<std::int32_t>(columns)) return ListCheck::wrongColumns;
  return ListCheck::ok;
}

std::int32_t ArgList::property(const char* name) const {
  double value = 0;
  if (hostGetListCell(field_, VELUN_KIND_NUMBER, kNumberSize, name, &value, cb_) == 0) return 0;
  return doubleToInt32(value);
}

std::int32_t ArgList::columnCount() const { return property("$colcount"); }

std::int32_t ArgList::lineCount() const { return property("$linecount"); }

bool ArgList::cell(int column, std::int32_t line, std::string& out) const {
  // Through a block, so that zero bytes in the cell are kept and seen; one character
  // more than a cell may hold tells an over-long cell.
  constexpr std::size_t kMaxRead = kMaxCellChars + 1;
  alignas(std::uint32_t) char block[kBlockHeader + kMaxRead + 1] = {};
  void* address = block;
  out.clear();
  if (hostGetListCell(field_, VELUN_KIND_TEXT_BLOCK, static_cast<std::int32_t>(kMaxRead), cellName(column, line),
                      &address, cb_) == 0) {
    return true;  // no such cell: empty
  }
  std::uint32_t stored = 0;
  std::memcpy(&stored, block, sizeof stored);
  out.assign(block + kBlockHeader, std::min<std::size_t>(stored, kMaxRead));
  if (out.size() <= kMaxCellChars) return true;
  out.resize(kMaxCellChars);
  return false;
}

std::int32_t ArgList::appendLine() const {
  if (!hostListOp(VELUN_LISTOP_APPEND, field_, 0, cb_)) return 0;
  return lineCount();
}

bool ArgList::setCell(int column, std::int32_t line, std::string_view bytes) const {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - kBlockHeader - 1) {
    return false;
  }
  const ext::ValueBlock block = ext::makeValueBlock(bytes);
  if (block == nullptr) return false;
  void* address = block.get();
  return hostSetListCell(field_, VELUN_KIND_TEXT_BLOCK, cellName(column, line), &address, cb_);
}

}  // namespace velun::qhttp
