// Record buffers: the field directory, system values, setting columns with
// conversion, key bytes straight from the image, copying columns, values stored
// outside the record, and the refusal of damaged images.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "engine/base/byteorder.h"
#include "engine/base/errors.h"
#include "engine/base/storagecodes.h"
#include "engine/store/codec.h"
#include "engine/store/crb.h"
#include "engine/store/lsttype.h"
#include "engine/store/recimage.h"
#include "rowfixtures.h"

namespace {

// Asking for column 20 of a five-column row isn't an error. The directory grows to 29 entries,
// past the column asked for, and the new entry is an untyped-by-definition one: packed, holding
// nothing. Callers that count columns must therefore expect columncount() to rise after a mere
// read.
TEST(Crb, ReadingBeyondTheDefinitionGrowsTheDirectory) {
  errnum e = 0;
  crb row(makeDefinition({fieldType(ftInteger), fieldType(ftInteger), fieldType(ftInteger),
                          fieldType(ftInteger), fieldType(ftInteger)}),
          true, false, e);
  EXPECT_EQ(row.columncount(), 5);
  fval* v = row.columnvalue(20);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(row.columncount(), 29);
  EXPECT_EQ(v->type(), ftPacked);
  EXPECT_EQ(v->kind(), skNone);
}

// The third constructor argument makes the row copy the definition. The original is deleted before
// the name is read, so a row that still pointed at it would be reading freed memory.
TEST(Crb, OwnCopyOfTheDefinition) {
  fmtdef* def = makeDefinition({fieldType(ftChar, 0, 12)});
  errnum e = 0;
  crb row(def, false, true, e);
  ASSERT_EQ(e, 0);
  EXPECT_TRUE(row.ownsDefinition());
  EXPECT_NE(row.definition(), def);
  memDelete(def);
  shortstr name;
  row.definition()->fieldname(1, name);
  EXPECT_EQ(text(name), "F1");
}

// The second argument of recunset decides how a refused flush shows itself. On an image that is
// only a view of the list's row data, true raises an exception naming the method, while false
// returns 0.
TEST(Crb, FlushingAViewIntoListRowsIsRefusedWhenStrict) {
  lsttype* list = nullptr;
  errnum e = 0;
  list = memNew<lsttype>(listVariable, makeDefinition({fieldType(ftInteger)}), true, false, e);
  std::int32_t line = 0;
  EXPECT_EQ(0, list->addline(line));
  list->loadline(1, false);  // a view of the row data
  EXPECT_FALSE(list->ownsimage());
  try {
    list->recunset(false, true);
    ADD_FAILURE() << "no error";
  } catch (const VLODBCexception& x) {
    EXPECT_NE(std::string(x.what()).find("recunset"), std::string::npos);
  }
  EXPECT_EQ(list->recunset(false, false), 0);
  memDelete(list);
}

// The first image byte is the length of the prefix, which holds system values as four-byte
// big-endian numbers counted down from -1. A length of 4 has room for -1 alone, so -3 reads as 0
// at first.
TEST(Crb, SystemValues) {
  errnum e = 0;
  crb row(makeDefinition({fieldType(ftInteger)}), true, false, e);
  const std::uint8_t image[] = {0x04, 0, 0, 0, 5, 0x67, 0x09, 0xE0};
  ASSERT_EQ(row.loadimage(image, sizeof(image)), 0);
  EXPECT_EQ(row.sysvalue(-1), 5);
  EXPECT_EQ(row.sysvalue(-3), 0);
  row.setsysvalue(-3, 7);
  // Writing -3 widens the prefix from 4 to 12 bytes: -1 keeps 5, the skipped -2 is filled with
  // zeros and -3 becomes 7. The field bytes 67 09 move back by eight, and column 1 must still be
  // found there.
  EXPECT_EQ(hex(imageBytes(row)),
            hex({0x0C, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 7, 0x67, 0x09, 0xE0}));
  EXPECT_EQ(row.columninteger(1), 9);
  // Column number 0 asks about the row as a whole. No column was set here, so a changed system
  // value alone is enough to mark the row.
  EXPECT_TRUE(row.colchanged(0));
}

// Column numbers far below the system values the prefix can hold name no value:
// they read as empty and are not written.
TEST(Crb, ExtremeSystemValueColumnsReadAsEmpty) {
  const std::uint8_t image[] = {0x04, 0, 0, 0, 5, 0x67, 0x09, 0xE0};
  // Each number strains the offset arithmetic differently. The minimum int can't be negated, and
  // 0x7FFFFFFF times four overflows 32 bits. 0x40000000 times four is 2^32, which would wrap to 0
  // and look like a valid offset. -64 would need 64 * 4 = 256 prefix bytes, one more than the
  // length byte can express, so -63 with 252 bytes is the last that fits.
  for (int n : {std::numeric_limits<int>::min(), -0x7FFFFFFF, -0x40000000, -64}) {
    SCOPED_TRACE(n);
    errnum e = 0;
    crb row(makeDefinition({fieldType(ftInteger)}), true, false, e);
    ASSERT_EQ(row.loadimage(image, sizeof(image)), 0);
    EXPECT_EQ(row.sysvalue(n), 0);
    fval v;
    row.getcolumn(n, v);
    EXPECT_EQ(v.getInteger(), 0);
    std::uint8_t out[8];
    std::int32_t len = 0;
    row.columnkey(n, 4, true, 8, out, len);
    // The leading 01 is the presence byte: a system value that isn't there gives a key for the
    // number 0, not for null.
    EXPECT_EQ(hex(bytes(out, out + len)), "01 00 00 00 00");
    row.columnkey(n, 3, false, 8, out, len);
    EXPECT_EQ(hex(bytes(out, out + len)), "00 00 00 00 00 00 00 00");
    row.setsysvalue(n, 7);
    v.setInteger(8);
    row.setcolumn(n, v);
    // Both ways of writing, setsysvalue and setcolumn, must have left the image alone. A prefix
    // grown by either would show here as a different first byte.
    EXPECT_EQ(hex(imageBytes(row)), hex(bytes(image, image + sizeof(image))));
  }
}

// A field name stored inline (code 19, two bytes) reads as the two bytes as they
// are, whatever group they name, and is written back unchanged.
TEST(Crb, InlineFieldNamesReadAsTheirTwoBytes) {
  for (std::uint8_t group : {std::uint8_t{0x7D}, std::uint8_t{0x80}, std::uint8_t{0x00}, std::uint8_t{0x03}}) {
    SCOPED_TRACE(int(group));
    // A field starts with a byte that has its form in the upper three bits and its code in the
    // lower five. 0x73 is form 3 with code 19, followed by the two data bytes; the 0 in front is
    // an empty prefix and 0xE0 ends the image.
    const std::uint8_t image[] = {0x00, 0x73, group, 0x05, 0xE0};
    errnum e = 0;
    crb row(makeDefinition({fieldType(ftFieldName)}), true, false, e);
    ASSERT_EQ(row.loadimage(image, sizeof(image)), 0);
    fval* v = row.columnvalue(1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type(), ftFieldName);
    EXPECT_EQ(v->kind(), skInline);
    EXPECT_EQ(v->payload()[0], group);
    EXPECT_EQ(v->payload()[1], 0x05);
    std::uint8_t out[4];
    std::int32_t len = 0;
    row.columnkey(1, 19, true, 4, out, len);
    // The key is the presence byte 1 followed by the two stored bytes, so its length is 3 although
    // 4 were allowed.
    EXPECT_EQ(hex(bytes(out, out + len)), hex({1, group, 0x05}));
    // Copied into another buffer through its value, and through the codec.
    crb copy(makeDefinition({fieldType(ftFieldName)}), true, false, e);
    fval value;
    row.getcolumn(1, value);
    copy.setcolumn(1, value);
    // Comparing whole images also proves that the copy kept the inline form and code 19, which a
    // comparison of the two data bytes alone would not show.
    EXPECT_EQ(hex(imageBytes(copy)), hex(bytes(image, image + sizeof(image))));
    std::uint8_t stored[2] = {group, 0x05};
    fval decoded;
    valueFromStorage(decoded, 19, noSubtype, false, stored, 2);
    EXPECT_EQ(decoded.kind(), skInline);
    valueToStorage(decoded, 19, false, 2, out, len, true);
    EXPECT_EQ(hex(bytes(out, out + len)), hex({group, 0x05}));
  }
}

// The subtype or length in the definition decides what a value becomes, not the type the caller
// passes in. Each block below sets one column and checks the converted result.
TEST(Crb, SettingColumnsConvertsToTheColumnType) {
  fmtdef* def = makeDefinition({fieldType(ftNumber, 2), fieldType(ftInteger, 0x20), fieldType(ftChar, 0, 10),
                                fieldType(ftDate, 4)});
  errnum e = 0;
  crb row(def, true, false, e);
  fval v;
  v.setNumber(3.14159, 24);
  // The value arrives with subtype 24, yet the column's subtype 2 wins and 3.14159 is rounded to
  // 3.14. The later call with noRounding keeps all the digits in the same column.
  row.setcolumn(1, v);
  EXPECT_EQ(row.columnvalue(1)->subtype(), 2);
  double x = 0;
  int d = 0;
  bool ok = false;
  row.columnvalue(1)->getNumber(x, d, ok);
  EXPECT_DOUBLE_EQ(x, 3.14);
  v.setNumber(3.14159, 24);
  row.setcolumn(1, v, {.noRounding = true});
  row.columnvalue(1)->getNumber(x, d, ok);
  EXPECT_DOUBLE_EQ(x, 3.14159);

  // Out-of-range integers are held at the limits of this column's subtype, 0 and 255. They don't
  // wrap: keeping only the low byte would turn 300 into 44 and -4 into 252.
  v.setInteger(300);
  row.setcolumn(2, v);
  EXPECT_EQ(row.columninteger(2), 255);
  v.setInteger(-4);
  row.setcolumn(2, v);
  EXPECT_EQ(row.columninteger(2), 0);

  v.setChars(csNative, "fifteen chars!!", 15);
  row.setcolumn(3, v);
  EXPECT_FALSE(row.colchanged(3) == false);
  // Written into the image at once: the image holds the first ten characters.
  int code = 0;
  const std::uint8_t* data = nullptr;
  std::int32_t len = 0;
  // rawcolumn hands back a pointer and a length instead of a copied value, so this looks at the
  // stored bytes themselves. The length must be 10, showing that the text was cut on writing and
  // not just when it is read.
  row.rawcolumn(3, code, data, len);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len)), "fifteen ch");
  EXPECT_EQ(columnText(row, 3), "fifteen ch");

  v.setChars(csNative, "13.01.2027", 10);
  row.setcolumn(4, v);
  EXPECT_EQ(row.columnvalue(4)->type(), ftDate);
}

