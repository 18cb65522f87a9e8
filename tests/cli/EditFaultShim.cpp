// A library preloaded into tarnwick-edit by its tests, standing in for the system's write, rename
// and renameat: the call named by TARNWICK_SHIM_CALL ("write" to a regular file other than the
// standard ones, or "rename" for either rename), at its TARNWICK_SHIM_AT-th time, fails as on a
// full disk (TARNWICK_SHIM_DOES "full") or is preceded by a SIGTERM to the process itself
// ("signal"), and then made.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Whether this call to Call is the one the environment names; raises the signal when it asks for
// one, and returns true when the call is to fail instead.
bool FailsNow(const char* Call) {
  static int Calls = 0;
  const char* call = std::getenv("TARNWICK_SHIM_CALL");
  const char* at = std::getenv("TARNWICK_SHIM_AT");
  const char* does = std::getenv("TARNWICK_SHIM_DOES");
  if (call == nullptr || at == nullptr || does == nullptr || std::strcmp(call, Call) != 0 ||
      ++Calls != std::atoi(at)) {
    return false;
  }
  if (std::strcmp(does, "signal") == 0) {
    raise(SIGTERM);
    return false;
  }
  return true;
}

} // namespace

extern "C" ssize_t write(int Descriptor, const void* Buffer, size_t Count) {
  static const auto System =
      reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"));
  struct stat status {};
  if (Descriptor > 2 && fstat(Descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
      FailsNow("write")) {
    errno = ENOSPC;
    return -1;
  }
  return System(Descriptor, Buffer, Count);
}

extern "C" int rename(const char* From, const char* To) {
  static const auto System =
      reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  if (FailsNow("rename")) {
    errno = ENOSPC;
    return -1;
  }
  return System(From, To);
}

extern "C" int renameat(int FromFolder, const char* From, int ToFolder, const char* To) {
  static const auto System =
      reinterpret_cast<int (*)(int, const char*, int, const char*)>(dlsym(RTLD_NEXT, "renameat"));
  if (FailsNow("rename")) {
    errno = ENOSPC;
    return -1;
  }
  return System(FromFolder, From, ToFolder, To);
}
