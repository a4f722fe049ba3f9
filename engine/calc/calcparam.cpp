/*
 * Turns stored parameters into values, choosing the method by the parameter's kind, and installs
 * the services that offer this to the engine. Bracketed text, printed text and packed items all
 * come through evaluateParameter, which calls itself for an item chosen from a list. Errors are
 * latched in a data context. The scope of the latest evaluation is kept in the task context, where
 * the service entry points without a scope argument pick it up.
 */
#include "engine/calc/calcparam.h"
#include "engine/calc/notationservices.h"

#include "engine/calc/calccompile.h"
#include "engine/calc/calcitemlist.h"
#include "engine/calc/calcparamcompile.h"
#include "engine/calc/calcparamprint.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/context/curcontext.h"
#include "engine/context/fieldaccess.h"
#include "engine/context/taskinst.h"
#include "engine/base/fval.h"
#include "engine/calc/calceval.h"
#include "engine/calc/calctokens.h"
#include "engine/store/datacontext.h"

namespace {

constexpr std::uint8_t delimitedOpen = 31;
constexpr std::uint8_t printedCalculation = 1;

// Without a context of its own the error goes to the current one. Success returns early, so it
// cannot wipe an error latched before.
void latch(dataContext* ctx, errnum e) {
  if (e == 0) return;
  if (ctx == nullptr) ctx = currentContext();
  if (ctx != nullptr) ctx->setError(e);
}

// A lone field-reference token over the whole length: its field's value.
bool referenceValue(dataContext* ctx, const frefscope& scope, const std::uint8_t* data,
                    std::int32_t length, std::int32_t type, std::uint8_t subtype, fval& out) {
  fref ref;
  std::int32_t p = 0;
  // The reference must use up the entire length; one followed by further tokens is refused, and
  // the caller must handle it another way.
  if (!ref.fromTokens(scope, data, length, p) || p != length) return false;
  if (ctx != nullptr) {
    getFieldValue(*ctx, ref, type, subtype, out);
  } else {
    curGetFieldValue(ref, type, subtype, out);
  }
  out.makeOwned();
  return true;
}

}  // namespace

// Copies plain bytes and replaces each bracketed calculation by its text. An error does not stop
// the pass: the remaining brackets are still evaluated, out is still filled, and the first error
// is latched and returned.
errnum substituteBrackets(std::uint8_t open, dataContext* ctx, const frefscope& scope,
                          const std::uint8_t* data, std::int32_t start, std::int32_t end,
                          fval& out) {
  std::string text;
  errnum first = 0;
  std::int32_t p = start;
  while (p < end) {
    const std::uint8_t c = data[p];
    if (c != open) {
      text.push_back(static_cast<char>(c));
      ++p;
      continue;
    }
    // A doubled opening byte stands for one literal byte. This holds for tokOpenCalculation alone,
    // not for the other delimiter.
    if (open == tokOpenCalculation && p + 1 < end && data[p + 1] == tokOpenCalculation) {
      text.push_back(static_cast<char>(tokOpenCalculation));
      p += 2;
      continue;
    }
    cachedfval v;
    // Goes in as the limit and comes back as the place where the calculation ended, from which
    // copying resumes.
    std::int32_t stop = end;
    const errnum e = calcEvaluate(0, scope, data, p + 1, stop, v, false);
    if (e != 0 && first == 0) first = e;
    // Forces progress by at least one byte, as the loop would not end if the position stood still.
    if (stop <= p) stop = p + 1;
    p = stop;
    const std::uint8_t* bytes = nullptr;
    std::int32_t n = 0;
    v.getChars(csNative, bytes, n);
    if (n > 0) text.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
  }
  out.setChars(csNative, text.data(), static_cast<std::int32_t>(text.size()));
  latch(ctx, first);
  return first;
}

errnum printedParamText(dataContext* ctx, const frefscope& scope, const std::uint8_t* data,
                        std::int32_t length, fval& out) {
  // Two bytes precede the content, and the second tells a calculation from literal text. Both
  // kinds therefore start at offset 2.
  if (length >= 2 && data[1] == printedCalculation) {
    cachedfval v;
    std::int32_t end = length;
    const errnum e = calcEvaluate(0, scope, data, 2, end, v, false);
    // Here a failure discards the result, whereas substituteBrackets keeps the text it has.
    if (e != 0) {
      out.setEmptyString();
      latch(ctx, e);
      return e;
    }
    const std::uint8_t* bytes = nullptr;
    std::int32_t n = 0;
    v.getChars(csNative, bytes, n);
    out.setChars(csNative, bytes, n);
    return 0;
  }
  if (length > 2) {
    out.setChars(csNative, data + 2, length - 2);
  } else {
    out.setEmptyString();
  }
  return 0;
}

// The word goes after the text already in value. For any other byte value is left unchanged and
// the answer is false.
bool appendQuoteWord(std::uint8_t quote, fval& value) {
  const char* word = nullptr;
  switch (quote) {
    case '\'': word = "/quoted"; break;
    case '(': word = "/open"; break;
    case ')': word = "/close"; break;
    case '*': word = "/all"; break;
    default: return false;
  }
  value.appendChars(reinterpret_cast<const std::uint8_t*>(word),
                    static_cast<std::int32_t>(std::strlen(word)), csAnsi);
  return true;
}

