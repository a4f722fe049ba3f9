// Reading the school types of the settings file.
#include "setup/einstellungen.h"

#include <utility>

namespace velun::setup {

namespace {

// The second loop stops at b, so text made only of blanks gives an empty string.
std::string ohneLeerzeichen(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

constexpr auto kHoechstens = static_cast<std::size_t>(kAnzahlSchularten);

}  // namespace

// Index 2 reads the characters at 4 and 5, "BO". Index 13 would give an empty string, and any
// other index outside the range makes substr throw.
std::string schulartCode(int index) {
  return std::string(kSchulartCodes.substr(static_cast<std::size_t>(index) * 2, 2));
}

// The caller must stop at the first false. The 13th code returns false without changing the state,
// so one more call would still add a code.
bool SchulartLeser::nimm(const std::string& element) {
  switch (zustand_) {
    case Zustand::sucheAbschnitt:
      if (ohneLeerzeichen(element) == "[SA]") zustand_ = Zustand::ersterCode;
      return true;
    case Zustand::ersterCode:
      codes_.push_back(ohneLeerzeichen(element));
      zustand_ = Zustand::weitereCodes;
      return codes_.size() < kHoechstens;
    case Zustand::weitereCodes:
      if (!element.empty() && element[0] == '[') {
        zustand_ = Zustand::fertig;
        return false;
      }
      codes_.push_back(ohneLeerzeichen(element));
      return codes_.size() < kHoechstens;
    case Zustand::fertig:
      return false;
  }
  return false;
}

// The loop also runs with i equal to the length, so a final comma yields one more, empty item:
// BA,"x,y", gives BA, then x,y and then an empty one.
std::vector<std::string> zeilenElemente(std::string_view zeile) {
  std::vector<std::string> out;
  if (ohneLeerzeichen(zeile).empty()) return out;
  std::size_t i = 0;
  while (i <= zeile.size()) {
    while (i < zeile.size() && (zeile[i] == ' ' || zeile[i] == '\t')) ++i;
    std::string element;
    if (i < zeile.size() && zeile[i] == '"') {
      const std::size_t ende = zeile.find('"', i + 1);
      // Without a closing quote the rest of the line is the item.
      if (ende == std::string_view::npos) {
        element = std::string(zeile.substr(i + 1));
        i = zeile.size();
      } else {
        element = std::string(zeile.substr(i + 1, ende - i - 1));
        i = ende + 1;
      }
      // Anything between the closing quote and the next comma is dropped. With no comma left, i
      // moves past the length and ends the loop.
      const std::size_t komma = zeile.find(',', i);
      i = komma == std::string_view::npos ? zeile.size() + 1 : komma + 1;
    } else {
      std::size_t komma = zeile.find(',', i);
      if (komma == std::string_view::npos) komma = zeile.size();
      element = ohneLeerzeichen(zeile.substr(i, komma - i));
      i = komma + 1;
    }
    out.push_back(std::move(element));
  }
  return out;
}

std::vector<std::string> eingabeElemente(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t e = text.find_first_of("\r\n", i);
    if (e == std::string_view::npos) e = text.size();
    for (std::string& el : zeilenElemente(text.substr(i, e - i))) out.push_back(std::move(el));
    i = e + 1;
    // Takes CR LF as a single line end.
    if (e < text.size() && text[e] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
  return out;
}

// Stops at the first false from the reader, then moves the codes out of it.
std::vector<std::string> schulartenAusText(std::string_view text) {
  SchulartLeser leser;
  for (const std::string& el : eingabeElemente(text)) {
    if (!leser.nimm(el)) break;
  }
  return std::move(leser).codes();
}

}  // namespace velun::setup
