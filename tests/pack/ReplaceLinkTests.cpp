// A set of files whose new files cannot all be linked into their folder: it leaves the folder as it
// was, the old set whole and no new file under its own name or a hidden one. This program stands in
// for the system's linkat, which it makes fail at the call it is told to.
#include "tests/support/Fixtures.h"

#include "base/File.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

using Fixtures::TBytes;
namespace fs = std::filesystem;

namespace {

int LinkCalls = 0;
int FailingLink = 0; // the call that fails, counting from 1; 0 for none

} // namespace

extern "C" int linkat(int FromFolder, const char* From, int ToFolder, const char* To, int Flags) {
  static const auto System = reinterpret_cast<int (*)(int, const char*, int, const char*, int)>(
      dlsym(RTLD_NEXT, "linkat"));
  if (++LinkCalls == FailingLink) {
    errno = EDQUOT;
    return -1;
  }
  return System(FromFolder, From, ToFolder, To, Flags);
}

namespace {

TEST(ReplacementLinks, AFailedLinkLeavesTheFolderAsItWas) {
  for (const bool oldSet : {false, true}) {
    for (int failing = 1; failing <= 4; ++failing) {
      SCOPED_TRACE((oldSet ? "over an old set, link " : "into an empty folder, link ") +
                   std::to_string(failing));
      Fixtures::TScratchDir dir;
      const fs::path base = dir / "castle.j2l";
      if (oldSet) {
        for (int i = 0; i < 4; ++i) {
          Fixtures::WriteFile(base.string() + ".data" + std::to_string(i),
                              Fixtures::LevelLikeBytes(100 + i, 1));
        }
      }
      const std::map<std::string, TBytes> before = Fixtures::FolderContents(dir.Path());
      std::vector<TBytes> streams;
      File::TReplacement set;
      for (int i = 0; i < 4; ++i) {
        streams.push_back(Fixtures::LevelLikeBytes(200 + i, 2));
        const File::TReplaceResult added = set.Add(base.string() + ".data" + std::to_string(i),
                                                   streams.back().data(), streams.back().size());
        ASSERT_EQ(added.Failure, File::TReplaceFailure::None) << added.Error;
      }
      LinkCalls = 0;
      FailingLink = failing;
      std::size_t failed = 99;
      const File::TReplaceResult result = set.Commit(failed);
      FailingLink = 0;
      if (LinkCalls == 0) {
        GTEST_SKIP() << "no unnamed files on this file system: nothing is linked";
      }
      EXPECT_EQ(result.Failure, File::TReplaceFailure::Create);
      EXPECT_EQ(result.Error, EDQUOT);
      EXPECT_EQ(failed, static_cast<std::size_t>(failing - 1));
      EXPECT_EQ(Fixtures::FolderContents(dir.Path()), before);
    }
  }
}

} // namespace
