// Archives built in code for the archive layer's tests.
#include "tests/archive/ArchiveTestSupport.h"

#include "archive/ZipDirectory.h"
#include "tests/support/Child.h"

#include "archive/ArchiveHandles.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <stdexcept>

namespace ArchiveTests {

namespace {

// What every script may use: the modules, and patches of a ZIP that zipfile has written.
const char* const Prelude = R"(import io, os, struct, sys, tarfile, zipfile

def central(data, name):
    at = 0
    while True:
        at = data.index(b'PK\x01\x02', at)
        length = struct.unpack_from('<H', data, at + 28)[0]
        if data[at + 46:at + 46 + length] == name.encode():
            return at
        at += 4

def patch(path, name, change):
    data = bytearray(open(path, 'rb').read())
    change(data, zipfile.ZipFile(path).getinfo(name).header_offset, central(data, name))
    open(path, 'wb').write(data)

def set_claimed_size(path, name, size):
    def change(data, local, middle):
        struct.pack_into('<I', data, local + 22, size)
        struct.pack_into('<I', data, middle + 24, size)
    patch(path, name, change)

def set_encrypted(path, name):
    def change(data, local, middle):
        data[local + 6] |= 1
        data[middle + 8] |= 1
    patch(path, name, change)

def spoil_crc(path, name):
    def change(data, local, middle):
        data[local + 14] ^= 1
        data[middle + 16] ^= 1
    patch(path, name, change)

def spoil_data(path, name):
    def change(data, local, middle):
        name_length, extra_length = struct.unpack_from('<HH', data, local + 26)
        data[local + 30 + name_length + extra_length] = 0xFF
    patch(path, name, change)
)";

} // namespace

// Python is prepended with the Prelude, so a test's script can call set_claimed_size,
// set_encrypted, spoil_crc or spoil_data directly. The script is run from the scratch directory
// with its own path as argv[0] and the archive path as sys.argv[1]. It must write the archive
// there, because that file is what gets returned. A nonzero exit throws with the child's stderr.
// The scratch directory only lives until the file has been read back.
TBytes Python(const std::string& Script) {
  const Fixtures::TScratchDir scratch;
  const std::string script = std::string(Prelude) + Script;
  Fixtures::WriteFile(scratch / "make.py", TBytes(script.begin(), script.end()));
  const Child::TRun run =
      Child::Run(TARNWICK_PYTHON, {(scratch / "make.py").string(), (scratch / "archive").string()},
                 scratch.Path());
  if (run.ExitStatus != 0) {
    throw std::runtime_error("python3 failed: " + run.Err);
  }
  return Fixtures::ReadFile(scratch / "archive");
}

namespace {

// Only results below ARCHIVE_WARN throw, so warnings are tolerated. Positive byte counts from
// archive_write_data pass as well.
void Check(archive* Archive, int Result) {
  if (Result < ARCHIVE_WARN) {
    const char* reason = archive_error_string(Archive);
    throw std::runtime_error(std::string("libarchive: ") + (reason != nullptr ? reason : "?"));
  }
}

// The write callback appends every buffer libarchive hands over to the TBytes passed to
// archive_write_open. It reports the full Length as written, so libarchive never retries.
la_ssize_t Append(archive*, void* Output, const void* Buffer, std::size_t Length) {
  auto* out = static_cast<TBytes*>(Output);
  const auto* bytes = static_cast<const unsigned char*>(Buffer);
  out->insert(out->end(), bytes, bytes + Length);
  return static_cast<la_ssize_t>(Length);
}

} // namespace

TBytes LibArchive(const std::string& Format, const std::string& Filter,
                  const std::vector<TMember>& Members, const std::string& Options,
                  const std::string& Passphrase) {
  // The UTF-8 locale is held for the whole build so that archive_entry_set_pathname_utf8 names
  // convert the same way on every host.
  const ArchiveHandles::TUtf8Locale locale;
  TBytes out;
  ArchiveHandles::TWriteHandle handle(archive_write_new());
  archive* a = handle.Get();
  Check(a, archive_write_set_format_by_name(a, Format.c_str()));
  // "none" means no compression filter is added.
  if (Filter != "none") {
    Check(a, archive_write_add_filter_by_name(a, Filter.c_str()));
  }
  if (!Options.empty()) {
    Check(a, archive_write_set_options(a, Options.c_str()));
  }
  if (!Passphrase.empty()) {
    Check(a, archive_write_set_passphrase(a, Passphrase.c_str()));
  }
  // One byte per last block stops libarchive from padding the output up to its block size.
  Check(a, archive_write_set_bytes_in_last_block(a, 1));
  Check(a, archive_write_open(a, &out, nullptr, Append, nullptr));
  // Each member becomes a regular file with fixed permissions and a fixed mtime, so the same
  // inputs always give the same bytes. Empty members get a header but no data call.
  for (const TMember& member : Members) {
    const ArchiveHandles::TEntryHandle entry(archive_entry_new());
    archive_entry_set_pathname_utf8(entry.Get(), member.Path.c_str());
    archive_entry_set_filetype(entry.Get(), AE_IFREG);
    archive_entry_set_perm(entry.Get(), 0644);
    archive_entry_set_size(entry.Get(), static_cast<la_int64_t>(member.Bytes.size()));
    archive_entry_set_mtime(entry.Get(), 1700000000, 0);
    Check(a, archive_write_header(a, entry.Get()));
    if (!member.Bytes.empty()) {
      Check(a, static_cast<int>(archive_write_data(a, member.Bytes.data(), member.Bytes.size())));
    }
  }
  // Closing flushes the format trailer and filter state into out, so out is only complete after
  // this succeeds.
  Check(a, archive_write_close(a));
  handle.Release();
  return out;
}

