// Running a program in a child process: its standard streams, environment, limits, time limit and
// a signal at a known point.
#include "tests/support/Child.h"

#include "tests/support/Fixtures.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

// The test's own environment, which EnvironmentWith copies for the child.
extern char** environ;

namespace Child {
namespace {

#if defined(__x86_64__)
// Refuses openat with O_TMPFILE by EOPNOTSUPP and lets every other call through.
constexpr unsigned UnnamedFlag = O_TMPFILE & ~O_DIRECTORY;
// Loads the system call number; for anything but openat it jumps three steps to ALLOW. For openat
// it loads the low 32 bits of the flags argument and returns EOPNOTSUPP when any bit of
// UnnamedFlag is set. O_DIRECTORY is taken out of the mask because O_TMPFILE contains it, and
// plain directory opens must still pass.
sock_filter RefuseUnnamed[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, UnnamedFlag, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};
#endif

// A negative Bytes leaves the limit as inherited. Soft and hard limits are set alike, so the child
// cannot raise the limit back.
void Limit(int Resource, long long Bytes) {
  if (Bytes >= 0) {
    const rlimit limit{static_cast<rlim_t>(Bytes), static_cast<rlim_t>(Bytes)};
    setrlimit(Resource, &limit);
  }
}

// A descriptor closed when it goes.
class TDescriptor {
public:
  // -1 means no descriptor is held, and the destructor then closes nothing.
  explicit TDescriptor(int Descriptor = -1) : FDescriptor(Descriptor) {}
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  ~TDescriptor() {
    if (FDescriptor >= 0) {
      close(FDescriptor);
    }
  }
  int Get() const { return FDescriptor; }

private:
  int FDescriptor;
};

// The environment of the test with the entries of Changes in place of its own for their names.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& Changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The name keeps its '=' so that a change to "PATHX=" does not replace "PATH=": "PATH=/bin"
    // yields "PATH=". An entry without '=' gets an empty name (npos + 1 is 0), which every change
    // matches, so it is dropped whenever Changes is not empty.
    const std::string name = text.substr(0, text.find('=') + 1);
    const bool changed =
        std::any_of(Changes.begin(), Changes.end(), [&](const std::string& Change) {
          return Change.compare(0, name.size(), name) == 0;
        });
    if (!changed) {
      entries.push_back(text);
    }
  }
  // Changes go after the kept entries, so a changed name appears once, with its new value.
  entries.insert(entries.end(), Changes.begin(), Changes.end());
  return entries;
}

// The pointers point into Texts and end with the null that execve needs. Texts must outlive them
// and must not grow or be reassigned meanwhile.
std::vector<char*> Pointers(std::vector<std::string>& Texts) {
  std::vector<char*> pointers;
  for (std::string& text : Texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// The lock of a folder held shared, and whether a given process waits for it: /proc/locks lists
// a waiter as "N: -> FLOCK  ADVISORY  WRITE PID MAJOR:MINOR:INODE 0 EOF".
class THeldLock {
public:
  // The shared lock is taken before the child starts, so an exclusive flock by the child on the
  // same folder has to wait. The identity is written as /proc/locks writes it: device 8:1, inode
  // 1234 gives "08:01:1234".
  explicit THeldLock(const std::filesystem::path& Folder)
      : FFolder(open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    struct stat status {};
    if (FFolder.Get() < 0 || flock(FFolder.Get(), LOCK_SH) != 0 ||
        fstat(FFolder.Get(), &status) != 0) {
      throw std::runtime_error("cannot lock " + Folder.string());
    }
    char identity[64];
    std::snprintf(identity, sizeof identity, "%02x:%02x:%llu", major(status.st_dev),
                  minor(status.st_dev), static_cast<unsigned long long>(status.st_ino));
    FIdentity = identity;
  }

  // Only waiter lines have "->" as their second field. Held-lock lines fail the arrow check or
  // fail to parse, so a match means Pid waits on this very folder.
  bool Awaited(pid_t Pid) const {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
      std::istringstream fields(line);
      std::string number;
      std::string arrow;
      std::string kind;
      std::string mode;
      std::string access;
      long long pid = 0;
      std::string identity;
      if (fields >> number >> arrow >> kind >> mode >> access >> pid >> identity && arrow == "->" &&
          pid == Pid && identity == FIdentity) {
        return true;
      }
    }
    return false;
  }

private:
  TDescriptor FFolder;
  std::string FIdentity;
};

} // namespace

