// Parameter records and sort orders: small holders built on field references.
//
// parmrec: a command parameter (for example a calculation) kept with the scope it is
// evaluated in.
//   scope     frefscope
//   kind      16-bit parameter kind (1 = calculation text)
//   data      an owned heap copy of the parameter's bytes, or null
//   length    32-bit length of data
//   word      32-bit, passed to the evaluator with the data
//   value     16-bit, passed to the evaluator (the value's subtype request)
//   word2     32-bit, carried
//
// sortfld: one field of a sort: a field reference, four option bytes (read by the
// list sort and the SQL executor), four pairs of 32-bit words carried as they are, and
// an optional calculated sort value (a parmrec, owned or borrowed).
//
// sortspec: a 16-bit count and 10 sortfld entries; entries 1..9 are used, entry 0 is
// never touched by clear or assign.
//
// frefList: a field reference, a flag byte, a 16-bit count and 10 further references.
//
// The calculation layer evaluates, frees, precompiles and prints parameter data
// through its parameterServices (engineservices.h). Until it installs them,
// evaluating, precompiling and printing raise the missing-layer error (stubs.h) naming the
// missing operation, and freeing releases only the data block (plain data holds
// nothing else).
#pragma once

#include <cstdint>

#include "engine/base/fref.h"
#include "engine/base/ftyp.h"
#include "engine/base/memory.h"

class fval;
class memhandle;
struct memcursor;

struct parmrec {
  frefscope scope;
  std::int16_t kind = 0;
  memPtr<std::uint8_t> data;  // a block from memAlloc
  std::int32_t length = 0;
  std::int32_t word = 0;
  std::int16_t value = 0;
  std::int32_t word2 = 0;

  parmrec() = default;
  parmrec(const parmrec&) = delete;
  parmrec& operator=(const parmrec&) = delete;
  ~parmrec() { freeData(); }

  // Releases the old data, copies scope and fields and a fresh copy of the data
  // (length 0 or less: no data). The data may point into this record's own data.
  void set(const frefscope& scopeSource, std::int16_t kindValue, const std::uint8_t* bytes,
           std::int32_t byteLength, std::int32_t wordValue, std::int16_t value16,
           std::int32_t word2Value);
  // The same with the bytes taken from a memory cursor.
  void setFromCursor(const frefscope& scopeSource, std::int16_t kindValue,
                     const memcursor& cursor, std::int32_t byteLength, std::int32_t wordValue,
                     std::int16_t value16, std::int32_t word2Value);
  // set with the other record's fields.
  void assign(const parmrec& other);
  // With data, the evaluator's value of it; without data the value is emptied.
  void evaluate(void* context, fval& out) const;
  void freeData() noexcept;
  // Replaces the data by its precompiled form.
  void precompileData(void* listCells);
  // An empty character value; for kind 1 with data, the data printed as text.
  void textValue(fval& out) const;
  // word, value and word2 := 0.
  void clearWords();
  // The third word (word2) takes the value only when it is the first to be set (the
  // third word still 0).
  void setThirdWordIfFirst(std::int32_t third) {
    if (word2 == 0) word2 = third;
  }
};

struct sortfld {
  fref ref;
  std::uint8_t flags[4] = {};
  std::int32_t words[4][2] = {};
  parmrec* calc = nullptr;
  std::uint8_t ownsCalc = 0;

  sortfld() = default;
  sortfld(const sortfld&) = delete;
  sortfld& operator=(const sortfld&) = delete;
  ~sortfld();

  // Clears the reference and the four option bytes and frees an owned calculation.
  void clear();
  // An owned calculation of the other is copied (and owned); a borrowed one shared.
  void assign(const sortfld& other);
  void setCalc(parmrec* calculation, bool owns);
};

struct sortspec {
  static constexpr int maxFields = 9;
  std::int16_t count = 0;
  sortfld fields[maxFields + 1];

  sortspec() = default;
  sortspec(const sortspec&) = delete;
  sortspec& operator=(const sortspec&) = delete;

  // Entries 1..9 cleared, count 0.
  void clear();
  // count and entries 1..9.
  void assign(const sortspec& other);
};

struct frefList {
  static constexpr int maxRefs = 10;
  fref head;
  std::uint8_t flag = 0;
  std::int16_t count = 0;
  fref refs[maxRefs];

  // As clear: the references are always constructed, so an owned item is released
  // rather than forgotten.
  void init();
  // References cleared, flag and count 0.
  void clear();
  void assign(const frefList& other);
};
