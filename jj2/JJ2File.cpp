// Parsing and export of JJ2 level and tileset files.
#include "jj2/JJ2File.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

std::string ShortHeaderReason(std::int64_t FileSize) {
  return "the file is " + std::to_string(FileSize) + " bytes, shorter than the " +
         std::to_string(JJ2Layout::ChunksOffset) + "-byte header";
}

void TJJ2File::InflateChunks(const std::array<std::int32_t, StreamCount>& DeclaredSizes) {
  Streams.clear();
  Streams.resize(StreamCount);
  // Every stream is made before any is inflated: a failed allocation here leaves no stream.
  std::vector<std::unique_ptr<TMainStream>> streams(StreamCount);
  for (auto& stream : streams) {
    stream = std::make_unique<TMainStream>();
  }
  std::array<std::int32_t, StreamCount> sizes = DeclaredSizes;
  std::array<TInflateDetails, StreamCount> details{};
  std::array<std::exception_ptr, StreamCount> failures{};
  auto inflate = [&](int I) noexcept {
    try {
      const TChunk& chunk = Chunks[static_cast<std::size_t>(I)];
      DecompressChunkAt(*MainStream, chunk.Offset, chunk.CompressedSize,
                        *streams[static_cast<std::size_t>(I)], sizes[static_cast<std::size_t>(I)],
                        details[static_cast<std::size_t>(I)]);
    } catch (...) {
      failures[static_cast<std::size_t>(I)] = std::current_exception();
    }
  };

  // The chunks large enough to pay for a thread of their own, when there are two or more: the
  // first of them is inflated on this thread, the others each on a helper, and the small ones on
  // this thread after the first. A helper that cannot be started leaves its stream to this thread.
  std::vector<int> large;
  for (int i = 0; i < StreamCount; ++i) {
    if (Chunks[static_cast<std::size_t>(i)].CompressedSize >= InflateAtOnceFrom) {
      large.push_back(i);
    }
  }
  if (large.size() >= 2) {
    std::vector<std::thread> helpers;
    std::vector<int> here = {large.front()};
    helpers.reserve(large.size() - 1);
    for (std::size_t k = 1; k < large.size(); ++k) {
      try {
        helpers.emplace_back(inflate, large[k]);
      } catch (const std::system_error&) {
        here.push_back(large[k]);
      }
    }
    for (int i = 0; i < StreamCount; ++i) {
      if (std::find(large.begin(), large.end(), i) == large.end()) {
        here.push_back(i);
      }
    }
    for (const int i : here) {
      inflate(i);
    }
    for (std::thread& helper : helpers) {
      helper.join();
    }
  } else {
    // One at a time, in order; the first failure ends the parse, as below.
    for (int i = 0; i < StreamCount; ++i) {
      inflate(i);
      if (failures[static_cast<std::size_t>(i)]) {
        break;
      }
    }
  }

  // The outcome is that of inflating them in order: the streams up to the first that failed,
  // which stays empty, and the first failure in the order of the streams; the streams after it
  // go, whatever became of them.
  std::int64_t end = JJ2Layout::ChunksOffset;
  for (std::size_t i = 0; i < StreamCount; ++i) {
    end = std::min<std::int64_t>(Chunks[i].Offset + Chunks[i].CompressedSize, MainStream->Size());
    // A stream whose chunk failed was left unchanged: empty.
    Streams[i] = std::move(streams[i]);
    if (failures[i]) {
      MainStream->Seek(static_cast<std::int32_t>(end));
      std::rethrow_exception(failures[i]);
    }
    Streams[i]->Seek(0);
    Chunks[i].InflatedSize = sizes[i];
    Chunks[i].Inflated = true;
    Chunks[i].StreamEnded = details[i].StreamEnded;
    Chunks[i].StreamLength = details[i].InputUsed;
  }
  MainStream->Seek(static_cast<std::int32_t>(end));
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

  InflateChunks(uncompressedSizes);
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
