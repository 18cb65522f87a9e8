// Pictures made smaller or larger to fit a square, as thumbnails are: the whole picture kept, its
// aspect kept, its transparent parts kept transparent.
#pragma once

#include <vector>

// An RGBA picture, 4 bytes a pixel (red, green, blue, alpha), rows top first, no gaps between rows.
struct TPicture {
  int Width = 0;
  int Height = 0;
  std::vector<unsigned char> Rgba;
};

// The size of a Width by Height picture scaled to fit a Size by Size square with its aspect kept:
// its longer side becomes Size, its shorter one the same fraction of Size, rounded to the nearest
// pixel and at least 1. All three must be at least 1.
void FitSize(int Width, int Height, int Size, int& FitWidth, int& FitHeight);

// Rgba, Width by Height pixels, scaled to FitSize's size. Every pixel of the result is the average
// of the source area it covers, each source pixel weighted by the part of it that lies in the area
// and by its alpha, so that no colour of a transparent pixel bleeds into its opaque neighbours: a
// pixel over only transparent ones is (0, 0, 0, 0), one over only opaque pixels of one colour is
// that colour, opaque. Width, Height and Size must be at least 1. Throws std::bad_alloc when memory
// runs out.
TPicture ScaleToFit(const unsigned char* Rgba, int Width, int Height, int Size);
