// The ZIP central directory as this layer reads it: names decoded as their makers wrote them
// (flag, Unicode Path field, made-by host), overlapping entries refused, and directories that do
// not hold together left to libarchive.
#include "archive/ZipDirectory.h"

#include "archive/ArchiveReader.h"
#include "tests/archive/ArchiveTestSupport.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ArchiveTests;

namespace {

// The bytes of Text as a Python bytes literal.
std::string PythonBytes(const std::string& Text) {
  // Each byte goes out as its unsigned decimal value and a comma, so any byte, NUL or high,
  // survives into the script: "A\x81" becomes "bytes([65,129,])", which Python takes despite the
  // trailing comma.
  std::string literal = "bytes([";
  for (const char c : Text) {
    literal += std::to_string(static_cast<unsigned char>(c)) + ",";
  }
  return literal + "])";
}

// None adds no extra field; Right adds a 0x7075 Unicode Path field whose CRC-32 matches the stored
// name; WrongCrc flips the CRC's low bit; Version2 writes version byte 2. By the cases below, only
// Right changes the name the reader gives.
enum class TUnicodeField { None, Right, WrongCrc, Version2 };

struct TNameCase {
  const char* What;
  int Host;
  bool Utf8Flag;
  // The placeholder "n100" and up is four bytes before padding, so a shorter stored name would cut
  // it and two cases could share one placeholder.
  std::string Stored; // the name's bytes in both headers, at least 4 long
  TUnicodeField Field;
  std::string Name; // what the reader must call it
};

// An open memfd that holds Bytes, at its offset 0.
File::THandle MemoryFile(const TBytes& Bytes) {
  // WriteAll returning 0 is taken as success; the reader then gets the handle as it stands after
  // the write.
  File::THandle file(memfd_create("archive", 0));
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(File::WriteAll(file, Bytes.data(), Bytes.size()), 0);
  return file;
}

// The bytes 0x80 to 0xFF, and what CP437 makes of them, as Python's own codec says.
std::string UpperHalf() {
  std::string bytes;
  for (int c = 0x80; c <= 0xFF; ++c) {
    bytes += static_cast<char>(c);
  }
  return bytes;
}

} // namespace

