// List controls of the installer's dialogs.
#include "setup/controls.h"

#include <algorithm>
#include <system_error>

#include <QVariant>

#include "platform/drives/drives.h"
#include "setup/archivebit.h"
#include "setup/setup12.h"

namespace velun::setup {

namespace fs = std::filesystem;

namespace {

constexpr char kTagProperty[] = "Tag";

// The length is passed along because a string_view need not end in a NUL.
QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Glob over code points, iterative with one back-track point.
bool glob(const QString& name, const QString& muster) {
  // `stern` is the position of the last "*" seen in the pattern, or -1, and `merk` is where in the
  // name the text after that star was last tried.
  qsizetype n = 0;
  qsizetype m = 0;
  qsizetype stern = -1;
  qsizetype merk = 0;
  while (n < name.size()) {
    if (m < muster.size() && (muster[m] == u'?' || muster[m] == name[n])) {
      ++n;
      ++m;
    } else if (m < muster.size() && muster[m] == u'*') {
      stern = m++;
      merk = n;
    } else if (stern >= 0) {
      // On a mismatch the last star takes one more character and matching resumes behind it. With
      // "aab" against "*ab" the first try fails at the second a; merk moves to 1 and "ab" then
      // fits.
      m = stern + 1;
      n = ++merk;
    } else {
      return false;
    }
  }
  while (m < muster.size() && muster[m] == u'*') ++m;
  return m == muster.size();
}

}  // namespace

// A null control and one without a tag both give an empty string.
std::string tagOf(const QObject* control) {
  if (control == nullptr) return {};
  return control->property(kTagProperty).toString().toStdString();
}

void setTag(QObject* control, std::string_view tag) {
  if (control != nullptr) control->setProperty(kTagProperty, qs(tag));
}

bool matchesPattern(std::string_view name, std::string_view muster) {
  return glob(qs(name).toCaseFolded(), qs(muster).toCaseFolded());
}

// Parts are trimmed, so "*.txt; *.doc" works with the blank. Empty parts are skipped, which means
// that an empty list matches no name at all.
bool passtMusterliste(std::string_view name, std::string_view musterliste) {
  std::size_t i = 0;
  while (i <= musterliste.size()) {
    std::size_t e = musterliste.find(';', i);
    if (e == std::string_view::npos) e = musterliste.size();
    const QString muster = qs(musterliste.substr(i, e - i)).trimmed();
    if (!muster.isEmpty() && glob(qs(name).toCaseFolded(), muster.toCaseFolded())) return true;
    i = e + 1;
  }
  return false;
}

// --- drive list ------------------------------------------------------------------

DriveList::DriveList(Setup12& setup, QWidget* parent) : QComboBox(parent), setup_(setup) {
  for (const drives::Drive& d : setup_.drives().drives()) {
    const char klein = static_cast<char>(d.letter - 'A' + 'a');
    addItem(qs(std::string{klein, ':'} + " [" + d.folder + "]"));
  }
  // Adding the first entry selects it, so the selection is cleared again. This happens before the
  // signal is connected, and onChange is therefore not raised during construction.
  setCurrentIndex(-1);
  connect(this, &QComboBox::currentIndexChanged, this, [this](int) {
    if (onChange) onChange();
  });
}

// Returns the whole entry, such as "c: [/srv/c]", not just the letter, and an empty string when
// nothing is selected.
std::string DriveList::drive() const { return currentText().toStdString(); }

bool DriveList::setDrive(std::string_view drive) {
  if (drive.empty()) return false;
  char letter = drive[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  // The index in the drive list doubles as the row, because the constructor added the entries in
  // this order. Only the first character of the argument counts, in either case.
  const auto& list = setup_.drives().drives();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].letter == letter) {
      setCurrentIndex(static_cast<int>(i));
      return true;
    }
  }
  return false;
}

// --- folder list -------------------------------------------------------------------

OrdnerListe::OrdnerListe(Setup12& setup, QWidget* parent) : QListWidget(parent), setup_(setup) {
  // setPath rebuilds the list and so deletes the clicked item. The path is taken out as a string
  // of its own first and stays valid throughout the call.
  connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    (void)setPath(item->data(Qt::UserRole).toString().toStdString());
  });
}

