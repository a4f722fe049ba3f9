// The class cache and the library objects.
//
// The engine keeps class definitions in libraries. In the driver the SQL engine makes
// one library object (tqappfileStd) per session as the container of the data file's
// classes and attaches no library file to it: its close does nothing and only
// temporary classes come from the cache. Most of the library interface belongs to the
// engine's library editor, which the driver does not carry: those operations raise
// the stub error (stubs.h) naming themselves.
//
// The class cache is one process-wide table of loaded class definitions keyed by
// (library, class ident), with reference counts, eviction of the oldest unreferenced
// entry once 30 are held, temporary classes with idents from 0xff00000 upwards, and a
// second index that finds an entry by class name. The entry table and the name index
// are ordered maps (the order of the keys is all the engine relies on); the name index
// is keyed by the name's first 8 bytes, zero-padded, and entries found under a key
// are compared on library, name length and every byte.
//
// Open libraries are chained (libraryList); a library is in the chain while it is
// open. Special owner tokens of the registry (varregistry.h) are never libraries.
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/base/errors.h"
#include "engine/base/memory.h"
#include "engine/base/shortstr.h"

class crb;
class fmtdef;
class fval;
class dmfileref;

// The first temporary class ident.
inline constexpr std::int32_t firstTempIdent = 0xff00000;
// Entries held before the oldest unreferenced one is evicted.
inline constexpr std::size_t classCacheLimit = 30;
// Class kind of a file class; the class-attribute kind of field references.
inline constexpr std::int32_t classKindFile = 21;
inline constexpr std::int32_t classAttributeKind = 0x3fffffff;
// The default century base of a library.
inline constexpr int defaultCenturyBase = 1980;

// The abstract library. Its own operations: the destructor, close and the three class
// operations; every other slot is an operation of the engine's library editor.
class tqappfile {
 public:
  tqappfile() = default;
  tqappfile(const tqappfile&) = delete;
  tqappfile& operator=(const tqappfile&) = delete;
  virtual ~tqappfile() = default;
  virtual void close() = 0;
  virtual void getnam() = 0;
  virtual void getAlwaysprivate() = 0;
  virtual void setAlwaysprivate() = 0;
  virtual void setsem() = 0;
  virtual void clrsem() = 0;
  virtual void muflagchanged() = 0;
  virtual void getmisc() = 0;
  virtual void setmisc() = 0;
  virtual void getuname() = 0;
  virtual void getuinfo() = 0;
  virtual void setuname() = 0;
  virtual void setuinfo() = 0;
  virtual void checkfreeblocks() = 0;
  virtual void getblockcounts() = 0;
  virtual void setblockcount() = 0;
  virtual void isTableWriteable() = 0;
  virtual void find() = 0;
  virtual void next() = 0;
  virtual void nextOfKind() = 0;
  virtual void insert() = 0;
  virtual void deleet() = 0;
  virtual void getappname() = 0;
  virtual void issame() = 0;
  virtual void isvalid() = 0;
  virtual void getname() = 0;
  virtual void setname() = 0;
  virtual void getdesc() = 0;
  virtual void setdesc() = 0;
  virtual void getty() = 0;
  virtual void getfn() = 0;
  virtual void getflag() = 0;
  virtual void setflag() = 0;
  virtual void getinfo() = 0;
  virtual void setinfo() = 0;
  virtual void getsuperclass() = 0;
  virtual void gettvarsfref() = 0;
  virtual void save() = 0;
  virtual void swaphan() = 0;
  virtual void setwh() = 0;
  virtual void clrwh() = 0;
  virtual void clrwhAll() = 0;
  virtual void getwh() = 0;
  virtual void setaltered() = 0;
  virtual void isaltered() = 0;
  virtual void saveall() = 0;
  virtual void isalt() = 0;
  virtual void dupfile() = 0;
  // Class data of `ident` (loaded when absent): 0, 1202 (library closed, ident not
  // temporary) or 1 (not a file class / too small).
  [[nodiscard]] virtual errnum getClass(std::int32_t ident, crb*& data, bool flag) = 0;
  virtual void releaseClass(std::int32_t ident) = 0;
  virtual void forgetClass(std::int32_t ident) = 0;
  virtual void emptySlot() = 0;
  // An entry under a free temporary ident takes data (made by memNew, or null); when
  // the answer is not 0, data is destroyed.
  [[nodiscard]] virtual errnum addTempClass(memPtr<crb> data, std::int32_t& ident,
                                            const struct classRef& first,
                                            const struct classRef& second) = 0;
  virtual bool isTempIdent(std::int32_t ident) const = 0;
  virtual std::int32_t setoneuser() = 0;
  virtual void clearoneuser() = 0;
};