// An object column given another value with conversion goes through its object;
// the driver cannot make one, so the stub of making one is raised, and a column that
// holds stored object bytes raises the stub of rebuilding them.
TEST(Crb, AnObjectColumnTakesAValueThroughItsObject) {
  errnum e = 0;
  crb row(makeDefinition({fieldType(ftObject), fieldType(ftInteger)}), true, false, e);
  ASSERT_EQ(e, 0);
  fval v;
  v.setInteger(5);
  // Turns the outcome into text so that the exact stub can be compared. If nothing is raised, the
  // marker string makes the comparison fail with a readable message.
  auto raised = [&]() -> std::string {
    try {
      row.setcolumn(1, v);
    } catch (const VLODBCexception& x) {
      return x.message().str();
    }
    return "(nothing raised)";
  };
  EXPECT_EQ(raised(), "VELUN ODBC Driver - unexpected call to stub objectinst::make");
  // Without conversion the value is stored as it is, and another column is unaffected.
  row.setcolumn(1, v, {.convert = false});
  fval w;
  w.setInteger(5);
  row.setcolumn(2, w);
  EXPECT_EQ(row.columninteger(2), 5);
}

// One column for each kind of storage, written through one buffer and read through another that
// has only the image bytes. Nothing cached in the first buffer can therefore hide an error in the
// stored form.
TEST(Crb, ColumnsThroughTheImageAndBack) {
  fmtdef* def = makeDefinition({fieldType(ftChar, 0, 300), fieldType(ftInteger), fieldType(ftNumber, 24),
                                fieldType(ftBoolean), fieldType(ftDate, 4), fieldType(ftPacked, 0, 0),
                                fieldType(ftNumber, 0x22)});
  errnum e = 0;
  crb row(def, true, false, e);
  fval v;
  // 280 bytes are too many for a one-byte length, in which 0xFE and 0xFF announce longer length
  // fields, so this value has to use a wider one.
  std::string longText(280, 'q');
  v.setChars(csNative, longText.data(), 280);
  row.setcolumn(1, v);
  v.setInteger(-123456);
  row.setcolumn(2, v);
  v.setNumber(-2.75, 24);
  row.setcolumn(3, v);
  v.setBoolean(boolTrue);
  row.setcolumn(4, v);
  daterec d;
  d.year = 2024;
  d.month = 2;
  d.day = 29;
  d.hour = 13;
  d.minute = 5;
  d.hasDate = d.hasTime = 1;
  v.setDate(d, 4);
  row.setcolumn(5, v);
  // The zero in the third place shows that packed data goes by its length. Code that stopped at a
  // terminator would return two bytes instead of four.
  v.setCharData(ftPacked, "\x01\x02\x00\x03", 4, 0);
  row.setcolumn(6, v);
  v.setNumber(12.345, 2);
  row.setcolumn(7, v);
  const bytes image = imageBytes(row);
  ASSERT_EQ(validateImage(image.data(), static_cast<std::int64_t>(image.size()), false), 0);

  // Shares the definition with the first buffer. It is declared later and so destroyed earlier,
  // which means it never outlives the buffer that was given the definition with true.
  crb back(def, false, false, e);
  ASSERT_EQ(back.loadimage(image.data(), static_cast<std::int32_t>(image.size())), 0);
  EXPECT_EQ(columnText(back, 1), longText);
  EXPECT_EQ(back.columninteger(2), -123456);
  double x = 0;
  int dec = 0;
  bool ok = false;
  back.columnvalue(3)->getNumber(x, dec, ok);
  EXPECT_DOUBLE_EQ(x, -2.75);
  EXPECT_EQ(back.columnvalue(4)->getBoolean(ok), boolTrue);
  daterec r;
  back.columnvalue(5)->getDate(r, 4, ok);
  EXPECT_EQ(r.year, 2024);
  EXPECT_EQ(r.day, 29);
  EXPECT_EQ(r.hour, 13);
  const std::uint8_t* data = nullptr;
  std::int32_t len = 0;
  back.columnvalue(6)->charData(data, len);
  EXPECT_EQ(hex(bytes(data, data + len)), "01 02 00 03");
  back.columnvalue(7)->getNumber(x, dec, ok);
  // The third decimal is gone: 12.345 comes back as 12.35.
  EXPECT_DOUBLE_EQ(x, 12.35);
}

