// The catalog lists: what the catalog functions (catalog.h) read of the connection's
// data file. Three lists, by list type:
//
//   list            one entry per                       fields
//   tables (1)      visible file class, in slot order   name
//   columns (2)     visible field of one class,         name, engine type, length,
//                   in definition order                 subtype, may be null, indexed,
//                                                       remark text
//   indexes (4)     segment of a chosen index of one    index name, column name,
//                   class, index by index, segments     segment number (1 for an
//                   in order                            index's first), the column's
//                                                       engine type, length, subtype
//
// Names and remarks are in the engine's own set (csNative), as the definitions hold
// them; they are kept whole (no length cut).
//
// Visibility under the connection's access mask (engine/base/connectionstate.h):
// - a class is listed unless its slot is a hidden one (HS4) or the flag word of its
//   stored definition shares no bit with the mask;
// - a field is listed when its access bits share a bit with the mask and its name is
//   neither empty nor holds a question mark;
// - an index segment on a field the mask hides keeps its place and number but has an
//   empty column name, so that nobody reports the hidden field's name.
//
// Ownership: each list is a vector of the object; the lists of one catalog call belong
// to that call (two connections never share them). Tables and indexes are appended
// to (the caller clears them); the column list is cleared by each listColumns.
//
// Preconditions of every member: the connection is current (odbcConn::makeCurrent)
// and the engine's channel is open. Not thread-safe: the driver's lock guards it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/errors.h"

class dataFileSource;
class fmtdef;
class varGroup;

// Engine errors of the lists.
inline constexpr errnum errNoSuchTable = 8838;  // "No such table at server."
inline constexpr errnum errHiddenTable = 8802;  // "Unknown server table name in statement."

// The list types.
enum class catalogList : std::uint8_t { tables = 1, columns = 2, indexes = 4 };

// Which indexes listIndexes takes.
enum class indexSelector : std::uint8_t {
  unique = 0,     // indexes whose flag byte is not 0
  nonUnique = 1,  // indexes whose flag byte is 0
  all = 2,
};

struct catalogColumn {
  std::string name;
  std::int32_t type = 0;
  std::int32_t length = 0;
  std::uint8_t subtype = 0;
  bool mayBeNull = false;  // column 4 of the field's row is 0 or 2
  bool indexed = false;    // the field is the first segment of one of the class's indexes
  std::string remark;
};

struct catalogIndexSegment {
  std::string indexName;
  std::string columnName;  // empty: no field, or a field the access mask hides
  std::int16_t segment = 0;
  std::int32_t type = 0;
  std::int32_t length = 0;
  std::uint8_t subtype = 0;
};

class sqlCatalogLists {
 public:
  // source: the connection's data file with its registered classes (null or closed:
  // every list is empty and a named class is not found).
  explicit sqlCatalogLists(dataFileSource* source) noexcept : source_(source) {}

  // Appends one entry per visible class. 0 or the engine's error.
  [[nodiscard]] errnum listTables();
  // Clears the column list and appends the visible fields of the class `table`
  // (engine set): 0, errNoSuchTable for a name that is not a visible class, or
  // errHiddenTable for a class of a hidden slot.
  [[nodiscard]] errnum listColumns(std::string_view table);
  // Appends the segments of the chosen indexes of the class `table`: 0,
  // errNoSuchTable or errHiddenTable as above.
  [[nodiscard]] errnum listIndexes(std::string_view table, indexSelector selector);
  // Frees one list.
  void clearList(catalogList list) noexcept;

  const std::vector<std::string>& tables() const noexcept { return tables_; }
  const std::vector<catalogColumn>& columns() const noexcept { return columns_; }
  const std::vector<catalogIndexSegment>& indexes() const noexcept { return indexes_; }

 private:
  // The class's group kind, or errNoSuchTable / errHiddenTable.
  [[nodiscard]] errnum findClass(std::string_view table, std::int32_t& kind) const;
  // The variable group and the field definition of the class named `table` (see
  // findClass): errNoSuchTable when the data file has none, errUnexpected without a
  // data context.
  [[nodiscard]] errnum findDefinition(std::string_view table, varGroup*& group, fmtdef*& definition);

  dataFileSource* source_;
  std::vector<std::string> tables_;
  std::vector<catalogColumn> columns_;
  std::vector<catalogIndexSegment> indexes_;
};
