// Name resolution: # variables, class.field, plain names, the class found last, and
// names printed back from references.
#include <gtest/gtest.h>

#include <initializer_list>

#include "engine/base/errors.h"
#include "engine/context/fieldaccess.h"
#include "engine/context/tests/contexttest.h"
#include "engine/store/lsttype.h"

namespace {

using ctxtest::text;

// Tests the way from a name to a group and field number, and back from a reference to its name and
// type. The tests work through the current channel, with the school library as scope. The channel
// remembers the class of the last hit and tries it first for the next plain name, so results can
// depend on earlier look-ups in the same test. Further tests cover stepping through several
// matches, name completion under an access mask, and malformed input, which must not throw.
class resolution : public ctxtest::schoolFileTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(schoolFileTest::SetUp());
    scope_.owner = &library_;
  }
  bool resolve(const char* name, fref& out) {
    // The last argument is the notation flag, off here; the test of class names passes it itself.
    return currentChannel()->resolveName(scope_, text(name), out, false);
  }
  // A name, whether it resolves, and to which group and number.
  struct nameCase {
    const char* name;
    bool found;
    std::int32_t group;
    std::int16_t number;
  };
  void expectResolved(std::initializer_list<nameCase> table) {
    for (const nameCase& r : table) {
      fref out;
      EXPECT_EQ(resolve(r.name, out), r.found) << r.name;
      // Misses are checked as well: a name that does not resolve must leave group and number at 0.
      EXPECT_EQ(out.rawGroup(), r.group) << r.name;
      EXPECT_EQ(out.rawNumber(), r.number) << r.name;
    }
  }
  frefscope scope_;
};

TEST_F(resolution, HashNames) {
  // Plain numbers stop at 60: number 61 exists but is reached only by its name, #P. A D form gives
  // group 101 plus its decimals, so #7D15 is 116 and #7D16 is refused. Case and surrounding blanks
  // don't matter.
  expectResolved({
      {"#", false, 0, 0},        {"#0", false, 0, 0},     {"#61", false, 0, 0},
      {"#60", true, 100, 60},    {"#1", true, 100, 1},    {"#5F", true, 124, 5},
      {"#7D3", true, 104, 7},    {"#7D0", true, 101, 7},  {"#7D15", true, 116, 7},
      {"#7D16", false, 0, 0},    {"#7X", false, 0, 0},    {"#s1", true, 100, 64},
      {" #P ", true, 100, 61},   {"#???", false, 0, 0},
  });
}

TEST_F(resolution, ClassFieldAndPlainNames) {
  // A dot needs a name on both sides, and a blank inside a name makes it a miss.
  expectResolved({
      {"SCHUELER.NACHNAME", true, 1, 2}, {"schueler.nachname", true, 1, 2},
      {"FACH.NR", true, 2, 3},           {".NAME", false, 0, 0},
      {"SCHUELER.", false, 0, 0},        {"KLASSE.NR", false, 0, 0},
      {"SCHUELER.NIX", false, 0, 0},     {"NACH NAME", false, 0, 0},
      {"", false, 0, 0},                 {"   ", false, 0, 0},
  });
}

// With the notation flag a class name names the class's notation item, which the
// driver does not carry: the stub error, not a quiet "not found". Other names answer
// as without the flag.
TEST_F(resolution, AClassNameWithTheNotationFlagReachesTheClassItemStub) {
  fref out;
  try {
    (void)currentChannel()->resolveName(scope_, text("SCHUELER"), out, true);
    // Reached only when the call returns without throwing.
    ADD_FAILURE() << "no stub raised";
  } catch (const VLODBCexception& e) {
    EXPECT_EQ(e.message().str(), "VELUN ODBC Driver - unexpected call to stub tqiAppfmt::make");
  }
  EXPECT_FALSE(currentChannel()->resolveName(scope_, text("SCHUELER"), out, false));
  EXPECT_TRUE(currentChannel()->resolveName(scope_, text("NACHNAME"), out, true));
  EXPECT_EQ(out.rawNumber(), 2);
  EXPECT_FALSE(currentChannel()->resolveName(scope_, text("NIRGENDS"), out, true));
}

