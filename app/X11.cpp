// The X11 module where Qt has its xcb platform: the display checked and the empty title written
// with xcb.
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
#include <string_view>

namespace {

// The value that follows the last option Name ("-platform", "-display") among the arguments, read
// as Qt reads it: the option may also be written with two dashes. Null when it is not there.
const char* OptionValue(int Argc, const char* const* Argv, std::string_view Name) {
  const char* value = nullptr;
  for (int i = 1; i + 1 < Argc; ++i) {
    std::string_view argument = Argv[i];
    if (argument.starts_with("--")) {
      argument.remove_prefix(1);
    }
    if (argument == Name) {
      value = Argv[++i];
    }
  }
  return value;
}

// Whether Qt is going to start its xcb platform. A platform named in the arguments or in
// QT_QPA_PLATFORM is used as named ("xcb" may carry options after a colon; a list of platforms to
// try in turn is not Qt's last word). Without one Qt takes xcb, unless the session says it is a
// Wayland one, where Qt may take Wayland.
bool UsesXcb(int Argc, const char* const* Argv) {
  const char* named = OptionValue(Argc, Argv, "-platform");
  if (named == nullptr) {
    named = std::getenv("QT_QPA_PLATFORM");
  }
  if (named == nullptr || *named == '\0') {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return session == nullptr || std::string_view(session) != "wayland";
  }
  const std::string_view platform = named;
  return platform.substr(0, platform.find(':')) == "xcb";
}

// Name as it can be shown on one line: control characters become question marks.
std::string Printable(std::string_view Name) {
  std::string result(Name);
  for (char& c : result) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
      c = '?';
    }
  }
  return result;
}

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

std::string X11DisplayProblem(int Argc, const char* const* Argv) {
  if (!UsesXcb(Argc, Argv)) {
    return {};
  }
  const char* display = OptionValue(Argc, Argv, "-display");
  if (display == nullptr) {
    display = std::getenv("DISPLAY");
  }
  // xcb_connect gives a connection object even when it fails; it is released either way.
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(display, nullptr), &xcb_disconnect);
  if (connection != nullptr && xcb_connection_has_error(connection.get()) == 0) {
    return {};
  }
  if (display == nullptr || *display == '\0') {
    return "cannot connect to an X11 display: DISPLAY is not set";
  }
  return "cannot connect to the X11 display \"" + Printable(display) + "\"";
}

void KeepX11TitleEmpty(QWidget& Window) {
  // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): Window, its Qt parent, owns it
  Window.installEventFilter(new TEmptyX11Title(&Window));
}
