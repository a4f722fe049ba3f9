// Form helpers: placement, wait cursor, event pumping.
#include "platform/desktop/forms.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace velun::desktop {

namespace {

// A form without a screen falls back to the primary one, and with no screen at all to an empty
// rectangle at the origin, which would centre a 400 x 300 form at (-200, -150).
QRect screenOf(QWidget* form) {
  QScreen* screen = form->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry() : QRect(0, 0, 0, 0);
}

// Mirrors whether setWaitCursor has an override cursor in place, so it must change only there.
bool waitShown = false;

}  // namespace

void centreForm(QWidget* form) {
  if (form == nullptr) return;
  const QRect screen = screenOf(form);
  const QSize size = form->frameGeometry().size();
  form->move(screen.x() + (screen.width() - size.width()) / 2,
             screen.y() + (screen.height() - size.height()) / 2);
}

void centreFormAboveMiddle(QWidget* form) {
  if (form == nullptr) return;
  const QRect screen = screenOf(form);
  const QSize size = form->frameGeometry().size();
  // On a screen 1000 high, a form 300 high gets 425 - 150 = 275, where centreForm would give 350.
  const int top = static_cast<int>(screen.height() * 0.85 / 2) - size.height() / 2;
  const int left = screen.width() / 2 - size.width() / 2;
  form->move(screen.x() + left, screen.y() + top);
}

void setWaitCursor(bool on) {
  // Qt stacks override cursors, so a repeated call must not push a second one that a single
  // restore would leave behind.
  if (on == waitShown) return;
  if (on) {
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  } else {
    QGuiApplication::restoreOverrideCursor();
  }
  waitShown = on;
}

bool waitCursorShown() { return waitShown; }

WaitCursor::WaitCursor() : wasShown_(waitShown) { setWaitCursor(true); }

// A nested WaitCursor found the cursor shown and leaves it on; the outermost one removes it.
WaitCursor::~WaitCursor() { setWaitCursor(wasShown_); }

CancelQuery::CancelQuery() : flag_(std::make_shared<bool>(false)) {}

void CancelQuery::watch(QAbstractButton* button) {
  if (button == nullptr) return;
  // The lambda holds its own share of the flag, so a click after this CancelQuery is gone still
  // writes to live memory.
  std::shared_ptr<bool> flag = flag_;
  QObject::connect(button, &QAbstractButton::clicked, button, [flag] { *flag = true; });
}

void CancelQuery::request() { *flag_ = true; }

void CancelQuery::reset() { *flag_ = false; }

bool CancelQuery::requested() const { return *flag_; }

bool letEventsThrough(const CancelQuery* query) {
  // Click handlers run inside this call, so a click handled here already counts in the result
  // below.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return query != nullptr && query->requested();
}

}  // namespace velun::desktop
