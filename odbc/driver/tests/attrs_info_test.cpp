// Connection attributes and SQLGetInfo.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "odbc/driver/callframe.h"
#include "odbc/driver/fieldtypes.h"
#include "odbc/driver/getinfo.h"
#include "odbc/driver/tests/drivertest.h"

using drivertest::firstDiag;

namespace {

// Checks what the driver answers for connection attributes and information types, by calling the
// ODBC functions on handles the fixture allocates but does not connect. Most checks are tables of
// calls with the expected return code, value or diagnostic, run in a loop on one connection. The
// two tests outside the fixture need no handles: they ask the driver's own lookup functions
// directly.
class Attributes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }
  void TearDown() override {
    // The connection goes first: ODBC does not free an environment that still has connections.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
  }
  // An integer attribute travels in the pointer argument itself, not behind it, hence the cast;
  // the string length of 0 has no meaning for such attributes.
  SQLRETURN set(SQLINTEGER attribute, SQLLEN value) {
    return SQLSetConnectAttr(dbc_, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
  }
  SQLHANDLE env_ = nullptr;
  SQLHANDLE dbc_ = nullptr;
};

TEST_F(Attributes, SetTable) {
  struct Case {
    SQLINTEGER attribute;
    SQLLEN value;
    const char* state;  // "" accepted
    const char* message;
  };
  // The rows run in order on one connection and the accepted ones leave their values behind for
  // the reads after the loop. A refused row must not disturb an earlier one: ACCESS_MODE is
  // accepted as read-only, then refused twice, and must still read back as read-only.
  const Case cases[] = {
      {SQL_ATTR_ASYNC_ENABLE, 0, "", ""},
      {SQL_ATTR_ASYNC_ENABLE, 1, "HYC00", "Driver does not support asynchronous execution"},
      {SQL_ATTR_ASYNC_ENABLE, 2, "HY024", "Invalid attribute value"},
      {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, "", ""},
      {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_WRITE, "HYC00", "The Velun ODBC Driver is read-only"},
      {SQL_ATTR_ACCESS_MODE, 7, "HY024", "Invalid attribute value"},
      {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, "", ""},
      {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, "", ""},
      {SQL_ATTR_AUTOCOMMIT, 5, "HY024", "Invalid attribute value"},
      {SQL_ATTR_LOGIN_TIMEOUT, 30, "", ""},
      {SQL_ATTR_TRACE, 1, "HYC00", "This attribute should be handled by the Driver Manager"},
      {SQL_ATTR_TRACEFILE, 0, "HYC00", "This attribute should be handled by the Driver Manager"},
      {SQL_ATTR_ODBC_CURSORS, 0, "HYC00", "This attribute should be handled by the Driver Manager"},
      {SQL_ATTR_TRANSLATE_LIB, 0, "HYC00", "Attribute not supported"},
      {SQL_ATTR_TRANSLATE_OPTION, 0, "HYC00", "Attribute not supported"},
      {SQL_ATTR_TXN_ISOLATION, 0, "HYC00", "Attribute not supported"},
      {SQL_ATTR_CURRENT_CATALOG, 0, "HYC00", "Driver does not support catalogs"},
      {SQL_ATTR_QUIET_MODE, 0x7fff12345678, "", ""},
      {SQL_ATTR_PACKET_SIZE, 4096, "HYC00", "Driver does not support the network packet size attribute"},
      {SQL_ATTR_CONNECTION_TIMEOUT, 9, "", ""},
      {SQL_ATTR_AUTO_IPD, 0, "HYC00", "Automatic IPD population attribute cannot be set"},
      {SQL_ATTR_METADATA_ID, 2, "", ""},
      {12345, 0, "HYC00", "Invalid attribute type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.attribute << " = " << c.value);
    const SQLRETURN rc = set(c.attribute, c.value);
    if (*c.state == '\0') {
      EXPECT_EQ(rc, SQL_SUCCESS);
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      // Read straight after the failing call, because the next ODBC call on the connection
      // replaces its diagnostics.
      auto d = firstDiag(SQL_HANDLE_DBC, dbc_);
      EXPECT_EQ(d.state, c.state);
      EXPECT_EQ(d.message, c.message);
    }
  }
  // What the accepted ones read back.
  SQLUINTEGER value = 99;
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_ACCESS_MODE, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_MODE_READ_ONLY);
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_AUTOCOMMIT_ON) << "off changes nothing";
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 30u);
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_TIMEOUT, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 9u);
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_METADATA_ID, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 0u) << "2 stores 0";
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_ASYNC_ENABLE, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_AUTO_IPD, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 0u);
  // The window handle needs a variable of its own: 0x7fff12345678 takes 47 bits, and the driver
  // writes a whole pointer, which would run past the 32-bit `value`.
  SQLPOINTER window = nullptr;
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_QUIET_MODE, &window, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(reinterpret_cast<SQLLEN>(window), 0x7fff12345678) << "a window is pointer-sized";
  // The packet size is refused with the same message when read as when set in the table above. An
  // unknown number, 777 here, likewise gets the message that setting 12345 got.
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_PACKET_SIZE, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_DBC, dbc_).message, "Driver does not support the network packet size attribute");
  EXPECT_EQ(SQLGetConnectAttr(dbc_, 777, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_DBC, dbc_).message, "Invalid attribute type");
}

