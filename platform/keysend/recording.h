// A WindowKeys for tests: records every call in order and answers from its
// configuration instead of touching any window.
#pragma once

#include <string>
#include <vector>

#include "platform/keysend/keysend.h"

namespace velun::keysend {

class RecordingWindowKeys final : public WindowKeys {
 public:
  struct Call {
    enum class Kind { activate, sendKeys };
    Kind kind = Kind::activate;
    std::string text;  // the title or the key text
    bool operator==(const Call&) const = default;
  };

  // What activate() answers (default: done). sendKeys() answers `badKeys` for a
  // text that is not a key sequence, otherwise `keysOutcome` (default: done).
  outcome activateOutcome = outcome::done;
  outcome keysOutcome = outcome::done;

  [[nodiscard]] outcome activate(std::string_view title) override;
  [[nodiscard]] outcome sendKeys(std::string_view keys) override;

  const std::vector<Call>& calls() const { return calls_; }

 private:
  std::vector<Call> calls_;
};

}  // namespace velun::keysend
