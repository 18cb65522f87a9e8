// Parsing and export of JJ2 level and tileset files.
#include "jj2/JJ2File.h"

#include <array>
#include <string>

bool TJJ2File::ParseHeader() {
  MainStream->Seek(MagicOffset);
  std::string magic;
  ReadFixedString(*MainStream, magic, MagicLength);
  if (magic != "LEVL" && magic != "TILE") {
    return false;
  }

  std::array<std::int32_t, StreamCount> compressedSizes{};
  std::array<std::int32_t, StreamCount> uncompressedSizes{};
  MainStream->Seek(SizeTableOffset);
  for (int i = 0; i < StreamCount; ++i) {
    compressedSizes[i] = ReadInt32(*MainStream);
    uncompressedSizes[i] = ReadInt32(*MainStream);
  }
  for (const std::int32_t size : compressedSizes) {
    if (size < 0) {
      throw EJJ2SizeTableError();
    }
  }

  MainStream->Seek(ChunksOffset);
  Streams.resize(StreamCount);
  for (int i = 0; i < StreamCount; ++i) {
    Streams[i] = std::make_unique<TMainStream>();
    DecompressChunk(*MainStream, *Streams[i], compressedSizes[i], uncompressedSizes[i]);
    Streams[i]->Seek(0);
  }
  return true;
}

void TJJ2File::SaveStreams() const {
  for (std::size_t i = 0; i < Streams.size(); ++i) {
    if (Streams[i]) {
      Streams[i]->SaveFile(FileName + ".data" + std::to_string(i));
    }
  }
}
