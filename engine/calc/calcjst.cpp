// JST formatting and the annuity solver of ANN/ANNA.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/base/charset.h"
#include "engine/context/curcontext.h"
#include "engine/context/varregistry.h"
#include "engine/base/datetime.h"
#include "engine/base/engineservices.h"
#include "engine/base/enginetexts.h"
#include "engine/base/fval.h"
#include "engine/base/strutil.h"
#include "engine/calc/calcfunctions.h"
#include "engine/calc/calctokens.h"

namespace {

// Bounds for both format forms: widths above the first are refused with calcErrJstWidth, while
// counts after N and F are cut down to the second.
constexpr int jstWidthLimit = 1000000;
constexpr int jstDecimalsLimit = 20;
constexpr int textJstOptions = 716;

std::string bytesOf(fval& v) { return calcTextIn(v, csNative); }

// Sets the registry's significant digits for its life and puts the old count back on
// every way out.
class significantDigitsGuard {
public:
  // The registry pointer is taken once and kept, so the destructor restores the same registry that
  // was changed. Without a registry both ends do nothing.
  explicit significantDigitsGuard(int digits) : registry_(currentChannel()) {
    if (registry_ != nullptr) {
      saved_ = registry_->significantDigits;
      registry_->significantDigits = static_cast<std::int16_t>(digits);
    }
  }
  ~significantDigitsGuard() {
    if (registry_ != nullptr) registry_->significantDigits = saved_;
  }
  // A copy would put the saved count back a second time, so copying is ruled out.
  significantDigitsGuard(const significantDigitsGuard&) = delete;
  significantDigitsGuard& operator=(const significantDigitsGuard&) = delete;

private:
  varRegistry* registry_;
  std::int16_t saved_ = 0;
};

enum class alignment { left, right, centre };

// The parsed form of an option string. Several kinds can be set together; jstFormat then tries
// null display first, followed by number, boolean, date or time, and plain text.
struct jstOptions {
  alignment align = alignment::left;
  bool number = false;
  int decimals = -1;  // -1: the value's own
  bool floating = false;
  // Used with F, from -jstDecimalsLimit to jstDecimalsLimit; a minus sign after F makes it
  // negative.
  int significant = 0;
  bool boolean = false;
  bool date = false;
  bool time = false;
  char pad = ' ';
  bool hasTemplate = false;
  std::string tail;  // after ":"
  // -1 means no width was given, so the text is neither cut nor padded.
  long width = -1;
  int letterCase = 0;  // 'L', 'U', 'C'
  bool emptyZero = false;
  bool thousands = false;
  bool plus = false;
  bool signRight = false;
  bool brackets = false;
  char currency = 0;
  bool cut = false;
  bool showNull = false;
};

// Returns how many digits were read, which lets the caller tell "N" from "N0". The value stops
// growing once it passes ten times the width limit, so a long run of digits cannot overflow yet
// still exceeds the limit.
int readDigits(const std::string& f, std::size_t& i, long& value) {
  int count = 0;
  value = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    if (value <= jstWidthLimit * 10L) value = value * 10 + (f[i] - '0');
    ++i;
    ++count;
  }
  return count;
}

