/*
 * Fills the two list controls from the drive table and the file system, and turns local paths into
 * the form shown to the user. Both lists hold a reference to the drive table they are given, so
 * that table must outlive them. A folder change goes through setzePfad, which first proves that
 * the folder can be opened, then stores its path, rebuilds the entries and calls the geaendert
 * handler if one is set. An activated entry takes the same route, using the full path kept in its
 * item data.
 */
#include "export/app/ordnerliste.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace velun::ostrin {

namespace fs = std::filesystem;

namespace {
constexpr int kPfadRolle = Qt::UserRole;
}

QString anzeigePfad(const drives::DriveTable& laufwerke, const fs::path& p) {
  const std::string lokal = drives::normalise(p.string());
  if (std::optional<std::string> d = laufwerke.toDrivePath(lokal)) return QString::fromStdString(*d);
  return QString::fromStdString(lokal.empty() ? p.string() : lokal);
}

LaufwerksListe::LaufwerksListe(const drives::DriveTable& laufwerke, QWidget* parent)
    : QComboBox(parent), laufwerke_(laufwerke) {
  for (const drives::Drive& d : laufwerke_.drives()) {
    const QChar c = QChar::fromLatin1(static_cast<char>(d.letter - 'A' + 'a'));
    addItem(QString(c) + QStringLiteral(": [") + QString::fromStdString(d.folder) + QStringLiteral("]"),
            QChar::fromLatin1(d.letter));
  }
}

std::optional<char> LaufwerksListe::laufwerk() const {
  if (currentIndex() < 0) return std::nullopt;
  return currentData().toChar().toLatin1();
}

void LaufwerksListe::setzeLaufwerk(char letter) {
  const int i = findData(QChar::fromLatin1(letter));
  // An unknown letter leaves the selection as it was.
  if (i < 0) return;
  const bool alt = blockSignals(true);
  setCurrentIndex(i);
  blockSignals(alt);
}

OrdnerListe::OrdnerListe(const drives::DriveTable& laufwerke, QWidget* parent)
    : QListWidget(parent), laufwerke_(laufwerke) {
  connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { oeffneEintrag(item); });
}

bool OrdnerListe::setzePfad(const fs::path& ordner) {
  std::error_code ec;
  fs::directory_iterator probe(ordner, ec);
  if (ec) return false;
  pfad_ = drives::normalise(fs::absolute(ordner, ec).string());
  if (pfad_.empty()) pfad_ = ordner;
  aktualisiere();
  if (geaendert) geaendert();
  return true;
}

void OrdnerListe::aktualisiere() {
  clear();
  std::error_code ec;
  const std::optional<std::string> drivePath = laufwerke_.toDrivePath(pfad_.string());
  // A drive root is exactly three characters long; "C:\Daten" has eight and so gets the ".."
  // entry.
  const bool wurzel = drivePath && drivePath->size() == 3;  // "C:\"
  if (!wurzel && pfad_.has_parent_path() && pfad_ != pfad_.root_path()) {
    auto* hoch = new QListWidgetItem(QStringLiteral(".."), this);
    hoch->setData(kPfadRolle, QString::fromStdString(pfad_.parent_path().string()));
  }
  std::vector<std::string> namen;
  for (fs::directory_iterator it(pfad_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code e2;
    // symlink_status looks at the link itself, so a link to a folder does not count as a folder
    // here.
    if (fs::is_directory(it->symlink_status(e2))) namen.push_back(name);
  }
  std::sort(namen.begin(), namen.end());
  for (const std::string& n : namen) {
    auto* item = new QListWidgetItem(QString::fromStdString(n), this);
    item->setData(kPfadRolle, QString::fromStdString((pfad_ / n).string()));
  }
}

void OrdnerListe::oeffneEintrag(QListWidgetItem* item) {
  if (item == nullptr) return;
  // The path is copied out of the item first, because setzePfad rebuilds the list and thereby
  // deletes the item.
  static_cast<void>(setzePfad(fs::path(item->data(kPfadRolle).toString().toStdString())));
}

}  // namespace velun::ostrin
