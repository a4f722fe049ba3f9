// File-class definitions: the field and index lists, names, the name index and the
// stored blob. See fmtdef.h.
#include "engine/store/fmtdef.h"

#include <cstring>
#include <utility>

#include "engine/base/byteorder.h"
#include "engine/base/charset.h"
#include "engine/base/engineservices.h"
#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/base/storagecodes.h"
#include "engine/base/strutil.h"
#include "engine/store/keyblock.h"
#include "engine/store/lsttype.h"
#include "platform/scopeguard/scopeguard.h"

namespace {

// The two shared definitions that describe the columns of the field lists and index lists.
// makepseudodefs makes them as a pair, and ispseudo recognises them by address.
fmtdef* pseudoRDF = nullptr;
fmtdef* pseudoRDI = nullptr;
// Set while the pair is being made. Making the second one runs init, which calls makepseudodefs
// again; the flag makes that inner call return false instead of starting over.
bool makingPseudo = false;

// The column types of the describing definitions are fixed here rather than read from rows.
// Reading them from a field list would need the type of that list's own columns first, and so
// would not end. Columns not named below are ftPacked.
ftyp pseudoType(bool isRDF, int n) {
  ftyp t;
  t.type = ftPacked;
  if (isRDF) {
    switch (n) {
      case rdfType:
      case rdfOrdinal:
      case rdfAccess:
        t.type = ftInteger;
        break;
      case rdfName:
      case rdfSecondText:
        t.type = ftChar;
        t.length = 255;
        break;
      case rdfFlags:
        t.type = ftInteger;
        t.subtype = ftyp::shortIntegerBit;
        break;
      default:
        break;
    }
  } else if (n == rdiName || n == rdiSecondText) {
    t.type = ftChar;
    t.length = 255;
  }
  return t;
}

// Text in set 1, whatever set the string is in.
void toNative(const shortstr& in, shortstr& out) {
  out.initCopy(255, in);
  if (out.charset() != csNative) out.convertCharset(csNative);
}

// Stores text already in set 1 as the character value of a column of a describing
// list (the field or index list).
void setNativeColumn(lsttype& list, int column, const shortstr& native) {
  fval v;
  v.setChars(csNative, native.data(), native.length());
  list.setcolumn(column, v);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Construction and lifetime

fmtdef::fmtdef(errnum& error, bool selfDescribing) {
  // The destructor does not run for an object whose constructor throws, so the guard drops the
  // lists on that path. An error handed back through `error` leaves a constructed object for its
  // owner to destroy.
  const auto undo = onException([this] { freelists(); });
  error = init(selfDescribing);
}

fmtdef::fmtdef(const fmtdef& source, errnum& error) {
  const auto undo = onException([this] {
    freelists();
    names_.free();
    nameIndex_.free();
  });
  // The copy starts as an empty ordinary definition, so it is not self-describing even when the
  // source is.
  error = init(false);
  if (error == 0) error = assign(source);
}

fmtdef::~fmtdef() {
  freelists();
  names_.free();
  nameIndex_.free();
}

void fmtdef::freelists() noexcept {
  fields_.reset();
  fieldschanged();
  indexes_.reset();
}

void fmtdef::release() noexcept { memDelete(this); }

// The holder owns the copy until release, so an error raised in between destroys it. The caller
// takes over the returned object.
fmtdef* fmtdef::duplicate() {
  errnum e = 0;
  memPtr<fmtdef> copy = memMake<fmtdef>(*this, e);
  if (e != 0) raiseError(e);
  return copy.release();
}

// A size above 2147483647 is reported as 2147483647. Like getdisklen, this can build the name
// index as a side effect.
std::int32_t fmtdef::diskLength() {
  const std::int64_t n = getdisklen();
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(n);
}

void fmtdef::toDisk(std::uint8_t* out) { todisk(out); }

int fmtdef::fieldCount() const { return fieldcount(); }

// Makes both describing definitions or neither. The field description comes first and describes
// itself; the index description is an ordinary definition whose field list is described by the
// first. When a step fails or throws, the first one is taken back, so a later call can try again.
bool fmtdef::makepseudodefs() {
  if (pseudoRDF != nullptr && pseudoRDI != nullptr) return true;
  if (makingPseudo) return false;
  makingPseudo = true;
  bool ok = false;
  try {
    errnum e = 0;
    fmtdef* f = memNew<fmtdef>(e, true);
    if (e == 0) {
      // Published before the second definition is made, because init(false) below takes pseudoRDF
      // as the describer.
      pseudoRDF = f;
      if (f->fields_->setlinecount(rdfColumns) == 0) {
        fmtdef* i = memNew<fmtdef>(e, false);
        if (e == 0 && i->fields_->setlinecount(rdiColumns) == 0) {
          pseudoRDI = i;
          ok = true;
        } else {
          memDelete(i);
        }
      }
    } else {
      memDelete(f);
    }
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    // The pointer is cleared before the object goes, so ispseudo and rdf do not answer with a
    // definition that is being destroyed.
    fmtdef* f = pseudoRDF;
    pseudoRDF = nullptr;
    memDelete(f);
  }
  makingPseudo = false;
  return ok;
}

void fmtdef::releasepseudodefs() noexcept {
  fmtdef* f = pseudoRDF;
  fmtdef* i = pseudoRDI;
  pseudoRDF = nullptr;
  pseudoRDI = nullptr;
  // The index description goes first, since its own field list was made with pseudoRDF as
  // describer.
  memDelete(i);
  memDelete(f);
}

// Null when the pair cannot be made. A call from within the making can already get the field
// description while rdi still gives null.
fmtdef* fmtdef::rdf() {
  makepseudodefs();
  return pseudoRDF;
}

fmtdef* fmtdef::rdi() {
  makepseudodefs();
  return pseudoRDI;
}

// The setters of single fields return without effect for these two, and the readers give fixed
// answers, so their columns cannot be changed through the ordinary calls.
bool fmtdef::ispseudo() const {
  return (pseudoRDF != nullptr && this == pseudoRDF) || (pseudoRDI != nullptr && this == pseudoRDI);
}

// Brings the object to an empty definition with a fresh field list, whatever it held before. No
// index list is made here; makeindexlist does that at the first index write.
errnum fmtdef::init(bool selfDescribing) {
  freelists();
  names_.free();
  nameIndex_.free();
  word_ = 0;
  spare_ = 0;
  changed_ = 0;
  valueWord_ = 0;
  selfDescribing_ = selfDescribing ? 1 : 0;
  fmtdef* describer = this;
  if (!selfDescribing) {
    // A false result is accepted as long as pseudoRDF exists: that is the state while the index
    // description itself is being made.
    if (!makepseudodefs() && pseudoRDF == nullptr) return errOutOfMemory;
    describer = pseudoRDF;
  }
  errnum status = 0;
  fields_ = memMake<lsttype>(listVariable, describer, false, false, status);
  fieldschanged();
  // After an error fields_ is null rather than a list that was not set up, and fieldcount then
  // gives 0.
  if (status != 0) fields_.reset();
  return status;
}

errnum fmtdef::assign(const fmtdef& source) {
  // Copying onto itself has to stop here, because freelists below would throw away the source.
  if (&source == this) return 0;
  freelists();
  errnum status = 0;
  if (source.fields_ != nullptr) {
    // An error from either list copy is returned at once, before the names and the two words are
    // taken over. selfDescribing_ and changed_ are not copied.
    fields_ = memMake<lsttype>(*source.fields_, status);
    fieldschanged();
    if (status != 0) return status;
  }
  if (source.indexes_ != nullptr) {
    indexes_ = memMake<lsttype>(*source.indexes_, status);
    if (status != 0) return status;
  }
  if (!names_.assign(source.names_)) raiseOutOfMemory();
  if (!nameIndex_.assign(source.nameIndex_)) raiseOutOfMemory();
  word_ = source.word_;
  valueWord_ = source.valueWord_;
  return 0;
}

errnum fmtdef::copyfields(const fmtdef& source) {
  errnum status = 0;
  memPtr<lsttype> copy;
  if (source.fields_ != nullptr) {
    // The copy is complete before fields_ is replaced, so an error leaves the present fields as
    // they were. A source without a field list leaves this definition without one too.
    copy = memMake<lsttype>(*source.fields_, status);
    if (status != 0) return status;
  }
  fields_ = std::move(copy);
  fieldschanged();
  // The index holds the old names with their field numbers; findfield or getdisklen builds it anew
  // when it is next needed.
  dropnameindex();
  changed_ = 1;
  return 0;
}

void fmtdef::clear() {
  // A single-row list has no line count to set, so its row stays. word_ and valueWord_ also keep
  // their values.
  if (fields_ != nullptr && !fields_->issinglerow()) fields_->setlinecount(0).ignore();
  fieldschanged();
  dropindexes();
  names_.free();
  dropnameindex();
  changed_ = 1;
}

// ---------------------------------------------------------------------------------
// Rows

bool fmtdef::loadfield(int n) const {
  // Makes n the list's current line, from which the image calls and rawtext then read. Loading
  // another field moves that line even though the method is const, so a caller has to read what it
  // needs before it loads the next one.
  if (fields_ == nullptr || n < 1 || n > fieldcount()) return false;
  fields_->ensuresingleline();
  fields_->loadline(n, false);
  return true;
}

void fmtdef::loadfieldforupdate(int n) {
  fieldschanged();
  if (fields_ == nullptr) {
    errnum e = init(selfDescribing_ != 0);
    if (e != 0 || fields_ == nullptr) raiseOutOfMemory();
  }
  if (!fields_->issinglerow() && n > fields_->linecount()) {
    errnum e = fields_->setlinecount(n);
    if (e != 0) raiseError(e);
  }
  fields_->ensuresingleline();
  fields_->loadline(n, true);
  changed_ = 1;
}

// Without an index list, or with k outside 1 to indexcount, this is false and the index readers
// give empty or zero results.
bool fmtdef::loadindex(int k) const {
  if (indexes_ == nullptr || k < 1 || k > indexcount()) return false;
  indexes_->loadline(k, false);
  return true;
}

// Creates the list and the lines up to k as needed. A k below 1 is not tested here; the public
// setters for names, texts, flags and segments refuse it first.
void fmtdef::loadindexforupdate(int k) {
  makeindexlist();
  if (k > indexes_->linecount()) {
    errnum e = indexes_->setlinecount(k);
    if (e != 0) raiseError(e);
  }
  indexes_->loadline(k, true);
  changed_ = 1;
}

// Reads from the line loaded last, so the caller has to load the row first. The text is limited to
// 255 bytes and keeps the character set that the list reports for it.
void fmtdef::rawtext(lsttype* list, int column, shortstr& out) const {
  const std::uint8_t* d = nullptr;
  std::int32_t len = 0;
  std::uint8_t set = csNative;
  list->imagetext(column, d, len, set);
  out.initBuffer(255, d, len, set);
}

// Stores bytes without a character set, for reference names, class names and index descriptors. No
// bytes are stored as an empty value of the type, so `data` is not looked at when the length is 0.
void fmtdef::setraw(lsttype* list, int column, const std::uint8_t* data, std::int32_t length) {
  fval v;
  if (length > 0) {
    v.setCharData(ftPacked, data, length, 0);
  } else {
    v.setTypeEmpty(ftPacked, 0);
  }
  list->setcolumn(column, v);
}

int fmtdef::fieldcount() const {
  if (fields_ == nullptr) return 0;
  // A single-row list counts as one field without being asked for its line count.
  if (fields_->issinglerow()) return 1;
  return fields_->linecount();
}

int fmtdef::indexcount() const { return indexes_ == nullptr ? 0 : indexes_->linecount(); }

// The word holds the subtype in the top byte, the type in the next and the length in the low 16
// bits: 0x0102001E is subtype 1, type 2, length 30. A word of 0 means ftChar with the length of a
// fresh ftyp.
void fmtdef::decodetypeword(std::uint32_t word, ftyp& out) {
  out = ftyp();
  if (word == 0) {
    out.type = ftChar;
    return;
  }
  out.subtype = static_cast<std::uint8_t>(word >> 24);
  out.type = static_cast<std::int32_t>((word >> 16) & 0xFF);
  std::uint32_t length = word & 0xFFFF;
  if (length == typeWordDefaultLength) {
    // The type's default length: the longest text of a char-like type, the stored
    // width of others.
    ftyp probe = out;
    std::int32_t maxLen = probe.maxCharLength();
    out.length = maxLen > 0 ? maxLen : storageWidth(storageTypeOf(out.type, out.subtype));
  } else {
    out.length = static_cast<std::int32_t>(length);
  }
}

// The reverse of decodetypeword. The length is held to 0 to 65535, so that 70000 is stored as
// 65535 and cannot spill into the type byte.
std::uint32_t fmtdef::encodetypeword(const ftyp& type) {
  std::int32_t length = type.length;
  if (length < 0) length = 0;
  if (length > 0xFFFF) length = 0xFFFF;
  return (static_cast<std::uint32_t>(type.subtype) << 24) |
         ((static_cast<std::uint32_t>(type.type) & 0xFF) << 16) |
         static_cast<std::uint32_t>(length);
}

void fmtdef::fieldtype(int n, ftyp& out) const {
  // The second half covers the field description while it is being made, before pseudoRDF is set;
  // it has to answer from pseudoType then as well.
  if (ispseudo() || (selfDescribing_ && pseudoRDF == nullptr)) {
    const bool isRDF = this == pseudoRDF || selfDescribing_;
    if (n >= 1 && n <= (isRDF ? rdfColumns : rdiColumns)) {
      out = pseudoType(isRDF, n);
      return;
    }
    out = ftyp();
    out.type = ftPacked;
    return;
  }
  // A field that does not exist gives ftPacked, not an error.
  if (!loadfield(n)) {
    out = ftyp();
    out.type = ftPacked;
    return;
  }
  decodetypeword(static_cast<std::uint32_t>(fields_->imageinteger(rdfType)), out);
}

void fmtdef::settype(int n, const ftyp& type) {
  if (n < 1 || ispseudo()) return;
  loadfieldforupdate(n);
  fields_->setcolumninteger(rdfType, static_cast<std::int32_t>(encodetypeword(type)));
}

// The describing definitions have no stored names, so theirs are made up from the column number:
// column 3 is RDF3 or RDI3. Otherwise a missing field gives an empty text, the same as an unnamed
// one.
void fmtdef::fieldname(int n, shortstr& out) const {
  out.init(255);
  if (ispseudo()) {
    const bool isRDF = this == pseudoRDF;
    if (n >= 1 && n <= (isRDF ? rdfColumns : rdiColumns)) {
      shortstr digits;
      integerToText(n, digits);
      out.assignCString(isRDF ? "RDF" : "RDI", csNative);
      out.append(digits);
    }
    return;
  }
  if (!loadfield(n)) return;
  rawtext(fields_.get(), rdfName, out);
}

void fmtdef::setfieldname(int n, const shortstr& name) {
  if (n < 1 || ispseudo()) return;
  shortstr native;
  toNative(name, native);
  // The old name must leave the index before the row changes, because removeFromNameIndex reads it
  // from the row to find the entry.
  removeFromNameIndex(n);
  loadfieldforupdate(n);
  setNativeColumn(*fields_, rdfName, native);
  addToNameIndex(n, native);
}

void fmtdef::fieldsecondtext(int n, shortstr& out) const {
  out.init(255);
  if (ispseudo() || !loadfield(n)) return;
  rawtext(fields_.get(), rdfSecondText, out);
}

void fmtdef::setfieldnametext(int n, const shortstr& text) {
  if (n < 1 || ispseudo()) return;
  shortstr native;
  toNative(text, native);
  loadfieldforupdate(n);
  setNativeColumn(*fields_, rdfSecondText, native);
}

std::int32_t fmtdef::getcol4(int n) const {
  if (ispseudo() || !loadfield(n)) return 1;
  return fields_->imageinteger(rdfFlags);
}

void fmtdef::setcol4(int n, std::int32_t flags) {
  if (n < 1 || ispseudo()) return;
  loadfieldforupdate(n);
  // Keeps the low 8 bits: 300 is stored as 44. getcol4 gives 1 for a field that does not exist.
  fields_->setcolumninteger(rdfFlags, flags & 0xFF);
}

// What is stored is a name, resolved again on every call within the given scope. The result is
// false when the field has no such name or the name does not resolve.
bool fmtdef::getfieldref(int n, const frefscope& scope, fref& out) const {
  if (ispseudo() || !loadfield(n)) return false;
  shortstr name;
  rawtext(fields_.get(), rdfRefName, name);
  if (name.empty()) return false;
  return services().notation->resolveName(scope, csNative, name.data(), name.length(), out);
}

void fmtdef::setrefname(int n, const shortstr& name) {
  if (n < 1 || ispseudo()) return;
  shortstr native;
  toNative(name, native);
  loadfieldforupdate(n);
  // The bytes go in without their character set, and getfieldref hands them on as csNative, so the
  // conversion above is needed.
  setraw(fields_.get(), rdfRefName, native.data(), native.length());
}

std::int32_t fmtdef::getcol6(int n, std::uint32_t& flags) const {
  flags = 0;
  if (ispseudo() || !loadfield(n)) return 0;
  const std::uint32_t v = static_cast<std::uint32_t>(fields_->imageinteger(rdfOrdinal));
  // The ordinal lies in the low 15 bits and the flags in the upper 16: 0x00020005 gives ordinal 5
  // and flags 2. Bit 15 belongs to neither.
  flags = v >> 16;
  return static_cast<std::int32_t>(v & 0x7FFF);
}

// Zero takes the field out of the numbering, a negative d keeps or assigns a number, and a
// positive d is stored as given without moving other fields. Ordinals with ordinalFixedBit take no
// part in the renumbering.
void fmtdef::setcol6(int n, std::int32_t d, std::uint32_t flags) {
  if (n < 1 || ispseudo()) return;
  std::uint32_t oldFlags = 0;
  const std::int32_t h = getcol6(n, oldFlags);
  // This also stops a second removal: with h already 0, the loop below would lower the ordinals of
  // fields that have lost no predecessor.
  if (d == h) return;
  std::int32_t result = d;
  const int count = fieldcount();
  if (d == 0 && !(flags & ordinalFixedBit)) {
    std::int32_t last = -1;
    for (int k = 1; k <= count; ++k) {
      if (k == n) continue;
      std::uint32_t f = 0;
      const std::int32_t o = getcol6(k, f);
      // Closes the gap left by field n: of the ordinals 1, 2, 3, removing 2 turns 3 into 2. The
      // flags are written back with the lowered number.
      if (o > h && !(f & ordinalFixedBit)) {
        loadfieldforupdate(k);
        fields_->setcolumninteger(rdfOrdinal, static_cast<std::int32_t>(((o - 1) & 0x7FFF) | (f << 16)));
        last = k;
      }
    }
    // The highest field number whose ordinal was lowered, since the loop runs by field number and
    // not by ordinal.
    if (last > 0) word_ = static_cast<std::int16_t>(last);
  } else if (d < 0) {
    // An ordinal the field already has is kept. Otherwise it gets one more than the highest: after
    // 1, 2 and 3 it is 4, and with none in use it is 1.
    if (h >= 1) {
      result = h;
    } else {
      std::int32_t highest = 0;
      for (int k = 1; k <= count; ++k) {
        std::uint32_t f = 0;
        const std::int32_t o = getcol6(k, f);
        if (!(f & ordinalFixedBit) && o > highest) highest = o;
      }
      result = highest + 1;
    }
  }
  if (result >= 1 && word_ < n) word_ = static_cast<std::int16_t>(n);
  // The loops above may have loaded other rows, so n has to be loaded again before its column is
  // written.
  loadfieldforupdate(n);
  fields_->setcolumninteger(rdfOrdinal, static_cast<std::int32_t>((result & 0x7FFF) | (flags << 16)));
  changed_ = 1;
}

void fmtdef::gettokens(int column, int n, std::uint8_t& code, const std::uint8_t*& data,
                       std::int32_t& length) const {
  // Set before the tests, so a describing definition or a missing field gives noReferenceCode and
  // no data.
  code = noReferenceCode;
  data = nullptr;
  length = 0;
  if (ispseudo() || !loadfield(n)) return;
  fields_->imagereftokens(column, code, data, length);
}

void fmtdef::settokens(int column, int n, std::uint8_t code, const std::uint8_t* data,
                       std::int32_t length) {
  if (n < 1 || ispseudo()) return;
  if (length < 0) length = 0;
  // The stored value is the code byte followed by the data, so 3 data bytes make a value of 4. It
  // is put together before the row is touched; running out of memory here leaves the row and
  // changed_ alone.
  memhandle bytes;
  if (!bytes.resize(length + 1)) raiseOutOfMemory();
  bytes.data()[0] = code;
  if (length > 0) std::memcpy(bytes.data() + 1, data, static_cast<std::size_t>(length));
  loadfieldforupdate(n);
  fval v;
  v.setCharData(ftFieldName, bytes.data(), length + 1, 0);
  fields_->setcolumn(column, v);
}

void fmtdef::getcol7tokens(int n, std::uint8_t& code, const std::uint8_t*& data,
                           std::int32_t& length) const {
  gettokens(rdfCalculation, n, code, data, length);
}

void fmtdef::getcol8tokens(int n, std::uint8_t& code, const std::uint8_t*& data,
                           std::int32_t& length) const {
  gettokens(rdfInitial, n, code, data, length);
}

void fmtdef::setcol7(int n, std::uint8_t code, const std::uint8_t* data, std::int32_t length) {
  settokens(rdfCalculation, n, code, data, length);
}

void fmtdef::setcol8(int n, std::uint8_t code, const std::uint8_t* data, std::int32_t length) {
  settokens(rdfInitial, n, code, data, length);
}

void fmtdef::getcol8(int n, fval& out) const {
  if (ispseudo() || !loadfield(n)) {
    out.setTypeEmpty(ftFieldName, 0);
    return;
  }
  fields_->getcolumn(rdfInitial, out);
  // The caller gets its own copy, which must not depend on the loaded line because the next load
  // replaces that.
  out.makeOwned();
}

void fmtdef::columntext(int column, int n, shortstr& out) const {
  out.init(255);
  if (ispseudo() || !loadfield(n)) return;
  rawtext(fields_.get(), column, out);
}

void fmtdef::setcolumntext(int column, int n, const shortstr& text) {
  if (n < 1 || ispseudo()) return;
  shortstr native;
  toNative(text, native);
  loadfieldforupdate(n);
  setraw(fields_.get(), column, native.data(), native.length());
}

void fmtdef::objclassname(int n, shortstr& out) const { columntext(rdfClassName, n, out); }
void fmtdef::setobjclassname(int n, const shortstr& name) { setcolumntext(rdfClassName, n, name); }

std::int32_t fmtdef::getcol10(int n) const {
  if (ispseudo() || !loadfield(n)) return 0;
  return fields_->imageinteger(rdfInteger10);
}

void fmtdef::setcol10(int n, std::int32_t v) {
  if (n < 1 || ispseudo()) return;
  loadfieldforupdate(n);
  fields_->setcolumninteger(rdfInteger10, v);
}

void fmtdef::getcol11(int n, shortstr& out) const { columntext(rdfText11, n, out); }
void fmtdef::setcol11(int n, const shortstr& text) { setcolumntext(rdfText11, n, text); }

bool fmtdef::isdatatype(int n) const {
  ftyp t;
  fieldtype(n, t);
  // Rests on the numeric order of the type constants: the types from ftChar through ftInteger
  // count. A new constant within that range would count too.
  return t.type >= ftChar && t.type <= ftInteger;
}

// The bits are stored inverted, so a stored 0 reads as 0xFFFFFFFF. Describing definitions and
// fields that are not of a data type give 0. The answer is remembered per field in accessBits_,
// which grows to the highest field asked for.
std::uint32_t fmtdef::getcol12bits(int n) const {
  if (n < 1 || n > fieldcount()) return 0;
  const auto at = static_cast<std::size_t>(n - 1);
  if (at < accessBits_.size() && accessBits_[at].has_value()) return *accessBits_[at];
  std::uint32_t bits = 0;
  if (!ispseudo() && isdatatype(n)) {
    loadfield(n);
    bits = ~static_cast<std::uint32_t>(fields_->imageinteger(rdfAccess));
  }
  if (accessBits_.size() <= at) accessBits_.resize(at + 1);
  accessBits_[at] = bits;
  return bits;
}

void fmtdef::setcol12bits(int n, std::uint32_t bits) {
  if (n < 1 || ispseudo()) return;
  loadfieldforupdate(n);
  // Inverted as getcol12bits expects: the bits 5 are stored as 0xFFFFFFFA.
  fields_->setcolumninteger(rdfAccess, static_cast<std::int32_t>(~bits));
}

bool fmtdef::isunnamed(int n) const {
  // A number outside the list counts as unnamed.
  if (n < 1 || n > fieldcount()) return true;
  shortstr name;
  fieldname(n, name);
  return name.empty();
}

// Empties the row but keeps its place, so the other fields keep their numbers. The name and the
// ordinal have to go first, while the row still holds them: one is needed to find the index entry,
// the other to close the gap in the ordinals.
void fmtdef::clearfield(int n) {
  if (n < 1 || n > fieldcount() || ispseudo()) return;
  removeFromNameIndex(n);
  setcol6(n, 0, 0);
  fields_->clearline(n);
  fields_->loadline(-1, false);
  changed_ = 1;
}

void fmtdef::deletefield(int n) {
  if (n < 1 || n > fieldcount() || ispseudo()) return;
  clearfield(n);
  // The row of a single-row list cannot be removed, so it stays behind cleared.
  if (fields_->issinglerow()) return;
  fields_->deleteline(n).ignore();
  fieldschanged();
  if (!nameIndex_.empty()) {
    keyblock kb(&nameIndex_);
    // The index entries carry field numbers, and the fields behind n have moved down by one: after
    // deleting 3 of 5, the entries for 4 and 5 must say 3 and 4. The entry of n itself went with
    // clearfield.
    kb.shiftpayloads(n + 1, 32000, -1);
  }
  changed_ = 1;
}

void fmtdef::copyfield(int n, const fmtdef& source, int m) {
  if (n < 1 || ispseudo()) return;
  // Without a usable source field the target is cleared, and a target beyond the end is not
  // created.
  if (m < 1 || m > source.fieldcount() || source.ispseudo()) {
    if (n <= fieldcount()) clearfield(n);
    return;
  }
  removeFromNameIndex(n);
  loadfieldforupdate(n);
  fields_->loadline(-1, false);
  source.fields_->loadline(m, false);
  // Stores the line loaded in the source list as line n here. setcol6 is not called, so the
  // ordinals of the other fields stay as they are.
  fields_->storebuffer(n, *source.fields_).ignore();
  fields_->loadline(-1, false);
  shortstr name;
  // Read back from the stored row, so the index gets the name that the row now holds.
  fieldname(n, name);
  addToNameIndex(n, name);
  changed_ = 1;
}

// numbers[i] is the old number of the new field i + 1: with {3, 1}, old field 3 becomes 1, old
// field 1 becomes 2 and other fields are dropped. The new list is finished before it replaces the
// old one, so a raised error leaves the fields as they were.
void fmtdef::reorderfields(int count, const std::int16_t* numbers) {
  if (ispseudo() || count < 0) return;
  errnum status = 0;
  memPtr<lsttype> fresh = memMake<lsttype>(listVariable, pseudoRDF, false, false, status);
  if (status != 0) raiseOutOfMemory();
  if (count > 0) {
    errnum e = fresh->setlinecount(count);
    if (e != 0) raiseError(e);
  }
  const int have = fieldcount();
  for (int i = 0; i < count; ++i) {
    const int old = numbers[i];
    // Such a number leaves the new line as setlinecount made it. The test also protects a
    // definition without a field list, for which `have` is 0.
    if (old < 1 || old > have) continue;
    fields_->loadline(old, false);
    fresh->storebuffer(i + 1, *fields_).ignore();
  }
  fresh->loadline(-1, false);
  fields_ = std::move(fresh);
  fieldschanged();
  dropnameindex();
  changed_ = 1;
}

// ---------------------------------------------------------------------------------
// The name index

void fmtdef::dropnameindex() { nameIndex_.free(); }

void fmtdef::removeFromNameIndex(int n) {
  // With no index there is nothing to keep in step: it will be built from the rows as they are
  // then.
  if (nameIndex_.empty() || n < 1 || n > fieldcount()) return;
  shortstr old;
  fieldname(n, old);
  if (old.empty()) return;
  keyblock kb(&nameIndex_);
  kb.removevalue(old.data(), old.length(), n, old.charset());
}

void fmtdef::addToNameIndex(int n, const shortstr& name) {
  // A missing index must stay missing. Started with this one name, it would pass for complete, and
  // findfield would no longer build it from all the rows.
  if (nameIndex_.empty() || name.empty()) return;
  keyblock kb(&nameIndex_);
  kb.addvalue(name.data(), name.length(), n, name.charset());
}

void fmtdef::buildnameindex() {
  keyblock::newblock(nameIndex_, nameIndexTag);
  keyblock kb(&nameIndex_);
  const int count = fieldcount();
  for (int k = 1; k <= count; ++k) {
    shortstr name;
    fieldname(k, name);
    // Unnamed fields get no entry, which is why removeFromNameIndex can pass over them.
    if (name.empty()) continue;
    kb.addvalue(name.data(), name.length(), k, name.charset());
  }
}

bool fmtdef::findfield(const shortstr& name, std::int16_t& n, bool ignoreCase) {
  n = 0;
  if (name.empty()) return false;
  if (ispseudo()) {
    std::int16_t pos = 0;
    // The describing definitions have no name index, so their columns are compared one after the
    // other. The comma expression hands the position over on success and yields true.
    return findfieldfrom(name, pos, ignoreCase, true) && ((n = pos), true);
  }
  if (nameIndex_.empty()) buildnameindex();
  keyblock kb(&nameIndex_);
  return kb.findname(name.data(), name.length(), name.charset(), *this, n, ignoreCase);
}

// The search starts behind `position`, so 0 begins at the first field and passing the result back
// finds the next match. Without `exact` the name need only begin the field name: NA finds NAME.
// When nothing matches, `position` is left alone.
bool fmtdef::findfieldfrom(const shortstr& name, std::int16_t& position, bool ignoreCase,
                           bool exact) {
  const int count = fieldcount();
  for (int k = position + 1; k <= count; ++k) {
    // An empty beginning matches whatever comes next, unnamed fields included, so this steps
    // through the list one by one.
    if (name.empty() && !exact) {
      position = static_cast<std::int16_t>(k);
      return true;
    }
    shortstr field;
    fieldname(k, field);
    int len = exact ? field.length() : (name.length() < field.length() ? name.length() : field.length());
    // A field name shorter than the text cannot begin with it; past this test, `len` is the length
    // of the text.
    if (!exact && field.length() < name.length()) continue;
    if (charsetCompare(field.charset(), field.data(), len, name.charset(), name.data(),
                       name.length(), ignoreCase) == 0) {
      position = static_cast<std::int16_t>(k);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------
// Indexes

void fmtdef::makeindexlist() {
  if (indexes_ != nullptr) return;
  // The whole pair is needed here, unlike in init, because the index list is described by
  // pseudoRDI.
  if (!makepseudodefs()) raiseOutOfMemory();
  errnum status = 0;
  indexes_ = memMake<lsttype>(listVariable, pseudoRDI, false, false, status);
  if (status != 0) {
    indexes_.reset();
    raiseError(status);
  }
}

// Gives a checked copy of the stored descriptor: a head with the flag in byte 1 and the segment
// count in byte 2, then the segments. `out` needs room for indexDescriptorMax bytes. With length 0
// it has not been written, so callers test the length or clear the buffer first.
void fmtdef::descriptor(int k, std::uint8_t* out, int& length) const {
  length = 0;
  if (!loadindex(k)) return;
  int code = 0;
  const std::uint8_t* d = nullptr;
  std::int32_t len = 0;
  indexes_->rawcolumn(rdiDescriptor, code, d, len);
  if (d == nullptr || len < indexDescriptorHead || d[0] != 0) return;
  int segs = d[2];
  if (segs > indexMaxSegments) segs = indexMaxSegments;
  // The count is held to what the bytes can contain. With a head of 4 and segments of 6, 22 bytes
  // hold 3 segments even if the count says 5.
  const int fit = (len - indexDescriptorHead) / indexSegmentSize;
  if (segs > fit) segs = fit;
  length = indexDescriptorHead + segs * indexSegmentSize;
  std::memcpy(out, d, static_cast<std::size_t>(length));
  // The corrected count goes back into the copy, so callers can go by byte 2 without checking the
  // length again.
  out[2] = static_cast<std::uint8_t>(segs);
}

// Replaces the whole descriptor without looking into it. Callers that change a part read it with
// descriptor, edit the copy and store it here.
void fmtdef::setdescriptor(int k, const std::uint8_t* bytes, int length) {
  loadindexforupdate(k);
  setraw(indexes_.get(), rdiDescriptor, bytes, length);
}

void fmtdef::indexname(int k, shortstr& out) const {
  out.init(255);
  if (loadindex(k)) rawtext(indexes_.get(), rdiName, out);
}

void fmtdef::setindexname(int k, const shortstr& name) {
  if (k < 1) return;
  shortstr native;
  toNative(name, native);
  loadindexforupdate(k);
  setNativeColumn(*indexes_, rdiName, native);
}

void fmtdef::indextext(int k, shortstr& out) const {
  out.init(255);
  if (loadindex(k)) rawtext(indexes_.get(), rdiSecondText, out);
}

void fmtdef::setindextext(int k, const shortstr& text) {
  if (k < 1) return;
  shortstr native;
  toNative(text, native);
  loadindexforupdate(k);
  setNativeColumn(*indexes_, rdiSecondText, native);
}

std::uint8_t fmtdef::indexflag(int k) const {
  std::uint8_t d[indexDescriptorMax];
  int len = 0;
  descriptor(k, d, len);
  return len >= indexDescriptorHead ? d[1] : 0;
}

void fmtdef::setindexflag(int k, std::uint8_t flag) {
  if (k < 1) return;
  std::uint8_t d[indexDescriptorMax] = {};
  int len = 0;
  descriptor(k, d, len);
  if (len < indexDescriptorHead) len = indexDescriptorHead;
  d[0] = 0;
  d[1] = flag;
  // A descriptor without segments gets one of zeros along with the flag, so indexsegcount then
  // gives 1. Its field number 0 makes indexinfo pass over it.
  if (d[2] == 0) {
    d[2] = 1;
    std::memset(d + indexDescriptorHead, 0, indexSegmentSize);
    len = indexDescriptorHead + indexSegmentSize;
  }
  setdescriptor(k, d, len);
}

int fmtdef::indexsegcount(int k) const {
  std::uint8_t d[indexDescriptorMax];
  int len = 0;
  descriptor(k, d, len);
  return len >= indexDescriptorHead ? d[2] : 0;
}

void fmtdef::indexsegment(int k, int j, std::int16_t& field, std::uint8_t& length,
                          std::uint8_t& start, std::uint8_t& a, std::uint8_t& b) const {
  field = 0;
  length = start = a = b = 0;
  std::uint8_t d[indexDescriptorMax];
  int len = 0;
  descriptor(k, d, len);
  if (len < indexDescriptorHead || j < 1 || j > d[2]) return;
  // Segments count from 1. Bytes 0 and 1 hold the field number, high byte first; length, start and
  // the two flags follow, one byte for each.
  const std::uint8_t* s = d + indexDescriptorHead + (j - 1) * indexSegmentSize;
  field = static_cast<std::int16_t>(getBE16(s));
  length = s[2];
  start = s[3];
  a = s[4];
  b = s[5];
}

void fmtdef::indexfirstsegment(int k, std::int16_t& field, std::uint8_t& length,
                               std::uint8_t& start, std::uint8_t& flag, std::uint8_t& a,
                               std::uint8_t& b) const {
  flag = indexflag(k);
  indexsegment(k, 1, field, length, start, a, b);
}

void fmtdef::setsinglesegment(int k, std::int16_t field, std::uint8_t length, std::uint8_t start,
                              std::uint8_t flag, std::uint8_t a, std::uint8_t b) {
  if (k < 1) return;
  // Overwrites the descriptor, so earlier segments are gone. Field 7 with length 20 gives the
  // bytes 0, flag, 1, 0, 0, 7, 20, start, and the last two as 0 or 1.
  std::uint8_t d[indexDescriptorHead + indexSegmentSize] = {0, flag, 1, 0};
  putBE16(static_cast<std::uint16_t>(field), d + 4);
  d[6] = length;
  d[7] = start;
  d[8] = a ? 1 : 0;
  d[9] = b ? 1 : 0;
  setdescriptor(k, d, sizeof(d));
}

void fmtdef::addindexsegment(int k, int j, std::int16_t field, std::uint8_t length,
                             std::uint8_t start, std::uint8_t a, std::uint8_t b) {
  // The upper limit on j also keeps the writes below within `d`.
  if (k < 1 || j < 1 || j > indexMaxSegments) return;
  std::uint8_t d[indexDescriptorMax] = {};
  int len = 0;
  descriptor(k, d, len);
  if (len < indexDescriptorHead) len = indexDescriptorHead;
  if (j > d[2]) {
    // Segments between the old end and j become zeros. Adding segment 3 to an index with one
    // clears 12 bytes from offset 10 and gives a length of 22. A j within the count overwrites
    // that segment instead.
    std::memset(d + len, 0, static_cast<std::size_t>(indexDescriptorHead + j * indexSegmentSize - len));
    d[2] = static_cast<std::uint8_t>(j);
    len = indexDescriptorHead + j * indexSegmentSize;
  }
  std::uint8_t* s = d + indexDescriptorHead + (j - 1) * indexSegmentSize;
  putBE16(static_cast<std::uint16_t>(field), s);
  s[2] = length;
  s[3] = start;
  s[4] = a ? 1 : 0;
  s[5] = b ? 1 : 0;
  setdescriptor(k, d, len);
}

void fmtdef::appendindexsegment(int k, std::int16_t field, std::uint8_t length, std::uint8_t start,
                                std::uint8_t a, std::uint8_t b) {
  const int count = indexsegcount(k);
  // A full index is left unchanged, without an error.
  if (count >= indexMaxSegments) return;
  addindexsegment(k, count + 1, field, length, start, a, b);
}

void fmtdef::removeindexsegment(int k, int j) {
  std::uint8_t d[indexDescriptorMax] = {};
  int len = 0;
  descriptor(k, d, len);
  if (len < indexDescriptorHead || j < 1 || j > d[2]) return;
  std::uint8_t* s = d + indexDescriptorHead + (j - 1) * indexSegmentSize;
  // Moves the later segments down over the removed one: with 3 segments and j = 2, one segment
  // moves. Taking out the last remaining segment leaves the head, so the flag survives and the
  // index counts as empty.
  std::memmove(s, s + indexSegmentSize, static_cast<std::size_t>((d[2] - j) * indexSegmentSize));
  d[2] = static_cast<std::uint8_t>(d[2] - 1);
  setdescriptor(k, d, indexDescriptorHead + d[2] * indexSegmentSize);
}

bool fmtdef::indexisempty(int k) const { return indexsegcount(k) == 0; }

void fmtdef::clearindex(int k) {
  if (k < 1 || k > indexcount()) return;
  // Leaves the index in place with its number, name and text, but with no segments and flag 0.
  // deleteindex removes the line itself, and the later indexes move down by one.
  const std::uint8_t d[indexDescriptorHead] = {0, 0, 0, 0};
  setdescriptor(k, d, indexDescriptorHead);
}

void fmtdef::deleteindex(int k) {
  if (indexes_ == nullptr || k < 1 || k > indexcount()) return;
  indexes_->deleteline(k).ignore();
  changed_ = 1;
}

void fmtdef::dropindexes() { indexes_.reset(); }

int fmtdef::findindexbyfield(int field) const {
  const int count = indexcount();
  for (int k = 1; k <= count; ++k) {
    std::int16_t f = 0;
    std::uint8_t l, s, a, b;
    indexsegment(k, 1, f, l, s, a, b);
    // Looks at the leading segment and gives the lowest index that matches. The count is tested as
    // well, because an index without segments also reads as field 0.
    if (indexsegcount(k) > 0 && f == field) return k;
  }
  return 0;
}

void fmtdef::indexinfo(int k, indexlayout& out) const {
  out = indexlayout();
  out.flag = indexflag(k);
  const int count = indexsegcount(k);
  for (int j = 1; j <= count; ++j) {
    indexkeysegment s;
    indexsegment(k, j, s.field, s.length, s.start, s.flagA, s.flagB);
    // Segments without a field of the record are left out, so out.count can be smaller than
    // indexsegcount.
    if (s.field <= 0) continue;
    fieldtype(s.field, s.type);
    out.segments[out.count++] = s;
  }
  // The layout ends with the sequence number as its last part, so even an index without segments
  // has one part. The array therefore needs a place beyond the descriptor's segments.
  indexkeysegment seq;
  seq.field = -1;
  seq.type.type = ftSequence;
  out.segments[out.count++] = seq;
}

// ---------------------------------------------------------------------------------
// Name strings

namespace {

// Calls f(offset, length) for each name string; stops when f returns false.
template <class F>
void eachName(const memhandle& names, F f) {
  // Behind a fixed head the names lie end to end, each with a length byte in front: a name of 3
  // bytes is followed by the next one 4 bytes further on. A length of 0, or one that reaches past
  // the used bytes, ends the walk.
  if (names.empty()) return;
  const std::uint8_t* p = names.data();
  const std::int32_t used = names.used();
  std::int32_t off = nameStringsHead;
  while (off < used) {
    const int len = p[off];
    if (len == 0 || off + 1 + len > used) return;
    if (!f(off, len)) return;
    off += 1 + len;
  }
}

}  // namespace

bool fmtdef::hasname(const shortstr& name) const {
  shortstr native;
  toNative(name, native);
  bool found = false;
  eachName(names_, [&](std::int32_t off, int len) {
    // The comparison is by bytes after conversion to set 1, so upper and lower case differ.
    if (len == native.length() && std::memcmp(names_.data() + off + 1, native.data(), static_cast<std::size_t>(len)) == 0) {
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

void fmtdef::setname(const shortstr& name, bool add) {
  shortstr native;
  toNative(name, native);
  if (native.empty()) return;
  std::int32_t at = -1;
  eachName(names_, [&](std::int32_t off, int len) {
    if (len == native.length() && std::memcmp(names_.data() + off + 1, native.data(), static_cast<std::size_t>(len)) == 0) {
      at = off;
      return false;
    }
    return true;
  });
  if (add) {
    // A name already present is not added twice, and removing an unknown one returns likewise;
    // neither sets changed_.
    if (at >= 0) return;
    std::int32_t used = names_.empty() ? nameStringsHead : names_.used();
    if (used < nameStringsHead) used = nameStringsHead;
    const std::int32_t need = used + 1 + native.length();
    // Grows with 32 bytes to spare, so that a few short names can follow without another resize.
    if (names_.capacity() < need && !names_.resizeZeroed(need + 32)) raiseOutOfMemory();
    // One byte is enough, because toNative limits the text to 255.
    names_.data()[used] = static_cast<std::uint8_t>(native.length());
    std::memcpy(names_.data() + used + 1, native.data(), static_cast<std::size_t>(native.length()));
    names_.setUsed(need);
  } else {
    if (at < 0) return;
    const int len = names_.data()[at];
    const std::int32_t used = names_.used();
    std::memmove(names_.data() + at, names_.data() + at + 1 + len,
                 static_cast<std::size_t>(used - at - 1 - len));
    names_.setUsed(used - 1 - len);
    // With the last name gone the block is freed, so that empty() again means no names and todisk
    // writes no section for them.
    if (names_.used() <= nameStringsHead) names_.free();
  }
  changed_ = 1;
}

bool fmtdef::namestring(int k, shortstr& out) const {
  out.init(255);
  int i = 0;
  bool found = false;
  eachName(names_, [&](std::int32_t off, int len) {
    // Names count from 1 in stored order, so removing one lowers the numbers of those behind it.
    if (++i == k) {
      out.initBuffer(255, names_.data() + off + 1, len, csNative);
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

void fmtdef::freenamestrings() { names_.free(); }

// ---------------------------------------------------------------------------------
// The stored form

std::int64_t fmtdef::getdisklen() {
  // Must add up the same sections under the same conditions as todisk, since a buffer of this size
  // has to hold what todisk writes.
  std::int64_t total = fmtdefHeaderLength;
  if (fields_ != nullptr) total += fields_->getdisklen(true);
  if (indexes_ != nullptr) total += indexes_->getdisklen(true);
  total += names_.empty() ? 0 : names_.used();
  if (fieldcount() > 0) {
    // The stored form carries the name index, so it is built here if need be. That is why asking
    // for the length can change the object.
    if (nameIndex_.empty() && !ispseudo()) buildnameindex();
    total += nameIndex_.empty() ? 0 : nameIndex_.used();
  }
  return total;
}

void fmtdef::todisk(std::uint8_t* buffer) {
  const std::int64_t fieldLen = fields_ != nullptr ? fields_->getdisklen(true) : 0;
  const std::int64_t indexLen = indexes_ != nullptr ? indexes_->getdisklen(true) : 0;
  const std::int64_t namesLen = names_.empty() ? 0 : names_.used();
  std::int64_t keysLen = 0;
  if (fieldcount() > 0) {
    if (nameIndex_.empty() && !ispseudo()) buildnameindex();
    keysLen = nameIndex_.empty() ? 0 : nameIndex_.used();
  }
  // The sections follow the header as fields, indexes, names, name index, and the header records
  // where they end. With lengths 100, 40, 20 and 30, e1, e2, e4 and e3 lie 100, 140, 160 and 190
  // bytes behind the header; e3 is the end of the whole.
  const std::int64_t e1 = fmtdefHeaderLength + fieldLen;
  const std::int64_t e2 = e1 + indexLen;
  const std::int64_t e4 = e2 + namesLen;
  const std::int64_t e3 = e4 + keysLen;
  std::memset(buffer, 0, fmtdefHeaderLength);
  buffer[0] = fmtdefTag;
  putBE16(fmtdefHeaderLength, buffer + 2);
  putBE32(static_cast<std::uint32_t>(e1), buffer + 4);
  putBE32(static_cast<std::uint32_t>(e2), buffer + 8);
  putBE32(static_cast<std::uint32_t>(e3), buffer + 12);
  putBE16(static_cast<std::uint16_t>(word_), buffer + 16);
  putBE32(static_cast<std::uint32_t>(e4), buffer + 18);
  putBE32(valueWord_, buffer + 22);
  if (fieldLen > 0) fields_->todisk(buffer + fmtdefHeaderLength, true);
  if (indexLen > 0) indexes_->todisk(buffer + e1, true);
  if (namesLen > 0) std::memcpy(buffer + e2, names_.data(), static_cast<std::size_t>(namesLen));
  if (keysLen > 0) std::memcpy(buffer + e4, nameIndex_.data(), static_cast<std::size_t>(keysLen));
  // The definition now counts as stored, whatever the caller does with the buffer.
  changed_ = 0;
}

errnum fmtdef::makefromdisk(const std::uint8_t* bytes, std::int64_t length) {
  // The old contents are dropped before the bytes are looked at, so a malformed blob leaves an
  // empty definition, not the earlier one.
  errnum e = init(false);
  if (e != 0) return e;
  listNesting depth;
  if (!depth.ok()) return listMalformed;
  if (bytes == nullptr || length <= 3 || bytes[0] != fmtdefTag) return listMalformed;
  const std::int64_t H = getBE16(bytes + 2);
  std::uint8_t head[fmtdefHeaderLength] = {};
  // The header may be shorter than the present length, and the blob may end within it. Copying the
  // smaller part into a zeroed buffer lets the missing numbers read as 0 without reaching past the
  // blob.
  std::int64_t take = H < fmtdefHeaderLength ? H : fmtdefHeaderLength;
  if (take > length) take = length;
  std::memcpy(head, bytes, static_cast<std::size_t>(take));
  // A short header keeps the value in the single byte at offset 1; a full one has 32 bits at
  // offset 22.
  const std::uint32_t valueWord = H < fmtdefHeaderLength ? bytes[1] : getBE32(head + 22);
  const std::int64_t e1 = getBE32(head + 4);
  const std::int64_t e2 = getBE32(head + 8);
  const std::int64_t e3 = getBE32(head + 12);
  std::int64_t e4 = getBE32(head + 18);
  // No separate end for the names means there is no name index, and the names run up to e3.
  if (e4 == 0) e4 = e3;
  // Every section must lie inside the blob and follow the one before it.
  if (H < fmtdefMinHeader || H > length || e1 < H || e2 < e1 || e4 < e2 || e3 < e4 ||
      e3 > length) {
    return listMalformed;
  }
  if (e1 > H) {
    errnum status = 0;
    memPtr<lsttype> list(lsttype::makefromdisk(bytes + H, e1 - H, status, false, pseudoRDF));
    if (status != 0) return status;
    fields_ = std::move(list);
    fieldschanged();
  }
  if (e2 > e1) {
    errnum status = 0;
    memPtr<lsttype> list(lsttype::makefromdisk(bytes + e1, e2 - e1, status, false, pseudoRDI));
    if (status != 0) {
      list.reset();
      // Takes back the fields already read, so a bad index list does not leave half a definition.
      init(false).ignore();
      return status;
    }
    indexes_ = std::move(list);
  }
  if (e4 - e2 > nameStringsHead) {
    const std::int32_t len = static_cast<std::int32_t>(e4 - e2);
    if (!names_.resize(len)) raiseOutOfMemory();
    std::memcpy(names_.data(), bytes + e2, static_cast<std::size_t>(len));
    names_.setUsed(len);
    // The first length byte 0 (or a name running past the end) ends the set.
    std::int32_t off = nameStringsHead;
    while (off < len) {
      const int n = names_.data()[off];
      if (n == 0 || off + 1 + n > len) break;
      off += 1 + n;
    }
    if (off == nameStringsHead) {
      names_.free();
    } else {
      // Cuts off whatever lies behind the last complete name, so that setname appends where
      // eachName will find the new one.
      names_.setUsed(off);
    }
  }
  if (e3 > e4) {
    const std::int32_t len = static_cast<std::int32_t>(e3 - e4);
    if (!nameIndex_.resize(len)) raiseOutOfMemory();
    std::memcpy(nameIndex_.data(), bytes + e4, static_cast<std::size_t>(len));
    nameIndex_.setUsed(len);
    // A damaged name index is no error: it is dropped and built again from the rows when needed.
    if (!keyblock::validate(&nameIndex_, nameIndexKeyWidth, nameIndexTag)) nameIndex_.free();
  }
  word_ = static_cast<std::int16_t>(getBE16(head + 16));
  valueWord_ = valueWord;
  changed_ = 0;
  return 0;
}
