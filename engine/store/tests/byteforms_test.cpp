// The byte forms of the record image and of the storage codec, as one table: each row
// makes bytes the way the engine does and compares them with the form that other
// programs of the engine read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/fval.h"
#include "engine/base/storagecodes.h"
#include "engine/store/codec.h"
#include "engine/store/crb.h"
#include "engine/store/dmheldkeys.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/lsttype.h"
#include "engine/store/storedkey.h"
#include "rowfixtures.h"

namespace {

// Checks, byte for byte, what the engine writes for records, storage codes and index keys, and
// that different paths to those bytes agree. The helpers build a fresh definition and record
// buffer, or run one codec call, and return the bytes made. The table test compares them with
// literal bytes. Later tests set two implementations against each other: row writer and record
// buffer, reused and fresh reader, plain field reader and buffer, key conversion and general
// conversion. Comparisons go through hex strings, so a mismatch prints readable bytes.
struct byteExample {
  const char* what;
  // A function and not ready bytes, so that the image is made inside the loop, under the trace
  // that names its row.
  std::function<bytes()> make;
  bytes expected;
};

// Column 1 of a one-column buffer of the given type, set to the value, flushed.
bytes columnImage(ftyp type, const std::function<void(fval&)>& set) {
  fmtdef* def = makeDefinition({type});
  errnum e = 0;
  crb row(def, true, false, e);
  fval v;
  set(v);
  row.setcolumn(1, v);
  return imageBytes(row);
}

// The image holds byte 0, one field and the end marker 0xE0. In the field header the low five bits
// are the code and the upper three the form: 0x67 is form 3 with code 7, and 0x71 is form 3 with
// code 17.
bytes integerImage(std::int32_t n) {
  return columnImage(fieldType(ftInteger), [n](fval& v) { v.setInteger(n); });
}

// Converts one value to the given storage code. With presence set a presence byte comes first, so
// code 4 gives five bytes instead of four. The capacity must not exceed 64, the size of the local
// buffer.
bytes codec(int code, bool presence, std::int32_t capacity, const std::function<void(fval&)>& set) {
  fval v;
  set(v);
  // Zeroed, so that a byte counted in the length but never written shows up as 0 and not as a
  // random value.
  std::uint8_t out[64] = {};
  std::int32_t length = 0;
  valueToStorage(v, code, presence, capacity, out, length, false);
  return bytes(out, out + length);
}

// The casts narrow without a check: the year has to fit 16 signed bits, the month and the day 8.
daterec date(int y, int m, int d) {
  daterec r;
  r.year = static_cast<std::int16_t>(y);
  r.month = static_cast<std::int8_t>(m);
  r.day = static_cast<std::int8_t>(d);
  r.hasDate = 1;
  return r;
}

bytes textHead(std::int32_t n) {
  // Only the head of the field: image byte 0 is P, byte 1 the field header.
  bytes all = columnImage(fieldType(ftChar, 0, 100000), [n](fval& v) {
    std::string s(static_cast<std::size_t>(n), 'x');
    v.setChars(csNative, s.data(), n);
  });
  // A length up to 253 sits in the single byte after the header. 254 and 255 cannot, because 0xFE
  // and 0xFF there announce a 16-bit or a 32-bit length: 254 becomes FE 00 FE, and 65536 becomes
  // FF 00 01 00 00.
  std::size_t head = n <= 253 ? 2 : (n <= 65535 ? 4 : 6);
  return bytes(all.begin() + 1, all.begin() + 1 + static_cast<std::ptrdiff_t>(head));
}

TEST(ByteForms, RecordImageAndCodecExamples) {
  // Integers take the shortest form: 0 and 1 need only a header, 200 one byte under code 7, 300
  // two bytes under code 17, 70000 four under code 4. Codes 36 and 37 pack a date into 16 bits,
  // low byte first, as year * 512 + month * 32 + day: in code 37 the year counts from 1980, so
  // 1985-03-07 is 5 * 512 + 96 + 7 = 0x0A67. Code 36 counts from 1900, and 2100-01-01 comes out as
  // its last date, 1999-12-31.
  const std::vector<byteExample> table = {
      // ---- record image ----
      {"column 600 of an empty image",
       [] {
         errnum e = 0;
         crb row(e);
         fval v;
         v.setInteger(7);
         // The 599 columns before this one have to be filled with default runs. A run's count is
         // one byte, so they split into 255 + 255 + 89 (0x59).
         row.setcolumn(600, v);
         return imageBytes(row);
       },
       {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x59, 0x67, 0x07, 0xE0}},
      {"column 5 inside a default run of columns 3..9",
       [] {
         errnum e = 0;
         crb row(e);
         // Two empty integer columns, then a run of seven defaults, which are columns 3 to 9.
         const std::uint8_t image[] = {0x00, 0x27, 0x27, 0x00, 0x07, 0xE0};
         EXPECT_EQ(row.loadimage(image, sizeof(image)), 0);
         fval v;
         v.setInteger(9);
         // Splits the run around the new field: two defaults stay before it (columns 3 and 4) and
         // four after it (6 to 9), so the columns behind keep their numbers.
         row.setcolumn(5, v);
         return imageBytes(row);
       },
       {0x00, 0x27, 0x27, 0x00, 0x02, 0x67, 0x09, 0x00, 0x04, 0xE0}},
      {"integer 0", [] { return integerImage(0); }, {0x00, 0x27, 0xE0}},
      {"integer 1", [] { return integerImage(1); }, {0x00, 0xC7, 0xE0}},
      {"integer 200", [] { return integerImage(200); }, {0x00, 0x67, 0xC8, 0xE0}},
      {"integer 300", [] { return integerImage(300); }, {0x00, 0x71, 0x01, 0x2C, 0xE0}},
      {"integer -5", [] { return integerImage(-5); }, {0x00, 0x71, 0xFF, 0xFB, 0xE0}},
      {"integer 70000", [] { return integerImage(70000); },
       {0x00, 0x64, 0x00, 0x01, 0x11, 0x70, 0xE0}},
      {"text of 253 bytes: 2-byte head", [] { return textHead(253); }, {0x81, 0xFD}},
      {"text of 254 bytes: 16-bit length", [] { return textHead(254); }, {0x81, 0xFE, 0x00, 0xFE}},
      {"text of 65536 bytes: 32-bit length", [] { return textHead(65536); },
       {0x81, 0xFF, 0x00, 0x01, 0x00, 0x00}},
      {"0.125 in a number column of subtype 0x22",
       [] {
         // The field holds hundredths: 0.125 is 12.5 of them, and the half is rounded up to 13
         // (0x0D).
         return columnImage(fieldType(ftNumber, 0x22), [](fval& v) { v.setNumber(0.125, 24); });
       },
       {0x00, 0x65, 0x00, 0x00, 0x00, 0x0D, 0xE0}},
      // ---- storage codec ----
      {"0 in code 40", [] { return codec(40, false, 64, [](fval& v) { v.setNumber(0, 0); }); },
       {0, 0, 0, 0, 0, 0}},
      {"1 in code 40", [] { return codec(40, false, 64, [](fval& v) { v.setInteger(1); }); },
       {0x10, 0, 0, 0, 0, 0}},
      {"-1.5 in code 61",
       [] { return codec(61, false, 64, [](fval& v) { v.setNumber(-1.5, 1); }); },
       {0x3B, 0x9A, 0xC9, 0xF0}},  // 999999984
      {"2000000000 in code 60",
       [] { return codec(60, false, 64, [](fval& v) { v.setInteger(2000000000); }); },
       {0x77, 0x35, 0x93, 0xFE}},  // 1999999998
      {"1985-03-07 in code 37",
       [] { return codec(37, false, 64, [](fval& v) { v.setDate(date(1985, 3, 7), 1); }); },
       {0x67, 0x0A}},
      {"1985-03-07 in code 36",
       [] { return codec(36, false, 64, [](fval& v) { v.setDate(date(1985, 3, 7), 0); }); },
       {0x67, 0xAA}},
      {"2100-01-01 in code 36",
       [] { return codec(36, false, 64, [](fval& v) { v.setDate(date(2100, 1, 1), 0); }); },
       {0x9F, 0xC7}},
      {"40000 in code 17", [] { return codec(17, false, 64, [](fval& v) { v.setInteger(40000); }); },
       {0x80, 0x01}},
      {"null integer with presence byte in code 4",
       [] { return codec(4, true, 64, [](fval& v) { v.setNull(ftInteger, 0); }); },
       {0x01, 0, 0, 0, 0}},
      {"list image of 300 bytes into capacity 200",
       [] {
         fmtdef* def = makeDefinition({fieldType(ftChar, 0, 255)});
         errnum e = 0;
         lsttype* list = memNew<lsttype>(listVariable, def, true, false, e);
         std::int32_t line = 0;
         // EXPECT and not ASSERT in these lambdas: a fatal assertion returns without a value,
         // which a function returning bytes cannot do.
         EXPECT_EQ(0, list->addline(line));
         fval t;
         std::string s(200, 'y');
         t.setChars(csNative, s.data(), 200);
         list->loadline(1, true);
         list->setcolumn(1, t);
         list->loadline(-1, false);
         // Makes sure that the image really exceeds the capacity of 200; otherwise the row would
         // not test the overflow.
         EXPECT_GE(list->getdisklen(false), 300);
         fval v;
         v.setList(list, true, false);
         std::uint8_t out[200];
         // Starts at -1, so that the expected 0 must have been set by the conversion. A list image
         // that does not fit is left out whole, not cut.
         std::int32_t length = -1;
         valueToStorage(v, 14, false, 200, out, length, true);
         return bytes(out, out + length);
       },
       {}},
  };
  for (const byteExample& row : table) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(hex(row.make()), hex(row.expected));
  }
}

