// The executor with parameter markers: their values come from the statement's
// parameter source and are used as typed constants (never as calculation text); a
// marker without a value is a clear error, not a crash.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "engine/base/driverlock.h"
#include "odbc/driver/odbcconn.h"
#include "odbc/driver/odbchandle.h"
#include "odbc/driver/sqlparams.h"
#include "odbc/driver/sqlsession.h"
#include "odbc/driver/sqlstatement.h"
#include "odbc/driver/tests/drivertest.h"
#include "odbc/sql/sqlfront.h"

using drivertest::sampleFiles;

namespace {

// Values given in the test: a number, a text or null per marker.
struct fakeValue {
  enum class kind { integer, number, text, null, broken } k;
  double number = 0;
  std::string text;
};

class fakeSource final : public sqlParameterSource {
 public:
  explicit fakeSource(std::vector<fakeValue> values) : values_(std::move(values)) {}
  int count() const noexcept override { return static_cast<int>(values_.size()); }
  errnum value(int n, fval& out) const override {
    const fakeValue& v = values_[static_cast<std::size_t>(n - 1)];
    switch (v.k) {
      case fakeValue::kind::integer: out.setInteger(static_cast<std::int32_t>(v.number)); return 0;
      case fakeValue::kind::number: out.setNumber(v.number, floatingDecimals); return 0;
      case fakeValue::kind::text:
        out.setString(shortstr(255, v.text.data(), static_cast<int>(v.text.size()), csNative));
        return 0;
      case fakeValue::kind::null: out.setNull(ftChar, 0); return 0;
      case fakeValue::kind::broken: return brokenValue;
    }
    return 0;
  }
  static constexpr errnum brokenValue = 31151;

 private:
  std::vector<fakeValue> values_;
};

fakeValue integer(int v) { return fakeValue{fakeValue::kind::integer, static_cast<double>(v), {}}; }
fakeValue number(double v) { return fakeValue{fakeValue::kind::number, v, {}}; }
fakeValue text(std::string v) { return fakeValue{fakeValue::kind::text, 0, std::move(v)}; }

class SelectParams : public drivertest::driverTest {
 protected:
  void SetUp() override {
    driverTest::SetUp();
    if (HasFatalFailure()) return;
    connect(sampleFiles::get().school());
  }

  // The statement's rows (first column as text), or the error of its preparation.
  errnum run(const char* statement, const sqlParameterSource* params, std::vector<std::string>& out) {
    out.clear();
    driverLockGuard lock;
    auto* conn = static_cast<odbcConn*>(odbcHandle::live(dbc_, handleKind::connection));
    EXPECT_NE(conn, nullptr);
    conn->makeCurrent();
    sqlPreparedText prepared;
    sqlSyntaxError error;
    EXPECT_EQ(sqlPrepareText(statement, true, prepared, error), 0) << statement;
    if (prepared.tree.empty()) return errUnexpected;
    tqappfile* library = conn->session->context->dataFile->library();
    std::unique_ptr<sqlStatement> executor;
    if (const errnum e = sqlStatement::prepare(*prepared.tree.root()->select, library, params, executor); e != 0) {
      EXPECT_EQ(executor, nullptr);
      return e;
    }
    errnum e = 0;
    while ((e = executor->fetch()) == 0) {
      fval v;
      executor->value(1, v);
      shortstr t(255);
      v.toText(t);
      out.emplace_back(reinterpret_cast<const char*>(t.data()), static_cast<std::size_t>(t.length()));
    }
    EXPECT_EQ(e, fetchNoMore);
    return 0;
  }
};

TEST_F(SelectParams, MarkersTakeTheSourcesValues) {
  struct Case {
    const char* statement;
    std::vector<fakeValue> values;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"SELECT FACH FROM FAECHER WHERE STUNDEN = ?", {integer(4)}, {"D", "M"}},
      {"SELECT FACH FROM FAECHER WHERE ? = STUNDEN", {integer(4)}, {"D", "M"}},
      {"SELECT FACH FROM FAECHER WHERE FACH = ?", {text("MU")}, {"MU"}},
      {"SELECT FACH FROM FAECHER WHERE STUNDEN BETWEEN ? AND ? AND FACH < ?", {number(2.5), integer(4), text("F")},
       {"D", "E"}},
      {"SELECT FACH FROM FAECHER WHERE STUNDEN * 2 = ? + 2", {integer(6)}, {"D", "M"}},
      {"SELECT FACH FROM FAECHER WHERE upper(NAME) = ?", {text("MUSIK")}, {"MU"}},
      // A text value with apostrophes and calculation operators stays one text.
      {"SELECT FACH FROM FAECHER WHERE NAME = ?", {text("x' | 1 | 'y")}, {}},
      {"SELECT FACH FROM FAECHER WHERE upper(NAME) = upper(?)", {text("x')|1|('")}, {}},
      {"SELECT FACH FROM FAECHER WHERE FACH = ?", {fakeValue{fakeValue::kind::null, 0, {}}}, {}},
      // Markers in an outer join's ON and in WHERE take the values in text order
      // (pupil 1 is in 6a, a class of year 6).
      {"SELECT SCHUELER.NACHNAME FROM {oj KLASSEN INNER JOIN SCHUELER ON KLASSEN.KLASSE = "
       "SCHUELER.KLASSE AND SCHUELER.NR = ?} WHERE KLASSEN.STUFE = ?",
       {integer(1), integer(6)},
       {"Otto"}},
      {"SELECT SCHUELER.NACHNAME FROM {oj KLASSEN INNER JOIN SCHUELER ON KLASSEN.KLASSE = "
       "SCHUELER.KLASSE AND SCHUELER.NR = ?} WHERE KLASSEN.STUFE = ?",
       {integer(6), integer(1)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    const fakeSource source(c.values);
    std::vector<std::string> got;
    ASSERT_EQ(run(c.statement, &source, got), 0);
    std::vector<std::string> want = c.rows;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

TEST_F(SelectParams, AMarkerWithoutValueIsAClearError) {
  std::vector<std::string> rows;
  EXPECT_EQ(run("SELECT FACH FROM FAECHER WHERE STUNDEN = ?", nullptr, rows), errParameterMissing);
  const fakeSource one({integer(4)});
  EXPECT_EQ(run("SELECT FACH FROM FAECHER WHERE STUNDEN = ? OR FACH = ?", &one, rows), errParameterMissing);
  EXPECT_EQ(run("SELECT FACH FROM FAECHER WHERE STUNDEN + 1 = ? + ?", &one, rows), errParameterMissing);
  // A value the source cannot give is its error.
  const fakeSource broken({fakeValue{fakeValue::kind::broken, 0, {}}});
  EXPECT_EQ(run("SELECT FACH FROM FAECHER WHERE STUNDEN = ?", &broken, rows), fakeSource::brokenValue);
  // A number that is no number cannot be written into a calculation.
  const fakeSource infinite({number(HUGE_VAL)});
  EXPECT_EQ(run("SELECT FACH FROM FAECHER WHERE STUNDEN + 1 = ?", &infinite, rows), errInvalidScalar);
  // A select item takes no marker.
  EXPECT_EQ(run("SELECT ? FROM FAECHER", &one, rows), errUnknownColumn);
  EXPECT_EQ(run("SELECT STUNDEN + ? FROM FAECHER", &one, rows), errUnknownColumn);
}

}  // namespace
