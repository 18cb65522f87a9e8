// The error report: its text, its box, the dispatch that brings every kind of exception to it, and
// the end of the program when the user chooses Cancel.
#include "app/Application.h"
#include "app/tarnwickUnit1.h"
#include "base/Exception.h"
#include "container/ZlibHelper.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/Fixtures.h"

#include <QCoreApplication>
#include <QEvent>
#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>

namespace {

using namespace AppTest;
namespace fs = std::filesystem;

// The two choices that end every report, parted by a carriage return; each expected text below
// puts them after the message, its full stop and an empty line written as "\r\r".
const QString Choices = QStringLiteral(
    "Press OK to ignore and risk data corruption.\rPress Cancel to kill the program.");

// A full stop is added only when the message does not already end in one. "Stream read error"
// gains one, while "Already ends.", "Wait..." and "." keep theirs. "Ends in a blank. " still gains
// one after the blank, an empty message gains none, and "%1" or "%s" pass through unformatted.
TEST(ErrorReportText, EndsTheMessageWithOneFullStopThenAnEmptyLineAndTheChoices) {
  const struct {
    std::string Message;
    QString Expected;
  } cases[] = {
      {"Stream read error", QStringLiteral("Stream read error.\r\r") + Choices},
      {"Already ends.", QStringLiteral("Already ends.\r\r") + Choices},
      {"Wait...", QStringLiteral("Wait...\r\r") + Choices},
      {"", QStringLiteral("\r\r") + Choices},
      {".", QStringLiteral(".\r\r") + Choices},
      {"Ends in a blank. ", QStringLiteral("Ends in a blank. .\r\r") + Choices},
      {"Unable to open file \"/tmp/a.b\"",
       QStringLiteral("Unable to open file \"/tmp/a.b\".\r\r") + Choices},
      {"Keeps %1 and %s", QStringLiteral("Keeps %1 and %s.\r\r") + Choices},
  };
  // Streaming the message after a failure names the case that broke, since the loop otherwise
  // shows only the texts compared.
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorReportText(c.Message), c.Expected) << '"' << c.Message << '"';
  }
}

TEST(ErrorReport, IsAnErrorBoxTitledWithTheExecutablesNameWithOKAsDefaultAndCancel) {
  // The runner answers the box by pressing OK, so the call returns instead of waiting for a user,
  // and it keeps a record of each dialog shown.
  TScriptedRunner runner;
  runner.Then(Press(QMessageBox::Ok));

  ShowErrorReport("Range error");

  ASSERT_EQ(runner.Shown.size(), 1u);
  const TShownDialog& report = runner.Shown[0];
  EXPECT_TRUE(report.Visible);
  // The title is the test executable's own name; the Cancel test below checks the same rule with a
  // renamed copy.
  EXPECT_EQ(report.Title, QStringLiteral("TarnwickAppTests"));
  EXPECT_EQ(report.Text, QStringLiteral("Range error.\r\r") + Choices);
  EXPECT_EQ(report.TextFormat, Qt::PlainText);
  EXPECT_EQ(report.Icon, QMessageBox::Critical);
  EXPECT_EQ(report.Buttons, QMessageBox::Ok | QMessageBox::Cancel);
  // With OK as default and Cancel as escape button, Return keeps the program running and Escape
  // ends it, as the probe test checks.
  EXPECT_EQ(report.DefaultButton, QMessageBox::Ok);
  EXPECT_EQ(report.EscapeButton, QMessageBox::Cancel);
  EXPECT_EQ(report.Modality, Qt::ApplicationModal);
}

// Each case throws a different kind from inside the handler. Dispatch must catch it, show one
// report whose first line matches, and return once Return accepts the default OK. An int is
// reported with a fixed text, and an empty message leaves the first line empty.
TEST(Dispatch, ReportsEveryKindOfExceptionAndReturnsAfterOK) {
  const struct {
    const char* Name;
    std::function<void()> Handler;
    QString FirstLine;
  } cases[] = {
      {"Exception", [] { throw ERangeError(); }, QStringLiteral("Range error.")},
      {"a stream error", [] { throw EFOpenError("/x/y.j2l"); },
       QStringLiteral("Unable to open file \"/x/y.j2l\".")},
      {"std::exception", [] { throw std::runtime_error("Broken pipe"); },
       QStringLiteral("Broken pipe.")},
      {"std::bad_alloc", [] { throw std::bad_alloc(); }, QStringLiteral("Out of memory.")},
      {"an empty message", [] { throw Exception(""); }, QString()},
      {"not an exception", [] { throw 42; }, QStringLiteral("An error of unknown kind occurred.")},
  };
  for (const auto& c : cases) {
    TScriptedRunner runner;
    runner.Then(Key(Qt::Key_Return));
    bool ranToTheEnd = false;

    Dispatch([&] {
      c.Handler();
      ranToTheEnd = true;
    });

    // The flag stays false only if the throw really left the handler before Dispatch reported it.
    EXPECT_FALSE(ranToTheEnd) << c.Name;
    ASSERT_EQ(runner.Shown.size(), 1u) << c.Name;
    EXPECT_EQ(runner.Shown[0].Text, c.FirstLine + QStringLiteral("\r\r") + Choices) << c.Name;
  }
}

