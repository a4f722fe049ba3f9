#include "platform/zip/zipcontrol.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <utility>

namespace velun::zip {

namespace fs = std::filesystem;

namespace {

constexpr std::int32_t kMaxLevel = 9;
constexpr std::int32_t kFastestLevel = 1;
constexpr std::int32_t kFullPercent = 100;
constexpr std::size_t kCopyChunk = 64 * 1024;
// zip_source_file: a length of -1 takes the file to its end.
constexpr zip_int64_t kWholeFile = -1;
// libzip reports write progress in steps of this fraction.
constexpr double kProgressPrecision = 0.01;

std::int32_t percentOf(std::uint64_t done, std::uint64_t total) noexcept {
  if (total == 0) return kFullPercent;
  if (done >= total) return kFullPercent;
  // done < total, so the quotient is below 100.
  return static_cast<std::int32_t>((static_cast<long double>(done) * kFullPercent) /
                                   static_cast<long double>(total));
}

char lower(char c) noexcept {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Glob match with "?" and "*", without regard to case; iterative with one
// back-tracking point, so its time is bounded by name length times pattern length.
bool globMatch(std::string_view name, std::string_view pattern) noexcept {
  std::size_t n = 0, p = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string_view trimBlanks(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Closes a file descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool writeAll(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

struct ZipFileCloser {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

}  // namespace

const char* describe(zipStatus s) noexcept {
  switch (s) {
    case zipStatus::ok: return "success";
    case zipStatus::notOpen: return "no archive open for this operation";
    case zipStatus::cannotOpen: return "the archive cannot be opened";
    case zipStatus::cannotRead: return "a file or entry cannot be read";
    case zipStatus::cannotWrite: return "a file or the archive cannot be written";
    case zipStatus::badEntryName: return "an entry name leaves the working folder";
    case zipStatus::noSuchEntry: return "no entry with that index";
    case zipStatus::nothingToWrite: return "no file was added";
    case zipStatus::aborted: return "stopped";
    case zipStatus::badArgument: return "invalid argument";
  }
  return "?";
}

bool matchesPatterns(std::string_view name, std::string_view patterns) {
  while (true) {
    const std::size_t semi = patterns.find(';');
    const std::string_view one = trimBlanks(patterns.substr(0, semi));
    if (!one.empty() && globMatch(name, one)) return true;
    if (semi == std::string_view::npos) return false;
    patterns.remove_prefix(semi + 1);
  }
}

std::string safeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return {};
  if (name.size() >= 2 && name[1] == ':') return {};
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return {};
    if (part.find('\0') != std::string_view::npos) return {};
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

struct ZipControl::ArchiveHandle {
  explicit ArchiveHandle(zip_t* a) noexcept : za(a) {}
  ~ArchiveHandle() {
    if (za != nullptr) zip_discard(za);
  }
  ArchiveHandle(const ArchiveHandle&) = delete;
  ArchiveHandle& operator=(const ArchiveHandle&) = delete;
  zip_t* za;
};

ZipControl::ZipControl() = default;
ZipControl::~ZipControl() = default;

zipStatus ZipControl::fail(zipStatus s) noexcept {
  if (s != zipStatus::ok && firstFailure_ == zipStatus::ok) firstFailure_ = s;
  return s;
}

void ZipControl::reset() noexcept {
  mode_ = Mode::none;
  archive_.reset();
  archivePath_.clear();
  entries_.clear();
  added_.clear();
  firstFailure_ = zipStatus::ok;
  currentFile_.clear();
  progress_ = 0;
  abortRequested_ = false;
}

zipStatus ZipControl::openForReading(const fs::path& archive) {
  reset();
  if (archive.empty()) return fail(zipStatus::badArgument);
  int error = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  mode_ = Mode::reading;  // close() reports a failed open
  archivePath_ = archive;
  if (za == nullptr) return fail(zipStatus::cannotOpen);
  archive_ = std::make_unique<ArchiveHandle>(za);
  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0 || count > INT32_MAX) {
    archive_.reset();
    return fail(zipStatus::cannotOpen);
  }
  entries_.reserve(static_cast<std::size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        (st.valid & ZIP_STAT_NAME) == 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
      archive_.reset();
      entries_.clear();
      return fail(zipStatus::cannotOpen);
    }
    entries_.push_back(Entry{st.name, st.size, false});
  }
  return zipStatus::ok;
}

zipStatus ZipControl::openForWriting(const fs::path& archive) {
  reset();
  mode_ = Mode::writing;
  archivePath_ = archive;
  if (archive.empty()) return fail(zipStatus::badArgument);
  return zipStatus::ok;
}

zipStatus ZipControl::setOption(std::int32_t level) {
  if (level < 0 || level > kMaxLevel) return fail(zipStatus::badArgument);
  level_ = level;
  return zipStatus::ok;
}

zipStatus ZipControl::selectByPatterns(std::string_view patterns) {
  if (mode_ != Mode::reading) return fail(zipStatus::notOpen);
  for (Entry& e : entries_) e.selected = matchesPatterns(e.name, patterns);
  return zipStatus::ok;
}

std::int32_t ZipControl::entryCount() const noexcept {
  return static_cast<std::int32_t>(entries_.size());  // checked at open
}

std::uint64_t ZipControl::totalSize() const noexcept {
  std::uint64_t sum = 0;
  for (const Entry& e : entries_) sum += e.size;
  return sum;
}

std::uint64_t ZipControl::selectedSize() const noexcept {
  std::uint64_t sum = 0;
  for (const Entry& e : entries_)
    if (e.selected) sum += e.size;
  return sum;
}

bool ZipControl::isSelected(std::int32_t index) const noexcept {
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return false;
  return entries_[static_cast<std::size_t>(index)].selected;
}

std::string ZipControl::entryName(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return {};
  return entries_[static_cast<std::size_t>(index)].name;
}

zipStatus ZipControl::setSelected(std::int32_t index, bool selected) {
  if (mode_ != Mode::reading) return fail(zipStatus::notOpen);
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size())
    return fail(zipStatus::noSuchEntry);
  entries_[static_cast<std::size_t>(index)].selected = selected;
  return zipStatus::ok;
}

void ZipControl::report(std::string_view file, std::uint64_t done, std::uint64_t total) {
  currentFile_.assign(file);
  progress_ = percentOf(done, total);
  if (listener_ != nullptr) listener_->onProgress(*this);
}

zipStatus ZipControl::extractAll() { return extract(false); }
zipStatus ZipControl::extractSelected() { return extract(true); }

zipStatus ZipControl::extract(bool onlySelected) {
  if (mode_ != Mode::reading || !archive_) return fail(zipStatus::notOpen);
  abortRequested_ = false;
  std::uint64_t total = 0;
  for (const Entry& e : entries_)
    if (!onlySelected || e.selected) total += e.size;
  std::uint64_t done = 0;
  progress_ = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (onlySelected && !entries_[i].selected) continue;
    if (abortRequested_) return fail(zipStatus::aborted);
    const zipStatus s = extractEntry(i, done);
    if (s != zipStatus::ok) return fail(s);
    report(entries_[i].name, done, total);
  }
  if (abortRequested_) return fail(zipStatus::aborted);
  progress_ = kFullPercent;
  return zipStatus::ok;
}

zipStatus ZipControl::extractEntry(std::size_t index, std::uint64_t& done) {
  const Entry& entry = entries_[index];
  const std::string safe = safeEntryName(entry.name);
  if (safe.empty()) return zipStatus::badEntryName;
  const bool isFolder = entry.name.back() == '/' || entry.name.back() == '\\';
  std::error_code ec;
  if (isFolder) {
    if (useFolderNames_) fs::create_directories(workingFolder_ / safe, ec);
    return ec ? zipStatus::cannotWrite : zipStatus::ok;
  }
  const fs::path relative = useFolderNames_ ? fs::path(safe) : fs::path(safe).filename();
  const fs::path target = workingFolder_ / relative;
  const fs::path folder = target.parent_path();
  fs::create_directories(folder, ec);
  if (ec) return zipStatus::cannotWrite;
  if (!overwrite_ && fs::exists(fs::symlink_status(target, ec))) {
    done += entry.size;
    return zipStatus::ok;
  }

  std::unique_ptr<zip_file_t, ZipFileCloser> in(
      zip_fopen_index(archive_->za, static_cast<zip_uint64_t>(index), 0));
  if (!in) return zipStatus::cannotRead;

  std::string tmpl = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  Fd out(::mkstemp(tmpl.data()));
  if (out.get() < 0) return zipStatus::cannotWrite;
  const fs::path tmp = tmpl;
  auto dropTemp = [&tmp]() {
    std::error_code ignored;
    fs::remove(tmp, ignored);
  };
  std::array<char, kCopyChunk> buffer;
  std::uint64_t read = 0;
  while (true) {
    const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      dropTemp();
      return zipStatus::cannotRead;
    }
    if (n == 0) break;
    read += static_cast<std::uint64_t>(n);
    if (read > entry.size) {  // more data than the directory states
      dropTemp();
      return zipStatus::cannotRead;
    }
    if (!writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n))) {
      dropTemp();
      return zipStatus::cannotWrite;
    }
  }
  if (read != entry.size) {
    dropTemp();
    return zipStatus::cannotRead;
  }
  constexpr mode_t kFileMode = 0644;
  const bool closed = ::fchmod(out.get(), kFileMode) == 0 && ::close(out.release()) == 0;
  if (!closed) {
    dropTemp();
    return zipStatus::cannotWrite;
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    dropTemp();
    return zipStatus::cannotWrite;
  }
  done += entry.size;
  return zipStatus::ok;
}

