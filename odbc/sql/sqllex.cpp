#include "odbc/sql/sqllex.h"

#include <cmath>
#include <string>

namespace {

// Keywords in the priority order of the token table. A blank in a pattern stands for
// one or more spaces. Function keywords carry the engine function's name.
struct keyword {
  const char* pattern;
  int code;
  const char* engineName;
};

constexpr keyword keywords[] = {
    {"with default", sqlTok::withDefault, nullptr},
    {"for update", sqlTok::forUpdate, nullptr},
    {"alter table", sqlTok::alterTable, nullptr},
    {"where current of", sqlTok::whereCurrentOf, nullptr},
    {"case sensitive", sqlTok::caseSensitive, nullptr},
    {"add", sqlTok::add, nullptr},
    {"varchar", sqlTok::varchar, nullptr},
    {"national", sqlTok::national, nullptr},
    {"nchar", sqlTok::nchar, nullptr},
    {"character", sqlTok::character, nullptr},
    {"char", sqlTok::charKw, nullptr},
    {"varying", sqlTok::varying, nullptr},
    {"tinyint", sqlTok::tinyint, nullptr},
    {"smallint", sqlTok::smallint, nullptr},
    {"int", sqlTok::integer, nullptr},
    {"integer", sqlTok::integer, nullptr},
    {"float", sqlTok::floatKw, nullptr},
    {"real", sqlTok::real, nullptr},
    {"dec", sqlTok::decimal, nullptr},
    {"decimal", sqlTok::decimal, nullptr},
    {"numeric", sqlTok::decimal, nullptr},
    {"bit", sqlTok::bit, nullptr},
    {"timestamp", sqlTok::timestamp, nullptr},
    {"date", sqlTok::date, nullptr},
    {"time", sqlTok::time, nullptr},
    {"picture", sqlTok::picture, nullptr},
    {"list", sqlTok::list, nullptr},
    {"varbinary", sqlTok::varbinary, nullptr},
    {"object", sqlTok::object, nullptr},
    {"long", sqlTok::longKw, nullptr},
    {"sequence", sqlTok::sequence, nullptr},
    {"1900..1999", sqlTok::century1900, nullptr},
    {"1980..2079", sqlTok::century1980, nullptr},
    {"2000..2099", sqlTok::century2000, nullptr},
    {"connections", sqlTok::connections, nullptr},
    {"index", sqlTok::index, nullptr},
    {"delete from", sqlTok::deleteFrom, nullptr},
    {"between", sqlTok::between, nullptr},
    {"create table", sqlTok::createTable, nullptr},
    {"values", sqlTok::values, nullptr},
    {"value", sqlTok::value, nullptr},
    {"with", sqlTok::with, nullptr},
    {"ret", sqlTok::returnKw, nullptr},
    {"return", sqlTok::returnKw, nullptr},
    {"exec", sqlTok::execute, nullptr},
    {"execute", sqlTok::execute, nullptr},
    {"drop index", sqlTok::dropIndex, nullptr},
    {"drop table", sqlTok::dropTable, nullptr},
    {"not null", sqlTok::notNull, nullptr},
    {"not child of", sqlTok::notChildOf, nullptr},
    {"child of", sqlTok::childOf, nullptr},
    {"not parent of", sqlTok::notParentOf, nullptr},
    {"parent of", sqlTok::parentOf, nullptr},
    {"group by", sqlTok::groupBy, nullptr},
    {"having", sqlTok::having, nullptr},
    {"not", sqlTok::notKw, nullptr},
    {"and", sqlTok::andKw, nullptr},
    {"null", sqlTok::null, nullptr},
    {"like", sqlTok::like, nullptr},
    {"is", sqlTok::is, nullptr},
    {"in", sqlTok::in, nullptr},
    {"or", sqlTok::orKw, nullptr},
    {"where", sqlTok::where, nullptr},
    {"insert into", sqlTok::insertInto, nullptr},
    {"order by", sqlTok::orderBy, nullptr},
    {"create", sqlTok::create, nullptr},
    {"select", sqlTok::select, nullptr},
    {"unique", sqlTok::unique, nullptr},
    {"distinct", sqlTok::distinct, nullptr},
    {"from", sqlTok::from, nullptr},
    {"all", sqlTok::all, nullptr},
    {"update", sqlTok::update, nullptr},
    {"set", sqlTok::set, nullptr},
    // Function keywords and the engine functions they stand for.
    {"charindex", 354, "pos"},
    {"chr", 355, "chr"},
    {"initcap", 356, "cap"},
    {"length", 357, "len"},
    {"lower", 358, "low"},
    {"substr", 360, "mid"},
    {"substring", 360, "mid"},
    {"string", 360, "con"},
    {"upper", 361, "upp"},
    {"todate", 362, "dat"},
    {"dim", 363, "dim"},
    {"dtcy", 364, "dtcy"},
    {"dtd", 365, "dtd"},
    {"dtm", 366, "dtm"},
    {"dtw", 367, "dtw"},
    {"dty", 368, "dty"},
    {"abs", 369, "abs"},
    {"acos", 370, "acos"},
    {"ascii", 371, "asc"},
    {"asin", 372, "asin"},
    {"atan", 374, "atan"},
    {"atn2", 355, "atan2"},
    {"atan2", 355, "atan2"},
    {"cos", 375, "cos"},
    {"exp", 376, "exp"},
    {"log", 378, "ln"},
    {"log10", 377, "log"},
    {"mod", 379, "mod"},
    {"power", 380, "pwr"},
    {"round", 381, "rnd"},
    {"sin", 382, "sin"},
    {"sqrt", 383, "sqr"},
    {"tan", 384, "tan"},
    {"avg", sqlTok::avg, nullptr},
    {"max", sqlTok::max, nullptr},
    {"min", sqlTok::min, nullptr},
    {"sum", sqlTok::sum, nullptr},
    {"count", sqlTok::count, nullptr},
    {"on", sqlTok::on, nullptr},
    {"as", sqlTok::as, nullptr},
    {"asc", sqlTok::asc, nullptr},
    {"desc", sqlTok::desc, nullptr},
};

// Ranks of the pattern groups after the keywords (lower wins a tie).
enum rank : int {
  rankKeyword = 0,
  rankOperator = 1,
  rankReal = 2,
  rankInteger = 3,
  rankIdent = 4,
  rankHashName = 5,
  rankPunctuation = 6,
  rankQuoted = 7,
  rankParam = 8,
  rankSkip = 9,
};

// The engine's range of exponents.
constexpr long maxExponent = 100;

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '@';
}
bool isIdentChar(unsigned char c) { return isLetter(c) || isDigit(c) || c == '_'; }
unsigned char lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