// The slot layer's row writer chooses the stored code as the record buffer does.
TEST(ByteForms, RowWriterWritesTheBufferForms) {
  // The values lie on both sides of each change of form: 0 and 1 without data, 255 and 256 around
  // one byte, 32767 and 32768 around two, and the negative limits.
  for (std::int32_t n : {0, 1, 2, 200, 255, 256, 300, -1, -5, -32767, -32768, 32767, 32768,
                         70000, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(n);
    rowwriter w(0);
    // Code 4 is only the code asked for: the writer narrows it by value, so 200 is stored under
    // code 7 and 300 under code 17.
    w.addinteger(4, n);
    EXPECT_EQ(hex(w.finish()), hex(integerImage(n)));
    rowreader r;
    ASSERT_EQ(r.parse(w.finish().data(), static_cast<std::int32_t>(w.finish().size())), 0);
    EXPECT_EQ(r.integer(1), n);
  }
  // A sequence number keeps its four bytes.
  rowwriter sequence(0);
  // Under code 4 the same 300 would shrink to two bytes; code 6 is never narrowed.
  sequence.addinteger(6, 300);
  EXPECT_EQ(hex(sequence.finish()), "00 66 00 00 01 2C E0");
  // A date without a time is stored as a date.
  rowwriter day(0);
  // The hour -1 says that there is no time, and the field becomes code 8 with four bytes: the year
  // 0x07C1, month 3 and day 7.
  day.adddatetime(1985, 3, 7, -1, 0, 0);
  EXPECT_EQ(hex(day.finish()),
            hex(columnImage(fieldType(ftDate, 4), [](fval& v) { v.setDate(date(1985, 3, 7)); })));
  // The literal pins the form itself; the comparison above would still hold if writer and buffer
  // changed together.
  EXPECT_EQ(hex(day.finish()), "00 68 07 C1 03 07 E0");
}

// One reader parses image after image (as a walk does, its column table reused): after
// each parse it answers exactly what a fresh reader of that image answers, whatever the
// images before held: more columns (the table grown past its first size), fewer, a
// long value kept outside, an image refused.
TEST(ByteForms, OneReaderParsesImageAfterImage) {
  const std::uint8_t packed[4] = {0x01, 0x00, 0x00, 0x12};
  rowwriter wide(1);
  // Forty columns, ten of each kind, so text, integer, null and default fields alternate
  // throughout the column table.
  for (int i = 0; i < 40; ++i) {
    if (i % 4 == 0) wide.addtext("column " + std::to_string(i));
    if (i % 4 == 1) wide.addinteger(4, i * 1000);
    if (i % 4 == 2) wide.addnull(1);
    if (i % 4 == 3) wide.addfield(rowfield{});  // absent: a run of one default column
  }
  rowwriter outside(1);
  outside.addtext("a");
  outside.addoutside(1, packed);
  outside.addinteger(4, 7);
  rowwriter narrow(1);
  narrow.addinteger(4, 300);
  // A copy, because the end marker is removed from it while the writer's full image is used again
  // below.
  std::vector<std::uint8_t> cut = wide.finish();
  cut.pop_back();  // no end marker
  // The order matters: a narrow image follows a wide one, a wide one follows the refused one, and
  // the last has no columns at all, so leftovers of an earlier parse would show.
  const std::vector<std::vector<std::uint8_t>> images = {
      wide.finish(), narrow.finish(), outside.finish(), cut, wide.finish(), narrow.finish(),
      std::vector<std::uint8_t>{0x00, 0xE0}};
  rowreader reused;
  for (std::size_t k = 0; k < images.size(); ++k) {
    SCOPED_TRACE(k);
    // Both readers must parse this same buffer: the data members compared below are addresses
    // within the image, not copies of the bytes.
    const std::vector<std::uint8_t>& image = images[k];
    const auto length = static_cast<std::int32_t>(image.size());
    rowreader fresh;
    const errnum expected = fresh.parse(image.data(), length);
    ASSERT_EQ(reused.parse(image.data(), length), expected);
    // After a refusal only the error is compared. The reused reader goes on to the next image
    // without being reset.
    if (expected != 0) continue;
    ASSERT_EQ(reused.columns(), fresh.columns());
    EXPECT_EQ(reused.hasoutside(), fresh.hasoutside());
    // Index 2 is the image with the outside field. Checking against it catches an answer that both
    // readers would get wrong alike.
    EXPECT_EQ(reused.hasoutside(), k == 2);
    // Starts below column 1 and ends past the last one, since numbers out of range must get the
    // same answer too.
    for (int n = -1; n <= fresh.columns() + 2; ++n) {
      const rowfield a = reused.field(n), b = fresh.field(n);
      EXPECT_EQ(a.form, b.form) << n;
      EXPECT_EQ(a.code, b.code) << n;
      EXPECT_EQ(a.data, b.data) << n;
      EXPECT_EQ(a.length, b.length) << n;
    }
    EXPECT_EQ(reused.field(fresh.columns() + 1).form, rowFormAbsent);
  }
  // A reader that has parsed nothing yet reports no columns.
  EXPECT_EQ(rowreader{}.columns(), 0);
}

// A capacity of 0 leaves no room even for the presence byte.
TEST(ByteForms, CodecStaysWithinTheCapacity) {
  // Where the room runs out, a number is written whole or not at all, while a text is cut: 300 in
  // code 4 with capacity 1 leaves only the presence byte, and "abc" with capacity 2 leaves the
  // presence byte and 'a'.
  struct cut {
    int code;
    std::function<void(fval&)> set;
    std::int32_t capacity;
    bytes want;
  } const cuts[] = {
      {4, [](fval& v) { v.setInteger(300); }, 0, {}},
      {4, [](fval& v) { v.setInteger(300); }, 1, {1}},
      {4, [](fval& v) { v.setNull(ftInteger, 0); }, 0, {}},
      {1, [](fval& v) { v.setChars(csNative, "abc", 3); }, 0, {}},
      {1, [](fval& v) { v.setChars(csNative, "abc", 3); }, 2, {1, 'a'}},
      {1, [](fval& v) { v.setNull(ftChar, 0); }, 0, {}},
      {19, [](fval& v) { v.setTypeEmpty(ftFieldName, 0); }, 0, {}},
  };
  for (const cut& c : cuts) {
    SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.capacity));
    fval v;
    c.set(v);
    std::uint8_t out[16];
    // The fill pattern makes a write past the reported length visible.
    std::memset(out, 0xAA, sizeof out);
    std::int32_t length = -1;
    valueToStorage(v, c.code, true, c.capacity, out, length, true);
    // Fatal, because a negative length would make the range and the index below invalid.
    ASSERT_GE(length, 0);
    EXPECT_EQ(hex(bytes(out, out + length)), hex(c.want));
    EXPECT_EQ(out[length], 0xAA);
    // Without an output buffer the conversion only reports the length, which must equal that of
    // the real write.
    valueToStorage(v, c.code, true, c.capacity, nullptr, length, true);
    EXPECT_EQ(length, static_cast<std::int32_t>(c.want.size()));
  }
}

