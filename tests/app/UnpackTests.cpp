// The unpack command, driven through the window's button and the real dialogs: what it writes, the
// box it shows for each outcome, the error report for each failure, and the memory it gives back.
#include "app/tarnwickUnit1.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Sanitizers.h"

#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace {

using namespace AppTest;
namespace fs = std::filesystem;

// The text of the box shown once all four outputs are written. The tests compare it exactly, so
// any change to the wording must be made here as well.
const QString Unpacked = QStringLiteral("Unpacked your Level successfully");
// The text of the box shown when the input's magic is not one the command takes. The second test
// checks that nothing is written in that case.
const QString NotUnpacked = QStringLiteral("Something failed... I forgot what :D");
// Appended to the first line of every error report. The \r separators are compared literally, so
// the report joins its lines with carriage returns, not newlines.
const QString ReportTail =
    QStringLiteral("\r\rPress OK to ignore and risk data corruption.\rPress Cancel to kill the "
                   "program.");

// Four streams of 5000, 300, 0 and 70000 bytes, one for each output. The empty third one makes
// ExpectOutputs require that a zero-length stream still yields an existing, empty regular file.
std::vector<Fixtures::TBytes> SmallStreams() {
  return {Fixtures::LevelLikeBytes(5000, 1),
          Fixtures::LevelLikeBytes(300, 2),
          {},
          Fixtures::LevelLikeBytes(70000, 4)};
}

