// dumpset: prints every file of a report-card data set as text, record by record,
// with decoded fields and in index order. Reads only; never changes the set.
//
//   dumpset FOLDER        the dump on standard output (format in reportdata/dump.h)
//
// Exit status: 0 after a dump, 1 on a read error, 2 on wrong use.
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "reportdata/dump.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help") {
    std::cerr << "usage: dumpset FOLDER\n"
                 "Prints every file of the report-card data set in FOLDER as text.\n";
    return 2;
  }
  std::filesystem::path folder = argv[1];
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::cerr << "dumpset: " << folder.string() << ": not a folder\n";
    return 2;
  }
  try {
    velun::reportdata::dumpDataSet(folder, std::cout);
    std::cout.flush();
    if (!std::cout) {
      std::cerr << "dumpset: cannot write the dump\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "dumpset: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