// One pass from left to right, where a later option overrides an earlier one. "-8N2" gives right
// alignment, width 8 and two decimals. False is returned for a width over the limit and for
// nothing else.
bool parseOptions(const std::string& f, jstOptions& o) {
  shortstr letters(255, csAnsi);
  loadResString(textJstOptions, letters);
  std::size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    const char u = static_cast<char>(charsetMapChar(csNative, static_cast<std::uint8_t>(c), true));
    // Digits after N or F are consumed by those options, so digits seen here are the width: "8N2"
    // has width 8, but "N28" has no width and asks for 28 decimals, cut to 20.
    if (c >= '0' && c <= '9') {
      long w = 0;
      readDigits(f, i, w);
      if (w > jstWidthLimit) return false;
      o.width = w;
      continue;
    }
    ++i;
    switch (u) {
      case '^': o.align = alignment::centre; break;
      case '<': o.align = alignment::left; break;
      case 'N': {
        o.number = true;
        long d = 0;
        // Without digits the decimals stay as they were, normally -1 for the value's own count.
        if (readDigits(f, i, d) > 0) o.decimals = static_cast<int>(std::min<long>(d, jstDecimalsLimit));
        break;
      }
      case 'F': {
        o.number = true;
        o.floating = true;
        bool negative = false;
        // A minus directly after F belongs to the digit count and does not set the alignment.
        if (i < f.size() && f[i] == '-') {
          negative = true;
          ++i;
        }
        long d = 0;
        readDigits(f, i, d);
        o.significant = static_cast<int>(std::min<long>(d, jstDecimalsLimit));
        if (negative) o.significant = -o.significant;
        break;
      }
      case 'B': o.boolean = true; break;
      case 'D': o.date = true; break;
      case 'T': o.time = true; break;
      case 'P':
        // The next byte is taken as it is, even a digit or an option letter: "10P0" pads to width
        // 10 with zeros. A P at the very end changes nothing.
        if (i < f.size()) o.pad = f[i++];
        break;
      case ':':
        o.hasTemplate = true;
        o.tail = f.substr(i);
        // The template takes the whole rest of the string, so other options must stand before the
        // colon.
        i = f.size();
        break;
      case 'L': case 'U': case 'C': o.letterCase = u; break;
      case 'E': o.emptyZero = true; break;
      case ',': o.thousands = true; break;
      case '+': o.plus = true; break;
      case ')': o.signRight = true; break;
      case '(': o.brackets = true; break;
      case '$': o.currency = '$'; break;
      case 'X': o.cut = true; break;
      case 'A': o.showNull = true; break;
      default:
        // The cast matters where char is signed, because the byte would otherwise compare as a
        // negative number.
        if (static_cast<std::uint8_t>(c) == 0xA3) {
          o.currency = c;
        } else {
          o.align = alignment::right;  // "-" and every unknown letter
        }
        break;
    }
  }
  return true;
}

// Expects unsigned digits, since positions are counted back from the decimal separator. For
// "1234567.5" the integer part ends at 7, so separators go in before positions 1 and 4, giving
// 1,234,567.5 with comma and point.
std::string groupThousands(const std::string& digits) {
  const std::uint8_t decimal = separators().decimal;
  std::size_t end = digits.find(static_cast<char>(decimal));
  if (end == std::string::npos) end = digits.size();
  std::string out;
  for (std::size_t k = 0; k < end; ++k) {
    if (k > 0 && (end - k) % 3 == 0) out.push_back(static_cast<char>(separators().thousands));
    out.push_back(digits[k]);
  }
  return out + digits.substr(end);
}

