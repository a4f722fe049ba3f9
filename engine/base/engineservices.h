// The services that the value layer (typed values, dates, field references,
// parameter records) asks of the layers built on top of it, and the one object that
// holds their current implementations.
//
// The services are split by who implements them; every member is pure virtual, so a
// layer that derives from an interface and forgets a question does not compile:
//
//   interface            implemented by               answers
//   valueEnvironment     the channel, the libraries   localisation texts, display
//                        and the data contexts        formats, the clock, engine item
//                                                     names, libraries and class
//                                                     scopes, the current scope
//   objectFactory        the data-file layer          new and stored lists,
//                        (engine/store,               definitions and record buffers;
//                        installStoreServices)        the localisation data file
//   notationServices     the calculation layer        notation items and their token
//                                                     paths, names, field types, object
//                                                     instances from bytes; the
//                                                     reference columns and initial
//                                                     values of record buffers
//   parameterServices    the calculation layer        evaluating, freeing, precompiling
//                                                     and printing parameter data
//
// The base gives each interface a default implementation that answers the way the
// driver does while the implementing layer is absent:
//
//   valueEnvironment (defaultValueEnvironment)
//     localisedItem        the built-in texts of the localisation object (string table
//                          texts 700, 701, 709, 710, 782, 783, 380-386, 733-739, 702,
//                          721-732, 718, 719, 780, 781, 712) converted to set 1; an item
//                          without a built-in text raises error 29509
//     displayFormat        the four formats the channel loads at construction (texts
//                          707, 708, 681/680 and 15102)
//     significantDigits    12
//     libraryCenturyBase   0: no application library, so no century base of its own
//     currentDateTime      the local time of the system clock
//     isMonthBeforeDay     false: the day comes first (the settings store of this
//                          system has no short-date setting)
//     item names           no item texts: code -999, empty value text, nothing found
//     libraries            no open libraries, no class answers a task-variable scope
//                          or a superclass, no instance has a superclass instance
//     currentScope         the empty scope (no current data context)
//   objectFactory (defaultObjectFactory)
//     every factory        the missing-layer error naming the operation
//                          (stubs.h raiseLayerMissing): lsttype::lsttype1, lsttype::makefromdisk,
//                          fmtdef::fmtdef, fmtdef::makefromdisk, crb::crb
//     newLocSource         none: the localisation object falls back to its built-in
//                          texts at once
//   notationServices (defaultNotationServices)
//     resolveName          "not found" (no channel, no names)
//     readReference,       false: a reference column reads as empty and is not
//     writeReference       written; no column has an initial value
//     initialValue
//     objectFromDisk       the stub objectinst::makefromdisk: the driver carries
//                          no object instances
//     every other service  the missing-layer error: tqiItem::tqiItem,
//                          notation::decodeTokens, notation::parse,
//                          tqiItem::toTokens, tqiVar::makeForRef,
//                          varRegistry::fieldType
//   parameterServices (defaultParameterServices)
//     freeData             nothing: plain data holds nothing besides its own block
//     every other service  the missing-layer error: evaluateParameter, expandTextParam,
//                          curPrintByKind
//
// Installing: engineServices holds one implementation of each part. A layer installs
// its parts once when the engine starts (installEngineServices; the data-file layer's
// installStoreServices does it for the store), a test installs what it fakes for the
// length of a test (scopedEngineServices). The implementation objects stay their
// installer's: each must outlive its installation, that is, stay alive until it is
// replaced or the services are reset. A layer that changes one answer of a default
// derives from the default implementation; a notation layer that sits on another
// derives from layeredNotationServices, so that what it does not replace keeps the
// answer of the layer below.
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/engineobjects.h"
#include "engine/base/errors.h"
#include "engine/base/memory.h"

class shortstr;
class fval;
class fref;
class memhandle;
class crb;
class locDataSource;
class tqappfile;
class superinst;
struct daterec;
struct frefscope;

// Localisation item numbers the value layer reads (the numbering of the localisation
// object, locdata.h).
inline constexpr int locYes = 7;
inline constexpr int locNo = 8;
inline constexpr int locDayAbbrev1 = 13;    // 13..19: Mon..Sun
inline constexpr int locDayName1 = 20;      // 20..26: Monday..Sunday
inline constexpr int locMonthAbbrev1 = 27;  // 27..38: JAN..DEC
inline constexpr int locMonthName1 = 39;    // 39..50: January..December
inline constexpr int locAm = 51;
inline constexpr int locPm = 52;

// Which of the channel's four display formats.
enum displayFormatKind : int {
  fmtDate = 0,          // date subtypes 0..2
  fmtTime = 1,          // subtype 6
  fmtDateTime = 2,      // subtypes 3..5
  fmtLongDateTime = 3,  // subtype 7
};