// Columns after the end marker still have the type of their definition. They read as empty, or as
// null where the definition marks null as the default, as column 3 does.
TEST(ByteForms, EmptyImageDecodesToDefaults) {
  fmtdef* def = makeDefinition({fieldType(ftInteger), fieldType(ftChar, 0, 10), fieldType(ftNumber, 2)});
  def->setcol4(3, colNullDefault);
  errnum e = 0;
  crb row(def, true, false, e);
  const std::uint8_t image[] = {0x00, 0xE0};
  ASSERT_EQ(row.loadimage(image, 2), 0);
  EXPECT_EQ(row.columnvalue(1)->kind(), skNone);
  EXPECT_EQ(row.columnvalue(1)->type(), ftInteger);
  EXPECT_EQ(row.columnvalue(2)->kind(), skNone);
  EXPECT_EQ(row.columnvalue(3)->kind(), skNull);
  EXPECT_EQ(row.columnvalue(3)->type(), ftNumber);
}

// Zero is written as the header-only empty form, so the kind cannot tell a stored 0 from an empty
// column; only reading it as an integer gives 0.
TEST(ByteForms, IntegerZeroReadsBackAsEmpty) {
  fmtdef* def = makeDefinition({fieldType(ftInteger)});
  errnum e = 0;
  crb row(def, true, false, e);
  const std::uint8_t image[] = {0x00, 0x27, 0xE0};
  ASSERT_EQ(row.loadimage(image, sizeof(image)), 0);
  EXPECT_EQ(row.columnvalue(1)->kind(), skNone);
  EXPECT_EQ(row.columnvalue(1)->type(), ftInteger);
  EXPECT_EQ(row.columninteger(1), 0);
}

