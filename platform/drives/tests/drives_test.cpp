/*
 * Checks how the drive table is built, from settings or from a list, and what it answers about its
 * drives. Building and disk queries use files in a temporary folder, so the results do not depend
 * on the machine's own drives. The two translations between drive paths and folders run through
 * tables of cases and work on text alone, which is why their folders need not exist.
 */
#include "platform/drives/drives.h"
#include "platform/testsupport/testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using velun::drives::Drive;
using velun::drives::DriveTable;
using velun::drives::DriveType;
using velun::settings::IniFile;
using velun::test::ScopedEnv;
using velun::test::TempDir;

TEST(Drives, DefaultIsHomeAsFixedC) {
  TempDir dir("velun-drives-");
  // The file is never created: missing settings have to act like empty ones.
  DriveTable table = DriveTable::fromSettings(IniFile(dir.sub("none.ini")));
  ASSERT_EQ(table.drives().size(), 1u);
  EXPECT_EQ(table.drives()[0].letter, 'C');
  // The home folder is normalised here too, because the table stores it that way and the
  // environment may spell it differently.
  EXPECT_EQ(table.drives()[0].folder, velun::drives::normalise(velun::settings::homeFolder()));
  EXPECT_EQ(table.drives()[0].type, DriveType::fixed);
  EXPECT_EQ(table.first(DriveType::fixed), 'C');
  EXPECT_EQ(table.first(DriveType::removable), std::nullopt);
}

TEST(Drives, TableFromSettings) {
  TempDir dir("velun-drives-");
  // The mix covers both letter cases, a trailing "/", a relative folder, an unknown type and two
  // names that are no drive letter. The temporary stream is closed at the end of the statement,
  // before the file is read.
  std::ofstream(dir.sub("s.ini")) << "[Drives]\n"
                                     "d=" << dir.sub("d") << "/\n"
                                     "A=" << dir.sub("stick") << "\n"
                                     "a.type=Removable\n"
                                     "E=relative/folder\n"
                                     "F=" << dir.sub("f") << "\n"
                                     "F.Type=tape\n"
                                     "AB=/ignored\n"
                                     "1=/ignored\n"
                                     "C=" << dir.sub("c") << "\n";
  DriveTable table = DriveTable::fromSettings(IniFile(dir.sub("s.ini")));
  std::string letters;
  for (const Drive& d : table.drives()) letters += d.letter;
  // Written in the order d, A, F, C, the drives come out sorted and in upper case. E is missing
  // for its relative folder, AB and 1 for their names.
  EXPECT_EQ(letters, "ACDF");
  // The drive is written "A" and its type "a.type=Removable", so neither the case of the name nor
  // that of the value may matter.
  EXPECT_EQ(table.find('a')->type, DriveType::removable);
  EXPECT_EQ(table.find('D')->folder, dir.sub("d"));
  // The type "tape" is unknown and falls back to fixed.
  EXPECT_EQ(table.find('F')->type, DriveType::fixed);
  EXPECT_EQ(table.find('C')->folder, dir.sub("c"));
  EXPECT_EQ(table.find('E'), nullptr);
  EXPECT_EQ(table.first(DriveType::removable), 'A');
  // D stands first in the file, but C comes first by letter.
  EXPECT_EQ(table.first(DriveType::fixed), 'C');
}

