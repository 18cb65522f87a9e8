// A library preloaded into the programs by the tests of sets read while they are replaced, standing
// in for the system's fsync, renameat and flock. In a writer it holds the commit open: with
// TARNWICK_HOLD_AT=folder-fsync at the first flush of a folder, with TARNWICK_HOLD_AT=rename right
// after the first rename, it writes a byte to the FIFO TARNWICK_HOLD_DIR/held and then waits for
// one from TARNWICK_HOLD_DIR/release. In a reader, TARNWICK_MET_FIFO names a FIFO that gets a byte
// the first time a lock that is tried without waiting is refused, so that a test knows the reader
// has met the writer's lock.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Whether this process is to be held at Point, the first time it gets there.
bool HoldsAt(const char* Point) {
  static bool Held = false;
  const char* at = std::getenv("TARNWICK_HOLD_AT");
  if (Held || at == nullptr || std::strcmp(at, Point) != 0) {
    return false;
  }
  Held = true;
  return true;
}

// Says "held", then waits until the test releases the process.
void Hold() {
  const char* dir = std::getenv("TARNWICK_HOLD_DIR");
  if (dir == nullptr) {
    return;
  }
  const int savedErrno = errno;
  const std::string folder(dir);
  const char byte = 'h';
  char answer = 0;
  const int held = ::open((folder + "/held").c_str(), O_WRONLY | O_CLOEXEC);
  if (held >= 0) {
    (void)!::write(held, &byte, 1);
    ::close(held);
  }
  const int release = ::open((folder + "/release").c_str(), O_RDONLY | O_CLOEXEC);
  if (release >= 0) {
    (void)!::read(release, &answer, 1);
    ::close(release);
  }
  errno = savedErrno;
}

// Tells the test, once, that a lock was refused.
void SayMet() {
  static bool Said = false;
  const char* met = std::getenv("TARNWICK_MET_FIFO");
  if (Said || met == nullptr) {
    return;
  }
  Said = true;
  const int savedErrno = errno;
  const int fifo = ::open(met, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fifo >= 0) {
    const char byte = 'm';
    (void)!::write(fifo, &byte, 1);
    ::close(fifo);
  }
  errno = savedErrno;
}

} // namespace

extern "C" int fsync(int Descriptor) {
  static const auto System = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  struct stat status {};
  if (fstat(Descriptor, &status) == 0 && S_ISDIR(status.st_mode) && HoldsAt("folder-fsync")) {
    Hold();
  }
  return System(Descriptor);
}

extern "C" int renameat(int FromFolder, const char* From, int ToFolder, const char* To) {
  static const auto System =
      reinterpret_cast<int (*)(int, const char*, int, const char*)>(dlsym(RTLD_NEXT, "renameat"));
  const int result = System(FromFolder, From, ToFolder, To);
  if (result == 0 && HoldsAt("rename")) {
    Hold();
  }
  return result;
}

extern "C" int flock(int Descriptor, int Operation) {
  static const auto System = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
  const int result = System(Descriptor, Operation);
  if (result != 0 && errno == EWOULDBLOCK && (Operation & LOCK_NB) != 0) {
    SayMet();
  }
  return result;
}
