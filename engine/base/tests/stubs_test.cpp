// Stubs of absent engine functions and the replacement bodies.
#include "engine/base/stubs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Written out here and not taken from the engine, so a change of the wording shows up as a
// failure. It is 44 characters long, which matters where the message is cut.
const std::string stubPrefix = "VELUN ODBC Driver - unexpected call to stub ";

// Gives the message of the exception raised for a name. If raiseStub returned normally the
// fallback text comes back, which matches no expected message. An exception of another type is not
// caught here and fails the calling test.
std::string raisedBy(std::string_view name) {
  try {
    raiseStub(name);
  } catch (const VLODBCexception& e) {
    return e.message().str();
  }
  return "(nothing raised)";
}

TEST(Stubs, RaiseTheStubTextWithTheirName) {
  for (const char* name : {"smlsttype::sm_delline", "tqtrans::EvalSelectNames", "appinst::~appinst",
                           "exp_build_path", "ReadDLLHeader"}) {
    EXPECT_EQ(raisedBy(name), stubPrefix + name);
  }
}

TEST(Stubs, MessageIsSetTwoAndCutTo255) {
  shortstr out(255);
  // buildStubMessage makes the text without raising, so the set and the wording can be checked
  // apart from the exception.
  buildStubMessage("tqiVar::makegroup", out);
  EXPECT_EQ(out.charset(), csAnsi);
  EXPECT_EQ(out.str(), stubPrefix + "tqiVar::makegroup");
  // The prefix and 400 characters would make 444. The raised message holds 255, so 211 of the x's
  // remain.
  const std::string longName(400, 'x');
  EXPECT_EQ(raisedBy(longName).size(), 255u);
}

TEST(Stubs, InADestructorTheMessageIsKeptAndNothingThrows) {
  // Destructors are noexcept unless declared otherwise, so an exception leaving one would end the
  // program. stubInDestructor therefore has to store the message in currentErrorText() and return.
  struct holder {
    ~holder() { stubInDestructor("smlsttype::~smlsttype"); }
  };
  // The error text is shared state. It is emptied first so that a message left by earlier code
  // cannot satisfy the check.
  currentErrorText().assignBuffer(nullptr, 0, csAnsi);
  { holder h; }
  EXPECT_EQ(currentErrorText().str(), stubPrefix + "smlsttype::~smlsttype");

  // The other permitted pattern: a destructor may call something that raises as long as it catches
  // the exception itself. keepSwallowedError then puts the message in the same place as
  // stubInDestructor does.
  struct caller {
    ~caller() {
      try {
        raiseStub("instMVlist::~instMVlist");
      } catch (const VLODBCexception& e) {
        keepSwallowedError(e);
      }
    }
  };
  { caller c; }
  EXPECT_EQ(currentErrorText().str(), stubPrefix + "instMVlist::~instMVlist");
  // Emptied again so that this message does not remain for tests that run later in the same
  // process.
  currentErrorText().assignBuffer(nullptr, 0, csAnsi);
}

TEST(Stubs, TheNameListHoldsEveryStubOnce) {
  // 171 stubs; tqappfileStd::next and tqappfileStd::clrwh each fill two slots.
  EXPECT_EQ(stubNameCount(), 169u);
  std::set<std::string> seen;
  // insert() reports false in second when the name is already in the set, so a name listed twice
  // fails here and is printed.
  for (std::size_t i = 0; i < stubNameCount(); ++i) EXPECT_TRUE(seen.insert(stubNames()[i]).second) << stubNames()[i];
  for (const char* name : {"tqappfileStd::next", "tqappfileStd::clrwh", "tqappfile::close", "tqcEdwc::evparmsPutchain",
                           "SQLGroup::MPXExtcall", "GDIgetRealColor"})
    EXPECT_TRUE(isStubName(name)) << name;
  EXPECT_FALSE(isStubName("tqappfileStd::getClass"));  // has a body
  EXPECT_FALSE(isStubName(""));
}

