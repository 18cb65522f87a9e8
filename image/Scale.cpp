// Scaling a picture to fit a square by averaging the source area under each target pixel.
#include "image/Scale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// One source pixel's share of a target pixel along one axis.
struct TWeight {
  int Source;
  float Share;
};

// For each of Target pixels along an axis of Source pixels, the source pixels it covers and the
// part of each that it covers. The shares of one target pixel add up to 1.
std::vector<std::vector<TWeight>> WeightsOf(int Source, int Target) {
  std::vector<std::vector<TWeight>> weights(static_cast<std::size_t>(Target));
  const double step = static_cast<double>(Source) / Target;
  for (int t = 0; t < Target; ++t) {
    const double begin = t * step;
    const double end = std::min<double>(Source, (t + 1) * step);
    for (int s = static_cast<int>(begin); s < Source && s < end; ++s) {
      const double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
      if (covered > 0) {
        weights[static_cast<std::size_t>(t)].push_back({s, static_cast<float>(covered / step)});
      }
    }
  }
  return weights;
}

} // namespace

void FitSize(int Width, int Height, int Size, int& FitWidth, int& FitHeight) {
  const int longer = std::max(Width, Height);
  const auto fit = [&](int Side) {
    return std::max(1, static_cast<int>(std::lround(static_cast<double>(Side) * Size / longer)));
  };
  FitWidth = Width >= Height ? Size : fit(Width);
  FitHeight = Height >= Width ? Size : fit(Height);
}

TPicture ScaleToFit(const unsigned char* Rgba, int Width, int Height, int Size) {
  TPicture picture;
  FitSize(Width, Height, Size, picture.Width, picture.Height);
  const auto across = WeightsOf(Width, picture.Width);
  const auto down = WeightsOf(Height, picture.Height);

  // Across first, every source row to the target's width, in colours premultiplied by alpha so
  // that averaging them weighs each colour by how opaque it is; then down.
  const std::size_t narrowRow = static_cast<std::size_t>(picture.Width) * 4;
  std::vector<float> narrow(narrowRow * static_cast<std::size_t>(Height));
  for (int y = 0; y < Height; ++y) {
    const unsigned char* row = Rgba + static_cast<std::size_t>(y) * Width * 4;
    float* out = narrow.data() + static_cast<std::size_t>(y) * narrowRow;
    for (const std::vector<TWeight>& pixel : across) {
      float sum[4] = {0, 0, 0, 0};
      for (const TWeight& weight : pixel) {
        const unsigned char* in = row + static_cast<std::size_t>(weight.Source) * 4;
        const float alphaShare = weight.Share * static_cast<float>(in[3]);
        sum[0] += alphaShare * static_cast<float>(in[0]);
        sum[1] += alphaShare * static_cast<float>(in[1]);
        sum[2] += alphaShare * static_cast<float>(in[2]);
        sum[3] += alphaShare;
      }
      std::copy(sum, sum + 4, out);
      out += 4;
    }
  }

  picture.Rgba.resize(narrowRow * static_cast<std::size_t>(picture.Height));
  unsigned char* out = picture.Rgba.data();
  for (const std::vector<TWeight>& line : down) {
    for (std::size_t x = 0; x < narrowRow; x += 4) {
      float sum[4] = {0, 0, 0, 0};
      for (const TWeight& weight : line) {
        const float* in = narrow.data() + static_cast<std::size_t>(weight.Source) * narrowRow + x;
        for (int c = 0; c < 4; ++c) {
          sum[c] += weight.Share * in[c];
        }
      }
      // sum[3] is the average alpha, 0 to 255; the colours are divided by it to undo the
      // premultiplication, and a pixel whose alpha rounds to 0 is (0, 0, 0, 0).
      if (sum[3] >= 0.5F) {
        for (int c = 0; c < 3; ++c) {
          out[c] = static_cast<unsigned char>(std::clamp(std::lround(sum[c] / sum[3]), 0L, 255L));
        }
        out[3] = static_cast<unsigned char>(std::clamp(std::lround(sum[3]), 0L, 255L));
      } else {
        std::fill(out, out + 4, 0);
      }
      out += 4;
    }
  }
  return picture;
}
