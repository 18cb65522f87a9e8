// A library preloaded into tarnwick-unpack by the archive tests, standing in for the system's
// open and openat (open64 is open on a 64-bit system): once the file named by TARNWICK_SHIM_REPLACE has been opened for the first
// time, the file TARNWICK_SHIM_WITH is renamed over it, as a download that finishes while a run
// reads the archive would replace it. Every later open of that name finds the new file.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>

#include <cstdlib>
#include <cstring>

namespace {

void ReplaceAfter(const char* Path) {
  static bool Replaced = false;
  const char* replace = std::getenv("TARNWICK_SHIM_REPLACE");
  const char* with = std::getenv("TARNWICK_SHIM_WITH");
  if (!Replaced && replace != nullptr && with != nullptr && std::strcmp(Path, replace) == 0) {
    Replaced = true;
    rename(with, replace);
  }
}

mode_t ModeOf(int Flags, va_list Arguments) {
  return (Flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(Arguments, int)) : 0;
}

} // namespace

extern "C" int open(const char* Path, int Flags, ...) {
  static const auto System =
      reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
  va_list arguments;
  va_start(arguments, Flags);
  const mode_t mode = ModeOf(Flags, arguments);
  va_end(arguments);
  const int descriptor = System(Path, Flags, mode);
  if (descriptor >= 0) {
    ReplaceAfter(Path);
  }
  return descriptor;
}

extern "C" int openat(int Folder, const char* Path, int Flags, ...) {
  static const auto System =
      reinterpret_cast<int (*)(int, const char*, int, ...)>(dlsym(RTLD_NEXT, "openat"));
  va_list arguments;
  va_start(arguments, Flags);
  const mode_t mode = ModeOf(Flags, arguments);
  va_end(arguments);
  const int descriptor = System(Folder, Path, Flags, mode);
  if (descriptor >= 0 && Folder == AT_FDCWD) {
    ReplaceAfter(Path);
  }
  return descriptor;
}