class matcher {
 public:
  explicit matcher(std::string_view text) : text_(text) {}

  unsigned char at(std::size_t i) const {
    return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0;
  }
  bool has(std::size_t i) const { return i < text_.size(); }

  // Length of a keyword match at p, 0 when it does not match.
  std::size_t keywordAt(std::size_t p, const char* pattern) const {
    std::size_t i = p;
    for (const char* k = pattern; *k != '\0'; ++k) {
      if (*k == ' ') {
        if (!has(i) || at(i) != ' ') return 0;
        while (has(i) && at(i) == ' ') ++i;
        continue;
      }
      if (!has(i) || lower(at(i)) != static_cast<unsigned char>(*k)) return 0;
      ++i;
    }
    return i - p;
  }

  std::size_t digitsFrom(std::size_t i) const {
    std::size_t n = 0;
    while (has(i + n) && isDigit(at(i + n))) ++n;
    return n;
  }
  // "e", an optional sign, digits: its length at i, 0 when there is none.
  std::size_t exponentAt(std::size_t i) const {
    if (!has(i) || lower(at(i)) != 'e') return 0;
    std::size_t j = i + 1;
    if (has(j) && (at(j) == '+' || at(j) == '-')) ++j;
    std::size_t d = digitsFrom(j);
    return d == 0 ? 0 : j + d - i;
  }
  // The longest real literal at p (0 when none).
  std::size_t realAt(std::size_t p) const {
    std::size_t lead = digitsFrom(p);
    std::size_t best = 0;
    if (has(p + lead) && at(p + lead) == '.') {
      std::size_t frac = digitsFrom(p + lead + 1);
      std::size_t len = lead + 1 + frac;
      // digits, a point, optional digits; a point and digits
      if (lead > 0 || frac > 0) best = len;
      // ... with an exponent (a point, optional digits, e, digits is allowed too)
      std::size_t e = exponentAt(p + len);
      if (e > 0) best = len + e;
    } else if (lead > 0) {
      std::size_t e = exponentAt(p + lead);
      if (e > 0) best = lead + e;
    }
    return best;
  }
  std::size_t identAt(std::size_t p) const {
    std::size_t n = 0;
    while (has(p + n) && isIdentChar(at(p + n))) ++n;
    return n;
  }
  std::size_t hashNameAt(std::size_t p) const {
    if (at(p) != '#' || !has(p)) return 0;
    std::size_t n = 1;
    while (has(p + n) && (isLetter(at(p + n)) || isDigit(at(p + n)))) ++n;
    return n;
  }
  // A quoted text at p: its length, 0 when it does not close before a line feed or
  // the end.
  std::size_t quotedAt(std::size_t p) const {
    if (!has(p) || at(p) != '\'') return 0;
    for (std::size_t i = p + 1; has(i); ++i) {
      if (at(i) == '\'') return i + 1 - p;
      if (at(i) == '\n') return 0;
    }
    return 0;
  }
  // An operator at p (code and length), or length 0.
  std::size_t operatorAt(std::size_t p, int& code) const {
    unsigned char c = at(p);
    unsigned char n = at(p + 1);
    if (!has(p)) return 0;
    if (c == '{') {
      std::size_t i = p + 1;
      while (has(i) && at(i) == ' ') ++i;
      if (has(i + 1) && lower(at(i)) == 'o' && lower(at(i + 1)) == 'j') {
        code = sqlTok::ojOpen;
        return i + 2 - p;
      }
      return 0;
    }
    if (c == 'i' || c == 'I') {
      std::size_t len = keywordAt(p, "inner join");
      if (len > 0) code = sqlTok::innerJoin;
      return len;
    }
    if (c == 'l' || c == 'L' || c == 'r' || c == 'R') {
      const bool left = c == 'l' || c == 'L';
      std::size_t len = keywordAt(p, left ? "left outer join" : "right outer join");
      if (len == 0) len = keywordAt(p, left ? "left join" : "right join");
      if (len > 0) code = left ? sqlTok::leftJoin : sqlTok::rightJoin;
      return len;
    }
    if (has(p + 1)) {
      if (c == '<' && n == '=') return code = sqlTok::le, 2;
      if (c == '>' && n == '=') return code = sqlTok::ge, 2;
      if (c == '<' && n == '>') return code = sqlTok::ne, 2;
      if (c == '!' && n == '=') return code = sqlTok::ne, 2;
      if (c == '*' && n == '=') return code = sqlTok::starEq, 2;
      if (c == '=' && n == '*') return code = sqlTok::eqStar, 2;
    }
    if (c == '<') return code = sqlTok::lt, 1;
    if (c == '>') return code = sqlTok::gt, 1;
    if (c == '=') return code = sqlTok::eq, 1;
    return 0;
  }
  static int punctuation(unsigned char c) {
    switch (c) {
      case '(': return sqlTok::lparen;
      case ')': return sqlTok::rparen;
      case '}': return sqlTok::rbrace;
      case ',': return sqlTok::comma;
      case '+': return sqlTok::plus;
      case '-': return sqlTok::minus;
      case '*': return sqlTok::star;
      case '/': return sqlTok::slash;
      case '.': return sqlTok::dot;
      default: return 0;
    }
  }

