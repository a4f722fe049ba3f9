// The notation services of the calculation layer (engineservices.h): new notation
// items, token paths read back into item chains, notation text parsed into items, and
// variable items for field references. The other services answer what the layer
// below (the context layer's names, else the base's defaults) answers.
//
// Notation text is parsed with the calculation compiler for its bracketed names and
// parameter lists (calcNotationCompiler).
#pragma once

#include "engine/base/engineservices.h"

namespace notation {

class calcNotationServices final : public layeredNotationServices {
public:
  engineOwned<tqiItem> newItem() override;
  engineOwned<tqiItem> decodeTokens(const frefscope& scope, const std::uint8_t* data,
                                    std::int32_t length, std::int32_t& used) override;
  errnum parseNotation(const frefscope& scope, std::uint8_t charset, const std::uint8_t* text,
                       std::int32_t length, engineOwned<tqiItem>& item,
                       std::int32_t& stop) override;
  engineOwned<tqiItem> varItemForRef(const fref& ref) override;
};

// Installs the notation services for the engine's life on top of those in use
// (installCalcServices does it); uninstallNotationServices puts those back.
void installNotationServices() noexcept;
void uninstallNotationServices() noexcept;

}  // namespace notation
