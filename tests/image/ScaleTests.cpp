// Pictures scaled to fit a square: the size kept in proportion, plain areas kept in their colour,
// and transparent pixels that never lend their colour to opaque ones.
#include "image/Scale.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using TPixel = std::array<unsigned char, 4>;

// A Width by Height picture whose pixel (x, y) is PixelOf(x, y).
template <typename TPixelOf>
std::vector<unsigned char> Picture(int Width, int Height, TPixelOf PixelOf) {
  std::vector<unsigned char> rgba;
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      const TPixel pixel = PixelOf(x, y);
      rgba.insert(rgba.end(), pixel.begin(), pixel.end());
    }
  }
  return rgba;
}

TPixel PixelAt(const TPicture& Picture, int X, int Y) {
  const auto at = (static_cast<std::size_t>(Y) * Picture.Width + X) * 4;
  return {Picture.Rgba[at], Picture.Rgba[at + 1], Picture.Rgba[at + 2], Picture.Rgba[at + 3]};
}

struct TFitCase {
  int Width, Height, Size, FitWidth, FitHeight;
};

} // namespace

TEST(FitSize, KeepsTheAspectWithTheLongerSideAtTheSize) {
  const TFitCase cases[] = {
      {320, 32, 128, 128, 13},      // one row of tiles, made smaller
      {320, 32, 1024, 1024, 102},   // and larger
      {320, 64, 256, 256, 51},      // 51.2 rounds down
      {320, 96, 256, 256, 77},      // 76.8 rounds up
      {320, 320, 256, 256, 256},    // square
      {320, 13120, 1024, 25, 1024}, // the tallest sheet of 4096 tiles
      {320, 13120, 128, 3, 128},
      {1, 1000, 128, 1, 128}, // a side that would round to 0 keeps one pixel
      {1000, 1, 128, 128, 1},
      {7, 7, 1, 1, 1},
  };
  for (const TFitCase& c : cases) {
    int width = 0;
    int height = 0;
    FitSize(c.Width, c.Height, c.Size, width, height);
    EXPECT_EQ(width, c.FitWidth) << c.Width << " x " << c.Height << " into " << c.Size;
    EXPECT_EQ(height, c.FitHeight) << c.Width << " x " << c.Height << " into " << c.Size;
  }
}

TEST(ScaleToFit, KeepsAPlainPictureInItsColourAtEverySize) {
  const TPixel colour = {10, 200, 30, 255};
  const auto plain = Picture(320, 64, [&](int, int) { return colour; });
  for (const int size : {1, 13, 128, 320, 333, 1024}) {
    const TPicture picture = ScaleToFit(plain.data(), 320, 64, size);
    ASSERT_EQ(picture.Rgba.size(), static_cast<std::size_t>(picture.Width) * picture.Height * 4);
    for (int y = 0; y < picture.Height; ++y) {
      for (int x = 0; x < picture.Width; ++x) {
        ASSERT_EQ(PixelAt(picture, x, y), colour) << "at (" << x << ", " << y << ") of " << size;
      }
    }
  }
}

TEST(ScaleToFit, CopiesThePictureAtItsOwnSizeAndRepeatsItsPixelsAtTwice) {
  const auto picture = Picture(4, 2, [](int X, int Y) {
    return TPixel{static_cast<unsigned char>(X * 60), static_cast<unsigned char>(Y * 90),
                  static_cast<unsigned char>(X + Y), static_cast<unsigned char>(X == 1 ? 0 : 255)};
  });
  const TPicture same = ScaleToFit(picture.data(), 4, 2, 4);
  EXPECT_EQ(same.Rgba, std::vector<unsigned char>(Picture(4, 2, [](int X, int Y) {
              return X == 1 ? TPixel{0, 0, 0, 0}
                            : TPixel{static_cast<unsigned char>(X * 60),
                                     static_cast<unsigned char>(Y * 90),
                                     static_cast<unsigned char>(X + Y), 255};
            })));
  const TPicture twice = ScaleToFit(picture.data(), 4, 2, 8);
  ASSERT_EQ(twice.Width, 8);
  ASSERT_EQ(twice.Height, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(PixelAt(twice, x, y), PixelAt(same, x / 2, y / 2))
          << "at (" << x << ", " << y << ")";
    }
  }
}

// Each row: two source pixels averaged into one, and what that one must be.
TEST(ScaleToFit, AveragesColoursByTheirAlphaSoThatTransparentOnesLendNone) {
  struct TCase {
    const char* What;
    TPixel Left, Right, Averaged;
  };
  const TCase cases[] = {
      {"opaque and transparent with a colour of its own",
       {255, 0, 0, 255},
       {0, 255, 0, 0},
       {255, 0, 0, 128}},
      {"both transparent", {0, 0, 0, 0}, {50, 60, 70, 0}, {0, 0, 0, 0}},
      {"both opaque", {0, 100, 200, 255}, {100, 200, 0, 255}, {50, 150, 100, 255}},
      {"opaque and a quarter opaque", {0, 0, 0, 255}, {250, 250, 250, 64}, {50, 50, 50, 160}},
      {"the faintest alpha keeps its own colour",
       {10, 10, 10, 0},
       {200, 200, 200, 1},
       {200, 200, 200, 1}},
  };
  for (const TCase& c : cases) {
    const auto picture = Picture(2, 1, [&](int X, int) { return X == 0 ? c.Left : c.Right; });
    const TPicture one = ScaleToFit(picture.data(), 2, 1, 1);
    ASSERT_EQ(one.Width, 1);
    ASSERT_EQ(one.Height, 1);
    EXPECT_EQ(PixelAt(one, 0, 0), c.Averaged) << c.What;
  }
}

TEST(ScaleToFit, WeighsEachSourcePixelByThePartOfItUnderTheTargetPixel) {
  // Three pixels across into two: the middle one is split between both targets.
  const auto picture = Picture(3, 1, [](int X, int) {
    return X == 0   ? TPixel{0, 0, 0, 255}
           : X == 1 ? TPixel{90, 90, 90, 255}
                    : TPixel{240, 0, 0, 255};
  });
  const TPicture two = ScaleToFit(picture.data(), 3, 1, 2);
  ASSERT_EQ(two.Width, 2);
  ASSERT_EQ(two.Height, 1);
  EXPECT_EQ(PixelAt(two, 0, 0), (TPixel{30, 30, 30, 255}));
  EXPECT_EQ(PixelAt(two, 1, 0), (TPixel{190, 30, 30, 255}));
}
