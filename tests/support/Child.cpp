// Running a program in a child process under limits, without unnamed files, or with a signal.
#include "tests/support/Child.h"

#include "tests/support/Fixtures.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <stdexcept>

namespace Child {
namespace {

#if defined(__x86_64__)
// Refuses openat with O_TMPFILE by EOPNOTSUPP and lets every other call through.
constexpr unsigned UnnamedFlag = O_TMPFILE & ~O_DIRECTORY;
sock_filter RefuseUnnamed[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, UnnamedFlag, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};
#endif

void Limit(int Resource, long long Bytes) {
  if (Bytes >= 0) {
    const rlimit limit{static_cast<rlim_t>(Bytes), static_cast<rlim_t>(Bytes)};
    setrlimit(Resource, &limit);
  }
}

} // namespace

bool CanRefuseUnnamedFiles() {
#if defined(__x86_64__)
  return true;
#else
  return false;
#endif
}

TEnd Run(const std::string& Program, const std::vector<std::string>& Arguments,
         const TConditions& Conditions, const std::filesystem::path& Scratch, int Seconds) {
  std::vector<std::string> all = {Program};
  all.insert(all.end(), Arguments.begin(), Arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  const std::string out = (Scratch / "child.stdout").string();
  const std::string err = (Scratch / "child.stderr").string();

  const int watch = Conditions.Signal != 0 ? inotify_init1(IN_CLOEXEC | IN_NONBLOCK) : -1;
  if (Conditions.Signal != 0 &&
      (watch < 0 ||
       inotify_add_watch(watch, Conditions.WatchedFolder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)) {
    throw std::runtime_error("cannot watch " + Conditions.WatchedFolder.string());
  }

  // Between fork and exec the child makes only calls that are safe in a copy of a threaded process.
  const pid_t child = fork();
  if (child == 0) {
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int error = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(input, 0);
    dup2(output, 1);
    dup2(error, 2);
    Limit(RLIMIT_FSIZE, Conditions.FileSizeLimit);
    Limit(RLIMIT_AS, Conditions.AddressSpaceLimit);
#if defined(__x86_64__)
    if (Conditions.NoUnnamedFiles) {
      sock_fprog program{
          static_cast<unsigned short>(sizeof RefuseUnnamed / sizeof RefuseUnnamed[0]),
          RefuseUnnamed};
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
          prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        _exit(126);
      }
    }
#endif
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (child < 0) {
    throw std::runtime_error("cannot start " + Program);
  }

  TEnd end;
  int status = 0;
  const Fixtures::TChildWatch ended(child);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  for (;;) {
    if (waitpid(child, &status, WNOHANG) == child) {
      end.Finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    if (watch >= 0 && !end.Signalled) {
      pollfd ready{watch, POLLIN, 0};
      if (poll(&ready, 1, 2) > 0) {
        kill(child, Conditions.Signal);
        end.Signalled = true;
      }
    } else {
      ended.Wait(deadline);
    }
  }
  if (watch >= 0) {
    close(watch);
  }
  end.ExitStatus = end.Finished && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  end.Signal = end.Finished && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  end.Out = Fixtures::ReadText(out);
  end.Err = Fixtures::ReadText(err);
  return end;
}

} // namespace Child