// Formats the magnitude first and adds the sign last, so that grouping and currency end up inside
// it: -1234.5 with "N2,$" gives -$1,234.50 when point and comma are the separators.
std::string formatNumber(fval& v, const jstOptions& o) {
  double x = 0;
  int decimals = 0;
  bool ok = false;
  if (v.type() == ftChar) {
    cachedfval c;
    c.assign(v);
    c.makeOwned();
    c.convertTo(ftNumber, noSubtype);
    c.getNumber(x, decimals, ok);
    // The subtype overrides the count from getNumber, so a floating value keeps its floating form
    // unless N gives a count.
    if (c.subtype() == floatingDecimals) decimals = floatingDecimals;
  } else {
    v.getNumber(x, decimals, ok);
    if (v.type() == ftNumber && v.subtype() == floatingDecimals) decimals = floatingDecimals;
  }
  // After this NaN counts as zero, also for the blanking by E.
  if (std::isnan(x)) x = 0;
  // Tests the value before rounding: 0.001 is not blanked even where two decimals show it as 0.00.
  if (o.emptyZero && x == 0) return std::string();
  shortstr text(255, csNeutral);
  if (o.floating) {
    // Must live until numberToText returns, as it sets the registry's count for that call.
    significantDigitsGuard guard(o.significant);
    numberToText(std::fabs(x), floatingDecimals, o.significant, text);
  } else {
    const int d = o.decimals >= 0 ? o.decimals : decimals;
    // Used when there is no registry to ask.
    int significant = 12;
    if (varRegistry* r = currentChannel()) significant = r->significantDigits;
    numberToText(std::fabs(x), d, significant, text);
  }
  std::string digits(text.view());
  if (o.thousands) digits = groupThousands(digits);
  if (o.currency != 0) digits.insert(digits.begin(), o.currency);
  // A negative value whose digits all round away gets no minus: -0.001 with "N2" is shown as 0.00.
  const bool negative = x < 0 && digits.find_first_not_of("0.,") != std::string::npos;
  if (negative) {
    // Brackets take precedence over a sign on the right.
    if (o.brackets) return "(" + digits + ")";
    if (o.signRight) return digits + "-";
    return "-" + digits;
  }
  // Zero gets the plus as well, since everything not marked negative arrives here.
  if (o.plus) return o.signRight ? digits + "+" : "+" + digits;
  return digits;
}

// Whether a value rendered without a number option is a zero that "E" blanks: a
// number of any kind that is 0, or a text that reads as the number 0.
bool isZero(fval& v) {
  if (v.isNull()) return false;
  double x = 0;
  int decimals = 0;
  bool ok = false;
  switch (v.type()) {
    case ftInteger:
    case ftSequence:
    case ftNumber:
      v.getNumber(x, decimals, ok);
      // ok must be tested too, because x starts at 0 and a failed read would pass for a zero.
      return ok && x == 0;
    case ftChar: {
      const std::string text = bytesOf(v);
      return textToNumber(shortstr(255, text.data(), static_cast<int>(text.size()), csNative), x,
                          decimals) &&
             x == 0;
    }
    default:
      return false;
  }
}

// U raises and L lowers all letters; C raises a letter that follows neither letter nor digit and
// lowers the others. "john o'neil" becomes "John O'Neil", and "3RD" becomes "3rd".
std::string applyCase(std::string t, int letterCase) {
  std::uint8_t before = 0;
  for (char& ch : t) {
    const auto c = static_cast<std::uint8_t>(ch);
    bool upper = letterCase == 'U';
    if (letterCase == 'C') {
      // A byte counts as a letter when its upper and lower forms differ, which also covers the
      // accented letters the character set can map.
      const bool alnum = (before >= '0' && before <= '9') ||
                         charsetMapChar(csNative, before, true) !=
                             charsetMapChar(csNative, before, false);
      upper = !alnum;
    }
    ch = static_cast<char>(charsetMapChar(csNative, c, upper));
    before = c;
  }
  return t;
}

}  // namespace

