/*
 * Checks how drives are chosen and waited for, how Marvo.exe is found, and how the data folder is
 * passed on through the file Tclassz. A DriveTable maps drive letters to temporary folders, so
 * drive paths can be tested without real drives. Answers and Chooser play the person at the
 * message box and at the file dialog and record what they were asked. The Tclassz tests go both
 * ways, from a folder to the line written and from the line read back to a folder.
 */
#include "reportdata/folders.h"

#include <gtest/gtest.h>

#include <functional>

#include "reportdata/tests/helpers.h"

namespace {

namespace fs = std::filesystem;
using velun::drives::Drive;
using velun::drives::DriveTable;
using velun::drives::DriveType;
using velun::msgbox::answer;
namespace rd = velun::reportdata;
using rdtest::readFile;
using rdtest::TempDir;
using rdtest::writeFile;

// Answers from a script and may act on each box (e.g. insert the medium).
struct Answers : velun::msgbox::answerer {
  std::vector<answer> script;
  std::vector<velun::msgbox::message> shown;
  std::function<void()> onShow;
  answer show(const velun::msgbox::message& box) override {
    shown.push_back(box);
    // Runs after the box is recorded and before the answer is given, so a medium inserted here is
    // already present when the caller looks at the drive again.
    if (onShow) onShow();
    if (script.empty()) {
      // Marks the test as failed but lets it go on. The Cancel that follows ends a loop that would
      // otherwise ask again without end.
      ADD_FAILURE() << "unexpected box: " << box.text;
      return answer::cancel;
    }
    answer a = script.front();
    script.erase(script.begin());
    return a;
  }
};

struct Chooser : rd::DateiWaehler {
  // Left empty, it plays a person who closes the dialog without choosing a file.
  std::optional<fs::path> answer;
  std::vector<rd::MarvoDialog> asked;
  std::optional<fs::path> oeffnen(const rd::MarvoDialog& d) override {
    asked.push_back(d);
    return answer;
  }
};

// Drive roots are put into the table in this form, and folders that may be spelled differently are
// compared in it.
std::string norm(const fs::path& p) { return velun::drives::normalise(p.string()); }

TEST(Folders, FirstRemovableAndFixedDrive) {
  TempDir dir("rd-folders-");
  struct Case {
    std::vector<Drive> drives;
    const char* removable;
    const char* fixed;
  };
  // All drives share one existing folder, so only their type and their order in the table can
  // decide.
  const std::string f = norm(dir.path());
  const Case cases[] = {
      {{{'C', f, DriveType::fixed}}, "", "C"},
      {{{'A', f, DriveType::removable}, {'C', f, DriveType::fixed}}, "A", "C"},
      {{{'D', f, DriveType::fixed}, {'E', f, DriveType::removable}, {'F', f, DriveType::removable}}, "E", "D"},
      {{{'B', f, DriveType::removable}}, "B", ""},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    DriveTable t(c.drives);
    // The first match in table order counts: with D fixed and E and F removable the results are E
    // and D. No match gives an empty text.
    EXPECT_EQ(rd::SLwUFixed(t), c.removable);
    EXPECT_EQ(rd::SicherLW(t), c.fixed);
  }
}

TEST(Folders, DriveReadiness) {
  TempDir dir("rd-folders-");
  const fs::path stick = dir.path() / "stick";
  // The folder behind A: is not created yet, which makes the drive not ready, while C: points to
  // an existing folder.
  DriveTable t({{'A', norm(stick), DriveType::removable}, {'C', norm(dir.path()), DriveType::fixed}});
  Answers a;
  // Ready drive and a text that is no drive name: true, no box.
  EXPECT_TRUE(rd::LWBereit(t, a, "C:"));
  EXPECT_TRUE(rd::LWBereit(t, a, "\\\\server\\share\\x.zip"));
  EXPECT_TRUE(rd::LWBereit(t, a, ""));
  EXPECT_TRUE(a.shown.empty());

  // Not ready, cancelled.
  a.script = {answer::cancel};
  EXPECT_FALSE(rd::LWBereit(t, a, "A:"));
  ASSERT_EQ(a.shown.size(), 1u);
  EXPECT_EQ(a.shown[0].text, "Legen Sie einen Datenträger in A: ein!");
  EXPECT_EQ(a.shown[0].title, "Datensicherung");
  EXPECT_EQ(a.shown[0].buttons, velun::msgbox::buttons::okCancel);

  // Not ready; OK after the medium was inserted on the second box.
  a.shown.clear();
  a.script = {answer::ok, answer::ok};
  // After the first OK the folder is still missing, so the box comes again. It is created while
  // the second box is open, and the second OK then finds the drive ready.
  a.onShow = [&] {
    if (a.shown.size() == 2) fs::create_directory(stick);
  };
  EXPECT_TRUE(rd::LWBereit(t, a, "A:"));
  EXPECT_EQ(a.shown.size(), 2u);

  // A letter that is not in the table is never ready.
  a.onShow = nullptr;
  // The list is emptied so that the index 0 below means the box of this call.
  a.shown.clear();
  a.script = {answer::cancel};
  EXPECT_FALSE(rd::LWBereit(t, a, "q:\\x.zip"));
  // The box shows the whole text that was passed in, not just the drive letter.
  EXPECT_EQ(a.shown.at(0).text, "Legen Sie einen Datenträger in q:\\x.zip ein!");
}

TEST(Folders, MarvoInTheFamilyFolder) {
  TempDir dir("rd-folders-");
  DriveTable t({{'C', norm(dir.path()), DriveType::fixed}});
  // The folders are in lower case and the program name in upper case, so the search must ignore
  // case and return the path as it is spelled on disk.
  fs::create_directories(dir.path() / "tavix" / "mv");
  writeFile(dir.path() / "tavix" / "mv" / "MARVO.EXE", "MZ");
  Answers a;
  Chooser ch;
  const fs::path found = rd::ErzMarvoOrdner(t, a, ch, "C:", "Ostrin");
  EXPECT_EQ(found, dir.path() / "tavix" / "mv" / "MARVO.EXE");
  EXPECT_TRUE(a.shown.empty());
  EXPECT_TRUE(ch.asked.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "Tavix"));  // the existing folder was used
}

