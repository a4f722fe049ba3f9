#include "import/lib/rtf.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velun::ostrel {

namespace {

// Destinations whose contents are not text of the body.
constexpr std::string_view kSkippedDestinations[] = {
    "fonttbl",   "colortbl",     "stylesheet", "info",          "pict",       "object",
    "header",    "headerl",      "headerr",    "headerf",       "footer",     "footerl",
    "footerr",   "footerf",      "footnote",   "annotation",    "fldinst",    "xe",
    "tc",        "themedata",    "colorschememapping", "latentstyles", "datastore", "listtable",
    "listoverridetable", "rsidtbl", "generator", "filetbl",     "revtbl",     "bkmkstart",
    "bkmkend",   "nonshppict",   "shppict",    "shp",           "pntext",     "pntxta",
    "pntxtb",    "listtext",     "template",   "xmlnstbl",      "mmathPr",    "operator",
    "author",    "title",        "subject",    "keywords",      "comment",    "doccomm",
};

// Control words that give a character.
struct WordChar {
  std::string_view word;
  const char* text;
};
constexpr WordChar kWordChars[] = {
    {"par", "\r\n"},     {"line", "\r\n"},    {"row", "\r\n"},    {"sect", "\r\n"},
    {"page", "\r\n"},    {"tab", "\t"},       {"cell", "\t"},     {"lquote", "\x91"},
    {"rquote", "\x92"},  {"ldblquote", "\x93"}, {"rdblquote", "\x94"}, {"bullet", "\x95"},
    {"endash", "\x96"},  {"emdash", "\x97"},  {"emspace", " "},   {"enspace", " "},
    {"qmspace", " "},
};

// Longest control word the format allows; longer ones name nothing we know.
constexpr size_t kMaxWord = 32;
// Fallback characters skipped after \uN when no \uc says otherwise.
constexpr int kDefaultUc = 1;
// Bounds of a control word's parameter (a signed 32-bit value).
constexpr int64_t kParamMax = 2147483647;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// UTF-8 of a code point (surrogates and values beyond the range give "?").
std::string utf8Of(uint32_t cp) {
  std::string s;
  if (cp >= 0xD800 && cp <= 0xDFFF) return "?";
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    return "?";
  }
  return s;
}

struct Group {
  bool skip = false;  // contents are not body text
  int uc = kDefaultUc;
};

class Converter {
 public:
  explicit Converter(std::string_view in) : in_(in) {}

