/*
 * Carries the data-port counter between sessions through the settings store; saving writes the
 * value as given, so its range is enforced only at load.
 */
#include "externals/qftp/portsetting.h"

#include <cstdint>
#include <string>
#include <vector>

#include "externals/qftp/ftpsession.h"
#include "platform/settings/settings.h"

namespace velun::qftp {

int loadPortCounter() {
  velun::settings::IniFile store = velun::settings::store();
  std::vector<std::string> names;
  // Only the status matters here, as a test that the section exists; the names are not used.
  if (store.names(kPortSection, names) == velun::settings::Status::notFound) {
    // A first session: the key is made with the start value.
    static_cast<void>(store.setInt(kPortSection, kPortName, kDefaultPortCounter));
    return kDefaultPortCounter;
  }
  const std::int64_t value = store.getInt(kPortSection, kPortName, kDefaultPortCounter);
  // A session ending at 4999 stores 5000, which fails here and wraps the counter to 1024.
  if (value <= kFirstDataPort || value > kLastDataPort) return kDefaultPortCounter;
  return static_cast<int>(value);
}

void savePortCounter(int value) {
  static_cast<void>(velun::settings::store().setInt(kPortSection, kPortName, value));
}

}  // namespace velun::qftp
