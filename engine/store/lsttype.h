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
// Columns may be bound to a field or variable (column references, 1-based, an empty
// reference = unbound); a list may carry a chain of dependent lists that repeat every
// change of its line count and every exchange of lines. What a list needs of the
// registry and the data contexts above it (names of references, field values) it asks
// through listNameServices (lstservices.h).
//
// Cells, list attributes 401-405 and columns are in lstcells.cpp, sorting in
// lstsort.cpp (keys over list lines: lstkeys.h), searching and merging in
// lstsearch.cpp.
//
// Layout decisions:
// - The line table entries are int32 offsets; the row data is limited to
//   2,130,706,432 bytes (listDataLimit), beyond which growth answers 8132.
// - The rebinding of columns on reading an image (which needs a task context) is
//   done through listNameServices.
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>

#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/memory.h"
#include "engine/store/crb.h"

class fmtdef;
class shortstr;
class dmkey;
struct sortspec;
class listcondition;
class dataContext;
class lineitems;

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
// The buffered sort takes its key buffer only up to this many bytes; beyond it the
// direct sort runs. A choice of speed against memory: both give the same order. The
// engine's own limit was 65,520 bytes, which sends every list of more than a few
// thousand lines to the direct sort, five times slower; 64 MiB holds the keys of a
// million lines of text.
inline constexpr std::int64_t listSortBufferLimit = std::int64_t{64} << 20;
// List attributes, accepted where a column number is expected.
enum : int {
  listAttrCurrentLine = 401,
  listAttrLineCount = 402,
  listAttrMaxLines = 403,
  listAttrSelected = 404,
  listAttrLineNumber = 405,
};
// The value type that asks for a cell as it is stored.
inline constexpr std::int32_t listAsStored = 127;
// The system variables that stand for the list attributes 401-404.
inline constexpr std::int32_t sysVarGroup = 100;
inline constexpr std::int16_t sysVarCurrentLine = 102;
inline constexpr std::int16_t sysVarLineCount = 104;
inline constexpr std::int16_t sysVarMaxLines = 103;
inline constexpr std::int16_t sysVarSelected = 120;
// Status of a user break and of a cell beyond max lines.
inline constexpr errnum listUserBreak = 3;
inline constexpr errnum listBeyondMaxLinesCell = -4;
// Status of list operations.
inline constexpr errnum listRefused = 1;
inline constexpr errnum listMalformed = 1;

enum : std::int32_t { listFixed = 0, listVariable = 1, listText = 2, listFixedLayout = 3, listSmart = 4 };

// Operations of selectlines on the line's selection bit s and saved bit v.
enum : int {
  selSet = 0,        // s = 1
  selClear = 1,      // s = 0
  selInvert = 2,     // s = not s
  selSave = 3,       // v = s
  selRestore = 4,    // s = v
  selExchange = 5,   // s and v exchanged
  selAnd = 6,        // s = s and v
  selOr = 7,         // s = s or v
  selXor = 8,        // s = s xor v
};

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

// What the notation attaches to a list it reached through cells of other lists (the
// notation's shared reference); the list only keeps the pointer, it never owns it.
class listNotationLink {
 protected:
  ~listNotationLink() = default;
};

// How lsttype::setdefinition takes the new definition.
struct listDefinitionChange {
  bool owns = false;       // the list deletes the definition when done with it
  bool copy = false;       // a definition the list does not own is copied, and the copy owned
  // The lines stay (for the fixed kinds only while the row width is unchanged);
  // otherwise the list is cleared first.
  bool keepLines = false;
};

// How lsttype::search walks the lines and what it does with a match.
struct listSearch {
  bool fromStart = false;     // from line 1, else after the current line
  bool onlySelected = false;  // only the selected lines are visited
  // Without either of the two below the first match becomes the current line.
  bool selectMatches = false;
  bool deselectNonMatches = false;
};

