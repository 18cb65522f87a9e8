// Packing streams into a JJ2 container, and the one routine that packs a file.
#include "jj2/JJ2Pack.h"

#include "base/File.h"
#include "jj2/JJ2Report.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

// The header bytes a pack keeps as they are: everything before the file size.
constexpr std::int32_t KeptHeaderLength = JJ2Layout::FileSizeOffset;

void PutInt32(unsigned char* At, std::int64_t Value) {
  const auto bits = static_cast<std::uint32_t>(Value);
  for (int i = 0; i < 4; ++i) {
    At[i] = static_cast<unsigned char>(bits >> (8 * i));
  }
}

// Where File's fourth chunk ends by its size table.
std::int64_t ChunksEnd(const TJJ2File& File) {
  const TJJ2File::TChunk& last = File.Chunks[TJJ2File::StreamCount - 1];
  return last.Offset + last.CompressedSize;
}

// The bytes of File after its fourth chunk; none when the chunks reach its end or beyond.
std::int64_t TrailingSize(const TJJ2File& File) {
  return std::max<std::int64_t>(0, File.MainStream->Size() - ChunksEnd(File));
}

// The file to replace for the output named Path: the file a link leads to, so that the link stays
// a link and its target is replaced as a whole. A Path that does not exist yet is made as given.
// Throws EFCreateError when the path cannot be followed.
std::string ResolveOutput(const std::string& Path) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(Path, error);
  if (!error) {
    return resolved.string();
  }
  if (error == std::errc::no_such_file_or_directory) {
    return Path;
  }
  throw EFCreateError(Path, error.value());
}

// PackFile up to its result, which it fills in as it goes: the stage, and the sizes once known.
void Pack(const std::string& Path, const TPackFileOptions& Options, TPackResult& Result) {
  Result.Stage = TPackStage::Reading;
  TJJ2File file;
  if (!file.OpenFile(Path)) {
    Result.Outcome = TPackOutcome::NotJJ2File;
    Result.Message = NotJJ2FileMessage;
    return;
  }
  Result.OldSize = file.MainStream->Size();
  Result.TrailingSize = TrailingSize(file);
  Result.TrailingKept = !Options.Pack.StripTrailing;
  // Only the header, the size table and the trailing bytes of the old file are wanted from here
  // on; its streams go before the new ones come, so that both are never held at once.
  file.Streams.clear();

  Result.Stage = TPackStage::ReadingStream;
  const std::string& base = Options.StreamBase.empty() ? Path : Options.StreamBase;
  std::array<TMainStream, TJJ2File::StreamCount> streams;
  for (int i = 0; i < TJJ2File::StreamCount; ++i) {
    Result.FailedStream = i;
    streams[i].LoadFile(base + ".data" + std::to_string(i));
  }
  Result.FailedStream = -1;

  Result.Stage = TPackStage::Building;
  const std::unique_ptr<TMainStream> container =
      PackStreams(file, {&streams[0], &streams[1], &streams[2], &streams[3]}, Options.Pack);
  Result.NewSize = container->Size();

  if (Options.Write) {
    Result.Stage = TPackStage::Writing;
    const std::string& output = Options.Output.empty() ? Path : Options.Output;
    ReplaceFile(ResolveOutput(output), container->Memory(),
                static_cast<std::size_t>(container->Size()),
                {.InPlaceWhenNoRoom = false, .Sync = true}, output);
    Result.Written = output;
  }
  Result.Outcome = TPackOutcome::Packed;
}

} // namespace

std::unique_ptr<TMainStream>
PackStreams(const TJJ2File& File,
            const std::array<const TMainStream*, TJJ2File::StreamCount>& Streams,
            const TPackOptions& Options) {
  std::array<THeapBlock, TJJ2File::StreamCount> chunks;
  std::array<std::int32_t, TJJ2File::StreamCount> chunkSizes{};
  std::int64_t total = TJJ2File::ChunksOffset;
  for (int i = 0; i < TJJ2File::StreamCount; ++i) {
    void* chunk = nullptr;
    DeflateBuffer(Streams[i]->Memory(), Streams[i]->Size(), chunk, chunkSizes[i], Options.Level);
    chunks[i] = THeapBlock(chunk);
    total += chunkSizes[i];
  }
  const std::int64_t trailing = Options.StripTrailing ? 0 : TrailingSize(File);
  total += trailing;
  if (total > INT32_MAX) {
    throw ERangeError();
  }

  THeapBlock container(Heap::Resize(nullptr, static_cast<std::size_t>(total)));
  unsigned char* bytes = container.Data();
  std::memcpy(bytes, File.MainStream->Memory(), KeptHeaderLength);
  PutInt32(bytes + JJ2Layout::FileSizeOffset, total);
  std::int64_t offset = TJJ2File::ChunksOffset;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    unsigned char* entry = bytes + TJJ2File::SizeTableOffset + 8 * i;
    PutInt32(entry, chunkSizes[i]);
    PutInt32(entry + 4, Streams[i]->Size());
    std::memcpy(bytes + offset, chunks[i].Data(), static_cast<std::size_t>(chunkSizes[i]));
    offset += chunkSizes[i];
    chunks[i] = THeapBlock();
  }
  if (trailing > 0) {
    std::memcpy(bytes + offset, File.MainStream->Memory() + ChunksEnd(File),
                static_cast<std::size_t>(trailing));
  }
  PutInt32(bytes + JJ2Layout::CrcOffset,
           Crc32(bytes + TJJ2File::ChunksOffset,
                 static_cast<std::size_t>(total - TJJ2File::ChunksOffset)));

  auto stream = std::make_unique<TMainStream>();
  stream->Write(std::move(container), static_cast<std::int32_t>(total));
  stream->Seek(0);
  return stream;
}

TPackResult PackFile(const std::string& Path, const TPackFileOptions& Options) {
  TPackResult result;
  try {
    Pack(Path, Options, result);
    return result;
  } catch (...) {
    CurrentFailure(result.Message, result.SystemError);
  }
  result.Outcome = TPackOutcome::Failed;
  return result;
}
