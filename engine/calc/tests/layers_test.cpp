// The engine with every layer installed, as the driver's load installs them: each
// layer's services answer what the layers below answer unless the layer replaces the
// answer on purpose. A list image keeps its columns' field references across a write
// and a read, and names resolve through the context layer below the calculation
// layer's notation services.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/base/engineservices.h"
#include "engine/base/memory.h"
#include "engine/calc/calcitemlist.h"
#include "engine/calc/enginefieldlist.h"
#include "engine/calc/tests/calctest.h"
#include "engine/context/tests/contexttest.h"
#include "engine/store/lsthandle.h"
#include "engine/store/lsttype.h"

namespace {

using ctxtest::text;

class everyLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = ctxtest::makeScratch();
    ASSERT_FALSE(folder_.empty());
    ASSERT_FALSE(ctxtest::makeSchoolFile(folder_).empty());
    engine_ = std::make_unique<calctest::engine>();
    ASSERT_NO_FATAL_FAILURE(ctxtest::openSchoolWithGroups(folder_, &library_, file_));
    geheim_.scope.owner = &library_;
    geheim_.setDirect(1, 6);
  }
  void TearDown() override {
    curCloseDataFile(file_);
    engine_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  std::string folder_;
  std::unique_ptr<calctest::engine> engine_;
  tqappfileStd library_{text("SCHOOL")};
  dmfileref* file_ = nullptr;
  fref geheim_;
};

TEST_F(everyLayer, NamesResolveThroughTheLayerBelowTheNotationServices) {
  fref out;
  const shortstr name = text("SCHUELER.GEHEIM");
  ASSERT_TRUE(services().notation->resolveName(geheim_.scope, csAnsi, name.data(), name.length(), out));
  EXPECT_EQ(out.rawGroup(), 1);
  EXPECT_EQ(out.rawNumber(), 6);
  // The calculation layer still answers what it replaces: it makes notation items.
  EXPECT_TRUE(services().notation->newItem() != nullptr);
}

// A column bound to SCHUELER.GEHEIM is bound again when a 0x82 image is read.
TEST_F(everyLayer, AListImageKeepsItsColumnReferences) {
  lsthandle list;
  ASSERT_EQ(list.make(listVariable), 0);
  ASSERT_EQ(list.addvarcolumn(0, &geheim_, 0), 1);
  std::vector<std::uint8_t> image(static_cast<std::size_t>(list.getdisklen()));
  list.todisk(image.data());
  ASSERT_EQ(image[0], listImageTag);
  taskctx* tc = currentTaskContext();
  ASSERT_NE(tc, nullptr);
  const frefscope saved = tc->lastScope;
  tc->lastScope = geheim_.scope;
  errnum status = 0;
  lsttype* back = lsttype::makefromdisk(image.data(), static_cast<std::int64_t>(image.size()), status, false);
  tc->lastScope = saved;
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(status, 0);
  fref bound;
  back->colfref(1, bound);
  EXPECT_EQ(bound.rawGroup(), 1);
  EXPECT_EQ(bound.rawNumber(), 6);
  EXPECT_EQ(back->findcolfref(geheim_, false), 1);
  memDelete(back);
  list.free();
}

// Field specifications expanded over the registry and the data context: a whole class
// gives its fields, a literal name the field it names, a range its fields, a list
// variable its bound columns.
TEST_F(everyLayer, FieldListsExpandOverTheRegistry) {
  auto token = [&](std::int32_t group, std::int16_t number) {
    fref r;
    r.scope = geheim_.scope;
    r.setDirect(group, number);
    std::vector<std::uint8_t> out(32);
    std::int32_t length = 0;
    EXPECT_TRUE(r.toTokens(32, out.data(), length));
    out.resize(static_cast<std::size_t>(length));
    return out;
  };
  auto spec = [](std::uint8_t type, std::vector<std::uint8_t> body) {
    body.insert(body.begin(), type);
    return body;
  };
  auto literal = [](const std::string& name) {
    std::vector<std::uint8_t> out{25, static_cast<std::uint8_t>(name.size())};
    out.insert(out.end(), name.begin(), name.end());
    return out;
  };
  using shape = std::vector<std::pair<std::int32_t, std::int16_t>>;
  std::vector<std::uint8_t> range = token(1, 2);
  const std::vector<std::uint8_t> to = token(1, 4);
  range.insert(range.end(), to.begin(), to.end());
  struct testcase {
    const char* name;
    std::vector<std::uint8_t> data;
    shape expected;
  };
  // A list in #L1 with its first column bound to SCHUELER.NR.
  lsthandle list;
  ASSERT_EQ(list.make(listVariable), 0);
  fref nr = geheim_;
  nr.setDirect(1, 1);
  ASSERT_EQ(list.addvarcolumn(0, &nr, 0), 1);
  fref l1;
  l1.setDirect(100, 231);
  fval held;
  held.setList(list.live(), false, false);
  curPutFieldValue(l1, held);
  for (const testcase& c : {testcase{"whole class", spec(2, token(1, 0)), {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}}},
                            testcase{"qualified name", literal("SCHUELER.NACHNAME"), {{1, 2}}},
                            testcase{"plain name", literal("STUNDEN"), {{2, 2}}},
                            testcase{"range", spec(24, range), {{1, 2}, {1, 3}, {1, 4}}},
                            testcase{"list variable", spec(2, token(100, 231)), {{1, 1}}},
                            testcase{"unknown name", literal("NIRGENDS"), {}}}) {
    std::vector<std::uint8_t> packed;
    ASSERT_EQ(itemList::append(fieldSpecItemKind, c.data.data(), static_cast<std::int32_t>(c.data.size()), packed), 0);
    fieldList out;
    expandFieldList(out, geheim_.scope, packed.data(), static_cast<std::int32_t>(packed.size()), false, false);
    shape got;
    for (std::int32_t n = 1; n <= out.size(); ++n) got.emplace_back(out.at(n).ref.rawGroup(), out.at(n).ref.rawNumber());
    EXPECT_EQ(got, c.expected) << c.name;
  }
  fval empty;
  empty.setTypeEmpty(ftList, 0);
  curPutFieldValue(l1, empty);
  list.free();
}

}  // namespace
