// Runs the real window in a process of its own: unpacks the file given as the second argument
// through the open-file dialog, and answers the error report as the first argument says ("ok",
// "cancel", "close" or "escape"). Prints the folder the dialog opens in, the report's title and
// text, and "went on" when the command returned.
#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/tarnwickUnit1.h"

#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdio>

namespace {

class TProbeRunner : public TModalRunner {
public:
  TProbeRunner(QString Answer, QString Input)
      : FAnswer(std::move(Answer)), FInput(std::move(Input)) {}

  int ShowModal(QDialog& Dialog) override {
    QTimer::singleShot(0, &Dialog, [this, &Dialog] { Answer(Dialog); });
    return Dialog.exec();
  }

private:
  void Answer(QDialog& Dialog) {
    auto* box = qobject_cast<QMessageBox*>(&Dialog);
    if (box == nullptr) {
      if (auto* files = qobject_cast<QFileDialog*>(&Dialog)) {
        std::printf("dialog: %s\n", files->directory().absolutePath().toUtf8().constData());
        std::fflush(stdout);
      }
      if (auto* edit = Dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        edit->setText(FInput);
        QTest::keyClick(edit, Qt::Key_Return);
      } else {
        Dialog.reject();
      }
      return;
    }
    std::printf("report: %s\ntext: %s\n", box->windowTitle().toUtf8().constData(),
                box->text().toUtf8().constData());
    std::fflush(stdout);
    if (FAnswer == QLatin1String("ok")) {
      box->button(QMessageBox::Ok)->click();
    } else if (FAnswer == QLatin1String("cancel")) {
      box->button(QMessageBox::Cancel)->click();
    } else if (FAnswer == QLatin1String("close")) {
      box->close();
    } else {
      QTest::keyClick(box, Qt::Key_Escape);
    }
  }

  QString FAnswer;
  QString FInput;
};

} // namespace

int main(int Argc, char** Argv) {
  if (Argc != 3) {
    std::fprintf(stderr, "usage: %s ok|cancel|close|escape FILE\n", Argv[0]);
    return 2;
  }
  TApplication application(Argc, Argv);
  application.Initialize();
  TProbeRunner runner(QString::fromLocal8Bit(Argv[1]), QString::fromLocal8Bit(Argv[2]));
  SetModalRunner(&runner);

  TForm1 form;
  form.show();
  form.Button1->click();
  std::printf("went on\n");
  SetModalRunner(nullptr);
  return 0;
}
