// The shared check of the class directory and the class lists, on lists given
// directly: the cases that the damaged sets of the program tests do not reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reportdata/listcheck.h"

using namespace velun::reportdata;

namespace {

// A finding as one comparable text: fault, entry, first entry.
std::string text(const DirectoryFinding& f) {
  static const char* const namen[] = {"wrongNumber", "nameTaken", "noListRecord", "listWithoutEntry"};
  return std::string(namen[static_cast<int>(f.fault)]) + " " + std::to_string(f.entry) +
         (f.fault == DirectoryFault::nameTaken ? " of " + std::to_string(f.firstEntry) : "");
}

std::vector<std::string> texte(const std::vector<DirectoryFinding>& fs) {
  std::vector<std::string> out;
  for (const DirectoryFinding& f : fs) out.push_back(text(f));
  return out;
}

}  // namespace

TEST(CheckClassDirectory, EachEntryItsOwnNumberAndNameAndEveryRecordReached) {
  struct Case {
    const char* was;
    std::vector<DirectoryEntry> eintraege;
    int64_t saetze;
    std::vector<std::string> befunde;
  };
  const std::vector<Case> faelle = {
      {"sound", {{"5a", 1}, {"6a", 2}}, 2, {}},
      {"no classes, no records", {}, 0, {}},
      {"names compared padded to 8", {{"5a", 1}, {"5a      ", 2}}, 2, {"nameTaken 2 of 1"}},
      {"names differ in case", {{"5a", 1}, {"5A", 2}}, 2, {}},
      {"number 0", {{"5a", 0}}, 1, {"wrongNumber 1", "noListRecord 1", "listWithoutEntry 1"}},
      {"two entries lead to one record", {{"5a", 1}, {"6a", 1}}, 2, {"wrongNumber 2", "listWithoutEntry 2"}},
      {"a record beyond the file", {{"5a", 1}, {"6a", 2}}, 1, {"noListRecord 2"}},
      {"records beyond what a class number reaches are not looked at", {{"5a", 1}}, 100000,
       [] {
         std::vector<std::string> v;
         for (int r = 2; r <= 255; ++r) v.push_back("listWithoutEntry " + std::to_string(r));
         return v;
       }()},
  };
  for (const Case& c : faelle) EXPECT_EQ(texte(checkClassDirectory(c.eintraege, c.saetze)), c.befunde) << c.was;
}

TEST(CrossCheckClassLists, AStudentInTheListOfAnotherClassIsNamedWhereHeStandsFirst) {
  const std::vector<LiveStudent> schueler = {{1, "5a"}, {2, "6a      "}};
  // Student 2 (of 6a) stands first in 5a's list, then again in his own.
  std::vector<ClassList> listen = {{.name = "5a", .students = {1, 2}}, {.name = "6a", .students = {2}}};
  std::vector<ListFinding> f = crossCheckClassLists(listen, schueler);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].fault, ListFault::otherClass);
  EXPECT_EQ(f[0].record, 2);
  EXPECT_EQ(f[0].list, 0);
  EXPECT_EQ(f[0].position, 2);
  EXPECT_EQ(f[1].fault, ListFault::inTwoClasses);
  EXPECT_EQ(f[1].list, 1);
  EXPECT_EQ(f[1].firstList, 0);

  // A list whose class is in doubt (its directory entry is faulty) is not compared.
  listen[0].classKnown = false;
  f = crossCheckClassLists(listen, schueler);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].fault, ListFault::inTwoClasses);
}
