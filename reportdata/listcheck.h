// Cross-check of the class directory, the class lists and the students of a data
// set: every directory entry leads to its own class record under a name of its own,
// and every live student stands in exactly one class list, once, the list of his
// own class.
//
// The class directory (KLAVERN.PNT) is where both programs find the classes: entry
// n names class n, whose list is record n of KLALISTN.PNT. What breaks it:
//
//   | fault            | meaning                                                |
//   |------------------|--------------------------------------------------------|
//   | wrongNumber      | entry n carries a class number other than n            |
//   | nameTaken        | entry n bears the name of an earlier entry             |
//   | noListRecord     | entry n's class number has no whole record in the list |
//   |                  | file                                                   |
//   | listWithoutEntry | a record of the list file that no entry leads to (the  |
//   |                  | directory is shorter than the lists)                   |
//
// A live student is a record of DZSN.DAT named by one of DZSN.PNT's live entries.
// The export program appends each student it stores to the list of his class
// (klassen.h, OrdneSchuelerEin), so in a sound set the lists and the live students
// match one to one. What breaks that:
//
//   | fault          | meaning                                                |
//   |----------------|--------------------------------------------------------|
//   | twiceInClass   | one list names the student at two positions            |
//   | inTwoClasses   | the lists of two classes name the student              |
//   | inNoClass      | no list names the student                              |
//   | otherClass     | the list of one class names a student whose own class  |
//   |                | field names another                                    |
//
// A student in no list whose own class list is full (172 students) is one the
// export program stored but could not list, and said so at the time; the finding
// carries that (`classFull`). A student whose class list could not be read whole
// (its record cut off, its count out of range) is not reported as in no class: the
// damage of that list is reported where it is read.
//
// List entries that name no live student are left to the caller, which reports
// them in its own words; they take no part in this check.
#pragma once

#include <cstdint>
#include <vector>

#include "reportdata/codecs.h"

namespace velun::reportdata {

/// One entry of the class directory KLAVERN.PNT.
struct DirectoryEntry {
  Bytes name;      ///< the class name (padded or not; compared padded to 8)
  int number = 0;  ///< the code of its class-number character
};

enum class DirectoryFault { wrongNumber, nameTaken, noListRecord, listWithoutEntry };

/// One fault of the class directory. Entries and records count from 1.
struct DirectoryFinding {
  DirectoryFault fault = DirectoryFault::wrongNumber;
  /// wrongNumber, nameTaken, noListRecord: the directory entry.
  /// listWithoutEntry: the record of KLALISTN.PNT.
  int entry = 0;
  /// nameTaken: the first entry that bears the name.
  int firstEntry = 0;
};

/// Every fault of the directory `entries` (entry n at index n - 1) over a list
/// file of `listRecords` whole records, in a fixed order: entry by entry its
/// faults in the order of DirectoryFault, then the records no entry leads to
/// (among the first 255, as far as a one-character class number reaches).
std::vector<DirectoryFinding> checkClassDirectory(const std::vector<DirectoryEntry>& entries, int64_t listRecords);

/// One class list, reached through its entry of the class directory.
struct ClassList {
  Bytes name;                 ///< the class name (padded or not; compared padded to 8)
  std::vector<int> students;  ///< the DZSN.DAT record numbers, in list order
  bool whole = true;          ///< false when the list could not be read
  /// false when the list's directory entry is faulty, so that the class the list
  /// belongs to is in doubt: its students' own class is not compared with it.
  bool classKnown = true;
};

/// A live student and the class his record names.
struct LiveStudent {
  int record = 0;
  Bytes className;  ///< the class field of his record (text 8 at 161)
};

enum class ListFault { twiceInClass, inTwoClasses, inNoClass, otherClass };

/// One fault of the lists. List indexes are positions in the vector given to
/// crossCheckClassLists; positions within a list count from 1.
struct ListFinding {
  ListFault fault = ListFault::inNoClass;
  int record = 0;  ///< the student's DZSN.DAT record
  /// twiceInClass, inTwoClasses: the list and position where the student stands
  /// again. otherClass: where he stands in the list of another class. inNoClass:
  /// the list of the class his record names, or -1 when no list bears that name.
  int list = -1;
  int position = 0;
  /// twiceInClass, inTwoClasses: where the student stood first.
  int firstList = -1;
  int firstPosition = 0;
  /// inNoClass: the list of his class holds as many students as a list can.
  bool classFull = false;
};

/// Every fault, in a fixed order: the repeated entries and the students of
/// another class as the lists are walked (list by list, position by position),
/// then the students in no list in the order given. A student's own class is
/// compared where he stands first. Entries that name no live student are skipped.
std::vector<ListFinding> crossCheckClassLists(const std::vector<ClassList>& lists,
                                              const std::vector<LiveStudent>& students);

}  // namespace velun::reportdata
