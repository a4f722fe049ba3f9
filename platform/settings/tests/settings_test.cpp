/*
 * Runs the INI store against real files in scratch folders and compares both what its readers
 * return and, where layout matters, the exact bytes on disk. slurp and spit go around IniFile, so
 * a mistake shared by its reader and writer can't hide. Tests that use the disk make their own
 * TempDir and so don't depend on each other or on their order. The locking and clean-up tests also
 * fork child processes; these work on the parent's folder and end with _exit, and the parent
 * collects their exit status before it checks the file.
 */
#include "platform/settings/settings.h"
#include "platform/testsupport/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using velun::settings::IniFile;
using velun::settings::Options;
using velun::settings::Status;
using velun::test::ScopedEnv;
using velun::test::TempDir;

namespace {

// Binary mode keeps CR LF as it is, which the layout tests compare. A file that can't be opened
// gives an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces any earlier content. The stream is closed when the function returns, so the next
// IniFile call sees the whole text.
void spit(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace

// Writes every value before reading any, so each later rewrite must also leave the earlier entries
// intact. The values lean on the quoting rule: text with blanks at its ends, or with the same
// quote at both ends, has to gain one pair of quotes on writing and lose just that pair on
// reading. The last value has exactly kMaxValueBytes bytes, the longest one accepted.
TEST(Settings, StringsRoundTripUnchanged) {
  TempDir dir("velun-settings-");
  IniFile ini(dir.sub("a.ini"));
  const std::string values[] = {
      "plain",
      "",
      "  leading and trailing blanks  ",
      "\ttab",
      "C:\\TAVIX\\MV\\DATEN_Z04\\",
      "a=b=c",
      "; not a comment",
      "\"quoted\"",
      "'single'",
      "\"",
      "\"unbalanced'",
      "[not a section]",
      std::string("Sch\xfcler", 7),          // cp1252 bytes stay bytes
      "Fächer (UTF-8)",
      std::string(velun::settings::kMaxValueBytes, 'x'),
  };
  int i = 0;
  for (const std::string& v : values) {
    std::string name = "v" + std::to_string(i++);
    ASSERT_EQ(ini.setString("Software\\VELUN\\Test", name, v), Status::ok) << name;
  }
  // Restarting the count rebuilds the same names, v0 onwards, in the same order as the writes.
  i = 0;
  for (const std::string& v : values) {
    std::string name = "v" + std::to_string(i++);
    std::string got;
    EXPECT_EQ(ini.read("Software\\VELUN\\Test", name, got), Status::ok) << name;
    EXPECT_EQ(got, v) << name;
  }
}

TEST(Settings, IntegersRoundTripAndParse) {
  TempDir dir("velun-settings-");
  IniFile ini(dir.sub("a.ini"));
  // Each pass overwrites the same entry. The default 7 is none of the values, so a read that fell
  // back to it would fail the comparison.
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{1024}, std::int64_t{-1},
                         std::int64_t{INT64_MAX}, std::int64_t{INT64_MIN}}) {
    ASSERT_EQ(ini.setInt("Numbers", "n", v), Status::ok);
    EXPECT_EQ(ini.getInt("Numbers", "n", 7), v);
  }
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // The 64-bit edges are asymmetric: 9223372036854775808 is one more than INT64_MAX and is
  // refused, yet with a minus sign it is exactly INT64_MIN and is accepted. 0x10000000000000000 is
  // 2^64, one hex digit too long. No value means that parseInt must return false.
  const Case cases[] = {
      {"42", 42},           {"  42 ", 42},       {"+7", 7},
      {"-13", -13},         {"0x10", 16},        {"0XfF", 255},
      {"-0x10", -16},       {"", std::nullopt},  {"12abc", std::nullopt},
      {"0x", std::nullopt}, {"--1", std::nullopt},
      {"9223372036854775808", std::nullopt},     {"-9223372036854775808", INT64_MIN},
      {"0x10000000000000000", std::nullopt},     {"1 2", std::nullopt},
  };
  for (const Case& c : cases) {
    std::int64_t out = 0;
    bool ok = velun::settings::parseInt(c.text, out);
    EXPECT_EQ(ok, c.value.has_value()) << c.text;
    // The optional is read only when both sides report success; a mismatch has already been
    // recorded by the line above.
    if (ok && c.value) {
      EXPECT_EQ(out, *c.value) << c.text;
    }
  }
  // An entry that exists but doesn't parse gives the default, just as a missing one does.
  spit(dir.sub("b.ini"), "[S]\nbad=twelve\n");
  EXPECT_EQ(IniFile(dir.sub("b.ini")).getInt("S", "bad", 99), 99);
}

