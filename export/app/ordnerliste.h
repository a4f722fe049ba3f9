// The drive list and the folder list of the main form: the drives of the drive
// table (platform/drives) and the folders of one drive.
//
// The drive list shows one entry per drive, "c: [/home/anna]", and names the drive
// chosen. The folder list shows the folder it stands in (its path) with the way
// up (".." as the first entry, except at the drive's root) and its sub-folders in
// name order (hidden folders, whose names begin with ".", are left out; symbolic
// links are not followed); a double click or Enter on an entry changes into it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <QComboBox>
#include <QListWidget>

#include "platform/drives/drives.h"

namespace velun::ostrin {

class LaufwerksListe : public QComboBox {
 public:
  LaufwerksListe(const drives::DriveTable& laufwerke, QWidget* parent);
  /// The letter of the drive shown, or nothing when the table is empty.
  std::optional<char> laufwerk() const;
  /// Shows the drive of `letter` without raising the change handler.
  void setzeLaufwerk(char letter);

 private:
  const drives::DriveTable& laufwerke_;
};

class OrdnerListe : public QListWidget {
 public:
  OrdnerListe(const drives::DriveTable& laufwerke, QWidget* parent);
  const std::filesystem::path& pfad() const { return pfad_; }
  /// Changes into `ordner`. False (the list unchanged) when it is not a folder
  /// that can be listed.
  [[nodiscard]] bool setzePfad(const std::filesystem::path& ordner);
  /// Lists the current folder again.
  void aktualisiere();
  /// Called after every change of the path.
  std::function<void()> geaendert;

 private:
  void oeffneEintrag(QListWidgetItem* item);
  const drives::DriveTable& laufwerke_;
  std::filesystem::path pfad_;
};

/// The path as the user sees it: the drive path ("C:\Tavix\MV") when the folder
/// lies in a drive, else the local path.
QString anzeigePfad(const drives::DriveTable& laufwerke, const std::filesystem::path& p);

}  // namespace velun::ostrin
