// The archive control: packs files into a zip archive and unpacks one, for the
// export program (packing the report-card data set) and the installer (unpacking
// the installation medium). Standard zip archives with deflate, read and written
// by libzip.
//
// The programs drive the control through a fixed set of members. Each member of
// the class below is one of them; the number in brackets is the member's number
// in the programs' descriptions, so their code can be checked against it:
//
//   | member                  | no. | mode    | what it does                                   |
//   |-------------------------|-----|---------|------------------------------------------------|
//   | openForReading(path)    | 19  | -       | opens an archive to list and extract           |
//   | openForWriting(path)    | 29  | -       | starts a new archive (replaces one at `path`)   |
//   | setWorkingFolder(dir)   | 57  | both    | extraction target; base of added files' names  |
//   | setOption(n)            | 60  | writing | deflate level: 0 fastest, 1 to 9 as deflate's  |
//   | setOverwriteExisting(b) | 53  | reading | replace existing files when extracting         |
//   | setUseFolderNames(b)    | 55  | both    | keep the folder part of entry names            |
//   | selectByPatterns(text)  | 28  | reading | selection = entries matching any pattern       |
//   | entryCount()            | 3   | reading | number of entries                              |
//   | totalSize()             | 4   | reading | uncompressed bytes of all entries              |
//   | selectedSize()          | 6   | reading | uncompressed bytes of the selected entries     |
//   | isSelected(i)           | 49  | reading | whether entry i (from 0) is selected           |
//   | entryName(i)            | 36  | reading | name of entry i                                |
//   | setSelected(i, b)       | 26  | reading | selects or deselects entry i                   |
//   | extractAll()            | 25  | reading | writes every entry into the working folder     |
//   | extractSelected()       | 24  | reading | writes the selected entries                    |
//   | addFile(path)           | 30  | writing | adds a file to the archive being built         |
//   | writeArchive()          | 32  | writing | writes the archive with the added files        |
//   | close()                 | 20  | both    | ends the archive; the first failure since open |
//   | currentFile()           | 12  | both    | file being worked on, for progress displays    |
//   | progress()              | 2   | both    | percentage 0 to 100 of the running operation   |
//   | abort()                 | 21  | both    | the running extraction or write stops          |
//
// Results are `zipStatus` values; their numbers are the control's result codes (0
// success, 8 stopped by abort(), anything else a failure). Every failure is also
// remembered: close() returns the first one since the archive was opened, so a
// caller that only looks at close() still learns of it.
//
// Progress event: while extracting or writing, the control calls the listener's
// onProgress() on the caller's thread, after each entry or file and as the archive
// is written. The listener may read currentFile() and progress(), let the window
// process events, and call abort(); it must not call other members.
//
// Entry names are plain relative names with "/" between folders. An added file
// inside the working folder is stored under its path relative to that folder
// (only its file name when folder names are off); a file elsewhere under its file
// name. When extracting, "\" in an entry name counts as a folder separator, and a
// name that is absolute, has a drive prefix or a ".." component is refused
// (badEntryName) and nothing of it is written: an archive never writes outside the
// working folder. Extracted files are written to a temporary name in their folder
// and renamed into place, so a symbolic link at the target is replaced, never
// followed, and a failed extraction leaves no partial file.
//
// Pattern matching (selectByPatterns): patterns are separated by ";", surrounding
// blanks are dropped, "?" matches one character and "*" any run of characters
// (also "/"); letters match without regard to case; a pattern is matched against
// the whole entry name.
//
// Sizes are 64-bit here; the programs' descriptions give 32-bit figures, which an
// archive above 4 GiB would overflow.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velun::zip {

enum class zipStatus : std::int32_t {
  ok = 0,
  notOpen = 1,        // no archive open, or one opened in the other mode
  cannotOpen = 2,     // the archive is missing, unreadable or not a zip archive
  cannotRead = 3,     // an entry or a file to add could not be read
  cannotWrite = 4,    // a target file, folder or the archive could not be written
  badEntryName = 5,   // an entry name that would leave the working folder
  noSuchEntry = 6,    // an entry index outside 0 .. entryCount() - 1
  nothingToWrite = 7, // writeArchive() without any added file
  aborted = 8,        // abort() was called during the operation
  badArgument = 9,    // an option value outside its range, an empty path
};

// The number of a status as the control reports it.
constexpr std::int32_t code(zipStatus s) noexcept { return static_cast<std::int32_t>(s); }
// A short English description, for logs and test messages.
const char* describe(zipStatus s) noexcept;

class ZipControl;

// Receiver of the control's progress event.
class ZipProgress {
 public:
  virtual ~ZipProgress() = default;
  virtual void onProgress(ZipControl& control) = 0;

 protected:
  ZipProgress() = default;
  ZipProgress(const ZipProgress&) = default;
  ZipProgress& operator=(const ZipProgress&) = default;
};

