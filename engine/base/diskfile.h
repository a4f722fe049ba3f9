// diskfile: the engine's handle on one file of the operating system (data files and
// their segment files, the localisation data file, temporary files) and, in the same
// object, on a communication device.
//
// It opens files with the sharing the engine needs, looks for a file named without a
// folder along the search path, reads and writes at explicit offsets, locks byte
// ranges for the record-lock protocol of the data manager, and turns system errors
// into the engine's error numbers (errors.h). Every operation returns an engine error
// number (0 for success) or a plain answer, and none raises.
//
// Names and paths
// ---------------
// - Names are byte strings handed to the system unchanged (on disk they are UTF-8).
//   Folders are separated by "/". Results in short strings are marked set 2; the
//   engine only converts them between its own sets, which keeps every byte.
// - Folder arguments (`folder` below): null means the name is used as it is;
//   searchPathFolder asks for the search along the search path; sharedOpenFolder
//   means no folder and, in openSearch, an open shared for reading and writing when
//   the engine's shared-open flag is set (runGlobals, config.h); any other value is a
//   folder put in front of the name unchanged (the caller supplies the "/").
// - The file keeps its real path for closing, deleting and finding its further
//   segments: made absolute, "." taken out, and each ".." with the part before it
//   unless that part is a symbolic link (there the ".." stays, as only the system
//   knows where it leads), so the path always names the file the system opened. An
//   upper-cased copy (ASCII letters only, so UTF-8 names stay whole) serves only for
//   comparing names, as the engine always compared them without regard to case.
//
// The search path
// ---------------
// The environment variable "VELUN" holds folders separated by ";". A name with a
// folder part (one holding "/") is opened only as given. A bare name is looked for
//   1. in its own folder: the folder of a related file when the caller names one
//      (the folder of segment 1 for further segments of a data file), then
//   2. as given (the current folder), then
//   3. in each folder of "VELUN" in order (empty entries skipped; "/" added when an
//      entry does not end in one).
// The first folder where the file opens wins. The search stops at a folder where the
// file exists but cannot be opened (in use elsewhere, no access): that error is
// reported, and no other copy of the file further along the path is taken instead.
// A folder that cannot be searched (no permission, a ring of symbolic links, a name
// too long) says nothing about the file and is passed over. When no folder has the
// file, the answer is the error of the last place tried: 1201 "File not found", or
// that place's own error when it could not be searched.
//
// Sharing
// -------
// Every open takes a whole-file share lock (platform/filelock): exclusive opens an
// exclusive one, all others a shared one; a conflict fails at once with 1204 "The
// file is in use elsewhere and cannot be shared". Only regular files open: a folder
// or a device gives 1203.
//
// Byte-range locks
// ----------------
// lock/unlock are open-file-description locks that never wait, with the original
// rules: a range overlapping one this object holds is refused, and only exactly a
// locked range unlocks (platform/filelock). A file opened read-only holds read locks.
// Waiting for a lock held by another process is bounded: lockWait reads the lock
// time-out from the settings (config.h, default 10 seconds) and retryPause answers
// false once it has passed; the caller then reports 1028 "Interrupted when waiting
// for semaphore". lockWaiting does the whole loop.
//
// Error numbers (mapError, errno of the failing call):
//   ENOENT, ENOTDIR                 1201 File not found
//   EMFILE, ENFILE                  1255 (no text)
//   EACCES, EPERM, EROFS, EISDIR    1203 Access to the file is not available
//   EWOULDBLOCK, ETXTBSY            1204 The file is in use elsewhere...
//   anything else                   1001 on a read or an open, 1002 on a write, a
//                                   creation or a truncation
// and 1202 for any use of a closed file, 1207 / 1208 for a read / write that moved
// fewer bytes than asked.
//
// Reading through a memory mapping
// ---------------------------------
// readThroughMapping asks that reads of the first `reserve` bytes of a file (readAt,
// and readScatter of one piece) copy out of a shared, read-only mapping of them
// instead of each being a read call: a data file's header, whose change counter every
// read of a multi-user file compares, is read so. The mapping is made at the first
// read after the call; it covers the bytes the file had when its length was last
// asked. A read that ends beyond them asks the length again, and what is still beyond
// it (or beyond the reservation) is read with a read call as before, with the same
// answers. The mapping shows the page cache that the file's readers and writers
// share, so another process's writes are seen exactly as a read call sees them, on
// local file systems; on a network share a mapping may show stale pages, which is why
// the data files' setting can turn it off (config.h). The engine never shortens a data
// file below its header. A failed mapping leaves the file read with read calls.
// (Mapping more of a data file does not pay: on virtual machines every page first
// touched through a mapping costs more than the read call it saves, and the pages
// would count as the process's memory.)
//
// Communication devices
// ---------------------
// The same object carries a serial device (a terminal device: /dev/ttyS0,
// /dev/ttyUSB0, a pseudo-terminal) opened with openDevice. The device is put into raw
// mode (termios: no echo, no line editing, no translation of bytes, 8 bits, the
// receiver on, modem lines ignored) at the speed it has, taken for this process alone
// (TIOCEXCL: a second open fails with 1204), and its settings are put back when it is
// closed. For a device:
//   read       pieces of at most 512 bytes until the count is reached; 1219 "Error
//              when reading from port" when a piece fails or the device sends nothing
//              for the device time-out (config.h deviceTimeoutSeconds); 3 when the
//              user-break test fires between pieces
//   readSome   one read of what arrives within the time-out (nothing is no error);
//              1219 on failure
//   write      the bytes written before are first sent out; then pieces of at most
//              512 bytes, with the break test between pieces (3); 1220 "Error when
//              writing to port" when a piece fails or the device takes nothing for
//              the time-out
//   seek, truncate, flush   0 and nothing done; tell 0
//   size       the bytes waiting in the receive queue (the size of the queue itself
//              cannot be asked on Linux)
//   clear      both queues purged, the scratch buffer freed
//   getName    the device name (the path it was opened with)
// Nothing waits for a device without the time-out as its bound.
//
// Messages for file errors
// ------------------------
// describeFileError turns the error of an open, a creation or a deletion of a named
// file into a message with the name (texts 221 to 232) that becomes the current
// error text (errors.h), and answers 101 in its place.
//
// Not thread-safe: one object is used by one thread at a time; the driver serialises
// its calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/errors.h"
#include "engine/base/memory.h"
#include "engine/base/shortstr.h"
#include "platform/filelock/filelock.h"

