// Packing streams into a JJ2 container, and the one routine that packs a file.
#include "jj2/JJ2Pack.h"

#include "base/File.h"
#include "jj2/JJ2Report.h"
#include "jj2/TilesetLayout.h"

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

// One chunk of a new container: its bytes, and the inflated size its entry declares.
struct TChunkBytes {
  const unsigned char* Data = nullptr;
  std::int32_t Size = 0;
  std::int32_t DeclaredSize = 0;
};

// The container of Header's first KeptHeaderLength bytes, Chunks in order and then Trailing:
// the layout PackStreams describes, with its file size, CRC-32 and size table made anew.
// Throws ERangeError when it would need 2^31 bytes or more, EOutOfMemory.
std::unique_ptr<TMainStream> Assemble(const unsigned char* Header,
                                      const std::array<TChunkBytes, TJJ2File::StreamCount>& Chunks,
                                      const unsigned char* Trailing, std::int64_t TrailingSize) {
  std::int64_t total = JJ2Layout::ChunksOffset + TrailingSize;
  for (const TChunkBytes& chunk : Chunks) {
    total += chunk.Size;
  }
  if (total > INT32_MAX) {
    throw ERangeError();
  }

  THeapBlock container(Heap::Resize(nullptr, static_cast<std::size_t>(total)));
  unsigned char* bytes = container.Data();
  std::memcpy(bytes, Header, KeptHeaderLength);
  PutInt32(bytes + JJ2Layout::FileSizeOffset, total);
  std::int64_t offset = JJ2Layout::ChunksOffset;
  for (std::size_t i = 0; i < Chunks.size(); ++i) {
    unsigned char* entry = bytes + JJ2Layout::SizeTableOffset + 8 * i;
    PutInt32(entry, Chunks[i].Size);
    PutInt32(entry + 4, Chunks[i].DeclaredSize);
    if (Chunks[i].Size > 0) {
      std::memcpy(bytes + offset, Chunks[i].Data, static_cast<std::size_t>(Chunks[i].Size));
    }
    offset += Chunks[i].Size;
  }
  if (TrailingSize > 0) {
    std::memcpy(bytes + offset, Trailing, static_cast<std::size_t>(TrailingSize));
  }
  PutInt32(bytes + JJ2Layout::CrcOffset,
           Crc32(bytes + JJ2Layout::ChunksOffset,
                 static_cast<std::size_t>(total - JJ2Layout::ChunksOffset)));

  auto stream = std::make_unique<TMainStream>();
  stream->Write(std::move(container), static_cast<std::int32_t>(total));
  stream->Seek(0);
  return stream;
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
  {
    // The streams are one set, read under the lock that an unpack replacing them takes, so
    // that they never come half from one unpack and half from another. It goes before the
    // packed file is written, which may take the same folder's lock.
    const File::TFolderLock set(base, true);
    if (set.Error() != 0) {
      Result.FailedStream = 0;
      throw EFOpenError(base + ".data0", set.Error());
    }
    for (int i = 0; i < TJJ2File::StreamCount; ++i) {
      Result.FailedStream = i;
      streams[i].LoadFile(base + ".data" + std::to_string(i));
    }
  }
  Result.FailedStream = -1;
  if (IsLevel(file)) {
    if (std::string problem = ShortLevelStream0Problem(streams[0].Size()); !problem.empty()) {
      Result.Warnings.push_back(std::move(problem));
    }
  }

  Result.Stage = TPackStage::Building;
  const std::unique_ptr<TMainStream> container =
      PackStreams(file, {&streams[0], &streams[1], &streams[2], &streams[3]}, Options.Pack);
  Result.NewSize = container->Size();

  if (Options.Write) {
    Result.Stage = TPackStage::Writing;
    const std::string& output = Options.Output.empty() ? Path : Options.Output;
    ReplacePackedFile(output, *container);
    Result.Written = output;
  }
  Result.Outcome = TPackOutcome::Packed;
}

} // namespace

std::unique_ptr<TMainStream>
PackStreams(const TJJ2File& File,
            const std::array<const TMainStream*, TJJ2File::StreamCount>& Streams,
            const TPackOptions& Options) {
  std::array<THeapBlock, TJJ2File::StreamCount> deflated;
  std::array<TChunkBytes, TJJ2File::StreamCount> chunks{};
  for (int i = 0; i < TJJ2File::StreamCount; ++i) {
    void* chunk = nullptr;
    DeflateBuffer(Streams[i]->Memory(), Streams[i]->Size(), chunk, chunks[i].Size, Options.Level);
    deflated[i] = THeapBlock(chunk);
    chunks[i].Data = deflated[i].Data();
    chunks[i].DeclaredSize = Streams[i]->Size();
  }
  const std::int64_t trailing = Options.StripTrailing ? 0 : TrailingSize(File);
  return Assemble(File.MainStream->Memory(), chunks, File.MainStream->Memory() + ChunksEnd(File),
                  trailing);
}

std::unique_ptr<TMainStream> PackWithStream0(const TJJ2File& File, const unsigned char* Header,
                                             const TMainStream& Stream0,
                                             const TPackOptions& Options) {
  THeapBlock deflated;
  std::array<TChunkBytes, TJJ2File::StreamCount> chunks{};
  void* chunk = nullptr;
  DeflateBuffer(Stream0.Memory(), Stream0.Size(), chunk, chunks[0].Size, Options.Level);
  deflated = THeapBlock(chunk);
  chunks[0].Data = deflated.Data();
  chunks[0].DeclaredSize = Stream0.Size();
  const std::int64_t fileSize = File.MainStream->Size();
  for (int i = 1; i < TJJ2File::StreamCount; ++i) {
    const TJJ2File::TChunk& old = File.Chunks[i];
    if (old.Offset + old.CompressedSize > fileSize) {
      throw EReadError();
    }
    chunks[i] = {File.MainStream->Memory() + old.Offset, old.CompressedSize, old.DeclaredSize};
  }
  const std::int64_t trailing = Options.StripTrailing ? 0 : TrailingSize(File);
  return Assemble(Header, chunks, File.MainStream->Memory() + ChunksEnd(File), trailing);
}

// How a packed file replaces the one before it: whole, and flushed to disk.
constexpr File::TReplaceOptions PackedFileOptions = {.InPlaceWhenNoRoom = false, .Sync = true};

void ReplacePackedFile(const std::string& Path, const TMainStream& Container) {
  ReplaceFile(ResolveOutput(Path), Container.Memory(), static_cast<std::size_t>(Container.Size()),
              PackedFileOptions, Path);
}

void AddPackedFile(File::TReplacement& Set, const std::string& Path, const TMainStream& Container) {
  CheckReplaced(Set.Add(ResolveOutput(Path), Container.Memory(),
                        static_cast<std::size_t>(Container.Size()), PackedFileOptions),
                Path);
}

TPackResult PackFile(const std::string& Path, const TPackFileOptions& Options) {
  TPackResult result;
  try {
    Pack(Path, Options, result);
    return result;
  } catch (...) {
    CurrentFailure(result.Message, result.SystemError, result.Reason);
  }
  result.Outcome = TPackOutcome::Failed;
  return result;
}
