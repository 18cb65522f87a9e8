// The application object, the error report and the dispatch of our event handlers.
#include "app/Application.h"

#include "app/Dialogs.h"
#include "base/Exception.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

constexpr const char* UnknownErrorMessage = "An error of unknown kind occurred";
constexpr int IconSizes[] = {16, 32, 48, 64, 128, 256};

// Ends the program from the error report: nothing further runs, and the status is 0.
[[noreturn]] void KillProgram() noexcept {
  std::fflush(nullptr);
  std::_Exit(0);
}

} // namespace

QString ErrorReportText(const std::string& Message) {
  QString message = QString::fromStdString(Message);
  if (!message.isEmpty() && !message.endsWith(QLatin1Char('.'))) {
    message += QLatin1Char('.');
  }
  return QStringLiteral(
             "%1%2Press OK to ignore and risk data corruption.%3Press Cancel to kill the "
             "program.")
      .arg(message, QStringLiteral("\r\r"), QStringLiteral("\r"));
}

QString ApplicationTitle() {
  return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void ShowErrorReport(const std::string& Message) {
  QMessageBox box(QApplication::activeWindow());
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowTitle(ApplicationTitle());
  box.setIcon(QMessageBox::Critical);
  box.setTextFormat(Qt::PlainText);
  box.setText(ErrorReportText(Message));
  box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Cancel);
  if (ShowModal(box) != QMessageBox::Ok) {
    KillProgram();
  }
}

void ReportCurrentException() noexcept {
  std::string message;
  try {
    message = CurrentExceptionMessage();
    ShowErrorReport(message);
  } catch (...) {
    // The report itself failed, most likely for want of memory: say what happened where it can
    // still be seen, and let the program go on as after OK.
    std::fprintf(stderr, "%s\n", message.empty() ? UnknownErrorMessage : message.c_str());
  }
}

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {
  // Qt's own file dialog keeps its history and last folder in a settings file of Qt's. The
  // program keeps no settings and reads none, so Qt's settings are sent where no file can be.
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
      QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
    }
  }
}

void TApplication::Initialize() {
  QIcon icon;
  for (const int size : IconSizes) {
    const QString path = QStringLiteral(":/MAINICON/tarnwick-%1.png").arg(size);
    if (QFile::exists(path)) {
      icon.addFile(path, QSize(size, size));
    }
  }
  if (!icon.isNull()) {
    setWindowIcon(icon);
  }
}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  try {
    return QApplication::notify(Receiver, Event);
  } catch (...) {
    ReportCurrentException();
    return false;
  }
}
