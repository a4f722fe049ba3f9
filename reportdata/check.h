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
//   |                       | data file; no record is named twice; no record of the      |
//   |                       | data file is left out (live or freed); BemerkSl.PNT holds  |
//   |                       | the live remark texts of Bemerk.PNT                        |
//   | KLAVERN.PNT           | class n carries the number n and has its class record     |
//   | KLALISTN.PNT          | a class holds at most 172 students; each names a live     |
//   |                       | student record of DZSN.DAT; every live student stands in   |
//   |                       | exactly one class list, once (listcheck.h)                 |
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

/// Reads the file `name` (any case) of `folder`; not present when there is no
/// such regular file.
SetFile readSetFile(const std::filesystem::path& folder, const char* name);

/// Every problem of the data set in `folder`, one English sentence each, in a
/// fixed order; empty for a sound set.
std::vector<std::string> checkDataSet(const std::filesystem::path& folder);

}  // namespace velun::reportdata
