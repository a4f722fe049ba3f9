// The variable registry and its groups: the built-in groups, look-ups by kind, groups
// of further task instances, buffers per data context, modes and closing data files.
#include <gtest/gtest.h>

#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/context/contextbuffers.h"
#include "engine/context/curcontext.h"
#include "engine/context/fieldaccess.h"
#include "engine/context/itemnames.h"
#include "engine/context/tests/contexttest.h"
#include "engine/store/crb.h"
#include "engine/store/fmtdef.h"

namespace {

using ctxtest::text;

// Tests how the registry finds and creates variable groups, and how groups hand out buffers to
// data contexts. A group is looked up by scope and kind; it holds a definition, perhaps a data
// file, and a list of buffers that grows as contexts use it. The tests change that shared state by
// closing files, switching modes, redefining and rebinding groups, and then inspect the group
// directly. A library defined inside a test must lose its groups or data file before it goes out
// of scope.
class registry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ctxtest::makeSchoolFile(scratch_.path()).empty());
    engine_ = std::make_unique<ctxtest::startedEngine>();
    ASSERT_NE(currentChannel(), nullptr);
  }
  void TearDown() override { engine_.reset(); }
  varRegistry& reg() { return *currentChannel(); }
  dataContext& ctx() { return *currentContext(); }

  ctxtest::scratchFolder scratch_;
  std::unique_ptr<ctxtest::startedEngine> engine_;
};

TEST_F(registry, HashKindsShareOneGroupUpTo240) {
  frefscope scope;
  varGroup* g = reg().findGroup(ctx(), scope, kindHashVars);
  ASSERT_NE(g, nullptr);
  // These kinds differ only in how a value is shown, so they must return the same group object;
  // separate groups would hold separate values.
  for (std::int32_t k : {101, 104, 117, 124}) EXPECT_EQ(reg().findGroup(ctx(), scope, k), g) << k;
  EXPECT_TRUE(g->global);
  fmtdef* def = nullptr;
  ASSERT_TRUE(g->getDefinition(def));
  EXPECT_EQ(def->fieldcount(), hashVarsHighest);
  shortstr name;
  def->fieldname(240, name);
  EXPECT_EQ(name.compareCString("#???", csAnsi), 0);
  def->fieldname(63, name);
  EXPECT_EQ(name.compareCString("#D", csAnsi), 0);
  def->fieldname(64, name);
  EXPECT_EQ(name.compareCString("#S1", csAnsi), 0);
  ftyp t;
  def->fieldtype(113, t);  // #PI
  EXPECT_EQ(t.type, ftNumber);
  EXPECT_EQ(t.subtype, 15);
  def->fieldtype(231, t);  // #L1
  EXPECT_EQ(t.type, ftList);
}

// #7 holds one value; read through #7D2, #7D0, #7D14 and #7F it carries the form's
// subtype, and the value itself is not rounded.
TEST_F(registry, ADisplayFormGivesTheValueItsSubtypeOnRead) {
  frefscope scope;
  fref plain;
  plain.scope = scope;
  plain.setDirect(kindHashVars, 7);
  fval v;
  v.setNumber(3.14159, 5);
  putFieldValue(ctx(), plain, v, false);
  struct form {
    std::int32_t group;
    std::uint8_t subtype;
  };
  // A D form's group is 101 plus its decimals: #7D2 is 103, #7D0 is 101 and #7D14 is 115. The F
  // form has a kind of its own and gives subtype 24.
  for (const form& f : {form{103, 2}, form{101, 0}, form{kindHashFloat, 24}, form{115, 14}}) {
    // The copy keeps scope and number and changes only the group, so each form reads the one value
    // stored through plain.
    fref shown = plain;
    shown.setDirect(f.group, 7);
    fval back;
    getFieldValue(ctx(), shown, 127, noSubtype, back);
    EXPECT_EQ(back.type(), ftNumber) << f.group;
    EXPECT_EQ(back.subtype(), f.subtype) << f.group;
    double d = 0;
    int decimals = 0;
    bool ok = false;
    back.getNumber(d, decimals, ok);
    EXPECT_TRUE(ok) << f.group;
    EXPECT_DOUBLE_EQ(d, 3.14159) << f.group;
  }
}

