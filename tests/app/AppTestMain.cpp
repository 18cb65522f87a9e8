// The test program of the desktop program: GoogleTest inside a running application object. The
// platform comes from the environment (CTest sets the offscreen one).
#include "app/Application.h"

#include <QtGlobal>

#include <gtest/gtest.h>

namespace {

QtMessageHandler QtDefaultHandler = nullptr;

// The offscreen platform warns each time a window with size hints is shown; every other message
// goes through.
void FilterQtMessages(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
  if (Message == QLatin1String("This plugin does not support propagateSizeHints()")) {
    return;
  }
  QtDefaultHandler(Type, Context, Message);
}

} // namespace

int main(int Argc, char** Argv) {
  ::testing::InitGoogleTest(&Argc, Argv);
  // Listing the tests needs no display; CTest lists them at build time, outside its environment.
  if (GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();
  }
  QtDefaultHandler = qInstallMessageHandler(FilterQtMessages);
  TApplication application(Argc, Argv);
  application.Initialize();
  return RUN_ALL_TESTS();
}
