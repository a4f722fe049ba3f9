// How a session's data-access context reaches its data file.
//
// One small interface, so that the way data files are opened can change in one place:
// today the driver opens them through the data-file layer directly (the process's
// data-file manager, made when the driver loads: storeChannel); once the engine's
// channel and registry carry the data files, an implementation over them takes its
// place.
//
// Data files are opened single-user and read-only: the driver never changes data. A
// data file that two connections open is one open file of the manager; it is closed
// when the last of them closes it.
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

// The channel of the data-file layer: the process's data-file manager. Opened by the
// driver's load, closed by its unload.
namespace storeChannel {
// Makes the manager: 0 or its error. Opening an open channel does nothing.
[[nodiscard]] errnum open();
// Closes every data file and the manager. Never throws.
void close() noexcept;
bool isOpen() noexcept;
}  // namespace storeChannel

// A new source over the channel (a source made while the channel is closed answers
// every open with 1211 "Unexpected error").
std::unique_ptr<dataFileSource> newDataFileSource();
