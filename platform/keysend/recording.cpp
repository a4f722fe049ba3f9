/*
 * Appends each call to the record before deciding its answer, so a text that parseKeys refuses
 * still appears in calls() alongside its badKeys.
 */
#include "platform/keysend/recording.h"

namespace velun::keysend {

outcome RecordingWindowKeys::activate(std::string_view title) {
  calls_.push_back({Call::Kind::activate, std::string(title)});
  return activateOutcome;
}

outcome RecordingWindowKeys::sendKeys(std::string_view keys) {
  calls_.push_back({Call::Kind::sendKeys, std::string(keys)});
  if (!parseKeys(keys)) return outcome::badKeys;
  return keysOutcome;
}

}  // namespace velun::keysend
