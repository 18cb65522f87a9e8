// Encoding PNG pictures with libpng's write API, and writing them to a file whole.
#include "image/Png.h"

#include "base/File.h"
#include "base/FileErrors.h"
#include "base/Heap.h"

#include <png.h>

#include <cstddef>
#include <cstdio>

namespace {

// The largest width and height libpng writes without raising its own limits.
constexpr int LargestSide = 1000000;

// What the callbacks share with EncodePng. Plain data: libpng's errors leave through longjmp.
struct TPngOutput {
  std::vector<unsigned char>* Bytes = nullptr;
  bool OutOfMemory = false;
  char Message[256] = {};
};

TPngOutput& OutputOf(png_structp Png) {
  return *static_cast<TPngOutput*>(png_get_error_ptr(Png));
}

[[noreturn]] void RaiseError(png_structp Png, png_const_charp Message) {
  TPngOutput& output = OutputOf(Png);
  std::snprintf(output.Message, sizeof output.Message, "%s", Message);
  png_longjmp(Png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

void Append(png_structp Png, png_bytep Data, std::size_t Size) {
  TPngOutput& output = OutputOf(Png);
  try {
    output.Bytes->insert(output.Bytes->end(), Data, Data + Size);
  } catch (...) {
    // Nothing may be thrown through libpng's C frames.
    output.OutOfMemory = true;
  }
  // Outside the handler: a longjmp must not leave a catch block.
  if (output.OutOfMemory) {
    png_error(Png, "out of memory");
  }
}

void Flush(png_structp) {}

// libpng's memory, and zlib's through it, comes from the program's heap. A refusal is noted, so
// that the error libpng raises for it becomes EOutOfMemory.
png_voidp Allocate(png_structp Png, png_alloc_size_t Size) {
  try {
    return Heap::AllocateZeroed(Size);
  } catch (...) {
    static_cast<TPngOutput*>(png_get_mem_ptr(Png))->OutOfMemory = true;
  }
  return nullptr;
}

void Release(png_structp, png_voidp Block) {
  Heap::Release(Block);
}

// Frees libpng's write state on every path.
class TPngWriteState {
public:
  explicit TPngWriteState(TPngOutput& Output)
      : FPng(png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &Output, RaiseError, IgnoreWarning,
                                       &Output, Allocate, Release)),
        FInfo(FPng != nullptr ? png_create_info_struct(FPng) : nullptr) {}
  TPngWriteState(const TPngWriteState&) = delete;
  TPngWriteState& operator=(const TPngWriteState&) = delete;
  ~TPngWriteState() { png_destroy_write_struct(&FPng, &FInfo); }

  png_structp Png() const noexcept { return FPng; }
  png_infop Info() const noexcept { return FInfo; }

private:
  png_structp FPng;
  png_infop FInfo;
};

// Writes the header, the rows and the end. libpng reports a failure by a longjmp back into this
// function, so nothing in it has a destructor; returns false after such a failure.
bool WriteRows(png_structp Png, png_infop Info, const unsigned char* Rgba, int Width, int Height,
               int CompressionLevel) {
  if (setjmp(png_jmpbuf(Png)) != 0) {
    return false;
  }
  png_set_write_fn(Png, png_get_error_ptr(Png), Append, Flush);
  png_set_IHDR(Png, Info, static_cast<png_uint_32>(Width), static_cast<png_uint_32>(Height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_set_compression_level(Png, CompressionLevel);
  png_set_filter(Png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(Png, Info);
  const std::size_t rowBytes = static_cast<std::size_t>(Width) * 4;
  for (int y = 0; y < Height; ++y) {
    png_write_row(Png, Rgba + static_cast<std::size_t>(y) * rowBytes);
  }
  png_write_end(Png, nullptr);
  return true;
}

} // namespace

std::vector<unsigned char> EncodePng(const unsigned char* Rgba, int Width, int Height,
                                     int CompressionLevel) {
  if (Width < 1 || Width > LargestSide || Height < 1 || Height > LargestSide) {
    throw EPngError("A picture of " + std::to_string(Width) + " by " + std::to_string(Height) +
                    " pixels cannot be written as PNG");
  }
  if (CompressionLevel < 0 || CompressionLevel > 9) {
    throw EPngError("The PNG compression level " + std::to_string(CompressionLevel) +
                    " is not between 0 and 9");
  }
  std::vector<unsigned char> bytes;
  TPngOutput output;
  output.Bytes = &bytes;
  const TPngWriteState state(output);
  if (state.Info() == nullptr) {
    throw EOutOfMemory();
  }
  if (!WriteRows(state.Png(), state.Info(), Rgba, Width, Height, CompressionLevel)) {
    if (output.OutOfMemory) {
      throw EOutOfMemory();
    }
    throw EPngError(std::string("The picture cannot be encoded as PNG: ") + output.Message);
  }
  return bytes;
}

void WritePng(const std::string& Path, const unsigned char* Rgba, int Width, int Height,
              int CompressionLevel) {
  WritePng(Path, Rgba, Width, Height, CompressionLevel, true);
}

void WritePng(const std::string& Path, const unsigned char* Rgba, int Width, int Height,
              int CompressionLevel, bool WriteThroughLinks, int Folder) {
  const std::vector<unsigned char> bytes = EncodePng(Rgba, Width, Height, CompressionLevel);
  File::TReplaceOptions options;
  options.InPlaceWhenNoRoom = false;
  options.WriteThroughLinks = WriteThroughLinks;
  options.Folder = Folder;
  ReplaceFile(Path, bytes.data(), bytes.size(), options);
}
