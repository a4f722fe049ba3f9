// The catalog functions and the type information through the exported functions:
// against the sample school data file, and a data file with a login table whose
// classes and fields carry access bits.
#include <functional>
#include <string>
#include <vector>

#include "odbc/driver/catalog.h"
#include "odbc/driver/tests/drivertest.h"
#include "platform/testsupport/testsupport.h"

using drivertest::firstDiag;
using drivertest::sampleFiles;

namespace {

using drivertest::sqlText;

// A data file with a login table: ANNE (password "secret") sees everything, EVA (the
// same password) only what carries access bit 1.
class accessFile {
 public:
  static const accessFile& get() {
    static accessFile file;
    return file;
  }
  std::string path() const { return dir_.str() + "/access.df1"; }

 private:
  accessFile() {
    drivertest::writeFile(dir_.str() + "/access.txt",
                          "class ODBCUSERS\n"
                          "  field ODBCUSERNAME character 32 required\n"
                          "  field ODBCPASSWORD character 64\n"
                          "  field ODBCACCESSMASK integer\n"
                          "  rows login.tsv\n"
                          "class OPEN\n"
                          "  field A integer required\n"
                          "  field SECRET character 10 access 2\n"
                          "  field C character 5\n"
                          "  index BYSECRET unique SECRET\n"
                          "  index BYA unique A\n"
                          "class HIDDEN access 2\n"
                          "  field X integer\n"
                          "class S_ONE\n"
                          "  field X integer\n"
                          "class SXONE\n"
                          "  field X integer\n"
                          "class PAIR\n"
                          "  field A integer\n"
                          "  field B integer\n"
                          "  field C integer\n"
                          "  index BYAB unique A B\n"
                          "  index BYC C\n");
    drivertest::writeFile(dir_.str() + "/login.tsv",
                          "ANNE\tbeb9a5bfb0c8\t-1\n"
                          "EVA\tbeb9a5bfb0c8\t1\n");
    const auto r = drivertest::runCommand(std::string(VLODBC_MKDATAFILE) + " --replace " + path() + " " +
                                          dir_.str() + "/access.txt");
    EXPECT_EQ(r.status, 0) << r.output;
  }
  velun::test::TempDir dir_{"velun-odbc-catalog-"};
};

class Catalog : public ::testing::Test {
 protected:
  void TearDown() override { release(); }

  void connect(const std::string& path, const char* user = nullptr, SQLINTEGER version = SQL_OV_ODBC3) {
    release();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(version)), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    std::string in = "DataFilePath=" + path;
    if (user != nullptr) in += std::string(";UID=") + user + ";PWD=secret";
    ASSERT_EQ(SQLDriverConnect(dbc_, nullptr, sqlText(in.c_str()), SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS)
        << firstDiag(SQL_HANDLE_DBC, dbc_).message;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }
  void school(SQLINTEGER version = SQL_OV_ODBC3) { connect(sampleFiles::get().school(), nullptr, version); }

  void release() {
    if (stmt_ != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (dbc_ != nullptr) {
      SQLDisconnect(dbc_);
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    }
    if (env_ != nullptr) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
    }
    stmt_ = dbc_ = env_ = nullptr;
  }

  SQLRETURN tables(const char* catalog, const char* schema, const char* table, const char* types) {
    return SQLTables(stmt_, sqlText(catalog), SQL_NTS, sqlText(schema), SQL_NTS, sqlText(table), SQL_NTS,
                     sqlText(types), SQL_NTS);
  }
  SQLRETURN columnsOf(const char* table, const char* column = nullptr) {
    return SQLColumns(stmt_, nullptr, 0, nullptr, 0, sqlText(table), SQL_NTS, sqlText(column), SQL_NTS);
  }
  SQLRETURN statistics(const char* table, SQLUSMALLINT unique) {
    return SQLStatistics(stmt_, nullptr, 0, nullptr, 0, sqlText(table), SQL_NTS, unique, SQL_QUICK);
  }
  SQLRETURN special(const char* table, SQLUSMALLINT identifier = SQL_BEST_ROWID,
                    SQLUSMALLINT nullable = SQL_NULLABLE) {
    return SQLSpecialColumns(stmt_, identifier, nullptr, 0, nullptr, 0, sqlText(table), SQL_NTS,
                             SQL_SCOPE_SESSION, nullable);
  }
  SQLRETURN metadataId(bool on) {
    return SQLSetStmtAttr(stmt_, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(on)), 0);
  }