TEST(Drives, ReadinessAndFreeSpace) {
  TempDir dir("velun-drives-");
  fs::create_directory(dir.sub("here"));
  fs::create_directory(dir.sub("locked"));
  std::ofstream(dir.sub("file")) << "x";
  // Each drive but C has one thing wrong with its folder: it is absent, is a plain file, or will
  // be locked below.
  DriveTable table({{'C', dir.sub("here"), DriveType::fixed},
                    {'A', dir.sub("absent"), DriveType::removable},
                    {'B', dir.sub("file"), DriveType::removable},
                    {'L', dir.sub("locked"), DriveType::fixed}});
  EXPECT_TRUE(table.isReady('C'));
  EXPECT_TRUE(table.isReady('c'));
  EXPECT_FALSE(table.isReady('A'));  // not mounted
  EXPECT_FALSE(table.isReady('B'));  // not a folder
  EXPECT_FALSE(table.isReady('Z'));  // no such drive
  if (::geteuid() != 0) {            // root reads every folder
    // Without read and search permission the directory still exists, so this reaches the access
    // check rather than the directory check.
    fs::permissions(dir.sub("locked"), fs::perms::none);
    EXPECT_FALSE(table.isReady('L'));
  }
  std::optional<std::uint64_t> free = table.freeBytes('C');
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  // The folder does not exist, so the system cannot be asked; the result is nothing, not zero
  // bytes.
  EXPECT_FALSE(table.freeBytes('A').has_value());
  EXPECT_FALSE(table.freeBytes('Z').has_value());
}

TEST(Drives, DrivePathsToFolders) {
  // R stands for "/" to cover the root folder, where joining must not double the slash.
  DriveTable table({{'C', "/home/anna", DriveType::fixed}, {'R', "/", DriveType::fixed}});
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"C:\\Tavix\\MV", "/home/anna/Tavix/MV"},
      {"c:/tavix/mv\\", "/home/anna/tavix/mv"},
      {"C:", "/home/anna"},
      {"C:\\", "/home/anna"},
      {"C:Tavix", "/home/anna/Tavix"},
      {"C:\\a\\.\\b\\..\\c", "/home/anna/a/c"},
      {"C:\\..\\..\\etc\\passwd", "/home/anna/etc/passwd"},  // never above the drive root
      {"C:\\a\\\\b", "/home/anna/a/b"},
      {"R:\\tmp", "/tmp"},
      {"R:\\", "/"},
      {"D:\\x", std::nullopt},
      {"\\Tavix", std::nullopt},
      {"Tavix", std::nullopt},
      {"1:\\x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table.toLocal(c.in), c.out) << c.in;
  }
  // The length is given because a plain literal would end at the NUL and pass as the valid path
  // "C:\a". The six characters are C, the colon, the backslash, a, NUL and b.
  EXPECT_EQ(table.toLocal(std::string_view("C:\\a\0b", 6)), std::nullopt);
}

TEST(Drives, FoldersToDrivePaths) {
  // D lies inside C, so a path under "/home/anna/data" matches both drives and the longer folder
  // has to decide. "/media/sticky" merely begins like A's folder and belongs to no drive.
  DriveTable table({{'C', "/home/anna", DriveType::fixed},
                    {'D', "/home/anna/data", DriveType::fixed},
                    {'A', "/media/stick", DriveType::removable}});
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"/home/anna", "C:\\"},
      {"/home/anna/Tavix/MV/", "C:\\Tavix\\MV"},
      {"/home/anna/data/x", "D:\\x"},  // the longest folder wins
      {"/home/anna/database", "C:\\database"},
      {"/home//anna/./a/../b", "C:\\b"},
      {"/media/stick", "A:\\"},
      {"/media/sticky", std::nullopt},
      {"/etc", std::nullopt},
      {"relative/path", std::nullopt},
      {"/home/anna/back\\slash", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table.toDrivePath(c.in), c.out) << c.in;
  }
}

TEST(Drives, LoadUsesTheSettingsStore) {
  TempDir dir("velun-drives-");
  // Set before the first store() call, so that the values written below go to the temporary folder
  // and not to the user's own settings.
  ScopedEnv config("VELUN_CONFIG_DIR", dir.sub("cfg"));
  // ASSERT, since the table read back would mean nothing if the write had failed.
  ASSERT_EQ(velun::settings::store().setString("Drives", "A", dir.sub("stick")),
            velun::settings::Status::ok);
  ASSERT_EQ(velun::settings::store().setString("Drives", "A.Type", "removable"),
            velun::settings::Status::ok);
  DriveTable table = DriveTable::load();
  EXPECT_EQ(table.first(DriveType::removable), 'A');
  // The section names only A, so C must have been added from the home folder.
  EXPECT_NE(table.find('C'), nullptr);
}
