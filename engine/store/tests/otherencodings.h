// A writer of data files, for tests only, in encodings the engine's own writer does
// not choose but every reader must take: pointers in the little-endian form, integers
// in their compact codes (in #INDEXES rows and in a class's indexed fields), a date
// without time as code 8, and a class definition kept outside its #SLOTS row in the
// long-value form. It can also store a damaged class definition.
//
// Every file holds one class, PUPILS, of `otherRecords` records:
//   1 NR integer (unique index BYNR)   2 NAME character 40   3 BORN date (index BYBORN)
//   4 SCORE integer                    5 NOTE character 255
// Record i (0-based) has NR = otherNumbers[i % 8] + 100000 * (i / 8), NAME "Pupil i",
// BORN 2001-02-(i % 28 + 1), SCORE i - 20 and no NOTE.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/errors.h"

namespace otherencodings {

enum class definitionform {
  inRecord,           // HS6 in the record, as the engine's writer keeps it
  outside,            // HS6 in the long-value form (a chain of the #SLOTS slot)
  endBeyondBlob,      // damaged: the blob's end offset lies beyond the blob
  fieldsBeyondBlob,   // damaged: the field list's end offset lies beyond the blob
};

struct layout {
  bool littleEndianPointers = false;
  bool compactIndexRows = false;  // HI2 of every #INDEXES row in its compact code
  bool compactFields = false;     // the indexed fields: NR compact, BORN as code 8
  definitionform definition = definitionform::inRecord;
  bool compactScores = false;     // SCORE (no index) compact
};

inline constexpr const char* otherClass = "PUPILS";
inline constexpr int otherRecords = 40;
inline constexpr std::int32_t otherNumbers[8] = {0, 1, 200, 300, -5, 70000, 255, 32767};

// Writes a new data file at `path` (an existing file is replaced) with a data-file
// manager of its own. 0 or the engine error of the step that failed.
[[nodiscard]] errnum writefile(const std::string& path, const layout& how);

}  // namespace otherencodings
