// ostrel: takes a finished report-card data set back from the external report-card
// program and hands its remarks to the student-file application.
#include <filesystem>
#include <memory>
#include <system_error>

#include <QApplication>
#include <QTimer>

#include "import/forms/ostrel.h"
#include "import/lib/wahl.h"
#include "platform/desktop/dialogs.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ostrel"));
  // Owns the object; umgebung holds only the raw pointer, so this must outlive start, which is
  // built from umgebung.
  std::unique_ptr<velun::keysend::WindowKeys> tasten = velun::keysend::systemWindowKeys();
  velun::ostrel::Umgebung umgebung;
  umgebung.laufwerke = velun::drives::DriveTable::load();
  umgebung.programmOrdner = velun::ostrel::ProgrammordnerAusEinstellungen();
  umgebung.tasten = tasten.get();
  umgebung.datum = velun::ostrel::heute();

  std::optional<std::filesystem::path> ordner =
      velun::ostrel::LokalerPfad(umgebung.laufwerke, umgebung.programmOrdner);
  if (!ordner) {
    velun::desktop::msgBox("Der Programmordner " + umgebung.programmOrdner + " liegt auf keinem Laufwerk!",
                           velun::msgbox::buttons::ok, velun::msgbox::icon::critical, velun::ostrel::kProgrammTitel);
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(*ordner, ec);
  // The folder's existence decides, not the outcome of create_directories, whose error code is
  // overwritten here: a folder that was already there is accepted.
  if (!std::filesystem::is_directory(*ordner, ec)) {
    velun::desktop::msgBox("Der Programmordner " + umgebung.programmOrdner + " kann nicht angelegt werden!",
                           velun::msgbox::buttons::ok, velun::msgbox::icon::critical, velun::ostrel::kProgrammTitel);
    return 1;
  }

  velun::ostrel::OstrelStart start(umgebung);
  int rc = 0;
  // The zero timer defers the call until app.exec() runs the event loop; a quit() before exec()
  // would have no effect and the loop would not end. The locals captured by reference stay valid,
  // since exec() returns before main does.
  QTimer::singleShot(0, &app, [&] {
    velun::ostrel::FrmMvaus::Ende e = start.Form_Load();
    rc = e == velun::ostrel::FrmMvaus::Ende::fehler ? 1 : 0;
    QApplication::quit();
  });
  app.exec();
  return rc;
}
