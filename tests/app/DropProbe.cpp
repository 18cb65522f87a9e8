// Runs the real window for a test that drops files on it from another process: prints the window's
// X11 id once it is shown, each dialog as it comes up, and waits for the test's word on standard
// input before it answers one. Lines it prints:
//   window: ID           the window, ready for drops
//   dialog: FOLDER       an open-file dialog came up, in FOLDER,
//   selected: FILE       with FILE preselected (one line per selected file)
//   box: TITLE           a message box came up, with TITLE,
//   text: TEXT           showing TEXT (carriage returns in it printed as "\r")
//   closed               the dialog that was up has been answered and is gone
// Words it reads, one a line:
//   click                clicks the window's button
//   ok                   presses OK in the message box that is up
//   cancel               cancels the dialog that is up
//   shot FILE            saves a picture of the screen around the program's windows, with their
//                        frames, as FILE (PNG), the dialog that is up painted first; prints
//                        "saved" or "not saved"
// At the end of its input it closes the window and ends.
#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/tarnwickUnit1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QtTest/QTest>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void PrintLine(const QString& Label, QString Text) {
  Text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
  std::printf("%s: %s\n", Label.toUtf8().constData(), Text.toUtf8().constData());
  std::fflush(stdout);
}

// Shows each dialog for real and leaves it up, after printing it, until a word answers it.
class TProbeRunner : public TModalRunner {
public:
  int ShowModal(QDialog& Dialog) override {
    const QPointer<QDialog> previous = FShown;
    FShown = &Dialog;
    QTimer::singleShot(0, &Dialog, [&Dialog] { Print(Dialog); });
    const int result = Dialog.exec();
    FShown = previous;
    std::printf("closed\n");
    std::fflush(stdout);
    return result;
  }

  void Answer(const QString& Word, TForm1& Form) {
    if (Word == QLatin1String("click")) {
      // Later, so that the command's dialogs run their loops outside this reader.
      QTimer::singleShot(0, &Form, [&Form] { Form.Button1->click(); });
      return;
    }
    if (Word.startsWith(QLatin1String("shot "))) {
      Shoot(Word.mid(5));
      return;
    }
    if (FShown.isNull()) {
      std::fprintf(stderr, "probe: no dialog is up for \"%s\"\n", Word.toUtf8().constData());
      return;
    }
    auto* box = qobject_cast<QMessageBox*>(FShown.data());
    if (Word == QLatin1String("ok") && box != nullptr) {
      box->button(QMessageBox::Ok)->click();
    } else if (Word == QLatin1String("cancel")) {
      FShown->reject();
    } else {
      std::fprintf(stderr, "probe: \"%s\" does not answer this dialog\n",
                   Word.toUtf8().constData());
    }
  }

private:
  void Shoot(const QString& File) {
    if (!FShown.isNull() && QTest::qWaitForWindowExposed(FShown.data())) {
      FShown->repaint();
    }
    QRect area;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
      if (window->isVisible()) {
        area |= window->frameGeometry();
      }
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const bool saved =
        screen != nullptr && !area.isEmpty() &&
        screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(File, "PNG");
    std::printf("%s\n", saved ? "saved" : "not saved");
    std::fflush(stdout);
  }

  static void Print(QDialog& Dialog) {
    if (auto* files = qobject_cast<QFileDialog*>(&Dialog)) {
      PrintLine(QStringLiteral("dialog"), files->directory().absolutePath());
      for (const QString& file : files->selectedFiles()) {
        PrintLine(QStringLiteral("selected"), file);
      }
    } else if (auto* box = qobject_cast<QMessageBox*>(&Dialog)) {
      PrintLine(QStringLiteral("box"), box->windowTitle());
      PrintLine(QStringLiteral("text"), box->text());
    }
  }

  QPointer<QDialog> FShown;
};

} // namespace

int main(int Argc, char** Argv) {
  TApplication application(Argc, Argv);
  application.Initialize();
  TProbeRunner runner;
  SetModalRunner(&runner);

  TForm1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) {
    std::fprintf(stderr, "probe: the window was not shown\n");
    return 1;
  }
  PrintLine(QStringLiteral("window"), QString::number(form.winId()));

  std::string line;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &form, [&] {
    char c = 0;
    const ssize_t count = read(STDIN_FILENO, &c, 1);
    if (count <= 0) {
      input.setEnabled(false);
      QApplication::quit();
      return;
    }
    if (c != '\n') {
      line += c;
      return;
    }
    runner.Answer(QString::fromStdString(line), form);
    line.clear();
  });
  const int status = QApplication::exec();
  SetModalRunner(nullptr);
  return status;
}
