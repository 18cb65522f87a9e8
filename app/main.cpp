// Tarnwick, the desktop program: shows the main window until it is closed.
#include "app/Application.h"
#include "app/tarnwickUnit1.h"

#include <memory>

int main(int Argc, char** Argv) {
  TApplication application(Argc, Argv);
  application.Initialize();

  auto window = std::make_unique<TForm1>();
  Form1 = window.get();
  window->show();
  application.exec();

  Form1 = nullptr;
  window.reset();
  return 0;
}
