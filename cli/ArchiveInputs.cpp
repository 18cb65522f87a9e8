// Archives among the inputs, read once each by a reader process of their own.
#include "cli/ArchiveInputs.h"

#include "archive/MemberPath.h"
#include "base/File.h"
#include "base/FileErrors.h"
#include "cli/Common.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <set>
#include <thread>

namespace ArchiveInputs {
namespace {

// The extensions of the members whose contents the reader hands back.
const std::vector<std::string> WantedExtensions = {".j2l", ".j2t"};

// The names that the outputs of a level or tileset add to its own.
constexpr const char* OutputSuffixes[] = {".data0", ".data1", ".data2", ".data3", ".png"};

// The most bytes that the members being worked on, in every archive at once, may hold: a worker
// waits for its member's share, but one member alone always goes ahead.
class TBudget {
public:
  void Acquire(std::int64_t Bytes, std::int64_t Capacity) {
    std::unique_lock guard(FLock);
    FRoom.wait(guard, [&] { return FUsed == 0 || FUsed + Bytes <= Capacity; });
    FUsed += Bytes;
  }

  void Release(std::int64_t Bytes) {
    {
      const std::lock_guard guard(FLock);
      FUsed -= Bytes;
    }
    FRoom.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FRoom;
  std::int64_t FUsed = 0;
};

TBudget& Budget() {
  static TBudget Budget;
  return Budget;
}

// A level or tileset of an archive waiting for a worker, with the share of the budget it holds.
struct TTask {
  Inputs::TInput Input;
  std::int64_t Held = 0;
};

// The workers of one archive: Jobs threads (none for one job: the calling thread works), fed by
// the calling thread through a short queue.
class TPool {
public:
  TPool(unsigned Jobs, const TWork& Work) : FJobs(std::max(1U, Jobs)), FWork(Work) {}
  TPool(const TPool&) = delete;
  TPool& operator=(const TPool&) = delete;
  ~TPool() { Finish(); }

  void Add(TTask Task) {
    if (FJobs == 1) {
      Run(Task);
      return;
    }
    std::unique_lock guard(FLock);
    // A worker more only when every one is busy, up to Jobs: an archive of one level costs no
    // more threads than one.
    if (FIdle == 0 && FThreads.size() < FJobs) {
      try {
        FThreads.emplace_back([this] { Serve(); });
        ++FIdle;
      } catch (...) {
        // No thread to be had: the workers there are, or the calling thread, do the work.
      }
    }
    if (FThreads.empty()) {
      guard.unlock();
      Run(Task);
      return;
    }
    FRoom.wait(guard, [&] { return FQueue.size() < 2 * FThreads.size(); });
    FQueue.push_back(std::move(Task));
    FReady.notify_one();
  }

  // Waits until no task is queued or at work.
  void WaitUntilIdle() {
    std::unique_lock guard(FLock);
    FRoom.wait(guard, [&] { return FQueue.empty() && FIdle == FThreads.size(); });
  }

  // Waits for every task and ends the workers.
  void Finish() {
    {
      const std::lock_guard guard(FLock);
      FClosing = true;
    }
    FReady.notify_all();
    for (std::thread& thread : FThreads) {
      thread.join();
    }
    FThreads.clear();
  }

private:
  void Run(TTask& Task) {
    try {
      FWork(Task.Input);
    } catch (...) {
      // The work words its own failures; nothing else can be told of this one.
    }
    if (Task.Held > 0) {
      Budget().Release(Task.Held);
    }
  }

  void Serve() {
    for (;;) {
      TTask task;
      {
        std::unique_lock guard(FLock);
        FReady.wait(guard, [&] { return FClosing || !FQueue.empty(); });
        if (FQueue.empty()) {
          return;
        }
        task = std::move(FQueue.front());
        FQueue.pop_front();
        --FIdle;
      }
      FRoom.notify_one();
      Run(task);
      {
        const std::lock_guard guard(FLock);
        ++FIdle;
      }
      FRoom.notify_all();
    }
  }

