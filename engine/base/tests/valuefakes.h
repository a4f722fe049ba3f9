// Small stand-ins for the engine objects that values hold (lists, definitions, record
// buffers, notation items, object instances) and for the hooks of the later layers,
// so that the value layer can be tested on its own. Each fake counts its live
// instances, which shows when a value freed (or failed to free) what it owned.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/datetime.h"
#include "engine/base/engineobjects.h"
#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/base/memory.h"
#include "engine/base/params.h"
#include "engine/base/valuehooks.h"

// The value layer holds record buffers, definitions and lists only as pointers and
// reaches them through engineObjectHooks(); their real classes live in the row layer
// (engine/store), which these tests do not link. The tests give the three classes
// their own minimal bodies here, so that the fakes below can stand in for them.
class crb {
public:
  virtual ~crb() = default;
  virtual void release() noexcept = 0;
  virtual crb* duplicate() const = 0;
  virtual bool columnBytes(int column, const std::uint8_t*& data, std::int32_t& length) const = 0;
  virtual const std::uint8_t* imageData() const = 0;
  virtual std::int32_t imageLength() const = 0;
  virtual void setImage(memblock* block) = 0;
  virtual void appendImage(const std::uint8_t* data, std::int32_t length) = 0;
  virtual void prepare() = 0;
};

class fmtdef {
public:
  virtual ~fmtdef() = default;
  virtual void release() noexcept = 0;
  virtual fmtdef* duplicate() const = 0;
  virtual int fieldCount() const = 0;
  virtual std::int32_t diskLength() const = 0;
  virtual void toDisk(std::uint8_t* out) const = 0;
};

class lsttype {
public:
  virtual ~lsttype() = default;
  virtual void release() noexcept = 0;
  virtual lsttype* duplicate() const = 0;
  virtual bool heldByHandle() const = 0;
  virtual std::int32_t diskLength() const = 0;
  virtual void toDisk(std::uint8_t* out) const = 0;
  virtual void setListMode(bool singleRow) = 0;
  virtual std::int32_t lineCount() const = 0;
  virtual std::int32_t columnCount() const = 0;
  virtual void setCurrentLine(std::int32_t line) = 0;
};

