// The installer's dialogs: the choices dialog DrvDlg, the file-list dialog DateienF,
// the notes window InstHinw and the status window messageDlg.
//
// Every control carries its original name as its Qt object name ("Drive1", "Dir1",
// "Sart(7)", "outButton", ...), so that tests and the run find them by name. A
// dialog answers through the Tag (tagOf, controls.h) of its hidden label
// "outButton": "exit" for cancel, "continue" (DrvDlg) or "" (DateienF) on
// acceptance. Closing a dialog with its window's close box or Esc is cancel: the Tag
// becomes "exit".
//
// Constructing a dialog is loading it: its load handler runs at the end of the
// constructor. Destroying it is unloading it.
#pragma once

#include <array>
#include <string>

#include <QDialog>

#include "setup/setup12.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace velun::setup {

class DateiListe;
class FormRunner;
class DriveList;
class OrdnerListe;

// The captions of the school-type boxes, by index.
inline constexpr const char* kSchulartTitel[kAnzahlSchularten] = {
    "BAS", "BFS", "BOS", "BS,SoBS", "FAK", "FOS", "FS", "GY", "KOL,AGY", "RS,ARS,SoRS",
    "FöSch", "VS", "WS"};

inline constexpr char kDrvDlgTitel[] = "Setup Schülerdatei";
inline constexpr char kKeineSchulart[] = "Keine Schulart ausgewählt!";
inline constexpr char kKeinGueltigerPfad[] = "Kein gültiger Pfad!";
inline constexpr char kHinweisDatei[] = "insttext.txt";

class DrvDlg final : public QDialog, public SchulartAuswahl {
 public:
  // Precondition: `setup` and `forms` outlive the dialog. `quellOrdner` is the
  // installer's folder with a final "\" (for the notes).
  DrvDlg(Setup12& setup, FormRunner& forms, std::string quellOrdner, QWidget* parent = nullptr);
  ~DrvDlg() override;

  void setzeSchulart(int index, bool angekreuzt) override;
  bool schulartAngekreuzt(int index) const;

  void Form_Load();
  void Drive1_Change();
  void Drive2_Change();
  void Drive3_Change();
  void Dir1_Change();
  void Dir2_Change();
  void Dir3_Change();
  void Einzelpl_Click();
  void Mehrpl_Click();
  void Command1_Click();
  void Command2_Click();
  void Command3_Click();

  void reject() override;

  DriveList* Drive1;
  DriveList* Drive2;
  DriveList* Drive3;
  OrdnerListe* Dir1;
  OrdnerListe* Dir2;
  OrdnerListe* Dir3;
  QFrame* Picture1;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label8;
  QRadioButton* Einzelpl;
  QRadioButton* Mehrpl;
  std::array<QCheckBox*, kAnzahlSchularten> Sart{};
  QPushButton* Command1;
  QPushButton* Command2;
  QPushButton* Command3;
  QLabel* outButton;
  QLabel* outPath;
  QLabel* inDrive;

  const std::string& dialogPfad() const { return dialogPfad_; }

 private:
  void beende(std::string_view tag);
  void laufwerkZurueck(DriveList* drive, OrdnerListe* dir);

  Setup12& setup_;
  FormRunner& forms_;
  std::string quellOrdner_;
  std::string dialogPfad_;
  int drive1Tiefe_ = 0;
  int drive2Tiefe_ = 0;
  int drive3Tiefe_ = 0;
};

class DateienF final : public QDialog {
 public:
  explicit DateienF(Setup12& setup, QWidget* parent = nullptr);
  void Command1_Click();
  void Command2_Click();
  void reject() override;

  DateiListe* File1;
  QPushButton* Command1;
  QPushButton* Command2;
  QLabel* outButton;
};

class InstHinw final : public QDialog {
 public:
  // Loads the notes of "insttext.txt" in `quellOrdner`.
  InstHinw(Setup12& setup, std::string quellOrdner, QWidget* parent = nullptr);
  void Form_Load();
  void Command1_Click();
  // The text as read: each line followed by CR LF (UTF-8); "Text1" when the file
  // could not be opened.
  const std::string& text() const { return text_; }

  QPlainTextEdit* Text1;
  QPushButton* Command1;

 private:
  Setup12& setup_;
  std::string quellOrdner_;
  std::string text_ = "Text1";
};

class MessageDlg final : public QDialog {
 public:
  explicit MessageDlg(QWidget* parent = nullptr);
  QLabel* Label1;
};

}  // namespace velun::setup