TEST_F(resolution, TheClassFoundLastIsTriedFirst) {
  fref out;
  ASSERT_TRUE(resolve("KURZ", out));  // only in FACH
  EXPECT_EQ(out.rawGroup(), 2);
  // The hit on KURZ sets lastClass to FACH, which is why the plain NR below resolves to class 2.
  // GEBOREN then moves it back to class 1, and the same NR gives class 1. Reordering these calls
  // would change the results.
  EXPECT_EQ(currentChannel()->lastClass, 2);
  ASSERT_TRUE(resolve("NR", out));  // in both: FACH first now
  EXPECT_EQ(out.rawGroup(), 2);
  EXPECT_EQ(out.rawNumber(), 3);
  ASSERT_TRUE(resolve("GEBOREN", out));
  EXPECT_EQ(out.rawGroup(), 1);
  ASSERT_TRUE(resolve("NR", out));
  EXPECT_EQ(out.rawGroup(), 1);
  EXPECT_EQ(out.rawNumber(), 1);
}

TEST_F(resolution, NamesPrintedBackAndTypes) {
  struct row {
    std::int32_t group;
    std::int16_t number;
    bool withClass;
    const char* text;
  } const table[] = {
      {104, 7, false, "#7D3"},  {124, 5, false, "#5F"},          {100, 60, false, "#60"},
      {1, 2, true, "SCHUELER.NACHNAME"}, {1, 2, false, "NACHNAME"}, {1, 0, false, ""},
      {1, 40, false, "#???"},
  };
  for (const row& r : table) {
    fref ref;
    ref.scope = scope_;
    ref.setDirect(r.group, r.number);
    shortstr out(255, csNative);
    currentChannel()->refNameText(ref, r.withClass, false, out);
    // The name is built in the native character set; it must be converted before its bytes are
    // compared with the literals.
    out.convertCharset(csAnsi);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(out.length())),
              r.text);
  }
  fref hash;
  hash.setDirect(104, 7);
  ftyp t;
  shortstr cls(255, csNative);
  currentChannel()->fieldType(hash, t, cls);
  EXPECT_EQ(t.type, ftNumber);
  EXPECT_EQ(t.subtype, 3);
  hash.setDirect(124, 7);
  currentChannel()->fieldType(hash, t, cls);
  // The group decides the subtype: 104 gives 3 decimals, 124 gives 24, whatever the variable's
  // number is.
  EXPECT_EQ(t.subtype, 24);
  fref date;
  date.scope = scope_;
  date.setDirect(1, 3);
  currentChannel()->fieldType(date, t, cls);
  EXPECT_EQ(t.type, ftDate);
  EXPECT_TRUE(currentChannel()->refExists(date));
  date.setDirect(1, 9);
  EXPECT_FALSE(currentChannel()->refExists(date));
}

TEST_F(resolution, NextMatchesAndQualifierPrefix) {
  fref ref;
  // The reference is both input and output: empty, it starts the search, and filled, it makes the
  // search go on after that match. NR occurs in two classes, so the third call fails.
  ASSERT_TRUE(currentChannel()->resolveNext(scope_, text("NR"), ref, false));
  // Which class comes first is left open; the test asks only that the second match is in another
  // one.
  const std::int32_t first = ref.rawGroup();
  ASSERT_TRUE(currentChannel()->resolveNext(scope_, text("NR"), ref, false));
  EXPECT_NE(ref.rawGroup(), first);
  EXPECT_FALSE(currentChannel()->resolveNext(scope_, text("NR"), ref, false));
  fref abbreviated;
  // With the last argument true, the field part may be abbreviated, so "NACH" matches NACHNAME.
  ASSERT_TRUE(currentChannel()->resolveNext(scope_, text("SCHUELER.NACH"), abbreviated, true));
  EXPECT_EQ(abbreviated.rawNumber(), 2);
  struct row {
    const char* in;
    const char* out;
  } const table[] = {{"VELUN.CLIENTS.NAME", "CLIENTS.NAME"},
                     {"velun.CLIENTS.NAME", "CLIENTS.NAME"},
                     {"VELUN.NAME", "VELUN.NAME"},
                     {"CLIENTS.NAME", "CLIENTS.NAME"},
                     {"VELUN.", "VELUN."}};
  for (const row& r : table) {
    shortstr s = text(r.in);
    // The prefix is removed only when a class and a field follow it. "VELUN.NAME" stays whole,
    // since VELUN is then the class part, and "VELUN." has nothing after the dot.
    stripQualifierPrefix(s);
    EXPECT_EQ(s.compareCString(r.out, csAnsi), 0) << r.in;
  }
}

}  // namespace