TEST_F(Attributes, MetadataIdReachesEveryStatement) {
  // One statement is allocated before the attribute is set and one after it. The first shows that
  // the connection passes the value on to statements it already has, the second that a new
  // statement starts with it. Both are left allocated, so `TearDown` also expects a connection to
  // be freed while it still has statements.
  SQLHANDLE before = nullptr, after = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &before), SQL_SUCCESS);
  ASSERT_EQ(set(SQL_ATTR_METADATA_ID, SQL_TRUE), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &after), SQL_SUCCESS);
  // Looks behind the handle at the driver's own statement object, so the stored field is checked
  // without going through SQLGetStmtAttr.
  auto stmt = [](SQLHANDLE h) { return static_cast<odbcStmt*>(odbcHandle::live(h, handleKind::statement)); };
  EXPECT_EQ(stmt(before)->metadataId, 1);
  EXPECT_EQ(stmt(after)->metadataId, 1);
  ASSERT_EQ(set(SQL_ATTR_METADATA_ID, SQL_FALSE), SQL_SUCCESS);
  EXPECT_EQ(stmt(before)->metadataId, 0);
  EXPECT_EQ(stmt(after)->metadataId, 0);
}

TEST_F(Attributes, InfoTexts) {
  struct Case {
    SQLUSMALLINT type;
    std::string answer;
  };
  const Case cases[] = {
      {SQL_DBMS_NAME, "VELUN"},          {SQL_DBMS_VER, "01.00.0000"},
      {SQL_DRIVER_VER, "01.00.0000"},    {SQL_DRIVER_ODBC_VER, "03.00"},
      {SQL_SEARCH_PATTERN_ESCAPE, "\\"}, {SQL_IDENTIFIER_QUOTE_CHAR, " "},
      {SQL_CATALOG_NAME_SEPARATOR, "."}, {SQL_TABLE_TERM, "table"},
      {SQL_USER_NAME, "Velun"},          {SQL_DATA_SOURCE_READ_ONLY, "Y"},
      {SQL_OUTER_JOINS, "Y"},            {SQL_PROCEDURES, "N"},
      {SQL_CATALOG_NAME, "N"},           {SQL_KEYWORDS, ""},
      {SQL_SERVER_NAME, ""},             {SQL_DATA_SOURCE_NAME, ""},
      {SQL_DATABASE_NAME, ""},           {SQL_DRIVER_NAME, "vlodbc_tests"},
  };
  for (const Case& c : cases) {
    char text[64];
    // With the buffer full of '#', an answer written without its terminating null would read on
    // into the filling and fail the comparison.
    std::memset(text, '#', sizeof text);
    SQLSMALLINT length = -1;
    EXPECT_EQ(SQLGetInfo(dbc_, c.type, text, sizeof text, &length), SQL_SUCCESS) << c.type;
    EXPECT_EQ(std::string(text), c.answer) << c.type;
    // The length leaves out the terminating null: 5 for "VELUN".
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(c.answer.size())) << c.type;
  }
}