// ---------------------------------------------------------------------------------
// (a) The value environment.
class valueEnvironment {
public:

  // Item n as text in set 1, cut to out's capacity. With strip, items 7 and 8 lose
  // their first "&" and are upper-cased. An item number without a text raises.
  virtual void localisedItem(int item, shortstr& out, bool strip) = 0;
  // The uncompiled text of one of the four display formats (displayFormatKind).
  virtual void displayFormat(int which, shortstr& out) = 0;
  // Significant digits of floating numbers turned into text.
  virtual int significantDigits() = 0;
  // The current application library's century-start year; 0 or below: none.
  virtual int libraryCenturyBase() = 0;
  // Today and now, all four part flags set.
  virtual void currentDateTime(daterec& out) = 0;
  // Whether the system's short-date order names the month before the day.
  virtual bool isMonthBeforeDay() = 0;

  // Engine item names (item n is an item of the engine's item table).
  virtual std::int32_t itemCode(int n) = 0;
  virtual void itemValueText(int n, shortstr& out) = 0;
  virtual bool findItemByCode(int low, int high, std::int32_t code, int& n) = 0;
  virtual bool findItemByValueText(int low, int high, const shortstr& text, int& n) = 0;

  // Libraries and class scopes.
  virtual bool isOpenLibrary(const tqappfile* owner) = 0;
  // The task-variable scope of class `ident` of library `owner`; false for none.
  virtual bool classTaskVarsScope(tqappfile* owner, std::int32_t ident, tqappfile*& library,
                                  std::int32_t& scopeIdent) = 0;
  // The superclass of class `ident` of library `owner`; false for none.
  virtual bool classSuperclass(tqappfile* owner, std::int32_t ident, tqappfile*& library,
                               std::int32_t& superIdent) = 0;
  // The superclass instance of an instance record, with its owner and class ident;
  // false when there is none.
  virtual bool instanceSuper(superinst* instance, superinst*& next, tqappfile*& owner,
                             std::int32_t& ident) = 0;

  // The scope of the current task's data context.
  virtual void currentScope(frefscope& out) = 0;

protected:
  // Implementations are never destroyed through the interface (their installer owns
  // them); without a virtual destructor they can live as constant-initialised statics.
  ~valueEnvironment() = default;
};

class defaultValueEnvironment : public valueEnvironment {
public:
  void localisedItem(int item, shortstr& out, bool strip) override;
  void displayFormat(int which, shortstr& out) override;
  int significantDigits() override;
  int libraryCenturyBase() override;
  void currentDateTime(daterec& out) override;
  bool isMonthBeforeDay() override;
  std::int32_t itemCode(int n) override;
  void itemValueText(int n, shortstr& out) override;
  bool findItemByCode(int low, int high, std::int32_t code, int& n) override;
  bool findItemByValueText(int low, int high, const shortstr& text, int& n) override;
  bool isOpenLibrary(const tqappfile* owner) override;
  bool classTaskVarsScope(tqappfile* owner, std::int32_t ident, tqappfile*& library,
                          std::int32_t& scopeIdent) override;
  bool classSuperclass(tqappfile* owner, std::int32_t ident, tqappfile*& library,
                       std::int32_t& superIdent) override;
  bool instanceSuper(superinst* instance, superinst*& next, tqappfile*& owner,
                     std::int32_t& ident) override;
  void currentScope(frefscope& out) override;
};

// ---------------------------------------------------------------------------------
// (b) The object factory.
class objectFactory {
public:

  // A new empty list.
  virtual engineOwned<engineList> newList() = 0;
  // A list rebuilt from its stored image; raises when the image is damaged.
  virtual engineOwned<engineList> listFromDisk(const std::uint8_t* data, std::int32_t length) = 0;
  // A new empty definition.
  virtual engineOwned<engineDefinition> newDefinition() = 0;
  // A definition rebuilt from its stored blob; raises when the blob is damaged.
  virtual engineOwned<engineDefinition> definitionFromDisk(const std::uint8_t* data,
                                                           std::int32_t length) = 0;
  // A new record buffer with an empty image that the caller fills (setImage or
  // appendImage, then prepareImage), for a definition (null: none). The two words
  // are the row's words of the engine and carried as they are.
  virtual engineOwned<engineRow> newRow(engineDefinition* definition, std::int32_t word1,
                                        std::int32_t word2) = 0;
  // The reader of the localisation data file (locdata.h); null when none can be made.
  virtual std::unique_ptr<locDataSource> newLocSource() = 0;

protected:
  ~objectFactory() = default;
};