// A reference an entry keeps to another class.
struct classRef {
  tqappfile* library = nullptr;
  std::int32_t ident = 0;
  bool flag = false;
};

// One cache entry.
struct classEntry {
  tqappfile* library = nullptr;
  std::int32_t ident = 0;
  memPtr<crb> data;  // the class data (null: none)
  void* item = nullptr;
  std::int32_t word = 0;
  std::uint32_t sequence = 0;
  std::uint16_t count = 0;
  bool unreferenced = false;
  std::string name;  // set 1
  classRef first;
  classRef second;
};

class classcache {
 public:
  classcache() = default;
  ~classcache();
  classcache(const classcache&) = delete;
  classcache& operator=(const classcache&) = delete;

  // Adds an entry (evicting the oldest unreferenced one at 30 or more). The name is
  // the value's text in set 1; the entry takes data.
  classEntry& add(tqappfile* library, std::int32_t ident, const shortstr& name, memPtr<crb> data);
  classEntry* find(tqappfile* library, std::int32_t ident);
  crb* getData(tqappfile* library, std::int32_t ident);
  static std::string getContent(const classEntry& entry) { return entry.name; }
  // Replaces the name (length 0: none) and moves the entry in the name index.
  void setContent(classEntry& entry, const std::string& name);
  void updateContent(tqappfile* library, std::int32_t ident, const shortstr& name);
  classEntry* findByContent(tqappfile* library, const std::string& name);
  // The entry of the name, accepted with `any`, class flags bit 2, or with choice and
  // bit 1 clear: its ident and its class data's column 1.
  bool lookupClassName(tqappfile* library, const shortstr& name, std::int32_t& ident,
                       std::int32_t& number, bool any, bool choice);
  void forget(tqappfile* library, std::int32_t ident, bool clearReferences);
  void forgetRef(const classRef& ref) { forget(ref.library, ref.ident, false); }
  void forgetLibrary(tqappfile* library);
  void purgeUnreferenced();
  bool hasLoaded(tqappfile* library) const;
  void notifyLibraryClosing(tqappfile* library);
  std::size_t size() const { return entries_.size(); }
  std::uint32_t runningNumber() const { return running_; }

 private:
  using key = std::pair<const tqappfile*, std::int32_t>;
  using nameKey = std::array<std::uint8_t, 8>;
  static nameKey nameKeyOf(const std::string& name);
  void remove(std::map<key, std::unique_ptr<classEntry>>::iterator it);
  void unindexName(classEntry& entry);

  std::map<key, std::unique_ptr<classEntry>> entries_;
  std::multimap<nameKey, classEntry*> names_;
  std::uint32_t running_ = 0;
};

// The process's class cache.
classcache& classCache() noexcept;

// The driver's one concrete library.
class tqappfileStd : public tqappfile {
 public:
  explicit tqappfileStd(const shortstr& name, std::uint32_t ownerKey = 0);
  ~tqappfileStd() override;

