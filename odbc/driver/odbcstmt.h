// The statement handle (its descriptors: odbcdesc.h).
//
// A statement carries one SQL statement of its connection from its text towards a
// cursor:
//
//   allocated --prepare--> prepared (parse tree held) --execute--> cursor open
//
// - prepare (SQLPrepare, the first half of SQLExecDirect): the text (Windows ANSI) is
//   rewritten and parsed by the SQL front end (odbc/sql/sqlfront.h). A syntax error is
//   "42000" (31147); every statement kind but SELECT is refused as read-only ("HY000",
//   31108) and leaves nothing prepared. The number of parameter markers is kept for
//   SQLNumParams.
// - execute: nothing prepared is "HY010" (31148); fewer bound parameters than markers
//   "07002" (31169); otherwise the SELECT executor (sqlstatement.h) is built (on the
//   first execution of a preparation; later ones reopen it with their parameter
//   values, sqlStatement::reopen) and the cursor opened: the implementation row
//   descriptor describes the result columns and the row count is -1 (not known). An
//   executor error is "HY000" with the engine's text and its number as native error
//   (8802 for an unknown table). SQLExecDirect
//   resets the statement when either step fails, so nothing stays prepared.
// - fetch takes the next rowset into the bound columns (stmtrowset.cpp; SQL_NO_DATA
//   after the last row); getData converts a column of the current row (the
//   rowset's last) into a C type, text and bytes in parts when the buffer is short
//   (stmtfetch.cpp, cconvert.h).
// - closeCursor ends an open cursor; a cursor of SQLExecDirect leaves nothing prepared.
//
// Cursor names (Windows ANSI, at most 128 characters when set): a new statement has
// none; asking for it makes "SQL_CUR" followed by the handle's value in decimal.
//
// Statement attributes: stmtattr.cpp (setAttribute / getAttribute).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <memory>

#include "engine/base/memory.h"
#include "engine/base/shortstr.h"
#include "odbc/driver/odbcconn.h"
#include "odbc/driver/odbcdesc.h"
#include "odbc/driver/odbchandle.h"
#include "odbc/driver/sqlstatement.h"
#include "odbc/driver/stmtparams.h"
#include "odbc/sql/sqlparsetree.h"

// Longest cursor name a statement keeps, and the longest one SQLSetCursorName takes.
inline constexpr int cursorNameCapacity = 255;
inline constexpr std::size_t cursorNameLimit = 128;
// Prefixes reserved for the names the driver makes.
inline constexpr std::string_view reservedCursorPrefix1 = "SQLCUR";
inline constexpr std::string_view reservedCursorPrefix2 = "SQL_CUR";

// Values of the statement attributes the driver keeps.
inline constexpr std::uint64_t forwardOnlyCursor = 0;  // SQL_CURSOR_FORWARD_ONLY
inline constexpr std::uint64_t readOnlyConcurrency = 1;  // SQL_CONCUR_READ_ONLY

class odbcStmt final : public odbcHandle {
 public:
  // Which implicit descriptor.
  enum class implicitDesc { appRow, appParam, impRow, impParam };

  explicit odbcStmt(odbcConn& connection);
  ~odbcStmt() override;

  odbcConn& connection() const noexcept { return *connection_; }
  odbcDesc& descriptor(implicitDesc which) const noexcept {
    return *implicit_[static_cast<std::size_t>(which)];
  }
  // The application descriptors in use (the implicit ones unless the application
  // made one of its own current) and the implementation ones.
  odbcDesc& currentArd() const noexcept { return *currentArd_; }
  odbcDesc& currentApd() const noexcept { return *currentApd_; }
  odbcDesc& ird() const noexcept { return descriptor(implicitDesc::impRow); }
  odbcDesc& ipd() const noexcept { return descriptor(implicitDesc::impParam); }
  // An application descriptor of the connection goes: a statement that uses it falls
  // back to its implicit one.
  void descriptorFreed(const odbcDesc* desc) noexcept;

