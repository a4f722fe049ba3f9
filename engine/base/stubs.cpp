// Stubs and replacement bodies; see stubs.h.
#include "engine/base/stubs.h"

#include <algorithm>

#include "engine/base/enginetexts.h"

namespace {

// Every stub of the driver, by class, then the plain functions.
constexpr const char* names[] = {
    "addlogtype::addlogtype",
    "addlogtype::needsrepair",
    "addlogtype::addlog",
    "addlogtype::repairlog",
    "appinst::appinst",
    "appinst::~appinst",
    "appinst::attrib",
    "appinst::canclose",
    "appinst::close",
    "appinst::makefromdisk",
    "appinst::makefrominst",
    "appinst::forceclose",
    "appinst::destruct",
    "appinst::construct",
    "appinst::findField",
    "appinst::getFieldName",
    "ExtList::GetCommandNameFromID",
    "ExtList::ThunkLayer",
    "filefmt::applylinktab",
    "filefmt::check",
    "filefmt::headattrib",
    "filefmt::save",
    "instfmt::applylinktab",
    "instfmt::check",
    "instExtObj::getname",
    "instMVlist::~instMVlist",
    "instMVlist::duplicateList",
    "LOCdata::setCurrLangSortOrder",
    "locptype::getinst",
    "locptype::getivarsinst",
    "locptype::gettvarsinst",
    "objectinst::findExtLib",
    "objectinst::getdisklen",
    "objectinst::make",
    "objectinst::makefromdisk",
    "objectinst::makeduplicate",
    "objectinst::setconstructparm",
    "objectinst::todisk",
    "VelunPalette::rgbfunction",
    "qdebugger::messwindStoppedByKey",
    "SQLGroup::MPXExtcall",
    "smlsttype::smlsttype1",
    "smlsttype::smlsttype2",
    "smlsttype::smlsttype3",
    "smlsttype::~smlsttype",
    "smlsttype::copyback",
    "smlsttype::buildnormal",
    "smlsttype::sm_lstexp",
    "smlsttype::sm_delline",
    "smlsttype::sm_saveoldcontents",
    "smlsttype::sm_inslinedone",
    "smlsttype::sm_makefromdisk",
    "smlsttype::sm_todiskcrb",
    "smlsttype::sm_filterout",
    "smlsttype::smartlineno",
    "smlsttype::reorderhistory",
    "smlsttype::listattrib",
    "smlsttype::rowattrib",
    "superinst::superinst",
    "superinst::~superinst",
    "superinst::attrib",
    "superinst::attrib1",
    "superinst::attrib2",
    "superinst::attrib3",
    "superinst::getsfldno",
    "superinst::procchanged",
    "superinst::methodschanged",
    "superinst::todisk",
    "superinst::getdisklen",
    "tableinst::tableinst",
    "tableinst::attrib",
    "tableinst::getcolumncrb",
    "tableinst::getInstanceInfo",
    "tableinst::setFrefs",
    "tableinst::~tableinst",
    "tqappfile::close",
    "tqappfile::getnam",
    "tqappfile::isTableWriteable",
    "tqappfileStd::setsem",
    "tqappfileStd::clrsem",
    "tqappfileStd::muflagchanged",
    "tqappfileStd::getAlwaysprivate",
    "tqappfileStd::setAlwaysprivate",
    "tqappfileStd::getmisc",
    "tqappfileStd::setmisc",
    "tqappfileStd::getuname",
    "tqappfileStd::getuinfo",
    "tqappfileStd::setuname",
    "tqappfileStd::setuinfo",
    "tqappfileStd::checkfreeblocks",
    "tqappfileStd::isTableWriteable",
    "tqappfileStd::find",
    "tqappfileStd::next",
    "tqappfileStd::insert",
    "tqappfileStd::deleet",
    "tqappfileStd::getappname",
    "tqappfileStd::issame",
    "tqappfileStd::isvalid",
    "tqappfileStd::getname",
    "tqappfileStd::setname",
    "tqappfileStd::getdesc",
    "tqappfileStd::setdesc",
    "tqappfileStd::getty",
    "tqappfileStd::getfn",
    "tqappfileStd::getflag",
    "tqappfileStd::setflag",
    "tqappfileStd::getinfo",
    "tqappfileStd::setinfo",
    "tqappfileStd::getsuperclass",
    "tqappfileStd::gettvarsfref",
    "tqappfileStd::getblockcounts",
    "tqappfileStd::setblockcount",
    "tqappfileStd::save",
    "tqappfileStd::swaphan",
    "tqappfileStd::setwh",
    "tqappfileStd::clrwh",
    "tqappfileStd::setaltered",
    "tqappfileStd::isaltered",
    "tqappfileStd::getwh",
    "tqappfileStd::saveall",
    "tqappfileStd::isalt",
    "tqappfileStd::dupfile",
    "tqappfileStd::setoneuser",
    "tqappfileStd::clearoneuser",
    "tqcEdwc::evparmsGetfvalp",
    "tqcEdwc::evparmsGetfval",
    "tqcEdwc::evparmsPutfval",
    "tqcEdwc::evparmsGetftyp",
    "tqcEdwc::evparmsGetchain",
    "tqcEdwc::evparmsPutchain",
    "tqfld::evalMouseOver",
    "tqfDataFileBrowser::setSlotName",
    "tqfDataFileBrowser::setUniqueLock",
    "tqfDataFileBrowser::deleteSlots",
    "tqfDataFileBrowser::newSlot",
    "tqfDataFileBrowser::fileClassChange",
    "tqfTable::zeroExceptionList",
    "tqfWrfmt::getNotationField",
    "tqiAppfmt::make",
    "tqiAppinst::checkvariable",
    "tqiCustomatt::value1",
    "tqiDatafile::value1",
    "tqiDatafile::makeattitem1",
    "tqiListelem::hascustomatt",
    "tqiListelem::value1",
    "tqiRoot::makeattitem1",
    "tqiRoot::value1",
    "tqiVar::hascustomatt",
    "tqiVar::makegroup",
    "tqiVar::value1",
    "tqtrans::EvalWhereNames",
    "tqtrans::EvalCreateNames",
    "tqtrans::EvalUpdateNames",
    "tqtrans::EvalInsertNames",
    "tqtrans::EvalSelectNames",
    "buttondown",
    "callExtFunction",
    "difFormats",
    "undifFormats",
    "dmrEvalsys",
    "dmrLookup",
    "dmrReportpos",
    "donotify",
    "exp_build_path",
    "modifyRecentLibrariesMenu",
    "wfind",
    "GDIgetRealColor",
    "ixPRIgetPrinterName",
    "ReadDLLHeader",
};

}  // namespace

