// Archives for the archive layer's tests, built in code: ZIPs and tars by Python's zipfile and
// tarfile, other formats by libarchive's own writer; and the walk through an archive's members
// that most tests compare.
#pragma once

#include "archive/ArchiveReader.h"
#include "tests/support/Fixtures.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ArchiveTests {

using Fixtures::TBytes;

// Runs a Python script that writes an archive to the path sys.argv[1], and returns its bytes. The
// script may use zipfile, tarfile, io, os and struct, imported already, and change a member NAME
// of the ZIP at PATH after zipfile wrote it: set_claimed_size(PATH, NAME, SIZE) states another
// size in both its headers, set_encrypted(PATH, NAME) sets its encryption flag in both,
// spoil_crc(PATH, NAME) changes a bit of the CRC-32 in both, and
// spoil_data(PATH, NAME) makes the first byte of its data a deflate block of the reserved type.
TBytes Python(const std::string& Script);

// One member to put into an archive.
struct TMember {
  std::string Path;
  TBytes Bytes;
};

// An archive of Members written by libarchive: Format as archive_write_set_format_by_name takes it
// ("7zip", "pax", "zip"), Filter as archive_write_add_filter_by_name does ("none", "xz"), with the
// writer options Options ("zip:encryption=zipcrypt") and Passphrase when not empty.
TBytes LibArchive(const std::string& Format, const std::string& Filter,
                  const std::vector<TMember>& Members, const std::string& Options = {},
                  const std::string& Passphrase = {});

// What a walk through an archive found of one member: its description and either its bytes or
// the message of the EMemberError that reading them raised.
struct TFound {
  TArchiveMember Member;
  TBytes Bytes;
  std::string Failure;
};

// The walk: every member in turn, each read, until the last, or until NextMember throws
// EArchiveError, whose message then goes to End.
struct TWalk {
  std::vector<TFound> Members;
  std::string End;
};
TWalk Walk(TArchiveReader& Reader);
TWalk Walk(const TBytes& Archive, std::int64_t Limit = DefaultMemberLimit);

// The bytes "text " and the number, Count bytes long: contents that tell members apart.
TBytes Text(const std::string& Seed, std::size_t Count = 100);

// Bytes as a string of hexadecimal digits, as Python's bytes.fromhex takes them.
std::string Hex(const TBytes& Bytes);

// Xz, an xz stream of one block with LZMA2 alone, with its dictionary size set to the code Size
// (40: 4 GiB less a byte) and its block header's CRC made right again; Xz itself when it is no
// such stream.
TBytes WithXzDictionary(const TBytes& Xz, unsigned char Size);

// Replaces every occurrence of From in Bytes by To, of the same length; returns how many there
// were.
int Patch(TBytes& Bytes, const std::string& From, const TBytes& To);

} // namespace ArchiveTests
