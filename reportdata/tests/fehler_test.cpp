/*
 * Follows a disk error from its number to the message box and back to the caller. FehlerText shows
 * the box and turns the answer into a code, and OeffneDatei uses that code to open again or to
 * give up. OeffneOderEnde ends the program by an exception where OeffneDatei would return -1.
 * Scripted and non-interactive dialogs take the place of a person, so no test waits for input, and
 * the boxes they record are checked afterwards.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "helpers.h"
#include "reportdata/dialogs.h"
#include "reportdata/mvglobal.h"

using namespace velun::reportdata;
namespace mb = velun::msgbox;

TEST(FehlerText, ShowsTheMessageOfEachListedError) {
  struct Case { int error; const char* text; mb::answer def; };
  for (Case c : {Case{52, "Unerlaubter Dateiname oder Nummer!", mb::answer::cancel},
                 Case{64, "Unerlaubter Dateiname oder Nummer!", mb::answer::cancel},
                 Case{53, "/x/A.DAT: Datei nicht gefunden!", mb::answer::cancel},
                 Case{54, "Dateizugriffsmodus falsch!", mb::answer::cancel},
                 Case{55, "/x/A.DAT: Datei bereits geoeffnet!", mb::answer::cancel},
                 Case{68, "Laufwerk nicht vorhanden!", mb::answer::cancel},
                 Case{70, "Diskette/Datei schreibgeschützt!", mb::answer::cancel},
                 Case{71, "Laufwerk ist nicht bereit!", mb::answer::retry},
                 Case{72, "Datentraegerfehler!", mb::answer::cancel},
                 Case{75, "/x/A.DAT: Pfad/Datei-Zugriffsfehler!\r\nNur zum Lesen gesetzt!", mb::answer::cancel},
                 Case{76, "/x/A.DAT: Pfad nicht gefunden!", mb::answer::cancel}}) {
    ScriptedDialogs d{mb::answer::cancel};
    // The result is 2 for Cancel, 0 for Retry and 3 for an error that has no message.
    EXPECT_EQ(FehlerText(d, c.error, "/x/A.DAT"), 2);
    ASSERT_EQ(d.shown().size(), 1u);
    EXPECT_EQ(d.shown()[0].text, c.text);
    EXPECT_EQ(d.shown()[0].title, "Disk Error");
    EXPECT_EQ(d.shown()[0].buttons, mb::buttons::retryCancel);
    // Among these errors only 71, the drive that is not ready, has Retry as its default button.
    EXPECT_EQ(mb::defaultAnswer(d.shown()[0]), c.def);
  }
  ScriptedDialogs d{mb::answer::retry};
  EXPECT_EQ(FehlerText(d, 71, "p"), 0);
  // Error 71 has used up the only scripted answer. The count of boxes staying at 1 shows that 61
  // opened none.
  EXPECT_EQ(FehlerText(d, 61, "p"), 3);  // disk full: no message
  EXPECT_EQ(d.shown().size(), 1u);
}

namespace {
// Answers Retry once after creating the missing file, as a person would.
class CreateThenRetry : public mb::answerer {
 public:
  explicit CreateThenRetry(std::filesystem::path p) : p_(std::move(p)) {}
  mb::answer show(const mb::message&) override {
    ++shown;
    // The file has to exist before Retry is returned, because OeffneDatei opens again right after
    // the answer. Every box gets Retry, so the loop ends through the successful open.
    rdtest::writeFile(p_, "x");
    return mb::answer::retry;
  }
  int shown = 0;

 private:
  std::filesystem::path p_;
};
}  // namespace

TEST(OeffneDatei, RetryOpensAgainAndCancelGivesMinusOne) {
  rdtest::TempDir dir("reportdata");
  CreateThenRetry retry(dir.path() / "SDZS1.TXT");
  MvGlobal g(retry, dir.path(), dir.path());
  // A result from 1 up is the file number. -1 stands for a cancelled box and 0 for an error
  // without a box, so the test must tell these three apart.
  EXPECT_GE(OeffneDatei(g, dir.path() / "SDZS1.TXT", 2), 1);
  EXPECT_EQ(retry.shown, 1);

  ScriptedDialogs cancel{mb::answer::retry, mb::answer::cancel};
  MvGlobal h(cancel, dir.path(), dir.path());
  EXPECT_EQ(OeffneDatei(h, dir.path() / "MISSING.TXT", 2), -1);
  // The first box is answered with Retry, the file is still missing, and the second box takes the
  // Cancel.
  EXPECT_EQ(cancel.shown().size(), 2u);

  NonInteractiveDialogs none;
  MvGlobal k(none, dir.path(), dir.path());
  EXPECT_EQ(OeffneDatei(k, dir.path() / "MISSING.TXT", 2), -1);  // never retried automatically
  // The same failure that gave -1 above, now as an exception, so the caller has no result to test.
  EXPECT_THROW(OeffneOderEnde(k, dir.path() / "MISSING.TXT", 2), EndProgram);
  EXPECT_EQ(OeffneDatei(k, dir.path() / "Sdzs1.txt", 9), -1);  // bad mode: listed, cancelled
  EXPECT_EQ(none.shown().back().text, "Dateizugriffsmodus falsch!");
  // Takes every number that is still free, so the next open finds none. Numbers already open are
  // passed over, since they cannot be opened twice.
  for (int i = 1; i <= velun::fileio::FileTable::kMaxFiles; ++i)
    if (!k.dateien.isOpen(i)) k.dateien.open(i, dir.path() / "SDZS1.TXT", velun::fileio::OpenMode::Input);
  // Earlier calls on k have left boxes in the list, so only the difference counts.
  size_t boxes = none.shown().size();
  EXPECT_EQ(OeffneDatei(k, dir.path() / "SDZS1.TXT", 2), 0);  // too many files: not listed, no box
  EXPECT_EQ(none.shown().size(), boxes);
}

TEST(OeffneDatenDateien, CreatesTheAlwaysOpenFiles) {
  rdtest::Set s;
  OeffneDatenDateien(s.g);
  EXPECT_TRUE(s.g.dateien.isOpen(s.g.FnrALDATZ));
  EXPECT_TRUE(s.g.dateien.isOpen(s.g.FnrKlaListe));
  EXPECT_TRUE(std::filesystem::exists(s.g.DatenPfad / "BEMPERS.DAT"));
}

TEST(Dialogs, NonInteractiveNeverRetriesAndLogsOneLinePerBox) {
  std::ostringstream log;
  NonInteractiveDialogs d(&log);
  const mb::message retry{.text = "a\r\nb",
                          .title = "Disk Error",
                          .buttons = mb::buttons::retryCancel,
                          .icon = mb::icon::critical,
                          .defaultButton = 0};  // Retry
  // Retry is the default button here and still the answer is Cancel. Taking the default would make
  // an unattended run try the same open for ever.
  EXPECT_EQ(d.show(retry), mb::answer::cancel);
  EXPECT_EQ(d.show({.text = "ok", .title = ""}), mb::answer::ok);
  const mb::message question{.text = "?",
                             .title = "T",
                             .buttons = mb::buttons::yesNo,
                             .icon = mb::icon::question,
                             .defaultButton = 1};  // No
  // Without a Retry the default button decides: index 1 of yes and no is No.
  EXPECT_EQ(d.show(question), mb::answer::no);
  // A line break in the text becomes " / ", which keeps each box on one line, and an empty title
  // is logged as "Meldung".
  EXPECT_EQ(log.str(), "Disk Error: a / b\nMeldung: ok\nT: ?\n");
  EXPECT_EQ(d.shown().size(), 3u);

  ScriptedDialogs s{mb::answer::retry};
  // The scripted answer wins over the default button, which is Cancel in this box.
  EXPECT_EQ(s.show({.text = "x", .title = "t", .buttons = mb::buttons::retryCancel, .defaultButton = 1}),
            mb::answer::retry);
  // The script is used up.
  EXPECT_EQ(s.show({.text = "y", .title = "t", .buttons = mb::buttons::retryCancel, .defaultButton = 0}),
            mb::answer::cancel);
  // Only the box shown after the script ran out is recorded as unexpected. It was answered with
  // Cancel like a non-interactive one.
  ASSERT_EQ(s.unexpected().size(), 1u);
  EXPECT_EQ(s.unexpected()[0].text, "y");
}