// Reads every member, and a failed read of one member is stored in its Failure field without
// ending the walk. An archive-level error stops the walk, keeps the members gathered so far and
// puts the message in End. A member error escaping NextMember is reported as a test failure.
TWalk Walk(TArchiveReader& Reader) {
  TWalk walk;
  try {
    TArchiveMember member;
    while (Reader.NextMember(member)) {
      TFound found;
      found.Member = member;
      try {
        const TMemberBytes bytes = Reader.ReadMember();
        found.Bytes.assign(bytes.Block.Data(), bytes.Block.Data() + bytes.Size);
      } catch (const EMemberError& error) {
        EXPECT_EQ(error.Member, member.Path);
        found.Failure = error.what();
      }
      walk.Members.push_back(std::move(found));
    }
  } catch (const EMemberError& error) {
    ADD_FAILURE() << "NextMember threw a member's error: " << error.what();
  } catch (const EArchiveError& error) {
    walk.End = error.what();
  }
  return walk;
}

TWalk Walk(const TBytes& Archive, std::int64_t Limit) {
  // The reader reads straight from Archive's buffer, which stays alive for the whole walk.
  TArchiveReader reader(Archive.data(), Archive.size());
  reader.SetMemberLimit(Limit);
  return Walk(reader);
}

// Builds repeatable filler of exactly Count bytes that differs by Seed. For example, Seed "a" and
// Count 10 gives "text a 0\n" (9 bytes), then "text a 9\n" (18 bytes), cut down to 10.
TBytes Text(const std::string& Seed, std::size_t Count) {
  TBytes bytes;
  while (bytes.size() < Count) {
    const std::string piece = "text " + Seed + " " + std::to_string(bytes.size()) + "\n";
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  bytes.resize(Count);
  return bytes;
}

// Each match of From is overwritten by To in place, so the vector keeps its size. The search
// resumes after the written bytes, and the number of matches overwritten is returned.
int Patch(TBytes& Bytes, const std::string& From, const TBytes& To) {
  const TBytes from(From.begin(), From.end());
  int count = 0;
  auto at = Bytes.begin();
  while ((at = std::search(at, Bytes.end(), from.begin(), from.end())) != Bytes.end()) {
    std::copy(To.begin(), To.end(), at);
    at += static_cast<std::ptrdiff_t>(To.size());
    ++count;
  }
  return count;
}

// Lowercase, high nibble first: the byte 0x3A becomes "3a".
std::string Hex(const TBytes& Bytes) {
  static const char* const Digits = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * Bytes.size());
  for (const unsigned char byte : Bytes) {
    hex += Digits[byte >> 4];
    hex += Digits[byte & 15];
  }
  return hex;
}

TBytes WithXzDictionary(const TBytes& Xz, unsigned char Size) {
  // The block header after the 12 bytes of the stream header: its size, flags without the
  // optional sizes, the LZMA2 filter (0x21) with one byte of properties, its dictionary size.
  if (Xz.size() <= 40 || (Xz[13] & 0xC0) != 0 || Xz[14] != 0x21 || Xz[15] != 1) {
    // Input that isn't laid out this way comes back unchanged.
    return Xz;
  }
  // The size byte counts 4-byte units minus one: a value of 2 gives a 12-byte header at offsets 12
  // to 23.
  const std::size_t headerSize = (std::size_t{Xz[12]} + 1) * 4;
  TBytes patched = Xz;
  patched[16] = Size;
  // The CRC-32 covers the header up to its last 4 bytes and is stored there little-endian. Without
  // it, the changed dictionary byte would make the header fail its check.
  const std::uint32_t crc = ZipCrc32(patched.data() + 12, headerSize - 4);
  for (std::size_t i = 0; i < 4; ++i) {
    patched[12 + headerSize - 4 + i] = static_cast<unsigned char>(crc >> (8 * i));
  }
  return patched;
}

} // namespace ArchiveTests
