// dumpset: prints every file of a report-card data set as text, record by record,
// with decoded fields and in index order. Reads only; never changes the set.
//
//   dumpset FOLDER        the dump on standard output (format in reportdata/dump.h)
//
// Exit status: 0 after the dump of a sound set (and for --help), 1 on a read error, 2
// on wrong use, 3 after the dump of a set with problems (each named at the end of the
// dump).
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "reportdata/dump.h"

namespace {
// The dump was written, and it names problems of the set.
constexpr int kExitProblems = 3;
constexpr const char* kUsage =
    "usage: dumpset FOLDER\n"
    "Prints every file of the report-card data set in FOLDER as text.\n"
    "Exit status: 0 a sound set, 1 a read error, 2 wrong use, 3 a set with problems.\n";
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    std::cout << kUsage;
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  if (argc != 2) {
    std::cerr << kUsage;
    return 2;
  }
  std::filesystem::path folder = argv[1];
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::cerr << "dumpset: " << folder.string() << ": not a folder\n";
    return 2;
  }
  std::size_t problems = 0;
  try {
    problems = velun::reportdata::dumpDataSet(folder, std::cout);
    std::cout.flush();
    if (!std::cout) {
      std::cerr << "dumpset: cannot write the dump\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "dumpset: " << e.what() << '\n';
    return 1;
  }
  if (problems > 0) {
    std::cerr << "dumpset: " << folder.string() << ": " << problems << (problems == 1 ? " problem\n" : " problems\n");
    return kExitProblems;
  }
  return 0;
}
