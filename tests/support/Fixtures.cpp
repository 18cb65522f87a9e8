// Test fixtures built in code.
#include "tests/support/Fixtures.h"

#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace Fixtures {

TBytes LevelLikeBytes(std::size_t Count, std::uint32_t Seed) {
  TBytes data;
  data.reserve(Count);
  std::uint32_t state = Seed * 2654435761u + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  while (data.size() < Count) {
    const std::uint32_t kind = next() % 4;
    const std::size_t run = 1 + next() % 64;
    for (std::size_t i = 0; i < run && data.size() < Count; ++i) {
      if (kind == 0) {
        data.push_back(static_cast<unsigned char>(next()));
      } else if (kind == 1 && data.size() >= 32) {
        data.push_back(data[data.size() - 32]);
      } else {
        data.push_back(static_cast<unsigned char>(kind * 17 + (run & 3)));
      }
    }
  }
  return data;
}

TBytes Compress(const TBytes& Data, int Level) {
  uLongf size = compressBound(static_cast<uLong>(Data.size()));
  TBytes out(size);
  if (compress2(out.data(), &size, Data.data(), static_cast<uLong>(Data.size()), Level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

TChunk ChunkOf(const TBytes& Data) {
  TBytes compressed = Compress(Data);
  const auto size = static_cast<std::int32_t>(compressed.size());
  return {std::move(compressed), size, static_cast<std::int32_t>(Data.size())};
}

namespace {
void PutInt32(TBytes& Out, std::size_t At, std::int32_t Value) {
  const auto bits = static_cast<std::uint32_t>(Value);
  for (int i = 0; i < 4; ++i) {
    Out[At + i] = static_cast<unsigned char>(bits >> (8 * i));
  }
}
} // namespace

TBytes Container(const std::vector<TChunk>& Chunks, const std::string& Magic) {
  TBytes file(262, 0);
  // Filler that a parser must not read: it is neither zero nor anything it could mistake for data.
  for (std::size_t i = 0; i < 180; ++i) {
    file[i] = static_cast<unsigned char>('A' + i % 26);
  }
  for (std::size_t i = 0; i < Magic.size() && 180 + i < file.size(); ++i) {
    file[180 + i] = static_cast<unsigned char>(Magic[i]);
  }
  for (std::size_t i = 0; i < Chunks.size() && i < 4; ++i) {
    PutInt32(file, 230 + 8 * i, Chunks[i].CompressedSize);
    PutInt32(file, 234 + 8 * i, Chunks[i].UncompressedSize);
  }
  for (const TChunk& chunk : Chunks) {
    file.insert(file.end(), chunk.Compressed.begin(), chunk.Compressed.end());
  }
  return file;
}

TBytes Level(const std::vector<TBytes>& Streams, const std::string& Magic) {
  std::vector<TChunk> chunks;
  for (const TBytes& stream : Streams) {
    chunks.push_back(ChunkOf(stream));
  }
  return Container(chunks, Magic);
}

void WriteFile(const std::filesystem::path& Path, const TBytes& Data) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + Path.string());
  }
}

TBytes ReadFile(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + Path.string());
  }
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TScratchDir::TScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  FPath = pattern;
}

TScratchDir::~TScratchDir() {
  std::error_code ignored;
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(FPath, ignored);
}

} // namespace Fixtures
