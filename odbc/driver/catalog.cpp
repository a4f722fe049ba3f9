// The catalog functions; see catalog.h.
#include "odbc/driver/catalog.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/errors.h"
#include "engine/base/shortstr.h"
#include "engine/store/dmlike.h"
#include "odbc/driver/catalogresult.h"
#include "odbc/driver/cataloglists.h"
#include "odbc/driver/catalogtypeinfo.h"
#include "odbc/driver/clienttext.h"
#include "odbc/driver/drivertexts.h"
#include "odbc/driver/odbcenv.h"
#include "odbc/driver/sqlsession.h"
#include "odbc/driver/sqltypes.h"

namespace {

// Counted in bytes after conversion to ANSI: a name of 255 passes and one of 256 is refused with
// HY090.
constexpr std::size_t nameLimit = 255;
// Class names of this length or more are never found by SQLStatistics and
// SQLSpecialColumns.
constexpr std::size_t findableNameLimit = 128;
constexpr char patternEscape = '\\';
constexpr std::string_view anyName = "%";
constexpr std::string_view tableTypeWord = "TABLE";

// ODBC values the functions take and give.
constexpr std::uint16_t indexAll = 1;          // SQL_INDEX_ALL
constexpr std::uint16_t identifierRowVer = 2;  // SQL_ROWVER
constexpr std::uint16_t noNulls = 0;           // SQL_NO_NULLS
constexpr std::int32_t nullableUnknown = 2;    // SQL_NULLABLE_UNKNOWN
constexpr std::int32_t indexOther = 3;         // SQL_INDEX_OTHER
constexpr std::int32_t scopeSession = 2;       // SQL_SCOPE_SESSION
constexpr std::int32_t notPseudo = 1;          // SQL_PC_NOT_PSEUDO
// The one negative column size that reportType lets through to the result.
constexpr std::int32_t unknownBinarySize = -4;

// A name argument taken: whether the caller gave one, and its text in Windows ANSI.
struct takenName {
  // Keeps a null argument apart from an empty string. Both leave ansi empty, but only the null one
  // may be replaced by a default such as "%".
  bool given = false;
  std::string ansi;
};

// Returns the error it posts, so a caller can refuse and leave in one statement.
odbcResult refuse(odbcStmt& stmt, const char* state, int textId) {
  stmt.postDiag(state, textId, nativeException);
  return odbcResult::error;
}

// False with "HY090" posted for a bad length or an overlong name.
bool takeName(odbcStmt& stmt, catalogArgument arg, takenName& out) {
  out = takenName{};
  // A null pointer succeeds with given still false, and its length is not looked at. Whether null
  // is allowed is for the calling function to decide.
  if (arg.text == nullptr) return true;
  std::string client;
  if (!takeOdbcString(arg.text, static_cast<long>(arg.length), client)) {
    refuse(stmt, "HY090", drivertext::badLength);
    return false;
  }
  out.given = true;
  out.ansi = clientToAnsi(client);
  // The limit is applied after conversion, because the client's character set may use a different
  // number of bytes for the same name.
  if (out.ansi.size() > nameLimit) {
    refuse(stmt, "HY090", drivertext::badLength);
    return false;
  }
  return true;
}

// Takes every argument; false when one was refused.
bool takeNames(odbcStmt& stmt, std::initializer_list<std::pair<catalogArgument, takenName*>> names) {
  // Stops at the first refused argument, so one call posts one HY090 and the later arguments stay
  // untaken.
  for (const auto& [arg, out] : names) {
    if (!takeName(stmt, arg, *out)) return false;
  }
  return true;
}

bool isOdbc2(const odbcStmt& stmt) noexcept {
  return stmt.connection().environment().odbcVersion == odbcVersion2;
}

std::string qualifierText() {
  const shortstr& q = texts().globalQualifierName;
  return std::string(reinterpret_cast<const char*>(q.data()), static_cast<std::size_t>(q.length()));
}

// An engine name (its own set) in Windows ANSI.
std::string ansiName(const std::string& native) {
  // The bytes enter marked with the engine's own set and are converted in place. Names must pass
  // through here before they are compared with arguments or put in a result, as both of those are
  // ANSI.
  shortstr s(shortstr::maxCapacity, native.data(), static_cast<int>(native.size()), csNative);
  (void)s.convertCharset(csAnsi);
  return std::string(reinterpret_cast<const char*>(s.data()), static_cast<std::size_t>(s.length()));
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  // Different lengths settle the answer before the short strings are built.
  if (a.size() != b.size()) return false;
  const shortstr x(shortstr::maxCapacity, a.data(), static_cast<int>(a.size()), csAnsi);
  const shortstr y(shortstr::maxCapacity, b.data(), static_cast<int>(b.size()), csAnsi);
  return x.compareOpt(y, true) == 0;
}

bool isLoginTable(std::string_view ansi) { return sameIgnoringCase(ansi, loginTableName); }

// A table or column name against the argument: a pattern, or with the metadata id on
// an identifier compared without regard to case.
bool nameMatches(const odbcStmt& stmt, std::string_view argument, std::string_view name) {
  // With the metadata id on, "%" and "_" are ordinary characters. With it off, they are wildcards
  // and a backslash escapes them, so "A\_B" matches the name A_B and not AXB.
  if (stmt.metadataId != 0) return sameIgnoringCase(argument, name);
  return likeMatch(argument, name, patternEscape);
}

// A null name: "%" with the metadata id off, else "HY009" (false).
bool defaultPattern(odbcStmt& stmt, takenName& name) {
  // A given empty string is left as it is. It does not become "%", and catalogTables relies on
  // that to recognise its listing requests.
  if (name.given) return true;
  if (stmt.metadataId != 0) {
    refuse(stmt, "HY009", drivertext::nullNameArgument);
    return false;
  }
  name.ansi = anyName;
  return true;
}

// The connection's catalog lists, with the connection made current.
sqlCatalogLists listsOf(odbcStmt& stmt) {
  odbcConn& conn = stmt.connection();
  // The connection is made current before its session is read, so the engine works on the right
  // one when several connections are open.
  conn.makeCurrent();
  sqlSession* session = conn.session;
  // Stays null when the connection has no session or the session has no context, and the list
  // object is then built on a null source.
  dataFileSource* source =
      session != nullptr && session->context != nullptr ? session->context->dataFile.get() : nullptr;
  return sqlCatalogLists(source);
}

void check(errnum e) {
  // Zero is success. Any other engine code goes to raiseError, so callers need no error branch of
  // their own.
  if (e != 0) raiseError(e);
}

// Opens the result as the statement's cursor; "HY000" (31143) when it does not
// describe the expected number of columns.
odbcResult openCatalog(odbcStmt& stmt, std::unique_ptr<catalogResult> result, int expectedColumns) {
  // The row count must be read before the move, because result is null afterwards.
  const auto rows = static_cast<std::int64_t>(result->rowCount());
  stmt.openCatalogResult(std::move(result), rows);
  // The descriptor is filled by opening the cursor, so the width can be checked only now. On a
  // mismatch the cursor is closed again; left open, it would make the next catalog call fail with
  // 24000.
  if (stmt.ird().count() != expectedColumns) {
    stmt.closeCursor();
    return refuse(stmt, "HY000", drivertext::resultMetadataError);
  }
  return odbcResult::success;
}

struct columnSpec {
  std::string_view name;
  catalogColumnKind kind;
};

// The count parameter lets one table serve two widths: SQLColumns passes 12 to get the first 12 of
// its 18 columns for ODBC 2.
template <std::size_t N>
std::unique_ptr<catalogResult> resultWith(const std::array<columnSpec, N>& columns, std::size_t count = N) {
  auto result = std::make_unique<catalogResult>();
  for (std::size_t i = 0; i < count; ++i) result->addColumn(columns[i].name, columns[i].kind);
  return result;
}

constexpr auto text = catalogColumnKind::text;
constexpr auto integer = catalogColumnKind::integer;
constexpr auto smallint = catalogColumnKind::shortInteger;

// The order here fixes the column numbers used by setText, setNumber and sortBy, which start at 1:
// column 2 is TABLE_SCHEM and column 3 is TABLE_NAME. Moving an entry means changing those numbers
// too.
constexpr std::array<columnSpec, 5> tablesColumns{{
    {"TABLE_CAT", text}, {"TABLE_SCHEM", text}, {"TABLE_NAME", text}, {"TABLE_TYPE", text}, {"REMARKS", text}}};

// The entries that ODBC 2 also has must stay first, since its shorter result is cut from the front
// of this table.
constexpr std::array<columnSpec, 18> columnsColumns{{
    {"TABLE_CAT", text},       {"TABLE_SCHEM", text},       {"TABLE_NAME", text},
    {"COLUMN_NAME", text},     {"DATA_TYPE", smallint},     {"TYPE_NAME", text},
    {"COLUMN_SIZE", integer},  {"BUFFER_LENGTH", integer},  {"DECIMAL_DIGITS", smallint},
    {"NUM_PREC_RADIX", smallint}, {"NULLABLE", smallint},   {"REMARKS", text},
    {"COLUMN_DEF", text},      {"SQL_DATA_TYPE", smallint}, {"SQL_DATETIME_SUB", smallint},
    {"CHAR_OCTET_LENGTH", integer}, {"ORDINAL_POSITION", integer}, {"IS_NULLABLE", text}}};
// The columns of SQLColumns in ODBC 2.
constexpr std::size_t columnsColumnsOdbc2 = 12;

constexpr std::array<columnSpec, 13> statisticsColumns{{
    {"TABLE_CAT", text},        {"TABLE_SCHEM", text},    {"TABLE_NAME", text},
    {"NON_UNIQUE", smallint},   {"INDEX_QUALIFIER", text}, {"INDEX_NAME", text},
    {"TYPE", smallint},         {"ORDINAL_POSITION", smallint}, {"COLUMN_NAME", text},
    {"ASC_OR_DESC", text},      {"CARDINALITY", integer}, {"PAGES", integer},
    {"FILTER_CONDITION", text}}};

constexpr std::array<columnSpec, 8> specialColumns{{
    {"SCOPE", smallint},       {"COLUMN_NAME", text},     {"DATA_TYPE", smallint},
    {"TYPE_NAME", text},       {"COLUMN_SIZE", integer},  {"BUFFER_LENGTH", integer},
    {"DECIMAL_DIGITS", smallint}, {"PSEUDO_COLUMN", smallint}}};

// What SQLColumns and SQLSpecialColumns report of a column's type.
struct typeReport {
  std::int16_t sqlType = 0;
  sqlTypeAttributes attributes;
  bool binary = false;
  std::optional<std::int32_t> columnSize;    // 0 or more, or -4
  std::optional<std::int32_t> bufferLength;  // the transfer octet length, not 0
};

// Turns an engine type into what the result columns need. Sizes that cannot be reported stay
// empty, so the setNumber calls get an empty optional and not a misleading number.
typeReport reportType(std::int32_t type, std::uint8_t subtype, std::int32_t length, bool odbc2) {
  typeReport r;
  r.sqlType = sqlTypeOf(type, subtype, length, false, odbc2);
  r.binary = r.sqlType == sqlType::varBinary || r.sqlType == sqlType::longVarBinary;
  // The type is chosen from the length as stored, but the attributes are worked out with a
  // negative length taken as 0.
  r.attributes = sqlTypeAttributesOf(r.sqlType, length < 0 ? 0 : length, odbc2);
  const auto& size = r.attributes.columnSize;
  // A size of 0 or more is kept and so is -4. Any other negative size, such as -1, leaves
  // columnSize empty.
  if (size && (*size >= 0 || *size == unknownBinarySize)) r.columnSize = size;
  const auto& transfer = r.attributes.transferOctetLength;
  if (transfer && *transfer != 0) r.bufferLength = transfer;
  return r;
}

// An empty value stays empty, so a type without decimal digits or radix does not report 0 for
// them.
std::optional<std::int32_t> widened(const std::optional<std::int16_t>& v) {
  if (!v) return std::nullopt;
  return *v;
}

// The first visible class named `table` (exactly, or with the metadata id on without
// regard to case), not the login table; its engine name, or nothing.
std::optional<std::string> findClass(const odbcStmt& stmt, sqlCatalogLists& lists, const std::string& table) {
  check(lists.listTables());
  std::optional<std::string> found;
  // Names are compared in ANSI but the engine's own form is returned, because listIndexes is
  // called with that form.
  for (const std::string& native : lists.tables()) {
    const std::string name = ansiName(native);
    // A name of 127 bytes can still be found and one of 128 is passed over. The login table is
    // skipped here as well, so asking for it by name gives an empty result.
    if (name.size() >= findableNameLimit || isLoginTable(name)) continue;
    if (stmt.metadataId != 0 ? sameIgnoringCase(name, table) : name == table) {
      // This is a copy, so it stays valid when the table list is cleared below.
      found = native;
      break;
    }
  }
  lists.clearList(catalogList::tables);
  return found;
}

}  // namespace

