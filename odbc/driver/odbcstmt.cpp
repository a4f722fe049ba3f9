// Statement and descriptor handles; see odbcstmt.h.
#include "odbc/driver/odbcstmt.h"

#include <cstring>
#include <string>

#include "engine/base/stubs.h"
#include "engine/context/curcontext.h"
#include "platform/scopeguard/scopeguard.h"
#include "odbc/driver/odbcenv.h"
#include "odbc/driver/sqlsession.h"
#include "odbc/driver/drivertexts.h"
#include "odbc/sql/sqlfront.h"

// Takes a statement from SQL text to an open cursor and back. prepare leaves a parse tree and a
// marker count, execute checks the bound parameters against that count, and openCursor gets an
// executor from readySelect and passes it to openRows, which catalog results reach through
// openResult. executor_ only points at the open result; select_ or ownRows_ owns it, so the
// pointer has to go whenever its owner lets go. closeCursor keeps the parse tree and executor
// unless executedDirect_ is set, while reset drops both.
odbcStmt::odbcStmt(odbcConn& connection)
    : odbcHandle(handleKind::statement), connection_(&connection) {
  metadataId = connection.metadataId;
  implicit_[static_cast<std::size_t>(implicitDesc::appParam)] =
      memMake<odbcDesc>(connection, this, descRole::application);
  implicit_[static_cast<std::size_t>(implicitDesc::appRow)] =
      memMake<odbcDesc>(connection, this, descRole::application);
  implicit_[static_cast<std::size_t>(implicitDesc::impParam)] =
      memMake<odbcDesc>(connection, this, descRole::implementation);
  implicit_[static_cast<std::size_t>(implicitDesc::impRow)] =
      memMake<odbcDesc>(connection, this, descRole::implementation);
  currentApd_ = &descriptor(implicitDesc::appParam);
  currentArd_ = &descriptor(implicitDesc::appRow);
}

// reset reaches the IRD through implicit_, so it has to run here, while the members still exist.
odbcStmt::~odbcStmt() { reset(); }

// Compares addresses only and never reads through desc. The two tests are independent because one
// descriptor can serve as both ARD and APD.
void odbcStmt::descriptorFreed(const odbcDesc* desc) noexcept {
  if (currentArd_ == desc) currentArd_ = &descriptor(implicitDesc::appRow);
  if (currentApd_ == desc) currentApd_ = &descriptor(implicitDesc::appParam);
}

// ---------------------------------------------------------------------------------
// Preparing and executing

odbcResult odbcStmt::prepare(std::string_view text) {
  rowCount = 0;
  // Dropped before the new text is looked at, so a syntax error or a refused statement kind leaves
  // prepared() false rather than the old statement in place.
  reset();
  sqlPreparedText prepared;
  sqlSyntaxError error;
  if (sqlPrepareText(text, noScan == 0, prepared, error) != 0 || prepared.tree.empty()) {
    postDiag("42000", drivertext::syntaxError, nativeException);
    return odbcResult::error;
  }
  if (prepared.tree.root()->kind != sqlStatementKind::select) {
    postDiag("HY000", drivertext::readOnlyDriver, nativeException);
    return odbcResult::error;
  }
  parseTree_ = std::move(prepared.tree);
  paramCount_ = prepared.markerCount;
  return odbcResult::success;
}

odbcResult odbcStmt::execute() {
  rowCount = 0;
  if (!prepared()) {
    postDiag("HY010", drivertext::nothingPrepared, nativeException);
    return odbcResult::error;
  }
  // Surplus records are accepted: with two markers, three bound records pass and one is refused.
  if (currentApd().count() < paramCount_) {
    postDiag("07002", drivertext::wrongParameterCount, nativeException);
    return odbcResult::error;
  }
  connection().makeCurrent();
  const odbcResult bound = bindParameters();
  if (bound == odbcResult::needData) {
    // The cursor stays closed while parameters wait for their data; openCursor ends this state.
    needData = true;
    return bound;
  }
  if (bound != odbcResult::success) return bound;
  return openCursor();
}

odbcResult odbcStmt::execDirect(std::string_view text) {
  // Covers an exception from either step; the error result is handled by the reset further down.
  const auto resetOnThrow = onException([this] { reset(); });
  odbcResult r = prepare(text);
  if (r == odbcResult::success) {
    r = execute();
    // Set for needData too, so that a cursor opened once the data has arrived is still discarded
    // whole when it closes.
    if (r == odbcResult::success || r == odbcResult::needData) executedDirect_ = true;
  }
  if (r == odbcResult::error) reset();
  return r;
}

