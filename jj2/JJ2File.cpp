// Parsing and export of JJ2 level and tileset files.
#include "jj2/JJ2File.h"

#include <algorithm>
#include <vector>

std::string ShortHeaderReason(std::int64_t FileSize) {
  return "the file is " + std::to_string(FileSize) + " bytes, shorter than the " +
         std::to_string(JJ2Layout::ChunksOffset) + "-byte header";
}

bool TJJ2File::ParseHeader() {
  // A file too short for the magic, or a level or tileset too short for its size table, is said
  // to be shorter than the header; a file with another magic is no concern of ours, whatever its
  // size.
  if (MainStream->Size() < JJ2Layout::MagicOffset + JJ2Layout::MagicLength) {
    throw EReadError(0, ShortHeaderReason(MainStream->Size()));
  }
  MainStream->Seek(JJ2Layout::MagicOffset);
  std::string magic;
  ReadFixedString(*MainStream, magic, JJ2Layout::MagicLength);
  if (magic != JJ2Layout::LevelMagic && magic != JJ2Layout::TilesetMagic) {
    return false;
  }
  if (MainStream->Size() < JJ2Layout::ChunksOffset) {
    throw EReadError(0, ShortHeaderReason(MainStream->Size()));
  }

  std::array<std::int32_t, StreamCount> compressedSizes{};
  std::array<std::int32_t, StreamCount> uncompressedSizes{};
  MainStream->Seek(JJ2Layout::SizeTableOffset);
  for (int i = 0; i < StreamCount; ++i) {
    compressedSizes[i] = ReadInt32(*MainStream);
    uncompressedSizes[i] = ReadInt32(*MainStream);
  }
  for (const std::int32_t size : compressedSizes) {
    if (size < 0) {
      throw EJJ2SizeTableError();
    }
  }

  std::int64_t offset = JJ2Layout::ChunksOffset;
  for (int i = 0; i < StreamCount; ++i) {
    Chunks[i].Offset = offset;
    Chunks[i].CompressedSize = compressedSizes[i];
    Chunks[i].DeclaredSize = uncompressedSizes[i];
    offset += compressedSizes[i];
  }

  MainStream->Seek(JJ2Layout::ChunksOffset);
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
  // Every output is written to a new file before any takes its place, so that a failure leaves the
  // old set whole instead of a mix of two unpacks.
  File::TReplacement set;
  std::vector<std::string> paths; // the outputs in the order of the set, and their streams
  std::vector<int> streamOf;
  Saved = 0;
  for (std::size_t i = 0; i < Streams.size(); ++i) {
    if (Streams[i]) {
      paths.push_back(OutputBase + ".data" + std::to_string(i));
      streamOf.push_back(static_cast<int>(i));
      CheckReplaced(set.Add(paths.back(), Streams[i]->Memory(),
                            static_cast<std::size_t>(std::max(Streams[i]->Size(), 0)), Options),
                    paths.back());
    }
    ++Saved;
  }
  std::size_t failing = 0;
  const File::TReplaceResult committed = set.Commit(failing);
  if (committed.Failure != File::TReplaceFailure::None) {
    Saved = streamOf[failing];
    CheckReplaced(committed, paths[failing]);
  }
}
