// List cells, the list attributes 401-405, columns and their references, dependent
// lists, changing the storage kind and copying rows between lists. See lsttype.h.
#include <cstring>

#include "engine/base/charset.h"
#include "engine/base/shortstr.h"
#include "engine/base/stubs.h"
#include "engine/store/fmtdef.h"
#include "engine/store/lstservices.h"
#include "engine/store/lsttype.h"
#include "engine/store/lineitems.h"

namespace {

// This relies on the attribute codes being consecutive from the current line to the line number.
bool isAttribute(int code) { return code >= listAttrCurrentLine && code <= listAttrLineNumber; }

void emptyOfType(fval& out, std::int32_t wantedType, std::uint8_t subtype) {
  if (wantedType == listAsStored) {
    out.setEmpty();
  } else {
    out.setTypeEmpty(wantedType, subtype);
  }
}

// A printed name that cannot be written back ('?' in it) names nothing.
void refNameOrEmpty(const fref& ref, shortstr& out) {
  listServices().refName(ref, out);
  if (out.findChar('?', csNative) > 0) out.assignBuffer(nullptr, 0, csNative);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Cells and attributes

void lsttype::getattrib(std::int32_t line, int code, std::int32_t wantedType, std::uint8_t subtype,
                        fval& out) {
  // Attribute codes are answered before the line is checked, so a line outside the list is no
  // obstacle to them. The line number attribute gives back line just as it was passed, -1
  // included.
  ensuresingleline();
  if (isAttribute(code)) {
    std::int32_t v = 0;
    switch (code) {
      case listAttrCurrentLine: v = currentline(); break;
      case listAttrLineCount: v = linecount(); break;
      // A negative maxLines_ marks a single-row list, which reports a limit of 1.
      case listAttrMaxLines: v = maxLines_ < 0 ? 1 : maxLines_; break;
      case listAttrSelected: v = getlinestate(line, 0) ? 1 : 0; break;
      default: v = line; break;
    }
    out.setInteger(v);
    if (wantedType != listAsStored) (void)out.convertTo(wantedType, subtype);
    return;
  }
  if (line == -1) line = currentline();
  if (line < 1 || line > linecount() || code < 1 || code > colcount()) {
    emptyOfType(out, wantedType, subtype);
    return;
  }
  // A text line has one text, so the column number plays no part once it has passed the range
  // check.
  if (kind_ == listText) {
    const std::uint8_t* text = nullptr;
    std::int32_t length = 0;
    linetext(line, text, length);
    out.setChars(csAnsi, text, length);
    if (wantedType != listAsStored) (void)out.convertTo(wantedType, subtype);
    return;
  }
  if (kind_ == listSmart) raiseStub("smlsttype::listattrib");
  loadline(line, false);
  fval v;
  getcolumn(code, v, wantedType, subtype);
  out.assign(v);
  // The value must not depend on the loaded row, because the next loadline puts another row in its
  // place.
  out.makeOwned();
}

// The result belongs to the loaded row and holds until another line is loaded. Null comes back for
// a line or column out of range, and for a text list, whose lines have no column values.
fval* lsttype::getcell(std::int32_t line, int column, bool forUpdate) {
  ensuresingleline();
  if (line == -1) line = currentline();
  if (line < 1 || line > linecount() || column < 1 || column > colcount() || kind_ == listText)
    return nullptr;
  if (kind_ == listSmart) raiseStub("smlsttype::listattrib");
  loadline(line, forUpdate);
  return columnvalue(column, forUpdate);
}

// Of the attributes, the current line, the line limit and the selection can be set; a value for
// the line count or the line number is ignored. A line or column out of range changes nothing, and
// the list does not grow here as it does in putcell.
void lsttype::setcell(std::int32_t line, int code, fval& value) {
  ensuresingleline();
  if (isAttribute(code)) {
    bool ok = false;
    const std::int32_t v = value.toInteger(ok);
    switch (code) {
      case listAttrCurrentLine: setlineno(v).ignore(); break;
      case listAttrMaxLines: setmaxlines(v).ignore(); break;
      case listAttrSelected: setlinestate(line, v != 0, 0).ignore(); break;
      default: break;
    }
    return;
  }
  if (line == -1) line = currentline();
  if (line < 1 || line > linecount() || code < 1 || code > colcount()) return;
  if (kind_ == listText) {
    shortstr text(255, csAnsi);
    value.toText(text);
    // The line's present value is handed back in, since setlinetextstr writes the text and the
    // value together.
    setlinetextstr(line, &text, linevalue(line)).ignore();
    return;
  }
  if (kind_ == listSmart) raiseStub("smlsttype::sm_saveoldcontents");
  loadline(line, true);
  setcolumn(code, value, {.convert = false});
  listChanged_ = 1;
}

// This differs from setcell in that the value goes to the column with the default options instead
// of with conversion turned off. Codes beyond the column range, and text lists, take the setcell
// path, which knows how to treat them.
void lsttype::setcellvalue(std::int32_t line, int column, fval& value) {
  if (column > listMaxColumns || column < 1 || kind_ == listText) {
    setcell(line, column, value);
    return;
  }
  ensuresingleline();
  if (line == -1) line = currentline();
  if (line < 1 || line > linecount() || column > colcount()) return;
  if (kind_ == listSmart) raiseStub("smlsttype::sm_saveoldcontents");
  loadline(line, true);
  setcolumn(column, value);
  listChanged_ = 1;
}

errnum lsttype::putcell(std::int32_t line, int column, fval& value, dataContext* context,
                        bool fill) {
  if (column < 1 || column > colcount()) return 0;
  if (maxLines_ < 0) {
    ensuresingleline();
    loadline(1, true);
  } else {
    if (line < 1) return 0;
    if (line > maxLines_) return listBeyondMaxLinesCell;
    if (line > count_lines_) {
      const errnum e = extendlines(line, 0);
      if (e != 0) return e;
      if (fill) {
        varstoline(context, line, nullptr, 1).ignore();
      }
    }
    // A line within the count is loaded for update too (nothing happens when it is
    // the line loaded now), so the value never lands in another line.
    loadline(line, true);
  }
  if (kind_ == listText) {
    setcell(line, column, value);
    return 0;
  }
  setcolumn(column, value, {.convert = false});
  listChanged_ = 1;
  return 0;
}

void lsttype::linetextstr(std::int32_t line, shortstr& text, std::int32_t& value) {
  ensuresingleline();
  if (line == 0) {
    text.assignBuffer(nullptr, 0, text.charset());
    value = 0;
    return;
  }
  if (maxLines_ < 0 && line == -1) line = 1;
  if (line < 1 || line > linecount()) return;
  if (kind_ == listText) {
    value = linevalue(line);
    const std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    linetext(line, data, length);
    text.assignBuffer(data, length, csAnsi);
    return;
  }
  value = 0;
  fval v;
  getattrib(line, 1, listAsStored, noSubtype, v);
  v.toText(text);
}

errnum lsttype::setlinetextstr(std::int32_t line, const shortstr* text, std::int32_t value) {
  ensuresingleline();
  if (line < 0 || line > count_lines_) return listRefused;
  if (kind_ == listText) {
    shortstr ansi(255, csAnsi);
    if (text != nullptr) ansi.assignToAnsi(*text);
    setlinetext(line, ansi.data(), ansi.length());
    setlinevalue(line, value);
    return 0;
  }
  if (colcount() < 1) return 0;
  loadline(line, true);
  fval v;
  if (text != nullptr) {
    v.setString(*text);
  } else {
    v.setEmptyString();
  }
  setcolumn(1, v, {.convert = false});
  listChanged_ = 1;
  return 0;
}

// A line outside the list still writes to the targets, with a value that no cell has filled, and
// the status then reports the refusal. Without a context nothing is copied.
errnum lsttype::linetovars(dataContext* context, std::int32_t line, const lineitems* items,
                           int firstIndex) {
  ensuresingleline();
  if (context == nullptr) context = listServices().currentContext();
  const bool outside = line < 1 || line > linecount();
  if (context == nullptr) return outside ? listRefused : errnum{0};
  for (int c = 1; c <= colcount(); ++c) {
    fref target;
    if (items != nullptr) {
      // With firstIndex 3, column 1 goes to item 3 and column 2 to item 4. An item that names no
      // target is passed over but still uses up its column, so the later pairs stay aligned.
      const std::int32_t n = firstIndex + c - 1;
      if (n > items->count()) break;
      if (n < 1 || !items->target(n, target) || target.isEmpty()) continue;
    } else {
      // colrefs_ is indexed by column number from 1 and can be shorter than the column count;
      // columns behind its end have no variable.
      if (c >= static_cast<int>(colrefs_.size())) break;
      target = colrefs_[static_cast<std::size_t>(c)];
      if (target.isEmpty()) continue;
    }
    fval v;
    if (!outside) getattrib(line, c, listAsStored, noSubtype, v);
    listServices().putField(*context, target, v);
  }
  return outside ? listRefused : errnum{0};
}

// The reverse of linetovars, but the line must exist. Columns without an item value or a bound
// variable keep their content.
errnum lsttype::varstoline(dataContext* context, std::int32_t line, const lineitems* items,
                           int firstIndex) {
  ensuresingleline();
  if (line < 1 || line > linecount() || (definition_ == nullptr && items == nullptr))
    return listRefused;
  if (context == nullptr) context = listServices().currentContext();
  if (items != nullptr) {
    for (int c = 1; c <= colcount(); ++c) {
      const std::int32_t n = firstIndex + c - 1;
      if (n > items->count()) break;
      fval v;
      // setcell loads the line anew for each value, so an evaluation that loads another line in
      // between does not divert the cell.
      if (n >= 1 && items->value(n, v)) setcell(line, c, v);
    }
    return 0;
  }
  if (context == nullptr) return 0;
  for (int c = 1; c <= colcount() && c < static_cast<int>(colrefs_.size()); ++c) {
    if (colrefs_[static_cast<std::size_t>(c)].isEmpty()) continue;
    fval v;
    listServices().getField(*context, colrefs_[static_cast<std::size_t>(c)], v);
    setcell(line, c, v);
  }
  return 0;
}

// By name, a column is matched through its reference first and through its name if that finds
// nothing; otherwise column i goes to column i. Source columns without a partner are skipped, and
// target columns without one keep their values.
void lsttype::mergelines(bool byName, std::int32_t line, lsttype& source, std::int32_t sourceLine) {
  for (int i = 1; i <= source.colcount(); ++i) {
    int target = i;
    if (byName) {
      fref r;
      source.colfref(i, r);
      target = r.isEmpty() ? 0 : findcolfref(r, false);
      if (target == 0) {
        shortstr name(255, csNative);
        source.colname(i, name);
        target = name.length() > 0 ? findcol(name) : 0;
      }
    }
    // findcolfref can answer with an attribute code for a system variable; the upper bound keeps
    // such a code from reaching setcell.
    if (target < 1 || target > colcount()) continue;
    fval v;
    source.getattrib(sourceLine, i, listAsStored, noSubtype, v);
    setcell(line, target, v);
  }
}

// ---------------------------------------------------------------------------------
// Columns

int lsttype::colcount() const { return definition_ != nullptr ? definition_->fieldcount() : 0; }

// Fixed rows need a bounded size for each column. A character column of 1000 is cut to 255, and
// another type of variable length becomes a character column of length 0. Types of fixed length
// pass unchanged.
void lsttype::cutforfixed(ftyp& t) const {
  if (!t.isVarLength()) return;
  if (t.type == ftChar) {
    if (t.length > 255) t.length = 255;
    return;
  }
  t.type = ftChar;
  t.subtype = 0;
  t.length = 0;
}

// c goes in as the wanted column and comes out as the one used: an existing column bound to the
// same reference takes precedence, and a number out of range appends. The loaded row is put away
// before the definition changes, because its buffer follows the old layout.
errnum lsttype::addcolumn(int& c, const fref* ref, const ftyp& type, const shortstr* objclass,
                          const shortstr* name, bool keepLines) {
  if (!keepLines) clear();
  unload();
  if (definition_ == nullptr) {
    errnum e = 0;
    memPtr<fmtdef> d = memMake<fmtdef>(e);
    if (e != 0) return e;
    const errnum s = crb::setdefinition(d.release(), true, false);
    if (s != 0) return s;
  }
  if (colcount() == 0) columnNameFlag_ = 1;
  const bool bound = ref != nullptr && !ref->isEmpty();
  if (bound && listServices().knowsGroup(*ref)) {
    const fref copy(*ref);
    const int k = findcolfref(copy, false);
    if (k > 0) c = k;
    // The flag starts at 1 with the first column, and one column from a library with a nonzero
    // case byte turns it to 0. Later columns do not raise it again. findcol hands it to the name
    // search.
    if (columnNameFlag_) columnNameFlag_ = listServices().libraryCaseByte(*ref) == 0 ? 1 : 0;
  }
  if (c < 1 || c > colcount()) {
    if (colcount() >= listMaxColumns) return listRefused;
    c = colcount() + 1;
  }
  ftyp t = type;
  if (isfixedkind()) cutforfixed(t);
  if (t.type == ftSequence) {
    t.type = ftInteger;
    t.subtype = 0;
    t.length = 0;
  }
  shortstr columnName(255, csNative);
  // A given name wins over the printed name of the reference; with neither, the column gets an
  // empty name.
  if (name != nullptr) {
    columnName.assign(*name);
  } else if (bound) {
    refNameOrEmpty(*ref, columnName);
  }
  definition_->settype(c, t);
  definition_->setfieldname(c, columnName);
  if (objclass != nullptr) definition_->setobjclassname(c, *objclass);
  // An unbound column passes an empty reference, which also removes the binding of a column that
  // is being redefined.
  setcolumn(c, bound ? *ref : fref(), false);
  reload();
  computelayout();
  listChanged_ = 1;
  return 0;
}

// The reference is kept twice: in colrefs_ for use while the list lives, and in the definition,
// from which readimage can bind the column again.
void lsttype::setcolumn(int column, const fref& ref, bool withNames) {
  if (column < 1 || column > colcount()) return;
  // The ten spare entries let the next few columns be bound without another resize.
  if (static_cast<int>(colrefs_.size()) <= column) colrefs_.resize(static_cast<std::size_t>(column) + 10);
  colrefs_[static_cast<std::size_t>(column)] = ref;
  listServices().setFieldFromRef(*definition_, column, ref);
  if (withNames) {
    shortstr name(255, csNative);
    refNameOrEmpty(ref, name);
    definition_->setfieldname(column, name);
  }
  listChanged_ = 1;
}

// A new type clears the lines, whose rows were laid out for the old one. A new name cuts the tie
// to the variable, in colrefs_ and in the definition alike, so the column then stands for its name
// alone.
errnum lsttype::setcoltype(int column, const ftyp* type, const shortstr* name) {
  if (column < 1 || column > colcount()) return listRefused;
  if (type != nullptr) {
    clear();
    definition_->settype(column, *type);
    reload();
    computelayout();
  }
  if (name != nullptr) {
    definition_->setfieldname(column, *name);
    if (column < static_cast<int>(colrefs_.size())) colrefs_[static_cast<std::size_t>(column)].clear();
    listServices().setFieldFromRef(*definition_, column, fref());
  }
  listChanged_ = 1;
  return 0;
}

// Called while the list still has its old definition, which is needed to read the old rows;
// selectcolumns installs the new one afterwards. v[i - 1] is the old number of new column i.
void lsttype::rebuildlines(fmtdef& chosen, int n, const std::int16_t* v) {
  if (kind_ == listVariable) {
    errnum e = 0;
    crb temp(&chosen, false, false, e);
    if (e != 0) raiseOutOfMemory();
    for (std::int32_t i = 1; i <= count_lines_; ++i) {
      loadline(i, true);
      // Byte 1 of a row is the line's state. It is saved because the image taken from temp brings
      // its own.
      const std::uint8_t state = imagedata()[1];
      temp.prepare(true);
      copycolumns(n, v, temp, false);
      temp.recunset(false, false);
      takebytes(temp.imagedata(), temp.imagelength());
      scanned_ = 0;
      if (imagedata()[0] < 1) setprefixlength(1);
      imagedata()[1] = state;
      changed_ = 1;
      // Written back in the new layout as the next line loads.
      writeback();
      // The buffer now holds a row of the new layout, while the columns are still read by the old
      // one, so it must not pass for a loaded line.
      loadedForUpdate_ = 0;
      loadedLine_ = -1;
      prepare(false);
    }
    return;
  }
  // Fixed kinds: a temporary list of the new layout takes the chosen columns.
  errnum e = 0;
  lsttype temp(kind_, &chosen, false, false, e);
  if (e != 0 || temp.extendlines(count_lines_, 0) != 0) raiseOutOfMemory();
  for (std::int32_t i = 1; i <= count_lines_; ++i) {
    loadline(i, false);
    temp.loadline(i, true);
    copycolumns(n, v, temp, false);
    temp.changed_ = 1;
    const std::uint8_t state = data_.data()[rowoffset(i) + 1];
    // temp has to write its row back first, or that write would cover the state byte set on the
    // next line.
    temp.unload();
    temp.data_.data()[temp.rowoffset(i) + 1] = state;
  }
  unload();
  // Fixed rows are found by row size alone, so the data, its length and the row size are enough to
  // exchange. The old rows go away with temp.
  std::swap(data_, temp.data_);
  std::swap(dataLength_, temp.dataLength_);
  std::swap(rowSize_, temp.rowSize_);
}

// Keeps, drops or reorders columns without losing lines. With v = {3, 1} on three columns, old
// column 3 becomes column 1, old column 1 becomes column 2, and old column 2 disappears. The
// references move along with their columns.
void lsttype::selectcolumns(int n, const std::int16_t* v) {
  if (kind_ == listSmart) raiseStub("smlsttype::buildnormal");
  if (definition_ == nullptr || n < 0) return;
  unload();
  errnum e = 0;
  memPtr<fmtdef> chosen = memMake<fmtdef>(*definition_, e);
  if (e != 0) raiseOutOfMemory();
  chosen->reorderfields(n, v);
  const int old = colcount();
  // When the columns stay as they are, the rows already fit and are not rebuilt. Fixed kinds must
  // also agree with the count of the computed layout.
  bool identity = n == old && (!isfixedkind() || n == columncount());
  for (int i = 0; identity && i < n; ++i) identity = v[i] == i + 1;
  if (count_lines_ > 0 && !identity && kind_ != listText) rebuildlines(*chosen, n, v);
  std::vector<fref> refs(static_cast<std::size_t>(n) + 10);
  for (int i = 1; i <= n; ++i) {
    const int from = v[i - 1];
    if (from >= 1 && from <= old && from < static_cast<int>(colrefs_.size()))
      refs[static_cast<std::size_t>(i)] = colrefs_[static_cast<std::size_t>(from)];
  }
  crb::setdefinition(chosen.release(), true, false).ignore();
  colrefs_.swap(refs);
  reload();
  computelayout();
  if (kind_ == listFixedLayout && count_lines_ == 0) rowSize_ = 0;
  listChanged_ = 1;
}

// The lines are cleared, whereas selectcolumns can drop a column and keep them. Erasing the entry
// moves the later references down by one: after column 2 is removed, the reference of column 3
// stands at index 2.
errnum lsttype::removecolumn(int column) {
  if (column < 1 || column > colcount()) return listRefused;
  clear();
  definition_->deletefield(column);
  if (column < static_cast<int>(colrefs_.size()))
    colrefs_.erase(colrefs_.begin() + column);
  reload();
  computelayout();
  listChanged_ = 1;
  return 0;
}

// The lines are cleared by this call. It gives the number of the column used, or 0 when addcolumn
// fails.
int lsttype::addtypedcolumn(int column, const ftyp& type, const shortstr* objclass) {
  int c = column;
  return addcolumn(c, nullptr, type, objclass, nullptr, false) == 0 ? c : 0;
}

void lsttype::colfref(int column, fref& out) const {
  if (column < 1 || column > colcount() || column >= static_cast<int>(colrefs_.size())) {
    out.clear();
    return;
  }
  out = colrefs_[static_cast<std::size_t>(column)];
}

void lsttype::colname(int column, shortstr& out) const {
  out.assignBuffer(nullptr, 0, csNative);
  if (column < 1 || column > colcount()) return;
  definition_->fieldname(column, out);
  // The name in the definition comes first; the name of the bound variable fills in when that one
  // is empty.
  if (out.length() == 0 && column < static_cast<int>(colrefs_.size()) &&
      !colrefs_[static_cast<std::size_t>(column)].isEmpty())
    refNameOrEmpty(colrefs_[static_cast<std::size_t>(column)], out);
}

void lsttype::colobjclass(int column, shortstr& out) const {
  out.assignBuffer(nullptr, 0, csNative);
  if (column < 1 || column > colcount()) return;
  definition_->objclassname(column, out);
}

errnum lsttype::setcolobjclass(int column, const shortstr& name) {
  if (column < 1 || column > colcount()) return listRefused;
  definition_->setobjclassname(column, name);
  listChanged_ = 1;
  return 0;
}

void lsttype::coltype(int code, ftyp& out) const {
  out = ftyp{};
  if (isAttribute(code)) {
    out.type = ftNumber;
    return;
  }
  if (code < 1 || code > listMaxColumns) {
    out.type = ftEmpty;
    return;
  }
  if (definition_ == nullptr) {
    out.type = ftPacked;
    return;
  }
  definition_->fieldtype(code, out);
}

// System variables give attribute codes, so a result above colcount() is possible and the caller
// must be ready for it. 0 means not found.
int lsttype::findcolfref(const fref& ref, bool resolve) {
  if (ref.rawGroup() == sysVarGroup) {
    switch (ref.rawNumber()) {
      case sysVarCurrentLine: return listAttrCurrentLine;
      case sysVarLineCount: return listAttrLineCount;
      case sysVarMaxLines: return listAttrMaxLines;
      case sysVarSelected: return listAttrSelected;
      default: break;
    }
  }
  const int n = colcount();
  for (int c = 1; c <= n && c < static_cast<int>(colrefs_.size()); ++c) {
    const fref& r = colrefs_[static_cast<std::size_t>(c)];
    if (!r.isEmpty() && r.equals(ref, false)) return c;
  }
  if (resolve) {
    fref resolved;
    if (listServices().resolveRef(ref, resolved)) {
      engineList* list = nullptr;
      std::int32_t line = 0, column = 0;
      // A reference that resolves to a cell of this very list stands for that cell's column.
      if (resolved.itemRowRef(list, line, column, false) && list == this) return column;
      for (int c = 1; c <= n && c < static_cast<int>(colrefs_.size()); ++c) {
        const fref& r = colrefs_[static_cast<std::size_t>(c)];
        if (!r.isEmpty() && r.equals(resolved, false)) return c;
      }
    }
  }
  return 0;
}

int lsttype::findcol(const shortstr& name) {
  if (definition_ == nullptr) return 0;
  std::int16_t n = 0;
  return definition_->findfield(name, n, columnNameFlag_ != 0) ? n : 0;
}

// Start with column 0 or below and pass it back unchanged to step through the columns. A true
// result can come with an empty reference, for a column bound to nothing.
bool lsttype::nextcolfref(int& column, fref& out) const {
  if (column < 0) column = 0;
  ++column;
  if (column > colcount()) {
    out.clear();
    return false;
  }
  colfref(column, out);
  return true;
}

void lsttype::freecolrefs() noexcept { colrefs_.clear(); }

// ---------------------------------------------------------------------------------
// Kinds, smart lists, dependents, row copies

void lsttype::convertkind(std::int32_t kind) {
  if (kind == kind_) return;
  if (kind == listSmart) raiseStub("smlsttype::smlsttype1");
  if (kind < listFixed || kind > listFixedLayout) return;
  // The lines are lost on a change of kind. They are cleared while kind_ still describes them.
  clear();
  prepare(false);
  kind_ = kind;
  if (isfixedkind() && definition_ != nullptr) {
    for (int c = 1; c <= colcount(); ++c) {
      ftyp t;
      definition_->fieldtype(c, t);
      ftyp cut = t;
      cutforfixed(cut);
      if (cut.type != t.type || cut.length != t.length) definition_->settype(c, cut);
    }
    reload();
  }
  computelayout();
}

bool lsttype::setsmart(bool on) {
  if (!on || kind_ == listSmart) return true;
  if (maxLines_ < 0) return false;
  raiseStub("smlsttype::smlsttype2");
}

// Dependents are linked through their own nextDependent_ and take over the base's line limit and
// line count. A list that already has a base is left where it is, since it has one link and can
// stand in one chain.
void lsttype::adddependent(lsttype& dependent) {
  lsttype* base = this;
  if (&dependent == base || dependent.baseOf_ != nullptr) return;
  dependent.nextDependent_ = base->dependents_;
  base->dependents_ = &dependent;
  dependent.baseOf_ = base;
  dependent.maxLines_ = base->maxLines_;
  if (dependent.count_lines_ != base->count_lines_) dependent.setlinecount(base->count_lines_).ignore();
}

void lsttype::removedependent(lsttype& dependent) {
  // p points at the link itself, so the first dependent is taken out like one in the middle. The
  // dependent is unlinked, not deleted.
  for (lsttype** p = &dependents_; *p != nullptr; p = &(*p)->nextDependent_) {
    if (*p == &dependent) {
      *p = dependent.nextDependent_;
      dependent.nextDependent_ = nullptr;
      dependent.baseOf_ = nullptr;
      return;
    }
  }
}

void lsttype::destroydependent(lsttype* dependent) {
  if (dependent == nullptr) return;
  // It must leave the base's chain before it is deleted, or the next swap or count change would
  // walk into freed memory.
  if (dependent->baseOf_ != nullptr) dependent->baseOf_->removedependent(*dependent);
  memDelete(dependent);
}

void lsttype::dependentsswap(std::int32_t a, std::int32_t b) {
  for (lsttype* d = dependents_; d != nullptr; d = d->nextDependent_) d->swaplines(a, b);
}

void lsttype::dependentsrotate(std::int32_t s, std::int32_t p) {
  for (lsttype* d = dependents_; d != nullptr; d = d->nextDependent_) d->moveline(s, p, false);
}

// The limit is passed on before the count, so that the new count is set under the limit that
// belongs to it.
void lsttype::dependentscount() {
  for (lsttype* d = dependents_; d != nullptr; d = d->nextDependent_) {
    d->maxLines_ = maxLines_;
    if (d->count_lines_ != count_lines_) d->setlinecount(count_lines_).ignore();
  }
}

void lsttype::setowner(const void* instance) {
  if (instance != nullptr) raiseStub("objectinst::make");
}

void lsttype::inslinedone(std::int32_t line) {
  (void)line;
  if (kind_ == listSmart) raiseStub("smlsttype::sm_inslinedone");
}

// Copies a whole row without going through its columns; row 0 is allowed on both sides. The source
// row is let go afterwards, so other is left with no line loaded.
void lsttype::copyrowfrom(std::int32_t line, lsttype& other, std::int32_t otherLine) {
  if (&other == this || line < 0 || line > count_lines_) return;
  if (otherLine < 0 || otherLine > other.count_lines_) return;
  other.loadline(otherLine, false);
  storebuffer(line, other).ignore();
  other.loadline(-1, false);
}