odbcResult odbcStmt::openCursor() {
  connection().makeCurrent();
  needData = false;
  // The pointer goes before readySelect runs, because that may destroy the executor it points at.
  executor_ = nullptr;
  ownRows_.reset();
  rowCurrent_ = false;
  const sqlStatementNode* root = parseTree_.root();
  if (root == nullptr || root->select == nullptr) {
    postDiag("HY010", drivertext::nothingPrepared, nativeException);
    return odbcResult::error;
  }
  tqappfile* library = classLibrary();
  std::string unreadableClass;
  if (const errnum e = withLatchedError(readySelect(*root->select, library, unreadableClass)); e != 0) {
    // readySelect may have succeeded and only a latched error made the step fail; select_ is then
    // still set and must not be kept for the next execution.
    select_.reset();
    if (e == errParameterMissing) {
      postDiag("07002", drivertext::wrongParameterCount, nativeException);
      return odbcResult::error;
    }
    shortstr text(255);
    errorText(e, nullptr, text);
    if (!unreadableClass.empty()) {
      // The message names the class: "Class NAME cannot be opened: " and the error's text.
      const shortstr cause = text;
      errorTextWith(drivertext::classNotOpened,
                    {unreadableClass, std::string_view(reinterpret_cast<const char*>(cause.data()),
                                                       static_cast<std::size_t>(cause.length()))},
                    csAnsi, text);
    }
    postError(text, e.code);
    return odbcResult::error;
  }
  // A reopened executor has the columns of its build: the IRD describes them still.
  const bool odbc2 = connection().environment().odbcVersion == odbcVersion2;
  // Describing is skipped only when the executor was reopened, the IRD still holds its columns and
  // the ODBC version is the one they were described under.
  const odbcResult opened = openRows(*select_, selectReopened_ && irdOfSelect_ && irdOdbc2_ == odbc2);
  // Set after openRows, which clears the flag whenever it describes a result.
  irdOfSelect_ = true;
  irdOdbc2_ = odbc2;
  // One set of parameter values was processed.
  if (ipd().rowsProcessedPtr != nullptr) {
    const std::uint64_t one = 1;  // the client's counter need not be aligned for its type
    std::memcpy(ipd().rowsProcessedPtr, &one, sizeof one);
  }
  return opened;
}

tqappfile* odbcStmt::classLibrary() const {
  sqlSession* session = connection().session;
  return session != nullptr && session->context != nullptr && session->context->dataFile
             ? session->context->dataFile->library()
             : nullptr;
}

errnum odbcStmt::withLatchedError(errnum answered) {
  // Taken even when the step's own error wins, so nothing stays latched. With 0 answered and 8802
  // latched the outcome is 8802; with fetchNoMore and nothing latched it stays fetchNoMore.
  const errnum latched = takePendingError(stContextError);
  return answered != 0 && answered != fetchNoMore ? answered : (latched != 0 ? latched : answered);
}

errnum odbcStmt::readySelect(const sqlSelectNode& select, tqappfile* library, std::string& unreadableClass) {
  // Only the conditions of a plain SELECT take parameter values (a grouped one is
  // built anew each time); the rest of a kept executor was resolved against the same
  // library (its classes stay registered as they are while the connection lasts), so
  // it is what a new build would make.
  selectReopened_ = false;
  if (select_ != nullptr && selectLibrary_ == library && select_->reusable()) {
    const errnum e = select_->reopen(select, params_.get(), &unreadableClass);
    // An executor that failed to reopen is not tried again: the next execution finds select_ null
    // and builds a new one.
    if (e != 0) select_.reset();
    selectReopened_ = e == 0;
    return e;
  }
  select_.reset();
  std::unique_ptr<sqlStatement> built;
  if (const errnum e = sqlStatement::prepare(select, library, params_.get(), built, &unreadableClass); e != 0)
    return e;
  // Stored only after a successful build, so on an error select_ stays null and the value of
  // selectLibrary_ is not consulted.
  select_ = std::move(built);
  selectLibrary_ = library;
  return 0;
}

odbcResult odbcStmt::openResult(std::unique_ptr<sqlResultSet> result) {
  ownRows_ = std::move(result);
  return openRows(*ownRows_);
}

