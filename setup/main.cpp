// lorvane: installs the student-file application and its runtime from the
// installation medium in the program's own folder.
#include <memory>

#include <QApplication>
#include <QString>

#include "platform/drives/drives.h"
#include "platform/keysend/keysend.h"
#include "setup/forms.h"
#include "setup/progman.h"
#include "setup/setup1.h"
#include "setup/setup12.h"
#include "setup/zipadapter.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("lorvane"));
  namespace s = velun::setup;
  const velun::drives::DriveTable drives = velun::drives::DriveTable::load();
  s::StatvfsSpace space;
  s::DesktopEntries progman(s::DesktopEntries::defaultFolder(), drives);
  const std::unique_ptr<velun::keysend::WindowKeys> keys = velun::keysend::systemWindowKeys();
  s::Setup12 setup(drives, space, progman, *keys);
  s::QtFormRunner forms;
  s::ZipArchivsteuerung zip;
  // The installer's folder as a drive path; empty when it lies in no drive.
  const std::string quellOrdner =
      drives.toDrivePath(velun::drives::normalise(QApplication::applicationDirPath().toStdString()))
          .value_or(std::string());
  s::Setup1 window(setup, forms, zip, quellOrdner);
  return window.Form_Load() == s::Setup1::Ende::fertig ? 0 : 1;
}
