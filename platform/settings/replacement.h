// Replacing a file whole: the new content goes to a file beside it, which is then
// renamed over it, so that a reader, a crash or a full file system never leaves a
// file cut part-way.
//
// The file beside the target is named
//
//     <folder>/.<name>.<number>.tmp
//
// and gets the target's owner, group and mode (a file rewritten by root for another
// user stays that user's file); when the owner cannot be given (a user who may write
// another user's file through its group), the group and the mode are still kept. A
// target that does not exist yet gets `newFileMode` (the process umask applies). The
// new file is flushed to disk before it is renamed; the folder is flushed after.
//
// A Replacement that is not published removes its file when it ends. Files of a
// process that ended before it could publish or remove them are removed by
// removeLeftovers, which the writer of a target calls while it holds the target's
// write lock (only a writer that holds the lock makes such files).
//
// The functions keep errno of the step that failed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/settings/settings.h"

namespace velun::settings {

// The file a replacement of `path` replaces: the file a symbolic link names, else the
// path itself. False when a link cannot be resolved.
bool replacementTarget(const std::string& path, std::string& target);

// The folder part of a path: "." for a bare name, "/" for a file in the root.
std::string folderOf(const std::string& path);

// Reads the whole file. A missing file gives Status::ok with exists == false; a file
// larger than `limit` bytes gives Status::tooLarge; anything but a regular file, or a
// failed read, Status::ioError.
Status readWholeFile(const std::string& path, std::string& content, bool& exists,
                     std::size_t limit = kMaxFileBytes);

// A new file beside a target, holding the content that is to replace it.
class Replacement {
 public:
  Replacement() = default;
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Writes `content` to a new file beside `target` (the target's owner and mode, or
  // newFileMode for a target that does not exist) and flushes it.
  Status write(const std::string& target, std::string_view content, unsigned newFileMode);
  // Renames the written file over the target; afterwards the replacement holds no file.
  // When the rename fails, the file stays with the replacement.
  Status publish();
  // Lets go of the written file without removing it (a copy kept for the user);
  // returns its path.
  std::string release();
  // The written file's path; empty before write and after publish.
  const std::string& path() const { return path_; }

 private:
  void discard();

  std::string target_;
  std::string path_;
};

// Removes the files that replacements of `target` left behind. Call it only while
// holding the target's write lock.
void removeLeftovers(const std::string& target);

}  // namespace velun::settings
