#include "platform/zip/zipcontrol.h"
#include "platform/testsupport/testsupport.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using velun::test::TempDir;
using velun::zip::code;
using velun::zip::ZipControl;
using velun::zip::ZipProgress;
using velun::zip::zipStatus;

namespace {

void writeFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// An archive made directly with libzip, with any entry names (also hostile ones).
// `stored`: without compression, so that a test can damage the data in place.
void makeArchive(const fs::path& archive, const std::map<std::string, std::string>& entries,
                 bool stored = false) {
  int error = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(za, nullptr);
  for (const auto& [name, content] : entries) {
    // libzip copies nothing until zip_close, so the content must stay alive: it
    // does (the map outlives the call).
    zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
    ASSERT_NE(src, nullptr);
    const zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(idx, 0);
    if (stored) {
      ASSERT_EQ(zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0), 0);
    }
  }
  ASSERT_EQ(zip_close(za), 0);
}

// The entries of an archive, read directly with libzip.
std::map<std::string, std::string> readArchive(const fs::path& archive) {
  std::map<std::string, std::string> out;
  int error = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (za == nullptr) return out;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (f != nullptr) {
      zip_fread(f, data.data(), data.size());
      zip_fclose(f);
    }
    out[st.name] = data;
  }
  zip_discard(za);
  return out;
}

struct Recorder : ZipProgress {
  std::vector<std::pair<std::string, std::int32_t>> events;
  std::function<void(ZipControl&)> action;
  void onProgress(ZipControl& c) override {
    events.emplace_back(c.currentFile(), c.progress());
    if (action) action(c);
  }
};

}  // namespace

TEST(ZipControl, PacksFilesAsTheExportDoes) {
  TempDir dir("velun-zip-");
  const fs::path set = dir.path() / "set";
  writeFile(set / "ALDATZ.DAT", std::string(622, 'a'));
  writeFile(set / "DZSN.PNT", std::string("\x01\x00\x02\x00", 4));
  writeFile(set / "Faecher.DAT", std::string(100000, 'x'));
  const fs::path archive = dir.path() / "out" / "Lehrer_Z25_1234.ZIP";
  fs::create_directories(archive.parent_path());
  writeFile(archive, "an older archive that is replaced");

  ZipControl zip;
  Recorder rec;
  zip.setProgressListener(&rec);
  ASSERT_EQ(zip.openForWriting(archive), zipStatus::ok);
  ASSERT_EQ(zip.setOption(0), zipStatus::ok);
  zip.setWorkingFolder(set);
  for (const char* n : {"ALDATZ.DAT", "DZSN.PNT", "Faecher.DAT"})
    ASSERT_EQ(zip.addFile(set / n), zipStatus::ok) << n;
  ASSERT_EQ(zip.writeArchive(), zipStatus::ok);
  EXPECT_EQ(code(zip.close()), 0);

  const auto entries = readArchive(archive);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries.at("ALDATZ.DAT"), std::string(622, 'a'));
  EXPECT_EQ(entries.at("DZSN.PNT"), std::string("\x01\x00\x02\x00", 4));
  EXPECT_EQ(entries.at("Faecher.DAT"), std::string(100000, 'x'));
  ASSERT_FALSE(rec.events.empty());
  EXPECT_EQ(rec.events.back().second, 100);
  for (const auto& [file, percent] : rec.events) {
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 100);
    EXPECT_FALSE(file.empty());
  }
  EXPECT_LT(fs::file_size(archive), 100000u);  // deflated
}

