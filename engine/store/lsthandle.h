// lsthandle: the checked door to an engine list. A handle is one word holding a
// pointer to a list (lsttype.h); every operation first asks lsttype::isValid (the
// liveness registry and the record-buffer tag) and, when the word does not hold a live
// list (empty, freed or foreign), does nothing else and gives its neutral answer;
// otherwise it forwards to the list operation of the same name.
//
// Ownership: handles are copied as words (the SQL engine keeps them in its records),
// so the handle type does not own. The handle that made the list (make, copylist,
// makefromdisk, fromtext) is the one to free it; a copy only borrows, and a borrowed
// copy of a freed list answers neutrally because the list is no longer live.
//
// Neutral answers: counts and numbers 0 (kind 1), status operations 1, insertline -1,
// fetch 22, getcell null, getattrib the empty value of the wanted type, texts empty.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/errors.h"
#include "engine/base/ftyp.h"

class lsttype;
class fref;
class fval;
class shortstr;
class dmkey;
class dataContext;
class lineitems;
class listcondition;
class listcursor;
struct sortspec;

// The variable numbers whose columns get a default length in the fixed kinds.
inline constexpr std::int16_t varNumberLong1 = 64;
inline constexpr std::int16_t varNumberLong2 = 65;
inline constexpr std::int16_t varNumberMedium = 66;
inline constexpr std::int16_t varNumberShort = 67;
inline constexpr std::int16_t varNumberShortest = 68;
// The notification for a task or instance variable that holds no list.
inline constexpr errnum errNoListInVariable = 25216;

class lsthandle {
 public:
  lsthandle() = default;
  explicit lsthandle(lsttype* list) : list_(list) {}

  // The list when it is live, else null.
  lsttype* live() const;
  lsttype* word() const { return list_; }
  void forget() { list_ = nullptr; }

  // ---- making and freeing ----
  // A new list of the kind (8132 without memory), or the held list emptied and given
  // the kind.
  errnum make(std::int32_t kind);
  errnum resetkind(std::int32_t kind);
  // A new kind-1 list made a copy of the other's.
  errnum copylist(const lsthandle& other);
  void free();
  void clear();
  // Takes (borrows) the list that the field or variable holds; empty when none.
  void fromfref(fref& ref);
  // A list from an image, stored as the value of the field the reference names.
  errnum makefromdisk(const std::uint8_t* bytes, std::int64_t length, fref* ref, bool refuse);
  // A text list: "+" ends a text (unless plusKept), a zero byte ends one, an empty
  // text ends the list. The buffer holds `length` bytes. 0, or the error of the text
  // that could not be added (8132 without memory); the lines before it stay.
  errnum fromtext(std::uint8_t charset, const std::uint8_t* buffer, std::int32_t length,
                  bool plusKept);

  // ---- image ----
  std::int64_t getdisklen() const;
  void todisk(std::uint8_t* out) const;

  // ---- columns ----
  int colcount() const;
  int addcolumn(int column, const ftyp& type, const shortstr* objclass);
  int addvarcolumn(int column, fref* ref, std::int32_t length);
  int findcolfref(const fref& ref) const;
  void colfref(int column, fref& out) const;
  void colname(int column, shortstr& out) const;
  void setcolumn(int column, const fref& ref);
  bool nextcolfref(int& column, fref& out) const;
  void coltype(int code, ftyp& out) const;
  void copydefinition(lsthandle& other, bool byPosition, bool withNames);

  // ---- lines, cells, attributes ----
  std::int32_t linecount() const;
  std::int32_t maxlines() const;
  std::int32_t lineno() const;
  std::int32_t kind() const;
  bool changed() const;
  void clearchanged();
  bool isrowmode() const;
  errnum setlineno(std::int32_t line);
  errnum setlinecount(std::int32_t count);
  errnum setmaxlines(std::int32_t count);
  // The new line's number, or minus the error (-8187 at max lines).
  std::int32_t insertline(std::int32_t position, const shortstr* text, std::int32_t value);
  errnum deleteline(std::int32_t line);
  errnum clearline(std::int32_t line);
  errnum setlinetext(std::int32_t line, const shortstr* text, std::int32_t value);
  void linetext(std::int32_t line, shortstr& out) const;
  std::int32_t linevalue(std::int32_t line) const;
  errnum setlinestate(std::int32_t line, bool on, int bit);
  bool getlinestate(std::int32_t line, int bit) const;
  errnum selectlines(int operation, std::int32_t first, std::int32_t last,
                     std::int32_t pollTicks = 0, bool poll = false);
  void getattrib(std::int32_t line, int code, std::int32_t wantedType, std::uint8_t subtype,
                 fval& out) const;
  fval* getcell(std::int32_t line, int column, bool forUpdate) const;
  void setcell(std::int32_t line, int code, fval& value);
  void setcellvalue(std::int32_t line, int column, fval& value);
  // lsttype::linetovars / varstoline with the items from the second one on.
  errnum linetovars(dataContext* context, std::int32_t line, const lineitems* items = nullptr);
  errnum varstoline(dataContext* context, std::int32_t line, const lineitems* items = nullptr);

  // ---- ordering and searching ----
  errnum sort(dmkey& key, bool poll);
  errnum sortby(const sortspec& spec, bool poll);
  errnum swapcontents(lsthandle& other);
  errnum opencursor(listcondition* condition, const sortspec* order,
                    std::unique_ptr<listcursor>& out, bool poll);
  errnum fetch(listcursor* cursor, int mode, bool flag, std::int32_t& line);
  static void closecursor(std::unique_ptr<listcursor>& cursor);

 private:
  lsttype* list_ = nullptr;
};
