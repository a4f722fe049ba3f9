/*
 * Turns the byte strings of the records into numbers and dates and back, and trims, pads and
 * upper-cases texts. No function keeps state between calls, so their order is free. Results depend
 * on the arguments alone, except that one date form reads the local clock. Bytes are cast to
 * unsigned char before arithmetic, because a plain char may be negative from 128 up.
 */
#include "reportdata/codecs.h"

#include <cmath>
#include <ctime>
#include <stdexcept>
#include <system_error>

namespace velun::reportdata {

int ZweiZeichenZuZahl(std::string_view text) {
  int lo = text.size() > 0 ? static_cast<unsigned char>(text[0]) : 0;
  int hi = text.size() > 1 ? static_cast<unsigned char>(text[1]) : 0;
  return hi * 256 + lo;
}

// Low byte first, so 300 becomes the bytes 44 and 1, and ZweiZeichenZuZahl reads them back as 1 *
// 256 + 44. The limit keeps the second byte at 127 or less.
Bytes ZahlZuZweiZeichen(int value) {
  if (value < 0 || value > 32767) throw std::out_of_range("2-character integer out of range");
  Bytes out(2, '\0');
  out[0] = static_cast<char>(value % 256);
  out[1] = static_cast<char>(value / 256);
  return out;
}

namespace {
// Prefixing "0" before cutting pads a single digit: "1" gives "01", while "12" becomes "012" and
// is cut back to "12".
Bytes lastTwo(std::string_view s) {
  Bytes t = "0" + Bytes(s);
  return t.size() > 2 ? t.substr(t.size() - 2) : t;
}
}  // namespace

Bytes DatumOhnePunkte(std::string_view text, int currentYear) {
  size_t p1 = text.find('.');
  if (text.empty() || p1 == std::string_view::npos) return {};
  size_t p2 = text.find('.', p1 + 1);
  if (p2 == std::string_view::npos) return {};
  Bytes day = lastTwo(text.substr(0, p1));
  Bytes month = lastTwo(text.substr(p1 + 1, p2 - p1 - 1));
  Bytes year(text.substr(p2 + 1));
  // Only a year of exactly two characters gets a century: "23" with currentYear 2023 becomes "20"
  // + "23". Any other length is passed on as it stands.
  if (year.size() == 2) year = std::to_string(currentYear).substr(0, 2) + year;
  return day + month + year;
}

Bytes DatumOhnePunkte(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's own tm instead of a shared static one; tm_year counts from
  // 1900.
  localtime_r(&now, &tm);
  return DatumOhnePunkte(text, tm.tm_year + 1900);
}

Bytes DatumMitPunkten(std::string_view text) {
  if (isBlank(text)) return {};
  Bytes t(text);
  // substr throws when it starts past the end, so a short text yields empty parts instead: "0102"
  // gives "01.02.".
  auto mid = [&](size_t from, size_t n) { return from < t.size() ? t.substr(from, n) : Bytes(); };
  return mid(0, 2) + "." + mid(2, 2) + "." + mid(4, 4);
}

namespace {
// Upper-case codes 142, 153, 154, 225, then the lower-case codes 132, 148, 129, 225.
constexpr char kTabelle[] = "142153154225132148129225";
// Each code takes three digits, so entry 5 starts at index 12 and reads 132.
int tabellenCode(int i) {  // i counts from 1
  return (kTabelle[3 * (i - 1)] - '0') * 100 + (kTabelle[3 * (i - 1) + 1] - '0') * 10 +
         (kTabelle[3 * (i - 1) + 2] - '0');
}
}  // namespace

int GrossSonderzeichen(int& code) {
  for (int i = 1; i <= 3; ++i) {
    // The lower-case partner stands four entries after its upper-case code: 148 is entry 6, found
    // at i = 2, and becomes entry 2, 153.
    if (tabellenCode(4 + i) == code) {
      code = tabellenCode(i);
      return i;
    }
  }
  return 0;
}

Bytes& GrossSchrift(Bytes& text) {
  for (char& ch : text) {
    int c = static_cast<unsigned char>(ch);
    // The lookup changes c itself when it succeeds, so c already holds the upper-case code here.
    if (GrossSonderzeichen(c) > 0) ch = static_cast<char>(c);
    else if (c >= 97 && c <= 125) ch = static_cast<char>(c - 32);
  }
  return text;
}

void LegeVerzeichnisAn(const std::filesystem::path& pfad) noexcept {
  std::error_code ec;
  // The error_code overload reports failures without throwing, which the noexcept promise needs.
  // Missing parent folders are not created.
  std::filesystem::create_directory(pfad, ec);
}

Bytes rtrim(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && s[e - 1] == ' ') --e;
  return Bytes(s.substr(0, e));
}

Bytes ltrim(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return Bytes(s.substr(b));
}

Bytes trim(std::string_view s) { return ltrim(rtrim(s)); }

Bytes padCut(std::string_view s, size_t width) {
  Bytes out(s.substr(0, width));
  out.resize(width, ' ');
  return out;
}

bool isBlank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

int64_t roundHalfEvenDiv(int64_t num, int64_t den) {
  int64_t q = num / den, r = num % den;
  // With den 2, num 7 leaves q = 3 and an exact half, so the odd q rises to 4; num 5 stays at 2.
  if (2 * r > den || (2 * r == den && (q % 2) != 0)) ++q;
  return q;
}

bool leadingNumber(std::string_view text, int64_t lo, int64_t hi, int64_t& result) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  // Value as integer part and fraction digits; more than 15 integer digits can
  // never be in range, so they only mark the value as too large.
  int64_t ip = 0;
  bool huge = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (ip > 100000000000000LL) huge = true;
    else ip = ip * 10 + (text[i] - '0');
    ++i;
  }
  // Rounding needs only to know whether the fraction is below, at or above 1/2.
  int cmpHalf = -1;
  // A number without fraction digits keeps cmpHalf at -1 and so is never rounded up.
  if (i < text.size() && text[i] == '.') {
    ++i;
    size_t f = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    std::string_view frac = text.substr(f, i - f);
    if (!frac.empty()) {
      if (frac[0] > '5') cmpHalf = 1;
      else if (frac[0] < '5') cmpHalf = -1;
      else cmpHalf = frac.find_first_not_of('0', 1) == std::string_view::npos ? 0 : 1;
    }
  }
  if (huge) return false;
  int64_t v = ip;
  // Rounding works on the magnitude before the sign is applied: "-2.5" gives -2, "-3.5" gives -4
  // and "2.51" gives 3.
  if (cmpHalf > 0 || (cmpHalf == 0 && (ip % 2) != 0)) ++v;
  if (neg) v = -v;
  if (v < lo || v > hi) return false;
  result = v;
  return true;
}

}  // namespace velun::reportdata