class defaultObjectFactory : public objectFactory {
public:
  engineOwned<engineList> newList() override;
  engineOwned<engineList> listFromDisk(const std::uint8_t* data, std::int32_t length) override;
  engineOwned<engineDefinition> newDefinition() override;
  engineOwned<engineDefinition> definitionFromDisk(const std::uint8_t* data,
                                                   std::int32_t length) override;
  engineOwned<engineRow> newRow(engineDefinition* definition, std::int32_t word1,
                                std::int32_t word2) override;
  std::unique_ptr<locDataSource> newLocSource() override;
};

// ---------------------------------------------------------------------------------
// (c) Notation services.
class notationServices {
public:

  // A new empty notation item.
  virtual engineOwned<tqiItem> newItem() = 0;
  // An object instance rebuilt from its bytes (null: none).
  virtual engineOwned<objectinst> objectFromDisk(const std::uint8_t* data,
                                                 std::int32_t length) = 0;
  // Reads a notation token path (first byte 126) in a scope; null when it does not
  // decode. `used` gets the number of bytes read.
  virtual engineOwned<tqiItem> decodeTokens(const frefscope& scope, const std::uint8_t* data,
                                            std::int32_t length, std::int32_t& used) = 0;
  // Parses notation text into an item: 0 and the item, or an error number. `stop` is
  // where parsing stopped.
  virtual errnum parseNotation(const frefscope& scope, std::uint8_t charset,
                               const std::uint8_t* text, std::int32_t length,
                               engineOwned<tqiItem>& item, std::int32_t& stop) = 0;
  // Resolves a name (a variable or a qualified field) in a scope; false when unknown.
  virtual bool resolveName(const frefscope& scope, std::uint8_t charset,
                           const std::uint8_t* text, std::int32_t length, fref& out) = 0;
  // Writes the token path of a temporary item chain: a root item, an attribute item
  // (79 task variables, 77 superclass) and a variable item for (group, number). With
  // out null only the length is measured.
  virtual bool refPathTokens(const frefscope& scope, std::int32_t group, std::int16_t number,
                             int attribute, std::uint8_t* out, std::int32_t capacity,
                             std::int32_t& length) = 0;
  // A temporary variable item for a group and number.
  virtual engineOwned<tqiItem> varItemForRef(const fref& ref) = 0;
  // The type of the referenced field or variable; false when unknown.
  virtual bool fieldType(const fref& ref, std::int32_t& type, std::uint8_t& subtype) = 0;

  // Record buffers (crb, engine/store) ask these of their columns:
  // reads the field that a reference column (type 32/33) names; false when the
  // reference does not resolve;
  virtual bool readReference(crb& row, int column, fval& out) = 0;
  // sets the field that a reference column names; false when it does not resolve;
  virtual bool writeReference(crb& row, int column, fval& value) = 0;
  // computes a column's initial value (column 8 of its field row); false for none.
  virtual bool initialValue(crb& row, int column, fval& out) = 0;

protected:
  ~notationServices() = default;
};

class defaultNotationServices : public notationServices {
public:
  engineOwned<tqiItem> newItem() override;
  engineOwned<objectinst> objectFromDisk(const std::uint8_t* data, std::int32_t length) override;
  engineOwned<tqiItem> decodeTokens(const frefscope& scope, const std::uint8_t* data,
                                    std::int32_t length, std::int32_t& used) override;
  errnum parseNotation(const frefscope& scope, std::uint8_t charset, const std::uint8_t* text,
                       std::int32_t length, engineOwned<tqiItem>& item,
                       std::int32_t& stop) override;
  bool resolveName(const frefscope& scope, std::uint8_t charset, const std::uint8_t* text,
                   std::int32_t length, fref& out) override;
  bool refPathTokens(const frefscope& scope, std::int32_t group, std::int16_t number,
                     int attribute, std::uint8_t* out, std::int32_t capacity,
                     std::int32_t& length) override;
  engineOwned<tqiItem> varItemForRef(const fref& ref) override;
  bool fieldType(const fref& ref, std::int32_t& type, std::uint8_t& subtype) override;
  bool readReference(crb& row, int column, fval& out) override;
  bool writeReference(crb& row, int column, fval& value) override;
  bool initialValue(crb& row, int column, fval& out) override;
};

