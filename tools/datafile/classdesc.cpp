// Reading class descriptions; see classdesc.h.
#include "tools/datafile/classdesc.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

// Parses a text description of classes, one statement a line, into classdesc objects.
// readDescription takes the first word of a line as its kind: a class line appends a new class,
// and field, index, connect and rows lines add to the class appended last. Names are resolved to
// field numbers while reading, so a field must stand before the index or connect line that uses
// it, and a connected class before the class that connects to it. The first bad line ends the
// reading with its place and the reason.
int fielddesc::code() const {
  if (type == "character") return 1;
  if (type == "integer") return 4;
  if (type == "number") return 3;
  // Both words give the same code, so only the type text still tells a date from a datetime.
  if (type == "date" || type == "datetime") return 10;
  if (type == "boolean") return 11;
  return 0;
}

// Field numbers count from 1 in the order of declaration, which leaves 0 free for "no such field";
// callers test for it. The comparison is exact, upper and lower case included.
int classdesc::fieldnumber(const std::string& n) const {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == n) return static_cast<int>(i) + 1;
  return 0;
}

namespace {

// "calc HEX": a calculated field's tokens (text form), two hexadecimal digits a byte.
bool readHexBytes(const std::string& hex, std::vector<std::uint8_t>& out) {
  // An odd count would leave the last byte with one digit, and the inner loop below would read
  // past the pair.
  if (hex.empty() || hex.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (std::size_t k = i; k < i + 2; ++k) {
      const char c = hex[k];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return false;
      // The first digit of a pair is the high one: "4a" gives 4, then 4 * 16 + 10 = 74.
      value = value * 16 + d;
    }
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return true;
}

// "access N": N decimal or 0x-hexadecimal, 32 bits.
bool readAccess(std::istringstream& words, std::uint32_t& out) {
  std::string n;
  if (!(words >> n) || n.empty()) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(n.c_str(), &end, 0);
  // Trailing characters, as in "12x", leave end before the terminating zero. A value too big for
  // strtoull comes back as its maximum and fails the 32-bit test. The minus sign needs its own
  // test because strtoull accepts it and wraps the value round.
  if (end == nullptr || *end != 0 || v > 0xFFFFFFFFull || n[0] == '-') return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

bool readDescription(const std::string& path, std::vector<classdesc>& out, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot be read";
    return false;
  }
  std::string line;
  int number = 0;
  // Returns false so that a caller can report and leave in one statement; number is captured by
  // reference and so names the line being read.
  auto fail = [&](const std::string& what) {
    error = path + ":" + std::to_string(number) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    // A description with CR LF line ends would otherwise keep the CR at the end of each line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word[0] == '#') continue;
    if (word == "class") {
      classdesc c;
      if (!(words >> c.name)) return fail("class without a name");
      std::string more;
      while (words >> more) {
        if (more != "access" || !readAccess(words, c.access)) return fail("unexpected '" + more + "'");
      }
      out.push_back(c);
      continue;
    }
    if (out.empty()) return fail("'" + word + "' before the first class");
    // The reference stays valid for the rest of this pass, since only the class branch above grows
    // the vector.
    classdesc& c = out.back();
    if (word == "field") {
      fielddesc f;
      if (!(words >> f.name >> f.type)) return fail("field needs a name and a type");
      if (f.code() == 0) return fail("unknown type '" + f.type + "'");
      if (c.fieldnumber(f.name) != 0) return fail("field '" + f.name + "' twice");
      std::string more;
      while (words >> more) {
        if (more == "required") {
          f.required = true;
        } else if (more == "access") {
          if (!readAccess(words, f.access)) return fail("access needs a number");
        } else if (more == "calc") {
          std::string hex;
          if (!(words >> hex) || !readHexBytes(hex, f.calculation))
            return fail("calc needs the calculation's tokens in hexadecimal");
        } else if (f.type == "character" && f.length == 0) {
          f.length = std::atoi(more.c_str());
          if (f.length < 1 || f.length > maxCharacterLength)
            return fail("character length must be 1.." + std::to_string(maxCharacterLength));
        } else if (f.type == "number" && !more.empty() &&
                   more.find_first_not_of("0123456789") == std::string::npos) {
          f.places = std::atoi(more.c_str());
          if (f.places > maxNumberPlaces)
            return fail("decimal places must be 0.." + std::to_string(maxNumberPlaces));
        } else {
          return fail("unexpected '" + more + "'");
        }
      }
      // A character field declared without a length gets 255. This waits until the whole line is
      // read, as 0 marks a missing length until then.
      if (f.type == "character" && f.length == 0) f.length = 255;
      if (c.fields.size() >= 400) return fail("more than 400 fields");
      c.fields.push_back(f);
    } else if (word == "index") {
      indexdesc ix;
      if (!(words >> ix.name)) return fail("index without a name");
      std::string seg;
      while (words >> seg) {
        if (seg == "unique") {
          ix.unique = true;
          continue;
        }
        int length = 0;
        // "name:10" puts the first 10 of field name in the key: the colon is at 4, the length is
        // read from behind it and seg shrinks to "name". Without a colon the length stays 0, the
        // whole field.
        const std::size_t colon = seg.find(':');
        if (colon != std::string::npos) {
          length = std::atoi(seg.c_str() + colon + 1);
          seg.resize(colon);
        }
        const int fn = c.fieldnumber(seg);
        if (fn == 0) return fail("index on unknown field '" + seg + "'");
        ix.segments.emplace_back(fn, length);
      }
      if (ix.segments.empty() || ix.segments.size() > 8) return fail("an index needs 1 to 8 fields");
      c.indexes.push_back(ix);
    } else if (word == "connect") {
      // connect CLASS FIELD=CLASSFIELD
      connectdesc cd;
      std::string match, more;
      if (!(words >> cd.target >> match) || (words >> more))
        return fail("connect needs a class and FIELD=FIELD");
      int target = -1;
      // The last element is the class being described, so the bound leaves it out and a class
      // cannot connect to itself.
      for (std::size_t i = 0; i + 1 < out.size(); ++i)
        if (out[i].name == cd.target) target = static_cast<int>(i);
      if (target < 0) return fail("connect to '" + cd.target + "': no such class described before");
      for (const connectdesc& other : c.connections)
        if (other.target == cd.target) return fail("connected to '" + cd.target + "' twice");
      if (static_cast<int>(c.connections.size()) >= maxConnections)
        return fail("more than " + std::to_string(maxConnections) + " connections");
      const std::size_t eq = match.find('=');
      if (eq == std::string::npos) return fail("connect needs FIELD=FIELD, not '" + match + "'");
      cd.targetClass = target;
      // Both lookups run before either result is tested; "a=b" splits at 1 into "a" for this class
      // and "b" for the connected one.
      cd.field = c.fieldnumber(match.substr(0, eq));
      cd.targetField = out[static_cast<std::size_t>(target)].fieldnumber(match.substr(eq + 1));
      if (cd.field == 0) return fail("connect by unknown field '" + match.substr(0, eq) + "'");
      if (cd.targetField == 0)
        return fail("connect to unknown field '" + cd.target + "." + match.substr(eq + 1) + "'");
      c.connections.push_back(cd);
    } else if (word == "rows") {
      std::string file;
      if (!(words >> file)) return fail("rows without a file");
      c.rows.push_back(file);
    } else {
      return fail("unknown word '" + word + "'");
    }
  }
  if (out.empty()) {
    error = path + ": no class described";
    return false;
  }
  return true;
}