TEST(Settings, DefaultsWhenAbsent) {
  TempDir dir("velun-settings-");
  IniFile missing(dir.sub("none.ini"));
  // Starts non-empty so that the next checks prove a failed read clears it.
  std::string out = "junk";
  EXPECT_EQ(missing.read("S", "k", out), Status::notFound);
  EXPECT_EQ(out, "");
  EXPECT_EQ(missing.getString("S", "k", "def"), "def");
  EXPECT_EQ(missing.getInt("S", "k", 1024), 1024);
  std::vector<std::string> list;
  // A missing file counts as one with no sections, so listing sections succeeds with an empty
  // list. Listing the names of a section in it reports notFound.
  EXPECT_EQ(missing.sections(list), Status::ok);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(missing.names("S", list), Status::notFound);

  spit(dir.sub("a.ini"), "[S]\nk=v\n");
  IniFile ini(dir.sub("a.ini"));
  EXPECT_EQ(ini.getString("Other", "k", "def"), "def");
  EXPECT_EQ(ini.getString("S", "other", "def"), "def");
  EXPECT_EQ(ini.getString("S", "k", "def"), "v");
  // A folder where the file should be reads as an error and gives the default.
  fs::create_directory(dir.sub("folder.ini"));
  IniFile folder(dir.sub("folder.ini"));
  EXPECT_EQ(folder.read("S", "k", out), Status::ioError);
  EXPECT_EQ(folder.getString("S", "k", "def"), "def");
  EXPECT_EQ(folder.setString("S", "k", "v"), Status::ioError);
}

// The lookup ignores case, so the write finds the existing section and entry and replaces only the
// value: Port stays Port although the caller passed PORT.
TEST(Settings, NamesIgnoreCaseAndKeepSpelling) {
  TempDir dir("velun-settings-");
  spit(dir.sub("a.ini"), "[Software\\VELUN\\Webvane]\nPort=1025\n");
  IniFile ini(dir.sub("a.ini"));
  EXPECT_EQ(ini.getInt("software\\velun\\WEBVANE", "port", 0), 1025);
  ASSERT_EQ(ini.setInt("SOFTWARE\\VELUN\\WEBVANE", "PORT", 1026), Status::ok);
  EXPECT_EQ(slurp(dir.sub("a.ini")), "[Software\\VELUN\\Webvane]\nPort=1026\n");
}

