// Error numbers of the engine, their texts and the driver's exception.
//
// Inside the engine an operation reports failure by a 16-bit error number, 0 meaning
// success. Every error number is also the identifier of its message in the driver's
// string table (enginetexts.h), so turning an error into words is one look-up.
// A number above 100000 (carried in 32-bit places) is the same error: 100000 is
// subtracted before anything else. Number 101 stands for the current error text,
// which the current-context layer fills when it turns a low-level result into an
// error. Numbers below 100 and above 65535 have no text of their own.
//
// Ranges of the string table by the number's first digits:
//   100..999       user-interface texts; 500..513 data-file conversion questions;
//                  800..852 calculation, field-list and notation syntax errors
//   1000..1299     engine errors (files, data manager, damaged data, memory, record
//                  locks, indexes); 1593 read-only files
//   8100..8999     command, list and SQL execution errors
//   9100..9199     working and sort messages
//   16000..16099   date-format codes
//   25500..25999, 29500..29509   localisation
//   31000..31199   the driver's own texts (31101: the stub text, stubs.h)
//
// Where the error cannot be returned (construction, allocation, stubs of absent
// engine functions) or where control must leave the engine, the number's text is
// raised as VLODBCexception, the driver's only exception class. Every exported ODBC
// function catches it and turns it into a diagnostic record.
//
// Status numbers between engine layers (not errors; they have no texts):
//   0 done, 3 user break, 21 positioned on an equal key, 22 no further record,
//   23 not found.
//
// Not thread-safe: the current error text is a process-wide value; the driver
// serialises all calls under its lock (driverlock.h).
#pragma once

#include <compare>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <iosfwd>
#include <string_view>

#include "engine/base/shortstr.h"

// An engine error number (0 = success). Interfaces that carry the 100000 offset use
// 32-bit places; this type holds either.
//
// A type of its own so that a returned error cannot be dropped by accident: it tests
// and compares as the number (`if (e)`, `e == errDiskRead`, `e != 0`, `return 0;`),
// but it never turns into a plain number by itself, so `int r = f();` does not
// compile; a place that needs the number says so with `e.code`. A caller that really
// has nothing to do with a result says so with `.ignore()`, the only way to discard
// one (no `(void)` casts).
struct [[nodiscard]] errnum {
  std::int32_t code = 0;

  constexpr errnum() noexcept = default;
  constexpr errnum(std::int32_t number) noexcept : code(number) {}

  // True for an error (not 0).
  constexpr explicit operator bool() const noexcept { return code != 0; }
  friend constexpr bool operator==(const errnum&, const errnum&) noexcept = default;
  friend constexpr auto operator<=>(const errnum&, const errnum&) noexcept = default;

  // Drops the result on purpose (the call's effect is all the caller wants).
  constexpr void ignore() const noexcept {}
};

// Writes the number (test messages, logs).
std::ostream& operator<<(std::ostream& out, errnum e);

// ---------------------------------------------------------------------------------
// Status numbers between layers
inline constexpr errnum stDone = 0;
inline constexpr errnum stUserBreak = 3;
inline constexpr errnum stEqualKey = 21;
inline constexpr errnum stNoMore = 22;
inline constexpr errnum stNotFound = 23;
inline constexpr errnum stContextError = 27;  // the error is latched in the data context

// ---------------------------------------------------------------------------------
// Error numbers (each is also its text's identifier in the string table)
inline constexpr errnum errOffset = 100000;  // n > errOffset means n - errOffset
inline constexpr errnum errCurrentText = 101;  // the current error text

// Data-file creation and conversion
inline constexpr errnum errDiskFullCreate = 502;
inline constexpr errnum errBadFormat = 503;
inline constexpr errnum errSegmentsMissing = 504;
inline constexpr errnum errConvertDataFileQuestion = 505;
inline constexpr errnum errConvertLibraryQuestion = 508;