// One of the command's own boxes, showing Text.
void ExpectCommandBox(const TShownDialog& Shown, const QString& Text) {
  EXPECT_TRUE(Shown.IsMessageBox);
  EXPECT_TRUE(Shown.Visible);
  EXPECT_EQ(Shown.Text, Text);
  EXPECT_EQ(Shown.TextFormat, Qt::PlainText);
  EXPECT_EQ(Shown.Icon, QMessageBox::Information);
  EXPECT_EQ(Shown.Title, QString()) << "the command's boxes have an empty title";
  // OK is both the only button and the default, which is why a Return key in the scripted runs
  // answers these boxes.
  EXPECT_EQ(Shown.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_EQ(Shown.DefaultButton, QMessageBox::Ok);
  EXPECT_EQ(Shown.Modality, Qt::ApplicationModal);
}

// The error report for an exception whose message is Message.
void ExpectErrorReport(const TShownDialog& Shown, const QString& FirstLine) {
  EXPECT_TRUE(Shown.IsMessageBox);
  EXPECT_TRUE(Shown.Visible);
  // The whole text is compared, so the report has exactly the exception's message as its first
  // line and ReportTail after it.
  EXPECT_EQ(Shown.Text, FirstLine + ReportTail);
  EXPECT_EQ(Shown.TextFormat, Qt::PlainText);
  EXPECT_EQ(Shown.Icon, QMessageBox::Critical);
  EXPECT_EQ(Shown.Title, QStringLiteral("TarnwickAppTests")) << "the executable's name";
  // Per ReportTail, Cancel kills the program, so every test answers these reports with OK or
  // Return to keep the test process running.
  EXPECT_EQ(Shown.Buttons, QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(Shown.DefaultButton, QMessageBox::Ok);
  EXPECT_EQ(Shown.EscapeButton, QMessageBox::Cancel);
  EXPECT_EQ(Shown.Modality, Qt::ApplicationModal);
}

// Compares each name OutputsOf gives for Input with the stream at the same index. Streams must
// have at least as many entries, because Streams[i] is not range-checked. An ASSERT failure here
// returns only from this helper, not from the calling test.
void ExpectOutputs(const fs::path& Input, const std::vector<Fixtures::TBytes>& Streams) {
  const auto outputs = OutputsOf(Input);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    ASSERT_TRUE(fs::is_regular_file(outputs[i])) << outputs[i];
    EXPECT_EQ(Fixtures::ReadFile(outputs[i]), Streams[i]) << outputs[i];
  }
}

// The same streams are packed once under each magic, with a fresh form and runner each time, so
// that one run's dialogs or files cannot satisfy the other's checks.
TEST(UnpackCommand, WritesTheFourStreamsBeforeItSaysSo) {
  Fixtures::TScratchDir scratch;
  const auto streams = SmallStreams();
  for (const std::string magic : {"LEVL", "TILE"}) {
    // Only "LEVL" gets the .j2l name; the other magic is written as tiles.j2t.
    const auto input = scratch / (magic == "LEVL" ? "castle.j2l" : "tiles.j2t");
    Fixtures::WriteFile(input, Fixtures::Level(streams, magic));
    TForm1 form;
    form.show();
    TScriptedRunner runner;
    // The check runs inside the step that answers the success box, so the outputs must already be
    // complete when the box is up, not merely by the time the click returns.
    runner.Then(ChooseFile(input))
        .Then(While([&] { ExpectOutputs(input, streams); }, Press(QMessageBox::Ok)));

    form.Button1->click();

    // Index 0 is the file dialog and index 1 the command's own box; a third dialog would mean an
    // extra box.
    ASSERT_EQ(runner.Shown.size(), 2u) << magic;
    ExpectCommandBox(runner.Shown[1], Unpacked);
    ExpectOutputs(input, streams);
  }
}

TEST(UnpackCommand, SaysSomethingFailedForAnUnknownMagicAndWritesNothing) {
  Fixtures::TScratchDir scratch;
  // 184 bytes are enough to reach the magic, which ends at byte 184. The file is read as far as
  // the magic check and gets the "Something failed" box rather than the read error that the
  // 100-byte case in the next test gets.
  const Fixtures::TBytes exactlyTheMagic(184, 'A');
  const struct {
    const char* Name;
    Fixtures::TBytes Bytes;
  } cases[] = {
      {"lower case", Fixtures::Level(SmallStreams(), "levl")},
      {"fourth byte zero", Fixtures::Level(SmallStreams(), std::string("LEV\0", 4))},
      {"184 bytes", exactlyTheMagic},
  };
  // One file name serves every case; each case overwrites it and checks afterwards that none of
  // its outputs exists.
  for (const auto& c : cases) {
    const auto input = scratch / "odd.j2l";
    Fixtures::WriteFile(input, c.Bytes);
    TForm1 form;
    form.show();
    TScriptedRunner runner;
    // Return is answered by the box's default button, OK.
    runner.Then(ChooseFile(input)).Then(Key(Qt::Key_Return));

    form.Button1->click();

    ASSERT_EQ(runner.Shown.size(), 2u) << c.Name;
    ExpectCommandBox(runner.Shown[1], NotUnpacked);
    for (const auto& output : OutputsOf(input)) {
      EXPECT_FALSE(fs::exists(output)) << c.Name << ": " << output;
    }
  }
}

// One form serves every case, each failing run followed by a good run, to show that a failure
// leaves the form usable for the next click.
TEST(UnpackCommand, ReportsEachFailureAndStaysReadyForTheNextFile) {
  Fixtures::TScratchDir scratch;
  const auto streams = SmallStreams();
  const auto good = scratch / "good.j2l";
  const auto goodBytes = Fixtures::Level(streams);
  Fixtures::WriteFile(good, goodBytes);

  // A chunk that states 4 stored bytes and 100 unpacked ones but does not inflate. It is placed
  // third, after two good chunks, so the failure comes partway through, and still none of the
  // outputs may be written.
  Fixtures::TChunk corrupt{{0x12, 0x34, 0x56, 0x78}, 4, 100};
  auto corruptLevel =
      Fixtures::Container({Fixtures::ChunkOf(streams[0]), Fixtures::ChunkOf(streams[1]), corrupt,
                           Fixtures::ChunkOf(streams[3])});

  struct TCase {
    const char* Name;
    std::string FileName;
    std::optional<Fixtures::TBytes> Bytes; // none: the file does not exist
    std::function<QString(const fs::path&)> FirstLine;
    int Blocked; // the output that stands in the way and stays as it is, or -1; no other is written
    // Runs after the input is written and before the first click; it puts an obstacle on disk.
    std::function<void(const fs::path&)> Prepare = nullptr;
  };
  // 100 bytes end before the magic at 180, so reading fails before the magic is checked. The
  // result is a read error rather than the "Something failed" box.
  const TCase cases[] = {
      {"too short for the magic", "short.j2l", Fixtures::TBytes(100, 'L'),
       [](const fs::path&) { return QStringLiteral("Stream read error."); }, -1},
      {"too short for the size table", "header.j2l",
       Fixtures::TBytes(goodBytes.begin(), goodBytes.begin() + 240),
       [](const fs::path&) { return QStringLiteral("Stream read error."); }, -1},
      {"a chunk that does not inflate", "corrupt.j2l", corruptLevel,
       [](const fs::path&) { return QStringLiteral("Data error."); }, -1},
      {"a file that is not there", "missing.j2l", std::nullopt,
       [](const fs::path& Input) {
         // The full path of the scratch file is quoted, as the command was given it, even though
         // the file was never created.
         return QStringLiteral("Unable to open file \"%1\".").arg(QString::fromStdString(Input));
       },
       -1},
      {"a name that looks like markup", "<b>bold</b>.j2l", std::nullopt,
       [](const fs::path& Input) {
         // Together with the PlainText check in ExpectErrorReport, this requires the markup in the
         // name to appear literally in the report.
         return QStringLiteral("Unable to open file \"%1\".").arg(QString::fromStdString(Input));
       },
       -1},
      {"an output that cannot be created", "blocked.j2l", Fixtures::Level(streams),
       [](const fs::path& Input) {
         // A directory at the third output's name (".data2", index 2) makes that file impossible
         // to create. Blocked = 2 then expects the directory to remain and the other three outputs
         // not to exist.
         return QStringLiteral("Unable to create file \"%1.data2\".")
             .arg(QString::fromStdString(Input));
       },
       2, [](const fs::path& Input) { fs::create_directory(Input.string() + ".data2"); }},
  };

  TForm1 form;
  form.show();
  for (const TCase& c : cases) {
    const auto input = scratch / c.FileName;
    if (c.Bytes) {
      Fixtures::WriteFile(input, *c.Bytes);
    }
    if (c.Prepare) {
      c.Prepare(input);
    }
    // Clears the good file's outputs left by the previous case, so that ExpectOutputs at the end
    // sees only what this case's second click wrote.
    for (const auto& output : OutputsOf(good)) {
      fs::remove(output);
    }
    TScriptedRunner runner;
    runner.Then(ChooseFile(input)).Then(Key(Qt::Key_Return)); // Return answers OK, the default
    // The second click picks the good file and answers its success box.
    runner.Then(ChooseFile(good)).Then(Press(QMessageBox::Ok));

    form.Button1->click();
    // Checked between the two clicks: after OK on the report, the window is still shown and
    // enabled.
    EXPECT_TRUE(form.isVisible()) << c.Name;
    EXPECT_TRUE(form.isEnabled()) << c.Name;
    form.Button1->click();

    // The order is file dialog, error report, file dialog, success box.
    ASSERT_EQ(runner.Shown.size(), 4u) << c.Name;
    ExpectErrorReport(runner.Shown[1], c.FirstLine(input));
    ExpectCommandBox(runner.Shown[3], Unpacked);
    // OutputsOf derives the names from the path alone, so it also works for an input that does not
    // exist.
    const auto outputs = OutputsOf(input);
    // The four outputs are replaced as a set: a failure leaves none of them written.
    for (int i = 0; i < 4; ++i) {
      // The blocking directory is the only thing allowed at an output's name; every other output
      // must be absent.
      if (i == c.Blocked) {
        EXPECT_TRUE(fs::is_directory(outputs[i])) << c.Name << ": " << outputs[i];
      } else {
        EXPECT_FALSE(fs::exists(outputs[i])) << c.Name << ": " << outputs[i];
      }
    }
    ExpectOutputs(good, streams);
  }
}

// A harness that unpacks without a person and without showing anything: it picks the file in the
// dialog and answers every box with OK at once.
class TSilentRunner : public TModalRunner {
public:
  // Installs itself as the modal runner and restores the previous one when destroyed. Nested
  // instances must therefore end in the reverse order of their creation, as the two locals in each
  // loop round do.
  explicit TSilentRunner(QString Path) : FPath(std::move(Path)), FPrevious(SetModalRunner(this)) {}
  ~TSilentRunner() override { SetModalRunner(FPrevious); }

  // A file dialog gets FPath selected and is accepted without being shown. A message box has its
  // text recorded. Every dialog other than a file dialog returns QMessageBox::Ok as its result.
  int ShowModal(QDialog& Dialog) override {
    if (auto* files = qobject_cast<QFileDialog*>(&Dialog)) {
      files->selectFile(FPath);
      return QDialog::Accepted;
    }
    if (auto* box = qobject_cast<QMessageBox*>(&Dialog)) {
      Texts.append(box->text());
    }
    return QMessageBox::Ok;
  }

  // The texts of the message boxes, in the order they were answered.
  QStringList Texts;

private:
  QString FPath;
  TModalRunner* FPrevious;
};

// The form is never shown, so nothing on screen is needed for the command to run.
TEST(UnpackCommand, CanBeDrivenWithoutShowingAnyDialog) {
  Fixtures::TScratchDir scratch;
  const auto streams = SmallStreams();
  const auto good = scratch / "good.j2l";
  const auto corrupt = scratch / "corrupt.j2l";
  Fixtures::WriteFile(good, Fixtures::Level(streams));
  // One chunk of 4 stored bytes that claims 4 unpacked ones and does not inflate, which leads to
  // "Data error.".
  Fixtures::WriteFile(corrupt, Fixtures::Container({{{0x12, 0x34, 0x56, 0x78}, 4, 4}}));
  TForm1 form;

  // Three rounds alternate a good and a corrupt run, so any state one run leaves behind would show
  // in the next run's texts.
  for (int run = 0; run < 3; ++run) {
    TSilentRunner goodRun(QString::fromStdString(good));
    form.Button1->click();
    EXPECT_EQ(goodRun.Texts, QStringList{Unpacked});
    TSilentRunner corruptRun(QString::fromStdString(corrupt));
    form.Button1->click();
    EXPECT_EQ(corruptRun.Texts, QStringList{QStringLiteral("Data error.") + ReportTail});
  }
  ExpectOutputs(good, streams);
  // Only the first output is checked: a failed run writes none of them.
  EXPECT_FALSE(fs::exists(OutputsOf(corrupt)[0]));
}

// A level that is large in memory at every stage: the file itself (stored, not compressed) and
// each of its four streams, so that keeping any part of one run shows at once.
struct TBigLevel {
  // 2 << 20 is 2,097,152 bytes, so each stream is 2 MiB and the stored file is over 8 MiB.
  static constexpr std::size_t StreamSize = 2 << 20;
  // Half a stream: less than any run keeps if it keeps anything, even a single one of its streams,
  // and still many times what Qt and the heap vary by from run to run.
  static constexpr std::size_t Tolerance = StreamSize / 2;
  Fixtures::TBytes Bytes;

  explicit TBigLevel(const std::string& Magic = "LEVL", bool CorruptLast = false) {
    std::vector<Fixtures::TChunk> chunks;
    for (std::uint32_t i = 0; i < 4; ++i) {
      const auto data = Fixtures::LevelLikeBytes(StreamSize, i + 10);
      // Level 0 stores without compressing, so the file on disk is as large as its streams
      // together.
      Fixtures::TBytes stored = Fixtures::Compress(data, 0);
      if (CorruptLast && i == 3) {
        // Spoils only the last chunk, so the first three inflate and the run fails at the end,
        // after holding most of its data.
        stored[0] = 0x12;
      }
      // A 2 MiB stream plus its framing fits easily in int32.
      const auto size = static_cast<std::int32_t>(stored.size());
      chunks.push_back({std::move(stored), size, static_cast<std::int32_t>(data.size())});
    }
    Bytes = Fixtures::Container(chunks, Magic);
  }
};

// Runs the command once on Input and answers every box with OK.
void UnpackOnce(TForm1& Form, const fs::path& Input) {
  // Every path, whether success or failure, shows exactly the file dialog and one box, and a fresh
  // runner per call keeps the count per run.
  TScriptedRunner runner;
  runner.Then(ChooseFile(Input)).Then(Press(QMessageBox::Ok));
  Form.Button1->click();
  EXPECT_EQ(runner.Shown.size(), 2u) << Input;
}

// Why the memory held cannot be measured in this build, or null when it can.
const char* MemoryNotMeasurable() {
#if TARNWICK_ASAN
  return "AddressSanitizer keeps freed memory in quarantine; its leak checker covers this build";
#else
  // MemoryHeld reports 0 when the resident set cannot be read, and this test reads that as a
  // reason to skip.
  return MemoryHeld() > 0 ? nullptr : "the resident set cannot be read";
#endif
}

// Each case runs twice to warm up and then three measured times. Keeping even one 2 MiB stream per
// run would add at least 6 MiB, far above the 1 MiB tolerance.
TEST(UnpackCommand, GivesBackTheFileAndItsStreamsOnEveryPath) {
  if (const char* reason = MemoryNotMeasurable()) {
    GTEST_SKIP() << reason;
  }
  Fixtures::TScratchDir scratch;
  const struct {
    const char* Name;
    std::string FileName;
    Fixtures::TBytes Bytes;
    bool BlockOutput2;
  } cases[] = {
      {"unpacked", "big.j2l", TBigLevel().Bytes, false},
      {"unknown magic", "odd.j2l", TBigLevel("XXXX").Bytes, false},
      {"last chunk corrupt", "corrupt.j2l", TBigLevel("LEVL", true).Bytes, false},
      {"output 2 blocked", "blocked.j2l", TBigLevel().Bytes, true},
  };
  TForm1 form;
  form.show();
  for (const auto& c : cases) {
    const auto input = scratch / c.FileName;
    Fixtures::WriteFile(input, c.Bytes);
    // The directory stays for all five runs of this case, so each of them fails at the third
    // output.
    if (c.BlockOutput2) {
      fs::create_directory(input.string() + ".data2");
    }
    // Lets Qt settle its caches for this kind of run.
    UnpackOnce(form, input);
    UnpackOnce(form, input);
    // Measured only after the two warm-up runs, so caches that Qt fills on the first runs are not
    // counted.
    const std::size_t before = MemoryHeld();
    for (int run = 0; run < 3; ++run) {
      UnpackOnce(form, input);
    }
    const std::size_t after = MemoryHeld();
    EXPECT_LT(after, before + TBigLevel::Tolerance)
        << c.Name << ": " << (after - before) << " bytes more are held after three runs";
  }
}

// Three warm-up runs, then twenty measured ones. Keeping a single stream each time would add 40
// MiB against the 1 MiB tolerance.
TEST(UnpackCommand, RepeatedUnpacksDoNotAddToTheMemoryHeld) {
  if (const char* reason = MemoryNotMeasurable()) {
    GTEST_SKIP() << reason;
  }
  Fixtures::TScratchDir scratch;
  const auto input = scratch / "big.j2l";
  Fixtures::WriteFile(input, TBigLevel().Bytes);
  TForm1 form;
  form.show();
  for (int run = 0; run < 3; ++run) {
    UnpackOnce(form, input);
  }
  const std::size_t before = MemoryHeld();
  for (int run = 0; run < 20; ++run) {
    UnpackOnce(form, input);
  }
  const std::size_t after = MemoryHeld();
  EXPECT_LT(after, before + TBigLevel::Tolerance)
      << (after - before) << " bytes more are held after twenty runs";
}

} // namespace