// The arguments of the functions on one named table (SQLStatistics,
// SQLSpecialColumns): no cursor open, no catalog, the table given. The refusal, with
// its diagnostic recorded; nothing when they are fine and `tab` holds the table.
std::optional<odbcResult> takeTableArguments(odbcStmt& stmt, catalogArgument catalog, catalogArgument schema,
                                             catalogArgument table, takenName& tab) {
  // Tested first, before any argument is read, because a catalog result becomes the statement's
  // cursor and cannot replace one that is open.
  if (stmt.cursorOpen()) return refuse(stmt, "24000", drivertext::invalidCursorState);
  takenName cat, sch;
  if (!takeNames(stmt, {{catalog, &cat}, {schema, &sch}, {table, &tab}})) return odbcResult::error;
  // A null catalog and an empty one both pass, since each leaves the text empty.
  if (!cat.ansi.empty()) return refuse(stmt, "HYC00", drivertext::noCatalogsOrSchemas);
  if (!tab.given) return refuse(stmt, "HY009", drivertext::nullNameArgument);
  return std::nullopt;
}

// Blanks at both ends are cut first, and a list of nothing but blanks admits tables. " TABLE " and
// "TABLE,VIEW" are accepted by the first test, "'VIEW','TABLE'" by the quoted search. "TABLES"
// fails both, as the character after the word is neither the end nor a comma. Case matters
// throughout.
bool tableTypesAdmitTables(std::string_view list) noexcept {
  constexpr std::string_view blanks = " ";
  const std::size_t first = list.find_first_not_of(blanks);
  if (first == std::string_view::npos) return true;
  list = list.substr(first, list.find_last_not_of(blanks) - first + 1);
  constexpr std::size_t shortestAdmitting = 5;
  if (list.size() < shortestAdmitting) return false;
  if (list.starts_with(tableTypeWord) && (list.size() == tableTypeWord.size() || list[tableTypeWord.size()] == ',')) {
    return true;
  }
  return list.find("'TABLE'") != std::string_view::npos;
}