  RtfText run() {
    RtfText r;
    if (in_.substr(0, 5) != "{\\rtf") {
      r.status = RtfStatus::notRtf;
      return r;
    }
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == '{') {
        ++pos_;
        pendingSkip_ = 0;
        if (groups_.size() >= static_cast<size_t>(kMaxRtfDepth)) {
          r.status = RtfStatus::tooDeep;
          return r;
        }
        groups_.push_back(groups_.empty() ? Group{} : groups_.back());
        justOpened_ = true;
        continue;
      }
      if (c == '}') {
        ++pos_;
        pendingSkip_ = 0;
        justOpened_ = false;
        if (!groups_.empty()) groups_.pop_back();
        if (groups_.empty()) break;  // the document's group is closed
        continue;
      }
      if (c == '\\') {
        controlItem();
        continue;
      }
      justOpened_ = false;
      ++pos_;
      if (c == '\r' || c == '\n' || c == '\0') continue;
      character(std::string(1, c));
    }
    // The last paragraph's end is not part of the text.
    if (out_.size() >= 2 && out_.compare(out_.size() - 2, 2, "\r\n") == 0) out_.resize(out_.size() - 2);
    r.text = std::move(out_);
    return r;
  }

 private:
  bool skipping() const { return groups_.empty() || groups_.back().skip; }

  // One character (or \'hh byte) of text; fallback characters of \uN are dropped.
  void character(const std::string& bytes) {
    if (pendingSkip_ > 0) {
      --pendingSkip_;
      return;
    }
    if (!skipping()) out_ += bytes;
  }

  // A piece of output that is not subject to \uc fallback skipping.
  void emit(std::string_view bytes) {
    pendingSkip_ = 0;
    if (!skipping()) out_ += bytes;
  }

  void controlItem() {
    const bool firstInGroup = justOpened_;
    justOpened_ = false;
    ++pos_;  // the backslash
    if (pos_ >= in_.size()) return;
    const char c = in_[pos_];
    if (!isLetter(c)) {
      ++pos_;
      controlSymbol(c, firstInGroup);
      return;
    }
    size_t start = pos_;
    while (pos_ < in_.size() && isLetter(in_[pos_])) ++pos_;
    std::string_view word = in_.substr(start, pos_ - start);
    bool hasParam = false;
    int64_t param = 0;
    bool negative = false;
    if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && isDigit(in_[pos_ + 1])) {
      negative = true;
      ++pos_;
    }
    while (pos_ < in_.size() && isDigit(in_[pos_])) {
      hasParam = true;
      param = std::min<int64_t>(param * 10 + (in_[pos_] - '0'), kParamMax);
      ++pos_;
    }
    if (negative) param = -param;
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word
    if (word.size() > kMaxWord) return;
    controlWord(word, hasParam, param, firstInGroup);
  }

  void controlSymbol(char c, bool firstInGroup) {
    switch (c) {
      case '\\':
      case '{':
      case '}': character(std::string(1, c)); return;
      case '~': character("\xA0"); return;
      case '_': character("-"); return;
      case '-': return;
      case '*':
        // An ignorable destination: none of those we know hold body text.
        if (firstInGroup && !groups_.empty()) groups_.back().skip = true;
        return;
      case '\r':
      case '\n': emit("\r\n"); return;
      case '\'': {
        if (pos_ + 1 < in_.size()) {
          int hi = hexValue(in_[pos_]);
          int lo = hexValue(in_[pos_ + 1]);
          if (hi >= 0 && lo >= 0) {
            pos_ += 2;
            const int byte = hi * 16 + lo;
            // A NUL is no text, but it counts as a fallback character of \uN.
            character(byte == 0 ? std::string() : std::string(1, static_cast<char>(byte)));
          }
        }
        return;
      }
      default: return;
    }
  }

  void controlWord(std::string_view word, bool hasParam, int64_t param, bool firstInGroup) {
    if (word == "bin") {
      // Raw bytes follow; they are never text.
      const size_t n = hasParam && param > 0 ? static_cast<size_t>(param) : 0;
      pos_ += std::min(n, in_.size() - pos_);
      return;
    }
    if (word == "uc") {
      if (!groups_.empty() && hasParam) groups_.back().uc = static_cast<int>(std::clamp<int64_t>(param, 0, 255));
      return;
    }
    if (word == "u" && hasParam) {
      int64_t v = param;
      if (v < 0) v += 65536;
      std::string bytes = v >= 0 && v <= 0xFFFF ? fileio::utf8ToCp1252(utf8Of(static_cast<uint32_t>(v))) : "?";
      if (v == 0) bytes.clear();  // a NUL is no text; its fallback characters are still skipped
      pendingSkip_ = 0;
      if (!skipping()) out_ += bytes;
      pendingSkip_ = groups_.empty() ? 0 : groups_.back().uc;
      return;
    }
    for (std::string_view d : kSkippedDestinations) {
      if (word == d) {
        if (!groups_.empty()) groups_.back().skip = true;
        return;
      }
    }
    (void)firstInGroup;
    for (const WordChar& w : kWordChars) {
      if (word == w.word) {
        emit(w.text);
        return;
      }
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::vector<Group> groups_;
  Bytes out_;
  int pendingSkip_ = 0;
  bool justOpened_ = false;
};

}  // namespace

RtfText rtfToPlainText(std::string_view rtf) { return Converter(rtf).run(); }

const char* rtfStatusText(RtfStatus s) noexcept {
  switch (s) {
    case RtfStatus::ok: return "in Ordnung";
    case RtfStatus::notRtf: return "keine RTF-Datei";
    case RtfStatus::tooDeep: return "zu tief geschachtelt";
  }
  return "?";
}

}  // namespace velun::ostrel
