// Reading a ZIP's central directory: its end records, its entries and their names, bounded by the
// bytes there are.
#include "archive/ZipDirectory.h"

#include "base/Utf8.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::uint32_t EndSignature = 0x06054B50;
constexpr std::uint32_t Zip64EndSignature = 0x06064B50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t CentralSignature = 0x02014B50;
constexpr std::uint32_t LocalSignature = 0x04034B50;

constexpr std::size_t EndSize = 22;
constexpr std::size_t Zip64EndSize = 56;
constexpr std::size_t Zip64LocatorSize = 20;
constexpr std::size_t CentralSize = 46;
constexpr std::size_t LocalSize = 30;
constexpr std::size_t MaxComment = 0xFFFF;
constexpr std::uint64_t MaxDirectory = std::uint64_t{64} << 20;

constexpr std::uint16_t Zip64ExtraId = 0x0001;
constexpr std::uint16_t UnicodePathId = 0x7075;
constexpr std::uint16_t Utf8Flag = 1U << 11;

std::uint64_t Little(const unsigned char* At, std::size_t Count) {
  std::uint64_t value = 0;
  for (std::size_t i = Count; i > 0; --i) {
    value = (value << 8) | At[i - 1];
  }
  return value;
}

// The byte string Bytes read from At on, each read checked against its end.
class TCursor {
public:
  TCursor(const unsigned char* Data, std::size_t Size) : FData(Data), FSize(Size) {}

  bool Has(std::size_t Count) const { return FSize - FAt >= Count; }
  std::uint64_t Take(std::size_t Count) {
    const std::uint64_t value = Little(FData + FAt, Count);
    FAt += Count;
    return value;
  }
  std::string TakeBytes(std::size_t Count) {
    std::string bytes(reinterpret_cast<const char*>(FData + FAt), Count);
    FAt += Count;
    return bytes;
  }
  void Skip(std::size_t Count) { FAt += Count; }

private:
  const unsigned char* FData;
  std::size_t FSize;
  std::size_t FAt = 0;
};

// Where the directory lies and how many entries it says it has.
struct TDirectoryPlace {
  std::uint64_t Offset = 0;
  std::uint64_t Size = 0;
  std::uint64_t Entries = 0;
};

// The ZIP64 end record that the locator at LocatorAt leads to, taken into Place; false when it
// does not lead to one.
bool ReadZip64End(const TReadAt& ReadAt, std::uint64_t LocatorAt, TDirectoryPlace& Place) {
  std::array<unsigned char, Zip64LocatorSize> locator{};
  if (!ReadAt(LocatorAt, locator.data(), locator.size()) ||
      Little(locator.data(), 4) != Zip64LocatorSignature) {
    return false;
  }
  const std::uint64_t recordAt = Little(locator.data() + 8, 8);
  std::array<unsigned char, Zip64EndSize> record{};
  if (recordAt > LocatorAt || LocatorAt - recordAt < Zip64EndSize ||
      !ReadAt(recordAt, record.data(), record.size()) ||
      Little(record.data(), 4) != Zip64EndSignature) {
    return false;
  }
  Place.Entries = Little(record.data() + 32, 8);
  Place.Size = Little(record.data() + 40, 8);
  Place.Offset = Little(record.data() + 48, 8);
  return Place.Offset <= recordAt && Place.Size <= recordAt - Place.Offset;
}

// Where the directory lies, from the last end record that the file's tail holds.
std::optional<TDirectoryPlace> FindDirectory(const TReadAt& ReadAt, std::uint64_t Size) {
  if (Size < EndSize) {
    return std::nullopt;
  }
  const std::size_t tailSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(Size, EndSize + MaxComment));
  const std::uint64_t tailAt = Size - tailSize;
  std::vector<unsigned char> tail(tailSize);
  if (!ReadAt(tailAt, tail.data(), tail.size())) {
    return std::nullopt;
  }
  for (std::size_t at = tailSize - EndSize + 1; at-- > 0;) {
    const unsigned char* end = tail.data() + at;
    if (Little(end, 4) != EndSignature || at + EndSize + Little(end + 20, 2) > tailSize) {
      continue;
    }
    TDirectoryPlace place;
    place.Entries = Little(end + 10, 2);
    place.Size = Little(end + 12, 4);
    place.Offset = Little(end + 16, 4);
    const std::uint64_t endAt = tailAt + at;
    if (endAt >= Zip64LocatorSize && ReadZip64End(ReadAt, endAt - Zip64LocatorSize, place)) {
      return place;
    }
    if (place.Offset > endAt || place.Size > endAt - place.Offset) {
      return std::nullopt;
    }
    return place;
  }
  return std::nullopt;
}