// A numeric format is a bare width; otherwise the format is an option string. The string path
// renders the value, then applies template, case and width in that order. Both error returns leave
// out untouched.
errnum jstFormat(fval& value, fval& format, fval& out) {
  std::string text;
  if (format.type() == ftInteger || format.type() == ftNumber || format.type() == ftSequence) {
    double wx = 0;
    int wd = 0;
    bool ok = false;
    format.getNumber(wx, wd, ok);
    // Checked while still a double, so that a huge number never reaches the cast to long.
    if (std::fabs(wx) > jstWidthLimit) return calcErrJstWidth;
    const long w = static_cast<long>(wx);
    text = bytesOf(value);
    // The sign picks the side: 6 turns "abc" into "abc" plus three spaces, -6 puts the spaces in
    // front. Longer text is not cut.
    const std::size_t width = static_cast<std::size_t>(w < 0 ? -w : w);
    if (text.size() < width) {
      const std::string fill(width - text.size(), ' ');
      text = w < 0 ? fill + text : text + fill;
    }
    out.setChars(csNative, text.data(), static_cast<std::int32_t>(text.size()));
    return 0;
  }
  jstOptions o;
  if (!parseOptions(bytesOf(format), o)) return calcErrJstWidth;
  // Goes first so that a null is not rendered as a number or date; case and width still apply to
  // the word.
  if (value.isNull() && o.showNull) {
    text = "NULL";
  } else if (o.number) {
    text = formatNumber(value, o);
  } else if (o.boolean) {
    cachedfval b;
    b.assign(value);
    b.makeOwned();
    b.convertTo(ftBoolean, noSubtype);
    text = bytesOf(b);
  } else if (o.date || o.time) {
    const std::uint8_t subtype = o.date && o.time ? 4 : (o.time ? 6 : 1);
    cachedfval d;
    d.assign(value);
    d.makeOwned();
    if (d.type() != ftDate) d.convertTo(ftDate, subtype);
    // With D or T the template is a date format to compile, so it is not used as a frame further
    // down.
    if (o.hasTemplate) {
      shortstr f(compiledFormatCapacity, o.tail.data(), static_cast<int>(o.tail.size()),
                 csNative);
      dateFormat::compile(f, false);
      daterec r;
      bool ok = false;
      d.getDate(r, subtype, ok);
      shortstr rendered(255, csNative);
      dateFormat::format(r, f, rendered);
      text.assign(rendered.view());
    } else {
      d.setSubtype(subtype);
      text = bytesOf(d);
    }
  } else if (!(o.emptyZero && isZero(value))) {
    // A zero blanked by E skips this and leaves the text empty, though template and padding still
    // follow.
    text = bytesOf(value);
  }
  if (o.hasTemplate && !(o.date || o.time)) {
    // The first X or x marks the place of the value: "[X]" with 7 gives "[7]". Without one the
    // template becomes a prefix.
    const std::size_t x = o.tail.find_first_of("Xx");
    text = x == std::string::npos ? o.tail + text
                                  : o.tail.substr(0, x) + text + o.tail.substr(x + 1);
  }
  // Runs after the template, so the template's own letters change case too.
  if (o.letterCase != 0) text = applyCase(text, o.letterCase);
  if (o.width >= 0) {
    const auto width = static_cast<std::size_t>(o.width);
    // Widths count bytes. Text that is too long stays whole unless X asked for a cut.
    if (o.cut && text.size() > width) text.resize(width);
    if (text.size() < width) {
      const std::size_t fill = width - text.size();
      switch (o.align) {
        case alignment::left: text.append(fill, o.pad); break;
        case alignment::right: text.insert(0, fill, o.pad); break;
        case alignment::centre:
          // An odd fill leaves the extra pad on the right: "abc" in width 8 gets two before and
          // three after.
          text.insert(0, fill / 2, o.pad);
          text.append(fill - fill / 2, o.pad);
          break;
      }
    }
  }
  out.setChars(csNative, text.data(), static_cast<std::int32_t>(text.size()));
  return 0;
}

namespace {

constexpr int annuityPeriodLimit = 30000;
constexpr int secantSteps = 40;
constexpr double secantTolerance = 1e-8;
// Just above -1, which keeps 1 + i positive for the powers.
constexpr double rateFloor = -0.999999;

// The value of the annuity relation; zero at the solution.
double relation(double i, double n, double pmt, double pv, double fv, bool advance) {
  // At rate 0 the quotient (q - 1) / i would be 0 / 0, so its limit n is used. Money in and money
  // out carry opposite signs: pv 1000, ten payments of -100 and fv 0 sum to zero.
  if (i == 0) return pv + n * pmt + fv;
  const double q = std::pow(1 + i, n);
  return pv * q + pmt * (q - 1) / i * (advance ? 1 + i : 1) + fv;
}

// The first two terms of relation after k payments; k = 0 gives pv itself.
double balanceAfter(double i, int k, double pmt, double pv, bool advance) {
  if (i == 0) return pv + k * pmt;
  const double q = std::pow(1 + i, k);
  return pv * q + pmt * (q - 1) / i * (advance ? 1 + i : 1);
}

}  // namespace