TEST(Settings, ForeignFileKeepsEverythingElse) {
  TempDir dir("velun-settings-");
  // The first line ends in CR LF, so the added and changed lines must end that way too. "GY" has
  // no "=" and is not an entry, but it still has to survive the rewrite.
  const std::string before =
      "; written by hand\r\n"
      "orphan=before any section\r\n"
      "[SA]\r\n"
      "GY\r\n"
      "  key = spaced value  \r\n"
      "# another comment\r\n"
      "\r\n"
      "[Version]\r\n"
      "Version=27\r\n";
  spit(dir.sub("PUPRA.INI"), before);
  IniFile ini(dir.sub("PUPRA.INI"));
  EXPECT_EQ(ini.getString("SA", "key", ""), "spaced value");
  // The orphan line stands before the first header and so must not be found through the first
  // section.
  EXPECT_EQ(ini.getString("SA", "orphan", "none"), "none");
  ASSERT_EQ(ini.setString("SA", "added", "1"), Status::ok);
  ASSERT_EQ(ini.setInt("Version", "Version", 28), Status::ok);
  // The new entry goes directly after the last entry of its section, not after the comment and
  // blank line that follow. The line for key keeps its odd spacing because only changed lines are
  // written anew.
  const std::string after =
      "; written by hand\r\n"
      "orphan=before any section\r\n"
      "[SA]\r\n"
      "GY\r\n"
      "  key = spaced value  \r\n"
      "added=1\r\n"
      "# another comment\r\n"
      "\r\n"
      "[Version]\r\n"
      "Version=28\r\n";
  EXPECT_EQ(slurp(dir.sub("PUPRA.INI")), after);
}

TEST(Settings, NewSectionsAreAppendedWithABlankLine) {
  TempDir dir("velun-settings-");
  IniFile ini(dir.sub("a.ini"));
  ASSERT_EQ(ini.setString("One", "a", "1"), Status::ok);
  ASSERT_EQ(ini.setString("Two", "b", "2"), Status::ok);
  ASSERT_EQ(ini.setString("One", "c", " 3"), Status::ok);
  // The third write returns to the first section: c lands under a=1, ahead of the blank line that
  // separates the sections. Its value starts with a blank and is therefore stored in quotes. No
  // blank line precedes the first section of a new file.
  EXPECT_EQ(slurp(dir.sub("a.ini")), "[One]\na=1\nc=\" 3\"\n\n[Two]\nb=2\n");
}