zipStatus ZipControl::addFile(const fs::path& file) {
  if (mode_ != Mode::writing) return fail(zipStatus::notOpen);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(st)) return fail(zipStatus::cannotRead);
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return fail(zipStatus::cannotRead);

  std::string name = file.filename().string();
  if (useFolderNames_ && !workingFolder_.empty()) {
    const fs::path base = workingFolder_.lexically_normal();
    const fs::path rel = file.lexically_normal().lexically_relative(base);
    const std::string relText = rel.generic_string();
    if (!rel.empty() && relText.rfind("..", 0) != 0 && !rel.is_absolute()) {
      const std::string safe = safeEntryName(relText);
      if (!safe.empty()) name = safe;
    }
  }
  const std::string safe = safeEntryName(name);
  if (safe.empty()) return fail(zipStatus::badEntryName);
  added_.push_back(Added{file, safe, static_cast<std::uint64_t>(size)});
  return zipStatus::ok;
}

void ZipControl::writeProgress(double fraction) {
  std::uint64_t total = 0;
  for (const Added& a : added_) total += a.size;
  fraction = std::clamp(fraction, 0.0, 1.0);
  const auto done = static_cast<std::uint64_t>(fraction * static_cast<double>(total));
  // The file being written is the one whose bytes the fraction falls into.
  std::uint64_t before = 0;
  std::string_view file;
  for (const Added& a : added_) {
    file = a.name;
    if (done < before + a.size) break;
    before += a.size;
  }
  currentFile_.assign(file);
  progress_ = fraction >= 1.0 ? kFullPercent : static_cast<std::int32_t>(fraction * kFullPercent);
  if (listener_ != nullptr) listener_->onProgress(*this);
}

