// Engine lists and their stored image: lines of each kind, the image of each kind
// through the stored form and back, and the checks on images read from outside.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/base/byteorder.h"
#include "engine/base/errors.h"
#include "engine/store/lsttype.h"
#include "rowfixtures.h"

namespace {

// Each call builds a fresh definition: text of up to 30, an integer, and a number with 2 decimals.
// It goes straight into a new list, and no test deletes it separately.
fmtdef* threeColumns() {
  return makeDefinition({fieldType(ftChar, 0, 30), fieldType(ftInteger), fieldType(ftNumber, 2)});
}

// The third argument is true just when a definition is given, so a text list passes nullptr and
// false. A construction error is reported but does not stop the test. The caller ends the list's
// life with memDelete.
lsttype* newList(std::int32_t kind, fmtdef* def) {
  errnum e = 0;
  lsttype* list = memNew<lsttype>(kind, def, def != nullptr, false, e);
  EXPECT_EQ(e, 0);
  return list;
}

void fill(lsttype& list, int lines) {
  for (int i = 1; i <= lines; ++i) {
    std::int32_t line = 0;
    ASSERT_EQ(list.addline(line), 0);
    list.loadline(line, true);
    fval t, n, x;
    std::string s = "line " + std::to_string(i);
    t.setChars(csNative, s.data(), static_cast<std::int32_t>(s.size()));
    n.setInteger(i * 11);
    x.setNumber(i + 0.25, 2);
    list.setcolumn(1, t);
    list.setcolumn(2, n);
    list.setcolumn(3, x);
  }
  // A line's cells reach its row data when another line is loaded. The last line filled has no
  // later load in the loop, so loading -1 does this for it.
  list.loadline(-1, false);
}

// todisk is given no buffer size, so getdisklen must be asked first, with the same flag, and the
// two must agree to the byte. A list without a definition has length 0, and then nothing is
// written.
bytes imageOf(lsttype& list) {
  bytes b(static_cast<std::size_t>(list.getdisklen(false)));
  if (!b.empty()) list.todisk(b.data(), false);
  return b;
}

// Reading a cell changes which line is loaded, so load the line again for writing before setting
// more of its columns. The current line that setlineno sets is a separate thing and stays where it
// was.
std::string cell(lsttype& list, int line, int column) {
  list.loadline(line, false);
  return columnText(list, column);
}

TEST(Lists, NewListCounts) {
  lsttype* list = newList(listVariable, threeColumns());
  EXPECT_EQ(list->linecount(), 0);
  EXPECT_EQ(list->currentline(), 0);
  EXPECT_EQ(list->maxlines(), listDefaultMaxLines);
  std::int32_t line = 0;
  ASSERT_EQ(list->addline(line), 0);
  EXPECT_EQ(list->rowsize(), 3);
  EXPECT_EQ(list->datalength(), 4 + 3 + 3);
  memDelete(list);
}

TEST(Lists, MaxLinesAndLineNumbers) {
  lsttype* list = newList(listVariable, threeColumns());
  fill(*list, 3);
  // The limit can't fall below the lines already there: asking for 1 with 3 lines gives 3, which
  // makes the list full for the addline that follows.
  EXPECT_EQ(list->setmaxlines(1), 0);
  EXPECT_EQ(list->maxlines(), 3);
  std::int32_t line = 0;
  EXPECT_EQ(list->addline(line), errListBeyondMaxLines);
  EXPECT_EQ(list->linecount(), 3);
  // Unlike addline, setlinecount may pass the limit and takes it along, here from 3 to 5.
  EXPECT_EQ(list->setlinecount(5), 0);
  EXPECT_EQ(list->maxlines(), 5);
  // A limit that is too large is cut to listDefaultMaxLines without an error.
  EXPECT_EQ(list->setmaxlines(2000000000), 0);
  EXPECT_EQ(list->maxlines(), listDefaultMaxLines);
  // With 5 lines the numbers 0 to 6 are accepted, so one past the last line is still valid; 7 and
  // -1 are refused.
  EXPECT_EQ(list->setlineno(0), 0);
  EXPECT_EQ(list->setlineno(6), 0);
  EXPECT_NE(list->setlineno(7), 0);
  EXPECT_NE(list->setlineno(-1), 0);
  // The current line is put on the last one, so that deleting it has to move the current line back
  // to 4.
  list->setlineno(5).ignore();
  EXPECT_EQ(list->deleteline(5), 0);
  EXPECT_EQ(list->currentline(), 4);
  memDelete(list);
}

// Switching the mode on gives an empty list its one line and makes it current. From then on the
// number of lines is fixed, and adding, deleting or setting the count returns listRefused.
TEST(Lists, SingleRowMode) {
  lsttype* list = newList(listVariable, threeColumns());
  list->setlistmode(true);
  EXPECT_EQ(list->linecount(), 1);
  EXPECT_EQ(list->currentline(), 1);
  std::int32_t line = 0;
  EXPECT_EQ(list->addline(line), listRefused);
  EXPECT_EQ(list->deleteline(1), listRefused);
  EXPECT_EQ(list->setlinecount(3), listRefused);
  memDelete(list);
}

TEST(Lists, InsertingAtOneReordersAndWritesInLineOrder) {
  lsttype* list = newList(listVariable, threeColumns());
  fill(*list, 3);
  std::int32_t line = 0;
  shortstr first(255, "first", csNative);
  ASSERT_EQ(list->insertline(1, &first, 0, line), 0);
  EXPECT_EQ(line, 1);
  EXPECT_TRUE(list->reordered());
  EXPECT_EQ(cell(*list, 1, 1), "first");
  EXPECT_EQ(cell(*list, 2, 1), "line 1");
  bytes image = imageOf(*list);
  errnum status = -1;
  lsttype* back = lsttype::makefromdisk(image.data(), static_cast<std::int64_t>(image.size()), status, false);
  ASSERT_EQ(status, 0);
  EXPECT_FALSE(back->reordered());
  EXPECT_EQ(back->linecount(), 4);
  EXPECT_EQ(cell(*back, 1, 1), "first");
  EXPECT_EQ(cell(*back, 4, 1), "line 3");
  memDelete(back);
  memDelete(list);
}

TEST(Lists, SelectionOperations) {
  lsttype* list = newList(listVariable, threeColumns());
  fill(*list, 2);
  list->setlinestate(1, true, 0).ignore();
  list->setlinestate(2, true, 1).ignore();
  list->selectlines(5, 1, 2).ignore();
  list->selectlines(5, 1, 2).ignore();
  EXPECT_TRUE(list->getlinestate(1, 0));
  EXPECT_FALSE(list->getlinestate(1, 1));
  EXPECT_FALSE(list->getlinestate(2, 0));
  EXPECT_TRUE(list->getlinestate(2, 1));
  memDelete(list);
}

TEST(Lists, CellChangeReachesRowDataOnTheNextLoad) {
  lsttype* list = newList(listVariable, threeColumns());
  fill(*list, 2);
  list->loadline(1, true);
  fval n;
  n.setInteger(4242);
  list->setcolumn(2, n);
  EXPECT_EQ(list->columninteger(2), 4242);
  list->loadline(2, false);
  EXPECT_EQ(cell(*list, 1, 2), "4242");
  memDelete(list);
}

// Every kind, through the stored form and back: same lines, same cells, and the same
// image written again.
TEST(Lists, EveryKindThroughTheStoredForm) {
  for (std::int32_t kind : {listFixed, listVariable, listFixedLayout}) {
    SCOPED_TRACE(kind);
    lsttype* list = newList(kind, threeColumns());
    fill(*list, 4);
    list->setlinestate(2, true, 0).ignore();
    list->setlineno(3).ignore();
    bytes image = imageOf(*list);
    ASSERT_GT(image.size(), 32u);
    EXPECT_EQ(image[0], listImageTag);
    EXPECT_EQ(image[1], kind);
    // Starting at -1 proves that the 0 checked below was written by makefromdisk.
    errnum status = -1;
    lsttype* back = lsttype::makefromdisk(image.data(), static_cast<std::int64_t>(image.size()), status, false);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(back->kind(), kind);
    EXPECT_EQ(back->linecount(), 4);
    EXPECT_EQ(back->currentline(), 3);
    EXPECT_TRUE(back->getlinestate(2, 0));
    for (int i = 1; i <= 4; ++i) {
      EXPECT_EQ(cell(*back, i, 1), "line " + std::to_string(i));
      EXPECT_EQ(cell(*back, i, 2), std::to_string(i * 11));
    }
    // Comparing the bytes also covers what is not read above, such as the third column. It shows
    // too that loading lines for reading changes nothing in the image.
    EXPECT_EQ(hex(imageOf(*back)), hex(image));
    memDelete(back);
    memDelete(list);
  }
  // Text lines.
  lsttype* text = newList(listText, nullptr);
  std::int32_t line = 0;
  shortstr a(255, "alpha", csNative), b(255, "beta", csNative);
  ASSERT_EQ(text->insertline(0, &a, 7, line), 0);
  ASSERT_EQ(text->insertline(0, &b, -9, line), 0);
  bytes image = imageOf(*text);
  errnum status = -1;
  lsttype* back = lsttype::makefromdisk(image.data(), static_cast<std::int64_t>(image.size()), status, false);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(back->kind(), listText);
  ASSERT_EQ(back->linecount(), 2);
  const std::uint8_t* d = nullptr;
  std::int32_t n = 0;
  back->linetext(2, d, n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), static_cast<std::size_t>(n)), "beta");
  EXPECT_EQ(back->linevalue(2), -9);
  EXPECT_EQ(back->linevalue(1), 7);
  memDelete(back);
  memDelete(text);
  // A single-row list.
  lsttype* row = newList(listVariable, threeColumns());
  row->setlistmode(true);
  row->loadline(1, true);
  fval v;
  v.setInteger(5);
  row->setcolumn(2, v);
  image = imageOf(*row);
  back = lsttype::makefromdisk(image.data(), static_cast<std::int64_t>(image.size()), status, false);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(back->issinglerow());
  EXPECT_EQ(cell(*back, 1, 2), "5");
  memDelete(back);
  memDelete(row);
}

