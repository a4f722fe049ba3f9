// The services of the later layers and their defaults; see engineservices.h.
#include "engine/base/engineservices.h"

#include <ctime>

#include "engine/base/datetime.h"
#include "engine/base/enginetexts.h"
#include "engine/base/fref.h"
#include "engine/base/locdata.h"
#include "engine/base/shortstr.h"
#include "engine/base/stubs.h"

namespace {

// Built-in texts of the localisation items while no localisation data is loaded.
int builtinTextOf(int item) {
  // Gives the string-table id of an item's built-in text. Zero means there is none, and
  // localisedItem turns that into an error. Items 3 to 5 and 27 to 38 also end in zero here,
  // because localisedItem cuts those out of packed strings before it asks this function.
  if (item == locYes) return txtYes;
  if (item == locNo) return txtNo;
  if (item == 9) return txtOk;
  if (item == 10) return txtCancel;
  if (item == 11) return 782;  // "True"
  if (item == 12) return 783;  // "False"
  // Consecutive items map to consecutive text ids, so both ranges must keep the same order. Item
  // 15, the third day, gives 380 + 2 = 382, and item 19 gives 386.
  if (item >= locDayAbbrev1 && item <= 19) return 380 + (item - locDayAbbrev1);
  if (item >= locDayName1 && item <= 26) return 733 + (item - locDayName1);
  // Item 39 gives 721 and item 50 gives 721 + 11 = 732. The upper bound keeps items 51 and 52 for
  // the checks below.
  if (item >= locMonthName1 && item <= 50) return 721 + (item - locMonthName1);
  if (item == locAm) return txtAm;
  if (item == locPm) return txtPm;
  if (item == 53) return 780;  // "On"
  if (item == 54) return 781;  // "Off"
  return 0;
}

// The four defaults hold no state and are constant-initialised, so code that runs during the
// static initialisation of another source file can already use them.
constinit defaultValueEnvironment defaultValues;
constinit defaultObjectFactory defaultObjects;
constinit defaultNotationServices defaultNotation;
constinit defaultParameterServices defaultParameters;

// Must stay constexpr, because the constinit initialiser of installed below calls it.
constexpr engineServices defaults() noexcept {
  return engineServices{&defaultValues, &defaultObjects, &defaultNotation, &defaultParameters};
}

// The one shared record behind services(). None of its members is ever null: it starts with the
// defaults, and installEngineServices skips null parts.
constinit engineServices installed = defaults();

}  // namespace

// ---------------------------------------------------------------------------------
// Installing

const engineServices& services() noexcept { return installed; }

// Merges the parts into the installed set and returns a copy of the full set from before. As that
// copy has no null member, installing it again puts back all four parts, including any that others
// changed in between. Nested installations therefore have to be undone in reverse order.
engineServices installEngineServices(const engineServices& parts) noexcept {
  const engineServices previous = installed;
  if (parts.values != nullptr) installed.values = parts.values;
  if (parts.objects != nullptr) installed.objects = parts.objects;
  if (parts.notation != nullptr) installed.notation = parts.notation;
  if (parts.parameters != nullptr) installed.parameters = parts.parameters;
  return previous;
}

// Replaces the four pointers only. Layered notation services that were in use are not told and
// keep their own link to the layer below.
void resetEngineServices() noexcept { installed = defaults(); }

// ---------------------------------------------------------------------------------
// The value environment while its layers are absent

void defaultValueEnvironment::localisedItem(int item, shortstr& out, bool strip) {
  // The text is built in a local string of full capacity, so stripping and conversion see all of
  // it before out can cut it. An error raised on the way leaves out as it was.
  shortstr text(255);
  if (item >= locMonthAbbrev1 && item <= 38) {
    shortstr months(255);
    loadResString(txtMonthAbbreviations, months);
    // All month abbreviations sit in one string, three characters each, with positions counted
    // from 1. Item 29 starts at (29 - 27) * 3 + 1 = 7 and takes characters 7 to 9; item 38 takes
    // 34 to 36.
    text.assignSub(months, (item - locMonthAbbrev1) * 3 + 1, 3);
  } else if (item >= 3 && item <= 5) {
    shortstr separators(255);
    loadResString(txtSeparators, separators);
    // The separators are single characters of one string: item 3 is character 1 and item 5 is
    // character 3.
    text.assignSub(separators, item - 2, 1);
  } else {
    const int id = builtinTextOf(item);
    if (id == 0) raiseError(errLocFieldNumber);
    loadResString(id, text);
  }
  // Only the yes and no texts are stripped; for other items the flag has no effect. Just the first
  // ampersand goes, and a text without one is still upper-cased.
  if (strip && (item == locYes || item == locNo)) {
    const int amp = text.findChar('&', csAnsi);
    if (amp > 0) text.remove(amp, 1);
    text.toUpper();
  }
  text.convertCharset(csNative);
  out.assign(text);
}

