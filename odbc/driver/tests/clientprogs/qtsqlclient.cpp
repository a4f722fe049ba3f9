// A Qt SQL client for the driver's tests: connects to the data source named first
// through Qt's ODBC plug-in, runs the statement given second and prints the column
// names, then each row with each value's type name and text, separated by '|'
// (NULL as "<null>"). Exit status 1 when the connection or the statement fails.
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTextStream>

namespace {

QString valueText(const QVariant& v) {
  if (v.isNull()) return QStringLiteral("<null>");
  QString text;
  switch (v.typeId()) {
    case QMetaType::QDate:
      text = v.toDate().toString(Qt::ISODate);
      break;
    case QMetaType::QDateTime:
      text = v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
      break;
    default:
      text = v.toString();
      break;
  }
  return QString::fromLatin1(v.typeName()) + QLatin1Char(':') + text;
}

int run(const QString& dsn, const QString& statement) {
  QTextStream out(stdout);
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"));
  db.setDatabaseName(dsn);
  if (!db.open()) {
    out << "connect failed: " << db.lastError().text() << "\n";
    return 1;
  }
  int status = 0;
  {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(statement)) {
      out << "query failed: " << query.lastError().text() << "\n";
      status = 1;
    } else {
      const QSqlRecord record = query.record();
      QStringList names;
      for (int i = 0; i < record.count(); ++i) names << record.fieldName(i);
      out << names.join(QLatin1Char(',')) << "\n";
      while (query.next()) {
        QStringList row;
        for (int i = 0; i < record.count(); ++i) row << valueText(query.value(i));
        out << row.join(QLatin1Char('|')) << "\n";
      }
    }
  }
  db.close();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    QTextStream(stderr) << "usage: qtsqlclient DSN STATEMENT\n";
    return 2;
  }
  const int status = run(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
  QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
  return status;
}