TEST(Crb, KeyBytesStraightFromTheImage) {
  fmtdef* def = makeDefinition({fieldType(ftInteger), fieldType(ftChar, 0, 20), fieldType(ftInteger)});
  def->setcol4(3, colNullDefault);
  errnum e = 0;
  crb row(def, true, false, e);
  // Read in order: a four-byte prefix with sequence number 42; 0x64, code 4 with the four bytes of
  // 256; 0x81, code 1 with length 3 and "abc"; 0x44, a null of code 4 without data; then the end
  // marker.
  const std::uint8_t image[] = {0x04, 0, 0, 0, 42, 0x64, 0, 0, 1, 0, 0x81, 3, 'a', 'b', 'c', 0x44, 0xE0};
  ASSERT_EQ(row.loadimage(image, sizeof(image)), 0);
  std::uint8_t out[16];
  std::int32_t len = 0;
  row.columnkey(1, 4, false, 16, out, len);
  EXPECT_EQ(hex(bytes(out, out + len)), "00 00 01 00");
  row.columnkey(2, 1, true, 16, out, len);
  EXPECT_EQ(hex(bytes(out, out + len)), "01 61 62 63");
  // The limit counts the presence byte too, so a limit of 3 leaves room for only two of the three
  // characters. With the limit of 16 above, the key ends after the text and is not padded.
  row.columnkey(2, 1, true, 3, out, len);
  EXPECT_EQ(hex(bytes(out, out + len)), "01 61 62");
  // A null key keeps the full width of its code: presence byte 0 and four zero bytes. It differs
  // from the key of the number 0 only in that first byte.
  row.columnkey(3, 4, true, 16, out, len);  // a null column
  EXPECT_EQ(hex(bytes(out, out + len)), "00 00 00 00 00");
  row.columnkey(-1, 6, false, 16, out, len);  // the sequence number
  EXPECT_EQ(hex(bytes(out, out + len)), "00 00 00 2A");
  row.columnkey(1, 40, false, 16, out, len);  // another code: through the codec
  EXPECT_EQ(len, 6);
  // Without an output buffer the call still reports the length, so a caller can measure a key
  // before making room for it.
  row.columnkey(1, 4, false, 16, nullptr, len);
  EXPECT_EQ(len, 4);
}

