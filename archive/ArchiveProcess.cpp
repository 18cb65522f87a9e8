// The reader process of one archive and the program's end of its pipe.
#include "archive/ArchiveProcess.h"

#include "base/FileErrors.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

extern char** environ;

namespace {

// The argument that starts a program as a reader, followed by the limits and the extensions.
constexpr const char* ServeOption = "--tarnwick-read-archive";
// Counts every element of Argv: the program's name, ServeOption, the four limits (processor
// seconds, memory, inflate, member) and the comma-separated extensions, so Argv[1] through Argv[6]
// exist whenever Argc equals it.
constexpr int ServeArguments = 7;

// The most bytes of a name, a note or a reason that the program takes from a reader.
constexpr std::uint32_t TextLimit = std::uint32_t{1} << 20;

// The kinds of record on the pipe.
constexpr char MemberRecord = 'M';
// NoteRecord, NestedFailureRecord and FailureRecord share one layout: the kind byte, a limit byte,
// then the path and the text as length-prefixed strings (see SendText), so Next reads all three in
// one case; EndRecord carries nothing after its kind byte.
constexpr char NoteRecord = 'N';
constexpr char NestedFailureRecord = 'X';
constexpr char FailureRecord = 'F';
constexpr char EndRecord = 'E';

// Sent as a Failure with its limit byte set, so Next finishes the stream as not reusable and the
// reader is ended.
constexpr const char* OutOfMemory = "the archive asks for more memory than allowed";

// Sent as a note when Walk meets an archive at Depth 1, so archives are unpacked one level inside
// the outer one and no deeper.
constexpr const char* TooDeep =
    "an archive inside an archive inside an archive: its members are not read";

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer, whose shadow memory reserves far more address space than such a bound
// allows, Serve sets no RLIMIT_AS.
constexpr bool AddressSpaceBounded = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool AddressSpaceBounded = false;
#else
constexpr bool AddressSpaceBounded = true;
#endif
#else
constexpr bool AddressSpaceBounded = true;
#endif

// The program that is started as a reader: this one, as the kernel found it when it started.
std::string& ReaderProgram() {
  // Stays this fallback when ServeArchiveIfAsked cannot read the link; otherwise it holds the
  // link's resolved path.
  static std::string Program = "/proc/self/exe";
  return Program;
}

// Lowers ASCII letters only: bytes of 0x80 and above pass unchanged, so UTF-8 names keep their
// other characters.
std::string LowerCase(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char Character) {
    return Character >= 'A' && Character <= 'Z' ? static_cast<char>(Character - 'A' + 'a')
                                                : static_cast<char>(Character);
  });
  return Text;
}

// Only Path is lowered, so Extensions must be lower case already. Example: "Levels/A.J2L" with
// ".j2l" gives "levels/a.j2l", whose last four bytes match and whose byte before them is 'a', so
// true; "dir/.j2l" fails on the '/', and ".j2l" alone fails because the path must be longer than
// the extension.
bool HasExtension(const std::string& Path, const std::vector<std::string>& Extensions) {
  const std::string lower = LowerCase(Path);
  return std::any_of(Extensions.begin(), Extensions.end(), [&](const std::string& Extension) {
    return lower.size() > Extension.size() &&
           lower.compare(lower.size() - Extension.size(), Extension.size(), Extension) == 0 &&
           lower[lower.size() - Extension.size() - 1] != '/';
  });
}

// The records a reader writes to its standard output, buffered.
class TWire {
public:
  // Flushes on destruction so the records ServeOne buffered reach the program on every path out of
  // it, a caught exception too.
  ~TWire() { Flush(); }