// Takes the ZIP64 extra field's values into Entry, for the fields whose 32-bit value says so.
bool TakeZip64(TZipEntry& Entry, bool Uncompressed, bool Compressed, bool Offset) {
  const auto* data = reinterpret_cast<const unsigned char*>(Entry.Extra.data());
  TCursor fields(data, Entry.Extra.size());
  while (fields.Has(4)) {
    const auto id = static_cast<std::uint16_t>(fields.Take(2));
    const auto length = static_cast<std::size_t>(fields.Take(2));
    if (!fields.Has(length)) {
      return false;
    }
    if (id != Zip64ExtraId) {
      fields.Skip(length);
      continue;
    }
    std::string value = fields.TakeBytes(length);
    TCursor field(reinterpret_cast<const unsigned char*>(value.data()), value.size());
    for (const auto& [wanted, into] : {std::pair{Uncompressed, &Entry.UncompressedSize},
                                       std::pair{Compressed, &Entry.CompressedSize},
                                       std::pair{Offset, &Entry.LocalHeaderOffset}}) {
      if (wanted) {
        if (!field.Has(8)) {
          return false;
        }
        *into = field.Take(8);
      }
    }
    return true;
  }
  return !Uncompressed && !Compressed && !Offset;
}

void AppendUtf8(std::string& Text, std::uint32_t CodePoint) {
  if (CodePoint < 0x80) {
    Text += static_cast<char>(CodePoint);
  } else if (CodePoint < 0x800) {
    Text += static_cast<char>(0xC0 | (CodePoint >> 6));
    Text += static_cast<char>(0x80 | (CodePoint & 0x3F));
  } else {
    Text += static_cast<char>(0xE0 | (CodePoint >> 12));
    Text += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
    Text += static_cast<char>(0x80 | (CodePoint & 0x3F));
  }
}

// The characters of CP437's upper half, the code page of the DOS and Windows tools that leave the
// UTF-8 flag out; its lower half is ASCII.
constexpr std::array<std::uint16_t, 128> Cp437Upper = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::string FromCp437(const std::string& Bytes) {
  std::string text;
  for (const char byte : Bytes) {
    const auto code = static_cast<unsigned char>(byte);
    AppendUtf8(text, code < 0x80 ? code : Cp437Upper[code - 0x80]);
  }
  return text;
}

bool IsUtf8(const std::string& Bytes) {
  for (std::size_t at = 0; at < Bytes.size();) {
    const std::size_t length = Utf8SequenceLength(Bytes, at);
    if (length == 0) {
      return false;
    }
    at += length;
  }
  return true;
}

// The name in Entry's Unicode Path extra field, when it has one for the name stored.
std::optional<std::string> UnicodePath(const TZipEntry& Entry) {
  TCursor fields(reinterpret_cast<const unsigned char*>(Entry.Extra.data()), Entry.Extra.size());
  while (fields.Has(4)) {
    const auto id = static_cast<std::uint16_t>(fields.Take(2));
    const auto length = static_cast<std::size_t>(fields.Take(2));
    if (!fields.Has(length)) {
      return std::nullopt;
    }
    if (id != UnicodePathId || length < 5) {
      fields.Skip(length);
      continue;
    }
    const std::uint64_t version = fields.Take(1);
    const std::uint64_t crc = fields.Take(4);
    std::string name = fields.TakeBytes(length - 5);
    if (version == 1 && crc == ZipCrc32(Entry.RawName.data(), Entry.RawName.size())) {
      return name;
    }
  }
  return std::nullopt;
}

} // namespace