// The absent engine operations the driver carries as stubs, each once.
const char* const absentOperations[] = {
    "addlogtype::addlogtype", "addlogtype::needsrepair", "addlogtype::addlog", "addlogtype::repairlog",
    "appinst::appinst", "appinst::~appinst", "appinst::attrib", "appinst::canclose", "appinst::close",
    "appinst::makefromdisk", "appinst::makefrominst", "appinst::forceclose", "appinst::destruct",
    "appinst::construct", "appinst::findField", "appinst::getFieldName", "ExtList::GetCommandNameFromID",
    "ExtList::ThunkLayer", "filefmt::applylinktab", "filefmt::check", "filefmt::headattrib", "filefmt::save",
    "instfmt::applylinktab", "instfmt::check", "instExtObj::getname", "instMVlist::~instMVlist",
    "instMVlist::duplicateList", "LOCdata::setCurrLangSortOrder", "locptype::getinst",
    "locptype::getivarsinst", "locptype::gettvarsinst", "objectinst::findExtLib", "objectinst::getdisklen",
    "objectinst::make", "objectinst::makefromdisk", "objectinst::makeduplicate",
    "objectinst::setconstructparm", "objectinst::todisk", "VelunPalette::rgbfunction",
    "qdebugger::messwindStoppedByKey", "SQLGroup::MPXExtcall", "smlsttype::smlsttype1",
    "smlsttype::smlsttype2", "smlsttype::smlsttype3", "smlsttype::~smlsttype", "smlsttype::copyback",
    "smlsttype::buildnormal", "smlsttype::sm_lstexp", "smlsttype::sm_delline",
    "smlsttype::sm_saveoldcontents", "smlsttype::sm_inslinedone", "smlsttype::sm_makefromdisk",
    "smlsttype::sm_todiskcrb", "smlsttype::sm_filterout", "smlsttype::smartlineno",
    "smlsttype::reorderhistory", "smlsttype::listattrib", "smlsttype::rowattrib", "superinst::superinst",
    "superinst::~superinst", "superinst::attrib", "superinst::attrib1", "superinst::attrib2",
    "superinst::attrib3", "superinst::getsfldno", "superinst::procchanged", "superinst::methodschanged",
    "superinst::todisk", "superinst::getdisklen", "tableinst::tableinst", "tableinst::attrib",
    "tableinst::getcolumncrb", "tableinst::getInstanceInfo", "tableinst::setFrefs", "tableinst::~tableinst",
    "tqappfile::close", "tqappfile::getnam", "tqappfile::isTableWriteable", "tqappfileStd::setsem",
    "tqappfileStd::clrsem", "tqappfileStd::muflagchanged", "tqappfileStd::getAlwaysprivate",
    "tqappfileStd::setAlwaysprivate", "tqappfileStd::getmisc", "tqappfileStd::setmisc",
    "tqappfileStd::getuname", "tqappfileStd::getuinfo", "tqappfileStd::setuname", "tqappfileStd::setuinfo",
    "tqappfileStd::checkfreeblocks", "tqappfileStd::isTableWriteable", "tqappfileStd::find",
    "tqappfileStd::next", "tqappfileStd::insert", "tqappfileStd::deleet", "tqappfileStd::getappname",
    "tqappfileStd::issame", "tqappfileStd::isvalid", "tqappfileStd::getname", "tqappfileStd::setname",
    "tqappfileStd::getdesc", "tqappfileStd::setdesc", "tqappfileStd::getty", "tqappfileStd::getfn",
    "tqappfileStd::getflag", "tqappfileStd::setflag", "tqappfileStd::getinfo", "tqappfileStd::setinfo",
    "tqappfileStd::getsuperclass", "tqappfileStd::gettvarsfref", "tqappfileStd::getblockcounts",
    "tqappfileStd::setblockcount", "tqappfileStd::save", "tqappfileStd::swaphan", "tqappfileStd::setwh",
    "tqappfileStd::clrwh", "tqappfileStd::setaltered", "tqappfileStd::isaltered", "tqappfileStd::getwh",
    "tqappfileStd::saveall", "tqappfileStd::isalt", "tqappfileStd::dupfile", "tqappfileStd::setoneuser",
    "tqappfileStd::clearoneuser", "tqcEdwc::evparmsGetfvalp", "tqcEdwc::evparmsGetfval",
    "tqcEdwc::evparmsPutfval", "tqcEdwc::evparmsGetftyp", "tqcEdwc::evparmsGetchain",
    "tqcEdwc::evparmsPutchain", "tqfld::evalMouseOver", "tqfDataFileBrowser::setSlotName",
    "tqfDataFileBrowser::setUniqueLock", "tqfDataFileBrowser::deleteSlots", "tqfDataFileBrowser::newSlot",
    "tqfDataFileBrowser::fileClassChange", "tqfTable::zeroExceptionList", "tqfWrfmt::getNotationField",
    "tqiAppfmt::make", "tqiAppinst::checkvariable", "tqiCustomatt::value1", "tqiDatafile::value1",
    "tqiDatafile::makeattitem1", "tqiListelem::hascustomatt", "tqiListelem::value1", "tqiRoot::makeattitem1",
    "tqiRoot::value1", "tqiVar::hascustomatt", "tqiVar::makegroup", "tqiVar::value1",
    "tqtrans::EvalWhereNames", "tqtrans::EvalCreateNames", "tqtrans::EvalUpdateNames",
    "tqtrans::EvalInsertNames", "tqtrans::EvalSelectNames", "buttondown", "callExtFunction", "difFormats",
    "undifFormats", "dmrEvalsys", "dmrLookup", "dmrReportpos", "donotify", "exp_build_path",
    "modifyRecentLibrariesMenu", "wfind", "GDIgetRealColor", "ixPRIgetPrinterName", "ReadDLLHeader",
};

