// dmjoinorder: the order in which a search plan reads the files of a join (dmsearch.h),
// chosen from estimates of the records each order reads.
//
// The plan reads its files as a nested loop: for every row of the files before it, a
// file is read again, by an index range or by its per-statement list where the
// conditions give one from the values of the files before it (an equality with their
// field: a look-up), else whole. The caller describes each file (its records, how many
// of them its own conditions leave and how many an index range of its own conditions
// reads, the files that must come before it) and each comparison between two files
// (for either file read after the other: whether an index or a list serves it and how
// many records one value reaches). An order costs the records it reads: for each file
// the rows before it times the records one of those rows reads there (the cheapest way
// the comparisons with the files before it and its own conditions allow), plus the
// reading of a list once. The rows after each file are estimated from its records
// kept and the comparisons tested there (an equality keeps the records one value
// reaches, any other comparison a third).
//
// choose() tries every order of up to `exhaustiveFiles` files (a bound prunes what
// already costs more than the best order found), and builds a longer one file at a
// time, each time taking the file that adds least. The written order (the order the
// files were given in, as their dependencies allow) is kept unless the best order
// read clearly less (keptWithin): estimates are rough, and an order the user wrote
// that is about as good keeps its rows' order.
//
// Pure computation; not thread-safe.
#pragma once

#include <cstddef>
#include <vector>

class dmjoinorder {
 public:
  // Orders of at most this many files are all tried.
  static constexpr std::size_t exhaustiveFiles = 8;
  // The written order is kept while it costs at most this much more than the best.
  static constexpr double keptWithin = 1.15;

  struct file {
    double records = 1;  // at least 1
    double kept = 1;     // rows its own conditions leave
    double reads = 1;    // records a scan by its own conditions' index range reads
                         // (records when no index range)
    std::vector<std::size_t> after;  // files that must come before it
    bool optional = false;  // an outer join's: at least one row (empty) for each row before it
  };

  // How a file read after the other file of a comparison is reached from it.
  struct side {
    bool indexed = false;  // an index of the file serves the comparison
    bool listed = false;   // the file's per-statement list serves the equality
    double reaches = 1;    // records of the file one value of the other reaches
  };

  // A comparison of two files (neither the same).
  struct link {
    std::size_t a = 0, b = 0;
    bool equality = false;
    // Only a before b (the value of b's field is a's): b reached by `reachB`.
    bool onlyAFirst = false;
    side reachA;  // a read after b
    side reachB;  // b read after a
  };

  // The order of the files, from these estimates: written is the order of the files
  // as given, which must respect every `after` and every onlyAFirst link.
  static std::vector<std::size_t> choose(const std::vector<file>& files, const std::vector<link>& links,
                                         const std::vector<std::size_t>& written);
  // What an order costs (the records it reads); infinite when it breaks an `after`
  // or an onlyAFirst link.
  static double cost(const std::vector<file>& files, const std::vector<link>& links,
                     const std::vector<std::size_t>& order);
};