// The file holds the section A twice, as [A] and [a], and the entry x twice inside the first one.
// Entry calls work on the first matching section only, while removeSection takes all of them.
TEST(Settings, EnumerateAndDelete) {
  TempDir dir("velun-settings-");
  spit(dir.sub("a.ini"),
       "[A]\nx=1\ny=2\nX=dup\n[B]\nz=3\n[a]\nw=4\n");
  IniFile ini(dir.sub("a.ini"));
  std::vector<std::string> list;
  ASSERT_EQ(ini.sections(list), Status::ok);
  EXPECT_EQ(list, (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(ini.names("a", list), Status::ok);
  EXPECT_EQ(list, (std::vector<std::string>{"x", "y"}));  // the first [A] only

  EXPECT_EQ(ini.remove("A", "x"), Status::ok);  // both spellings go
  ASSERT_EQ(ini.names("A", list), Status::ok);
  EXPECT_EQ(list, (std::vector<std::string>{"y"}));
  // The second call finds nothing, although [a] still exists further down, because the search
  // stops at the first [A].
  EXPECT_EQ(ini.remove("A", "x"), Status::notFound);
  EXPECT_EQ(ini.remove("Nope", "x"), Status::notFound);

  EXPECT_EQ(ini.removeSection("a"), Status::ok);  // every [A] goes
  EXPECT_EQ(slurp(dir.sub("a.ini")), "[B]\nz=3\n");
  EXPECT_EQ(ini.removeSection("A"), Status::notFound);

  // Removing from a file that doesn't exist must not create it.
  IniFile missing(dir.sub("missing.ini"));
  EXPECT_EQ(missing.remove("A", "x"), Status::notFound);
  EXPECT_EQ(missing.removeSection("A"), Status::notFound);
  EXPECT_FALSE(fs::exists(dir.sub("missing.ini")));
}

TEST(Settings, RefusesWhatCannotBeStored) {
  TempDir dir("velun-settings-");
  IniFile ini(dir.sub("a.ini"));
  // One byte over each limit, so these are the shortest names that must be refused for their
  // length.
  const std::string longSection(velun::settings::kMaxSectionBytes + 1, 's');
  const std::string longName(velun::settings::kMaxNameBytes + 1, 'n');
  struct Case {
    std::string section, name, value;
    Status expected;
  };
  // The strings holding a NUL are built with an explicit length; built from the bare literal they
  // would end at the NUL and be acceptable.
  const Case cases[] = {
      {"", "n", "v", Status::badName},
      {" S", "n", "v", Status::badName},
      {"S]", "n", "v", Status::badName},
      {"S\nT", "n", "v", Status::badName},
      {longSection, "n", "v", Status::badName},
      {"S", "", "v", Status::badName},
      {"S", "a=b", "v", Status::badName},
      {"S", "[x", "v", Status::badName},
      {"S", ";x", "v", Status::badName},
      {"S", "n ", "v", Status::badName},
      {"S", std::string("n\0m", 3), "v", Status::badName},
      {"S", longName, "v", Status::badName},
      {"S", "n", "line\nbreak", Status::badValue},
      {"S", "n", "cr\r", Status::badValue},
      {"S", "n", std::string("nul\0", 4), Status::badValue},
      {"S", "n", std::string(velun::settings::kMaxValueBytes + 1, 'v'), Status::badValue},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini.setString(c.section, c.name, c.value), c.expected)
        << "[" << c.section << "] " << c.name;
  }
  // Checked once after all the cases: none of the refused writes may have created the file.
  EXPECT_FALSE(fs::exists(dir.sub("a.ini")));
}

TEST(Settings, BoundedReadsAreAlwaysTerminated) {
  TempDir dir("velun-settings-");
  spit(dir.sub("a.ini"), "[S]\nk=abcdef\nempty=\n");
  IniFile ini(dir.sub("a.ini"));
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t copied;
    const char* text;
    bool truncated;
  };
  // The size includes the NUL. "abcdef" has 6 bytes, so size 7 holds it whole, size 6 leaves room
  // for "abcde", and size 1 for the NUL alone. A default is cut by the same rule: "def" in 3 bytes
  // becomes "de".
  const Case cases[] = {
      {"k", 16, 6, "abcdef", false}, {"k", 7, 6, "abcdef", false},
      {"k", 6, 5, "abcde", true},    {"k", 1, 0, "", true},
      {"empty", 1, 0, "", false},    {"missing", 3, 2, "de", true},  // default "def"
  };
  for (const Case& c : cases) {
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    // Starts as the opposite of the expected answer, so a call that never sets the flag fails the
    // test.
    bool truncated = !c.truncated;
    std::size_t n = ini.getString("S", c.name, "def", buf, c.size, &truncated);
    EXPECT_EQ(n, c.copied) << c.name << " " << c.size;
    EXPECT_STREQ(buf, c.text) << c.name << " " << c.size;
    EXPECT_EQ(truncated, c.truncated) << c.name << " " << c.size;
    // The buffer was filled with "#", so a changed byte at or after index size shows a write
    // beyond the limit.
    for (std::size_t i = c.size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << "wrote past the buffer";
  }
  char untouched = '#';
  bool truncated = false;
  // With size 0 not even the NUL may be written, and the non-empty value still counts as cut.
  EXPECT_EQ(ini.getString("S", "k", "", &untouched, 0, &truncated), 0u);
  EXPECT_EQ(untouched, '#');
  EXPECT_TRUE(truncated);
}

TEST(Settings, OversizedFileIsRefused) {
  TempDir dir("velun-settings-");
  std::string big = "[S]\nk=v\n";
  // The comment line takes the file to 11 bytes over the limit. The wanted entry stands at the
  // very start, so the test also shows that a reader doesn't answer from the part that would fit.
  big += "; " + std::string(velun::settings::kMaxFileBytes, 'x') + "\n";
  spit(dir.sub("big.ini"), big);
  IniFile ini(dir.sub("big.ini"));
  std::string out;
  EXPECT_EQ(ini.read("S", "k", out), Status::tooLarge);
  EXPECT_EQ(ini.getString("S", "k", "def"), "def");
  // The write must fail as well: rewriting from a partly read file would drop the rest of it.
  EXPECT_EQ(ini.setString("S", "k", "w"), Status::tooLarge);
  EXPECT_EQ(slurp(dir.sub("big.ini")).size(), big.size());  // nothing lost
}

TEST(Settings, HostileContentDoesNotConfuseTheReader) {
  TempDir dir("velun-settings-");
  // "[S" lacks its closing bracket. If it opened a section, it would be the first S, without any
  // entries, and the lookup of k below would return the default. "[ S ]" does match, since blanks
  // inside the brackets are removed.
  std::string content = "[\n]\n[]\n=novalue\n[S\n[ S ]\n k \t=\t\"v\"\n";
  // The length of 10 counts the NUL in the name, which would otherwise end the string after "bin".
  content += std::string("bin\0ary=1\n", 10);
  content += "no newline at end=x";
  spit(dir.sub("a.ini"), content);
  IniFile ini(dir.sub("a.ini"));
  EXPECT_EQ(ini.getString("S", "k", ""), "v");
  EXPECT_EQ(ini.getString("S", "no newline at end", ""), "x");
  ASSERT_EQ(ini.setString("S", "k", "w"), Status::ok);
  // The last line had no line end; after the rewrite it must still be a separate, readable entry.
  EXPECT_EQ(ini.getString("S", "no newline at end", ""), "x");
  EXPECT_EQ(ini.getString("S", "k", ""), "w");
}

TEST(Settings, ConcurrentWritersLoseNothing) {
  TempDir dir("velun-settings-");
  const std::string path = dir.sub("shared.ini");
  constexpr int kWriters = 6;
  constexpr int kWrites = 40;
  // Written before any fork, so the reader process can expect it from its first read.
  IniFile(path).setString("Marker", "present", "yes");
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must leave through _exit. Returning from the test body would run the TempDir
    // destructor and delete the folder while the other processes still use it.
    if (pid == 0) {
      IniFile ini(path);
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        // Six writers share two sections, so three processes at a time change the same section.
        // For example, writer 5 stores its last value as w5_39=39 in [Writer1].
        std::string section = "Writer" + std::to_string(w % 2);
        std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
        if (ini.setInt(section, name, i) != Status::ok) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  // A reader alongside: the file it sees is always whole.
  pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    IniFile ini(path);
    int bad = 0;
    for (int i = 0; i < 300; ++i) {
      if (ini.getString("Marker", "present", "no") != "yes") ++bad;
    }
    ::_exit(bad == 0 ? 0 : 1);
  }
  children.push_back(reader);
  for (pid_t pid : children) {
    int status = 0;
    // All children must have ended before the parent checks the file, or entries not yet written
    // would look lost.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  IniFile ini(path);
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kWrites; ++i) {
      std::string section = "Writer" + std::to_string(w % 2);
      std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
      // All 240 entries must be there. One writer working from an outdated copy would erase
      // another's entry, which then reads as -1.
      EXPECT_EQ(ini.getInt(section, name, -1), i) << name;
    }
  }
  // No temporary files are left behind.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    // The exact comparison also catches a lock file left behind.
    EXPECT_EQ(name, "shared.ini");
  }
}

