#include <gtest/gtest.h>

#include <sstream>

#include "helpers.h"
#include "reportdata/mvglobal.h"

using namespace velun::reportdata;

TEST(FehlerText, ShowsTheMessageOfEachListedError) {
  struct Case { int error; const char* text; Answer def; };
  for (Case c : {Case{52, "Unerlaubter Dateiname oder Nummer!", Answer::Cancel},
                 Case{64, "Unerlaubter Dateiname oder Nummer!", Answer::Cancel},
                 Case{53, "/x/A.DAT: Datei nicht gefunden!", Answer::Cancel},
                 Case{54, "Dateizugriffsmodus falsch!", Answer::Cancel},
                 Case{55, "/x/A.DAT: Datei bereits geoeffnet!", Answer::Cancel},
                 Case{68, "Laufwerk nicht vorhanden!", Answer::Cancel},
                 Case{70, "Diskette/Datei schreibgeschützt!", Answer::Cancel},
                 Case{71, "Laufwerk ist nicht bereit!", Answer::Retry},
                 Case{72, "Datentraegerfehler!", Answer::Cancel},
                 Case{75, "/x/A.DAT: Pfad/Datei-Zugriffsfehler!\r\nNur zum Lesen gesetzt!", Answer::Cancel},
                 Case{76, "/x/A.DAT: Pfad nicht gefunden!", Answer::Cancel}}) {
    ScriptedDialogs d{Answer::Cancel};
    EXPECT_EQ(FehlerText(d, c.error, "/x/A.DAT"), 2);
    ASSERT_EQ(d.shown().size(), 1u);
    EXPECT_EQ(d.shown()[0].text, c.text);
    EXPECT_EQ(d.shown()[0].title, "Disk Error");
    EXPECT_EQ(d.shown()[0].buttons, Buttons::RetryCancel);
    EXPECT_EQ(d.shown()[0].defaultAnswer, c.def);
  }
  ScriptedDialogs d{Answer::Retry};
  EXPECT_EQ(FehlerText(d, 71, "p"), 0);
  EXPECT_EQ(FehlerText(d, 61, "p"), 3);  // disk full: no message
  EXPECT_EQ(d.shown().size(), 1u);
}

namespace {
// Answers Retry once after creating the missing file, as a person would.
class CreateThenRetry : public Dialogs {
 public:
  explicit CreateThenRetry(std::filesystem::path p) : p_(std::move(p)) {}
  Answer show(const MessageBox&) override {
    ++shown;
    rdtest::writeFile(p_, "x");
    return Answer::Retry;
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
  EXPECT_GE(OeffneDatei(g, dir.path() / "SDZS1.TXT", 2), 1);
  EXPECT_EQ(retry.shown, 1);

  ScriptedDialogs cancel{Answer::Retry, Answer::Cancel};
  MvGlobal h(cancel, dir.path(), dir.path());
  EXPECT_EQ(OeffneDatei(h, dir.path() / "MISSING.TXT", 2), -1);
  EXPECT_EQ(cancel.shown().size(), 2u);

  NonInteractiveDialogs none;
  MvGlobal k(none, dir.path(), dir.path());
  EXPECT_EQ(OeffneDatei(k, dir.path() / "MISSING.TXT", 2), -1);  // never retried automatically
  EXPECT_THROW(OeffneOderEnde(k, dir.path() / "MISSING.TXT", 2), EndProgram);
  EXPECT_EQ(OeffneDatei(k, dir.path() / "Sdzs1.txt", 9), -1);  // bad mode: listed, cancelled
  EXPECT_EQ(none.shown().back().text, "Dateizugriffsmodus falsch!");
  for (int i = 1; i <= velun::fileio::FileTable::kMaxFiles; ++i)
    if (!k.dateien.isOpen(i)) k.dateien.open(i, dir.path() / "SDZS1.TXT", velun::fileio::OpenMode::Input);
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
  EXPECT_EQ(d.show({"a\r\nb", "Disk Error", Buttons::RetryCancel, Answer::Retry, Icon::Critical}), Answer::Cancel);
  EXPECT_EQ(d.show({"ok", "", Buttons::Ok, Answer::Ok, Icon::None}), Answer::Ok);
  EXPECT_EQ(d.show({"?", "T", Buttons::YesNo, Answer::No, Icon::Question}), Answer::No);
  EXPECT_EQ(log.str(), "Disk Error: a / b\nMeldung: ok\nT: ?\n");
  EXPECT_EQ(d.shown().size(), 3u);

  ScriptedDialogs s{Answer::Retry};
  EXPECT_EQ(s.show({"x", "t", Buttons::RetryCancel, Answer::Cancel, Icon::None}), Answer::Retry);
  EXPECT_EQ(s.show({"y", "t", Buttons::RetryCancel, Answer::Retry, Icon::None}), Answer::Cancel);  // script used up
  ASSERT_EQ(s.unexpected().size(), 1u);
  EXPECT_EQ(s.unexpected()[0].text, "y");
}
