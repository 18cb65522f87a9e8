// The thin layer over Qt's dialogs: how a modal dialog is run, the open-file dialog with its
// "description|patterns" filter and its memory of the last file, and the message box.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

// Runs the program's modal dialogs. The default runs the dialog's own event loop for a person to
// answer; tests and harnesses put in their own to look at a dialog and answer it without one.
class TModalRunner {
public:
  TModalRunner() = default;
  TModalRunner(const TModalRunner&) = delete;
  TModalRunner& operator=(const TModalRunner&) = delete;
  virtual ~TModalRunner() = default;

  // Shows Dialog modally and returns its result code, as QDialog::exec does.
  virtual int ShowModal(QDialog& Dialog);
};

// Makes Runner the one that runs every dialog of the program and returns the one it replaces; null
// puts the default back. Runner is not owned and must outlive its use.
TModalRunner* SetModalRunner(TModalRunner* Runner) noexcept;

// Runs Dialog through the current runner.
int ShowModal(QDialog& Dialog);

// Qt name filters from a filter of the form "description|patterns|description|patterns...": each
// pair gives one file type, its patterns split at ";" with the blanks around them dropped, so
// "Levels|*.j2l; *.j2t" gives "Levels (*.j2l *.j2t)". A trailing description without patterns is
// ignored, and so is a pair whose patterns are all blank.
QStringList NameFilters(const QString& Filter);

// The open-file dialog of a window. It keeps the chosen file between runs: each run opens in the
// folder of the last file with that file preselected. One file is chosen at a time; whether it
// exists is not checked.
class TOpenDialog : public QObject {
public:
  explicit TOpenDialog(QWidget* Owner);

  QString Title = QStringLiteral("Open existing file");
  QString Filter;
  int FilterIndex = 1; // counted from 1, in the order of Filter
  QString FileName;    // after a run that returned true: the absolute path of the chosen file,
                       // or empty when the dialog was ended as accepted with no file named
  QString InitialDir;  // where the next run starts; follows FileName after every run

  // Runs the dialog modally. True when the user accepted a file, false when the dialog was
  // cancelled or closed.
  bool Execute();

  // Takes Path as the chosen file, as a run in which the user accepts it does: FileName becomes
  // its absolute path and the next run starts in its folder with it preselected.
  void Choose(const QString& Path);

private:
  QWidget* FOwner;
};

// Shows Text, as plain text, in an application-modal box with an information icon, an empty title
// and one OK button, and returns when the box has been dismissed.
void ShowMessage(QWidget* Parent, const QString& Text);
