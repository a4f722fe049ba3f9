// The state of QFTP between calls (what the original kept in its instance block) and
// the routines on its connection slots: taking and freeing slots, connecting, reading
// reply lines, waiting for a reply code, sending commands, opening the data port,
// accepting the data connection and calling the progress procedure.
//
// Slots
// -----
// The engine holds a connection as a slot number, 0 to 63. A control connection and
// each data connection of a transfer (the listening socket and the accepted one) take
// one slot each. Every slot knows what it holds, so that a function given a slot number
// can check that it names a live control connection (checkControlSlot).
//
// Waits
// -----
// The original waited 60 seconds for a reply line, for the rest of a line once it had
// begun, for room to send and for the data connection. Here each of these waits is the
// network time-out of the settings (netsettings.h; 60 seconds unless set otherwise).
//
// Line ends
// ---------
// A line ends at CR LF, at a line feed alone or at a carriage return alone; the line
// end is not stored.
//
// Data connections
// ----------------
// Data connections are active: the client listens and sends PORT. The PORT command
// names the address that the control connection uses on this computer (the address
// the server already reaches us at), and a data connection is taken only from the
// server's own address; a connection from anywhere else is closed and the wait goes
// on.
//
// Data ports
// ----------
// The counter of data ports runs from 1025 to 4999 and wraps to 1024; each transfer
// takes the next port (and the ones after it while they are in use). Between sessions
// the counter is kept in the settings store (portsetting.h).
//
// Single-threaded, like everything of the externals.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "externals/common/hostabi.h"

namespace velun::qftp {

// Outcome of the latest operation, returned by FTPGetLastStatus.
enum FtpStatus : std::int16_t {
  kStatusOk = 0,
  kStatusConnectFailed = 1,   // connection failed, or no answer in time while logging
                              // in or waiting for the data connection
  kStatusConnectionLost = 2,  // a read or a send failed
  kStatusLoginRefused = 3,    // user name or password refused
  kStatusNotFound = 4,        // file not found, or a "450 " / "550 " reply
  kStatusBadArgument = 5,     // bad or missing argument
  kStatusNoSlot = 6,          // no free slot, or a socket could not be created
  kStatusHostUnknown = 7,     // the server's host name could not be resolved
  kStatusOwnHostUnknown = 8,  // this computer's own address could not be found
  kStatusServerError = 9,     // a 4xx or 5xx reply, or no reply in time
  kStatusLocalFile = 10,      // the local file could not be written or read
  kStatusNoMemory = 11,       // out of memory, or no instance
  kStatusCancelled = 12,      // cancelled by the progress procedure
  kStatusListenFailed = 13,   // listening on the data port failed
};

constexpr int kSlotCount = 64;
constexpr int kNoSlot = -1;
// acceptData: a connection came but no slot was free for it.
constexpr int kAcceptNoSlot = -2;
// Receive buffer of one slot.
constexpr std::size_t kSlotBufferSize = 80;
// Work and reply buffers of the instance: lines and command texts.
constexpr std::size_t kLineBufferSize = 1024;
// Longest name of the progress procedure: the call text "name(slot,count,size)" must
// stay within the 254 characters the host takes, with room for two counts of up to 20
// digits.
constexpr std::size_t kMaxProgressProcName = 200;
// The progress procedure runs at most this often.
constexpr int kProgressIntervalMs = 1000;

// Data ports.
constexpr int kFirstDataPort = 1024;
constexpr int kLastDataPort = 4999;
// The counter's value when nothing usable is stored.
constexpr int kDefaultPortCounter = 1024;

// The port after `counter`: counter + 1, wrapping to 1024 past 4999.
constexpr int nextDataPort(int counter) {
  return counter + 1 > kLastDataPort || counter + 1 < kFirstDataPort ? kFirstDataPort : counter + 1;
}

// What readLine returns when it stores no line.
enum LineResult : int {
  kLineClosed = -1,   // the peer closed the connection before the first character
  kLineTimedOut = -2, // nothing arrived in the wait (also "would block" at once)
  kLineFailed = -3,   // the receive failed
};

// What waitReply returns besides 1 (the expected code came).
enum ReplyResult : int {
  kReplyMatched = 1,
  kReplyNotFound = -4,  // "450 " or "550 ": status 4
  kReplyRefused = -5,   // another final 4xx or 5xx reply: status 9
};

enum class SlotUse : std::uint8_t { free, control, listening, data };

struct Slot {
  SlotUse use = SlotUse::free;
  bool binary = false;  // transfer type for FTPGet and FTPPut (FTPType)
  int socket = -1;
  std::array<unsigned char, kSlotBufferSize> buffer{};
  std::size_t position = 0;
  std::size_t count = 0;
  bool afterCarriageReturn = false;  // a line feed next belongs to the last line end
};

using Clock = std::chrono::steady_clock;

class FtpSession {
 public:
  // `portCounter` is the last data port used (portsetting.h reads it).
  explicit FtpSession(int portCounter);
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  FtpStatus status() const { return status_; }
  void setStatus(FtpStatus s) { status_ = s; }
  int portCounter() const { return portCounter_; }

