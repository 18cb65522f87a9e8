// PNG pictures: 8-bit RGBA pixels encoded with libpng into memory, and written to a file whole, so
// that a failed write never leaves a cut-off picture behind.
#pragma once

#include "base/Exception.h"

#include <string>
#include <vector>

// A picture that cannot be encoded: a size PNG cannot hold, a compression level zlib does not
// know, or a failure inside libpng.
class EPngError : public Exception {
public:
  using Exception::Exception;
};

// zlib's level for the pictures' data, 0 (stored) to 9 (smallest). Rows are not filtered: the pixel
// art of a tileset repeats whole pixels of a few colours, which zlib finds best in the rows as they
// are, and leaving out the filters saves their time too.
constexpr int DefaultPngCompressionLevel = 6;

// Encodes Width by Height pixels of 4 bytes each (red, green, blue, alpha; rows top first, no gaps
// between rows) as a whole PNG file in memory: 8-bit RGBA, not interlaced.
// Throws EPngError for a Width or Height below 1 or above 1,000,000, a CompressionLevel outside 0
// to 9, or a failure that libpng reports; EOutOfMemory when memory runs out.
std::vector<unsigned char> EncodePng(const unsigned char* Rgba, int Width, int Height,
                                     int CompressionLevel = DefaultPngCompressionLevel);

// Encodes the picture as EncodePng does and only then writes it to Path in one go: the bytes go to
// a new file beside Path, which takes Path's place once they are all written, so a failure leaves
// Path as it was (or absent) and nothing else behind. A Path that is a link or a special file is
// written through; a folder where no new file can be made is an error, not a reason to write in
// place. Throws what EncodePng throws (before Path is touched), EFCreateError when the file cannot
// be made, EWriteError when its bytes do not all go through; their SystemError is the errno.
void WritePng(const std::string& Path, const unsigned char* Rgba, int Width, int Height,
              int CompressionLevel = DefaultPngCompressionLevel);

// WritePng, replacing a Path that is a link or a special file instead of writing through it when
// WriteThroughLinks is false, so that nothing is written outside Path's own folder. Folder, when
// not -1, is the open folder that holds Path, as in File::TReplaceOptions.
void WritePng(const std::string& Path, const unsigned char* Rgba, int Width, int Height,
              int CompressionLevel, bool WriteThroughLinks, int Folder = -1);
