/*
 * Implements a drive box, a folder list and a file list over one drive table. Paths stay
 * drive-letter texts and are turned into local paths only where a directory is read. The widgets
 * do not know each other: the owner links them through laufwerkGeaendert and pfadGeaendert, either
 * of which may be unset.
 */
#include "import/forms/listen.h"

#include <algorithm>
#include <system_error>

#include <QRegularExpression>

#include "import/lib/wahl.h"

namespace velun::ostrel {

namespace fs = std::filesystem;

namespace {

// "c:\daten\\x\" -> "C:\daten\x"; "c:" and "c:\" -> "C:\". Empty when it is no
// drive path.
QString kanonisch(const QString& pfad) {
  // Only the colon is tested, so "c:daten" also becomes "C:\daten"; whether the folder exists is
  // for the caller to find out. The case of names is kept.
  if (pfad.size() < 2 || pfad[1] != QLatin1Char(':')) return {};
  QString out = pfad.left(1).toUpper() + QStringLiteral(":\\");
  const QStringList teile = pfad.mid(2).split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
  out += teile.join(QLatin1Char('\\'));
  return out;
}

std::vector<std::string> eintraege(const drives::DriveTable& laufwerke, const QString& pfad, bool ordner) {
  std::vector<std::string> namen;
  std::optional<fs::path> lokal = LokalerPfad(laufwerke, pfad.toStdString());
  if (!lokal) return namen;
  std::error_code ec;
  // The error_code forms keep an unreadable folder from throwing; the result is then empty or
  // holds what was read so far.
  fs::directory_iterator it(*lokal, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Shown as the folder they lead to; only searches never follow links.
    std::error_code sc;
    const fs::file_status st = it->status(sc);
    if (sc) continue;
    if (ordner ? fs::is_directory(st) : fs::is_regular_file(st)) namen.push_back(it->path().filename().string());
  }
  // Directory order is unspecified. The comparison is bytewise, so "Zeit" comes before "abc".
  std::sort(namen.begin(), namen.end());
  return namen;
}

}  // namespace

DriveList::DriveList(const drives::DriveTable& laufwerke, QWidget* parent) : QComboBox(parent) {
  for (const drives::Drive& d : laufwerke.drives())
    addItem(QString(QChar::fromLatin1(static_cast<char>(d.letter - 'A' + 'a'))) + QStringLiteral(":"));
  // Connected after filling, because adding the first item already changes the current index.
  connect(this, &QComboBox::currentIndexChanged, this, [this](int) {
    if (laufwerkGeaendert) laufwerkGeaendert();
  });
}

QString DriveList::drive() const { return currentText(); }

bool DriveList::setDrive(const QString& text) {
  if (text.isEmpty()) return false;
  // Only the first character counts: "C:\daten" looks for "c:", the lower-case form the
  // constructor stored. An unknown drive leaves the selection alone.
  const int i = findText(text.left(1).toLower() + QStringLiteral(":"));
  if (i < 0) return false;
  setCurrentIndex(i);
  return true;
}

bool DriveList::setDriveStill(const QString& text) {
  // The earlier state is put back afterwards, so a block set by the caller survives.
  const bool alt = blockSignals(true);
  const bool ok = setDrive(text);
  blockSignals(alt);
  return ok;
}

OrdnerListe::OrdnerListe(const drives::DriveTable& laufwerke, QWidget* parent)
    : QListWidget(parent), laufwerke_(laufwerke) {
  connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    // toString yields a separate text before setPath runs, whose clear() deletes this item.
    if (item != nullptr) setPath(item->data(Qt::UserRole).toString());
  });
}

bool OrdnerListe::setPath(const QString& pfad) {
  const QString k = kanonisch(pfad);
  // Refused before anything is changed, so path and rows still belong together after a failure.
  if (k.isEmpty() || !OrdnerDa(laufwerke_, k.toStdString())) return false;
  const bool anders = k != pfad_;
  pfad_ = k;
  clear();
  // The root, each ancestor, the folder, then its sub-folders.
  QString weg = k.left(3);
  auto eintrag = [&](const QString& text, const QString& ziel) {
    auto* item = new QListWidgetItem(text, this);
    item->setData(Qt::UserRole, ziel);
  };
  eintrag(weg, weg);
  const QStringList teile = k.mid(3).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  for (const QString& t : teile) {
    // The root already ends in a backslash. "C:\daten\x" gives the targets "C:\", "C:\daten" and
    // "C:\daten\x".
    weg += (weg.endsWith(QLatin1Char('\\')) ? QString() : QStringLiteral("\\")) + t;
    eintrag(t, weg);
  }
  // Done before the sub-folders are added, while the last row is still the folder itself.
  setCurrentRow(count() - 1);
  const QString basis = k.endsWith(QLatin1Char('\\')) ? k : k + QStringLiteral("\\");
  for (const std::string& n : eintraege(laufwerke_, k, true)) {
    const QString name = QString::fromStdString(n);
    // The indent is only in the shown text; the stored target has none.
    eintrag(QStringLiteral("  ") + name, basis + name);
  }
  // Called last, when path and rows are complete. Setting the same folder again rebuilds the rows
  // without a call.
  if (anders && pfadGeaendert) pfadGeaendert();
  return true;
}

DateiListe::DateiListe(const drives::DriveTable& laufwerke, QWidget* parent)
    : QListWidget(parent), laufwerke_(laufwerke) {}

void DateiListe::setPath(const QString& pfad) {
  clear();
  // A path without a local counterpart leaves the list empty.
  for (const std::string& n : eintraege(laufwerke_, pfad, false)) addItem(QString::fromStdString(n));
}

}  // namespace velun::ostrel
