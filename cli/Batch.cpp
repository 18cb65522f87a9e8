// Batches of files for the command line.
#include "cli/Batch.h"

#include "base/Exception.h"
#include "base/Processors.h"
#include "base/Temporaries.h"
#include "cli/Common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace Batch {
namespace {

// How many outcomes may wait for the ones before them, per thread.
constexpr std::size_t WaitingPerJob = 8;

// How often the progress line is redrawn.
constexpr double ProgressInterval = 0.2;

bool IsJJ2Name(const fs::path& Path) {
  std::string extension = Path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char Character) { return std::tolower(Character); });
  return extension == ".j2l" || extension == ".j2t";
}

std::string Joined(const std::string& Folder, const std::string& Name) {
  return !Folder.empty() && Folder.back() == '/' ? Folder + Name : Folder + "/" + Name;
}

// Adds the .j2l and .j2t files below Folder to Found, and a note of each folder that could not be
// read to Errors; the search goes on past such a folder. Links to folders are listed but never
// entered; a link to a file counts as that file.
void SearchFolder(const fs::path& Folder, std::vector<std::string>& Found,
                  std::vector<TInput>& Errors) {
  std::error_code error;
  fs::directory_iterator entry(Folder, error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    std::error_code ignored;
    if (entry->is_symlink(ignored)) {
      if (entry->is_regular_file(ignored) && IsJJ2Name(entry->path())) {
        Found.push_back(entry->path().string());
      }
    } else if (entry->is_directory(ignored)) {
      SearchFolder(entry->path(), Found, Errors);
    } else if (entry->is_regular_file(ignored) && IsJJ2Name(entry->path())) {
      Found.push_back(entry->path().string());
    }
  }
  if (error) {
    Errors.push_back({Folder.string(), {}, "cannot read the folder: " + error.message()});
  }
}

// The size of a regular file for the progress line; 0 when it is not known.
std::int64_t SizeOf(const std::string& Path) {
  struct stat status {};
  return ::stat(Path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : 0;
}

// The .j2l and .j2t files below Folder, sorted, followed by the folders that could not be read.
// A folder where nothing is found, and nothing failed, is an input that says so.
void Search(const std::string& Folder, const std::string& OutputDir, std::vector<TInput>& Inputs) {
  std::vector<std::string> found;
  std::vector<TInput> errors;
  SearchFolder(Folder, found, errors);
  std::sort(found.begin(), found.end());
  for (const std::string& path : found) {
    TInput input{path, {}, {}, true};
    if (!OutputDir.empty()) {
      input.OutputBase = Joined(OutputDir, fs::path(path).lexically_relative(Folder).string());
    }
    input.Size = SizeOf(path);
    Inputs.push_back(std::move(input));
  }
  if (found.empty() && errors.empty()) {
    errors.push_back({Folder, {}, "no level or tileset in this folder or below it"});
  }
  Inputs.insert(Inputs.end(), errors.begin(), errors.end());
}

} // namespace

std::vector<TInput> CollectInputs(const std::vector<std::string>& Arguments, bool Recursive,
                                  const std::string& OutputDir) {
  std::vector<TInput> inputs;
  for (const std::string& argument : Arguments) {
    TInput input{argument, {}, {}};
    struct stat status {};
    if (argument == "-") {
      input.Source = TSource::StandardInput;
    } else if (::stat(argument.c_str(), &status) == 0) {
      if (S_ISDIR(status.st_mode) && Recursive) {
        Search(argument, OutputDir, inputs);
        continue;
      }
      if (S_ISDIR(status.st_mode)) {
        input.Error = "a folder (use -r)";
      } else if (S_ISFIFO(status.st_mode)) {
        input.Source = TSource::Pipe;
      } else if (S_ISREG(status.st_mode)) {
        input.Size = status.st_size;
      }
    }
    if (!OutputDir.empty()) {
      input.OutputBase = Joined(OutputDir, fs::path(argument).filename().string());
    }
    inputs.push_back(std::move(input));
  }

  // Two files whose outputs would land on the same names: the later one is not done.
  if (!OutputDir.empty()) {
    std::map<std::string, std::string> taken;
    for (TInput& input : inputs) {
      if (!input.Error.empty()) {
        continue;
      }
      const auto [place, isNew] = taken.emplace(input.OutputBase, input.Path);
      if (!isNew) {
        input.Error = "its outputs would replace those of " + Common::QuoteName(place->second) +
                      " in " + Common::QuoteName(OutputDir);
      }
    }
  }
  return inputs;
}

TZlibFile::TLoad LoadOf(const TInput& Input) {
  switch (Input.Source) {
  case TSource::File:
    return {};
  case TSource::StandardInput:
    return [](TMainStream& Stream) {
      File::THandle handle;
      if (const int error = File::OpenStandardInput(handle); error != 0) {
        throw EReadError(error);
      }
      Stream.LoadStream(handle);
    };
  case TSource::Pipe:
    return [Path = Input.Path](TMainStream& Stream) {
      File::THandle handle;
      if (const int error = File::OpenPipeForReading(Path, handle); error != 0) {
        throw EFOpenError(Path, error);
      }
      Stream.LoadStream(handle);
    };
  }
  return {};
}

std::string MakeFoldersBelow(const std::string& Root, const std::string& Path,
                             File::THandle& Folder) {
  const std::size_t rootLength = std::min(Path.size(), Root.size() + (Root.back() == '/' ? 0 : 1));
  const std::size_t slash = Path.rfind('/');
  const std::string below = slash == std::string::npos || slash < rootLength
                                ? std::string()
                                : Path.substr(rootLength, slash - rootLength);
  std::string failed;
  const int error = File::WalkDown(Root, below, Folder, failed);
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

bool ShortOfResources(int SystemError, const std::string& Message) {
  return SystemError == ENOMEM || SystemError == EMFILE || SystemError == ENFILE ||
         Message == EOutOfMemory().Message();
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
        outcome = Failure ? Failure(Index, message) : TOutcome{{}, message + "\n", true, 0};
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
