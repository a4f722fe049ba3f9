// Small helpers shared by the row-layer tests: definitions from a list of field
// types, image bytes of a buffer, a column as text, and hex text for readable
// failures.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/base/ftyp.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "engine/store/crb.h"
#include "engine/store/fmtdef.h"

using bytes = std::vector<std::uint8_t>;

inline ftyp fieldType(std::int32_t type, std::uint8_t subtype = 0, std::int32_t length = 0) {
  ftyp t;
  t.type = type;
  t.subtype = subtype;
  t.length = length;
  return t;
}

// A definition owning fields of the given types, named F1, F2, ...
inline fmtdef* makeDefinition(std::initializer_list<ftyp> types) {
  errnum e = 0;
  fmtdef* def = memNew<fmtdef>(e);
  int n = 0;
  for (const ftyp& t : types) {
    ++n;
    def->settype(n, t);
    std::string name = "F" + std::to_string(n);
    def->setfieldname(n, shortstr(255, name.c_str(), csNative));
  }
  return def;
}

inline bytes imageBytes(crb& row) {
  row.recunset(false, false);
  const std::uint8_t* p = row.imagedata();
  return bytes(p, p + row.imagelength());
}

inline std::string hex(const bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

// Column n of a buffer (of the loaded line of a list) read as character text.
inline std::string columnText(crb& row, int n) {
  fval v;
  row.getcolumn(n, v, ftChar, 0);
  const std::uint8_t* d = nullptr;
  std::int32_t len = 0;
  v.charData(d, len);
  return std::string(reinterpret_cast<const char*>(d), static_cast<std::size_t>(len));
}

inline std::string text(const shortstr& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), static_cast<std::size_t>(s.length()));
}