TEST(Crb, CopyingColumns) {
  fmtdef* def = makeDefinition({fieldType(ftChar, 0, 20), fieldType(ftInteger), fieldType(ftInteger)});
  errnum e = 0;
  crb source(def, true, false, e);
  fval v;
  v.setChars(csNative, "Name", 4);
  source.setcolumn(1, v);
  v.setInteger(77);
  source.setcolumn(2, v);
  crb target(makeDefinition({fieldType(ftInteger), fieldType(ftChar, 0, 20), fieldType(ftInteger)}), true,
             false, e);
  // The numbers 2 and 1 cross the two filled columns, because the target has its integer first and
  // its text second. The 0 in the third place names no column, as numbering starts at 1.
  const std::int16_t numbers[] = {2, 1, 0};
  source.copycolumns(3, numbers, target, false);
  EXPECT_EQ(target.columninteger(1), 77);
  EXPECT_EQ(columnText(target, 2), "Name");
  EXPECT_TRUE(target.colchanged(0));
}

// Only column 1 is marked as required. Column 2 has no data in either check and must not influence
// the answer.
TEST(Crb, CheckRequired) {
  fmtdef* def = makeDefinition({fieldType(ftInteger), fieldType(ftChar, 0, 5)});
  def->setcol4(1, colRequired);
  errnum e = 0;
  crb row(def, true, false, e);
  // 0x44 is the null of code 4 for column 1, and 0x21 is a code 1 field that takes up one byte and
  // carries no data.
  const std::uint8_t withNull[] = {0x00, 0x44, 0x21, 0xE0};
  ASSERT_EQ(row.loadimage(withNull, sizeof(withNull)), 0);
  EXPECT_FALSE(row.checkrequired());
  fval v;
  v.setInteger(5);
  row.setcolumn(1, v);
  EXPECT_TRUE(row.checkrequired());
}

