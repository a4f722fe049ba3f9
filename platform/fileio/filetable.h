// File-number I/O: the file table of the report-data programs.
//
// The programs address open files by small numbers (1 to 255), open them in one of
// six modes, read and write fixed-length records by record number, read text line
// by line and print lines, and react to the runtime's numbered file errors. This
// class gives them exactly that on POSIX files.
//
// Modes (the numbers are the ones the programs pass):
//   1 Output        sequential text output; the file is created or emptied
//   2 Input         sequential text input; the file must exist
//   3 Append        sequential text output at the end; created when missing
//   4 Random        fixed-length records of `recLen` bytes; created when missing
//   5 Binary        byte positions from 1; created when missing
//   6 RandomShared  as Random, without any lock against other programs
// Random and Binary files are opened for reading and writing; when the file may
// only be read (a read-only file or medium) they fall back to reading, and a later
// write fails with error 75.
//
// Locks: Output, Append, Random and Binary take an exclusive flock, Input a shared
// one, RandomShared none; a lock held by another program gives error 70 at once
// (never waits). Opening a file that this table already holds open skips the lock,
// except that Output and Append on a file already open here give error 55.
//
// Records: record n of a Random file covers bytes (n-1)*recLen .. n*recLen-1.
// Reading a record that lies wholly or partly past the end of the file gives NUL
// bytes for the missing part. Writing past the end extends the file (a gap reads
// as NUL bytes). Record numbers below 1 give error 63.
//
// Lines: `lineInput` ends a line at CR LF, at a lone CR or at a lone LF and never
// returns the terminator; the last line needs no terminator. `print` writes the
// text followed by CR LF.
//
// Errors are thrown as `FileError` with the runtime's number (table in
// fileerror.h). File names are resolved without regard to case (names.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fileio/cp1252.h"
#include "platform/fileio/fileerror.h"

namespace velun::fileio {

enum class OpenMode : int {
  Output = 1,
  Input = 2,
  Append = 3,
  Random = 4,
  Binary = 5,
  RandomShared = 6,
};

/// Result of one `lineInput` call.
struct Line {
  Bytes text;            ///< the line without its terminator (cut at the limit)
  bool tooLong = false;  ///< the line was longer than the limit; the rest was skipped
};

class FileTable {
 public:
  static constexpr int kMaxFiles = 255;
  /// Longest line `lineInput` returns whole; longer lines are cut and flagged.
  static constexpr size_t kMaxLine = 1 << 20;

  FileTable();
  ~FileTable();
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  /// The lowest file number not in use. Throws FileError 67 when all are in use.
  int freeFile() const;

  /// Opens `path` (case-blind) under `fnr` (1..255, not in use: else error 52/55).
  /// `recLen` is used by Random modes and must be 1..32767 there (else error 52).
  void open(int fnr, const std::filesystem::path& path, OpenMode mode, int recLen = 0);
  /// `freeFile()` followed by `open`; returns the number.
  int openNext(const std::filesystem::path& path, OpenMode mode, int recLen = 0);

  bool isOpen(int fnr) const;
  /// Closes `fnr`; closing a number that is not open does nothing.
  void close(int fnr) noexcept;
  void closeAll() noexcept;

  /// Record access of Random modes. `get` fills `rec` with exactly recLen bytes.
  void get(int fnr, int64_t recNo, Bytes& rec);
  /// Writes `rec`, which must be exactly recLen bytes long (else error 59).
  void put(int fnr, int64_t recNo, std::string_view rec);
  /// Number of whole or partial records in the file: ceil(length / recLen).
  int64_t recordCount(int fnr) const;

  /// Byte access of Binary mode (and of Random files): `pos` counts from 1.
  Bytes getBytes(int fnr, int64_t pos, size_t n);
  void putBytes(int fnr, int64_t pos, std::string_view data);
  /// Cuts or extends the file to `length` bytes (Random and Binary modes).
  void setLength(int fnr, int64_t length);

  /// Next line of an Input file; FileError 62 at the end of the file.
  Line lineInput(int fnr, size_t limit = kMaxLine);
  /// True when an Input file has no more characters (error 54 for other modes).
  bool eof(int fnr);
  /// Writes `text` and CR LF to an Output or Append file.
  void print(int fnr, std::string_view text);
  /// Writes `text` without a line end.
  void write(int fnr, std::string_view text);

  /// Length in bytes of an open file.
  int64_t lof(int fnr) const;
  /// The path the file was opened under (after case resolution).
  const std::filesystem::path& pathOf(int fnr) const;

 private:
  struct Slot;
  Slot& slot(int fnr);
  const Slot& slot(int fnr) const;
  std::unique_ptr<Slot[]> slots_;
};

/// Length in bytes of the file named case-blind; FileError 53 when missing.
int64_t fileLen(const std::filesystem::path& path);

}  // namespace velun::fileio
