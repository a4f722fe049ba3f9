// The context layer end to end: a data file made by mkdatafile, the engine started,
// the channel and the file opened, the classes defined as groups, names resolved,
// field values of several types read, a masked field unreachable by every path, the
// pending-error hand-over, and repeated engine start and stop.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/base/datetime.h"
#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/context/fieldaccess.h"
#include "engine/context/tests/contexttest.h"
#include "engine/store/crb.h"
#include "engine/store/fmtdef.h"

namespace {

using ctxtest::text;

std::int32_t intOf(fval& v) {
  bool ok = false;
  return v.toInteger(ok);
}
std::string textOf(fval& v) {
  shortstr s(255, csAnsi);
  v.toText(s);
  s.convertCharset(csAnsi);
  return std::string(reinterpret_cast<const char*>(s.data()), static_cast<std::size_t>(s.length()));
}
double numberOf(fval& v) {
  double d = 0;
  int decimals = 0;
  bool ok = false;
  v.getNumber(d, decimals, ok);
  return d;
}
bool boolOf(fval& v) {
  bool ok = false;
  return v.getBoolean(ok) == boolTrue;
}

class integration : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = ctxtest::makeSchoolFile(scratch_.path());
    ASSERT_FALSE(file_.empty()) << "mkdatafile failed";
  }
  ctxtest::scratchFolder scratch_;
  std::string file_;
};

// Opens the school file through the channel and defines its classes for `library`.
dmfileref* openSchool(const std::string& folder, tqappfile* library) {
  dmfileref* ref = nullptr;
  const std::string withSlash = folder + "/";
  EXPECT_EQ(curOpenDataFile(ref, "school.df1", withSlash.c_str(), {}, nullptr), 0);
  if (ref == nullptr) return nullptr;
  EXPECT_EQ(ctxtest::defineClassGroups(library, ref), 3);
  return ref;
}

// The school file opened under a connection of the library SCHOOL with mask 1 and its
// classes defined; the connection lasts for the object's life. `ref` is null where the
// open failed; the test closes the file, or the engine stop does with the channel.
struct openedSchool {
  explicit openedSchool(const std::string& folder) : ref(openSchool(folder, &library)) {
    scope.owner = &library;
  }
  tqappfileStd library{text("SCHOOL")};
  ctxtest::connection conn{&library, 1};
  dmfileref* ref;
  frefscope scope;
};

