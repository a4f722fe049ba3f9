// Fuzz target over the row layer's readers: record images, stored definitions, list
// images and single stored values. The first input byte chooses the reader, the rest
// is the untrusted bytes.
//
// Whatever the bytes, reading must stay inside them and end in a value or in the
// engine's error (a VLODBCexception); and whatever was read must write back into a
// form that reads again - the writers may never produce a malformed image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/store/codec.h"
#include "engine/store/crb.h"
#include "engine/store/fmtdef.h"
#include "engine/store/lsttype.h"
#include "engine/store/recimage.h"
#include "engine/store/storeservices.h"

namespace {

// Bounds the mutual recursion of explore and exploreValue. A record image starts at depth 0, and a
// row nested at depth 3 still has its columns read, but exploreValue returns at once for the
// values in them.
constexpr int exploreDepth = 3;

ftyp type(std::int32_t t, std::uint8_t sub = 0, std::int32_t length = 0) {
  ftyp f;
  f.type = t;
  f.subtype = sub;
  f.length = length;
  return f;
}

// One column of each kind the image can hold.
fmtdef* rowDefinition() {
  // Built on the first call and shared by every later record image, so code using it must leave
  // the definition unchanged.
  static fmtdef* def = [] {
    errnum e = 0;
    fmtdef* d = memNew<fmtdef>(e);
    const ftyp types[] = {
        type(ftChar, 0, 20),   type(ftInteger),        type(ftNumber, 2),   type(ftNumber, 0x22),
        type(ftDate, 4),       type(ftBoolean),        type(ftPacked, 0, 8), type(ftList),
        type(ftDefinition),    type(ftRow),            type(ftFieldName),   type(ftItemCode),
        type(ftSequence),      type(ftInteger, 0x20),  type(ftChar, 0, 300), type(ftNumber, 24),
    };
    // The pre-increment numbers columns from 1, giving 16 columns in table order. recordImage
    // relies on this: it writes text to column 1 and an integer to column 2, so new types belong
    // at the end.
    int n = 0;
    for (const ftyp& t : types) d->settype(++n, t);
    d->setcol4(3, colNullDefault | colRequired);
    return d;
  }();
  return def;
}

void explore(crb& row, int depth);

// Follows whatever the value holds, one level deeper. Lists and rows go back through explore,
// while a definition only has its field types and names read. The caps of 8 keep a large count in
// the input from multiplying at each level.
void exploreValue(fval& v, int depth) {
  if (depth >= exploreDepth) return;
  if (v.heldList() != nullptr) {
    lsttype* list = static_cast<lsttype*>(v.heldList());
    const std::int32_t lines = list->linecount();
    for (std::int32_t i = 1; i <= lines && i <= 8; ++i) {
      // The line has to be loaded first, because explore takes the list as a plain row and has no
      // line number to pass.
      list->loadline(i, false);
      explore(*list, depth + 1);
    }
  } else if (v.heldRow() != nullptr) {
    explore(*static_cast<crb*>(v.heldRow()), depth + 1);
  } else if (v.heldDefinition() != nullptr) {
    fmtdef* def = static_cast<fmtdef*>(v.heldDefinition());
    for (int k = 1; k <= def->fieldcount() && k <= 8; ++k) {
      ftyp t;
      def->fieldtype(k, t);
      shortstr name;
      def->fieldname(k, name);
    }
  }
}

// Reads every column in every way a caller can.
void explore(crb& row, int depth) {
  // Goes three past the last column so that out-of-range numbers are tried too: 16 columns give 1
  // to 19. The cap of 40 bounds wide rows.
  const int columns = row.columncount() + 3;
  for (int n = 1; n <= columns && n <= 40; ++n) {
    // Value reads and raw reads have separate try blocks, so an engine error in the first neither
    // skips the second nor ends the loop over the columns.
    try {
      fval* v = row.columnvalue(n);
      if (v != nullptr) {
        fval copy;
        copy.assign(*v);
        shortstr text;
        copy.toText(text);
        const std::uint8_t* d = nullptr;
        std::int32_t len = 0;
        if (copy.kind() == skColumn || copy.kind() == skHandle) copy.charData(d, len);
        exploreValue(*v, depth);
      }
    } catch (const VLODBCexception&) {
    }
    try {
      int code = 0;
      const std::uint8_t* d = nullptr;
      std::int32_t len = 0;
      row.rawcolumn(n, code, d, len);
      row.imageinteger(n);
      row.imagenumber(n);
      std::uint8_t set = 0;
      row.imagetext(n, d, len, set);
      std::uint8_t rc = 0;
      row.imagereftokens(n, rc, d, len);
      row.columnstoredlength(n);
      std::uint8_t key[64];
      for (int c : {1, 4, 7, 10, 40, 61}) {
        row.columnkey(n, c, (n & 1) != 0, sizeof(key), key, len);
      }
    } catch (const VLODBCexception&) {
    }
  }
  try {
    row.checkrequired();
    row.sysvalue(-1);
    row.sysvalue(-3);
  } catch (const VLODBCexception&) {
  }
}

// Loads the bytes as a row of the fixed definition, reads it, changes it, and then requires both
// the changed image and a column-wise copy of it to validate.
void recordImage(const std::uint8_t* data, std::size_t size) {
  errnum e = 0;
  crb row(rowDefinition(), false, false, e);
  if (row.loadimage(data, static_cast<std::int32_t>(size)) != 0) return;
  explore(row, 0);
  // Writing into the image keeps it well formed.
  try {
    fval v;
    // The body is at most 1048575 bytes long, so the product stays below 1024457776 and fits 32
    // bits.
    v.setInteger(static_cast<std::int32_t>(size) * 977);
    row.setcolumn(2, v);
    fval t;
    // Up to 40 bytes go to a column declared with length 20, so input of more than 20 bytes also
    // tries overlong text.
    t.setChars(csNative, data, static_cast<std::int32_t>(size > 40 ? 40 : size));
    row.setcolumn(1, t);
    fval late;
    late.setNumber(3.25, 2);
    // Picks column 1 to 50 from the size: 100 bytes give column 1, while 20 bytes give column 21,
    // beyond the 16 defined.
    row.setcolumn(static_cast<int>(size % 50) + 1, late);
    row.setsysvalue(-2, 7);
    row.recunset(false, true);
  } catch (const VLODBCexception&) {
    return;
  }
  if (validateImage(row.imagedata(), row.imagelength(), false) != 0) std::abort();
  errnum e2 = 0;
  crb copy(row, e2);
  // Out of order on purpose to the copy, and with a 0, which is no column of the definition. The
  // count passed below must match these six entries.
  const std::int16_t numbers[] = {3, 1, 2, 0, 9, 15};
  row.copycolumns(6, numbers, copy, false);
  copy.recunset(false, false);
  if (validateImage(copy.imagedata(), copy.imagelength(), false) != 0) std::abort();
}

std::vector<std::uint8_t> blobOf(fmtdef& def) {
  std::vector<std::uint8_t> b(static_cast<std::size_t>(def.getdisklen()));
  def.todisk(b.data());
  return b;
}

void definitionBlob(const std::uint8_t* data, std::size_t size) {
  errnum e = 0;
  fmtdef def(e);
  if (def.makefromdisk(data, static_cast<std::int64_t>(size)) != 0) return;
  const int fields = def.fieldcount();
  for (int n = 1; n <= fields && n <= 64; ++n) {
    ftyp t;
    def.fieldtype(n, t);
    shortstr s;
    def.fieldname(n, s);
    def.fieldsecondtext(n, s);
    def.getcol4(n);
    std::uint32_t flags = 0;
    def.getcol6(n, flags);
    std::uint8_t code = 0;
    const std::uint8_t* d = nullptr;
    std::int32_t len = 0;
    def.getcol7tokens(n, code, d, len);
    def.getcol8tokens(n, code, d, len);
    def.objclassname(n, s);
    def.getcol10(n);
    def.getcol12bits(n);
    std::int16_t found = 0;
    def.findfield(s, found, true);
  }
  for (int k = 1; k <= def.indexcount() && k <= 16; ++k) {
    indexlayout layout;
    def.indexinfo(k, layout);
    shortstr s;
    def.indexname(k, s);
  }
  shortstr s;
  // The call in the condition does the work. The loop ends at the first number without a name, or
  // after number 64.
  for (int k = 1; def.namestring(k, s) && k < 64; ++k) {
  }
  // What was read writes back into a blob that reads again and writes the same.
  std::vector<std::uint8_t> once = blobOf(def);
  errnum e2 = 0;
  fmtdef again(e2);
  if (again.makefromdisk(once.data(), static_cast<std::int64_t>(once.size())) != 0) std::abort();
  // The second blob is compared with the first one written, not with the input, so input that is
  // accepted but written differently still passes.
  if (blobOf(again) != once) std::abort();
}

std::vector<std::uint8_t> imageOf(lsttype& list) {
  std::vector<std::uint8_t> b(static_cast<std::size_t>(list.getdisklen(false)));
  if (!b.empty()) list.todisk(b.data(), false);
  return b;
}

void listImage(const std::uint8_t* data, std::size_t size) {
  errnum status = 0;
  lsttype* list = lsttype::makefromdisk(data, static_cast<std::int64_t>(size), status, false);
  // Frees the list on every way out, including the early returns and an exception. Each guard must
  // hold a different list, or one would be deleted twice.
  struct guard {
    lsttype* l;
    ~guard() { memDelete(l); }
  } g{list};
  if (status != 0) return;
  const std::int32_t lines = list->linecount();
  for (std::int32_t i = 1; i <= lines && i <= 16; ++i) {
    list->loadline(i, false);
    list->linestatebyte(i);
    // Starts at depth 1, the depth a list's lines have when the list is found in a column of a
    // record image.
    explore(*list, 1);
  }
  std::vector<std::uint8_t> once = imageOf(*list);
  // A list without lines and columns has the empty image, which is not read back.
  if (once.empty()) return;
  errnum status2 = 0;
  lsttype* again = lsttype::makefromdisk(once.data(), static_cast<std::int64_t>(once.size()), status2, false);
  guard g2{again};
  if (status2 != 0) std::abort();
  // Changing lines keeps the image readable.
  try {
    std::int32_t line = 0;
    // The order of the tests matters: a single-row list never gets a line added, and a text list
    // gets the line but no column value.
    if (!list->issinglerow() && list->addline(line) == 0 && list->kind() != listText) {
      list->loadline(line, true);
      fval v;
      v.setInteger(12345);
      list->setcolumn(1, v);
    }
    // Uses the line count taken before the addition, so a list that was read without lines keeps
    // its new one.
    if (lines >= 1 && !list->issinglerow()) list->deleteline(1).ignore();
  } catch (const VLODBCexception&) {
    return;
  }
  std::vector<std::uint8_t> twice = imageOf(*list);
  if (twice.empty()) return;
  errnum status3 = 0;
  lsttype* third = lsttype::makefromdisk(twice.data(), static_cast<std::int64_t>(twice.size()), status3, false);
  guard g3{third};
  if (status3 != 0) std::abort();
}

// Two header bytes steer the read: the first modulo 80 is the code, the low bit of the second is
// the presence flag and its upper seven bits are passed on as a number. Bytes 83 and 5 give code
// 3, presence true and number 2. The value is then written back under the same code and flag.
void storedValue(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const int code = data[0] % 80;
  const bool presence = (data[1] & 1) != 0;
  fval v;
  valueFromStorage(v, code, data[1] >> 1, presence, data + 2, static_cast<std::int32_t>(size - 2));
  exploreValue(v, 0);
  std::uint8_t out[512];
  std::int32_t len = 0;
  valueToStorage(v, code, presence, sizeof(out), out, len, true);
  if (len < 0 || len > static_cast<std::int32_t>(sizeof(out))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Values that make lists, definitions and rows make the store's.
  installStoreServices();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte must exist to choose the reader, and the upper limit keeps the casts to 32-bit
  // lengths exact.
  if (size < 1 || size > (1 << 20)) return 0;
  const std::uint8_t* body = data + 1;
  const std::size_t length = size - 1;
  // Only engine errors end quietly here. A failed check calls std::abort, which is no exception
  // and so still stops the run.
  try {
    // The low two bits choose, so a first byte of 6 gives 2 and runs listImage.
    switch (data[0] & 3) {
      case 0:
        recordImage(body, length);
        break;
      case 1:
        definitionBlob(body, length);
        break;
      case 2:
        listImage(body, length);
        break;
      default:
        storedValue(body, length);
        break;
    }
  } catch (const VLODBCexception&) {
    // The engine's error for damaged bytes: a clean refusal.
  }
  return 0;
}