TEST(Lists, EmptyListImages) {
  errnum e = 0;
  lsttype* bare = memNew<lsttype>(listVariable, e);
  EXPECT_EQ(bare->getdisklen(false), 0);
  memDelete(bare);
  lsttype* columns = newList(listVariable, threeColumns());
  fmtdef* def = columns->definition();
  // With a definition but no lines, the image is the 32-byte header and the definition, nothing
  // more.
  EXPECT_EQ(columns->getdisklen(false), 32 + def->getdisklen());
  memDelete(columns);
}

TEST(Lists, ListsInsideListsThroughTheStoredForm) {
  lsttype* inner = newList(listVariable, threeColumns());
  fill(*inner, 2);
  lsttype* outer = newList(listVariable, makeDefinition({fieldType(ftChar, 0, 10), fieldType(ftList)}));
  std::int32_t line = 0;
  outer->addline(line).ignore();
  outer->loadline(1, true);
  fval v;
  // The value takes the inner list over, so the test does not delete it itself.
  v.setList(inner, true, false);
  outer->setcolumn(2, v);
  outer->loadline(-1, false);
  bytes image = imageOf(*outer);
  errnum status = -1;
  lsttype* back = lsttype::makefromdisk(image.data(), static_cast<std::int64_t>(image.size()), status, false);
  ASSERT_EQ(status, 0);
  back->loadline(1, false);
  fval* cellValue = back->columnvalue(2);
  // The cast below is valid only for a list value, hence the ASSERT on its kind. The list it gives
  // belongs to the cell and is not deleted here.
  ASSERT_EQ(cellValue->kind(), skList);
  lsttype* got = static_cast<lsttype*>(cellValue->heldList());
  EXPECT_EQ(got->linecount(), 2);
  EXPECT_EQ(cell(*got, 2, 1), "line 2");
  memDelete(back);
  memDelete(outer);
}

