// The guard of a zlib stream record, for inflation and deflation alike. Used inside inflate/ only.
#pragma once

#include <zlib.h>

#include <utility>

// Ends a stream record that zlib's init accepted, on the paths where an exception leaves the work
// on it. Finish is the end that matches the init: inflateEnd after inflateInit_, deflateEnd after
// deflateInit_. The normal path ends the record itself, through End, so that its result is
// checked; after End the guard does nothing.
class TZStreamGuard {
public:
  using TFinish = int (*)(z_streamp Stream);

  TZStreamGuard(z_stream& Stream, TFinish Finish) noexcept : FStream(&Stream), FFinish(Finish) {}
  TZStreamGuard(const TZStreamGuard&) = delete;
  TZStreamGuard& operator=(const TZStreamGuard&) = delete;
  // A failure of the end here would only hide the exception that is on its way.
  ~TZStreamGuard() {
    if (FStream != nullptr) {
      FFinish(FStream);
    }
  }

  // Ends the record and returns zlib's result, for the caller to check.
  int End() noexcept { return FFinish(std::exchange(FStream, nullptr)); }

private:
  z_stream* FStream;
  TFinish FFinish;
};
