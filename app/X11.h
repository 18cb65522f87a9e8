// What the desktop program does by hand on X11, beside Qt. Built where Qt has its xcb platform;
// elsewhere these do nothing.
#pragma once

#include <string>

class QWidget;

// Why the X11 display that Qt is about to use cannot be reached, in a few words for the user; empty
// when it can be, and when Qt is going to use another platform. Qt answers a display it cannot
// reach by aborting the program, so this is asked before the application object is made. Argc and
// Argv are the program's arguments, from which Qt takes "-platform" and "-display" as well.
std::string X11DisplayProblem(int Argc, const char* const* Argv);

// Keeps the title of Window empty as the X11 window manager sees it. Qt itself puts the application
// name into an empty title, so the title properties are written directly each time the window is
// shown. Does nothing on other platforms.
void KeepX11TitleEmpty(QWidget& Window);
