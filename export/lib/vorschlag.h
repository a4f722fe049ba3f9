// The proposal of the main form for the data set's folder, and the school type
// and number it is built from.
//
// From the day of the start (its text "DDMMYY"):
//   - the report kind is "Z" (mid-year report) for the months 10 to 04, else "J";
//   - the year part is the two-digit year, plus one for the months 08 to 12 (the
//     school year that began), written with two digits ("99" + 1 gives "00");
//   - the suffix is "_GS" when the school type begins with "VS" and its fourth
//     character is "G", else empty.
// The proposed folder is <parent of the program's folder>/MV/Daten_<kind><year>,
// with the suffix appended to that name when there is one ("Daten_Z25_GS", the
// folder without it is created too); when that folder already holds a file (hidden files, whose
// names begin with ".", and sub-folders do not count) it is the date's
// sub-folder "DDMMYY". Every folder on the way is created; errors are ignored
// there, and the caller checks whether the folder exists in the end.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "reportdata/mvglobal.h"

namespace velun::exportlib {

struct Berichtsjahr {
  std::string datum;  ///< "DDMMYY"
  char art = 'J';     ///< 'Z' or 'J'
  std::string jahr;   ///< two digits
};

Berichtsjahr BerichtsjahrVon(std::chrono::year_month_day tag);

/// "_GS" or empty.
std::string GsZusatz(std::string_view schulart);

/// The folder proposed for the data set (rules above); its folders are created.
/// `elternOrdner` is the parent of the program's folder.
std::filesystem::path SchlageDatenPfadVor(const std::filesystem::path& elternOrdner, const Berichtsjahr& j,
                                          std::string_view schulart);

/// The school type and number from the first line of `exportPfad`/SDZS1.TXT
/// (fields 1 and 2, quotes removed), UTF-8. When the file cannot be opened (its
/// "Disk Error" box has been shown), `g.KeineTextDaten` becomes -1, every file is
/// closed, and both stay empty. The file is not deleted.
void ErmSartSnr(reportdata::MvGlobal& g, const std::filesystem::path& exportPfad, std::string& Sart,
                std::string& Snr);

/// Today by the local clock.
std::chrono::year_month_day heute();

}  // namespace velun::exportlib
