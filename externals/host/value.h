// Values held by the stand-in runtime: the fields, variables, arguments and list cells
// that externals read and write through the host callback.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velun::host {

class List;

enum class Kind { empty, text, binary, number, date, time, list };

struct Date {
  int year = 0, month = 0, day = 0;
  bool operator==(const Date&) const = default;
};

struct Time {
  int hour = 0, minute = 0;
  bool operator==(const Time&) const = default;
};

// One value. Text is a byte string (cp1252, may hold any byte); an empty value reads as
// an empty text.
struct Value {
  Kind kind = Kind::empty;
  std::string bytes;  // text or binary
  double number = 0;
  Date date;
  Time time;
  std::shared_ptr<List> list;

  static Value text(std::string s);
  static Value binary(std::string s);
  static Value num(double d);
  static Value ofDate(Date d);
  static Value ofTime(Time t);
  static Value ofList(std::shared_ptr<List> l);

  // The value as text: text and binary bytes as they are, numbers in the shortest form
  // that reads back the same ("3", "2.5"), dates as YYYY-MM-DD, times as HH:MM, lists
  // empty.
  std::string asText() const;
  // The value as a number: numbers as they are, texts read as a decimal number (0 when
  // they are not one).
  double asNumber() const;

  bool operator==(const Value& other) const;
};

// An engine list: columns are named fields of the host (by field number), lines hold
// one cell per column. Lines and columns count from 1 for the externals.
class List {
 public:
  std::vector<int> columns;
  std::vector<std::vector<Value>> lines;

  std::size_t lineCount() const { return lines.size(); }
  // Index (from 0) of a column field, -1 when the list has no such column.
  int columnIndex(int field) const;
  // Adds an empty line at the end.
  void appendLine();
  // The cell of column `column` and line `line` (both from 1); null when outside.
  Value* cell(long column, long line);
  const Value* cell(long column, long line) const;
};

}  // namespace velun::host
