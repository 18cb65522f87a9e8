// Parsing and export of JJ2 level and tileset files.
#include "jj2/JJ2File.h"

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

  std::int64_t offset = ChunksOffset;
  for (int i = 0; i < StreamCount; ++i) {
    Chunks[i].Offset = offset;
    Chunks[i].CompressedSize = compressedSizes[i];
    Chunks[i].DeclaredSize = uncompressedSizes[i];
    offset += compressedSizes[i];
  }

  MainStream->Seek(ChunksOffset);
  Streams.resize(StreamCount);
  for (int i = 0; i < StreamCount; ++i) {
    Streams[i] = std::make_unique<TMainStream>();
    TInflateDetails details;
    DecompressChunk(*MainStream, *Streams[i], compressedSizes[i], uncompressedSizes[i], details);
    Streams[i]->Seek(0);
    Chunks[i].InflatedSize = uncompressedSizes[i];
    Chunks[i].Inflated = true;
    Chunks[i].StreamEnded = details.StreamEnded;
    Chunks[i].StreamLength = details.InputUsed;
  }
  return true;
}

void TJJ2File::SaveStreams() const {
  SaveStreams(FileName);
}

void TJJ2File::SaveStreams(const std::string& OutputBase) const {
  int saved = 0;
  SaveStreams(OutputBase, {}, saved);
}

void TJJ2File::SaveStreams(const std::string& OutputBase, const File::TReplaceOptions& Options,
                           int& Saved) const {
  Saved = 0;
  for (std::size_t i = 0; i < Streams.size(); ++i) {
    if (Streams[i]) {
      Streams[i]->SaveFile(OutputBase + ".data" + std::to_string(i), Options);
    }
    ++Saved;
  }
}