TEST(Folders, MarvoChosenOrNot) {
  TempDir dir("rd-folders-");
  DriveTable t({{'C', norm(dir.path()), DriveType::fixed}});
  const fs::path elsewhere = dir.path() / "other" / "Marvo.exe";
  // Both rounds use the same drive. The first one leaves the family folders behind, but without
  // the program in them, so the second has to ask again.
  for (bool choose : {true, false}) {
    Answers a;
    a.script = {answer::ok};
    Chooser ch;
    if (choose) ch.answer = elsewhere;
    const fs::path got = rd::ErzMarvoOrdner(t, a, ch, "C:", "Ostrin");
    // Without a choice the result is an empty path, which callers can test for.
    EXPECT_EQ(got, choose ? elsewhere : fs::path());
    ASSERT_EQ(a.shown.size(), 1u);
    EXPECT_EQ(a.shown[0].text,
              "Marvo.exe nicht gefunden!\r\nGeben Sie nachfolgenden Dialog den Pfad zu Marvo an!");
    EXPECT_EQ(a.shown[0].title, "Ostrin");
    ASSERT_EQ(ch.asked.size(), 1u);
    EXPECT_EQ(ch.asked[0].titel, "Wo befindet sich Marvo.exe?");
    EXPECT_EQ(ch.asked[0].filter, "Anwendung (Marvo.exe)|Marvo.exe");
    // The file dialog opens in the root of the drive that was passed in.
    EXPECT_EQ(norm(ch.asked[0].ordner), norm(dir.path()));
  }
  // The family folders were created on the drive.
  EXPECT_TRUE(fs::is_directory(dir.path() / "Tavix" / "MV"));
}