  void Byte(std::uint8_t Value) { FBuffer.push_back(static_cast<char>(Value)); }
  // Eight bytes in the host's byte order; both ends are the same program on the same machine, so
  // Next reads them back as written.
  void Number(std::int64_t Value) {
    FBuffer.append(reinterpret_cast<const char*>(&Value), sizeof Value);
  }
  void Text(const std::string& Value) {
    // A 4-byte length, then at most TextLimit bytes; Next's ReadString refuses any length above
    // TextLimit, so a longer text arrives cut, not refused.
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(Value.size(), TextLimit));
    FBuffer.append(reinterpret_cast<const char*>(&length), sizeof length);
    FBuffer.append(Value, 0, length);
  }
  // Flushes the buffered records first, so a member's record always precedes its contents, which
  // are then written without a copy into the buffer.
  void Raw(const void* Data, std::size_t Size) {
    Flush();
    Write(Data, Size);
  }
  void Flush() {
    Write(FBuffer.data(), FBuffer.size());
    FBuffer.clear();
  }
  // Writes only once 64 KiB have gathered, so small records go out in few system calls.
  void FlushSome() {
    if (FBuffer.size() >= (std::size_t{64} << 10)) {
      Flush();
    }
  }

private:
  // A program that no longer reads has no use for the rest: the reader ends.
  static void Write(const void* Data, std::size_t Size) {
    // Retries after EINTR and loops over partial writes. On failure or a zero write it calls
    // _Exit, which runs no destructors, so ~TWire cannot loop back into Write.
    const auto* data = static_cast<const char*>(Data);
    while (Size > 0) {
      const ssize_t written = ::write(STDOUT_FILENO, data, Size);
      if (written < 0 && errno == EINTR) {
        continue;
      }
      if (written <= 0) {
        std::_Exit(3);
      }
      data += written;
      Size -= static_cast<std::size_t>(written);
    }
  }

  std::string FBuffer;
};

// Size -1 tells Next that no contents follow; any other Size is followed by exactly that many
// bytes, written by Walk through Raw.
void SendMember(TWire& Wire, const TArchiveMember& Member, const std::string& Path,
                std::int64_t Size, const std::string& Failure) {
  Wire.Byte(MemberRecord);
  Wire.Byte(static_cast<std::uint8_t>(Member.Kind));
  Wire.Byte(Member.Encrypted ? 1 : 0);
  Wire.Number(Member.ClaimedSize);
  Wire.Number(Size);
  Wire.Text(Path);
  Wire.Text(Member.LinkTarget);
  Wire.Text(Failure);
}

void SendText(TWire& Wire, char Record, const std::string& Path, const std::string& Text,
              bool Limit = false) {
  Wire.Byte(static_cast<std::uint8_t>(Record));
  Wire.Byte(Limit ? 1 : 0);
  Wire.Text(Path);
  Wire.Text(Text);
  Wire.FlushSome();
}

// Drains the reader's warnings as notes; Walk calls it around each step so a note follows closely
// after the member it came with.
void SendWarnings(TWire& Wire, TArchiveReader& Reader, const std::string& Path) {
  for (const std::string& warning : Reader.TakeWarnings()) {
    SendText(Wire, NoteRecord, Path, warning);
  }
}

// The references that each level of the recursive Walk shares.
struct TServed {
  const TArchiveLimits& Limits;
  const std::vector<std::string>& Extensions;
  TWire& Wire;
};