void evaluateParameter(dataContext* ctx, const frefscope& scope, int kind,
                       const std::uint8_t* data, std::int32_t length, std::int32_t type,
                       std::uint8_t subtype, fval& out) {
  // Stored before any evaluation, because calcParameterServices::evaluate and precompile have no
  // scope argument and read it from here.
  if (taskctx* tc = currentTaskContext()) tc->lastScope = scope;
  out.setEmpty();
  // A negative length or a null pointer is treated as an empty parameter, which skips the switch.
  if (length < 0 || (length > 0 && data == nullptr)) length = 0;
  if (length > 0) {
    switch (kind) {
      case pkBracketText:
        substituteBrackets(tokOpenCalculation, ctx, scope, data, 0, length, out).ignore();
        break;
      case pkCalculation:
      case pkCalculation28:
      case pkPacked: {
        // A shortcut for a lone field reference, which passes the wanted type and subtype on to
        // the field access. If the bytes turn out not to be a reference, the normal evaluation
        // below takes over. Packed streams do not use it.
        if (kind != pkPacked && length <= 2 && data[0] > 125 &&
            referenceValue(ctx, scope, data, length, type, subtype, out)) {
          break;
        }
        cachedfval v;
        std::int32_t end = length;
        const errnum e = calcEvaluate(0, scope, data, 0, end, v, kind == pkPacked);
        // Returns at once, so the empty string is not converted to the requested type.
        if (e != 0) {
          latch(ctx, e);
          out.setEmptyString();
          return;
        }
        out.move(v);
        break;
      }
      case pkReference:
        if (!referenceValue(ctx, scope, data, length, type, subtype, out)) out.setEmpty();
        break;
      case pkDelimitedText:
        substituteBrackets(delimitedOpen, ctx, scope, data, 0, length, out).ignore();
        break;
      case pkPlainText:
        out.setChars(csNative, data, length);
        break;
      case pkPrintedText:
        printedParamText(ctx, scope, data, length, out).ignore();
        break;
      case pkItemCount:
        out.setInteger(itemList::count(data, length));
        break;
      default: {
        // Packed item lists: kinds 3..11 and 60..65 select their first item, kinds
        // 128..255 item (kind - 127), evaluated by the item's own kind.
        const int n = kind >= pkItemSelect ? kind - (pkItemSelect - 1)
                      : isPackedListKind(kind) ? 1 : 0;
        // Kind 130, for example, selects item 3. A kind that is neither a selector nor a list
        // gives 0 and ends as malformed.
        itemFound item;
        // An item may not itself be a selector, a list or a count. This keeps the recursion to a
        // single level.
        if (n == 0 || !itemList::find(n, data, length, item) || item.kind >= pkItemSelect ||
            isPackedListKind(item.kind) || item.kind == pkItemCount) {
          latch(ctx, calcErrMalformed);
          out.setEmptyString();
          return;
        }
        // The item's first byte is the quote mark and the rest is bracket text; the mark's word is
        // added behind it, so "(" followed by "abc" gives "abc/open".
        if (item.kind == pkQuoteItem && item.length > 0) {
          evaluateParameter(ctx, scope, pkBracketText, data + item.offset + 1, item.length - 1,
                            127, noSubtype, out);
          (void)appendQuoteWord(data[item.offset], out);
        } else {
          // Type 127 asks the inner call for no conversion, so the requested type is applied once,
          // at the end of the outer call.
          evaluateParameter(ctx, scope, item.kind, data + item.offset, item.length, 127,
                            noSubtype, out);
        }
        break;
      }
    }
  }
  // Catches the cases that produced nothing, so that callers get an empty string rather than an
  // empty value.
  if (out.type() == ftEmpty && out.kind() == skNone) out.setEmptyString();
  if (type != 127) out.convertTo(type, subtype);
}

void evaluateCalcParam(const frefscope& scope, const fref& target, int kind,
                       const std::uint8_t* data, std::int32_t length) {
  cachedfval v;
  dataContext* ctx = currentContext();
  // Remembered so that only an error raised by this evaluation blanks the value. With an older
  // error already present the result is kept. The target field is written in either case.
  const errnum before = ctx != nullptr ? ctx->error() : errnum{0};
  evaluateParameter(ctx, scope, kind, data, length, 127, noSubtype, v);
  if (ctx != nullptr && before == 0 && ctx->error() != 0) v.setEmptyString();
  curPutFieldValue(target, v);
}

