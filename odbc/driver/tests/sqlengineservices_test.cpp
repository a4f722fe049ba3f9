// What the engine asks of the SQL engine, answered by the driver: SYS(130..139) and
// SERVER evaluated as calculations in a connected session, SQL-text parameters
// compiled and printed back by the engine's parameter compiler and printer, the
// container of a session's classes, and the stub error while no SQL engine is
// installed.
#include <memory>
#include <string>
#include <vector>

#include "engine/context/classcache.h"
#include "engine/context/curcontext.h"
#include "engine/base/fval.h"
#include "engine/base/memory.h"
#include "engine/base/sqlengineservices.h"
#include "engine/base/sqlscript.h"
#include "engine/calc/calcparamcompile.h"
#include "engine/calc/calcparamprint.h"
#include "engine/calc/calctokens.h"
#include "odbc/driver/odbcconn.h"
#include "odbc/driver/sqlengineservices.h"
#include "odbc/driver/sqlscript.h"
#include "odbc/driver/sqlsession.h"
#include "odbc/driver/tests/drivertest.h"

using drivertest::firstDiag;
using drivertest::sampleFiles;

namespace {

// Reinterprets the string's own storage without copying it, so the pointer is good only while the
// string lives unchanged. Callers pass a named string or a parameter that outlives the compile
// call.
const std::uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Both prefixes are completed with the name of the service that was called. The first is for a
// service that is installed but whose module the driver lacks, the second for a call made while no
// services are installed at all.
const std::string stubPrefix = "VELUN ODBC Driver - unexpected call to stub ";
const std::string noLayerPrefix = "Unexpected error - no engine layer for ";

// The message of the driver exception f raises; "(nothing raised)" when it returns.
template <typename F>
std::string raisedBy(F f) {
  // Only the driver's own exception type is turned into text. An exception of another type leaves
  // this function and fails the test, so it cannot pass for an expected message.
  try {
    f();
  } catch (const VLODBCexception& e) {
    return e.message().str();
  }
  return "(nothing raised)";
}

// A connection to the sample school data file for the test's life.
class SqlEngineServices : public drivertest::driverTest {
 protected:
  void SetUp() override {
    driverTest::SetUp();
    // A fatal failure in the base set-up only returns from that function, so it has to be asked
    // for here. Without the check, connect would run on a fixture that was not fully set up.
    if (HasFatalFailure()) return;
    connect(sampleFiles::get().school());
  }

  // The connection's session (the current one after the connect).
  static sqlSession& session() { return *sqlSessions::currentSession(); }