 private:
  std::string_view text_;
};

// The value of an integer literal; false when it does not fit 32 bits.
bool integerValue(std::string_view digits, std::int32_t& out) {
  std::int64_t v = 0;
  for (char ch : digits) {
    v = v * 10 + (ch - '0');
    if (v > INT32_MAX) return false;
  }
  out = static_cast<std::int32_t>(v);
  return true;
}

// The value of a real literal: the digits form the mantissa (exact up to nine
// digits, then in double arithmetic), scaled by ten to the power of the exponent
// minus the number of decimals. False when the exponent is beyond the engine's range
// or the value is not a finite number.
bool realValue(std::string_view text, double& out) {
  double mantissa = 0;
  std::int64_t exact = 0;
  int digits = 0;
  long decimals = 0;
  bool afterPoint = false;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '.') {
      afterPoint = true;
      continue;
    }
    if (ch == 'e' || ch == 'E') break;
    int d = ch - '0';
    if (digits < 9) {
      exact = exact * 10 + d;
      mantissa = static_cast<double>(exact);
    } else {
      mantissa = mantissa * 10 + d;
    }
    ++digits;
    if (afterPoint) ++decimals;
  }
  long exponent = 0;
  if (i < text.size()) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    for (; i < text.size(); ++i) {
      exponent = exponent * 10 + (text[i] - '0');
      if (exponent > maxExponent) return false;
    }
    if (negative) exponent = -exponent;
  }
  long scale = exponent - decimals;
  double value = mantissa;
  // An exact mantissa divided by an exact power of ten is the double nearest to the
  // decimal text (2.3 is 23 / 10; 23 * 0.1 would be a different double).
  constexpr long exactPowerOfTen = 22;
  if (digits <= 9 && scale < 0 && scale >= -exactPowerOfTen) {
    value /= std::pow(10.0, static_cast<double>(-scale));
    scale = 0;
  }
  // Scale in steps that stay inside the range of doubles.
  while (scale < -300) {
    value *= 1e-300;
    scale += 300;
  }
  value *= std::pow(10.0, static_cast<double>(scale));
  if (!std::isfinite(value)) return false;
  out = value;
  return true;
}

