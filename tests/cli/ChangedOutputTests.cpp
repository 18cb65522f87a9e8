// An unpack never wipes an edit: tarnwick-unpack keeps an output that was changed after its FILE
// and differs from what it would write, unless -f is given, while the desktop program's routine
// replaces it as it always did.
#include "tests/cli/CompanionSupport.h"
#include "tests/support/Fixtures.h"

#include "jj2/Unpack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Child::TRun;
using Fixtures::TBytes;

namespace {

const std::string Pack = TARNWICK_PACK;

// The streams of the level: stream 2 empty, so that an edit can also give an empty stream bytes.
const std::vector<TBytes>& Streams() {
  static const std::vector<TBytes> streams = {Fixtures::LevelLikeBytes(300, 1),
                                              Fixtures::LevelLikeBytes(2000, 2),
                                              {},
                                              Fixtures::LevelLikeBytes(40, 3)};
  return streams;
}

// A time well in the past that every test sets its FILE to, so that a time later or earlier than
// FILE's does not depend on the clock's grain.
fs::file_time_type FileTime() {
  return fs::file_time_type::clock::now() - std::chrono::hours(24);
}

std::string Output(const std::string& Base, int Stream) {
  return Base + ".data" + std::to_string(Stream);
}

// What is at each of the four outputs of Base: its bytes, or nothing.
std::vector<std::optional<TBytes>> OutputsAt(const std::string& Base) {
  std::vector<std::optional<TBytes>> outputs;
  for (int i = 0; i < 4; ++i) {
    const std::string output = Output(Base, i);
    outputs.push_back(fs::exists(fs::symlink_status(output))
                          ? std::optional<TBytes>(Fixtures::ReadFile(output))
                          : std::nullopt);
  }
  return outputs;
}

// The four outputs of Base hold the level's streams.
void ExpectStreamsAt(const std::string& Base) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Fixtures::ReadFile(Output(Base, i)), Streams()[static_cast<std::size_t>(i)])
        << Output(Base, i);
  }
}

class TChangedOutputs : public Companion::TProgramTest {
protected:
  // Writes the level at Name below the scratch folder, last changed at FileTime.
  std::string WriteLevel(const std::string& Name) {
    const std::string level = Fixtures::WriteBelow(Dir.Path(), Name, Fixtures::Level(Streams()));
    fs::last_write_time(level, Time);
    return level;
  }

  // Gives the output of Stream at Base the bytes Contents and a time Seconds after FILE's.
  void Edit(const std::string& Base, int Stream, const TBytes& Contents, int Seconds) {
    Fixtures::WriteFile(Output(Base, Stream), Contents);
    fs::last_write_time(Output(Base, Stream), Time + std::chrono::seconds(Seconds));
  }

  // The line of a FILE whose output Changed was kept.
  static std::string KeptLine(const std::string& File, const std::string& Changed) {
    return Companion::ErrorLine(File, Changed + " was changed after " + File + "; -f replaces it");
  }

  const fs::file_time_type Time = FileTime();
};

