// The reader of archives: members in archive order with their names, kinds and sizes, their bytes
// read once, and every way a member or an archive can fail, each with the other members still
// read where the archive allows.
#include "archive/ArchiveReader.h"
#include "archive/ZipDirectory.h"

#include "tests/archive/ArchiveTestSupport.h"
#include "tests/support/Child.h"
#include "tests/support/Fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace ArchiveTests;

namespace {

// Concatenates Piece Times times; a Times of 0 gives an empty result.
TBytes Repeat(const std::string& Piece, std::size_t Times) {
  TBytes bytes;
  for (std::size_t i = 0; i < Times; ++i) {
    bytes.insert(bytes.end(), Piece.begin(), Piece.end());
  }
  return bytes;
}

// The member paths in the order the walk met them.
std::vector<std::string> Paths(const TWalk& Walk) {
  std::vector<std::string> paths;
  for (const TFound& found : Walk.Members) {
    paths.push_back(found.Member.Path);
  }
  return paths;
}

// A ZIP with folders, a deflated and a stored member below them, and a file at the top.
const char* const NestedZip = R"(
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('levels/', b'')
z.writestr('levels/a/', b'')
z.writestr('levels/a/castle1.j2l', b'castle ' * 500, compress_type=zipfile.ZIP_DEFLATED)
z.writestr('levels/tiles.j2t', b'tiles ' * 30, compress_type=zipfile.ZIP_STORED)
z.writestr('readme.txt', b'hello')
z.close()
)";

} // namespace

// The same bytes are read once from memory and once through a path, and the two walks must give
// the same result.
TEST(ArchiveReader, ReadsNestedMembersInArchiveOrderFromAFileAndFromMemory) {
  const TBytes zip = Python(NestedZip);
  const Fixtures::TScratchDir scratch;
  Fixtures::WriteFile(scratch / "pack.zip", zip);
  TArchiveReader fromFile((scratch / "pack.zip").string());
  for (const TWalk& walk : {Walk(zip), Walk(fromFile)}) {
    // The folders come back without the trailing slash they have in the ZIP.
    ASSERT_EQ(Paths(walk), (std::vector<std::string>{"levels", "levels/a", "levels/a/castle1.j2l",
                                                     "levels/tiles.j2t", "readme.txt"}));
    EXPECT_EQ(walk.End, "");
    const auto& m = walk.Members;
    EXPECT_EQ(m[0].Member.Kind, TMemberKind::Folder);
    EXPECT_EQ(m[1].Member.Kind, TMemberKind::Folder);
    // A folder has no bytes, so reading one gives this failure rather than an empty result.
    EXPECT_EQ(m[0].Failure, "it is a folder, not a file");
    EXPECT_EQ(m[2].Member.Kind, TMemberKind::File);
    // "castle " is 7 bytes, and 7 × 500 = 3500.
    EXPECT_EQ(m[2].Member.ClaimedSize, 3500);
    EXPECT_FALSE(m[2].Member.Encrypted);
    EXPECT_EQ(m[2].Bytes, Repeat("castle ", 500));
    EXPECT_EQ(m[2].Failure, "");
    EXPECT_EQ(m[3].Bytes, Repeat("tiles ", 30));
    EXPECT_EQ(m[4].Bytes, Repeat("hello", 1));
  }
}

TEST(ArchiveReader, ReadsAMemberOnceAndOnlyWhenOneIsAtHand) {
  const TBytes zip = Python(NestedZip);
  TArchiveReader reader(zip.data(), zip.size());
  // No member is at hand before the first NextMember.
  EXPECT_THROW(reader.ReadMember(), EArchiveError);
  TArchiveMember member;
  // Skips the two folders to reach castle1.j2l, the first File member.
  while (reader.NextMember(member) && member.Kind != TMemberKind::File) {
  }
  EXPECT_EQ(reader.ReadMember().Size, 3500);
  try {
    reader.ReadMember();
    ADD_FAILURE() << "a second read went through";
  } catch (const EMemberError& error) {
    EXPECT_EQ(error.Member, "levels/a/castle1.j2l");
    EXPECT_STREQ(error.what(), "its contents were read already");
  }
  // The next member is still there after the refusal.
  ASSERT_TRUE(reader.NextMember(member));
  EXPECT_EQ(member.Path, "levels/tiles.j2t");
  // "tiles " is 6 bytes, and 6 × 30 = 180.
  EXPECT_EQ(reader.ReadMember().Size, 180);
  ASSERT_TRUE(reader.NextMember(member));
  // Once the members run out, NextMember returns false and leaves member as the last one,
  // readme.txt.
  ASSERT_FALSE(reader.NextMember(member));
  EXPECT_EQ(member.Path, "readme.txt");
  EXPECT_FALSE(reader.NextMember(member));
  // After the end, no member is at hand again.
  EXPECT_THROW(reader.ReadMember(), EArchiveError);
}

TEST(ArchiveReader, NamesAZipMemberInCp437WithoutTheUtf8FlagAndInUtf8WithIt) {
  // The CP437 names are written as ASCII with a placeholder and patched afterwards, so that
  // zipfile leaves the flag off; the byte 0x82 is é in CP437 and 0x81 ü.
  TBytes zip = Python(R"(
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('caf#.j2l', b'a')
z.writestr('caf\u00e9.j2l', b'b')
z.writestr('Gr#n\\Castle.j2l', b'c')
z.writestr('levels\\a\\b.j2l', b'd')
z.writestr('old\\', b'')
z.writestr('\u65e5\u672c.j2t', b'e')
z.writestr('bad\u00ff.j2l', b'f')
z.close()
)");
  // Each name appears twice in a ZIP, in its local header and in the central directory, hence the
  // count of 2.
  ASSERT_EQ(Patch(zip, "caf#", {'c', 'a', 'f', 0x82}), 2);
  ASSERT_EQ(Patch(zip, "Gr#n", {'G', 'r', 0x81, 'n'}), 2);
  // A name under the UTF-8 flag that is not UTF-8: zipfile flags 'bad\u00ff.j2l', whose two
  // bytes C3 BF become C3 28, a lead byte without its continuation, which is made U+FFFD.
  ASSERT_EQ(Patch(zip, "bad\xC3\xBF", {'b', 'a', 'd', 0xC3, '('}), 2);
  const TWalk walk = Walk(zip);
  // Backslashes become slashes, the folder "old\" becomes "old", and both "caf" names come out as
  // the same UTF-8 text.
  EXPECT_EQ(Paths(walk),
            (std::vector<std::string>{"caf\xC3\xA9.j2l", "caf\xC3\xA9.j2l",
                                      "Gr\xC3\xBCn/Castle.j2l", "levels/a/b.j2l", "old",
                                      "\xE6\x97\xA5\xE6\x9C\xAC.j2t", "bad\xEF\xBF\xBD(.j2l"}));
  ASSERT_EQ(walk.Members.size(), 7U);
  EXPECT_EQ(walk.Members[0].Bytes, TBytes{'a'});
  EXPECT_EQ(walk.Members[2].Bytes, TBytes{'c'});
  EXPECT_EQ(walk.Members[3].Bytes, TBytes{'d'});
  EXPECT_EQ(walk.Members[4].Member.Kind, TMemberKind::Folder);
  EXPECT_EQ(walk.Members[5].Bytes, TBytes{'e'});
  EXPECT_EQ(walk.Members[6].Bytes, TBytes{'f'});
  EXPECT_EQ(walk.End, "");
}

