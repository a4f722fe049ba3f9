#include "reportdata/listcheck.h"

#include <map>
#include <set>

#include "reportdata/records.h"

namespace velun::reportdata {

namespace {

constexpr size_t kNameWidth = 8;

struct Place {
  int list;
  int position;
};

}  // namespace

std::vector<ListFinding> crossCheckClassLists(const std::vector<ClassList>& lists,
                                              const std::vector<LiveStudent>& students) {
  std::set<int> live;
  for (const LiveStudent& s : students) live.insert(s.record);

  std::vector<ListFinding> findings;
  std::map<int, Place> listed;  // record -> where it stands first
  for (size_t l = 0; l < lists.size(); ++l) {
    const std::vector<int>& entries = lists[l].students;
    for (size_t k = 0; k < entries.size(); ++k) {
      const int record = entries[k];
      if (!live.count(record)) continue;
      const Place here{static_cast<int>(l), static_cast<int>(k) + 1};
      auto [first, isNew] = listed.emplace(record, here);
      if (isNew) continue;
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
    const Bytes name = padCut(s.className, kNameWidth);
    int own = -1;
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
