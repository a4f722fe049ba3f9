/*
 * Checks the placing of forms on the screen, the wait cursor, and the letting through of pending
 * events with a cancel request. The cursor and the event queue belong to the whole application, so
 * the cursor test ends with no override left behind.
 */
#include "platform/desktop/forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "platform/desktop/test_app.h"

using namespace velun::desktop;

TEST(Forms, CentreOnTheScreen) {
  testApp();
  QWidget form;
  form.resize(301, 201);
  const QRect screen = form.screen()->geometry();
  centreForm(&form);
  EXPECT_EQ(form.frameGeometry().left(), screen.x() + (screen.width() - 301) / 2);
  EXPECT_EQ(form.frameGeometry().top(), screen.y() + (screen.height() - 201) / 2);

  centreFormAboveMiddle(&form);
  // Both halves are cut to integers separately here: on a screen 800 wide, 800 / 2 - 301 / 2 is
  // 250, while centreForm's (800 - 301) / 2 is 249. The odd form size brings out the difference.
  EXPECT_EQ(form.frameGeometry().left(), screen.x() + screen.width() / 2 - 301 / 2);
  EXPECT_EQ(form.frameGeometry().top(),
            screen.y() + static_cast<int>(screen.height() * 0.85 / 2) - 201 / 2);
  EXPECT_LT(form.frameGeometry().top(), screen.y() + (screen.height() - 201) / 2);

  centreForm(nullptr);  // nothing happens
}

TEST(Forms, WaitCursorIsAState) {
  testApp();
  ASSERT_FALSE(waitCursorShown());
  setWaitCursor(true);
  // Qt stacks override cursors, so a second push would survive the single switch-off below.
  // Setting the state twice must therefore push once.
  setWaitCursor(true);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  setWaitCursor(false);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(waitCursorShown());
  {
    WaitCursor outer;
    EXPECT_TRUE(waitCursorShown());
    {
      WaitCursor inner;
      setWaitCursor(false);  // the work may switch it off itself
    }
    EXPECT_TRUE(waitCursorShown());  // back to what the inner scope found
  }
  EXPECT_FALSE(waitCursorShown());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(Forms, PendingEventsAndCancel) {
  testApp();
  QPushButton cancel("&Abbruch");
  CancelQuery query;
  query.watch(&cancel);
  CancelQuery copy = query;  // shares the request
  bool timerRan = false;
  QTimer::singleShot(0, [&] { timerRan = true; });
  QMetaObject::invokeMethod(&cancel, "click", Qt::QueuedConnection);
  EXPECT_FALSE(query.requested());  // nothing happens until events are let through
  // One call runs both the timer and the queued click, then reports the request through the copy.
  EXPECT_TRUE(letEventsThrough(&copy));
  EXPECT_TRUE(timerRan);
  EXPECT_TRUE(query.requested());
  query.reset();
  EXPECT_FALSE(copy.requested());
  EXPECT_FALSE(letEventsThrough(&query));
  EXPECT_FALSE(letEventsThrough());
  copy.request();
  EXPECT_TRUE(letEventsThrough(&query));
}
