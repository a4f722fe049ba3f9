// Text dump of a report-card data set, for people and for golden tests.
//
// `dumpDataSet` prints every file of the set found in a folder (names matched
// without regard to case), in a fixed order, record by record with its decoded
// fields. A data file with an index is printed in index order (the live entries),
// followed by its records that no live entry names. Nothing in the folder is
// changed, and a damaged set is printed as far as it goes, with each problem noted
// in the text.
//
// The dump ends with the problems the check of check.h finds, one a line, or
// "== problems: none ==".
//
// Format (UTF-8):
//   == NAME: <length> bytes, <n> records of <len> ==   (or "== NAME: missing ==")
//   index NAME.PNT: <slots> slots, <live> live: e1 e2 ...
//   record <nr>[ (position <p>)| (not indexed)| (partial, <b> bytes)]
//     <offset>+<width> <name>: <value>
//   == problems: <n> ==  then one problem a line       (or "== problems: none ==")
// Text values are quoted without their trailing spaces; bytes that are not
// printable are written \r, \n, \t, \", \\ or \xNN; other cp1252 characters appear
// as UTF-8. Integers are decimal. Student lists, line references and the third
// remark are decoded on further lines.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <string_view>

namespace velun::reportdata {

/// Writes the dump of the data set in `folder` to `out` and returns the number of
/// problems it names (0 for a sound set). The code table SCHL.DAT and SCHL.PNT are
/// included when they lie in that folder.
std::size_t dumpDataSet(const std::filesystem::path& folder, std::ostream& out);

/// A cp1252 text field as the dump shows it (quoted, escaped, rtrimmed).
std::string dumpText(std::string_view bytes);

}  // namespace velun::reportdata