TEST_F(registry, ItemGroupsAndKindsWithoutGroups) {
  frefscope scope;
  varGroup* constants = reg().findGroup(ctx(), scope, kindConstants);
  ASSERT_NE(constants, nullptr);
  EXPECT_TRUE(constants->shared);
  fmtdef* def = nullptr;
  ASSERT_TRUE(constants->getDefinition(def));
  EXPECT_EQ(def->fieldcount(), itemCount);
  varGroup* events = reg().findGroup(ctx(), scope, kindEventParams);
  ASSERT_NE(events, nullptr);
  ASSERT_TRUE(events->getDefinition(def));
  EXPECT_EQ(def->fieldcount(), eventParamCount);
  // Kinds without a group answer in two ways: the list buffer kind returns null, while the
  // instance and task variable kinds throw. Callers have to be ready for both.
  EXPECT_EQ(reg().findGroup(ctx(), scope, kindListBuffer), nullptr);
  EXPECT_THROW(reg().findGroup(ctx(), scope, kindInstVars), VLODBCexception);
  EXPECT_THROW(reg().findGroup(ctx(), scope, kindTaskVars), VLODBCexception);
  // Class variables: made on first look-up, owned by the class-variable token.
  scope.classWord = 77;
  varGroup* classVars = reg().findGroup(ctx(), scope, kindClassVars);
  ASSERT_NE(classVars, nullptr);
  // The scope's classWord, 77, becomes the kind of the new group, so the groups of different
  // classes stay apart.
  EXPECT_EQ(classVars->kind, 77);
  // The owner is a special token and not a real library, so it must be tested with isSpecialOwner
  // before it is used as one.
  EXPECT_EQ(classVars->library, specialOwner(0));
  EXPECT_TRUE(isSpecialOwner(classVars->library));
}

TEST_F(registry, AClassGroupOfAnotherTaskIsMadeFromTheMainOne) {
  tqappfileStd library(text("SCHOOL"));
  dmfileref* file = ctxtest::openSchoolFile(scratch_.path());
  ASSERT_NE(file, nullptr);
  frefscope scope;
  scope.owner = &library;
  ASSERT_EQ(ctxtest::defineClassGroups(&library, file), 3);
  varGroup* mainGroup = reg().findGroup(ctx(), scope, 1);
  ASSERT_NE(mainGroup, nullptr);

  // A spawned instance is ended by the explicit destroy below. It starts with the main instance's
  // waitForLocks setting.
  taskinst* second = &taskinst::spawn();
  EXPECT_EQ(second->block().waitForLocks, engine_->main().block().waitForLocks);
  // Set before the first look-up in the second task, because the group made there takes its data
  // file from this default.
  second->block().defaultDataFile = file;
  {
    // Makes the second instance the current task for this block only. Its context is current
    // inside, and the guard has gone out of scope before the instance is destroyed.
    taskguard guard(second);
    ASSERT_NE(currentContext(), nullptr);
    EXPECT_EQ(currentContext()->task(), second);
    varGroup* g = reg().findGroup(*currentContext(), scope, 1);
    ASSERT_NE(g, nullptr);
    EXPECT_NE(g, mainGroup);
    // The new group is a separate object that refers back to the main instance's group through
    // templ and has the same name. Without a main group there is nothing to make it from, as the
    // look-up of kind 9 shows.
    EXPECT_EQ(g->templ, mainGroup);
    EXPECT_EQ(g->name.compare(mainGroup->name), 0);
    EXPECT_EQ(g->dataFile, file);  // the task's default data file (an open library)
    // A class without a group in the main instance: none.
    EXPECT_EQ(reg().findGroup(*currentContext(), scope, 9), nullptr);
  }
  taskinst::destroy(*second);
  // After the guard and the destroy, the main instance is the current task again.
  EXPECT_EQ(currentTask(), &engine_->main());
  curCloseDataFile(file);
}

TEST_F(registry, ClosingADataFileKeepsOneVariableBufferPerGroup) {
  tqappfileStd library(text("SCHOOL"));
  dmfileref* file = nullptr;
  ASSERT_NO_FATAL_FAILURE(ctxtest::openSchoolWithGroups(scratch_.path(), &library, file));
  frefscope scope;
  scope.owner = &library;
  fref nr;
  nr.scope = scope;
  nr.setDirect(1, 1);
  std::uint32_t found = 0;
  ASSERT_EQ(seekSequence(ctx(), nr, 2, false, found), 0);
  // A second context with a buffer of its own.
  dataContext* other = nullptr;
  // The null parent makes this context independent, so its seek creates a second buffer in the
  // same group instead of using the first context's.
  ASSERT_EQ(reg().newContext(other, &engine_->main(), nullptr), 0);
  ASSERT_EQ(seekSequence(*other, nr, 1, false, found), 0);
  varGroup* g = reg().findGroup(ctx(), scope, 1);
  ASSERT_EQ(g->buffers.size(), 2u);
  curCloseDataFile(file);
  // Closing drops one of the two buffers. The survivor is switched to variable mode and has no
  // slot, so the group stays usable without a file.
  ASSERT_EQ(g->buffers.size(), 2u - 1u);
  EXPECT_EQ(g->dataFile, nullptr);
  EXPECT_EQ(g->buffers.front().row->mode(), crbModeVariable);
  EXPECT_EQ(g->buffers.front().row->slot(), nullptr);
  reg().deleteContext(other);
}

