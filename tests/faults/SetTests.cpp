// Whole sets against what else happens to their folder: two unpacks into one output folder at
// once, readers started while a set is being replaced, hidden names that a killed run left, an
// output that is the input itself, and batches at a low limit of open files.
#include "tests/faults/FaultSupport.h"
#include "tests/support/Child.h"
#include "tests/support/Sanitizers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Fixtures::TBytes;
namespace fs = std::filesystem;

namespace {

// The streams of level Number of side Side: no stream is the same in two sides or two levels.
std::vector<TBytes> StreamsOf(int Side, int Number) {
  const auto seed = static_cast<std::uint32_t>(Side * 1000 + Number);
  return {Fixtures::LevelLikeBytes(400 + static_cast<std::size_t>(Number), seed),
          TBytes(300 + static_cast<std::size_t>(Side), static_cast<unsigned char>(Number)),
          Fixtures::LevelLikeBytes(60, seed + 500),
          TBytes(20 + static_cast<std::size_t>(Number), static_cast<unsigned char>(Side))};
}

// Which side the set of outputs of Base is wholly from: 1 or 2, or 0 when it is a mix or missing.
int SideOfSet(const std::string& Base, int Number) {
  std::vector<TBytes> outputs;
  for (int i = 0; i < 4; ++i) {
    const std::string output = Base + ".data" + std::to_string(i);
    if (!fs::exists(output)) {
      return 0;
    }
    outputs.push_back(Fixtures::ReadFile(output));
  }
  for (const int side : {1, 2}) {
    if (outputs == StreamsOf(side, Number)) {
      return side;
    }
  }
  return 0;
}

// Two runs that write the same sets into one output folder at the same time take turns with each
// set: every set ends up wholly from one run or wholly from the other, round after round. Each
// replaces outputs the other wrote after its input, which takes -f.
TEST(WholeSets, TwoUnpacksIntoOneOutputFolderNeverMixTheirSets) {
  constexpr int Levels = 40;
  constexpr int Rounds = 8;
  Fixtures::TScratchDir dir;
  for (const int side : {1, 2}) {
    fs::create_directories(dir / ("side" + std::to_string(side)));
    for (int number = 0; number < Levels; ++number) {
      Fixtures::WriteFile(dir / ("side" + std::to_string(side)) /
                              ("level" + std::to_string(number) + ".j2l"),
                          Fixtures::Level(StreamsOf(side, number)));
    }
  }
  fs::create_directories(dir / "run1");
  fs::create_directories(dir / "run2");
  const std::string out = (dir / "out").string();
  for (int round = 0; round < Rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Child::TRun second;
    std::thread other([&] {
      second = Child::Run(TARNWICK_UNPACK,
                          {"-q", "-f", "-j", "4", "-r", "-o", out, (dir / "side2").string()},
                          dir / "run2");
    });
    const Child::TRun first = Child::Run(
        TARNWICK_UNPACK, {"-q", "-f", "-j", "4", "-r", "-o", out, (dir / "side1").string()},
        dir / "run1");
    other.join();
    EXPECT_EQ(first.ExitStatus, 0) << first.Err;
    EXPECT_EQ(second.ExitStatus, 0) << second.Err;
    for (int number = 0; number < Levels; ++number) {
      EXPECT_NE(SideOfSet(out + "/level" + std::to_string(number) + ".j2l", number), 0)
          << "level " << number << " is a mix of two unpacks";
    }
    std::size_t names = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
      names += entry.path().filename().string().front() == '.' ? 1 : 0;
    }
    EXPECT_EQ(names, 0u) << "hidden names left in the output folder";
    if (HasFailure()) {
      break;
    }
  }
}

// Streams large enough that reading a set of them takes a while: side 1 or 2.
std::vector<TBytes> LargeStreamsOf(int Side) {
  return {Fixtures::LevelLikeBytes(3000, static_cast<std::uint32_t>(Side)),
          TBytes(std::size_t{1} << 20, static_cast<unsigned char>(Side)),
          TBytes(std::size_t{1} << 19, static_cast<unsigned char>(Side + 2)),
          Fixtures::LevelLikeBytes(100, static_cast<std::uint32_t>(Side + 10))};
}