  // A calculation compiled from text and evaluated, as a command evaluates its
  // parameters.
  static void evaluate(const std::string& text, fval& out) {
    // The same scope serves the compilation only; the evaluation below works from the compiled
    // token bytes.
    const frefscope scope;
    std::vector<std::uint8_t> tokens;
    std::int32_t errorStart = -1, errorEnd = -1;
    // ASSERT_EQ needs a function returning void, which is why the result comes back through out.
    // On a compile error the function returns here with out untouched, and the calling test goes
    // on to its own checks.
    ASSERT_EQ(curCompileParam(scope, pkCalculation, bytesOf(text), static_cast<std::int32_t>(text.size()), csNative,
                              tokens, errorStart, errorEnd),
              0)
        << text;
    curEvaluateParameter(pkCalculation, tokens.data(), static_cast<std::int32_t>(tokens.size()), 0, 0, out);
  }
  static std::string textOf(fval& v) {
    shortstr t;
    v.toText(t);
    return t.str();
  }
  static double numberOf(fval& v) {
    // The start value -1 is no number that these tests expect. A failed conversion is recorded by
    // the check on ok, but the function still returns d, so the caller's comparison runs as well.
    double d = -1;
    int decimals = 0;
    bool ok = false;
    v.getNumber(d, decimals, ok);
    EXPECT_TRUE(ok);
    return d;
  }
};

TEST_F(SqlEngineServices, TheDriversLoadInstallsItsObject) {
  // Nothing in this test installs the services, so finding this very object shows that it was put
  // in place before the test body ran. The comparison is by address, not by behaviour.
  EXPECT_EQ(installedSqlEngine(), &sqlEngine::service());
}

TEST_F(SqlEngineServices, SessionInformationThroughTheCalculationFunction) {
  // session() dereferences the current session without a check, so a missing one has to stop the
  // test here.
  ASSERT_NE(sqlSessions::currentSession(), nullptr);
  sqlSession& s = session();
  const std::string name = s.name.str();
  // With start position 0, rfind can match only at the very beginning, which makes this a test for
  // the prefix. The rest of the name varies and is therefore read from the session instead of
  // being written into the table.
  ASSERT_EQ(name.rfind("CHAN_", 0), 0u) << name;
  // These two values are what the table expects back: the counter 17 through sys(135), and the
  // first busy flag alone as state 3 through sys(133). Values other than 0 show that the functions
  // read this session and do not return a default.
  s.counters[1] = 17;
  s.busyFlags[0] = 1;
  struct Case {
    int code;
    bool text;
    std::string expectText;
    double expectNumber;
  };
  // Codes 136 and 137 both give the session's name. For the other text codes the expected text is
  // empty, and for the remaining number codes 0. The member not used by a row, text or number, is
  // just a filler.
  const Case cases[] = {
      {130, true, "", 0},   {131, false, "", 0}, {132, true, "", 0},   {133, false, "", 3},
      {134, false, "", 0},  {135, false, "", 17}, {136, true, name, 0}, {137, true, name, 0},
      {138, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    cachedfval v;
    evaluate("sys(" + std::to_string(c.code) + ")", v);
    // The type is checked apart from the value, because a number could also be read as text and
    // the wrong type would go unnoticed.
    if (c.text) {
      EXPECT_EQ(v.type(), ftChar);
      EXPECT_EQ(textOf(v), c.expectText);
    } else {
      EXPECT_EQ(v.type(), ftNumber);
      EXPECT_EQ(numberOf(v), c.expectNumber);
    }
  }
  // Code 139 stands outside the table because it gives an integer, not a general number. Just its
  // type is checked, not its value.
  cachedfval last;
  evaluate("sys(139)", last);
  EXPECT_EQ(last.type(), ftInteger);
  // The state follows the busy flags: the second alone gives 1, none 0.
  s.busyFlags[0] = 0;
  s.busyFlags[1] = 1;
  // The same value object takes both results below, so the second evaluation must replace the 1
  // left by the first.
  cachedfval state;
  evaluate("sys(133)", state);
  EXPECT_EQ(numberOf(state), 1);
  s.busyFlags[1] = 0;
  evaluate("sys(133)", state);
  EXPECT_EQ(numberOf(state), 0);
  // Each evaluation above ran against the session; whatever it activated must be released again by
  // the time it returns.
  EXPECT_EQ(sqlSessions::activeSession(), nullptr) << "no session stays active";
}

TEST_F(SqlEngineServices, ServerFunctionThroughTheCalculationFunction) {
  // A keyword (also inside a longer word) gives an empty text: no context of this
  // driver carries module information.
  for (const char* keyword : {"path", "CONNECT", "myfilename", "dam", "xpathy"}) {
    SCOPED_TRACE(keyword);
    cachedfval v;
    // The keyword becomes a quoted text constant inside the calculation, for example
    // server('path').
    evaluate(std::string("server('") + keyword + "')", v);
    EXPECT_EQ(v.type(), ftChar);
    EXPECT_EQ(textOf(v), "");
  }
  // No keyword: the text would go to an external data-access module, which the
  // driver does not carry.
  EXPECT_EQ(raisedBy([] {
              cachedfval v;
              evaluate("server('select 1')", v);
            }),
            stubPrefix + "damModule::server");
  EXPECT_EQ(sqlSessions::activeSession(), nullptr);
  // Without a current session there is no data-access context: an empty text.
  sqlSession* const before = sqlSessions::currentSession();
  // The next text has no keyword either, like the one that raised the stub error above. The
  // difference in outcome therefore comes from the missing session alone.
  sqlSessions::makeCurrent(nullptr);
  cachedfval v;
  evaluate("server('nothing known')", v);
  EXPECT_EQ(v.type(), ftChar);
  EXPECT_EQ(textOf(v), "");
  // The saved session is put back before currentSession() is dereferenced in the next line, which
  // would otherwise go through a null pointer. Clearing the active mark then leaves the state that
  // was checked before the switch.
  sqlSessions::makeCurrent(before);
  sqlSessions::currentSession()->setActive(false);
}

TEST_F(SqlEngineServices, SqlTextParametersCompileAndPrintBack) {
  const frefscope scope;
  struct Case {
    const char* text;
    const char* printed;
  };
  // The printed text equals the source except for the macro in angle brackets: its arguments are
  // stored as a list and printed with blanks, so "#1,#2" comes back as "#1 #2".
  const Case cases[] = {
      {"SELECT NR FROM SCHUELER", "SELECT NR FROM SCHUELER"},
      {"SELECT [1+2] FROM T WHERE a < b", "SELECT [1+2] FROM T WHERE a < b"},
      {"WHERE N = 'x[len(#S1)]z'", "WHERE N = 'x[len(#S1)]z'"},
      {"a [[b", "a [[b"},
      {"SELECT selectnames(#1,#2) FROM T", "SELECT selectnames(#1,#2) FROM T"},
      {"SELECT <selectnames #1,#2> FROM T", "SELECT <selectnames #1 #2> FROM T"},
      {"x = @[#1]", "x = @[#1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    std::vector<std::uint8_t> data;
    std::int32_t errorStart = -1, errorEnd = -1;
    ASSERT_EQ(curCompileParam(scope, sqlScriptKind, bytesOf(text), static_cast<std::int32_t>(text.size()), csNative,
                              data, errorStart, errorEnd),
              0)
        << errorStart << ".." << errorEnd;
    // The same chunks as the script compiler makes.
    std::vector<std::uint8_t> direct;
    // The end is passed by reference and can be changed by the compiler, so it needs a variable of
    // its own. The null argument after it means that no stop characters end the text early.
    std::int32_t end = static_cast<std::int32_t>(text.size());
    ASSERT_EQ(sqlScriptText::compile(scope, bytesOf(text), 0, end, nullptr, errorStart, errorEnd, direct), 0);
    // Compiling by parameter kind must add nothing around the script, or stored parameters and
    // directly compiled scripts would no longer be interchangeable.
    EXPECT_EQ(data, direct);
    memhandle printed;
    curPrintByKind(scope, sqlScriptKind, data.data(), static_cast<std::int32_t>(data.size()), printed);
    shortstr back;
    ASSERT_TRUE(printed.toShortString(back, csAnsi));
    EXPECT_EQ(back.str(), c.printed);
    // Measuring covers the data without running past it.
    const methodText map =
        textPrinter::measureByKind(scope, sqlScriptKind, data.data(), static_cast<std::int32_t>(data.size()));
    // The map is four bytes longer than the data, but the position must stop at the data's end.
    // For "SELECT NR FROM SCHUELER" the script is one chunk of 3 + 23 = 26 bytes, so the map has
    // 30 bytes and the position is 26.
    EXPECT_EQ(map.bytes().size(), data.size() + 4);
    EXPECT_EQ(map.position(), static_cast<std::int32_t>(data.size()));
  }
}

TEST_F(SqlEngineServices, SqlTextParameterErrorsKeepTheirRange) {
  const frefscope scope;
  struct Case {
    const char* text;
    errnum error;
    std::int32_t start;
    std::int32_t end;
  };
  // Ranges are offsets into the source with the end excluded. In the first row the open quote
  // stands at 10 and the text ends at 14. In the last row the range begins at the function's name
  // at 7, not at its parenthesis.
  const Case cases[] = {
      {"WHERE N = 'abc", scriptErrQuote, 10, 14},
      {"SELECT [1+2 FROM T", scriptErrBracket, 7, 18},
      {"SELECT selectnames( FROM T", scriptErrCloseMissing, 7, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    // The vector starts with content so that the check for emptiness below proves that a failed
    // compile clears it.
    std::vector<std::uint8_t> data{1, 2, 3};
    std::int32_t errorStart = -1, errorEnd = -1;
    EXPECT_EQ(curCompileParam(scope, sqlScriptKind, bytesOf(text), static_cast<std::int32_t>(text.size()), csNative,
                              data, errorStart, errorEnd),
              c.error);
    EXPECT_EQ(errorStart, c.start);
    EXPECT_EQ(errorEnd, c.end);
    EXPECT_TRUE(data.empty()) << "nothing half-compiled is kept";
  }
}

TEST_F(SqlEngineServices, DamagedScriptsPrintOnlyWhatFits) {
  const frefscope scope;
  // A literal chunk, then a chunk whose length runs past the data.
  const std::vector<std::uint8_t> data{35, 0, 2, 'a', 'b', 35, 0x7f, 0xff, 'c'};
  memhandle printed;
  curPrintByKind(scope, sqlScriptKind, data.data(), static_cast<std::int32_t>(data.size()), printed);
  shortstr back;
  ASSERT_TRUE(printed.toShortString(back, csAnsi));
  EXPECT_EQ(back.str(), "ab");
  // The end goes in as 9, the size of the data, and comes back as 5, the offset where the damaged
  // chunk begins.
  std::int32_t end = static_cast<std::int32_t>(data.size());
  methodText out;
  sqlScript::columnNameList(false, scope, data.data(), 0, end, out);
  EXPECT_EQ(end, 5) << "stops at the chunk that does not fit";
  const methodText map =
      textPrinter::measureByKind(scope, sqlScriptKind, data.data(), static_cast<std::int32_t>(data.size()));
  // The map's size follows from the data's size, here 9 + 4 = 13, even though the walk cannot
  // cover the damaged chunk.
  EXPECT_EQ(map.bytes().size(), data.size() + 4);
}

TEST_F(SqlEngineServices, OpenSessionClassesRegistersTheFileClasses) {
  const std::string folder = sampleFiles::get().folder() + "/";
  dmfileref* ref = nullptr;
  ASSERT_EQ(curOpenDataFile(ref, "school.df1", folder.c_str(),
                            {.multiUser = true, .readOnly = true}, nullptr),
            0);
  ASSERT_NE(ref, nullptr);
  sessionClasses classes;
  ASSERT_EQ(openSessionClasses(*ref, classes), 0);
  ASSERT_NE(classes.library, nullptr);
  EXPECT_EQ(classes.classCount, 4);
  frefscope scope;
  // Names are looked up in the scope's owner, so it must be set before the loop. The scope gets a
  // plain pointer and the library stays owned by classes.
  scope.owner = classes.library.get();
  // The classes are the library's groups, in slot order.
  const char* names[] = {"KLASSEN", "SCHUELER", "FAECHER", "NOTEN"};
  // Groups count from 1 but the array from 0, so group 1 is compared with names[0].
  for (std::int32_t kind = 1; kind <= 4; ++kind) {
    shortstr name;
    curGroupName(scope, kind, name);
    EXPECT_EQ(name.str(), names[kind - 1]);
  }
  // The classes were made from the open file, so they are removed before the file is closed.
  sqlEngine::removeSessionClasses(classes);
  EXPECT_EQ(classes.library, nullptr);
  EXPECT_EQ(classes.classCount, 0);
  curCloseDataFile(ref);
}

TEST_F(SqlEngineServices, WithoutTheSqlEngineEachServiceRaisesTheStubError) {
  // This stands first so that every call below runs with null services. The connection was made
  // earlier, in SetUp, while they were still installed.
  scopedSqlEngineServices none(nullptr);
  EXPECT_EQ(raisedBy([] {
              cachedfval v;
              evaluate("sys(131)", v);
            }),
            noLayerPrefix + "sqlSessionInfo");
  EXPECT_EQ(raisedBy([] {
              cachedfval v;
              evaluate("server('path')", v);
            }),
            noLayerPrefix + "serverFunction");
  const frefscope scope;
  const std::string text = "SELECT 1";
  std::vector<std::uint8_t> data;
  std::int32_t errorStart = -1, errorEnd = -1;
  // The lambda throws away the error code explicitly, since the call is expected to raise and not
  // to return one.
  EXPECT_EQ(raisedBy([&] {
              curCompileParam(scope, sqlScriptKind, bytesOf(text),
                              static_cast<std::int32_t>(text.size()), csNative, data, errorStart,
                              errorEnd)
                  .ignore();
            }),
            noLayerPrefix + "sqlScript::compile");
  // The script is written by hand because compiling one is just what fails without the engine: tag
  // 35, length 1 and the letter x.
  const std::vector<std::uint8_t> script{35, 0, 1, 'x'};
  EXPECT_EQ(raisedBy([&] {
              memhandle printed;
              curPrintByKind(scope, sqlScriptKind, script.data(), static_cast<std::int32_t>(script.size()), printed);
            }),
            noLayerPrefix + "sqlScript::columnNameList");
  const std::string folder = sampleFiles::get().folder() + "/";
  dmfileref* ref = nullptr;
  // Opening the data file needs no SQL engine and must still succeed; the error comes from asking
  // for its classes.
  ASSERT_EQ(curOpenDataFile(ref, "school.df1", folder.c_str(),
                            {.multiUser = true, .readOnly = true}, nullptr),
            0);
  sessionClasses classes;
  EXPECT_EQ(raisedBy([&] { openSessionClasses(*ref, classes).ignore(); }),
            noLayerPrefix + "openSessionClasses");
  // A raised error must leave the container as empty as it was before the call.
  EXPECT_EQ(classes.library, nullptr);
  curCloseDataFile(ref);
}

}  // namespace