  drivertest::diag diag() const { return firstDiag(SQL_HANDLE_STMT, stmt_); }
  SQLSMALLINT resultColumns() const {
    SQLSMALLINT n = -1;
    EXPECT_EQ(SQLNumResultCols(stmt_, &n), SQL_SUCCESS);
    return n;
  }
  SQLLEN rowCount() const {
    SQLLEN n = -7;
    EXPECT_EQ(SQLRowCount(stmt_, &n), SQL_SUCCESS);
    return n;
  }
  // Column n of the current row as text; "~" for NULL.
  std::string text(SQLUSMALLINT n) {
    char buffer[512] = {};
    SQLLEN length = 0;
    EXPECT_EQ(SQLGetData(stmt_, n, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS) << diag().message;
    return length == SQL_NULL_DATA ? "~" : buffer;
  }
  // The chosen columns (every column when empty) of every row, joined by '|'; the
  // cursor is closed afterwards.
  std::vector<std::string> rows(std::vector<SQLUSMALLINT> chosen = {}) {
    if (chosen.empty()) {
      for (SQLSMALLINT c = 1; c <= resultColumns(); ++c) chosen.push_back(static_cast<SQLUSMALLINT>(c));
    }
    std::vector<std::string> out;
    while (SQLFetch(stmt_) == SQL_SUCCESS) {
      std::string row;
      for (std::size_t i = 0; i < chosen.size(); ++i) row += (i > 0 ? "|" : "") + text(chosen[i]);
      out.push_back(row);
    }
    EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    char name[128] = {};
    for (SQLSMALLINT c = 1; c <= resultColumns(); ++c) {
      SQLSMALLINT length = 0;
      EXPECT_EQ(SQLDescribeCol(stmt_, static_cast<SQLUSMALLINT>(c), reinterpret_cast<SQLCHAR*>(name), sizeof name,
                               &length, nullptr, nullptr, nullptr, nullptr),
                SQL_SUCCESS);
      out.emplace_back(name);
    }
    return out;
  }
  SQLSMALLINT typeOf(SQLUSMALLINT column) const {
    SQLSMALLINT type = 0;
    char name[128] = {};
    EXPECT_EQ(SQLDescribeCol(stmt_, column, reinterpret_cast<SQLCHAR*>(name), sizeof name, nullptr, &type, nullptr,
                             nullptr, nullptr),
              SQL_SUCCESS);
    return type;
  }

  SQLHANDLE env_ = nullptr;
  SQLHANDLE dbc_ = nullptr;
  SQLHANDLE stmt_ = nullptr;
};

using strings = std::vector<std::string>;

// ---------------------------------------------------------------------------------
// SQLTables

TEST_F(Catalog, TablesListsEveryVisibleClassButTheLoginTableSortedByName) {
  connect(accessFile::get().path(), "ANNE");
  ASSERT_EQ(SQLTables(stmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(names(), (strings{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"}));
  for (SQLUSMALLINT c = 1; c <= 5; ++c) EXPECT_EQ(typeOf(c), SQL_VARCHAR) << c;
  EXPECT_EQ(rowCount(), 5);
  EXPECT_EQ(rows(), (strings{"~|VELUN|HIDDEN|TABLE|~", "~|VELUN|OPEN|TABLE|~", "~|VELUN|PAIR|TABLE|~",
                             "~|VELUN|SXONE|TABLE|~", "~|VELUN|S_ONE|TABLE|~"}));
}

TEST_F(Catalog, TablesLeavesOutClassesTheAccessMaskHides) {
  connect(accessFile::get().path(), "EVA");
  ASSERT_EQ(SQLTables(stmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(rows({3}), (strings{"OPEN", "PAIR", "SXONE", "S_ONE"}));
}

TEST_F(Catalog, TablesFollowsTheTableTypeList) {
  school();
  const struct {
    const char* types;
    std::size_t rows;
  } cases[] = {
      {"VIEW", 0}, {"TABLE,VIEW", 4}, {"'VIEW','TABLE'", 4}, {"VIEW,TABLE", 0},
      {"", 4},     {"  TABLE  ", 4},  {"TABLES", 0},         {"SYSTEM TABLE", 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(tables(nullptr, nullptr, nullptr, c.types), SQL_SUCCESS) << c.types << ": " << diag().message;
    EXPECT_EQ(rows().size(), c.rows) << c.types;
  }
}

TEST_F(Catalog, TableTypeListRules) {
  const struct {
    const char* list;
    bool admits;
  } cases[] = {
      {"", true},        {"   ", true},         {"TABLE", true},  {" TABLE ", true},   {"TABLE,VIEW", true},
      {"'TABLE'", true}, {"'VIEW','TABLE'", true}, {"VIEW", false}, {"TAB", false},     {"VIEW,TABLE", false},
      {"TABLE VIEW", false}, {"table", false},  {"SYSTEM TABLE", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tableTypesAdmitTables(c.list), c.admits) << '"' << c.list << '"';
}

TEST_F(Catalog, TablesAnswersTheSpecialRequestsAndRefusesCatalogsAndSchemas) {
  school();
  const struct {
    const char* catalog;
    const char* schema;
    const char* table;
    const char* types;
    SQLRETURN rc;
    const char* state;
    strings rows;
  } cases[] = {
      {"%", "", "", nullptr, SQL_SUCCESS, "", {}},
      {"", "%", "", nullptr, SQL_SUCCESS, "", {}},
      {"", "", "", "%", SQL_SUCCESS, "", {"~|VELUN|~|TABLE|~"}},
      {"SCHOOL", nullptr, nullptr, nullptr, SQL_ERROR, "HYC00", {}},
      {nullptr, "VELUN", nullptr, nullptr, SQL_ERROR, "HYC00", {}},
      {"", "", "K%", nullptr, SQL_SUCCESS, "", {"~|VELUN|KLASSEN|TABLE|~"}},
  };
  for (const auto& c : cases) {
    const SQLRETURN rc = tables(c.catalog, c.schema, c.table, c.types);
    ASSERT_EQ(rc, c.rc) << diag().message;
    if (rc == SQL_ERROR) {
      EXPECT_EQ(diag().state, c.state);
      EXPECT_EQ(diag().message, "Driver does not support catalogs or schemas");
      continue;
    }
    EXPECT_EQ(rows(), c.rows);
  }
}

TEST_F(Catalog, TableNamePatternsAndMetadataId) {
  connect(accessFile::get().path(), "ANNE");
  ASSERT_EQ(tables(nullptr, nullptr, "S\\_%", nullptr), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(rows({3}), strings{"S_ONE"});
  ASSERT_EQ(tables(nullptr, nullptr, "S_%", nullptr), SQL_SUCCESS);
  EXPECT_EQ(rows({3}), (strings{"SXONE", "S_ONE"}));
  ASSERT_EQ(tables(nullptr, nullptr, "odbcusers", nullptr), SQL_SUCCESS);
  EXPECT_TRUE(rows().empty());
  ASSERT_EQ(tables(nullptr, nullptr, "ODBC%", nullptr), SQL_SUCCESS);
  EXPECT_TRUE(rows().empty());

  // Names, not patterns; compared without regard to case; a null name is refused.
  ASSERT_EQ(metadataId(true), SQL_SUCCESS);
  ASSERT_EQ(tables(nullptr, nullptr, "open", nullptr), SQL_SUCCESS);
  EXPECT_EQ(rows({3}), strings{"OPEN"});
  ASSERT_EQ(tables(nullptr, nullptr, "%", nullptr), SQL_SUCCESS);
  EXPECT_TRUE(rows().empty());
  ASSERT_EQ(tables(nullptr, nullptr, "odbcusers", nullptr), SQL_SUCCESS);
  EXPECT_TRUE(rows().empty());
  ASSERT_EQ(SQLTables(stmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(diag().state, "HY009");
  EXPECT_EQ(diag().message, "Invalid use of a null pointer");
}

TEST_F(Catalog, NamesWithBadLengthsAreRefused) {
  school();
  const std::string longName(300, 'K');
  EXPECT_EQ(SQLTables(stmt_, nullptr, 0, nullptr, 0, sqlText(longName.c_str()), SQL_NTS, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(diag().state, "HY090");
  EXPECT_EQ(SQLColumns(stmt_, nullptr, 0, nullptr, 0, sqlText("KLASSEN"), -7, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(diag().state, "HY090");
  // A name with its length: only that many bytes count.
  ASSERT_EQ(SQLTables(stmt_, nullptr, 0, nullptr, 0, sqlText("KLASSENXYZ"), 7, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(rows({3}), strings{"KLASSEN"});
}

// ---------------------------------------------------------------------------------
// SQLColumns

TEST_F(Catalog, ColumnsOfOneClassInFieldOrder) {
  school();
  ASSERT_EQ(columnsOf("SCHUELER"), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(names(), (strings{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME",
                              "COLUMN_SIZE", "BUFFER_LENGTH", "DECIMAL_DIGITS", "NUM_PREC_RADIX", "NULLABLE",
                              "REMARKS", "COLUMN_DEF", "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH",
                              "ORDINAL_POSITION", "IS_NULLABLE"}));
  const SQLSMALLINT types[] = {SQL_VARCHAR,  SQL_VARCHAR,  SQL_VARCHAR,  SQL_VARCHAR,  SQL_SMALLINT, SQL_VARCHAR,
                               SQL_INTEGER,  SQL_INTEGER,  SQL_SMALLINT, SQL_SMALLINT, SQL_SMALLINT, SQL_VARCHAR,
                               SQL_VARCHAR,  SQL_SMALLINT, SQL_SMALLINT, SQL_INTEGER,  SQL_INTEGER,  SQL_VARCHAR};
  for (SQLUSMALLINT c = 1; c <= 18; ++c) EXPECT_EQ(typeOf(c), types[c - 1]) << c;
  EXPECT_EQ(rowCount(), 7);
  EXPECT_EQ(rows(), (strings{
                        "~|VELUN|SCHUELER|NR|4|INTEGER|10|4|0|10|2||~|4|~|~|1|NO",
                        "~|VELUN|SCHUELER|NACHNAME|12|VARCHAR|40|40|~|~|2||~|12|~|40|2|YES",
                        "~|VELUN|SCHUELER|VORNAME|12|VARCHAR|30|30|~|~|2||~|12|~|30|3|YES",
                        "~|VELUN|SCHUELER|KLASSE|12|VARCHAR|4|4|~|~|2||~|12|~|4|4|YES",
                        "~|VELUN|SCHUELER|GEBOREN|91|DATE|10|6|~|~|2||~|9|1|~|5|YES",
                        "~|VELUN|SCHUELER|ORT|12|VARCHAR|40|40|~|~|2||~|12|~|40|6|YES",
                        "~|VELUN|SCHUELER|AKTIV|-7|BIT|1|1|~|~|2||~|-7|~|~|7|YES",
                    }));
}

TEST_F(Catalog, ColumnsOfSeveralClassesSortedByClassAndPosition) {
  school();
  ASSERT_EQ(columnsOf("%", "NR"), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(rows({3, 4, 17}), (strings{"NOTEN|NR|1", "SCHUELER|NR|1"}));
  ASSERT_EQ(columnsOf("%"), SQL_SUCCESS);
  const strings all = rows({3, 17});
  ASSERT_EQ(all.size(), 3u + 4u + 6u + 7u);
  EXPECT_EQ(all.front(), "FAECHER|1");
  EXPECT_EQ(all[3], "KLASSEN|1");
  EXPECT_EQ(all.back(), "SCHUELER|7");
  ASSERT_EQ(columnsOf("NOTEN", "%E%"), SQL_SUCCESS);
  EXPECT_EQ(rows({4, 5, 6, 17}), (strings{"SCHUELER|4|INTEGER|2", "NOTE|8|REAL|4", "BEMERKUNG|12|VARCHAR|6"}));
}

TEST_F(Catalog, ColumnsInOdbc2HasTwelveColumnsAndTheOldDateCode) {
  school(SQL_OV_ODBC2);
  ASSERT_EQ(columnsOf("SCHUELER", "GEBOREN"), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(resultColumns(), 12);
  // ODBC 2 gives the old date type a radix of 10.
  EXPECT_EQ(rows(), strings{"~|VELUN|SCHUELER|GEBOREN|9|DATE|10|6|~|10|2|"});
}

TEST_F(Catalog, ColumnsLeavesOutTheLoginTableAndHiddenFields) {
  connect(accessFile::get().path(), "EVA");
  ASSERT_EQ(columnsOf("%"), SQL_SUCCESS) << diag().message;
  const strings all = rows({3, 4, 17});
  EXPECT_EQ(all, (strings{"OPEN|A|1", "OPEN|C|2", "PAIR|A|1", "PAIR|B|2", "PAIR|C|3", "SXONE|X|1", "S_ONE|X|1"}));
  ASSERT_EQ(columnsOf("ODBCUSERS"), SQL_SUCCESS);
  EXPECT_TRUE(rows().empty());
  ASSERT_EQ(columnsOf("HIDDEN"), SQL_SUCCESS);
  EXPECT_TRUE(rows().empty());

  connect(accessFile::get().path(), "ANNE");
  ASSERT_EQ(columnsOf("OPEN"), SQL_SUCCESS);
  EXPECT_EQ(rows({4, 17, 18}), (strings{"A|1|NO", "SECRET|2|YES", "C|3|YES"}));
}

TEST_F(Catalog, ColumnsRefusesCatalogsAndNullNamesWithMetadataId) {
  school();
  EXPECT_EQ(SQLColumns(stmt_, sqlText("X"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(diag().state, "HYC00");
  // The schema is not looked at.
  ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, sqlText("ANY"), SQL_NTS, sqlText("FAECHER"), SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  EXPECT_EQ(rows().size(), 3u);
  ASSERT_EQ(metadataId(true), SQL_SUCCESS);
  EXPECT_EQ(columnsOf("FAECHER"), SQL_ERROR);
  EXPECT_EQ(diag().state, "HY009");
  ASSERT_EQ(columnsOf("faecher", "name"), SQL_SUCCESS);
  EXPECT_EQ(rows({3, 4}), strings{"FAECHER|NAME"});
}

// ---------------------------------------------------------------------------------
// SQLStatistics and SQLSpecialColumns

TEST_F(Catalog, StatisticsListsUniqueThenOtherIndexSegments) {
  school();
  ASSERT_EQ(statistics("SCHUELER", SQL_INDEX_ALL), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(names(), (strings{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "NON_UNIQUE", "INDEX_QUALIFIER", "INDEX_NAME",
                              "TYPE", "ORDINAL_POSITION", "COLUMN_NAME", "ASC_OR_DESC", "CARDINALITY", "PAGES",
                              "FILTER_CONDITION"}));
  EXPECT_EQ(typeOf(4), SQL_SMALLINT);
  EXPECT_EQ(typeOf(11), SQL_INTEGER);
  EXPECT_EQ(rows(), (strings{
                        "~|VELUN|SCHUELER|0|~|BYNR|3|1|NR|A|~|~|~",
                        "~|VELUN|SCHUELER|1|~|BYKLASSE|3|1|KLASSE|A|~|~|~",
                        "~|VELUN|SCHUELER|1|~|BYNAME|3|1|NACHNAME|A|~|~|~",
                        "~|VELUN|SCHUELER|1|~|BYNAME|3|2|VORNAME|A|~|~|~",
                    }));
  ASSERT_EQ(statistics("SCHUELER", SQL_INDEX_UNIQUE), SQL_SUCCESS);
  EXPECT_EQ(rows({4, 6, 9, 10}), strings{"0|BYNR|NR|A"});
}

TEST_F(Catalog, StatisticsFindsOnlyVisibleClassesByTheirExactName) {
  connect(accessFile::get().path(), "EVA");
  const struct {
    const char* table;
    strings rows;
  } cases[] = {
      {"OPEN", {"0|BYA|A"}},  // the segment on the hidden field is left out
      {"PAIR", {"0|BYAB|A", "0|BYAB|B", "1|BYC|C"}},
      {"open", {}},
      {"OP%", {}},
      {"HIDDEN", {}},
      {"ODBCUSERS", {}},
      {"NOSUCH", {}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(statistics(c.table, SQL_INDEX_ALL), SQL_SUCCESS) << c.table << ": " << diag().message;
    EXPECT_EQ(rows({4, 6, 9}), c.rows) << c.table;
  }
  ASSERT_EQ(metadataId(true), SQL_SUCCESS);
  ASSERT_EQ(statistics("open", SQL_INDEX_ALL), SQL_SUCCESS);
  EXPECT_EQ(rows({3, 6}), strings{"open|BYA"});
}

TEST_F(Catalog, StatisticsAndSpecialColumnsRefuseCatalogsAndNullTables) {
  school();
  EXPECT_EQ(SQLStatistics(stmt_, nullptr, 0, nullptr, 0, nullptr, 0, SQL_INDEX_ALL, SQL_QUICK), SQL_ERROR);
  EXPECT_EQ(diag().state, "HY009");
  EXPECT_EQ(SQLStatistics(stmt_, sqlText("C"), SQL_NTS, nullptr, 0, sqlText("NOTEN"), SQL_NTS, SQL_INDEX_ALL,
                          SQL_QUICK),
            SQL_ERROR);
  EXPECT_EQ(diag().state, "HYC00");
  EXPECT_EQ(SQLSpecialColumns(stmt_, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, nullptr, 0, SQL_SCOPE_SESSION,
                              SQL_NULLABLE),
            SQL_ERROR);
  EXPECT_EQ(diag().state, "HY009");
  EXPECT_EQ(SQLSpecialColumns(stmt_, SQL_BEST_ROWID, sqlText("C"), SQL_NTS, nullptr, 0, sqlText("NOTEN"), SQL_NTS,
                              SQL_SCOPE_SESSION, SQL_NULLABLE),
            SQL_ERROR);
  EXPECT_EQ(diag().state, "HYC00");
}

TEST_F(Catalog, SpecialColumnsGiveTheOneColumnUniqueIndexes) {
  school();
  ASSERT_EQ(special("NOTEN"), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(names(), (strings{"SCOPE", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE", "BUFFER_LENGTH",
                              "DECIMAL_DIGITS", "PSEUDO_COLUMN"}));
  EXPECT_EQ(typeOf(1), SQL_SMALLINT);
  EXPECT_EQ(typeOf(5), SQL_INTEGER);
  EXPECT_EQ(rows(), strings{"2|NR|4|INTEGER|10|4|0|1"});
  ASSERT_EQ(special("KLASSEN"), SQL_SUCCESS);
  EXPECT_EQ(rows(), strings{"2|KLASSE|12|VARCHAR|4|4|~|1"});
  ASSERT_EQ(special("NOTEN", SQL_BEST_ROWID, SQL_NO_NULLS), SQL_SUCCESS);
  EXPECT_TRUE(rows().empty());
  ASSERT_EQ(special("NOTEN", SQL_ROWVER), SQL_SUCCESS);
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(resultColumns(), 8);
}

TEST_F(Catalog, SpecialColumnsFallBackToTheFirstUniqueIndex) {
  connect(accessFile::get().path(), "ANNE");
  ASSERT_EQ(special("PAIR"), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(rows({2}), (strings{"A", "B"}));
  ASSERT_EQ(special("OPEN"), SQL_SUCCESS);
  EXPECT_EQ(rows({2}), (strings{"SECRET", "A"}));
  // The hidden field is not named.
  connect(accessFile::get().path(), "EVA");
  ASSERT_EQ(special("OPEN"), SQL_SUCCESS);
  EXPECT_EQ(rows({2}), strings{"A"});
  ASSERT_EQ(special("ODBCUSERS"), SQL_SUCCESS);
  EXPECT_TRUE(rows().empty());
}

// ---------------------------------------------------------------------------------
// SQLGetTypeInfo

TEST_F(Catalog, TypeInfoListsEveryTypeByDataType) {
  school();
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_ALL_TYPES), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(names(), (strings{"TYPE_NAME", "DATA_TYPE", "COLUMN_SIZE", "LITERAL_PREFIX", "LITERAL_SUFFIX",
                              "CREATE_PARAMS", "NULLABLE", "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE",
                              "FIXED_PREC_SCALE", "AUTO_UNIQUE_VALUE", "LOCAL_TYPE_NAME", "MINIMUM_SCALE",
                              "MAXIMUM_SCALE", "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "NUM_PREC_RADIX",
                              "INTERVAL_PRECISION"}));
  const SQLSMALLINT types[] = {SQL_VARCHAR,  SQL_SMALLINT, SQL_INTEGER,  SQL_VARCHAR,  SQL_VARCHAR,
                               SQL_VARCHAR,  SQL_SMALLINT, SQL_SMALLINT, SQL_SMALLINT, SQL_SMALLINT,
                               SQL_SMALLINT, SQL_SMALLINT, SQL_VARCHAR,  SQL_SMALLINT, SQL_SMALLINT,
                               SQL_SMALLINT, SQL_SMALLINT, SQL_INTEGER,  SQL_SMALLINT};
  for (SQLUSMALLINT c = 1; c <= 19; ++c) EXPECT_EQ(typeOf(c), types[c - 1]) << c;
  EXPECT_EQ(rowCount(), 14);
  EXPECT_EQ(rows(), (strings{
                        "BIT|-7|1|~|~|~|2|0|3|1|0|0|~|~|~|-7|0|~|~",
                        "TINYINT|-6|3|~|~|~|2|0|3|1|1|0|~|0|0|-6|0|10|~",
                        "LONGVARBINARY|-4|-4|~|~|~|2|0|0|1|0|0|~|~|~|-4|0|~|~",
                        "VARBINARY|-3|-4|~|~|~|2|0|0|1|0|0|~|~|~|-3|0|~|~",
                        "|-2|~|~|~|~|2|0|0|1|0|0|~|~|~|-2|0|~|~",
                        "LONGVARCHAR|-1|10000000|'|'|~|2|1|3|1|0|0|~|~|~|-1|0|~|~",
                        "|1|~|~|~|~|2|0|0|1|0|0|~|~|~|1|0|~|~",
                        "INTEGER|4|10|~|~|~|2|0|3|0|1|0|~|0|0|4|0|10|~",
                        "SMALLINT|5|5|~|~|~|2|0|3|0|1|0|~|0|0|5|0|10|~",
                        "REAL|8|15|~|~|~|2|0|3|0|0|0|~|~|~|8|0|2|~",
                        "VARCHAR|12|10000000|'|'|~|2|1|3|1|0|0|~|~|~|12|0|~|~",
                        "DATE|91|10|'|'|~|2|0|3|1|0|0|~|~|~|9|1|~|~",
                        "TIME|92|8|'|'|~|2|0|3|1|0|0|~|0|0|9|2|~|~",
                        "TIMESTAMP|93|19|'|'|~|2|0|3|1|0|0|~|0|0|9|3|~|~",
                    }));
}

TEST_F(Catalog, TypeInfoInOdbc2AddsTheOldDateTypes) {
  school(SQL_OV_ODBC2);
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_ALL_TYPES), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(rows({2}), (strings{"-7", "-6", "-4", "-3", "-2", "-1", "1", "4", "5", "8", "9", "10", "11", "12", "91",
                                "92", "93"}));
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_ALL_TYPES), SQL_SUCCESS);
  const strings all = rows({1, 2, 16, 17, 18});
  EXPECT_EQ(all[10], "DATE|9|9|1|10");
}

TEST_F(Catalog, TypeInfoOfOneTypeOrAnUnsupportedOne) {
  school();
  const struct {
    SQLSMALLINT type;
    SQLRETURN rc;
    strings rows;
  } cases[] = {
      {SQL_LONGVARCHAR, SQL_SUCCESS, {"LONGVARCHAR|-1"}},
      {SQL_TYPE_DATE, SQL_SUCCESS, {"DATE|91"}},
      {SQL_DOUBLE, SQL_SUCCESS, {"REAL|8"}},
      {SQL_DECIMAL, SQL_ERROR, {}},
      {SQL_DATE, SQL_ERROR, {}},
      {SQL_WVARCHAR, SQL_ERROR, {}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(SQLGetTypeInfo(stmt_, c.type), c.rc) << c.type;
    if (c.rc == SQL_ERROR) {
      EXPECT_EQ(diag().state, "HYC00");
      EXPECT_EQ(diag().message, "Data type not supported");
      continue;
    }
    EXPECT_EQ(rows({1, 2}), c.rows) << c.type;
  }
}

// ---------------------------------------------------------------------------------
// The cursor

TEST_F(Catalog, EveryCatalogFunctionNeedsAClosedCursor) {
  school();
  struct Case {
    const char* name;
    std::function<SQLRETURN()> call;
  };
  const Case cases[] = {
      {"SQLTables", [&] { return SQLTables(stmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLColumns", [&] { return columnsOf("NOTEN"); }},
      {"SQLStatistics", [&] { return statistics("NOTEN", SQL_INDEX_ALL); }},
      {"SQLSpecialColumns", [&] { return special("NOTEN"); }},
      {"SQLGetTypeInfo", [&] { return SQLGetTypeInfo(stmt_, SQL_ALL_TYPES); }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SQLExecDirect(stmt_, sqlText("SELECT NR FROM NOTEN"), SQL_NTS), SQL_SUCCESS) << diag().message;
    EXPECT_EQ(c.call(), SQL_ERROR) << c.name;
    EXPECT_EQ(diag().state, "24000") << c.name;
    EXPECT_EQ(diag().message, "Cursor state invalid for requested operation");
    ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
    EXPECT_EQ(c.call(), SQL_SUCCESS) << c.name << ": " << diag().message;
    // The catalog result is a cursor too.
    EXPECT_EQ(c.call(), SQL_ERROR) << c.name;
    EXPECT_EQ(diag().state, "24000");
    ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
  }
}

TEST_F(Catalog, ACatalogResultReplacesThePreparedStatementAndFillsBoundColumns) {
  school();
  ASSERT_EQ(SQLPrepare(stmt_, sqlText("SELECT NR FROM NOTEN"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(tables(nullptr, nullptr, "%E%", nullptr), SQL_SUCCESS) << diag().message;
  char name[64] = {};
  SQLLEN length = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
  strings seen;
  while (SQLFetch(stmt_) == SQL_SUCCESS) seen.emplace_back(name, static_cast<std::size_t>(length));
  EXPECT_EQ(seen, (strings{"FAECHER", "KLASSEN", "NOTEN", "SCHUELER"}));
  ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(diag().state, "HY010");
  // Numbers read as numbers.
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_VARCHAR), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  SQLSMALLINT dataType = 0;
  SQLINTEGER size = 0;
  ASSERT_EQ(SQLGetData(stmt_, 2, SQL_C_SSHORT, &dataType, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(stmt_, 3, SQL_C_SLONG, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(dataType, SQL_VARCHAR);
  EXPECT_EQ(size, 10000000);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
}

}  // namespace
