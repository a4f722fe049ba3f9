// Index keys built from a record buffer match those built from the stored image.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/store/crb.h"
#include "engine/store/dmcrbkeys.h"
#include "engine/store/dmrowimage.h"
#include "keycases.h"
#include "rowfixtures.h"

namespace {

TEST(CrbKeys, SameKeyAsFromTheImage) {
  rowwriter w(1);
  w.setsysvalue(1, 77);
  w.addtext("M\xFCller");
  w.addinteger(4, -5);
  w.addnull(1);
  const std::vector<std::uint8_t> image = w.finish();
  errnum e = 0;
  crb buffer(e);
  ASSERT_EQ(e, 0);
  ASSERT_EQ(buffer.appendimage(image.data(), static_cast<std::int32_t>(image.size()), false), 0);
  buffer.prepare(true);

  dmkey k;
  k.addsegment(1, 1, 40, 20, 0, {});
  k.addsegment(2, 4, 0, 0, 0, {});
  k.addsegment(3, 1, 40, 5, 0, {});
  k.addsegment(-1, 6, 0, 0, 0, {.nopresence = true});
  k.layoutforindex(false);
  crbkeysource src(buffer);
  std::vector<std::uint8_t> key(static_cast<std::size_t>(k.total()), 0xAA);
  k.build(src, key.data());
  std::vector<std::uint8_t> want(static_cast<std::size_t>(k.total()), 0);
  want[0] = 1;
  const char name[] = "M\xFCller";
  std::memcpy(want.data() + 1, name, 6);
  const auto o2 = static_cast<std::size_t>(k.segment(2).offset);
  want[o2] = 1;
  want[o2 + 1] = 0xFF; want[o2 + 2] = 0xFF; want[o2 + 3] = 0xFF; want[o2 + 4] = 0xFB;
  // Field 3 is null: presence byte 0.
  const auto o4 = static_cast<std::size_t>(k.segment(4).offset);
  want[o4 + 3] = 77;
  EXPECT_EQ(key, want);
}

// The buffer's own key bytes of every stored form, in the segment's code.
TEST(CrbKeys, ColumnKeyOfEveryCodeAndNull) {
  for (const storedKeyCase& c : storedKeyCases()) {
    SCOPED_TRACE(c.what);
    errnum e = 0;
    crb buffer(e);
    ASSERT_EQ(e, 0);
    const bytes image = imageOfField(c.field);
    ASSERT_EQ(buffer.loadimage(image.data(), static_cast<std::int32_t>(image.size())), 0);
    std::uint8_t out[32];
    std::int32_t length = 0;
    buffer.columnkey(1, c.code, true, sizeof out, out, length);
    EXPECT_EQ(hex(bytes(out, out + length)), hex(c.key));
  }
}

// The length is cut to the capacity, presence byte included: a capacity of 0 or 1
// writes nothing past it.
TEST(CrbKeys, ColumnKeyStaysWithinTheCapacity) {
  errnum e = 0;
  crb buffer(e);
  const std::uint8_t image[] = {0x04, 0, 0, 0, 9, 0x71, 0x01, 0x2C, 0x81, 3, 'a', 'b', 'c', 0x44, 0xE0};
  ASSERT_EQ(buffer.loadimage(image, sizeof image), 0);
  struct cut {
    int column;
    int code;
    std::int32_t capacity;
    bytes want;
  } const cuts[] = {
      {1, 4, 0, {}}, {1, 4, 1, {1}}, {1, 4, 3, {1, 0, 0}},
      {2, 1, 0, {}}, {2, 1, 2, {1, 'a'}},
      {3, 4, 0, {}}, {3, 4, 1, {0}},
      {-1, 4, 0, {}}, {-1, 4, 2, {1, 0}},   // a system value
      {-1, 3, 0, {}},                        // a system value through the codec
  };
  for (const cut& c : cuts) {
    SCOPED_TRACE(std::to_string(c.column) + " " + std::to_string(c.code) + " " +
                 std::to_string(c.capacity));
    std::uint8_t out[16];
    std::memset(out, 0xAA, sizeof out);
    std::int32_t length = -1;
    buffer.columnkey(c.column, c.code, true, c.capacity, out, length);
    ASSERT_GE(length, 0);
    EXPECT_EQ(hex(bytes(out, out + length)), hex(c.want));
    EXPECT_EQ(out[length], 0xAA);
  }
}

}  // namespace