TEST(ArchiveReader, RefusesEncryptedMembersAndReadsThoseBesideThem) {
  // Here only the member's flag says it is encrypted; the archives further down are encrypted with
  // a password.
  const TBytes flagged = Python(R"(
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('a.j2l', b'first')
z.writestr('locked.j2l', b'second')
z.writestr('c.j2l', b'third')
z.close()
set_encrypted(sys.argv[1], 'locked.j2l')
)");
  const TWalk walk = Walk(flagged);
  ASSERT_EQ(Paths(walk), (std::vector<std::string>{"a.j2l", "locked.j2l", "c.j2l"}));
  EXPECT_FALSE(walk.Members[0].Member.Encrypted);
  EXPECT_TRUE(walk.Members[1].Member.Encrypted);
  // The flag alone is enough to refuse the member, and the members beside it are still read.
  EXPECT_EQ(walk.Members[1].Failure, "it is encrypted");
  EXPECT_EQ(walk.Members[2].Bytes, Repeat("third", 1));
  EXPECT_EQ(walk.End, "");
  // Archives that libarchive encrypted for real, with a password, in both ZIP methods.
  for (const char* method : {"zipcrypt", "aes256"}) {
    SCOPED_TRACE(method);
    const TBytes encrypted = LibArchive("zip", "none", {{"x.j2l", Text("x")}, {"y.j2l", Text("y")}},
                                        std::string("zip:encryption=") + method, "password");
    const TWalk locked = Walk(encrypted);
    ASSERT_EQ(Paths(locked), (std::vector<std::string>{"x.j2l", "y.j2l"}));
    for (const TFound& found : locked.Members) {
      EXPECT_TRUE(found.Member.Encrypted);
      EXPECT_EQ(found.Failure, "it is encrypted");
    }
  }
}

TEST(ArchiveReader, RefusesMembersThatYieldMoreOrFewerBytesThanTheyClaimAndGoesOn) {
  // bomb.j2l is 1,000,000 zeros that claim 10 bytes; short.j2l is 5000 bytes that claim 6000.
  const TBytes zip = Python(R"(
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
z.writestr('bomb.j2l', bytes(1000000))
z.writestr('stored.j2l', b'x' * 100, compress_type=zipfile.ZIP_STORED)
z.writestr('short.j2l', b's' * 5000)
z.writestr('after.j2l', b'after')
z.close()
set_claimed_size(sys.argv[1], 'bomb.j2l', 10)
set_claimed_size(sys.argv[1], 'short.j2l', 6000)
)");
  const TWalk walk = Walk(zip);
  ASSERT_EQ(Paths(walk),
            (std::vector<std::string>{"bomb.j2l", "stored.j2l", "short.j2l", "after.j2l"}));
  EXPECT_EQ(walk.Members[0].Member.ClaimedSize, 10);
  // The message quotes the claimed size. Reading stops once the output exceeds the claim, not at
  // the member's real size.
  EXPECT_EQ(walk.Members[0].Failure, "it yields more than the 10 bytes it claims");
  EXPECT_EQ(walk.Members[1].Bytes, TBytes(100, 'x'));
  // A member that ends short is refused, and the member after it is still read.
  EXPECT_EQ(walk.Members[2].Failure, "the member's data is shorter than its header says");
  EXPECT_EQ(walk.Members[3].Bytes, Repeat("after", 1));
}

TEST(ArchiveReader, RefusesMembersOverTheLimitAndTakesOneAtIt) {
  const TBytes zip = Python(R"(
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
z.writestr('over.j2l', b'o' * 1001)
z.writestr('at.j2l', b'a' * 1000)
z.close()
)");
  // The limit is inclusive: 1001 claimed bytes are refused from the claim alone, while exactly
  // 1000 are read.
  const TWalk walk = Walk(zip, 1000);
  ASSERT_EQ(Paths(walk), (std::vector<std::string>{"over.j2l", "at.j2l"}));
  EXPECT_EQ(walk.Members[0].Failure, "it claims 1001 bytes, more than the 1000 bytes allowed");
  EXPECT_EQ(walk.Members[1].Bytes, TBytes(1000, 'a'));
  EXPECT_EQ(walk.Members[1].Failure, "");
}