// Solves the relation for one quantity: 0 rate, 1 periods, 2 payment, 3 present value, anything
// else future value. Rates are fractions per period, so 1 percent is 0.01.
double annuitySolve(int unknown, double i, double n, double pmt, double pv, double fv,
                    bool advance, int part, int period, double solverStart) {
  if (unknown != 1) {
    // Written as a negation so that NaN also becomes 1. The upper limit keeps the later cast of n
    // to int in range.
    if (!(n >= 1)) n = 1;
    else if (n > annuityPeriodLimit) n = annuityPeriodLimit;
    else n = std::round(n);
  }
  // Payments at the start of a period earn interest for one period more.
  const double k = advance ? 1 + i : 1;
  switch (unknown) {
    case 0: {  // the rate, by secant steps
      double x = solverStart;
      double previous = solverStart * 1.1;
      for (int step = 0; step < secantSteps; ++step) {
        // The slope is taken over a tenth of the last move: a start of 0.1 gives previous 0.11 and
        // h 0.001.
        const double h = (previous - x) / 10;
        const double f0 = relation(x, n, pmt, pv, fv, advance);
        const double f1 = relation(x + h, n, pmt, pv, fv, advance);
        // These cases would divide by zero or spread infinities; the best rate so far is returned
        // instead.
        if (h == 0 || f1 == f0 || !std::isfinite(f0) || !std::isfinite(f1)) break;
        double next = x - f0 * h / (f1 - f0);
        if (next <= -1) next = rateFloor;
        previous = x;
        const double change = std::fabs(next - x);
        x = next;
        if (change < secantTolerance) break;
      }
      return x;
    }
    case 1: {  // the periods, by logarithms
      if (i == 0) return pmt == 0 ? 0 : std::round(-(pv + fv) / pmt);
      const double a = pmt * k / i;
      // This is (1 + i)^n from the relation solved for that power. With i 0.01, pmt -100, pv 1000
      // and fv 0, a is -10000 and q is 1.111, giving 10.59 periods, rounded to 11.
      const double q = (a - fv) / (pv + a);
      // Both logarithms need positive arguments; the negated test also catches NaN.
      if (!(q > 0) || 1 + i <= 0) return 0;
      return std::round(std::log(q) / std::log(1 + i));
    }
    case 2: {  // the payment, or a part of one period's payment
      double payment = 0;
      if (i == 0) {
        payment = -(pv + fv) / n;
      } else {
        const double q = std::pow(1 + i, n);
        // Borrowing 1000 at 0.01 over 12 periods gives about -88.85.
        payment = -(pv * q + fv) / ((q - 1) / i * k);
      }
      if (part == 0) return payment;
      const int p = std::clamp(period, 1, static_cast<int>(n));
      double before = balanceAfter(i, p - 1, payment, pv, advance);
      // A payment in advance lowers the balance before the period's interest is reckoned.
      if (advance) before += payment;
      // Interest takes the payment's sign: in the loan above period 1 has -10 interest, leaving
      // -78.85 as principal.
      const double interest = -before * i;
      return part == 1 ? interest : payment - interest;
    }
    case 3: {  // the present value
      if (i == 0) return -(n * pmt + fv);
      const double q = std::pow(1 + i, n);
      return -(pmt * (q - 1) / i * k + fv) / q;
    }
    default: {  // the future value
      if (i == 0) return -(pv + n * pmt);
      const double q = std::pow(1 + i, n);
      return -(pv * q + pmt * (q - 1) / i * k);
    }
  }
}
