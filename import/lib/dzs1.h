// The remarks text file "DZS1.TXT": the hand-over of the finished report data to
// the student-file application.
//
// One line per student of every selected class (classes in list order, each
// class's students in the order of its class list), each ended by CR LF, no header
// line, cp1252. A line has 96 fields; each field is a double quote, the value and
// a double quote, and a TAB follows every field but the last:
//
//   "v1"<TAB>"v2"<TAB> ... <TAB>"v96"<CR><LF>
//
// Values are written as they are, with one exception: a TAB, CR or LF inside a
// value would break the line's format and becomes a space.
//
// Field values (f(n) is character n of the student's flag field, from 1; offsets
// are those of the student record; "trimmed" removes leading and trailing spaces;
// a "number" is decimal with "-" when negative; a "spaced number" has a space in
// place of the sign when it is 0 or above; m is the code of the first character of
// the third-remark field at 505):
//
//   | field  | value                                                             |
//   |--------|-------------------------------------------------------------------|
//   | 1      | student number (int32 at 1), spaced number                        |
//   | 2      | int32 at 216, spaced number                                       |
//   | 3      | f(1) as stored                                                    |
//   | 4      | f(2..4) trimmed                                                   |
//   | 5      | first remark; empty for the school types "BS" and "RS"            |
//   | 6      | text 1 at 439 trimmed                                             |
//   | 7, 8   | f(56), f(55) as stored                                            |
//   | 9      | second remark; "BS"/"RS": first remark, "#", second remark        |
//   | 10     | f(216..218) as stored                                             |
//   | 11, 12 | int16 at 440, 442, numbers                                        |
//   | 13-16  | text 3 at 444, 447, 450, 453 trimmed                              |
//   | 17-20  | text 1 at 456..459 trimmed                                        |
//   | 21-24  | int16 at 460, 462, 464, 466, numbers                              |
//   | 25     | text 2 at 468 trimmed                                             |
//   | 26, 27 | text 1 at 470, 471 trimmed                                        |
//   | 28-30  | text 4 at 472, 476, 480 trimmed                                   |
//   | 31     | date at 484 with points (empty for a blank date)                  |
//   | 32     | text 4 at 492 trimmed                                             |
//   | 33     | date at 496 with points                                           |
//   | 34     | m > 6: empty; else text 1 at 504 trimmed                          |
//   | 35     | m > 6: empty; else the third remark                               |
//   | 36, 37 | text 4 at 631, 635 trimmed                                        |
//   | 38, 39 | text 6 at 639, 645 trimmed                                        |
//   | 40     | m > 6: the school code; else the first 10 characters of the text  |
//   |        | 106 at 525, trimmed                                               |
//   | 41     | "1" when f(219) is "J", else "0"                                  |
//   | 42     | int16 at 651, number                                              |
//   | 43-49  | m > 6: "0" each; else the digit of each text 1 at 518..524, or "0"|
//   | 50-52  | f(35..37), f(39..41), f(43..45) trimmed                           |
//   | 53-55  | f(38), f(42), f(46) trimmed                                       |
//   | 56-58  | empty                                                             |
//   | 59-62  | f(51) .. f(54) trimmed                                            |
//   | 63-92  | f(5) .. f(34) trimmed                                             |
//   | 93-96  | text 3 at 204, 207, 210, 213 trimmed                              |
//
// The three remark sources (rules in dzs1.cpp): personal remarks as lines of
// BEMPERS.DAT, remarks built from the remark texts of Bemerk.DAT, and per-student
// rich-text files in the data folder, named
//
//   f(1) "_" class "_" position in the class list "_" surname "_1.RTF" (first remark)
//                                                             "_0.RTF" (second remark)
//
// e.g. Z_5A_3_Huber_1.RTF. Each of the name parts f(1), class and surname is
// made safe on its own: its first "/" becomes "-" (as the report-card program
// names the files), and so does any further "/" or NUL, so that a name never
// leaves the data folder; the folder path is never changed. The name is cp1252
// text and lies on disk in UTF-8; it is found without regard to case.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "reportdata/mvglobal.h"

namespace velun::ostrel {

using reportdata::Bytes;
using reportdata::MvGlobal;

inline constexpr int kDZS1Felder = 96;
inline constexpr char kDZS1Name[] = "DZS1.TXT";
/// Width of the lines a built remark is broken into.
inline constexpr int kBemerkBreite = 74;
/// Largest rich-text remark file read; a larger one is refused as damage.
inline constexpr std::uintmax_t kMaxRtfBytes = 8u * 1024u * 1024u;

using DZS1Zeile = std::array<Bytes, kDZS1Felder>;

/// The text made into one line, in place: CR LF, then a lone CR, then a lone LF
/// each become "#"; then "*" followed by spaces loses those spaces. Returns it.
Bytes& TextEinzeilig(Bytes& text);

/// The school code of field 40: school type `schulart` (trimmed), code `x` (f(1))
/// and grade level `stufe`. GY/J -> "GY_J_", VS/Z/4 -> "VS_Z3", SVS/U/7 -> "SV_U_",
/// RS/J -> "RS_J".
Bytes Schulcode(std::string_view schulart, char x, int stufe);

/// The school type: the trimmed text 4 at 0 of the ALDATZSatz buffer.
Bytes Schulart(const MvGlobal& g);

/// The file name (cp1252, safe parts) of a student's rich-text remark file; `erste`
/// chooses "_1.RTF", else "_0.RTF".
Bytes RtfDateiName(char f1, std::string_view klassenName, int position, std::string_view nachname, bool erste);

/// The plain text of the rich-text file `name` (cp1252) in the data folder; empty
/// when there is no such file. DataSetError when the file cannot be read, is
/// larger than kMaxRtfBytes or is not rich text.
Bytes LeseRtfBemerkung(const MvGlobal& g, std::string_view name);

/// The remarks of the student in the DZSNSatz buffer, who stands at `position` of
/// the class `klassenName` (as stored, 8 characters).
Bytes ErsteBemerkung(MvGlobal& g, std::string_view klassenName, int position);
Bytes ZweiteBemerkung(MvGlobal& g, std::string_view klassenName, int position);
Bytes DritteBemerkung(MvGlobal& g);

/// The 96 field values of the student in the DZSNSatz buffer (school type from the
/// ALDATZSatz buffer).
DZS1Zeile Zeilenfelder(MvGlobal& g, std::string_view klassenName, int position);

/// The line of the values (without CR LF): quoted fields separated by TABs, with
/// TAB, CR and LF inside a value made spaces.
Bytes DZS1Text(const DZS1Zeile& felder);

/// Progress of a run: the class being written and the student written last
/// (surname, space, first name; trimmed), cp1252.
struct DZS1Anzeige {
  std::function<void(const Bytes&)> klasse;
  std::function<void(const Bytes&)> schueler;
};

/// Writes DZS1.TXT in the program folder for the classes `klassen` (positions
/// 1..KlassenAnz of the class directory, in list order), from the data set loaded
/// into `g`. When the file cannot be created and its box is cancelled, every file
/// is closed and EndProgram is thrown. On any failure after the file was created
/// (a damaged set, a file error) the incomplete DZS1.TXT is deleted before the
/// error goes on, so that no half file is ever handed over.
void SchreibeDZS1(MvGlobal& g, const std::vector<int>& klassen, const DZS1Anzeige& anzeige);

}  // namespace velun::ostrel