void defaultValueEnvironment::displayFormat(int which, shortstr& out) {
  // The month order is asked of the installed environment, which may answer it
  // differently from this one.
  shortstr text(255);
  switch (which) {
    case fmtDate:
      loadResStringCs(txtDateFormat, text, csNative);
      // An empty format text means the order of day and month decides, so the table entry wins
      // whenever it has content.
      if (text.empty())
        text.assignCString(services().values->isMonthBeforeDay() ? "m D Y" : "D m Y", csNeutral);
      break;
    case fmtTime:
      loadResStringCs(txtTimeFormat, text, csNative);
      break;
    case fmtDateTime:
      // Text 681 is used when the month comes first, 680 when the day does.
      loadResStringCs(services().values->isMonthBeforeDay() ? 681 : 680, text, csNative);
      break;
    // Takes fmtLongDateTime and also any number outside the enumeration, so an unknown kind gets
    // the long format and no error.
    default:
      loadResString(txtLongDateTimeFormat, text);
      break;
  }
  out.assign(text);
}

int defaultValueEnvironment::significantDigits() { return 12; }

int defaultValueEnvironment::libraryCenturyBase() { return 0; }

void defaultValueEnvironment::currentDateTime(daterec& out) {
  out.clear();
  timespec ts{};
  // A single clock reading supplies both the seconds and the hundredths, so the two cannot fall on
  // different sides of a second change.
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &tm);
  // The C library counts years from 1900 and months from 0, so a tm_year of 125 becomes 2025 and a
  // tm_mon of 0 becomes month 1.
  out.year = static_cast<std::int16_t>(tm.tm_year + 1900);
  out.month = static_cast<std::int8_t>(tm.tm_mon + 1);
  out.day = static_cast<std::int8_t>(tm.tm_mday);
  out.hour = static_cast<std::int8_t>(tm.tm_hour);
  out.minute = static_cast<std::int8_t>(tm.tm_min);
  // tm_sec may be 60 in a leap second; it is held at 59 so the record stays within 0 to 59.
  out.second = static_cast<std::int8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  // Ten million nanoseconds make one hundredth. The division cuts off: 987654321 gives 98, and the
  // highest result is 99.
  out.hundredths = static_cast<std::int8_t>(ts.tv_nsec / 10000000);
  out.hasDate = out.hasTime = out.hasSeconds = out.hasHundredths = 1;
}

bool defaultValueEnvironment::isMonthBeforeDay() { return false; }

std::int32_t defaultValueEnvironment::itemCode(int) { return -999; }

void defaultValueEnvironment::itemValueText(int, shortstr& out) { out.setLength(0); }

// A failed search also sets n to 0, so a caller does not go on with an old item number.
bool defaultValueEnvironment::findItemByCode(int, int, std::int32_t, int& n) {
  n = 0;
  return false;
}

bool defaultValueEnvironment::findItemByValueText(int, int, const shortstr&, int& n) {
  n = 0;
  return false;
}

bool defaultValueEnvironment::isOpenLibrary(const tqappfile*) { return false; }

// The outputs are cleared along with the false answer, so no stale library or ident is left
// behind. classSuperclass and instanceSuper do the same.
bool defaultValueEnvironment::classTaskVarsScope(tqappfile*, std::int32_t, tqappfile*& library,
                                                 std::int32_t& scopeIdent) {
  library = nullptr;
  scopeIdent = 0;
  return false;
}

bool defaultValueEnvironment::classSuperclass(tqappfile*, std::int32_t, tqappfile*& library,
                                              std::int32_t& superIdent) {
  library = nullptr;
  superIdent = 0;
  return false;
}

