// Cross-check of the class lists against the students of a data set: every live
// student stands in exactly one class list, once.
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

#include <vector>

#include "reportdata/codecs.h"

namespace velun::reportdata {

/// One class list as read from KLALISTN.PNT.
struct ClassList {
  Bytes name;                 ///< the class name (padded or not; compared padded to 8)
  std::vector<int> students;  ///< the DZSN.DAT record numbers, in list order
  bool whole = true;          ///< false when the list could not be read
};

/// A live student and the class his record names.
struct LiveStudent {
  int record = 0;
  Bytes className;  ///< the class field of his record (text 8 at 161)
};

enum class ListFault { twiceInClass, inTwoClasses, inNoClass };

/// One fault of the lists. List indexes are positions in the vector given to
/// crossCheckClassLists; positions within a list count from 1.
struct ListFinding {
  ListFault fault = ListFault::inNoClass;
  int record = 0;  ///< the student's DZSN.DAT record
  /// twiceInClass, inTwoClasses: the list and position where the student stands
  /// again. inNoClass: the list of the class his record names, or -1 when no list
  /// bears that name.
  int list = -1;
  int position = 0;
  /// twiceInClass, inTwoClasses: where the student stood first.
  int firstList = -1;
  int firstPosition = 0;
  /// inNoClass: the list of his class holds as many students as a list can.
  bool classFull = false;
};

/// Every fault, in a fixed order: the repeated entries as the lists are walked
/// (list by list, position by position), then the students in no list in the
/// order given. Entries that name no live student are skipped.
std::vector<ListFinding> crossCheckClassLists(const std::vector<ClassList>& lists,
                                              const std::vector<LiveStudent>& students);

}  // namespace velun::reportdata
