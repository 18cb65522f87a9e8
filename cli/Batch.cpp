// Batches of inputs for the command line.
#include "cli/Batch.h"

#include "base/Exception.h"
#include "base/Processors.h"
#include "base/Temporaries.h"
#include "cli/Common.h"
#include "inflate/ZLibEx.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace Batch {
namespace {

// How many outcomes may wait for the ones before them, per thread.
constexpr std::size_t WaitingPerJob = 8;

// How often the progress line is redrawn.
constexpr double ProgressInterval = 0.2;

} // namespace

std::string MakeFoldersBelow(const std::string& Root, const std::string& Path,
                             File::THandle& Folder, bool& ForWantOfResources) {
  const std::size_t rootLength = std::min(Path.size(), Root.size() + (Root.back() == '/' ? 0 : 1));
  const std::size_t slash = Path.rfind('/');
  const std::string below = slash == std::string::npos || slash < rootLength
                                ? std::string()
                                : Path.substr(rootLength, slash - rootLength);
  std::string failed;
  const int error = File::WalkDown(Root, below, Folder, failed);
  ForWantOfResources = ShortOfResources(error, {});
  if (error == 0) {
    return {};
  }
  const std::string start = "cannot make the folder " + Common::QuoteName(failed) + ": ";
  // Below Root, a step that is a link or a file.
  if (failed != Root && (error == ENOTDIR || error == EEXIST)) {
    return start + "something else is there";
  }
  if (error == EINVAL) {
    return start + "a \"..\" would lead out of " + Common::QuoteName(Root);
  }
  return start + std::strerror(error);
}

TOutcome FailedWith(std::string Err) {
  TOutcome outcome;
  outcome.Err = std::move(Err);
  outcome.Failed = true;
  return outcome;
}

bool ShortOfResources(int SystemError, const std::string& Message) {
  return SystemError == ENOMEM || SystemError == EMFILE || SystemError == ENFILE ||
         Message == EOutOfMemory().Message() || Message == EZLibError(Z_MEM_ERROR).Message();
}

void Run(std::size_t Count, unsigned Jobs, const std::function<TOutcome(std::size_t)>& Work,
         const std::function<void(std::size_t, TOutcome&)>& Emit,
         const std::function<void(std::size_t, std::int64_t)>& Progress,
         const std::function<TOutcome(std::size_t, const std::string&)>& Failure) {
  // What Work throws becomes the failure of its file, so that one file never ends the batch.
  auto workOn = [&](std::size_t Index) {
    try {
      return Work(Index);
    } catch (...) {
      TOutcome outcome;
      outcome.Failed = true;
      outcome.ShortOfResources = true;
      try {
        std::string message;
        int systemError = 0;
        CurrentFailure(message, systemError);
        outcome = Failure ? Failure(Index, message) : FailedWith(message + "\n");
        outcome.Failed = true;
        outcome.ShortOfResources = ShortOfResources(systemError, message);
      } catch (...) {
        // Not even the line could be made: the file still counts as failed, for want of memory.
      }
      return outcome;
    }
  };

  std::size_t done = 0;
  std::int64_t bytesRead = 0;
  auto runOnThisThread = [&] {
    for (std::size_t i = 0; i < Count; ++i) {
      TOutcome outcome = workOn(i);
      ++done;
      bytesRead += outcome.BytesRead;
      Emit(i, outcome);
      if (Progress) {
        Progress(done, bytesRead);
      }
    }
  };
  if (Jobs <= 1 || Count <= 1) {
    runOnThisThread();
    return;
  }

  std::mutex lock;
  std::condition_variable finished; // an outcome is ready
  std::condition_variable room;     // an outcome was emitted, so more may wait
  std::vector<std::optional<TOutcome>> outcomes(Count);
  std::size_t next = 0;
  std::size_t emitted = 0;
  bool stopping = false; // the calling thread failed: no more files are taken
  const std::size_t window = static_cast<std::size_t>(Jobs) * WaitingPerJob;

  // Workers at work now, how many may be (one fewer after each file put back), and the files put
  // back, which go before new ones. A put-back file was at work before, so at most one per thread
  // waits: the room for them is made before the threads start.
  std::size_t running = 0;
  std::size_t allowed = std::min<std::size_t>(Jobs, Count);
  std::vector<std::size_t> again;
  auto worker = [&] {
    for (;;) {
      std::size_t index = 0;
      std::size_t runningAtStart = 0;
      {
        std::unique_lock guard(lock);
        auto mayTakeNew = [&] { return next < Count && next < emitted + window; };
        room.wait(guard, [&] {
          const bool finished = next >= Count && again.empty() && running == 0;
          return stopping || finished || (running < allowed && (!again.empty() || mayTakeNew()));
        });
        if (stopping) {
          return;
        }
        if (!again.empty()) {
          index = again.back();
          again.pop_back();
        } else if (mayTakeNew()) {
          index = next++;
        } else {
          return;
        }
        runningAtStart = ++running;
      }
      TOutcome outcome = workOn(index);
      std::lock_guard guard(lock);
      // The most files at work at once while this one was, at its start or at its end.
      const std::size_t atWork = std::max(runningAtStart, running);
      --running;
      room.notify_all();
      if (outcome.ShortOfResources && atWork > 1) {
        again.push_back(index);
        allowed = std::max<std::size_t>(1, std::min(allowed, atWork) - 1);
        continue;
      }
      bytesRead += outcome.BytesRead;
      ++done;
      outcomes[index] = std::move(outcome);
      finished.notify_one();
    }
  };
  // A thread that cannot be had (no memory for its stack, a limit on threads) means one worker
  // less; with none at all the calling thread does the work alone.
  std::vector<std::thread> threads;
  const unsigned threadCount = static_cast<unsigned>(std::min<std::size_t>(Jobs, Count));
  try {
    again.reserve(threadCount);
    threads.reserve(threadCount);
    for (unsigned i = 0; i < threadCount; ++i) {
      threads.emplace_back(worker);
    }
  } catch (...) {
  }
  if (threads.empty()) {
    runOnThisThread();
    return;
  }

  auto joinWorkers = [&threads] {
    for (std::thread& thread : threads) {
      thread.join();
    }
  };
  try {
    while (emitted < Count) {
      std::optional<TOutcome> outcome;
      std::size_t doneNow = 0;
      std::int64_t bytesNow = 0;
      {
        std::unique_lock guard(lock);
        finished.wait_for(guard, std::chrono::duration<double>(ProgressInterval),
                          [&] { return outcomes[emitted].has_value(); });
        if (outcomes[emitted]) {
          outcome = std::move(outcomes[emitted]);
          outcomes[emitted].reset();
          ++emitted;
          room.notify_all();
        }
        doneNow = done;
        bytesNow = bytesRead;
      }
      if (outcome) {
        Emit(emitted - 1, *outcome);
      }
      if (Progress) {
        Progress(doneNow, bytesNow);
      }
    }
  } catch (...) {
    // Emit or Progress failed. The workers use the state of this call: each finishes the file it
    // has, takes no other, and is waited for before the failure goes on to the caller.
    {
      std::lock_guard guard(lock);
      stopping = true;
    }
    room.notify_all();
    joinWorkers();
    throw;
  }
  joinWorkers();
}