// Gives raiseStub and stubInDestructor the same wording, whether the message is thrown or only
// recorded. The resource text is loaded first because the name is appended behind it.
void buildStubMessage(std::string_view name, shortstr& out) {
  loadResString(txtStubCall, out);
  // A string_view need not end in a zero byte, so the length goes along with the pointer. The
  // minimum is taken in size_t before the cast, so a huge size cannot become a negative int: a
  // name of 300 bytes is passed as 255. The limit covers the name alone; the text already in out
  // is not subtracted from it.
  out.appendBuffer(name.data(), static_cast<int>(std::min<std::size_t>(name.size(), shortstr::maxCapacity)),
                   csNeutral);
}

// The name is not checked against the names array, so a misspelled one is raised as given.
// raiseMessage must not come back: this function is declared [[noreturn]], and returning from it
// would be undefined behaviour.
void raiseStub(std::string_view name) {
  shortstr text(shortstr::maxCapacity);
  buildStubMessage(name, text);
  raiseMessage(text);
}

// Builds its text here instead of through buildStubMessage, so that a layer that is not installed
// can be told from a real stub. For the operation "a::b" the text ends in " - no engine layer for
// a::b".
void raiseLayerMissing(std::string_view operation) {
  shortstr text(shortstr::maxCapacity);
  loadResString(errUnexpected.code, text);
  text.appendCString(" - no engine layer for ", csNeutral);
  // Same length limit as in buildStubMessage, again applied before the cast to int.
  text.appendBuffer(operation.data(),
                    static_cast<int>(std::min<std::size_t>(operation.size(), shortstr::maxCapacity)),
                    csNeutral);
  raiseMessage(text);
}