// The lines lsttype::search reports (0: none).
struct listSearchLines {
  // The first line the search changed: a match it selected, or a selected line it
  // deselected; without select flags the match it made current.
  std::int32_t firstChanged = 0;
  // The first matching line visited.
  std::int32_t firstMatch = 0;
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
  void setdefinition(fmtdef* definition, listDefinitionChange how);
  void clear();
  void destruct();
  void resetkind(std::int32_t kind);
  bool setlistmode(bool singleRow);
  // Changes the storage kind (nothing when equal): the lines go, and for the fixed
  // kinds character columns are cut to 255 and other variable columns become
  // character columns of length 0.
  void convertkind(std::int32_t kind);
  // Smart lists do not exist in the driver: asking for one raises the stub error;
  // turning it off (or on for a list that is not smart) answers true at once.
  bool setsmart(bool on);
  // Dependent lists: the dependent follows the base list's line count and exchanges.
  void adddependent(lsttype& dependent);
  void removedependent(lsttype& dependent);
  // Destroys a dependent list (one made by memNew).
  static void destroydependent(lsttype* dependent);
  lsttype* firstdependent() const { return dependents_; }
  // The owning instance of the engine's object system: always empty in the driver.
  // Setting an instance raises the stub error; setting none clears the word.
  const void* owner() const { return nullptr; }
  void setowner(const void* instance);

  // ---- lines ----
  errnum extendlines(std::int32_t n, std::int32_t position);
  errnum setlinecount(std::int32_t n);
  errnum addline(std::int32_t& line);
  errnum insertline(std::int32_t position, const shortstr* text, std::int32_t value,
                    std::int32_t& line);
  errnum deleteline(std::int32_t line);
  // Kind 4 tells its smart part that an insertion is finished (the stub error in the
  // driver); nothing for the other kinds.
  void inslinedone(std::int32_t line);
  // Copies the other list's line `otherLine` into this list's line.
  void copyrowfrom(std::int32_t line, lsttype& other, std::int32_t otherLine);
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
  // Changes the selection bits of lines first..last; with poll the user break is
  // asked every 256 lines (3 when it answers).
  errnum selectlines(int operation, std::int32_t first, std::int32_t last,
                     std::int32_t pollTicks = 0, bool poll = false);
  bool nextline(std::int32_t& line, bool skipEmpty, bool forUpdate);
  bool isemptyline(std::int32_t line);
  // Kind 2: the line's text and value.
  void linetext(std::int32_t line, const std::uint8_t*& data, std::int32_t& length);
  void setlinetext(std::int32_t line, const std::uint8_t* data, std::int32_t length);
  std::int32_t linevalue(std::int32_t line);
  void setlinevalue(std::int32_t line, std::int32_t value);

  // ---- cells and attributes (lstcells.cpp) ----
  // line -1 = the current line (not for the attribute codes 401-405).
  void getattrib(std::int32_t line, int code, std::int32_t wantedType, std::uint8_t subtype,
                 fval& out);
  // The record buffer's value of the cell, or null (out of range, kind 2).
  fval* getcell(std::int32_t line, int column, bool forUpdate);
  void setcell(std::int32_t line, int code, fval& value);
  void setcellvalue(std::int32_t line, int column, fval& value);
  // Stores into a cell, growing the list to the line: 0, -4 beyond max lines, or the
  // growth error. fill: a new line takes the values of the bound fields first.
  errnum putcell(std::int32_t line, int column, fval& value, dataContext* context, bool fill);
  // Kind 2: the line's text (set 2) and value; other kinds column 1 as text.
  void linetextstr(std::int32_t line, shortstr& text, std::int32_t& value);
  errnum setlinetextstr(std::int32_t line, const shortstr* text, std::int32_t value);
  // Copies the cells of the line to the fields their columns are bound to, or, with
  // items, cell c to the field item firstIndex + c - 1 names (cells beyond the items
  // or whose item names nothing are not copied). A line out of range copies empty
  // values and answers 1.
  errnum linetovars(dataContext* context, std::int32_t line, const lineitems* items,
                    int firstIndex);
  // Fills the cells of the line from the fields their columns are bound to, or, with
  // items, cell c from the value of item firstIndex + c - 1. 1 when the line is out
  // of range, or when the list has no definition and no items are given.
  errnum varstoline(dataContext* context, std::int32_t line, const lineitems* items,
                    int firstIndex);
  void mergelines(bool byName, std::int32_t line, lsttype& source, std::int32_t sourceLine);

