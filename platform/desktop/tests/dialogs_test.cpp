/*
 * Checks the message, input and file boxes in two stages: first the plain conversions of button
 * sets, filters and line ends, then the service behind dialogs(), both replaced by a script and as
 * real Qt dialogs. A scripted test queues expectations, makes the same calls a program makes, and
 * reads back the records. A Qt test arms whenShown() before the call, because the call returns
 * only when the dialog is closed, so the checks and the closing have to run from a timer while it
 * is open. Tests that open or script a box call testApp() first, since Qt widgets need a
 * QApplication.
 */
#include "platform/desktop/dialogs.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "platform/desktop/scripted_dialogs.h"
#include "platform/desktop/test_app.h"
#include "platform/testsupport/testsupport.h"

using namespace velun::desktop;
namespace mb = velun::msgbox;

namespace {

// Runs `act` on the modal dialog of type T as soon as it is shown.
template <typename T>
void whenShown(std::function<void(T*)> act) {
  // The timer lives on the heap because this function returns before the dialog exists. It
  // disposes of itself on both ways out of the callback.
  auto* timer = new QTimer;
  // A captured int would be const inside the lambda, so the count is kept behind a shared pointer.
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, act, tries] {
    // The cast gives null both when no modal widget is up and when it is of another type, so a
    // dialog of the wrong type is polled until the limit is reached.
    T* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
    if (dlg != nullptr && dlg->isVisible()) {
      // Stopped before `act` runs, so that events processed inside `act` cannot fire the timer and
      // run it a second time. deleteLater() is used because the timer is still emitting the signal
      // that led here.
      timer->stop();
      timer->deleteLater();
      act(dlg);
      return;
    }
    // At 10 ms a tick, the 501st unsuccessful try gives up, after about five seconds.
    if (++*tries > 500) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "the dialog was not shown";
      // Closing whatever modal widget is up lets the blocked call return, so that the test fails
      // instead of hanging.
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    }
  });
  timer->start(10);
}

// sendEvent() delivers the key straight to the widget before it returns, so neither keyboard focus
// nor a window system is involved.
void pressEscape(QWidget* w) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

std::string str(const QString& s) { return s.toStdString(); }

// Translates an answer into Qt's button constant, by which the tests find a button in a box.
// NoButton is left for a value that matches none of the cases.
QMessageBox::StandardButton standardOf(mb::answer a) {
  switch (a) {
    case mb::answer::ok: return QMessageBox::Ok;
    case mb::answer::cancel: return QMessageBox::Cancel;
    case mb::answer::abort: return QMessageBox::Abort;
    case mb::answer::retry: return QMessageBox::Retry;
    case mb::answer::ignore: return QMessageBox::Ignore;
    case mb::answer::yes: return QMessageBox::Yes;
    case mb::answer::no: return QMessageBox::No;
  }
  return QMessageBox::NoButton;
}

}  // namespace

// The order within a set matters as much as its members, because a default button is given as an
// index into this list.
TEST(Dialogs, ButtonSetsAndNames) {
  using A = mb::answer;
  using B = mb::buttons;
  // Copies the list into a vector so that EXPECT_EQ compares length, order and content in one go.
  const auto answersOf = [](B b) {
    const auto list = mb::answersOf(b);
    return std::vector<A>(list.begin(), list.end());
  };
  EXPECT_EQ(answersOf(B::ok), std::vector<A>({A::ok}));
  EXPECT_EQ(answersOf(B::okCancel), std::vector<A>({A::ok, A::cancel}));
  EXPECT_EQ(answersOf(B::abortRetryIgnore), std::vector<A>({A::abort, A::retry, A::ignore}));
  EXPECT_EQ(answersOf(B::yesNoCancel), std::vector<A>({A::yes, A::no, A::cancel}));
  EXPECT_EQ(answersOf(B::yesNo), std::vector<A>({A::yes, A::no}));
  EXPECT_EQ(answersOf(B::retryCancel), std::vector<A>({A::retry, A::cancel}));
  EXPECT_STREQ(mb::buttonsName(mb::buttons::retryCancel), "Retry/Cancel");
  // The original's numbers.
  EXPECT_EQ(static_cast<int>(mb::answer::no), 7);
  EXPECT_EQ(static_cast<int>(mb::icon::exclamation), 48);
  EXPECT_EQ(static_cast<int>(mb::buttons::retryCancel), 5);
}

