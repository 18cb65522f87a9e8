// The main window: one button that unpacks a JJ2 level or tileset chosen in an open-file dialog.
#pragma once

#include "app/Dialogs.h"

#include <QObject>
#include <QPushButton>
#include <QWidget>

// The window "Tarnwick": a client area of 394 x 41 asking to be placed at 68,432, with the one
// button across it at a fixed place and size. The window owns its button and its dialog.
class TForm1 : public QWidget {
  Q_OBJECT

public:
  static constexpr int FormLeft = 68;
  static constexpr int FormTop = 432;
  static constexpr int FormClientWidth = 394;
  static constexpr int FormClientHeight = 41;

  explicit TForm1(QWidget* Parent = nullptr);

  QPushButton* Button1;
  TOpenDialog* OpenDialog1;

  // The unpack command: asks for one file, writes its four streams next to it and says how it
  // went. Exceptions leave it unhandled, after the file's object has been released; the window
  // connects it through Dispatch, which reports them.
  void Button1Click(QObject* Sender);
};

// The main window while the program runs; null before and after.
extern TForm1* Form1;