// Reduces each doubled apostrophe inside a quoted text to one, its outer
// apostrophes kept: copies the characters and skips the second of two adjacent
// apostrophes. An outer apostrophe never pairs with an inner one, so the text of
// four apostrophes is one apostrophe, not an empty text.
// Precondition: text is a quoted text (at least its two outer apostrophes).
std::string reduceApostrophes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  out.push_back('\'');
  const std::string_view inner = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out.push_back(inner[i]);
    if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
  }
  out.push_back('\'');
  return out;
}

}  // namespace

sqlText sqlDecodeEscapes(std::string_view text, sqlParsePool& pool) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '@' && i + 1 < text.size() && text[i + 1] == '@') {
      out.push_back('@');
      ++i;
    } else if (ch == '@' && i + 2 < text.size()) {
      auto half = [](unsigned char c) { return c > '9' ? c - 55 : c - 48; };
      int hi = half(static_cast<unsigned char>(text[i + 1]));
      int lo = half(static_cast<unsigned char>(text[i + 2]));
      out.push_back(static_cast<char>(static_cast<unsigned char>((hi * 16 + lo) & 0xFF)));
      i += 2;
    } else {
      out.push_back(ch);
    }
  }
  return pool.copyText(out);
}

int sqlLexer::lex(sqlToken& out) {
  if (stopped_ != 0) return stopped_;
  matcher m(text_);
  const std::size_t n = text_.size();
  while (pos_ < n) {
    const std::size_t p = pos_;
    const unsigned char c = m.at(p);

    // Candidates: the longest wins, then the lower rank.
    std::size_t bestLen = 0;
    int bestRank = rankSkip + 1;
    int bestCode = 0;
    const keyword* bestKeyword = nullptr;
    auto offer = [&](std::size_t len, int rk, int code) {
      if (len == 0) return false;
      if (len > bestLen || (len == bestLen && rk < bestRank)) {
        bestLen = len;
        bestRank = rk;
        bestCode = code;
        return true;
      }
      return false;
    };

    if (isLetter(c) || isDigit(c)) {
      for (const keyword& k : keywords) {
        if (lower(c) != static_cast<unsigned char>(k.pattern[0])) continue;
        if (offer(m.keywordAt(p, k.pattern), rankKeyword, k.code)) bestKeyword = &k;
      }
    }
    int opCode = 0;
    std::size_t opLen = m.operatorAt(p, opCode);
    if (offer(opLen, rankOperator, opCode)) bestKeyword = nullptr;
    if (offer(m.realAt(p), rankReal, sqlTok::realNum)) bestKeyword = nullptr;
    if (offer(m.digitsFrom(p), rankInteger, sqlTok::intNum)) bestKeyword = nullptr;
    if (offer(m.identAt(p), rankIdent, sqlTok::ident)) bestKeyword = nullptr;
    if (offer(m.hashNameAt(p), rankHashName, sqlTok::hashName)) bestKeyword = nullptr;
    if (int pc = matcher::punctuation(c); pc != 0 && offer(1, rankPunctuation, pc))
      bestKeyword = nullptr;
    if (offer(m.quotedAt(p), rankQuoted, sqlTok::quoted)) bestKeyword = nullptr;
    if (m.keywordAt(p, "[][]") == 4 && offer(4, rankParam, sqlTok::param)) bestKeyword = nullptr;

    if (bestLen == 0) {
      // Skipped: a run of blanks and tabs, or one character (";", the line feed and
      // every other character that begins no token).
      std::size_t len = 1;
      if (c == ' ' || c == '\t') {
        while (p + len < n && (m.at(p + len) == ' ' || m.at(p + len) == '\t')) ++len;
      }
      pos_ = p + len;
      continue;
    }

    out = sqlToken();
    out.code = bestCode;
    out.position = p;
    std::string_view matched = text_.substr(p, bestLen);

    if (bestCode == sqlTok::quoted) {
      // Continuations: a quoted text directly followed by an apostrophe goes on with
      // the next quoted text as the same token.
      std::size_t end = p + bestLen;
      bool continued = false;
      while (end < n && m.at(end) == '\'') {
        std::size_t more = m.quotedAt(end);
        if (more == 0) {
          // The continuation does not complete: the whole token is dropped and its
          // last apostrophe skipped.
          pos_ = end + 1;
          break;
        }
        end += more;
        continued = true;
      }
      if (pos_ > p) continue;  // dropped
      matched = text_.substr(p, end - p);
      out.length = matched.size();
      out.text = continued ? sqlDecodeEscapes(reduceApostrophes(matched), pool_)
                           : sqlDecodeEscapes(matched, pool_);
      pos_ = end;
      return out.code;
    }

    out.length = bestLen;
    pos_ = p + bestLen;
    switch (bestCode) {
      case sqlTok::ident:
      case sqlTok::hashName:
        out.text = sqlDecodeEscapes(matched, pool_);
        break;
      case sqlTok::null:
        out.text = pool_.copyText(matched);
        break;
      case sqlTok::intNum:
        if (integerValue(matched, out.integer)) break;
        // Beyond 32 bits: a number, as the same digits with ".0" would be.
        out.code = sqlTok::realNum;
        if (!realValue(matched, out.real)) return stopped_ = sqlLexOutOfRange;
        break;
      case sqlTok::realNum:
        if (!realValue(matched, out.real)) return stopped_ = sqlLexOutOfRange;
        break;
      default:
        if (bestKeyword != nullptr && bestKeyword->engineName != nullptr)
          out.text = pool_.copyText(bestKeyword->engineName);
        break;
    }
    return out.code;
  }
  return stopped_ = sqlTok::end;
}
