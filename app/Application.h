// The application object, and the one place where our event handlers are called: every exception
// that leaves a handler is caught there and shown in the error report.
#pragma once

#include <QApplication>
#include <QObject>
#include <QString>

#include <string>
#include <utility>

// The text of the error report for an exception's Message: the message with a full stop added
// unless it is empty or already ends in one, an empty line, and the two choices on lines of their
// own. Lines are separated by carriage returns.
QString ErrorReportText(const std::string& Message);

// The title of the error report: the executable's file name without its directory and its last
// extension ("unpacker.bin" gives "unpacker").
QString ApplicationTitle();

// Shows the error report for Message, modal to the application, with an error icon, OK as the
// default button and Cancel. Returns when the user chose OK. Cancel, or closing the box from its
// frame, ends the process at once with exit status 0.
void ShowErrorReport(const std::string& Message);

// Reports the exception being handled; call only inside a catch block. The system's exceptions and
// every std::exception report their message, a failed allocation reports "Out of memory", anything
// else a generic message.
void ReportCurrentException() noexcept;

// Runs Handler and reports whatever it throws, so that no exception unwinds into Qt.
template <class THandler> void Dispatch(THandler&& Handler) noexcept {
  try {
    std::forward<THandler>(Handler)();
  } catch (...) {
    ReportCurrentException();
  }
}

// Connects Handler, which takes no arguments, to Signal of Sender through Dispatch. Context ends
// the connection when it goes, as in QObject::connect.
template <class TSender, class TSignal, class THandler>
QMetaObject::Connection ConnectEvent(TSender* Sender, TSignal Signal, const QObject* Context,
                                     THandler Handler) {
  return QObject::connect(Sender, Signal, Context,
                          [Handler = std::move(Handler)]() mutable { Dispatch(Handler); });
}

// The application object. It keeps Qt from reading or writing settings files for the program, and
// reports, as a last resort, exceptions that reach Qt's event delivery from code not connected
// through Dispatch.
class TApplication : public QApplication {
public:
  TApplication(int& Argc, char** Argv);

  // Sets the application icon from the resource MAINICON, when it is there.
  void Initialize();

  bool notify(QObject* Receiver, QEvent* Event) override;
};
