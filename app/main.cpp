// Tarnwick, the desktop program: shows the main window until it is closed.
#include "app/Application.h"
#include "app/X11.h"
#include "app/tarnwickUnit1.h"

#include <cstdio>
#include <memory>
#include <string>

int main(int Argc, char** Argv) {
  // Without a display Qt would end the program with an abort; say what is missing and fail.
  const std::string displayProblem = X11DisplayProblem(Argc, Argv);
  if (!displayProblem.empty()) {
    std::fprintf(stderr, "tarnwick: %s\n", displayProblem.c_str());
    return 1;
  }

  TApplication application(Argc, Argv);
  application.Initialize();

  auto window = std::make_unique<TForm1>();
  Form1 = window.get();
  window->show();
  const int status = application.exec();

  Form1 = nullptr;
  window.reset();
  return status;
}
