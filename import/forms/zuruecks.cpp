/*
 * Lets the user mark classes and writes DZS1.TXT for them inside the Ok handler, with the labels
 * fed by callbacks from SchreibeDZS1. Cancelling and failing both set KeineTextDaten to -1 in the
 * shared state, while success leaves that value as it was before the form opened. fertig_ records
 * that the outcome is settled, so the close and reject handlers, which can call each other, do not
 * turn a finished run into a cancelled one.
 */
#include "import/forms/zuruecks.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "import/lib/dzs1.h"
#include "platform/desktop/dialogs.h"
#include "platform/desktop/forms.h"
#include "platform/fileio/fileerror.h"

namespace velun::ostrel {

namespace {

QString anzeige(const Bytes& cp1252) { return QString::fromStdString(fileio::cp1252ToUtf8(cp1252)); }

}  // namespace

ZurueckS::ZurueckS(reportdata::MvGlobal& g, QWidget* parent) : QDialog(parent), g_(g) {
  setObjectName(QStringLiteral("ZurueckS"));
  setWindowTitle(QString::fromUtf8(kZurueckSTitel));
  auto* label1 = new QLabel(QStringLiteral("Auswahl der Klassen:"), this);
  label1->setObjectName(QStringLiteral("Label1"));
  list1_ = new QListWidget(this);
  list1_->setObjectName(QStringLiteral("List1"));
  list1_->setSelectionMode(QAbstractItemView::MultiSelection);
  label2_ = new QLabel(QString::fromUtf8("Übertrage:"), this);
  label2_->setObjectName(QStringLiteral("Label2"));
  label3_ = new QLabel(this);
  label3_->setObjectName(QStringLiteral("Label3"));
  label4_ = new QLabel(this);
  label4_->setObjectName(QStringLiteral("Label4"));
  auto* command1 = new QPushButton(QStringLiteral("&Ok"), this);
  command1->setObjectName(QStringLiteral("Command1"));
  auto* command2 = new QPushButton(QStringLiteral("&Abbruch"), this);
  command2->setObjectName(QStringLiteral("Command2"));
  command1->setAutoDefault(false);
  command2->setAutoDefault(false);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label1);
  layout->addWidget(list1_);
  auto* fortschritt = new QHBoxLayout;
  fortschritt->addWidget(label2_);
  fortschritt->addWidget(label3_);
  fortschritt->addWidget(label4_, 1);
  layout->addLayout(fortschritt);
  auto* knoepfe = new QHBoxLayout;
  knoepfe->addWidget(command1);
  knoepfe->addWidget(command2);
  layout->addLayout(knoepfe);

  connect(command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
  connect(command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
  Form_Load();
}

// Called once by the constructor after the controls exist; it appends to the list, so another call
// would show the classes twice.
void ZurueckS::Form_Load() {
  adjustSize();
  desktop::centreForm(this);
  label2_->hide();
  label3_->hide();
  label4_->hide();
  for (int i = 1; i <= g_.KlassenAnz; ++i) list1_->addItem(anzeige(g_.KlasseName.at(static_cast<size_t>(i))));
  // NoUpdate makes the first row current for the keyboard without selecting it, so pressing Ok
  // straight away finds no class chosen.
  if (list1_->count() > 0) list1_->setCurrentRow(0, QItemSelectionModel::NoUpdate);
}

void ZurueckS::Command1_Click() {
  label2_->show();
  label3_->show();
  label4_->show();
  std::vector<int> klassen;
  // List rows count from 0 and classes from 1: selected rows 0 and 2 give classes 1 and 3.
  for (int u = 0; u < list1_->count(); ++u)
    if (list1_->item(u)->isSelected()) klassen.push_back(u + 1);
  if (klassen.empty()) {
    desktop::msgBox("Keine Klassen ausgewählt!", msgbox::buttons::ok, msgbox::icon::none, kZeugnisdateiTitel);
    return;
  }
  DZS1Anzeige fortschritt{[this](const Bytes& k) { label3_->setText(anzeige(k)); },
                          [this](const Bytes& s) {
                            label4_->setText(anzeige(s));
                            // The export runs inside this click handler, so the label is painted
                            // at once instead of waiting for the event loop.
                            label4_->repaint();
                          }};
  try {
    SchreibeDZS1(g_, klassen, fortschritt);
  } catch (const reportdata::EndProgram&) {
    fehler_ = true;
    abbrechen();
    return;
  } catch (const reportdata::DataSetError& e) {
    scheitern(e.what());
    return;
  } catch (const fileio::FileError& e) {
    scheitern(std::string("Die Datei DZS1.TXT konnte nicht geschrieben werden: ") + e.what());
    return;
  } catch (const std::exception& e) {
    scheitern(std::string("Fehler beim Schreiben von DZS1.TXT: ") + e.what());
    return;
  }
  // Set before accept(), so that a close event or reject() that follows does not set the cancel
  // flag.
  fertig_ = true;
  accept();
}

void ZurueckS::Command2_Click() { abbrechen(); }

void ZurueckS::scheitern(const std::string& meldung) {
  // Files are closed before the box opens, so none stays open while it waits for an answer.
  g_.dateien.closeAll();
  desktop::msgBox(meldung, msgbox::buttons::ok, msgbox::icon::critical, kZeugnisdateiTitel);
  fehler_ = true;
  abbrechen();
}

void ZurueckS::abbrechen() {
  g_.KeineTextDaten = -1;
  fertig_ = true;
  QDialog::reject();
}

void ZurueckS::reject() {
  // Escape and the close box cancel as "&Abbruch" does.
  if (!fertig_) {
    abbrechen();
    return;
  }
  QDialog::reject();
}

// QDialog::closeEvent() calls the virtual reject() for a visible dialog; with fertig_ already
// true, that goes straight to the base class.
void ZurueckS::closeEvent(QCloseEvent* event) {
  if (!fertig_) g_.KeineTextDaten = -1;
  fertig_ = true;
  QDialog::closeEvent(event);
}

}  // namespace velun::ostrel