// Calculation, field-list and notation syntax
inline constexpr errnum errInvalidOperator = 800;
inline constexpr errnum errCommaMisplaced = 801;
inline constexpr errnum errOperatorMissing = 803;
inline constexpr errnum errTooManyBrackets = 805;
inline constexpr errnum errInvalidNumberOrString = 806;
inline constexpr errnum errCloseBracketMisplaced = 807;
inline constexpr errnum errTooFewParameters = 808;
inline constexpr errnum errCloseBracketMissing = 809;
inline constexpr errnum errQuoteMissing = 810;
inline constexpr errnum errLstTotNeedsVariable = 815;
inline constexpr errnum errJstOddParameters = 816;
inline constexpr errnum errNamEvalfNeedsVariable = 817;
inline constexpr errnum errRangeFilesDiffer = 818;
inline constexpr errnum errInvalidLengthAfterSlash = 820;
inline constexpr errnum errFieldListNoCalculations = 821;
inline constexpr errnum errUnknownVariable = 822;
inline constexpr errnum errInvalidKeyToken = 824;
inline constexpr errnum errInvalidKeyTokenOrVariable = 825;
inline constexpr errnum errItemNotInCalculation = 826;
inline constexpr errnum errItemTakesNoParameters = 827;
inline constexpr errnum errParameterCount = 828;
inline constexpr errnum errParameterRange = 829;
inline constexpr errnum errDotMissingAfterFunction = 830;
inline constexpr errnum errCloseSquareMissing = 831;
inline constexpr errnum errRangeNeedsFields = 833;
inline constexpr errnum errUnknownAttribute = 834;
inline constexpr errnum errUnknownName = 835;
inline constexpr errnum errUnknownNumericIdent = 836;
inline constexpr errnum errNotationCloseMissing = 837;
inline constexpr errnum errOperatorInParameters = 838;
inline constexpr errnum errInvalidParameterAfterSlash = 839;
inline constexpr errnum errUnknownCustomAttribute = 845;

// Engine: files, data manager, damaged data, memory, locks, indexes
inline constexpr errnum errNumbered = 1000;  // "Error number $"
inline constexpr errnum errDiskRead = 1001;
inline constexpr errnum errDiskWrite = 1002;
inline constexpr errnum errEnvironmentTooComplex = 1003;
inline constexpr errnum errDataFilesFull = 1009;
inline constexpr errnum errBadPointer = 1010;
inline constexpr errnum errCalculationTooComplex = 1026;
inline constexpr errnum errSemaphoreWait = 1028;
inline constexpr errnum errTooManyWorkstations = 1103;
inline constexpr errnum errOutOfMemory = 1109;
inline constexpr errnum errNoShareSupport = 1116;
inline constexpr errnum errNoConversionTable = 1126;
inline constexpr errnum errFileNotFound = 1201;
inline constexpr errnum errFileClosed = 1202;
inline constexpr errnum errAccessDenied = 1203;
inline constexpr errnum errSharingViolation = 1204;
inline constexpr errnum errWriteProtected = 1205;
inline constexpr errnum errReadBeyondEnd = 1207;
inline constexpr errnum errWriteBeyondEnd = 1208;
inline constexpr errnum errUnexpected = 1211;
inline constexpr errnum errDataManager = 1214;  // "Unexpected data manager error $"
inline constexpr errnum errCannotDelete = 1216;
inline constexpr errnum errPortRead = 1219;
inline constexpr errnum errPortWrite = 1220;
inline constexpr errnum errTwoWriteTransactions = 1224;
inline constexpr errnum errInvalidCreateSize = 1226;
inline constexpr errnum errDatabaseExists = 1227;
inline constexpr errnum errChannelSingleUser = 1228;
inline constexpr errnum errSearchTooComplex = 1229;
inline constexpr errnum errRecordLocked = 1231;
inline constexpr errnum errSearchSyntax = 1230;
inline constexpr errnum errBadFileNumber = 1232;
inline constexpr errnum errBadSlotNumber = 1233;
inline constexpr errnum errBadSegmentNumber = 1234;
inline constexpr errnum errNoSegmentNumbers = 1235;
inline constexpr errnum errSegmentNotEmpty = 1236;
inline constexpr errnum errSlotConnected = 1237;
inline constexpr errnum errSlotInUse = 1238;
inline constexpr errnum errTooManyOpenFiles = 1255;  // no text
inline constexpr errnum errNoMoreFiles = 1256;       // no text
inline constexpr errnum errIndexDamaged = 1262;
inline constexpr errnum errSystemIndexDamaged = 1263;
inline constexpr errnum errLocateRecord = 1264;
inline constexpr errnum errLocateSlotHeader = 1265;
inline constexpr errnum errSystemSlotDelete = 1266;
inline constexpr errnum errSystemSlotRename = 1267;
inline constexpr errnum errRecunsetBadPointer = 1268;
inline constexpr errnum errAppfmtWithoutCrb = 1273;
inline constexpr errnum errReopenMultiUser = 1274;
inline constexpr errnum errNotSharedVolume = 1276;
inline constexpr errnum errNotUnique = 1279;
inline constexpr errnum errNullNotAllowed = 1280;
inline constexpr errnum errRlenTooLong = 1281;
inline constexpr errnum errUnsetItemReference = 1282;
inline constexpr errnum errBreakLockQuestion = 1283;  // a question, shown by the lock table
inline constexpr errnum errLockTable = 1284;
inline constexpr errnum errNeedsConversion = 1285;
inline constexpr errnum errReadOnlyFile = 1593;

