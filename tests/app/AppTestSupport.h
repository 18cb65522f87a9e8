// Helpers for the desktop program's tests: a modal runner that answers each dialog from a script
// while the real dialog runs its own event loop, and a record of how each dialog looked.
#pragma once

#include "app/Dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Qt's strings in GoogleTest's messages.
inline void PrintTo(const QString& Text, std::ostream* Stream) {
  *Stream << '"' << Text.toStdString() << '"';
}
inline void PrintTo(const QStringList& List, std::ostream* Stream) {
  *Stream << '{';
  for (const QString& text : List) {
    *Stream << ' ';
    PrintTo(text, Stream);
  }
  *Stream << " }";
}

namespace AppTest {

// How a dialog looked while it was up, taken inside its event loop just before it was answered.
struct TShownDialog {
  bool IsFileDialog = false;
  bool IsMessageBox = false;
  bool Visible = false;
  QString Title;
  Qt::WindowModality Modality = Qt::NonModal;
  // File dialogs
  QStringList NameFilters;
  QString SelectedNameFilter;
  QString Directory;
  QStringList SelectedFiles;
  QString FileNameText;
  QFileDialog::FileMode FileMode = QFileDialog::AnyFile;
  QFileDialog::AcceptMode AcceptMode = QFileDialog::AcceptOpen;
  // Message boxes
  QString Text;
  Qt::TextFormat TextFormat = Qt::AutoText;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons Buttons;
  QMessageBox::StandardButton DefaultButton = QMessageBox::NoButton;
  QMessageBox::StandardButton EscapeButton = QMessageBox::NoButton;
};

// Something the user does to a dialog that is up.
using TAnswer = std::function<void(QDialog&)>;

// Types Path into the file dialog's name field, which has the focus as when a user types, and
// presses Return.
TAnswer ChooseFile(const std::filesystem::path& Path);
// Clicks the file dialog's Cancel button.
TAnswer CancelFileDialog();
// Clicks a standard button of a message box.
TAnswer Press(QMessageBox::StandardButton Button);
// Presses a key on the dialog, as a user does who does not pick a button.
TAnswer Key(Qt::Key Key);
// Closes the dialog from its frame.
TAnswer CloseFromFrame();
// Runs Check while the dialog is up, then answers with Then.
TAnswer While(std::function<void()> Check, TAnswer Then);

// Installs itself as the program's modal runner for its lifetime. Each dialog shown is run for real
// and answered by the next answer of the script; a dialog that finds the script empty is a test
// failure and is rejected.
class TScriptedRunner : public TModalRunner {
public:
  TScriptedRunner();
  ~TScriptedRunner() override;

  TScriptedRunner& Then(TAnswer Answer);
  int ShowModal(QDialog& Dialog) override;

  std::vector<TShownDialog> Shown;
  std::size_t Unanswered() const { return FScript.size(); }

private:
  std::deque<TAnswer> FScript;
  TModalRunner* FPrevious;
};

// Bytes of memory the process holds right now (its resident set), or 0 when that cannot be read.
std::size_t MemoryHeld();

// The four output names of Input, in order.
std::vector<std::filesystem::path> OutputsOf(const std::filesystem::path& Input);

} // namespace AppTest