// Each row starts from outputs that an unpack wrote, changes some of them and sets their times
// against FILE's, then unpacks again. Either the unpack stops, naming the first output that was
// both changed after FILE and unlike its stream, and no output is written; or it replaces all
// four.
TEST_F(TChangedOutputs, KeepsEveryOutputWhenOneWasChangedAfterTheFileAndDiffers) {
  TBytes flipped = Streams()[0];
  flipped.back() ^= 1;
  TBytes longer = Streams()[3];
  longer.push_back('x');
  TBytes shorter = Streams()[1];
  shorter.pop_back();
  struct TEdit {
    int Stream;
    TBytes Contents;
    int Seconds; // after FILE's time; 0 is the same time
  };
  struct {
    const char* Name;
    std::vector<TEdit> Edits;
    std::vector<int> Removed; // outputs that are not there
    std::vector<std::string> Options;
    int Kept; // the output named, -1 when the unpack goes through
  } const cases[] = {
      {"outputs that hold their streams, later than FILE",
       {{0, Streams()[0], 60}, {2, {}, 60}},
       {},
       {},
       -1},
      {"one byte changed, later", {{0, flipped, 60}}, {}, {}, 0},
      {"an empty stream's output given a byte, later", {{2, {'x'}, 1}}, {}, {}, 2},
      {"one byte longer, later", {{3, longer, 1}}, {}, {}, 3},
      {"one byte shorter, later", {{1, shorter, 1}}, {}, {}, 1},
      {"changed, earlier than FILE", {{0, flipped, -1}}, {}, {}, -1},
      {"changed, at the very time of FILE", {{1, shorter, 0}}, {}, {}, -1},
      {"two changed: the first is named", {{3, longer, 5}, {1, shorter, 60}}, {}, {}, 1},
      {"the first changed is earlier, so the second is named",
       {{0, flipped, -5}, {3, longer, 5}},
       {},
       {},
       3},
      {"changed later, and another output missing", {{1, shorter, 5}}, {0, 2}, {}, 1},
      {"changed later, with -f", {{0, flipped, 60}, {3, longer, 60}}, {}, {"-f"}, -1},
      {"changed later, with --force", {{2, {'x'}, 60}}, {}, {"--force"}, -1},
      {"changed later, with -qf", {{2, {'x'}, 60}}, {}, {"-qf"}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Fixtures::TScratchDir dir;
    const std::string level = (dir.Path() / "castle.j2l").string();
    Fixtures::WriteFile(level, Fixtures::Level(Streams()));
    for (int i = 0; i < 4; ++i) {
      Fixtures::WriteFile(Output(level, i), Streams()[static_cast<std::size_t>(i)]);
      fs::last_write_time(Output(level, i), Time - std::chrono::hours(1));
    }
    fs::last_write_time(level, Time);
    for (const TEdit& edit : c.Edits) {
      Edit(level, edit.Stream, edit.Contents, edit.Seconds);
    }
    for (const int removed : c.Removed) {
      fs::remove(Output(level, removed));
    }
    const std::vector<std::optional<TBytes>> before = OutputsAt(level);

    std::vector<std::string> arguments = c.Options;
    arguments.push_back(level);
    const TRun run = Run(arguments);
    if (c.Kept >= 0) {
      EXPECT_EQ(run.ExitStatus, 1);
      EXPECT_EQ(run.Out, "");
      EXPECT_EQ(run.Err, KeptLine(level, Output(level, c.Kept)));
      EXPECT_EQ(OutputsAt(level), before);
    } else {
      EXPECT_EQ(run.ExitStatus, 0) << run.Err;
      EXPECT_EQ(run.Err, "");
      ExpectStreamsAt(level);
    }
  }
}

// An output that cannot be read is kept, as nothing shows it holds its stream, and the line says
// just that rather than that it was changed.
TEST_F(TChangedOutputs, AnOutputThatCannotBeReadIsKeptAndSaidSo) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root reads every file";
  }
  const std::string level = WriteLevel("castle.j2l");
  for (int i = 0; i < 4; ++i) {
    Edit(level, i, Streams()[static_cast<std::size_t>(i)], 60);
  }
  fs::permissions(Output(level, 1), fs::perms::none);
  const TRun run = Run({level});
  fs::permissions(Output(level, 1), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Err,
            Companion::ErrorLine(level, Output(level, 1) + " cannot be read to compare with its "
                                                           "stream; -f replaces it"));
}

// The way the README shows: unpack, edit a stream, and an unpack in between keeps the edit; the
// pack makes FILE newer than the edit, and from then on an unpack writes the edited stream back.
TEST_F(TChangedOutputs, AnUnpackBetweenTheEditAndThePackKeepsTheEdit) {
  const std::string level = WriteLevel("castle.j2l");
  const Companion::TWorkingDirectory inDir(Dir.Path());
  ASSERT_EQ(Run({"castle.j2l"}).ExitStatus, 0);
  // An unpack that finds its own outputs, later than FILE, goes through.
  const TRun again = Run({"castle.j2l"});
  EXPECT_EQ(again.ExitStatus, 0) << again.Err;
  EXPECT_EQ(again.Out, "castle.j2l: 300 2000 0 40 bytes\n");

  TBytes edited = Streams()[0];
  edited[0] ^= 0xFF;
  Fixtures::WriteFile("castle.j2l.data0", edited);
  const TRun kept = Run({"castle.j2l"});
  EXPECT_EQ(kept.ExitStatus, 1);
  EXPECT_EQ(kept.Out, "");
  EXPECT_EQ(kept.Err, "tarnwick-unpack: castle.j2l: castle.j2l.data0 was changed after "
                      "castle.j2l; -f replaces it\n");
  EXPECT_EQ(Fixtures::ReadFile("castle.j2l.data0"), edited);

  const TRun packed = Run(Pack, {"castle.j2l"});
  ASSERT_EQ(packed.ExitStatus, 0) << packed.Err;
  const TRun after = Run({"castle.j2l"});
  EXPECT_EQ(after.ExitStatus, 0) << after.Err;
  EXPECT_EQ(Fixtures::ReadFile("castle.j2l.data0"), edited);

  // And -f throws an edit away.
  Fixtures::WriteFile("castle.j2l.data1", {'x'});
  const TRun forced = Run({"-f", "castle.j2l"});
  EXPECT_EQ(forced.ExitStatus, 0) << forced.Err;
  EXPECT_EQ(Fixtures::ReadFile("castle.j2l.data1"), Streams()[1]);
}

