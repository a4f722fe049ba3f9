// lsttype: the engine list. An ordered, growable table of lines that share one column
// definition: the container of the whole engine (list and row values, the field and
// index lists of every definition, the SQL engine's result rows and catalogs).
//
// A list is a record buffer (crb.h) extended by line storage: the buffer's definition
// gives the columns; its record image is the "loaded line". The lines themselves are
// record images in one block of row data.
//
// Kinds of line storage:
//   0  fixed-width rows one after another; line i starts at i x row size. The row
//      has room for the widest image of the definition: 3 bytes (prefix length,
//      state byte, end marker) plus per column a header byte and its widest data.
//   1  variable-length rows; a line table (int32 offsets, lines 0..count) gives each
//      row's place; new rows are appended at the end of the row data.
//   2  text lines: as kind 1, but the row has no columns: prefix length 9, state byte,
//      row length (BE32), a 4-byte line value, 0xE0, then the line's text.
//   3  as kind 0, every column at a fixed place (the buffer's fixed-space mode).
//   4  smart list: not available in the driver (its operations raise the stub error).
//
// Row head: byte 0 is the image's prefix length P; byte 1 the line's state byte
// (bit 0 selected, bit 1 saved selection); when P > 1 the row length follows:
//   P = 1   the row is exactly 3 bytes (P, state, end marker), no length field
//   P = 2   length in byte 2
//   P = 3   BE16 length at 2-3
//   P = 5   BE32 length at 2-5
//   P = 9   BE32 length at 2-5, the line value at 6-9 (kind 2)
// A row's P follows its length: up to 3 bytes P = 1, up to 255 P = 2, below 65536
// P = 3, else P = 5 (kind 2 keeps 9). Rows of kinds 0 and 3 carry P = 1.
//
// Line 0 is the template, the empty row made when the storage is first prepared:
// kinds 0 and 3 hold it at offset 0; kinds 1 and 2 start the row data with 4 spare
// bytes and hold it at offset 4.
//
// Single-row mode (max lines -1) is how a row value is held: one line, which is made
// on first use; line count and current line read as 1.
//
// List image (the stored form; integers big-endian):
//   offset  size  field
//   0       1     tag 0x82 (0x81 accepted when read)
//   1       1     kind 0..4
//   2       2     header length (32 when written)
//   4       4     end of the definition section = header length + its length
//   8       4     total length of the image
//   12      4     row size
//   16      4     line count
//   20      4     max lines (-1 single-row)
//   24      4     current line
//   28      4     end of the line section (0 read as the total length)
//   then the sections: definition (fmtdef.h blob, absent when left out), lines (the
//   row data in line order: kinds 0/3 the template and rows 1..count at row-size
//   steps; kinds 1/2 the 4 spare bytes, the template and rows 1..count each with
//   its length head), owner part (absent; an owner part raises the stub error).
// A list with no lines and no columns has the image of length 0.
//
// Reading an image trusts nothing in it: every section end is checked against the
// header length, each other and the source length, computed in 64 bits; line count,
// row size and the rows' length heads are checked against the line section; each row
// must be a well-formed record image (recimage.h) without live-list fields (kind 3
// rows: every column's field inside its fixed place). A failed check gives status 1
// and an empty list. Lists, definitions and rows nest (a list's definition holds list
// images; a list cell holds a list): rebuilding is bounded to listNestingLimit levels.
//
// Seen from the value layer a list is an engineList (engineobjects.h) as well as the
// record buffer it is built on: a value holds it as a list (storage kind 9), its
// stored form is the list image with its definition, and release destroys it
// (memDelete: every list handed to a value is made by memNew).
//
// Layout decisions:
// - The line table entries are int32 offsets; the row data is limited to
//   2,130,706,432 bytes (listDataLimit), beyond which growth answers 8132.
// - Column references and dependents are kept by the later list layers; the
//   rebinding of columns on reading (which needs a task context) is theirs too.
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>