namespace {

TEST_F(resolution, OddNamesAndReferencesNeverFailHard) {
  // Longer than the 255 characters used for strings in these tests.
  const std::string longName(400, 'A');
  const char* names[] = {"#99999", "#1D", "#1D999", "##", "#%", "SCHUELER..NR", "..", ".",
                         "\x01\x02", "SCHUELER.NR.X", "VELUN.", "VELUN..NR", longName.c_str()};
  for (const char* n : names) {
    fref out;
    // Only the absence of an exception is checked; whether a name resolves is left open.
    EXPECT_NO_THROW((void)resolve(n, out)) << n;
    EXPECT_NO_THROW((void)currentChannel()->resolveFieldName(scope_, text(n), out)) << n;
  }
  const std::int16_t numbers[] = {0, -1, -200, 4, 32767};
  // Zero, negative and very large numbers must be harmless for reading a value, printing a name
  // and asking for a type alike.
  for (std::int16_t n : numbers) {
    fref ref;
    ref.scope = scope_;
    ref.setDirect(1, n);
    fval v;
    EXPECT_NO_THROW(getFieldValue(*currentContext(), ref, 127, noSubtype, v)) << n;
    shortstr s(255, csNative);
    EXPECT_NO_THROW(currentChannel()->refNameText(ref, true, false, s)) << n;
    ftyp t;
    EXPECT_NO_THROW(currentChannel()->fieldType(ref, t, s)) << n;
  }
}

}  // namespace

namespace {

// Copies the list into strings, so the result no longer depends on the list's memory. Lines count
// from 1, and each text comes as a pointer with a length.
std::vector<std::string> listLines(lsttype& list) {
  std::vector<std::string> out;
  for (std::int32_t line = 1; line <= list.linecount(); ++line) {
    const std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    list.linetext(line, data, length);
    out.emplace_back(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  }
  return out;
}

TEST_F(resolution, CompletesNamesAndHidesMaskedFields) {
  errnum e = 0;
  lsttype all(listText, e);
  ASSERT_EQ(e, 0);
  currentChannel()->completeName(all, scope_, text("N"));
  std::vector<std::string> names = listLines(all);
  // Sorted first, so the test does not depend on the order in which completion delivers names.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"FACH.NR", "SCHUELER.NACHNAME", "SCHUELER.NOTE",
                                             "SCHUELER.NR"}));
  // Through the connection with mask 1: GEHEIM and the class VERSTECKT stay hidden.
  ctxtest::connection conn(&library_, 1);
  lsttype some(listText, e);
  // Both GEBOREN and GEHEIM begin with "G", so the single line in the result shows that the mask
  // was applied.
  currentChannel()->completeName(some, scope_, text("G"));
  EXPECT_EQ(listLines(some), (std::vector<std::string>{"SCHUELER.GEBOREN"}));
  lsttype code(listText, e);
  currentChannel()->completeName(code, scope_, text("CO"));
  EXPECT_TRUE(listLines(code).empty());
  // # variables only for a text beginning with '#'.
  currentConnection().makeCurrent(nullptr, currentConnection().connectionAccessMask());
  lsttype hash(listText, e);
  currentChannel()->completeName(hash, scope_, text("#S"));
  const std::vector<std::string> hashNames = listLines(hash);
  for (const char* n : {"#S1", "#S5", "#SEQUENCE"})
    EXPECT_NE(std::find(hashNames.begin(), hashNames.end(), n), hashNames.end()) << n;
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  for (const std::string& n : hashNames) EXPECT_EQ(n.rfind("#S", 0), 0u) << n;
  lsttype none(listText, e);
  currentChannel()->completeName(none, scope_, text("S1"));
  EXPECT_TRUE(listLines(none).empty());
}

}  // namespace
