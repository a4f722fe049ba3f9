// A Qt SQL client for the driver's tests, reading as table views and master/detail
// forms do, through Qt's ODBC plug-in on the data source named first:
//   tables        prints the tables (QSqlDatabase::tables, sorted), one a line, each
//                 followed by ':' and its column names from QSqlDatabase::record;
//   masterdetail  reads SCHUELER with NR <= 30 ordered by NR; for each master row it
//                 reads the class, runs the detail query (the pupils of that class)
//                 and reads the master row's other values afterwards, printing
//                 NR|NACHNAME|KLASSE|number of pupils in the class.
// Exit status 1 when the connection or a statement fails.
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTextStream>

namespace {

int listTables(QSqlDatabase& db, QTextStream& out) {
  QStringList tables = db.tables();
  tables.sort();
  for (const QString& table : tables) {
    const QSqlRecord record = db.record(table);
    QStringList names;
    for (int i = 0; i < record.count(); ++i) names << record.fieldName(i);
    out << table << ':' << names.join(QLatin1Char(',')) << "\n";
  }
  return 0;
}

int masterDetail(QSqlDatabase& db, QTextStream& out) {
  QSqlQuery master(db);
  master.setForwardOnly(true);
  if (!master.exec(QStringLiteral("SELECT KLASSE, NR, NACHNAME FROM SCHUELER WHERE NR <= 30 ORDER BY NR"))) {
    out << "master failed: " << master.lastError().text() << "\n";
    return 1;
  }
  QSqlQuery detail(db);
  detail.setForwardOnly(true);
  if (!detail.prepare(QStringLiteral("SELECT NR, NACHNAME FROM SCHUELER WHERE KLASSE = ? ORDER BY NR"))) {
    out << "detail failed: " << detail.lastError().text() << "\n";
    return 1;
  }
  while (master.next()) {
    // The class (the key of the detail) is read first; the master row's other
    // values only after the detail over the same class was read.
    const QString klasse = master.value(0).toString();
    detail.bindValue(0, klasse);
    if (!detail.exec()) {
      out << "detail failed: " << detail.lastError().text() << "\n";
      return 1;
    }
    int classmates = 0;
    while (detail.next()) {
      (void)detail.value(1);
      ++classmates;
    }
    out << master.value(1).toString() << '|' << master.value(2).toString() << '|' << klasse << '|'
        << classmates << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    QTextStream(stderr) << "usage: qtviews DSN tables|masterdetail\n";
    return 2;
  }
  int status = 0;
  {
    QTextStream out(stdout);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"));
    db.setDatabaseName(QString::fromLocal8Bit(argv[1]));
    if (!db.open()) {
      out << "connect failed: " << db.lastError().text() << "\n";
      status = 1;
    } else {
      const QString mode = QString::fromLocal8Bit(argv[2]);
      status = mode == QLatin1String("tables") ? listTables(db, out) : masterDetail(db, out);
      db.close();
    }
  }
  QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
  return status;
}
