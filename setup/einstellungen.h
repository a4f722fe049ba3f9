// The application's settings file "PUPRA.INI" as the installer reads it back: the
// school-type codes of its section "[SA]", read item by item as the runtime's
// sequential input reads them.
//
// An item ends at a comma or at the end of a line; surrounding spaces and tabs and
// one pair of quotes around it are removed (a comma inside quotes belongs to the
// item). A blank line gives no item. The first item that equals "[SA]" (spaces
// ignored) starts the section; the item after it is the first code whatever it is;
// each further item up to one that begins with "[" is the next code. At most 13
// codes are taken: the codes have room for 13, and further items are ignored.
//
// No Qt: this and the desktop entries (progman.h) form the library lorvane_core.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velun::setup {

inline constexpr char kEinstellungsdatei[] = "PUPRA.INI";

// School types: the code of check box i is the two characters at 2i and 2i+1.
inline constexpr std::string_view kSchulartCodes = "BABFBOBSFAFOFSGYKORSSVVSWS";
inline constexpr int kAnzahlSchularten = 13;
// The code of box `index` (0 to 12). Precondition: 0 <= index < 13.
std::string schulartCode(int index);

// Reads the section "[SA]" item by item.
class SchulartLeser {
 public:
  // Takes the next item; false when no further item is wanted.
  bool nimm(const std::string& element);
  std::vector<std::string> codes() && { return std::move(codes_); }

 private:
  enum class Zustand { sucheAbschnitt, ersterCode, weitereCodes, fertig };
  Zustand zustand_ = Zustand::sucheAbschnitt;
  std::vector<std::string> codes_;
};

// The items of one line.
std::vector<std::string> zeilenElemente(std::string_view zeile);
// The items of a text of lines (CR LF, CR or LF).
std::vector<std::string> eingabeElemente(std::string_view text);
// The school-type codes of a settings file's text.
std::vector<std::string> schulartenAusText(std::string_view text);

}  // namespace velun::setup
