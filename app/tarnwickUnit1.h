// The main window: one button that unpacks a JJ2 level or tileset chosen in an open-file dialog, or
// dropped on the window.
#pragma once

#include "app/Dialogs.h"

#include <QList>
#include <QObject>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;

// The window "Tarnwick": a client area of 394 x 41 asking to be placed at 68,432, with the one
// button across it at a fixed place and size. The window owns its button and its dialog. It takes
// drops of anything, but only as copies (a source that offers only to move is refused, so that it
// never deletes what it dropped), and none while one of its dialogs is up or a drop is still being
// handled.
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

  // The command for a drop of Urls: one local file, not a folder, is unpacked as if it had been
  // chosen in the dialog, and the dialog's next run starts in its folder with it preselected.
  // Anything else (several files, a folder, a URL that is not a local file, nothing) is refused
  // with a message and unpacks nothing. Exceptions leave it as they leave Button1Click; the drop
  // runs it through Dispatch.
  void FormDropFiles(const QList<QUrl>& Urls);

protected:
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dragMoveEvent(QDragMoveEvent* Event) override;
  // Takes the drop's URLs and runs FormDropFiles on them once the drop has been answered, so that
  // the source is not kept waiting while the command's boxes are up.
  void dropEvent(QDropEvent* Event) override;

private:
  // Unpacks OpenDialog1->FileName and says how it went: the second half of both commands.
  void UnpackChosenFile();
  // Whether a drag offered now is taken, as a copy: not while a dialog is up or a drop pending.
  bool TakesDrop(const QDropEvent& Event) const;

  bool FDropPending = false; // from a drop's acceptance until its command has ended
};

// The main window while the program runs; null before and after.
extern TForm1* Form1;