TEST(Lists, LiveListCellsAreStoredAndCopied) {
  lsttype* outer = newList(listVariable, makeDefinition({fieldType(ftList)}));
  // In this mode a cell keeps the list object itself. The image must still carry the list's lines,
  // a copy of the outer list must get an inner list of its own, and deleting the outer list must
  // delete the inner one.
  outer->setkeepListsLive(true);
  std::int32_t line = 0;
  outer->addline(line).ignore();
  outer->loadline(1, true);
  lsttype* inner = newList(listVariable, threeColumns());
  fill(*inner, 3);
  fval v;
  v.setList(inner, true, false);
  outer->setcolumn(1, v);
  outer->loadline(-1, false);
  EXPECT_TRUE(outer->holdsLivePointers());
  bytes image = imageOf(*outer);
  // Writing the image left the live list in place.
  EXPECT_TRUE(lsttype::isValid(inner));
  errnum status = -1;
  lsttype* back = lsttype::makefromdisk(image.data(), static_cast<std::int64_t>(image.size()), status, false);
  ASSERT_EQ(status, 0);
  back->loadline(1, false);
  ASSERT_EQ(back->columnvalue(1)->kind(), skList);
  EXPECT_EQ(static_cast<lsttype*>(back->columnvalue(1)->heldList())->linecount(), 3);
  errnum e = 0;
  lsttype* copy = memNew<lsttype>(*outer, e);
  copy->loadline(1, false);
  lsttype* copied = static_cast<lsttype*>(copy->columnvalue(1)->heldList());
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, inner);
  EXPECT_EQ(copied->linecount(), 3);
  memDelete(copy);
  memDelete(back);
  memDelete(outer);
  EXPECT_FALSE(lsttype::isValid(inner));
}