// Header 0xA1 is the outside form of code 1, and its four data bytes refer to a value kept
// elsewhere. Loading still succeeds, and the column reads as empty with its type.
TEST(ByteForms, OutsideFieldOfAnUnboundBufferReadsTypedEmpty) {
  fmtdef* def = makeDefinition({fieldType(ftChar, 0, 1000)});
  errnum e = 0;
  crb row(def, true, false, e);
  const std::uint8_t image[] = {0x00, 0xA1, 0x01, 0x02, 0x03, 0x04, 0xE0};
  ASSERT_EQ(row.loadimage(image, sizeof(image)), 0);
  EXPECT_EQ(row.columnvalue(1)->kind(), skNone);
  EXPECT_EQ(row.columnvalue(1)->type(), ftChar);
}

// A reader that parses images itself (the SQL grouping pass) gives every plain column
// the value the record buffer gives it: one image per case, each column read both ways.
TEST(ByteForms, PlainFieldsReadAsTheBufferReadsThem) {
  // A fixed field has no length byte: the code alone tells how many bytes follow, so the data
  // given here must have just that size.
  const auto fixed = [](int code, bytes data) {
    bytes b{fieldHeader(code, formFixed)};
    b.insert(b.end(), data.begin(), data.end());
    return b;
  };
  const auto header = [](int code, int form) { return bytes{fieldHeader(code, form)}; };
  // A run is a header with code 0 and a count byte; it stands for count columns, at most 255.
  const auto run = [](int form, int count) {
    return bytes{fieldHeader(0, form), static_cast<std::uint8_t>(count)};
  };
  struct plainCase {
    const char* what;
    ftyp type;
    std::vector<bytes> fields;  // columns 1.. (a run counts for several)
    // May exceed what the fields cover: the integer case has ten fields but reads twelve columns,
    // so two lie beyond the end of the image.
    int columns;                // columns read: the ones beyond the fields too
    bool nullDefault = false;
  };
  const ftyp integer = fieldType(ftInteger);
  const ftyp money = fieldType(ftNumber, 2);
  const std::vector<plainCase> cases = {
      {"integer forms", integer,
       {header(7, formEmpty), header(7, formOne), fixed(7, {200}), fixed(17, {0x01, 0x2C}),
        fixed(17, {0x80, 0x00}), fixed(4, {0x00, 0x01, 0x11, 0x70}), fixed(4, {0x80, 0, 0, 0}),
        fixed(4, {0x7F, 0xFF, 0xFF, 0xFF}), header(4, formNull), header(4, formDefault)},
       12},
      {"integer runs and the end", integer, {run(formDefault, 2), run(formEmpty, 1), run(formNull, 2)}, 7},
      {"defaults that are null", money, {header(3, formDefault), run(formDefault, 1), header(3, formEmpty)}, 4,
       true},
      {"numbers", money,
       {fixed(3, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}), fixed(3, {0, 0, 0, 0, 0, 0x6A, 0xF8, 0xC1}),
        fixed(5, {0xFF, 0xFF, 0xFE, 0x0C}), fixed(4, {0, 0, 0, 42}), header(3, formOne), header(3, formNull)},
       7},
      {"a fixed code written short", integer, {bytes{fieldHeader(4, formVariable), 2, 0x01, 0x02}}, 1},
      {"dates and times", fieldType(ftDate, 4),
       {fixed(8, {0x07, 0xC1, 0x03, 0x07}), fixed(10, {0x07, 0xC2, 0x0C, 0x1F, 0x18, 0x3B, 0x3C, 0x64}),
        header(8, formNull), header(8, formEmpty)},
       5},
      {"booleans and item codes", fieldType(ftBoolean),
       {fixed(11, {2}), fixed(11, {1}), fixed(20, {0x00, 0x05})}, 3},
  };
  for (const plainCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Braces matter here: they make one byte of value 0, the image's first byte, where parentheses
    // would make an empty vector.
    bytes image{0};
    for (const bytes& f : c.fields) image.insert(image.end(), f.begin(), f.end());
    image.push_back(imageEndMarker);
    fmtdef* def = makeDefinition({});
    for (int n = 1; n <= c.columns; ++n) {
      def->settype(n, c.type);
      def->setfieldname(n, shortstr(255, ("F" + std::to_string(n)).c_str(), csNative));
      if (c.nullDefault) def->setcol4(n, colNullDefault);
    }
    errnum e = 0;
    crb row(def, true, false, e);
    ASSERT_EQ(row.loadimage(image.data(), static_cast<std::int32_t>(image.size())), 0) << hex(image);
    rowreader reader;
    ASSERT_EQ(reader.parse(image.data(), static_cast<std::int32_t>(image.size())), 0) << hex(image);
    for (int n = 1; n <= c.columns; ++n) {
      SCOPED_TRACE(n);
      fval buffered;
      row.getcolumn(n, buffered);
      crbColumnType type;
      // The buffer supplies the column type that the plain reader needs, because the image itself
      // holds only codes and forms.
      ASSERT_TRUE(row.plaincolumn(n, type));
      const rowfield f = reader.field(n);
      fval plain;
      plain.setInteger(-99);  // whatever the value held before
      ASSERT_TRUE(plainFieldValue(f.code, f.form, f.data, f.length, type, plain));
      EXPECT_EQ(plain.kind(), buffered.kind());
      EXPECT_EQ(plain.type(), buffered.type());
      EXPECT_EQ(plain.subtype(), buffered.subtype());
      // Null and empty values have no content to compare; for them the kind, type and subtype
      // checked above say everything.
      if (!buffered.isNull() && buffered.kind() != skNone) {
        EXPECT_EQ(plain.compare(buffered), 0);
      }
    }
  }
}

