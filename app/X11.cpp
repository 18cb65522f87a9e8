// The X11 module where Qt has its xcb platform: the empty title written with xcb.
#include "app/X11.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Looks up an atom by name; XCB_ATOM_NONE when the server does not answer.
xcb_atom_t InternAtom(xcb_connection_t* Connection, const char* Name) {
  const auto length = static_cast<std::uint16_t>(std::strlen(Name));
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(Connection, 0, length, Name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(Connection, cookie, nullptr), &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Writes empty WM_NAME and _NET_WM_NAME properties on the native window of Window.
void WriteEmptyX11Title(QWidget& Window) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    return;
  }
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) {
    return;
  }
  xcb_connection_t* connection = x11->connection();
  const auto window = static_cast<xcb_window_t>(Window.winId());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                      8, 0, nullptr);
  const xcb_atom_t netWmName = InternAtom(connection, "_NET_WM_NAME");
  const xcb_atom_t utf8String = InternAtom(connection, "UTF8_STRING");
  if (netWmName != XCB_ATOM_NONE && utf8String != XCB_ATOM_NONE) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, netWmName, utf8String, 8, 0,
                        nullptr);
  }
  xcb_flush(connection);
}

// Rewrites the empty title whenever Qt has had a chance to put its own into the properties: when
// the window is shown and when its title is set again.
class TEmptyX11Title : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Show || Event->type() == QEvent::WindowTitleChange) {
      // A title set before the native window exists reaches the server with the Show that follows.
      auto* window = qobject_cast<QWidget*>(Watched);
      if (window != nullptr && window->isWindow() && window->internalWinId() != 0) {
        WriteEmptyX11Title(*window);
      }
    }
    return false;
  }
};

} // namespace

void KeepX11TitleEmpty(QWidget& Window) {
  Window.installEventFilter(new TEmptyX11Title(&Window));
}