// A pack that reads its streams from an output folder while unpacks replace them there, again and
// again, reads each set whole: every packed level holds the streams of one unpack. The unpacks
// replace each other's newer outputs, which takes -f.
TEST(WholeSets, APackReadingASetWhileUnpacksReplaceItReadsItWhole) {
  constexpr int Packs = 60;
  Fixtures::TScratchDir dir;
  for (const int side : {1, 2}) {
    fs::create_directories(dir / ("side" + std::to_string(side)));
    Fixtures::WriteFile(dir / ("side" + std::to_string(side)) / "level.j2l",
                        Fixtures::Level(LargeStreamsOf(side)));
  }
  for (const char* run : {"run1", "run2", "packed", "check"}) {
    fs::create_directories(dir / run);
  }
  const std::string out = (dir / "out").string();
  const Child::TRun first = Child::Run(
      TARNWICK_UNPACK, {"-q", "-o", out, (dir / "side1/level.j2l").string()}, dir / "run1");
  ASSERT_EQ(first.ExitStatus, 0) << first.Err;

  std::atomic<bool> packing{true};
  std::size_t unpacks = 0;
  std::thread unpacker([&] {
    while (packing.load()) {
      const std::string side = "side" + std::to_string(unpacks % 2 + 1);
      const Child::TRun run =
          Child::Run(TARNWICK_UNPACK, {"-q", "-f", "-o", out, (dir / side / "level.j2l").string()},
                     dir / "run1");
      EXPECT_EQ(run.ExitStatus, 0) << run.Err;
      ++unpacks;
    }
  });
  const fs::path packed = dir / "packed/level.j2l";
  const std::string check = (dir / "check").string();
  for (int pack = 0; pack < Packs && !HasFailure(); ++pack) {
    SCOPED_TRACE("pack " + std::to_string(pack));
    fs::copy_file(dir / "side1/level.j2l", packed, fs::copy_options::overwrite_existing);
    const Child::TRun packing = Child::Run(
        TARNWICK_PACK, {"-q", "-1", "--streams-dir=" + out, packed.string()}, dir / "run2");
    ASSERT_EQ(packing.ExitStatus, 0) << packing.Err;
    const Child::TRun checked =
        Child::Run(TARNWICK_UNPACK, {"-q", "-o", check, packed.string()}, dir / "run2");
    ASSERT_EQ(checked.ExitStatus, 0) << checked.Err;
    std::vector<TBytes> streams;
    for (int i = 0; i < 4; ++i) {
      streams.push_back(Fixtures::ReadFile(check + "/level.j2l.data" + std::to_string(i)));
    }
    EXPECT_TRUE(streams == LargeStreamsOf(1) || streams == LargeStreamsOf(2))
        << "packed from a mix of two unpacks";
  }
  packing = false;
  unpacker.join();
  EXPECT_GT(unpacks, 0u);
}