bool defaultValueEnvironment::instanceSuper(superinst*, superinst*& next, tqappfile*& owner,
                                            std::int32_t& ident) {
  next = nullptr;
  owner = nullptr;
  ident = 0;
  return false;
}

void defaultValueEnvironment::currentScope(frefscope& out) { out = frefscope(); }

// ---------------------------------------------------------------------------------
// Factories while the data-file layer is absent

engineOwned<engineList> defaultObjectFactory::newList() { raiseLayerMissing("lsttype::lsttype1"); }

engineOwned<engineList> defaultObjectFactory::listFromDisk(const std::uint8_t*, std::int32_t) {
  raiseLayerMissing("lsttype::makefromdisk");
}

engineOwned<engineDefinition> defaultObjectFactory::newDefinition() {
  raiseLayerMissing("fmtdef::fmtdef");
}

engineOwned<engineDefinition> defaultObjectFactory::definitionFromDisk(const std::uint8_t*,
                                                                       std::int32_t) {
  raiseLayerMissing("fmtdef::makefromdisk");
}

engineOwned<engineRow> defaultObjectFactory::newRow(engineDefinition*, std::int32_t,
                                                    std::int32_t) {
  raiseLayerMissing("crb::crb");
}

// The one factory here that answers instead of raising: null is a permitted result that tells the
// caller no reader exists.
std::unique_ptr<locDataSource> defaultObjectFactory::newLocSource() { return nullptr; }

// ---------------------------------------------------------------------------------
// Notation services while the calculation layer is absent

engineOwned<tqiItem> defaultNotationServices::newItem() { raiseLayerMissing("tqiItem::tqiItem"); }

engineOwned<objectinst> defaultNotationServices::objectFromDisk(const std::uint8_t*,
                                                                std::int32_t) {
  raiseStub("objectinst::makefromdisk");
}

engineOwned<tqiItem> defaultNotationServices::decodeTokens(const frefscope&, const std::uint8_t*,
                                                           std::int32_t, std::int32_t&) {
  raiseLayerMissing("notation::decodeTokens");
}

// Raises instead of returning an error number, because a returned number would mean that the text
// itself failed to parse.
errnum defaultNotationServices::parseNotation(const frefscope&, std::uint8_t,
                                              const std::uint8_t*, std::int32_t,
                                              engineOwned<tqiItem>&, std::int32_t&) {
  raiseLayerMissing("notation::parse");
}

// Leaves out untouched, so callers must check the result before they read it.
bool defaultNotationServices::resolveName(const frefscope&, std::uint8_t, const std::uint8_t*,
                                          std::int32_t, fref&) {
  return false;
}

bool defaultNotationServices::refPathTokens(const frefscope&, std::int32_t, std::int16_t, int,
                                            std::uint8_t*, std::int32_t, std::int32_t&) {
  raiseLayerMissing("tqiItem::toTokens");
}

engineOwned<tqiItem> defaultNotationServices::varItemForRef(const fref&) {
  raiseLayerMissing("tqiVar::makeForRef");
}

// Raises, since false would claim that the field was looked up and is unknown.
bool defaultNotationServices::fieldType(const fref&, std::int32_t&, std::uint8_t&) {
  raiseLayerMissing("varRegistry::fieldType");
}

bool defaultNotationServices::readReference(crb&, int, fval&) { return false; }

bool defaultNotationServices::writeReference(crb&, int, fval&) { return false; }

bool defaultNotationServices::initialValue(crb&, int, fval&) { return false; }

// ---------------------------------------------------------------------------------
// Notation services of a layer on top of another

notationServices& layeredNotationServices::below() const noexcept {
  // A layer that is not installed has no link and answers through the defaults, so forwarding
  // always has a target.
  return below_ != nullptr ? *below_ : static_cast<notationServices&>(defaultNotation);
}

void layeredNotationServices::installLayer() noexcept {
  // Without this check a second call in a row would make the layer its own lower layer, and every
  // forwarded call would recurse without end.
  if (installed.notation == this) return;
  // The link must be saved before the next line overwrites the installed pointer.
  below_ = installed.notation;
  installed.notation = this;
}

