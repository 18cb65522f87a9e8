// tarnwick-sheet-bench: times the picture of a 4090-tile tileset (open the file, inflate its
// streams, draw the sheet, encode it as PNG and write it) against a yardstick that does the least
// work for the same file: its streams inflated with zlib's uncompress, and a picture of the same
// pixels, ready in memory, encoded with libpng at the same level and filter and written with one
// write(2). Both must give the same bytes. The two take turns, round by round, in one process;
// the medians of wall-clock and processor time are printed with their ratios. Exit status 1 when
// the wall-clock ratio misses the goal.
//
//   tarnwick-sheet-bench [--rounds N] [--level L] [--dir DIR]
//
// Build it in a release tree (bench/run --sheet does) and run it on a quiet machine.
#include "bench/Statistics.h"
#include "image/Png.h"
#include "jj2/TilesetSheet.h"

#include <fcntl.h>
#include <png.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<unsigned char>;
using TClock = std::chrono::steady_clock;

constexpr double RatioGoal = 1.2;
constexpr std::int32_t TileCount = 4090;
constexpr std::int32_t MaximumTiles = 4096;
constexpr int Side = 32;
constexpr int SheetWidth = 320;
constexpr int SheetHeight = (TileCount + 9) / 10 * Side;

// A small generator with a fixed seed, so that every run measures the same file.
struct TRandom {
  std::uint32_t State = 0x1234567;
  std::uint32_t Next() {
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    return State;
  }
  int Below(int Limit) { return static_cast<int>(Next() % static_cast<std::uint32_t>(Limit)); }
};

// One tile image the way tilesets are drawn: a shape in a ramp of shades over a transparent or
// filled background, some texture, sometimes a hole.
TBytes TileImage(TRandom& Random) {
  TBytes image(Side * Side);
  const int ramp = 16 + 16 * Random.Below(14); // sixteen shades of one colour
  const int kind = Random.Below(4);
  const int edge = Random.Below(Side);
  const int noise = Random.Below(4);
  for (int y = 0; y < Side; ++y) {
    for (int x = 0; x < Side; ++x) {
      bool inside = false;
      switch (kind) {
      case 0: // ground with a surface
        inside = y >= edge / 2 + (x * 3 / 16) % 3;
        break;
      case 1: // a slope
        inside = y >= x * edge / Side;
        break;
      case 2: // a block, filled
        inside = true;
        break;
      default: // a round thing
        inside = (x - 16) * (x - 16) + (y - 16) * (y - 16) < edge * edge / 2 + 40;
        break;
      }
      if (!inside) {
        continue;
      }
      const int shade =
          std::clamp((x + 2 * y) / 6 + (noise > 0 ? Random.Below(noise + 1) : 0), 0, 15);
      image[static_cast<std::size_t>(y * Side + x)] = static_cast<unsigned char>(ramp + shade);
    }
  }
  return image;
}

void PutInt32(TBytes& Out, std::size_t At, std::int32_t Value) {
  for (std::size_t i = 0; i < 4; ++i) {
    Out[At + i] = static_cast<unsigned char>(static_cast<std::uint32_t>(Value) >> (8 * i));
  }
}