void RunInOrder(const std::vector<std::size_t>& Order, unsigned Jobs,
                const std::function<TOutcome(std::size_t)>& Work,
                const std::function<void(std::size_t, TOutcome&)>& Emit,
                const std::function<void(std::size_t, std::int64_t)>& Progress,
                const std::function<TOutcome(std::size_t, const std::string&)>& Failure) {
  std::map<std::size_t, TOutcome> early;
  std::size_t nextEmitted = 0;
  std::function<TOutcome(std::size_t, const std::string&)> failure;
  if (Failure) {
    failure = [&](std::size_t Index, const std::string& Message) {
      return Failure(Order[Index], Message);
    };
  }
  Run(
      Order.size(), Jobs, [&](std::size_t Index) { return Work(Order[Index]); },
      [&](std::size_t Index, TOutcome& Outcome) {
        early.emplace(Order[Index], std::move(Outcome));
        for (auto first = early.begin(); first != early.end() && first->first == nextEmitted;
             first = early.begin()) {
          Emit(first->first, first->second);
          early.erase(first);
          ++nextEmitted;
        }
      },
      Progress, failure);
}

unsigned AvailableProcessors() {
  return Processors::Available();
}

std::string Bytes(double Count) {
  static const char* const Units[] = {"B", "kB", "MB", "GB", "TB"};
  int unit = 0;
  while (Count >= 1000 && unit < 4) {
    Count /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", Count, Units[unit]);
  return text;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

// What erases the progress line: back to the start of the line, and clear it.
constexpr const char* EraseLine = "\r\033[K";

} // namespace

TProgressLine::TProgressLine(bool Enabled, std::size_t Total, std::int64_t TotalBytes, TClock Clock)
    : FEnabled(Enabled), FTotal(Total), FTotalBytes(TotalBytes), FClock(Clock), FStart(Clock()) {}

TProgressLine::~TProgressLine() {
  Erase();
}

void TProgressLine::Update(std::size_t Done, std::int64_t BytesRead) {
  if (!FEnabled || Done >= FTotal) {
    return;
  }
  const double now = FClock();
  if (FShown && now - FLastDrawn < ProgressInterval) {
    return;
  }
  FLastDrawn = now;
  const double elapsed = std::max(now - FStart, 1e-3);
  const double rate = static_cast<double>(BytesRead) / elapsed;
  char left[32] = "";
  // Before a second has passed the rate says too little to tell the time left by.
  if (elapsed >= 1.0 && BytesRead > 0) {
    const auto seconds = static_cast<long>(
        static_cast<double>(std::max<std::int64_t>(FTotalBytes - BytesRead, 0)) / rate);
    std::snprintf(left, sizeof left, ", %ld:%02ld left", seconds / 60, seconds % 60);
  }
  // A signal that ends the program while the line is shown erases it, as the end does.
  Temporaries::SetWordsOnSignal(EraseLine);
  std::fprintf(stderr, "\r%zu of %zu files, %s, %s/s%s\033[K", Done, FTotal,
               Bytes(static_cast<double>(BytesRead)).c_str(), Bytes(rate).c_str(), left);
  std::fflush(stderr);
  FShown = true;
}

void TProgressLine::Erase() {
  if (FShown) {
    std::fputs(EraseLine, stderr);
    std::fflush(stderr);
    Temporaries::SetWordsOnSignal(nullptr);
    FShown = false;
  }
}

} // namespace Batch