namespace fakes {

using bytes = std::vector<std::uint8_t>;

inline int& liveCount(int which) {
  static int counts[8] = {};
  return counts[which];
}
enum { cList, cDef, cRow, cItem, cObject };

struct fakeList : lsttype {
  bytes image{'L'};
  bool held = false;
  bool singleRow = false;
  std::int32_t lines = 0, columns = 0, current = 0;
  fakeList() { ++liveCount(cList); }
  fakeList(const fakeList& o)
      : lsttype(), image(o.image), held(false), singleRow(o.singleRow), lines(o.lines),
        columns(o.columns), current(o.current) {
    ++liveCount(cList);
  }
  ~fakeList() override { --liveCount(cList); }
  void release() noexcept override { delete this; }
  lsttype* duplicate() const override { return new fakeList(*this); }
  bool heldByHandle() const override { return held; }
  std::int32_t diskLength() const override { return static_cast<std::int32_t>(image.size()); }
  void toDisk(std::uint8_t* out) const override { std::memcpy(out, image.data(), image.size()); }
  void setListMode(bool single) override { singleRow = single; }
  std::int32_t lineCount() const override { return lines; }
  std::int32_t columnCount() const override { return columns; }
  void setCurrentLine(std::int32_t line) override { current = line; }
};

struct fakeDef : fmtdef {
  bytes image{'D', 1};
  int fields = 1;
  fakeDef() { ++liveCount(cDef); }
  fakeDef(const fakeDef& o) : fmtdef(), image(o.image), fields(o.fields) { ++liveCount(cDef); }
  ~fakeDef() override { --liveCount(cDef); }
  void release() noexcept override { delete this; }
  fmtdef* duplicate() const override { return new fakeDef(*this); }
  int fieldCount() const override { return fields; }
  std::int32_t diskLength() const override { return static_cast<std::int32_t>(image.size()); }
  void toDisk(std::uint8_t* out) const override { std::memcpy(out, image.data(), image.size()); }
};

struct fakeRow : crb {
  bytes image;
  std::vector<bytes> columns;  // column n at index n - 1
  bool prepared = false;
  fakeRow() { ++liveCount(cRow); }
  fakeRow(const fakeRow& o) : crb(), image(o.image), columns(o.columns), prepared(o.prepared) {
    ++liveCount(cRow);
  }
  ~fakeRow() override { --liveCount(cRow); }
  void release() noexcept override { delete this; }
  crb* duplicate() const override { return new fakeRow(*this); }
  bool columnBytes(int column, const std::uint8_t*& data, std::int32_t& length) const override {
    length = 0;
    data = nullptr;
    if (column < 1 || column > static_cast<int>(columns.size())) return false;
    data = columns[column - 1].data();
    length = static_cast<std::int32_t>(columns[column - 1].size());
    return true;
  }
  const std::uint8_t* imageData() const override { return image.data(); }
  std::int32_t imageLength() const override { return static_cast<std::int32_t>(image.size()); }
  void setImage(memblock* block) override {
    memhandle h;
    h.adoptBlock(block);
    image.assign(h.data(), h.data() + h.used());
  }
  void appendImage(const std::uint8_t* data, std::int32_t length) override {
    image.insert(image.end(), data, data + length);
  }
  void prepare() override { prepared = true; }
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
  tqiItem* duplicate() const override {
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
  bool listOf(lsttype*& l, std::int32_t& ln, std::int32_t& column) override {
    l = list;
    ln = line;
    column = 0;
    return list != nullptr;
  }
  bool checkUpChain() const override { return chainIntact; }
  tqiItem* buildPath() const override {
    auto* d = static_cast<fakeItem*>(duplicate());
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
  objectinst* duplicate() const override { return new fakeObject(*this); }
  std::int32_t diskLength() const override { return static_cast<std::int32_t>(image.size()); }
  void toDisk(std::uint8_t* out) const override { std::memcpy(out, image.data(), image.size()); }
};

inline lsttype* newList() { return new fakeList; }
inline lsttype* listFromDisk(const std::uint8_t* data, std::int32_t length) {
  if (length >= 1 && data[0] == 'X') raiseError(errBadFormat);  // a damaged image
  auto* l = new fakeList;
  l->image.assign(data, data + length);
  return l;
}
inline fmtdef* newDefinition() {
  auto* d = new fakeDef;
  d->fields = 0;
  d->image.clear();
  return d;
}
inline fmtdef* definitionFromDisk(const std::uint8_t* data, std::int32_t length) {
  auto* d = new fakeDef;
  d->image.assign(data, data + length);
  return d;
}
inline crb* newRow(fmtdef*, std::int32_t, std::int32_t) { return new fakeRow; }
inline tqiItem* newItem() {
  auto* i = new fakeItem;
  i->unbound = true;
  return i;
}
inline objectinst* objectFromDisk(const std::uint8_t* data, std::int32_t length) {
  auto* o = new fakeObject;
  o->image.assign(data, data + length);
  return o;
}
inline tqiItem* decodeTokens(const frefscope&, const std::uint8_t* data, std::int32_t length,
                             std::int32_t& used) {
  used = 0;
  if (length < 4 || data[0] != 126) return nullptr;
  used = 4;
  return new fakeItem(data[1], data[2], data[3] != 0);
}
inline bool refPathTokens(const frefscope&, std::int32_t group, std::int16_t number, int attribute,
                          std::uint8_t* out, std::int32_t capacity, std::int32_t& length) {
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

// A fixed clock: 15 March 2024, 10:20:30.40.
inline void fixedNow(daterec& d) {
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

// Installs the fakes and a fixed clock for one test and puts every hook back after it;
// fails the test when an object is left alive.
class ValueTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (int k = 0; k < 8; ++k) liveCount(k) = 0;
    auto& o = engineObjectHooks();
    o.newList = newList;
    o.listFromDisk = listFromDisk;
    o.newDefinition = newDefinition;
    o.definitionFromDisk = definitionFromDisk;
    o.newRow = newRow;
    o.releaseRow = [](crb* r) { r->release(); };
    o.duplicateRow = [](const crb* r) { return r->duplicate(); };
    o.rowColumnBytes = [](crb* r, int n, const std::uint8_t*& d, std::int32_t& l) {
      return r->columnBytes(n, d, l);
    };
    o.rowImageData = [](const crb* r) { return r->imageData(); };
    o.rowImageLength = [](const crb* r) { return r->imageLength(); };
    o.rowSetImage = [](crb* r, memblock* b) { r->setImage(b); };
    o.rowAppendImage = [](crb* r, const std::uint8_t* d, std::int32_t l) { r->appendImage(d, l); };
    o.rowPrepare = [](crb* r) { r->prepare(); };
    o.releaseDefinition = [](fmtdef* d) { d->release(); };
    o.duplicateDefinition = [](const fmtdef* d) { return d->duplicate(); };
    o.definitionFieldCount = [](const fmtdef* d) { return d->fieldCount(); };
    o.definitionDiskLength = [](const fmtdef* d) { return d->diskLength(); };
    o.definitionToDisk = [](const fmtdef* d, std::uint8_t* out) { d->toDisk(out); };
    o.releaseList = [](lsttype* l) { l->release(); };
    o.duplicateList = [](const lsttype* l) { return l->duplicate(); };
    o.listHeldByHandle = [](const lsttype* l) { return l->heldByHandle(); };
    o.listDiskLength = [](const lsttype* l) { return l->diskLength(); };
    o.listToDisk = [](const lsttype* l, std::uint8_t* out) { l->toDisk(out); };
    o.setListMode = [](lsttype* l, bool single) { l->setListMode(single); };
    o.listLineCount = [](const lsttype* l) { return l->lineCount(); };
    o.listColumnCount = [](const lsttype* l) { return l->columnCount(); };
    o.setListCurrentLine = [](lsttype* l, std::int32_t line) { l->setCurrentLine(line); };
    o.newItem = newItem;
    o.objectFromDisk = objectFromDisk;
    o.decodeTokens = decodeTokens;
    o.refPathTokens = refPathTokens;
    valueHooks().currentDateTime = fixedNow;
    dateFormatsChanged();
  }
  void TearDown() override {
    resetEngineObjectHooks();
    resetValueHooks();
    resetParamHooks();
    dateFormatsChanged();
    for (int k = 0; k < 5; ++k) EXPECT_EQ(liveCount(k), 0) << "objects of fake kind " << k;
  }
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
