// The errors that reading and writing archives raise.
#pragma once

#include "base/Exception.h"

#include <string>
#include <utility>

// An archive as a whole failed: it is no archive that the reader takes, libarchive cannot go on
// reading it past some point (its headers are damaged, it is cut off), or an archive being written
// refused a member. The message is the reason, in words, without the archive's name.
class EArchiveError : public Exception {
public:
  using Exception::Exception;
};

// An archive goes past a bound that the reader keeps: it inflates to more bytes in all than the
// reader allows, or libarchive runs out of memory that the archive asks for (a dictionary or a
// directory larger than the process may have). The archive ends there, unread on.
class EArchiveLimit : public EArchiveError {
public:
  using EArchiveError::EArchiveError;
};

// The bytes are no archive of a format the reader takes (archive/ArchiveReader.h).
class ENotAnArchive : public EArchiveError {
public:
  ENotAnArchive() : EArchiveError("not an archive of a format Tarnwick reads") {}
};

// One member of an archive could not be read; the other members still can, as far as the reader
// says. Member is the member's path as TArchiveMember gives it; the message is the reason alone,
// so that a front end can name the member as it names files.
class EMemberError : public EArchiveError {
public:
  EMemberError(std::string Member, std::string Reason)
      : EArchiveError(std::move(Reason)), Member(std::move(Member)) {}

  std::string Member;
};