// Being noexcept, it would end the program if an exception left it, so the message goes into the
// shared error text and the destructor carries on. Nothing tells the caller at once; the failure
// shows only to code that reads currentErrorText() later.
void stubInDestructor(std::string_view name) noexcept {
  shortstr text(shortstr::maxCapacity);
  buildStubMessage(name, text);
  currentErrorText().assign(text);
}

// Writes to the same place as stubInDestructor, so when several destructors fail in a row the last
// message is the one that stays.
void keepSwallowedError(const VLODBCexception& e) noexcept { currentErrorText().assign(e.message()); }

// The array has no closing null entry, so a loop over it must stop at stubNameCount(). The strings
// are literals and stay valid for the whole run.
const char* const* stubNames() noexcept { return names; }

// Taken from the array itself, so adding or removing a name needs no change here.
std::size_t stubNameCount() noexcept { return std::size(names); }

// Linear search for an exact, case-sensitive match of the full name: "appinst::close" is found,
// while "appinst" and "Appinst::close" are not. An empty name gives false, since no entry is
// empty.
bool isStubName(std::string_view name) noexcept {
  return std::any_of(std::begin(names), std::end(names),
                     [name](const char* n) { return name == n; });
}

// ---------------------------------------------------------------------------------
// Replacement bodies

bool testUserBreak() noexcept { return false; }

// Stays false even after workingMessageOpen, so callers must not take it as proof that their open
// call was made.
bool workingMessageIsOpen() noexcept { return false; }
void workingMessageOpen(int) noexcept {}
void workingMessageProgress(std::int32_t, std::int32_t) noexcept {}
void workingMessageClose() noexcept {}
void workingMessageSetText(int) noexcept {}

// Neither argument is read, so a null override makes no difference. Code that asks has to be able
// to go on with No as the answer.
bool yesNoQuery(errnum, const shortstr*) noexcept { return false; }

// Because out keeps its old contents, callers have to test the result before they use it.
bool libraryDateFormat(int, shortstr&) noexcept { return false; }

// The result is a constant, not the shape set before; saving it and passing it back later is
// harmless, as the argument is ignored.
int setCursorShape(int) noexcept { return 0; }

void notifyError(errnum) noexcept {}

void driverVersionText(shortstr& out) noexcept {
  shortstr version(shortstr::maxCapacity);
  loadResString(txtDriverVersion, version);
  // Positions in a shortstr count from 1, which leaves 0 free to mean that no digit was found.
  int first = 0;
  for (int i = 1; i <= version.length(); ++i)
    if (version.at(i) >= '0' && version.at(i) <= '9') {
      first = i;
      break;
    }
  if (first == 0) {
    // Empties out explicitly, so text from an earlier use does not pass for a version.
    out.assignBuffer(nullptr, 0, csAnsi);
    return;
  }
  // In "Version 1.0" the first digit is at position 9 of 11, so 11 - 9 + 1 = 3 characters are
  // taken: "1.0". Without the + 1 the last character would be lost.
  out.assignSub(version, first, version.length() - first + 1);
  // Only the end needs trimming, since the text now starts with a digit.
  out.trim(false, true);
}

// Looks at a single character, so "1.0" gives 1 and a text such as "12.3" would give 1 as well.
// The digit test keeps the result within 0 to 9.
int driverMajorVersion() noexcept {
  shortstr version(shortstr::maxCapacity);
  driverVersionText(version);
  const std::uint8_t c = version.at(1);
  return (c >= '0' && c <= '9') ? c - '0' : 0;
}

void driverProductText(shortstr& out) noexcept { loadResString(txtDriverProduct, out); }

bool alwaysFalse() noexcept { return false; }
// A null pointer comes back as null; the object is never touched.
void* returnSelf(void* self) noexcept { return self; }
void doNothing() noexcept {}