fval* evaluateCalcInto(const frefscope& scope, int kind, const std::uint8_t* data,
                       std::int32_t length) {
  // Without a task (no execution block) a value of the layer's own stands in.
  static cachedfval noBlockSpare;
  execBlock* block = currentExecBlock();
  if (block != nullptr && !block->values) block->values = std::make_unique<execValueBlock>();
  // The last slot of the block is shared by all calls in it, so the returned pointer is good only
  // until the next call replaces the value. The caller does not own it.
  cachedfval& spare =
      block != nullptr ? block->values->values[execValueBlock::size - 1] : noBlockSpare;
  cachedfval v;
  if (kind == pkCalculation || kind == pkPacked) {
    std::int32_t end = length;
    // A failed calculation only yields an empty string here and is not latched, unlike the errors
    // of kinds that go through evaluateParameter.
    if (calcEvaluate(0, scope, data, 0, end, v, kind == pkPacked) != 0) v.setEmptyString();
  } else {
    evaluateParameter(currentContext(), scope, kind, data, length, 127, noSubtype, v);
  }
  // Filled only after evaluation has ended, so a nested call that uses the same slot cannot
  // disturb this result.
  spare.move(v);
  return &spare;
}

// end is passed in as the limit and handed back as calcEvaluate leaves it. The value is moved to
// out even when an error is returned, so callers should check the result first.
errnum evaluateCalcAt(dataContext* ctx, const frefscope& scope, const std::uint8_t* bytes,
                      std::int32_t position, std::int32_t& end, fval& out) {
  cachedfval v;
  const errnum e = calcEvaluate(0, scope, bytes, position, end, v, false);
  latch(ctx, e);
  out.move(v);
  return e;
}

void calcParameterServices::evaluate(void* context, int kind, const std::uint8_t* data,
                                     std::int32_t length, std::int32_t word, std::int16_t value,
                                     fval& out) {
  auto* ctx = static_cast<dataContext*>(context);
  frefscope scope;
  if (taskctx* tc = currentTaskContext()) scope = tc->lastScope;
  // Translates the service's conventions: word 0 means no conversion, and a value outside 0 to 255
  // means no subtype.
  const std::int32_t type = word == 0 ? 127 : word;
  const std::uint8_t subtype = value < 0 || value > 255 ? noSubtype
                                                        : static_cast<std::uint8_t>(value);
  evaluateParameter(ctx, scope, kind, data, length, type, subtype, out);
}

void calcParameterServices::freeData(std::uint8_t* data, int kind, std::int32_t length) noexcept {
  valueFreeData(data, kind, length);
}

memPtr<std::uint8_t> calcParameterServices::precompile(void* listCells, int& kind,
                                                       const std::uint8_t* data,
                                                       std::int32_t& length) {
  frefscope scope;
  if (taskctx* tc = currentTaskContext()) scope = tc->lastScope;
  std::vector<std::uint8_t> packed;
  int outKind = kind;
  // A null result means no packed form was made, and the caller keeps using its own data. On
  // success the caller owns the returned block, and kind and length describe that block instead of
  // the input.
  if (!calcPrecompile(scope, kind, data, length, outKind, packed, listCells != nullptr)) {
    return nullptr;
  }
  memPtr<std::uint8_t> block(static_cast<std::uint8_t*>(memAlloc(packed.size())));
  if (!packed.empty()) std::memcpy(block.get(), packed.data(), packed.size());
  kind = outKind;
  length = static_cast<std::int32_t>(packed.size());
  return block;
}

namespace {
// Both objects live as long as the program, since the engine holds plain pointers to them after
// installation.
calcParameterServices theParameterServices;
defaultParameterServices baseParameterServices;
}  // namespace

void calcParameterServices::printByKind(const frefscope& scope, int kind,
                                        const std::uint8_t* data, std::int32_t length,
                                        memhandle& out) {
  bool done = false;
  const methodText printed = textPrinter::printByKind(scope, kind, data, length, done);
  const std::int32_t n = static_cast<std::int32_t>(printed.bytes().size());
  // Room is made before the copy, and the used length is set before the conversion so that it
  // covers the copied bytes.
  if (!out.resize(n)) raiseError(errOutOfMemory);
  if (n > 0) std::memcpy(out.data(), printed.bytes().data(), static_cast<std::size_t>(n));
  out.setUsed(n);
  (void)out.convertCharset(csNative, csAnsi);
}

errnum calcParameterServices::compile(const frefscope& scope, int kind, const std::uint8_t* text,
                                      std::int32_t length, std::uint8_t charset,
                                      std::vector<std::uint8_t>& out, std::int32_t& errorStart,
                                      std::int32_t& errorEnd) {
  compileError error;
  const errnum e = textCompiler::compileParam(scope, kind, text, length, charset, out, error);
  // The positions are copied whatever the outcome; they matter when the returned error is not 0.
  errorStart = error.start;
  errorEnd = error.end;
  return e;
}

void uninstallCalcServices() noexcept {
  engineServices parts;
  // Puts the base's parameter services in place of this layer's rather than leaving the pointer
  // null.
  parts.parameters = &baseParameterServices;
  installEngineServices(parts);
  textCompiler::uninstallCalcCompilerService();
  notation::uninstallNotationServices();
}

void installCalcServices() noexcept {
  engineServices parts;
  parts.parameters = &theParameterServices;
  installEngineServices(parts);
  textCompiler::installCalcCompilerService();
  notation::installNotationServices();
}
