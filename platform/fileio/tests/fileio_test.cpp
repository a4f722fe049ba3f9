/*
 * Checks the conversions, the name lookup and the file table against real files in a temporary
 * folder. Each test creates its own folder and tables, so no state passes from one to the next.
 * Failures are compared as plain error numbers, which errorOf extracts from the thrown FileError.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/fileio/cp1252.h"
#include "platform/fileio/filetable.h"
#include "platform/fileio/names.h"
#include "platform/testsupport/testsupport.h"

namespace fs = std::filesystem;
using namespace velun::fileio;
using velun::test::TempDir;

namespace {

void writeFile(const fs::path& p, const std::string& bytes) {
  // The temporary stream is destroyed at the end of the statement, so the bytes are flushed and
  // the file closed before a test opens it.
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns 0 when nothing was thrown, which matches none of the error numbers expected here.
// Exceptions of other types pass through and fail the test.
int errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const FileError& e) {
    return e.number();
  }
  return 0;
}

}  // namespace

TEST(Cp1252, RoundTripsEveryByte) {
  std::string all;
  // Covers all 256 values, including NUL and the five undefined bytes, which survive only because
  // they map to code points of their own number.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(utf8ToCp1252(cp1252ToUtf8(all)), all);
  EXPECT_EQ(cp1252ToUtf8("\xE4\xF6\xFC\xDF\x80"), "äöüß€");
  // The literal is split because a hex escape would otherwise take the following "e" as another
  // digit.
  EXPECT_EQ(utf8ToCp1252("Größe €"), "Gr\xF6\xDF" "e \x80");
  // Three UTF-8 bytes give a single "?", since a well-formed character is replaced as a whole.
  EXPECT_EQ(utf8ToCp1252("日"), "?");
  EXPECT_EQ(utf8ToCp1252("\xC3"), "?");  // cut sequence
}

TEST(Names, ResolvesEveryComponentWithoutRegardToCase) {
  TempDir d("fileio");
  fs::create_directory(d.path() / "Daten_Z04");
  writeFile(d.path() / "Daten_Z04" / "Bempers.DAT", "x");
  // Both the folder and the file name differ in case, so each needs its own folder search.
  EXPECT_EQ(resolveCase(d.path() / "DATEN_Z04" / "BEMPERS.DAT"), d.path() / "Daten_Z04" / "Bempers.DAT");
  // A missing file keeps the caller's spelling below the part that exists.
  EXPECT_EQ(resolveCase(d.path() / "daten_z04" / "NEU.DAT"), d.path() / "Daten_Z04" / "NEU.DAT");
  EXPECT_TRUE(fileExistsNoCase(d.path() / "daten_z04" / "bempers.dat"));
  EXPECT_FALSE(fileExistsNoCase(d.path() / "daten_z04"));  // a folder is no file
  EXPECT_TRUE(sameNameNoCase("Fächer.txt", "FÄCHER.TXT"));
  // One name is the beginning of the other, so only the final length check tells them apart.
  EXPECT_FALSE(sameNameNoCase("ab", "abc"));
  EXPECT_TRUE(deleteFileNoCase(d.path() / "DATEN_Z04" / "bempers.dat"));
  EXPECT_FALSE(fs::exists(d.path() / "Daten_Z04" / "Bempers.DAT"));
}

TEST(FileTable, RandomRecordsExtendAndReadPastEndAsNul) {
  TempDir d("fileio");
  FileTable t;
  int f = t.openNext(d.path() / "R.DAT", OpenMode::Random, 4);
  EXPECT_EQ(f, 1);
  // Record 3 of length 4 covers bytes 8 to 11, so the file grows to 12 bytes and records 1 and 2
  // become a gap. The explicit length keeps the NUL inside the record.
  t.put(f, 3, std::string("ab\0d", 4));
  EXPECT_EQ(t.lof(f), 12);
  EXPECT_EQ(t.recordCount(f), 3);
  Bytes r;
  t.get(f, 1, r);
  EXPECT_EQ(r, std::string(4, '\0'));
  t.get(f, 3, r);
  EXPECT_EQ(r, std::string("ab\0d", 4));
  // Record 9 would start at byte 32, wholly past the end, and must read as NUL bytes without an
  // error.
  t.get(f, 9, r);
  EXPECT_EQ(r, std::string(4, '\0'));
  EXPECT_EQ(errorOf([&] { t.get(f, 0, r); }), 63);
  EXPECT_EQ(errorOf([&] { t.put(f, 1, "abc"); }), 59);
  EXPECT_EQ(errorOf([&] { t.lineInput(f); }), 54);
  t.close(f);
  // Closing resets the slot, so the old number is refused like one never opened.
  EXPECT_EQ(errorOf([&] { t.get(f, 1, r); }), 52);
}

TEST(FileTable, LineInputAcceptsCrLfCrAndLf) {
  TempDir d("fileio");
  static const char kText[] = "a\r\nb\rc\nd\r\n\r\ne\0f";
  // The size minus one drops the literal's closing NUL but keeps the one between "e" and "f".
  writeFile(d.path() / "in.txt", std::string(kText, sizeof kText - 1));
  FileTable t;
  int f = t.openNext(d.path() / "IN.TXT", OpenMode::Input);
  std::vector<std::string> lines;
  while (!t.eof(f)) lines.push_back(t.lineInput(f).text);
  // The two CR LF pairs in a row yield the empty line, and the last line ends without a
  // terminator.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d", "", std::string("e\0f", 3)}));
  EXPECT_EQ(errorOf([&] { t.lineInput(f); }), 62);
}

TEST(FileTable, LongLineIsCutAndFlagged) {
  TempDir d("fileio");
  writeFile(d.path() / "in.txt", std::string(100, 'x') + "\r\nnext");
  FileTable t;
  int f = t.openNext(d.path() / "in.txt", OpenMode::Input);
  Line l = t.lineInput(f, 10);
  EXPECT_TRUE(l.tooLong);
  EXPECT_EQ(l.text, std::string(10, 'x'));
  // Reading goes on behind the cut line's CR LF; the 90 characters over the limit do not turn up
  // as a line of their own.
  EXPECT_EQ(t.lineInput(f).text, "next");
}

TEST(FileTable, OutputEmptiesAppendAppendsPrintEndsWithCrLf) {
  TempDir d("fileio");
  writeFile(d.path() / "o.txt", "old contents");
  FileTable t;
  // The old text is 12 bytes and the new line only 6, so leftovers would show in the final
  // comparison if the file were not emptied.
  int f = t.openNext(d.path() / "o.txt", OpenMode::Output);
  t.print(f, "eins");
  t.close(f);
  f = t.openNext(d.path() / "o.txt", OpenMode::Append);
  t.print(f, "zwei");
  // Output or Append of a file that is open here is refused.
  EXPECT_EQ(errorOf([&] { t.openNext(d.path() / "O.TXT", OpenMode::Output); }), 55);
  t.close(f);
  EXPECT_EQ(readFile(d.path() / "o.txt"), "eins\r\nzwei\r\n");
}

TEST(FileTable, OpenErrorsCarryTheRuntimeNumbers) {
  TempDir d("fileio");
  FileTable t;
  // This folder exists and only the file is missing, hence 53; in the next case the folder itself
  // is missing, hence 76.
  EXPECT_EQ(errorOf([&] { t.openNext(d.path() / "missing.txt", OpenMode::Input); }), 53);
  EXPECT_EQ(errorOf([&] { t.openNext(d.path() / "nofolder" / "x.txt", OpenMode::Input); }), 76);
  EXPECT_EQ(errorOf([&] { t.openNext(d.path(), OpenMode::Random, 2); }), 75);
  // The record length is checked only for the Random modes; the Binary open further down leaves it
  // at 0 and succeeds.
  EXPECT_EQ(errorOf([&] { t.openNext(d.path() / "x", OpenMode::Random, 0); }), 52);
  EXPECT_EQ(errorOf([&] { t.open(0, d.path() / "x", OpenMode::Binary); }), 52);
  EXPECT_EQ(errorOf([&] { t.openNext("", OpenMode::Binary); }), 64);
  int f = t.openNext(d.path() / "x", OpenMode::Binary);
  // The number is checked before the path is looked at, so "y" is not created.
  EXPECT_EQ(errorOf([&] { t.open(f, d.path() / "y", OpenMode::Binary); }), 55);
}

TEST(FileTable, ReadOnlyFileOpensForReadingAndRefusesWrites) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
  TempDir d("fileio");
  writeFile(d.path() / "ro.dat", "abcd");
  fs::permissions(d.path() / "ro.dat", fs::perms::owner_read);
  FileTable t;
  // Opening for reading and writing is refused by the file's permissions, so this succeeds only
  // through the fallback to reading.
  int f = t.openNext(d.path() / "ro.dat", OpenMode::Random, 2);
  Bytes r;
  // Record 2 of length 2 covers bytes 2 and 3, which hold "cd".
  t.get(f, 2, r);
  EXPECT_EQ(r, "cd");
  EXPECT_EQ(errorOf([&] { t.put(f, 1, "zz"); }), 75);
  EXPECT_EQ(errorOf([&] { t.openNext(d.path() / "ro.dat", OpenMode::Output); }), 75);
}

TEST(FileTable, LockOfAnotherProgramGivesPermissionDenied) {
  TempDir d("fileio");
  FileTable mine, other;
  mine.openNext(d.path() / "l.dat", OpenMode::Random, 2);
  // A second table stands for another program: its own open file description.
  EXPECT_EQ(errorOf([&] { other.openNext(d.path() / "l.dat", OpenMode::Random, 2); }), 70);
  // RandomShared asks for no lock, so the one held by `mine` does not stop it.
  EXPECT_NO_THROW(other.openNext(d.path() / "l.dat", OpenMode::RandomShared, 2));
  // Within one table a second Random open of the same file is allowed.
  EXPECT_NO_THROW(mine.openNext(d.path() / "L.DAT", OpenMode::Random, 2));
}

TEST(FileTable, FileLenAndFreeFile) {
  TempDir d("fileio");
  writeFile(d.path() / "Faecher.DAT", std::string(410, ' '));
  EXPECT_EQ(fileLen(d.path() / "FAECHER.DAT"), 410);
  EXPECT_EQ(errorOf([&] { fileLen(d.path() / "none"); }), 53);
  FileTable t;
  // All 255 slots can hold the same file, because RandomShared is not a sequential output mode.
  for (int i = 1; i <= FileTable::kMaxFiles; ++i) t.open(i, d.path() / "Faecher.DAT", OpenMode::RandomShared, 205);
  EXPECT_EQ(errorOf([&] { t.freeFile(); }), 67);
  // Number 7 is now the only free one, so freeFile must find it between slots in use.
  t.close(7);
  EXPECT_EQ(t.freeFile(), 7);
}