// An in-memory stand-in for a slot's chunk chains.
class memoryChains : public crbOutsideStore {
 public:
  // Tests that encode a chain pointer into an image by hand must use this same order, or the
  // pointer would be decoded to another block.
  int pointerOrder() const override { return 1; }
  // The block number alone identifies a chain. A limit of 0 or less fetches all of it. Looking up
  // with at() throws for a chain that was released or never stored, so a stale pointer fails
  // loudly instead of reading as empty.
  errnum fetch(const recptr& chain, std::int32_t limit, memhandle& out) override {
    const bytes& b = chains.at(chain.block);
    std::int32_t n = static_cast<std::int32_t>(b.size());
    if (limit > 0 && limit < n) n = limit;
    // One byte more than needed is requested, so even an empty chain asks for a nonzero size. The
    // used length is then set without that spare byte.
    if (!out.resize(n + 1)) return errOutOfMemory;
    std::memcpy(out.data(), b.data(), static_cast<std::size_t>(n));
    out.setUsed(n);
    return 0;
  }
  errnum length(const recptr& chain, std::int32_t& out) override {
    out = static_cast<std::int32_t>(chains.at(chain.block).size());
    return 0;
  }
  // Numbers are handed out upwards and not reused, even after a release or after a test clears the
  // map. An old pointer can therefore never reach the data of a newer chain.
  errnum storeNew(const std::uint8_t* data, std::int32_t length, recptr& chain) override {
    chain.segment = 1;
    chain.block = ++last;
    chain.position = 1;
    chains[chain.block] = bytes(data, data + length);
    return 0;
  }
  // Replaces the content under the same block, so pointers already stored in records stay valid.
  errnum rewrite(recptr& chain, const std::uint8_t* data, std::int32_t length) override {
    chains[chain.block] = bytes(data, data + length);
    return 0;
  }
  void release(const recptr& chain) override { chains.erase(chain.block); }
  std::map<std::int32_t, bytes> chains;
  std::int32_t last = 0;
};

