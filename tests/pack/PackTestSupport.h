// Helpers of the pack tests: JJ2 files with every header field filled in and bytes after their
// chunks, a check of a packed container that reads it with zlib alone, and the listing of a folder
// to show that nothing was left behind.
#pragma once

#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace PackTests {

using Fixtures::TBytes;

// A level or tileset as an editor saves it. The header fields go where the game reads them; the
// fields a pack writes anew (file size, CRC, size table) hold whatever the case says.
struct TJJ2Fixture {
  std::string Magic = "LEVL";
  std::uint16_t Version = 0x202;
  std::string Title = "Castle";
  std::uint32_t PasswordOrSignature = 0xBEBA00; // a level's hash (3 bytes) or a tileset's 4
  bool Hidden = false;                          // levels only
  std::vector<TBytes> Streams = {{}, {}, {}, {}};
  TBytes Trailing = {};       // the bytes after the fourth chunk
  int ChunkLevel = 6;         // zlib level of the chunks
  std::size_t ChunkSlack = 0; // bytes of the chunk after its zlib stream, in every chunk
  bool TrueSizeAndCrc = true; // false: stale values at 222 and 226
};

TBytes Build(const TJJ2Fixture& Fixture);

// The bytes 0 to 221 of a file: what a pack keeps.
TBytes KeptHeader(const TBytes& File);

// The bytes after the fourth chunk by the file's size table.
TBytes TrailingBytes(const TBytes& File);

// Checks Packed as a JJ2 container, reading it with zlib directly: bytes 0 to 221 are Header, the
// file size at 222 and the CRC-32 at 226 are true, the size table gives each chunk's length and
// each stream's length, each chunk is exactly one zlib stream that inflates to Streams[i], and
// Trailing follows the fourth chunk up to the end.
::testing::AssertionResult IsContainer(const TBytes& Packed, const TBytes& Header,
                                       const std::vector<TBytes>& Streams, const TBytes& Trailing);

// The four streams the engine unpacks from File, written to a file of its own under Scratch.
std::vector<TBytes> EngineStreams(const TBytes& File, const std::filesystem::path& Scratch);

// The names in Folder, for showing that a pack left no file behind.
std::set<std::string> Listing(const std::filesystem::path& Folder);

// The stream file Index of File: File followed by ".data" and Index.
std::string StreamFile(const std::string& File, int Index);

// Writes Streams as File's stream files.
void WriteStreamFiles(const std::string& File, const std::vector<TBytes>& Streams);

// A small tmpfs mounted on a fresh folder while the object lives, of Bytes bytes and, when Files
// is not 0, room for that many files and folders (its own root among them). Mounting needs root
// (or the right capability); IsMounted is false when it was refused, and the test then skips.
class TSmallMount {
public:
  explicit TSmallMount(std::size_t Bytes, std::size_t Files = 0);
  TSmallMount(const TSmallMount&) = delete;
  TSmallMount& operator=(const TSmallMount&) = delete;
  ~TSmallMount();

  bool IsMounted() const { return FMounted; }
  const std::filesystem::path& Path() const { return FPath; }
  std::string Refusal() const { return FRefusal; }
  // Mounts it again read-only; false when that was refused.
  bool MakeReadOnly();

private:
  Fixtures::TScratchDir FParent;
  std::filesystem::path FPath;
  bool FMounted = false;
  std::string FRefusal;
};

// Fills the file system that holds Folder until no byte more fits.
void FillUp(const std::filesystem::path& Folder);

// Makes empty files in Folder until its file system takes no new file.
void UseUpFileSlots(const std::filesystem::path& Folder);

} // namespace PackTests
