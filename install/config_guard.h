// A configuration file kept safe while unixODBC's installer library changes it.
//
// The installer library rewrites odbcinst.ini in place: it truncates the file and
// writes it again, and it does not notice a write that fails part-way (a full file
// system, a file size limit). Its call then reports success over a file cut short,
// with the driver's section missing and other drivers' sections cut or gone. So
// before the call the file is copied beside itself (platform/settings/replacement.h:
// a hidden file in the same folder, with the file's owner, group and mode); after the
// call the file is read back and compared with what the call had to leave. On any
// difference the copy is renamed back over the file (a rename needs no room on the
// file system) and the change is reported as failed. A file that did not exist
// before is removed again. When the copy cannot be made, nothing is changed and the
// change fails at once.
//
// When even putting the copy back fails, the copy stays where it is and the failure
// names it, so that the user can put it back by hand.
#pragma once

#include <string>
#include <vector>

#include "platform/settings/replacement.h"
#include "platform/settings/settings.h"

namespace velun::install {

class ConfigGuard {
 public:
  // Keeps a copy of the file at `path` (the file a symbolic link names). False, with a
  // sentence in `error`, when the file cannot be read or copied.
  [[nodiscard]] bool keep(const std::string& path, std::string& error);

  // What the file held when it was kept (nothing when it did not exist).
  const std::vector<settings::Section>& before() const { return before_; }

  // What the file holds now. False, with a sentence in `error`, when it cannot be read.
  [[nodiscard]] bool readBack(std::vector<settings::Section>& after, std::string& error) const;

  // Puts the file back as it was kept. False, with a sentence in `error` that names
  // the copy left for the user, when that fails.
  [[nodiscard]] bool putBack(std::string& error);

  // The file that is guarded.
  const std::string& path() const { return target_; }

 private:
  std::string target_;
  bool existed_ = false;
  std::vector<settings::Section> before_;
  settings::Replacement copy_;
};

}  // namespace velun::install