// A writer held open in the middle of its commit by the preloaded stand-in (HoldCommitShim.cpp),
// and the FIFOs through which the test learns that it is held, that a reader has met its lock,
// and through which it lets the writer go on.
class THeldCommit {
public:
  explicit THeldCommit(const fs::path& Scratch) : FDir(Scratch / "hold") {
    fs::create_directories(FDir);
    for (const char* name : {"held", "release", "met"}) {
      if (mkfifo((FDir / name).c_str(), 0600) != 0) {
        throw std::runtime_error("cannot make the FIFO " + (FDir / name).string());
      }
    }
    // Open before any child starts, so that a child's writes find a reader.
    FHeld = ::open((FDir / "held").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FMet = ::open((FDir / "met").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  THeldCommit(const THeldCommit&) = delete;
  THeldCommit& operator=(const THeldCommit&) = delete;
  ~THeldCommit() {
    Release();
    ::close(FHeld);
    ::close(FMet);
  }

  // The environment of a writer held at Point: "folder-fsync" or "rename".
  std::vector<std::string> Writer(const std::string& Point) const {
    return {std::string("LD_PRELOAD=") + TARNWICK_HOLD_SHIM, "TARNWICK_HOLD_AT=" + Point,
            "TARNWICK_HOLD_DIR=" + FDir.string()};
  }
  // The environment of a reader that says when it meets a lock.
  std::vector<std::string> Reader() const {
    return {std::string("LD_PRELOAD=") + TARNWICK_HOLD_SHIM,
            "TARNWICK_MET_FIFO=" + (FDir / "met").string()};
  }

  // Whether the writer got to its point (within a generous time, in case it never does).
  bool Held() {
    FWasHeld = Arrived(FHeld);
    return FWasHeld;
  }
  // Whether the reader met a lock.
  bool Met() { return Arrived(FMet); }

  // Lets a held writer go on; nothing when it was never held.
  void Release() {
    if (!FWasHeld) {
      return;
    }
    FWasHeld = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The writer opens its end right after saying it is held; until then there is no reader.
    for (;;) {
      const int release = ::open((FDir / "release").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (release >= 0) {
        const char byte = 'r';
        (void)!::write(release, &byte, 1);
        ::close(release);
        return;
      }
      if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) {
        return;
      }
      std::this_thread::yield();
    }
  }

private:
  static bool Arrived(int Fifo) {
    pollfd ready{Fifo, POLLIN, 0};
    char byte = 0;
    return ::poll(&ready, 1, 60000) == 1 && (ready.revents & POLLIN) != 0 &&
           ::read(Fifo, &byte, 1) == 1;
  }

  fs::path FDir;
  int FHeld = -1;
  int FMet = -1;
  bool FWasHeld = false;
};

// A level reported on while a pack that replaces it is held at the flush of its folder (a slow
// disk's longest wait), the new file already in place: the report reads the new file and is never
// refused for the lock of the set that put it there.
TEST(WholeSets, ALevelReadWhileAPackFlushesItsFolderIsReadNotRefused) {
  if (TARNWICK_ASAN) {
    GTEST_SKIP() << "the sanitizers take fsync, renameat and flock before the stand-in";
  }
  Fixtures::TScratchDir dir;
  const std::string level = (dir / "castle.j2l").string();
  Fixtures::WriteFile(level, Fixtures::Level(StreamsOf(1, 3)));
  const std::vector<TBytes> edited = StreamsOf(2, 3);
  for (int i = 0; i < 4; ++i) {
    Fixtures::WriteFile(level + ".data" + std::to_string(i), edited[i]);
  }
  fs::create_directories(dir / "run1");
  fs::create_directories(dir / "run2");
  THeldCommit hold(dir.Path());
  Child::TRun packing;
  std::thread packer([&] {
    packing = Child::Run(TARNWICK_PACK, {"-q", level}, dir / "run1",
                         {.Environment = hold.Writer("folder-fsync")});
  });
  const bool held = hold.Held();
  Child::TRun check;
  if (held) {
    check = Child::Run(TARNWICK_UNPACK, {"-i", "--json", level}, dir / "run2");
  }
  hold.Release();
  packer.join();
  ASSERT_TRUE(held) << "the pack never flushed its folder: " << packing.Err;
  EXPECT_EQ(check.ExitStatus, 0) << check.Err;
  EXPECT_EQ(check.Err, "");
  EXPECT_EQ(packing.ExitStatus, 0) << packing.Err;
  // The report is of the packed file, which was in place while the pack was held.
  const std::uintmax_t packedSize = fs::file_size(level);
  ASSERT_NE(packedSize, Fixtures::Level(StreamsOf(1, 3)).size());
  EXPECT_NE(check.Out.find("\"file_size\":" + std::to_string(packedSize) + ","), std::string::npos)
      << check.Out;
  const Child::TRun unpacked = Child::Run(
      TARNWICK_UNPACK, {"-q", "-f", "-o", (dir / "check").string(), level}, dir / "run2");
  EXPECT_EQ(unpacked.ExitStatus, 0) << unpacked.Err;
  EXPECT_EQ(SideOfSet((dir / "check/castle.j2l").string(), 3), 2);
}

// A pack started while an unpack is held between the renames of the set the pack reads, one
// stream new and three old on disk: the pack meets the set's lock, waits for it and packs the new
// set whole, and neither fails.
TEST(WholeSets, APackStartedInTheMiddleOfASetsRenamesWaitsAndReadsTheNewSetWhole) {
  if (TARNWICK_ASAN) {
    GTEST_SKIP() << "the sanitizers take fsync, renameat and flock before the stand-in";
  }
  constexpr int Number = 7;
  Fixtures::TScratchDir dir;
  for (const int side : {1, 2}) {
    fs::create_directories(dir / ("side" + std::to_string(side)));
    Fixtures::WriteFile(dir / ("side" + std::to_string(side)) / "level.j2l",
                        Fixtures::Level(StreamsOf(side, Number)));
  }
  for (const char* run : {"run1", "run2", "packed"}) {
    fs::create_directories(dir / run);
  }
  const std::string out = (dir / "out").string();
  const Child::TRun first = Child::Run(
      TARNWICK_UNPACK, {"-q", "-o", out, (dir / "side1/level.j2l").string()}, dir / "run1");
  ASSERT_EQ(first.ExitStatus, 0) << first.Err;
  const fs::path packed = dir / "packed/level.j2l";
  fs::copy_file(dir / "side1/level.j2l", packed);

  THeldCommit hold(dir.Path());
  Child::TRun unpacking;
  std::thread unpacker([&] {
    unpacking =
        Child::Run(TARNWICK_UNPACK, {"-q", "-f", "-o", out, (dir / "side2/level.j2l").string()},
                   dir / "run1", {.Environment = hold.Writer("rename")});
  });
  const bool held = hold.Held();
  const int sideWhileHeld = SideOfSet(out + "/level.j2l", Number);
  Child::TRun packing;
  bool met = false;
  std::thread packer;
  if (held) {
    packer = std::thread([&] {
      packing = Child::Run(TARNWICK_PACK, {"-q", "--streams-dir=" + out, packed.string()},
                           dir / "run2", {.Environment = hold.Reader()});
    });
    met = hold.Met();
  }
  hold.Release();
  unpacker.join();
  if (packer.joinable()) {
    packer.join();
  }
  ASSERT_TRUE(held) << "the unpack never renamed: " << unpacking.Err;
  EXPECT_EQ(sideWhileHeld, 0) << "the set was not in the middle of its renames";
  EXPECT_TRUE(met) << "the pack never met the set's lock";
  EXPECT_EQ(unpacking.ExitStatus, 0) << unpacking.Err;
  EXPECT_EQ(packing.ExitStatus, 0) << packing.Err;
  const Child::TRun checked = Child::Run(
      TARNWICK_UNPACK, {"-q", "-o", (dir / "check").string(), packed.string()}, dir / "run2");
  ASSERT_EQ(checked.ExitStatus, 0) << checked.Err;
  EXPECT_EQ(SideOfSet((dir / "check/level.j2l").string(), Number), 2)
      << "the pack did not read the new set whole";
}

// A folder below the output folder swapped for a link to a folder outside, again and again while
// a batch writes below it: files that meet the link fail, but not one is written outside.
TEST(WholeSets, FoldersSwappedForLinksWhileABatchRunsLetNothingOutOfTheOutputFolder) {
  constexpr int Levels = 300;
  Fixtures::TScratchDir dir;
  fs::create_directories(dir / "src/a/b");
  for (int number = 0; number < Levels; ++number) {
    Fixtures::WriteFile(dir / "src/a/b" / ("level" + std::to_string(number) + ".j2l"),
                        Fixtures::Level(StreamsOf(1, number)));
  }
  const fs::path out = dir / "out";
  const fs::path outside = dir / "outside";
  fs::create_directories(out / "a/b");
  fs::create_directories(outside / "b");
  fs::create_directories(dir / "run");
  std::atomic<bool> running{true};
  std::size_t swaps = 0;
  // Each state is kept for a while (a few look-ups), so that the batch meets both often.
  std::size_t seen = 0;
  auto keep = [&] {
    for (int i = 0; i < 20; ++i) {
      std::error_code ignored;
      seen += fs::exists(out / "a", ignored) ? 1 : 0;
    }
  };
  std::thread swapper([&] {
    while (running.load()) {
      std::error_code ignored;
      fs::rename(out / "a", out / "real", ignored);
      fs::create_directory_symlink(outside, out / "a", ignored);
      keep();
      fs::remove(out / "a", ignored);
      fs::rename(out / "real", out / "a", ignored);
      keep();
      ++swaps;
    }
  });
  for (int round = 0; round < 5; ++round) {
    const Child::TRun run = Child::Run(
        TARNWICK_UNPACK, {"-q", "-j", "4", "-r", "-o", out.string(), (dir / "src").string()},
        dir / "run");
    EXPECT_TRUE(run.Finished);
  }
  running = false;
  swapper.join();
  EXPECT_GT(swaps, 0u);
  EXPECT_GT(seen, 0u);
  std::size_t written = 0;
  for (const auto& entry : fs::recursive_directory_iterator(outside)) {
    written += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(written, 0u) << "files written outside the output folder";
}

// What lies beside the outputs before an unpack, and whether the unpack removes it: only the
// hidden names this program makes for the outputs of the file being unpacked, and only those that
// no live process holds.
struct TLeftover {
  const char* Name;
  enum TKind { File, HeldFile, Link, Folder } Kind;
  bool Removed;
};

TEST(WholeSets, TheNextUnpackRemovesOnlyTheStaleHiddenNamesOfItsOwnSet) {
  const std::vector<TLeftover> leftovers = {
      {".castle.j2l.data0.0123456789ab~", TLeftover::File, true},
      {".castle.j2l.data3.ffffffffffff~", TLeftover::File, true},
      {".castle.j2l.data1.000000000000~", TLeftover::HeldFile, false},
      {".castle.j2l.data2.0123456789ab~", TLeftover::Link, false},
      {".castle.j2l.data2.abcdefabcdef~", TLeftover::Folder, false},
      {".castle.j2l.data1.0123456789ab", TLeftover::File, false},
      {".castle.j2l.data1.0123456789AB~", TLeftover::File, false},
      {".castle.j2l.data1.0123456789a~", TLeftover::File, false},
      {".castle.j2l.data1.0123456789abc~", TLeftover::File, false},
      {".castle.j2l.data1-0123456789ab~", TLeftover::File, false},
      {"castle.j2l.data1.0123456789ab~", TLeftover::File, false},
      {".castle.j2l.0123456789ab~", TLeftover::File, false},
      {".castle.j2l.data4.0123456789ab~", TLeftover::File, false},
      {".jungle.j2l.data1.0123456789ab~", TLeftover::File, false},
  };
  Fixtures::TScratchDir dir;
  const std::string level = (dir / "castle.j2l").string();
  Fixtures::WriteFile(level, Fixtures::Level(StreamsOf(1, 1)));
  Fixtures::WriteFile(dir / "jungle.j2l", Fixtures::Level(StreamsOf(1, 2)));
  std::vector<int> held;
  for (const TLeftover& leftover : leftovers) {
    const fs::path path = dir / leftover.Name;
    switch (leftover.Kind) {
    case TLeftover::File:
    case TLeftover::HeldFile:
      Fixtures::WriteFile(path, TBytes{'o', 'l', 'd'});
      break;
    case TLeftover::Link:
      fs::create_symlink("castle.j2l", path);
      break;
    case TLeftover::Folder:
      fs::create_directory(path);
      break;
    }
    if (leftover.Kind == TLeftover::HeldFile) {
      // Held as a live run holds its new files.
      held.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(flock(held.back(), LOCK_EX), 0);
    }
  }
  fs::create_directories(dir / "run");
  const Child::TRun run = Child::Run(TARNWICK_UNPACK, {"-q", level}, dir / "run");
  for (const int descriptor : held) {
    ::close(descriptor);
  }
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_EQ(SideOfSet(level, 1), 1);
  for (const TLeftover& leftover : leftovers) {
    std::error_code ignored;
    EXPECT_EQ(fs::symlink_status(dir / leftover.Name, ignored).type() == fs::file_type::not_found,
              leftover.Removed)
        << leftover.Name;
  }
}

// Next to the input, where links are written through, an output that is the input itself (a link
// to it, or another name of it) is refused before anything is written: the level stays whole and
// no other output appears.
TEST(WholeSets, AnOutputThatIsTheInputIsRefusedAndTheInputStaysWhole) {
  for (const bool hardLink : {false, true}) {
    for (int stream = 0; stream < 4; ++stream) {
      SCOPED_TRACE((hardLink ? "a hard link as stream " : "a symbolic link as stream ") +
                   std::to_string(stream));
      Fixtures::TScratchDir dir;
      const std::string level = (dir / "castle.j2l").string();
      const TBytes bytes = Fixtures::Level(StreamsOf(1, 1));
      Fixtures::WriteFile(level, bytes);
      const std::string output = level + ".data" + std::to_string(stream);
      if (hardLink) {
        fs::create_hard_link(level, output);
      } else {
        fs::create_symlink("castle.j2l", output);
      }
      fs::create_directories(dir / "run");
      const Child::TRun run = Child::Run(TARNWICK_UNPACK, {level}, dir / "run");
      EXPECT_EQ(run.ExitStatus, 1);
      EXPECT_EQ(run.Out, "");
      EXPECT_EQ(run.Err, Faults::FailureLine(level, "Unable to create file \"" + output +
                                                        "\": it is the file being unpacked"));
      EXPECT_EQ(Fixtures::ReadFile(level), bytes);
      EXPECT_EQ(Faults::OutputsOf(level), std::vector<std::string>{output});
    }
  }
}

// With too few descriptors for eight files at once but enough for one, a batch of many small
// files on eight threads unpacks every one: a file that ran short is tried again with fewer at
// work, and only a file that runs short alone fails.
TEST(WholeSets, ABatchAtALowLimitOfOpenFilesUnpacksEveryFile) {
  if (TARNWICK_ASAN) {
    // UBSan reads a vptr it has not seen before through a pipe of its own, which a process short
    // of descriptors cannot make: the check of a virtual call then fails where nothing is wrong.
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
  }
  constexpr int Levels = 200;
  constexpr int OpenFiles = 20;
  Fixtures::TScratchDir dir;
  std::vector<std::string> arguments = {"-q", "-j", "8"};
  for (int number = 0; number < Levels; ++number) {
    const std::string level = (dir / ("level" + std::to_string(number) + ".j2l")).string();
    Fixtures::WriteFile(level, Fixtures::Level(StreamsOf(1, number)));
    arguments.push_back(level);
  }
  fs::create_directories(dir / "run");
  const Child::TRun run = Child::Run(TARNWICK_UNPACK, arguments, dir / "run",
                                     {.Seconds = 120, .OpenFileLimit = OpenFiles});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Err, "");
  for (int number = 0; number < Levels; ++number) {
    EXPECT_EQ(SideOfSet((dir / ("level" + std::to_string(number) + ".j2l")).string(), number), 1)
        << "level " << number;
  }
}

// With too few descriptors for eight files at once but enough for one, a batch that makes a folder
// below the output folder for every file makes every one and unpacks every file into it: a folder
// that could not be made for want of descriptors is tried again with fewer at work, as a file that
// could not be opened or written is.
TEST(WholeSets, ABatchAtALowLimitOfOpenFilesMakesEveryFolderBelowTheOutputFolder) {
  if (TARNWICK_ASAN) {
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
  }
  constexpr int Levels = 200;
  constexpr int OpenFiles = 20;
  Fixtures::TScratchDir dir;
  for (int number = 0; number < Levels; ++number) {
    const fs::path folder =
        dir / "src" / ("f" + std::to_string(number % 40)) / ("g" + std::to_string(number));
    fs::create_directories(folder);
    Fixtures::WriteFile(folder / ("level" + std::to_string(number) + ".j2l"),
                        Fixtures::Level(StreamsOf(1, number)));
  }
  fs::create_directories(dir / "run");
  const std::string out = (dir / "out").string();
  const Child::TRun run =
      Child::Run(TARNWICK_UNPACK, {"-q", "-j", "8", "-r", "-o", out, (dir / "src").string()},
                 dir / "run", {.Seconds = 120, .OpenFileLimit = OpenFiles});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Err, "");
  for (int number = 0; number < Levels; ++number) {
    const std::string base = out + "/f" + std::to_string(number % 40) + "/g" +
                             std::to_string(number) + "/level" + std::to_string(number) + ".j2l";
    EXPECT_EQ(SideOfSet(base, number), 1) << "level " << number;
  }
}

} // namespace