TEST_F(Attributes, InfoNumbers) {
  struct Case {
    SQLUSMALLINT type;
    SQLSMALLINT size;
    SQLUINTEGER answer;
  };
  // `size` is the number of bytes the answer takes: 2 for a 16-bit number, 4 for a 32-bit one. The
  // length the driver reports must equal it.
  const Case cases[] = {
      {SQL_MAX_IDENTIFIER_LEN, 2, 128},      {SQL_ODBC_API_CONFORMANCE, 2, 1},
      {SQL_IDENTIFIER_CASE, 2, 3},           {SQL_MAX_TABLE_NAME_LEN, 2, 255},
      {SQL_CORRELATION_NAME, 2, 2},          {SQL_FILE_USAGE, 2, 2},
      {SQL_TXN_CAPABLE, 2, 0},               {SQL_MAX_DRIVER_CONNECTIONS, 2, 0},
      {SQL_GROUP_BY, 2, 3},                  {SQL_NUMERIC_FUNCTIONS, 4, 0x58ED5F},
      {SQL_STRING_FUNCTIONS, 4, 0x2010},     {SQL_GETDATA_EXTENSIONS, 4, 11},
      {SQL_FETCH_DIRECTION, 4, 1},           {SQL_AGGREGATE_FUNCTIONS, 4, 31},
      {SQL_SQL92_PREDICATES, 4, 0x1E00},     {SQL_INFO_SCHEMA_VIEWS, 4, 0x20040},
      {SQL_CONVERT_CHAR, 4, 0},              {SQL_INSERT_STATEMENT, 4, 0},
      {SQL_ASYNC_MODE, 4, 0},                {SQL_CURSOR_SENSITIVITY, 4, 0},
  };
  for (const Case& c : cases) {
    // The pattern shows how much was written. On a little-endian machine a 2-byte answer of 128
    // turns 0xAAAAAAAA into 0xAAAA0080: the low half is compared with the answer, and the high
    // half must still be 0xAAAA. A 4-byte answer replaces the whole pattern. The buffer length is
    // passed as 0 because ODBC ignores it for numbers.
    SQLUINTEGER value = 0xAAAAAAAA;
    SQLSMALLINT length = -1;
    EXPECT_EQ(SQLGetInfo(dbc_, c.type, &value, 0, &length), SQL_SUCCESS) << c.type;
    EXPECT_EQ(length, c.size) << c.type;
    const SQLUINTEGER got = c.size == 2 ? (value & 0xFFFF) : value;
    EXPECT_EQ(got, c.answer) << c.type;
    if (c.size == 2) {
      EXPECT_EQ(value >> 16, 0xAAAAu) << "only 16 bits are written";
    }
  }
}

TEST_F(Attributes, InfoRefusals) {
  // Types the ODBC headers name and plain numbers such as 9999 and 65535 must be refused alike,
  // with the same state and message.
  const SQLUSMALLINT refused[] = {SQL_DRIVER_HDBC, SQL_DRIVER_HENV, SQL_DRIVER_HSTMT, SQL_ODBC_VER,
                                  SQL_ODBC_SAG_CLI_CONFORMANCE, SQL_DRIVER_HLIB, SQL_CONVERT_WCHAR,
                                  SQL_CONVERT_WLONGVARCHAR, SQL_CONVERT_WVARCHAR, SQL_DRIVER_HDESC,
                                  SQL_DM_VER, 173, 9999, 65535};
  for (const SQLUSMALLINT type : refused) {
    SQLUINTEGER value = 0;
    EXPECT_EQ(SQLGetInfo(dbc_, type, &value, sizeof value, nullptr), SQL_ERROR) << type;
    auto d = firstDiag(SQL_HANDLE_DBC, dbc_);
    EXPECT_EQ(d.state, "HYC00");
    EXPECT_EQ(d.message, "Invalid information type");
  }
}

TEST_F(Attributes, InfoTextCutToTheBuffer) {
  // Three bytes hold "VE" and the terminating null. The length still reports the whole 5
  // characters, which tells a caller how large a buffer to bring.
  char text[3];
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetInfo(dbc_, SQL_DBMS_NAME, text, 3, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(text, "VE");
  EXPECT_EQ(length, 5);
  auto d = firstDiag(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(d.state, "01004");
  EXPECT_EQ(d.message, "Truncated returned full connection string");
  // With a buffer length of 0 the call only asks for the length: it succeeds without the
  // truncation warning.
  EXPECT_EQ(SQLGetInfo(dbc_, SQL_DBMS_NAME, text, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 5);
}

// Goes through the numbers 0 to 172 one by one, so a type that loses its entry, or a refused one
// that gains it, fails under its own number. The eleven refused numbers are the first eleven types
// of `InfoRefusals`; the other 162 must have an entry. Whoever adds an answer for a refused type
// has to change both lists.
TEST(InfoTable, EveryTypeUpTo172IsAnsweredOrRefusedOnPurpose) {
  const std::uint16_t refused[] = {3, 4, 5, 10, 12, 76, 122, 125, 126, 135, 171};
  for (std::uint16_t t = 0; t <= 172; ++t) {
    const bool isRefused = std::find(std::begin(refused), std::end(refused), t) != std::end(refused);
    EXPECT_EQ(findInfo(t) == nullptr, isRefused) << t;
  }
}

}  // namespace

namespace {

// The numbers do not split at one limit: 20 is binary, 21 to 26 are not, 28 and 29 are, and 35 is
// not. A simple range test in `isBinaryEngineType` would fail here.
TEST(FieldTypes, BinaryEngineTypes) {
  struct Case {
    std::int32_t type;
    bool binary;
  };
  const Case cases[] = {{21, false}, {22, false}, {23, false}, {24, false}, {25, false},
                        {26, false}, {35, false}, {28, true},  {29, true},  {20, true}};
  for (const Case& c : cases) EXPECT_EQ(isBinaryEngineType(c.type), c.binary) << c.type;
}

}  // namespace