// True only where RefuseUnnamed is compiled in, that is, where NoUnnamedFiles has an effect.
bool CanRefuseUnnamedFiles() {
#if defined(__x86_64__)
  return true;
#else
  return false;
#endif
}

// Program is both argv[0] and the path given to execve, which does not search PATH. When
// Options.Output is set the child writes there and run.Out stays empty. Standard error always goes
// to Scratch/run.stderr, except on a terminal.
TRun Run(const std::string& Program, const std::vector<std::string>& Arguments,
         const std::filesystem::path& Scratch, const TOptions& Options) {
  std::vector<std::string> all = {Program};
  all.insert(all.end(), Arguments.begin(), Arguments.end());
  std::vector<char*> argv = Pointers(all);
  std::vector<std::string> environment = EnvironmentWith(Options.Environment);
  std::vector<char*> envp = Pointers(environment);
  const std::string in = Options.Input.empty() ? "/dev/null" : Options.Input.string();
  const std::string out =
      Options.Output.empty() ? (Scratch / "run.stdout").string() : Options.Output.string();
  const std::string err = (Scratch / "run.stderr").string();

  // What tells the moment of the signal, made before the child starts so that none is missed.
  const bool onNewName = Options.Signal != 0 && !Options.SignalOnNewName.empty();
  const bool atLockWait = Options.Signal != 0 && !Options.SignalAtLockWait.empty();
  const bool onText = Options.Signal != 0 && !Options.SignalOnTerminalText.empty();
  // The watch exists before fork, so a name the child makes at once is already queued. IN_NONBLOCK
  // keeps a later read from blocking.
  const TDescriptor watch(onNewName ? inotify_init1(IN_CLOEXEC | IN_NONBLOCK) : -1);
  if (onNewName &&
      (watch.Get() < 0 || inotify_add_watch(watch.Get(), Options.SignalOnNewName.c_str(),
                                            IN_CREATE | IN_MOVED_TO) < 0)) {
    throw std::runtime_error("cannot watch " + Options.SignalOnNewName.string());
  }
  std::unique_ptr<THeldLock> lock;
  if (atLockWait) {
    lock = std::make_unique<THeldLock>(Options.SignalAtLockWait);
  }

  TRun run;
  int terminalHandle = -1;
  // Between fork and exec the child makes only calls that are safe in a copy of a threaded process.
  const pid_t child =
      Options.Terminal ? forkpty(&terminalHandle, nullptr, nullptr, nullptr) : fork();
  // A refused forkpty returns a run with Started false, while a refused fork throws.
  if (child < 0 && Options.Terminal) {
    return run;
  }
  if (child < 0) {
    throw std::runtime_error("cannot start " + Program);
  }
  if (child == 0) {
    // Even on a terminal, standard output goes to the file; standard input and error stay on the
    // terminal.
    const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (output < 0 || dup2(output, STDOUT_FILENO) < 0) {
      _exit(126);
    }
    if (!Options.Terminal) {
      const int input = open(in.c_str(), O_RDONLY);
      const int error = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (input < 0 || error < 0 || dup2(input, STDIN_FILENO) < 0 ||
          dup2(error, STDERR_FILENO) < 0) {
        _exit(126);
      }
    }
    Limit(RLIMIT_FSIZE, Options.FileSizeLimit);
    Limit(RLIMIT_AS, Options.AddressSpaceLimit);
    Limit(RLIMIT_NOFILE, Options.OpenFileLimit);
#if defined(__x86_64__)
    if (Options.NoUnnamedFiles) {
      sock_fprog filter{static_cast<unsigned short>(sizeof RefuseUnnamed / sizeof RefuseUnnamed[0]),
                        RefuseUnnamed};
      // Without no_new_privs, an unprivileged process may not install a seccomp filter. Exit code
      // 126 marks a failed setup and 127 a failed exec.
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
          prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        _exit(126);
      }
    }
#endif
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  run.Started = true;
  // Owns the terminal's master side and closes it when Run returns.
  const TDescriptor terminal(terminalHandle);

  // BeforeSignal runs just before the kill. Signalled keeps the watch branches below from sending
  // a second signal.
  const auto signalNow = [&] {
    if (Options.BeforeSignal) {
      Options.BeforeSignal();
    }
    kill(child, Options.Signal);
    run.Signalled = true;
  };
  int status = 0;
  bool reaped = false;
  const TChildWatch ended(child);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Options.Seconds);
  // Each turn checks for an ended child, then the deadline, then waits on one thing only: terminal
  // output, a new name, the lock wait or the child's end.
  for (;;) {
    // On a terminal the child is reaped once the terminal is closed by all it started, so that
    // all it wrote there is read first.
    if (!Options.Terminal && waitpid(child, &status, WNOHANG) == child) {
      run.Finished = true;
      reaped = true;
      break;
    }
    // After a SIGKILL at the deadline, Finished stays false, so ExitStatus is -1 and Signal is 0.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      break;
    }
    if (Options.Terminal) {
      pollfd ready{terminal.Get(), POLLIN, 0};
      // Waits at most 100 ms, so the deadline is checked at least that often.
      const int events = poll(&ready, 1, 100);
      if (events <= 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t done = read(terminal.Get(), buffer, sizeof buffer);
      if (done < 0 && errno == EINTR) {
        continue;
      }
      // A read of 0, or a failure other than EINTR, means the terminal's other side is closed, and
      // the child is reaped below.
      if (done <= 0) {
        run.Finished = true;
        break;
      }
      run.Terminal.append(buffer, static_cast<std::size_t>(done));
      if (onText && !run.Signalled &&
          run.Terminal.find(Options.SignalOnTerminalText) != std::string::npos) {
        signalNow();
      }
    } else if (onNewName && !run.Signalled) {
      pollfd ready{watch.Get(), POLLIN, 0};
      // Any event on the watch counts: the first name created or moved into the folder triggers
      // the signal.
      if (poll(&ready, 1, 2) > 0) {
        signalNow();
      }
    } else if (atLockWait && !run.Signalled) {
      if (lock->Awaited(child)) {
        signalNow();
      } else {
        // Checks /proc/locks again about every 2 ms, but not past the deadline.
        ended.Wait(
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(2)));
      }
    } else {
      ended.Wait(deadline);
    }
  }
  // Blocks until the child is reaped after a kill, a closed terminal or a signal.
  if (!reaped) {
    waitpid(child, &status, 0);
  }
  // For a child that exited, only the exit code is filled in; for one killed by a signal, only
  // Signal.
  run.ExitStatus = run.Finished && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Signal = run.Finished && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (Options.Output.empty()) {
    run.Out = Fixtures::ReadText(out);
  }
  if (!Options.Terminal) {
    run.Err = Fixtures::ReadText(err);
  }
  return run;
}

// SYS_pidfd_open is called directly; a negative result leaves Wait sleeping in small steps
// instead.
TChildWatch::TChildWatch(pid_t Pid) : FHandle(static_cast<int>(syscall(SYS_pidfd_open, Pid, 0))) {}

TChildWatch::~TChildWatch() {
  if (FHandle >= 0) {
    close(FHandle);
  }
}

void TChildWatch::Wait(std::chrono::steady_clock::time_point Deadline) const {
  if (FHandle < 0) {
    // Without a pidfd, Wait just sleeps 5 ms per call, and the caller's loop polls waitpid.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return;
  }
  // The pidfd reads as ready once the child has ended; a signal or the deadline also ends the wait.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
  pollfd ended{FHandle, POLLIN, 0};
  poll(&ended, 1,
       static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1000)));
}

} // namespace Child