struct termios;

// Marker folder values (compared by address, never read).
extern const char searchPathMarker[];
extern const char sharedOpenMarker[];
inline const char* const searchPathFolder = searchPathMarker;
inline const char* const sharedOpenFolder = sharedOpenMarker;

// Bounded waiting for a lock that another process holds, from when it is made. The
// lock time-out (lockTimeoutSeconds, config.h, a read of the settings) is read when
// the limit is first asked for, so that a wait made before a first attempt that
// succeeds costs no settings read.
class lockWait {
 public:
  lockWait() noexcept;
  // For tests and callers with a time-out of their own: the limit in ticks of 1/60 s.
  explicit lockWait(std::uint32_t limitTicks) noexcept;
  std::uint32_t limitTicks() const noexcept;
  // Ticks since the wait began.
  std::uint32_t elapsed() const noexcept;

 private:
  std::uint32_t start_;
  mutable std::uint32_t limit_;
  mutable bool limitKnown_;
};

// Waits 20 ticks (1/3 s) before the next attempt, less when the time-out comes
// sooner. True after the wait; false, without waiting, when the time-out has passed,
// and false when the engine's user-break test fires (it never does in the driver).
bool retryPause(lockWait& wait) noexcept;

// Reads "VELUN" into `out`; true when it is not empty.
bool readPathVariable(std::string& out);

// The folder of the driver's own module file (config.h moduleFolder), into a short
// string (set 2); false when there is none or it does not fit.
bool driverFolder(shortstr& out) noexcept;

// The folders where a file named without a folder is looked for, one a call: first
// the current application's folder (the folder of the module that holds the engine,
// moduleFolder in config.h), then each folder of "VELUN" in order (blanks before an
// entry skipped, empty entries passed over), each with a trailing "/". The caller
// starts the counter at 0 and leaves it to the function, which advances it; false,
// with out empty, when the list is used up (and at every later call). Nothing is
// kept between calls: the variable is read at each one.
bool nextSearchFolder(int& counter, std::string& out);