TEST(ZipDirectory, NamesEachMemberAsItsMakerWroteIt) {
  const std::string upperHalf = UpperHalf();
  // Python decodes the 128 bytes as CP437 and encodes the result as UTF-8, so the expected name
  // for "every upper byte" comes from Python's codec rather than from a table in the test.
  const TBytes cp437 = Python("open(sys.argv[1], 'wb').write(" + PythonBytes(upperHalf) +
                              ".decode('cp437').encode())\n");
  const std::string upperHalfInCp437(cp437.begin(), cp437.end());
  const std::vector<TNameCase> cases = {
      {"DOS, CP437", 0, false, "b\x81nus.j2l", TUnicodeField::None, "b\xC3\xBCnus.j2l"},
      {"NTFS, CP437", 11, false, "b\x81nus.j2l", TUnicodeField::None, "b\xC3\xBCnus.j2l"},
      {"VFAT, CP437", 14, false, "b\x81nus.j2l", TUnicodeField::None, "b\xC3\xBCnus.j2l"},
      {"DOS, UTF-8 bytes read as CP437", 0, false, "b\xC3\xB6nus.j2l", TUnicodeField::None,
       "b\xE2\x94\x9C\xE2\x95\xA2nus.j2l"},
      {"DOS, every upper byte", 0, false, upperHalf, TUnicodeField::None, upperHalfInCp437},
      {"Unix, UTF-8", 3, false, "b\xC3\xB6nus.j2l", TUnicodeField::None, "b\xC3\xB6nus.j2l"},
      {"Unix, not UTF-8", 3, false, "b\x81nus.j2l", TUnicodeField::None, "b\xC3\xBCnus.j2l"},
      {"macOS, UTF-8", 19, false, "\xE6\x97\xA5.j2l", TUnicodeField::None, "\xE6\x97\xA5.j2l"},
      {"another host, UTF-8", 7, false, "caf\xC3\xA9.j2l", TUnicodeField::None, "caf\xC3\xA9.j2l"},
      {"flagged under DOS", 0, true, "b\xC3\xB6nus.j2l", TUnicodeField::None, "b\xC3\xB6nus.j2l"},
      {"flagged, not UTF-8", 3, true, "b\x81nus.j2l", TUnicodeField::None, "b\xEF\xBF\xBDnus.j2l"},
      {"Unicode Path field", 0, false, "b\x81nus.j2l", TUnicodeField::Right, "\xC3\xBCnicode.j2l"},
      {"Unicode Path field, wrong CRC", 0, false, "b\x81nus.j2l", TUnicodeField::WrongCrc,
       "b\xC3\xBCnus.j2l"},
      {"Unicode Path field, version 2", 0, false, "b\x81nus.j2l", TUnicodeField::Version2,
       "b\xC3\xBCnus.j2l"},
      {"ASCII from anywhere", 0, false, "plain/a.j2l", TUnicodeField::None, "plain/a.j2l"}};
  // All cases go into one ZIP. zipfile first writes each under an ASCII placeholder name, and the
  // script then swaps the real bytes in and sets flags, since zipfile would encode a str name
  // itself.
  std::string script = "import zlib\nz = zipfile.ZipFile(sys.argv[1], 'w')\npatches = []\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TNameCase& c = cases[i];
    // The placeholder is padded with '_' to the stored name's length so that swapping it for raw
    // moves no offset and changes no length field. For "b\x81nus.j2l", 9 bytes, case 0 gets
    // "n100_____".
    std::string placeholder = "n" + std::to_string(100 + i);
    placeholder.resize(c.Stored.size(), '_');
    const char* version = c.Field == TUnicodeField::Version2 ? "2" : "1";
    const char* wrong = c.Field == TUnicodeField::WrongCrc ? " ^ 1" : "";
    script += "raw = " + PythonBytes(c.Stored) + "\ninfo = zipfile.ZipInfo('" + placeholder +
              "')\ninfo.create_system = " + std::to_string(c.Host) + "\n";
    if (c.Field != TUnicodeField::None) {
      // '<HHBI' packs the field little-endian: its ID, its data size (5 + name length: one version
      // byte, four CRC bytes and the UTF-8 name), the version, and the CRC-32 of the stored raw
      // name.
      script += "unicode = '\\u00fcnicode.j2l'.encode()\n"
                "info.extra = struct.pack('<HHBI', 0x7075, 5 + len(unicode), " +
                std::string(version) + ", zlib.crc32(raw)" + wrong + ") + unicode\n";
    }
    script += "z.writestr(info, b'member " + std::to_string(i) + "')\npatches.append((b'" +
              placeholder + "', raw, " + (c.Utf8Flag ? "True" : "False") + "))\n";
  }
  // Each placeholder must occur exactly twice, in the local and in the central header. A local
  // header's name starts 30 bytes in and its flags are at 6 and 7; a central header's name starts
  // 46 bytes in and its flags are at 8 and 9. Setting 0x08 in the high flag byte sets bit 0x800,
  // the UTF-8 flag.
  script += R"(z.close()
data = bytearray(open(sys.argv[1], 'rb').read())
for placeholder, raw, flagged in patches:
    assert data.count(placeholder) == 2
    local = data.index(placeholder)
    central = data.index(placeholder, local + 1)
    if flagged:
        data[local - 30 + 7] |= 0x08
        data[central - 46 + 9] |= 0x08
    data = data.replace(placeholder, raw)
