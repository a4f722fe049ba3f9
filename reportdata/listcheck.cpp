/*
 * Finds contradictions between the class directory, the class lists and the students, purely on
 * values passed in: it opens no file and reports faults as return values instead of throwing. Both
 * checks work the same way: a walk in input order remembers what was met first, so a later repeat
 * can point back to it, and a second pass looks for what the walk never met. Names are brought to
 * one width before they are compared, on both sides.
 */
#include "reportdata/listcheck.h"

#include <algorithm>
#include <map>
#include <set>

#include "reportdata/records.h"

namespace velun::reportdata {

namespace {

constexpr size_t kNameWidth = 8;
// Class numbers are one character: no entry can lead to a record beyond this.
constexpr int64_t kMaxClassNumber = 255;

// The first sighting of a student: `list` counts from 0 as an index into the lists, `position`
// counts from 1 as in the messages.
struct Place {
  int list;
  int position;
};

}  // namespace

std::vector<DirectoryFinding> checkClassDirectory(const std::vector<DirectoryEntry>& entries, int64_t listRecords) {
  std::vector<DirectoryFinding> findings;
  // emplace leaves an existing key alone, so a third entry of the same name also refers to the
  // first one, not to the second.
  std::map<Bytes, int> names;  // padded name -> first entry bearing it
  std::set<int> reached;
  for (size_t i = 0; i < entries.size(); ++i) {
    const int entry = static_cast<int>(i) + 1;
    const int number = entries[i].number;
    if (number != entry) findings.push_back({.fault = DirectoryFault::wrongNumber, .entry = entry, .firstEntry = 0});
    if (auto [first, isNew] = names.emplace(padCut(entries[i].name, kNameWidth), entry); !isNew)
      findings.push_back({.fault = DirectoryFault::nameTaken, .entry = entry, .firstEntry = first->second});
    if (number < 1 || number > listRecords)
      findings.push_back({.fault = DirectoryFault::noListRecord, .entry = entry, .firstEntry = 0});
    // Numbers out of range go in too and do no harm, since the loop below asks only for existing
    // records. With the numbers 1, 1, 3 over 3 records, entry 2 gives wrongNumber and record 2
    // then gives listWithoutEntry.
    reached.insert(number);
  }
  for (int record = 1; record <= std::min(listRecords, kMaxClassNumber); ++record)
    if (!reached.count(record))
      findings.push_back({.fault = DirectoryFault::listWithoutEntry, .entry = record, .firstEntry = 0});
  return findings;
}

std::vector<ListFinding> crossCheckClassLists(const std::vector<ClassList>& lists,
                                              const std::vector<LiveStudent>& students) {
  std::map<int, Bytes> live;  // record -> his own class, padded
  for (const LiveStudent& s : students) live.emplace(s.record, padCut(s.className, kNameWidth));

  std::vector<ListFinding> findings;
  std::map<int, Place> listed;  // record -> where it stands first
  for (size_t l = 0; l < lists.size(); ++l) {
    const std::vector<int>& entries = lists[l].students;
    for (size_t k = 0; k < entries.size(); ++k) {
      const int record = entries[k];
      // Must come before the emplace below: `live.at(record)` relies on the record being known.
      if (!live.count(record)) continue;
      const Place here{static_cast<int>(l), static_cast<int>(k) + 1};
      auto [first, isNew] = listed.emplace(record, here);
      if (isNew) {
        if (lists[l].classKnown && padCut(lists[l].name, kNameWidth) != live.at(record))
          findings.push_back({.fault = ListFault::otherClass,
                              .record = record,
                              .list = here.list,
                              .position = here.position,
                              .firstList = -1,
                              .firstPosition = 0,
                              .classFull = false});
        continue;
      }
      // Each repeat is measured against the first place only. A student at list 0 position 2, then
      // at list 1 positions 1 and 4, gives inTwoClasses twice, both pointing to list 0 position 2.
      findings.push_back({.fault = first->second.list == here.list ? ListFault::twiceInClass : ListFault::inTwoClasses,
                          .record = record,
                          .list = here.list,
                          .position = here.position,
                          .firstList = first->second.list,
                          .firstPosition = first->second.position,
                          .classFull = false});
    }
  }

  for (const LiveStudent& s : students) {
    if (listed.count(s.record)) continue;
    const Bytes& name = live.at(s.record);
    int own = -1;
    // Stops at the first list bearing the name; -1 remains when there is none, and the tests of
    // `own` below keep it from being used as an index.
    for (size_t l = 0; l < lists.size() && own < 0; ++l)
      if (padCut(lists[l].name, kNameWidth) == name) own = static_cast<int>(l);
    if (own >= 0 && !lists[static_cast<size_t>(own)].whole) continue;
    const bool full =
        own >= 0 && static_cast<int>(lists[static_cast<size_t>(own)].students.size()) >= klasse::kMaxSchueler;
    findings.push_back({.fault = ListFault::inNoClass,
                        .record = s.record,
                        .list = own,
                        .position = 0,
                        .firstList = -1,
                        .firstPosition = 0,
                        .classFull = full});
  }
  return findings;
}

}  // namespace velun::reportdata
