// Small helpers the window programs' forms use: placing a form on the screen, the
// wait cursor, and letting pending events through during long work.
//
// Preconditions for all of them: a QApplication exists and they are called on its
// thread.
#pragma once

#include <memory>

class QAbstractButton;
class QWidget;

namespace velun::desktop {

// Centres the form on its screen: left = (screen width - form width) / 2 and
// top = (screen height - form height) / 2, with integer division.
void centreForm(QWidget* form);

// Places the form slightly above the middle of its screen:
// top = (screen height * 0.85) / 2 - form height / 2,
// left = screen width / 2 - form width / 2.
void centreFormAboveMiddle(QWidget* form);

// Shows (true) or removes (false) the wait cursor for the whole application. It is
// a state, not a count: showing it twice and removing it once removes it.
void setWaitCursor(bool on);
bool waitCursorShown();

// Shows the wait cursor for the length of a scope and then puts back the state
// found at construction.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool wasShown_;
};

// A cancel request that long work asks for between its steps. Buttons it watches
// set it when clicked; the work sees the click the next time it lets events
// through. Copies share one request.
class CancelQuery {
 public:
  CancelQuery();
  // Clicking `button` requests cancelling (for as long as the button lives).
  void watch(QAbstractButton* button);
  void request();
  void reset();
  bool requested() const;

 private:
  std::shared_ptr<bool> flag_;
};

// Processes the events that are pending (paint, input, timers) and returns whether
// cancelling was requested (false without a query).
bool letEventsThrough(const CancelQuery* query = nullptr);

}  // namespace velun::desktop