// The names in a folder, sorted.
std::vector<std::string> folderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // The iteration order of a folder is unspecified. Sorting puts names with a leading dot first,
  // which the expected lists rely on.
  std::sort(names.begin(), names.end());
  return names;
}

// Writers leave no lock file and no temporary file behind, after a success, after a
// failure, and after a writer that was killed part-way (its file is removed by the
// next writer). Files that only look alike stay.
TEST(Settings, WritesLeaveNoLockOrTemporaryFiles) {
  TempDir dir("velun-settings-");
  const std::string path = dir.sub("a.ini");
  IniFile ini(path);
  ASSERT_EQ(ini.setString("S", "k", "v"), Status::ok);
  ASSERT_EQ(ini.remove("S", "k"), Status::ok);
  EXPECT_EQ(folderNames(dir.str()), std::vector<std::string>{"a.ini"});
  // A change that is refused after the lock was taken.
  spit(path, "[S]\n" + std::string(velun::settings::kMaxFileBytes + 1, ';') + "\n");
  EXPECT_EQ(ini.setString("S", "k", "v"), Status::tooLarge);
  EXPECT_EQ(folderNames(dir.str()), std::vector<std::string>{"a.ini"});
  spit(path, "[S]\nk=old\n");

  // A writer killed while it wrote its new file: the file size limit ends it with
  // SIGXFSZ in the middle of the write.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The limit applies to the child alone. The new content, with its 4000-byte value, can't fit
    // in 1024 bytes, so the signal arrives before the rename. Reaching _exit(0) would mean no
    // signal came, and the WIFSIGNALED check below would fail.
    rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)IniFile(path).setString("S", "k", std::string(4000, 'x'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  // The old file was never touched, since only the finished temporary file is renamed over it.
  EXPECT_EQ(ini.getString("S", "k", ""), "old");
  const std::vector<std::string> left = folderNames(dir.str());
  ASSERT_EQ(left.size(), 3u);  // the file, its lock and the killed writer's file
  // Three near misses for the clean-up: a word where the others have digits, no leading dot, and
  // the name of a different file.
  spit(dir.sub(".a.ini.backup.tmp"), "x");
  spit(dir.sub("a.ini.123.tmp"), "x");
  spit(dir.sub(".b.ini.123.tmp"), "x");
  ASSERT_EQ(ini.setString("S", "k", "new"), Status::ok);
  EXPECT_EQ(ini.getString("S", "k", ""), "new");
  // The dead writer's lock file doesn't block this write, because the kernel drops a flock when
  // its holder dies. That lock file and the temporary file are gone; the look-alikes remain.
  EXPECT_EQ(folderNames(dir.str()),
            (std::vector<std::string>{".a.ini.backup.tmp", ".b.ini.123.tmp", "a.ini", "a.ini.123.tmp"}));
}

// A rewritten file keeps its owner, group and mode, also when root rewrites a file of
// another user (a user's ~/.odbc.ini edited by a program run with sudo -E).
TEST(Settings, RewrittenFileKeepsOwnerAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir dir("velun-settings-");
  const std::string path = dir.sub("user.ini");
  spit(path, "[S]\nk=old\n");
  // chown takes bare numbers, so no such account needs to exist.
  constexpr uid_t kUser = 4242;
  constexpr gid_t kGroup = 4243;
  ASSERT_EQ(::chown(path.c_str(), kUser, kGroup), 0);
  for (const mode_t mode : {mode_t{0644}, mode_t{0600}, mode_t{0460}}) {
    // The trace shows the mode in decimal: 0644 appears as 420, 0600 as 384 and 0460 as 304.
    SCOPED_TRACE(mode);
    // Only the mode is set again on each pass. The owner and group were set once before the loop,
    // so they must survive all six rewrites.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    IniFile ini(path);
    ASSERT_EQ(ini.setString("S", "k", "new"), Status::ok);
    ASSERT_EQ(ini.removeSection("S"), Status::ok);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_gid, kGroup);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

TEST(Settings, ParseSectionsAsTheReaderSeesThem) {
  using velun::settings::Entry;
  using velun::settings::Section;
  // Unlike sections() and names(), this keeps duplicates: both k entries and both spellings of A
  // come back. Quotes protect the blanks in " v ", "garbage" yields no entry, and "before=1"
  // belongs to no section.
  const std::vector<Section> sections = velun::settings::parseSections(
      "before=1\n[A]\n k = \" v \" \n; c\nk=2\n[B]\ngarbage\n[a]\nz=\n");
  EXPECT_EQ(sections, (std::vector<Section>{
                          {"A", {Entry{"k", " v "}, Entry{"k", "2"}}}, {"B", {}}, {"a", {Entry{"z", ""}}}}));
}

TEST(Settings, WriterGivesUpOnAHeldLock) {
  TempDir dir("velun-settings-");
  const std::string path = dir.sub("a.ini");
  IniFile(path).setString("S", "k", "old");
  int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file description, so this one also blocks the IniFile below, which
  // opens the lock file for itself in the same process.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  Options options;
  // Keeps the test short; the default would wait five seconds.
  options.lockTimeoutMs = 50;
  IniFile ini(path, options);
  EXPECT_EQ(ini.setString("S", "k", "new"), Status::lockTimeout);
  EXPECT_EQ(ini.getString("S", "k", ""), "old");  // readers need no lock
  ::close(fd);
  // Closing the descriptor released the lock. The lock file itself still exists, and that alone
  // must not stop a writer.
  EXPECT_EQ(ini.setString("S", "k", "new"), Status::ok);
  EXPECT_EQ(ini.getString("S", "k", ""), "new");
}

TEST(Settings, ModesLinksAndFolders) {
  TempDir dir("velun-settings-");
  // An existing file keeps its permissions.
  spit(dir.sub("a.ini"), "[S]\n");
  ::chmod(dir.sub("a.ini").c_str(), 0640);
  ASSERT_EQ(IniFile(dir.sub("a.ini")).setString("S", "k", "v"), Status::ok);
  struct stat st {};
  ASSERT_EQ(::stat(dir.sub("a.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A symbolic link stays a link; the file it names changes.
  fs::create_symlink(dir.sub("a.ini"), dir.sub("link.ini"));
  ASSERT_EQ(IniFile(dir.sub("link.ini")).setString("S", "k", "w"), Status::ok);
  // Renaming over the path as given would have replaced the link with a plain file and left a.ini
  // unchanged.
  EXPECT_TRUE(fs::is_symlink(dir.sub("link.ini")));
  EXPECT_EQ(IniFile(dir.sub("a.ini")).getString("S", "k", ""), "w");
  // A private profile file's folder is not created.
  EXPECT_EQ(IniFile(dir.sub("no/such/folder.ini")).setString("S", "k", "v"), Status::ioError);
  // Checks the outermost missing folder, so a partly created path would be noticed too.
  EXPECT_FALSE(fs::exists(dir.sub("no")));
}

TEST(Settings, StoreLocation) {
  TempDir dir("velun-settings-");
  {
    // Two levels are missing here, and the first write must create both. Each block ends its
    // ScopedEnv guards, so the next one starts from the original environment.
    ScopedEnv own("VELUN_CONFIG_DIR", (dir.str() + "/own/deeper").c_str());
    EXPECT_EQ(velun::settings::configDir(), dir.str() + "/own/deeper");
    IniFile store = velun::settings::store();
    EXPECT_EQ(store.path(), dir.str() + "/own/deeper/settings.ini");
    ASSERT_EQ(store.setInt("Software\\VELUN\\Webvane", "Port", 1024), Status::ok);
    struct stat st {};
    ASSERT_EQ(::stat((dir.str() + "/own/deeper").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(store.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  {
    // Set but empty counts as not set, so the lookup moves on to XDG_CONFIG_HOME.
    ScopedEnv own("VELUN_CONFIG_DIR", "");
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir.str() + "/xdg").c_str());
    EXPECT_EQ(velun::settings::configDir(), dir.str() + "/xdg/velun");
  }
  {
    ScopedEnv own("VELUN_CONFIG_DIR", nullptr);
    // A relative path is skipped and HOME is used instead. The slash at the end of HOME must not
    // be doubled in the result.
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/ignored");
    ScopedEnv home("HOME", (dir.str() + "/home/").c_str());
    EXPECT_EQ(velun::settings::configDir(), dir.str() + "/home/.config/velun");
  }
}