TEST(ArchiveReader, RefusesMembersThatDoNotInflateOrFailTheirCrcAndReadsTheMembersAfterThem) {
  // The damaged member and the two whose CRCs are spoiled each fail on their own, and the members
  // after each are still read.
  const TBytes zip = Python(R"(
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
z.writestr('first.j2l', b'1' * 5000)
z.writestr('broken.j2l', b'2' * 5000)
z.writestr('third.j2l', b'3' * 5000)
z.writestr('fourth.j2l', b'4' * 5000)
z.writestr('bad-crc.j2l', b'5' * 5000)
z.writestr('stored-bad-crc.j2l', b'6' * 5000, compress_type=zipfile.ZIP_STORED)
z.writestr('last.j2l', b'7' * 5000)
z.close()
spoil_data(sys.argv[1], 'broken.j2l')
spoil_crc(sys.argv[1], 'bad-crc.j2l')
spoil_crc(sys.argv[1], 'stored-bad-crc.j2l')
)");
  const TWalk walk = Walk(zip);
  ASSERT_EQ(Paths(walk),
            (std::vector<std::string>{"first.j2l", "broken.j2l", "third.j2l", "fourth.j2l",
                                      "bad-crc.j2l", "stored-bad-crc.j2l", "last.j2l"}));
  EXPECT_EQ(walk.Members[0].Bytes, TBytes(5000, '1'));
  EXPECT_EQ(walk.Members[1].Failure, "its compressed data is damaged");
  EXPECT_EQ(walk.Members[2].Bytes, TBytes(5000, '3'));
  EXPECT_EQ(walk.Members[3].Bytes, TBytes(5000, '4'));
  EXPECT_EQ(walk.Members[4].Failure, "its data fails its CRC check");
  // The CRC is checked for a stored member too, not only for deflated ones.
  EXPECT_EQ(walk.Members[5].Failure, "its data fails its CRC check");
  EXPECT_EQ(walk.Members[6].Bytes, TBytes(5000, '7'));
  EXPECT_EQ(walk.End, "");
}

TEST(ArchiveReader, ReadsACutOffArchiveUpToTheCutAndEndsThere) {
  for (const bool deflated : {false, true}) {
    SCOPED_TRACE(deflated ? "deflated" : "stored");
    // Random bytes keep deflate from shrinking the members, so in both methods a cut at half lands
    // inside the second member's data.
    TBytes zip = Python(std::string("method = ") +
                        (deflated ? "zipfile.ZIP_DEFLATED" : "zipfile.ZIP_STORED") + R"(
z = zipfile.ZipFile(sys.argv[1], 'w', method)
z.writestr('first.j2l', os.urandom(3000))
z.writestr('second.j2l', os.urandom(3000))
z.writestr('third.j2l', os.urandom(3000))
z.close()
)");
    zip.resize(zip.size() / 2);
    // A cut-off archive still starts with its signature, so it is still taken as an archive.
    EXPECT_TRUE(IsArchive(zip.data(), zip.size()));
    const TWalk walk = Walk(zip);
    // The third member lies wholly past the cut and is not listed.
    ASSERT_EQ(Paths(walk), (std::vector<std::string>{"first.j2l", "second.j2l"}));
    EXPECT_EQ(walk.Members[0].Bytes.size(), 3000U);
    EXPECT_EQ(walk.Members[1].Failure, "the archive ends early");
    EXPECT_EQ(walk.End, "the archive ends early");
  }
}

TEST(ArchiveReader, ReadsAMemberThatStatesNoSizeUpToTheLimit) {
  // A ZIP written as a stream states a member's sizes only after its data; without the end of its
  // central directory, it is read from the members' own headers, which then state no size.
  TBytes zip = Python(R"(
class Stream:
    def __init__(self, file): self.file = file
    def write(self, data): return self.file.write(data)
    def flush(self): self.file.flush()
z = zipfile.ZipFile(Stream(open(sys.argv[1], 'wb')), 'w', zipfile.ZIP_DEFLATED)
for name, data in [('a.j2l', b'a' * 1000), ('b.j2l', b'b' * 1001), ('c.j2l', b'c' * 100000),
                   ('d.j2l', b'd' * 10), ('e.j2l', os.urandom(5000))]:
    z.writestr(name, data)
z.close()
)");
  // "PK\x05\x06" is the signature of the end of the central directory. Cutting there leaves the
  // reader only the local headers.
  const std::string central = "PK\x05\x06";
  zip.resize(static_cast<std::size_t>(
      std::search(zip.begin(), zip.end(), central.begin(), central.end()) - zip.begin()));
  // With no stated size, the 1000-byte limit is judged on what a member yields: a (1000) and d
  // (10) pass, while b, c and e are stopped.
  const TWalk walk = Walk(zip, 1000);
  ASSERT_EQ(Paths(walk), (std::vector<std::string>{"a.j2l", "b.j2l", "c.j2l", "d.j2l", "e.j2l"}));
  for (const TFound& found : walk.Members) {
    // -1 means the member states no size.
    EXPECT_EQ(found.Member.ClaimedSize, -1);
  }
  EXPECT_EQ(walk.Members[0].Bytes, TBytes(1000, 'a'));
  EXPECT_EQ(walk.Members[1].Failure, "it yields more than the 1000 bytes allowed");
  EXPECT_EQ(walk.Members[2].Failure, "it yields more than the 1000 bytes allowed");
  EXPECT_EQ(walk.Members[3].Bytes, TBytes(10, 'd'));
  EXPECT_EQ(walk.Members[4].Failure, "it yields more than the 1000 bytes allowed");
  EXPECT_EQ(walk.End, "");
}

TEST(ArchiveReader, ListsMembersWhoseNamesDifferInCaseOnly) {
  const TBytes zip = Python(R"(
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('Castle.j2l', b'upper')
z.writestr('castle.j2l', b'lower')
z.writestr('castle.J2L', b'lower')
z.close()
)");
  // Names that differ only in case are listed separately; none of them is folded into another or
  // dropped.
  const TWalk walk = Walk(zip);
  ASSERT_EQ(Paths(walk), (std::vector<std::string>{"Castle.j2l", "castle.j2l", "castle.J2L"}));
  EXPECT_EQ(walk.Members[0].Bytes, Repeat("upper", 1));
  EXPECT_EQ(walk.Members[1].Bytes, Repeat("lower", 1));
  EXPECT_EQ(walk.Members[2].Bytes, Repeat("lower", 1));
}