odbcResult catalogTables(odbcStmt& stmt, catalogArgument catalog, catalogArgument schema,
                         catalogArgument table, catalogArgument tableTypes) {
  if (stmt.cursorOpen()) return refuse(stmt, "24000", drivertext::invalidCursorState);
  takenName cat, sch, tab, types;
  if (!takeNames(stmt, {{catalog, &cat}, {schema, &sch}, {table, &tab}, {tableTypes, &types}})) {
    return odbcResult::error;
  }
  // Defaults are filled in while given stays false, so the later refusal can tell a "%" the caller
  // wrote from one set here.
  if (!cat.given) cat.ansi = anyName;
  if (!sch.given) sch.ansi = anyName;
  if (!defaultPattern(stmt, tab)) return odbcResult::error;
  if (!types.given) types.ansi = tableTypeWord;

  // ODBC's special listings are one argument "%" with the others empty strings. The three flags
  // exclude each other, catalogs first. A null table has become "%" by now, so a call with all
  // names null is an ordinary search, not a listing.
  const bool listCatalogs = cat.ansi == anyName && sch.ansi.empty() && tab.ansi.empty();
  const bool listSchemas = !listCatalogs && sch.ansi == anyName && cat.ansi.empty() && tab.ansi.empty();
  const bool listTypes = !listCatalogs && !listSchemas && types.ansi == anyName && cat.ansi.empty() &&
                         sch.ansi.empty() && tab.ansi.empty();
  // Outside the listings, a catalog or schema that the caller gave and that is not empty is
  // refused. The defaulted "%" does not count.
  if (!listCatalogs && !listSchemas && !listTypes &&
      ((cat.given && !cat.ansi.empty()) || (sch.given && !sch.ansi.empty()))) {
    return refuse(stmt, "HYC00", drivertext::noCatalogsOrSchemas);
  }

  auto result = resultWith(tablesColumns);
  const std::string qualifier = qualifierText();
  // Column 1, the catalog, and column 5, the remarks, are never set. The name is skipped when
  // empty, which is how the type listing gets its single row without a table name.
  auto addRow = [&](std::string_view name) {
    const std::size_t row = result->addRow();
    result->setText(row, 2, qualifier, csAnsi);
    if (!name.empty()) result->setText(row, 3, name, csAnsi);
    result->setText(row, 4, tableTypeWord, csAnsi);
  };
  // The catalog and schema listings add no row at all: the caller gets an open cursor with five
  // columns and nothing to fetch. The same holds when the type list does not admit tables.
  if (listTypes) {
    addRow({});
  } else if (!listCatalogs && !listSchemas && tableTypesAdmitTables(types.ansi)) {
    sqlCatalogLists lists = listsOf(stmt);
    check(lists.listTables());
    for (const std::string& native : lists.tables()) {
      const std::string name = ansiName(native);
      if (isLoginTable(name) || !nameMatches(stmt, tab.ansi, name)) continue;
      addRow(name);
    }
  }
  // Column 3 is TABLE_NAME. The type column need not take part, as every row holds the same type.
  result->sortBy({3});
  return openCatalog(stmt, std::move(result), static_cast<int>(tablesColumns.size()));
}

