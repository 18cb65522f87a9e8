// A set whose Commit meets a failed allocation once its new files have begun to be linked into
// place: nothing of the set may stay under its final names. This program stands in for the
// system's linkat, which it counts, and for malloc, which refuses the first request after the link
// it is told to, as a process at its address-space limit would.
#include "tests/support/Fixtures.h"

#include "base/File.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <map>
#include <new>
#include <string>

using Fixtures::TBytes;
namespace fs = std::filesystem;

extern "C" void* __libc_malloc(std::size_t Size);

namespace {

int LinkCalls = 0;
int FailAfterLink = 0; // the malloc after this link fails; 0 for none
bool Refused = false;  // a malloc was refused

} // namespace

extern "C" int linkat(int FromFolder, const char* From, int ToFolder, const char* To, int Flags) {
  static const auto System = reinterpret_cast<int (*)(int, const char*, int, const char*, int)>(
      dlsym(RTLD_NEXT, "linkat"));
  ++LinkCalls;
  return System(FromFolder, From, ToFolder, To, Flags);
}

extern "C" void* malloc(std::size_t Size) {
  if (FailAfterLink != 0 && LinkCalls >= FailAfterLink && !Refused) {
    Refused = true;
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(Size);
}

namespace {

// A set of four outputs of a level, into an empty folder or over an old set, with the malloc
// after each of its links refused in turn: the Commit either puts the whole new set in place or
// leaves the folder exactly as it was, whether it fails or throws; and it asks for no memory at
// all once it has begun to link.
TEST(ReplacementAllocations, AnAllocationRefusedAfterAnyLinkLeavesNoOutputUnderItsFinalName) {
  for (const bool oldSet : {false, true}) {
    for (int failAfter = 1; failAfter <= 4; ++failAfter) {
      SCOPED_TRACE((oldSet ? "over an old set, after link " : "into an empty folder, after link ") +
                   std::to_string(failAfter));
      Fixtures::TScratchDir dir;
      const fs::path base = dir / "castle.j2l";
      if (oldSet) {
        for (int i = 0; i < 4; ++i) {
          Fixtures::WriteFile(base.string() + ".data" + std::to_string(i),
                              Fixtures::LevelLikeBytes(100 + i, 1));
        }
      }
      const std::map<std::string, TBytes> before = Fixtures::FolderContents(dir.Path());
      std::map<std::string, TBytes> after = before;
      std::vector<TBytes> streams;
      streams.reserve(4);
      bool committed = false;
      int links = 0;
      {
        File::TReplacement set;
        for (int i = 0; i < 4; ++i) {
          streams.push_back(Fixtures::LevelLikeBytes(200 + i, 2));
          after["castle.j2l.data" + std::to_string(i)] = streams.back();
          const File::TReplaceResult added = set.Add(base.string() + ".data" + std::to_string(i),
                                                     streams.back().data(), streams.back().size());
          ASSERT_EQ(added.Failure, File::TReplaceFailure::None) << added.Error;
        }
        std::size_t failing = 0;
        LinkCalls = 0;
        Refused = false;
        FailAfterLink = failAfter;
        try {
          committed = set.Commit(failing).Failure == File::TReplaceFailure::None;
        } catch (const std::bad_alloc&) {
        }
        FailAfterLink = 0;
        links = LinkCalls;
      }
      if (links == 0) {
        GTEST_SKIP() << "no unnamed files on this file system: nothing is linked";
      }
      EXPECT_EQ(Fixtures::FolderContents(dir.Path()), committed ? after : before)
          << (Refused ? "an allocation was refused" : "no allocation was refused");
      // Everything the links and renames use is made before the first link.
      EXPECT_FALSE(Refused) << "Commit allocated once its links had begun";
    }
  }
}

} // namespace