// The error number that describeFileError replaced last (0 before the first).
errnum& lastFileError() noexcept;

// For 1001, 1002, 1207 and 1208: text 222 "Unable to create $" when creating, else
// 221 "Unable to open $" when opening; 1201: 227 "Unable to find $"; 1203: 228
// "Access to $ is not available"; 1204: 229 "$ is in use elsewhere and cannot be
// shared"; 1205: 231 "$ cannot be created because the volume is locked" when
// creating, else 232 "$ is write protected or on a locked volume"; 1216: 226 "$ is
// locked or in use and cannot be deleted". When a text applies, the name (as cp1252
// bytes; set 2) takes the place of its "$", the result becomes the current error
// text, the error is kept as lastFileError() and the answer is 101; otherwise the
// error comes back unchanged. (1001 to 1208 without the opening or creating flag
// have no text.)
errnum describeFileError(errnum error, std::string_view name, bool opening, bool creating);

// Every "~" of `name` becomes "/", and the driver's folder and "/" go in front
// (the localisation data file "Local~VELUNLOC.DF1"). Without a driver folder the
// name alone (with its "~" turned) is returned.
std::string expandDriverPath(std::string_view name);
// The same into a short string (set 2); false when the result did not fit.
bool expandDriverPath(shortstr& name) noexcept;

// How diskfile::open opens a file.
struct fileOpening {
  bool readOnly = false;   // read access only, else read and write
  bool exclusive = false;  // nobody else may have the file open
  // Read and write with a shared lock whatever the two above say (the shared-open
  // setting, sharedOpenFolder).
  bool forceShared = false;
};

class diskfile {
 public:
  diskfile() noexcept;
  // Closes the file when the owner has not (a temporary file is then deleted).
  ~diskfile();
  diskfile(const diskfile&) = delete;
  diskfile& operator=(const diskfile&) = delete;

  // ---- opening and closing ----

  // Closes this object if open, creates the file (an existing one is cut to length 0,
  // but only when nobody has it open: else 1204 and the file is left as it was),
  // closes it and opens it with openSearch(name, folder, not read-only, exclusive).
  // A symbolic link as the new name is never followed: 1203, and neither the link
  // nor what it points to is made or changed (also when the link appears between
  // the making and the opening).
  errnum create(const char* name, const char* folder, bool exclusive);

  // Records the read-only flag, closes this object if open and opens the file: along
  // the search path for searchPathFolder (ownFolder as in openOnPath), else the
  // folder + name. 0 or an error number.
  errnum openSearch(const char* name, const char* folder, bool readOnly, bool exclusive,
                    const char* ownFolder = nullptr);

  // The search of the header comment; ownFolder (or null) is the folder of a related
  // file, with or without a trailing "/".
  errnum openOnPath(const char* name, bool readOnly, bool exclusive,
                    const char* ownFolder = nullptr);

  // The system call: read-only gives read access, otherwise read and write; the share
  // lock is exclusive only for an exclusive open that is neither read-only nor
  // force-shared. The file must exist. Closes this object first when it is open.
  // Returns 0 or the errno of the failure (the object stays closed then).
  int open(const char* path, fileOpening how);

  // Opens a communication device (header comment): closes this object first, opens
  // the path for reading and writing, puts the device into raw mode and takes it for
  // this process. 0; 1201 when there is no such device; 1203 when the path is not a
  // terminal device or access is refused; 1204 when another open holds the device
  // for itself; 1001 for any other failure.
  errnum openDevice(const char* path);

  // Frees the scratch buffer, releases every lock, closes the file and, when it is to
  // be deleted on close, deletes it by its real path. A device gets its settings back
  // and is closed; its flags are cleared.
  void close() noexcept;

  // Makes this object a second handle on the other's open file (the same open file
  // description, so both share its locks), with its flags, path and device name; the
  // scratch buffer is not shared. Closes this object first. 0, or the mapped error of
  // a failed dup. A closed other leaves this object closed.
  errnum assign(const diskfile& other);

  // Creates a temporary file "VLxxxxxx" (mkstemp) in $TMPDIR, else /tmp, and when
  // that fails in the current folder; it is deleted when closed. 0 or an error number.
  errnum createTemp();