  unsigned FJobs;
  const TWork& FWork;
  bool FClosing = false;
  std::size_t FIdle = 0; // workers waiting for a task
  std::vector<std::thread> FThreads;
  std::mutex FLock;
  std::condition_variable FReady;
  std::condition_variable FRoom;
  std::deque<TTask> FQueue;
};

// Stream's bytes for the member at hand into Block, as TArchiveStream::ReadBytes reads them; when
// there is no memory for them while other members are at work, once more after they are done, so
// that a limit on memory costs time, not members. Throws EOutOfMemory when there is none then.
bool ReadBytesWithRoom(TArchiveStream& Stream, TPool& Pool, THeapBlock& Block) {
  try {
    return Stream.ReadBytes(Block);
  } catch (const EOutOfMemory&) {
    Pool.WaitUntilIdle();
  }
  return Stream.ReadBytes(Block);
}

// The folders on the way to Path: "a", "a/b" for "a/b/c".
std::vector<std::string> FoldersOf(const std::string& Path) {
  std::vector<std::string> folders;
  for (std::size_t slash = Path.find('/'); slash != std::string::npos;
       slash = Path.find('/', slash + 1)) {
    folders.push_back(Path.substr(0, slash));
  }
  return folders;
}

// Whether Folder has the name of an output of a level or tileset ("lvl.j2l.data0").
bool LooksLikeAnOutput(const std::string& Folder) {
  for (const char* suffix : OutputSuffixes) {
    const std::string end = suffix;
    if (Folder.size() > end.size() &&
        Folder.compare(Folder.size() - end.size(), end.size(), end) == 0 &&
        Inputs::IsJJ2Name(Folder.substr(0, Folder.size() - end.size()))) {
      return true;
    }
  }
  return false;
}

// Judges where the members of one archive may write, so that of two whose outputs collide the
// later in path order fails, whatever order they come in. Two with the same outputs: the second
// to come (their paths differ only in what the outputs drop, "./", "//"). A member whose folders
// pass through the outputs of another ("lvl.j2l" and "lvl.j2l.data0/inside.j2l"), which always
// comes later in path order: that one, held back until the archive is read when it comes first.
class TWritePlan {
public:
  TWritePlan(const TOptions& Options, TClaims& Claims) : FOptions(Options), FClaims(Claims) {}

  // Judges Member, whose outputs go below the output folder by Clean; sets its Error when it
  // cannot be written. Returns true when it is to be held back instead of worked on now.
  bool Judge(Inputs::TInput& Member, const std::string& Clean, std::int64_t Bytes,
             std::vector<Inputs::TInput>& Refused) {
    for (const std::string& folder : FoldersOf(Clean)) {
      if (const auto owner = FOutputs.find(folder); owner != FOutputs.end()) {
        Member.Error = NeedsFolder(folder, owner->second);
        return false;
      }
    }
    const std::string held = FClaims.Take(Member.OutputBase, Member.Path);
    if (!held.empty()) {
      Member.Error = "its outputs would replace those of " + Common::QuoteName(held) + " in " +
                     Common::QuoteName(FOptions.OutputDir);
      return false;
    }
    for (const char* suffix : OutputSuffixes) {
      FOutputs.emplace(Clean + suffix, Member.Path);
    }
    // Members held back that need a folder where this one's outputs go fail now.
    for (auto waiting = FHeld.begin(); waiting != FHeld.end();) {
      const std::string folder = FirstOutputFolder(waiting->second);
      if (folder.empty()) {
        ++waiting;
        continue;
      }
      waiting->first.Error = NeedsFolder(folder, FOutputs.at(folder));
      waiting->first.Load = {};
      FHeldBytes -= waiting->first.Size;
      Refused.push_back(std::move(waiting->first));
      waiting = FHeld.erase(waiting);
    }
    const std::vector<std::string> folders = FoldersOf(Clean);
    if (std::none_of(folders.begin(), folders.end(), LooksLikeAnOutput)) {
      return false;
    }
    if (FHeldBytes + Bytes > FOptions.Limits.Member) {
      Member.Error = "a folder on its way has the name of a level's or tileset's output, and it "
                     "is too large to be held back until the archive is read";
      return false;
    }
    Member.Size = Bytes;
    FHeldBytes += Bytes;
    FHeld.emplace_back(std::move(Member), Clean);
    return true;
  }

  // The members held back, which no member's outputs stood in the way of.
  std::vector<Inputs::TInput> TakeHeld() {
    std::vector<Inputs::TInput> held;
    for (auto& [member, clean] : FHeld) {
      held.push_back(std::move(member));
    }
    FHeld.clear();
    FHeldBytes = 0;
    return held;
  }

private:
  std::string FirstOutputFolder(const std::string& Clean) const {
    for (const std::string& folder : FoldersOf(Clean)) {
      if (FOutputs.count(folder) != 0) {
        return folder;
      }
    }
    return {};
  }