class ZipControl {
 public:
  // Design-time settings of both programs: overwrite existing files, keep folder
  // names, deflate.
  ZipControl();
  ~ZipControl();
  ZipControl(const ZipControl&) = delete;
  ZipControl& operator=(const ZipControl&) = delete;

  // The receiver of the progress event, or nullptr. Not owned; it must outlive
  // every operation that runs while it is set.
  void setProgressListener(ZipProgress* listener) noexcept { listener_ = listener; }

  // [19] Opens an existing archive for listing and extraction; nothing selected.
  // An archive already open is closed first (its result is dropped).
  [[nodiscard]] zipStatus openForReading(const std::filesystem::path& archive);
  // [29] Starts a new archive at `archive`; it is written by writeArchive(). An
  // existing file there is replaced only when the write succeeds.
  [[nodiscard]] zipStatus openForWriting(const std::filesystem::path& archive);
  // [57]
  void setWorkingFolder(const std::filesystem::path& folder) { workingFolder_ = folder; }
  const std::filesystem::path& workingFolder() const noexcept { return workingFolder_; }
  // [60] The deflate level of the archive being written: 0, the setting the
  // programs use and the default, packs with deflate's fastest level (1), several
  // times faster than its middle level on data sets of padded records at about a
  // third more bytes; 1 to 9 are deflate's own levels.
  [[nodiscard]] zipStatus setOption(std::int32_t level);
  // [53]
  void setOverwriteExisting(bool on) noexcept { overwrite_ = on; }
  // [55]
  void setUseFolderNames(bool on) noexcept { useFolderNames_ = on; }

  // [28] Selects exactly the entries whose name matches one of the patterns.
  [[nodiscard]] zipStatus selectByPatterns(std::string_view patterns);
  // [3] 0 when no archive is open for reading.
  std::int32_t entryCount() const noexcept;
  // [4], [6]
  std::uint64_t totalSize() const noexcept;
  std::uint64_t selectedSize() const noexcept;
  // [49] false for an index out of range.
  bool isSelected(std::int32_t index) const noexcept;
  // [36] Empty for an index out of range.
  std::string entryName(std::int32_t index) const;
  // [26]
  [[nodiscard]] zipStatus setSelected(std::int32_t index, bool selected);

  // [25], [24] Write entries into the working folder, creating the folders they
  // need. ok, aborted, or the first failure (the remaining entries are not written).
  [[nodiscard]] zipStatus extractAll();
  [[nodiscard]] zipStatus extractSelected();

  // [30] Adds a regular file (symbolic links are refused) to the archive being built.
  [[nodiscard]] zipStatus addFile(const std::filesystem::path& file);
  // [32] Writes the archive with every added file.
  [[nodiscard]] zipStatus writeArchive();

  // [20] Ends the archive (an unwritten new archive is dropped) and returns the
  // first failure since it was opened, or ok.
  [[nodiscard]] zipStatus close();

  // [12], [2]
  const std::string& currentFile() const noexcept { return currentFile_; }
  std::int32_t progress() const noexcept { return progress_; }
  // [21] Stops the running extraction or write at its next step.
  void abort() noexcept { abortRequested_ = true; }

 private:
  struct Entry {
    std::string name;
    std::uint64_t size = 0;
    bool selected = false;
  };
  struct Added {
    std::filesystem::path source;
    std::string name;
    std::uint64_t size = 0;
  };
  struct ArchiveHandle;  // the libzip archive, closed by its destructor
  enum class Mode { none, reading, writing };

  zipStatus fail(zipStatus s) noexcept;
  zipStatus extract(bool onlySelected);
  zipStatus extractEntry(std::size_t index, std::uint64_t& done);
  void report(std::string_view file, std::uint64_t done, std::uint64_t total);
  void reset() noexcept;

 public:
  // For the libzip callbacks only.
  void writeProgress(double fraction);
  bool abortRequested() const noexcept { return abortRequested_; }

 private:
  Mode mode_ = Mode::none;
  std::unique_ptr<ArchiveHandle> archive_;
  std::filesystem::path archivePath_;
  std::filesystem::path workingFolder_;
  std::vector<Entry> entries_;
  std::vector<Added> added_;
  bool overwrite_ = true;
  bool useFolderNames_ = true;
  std::int32_t level_ = 0;
  zipStatus firstFailure_ = zipStatus::ok;
  std::string currentFile_;
  std::int32_t progress_ = 0;
  bool abortRequested_ = false;
  ZipProgress* listener_ = nullptr;
};

// Whether `name` matches one of the ";"-separated patterns (rules in the header).
bool matchesPatterns(std::string_view name, std::string_view patterns);
// The safe relative form of an entry name ("\" taken as "/", "." components and
// repeated separators dropped), or empty when the name is absolute, has a drive
// prefix or a ".." component, or names nothing.
std::string safeEntryName(std::string_view name);

}  // namespace velun::zip