#include "engine/base/errors.h"
#include "engine/base/memory.h"
#include "engine/store/crb.h"

class fmtdef;
class shortstr;

inline constexpr std::uint8_t listImageTag = 0x82;
inline constexpr std::uint8_t listImageOlderTag = 0x81;
inline constexpr int listImageHeader = 32;
inline constexpr std::int32_t listDefaultMaxLines = 1000000000;
inline constexpr std::int32_t listSingleRow = -1;
inline constexpr std::int64_t listDataLimit = 0x7F000000;
inline constexpr int listSpareBytes = 4;
inline constexpr int listMaxColumns = 400;
inline constexpr int listNestingLimit = 32;
inline constexpr std::int32_t listFixedUnlimited = 0x7FFFFFF0;
inline constexpr int textRowPrefix = 9;
inline constexpr int textRowEmptySize = 11;
// Status of list operations.
inline constexpr errnum listRefused = 1;
inline constexpr errnum listMalformed = 1;

enum : std::int32_t { listFixed = 0, listVariable = 1, listText = 2, listFixedLayout = 3, listSmart = 4 };

// Counts the nesting of rebuilding lists, definitions and rows from bytes; the
// constructor raises nothing but answers ok() false beyond the limit.
class listNesting {
 public:
  listNesting();
  ~listNesting();
  listNesting(const listNesting&) = delete;
  listNesting& operator=(const listNesting&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

class lsttype : public crb, public engineList {
 public:
  // An empty list of the kind (lsttype::lsttype1).
  lsttype(std::int32_t kind, errnum& status);
  // For a definition (lsttype::lsttype2); share/copy as crb's.
  lsttype(std::int32_t kind, fmtdef* definition, bool share, bool copy, errnum& status);
  // A copy (lsttype::lsttype3).
  lsttype(lsttype& other, errnum& status);
  ~lsttype() override;

  // True for a pointer to a live list (the liveness registry knows a whole list at
  // p) whose record-buffer tag is intact.
  static bool isValid(const void* p);

  // A copy (lsttype::lsttype3), made by memNew; raises the copy's error.
  lsttype* duplicate() override;

  // ---- whole list ----
  errnum assign(lsttype& other);
  void setdefinition(fmtdef* definition, bool owns, bool copy, bool keepLines);
  void clear();
  void destruct();
  void resetkind(std::int32_t kind);
  bool setlistmode(bool singleRow);

  // ---- lines ----
  errnum extendlines(std::int32_t n, std::int32_t position);
  errnum setlinecount(std::int32_t n);
  errnum addline(std::int32_t& line);
  errnum insertline(std::int32_t position, const shortstr* text, std::int32_t value,
                    std::int32_t& line);
  errnum deleteline(std::int32_t line);
  void swaplines(std::int32_t a, std::int32_t b);
  void moveline(std::int32_t a, std::int32_t b, bool upward);
  errnum setlineno(std::int32_t n);
  errnum setmaxlines(std::int32_t n);
  // Loads line t into the record buffer (-1 unloads); forUpdate gives the buffer a
  // private copy that is written back when another line is loaded.
  void loadline(std::int32_t t, bool forUpdate);
  void clearline(std::int32_t line);
  errnum storebuffer(std::int32_t line, crb& other);
  errnum setlinestate(std::int32_t line, bool on, int bit);
  bool getlinestate(std::int32_t line, int bit);
  std::uint8_t linestatebyte(std::int32_t line);
  errnum setlinestatebyte(std::int32_t line, std::uint8_t b);
  errnum selectlines(int operation, std::int32_t first, std::int32_t last);
  bool nextline(std::int32_t& line, bool skipEmpty, bool forUpdate);
  bool isemptyline(std::int32_t line);
  // Kind 2: the line's text and value.
  void linetext(std::int32_t line, const std::uint8_t*& data, std::int32_t& length);
  void setlinetext(std::int32_t line, const std::uint8_t* data, std::int32_t length);
  std::int32_t linevalue(std::int32_t line);
  void setlinevalue(std::int32_t line, std::int32_t value);

  // ---- the stored image ----
  std::int64_t getdisklen(bool leaveOutDefinition);
  // Precondition: out holds getdisklen(leaveOutDefinition) bytes.
  void todisk(std::uint8_t* out, bool leaveOutDefinition);
  // Builds a list from an image (the list is always made: empty on failure).
  // status: 0, 1 malformed, 25228 refused. bindTo: bind the list to this definition
  // (shared) and skip any definition section of the image.
  static lsttype* makefromdisk(const std::uint8_t* bytes, std::int64_t length, errnum& status,
                               bool refuse, fmtdef* bindTo = nullptr);

  // ---- plain fields ----
  std::int32_t kind() const { return kind_; }
  std::int32_t linecount() const { return maxLines_ < 0 ? 1 : count_lines_; }
  std::int32_t storedlinecount() const { return count_lines_; }
  std::int32_t currentline() const { return maxLines_ < 0 ? 1 : current_; }
  std::int32_t maxlines() const { return maxLines_; }
  bool issinglerow() const { return maxLines_ < 0; }
  std::int32_t rowsize() const { return rowSize_; }
  std::int32_t loadedline() const { return loadedLine_; }
  bool listchanged() const { return listChanged_ != 0; }
  void setlistchanged(bool on) { listChanged_ = on ? 1 : 0; }
  bool reordered() const { return reordered_ != 0; }
  std::int32_t serial() const { return serial_; }
  std::int32_t datalength() const { return dataLength_; }
  void sethandlelink(void* link) { handleLink_ = link; }
  // Single-row mode: makes the one line when it is missing.
  void ensuresingleline();

 private:
  void initlist(std::int32_t kind);
  errnum preparestorage();
  void writeemptyrow(std::int64_t offset, std::int32_t size);
  std::int64_t rowoffset(std::int32_t line) const;
  std::int32_t rowlength(std::int32_t line) const;
  void resizerow(std::int32_t line, std::int32_t m, const std::uint8_t* bytes);
  void writerowhead(std::uint8_t* row, std::int32_t length);
  void unload();
  void writeback();
  void freestorage() noexcept;
  errnum checkrows(const std::uint8_t* lines, std::int64_t length, std::int64_t* end = nullptr);
  errnum readimage(const std::uint8_t* bytes, std::int64_t length, bool refuse, fmtdef* bindTo);
  void computelayout();
  std::int32_t fixedrowsize();
  std::int32_t* linetable() const;
  bool convertlivelists(memhandle& savedData, memhandle& savedTable, std::int32_t& savedLength);
  void restorelivelists(memhandle& savedData, memhandle& savedTable, std::int32_t savedLength);

  // ---- what the value layer asks (engineList, engineobjects.h) ----
  // The list image with its definition (getdisklen / todisk).
  std::int32_t diskLength() override;
  void toDisk(std::uint8_t* out) override;
  // True while a list handle holds the list (sethandlelink).
  bool heldByHandle() const override;
  void setListMode(bool singleRow) override;
  std::int32_t lineCount() const override;
  // The field count of the definition (0 without one).
  std::int32_t columnCount() const override;
  void setCurrentLine(std::int32_t line) override;

  std::int32_t current_ = 0;
  std::int32_t count_lines_ = 0;
  std::int32_t maxLines_ = listDefaultMaxLines;
  std::int32_t kind_ = listVariable;
  std::int32_t rowSize_ = 0;
  memhandle table_;
  std::int32_t dataLength_ = 0;
  memhandle data_;
  std::int32_t loadedLine_ = -1;
  std::uint8_t loadedForUpdate_ = 0;
  std::uint8_t listChanged_ = 0;
  std::uint8_t reordered_ = 0;
  std::uint8_t columnNameFlag_ = 0;
  void* handleLink_ = nullptr;
  std::int32_t serial_ = 0;
};