// Walks Reader, the archive at Prefix (empty for the outer one), sending what it finds. Throws
// what TArchiveReader throws for the archive as a whole.
void Walk(TArchiveReader& Reader, const std::string& Prefix, int Depth, TServed& Served) {
  TWire& wire = Served.Wire;
  TArchiveMember member;
  SendWarnings(wire, Reader, Prefix);
  while (Reader.NextMember(member)) {
    SendWarnings(wire, Reader, Prefix);
    // Example: Prefix "outer.zip" and member "a/b.j2l" give "outer.zip/a/b.j2l".
    const std::string path = Prefix.empty() ? member.Path : Prefix + "/" + member.Path;
    if (member.Kind != TMemberKind::File) {
      SendMember(wire, member, path, -1, {});
      wire.FlushSome();
      continue;
    }
    // Judged by the member's own path, not the joined one.
    if (HasExtension(member.Path, Served.Extensions)) {
      TMemberBytes bytes;
      std::string failure;
      try {
        // EMemberError fails only this member; anything else leaves Walk and ends the archive in
        // ServeOne.
        bytes = Reader.ReadMember();
      } catch (const EMemberError& error) {
        failure = error.Message();
      }
      SendWarnings(wire, Reader, Prefix);
      SendMember(wire, member, path, failure.empty() ? bytes.Size : -1, failure);
      if (failure.empty()) {
        // Exactly Size bytes follow the record, as Next's FPending expects.
        wire.Raw(bytes.Block.Data(), static_cast<std::size_t>(bytes.Size));
      }
      continue;
    }
    std::optional<TMemberBytes> inner;
    try {
      // Gives nothing when the member's first bytes carry no archive signature; the bytes of one
      // that does are kept for the nested reader.
      inner = Reader.ReadMemberIfArchive();
    } catch (const EMemberError&) {
      // Only its name is of use: that it could not be read matters to no one.
    }
    // A member that is an archive is sent with size -1: its own bytes never cross the pipe, only
    // its members.
    SendMember(wire, member, path, -1, {});
    if (!inner) {
      wire.FlushSome();
      continue;
    }
    if (Depth > 0) {
      SendText(wire, NoteRecord, path, TooDeep);
      continue;
    }
    try {
      // The nested reader reads straight from inner's block, which outlives it within this
      // iteration.
      TArchiveReader nested(inner->Block.Data(), static_cast<std::size_t>(inner->Size));
      nested.SetMemberLimit(Served.Limits.Member);
      nested.SetInflateLimit(Served.Limits.Inflate);
      Walk(nested, path, Depth + 1, Served);
    } catch (const EArchiveLimit&) {
      throw;
    } catch (const EOutOfMemory&) {
      throw;
    } catch (const Exception& error) {
      SendText(wire, NestedFailureRecord, path, error.Message());
    }
  }
  SendWarnings(wire, Reader, Prefix);
}

// Accepts only a whole positive decimal: "30" gives 30; "0", "12x" and "-5" give -1.
std::int64_t NumberOf(const char* Text) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(Text, &end, 10);
  return errno == 0 && end != Text && *end == '\0' && value > 0 ? value : -1;
}

// A failing setrlimit is ignored and leaves the old bound.
void Bound(int Resource, rlim_t Soft, rlim_t Hard) {
  const rlimit limit{Soft, Hard};
  ::setrlimit(Resource, &limit);
}

// Reads one archive, the open file Archive, and writes what it finds.
void ServeOne(int Archive, const TArchiveLimits& Limits,
              const std::vector<std::string>& Extensions) {
  TWire wire;
  TServed served{Limits, Extensions, wire};
  try {
    // The handle owns the received descriptor and closes it when the reader is destroyed.
    TArchiveReader reader{File::THandle(Archive)};
    reader.SetMemberLimit(Limits.Member);
    reader.SetInflateLimit(Limits.Inflate);
    Walk(reader, {}, 0, served);
    // Sent only when Walk returned normally; every failure path sends a FailureRecord instead.
    wire.Byte(static_cast<std::uint8_t>(EndRecord));
  } catch (const EArchiveLimit& error) {
    SendText(wire, FailureRecord, {}, error.Message(), true);
  } catch (const EOutOfMemory&) {
    SendText(wire, FailureRecord, {}, OutOfMemory, true);
  } catch (const std::bad_alloc&) {
    SendText(wire, FailureRecord, {}, OutOfMemory, true);
  } catch (const Exception& error) {
    // Not a bound reached: the limit byte stays 0, so Next finishes the stream as reusable.
    SendText(wire, FailureRecord, {}, error.Message());
  }
}