// With -o the outputs looked at are the ones in DIR, and the line names them there; an edited
// file next to FILE is none of them.
TEST_F(TChangedOutputs, LooksAtTheOutputsInTheOutputFolder) {
  const std::string level = WriteLevel("levels/a/castle.j2l");
  const std::string out = (Dir.Path() / "out").string();
  const std::string base = out + "/a/castle.j2l";
  ASSERT_EQ(Run({"-q", "-r", "-o", out, (Dir.Path() / "levels").string()}).ExitStatus, 0);
  Edit(level, 0, {'n', 'e', 'x', 't'}, 60);
  Edit(base, 2, {'x'}, 60);

  const TRun kept = Run({"-r", "-o", out, (Dir.Path() / "levels").string()});
  EXPECT_EQ(kept.ExitStatus, 1);
  EXPECT_EQ(kept.Out, "");
  EXPECT_EQ(kept.Err, KeptLine(level, base + ".data2"));
  EXPECT_EQ(Fixtures::ReadFile(base + ".data2"), TBytes{'x'});

  // Named alone, FILE's outputs in DIR go by its name: out/castle.j2l, which holds no edit.
  const TRun alone = Run({"-q", "-o", out, level});
  EXPECT_EQ(alone.ExitStatus, 0) << alone.Err;
  ExpectStreamsAt(out + "/castle.j2l");
}

// A symbolic link is looked through where the unpack would write through it, next to FILE, and not
// in DIR, where it is replaced by a file and what it points to stays as it is.
TEST_F(TChangedOutputs, LooksThroughALinkOnlyWhereItWouldBeWrittenThrough) {
  const std::string level = WriteLevel("castle.j2l");
  const std::string edited = (Dir.Path() / "edited").string();
  Fixtures::WriteFile(edited, {'e', 'd', 'i', 't'});
  fs::last_write_time(edited, Time + std::chrono::seconds(60));

  fs::create_symlink(edited, level + ".data1");
  const TRun beside = Run({level});
  EXPECT_EQ(beside.ExitStatus, 1);
  EXPECT_EQ(beside.Err, KeptLine(level, level + ".data1"));
  EXPECT_TRUE(fs::is_symlink(level + ".data1"));

  const std::string out = (Dir.Path() / "out").string();
  fs::create_directory(out);
  fs::create_symlink(edited, out + "/castle.j2l.data1");
  const TRun inFolder = Run({"-q", "-o", out, level});
  EXPECT_EQ(inFolder.ExitStatus, 0) << inFolder.Err;
  EXPECT_FALSE(fs::is_symlink(out + "/castle.j2l.data1"));
  ExpectStreamsAt(out + "/castle.j2l");
  EXPECT_EQ(Fixtures::ReadFile(edited), (TBytes{'e', 'd', 'i', 't'}));
}

