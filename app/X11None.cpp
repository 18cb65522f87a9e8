// The X11 module where Qt has no xcb platform: there is no X11 window manager to talk to.
#include "app/X11.h"

void KeepX11TitleEmpty(QWidget& Window) {
  static_cast<void>(Window);
}