// The next archive that the program hands over, as a descriptor passed on standard input; -1 once
// the program has closed its end.
int ReceiveArchive() {
  // A stream socket needs at least one data byte to carry the descriptor; HandOver sends one.
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = 0;
  do {
    got = ::recvmsg(STDIN_FILENO, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  // got 0 means the program closed its end; any message without SCM_RIGHTS is treated the same,
  // and Serve returns 0.
  const cmsghdr* header = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr;
  if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
    return -1;
  }
  int descriptor = -1;
  std::memcpy(&descriptor, CMSG_DATA(header), sizeof descriptor);
  return descriptor;
}

// Reads archive after archive, each within its own share of processor time, until the program
// closes its end.
int Serve(const TArchiveLimits& Limits, const std::vector<std::string>& Extensions) {
  // Soft equal to hard, for the reader's whole life, so the bound cannot be raised again.
  if (AddressSpaceBounded) {
    Bound(RLIMIT_AS, static_cast<rlim_t>(Limits.Memory), static_cast<rlim_t>(Limits.Memory));
  }
  rlimit processor{};
  ::getrlimit(RLIMIT_CPU, &processor);
  for (;;) {
    const int archive = ReceiveArchive();
    if (archive < 0) {
      return 0;
    }
    // The soft limit counts the reader's whole life: the time so far, rounded up, and this
    // archive's allowance. Past it the kernel ends the reader with SIGXCPU.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Only whole seconds count, plus one. Example: 2.7 s user and 0.6 s system give 2 + 0 + 1 = 3;
    // with ProcessorSeconds 30 the soft limit is 33, capped at the hard limit read before the
    // loop.
    const auto used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1);
    const rlim_t soft = used + static_cast<rlim_t>(Limits.ProcessorSeconds);
    Bound(RLIMIT_CPU, std::min(soft, processor.rlim_max), processor.rlim_max);
    ServeOne(archive, Limits, Extensions);
  }
}

// A reader process, idle or at work on one archive.
struct TReader {
  // -1 when no process is running; EndReader sets it back.
  pid_t Pid = -1;
  File::THandle Socket; // the program's end
  std::string Key;      // its limits and extensions
};