odbcResult odbcStmt::openRows(sqlResultSet& result, bool described) {
  executor_ = &result;
  rowCurrent_ = false;
  fatalFetch_ = false;
  rowNumber = 0;
  // The count test also catches an IRD whose records no longer fit the result: with 3 records for
  // 4 columns it is described again even if the caller passed true.
  if (!described || ird().count() != std::min<int>(result.columnCount(), descRecordLimit)) {
    irdOfSelect_ = false;
    describeResult();
  }
  getDataPosition_.assign(static_cast<std::size_t>(executor_->columnCount()), 0);
  // Not known: clients stop fetching on 0.
  rowCount = -1;
  cursorOpen_ = true;
  return odbcResult::success;
}

void odbcStmt::openCatalogResult(std::unique_ptr<sqlResultSet> result, std::int64_t rows) {
  reset();
  // reset leaves this flag alone, so it is cleared separately.
  executedDirect_ = false;
  (void)openResult(std::move(result));
  catalogResult_ = true;
  described_ = true;
  rowNumber = 0;
  // Has to follow openResult, since openRows sets the count to -1.
  rowCount = rows;
}

void odbcStmt::closeCursor() noexcept {
  if (!cursorOpen_) return;
  rowNumber = 0;
  rowCount = 0;
  cursorOpen_ = false;
  // A prepared SELECT's executor stays for the next execution.
  executor_ = nullptr;
  ownRows_.reset();
  rowCurrent_ = false;
  catalogResult_ = false;
  if (executedDirect_) {
    // Cleared first because reset does not touch it; reset then drops the parse tree, so the
    // statement must be prepared again.
    executedDirect_ = false;
    reset();
  }
}

void odbcStmt::reset() noexcept {
  executor_ = nullptr;
  ownRows_.reset();
  select_.reset();
  selectLibrary_ = nullptr;
  rowCurrent_ = false;
  cursorOpen_ = false;
  // Emptying the IRD and clearing irdOfSelect_ belong together: the flag would otherwise vouch for
  // records that are gone.
  ird().setCount(0);
  irdOfSelect_ = false;
  paramCount_ = 0;
  params_.reset();
  dataAtExec_ = dataAtExecState{};
  needData = false;
  parseTree_.reset();
  catalogResult_ = false;
  described_ = false;
}

odbcResult odbcStmt::freeStmt(std::uint16_t option) noexcept {
  constexpr std::uint16_t optionClose = 0;        // SQL_CLOSE
  constexpr std::uint16_t optionUnbind = 2;       // SQL_UNBIND
  constexpr std::uint16_t optionResetParams = 3;  // SQL_RESET_PARAMS
  switch (option) {
    case optionClose:
      closeCursor();
      break;
    case optionUnbind:
      unbindColumns();
      break;
    case optionResetParams:
      // The marker count stays, so a prepared statement with markers fails execute with "07002"
      // until its parameters are bound again.
      currentApd().setCount(0);
      ipd().setCount(0);
      break;
    default:
      break;
  }
  return odbcResult::success;
}

// ---------------------------------------------------------------------------------
// Cursor names

const shortstr& odbcStmt::cursorName() {
  // Made on the first request and then kept. A handle at address 4096 gets "SQL_CUR4096".
  if (cursorName_.length() == 0) {
    // The handle's full value: every live statement has a name of its own.
    const std::string name = std::string(reservedCursorPrefix2) +
                             std::to_string(reinterpret_cast<std::intptr_t>(this));
    cursorName_.assignCString(name.c_str(), csAnsi);
  }
  return cursorName_;
}

odbcResult odbcStmt::setCursorName(std::string_view name) {
  if (name.empty()) {
    cursorName_.assignCString("", csAnsi);
    return odbcResult::success;
  }
  // A name of 128 characters passes and one of 129 does not. Refusing the reserved prefixes keeps
  // set names from colliding with the ones cursorName makes.
  if (name.size() > cursorNameLimit || name.starts_with(reservedCursorPrefix1) ||
      name.starts_with(reservedCursorPrefix2)) {
    postDiag("34000", drivertext::badCursorName, nativeException);
    return odbcResult::error;
  }
  shortstr candidate(cursorNameCapacity, name.data(), static_cast<int>(name.size()), csAnsi);
  for (const auto& other : connection().statements()) {
    // Skipping this statement lets it set the name it already has.
    if (other.get() == this) continue;
    if (other->cursorName_.length() != 0 && other->cursorName_.compare(candidate) == 0) {
      postDiag("3C000", drivertext::duplicateCursorName, nativeException);
      return odbcResult::error;
    }
  }
  // Reached only when no other statement has the name, so a refused name leaves the previous one
  // in place.
  cursorName_ = candidate;
  return odbcResult::success;
}