TEST(Crb, LongValuesGoOutsideTheRecord) {
  // Declared before the rows that keep its address, so it is destroyed after them.
  memoryChains store;
  fmtdef* def = makeDefinition({fieldType(ftChar, 0, 5000), fieldType(ftInteger)});
  errnum e = 0;
  crb row(def, true, false, e);
  row.setoutsideStore(&store);
  fval v;
  std::string big(1000, 'z');
  v.setChars(csNative, big.data(), 1000);
  row.setcolumn(1, v);
  const std::int32_t full = row.recunset(true, true);
  // The returned size counts the record together with the bytes kept outside it. The pointer to
  // the chain is already part of the image length, and the 1000 characters come on top.
  EXPECT_EQ(full, row.imagelength() + 1000);
  ASSERT_EQ(store.chains.size(), 1u);
  // Byte 0 is the empty prefix, so the first field's head is at index 1: 5 * 32 + 1 = 0xA1. The
  // test builds its next image on this layout.
  EXPECT_EQ(row.imagedata()[1], 0xA1);  // code 1, form 5
  const bytes image(row.imagedata(), row.imagedata() + row.imagelength());

  crb back(def, false, false, e);
  back.setoutsideStore(&store);
  ASSERT_EQ(back.loadimage(image.data(), static_cast<std::int32_t>(image.size())), 0);
  EXPECT_EQ(columnText(back, 1), big);
  // Writing a short value frees the chain.
  v.setChars(csNative, "short", 5);
  back.setcolumn(1, v);
  // The flush with outside storage allowed must settle the old chain as well as write the short
  // text; otherwise the chain would stay in the store with no record pointing to it.
  back.recunset(true, true);
  EXPECT_TRUE(store.chains.empty());
  EXPECT_EQ(columnText(back, 1), "short");

  // Before a record is written anew its outside values come in and their chains go.
  crb again(def, false, false, e);
  again.setoutsideStore(&store);
  // Starts from an empty store so that the check after loading can only be satisfied by the
  // release of the chain made just below.
  store.chains.clear();
  recptr chain;
  EXPECT_EQ(0, store.storeNew(reinterpret_cast<const std::uint8_t*>(big.data()), 1000, chain));
  bytes withChain = image;
  // The pointer begins at offset 2, after the prefix byte and the field head. Only the pointer is
  // replaced; the rest of the image is reused as it is.
  recptrEncode(1, chain, withChain.data() + 2);
  ASSERT_EQ(again.loadimage(withChain.data(), static_cast<std::int32_t>(withChain.size())), 0);
  // After this call the buffer holds the only copy of the text, as the chain is released once its
  // content has been brought in.
  again.loadoutsidevalues(true);
  EXPECT_TRUE(store.chains.empty());
  again.setoutsideStore(nullptr);
  // With no store attached the flush has to put the 1000 characters into the record itself. The
  // head becomes 4 * 32 + 1 = 0x81, and the text still reads correctly although its chain is gone.
  again.recunset(false, true);
  EXPECT_EQ(again.imagedata()[1], 0x81);  // now inline, form 4
  EXPECT_EQ(columnText(again, 1), big);
}

// The stored length of a column kept outside the record is the size its chain holds,
// not the pointer's; without a store the column reads as empty.
TEST(Crb, StoredLengthOfAnOutsideColumnIsItsChainsSize) {
  memoryChains store;
  fmtdef* def = makeDefinition({fieldType(ftChar, 0, 5000), fieldType(ftInteger)});
  errnum e = 0;
  crb row(def, true, false, e);
  row.setoutsideStore(&store);
  fval v;
  const std::string big(1000, 'z');
  v.setChars(csNative, big.data(), 1000);
  row.setcolumn(1, v);
  row.recunset(true, true);
  ASSERT_EQ(row.imagedata()[1], 0xA1);  // code 1, form 5
  const bytes image(row.imagedata(), row.imagedata() + row.imagelength());

  crb back(def, false, false, e);
  back.setoutsideStore(&store);
  ASSERT_EQ(back.loadimage(image.data(), static_cast<std::int32_t>(image.size())), 0);
  EXPECT_EQ(back.columnstoredlength(1), 1000);
  // Detaching the store leaves the image with its pointer unchanged. The size is known only to the
  // chain, so the same column now gives 0.
  back.setoutsideStore(nullptr);
  EXPECT_EQ(back.columnstoredlength(1), 0);
}