  // ---- columns (lstcells.cpp) ----
  int colcount() const;
  // column in/out; 0 or 1 (a 401st column) or the definition's error.
  errnum addcolumn(int& column, const fref* ref, const ftyp& type, const shortstr* objclass,
                   const shortstr* name, bool keepLines);
  // Binds the column to a copy of the reference (withNames: the column takes the
  // reference's printed name). Nothing for a column out of range.
  using crb::setcolumn;
  void setcolumn(int column, const fref& ref, bool withNames);
  errnum setcoltype(int column, const ftyp* type, const shortstr* name);
  void selectcolumns(int count, const std::int16_t* numbers);
  errnum removecolumn(int column);
  int addtypedcolumn(int column, const ftyp& type, const shortstr* objclass);
  void colfref(int column, fref& out) const;
  void colname(int column, shortstr& out) const;
  void colobjclass(int column, shortstr& out) const;
  errnum setcolobjclass(int column, const shortstr& name);
  void coltype(int code, ftyp& out) const;
  int findcolfref(const fref& ref, bool resolve);
  int findcol(const shortstr& name);
  bool nextcolfref(int& column, fref& out) const;
  bool columnnameflag() const { return columnNameFlag_ != 0; }

  // ---- sorting (lstsort.cpp) ----
  // 0, 1 refused, 3 user break, 1109 without memory. The current line stays.
  errnum sort(dmkey& key, bool poll, std::int64_t bufferLimit = listSortBufferLimit);
  errnum sortby(const sortspec& spec, bool poll);
  // The buffered sort: keys built once into one buffer of at most `bufferLimit`
  // bytes (1109 beyond it).
  errnum quicksort(dmkey& key, bool poll, std::int64_t bufferLimit = listSortBufferLimit);
  // The same algorithm building keys from the lines at each comparison.
  errnum sortdirect(dmkey& key, bool poll);
  // order[1..count] := the line numbers in key order; no line moves. Precondition:
  // order holds linecount() + 1 entries.
  errnum sortorder(dmkey& key, std::int32_t* order, bool poll);

  // The exchanges of the sorting steps (the list unloaded, no change flags): lines a
  // and b; the line at p moved to s (s < p); scratch holds a row (fixed kinds). The
  // dependents repeat them through their own line operations.
  void rawswap(std::int32_t a, std::int32_t b, std::uint8_t* scratch);
  void rawrotate(std::int32_t s, std::int32_t p, std::uint8_t* scratch);
  void dependentsswap(std::int32_t a, std::int32_t b);
  void dependentsrotate(std::int32_t s, std::int32_t p);

  // ---- searching and merging (lstsearch.cpp) ----
  // Evaluates the condition (null: every line matches) on the lines from line 1
  // (fromStart) or after the current line. Without select flags the first match
  // becomes the current line. selectMatches selects the matching lines,
  // deselectNonMatches deselects the others; selectMatches alone visits only the
  // unselected lines, deselectNonMatches alone only the selected ones. `found` gives
  // the first line changed and the first match. 0, 1 for a single-row list, 3 on a
  // user break, or the condition's error (the lines changed so far stay changed).
  errnum search(listcondition* condition, listSearch how, listSearchLines& found);
  // The same, with `first` the first line changed.
  errnum search(listcondition* condition, listSearch how, std::int32_t& first);
  errnum filter(listcondition* condition, bool flag, std::int32_t& count);
  errnum merge(bool byName, bool onlySelected, lsttype& source, std::int32_t line);
  errnum swapcontents(lsttype& other);
  void copydefinition(lsttype& other, bool byPosition, bool withNames);
  static void appendvalues(fval& target, fval& source, bool flag);
  // Adds a column for a value to the list the value holds (or a new kind-1 list).
  static errnum addcolumnfor(fval& holder, fval& value, const ftyp& fallback, const fref* ref,
                             bool newList, bool reset);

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
  // The notation's shared reference attached to the list (null: none; not owned).
  listNotationLink* notationlink() const { return notationLink_; }
  void setnotationlink(listNotationLink* link) { notationLink_ = link; }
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
  void dependentscount();
  void freecolrefs() noexcept;
  bool isfixedkind() const { return kind_ == listFixed || kind_ == listFixedLayout; }
  void cutforfixed(ftyp& t) const;
  void rebuildlines(fmtdef& chosen, int count, const std::int16_t* numbers);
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
  listNotationLink* notationLink_ = nullptr;
  std::int32_t serial_ = 0;
  // Column references, index 1..column; entry 0 unused.
  std::vector<fref> colrefs_;
  lsttype* dependents_ = nullptr;
  lsttype* nextDependent_ = nullptr;
  lsttype* baseOf_ = nullptr;
};
