// Synthetic JJ2 levels for the benchmarks.
#include "bench/Corpus.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace Corpus {
namespace {

// splitmix64: fast, and the same sequence for the same seed on every machine.
class TRandom {
public:
  // Keeps Seed as the whole state, so two generators built with the same seed give the same
  // sequence on every machine.
  explicit TRandom(std::uint64_t Seed) : FState(Seed) {}

  // Each call moves the state on by a fixed odd step and then mixes the new state with two
  // multiply-and-xorshift rounds. Outputs therefore look unrelated even though successive states
  // differ only by that constant.
  std::uint64_t Next() {
    std::uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number from 0 up to, not including, Limit.
  std::uint32_t Below(std::uint32_t Limit) { return static_cast<std::uint32_t>(Next() % Limit); }
  // Below(100) gives 0 to 99, so Chance(0) is never true, Chance(100) is always true, and
  // Chance(45) is true for 45 of the 100 values.
  bool Chance(std::uint32_t Percent) { return Below(100) < Percent; }

private:
  // The only state. Every stream's bytes depend on the seed alone, which is what makes StreamBytes
  // repeatable.
  std::uint64_t FState;
};

// Writes two bytes, low byte first, and keeps only the low 16 bits of Value: 0x12345 becomes 0x45,
// 0x23.
void PutInt16(TBytes& Out, std::uint32_t Value) {
  Out.push_back(static_cast<unsigned char>(Value));
  Out.push_back(static_cast<unsigned char>(Value >> 8));
}

// Writes the low half, then the high half, so the four bytes come out little-endian: 0x11223344
// becomes 44 33 22 11.
void PutInt32(TBytes& Out, std::uint32_t Value) {
  PutInt16(Out, Value & 0xFFFF);
  PutInt16(Out, Value >> 16);
}

// Overwrites four bytes already present at At, low byte first, so Out must hold at least At + 4
// bytes. A negative Value is written as its two's-complement bit pattern.
void PutInt32At(TBytes& Out, std::size_t At, std::int32_t Value) {
  const auto bits = static_cast<std::uint32_t>(Value);
  for (int i = 0; i < 4; ++i) {
    Out[At + i] = static_cast<unsigned char>(bits >> (8 * i));
  }
}

// The text fragments for the name and help-text blocks. Words.size() is the bound handed to Below.
constexpr std::array<const char*, 16> Words = {
    "Jazz",  "Spaz",     "Lori",    "Castle",   "Carrot",  "Diamondus", "Tubelectric", "Medivo",
    "Letni", "Technoir", "Orbitus", "Fanolint", "Muckamo", "Jungle",    "Boss",        "Secret"};

// Appends whole blocks until Out reaches Count, so the last block can run past Count and
// StreamBytes trims it. Below(8) weights the cases: text 2/8, copies 2/8, rising table 1/8,
// patternless bytes 1/8, fills 2/8.
void LevelInfo(TBytes& Out, std::size_t Count, TRandom& Random) {
  while (Out.size() < Count) {
    switch (Random.Below(8)) {
    case 0:
    case 1: { // a name or a help text, padded with zeros
      const std::size_t words = 1 + Random.Below(6);
      for (std::size_t i = 0; i < words; ++i) {
        const char* word = Words[Random.Below(Words.size())];
        Out.insert(Out.end(), word, word + std::strlen(word));
        // Words are separated by spaces and the last one is terminated with a zero, then 0 to 15
        // more zeros follow.
        Out.push_back(i + 1 < words ? ' ' : 0);
      }
      Out.insert(Out.end(), Random.Below(16), 0);
      break;
    }
    case 2:
    case 3: { // a copy of something seen before
      // A copy needs some history to copy from. Until 64 bytes exist this case adds nothing and
      // the loop simply draws again.
      if (Out.size() < 64) {
        break;
      }
      // The distance runs from 16 to at most Out.size() - 1, so from is never below 1. With 100
      // bytes in Out, Below(84) gives distances 16 to 99 and sources 1 to 84.
      const std::size_t distance =
          16 +
          Random.Below(static_cast<std::uint32_t>(std::min<std::size_t>(Out.size() - 16, 8192)));
      const std::size_t length = 8 + Random.Below(120);
      const std::size_t from = Out.size() - distance;
      // The length can exceed the distance. The copy then reads bytes it has just appended and
      // repeats the last distance bytes. Indexing rather than a pointer keeps each read valid when
      // push_back reallocates.
      for (std::size_t i = 0; i < length; ++i) {
        Out.push_back(Out[from + i]);
      }
      break;
    }
    case 4: { // a table of rising numbers: animation frames, tile offsets
      std::uint32_t value = Random.Below(4096);
      const std::uint32_t step = 1 + Random.Below(8);
      const std::size_t entries = 4 + Random.Below(28);
      // Tables start below 4096, rise by 1 to 8 per entry and hold 4 to 31 entries. Each entry is
      // 2 or 4 bytes, chosen independently, so widths mix within one table.
      for (std::size_t i = 0; i < entries; ++i, value += step) {
        if (Random.Chance(50)) {
          PutInt16(Out, value);
        } else {
          PutInt32(Out, value);
        }
      }
      break;
    }
    case 5: { // values with no pattern
      const std::size_t length = 4 + Random.Below(28);
      for (std::size_t i = 0; i < length; ++i) {
        Out.push_back(static_cast<unsigned char>(Random.Next()));
      }
      break;
    }
    default: // empty or filled table entries
      // Chance is drawn once per block, so a whole run of 8 to 255 bytes is either all zeros (80%)
      // or all 0xFF.
      Out.insert(Out.end(), 8 + Random.Below(248), Random.Chance(80) ? 0 : 0xFF);
      break;
    }
  }
}

// Four bytes per tile. A nonzero event repeats with 45% chance. Otherwise a new one comes with 10%
// chance, and every other tile gets zero. Because kind is at least 1, a new event is never zero
// and can start a line of its own. Kind 5 with the 0x100 flag and parameter 3 gives 0x3105.
void Events(TBytes& Out, std::size_t Count, TRandom& Random) {
  std::uint32_t last = 0;
  while (Out.size() < Count) {
    std::uint32_t event = 0;
    if (last != 0 && Random.Chance(45)) {
      event = last; // coins and gems come in lines
    } else if (Random.Chance(10)) {
      const std::uint32_t kind = 1 + Random.Below(48);
      const std::uint32_t parameter = Random.Chance(70) ? 0 : Random.Below(64);
      event = kind | (Random.Chance(20) ? 0x100u : 0u) | parameter << 12;
    }
    PutInt32(Out, event);
    last = event;
  }
}

void Dictionary(TBytes& Out, std::size_t Count, TRandom& Random) {
  std::uint32_t tile = 0;
  while (Out.size() < Count) {
    // 8% of words are all zero (eight bytes). They skip the advance of tile at the end of the
    // loop.
    if (Random.Chance(8)) {
      for (int i = 0; i < 4; ++i) {
        PutInt16(Out, 0); // an empty word
      }
      continue;
    }
    if (Random.Chance(15)) {
      tile = Random.Below(4000);
    }
    for (int i = 0; i < 4; ++i) {
      // The four numbers of a word step by about ten, each with 0 to 2 of jitter, and wrap at
      // 4000: tile 3995 gives 3995.., then 5.., 15.., 25...
      const std::uint32_t number = (tile + i * 10 + Random.Below(3)) % 4000;
      PutInt16(Out, number | (Random.Chance(4) ? 0x1000u : 0u));
    }
    // Advancing tile by only 1 to 3 keeps consecutive words alike; the 15% jump above breaks the
    // pattern now and then.
    tile = (tile + 1 + Random.Below(3)) % 4000;
  }
}

// One 256-cell row lives across iterations, and each iteration writes the whole row as 512 bytes.
// In 45% of iterations the row is redrawn as runs. Otherwise, 30% of the time one cell changes,
// and the rest of the time the row repeats unchanged.
void WordMap(TBytes& Out, std::size_t Count, TRandom& Random) {
  constexpr std::size_t Width = 256; // cells per row
  std::vector<std::uint16_t> row(Width, 0);
  while (Out.size() < Count) {
    if (!Random.Chance(55)) {
      std::size_t cell = 0;
      while (cell < Width) {
        const std::size_t run = 1 + Random.Below(48);
        // 40% of runs are empty cells (zero). A rising run counts up from its first word, one per
        // cell, and stays well inside 16 bits.
        std::uint32_t word = Random.Chance(40) ? 0 : Random.Below(3000);
        const bool rising = Random.Chance(30); // a platform drawn from consecutive words
        for (std::size_t i = 0; i < run && cell < Width; ++i, ++cell) {
          row[cell] = static_cast<std::uint16_t>(word);
          word += rising ? 1 : 0;
        }
      }
    } else if (Random.Chance(30)) {
      row[Random.Below(Width)] = static_cast<std::uint16_t>(Random.Below(3000));
    }
    for (const std::uint16_t word : row) {
      PutInt16(Out, word);
    }
  }
}

// compressBound gives the largest output compress2 can produce, so one call always has room.
// compress2 stores the real length back into size, and the buffer is then shrunk to it.
TBytes Compress(const TBytes& Data) {
  uLongf size = compressBound(static_cast<uLong>(Data.size()));
  TBytes out(size);
  if (compress2(out.data(), &size, Data.data(), static_cast<uLong>(Data.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

std::uint32_t Checksum(const unsigned char* Data, std::size_t Count) {
  uLong sum = crc32(0, nullptr, 0);
  while (Count > 0) {
    // crc32 takes a uInt length, so the data is fed in pieces of at most 1 GiB; the result equals
    // one pass over all of it.
    const auto take = static_cast<uInt>(std::min<std::size_t>(Count, 1 << 30));
    sum = crc32(sum, Data, take);
    Data += take;
    Count -= take;
  }
  return static_cast<std::uint32_t>(sum);
}

// 262 bytes: letters A to Z repeated over bytes 0 to 179, "LEVL" at 180 to 183, then zeros. Bytes
// 230 to 261 are the four 8-byte size-table entries that AddStream fills.
TBytes Header() {
  TBytes file(262, 0);
  for (std::size_t i = 0; i < 180; ++i) {
    file[i] = static_cast<unsigned char>('A' + i % 26);
  }
  std::memcpy(file.data() + 180, "LEVL", 4);
  return file;
}

// Adds one stream's chunk and its table entry to Level.
void AddStream(TLevel& Level, int Index, const TBytes& Stream) {
  // The chunk is appended to the end of File, so streams must be added in index order for the
  // chunks to follow the table. Entry i holds the compressed size at 230 + 8i and the inflated
  // size at 234 + 8i; for stream 2 that is 246 and 250.
  const TBytes chunk = Compress(Stream);
  Level.CompressedSizes[Index] = static_cast<std::int32_t>(chunk.size());
  Level.UncompressedSizes[Index] = static_cast<std::int32_t>(Stream.size());
  Level.Checksums[Index] = Checksum(Stream.data(), Stream.size());
  PutInt32At(Level.File, 230 + 8 * Index, Level.CompressedSizes[Index]);
  PutInt32At(Level.File, 234 + 8 * Index, Level.UncompressedSizes[Index]);
  Level.File.insert(Level.File.end(), chunk.begin(), chunk.end());
}

// Stream index to kind, shared by the small and large levels, so stream i always has the same
// shape.
constexpr std::array<TStreamKind, StreamCount> Kinds = {
    TStreamKind::LevelInfo, TStreamKind::Events, TStreamKind::Dictionary, TStreamKind::WordMap};

} // namespace

TBytes StreamBytes(TStreamKind Kind, std::size_t Count, std::uint64_t Seed) {
  TRandom random(Seed);
  TBytes out;
  // The extra 1024 covers the largest single block any generator appends past Count (a 512-byte
  // row).
  out.reserve(Count + 1024);
  switch (Kind) {
  case TStreamKind::LevelInfo:
    LevelInfo(out, Count, random);
    break;
  case TStreamKind::Events:
    Events(out, Count, random);
    break;
  case TStreamKind::Dictionary:
    Dictionary(out, Count, random);
    break;
  case TStreamKind::WordMap:
    WordMap(out, Count, random);
    break;
  }
  // Cuts the overshoot of the last block so the stream is exactly Count bytes; a Count of 0 gives
  // an empty stream.
  out.resize(Count);
  return out;
}

TLevel MakeLevel(const std::array<TBytes, StreamCount>& Streams) {
  TLevel level;
  level.File = Header();
  for (int i = 0; i < StreamCount; ++i) {
    AddStream(level, i, Streams[i]);
  }
  return level;
}

TLevel MakeSmallLevel(std::uint64_t Seed) {
  // One generator first draws the four sizes and then each stream's seed, so both sizes and
  // contents follow from Seed.
  TRandom random(Seed);
  // Level information of a fixed layout with some slack, events and words for a layer of a few
  // thousand tiles, a dictionary of a few hundred words.
  const std::array<std::size_t, StreamCount> sizes = {
      24000 + random.Below(16000), 19000 + random.Below(28000), 3500 + random.Below(6000),
      14000 + random.Below(24000)};
  std::array<TBytes, StreamCount> streams;
  for (int i = 0; i < StreamCount; ++i) {
    streams[i] = StreamBytes(Kinds[i], sizes[i], random.Next());
  }
  return MakeLevel(streams);
}

// Index 1234 gives episode01/world02/level01234.j2l: Index / 1000 for the episode, the hundreds
// digit for the world.
std::string NestedLevelPath(int Index) {
  char name[64];
  std::snprintf(name, sizeof name, "episode%02d/world%02d/level%05d.j2l", Index / 1000,
                Index / 100 % 10, Index);
  return name;
}

std::vector<std::filesystem::path> NestedLevelPaths(const std::filesystem::path& Root, int Count) {
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < Count; ++i) {
    paths.push_back(Root / NestedLevelPath(i));
    // The hundred consecutive indices from a multiple of 100 share one world folder, so creating
    // it for the first of each hundred covers them all; create_directories also makes the episode
    // folder.
    if (i % 100 == 0) {
      std::filesystem::create_directories(paths.back().parent_path());
    }
  }
  return paths;
}

std::vector<TLevel> WriteSmallLevels(const std::vector<std::filesystem::path>& Paths,
                                     std::uint64_t FirstSeed, unsigned Threads) {
  // Every level has its own slot, claimed through next, so workers write results without the lock;
  // the lock only guards failure.
  std::vector<TLevel> levels(Paths.size());
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::exception_ptr failure;
  auto worker = [&] {
    for (std::size_t i = next++; i < Paths.size(); i = next++) {
      try {
        levels[i] = MakeSmallLevel(FirstSeed + i);
        WriteFile(Paths[i], levels[i].File);
        // Drops the file's bytes once written, so only sizes and checksums stay in memory across
        // all levels.
        levels[i].File = TBytes();
      } catch (...) {
        const std::lock_guard guard(lock);
        failure = std::current_exception();
        // Pushes next past the end so no worker claims another level; the ones in hand still
        // finish. A later failure replaces an earlier one.
        next = Paths.size();
      }
    }
  };
  std::vector<std::thread> threads;
  // The calling thread is one of the workers, so Threads - 1 threads are started; 0 is treated as
  // 1.
  for (unsigned i = 1; i < std::max(Threads, 1U); ++i) {
    threads.emplace_back(worker);
  }
  worker();
  for (std::thread& thread : threads) {
    thread.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  return levels;
}

TLevel MakeLargeLevel(std::size_t TotalBytes, std::uint64_t Seed) {
  // Unequal shares, as in a real level: the layers and events outweigh the rest.
  constexpr std::array<std::size_t, StreamCount> Shares = {22, 31, 19, 28};
  TRandom random(Seed);
  TLevel level;
  level.File = Header();
  std::size_t left = TotalBytes;
  for (int i = 0; i < StreamCount; ++i) {
    // The first three streams take their share in whole percent, and the last takes whatever is
    // left, so the sizes sum exactly to TotalBytes. 200 MB gives 44, 62 and 38 MB, then 56 MB.
    // Each stream is a temporary, freed once AddStream has compressed it.
    const std::size_t size = i + 1 < StreamCount ? TotalBytes / 100 * Shares[i] : left;
    left -= size;
    AddStream(level, i, StreamBytes(Kinds[i], size, random.Next()));
  }
  return level;
}

void WriteFile(const std::filesystem::path& Path, const TBytes& Data) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  // Closing flushes before the check, so a failed write during the flush also throws.
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + Path.string());
  }
}

std::uint32_t FileChecksum(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + Path.string());
  }
  std::vector<char> buffer(1 << 20);
  uLong sum = crc32(0, nullptr, 0);
  // The last read is usually short and ends the loop. gcount still counts the bytes it got, so
  // they are included; an empty file gives crc32's initial value.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    sum = crc32(sum, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(in.gcount()));
  }
  return static_cast<std::uint32_t>(sum);
}

} // namespace Corpus