  // ---- reading and writing ----

  // Reads count bytes at offset (offset below 0: at the current position).
  // 1202 closed; 0 for count <= 0; 1207 when fewer bytes are there.
  errnum read(void* buffer, std::int64_t offset, std::int32_t count);
  // As read, but a short read is no error: `got` receives the number read.
  errnum readSome(void* buffer, std::int64_t offset, std::int32_t count, std::int32_t& got);
  // Writes count bytes at offset (below 0: at the current position). 1202 closed; 0,
  // and nothing written, for count < 1 or a file opened read-only; 1208 when fewer
  // bytes went out.
  errnum write(const void* buffer, std::int64_t offset, std::int32_t count);
  // 1202 closed; moves to the offset from the start; 1001 when that fails.
  errnum seek(std::int64_t offset);
  // The current position; 0 when closed or on failure.
  std::int64_t tell() const noexcept;
  // The file size; 0 when closed or on failure.
  std::int64_t size() const noexcept;
  // 1202 closed; 0 for a negative length; 1203 read-only; sets the end of the file at
  // the length and leaves the position there.
  errnum truncate(std::int64_t length);
  // 1202 closed; 1203 read-only; cuts the file to length 0.
  errnum clear();
  // Writes the file's data to the disk (fsync). 1202 closed; 0 read-only.
  errnum flush();

  // Reads of the file's first `reserve` bytes from now on copy out of a mapping of
  // them (header comment); nothing for a device or a closed file.
  void readThroughMapping(std::int64_t reserve) noexcept {
    if (mapReserve_ > 0) return;  // asked before (every read of a data file's header asks)
    reserveMapping(reserve);
  }
  // Whether reads go through a mapping (made, or to be made at the next read).
  bool readsThroughMapping() const noexcept { return mapReserve_ > 0; }

  // ---- byte-range locks ----

  // Locks / unlocks [offset, offset + count) without waiting; true when done.
  bool lock(std::int64_t offset, std::int64_t count) noexcept;
  bool unlock(std::int64_t offset, std::int64_t count) noexcept;
  // lock, retried with retryPause while another process holds the range: 0; 1028
  // after the lock time-out (or at once when this object holds an overlapping range);
  // 1202 closed; 1116 when the system cannot lock at all.
  errnum lockWaiting(std::int64_t offset, std::int64_t count) noexcept;
  // Locks byte 0 and unlocks it again: 0 when locking works, also when the byte is
  // held elsewhere or by this object; 1116 "The Dos Share command has not been
  // executed" for any other failure; 1202 closed.
  errnum probeLock() noexcept;
  // True when another open (another process, or another object of this one) holds a
  // lock on a byte of the range. Code that on the original platform learnt from a
  // failed read that a range was locked asks this.
  bool lockedElsewhere(std::int64_t offset, std::int64_t count) noexcept;
  // As lockedElsewhere, for the locks of writable opens only (a read-only open holds
  // read locks, which another read-only open may share).
  bool writeLockedElsewhere(std::int64_t offset, std::int64_t count) noexcept;

  // ---- names ----

  // Deletes the file (links are deleted, not followed): 0; 1201 when there is no such
  // file; 1216 for every other failure.
  static errnum remove(const char* name, const char* folder);
  // True when something exists at the path (a link counts as itself).
  static bool find(const char* path) noexcept;
  // Empty when closed (true); with `full` the real path, else its last part. False
  // when the text was cut to out's capacity (path() has no limit).
  bool getName(shortstr& out, bool full) const noexcept;
  // The real path of the open file (empty when closed).
  const std::string& path() const noexcept { return path_; }
  // Compares without regard to case: the name joined with the folder, made absolute,
  // with this file's path when a folder (not a marker) is given or the name has a
  // folder part; else the name with the last part of this file's path.
  bool isSameFile(const char* name, const char* folder) const;
  // Puts the folder in front of the name unless it is null or a marker; false when
  // the result was cut to the name's capacity.
  static bool joinPath(shortstr& name, const char* folder) noexcept;
  static std::string joinPath(std::string_view name, const char* folder);
  // True when the path holds a "/".
  static bool hasDirectory(std::string_view path) noexcept;
  // Replaces the device name (an empty text removes it) / copies it out (false when
  // there is none).
  void setDeviceName(const shortstr& name) noexcept;
  bool getDeviceName(shortstr& out) const noexcept;

