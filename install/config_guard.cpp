// Keeping a configuration file safe around the installer library's rewrite.
#include "install/config_guard.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace velun::install {

namespace {

// "settings file cannot be read or written (No space left on device)" and the like.
std::string why(settings::Status st, int error) {
  std::string text = settings::statusText(st);
  // The system's reason is added for an ioError alone, and only when errno was set; any other
  // status stands by its own text.
  if (st == settings::Status::ioError && error != 0) text += std::string(" (") + std::strerror(error) + ")";
  return text;
}

}  // namespace

bool ConfigGuard::keep(const std::string& path, std::string& error) {
  if (!settings::replacementTarget(path, target_)) {
    error = "The ODBC configuration file " + path + " could not be found: " + std::strerror(errno);
    return false;
  }
  std::string content;
  // Cleared so that why() cannot quote an errno left over from an earlier call.
  errno = 0;
  settings::Status st = settings::readWholeFile(target_, content, existed_);
  if (st != settings::Status::ok) {
    error = "The ODBC configuration file " + target_ + " could not be read: " + why(st, errno);
    return false;
  }
  // A missing file is no failure: no copy is made, and putBack() will delete whatever the
  // installer created.
  if (!existed_) return true;
  before_ = settings::parseSections(content);
  errno = 0;
  st = copy_.write(target_, content, 0644);
  if (st != settings::Status::ok) {
    error = "The ODBC configuration file " + target_ +
            " could not be copied before the change, so nothing was changed: " + why(st, errno);
    return false;
  }
  return true;
}

bool ConfigGuard::readBack(std::vector<settings::Section>& after, std::string& error) const {
  std::string content;
  // A vanished file is no error here: `exists` is ignored, and the caller's comparison with
  // before() finds any sections lost.
  bool exists = false;
  errno = 0;
  const settings::Status st = settings::readWholeFile(target_, content, exists);
  if (st != settings::Status::ok) {
    error = "The ODBC configuration file " + target_ + " could not be read back: " + why(st, errno);
    return false;
  }
  after = settings::parseSections(content);
  return true;
}

// Call it only after keep() has returned true: existed_ starts out false, and false leads here to
// deleting target_.
bool ConfigGuard::putBack(std::string& error) {
  if (!existed_) {
    // ENOENT counts as success, since the installer may have failed before creating the file.
    if (::unlink(target_.c_str()) == 0 || errno == ENOENT) return true;
    error = "The ODBC configuration file " + target_ + " did not exist before and could not be removed: " +
            std::strerror(errno);
    return false;
  }
  if (copy_.publish() == settings::Status::ok) return true;
  // Taken at once, because release() and the string building below may change errno.
  const int saved = errno;
  const std::string copy = copy_.release();
  error = "The ODBC configuration file " + target_ + " could not be put back as it was (" + std::strerror(saved) +
          "); its copy from before the change is " + copy;
  return false;
}

}  // namespace velun::install