odbcResult catalogColumns(odbcStmt& stmt, catalogArgument catalog, catalogArgument schema,
                          catalogArgument table, catalogArgument column) {
  if (stmt.cursorOpen()) return refuse(stmt, "24000", drivertext::invalidCursorState);
  takenName cat, sch, tab, col;
  if (!takeNames(stmt, {{catalog, &cat}, {schema, &sch}, {table, &tab}, {column, &col}})) {
    return odbcResult::error;
  }
  if (!cat.ansi.empty()) return refuse(stmt, "HYC00", drivertext::noCatalogsOrSchemas);
  // A null table or column name becomes "%" and matches everything, unless the metadata id is on.
  // Then the first null one is refused with HY009.
  if (!defaultPattern(stmt, tab) || !defaultPattern(stmt, col)) return odbcResult::error;

  const bool odbc2 = isOdbc2(stmt);
  const std::size_t columnCount = odbc2 ? columnsColumnsOdbc2 : columnsColumns.size();
  auto result = resultWith(columnsColumns, columnCount);
  const std::string qualifier = qualifierText();
  sqlCatalogLists lists = listsOf(stmt);
  check(lists.listTables());
  int matchedClasses = 0;
  for (const std::string& native : lists.tables()) {
    const std::string className = ansiName(native);
    if (isLoginTable(className) || !nameMatches(stmt, tab.ansi, className)) continue;
    ++matchedClasses;
    check(lists.listColumns(native));
    // Counts every column of the class, before the name pattern and the binary test can skip one.
    // For columns A, B and C and the pattern "C", the row therefore reports position 3 and not 1.
    std::int32_t ordinal = 0;
    for (const catalogColumn& c : lists.columns()) {
      ++ordinal;
      const std::string fieldName = ansiName(c.name);
      if (!nameMatches(stmt, col.ansi, fieldName)) continue;
      const typeReport t = reportType(c.type, c.subtype, c.length, odbc2);
      // Columns reported as binary types are left out of the result, but they have already used up
      // an ordinal.
      if (t.binary) continue;
      const sqlTypeAttributes& a = t.attributes;
      const std::size_t row = result->addRow();
      result->setText(row, 2, qualifier, csAnsi);
      result->setText(row, 3, className, csAnsi);
      result->setText(row, 4, fieldName, csAnsi);
      result->setNumber(row, 5, t.sqlType);
      result->setText(row, 6, a.typeName.value_or(""), csAnsi);
      result->setNumber(row, 7, t.columnSize);
      result->setNumber(row, 8, t.bufferLength);
      result->setNumber(row, 9, widened(a.decimalDigits));
      result->setNumber(row, 10, widened(a.radix));
      result->setNumber(row, 11, nullableUnknown);
      result->setText(row, 12, ansiName(c.remark), csAnsi);
      // The ODBC 2 result ends at column 12, so the setters below would address columns that were
      // not added.
      if (odbc2) continue;
      std::int16_t verbose = 0;
      std::int16_t code = 0;
      // For date and time types column 14 takes the general type and column 15 the code that tells
      // them apart. Other types repeat their own type in column 14 and leave column 15 unset.
      const bool dateTime = dateTimeCodeOf(t.sqlType, verbose, code);
      result->setNumber(row, 14, dateTime ? verbose : t.sqlType);
      if (dateTime) result->setNumber(row, 15, code);
      // A zero octet length means there is none to report, so the column stays unset.
      if (a.octetLength != 0) result->setNumber(row, 16, a.octetLength);
      result->setNumber(row, 17, ordinal);
      result->setText(row, 18, c.mayBeNull ? "YES" : "NO", csAnsi);
    }
  }
  // Rows of one class share the table name and were added in ordinal order, so no sort is needed.
  // With several classes the key is the name and then ORDINAL_POSITION, column 17, which the ODBC
  // 2 result does not have.
  if (matchedClasses != 1) {
    if (odbc2) {
      result->sortBy({3});
    } else {
      result->sortBy({3, 17});
    }
  }
  return openCatalog(stmt, std::move(result), static_cast<int>(columnCount));
}

