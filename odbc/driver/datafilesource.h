// How a session's data-access context reaches its data file.
//
// One small interface, so that the way data files are opened stays in one place. The
// driver opens them through the engine's channel (the current registry that the
// driver's load opens with engineStart): each source holds one reference of the
// channel to its file (curOpenDataFile); a data file that two connections open is one
// open file of the data-file manager, closed when the last reference goes.
//
// Data files are opened single-user and read-only: the driver never changes data.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/base/errors.h"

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
};

// A new source over the channel. Opening needs the channel: when the engine's start
// failed, the open raises the driver's exception with the start's error.
std::unique_ptr<dataFileSource> newDataFileSource();