TEST(Folders, TclasszContent) {
  TempDir dir("rd-folders-");
  const fs::path c = dir.path() / "c";
  // Drive C: is the subfolder c and not the temporary folder itself, so that a folder named
  // outside next to it lies on no drive.
  fs::create_directories(c / "Tavix" / "MV" / "Daten_Z25");
  DriveTable t({{'C', norm(c), DriveType::fixed}});
  struct Case {
    fs::path folder;
    std::optional<std::string> content;
  };
  // The line is the drive path with exactly one closing backslash and CR LF, whether or not the
  // folder was given with a trailing separator. The text is in the ANSI character set, where ü is
  // the single byte FC. A name without a counterpart there gives no content, and neither does a
  // folder outside the drives.
  const Case cases[] = {
      {c / "Tavix" / "MV" / "Daten_Z25", "C:\\Tavix\\MV\\Daten_Z25\\\r\n"},
      {c / "Tavix" / "MV" / "Daten_Z25" / "", "C:\\Tavix\\MV\\Daten_Z25\\\r\n"},
      {c, "C:\\\r\n"},
      {c / "Schüler", "C:\\Sch\xFCler\\\r\n"},
      {c / "日本", std::nullopt},
      {dir.path() / "outside", std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(rd::TclasszInhalt(t, k.folder), k.content) << k.folder;
}

TEST(Folders, TclasszWrittenReplacedAndRead) {
  TempDir dir("rd-folders-");
  const fs::path c = dir.path() / "c";
  const fs::path marvo = c / "Tavix" / "MV";
  fs::create_directories(marvo);
  DriveTable t({{'C', norm(c), DriveType::fixed}});

  // The first folder is where Tclassz is written, the second is the data folder named in it. The
  // data folder is never created here, so its path alone matters.
  ASSERT_TRUE(rd::SchreibeTclassz(t, marvo, c / "Daten_Z25"));
  EXPECT_EQ(readFile(marvo / "Tclassz"), "C:\\Daten_Z25\\\r\n");
  // A second run overwrites it.
  ASSERT_TRUE(rd::SchreibeTclassz(t, marvo, c / "Daten_J26" / "141226"));
  EXPECT_EQ(readFile(marvo / "Tclassz"), "C:\\Daten_J26\\141226\\\r\n");
  // The name differs in case from the file on disk and is still found. The line comes back without
  // its CR LF.
  ASSERT_EQ(rd::LeseTclassz(marvo / "TCLASSZ"), "C:\\Daten_J26\\141226\\");
  EXPECT_EQ(rd::TclasszOrdner(t, "C:\\Daten_J26\\141226\\"), fs::path(norm(c / "Daten_J26" / "141226")));
  // Only the file and no temporary file is left.
  int files = 0;
  // Counts every entry of the folder, so a temporary file left over from writing would raise the
  // number to 2.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(marvo)) ++files;
  EXPECT_EQ(files, 1);

  // A case variant of the name is the file replaced.
  fs::rename(marvo / "Tclassz", marvo / "TCLASSZ");
  ASSERT_TRUE(rd::SchreibeTclassz(t, marvo, c));
  EXPECT_EQ(readFile(marvo / "TCLASSZ"), "C:\\\r\n");
  EXPECT_FALSE(fs::exists(marvo / "Tclassz"));

  // Failures: a folder that does not exist, a data path outside the drives.
  EXPECT_FALSE(rd::SchreibeTclassz(t, c / "missing", c));
  EXPECT_FALSE(rd::SchreibeTclassz(t, marvo, dir.path() / "outside"));
  // The refused write must leave the earlier content whole, neither emptied nor half replaced.
  EXPECT_EQ(readFile(marvo / "TCLASSZ"), "C:\\\r\n");
}

TEST(Folders, TclasszReadingRefusesJunk) {
  TempDir dir("rd-folders-");
  struct Case {
    const char* what;
    std::string content;
    std::optional<std::string> line;
  };
  // Only the first line counts, and CR LF, a bare LF or the end of the file may close it. An empty
  // first line is refused even if a path follows. The byte E4 is read as ANSI and returned as the
  // UTF-8 letter ä, and a line one character above the limit gives no result.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"empty line", "\r\nC:\\x\\\r\n", std::nullopt},
      {"no line end", "C:\\x\\", "C:\\x\\"},
      {"lf only", "C:\\x\\\nmore", "C:\\x\\"},
      {"ansi", "C:\\\xE4\\\r\n", "C:\\ä\\"},
      {"too long", std::string(rd::kTclasszMaxZeile + 1, 'a'), std::nullopt},
  };
  for (const Case& k : cases) {
    writeFile(dir.path() / "Tclassz", k.content);
    EXPECT_EQ(rd::LeseTclassz(dir.path() / "Tclassz"), k.line) << k.what;
  }
  EXPECT_EQ(rd::LeseTclassz(dir.path() / "none"), std::nullopt);
  DriveTable t({{'C', norm(dir.path()), DriveType::fixed}});
  // The line is well formed, but the table has no drive Z:, so there is no folder to return.
  EXPECT_EQ(rd::TclasszOrdner(t, "Z:\\x\\"), std::nullopt);
  EXPECT_EQ(rd::TclasszOrdner(t, "no drive"), std::nullopt);
}

}  // namespace
