// Test fixtures of the installer: a drive table over a scratch folder, fixed free
// space, recorded keystrokes (keysend::RecordingWindowKeys) and a form runner that
// works modal forms from a script.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>

#include "platform/desktop/scripted_dialogs.h"
#include "platform/desktop/test_app.h"
#include "platform/keysend/recording.h"
#include "platform/testsupport/testsupport.h"
#include "setup/forms.h"
#include "setup/progman.h"
#include "setup/setup12.h"

namespace velun::setup::test {

class FesterPlatz final : public DiskSpace {
 public:
  std::optional<DiskFree> query(const std::filesystem::path& folder) override {
    gefragt.push_back(folder);
    return frei;
  }
  std::optional<DiskFree> frei = DiskFree{512, 8, 1000000};
  std::vector<std::filesystem::path> gefragt;
};

// Works each modal form with the next action of its script. A form the action
// leaves visible is closed with its close box.
class ScriptedForms final : public FormRunner {
 public:
  using Aktion = std::function<void(QDialog&)>;
  ScriptedForms& expect(std::string form, Aktion aktion) {
    script_.emplace_back(std::move(form), std::move(aktion));
    return *this;
  }
  void zeigeModal(QDialog& form) override {
    gezeigt.push_back(form.objectName().toStdString());
    if (script_.empty()) {
      ADD_FAILURE() << "unexpected modal form " << form.objectName().toStdString();
      form.close();
      return;
    }
    auto [name, aktion] = std::move(script_.front());
    script_.pop_front();
    EXPECT_EQ(name, form.objectName().toStdString());
    form.show();
    aktion(form);
    if (form.isVisible()) form.close();
  }
  std::size_t pending() const { return script_.size(); }
  std::vector<std::string> gezeigt;

 private:
  std::deque<std::pair<std::string, Aktion>> script_;
};

inline void klicke(QDialog& form, const char* knopf) {
  auto* b = form.findChild<QPushButton*>(QString::fromLatin1(knopf));
  ASSERT_NE(b, nullptr) << knopf;
  b->click();
}

inline void kreuze(QDialog& form, int index, bool an = true) {
  auto* box = form.findChild<QCheckBox*>(QStringLiteral("Sart(%1)").arg(index));
  ASSERT_NE(box, nullptr);
  box->setChecked(an);
}

inline void schreibe(const std::filesystem::path& datei, std::string_view inhalt) {
  std::filesystem::create_directories(datei.parent_path());
  std::ofstream out(datei, std::ios::binary | std::ios::trunc);
  out << inhalt;
}

inline std::string lies(const std::filesystem::path& datei) {
  std::ifstream in(datei, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Drives C: and D: over folders of a scratch folder (E: names a folder that does
// not exist), desktop entries under "apps", and the module over them.
struct Umgebung {
  Umgebung()
      : dir("velun-lorvane-"),
        c(dir.path() / "c"),
        d(dir.path() / "d"),
        apps(dir.path() / "apps") {
    desktop::testApp();
    std::filesystem::create_directories(c);
    std::filesystem::create_directories(d);
    table = drives::DriveTable({{'C', c.string(), drives::DriveType::fixed},
                                {'D', d.string(), drives::DriveType::removable},
                                {'E', (dir.path() / "fehlt").string(), drives::DriveType::fixed}});
    progman = std::make_unique<DesktopEntries>(apps, table);
    setup = std::make_unique<Setup12>(table, platz, *progman, tasten);
  }
  velun::test::TempDir dir;
  std::filesystem::path c;
  std::filesystem::path d;
  std::filesystem::path apps;
  drives::DriveTable table;
  FesterPlatz platz;
  keysend::RecordingWindowKeys tasten;
  std::unique_ptr<DesktopEntries> progman;
  std::unique_ptr<Setup12> setup;
};

}  // namespace velun::setup::test