// Images from outside that must be refused with the damaged-record error, leaving the
// buffer's image as it was.
TEST(Crb, DamagedImagesAreRefused) {
  // Each image breaks one bound. In "field runs past the end" the length byte says 16 while two
  // bytes follow. The 16-bit case claims 0x1000 bytes, and the 32-bit case claims 0x7FFFFFFF,
  // where adding the current offset in 32 bits would overflow. A bounds check has to compare with
  // what is left, not with a computed end.
  const std::vector<std::pair<const char*, bytes>> cases = {
      {"too short", {0x00}},
      {"prefix beyond the image", {0x09, 0, 0, 0xE0}},
      {"no end marker", {0x00, 0x27, 0x27}},
      {"field runs past the end", {0x00, 0x81, 0x10, 'a', 0xE0}},
      {"16-bit length past the end", {0x00, 0x81, 0xFE, 0x10, 0x00, 0xE0}},
      {"32-bit length past the end", {0x00, 0x81, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xE0}},
      {"run count 0", {0x00, 0x00, 0x00, 0xE0}},
      {"run count byte missing", {0x00, 0x27, 0x00}},
      {"fixed field past the end", {0x00, 0x63, 0x01, 0x02, 0xE0}},
      {"live list in a stored image", {0x00, 0xEE, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0xE0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    errnum e = 0;
    crb row(makeDefinition({fieldType(ftInteger)}), true, false, e);
    EXPECT_EQ(row.loadimage(c.second.data(), static_cast<std::int32_t>(c.second.size())), errBadPointer);
    // These two bytes are the image of a fresh row, an empty prefix and the end marker. The load
    // must check everything before it replaces the image.
    EXPECT_EQ(hex(imageBytes(row)), "00 E0");
    // Built piece by piece, the image is refused when it is prepared.
    crb pieces(e);
    pieces.reserveimage(0);
    // Appending succeeds even for damaged bytes, so the result of 0 says nothing about the image.
    // The check comes with prepare, which raises instead of returning an error.
    EXPECT_EQ(0, pieces.appendimage(c.second.data(), static_cast<std::int32_t>(c.second.size()), true));
    EXPECT_THROW(pieces.prepare(true), VLODBCexception);
  }
}

TEST(Crb, NestedRowValues) {
  fmtdef* def = makeDefinition({fieldType(ftRow), fieldType(ftInteger)});
  errnum e = 0;
  crb outer(def, true, false, e);
  crb* inner = memNew<crb>(makeDefinition({fieldType(ftChar, 0, 8)}), true, false, e);
  fval t;
  t.setChars(csNative, "inside", 6);
  inner->setcolumn(1, t);
  fval v;
  // The true goes with handing the inner row to the value: the test makes it with memNew and never
  // deletes it itself.
  v.setRow(inner, true);
  outer.setcolumn(1, v);
  const bytes image = imageBytes(outer);
  crb back(def, false, false, e);
  ASSERT_EQ(back.loadimage(image.data(), static_cast<std::int32_t>(image.size())), 0);
  fval got;
  back.getcolumn(1, got);
  // The row is reached through the value, so it must not be deleted here and is used only while
  // that value exists.
  crb* row = static_cast<crb*>(got.getRow(false));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(columnText(*row, 1), "inside");
  // A damaged nested row raises the damaged-record error when it is read.
  bytes bad = image;
  bad[3] = 0x63;  // the nested image's first field now claims 3 bytes it lacks
  crb broken(def, false, false, e);
  // The outer load succeeds although the nested bytes are damaged, and so does fetching the
  // column. The nested image is examined only when getRow opens it, so callers must be ready for
  // an exception at that point.
  ASSERT_EQ(broken.loadimage(bad.data(), static_cast<std::int32_t>(bad.size())), 0);
  fval nested;
  broken.getcolumn(1, nested);
  EXPECT_THROW(nested.getRow(false), VLODBCexception);
}

// The codec reads back what it writes, for every fixed code.
TEST(Codec, FixedCodesRoundTrip) {
  // Ties a storage code to a value to write and a check of what comes back, so another code needs
  // only another line in the table.
  struct sample {
    int code;
    std::function<void(fval&)> set;
    std::function<void(fval&)> check;
  };
  auto number = [](double want) {
    // The wanted value is captured by copy, since the returned function runs long after the outer
    // call has ended.
    return [want](fval& v) {
      double x = 0;
      int d = 0;
      bool ok = false;
      v.getNumber(x, d, ok);
      EXPECT_NEAR(x, want, 1e-9);
    };
  };
  auto integer = [](std::int32_t want) { return [want](fval& v) { EXPECT_EQ(v.getInteger(), want); }; };
  // Has a date but no time, so the same sample suits every date code in the table, whatever each
  // one can hold of a time.
  daterec day;
  day.year = 1999;
  day.month = 12;
  day.day = 31;
  day.hasDate = 1;
  auto sameDate = [day](fval& v) {
    daterec r;
    bool ok = false;
    v.getDate(r, 4, ok);
    EXPECT_EQ(r.year, day.year);
    EXPECT_EQ(r.month, day.month);
    EXPECT_EQ(r.day, day.day);
  };
  // The samples include values that simple mistakes would spoil: 200 is above the range of a
  // signed byte, -300 doesn't fit in one byte, and several numbers are negative so that the sign
  // has to survive.
  const std::vector<sample> samples = {
      {3, [](fval& v) { v.setNumber(-1234.5678, 24); }, number(-1234.5678)},
      {4, [](fval& v) { v.setInteger(-7); }, integer(-7)},
      {5, [](fval& v) { v.setNumber(19.99, 2); }, number(19.99)},
      {7, [](fval& v) { v.setInteger(200); }, integer(200)},
      {8, [day](fval& v) { v.setDate(day); }, sameDate},
      {10, [day](fval& v) { v.setDate(day); }, sameDate},
      {11, [](fval& v) { v.setBoolean(boolFalse); }, [](fval& v) { bool ok; EXPECT_EQ(v.getBoolean(ok), boolFalse); }},
      {17, [](fval& v) { v.setInteger(-300); }, integer(-300)},
      {36, [day](fval& v) { v.setDate(day, 0); }, sameDate},
      {37, [day](fval& v) { v.setDate(day, 1); }, sameDate},
      {42, [](fval& v) { v.setNumber(-987.65, 2); }, number(-987.65)},
      {60, [](fval& v) { v.setInteger(-123456); }, integer(-123456)},
      {63, [](fval& v) { v.setNumber(1.234, 3); }, number(1.234)},
  };
  for (const sample& s : samples) {
    SCOPED_TRACE(s.code);
    fval v;
    s.set(v);
    std::uint8_t out[16];
    std::int32_t len = 0;
    valueToStorage(v, s.code, false, 16, out, len, true);
    // The written length must equal the width declared for the code, because the reader treats
    // anything shorter as no value.
    EXPECT_EQ(len, storageWidth(s.code));
    fval back;
    valueFromStorage(back, s.code, noSubtype, false, out, len);
    s.check(back);
  }
  // Too few bytes for a fixed code give the typed empty value.
  fval v;
  const std::uint8_t two[2] = {1, 2};
  // Code 4 needs four bytes and gets two. The result is an empty value, not an error and not a
  // number made from the bytes that are there.
  valueFromStorage(v, 4, noSubtype, false, two, 2);
  EXPECT_EQ(v.kind(), skNone);
  // A presence byte 0 is the null value.
  const std::uint8_t null[1] = {0};
  // The fourth argument says that a presence byte comes first. Here it is 0 and nothing follows,
  // which must be read as null before the missing data bytes are taken for a short value.
  valueFromStorage(v, 4, noSubtype, true, null, 1);
  EXPECT_TRUE(v.isNull());
}

}  // namespace
