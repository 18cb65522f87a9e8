// The central directory of a ZIP, read by this layer itself: the names as their makers wrote them
// and where each entry's data lies, which libarchive does not tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One entry of a ZIP's central directory, with the ZIP64 sizes and offset taken in.
struct TZipEntry {
  std::uint16_t Flags = 0;     // the general purpose bits: 0 encrypted, 3 data descriptor, 11 UTF-8
  std::uint8_t MadeByHost = 0; // the high byte of "version made by": 0 MS-DOS, 3 Unix, ...
  std::uint16_t Method = 0;
  std::uint32_t Crc = 0;
  std::uint64_t CompressedSize = 0;
  std::uint64_t UncompressedSize = 0;
  std::uint64_t LocalHeaderOffset = 0;
  std::string RawName; // the name's bytes as stored
  std::string Extra;   // the extra fields' bytes as stored
};

// Reads Count bytes at Offset into Buffer; false when they are not all there or reading fails.
using TReadAt = std::function<bool(std::uint64_t Offset, void* Buffer, std::size_t Count)>;

// The central directory of the ZIP of Size bytes that ReadAt reads, its entries in the order
// stored; nullopt when there is none to be found or it is not well formed: no end record within
// the last 64 kB, a ZIP64 locator or record that does not lead to one, a directory that lies
// outside the file, is larger than 64 MiB, holds fewer entries than it says or an entry whose
// fields run past it. Throws std::bad_alloc, and whatever ReadAt throws.
std::optional<std::vector<TZipEntry>> ReadZipDirectory(const TReadAt& ReadAt, std::uint64_t Size);

// The name of Entry as its maker meant it, in valid UTF-8: UTF-8 under general purpose bit 11;
// else the Info-ZIP Unicode Path extra field (0x7075, version 1) when its CRC-32 is that of the
// stored name; else by the host that made it: CP437 for MS-DOS (0), NTFS (11) and VFAT (14); for
// Unix (3), macOS (19) and every other, UTF-8 when the bytes are UTF-8, else CP437. What is not
// valid UTF-8 under the flag or in the extra field is made U+FFFD. Throws std::bad_alloc.
std::string ZipEntryName(const TZipEntry& Entry);

// Whether two entries' data overlap, as the entries of a zip bomb that share one compressed block
// do: each spans from its local header offset over the local header (30 bytes, its name and its
// extra field, as the local header itself states them) and its compressed data. A local header
// that cannot be read spans 30 bytes and the data. Throws std::bad_alloc and what ReadAt throws.
bool ZipEntriesOverlap(const std::vector<TZipEntry>& Entries, const TReadAt& ReadAt);

// The CRC-32 of ZIP (and gzip) over Size bytes at Data.
std::uint32_t ZipCrc32(const void* Data, std::size_t Size) noexcept;