// A filter is a row of description|pattern pairs. A pattern the description already shows in
// brackets is not added again; otherwise it is appended with ";" turned into a space, so
// "Texte|*.txt;*.ini" becomes "Texte (*.txt *.ini)". A description with a missing or empty pattern
// gives no entry.
TEST(Dialogs, FilterConversion) {
  struct Case {
    const char* in;
    QList<QString> out;
  };
  const Case cases[] = {
      {"Zipdateien (*.zip)|*.zip", {"Zipdateien (*.zip)"}},
      {"Anwendung (Marvo.exe)|Marvo.exe", {"Anwendung (Marvo.exe)"}},
      {"Texte|*.txt;*.ini", {"Texte (*.txt *.ini)"}},
      {"Zip|*.zip|Alle Dateien (*.*)|*.*", {"Zip (*.zip)", "Alle Dateien (*.*)"}},
      {"|*.dat", {"(*.dat)"}},
      {"Nur Beschreibung", {}},
      {"Leer|", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(qtNameFilters(c.in), c.out) << c.in;
  // "\r\n" counts as one line break and a lone "\r" as another, so the three breaks here leave
  // four lines without an empty one between them.
  EXPECT_EQ(str(displayText("a\r\nb\rc\nd")), "a\nb\nc\nd");
}

TEST(ScriptedDialogs, AnswersAndRecordsEveryBox) {
  testApp();
  ScriptedDialogs script;
  // Expectations are used up in the order they are queued. Fields left out are not compared: the
  // second input box below passes with the title "t" although its expectation names none.
  script.expect(ExpectedMessage{.text = "Im gew\u00e4hlten Verzeichnis\nSollen diese?",
                                .title = "",
                                .buttons = mb::buttons::yesNo,
                                .icon = mb::icon::none,
                                .defaultButton = 1,
                                .answer = mb::answer::yes})
      .expect(ExpectedInput{.title = "Verzeichnis anlegen", .answer = "Neu"})
      .expect(ExpectedInput{.answer = std::nullopt})
      .expect(ExpectedFile{.save = true, .filter = "Zipdateien (*.zip)|*.zip", .answer = "/x/a.zip"})
      .expect(ExpectedFile{.save = false, .answer = std::nullopt});

  EXPECT_EQ(msgBox("Im gew\u00e4hlten Verzeichnis\nSollen diese?", mb::buttons::yesNo,
                   mb::icon::none, "", 1),
            mb::answer::yes);
  EXPECT_EQ(dialogs().input({"Geben Sie ein neues Verzeichnis an", "Verzeichnis anlegen", ""}),
            std::optional<QString>("Neu"));
  // A cancelled box gives nullopt, which a caller can tell apart from an empty text.
  EXPECT_EQ(dialogs().input({"prompt", "t", "d"}), std::nullopt);
  FileRequest save;
  save.filter = "Zipdateien (*.zip)|*.zip";
  EXPECT_EQ(dialogs().saveFile(save), std::optional<QString>("/x/a.zip"));
  EXPECT_EQ(dialogs().openFile(FileRequest{}), std::nullopt);

  // ASSERT, because the lines below index up to records()[4] and must not run on a shorter list.
  ASSERT_EQ(script.records().size(), 5u);
  const RecordedBox& first = script.records()[0];
  EXPECT_EQ(first.kind, RecordedBox::Kind::message);
  EXPECT_EQ(first.message.buttons, mb::buttons::yesNo);
  EXPECT_EQ(first.message.defaultButton, 1);
  EXPECT_EQ(first.answer, mb::answer::yes);
  EXPECT_EQ(str(script.records()[1].input.prompt), "Geben Sie ein neues Verzeichnis an");
  EXPECT_EQ(script.records()[3].kind, RecordedBox::Kind::saveFile);
  EXPECT_EQ(script.records()[4].kind, RecordedBox::Kind::openFile);
  // Counts message boxes alone: one of the five records.
  EXPECT_EQ(script.messageTexts().size(), 1u);
  EXPECT_EQ(script.pending(), 0u);
}

// EXPECT_NONFATAL_FAILURE passes only if its block reports exactly one failure and that failure
// contains the given text, so each block is built to go wrong in a single respect. The script
// lives inside the block so that failures from its destructor are caught too. In the input box
// case the later msgBox("q") uses up the waiting expectation, which would otherwise add a second
// failure.
TEST(ScriptedDialogs, FailsOnWhatItDidNotExpect) {
  testApp();
  // A box with no expectation at all: failure, answered with its default button.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedDialogs script;
        EXPECT_EQ(msgBox("Laufwerk ist nicht bereit!", mb::buttons::retryCancel, mb::icon::none,
                         "Disk Error", 0),
                  mb::answer::retry);
        EXPECT_FALSE(script.records()[0].expected);
      },
      "unexpected message box \"Laufwerk ist nicht bereit!\"");
  // A box that differs from its expectation.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedDialogs script;
        script.expect(ExpectedMessage{.text = "one", .title = "T", .answer = mb::answer::ok});
        msgBox("two", mb::buttons::ok, mb::icon::none, "T");
      },
      "text differs from the script");
  // Here `no` is a button of the yes/no set, so the default button, 0 against 1, is the one
  // difference.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedDialogs script;
        script.expect(ExpectedMessage{.defaultButton = 0, .answer = mb::answer::no});
        msgBox("q", mb::buttons::yesNo, mb::icon::none, "", 1);
      },
      "default button differs");
  // An answer that is not a button of the box.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedDialogs script;
        script.expect(ExpectedMessage{.answer = mb::answer::yes});
        msgBox("q", mb::buttons::okCancel);
      },
      "not a button of");
  // The wrong kind of box: an input box where a message was expected.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedDialogs script;
        script.expect(ExpectedMessage{.answer = mb::answer::ok});
        EXPECT_EQ(dialogs().input({"p", "t", ""}), std::nullopt);
        msgBox("q");
      },
      "unexpected input box");
  // An expectation that was never used.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedDialogs script;
        script.expect(ExpectedMessage{.answer = mb::answer::ok});
      },
      "were never shown");
}