TEST(ZipControl, ReadsListsAndExtracts) {
  TempDir dir("velun-zip-");
  const fs::path archive = dir.path() / "medium.zip";
  makeArchive(archive, {{"SETUP.INI", "[a]\r\n"},
                        {"PROG/ostrin.EXE", std::string(3000, 'p')},
                        {"PROG/", ""},
                        {"daten\\klassen.txt", "1a\r\n"}});
  ZipControl zip;
  ASSERT_EQ(zip.openForReading(archive), zipStatus::ok);
  ASSERT_EQ(zip.entryCount(), 4);
  EXPECT_EQ(zip.totalSize(), 3000u + 5u + 4u);
  EXPECT_EQ(zip.selectedSize(), 0u);
  EXPECT_EQ(zip.entryName(99), "");
  EXPECT_EQ(zip.entryName(-1), "");
  EXPECT_FALSE(zip.isSelected(99));
  EXPECT_EQ(zip.setSelected(4, true), zipStatus::noSuchEntry);

  const fs::path target = dir.path() / "target";
  zip.setWorkingFolder(target);
  zip.setOverwriteExisting(true);
  zip.setUseFolderNames(true);
  ASSERT_EQ(zip.extractAll(), zipStatus::ok);
  EXPECT_EQ(readFile(target / "SETUP.INI"), "[a]\r\n");
  EXPECT_EQ(readFile(target / "PROG" / "ostrin.EXE"), std::string(3000, 'p'));
  EXPECT_EQ(readFile(target / "daten" / "klassen.txt"), "1a\r\n");
  EXPECT_EQ(zip.progress(), 100);
  // The failed setSelected above is the first failure since the open.
  EXPECT_EQ(zip.close(), zipStatus::noSuchEntry);
}

TEST(ZipControl, SelectionByPatterns) {
  TempDir dir("velun-zip-");
  const fs::path archive = dir.path() / "m.zip";
  makeArchive(archive, {{"A.EXE", "12"}, {"b.ini", "345"}, {"sub/c.Ini", "6789"}, {"readme", "0"}});
  ZipControl zip;
  ASSERT_EQ(zip.openForReading(archive), zipStatus::ok);
  ASSERT_EQ(zip.selectByPatterns("*.INI ; ?.exe"), zipStatus::ok);
  std::map<std::string, bool> sel;
  for (std::int32_t i = 0; i < zip.entryCount(); ++i) sel[zip.entryName(i)] = zip.isSelected(i);
  EXPECT_EQ(sel, (std::map<std::string, bool>{
                     {"A.EXE", true}, {"b.ini", true}, {"sub/c.Ini", true}, {"readme", false}}));
  EXPECT_EQ(zip.selectedSize(), 2u + 3u + 4u);
  for (std::int32_t i = 0; i < zip.entryCount(); ++i)
    if (zip.entryName(i) == "b.ini") {
      ASSERT_EQ(zip.setSelected(i, false), zipStatus::ok);
    }
  const fs::path target = dir.path() / "t";
  zip.setWorkingFolder(target);
  zip.setUseFolderNames(false);
  ASSERT_EQ(zip.extractSelected(), zipStatus::ok);
  EXPECT_TRUE(fs::exists(target / "A.EXE"));
  EXPECT_TRUE(fs::exists(target / "c.Ini"));  // folder name dropped
  EXPECT_FALSE(fs::exists(target / "b.ini"));
  EXPECT_FALSE(fs::exists(target / "readme"));
  EXPECT_EQ(zip.close(), zipStatus::ok);
}

