/*
 * Puts this namespace's item factories behind the engine's notation service interface. Each
 * override builds an itemOwned with the decoder, parser or item makers of this layer and hands it
 * over as an engineOwned<tqiItem>. The overrides belong to one file-wide object, which the install
 * and uninstall functions add to and take from the layers in use.
 */
#include "engine/calc/notationservices.h"

#include <string_view>

#include "engine/base/fref.h"
#include "engine/calc/notationcompiler.h"
#include "engine/calc/notationparser.h"
#include "engine/calc/valueitems.h"

namespace notation {

namespace {

calcNotationServices theNotationServices;

// Ownership leaves through release(), so the item has exactly one owner at a time.
engineOwned<tqiItem> asEngineItem(itemOwned item) { return engineOwned<tqiItem>(item.release()); }

}  // namespace

engineOwned<tqiItem> calcNotationServices::newItem() {
  return asEngineItem(notationItem::make(itemKind::generic, nullptr, 0));
}

engineOwned<tqiItem> calcNotationServices::decodeTokens(const frefscope&, const std::uint8_t* data,
                                                        std::int32_t length, std::int32_t& used) {
  std::int32_t position = 0;
  used = 0;
  if (data == nullptr || length <= 0) return nullptr;
  itemOwned item = notation::decodeTokens(data, position, length);
  // Decoding starts at 0, so the end position is also the byte count. Without an item, used stays
  // 0.
  if (item) used = position;
  return asEngineItem(std::move(item));
}

errnum calcNotationServices::parseNotation(const frefscope& scope, std::uint8_t charset,
                                           const std::uint8_t* text, std::int32_t length,
                                           engineOwned<tqiItem>& item, std::int32_t& stop) {
  item.reset();
  stop = 0;
  if (text == nullptr || length <= 0) return errUnrecognizedName;
  parseRequest request;
  request.text = std::string_view(reinterpret_cast<const char*>(text),
                                  static_cast<std::size_t>(length));
  calcNotationCompiler compiler(scope);
  parseResult result = parseInCharset(nullptr, charset, request, compiler);
  if (result.error != 0) {
    // stop has two meanings: where the error starts on failure, where reading ended on success.
    stop = result.errorStart;
    return result.error;
  }
  stop = result.end;
  item = asEngineItem(std::move(result.item));
  return 0;
}

engineOwned<tqiItem> calcNotationServices::varItemForRef(const fref& ref) {
  return asEngineItem(makeVariableForRef(nullptr, ref.rawGroup(), ref.rawNumber()));
}

void installNotationServices() noexcept { theNotationServices.installLayer(); }

void uninstallNotationServices() noexcept { theNotationServices.uninstallLayer(); }

}  // namespace notation