// Commands, lists, SQL execution
inline constexpr errnum errListMemory = 8132;
inline constexpr errnum errNoIndexedField = 8142;
inline constexpr errnum errNotReadWrite = 8150;
inline constexpr errnum errCalculationToReference = 8176;
inline constexpr errnum errListBeyondMaxLines = 8187;
inline constexpr errnum errServerParameter = 8737;  // text of the SERVER() failure
inline constexpr errnum errServerFunction = 8908;   // notified with text 8737 or 8911
inline constexpr errnum errServerBeforeDam = 8911;

// Working and sort messages
inline constexpr errnum errTooManyToSort = 9110;

// Search plans: more than 255 nodes (no text of its own)
inline constexpr errnum errTooManyPlanNodes = 22066;

// Data-file versions and sort order
inline constexpr errnum errDataFileVersion = 25228;
inline constexpr errnum errSortOrderChanged = 25236;

// Localisation
inline constexpr errnum errBadNationalOrder = 25510;
inline constexpr errnum errLocalisationInit = 25511;
inline constexpr errnum errLanguageMissing = 25512;
inline constexpr errnum errNoCurrLangSlot = 29505;
inline constexpr errnum errNoLangDataSlot = 29506;
inline constexpr errnum errNoCurrentLanguage = 29507;
inline constexpr errnum errSeparatorLength = 29508;
inline constexpr errnum errLocFieldNumber = 29509;

// ---------------------------------------------------------------------------------
// Error texts

// The current error text: capacity 255, empty at load; the text of number 101.
shortstr& currentErrorText();

// Puts the message for n into out:
//   n > 100000 is taken as n - 100000;
//   a non-empty override wins whatever n is (out takes its set too);
//   0 gives the empty string; 101 a copy of the current error text;
//   n < 100 or n > 65535 is replaced by 1211 "Unexpected error";
//   every other n is text n of the string table in set 2, cut to out's capacity - 1;
//   a number the table lacks gives the empty string.
void errorText(errnum n, const shortstr* override, shortstr& out);

// errorText, then fills the "$" placeholders of the text with the values in order:
// one value replaces the first "$"; with several, every "$" of the text is marked
// first so that a "$" inside an inserted value is not taken for a placeholder.
// Values are bytes of set `valueSet`. Leftover placeholders stay as they are.
void errorTextWith(errnum n, std::initializer_list<std::string_view> values,
                   std::uint8_t valueSet, shortstr& out);

// ---------------------------------------------------------------------------------
// The driver's exception

// Carries one message of at most 255 characters (the complete text, placeholders
// already filled) and no number. Thrown by value.
class VLODBCexception : public std::exception {
 public:
  explicit VLODBCexception(const shortstr& message) noexcept;
  VLODBCexception(const VLODBCexception& other) noexcept = default;
  VLODBCexception& operator=(const VLODBCexception& other) noexcept = default;

  // The message with its character set.
  const shortstr& message() const noexcept { return message_; }
  // The message as a NUL-terminated text in Windows ANSI (cp1252) bytes.
  const char* what() const noexcept override { return ansi_; }

 private:
  shortstr message_;
  char ansi_[shortstr::maxCapacity + 1];
};

// Builds the text of n with errorText into a string of capacity 255 and throws it.
// A non-zero n whose text is empty (a number the table lacks) is raised as text 1000
// "Error number $" with n filled in, so that no exception arrives without words.
[[noreturn]] void raiseError(errnum n, const shortstr* override = nullptr);

// errorTextWith, then throws (empty texts handled as raiseError does).
[[noreturn]] void raiseErrorWith(errnum n, std::initializer_list<std::string_view> values,
                                 std::uint8_t valueSet = csNeutral);

// Throws text 1109 "Insufficient memory available".
[[noreturn]] void raiseOutOfMemory();

// Throws the given message as it is.
[[noreturn]] void raiseMessage(const shortstr& message);