// Scripts nest: when one goes out of scope, the service that was active before it returns, be it
// another script or the Qt one. Addresses are compared, so an equivalent new service would not
// pass.
TEST(ScriptedDialogs, PutsBackThePreviousService) {
  testApp();
  DialogService* qt = &dialogs();
  {
    ScriptedDialogs outer;
    EXPECT_EQ(&dialogs(), &outer);
    {
      ScriptedDialogs inner;
      EXPECT_EQ(&dialogs(), &inner);
    }
    EXPECT_EQ(&dialogs(), &outer);
  }
  EXPECT_EQ(&dialogs(), qt);
}

// The Qt implementation: what the user sees and what each button answers.
TEST(QtDialogs, MessageBoxesShowTheButtonSet) {
  testApp();
  struct Case {
    mb::buttons buttons;
    // Index into answersOf(buttons), as `press` is.
    int defaultButton;
    mb::icon icon;
    int press;  // index of the button to press, -1: Escape
    mb::answer answer;
  };
  const Case cases[] = {
      {mb::buttons::ok, 0, mb::icon::none, 0, mb::answer::ok},
      {mb::buttons::ok, 0, mb::icon::information, -1, mb::answer::ok},
      {mb::buttons::okCancel, 0, mb::icon::exclamation, -1, mb::answer::cancel},
      {mb::buttons::yesNo, 1, mb::icon::question, 0, mb::answer::yes},
      {mb::buttons::yesNo, 1, mb::icon::none, 1, mb::answer::no},
      {mb::buttons::yesNoCancel, 2, mb::icon::critical, 2, mb::answer::cancel},
      {mb::buttons::retryCancel, 0, mb::icon::none, 0, mb::answer::retry},
      {mb::buttons::retryCancel, 1, mb::icon::none, -1, mb::answer::cancel},
      {mb::buttons::abortRetryIgnore, 1, mb::icon::critical, 2, mb::answer::ignore},
      // A default out of range means the first button.
      {mb::buttons::okCancel, 7, mb::icon::none, 1, mb::answer::cancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(mb::buttonsName(c.buttons)) + " default " +
                 std::to_string(c.defaultButton));
    const auto answers = mb::answersOf(c.buttons);
    // Set by the callback, so that a box answered without ever showing a dialog cannot pass with
    // its checks skipped.
    bool seen = false;
    // Capturing locals by reference works because msgBox() below does not return until this
    // callback has closed the box.
    whenShown<QMessageBox>([&](QMessageBox* box) {
      seen = true;
      // The checks in this callback are EXPECT rather than ASSERT: an early return would leave the
      // box open with the timer already stopped, and msgBox() would wait forever.
      EXPECT_EQ(str(box->windowTitle()), "Disk Error");
      EXPECT_EQ(str(box->text()), "Zeile 1\nZeile 2");
      const QList<QAbstractButton*> buttons = box->buttons();
      EXPECT_EQ(static_cast<std::size_t>(buttons.size()), answers.size());
      const auto position = static_cast<std::size_t>(c.defaultButton);
      // For the last case, position 7 is not below the 2 answers of okCancel, so index 0, the OK
      // button, is expected as default.
      const std::size_t def = position < answers.size() ? position : 0;
      QAbstractButton* expectedDefault = box->button(standardOf(answers[def]));
      EXPECT_NE(expectedDefault, nullptr);
      EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), expectedDefault);
      // mb::icon::none matches no line below and stays NoIcon.
      QMessageBox::Icon icon = QMessageBox::NoIcon;
      if (c.icon == mb::icon::critical) icon = QMessageBox::Critical;
      if (c.icon == mb::icon::question) icon = QMessageBox::Question;
      if (c.icon == mb::icon::exclamation) icon = QMessageBox::Warning;
      if (c.icon == mb::icon::information) icon = QMessageBox::Information;
      EXPECT_EQ(box->icon(), icon);
      // Escape has to find an answer by itself: the lone button of an OK box, or cancel in the
      // sets that are tried with it here.
      if (c.press < 0) {
        pressEscape(box);
      } else {
        QMessageBox::StandardButton sb = standardOf(answers[static_cast<std::size_t>(c.press)]);
        box->button(sb)->click();
      }
    });
    // The "\r\n" passed in must reach the box as "\n", which the callback checks.
    EXPECT_EQ(msgBox("Zeile 1\r\nZeile 2", c.buttons, c.icon, "Disk Error", c.defaultButton),
              c.answer);
    EXPECT_TRUE(seen);
  }
}

