// Stubs of absent engine functions and the replacement bodies.
#include "engine/base/stubs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

const std::string stubPrefix = "VELUN ODBC Driver - unexpected call to stub ";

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
  buildStubMessage("tqiVar::makegroup", out);
  EXPECT_EQ(out.charset(), csAnsi);
  EXPECT_EQ(out.str(), stubPrefix + "tqiVar::makegroup");
  const std::string longName(400, 'x');
  EXPECT_EQ(raisedBy(longName).size(), 255u);
}

TEST(Stubs, InADestructorTheMessageIsKeptAndNothingThrows) {
  struct holder {
    ~holder() { stubInDestructor("smlsttype::~smlsttype"); }
  };
  currentErrorText().assignBuffer(nullptr, 0, csAnsi);
  { holder h; }
  EXPECT_EQ(currentErrorText().str(), stubPrefix + "smlsttype::~smlsttype");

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
  currentErrorText().assignBuffer(nullptr, 0, csAnsi);
}

TEST(Stubs, TheNameListHoldsEveryStubOnce) {
  // 171 stubs; tqappfileStd::next and tqappfileStd::clrwh each fill two slots.
  EXPECT_EQ(stubNameCount(), 169u);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < stubNameCount(); ++i) EXPECT_TRUE(seen.insert(stubNames()[i]).second) << stubNames()[i];
  for (const char* name : {"tqappfileStd::next", "tqappfileStd::clrwh", "tqappfile::close", "tqcEdwc::evparmsPutchain",
                           "SQLGroup::MPXExtcall", "GDIgetRealColor"})
    EXPECT_TRUE(isStubName(name)) << name;
  EXPECT_FALSE(isStubName("tqappfileStd::getClass"));  // has a body
  EXPECT_FALSE(isStubName(""));
}

TEST(Stubs, ReplacementBodiesLetTheEngineRunOn) {
  EXPECT_FALSE(testUserBreak());
  EXPECT_FALSE(workingMessageIsOpen());
  workingMessageOpen(9101);
  workingMessageProgress(5, 10);
  workingMessageSetText(9100);
  EXPECT_FALSE(workingMessageIsOpen());
  workingMessageClose();
  EXPECT_FALSE(yesNoQuery(errConvertDataFileQuestion));
  shortstr format(80, "keep", csAnsi);
  EXPECT_FALSE(libraryDateFormat(1, format));
  EXPECT_EQ(format.str(), "keep");
  EXPECT_EQ(setCursorShape(3), 0);
  notifyError(errDiskRead);
  EXPECT_FALSE(alwaysFalse());
  int x = 0;
  EXPECT_EQ(returnSelf(&x), &x);
  doNothing();
  EXPECT_EQ(ExtList().count(), 0u);
}

TEST(Stubs, DriverVersionAndProduct) {
  shortstr v(80);
  driverVersionText(v);
  EXPECT_EQ(v.str(), "1.0");
  EXPECT_EQ(driverMajorVersion(), 1);
  shortstr p(80);
  driverProductText(p);
  EXPECT_EQ(p.str(), "VELUN ODBC");
}

}  // namespace