odbcResult catalogStatistics(odbcStmt& stmt, catalogArgument catalog, catalogArgument schema,
                             catalogArgument table, std::uint16_t unique) {
  takenName tab;
  if (const std::optional<odbcResult> refused = takeTableArguments(stmt, catalog, schema, table, tab))
    return *refused;

  const bool odbc2 = isOdbc2(stmt);
  auto result = resultWith(statisticsColumns);
  sqlCatalogLists lists = listsOf(stmt);
  if (const std::optional<std::string> name = findClass(stmt, lists, tab.ansi)) {
    check(lists.listIndexes(*name, indexSelector::unique));
    // The unique indexes are listed first and counted before the others are added behind them. The
    // position alone then tells the kinds apart: with 3 unique and 2 other segments, i from 0 to 2
    // gives NON_UNIQUE 0, and 3 and 4 give 1.
    const std::size_t uniqueSegments = lists.indexes().size();
    if (unique == indexAll) check(lists.listIndexes(*name, indexSelector::nonUnique));
    const std::string qualifier = qualifierText();
    for (std::size_t i = 0; i < lists.indexes().size(); ++i) {
      const catalogIndexSegment& s = lists.indexes()[i];
      // Segments without a column name, and those on binary columns, get no row. They still count
      // in i, so the division into unique and other indexes is not shifted.
      if (s.columnName.empty() || reportType(s.type, s.subtype, s.length, odbc2).binary) continue;
      const std::string columnName = ansiName(s.columnName);
      // An index without a name of its own is reported under its column's name.
      const std::string indexName = s.indexName.empty() ? columnName : ansiName(s.indexName);
      const std::size_t row = result->addRow();
      result->setText(row, 2, qualifier, csAnsi);
      result->setText(row, 3, tab.ansi, csAnsi);
      result->setNumber(row, 4, i < uniqueSegments ? 0 : 1);
      result->setText(row, 6, indexName, csAnsi);
      result->setNumber(row, 7, indexOther);
      result->setNumber(row, 8, s.segment);
      result->setText(row, 9, columnName, csAnsi);
      result->setText(row, 10, "A", csAnsi);
    }
  }
  // Sorts by NON_UNIQUE, TYPE, INDEX_QUALIFIER, INDEX_NAME and then the position in the index, so
  // the segments of one index come out together and in order. A table that was not found gives an
  // empty result, not an error.
  result->sortBy({4, 7, 5, 6, 8});
  return openCatalog(stmt, std::move(result), static_cast<int>(statisticsColumns.size()));
}