std::optional<std::vector<TZipEntry>> ReadZipDirectory(const TReadAt& ReadAt, std::uint64_t Size) {
  const std::optional<TDirectoryPlace> place = FindDirectory(ReadAt, Size);
  if (!place || place->Size > MaxDirectory || place->Entries > place->Size / CentralSize) {
    return std::nullopt;
  }
  std::vector<unsigned char> directory(static_cast<std::size_t>(place->Size));
  if (!directory.empty() && !ReadAt(place->Offset, directory.data(), directory.size())) {
    return std::nullopt;
  }
  std::vector<TZipEntry> entries;
  entries.reserve(static_cast<std::size_t>(place->Entries));
  TCursor cursor(directory.data(), directory.size());
  for (std::uint64_t i = 0; i < place->Entries; ++i) {
    if (!cursor.Has(CentralSize) || cursor.Take(4) != CentralSignature) {
      return std::nullopt;
    }
    TZipEntry entry;
    cursor.Skip(1);
    entry.MadeByHost = static_cast<std::uint8_t>(cursor.Take(1));
    cursor.Skip(2);
    entry.Flags = static_cast<std::uint16_t>(cursor.Take(2));
    entry.Method = static_cast<std::uint16_t>(cursor.Take(2));
    cursor.Skip(4);
    entry.Crc = static_cast<std::uint32_t>(cursor.Take(4));
    entry.CompressedSize = cursor.Take(4);
    entry.UncompressedSize = cursor.Take(4);
    const auto nameLength = static_cast<std::size_t>(cursor.Take(2));
    const auto extraLength = static_cast<std::size_t>(cursor.Take(2));
    const auto commentLength = static_cast<std::size_t>(cursor.Take(2));
    cursor.Skip(8);
    entry.LocalHeaderOffset = cursor.Take(4);
    if (!cursor.Has(nameLength + extraLength + commentLength)) {
      return std::nullopt;
    }
    entry.RawName = cursor.TakeBytes(nameLength);
    entry.Extra = cursor.TakeBytes(extraLength);
    cursor.Skip(commentLength);
    constexpr std::uint64_t Escape = 0xFFFFFFFF;
    if (!TakeZip64(entry, entry.UncompressedSize == Escape, entry.CompressedSize == Escape,
                   entry.LocalHeaderOffset == Escape)) {
      return std::nullopt;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string ZipEntryName(const TZipEntry& Entry) {
  if ((Entry.Flags & Utf8Flag) != 0) {
    return ValidUtf8(Entry.RawName);
  }
  if (const std::optional<std::string> unicode = UnicodePath(Entry)) {
    return ValidUtf8(*unicode);
  }
  constexpr std::uint8_t MsDos = 0, Ntfs = 11, Vfat = 14;
  const bool dos =
      Entry.MadeByHost == MsDos || Entry.MadeByHost == Ntfs || Entry.MadeByHost == Vfat;
  return !dos && IsUtf8(Entry.RawName) ? Entry.RawName : FromCp437(Entry.RawName);
}

bool ZipEntriesOverlap(const std::vector<TZipEntry>& Entries, const TReadAt& ReadAt) {
  struct TSpan {
    std::uint64_t Start;
    std::uint64_t End; // may lie past the file: what counts is that it reaches the next
  };
  std::vector<TSpan> spans;
  spans.reserve(Entries.size());
  for (const TZipEntry& entry : Entries) {
    std::uint64_t header = LocalSize;
    std::array<unsigned char, LocalSize> local{};
    if (ReadAt(entry.LocalHeaderOffset, local.data(), local.size()) &&
        Little(local.data(), 4) == LocalSignature) {
      header += Little(local.data() + 26, 2) + Little(local.data() + 28, 2);
    }
    // Both terms are below 2^64 - 2^17 for any offset a file can have; a larger one is no file's,
    // and the sum saturates so that it overlaps whatever follows.
    const std::uint64_t start = entry.LocalHeaderOffset;
    std::uint64_t end = start + header;
    end = end < start || end + entry.CompressedSize < end ? UINT64_MAX : end + entry.CompressedSize;
    spans.push_back({start, end});
  }
  std::sort(spans.begin(), spans.end(),
            [](const TSpan& A, const TSpan& B) { return A.Start < B.Start; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].Start < spans[i - 1].End) {
      return true;
    }
  }
  return false;
}

namespace {

constexpr std::array<std::uint32_t, 256> CrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    }
    table[n] = c;
  }
  return table;
}();

} // namespace

std::uint32_t ZipCrc32(const void* Data, std::size_t Size) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(Data);
  std::uint32_t crc = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < Size; ++i) {
    crc = CrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFU;
}
