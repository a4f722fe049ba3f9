// The class description that mkdatafile reads (and lsdatafile can use to name
// columns): see tools/README.md for the format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The longest character field a description may declare.
inline constexpr int maxCharacterLength = 65535;
// A number field's decimal places (the low bits of its subtype; 24 is floating).
inline constexpr int maxNumberPlaces = 14;

struct fielddesc {
  std::string name;
  std::string type;  // character, integer, number, date, datetime, boolean
  int length = 0;    // character only
  int places = 0;    // number only: decimal places
  bool required = false;
  std::uint32_t access = 0xFFFFFFFFu;  // access bits: the users' masks that see it
  std::vector<std::uint8_t> calculation;  // a calculated field's tokens (text form)
  int code() const;  // storage code
};

struct indexdesc {
  std::string name;
  bool unique = false;
  std::vector<std::pair<int, int>> segments;  // field number, length (0 = whole)
};

// A connection to an earlier class: each row is connected to the record of that
// class whose `targetField` holds the value of the row's `field` (an empty cell: to
// none).
struct connectdesc {
  std::string target;  // the connected class's name
  int targetClass = 0;  // its place in the description (0-based)
  int field = 0;        // field number in this class
  int targetField = 0;  // field number in the connected class
};

// The most connections a class may have (slot header entries).
inline constexpr int maxConnections = 12;

struct classdesc {
  std::string name;
  std::uint32_t access = 0xFFFFFFFFu;  // the definition's flag word (access bits)
  std::vector<fielddesc> fields;
  std::vector<indexdesc> indexes;
  std::vector<connectdesc> connections;  // connection k + 1 is connections[k]
  std::vector<std::string> rows;  // TAB-separated files, relative to the description
  int fieldnumber(const std::string& n) const;
};

// Reads a description. False with a message "file:line: what" in `error`.
bool readDescription(const std::string& path, std::vector<classdesc>& out, std::string& error);
