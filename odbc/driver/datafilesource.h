// How a session's data-access context reaches its data file.
//
// One small interface, so that the way data files are opened stays in one place. The
// driver opens them through the engine's channel (the current registry that the
// driver's load opens with engineStart): each source holds one reference of the
// channel to its file (curOpenDataFile); a data file that two connections open is one
// open file of the data-file manager, closed when the last reference goes.
//
// Data files are opened single-user and read-only: the driver never changes data.
//
// Opening also registers the file's classes: each source makes its own library
// object as their container, and every file class, in slot order, becomes a variable
// group of that library under the class's name (kinds 1, 2, ...), so that SQL names
// ("CLASS.FIELD" or a bare field name) resolve through the engine with a scope whose
// owner is the library. Closing removes the groups before the file is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/errors.h"

class tqappfile;

class dataFileSource {
 public:
  virtual ~dataFileSource() = default;

  // Opens the data file at path (a file name as the system takes it). 0 or the
  // engine's error; a source that has a file open closes it first.
  [[nodiscard]] virtual errnum open(const std::string& path) = 0;
  // Closes the file; nothing when none is open. Never throws.
  virtual void close() noexcept = 0;
  virtual bool isOpen() const noexcept = 0;
  // The names of the open file's classes (engine set), system classes left out; the
  // empty list when no file is open. 0 or the engine's error.
  [[nodiscard]] virtual errnum classNames(std::vector<std::string>& out) = 0;
  // The container library of the open file's classes; null when no file is open.
  virtual tqappfile* library() const noexcept = 0;
  // The number of file classes registered as groups (kinds 1..n); 0 when none.
  virtual std::int32_t classCount() const noexcept = 0;
};

// A new source over the channel. Opening needs the channel: when the engine's start
// failed, the open raises the driver's exception with the start's error.
std::unique_ptr<dataFileSource> newDataFileSource();
