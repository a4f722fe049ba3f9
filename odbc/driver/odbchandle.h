// The base of every ODBC handle of the driver: its signature, the live-object check
// and the diagnostic records.
//
// A handle is an object made with memNew (so every field its constructor leaves alone
// starts at 0). Its address is what the application holds. The check of a handle that
// comes in from outside never reads memory that is not a live handle: the address is
// first looked up in the engine's registry of live objects (memory.h: every handle
// registers itself in its constructor and leaves in its destructor), and only then is
// the signature word read. A freed handle, a handle of another kind and an address
// the driver never handed out are all refused without touching them.
//
// Signatures (the letters' character codes, the first letter in the high byte):
//   environment 0x48454E56 "HENV", connection 0x48444243 "HDBC",
//   statement 0x4853544D "HSTM", descriptor 0x48444553 "HDES".
//
// Diagnostics: every post first clears the list, so a handle holds the latest record
// only (a fetch may add row records behind the one it posts). Messages are kept in
// Windows ANSI and converted to the client's set when they are read.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/shortstr.h"

enum class handleKind : std::uint32_t {
  environment = 0x48454E56,
  connection = 0x48444243,
  statement = 0x4853544D,
  descriptor = 0x48444553,
};

// One diagnostic record.
struct diagRecord {
  std::string sqlstate;   // five characters
  std::string message;    // Windows ANSI, at most 255 characters
  std::int32_t native = 0;
  std::int32_t row = 0;     // 0: none
  std::int32_t column = 0;  // 0: none
};

// Longest message a record keeps.
inline constexpr std::size_t diagMessageLimit = 255;
// Native error of a record posted for a caught exception.
inline constexpr std::int32_t nativeException = -1;

class odbcHandle {
 public:
  odbcHandle(const odbcHandle&) = delete;
  odbcHandle& operator=(const odbcHandle&) = delete;
  virtual ~odbcHandle();

  handleKind kind() const noexcept { return kind_; }

  // The handle at `address` when it is a live handle of the kind, else null. Never
  // reads memory that is not a live handle.
  static odbcHandle* live(const void* address, handleKind kind) noexcept;

  // Clears the list and posts "HY000" with the text and native number.
  void postError(const shortstr& text, std::int32_t native);
  // Clears the list and posts state with the text of textId (0: no text) and native.
  // Answers the number of the new record (1).
  int postDiag(const char* state, int textId, std::int32_t native = 0);
  // Appends a record (the fetch's row records).
  int appendDiag(const char* state, int textId, std::int32_t row, std::int32_t column,
                 std::int32_t native);
  // Sets the fields of an existing record (1-based); nothing for another number.
  void fillDiag(int line, const char* state, int textId, std::int32_t row,
                std::int32_t column, std::int32_t native);

  const std::vector<diagRecord>& diagnostics() const noexcept { return diagnostics_; }
  void clearDiagnostics() noexcept { diagnostics_.clear(); }
  // Takes the list out (the handle's list is then empty), and puts a list in place.
  std::vector<diagRecord> takeDiagnostics() noexcept { return std::exchange(diagnostics_, {}); }
  void replaceDiagnostics(std::vector<diagRecord> records) noexcept {
    diagnostics_ = std::move(records);
  }

 protected:
  explicit odbcHandle(handleKind kind);

 private:
  handleKind kind_;
  std::vector<diagRecord> diagnostics_;
};

// The handle as the application sees it.
inline void* asOdbcHandle(odbcHandle* h) noexcept { return h; }