// Texts, binaries, lists and values outside the record are not plain: their readers
// go through the buffer.
TEST(ByteForms, ValuesTheBufferReadsOnDemandAreNotPlain) {
  const crbColumnType text{ftChar, 0, 0};
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  const std::uint8_t pointer[] = {1, 2, 3, 4};
  fval v;
  // A known value put in first, to show below that a refused field leaves the caller's value
  // untouched.
  v.setInteger(5);
  EXPECT_FALSE(plainFieldValue(1, formVariable, abc, 3, text, v));
  EXPECT_FALSE(plainFieldValue(1, formOutside, pointer, 4, text, v));
  EXPECT_FALSE(plainFieldValue(13, formVariable, abc, 3, text, v));
  EXPECT_EQ(v.getInteger(), 5);
  // A sequence-number column reads the record's number, not its field.
  fmtdef* def = makeDefinition({fieldType(ftSequence), fieldType(ftInteger)});
  errnum e = 0;
  crb row(def, true, false, e);
  crbColumnType type;
  EXPECT_FALSE(row.plaincolumn(1, type));
  EXPECT_TRUE(row.plaincolumn(2, type));
  // Column 3 lies beyond the definition's two columns and is refused as well.
  EXPECT_FALSE(row.plaincolumn(3, type));
}