  // ---- preparing and executing ----
  // Text in Windows ANSI.
  odbcResult prepare(std::string_view text);
  odbcResult execute();
  // SQLExecDirect: prepare, then execute; a failure on either step (an exception
  // too) leaves nothing prepared.
  odbcResult execDirect(std::string_view text);
  odbcResult openCursor();
  // Opens a result the driver made itself (a catalog function's rows) as the
  // statement's cursor, in place of any open one.
  odbcResult openResult(std::unique_ptr<sqlResultSet> result);
  // Opens a catalog function's result: the statement is reset first (nothing stays
  // prepared), the cursor is open and described, the row count is the result's.
  void openCatalogResult(std::unique_ptr<sqlResultSet> result, std::int64_t rows);
  void closeCursor() noexcept;
  void reset() noexcept;
  bool prepared() const noexcept { return !parseTree_.empty(); }
  bool cursorOpen() const noexcept { return cursorOpen_; }
  // Parameter markers of the prepared statement (counted before any binding).
  std::int16_t paramCount() const noexcept { return paramCount_; }
  // SQLFreeStmt: SQL_CLOSE, SQL_UNBIND and SQL_RESET_PARAMS act; other options are
  // accepted and change nothing.
  odbcResult freeStmt(std::uint16_t option) noexcept;

  // ---- the result (stmtfetch.cpp) ----
  // Columns of the open result; 0 without one.
  int resultColumns() const noexcept { return executor_ ? executor_->columnCount() : 0; }
  // Column n (1-based) of the open result; null for another number or no result.
  const sqlColumnInfo* resultColumn(int n) const noexcept;
  // The next row, as a rowset of one row without status arrays: success, noData
  // after the last, or an error (posted). No open cursor: "24000" (31144).
  odbcResult fetch();
  // Column `column` of the current row in C type cType (cconvert.h) into target:
  // SQL_C_DEFAULT takes the column's own type, SQL_ARD_TYPE the type it is bound
  // with. A null value stores -1 through indicator ("22002" without one). Text and
  // bytes longer than the buffer are cut, "01004" is posted and the next call goes
  // on where this one stopped; once the value is given whole, further calls answer
  // noData. Refusals: no current row "24000", no such column "07009", null target
  // "HY000", negative buffer length or no room for a terminator "HY090", a C type
  // the driver lacks "07006", a value without a form in the type "22018", one
  // beyond its range "22003". The length (bytes still available for text and bytes,
  // the element size otherwise) goes through indicator.
  odbcResult getData(std::int32_t column, std::int16_t cType, void* target, std::int64_t bufferLength,
                     std::int64_t* indicator);
  // getData as SQL_C_CHAR, or SQL_C_WCHAR when wide.
  odbcResult getCharData(std::int32_t column, char* buffer, std::int64_t bufferLength,
                         std::int64_t* indicator, bool wide = false);
  // getData of a fixed-size C type (no buffer length).
  odbcResult getFixedData(std::int32_t column, std::int16_t cType, void* target,
                          std::int64_t* indicator);

  // ---- bound result columns and rowsets (stmtfetch.cpp) ----
  // SQLBindCol: binds result column `column` (1-based) to a buffer of a C type in the
  // current ARD's record. A null target for the last record unbinds it (the count
  // drops to the highest record still bound); otherwise the record's type is set
  // (a refused type: "HY000" 31140), then its octet length, data pointer and the
  // indicator and octet-length pointers (both `indicator`). Column 0 (bookmarks) or
  // beyond 32767: "07009"; a negative buffer length: "HY090". The buffers are the
  // caller's and must stay valid while bound.
  odbcResult bindColumn(std::int32_t column, std::int16_t cType, void* target, std::int64_t bufferLength,
                        std::int64_t* indicator);
  // SQLFreeStmt SQL_UNBIND: the current ARD has no records.
  void unbindColumns() { currentArd().setCount(0); }
  // SQLFetch and SQLFetchScroll (extended false) or SQLExtendedFetch (true): the next
  // rowset of the current ARD's array size into the bound columns, with the IRD's
  // row-status array and rows-fetched count. No open cursor: "24000".
  odbcResult fetchRowset(bool extended);
  // SQLExtendedFetch: fetchRowset with the statement's rowset size (SQL_ROWSET_SIZE),
  // rows fetched through rowsFetched and statuses into rowStatus in place of the
  // descriptors' own; those are as before afterwards.
  odbcResult extendedFetch(std::uint64_t* rowsFetched, std::uint16_t* rowStatus);