namespace {

void progressCallback(zip_t*, double fraction, void* state) {
  static_cast<ZipControl*>(state)->writeProgress(fraction);
}

int cancelCallback(zip_t*, void* state) {
  return static_cast<ZipControl*>(state)->abortRequested() ? 1 : 0;
}

}  // namespace

zipStatus ZipControl::writeArchive() {
  if (mode_ != Mode::writing) return fail(zipStatus::notOpen);
  if (added_.empty()) return fail(zipStatus::nothingToWrite);
  abortRequested_ = false;
  progress_ = 0;
  int error = 0;
  zip_t* za = zip_open(archivePath_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (za == nullptr) return fail(zipStatus::cannotWrite);
  ArchiveHandle handle(za);
  for (const Added& a : added_) {
    zip_source_t* src = zip_source_file(za, a.source.c_str(), 0, kWholeFile);
    if (src == nullptr) return fail(zipStatus::cannotRead);
    const zip_int64_t idx = zip_file_add(za, a.name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      return fail(zipStatus::cannotWrite);
    }
    const std::int32_t level = level_ == 0 ? kFastestLevel : level_;
    if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(level)) != 0)
      return fail(zipStatus::cannotWrite);
  }
  zip_register_progress_callback_with_state(za, kProgressPrecision, progressCallback, nullptr, this);
  zip_register_cancel_callback_with_state(za, cancelCallback, nullptr, this);
  if (zip_close(za) != 0) {
    const bool cancelled = abortRequested_;
    // The handle's destructor discards the archive; the target stays as it was.
    return fail(cancelled ? zipStatus::aborted : zipStatus::cannotWrite);
  }
  handle.za = nullptr;
  progress_ = kFullPercent;
  return zipStatus::ok;
}

zipStatus ZipControl::close() {
  if (mode_ == Mode::none) return zipStatus::notOpen;
  const zipStatus result = firstFailure_;
  reset();
  return result;
}

}  // namespace velun::zip
