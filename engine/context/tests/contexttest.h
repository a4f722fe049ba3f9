// Shared helpers of the context layer's tests: a scratch folder with its own
// settings, a school data file made by mkdatafile, and an engine started the way the
// driver's load starts it (store and context services installed, the main task
// instance made, engineStart) and stopped again.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <algorithm>

#include "engine/base/charset.h"
#include "engine/base/shortstr.h"
#include "engine/base/connectionstate.h"
#include "engine/base/enginestart.h"
#include "engine/context/classcache.h"
#include "engine/context/curcontext.h"
#include "engine/context/taskinst.h"
#include "engine/context/varregistry.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmmanager.h"
#include "engine/store/storeservices.h"
#include "platform/testsupport/testsupport.h"

namespace ctxtest {


inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline shortstr text(const char* s) { return shortstr(255, s, csAnsi); }

// The school sample: two classes; GEHEIM carries access bits 2, the class VERSTECKT
// flags 4. A connection with mask 1 sees neither.
inline const char* schoolDescription() {
  return "class SCHUELER\n"
         "  field NR integer required\n"
         "  field NACHNAME character 40\n"
         "  field GEBOREN date\n"
         "  field NOTE number\n"
         "  field AKTIV boolean\n"
         "  field GEHEIM character 20 access 2\n"
         "  index BYNR unique NR\n"
         "  rows schueler.tsv\n"
         "class FACH\n"
         "  field KURZ character 8\n"
         "  field STUNDEN integer\n"
         "  field NR integer\n"
         "  rows fach.tsv\n"
         "class VERSTECKT access 4\n"
         "  field CODE integer\n"
         "  rows versteckt.tsv\n";
}

// Makes school.df1 in the folder with mkdatafile; the path, or "" on failure.
inline std::string makeSchoolFile(const std::string& folder) {
  writeText(folder + "/school.txt", schoolDescription());
  writeText(folder + "/schueler.tsv",
            "1\tMeier\t2011-04-03\t2.5\ttrue\tgeheim1\n"
            "2\tHuber\t2010-12-24\t1.25\tfalse\tgeheim2\n"
            "3\tWinter\t\t4\t1\t\n");
  writeText(folder + "/fach.tsv", "MA\t5\t10\nDE\t4\t20\n");
  writeText(folder + "/versteckt.tsv", "42\n");
  const std::string out = folder + "/school.df1";
  const std::string cmd = std::string(MKDATAFILE) + " " + out + " " + folder + "/school.txt > " +
                          folder + "/mk.log 2>&1";
  return std::system(cmd.c_str()) == 0 ? out : std::string();
}

// A scratch folder used as the settings folder for the test's life.
class scratchFolder {
 public:
  const std::string& path() const { return path_; }

 private:
  velun::test::TempDir folder_{"velun-ctx-"};
  std::string path_ = folder_.str();
  velun::test::ScopedEnv config_{"VELUN_CONFIG_DIR", path_};
};

// The engine as the driver's load makes it, for the object's life.
class startedEngine {
 public:
  startedEngine() {
    installStoreServices();
    installContextServices();
    main_ = taskinst::makeMain();
    engineStart();
  }
  ~startedEngine() {
    engineStop();
    main_.reset();
    uninstallContextServices();
  }
  startedEngine(const startedEngine&) = delete;
  startedEngine& operator=(const startedEngine&) = delete;
  taskinst& main() const { return *main_; }

 private:
  std::unique_ptr<taskinst> main_;
};

// The connection state the SQL engine sets, for the object's life.
class connection {
 public:
  connection(tqappfile* library, std::uint32_t mask) {
    currentConnection().makeCurrent(library, mask);
  }
  ~connection() { currentConnection().makeCurrent(nullptr, 0); }
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;
};

// Opens school.df1 of the folder through the channel (single-user, writable).
inline dmfileref* openSchoolFile(const std::string& folder) {
  dmfileref* ref = nullptr;
  const std::string withSlash = folder + "/";
  if (curOpenDataFile(ref, "school.df1", withSlash.c_str(), {}, nullptr) != 0) return nullptr;
  return ref;
}

// Defines one group per user class of the file for the library (kinds 1, 2, ... in
// slot order) the way the SQL engine registers a session's classes.
inline int defineClassGroups(tqappfile* library, dmfileref* file) {
  std::vector<std::int32_t> slots;
  if (curSlotNumbers(file, slots) != 0) return -1;
  std::sort(slots.begin(), slots.end());
  int kind = 0;
  for (std::int32_t s : slots) {
    if (curSlotHS4(file, s)) continue;
    std::string name;
    if (!curSlotName(file, s, name)) return -1;
    frefscope scope;
    scope.owner = library;
    shortstr n(255, name.data(), static_cast<int>(name.size()), csNative);
    if (curRenameGroup(scope, ++kind, n, groupModeFromClass, file, false) != 0) return -1;
  }
  return kind;
}

// Opens school.df1 of the folder through the channel and defines its classes as groups
// of the library; a fatal failure of the caller when either step fails (call it under
// ASSERT_NO_FATAL_FAILURE). The caller closes `file`.
inline void openSchoolWithGroups(const std::string& folder, tqappfile* library, dmfileref*& file) {
  file = openSchoolFile(folder);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(defineClassGroups(library, file), 3);
}

// A started engine with the school file of a scratch folder open and its classes
// defined for the library SCHOOL; closed and stopped again after the test. No
// connection is set: a test or a derived fixture sets one where it wants it.
class schoolFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(makeSchoolFile(scratch_.path()).empty());
    engine_ = std::make_unique<startedEngine>();
    ASSERT_NO_FATAL_FAILURE(openSchoolWithGroups(scratch_.path(), &library_, file_));
  }
  void TearDown() override {
    curCloseDataFile(file_);
    engine_.reset();
  }

  scratchFolder scratch_;
  std::unique_ptr<startedEngine> engine_;
  tqappfileStd library_{text("SCHOOL")};
  dmfileref* file_ = nullptr;
};

}  // namespace ctxtest
