// Fuzz target over the whole parse of a level or tileset: the bytes become a loaded MainStream and
// go through TJJ2File's ParseHeader, the path OpenFile takes once the file is read. Nothing is
// written to disk. Every outcome is checked against what the file's bytes call for.
#include "fuzz/FuzzSupport.h"
#include "inflate/ZLibEx.h"
#include "jj2/JJ2File.h"
#include "jj2/JJ2Report.h"
#include "jj2/TilesetSheet.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace {

using FuzzSupport::Check;
using FuzzSupport::TReference;

// A TJJ2File loaded from memory instead of from a file.
class TMemoryJJ2File : public TJJ2File {
public:
  bool Parse(const std::uint8_t* Data, std::size_t Size) {
    MainStream = std::make_unique<TMainStream>();
    MainStream->Write(Data, static_cast<std::int32_t>(Size));
    MainStream->Seek(0);
    return ParseHeader();
  }
};

std::int32_t Int32At(const std::uint8_t* Data, std::size_t At) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = value << 8 | Data[At + static_cast<std::size_t>(i)];
  }
  return static_cast<std::int32_t>(value);
}

// What a parse of these bytes must give, worked out from the bytes alone.
struct TLayout {
  bool KnownMagic = false;
  std::array<std::int32_t, 4> CompressedSizes{};
  std::array<std::int64_t, 4> Offsets{};
};

TLayout LayoutOf(const std::uint8_t* Data, std::size_t Size) {
  TLayout layout;
  if (Size >= 184) {
    layout.KnownMagic =
        std::memcmp(Data + 180, "LEVL", 4) == 0 || std::memcmp(Data + 180, "TILE", 4) == 0;
  }
  if (Size >= 262) {
    std::int64_t offset = 262;
    for (std::size_t i = 0; i < 4; ++i) {
      layout.CompressedSizes[i] = Int32At(Data, 230 + 8 * i);
      layout.Offsets[i] = offset;
      offset += layout.CompressedSizes[i];
    }
  }
  return layout;
}

// The bytes of chunk Index that the file holds, and whether the chunk reaches past its end.
struct TChunkBytes {
  const std::uint8_t* Data = nullptr;
  std::size_t Size = 0;
  bool PastTheEnd = false;
};

TChunkBytes ChunkBytes(const std::uint8_t* Data, std::size_t Size, const TLayout& Layout,
                       std::size_t Index) {
  const std::int64_t compressedSize = Layout.CompressedSizes[Index];
  const auto size = static_cast<std::int64_t>(Size);
  const std::int64_t start = std::min(Layout.Offsets[Index], size);
  const std::int64_t present = std::min(compressedSize, size - start);
  return {Data + start, static_cast<std::size_t>(present), present < compressedSize};
}

// Inflates chunk Index the independent way: the bytes of it that are there, and nothing else.
TReference ReferenceChunk(const std::uint8_t* Data, std::size_t Size, const TLayout& Layout,
                          std::size_t Index) {
  const TChunkBytes chunk = ChunkBytes(Data, Size, Layout, Index);
  return FuzzSupport::ReferenceInflate(chunk.Data, chunk.Size, FuzzSupport::AllocationCap);
}

bool SameBytes(const TMainStream& Stream, std::span<const unsigned char> Bytes) {
  return static_cast<std::size_t>(Stream.Size()) == Bytes.size() &&
         (Bytes.empty() || std::memcmp(Stream.Memory(), Bytes.data(), Bytes.size()) == 0);
}

// After a failure inside chunk k: streams 0 to k - 1 are full, k is empty, the rest do not exist.
// Returns k.
std::size_t FailedChunk(const TMemoryJJ2File& File) {
  Check(File.Streams.size() == 4, "a failed chunk leaves four entries");
  std::size_t made = 0;
  while (made < 4 && File.Streams[made]) {
    ++made;
  }
  Check(made >= 1, "the failing chunk has its stream");
  for (std::size_t i = made; i < 4; ++i) {
    Check(!File.Streams[i], "no stream after the failing chunk");
  }
  Check(File.Streams[made - 1]->Size() == 0, "the failing chunk's stream stays empty");
  return made - 1;
}

