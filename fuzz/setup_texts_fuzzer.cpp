// Fuzz target over the installer's readers of outside text: Program Manager command
// strings, item command lines and the school types of a settings file. Whatever the
// bytes, the readers stay inside the input, file names made from names never leave
// their folder, and at most 13 school types come back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "setup/einstellungen.h"
#include "setup/progman.h"

using namespace velun::setup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto commands = parseDdeCommands(input)) {
    for (const DdeCommand& c : *commands) {
      if (c.name.empty()) std::abort();
      for (const std::string& a : c.args) {
        const std::string name = dateiNameVon(a);
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
          std::abort();
        }
      }
    }
  }

  const auto args = befehlsArgumente(input);
  const std::string exec = execWert(args);
  if (exec.size() < args.size() * 2) std::abort();

  if (schulartenAusText(input).size() > static_cast<std::size_t>(kAnzahlSchularten)) std::abort();
  (void)eingabeElemente(input);
  return 0;
}