TEST(ArchiveReader, ReportsLinksWithTheirTargetsAndNeverFollowsThem) {
  // A GNU tar with a regular file, a symbolic link, a hard link, a FIFO and a folder.
  const TBytes tar = Python(R"(
t = tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT)
def add(name, kind, data=b'', target=''):
    info = tarfile.TarInfo(name)
    info.type, info.size, info.linkname = kind, len(data), target
    t.addfile(info, io.BytesIO(data))
add('levels/real.j2l', tarfile.REGTYPE, b'real')
add('levels/soft.j2l', tarfile.SYMTYPE, target='/etc/passwd')
add('levels/hard.j2l', tarfile.LNKTYPE, target='levels/real.j2l')
add('levels/fifo', tarfile.FIFOTYPE)
add('levels/sub', tarfile.DIRTYPE)
t.close()
)");
  const TWalk walk = Walk(tar);
  ASSERT_EQ(Paths(walk),
            (std::vector<std::string>{"levels/real.j2l", "levels/soft.j2l", "levels/hard.j2l",
                                      "levels/fifo", "levels/sub"}));
  EXPECT_EQ(walk.Members[0].Bytes, Repeat("real", 1));
  EXPECT_EQ(walk.Members[1].Member.Kind, TMemberKind::Link);
  EXPECT_EQ(walk.Members[1].Member.LinkTarget, "/etc/passwd");
  // A symbolic link is refused with its target quoted in the message, and nothing is read through
  // it.
  EXPECT_EQ(walk.Members[1].Failure, "it is a link to \"/etc/passwd\", which is not followed");
  EXPECT_EQ(walk.Members[2].Member.Kind, TMemberKind::Link);
  EXPECT_EQ(walk.Members[2].Member.LinkTarget, "levels/real.j2l");
  // A hard link yields no bytes of its own, not the bytes of the file it names.
  EXPECT_EQ(walk.Members[2].Bytes, TBytes());
  EXPECT_EQ(walk.Members[3].Member.Kind, TMemberKind::Other);
  EXPECT_EQ(walk.Members[3].Failure, "it is not a regular file");
  EXPECT_EQ(walk.Members[4].Member.Kind, TMemberKind::Folder);
}

TEST(ArchiveReader, ReadsSevenZipAndTarsCompressedEveryWay) {
  const std::vector<TMember> members = {
      {"levels/a/castle1.j2l", Fixtures::LevelLikeBytes(50000, 1)},
      {"levels/tiles.j2t", Fixtures::LevelLikeBytes(20000, 2)},
      {"caf\xC3\xA9.j2l", Text("cafe")}};
  struct TCase {
    const char* Name;
    TBytes Archive;
  };
  // compression is set by the lines pythonTar puts before this script, and an empty value gives a
  // plain tar.
  const std::string tarScript = R"(
t = tarfile.open(sys.argv[1], 'w:' + compression, format=tarfile.PAX_FORMAT)
for name, data in [('levels/a/castle1.j2l', a), ('levels/tiles.j2t', b), ('caf\u00e9.j2l', c)]:
    info = tarfile.TarInfo(name)
    info.size = len(data)
    t.addfile(info, io.BytesIO(data))
t.close()
)";
  // Writes the members' bytes into the script as the Python variables a, b and c, one list literal
  // each, in member order.
  const auto pythonTar = [&](const std::string& Compression) {
    std::string script = "compression = '" + Compression + "'\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
      script += std::string(1, static_cast<char>('a' + i)) + " = bytes([";
      for (const unsigned char byte : members[i].Bytes) {
        script += std::to_string(byte) + ",";
      }
      script += "])\n";
    }
    return Python(script + tarScript);
  };
  const std::vector<TCase> cases = {{"7z", LibArchive("7zip", "none", members)},
                                    {"tar.xz by libarchive", LibArchive("pax", "xz", members)},
                                    {"tar.zst by libarchive", LibArchive("pax", "zstd", members)},
                                    {"tar", pythonTar("")},
                                    {"tar.gz", pythonTar("gz")},
                                    {"tar.bz2", pythonTar("bz2")},
                                    {"tar.xz", pythonTar("xz")}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(IsArchive(c.Archive.data(), c.Archive.size()));
    const TWalk walk = Walk(c.Archive);
    ASSERT_EQ(walk.Members.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      EXPECT_EQ(walk.Members[i].Member.Path, members[i].Path);
      // Every format here states each member's size, so the claimed size must equal the real
      // length.
      EXPECT_EQ(walk.Members[i].Member.ClaimedSize,
                static_cast<std::int64_t>(members[i].Bytes.size()));
      EXPECT_EQ(walk.Members[i].Bytes, members[i].Bytes);
    }
    EXPECT_EQ(walk.End, "");
  }
}

TEST(ArchiveReader, MakesTarNamesThatAreNotUtf8IntoUtf8) {
  // The 'é' is written in Latin-1, a byte that is not valid UTF-8.
  const TBytes tar = Python(R"(
t = tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT, encoding='latin-1')
info = tarfile.TarInfo('caf\u00e9\\old.j2l')
info.size = 2
t.addfile(info, io.BytesIO(b'ok'))
t.close()
)");
  const TWalk walk = Walk(tar);
  // The Latin-1 byte becomes U+FFFD and the backslash becomes a slash.
  ASSERT_EQ(Paths(walk), (std::vector<std::string>{"caf\xEF\xBF\xBD/old.j2l"}));
  EXPECT_EQ(walk.Members[0].Bytes, Repeat("ok", 1));
}