// Kills the process, idle or busy, then reaps it so no zombie stays; the socket is closed in
// either case.
void EndReader(TReader& Reader) {
  if (Reader.Pid > 0) {
    ::kill(Reader.Pid, SIGKILL);
    int status = 0;
    while (::waitpid(Reader.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    Reader.Pid = -1;
  }
  Reader.Socket = File::THandle();
}

// The readers that are idle, waiting for another archive: starting a process costs more than
// reading a small archive, so one reader reads many. They end with the program.
class TIdleReaders {
public:
  TIdleReaders() = default;
  TIdleReaders(const TIdleReaders&) = delete;
  TIdleReaders& operator=(const TIdleReaders&) = delete;
  ~TIdleReaders() {
    for (TReader& reader : FIdle) {
      EndReader(reader);
    }
  }

  // A reader is reused only for the same key, since its limits and extensions were fixed by its
  // arguments when it started.
  bool Take(const std::string& Key, TReader& Reader) {
    const std::lock_guard guard(FLock);
    for (auto idle = FIdle.begin(); idle != FIdle.end(); ++idle) {
      if (idle->Key == Key) {
        Reader = std::move(*idle);
        FIdle.erase(idle);
        return true;
      }
    }
    return false;
  }

  // The idle list has no bound on its size.
  void Give(TReader Reader) {
    const std::lock_guard guard(FLock);
    FIdle.push_back(std::move(Reader));
  }

private:
  std::mutex FLock;
  std::vector<TReader> FIdle;
};

// A function-local static, so it is destroyed at program exit and its destructor ends every idle
// reader.
TIdleReaders& IdleReaders() {
  static TIdleReaders Readers;
  return Readers;
}

[[noreturn]] void CannotStart(int Error) {
  throw EArchiveError(std::string("cannot start the archive's reader: ") + std::strerror(Error));
}

// A new reader for Limits and Extensions. Throws EArchiveError when none can be started.
TReader StartReader(const TArchiveLimits& Limits, const std::string& Extensions,
                    const std::string& Key) {
  // Both ends are close-on-exec. The child gets its end as standard input and output through dup2,
  // which clears that flag; readerEnd is closed here on return, so only the child holds it and the
  // program sees the pipe end when the child ends.
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    CannotStart(errno);
  }
  TReader reader;
  reader.Socket = File::THandle(ends[0]);
  reader.Key = Key;
  const File::THandle readerEnd(ends[1]);

  // In the order ServeArchiveIfAsked reads Argv[2] to Argv[5].
  const std::string numbers[] = {std::to_string(Limits.ProcessorSeconds),
                                 std::to_string(Limits.Memory), std::to_string(Limits.Inflate),
                                 std::to_string(Limits.Member)};
  std::string name = "tarnwick-archive-reader";
  std::string option = ServeOption;
  std::string extensions = Extensions;
  char* arguments[] = {name.data(),
                       option.data(),
                       const_cast<char*>(numbers[0].c_str()),
                       const_cast<char*>(numbers[1].c_str()),
                       const_cast<char*>(numbers[2].c_str()),
                       const_cast<char*>(numbers[3].c_str()),
                       extensions.data(),
                       nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, readerEnd.Descriptor(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, readerEnd.Descriptor(), STDOUT_FILENO);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // These signals go back to their default action in the reader, and its mask is cleared, so
  // SIGXCPU from Serve's limit ends it as EndingFailure expects.
  for (const int signal : {SIGPIPE, SIGXCPU, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&defaults, signal);
  }
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // posix_spawn returns its error number rather than setting errno.
  const int error = ::posix_spawn(&reader.Pid, ReaderProgram().c_str(), &actions, &attributes,
                                  arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    reader.Pid = -1;
    CannotStart(error);
  }
  return reader;
}

// Hands the open file Archive to Reader; false when the reader is gone.
bool HandOver(const TReader& Reader, int Archive) {
  char byte = 'A';
  iovec data{&byte, 1};
  // Zeroed, so the bytes of the control area beyond the descriptor are defined.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &Archive, sizeof Archive);
  ssize_t sent = 0;
  do {
    // MSG_NOSIGNAL turns a gone reader into EPIPE rather than SIGPIPE in the program. The single
    // data byte sent means the descriptor went with it.
    sent = ::sendmsg(Reader.Socket.Descriptor(), &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == 1;
}

} // namespace

std::optional<int> ServeArchiveIfAsked(int Argc, char** Argv) {
  // Argv[1] is read only when Argc equals ServeArguments. When not asked, the executable's path is
  // resolved now, so ReaderProgram names it.
  if (Argc != ServeArguments || std::strcmp(Argv[1], ServeOption) != 0) {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof path) {
      ReaderProgram().assign(path, static_cast<std::size_t>(length));
    }
    return std::nullopt;
  }
  TArchiveLimits limits;
  limits.ProcessorSeconds = NumberOf(Argv[2]);
  limits.Memory = NumberOf(Argv[3]);
  limits.Inflate = NumberOf(Argv[4]);
  limits.Member = NumberOf(Argv[5]);
  // Any limit that is not a positive number ends the reader with status 2 before it reads
  // anything.
  if (limits.ProcessorSeconds < 0 || limits.Memory < 0 || limits.Inflate < 0 || limits.Member < 0) {
    return 2;
  }
  std::vector<std::string> extensions;
  // Example: ".j2l,.zip" gives ".j2l" and ".zip"; ".a," gives ".a" alone, since the empty
  // remainder ends the loop.
  for (std::string list = Argv[6]; !list.empty();) {
    const std::size_t comma = list.find(',');
    extensions.push_back(list.substr(0, comma));
    list.erase(0, comma == std::string::npos ? list.size() : comma + 1);
  }
  return Serve(limits, extensions);
}

TArchiveStream::TArchiveStream(File::THandle Archive, const TArchiveLimits& Limits,
                               const std::vector<std::string>& Extensions)
    : FLimits(Limits) {
  std::string extensions;
  for (const std::string& extension : Extensions) {
    extensions += (extensions.empty() ? "" : ",") + extension;
  }
  // Joins the four limits and the extensions, the same values StartReader passes as arguments, so
  // equal keys mean readers started alike.
  const std::string key = std::to_string(Limits.ProcessorSeconds) + " " +
                          std::to_string(Limits.Memory) + " " + std::to_string(Limits.Inflate) +
                          " " + std::to_string(Limits.Member) + " " + extensions;
  TReader reader;
  // An idle reader may have gone meanwhile; then a new one is started.
  while (IdleReaders().Take(key, reader)) {
    if (HandOver(reader, Archive.Descriptor())) {
      break;
    }
    EndReader(reader);
  }
  // Pid stays -1 when no idle reader matched or each one failed, since EndReader resets it.
  if (reader.Pid < 0) {
    reader = StartReader(Limits, extensions, key);
    if (!HandOver(reader, Archive.Descriptor())) {
      // errno from sendmsg is kept before EndReader's calls can change it.
      const int error = errno;
      EndReader(reader);
      CannotStart(error);
    }
  }
  // Archive is closed when the constructor returns; the reader holds its own copy of the
  // descriptor.
  FReader = reader.Pid;
  FPipe = std::move(reader.Socket);
  FKey = key;
}

TArchiveStream::~TArchiveStream() {
  TReader reader;
  reader.Pid = FReader;
  reader.Socket = std::move(FPipe);
  reader.Key = FKey;
  // A reader that read its archive to the end, within its limits, and said all, reads the next.
  if (FReusable && FPending == 0 && !FLost && FBufferStart == FBuffer.size()) {
    IdleReaders().Give(std::move(reader));
  } else {
    EndReader(reader);
  }
}

// Returns false on the pipe's end or a read failure; bytes read before that are consumed and lost.
bool TArchiveStream::ReadExactly(void* Into, std::size_t Count) {
  auto* into = static_cast<unsigned char*>(Into);
  while (Count > 0) {
    if (FBufferStart < FBuffer.size()) {
      const std::size_t take = std::min(Count, FBuffer.size() - FBufferStart);
      std::memcpy(into, FBuffer.data() + FBufferStart, take);
      FBufferStart += take;
      into += take;
      Count -= take;
      continue;
    }
    // Large contents go straight to their block; the rest through the buffer.
    if (Count >= (std::size_t{64} << 10)) {
      const long long got = File::ReadSome(FPipe, into, Count);
      if (got <= 0) {
        return false;
      }
      into += got;
      Count -= static_cast<std::size_t>(got);
      continue;
    }
    FBuffer.resize(std::size_t{64} << 10);
    const long long got = File::ReadSome(FPipe, FBuffer.data(), FBuffer.size());
    // Shrunk to what arrived, so FBuffer.size() marks the end of valid bytes.
    FBuffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    FBufferStart = 0;
    if (got <= 0) {
      return false;
    }
  }
  return true;
}

bool TArchiveStream::ReadString(std::string& Into) {
  std::uint32_t length = 0;
  // Lengths above TextLimit never come from TWire, so they end the stream as lost.
  if (!ReadExactly(&length, sizeof length) || length > TextLimit) {
    return false;
  }
  Into.resize(length);
  return ReadExactly(Into.data(), length);
}

void TArchiveStream::Finish(bool Reusable) {
  FDone = true;
  FReusable = Reusable;
}

// Why the reader ended without a last event, once it has ended.
std::string TArchiveStream::EndingFailure() {
  // Waits for the reader and reaps it; FReader becomes -1 so the destructor's EndReader neither
  // kills nor reaps it again.
  int status = 0;
  pid_t ended = -1;
  do {
    ended = ::waitpid(FReader, &status, 0);
  } while (ended < 0 && errno == EINTR);
  FReader = -1;
  if (ended < 0) {
    return "the archive's reader was lost";
  }
  // SIGXCPU comes from the soft RLIMIT_CPU that Serve sets before each archive.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
    return "reading stopped after " + std::to_string(FLimits.ProcessorSeconds) +
           " s of processor time; the archive may be damaged or hostile";
  }
  if (WIFSIGNALED(status)) {
    const char* name = strsignal(WTERMSIG(status));
    return std::string("the archive's reader ended unexpectedly (") +
           (name != nullptr ? name : "a signal") + "); the archive may be damaged or hostile";
  }
  return "the archive's reader ended without reading the archive to its end";
}

bool TArchiveStream::Next(TArchiveEvent& Event) {
  if (FDone) {
    return false;
  }
  // Contents not asked for are passed over.
  while (FPending > 0) {
    unsigned char scratch[4096];
    const auto take = static_cast<std::size_t>(std::min<std::int64_t>(FPending, sizeof scratch));
    if (!ReadExactly(scratch, take)) {
      break;
    }
    FPending -= static_cast<std::int64_t>(take);
  }
  Event = TArchiveEvent();
  auto lost = [&] {
    Event.Kind = TArchiveEvent::TKind::Failure;
    Event.Text = EndingFailure();
    Finish(false);
    return true;
  };
  // FLost comes from a ReadBytes that ended early; FPending still above 0 means the skip above
  // ended early.
  if (FPending > 0 || FLost) {
    return lost();
  }
  char record = 0;
  if (!ReadExactly(&record, 1)) {
    return lost();
  }
  switch (record) {
  case MemberRecord: {
    std::uint8_t header[2];
    std::int64_t sizes[2];
    if (!ReadExactly(header, sizeof header) || !ReadExactly(sizes, sizeof sizes) ||
        !ReadString(Event.Member.Path) || !ReadString(Event.Member.LinkTarget) ||
        !ReadString(Event.Failure)) {
      return lost();
    }
    // Refuses a kind above Other, a size below -1, or one above the member limit capped at
    // INT32_MAX, so the block ReadBytes allocates never exceeds that bound.
    if (header[0] > static_cast<std::uint8_t>(TMemberKind::Other) || sizes[1] < -1 ||
        sizes[1] > std::min<std::int64_t>(FLimits.Member, INT32_MAX)) {
      return lost();
    }
    Event.Kind = TArchiveEvent::TKind::Member;
    Event.Member.Kind = static_cast<TMemberKind>(header[0]);
    Event.Member.Encrypted = header[1] != 0;
    Event.Member.ClaimedSize = sizes[0];
    Event.Size = sizes[1];
    // Size -1 leaves nothing pending.
    FPending = std::max<std::int64_t>(Event.Size, 0);
    return true;
  }
  case NoteRecord:
  case NestedFailureRecord:
  case FailureRecord: {
    std::uint8_t limit = 0;
    if (!ReadExactly(&limit, 1) || !ReadString(Event.Path) || !ReadString(Event.Text)) {
      return lost();
    }
    Event.Limit = limit != 0;
    Event.Kind = record == NoteRecord            ? TArchiveEvent::TKind::Note
                 : record == NestedFailureRecord ? TArchiveEvent::TKind::NestedFailure
                                                 : TArchiveEvent::TKind::Failure;
    // A Failure is the last event; a reader stopped by a bound is not reused.
    if (Event.Kind == TArchiveEvent::TKind::Failure) {
      Finish(!Event.Limit);
    }
    return true;
  }
  case EndRecord:
    Event.Kind = TArchiveEvent::TKind::End;
    Finish(true);
    return true;
  // An unknown kind byte means the stream is out of step, so the reader is treated as lost.
  default:
    return lost();
  }
}

bool TArchiveStream::ReadBytes(THeapBlock& Block) {
  if (FPending <= 0 || FDone || FLost) {
    throw EArchiveError("no contents of a member are at hand to be read");
  }
  // Allocated before FPending is cleared, so when it throws EOutOfMemory the next Next passes over
  // these bytes.
  Block = THeapBlock(Heap::AllocateZeroed(static_cast<std::size_t>(FPending)));
  const bool whole = ReadExactly(Block.Data(), static_cast<std::size_t>(FPending));
  FPending = 0;
  // A cut-off read leaves the stream inside a record; the next Next then reports it through
  // EndingFailure.
  FLost = !whole;
  if (!whole) {
    Block = THeapBlock();
  }
  return whole;
}