  // ---- slots ----
  // The first free slot, marked for `use`, with a new non-blocking stream socket;
  // kNoSlot with status 6 when none is free or the socket cannot be made.
  int allocSlot(SlotUse use);
  // Closes the slot's socket and marks it free. Out-of-range numbers are ignored.
  void closeSlot(int slot);
  // Closes every slot (unload).
  void closeAll();
  // Whether `slot` names a live control connection.
  bool isControlSlot(int slot) const;
  // Precondition: 0 <= n < kSlotCount.
  Slot& slot(int n) { return slots_[static_cast<std::size_t>(n)]; }
  int slotsInUse() const;

  // Connects to `host` at `port` (host order): the new control slot, or kNoSlot with
  // status 6 (no slot), 7 (host not resolved) or 1 (connect failed); the socket
  // error of the failing step in `socketError`.
  int connectSlot(const char* host, std::uint16_t port, int* socketError);

  // Reads one line into `buffer` (at most size-1 characters and a zero): the count of
  // characters, or a LineResult. Waits at most `firstWaitMs` for the first character
  // (0: not at all) and the network time-out for each later one. A connection that
  // closes in the middle of a line ends it. Null `buffer`: discards what has arrived.
  // Precondition: `slot` holds a socket.
  int readLine(int slot, char* buffer, std::size_t size, int firstWaitMs);

  // Reads reply lines until one begins with `code` or `code2` (e.g. "200 "); lines of
  // other codes, and continuation lines, are skipped. Returns kReplyMatched (status 0),
  // kReplyNotFound (status 4), kReplyRefused (status 9, another final 4xx or 5xx
  // reply) or a LineResult (status 9 after a time-out, 2 otherwise). The last line read
  // is in replyLine().
  int waitReply(int slot, std::string_view code, std::string_view code2 = {});

  // Discards unread input of the slot, then sends `text` and CR LF. False when the send
  // fails (the socket error in `socketError` when given).
  bool sendCommand(int slot, std::string_view text, int* socketError = nullptr);
  // Sends every byte, waiting for room at most the network time-out for the whole
  // buffer; false when that fails.
  bool sendWithDeadline(int slot, const void* data, std::size_t length);

  // Opens the data port for a transfer on `controlSlot`: listens on the next data port
  // and sends PORT with the control connection's own address; waits for "200 ". The
  // listening slot, or kNoSlot with status 8, 6, 13 or the reply's status.
  int openDataPort(int controlSlot);
  // Takes a waiting data connection from the server's address on the listening slot:
  // the new data slot; kNoSlot when none is waiting (a connection from another address
  // is closed); kAcceptNoSlot with status 6 when there is no free slot for it.
  int acceptData(int listeningSlot, int controlSlot);

  // Waits at most `ms` for input on either slot (kNoSlot is ignored).
  void waitEither(int slotA, int slotB, int ms);

  // ---- progress ----
  // Empty name: no progress procedure.
  void setProgressProc(std::string_view name) { progressProc_.assign(name); }
  const std::string& progressProc() const { return progressProc_; }
  void resetProgressTime() { nextProgress_ = Clock::time_point{}; }
  // Yields to the runtime; then, when a progress procedure is named and its time has
  // come, runs "name(slot,a,b)" and answers the stop flag (non-zero: go on). True: go
  // on; false: cancel.
  bool progress(int controlSlot, std::int64_t a, std::int64_t b, VelunHostCallback cb);

  // The last line waitReply read (empty after a failed read).
  const std::string& replyLine() const { return replyLine_; }

 private:
  FtpStatus status_ = kStatusOk;
  int portCounter_;
  std::array<Slot, kSlotCount> slots_{};
  std::string progressProc_;
  Clock::time_point nextProgress_{};
  std::string replyLine_;
};

// Whether a reply line is a final reply of class 4 or 5 ("4xx " or "5xx ").
bool isFinalErrorReply(std::string_view line);
// Whether a reply line is a final reply of class 2.
bool isFinalSuccessReply(std::string_view line);
// Whether a line begins with the code given with its trailing space ("450 ").
bool beginsWith(std::string_view line, std::string_view code);

}  // namespace velun::qftp
