// What the desktop program does by hand on X11, beside Qt. Built where Qt has its xcb platform;
// elsewhere these do nothing.
#pragma once

class QWidget;

// Keeps the title of Window empty as the X11 window manager sees it. Qt itself puts the application
// name into an empty title, so the title properties are written directly each time the window is
// shown. Does nothing on other platforms.
void KeepX11TitleEmpty(QWidget& Window);