TEST_F(integration, ResolvesNamesAndReadsFieldsOfADataFileMadeByTheTools) {
  ctxtest::startedEngine engine;
  ASSERT_EQ(engineStartError(), 0);
  ASSERT_NE(currentChannel(), nullptr);
  ASSERT_NE(currentContext(), nullptr);

  openedSchool school(scratch_.path());
  ASSERT_NE(school.ref, nullptr);

  // "CLASS.FIELD", "VELUN.CLASS.FIELD" and a bare field name through the connection.
  fref nachname;
  ASSERT_TRUE(curResolveFieldName(school.scope, text("SCHUELER.NACHNAME"), nachname));
  EXPECT_EQ(nachname.rawNumber(), 2);
  const std::int32_t schueler = nachname.rawGroup();
  fref qualified;
  ASSERT_TRUE(curResolveFieldName(school.scope, text("VELUN.SCHUELER.NACHNAME"), qualified));
  EXPECT_EQ(qualified.rawGroup(), schueler);
  EXPECT_EQ(qualified.rawNumber(), 2);
  fref bare;
  ASSERT_TRUE(curResolveFieldName(school.scope, text("stunden"), bare));
  EXPECT_EQ(bare.rawNumber(), 2);
  EXPECT_NE(bare.rawGroup(), schueler);
  fref none;
  EXPECT_FALSE(curResolveFieldName(school.scope, text("SCHUELER.NIX"), none));
  EXPECT_EQ(none.rawGroup(), 0);

  // "#7D3" through the general resolver (no connection library in the scope).
  frefscope plain;
  fref hash;
  ASSERT_TRUE(curResolve(plain, text("#7D3"), hash));
  EXPECT_EQ(hash.rawGroup(), 104);
  EXPECT_EQ(hash.rawNumber(), 7);

  // Field values of several types of the record with sequence number 1, then 2.
  std::uint32_t found = 0;
  ASSERT_EQ(seekSequence(*currentContext(), nachname, 1, false, found), 0);
  EXPECT_EQ(found, 1u);
  auto field = [&](int n) {
    fref r;
    r.scope = school.scope;
    r.setDirect(schueler, static_cast<std::int16_t>(n));
    return r;
  };
  fval v;
  curGetFieldValue(field(1), 127, noSubtype, v);
  EXPECT_EQ(v.type(), ftInteger);
  EXPECT_EQ(intOf(v), 1);
  curGetFieldValue(field(2), 127, noSubtype, v);
  EXPECT_EQ(v.type(), ftChar);
  EXPECT_EQ(textOf(v), "Meier");
  curGetFieldValue(field(3), 127, noSubtype, v);
  EXPECT_EQ(v.type(), ftDate);
  daterec d;
  bool ok = false;
  v.getDate(d, noSubtype, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(d.year, 2011);
  EXPECT_EQ(d.month, 4);
  EXPECT_EQ(d.day, 3);
  curGetFieldValue(field(4), 127, noSubtype, v);
  EXPECT_EQ(v.type(), ftNumber);
  EXPECT_DOUBLE_EQ(numberOf(v), 2.5);
  curGetFieldValue(field(5), 127, noSubtype, v);
  EXPECT_EQ(v.type(), ftBoolean);
  EXPECT_TRUE(boolOf(v));

  ASSERT_EQ(seekSequence(*currentContext(), nachname, 2, false, found), 0);
  curGetFieldValue(field(2), 127, noSubtype, v);
  EXPECT_EQ(textOf(v), "Huber");
  curGetFieldValue(field(5), 127, noSubtype, v);
  EXPECT_FALSE(boolOf(v));
  // A number read as text, through the asked type.
  curGetFieldValue(field(4), ftChar, 0, v);
  EXPECT_EQ(v.type(), ftChar);

  // Past the last record: 23 (not found), and with "or next" too.
  EXPECT_EQ(seekSequence(*currentContext(), nachname, 9, true, found), stNotFound);

  // The # variables keep a value written through one display form.
  fval seven;
  seven.setNumber(3.14159, 5);
  curPutFieldValue(hash, seven);
  curGetFieldValue(hash, 127, noSubtype, v);
  EXPECT_EQ(v.type(), ftNumber);
  EXPECT_EQ(v.subtype(), 3);

  curCloseDataFile(school.ref);
}

TEST_F(integration, AMaskedFieldIsUnreachableByEveryPath) {
  ctxtest::startedEngine engine;
  openedSchool school(scratch_.path());
  ASSERT_NE(school.ref, nullptr);

  fref r;
  for (const char* name : {"GEHEIM", "SCHUELER.GEHEIM", "VELUN.SCHUELER.GEHEIM", "geheim"}) {
    EXPECT_FALSE(curResolveFieldName(school.scope, text(name), r)) << name;
    EXPECT_FALSE(currentChannel()->resolveName(school.scope, text(name), r, false)) << name;
  }
  // The hidden class: neither by name nor through its fields.
  std::int32_t kind = 0;
  EXPECT_FALSE(curFindClassKind(school.scope, text("VERSTECKT"), kind));
  EXPECT_FALSE(curResolveFieldName(school.scope, text("VERSTECKT.CODE"), r));
  EXPECT_FALSE(curResolveFieldName(school.scope, text("CODE"), r));
  // The next-match search skips it as well.
  fref next;
  EXPECT_FALSE(curResolveNextConnection(school.scope, text("GEHEIM"), next, false));
  ASSERT_TRUE(curResolveNextConnection(school.scope, text("G"), next, true));
  EXPECT_EQ(next.rawNumber(), 3);  // GEBOREN, never GEHEIM
  EXPECT_FALSE(curResolveNextConnection(school.scope, text("G"), next, true));

  // Field access by a direct reference: empty, never written, no value slot.
  fref visible;
  ASSERT_TRUE(curResolveFieldName(school.scope, text("SCHUELER.NR"), visible));
  std::uint32_t found = 0;
  ASSERT_EQ(seekSequence(*currentContext(), visible, 1, false, found), 0);
  fref hidden;
  hidden.scope = school.scope;
  hidden.setDirect(visible.rawGroup(), 6);
  fval v;
  curGetFieldValue(hidden, 127, noSubtype, v);
  EXPECT_EQ(v.type(), ftChar);
  EXPECT_EQ(v.dataLength(), 0);
  EXPECT_EQ(curFieldValuePointer(hidden, false), nullptr);
  fval put;
  put.setString(text("leak"));
  curPutFieldValue(hidden, put);
  ftyp t;
  shortstr cls(255, csNative);
  getFieldType(*currentContext(), hidden, t, cls);
  EXPECT_EQ(t.type, 0);
  EXPECT_FALSE(currentChannel()->refExists(hidden));

  // The same field is there for a mask that meets its bits.
  currentConnection().makeCurrent(currentConnection().connectionLibrary(), 3);
  EXPECT_TRUE(curResolveFieldName(school.scope, text("SCHUELER.GEHEIM"), r));
  curGetFieldValue(hidden, 127, noSubtype, v);
  EXPECT_EQ(textOf(v), "geheim1");
  curCloseDataFile(school.ref);
}

TEST(pendingErrors, MappingTable) {
  ctxtest::scratchFolder scratch;
  ctxtest::startedEngine engine;
  struct row {
    errnum code;
    errnum latched;  // put in the default context first
    errnum answer;
  } const table[] = {
      {0, 0, 0},           {1, 0, 0},          {21, 0, 0},          {22, 0, 0},
      {23, 0, 0},          {3, 0, 3},          {1593, 0, 1593},     {1028, 0, 1028},
      {1231, 0, 1231},     {1279, 0, 1279},    {1280, 0, 1280},     {1202, 0, 1202},
      {25, 0, errCurrentText}, {27, 0, 0},     {27, 1279, 1279},    {27, 22, 0},
      {27, 25, errCurrentText}, {27, 1010, 1010},
  };
  taskctx* tc = currentTaskContext();
  ASSERT_NE(tc, nullptr);
  ASSERT_NE(tc->defaultContext, nullptr);
  for (const row& r : table) {
    tc->defaultContext->clearError();
    if (r.latched != 0) tc->defaultContext->setError(r.latched);
    EXPECT_EQ(takePendingError(r.code), r.answer) << r.code << " with " << r.latched;
    if (r.code != 0) {
      EXPECT_EQ(tc->defaultContext->error(), 0) << r.code;
    }
  }
  // The text of an unexpected small code names it.
  takePendingError(25).ignore();
  shortstr expected(255, csAnsi);
  errorTextWith(errDataManager, {"25"}, csNeutral, expected);
  EXPECT_EQ(currentErrorText().compare(expected), 0);
  EXPECT_NE(currentErrorText().findCString("25", csAnsi), 0);
}

TEST_F(integration, ThreeEngineStartsAndStopsAreClean) {
  for (int cycle = 0; cycle < 3; ++cycle) {
    ctxtest::startedEngine engine;
    ASSERT_EQ(engineStartError(), 0) << cycle;
    ASSERT_NE(currentChannel(), nullptr);
    openedSchool school(scratch_.path());
    ASSERT_NE(school.ref, nullptr);
    fref r;
    ASSERT_TRUE(curResolveFieldName(school.scope, text("SCHUELER.NACHNAME"), r));
    std::uint32_t found = 0;
    ASSERT_EQ(seekSequence(*currentContext(), r, 3, false, found), 0);
    fval v;
    curGetFieldValue(r, 127, noSubtype, v);
    EXPECT_EQ(textOf(v), "Winter");
    // The file stays open: the engine stop closes it with the channel.
  }
  EXPECT_EQ(currentChannel(), nullptr);
  EXPECT_EQ(dmRoot(), nullptr);
}

TEST(engineStartFailure, IsRecordedAndTheChannelStaysClosed) {
  ctxtest::scratchFolder scratch;
  // The start is made to fail by a channel opener that refuses.
  struct refusing final : engineChannel {
    errnum openChannel() override { return errOutOfMemory; }
    void closeChannel() noexcept override {}
  } opener;
  installStoreServices();
  installContextServices();
  std::unique_ptr<taskinst> main = taskinst::makeMain();
  engineChannel* before = installEngineChannel(&opener);
  engineStart();
  EXPECT_EQ(engineStartError(), errOutOfMemory);
  EXPECT_EQ(currentChannel(), nullptr);
  // Every later entry answers with the start's error, never through a null channel.
  shortstr expected(255, csAnsi);
  errorText(errOutOfMemory, nullptr, expected);
  frefscope scope;
  fref out;
  try {
    (void)curResolve(scope, text("#1"), out);
    ADD_FAILURE() << "no error";
  } catch (const VLODBCexception& e) {
    EXPECT_EQ(e.message().compare(expected), 0);
  }
  dmfileref* ref = nullptr;
  EXPECT_THROW(curOpenDataFile(ref, "x.df1", nullptr, {.readOnly = true}, nullptr).ignore(),
               VLODBCexception);
  EXPECT_EQ(curEnterInstanceContext(), errOutOfMemory);
  engineStop();
  installEngineChannel(before);
  main.reset();
  uninstallContextServices();
}

}  // namespace