TBytes Compress(const TBytes& Data) {
  uLongf size = compressBound(static_cast<uLong>(Data.size()));
  TBytes out(size);
  if (compress2(out.data(), &size, Data.data(), static_cast<uLong>(Data.size()), 6) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

// The tileset and the picture it must give.
struct TTileset {
  TBytes File;
  TBytes Sheet; // RGBA, SheetWidth by SheetHeight
};

// A 1.24 tileset of 4090 tiles: about one in eight shares an image drawn before, tile 0 is empty.
// Streams 2 and 3 stand for the masks, 128 bytes per image each.
TTileset MakeTileset() {
  TRandom random;
  std::array<std::array<unsigned char, 3>, 256> palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const int shade = static_cast<int>(i % 16);
    const int hue = static_cast<int>(i / 16);
    palette[i] = {static_cast<unsigned char>((hue * 37 + shade * 9) % 256),
                  static_cast<unsigned char>((hue * 91 + shade * 13) % 256),
                  static_cast<unsigned char>((hue * 53 + shade * 15) % 256)};
  }

  TBytes stream0(1028 + 26 * static_cast<std::size_t>(MaximumTiles), 0);
  for (std::size_t i = 0; i < palette.size(); ++i) {
    std::memcpy(&stream0[4 * i], palette[i].data(), 3);
  }
  PutInt32(stream0, 1024, TileCount);

  TBytes stream1(Side * Side, 0); // image 0, the empty tile's
  std::vector<std::int32_t> imageOf(TileCount, 0);
  for (std::int32_t tile = 1; tile < TileCount; ++tile) {
    if (tile > 10 && random.Below(8) == 0) {
      imageOf[static_cast<std::size_t>(tile)] =
          imageOf[static_cast<std::size_t>(random.Below(tile))];
      continue;
    }
    const TBytes image = TileImage(random);
    imageOf[static_cast<std::size_t>(tile)] = static_cast<std::int32_t>(stream1.size() / 1024);
    stream1.insert(stream1.end(), image.begin(), image.end());
  }
  const std::size_t offsetsAt = 1028 + 2 * static_cast<std::size_t>(MaximumTiles);
  for (std::size_t tile = 0; tile < imageOf.size(); ++tile) {
    stream0[1028 + tile] = 1;
    PutInt32(stream0, offsetsAt + 4 * tile, imageOf[tile] * 1024);
  }
  const std::size_t images = stream1.size() / 1024;
  TBytes stream2(images * 128);
  TBytes stream3(images * 128);
  for (std::size_t i = 0; i < stream2.size(); ++i) {
    stream2[i] = static_cast<unsigned char>(stream1[i * 8] != 0 ? 0xFF : 0);
    stream3[i] = static_cast<unsigned char>(stream1[i * 8 + 4] != 0 ? 0xFF : 0);
  }

  TTileset tileset;
  tileset.File.assign(262, 0);
  std::memcpy(&tileset.File[180], "TILE", 4);
  tileset.File[220] = 0x01;
  tileset.File[221] = 0x02;
  const std::array<const TBytes*, 4> streams = {&stream0, &stream1, &stream2, &stream3};
  for (std::size_t i = 0; i < 4; ++i) {
    const TBytes compressed = Compress(*streams[i]);
    PutInt32(tileset.File, 230 + 8 * i, static_cast<std::int32_t>(compressed.size()));
    PutInt32(tileset.File, 234 + 8 * i, static_cast<std::int32_t>(streams[i]->size()));
    tileset.File.insert(tileset.File.end(), compressed.begin(), compressed.end());
  }

  // The picture, worked out from the tiles as made, not by the engine.
  tileset.Sheet.assign(static_cast<std::size_t>(SheetWidth) * SheetHeight * 4, 0);
  for (std::int32_t tile = 0; tile < TileCount; ++tile) {
    const unsigned char* image = &stream1[static_cast<std::size_t>(imageOf[tile]) * 1024];
    for (int y = 0; y < Side; ++y) {
      for (int x = 0; x < Side; ++x) {
        const unsigned char index = image[y * Side + x];
        if (index == 0) {
          continue;
        }
        const std::size_t px = static_cast<std::size_t>(tile / 10 * Side + y) * SheetWidth +
                               static_cast<std::size_t>(tile % 10 * Side + x);
        std::memcpy(&tileset.Sheet[px * 4], palette[index].data(), 3);
        tileset.Sheet[px * 4 + 3] = 255;
      }
    }
  }
  return tileset;
}

TBytes ReadWhole(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + Path);
  }
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The engine's way, as tarnwick-unpack --png goes: open, draw, encode, write.
void EnginePicture(const std::string& Path, const std::string& Output, int Level) {
  TJJ2File file;
  if (!file.OpenFile(Path)) {
    throw std::runtime_error(Path + " is no tileset");
  }
  const TTilesetSheet sheet = DrawTilesetSheet(file);
  if (!sheet.Problems.empty()) {
    throw std::runtime_error("the tileset has problems: " + sheet.Problems.front());
  }
  WritePng(Output, sheet.Rgba.data(), sheet.Width, sheet.Height, Level);
}

std::int32_t Int32At(const TBytes& Bytes, std::size_t At) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) {
    value = value << 8 | Bytes[At + i];
  }
  return static_cast<std::int32_t>(value);
}

void AppendTo(png_structp Png, png_bytep Data, std::size_t Size) {
  auto* out = static_cast<TBytes*>(png_get_io_ptr(Png));
  out->insert(out->end(), Data, Data + Size);
}

void FlushNothing(png_structp) {}