odbcResult catalogSpecialColumns(odbcStmt& stmt, std::uint16_t identifierType, catalogArgument catalog,
                                 catalogArgument schema, catalogArgument table,
                                 std::uint16_t nullable) {
  takenName tab;
  if (const std::optional<odbcResult> refused = takeTableArguments(stmt, catalog, schema, table, tab))
    return *refused;

  const bool odbc2 = isOdbc2(stmt);
  auto result = resultWith(specialColumns);
  // With SQL_NO_NULLS or SQL_ROWVER no table is looked up, and the cursor opens with its eight
  // columns and no rows.
  if (nullable != noNulls && identifierType != identifierRowVer) {
    sqlCatalogLists lists = listsOf(stmt);
    if (const std::optional<std::string> name = findClass(stmt, lists, tab.ansi)) {
      check(lists.listIndexes(*name, indexSelector::unique));
      // This refers to the list inside lists, and chosen keeps pointers into it, so lists must not
      // be filled again or cleared until the last loop is done.
      const std::vector<catalogIndexSegment>& segments = lists.indexes();
      // The segments that are a whole one-segment index; else the first index's.
      std::vector<const catalogIndexSegment*> chosen;
      for (std::size_t i = 0; i < segments.size(); ++i) {
        // Segment numbers restart at 1 with each index, so a 1 followed by another 1, or by the
        // end, is an index of one column. For 1, 2, 1, 1, 2 only the third entry qualifies, since
        // the first and the fourth are followed by a 2.
        const bool alone = segments[i].segment == 1 && (i + 1 == segments.size() || segments[i + 1].segment == 1);
        if (alone) chosen.push_back(&segments[i]);
      }
      if (chosen.empty()) {
        // Without a single-column index, the first index is taken whole: copying stops at the next
        // segment numbered 1. For 1, 2, 3, 1, 2 the first three are chosen. An empty list chooses
        // nothing.
        for (std::size_t i = 0; i < segments.size() && (i == 0 || segments[i].segment != 1); ++i) {
          chosen.push_back(&segments[i]);
        }
      }
      for (const catalogIndexSegment* s : chosen) {
        if (s->columnName.empty()) continue;
        const typeReport t = reportType(s->type, s->subtype, s->length, odbc2);
        if (t.binary) continue;
        const std::size_t row = result->addRow();
        result->setNumber(row, 1, scopeSession);
        result->setText(row, 2, ansiName(s->columnName), csAnsi);
        result->setNumber(row, 3, t.sqlType);
        result->setText(row, 4, t.attributes.typeName.value_or(""), csAnsi);
        result->setNumber(row, 5, t.columnSize);
        result->setNumber(row, 6, t.bufferLength);
        result->setNumber(row, 7, widened(t.attributes.decimalDigits));
        result->setNumber(row, 8, notPseudo);
      }
    }
  }
  // Every row has the same scope, so this key meets the ordering by SCOPE without telling rows
  // apart.
  result->sortBy({1});
  return openCatalog(stmt, std::move(result), static_cast<int>(specialColumns.size()));
}

odbcResult catalogTypeInfo(odbcStmt& stmt, std::int16_t dataType) {
  if (stmt.cursorOpen()) return refuse(stmt, "24000", drivertext::invalidCursorState);
  // An unsupported type is refused before any result is built, so no cursor is left open.
  if (!typeInfoTakes(dataType)) return refuse(stmt, "HYC00", drivertext::dataTypeNotSupported);
  // Made current before the rows are built, as listsOf does for the functions that read the
  // engine's lists.
  stmt.connection().makeCurrent();
  return openCatalog(stmt, buildTypeInfo(dataType, isOdbc2(stmt)), typeInfoColumnCount);
}
