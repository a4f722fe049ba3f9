// The runtime's numbered file errors.
//
// | number | condition                      | raised for (errno or situation)               |
// |--------|--------------------------------|-----------------------------------------------|
// | 52     | bad file name or number        | number outside 1..255 or not open, bad recLen |
// | 53     | file not found                 | ENOENT with an existing folder                |
// | 54     | bad file mode                  | operation not allowed in the file's mode      |
// | 55     | file already open              | number in use; Output/Append of an open file  |
// | 57     | device I/O error               | EIO and other read/write failures             |
// | 59     | bad record length              | put of a record of another length             |
// | 61     | disk full                      | ENOSPC, EDQUOT, EFBIG                         |
// | 62     | input past end of file         | lineInput at the end                          |
// | 63     | bad record number              | record number below 1 or too large            |
// | 64     | bad file name                  | empty name, NUL in the name, ENAMETOOLONG     |
// | 67     | too many files                 | no free number, EMFILE, ENFILE                |
// | 68     | device unavailable             | ENXIO, ENODEV                                 |
// | 70     | permission denied              | lock held by another program, ETXTBSY         |
// | 71     | disk not ready                 | (not raised on Linux; kept for the messages)  |
// | 75     | path/file access error         | EACCES, EPERM, EROFS, EISDIR, write to a file opened read-only |
// | 76     | path not found                 | ENOENT without the folder, ENOTDIR, ELOOP     |
#pragma once

#include <stdexcept>
#include <string>

namespace velun::fileio {

namespace err {
constexpr int kBadFileNameOrNumber = 52;
constexpr int kFileNotFound = 53;
constexpr int kBadFileMode = 54;
constexpr int kFileAlreadyOpen = 55;
constexpr int kDeviceIo = 57;
constexpr int kBadRecordLength = 59;
constexpr int kDiskFull = 61;
constexpr int kInputPastEnd = 62;
constexpr int kBadRecordNumber = 63;
constexpr int kBadFileName = 64;
constexpr int kTooManyFiles = 67;
constexpr int kDeviceUnavailable = 68;
constexpr int kPermissionDenied = 70;
constexpr int kDiskNotReady = 71;
constexpr int kPathFileAccess = 75;
constexpr int kPathNotFound = 76;
}  // namespace err

/// A failed file operation; `number()` is the runtime's error number.
class FileError : public std::runtime_error {
 public:
  FileError(int number, const std::string& what) : std::runtime_error(what), number_(number) {}
  int number() const noexcept { return number_; }

 private:
  int number_;
};

}  // namespace velun::fileio