// The yardstick's picture: libpng into memory, rows from the ready buffer. False when libpng
// fails.
bool EncodeReadyPicture(const unsigned char* Rgba, int Level, TBytes& Out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &Out, AppendTo, FlushNothing);
  png_set_IHDR(png, info, SheetWidth, SheetHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_set_compression_level(png, Level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE); // unfiltered, as EncodePng writes
  png_write_info(png, info);
  for (int y = 0; y < SheetHeight; ++y) {
    png_write_row(png, Rgba + static_cast<std::size_t>(y) * SheetWidth * 4);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The yardstick: the file read whole, each chunk inflated with uncompress into a buffer of its
// declared size, the ready picture encoded into memory and written with one write(2).
void YardstickPicture(const std::string& Path, const std::string& Output, const TBytes& Sheet,
                      int Level) {
  const TBytes file = ReadWhole(Path);
  std::array<TBytes, 4> streams;
  std::size_t at = 262;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto compressed = static_cast<std::size_t>(Int32At(file, 230 + 8 * i));
    streams[i].resize(static_cast<std::size_t>(Int32At(file, 234 + 8 * i)));
    uLongf size = static_cast<uLongf>(streams[i].size());
    if (uncompress(streams[i].data(), &size, file.data() + at, static_cast<uLong>(compressed)) !=
            Z_OK ||
        size != streams[i].size()) {
      throw std::runtime_error("uncompress failed");
    }
    at += compressed;
  }
  TBytes png;
  if (!EncodeReadyPicture(Sheet.data(), Level, png)) {
    throw std::runtime_error("libpng failed");
  }
  const int out = ::open(Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    throw std::runtime_error("cannot create " + Output);
  }
  const ssize_t written = ::write(out, png.data(), png.size());
  if (::close(out) != 0 || written != static_cast<ssize_t>(png.size())) {
    throw std::runtime_error("cannot write " + Output);
  }
}

// The wall-clock time and the processor time (user and system) of one call, in seconds.
struct TTimes {
  double Wall = 0;
  double Cpu = 0;
};

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

template <class TFunction> TTimes Time(TFunction&& Function) {
  const double cpu = CpuSeconds();
  const TClock::time_point start = TClock::now();
  Function();
  return {std::chrono::duration<double>(TClock::now() - start).count(), CpuSeconds() - cpu};
}

int Usage(const char* Program) {
  std::fprintf(stderr, "usage: %s [--rounds N] [--level L] [--dir DIR]\n", Program);
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  int level = DefaultPngCompressionLevel;
  fs::path dir = fs::temp_directory_path() / ("tarnwick-sheet-bench-" + std::to_string(getpid()));
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      return Usage(argv[0]);
    }
    if (option == "--rounds") {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (option == "--level") {
      level = std::atoi(argv[++i]);
    } else if (option == "--dir") {
      dir = fs::path(argv[++i]) / "tarnwick-sheet-bench";
    } else {
      return Usage(argv[0]);
    }
  }

  try {
    fs::create_directories(dir);
    const TTileset tileset = MakeTileset();
    const std::string input = (dir / "bench.j2t").string();
    {
      std::ofstream out(input, std::ios::binary);
      out.write(reinterpret_cast<const char*>(tileset.File.data()),
                static_cast<std::streamsize>(tileset.File.size()));
      if (!out) {
        throw std::runtime_error("cannot write " + input);
      }
    }
    const std::string enginePng = (dir / "engine.png").string();
    const std::string yardstickPng = (dir / "yardstick.png").string();

    // Both sides must give the same file, or they did not do the same work.
    EnginePicture(input, enginePng, level);
    YardstickPicture(input, yardstickPng, tileset.Sheet, level);
    const TBytes engineBytes = ReadWhole(enginePng);
    if (engineBytes != ReadWhole(yardstickPng)) {
      throw std::runtime_error("the engine's picture differs from the yardstick's");
    }

    std::vector<TTimes> engine;
    std::vector<TTimes> yardstick;
    for (int round = 0; round < rounds; ++round) {
      // Take turns in both orders, so that neither side always runs second.
      if (round % 2 == 0) {
        engine.push_back(Time([&] { EnginePicture(input, enginePng, level); }));
        yardstick.push_back(
            Time([&] { YardstickPicture(input, yardstickPng, tileset.Sheet, level); }));
      } else {
        yardstick.push_back(
            Time([&] { YardstickPicture(input, yardstickPng, tileset.Sheet, level); }));
        engine.push_back(Time([&] { EnginePicture(input, enginePng, level); }));
      }
    }
    fs::remove_all(dir);

    const auto wall = [](const std::vector<TTimes>& Times) {
      std::vector<double> values;
      for (const TTimes& times : Times) {
        values.push_back(times.Wall);
      }
      return values;
    };
    const auto cpu = [](const std::vector<TTimes>& Times) {
      std::vector<double> values;
      for (const TTimes& times : Times) {
        values.push_back(times.Cpu);
      }
      return values;
    };
    std::printf("tileset: %d tiles, file %zu bytes; sheet %d x %d pixels (%.1f MB RGBA), PNG %zu "
                "bytes at level %d; %d rounds\n",
                TileCount, tileset.File.size(), SheetWidth, SheetHeight,
                static_cast<double>(tileset.Sheet.size()) / 1e6, engineBytes.size(), level, rounds);
    std::printf("%-34s %9s %9s %9s %9s\n", "", "wall min", "median", "max", "cpu med.");
    const auto row = [&](const char* Name, const std::vector<TTimes>& Times) {
      const std::vector<double> values = wall(Times);
      std::printf("%-34s %9.1f %9.1f %9.1f %9.1f   ms\n", Name,
                  1e3 * *std::min_element(values.begin(), values.end()), 1e3 * Median(values),
                  1e3 * *std::max_element(values.begin(), values.end()), 1e3 * Median(cpu(Times)));
    };
    row("engine: open, draw, encode, write", engine);
    row("yardstick: uncompress, libpng", yardstick);
    const double ratio = Median(wall(engine)) / Median(wall(yardstick));
    const double cpuRatio = Median(cpu(engine)) / Median(cpu(yardstick));
    std::printf("ratio of the wall medians %.3f, of the processor medians %.3f (goal: at most "
                "%.2f) %s\n",
                ratio, cpuRatio, RatioGoal, ratio <= RatioGoal ? "met" : "MISSED");
    return ratio <= RatioGoal ? 0 : 1;
  } catch (const std::exception& error) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    std::fprintf(stderr, "tarnwick-sheet-bench: %s\n", error.what());
    return 1;
  }
}
