/*
 * Cuts one line of a text export into fields from the left, with the caller's 1-based position as
 * the only state between calls, and converts single field texts.
 */
#include "export/lib/felder.h"

namespace velun::exportlib {

void NaechstesFeld(std::string_view zeile, int& pos, Bytes& feld) {
  feld.clear();
  if (pos < 1 || static_cast<size_t>(pos) > zeile.size()) {
    pos = 0;
    return;
  }
  size_t tab = zeile.find('\t', static_cast<size_t>(pos - 1));
  if (tab == std::string_view::npos) {
    pos = 0;
    return;
  }
  feld.assign(zeile.substr(static_cast<size_t>(pos - 1), tab - static_cast<size_t>(pos - 1)));
  if (!feld.empty() && feld.front() == '"') feld.erase(0, 1);
  if (!feld.empty() && feld.back() == '"') feld.pop_back();
  // `tab` counts from 0 and `pos` from 1: for "AB", TAB, "C" the TAB is at 2 and `pos` becomes 4,
  // the "C".
  pos = static_cast<int>(tab) + 2;
}

int ZaehleFelder(std::string_view zeile) {
  int n = 0;
  for (char c : zeile) n += c == '\t';
  return n;
}

int16_t IstJa(std::string_view text) { return text == "JA" ? 1 : 0; }

Bytes RauteZuZeilenumbruch(std::string_view text) {
  Bytes out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '#') out += "\r\n";
    else out += c;
  }
  return out;
}

}  // namespace velun::exportlib