TEST_F(registry, AGlobalGroupServesEveryContextAndAChildFallsBackToItsParent) {
  frefscope scope;
  fref hash;
  hash.scope = scope;
  hash.setDirect(kindHashVars, 12);
  fval v;
  v.setInteger(99);
  putFieldValue(ctx(), hash, v, false);
  dataContext* other = nullptr;
  ASSERT_EQ(reg().newContext(other, &engine_->main(), nullptr), 0);
  fval back;
  // The second context has no parent, yet reads 99, because the # variables live in one global
  // group that all contexts share.
  getFieldValue(*other, hash, 127, noSubtype, back);
  bool ok = false;
  EXPECT_EQ(back.toInteger(ok), 99);
  reg().deleteContext(other);

  tqappfileStd library(text("SCHOOL"));
  dmfileref* file = nullptr;
  ASSERT_NO_FATAL_FAILURE(ctxtest::openSchoolWithGroups(scratch_.path(), &library, file));
  fref name;
  name.scope.owner = &library;
  name.setDirect(1, 2);
  std::uint32_t found = 0;
  ASSERT_EQ(seekSequence(ctx(), name, 3, false, found), 0);
  dataContext* child = nullptr;
  // The last argument names the parent context, whose buffers the child uses while it has none of
  // its own.
  ASSERT_EQ(reg().newContext(child, &engine_->main(), &ctx()), 0);
  crb* b = nullptr;
  ASSERT_TRUE(findFieldBuffer(*child, name.scope, nullptr, 1, b, false));
  EXPECT_EQ(b->context(), &ctx());  // the parent's buffer
  fval nm;
  getFieldValue(*child, name, 127, noSubtype, nm);
  shortstr s(255, csAnsi);
  nm.toText(s);
  // The child never looked for a record itself; "Winter" is the name in record 3, where the parent
  // stands.
  EXPECT_EQ(s.compareCString("Winter", csAnsi), 0);
  reg().deleteContext(child);
  curCloseDataFile(file);
}

TEST_F(registry, ModeTwoKeepsOneBufferAndModeThreeDropsTheDefinition) {
  tqappfileStd library(text("SCHOOL"));
  dmfileref* file = nullptr;
  ASSERT_NO_FATAL_FAILURE(ctxtest::openSchoolWithGroups(scratch_.path(), &library, file));
  fref nr;
  nr.scope.owner = &library;
  nr.setDirect(2, 1);
  std::uint32_t found = 0;
  ASSERT_EQ(seekSequence(ctx(), nr, 1, false, found), 0);
  dataContext* other = nullptr;
  ASSERT_EQ(reg().newContext(other, &engine_->main(), nullptr), 0);
  ASSERT_EQ(seekSequence(*other, nr, 2, false, found), 0);
  varGroup* g = reg().findGroup(ctx(), nr.scope, 2);
  ASSERT_EQ(g->buffers.size(), 2u);
  // The context passed in decides which buffer survives: ctx()'s is kept and detached from its
  // slot, and the one belonging to other is dropped.
  ASSERT_EQ(g->setMode(ctx(), groupModeVariable, false), 0);
  ASSERT_EQ(g->buffers.size(), 1u);
  crb* kept = g->buffers.front().row.get();
  EXPECT_EQ(kept->context(), &ctx());
  EXPECT_EQ(kept->slot(), nullptr);
  EXPECT_EQ(kept->mode(), crbModeVariable);
  fval v;
  getFieldValue(ctx(), nr, 127, noSubtype, v);  // detached: it holds no record
  bool ok = false;
  EXPECT_EQ(v.toInteger(ok), 0);
  // Closed mode goes further than variable mode and drops the buffers and the definition. The
  // group itself remains, so the next getDefinition can fill it again.
  ASSERT_EQ(g->setMode(ctx(), groupModeClosed, false), 0);
  EXPECT_TRUE(g->buffers.empty());
  EXPECT_FALSE(g->definition);
  fmtdef* def = nullptr;
  EXPECT_TRUE(g->getDefinition(def));  // loaded again from the data file
  EXPECT_EQ(def->fieldcount(), 3);
  // The mode change removed only this context's buffer; the context still exists and has to be
  // deleted separately.
  reg().deleteContext(other);
  curCloseDataFile(file);
}