TEST(QtDialogs, MessageBoxesTakeTheCaptionsAndWidenTheButtons) {
  testApp();
  mb::message box;
  box.text = "Umwandeln?";
  box.title = "VELUN";
  box.buttons = mb::buttons::yesNoCancel;
  // The long cancel caption is what forces the widening. The set has no OK button, so the caption
  // for ok has nothing to act on.
  box.captions = {.ok = "O&K", .yes = "&Ja", .no = "&Nein",
                  .cancel = "Abbrechen und alles so lassen, wie es war"};
  bool seen = false;
  whenShown<QMessageBox>([&](QMessageBox* dlg) {
    seen = true;
    EXPECT_EQ(str(dlg->button(QMessageBox::Yes)->text()), "&Ja");
    EXPECT_EQ(str(dlg->button(QMessageBox::No)->text()), "&Nein");
    QAbstractButton* cancel = dlg->button(QMessageBox::Cancel);
    EXPECT_EQ(str(cancel->text()), "Abbrechen und alles so lassen, wie es war");
    // Every button is as wide as the widest caption needs, plus the margin.
    const int needed = cancel->fontMetrics().horizontalAdvance(cancel->text());
    for (QAbstractButton* b : dlg->buttons()) {
      EXPECT_EQ(b->minimumWidth(), cancel->minimumWidth());
      EXPECT_GE(b->width(), needed + mb::captionMargin);
    }
    dlg->button(QMessageBox::No)->click();
  });
  EXPECT_EQ(dialogs().show(box), mb::answer::no);
  EXPECT_TRUE(seen);

  // Short captions keep the buttons' width; only the captions named change.
  box.buttons = mb::buttons::okCancel;
  // Assigning a new value replaces all captions, so the long cancel text from above is gone and
  // Cancel goes back to Qt's own.
  box.captions = {.ok = "Gut"};
  // Cleared because the first half left it true, which would hide a second box that never
  // appeared.
  seen = false;
  whenShown<QMessageBox>([&](QMessageBox* dlg) {
    seen = true;
    EXPECT_EQ(str(dlg->button(QMessageBox::Ok)->text()), "Gut");
    // Qt's own caption can depend on language and platform, so it is taken from a throw-away box
    // instead of being written out.
    EXPECT_EQ(dlg->button(QMessageBox::Cancel)->text(),
              QMessageBox().addButton(QMessageBox::Cancel)->text());
    // A minimum width of 0 is Qt's default, which shows that no width was imposed.
    for (QAbstractButton* b : dlg->buttons()) EXPECT_EQ(b->minimumWidth(), 0);
    dlg->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(dialogs().show(box), mb::answer::ok);
  EXPECT_TRUE(seen);
}

TEST(QtDialogs, InputBoxGivesTextOrNothing) {
  testApp();
  whenShown<QInputDialog>([](QInputDialog* dlg) {
    EXPECT_EQ(str(dlg->windowTitle()), "Verzeichnis anlegen");
    EXPECT_EQ(str(dlg->labelText()), "Geben Sie ein\nneues an");
    EXPECT_EQ(str(dlg->textValue()), "vorgabe");
    // The spaces at both ends must come back untouched: the input box does not trim.
    dlg->setTextValue("  Neu  ");
    static_cast<QDialog*>(dlg)->accept();  // QFileDialog::accept is protected
  });
  EXPECT_EQ(dialogs().input({"Geben Sie ein\r\nneues an", "Verzeichnis anlegen", "vorgabe"}),
            std::optional<QString>("  Neu  "));
  // Rejecting gives nothing, even though the field still holds the preset "x".
  whenShown<QInputDialog>([](QInputDialog* dlg) { dlg->reject(); });
  EXPECT_EQ(dialogs().input({"p", "t", "x"}), std::nullopt);
}

TEST(QtDialogs, FileDialogsGivePathOrNothing) {
  testApp();
  velun::test::TempDir dir("velun-dialogs-");
  const QString folder = QString::fromStdString(dir.str());
  const QString existing = folder + "/Marvo.exe";
  // The temporary stream is closed at the end of this statement, so the file is on disk before a
  // dialog in ExistingFile mode is asked to accept it.
  std::ofstream(existing.toStdString()) << "x";

  FileRequest open;
  open.title = "Wo befindet sich Marvo.exe?";
  open.folder = folder;
  open.filter = "Anwendung (Marvo.exe)|Marvo.exe";
  whenShown<QFileDialog>([&](QFileDialog* dlg) {
    EXPECT_EQ(str(dlg->windowTitle()), "Wo befindet sich Marvo.exe?");
    EXPECT_EQ(dlg->nameFilters(), QStringList({"Anwendung (Marvo.exe)"}));
    EXPECT_EQ(dlg->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dlg->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dlg->directory().absolutePath(), folder);
    dlg->selectFile(existing);
    static_cast<QDialog*>(dlg)->accept();  // QFileDialog::accept is protected
  });
  EXPECT_EQ(dialogs().openFile(open), std::optional<QString>(existing));

  // The same request again, this time rejected: the file that could be chosen must not leak into
  // the result.
  whenShown<QFileDialog>([](QFileDialog* dlg) { dlg->reject(); });
  EXPECT_EQ(dialogs().openFile(open), std::nullopt);

  FileRequest save;
  save.folder = folder;
  save.fileName = "daten.zip";
  save.filter = "Zipdateien (*.zip)|*.zip";
  // Qt's option has the opposite sense, so false here must turn DontConfirmOverwrite on.
  save.confirmOverwrite = false;
  whenShown<QFileDialog>([&](QFileDialog* dlg) {
    EXPECT_EQ(dlg->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(dlg->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(dlg->selectedNameFilter(), "Zipdateien (*.zip)");
    static_cast<QDialog*>(dlg)->accept();  // QFileDialog::accept is protected
  });
  // The proposed name is returned joined to the folder although no such file exists; choosing a
  // name to save under does not need one.
  EXPECT_EQ(dialogs().saveFile(save), std::optional<QString>(folder + "/daten.zip"));
}