  // The error table of the header comment; `read` tells a read or an open from a
  // write, creation or truncation.
  static errnum mapError(int code, bool read) noexcept;

  // ---- state ----
  bool isOpen() const noexcept { return fd_ >= 0; }
  // The handle is a communication device (openDevice), not a file.
  bool isDevice() const noexcept { return device_; }
  int handle() const noexcept { return fd_; }
  bool readOnly() const noexcept { return readOnly_; }
  bool deleteOnClose() const noexcept { return deleteOnClose_; }
  // Scratch buffer of the file, freed on close.
  memhandle& buffer() noexcept { return buffer_; }

 private:
  // Opens `path` (open) and maps a failure.
  errnum openPath(const std::string& path, fileOpening how);

  // Device transfers (header comment).
  errnum readDevice(unsigned char* buffer, std::int32_t count);
  errnum readDeviceOnce(unsigned char* buffer, std::int32_t count, std::int32_t& got);
  errnum writeDevice(const unsigned char* buffer, std::int32_t count);
  // Waits until the bytes written before have gone out, at most the time-out.
  errnum drainDevice();
  // Gives a device its settings back and ends its exclusive use (before the close).
  void releaseDevice() noexcept;
  // Whether [offset, offset + count) lies in the mapped bytes, mapping the file or
  // asking its length again when it does not yet.
  bool mappedCovers(std::int64_t offset, std::int64_t count) noexcept;
  void reserveMapping(std::int64_t reserve) noexcept;
  // readAt of what lies outside the mapped bytes.
  errnum readAtOther(void* buffer, std::int64_t offset, std::int32_t count) noexcept;
  void unmap() noexcept;

  int fd_ = -1;
  bool deleteOnClose_ = false;
  bool device_ = false;           // the handle is a communication device
  std::unique_ptr<termios> savedTermios_;  // a device's settings to put back
  bool readOnly_ = false;   // the read-only flag: writes do nothing
  bool writable_ = false;   // the descriptor was opened for writing
  bool hasDeviceName_ = false;
  memhandle buffer_;
  shortstr deviceName_{shortstr::maxCapacity, csAnsi};
  std::string path_;        // real path (absolute)
  std::string upperPath_;   // for comparing only
  velun::filelock::RangeLocks locks_;
  // The read mapping: reserved bytes (0: reads use read calls), the mapping (null
  // until the first read, and after a failed mapping), and how many bytes of it the
  // file held when last asked.
  std::int64_t mapReserve_ = 0;
  const std::uint8_t* map_ = nullptr;
  std::int64_t mapValid_ = 0;
  bool mapFailed_ = false;

 public:
  // Reads count bytes at offset (>= 0) with one positional system call (pread; again
  // only when a signal interrupts it or fewer bytes arrive than the file holds),
  // leaving the current position where it was. 1202 closed; 0 for count <= 0; 1001
  // for a negative offset or a failed read; 1207 when fewer bytes are there.
  errnum readAt(void* buffer, std::int64_t offset, std::int32_t count) noexcept {
    // Bytes inside the mapping are copied here: a multi-user file's change counter is
    // read so for every row a reader hands out.
    if (map_ != nullptr && offset >= 0 && count > 0 && offset <= mapValid_ - count) {
      std::memcpy(buffer, map_ + offset, static_cast<std::size_t>(count));
      return 0;
    }
    return readAtOther(buffer, offset, count);
  }
  // Reads `pieces` consecutive runs of `each` bytes at offset (>= 0) into
  // buffers[0..pieces) with one positional system call (preadv; the rest again, as
  // readAt, when a signal interrupts it or fewer bytes arrive than the file holds).
  // Preconditions: 0 <= pieces <= maxScatter, each buffer holds `each` bytes. The
  // answers of readAt.
  static constexpr int maxScatter = 1024;
  errnum readScatter(std::uint8_t* const* buffers, int pieces, std::int32_t each,
                     std::int64_t offset) noexcept;
};