TEST(ZipControl, PatternMatching) {
  struct Case {
    const char* name;
    const char* patterns;
    bool match;
  };
  const Case cases[] = {
      {"a.txt", "*.txt", true},       {"A.TXT", "*.txt", true},     {"a.txt", "*.tx", false},
      {"a.txt", "?.txt", true},       {"ab.txt", "?.txt", false},   {"dir/a.txt", "*.txt", true},
      {"a.txt", "x;*.t?t", true},     {"a.txt", ";;", false},       {"a.txt", "", false},
      {"a.txt", "*", true},           {"", "*", true},              {"abc", "a*c*", true},
      {"aaaaaaaaab", "*a*a*a*b", true}, {"aaaaaaaaa", "*a*a*a*b", false}, {"a.txt", " a.txt ", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(velun::zip::matchesPatterns(c.name, c.patterns), c.match)
        << c.name << " / " << c.patterns;
}

TEST(ZipControl, SafeEntryNames) {
  struct Case {
    const char* name;
    const char* safe;
  };
  const Case cases[] = {
      {"a.txt", "a.txt"},         {"dir/a.txt", "dir/a.txt"},  {"dir\\a.txt", "dir/a.txt"},
      {"./a//b", "a/b"},          {"../a", ""},                {"a/../../b", ""},
      {"/etc/passwd", ""},        {"\\x", ""},                 {"C:x", ""},
      {"C:\\x", ""},              {"", ""},                    {"./", ""},
      {"a/..b", "a/..b"},         {"dir/", "dir"},
  };
  for (const Case& c : cases) EXPECT_EQ(velun::zip::safeEntryName(c.name), c.safe) << c.name;
}

TEST(ZipControl, HostileEntryNamesWriteNothingOutside) {
  TempDir dir("velun-zip-");
  const fs::path archive = dir.path() / "evil.zip";
  makeArchive(archive, {{"../escaped.txt", "x"}, {"ok.txt", "y"}});
  ZipControl zip;
  ASSERT_EQ(zip.openForReading(archive), zipStatus::ok);
  const fs::path target = dir.path() / "inner" / "t";
  zip.setWorkingFolder(target);
  EXPECT_EQ(zip.extractAll(), zipStatus::badEntryName);
  EXPECT_FALSE(fs::exists(dir.path() / "inner" / "escaped.txt"));
  EXPECT_EQ(code(zip.close()), 5);
}

TEST(ZipControl, BrokenArchives) {
  TempDir dir("velun-zip-");
  struct Case {
    const char* what;
    std::string content;  // empty name: no file at all
    bool exists;
  };
  const Case cases[] = {
      {"missing", "", false},
      {"not a zip", "this is plain text, not an archive", true},
      {"truncated", "PK\x03\x04\x14\x00\x00\x00", true},
  };
  for (const Case& c : cases) {
    const fs::path p = dir.path() / (std::string(c.what) + ".zip");
    if (c.exists) writeFile(p, c.content);
    ZipControl zip;
    EXPECT_EQ(zip.openForReading(p), zipStatus::cannotOpen) << c.what;
    EXPECT_EQ(zip.entryCount(), 0) << c.what;
    EXPECT_EQ(zip.extractAll(), zipStatus::notOpen) << c.what;
    EXPECT_EQ(zip.close(), zipStatus::cannotOpen) << c.what;
  }
  // A damaged entry (its data changed after writing) fails its CRC check and
  // leaves no file behind.
  const fs::path p = dir.path() / "damaged.zip";
  makeArchive(p, {{"data.bin", std::string(200, 'q')}}, true);
  std::string bytes = readFile(p);
  const std::size_t at = bytes.find(std::string(20, 'q'));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 5] = 'r';
  writeFile(p, bytes);
  ZipControl zip;
  ASSERT_EQ(zip.openForReading(p), zipStatus::ok);
  zip.setWorkingFolder(dir.path() / "d");
  EXPECT_EQ(zip.extractAll(), zipStatus::cannotRead);
  EXPECT_FALSE(fs::exists(dir.path() / "d" / "data.bin"));
  for (const auto& e : fs::directory_iterator(dir.path() / "d")) ADD_FAILURE() << e.path();
  EXPECT_EQ(zip.close(), zipStatus::cannotRead);
}

TEST(ZipControl, OverwriteAndSymbolicLinks) {
  TempDir dir("velun-zip-");
  const fs::path archive = dir.path() / "m.zip";
  makeArchive(archive, {{"a.txt", "new"}, {"link.txt", "data"}});
  const fs::path target = dir.path() / "t";
  writeFile(target / "a.txt", "old");
  writeFile(dir.path() / "outside.txt", "keep");
  fs::create_symlink(dir.path() / "outside.txt", target / "link.txt");

  ZipControl zip;
  ASSERT_EQ(zip.openForReading(archive), zipStatus::ok);
  zip.setWorkingFolder(target);
  zip.setOverwriteExisting(false);
  ASSERT_EQ(zip.extractAll(), zipStatus::ok);
  EXPECT_EQ(readFile(target / "a.txt"), "old");
  zip.setOverwriteExisting(true);
  ASSERT_EQ(zip.extractAll(), zipStatus::ok);
  EXPECT_EQ(readFile(target / "a.txt"), "new");
  EXPECT_FALSE(fs::is_symlink(target / "link.txt"));
  EXPECT_EQ(readFile(target / "link.txt"), "data");
  EXPECT_EQ(readFile(dir.path() / "outside.txt"), "keep");
  EXPECT_EQ(zip.close(), zipStatus::ok);
}

TEST(ZipControl, AbortStopsExtractionAndWriting) {
  TempDir dir("velun-zip-");
  const fs::path archive = dir.path() / "m.zip";
  makeArchive(archive, {{"1.txt", "a"}, {"2.txt", "b"}, {"3.txt", "c"}});
  ZipControl zip;
  Recorder rec;
  rec.action = [](ZipControl& c) { c.abort(); };
  zip.setProgressListener(&rec);
  ASSERT_EQ(zip.openForReading(archive), zipStatus::ok);
  zip.setWorkingFolder(dir.path() / "t");
  EXPECT_EQ(code(zip.extractAll()), 8);
  EXPECT_EQ(rec.events.size(), 1u);
  EXPECT_TRUE(fs::exists(dir.path() / "t" / "1.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "t" / "2.txt"));
  EXPECT_EQ(zip.close(), zipStatus::aborted);

  // Writing: the archive is not created.
  rec.events.clear();
  const fs::path out = dir.path() / "out.zip";
  ASSERT_EQ(zip.openForWriting(out), zipStatus::ok);
  zip.setWorkingFolder(dir.path() / "t");
  ASSERT_EQ(zip.addFile(dir.path() / "t" / "1.txt"), zipStatus::ok);
  EXPECT_EQ(zip.writeArchive(), zipStatus::aborted);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(zip.close(), zipStatus::aborted);
}

TEST(ZipControl, WritingFailures) {
  TempDir dir("velun-zip-");
  writeFile(dir.path() / "a.txt", "a");
  fs::create_symlink(dir.path() / "a.txt", dir.path() / "l.txt");
  ZipControl zip;
  EXPECT_EQ(zip.addFile(dir.path() / "a.txt"), zipStatus::notOpen);
  EXPECT_EQ(zip.close(), zipStatus::notOpen);

  ASSERT_EQ(zip.openForWriting(dir.path() / "o.zip"), zipStatus::ok);
  EXPECT_EQ(zip.setOption(10), zipStatus::badArgument);
  EXPECT_EQ(zip.addFile(dir.path() / "missing.txt"), zipStatus::cannotRead);
  EXPECT_EQ(zip.addFile(dir.path() / "l.txt"), zipStatus::cannotRead);
  EXPECT_EQ(zip.addFile(dir.path()), zipStatus::cannotRead);
  EXPECT_EQ(zip.writeArchive(), zipStatus::nothingToWrite);
  EXPECT_EQ(zip.close(), zipStatus::badArgument);  // the first failure
  EXPECT_FALSE(fs::exists(dir.path() / "o.zip"));

  // The archive's folder does not exist.
  ASSERT_EQ(zip.openForWriting(dir.path() / "no" / "o.zip"), zipStatus::ok);
  ASSERT_EQ(zip.addFile(dir.path() / "a.txt"), zipStatus::ok);
  EXPECT_EQ(zip.writeArchive(), zipStatus::cannotWrite);
  EXPECT_EQ(code(zip.close()), 4);

  // A file outside the working folder is stored under its file name.
  ASSERT_EQ(zip.openForWriting(dir.path() / "p.zip"), zipStatus::ok);
  zip.setWorkingFolder(dir.path() / "elsewhere");
  ASSERT_EQ(zip.addFile(dir.path() / "a.txt"), zipStatus::ok);
  ASSERT_EQ(zip.writeArchive(), zipStatus::ok);
  EXPECT_EQ(zip.close(), zipStatus::ok);
  EXPECT_EQ(readArchive(dir.path() / "p.zip"), (std::map<std::string, std::string>{{"a.txt", "a"}}));
}
