// Inputs made to hurt: size tables at the limits of their integers, inputs that are no regular
// file, and a file another process holds locked. Each gives its outcome, in the engine and in the
// companion, without waiting, and writes nothing for an input that fails.
#include "tests/faults/FaultSupport.h"
#include "tests/support/Child.h"
#include "tests/support/Expect.h"

#include "inflate/ZLibEx.h"
#include "jj2/JJ2File.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <utility>

using Fixtures::PutInt32;
using Fixtures::TBytes;
namespace fs = std::filesystem;

namespace {

const std::vector<TBytes>& LevelStreams() {
  static const std::vector<TBytes> streams = {
      Fixtures::LevelLikeBytes(2000, 1), Fixtures::LevelLikeBytes(300, 2),
      Fixtures::LevelLikeBytes(7000, 3), Fixtures::LevelLikeBytes(500, 4)};
  return streams;
}

enum class TOutcome { Unpacked, CorruptSizeTable, ReadErrorInNextChunk };

struct TSizeCase {
  std::string Name;
  std::vector<std::size_t> Fields; // offsets in the size table set to Value
  std::int32_t Value;
  TOutcome Outcome;
  int StreamsKept; // for ReadErrorInNextChunk: the streams inflated before the failing one
};

std::string FieldName(std::size_t Field) {
  return std::string(Field % 8 == 0 ? "Compressed" : "Uncompressed") + std::to_string(Field / 8);
}

// Every field alone at each limit, and the whole table at each.
//   A compressed size below zero: the table is refused before any stream is made.
//   Compressed size i at INT32_MAX: chunk i is the rest of the file, and inflates to stream i
//   alone; every later chunk lies wholly past the end, which is a read past the end of the data.
//   An uncompressed size: declared, never used; the file unpacks as if it were right.
std::vector<TSizeCase> SizeCases() {
  std::vector<TSizeCase> cases;
  for (std::size_t field = 0; field < 32; field += 4) {
    const bool compressed = field % 8 == 0;
    const int stream = static_cast<int>(field / 8);
    cases.push_back({FieldName(field) + "Smallest",
                     {field},
                     INT32_MIN,
                     compressed ? TOutcome::CorruptSizeTable : TOutcome::Unpacked,
                     0});
    if (!compressed || stream == 3) {
      cases.push_back({FieldName(field) + "Largest", {field}, INT32_MAX, TOutcome::Unpacked, 0});
    } else {
      cases.push_back({FieldName(field) + "Largest",
                       {field},
                       INT32_MAX,
                       TOutcome::ReadErrorInNextChunk,
                       stream + 1});
    }
  }
  std::vector<std::size_t> all;
  for (std::size_t field = 0; field < 32; field += 4) {
    all.push_back(field);
  }
  cases.push_back({"AllSmallest", all, INT32_MIN, TOutcome::CorruptSizeTable, 0});
  cases.push_back({"AllLargest", all, INT32_MAX, TOutcome::ReadErrorInNextChunk, 1});
  return cases;
}

TBytes WithSizes(const TSizeCase& Case) {
  TBytes file = Fixtures::Level(LevelStreams());
  for (const std::size_t field : Case.Fields) {
    PutInt32(file, 230 + field, Case.Value);
  }
  return file;
}

TEST(HostileInput, EverySizeInTheTableAtItsLimitsGivesItsOutcome) {
  Fixtures::TScratchDir dir;
  for (const TSizeCase& sizeCase : SizeCases()) {
    SCOPED_TRACE(sizeCase.Name);
    const std::string input = (dir / (sizeCase.Name + ".j2l")).string();
    Fixtures::WriteFile(input, WithSizes(sizeCase));
    TJJ2File file;

    switch (sizeCase.Outcome) {
    case TOutcome::Unpacked:
      ASSERT_TRUE(file.OpenFile(input));
      file.SaveStreams();
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Fixtures::ReadFile(input + ".data" + std::to_string(i)), LevelStreams()[i]);
      }
      break;
    case TOutcome::CorruptSizeTable:
      EXPECT_TRUE(Fixtures::Raises<EJJ2SizeTableError>([&] { file.OpenFile(input); },
                                                       "The size table of this file is corrupt"));
      EXPECT_TRUE(file.Streams.empty());
      break;
    case TOutcome::ReadErrorInNextChunk:
      EXPECT_TRUE(Fixtures::Raises<EReadError>([&] { file.OpenFile(input); }, "Stream read error"));
      ASSERT_EQ(file.Streams.size(), 4u);
      for (int i = 0; i < 4; ++i) {
        if (i < sizeCase.StreamsKept) {
          ASSERT_TRUE(file.Streams[i]);
          EXPECT_EQ(file.Streams[i]->Size(), static_cast<std::int32_t>(LevelStreams()[i].size()));
        } else if (i == sizeCase.StreamsKept) {
          ASSERT_TRUE(file.Streams[i]);
          EXPECT_EQ(file.Streams[i]->Size(), 0);
        } else {
          EXPECT_FALSE(file.Streams[i]);
        }
      }
      break;
    }
    if (sizeCase.Outcome != TOutcome::Unpacked) {
      EXPECT_TRUE(Faults::OutputsOf(input).empty());
    }
  }
}