TEST(ArchiveReader, TakesArchivesByTheirContentAndNothingElse) {
  const TBytes level = Fixtures::Level({Text("0"), Text("1"), Text("2"), Text("3")});
  const TBytes tileset = Fixtures::Level({Text("0"), Text("1"), Text("2"), Text("3")}, "TILE");
  const TBytes zip = Python(NestedZip);
  struct TCase {
    const char* Name;
    TBytes Bytes;
    bool Archive;
  };
  std::vector<TCase> cases = {
      {"a level", level, false},
      {"a tileset", tileset, false},
      {"an empty file", {}, false},
      {"one byte", {'P'}, false},
      {"text", Text("readme", 3000), false},
      {"a level compressed with gzip",
       Python("import gzip\nopen(sys.argv[1], 'wb').write("
              "gzip.compress(b'LEVL' * 1000))\n"),
       false},
      {"a ZIP", zip, true},
      {"a ZIP cut off", TBytes(zip.begin(), zip.begin() + 100), true},
      {"an empty ZIP", Python("zipfile.ZipFile(sys.argv[1], 'w').close()\n"), true},
      {"a 7z", LibArchive("7zip", "none", {{"a.j2l", level}}), true},
      {"a tar.xz", LibArchive("pax", "xz", {{"a.j2l", level}}), true},
      {"a tar.gz", LibArchive("ustar", "gzip", {{"a.j2l", level}}), true},
      {"a tar.bz2", LibArchive("gnutar", "bzip2", {{"a.j2l", level}}), true}};
  // Twenty pseudo-random 4096-byte blocks from a linear congruential generator, seeded 1 to 20, so
  // every run tests the same bytes.
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    TBytes random(4096);
    std::uint32_t state = seed;
    for (unsigned char& byte : random) {
      state = state * 1664525U + 1013904223U;
      // Each byte is the top byte of the 32-bit state.
      byte = static_cast<unsigned char>(state >> 24);
    }
    cases.push_back({"random bytes", random, false});
  }
  const Fixtures::TScratchDir scratch;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(IsArchive(c.Bytes.data(), c.Bytes.size()), c.Archive);
    Fixtures::WriteFile(scratch / "file", c.Bytes);
    // The memory form and the path form must agree.
    EXPECT_EQ(IsArchive((scratch / "file").string()), c.Archive);
    if (!c.Archive) {
      // Opening a non-archive by its path throws ENotAnArchive from the constructor.
      EXPECT_THROW(TArchiveReader reader((scratch / "file").string()), ENotAnArchive);
    }
  }
}

TEST(ArchiveReader, TakesAnArchiveInsideAnArchiveAsOneMember) {
  const TBytes inner = Python(NestedZip);
  std::string script = "inner = bytes([";
  for (const unsigned char byte : inner) {
    script += std::to_string(byte) + ",";
  }
  script += R"(])
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('packs/inner.zip', inner)
z.writestr('outer.j2l', b'outer')
z.close()
)";
  const TWalk walk = Walk(Python(script));
  ASSERT_EQ(Paths(walk), (std::vector<std::string>{"packs/inner.zip", "outer.j2l"}));
  // The inner ZIP is not opened; it is one File member whose bytes are the inner archive
  // unchanged.
  EXPECT_EQ(walk.Members[0].Member.Kind, TMemberKind::File);
  EXPECT_EQ(walk.Members[0].Bytes, inner);
}

namespace {

// An open memfd that holds Bytes, its offset at Offset.
File::THandle MemoryFile(const TBytes& Bytes, off_t Offset = 0) {
  // memfd_create gives an anonymous in-memory file on Linux, so no scratch directory is needed.
  File::THandle file(memfd_create("archive", 0));
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(File::WriteAll(file, Bytes.data(), Bytes.size()), 0);
  // Moves the offset after writing, so the reader's own handling of a non-zero offset can be
  // checked.
  EXPECT_EQ(lseek(file.Descriptor(), Offset, SEEK_SET), Offset);
  return file;
}

// A tar of Members as Python's tarfile writes it, compressed as Compression ("", "gz", "bz2",
// "xz") says.
TBytes PythonTar(const std::string& Compression, const std::vector<TMember>& Members) {
  std::string script = "t = tarfile.open(sys.argv[1], 'w:" + Compression + "')\n";
  for (const TMember& member : Members) {
    // The path goes between single quotes unescaped, so it must not contain a quote; the bytes
    // travel as hex.
    script += "data = bytes.fromhex('" + Hex(member.Bytes) + "')\ninfo = tarfile.TarInfo('" +
              member.Path + "')\ninfo.size = len(data)\nt.addfile(info, io.BytesIO(data))\n";
  }
  return Python(script + "t.close()\n");
}

} // namespace

