// The X11 module where Qt has no xcb platform: there is no X11 window manager to talk to.
#include "app/X11.h"

std::string X11DisplayProblem(int Argc, const char* const* Argv) {
  static_cast<void>(Argc);
  static_cast<void>(Argv);
  return {};
}

void KeepX11TitleEmpty(QWidget& Window) {
  static_cast<void>(Window);
}