// Images that must be refused with status 1 (and an empty list), never read past.
TEST(Lists, MalformedImagesAreRefused) {
  lsttype* list = newList(listFixed, threeColumns());
  fill(*list, 3);
  const bytes fixedImage = imageOf(*list);
  memDelete(list);
  list = newList(listVariable, threeColumns());
  fill(*list, 3);
  const bytes varImage = imageOf(*list);
  memDelete(list);
  // The header fields changed below are big-endian: the definition's end at offset 4, the total
  // length at 8, the line count at 16 and the line section's end at 28.
  const std::uint32_t defEnd = getBE32(varImage.data() + 4);
  struct damage {
    const char* what;
    const bytes* base;
    std::function<void(bytes&)> apply;
  };
  const std::vector<damage> cases = {
      {"kind 0 claiming more lines than it holds", &fixedImage,
       [](bytes& b) { putBE32(getBE32(b.data() + 16) + 1, b.data() + 16); }},
      {"kind out of range", &varImage, [](bytes& b) { b[1] = 9; }},
      {"wrong tag", &varImage, [](bytes& b) { b[0] = 0x80; }},
      {"total beyond the source", &varImage,
       [](bytes& b) { putBE32(static_cast<std::uint32_t>(b.size() + 1), b.data() + 8); }},
      {"line section end before the definition end", &varImage,
       [defEnd](bytes& b) { putBE32(defEnd - 1, b.data() + 28); }},
      {"negative line count", &varImage, [](bytes& b) { putBE32(0xFFFFFFFF, b.data() + 16); }},
      {"row length beyond the section", &varImage,
       [defEnd](bytes& b) { b[defEnd + 4 + 3 + 2] = 0xFF; }},
      {"row without end marker", &varImage,
       [](bytes& b) { b[b.size() - 1] = 0x27; }},
      {"live-list field in a stored row", &varImage,
       [](bytes& b) {
         std::size_t last = b.size() - 1;
         // 0xEE is 7 * 32 + 14, so its top three bits give form 7. Replacing one byte keeps every
         // length right, which leaves the field itself as the only reason to refuse.
         b[last] = 0xEE;  // form 7 header where the end marker was
       }},
      {"too short", &varImage, [](bytes& b) { b.resize(3); }},
  };
  for (const damage& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own copy, so the two good images stay whole for the next one.
    bytes b = *c.base;
    c.apply(b);
    errnum status = 0;
    lsttype* back = lsttype::makefromdisk(b.data(), static_cast<std::int64_t>(b.size()), status, false);
    EXPECT_EQ(status, listMalformed);
    // A refused image still yields a list object, empty, which the caller must delete.
    EXPECT_EQ(back->linecount(), 0);
    memDelete(back);
  }
}

TEST(Lists, ShortHeaderReadsTheLineSectionToTheEnd) {
  lsttype* list = newList(listVariable, threeColumns());
  fill(*list, 2);
  bytes image = imageOf(*list);
  memDelete(list);
  // A header of 28 bytes: no line-section end, which is then the total length.
  bytes shorter(image.begin(), image.begin() + 28);
  const std::uint32_t defLen = getBE32(image.data() + 4) - 32;
  shorter.insert(shorter.end(), image.begin() + 32, image.end());
  putBE16(28, shorter.data() + 2);
  // Dropping 4 header bytes moves the definition's end down by 4: an end of 100 means a definition
  // of 68 bytes and a new end of 96. The total length shrinks likewise.
  putBE32(28 + defLen, shorter.data() + 4);
  putBE32(static_cast<std::uint32_t>(shorter.size()), shorter.data() + 8);
  errnum status = -1;
  lsttype* back = lsttype::makefromdisk(shorter.data(), static_cast<std::int64_t>(shorter.size()), status, false);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(back->linecount(), 2);
  EXPECT_EQ(cell(*back, 2, 1), "line 2");
  memDelete(back);
}

TEST(Lists, RefusedImage) {
  const std::uint8_t image[4] = {0x82, 1, 0, 32};
  errnum status = 0;
  // The last argument is true only here. The status is errDataFileVersion, not listMalformed,
  // although these 4 bytes are far less than the 32-byte header they announce.
  lsttype* back = lsttype::makefromdisk(image, 4, status, true);
  EXPECT_EQ(status, errDataFileVersion);
  memDelete(back);
}

}  // namespace
