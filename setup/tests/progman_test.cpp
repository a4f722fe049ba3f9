#include "setup/progman.h"

#include <gtest/gtest.h>

#include "setup/tests/umgebung.h"

namespace fs = std::filesystem;
using namespace velun::setup;
using velun::setup::test::lies;
using velun::setup::test::Umgebung;

TEST(ProgramManager, ParsesCommandStrings) {
  const auto cmds = parseDdeCommands(
      " [CreateGroup(Schulverwaltung,SCHULVER.GRP)][AddItem(a b,\"x,y\",,,)]\r\n[ShowGroup(G, 1)]");
  ASSERT_TRUE(cmds.has_value());
  ASSERT_EQ(cmds->size(), 3u);
  EXPECT_EQ((*cmds)[0].name, "CreateGroup");
  EXPECT_EQ((*cmds)[0].args, (std::vector<std::string>{"Schulverwaltung", "SCHULVER.GRP"}));
  // The quotes keep the comma of "x,y" inside one argument, and the three commas behind it give
  // three empty arguments.
  EXPECT_EQ((*cmds)[1].args, (std::vector<std::string>{"a b", "x,y", "", "", ""}));
  EXPECT_EQ((*cmds)[2].args, (std::vector<std::string>{"G", "1"}));
  const auto leer = parseDdeCommands("[ExitProgman()]");
  ASSERT_TRUE(leer.has_value());
  // Empty parentheses mean no arguments, not one empty argument.
  EXPECT_TRUE((*leer)[0].args.empty());
  // One broken part rejects the whole string, even where a complete command precedes it, as in
  // "[A(x)] y".
  for (const char* falsch : {"CreateGroup(a)", "[CreateGroup(a]", "[CreateGroup(a)", "[(a)]",
                             "[A(\"x)]", "[A(x)] y", "[A(x)x]"}) {
    EXPECT_FALSE(parseDdeCommands(falsch).has_value()) << falsch;
  }
  // An empty string is valid and holds no commands, which differs from the missing value of a
  // syntax error.
  EXPECT_TRUE(parseDdeCommands("").value().empty());
}

TEST(ProgramManager, NamesBecomeSafeFileNames) {
  EXPECT_EQ(dateiNameVon("Schüler-Datei"), "Schueler-Datei");
  EXPECT_EQ(dateiNameVon("Sichern Schülerdatei"), "Sichern_Schuelerdatei");
  // Each dot and slash becomes one underscore, six in all, so the name cannot climb out of a
  // folder. The euro sign also gives a single one, although it has three bytes.
  EXPECT_EQ(dateiNameVon("../../etc"), "______etc");
  EXPECT_EQ(dateiNameVon("Größe€"), "Groesse_");
  EXPECT_EQ(dateiNameVon(""), "_");
}

TEST(ProgramManager, CommandLinesSplitAtDrivePaths) {
  using V = std::vector<std::string>;
  EXPECT_EQ(befehlsArgumente("C:\\tavix\\velun7.exe C:\\tavix\\pr\\pr.app"),
            (V{"C:\\tavix\\velun7.exe", "C:\\tavix\\pr\\pr.app"}));
  // The command line has no quotes, so a blank splits only where a drive path follows: "Meine
  // Daten" and "a b" stay whole. Without drive paths, as in the last case, blanks split.
  EXPECT_EQ(befehlsArgumente("C:\\Meine Daten\\tavbak.exe C:\\a b  D:\\d"),
            (V{"C:\\Meine Daten\\tavbak.exe", "C:\\a b", "D:\\d"}));
  EXPECT_EQ(befehlsArgumente("prog -x y"), (V{"prog", "-x", "y"}));
}

TEST(ProgramManager, ExecArgumentsAreQuoted) {
  EXPECT_EQ(execWert({"/a b/x", "/c"}), "\"/a b/x\" \"/c\"");
  // Two layers of escaping: a special character gets a backslash, and that backslash is doubled
  // for the string value. One backslash thus ends up as four. The percent sign is doubled because
  // it starts a field code in Exec.
  EXPECT_EQ(execWert({"a\"b`c$d\\e%f"}), "\"a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f\"");
}