  // ---- parameters (stmtparams.cpp, stmtparams.h) ----
  // SQLBindParameter for parameter n (1..32767; the caller checks the number and the
  // input/output type): the C type, data pointer, buffer length (text and bytes) and
  // length/indicator pointer into the current APD's record n, the SQL type, column
  // size and decimal digits into the IPD's. The wide SQL character types are kept as
  // their plain ones. A refused type "HY000" (31140) leaves both record counts as
  // they were. The buffers are the caller's and must stay valid while bound.
  odbcResult bindParameter(std::int16_t n, std::int16_t cType, std::int16_t sqlTypeCode,
                           std::uint64_t columnSize, std::int16_t decimalDigits, void* value,
                           std::int64_t bufferLength, std::int64_t* lengthOrIndicator);
  // SQLDescribeParam for marker n of the prepared statement: the SQL type, column size
  // and decimal digits (the type map) of the column the marker is compared with, else
  // SQL_VARCHAR; nullable is always SQL_NULLABLE_UNKNOWN. Nothing prepared "HY010"
  // (31148); n outside 1..paramCount() "07009" (31139).
  struct paramDescription {
    std::int16_t sqlType = 0;
    std::uint64_t columnSize = 0;
    std::int16_t decimalDigits = 0;
    std::int16_t nullable = 0;
  };
  odbcResult describeParam(int n, paramDescription& out);
  // SQLParamData: completes the parameter given data last, then names the next one
  // waiting (its data pointer through valuePtr, needData) or opens the cursor. Outside
  // the need-data state "HY010" (31170); a failure ends the state.
  odbcResult paramData(void** valuePtr);
  // SQLPutData: data of the current parameter; text and bytes may come in pieces.
  // Outside the need-data state "HY010" (31170); NULL after a piece "HY020" (31172);
  // a second piece of another C type "HY019" (31173); a failure ends the state.
  odbcResult putData(const void* data, std::int64_t lengthOrIndicator);
  // The values of the markers of the last execution (null before a prepare with
  // markers).
  const stmtParameterSet* parameterSet() const noexcept { return params_.get(); }

  // ---- cursor names ----
  // The name in Windows ANSI; a new statement gets its default name here.
  const shortstr& cursorName();
  // Name in Windows ANSI. Empty: stored (the next cursorName makes the default).
  // Longer than cursorNameLimit or starting with a reserved prefix: "34000" (31146);
  // equal to another statement's name on the connection: "3C000" (31145).
  odbcResult setCursorName(std::string_view name);

  // ---- statement attributes (stmtattr.cpp) ----
  odbcResult setAttribute(std::int32_t attribute, std::intptr_t value);
  // Precondition: value is not null. Stores the value's size through sizeOut.
  odbcResult getAttribute(std::int32_t attribute, void* value, std::int32_t& sizeOut);

  // ---- fields ----
  std::int64_t rowCount = 0;
  std::uint8_t metadataId = 0;
  std::int32_t cursorSensitivity = 0;
  std::uint64_t maxRows = 0;       // 0: no limit
  std::int32_t noScan = 0;
  std::uint64_t queryTimeout = 0;  // reported, never changed
  std::uint64_t rowsetSize = 1;    // SQL_ROWSET_SIZE
  std::uint64_t rowNumber = 0;
  bool needData = false;