  std::string NeedsFolder(const std::string& Folder, const std::string& Owner) const {
    return "it needs the folder " + Common::QuoteName(Inputs::Joined(FOptions.OutputDir, Folder)) +
           ", where an output of " + Common::QuoteName(Owner) + " goes";
  }

  const TOptions& FOptions;
  TClaims& FClaims;
  std::map<std::string, std::string> FOutputs; // an output's path below the folder: its member
  std::vector<std::pair<Inputs::TInput, std::string>> FHeld;
  std::int64_t FHeldBytes = 0;
};

// The member of the archive shown as Archive that Event describes, without its load.
Inputs::TInput MemberInput(const std::string& Archive, const TArchiveEvent& Event,
                           const std::string& OutputDir, std::string& Clean) {
  Inputs::TInput input;
  input.Path = Inputs::Joined(Archive, Event.Member.Path);
  input.Found = true;
  input.Source = Inputs::TSource::Member;
  input.Archive = Archive;
  input.MemberPath = Event.Member.Path;
  input.Size = std::max<std::int64_t>(Event.Member.ClaimedSize, 0);
  const TMemberPath clean = CleanMemberPath(Event.Member.Path);
  if (clean.Refused()) {
    input.Error = clean.Refusal;
  } else if (Event.Member.Kind == TMemberKind::Link) {
    input.Error = "a link (to " + Common::QuoteName(Event.Member.LinkTarget) + "): not followed";
  } else if (!OutputDir.empty()) {
    input.OutputBase = Inputs::Joined(OutputDir, clean.Path);
  }
  Clean = clean.Path;
  return input;
}

TZlibFile::TLoad BytesLoad(THeapBlock Block, std::int64_t Size) {
  auto bytes = std::make_shared<THeapBlock>(std::move(Block));
  return [bytes, Size](TMainStream& Stream) {
    Stream.Write(std::move(*bytes), static_cast<std::int32_t>(Size));
    Stream.Seek(0);
  };
}

// Standard input or a pipe, read to its end into a file in memory, which then stands for it.
// Throws what opening and reading it throws.
File::THandle ReadIntoMemory(const Inputs::TInput& Input) {
  File::THandle stream;
  if (Input.Source == Inputs::TSource::StandardInput) {
    if (const int error = File::OpenStandardInput(stream); error != 0) {
      throw EReadError(error);
    }
  } else if (const int error = File::OpenPipeForReading(Input.Path, stream); error != 0) {
    throw EFOpenError(Input.Path, error);
  }
  File::THandle memory(::memfd_create("tarnwick-input", MFD_CLOEXEC));
  if (!memory.IsOpen()) {
    throw EReadError(errno);
  }
  std::vector<unsigned char> buffer(std::size_t{1} << 16);
  std::int64_t total = 0;
  for (;;) {
    const long long got = File::ReadSome(stream, buffer.data(), buffer.size());
    if (got < 0) {
      throw EReadError(errno);
    }
    if (got == 0) {
      break;
    }
    total += got;
    if (total > INT32_MAX) {
      throw ERangeError();
    }
    if (const int error = File::WriteAll(memory, buffer.data(), static_cast<std::size_t>(got));
        error != 0) {
      throw EReadError(error);
    }
  }
  return memory;
}

// Opens Input to find out whether it is an archive; the opening, or nothing when it is none.
File::THandle OpenIfArchive(Inputs::TInput& Input) {
  if (Input.Source == Inputs::TSource::File) {
    File::THandle file;
    if (File::OpenForReading(Input.Path, file) != 0 || !IsArchive(file.Descriptor())) {
      return {};
    }
    return file;
  }
  File::THandle memory;
  try {
    memory = ReadIntoMemory(Input);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    Input.Load = [failure](TMainStream&) { std::rethrow_exception(failure); };
    return {};
  }
  if (IsArchive(memory.Descriptor())) {
    return memory;
  }
  auto kept = std::make_shared<File::THandle>(std::move(memory));
  Input.Load = [kept](TMainStream& Stream) {
    ::lseek(kept->Descriptor(), 0, SEEK_SET);
    Stream.LoadStream(*kept);
  };
  return {};
}

} // namespace

std::string TClaims::Take(const std::string& Base, const std::string& Holder) {
  const std::lock_guard guard(FLock);
  const auto [place, isNew] = FTaken.emplace(Base, Holder);
  return isNew ? std::string() : place->second;
}

TFound ReadIfArchive(Inputs::TInput& Input, const TOptions& Options, const TWork& Work) {
  TFound found;
  if (!Input.MayBeArchive) {
    return found;
  }
  File::THandle archive = OpenIfArchive(Input);
  if (!archive.IsOpen()) {
    return found;
  }
  found.Archive = true;
  const std::string& shown = Input.Path;
  if (Options.Writes && Options.OutputDir.empty()) {
    found.Failures.emplace_back(shown, "an archive's members are written only below a folder; "
                                       "give -o DIR for their outputs");
    return found;
  }
  if (Options.BeforeReading) {
    Options.BeforeReading();
  }

  TClaims ownClaims;
  TWritePlan plan(Options, Options.Claims != nullptr ? *Options.Claims : ownClaims);
  TPool pool(Options.Jobs, Work);
  bool ended = false;
  try {
    TArchiveStream stream(std::move(archive), Options.Limits, WantedExtensions);
    TArchiveEvent event;
    while (stream.Next(event)) {
      switch (event.Kind) {
      case TArchiveEvent::TKind::End:
        ended = true;
        break;
      case TArchiveEvent::TKind::Failure:
        found.Failures.emplace_back(shown, event.Text);
        break;
      case TArchiveEvent::TKind::NestedFailure:
        found.Failures.emplace_back(Inputs::Joined(shown, event.Path), event.Text);
        break;
      case TArchiveEvent::TKind::Note:
        found.Notes.emplace_back(event.Path.empty() ? shown : Inputs::Joined(shown, event.Path),
                                 event.Text);
        break;
      case TArchiveEvent::TKind::Member: {
        const TMemberKind kind = event.Member.Kind;
        const bool jj2 = (kind == TMemberKind::File || kind == TMemberKind::Link) &&
                         Inputs::IsJJ2Name(event.Member.Path);
        if (!jj2) {
          if (kind == TMemberKind::File) {
            found.OtherMembers.push_back(Inputs::Joined(shown, event.Member.Path));
          }
          break;
        }
        std::string clean;
        TTask task{MemberInput(shown, event, Options.OutputDir, clean), 0};
        Inputs::TInput& member = task.Input;
        member.MemberOrder = static_cast<std::int64_t>(found.Members++);
        if (member.Error.empty() && !event.Failure.empty()) {
          const std::string reason = event.Failure;
          const std::string path = event.Member.Path;
          member.Load = [path, reason](TMainStream&) { throw EMemberError(path, reason); };
        } else if (member.Error.empty() && event.Size >= 0) {
          Budget().Acquire(event.Size, Options.Limits.Member);
          task.Held = event.Size;
          THeapBlock block;
          bool whole = false;
          try {
            whole = ReadBytesWithRoom(stream, pool, block);
          } catch (const EOutOfMemory&) {
            // No room for this member even with no other at work: it fails alone, and its bytes
            // are passed over.
            member.Load = [](TMainStream&) { throw EOutOfMemory(); };
            Budget().Release(std::exchange(task.Held, 0));
            pool.Add(std::move(task));
            break;
          }
          if (!whole) {
            Budget().Release(task.Held);
            break;
          }
          member.Load = BytesLoad(std::move(block), event.Size);
        }
        std::vector<Inputs::TInput> refused;
        if (member.Error.empty() && Options.Writes &&
            plan.Judge(member, clean, task.Held, refused)) {
          if (task.Held > 0) {
            Budget().Release(task.Held);
          }
          break;
        }
        for (Inputs::TInput& other : refused) {
          pool.Add(TTask{std::move(other), 0});
        }
        if (!member.Error.empty() && task.Held > 0) {
          member.Load = {};
          Budget().Release(std::exchange(task.Held, 0));
        }
        pool.Add(std::move(task));
        break;
      }
      }
    }
  } catch (const Exception& error) {
    found.Failures.emplace_back(shown, error.Message());
  }
  for (Inputs::TInput& held : plan.TakeHeld()) {
    pool.Add(TTask{std::move(held), 0});
  }
  pool.Finish();
  if (ended && found.Members == 0) {
    found.Failures.emplace_back(shown, "no level or tileset in this archive");
  }
  return found;
}

} // namespace ArchiveInputs