TEST(HostileInput, TheCompanionGivesEachSizeTableItsOutcome) {
  Fixtures::TScratchDir dir;
  std::vector<std::string> inputs;
  std::string expectedErrors;
  for (const TSizeCase& sizeCase : SizeCases()) {
    const std::string input = (dir / (sizeCase.Name + ".j2l")).string();
    Fixtures::WriteFile(input, WithSizes(sizeCase));
    inputs.push_back(input);
    if (sizeCase.Outcome == TOutcome::CorruptSizeTable) {
      expectedErrors += Faults::FailureLine(input, "The size table of this file is corrupt");
    } else if (sizeCase.Outcome == TOutcome::ReadErrorInNextChunk) {
      // The chunk after the one that takes the rest of the file is the one that fails.
      expectedErrors +=
          Faults::FailureLine(input, "stream " + std::to_string(sizeCase.StreamsKept) +
                                         ": Stream read error: the file ends inside the chunk");
    }
  }
  std::vector<std::string> arguments = {"-q"};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  const Child::TRun run = Child::Run(TARNWICK_UNPACK, arguments, dir.Path());
  ASSERT_TRUE(run.Finished);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Err, expectedErrors);
  const std::vector<TSizeCase> cases = SizeCases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(Faults::OutputsOf(inputs[i]).size(), cases[i].Outcome == TOutcome::Unpacked ? 4u : 0u)
        << cases[i].Name;
  }
}

// A file of about 300 bytes whose size table declares every stream at 2 GiB and its last chunk at
// 2 GiB: nothing but the bytes present and what they inflate to is ever reserved, so under an
// address space far below one such block it unpacks as it does without a limit, one file alone
// and eight at once with -j 8 (workers whose thread cannot be had in so little room leave their
// files to the others).
TEST(HostileInput, DeclaredSizesReserveNoMemoryUnderASmallAddressSpace) {
#if TARNWICK_ASAN
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit a small address space; the "
                  "release build runs this test";
#else
  Fixtures::TScratchDir dir;
  std::vector<TBytes> streams;
  for (std::uint32_t i = 0; i < 4; ++i) {
    streams.push_back(Fixtures::LevelLikeBytes(10, i));
  }
  TBytes file = Fixtures::Level(streams);
  for (std::size_t field = 4; field < 32; field += 8) {
    PutInt32(file, 230 + field, INT32_MAX);
  }
  PutInt32(file, 254, INT32_MAX);
  ASSERT_LT(file.size(), 400u);

  for (const auto& [jobs, limit] : {std::pair{1, 200000}, std::pair{8, 200000}}) {
    SCOPED_TRACE("-j " + std::to_string(jobs));
    std::vector<std::string> arguments = {"-j", std::to_string(jobs)};
    std::string expected;
    for (int copy = 0; copy < jobs; ++copy) {
      const std::string input = (dir / ("big-" + std::to_string(copy) + ".j2l")).string();
      Fixtures::WriteFile(input, file);
      arguments.push_back(input);
      expected += input + ": 10 10 10 10 bytes\n";
    }
    const Child::TRun run =
        Child::Run(TARNWICK_UNPACK, arguments, dir.Path(), {.AddressSpaceLimit = limit * 1024LL});
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(run.Out, expected);
    for (int copy = 0; copy < jobs; ++copy) {
      const std::string input = (dir / ("big-" + std::to_string(copy) + ".j2l")).string();
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Fixtures::ReadFile(input + ".data" + std::to_string(i)), streams[i]);
      }
    }
  }
#endif
}

// Inputs that are no regular file. None may block: a FIFO with no writer, a device that never
// ends, a socket. Reason is the system's error of the engine's refusal, which the companion adds
// to its line: a folder is refused as a folder, any other file that is not regular as an invalid
// argument before it is read, and a socket and a loop of links with what opening them gives. The
// companion says of a folder that it wants -r, and of a FIFO, which it would read to its end,
// that its outputs have no folder to go to (CompanionMessage, when set).
struct TSpecialInput {
  const char* Name;
  std::string (*Make)(const fs::path& Dir);
  int Reason;
  const char* CompanionMessage = nullptr;
};

const TSpecialInput SpecialInputs[] = {
    {"Directory",
     [](const fs::path& Dir) {
       fs::create_directory(Dir / "level.j2l");
       return (Dir / "level.j2l").string();
     },
     EISDIR, "a folder (use -r)"},
    {"FifoWithoutWriter",
     [](const fs::path& Dir) {
       const std::string path = (Dir / "pipe.j2l").string();
       EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
       return path;
     },
     EINVAL, "a pipe has no folder to write beside; give -o DIR for the outputs"},
    {"EndlessDevice", [](const fs::path&) { return std::string("/dev/zero"); }, EINVAL},
    {"EmptyDevice", [](const fs::path&) { return std::string("/dev/null"); }, EINVAL},
    {"Socket",
     [](const fs::path& Dir) {
       const std::string path = (Dir / "socket.j2l").string();
       const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
       EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
       close(listener); // the socket file stays
       return path;
     },
     ENXIO},
    {"SymlinkLoop",
     [](const fs::path& Dir) {
       fs::create_symlink(Dir / "loop.j2l", Dir / "loop.j2l");
       return (Dir / "loop.j2l").string();
     },
     ELOOP},
};