// Accepts only an existing folder on a drive. On failure the old path and rows remain.
bool OrdnerListe::setPath(std::string_view path) {
  std::string ziel(path);
  // A bare "C:" stands for the current folder of that drive.
  if (ziel.size() == 2 && ziel[1] == ':') ziel = setup_.curDirOn(ziel[0]);
  if (ziel.size() < 2 || ziel[1] != ':') return false;
  const std::optional<fs::path> ort = setup_.localNoCase(ziel);
  std::error_code ec;
  if (!ort || !fs::is_directory(*ort, ec)) return false;
  const std::optional<std::string> lokal = setup_.drives().toLocal(ziel);
  if (!lokal) return false;
  // The drive path in its normal form: letter upper case, components as given.
  const drives::Drive* drive = setup_.drives().find(ziel[0]);
  std::string neu{drive->letter, ':', '\\'};
  // Cuts the drive's folder and the slash after it from the local path: with folder "/srv/c",
  // "/srv/c/docs" leaves "docs" and gives "C:\docs". A drive at "/" has just that one slash to
  // cut.
  const std::string unter =
      *lokal == drive->folder ? std::string() : lokal->substr(drive->folder == "/" ? 1 : drive->folder.size() + 1);
  for (char c : unter) neu += c == '/' ? '\\' : c;
  // Compared before path_ is overwritten. The rows are rebuilt even for the same path, but
  // onChange comes only for a new one, and after the rebuild, so the handler sees the new rows.
  const bool anders = neu != path_;
  path_ = neu;
  refresh();
  if (anders && onChange) onChange();
  return true;
}

void OrdnerListe::refresh() {
  clear();
  if (path_.empty()) return;
  // Rows are the root, each component down to the current folder, then its subfolders. Each keeps
  // its full path as item data: for "C:\A\B" the row "B" holds "C:\A\B". The root already ends in
  // a backslash, so one is added only beyond three characters.
  std::string bisher = path_.substr(0, 3);
  addItem(qs(bisher));
  item(count() - 1)->setData(Qt::UserRole, qs(bisher));
  std::size_t i = 3;
  while (i < path_.size()) {
    std::size_t e = path_.find('\\', i);
    if (e == std::string::npos) e = path_.size();
    const std::string teil = path_.substr(i, e - i);
    bisher += (bisher.size() > 3 ? "\\" : "") + teil;
    addItem(qs(teil));
    item(count() - 1)->setData(Qt::UserRole, qs(bisher));
    i = e + 1;
  }
  const std::optional<fs::path> ort = setup_.localNoCase(path_);
  if (!ort) return;
  std::vector<std::string> unter;
  std::error_code ec;
  // A read error ends the loop quietly and the subfolders found so far are still listed.
  for (fs::directory_iterator it(*ort, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sc;
    if (it->is_directory(sc) && !it->is_symlink(sc)) unter.push_back(it->path().filename().string());
  }
  std::sort(unter.begin(), unter.end());
  for (const std::string& u : unter) {
    // The indent is for display only; the stored path does not contain it.
    addItem(qs("  " + u));
    item(count() - 1)->setData(Qt::UserRole, qs(bisher + (bisher.size() > 3 ? "\\" : "") + u));
  }
}

// --- file list -----------------------------------------------------------------------

DateiListe::DateiListe(Setup12& setup, QWidget* parent) : QListWidget(parent), setup_(setup) {
  setSelectionMode(QAbstractItemView::MultiSelection);
}

void DateiListe::setPath(std::string_view path) {
  // Trailing backslashes go, but the first three characters stay so that "C:\" remains a root. The
  // folder is not checked here; one that cannot be found gives an empty list.
  path_ = std::string(path);
  while (path_.size() > 3 && path_.back() == '\\') path_.pop_back();
  refresh();
}

void DateiListe::setPattern(std::string_view pattern) {
  pattern_ = std::string(pattern);
  refresh();
}

void DateiListe::refresh() {
  clear();
  if (path_.empty()) return;
  const std::optional<fs::path> ort = setup_.localNoCase(path_);
  if (!ort) return;
  std::vector<std::string> namen;
  // Created once before the loop, so the folder's manifest is not read again for each file.
  const OrdnerAttribute attribute(*ort);
  std::error_code ec;
  for (fs::directory_iterator it(*ort, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!passtMusterliste(name, pattern_)) continue;
    const std::optional<FileAttributes> a = attribute.von(name);
    // Folders and symbolic links have no attributes and drop out here.
    if (!a) continue;
    // Hidden and system files are excluded unless asked for. What remains needs one matching
    // switch: a changed, read-only file appears with either `archive` or `readOnly`, while
    // `normal` covers only files with neither attribute.
    if ((a->hidden && !hidden) || (a->system && !system)) continue;
    const bool zeigen = (a->archive && archive) || (a->readOnly && readOnly) ||
                        (!a->archive && !a->readOnly && normal);
    if (zeigen) namen.push_back(name);
  }
  std::sort(namen.begin(), namen.end(), [](const std::string& a, const std::string& b) {
    return qs(a).compare(qs(b), Qt::CaseInsensitive) < 0;
  });
  for (const std::string& n : namen) addItem(qs(n));
}

// An index out of range, such as -1, gives an empty string; the two methods below treat it as not
// selected and as nothing to do.
std::string DateiListe::list(int index) const {
  const QListWidgetItem* it = item(index);
  return it != nullptr ? it->text().toStdString() : std::string();
}

bool DateiListe::selected(int index) const {
  const QListWidgetItem* it = item(index);
  return it != nullptr && it->isSelected();
}

void DateiListe::setSelected(int index, bool on) {
  if (QListWidgetItem* it = item(index)) it->setSelected(on);
}

}  // namespace velun::setup
