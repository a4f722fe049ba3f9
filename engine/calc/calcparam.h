// Command parameters evaluated into values: every parameter kind of the engine
// (calctokens.h, paramKind) and the text substitutions inside parameters. The
// calculation layer's parameter services (installCalcServices) answer the value
// layer's parameter records (params.h) through these.
//
// Kinds:
//   0    text with bracketed calculations ("[" calculation, "[[" one "[")
//   1    a calculation (text form); 28 the same; 37 the packed form
//   2    a field-reference token
//   14   text with calculations after bytes 31
//   16   plain text (set 1)
//   21   printed parameter text
//   127  the number of items of a packed item list (calcitemlist.h)
//   3..11, 60..65  a packed item list: its first item; 128..255 item (kind - 127);
//        the item is evaluated by its own kind (an item of kind 63 is bracketed text
//        after its quote byte, whose word is appended); a missing item or an item
//        that is itself a list latches 800 and gives an empty text
//
// An empty result becomes an empty character value; with a type other than 127 the
// result is converted to (type, subtype). Errors are latched in the data context.
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>

#include "engine/base/engineservices.h"
#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/ftyp.h"

class dataContext;
class fval;
class cachedfval;

void evaluateParameter(dataContext* ctx, const frefscope& scope, int kind,
                       const std::uint8_t* data, std::int32_t length, std::int32_t type,
                       std::uint8_t subtype, fval& out);

// Evaluates and stores the result into the field behind `target` (an error stores an
// empty text).
void evaluateCalcParam(const frefscope& scope, const fref& target, int kind,
                       const std::uint8_t* data, std::int32_t length);

// Evaluates into the current execution block's spare value and answers its address
// (valid until the next call).
fval* evaluateCalcInto(const frefscope& scope, int kind, const std::uint8_t* data,
                       std::int32_t length);

// Evaluates a calculation that starts inside other bytes; the result is moved into
// `out`, `end` left where reading stopped.
[[nodiscard]] errnum evaluateCalcAt(dataContext* ctx, const frefscope& scope,
                                    const std::uint8_t* bytes, std::int32_t position,
                                    std::int32_t& end, fval& out);

// Copies data [start, end) into `out` as text, evaluating each calculation that
// follows an `open` byte ("[[" gives one "[" when open is "["). The first error.
[[nodiscard]] errnum substituteBrackets(std::uint8_t open, dataContext* ctx,
                                        const frefscope& scope, const std::uint8_t* data,
                                        std::int32_t start, std::int32_t end, fval& out);

// Kind 21: second byte 1: the rest is a calculation whose text is the value; else
// the bytes from the third on.
[[nodiscard]] errnum printedParamText(dataContext* ctx, const frefscope& scope,
                                      const std::uint8_t* data, std::int32_t length, fval& out);

// Appends "/" and the word for a quote byte ("'", "(", ")", "*"); false otherwise.
bool appendQuoteWord(std::uint8_t quote, fval& value);

// The parameter services of the calculation layer.
class calcParameterServices : public defaultParameterServices {
public:
  void evaluate(void* context, int kind, const std::uint8_t* data, std::int32_t length,
                std::int32_t word, std::int16_t value, fval& out) override;
  void freeData(std::uint8_t* data, int kind, std::int32_t length) noexcept override;
  memPtr<std::uint8_t> precompile(void* listCells, int& kind, const std::uint8_t* data,
                                  std::int32_t& length) override;
  // The printer (calcparamprint.h) into a handle of set 2 text.
  void printByKind(const frefscope& scope, int kind, const std::uint8_t* data,
                   std::int32_t length, memhandle& out) override;
  // The compiler (calcparamcompile.h).
  errnum compile(const frefscope& scope, int kind, const std::uint8_t* text, std::int32_t length,
                 std::uint8_t charset, std::vector<std::uint8_t>& out, std::int32_t& errorStart,
                 std::int32_t& errorEnd) override;
};

// Installs the layer's parameter services (engineservices.h) for the engine's life
// (the driver's load calls it after installContextServices); uninstallCalcServices
// puts the base's defaults back.
void installCalcServices() noexcept;
void uninstallCalcServices() noexcept;
