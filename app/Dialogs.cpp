// The thin layer over Qt's dialogs.
#include "app/Dialogs.h"

#include "app/X11.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>

namespace {

// The runner in place whenever none has been set; CurrentRunner never becomes null, so ShowModal
// needs no check.
TModalRunner DefaultRunner;
TModalRunner* CurrentRunner = &DefaultRunner;

} // namespace

int TModalRunner::ShowModal(QDialog& Dialog) {
  return Dialog.exec();
}

TModalRunner* SetModalRunner(TModalRunner* Runner) noexcept {
  TModalRunner* previous = CurrentRunner;
  CurrentRunner = Runner != nullptr ? Runner : &DefaultRunner;
  // The default is reported as null, so handing the returned value back to SetModalRunner restores
  // exactly what was there before.
  return previous == &DefaultRunner ? nullptr : previous;
}

int ShowModal(QDialog& Dialog) {
  return CurrentRunner->ShowModal(Dialog);
}

QStringList NameFilters(const QString& Filter) {
  QStringList result;
  const QStringList parts = Filter.split(QLatin1Char('|'));
  // Parts are taken in pairs, so an odd count leaves the last description unused: "A|*.a|B" splits
  // into three parts and only i = 0 runs.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'))) {
      const QString trimmed = pattern.trimmed();
      if (!trimmed.isEmpty()) {
        patterns.append(trimmed);
      }
    }
    if (!patterns.isEmpty()) {
      result.append(parts[i].trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                    QLatin1Char(')'));
    }
  }
  return result;
}

TOpenDialog::TOpenDialog(QWidget* Owner) : QObject(Owner), FOwner(Owner) {}

bool TOpenDialog::Execute() {
  QFileDialog dialog(FOwner, Title);
  // Qt's own dialog everywhere, so that the title and the file types are the ones set here.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setWindowModality(Qt::ApplicationModal);
  const QStringList filters = NameFilters(Filter);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    // A FilterIndex outside 1..size is ignored and the dialog starts on its first filter;
    // FilterIndex itself keeps its value until an accepted run.
    if (FilterIndex >= 1 && FilterIndex <= filters.size()) {
      dialog.selectNameFilter(filters[FilterIndex - 1]);
    }
  }
  if (!InitialDir.isEmpty()) {
    dialog.setDirectory(InitialDir);
  }
  if (!FileName.isEmpty()) {
    dialog.selectFile(FileName);
  }

  const bool accepted = ShowModal(dialog) == QDialog::Accepted;
  if (accepted) {
    // The dialog accepts only a name that is not a folder's; ended as accepted with none named, it
    // gives back the folder it shows, and that is no file chosen.
    const QString chosen = dialog.selectedFiles().value(0);
    FileName = QFileInfo(chosen).isDir() ? QString() : chosen;
    // indexOf gives -1 when the dialog's filter is none of ours, and FilterIndex is then left as
    // it was.
    const auto index = filters.indexOf(dialog.selectedNameFilter());
    if (index >= 0) {
      FilterIndex = static_cast<int>(index) + 1;
    }
  }
  // This also runs after a cancel, with the FileName kept from an earlier run, so InitialDir is
  // reset to that file's folder.
  if (!FileName.isEmpty()) {
    InitialDir = QFileInfo(FileName).absolutePath();
  }
  return accepted;
}

void TOpenDialog::Choose(const QString& Path) {
  const QFileInfo file(Path);
  FileName = file.absoluteFilePath();
  InitialDir = file.absolutePath();
}

void ShowMessage(QWidget* Parent, const QString& Text) {
  QMessageBox box(Parent);
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowTitle(QString());
  box.setIcon(QMessageBox::Information);
  box.setTextFormat(Qt::PlainText);
  box.setText(Text);
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  // Installed before ShowModal, so the filter already sees the Show event and writes the empty
  // title then.
  KeepX11TitleEmpty(box);
  ShowModal(box);
}