TEST(ProgramManager, AppliesTheInstallersGroupAsDesktopEntries) {
  Umgebung u;
  // The folder is "Tavix" on disk and "tavix" in the commands. The entry must hold the real
  // spelling, since Linux file names are case-sensitive.
  fs::create_directories(u.c / "Tavix" / "pr");
  ASSERT_TRUE(u.progman->execute("[CreateGroup(Schulverwaltung,SCHULVER.GRP)]"));
  ASSERT_TRUE(u.progman->execute(
      "[AddItem(C:\\tavix\\velun7.exe C:\\tavix\\pr\\pr.app,Schüler-Datei,C:\\tavix\\pr\\pr.ico,0,,,)]"));
  ASSERT_TRUE(u.progman->execute("[ShowGroup(Schulverwaltung, 1)]"));
  const std::string tavix = (u.c / "Tavix").string();
  EXPECT_EQ(lies(u.apps / "Schulverwaltung" / "Schueler-Datei.desktop"),
            "[Desktop Entry]\nType=Application\nName=Schüler-Datei\nExec=\"" + tavix +
                "/velun7.exe\" \"" + tavix + "/pr/pr.app\"\nIcon=" + tavix + "/pr/pr.ico\n");
  // Adding again replaces the entry.
  ASSERT_TRUE(u.progman->execute("[AddItem(D:\\x.exe,Schüler-Datei,,,)]"));
  // The empty icon argument leaves out the Icon line altogether.
  EXPECT_EQ(lies(u.apps / "Schulverwaltung" / "Schueler-Datei.desktop"),
            "[Desktop Entry]\nType=Application\nName=Schüler-Datei\nExec=\"" +
                (u.d / "x.exe").string() + "\"\n");
  EXPECT_EQ(u.progman->request("PROGMAN"), "Schulverwaltung\r\n");
  EXPECT_FALSE(u.progman->request("Groups").has_value());
}

TEST(ProgramManager, RefusesWhatItCannotDo) {
  Umgebung u;
  EXPECT_FALSE(u.progman->execute("[AddItem(C:\\x.exe,X)]"));  // no group yet
  EXPECT_FALSE(u.progman->execute("[ShowGroup(Fehlt,1)]"));
  EXPECT_FALSE(u.progman->execute("[DeleteGroup(X)]"));
  EXPECT_FALSE(u.progman->execute("[CreateGroup()]"));
  ASSERT_TRUE(u.progman->execute("[CreateGroup(../G)]"));
  EXPECT_TRUE(fs::is_directory(u.apps / "___G"));
  // A line break in the title could start a further key in the .desktop file, so the command is
  // refused.
  EXPECT_FALSE(u.progman->execute("[AddItem(C:\\x.exe,Titel\nmit Zeile)]"));
  EXPECT_FALSE(u.progman->execute("[AddItem(,Titel)]"));
  ASSERT_TRUE(u.progman->execute("[AddItem(C:\\x.exe,../../boese)]"));
  EXPECT_TRUE(fs::exists(u.apps / "___G" / "______boese.desktop"));
  EXPECT_FALSE(fs::exists(u.dir.path() / "boese.desktop"));
}

TEST(ProgramManager, DefaultFolderFollowsXdgDataHome) {
  velun::test::ScopedEnv data("XDG_DATA_HOME", "/tmp/xdg-daten");
  EXPECT_EQ(DesktopEntries::defaultFolder(), fs::path("/tmp/xdg-daten/applications"));
  // XDG base directories must be absolute; a relative value is ignored and HOME decides.
  velun::test::ScopedEnv relativ("XDG_DATA_HOME", "relativ");
  velun::test::ScopedEnv home("HOME", "/home/anna");
  EXPECT_EQ(DesktopEntries::defaultFolder(), fs::path("/home/anna/.local/share/applications"));
}