// Notation services of a layer that sits on the services installed before it: every
// service the layer does not replace answers what the layer below answered, so that a
// layer installed later never loses an answer of an earlier one by accident. The layer
// derives from this class, overrides what it replaces on purpose, and installs itself
// with installLayer (uninstallLayer puts the layer below back).
class layeredNotationServices : public notationServices {
public:
  engineOwned<tqiItem> newItem() override;
  engineOwned<objectinst> objectFromDisk(const std::uint8_t* data, std::int32_t length) override;
  engineOwned<tqiItem> decodeTokens(const frefscope& scope, const std::uint8_t* data,
                                    std::int32_t length, std::int32_t& used) override;
  errnum parseNotation(const frefscope& scope, std::uint8_t charset, const std::uint8_t* text,
                       std::int32_t length, engineOwned<tqiItem>& item,
                       std::int32_t& stop) override;
  bool resolveName(const frefscope& scope, std::uint8_t charset, const std::uint8_t* text,
                   std::int32_t length, fref& out) override;
  bool refPathTokens(const frefscope& scope, std::int32_t group, std::int16_t number,
                     int attribute, std::uint8_t* out, std::int32_t capacity,
                     std::int32_t& length) override;
  engineOwned<tqiItem> varItemForRef(const fref& ref) override;
  bool fieldType(const fref& ref, std::int32_t& type, std::uint8_t& subtype) override;
  bool readReference(crb& row, int column, fval& out) override;
  bool writeReference(crb& row, int column, fval& value) override;
  bool initialValue(crb& row, int column, fval& out) override;

  // Installs this layer on top of the notation services in use; nothing when it is
  // installed already.
  void installLayer() noexcept;
  // Takes this layer out: the layer below is back in use, or, when a later layer sits
  // on this one, that layer sits on the layer below.
  void uninstallLayer() noexcept;
  // The services this layer answers through when it does not replace an answer.
  notationServices& below() const noexcept;

protected:
  ~layeredNotationServices() = default;

private:
  notationServices* below_ = nullptr;
};

// ---------------------------------------------------------------------------------
// (d) Parameter services (parameter records, params.h).
class parameterServices {
public:

  // The value of (kind, data, length, word, value) in an evaluation context.
  virtual void evaluate(void* context, int kind, const std::uint8_t* data, std::int32_t length,
                        std::int32_t word, std::int16_t value, fval& out) = 0;
  // Frees what the data of a kind holds besides its own block.
  virtual void freeData(std::uint8_t* data, int kind, std::int32_t length) noexcept = 0;
  // The precompiled form of the data: a new block from memAlloc, with kind and
  // length updated; null when the data stays as it is.
  virtual memPtr<std::uint8_t> precompile(void* listCells, int& kind, const std::uint8_t* data,
                                   std::int32_t& length) = 0;
  // The data printed as text into a handle (set 2).
  virtual void printByKind(const frefscope& scope, int kind, const std::uint8_t* data,
                           std::int32_t length, memhandle& out) = 0;
  // The parameter text (of set `charset`) compiled into its tokenised form: 0, or an
  // error number with the start and end of the text in error (out then empty).
  virtual errnum compile(const frefscope& scope, int kind, const std::uint8_t* text,
                         std::int32_t length, std::uint8_t charset,
                         std::vector<std::uint8_t>& out, std::int32_t& errorStart,
                         std::int32_t& errorEnd) = 0;

protected:
  ~parameterServices() = default;
};

class defaultParameterServices : public parameterServices {
public:
  void evaluate(void* context, int kind, const std::uint8_t* data, std::int32_t length,
                std::int32_t word, std::int16_t value, fval& out) override;
  void freeData(std::uint8_t* data, int kind, std::int32_t length) noexcept override;
  memPtr<std::uint8_t> precompile(void* listCells, int& kind, const std::uint8_t* data,
                                  std::int32_t& length) override;
  void printByKind(const frefscope& scope, int kind, const std::uint8_t* data,
                   std::int32_t length, memhandle& out) override;
  errnum compile(const frefscope& scope, int kind, const std::uint8_t* text, std::int32_t length,
                 std::uint8_t charset, std::vector<std::uint8_t>& out, std::int32_t& errorStart,
                 std::int32_t& errorEnd) override;
};

// ---------------------------------------------------------------------------------
// The current implementations.

struct engineServices {
  valueEnvironment* values = nullptr;
  objectFactory* objects = nullptr;
  notationServices* notation = nullptr;
  parameterServices* parameters = nullptr;
};

// The implementations in use; every member is set (the defaults until a layer
// installs its own).
const engineServices& services() noexcept;

// Installs the parts that `parts` sets (null members leave their part as it is) and
// answers the parts installed before, so that the caller can put them back. The
// objects stay the caller's and must outlive their installation.
engineServices installEngineServices(const engineServices& parts) noexcept;

// Every part back to the base's defaults.
void resetEngineServices() noexcept;

// Installs parts for the guard's life and puts back what was installed before.
class scopedEngineServices {
public:
  explicit scopedEngineServices(const engineServices& parts) noexcept
      : previous_(installEngineServices(parts)) {}
  ~scopedEngineServices() { installEngineServices(previous_); }
  scopedEngineServices(const scopedEngineServices&) = delete;
  scopedEngineServices& operator=(const scopedEngineServices&) = delete;

private:
  engineServices previous_;
};
