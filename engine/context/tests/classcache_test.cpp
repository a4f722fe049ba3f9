// The class cache, the library object and the chain of open libraries.
#include <gtest/gtest.h>

#include "engine/base/errors.h"
#include "engine/context/classcache.h"
#include "engine/context/tests/contexttest.h"
#include "engine/store/crb.h"
#include "engine/store/fmtdef.h"

namespace {

using ctxtest::text;

// Exercises the class cache directly and through library objects, then the chain of open libraries
// and the class header definition. Entries are keyed by library and ident and can also be found by
// name; a count tracks their use, and those marked unreferenced may be evicted or purged. The
// tests work on the cache that classCache() returns, so entries left by one test could disturb the
// next. No library here has a file attached, which is why temporary classes serve for the counting
// tests.
TEST(classCache, EvictsTheOldestUnreferencedEntryOnlyWhenThereIsOne) {
  tqappfileStd library(text("LIB"));
  classcache& cache = classCache();
  const std::size_t before = cache.size();
  ASSERT_EQ(before, 0u);
  // A count of 1 keeps these thirty entries in use, so the 31st is added without pushing one out.
  for (std::int32_t i = 1; i <= 30; ++i) cache.add(&library, i, text("C"), nullptr).count = 1;
  cache.add(&library, 31, text("C31"), nullptr);
  EXPECT_EQ(cache.size(), 31u);  // all referenced: nothing evicted
  cache.find(&library, 7)->unreferenced = true;
  cache.find(&library, 9)->unreferenced = true;
  // One entry comes in and one goes out, so the size stays 31. Ident 7 was added before 9 and is
  // the one to go.
  cache.add(&library, 32, text("C32"), nullptr);
  EXPECT_EQ(cache.size(), 31u);
  EXPECT_EQ(cache.find(&library, 7), nullptr);  // the older of the two went
  EXPECT_NE(cache.find(&library, 9), nullptr);
  cache.forgetLibrary(&library);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(classCache, NamesAreFoundByContentAndMoveWithUpdates) {
  tqappfileStd library(text("LIB"));
  tqappfileStd other(text("OTHER"));
  classcache& cache = classCache();
  cache.add(&library, 5, text("SCHUELERLISTE"), nullptr);
  // The same ident and name in another library must stay a separate entry.
  cache.add(&other, 5, text("SCHUELERLISTE"), nullptr);
  cache.add(&library, 6, text("SCHUELERLISTE2"), nullptr);  // the same first 8 bytes
  ASSERT_NE(cache.findByContent(&library, "SCHUELERLISTE"), nullptr);
  EXPECT_EQ(cache.findByContent(&library, "SCHUELERLISTE")->ident, 5);
  EXPECT_EQ(cache.findByContent(&library, "SCHUELERLISTE2")->ident, 6);
  EXPECT_EQ(cache.findByContent(&other, "SCHUELERLISTE")->library, &other);
  // The name look-up has to follow the change: the old name finds nothing afterwards and the new
  // one finds ident 5.
  cache.updateContent(&library, 5, text("KLASSEN"));
  EXPECT_EQ(cache.findByContent(&library, "SCHUELERLISTE"), nullptr);
  EXPECT_EQ(cache.findByContent(&library, "KLASSEN")->ident, 5);
  // References to a forgotten class are cleared when asked.
  classEntry* e = cache.find(&library, 6);
  // Makes entry 6 refer to class 5, so that forgetting 5 has a reference to clear.
  e->first = classRef{&library, 5, true};
  cache.forget(&library, 5, true);
  EXPECT_EQ(cache.find(&library, 6)->first.library, nullptr);
}

// A class name is kept in the engine's own set: the same name given in set 1 or in
// ANSI finds the same class, whichever set it was added in.
TEST(classCache, ClassNamesAreConvertedFromTheCallersSet) {
  tqappfileStd library(text("LIB"));
  classcache& cache = classCache();
  // The hex escape ends before N because N is not a hex digit; a letter from A to F there would be
  // read as part of it.
  shortstr ansi(255, "GR\xdcN", csAnsi);  // U with diaeresis in ANSI
  shortstr native(255);
  native.assign(ansi);
  ASSERT_TRUE(native.convertCharset(csNative));
  // If both sets had the same bytes, the look-ups below would pass without any conversion.
  ASSERT_NE(std::string(reinterpret_cast<const char*>(native.data()), 4), "GR\xdcN");
  cache.add(&library, 5, ansi, nullptr).count = 1;
  const std::string set1(reinterpret_cast<const char*>(native.data()), 4);
  // Added in ANSI but found by the converted bytes, which shows that the name is stored converted.
  ASSERT_NE(cache.findByContent(&library, set1), nullptr);
  std::int32_t ident = 0, number = 0;
  EXPECT_TRUE(cache.lookupClassName(&library, native, ident, number, true, false));
  EXPECT_EQ(ident, 5);
  EXPECT_TRUE(cache.lookupClassName(&library, ansi, ident, number, true, false));
  cache.add(&library, 6, native, nullptr).count = 1;
  cache.updateContent(&library, 6, ansi);
  // Idents 5 and 6 now share the name, so the check below asks only whether the name is found.
  ident = 0;
  EXPECT_TRUE(cache.lookupClassName(&library, native, ident, number, true, false));
  cache.forgetLibrary(&library);
}

TEST(classCache, TemporaryClassesTakeIdentsFromTheFirstTemporaryOne) {
  tqappfileStd library(text("LIB"));
  std::int32_t a = 0;
  std::int32_t b = 0;
  ASSERT_EQ(library.addTempClass(nullptr, a, {}, {}), 0);
  EXPECT_EQ(a, firstTempIdent);
  // The raised count needs two releases to reach 0, which is why releaseClass is called twice
  // below.
  classCache().find(&library, a)->count = 2;  // still in use
  ASSERT_EQ(library.addTempClass(nullptr, b, {}, {}), 0);
  EXPECT_EQ(b, firstTempIdent + 1);
  library.releaseClass(a);
  library.releaseClass(a);
  library.forgetClass(a);
  std::int32_t c = 0;
  ASSERT_EQ(library.addTempClass(nullptr, c, {}, {}), 0);
  // The freed ident is given out again although the next one, held by b, is still taken: numbering
  // does not simply go on from the highest.
  EXPECT_EQ(c, firstTempIdent);
  // The two values are neighbours, so they pin the exact start of the temporary range.
  EXPECT_TRUE(library.isTempIdent(0xff00000));
  EXPECT_FALSE(library.isTempIdent(0xfefffff));
}

TEST(classCache, ReferenceCountsMarkEntriesUnreferenced) {
  tqappfileStd library(text("LIB"));
  std::int32_t ident = 0;
  ASSERT_EQ(library.addTempClass(nullptr, ident, {}, {}), 0);
  crb* data = nullptr;
  ASSERT_EQ(library.getClass(ident, data, false), 0);  // temporary: no file needed
  // Adding the class counted 1 and getClass raised it to 2.
  EXPECT_EQ(classCache().find(&library, ident)->count, 2);
  library.releaseClass(ident);
  library.releaseClass(ident);
  // The count goes from 2 to 1 to 0 and stays there on this third call.
  library.releaseClass(ident);  // never below 0
  EXPECT_EQ(classCache().find(&library, ident)->count, 0);
  EXPECT_TRUE(classCache().find(&library, ident)->unreferenced);
  // The entry is still in the cache at count 0; it takes the purge to remove it.
  classCache().purgeUnreferenced();
  EXPECT_EQ(classCache().find(&library, ident), nullptr);
  // A class of a library without a file is refused.
  EXPECT_EQ(library.getClass(12, data, false), errFileClosed);
}

TEST(classCache, AbsentLibraryOperationsRaiseTheirStubs) {
  tqappfileStd library(text("LIB"));
  try {
    library.setsem();
    FAIL() << "no stub error";
  } catch (const VLODBCexception& e) {
    // The message names the missing operation, so the test can tell this stub from another error.
    EXPECT_NE(std::string(e.what()).find("tqappfileStd::setsem"), std::string::npos);
  }
  // A text ending in the separator is looked up whole in the default library: the
  // library's own look-up, a stub.
  std::int32_t ident = 0;
  try {
    (void)libraryList::resolveClassName(text("SCHUELER."), &library, ident);
    FAIL() << "no stub error";
  } catch (const VLODBCexception& e) {
    EXPECT_NE(std::string(e.what()).find("tqappfileStd::find"), std::string::npos);
  }
}

TEST(libraryList, ChainsOpenLibrariesAndFindsThemByName) {
  EXPECT_FALSE(libraryList::isOpenLibrary(nullptr));
  tqappfileStd a(text("Alpha"));
  tqappfileStd b(text("BETA"), 7);
  EXPECT_TRUE(libraryList::contains(&a));
  // Names match regardless of case: the library was made as Alpha.
  EXPECT_EQ(libraryList::findByName(text("alpha"), false, 0), &a);
  // The key has to match as well: BETA was made with 7, so asking with 3 finds nothing.
  EXPECT_EQ(libraryList::findByName(text("beta"), true, 3), nullptr);
  EXPECT_EQ(libraryList::findByName(text("beta"), true, 7), &b);
  EXPECT_EQ(libraryList::firstLibrary(), &a);  // the last in the chain with key 0
  int count = 0;
  // A null start begins at the chain's first match and each call moves l on. BETA has key 7, so
  // the walk with key 0 meets one library.
  for (tqappfileStd* l = nullptr; libraryList::nextLibrary(l, true, 0);) ++count;
  EXPECT_EQ(count, 1);
  // No base has been set on the library yet, so the default answers; the 1950 set below then takes
  // its place.
  EXPECT_EQ(libraryCenturyBase(&a), defaultCenturyBase);
  a.centuryBase = 1950;
  EXPECT_EQ(libraryCenturyBase(&a), 1950);
  shortstr n(255, csAnsi);
  libraryList::nameOf(&b, n);
  EXPECT_EQ(n.compareCString("BETA", csAnsi), 0);
}

TEST(classHeaderDefinition, HasFourteenFieldsAndOneIndex) {
  fmtdef* shared = classHeaderDefinition(false);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->fieldcount(), 14);
  EXPECT_EQ(shared->indexcount(), 1);
  // Repeated calls with false give the same shared object, so a change made through one pointer
  // would show in the others.
  EXPECT_EQ(shared, classHeaderDefinition(false));
  shortstr name;
  shared->fieldname(14, name);
  EXPECT_EQ(name.compareCString("HA14", csAnsi), 0);
  ftyp t;
  shared->fieldtype(4, t);
  EXPECT_EQ(t.type, ftInteger);
  EXPECT_EQ(t.subtype, 32);
  fmtdef* copy = classHeaderDefinition(true);
  EXPECT_NE(copy, shared);
  // A call with true makes a separate definition, which the caller has to release; the shared one
  // is not released here.
  copy->release();
}

}  // namespace