open(sys.argv[1], 'wb').write(data)
)";
  const TBytes zip = Python(script);
  const Fixtures::TScratchDir scratch;
  Fixtures::WriteFile(scratch / "names.zip", zip);
  // The same bytes are read from memory, from a path and from a memfd handle; each reader must
  // name every member alike.
  TArchiveReader fromMemory(zip.data(), zip.size());
  TArchiveReader fromPath((scratch / "names.zip").string());
  TArchiveReader fromHandle(MemoryFile(zip));
  for (TArchiveReader* reader : {&fromMemory, &fromPath, &fromHandle}) {
    const TWalk walk = Walk(*reader);
    ASSERT_EQ(walk.Members.size(), cases.size());
    EXPECT_EQ(walk.End, "");
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].What);
      EXPECT_EQ(walk.Members[i].Member.Path, cases[i].Name);
      const std::string contents = "member " + std::to_string(i);
      EXPECT_EQ(walk.Members[i].Bytes, TBytes(contents.begin(), contents.end()));
    }
  }
}

TEST(ZipDirectory, RefusesAZipWhoseMembersOverlapAndReadsOneWhoseMembersDoNot) {
  // One deflated member, and central entries added that point into it: at its very local
  // header, or into its data.
  const std::string build = R"(
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
z.writestr('a.j2l', b'a' * 100000)
z.writestr('z.j2l', b'z' * 1000)
z.close()
data = open(sys.argv[1], 'rb').read()
start = data.index(b'PK\x01\x02')
end = data.index(b'PK\x05\x06')
first = data[start:data.index(b'PK\x01\x02', start + 4)]
entries = [data[start:end]]
compressed = struct.unpack_from('<I', first, 20)[0]
for name, shift in eval(added):
    entry = bytearray(first.replace(b'a.j2l', name))
    struct.pack_into('<I', entry, 42, struct.unpack_from('<I', entry, 42)[0] + shift)
    entries.append(bytes(entry))
directory = b''.join(entries)
count = len(entries) + 1
tail = struct.pack('<4s4H2IH', b'PK\x05\x06', 0, 0, count, count, len(directory), start, 0)
open(sys.argv[1], 'wb').write(data[:start] + directory + tail)
)";
  struct TCase {
    const char* What;
    std::string Added;
    bool Overlap;
  };
  // A shift moves an added entry's local-header offset from the first member's. With a 30-byte
  // local header and the 5-byte "a.j2l" with no extra field, data starts at 35, so 35 + compressed
  // - 1 is its last byte and 40 lies five bytes into it. The end record's count is len(entries) +
  // 1 because entries[0] already holds both original entries: with nothing added, 1 + 1 = 2.
  const std::vector<TCase> cases = {
      {"no entry added", "[]", false},
      {"two more entries at the first local header", "[(b'b.j2l', 0), (b'c.j2l', 0)]", true},
      {"an entry inside the first one's data", "[(b'b.j2l', 40)]", true},
      {"an entry at the first one's last byte", "[(b'b.j2l', 35 + compressed - 1)]", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The case's list goes in as a Python string, which the build script passes to eval.
    const TBytes zip = Python("added = \"" + c.Added + "\"\n" + build);
    // Overlap does not stop the bytes from being recognised as an archive; only opening them is
    // refused.
    EXPECT_TRUE(IsArchive(zip.data(), zip.size()));
    if (!c.Overlap) {
      // Taken; the reader does not fail at opening, whatever libarchive then makes of the members.
      const TWalk walk = Walk(zip);
      ASSERT_GE(walk.Members.size(), 2U);
      EXPECT_EQ(walk.Members[0].Bytes, TBytes(100000, 'a'));
      continue;
    }
    // The reader is made inside its own branch, so construction alone must throw, from memory and
    // from a handle alike.
    for (const bool fromFile : {false, true}) {
      try {
        if (fromFile) {
          TArchiveReader reader(MemoryFile(zip));
        } else {
          TArchiveReader reader(zip.data(), zip.size());
        }
        ADD_FAILURE() << "the overlapping members were taken";
      } catch (const EArchiveError& error) {
        EXPECT_STREQ(error.what(),
                     "its members overlap one another (overlapped components, possible zip bomb)");
      }
    }
  }
}

