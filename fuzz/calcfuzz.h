// What the fuzz targets over calculations share: the engine's store and calculation
// services, installed once per process, and the choice the input's first byte makes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/calc/calcparam.h"
#include "engine/store/storeservices.h"

namespace calcfuzz {

// Installs the store's and the calculations' services on the first call.
inline void installServices() {
  static const bool ready = [] {
    installStoreServices();
    installCalcServices();
    return true;
  }();
  (void)ready;
}

// The entry of `table` that the first input byte chooses. Precondition: the input
// holds at least that byte.
template <typename T, std::size_t N>
const T& chosenBy(const std::uint8_t* data, const T (&table)[N]) {
  return table[data[0] % N];
}

}  // namespace calcfuzz