// Copies the names into strings because sorting the pointers would order them by address.
// Duplicates are kept, so comparing two results finds a missing, an extra and a repeated name,
// whatever the order of the lists.
std::vector<std::string> sortedNames(const char* const* names, std::size_t count) {
  std::vector<std::string> out(names, names + count);
  std::sort(out.begin(), out.end());
  return out;
}

// The text literals that follow `call` (after white space) in the text.
std::vector<std::string> literalsHandedTo(const std::string& text, const std::string& call) {
  std::vector<std::string> out;
  // The search goes on one character after each hit, so a hit that yields no literal does not stop
  // the scan.
  for (std::size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
    std::size_t p = at + call.size();
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    // A call whose argument does not start with a quote, such as a variable or the parameter in a
    // declaration, gives no name. The length is tested first because the text may end right after
    // the parenthesis.
    if (p >= text.size() || text[p] != '"') continue;
    const std::size_t end = text.find('"', p + 1);
    if (end == std::string::npos) continue;
    // Takes what lies between the two quotes: for raiseStub("wfind") p is at the opening quote and
    // end is 6 further on, which leaves 5 characters.
    out.push_back(text.substr(p + 1, end - p - 1));
  }
  return out;
}

// The names the engine's sources raise as stubs: the text literals handed to
// raiseStub and stubInDestructor in every .cpp and .h below the engine folder.
std::map<std::string, std::string> namesRaisedInTheSources() {
  std::map<std::string, std::string> raised;  // name -> one file that raises it
  // The folder is a macro that has to be defined when this test is compiled. If it does not exist
  // at run time the iterator throws and the test fails.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(VELUN_ENGINE_SOURCE_DIR)) {
    const std::string path = entry.path().string();
    // Test sources are left out, so the result tells what the engine's own code raises and not
    // what tests such as the ones above pass in.
    if (!entry.is_regular_file() || path.find("/tests/") != std::string::npos) continue;
    const std::string extension = entry.path().extension().string();
    if (extension != ".cpp" && extension != ".h") continue;
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // emplace keeps the first entry for a name, so a stub raised in several files is reported with
    // one of them. Directory order is unspecified, so which one may vary.
    for (const std::string& name : literalsHandedTo(text, "raiseStub(")) raised.emplace(name, path);
    for (const std::string& name : literalsHandedTo(text, "stubInDestructor(")) raised.emplace(name, path);
  }
  return raised;
}

// The driver's list of stub names is exactly the list of absent operations, and every
// stub the engine's code raises is on it.
TEST(Stubs, TheListOfStubsAndTheStubsRaisedAgree) {
  const std::size_t expected = sizeof absentOperations / sizeof absentOperations[0];
  // Both sides are sorted copies, so the order of the two tables is free but their contents must
  // match exactly. Adding or removing a stub means changing the table above as well.
  EXPECT_EQ(sortedNames(stubNames(), stubNameCount()), sortedNames(absentOperations, expected));
  const std::map<std::string, std::string> raised = namesRaisedInTheSources();
  // Without this check a folder with no matching sources would let the loop below pass having
  // compared nothing.
  ASSERT_FALSE(raised.empty());
  // This direction only: a raised name must be on the list, but a listed name need not be raised
  // by a literal in the sources.
  for (const auto& [name, file] : raised) EXPECT_TRUE(isStubName(name)) << name << " raised in " << file;
}

TEST(Stubs, ReplacementBodiesLetTheEngineRunOn) {
  EXPECT_FALSE(testUserBreak());
  EXPECT_FALSE(workingMessageIsOpen());
  // The working message calls do nothing that can be observed: after opening, progress and a new
  // text it still reports itself as not open, and closing it is accepted.
  workingMessageOpen(9101);
  workingMessageProgress(5, 10);
  workingMessageSetText(9100);
  EXPECT_FALSE(workingMessageIsOpen());
  workingMessageClose();
  EXPECT_FALSE(yesNoQuery(errConvertDataFileQuestion));
  // The format starts with known content because the function returns false and must then leave
  // the caller's string as it was.
  shortstr format(80, "keep", csAnsi);
  EXPECT_FALSE(libraryDateFormat(1, format));
  EXPECT_EQ(format.str(), "keep");
  EXPECT_EQ(setCursorShape(3), 0);
  notifyError(errDiskRead);
  EXPECT_FALSE(alwaysFalse());
  int x = 0;
  // The pointer itself must come back, not a pointer to some copy, so the address is compared.
  EXPECT_EQ(returnSelf(&x), &x);
  doNothing();
  EXPECT_EQ(ExtList().count(), 0u);
}

TEST(Stubs, DriverVersionAndProduct) {
  shortstr v(80);
  // The text and the number are separate functions, so the major version checked below has to stay
  // in step with the "1" before the point here.
  driverVersionText(v);
  EXPECT_EQ(v.str(), "1.0");
  EXPECT_EQ(driverMajorVersion(), 1);
  shortstr p(80);
  driverProductText(p);
  EXPECT_EQ(p.str(), "VELUN ODBC");
}

}  // namespace
