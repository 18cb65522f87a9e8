// PNG pictures: what EncodePng writes decodes, by libpng's reading side, to the very pixels it was
// given; sizes and levels it cannot write are refused; WritePng replaces a picture whole or not at
// all; and every allocation it makes may fail without a leak.
#include "image/Png.h"

#include "container/ZlibHelper.h"
#include "tests/faults/FaultSupport.h"
#include "tests/image/ImageSupport.h"
#include "tests/support/Expect.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

using Fixtures::Raises;
using Fixtures::TBytes;
namespace fs = std::filesystem;

namespace {

// Width by Height pixels of every kind: all alphas, colours that repeat and colours that do not.
TBytes Picture(int Width, int Height, std::uint32_t Seed = 1) {
  // The size is multiplied in std::size_t, not int, so large Width and Height cannot overflow
  // before the vector is made; each pixel takes four bytes, in the order R, G, B, A.
  TBytes rgba(static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height) * 4);
  // The xorshift state below must not be zero, because a zero state stays zero; the + 1 keeps Seed
  // 0 from starting there, giving it a state of 1.
  std::uint32_t state = Seed * 2654435761u + 1;
  // Byte i belongs to pixel i / 4. Pixels 0 to 10 of every 16 take a fixed value per channel, i %
  // 4 * 60 plus (i / 256) % 3, so their alpha is 180 to 182 and their value shifts every 64
  // pixels. Pixels 11 to 15 take the noise, which gives them any alpha.
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Runs of one colour along each row, broken by noise, so that every level has work to do.
    rgba[i] = (i / 4) % 16 < 11 ? static_cast<unsigned char>(i % 4 * 60 + (i / 256) % 3)
                                : static_cast<unsigned char>(state);
  }
  return rgba;
}

// The names come back sorted, so a test can compare them with one exact vector; a temporary file
// left beside the picture would show up as an extra name.
std::vector<std::string> FilesIn(const fs::path& Dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Dir)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// While it lives, files may grow to at most Limit bytes; a write beyond fails with EFBIG.
class TFileSizeLimit {
public:
  // The soft limit is lowered and the hard limit kept, so the destructor can raise it again.
  // SIGXFSZ is ignored because its default action ends the process once the limit is passed; when
  // it is ignored, the write fails with EFBIG.
  explicit TFileSizeLimit(rlim_t Limit) {
    getrlimit(RLIMIT_FSIZE, &FSaved);
    FSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {Limit, FSaved.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
  // The limit and the old handler are put back when the object is destroyed, so tests after this
  // one can write files of any size.
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FSaved);
    std::signal(SIGXFSZ, FSavedHandler);
  }

private:
  rlimit FSaved{};
  void (*FSavedHandler)(int) = nullptr;
};

} // namespace

// The sizes include a single pixel, odd widths and heights, one long row and one tall column. Each
// is encoded at level 0 (stored), 1, 6 and 9, then read back by libpng.
TEST(EncodePng, GivesBackThePixelsAtEverySizeAndLevel) {
  struct {
    int Width;
    int Height;
  } const sizes[] = {{1, 1}, {3, 2}, {2, 3}, {320, 32}, {7, 300}, {1000, 1}};
  for (const auto& size : sizes) {
    const TBytes picture = Picture(size.Width, size.Height);
    for (const int level : {0, 1, 6, 9}) {
      SCOPED_TRACE(std::to_string(size.Width) + " by " + std::to_string(size.Height) +
                   " at level " + std::to_string(level));
      const ImageTests::TDecoded decoded =
          ImageTests::DecodePng(EncodePng(picture.data(), size.Width, size.Height, level));
      EXPECT_EQ(decoded.Width, static_cast<std::uint32_t>(size.Width));
      EXPECT_EQ(decoded.Height, static_cast<std::uint32_t>(size.Height));
      EXPECT_EQ(decoded.BitDepth, 8);
      EXPECT_EQ(decoded.ColourType, 6); // RGBA
      EXPECT_EQ(decoded.Interlace, 0);
      EXPECT_EQ(ImageTests::FirstDifference(decoded.Rgba, picture, size.Width), "");
    }
  }
}

// The picture is 320 × 320 × 4 = 409600 bytes. Level 0 stores it, adds one PNG filter byte per
// row, and adds headers, so the result is larger than the raw pixels.
TEST(EncodePng, CompressesAtTheLevelItIsGiven) {
  const TBytes picture = Picture(320, 320);
  const std::size_t stored = EncodePng(picture.data(), 320, 320, 0).size();
  const std::size_t fast = EncodePng(picture.data(), 320, 320, 1).size();
  const std::size_t smallest = EncodePng(picture.data(), 320, 320, 9).size();
  EXPECT_GT(stored, picture.size());
  EXPECT_LT(fast, stored * 3 / 4);
  EXPECT_LT(smallest, fast);
  // Leaving out the level must give the same size as passing DefaultPngCompressionLevel.
  EXPECT_EQ(EncodePng(picture.data(), 320, 320).size(),
            EncodePng(picture.data(), 320, 320, DefaultPngCompressionLevel).size());
}

