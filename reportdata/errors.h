// The two ways the record-file library stops a caller.
//
// `EndProgram`: the program must end now. The library throws it where the
// program's original ended itself (a data file that cannot be opened and whose
// "Disk Error" box was cancelled); every open file has been closed before. The
// program's main loop catches it and exits; nothing else should.
//
// `DataSetError`: the data set is not what its format promises (a count, class
// number, record number, position or line count out of its bounds, most often in a
// returned data set), or a capacity of the format is reached. `what()` is a
// German message for the user, UTF-8.
//
// Read and write failures of files that are already open come as
// velun::fileio::FileError with the runtime's number.
#pragma once

#include <stdexcept>
#include <string>

namespace velun::reportdata {

class EndProgram : public std::runtime_error {
 public:
  explicit EndProgram(const std::string& reason) : std::runtime_error(reason) {}
};

class DataSetError : public std::runtime_error {
 public:
  explicit DataSetError(const std::string& message) : std::runtime_error(message) {}
};

/// A capacity of the format is reached (index array, class count, file size).
class CapacityError : public DataSetError {
 public:
  explicit CapacityError(const std::string& message) : DataSetError(message) {}
};

}  // namespace velun::reportdata
