// Index-key bytes of one stored field, as a table shared by the tests of the two
// key builders (the record buffer's and the slot layer's): each row is a field as a
// record image holds it, the storage code the key asks for, and the key bytes with
// the presence byte first.
#pragma once

#include <cstdint>
#include <vector>

struct storedKeyCase {
  const char* what;
  std::vector<std::uint8_t> field;  // the column's field (header and data)
  int code;                         // the key segment's storage code
  std::vector<std::uint8_t> key;    // presence byte, then the code's bytes
};

// The image of a record whose column 1 is `field`.
inline std::vector<std::uint8_t> imageOfField(const std::vector<std::uint8_t>& field) {
  std::vector<std::uint8_t> image{0x00};
  image.insert(image.end(), field.begin(), field.end());
  if (field.empty() || field[0] != 0xE0) image.push_back(0xE0);
  return image;
}

inline const std::vector<storedKeyCase>& storedKeyCases() {
  static const std::vector<storedKeyCase> cases = {
      // Same code as stored: the bytes as they are.
      {"double", {0x63, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, 3, {1, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"integer", {0x64, 0x00, 0x01, 0x11, 0x70}, 4, {1, 0x00, 0x01, 0x11, 0x70}},
      {"hundredths", {0x65, 0, 0, 0, 0x0D}, 5, {1, 0, 0, 0, 0x0D}},
      {"sequence", {0x66, 0, 0, 0, 0x2A}, 6, {1, 0, 0, 0, 0x2A}},
      {"byte", {0x67, 0xC8}, 7, {1, 0xC8}},
      {"date-time", {0x6A, 0x07, 0xE9, 3, 5, 9, 15, 1, 1}, 10, {1, 0x07, 0xE9, 3, 5, 9, 15, 1, 1}},
      {"boolean", {0x6B, 0x02}, 11, {1, 0x02}},
      {"text", {0x81, 3, 'a', 'b', 'c'}, 1, {1, 'a', 'b', 'c'}},
      {"text in a collated segment", {0x81, 3, 'a', 'b', 'c'}, 2, {1, 'a', 'b', 'c'}},
      {"binary", {0x8C, 2, 0xAA, 0xBB}, 12, {1, 0xAA, 0xBB}},
      {"short integer", {0x71, 0x01, 0x2C}, 17, {1, 0x01, 0x2C}},
      {"field name", {0x73, 0x7D, 0x05}, 19, {1, 0x7D, 0x05}},
      {"item code", {0x74, 0x00, 0x2A}, 20, {1, 0x00, 0x2A}},
      // Compact codes: decoded and written in the segment's code.
      {"integer 300 as code 17", {0x71, 0x01, 0x2C}, 4, {1, 0, 0, 0x01, 0x2C}},
      {"integer -5 as code 17", {0x71, 0xFF, 0xFB}, 4, {1, 0xFF, 0xFF, 0xFF, 0xFB}},
      {"integer 200 as code 7", {0x67, 0xC8}, 4, {1, 0, 0, 0, 0xC8}},
      {"integer 0 as an empty code 7", {0x27}, 4, {1, 0, 0, 0, 0}},
      {"integer 1 without data", {0xC7}, 4, {1, 0, 0, 0, 1}},
      {"integer 300 in a short segment", {0x64, 0, 0, 0x01, 0x2C}, 17, {1, 0x01, 0x2C}},
      {"integer 300 in a number segment", {0x71, 0x01, 0x2C}, 3,
       {1, 0, 0, 0, 0, 0, 0xC0, 0x72, 0x40}},
      {"date-only as code 8", {0x68, 0x07, 0xE8, 3, 5}, 10, {1, 0x07, 0xE9, 3, 5, 1, 0, 1, 1}},
      {"time-only as code 9", {0x69, 9, 15}, 10, {1, 0, 0, 0, 0, 9, 15, 1, 1}},
      // Null: presence byte 0 and zero bytes, whatever the code.
      {"null double", {0x43}, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"null integer", {0x44}, 4, {0, 0, 0, 0, 0}},
      {"null integer as code 7", {0x47}, 4, {0, 0, 0, 0, 0}},
      {"null date-time", {0x4A}, 10, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"null date as code 8", {0x48}, 10, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"null boolean", {0x4B}, 11, {0, 0}},
      {"null text", {0x41}, 1, {0}},
      {"run of nulls", {0x40, 0x01}, 4, {0, 0, 0, 0, 0}},
      // Empty and default: presence byte 1 and zero bytes.
      {"empty integer", {0x24}, 4, {1, 0, 0, 0, 0}},
      {"default integer", {0x04}, 4, {1, 0, 0, 0, 0}},
      {"run of empty columns", {0x20, 0x01}, 4, {1, 0, 0, 0, 0}},
      {"run of default columns", {0x00, 0x01}, 4, {1, 0, 0, 0, 0}},
      {"no field (end marker)", {0xE0}, 4, {1, 0, 0, 0, 0}},
      {"empty text", {0x21}, 1, {1}},
  };
  return cases;
}
