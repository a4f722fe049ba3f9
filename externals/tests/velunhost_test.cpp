// The velunhost command run as a person runs it: arguments taken from files, and the
// command lines it refuses as usage errors.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "externals/qutil/codec.h"
#include "externals/tests/peerprocess.h"
#include "platform/testsupport/testsupport.h"

namespace {

using velun::test::CommandRun;

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Runs velunhost with the arguments; its output goes through files in `dir`.
CommandRun velunhost(const velun::test::TempDir& dir, const std::vector<std::string>& args) {
  return velun::test::runVelunhostWith(VELUNHOST_PATH, args, dir.sub("stdout"), {}, dir.sub("stderr"));
}

std::string randomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

}  // namespace

TEST(VelunhostCommand, TakesTextAndBinaryArgumentsFromFiles) {
  velun::test::TempDir dir("velun-velunhost-");
  const std::string qutil = VELUN_QUTIL_PATH;
  // A megabyte, far more than one word of a command line takes.
  const std::string binary = randomBytes(std::size_t{1} << 20, 7);
  writeFile(dir.sub("data.bin"), binary);
  std::string text(std::size_t{1} << 20, 'x');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  writeFile(dir.sub("big.txt"), text);
  // Every byte of a text file is kept: quotes, line ends, a zero byte, cp1252.
  writeFile(dir.sub("small.txt"), std::string("1+1 = \"2\"\n\0\xe4", 12));
  writeFile(dir.sub("empty"), "");

  struct Case {
    std::vector<std::string> args;
    std::string expected;  // a line of the output
  };
  const std::vector<Case> cases = {
      {{qutil, "UUEncode", "@b:" + dir.sub("data.bin"), "v:dest"},
       "arg 2: \"" + velun::qutil::base64Encode(binary) + "\"\n"},
      {{qutil, "UUEncode", "@t:" + dir.sub("big.txt"), "v:dest"},
       "arg 2: \"" + velun::qutil::base64Encode(text) + "\"\n"},
      {{qutil, "CGIEncode", "@t:" + dir.sub("small.txt")}, "result: \"1%2B1%20%3D%20%222%22%0A%00%E4\"\n"},
      {{qutil, "CGIEncode", "@t:" + dir.sub("empty")}, "result: \"\"\n"},
      {{qutil, "UUDecode", "AP8Q", "@b:" + dir.sub("empty")}, "arg 2: bin:00FF10\n"},
      // A text that begins like a file argument is given with "t:".
      {{qutil, "CGIEncode", "t:@t:x"}, "result: \"%40t%3Ax\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2].substr(0, 40));
    const CommandRun run = velunhost(dir, c.args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out.substr(0, 300);
    EXPECT_EQ(run.out.find("message box"), std::string::npos) << run.out.substr(0, 300);
  }
}

TEST(VelunhostCommand, RefusesArgumentFilesItCannotRead) {
  velun::test::TempDir dir("velun-velunhost-");
  const std::string qutil = VELUN_QUTIL_PATH;
  // Larger than the 256 MiB a file argument may hold; sparse, so it costs no space.
  const std::string huge = dir.sub("huge.bin");
  writeFile(huge, "");
  std::filesystem::resize_file(huge, (std::uintmax_t{256} << 20) + 1);
  struct Case {
    std::string arg;
    std::string error;  // part of the message on stderr
  };
  const std::vector<Case> cases = {
      {"@t:" + dir.sub("missing.txt"), "cannot read " + dir.sub("missing.txt")},
      {"@b:" + dir.str(), "cannot read " + dir.str()},
      {"@t:", "missing file name"},
      {"@b:" + huge, huge + " holds more than 268435456 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const CommandRun run = velunhost(dir, {qutil, "CGIEncode", c.arg});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("result:"), std::string::npos) << run.out;
  }
}

TEST(VelunhostCommand, RefusesAnOverflowingCountAndAnEmptyPluginName) {
  velun::test::TempDir dir("velun-velunhost-");
  const std::string qutil = VELUN_QUTIL_PATH;
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"-b", "99999999999999999999", qutil, "CGIEncode", "x"}, "-b needs a count from 1"},
      {{"--break-after", "9223372036854775808", qutil, "CGIEncode", "x"}, "--break-after needs a count from 1"},
      {{"-b", "-99999999999999999999", qutil, "CGIEncode", "x"}, "-b needs a count from 1"},
      {{""}, "empty plug-in name"},
      {{"", "CGIEncode", "x"}, "empty plug-in name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
    const CommandRun run = velunhost(dir, c.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("result:"), std::string::npos) << run.out;
  }
  // The largest count that fits is taken.
  const CommandRun fits = velunhost(dir, {"-b", "9223372036854775807", qutil, "CGIEncode", "x"});
  EXPECT_EQ(fits.exitCode, 0) << fits.err;
  EXPECT_NE(fits.out.find("result: \"x\""), std::string::npos) << fits.out;
}
