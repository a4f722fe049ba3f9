// Small stand-ins for the engine objects that values hold (lists, definitions, record
// buffers, notation items, object instances) and for the services of the later layers,
// so that the value layer can be tested on its own. Each fake counts its live
// instances, which shows when a value freed (or failed to free) what it owned.
//
// The fakes derive from the value layer's own interfaces (engineobjects.h,
// engineservices.h), as the real classes of the later layers do.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/datetime.h"
#include "engine/base/engineobjects.h"
#include "engine/base/engineservices.h"
#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/base/memory.h"
#include "engine/base/params.h"

namespace fakes {

using bytes = std::vector<std::uint8_t>;

inline int& liveCount(int which) {
  static int counts[8] = {};
  return counts[which];
}
enum { cList, cDef, cRow, cItem, cObject };

// Writes a fake's stored form.
inline void copyOut(const bytes& image, std::uint8_t* out) {
  if (!image.empty()) std::memcpy(out, image.data(), image.size());
}

struct fakeList : engineList {
  bytes image{'L'};
  bool held = false;
  bool singleRow = false;
  std::int32_t lines = 0, columns = 0, current = 0;
  fakeList() { ++liveCount(cList); }
  fakeList(const fakeList& o)
      : engineList(), image(o.image), held(false), singleRow(o.singleRow), lines(o.lines),
        columns(o.columns), current(o.current) {
    ++liveCount(cList);
  }
  virtual ~fakeList() { --liveCount(cList); }
  void release() noexcept override { delete this; }
  fakeList* duplicate() override { return new fakeList(*this); }
  bool heldByHandle() const override { return held; }
  std::int32_t diskLength() override { return static_cast<std::int32_t>(image.size()); }
  void toDisk(std::uint8_t* out) override { copyOut(image, out); }
  void setListMode(bool single) override { singleRow = single; }
  std::int32_t lineCount() const override { return lines; }
  std::int32_t columnCount() const override { return columns; }
  void setCurrentLine(std::int32_t line) override { current = line; }
};

struct fakeDef : engineDefinition {
  bytes image{'D', 1};
  int fields = 1;
  fakeDef() { ++liveCount(cDef); }
  fakeDef(const fakeDef& o) : engineDefinition(), image(o.image), fields(o.fields) {
    ++liveCount(cDef);
  }
  virtual ~fakeDef() { --liveCount(cDef); }
  void release() noexcept override { delete this; }
  fakeDef* duplicate() override { return new fakeDef(*this); }
  int fieldCount() const override { return fields; }
  std::int32_t diskLength() override { return static_cast<std::int32_t>(image.size()); }
  void toDisk(std::uint8_t* out) override { copyOut(image, out); }
};

// A record buffer whose stored form (its image) is `image`.
struct fakeRow : engineRow {
  bytes image;
  std::vector<bytes> columns;  // column n at index n - 1
  bool prepared = false;
  fakeRow() { ++liveCount(cRow); }
  fakeRow(const fakeRow& o)
      : engineRow(), image(o.image), columns(o.columns), prepared(o.prepared) {
    ++liveCount(cRow);
  }
  virtual ~fakeRow() { --liveCount(cRow); }
  void release() noexcept override { delete this; }
  fakeRow* duplicate() override { return new fakeRow(*this); }
  std::int32_t diskLength() override { return static_cast<std::int32_t>(image.size()); }
  void toDisk(std::uint8_t* out) override { copyOut(image, out); }
  bool columnBytes(int column, const std::uint8_t*& data, std::int32_t& length) override {
    length = 0;
    data = nullptr;
    if (column < 1 || column > static_cast<int>(columns.size())) return false;
    const bytes& bytesOfColumn = columns[static_cast<std::size_t>(column - 1)];
    data = bytesOfColumn.data();
    length = static_cast<std::int32_t>(bytesOfColumn.size());
    return true;
  }
  void setImage(memblock* block) override {
    memhandle h;
    h.adoptBlock(block);
    image.assign(h.data(), h.data() + h.used());
  }
  void appendImage(const std::uint8_t* data, std::int32_t length) override {
    image.insert(image.end(), data, data + length);
  }
  void prepareImage() override { prepared = true; }
};

// A notation item whose token path is 126, group, number, resolves (4 bytes).
struct fakeItem : tqiItem {
  std::int32_t group = 0;
  std::int16_t number = 0;
  bool resolves = true;
  bool orphan = false;
  bool unbound = false;
  bool chainIntact = true;
  int itemKind = 1;
  fakeList* list = nullptr;  // borrowed, for kind-57 items
  std::int32_t line = 0;
  fakeItem() { ++liveCount(cItem); }
  fakeItem(std::int32_t g, std::int16_t n, bool r) : group(g), number(n), resolves(r) {
    ++liveCount(cItem);
  }
  ~fakeItem() override { --liveCount(cItem); }
  void release() noexcept override { delete this; }
  fakeItem* duplicate() override { return copy(); }
  fakeItem* copy() const {
    auto* d = new fakeItem(group, number, resolves);
    d->orphan = orphan;
    d->unbound = unbound;
    d->itemKind = itemKind;
    d->list = list;
    d->line = line;
    return d;
  }
  int kind() const override { return itemKind; }
  bool isUnbound() const override { return unbound; }
  bool isOrphan() const override { return orphan; }
  bool sameAs(const tqiItem& other) const override {
    const auto& o = static_cast<const fakeItem&>(other);
    return o.group == group && o.number == number;
  }
  bool toTokens(std::uint8_t* out, std::int32_t capacity, std::int32_t& length) const override {
    length = 4;
    if (out == nullptr) return length <= capacity;
    if (capacity < 4) return false;
    out[0] = 126;
    out[1] = static_cast<std::uint8_t>(group);
    out[2] = static_cast<std::uint8_t>(number);
    out[3] = resolves ? 1 : 0;
    return true;
  }
  bool fieldRef(fref& ref, int, int, int) override {
    if (!resolves) return false;
    ref.setDirect(group, number);
    return true;
  }
  dmfile* dataFileOf() const override { return nullptr; }
  bool listOf(engineList*& l, std::int32_t& ln, std::int32_t& column) override {
    l = list;
    ln = line;
    column = 0;
    return list != nullptr;
  }
  engineList* pathList() const override { return list; }
  bool checkUpChain() const override { return chainIntact; }
  tqiItem* buildPath() const override {
    auto* d = copy();
    d->chainIntact = true;
    return d;
  }
};

struct fakeObject : objectinst {
  bytes image{'O', 'B'};
  fakeObject() { ++liveCount(cObject); }
  fakeObject(const fakeObject& o) : objectinst(), image(o.image) { ++liveCount(cObject); }
  ~fakeObject() override { --liveCount(cObject); }
  void release() noexcept override { delete this; }
  fakeObject* duplicate() override { return new fakeObject(*this); }
  std::int32_t diskLength() override { return static_cast<std::int32_t>(image.size()); }
  void toDisk(std::uint8_t* out) override { copyOut(image, out); }
};

// The object factory of the tests: fake lists, definitions and rows. A list image
// starting with 'X' stands for a damaged one.
struct fakeFactory : defaultObjectFactory {
  engineOwned<engineList> newList() override { return engineOwned<engineList>(new fakeList); }
  engineOwned<engineList> listFromDisk(const std::uint8_t* data, std::int32_t length) override {
    if (length >= 1 && data[0] == 'X') raiseError(errBadFormat);  // a damaged image
    auto* l = new fakeList;
    l->image.assign(data, data + length);
    return engineOwned<engineList>(l);
  }
  engineOwned<engineDefinition> newDefinition() override {
    auto* d = new fakeDef;
    d->fields = 0;
    d->image.clear();
    return engineOwned<engineDefinition>(d);
  }
  engineOwned<engineDefinition> definitionFromDisk(const std::uint8_t* data,
                                                   std::int32_t length) override {
    auto* d = new fakeDef;
    d->image.assign(data, data + length);
    return engineOwned<engineDefinition>(d);
  }
  engineOwned<engineRow> newRow(engineDefinition*, std::int32_t, std::int32_t) override {
    return engineOwned<engineRow>(new fakeRow);
  }
};

// The notation services of the tests: fake items whose token path is 126, group,
// number, resolves; object instances from any bytes; temporary item paths written as
// 126, attribute, group, number, 0.
struct fakeNotation : defaultNotationServices {
  engineOwned<tqiItem> newItem() override {
    auto* i = new fakeItem;
    i->unbound = true;
    return engineOwned<tqiItem>(i);
  }
  engineOwned<objectinst> objectFromDisk(const std::uint8_t* data, std::int32_t length) override {
    auto* o = new fakeObject;
    o->image.assign(data, data + length);
    return engineOwned<objectinst>(o);
  }
  engineOwned<tqiItem> decodeTokens(const frefscope&, const std::uint8_t* data,
                                    std::int32_t length, std::int32_t& used) override {
    used = 0;
    if (length < 4 || data[0] != 126) return nullptr;
    used = 4;
    return engineOwned<tqiItem>(new fakeItem(data[1], data[2], data[3] != 0));
  }
  bool refPathTokens(const frefscope&, std::int32_t group, std::int16_t number, int attribute,
                     std::uint8_t* out, std::int32_t capacity, std::int32_t& length) override {
    length = 5;
    if (out == nullptr) return true;
    if (capacity < 5) {
      length = 0;
      return false;
    }
    out[0] = 126;
    out[1] = static_cast<std::uint8_t>(attribute);
    out[2] = static_cast<std::uint8_t>(group);
    out[3] = static_cast<std::uint8_t>(number);
    out[4] = 0;
    return true;
  }
};

// The value environment of the tests: a fixed clock, 15 March 2024, 10:20:30.40.
struct fixedClock : defaultValueEnvironment {
  void currentDateTime(daterec& d) override {
    d.clear();
    d.year = 2024;
    d.month = 3;
    d.day = 15;
    d.hour = 10;
    d.minute = 20;
    d.second = 30;
    d.hundredths = 40;
    d.hasDate = d.hasTime = d.hasSeconds = d.hasHundredths = 1;
  }
};

// Installs the fakes and the fixed clock for one test and puts the services in use
// before back after it; fails the test when an object is left alive. A test that
// changes one more answer derives from the fake it changes and installs its own
// object with a scopedEngineServices of its own.
class ValueTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (int k = 0; k < 8; ++k) liveCount(k) = 0;
    installed_ = std::make_unique<scopedEngineServices>(
        engineServices{&clock_, &factory_, &notation_, &parameters_});
    dateFormatsChanged();
  }
  void TearDown() override {
    absent_.reset();
    installed_.reset();
    dateFormatsChanged();
    for (int k = 0; k < 5; ++k) EXPECT_EQ(liveCount(k), 0) << "objects of fake kind " << k;
  }

  // For the rest of the test the object factory and the notation services answer as
  // they do while their layers are absent (the defaults).
  void withoutLaterLayers() {
    absent_ = std::make_unique<scopedEngineServices>(
        engineServices{nullptr, &noObjects_, &noNotation_, nullptr});
  }

  fixedClock clock_;
  fakeFactory factory_;
  fakeNotation notation_;
  defaultParameterServices parameters_;
  std::unique_ptr<scopedEngineServices> installed_;
  defaultObjectFactory noObjects_;
  defaultNotationServices noNotation_;
  std::unique_ptr<scopedEngineServices> absent_;
};

// The value's bytes as a string.
inline std::string dataOf(fval& v) {
  const std::uint8_t* p;
  std::int32_t n;
  v.charData(p, n);
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

inline std::string textOf(fval& v) {
  shortstr s(255);
  v.toText(s);
  return s.str();
}

inline void setText(fval& v, const std::string& s, std::uint8_t set = csAnsi) {
  v.setChars(set, s.data(), static_cast<std::int32_t>(s.size()), 0);
}

inline daterec makeDate(int y, int m, int d) {
  daterec r;
  r.year = static_cast<std::int16_t>(y);
  r.month = static_cast<std::int8_t>(m);
  r.day = static_cast<std::int8_t>(d);
  r.hasDate = 1;
  return r;
}

inline shortstr compiled(const char* format) {
  shortstr f(compiledFormatCapacity, format, csAnsi);
  dateFormat::compile(f, false);
  return f;
}

}  // namespace fakes