TEST(ArchiveReader, TakesOnlyBytesThatStartWithAnArchivesSignature) {
  TBytes tar = LibArchive("ustar", "none", {{"a.j2l", Text("a")}});
  TBytes gnuTar = LibArchive("gnutar", "none", {{"a.j2l", Text("a")}});
  TBytes noMagic = tar;
  // Zeroes bytes 257 to 262 of the first header, where a tar keeps "ustar".
  std::fill(noMagic.begin() + 257, noMagic.begin() + 263, 0);
  // A level's header of zeros: "LEVL" gone from 180 along with the rest.
  TBytes zeroLevel = Fixtures::Level({Text("0"), Text("1"), Text("2"), Text("3")});
  std::fill(zeroLevel.begin(), zeroLevel.end(), 0);
  struct TCase {
    const char* Name;
    TBytes Bytes;
    bool Archive;
  };
  const std::vector<TCase> cases = {
      {"512 zeros", TBytes(512), false},
      {"10 kB of zeros", TBytes(10240), false},
      {"a level of zeros", zeroLevel, false},
      {"a tar without \"ustar\" at 257", noMagic, false},
      {"\"PK\\7\\x08\" alone", {'P', 'K', 7, 8, 0, 0, 0, 0}, false},
      {"gzip of zeros",
       Python("import gzip\nopen(sys.argv[1], 'wb').write(gzip.compress(bytes(10240)))\n"), true},
      {"a POSIX tar", tar, true},
      {"a GNU tar", gnuTar, true},
      {"a tar.zst", LibArchive("pax", "zstd", {{"a.j2l", Text("a")}}), true},
      {"a spanned ZIP", Python(R"(
z = zipfile.ZipFile(sys.argv[1] + '.zip', 'w')
z.writestr('a.j2l', b'a')
z.close()
open(sys.argv[1], 'wb').write(b'PK\x07\x08' + open(sys.argv[1] + '.zip', 'rb').read())
)"),
       true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(IsArchive(c.Bytes.data(), c.Bytes.size()), c.Archive);
    // The descriptor is judged from its offset 0, and its own offset stays where it was.
    const File::THandle file = MemoryFile(c.Bytes, 3);
    EXPECT_EQ(IsArchive(file.Descriptor()), c.Archive);
    // The test runs IsArchive on a descriptor whose offset is 3 and then requires that offset to
    // still be 3.
    EXPECT_EQ(lseek(file.Descriptor(), 0, SEEK_CUR), 3);
  }
}

TEST(ArchiveReader, ReadsAnOpenFileFromItsStartWhereverItsOffsetIs) {
  const TBytes zip = Python(NestedZip);
  const TBytes tarGz = PythonTar("gz", {{"a.j2l", Text("a", 5000)}, {"b.j2l", Text("b")}});
  {
    // An offset of 17 in the middle of the ZIP's first header makes no difference to the walk.
    TArchiveReader reader(MemoryFile(zip, 17));
    EXPECT_EQ(Paths(Walk(reader)),
              (std::vector<std::string>{"levels", "levels/a", "levels/a/castle1.j2l",
                                        "levels/tiles.j2t", "readme.txt"}));
  }
  TArchiveReader reader(MemoryFile(tarGz, 100));
  const TWalk walk = Walk(reader);
  ASSERT_EQ(Paths(walk), (std::vector<std::string>{"a.j2l", "b.j2l"}));
  EXPECT_EQ(walk.Members[0].Bytes, Text("a", 5000));
  // 1024 zeros are refused when the reader is constructed.
  EXPECT_THROW(TArchiveReader(MemoryFile(TBytes(1024))), ENotAnArchive);
}

TEST(ArchiveReader, ReadsWholeOnlyTheMembersThatAreArchives) {
  const TBytes innerZip = Python(NestedZip);
  const TBytes innerTar = LibArchive("pax", "xz", {{"a.j2l", Text("a")}});
  const TBytes level = Fixtures::Level({Text("0"), Text("1"), Text("2"), Text("3")});
  // 5 × 300000 = 1,500,000 bytes, far over the 200000 limit, yet it is not refused, because it is
  // not an archive.
  const TBytes music = Text("music", 300000);
  const TBytes outer = LibArchive("zip", "none",
                                  {{"inner.zip", innerZip},
                                   {"level.j2l", level},
                                   {"inner.tar.xz", innerTar},
                                   {"music.it", music},
                                   {"big.zip", innerZip},
                                   {"short", {'P', 'K'}},
                                   {"empty", {}}});
  TArchiveReader reader(outer.data(), outer.size());
  // The limit applies to a member only when it turns out to be an archive.
  reader.SetMemberLimit(200000);
  struct TCase {
    const char* Path;
    std::optional<TBytes> Bytes; // nullopt: not an archive
  };
  const std::vector<TCase> cases = {{"inner.zip", innerZip},    {"level.j2l", std::nullopt},
                                    {"inner.tar.xz", innerTar}, {"music.it", std::nullopt},
                                    {"big.zip", innerZip},      {"short", std::nullopt},
                                    {"empty", std::nullopt}};
  TArchiveMember member;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    ASSERT_TRUE(reader.NextMember(member));
    ASSERT_EQ(member.Path, c.Path);
    // Gives the whole member when it is an archive and nothing otherwise.
    const std::optional<TMemberBytes> bytes = reader.ReadMemberIfArchive();
    ASSERT_EQ(bytes.has_value(), c.Bytes.has_value());
    if (bytes) {
      EXPECT_EQ(TBytes(bytes->Block.Data(), bytes->Block.Data() + bytes->Size), *c.Bytes);
    }
    // Either way the member counts as read.
    try {
      reader.ReadMember();
      ADD_FAILURE() << "read a second time";
    } catch (const EMemberError& error) {
      EXPECT_STREQ(error.what(), "its contents were read already");
    }
  }
  EXPECT_FALSE(reader.NextMember(member));
  // A member over the limit is refused only when it is an archive.
  TArchiveReader limited(outer.data(), outer.size());
  limited.SetMemberLimit(300);
  ASSERT_TRUE(limited.NextMember(member));
  try {
    limited.ReadMemberIfArchive();
    ADD_FAILURE() << "an archive over the limit was read";
  } catch (const EMemberError& error) {
    // The first member, inner.zip, is an archive over the 300-byte limit.
    EXPECT_THAT(error.what(), testing::HasSubstr("more than the 300 bytes allowed"));
  }
  ASSERT_TRUE(limited.NextMember(member));
  // level.j2l is not an archive, so this reader with its 300-byte limit passes it over rather than
  // refusing it.
  EXPECT_FALSE(limited.ReadMemberIfArchive().has_value());
}

TEST(ArchiveReader, StopsAnArchiveThatInflatesPastTheLimit) {
  // Three members of 1000 bytes against an inflate limit of 2500 that covers everything the
  // archive yields.
  const std::vector<TMember> members = {
      {"a.j2l", TBytes(1000, 'a')}, {"b.j2l", TBytes(1000, 'b')}, {"c.j2l", TBytes(1000, 'c')}};
  struct TCase {
    const char* Name;
    TBytes Archive;
    bool ReadMembers;
    std::size_t Read; // the members read whole before the limit stops the archive
  };
  // In ZIP and 7z, two members make 2000 bytes, and the third would take the total past 2500.
  const std::vector<TCase> cases = {
      {"zip, members read", LibArchive("zip", "none", members), true, 2},
      {"7z, members read", LibArchive("7zip", "none", members), true, 2},
      // What comes out of gzip counts too: a header and 1024 bytes for each member.
      {"tar.gz, members read", PythonTar("gz", members), true, 1},
      // Passed over, the tar's members still come out of gzip.
      {"tar.gz, members passed over", PythonTar("gz", members), false, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TArchiveReader reader(c.Archive.data(), c.Archive.size());
    // The limit counts all decompressed output across the archive, not per member.
    reader.SetInflateLimit(2500);
    std::size_t read = 0;
    try {
      TArchiveMember member;
      while (reader.NextMember(member)) {
        if (c.ReadMembers) {
          EXPECT_EQ(reader.ReadMember().Size, 1000);
          ++read;
        }
      }
      ADD_FAILURE() << "the whole archive was read";
    } catch (const EArchiveLimit& error) {
      // The limit is printed in decimal kilobytes: 2500 bytes is "2.5 kB".
      EXPECT_STREQ(error.what(), "it inflates to more than the 2.5 kB allowed");
    }
    EXPECT_EQ(read, c.Read);
    TArchiveMember member;
    // Once the limit stops an archive, the reader yields no further members.
    EXPECT_FALSE(reader.NextMember(member));
  }
  // The default is 4 GiB.
  const TBytes zip = LibArchive("zip", "none", members);
  TArchiveReader reader(zip.data(), zip.size());
  EXPECT_EQ(Walk(reader).End, "");
  // 1 << 32 bytes is 4 GiB, more than the three small members come to.
  EXPECT_EQ(DefaultInflateLimit, std::int64_t{1} << 32);
}

TEST(ArchiveReader, KeepsLibarchivesWarningsForTheCaller) {
  TBytes tar = Python(R"(
t = tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT)
info = tarfile.TarInfo('a.j2l')
info.size = 2
info.pax_headers = {'comment': 'hello'}
t.addfile(info, io.BytesIO(b'ok'))
info = tarfile.TarInfo('b.j2l')
info.size = 2
t.addfile(info, io.BytesIO(b'ok'))
t.close()
)");
  // A pax record "17 comment=hello" plus its newline is 17 bytes long. Overwriting the length with
  // 99 leaves it malformed, so libarchive warns and goes on.
  ASSERT_EQ(Patch(tar, "17 comment=hello", {'9', '9'}), 1);
  TArchiveReader reader(tar.data(), tar.size());
  // Warnings are handed over per call and cleared, and the first one appears only once the member
  // that caused it is reached.
  EXPECT_TRUE(reader.TakeWarnings().empty());
  TArchiveMember member;
  ASSERT_TRUE(reader.NextMember(member));
  EXPECT_EQ(member.Path, "a.j2l");
  EXPECT_EQ(reader.TakeWarnings(),
            (std::vector<std::string>{"Ignoring malformed pax extended attribute"}));
  EXPECT_TRUE(reader.TakeWarnings().empty());
  EXPECT_EQ(reader.ReadMember().Size, 2);
  ASSERT_TRUE(reader.NextMember(member));
  EXPECT_TRUE(reader.TakeWarnings().empty());
}

