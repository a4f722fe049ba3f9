// Index keys built from a record buffer match those built from the stored image.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/store/crb.h"
#include "engine/store/dmcrbkeys.h"
#include "engine/store/dmrowimage.h"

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
  k.addsegment(1, 1, 40, 20, 0, false, false, false);
  k.addsegment(2, 4, 0, 0, 0, false, false, false);
  k.addsegment(3, 1, 40, 5, 0, false, false, false);
  k.addsegment(-1, 6, 0, 0, 0, false, false, true);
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

}  // namespace
