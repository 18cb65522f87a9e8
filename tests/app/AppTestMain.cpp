// The test program of the desktop program: GoogleTest inside a running application object. The
// platform comes from the environment (CTest sets the offscreen one).
#include "app/Application.h"

#include <gtest/gtest.h>

int main(int Argc, char** Argv) {
  ::testing::InitGoogleTest(&Argc, Argv);
  // Listing the tests needs no display; CTest lists them at build time, outside its environment.
  if (GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();
  }
  TApplication application(Argc, Argv);
  application.Initialize();
  return RUN_ALL_TESTS();
}