// A kept FILE is one failure of the batch: the files around it are unpacked, the exit status is 1.
TEST_F(TChangedOutputs, AKeptFileFailsAloneInABatch) {
  const std::string first = WriteLevel("a.j2l");
  const std::string second = WriteLevel("b.j2l");
  const std::string third = WriteLevel("c.j2l");
  Edit(second, 3, {'x'}, 1);
  const TRun run = Run({"-j", "2", first, second, third});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Out, first + ": 300 2000 0 40 bytes\n" + third + ": 300 2000 0 40 bytes\n");
  EXPECT_EQ(Companion::WithoutLastLine(run.Err), KeptLine(second, second + ".data3"));
  EXPECT_TRUE(Companion::IsSummary(Companion::LastLine(run.Err), "2 unpacked, 1 failed"))
      << run.Err;
  ExpectStreamsAt(first);
  ExpectStreamsAt(third);
  EXPECT_EQ(OutputsAt(second), (std::vector<std::optional<TBytes>>{std::nullopt, std::nullopt,
                                                                   std::nullopt, TBytes{'x'}}));
}

// Both names in the line are quoted as every name on the terminal is.
TEST_F(TChangedOutputs, QuotesBothNamesOfTheLine) {
  const std::string level = WriteLevel("a\nb.j2l");
  Edit(level, 0, {'x'}, 1);
  const TRun run = Run({level});
  EXPECT_EQ(run.ExitStatus, 1);
  const std::string folder = Dir.Path().string() + "/";
  const std::string quoted = "'" + folder + "a'$'\\n''b.j2l'";
  const std::string quotedOutput = "'" + folder + "a'$'\\n''b.j2l.data0'";
  EXPECT_EQ(run.Err, "tarnwick-unpack: " + quoted + ": " + quotedOutput + " was changed after " +
                         quoted + "; -f replaces it\n");
}

// The look at the outputs comes after the streams are inflated and before any is written: a FILE
// that fails before then says why, as before, and an output in the way of the writing still fails
// the way it always did.
TEST_F(TChangedOutputs, OtherFailuresComeFirstOrAsBefore) {
  std::vector<Fixtures::TChunk> chunks;
  for (const TBytes& stream : Streams()) {
    chunks.push_back(Fixtures::ChunkOf(stream));
  }
  chunks[3].Compressed[2] = 0x07; // a block of the reserved type 3
  const std::string broken =
      Fixtures::WriteBelow(Dir.Path(), "broken.j2l", Fixtures::Container(chunks));
  fs::last_write_time(broken, Time);
  Edit(broken, 0, {'x'}, 60);
  const TRun failed = Run({broken});
  EXPECT_EQ(failed.ExitStatus, 1);
  EXPECT_EQ(failed.Err, Companion::ErrorLine(broken, "stream 3: Data error"));

  const std::string level = WriteLevel("castle.j2l");
  fs::create_directory(level + ".data1");
  fs::last_write_time(level + ".data1", Time + std::chrono::seconds(60));
  const TRun inTheWay = Run({level});
  EXPECT_EQ(inTheWay.ExitStatus, 1);
  EXPECT_EQ(inTheWay.Err, Companion::ErrorLine(level, "Unable to create file \"" + level +
                                                          ".data1\": Is a directory"));
}

// The routine's own switch: off by default, as the desktop program calls it, so that the window
// keeps replacing the outputs whatever was done to them.
TEST(UnpackFile, KeepsChangedOutputsOnlyWhenAsked) {
  const Fixtures::TScratchDir dir;
  const std::string level = (dir.Path() / "castle.j2l").string();
  Fixtures::WriteFile(level, Fixtures::Level(Streams()));
  const fs::file_time_type time = FileTime();
  fs::last_write_time(level, time);
  auto edit = [&] {
    Fixtures::WriteFile(level + ".data2", {'x'});
    fs::last_write_time(level + ".data2", time + std::chrono::seconds(60));
  };

  edit();
  {
    TJJ2File file;
    TUnpackOptions options;
    options.KeepChangedOutputs = true;
    const TUnpackResult result = UnpackFile(file, level, options);
    EXPECT_EQ(result.Outcome, TUnpackOutcome::OutputChanged);
    EXPECT_EQ(result.ChangedOutput, level + ".data2");
    EXPECT_FALSE(fs::exists(level + ".data0"));
  }
  {
    TJJ2File file;
    EXPECT_EQ(UnpackFile(file, level).Outcome, TUnpackOutcome::Unpacked);
    EXPECT_EQ(Fixtures::ReadFile(level + ".data2"), TBytes{});
  }
  edit();
  {
    TJJ2File file;
    EXPECT_TRUE(UnpackJJ2File(file, level));
    ExpectStreamsAt(level);
  }
}

} // namespace