// A single pixel is enough for every case because each one must be refused, and the message must
// give the values that were passed in.
TEST(EncodePng, RefusesSizesAndLevelsItCannotWrite) {
  const TBytes pixel(4, 0x80);
  struct {
    int Width;
    int Height;
    int Level;
    const char* Message;
  } const cases[] = {
      {0, 1, 6, "A picture of 0 by 1 pixels cannot be written as PNG"},
      {1, 0, 6, "A picture of 1 by 0 pixels cannot be written as PNG"},
      {-1, 5, 6, "A picture of -1 by 5 pixels cannot be written as PNG"},
      {1000001, 1, 6, "A picture of 1000001 by 1 pixels cannot be written as PNG"},
      {1, 1000001, 6, "A picture of 1 by 1000001 pixels cannot be written as PNG"},
      {1, 1, -1, "The PNG compression level -1 is not between 0 and 9"},
      {1, 1, 10, "The PNG compression level 10 is not between 0 and 9"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(
        Raises<EPngError>([&] { EncodePng(pixel.data(), c.Width, c.Height, c.Level); }, c.Message))
        << c.Message;
  }
}

TEST(EncodePng, RaisesOutOfMemoryForEveryAllocationRefusedInTurn) {
  const TBytes picture = Picture(320, 96);
  std::size_t requests = 0;
  {
    // Made with 0, the heap refuses nothing and only counts, so this first encode succeeds and
    // tells how many allocations one encode makes.
    const Faults::TFailingHeap counting(0);
    EncodePng(picture.data(), 320, 96);
    requests = counting.Requests();
  }
  ASSERT_GT(requests, 0u);
  // Each pass refuses exactly the failAt-th allocation. Every allocation from the first to the
  // last must then come out as EOutOfMemory, not as a crash or some other error.
  for (std::size_t failAt = 1; failAt <= requests; ++failAt) {
    const Faults::TFailingHeap heap(failAt);
    EXPECT_TRUE(Raises<EOutOfMemory>([&] { EncodePng(picture.data(), 320, 96); }, "Out of memory"))
        << "allocation " << failAt << " of " << requests;
  }
}

// Old encodes to fewer than 4096 bytes and New to more; the write-failure test asserts this before
// relying on it.
class TWritePngTest : public ::testing::Test {
protected:
  Fixtures::TScratchDir Dir;
  const TBytes Old = Picture(20, 20, 7);
  const TBytes New = Picture(320, 320, 8);
};

TEST_F(TWritePngTest, ReplacesAPictureWithTheNewOne) {
  const fs::path path = Dir / "tiles.png";
  WritePng(path, Old.data(), 20, 20);
  WritePng(path, New.data(), 320, 320);
  EXPECT_EQ(
      ImageTests::FirstDifference(ImageTests::DecodePng(Fixtures::ReadFile(path)).Rgba, New, 320),
      "");
  // Only the picture remains, so no temporary file from the replacement is left in the folder.
  EXPECT_EQ(FilesIn(Dir.Path()), std::vector<std::string>{"tiles.png"});
}

TEST_F(TWritePngTest, LeavesTheOldPictureWholeWhenTheWriteFails) {
  const fs::path path = Dir / "tiles.png";
  WritePng(path, Old.data(), 20, 20);
  const TBytes before = Fixtures::ReadFile(path);
  // The limit of 4096 bytes lies between the two encoded sizes: the old picture would fit under
  // it, and the new one cannot.
  ASSERT_LT(before.size(), 4096u);
  ASSERT_GT(EncodePng(New.data(), 320, 320).size(), 4096u);
  {
    const TFileSizeLimit limit(4096);
    try {
      WritePng(path, New.data(), 320, 320);
      ADD_FAILURE() << "the write went through";
    } catch (const EWriteError& error) {
      EXPECT_STREQ(error.what(), "Stream write error");
      EXPECT_EQ(error.SystemError, EFBIG);
    }
  }
  // This check runs after the limit is lifted. The file must still hold the old bytes, and nothing
  // else may be in the folder.
  EXPECT_EQ(Fixtures::ReadFile(path), before);
  EXPECT_EQ(FilesIn(Dir.Path()), std::vector<std::string>{"tiles.png"});
}

TEST_F(TWritePngTest, TouchesNothingWhenThePictureCannotBeEncoded) {
  const fs::path path = Dir / "tiles.png";
  WritePng(path, Old.data(), 20, 20);
  const TBytes before = Fixtures::ReadFile(path);
  // A height of 0 is refused before any file is created or replaced.
  EXPECT_TRUE(Raises<EPngError>([&] { WritePng(path, New.data(), 320, 0); },
                                "A picture of 320 by 0 pixels cannot be written as PNG"));
  EXPECT_EQ(Fixtures::ReadFile(path), before);
  EXPECT_EQ(FilesIn(Dir.Path()), std::vector<std::string>{"tiles.png"});
}

// The parent folder "missing" does not exist, so the file cannot be created and the error carries
// ENOENT.
TEST_F(TWritePngTest, RaisesCreateErrorWhereNoFileCanBeMade) {
  const std::string path = (Dir / "missing" / "tiles.png").string();
  try {
    WritePng(path, Old.data(), 20, 20);
    ADD_FAILURE() << "the picture was written";
  } catch (const EFCreateError& error) {
    EXPECT_EQ(error.Message(), "Unable to create file \"" + path + "\"");
    EXPECT_EQ(error.SystemError, ENOENT);
  }
}

// The file itself stays writable, but the folder is made read-only. WritePng still fails to create
// a file, so it does not write the picture in place.
TEST_F(TWritePngTest, RefusesToWriteInPlaceInAFolderItCannotAddTo) {
  // Root ignores folder permissions, so for root the write would go through.
  if (geteuid() == 0) {
    GTEST_SKIP() << "root may add files to any folder";
  }
  const fs::path folder = Dir / "locked";
  fs::create_directory(folder);
  const fs::path path = folder / "tiles.png";
  WritePng(path, Old.data(), 20, 20);
  const TBytes before = Fixtures::ReadFile(path);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_TRUE(Raises<EFCreateError>([&] { WritePng(path, New.data(), 320, 320); },
                                    "Unable to create file \"" + path.string() + "\""));
  // Write permission is given back even if the expectation above failed, since EXPECT does not
  // stop the test; the scratch folder can then be removed.
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(Fixtures::ReadFile(path), before);
}