TEST_F(registry, DefineGroupRenamesAndModeFourDeletes) {
  frefscope scope;
  tqappfileStd library(text("SCHOOL"));
  scope.owner = &library;
  ASSERT_EQ(reg().defineGroup(ctx(), scope, 5, text("ALT"), groupModeVariable, nullptr, false), 0);
  // The look-up by name ignores case: "alt" finds the group defined as "ALT".
  varGroup* g = reg().findGroupByName(ctx(), text("alt"));
  ASSERT_NE(g, nullptr);
  // Kind 5 already exists in this library, so this renames the group in place. Pointer g stays
  // valid, the old name stops resolving, and no second group of kind 5 appears.
  ASSERT_EQ(reg().defineGroup(ctx(), scope, 5, text("NEU"), groupModeFromClass, nullptr, false), 0);
  EXPECT_EQ(reg().findGroupByName(ctx(), text("alt")), nullptr);
  EXPECT_EQ(reg().findGroupByName(ctx(), text("NEU")), g);
  EXPECT_EQ(g->mode, groupModeVariable);  // 15 leaves the mode
  int count = 0;
  // Passing null starts the walk, and each call moves c to the next group until the function
  // returns false.
  for (varGroup* c = nullptr; reg().nextGroupOfLibrary(scope, c);) count += c->kind == 5;
  EXPECT_EQ(count, 1);
  ASSERT_EQ(reg().defineGroup(ctx(), scope, 5, text("NEU"), groupModeDelete, nullptr, false), 0);
  EXPECT_EQ(reg().findGroupByName(ctx(), text("NEU")), nullptr);
  // The registry identifies these groups by the library's address, so they must go before the
  // local library is destroyed.
  reg().removeLibraryGroups(&library);
}

TEST_F(registry, RebindingMovesTheGroupsTheOptionsChoose) {
  // Three groups of the library bound to the file: an ordinary one, one whose binding
  // flag is set, and the class header. Each case moves them to no file.
  struct groupState {
    // Expected outcome: moved means the group ends with no data file, flag is its binding flag
    // afterwards.
    bool moved;
    bool flag;
  };
  struct rebindCase {
    const char* name;
    dataFileRebind how;
    groupState plain, flagged, header;
  };
  // Columns are plain, flagged and header. By default the flagged group stays put;
  // moveFlaggedGroups moves it as well. A moved group takes its flag from bindingFlag, so the
  // flagged group loses its flag in the second case and the other two gain one in the third. With
  // classHeadersOnly the plain group stays too.
  const rebindCase cases[] = {
      {"defaults", {}, {true, false}, {false, true}, {true, false}},
      {"flagged groups too", {.moveFlaggedGroups = true}, {true, false}, {true, false}, {true, false}},
      {"with the flag", {.bindingFlag = true}, {true, true}, {false, true}, {true, true}},
      {"class headers only", {.classHeadersOnly = true}, {false, false}, {false, true}, {true, false}},
  };
  tqappfileStd library(text("SCHOOL"));
  frefscope scope;
  scope.owner = &library;
  dmfileref* file = ctxtest::openSchoolFile(scratch_.path());
  ASSERT_NE(file, nullptr);
  constexpr std::int32_t plainKind = 5, flaggedKind = 6;
  for (const rebindCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(reg().defineGroup(ctx(), scope, plainKind, text("PLAIN"), groupModeVariable, file, false), 0);
    ASSERT_EQ(reg().defineGroup(ctx(), scope, flaggedKind, text("FLAGGED"), groupModeVariable, file, true), 0);
    ASSERT_EQ(reg().defineGroup(ctx(), scope, kindClassHeader, text("HEADER"), groupModeVariable, file, false), 0);
    // Moves groups bound to file over to null, which means no data file.
    curRebindDataFile(&library, file, nullptr, c.how);
    const std::pair<std::int32_t, groupState> expected[] = {
        {plainKind, c.plain}, {flaggedKind, c.flagged}, {kindClassHeader, c.header}};
    for (const auto& [kind, want] : expected) {
      SCOPED_TRACE(kind);
      dmfileref* bound = nullptr;
      bool flag = false;
      ASSERT_TRUE(curGroupDataFile(scope, kind, bound, flag));
      EXPECT_EQ(bound, want.moved ? nullptr : file);
      EXPECT_EQ(flag, want.flag);
    }
    // Removing the groups lets every case define them afresh; otherwise a binding or flag left by
    // one case would carry over to the next.
    reg().removeLibraryGroups(&library);
  }
  // The same file on both sides changes nothing.
  ASSERT_EQ(reg().defineGroup(ctx(), scope, plainKind, text("PLAIN"), groupModeVariable, file, false), 0);
  // The flag option is set on purpose: with equal files even the binding flag must stay as it was.
  curRebindDataFile(&library, file, file, {.bindingFlag = true});
  dmfileref* bound = nullptr;
  // Starts as true so that the final check fails unless the call writes false.
  bool flag = true;
  ASSERT_TRUE(curGroupDataFile(scope, plainKind, bound, flag));
  EXPECT_EQ(bound, file);
  EXPECT_FALSE(flag);
  reg().removeLibraryGroups(&library);
  // The file is closed last, after the groups bound to it are gone.
  curCloseDataFile(file);
}

}  // namespace
