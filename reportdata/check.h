// Checking a report-card data set: every reference from one record or file to
// another is followed and each one that leads nowhere is named.
//
// What is checked, file by file (names matched without regard to case):
//
//   | file                  | checks                                                    |
//   |-----------------------|-----------------------------------------------------------|
//   | ALDATZ.DAT            | present, with its school record (without it the folder    |
//   |                       | holds no data set)                                        |
//   | every record file     | its length is a whole number of records                   |
//   | an index (.PNT)       | whole entries; every live entry names a record of its     |
//   |                       | data file, every freed one a record of it or the one after |
//   |                       | its last (where the next new record is written); no record |
//   |                       | is named twice; no record of the data file is left out     |
//   |                       | (live or freed); BemerkSl.PNT holds the live remark texts  |
//   |                       | of Bemerk.PNT                                              |
//   | KLAVERN.PNT           | class n carries the number n, a name no other class bears, |
//   |                       | and has its class record; every class record has its entry |
//   |                       | (listcheck.h)                                              |
//   | KLALISTN.PNT          | the lists are those the directory leads to: a class holds  |
//   |                       | at most 172 students; each names a live student record of  |
//   |                       | DZSN.DAT; every live student stands in exactly one class   |
//   |                       | list, once, the list of his own class (listcheck.h)        |
//   | DZSN.DAT (live)       | the line references of its three remarks name lines of    |
//   |                       | BEMPERS.DAT that belong to the student; the positions of a |
//   |                       | built first remark lie within Bemerk.PNT's live entries    |
//   | BEMPERS.DAT           | the header's highest record lies within the file; the     |
//   |                       | free chain stays within it, ends, and holds no line in use |
//
// A missing file other than ALDATZ.DAT is not a problem of its own (a set may lack
// the remark texts); the references into it are.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fileio/cp1252.h"

namespace velun::reportdata {

/// One file of the set as read from its folder.
struct SetFile {
  bool present = false;
  bool tooLarge = false;  ///< longer than a set's file can be; not read
  fileio::Bytes bytes;
};

/// A file of the set is there but cannot be read: a folder, a FIFO or another
/// file that is not a regular one (never opened, so a FIFO never blocks), or a
/// regular file whose open or read fails. `what()` names the file and why.
class UnreadableSetFile : public std::runtime_error {
 public:
  explicit UnreadableSetFile(const std::string& message) : std::runtime_error(message) {}
};

/// Reads the file `name` (any case) of `folder`; not present when there is no
/// such file. UnreadableSetFile when it is there and cannot be read.
SetFile readSetFile(const std::filesystem::path& folder, const char* name);

/// Every problem of the data set in `folder`, one English sentence each, in a
/// fixed order; empty for a sound set. UnreadableSetFile as readSetFile.
std::vector<std::string> checkDataSet(const std::filesystem::path& folder);

}  // namespace velun::reportdata