TEST(ZipDirectory, LeavesADirectoryThatDoesNotHoldTogetherAlone) {
  const TBytes zip = Python(R"(
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('a.j2l', b'first')
z.writestr('b.j2l', b'second')
z.close()
)");
  const auto find = [&](const std::string& Signature) {
    return static_cast<std::size_t>(
        std::search(zip.begin(), zip.end(), Signature.begin(), Signature.end()) - zip.begin());
  };
  const std::size_t end = find("PK\x05\x06");
  const std::size_t central = find(std::string("PK\x01\x02", 4));
  struct TCase {
    const char* What;
    std::size_t At; // where to put Value, as Width little-endian bytes
    std::uint32_t Value;
    std::size_t Width;
    std::size_t Keep; // the bytes kept; 0: all
    std::size_t Entries;
  };
  // "whole" writes zip[0] back over itself and keeps every byte, giving the two entries intact. In
  // the end record, +10 is the 2-byte total count, +12 the 4-byte directory size, +16 its 4-byte
  // offset and +20 the 2-byte comment length; a central entry's name length is at +28. Writing 0
  // at central spoils the 'P' of its signature. SIZE_MAX means ReadZipDirectory must return
  // nothing.
  const std::vector<TCase> cases = {
      {"whole", 0, zip[0], 1, 0, 2},
      {"more entries than the directory holds", end + 10, 3, 2, 0, SIZE_MAX},
      {"a directory past the end record", end + 16, static_cast<std::uint32_t>(end), 4, 0,
       SIZE_MAX},
      {"a directory larger than the file", end + 12, 0xFFFFFF, 4, 0, SIZE_MAX},
      {"a name running past the directory", central + 28, 0xFFFF, 2, 0, SIZE_MAX},
      {"an entry without its signature", central, 0, 1, 0, SIZE_MAX},
      {"a comment longer than the file", end + 20, 100, 2, 0, SIZE_MAX},
      {"cut in its end record", 0, zip[0], 1, zip.size() - 1, SIZE_MAX},
      {"no end record", 0, zip[0], 1, end, SIZE_MAX}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TBytes bytes = zip;
    for (std::size_t i = 0; i < c.Width; ++i) {
      bytes[c.At + i] = static_cast<unsigned char>(c.Value >> (8 * i));
    }
    if (c.Keep != 0) {
      bytes.resize(c.Keep);
    }
    // The Offset check comes first so that bytes.size() - Offset cannot wrap. With 100 bytes,
    // Offset 98 and Count 4, 2 < 4 refuses the read, as a cut or lying directory needs.
    const TReadAt readAt = [&bytes](std::uint64_t Offset, void* Into, std::size_t Count) {
      if (Offset > bytes.size() || bytes.size() - Offset < Count) {
        return false;
      }
      std::memcpy(Into, bytes.data() + Offset, Count);
      return true;
    };
    // An empty result means the directory did not hold together, and these bytes are then left to
    // libarchive.
    const auto entries = ReadZipDirectory(readAt, bytes.size());
    ASSERT_EQ(entries.has_value(), c.Entries != SIZE_MAX);
    if (entries) {
      ASSERT_EQ(entries->size(), c.Entries);
      EXPECT_EQ((*entries)[1].RawName, "b.j2l");
      EXPECT_EQ((*entries)[1].UncompressedSize, 6U);
      EXPECT_FALSE(ZipEntriesOverlap(*entries, readAt));
    }
  }
}

TEST(ZipCrc32, IsTheCrcOfZipAndGzip) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"", 0}, {"a", 0xE8B7BE43U}, {"123456789", 0xCBF43926U}};
  for (const auto& [text, crc] : cases) {
    EXPECT_EQ(ZipCrc32(text.data(), text.size()), crc) << text;
  }
}
