// Record buffer operations: reading and setting columns with conversion, system
// values, change marks, raw readers, index-key bytes straight from the image, copying
// columns between buffers and the walk over live lists. See crb.h.
#include <cmath>
#include <cstring>

#include "engine/base/charset.h"
#include "engine/base/engineservices.h"
#include "engine/base/fref.h"
#include "engine/base/storagecodes.h"
#include "engine/base/strutil.h"
#include "engine/base/stubs.h"
#include "engine/store/codec.h"
#include "engine/store/crb.h"
#include "engine/store/fmtdef.h"
#include "engine/store/lsttype.h"
#include "engine/store/recimage.h"
#include "engine/store/storedkey.h"
#include "platform/scopeguard/scopeguard.h"

namespace {

// Reference columns are followed at most this deep in the whole process.
int referenceDepth = 0;
// Change tests and clears walk rows held in rows; a cycle cannot make them loop.
int changeDepth = 0;
// At this depth clearchanges resets the buffer's own flag and goes no further, and ischanged
// answers from that flag alone, so rows that hold one another end the recursion here.
constexpr int changeDepthLimit = 32;

// A field of form formOne has no data bytes in the image, so rawcolumn hands out this byte
// instead. It has static storage, so the pointer outlives the call.
const std::uint8_t oneByte[1] = {1};

// Scales, rounds to a whole number and scales back: 1.26 with 1 decimal becomes 12.6, then 13,
// then 1.3.
double roundToDecimals(double x, int decimals) {
  double scale = 1.0;
  for (int i = 0; i < decimals; ++i) scale *= 10.0;
  double r = roundHalfAway(x * scale) / scale;
  // A large x times the scale can overflow to infinity; x is then returned unrounded instead of
  // being lost.
  return std::isfinite(r) ? r : x;
}

// getcolumn and setcolumn pass columns of these types to the notation service unless noFollow is
// set, and plaincolumn refuses them.
bool isReferenceType(std::int32_t t) { return t == 32 || t == ftItemRef; }

}  // namespace

// ---------------------------------------------------------------------------------
// Reading columns

fval* crb::columnvalue(int n, bool markChanged) {
  // Returns the column's own value object, not a copy, so a change made through the pointer
  // changes the column. Decoding waits until the first read: a stale entry is decoded below, and
  // later reads reuse the result. A number outside 1 to crbMaxColumns gives null, which callers
  // must test.
  if (n < 1 || n > crbMaxColumns) return nullptr;
  growdirectory(n);
  crbentry& e = dir_[n];
  fval& v = *values_[n];
  // The sequence column is not decoded from a field. It is set again on each call, from sequence_
  // when a slot is bound, else from system value 1 in the image prefix.
  if (e.type == ftSequence) {
    v.setInteger(slot_ != nullptr ? sequence_ : imageSystemValue(imagedata(), length_, 1));
    e.stale = 0;
  } else if (e.stale) {
    resetvalue(n);
    // A column that cannot be read stays unread, never half-set.
    const auto leaveUnread = onException([&v, &e] {
      v.setTypeEmpty(e.type, e.subtype);
      e.stale = 1;
    });
    decodecolumn(n);
  }
  // An initial value is requested only while the column has neither been set nor changed. Setting
  // entToWrite afterwards stops a second request and gets the value encoded later; entChanged and
  // changed_ stay as they are, so a mere read does not count as a change.
  if (applyInitial_ && !(e.flags & (entToWrite | entChanged))) {
    fval initial;
    if (services().notation->initialValue(*this, n, initial)) {
      v.move(initial);
      e.flags |= entToWrite;
    }
  }
  // The marks are set before the caller stores anything: setcolumninteger, setcolumnnumber and
  // setcolumndate ask for them here and then write through the returned pointer.
  if (markChanged) {
    changed_ = 1;
    e.flags |= entChanged | entToWrite;
  }
  return &v;
}

void crb::getcolumn(int n, fval& out, std::int32_t targetType, std::uint8_t targetSubtype,
                    bool noFollow) {
  // Negative numbers name system values. Zero and numbers above crbMaxColumns read as empty rather
  // than raising an error.
  if (n < 0) {
    out.setInteger(sysvalue(n));
  } else if (n == 0 || n > crbMaxColumns) {
    out.setEmpty();
  } else {
    growdirectory(n);
    if (!noFollow && isReferenceType(dir_[n].type)) {
      bool read = false;
      // The count is raised around the call because resolving a reference may lead to another
      // reference column. The guard lowers it on an exception too; otherwise each failed read
      // would use up depth for the rest of the process. At the limit the column reads as empty.
      if (referenceDepth < crbMaxRedirections) {
        ++referenceDepth;
        const auto leaveReference = atScopeExit([] { --referenceDepth; });
        read = services().notation->readReference(*this, n, out);
      }
      if (!read) out.setEmpty();
    } else {
      fval* v = columnvalue(n);
      if (v == nullptr) {
        // The caller may pass the column's own value as the output; it is then already in place
        // and must not be assigned to itself.
        out.setEmpty();
      } else if (v != &out) {
        out.assign(*v);
      }
    }
  }
  // A target type of 127 asks for no conversion: the value keeps the type it was read with.
  if (targetType != 127) out.convertTo(targetType, targetSubtype);
}

