// ostrin: builds the report-card data set from the student-file application's text
// exports. The only argument is the folder of the exports.
#include <cstdio>

#include <QApplication>

#include "export/app/ostrin.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ostrin"));
  if (argc != 2) {
    std::fprintf(stderr, "usage: ostrin EXPORT-FOLDER\n");
    return 2;
  }
  velun::ostrin::Umgebung u;
  u.exportPfad = argv[1];
  u.progPfad = velun::ostrin::programmOrdner(argv[0]);
  u.laufwerke = velun::drives::DriveTable::load();
  velun::ostrin::Ostrin start;
  if (start.Form_Load(std::move(u))) return 0;
  return QApplication::exec();
}
