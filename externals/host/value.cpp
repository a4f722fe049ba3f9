/*
 * Builds values of one kind each, converts them to text or numbers, compares them, and finds cells
 * in the list a value may hold. Each factory sets the kind and the one member that belongs to it;
 * conversions and comparison switch on that kind and read only the matching member. A list keeps
 * its column fields apart from its lines, so a row can be narrower than the columns until a lookup
 * widens it.
 */
#include "externals/host/value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velun::host {

Value Value::text(std::string s) {
  Value v;
  v.kind = Kind::text;
  v.bytes = std::move(s);
  return v;
}

Value Value::binary(std::string s) {
  Value v;
  v.kind = Kind::binary;
  v.bytes = std::move(s);
  return v;
}

Value Value::num(double d) {
  Value v;
  v.kind = Kind::number;
  v.number = d;
  return v;
}

Value Value::ofDate(Date d) {
  Value v;
  v.kind = Kind::date;
  v.date = d;
  return v;
}

Value Value::ofTime(Time t) {
  Value v;
  v.kind = Kind::time;
  v.time = t;
  return v;
}

Value Value::ofList(std::shared_ptr<List> l) {
  Value v;
  v.kind = Kind::list;
  v.list = std::move(l);
  return v;
}

std::string Value::asText() const {
  char buf[64];
  switch (kind) {
    case Kind::empty:
    case Kind::list:
      return {};
    case Kind::text:
    case Kind::binary:
      return bytes;
    case Kind::number:
      if (std::isnan(number)) return "0";
      // Takes the fewest digits that read back as the same double: 2.5 gives "2" at precision 1,
      // which fails, then "2.5". 17 digits are enough for every finite double.
      for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, number);
        if (std::strtod(buf, nullptr) == number) break;
      }
      return buf;
    case Kind::date:
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", date.year, date.month, date.day);
      return buf;
    case Kind::time:
      std::snprintf(buf, sizeof buf, "%02d:%02d", time.hour, time.minute);
      return buf;
  }
  return {};
}

double Value::asNumber() const {
  switch (kind) {
    case Kind::number:
      return number;
    case Kind::text: {
      const std::string s = bytes;  // zero-terminated copy
      char* end = nullptr;
      const double d = std::strtod(s.c_str(), &end);
      // Leading digits suffice, so "12abc" gives 12; text without a number gives 0.
      return end == s.c_str() || std::isnan(d) ? 0 : d;
    }
    default:
      return 0;
  }
}

bool Value::operator==(const Value& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::empty: return true;
    case Kind::text:
    case Kind::binary: return bytes == other.bytes;
    case Kind::number: return number == other.number;
    case Kind::date: return date == other.date;
    case Kind::time: return time == other.time;
    // Compares the pointers: two separate lists with equal cells are unequal.
    case Kind::list: return list == other.list;
  }
  return false;
}

// The index counts from 0, while cell() counts columns from 1.
int List::columnIndex(int field) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == field) return static_cast<int>(i);
  }
  return -1;
}

void List::appendLine() { lines.emplace_back(columns.size()); }

Value* List::cell(long column, long line) {
  if (column < 1 || line < 1 || static_cast<std::size_t>(column) > columns.size() ||
      static_cast<std::size_t>(line) > lines.size()) {
    return nullptr;
  }
  auto& row = lines[static_cast<std::size_t>(line - 1)];
  // Widening may move the row's cells, so pointers obtained earlier into it can dangle.
  if (row.size() < columns.size()) row.resize(columns.size());
  return &row[static_cast<std::size_t>(column - 1)];
}

const Value* List::cell(long column, long line) const {
  return const_cast<List*>(this)->cell(column, line);
}

}  // namespace velun::host