// With nothing thrown the handler runs exactly once and the runner records no dialog.
TEST(Dispatch, ShowsNoReportWhenTheHandlerSucceeds) {
  TScriptedRunner runner;
  int calls = 0;
  Dispatch([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(runner.Shown.empty());
}

// An object whose own event handling throws, as code of ours not connected through Dispatch might.
class TThrowingObject : public QObject {
public:
  // Throws only for user events and leaves every other event to the base class, so ordinary object
  // events still work.
  bool event(QEvent* Event) override {
    if (Event->type() == QEvent::User) {
      throw EReadError();
    }
    return QObject::event(Event);
  }
};

// Sending the event directly makes the throw pass through Qt's event delivery rather than
// Dispatch; the application must still catch it there and show the same report.
TEST(Application, ReportsAnExceptionThatReachesEventDeliveryAsALastResort) {
  TScriptedRunner runner;
  runner.Then(Press(QMessageBox::Ok));
  TThrowingObject object;
  QEvent event(QEvent::User);

  // The event counts as unhandled because the throw cut the handler short, so sendEvent gives
  // false.
  EXPECT_FALSE(QCoreApplication::sendEvent(&object, &event));

  ASSERT_EQ(runner.Shown.size(), 1u);
  EXPECT_EQ(runner.Shown[0].Text, QStringLiteral("Stream read error.\r\r") + Choices);
}

// The probe runs the real window in a process of its own, unpacks a corrupt file and answers the
// error report as told; it prints the report's title and says so if the program went on.
struct TProbeRun {
  // These defaults describe a run that never finished, exit code -1 and a crash, so a timeout
  // fails every check on the result.
  int ExitCode = -1;
  bool Crashed = true;
  QString Output;
};

// Starts the probe with the answer and the input path as its two arguments and forwards its error
// channel to ours. Standard output is kept for the checks. A probe still running after two minutes
// is killed and the failing defaults are returned.
TProbeRun RunProbe(const fs::path& Executable, const QString& Answer, const fs::path& Input) {
  QProcess probe;
  probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  probe.start(QString::fromStdString(Executable), {Answer, QString::fromStdString(Input)});
  TProbeRun run;
  if (!probe.waitForFinished(120000)) {
    probe.kill();
    // Waiting again after the kill lets the process end before probe goes out of scope.
    probe.waitForFinished();
    return run;
  }
  run.ExitCode = probe.exitCode();
  run.Crashed = probe.exitStatus() != QProcess::NormalExit;
  run.Output = QString::fromUtf8(probe.readAllStandardOutput());
  return run;
}

TEST(ErrorReport, CancelOrClosingEndsTheProgramAtOnceWithStatusZero) {
  Fixtures::TScratchDir scratch;
  // The report's title comes from the executable's name, without its directory and last extension.
  const auto executable = scratch / "unpacker.bin";
  // A copy named "unpacker.bin" must give the title "unpacker", so this shows that both the
  // directory and the last extension are dropped.
  fs::copy_file(TARNWICK_APP_PROBE, executable);
  const auto input = scratch / "corrupt.j2l";
  Fixtures::WriteFile(input, Fixtures::Container({{{0x12, 0x34, 0x56, 0x78}, 4, 4},
                                                  Fixtures::ChunkOf({1}),
                                                  Fixtures::ChunkOf({2}),
                                                  Fixtures::ChunkOf({3})}));

  // Cancel, closing the box from its frame and Escape must each end the probe with status 0 and no
  // crash. The probe must first print the report's title and text, and "went on" must never
  // follow.
  for (const QString& answer :
       {QStringLiteral("cancel"), QStringLiteral("close"), QStringLiteral("escape")}) {
    const TProbeRun run = RunProbe(executable, answer, input);
    EXPECT_FALSE(run.Crashed) << answer.toStdString();
    EXPECT_EQ(run.ExitCode, 0) << answer.toStdString();
    EXPECT_TRUE(run.Output.contains(QStringLiteral("report: unpacker\n")))
        << answer.toStdString() << ": " << run.Output.toStdString();
    EXPECT_TRUE(run.Output.contains(QStringLiteral("text: Data error.\r\r")))
        << answer.toStdString() << ": " << run.Output.toStdString();
    EXPECT_FALSE(run.Output.contains(QStringLiteral("went on")))
        << answer.toStdString() << ": " << run.Output.toStdString();
  }

  // The same probe answering OK goes on, which shows that the runs above ended in the report.
  const TProbeRun ok = RunProbe(executable, QStringLiteral("ok"), input);
  // Exit code 0 here means a normal finish after OK, whereas in the loop above it came from the
  // report ending the program.
  EXPECT_EQ(ok.ExitCode, 0);
  EXPECT_TRUE(ok.Output.contains(QStringLiteral("went on"))) << ok.Output.toStdString();
}

} // namespace