TEST(HostileInput, AnInputThatIsNoRegularFileIsRefusedAtOnce) {
  for (const TSpecialInput& special : SpecialInputs) {
    SCOPED_TRACE(special.Name);
    Fixtures::TScratchDir dir;
    const std::string input = special.Make(dir.Path());
    TJJ2File file;
    EXPECT_TRUE(Fixtures::Raises<EFOpenError>([&] { file.OpenFile(input); },
                                              "Unable to open file \"" + input + "\""));
    EXPECT_TRUE(file.FileName.empty());
    EXPECT_TRUE(file.Streams.empty());

    const Child::TRun run = Child::Run(TARNWICK_UNPACK, {input}, dir.Path(), {.Seconds = 30});
    ASSERT_TRUE(run.Finished) << "the companion was still waiting after 30 s";
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Err, Faults::FailureLine(input, special.CompanionMessage
                                                      ? std::string(special.CompanionMessage)
                                                      : "Unable to open file \"" + input + "\": " +
                                                            std::strerror(special.Reason)));
    EXPECT_TRUE(Faults::OutputsOf(input).empty());
  }
}

// A regular file whose size the system does not know in advance: procfs reports 0 and cannot seek
// to its end. It is refused as a read that did not deliver the file, with the seek's reason.
TEST(HostileInput, AFileThatCannotBeMeasuredIsAReadError) {
  Fixtures::TScratchDir dir;
  const std::string input = "/proc/self/status";
  TJJ2File file;
  EXPECT_TRUE(Fixtures::Raises<EReadError>([&] { file.OpenFile(input); }, "Stream read error"));

  const Child::TRun run = Child::Run(TARNWICK_UNPACK, {input}, dir.Path(), {.Seconds = 30});
  ASSERT_TRUE(run.Finished);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Err,
            Faults::FailureLine(input, std::string("Stream read error: ") + std::strerror(EINVAL)));
}

// Another process holds a lock on the input for as long as this object lives.
class TLockHolder {
public:
  TLockHolder(const std::string& Path, int Kind) {
    int locked[2];
    if (pipe(locked) != 0 || pipe(FRelease) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    FChild = fork();
    if (FChild == 0) {
      const int file = open(Path.c_str(), O_RDONLY);
      char byte = file >= 0 && flock(file, Kind) == 0 ? 'L' : 'F';
      (void)!write(locked[1], &byte, 1);
      (void)!read(FRelease[0], &byte, 1);
      _exit(0);
    }
    char byte = 0;
    EXPECT_EQ(read(locked[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'L') << "the other process could not take its lock";
    close(locked[0]);
    close(locked[1]);
  }
  TLockHolder(const TLockHolder&) = delete;
  TLockHolder& operator=(const TLockHolder&) = delete;
  ~TLockHolder() {
    const char byte = 'R';
    (void)!write(FRelease[1], &byte, 1);
    int status = 0;
    waitpid(FChild, &status, 0);
    close(FRelease[0]);
    close(FRelease[1]);
  }

private:
  int FRelease[2] = {-1, -1};
  pid_t FChild = -1;
};

TEST(HostileInput, AnInputLockedExclusivelyByAnotherProcessIsRefusedUntilReleased) {
  Fixtures::TScratchDir dir;
  const std::string input = (dir / "locked.j2l").string();
  Fixtures::WriteFile(input, Fixtures::Level(LevelStreams()));
  const std::string refused = "Unable to open file \"" + input + "\"";
  {
    TLockHolder holder(input, LOCK_EX);
    EXPECT_TRUE(Fixtures::Raises<EFOpenError>([&] { Faults::Unpack(input); }, refused));
    const Child::TRun run = Child::Run(TARNWICK_UNPACK, {"-q", input}, dir.Path(), {.Seconds = 30});
    ASSERT_TRUE(run.Finished) << "the companion waited for the lock";
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Err, Faults::FailureLine(input, refused + ": " + std::strerror(EWOULDBLOCK)));
    EXPECT_TRUE(Faults::OutputsOf(input).empty());
  }
  EXPECT_TRUE(Faults::Unpack(input));
  EXPECT_EQ(Faults::OutputsOf(input).size(), 4u);
}

TEST(HostileInput, AnInputOtherProcessesOnlyReadIsUnpacked) {
  Fixtures::TScratchDir dir;
  const std::string input = (dir / "shared.j2l").string();
  Fixtures::WriteFile(input, Fixtures::Level(LevelStreams()));
  TLockHolder holder(input, LOCK_SH);
  EXPECT_TRUE(Faults::Unpack(input));
  const Child::TRun run = Child::Run(TARNWICK_UNPACK, {"-q", input}, dir.Path(), {.Seconds = 30});
  ASSERT_TRUE(run.Finished);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Err, "");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Fixtures::ReadFile(input + ".data" + std::to_string(i)), LevelStreams()[i]);
  }
}

} // namespace