// The streams before the failing one hold exactly their chunks' data.
void CheckEarlierStreams(const std::uint8_t* Data, std::size_t Size, const TLayout& Layout,
                         const TMemoryJJ2File& File, std::size_t Failed) {
  for (std::size_t i = 0; i < Failed; ++i) {
    const TReference reference = ReferenceChunk(Data, Size, Layout, i);
    Check(reference.Outcome == TReference::TOutcome::Inflated,
          "an earlier stream inflated the independent way too");
    Check(SameBytes(*File.Streams[i], reference.Bytes), "an earlier stream holds its chunk's data");
  }
}

std::uint32_t UInt32At(const std::uint8_t* Data, std::size_t At) {
  return static_cast<std::uint32_t>(Int32At(Data, At));
}

// The report and the check of a file whose size table was read: every figure is what the bytes
// say, every text lies within its field, and the check finds a problem exactly when a figure of
// the header does not tell the truth, a chunk did not inflate whole or a level's security value is
// one that neither level editor opens. FailedStream is -1 when every chunk inflated.
void CheckReport(const std::uint8_t* Data, std::size_t Size, const TLayout& Layout,
                 const TMemoryJJ2File& File, const std::string& Failure, int FailedStream) {
  const TJJ2Report report = DescribeJJ2File(File, Failure, FailedStream);
  const auto size = static_cast<std::int64_t>(Size);
  const std::int64_t end = Layout.Offsets[3] + Layout.CompressedSizes[3];
  Check(report.FileSize == size, "the report gives the file's size");
  Check(report.HeaderFileSize == UInt32At(Data, 222), "the report gives the header's size");
  Check(report.HeaderCrc == UInt32At(Data, 226), "the report gives the header's CRC-32");
  Check(report.Crc ==
            static_cast<std::uint32_t>(crc32(0, Data + 262, static_cast<uInt>(Size - 262))),
        "the report's CRC-32 covers every byte from 262 on");
  Check(report.ChunksEnd == end, "the chunks end where the size table says");
  Check(report.TrailingSize == std::max<std::int64_t>(size - end, 0), "the trailing bytes");
  Check(report.Title.size() <= 32, "the title stays within its field");
  if (report.Level) {
    for (const auto* text : {&report.Level->Name, &report.Level->Music, &report.Level->Tileset}) {
      Check(!*text || (*text)->size() <= 32, "a level's text stays within its field");
    }
  }
  bool truthful = FailedStream < 0 && Failure.empty() &&
                  report.HeaderFileSize == static_cast<std::uint64_t>(size) &&
                  report.HeaderCrc == report.Crc && end <= size;
  if (truthful && report.Kind == TJJ2Kind::Tileset) {
    truthful = TilesetProblems(File).empty();
  }
  if (report.Level && File.Streams[0] && File.Streams[0]->Size() >= 8) {
    // The security value, Security1 at 2 the high half and Security2 at 6 the low: a level that
    // neither editor opens is a problem too.
    const unsigned char* stream0 = File.Streams[0]->Memory();
    const std::uint32_t security = static_cast<std::uint32_t>(stream0[2] | stream0[3] << 8) << 16 |
                                   static_cast<std::uint32_t>(stream0[6] | stream0[7] << 8);
    Check(report.Level->Security == security, "the report gives the security value");
    truthful = truthful && (security == 0 || security == 0xBA00BE00 || security == 0xBACABEEF);
  } else if (report.Level) {
    Check(!report.Level->Security, "no security value where stream 0 ends before it");
  }
  for (std::size_t i = 0; i < 4 && truthful; ++i) {
    truthful =
        File.Chunks[i].StreamEnded && File.Chunks[i].InflatedSize == File.Chunks[i].DeclaredSize;
  }
  Check(report.Problems.empty() == truthful,
        "a problem exactly when the header does not tell the truth");
  Check(!Windows1252ToUtf8(report.Title).empty() || report.Title.empty(), "the title converts");
}