TEST(ArchiveReader, SaysInWordsWhereACutArchiveEndsAndKeepsTheMembersBeforeTheCut) {
  const std::vector<TMember> members = {{"a.j2l", Fixtures::LevelLikeBytes(20000, 1)},
                                        {"b.j2l", Fixtures::LevelLikeBytes(20000, 2)},
                                        {"c.j2l", Fixtures::LevelLikeBytes(20000, 3)}};
  const auto pythonZip = [&](const char* Method) {
    std::string script =
        "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile." + std::string(Method) + ")\n";
    for (const TMember& member : members) {
      script += "z.writestr('" + member.Path + "', bytes.fromhex('" + Hex(member.Bytes) + "'))\n";
    }
    return Python(script + "z.close()\n");
  };
  struct TFormat {
    const char* Name;
    TBytes Archive;
    // The cut inside the first header is at this offset.
    std::size_t InFirstHeader;
    std::size_t BeforeTheEnd;    // 0: 12 bytes before the end
    bool ReadsFirstBeforeTheEnd; // the first member is read from an archive cut near its end
    // A cut near the end is told; libarchive takes a tar.gz or tar.xz whose compressed stream
    // lacks only its trailer (the tar's own end blocks go with it).
    bool TellsTheCutBeforeTheEnd;
  };
  // A tar's members end here, before its end blocks and padding.
  constexpr std::size_t TarMembersEnd = 3 * (512 + 20480);
  const std::vector<TFormat> formats = {
      {"zip stored", pythonZip("ZIP_STORED"), 20, 0, true, true},
      {"zip deflated", pythonZip("ZIP_DEFLATED"), 20, 0, true, true},
      {"7z", LibArchive("7zip", "none", members), 20, 0, false, true},
      {"tar", PythonTar("", members), 100, TarMembersEnd - 10, true, true},
      {"tar.gz", PythonTar("gz", members), 15, 0, true, false},
      {"tar.bz2", PythonTar("bz2", members), 15, 0, false, true},
      {"tar.xz", PythonTar("xz", members), 15, 0, true, false},
      // bzip2 and zstd hold all in one block, which is lost with its end.
      {"tar.zst", LibArchive("pax", "zstd", members), 15, 0, false, true}};
  // A message must not carry a bare error code in parentheses or "failed (", so no raw code from
  // the library reaches the caller.
  const std::regex number("\\(-?[0-9]+\\)|failed \\(");
  // Every non-empty message must be exactly one of these phrases.
  const std::regex words("the archive ends early|its compressed data is damaged|its headers are "
                         "damaged|the member's data is shorter than its header says|its data "
                         "fails its CRC check|not an archive of a format Tarnwick reads|it "
                         "yields [0-9]+ bytes, fewer than the [0-9]+ bytes it claims");
  for (const TFormat& format : formats) {
    const std::string central = "PK\x01\x02";
    // The offset of the first central directory header, or the archive's size when there is none.
    // A ZIP is cut one byte before its central directory, a tar at BeforeTheEnd, and every other
    // format 12 bytes before its end.
    const auto directory = static_cast<std::size_t>(
        std::search(format.Archive.begin(), format.Archive.end(), central.begin(), central.end()) -
        format.Archive.begin());
    const std::size_t size = format.Archive.size();
    const std::vector<std::pair<const char*, std::size_t>> cuts = {
        {"inside the first header", format.InFirstHeader},
        {"inside a member's data", size / 2},
        {"just before the end", directory < size           ? directory - 1
                                : format.BeforeTheEnd != 0 ? format.BeforeTheEnd
                                                           : size - 12}};
    for (const auto& [where, at] : cuts) {
      SCOPED_TRACE(std::string(format.Name) + ", cut " + where);
      const TBytes cut(format.Archive.begin(),
                       format.Archive.begin() + static_cast<std::ptrdiff_t>(at));
      std::vector<std::string> messages;
      TWalk walk;
      // The constructor may throw on a cut archive; its message then counts like the others.
      try {
        TArchiveReader reader(cut.data(), cut.size());
        walk = Walk(reader);
      } catch (const EArchiveError& error) {
        messages.emplace_back(error.what());
      }
      // walk.End stays empty when the constructor threw.
      messages.push_back(walk.End);
      for (std::size_t i = 0; i < walk.Members.size(); ++i) {
        const TFound& found = walk.Members[i];
        // A cut can lose members but never invent one, so no more members may come back than were
        // written.
        ASSERT_LT(i, members.size());
        EXPECT_EQ(found.Member.Path, members[i].Path);
        // A member read without failure must be whole and right; a failure is allowed instead of
        // partial bytes.
        if (found.Failure.empty()) {
          EXPECT_EQ(found.Bytes, members[i].Bytes);
        }
        messages.push_back(found.Failure);
      }
      const bool atTheEnd = std::string(where) == "just before the end";
      // Somewhere it says that the archive is cut.
      if (!atTheEnd || format.TellsTheCutBeforeTheEnd) {
        EXPECT_NE(std::count_if(messages.begin(), messages.end(),
                                [](const std::string& Text) { return !Text.empty(); }),
                  0);
      }
      for (const std::string& message : messages) {
        EXPECT_FALSE(std::regex_search(message, number)) << message;
        EXPECT_TRUE(message.empty() || std::regex_match(message, words)) << message;
      }
      // Where it is expected, the first member is still read in full from an archive cut near its
      // end.
      if (atTheEnd && format.ReadsFirstBeforeTheEnd) {
        ASSERT_FALSE(walk.Members.empty());
        EXPECT_EQ(walk.Members[0].Failure, "");
      }
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, and Clang answers __has_feature(address_sanitizer).
#define TARNWICK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_ADDRESS_SANITIZER 1
#endif
#endif

#ifndef TARNWICK_ADDRESS_SANITIZER
namespace {

// Reads Archive whole in a child process whose address space is limited to LimitBytes; the
// child's exit status: 0 when it was read whole, 1 when EArchiveLimit said it asks for too much
// memory, 2 on any other failure.
int ReadUnderAddressLimit(const TBytes& Archive, rlim_t LimitBytes) {
  // The limit is set only in the forked child, so the test process keeps its address space.
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{LimitBytes, LimitBytes};
    setrlimit(RLIMIT_AS, &limit);
    int status = 2;
    try {
      TArchiveReader reader(Archive.data(), Archive.size());
      TArchiveMember member;
      while (reader.NextMember(member)) {
        reader.ReadMember();
      }
      status = 0;
    } catch (const EArchiveLimit& error) {
      status = std::string(error.what()) == "the archive asks for more memory than allowed" ? 1 : 2;
    } catch (...) {
      status = 2;
    }
    // _exit leaves without running atexit handlers or the test framework's teardown in the child.
    _exit(status);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal gives -1, which matches none of the expected results.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace
#endif

TEST(ArchiveReader, RefusesAnArchiveThatAsksForMoreMemoryThanThereIs) {
#ifdef TARNWICK_ADDRESS_SANITIZER
  GTEST_SKIP() << "a limit on the address space breaks AddressSanitizer";
#else
  const TBytes xz = LibArchive("pax", "xz", {{"a.j2l", Text("a", 5000)}});
  // The same archive with its xz header altered by WithXzDictionary, so that reading it asks for
  // more than the 1 GiB limit allows.
  const TBytes large = WithXzDictionary(xz, 40);
  ASSERT_NE(large, xz);
  // 1 GiB is enough to read the unaltered archive, as the first check shows.
  constexpr rlim_t Limit = rlim_t{1} << 30;
  EXPECT_EQ(ReadUnderAddressLimit(xz, Limit), 0);
  EXPECT_EQ(ReadUnderAddressLimit(large, Limit), 1);
#endif
}

// Run twice: by the test run, which makes the archives and runs itself again in a child under
// TARNWICK_NO_UTF8_LOCALE, where no UTF-8 locale can be had; and by that child, which reads them.
TEST(ArchiveReader, ReadsNamesRightWithoutAUtf8Locale) {
  const std::string name = "caf\xC3\xA9/\xE6\x97\xA5.j2l";
  const char* folder = std::getenv("TARNWICK_ARCHIVES_WITHOUT_UTF8");
  if (folder == nullptr) {
#ifdef TARNWICK_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer must come first, before a preloaded library";
#else
    const Fixtures::TScratchDir scratch;
    // The placeholder takes as many bytes as the UTF-8 name that replaces it, in both headers, so
    // the ZIP's lengths still hold and the UTF-8 flag stays off.
    Fixtures::WriteFile(scratch / "unix.zip", Python(R"(
z = zipfile.ZipFile(sys.argv[1] + '.zip', 'w')
z.writestr('caf##/###.j2l', b'zip')
z.close()
data = open(sys.argv[1] + '.zip', 'rb').read()
data = data.replace(b'caf##/###', 'caf\u00e9/\u65e5'.encode())
open(sys.argv[1], 'wb').write(data)
)"));
    Fixtures::WriteFile(scratch / "pax.tar", LibArchive("pax", "none", {{name, Text("pax")}}));
    Fixtures::WriteFile(scratch / "gnu.tar", LibArchive("gnutar", "none", {{name, Text("gnu")}}));
    // Runs this same executable again, filtered to this one test, with the library preloaded and
    // the variable pointing at the archives; that run takes the child branch below.
    const Child::TRun run = Child::Run(
        std::filesystem::read_symlink("/proc/self/exe").string(),
        {"--gtest_filter=ArchiveReader.ReadsNamesRightWithoutAUtf8Locale"}, scratch.Path(),
        {.Environment = {"LD_PRELOAD=" TARNWICK_NO_UTF8_LOCALE,
                         "TARNWICK_ARCHIVES_WITHOUT_UTF8=" + scratch.Path().string()}});
    EXPECT_EQ(run.ExitStatus, 0) << run.Out << run.Err;
    // Requiring exactly one passed test shows that the filter matched and that the child neither
    // skipped nor ran anything else.
    EXPECT_THAT(run.Out, testing::HasSubstr("[  PASSED  ] 1 test."));
    return;
#endif
  }
  // The child: no UTF-8 locale is to be had.
  ASSERT_FALSE(ArchiveHandles::TUtf8Locale().Active());
  for (const char* file : {"unix.zip", "pax.tar", "gnu.tar"}) {
    SCOPED_TRACE(file);
    TArchiveReader reader((std::filesystem::path(folder) / file).string());
    const TWalk walk = Walk(reader);
    ASSERT_EQ(walk.Members.size(), 1U);
    // The names must come out as the same UTF-8 without the help of a locale, from the unflagged
    // ZIP and from both tar formats alike.
    EXPECT_EQ(walk.Members[0].Member.Path, name);
    EXPECT_EQ(walk.Members[0].Failure, "");
    EXPECT_EQ(walk.End, "");
  }
}