// The key bytes of a stored field as index keys take them are the general conversion's
// (storedFieldToStorage) without its presence byte, whichever form and code the field
// has and whatever room the key leaves: one image, every field read in several codes.
TEST(ByteForms, KeyValuesOfStoredFieldsAreTheConversionsBytes) {
  const auto fixed = [](int code, bytes data) {
    bytes b{fieldHeader(code, formFixed)};
    b.insert(b.end(), data.begin(), data.end());
    return b;
  };
  // A variable field has its length in one byte after the header, so the data here must stay
  // within 253 bytes. It also allows an integer code with only two bytes of data.
  const auto variable = [](int code, bytes data) {
    bytes b{fieldHeader(code, formVariable), static_cast<std::uint8_t>(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    return b;
  };
  const auto header = [](int code, int form) { return bytes{fieldHeader(code, form)}; };
  const std::vector<bytes> fields = {
      fixed(scInteger, {0x00, 0x01, 0x11, 0x70}), fixed(scInteger, {0x80, 0, 0, 0}), fixed(scByte, {200}),
      fixed(scShortInteger, {0x80, 0x00}), fixed(scShortInteger, {0x01, 0x2C}), header(scByte, formOne),
      header(scInteger, formEmpty), header(scInteger, formNull), header(scInteger, formDefault),
      variable(scInteger, {0x01, 0x02}), fixed(scSequence, {0, 0, 0, 9}),
      variable(scText, {'K', 'L', 'A', ' '}), variable(scText, {}), header(scText, formEmpty),
      fixed(scDouble, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}), fixed(scHundredths, {0xFF, 0xFF, 0xFE, 0x0C}),
      fixed(scDate, {0x07, 0xC1, 0x03, 0x07}), fixed(scDate, {0x00, 0x01, 0x01, 0x01}),
      fixed(scDate, {0xFF, 0xFF, 0x0C, 0x1F}), fixed(scDate, {0x07, 0xD0, 0x00, 0x00}),
      fixed(scTime, {0x0E, 0x1E}), fixed(scTime, {0x00, 0x00}), header(scDate, formEmpty),
      header(scDate, formNull), fixed(scDateTime, {0x07, 0xC2, 0x02, 0x1D, 0x01, 0x00, 0x01, 0x01}),
      bytes{fieldHeader(0, formNull), 2}};
  bytes image{0};
  for (const bytes& f : fields) image.insert(image.end(), f.begin(), f.end());
  image.push_back(imageEndMarker);
  rowreader reader;
  ASSERT_EQ(reader.parse(image.data(), static_cast<std::int32_t>(image.size())), 0) << hex(image);
  const int codes[] = {scInteger, scSequence, scText, scDouble, scHundredths, scDate, scTime, scDateTime, scByte};
  // From no room at all, through sizes just below and at those of the fixed values, to more than
  // enough. The largest, with its presence byte, still fits the 128-byte buffers.
  const int rooms[] = {0, 1, 2, 4, 7, 8, 80};
  // The last entry is a run of two nulls, so the fields cover size + 1 columns; the loop therefore
  // also reads one column past the end.
  const int columns = static_cast<int>(fields.size()) + 2;  // the run counts for two
  for (int n = 1; n <= columns; ++n) {
    const rowfield f = reader.field(n);
    for (const int code : codes) {
      for (const int room : rooms) {
        SCOPED_TRACE("column " + std::to_string(n) + " code " + std::to_string(code) + " room " +
                     std::to_string(room));
        std::uint8_t general[128] = {};
        std::int32_t generalLength = 0;
        // One byte more than the key's room, because the general conversion spends its first byte
        // on presence. Both then have the same room for the value.
        ASSERT_TRUE(storedFieldToStorage(storedfield{f.code, f.form, f.data, f.length}, false, code, true,
                                         room + 1, general, generalLength));
        // Absent means that no byte was written or that the presence byte is 0; the expected key
        // is then empty.
        const bool wantPresent = generalLength >= 1 && general[0] != 0;
        const bytes want = wantPresent ? bytes(general + 1, general + generalLength) : bytes{};
        std::uint8_t key[128];
        std::memset(key, 0xEE, sizeof key);
        int length = -1;
        // Starts as the opposite of the expected answer, so the check fails if the call does not
        // set it.
        bool present = !wantPresent;
        storedkeyvalue(reader, 7, n, code, key, room, length, present);
        EXPECT_EQ(present, wantPresent);
        // For an absent value neither the length nor the key bytes are checked, so callers must
        // look at the presence flag first.
        if (!wantPresent) continue;
        EXPECT_EQ(hex(bytes(key, key + length)), hex(want));
        EXPECT_EQ(key[length], 0xEE) << "nothing written past the value";
      }
    }
  }
}

}  // namespace