  void close() override;
  void getnam() override;
  void getAlwaysprivate() override;
  void setAlwaysprivate() override;
  void setsem() override;
  void clrsem() override;
  void muflagchanged() override;
  void getmisc() override;
  void setmisc() override;
  void getuname() override;
  void getuinfo() override;
  void setuname() override;
  void setuinfo() override;
  void checkfreeblocks() override;
  void getblockcounts() override;
  void setblockcount() override;
  void isTableWriteable() override;
  void find() override;
  void next() override;
  void nextOfKind() override;
  void insert() override;
  void deleet() override;
  void getappname() override;
  void issame() override;
  void isvalid() override;
  void getname() override;
  void setname() override;
  void getdesc() override;
  void setdesc() override;
  void getty() override;
  void getfn() override;
  void getflag() override;
  void setflag() override;
  void getinfo() override;
  void setinfo() override;
  void getsuperclass() override;
  void gettvarsfref() override;
  void save() override;
  void swaphan() override;
  void setwh() override;
  void clrwh() override;
  void clrwhAll() override;
  void getwh() override;
  void setaltered() override;
  void isaltered() override;
  void saveall() override;
  void isalt() override;
  void dupfile() override;
  [[nodiscard]] errnum getClass(std::int32_t ident, crb*& data, bool flag) override;
  void releaseClass(std::int32_t ident) override;
  void forgetClass(std::int32_t ident) override;
  void emptySlot() override {}
  [[nodiscard]] errnum addTempClass(memPtr<crb> data, std::int32_t& ident, const classRef& first,
                                    const classRef& second) override;
  bool isTempIdent(std::int32_t ident) const override { return ident > 0xfefffff; }
  std::int32_t setoneuser() override;
  void clearoneuser() override;
  // Loads a file class: no library file is attached in the driver, so no class can
  // be read: 1 for every ident.
  [[nodiscard]] errnum loadClass(std::int32_t ident, crb*& data, classEntry*& entry, bool flag);
  // The check value of class flags (written and read the same way).
  std::uint32_t flagCheck(std::int32_t ident, std::uint32_t flags) const;

  // Class attributes, read through the channel with a reference whose scope is this
  // library and whose group is the class-attribute kind: attribute 1 is the ident,
  // attribute 2 the class name (from the cache when the class is there), the others
  // the fields of the class-header record.
  void classItemValue(int attribute, fval& out, std::int32_t ident);
  // The same inside a switch to the task's library context (an error of 100 or more
  // left there is shown).
  void readClassValue(int attribute, fval& out);
  // 21 for the ident the channel reports as the library's current one, else 0 (the
  // driver's channel keeps no other class kinds).
  std::int32_t classKind(std::int32_t ident);
  // The ident of the class-header record the channel holds for the library.
  std::int32_t currentClassIdent();
  // Attribute 5, accepted only when attribute 10 holds its check value; else 1.
  std::int32_t classFlags(bool fromCache, std::int32_t ident);

  const shortstr& name() const { return name_; }
  std::uint32_t ownerKey() const { return ownerKey_; }
  dmfileref* dataFile() const { return dataFile_; }
  void setDataFile(dmfileref* file) { dataFile_ = file; }
  bool fieldNamesCase = false;  // field names compare with case
  bool classNamesCase = false;  // class names compare with case
  bool optionFlag = false;      // passed on as a name-matching option
  int centuryBase = 0;          // 0: the default
  bool lbrExtension = false;
  // The library this one links to for its classes (libClassHome); nothing in the
  // driver sets it.
  tqappfileStd* linkedLibrary = nullptr;
  tqappfileStd* nextOpen = nullptr;

 private:
  shortstr name_{255, csAnsi};
  std::uint32_t ownerKey_;
  dmfileref* dataFile_ = nullptr;
  std::uint32_t seed_;
};

// The shared definition of a library's class-header record ("HA1".."HA14", one index
// over 12, 4, 5); a copy (owned by the caller) when asked, else the shared one.
fmtdef* classHeaderDefinition(bool copy);

// The chain of open libraries.
namespace libraryList {
void link(tqappfileStd* library) noexcept;
void unlink(tqappfileStd* library) noexcept;
bool contains(const tqappfile* library) noexcept;
bool isOpenLibrary(const tqappfile* library) noexcept;
tqappfileStd* findByName(const shortstr& name, bool filter, std::uint32_t key);
tqappfileStd* firstLibrary() noexcept;
bool nextLibrary(tqappfileStd*& cursor, bool filter, std::uint32_t key);
// "LIB.CLASS" (separator neither first nor last) or a class of the default library.
bool resolveClassName(const shortstr& text, tqappfileStd* defaultLibrary, std::int32_t& out);
void qualifiedName(tqappfileStd* library, std::int32_t ident, shortstr& out);
void nameOf(const tqappfile* library, shortstr& out);
}  // namespace libraryList

// The library's century base year (1980 when not set).
int libraryCenturyBase(const tqappfile* library);
