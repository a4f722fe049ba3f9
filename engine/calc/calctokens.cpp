/*
 * Reads text-form calculations as a run of optional operands, each followed by a code, and
 * rewrites them into a packed form with names already resolved to group and field numbers.
 * textReader does the reading, appendPacked turns each operand into a tagged item, and
 * calcPrecompile cleans up when that fails. Literals in a packed stream are raw pointers to values
 * the stream owns. A plain byte copy therefore shares them: valueCopyData makes an independent
 * stream, and valueFreeData must release the values before the block goes.
 */
#include "engine/calc/calctokens.h"

#include <cstring>
#include <utility>

#include "engine/base/charset.h"
#include "engine/context/curcontext.h"
#include "engine/context/varregistry.h"
#include "engine/base/fval.h"
#include "engine/base/strutil.h"
#include "engine/calc/calcitemlist.h"
#include "engine/store/fmtdef.h"
#include "engine/store/lsttype.h"
#include "platform/scopeguard/scopeguard.h"

namespace {

bool isCodeByte(std::uint8_t b) { return b <= tokLastCodeByte; }

// Goes through memcpy because values in a stream follow one-byte tags and need not be aligned for
// T.
template <class T>
T readRaw(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Writes the machine's own byte layout, which readRaw expects; stored pointers mean something only
// inside this process.
template <class T>
void appendRaw(std::vector<std::uint8_t>& out, T v) {
  std::uint8_t b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.insert(out.end(), b, b + sizeof v);
}

}  // namespace

// Reads the code after an operand, or one standing where an operand could start. Short function
// codes are accepted only in the second case; after an operand such a byte is malformed. At the
// end of the data it gives opEnd without advancing, so a stream may lack an end code.
errnum textReader::readCode(textOperand& out, bool operandStart) {
  out.codeStart = position_;
  if (position_ >= end_) {
    out.code = opEnd;
    return 0;
  }
  const std::uint8_t b = bytes_[position_];
  if (isCodeByte(b) || (operandStart && isShortFunctionCode(b))) {
    out.code = b;
    ++position_;
    return 0;
  }
  if (b == tokLongCode) {
    if (end_ - position_ < 3) return calcErrMalformed;
    // High byte first: the bytes 1 and 44 after the marker give 1 * 256 + 44 = 300.
    out.code = (bytes_[position_ + 1] << 8) | bytes_[position_ + 2];
    position_ += 3;
    return 0;
  }
  if (b == tokEnd) {
    out.code = opEnd;
    ++position_;
    return 0;
  }
  return calcErrMalformed;
}

// Reads one operand and its code. The kind says which other members of out count: group, column,
// refStart and refLength are not reset, so they may still hold values of an earlier operand.
errnum textReader::next(const frefscope& scope, textOperand& out, bool raw) {
  out.kind = textOperand::form::none;
  out.text.clear();
  out.ref.clear();
  out.code = opEnd;
  out.codeStart = position_;
  if (position_ >= end_) return 0;
  const std::uint8_t first = bytes_[position_];
  // Tested before any token, because the count and length bytes of a packed list can equal any
  // token byte. The caller sets raw from the code read just before.
  if (raw) {
    // The name-list functions' packed parameter list: a count byte, then per part a
    // kind byte, a length byte and the text.
    const std::int32_t size = itemList::rawLength(bytes_, position_, end_);
    out.text.assign(reinterpret_cast<const char*>(bytes_ + position_),
                    static_cast<std::size_t>(size));
    position_ += size;
    out.kind = textOperand::form::string;
    return readCode(out);
  }
  if (first == tokQuote) {
    ++position_;
    if (position_ < end_ && bytes_[position_] == tokSkipAfterQuote) ++position_;
    for (;;) {
      if (position_ >= end_) return calcErrMalformed;
      const std::uint8_t c = bytes_[position_++];
      if (c == tokQuote) {
        // A doubled quote stands for one quote inside the text, so 'it''s' reads as it's; a single
        // one closes the string.
        if (position_ < end_ && bytes_[position_] == tokQuote) {
          out.text.push_back('\'');
          ++position_;
          continue;
        }
        break;
      }
      out.text.push_back(static_cast<char>(c));
    }
    out.kind = textOperand::form::string;
    return readCode(out);
  }
  if (first == tokEventParameter || first == tokConstant) {
    if (end_ - position_ < 2) return calcErrMalformed;
    const std::int32_t n = bytes_[position_ + 1];
    // The length byte must fit in what is left after the two header bytes. The name itself is kept
    // as text here and resolved later by calcNameNumber.
    if (end_ - position_ - 2 < n) return calcErrMalformed;
    out.text.assign(reinterpret_cast<const char*>(bytes_ + position_ + 2),
                    static_cast<std::size_t>(n));
    out.group = first == tokEventParameter ? groupEventParameters : groupConstants;
    out.kind = textOperand::form::variable;
    position_ += 2 + n;
    return readCode(out);
  }
  if (first == tokColumn) {
    if (end_ - position_ < 2) return calcErrMalformed;
    out.column = bytes_[position_ + 1];
    out.kind = textOperand::form::column;
    position_ += 2;
    return readCode(out);
  }
  if (first >= tokNotationPath) {
    std::int32_t p = position_;
    // The reference must consume at least one byte and stay within the data, or the reader could
    // stall or run past the end. Its place and length are kept so that appendPacked can copy a
    // notation path unchanged.
    if (!out.ref.fromTokens(scope, bytes_, end_, p) || p <= position_ || p > end_) {
      return calcErrMalformed;
    }
    out.refStart = position_;
    out.refLength = p - position_;
    out.kind = textOperand::form::reference;
    position_ = p;
    return readCode(out);
  }
  // No operand comes before this code, as with an opening bracket or a function; the kind stays
  // none.
  if (isCodeByte(first) || first == tokLongCode || first == tokEnd || isShortFunctionCode(first))
    return readCode(out, true);
  const std::uint8_t decimal = separators().decimal;
  // What remains is an unquoted literal, gathered up to the next code, reference or quote. The
  // stored decimal point becomes the current separator, so twelve and a half reads 12,5 where that
  // is a comma. Short function codes are not tested here, as they count only at the start of an
  // operand.
  while (position_ < end_) {
    const std::uint8_t c = bytes_[position_];
    if (isCodeByte(c) || c >= tokNotationPath || c == tokLongCode || c == tokEnd ||
        c == tokQuote) {
      break;
    }
    out.text.push_back(static_cast<char>(c == tokDecimalPoint ? decimal : c));
    ++position_;
  }
  out.kind = textOperand::form::literal;
  return readCode(out);
}

// Unlike readCode, takes any byte other than the long marker as a code, so the caller must have
// stepped over an item first. On false the position is unchanged.
bool readPackedCode(const std::uint8_t* bytes, std::int32_t end, std::int32_t& position,
                    int& code) {
  if (position >= end) return false;
  if (bytes[position] == tokLongCode) {
    if (end - position < 3) return false;
    code = (bytes[position + 1] << 8) | bytes[position + 2];
    position += 3;
    return true;
  }
  code = bytes[position++];
  return true;
}

// The position is that of the tag. Nothing is checked here: it must come from a walk that found
// the whole item present. The pointer is null after valueFreeData.
cachedfval* packedLiteral(const std::uint8_t* data, std::int32_t position) {
  return readRaw<cachedfval*>(data + position + 1);
}

namespace {

// The length of the packed item at `position` (tag included); 0 when it runs past
// the end, -1 when the byte there is a code, not an item.
std::int32_t packedItemLength(const std::uint8_t* data, std::int32_t length,
                              std::int32_t position) {
  const std::int32_t left = length - position;
  switch (data[position]) {
    case packPath: {
      if (left < 5) return 0;
      const auto n = readRaw<std::int32_t>(data + position + 1);
      // Compared with left - 5 so that a huge n cannot overflow the sum. A path of 7 bytes takes
      // 12: tag, four length bytes and the path.
      if (n < 0 || n > left - 5) return 0;
      return 5 + n;
    }
    case packField:
      return left >= packFieldSize ? packFieldSize : 0;
    case packLiteral:
      return left >= packLiteralSize ? packLiteralSize : 0;
    case packCell:
      return left >= packCellSize ? packCellSize : 0;
    default:
      return -1;
  }
}

// Calls f(position) for every "2" item of a packed stream.
template <class F>
void forEachLiteral(const std::uint8_t* data, std::int32_t length, F f) {
  // Steps over each item by its full length, so that pointer or path bytes are never taken for
  // codes. The walk ends at the end code, at the end of the data or at an item cut short. Since f
  // runs before the following code is read, a literal at the end of a half-built stream is still
  // visited.
  std::int32_t p = 0;
  while (p < length) {
    const std::int32_t n = packedItemLength(data, length, p);
    if (n == 0) return;
    if (n > 0) {
      if (data[p] == packLiteral) f(p);
      p += n;
    }
    int code = 0;
    if (!readPackedCode(data, length, p, code)) return;
    if (code == opEnd) return;
  }
}

void freeLiterals(std::vector<std::uint8_t>& out) noexcept {
  forEachLiteral(out.data(), static_cast<std::int32_t>(out.size()), [&](std::int32_t p) {
    memDelete(packedLiteral(out.data(), p));
  });
  out.clear();
}

// The counterpart of readPackedCode: a code above the one-byte range, such as 300, becomes the
// long marker, 1 and 44.
void appendCode(std::vector<std::uint8_t>& out, int code) {
  if (code >= 0 && code <= tokLastCodeByte) {
    out.push_back(static_cast<std::uint8_t>(code));
  } else {
    out.push_back(tokLongCode);
    out.push_back(static_cast<std::uint8_t>((code >> 8) & 0xff));
    out.push_back(static_cast<std::uint8_t>(code & 0xff));
  }
}

void appendLiteral(std::vector<std::uint8_t>& out, const textOperand& operand, bool number) {
  // The pointer enters the stream before the value is filled, so that freeLiterals finds it if
  // filling throws.
  cachedfval* v = memNew<cachedfval>();
  out.push_back(packLiteral);
  appendRaw(out, v);  // owned by the stream from here on
  v->setChars(csNative, operand.text.data(), static_cast<std::int32_t>(operand.text.size()));
  if (number) v->numberFromText();
}

void appendField(std::vector<std::uint8_t>& out, std::int32_t group, std::int16_t number) {
  out.push_back(packField);
  appendRaw(out, group);
  appendRaw(out, number);
}

}  // namespace

// Finds the field number of a named variable through the current channel's registry. False when
// there is no channel, no definition or no such name, and appendPacked then gives up on the whole
// calculation.
bool calcNameNumber(const frefscope& scope, std::int32_t group, const std::string& name,
                    std::int16_t& number) {
  varRegistry* registry = currentChannel();
  if (registry == nullptr) return false;
  fmtdef* definition = nullptr;
  bool temporary = false, caseSensitive = false;
  if (!registry->lookupInScope(scope, group, definition, temporary, caseSensitive) ||
      definition == nullptr) {
    return false;
  }
  const shortstr text(255, name.data(), static_cast<int>(name.size()), csNative);
  return definition->findfield(text, number, !caseSensitive);
}

namespace {

// Appends the operands of a text-form stream; false when it does not read.
bool appendPacked(const frefscope& scope, const std::uint8_t* bytes, std::int32_t length,
                  std::vector<std::uint8_t>& out, bool listCells) {
  textReader reader(bytes, 0, length);
  textOperand operand;
  bool raw = false;
  for (;;) {
    if (reader.next(scope, operand, raw) != 0) return false;
    switch (operand.kind) {
      case textOperand::form::none:
        break;
      case textOperand::form::string:
        appendLiteral(out, operand, false);
        break;
      case textOperand::form::literal:
        appendLiteral(out, operand, true);
        break;
      case textOperand::form::column:
        // A list column is stored as a field of group 0 with the column as its number.
        appendField(out, 0, static_cast<std::int16_t>(operand.column));
        break;
      case textOperand::form::variable: {
        std::int16_t number = 0;
        if (!calcNameNumber(scope, operand.group, operand.text, number)) return false;
        appendField(out, operand.group, number);
        break;
      }
      case textOperand::form::reference: {
        engineList* list = nullptr;
        std::int32_t line = 0, column = 0;
        // A path is kept as its source bytes rather than reduced to a group and number.
        if (bytes[operand.refStart] == tokNotationPath) {
          out.push_back(packPath);
          appendRaw(out, operand.refLength);
          out.insert(out.end(), bytes + operand.refStart,
                     bytes + operand.refStart + operand.refLength);
        } else if (listCells && operand.ref.itemRowRef(list, line, column, false) &&
                   dynamic_cast<lsttype*>(list) != nullptr) {
          // The item holds the list's address without owning it, since freeing a stream releases
          // literals only. Such a stream is usable only as long as the list exists.
          out.push_back(packCell);
          appendRaw(out, dynamic_cast<lsttype*>(list));
          appendRaw(out, line);
          appendRaw(out, static_cast<std::int16_t>(column));
        } else {
          const std::int32_t group = operand.ref.group();
          appendField(out, group, operand.ref.number());
        }
        break;
      }
    }
    // Every operand, even an absent one, is followed by its code, which keeps the packed stream in
    // step with forEachLiteral. An empty calculation packs to the end code alone.
    appendCode(out, operand.code);
    raw = takesRawOperand(operand.code);
    if (operand.code == opEnd) return true;
  }
}

}  // namespace

bool calcPrecompile(const frefscope& scope, int kind, const std::uint8_t* bytes,
                    std::int32_t length, int& outKind, std::vector<std::uint8_t>& out,
                    bool listCells) {
  out.clear();
  if (length < 0 || (length > 0 && bytes == nullptr)) return false;
  if (kind == pkBracketText) {
    // Text with no embedded calculation needs no evaluation and becomes plain text; otherwise it
    // is left to the caller in its original form.
    if (std::memchr(bytes, tokOpenCalculation, static_cast<std::size_t>(length)) != nullptr) {
      return false;
    }
    out.assign(bytes, bytes + length);
    outKind = pkPlainText;
    return true;
  }
  if (kind != pkCalculation && kind != pkCalculation28) return false;
  if (length <= 2 && length > 0 && bytes[0] >= tokNotationPath) return false;
  bool packed = false;
  {
    // Covers exceptions only. An ordinary false from appendPacked leaves the block normally, and
    // the literals made so far are freed below.
    const auto dropLiterals = onException([&out] { freeLiterals(out); });
    packed = appendPacked(scope, bytes, length, out, listCells);
  }
  if (!packed) {
    freeLiterals(out);
    return false;
  }
  outKind = pkPacked;
  return true;
}

void expandTextParam(bool precompile, const frefscope& scope, int kind,
                     const std::uint8_t* bytes, std::int32_t length, int& outKind,
                     memPtr<std::uint8_t>& outBlock, std::int32_t& outLength, bool listCells) {
  std::vector<std::uint8_t> packed;
  int packedKind = kind;
  const std::uint8_t* from = bytes;
  std::int32_t n = length < 0 ? 0 : length;
  outKind = kind;
  // A calculation that cannot be packed is no error here: the original bytes and kind are handed
  // on instead.
  if (precompile && calcPrecompile(scope, kind, bytes, length, packedKind, packed, listCells)) {
    from = packed.data();
    n = static_cast<std::int32_t>(packed.size());
    outKind = packedKind;
  }
  outBlock.reset(static_cast<std::uint8_t*>(memAlloc(static_cast<std::size_t>(n))));
  // For a packed result this hands the literals over: the vector drops its bytes without freeing
  // the values, and the block becomes their owner, to be released through valueFreeData with
  // outKind.
  if (n > 0) std::memcpy(outBlock.get(), from, static_cast<std::size_t>(n));
  outLength = n;
}

// Frees the literals but not the block, which stays with the caller. Clearing each pointer keeps
// the stream walkable, as item sizes do not depend on it. Other kinds hold no pointers and are
// left alone.
void valueFreeData(std::uint8_t* data, int kind, std::int32_t length) noexcept {
  if (kind != pkPacked || data == nullptr) return;
  forEachLiteral(data, length, [&](std::int32_t p) {
    memDelete(packedLiteral(data, p));
    const fval* none = nullptr;
    std::memcpy(data + p + 1, &none, sizeof none);
  });
}

memPtr<std::uint8_t> valueCopyData(int kind, const std::uint8_t* data, std::int32_t length) {
  const std::size_t n = length < 0 ? 0 : static_cast<std::size_t>(length);
  memPtr<std::uint8_t> copy(static_cast<std::uint8_t*>(memAlloc(n)));
  if (n > 0) std::memcpy(copy.get(), data, n);
  if (kind != pkPacked) return copy;
  // Every literal of the copy first points nowhere, then at its own value, so that a
  // failure half-way frees only what the copy owns.
  std::uint8_t* out = copy.get();
  std::vector<std::int32_t> places;
  forEachLiteral(out, length, [&](std::int32_t p) {
    places.push_back(p);
  });
  const fval* none = nullptr;
  for (std::int32_t p : places) std::memcpy(out + p + 1, &none, sizeof none);
  // Must come after the pointers are cleared; set earlier, a failure would free the source's
  // values. It is also declared after copy, so it runs while the block still exists.
  const auto freeCopy = onException([&] { valueFreeData(out, kind, length); });
  for (std::int32_t p : places) {
    cachedfval* source = packedLiteral(data, p);
    cachedfval* v = memNew<cachedfval>();
    // Stored before it is filled, so that the guard frees it if assign or makeOwned throws.
    std::memcpy(out + p + 1, &v, sizeof v);
    // A source literal already released leaves the copy with a newly made value, not a null
    // pointer.
    if (source != nullptr) {
      v->assign(*source);
      v->makeOwned();
    }
  }
  return copy;
}