// Unlinks this layer from the chain. With A, B and C installed in that order, removing B finds C
// on top, sees that C sits on B, and links C to A. The walk stops at the first service that is not
// layered, so a layer outside the chain changes nothing there.
void layeredNotationServices::uninstallLayer() noexcept {
  if (installed.notation == this) {
    // Goes through below() because the raw link may be null, and the installed pointer must not
    // become null.
    installed.notation = &below();
  } else {
    // A layer installed later stays in use: it now sits on what this one sat on.
    for (auto* layer = dynamic_cast<layeredNotationServices*>(installed.notation);
         layer != nullptr; layer = dynamic_cast<layeredNotationServices*>(layer->below_)) {
      if (layer->below_ == this) {
        layer->below_ = below_;
        break;
      }
    }
  }
  // Cleared last, since both branches above still need the link. From here on the object answers
  // through the defaults.
  below_ = nullptr;
}

// This and the following members forward unchanged. The layer below is looked up on each call, so
// a relinked chain takes effect at once.
engineOwned<tqiItem> layeredNotationServices::newItem() { return below().newItem(); }

engineOwned<objectinst> layeredNotationServices::objectFromDisk(const std::uint8_t* data,
                                                                std::int32_t length) {
  return below().objectFromDisk(data, length);
}

engineOwned<tqiItem> layeredNotationServices::decodeTokens(const frefscope& scope,
                                                           const std::uint8_t* data,
                                                           std::int32_t length,
                                                           std::int32_t& used) {
  return below().decodeTokens(scope, data, length, used);
}

errnum layeredNotationServices::parseNotation(const frefscope& scope, std::uint8_t charset,
                                              const std::uint8_t* text, std::int32_t length,
                                              engineOwned<tqiItem>& item, std::int32_t& stop) {
  return below().parseNotation(scope, charset, text, length, item, stop);
}

bool layeredNotationServices::resolveName(const frefscope& scope, std::uint8_t charset,
                                          const std::uint8_t* text, std::int32_t length,
                                          fref& out) {
  return below().resolveName(scope, charset, text, length, out);
}

bool layeredNotationServices::refPathTokens(const frefscope& scope, std::int32_t group,
                                            std::int16_t number, int attribute,
                                            std::uint8_t* out, std::int32_t capacity,
                                            std::int32_t& length) {
  return below().refPathTokens(scope, group, number, attribute, out, capacity, length);
}

engineOwned<tqiItem> layeredNotationServices::varItemForRef(const fref& ref) {
  return below().varItemForRef(ref);
}

bool layeredNotationServices::fieldType(const fref& ref, std::int32_t& type,
                                        std::uint8_t& subtype) {
  return below().fieldType(ref, type, subtype);
}

bool layeredNotationServices::readReference(crb& row, int column, fval& out) {
  return below().readReference(row, column, out);
}

bool layeredNotationServices::writeReference(crb& row, int column, fval& value) {
  return below().writeReference(row, column, value);
}

bool layeredNotationServices::initialValue(crb& row, int column, fval& out) {
  return below().initialValue(row, column, out);
}

// ---------------------------------------------------------------------------------
// Parameter services while the calculation layer is absent

void defaultParameterServices::evaluate(void*, int, const std::uint8_t*, std::int32_t,
                                        std::int32_t, std::int16_t, fval&) {
  raiseLayerMissing("evaluateParameter");
}

// Does nothing instead of raising: it is noexcept, so an exception leaving it would end the
// program.
void defaultParameterServices::freeData(std::uint8_t*, int, std::int32_t) noexcept {}

// Raises, because null would tell the caller that the data needs no precompiling.
memPtr<std::uint8_t> defaultParameterServices::precompile(void*, int&, const std::uint8_t*,
                                                          std::int32_t&) {
  raiseLayerMissing("expandTextParam");
}

void defaultParameterServices::printByKind(const frefscope&, int, const std::uint8_t*,
                                           std::int32_t, memhandle&) {
  raiseLayerMissing("curPrintByKind");
}

// Raises before out or the error positions are written; an error number would blame the parameter
// text.
errnum defaultParameterServices::compile(const frefscope&, int, const std::uint8_t*,
                                         std::int32_t, std::uint8_t, std::vector<std::uint8_t>&,
                                         std::int32_t&, std::int32_t&) {
  raiseLayerMissing("curCompileParam");
}
