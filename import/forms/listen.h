// The drive list, folder list and file list of the main form, over the drive table
// (platform/drives/drives.h). Paths are drive paths ("C:\DATEN\DATEN_Z26").
#pragma once

#include <functional>

#include <QComboBox>
#include <QListWidget>
#include <QString>

#include "platform/drives/drives.h"

namespace velun::ostrel {

/// The drives of the table, shown as "c:"; `drive()` gives the chosen one in that
/// form. Choosing another drive calls `laufwerkGeaendert`.
class DriveList : public QComboBox {
 public:
  DriveList(const drives::DriveTable& laufwerke, QWidget* parent = nullptr);
  QString drive() const;
  /// Chooses the drive whose letter begins `text` ("C:", "c:\x"); false when the
  /// table has no such drive. Calls `laufwerkGeaendert` when the choice changes.
  bool setDrive(const QString& text);
  /// The same without the signal.
  bool setDriveStill(const QString& text);

  /// Called when the choice changes (by the person or by `setDrive`).
  std::function<void()> laufwerkGeaendert;
};

/// A folder list: the folder's ancestors from the root, the folder itself and its
/// sub-folders in name order. Double-clicking an entry opens it.
class OrdnerListe : public QListWidget {
 public:
  OrdnerListe(const drives::DriveTable& laufwerke, QWidget* parent = nullptr);
  /// The folder shown: "C:\" for a root, otherwise without a trailing "\".
  QString path() const { return pfad_; }
  /// Shows the folder of drive path `pfad` ("c:" is the drive's root). False (and
  /// nothing changes) when the folder cannot be read. Calls `pfadGeaendert` when
  /// the folder changes.
  bool setPath(const QString& pfad);

  /// Called when the folder changes.
  std::function<void()> pfadGeaendert;

 private:
  const drives::DriveTable& laufwerke_;
  QString pfad_;
};

/// The files of a folder, in name order.
class DateiListe : public QListWidget {
 public:
  DateiListe(const drives::DriveTable& laufwerke, QWidget* parent = nullptr);
  void setPath(const QString& pfad);

 private:
  const drives::DriveTable& laufwerke_;
};

}  // namespace velun::ostrel