// Says whether a column can be handled by its type alone, with no reference to follow, no sequence
// to fetch and no initial value to apply. On false, out is left untouched.
bool crb::plaincolumn(int n, crbColumnType& out) const {
  if (n < 1 || n > count_ || applyInitial_ != 0) return false;
  const crbentry& e = dir_[n];
  if (isReferenceType(e.type) || e.type == ftSequence) return false;
  out = crbColumnType{e.type, e.subtype, e.colflags};
  return true;
}

std::int32_t crb::columninteger(int n) {
  fval v;
  getcolumn(n, v);
  return v.getInteger();
}

void crb::columnfieldref(int n, const frefscope& scope, fref& out) {
  fval v;
  getcolumn(n, v);
  v.copyFieldRef(scope, out);
}

bool crb::issequencecolumn(int n) const {
  return n >= 1 && n <= count_ && dir_[n].type == ftSequence;
}

void crb::columntype(int n, ftyp& out, bool noFollow) {
  // Numbers outside the directory, and buffers without a definition, report ftPacked. A followed
  // reference column reports the type of the field it points to, or ftChar when that cannot be
  // found out.
  out = ftyp();
  if (n < 1 || n > count_ || definition_ == nullptr) {
    out.type = ftPacked;
    return;
  }
  const crbentry& e = dir_[n];
  if (!noFollow && isReferenceType(e.type)) {
    fref r;
    bool isItem = false;
    std::int32_t t = 0;
    std::uint8_t s = 0;
    if (columnfref(n, r, isItem) && r.fieldTypeCode(t, s)) {
      out.type = t;
      out.subtype = s;
    } else {
      out.type = ftChar;
    }
    return;
  }
  out.type = e.type;
  out.subtype = e.subtype;
  out.length = 0;
  // The directory entry holds no length, so it is fetched from the definition, and just for types
  // whose length varies; for others it stays 0.
  if (out.isVarLength()) definition_->fieldtype(n, out);
}

bool crb::columnfref(int n, fref& out, bool& isItem) {
  isItem = false;
  if (n < 1 || n > count_) return false;
  fval* v = columnvalue(n);
  if (v == nullptr) return false;
  // This test comes before the one for ftItemRef, so an item column that holds a field reference
  // returns that reference with isItem false.
  if (v->kind() == skFref) {
    out = *v->heldRef();
    return true;
  }
  if (dir_[n].type != ftItemRef) return false;
  isItem = true;
  // An item column without an item still returns true, with a cleared reference; callers have to
  // tell that apart from a false result, which means the column is no reference at all.
  if (v->kind() == skItem) {
    frefscope scope;
    out.clear();
    out.setItem(scope, v->heldItem(), false, true);
  } else {
    out.clear();
  }
  return true;
}

// ---------------------------------------------------------------------------------
// Writing columns