 private:
  // The value of column `column` of the current row for a getData call, and where
  // that call goes on (`position`): success, noData once the value was given whole,
  // or error with "24000" (no current row) or "07009" (no such column) posted.
  // `value` is the result's own value when it holds one (heldValue), else `copy`
  // with the value copied out.
  odbcResult currentColumnValue(std::int32_t column, fval& copy, fval*& value, std::int64_t*& position);
  // The current row's value of column `column`: the result's own (heldValue), else
  // `copy` with the value copied out. Precondition: a current row, a valid column.
  fval& columnValue(std::int32_t column, fval& copy);
  // The rest of getData for the column's value, read once by the caller: the
  // conversion into the C type from `position` on, with its diagnostics posted.
  odbcResult convertColumn(std::int32_t column, fval& value, std::int64_t& position,
                           std::int16_t cType, void* target, std::int64_t bufferLength,
                           std::int64_t* indicator);
  // As convertColumn for a value the caller found not null (isSqlNull): the
  // conversion alone.
  odbcResult convertPresent(std::int32_t column, fval& value, std::int64_t& position,
                            std::int16_t cType, void* target, std::int64_t bufferLength,
                            std::int64_t* indicator);
  odbcResult setAppDescriptor(std::int32_t attribute, std::intptr_t value);
  // The bound parameters into the parameter set: success, needData (some wait for
  // data at execution) or error (posted).
  odbcResult bindParameters();
  // The class library of the connection's data file; null without one.
  tqappfile* classLibrary() const;
  // C data of parameter n (1-based) into its value; appending: a piece put at
  // execution. False with the record posted.
  bool convertParameter(std::int16_t cType, std::int32_t type, std::uint8_t subtype, const void* data,
                        const std::int64_t* length, std::int64_t bufferLength, int n, bool appending);
  // The conversion left pending by putData, for the current parameter.
  bool completePending();
  // Posts the record of a conversion outcome; false.
  bool postConvertFailure(convertStatus status);
  // The IRD's records from the open result's columns (stmtfetch.cpp).
  void describeResult();
  // The open result becomes `result` (*select_ or *ownRows_): described (unless
  // `described`: the IRD holds its columns already), positioned before its first row.
  odbcResult openRows(sqlResultSet& result, bool described = false);
  // The executor of the prepared SELECT for this execution, with the parameter values
  // of params_: the kept one reopened, or one built anew. 0 or an engine error
  // (select_ null); unreadableClass as sqlStatement::prepare gives it.
  [[nodiscard]] errnum readySelect(const sqlSelectNode& select, tqappfile* library,
                                   std::string& unreadableClass);
  // The outcome of a step of the statement's engine work that answered `answered`.
  // The engine error the step left latched on the current task context is taken:
  // the context serves every connection of the process, and an error left there
  // would fail the next statement of each. It is the outcome when the step answered
  // success or the end of the rows over it: a step that met an error did not succeed.
  [[nodiscard]] static errnum withLatchedError(errnum answered);

  odbcConn* connection_;
  std::array<memPtr<odbcDesc>, 4> implicit_;
  odbcDesc* currentArd_ = nullptr;
  odbcDesc* currentApd_ = nullptr;
  shortstr cursorName_{cursorNameCapacity, csAnsi};
  sqlParseTree parseTree_;
  std::int16_t paramCount_ = 0;
  std::unique_ptr<stmtParameterSet> params_;  // one value per marker
  dataAtExecState dataAtExec_;
  bool cursorOpen_ = false;
  bool executedDirect_ = false;
  bool described_ = false;
  bool catalogResult_ = false;
  // The prepared SELECT's executor: built on the first execution and kept across the
  // executions of one preparation (each reopens it with that execution's parameter
  // values); a new preparation, SQLExecDirect or a catalog result lets it go.
  std::unique_ptr<sqlStatement> select_;
  const tqappfile* selectLibrary_ = nullptr;  // the library select_ was resolved against
  std::unique_ptr<sqlResultSet> ownRows_;     // the driver's own rows (a catalog function's)
  sqlResultSet* executor_ = nullptr;          // the open result: *select_ or *ownRows_; null: none
  // readySelect reopened the kept select_ (its columns are those of its build).
  bool selectReopened_ = false;
  // The IRD's records are select_'s columns, described under this ODBC version
  // (false: anything else, or nothing yet).
  bool irdOfSelect_ = false;
  bool irdOdbc2_ = false;
  bool rowCurrent_ = false;
  // Per result column: bytes of the current row's text already given by getData;
  // -1 once given whole.
  std::vector<std::int64_t> getDataPosition_;
  // An engine error during a fetch: every later fetch of the cursor fails too; a
  // new cursor or catalog result clears it.
  bool fatalFetch_ = false;
  // Row of the last "01S01" record of an extended fetch (0: none).
  std::int32_t last01S01Row_ = 0;
  // The next row of the open result into the current row: false at the end, at the
  // maximum number of rows, or on an engine error (posted, fatalFetch_ set).
  bool nextRow();
  // Writes the current row as row `row` (1-based) of the rowset into the bound
  // columns; counts the row's errors and warnings and sets its status.
  void transferRow(std::uint64_t row, bool extended, std::uint16_t* status, bool& rowError,
                   bool& rowWarning);
  // A row record behind the fetch's others (and in an extended fetch an "01S01"
  // record first for a new row).
  void appendRowDiag(diagRecord record, std::int32_t row, std::int32_t column, bool extended);
};