// The sheet of a file that parsed as a tileset: drawn from its streams alone (the sanitizers watch
// every read), as large as its capped tile count calls for, each tile that was drawn showing the
// palette colours of its image's corner pixels, and with the problems the check lists.
void CheckTilesetSheet(const TMemoryJJ2File& File) {
  if (!IsTileset(File)) {
    return;
  }
  const TTilesetSheet sheet = DrawTilesetSheet(File);
  Check(sheet.Width == 320, "a sheet is 320 pixels wide");
  Check(sheet.MaximumTiles == 1024 || sheet.MaximumTiles == 4096, "a known layout");
  Check(sheet.TilesInSheet == std::clamp(sheet.TileCount, 0, sheet.MaximumTiles),
        "room for the tile count, capped");
  Check(sheet.Height == 32 * std::max(1, (sheet.TilesInSheet + 9) / 10), "rows for those tiles");
  Check(sheet.Rgba.size() == std::size_t{320} * static_cast<std::size_t>(sheet.Height) * 4,
        "four bytes a pixel");
  Check(sheet.TilesDrawn <= sheet.TilesInSheet, "no more tiles drawn than there is room for");
  Check(sheet.TilesDrawn == sheet.TilesInSheet || !sheet.Problems.empty(),
        "a tile left out is a problem");
  Check(TilesetProblems(File) == sheet.Problems, "the check lists the problems of the drawing");

  const TMainStream& stream0 = *File.Streams[0];
  const TMainStream& stream1 = *File.Streams[1];
  const std::int64_t offsetsAt = TilesetLayout::ImageOffsetsAt(sheet.MaximumTiles);
  std::int32_t drawn = 0;
  for (std::int32_t tile = 0; tile < sheet.TilesInSheet; ++tile) {
    const std::int64_t entry = offsetsAt + 4 * std::int64_t{tile};
    if (entry + 4 > stream0.Size()) {
      break;
    }
    const std::int64_t offset = Int32At(stream0.Memory(), static_cast<std::size_t>(entry));
    if (offset < 0 || offset + 1024 > stream1.Size()) {
      continue;
    }
    ++drawn;
    const std::size_t left = static_cast<std::size_t>(tile % 10) * 32;
    const std::size_t top = static_cast<std::size_t>(tile / 10) * 32;
    for (const std::size_t corner : {std::size_t{0}, std::size_t{1023}}) {
      const unsigned char index = stream1.Memory()[offset + static_cast<std::int64_t>(corner)];
      const unsigned char* pixel =
          &sheet.Rgba[((top + corner / 32) * 320 + left + corner % 32) * 4];
      const unsigned char* colour = stream0.Memory() + 4 * std::size_t{index};
      const bool right = index == 0
                             ? pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0 && pixel[3] == 0
                             : std::memcmp(pixel, colour, 3) == 0 && pixel[3] == 255;
      Check(right, "a drawn tile shows its image in the palette's colours");
    }
  }
  Check(drawn == sheet.TilesDrawn, "every tile whose image is there is drawn");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSupport::CapAllocations();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size > static_cast<std::size_t>(INT32_MAX)) {
    return -1;
  }
  FuzzSupport::WatchAddressSpace();
  const TLayout layout = LayoutOf(Data, Size);
  TMemoryJJ2File file;

  try {
    const bool parsed = file.Parse(Data, Size);
    if (!parsed) {
      Check(Size >= 184 && !layout.KnownMagic, "false only for an unknown magic");
      Check(file.Streams.empty(), "an unknown magic takes no streams");
      Check(file.MainStream->Position() == 184, "an unknown magic stops behind it");
      return 0;
    }
    Check(layout.KnownMagic && Size >= 262, "true only for a known magic and a whole size table");
    Check(file.Streams.size() == 4, "four streams");
    std::int64_t end = 262;
    for (std::size_t i = 0; i < 4; ++i) {
      Check(layout.CompressedSizes[i] >= 0, "a negative size is refused");
      end += layout.CompressedSizes[i];
      Check(file.Streams[i] != nullptr && file.Streams[i]->Position() == 0, "each stream at 0");
      const TReference reference = ReferenceChunk(Data, Size, layout, i);
      Check(reference.Outcome == TReference::TOutcome::Inflated,
            "a stream the engine inflated inflates the independent way too");
      Check(SameBytes(*file.Streams[i], reference.Bytes), "each stream holds its chunk's data");
      Check(reference.Ended || !ChunkBytes(Data, Size, layout, i).PastTheEnd,
            "a chunk past the end inflates only when its stream ends within the file");
      Check(file.Chunks[i].StreamEnded == reference.Ended, "the stream ends where zlib says");
    }
    Check(file.MainStream->Position() ==
              std::min<std::int64_t>(end, static_cast<std::int64_t>(Size)),
          "the main stream stands behind the last chunk");
    CheckReport(Data, Size, layout, file, {}, -1);
    CheckTilesetSheet(file);
  } catch (const EReadError& error) {
    if (file.Streams.empty()) {
      Check(Size < 184 || (layout.KnownMagic && Size < 262),
            "a read error before the chunks only for a short header");
    } else {
      const std::size_t failed = FailedChunk(file);
      const TReference reference = ReferenceChunk(Data, Size, layout, failed);
      Check(ChunkBytes(Data, Size, layout, failed).PastTheEnd && error.Reason == ChunkPastEndReason,
            "a read error in a chunk only for one that reaches past the end");
      Check(reference.Outcome == TReference::TOutcome::Inflated && !reference.Ended,
            "a read error only for a stream the end of the file cuts off");
      CheckEarlierStreams(Data, Size, layout, file, failed);
      CheckReport(Data, Size, layout, file, error.Message(), static_cast<int>(failed));
    }
  } catch (const EJJ2SizeTableError&) {
    Check(Size >= 262 && layout.KnownMagic, "a size table error needs a size table");
    Check(std::any_of(layout.CompressedSizes.begin(), layout.CompressedSizes.end(),
                      [](std::int32_t Value) { return Value < 0; }),
          "a size table error only for a negative size");
    Check(file.Streams.empty(), "a corrupt size table takes no streams");
  } catch (const EZDecompressionError& error) {
    const std::size_t failed = FailedChunk(file);
    const TReference reference = ReferenceChunk(Data, Size, layout, failed);
    Check(reference.Outcome == TReference::TOutcome::Failed,
          "a chunk the engine refused is refused the independent way too");
    Check(error.ErrorCode == reference.Code, "the engine reports zlib's own verdict");
    CheckEarlierStreams(Data, Size, layout, file, failed);
    CheckReport(Data, Size, layout, file, error.Message(), static_cast<int>(failed));
  } catch (const EOutOfMemory&) {
    const std::size_t failed = FailedChunk(file);
    const TReference reference = ReferenceChunk(Data, Size, layout, failed);
    const std::int64_t growthStep = FuzzSupport::GrowthStep(
        static_cast<std::int64_t>(ChunkBytes(Data, Size, layout, failed).Size));
    const auto cap = static_cast<std::int64_t>(FuzzSupport::AllocationCap);
    Check(reference.Outcome == TReference::TOutcome::TooLarge ||
              static_cast<std::int64_t>(reference.Bytes.size()) + 2 * growthStep > cap,
          "out of memory only for a chunk that needs more than the cap");
    CheckEarlierStreams(Data, Size, layout, file, failed);
    CheckReport(Data, Size, layout, file, "Out of memory", static_cast<int>(failed));
  }
  // Any other exception (a range error, a standard library error) escapes and ends the run: no
  // input of at most 2 GiB can call for one under the cap.
  return 0;
}
