// The search condition compiler and LIKE: the input drives a stream of compiler items
// (begin, comparisons of any code, AND, OR, brackets, end) into a condition tree that
// is then evaluated without records; the rest of the input is split at the first NUL
// into a LIKE pattern and a text (with '!' as escape every other time). Nothing may
// crash, read out of bounds or loop; a LIKE without wildcards must equal plain text
// comparison.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/errors.h"
#include "engine/store/dmcond.h"
#include "engine/store/dmlike.h"

namespace {

class noRecords : public condrecords {
 public:
  dmrecview* view(int) override { return nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  dmcondtree t;
  const std::size_t items = size > 0 ? data[i++] : 0;
  for (std::size_t k = 0; k < items && i < size; ++k) {
    const std::uint8_t b = data[i++];
    errnum e = 0;
    switch (b % 8) {
      case 0: e = t.convert(conditem::begin); break;
      case 1: e = t.convert(conditem::andJoin); break;
      case 2: e = t.convert(conditem::orJoin); break;
      case 3: e = t.convert(b & 0x80 ? conditem::openNegated : conditem::openBracket); break;
      case 4: e = t.convert(conditem::closeBracket); break;
      case 5: e = t.convert(b & 0x80 ? conditem::wrapAll : conditem::end); break;
      case 6: {
        const auto code = static_cast<condop>((b >> 3) % 30);
        if (code == condop::calcTrue || code == condop::calcFalse) break;
        e = t.compare(code, condfield{static_cast<std::int16_t>(b >> 6), 1},
                      condvalue::integer(b));
        break;
      }
      default:
        e = t.connection(static_cast<condop>(1 + (b >> 3) % 4), 1, 1, 2, 1);
        break;
    }
    e.ignore();
  }
  if (t.complete()) {
    noRecords r;
    (void)t.evaluaterecord(r);
  }
  const std::string_view rest(reinterpret_cast<const char*>(data + i), size - i);
  const std::size_t cut = rest.find('\0');
  const std::string_view pattern = rest.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
  const char escape = (size & 1) != 0 ? '!' : 0;
  const bool m = likeMatch(pattern, text, escape);
  (void)likePrefix(pattern, escape);
  if (escape == 0 && !pattern.empty() &&
      pattern.find_first_of("%_\x01\x02") == std::string_view::npos && !text.empty()) {
    if (m != (pattern == text)) __builtin_trap();
  }
  return 0;
}
