// The open-file dialog: its file types, its title, and the folder and file it remembers.
#include "app/Dialogs.h"
#include "app/tarnwickUnit1.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/Fixtures.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace AppTest;
namespace fs = std::filesystem;

// The single filter the dialog must offer, built from the form's description and its two patterns.
const QString Filter = QStringLiteral("JJ2 Levels / Tilesets (*.j2l *.j2t)");

// Converts through the path's string form so it compares equal to the paths the dialog and form
// hold.
QString Q(const std::filesystem::path& Path) {
  return QString::fromStdString(Path.string());
}

// Patterns are split at ";", trimmed, stripped of empty entries and joined with spaces in
// parentheses after the description. Each pair gives one filter, and a trailing description
// without patterns is dropped. A pair whose patterns are all blank, a bare description or an empty
// string give no filter.
TEST(NameFilters, SplitsEachPairIntoADescriptionAndItsTrimmedPatterns) {
  struct TCase {
    QString Filter;
    QStringList Expected;
  };
  const TCase cases[] = {
      {QStringLiteral("JJ2 Levels / Tilesets|*.j2l; *.j2t"), {Filter}},
      {QStringLiteral("Levels|*.j2l|Tilesets|*.j2t"),
       {QStringLiteral("Levels (*.j2l)"), QStringLiteral("Tilesets (*.j2t)")}},
      {QStringLiteral("Levels|  *.j2l ;; ;*.j2t  ;"), {QStringLiteral("Levels (*.j2l *.j2t)")}},
      {QStringLiteral("Levels|*.j2l|Tilesets"), {QStringLiteral("Levels (*.j2l)")}},
      {QStringLiteral("Nothing| ; "), {}},
      {QStringLiteral("Levels"), {}},
      {QString(), {}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(NameFilters(c.Filter), c.Expected) << c.Filter.toStdString();
  }
}

TEST(OpenDialog, IsTitledOpenExistingFileAndOffersTheOneFileTypeOnly) {
  Fixtures::TScratchDir scratch;
  TForm1 form;
  form.show();
  TScriptedRunner runner;
  // Cancelling the file dialog makes the command show a second box saying no file was chosen,
  // which OK dismisses.
  runner.Then(CancelFileDialog()).Then(Press(QMessageBox::Ok));

  form.Button1->click();

  ASSERT_EQ(runner.Shown.size(), 2u);
  const TShownDialog& dialog = runner.Shown[0];
  EXPECT_TRUE(dialog.IsFileDialog);
  EXPECT_TRUE(dialog.Visible);
  EXPECT_EQ(dialog.Title, QStringLiteral("Open existing file"));
  EXPECT_EQ(dialog.NameFilters, QStringList{Filter}) << "no type for all files";
  EXPECT_EQ(dialog.SelectedNameFilter, Filter);
  EXPECT_EQ(dialog.AcceptMode, QFileDialog::AcceptOpen);
  // The mode is checked only against multi-selection and folder modes, so any single-file mode
  // passes.
  EXPECT_NE(dialog.FileMode, QFileDialog::ExistingFiles) << "one file at a time";
  EXPECT_NE(dialog.FileMode, QFileDialog::Directory);
  EXPECT_EQ(dialog.Modality, Qt::ApplicationModal);
  EXPECT_EQ(runner.Shown[1].Text, QStringLiteral("No File selected..."));
  EXPECT_TRUE(form.OpenDialog1->FileName.isEmpty());
}

// Four clicks follow the script: castle is chosen, then cancelled, then tiles is chosen by a bare
// name, then cancelled again. Each click shows a file dialog and then a box, giving eight dialogs,
// with file dialogs at the even indices.
TEST(OpenDialog, OpensInTheLastFilesFolderWithThatFilePreselected) {
  Fixtures::TScratchDir scratch;
  std::filesystem::create_directory(scratch / "levels");
  const auto castle = scratch.Path() / "levels" / "castle.j2l";
  const auto tiles = scratch.Path() / "levels" / "tiles.j2t";
  Fixtures::WriteFile(castle, Fixtures::Level({{1}, {2}, {3}, {4}}));
  Fixtures::WriteFile(tiles, Fixtures::Level({{5}, {6}, {7}, {8}}, "TILE"));
  TForm1 form;
  form.show();
  TScriptedRunner runner;
  runner.Then(ChooseFile(castle)).Then(Press(QMessageBox::Ok));
  runner.Then(CancelFileDialog()).Then(Press(QMessageBox::Ok));
  // A bare name is taken in the dialog's folder, and the dialog gives the absolute path.
  runner.Then(ChooseFile("tiles.j2t")).Then(Press(QMessageBox::Ok));
  runner.Then(CancelFileDialog()).Then(Press(QMessageBox::Ok));

  form.Button1->click();
  EXPECT_EQ(form.OpenDialog1->FileName, Q(castle));
  form.Button1->click();
  EXPECT_EQ(form.OpenDialog1->FileName, Q(castle)) << "cancelling keeps the last file";
  form.Button1->click();
  EXPECT_EQ(form.OpenDialog1->FileName, Q(tiles));
  form.Button1->click();

  ASSERT_EQ(runner.Shown.size(), 8u);
  EXPECT_EQ(runner.Shown[1].Text, QStringLiteral("Unpacked your Level successfully"));
  // Indices 2 and 4 are the second and third file dialogs, both opened while castle was the last
  // file chosen, once after a success and once after a cancel. i / 2 + 1 turns index 2 into run 2
  // and index 4 into run 3.
  for (const std::size_t i : {2u, 4u}) {
    const TShownDialog& dialog = runner.Shown[i];
    EXPECT_EQ(dialog.Directory, Q(scratch.Path() / "levels")) << "run " << i / 2 + 1;
    EXPECT_EQ(dialog.SelectedFiles, QStringList{Q(castle)}) << "run " << i / 2 + 1;
    EXPECT_EQ(dialog.FileNameText, QStringLiteral("castle.j2l")) << "run " << i / 2 + 1;
  }
  EXPECT_EQ(runner.Shown[5].Text, QStringLiteral("Unpacked your Level successfully"));
  // After tiles was chosen, the fourth dialog opens in the same folder with tiles preselected and
  // the single filter still selected.
  EXPECT_EQ(runner.Shown[6].Directory, Q(scratch.Path() / "levels"));
  EXPECT_EQ(runner.Shown[6].SelectedFiles, QStringList{Q(tiles)});
  EXPECT_EQ(runner.Shown[6].SelectedNameFilter, Filter);
  // Each file that OutputsOf names for tiles must exist, which shows the file picked by its bare
  // name was really unpacked.
  for (const auto& output : OutputsOf(tiles)) {
    EXPECT_TRUE(std::filesystem::exists(output)) << output;
  }
}

// The first click's dialog and box are both closed from the frame and the second click's both with
// Escape. Each click must still bring the "No File selected..." box, at indices 1 and 3.
TEST(OpenDialog, ClosingItFromTheFrameOrWithEscapeCountsAsCancel) {
  TForm1 form;
  form.show();
  TScriptedRunner runner;
  // The command's box is dismissed by closing it too, as if with OK.
  runner.Then(CloseFromFrame()).Then(CloseFromFrame());
  runner.Then(Key(Qt::Key_Escape)).Then(Key(Qt::Key_Escape));

  form.Button1->click();
  form.Button1->click();

  ASSERT_EQ(runner.Shown.size(), 4u);
  EXPECT_EQ(runner.Shown[1].Text, QStringLiteral("No File selected..."));
  EXPECT_EQ(runner.Shown[3].Text, QStringLiteral("No File selected..."));
}

// The dialog accepts only a name that is not a folder's, but ended as accepted with none named (by
// a harness, say) Qt gives back the folder it shows. That is no file: the command must say so and
// open nothing, not take the folder for a level.
TEST(OpenDialog, AcceptedWithNoFileNamedGivesAnEmptyName) {
  // The script ends the dialog as accepted without naming anything, and the command must then show
  // the no-file box.
  Fixtures::TScratchDir scratch;
  TForm1 form;
  form.OpenDialog1->InitialDir = Q(scratch.Path());
  form.show();
  TScriptedRunner runner;
  runner.Then([](QDialog& Dialog) { Dialog.done(QDialog::Accepted); }).Then(Press(QMessageBox::Ok));

  form.Button1->click();

  ASSERT_EQ(runner.Shown.size(), 2u);
  EXPECT_EQ(runner.Shown[1].Text, QStringLiteral("No File selected..."));
  EXPECT_TRUE(form.OpenDialog1->FileName.isEmpty());
  // InitialDir keeps the scratch folder, so the folder Qt hands back is not remembered as the last
  // location either.
  EXPECT_EQ(form.OpenDialog1->InitialDir, Q(scratch.Path()));
}

// Qt's own file dialog would keep a history and its last folder in a settings file; the program
// keeps no settings, so a folder remembered there from another program must not be used and nothing
// may be written.
TEST(OpenDialog, NeitherReadsNorWritesSettingsFiles) {
  // A settings file seeded with a last folder and history both pointing at "elsewhere" tempts the
  // dialog to open there. An empty home folder shows any new write.
  Fixtures::TScratchDir scratch;
  for (const char* folder : {"config", "home", "start", "elsewhere"}) {
    fs::create_directory(scratch / folder);
  }
  const auto settings = scratch / "config" / "QtProject.conf";
  const std::string seeded = "[FileDialog]\nlastVisited=file://" +
                             (scratch / "elsewhere").string() + "\nhistory=file://" +
                             (scratch / "elsewhere").string() + "\n";
  std::ofstream(settings) << seeded;
  const auto input = scratch / "start" / "odd.j2l";
  // Ten bytes of 'x' are no valid level, yet the probe answering OK must still print "went on" and
  // exit with 0.
  Fixtures::WriteFile(input, Fixtures::TBytes(10, 'x'));

  QProcess probe;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Both variables send Qt's settings lookup into the scratch folders, so any read or write of
  // settings happens where the test can see it.
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Q(scratch / "config"));
  environment.insert(QStringLiteral("HOME"), Q(scratch / "home"));
  probe.setProcessEnvironment(environment);
  probe.setWorkingDirectory(Q(scratch / "start"));
  probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  probe.start(QStringLiteral(TARNWICK_APP_PROBE), {QStringLiteral("ok"), Q(input)});
  ASSERT_TRUE(probe.waitForFinished(120000));
  const QString output = QString::fromUtf8(probe.readAllStandardOutput());

  EXPECT_EQ(probe.exitCode(), 0) << output.toStdString();
  // The probe prints the dialog's folder first, and it must be the working directory, not the
  // seeded "elsewhere".
  EXPECT_TRUE(output.startsWith(QStringLiteral("dialog: ") + Q(scratch / "start") + '\n'))
      << "the first run opens in the current folder: " << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("went on"))) << output.toStdString();
  std::ifstream after(settings);
  // The seeded file is unchanged, is still the only entry in the config folder, and home stays
  // empty, so nothing was written.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), seeded);
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch / "config"), {}), 1);
  EXPECT_TRUE(fs::is_empty(scratch / "home"));
}

} // namespace
