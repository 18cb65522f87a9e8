// The main window: its place, size, title, frame, the one button and the application icon.
#include "app/tarnwickUnit1.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// The position and size are compared exactly, as the window asks for them, once the window is
// exposed.
TEST(MainWindow, IsTitledTarnwickAndAsksForItsPlaceAndClientSize) {
  TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  EXPECT_EQ(form.windowTitle(), QStringLiteral("Tarnwick"));
  EXPECT_EQ(form.pos(), QPoint(68, 432));
  EXPECT_EQ(form.size(), QSize(394, 41));
  // In Qt, geometry() excludes the frame, so both checks are on the client area of 394 by 41.
  EXPECT_EQ(form.geometry().size(), QSize(394, 41)) << "the size is that of the client area";
}

TEST(MainWindow, HasAnOrdinaryResizableFrame) {
  TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  EXPECT_EQ(form.windowType(), Qt::Window);
  EXPECT_FALSE(form.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_FALSE(form.windowFlags().testFlag(Qt::CustomizeWindowHint))
      << "the frame keeps its system menu, minimise and maximise buttons";
  EXPECT_FALSE(form.windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));
  // Equal minimum and maximum sizes would fix the size, so they must differ.
  EXPECT_NE(form.minimumSize(), form.maximumSize()) << "the window must be resizable";
  EXPECT_FALSE(form.isModal());
}

TEST(MainWindow, HasTheOneButtonAcrossItFirstInTabOrderAndNotDefault) {
  TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  ASSERT_NE(form.Button1, nullptr);
  EXPECT_EQ(form.Button1->parentWidget(), &form);
  EXPECT_EQ(form.Button1->text(), QStringLiteral("Unpack JJ2 Level / Tileset"));
  EXPECT_EQ(form.Button1->geometry(), QRect(8, 8, 376, 25));
  EXPECT_FALSE(form.Button1->isDefault());
  EXPECT_FALSE(form.Button1->autoDefault());

  // findChildren searches recursively, so any QWidget below the form, however deep, would count
  // against the single control.
  const QList<QWidget*> controls = form.findChildren<QWidget*>();
  ASSERT_EQ(controls.size(), 1) << "the button is the window's only control";
  EXPECT_TRUE(form.Button1->focusPolicy() & Qt::TabFocus);
  // The form's next focus widget is the first stop in its tab chain.
  EXPECT_EQ(form.nextInFocusChain(), form.Button1) << "the button comes first in tab order";

  ASSERT_NE(form.OpenDialog1, nullptr);
  EXPECT_EQ(form.OpenDialog1->parent(), &form) << "the window owns its dialog";
}

TEST(MainWindow, ResizingLeavesTheButtonWhereItIs) {
  TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  // The sizes include 120 by 20, narrower than the 376-pixel button, and after each resize the
  // button's geometry must stay unchanged.
  for (const QSize size : {QSize(800, 300), QSize(120, 20), QSize(394, 41), QSize(1000, 41)}) {
    form.resize(size);
    QApplication::processEvents();
    EXPECT_EQ(form.size(), size);
    EXPECT_EQ(form.Button1->geometry(), QRect(8, 8, 376, 25))
        << "window size " << size.width() << "x" << size.height();
  }
}

TEST(MainWindow, ShowsTheApplicationIconAtEverySize) {
  const QIcon icon = QApplication::windowIcon();
  ASSERT_FALSE(icon.isNull()) << "MAINICON was not loaded";
  const QList<QSize> sizes = icon.availableSizes();
  // Each size must be present as its own image, not scaled, and must keep an alpha channel.
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    EXPECT_TRUE(sizes.contains(QSize(size, size))) << "no image of " << size << " pixels";
    const QImage image = icon.pixmap(QSize(size, size)).toImage();
    EXPECT_EQ(image.size(), QSize(size, size));
    EXPECT_TRUE(image.hasAlphaChannel()) << size << " pixels";
  }

  TForm1 form;
  // Equal cache keys mean the form uses the application's icon itself.
  EXPECT_EQ(form.windowIcon().cacheKey(), icon.cacheKey()) << "the window shows the application's";
}

} // namespace