void crb::setcolumn(int n, fval& value, columnWrite how) {
  // The value is used up by the call: it may be converted, cut, rounded or clamped in place and is
  // then moved into the column or emptied. A caller that needs it afterwards must keep its own
  // copy.
  if (n < 0) {
    setsysvalue(n, value.getInteger());
    return;
  }
  if (n == 0 || n > crbMaxColumns) return;
  growdirectory(n);
  crbentry& e = dir_[n];
  if (e.stale) resetvalue(n);
  if (e.type == ftObject && value.type() != ftObject && how.convert) {
    // An object column takes another value through its object: the one kept in the
    // column (rebuilt from its stored bytes, objectinst::makefromdisk), else a new
    // one. The driver carries no object instances, so the column's object is never
    // there to be set: reaching it raises the stub of making one.
    if (fval* held = columnvalue(n, false)) (void)held->getObjectInst(false);
    raiseStub("objectinst::make");
  }
  if (!how.noFollow && isReferenceType(e.type)) {
    // The write goes to what the reference names, so this column's own flags are left alone here.
    // Once the depth limit is reached nothing is written.
    if (referenceDepth < crbMaxRedirections) {
      ++referenceDepth;
      const auto leaveReference = atScopeExit([] { --referenceDepth; });
      services().notation->writeReference(*this, n, value);
    }
    return;
  }
  if (e.type == ftSequence) {
    // The sequence number lives in the image prefix as system value 1, not in a field, so there is
    // nothing to encode later and entToWrite is not set.
    setsysvalue(-1, value.getInteger());
    e.flags |= entChanged;
    return;
  }
  if (e.type != ftPacked) {
    // An integer going into a number column keeps its type: it has no decimals to round, and the
    // ftNumber case below passes it by.
    if (!(e.type == ftNumber && value.type() == ftInteger)) value.convertTo(e.type, e.subtype);
    switch (e.type) {
      case ftChar: {
        ftyp t;
        if (definition_ != nullptr && n <= definition_->fieldcount()) {
          definition_->fieldtype(n, t);
          if (t.type == ftChar) {
            const std::int32_t m = t.length;
            // Text longer than the declared length is cut: with a length of 10, a value of 14
            // keeps its first 10.
            if (m >= 0 && value.dataLength() > m) value.setDataLength(m);
            // Short text is encoded into the image at once, and the column's value becomes a
            // reference to this column instead of a copy. entToWrite is cleared because the image
            // is already current. Null and longer text take the common path at the end, which
            // encodes later.
            if (m < 256 && !value.isNull()) {
              std::int32_t size = 0;
              encodecolumn(n, value, false, false, size);
              if (values_[n]->kind() != skColumn) values_[n]->setColumnRef(e.type, e.subtype, this, n);
              changed_ = 1;
              e.flags |= entChanged;
              e.flags &= static_cast<std::uint8_t>(~entToWrite);
              if (&value != values_[n].get()) value.setEmpty();
              return;
            }
          }
        }
        break;
      }
      case ftNumber: {
        // The low five bits of the subtype give the decimals: with 2, the value 1.256 is stored as
        // 1.26. floatingDecimals and noRounding both skip this.
        const int decimals = e.subtype & 0x1F;
        if (!how.noRounding && e.subtype != floatingDecimals && value.type() == ftNumber &&
            value.kind() == skInline) {
          double x = 0;
          int d = 0;
          bool ok = false;
          value.getNumber(x, d, ok);
          value.setNumber(roundToDecimals(x, decimals), decimals);
        }
        break;
      }
      case ftInteger:
        // Short integers are clamped, not wrapped: -5 becomes 0 and 300 becomes 255.
        if ((e.subtype & ftyp::shortIntegerBit) && value.kind() == skInline) {
          std::int32_t v = value.getInteger();
          value.setInteger(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
        if (!how.noRounding && e.subtype != floatingDecimals) value.setSubtype(e.subtype & 0x1F);
        break;
      default:
        break;
    }
  }
  // On this path the image still holds the old field. entToWrite records that, and rawcolumn and
  // columnkey test it before they trust the image.
  changed_ = 1;
  e.flags |= entChanged | entToWrite;
  e.stale = 0;
  if (&value != values_[n].get()) values_[n]->move(value);
}

// Stores straight into the column's value, without the conversion, rounding, clamping and
// reference following of setcolumn. A column number out of range is ignored.
void crb::setcolumninteger(int n, std::int32_t v) {
  fval* slot = columnvalue(n, true);
  if (slot != nullptr) slot->setInteger(v);
}

void crb::setcolumnnumber(int n, double v) {
  fval* slot = columnvalue(n, true);
  if (slot != nullptr) slot->setNumber(v, noSubtype);
}

void crb::setcolumndate(int n, const daterec& d) {
  fval* slot = columnvalue(n, true);
  if (slot != nullptr) slot->setDate(d);
}

void crb::setcolsubtype(int code, int n) {
  if (n < 1 || n > count_) return;
  // Code 124 maps to subtype 24, outside the rule for other codes, which subtract 101: code 103
  // gives subtype 2.
  std::uint8_t sub = static_cast<std::uint8_t>(code == 124 ? 24 : code - 101);
  if (dir_[n].subtype == sub) return;
  dir_[n].subtype = sub;
  // The directory and the definition both keep the subtype and must agree, so the definition is
  // updated along with the entry.
  if (definition_ != nullptr && n <= definition_->fieldcount()) {
    ftyp t;
    definition_->fieldtype(n, t);
    t.subtype = sub;
    definition_->settype(n, t);
  }
}

// ---------------------------------------------------------------------------------
// System values

std::int32_t crb::sysvalue(int negk) {
  const int k = systemValueNumber(negk);
  return k == 0 ? 0 : imageSystemValue(imagedata(), length_, k);
}

// The first image byte is the length of the prefix, and system value k takes four big-endian bytes
// from offset 1 + 4 * (k - 1). For k = 3 the prefix must be at least 12 long and the value fills
// bytes 9 to 12. A number that names no system value is ignored.
void crb::setsysvalue(int negk, std::int32_t value) {
  const int k = systemValueNumber(negk);
  if (k < 1) return;
  ensureownimage();
  if (imagedata()[0] < 4 * k) setprefixlength(4 * k);
  // The image address is fetched again here, because growing the prefix may have moved the image.
  putBE32(static_cast<std::uint32_t>(value), imagedata() + 1 + 4 * (k - 1));
  // columnvalue reads sequence_ when a slot is bound, so this copy must follow the image.
  if (k == 1) sequence_ = value;
  changed_ = 1;
}

// ---------------------------------------------------------------------------------
// Change marks

bool crb::colchanged(int n) const {
  // Column 0 stands for the buffer as a whole, here and in unmarkchanged.
  if (n == 0) return changed_ != 0;
  return n >= 1 && n <= count_ && (dir_[n].flags & entChanged);
}

void crb::markchanged(int n) {
  changed_ = 1;
  if (n >= 1 && n <= count_) dir_[n].flags |= entChanged | entToWrite;
}

void crb::unmarkchanged(int n) {
  if (n == 0) {
    changed_ = 0;
  } else if (n >= 1 && n <= count_) {
    // entToWrite is kept: a column no longer counted as changed may still hold a value that has to
    // be encoded.
    dir_[n].flags &= static_cast<std::uint8_t>(~entChanged);
  }
}

// Resets the buffer's flag and then those of the lists, definitions and rows held in decoded
// columns. The entChanged marks of the columns themselves stay, so colchanged can still report
// them.
void crb::clearchanges() {
  changed_ = 0;
  if (changeDepth >= changeDepthLimit) return;
  ++changeDepth;
  for (int k = 1; k <= count_; ++k) {
    if (dir_[k].stale) continue;
    fval& v = *values_[k];
    switch (v.kind()) {
      case skList: {
        lsttype* list = static_cast<lsttype*>(v.heldList());
        if (list != nullptr && list != this && lsttype::isValid(list)) list->setlistchanged(false);
        break;
      }
      case skDefinition:
        if (fmtdef* def = static_cast<fmtdef*>(v.heldDefinition())) def->setchanged(false);
        break;
      case skRow: {
        crb* row = static_cast<crb*>(v.heldRow());
        if (row != nullptr && row != this) row->clearchanges();
        break;
      }
      default:
        break;
    }
  }
  --changeDepth;
}

// Unlike colchanged(0), this also finds changes made inside held lists, definitions and rows,
// which do not touch changed_ here. Stale columns are skipped, as they have no decoded value that
// could have been altered.
bool crb::ischanged() {
  if (changed_) return true;
  if (changeDepth >= changeDepthLimit) return false;
  ++changeDepth;
  bool result = false;
  for (int k = 1; k <= count_ && !result; ++k) {
    if (dir_[k].stale) continue;
    fval& v = *values_[k];
    switch (v.kind()) {
      case skList: {
        lsttype* list = static_cast<lsttype*>(v.heldList());
        result = list != nullptr && list != this && lsttype::isValid(list) && list->listchanged();
        break;
      }
      case skDefinition: {
        fmtdef* def = static_cast<fmtdef*>(v.heldDefinition());
        result = def != nullptr && def->changed();
        break;
      }
      case skRow: {
        crb* row = static_cast<crb*>(v.heldRow());
        result = row != nullptr && row != this && row->ischanged();
        break;
      }
      default:
        break;
    }
  }
  --changeDepth;
  return result;
}

bool crb::ispartial(int n) const {
  return n >= 1 && n <= count_ && (dir_[n].flags & entPartial);
}

// Fails at the first required column that is null. Decoded columns are judged by their value,
// stale ones by their field header alone, so the check decodes nothing.
bool crb::checkrequired() {
  for (int k = 1; k <= count_; ++k) {
    const crbentry& e = dir_[k];
    if (!(e.colflags & colRequired)) continue;
    if (!e.stale) {
      if (values_[k]->kind() == skNull) return false;
      continue;
    }
    std::int32_t off = 0;
    const std::uint8_t h = fieldheader(k, off);
    const int f = fieldForm(h);
    // A column may have its own field, share a run header with its neighbours or lie past the end
    // marker. The default form counts as null just where the column has colNullDefault.
    if (fieldCode(h) != 0) {
      if (f == formNull) return false;
      if (f == formDefault && (e.colflags & colNullDefault)) return false;
    } else if (isRunHeader(h)) {
      if (f == formNull) return false;
      if (f == formDefault && (e.colflags & colNullDefault)) return false;
    } else if (e.colflags & colNullDefault) {
      return false;  // the end marker reads as the default
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------
// Raw readers

void crb::rawcolumn(int n, int& code, const std::uint8_t*& data, std::int32_t& length) {
  // Reports a column as stored, without decoding. The data pointer leads into the image, so use it
  // before the buffer is written again. Code 0 means the column has no field of its own; a code
  // with null data means a field without readable bytes, such as a null.
  code = 0;
  data = nullptr;
  length = 0;
  if (n < 1 || n > crbMaxColumns) return;
  growdirectory(n);
  crbentry& e = dir_[n];
  if (!e.stale && (e.flags & entToWrite)) {
    // A value set but not yet written is written first, so raw readers see it.
    std::int32_t size = 0;
    encodecolumn(n, *values_[n], false, false, size);
    e.flags &= static_cast<std::uint8_t>(~entToWrite);
  }
  std::int32_t off = 0;
  const std::uint8_t h = fieldheader(n, off);
  code = fieldCode(h);
  if (code == 0) return;
  const std::uint8_t* p = imagedata() + off;
  switch (fieldForm(h)) {
    case formFixed:
      data = p + 1;
      length = storageWidth(code);
      return;
    case formVariable: {
      int hs = 0;
      std::int64_t len = 0;
      // A length that cannot be read or runs past the image leaves data null, so callers must test
      // the pointer and not just the code.
      if (!readFieldLength(p, length_ - off, hs, len) || off + hs + len > length_) return;
      data = p + hs;
      length = static_cast<std::int32_t>(len);
      return;
    }
    case formOne:
      // The code is replaced too, so a reader that knows code 7 as a single byte gets 1 without
      // having to know this form.
      code = 7;
      data = oneByte;
      length = 1;
      return;
    default:
      return;
  }
}

// A decoded column answers from its value, which may be newer than the image. Otherwise integers
// are read from big-endian bytes: codes 4 and 6 take four, code 7 one unsigned byte and code 17
// two signed ones, so FF FE gives -2. Other codes give 0.
std::int32_t crb::imageinteger(int n) {
  if (n >= 1 && n <= count_ && !dir_[n].stale) return values_[n]->getInteger();
  int code = 0;
  const std::uint8_t* d = nullptr;
  std::int32_t len = 0;
  rawcolumn(n, code, d, len);
  if (d == nullptr) return 0;
  switch (code) {
    case 4:
    case 6:
      return len >= 4 ? static_cast<std::int32_t>(getBE32(d)) : 0;
    case 7:
      return len >= 1 ? d[0] : 0;
    case 17:
      return len >= 2 ? static_cast<std::int16_t>(getBE16(d)) : 0;
    default:
      return 0;
  }
}

void crb::imagetext(int n, const std::uint8_t*& data, std::int32_t& length,
                    std::uint8_t& charset) {
  // Bytes taken straight from the image are reported as csNative; a decoded text value brings its
  // own character set.
  charset = csNative;
  if (n >= 1 && n <= count_ && !dir_[n].stale && values_[n]->type() == ftChar) {
    values_[n]->charData(data, length);
    charset = values_[n]->charset();
    return;
  }
  int code = 0;
  rawcolumn(n, code, data, length);
}

void crb::imagereftokens(int n, std::uint8_t& code, const std::uint8_t*& data,
                         std::int32_t& length) {
  if (n >= 1 && n <= count_ && !dir_[n].stale) {
    values_[n]->refTokens(code, data, length);
    return;
  }
  int c = 0;
  const std::uint8_t* d = nullptr;
  std::int32_t len = 0;
  rawcolumn(n, c, d, len);
  // rawcolumn returns the code but not the form, so the header is read again. It has to come after
  // that call, which may have rewritten the field.
  std::int32_t off = 0;
  const std::uint8_t h = n >= 1 && n <= count_ ? fieldheader(n, off) : 0;
  // The first data byte is the reference code and the rest are its tokens: 5 bytes give a code and
  // 4 token bytes. A field with a code byte alone counts as no reference.
  if (c == 19 && fieldForm(h) == formVariable && len > 1) {
    code = d[0];
    data = d + 1;
    length = len - 1;
    return;
  }
  code = noReferenceCode;
  data = nullptr;
  length = 0;
}

double crb::imagenumber(int n) {
  if (n >= 1 && n <= count_ && !dir_[n].stale) {
    double x = 0;
    int d = 0;
    bool ok = false;
    values_[n]->getNumber(x, d, ok);
    return x;
  }
  int code = 0;
  const std::uint8_t* d = nullptr;
  std::int32_t len = 0;
  rawcolumn(n, code, d, len);
  // Doubles are stored little-endian, unlike the integers above. Numbers kept under another code
  // are not converted and give 0.
  if (code != 3 || len < 8) return 0;
  return decodeLittleEndianDouble(d);
}

// Gives the size of the field in the image without loading it. Unlike rawcolumn it does not write
// a pending value first, so a value just set is not counted; columndatalength measures the value
// itself.
std::int32_t crb::columnstoredlength(int n) {
  if (n < 1 || n > crbMaxColumns) return 0;
  growdirectory(n);
  std::int32_t off = 0;
  const std::uint8_t h = fieldheader(n, off);
  const int code = fieldCode(h);
  if (code == 0) return 0;  // default runs and the end marker hold no data
  switch (fieldForm(h)) {
    case formOne:
      return 1;
    case formVariable: {
      int hs = 0;
      std::int64_t len = 0;
      if (!readFieldLength(imagedata() + off, length_ - off, hs, len)) return 0;
      return static_cast<std::int32_t>(len);
    }
    case formOutside: {
      // The value's size, as its chain holds it; a buffer bound to no slot reads the
      // column as empty.
      if (outside_ == nullptr) return 0;
      const recptr chain = recptrDecode(outside_->pointerOrder(), imagedata() + off + 1);
      std::int32_t size = 0;
      if (chain.isNull() || outside_->length(chain, size) != 0) return 0;
      return size;
    }
    case formLiveList: {
      // The field bytes are taken as a memory address only when imageChecked_ is set, and
      // lsttype::isValid must accept the address before the list is used.
      if (!imageChecked_) return 0;
      void* ptr = nullptr;
      std::memcpy(&ptr, imagedata() + off + 2, sizeof(ptr));
      if (!lsttype::isValid(ptr)) return 0;
      std::int64_t s = static_cast<lsttype*>(ptr)->getdisklen(false);
      return s > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(s);
    }
    default:
      return code == 0 ? 0 : storageWidth(code);
  }
}

std::int32_t crb::columndatalength(int n) {
  fval* v = columnvalue(n);
  return v == nullptr ? 0 : v->dataLength();
}

// ---------------------------------------------------------------------------------
// Index-key bytes

void crb::columnkey(int n, int code, bool presence, std::int32_t capacity, std::uint8_t* out,
                    std::int32_t& length) {
  // The capacity holds the presence byte too: a capacity of 0 leaves room for nothing.
  const int pre = presence && capacity > 0 ? 1 : 0;
  // Takes the key bytes directly from the stored field where it can, and otherwise reads the
  // column as a value and converts that.
  length = 0;
  if (n >= 1 && !issequencecolumn(n)) {
    // A null output asks for the room needed: the width of the code, plus one byte for presence.
    if (out == nullptr) {
      length = storageWidth(code) + (presence ? 1 : 0);
      return;
    }
    if (n > crbMaxColumns) return;
    growdirectory(n);
    const crbentry& e = dir_[n];
    const bool nullDefault = (e.colflags & colNullDefault) != 0;
    // With a pending value the image is out of date, so the key must come from the value below.
    if (!(e.flags & entToWrite)) {
      std::int32_t off = 0;
      const std::uint8_t h = fieldheader(n, off);
      storedfield f{fieldCode(h), fieldForm(h), nullptr, 0};
      bool readable = true;
      if (f.code != 0 && f.form == formFixed) {
        f.data = imagedata() + off + 1;
        f.length = storageWidth(f.code);
      } else if (f.code != 0 && f.form == formVariable) {
        int hs = 0;
        std::int64_t len = 0;
        readable = readFieldLength(imagedata() + off, length_ - off, hs, len) &&
                   off + hs + len <= length_;
        f.data = imagedata() + off + hs;
        f.length = static_cast<std::int32_t>(len);
      }
      // A false result means the stored form cannot be turned into this code directly; control
      // then falls through to the conversion by value.
      if (readable && storedFieldToStorage(f, nullDefault, code, presence, capacity, out, length))
        return;
    }
    fval v;
    getcolumn(n, v);
    if (v.kind() == skNull) {
      // Null is null in every code: presence byte 0.
      const storedfield null{code, formNull, nullptr, 0};
      (void)storedFieldToStorage(null, nullDefault, code, presence, capacity, out, length);
      return;
    }
    valueToStorage(v, code, presence, capacity, out, length, false);
    return;
  }
  // The sequence column or a system value; a column number beyond every system value
  // names none and reads as empty.
  const int k = n < 0 ? systemValueNumber(n) : 1;
  if (code == scInteger || code == scSequence) {
    // Short room cuts the number from the right. With presence and a capacity of 5, all four bytes
    // follow the presence byte; with a capacity of 3 the two high bytes fit and length is 3.
    const std::int32_t room = std::max(capacity - pre, 0);
    const std::int32_t take = std::min(room, 4);
    length = pre + take;
    if (out == nullptr) return;
    std::uint8_t bytes[4] = {};
    putBE32(static_cast<std::uint32_t>(k == 0 ? 0 : imageSystemValue(imagedata(), length_, k)),
            bytes);
    if (pre) out[0] = 1;
    std::memcpy(out + pre, bytes, static_cast<std::size_t>(take));
    return;
  }
  fval v;
  v.setInteger(k == 0 ? 0 : imageSystemValue(imagedata(), length_, k));
  valueToStorage(v, code, presence, capacity, out, length, false);
}

// ---------------------------------------------------------------------------------
// Copying and maintenance

void crb::copycolumns(int count, const std::int16_t* numbers, crb& target, bool alreadyFlushed) {
  // Columns are copied from the image, so pending values have to be written into it first unless
  // the caller has done so.
  if (!alreadyFlushed && ownsimage()) recunset(false, false);
  for (int i = 0; i < count; ++i) {
    const int src = numbers[i];
    const int dst = i + 1;
    // numbers[i] goes to column i + 1, so the list 3, 1 puts column 3 in column 1 and column 1 in
    // column 2. A skipped number leaves its target column as it was instead of moving later ones
    // up.
    if (src < 1 || src > crbMaxColumns) continue;
    if (fixedSpace_ && src > count_) continue;
    growdirectory(src);
    target.growdirectory(dst);
    std::int32_t off = 0;
    const std::uint8_t h = fieldheader(src, off);
    const std::uint8_t* p = imagedata() + off;
    const int t = fieldCode(h);
    const int f = fieldForm(h);
    const crbentry& te = target.dir_[dst];
    const int targetCode = storageTypeOf(te.type, te.subtype);
    // The source has no field of its own to copy, so the target gets a bare header in the code of
    // its own type, with the form of the run or, past the end marker, the default.
    if (t == 0) {
      const int form = isRunHeader(h) ? f : formDefault;
      target.writefield(dst, fieldHeader(targetCode, form), nullptr, 0);
    } else if (f == formFixed || f == formVariable || f == formOutside) {
      std::int64_t size = 0;
      if (!fieldExtent(p, length_ - off, size)) raiseError(errBadPointer);
      // Staged: the target may be this very buffer.
      memhandle staged;
      if (!staged.resize(static_cast<std::int32_t>(size))) raiseOutOfMemory();
      std::memcpy(staged.data(), p, static_cast<std::size_t>(size));
      target.writefield(dst, staged.data()[0], staged.data() + 1, size - 1);
    } else if (f == formLiveList) {
      // A list is never shared by two images: the target gets its stored form.
      lsttype* list = imageChecked_ ? livePointerAtField(p) : nullptr;
      if (list == nullptr) {
        target.writefield(dst, fieldHeader(t, formNull), nullptr, 0);
      } else {
        std::int64_t s = list->getdisklen(false);
        memhandle bytes;
        // Lengths are 32-bit, so lists near that limit are refused. An empty list still asks for
        // one byte, so the buffer is never resized to zero.
        if (s > 0x7FFFFF00 || !bytes.resize(static_cast<std::int32_t>(s > 0 ? s : 1)))
          raiseOutOfMemory();
        if (s > 0) list->todisk(bytes.data(), false);
        target.writeVariable(dst, t, bytes.data(), s);
      }
    } else {
      target.writefield(dst, h, nullptr, 0);
    }
    crbentry& e = target.dir_[dst];
    // The target's decoded value no longer matches its image. Marking it stale forces a new read,
    // and dropping entToWrite keeps an older pending value from overwriting the copied field.
    e.stale = 1;
    e.flags &= static_cast<std::uint8_t>(~(entToWrite | entChanged | entPartial));
    target.changed_ = 1;
  }
}

// The pointer starts at the third byte of the field, where it need not be aligned, hence the
// memcpy. Callers get null for an address that is not a valid list.
lsttype* crb::livePointerAtField(const std::uint8_t* field) {
  void* ptr = nullptr;
  std::memcpy(&ptr, field + 2, sizeof(ptr));
  return lsttype::isValid(ptr) ? static_cast<lsttype*>(ptr) : nullptr;
}

bool crb::walklistrefs(listWalk mode) {
  // Handles the list pointers kept in the image in one of three ways: release the lists, give this
  // image its own duplicates, or replace the pointers by stored bytes. False means that a pointer
  // was not valid or a copy failed; the walk still goes on to the other columns.
  if (!imageChecked_ || !holdsLivePointers_ || length_ <= 0) return true;
  ensureownimage();
  bool allValid = true;
  scanall();
  for (int k = 1; k <= count_; ++k) {
    std::int32_t off = 0;
    const std::uint8_t h = fieldheader(k, off);
    if (fieldCode(h) == 0 || fieldForm(h) != formLiveList) continue;
    std::uint8_t* p = imagedata() + off;
    lsttype* list = livePointerAtField(p);
    void* none = nullptr;
    if (list == nullptr) {
      std::memcpy(p + 2, &none, sizeof(none));
      allValid = false;
      continue;
    }
    switch (mode) {
      case listWalk::destroy:
        std::memcpy(p + 2, &none, sizeof(none));
        // Other decoded columns may hold the same list, so they are marked stale before the
        // release and do not keep using it.
        for (int j = 1; j <= count_; ++j)
          if (values_[j]->heldList() == list) dir_[j].stale = 1;
        list->release();
        break;
      case listWalk::duplicate: {
        // A copy that cannot be made leaves a null pointer behind.
        lsttype* copy = nullptr;
        try {
          copy = list->duplicate();
        } catch (const VLODBCexception&) {
          copy = nullptr;
        }
        void* ptr = copy;
        // The original list is not released when its pointer is overwritten, so this mode is for
        // an image whose lists still belong to another holder.
        std::memcpy(p + 2, &ptr, sizeof(ptr));
        if (copy == nullptr) allValid = false;
        dir_[k].stale = 1;
        break;
      }
      case listWalk::store: {
        std::int64_t s = list->getdisklen(false);
        memhandle bytes;
        if (s > 0x7FFFFF00 || !bytes.resize(static_cast<std::int32_t>(s > 0 ? s : 1)))
          raiseOutOfMemory();
        if (s > 0) list->todisk(bytes.data(), false);
        const int code = fieldCode(h);
        // The pointer is cleared first: replacing the field must not destroy the list.
        std::memcpy(p + 2, &none, sizeof(none));
        writeVariable(k, code, bytes.data(), s);
        dir_[k].stale = 1;
        break;
      }
    }
  }
  // Storing turns live fields into plain ones, so the flag is worked out again. Destroying keeps
  // the form and only nulls the pointer, and such a field still counts here.
  if (mode != listWalk::duplicate) {
    bool any = false;
    for (int k = 1; k <= count_ && !any; ++k) {
      std::int32_t off = 0;
      const std::uint8_t h = fieldheader(k, off);
      any = fieldCode(h) != 0 && fieldForm(h) == formLiveList;
    }
    holdsLivePointers_ = any ? 1 : 0;
  }
  return allValid;
}

void crb::loadoutsidevalues(bool freeChains) {
  if (outside_ == nullptr || length_ <= 0) return;
  scanall();
  for (int k = 1; k <= count_; ++k) {
    std::int32_t off = 0;
    const std::uint8_t h = fieldheader(k, off);
    if (fieldCode(h) == 0 || fieldForm(h) != formOutside) continue;
    crbentry& e = dir_[k];
    // A value that was not read, or read just in part, is read again with entNoReadLimit set for
    // this one call.
    if (e.stale || (e.flags & entPartial)) {
      e.stale = 1;
      e.flags |= entNoReadLimit;
      columnvalue(k);
      e.flags &= static_cast<std::uint8_t>(~entNoReadLimit);
    }
    // Marks the loaded value for encoding, so that it replaces the pointer field the next time the
    // column is written.
    e.flags |= entToWrite;
    // Chains are freed only after the value has been loaded from them. Zeroing the pointer then
    // keeps the image from leading to a released chain.
    if (freeChains) {
      ensureownimage();
      std::uint8_t* p = imagedata() + off + 1;
      const recptr chain = recptrDecode(outside_->pointerOrder(), p);
      if (chain.segment != 0) outside_->release(chain);
      std::memset(p, 0, outsidePointerSize);
    }
  }
}

void crb::truncatetocount() {
  if (fixedSpace_ || length_ <= 0) return;
  ensureownimage();
  scanall();
  // With no columns the end marker goes right behind the prefix: a prefix of 4 puts it at offset 5
  // and makes the image 6 long.
  if (count_ == 0) {
    const std::int32_t at = imagedata()[0] + 1;
    imagedata()[at] = imageEndMarker;
    length_ = at + 1;
    image_.setUsed(length_);
    return;
  }
  std::int32_t off = dir_[count_].offset;
  std::uint8_t* p = imagedata();
  const std::uint8_t h = p[off];
  std::int32_t end;
  if (isEndHeader(h)) return;
  if (isRunHeader(h)) {
    // Columns in one run share an offset, so stepping back finds where the run starts. If it
    // starts at column 5 and count_ is 7, its count byte becomes 3. The run takes two bytes,
    // header and count.
    int first = count_;
    while (first > 1 && dir_[first - 1].offset == off) --first;
    p[off + 1] = static_cast<std::uint8_t>(count_ - first + 1);
    end = off + 2;
  } else {
    std::int64_t size = 0;
    if (!fieldExtent(p + off, length_ - off, size)) raiseError(errBadPointer);
    end = off + static_cast<std::int32_t>(size);
  }
  // Release what the cut fields hold.
  std::int64_t q = end;
  while (q < length_ && !isEndHeader(p[q])) {
    std::int64_t size = 0;
    // A field whose extent cannot be read ends the release walk, since the next header cannot be
    // found; the image is still cut below.
    if (!fieldExtent(p + q, length_ - q, size)) break;
    if (fieldCode(p[q]) != 0 && fieldForm(p[q]) == formLiveList && holdsLivePointers_) {
      lsttype* list = livePointerAtField(p + q);
      if (list != nullptr) list->release();
    } else if (fieldCode(p[q]) != 0 && fieldForm(p[q]) == formOutside && outside_ != nullptr) {
      recptr chain = recptrDecode(outside_->pointerOrder(), p + q + 1);
      if (chain.segment != 0) outside_->release(chain);
    }
    q += size;
  }
  // The marker overwrites the header of the first cut field, so it must be written after the walk
  // above has read that header.
  p[end] = imageEndMarker;
  length_ = end + 1;
  image_.setUsed(length_);
}

void crb::reconciletypes(const fmtdef& other) {
  if (definition_ == nullptr) return;
  const int n = count_ < definition_->fieldcount() ? count_ : definition_->fieldcount();
  for (int k = 1; k <= n && k <= other.fieldcount(); ++k) {
    ftyp mine, theirs;
    definition_->fieldtype(k, mine);
    other.fieldtype(k, theirs);
    // A type is taken over only if both sides store it alike, so the bytes already in the image
    // stay readable under the new type. Other columns keep their own.
    if (storageTypeOf(mine.type, mine.subtype) != storageTypeOf(theirs.type, theirs.subtype))
      continue;
    definition_->settype(k, theirs);
    definition_->setcol4(k, other.getcol4(k));
    shortstr name;
    other.objclassname(k, name);
    definition_->setobjclassname(k, name);
    // The directory repeats what the definition says and has to change with it; of the column
    // flags it keeps the low four bits.
    dir_[k].type = directoryType(theirs.type, theirs.subtype);
    dir_[k].subtype = theirs.subtype;
    dir_[k].colflags = static_cast<std::uint8_t>(other.getcol4(k) & 0x0F);
  }
}
